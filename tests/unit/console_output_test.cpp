#include <gtest/gtest.h>

#include <string>

#include "app/console_output.h"

namespace corvel {
namespace {

std::string throughConsole(const std::string& written) {
    ConsoleOutput console;
    std::string out;
    for (char c : written)
        console.put(uint8_t(c), out);
    return out;
}

// The host's terminal receives only what the machine's terminal carries out.
TEST(ConsoleOutput, PassesOnlyWhatTheMachinesTerminalDefines) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain text\r\n\tx\b", "plain text\r\n\tx\b"},
        {"\x1b[?1049h", "1049h"},                   // alternate screen: "?" ends the sequence
        {"\x1b[?25l", "25l"},                       // hidden cursor
        {"\x1b]0;title\x07", "0;title"},            // window title: ESC ] is dropped, BEL is silent
        {"\x1b]52;c;AAAA\x1b\\", "52;c;AAAA"},      // clipboard
        {"\x1bP+q\x1b\\", "+q"},                    // device control string
        {"\x1b" "c", ""},                           // full reset
        {"\x9b" "2J\x90\xff\x01\x7f", "?2J????"},   // 8-bit controls and other bytes as the machine shows them
        {"\x1b[31;1;38;5;200m", "\x1b[31m"},        // only the colours the machine heeds
        {"\x1b[m\x1b[0;97;44m", "\x1b[m\x1b[0;97;44m"},
        {"\x1b[1m", ""},                            // nothing heeded: nothing sent
        {"\x1b[5;10H\x1b[99;200f\x1b[H\x1b[0;0H", "\x1b[5;10H\x1b[25;80H\x1b[1;1H\x1b[1;1H"},
        {"\x1b[J\x1b[2J\x1b[1J\x1b[0J", "\x1b[2J\x1b[H\x1b[2J\x1b[H"},
        {"\x1b[2K", "\x1b[K"},
        {"\f", "\x1b[2J\x1b[H"},
        {"\x1b[3A\x1b[6n\x1b[4h", ""},              // other final bytes end the sequence unseen
        {"\x1b\x1b[", "["},
        {"\x1b[99999999999999999999H", "\x1b[25;1H"}, // a parameter wraps as the machine's does, then is limited
    };
    for (const auto& [written, expected] : cases)
        EXPECT_EQ(throughConsole(written), expected) << testing::PrintToString(written);
}

TEST(ConsoleOutput, PutsTheColoursBackOnlyAfterARunThatChangedThem) {
    ConsoleOutput plain;
    std::string out;
    for (char c : std::string("text"))
        plain.put(uint8_t(c), out);
    EXPECT_EQ(plain.finish(), "");
    ConsoleOutput coloured;
    for (char c : std::string("\x1b[31mred"))
        coloured.put(uint8_t(c), out);
    EXPECT_EQ(coloured.finish(), "\x1b[m");
}

} // namespace
} // namespace corvel
