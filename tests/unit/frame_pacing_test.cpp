/*
 * Tests `runFramesUntil`, which runs whole machine frames until an injected clock reaches a
 * deadline, together with `machineWaitsForInput`, which tells when a halted program cannot be
 * woken. Each test begins and ends with `restoreStartState`, so the shared machine state does not
 * pass from one test to the next. The fixture's clock moves one second at every read, so a
 * deadline limits the number of clock reads and, through them, the number of frames.
 */
#include <gtest/gtest.h>

#include <initializer_list>

#include "app/frame_pacing.h"
#include "machine/machine.h"

namespace corvel {
namespace {

constexpr uint8_t DI = 0xF3, EI = 0xFB, HALT = 0x76, JR = 0x18, NOP = 0x00;

class FramePacing : public ::testing::Test {
protected:
    void SetUp() override { restoreStartState(); }
    void TearDown() override { restoreStartState(); }
    void place(std::initializer_list<uint8_t> bytes) {
        uint16_t address = 0;
        for (uint8_t byte : bytes)
            cpu.memory[address++] = byte;
        // Programs here start at address 0 with the stack pointer the machine starts with.
        cpu.SP = InitialStackPointer;
    }
    // A clock that moves one second at every look.
    int looks = 0;
    // Returns 1.0, 2.0, 3.0 and so on, counting each read in `looks`.
    std::function<double()> clock = [this] { return double(++looks); };
};

TEST_F(FramePacing, TurboRunsWholeFramesUntilTheDeadline) {
    place({JR, 0xFE}); // a busy loop
    // Five frames for a deadline of 5.0.
    EXPECT_EQ(runFramesUntil(5.0, clock), 5);
    EXPECT_GT(cpu.cycles, 0u);
    EXPECT_EQ(frameStepIndex, 0) << "only whole frames";
    // The deadline is already past, yet one frame still runs.
    EXPECT_EQ(runFramesUntil(0.0, clock), 1) << "at least one frame when the deadline has passed";
}

TEST_F(FramePacing, AHaltedProgramThatNothingCanWakeCostsNoFrames) {
    struct Case {
        const char* name;
        bool interruptsOn;
        bool keyWaiting;
        bool waits;
    };
    // Only interrupts on with a key waiting can wake the halted program.
    const Case cases[] = {
        {"interrupts off", false, false, true},
        {"interrupts off, key waiting", false, true, true},
        {"interrupts on, no key", true, false, true},
        {"interrupts on, key waiting", true, true, false},
    };
    for (const Case& c : cases) {
        restoreStartState();
        place({c.interruptsOn ? EI : DI, HALT});
        runFrame();
        ASSERT_TRUE(cpu.halted) << c.name;
        if (c.keyWaiting)
            pushKey('k');
        EXPECT_EQ(machineWaitsForInput(), c.waits) << c.name;
        if (c.waits) {
            looks = 0;
            // A program that cannot wake costs no frames and no clock reads, whatever the
            // deadline.
            EXPECT_EQ(runFramesUntil(1000.0, clock), 0) << c.name;
            EXPECT_EQ(looks, 0) << c.name << ": no busy loop on the clock either";
        }
    }
}

TEST_F(FramePacing, TurboStopsAtTheFrameInWhichTheProgramHalts) {
    // Two frames of NOPs, then HALT with interrupts off in the third.
    for (int i = 0; i < 2 * InstructionsPerFrame; ++i)
        cpu.memory[i] = NOP;
    cpu.memory[2 * InstructionsPerFrame] = DI;
    cpu.memory[2 * InstructionsPerFrame + 1] = HALT;
    // The first two frames run only NOPs and the third reaches DI; HALT, so the run stops after
    // three frames well before the deadline.
    EXPECT_EQ(runFramesUntil(1000.0, clock), 3);
    EXPECT_TRUE(cpu.halted);
    EXPECT_TRUE(machineWaitsForInput());
    EXPECT_FALSE(cpu.iff1);
}

} // namespace
} // namespace corvel
