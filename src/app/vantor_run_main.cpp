/*
 * Reopens closed standard streams, then runs the headless machine with standard input as its
 * console.
 */
#include <unistd.h>

#include "app/headless_runner.h"
#include "app/standard_streams.h"

int main(int argc, char** argv) {
    corvel::reopenClosedStandardStreams();
    return corvel::runHeadless(argc, argv, STDIN_FILENO);
}
