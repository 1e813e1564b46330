#include "app/command_line.h"

#include <cstdint>
#include <cstring>

#include "loader/program_loader.h"

namespace corvel {

namespace {

bool isHelpOption(const char* argument) {
    return std::strcmp(argument, "-h") == 0 || std::strcmp(argument, "--help") == 0;
}

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

CommandLineResult parseCommandLine(int argc, const char* const* argv, LaunchSettings& settings) {
    for (int i = 1; i < argc; ++i) {
        if (isHelpOption(argv[i]))
            return CommandLineResult::ShowUsage;
    }
    readProgramArguments(argc - 1, argv + 1, settings);
    return CommandLineResult::Run;
}

void readProgramArguments(int count, const char* const* arguments, LaunchSettings& settings) {
    for (int i = 0; i < count; ++i) {
        if (!settings.programPath)
            settings.programPath = arguments[i];
        else
            settings.loadAddress = parseLoadAddress(arguments[i]);
    }
}

uint16_t parseLoadAddress(const char* text) {
    const char* p = text;
    while (isSpace(*p))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && isHexDigit(p[2]))
        p += 2;
    // The magnitude is clamped as soon as it passes the 32-bit signed range,
    // so no number of digits can overflow.
    constexpr int64_t largestMagnitude = int64_t(1) << 31;
    int64_t magnitude = 0;
    for (; isHexDigit(*p); ++p) {
        magnitude = magnitude * 16 + hexDigitValue(*p);
        if (magnitude > largestMagnitude)
            magnitude = largestMagnitude;
    }
    int64_t value;
    if (negative)
        value = -magnitude; // -2^31 at the most
    else
        value = magnitude < largestMagnitude ? magnitude : largestMagnitude - 1;
    return uint16_t(uint64_t(value) & 0xFFFF);
}

} // namespace corvel
