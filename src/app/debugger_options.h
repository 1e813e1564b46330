#pragma once

// The window program's debugger options, --dap-port PORT (or --dap-port=PORT)
// and --dap-allow-launch, taken out of the command line before the program
// arguments are read.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvel {

struct DebuggerOptions {
    std::optional<uint16_t> dapPort;
    // A launch may replace the program the command line named.
    bool allowLaunch = false;
    std::vector<const char*> remaining; // argv without the debugger option
};

// False, with a one-line message, for a missing or bad port.
bool takeDebuggerOptions(int argc, const char* const* argv, DebuggerOptions& options, std::string& error);

} // namespace corvel
