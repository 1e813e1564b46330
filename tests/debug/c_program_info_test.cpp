/*
 * Checks what is read from sdcc debug files against a running Z80. The ShapesAtHalt fixture loads
 * shapes.cdb and then loads shapes.ihx into the shared cpu. It runs the program to its halt inside
 * main. Each of its tests then reads globals, locals, register variables, the children of arrays,
 * structs and pointers, and function ranges from info.program against that memory. The Cdb tests
 * give loadCdb small written files to check three things: malformed records are skipped with their
 * line numbers, a struct that contains itself stays finite, and an empty file is rejected. The
 * Examples tests load the debug files found beside the built examples, one in C and one in
 * assembly.
 */
#include "cpu/z80_cpu.h"
#include "debugger/c_variables_view.h"
#include "debuginfo/debug_info.h"
#include "debug_test_support.h"
#include "loader/program_loader.h"

#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>

namespace corvel::debug {
namespace {

using test::fixture;

// tests/debug/programs/shapes.c, built with sdcc --debug, run on the
// processor until the halt at the end of main.
class ShapesAtHalt : public testing::Test {
protected:
    // Order matters here. Debug info is loaded and checked first. The cpu is then reset and given
    // ports that read 0 and drop writes, and only after that is the program loaded, so the run
    // starts from reset with inert ports.
    void SetUp() override {
        LoadResult result = loadDebugFile(fixture("shapes.cdb"), info);
        ASSERT_TRUE(result.ok()) << result.error->text();
        // The streamed message is evaluated only when the expectation fails, that is when warnings
        // is not empty, so warnings[0] exists whenever it is read.
        EXPECT_TRUE(result.warnings.empty()) << result.warnings[0].text();
        cpu.reset();
        cpu.readPort = [](uint16_t) { return uint8_t(0); };
        cpu.writePort = [](uint16_t, uint8_t) {};
        ASSERT_TRUE(loadIntelHex(fixture("shapes.ihx").c_str()));
        // The 100000-step bound keeps a program that never halts from hanging the test; the
        // assertion below then reports it.
        for (int steps = 0; steps < 100000 && !cpu.halted; ++steps)
            cpu.step();
        ASSERT_TRUE(cpu.halted);
        const CFunction* main = info.program.findFunction("main");
        ASSERT_TRUE(main);
        // The address one below PC is looked up, since the halt is taken to be the byte before
        // where PC rests; that address must lie in main's range.
        ASSERT_EQ(info.program.functionAt(uint16_t(cpu.PC - 1)), main) << "halted inside main";
    }
    // Searches the globals when function is empty, otherwise that function's locals, and returns
    // the first match by name. On a miss it records a failure and returns a function-local static
    // default, so the caller still holds a valid reference and the test fails instead of crashing.
    const CVariable& variable(const std::string& name, const std::string& function = "") {
        auto candidates =
            function.empty() ? info.program.globals() : info.program.localsOf(function);
        for (const CVariable* candidate : candidates)
            if (candidate->name == name)
                return *candidate;
        ADD_FAILURE() << "no variable " << name;
        static CVariable none;
        return none;
    }
    // Formats with the fixture's cpu as it stands, so a test that changes registers or memory sees
    // the change.
    std::string value(const CVariable& v) { return formatVariable(v, cpu, info.program); }
    // The buffer holds "0x", four digits and the terminator: 0x1F becomes "0x001F", the form in
    // which pointers are expected.
    static std::string hex(uint16_t value) {
        char text[8];
        std::snprintf(text, sizeof text, "0x%04X", value);
        return text;
    }
    DebugInfo info;
};

TEST_F(ShapesAtHalt, GlobalsWithTheirTypesAndValues) {
    // Both addresses are read before the table. cursor's expected value is name's address in hex,
    // and origin's address is checked to be nonzero at the end.
    uint16_t nameAddress = variable("name").location.address;
    uint16_t originAddress = variable("origin").location.address;
    // The expected texts show the formatting rules. A char prints as its number and a quoted
    // character, char arrays print as strings, structs nested in an array collapse to {...}, and
    // pointers print as four-digit hex.
    struct Case {
        std::string name;
        CVariable::Scope scope;
        std::string type;
        std::string value;
    } cases[] = {
        {"origin", CVariable::Scope::Global, "struct point",
         "{x=-3, y=7 '\\x07', tag=305419896, next=0x0000}"},
        {"total", CVariable::Scope::Global, "long", "-300000"},
        {"counts", CVariable::Scope::Global, "unsigned int[4]", "[1, 1, 300, 40000]"},
        {"name", CVariable::Scope::Global, "unsigned char[6]", "\"hello\""},
        {"hidden", CVariable::Scope::FileStatic, "unsigned char", "201 '\\xc9'"},
        {"cursor", CVariable::Scope::Global, "unsigned char*", hex(nameAddress)},
        {"chain", CVariable::Scope::Global, "struct point[2]", "[{...}, {...}]"},
        {"grid", CVariable::Scope::Global, "unsigned char[2][3]", "[\"ab\", \"cd\"]"},
    };
    // Every case checks the scope, the type name, a memory location and the value text;
    // SCOPED_TRACE tags any failure with the variable's name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CVariable& v = variable(c.name);
        ASSERT_TRUE(v.type);
        EXPECT_EQ(v.scope, c.scope);
        EXPECT_EQ(v.type->name(), c.type);
        EXPECT_EQ(v.location.kind, CLocation::Kind::Memory);
        EXPECT_EQ(value(v), c.value);
    }
    EXPECT_NE(originAddress, 0);
}

TEST_F(ShapesAtHalt, LocalsWhereTheCdbSaysTheyLive) {
    // local's next field points at the global origin, so its expected text is built from origin's
    // address.
    const CVariable& local = variable("local", "main");
    EXPECT_EQ(local.location.kind, CLocation::Kind::Stack);
    // local lives in main's frame, so its address is IX plus a signed offset, taken in 16 bits:
    // with IX 0xFF00 and offset -4 it is 0xFEFC.
    EXPECT_EQ(addressOf(local, cpu), uint16_t(cpu.IX + local.location.frameOffset));
    EXPECT_EQ(value(local),
              "{x=1, y=1 '\\x01', tag=99, next=" + hex(variable("origin").location.address) + "}");

    // calls keeps Local scope while its location is Memory, unlike the stack locals of the same
    // function.
    const CVariable& calls = variable("calls", "scale");
    EXPECT_EQ(calls.scope, CVariable::Scope::Local);
    EXPECT_EQ(calls.location.kind, CLocation::Kind::Memory) << "a static local has an address";
    EXPECT_EQ(value(calls), "1");

    const CVariable& k = variable("k", "scale");
    EXPECT_EQ(k.location.kind, CLocation::Kind::Stack);
    EXPECT_GT(k.location.frameOffset, 0) << "a parameter lies above the frame pointer";

    // The names are sorted so the check does not depend on the order in which localsOf returns
    // them.
    std::vector<std::string> names;
    for (const CVariable* v : info.program.localsOf("scale"))
        names.push_back(v->name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"calls", "i", "k", "r", "v"}))
        << "no compiler spill slots";
}

