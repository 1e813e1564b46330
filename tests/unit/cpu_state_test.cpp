// Processor state: R and PC counting, wrap-around, stack, interrupts, reset.

#include "cpu_test_support.h"

#include <cstring>

namespace corvel::testing {
namespace {

// Tests the processor's bookkeeping: R counts fetches in its low seven bits and keeps bit 7, PC
// and operand reads wrap at 0xFFFF, and PUSH/POP wrap around the ends of memory. It also checks
// that acceptInterrupt pushes PC, clears both enables and jumps according to the mode, and that
// reset matches a fresh processor while keeping the port handlers. Parameterized suites feed
// tables of cases, named through nameOfCase, into a single test body each; the other tests drive
// the fixture's cpu directly. The cycle expectations show a coarse charge: 4 for unprefixed
// instructions, 0 for CB, ED and index forms, and 2 for an accepted interrupt.
class CpuStateTest : public CpuTest {};

// R counts every byte fetched at PC in its low seven bits; PC moves by the
// instruction's length; cycles follow the coarse charge.
struct CountingCase {
    const char* name;
    std::vector<uint8_t> bytes;
    uint8_t rBefore;
    uint8_t rAfter;
    uint16_t pcAfter; // instruction placed at 0x0100
    uint64_t cyclesAdded;
};

class CpuCounting : public CpuTest, public ::testing::WithParamInterface<CountingCase> {};

// SP and both index registers are set away from 0x0100, so stack and indexed writes cannot
// overwrite the instruction under test.
TEST_P(CpuCounting, AdvancesRAndPcPerFetchedByte) {
    const CountingCase& c = GetParam();
    for (size_t i = 0; i < c.bytes.size(); ++i)
        cpu.memory[0x0100 + i] = c.bytes[i];
    cpu.PC = 0x0100;
    cpu.SP = 0x8000;
    cpu.IX = cpu.IY = 0x4000;
    cpu.R = c.rBefore;
    run();
    EXPECT_EQ(cpu.R, c.rAfter);
    EXPECT_EQ(cpu.PC, c.pcAfter);
    EXPECT_EQ(cpu.cycles, c.cyclesAdded);
}

// Worked examples: 0x7F + 1 wraps the low seven bits to 0x00; 0xFF + 1 gives 0x80 with bit 7 kept;
// EdLdDeNn adds 4 to 0x7E, giving 0x02. CALL moves R from 0x10 to 0x13, so its stack writes are
// not counted. DD 00 charges 4, while the other prefixed rows charge 0.
INSTANTIATE_TEST_SUITE_P(Cpu, CpuCounting,
    ::testing::Values(CountingCase{"NopWrapsLowSevenBits", {0x00}, 0x7F, 0x00, 0x0101, 4},
                      CountingCase{"NopKeepsBit7", {0x00}, 0xFF, 0x80, 0x0101, 4},
                      CountingCase{"LdBcNn", {0x01, 0x34, 0x12}, 0x85, 0x88, 0x0103, 4},
                      CountingCase{"LdNnA", {0x32, 0x00, 0x50}, 0x00, 0x03, 0x0103, 4},
                      CountingCase{"JpNn", {0xC3, 0x00, 0x20}, 0x00, 0x03, 0x2000, 4},
                      CountingCase{"CallNn", {0xCD, 0x00, 0x20}, 0x10, 0x13, 0x2000, 4},
                      CountingCase{"Push", {0xC5}, 0x00, 0x01, 0x0101, 4},
                      CountingCase{"CbRlcB", {0xCB, 0x00}, 0x00, 0x02, 0x0102, 0},
                      CountingCase{"CbWrapsFrom7F", {0xCB, 0x00}, 0x7F, 0x01, 0x0102, 0},
                      CountingCase{"CbKeepsBit7", {0xCB, 0x00}, 0xFF, 0x81, 0x0102, 0},
                      CountingCase{"EdNeg", {0xED, 0x44}, 0x00, 0x02, 0x0102, 0},
                      CountingCase{"EdUndefined", {0xED, 0x00}, 0x00, 0x02, 0x0102, 0},
                      CountingCase{"EdLdNnBc", {0xED, 0x43, 0x00, 0x50}, 0x00, 0x04, 0x0104, 0},
                      CountingCase{"EdLdDeNn", {0xED, 0x5B, 0x00, 0x50}, 0x7E, 0x02, 0x0104, 0},
                      CountingCase{"LdIxNn", {0xDD, 0x21, 0x34, 0x12}, 0x00, 0x04, 0x0104, 0},
                      CountingCase{"IncIxD", {0xDD, 0x34, 0x05}, 0x00, 0x03, 0x0103, 0},
                      CountingCase{"LdIxDN", {0xFD, 0x36, 0x05, 0x99}, 0x00, 0x04, 0x0104, 0},
                      CountingCase{"DdCbDOp", {0xDD, 0xCB, 0x05, 0x06}, 0x00, 0x04, 0x0104, 0},
                      CountingCase{"DdPassesNopOn", {0xDD, 0x00}, 0x00, 0x02, 0x0102, 4},
                      CountingCase{"PrefixChain", {0xDD, 0xFD, 0x21, 0x34, 0x12}, 0x00, 0x05, 0x0105, 0}),
    nameOfCase);

// PC increments past 0xFFFF and wraps to 0x0000 once the opcode has been fetched.
TEST_F(CpuStateTest, OpcodeAtFFFFWrapsPcToZero) {
    cpu.memory[0xFFFF] = 0x3C; // INC A
    cpu.PC = 0xFFFF;
    run();
    EXPECT_EQ(cpu.A, 0x01);
    EXPECT_EQ(cpu.PC, 0x0000);
}

// The low operand byte comes from 0xFFFF and the high byte from 0x0000, leaving PC at 0x0001.
TEST_F(CpuStateTest, OperandStraddlingFFFFTakesHighByteFromZero) {
    cpu.memory[0xFFFE] = 0x01; // LD BC,nn
    cpu.memory[0xFFFF] = 0x34;
    cpu.memory[0x0000] = 0x12;
    cpu.PC = 0xFFFE;
    run();
    EXPECT_EQ(cpu.bc(), 0x1234);
    EXPECT_EQ(cpu.PC, 0x0001);
}

// PUSH BC / POP DE with the stack at the ends of memory.
struct StackCase {
    const char* name;
    uint16_t spBefore;
    uint16_t lowAddress;
    uint16_t highAddress;
    uint16_t spAfterPush;
};

class CpuStack : public CpuTest, public ::testing::WithParamInterface<StackCase> {};

// PUSH lowers SP by two and stores the high byte at the upper address. From SP = 0x0001, the high
// byte goes to 0x0000, the low byte to 0xFFFF, and SP ends at 0xFFFF; POP then reads them back and
// restores SP.
TEST_P(CpuStack, PushWritesLowByteBelowHighByteAndPopReadsThemBack) {
    const StackCase& c = GetParam();
    program(0x0100, {0xC5, 0xD1}); // PUSH BC; POP DE
    cpu.setBC(0xABCD);
    cpu.SP = c.spBefore;
    run();
    EXPECT_EQ(cpu.SP, c.spAfterPush);
    EXPECT_EQ(cpu.memory[c.lowAddress], 0xCD);
    EXPECT_EQ(cpu.memory[c.highAddress], 0xAB);
    run();
    EXPECT_EQ(cpu.de(), 0xABCD);
    EXPECT_EQ(cpu.SP, c.spBefore);
}

// From SP = 0x0000, subtracting 2 wraps to 0xFFFE, and the high byte lands at 0xFFFF.
INSTANTIATE_TEST_SUITE_P(
    Cpu, CpuStack,
    ::testing::Values(StackCase{"BelowTheTop", 0xFFFF, 0xFFFD, 0xFFFE, 0xFFFD},
                      // The POP starts at 0xFFFF and reads its high byte from 0.
                      StackCase{"StraddlingFFFF", 0x0001, 0xFFFF, 0x0000, 0xFFFF},
                      StackCase{"FromZero", 0x0000, 0xFFFE, 0xFFFF, 0xFFFE}),
    nameOfCase);

// acceptInterrupt in each mode.
struct InterruptCase {
    const char* name;
    int32_t mode;
    uint16_t target;
};

class CpuInterrupt : public CpuTest, public ::testing::WithParamInterface<InterruptCase> {};

// The word 0x5678 is stored low byte first at 0x12FE, with I = 0x12, and only mode 2 jumps through
// it. The old PC is pushed at 0x7FFE, cycles go from 100 to 102, and R is left as it was.
TEST_P(CpuInterrupt, PushesPcClearsEnablesAndJumps) {
    const InterruptCase& c = GetParam();
    cpu.interruptMode = c.mode;
    cpu.I = 0x12;
    cpu.memory[0x12FE] = 0x78;
    cpu.memory[0x12FF] = 0x56;
    cpu.PC = 0x4321;
    cpu.SP = 0x8000;
    cpu.iff1 = cpu.iff2 = 1;
    cpu.R = 0x20;
    cpu.cycles = 100;
    RegisterSnapshot expected(cpu);
    expected.PC = c.target, expected.SP = 0x7FFE, expected.iff1 = expected.iff2 = 0,
    expected.cycles = 102;
    cpu.acceptInterrupt();
    EXPECT_EQ(RegisterSnapshot(cpu), expected); // R as it was
    EXPECT_EQ(cpu.readWord(0x7FFE), 0x4321);
}

// Mode 0 and the out-of-range mode 5 both behave like mode 1 and jump to 0x0038.
INSTANTIATE_TEST_SUITE_P(Cpu, CpuInterrupt,
                         ::testing::Values(InterruptCase{"Mode0AsMode1", 0, 0x0038},
                                           InterruptCase{"Mode1", 1, 0x0038},
                                           InterruptCase{"Mode2ReadsTableAtI12FE", 2, 0x5678},
                                           InterruptCase{"UnknownModeAsMode1", 5, 0x0038}),
                         nameOfCase);

// The enables are already set right after EI, so an interrupt accepted then pushes 0x0101, the
// address of INC A. Since A is still 0, INC A has not run yet.
TEST_F(CpuStateTest, InterruptAfterEiComesBeforeTheNextInstruction) {
    program(0x0100, {0xFB, 0x3C}); // EI; INC A
    cpu.SP = 0x8000;
    cpu.interruptMode = 1;
    run();
    ASSERT_EQ(cpu.iff1, 1);
    ASSERT_EQ(cpu.iff2, 1);
    cpu.acceptInterrupt();
    EXPECT_EQ(cpu.A, 0x00);
    EXPECT_EQ(cpu.PC, 0x0038);
    EXPECT_EQ(cpu.readWord(cpu.SP), 0x0101);
}

// HALT leaves PC past itself at 0x0201. Accepting the interrupt clears halted and pushes 0x0201,
// so returning from the handler continues after the HALT.
TEST_F(CpuStateTest, InterruptWhileHaltedReturnsAfterTheHalt) {
    program(0x0200, {0x76}); // HALT
    cpu.SP = 0x8000;
    cpu.iff1 = cpu.iff2 = 1;
    run();
    ASSERT_EQ(cpu.halted, 1);
    ASSERT_EQ(cpu.PC, 0x0201);
    const uint64_t cyclesBefore = cpu.cycles;
    cpu.acceptInterrupt();
    EXPECT_EQ(cpu.halted, 0);
    EXPECT_EQ(cpu.iff1, 0);
    EXPECT_EQ(cpu.iff2, 0);
    EXPECT_EQ(cpu.readWord(cpu.SP), 0x0201);
    EXPECT_EQ(cpu.cycles, cyclesBefore + 2);
}

TEST_F(CpuStateTest, DiClearsBothEnables) {
    program(0x0100, {0xF3});
    cpu.iff1 = cpu.iff2 = 1;
    run();
    EXPECT_EQ(cpu.iff1, 0);
    EXPECT_EQ(cpu.iff2, 0);
}

// recordPorts(0x5A) installs handlers that read back 0x5A. After reset, registers and memory are
// compared against a freshly built Z80Cpu, and readPort still returns 0x5A, which shows the
// handlers survive reset.
TEST_F(CpuStateTest, ResetZeroesEverythingButKeepsPortHandlers) {
    recordPorts(0x5A);
    fillRegisters(cpu);
    cpu.F = 0xFF, cpu.PC = 0x1234, cpu.R = 0xC5, cpu.iff1 = cpu.iff2 = cpu.halted = 1;
    cpu.interruptMode = 2;
    cpu.cycles = 999;
    std::memset(cpu.memory, 0xEE, sizeof cpu.memory);
    cpu.reset();

    auto fresh = std::make_unique<Z80Cpu>();
    EXPECT_TRUE(RegisterSnapshot(cpu) == RegisterSnapshot(*fresh));
    EXPECT_EQ(std::memcmp(cpu.memory, fresh->memory, sizeof cpu.memory), 0);
    ASSERT_TRUE(cpu.readPort);
    ASSERT_TRUE(cpu.writePort);
    EXPECT_EQ(cpu.readPort(0x0080), 0x5A);
}

} // namespace
} // namespace corvel::testing
