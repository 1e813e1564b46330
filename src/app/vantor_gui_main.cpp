/*
 * Hands the command line to runVantorGui and returns its result as the exit code.
 */
#include "gui/gui_app.h"

int main(int argc, char** argv) {
    return corvel::runVantorGui(argc, argv);
}