TEST_F(ShapesAtHalt, RegisterVariablesReadTheRegistersTheCdbNames) {
    // The register list runs low byte first. HL = 0xFFFE puts 0xFE in l and 0xFF in h, which read
    // together as the signed 16-bit value -2.
    const CVariable& a = variable("a", "add");
    ASSERT_EQ(a.location.kind, CLocation::Kind::Registers);
    ASSERT_EQ(a.location.registers, (std::vector<std::string>{"l", "h"}));
    // A fresh cpu is used so the value comes only from HL, not from the halted program's
    // registers.
    auto machine = std::make_unique<Z80Cpu>();
    machine->HL = 0xFFFE;
    EXPECT_EQ(formatVariable(a, *machine, info.program), "-2");
    // A register variable has no address, so addressOf yields nullopt.
    EXPECT_EQ(addressOf(a, *machine), std::nullopt);
}

TEST_F(ShapesAtHalt, ChildrenOfArraysStructsAndPointers) {
    const CVariable& counts = variable("counts");
    ValueNode root{counts.name, counts.type, counts.location.address};
    // Without page arguments all four elements come back, each named by its index.
    auto elements = childrenOf(root, cpu.memory, info.program);
    ASSERT_EQ(elements.size(), 4u);
    EXPECT_EQ(elements[3].name, "[3]");
    // unsigned int takes 2 bytes here, so element 3 lies 3 × 2 = 6 bytes past the start.
    EXPECT_EQ(elements[3].address, counts.location.address + 6);
    EXPECT_EQ(elements[3].type->name(), "unsigned int");
    EXPECT_EQ(formatValue(*elements[3].type, elements[3].address, cpu.memory, info.program),
              "40000");

    // chain[1].next points at chain[0], whose y is -5.
    const CVariable& chain = variable("chain");
    auto links =
        childrenOf({chain.name, chain.type, chain.location.address}, cpu.memory, info.program);
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[1].address, chain.location.address + 9) << "struct point takes 9 bytes";
    auto fields = childrenOf(links[1], cpu.memory, info.program);
    ASSERT_EQ(fields.size(), 4u);
    EXPECT_EQ(fields[3].name, "next");
    EXPECT_EQ(fields[3].type->name(), "struct point*");
    // A pointer type has children: its single child is the pointee, named by putting * before the
    // field's name.
    ASSERT_TRUE(hasChildren(*fields[3].type));
    auto target = childrenOf(fields[3], cpu.memory, info.program);
    ASSERT_EQ(target.size(), 1u);
    EXPECT_EQ(target[0].name, "*next");
    // chain[1].next holds chain[0]'s address, so the pointee starts at chain's own address.
    EXPECT_EQ(target[0].address, chain.location.address);
    auto targetFields = childrenOf(target[0], cpu.memory, info.program);
    ASSERT_EQ(targetFields.size(), 4u);
    // Field 1 of struct point is y, which holds -5 in chain[0].
    EXPECT_EQ(formatValue(*targetFields[1].type, targetFields[1].address, cpu.memory, info.program),
              "-5 '\\xfb'");

    // Pages of a long array.
    const CVariable& name = variable("name");
    // Asking for ten children from index 4 of a six-element array gives only [4] and [5], because
    // the page stops at the array's end.
    auto page =
        childrenOf({name.name, name.type, name.location.address}, cpu.memory, info.program, 4, 10);
    ASSERT_EQ(page.size(), 2u);
    EXPECT_EQ(page[0].name, "[4]");
    // 111 is 'o', the fifth letter of "hello".
    EXPECT_EQ(formatValue(*page[0].type, page[0].address, cpu.memory, info.program), "111 'o'");
    // childCount gives the whole length, whatever page was read.
    EXPECT_EQ(childCount(*name.type, info.program), 6u);
    // A scalar such as the long total has nothing to expand.
    EXPECT_FALSE(hasChildren(*variable("total").type));
}

