// ED instructions: port I/O through C, 16-bit arithmetic, NEG, returns,
// interrupt modes, I and R, RRD/RLD and the block instructions.

#include "cpu_test_support.h"

#include <cstring>

namespace corvel::testing {
namespace {

// Fixture with nothing of its own for the single-case ED tests.
class CpuEdTest : public CpuTest {};

// Second bytes that do nothing: only PC and R move, no port is touched.
class CpuEdNoOperation : public CpuTest, public ::testing::WithParamInterface<uint8_t> {};

TEST_P(CpuEdNoOperation, ChangesOnlyPcAndR) {
    recordPorts(0x55);
    fillRegisters(cpu);
    // Every flag is set and the mode is nonzero, so any clearing done by these bytes shows up in
    // the snapshot.
    cpu.F = FlagS | FlagZ | FlagH | FlagPV | FlagN | FlagC;
    cpu.interruptMode = 2;
    program(0x0100, {0xED, GetParam()});
    // A nonzero byte at HL for any form that would read or rewrite (HL).
    cpu.memory[cpu.hl()] = 0x12;
    RegisterSnapshot expected(cpu);
    expected.PC = 0x0102;
    expected.R = 2;
    // A copy of all 64 KiB on the heap, used for the byte-for-byte comparison after the step.
    auto memoryBefore = std::make_unique<uint8_t[]>(65536);
    std::memcpy(memoryBefore.get(), cpu.memory, 65536);
    run();
    EXPECT_TRUE(RegisterSnapshot(cpu) == expected);
    EXPECT_EQ(std::memcmp(memoryBefore.get(), cpu.memory, 65536), 0);
    // The port records must stay empty: none of these bytes may reach a port.
    EXPECT_TRUE(reads.empty());
    EXPECT_TRUE(writes.empty());
}

// 0x4E and 0x6E also leave interruptMode alone in InterruptModeBySecondByte.
INSTANTIATE_TEST_SUITE_P(Cpu, CpuEdNoOperation,
                         ::testing::Values(0x00, 0x3F, 0x4E, 0x6E, 0x70, 0x71, 0x77, 0x7F, 0x80, 0x9F, 0xA4, 0xAF,
                                           0xB4, 0xBC, 0xFF));

TEST_F(CpuEdTest, InAFromCWithoutHandlerReadsZero) {
    program(0x0100, {0xED, 0x78});
    cpu.A = 0x99;
    cpu.F = FlagC;
    run();
    EXPECT_EQ(cpu.A, 0x00);
    // A reads 0, so Z is set and P/V shows the even parity of zero; C survives from before.
    EXPECT_EQ(cpu.F, FlagZ | FlagPV | FlagC);
}

TEST_F(CpuEdTest, InBFromCReadsPortBcBeforeLoading) {
    recordPorts(0x81);
    program(0x0100, {0xED, 0x40});
    cpu.B = 0x12, cpu.C = 0x80;
    cpu.F = 0xFF;
    run();
    ASSERT_EQ(reads.size(), 1u);
    // The port is the full BC, read before B takes the new value.
    EXPECT_EQ(reads[0], 0x1280);
    EXPECT_EQ(cpu.B, 0x81);
    EXPECT_EQ(cpu.F, FlagS | FlagPV | FlagC); // S, even parity, C kept; H and N cleared
}

TEST_F(CpuEdTest, InAndOutThroughCForEveryRegister) {
    // 6 is skipped: its bytes 0x71 and 0x70 are in the no-operation list above.
    const int registers[] = {0, 1, 2, 3, 4, 5, 7};
    for (int r : registers) {
        SCOPED_TRACE(r);
        auto fresh = std::make_unique<Z80Cpu>();
        Z80Cpu& z = *fresh;
        std::vector<std::pair<uint16_t, uint8_t>> written;
        z.writePort = [&](uint16_t port, uint8_t value) { written.emplace_back(port, value); };
        z.readPort = [](uint16_t) -> uint8_t { return 0x00; };
        fillRegisters(z);
        // 0x41 | r << 3 is OUT (C),r and 0x40 | r << 3 is IN r,(C); for A (7) that is ED 79 then
        // ED 78.
        placeProgram(z, 0x0100, {0xED, uint8_t(0x41 | r << 3), 0xED, uint8_t(0x40 | r << 3)});
        const uint8_t value = z.reg8(r);
        // Taken before stepping; for B the written value is also the high byte of the port.
        const uint16_t port = z.bc();
        z.step();
        ASSERT_EQ(written.size(), 1u);
        EXPECT_EQ(written[0].first, port);
        EXPECT_EQ(written[0].second, value);
        // C is set before the IN to show that it is kept while the zero result sets Z and P/V.
        z.F = FlagC;
        z.step();
        EXPECT_EQ(z.reg8(r), 0x00);
        EXPECT_EQ(z.F, FlagZ | FlagPV | FlagC);
        EXPECT_EQ(z.cycles, 0u);
    }
}

struct AccumulatorCase {
    const char* name;
    // The byte after ED; 0x44, 0x4C and 0x7C all act as NEG in the table.
    uint8_t second;
    uint8_t a;
    uint8_t aAfter;
    uint8_t fAfter;
};

class CpuNeg : public CpuTest, public ::testing::WithParamInterface<AccumulatorCase> {};

TEST_P(CpuNeg, GivesTheTableResult) {
    const AccumulatorCase& c = GetParam();
    program(0x0100, {0xED, c.second});
    cpu.A = c.a;
    // Starts with only UncomputedFlagBits, so the table shows NEG clearing them.
    cpu.F = UncomputedFlagBits;
    run();
    EXPECT_EQ(cpu.A, c.aAfter);
    EXPECT_EQ(cpu.F, c.fAfter);
}

// One: 0 - 0x01 = 0xFF borrows from the low nibble (H) and sets C because A was nonzero. Overflow:
// 0x80 negates to itself with P/V. NoHalfBorrow: 0x10 gives 0xF0 from a zero low nibble, so no H.
INSTANTIATE_TEST_SUITE_P(
    Cpu, CpuNeg,
    ::testing::Values(AccumulatorCase{"Zero", 0x44, 0x00, 0x00, FlagZ | FlagN},
                      AccumulatorCase{"One", 0x44, 0x01, 0xFF, FlagS | FlagH | FlagN | FlagC},
                      AccumulatorCase{"Overflow", 0x44, 0x80, 0x80, FlagS | FlagPV | FlagN | FlagC},
                      AccumulatorCase{"NoHalfBorrow", 0x44, 0x10, 0xF0, FlagS | FlagN | FlagC},
                      AccumulatorCase{"Ed4CIsNeg", 0x4C, 0x01, 0xFF, FlagS | FlagH | FlagN | FlagC},
                      AccumulatorCase{"Ed7CIsNeg", 0x7C, 0x80, 0x80,
                                      FlagS | FlagPV | FlagN | FlagC}),
    nameOfCase);

// SBC HL,rr and ADC HL,rr.
struct Arithmetic16Case {
    const char* name;
    // Picks the operation and, in bits 5 and 4, the pair: 0x42 BC, 0x52 DE, 0x62 HL, 0x72 SP.
    uint8_t second;
    uint16_t hl;
    uint16_t operand;
    uint8_t fBefore;
    uint16_t result;
    uint8_t fAfter;
};

class CpuArithmetic16 : public CpuTest, public ::testing::WithParamInterface<Arithmetic16Case> {};

TEST_P(CpuArithmetic16, GivesTheTableResult) {
    const Arithmetic16Case& c = GetParam();
    program(0x0100, {0xED, c.second});
    cpu.setHL(c.hl);
    // Every candidate pair holds the operand, so whichever pair the byte selects supplies the same
    // value; for the HL forms the operand is HL itself.
    cpu.setBC(c.operand), cpu.setDE(c.operand), cpu.SP = c.operand;
    cpu.F = c.fBefore;
    run();
    EXPECT_EQ(cpu.hl(), c.result);
    EXPECT_EQ(cpu.F, c.fAfter);
    EXPECT_EQ(cpu.cycles, 0u);
}

// SbcEqualWithCarry: 0x1234 - 0x1234 - 1 = 0xFFFF. AdcHlHl: 0x8000 + 0x8000 + 1 = 0x0001 with a
// carry out and signed overflow. AdcZeroLooksAt16Bits: 0xFFFF + 1 = 0 sets Z from all 16 bits.
// AdcSpNoFlags: F 0xFF supplies the carry, 0x0100 + 0x0001 + 1 = 0x0102, and every flag ends
// clear.
INSTANTIATE_TEST_SUITE_P(
    Cpu, CpuArithmetic16,
    ::testing::Values(
        Arithmetic16Case{"SbcEqualWithCarry", 0x52, 0x1234, 0x1234, 0x01, 0xFFFF,
                         FlagS | FlagH | FlagN | FlagC},
        Arithmetic16Case{"SbcHlHlToZero", 0x62, 0x4321, 0x0000, 0x00, 0x0000, FlagZ | FlagN},
        Arithmetic16Case{"SbcOverflow", 0x42, 0x8000, 0x0001, 0x00, 0x7FFF, FlagH | FlagPV | FlagN},
        Arithmetic16Case{"SbcSp", 0x72, 0x0000, 0x0001, 0x00, 0xFFFF,
                         FlagS | FlagH | FlagN | FlagC},
        Arithmetic16Case{"AdcOverflowWithCarry", 0x4A, 0x7FFF, 0x0000, 0x01, 0x8000,
                         FlagS | FlagH | FlagPV},
        Arithmetic16Case{"AdcZeroLooksAt16Bits", 0x5A, 0xFFFF, 0x0001, 0x00, 0x0000,
                         FlagZ | FlagH | FlagC},
        Arithmetic16Case{"AdcHlHl", 0x6A, 0x8000, 0x0000, 0x01, 0x0001, FlagPV | FlagC},
        Arithmetic16Case{"AdcSpNoFlags", 0x7A, 0x0100, 0x0001, 0xFF, 0x0102, 0}),
    nameOfCase);

TEST_F(CpuEdTest, LdNnRrAndLdRrNnForEveryPair) {
    for (int p = 0; p < 4; ++p) {
        SCOPED_TRACE(p);
        auto fresh = std::make_unique<Z80Cpu>();
        Z80Cpu& z = *fresh;
        z.setReg16(p, 0xBEEF);
        // 0x43 | p << 4 stores pair p at 0x5000 and 0x4B | p << 4 loads it from 0x5010; p = 3 is
        // SP, giving ED 73 00 50 ED 7B 10 50.
        placeProgram(z, 0x0100, {0xED, uint8_t(0x43 | p << 4), 0x00, 0x50, 0xED, uint8_t(0x4B | p << 4), 0x10, 0x50});
        z.memory[0x5010] = 0x34, z.memory[0x5011] = 0x12;
        z.step();
        // Low byte first, so 0xBEEF is stored as EF, BE.
        EXPECT_EQ(z.memory[0x5000], 0xEF);
        EXPECT_EQ(z.memory[0x5001], 0xBE);
        EXPECT_EQ(z.PC, 0x0104);
        EXPECT_EQ(z.R, 4);
        z.step();
        EXPECT_EQ(z.reg16(p), 0x1234);
        EXPECT_EQ(z.cycles, 0u);
    }
}

TEST_F(CpuEdTest, LdNnSpAtFFFFWrapsHighByteToZero) {
    program(0x0100, {0xED, 0x73, 0xFF, 0xFF});
    cpu.SP = 0xA1B2;
    run();
    EXPECT_EQ(cpu.memory[0xFFFF], 0xB2);
    // Storing 0xA1B2 at 0xFFFF puts the low byte in the last cell, and the high byte wraps to
    // address 0.
    EXPECT_EQ(cpu.memory[0x0000], 0xA1);
}

struct ReturnCase {
    // 0x45 and 0x4D are RETN and RETI; 0x55 and 0x7D are expected to act the same way.
    uint8_t second;
    uint8_t iff1;
    uint8_t iff2;
};

class CpuReturnFromInterrupt : public CpuTest, public ::testing::WithParamInterface<ReturnCase> {};

TEST_P(CpuReturnFromInterrupt, CopiesIff2IntoIff1AndPops) {
    const ReturnCase& c = GetParam();
    program(0x0100, {0xED, c.second});
    cpu.SP = 0x8000;
    // The return address sits on top of the stack at SP.
    cpu.writeWord(0x8000, 0x1234);
    cpu.iff1 = c.iff1;
    cpu.iff2 = c.iff2;
    run();
    EXPECT_EQ(cpu.PC, 0x1234);
    EXPECT_EQ(cpu.SP, 0x8002);
    // Every case, RETI included, copies iff2 into iff1.
    EXPECT_EQ(cpu.iff1, c.iff2);
    EXPECT_EQ(cpu.iff2, c.iff2);
}

INSTANTIATE_TEST_SUITE_P(Cpu, CpuReturnFromInterrupt,
                         ::testing::Values(ReturnCase{0x45, 0, 1}, ReturnCase{0x4D, 0, 1}, ReturnCase{0x4D, 1, 0},
                                           ReturnCase{0x55, 1, 0}, ReturnCase{0x7D, 0, 1}));

TEST_F(CpuEdTest, InterruptModeBySecondByte) {
    // 7 is the preset value, so 0x4E and 0x6E are expected to leave the mode alone.
    const std::pair<uint8_t, int32_t> cases[] = {{0x46, 0}, {0x66, 0}, {0x56, 1}, {0x76, 1},
                                                 {0x5E, 2}, {0x7E, 2}, {0x4E, 7}, {0x6E, 7}};
    for (const auto& [second, mode] : cases) {
        SCOPED_TRACE(second);
        auto fresh = std::make_unique<Z80Cpu>();
        fresh->interruptMode = 7; // shows whether the instruction wrote it
        // The test relies on a new Z80Cpu starting at address 0, so the two bytes go there.
        fresh->memory[0] = 0xED;
        fresh->memory[1] = second;
        fresh->step();
        EXPECT_EQ(fresh->interruptMode, mode);
    }
}

TEST_F(CpuEdTest, LdAIAndLdARCarryIff2InParityOverflow) {
    program(0x0100, {0xED, 0x57, 0xED, 0x57, 0xED, 0x5F});
    cpu.I = 0x00;
    cpu.iff2 = 1;
    cpu.F = FlagC;
    run();
    EXPECT_EQ(cpu.A, 0x00);
    EXPECT_EQ(cpu.F, FlagZ | FlagPV | FlagC);
    cpu.I = 0x03;
    cpu.iff2 = 0;
    cpu.F = 0;
    run();
    EXPECT_EQ(cpu.A, 0x03);
    EXPECT_EQ(cpu.F, 0); // even parity, but P/V is iff2
    // 0xFE plus the two fetch increments wraps the low seven bits to 0 while bit 7 stays, which
    // gives 0x80.
    cpu.R = 0xFE;
    cpu.iff2 = 1;
    run();
    EXPECT_EQ(cpu.A, 0x80); // R after both fetches of LD A,R
    EXPECT_EQ(cpu.F, FlagS | FlagPV);
}

TEST_F(CpuEdTest, LdRAKeepsBit7WhileCounting) {
    program(0x0100, {0xED, 0x4F, 0x00, 0x00, 0xED, 0x47});
    cpu.A = 0x80;
    run();
    // R takes A exactly, bit 7 included; the NOPs that follow step it to 0x81 and 0x82 with bit 7
    // still set.
    EXPECT_EQ(cpu.R, 0x80);
    run();
    EXPECT_EQ(cpu.R, 0x81);
    run();
    EXPECT_EQ(cpu.R, 0x82);
    run(); // LD I,A
    EXPECT_EQ(cpu.I, 0x80);
}

TEST_F(CpuEdTest, RrdAndRldRotateNibbles) {
    // RRD: A's low nibble takes the 0 from (HL)'s low nibble, and (HL) gets A's 4 above its old
    // high 2, so A = 0x80 and (HL) = 0x42. 0x80 has odd parity, so only S is set and C is kept.
    program(0x0100, {0xED, 0x67});
    cpu.setHL(0x5000);
    cpu.memory[0x5000] = 0x20;
    cpu.A = 0x84;
    cpu.F = FlagC;
    run();
    EXPECT_EQ(cpu.A, 0x80);
    EXPECT_EQ(cpu.memory[0x5000], 0x42);
    EXPECT_EQ(cpu.F, FlagS | FlagC);

    // RLD: A's low nibble takes the 2 from (HL)'s high nibble (A = 0x82), and (HL) becomes 0 then
    // 4, giving 0x04. 0x82 has two set bits, so S and P/V.
    program(0x0200, {0xED, 0x6F});
    cpu.memory[0x5000] = 0x20;
    cpu.A = 0x84;
    cpu.F = 0;
    run();
    EXPECT_EQ(cpu.A, 0x82);
    EXPECT_EQ(cpu.memory[0x5000], 0x04);
    EXPECT_EQ(cpu.F, FlagS | FlagPV);
}

TEST_F(CpuEdTest, LdirCopiesOneBytePerStep) {
    program(0x0100, {0xED, 0xB0});
    load(0x5000, {0x11, 0x22, 0x33});
    cpu.setHL(0x5000), cpu.setDE(0x6000), cpu.setBC(3);
    cpu.F = FlagS | FlagZ | UncomputedFlagBits | FlagC;
    run();
    // LDIR repeats by leaving PC on its own ED byte while BC is nonzero.
    EXPECT_EQ(cpu.PC, 0x0100);
    EXPECT_EQ(cpu.memory[0x6000], 0x11);
    EXPECT_EQ(cpu.memory[0x6001], 0x00);
    EXPECT_EQ(cpu.F, FlagS | FlagZ | UncomputedFlagBits | FlagPV |
                         FlagC); // S, Z, C and bits 5 and 3 kept; P/V while BC != 0
    run(2);
    EXPECT_EQ(cpu.memory[0x6001], 0x22);
    EXPECT_EQ(cpu.memory[0x6002], 0x33);
    EXPECT_EQ(cpu.bc(), 0);
    EXPECT_EQ(cpu.hl(), 0x5003);
    EXPECT_EQ(cpu.de(), 0x6003);
    EXPECT_EQ(cpu.PC, 0x0102);
    EXPECT_EQ(cpu.F, FlagS | FlagZ | UncomputedFlagBits | FlagC);
    // Two repeating steps at 5 each; the last step, where BC reaches 0, adds nothing.
    EXPECT_EQ(cpu.cycles, 10u);
    // Two per step over three steps.
    EXPECT_EQ(cpu.R, 6);
}

TEST_F(CpuEdTest, LddrCopiesDownwards) {
    program(0x0100, {0xED, 0xB8});
    load(0x5000, {0x11, 0x22});
    cpu.setHL(0x5001), cpu.setDE(0x6001), cpu.setBC(2);
    run(2);
    EXPECT_EQ(cpu.memory[0x6000], 0x11);
    EXPECT_EQ(cpu.memory[0x6001], 0x22);
    EXPECT_EQ(cpu.hl(), 0x4FFF);
    EXPECT_EQ(cpu.de(), 0x5FFF);
    EXPECT_EQ(cpu.PC, 0x0102);
    // Only the first of the two steps repeated.
    EXPECT_EQ(cpu.cycles, 5u);
}

TEST_F(CpuEdTest, LdiAndLddSetParityWhileCountRemains) {
    // LDD with count 0 wraps BC to 0xFFFF, which is nonzero, so P/V is set; count 1 reaches 0 and
    // leaves it clear. H and N from before are cleared in every case.
    const struct {
        uint8_t second;
        uint16_t count;
        uint8_t fAfter;
        uint16_t hlAfter;
    } cases[] = {{0xA0, 1, 0, 0x5001},
                 {0xA0, 2, FlagPV, 0x5001},
                 {0xA8, 1, 0, 0x4FFF},
                 {0xA8, 0, FlagPV, 0x4FFF}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.second) << " count " << c.count);
        auto fresh = std::make_unique<Z80Cpu>();
        Z80Cpu& z = *fresh;
        placeProgram(z, 0x0100, {0xED, c.second});
        z.setHL(0x5000), z.setDE(0x6000), z.setBC(c.count);
        z.memory[0x5000] = 0x77;
        z.F = FlagH | FlagN;
        z.step();
        EXPECT_EQ(z.memory[0x6000], 0x77);
        EXPECT_EQ(z.F, c.fAfter);
        EXPECT_EQ(z.hl(), c.hlAfter);
        EXPECT_EQ(z.bc(), uint16_t(c.count - 1));
        EXPECT_EQ(z.PC, 0x0102);
        EXPECT_EQ(z.cycles, 0u);
    }
}

