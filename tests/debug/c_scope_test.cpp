// C scopes, C expressions, ports and names, on tests/debug/programs/scopes.c
// built with sdcc --debug and run to its halt in the innermost block.

#include "cpu/z80_cpu.h"
#include "debug_test_support.h"
#include "debugger/c_variables_view.h"
#include "debugger/expression.h"
#include "debuginfo/debug_info.h"
#include "loader/program_loader.h"
#include "machine/ports.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace corvel::debug {
namespace {

using test::fixture;

// Loads the debug files beside scopes.ihx, then runs the program from reset to its halt in main.
// Recorded port writes and the key queue are cleared first, and writes go to handlePortWrite, so
// the port values seen later come from this run only.
class ScopesAtHalt : public testing::Test {
protected:
    void SetUp() override {
        BesideResult loaded = loadDebugFilesBeside(fixture("scopes.ihx"), info);
        ASSERT_TRUE(loaded.errors.empty()) << loaded.errors[0].text();
        cpu.reset();
        forgetPortWrites();
        keyQueue.clear();
        cpu.readPort = [](uint16_t) { return uint8_t(0); };
        cpu.writePort = handlePortWrite;
        ASSERT_TRUE(loadIntelHex(fixture("scopes.ihx").c_str()));
        for (int steps = 0; steps < 100000 && !cpu.halted; ++steps)
            cpu.step();
        ASSERT_TRUE(cpu.halted);
        // The halt is taken as the byte before PC, and every scope lookup at the halt uses this
        // address.
        halt = uint16_t(cpu.PC - 1);
        ASSERT_EQ(info.program.functionAt(halt), info.program.findFunction("main"));
    }
    // Drops the port handler so that nothing run after this test reaches it through the shared
    // cpu.
    void TearDown() override { cpu.writePort = {}; }

    // The address of the first C line record on the source line holding text.
    uint16_t lineAddress(const std::string& text) {
        int line = test::lineContaining(test::programSource("scopes.c"), text);
        // Scans 0x100 to 0x3FF for the first address whose line record is on that line; if there
        // is none it returns 0 and records a failure.
        for (uint16_t address = 0x100; address < 0x400; ++address)
            if (auto at = info.lines.find(address); at && at->line == line)
                return address;
        ADD_FAILURE() << "no code on the line of " << text;
        return 0;
    }
    std::vector<std::string> localNames(uint16_t pc) {
        std::vector<std::string> names;
        for (const CVariable* v : info.program.localsInScope(pc))
            names.push_back(v->name + "@" + std::to_string(v->level));
        std::sort(names.begin(), names.end());
        return names;
    }
    EvaluationResult evaluate(const std::string& text, uint16_t pc) {
        // The CScope makes C names resolve as they would at pc. A compile error comes back as a
        // result with value 0 and the error text.
        CScope scope{&info.program, pc};
        CompileResult compiled = Expression::compile(text, &info.symbols, &scope);
        if (!compiled.expression)
            return EvaluationResult(0, compiled.error);
        return compiled.expression->evaluate(cpu);
    }
    const CVariable& global(const std::string& name) {
        const CVariable* found = info.program.findGlobal(name);
        EXPECT_TRUE(found) << name;
        // Returned on a miss so that callers keep a valid reference.
        static CVariable none;
        return found ? *found : none;
    }

    DebugInfo info;
    uint16_t halt = 0;
};

TEST_F(ScopesAtHalt, LocalsAreThoseInScopeAtTheLineInnermostFirst) {
    // In the innermost block the local outer hides the global, and the
    // loop body's inner is in scope.
    EXPECT_EQ(localNames(halt), (std::vector<std::string>{"inner@3", "outer@4", "total@1"}));
    // On the loop body's line outer is not yet in scope; on the port_border line only total is.
    EXPECT_EQ(localNames(lineAddress("total += inner;")), (std::vector<std::string>{"inner@3", "total@1"}));
    EXPECT_EQ(localNames(lineAddress("port_border = 3;")), (std::vector<std::string>{"total@1"}));
    EXPECT_EQ(localNames(0x0000), std::vector<std::string>{}) << "outside C functions: none";
}

TEST_F(ScopesAtHalt, CExpressionsAtTheHalt) {
    // items' address is read first, since several expected values are offsets from it.
    const uint16_t items = global("items").location.address;
    struct Case {
        const char* text;
        int64_t value;
    } cases[] = {
        {"outer", 7},                                  // the local, not the global 1
        {"inner", 20},
        {"total", 35},                                 // 5 + 0 + 10 + 20
        {"count == 2", 1},
        {"inner * 2 - outer", 33},
        {"-inner", -20},
        {"items[1].id", 20},                           // twice(10)
        {"items[2].next == &items[0]", 1},
        {"items[2].next->id + 1", 1},                  // items[0].id is twice(0)
        {"(*items[2].next).id", 0},
        {"&items[1]", items + 4},                      // an item takes 4 bytes
        {"items + 2", items + 8},
        {"&items[2] - &items[0]", 2},
        {"(unsigned char)-1", 255},
        {"(signed char)200", -56},
        {"*(unsigned char*)&outer", 7},
        {"((struct item*)0x0000 + 1) == (struct item*)4", 1},
        {"twice", info.program.findFunction("twice")->start},
        {"$pc", cpu.PC},
        {"$hl", cpu.HL},
        {"$c", cpu.C},
    };
    // Casts and pointer arithmetic follow C. (signed char)200 is 200 - 256 = -56, and items + 2
    // steps 2 × 4 = 8 bytes. &items[2] - &items[0] divides that 8-byte gap by 4 to give 2.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EvaluationResult result = evaluate(c.text, halt);
        ASSERT_TRUE(result.ok()) << result.error;
        EXPECT_EQ(result.value, c.value);
    }
    // A struct-valued expression yields its type and its address, not a number.
    EvaluationResult item = evaluate("items[1]", halt);
    ASSERT_TRUE(item.ok()) << item.error;
    ASSERT_TRUE(item.type);
    EXPECT_EQ(item.type->name(), "struct item");
    EXPECT_EQ(item.address, uint16_t(items + 4)) << "a struct is shown from its place";
}

