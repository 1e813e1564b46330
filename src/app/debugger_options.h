#pragma once

// The window program's debugger option, --dap-port PORT (or --dap-port=PORT),
// taken out of the command line before the program arguments are read.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvel {

struct DebuggerOptions {
    std::optional<uint16_t> dapPort;
    std::vector<const char*> remaining; // argv without the debugger option
};

// False, with a one-line message, for a missing or bad port.
bool takeDebuggerOptions(int argc, const char* const* argv, DebuggerOptions& options, std::string& error);

} // namespace corvel
