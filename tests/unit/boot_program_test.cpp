/*
 * Runs the built-in boot program on the global CPU until it halts and checks what it leaves
 * behind. start copies bootProgram to address 0 after the port handlers are attached, so the OUT
 * instructions reach the terminal, the beeper and the border. The first test taps writePort to
 * record every port write in order. The second test pins the exact instruction and cycle counts,
 * the final registers, the terminal text, a filled memory block and the device state. The last
 * test shows that queued keys are not read.
 */
#include "cpu/z80_cpu.h"
#include "loader/program_loader.h"
#include "machine/beeper.h"
#include "machine/machine.h"
#include "machine/ports.h"
#include "machine/terminal.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace corvel {
namespace {

// Reads one terminal row as text without its trailing spaces. On an all-blank row find_last_not_of
// returns npos, and npos + 1 wraps to 0, so the row comes back as "".
std::string terminalRow(int row) {
    std::string text;
    for (int column = 0; column < TerminalColumns; ++column)
        text += char(terminal.cells[row * TerminalColumns + column].character);
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

class BootProgramTest : public testing::Test {
protected:
    void SetUp() override { restoreStartState(); }
    void TearDown() override { restoreStartState(); }
    // Sets SP to the top of memory; the final checks expect it back at 0xFFFF.
    static void start() {
        attachPortHandlers();
        std::memcpy(cpu.memory, bootProgram, sizeof bootProgram);
        cpu.PC = 0x0000;
        cpu.SP = 0xFFFF;
    }
};

// What the boot program says to the devices, in order: the greeting to the
// terminal, to its last line end and no further, then the tone on and off and
// the border colour; and the last instruction it runs is its HALT at 0x005F.
TEST_F(BootProgramTest, SendsTheGreetingThenToneAndBorderThenHalts) {
    start();
    std::vector<std::pair<uint8_t, uint8_t>> written; // (port, value)
    auto device = cpu.writePort;
    // Records only the low byte of the port, because OUT puts A in the high byte. The write is
    // then passed on to the device handler it replaced.
    cpu.writePort = [&](uint16_t port, uint8_t value) {
        written.emplace_back(uint8_t(port), value);
        device(port, value);
    };
    uint16_t lastInstruction = 0;
    // The limit of a million steps ends the loop even if the program never halts. The ASSERT below
    // then fails.
    for (int i = 0; i < 1000000 && !cpu.halted; ++i) {
        lastInstruction = cpu.PC;
        cpu.step();
    }
    ASSERT_TRUE(cpu.halted);
    EXPECT_EQ(lastInstruction, 0x005F);

    std::vector<std::pair<uint8_t, uint8_t>> expected;
    for (char c : std::string("corvel online\r\nPress keys or load a ROM.\r\n"))
        expected.emplace_back(0x81, uint8_t(c));
    // The pitch 0x01B8 (440 Hz) is set with the tone on, then the tone is switched off with the
    // pitch kept, and then the border is set to colour 4.
    expected.insert(expected.end(), {{0x40, 0xB8}, {0x41, 0x81}, {0x41, 0x01}, {0x42, 0x04}});
    EXPECT_EQ(written, expected);
}

TEST_F(BootProgramTest, RunsToItsHalt) {
    start();
    long instructions = 0;
    bool toneHeard = false;
    uint16_t toneFrequency = 0;
    while (!cpu.halted && instructions < 1000000) {
        cpu.step();
        ++instructions;
        // The tone is checked after every step, because the program turns it off again before it
        // halts.
        if (beeper.enabled.load()) {
            toneHeard = true;
            toneFrequency = beeper.frequency.load();
        }
    }
    ASSERT_TRUE(cpu.halted);
    EXPECT_EQ(instructions, 305417);
    // HALT sits at 0x005F and leaves PC just after it.
    EXPECT_EQ(cpu.PC, 0x0060);
    EXPECT_EQ(cpu.SP, 0xFFFF);
    EXPECT_EQ(cpu.A, 0x04);
    EXPECT_EQ(cpu.F, 0x44);
    EXPECT_EQ(cpu.bc(), 0x0000);
    EXPECT_EQ(cpu.de(), 0x0000);
    EXPECT_EQ(cpu.hl(), 0xD800);
    EXPECT_EQ(cpu.cycles, 1580058u);
    EXPECT_EQ(cpu.iff1, 0);

    EXPECT_EQ(terminalRow(0), "corvel online");
    EXPECT_EQ(terminalRow(1), "Press keys or load a ROM.");
    for (int row = 2; row < TerminalRows; ++row)
        EXPECT_EQ(terminalRow(row), "") << row;
    EXPECT_EQ(terminal.cursorX, 0);
    EXPECT_EQ(terminal.cursorY, 2);
    for (int column = 0; column < 13; ++column) {
        EXPECT_EQ(terminal.cells[column].foreground, 7);
        EXPECT_EQ(terminal.cells[column].background, 0);
    }

    // The program fills 0xC000 to 0xD7FF with each address's high byte. HL ends one past that
    // block at 0xD800, and the bytes on either side stay 0.
    for (int address = 0xC000; address < 0xD800; ++address)
        ASSERT_EQ(cpu.memory[address], address >> 8) << std::hex << address;
    EXPECT_EQ(cpu.memory[0xBFFF], 0x00);
    EXPECT_EQ(cpu.memory[0xD800], 0x00);
    // The program never writes over its own code.
    EXPECT_EQ(std::memcmp(cpu.memory, bootProgram, sizeof bootProgram), 0);

    EXPECT_EQ(borderColour, 4);
    EXPECT_TRUE(toneHeard);
    EXPECT_EQ(toneFrequency, 440);
    EXPECT_FALSE(beeper.enabled.load());
    EXPECT_EQ(beeper.frequency.load(), 440);
    EXPECT_TRUE(keyQueue.empty());
}

TEST_F(BootProgramTest, TypedKeysOnlyCollect) {
    start();
    // Both keys stay queued in order and nothing is echoed, so the program does not read keys.
    pushKey('x');
    pushKey('y');
    for (int i = 0; i < 1000000 && !cpu.halted; ++i)
        cpu.step();
    ASSERT_TRUE(cpu.halted);
    ASSERT_EQ(keyQueue.size(), 2u);
    EXPECT_EQ(keyQueue[0], 'x');
    EXPECT_EQ(terminalRow(2), "");
}

} // namespace
} // namespace corvel
