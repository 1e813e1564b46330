#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>

#include "cpu/z80_cpu.h"
#include "machine/machine.h"
#include "machine/ports.h"
#include "machine/terminal.h"

// After EI no interrupt is accepted until the next instruction has run, so
// that EI; HALT waits for a key wherever the offer falls.

namespace corvel {
namespace {

constexpr uint16_t KeyStore = 0x0080;
constexpr uint16_t Main = 0x0100;

void poke(uint16_t& address, std::initializer_list<uint8_t> bytes) {
    for (uint8_t byte : bytes)
        cpu.memory[address++] = byte;
}

// JP main; a handler at 0038h that stores the key; main: IM 1, `nops` NOPs,
// EI, HALT, then the stored key to the terminal, DI, HALT. From a frame's
// start the EI is step nops + 2.
void placeWaitForKeyProgram(int nops) {
    restoreStartState();
    startMachine({});
    std::fill(std::begin(cpu.memory), std::end(cpu.memory), 0x00);
    uint16_t at = 0x0000;
    poke(at, {0xC3, uint8_t(Main), uint8_t(Main >> 8)}); // JP main
    at = 0x0038;
    poke(at, {0xDB, 0x81,                                        // IN A,(81h)
              0x32, uint8_t(KeyStore), uint8_t(KeyStore >> 8),   // LD (key),A
              0xFB, 0xED, 0x4D});                                // EI; RETI
    at = Main;
    poke(at, {0xED, 0x56}); // IM 1
    at = uint16_t(at + nops);
    poke(at, {0xFB, 0x76,                                       // EI; HALT
              0x3A, uint8_t(KeyStore), uint8_t(KeyStore >> 8),  // LD A,(key)
              0xD3, 0x81, 0xF3, 0x76});                         // OUT (81h),A; DI; HALT
    cpu.PC = 0x0000;
    pushKey('A');
}

struct PassThrough {
    Flow beforeStep() { return Flow::Continue; }
    Flow afterStep() { return Flow::Continue; }
    void afterInterrupt() {}
};

enum class RunPath { Batch, PerStep };

// Runs frames until the program halts for good (IFF1 clear) or 4 frames pass.
void runUntilHaltedForGood(RunPath path) {
    PassThrough hooks;
    for (int frame = 0; frame < 4 && !(cpu.halted && !cpu.iff1); ++frame) {
        if (path == RunPath::Batch)
            runFrame();
        else
            runFrameWith(hooks);
    }
}

TEST(EIDelay, EIThenHaltWaitsForTheKeyAtEveryOffset) {
    for (RunPath path : {RunPath::Batch, RunPath::PerStep}) {
        for (int nops = 1000; nops <= 1030; ++nops) {
            SCOPED_TRACE(testing::Message() << (path == RunPath::Batch ? "batch run" : "per-step run") << ", "
                                            << nops << " NOPs");
            placeWaitForKeyProgram(nops);
            runUntilHaltedForGood(path);
            EXPECT_EQ(cpu.halted, 1);
            EXPECT_EQ(cpu.iff1, 0) << "the program reached its final DI; HALT";
            EXPECT_EQ(terminal.cells[0].character, 'A') << "the key was echoed";
        }
    }
    restoreStartState();
}

TEST(EIDelay, NoInterruptBetweenEIAndTheNextInstruction) {
    // EI at an offer step: the offer after it is declined, the offer after the
    // next instruction would be taken; a second EI renews the delay.
    restoreStartState();
    startMachine({});
    cpu.iff1 = cpu.iff2 = 0;
    cpu.memory[0x2000] = 0xFB; // EI
    cpu.memory[0x2001] = 0xFB; // EI
    cpu.memory[0x2002] = 0x00; // NOP
    cpu.PC = 0x2000;
    pushKey('k');
    for (int i = 0; i < 2; ++i) {
        cpu.step();
        EXPECT_EQ(cpu.iff1, 1);
        EXPECT_FALSE(cpu.acceptsInterrupts()) << "after EI number " << i + 1;
        EXPECT_FALSE(offerInterrupt(0));
    }
    cpu.step();
    EXPECT_TRUE(cpu.acceptsInterrupts()) << "after the NOP";
    EXPECT_TRUE(offerInterrupt(0));
    EXPECT_EQ(cpu.PC, 0x0038);
    restoreStartState();
}

TEST(EIDelay, BatchRunEndsAfterEIAndTheNextBatchLiftsTheDelay) {
    restoreStartState();
    startMachine({});
    std::fill(cpu.memory, cpu.memory + 0x100, 0x00);
    cpu.memory[0x0010] = 0xFB; // EI
    cpu.PC = 0x0000;
    EXPECT_EQ(cpu.run(100), 17) << "16 NOPs and the EI";
    EXPECT_EQ(cpu.PC, 0x0011);
    EXPECT_EQ(cpu.cycles, 17u * 4);
    EXPECT_FALSE(cpu.acceptsInterrupts());
    EXPECT_EQ(cpu.run(5), 5);
    EXPECT_TRUE(cpu.acceptsInterrupts());
    restoreStartState();
}

} // namespace
} // namespace corvel
