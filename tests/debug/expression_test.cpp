/*
 * Exercises the debugger's expression language and its register writer against one Z80Cpu whose
 * registers, memory and labels SetUp fills with known values. Expression::compile parses text
 * once, optionally against a SymbolTable for labels, and the compiled object is then evaluated
 * against the machine as it changes. Compile failures carry a 1-based column and a message that
 * starts with "column N: ". Evaluation failures come back inside the result, and isTrue counts
 * them as true. writeRegister, writeFlag and findRegister set and read machine state by name.
 */
#include "cpu/z80_cpu.h"
#include "debuginfo/debug_info.h"
#include "debugger/expression.h"
#include "debugger/registers.h"
#include "debug_test_support.h"

#include <gtest/gtest.h>
#include <memory>

namespace corvel::debug {
namespace {

class Expressions : public testing::Test {
protected:
    // The values are chosen so memory reads can be traced through registers: HL, HL+1 and HL+2
    // hold 0x41, 0x42 and 0x00, IX-1 and IX+5 hit 0x8FFF and 0x9005, SP points at the
    // little-endian word 0x1234, and address 0 holds 0xEE for the wrap-around case.
    void SetUp() override {
        machine->reset();
        machine->A = 0x0D;
        machine->F = FlagZ | FlagC;
        machine->BC = 0x1234;
        machine->DE = 0x8001;
        machine->HL = 0x8000;
        machine->IX = 0x9000;
        machine->IY = 0xA0FF;
        machine->SP = 0xFFF0;
        machine->PC = 0x0150;
        machine->I = 0x3F;
        machine->R = 0x45;
        machine->afAlt = 0xBEEF;
        machine->bcAlt = 0x0102;
        machine->deAlt = 0x0304;
        machine->hlAlt = 0x0506;
        machine->iff1 = 1;
        machine->interruptMode = 2;
        machine->memory[0x8000] = 0x41;
        machine->memory[0x8001] = 0x42;
        machine->memory[0x8002] = 0x00;
        machine->memory[0x9005] = 0x77;
        machine->memory[0x8FFF] = 0x99;
        machine->memory[0xFFF0] = 0x34;
        machine->memory[0xFFF1] = 0x12;
        machine->memory[0x0000] = 0xEE;
        symbols.add("buffer", 0x8000);
        symbols.add("_count", 0x8002);
        symbols.add("Loop", 0x0150);
    }
    std::unique_ptr<Z80Cpu> machine = std::make_unique<Z80Cpu>();
    SymbolTable symbols;
};

// Worked examples from the table: AF is 0x0D41 because F reads 0x41. "(SP+16)" is 0xFFF0+16 =
// 0x10000, which wraps to address 0 and gives 0xEE. "(HL).w" combines 0x41 at HL with 0x42 at HL+1
// into 0x4241. "A & 0x0F | 0x30" is (0x0D & 0x0F) | 0x30 = 0x3D, so & binds tighter than |.
// "count" finds "_count".
TEST_F(Expressions, ValuesOfRegistersFlagsMemoryAndLabels) {
    struct Case {
        const char* text;
        int64_t expected;
    } cases[] = {
        // registers, any case
        {"A", 0x0D},
        {"a", 0x0D},
        {"F", FlagZ | FlagC},
        {"B", 0x12},
        {"C", 0x34},
        {"BC", 0x1234},
        {"D", 0x80},
        {"E", 0x01},
        {"H", 0x80},
        {"L", 0x00},
        {"hl", 0x8000},
        {"AF", 0x0D41},
        {"IX", 0x9000},
        {"IY", 0xA0FF},
        {"IYH", 0xA0},
        {"IYL", 0xFF},
        {"SP", 0xFFF0},
        {"PC", 0x0150},
        {"$", 0x0150},
        {"I", 0x3F},
        {"R", 0x45},
        {"AF'", 0xBEEF},
        {"af'", 0xBEEF},
        {"A'", 0xBE},
        {"F'", 0xEF},
        {"BC'", 0x0102},
        {"DE'", 0x0304},
        {"HL'", 0x0506},
        {"L'", 0x06},
        {"IFF1", 1},
        {"IFF2", 0},
        {"IM", 2},
        // conditions and flag bits
        {"Z", 1},
        {"NZ", 0},
        {"NC", 0},
        {"CF", 1},
        {"HF", 0},
        {"S", 0},
        {"P", 1},
        {"M", 0},
        {"PE", 0},
        {"PO", 1},
        {"PV", 0},
        {"N", 0},
        {"ZF", 1},
        // numbers in the assemblers' spellings
        {"$8000", 0x8000},
        {"0x8000", 0x8000},
        {"8000h", 0x8000},
        {"0FFH", 0xFF},
        {"32768", 32768},
        {"%1010", 10},
        {"0b1010", 10},
        {"'A'", 65},
        // memory: an address in parentheses; .w, word() and byte()
        {"(HL)", 0x41},
        {"(HL).b", 0x41},
        {"(HL).w", 0x4241},
        {"word(HL)", 0x4241},
        {"byte(HL+1)", 0x42},
        {"(HL+1)", 0x42},
        {"(IX+5)", 0x77},
        {"(IX-1)", 0x99},
        {"(buffer+1)", 0x42},
        {"(SP).w", 0x1234},
        {"(DE-1)", 0x41},
        {"($8000)", 0x41},
        {"(0)", 0xEE},
        {"(SP+16)", 0xEE} /* wraps at 64 KiB */,
        // labels: case-sensitive, C names find sdcc's _name
        {"buffer", 0x8000},
        {"Loop", 0x0150},
        {"count", 0x8002},
        {"PC == Loop", 1},
        // operators and precedence
        {"A == 0x0D", 1},
        {"A != 13", 0},
        {"(HL) != 0", 1},
        {"A < 14", 1},
        {"A <= 13", 1},
        {"A > 13", 0},
        {"A >= 13", 1},
        {"1 + 2 * 3", 7},
        {"(A + 1) * 2", 28},
        {"10 / 3", 3},
        {"10 % 3", 1},
        {"-1", -1},
        {"~0 & 0xFF", 0xFF},
        {"!A", 0},
        {"!0", 1},
        {"A & 0x0F | 0x30", 0x3D},
        {"A ^ 0xFF", 0xF2},
        {"1 << 4", 16},
        {"HL >> 8", 0x80},
        {"Z && A == 13", 1},
        {"NZ || B == 0x12", 1},
        {"NZ && B", 0},
        {"1 == 1 == 1", 1},
        {"2 - 3 - 4", -5},
        {"A != 0 && 26 / A == 2", 1},
        {"  A  ==  0x0D  ", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CompileResult compiled = Expression::compile(c.text, &symbols);
        ASSERT_TRUE(compiled.expression) << compiled.error;
        EvaluationResult result = compiled.expression->evaluate(*machine);
        ASSERT_TRUE(result.ok()) << result.error;
        EXPECT_EQ(result.value, c.expected);
    }
}

// With HL=0x8000 the byte is 'A', so the condition is false. With HL=0x8001 it reads 'B', but Z is
// still set, so NZ fails. Clearing F makes it true, and zeroing the byte makes it false again.
TEST_F(Expressions, CompiledOnceFollowsTheMachine) {
    CompileResult compiled = Expression::compile("(HL) == 'B' && NZ", &symbols);
    ASSERT_TRUE(compiled.expression);
    const Expression& condition = *compiled.expression;
    EXPECT_FALSE(condition.isTrue(*machine));
    machine->HL = 0x8001;
    EXPECT_FALSE(condition.isTrue(*machine));
    machine->F = 0;
    EXPECT_TRUE(condition.isTrue(*machine));
    machine->memory[0x8001] = 0;
    EXPECT_FALSE(condition.isTrue(*machine));
    EXPECT_EQ(condition.text(), "(HL) == 'B' && NZ");
}

// Columns may point one past the text: "   " reports column 4 and "A ==" column 5, where the end
// was reached. Each error must contain the phrase and also start with its column.
TEST_F(Expressions, ErrorsSayWhere) {
    struct Case {
        const char* text;
        size_t column;
        const char* message;
    } cases[] = {
        {"", 1, "empty expression"},
        {"   ", 4, "empty expression"},
        {"A ==", 5, "unexpected end"},
        {"A == nowhere", 6, "unknown name 'nowhere'"},
        {"buffer + Buffer", 10, "unknown name 'Buffer'"},
        {"(HL", 4, "expected ')'"},
        {"word(HL", 8, "expected ')'"},
        {"A B", 3, "unexpected 'B'"},
        {"A == 0x", 6, "number without digits"},
        {"12G", 1, "bad digit 'G'"},
        {"0x123456789", 1, "too large"},
        {"A # 2", 3, "unexpected '#'"},
        {"XY'", 1, "unknown register"},
        {"'ab'", 1, "a character"},
        {"A)", 2, "unexpected ')'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CompileResult compiled = Expression::compile(c.text, &symbols);
        ASSERT_FALSE(compiled.expression);
        EXPECT_EQ(compiled.column, c.column) << compiled.error;
        EXPECT_NE(compiled.error.find(c.message), std::string::npos) << compiled.error;
        EXPECT_EQ(compiled.error.rfind("column " + std::to_string(c.column) + ": ", 0), 0u)
            << compiled.error;
    }
    CompileResult noLabels = Expression::compile("buffer");
    ASSERT_FALSE(noLabels.expression);
    EXPECT_NE(noLabels.error.find("no labels loaded"), std::string::npos) << noLabels.error;
}

// A is 13, so the divisor is 0. evaluate reports this as an error rather than a value, and isTrue
// answers true so that a breakpoint with a faulty condition still stops.
TEST_F(Expressions, EvaluationErrorsAreResultsAndStopAConditionSafely) {
    CompileResult compiled = Expression::compile("10 / (A - 13)", &symbols);
    ASSERT_TRUE(compiled.expression);
    EvaluationResult result = compiled.expression->evaluate(*machine);
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(result.error, "division by zero");
    EXPECT_TRUE(compiled.expression->isTrue(*machine))
        << "a faulty condition stops rather than hides";
    // Overflow wraps instead of being undefined.
    CompileResult huge = Expression::compile("0xFFFFFFFF * 0xFFFFFFFF * 0xFFFFFFFF * -1 / -1 % -1");
    ASSERT_TRUE(huge.expression);
    EXPECT_TRUE(huge.expression->evaluate(*machine).ok());
}

// The expected value is the byte at address 1, not the number 1. A run of 5000 unary minus signs
// must make compile return no expression.
TEST_F(Expressions, DeepNestingIsBoundedNotACrash) {
    std::string deep(2000, '(');
    deep += "1";
    deep += std::string(2000, ')');
    CompileResult compiled = Expression::compile(deep);
    ASSERT_TRUE(compiled.expression) << compiled.error;
    EXPECT_EQ(compiled.expression->evaluate(*machine).value, machine->memory[1]);
    CompileResult tooLong = Expression::compile(std::string(5000, '-') + "1");
    EXPECT_FALSE(tooLong.expression);
}

// A snapshot of the register fields, including the alternates, interrupt flags and mode, used to
// show that a refused write changed nothing.
std::vector<int64_t> registersOf(const Z80Cpu& m) {
    return {m.AF, m.BC,    m.DE,    m.HL,    m.IX,    m.IY,   m.SP,   m.PC,           m.I,
            m.R,  m.afAlt, m.bcAlt, m.deAlt, m.hlAlt, m.iff1, m.iff2, m.interruptMode};
}

// The cases run in order on one machine, so later cases see earlier writes. "a" = -1 stores 0xFF,
// which makes F = 0xC1 read back as AF 0xFFC1. "E'" = 0x11 keeps D' from 0x0304, giving DE'
// 0x0311. PC = -2 becomes 0xFFFE.
TEST_F(Expressions, RegistersAndFlagsAreSetByName) {
    struct Case {
        const char* name;
        int64_t value;
        const char* readBack;
        uint32_t expected;
    } cases[] = {
        {"A", 0x7F, "A", 0x7F},
        {"a", -1, "A", 0xFF},
        {"HL", 0x1234, "H", 0x12},
        {"sp", 0x8000, "SP", 0x8000},
        {"BC'", 0xCAFE, "B'", 0xCA},
        {"E'", 0x11, "DE'", 0x0311},
        {"IXH", 0x55, "IX", 0x5500},
        {"PC", -2, "PC", 0xFFFE},
        {"IM", 1, "IM", 1},
        {"IFF2", 1, "IFF2", 1},
        {"F", 0xC1, "AF", 0xFFC1} /* A is 0xFF from above */,
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(writeRegister(*machine, c.name, c.value), std::nullopt);
        EXPECT_EQ(findRegister(c.readBack)->read(*machine), c.expected);
    }
    // These bound what is accepted: an 8-bit register refuses 256 and -129, HL refuses 0x10000,
    // and IM 3 and IFF1 2 are refused. Each error must name the register.
    struct Refused {
        const char* name;
        int64_t value;
    } refused[] = {{"A", 256},  {"A", -129}, {"HL", 0x10000}, {"IM", 3},
                   {"IFF1", 2}, {"Q", 1},    {"HL''", 1}};
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.name);
        auto before = registersOf(*machine);
        auto error = writeRegister(*machine, r.name, r.value);
        ASSERT_TRUE(error);
        EXPECT_NE(error->find(r.name), std::string::npos) << *error;
        EXPECT_EQ(registersOf(*machine), before) << "nothing changed";
    }

    // Starting from F = 0, the six names must set exactly their six bits. "z" shows that flag
    // names match in any case, and an unknown flag gets an error.
    machine->F = 0;
    for (const char* flag : {"S", "Z", "H", "PV", "N", "C"})
        EXPECT_EQ(writeFlag(*machine, flag, true), std::nullopt) << flag;
    EXPECT_EQ(machine->F, FlagS | FlagZ | FlagH | FlagPV | FlagN | FlagC);
    EXPECT_EQ(writeFlag(*machine, "z", false), std::nullopt);
    EXPECT_EQ(machine->F & FlagZ, 0);
    EXPECT_TRUE(writeFlag(*machine, "X", true));
    EXPECT_EQ(findRegister("nothing"), nullptr);
}

// The labels come from the z80asm .lbl fixture: the test relies on spin being 0x020B and table
// being 0x020F, so table+9 is 0x0218.
TEST(ExpressionsOnAProgram, LabelsFromARealSymbolFile) {
    DebugInfo info;
    ASSERT_TRUE(loadDebugFile(test::fixture("z80asm_sample.lbl"), info).ok());
    auto machine = std::make_unique<Z80Cpu>();
    machine->PC = 0x020B;
    CompileResult atSpin = Expression::compile("PC == spin && (table+9) == 10", &info.symbols);
    ASSERT_TRUE(atSpin.expression) << atSpin.error;
    machine->memory[0x020F + 9] = 10;
    EXPECT_TRUE(atSpin.expression->isTrue(*machine));
    machine->PC = 0x0200;
    EXPECT_FALSE(atSpin.expression->isTrue(*machine));
}

} // namespace
} // namespace corvel::debug