TEST_F(CpuEdTest, LdirWithZeroCountCopies65536Bytes) {
    program(0x0100, {0xED, 0xB0});
    // A nonzero pattern in the upper half; HL and DE both start at 0x8000, so each byte is copied
    // onto itself.
    for (int i = 0; i < 0x8000; ++i)
        cpu.memory[0x8000 + i] = uint8_t(i * 3 + 1);
    // BC = 0 is decremented to 0xFFFF first, so the instruction runs 65536 times before BC is zero
    // again.
    cpu.setHL(0x8000), cpu.setDE(0x8000), cpu.setBC(0);
    int steps = 0;
    do {
        run();
        ++steps;
    } while (cpu.PC == 0x0100 && steps < 70000);
    EXPECT_EQ(steps, 65536);
    EXPECT_EQ(cpu.bc(), 0);
    EXPECT_EQ(cpu.cycles, 5u * 65535);
    // 65536 increments bring HL round to where it started.
    EXPECT_EQ(cpu.hl(), 0x8000);
}

TEST_F(CpuEdTest, CpirStopsAtTheFirstMatch) {
    program(0x0100, {0xED, 0xB1});
    load(0x5000, {0x42, 0x42});
    // The first byte already matches, so it stops after one step with BC 5 - 1 = 4.
    cpu.setHL(0x5000), cpu.setBC(5);
    cpu.A = 0x42;
    cpu.F = FlagC;
    run();
    EXPECT_EQ(cpu.PC, 0x0102);
    EXPECT_EQ(cpu.F, FlagZ | FlagPV | FlagN | FlagC); // Z, P/V (BC = 4), N, C kept
    EXPECT_EQ(cpu.bc(), 4);
    EXPECT_EQ(cpu.hl(), 0x5001);
    EXPECT_EQ(cpu.cycles, 0u);
}