TEST_F(ShapesAtHalt, FunctionsWithRangesAndFiles) {
    for (const char* name : {"add", "scale", "main"}) {
        SCOPED_TRACE(name);
        const CFunction* function = info.program.findFunction(name);
        ASSERT_TRUE(function);
        // Each range runs from start inclusive to end exclusive: start < end, and end - 1 still
        // maps back to the same function.
        EXPECT_LT(function->start, function->end);
        EXPECT_EQ(function->file, "shapes.c") << "named as sdcc wrote it: no source folder given";
        // Only add is expected to be static.
        EXPECT_EQ(function->isStatic, std::string(name) == "add");
        EXPECT_EQ(info.program.functionAt(uint16_t(function->end - 1)), function);
    }
    EXPECT_EQ(info.program.functionAt(0x0000), nullptr) << "the start-up code has no C function";
}

TEST(Cdb, MalformedRecordsAreSkippedWithTheirLineNumber) {
    // The records on the third to ninth lines each draw one warning; the first, second and last
    // lines are kept.
    std::string path =
        test::writeTemporary("broken.cdb", "M:broken\n"
                                           "S:G$good$0_0$0({2}SI:S),E,0,0\n"
                                           "hello there\n"
                                           "S:G$bad$0_0$0({2}SI:S\n"
                                           "S:G$odd$0_0$0({2}QQ:S),E,0,0\n"
                                           "F:$nameless$0_0$0({2}DF,SI:S),C,0,0,0,0,0\n"
                                           "T:Fbroken$s[(garbage)]\n"
                                           "L:G$good$0_0$0:zz\n"
                                           "X:what\n"
                                           "L:G$good$0_0$0:8000\n");
    CProgramInfo program;
    LineTable lines;
    LoadResult result = loadCdb(path, {}, program, lines);
    // Malformed records only warn, so the load still succeeds.
    ASSERT_TRUE(result.ok());
    std::vector<int> warned;
    for (const Diagnostic& warning : result.warnings)
        warned.push_back(warning.line);
    // Each warning carries the 1-based line of the record it skipped, one warning per bad line.
    EXPECT_EQ(warned, (std::vector<int>{3, 4, 5, 6, 7, 8, 9}));
    // Only good survives. Its address comes from the last line, since the L record before it is
    // among the skipped ones.
    ASSERT_EQ(program.variables().size(), 1u);
    EXPECT_EQ(program.variables()[0].location.kind, CLocation::Kind::Memory);
    EXPECT_EQ(program.variables()[0].location.address, 0x8000);
}

