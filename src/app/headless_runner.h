#pragma once

// vantor_run: the machine of vantor_gui without a window or sound, for
// scripts, CI and debugging. It drives the same machine API (machine.h);
// terminal output is copied to standard output, keys come from --input and
// from standard input, and the state is reported at the end.

namespace corvel {

// The whole program: parses the arguments, runs and reports; returns the
// exit code. Keys are read from inputFd when it is not a terminal.
int runHeadless(int argc, const char* const* argv, int inputFd);

} // namespace corvel
