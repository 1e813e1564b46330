/*
 * Pulls the debugger options out of an argument list and keeps argv[0] and every other argument,
 * in order, in options.remaining for the program's own parsing. Each option takes its value either
 * as the next argument or after "=". A "--" stops the option scan. Conflicting or incomplete
 * combinations are rejected only after the whole list has been read.
 */
#include "app/debugger_options.h"

#include <cstring>

#include "common/numbers.h"

namespace corvel {

std::optional<uint16_t> parseDapPort(std::string_view text) {
    // The literal "0" is accepted here before parseTcpPort sees it; openDapEndpoint takes 0 to
    // mean any free port.
    if (text == "0")
        return uint16_t(0);
    return parseTcpPort(text);
}

namespace {

// The value of --NAME VALUE or --NAME=VALUE at argv[i] (i moves past a
// separate value); nullopt when argv[i] is not that option.
std::optional<std::string> optionValue(const char* name, int argc, const char* const* argv, int& i, bool& missing) {
    const size_t length = std::strlen(name);
    const char* argument = argv[i];
    // A bare name at the end of the list sets missing and returns an empty but present value, so
    // the caller enters its branch and reports the missing value.
    if (std::strcmp(argument, name) == 0) {
        if (i + 1 >= argc) {
            missing = true;
            return std::string();
        }
        return std::string(argv[++i]);
    }
    // Requiring '=' right after the name keeps "--dap-portx" from matching "--dap-port".
    if (std::strncmp(argument, name, length) == 0 && argument[length] == '=')
        return std::string(argument + length + 1);
    return std::nullopt;
}

} // namespace

bool takeDebuggerOptions(int argc, const char* const* argv, DebuggerOptions& options, std::string& error) {
    for (int i = 0; i < argc; ++i) {
        const char* argument = argv[i];
        // The "--" itself is kept in remaining, followed by every later argument unread.
        if (i == 0 || std::strcmp(argument, "--") == 0) {
            options.remaining.push_back(argument);
            if (i > 0) // everything after "--" is a program argument
                options.remaining.insert(options.remaining.end(), argv + i + 1, argv + argc);
            if (i > 0)
                break;
            continue;
        }
        if (std::strcmp(argument, "--dap-allow-launch") == 0) {
            options.allowLaunch = true;
            continue;
        }
        bool missing = false;
        if (std::optional<std::string> value = optionValue("--dap-port", argc, argv, i, missing)) {
            if (missing) {
                error = "--dap-port needs a value";
                return false;
            }
            options.dapPort = parseDapPort(*value);
            if (!options.dapPort) {
                error = "bad port for --dap-port: '" + *value + "' (0-65535)";
                return false;
            }
        } else if (std::optional<std::string> path = optionValue("--dap-socket", argc, argv, i, missing)) {
            if (missing) {
                error = "--dap-socket needs a value";
                return false;
            }
            options.dapSocket = *path;
        } else {
            options.remaining.push_back(argument);
        }
    }
    if (options.dapPort && options.dapSocket) {
        error = "--dap-port and --dap-socket exclude each other";
        return false;
    }
    if (options.allowLaunch && !options.dapPort && !options.dapSocket) {
        error = "--dap-allow-launch needs --dap-port or --dap-socket";
        return false;
    }
    return true;
}

} // namespace corvel
