/*
 * Tests the frame loop that drives the emulated processor, together with start-up, F1 reset and
 * hooks that stop a frame partway. runFrame and runFrameWith execute up to InstructionsPerFrame
 * steps. While a key is queued, they offer an interrupt after each step whose count is a multiple
 * of 1024. A halted processor idles until an offer wakes it. Every test works on the shared
 * globals cpu, terminal, beeper, borderColour, keyQueue and frameStepIndex, so the fixture calls
 * restoreStartState around each test. Case loops also call it for each case. Programs are
 * hand-assembled bytes poked into memory, and taking an interrupt shows up as the return address
 * it pushes.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "app/command_line.h"
#include "app/keyboard_input.h"
#include "cpu/z80_cpu.h"
#include "cpu_test_support.h"
#include "loader/program_loader.h"
#include "machine/beeper.h"
#include "machine/machine.h"
#include "machine/ports.h"
#include "machine/terminal.h"

namespace corvel {
namespace {

// Z80 opcode bytes for hand-assembled programs. JR takes a signed displacement counted from the
// address after its two bytes, so JR 0xFE loops on itself and JR 0xFD at 0x0002 goes back to
// 0x0001.
constexpr uint8_t NOP = 0x00, HALT = 0x76, EI = 0xFB, JR = 0x18;

// Stores the bytes at consecutive addresses; the uint16_t address wraps from 0xFFFF to 0x0000.
void poke(uint16_t address, std::initializer_list<uint8_t> bytes) {
    for (uint8_t byte : bytes)
        cpu.memory[address++] = byte;
}

// Reads the little-endian word at SP, which is where an accepted interrupt puts its return
// address. SP + 1 is wrapped to 16 bits, so SP 0xFFFF takes its high byte from 0x0000.
uint16_t stackTop() {
    return uint16_t(cpu.memory[cpu.SP] | cpu.memory[uint16_t(cpu.SP + 1)] << 8);
}

// Unique per process, so test runs of several build trees never share files.
std::string tempPath(const std::string& name) {
    return ::testing::TempDir() + "corvel_frame_loop_" + std::to_string(::getpid()) + "_" + name;
}

// Copies the ring queue front to back so its contents can be compared with a plain vector.
std::vector<uint8_t> keyQueueContents() {
    return std::vector<uint8_t>(keyQueue.begin(), keyQueue.end());
}

// The machine is global state, so every test starts and ends on restoreStartState. TearDown also
// deletes each path recorded in files.
class FrameLoop : public ::testing::Test {
protected:
    void SetUp() override { restoreStartState(); }
    void TearDown() override {
        restoreStartState();
        for (const std::string& path : files)
            std::remove(path.c_str());
    }

    // Truncates any earlier content, so a test can rewrite the same name to change a program on
    // disk. The path is recorded once per call; a second std::remove of the same path merely
    // fails.
    std::string writeFile(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::string path = tempPath(name);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        files.push_back(path);
        return path;
    }

    std::vector<std::string> files;
};

// --- the interrupt schedule ---

TEST_F(FrameLoop, HaltAsFourthInstructionWaitsIdleForTheNextOfferAndWakesIntoTheHandler) {
    // Interrupts are enabled only at count 2, so the offer after count 0
    // does not take the interrupt; the HALT at count 3 idles to offer 1024.
    poke(0x0000, {NOP, NOP, EI, HALT, NOP});
    // The IM 1 handler is a lone HALT, so once the interrupt is taken the processor stops there
    // with IFF1 clear.
    poke(0x0038, {HALT});
    cpu.SP = 0xFFFF;
    cpu.interruptMode = 1;
    pushKey('a');

    // steps counts executed instructions only: NOP, NOP, EI and HALT at counts 0 to 3, then the
    // handler's HALT. The idle time up to 1024 adds nothing.
    EXPECT_EQ(runFrame().steps, 5) << "four instructions, then the handler's HALT";
    EXPECT_EQ(cpu.halted, 1);
    EXPECT_EQ(cpu.PC, 0x0039);
    // Acceptance pushed one word: 0xFFFF - 2 = 0xFFFD.
    EXPECT_EQ(cpu.SP, 0xFFFD);
    EXPECT_EQ(stackTop(), 0x0004) << "the address after the HALT";
    EXPECT_EQ(cpu.iff1, 0);
    EXPECT_EQ(cpu.R, 5) << "the idle time fetches nothing";
    // Each executed instruction is charged 4 cycles and the acceptance 2, while idle time adds
    // none: 5 × 4 + 2 = 22.
    EXPECT_EQ(cpu.cycles, 5u * 4u + 2u);

    // The handler halted with IFF1 clear: nothing wakes it, however many keys come.
    for (int frame = 0; frame < 3; ++frame) {
        pushKey('b');
        EXPECT_EQ(runFrame().steps, 0);
    }
    EXPECT_EQ(cpu.halted, 1);
    EXPECT_EQ(cpu.PC, 0x0039);
    EXPECT_EQ(cpu.SP, 0xFFFD);
    EXPECT_EQ(cpu.cycles, 5u * 4u + 2u);
    // 'a' and the three 'b' bytes are all still queued, since acceptance removes none of them.
    EXPECT_EQ(keyQueue.size(), 4u);
}

TEST_F(FrameLoop, HaltWithInterruptsEnabledWaitsForAKeyInALaterFrame) {
    // IM 1; EI; HALT; JR back to the HALT: the way a program waits for a key.
    poke(0x0000, {EI, HALT, JR, 0xFD});
    poke(0x0038, {EI, 0xED, 0x4D}); // EI; RETI
    cpu.SP = 0xFFFF;
    cpu.interruptMode = 1;

    // First frame: EI then HALT. No key is queued, so no offer is made and the processor stays
    // halted with PC at 0x0002.
    EXPECT_EQ(runFrame().steps, 2);
    for (int frame = 0; frame < 3; ++frame)
        EXPECT_EQ(runFrame().steps, 0) << "no key: the halted processor idles";
    // Two instructions at 4 cycles each; the idle frames added nothing.
    EXPECT_EQ(cpu.cycles, 8u);

    pushKey('k');
    // Offer 0 wakes it; the handler and the loop run every 1024 steps.
    FrameRun run = runFrame();
    EXPECT_TRUE(run.frameEnded);
    // The key stays queued, so each of the 25 offers (counts 0, 1024, …, 24576, the last below
    // 25000) is taken. Each runs four instructions before the HALT idles again: 25 × 4 = 100.
    EXPECT_EQ(run.steps, 25 * 4) << "each offer: EI, RETI, JR, HALT";
    EXPECT_EQ(cpu.halted, 1);
    // Halted on the HALT at 0x0001 with PC past it. RETI has popped the return address, which
    // restores SP.
    EXPECT_EQ(cpu.PC, 0x0002);
    EXPECT_EQ(cpu.SP, 0xFFFF);
}

TEST_F(FrameLoop, HaltAsFirstInstructionIsInterruptedInTheSameStep) {
    poke(0x0000, {HALT});
    poke(0x0038, {JR, 0xFE}); // JR to itself
    cpu.SP = 0xFFFF;
    // Interrupts are already enabled, so the offer after count 0 is taken right after the HALT
    // executes.
    cpu.iff1 = cpu.iff2 = 1;
    cpu.interruptMode = 1;
    pushKey('a');

    // One HALT, then the JR loop for the rest of the frame.
    EXPECT_EQ(runFrame().steps, InstructionsPerFrame);
    EXPECT_EQ(cpu.halted, 0);
    EXPECT_EQ(cpu.iff1, 0);
    // Acceptance clears both IFF1 and IFF2 and the handler never re-enables them, so no later
    // offer is taken.
    EXPECT_EQ(cpu.iff2, 0);
    EXPECT_EQ(cpu.PC, 0x0038);
    EXPECT_EQ(cpu.SP, 0xFFFD);
    EXPECT_EQ(stackTop(), 0x0001) << "the address after the HALT";
    // The JR is charged 4 cycles like every other step here: HALT 4, acceptance 2, then
    // InstructionsPerFrame - 1 JRs.
    EXPECT_EQ(cpu.cycles, 4u + 2u + 4u * (InstructionsPerFrame - 1));
    EXPECT_EQ(keyQueueContents(), std::vector<uint8_t>{'a'}) << "acceptance takes nothing from the queue";
}

TEST_F(FrameLoop, HaltedProcessorRunsNothingUnlessAnInterruptWakesIt) {
    // Each case starts halted at 0x0100; only IFF1 and the presence of a key differ.
    struct Case {
        const char* name;
        bool iff1;
        bool keyWaiting;
        bool wakes;
    };
    const Case cases[] = {
        {"interrupts disabled, key waiting", false, true, false},
        {"interrupts enabled, no key", true, false, false},
        {"interrupts enabled, key waiting", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp runs once per test, so each case restores the start state itself.
        restoreStartState();
        poke(0x0100, {NOP, NOP});
        poke(0x0038, {HALT});
        cpu.PC = 0x0100;
        cpu.SP = 0xFFFF;
        // Halted directly, so PC 0x0100 is both where the processor waits and the return address
        // an interrupt would push.
        cpu.halted = 1;
        cpu.interruptMode = 1;
        cpu.iff1 = cpu.iff2 = c.iff1;
        if (c.keyWaiting)
            pushKey('x');

        FrameRun run = runFrame();
        EXPECT_TRUE(run.frameEnded);
        if (c.wakes) {
            EXPECT_EQ(run.steps, 1) << "the handler's HALT";
            EXPECT_EQ(cpu.PC, 0x0039);
            EXPECT_EQ(cpu.SP, 0xFFFD);
            EXPECT_EQ(stackTop(), 0x0100);
            // The acceptance's 2 cycles plus the handler HALT's 4.
            EXPECT_EQ(cpu.cycles, 6u);
        } else {
            EXPECT_EQ(run.steps, 0);
            EXPECT_EQ(cpu.PC, 0x0100);
            EXPECT_EQ(cpu.SP, 0xFFFF);
            // No instruction was fetched, so R did not advance.
            EXPECT_EQ(cpu.R, 0);
            EXPECT_EQ(cpu.cycles, 0u);
        }
        EXPECT_EQ(cpu.halted, 1);
    }
}

TEST_F(FrameLoop, HookStopRightAfterAHaltContinuesIdleToTheSameFramesOffer) {
    // A stop after the HALT must not skip the frame's later offers.
    poke(0x0000, {NOP, HALT});
    poke(0x0038, {HALT});
    cpu.SP = 0xFFFF;
    cpu.interruptMode = 1;
    cpu.iff1 = cpu.iff2 = 1;
    // Counts afterStep calls and returns Stop once, after the second step, the HALT.
    // afterInterrupt calls are counted to prove the wake-up happens.
    struct StopAfterSecondStep {
        int after = 0;
        int interrupts = 0;
        Flow beforeStep() { return Flow::Continue; }
        Flow afterStep() { return ++after == 2 ? Flow::Stop : Flow::Continue; }
        void afterInterrupt() { ++interrupts; }
    } hooks;
    // The offer after count 0 found the queue empty, so the run ends at the stop with the
    // processor halted and frameStepIndex at 2.
    EXPECT_EQ(runFrameWith(hooks).steps, 2);
    EXPECT_EQ(frameStepIndex, 2);
    pushKey('x'); // arrives while the frame is stopped
    // The continued run idles from count 2 to the offer at 1024, where the newly queued key wakes
    // the processor.
    FrameRun rest = runFrameWith(hooks);
    EXPECT_TRUE(rest.frameEnded);
    EXPECT_EQ(hooks.interrupts, 1);
    // The address after the HALT at 0x0001.
    EXPECT_EQ(stackTop(), 0x0002);
    EXPECT_EQ(cpu.PC, 0x0039);
}

TEST_F(FrameLoop, RunsAtMost25000InstructionsPerFrame) {
    // Memory of zeros: NOPs from 0x1000 on.
    cpu.PC = 0x1000;
    cpu.SP = 0xFFFF;

    EXPECT_EQ(runFrame().steps, 25000);
    // Each zero byte is a one-byte NOP, so PC advances by the step count: 0x1000 + 25000 = 0x71A8.
    EXPECT_EQ(cpu.PC, 0x1000 + 25000);
    EXPECT_EQ(cpu.cycles, 100000u);
    // R counts fetches in its low seven bits: 25000 - 195 × 128 = 40.
    EXPECT_EQ(cpu.R, 25000 % 128);

    EXPECT_EQ(runFrame().steps, 25000);
    // The frame limit applies anew: 0x1000 + 50000 = 0xD350, still below 0x10000.
    EXPECT_EQ(cpu.PC, 0x1000 + 50000);
    EXPECT_EQ(cpu.cycles, 200000u);
}

TEST_F(FrameLoop, NoInterruptIsOfferedWhileTheQueueIsEmpty) {
    cpu.PC = 0x1000;
    cpu.SP = 0xFFFF;
    cpu.iff1 = cpu.iff2 = 1;
    cpu.interruptMode = 1;
    poke(0x0038, {HALT});

    // Interrupts are enabled, but with no key queued no offer is made. The handler at 0x0038 never
    // runs and SP is untouched.
    EXPECT_EQ(runFrame().steps, 25000);
    EXPECT_EQ(cpu.SP, 0xFFFF);
    EXPECT_EQ(cpu.iff1, 1);
    EXPECT_EQ(cpu.PC, 0x1000 + 25000);
    EXPECT_EQ(cpu.cycles, 100000u);
}

TEST_F(FrameLoop, InterruptIsOfferedOnlyAfterEvery1024thInstruction) {
    struct Case {
        int eiStep;                      // count of the EI instruction in the frame
        std::optional<int> acceptedStep; // count after which the interrupt is taken
    };
    const Case cases[] = {
        {0, 1024}, // EI as the first instruction: the offer right after it is declined
        {1, 1024},
        {500, 1024},
        {1023, 1024}, // the instruction after EI runs, then the offer takes it
        {1024, 2048}, // EI on an offer step: not before the next instruction
        {1025, 2048},
        {3000, 3072},
        {24575, 24576},
        {24576, std::nullopt}, // EI on the frame's last offer
        {24577, std::nullopt}, // the frame ends before the next offer
    };
    constexpr uint16_t start = 0x1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.eiStep);
        restoreStartState();
        cpu.PC = start;
        cpu.SP = 0xFFFF;
        cpu.interruptMode = 1;
        // The rest of memory is NOP, so the byte at start + eiStep is executed as step eiStep.
        poke(uint16_t(start + c.eiStep), {EI});
        poke(0x0038, {HALT});
        pushKey('k');

        int steps = runFrame().steps;
        if (c.acceptedStep) {
            int accepted = *c.acceptedStep;
            // Steps 0 to accepted are accepted + 1 instructions, plus the handler's HALT; for
            // eiStep 1023 that is 1026.
            EXPECT_EQ(steps, accepted + 2) << "HALT in the handler is the last step";
            EXPECT_EQ(cpu.PC, 0x0039);
            EXPECT_EQ(cpu.SP, 0xFFFD);
            // The interrupt comes after step accepted, so the pushed address is that of the next
            // NOP. For accepted 1024 it is 0x1000 + 1025 = 0x1401.
            EXPECT_EQ(stackTop(), start + accepted + 1);
            EXPECT_EQ(cpu.iff1, 0);
            EXPECT_EQ(cpu.halted, 1);
            // accepted + 2 instructions at 4 cycles each, plus 2 for the acceptance.
            EXPECT_EQ(cpu.cycles, uint64_t(accepted + 2) * 4 + 2);
        } else {
            // With no offer left after the EI, the frame runs all 25000 NOPs and IFF1 stays set.
            EXPECT_EQ(steps, 25000);
            EXPECT_EQ(cpu.PC, start + 25000);
            EXPECT_EQ(cpu.SP, 0xFFFF);
            EXPECT_EQ(cpu.iff1, 1);
        }
    }
}

TEST_F(FrameLoop, OffersRestartCountingInEveryFrame) {
    // EI at count 1000 of the second frame: the offer after count 1024 of that
    // frame takes it, not one scheduled by the running total of 26000.
    constexpr uint16_t start = 0x1000;
    cpu.PC = start;
    cpu.SP = 0xFFFF;
    cpu.interruptMode = 1;
    // Frame-two count 1000 is count 26000 overall, and each NOP advances PC by one.
    poke(uint16_t(start + 25000 + 1000), {EI});
    poke(0x0038, {HALT});
    pushKey('k');

    EXPECT_EQ(runFrame().steps, 25000);
    // Counts 0 to 1024 of this frame are 1025 instructions, plus the handler's HALT. Counting from
    // the running total, the next multiple of 1024 after 26000 would be 26624, which is count 1624
    // of this frame.
    EXPECT_EQ(runFrame().steps, 1026);
    EXPECT_EQ(stackTop(), start + 25000 + 1025);
}

TEST_F(FrameLoop, InterruptModeTwoTakesTheVectorAtIAndFE) {
    // EI, then a NOP (memory is zero): the offer after the EI is declined,
    // the one after step 1024 taken.
    poke(0x0000, {EI});
    // The table entry is little-endian, so the word at 0x12FE is 0x3000, where the handler's HALT
    // sits.
    poke(0x12FE, {0x00, 0x30});
    poke(0x3000, {HALT});
    cpu.SP = 0xFFFF;
    // In mode 2 the vector is read at I × 256 + 0xFE = 0x12FE.
    cpu.I = 0x12;
    cpu.interruptMode = 2;
    pushKey('k');

    EXPECT_EQ(runFrame().steps, 1026);
    EXPECT_EQ(cpu.PC, 0x3001);
    // Counts 0 to 1024 ran, so the instruction at 1025 is the return address.
    EXPECT_EQ(stackTop(), 1025);
}

TEST_F(FrameLoop, RepeatingBlockInstructionCountsOneStepPerIteration) {
    // LDIR copying 2000 bytes, interrupted after its first iteration; the
    // return address is the LDIR itself so the copy resumes afterwards.
    poke(0x1000, {0xED, 0xB0});
    poke(0x0038, {HALT});
    cpu.PC = 0x1000;
    cpu.SP = 0xFFFF;
    // LDIR copies from HL to DE, decrementing BC once per byte.
    cpu.setHL(0x4000);
    cpu.setDE(0x6000);
    cpu.setBC(2000);
    cpu.iff1 = cpu.iff2 = 1;
    cpu.interruptMode = 1;
    pushKey('k');

    // One LDIR iteration, then the offer after count 0 takes the interrupt and the handler HALTs.
    EXPECT_EQ(runFrame().steps, 2);
    // One byte copied: BC went from 2000 to 1999.
    EXPECT_EQ(cpu.bc(), 1999);
    EXPECT_EQ(stackTop(), 0x1000);
}

TEST_F(FrameLoop, TypedKeysReachTheTerminalThroughTheInterruptHandler) {
    // Installs the port handlers so IN and OUT reach the key queue and the terminal.
    attachPortHandlers();
    poke(0x0000, {0xED, 0x56, EI, JR, 0xFE});    // IM 1; EI; JR to itself
    poke(0x0038, {0xDB, 0x81,                    // IN A,(81h)
                  0xD3, 0x81,                    // OUT (81h),A
                  EI, 0xED, 0x4D});              // EI; RETI
    cpu.SP = 0xFFFF;
    const int typed[] = {'H', 'i', 0};
    int next = 0;
    KeyboardPoll poll;
    // Returns 'H', 'i', then 0 on successive calls.
    poll.nextCharPressed = [&] { return typed[next++]; };
    collectInput(poll);

    // The JR loop never halts, so the frame runs all 25000 steps. The offer after count 0 comes
    // before EI takes effect, and the offers at 1024 and 2048 read and print 'H' and 'i'.
    EXPECT_EQ(runFrame().steps, 25000);
    EXPECT_TRUE(keyQueue.empty());
    EXPECT_EQ(terminal.cells[0].character, 'H');
    EXPECT_EQ(terminal.cells[1].character, 'i');
    // Only two keys were read, and once the queue emptied no more offers came.
    EXPECT_EQ(terminal.cells[2].character, ' ');
    EXPECT_EQ(cpu.SP, 0xFFFF);
    EXPECT_EQ(cpu.iff1, 1);
}

// --- start-up ---

TEST_F(FrameLoop, StartWithoutFilePlacesTheBootProgram) {
    // Default settings carry no program path, so the boot program is placed at 0x0000.
    ASSERT_TRUE(startMachine(LaunchSettings{}));
    EXPECT_TRUE(cpu.writePort);
    EXPECT_TRUE(cpu.readPort);
    EXPECT_EQ(std::memcmp(cpu.memory, bootProgram, sizeof bootProgram), 0);
    for (size_t address = sizeof bootProgram; address < sizeof cpu.memory; ++address)
        ASSERT_EQ(cpu.memory[address], 0) << address;
    EXPECT_EQ(cpu.PC, 0x0000);
    EXPECT_EQ(cpu.SP, 0xFFFF);
    EXPECT_EQ(cpu.iff1, 0);
    EXPECT_EQ(cpu.interruptMode, 0);
}

TEST_F(FrameLoop, StartLoadsARawImageAtTheLoadAddress) {
    LaunchSettings settings;
    // LD A,42h; HALT as a raw image.
    settings.programPath = writeFile("start.bin", {0x3E, 0x42, HALT});
    settings.loadAddress = 0x8000;
    ASSERT_TRUE(startMachine(settings));
    EXPECT_TRUE(cpu.writePort);
    EXPECT_EQ(cpu.memory[0x8000], 0x3E);
    EXPECT_EQ(cpu.memory[0x8001], 0x42);
    EXPECT_EQ(cpu.memory[0x8002], HALT);
    EXPECT_EQ(cpu.memory[0x0000], 0) << "no boot program with a file";
    // Execution starts at the load address.
    EXPECT_EQ(cpu.PC, 0x8000);
    EXPECT_EQ(cpu.SP, 0xFFFF);
}

TEST_F(FrameLoop, StartWithIntelHexStartsAtTheLoadAddressNotTheRecords) {
    // One Intel HEX data record of the three bytes 01 02 03 at 0x1000, with checksum 0xE7, then
    // the end-of-file record.
    std::string text = ":03100000010203E7\n:00000001FF\n";
    LaunchSettings settings;
    // The uppercase .HEX name is still read as Intel HEX.
    settings.programPath = writeFile("start.HEX", std::vector<uint8_t>(text.begin(), text.end()));
    settings.loadAddress = 0x4000;
    ASSERT_TRUE(startMachine(settings));
    EXPECT_EQ(cpu.memory[0x1000], 0x01);
    EXPECT_EQ(cpu.memory[0x1002], 0x03);
    EXPECT_EQ(cpu.memory[0x4000], 0x00);
    // PC comes from the load address even though nothing was placed there.
    EXPECT_EQ(cpu.PC, 0x4000);
    EXPECT_EQ(cpu.SP, 0xFFFF);
}

TEST_F(FrameLoop, StartFailsWhenTheFileCannotBeOpened) {
    LaunchSettings settings;
    // A temp path that no test writes.
    settings.programPath = tempPath("missing.bin");
    EXPECT_FALSE(startMachine(settings));
}

// --- F1 reset ---

// Leaves every piece of machine state the reset must restore in a
// non-start-up state.
void disturbMachine() {
    cpu.setAF(0x1234);
    cpu.setBC(0x2345);
    cpu.setDE(0x3456);
    cpu.setHL(0x4567);
    cpu.IX = 0x5678;
    cpu.IY = 0x6789;
    cpu.SP = 0x789A;
    cpu.PC = 0x89AB;
    cpu.I = 0x9A;
    cpu.R = 0xAB;
    cpu.afAlt = 0xBCDE;
    cpu.bcAlt = 0xCDEF;
    cpu.deAlt = 0xDEF0;
    cpu.hlAlt = 0xEF01;
    cpu.iff1 = cpu.iff2 = cpu.halted = 1;
    cpu.interruptMode = 2;
    cpu.cycles = 0x123456789ULL;
    // Filling every byte with 0xE5 lets later checks see that reset cleared all of memory, not
    // just rewrote the program.
    std::memset(cpu.memory, 0xE5, sizeof cpu.memory);

    terminal.currentForeground = 2;
    terminal.currentBackground = 4;
    terminal.putChar('X');
    terminal.putChar('Y');
    for (char c : {'\x1B', '[', '3'}) // a sequence left half-sent
        terminal.putChar(uint8_t(c));
    beeper.frequency.store(440);
    beeper.enabled.store(true);
    borderColour = 9;
}

// Every register must be zero except SP at 0xFFFF and PC at the expected start.
void expectRegistersAtStart(uint16_t pc) {
    EXPECT_EQ(cpu.af(), 0);
    EXPECT_EQ(cpu.bc(), 0);
    EXPECT_EQ(cpu.de(), 0);
    EXPECT_EQ(cpu.hl(), 0);
    EXPECT_EQ(cpu.IX, 0);
    EXPECT_EQ(cpu.IY, 0);
    EXPECT_EQ(cpu.SP, 0xFFFF);
    EXPECT_EQ(cpu.PC, pc);
    EXPECT_EQ(cpu.I, 0);
    EXPECT_EQ(cpu.R, 0);
    EXPECT_EQ(cpu.afAlt, 0);
    EXPECT_EQ(cpu.bcAlt, 0);
    EXPECT_EQ(cpu.deAlt, 0);
    EXPECT_EQ(cpu.hlAlt, 0);
    EXPECT_EQ(cpu.iff1, 0);
    EXPECT_EQ(cpu.iff2, 0);
    EXPECT_EQ(cpu.halted, 0);
    EXPECT_EQ(cpu.interruptMode, 0);
    EXPECT_EQ(cpu.cycles, 0u);
}

// F1 resets the terminal fully: colours and escape state too, so the
// restarted program's first byte is printed, in the start colours.
void expectDevicesAtStart() {
    for (int i = 0; i < TerminalColumns * TerminalRows; ++i) {
        ASSERT_EQ(terminal.cells[i].character, ' ') << i;
        ASSERT_EQ(terminal.cells[i].foreground, 7) << i;
        ASSERT_EQ(terminal.cells[i].background, 0) << i;
    }
    EXPECT_EQ(terminal.cursorX, 0);
    EXPECT_EQ(terminal.cursorY, 0);
    EXPECT_EQ(terminal.currentForeground, 7);
    EXPECT_EQ(terminal.currentBackground, 0);
    EXPECT_EQ(terminal.escapeState, Normal);
    EXPECT_EQ(terminal.paramCount, 0);
    EXPECT_FALSE(beeper.enabled.load());
    EXPECT_EQ(beeper.frequency.load(), 0);
    EXPECT_EQ(borderColour, 0);
    // Prints one byte to show that the half-sent escape sequence left by disturbMachine was
    // discarded.
    terminal.putChar('A');
    EXPECT_EQ(terminal.cells[0].character, 'A') << "the first byte after F1 is printed";
    // Blanks the terminal again so the probe byte does not carry into later checks.
    terminal = Terminal();
}

TEST_F(FrameLoop, ResetRestartsTheBootProgramAndKeepsTheKeyQueue) {
    LaunchSettings settings;
    ASSERT_TRUE(startMachine(settings));
    disturbMachine();
    // Keys typed before F1 must survive the reset.
    pushKey('a');
    pushKey('b');

    resetMachine(settings);

    expectRegistersAtStart(0x0000);
    EXPECT_EQ(std::memcmp(cpu.memory, bootProgram, sizeof bootProgram), 0);
    for (size_t address = sizeof bootProgram; address < sizeof cpu.memory; ++address)
        ASSERT_EQ(cpu.memory[address], 0) << address;
    expectDevicesAtStart();
    EXPECT_EQ(keyQueueContents(), (std::vector<uint8_t>{'a', 'b'}));
    EXPECT_TRUE(cpu.writePort) << "port handlers stay installed";
    EXPECT_TRUE(cpu.readPort);
}

TEST_F(FrameLoop, ResetReadsTheFileAgainFromDisk) {
    LaunchSettings settings;
    settings.programPath = writeFile("reset.bin", {0x11, 0x22, 0x33});
    settings.loadAddress = 0x4000;
    ASSERT_TRUE(startMachine(settings));
    disturbMachine();
    // The file is rewritten after start-up, so reset must place the new two bytes, not the three
    // read first.
    writeFile("reset.bin", {0x44, 0x55});
    pushKey('q');

    resetMachine(settings);

    expectRegistersAtStart(0x4000);
    for (size_t address = 0; address < sizeof cpu.memory; ++address) {
        // 0x4002, which held 0x33 from the first image, must be zero again.
        uint8_t expected = address == 0x4000 ? 0x44 : address == 0x4001 ? 0x55 : 0x00;
        ASSERT_EQ(cpu.memory[address], expected) << address;
    }
    expectDevicesAtStart();
    EXPECT_EQ(keyQueueContents(), std::vector<uint8_t>{'q'});
}

TEST_F(FrameLoop, ResetWithAnUnreadableFilePlacesTheImageLoadedLast) {
    LaunchSettings settings;
    settings.programPath = writeFile("vanishing.bin", {0x11, 0x22});
    settings.loadAddress = 0x2000;
    ASSERT_TRUE(startMachine(settings));
    writeFile("vanishing.bin", {0x33});
    resetMachine(settings); // the last image is now the edited file
    disturbMachine();
    // Deletes the file so the next reset cannot open it.
    std::remove(settings.programPath->c_str());

    ::testing::internal::CaptureStderr();
    resetMachine(settings);
    const std::string messages = ::testing::internal::GetCapturedStderr();

    expectRegistersAtStart(0x2000);
    for (size_t address = 0; address < sizeof cpu.memory; ++address)
        ASSERT_EQ(cpu.memory[address], address == 0x2000 ? 0x33 : 0x00) << address;
    expectDevicesAtStart();
    EXPECT_NE(messages.find("can't open '" + *settings.programPath + "'"), std::string::npos) << messages;
    EXPECT_NE(messages.find("the program loaded last is placed again"), std::string::npos) << messages;
}

TEST_F(FrameLoop, ResetOfAFifoPlacesTheBytesReadAtStartWithoutOpeningIt) {
    const std::string fifo = tempPath("program.fifo");
    // Recorded so TearDown removes the FIFO.
    files.push_back(fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] {
        // Opening the FIFO for writing blocks until startMachine opens it for reading, so the
        // writer runs on its own thread.
        int fd = ::open(fifo.c_str(), O_WRONLY);
        const uint8_t bytes[] = {0x3E, 0x07, HALT};
        EXPECT_EQ(::write(fd, bytes, sizeof bytes), ssize_t(sizeof bytes));
        ::close(fd);
    });
    LaunchSettings settings;
    settings.programPath = fifo;
    settings.loadAddress = 0x8000;
    ASSERT_TRUE(startMachine(settings));
    // Joined only after startMachine has read the bytes.
    writer.join();
    disturbMachine();

    // Opening the FIFO again would wait for a writer forever.
    ::testing::internal::CaptureStderr();
    resetMachine(settings);
    const std::string messages = ::testing::internal::GetCapturedStderr();

    expectRegistersAtStart(0x8000);
    for (size_t address = 0; address < sizeof cpu.memory; ++address) {
        const uint8_t expected = address == 0x8000 ? 0x3E : address == 0x8001 ? 0x07 : address == 0x8002 ? HALT : 0;
        ASSERT_EQ(cpu.memory[address], expected) << address;
    }
    EXPECT_NE(messages.find("cannot be read twice"), std::string::npos) << messages;
}

TEST_F(FrameLoop, ResetProgramRunsAgainAfterAHalt) {
    LaunchSettings settings;
    settings.programPath = writeFile("halt.bin", {NOP, HALT});
    settings.loadAddress = 0x0100;
    ASSERT_TRUE(startMachine(settings));
    // NOP then HALT. The next frame idles because interrupts stay disabled.
    EXPECT_EQ(runFrame().steps, 2);
    EXPECT_EQ(runFrame().steps, 0);

    resetMachine(settings);

    EXPECT_EQ(cpu.halted, 0);
    // Reset cleared halted, so the program runs from 0x0100 again.
    EXPECT_EQ(runFrame().steps, 2);
    EXPECT_EQ(cpu.PC, 0x0102);
}

// --- a frame stopped by a hook and continued ---

// Everything a frame can change.
struct MachineState {
    testing::RegisterSnapshot registers;
    std::vector<uint8_t> memory;
    std::vector<uint8_t> terminalCells;
    std::vector<uint8_t> keys;
    int stepIndex;
    // Defaulted equality compares every field, so a mismatch anywhere fails the comparison.
    bool operator==(const MachineState&) const = default;
};

MachineState captureState() {
    // Terminal cells are compared as the raw bytes of the whole cell array.
    const auto* cells = reinterpret_cast<const uint8_t*>(terminal.cells);
    return {testing::RegisterSnapshot(cpu),
            std::vector<uint8_t>(cpu.memory, cpu.memory + sizeof cpu.memory),
            std::vector<uint8_t>(cells, cells + sizeof terminal.cells),
            keyQueueContents(),
            frameStepIndex};
}

// A counting loop over 9000-90FF and an IM 1 handler that echoes each key:
// every step writes memory and every offer point may take an interrupt.
void startEchoingCounter() {
    restoreStartState();
    attachPortHandlers();
    // INC L changes only the low byte, so HL cycles through 9000h-90FFh. JR FCh at 0x0008 jumps to
    // 0x000A - 4 = 0x0006.
    poke(0x0000, {0xED, 0x56,       // IM 1
                  EI,               //
                  0x21, 0x00, 0x90, // LD HL,9000h
                  0x34,             // loop: INC (HL)
                  0x2C,             // INC L
                  JR, 0xFC});       // JR loop
    // The handler saves AF around reading one key from port 81h and writing it to port 01h, so the
    // loop's A and flags are kept.
    poke(0x0038, {0xF5,             // PUSH AF
                  0xDB, 0x81,       // IN A,(81h)
                  0xD3, 0x01,       // OUT (01h),A
                  0xF1,             // POP AF
                  EI,               //
                  0xED, 0x4D});     // RETI
    cpu.SP = 0xFFFF;
}

// Frames 0 and 1 each queue four bytes, 'key' plus the frame digit. Frame 2 gets none, so no
// offers are made in it.
void typeKeysForFrame(int frame) {
    if (frame < 2) {
        for (char c : std::string("key") + char('0' + frame))
            pushKey(uint8_t(c));
    }
}

constexpr int StopTestFrames = 3;

// Reference run: the same three frames without hooks, capturing the state after each.
std::vector<MachineState> statesRunStraightThrough() {
    startEchoingCounter();
    std::vector<MachineState> states;
    for (int frame = 0; frame < StopTestFrames; ++frame) {
        typeKeysForFrame(frame);
        EXPECT_TRUE(runFrame().frameEnded);
        states.push_back(captureState());
    }
    return states;
}

// Stops before or after chosen steps of chosen frames.
struct StopPoint {
    int frame;
    int stepIndex;
    bool beforeTheStep;
};

// Keeps its own step index in step with frameStepIndex: the test sets index before each run call,
// and afterStep advances it.
struct StoppingHooks {
    const std::vector<StopPoint>& points;
    int frame = 0;
    int index = 0; // of the step about to run; set from frameStepIndex before each run call
    int stops = 0;
    std::optional<int> resumedAt; // a stop before a step lets that step run when continued

    // Linear search of the stop points for this frame, step and kind.
    bool wanted(int index, bool before) const {
        for (const StopPoint& point : points)
            if (point.frame == frame && point.stepIndex == index && point.beforeTheStep == before)
                return true;
        return false;
    }
    // A before-stop records its index. When the frame is continued, beforeStep comes for the same
    // index again, and resumedAt lets that step run instead of stopping forever.
    Flow beforeStep() {
        if (resumedAt != index && wanted(index, true)) {
            resumedAt = index;
            ++stops;
            return Flow::Stop;
        }
        resumedAt.reset();
        return Flow::Continue;
    }
    Flow afterStep() {
        // The step that just ran is index, which then advances to the next step.
        const int executed = index++;
        if (wanted(executed, false)) {
            ++stops;
            return Flow::Stop;
        }
        return Flow::Continue;
    }
    void afterInterrupt() {}
};

TEST_F(FrameLoop, AFrameStoppedAndContinuedEndsAsOneRunStraightThrough) {
    const std::vector<MachineState> expected = statesRunStraightThrough();
    std::vector<StopPoint> everyStepOfFrameOne;
    // 25000 stop points, one after every step of frame 1, so that frame takes 25000 run calls.
    for (int index = 0; index < InstructionsPerFrame; ++index)
        everyStepOfFrameOne.push_back({1, index, false});
    struct Case {
        const char* name;
        std::vector<StopPoint> points;
    };
    const Case cases[] = {
        {"before the first step", {{0, 0, true}}},
        {"after the first step, an offer point", {{0, 0, false}}},
        {"before an offer point's step", {{0, 1024, true}}},
        {"after an offer point's step, interrupt taken", {{0, 1024, false}, {1, 2048, false}}},
        {"after the step before an offer", {{0, 1023, false}}},
        {"inside the handler", {{0, 1026, true}, {0, 1027, false}}},
        {"before the last step", {{1, 24999, true}}},
        {"after the last step", {{0, 24999, false}}},
        {"several in one frame, both kinds", {{0, 10, true}, {0, 10, false}, {0, 3072, false}, {0, 20000, true}}},
        {"in every frame", {{0, 7, false}, {1, 4096, true}, {2, 12345, false}}},
        {"after every step of a frame", everyStepOfFrameOne},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startEchoingCounter();
        StoppingHooks hooks{c.points, 0, 0, 0, std::nullopt};
        for (int frame = 0; frame < StopTestFrames; ++frame) {
            hooks.frame = frame;
            typeKeysForFrame(frame);
            int calls = 0;
            // Sets index from frameStepIndex before each call and calls again until the frame
            // ends. The bound, two more than a frame's steps, catches a stopped run that never
            // advances.
            for (FrameRun run; hooks.index = frameStepIndex, (run = runFrameWith(hooks)).frameEnded == false;)
                ASSERT_LT(++calls, InstructionsPerFrame + 2) << "a stopped frame must make progress";
            // After each frame the whole machine must match the uninterrupted run.
            ASSERT_TRUE(captureState() == expected[size_t(frame)]) << "frame " << frame;
        }
        // Each stop point fires exactly once.
        EXPECT_EQ(hooks.stops, int(c.points.size()));
    }
}

TEST_F(FrameLoop, StopReportsTheStepsRunAndWhetherTheFrameEnded) {
    startEchoingCounter();
    const std::vector<StopPoint> points{{0, 100, true}, {0, 24999, false}};
    StoppingHooks hooks{points, 0, 0, 0, std::nullopt};

    FrameRun first = runFrameWith(hooks);
    EXPECT_TRUE(first.stopped);
    EXPECT_FALSE(first.frameEnded);
    // Steps 0 to 99 ran; the stop came before step 100.
    EXPECT_EQ(first.steps, 100);
    EXPECT_EQ(frameStepIndex, 100);

    // Resyncs the hook's index; resumedAt then lets step 100 run.
    hooks.index = frameStepIndex;
    FrameRun second = runFrameWith(hooks);
    EXPECT_TRUE(second.stopped);
    EXPECT_TRUE(second.frameEnded) << "a stop after the last step ends the frame too";
    // Steps 100 to 24999.
    EXPECT_EQ(second.steps, InstructionsPerFrame - 100);
    // The frame ended, so the count restarts at 0 for the next frame.
    EXPECT_EQ(frameStepIndex, 0);

    FrameRun third = runFrame();
    EXPECT_FALSE(third.stopped);
    EXPECT_TRUE(third.frameEnded);
    // Without hooks the next frame runs all its steps and is not stopped.
    EXPECT_EQ(third.steps, InstructionsPerFrame);
}

} // namespace
} // namespace corvel