TEST_F(CpuEdTest, CpirMatchOnTheLastByteClearsParity) {
    program(0x0100, {0xED, 0xB1});
    load(0x5000, {0x00, 0x42});
    cpu.setHL(0x5000), cpu.setBC(2);
    cpu.A = 0x42;
    run(2);
    EXPECT_EQ(cpu.PC, 0x0102);
    EXPECT_EQ(cpu.F, FlagZ | FlagN);
    // The first byte misses and repeats for 5 cycles; the match then empties BC, so P/V is clear.
    EXPECT_EQ(cpu.cycles, 5u);
}

TEST_F(CpuEdTest, CpirWithoutMatchRunsOutTheCount) {
    program(0x0100, {0xED, 0xB1});
    load(0x5000, {0x01, 0x02, 0x03, 0x50});
    cpu.setHL(0x5000), cpu.setBC(4);
    cpu.A = 0x40;
    int steps = 0;
    do {
        run();
        ++steps;
    } while (cpu.PC == 0x0100 && steps < 10);
    EXPECT_EQ(steps, 4);
    EXPECT_EQ(cpu.F, FlagS | FlagN); // 0x40 - 0x50: S, N; no half borrow, Z and P/V clear
    // Three repeats at 5 each before the count runs out on the fourth step.
    EXPECT_EQ(cpu.cycles, 15u);
}