TEST(Cdb, AStructThatContainsItselfStaysFinite) {
    // No compiler writes this; a damaged file may.
    std::string path = test::writeTemporary(
        "loop.cdb",
        "T:Fm$loop[({0}S:S$a$0_0$0({0}STloop:S),Z,0,0)({0}S:S$b$0_0$0({0}STloop:S),Z,0,0)]\n"
        "S:G$v$0_0$0({0}DA3d,STloop:S),E,0,0\n"
        "L:G$v$0_0$0:8000\n");
    CProgramInfo program;
    LineTable lines;
    ASSERT_TRUE(loadCdb(path, {}, program, lines).ok());
    ASSERT_EQ(program.variables().size(), 1u);
    const CVariable& v = program.variables()[0];
    // A zeroed 64 KB memory is enough here: the values do not matter, only that formatting and
    // expanding come to an end.
    std::vector<uint8_t> memory(65536);
    // Formatting returns text instead of following the self-reference without end.
    EXPECT_FALSE(formatValue(*v.type, v.location.address, memory.data(), program).empty());
    auto elements = childrenOf({v.name, v.type, v.location.address}, memory.data(), program);
    // Expanding the array gives its three elements and stops at that one level.
    EXPECT_EQ(elements.size(), 3u);
}

TEST(Cdb, AFileWithoutRecordsIsAnError) {
    // A file of nothing but blank lines holds no record. That is an error rather than an empty
    // program, and the error names the file's path.
    std::string path = test::writeTemporary("empty.cdb", "\n\n");
    CProgramInfo program;
    LineTable lines;
    LoadResult result = loadCdb(path, {}, program, lines);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error->file, path);
}

} // namespace
} // namespace corvel::debug

namespace corvel::debug {
namespace {

// The examples as the build writes them: what a debugger finds beside them.
TEST(Examples, TheCExampleBesideItsDebugFiles) {
    DebugInfo info;
    // With a source folder given, file names from the debug info resolve to full paths, so the
    // function files compare equal to source below.
    info.sourceSearch.folders.push_back(std::string(CORVEL_EXAMPLES_SOURCE) + "/c");
    // Finds and loads the debug files lying beside the built notes.hex.
    BesideResult result =
        loadDebugFilesBeside(std::string(CORVEL_EXAMPLES_BUILD) + "/notes.hex", info);
    ASSERT_TRUE(result.errors.empty()) << result.errors[0].text();
    std::string source = std::string(CORVEL_EXAMPLES_SOURCE) + "/c/notes.c";

    struct Case {
        std::string name;
        std::string type;
    } globals[] = {{"lines", "unsigned char[10][61]"}, {"line_count", "unsigned char"}};
    for (const Case& c : globals) {
        SCOPED_TRACE(c.name);
        auto all = info.program.globals();
        auto it = std::find_if(all.begin(), all.end(),
                               [&](const CVariable* v) { return v->name == c.name; });
        ASSERT_NE(it, all.end());
        EXPECT_EQ((*it)->type->name(), c.type);
        EXPECT_EQ((*it)->location.kind, CLocation::Kind::Memory);
        EXPECT_EQ(info.symbols.find(c.name), std::nullopt) << "static: sdcc exports no label";
    }
    for (const char* function : {"put_number", "read_line", "list_lines", "main"}) {
        const CFunction* described = info.program.findFunction(function);
        ASSERT_TRUE(described) << function;
        EXPECT_EQ(described->file, source) << function;
    }
    // Maps the source line that calls list_lines to its code addresses. The first of those
    // addresses must map back to the same line and lie inside main.
    auto breakpoint =
        info.lines.addressesFor(source, test::lineContaining(source, "list_lines();"));
    ASSERT_TRUE(breakpoint);
    auto back = info.lines.find(breakpoint->addresses.at(0));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->line, breakpoint->line);
    EXPECT_EQ(info.program.functionAt(breakpoint->addresses[0]), info.program.findFunction("main"));
}

TEST(Examples, AnAssemblyExampleBesideItsPasmoSymbols) {
    DebugInfo info;
    info.sourceSearch.folders.push_back(CORVEL_EXAMPLES_SOURCE);
    BesideResult result =
        loadDebugFilesBeside(std::string(CORVEL_EXAMPLES_BUILD) + "/echo_im1.bin", info);
    ASSERT_TRUE(result.errors.empty()) << result.errors[0].text();
    std::string source = std::string(CORVEL_EXAMPLES_SOURCE) + "/echo_im1.asm";
    // handler sits at 0x0038, the address to which Z80 interrupt mode 1 jumps.
    EXPECT_EQ(info.symbols.find("handler"), 0x0038);
    auto start = info.symbols.find("start");
    ASSERT_TRUE(start);
    // The line table maps start's address back to the source line that holds its label.
    auto line = info.lines.find(*start);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->file, source);
    EXPECT_EQ(line->line, test::lineContaining(source, "start:"));
    // An address one past print's label still finds a line, and that line's file is print.inc, so
    // code from an included file keeps that file's name.
    auto print = info.lines.find(uint16_t(*info.symbols.find("print") + 1));
    ASSERT_TRUE(print);
    EXPECT_EQ(print->file, std::string(CORVEL_EXAMPLES_SOURCE) + "/print.inc");
}

} // namespace
} // namespace corvel::debug
