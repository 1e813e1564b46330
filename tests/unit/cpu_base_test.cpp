// Unprefixed instructions: flag rules, operands, jumps, stack, ports, cycles.

#include "cpu_test_support.h"

namespace corvel::testing {
namespace {

// Fixture for the single tests. Many tests build a fresh Z80Cpu on the heap instead, so each loop
// pass starts from a new CPU.
class CpuBaseTest : public CpuTest {};

// ADD, ADC, SUB, SBC, AND, XOR, OR, CP by their index y.
struct AluCase {
    const char* name;
    // The ALU index y from 0 to 7: ADD, ADC, SUB, SBC, AND, XOR, OR, CP.
    int operation;
    uint8_t a;
    uint8_t v;
    // The flags before the instruction. The carry bit here is the carry into ADC and SBC.
    uint8_t fBefore;
    uint8_t aAfter;
    uint8_t fAfter;
};

class CpuAlu : public CpuTest, public ::testing::WithParamInterface<AluCase> {};

// The immediate form, the register form (B) and the (HL) form agree.
TEST_P(CpuAlu, ImmediateRegisterAndMemoryFormsGiveTheTableResult) {
    const AluCase& c = GetParam();
    // y sits in opcode bits 3 to 5. For SUB (2) it is 0x10, which gives the three forms 0xD6 n,
    // 0x90 (SUB B) and 0x96 (SUB (HL)).
    const auto y = uint8_t(c.operation << 3);
    const uint8_t forms[3][2] = {{uint8_t(0xC6 | y), c.v}, {uint8_t(0x80 | y), 0}, {uint8_t(0x86 | y), 0}};
    for (const auto& form : forms) {
        SCOPED_TRACE(form[0]);
        auto fresh = std::make_unique<Z80Cpu>();
        Z80Cpu& z = *fresh;
        placeProgram(z, 0x0100, {form[0], form[1]});
        z.A = c.a;
        z.B = c.v;
        z.setHL(0x5000);
        // B and the byte at HL both hold the operand, so every form sees the same value. The last
        // two checks show the instruction does not change its operand.
        z.memory[0x5000] = c.v;
        z.F = c.fBefore;
        z.step();
        EXPECT_EQ(z.A, c.aAfter);
        EXPECT_EQ(z.F, c.fAfter);
        EXPECT_EQ(z.B, c.v);
        EXPECT_EQ(z.memory[0x5000], c.v);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cpu, CpuAlu,
    ::testing::Values(
        AluCase{"AddOverflowToNegative", 0, 0x7F, 0x01, 0x00, 0x80, FlagS | FlagH | FlagPV},
        AluCase{"AddCarryToZero", 0, 0xFF, 0x01, 0x00, 0x00, FlagZ | FlagH | FlagC},
        AluCase{"AddClearsBits5And3", 0, 0x01, 0x01, 0xFF, 0x02, 0},
        AluCase{"AdcHalfCarryFromCarryIn", 1, 0x0F, 0x00, 0x01, 0x10, FlagH},
        AluCase{"AdcWithoutCarryIn", 1, 0x0F, 0x00, 0x00, 0x0F, 0},
        AluCase{"AdcOverflow", 1, 0x7F, 0x00, 0x01, 0x80, FlagS | FlagH | FlagPV},
        AluCase{"SubOverflowToPositive", 2, 0x80, 0x01, 0x00, 0x7F, FlagH | FlagPV | FlagN},
        AluCase{"SubBorrow", 2, 0x00, 0x01, 0x00, 0xFF, FlagS | FlagH | FlagN | FlagC},
        AluCase{"SubIgnoresCarryIn", 2, 0x05, 0x05, 0x01, 0x00, FlagZ | FlagN},
        AluCase{"SbcBorrowToZero", 3, 0x00, 0xFF, 0x01, 0x00, FlagZ | FlagH | FlagN | FlagC},
        AluCase{"SbcWithoutBorrowIn", 3, 0x10, 0x01, 0x00, 0x0F, FlagH | FlagN},
        AluCase{"AndSetsHalfCarry", 4, 0x0F, 0xF0, 0x00, 0x00, FlagZ | FlagH | FlagPV},
        AluCase{"AndOddParity", 4, 0xFF, 0x80, 0xFF, 0x80, FlagS | FlagH},
        AluCase{"XorSelf", 5, 0x5A, 0x5A, 0xFF, 0x00, FlagZ | FlagPV},
        AluCase{"XorOddParity", 5, 0x01, 0x03, 0x01, 0x02, 0},
        AluCase{"OrEvenParity", 6, 0x01, 0x02, 0x00, 0x03, FlagPV},
        AluCase{"OrNegative", 6, 0x80, 0x00, 0x01, 0x80, FlagS},
        AluCase{"CpEqualKeepsA", 7, 0x42, 0x42, 0x00, 0x42, FlagZ | FlagN},
        AluCase{"CpBorrowKeepsA", 7, 0x00, 0x01, 0x00, 0x00, FlagS | FlagH | FlagN | FlagC},
        AluCase{"CpTakesNoBitsFromOperand", 7, 0x40, 0x28, 0x00, 0x40, FlagH | FlagN}),
    nameOfCase);

// ADD, ADC, SUB, SBC and CP on every pair of operands and carry, by the step
// and by the batch run, against the flags worked out from the definitions:
// H from the low nibbles, P/V from the signed result, C from the unsigned one.
TEST(CpuArithmetic, EveryOperandPairGivesTheFlagsOfItsDefinition) {
    struct Operation {
        const char* name;
        int y;
        bool subtracts;
        bool usesCarry;
        bool keepsA;
    };
    const Operation operations[] = {{"ADD", 0, false, false, false}, {"ADC", 1, false, true, false},
                                    {"SUB", 2, true, false, false},  {"SBC", 3, true, true, false},
                                    {"CP", 7, true, false, true}};
    // One CPU is reused for every case. Only PC, A, B and F are set before each run, which is all
    // ADD A,B through CP B read.
    auto fresh = std::make_unique<Z80Cpu>();
    Z80Cpu& z = *fresh;
    int mismatches = 0;
    for (const Operation& operation : operations) {
        placeProgram(z, 0x0100, {uint8_t(0x80 | operation.y << 3)}); // op A,B
        // 5 operations × 256 × 256 operand pairs × 2 carries × 2 ways of running gives 1,310,720
        // runs.
        for (int a = 0; a < 256; ++a)
            for (int v = 0; v < 256; ++v)
                for (int carry = 0; carry < 2; ++carry)
                    for (bool batch : {false, true}) {
                        const int c = operation.usesCarry ? carry : 0;
                        const int sign = operation.subtracts ? -1 : 1;
                        // Worked example for SUB with A=0x80 and B=0x01: unsigned 127 means no C,
                        // signed -128-1 = -129 sets P/V, and nibble 0-1 = -1 sets H.
                        const int unsignedResult = a + sign * (v + c);
                        const int signedResult = int8_t(a) + sign * (int8_t(v) + c);
                        const int nibble = (a & 0x0F) + sign * ((v & 0x0F) + c);
                        const auto result = uint8_t(unsignedResult);
                        const auto expectedF = uint8_t(
                            (result & FlagS) | (result == 0 ? FlagZ : 0) | (nibble > 0x0F || nibble < 0 ? FlagH : 0) |
                            (signedResult > 127 || signedResult < -128 ? FlagPV : 0) |
                            (operation.subtracts ? FlagN : 0) | (unsignedResult > 0xFF || unsignedResult < 0 ? FlagC : 0));
                        const uint8_t expectedA = operation.keepsA ? uint8_t(a) : result;
                        z.PC = 0x0100;
                        z.A = uint8_t(a);
                        z.B = uint8_t(v);
                        z.F = uint8_t(carry ? FlagC : 0);
                        if (batch)
                            z.run(1);
                        else
                            z.step();
                        // Only the first five failures are reported, so a general bug does not
                        // flood the output, but the total is still counted.
                        if ((z.A != expectedA || z.F != expectedF) && ++mismatches <= 5)
                            ADD_FAILURE() << operation.name << (batch ? " (batch)" : " (step)") << " A=" << a
                                          << " B=" << v << " carry=" << carry << ": A " << int(z.A) << " F "
                                          << int(z.F) << ", expected A " << int(expectedA) << " F "
                                          << int(expectedF);
                    }
    }
    EXPECT_EQ(mismatches, 0);
}

// INC r and DEC r on every operand, (HL) included.
struct IncDecCase {
    const char* name;
    bool increment;
    uint8_t v;
    uint8_t fBefore;
    uint8_t result;
    uint8_t fAfter;
};

class CpuIncDec : public CpuTest, public ::testing::WithParamInterface<IncDecCase> {};

TEST_P(CpuIncDec, EveryOperandGivesTheTableResult) {
    const IncDecCase& c = GetParam();
    for (int r = 0; r < 8; ++r) {
        SCOPED_TRACE(r);
        // The opcode is 0x04 | r<<3 for INC and 0x05 | r<<3 for DEC. r = 6 is the (HL) form, and
        // the check on HL below shows it is left as it was.
        auto fresh = cpuForOperand(r, c.v, c.fBefore, {uint8_t((c.increment ? 0x04 : 0x05) | r << 3)});
        Z80Cpu& z = *fresh;
        const uint16_t hlBefore = z.hl();
        z.step();
        EXPECT_EQ(z.reg8(r), c.result);
        EXPECT_EQ(z.F, c.fAfter);
        EXPECT_EQ(z.cycles, 4u);
        if (r == 6) {
            EXPECT_EQ(z.hl(), hlBefore);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cpu, CpuIncDec,
    ::testing::Values(IncDecCase{"Inc7F", true, 0x7F, 0x01, 0x80, FlagS | FlagH | FlagPV | FlagC},
                      IncDecCase{"IncFF", true, 0xFF, 0x00, 0x00, FlagZ | FlagH},
                      IncDecCase{"IncPlain", true, 0x20, 0xFE, 0x21, 0},
                      IncDecCase{"Dec80", false, 0x80, 0x00, 0x7F, FlagH | FlagPV | FlagN},
                      IncDecCase{"Dec01", false, 0x01, 0x01, 0x00, FlagZ | FlagN | FlagC},
                      IncDecCase{"Dec00", false, 0x00, 0x00, 0xFF, FlagS | FlagH | FlagN}),
    nameOfCase);

// ADD HL,rr.
struct Add16Case {
    const char* name;
    uint8_t opcode;
    uint16_t hl;
    uint16_t operand;
    uint8_t fBefore;
    uint16_t result;
    uint8_t fAfter;
};

class CpuAdd16 : public CpuTest, public ::testing::WithParamInterface<Add16Case> {};

TEST_P(CpuAdd16, AddsIntoHlKeepingSZPv) {
    const Add16Case& c = GetParam();
    program(0x0100, {c.opcode});
    cpu.setHL(c.hl);
    // All of BC, DE and SP get the operand, so 0x09, 0x19 and 0x39 each read it. 0x29 adds HL to
    // itself and ignores it.
    cpu.setBC(c.operand), cpu.setDE(c.operand), cpu.SP = c.operand;
    cpu.F = c.fBefore;
    run();
    EXPECT_EQ(cpu.hl(), c.result);
    EXPECT_EQ(cpu.F, c.fAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Cpu, CpuAdd16,
    ::testing::Values(
        Add16Case{"CarryToZeroKeepsZ", 0x09, 0xFFFF, 0x0001, 0x00, 0x0000, FlagH | FlagC},
        Add16Case{"HalfCarryOnly", 0x19, 0x0FFF, 0x0001, 0x00, 0x1000, FlagH},
        Add16Case{"CarryIntoBit11IsNoHalfCarry", 0x09, 0x0400, 0x0400, 0x00, 0x0800, 0},
        Add16Case{"KeepsSZPvClearsN", 0x39, 0x1000, 0x0001, 0xEF, 0x1001, FlagS | FlagZ | FlagPV},
        Add16Case{"HlPlusHl", 0x29, 0x8800, 0x0000, 0x00, 0x1000, FlagH | FlagC}),
    nameOfCase);

// Rotations of A, DAA, CPL, SCF, CCF.
struct AccumulatorCase {
    const char* name;
    uint8_t opcode;
    uint8_t a;
    uint8_t fBefore;
    uint8_t aAfter;
    uint8_t fAfter;
};

class CpuAccumulator : public CpuTest, public ::testing::WithParamInterface<AccumulatorCase> {};

TEST_P(CpuAccumulator, GivesTheTableResult) {
    const AccumulatorCase& c = GetParam();
    program(0x0100, {c.opcode});
    cpu.A = c.a;
    cpu.F = c.fBefore;
    run();
    EXPECT_EQ(cpu.A, c.aAfter);
    EXPECT_EQ(cpu.F, c.fAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Cpu, CpuAccumulator,
    ::testing::Values(
        AccumulatorCase{"RlcaOut", 0x07, 0x81, 0x00, 0x03, FlagC},
        AccumulatorCase{"RlcaKeepsSZPvOnly", 0x07, 0x01, 0xFF, 0x02, FlagS | FlagZ | FlagPV},
        AccumulatorCase{"RrcaOut", 0x0F, 0x01, 0x00, 0x80, FlagC},
        AccumulatorCase{"RlaTakesCarry", 0x17, 0x80, 0x01, 0x01, FlagC},
        AccumulatorCase{"RlaNoCarry", 0x17, 0x40, 0x00, 0x80, 0},
        AccumulatorCase{"RraTakesCarry", 0x1F, 0x01, 0x01, 0x80, FlagC},
        AccumulatorCase{"RraKeepsSZPv", 0x1F, 0x02, 0xD7, 0x81, FlagS | FlagZ | FlagPV},
        AccumulatorCase{"DaaAfterAdd09Plus01", 0x27, 0x0A, 0x00, 0x10, FlagH},
        AccumulatorCase{"DaaAfterAdd99Plus01", 0x27, 0x9A, 0x00, 0x00,
                        FlagZ | FlagH | FlagPV | FlagC},
        AccumulatorCase{"DaaAfterSub10Minus01", 0x27, 0x0F, 0x12, 0x09, FlagPV | FlagN},
        AccumulatorCase{"DaaCarryIn", 0x27, 0x00, 0x01, 0x60, FlagPV | FlagC},
        AccumulatorCase{"DaaHalfCarryIn", 0x27, 0x00, 0x10, 0x06, FlagPV},
        AccumulatorCase{"DaaSubWithCarry", 0x27, 0xF0, 0x03, 0x90, FlagS | FlagPV | FlagN | FlagC},
        AccumulatorCase{"DaaNothingToDo", 0x27, 0x42, 0x28, 0x42, FlagPV},
        AccumulatorCase{"CplSetsHN", 0x2F, 0x0F, 0x00, 0xF0, FlagH | FlagN},
        AccumulatorCase{"CplKeepsBits5And3", 0x2F, 0x00, 0x28, 0xFF,
                        UncomputedFlagBits | FlagH | FlagN},
        AccumulatorCase{"ScfKeepsSZPv", 0x37, 0x00, 0xFF, 0x00, FlagS | FlagZ | FlagPV | FlagC},
        AccumulatorCase{"CcfHalfCarryTakesOldCarry", 0x3F, 0x00, 0x01, 0x00, FlagH},
        AccumulatorCase{"CcfSetsCarry", 0x3F, 0x00, 0xD6, 0x00, FlagS | FlagZ | FlagPV | FlagC}),
    nameOfCase);

// Relative jumps and DJNZ: where they land and what they charge.
struct JumpCase {
    const char* name;
    uint16_t address;
    uint8_t opcode;
    uint8_t displacement;
    uint8_t f;
    uint8_t b;
    uint16_t pcAfter;
    // 4 when the jump is not taken and 9 when it is.
    uint64_t cycles;
};

class CpuRelativeJump : public CpuTest, public ::testing::WithParamInterface<JumpCase> {};

TEST_P(CpuRelativeJump, LandsAndCharges) {
    const JumpCase& c = GetParam();
    program(c.address, {c.opcode, c.displacement});
    cpu.F = c.f;
    cpu.B = c.b;
    run();
    EXPECT_EQ(cpu.PC, c.pcAfter);
    EXPECT_EQ(cpu.cycles, c.cycles);
    EXPECT_EQ(cpu.F, c.f);
}

INSTANTIATE_TEST_SUITE_P(
    Cpu, CpuRelativeJump,
    ::testing::Values(JumpCase{"JrToItself", 0x0100, 0x18, 0xFE, 0x00, 0, 0x0100, 4},
                      JumpCase{"JrWrapsPastFFFF", 0xFFF0, 0x18, 0x7F, 0x00, 0, 0x0071, 4},
                      JumpCase{"JrBackwards", 0x0100, 0x18, 0x80, 0x00, 0, 0x0082, 4},
                      JumpCase{"JrNzNotTaken", 0x0100, 0x20, 0x10, 0x40, 0, 0x0102, 4},
                      JumpCase{"JrNzTaken", 0x0100, 0x20, 0x10, 0x00, 0, 0x0112, 9},
                      JumpCase{"JrZTaken", 0x0100, 0x28, 0x10, 0x40, 0, 0x0112, 9},
                      JumpCase{"JrNcNotTaken", 0x0100, 0x30, 0x10, 0x01, 0, 0x0102, 4},
                      JumpCase{"JrCTaken", 0x0100, 0x38, 0xF0, 0x01, 0, 0x00F2, 9},
                      JumpCase{"DjnzFromOneFallsThrough", 0x0100, 0x10, 0x10, 0x00, 1, 0x0102, 4},
                      JumpCase{"DjnzFromZeroJumps", 0x0100, 0x10, 0x10, 0x00, 0, 0x0112, 9},
                      JumpCase{"DjnzFromTwoJumps", 0x0100, 0x10, 0xFE, 0x00, 2, 0x0100, 9}),
    nameOfCase);

TEST_F(CpuBaseTest, DjnzDecrementsBWithoutTouchingFlags) {
    program(0x0100, {0x10, 0x00});
    cpu.B = 0;
    cpu.F = FlagS | FlagZ | FlagH | FlagPV | FlagN | FlagC;
    run();
    EXPECT_EQ(cpu.B, 0xFF);
    EXPECT_EQ(cpu.F, FlagS | FlagZ | FlagH | FlagPV | FlagN | FlagC);
}

// Conditions by index against F: JP cc,nn, CALL cc,nn and RET cc.
struct ConditionCase {
    // The condition index 0 to 7 stands for NZ, Z, NC, C, PO, PE, P, M. They test Z (0x40), C
    // (0x01), P/V (0x04) and S (0x80).
    int index;
    uint8_t f;
    bool taken;
};

class CpuCondition : public CpuTest, public ::testing::WithParamInterface<ConditionCase> {};

TEST_P(CpuCondition, JpCallRetFollowTheCondition) {
    const ConditionCase& c = GetParam();
    const auto y = uint8_t(c.index << 3);
    for (uint8_t opcode : {uint8_t(0xC2 | y), uint8_t(0xC4 | y), uint8_t(0xC0 | y)}) {
        SCOPED_TRACE(opcode);
        auto fresh = std::make_unique<Z80Cpu>();
        Z80Cpu& z = *fresh;
        placeProgram(z, 0x1000, {opcode, 0x34, 0x12});
        z.SP = 0x8000;
        z.writeWord(0x8000, 0xBEEF);
        z.F = c.f;
        z.step();
        // The low three opcode bits pick the instruction: 0 is RET cc, 2 is JP cc and 4 is CALL
        // cc. RET has no operand, so it falls through to 0x1001.
        const bool isRet = (opcode & 7) == 0;
        const uint16_t fallThrough = isRet ? 0x1001 : 0x1003;
        const uint16_t target = isRet ? 0xBEEF : 0x1234;
        EXPECT_EQ(z.PC, c.taken ? target : fallThrough);
        EXPECT_EQ(z.R, isRet ? 1 : 3); // operands are fetched whatever the condition
        // Every instruction here costs 4 cycles, taken or not.
        EXPECT_EQ(z.cycles, 4u);
        if ((opcode & 7) == 4) {
            // A taken CALL pushes 0x1003, the address after its three bytes.
            EXPECT_EQ(z.SP, c.taken ? 0x7FFE : 0x8000);
            if (c.taken) {
                EXPECT_EQ(z.readWord(0x7FFE), 0x1003);
            }
        }
        if (isRet) {
            EXPECT_EQ(z.SP, c.taken ? 0x8002 : 0x8000);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cpu, CpuCondition,
                         ::testing::Values(ConditionCase{0, 0x00, true}, ConditionCase{0, 0x40, false},
                                           ConditionCase{1, 0x40, true}, ConditionCase{1, 0xBF, false},
                                           ConditionCase{2, 0x00, true}, ConditionCase{2, 0x01, false},
                                           ConditionCase{3, 0x01, true}, ConditionCase{3, 0xFE, false},
                                           ConditionCase{4, 0x00, true}, ConditionCase{4, 0x04, false},
                                           ConditionCase{5, 0x04, true}, ConditionCase{5, 0xFB, false},
                                           ConditionCase{6, 0x7F, true}, ConditionCase{6, 0x80, false},
                                           ConditionCase{7, 0x80, true}, ConditionCase{7, 0x7F, false}));

TEST_F(CpuBaseTest, CallPushesAddressAfterTheInstruction) {
    program(0x1000, {0xCD, 0x78, 0x56});
    cpu.SP = 0xFFFF;
    run();
    // The push starts from SP=0xFFFF: the high byte 0x10 goes to 0xFFFE and the low byte 0x03 to
    // 0xFFFD.
    EXPECT_EQ(cpu.memory[0xFFFD], 0x03);
    EXPECT_EQ(cpu.memory[0xFFFE], 0x10);
    EXPECT_EQ(cpu.SP, 0xFFFD);
    EXPECT_EQ(cpu.PC, 0x5678);
}

TEST_F(CpuBaseTest, RstPushesNextAddressAndJumpsToYTimes8) {
    for (int y = 0; y < 8; ++y) {
        SCOPED_TRACE(y);
        auto fresh = std::make_unique<Z80Cpu>();
        Z80Cpu& z = *fresh;
        // 0xC7 | y<<3 is RST y*8. It pushes the address after its one byte, 0x0101.
        placeProgram(z, 0x0100, {uint8_t(0xC7 | y << 3)});
        z.SP = 0x8000;
        z.step();
        EXPECT_EQ(z.PC, y * 8);
        EXPECT_EQ(z.readWord(z.SP), 0x0101);
    }
}

TEST_F(CpuBaseTest, RetAndJpFamily) {
    program(0x0100, {0xC9}); // RET
    cpu.SP = 0x8000;
    cpu.writeWord(0x8000, 0x2000);
    load(0x2000, {0xC3, 0x00, 0x30}); // JP 0x3000
    load(0x3000, {0x21, 0x00, 0x40, 0xE9}); // LD HL,0x4000; JP (HL)
    run();
    EXPECT_EQ(cpu.PC, 0x2000);
    EXPECT_EQ(cpu.SP, 0x8002);
    run();
    EXPECT_EQ(cpu.PC, 0x3000);
    run(2);
    EXPECT_EQ(cpu.PC, 0x4000);
    // Four instructions at 4 cycles each.
    EXPECT_EQ(cpu.cycles, 16u);
}

TEST_F(CpuBaseTest, PushPopAfCarriesEveryBitOfF) {
    program(0x0100, {0xF1, 0xF5}); // POP AF; PUSH AF
    cpu.SP = 0x8000;
    // POP AF takes F from 0x8000 and A from 0x8001. All eight bits of F arrive, bits 5 and 3
    // included.
    load(0x8000, {0xFF, 0x12});
    run();
    EXPECT_EQ(cpu.F, FlagS | FlagZ | UncomputedFlagBits | FlagH | FlagPV | FlagN | FlagC);
    EXPECT_EQ(cpu.A, 0x12);
    cpu.F = UncomputedFlagBits;
    run();
    EXPECT_EQ(cpu.SP, 0x8000);
    EXPECT_EQ(cpu.memory[0x8000], 0x28); // F at the lower address
    EXPECT_EQ(cpu.memory[0x8001], 0x12);
}

TEST_F(CpuBaseTest, PushPopPairsByP) {
    program(0x0100, {0xC5, 0xD5, 0xE5, 0xC1, 0xD1, 0xE1}); // PUSH BC,DE,HL; POP BC,DE,HL
    cpu.SP = 0x8000;
    cpu.setBC(0x1111), cpu.setDE(0x2222), cpu.setHL(0x3333);
    run(6);
    // The pops run in the same order as the pushes, so the values come back swapped: BC gets the
    // old HL and HL gets the old BC, while DE sits in the middle and keeps its value.
    EXPECT_EQ(cpu.bc(), 0x3333);
    EXPECT_EQ(cpu.de(), 0x2222);
    EXPECT_EQ(cpu.hl(), 0x1111);
    EXPECT_EQ(cpu.SP, 0x8000);
}

TEST_F(CpuBaseTest, LdNnHlAtFFFFWrapsHighByteToZero) {
    program(0x0100, {0x22, 0xFF, 0xFF, 0x2A, 0xFF, 0xFF}); // LD (0xFFFF),HL; LD HL,(0xFFFF)
    cpu.setHL(0xABCD);
    run();
    EXPECT_EQ(cpu.memory[0xFFFF], 0xCD);
    // The high byte of a word written at 0xFFFF goes to 0x0000, and the read back takes it from
    // there too.
    EXPECT_EQ(cpu.memory[0x0000], 0xAB);
    cpu.setHL(0);
    run();
    EXPECT_EQ(cpu.hl(), 0xABCD);
}

TEST_F(CpuBaseTest, LoadsThroughBcDeAndNn) {
    // LD (BC),A, LD (DE),A and LD (0x7000),A, followed by the three loads back into A in the same
    // order.
    program(0x0100, {0x02, 0x12, 0x32, 0x00, 0x70, 0x0A, 0x1A, 0x3A, 0x00, 0x70});
    cpu.setBC(0x5000), cpu.setDE(0x6000);
    cpu.A = 0x11;
    run(3);
    EXPECT_EQ(cpu.memory[0x5000], 0x11);
    EXPECT_EQ(cpu.memory[0x6000], 0x11);
    EXPECT_EQ(cpu.memory[0x7000], 0x11);
    cpu.memory[0x5000] = 0x22, cpu.memory[0x6000] = 0x33, cpu.memory[0x7000] = 0x44;
    run();
    EXPECT_EQ(cpu.A, 0x22);
    run();
    EXPECT_EQ(cpu.A, 0x33);
    run();
    EXPECT_EQ(cpu.A, 0x44);
}

TEST_F(CpuBaseTest, LdRegisterPairImmediateAndIncDecPairsLeaveF) {
    // Each pair is loaded and then stepped once. BC goes from 0xFFFF up to 0, DE from 0 down to
    // 0xFFFF, HL from 0x1234 to 0x1235, and SP from 0 down to 0xFFFF.
    program(0x0100, {0x01, 0xFF, 0xFF, 0x03, 0x11, 0x00, 0x00, 0x1B, 0x21, 0x34, 0x12, 0x23, 0x31, 0x00, 0x00, 0x3B});
    const uint8_t flagsBefore = 0xA5; // a mix of set and clear bits
    cpu.F = flagsBefore;
    run(8);
    EXPECT_EQ(cpu.bc(), 0x0000);
    EXPECT_EQ(cpu.de(), 0xFFFF);
    EXPECT_EQ(cpu.hl(), 0x1235);
    EXPECT_EQ(cpu.SP, 0xFFFF);
    EXPECT_EQ(cpu.F, flagsBefore);
}

// Every LD r,r' (0x40-0x7F except 0x76) copies its source to its target.
TEST_F(CpuBaseTest, LdRegisterToRegisterForEveryPair) {
    for (int target = 0; target < 8; ++target) {
        for (int source = 0; source < 8; ++source) {
            // Target 6 with source 6 is opcode 0x76, which is HALT, not a load.
            if (target == 6 && source == 6)
                continue;
            SCOPED_TRACE(::testing::Message() << "target " << target << " source " << source);
            auto fresh = std::make_unique<Z80Cpu>();
            Z80Cpu& z = *fresh;
            fillRegisters(z);
            // When the source is (HL), the byte it reads is 0x99.
            z.memory[z.hl()] = 0x99;
            const uint8_t flagsBefore = 0x5A; // a mix of set and clear bits
            z.F = flagsBefore;
            placeProgram(z, 0x0100, {uint8_t(0x40 | target << 3 | source)});
            // The expected value is read before the step, because the target may be the source
            // itself.
            const uint8_t expected = z.reg8(source);
            z.step();
            EXPECT_EQ(z.reg8(target), expected);
            EXPECT_EQ(z.F, flagsBefore);
            EXPECT_EQ(z.cycles, 4u);
        }
    }
}

TEST_F(CpuBaseTest, LdRegisterImmediateForEveryOperand) {
    for (int target = 0; target < 8; ++target) {
        SCOPED_TRACE(target);
        auto fresh = std::make_unique<Z80Cpu>();
        Z80Cpu& z = *fresh;
        fillRegisters(z);
        // 0x06 | target<<3 followed by the byte 0x77. The check on PC shows both bytes are used.
        placeProgram(z, 0x0100, {uint8_t(0x06 | target << 3), 0x77});
        z.step();
        EXPECT_EQ(z.reg8(target), 0x77);
        EXPECT_EQ(z.PC, 0x0102);
    }
}

TEST_F(CpuBaseTest, HaltSetsHaltedAndLeavesPcAfterIt) {
    program(0x0100, {0x76});
    cpu.H = 0x12;
    run();
    EXPECT_EQ(cpu.halted, 1);
    // HALT leaves PC on the byte after it, not on itself.
    EXPECT_EQ(cpu.PC, 0x0101);
    EXPECT_EQ(cpu.H, 0x12);
    EXPECT_EQ(cpu.cycles, 4u);
}

TEST_F(CpuBaseTest, IncDecMemoryChangeOnlyTheByteAndF) {
    program(0x0100, {0x34, 0x35, 0x35});
    cpu.setHL(0x5000);
    cpu.memory[0x5000] = 0x0F;
    run();
    EXPECT_EQ(cpu.memory[0x5000], 0x10);
    // 0x0F + 1 carries out of the low nibble. After that, 0x10 - 1 sets H and N, and 0x0F - 1 =
    // 0x0E leaves only N.
    EXPECT_EQ(cpu.F, FlagH);
    run(2);
    EXPECT_EQ(cpu.memory[0x5000], 0x0E);
    EXPECT_EQ(cpu.F, FlagN);
    EXPECT_EQ(cpu.hl(), 0x5000);
}

TEST_F(CpuBaseTest, ExchangeInstructions) {
    program(0x0100, {0x08, 0xD9, 0xEB, 0xE3, 0xF9});
    cpu.setAF(0x1122), cpu.setBC(0x3344), cpu.setDE(0x5566), cpu.setHL(0x7788);
    cpu.afAlt = 0xAAAA, cpu.bcAlt = 0xBBBB, cpu.deAlt = 0xCCCC, cpu.hlAlt = 0xDDDD;
    run(); // EX AF,AF'
    EXPECT_EQ(cpu.af(), 0xAAAA);
    EXPECT_EQ(cpu.afAlt, 0x1122);
    run(); // EXX
    EXPECT_EQ(cpu.bc(), 0xBBBB);
    EXPECT_EQ(cpu.de(), 0xCCCC);
    EXPECT_EQ(cpu.hl(), 0xDDDD);
    EXPECT_EQ(cpu.bcAlt, 0x3344);
    EXPECT_EQ(cpu.deAlt, 0x5566);
    EXPECT_EQ(cpu.hlAlt, 0x7788);
    EXPECT_EQ(cpu.af(), 0xAAAA);
    run(); // EX DE,HL
    EXPECT_EQ(cpu.de(), 0xDDDD);
    EXPECT_EQ(cpu.hl(), 0xCCCC);
    cpu.SP = 0xFFFF;
    cpu.memory[0xFFFF] = 0x12;
    cpu.memory[0x0000] = 0x34;
    // With SP at 0xFFFF the word is read from 0xFFFF (low byte) and 0x0000 (high byte), so HL gets
    // 0x3412. HL's old value 0xCCCC is written back to both bytes.
    run(); // EX (SP),HL at the top of memory
    EXPECT_EQ(cpu.hl(), 0x3412);
    EXPECT_EQ(cpu.memory[0xFFFF], 0xCC);
    EXPECT_EQ(cpu.memory[0x0000], 0xCC);
    EXPECT_EQ(cpu.SP, 0xFFFF);
    run(); // LD SP,HL
    EXPECT_EQ(cpu.SP, 0x3412);
}

TEST_F(CpuBaseTest, OutAndInPutAInThePortsHighByte) {
    recordPorts(0x5A);
    program(0x0100, {0xD3, 0x81, 0xDB, 0x80});
    cpu.A = 0x34;
    cpu.F = 0;
    run();
    ASSERT_EQ(writes.size(), 1u);
    // The port is A in the high byte and the operand in the low byte: 0x34 and 0x81 give 0x3481.
    EXPECT_EQ(writes[0].first, 0x3481);
    EXPECT_EQ(writes[0].second, 0x34);
    cpu.A = 0x12;
    run();
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0], 0x1280);
    // A takes the 0x5A that the recorded handler returns for reads. The next check shows IN A,(n)
    // leaves F alone.
    EXPECT_EQ(cpu.A, 0x5A);
    EXPECT_EQ(cpu.F, 0);
    EXPECT_EQ(cpu.cycles, 8u);
}

// With no handlers set, IN leaves A as it was, OUT has no effect, and both instructions still take
// their two bytes.
TEST_F(CpuBaseTest, InWithoutHandlerKeepsAAndOutIsDropped) {
    program(0x0100, {0xDB, 0x80, 0xD3, 0x81});
    cpu.A = 0x77;
    cpu.F = FlagS | FlagC;
    run(2);
    EXPECT_EQ(cpu.A, 0x77);
    EXPECT_EQ(cpu.F, FlagS | FlagC);
    EXPECT_EQ(cpu.PC, 0x0104);
}

TEST_F(CpuBaseTest, EveryUnprefixedInstructionChargesFour) {
    for (int opcode = 0; opcode < 256; ++opcode) {
        // The four prefix bytes are skipped; they start longer instructions.
        if (opcode == 0xCB || opcode == 0xDD || opcode == 0xED || opcode == 0xFD)
            continue;
        SCOPED_TRACE(opcode);
        auto fresh = std::make_unique<Z80Cpu>();
        Z80Cpu& z = *fresh;
        placeProgram(z, 0x0100, {uint8_t(opcode), 0x10});
        // SP is set to 0x8000 so that CALL, RST and PUSH write into ordinary memory.
        z.SP = 0x8000;
        z.B = 1;         // DJNZ falls through
        // Only JR Z (0x28) and JR C (0x38) jump, so they alone cost 9. Conditional JP, CALL and
        // RET also meet Z or C here and still cost 4.
        z.F = FlagZ | FlagC; // JR NZ and JR NC fall through, JR Z and JR C jump
        z.step();
        const bool takenJump = opcode == 0x28 || opcode == 0x38;
        EXPECT_EQ(z.cycles, takenJump ? 9u : 4u);
    }
}

} // namespace
} // namespace corvel::testing
