/*
 * Turns vantor_gui's command line into launch settings in three passes: a help option anywhere
 * ends parsing first, then any argument that looks like an option is rejected, and only then are
 * the remaining positions read as the program file and the load address. settleCommandLine maps
 * the outcome to printed text and an exit code, leaving the settings filled in for the caller only
 * when the program is to run.
 */
#include "app/command_line.h"

#include <cstdio>
#include <cstring>

#include "common/numbers.h"

namespace corvel {

namespace {

bool isHelpOption(const char* argument) {
    return std::strcmp(argument, "-h") == 0 || std::strcmp(argument, "--help") == 0;
}

} // namespace

CommandLineResult parseCommandLine(int argc, const char* const* argv, LaunchSettings& settings,
                                   std::string& error) {
    for (int i = 1; i < argc; ++i) {
        if (isHelpOption(argv[i]))
            return CommandLineResult::ShowUsage;
    }
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        // A lone "-" or a dash followed by a digit is not an option: both reach
        // readProgramArguments as positional values, so "-5" in first place becomes the program
        // path.
        if (argument[0] == '-' && argument[1] != '\0' && !(argument[1] >= '0' && argument[1] <= '9')) {
            error = "unknown option '" + std::string(argument) + "'";
            return CommandLineResult::Invalid;
        }
    }
    if (!readProgramArguments(argc - 1, argv + 1, settings, error))
        return CommandLineResult::Invalid;
    return CommandLineResult::Run;
}

std::optional<int> settleCommandLine(int argc, const char* const* argv, LaunchSettings& settings) {
    std::string error;
    switch (parseCommandLine(argc, argv, settings, error)) {
    case CommandLineResult::ShowUsage:
        std::fputs(UsageText, stdout);
        std::fflush(stdout);
        return 0;
    case CommandLineResult::Invalid:
        std::fprintf(stderr, "vantor_gui: %s\n%s", error.c_str(), UsageText);
        return 2;
    case CommandLineResult::Run: break;
    }
    return std::nullopt;
}

bool readProgramArguments(int count, const char* const* arguments, LaunchSettings& settings,
                          std::string& error) {
    // With no arguments the settings keep whatever the caller put in them, and the result is true.
    if (count >= 1)
        settings.programPath = arguments[0];
    if (count >= 2) {
        std::optional<uint16_t> address = parseAddress(arguments[1]);
        if (!address) {
            error = "bad load address '" + std::string(arguments[1]) +
                    "': hex digits up to FFFF, as 8000, $8000, 0x8000 or 8000h";
            return false;
        }
        settings.loadAddress = *address;
    }
    if (count >= 3) {
        error = "unexpected argument '" + std::string(arguments[2]) + "' after the load address";
        return false;
    }
    return true;
}

} // namespace corvel
