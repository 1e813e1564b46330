// runFrame runs a frame in batches (Z80Cpu::run, PC, R and cycles in host
// registers); runFrameWith runs it a step at a time. Both must leave the
// whole machine in the same state after every frame: the same programs, keys
// and schedule through both paths, compared frame by frame.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "cpu/z80_cpu.h"
#include "loader/program_loader.h"
#include "machine/beeper.h"
#include "machine/machine.h"
#include "machine/ports.h"
#include "machine/terminal.h"

namespace corvel {
namespace {

struct MachineState {
    uint16_t af, bc, de, hl, sp, pc, ix, iy, afAlt, bcAlt, deAlt, hlAlt;
    uint8_t i, r, iff1, iff2, halted;
    int32_t interruptMode;
    uint64_t cycles;
    std::vector<uint8_t> memory;
    std::vector<uint8_t> keys;
    std::vector<uint8_t> terminalCells;
    int32_t cursorX, cursorY;
    uint8_t border;
    uint16_t beeperFrequency;
    bool beeperOn;
    int steps; // run in the frame
};

MachineState capture(int steps) {
    MachineState s{cpu.AF, cpu.BC, cpu.DE, cpu.HL, cpu.SP, cpu.PC, cpu.IX, cpu.IY, cpu.afAlt, cpu.bcAlt,
                   cpu.deAlt, cpu.hlAlt, cpu.I, cpu.R, cpu.iff1, cpu.iff2, cpu.halted, cpu.interruptMode,
                   cpu.cycles, {}, {}, {}, terminal.cursorX, terminal.cursorY, borderColour,
                   beeper.frequency.load(), beeper.enabled.load(), steps};
    s.memory.assign(cpu.memory, cpu.memory + sizeof cpu.memory);
    s.keys.assign(keyQueue.begin(), keyQueue.end());
    for (const TerminalCell& cell : terminal.cells)
        s.terminalCells.insert(s.terminalCells.end(), {cell.character, cell.foreground, cell.background});
    return s;
}

// The first difference, in words; empty when the states are equal.
std::string difference(const MachineState& a, const MachineState& b) {
    char text[160];
#define CORVEL_COMPARE(field)                                                                         \
    if (a.field != b.field) {                                                                         \
        std::snprintf(text, sizeof text, #field ": batch %llX, per step %llX", (unsigned long long)a.field, \
                      (unsigned long long)b.field);                                                   \
        return text;                                                                                  \
    }
    CORVEL_COMPARE(steps) CORVEL_COMPARE(pc) CORVEL_COMPARE(af) CORVEL_COMPARE(bc) CORVEL_COMPARE(de)
    CORVEL_COMPARE(hl) CORVEL_COMPARE(sp) CORVEL_COMPARE(ix) CORVEL_COMPARE(iy) CORVEL_COMPARE(afAlt)
    CORVEL_COMPARE(bcAlt) CORVEL_COMPARE(deAlt) CORVEL_COMPARE(hlAlt) CORVEL_COMPARE(i) CORVEL_COMPARE(r)
    CORVEL_COMPARE(iff1) CORVEL_COMPARE(iff2) CORVEL_COMPARE(halted) CORVEL_COMPARE(interruptMode)
    CORVEL_COMPARE(cycles) CORVEL_COMPARE(cursorX) CORVEL_COMPARE(cursorY) CORVEL_COMPARE(border)
    CORVEL_COMPARE(beeperFrequency) CORVEL_COMPARE(beeperOn)
#undef CORVEL_COMPARE
    for (size_t n = 0; n < a.memory.size(); ++n)
        if (a.memory[n] != b.memory[n]) {
            std::snprintf(text, sizeof text, "memory at %04zX: batch %02X, per step %02X", n, a.memory[n],
                          b.memory[n]);
            return text;
        }
    if (a.keys != b.keys)
        return "key queue";
    if (a.terminalCells != b.terminalCells)
        return "terminal cells";
    return {};
}

// Keys typed before some frames: the same for both paths.
void typeKeysBefore(int frame) {
    if (frame % 3 == 1)
        for (char c : std::string("ab\r"))
            keyQueue.push_back(uint8_t(c));
}

struct ContinueHooks {
    // Stops now and then, so that frames are also continued where they
    // stopped.
    int afterSteps = 0;
    Flow beforeStep() { return Flow::Continue; }
    Flow afterStep() { return ++afterSteps % 777 == 0 ? Flow::Stop : Flow::Continue; }
    void afterInterrupt() {}
};

struct Program {
    std::string name;
    std::function<void()> place; // after restoreStartState and startMachine
};

std::vector<MachineState> runFrames(const Program& program, int frames, bool batch) {
    restoreStartState();
    startMachine({});
    program.place();
    std::vector<MachineState> states;
    ContinueHooks hooks;
    for (int frame = 0; frame < frames; ++frame) {
        typeKeysBefore(frame);
        int steps = 0;
        if (batch) {
            steps = runFrame().steps;
        } else {
            FrameRun run;
            do {
                run = runFrameWith(hooks);
                steps += run.steps;
            } while (!run.frameEnded);
        }
        states.push_back(capture(steps));
    }
    restoreStartState();
    return states;
}

// Memory of random bytes with a fixed seed: every prefix, the ED block
// instructions, ports, EI and DI, IM 2 and jumps anywhere. halts: whether
// HALT bytes stay in (most random programs halt within a frame).
Program randomProgram(unsigned seed, bool halts) {
    return {"random image " + std::to_string(seed) + (halts ? " with HALT" : ""), [seed, halts] {
                std::mt19937 random(seed);
                for (uint8_t& byte : cpu.memory) {
                    byte = uint8_t(random());
                    if (!halts && byte == 0x76)
                        byte = 0x00;
                }
                cpu.PC = 0x0000;
                cpu.SP = 0xFFFF;
            }};
}

// An interrupt-mode-1 echo loop with prefixes, ED block moves and HALT:
//   0000 ED 56        im 1
//   0002 FB           ei
//   0003 21 00 40     loop: ld hl,0x4000
//   0006 11 00 50           ld de,0x5000
//   0009 01 40 00           ld bc,0x40
//   000C ED B0              ldir
//   000E DD 21 00 60        ld ix,0x6000
//   0012 DD 34 05           inc (ix+5)
//   0015 FD 21 10 60        ld iy,0x6010
//   0019 FD CB 01 C6        set 0,(iy+1)
//   001D CB 27              sla a
//   001F DD DD FD 23        (dd dd) inc iy
//   0023 3A 05 60           ld a,(0x6005)
//   0026 FE 50              cp 0x50
//   0028 20 D9              jr nz,loop
//   002A 76                 halt
//   0038 F5           im1:  push af
//   0039 DB 81              in a,(0x81)
//   003B D3 81              out (0x81),a
//   003D F1                 pop af
//   003E FB                 ei
//   003F ED 4D              reti
Program echoWithHalt() {
    return {"echo loop with prefixes, LDIR and HALT", [] {
                const uint8_t main[] = {0xED, 0x56, 0xFB, 0x21, 0x00, 0x40, 0x11, 0x00, 0x50, 0x01, 0x40,
                                        0x00, 0xED, 0xB0, 0xDD, 0x21, 0x00, 0x60, 0xDD, 0x34, 0x05, 0xFD,
                                        0x21, 0x10, 0x60, 0xFD, 0xCB, 0x01, 0xC6, 0xCB, 0x27, 0xDD, 0xDD,
                                        0xFD, 0x23, 0x3A, 0x05, 0x60, 0xFE, 0x50, 0x20, 0xD9, 0x76};
                const uint8_t handler[] = {0xF5, 0xDB, 0x81, 0xD3, 0x81, 0xF1, 0xFB, 0xED, 0x4D};
                std::memcpy(cpu.memory, main, sizeof main);
                std::memcpy(cpu.memory + 0x38, handler, sizeof handler);
                cpu.PC = 0x0000;
                cpu.SP = 0xFFFF;
            }};
}

// Repeating block instructions longer than a batch, and an LDIR that copies
// NOPs over its own bytes, so that its third repetition fetches a NOP:
//   0000 21 00 40     loop: ld hl,0x4000
//   0003 11 00 50           ld de,0x5000
//   0006 01 00 10           ld bc,0x1000
//   0009 ED B0              ldir
//   000B 01 00 10           ld bc,0x1000
//   000E ED B8              lddr
//   0010 01 00 10           ld bc,0x1000
//   0013 3E 55              ld a,0x55
//   0015 ED B1              cpir
//   0017 21 60 00           ld hl,0x0060
//   001A 11 2E 00           ld de,0x002E
//   001D 01 08 00           ld bc,8
//   0020 C3 30 00           jp 0x0030
//   0030 ED B0              ldir
//   0032 C3 00 00           jp loop
Program longAndSelfOverwritingBlockMoves() {
    return {"long and self-overwriting block instructions", [] {
                const uint8_t main[] = {0x21, 0x00, 0x40, 0x11, 0x00, 0x50, 0x01, 0x00, 0x10, 0xED, 0xB0, 0x01,
                                        0x00, 0x10, 0xED, 0xB8, 0x01, 0x00, 0x10, 0x3E, 0x55, 0xED, 0xB1, 0x21,
                                        0x60, 0x00, 0x11, 0x2E, 0x00, 0x01, 0x08, 0x00, 0xC3, 0x30, 0x00};
                const uint8_t tail[] = {0xED, 0xB0, 0xC3, 0x00, 0x00};
                std::memcpy(cpu.memory, main, sizeof main);
                std::memcpy(cpu.memory + 0x30, tail, sizeof tail);
                for (int n = 0; n < 0x1000; ++n)
                    cpu.memory[0x4000 + n] = uint8_t(n * 7 + (n >> 8));
                cpu.PC = 0x0000;
                cpu.SP = 0xFFFF;
            }};
}

Program file(const std::string& name, const std::string& path) {
    return {name, [path] { ASSERT_TRUE(loadProgram(path.c_str(), 0x0000)) << path; }};
}

TEST(BatchRun, LeavesTheMachineAsTheStepPathDoesAfterEveryFrame) {
    std::vector<Program> programs = {
        {"boot program", [] {}},
        echoWithHalt(),
        longAndSelfOverwritingBlockMoves(),
        randomProgram(1, true),
    };
    for (unsigned seed = 2; seed < 10; ++seed)
        programs.push_back(randomProgram(seed, false));
#ifdef CORVEL_SOAK_PROGRAM
    programs.push_back(file("soak program", CORVEL_SOAK_PROGRAM));
#endif
#ifdef CORVEL_EXAMPLES_DIR
    for (const char* example : {"echo_im1", "echo_im2", "colour_terminal", "bitmap_draw"})
        programs.push_back(file(example, std::string(CORVEL_EXAMPLES_DIR) + "/" + example + ".bin"));
#endif
    constexpr int Frames = 12;
    for (const Program& program : programs) {
        SCOPED_TRACE(program.name);
        const std::vector<MachineState> batch = runFrames(program, Frames, true);
        const std::vector<MachineState> perStep = runFrames(program, Frames, false);
        for (int frame = 0; frame < Frames; ++frame)
            ASSERT_EQ(difference(batch[frame], perStep[frame]), "") << "after frame " << frame;
    }
}

TEST(BatchRun, EndsAfterHaltAndStillOffersTheInterruptOfThatStep) {
    // NOPs, then HALT at 1024: from PC 1 the HALT is step 1024 of the frame,
    // a step after which an interrupt is offered.
    restoreStartState();
    startMachine({});
    std::memset(cpu.memory, 0x00, 1024);
    cpu.memory[1024] = 0x76; // HALT
    cpu.memory[1100] = 0x76; // HALT, not on an offer step
    cpu.PC = 0x0001;
    cpu.iff1 = cpu.iff2 = 1;
    cpu.interruptMode = 1;
    EXPECT_EQ(cpu.run(stepsToNextOffer(1)), 1024) << "steps 1..1024, the HALT last";
    EXPECT_EQ(cpu.halted, 1);
    EXPECT_EQ(cpu.PC, 1025);
    keyQueue.push_back('k');
    EXPECT_TRUE(offerInterrupt(1024));
    EXPECT_EQ(cpu.halted, 0);
    EXPECT_EQ(cpu.PC, 0x0038);

    // A HALT inside a batch ends it there, and no interrupt is offered.
    cpu.PC = 1050;
    EXPECT_EQ(cpu.run(InterruptPeriod), 51);
    EXPECT_EQ(cpu.halted, 1);
    EXPECT_FALSE(offerInterrupt(1025 + 50));
    EXPECT_EQ(cpu.PC, 1101);
    restoreStartState();
}

TEST(BatchRun, ScheduleEndsBatchesOnTheOfferSteps) {
    EXPECT_EQ(stepsToNextOffer(0), 1);
    EXPECT_EQ(stepsToNextOffer(1), InterruptPeriod);
    EXPECT_EQ(stepsToNextOffer(InterruptPeriod), 1);
    EXPECT_EQ(stepsToNextOffer(InterruptPeriod + 1), InterruptPeriod);
    const int lastOffer = (InstructionsPerFrame - 1) / InterruptPeriod * InterruptPeriod;
    EXPECT_EQ(stepsToNextOffer(lastOffer + 1), InstructionsPerFrame - lastOffer - 1);
    // The batches of a frame cover it exactly, each ending on an offer step
    // or the frame's end.
    int index = 0, batches = 0;
    while (index < InstructionsPerFrame) {
        index += stepsToNextOffer(index);
        ++batches;
        EXPECT_TRUE(offersInterruptAfter(index - 1) || index == InstructionsPerFrame) << index;
    }
    EXPECT_EQ(index, InstructionsPerFrame);
    EXPECT_EQ(batches, (InstructionsPerFrame - 1) / InterruptPeriod + 2);
}

} // namespace
} // namespace corvel