TEST_F(CpuEdTest, CpiAndCpdFlags) {
    // First case: 0x10 - 0x01 = 0x0F borrows from the low nibble for H, and BC 2 - 1 = 1 leaves
    // P/V set.
    const struct {
        uint8_t second;
        uint8_t a;
        uint8_t m;
        uint16_t count;
        uint8_t fBefore;
        uint8_t fAfter;
        uint16_t hlAfter;
    } cases[] = {
        {0xA1, 0x10, 0x01, 2, 0x00, FlagH | FlagPV | FlagN, 0x5001},
        {0xA9, 0x10, 0x10, 1, 0x29, FlagZ | FlagN | FlagC, 0x4FFF}, // C kept; bits 5 and 3 cleared
        {0xA1, 0x00, 0x01, 1, 0x00, FlagS | FlagH | FlagN, 0x5001}, // A - m borrows but C is kept
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.second));
        auto fresh = std::make_unique<Z80Cpu>();
        Z80Cpu& z = *fresh;
        placeProgram(z, 0x0100, {0xED, c.second});
        z.setHL(0x5000), z.setBC(c.count);
        z.memory[0x5000] = c.m;
        z.A = c.a;
        z.F = c.fBefore;
        z.step();
        EXPECT_EQ(z.F, c.fAfter);
        EXPECT_EQ(z.A, c.a);
        EXPECT_EQ(z.hl(), c.hlAfter);
    }
}

