/*
 * Runs the standard-stream step first, then the window program, whose result becomes the exit
 * status.
 */
#include "app/standard_streams.h"
#include "gui/gui_app.h"

int main(int argc, char** argv) {
    corvel::reopenClosedStandardStreams();
    return corvel::runVantorGui(argc, argv);
}
