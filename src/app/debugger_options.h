#pragma once

// The window program's debugger options, --dap-port PORT, --dap-socket PATH
// (or --dap-port=PORT, --dap-socket=PATH) and --dap-allow-launch, taken out
// of the command line before the program arguments are read.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvel {

struct DebuggerOptions {
    std::optional<uint16_t> dapPort;
    std::optional<std::string> dapSocket;
    // A launch may replace the program the command line named.
    bool allowLaunch = false;
    std::vector<const char*> remaining; // argv without the debugger options
};

// False, with a one-line message, for a missing or bad value, or both options.
bool takeDebuggerOptions(int argc, const char* const* argv, DebuggerOptions& options, std::string& error);

// A debugger's port: a TCP port, or 0 for a free one.
std::optional<uint16_t> parseDapPort(std::string_view text);

} // namespace corvel
