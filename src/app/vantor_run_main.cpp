#include <unistd.h>

#include "app/headless_runner.h"

int main(int argc, char** argv) {
    return corvel::runHeadless(argc, argv, STDIN_FILENO);
}
