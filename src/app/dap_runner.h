#pragma once

#include "app/run_options.h"

namespace corvel {

// vantor_run as a debugger's machine (--dap, --dap-port or --dap-socket): the program
// runs only as the client lets it, until the client disconnects or the
// program ends. Returns the exit code.
int runDapSession(const RunOptions& options, int inputFd);

} // namespace corvel
