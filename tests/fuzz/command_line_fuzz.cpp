// Fuzzes the command lines of vantor_gui and vantor_run without starting a
// machine: the input, split at zero bytes, is the argument list.
//
// vantor_gui's parser is compared with its rules written out: "-h" or
// "--help" anywhere shows the usage; otherwise the first argument is the
// program and the last of the rest the load address, converted like C's
// strtoll in base 16 limited to the signed 32-bit range and cut to 16 bits.
// vantor_run's parser is checked for what must hold whatever the options:
// help only when asked for, an error exactly when invalid, plain arguments
// and everything after "--" read as vantor_gui reads them, and an extra
// option in front changing nothing else.

#include "app/command_line.h"
#include "app/run_options.h"

#include "fuzz_check.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace corvel;

namespace {

constexpr size_t MaxArguments = 64;

uint16_t referenceLoadAddress(const char* text) {
    errno = 0;
    long long value = std::strtoll(text, nullptr, 16);
    if (value > INT32_MAX)
        value = INT32_MAX;
    if (value < INT32_MIN)
        value = INT32_MIN;
    return uint16_t(uint64_t(value) & 0xFFFF);
}

bool isHelp(const std::string& argument) { return argument == "-h" || argument == "--help"; }

// vantor_gui's reading of arguments that hold no help option.
LaunchSettings referenceLaunch(const std::vector<std::string>& arguments) {
    LaunchSettings settings;
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (i == 0)
            settings.programPath = arguments[i];
        else
            settings.loadAddress = referenceLoadAddress(arguments[i].c_str());
    }
    return settings;
}

bool sameLaunch(const LaunchSettings& a, const LaunchSettings& b) {
    return a.programPath == b.programPath && a.loadAddress == b.loadAddress;
}

std::string describe(const LaunchSettings& s) {
    return (s.programPath ? "'" + *s.programPath + "'" : std::string("none")) + " at " +
           std::to_string(s.loadAddress);
}

std::vector<const char*> argv(const char* program, const std::vector<std::string>& arguments) {
    std::vector<const char*> list{program};
    for (const std::string& a : arguments)
        list.push_back(a.c_str());
    list.push_back(nullptr);
    return list;
}

struct RunParse {
    RunCommandLine result;
    RunOptions options;
    std::string error;
};

RunParse parseRun(const std::vector<std::string>& arguments) {
    RunParse parse;
    std::vector<const char*> list = argv("vantor_run", arguments);
    parse.result = parseRunCommandLine(int(list.size() - 1), list.data(), parse.options, parse.error);
    return parse;
}

RunParse parseRunWithFirst(const std::string& first, const std::vector<std::string>& arguments) {
    std::vector<std::string> withFirst{first};
    withFirst.insert(withFirst.end(), arguments.begin(), arguments.end());
    return parseRun(withFirst);
}

// As vantor_run decides what is an option.
bool looksLikeOption(const std::string& a) {
    return a.size() >= 2 && a[0] == '-' && !(a[1] >= '0' && a[1] <= '9');
}

void checkGui(const std::vector<std::string>& arguments) {
    std::vector<const char*> list = argv("vantor_gui", arguments);
    LaunchSettings settings;
    CommandLineResult result = parseCommandLine(int(list.size() - 1), list.data(), settings);
    bool help = false;
    for (const std::string& a : arguments)
        help = help || isHelp(a);
    FUZZ_CHECK((result == CommandLineResult::ShowUsage) == help, "usage %d, help given %d",
               int(result == CommandLineResult::ShowUsage), int(help));
    if (help)
        return;
    LaunchSettings expected = referenceLaunch(arguments);
    FUZZ_CHECK(sameLaunch(settings, expected), "vantor_gui read %s, expected %s", describe(settings).c_str(),
               describe(expected).c_str());
    for (const std::string& a : arguments) {
        uint16_t got = parseLoadAddress(a.c_str());
        uint16_t want = referenceLoadAddress(a.c_str());
        FUZZ_CHECK(got == want, "load address of '%s' is %04X, expected %04X", a.c_str(), got, want);
    }
}

void checkRun(const std::vector<std::string>& arguments) {
    RunParse parse = parseRun(arguments);
    FUZZ_CHECK(parse.result != RunCommandLine::Invalid || !parse.error.empty(), "invalid without a message");
    FUZZ_CHECK(parse.result != RunCommandLine::Run || parse.error.empty(), "runs with error '%s'",
               parse.error.c_str());

    bool helpAsked = false;
    bool anyOption = false;
    for (const std::string& a : arguments) {
        helpAsked = helpAsked || isHelp(a) || a.rfind("--help=", 0) == 0;
        anyOption = anyOption || looksLikeOption(a);
    }
    FUZZ_CHECK(parse.result != RunCommandLine::ShowUsage || helpAsked, "usage shown without -h or --help");

    if (parse.result == RunCommandLine::Run && parse.options.launch.programPath) {
        bool found = false;
        for (const std::string& a : arguments)
            found = found || a == *parse.options.launch.programPath;
        FUZZ_CHECK(found, "program '%s' is none of the arguments", parse.options.launch.programPath->c_str());
    }

    // Without options the arguments are read exactly as vantor_gui reads them.
    if (!anyOption) {
        FUZZ_CHECK(parse.result == RunCommandLine::Run, "plain arguments refused: '%s'", parse.error.c_str());
        LaunchSettings expected = referenceLaunch(arguments);
        FUZZ_CHECK(sameLaunch(parse.options.launch, expected), "vantor_run read %s, expected %s",
                   describe(parse.options.launch).c_str(), describe(expected).c_str());
    }

    // After "--" nothing is an option, "-h" and "--help" included.
    RunParse afterEnd = parseRunWithFirst("--", arguments);
    FUZZ_CHECK(afterEnd.result == RunCommandLine::Run, "arguments after -- refused: '%s'",
               afterEnd.error.c_str());
    LaunchSettings expected = referenceLaunch(arguments);
    FUZZ_CHECK(sameLaunch(afterEnd.options.launch, expected), "after --, vantor_run read %s, expected %s",
               describe(afterEnd.options.launch).c_str(), describe(expected).c_str());

    // An option in front changes only its own setting.
    RunParse withQuiet = parseRunWithFirst("--quiet", arguments);
    FUZZ_CHECK(withQuiet.result == parse.result && withQuiet.error == parse.error,
               "--quiet in front changed the outcome from %d '%s' to %d '%s'", int(parse.result),
               parse.error.c_str(), int(withQuiet.result), withQuiet.error.c_str());
    if (parse.result == RunCommandLine::Run) {
        const RunOptions &a = parse.options, &b = withQuiet.options;
        FUZZ_CHECK(b.quiet && sameLaunch(a.launch, b.launch) && a.frameLimit == b.frameLimit &&
                       a.realtime == b.realtime && a.printScreen == b.printScreen &&
                       a.printRegisters == b.printRegisters && a.inputText == b.inputText &&
                       a.bitmapPath == b.bitmapPath && a.tracePath == b.tracePath,
                   "--quiet in front changed other settings");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> arguments;
    if (size > 0) {
        const char* text = reinterpret_cast<const char*>(data);
        size_t start = 0;
        for (size_t i = 0; i <= size && arguments.size() < MaxArguments; ++i) {
            if (i == size || text[i] == '\0') {
                arguments.emplace_back(text + start, i - start);
                start = i + 1;
            }
        }
    }
    checkGui(arguments);
    checkRun(arguments);
    return 0;
}
