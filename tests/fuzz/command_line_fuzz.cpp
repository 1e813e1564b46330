// Fuzzes the command lines of vantor_gui and vantor_run without starting a
// machine: the input, split at zero bytes, is the argument list.
//
// vantor_gui's parser is compared with its rules written out: "-h" or
// "--help" anywhere shows the usage; otherwise the first argument is the
// program and the second the load address: hex digits, plain or as $8000,
// 0x8000 or 8000h, at most FFFF; any other address or a third argument is
// an error.
// vantor_run's parser is checked for what must hold whatever the options:
// help only when asked for, an error exactly when invalid, plain arguments
// and everything after "--" read as vantor_gui reads them, and an extra
// option in front changing nothing else.

#include "app/command_line.h"
#include "common/numbers.h"
#include "app/run_options.h"

#include "fuzz_check.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <algorithm>
#include <string>
#include <vector>

using namespace corvel;

namespace {

constexpr size_t MaxArguments = 64;

std::optional<uint16_t> referenceLoadAddress(const std::string& text) {
    std::string digits = text;
    if (digits.rfind("$", 0) == 0)
        digits.erase(0, 1);
    else if (digits.rfind("0x", 0) == 0 || digits.rfind("0X", 0) == 0)
        digits.erase(0, 2);
    else if (!digits.empty() && (digits.back() == 'h' || digits.back() == 'H'))
        digits.pop_back();
    if (digits.empty() || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return std::nullopt;
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
    if (digits.size() > 4)
        return std::nullopt;
    return uint16_t(std::stoul(digits, nullptr, 16));
}

bool isHelp(const std::string& argument) { return argument == "-h" || argument == "--help"; }

// vantor_gui's reading of arguments that hold no help option; none when
// they are a usage error.
std::optional<LaunchSettings> referenceLaunch(const std::vector<std::string>& arguments) {
    LaunchSettings settings;
    if (arguments.size() > 2)
        return std::nullopt;
    if (!arguments.empty())
        settings.programPath = arguments[0];
    if (arguments.size() == 2) {
        std::optional<uint16_t> address = referenceLoadAddress(arguments[1]);
        if (!address)
            return std::nullopt;
        settings.loadAddress = *address;
    }
    return settings;
}

bool sameLaunch(const LaunchSettings& a, const LaunchSettings& b) {
    return a.programPath == b.programPath && a.loadAddress == b.loadAddress;
}

std::string describe(const std::optional<LaunchSettings>& launch) {
    if (!launch)
        return "a usage error";
    const LaunchSettings& s = *launch;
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

// The outcome of a parse as a launch: none for a usage error.
std::optional<LaunchSettings> launchOf(bool valid, const LaunchSettings& settings) {
    return valid ? std::optional<LaunchSettings>(settings) : std::nullopt;
}

bool sameOutcome(const std::optional<LaunchSettings>& a, const std::optional<LaunchSettings>& b) {
    return a.has_value() == b.has_value() && (!a || sameLaunch(*a, *b));
}

void checkGui(const std::vector<std::string>& arguments) {
    std::vector<const char*> list = argv("vantor_gui", arguments);
    LaunchSettings settings;
    std::string error;
    CommandLineResult result = parseCommandLine(int(list.size() - 1), list.data(), settings, error);
    bool help = false;
    for (const std::string& a : arguments)
        help = help || isHelp(a);
    FUZZ_CHECK((result == CommandLineResult::ShowUsage) == help, "usage %d, help given %d",
               int(result == CommandLineResult::ShowUsage), int(help));
    if (help)
        return;
    FUZZ_CHECK((result == CommandLineResult::Invalid) == !error.empty(), "error '%s' with result %d",
               error.c_str(), int(result));
    // vantor_gui has no options but the help: anything else that looks like
    // one is a usage error naming it, never a program file.
    bool anyOption = false;
    for (const std::string& a : arguments)
        anyOption = anyOption || looksLikeOption(a);
    std::optional<LaunchSettings> expected = anyOption ? std::nullopt : referenceLaunch(arguments);
    std::optional<LaunchSettings> got = launchOf(result == CommandLineResult::Run, settings);
    FUZZ_CHECK(sameOutcome(got, expected), "vantor_gui read %s, expected %s", describe(got).c_str(),
               describe(expected).c_str());
    for (const std::string& a : arguments) {
        std::optional<uint16_t> address = parseAddress(a.c_str());
        std::optional<uint16_t> want = referenceLoadAddress(a);
        FUZZ_CHECK(address == want, "load address of '%s' is %d, expected %d", a.c_str(),
                   address ? int(*address) : -1, want ? int(*want) : -1);
        FUZZ_CHECK(!want || a.find_first_of(" +-") == std::string::npos, "'%s' accepted with a sign or space",
                   a.c_str());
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
    const std::optional<LaunchSettings> expected = referenceLaunch(arguments);
    if (!anyOption) {
        std::optional<LaunchSettings> got = launchOf(parse.result == RunCommandLine::Run, parse.options.launch);
        FUZZ_CHECK(sameOutcome(got, expected), "vantor_run read %s, expected %s", describe(got).c_str(),
                   describe(expected).c_str());
    }

    // After "--" nothing is an option, "-h" and "--help" included.
    RunParse afterEnd = parseRunWithFirst("--", arguments);
    FUZZ_CHECK(afterEnd.result != RunCommandLine::ShowUsage, "help after --");
    std::optional<LaunchSettings> afterEndLaunch =
        launchOf(afterEnd.result == RunCommandLine::Run, afterEnd.options.launch);
    FUZZ_CHECK(sameOutcome(afterEndLaunch, expected), "after --, vantor_run read %s, expected %s",
               describe(afterEndLaunch).c_str(), describe(expected).c_str());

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
                       a.bitmapPath == b.bitmapPath && a.tracePath == b.tracePath &&
                       a.exitPort == b.exitPort && a.traceLimit == b.traceLimit,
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