TEST_F(ScopesAtHalt, CExpressionErrorsSayWhy) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"p", "unknown name 'p'"},
        {"v", "'v' is not in scope here"},
        {"items[0].nope", "no member 'nope' in struct item"},
        {"count->id", "-> needs a pointer to a struct"},
        {"items[0] + 1", "a struct item is not a number"},
        {"*count", "* and [] need a pointer or an array"},
        {"&$a", "& needs a variable"},
        {"port_data", "'port_data' is I/O port 0x81"},
        {"(struct nothing*)0", "no struct 'nothing'"},
        {"$q", "unknown register '$q'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EvaluationResult result = evaluate(c.text, halt);
        ASSERT_FALSE(result.ok());
        // Each error is matched as a substring, so extra context around it is allowed.
        EXPECT_NE(result.error.find(c.error), std::string::npos) << result.error;
    }
}

TEST_F(ScopesAtHalt, ParametersInRegistersAndConditionsAsTheDebuggerUsesThem) {
    const CFunction* twice = info.program.findFunction("twice");
    ASSERT_TRUE(twice);
    cpu.HL = 0xFFFE; // v lives in l and h
    // Evaluated at twice's first address so that v is in scope: HL = 0xFFFE reads as -2, and v + 1
    // is -1.
    EvaluationResult v = evaluate("v + 1", uint16_t(twice->start));
    ASSERT_TRUE(v.ok()) << v.error;
    EXPECT_EQ(v.value, -1);

    CScope scope{&info.program, halt};
    // The condition is compiled once and tested twice. isTrue reads memory at each call, so
    // writing 1 into count turns the same condition false.
    CompileResult condition = Expression::compile("count == 2 && outer > 5", &info.symbols, &scope);
    ASSERT_TRUE(condition.expression) << condition.error;
    EXPECT_TRUE(condition.expression->isTrue(cpu));
    cpu.memory[global("count").location.address] = 1;
    EXPECT_FALSE(condition.expression->isTrue(cpu));

    // Without a C scope the same text is read as assembly: C is a register.
    cpu.C = 0x21;
    CompileResult assembly = Expression::compile("C", &info.symbols);
    ASSERT_TRUE(assembly.expression);
    EXPECT_EQ(assembly.expression->evaluate(cpu).value, 0x21);
}

TEST_F(ScopesAtHalt, PortsShowTheLastByteWrittenAndAreNeverRead) {
    EXPECT_EQ(global("port_border").location.kind, CLocation::Kind::Port);
    EXPECT_EQ(formatVariable(global("port_border"), cpu, info.program), "7 '\\x07' (last written)");
    // A key is queued to show that formatting port_data performs no IN: the key is still waiting
    // afterwards.
    pushKey('k');
    EXPECT_EQ(formatVariable(global("port_data"), cpu, info.program),
              "<not written yet> <input port 0x81: not read>");
    EXPECT_EQ(keyQueue.size(), 1u) << "the key stays for the program";
    keyQueue.clear();
}

TEST_F(ScopesAtHalt, CodeIsNamedByFunctionsAndLabelsOnly) {
    const CFunction* twice = info.program.findFunction("twice");
    ASSERT_TRUE(twice);
    // describe names an address by its function plus an offset, and it does so for a static
    // function too.
    EXPECT_EQ(info.symbols.describe(uint16_t(twice->start + 2)), "twice+2") << "a static function";
    EXPECT_EQ(info.symbols.find("twice"), twice->start);
    std::optional<uint16_t> codeStart = info.symbols.find("s__CODE");
    ASSERT_TRUE(codeStart) << "area starts stay usable";
    // Area-start labels such as s__CODE can be found by name but never appear among the labels of
    // an address.
    for (const std::string& name : info.symbols.labelsAt(*codeStart))
        EXPECT_NE(name.rfind("s__", 0), 0u) << name;
    EXPECT_TRUE(info.symbols.labelsAt(0x42).empty()) << "a port names no code";
    // The streamed labelsAt(0x0000)[0] is evaluated only on failure, when the list is not empty.
    EXPECT_TRUE(info.symbols.labelsAt(0x0000).empty()) << info.symbols.labelsAt(0x0000)[0];
}

