#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/command_line.h"

namespace corvel {
namespace {

struct ParsedLine {
    CommandLineResult result;
    LaunchSettings settings;
};

ParsedLine parse(std::vector<const char*> arguments) {
    arguments.insert(arguments.begin(), "vantor_gui");
    ParsedLine parsed{};
    parsed.result = parseCommandLine(int(arguments.size()), arguments.data(), parsed.settings);
    return parsed;
}

TEST(CommandLine, NoArgumentsRunsTheBootProgramAtZero) {
    ParsedLine parsed = parse({});
    EXPECT_EQ(parsed.result, CommandLineResult::Run);
    EXPECT_FALSE(parsed.settings.programPath.has_value());
    EXPECT_EQ(parsed.settings.loadAddress, 0x0000);
}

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

TEST(CommandLine, LookalikesOfHelpAreProgramPaths) {
    for (const char* argument : {"-H", "-help", "--helpx", "--HELP", "-", "--", "-h ", "--h"}) {
        ParsedLine parsed = parse({argument});
        EXPECT_EQ(parsed.result, CommandLineResult::Run) << argument;
        EXPECT_EQ(parsed.settings.programPath, std::optional<std::string>(argument)) << argument;
        EXPECT_EQ(parsed.settings.loadAddress, 0x0000) << argument;
    }
}

TEST(CommandLine, SecondArgumentIsTheHexadecimalLoadAddress) {
    ParsedLine parsed = parse({"rom.bin", "8000"});
    EXPECT_EQ(parsed.result, CommandLineResult::Run);
    EXPECT_EQ(parsed.settings.programPath, std::optional<std::string>("rom.bin"));
    EXPECT_EQ(parsed.settings.loadAddress, 0x8000);
}

TEST(CommandLine, LastAddressArgumentWins) {
    EXPECT_EQ(parse({"rom.bin", "100", "200"}).settings.loadAddress, 0x0200);
    EXPECT_EQ(parse({"rom.bin", "100", "zz"}).settings.loadAddress, 0x0000);
    EXPECT_EQ(parse({"rom.bin", "100", "200", "C000"}).settings.loadAddress, 0xC000);
}

TEST(CommandLine, ArgumentsAfterTheFileStartingWithHyphenAreAddresses) {
    ParsedLine parsed = parse({"rom.bin", "-1"});
    EXPECT_EQ(parsed.settings.programPath, std::optional<std::string>("rom.bin"));
    EXPECT_EQ(parsed.settings.loadAddress, 0xFFFF);
}

struct AddressCase {
    const char* text;
    uint16_t expected;
};

TEST(CommandLineAddress, ConvertsLikeASaturatingSigned32BitHexNumber) {
    const AddressCase cases[] = {
        {"8000", 0x8000},
        {"0x8000", 0x8000},
        {"0X8000", 0x8000},
        {"c000", 0xC000},
        {"C000", 0xC000},
        {"zz", 0x0000},
        {"", 0x0000},
        {"12345", 0x2345},
        {"-1", 0xFFFF},
        {"-0x10", 0xFFF0},
        {"+1F", 0x001F},
        {"1FFFFFFFF", 0xFFFF},       // saturates at 0x7FFFFFFF
        {"7FFFFFFF", 0xFFFF},
        {"80000000", 0xFFFF},        // just past the largest: saturated
        {"7FFF1234", 0x1234},
        {"-80000000", 0x0000},       // exactly the smallest value
        {"-7FFFFFFF", 0x0001},
        {"-80000001", 0x0000},       // saturates at -0x80000000
        {"-FFFFFFFFFFFFFFFFFFFF", 0x0000},
        {"FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", 0xFFFF},
        {"  \t4000", 0x4000},
        {"\n\v\f\r 10", 0x0010},
        {"4000xyz", 0x4000},
        {"12 34", 0x0012},
        {"0x", 0x0000},
        {"0xg", 0x0000},
        {"0x0x12", 0x0000},
        {"x12", 0x0000},
        {"- 12", 0x0000},
        {"+-12", 0x0000},
        {"0008000", 0x8000},
        {"-", 0x0000},
    };
    for (const AddressCase& c : cases)
        EXPECT_EQ(parseLoadAddress(c.text), c.expected) << '"' << c.text << '"';
}

} // namespace
} // namespace corvel