TEST_F(CpuEdTest, InirWithZeroBRuns256Steps) {
    recordPorts(0xAB);
    program(0x0100, {0xED, 0xB2});
    // B = 0 is decremented to 0xFF first, so 256 reads happen before B is zero again, and HL
    // advances by 256 to 0x5100.
    cpu.setHL(0x5000), cpu.B = 0, cpu.C = 0x81;
    int steps = 0;
    do {
        run();
        ++steps;
    } while (cpu.PC == 0x0100 && steps < 300);
    EXPECT_EQ(steps, 256);
    EXPECT_EQ(cpu.F, FlagZ | FlagN);
    EXPECT_EQ(cpu.hl(), 0x5100);
    EXPECT_EQ(cpu.memory[0x5000], 0xAB);
    EXPECT_EQ(cpu.memory[0x50FF], 0xAB);
    ASSERT_EQ(reads.size(), 256u);
    EXPECT_EQ(reads[0], 0x0081); // the old B
    EXPECT_EQ(reads[1], 0xFF81);
    // 255 repeats; the last step does not repeat.
    EXPECT_EQ(cpu.cycles, 5u * 255);
}

TEST_F(CpuEdTest, IniWithoutHandlerStoresZero) {
    program(0x0100, {0xED, 0xA2, 0xED, 0xAA});
    cpu.setHL(0x5000), cpu.B = 2;
    cpu.memory[0x5000] = 0x99;
    cpu.memory[0x5001] = 0x99;
    cpu.F = 0xFF;
    // B goes from 2 to 1, so only N is set and every other bit of the old 0xFF is cleared.
    run();
    EXPECT_EQ(cpu.memory[0x5000], 0x00);
    EXPECT_EQ(cpu.F, FlagN);
    EXPECT_EQ(cpu.hl(), 0x5001);
    run(); // IND
    // B reaches 0, so Z joins N, and IND moves HL back down.
    EXPECT_EQ(cpu.memory[0x5001], 0x00);
    EXPECT_EQ(cpu.F, FlagZ | FlagN);
    EXPECT_EQ(cpu.hl(), 0x5000);
}