TEST_F(ScopesAtHalt, SetVariableOnGlobalsLocalsAndMembers) {
    CVariablesView view(1000);
    view.setProgram(&info.program);
    const int64_t globals = view.globalsReference();
    CVariablesView::SetResult set = view.set(globals, "count", 1, cpu);
    EXPECT_EQ(set.error, "");
    // set writes count's byte in memory and returns the new value formatted as the view shows it.
    EXPECT_EQ(set.value, "1 '\\x01'");
    EXPECT_EQ(cpu.memory[global("count").location.address], 1);
    // Each rejected set returns a non-empty error: 256 does not fit count's byte, arrays are not
    // set whole, and ports are never written.
    EXPECT_NE(view.set(globals, "count", 256, cpu).error, "") << "does not fit";
    EXPECT_NE(view.set(globals, "items", 1, cpu).error, "") << "an array is not set whole";
    EXPECT_NE(view.set(globals, "port_border", 1, cpu).error, "") << "no OUT from the debugger";

    std::optional<int64_t> locals = view.localsReference(halt);
    ASSERT_TRUE(locals);
    // outer lives in the stack frame. The set writes there, evaluating outer reads -3 back, and IX
    // is left as it was.
    EXPECT_EQ(view.set(*locals, "outer", -3, cpu).value, "-3");
    EXPECT_EQ(evaluate("outer", halt).value, -3);
    EXPECT_EQ(evaluate("$ix", halt).value, cpu.IX);

    // Drills down from the globals to items, then to its three elements, then sets field id of
    // element 1 through that element's reference.
    auto list = view.variables(globals, cpu);
    ASSERT_TRUE(list);
    auto items = std::find_if(list->begin(), list->end(), [](const ShownVariable& v) { return v.name == "items"; });
    ASSERT_NE(items, list->end());
    auto elements = view.variables(items->reference, cpu);
    ASSERT_TRUE(elements && elements->size() == 3);
    EXPECT_EQ(view.set((*elements)[1].reference, "id", 99, cpu).value, "99");
    EXPECT_EQ(evaluate("items[1].id", halt).value, 99);
}

// A damaged or generated file may nest a type very deeply, or declare an
// array far larger than memory: neither may cost more than what is shown.
TEST(CdbBounds, AVeryDeepPointerTypeAndAHugeArray) {
    // Builds a global with 50000 nested pointer levels, followed by an array of 999999999 chars,
    // far beyond 64 KB.
    std::string deep = "S:G$deep$0_0$0({2}";
    for (int i = 0; i < 50000; ++i)
        deep += "DG,";
    deep += "SC:U),E,0,0\n";
    std::string path = test::writeTemporary("bounds.cdb", "M:bounds\n" + deep +
                                                              "L:G$deep$0_0$0:8000\n"
                                                              "S:G$buf$0_0$0({999999999}DA999999999d,SC:U),E,0,0\n"
                                                              "L:G$buf$0_0$0:9000\n");
    {
        CProgramInfo program;
        LineTable lines;
        LoadResult result = loadCdb(path, {}, program, lines);
        ASSERT_TRUE(result.ok());
        const CVariable* pointer = program.findGlobal("deep");
        ASSERT_TRUE(pointer);
        // Each pointer level adds one character to the type name, so the name is 50000 characters
        // longer than unsigned char.
        EXPECT_EQ(pointer->type->name().size(), std::string("unsigned char").size() + 50000);

        auto machine = std::make_unique<Z80Cpu>();
        // Memory is filled with 'x' so that buf reads as a string with no terminator.
        std::fill(std::begin(machine->memory), std::end(machine->memory), uint8_t('x'));
        CVariablesView view(1000);
        view.setProgram(&program);
        auto globals = view.variables(view.globalsReference(), *machine);
        ASSERT_TRUE(globals && globals->size() == 2);
        const ShownVariable& buffer = (*globals)[1];
        // childCount keeps the declared length even though memory holds far less.
        EXPECT_EQ(buffer.childCount, 999999999u);
        // The text is capped: a quote, 256 characters, a quote and "...", 1 + 256 + 1 + 3 = 261.
        EXPECT_EQ(buffer.value.size(), 256u + 5) << "the string is cut: \"...\"...";
        ChildPage page;
        // A page near the end asks for three elements from index 999999990, and only those are
        // built.
        page.start = 999999990;
        page.count = 3;
        auto elements = view.variables(buffer.reference, *machine, page);
        ASSERT_TRUE(elements && elements->size() == 3);
        EXPECT_EQ((*elements)[0].name, "[999999990]");
    } // the program and its types are freed here, one element after another
}

} // namespace
} // namespace corvel::debug
