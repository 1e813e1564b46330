// The memory watch sees exactly the data accesses of an instruction or an
// interrupt, in order, and none of the instruction fetches.

#include "cpu/z80_cpu.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <vector>

namespace corvel {

// Lets gtest show a mismatched access as, for example, "write 8FFE=C3". The longest text fits
// easily in the 32-byte buffer.
void PrintTo(const MemoryAccess& a, std::ostream* out) {
    char text[32];
    std::snprintf(text, sizeof text, "%s %04X=%02X", a.isWrite ? "write" : "read", a.address,
                  a.value);
    *out << text;
}

namespace {

// Names for MemoryAccess's isWrite field, so expected entries read as {address, value, Read}.
constexpr bool Read = false;
constexpr bool Write = true;

struct WatchCase {
    const char* name;
    std::vector<uint8_t> program; // at 0x0100, the next instruction
    std::function<void(Z80Cpu&)> setUp;
    std::vector<MemoryAccess> expected;
    // By default the watch covers every 16-bit address; one case narrows it to check filtering.
    uint16_t first = 0x0000, last = 0xFFFF;
    // By default a case runs one step; the multi-instruction and interrupt cases replace this.
    std::function<void(Z80Cpu&)> run = [](Z80Cpu& c) { c.step(); };
};

TEST(MemoryWatch, SeesTheDataAccessesAndNoFetches) {
    // Each expected list follows the order in which accesses happen. Opcode and operand fetches
    // never appear, even when the data address is the instruction's own address, as in the last
    // case.
    const WatchCase cases[] = {
        {"LD (HL),A",
         {0x77},
         [](Z80Cpu& c) { c.HL = 0x5000, c.A = 0xA1; },
         {{0x5000, 0xA1, Write}}},
        {"LD A,(nn) reads the byte at nn, not its operand bytes",
         {0x3A, 0x00, 0x50},
         [](Z80Cpu& c) { c.memory[0x5000] = 0x5A; },
         {{0x5000, 0x5A, Read}}},
        {"LD A,n and JP nn touch no data",
         {0x3E, 0x12, 0xC3, 0x00, 0x01},
         [](Z80Cpu&) {},
         {},
         0x0000,
         0xFFFF,
         [](Z80Cpu& c) { c.step(), c.step(); }},
        {"PUSH BC, low byte first",
         {0xC5},
         [](Z80Cpu& c) { c.SP = 0x9000, c.BC = 0xB2C3; },
         {{0x8FFE, 0xC3, Write}, {0x8FFF, 0xB2, Write}}},
        {"POP DE",
         {0xD1},
         [](Z80Cpu& c) { c.SP = 0x9000, c.memory[0x9000] = 0x34, c.memory[0x9001] = 0x12; },
         {{0x9000, 0x34, Read}, {0x9001, 0x12, Read}}},
        {"one LDIR step",
         {0xED, 0xB0},
         [](Z80Cpu& c) { c.HL = 0x5000, c.DE = 0x6000, c.BC = 2, c.memory[0x5000] = 0x77; },
         {{0x5000, 0x77, Read}, {0x6000, 0x77, Write}}},
        {"EX (SP),HL",
         {0xE3},
         [](Z80Cpu& c) {
             // HL is 0x4657, so 0x57 is expected at 0x9000 and 0x46 at 0x9001, written only after
             // both stack bytes are read.
             c.SP = 0x9000, c.HL = 0x4657, c.memory[0x9000] = 0x11, c.memory[0x9001] = 0x22;
         },
         {{0x9000, 0x11, Read},
          {0x9001, 0x22, Read},
          {0x9000, 0x57, Write},
          {0x9001, 0x46, Write}}},
        {"INC (IX-2)",
         {0xDD, 0x34, 0xFE},
         [](Z80Cpu& c) { c.IX = 0x6070, c.memory[0x606E] = 0x41; },
         {{0x606E, 0x41, Read}, {0x606E, 0x42, Write}}},
        {"SET 0,(IY+1)",
         {0xFD, 0xCB, 0x01, 0xC6},
         [](Z80Cpu& c) { c.IY = 0x7080, c.memory[0x7081] = 0x10; },
         {{0x7081, 0x10, Read}, {0x7081, 0x11, Write}}},
        {"RLD",
         {0xED, 0x6F},
         [](Z80Cpu& c) { c.HL = 0x5000, c.A = 0x34, c.memory[0x5000] = 0x12; },
         {{0x5000, 0x12, Read}, {0x5000, 0x24, Write}}},
        {"an interrupt in mode 2: the return address, then the vector",
         {},
         [](Z80Cpu& c) {
             // With no program, PC stays 0x0100. The interrupt is expected to write 0x00 and 0x01
             // below SP, then read the table bytes 0x00 and 0x80 at 0x12FE and 0x12FF.
             c.SP = 0x9000, c.interruptMode = 2, c.I = 0x12, c.memory[0x12FE] = 0x00,
             c.memory[0x12FF] = 0x80;
         },
         {{0x8FFE, 0x00, Write}, {0x8FFF, 0x01, Write}, {0x12FE, 0x00, Read}, {0x12FF, 0x80, Read}},
         0x0000,
         0xFFFF,
         [](Z80Cpu& c) { c.acceptInterrupt(); }},
        {"only the watched range: PUSH BC watched at its high byte",
         {0xC5},
         [](Z80Cpu& c) { c.SP = 0x9000, c.BC = 0xB2C3; },
         {{0x8FFF, 0xB2, Write}},
         0x8FFF,
         0x8FFF},
        {"an instruction that reads its own bytes as data: only the data read",
         {0x0A},
         [](Z80Cpu& c) { c.BC = 0x0100; },
         {{0x0100, 0x0A, Read}}},
    };
    // A new CPU for each case, so no registers, memory or watch carry over between cases.
    for (const WatchCase& c : cases) {
        auto cpu = std::make_unique<Z80Cpu>();
        uint16_t at = 0x0100;
        for (uint8_t b : c.program)
            cpu->memory[at++] = b;
        cpu->PC = 0x0100;
        // setUp runs after the program is loaded, so it can override registers and memory. The
        // watch is attached only afterwards, so only what run does is recorded.
        c.setUp(*cpu);
        MemoryWatch watch;
        watch.first = c.first;
        watch.last = c.last;
        cpu->memoryWatch = &watch;
        c.run(*cpu);
        // count keeps rising past Capacity, as the next test shows. It is checked here before
        // being used as the length of accesses.
        ASSERT_LE(watch.count, MemoryWatch::Capacity) << c.name;
        const std::vector<MemoryAccess> seen(watch.accesses, watch.accesses + watch.count);
        EXPECT_EQ(seen, c.expected) << c.name;
    }
}

// A watch keeps counting past its record, keeping the first accesses, and
// starts again when cleared; reset leaves it installed.
TEST(MemoryWatch, CountsPastItsRecordAndClears) {
    auto cpu = std::make_unique<Z80Cpu>();
    MemoryWatch watch;
    cpu->memoryWatch = &watch;
    cpu->memory[0x0000] = 0xE5; // PUSH HL
    cpu->SP = 0x9000;
    // PC is put back each time, so PUSH HL runs five times with 2 writes each, giving 10 counted
    // accesses. SP falls by 2 per push, so access 7, the second write of the fourth push, lands at
    // 0x8FF9.
    for (int i = 0; i < 5; ++i) {
        cpu->PC = 0x0000;
        cpu->step();
    }
    EXPECT_EQ(watch.count, 10u);
    EXPECT_EQ(watch.accesses[0], (MemoryAccess{0x8FFE, 0x00, Write}));
    EXPECT_EQ(watch.accesses[7], (MemoryAccess{0x8FF9, 0x00, Write}));
    // After the clear and the reset, one more PUSH counts only its own 2 writes, and memoryWatch
    // still points at the same watch.
    watch.clear();
    cpu->reset();
    cpu->memory[0x0000] = 0xE5;
    cpu->SP = 0x9000;
    cpu->step();
    EXPECT_EQ(cpu->memoryWatch, &watch);
    EXPECT_EQ(watch.count, 2u);
}

} // namespace
} // namespace corvel
