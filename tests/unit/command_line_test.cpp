/*
 * Tests parseCommandLine and parseAddress. The helper parse puts a program name in front of the
 * arguments the way argv would have it, then returns the result, the settings and the error text
 * together. The cases fix the rules: help anywhere wins, any other argument that starts with '-'
 * (except a lone "-") is an unknown option, the first plain argument is the program path, the
 * optional second is a hexadecimal load address, and anything after that is an error. The address
 * cases list the accepted spellings, which must not be mixed.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "common/numbers.h"

namespace corvel {
namespace {

struct ParsedLine {
    CommandLineResult result;
    LaunchSettings settings;
    std::string error;
};

// The vector is taken by value, so putting argv[0] in front never touches the caller's list. The
// {} starts the settings and error in their default state before parsing.
ParsedLine parse(std::vector<const char*> arguments) {
    arguments.insert(arguments.begin(), "vantor_gui");
    ParsedLine parsed{};
    parsed.result = parseCommandLine(int(arguments.size()), arguments.data(), parsed.settings, parsed.error);
    return parsed;
}

TEST(CommandLine, NoArgumentsRunsTheBootProgramAtZero) {
    ParsedLine parsed = parse({});
    EXPECT_EQ(parsed.result, CommandLineResult::Run);
    EXPECT_FALSE(parsed.settings.programPath.has_value());
    EXPECT_EQ(parsed.settings.loadAddress, 0x0000);
}

// Help wins in any position, even after another argument and even after an unknown option such as
// "-H".
TEST(CommandLine, HelpInAnyPositionShowsUsage) {
    const std::vector<std::vector<const char*>> cases = {
        {"-h"},
        {"--help"},
        {"rom.bin", "-h"},
        {"-h", "rom.bin"},
        {"rom.bin", "8000", "--help"},
        {"rom.bin", "--help", "8000"},
        {"-H", "-h"},
    };
    for (const auto& arguments : cases) {
        ParsedLine parsed = parse(arguments);
        EXPECT_EQ(parsed.result, CommandLineResult::ShowUsage) << arguments.front() << " ... " << arguments.back();
    }
}

TEST(CommandLine, LookalikesOfHelpAndOtherOptionsAreUsageErrorsNamingThem) {
    // Each of these look-alikes fails whether it stands alone, comes before the file name or comes
    // after it, and the error text quotes it exactly, trailing space included.
    for (const char* argument : {"-H", "-help", "--helpx", "--HELP", "--", "-h ", "--h", "--turbo", "-x"}) {
        for (const std::vector<const char*>& arguments :
             {std::vector<const char*>{argument}, {argument, "hello.bin"}, {"hello.bin", argument}}) {
            ParsedLine parsed = parse(arguments);
            EXPECT_EQ(parsed.result, CommandLineResult::Invalid) << argument;
            EXPECT_EQ(parsed.error, "unknown option '" + std::string(argument) + "'");
        }
    }
    // "-" alone is a file name.
    ParsedLine parsed = parse({"-"});
    EXPECT_EQ(parsed.result, CommandLineResult::Run);
    EXPECT_EQ(parsed.settings.programPath, std::optional<std::string>("-"));
}

TEST(CommandLine, SecondArgumentIsTheHexadecimalLoadAddress) {
    ParsedLine parsed = parse({"rom.bin", "8000"});
    EXPECT_EQ(parsed.result, CommandLineResult::Run);
    EXPECT_EQ(parsed.settings.programPath, std::optional<std::string>("rom.bin"));
    EXPECT_EQ(parsed.settings.loadAddress, 0x8000);
}

TEST(CommandLine, BadAddressesAndExtraArgumentsAreUsageErrorsNamingTheArgument) {
    struct Case {
        std::vector<const char*> arguments;
        const char* error;
    };
    const Case cases[] = {
        {{"rom.bin", "zz"}, "bad load address 'zz'"},
        {{"rom.bin", ""}, "bad load address ''"},
        {{"rom.bin", "10000"}, "bad load address '10000'"},
        {{"rom.bin", "-1"}, "bad load address '-1'"},
        {{"rom.bin", "100", "200"}, "unexpected argument '200'"},
        {{"rom.bin", "zz", "200"}, "bad load address 'zz'"},
    };
    for (const Case& c : cases) {
        ParsedLine parsed = parse(c.arguments);
        EXPECT_EQ(parsed.result, CommandLineResult::Invalid) << c.error;
        // rfind(text, 0) == 0 checks only that the error starts with the expected text, so
        // anything added after it is allowed.
        EXPECT_EQ(parsed.error.rfind(c.error, 0), 0u) << parsed.error;
    }
    // Help still wins over a bad address.
    EXPECT_EQ(parse({"rom.bin", "zz", "-h"}).result, CommandLineResult::ShowUsage);
}

// A value may have leading zeros as long as it stays at or below FFFF. "32768" is read as
// hexadecimal, which gives 0x32768 and is too large. Only one spelling is accepted at a time:
// "$8000h" and "0x8000h" both fail.
TEST(CommandLineAddress, AcceptsPlainDollarZeroXAndHSuffixedHexUpToFFFF) {
    struct Case {
        const char* text;
        std::optional<uint16_t> expected;
    };
    const Case cases[] = {
        {"8000", 0x8000},     {"$8000", 0x8000},   {"0x8000", 0x8000}, {"0X8000", 0x8000},
        {"8000h", 0x8000},    {"8000H", 0x8000},   {"c000", 0xC000},   {"C000", 0xC000},
        {"0", 0x0000},        {"FFFF", 0xFFFF},    {"$ffff", 0xFFFF},  {"0008000", 0x8000},
        {"0000000000FFFF", 0xFFFF},               {"0h", 0x0000},     {"$0", 0x0000},
        // no digits
        {"", std::nullopt},   {"zz", std::nullopt}, {"$", std::nullopt}, {"0x", std::nullopt},
        {"h", std::nullopt},  {"0xg", std::nullopt}, {"x12", std::nullopt},
        // above FFFF
        {"10000", std::nullopt}, {"0x10000", std::nullopt}, {"1FFFFFFFF", std::nullopt},
        {"FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", std::nullopt}, {"32768", std::nullopt},
        // signs, spaces, mixed forms and trailing text
        {"-1", std::nullopt}, {"+1F", std::nullopt}, {"-0x10", std::nullopt}, {" 4000", std::nullopt},
        {"4000 ", std::nullopt}, {"12 34", std::nullopt}, {"4000xyz", std::nullopt},
        {"$8000h", std::nullopt}, {"0x8000h", std::nullopt}, {"0x0x12", std::nullopt},
        {"$0x10", std::nullopt}, {"8000hh", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseAddress(c.text), c.expected) << '"' << c.text << '"';
}

} // namespace
} // namespace corvel