TEST_F(CpuEdTest, OtirPresentsTheOldBEachStep) {
    recordPorts();
    program(0x0100, {0xED, 0xB3});
    load(0x5000, {0x48, 0x49});
    cpu.setHL(0x5000), cpu.B = 2, cpu.C = 0x81;
    run();
    EXPECT_EQ(cpu.PC, 0x0100);
    EXPECT_EQ(cpu.F, FlagN);
    run();
    EXPECT_EQ(cpu.PC, 0x0102);
    EXPECT_EQ(cpu.F, FlagZ | FlagN);
    ASSERT_EQ(writes.size(), 2u);
    // Each port's high byte is B before that step's decrement: 0x02, then 0x01.
    EXPECT_EQ(writes[0], std::make_pair(uint16_t(0x0281), uint8_t(0x48)));
    EXPECT_EQ(writes[1], std::make_pair(uint16_t(0x0181), uint8_t(0x49)));
    // Only the first step repeated.
    EXPECT_EQ(cpu.cycles, 5u);
}

TEST_F(CpuEdTest, OtdrAndOutdWalkDownwards) {
    recordPorts();
    program(0x0100, {0xED, 0xAB, 0xED, 0xBB});
    load(0x5000, {0x01, 0x02, 0x03});
    cpu.setHL(0x5002), cpu.B = 3, cpu.C = 0x01;
    run(); // OUTD
    run(2); // OTDR, two elements
    EXPECT_EQ(cpu.PC, 0x0104);
    ASSERT_EQ(writes.size(), 3u);
    // OUTD writes from 0x5002 with B = 3, then OTDR walks 0x5001 and 0x5000 with B = 2 and 1; each
    // port carries the B from before its decrement.
    EXPECT_EQ(writes[0], std::make_pair(uint16_t(0x0301), uint8_t(0x03)));
    EXPECT_EQ(writes[1], std::make_pair(uint16_t(0x0201), uint8_t(0x02)));
    EXPECT_EQ(writes[2], std::make_pair(uint16_t(0x0101), uint8_t(0x01)));
    EXPECT_EQ(cpu.hl(), 0x4FFF);
}

