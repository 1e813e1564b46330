#include "app/debugger_options.h"

#include <cstring>

#include "common/numbers.h"

namespace corvel {

bool takeDebuggerOptions(int argc, const char* const* argv, DebuggerOptions& options, std::string& error) {
    for (int i = 0; i < argc; ++i) {
        const char* argument = argv[i];
        if (i == 0 || std::strcmp(argument, "--") == 0) {
            options.remaining.push_back(argument);
            if (i > 0) // everything after "--" is a program argument
                options.remaining.insert(options.remaining.end(), argv + i + 1, argv + argc);
            if (i > 0)
                break;
            continue;
        }
        std::string value;
        if (std::strcmp(argument, "--dap-allow-launch") == 0) {
            options.allowLaunch = true;
            continue;
        }
        if (std::strcmp(argument, "--dap-port") == 0) {
            if (i + 1 >= argc) {
                error = "--dap-port needs a value";
                return false;
            }
            value = argv[++i];
        } else if (std::strncmp(argument, "--dap-port=", 11) == 0) {
            value = argument + 11;
        } else {
            options.remaining.push_back(argument);
            continue;
        }
        options.dapPort = parseTcpPort(value);
        if (!options.dapPort) {
            error = "bad port for --dap-port: '" + value + "' (1-65535)";
            return false;
        }
    }
    if (options.allowLaunch && !options.dapPort) {
        error = "--dap-allow-launch needs --dap-port";
        return false;
    }
    return true;
}

} // namespace corvel
