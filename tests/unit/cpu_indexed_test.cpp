// DD and FD instructions on IX and IY, and prefix chains.

#include "cpu_test_support.h"

#include "cpu/decode_facts.h"

#include <cstring>
#include <string>

namespace corvel::testing {
namespace {

// Tests the instructions that the DD and FD prefixes select. A parameterized suite runs each case
// twice: once with 0xDD acting on IX and once with 0xFD acting on IY. A displacement suite checks
// where (X+d) lands, including wrap-around at both ends of memory. The fixed tests cover DD forms
// that keep H and L, prefix chains, and memory filled with prefixes. Each test places bytes with
// program or placeProgram, steps with run or step, then compares registers, memory, R, PC and
// cycles, building a fresh heap Z80Cpu whenever a loop needs a clean processor per iteration. The
// cycle checks show that index instructions charge 0, while a prefix followed by a byte that runs
// unprefixed charges 4.
class CpuIndexedTest : public CpuTest {};

// Each case runs once with DD on IX and once with FD on IY.
class CpuIndexRegister : public CpuTest, public ::testing::WithParamInterface<uint8_t> {
protected:
    // Returns a reference to the register that the current prefix selects, so a test can both set
    // it before a step and read it afterwards.
    uint16_t& index() { return GetParam() == 0xDD ? cpu.IX : cpu.IY; }
    uint16_t& other() { return GetParam() == 0xDD ? cpu.IY : cpu.IX; }
};

// The operand bytes 0x34, 0x12 are read low byte first, giving 0x1234. The snapshot compares every
// register at once, so this test also shows that HL, the other index register and cycles are left
// alone.
TEST_P(CpuIndexRegister, LdIndexImmediateChargesNothing) {
    program(0x0100, {GetParam(), 0x21, 0x34, 0x12});
    index() = 0x5555;
    RegisterSnapshot expected(cpu);
    (GetParam() == 0xDD ? expected.IX : expected.IY) = 0x1234;
    expected.PC = 0x0104,
    expected.R = 4; // cycles stay 0; HL and the other index register keep their values
    run();
    EXPECT_EQ(RegisterSnapshot(cpu), expected);
}

// The displacement is signed: 0xFF is -1, so 0x2000 - 1 = 0x1FFF, and 0x7F is +127, so the address
// is 0x207F. 0x7E loads A and 0x46 loads B.
TEST_P(CpuIndexRegister, LoadsThroughDisplacementBothWays) {
    program(0x0100, {GetParam(), 0x7E, 0xFF, GetParam(), 0x46, 0x7F});
    index() = 0x2000;
    cpu.memory[0x1FFF] = 0x11;
    cpu.memory[0x207F] = 0x22;
    run();
    EXPECT_EQ(cpu.A, 0x11);
    run();
    EXPECT_EQ(cpu.B, 0x22);
    EXPECT_EQ(cpu.cycles, 0u);
}

// In the (X+d) forms, H and L keep their plain meaning. 0x66 loads H from 0x3000+1, 0x75 stores L
// at 0x3000+2, and the index register itself stays unchanged.
TEST_P(CpuIndexRegister, LoadsUseTheRegistersHAndL) {
    program(0x0100, {GetParam(), 0x66, 0x01, GetParam(), 0x75, 0x02});
    index() = 0x3000;
    cpu.memory[0x3001] = 0x5A;
    cpu.L = 0xC3;
    run();
    EXPECT_EQ(cpu.H, 0x5A);
    run();
    EXPECT_EQ(cpu.memory[0x3002], 0xC3);
    EXPECT_EQ(index(), 0x3000);
}

TEST_P(CpuIndexRegister, EveryRegisterLoadAndStore) {
    // These are the 3-bit register codes; 6 is left out because that code means the memory
    // operand.
    const int registers[] = {0, 1, 2, 3, 4, 5, 7};
    for (int r : registers) {
        SCOPED_TRACE(r);
        auto fresh = std::make_unique<Z80Cpu>();
        Z80Cpu& z = *fresh;
        fillRegisters(z);
        uint16_t& x = GetParam() == 0xDD ? z.IX : z.IY;
        x = 0x5000;
        // 0x70|r stores register r at (X+3), and 0x46|r<<3 loads (X+4) into it; for r = 7 these
        // are 0x77 and 0x7E. Each instruction is 3 bytes, so PC ends at 0x0106.
        placeProgram(z, 0x0100, {GetParam(), uint8_t(0x70 | r), 0x03, GetParam(), uint8_t(0x46 | r << 3), 0x04});
        z.memory[0x5004] = 0xEE;
        // The value is read before stepping because the store must write the value fillRegisters
        // left, and the load overwrites it afterwards.
        const uint8_t value = z.reg8(r);
        z.step();
        EXPECT_EQ(z.memory[0x5003], value);
        z.step();
        EXPECT_EQ(z.reg8(r), 0xEE);
        EXPECT_EQ(z.PC, 0x0106);
    }
}

// The displacement 0xFE (-2) comes before the immediate, so 0x99 lands at 0x4000 - 2 = 0x3FFE. R
// counts all four fetched bytes.
TEST_P(CpuIndexRegister, LdMemoryImmediateFetchesDisplacementThenValue) {
    program(0x0100, {GetParam(), 0x36, 0xFE, 0x99});
    index() = 0x4000;
    run();
    EXPECT_EQ(cpu.memory[0x3FFE], 0x99);
    EXPECT_EQ(cpu.PC, 0x0104);
    EXPECT_EQ(cpu.R, 4);
}

// INC turns 0x7F into 0x80, which sets S, H (carry out of the low nibble) and P/V (signed
// overflow). DEC turns 0x01 into 0x00, setting Z and N with no half borrow. Both keep the C that
// was set beforehand.
TEST_P(CpuIndexRegister, IncDecMemorySetFlagsLikeIncDecRegisterAndKeepCarry) {
    program(0x0100, {GetParam(), 0x34, 0x05, GetParam(), 0x35, 0x06});
    index() = 0x4000;
    cpu.memory[0x4005] = 0x7F;
    cpu.memory[0x4006] = 0x01;
    cpu.F = FlagC;
    run();
    EXPECT_EQ(cpu.memory[0x4005], 0x80);
    EXPECT_EQ(cpu.F, FlagS | FlagH | FlagPV | FlagC);
    run();
    EXPECT_EQ(cpu.memory[0x4006], 0x00);
    EXPECT_EQ(cpu.F, FlagZ | FlagN | FlagC);
    EXPECT_EQ(cpu.PC, 0x0106);
}

// 0x86|y<<3 picks ALU operation y on (X+d), and d = 0xF0 is -16, so the operand sits at 0x5000 -
// 16 = 0x4FF0. For example, ADD gives 0xF1 + 0x0F = 0x100, which keeps A = 0x00 and sets Z, H and
// C. SBC subtracts one more than SUB because carry starts set.
TEST_P(CpuIndexRegister, AluOnMemoryForEveryOperation) {
    // ADD, ADC, SUB, SBC, AND, XOR, OR, CP of 0x0F into A = 0xF1, carry set.
    const uint8_t expectedA[8] = {0x00, 0x01, 0xE2, 0xE1, 0x01, 0xFE, 0xFF, 0xF1};
    // The XOR result 0xFE has seven set bits (odd parity), so P/V stays clear, while the OR result
    // 0xFF has even parity and sets P/V. CP leaves A unchanged but expects the same flags as SUB.
    const uint8_t expectedF[8] = {FlagZ | FlagH | FlagC,
                                  FlagH | FlagC,
                                  FlagS | FlagN | FlagH,
                                  FlagS | FlagN | FlagH,
                                  FlagH,
                                  FlagS,
                                  FlagS | FlagPV,
                                  FlagS | FlagH | FlagN};
    for (int y = 0; y < 8; ++y) {
        SCOPED_TRACE(y);
        auto fresh = std::make_unique<Z80Cpu>();
        Z80Cpu& z = *fresh;
        uint16_t& x = GetParam() == 0xDD ? z.IX : z.IY;
        x = 0x5000;
        z.memory[0x4FF0] = 0x0F;
        placeProgram(z, 0x0100, {GetParam(), uint8_t(0x86 | y << 3), 0xF0});
        z.A = 0xF1;
        z.F = FlagC;
        z.step();
        EXPECT_EQ(z.A, expectedA[y]);
        EXPECT_EQ(z.F, expectedF[y]);
        EXPECT_EQ(z.cycles, 0u);
    }
}

// 0x29 adds the register to itself: 0x8800 + 0x8800 = 0x11000, so 0x1000 is kept. The carry out of
// bit 15 sets C and the carry out of bit 11 sets H.
TEST_P(CpuIndexRegister, AddIndexDoublesWithHalfCarryAndCarry) {
    program(0x0100, {GetParam(), 0x29});
    index() = 0x8800;
    cpu.F = FlagS | FlagZ | FlagPV | FlagN;
    run();
    EXPECT_EQ(index(), 0x1000);
    EXPECT_EQ(cpu.F, FlagS | FlagZ | FlagH | FlagPV | FlagC); // S, Z, P/V kept; H, C set; N cleared
}

// 0x0001 + 0x0FFF carries out of bit 11 only, so just H is set. 0x2000 + 0xE000 = 0x10000 wraps to
// 0 with C set. HL is set to 0x7777 so the test can show it is not the register being added to.
TEST_P(CpuIndexRegister, AddIndexPairs) {
    program(0x0100, {GetParam(), 0x09, GetParam(), 0x19, GetParam(), 0x39});
    index() = 0x0001;
    cpu.setBC(0x0FFF), cpu.setDE(0x1000), cpu.SP = 0xE000;
    cpu.setHL(0x7777);
    run();
    EXPECT_EQ(index(), 0x1000);
    EXPECT_EQ(cpu.F, FlagH);
    run();
    EXPECT_EQ(index(), 0x2000);
    run();
    EXPECT_EQ(index(), 0x0000);
    EXPECT_EQ(cpu.F, FlagC);
    EXPECT_EQ(cpu.hl(), 0x7777);
}

// INC X from 0xFFFF wraps to 0 and leaves F = 0xFF exactly as it was. The word store at 0xFFFF
// puts its high byte at 0x0000. Two DECs then go from 0xABCD to 0xABCB before the wrapped word is
// loaded back.
TEST_P(CpuIndexRegister, IncDecAndWordLoadsAndStores) {
    program(0x0100, {GetParam(), 0x23, GetParam(), 0x22, 0xFF, 0xFF, GetParam(), 0x2B, GetParam(), 0x2B,
                     GetParam(), 0x2A, 0xFF, 0xFF});
    index() = 0xFFFF;
    cpu.F = 0xFF;
    run(); // INC wraps to 0
    EXPECT_EQ(index(), 0x0000);
    EXPECT_EQ(cpu.F, FlagS | FlagZ | UncomputedFlagBits | FlagH | FlagPV | FlagN | FlagC);
    index() = 0xABCD;
    run(); // LD (0xFFFF),X
    EXPECT_EQ(cpu.memory[0xFFFF], 0xCD);
    EXPECT_EQ(cpu.memory[0x0000], 0xAB);
    run(2);
    EXPECT_EQ(index(), 0xABCB);
    run(); // LD X,(0xFFFF)
    EXPECT_EQ(index(), 0xABCD);
    EXPECT_EQ(cpu.cycles, 0u);
}

// EX (SP),X writes the old 0x1234 low byte first at SP. Putting 0xAA at 0x5678 shows that JP jumps
// to the register's value and does not read from that address.
TEST_P(CpuIndexRegister, StackJumpAndExchange) {
    program(0x0100, {GetParam(), 0xE5, GetParam(), 0xE1, GetParam(), 0xE3, GetParam(), 0xF9, GetParam(), 0xE9});
    cpu.SP = 0x8000;
    index() = 0x1234;
    run(); // PUSH
    EXPECT_EQ(cpu.SP, 0x7FFE);
    EXPECT_EQ(cpu.readWord(0x7FFE), 0x1234);
    index() = 0;
    run(); // POP
    EXPECT_EQ(index(), 0x1234);
    EXPECT_EQ(cpu.SP, 0x8000);
    cpu.writeWord(0x8000, 0x5678);
    run(); // EX (SP),X
    EXPECT_EQ(index(), 0x5678);
    EXPECT_EQ(cpu.memory[0x8000], 0x34);
    EXPECT_EQ(cpu.memory[0x8001], 0x12);
    EXPECT_EQ(cpu.SP, 0x8000);
    run(); // LD SP,X
    EXPECT_EQ(cpu.SP, 0x5678);
    cpu.memory[0x5678] = 0xAA;
    run(); // JP (X): the register's value, no memory read
    EXPECT_EQ(cpu.PC, 0x5678);
    EXPECT_EQ(cpu.cycles, 0u);
}

// Second bytes that are not index instructions run unprefixed, charging 4.
TEST_P(CpuIndexRegister, UnhandledSecondBytesRunAsUnprefixed) {
    // Each second byte is paired with the operand it may read, and 0x20 follows in memory. The
    // prefixed copy runs from 0x0100 and the plain copy runs the same bytes from 0x0101.
    const struct {
        uint8_t second;
        uint8_t operand;
    } cases[] = {{0x7C, 0}, {0x26, 0x42}, {0x24, 0}, {0x84, 0}, {0xEB, 0}, {0x00, 0}, {0x3C, 0}, {0xC3, 0x10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.second));
        auto prefixed = std::make_unique<Z80Cpu>();
        auto plain = std::make_unique<Z80Cpu>();
        for (Z80Cpu* z : {prefixed.get(), plain.get()}) {
            fillRegisters(*z);
            // F is cleared on both copies so that the two processors start with equal flags.
            z->F = 0;
        }
        placeProgram(*prefixed, 0x0100, {GetParam(), c.second, c.operand, 0x20});
        placeProgram(*plain, 0x0101, {c.second, c.operand, 0x20});
        prefixed->step();
        plain->step();
        RegisterSnapshot expected(*plain);
        // R is the only register allowed to differ, and only by one.
        expected.R = uint8_t(expected.R + 1); // the prefix byte
        EXPECT_TRUE(RegisterSnapshot(*prefixed) == expected);
        EXPECT_EQ(prefixed->cycles, 4u);
    }
}

// Every byte that the table admits runs on IX or IY, differing from the
// unprefixed instruction; a byte the table admits but the executor does not
// name would run unprefixed and fail here. Every other byte runs unprefixed.
TEST_P(CpuIndexRegister, RunsOnTheIndexRegisterExactlyTheBytesTheTableAdmits) {
    // A prefixed run that ends equal to the plain run, in registers other than R and in all
    // memory, means the prefix had no effect. That outcome must hold exactly for the bytes
    // indexExecutorHandles rejects.
    for (int op = 0; op < 256; ++op) {
        SCOPED_TRACE(op);
        auto prefixed = std::make_unique<Z80Cpu>();
        auto plain = std::make_unique<Z80Cpu>();
        for (Z80Cpu* z : {prefixed.get(), plain.get()}) {
            for (int address = 0; address < 65536; ++address)
                z->memory[address] = uint8_t(address); // (IX+d) and (HL) hold different bytes
            fillRegisters(*z);
            z->F = 0;
            placeProgram(*z, 0x0100, {GetParam(), uint8_t(op), 0x05, 0x06, 0x07});
        }
        // Starting the plain copy at 0x0101 makes it run the same second byte without the prefix
        // in front of it.
        plain->PC = 0x0101;
        prefixed->step();
        plain->step();
        RegisterSnapshot expected(*plain);
        expected.R = uint8_t(expected.R + 1); // the prefix byte
        const bool same = RegisterSnapshot(*prefixed) == expected &&
                          std::memcmp(prefixed->memory, plain->memory, sizeof plain->memory) == 0;
        EXPECT_EQ(same, !indexExecutorHandles(uint8_t(op)));
    }
}

// HALT after a prefix runs as plain HALT: PC moves past both bytes to 0x0102 and the charge is 4.
TEST_P(CpuIndexRegister, HaltAfterPrefixHalts) {
    program(0x0100, {GetParam(), 0x76});
    run();
    EXPECT_EQ(cpu.halted, 1);
    EXPECT_EQ(cpu.PC, 0x0102);
    EXPECT_EQ(cpu.cycles, 4u);
}

// Each test name gets the suffix IX or IY, taken from the prefix byte.
INSTANTIATE_TEST_SUITE_P(Cpu, CpuIndexRegister, ::testing::Values(0xDD, 0xFD),
                         [](const auto& info) { return std::string(info.param == 0xDD ? "IX" : "IY"); });

// Where (IX+d) and (IY+d) land: d is signed and the sum wraps around memory,
// in the plain indexed forms and in DD CB / FD CB alike.
struct DisplacementCase {
    const char* name;
    uint16_t index;
    // The raw byte is read as signed, so 0x80 to 0xFF step backwards.
    uint8_t displacement;
    uint16_t address;
};

class CpuDisplacement : public CpuTest, public ::testing::WithParamInterface<DisplacementCase> {};

// Every form starts with 0xC1 at the target and A = 0x5A; SET 1 turns 0xC1 into 0xC3. The DD CB
// form puts the displacement before its operation byte 0xCE. The other index register points at
// 0x8000, so choosing the wrong register would change some other byte.
TEST_P(CpuDisplacement, EveryIndexedFormReachesTheAddress) {
    const DisplacementCase& c = GetParam();
    const uint8_t d = c.displacement;
    const struct {
        const char* mnemonic;
        std::vector<uint8_t> afterPrefix;
        uint8_t byteAfter; // at the address; it holds 0xC1 before
        uint8_t aAfter;    // A holds 0x5A before
    } forms[] = {
        {"LD (X+d),A", {0x77, d}, 0x5A, 0x5A},
        {"LD A,(X+d)", {0x7E, d}, 0xC1, 0xC1},
        {"LD (X+d),n", {0x36, d, 0x99}, 0x99, 0x5A},
        {"SET 1,(X+d)", {0xCB, d, 0xCE}, 0xC3, 0x5A},
    };
    for (uint8_t prefix : {uint8_t(0xDD), uint8_t(0xFD)}) {
        for (const auto& form : forms) {
            SCOPED_TRACE(::testing::Message() << (prefix == 0xDD ? "IX " : "IY ") << form.mnemonic);
            auto fresh = std::make_unique<Z80Cpu>();
            Z80Cpu& z = *fresh;
            fillRegisters(z);
            z.A = 0x5A;
            (prefix == 0xDD ? z.IX : z.IY) = c.index;
            (prefix == 0xDD ? z.IY : z.IX) = 0x8000; // the other index register points elsewhere
            z.memory[c.address] = 0xC1;
            z.memory[0x0100] = prefix;
            for (size_t i = 0; i < form.afterPrefix.size(); ++i)
                z.memory[0x0101 + i] = form.afterPrefix[i];
            z.PC = 0x0100;
            // The memory copy is patched at the target afterwards, so memcmp proves that no other
            // byte was written.
            auto memoryBefore = std::make_unique<uint8_t[]>(65536);
            std::memcpy(memoryBefore.get(), z.memory, 65536);
            z.step();
            EXPECT_EQ(z.memory[c.address], form.byteAfter);
            EXPECT_EQ(z.A, form.aAfter);
            // The step consumes the prefix plus every byte of the form.
            EXPECT_EQ(z.PC, 0x0101 + form.afterPrefix.size());
            memoryBefore[c.address] = form.byteAfter;
            EXPECT_EQ(std::memcmp(memoryBefore.get(), z.memory, 65536), 0)
                << "a byte elsewhere changed";
        }
    }
}

// 0xFFFF + 1 wraps to 0x0000, and 0x0000 + (-128) wraps to 0xFF80.
INSTANTIATE_TEST_SUITE_P(
    Cpu, CpuDisplacement,
    ::testing::Values(DisplacementCase{"PlusOneFromFFFFWrapsToZero", 0xFFFF, 0x01, 0x0000},
                      DisplacementCase{"Minus128FromZeroWrapsToFF80", 0x0000, 0x80, 0xFF80},
                      DisplacementCase{"MinusTwo", 0x1000, 0xFE, 0x0FFE},
                      DisplacementCase{"MinusOne", 0x2000, 0xFF, 0x1FFF},
                      DisplacementCase{"Plus127", 0x2000, 0x7F, 0x207F}),
    nameOfCase);

// The IX value 0x9988 plays no part: A takes H, the charge is 4, and R counts both bytes.
TEST_F(CpuIndexedTest, Dd7CIsLdAH) {
    program(0x0100, {0xDD, 0x7C});
    cpu.IX = 0x9988;
    cpu.H = 0x12;
    RegisterSnapshot expected(cpu);
    expected.A = 0x12, expected.cycles = 4, expected.PC = 0x0102, expected.R = 2;
    run();
    EXPECT_EQ(RegisterSnapshot(cpu), expected);
}

// IX stays 0 while H goes from 0x7F to 0x80, which shows the increment hit H and not the index
// register.
TEST_F(CpuIndexedTest, Dd24IncrementsH) {
    program(0x0100, {0xDD, 0x24});
    cpu.IX = 0x0000;
    cpu.H = 0x7F;
    run();
    EXPECT_EQ(cpu.H, 0x80);
    EXPECT_EQ(cpu.IX, 0x0000);
    EXPECT_EQ(cpu.F, FlagS | FlagH | FlagPV);
}

// When two prefixes are chained, the later one decides the register, so only IY is loaded.
TEST_F(CpuIndexedTest, DdFd21LoadsIyOnly) {
    program(0x0100, {0xDD, 0xFD, 0x21, 0x34, 0x12});
    run();
    EXPECT_EQ(cpu.IY, 0x1234);
    EXPECT_EQ(cpu.IX, 0x0000);
    EXPECT_EQ(cpu.cycles, 0u);
}

TEST_F(CpuIndexedTest, DdDd21LoadsIx) {
    program(0x0100, {0xDD, 0xDD, 0x21, 0x34, 0x12});
    run();
    EXPECT_EQ(cpu.IX, 0x1234);
    EXPECT_EQ(cpu.PC, 0x0105);
    EXPECT_EQ(cpu.R, 5);
}

// The DD prefix has no effect and ED 44 runs: 0x00 - 0x01 gives 0xFF with S, H, N and C set. R
// counts all three bytes.
TEST_F(CpuIndexedTest, DdEdRunsTheEdInstruction) {
    program(0x0100, {0xDD, 0xED, 0x44});
    cpu.A = 0x01;
    RegisterSnapshot expected(cpu);
    expected.A = 0xFF, expected.F = FlagS | FlagH | FlagN | FlagC, expected.PC = 0x0103,
    expected.R = 3;
    run();
    EXPECT_EQ(RegisterSnapshot(cpu), expected); // cycles stay 0
}

// FD is followed by DD, so IX is used: bit 0 is set at 0x5000 + 1, and IY + 1 is left untouched.
TEST_F(CpuIndexedTest, DdCbUsesTheLastIndexPrefix) {
    program(0x0100, {0xFD, 0xDD, 0xCB, 0x01, 0xC6}); // SET 0,(IX+1)
    cpu.IX = 0x5000;
    cpu.IY = 0x6000;
    run();
    EXPECT_EQ(cpu.memory[0x5001], 0x01);
    EXPECT_EQ(cpu.memory[0x6001], 0x00);
    EXPECT_EQ(cpu.PC, 0x0105);
}

TEST_F(CpuIndexedTest, LongPrefixChainKeepsItsMeaning) {
    for (int i = 0; i < 40; ++i)
        cpu.memory[0x0100 + i] = i % 3 == 0 ? 0xDD : 0xFD;
    load(0x0100 + 40, {0xDD, 0x21, 0x34, 0x12, 0x3C});
    cpu.PC = 0x0100;
    int steps = 0;
    // The loop stops once PC reaches 0x012C, where INC A sits, so INC A never runs. The step cap
    // keeps a step that fails to advance from looping forever.
    while (cpu.PC < 0x0100 + 44 && steps < 100) {
        run();
        ++steps;
    }
    RegisterSnapshot expected(*std::make_unique<Z80Cpu>());
    // R = 44 means every prefix byte was counted as a fetch.
    expected.PC = 0x0100 + 44, expected.IX = 0x1234, expected.R = 44; // IY, A and cycles stay 0
    EXPECT_EQ(RegisterSnapshot(cpu), expected);
}

// Memory full of prefixes has no instruction to end on; each step still
// returns, and the processor keeps moving through memory.
TEST_F(CpuIndexedTest, MemoryFullOfPrefixesDoesNotTrapAStep) {
    for (int i = 0; i < 65536; ++i)
        cpu.memory[i] = i % 2 ? 0xDD : 0xFD;
    // Each step must change PC, so a step that consumed nothing would fail. The final cycle count
    // of 0 shows that prefix-only steps charge nothing.
    uint16_t previous = cpu.PC;
    for (int i = 0; i < 10000; ++i) {
        run();
        EXPECT_NE(cpu.PC, previous);
        previous = cpu.PC;
    }
    EXPECT_EQ(cpu.cycles, 0u);
}

} // namespace
} // namespace corvel::testing