TEST_F(CpuEdTest, OutputWithoutHandlerStillCounts) {
    program(0x0100, {0xED, 0xA3});
    cpu.setHL(0x5000), cpu.B = 1;
    run();
    EXPECT_EQ(cpu.B, 0);
    EXPECT_EQ(cpu.hl(), 0x5001);
    // There is no handler, yet B and HL still advance, and B reaching 0 sets Z.
    EXPECT_EQ(cpu.F, FlagZ | FlagN);
}

TEST_F(CpuEdTest, InterruptBetweenLdirRepetitionsResumesAfterReti) {
    // The HALT byte after LDIR is never reached by this test.
    program(0x0100, {0xED, 0xB0, 0x76});
    load(0x0038, {0xED, 0x4D}); // RETI
    load(0x5000, {0x11, 0x22, 0x33, 0x44});
    cpu.setHL(0x5000), cpu.setDE(0x6000), cpu.setBC(4);
    cpu.SP = 0x8000;
    // Mode 1 sends the interrupt to 0x0038, where RETI sits.
    cpu.interruptMode = 1;
    cpu.iff1 = cpu.iff2 = 1;
    run(2);
    // After two steps PC still points at the LDIR, so the pushed return address is its ED byte and
    // the instruction restarts after RETI with BC = 2.
    cpu.acceptInterrupt();
    EXPECT_EQ(cpu.readWord(cpu.SP), 0x0100); // the ED byte
    EXPECT_EQ(cpu.PC, 0x0038);
    run(); // RETI
    EXPECT_EQ(cpu.PC, 0x0100);
    EXPECT_EQ(cpu.SP, 0x8000);
    run(2);
    EXPECT_EQ(cpu.PC, 0x0102);
    EXPECT_EQ(cpu.memory[0x6003], 0x44);
    EXPECT_EQ(cpu.bc(), 0);
    // Three repeating LDIR steps give 15; the test expects 2 more from the interrupt and RETI
    // together.
    EXPECT_EQ(cpu.cycles, 2u + 5u * 3);
}

} // namespace
} // namespace corvel::testing
