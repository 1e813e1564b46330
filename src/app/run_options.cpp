/*
 * Parses vantor_run's arguments into RunOptions and checks that the named output files cannot
 * overwrite the program. parseRunCommandLine walks argv once. It sets non-options, and everything
 * after "--", aside as positional arguments. It splits "--name=value" or takes the next argument
 * when an option needs a value. Errors are gathered, but only the first is kept. Help and the
 * checks between options are settled after the walk, and only an error-free line reaches
 * readProgramArguments.
 */
#include "app/run_options.h"

#include <vector>

#include <strings.h>
#include <sys/stat.h>

#include "app/command_line.h"
#include "app/debugger_options.h"
#include "common/numbers.h"

namespace corvel {

namespace {

// Accepts plain decimal digits only, with no sign or spaces. It rejects an empty string and
// anything past UINT64_MAX, and leaves value untouched on failure.
bool parseFrameCount(const char* text, uint64_t& value) {
    if (*text == '\0')
        return false;
    uint64_t result = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        uint64_t digit = uint64_t(*p - '0');
        // Overflow is tested before multiplying. For "18446744073709551616" the last step has
        // result 1844674407370955161 > (UINT64_MAX-6)/10 = 1844674407370955160, so it fails.
        // UINT64_MAX itself just passes.
        if (result > (UINT64_MAX - digit) / 10)
            return false;
        result = result * 10 + digit;
    }
    value = result;
    return true;
}

bool isOption(const char* argument) {
    // "-" alone and "-8000" are positional. Any other argument starting with '-', "--" included,
    // is an option.
    return argument[0] == '-' && argument[1] != '\0' && !(argument[1] >= '0' && argument[1] <= '9');
}

} // namespace

// Checks --bitmap's suffix before its identity, then --trace, and returns the first problem. The
// suffix test ignores case, and size < 5 refuses a bare ".png" with no name before it.
std::string refuseOverwritingProgram(const RunOptions& options) {
    const std::optional<std::string>& program = options.launch.programPath;
    if (options.bitmapPath) {
        const std::string& bitmap = *options.bitmapPath;
        if (bitmap.size() < 5 || strcasecmp(bitmap.c_str() + bitmap.size() - 4, ".png") != 0)
            return "--bitmap needs a file name ending in .png: '" + bitmap + "'";
        if (program && sameFile(bitmap, *program))
            return "--bitmap '" + bitmap + "' is the program file";
    }
    if (options.tracePath && program && sameFile(*options.tracePath, *program))
        return "--trace '" + *options.tracePath + "' is the program file";
    return {};
}

RunCommandLine parseRunCommandLine(int argc, const char* const* argv, RunOptions& options,
                                   std::string& error) {
    std::vector<const char*> positional;
    bool helpSeen = false;
    bool optionsEnded = false;
    error.clear();
    // Keeps only the first message, so later faults cannot hide the one that came first.
    auto fail = [&](std::string message) {
        if (error.empty())
            error = std::move(message);
    };
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (optionsEnded || !isOption(argument)) {
            positional.push_back(argument);
            continue;
        }
        std::string name = argument;
        std::optional<std::string> value;
        // Only long options split at '='. "-h=x" keeps the '=' in its name and so is reported as
        // unknown.
        if (size_t equals = name.find('='); name.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = name.substr(equals + 1);
            name.resize(equals);
        }
        // A value after '=' wins. Otherwise the next argument is consumed whatever it looks like,
        // so "--input --quiet" types the text "--quiet".
        auto takeValue = [&]() -> bool {
            if (value)
                return true;
            if (i + 1 < argc) {
                value = argv[++i];
                return true;
            }
            fail(name + " needs a value");
            return false;
        };
        // Flags refuse only a value given with '='; they never consume the next argument.
        auto refuseValue = [&]() {
            if (value)
                fail(name + " takes no value");
        };
        if (name == "-h" || name == "--help") {
            helpSeen = true;
        } else if (name == "--") {
            optionsEnded = true;
        } else if (name == "--frames") {
            uint64_t frames = 0;
            if (takeValue()) {
                if (parseFrameCount(value->c_str(), frames))
                    options.frameLimit = frames;
                else
                    fail("bad number for --frames: '" + *value + "'");
            }
        } else if (name == "--input") {
            // Repeats append, so "--input a --input b" types "ab".
            if (takeValue())
                options.inputText += *value;
        } else if (name == "--bitmap") {
            if (takeValue())
                options.bitmapPath = *value;
        } else if (name == "--trace") {
            if (takeValue())
                options.tracePath = *value;
        } else if (name == "--trace-limit") {
            uint64_t lines = 0;
            if (takeValue()) {
                // Uses the same digit parser as --frames, but also refuses 0.
                if (parseFrameCount(value->c_str(), lines) && lines > 0) {
                    options.traceLimit = lines;
                    options.traceLimitGiven = true;
                } else {
                    fail("bad number for --trace-limit: '" + *value + "' (lines, 1 or more)");
                }
            }
        } else if (name == "--exit-port") {
            std::optional<uint8_t> port;
            // When takeValue fails it has already reported, and value stays empty, so the else
            // adds nothing. A present value that does not parse reports once.
            if (takeValue() && (port = parsePort(*value)))
                options.exitPort = *port;
            else if (value)
                fail("bad port for --exit-port: '" + *value + "' (hex 00-FF)");
        } else if (name == "--symbols") {
            // Repeatable: each occurrence adds one more file.
            if (takeValue())
                options.symbolFiles.push_back(*value);
        } else if (name == "--dap-port") {
            if (takeValue()) {
                if (std::optional<uint16_t> port = parseDapPort(*value))
                    options.dapPort = port;
                else
                    fail("bad port for --dap-port: '" + *value + "' (0-65535)");
            }
        } else if (name == "--dap-socket") {
            if (takeValue())
                options.dapSocket = *value;
        } else if (name == "--share-link") {
            // The page is taken only after '=', and the next argument is never consumed. A bare
            // --share-link stores the empty string, which still marks the option as given.
            options.shareLinkPage = value.value_or("");
        } else if (name == "--dap") {
            refuseValue();
            options.dap = true;
        } else if (name == "--realtime") {
            refuseValue();
            options.realtime = true;
        } else if (name == "--quiet") {
            refuseValue();
            options.quiet = true;
        } else if (name == "--screen") {
            refuseValue();
            options.printScreen = true;
        } else if (name == "--strict") {
            refuseValue();
            options.strict = true;
        } else if (name == "--regs") {
            refuseValue();
            options.printRegisters = true;
        } else {
            fail("unknown option '" + std::string(argument) + "'");
        }
    }
    // Returns before the checks between options, even with errors recorded, so "--trace-limit 5
    // -h" shows usage rather than an error.
    if (helpSeen)
        return RunCommandLine::ShowUsage;
    // These need the whole line, since the options they pair may come in any order.
    if (options.traceLimitGiven && !options.tracePath)
        fail("--trace-limit needs --trace");
    if (options.dapPort && options.dapSocket)
        fail("--dap-port and --dap-socket exclude each other");
    if (options.dap && (options.dapPort || options.dapSocket))
        fail("--dap (standard input and output) excludes --dap-port and --dap-socket");
    if (!error.empty())
        return RunCommandLine::Invalid;
    // Help was settled above: "-h" after "--" is a file name.
    if (!readProgramArguments(int(positional.size()), positional.data(), options.launch, error))
        return RunCommandLine::Invalid;
    return RunCommandLine::Run;
}

} // namespace corvel
