#pragma once

namespace corvel {

// The whole life of the window program: command line, machine start,
// window and audio, frames until the window closes, shutdown. Returns the
// process exit code.
int runVantorGui(int argc, char** argv);

} // namespace corvel
