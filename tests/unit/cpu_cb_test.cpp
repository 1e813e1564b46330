// CB, DD CB and FD CB instructions: rotations, shifts, BIT, RES, SET.

#include "cpu_test_support.h"

namespace corvel::testing {
namespace {

// Fixture with nothing of its own; the TEST_F cases below work on the cpu it inherits.
class CpuCbTest : public CpuTest {};

// RLC, RRC, RL, RR, SLA, SRA, SLL, SRL by their index y.
struct ShiftCase {
    const char* name;
    // Goes into bits 5 to 3 of the CB second byte, so SRL (7) with operand index 0 gives 7 << 3 |
    // 0 = 0x38.
    int operation;
    uint8_t v;
    // Flags loaded before the step; for RL and RR bit 0 is the carry shifted in, and the 0xFF of
    // the last two cases shows that no old flag bit survives.
    uint8_t fBefore;
    uint8_t result;
    uint8_t fAfter;
};

class CpuShift : public CpuTest, public ::testing::WithParamInterface<ShiftCase> {};

TEST_P(CpuShift, EveryOperandGivesTheTableResult) {
    const ShiftCase& c = GetParam();
    // The eight operand indexes of the encoding; index 6 is (HL), so each case also covers the
    // memory form.
    for (int r = 0; r < 8; ++r) {
        SCOPED_TRACE(r);
        // Sra81 with r = 1, for example, runs CB 29.
        auto fresh = cpuForOperand(r, c.v, c.fBefore, {0xCB, uint8_t(c.operation << 3 | r)});
        Z80Cpu& z = *fresh;
        z.step();
        EXPECT_EQ(z.reg8(r), c.result);
        EXPECT_EQ(z.F, c.fAfter);
        EXPECT_EQ(z.PC, 0x0102);
        // In the ED tests cycles moves only on steps where a block instruction repeats, so a
        // single shift must leave it at 0.
        EXPECT_EQ(z.cycles, 0u);
    }
}

// The same operations through DD CB d op on memory, with every low three
// bits of op: the byte at IX+d changes, no register does.
TEST_P(CpuShift, IndexedFormWorksOnMemoryOnly) {
    const ShiftCase& c = GetParam();
    for (int low = 0; low < 8; ++low) {
        SCOPED_TRACE(low);
        auto fresh = std::make_unique<Z80Cpu>();
        Z80Cpu& z = *fresh;
        fillRegisters(z);
        z.IX = 0x5000;
        // The program's displacement is 0x05, so IX + d is 0x5005.
        z.memory[0x5005] = c.v;
        z.F = c.fBefore;
        // Low values other than 6 must still change only the byte at IX+d; the snapshot comparison
        // catches any register that moves.
        placeProgram(z, 0x0100, {0xDD, 0xCB, 0x05, uint8_t(c.operation << 3 | low)});
        RegisterSnapshot expected(z);
        // Only F, PC and R may differ; R is expected to read exactly 4 after this four-byte
        // instruction.
        expected.F = c.fAfter, expected.PC = 0x0104, expected.R = 4; // cycles stay 0
        z.step();
        EXPECT_EQ(z.memory[0x5005], c.result);
        EXPECT_EQ(RegisterSnapshot(z), expected);
    }
}

// Sra81: 0x81 shifted right keeps bit 7 and gives 0xC0, the old bit 0 goes to C, and two set bits
// give even parity and P/V. RlcClearsBits5And3: 0x11 becomes 0x22, whose bit 5 is set, yet from F
// 0xFF only P/V is left, so bits 5 and 3 of F are not taken from the result.
INSTANTIATE_TEST_SUITE_P(
    Cpu, CpuShift,
    ::testing::Values(ShiftCase{"Rlc80", 0, 0x80, 0x00, 0x01, FlagC},
                      ShiftCase{"Rlc00IgnoresCarry", 0, 0x00, 0x01, 0x00, FlagZ | FlagPV},
                      ShiftCase{"Rrc01", 1, 0x01, 0x00, 0x80, FlagS | FlagC},
                      ShiftCase{"Rl80NoCarry", 2, 0x80, 0x00, 0x00, FlagZ | FlagPV | FlagC},
                      ShiftCase{"Rl00Carry", 2, 0x00, 0x01, 0x01, 0},
                      ShiftCase{"Rr01NoCarry", 3, 0x01, 0x00, 0x00, FlagZ | FlagPV | FlagC},
                      ShiftCase{"Rr00Carry", 3, 0x00, 0x01, 0x80, FlagS},
                      ShiftCase{"Sla40", 4, 0x40, 0x00, 0x80, FlagS},
                      ShiftCase{"Sra81", 5, 0x81, 0x00, 0xC0, FlagS | FlagPV | FlagC},
                      ShiftCase{"Sll80", 6, 0x80, 0x00, 0x01, FlagC},
                      ShiftCase{"Sll00", 6, 0x00, 0x00, 0x01, 0},
                      ShiftCase{"SllFF", 6, 0xFF, 0x00, 0xFF, FlagS | FlagPV | FlagC},
                      ShiftCase{"Srl80", 7, 0x80, 0x00, 0x40, 0},
                      ShiftCase{"Srl01", 7, 0x01, 0x00, 0x00, FlagZ | FlagPV | FlagC},
                      ShiftCase{"RlcClearsBits5And3", 0, 0x11, 0xFF, 0x22, FlagPV},
                      ShiftCase{"SrlClearsBits5And3", 7, 0x02, 0xFF, 0x01, 0}),
    nameOfCase);

// BIT y on registers and on (HL).
struct BitCase {
    const char* name;
    // Placed in bits 5 to 3 of 0x40 | bit << 3 | r; bit 7 with r = 6 gives 0x7E.
    int bit;
    uint8_t v;
    uint8_t fBefore;
    uint8_t fAfter;
};

class CpuBit : public CpuTest, public ::testing::WithParamInterface<BitCase> {};

TEST_P(CpuBit, EveryOperandGivesTheTableFlagsAndWritesNothing) {
    const BitCase& c = GetParam();
    for (int r = 0; r < 8; ++r) {
        SCOPED_TRACE(r);
        auto fresh = cpuForOperand(r, c.v, c.fBefore, {0xCB, uint8_t(0x40 | c.bit << 3 | r)});
        Z80Cpu& z = *fresh;
        const RegisterSnapshot before(z);
        z.step();
        EXPECT_EQ(z.F, c.fAfter);
        // BIT reads its operand and must not write it back.
        EXPECT_EQ(z.reg8(r), c.v);
        RegisterSnapshot after(z);
        // F, PC and R are the fields BIT is allowed to change, so copying them from before lets
        // one comparison show that nothing else moved.
        after.F = before.F, after.PC = before.PC, after.R = before.R;
        EXPECT_TRUE(after == before);
    }
}

// Z and P/V both mark a clear bit, H is always set and C keeps its old value; S appears only in
// the bit 7 case with the bit set. The 0xFF flags of Bit3ClearOthersSet show S, N and the rest
// cleared.
INSTANTIATE_TEST_SUITE_P(
    Cpu, CpuBit,
    ::testing::Values(BitCase{"Bit7SetKeepsCarry", 7, 0x80, 0x01, FlagS | FlagH | FlagC},
                      BitCase{"Bit7Clear", 7, 0x00, 0x00, FlagZ | FlagH | FlagPV},
                      BitCase{"Bit0Set", 0, 0x01, 0x00, FlagH},
                      BitCase{"Bit3ClearOthersSet", 3, 0xF7, 0xFF, FlagZ | FlagH | FlagPV | FlagC},
                      BitCase{"Bit6SetNoSign", 6, 0xFF, 0x00, FlagH}),
    nameOfCase);

TEST_F(CpuCbTest, Bit7OnMemorySetsSignThroughHlButNotThroughIx) {
    // CB 7E is BIT 7,(HL); DD CB 02 7E is BIT 7,(IX+2), and 0x4FFE + 2 reaches the same byte at
    // 0x5000 that HL points to.
    program(0x0100, {0xCB, 0x7E, 0xDD, 0xCB, 0x02, 0x7E});
    cpu.setHL(0x5000);
    cpu.IX = 0x4FFE;
    cpu.memory[0x5000] = 0x80;
    run();
    EXPECT_EQ(cpu.F, FlagS | FlagH);
    // Cleared so that the second result owes nothing to the first.
    cpu.F = 0;
    run();
    EXPECT_EQ(cpu.F, FlagH);
    EXPECT_EQ(cpu.memory[0x5000], 0x80);
}

TEST_F(CpuCbTest, IndexedBitClearSetsZeroHalfCarryParityAndKeepsCarry) {
    program(0x0100, {0xFD, 0xCB, 0x00, 0x46}); // BIT 0,(IY+0)
    cpu.IY = 0x5000;
    // Bit 0 of 0xFE is clear, so Z and P/V are set; of the 0xFF flags before, only C is carried
    // over.
    cpu.memory[0x5000] = 0xFE;
    cpu.F = 0xFF;
    run();
    EXPECT_EQ(cpu.F, FlagZ | FlagH | FlagPV | FlagC);
}

TEST_F(CpuCbTest, ResAndSetChangeOnlyTheirBitOnEveryOperand) {
    const uint8_t flagsBefore = 0xA5; // a mix of set and clear bits
    for (int r = 0; r < 8; ++r) {
        for (int bit = 0; bit < 8; ++bit) {
            SCOPED_TRACE(::testing::Message() << "operand " << r << " bit " << bit);
            // RES bit,r then SET bit,r.
            auto fresh = cpuForOperand(
                r, 0x5A, flagsBefore,
                {0xCB, uint8_t(0x80 | bit << 3 | r), 0xCB, uint8_t(0xC0 | bit << 3 | r)});
            Z80Cpu& z = *fresh;
            z.step();
            // With bit 1, 0x5A (0101 1010) becomes 0x58 after RES and 0x5A again after SET; with
            // bit 0, RES changes nothing and SET gives 0x5B.
            EXPECT_EQ(z.reg8(r), uint8_t(0x5A & ~(1 << bit)));
            z.step();
            EXPECT_EQ(z.reg8(r), uint8_t(0x5A | (1 << bit)));
            // Checked after both steps: neither RES nor SET may touch F.
            EXPECT_EQ(z.F, flagsBefore);
        }
    }
}

TEST_F(CpuCbTest, IndexedResAndSetLeaveFlagsAndRegisters) {
    // The displacement 0xFF is signed -1, so IX 0x5001 - 1 addresses 0x5000 and IY 0x5000 + 1
    // addresses 0x5001. The last byte 0xFF has low bits 111, yet no register may change.
    program(0x0100, {0xDD, 0xCB, 0xFF, 0x86, 0xFD, 0xCB, 0x01, 0xFF}); // RES 0,(IX-1); SET 7,(IY+1)
    fillRegisters(cpu);
    cpu.IX = 0x5001;
    cpu.IY = 0x5000;
    cpu.memory[0x5000] = 0x01;
    cpu.memory[0x5001] = 0x00;
    // Flag bits that neither instruction computes, so the snapshot comparison shows that F was
    // left alone.
    cpu.F = UncomputedFlagBits | FlagH | FlagPV;
    RegisterSnapshot expected(cpu);
    expected.PC = 0x0108, expected.R = 8;
    run(2);
    EXPECT_EQ(cpu.memory[0x5000], 0x00);
    EXPECT_EQ(cpu.memory[0x5001], 0x80);
    EXPECT_EQ(RegisterSnapshot(cpu), expected); // F and every register as they were
}

TEST_F(CpuCbTest, SetOnHlAtFFFFChangesTheLastByte) {
    program(0x0100, {0xCB, 0xFE});
    cpu.setHL(0xFFFF);
    run();
    EXPECT_EQ(cpu.memory[0xFFFF], 0x80);
    // The write stays at 0xFFFF: address 0 keeps its 0.
    EXPECT_EQ(cpu.memory[0x0000], 0x00);
}

} // namespace
} // namespace corvel::testing
