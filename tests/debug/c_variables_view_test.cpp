/*
 * Runs the notes example on the machine with typed input, then reads its globals through a
 * CVariablesView the way a debugger's variables panel would. Each reference the view hands out
 * leads one level down, from the globals to array rows and struct fields. forget ends the
 * references handed out before it.
 */
#include "cpu/z80_cpu.h"
#include "debugger/c_variables_view.h"
#include "debuginfo/debug_info.h"
#include "machine/machine.h"
#include "machine/ports.h"

#include <gtest/gtest.h>

namespace corvel::debug {
namespace {

// Keys the list by name; a later duplicate overwrites an earlier one.
std::map<std::string, ShownVariable> byName(const std::vector<ShownVariable>& list) {
    std::map<std::string, ShownVariable> named;
    for (const ShownVariable& v : list)
        named[v.name] = v;
    return named;
}

// The C example after two lines were typed and a list command: its globals
// as a debugger's variables view shows them, down to array elements and
// struct fields.
TEST(CVariablesView, TheCExampleGlobalsAfterTypedLines) {
    const std::string program = std::string(CORVEL_EXAMPLES_BUILD) + "/notes.hex";
    DebugInfo info;
    BesideResult loaded = loadDebugFilesBeside(program, info);
    ASSERT_TRUE(loaded.errors.empty()) << loaded.errors[0].text();
    // The shared machine state is restored both before and after, so this run neither sees nor
    // leaves the state of other tests.
    restoreStartState();
    LaunchSettings settings;
    settings.programPath = program;
    ASSERT_TRUE(startMachine(settings));
    // Each newline is sent as 13, carriage return, and 20 frames are then run to let the program
    // take in the input.
    for (char c : std::string("hello\nworld\nlist\n"))
        pushKey(c == '\n' ? 13 : uint8_t(c));
    for (int frame = 0; frame < 20; ++frame)
        runFrame();

    CVariablesView view(1000);
    view.setProgram(&info.program);
    ASSERT_TRUE(view.hasProgram());
    const int64_t globalsReference = view.globalsReference();
    EXPECT_GE(globalsReference, 1000);
    auto globals = view.variables(globalsReference, cpu);
    ASSERT_TRUE(globals);
    auto named = byName(*globals);
    ASSERT_TRUE(named.count("line_count") && named.count("lines") && named.count("tally"));
    EXPECT_EQ(named["line_count"].value, "2 '\\x02'");
    EXPECT_EQ(named["line_count"].reference, 0) << "a char has nothing below it";
    EXPECT_EQ(named["lines"].type, "unsigned char[10][61]");
    // childCount counts the ten rows of the outer array, not its 610 chars.
    EXPECT_EQ(named["lines"].childCount, 10u);

    auto rows = view.variables(named["lines"].reference, cpu);
    ASSERT_TRUE(rows && rows->size() == 10);
    EXPECT_EQ((*rows)[0].name, "[0]");
    EXPECT_NE((*rows)[0].value.find("\"hello\""), std::string::npos) << (*rows)[0].value;
    EXPECT_NE((*rows)[1].value.find("\"world\""), std::string::npos) << (*rows)[1].value;

    EXPECT_EQ(named["tally"].type, "struct tally");
    auto fields = view.variables(named["tally"].reference, cpu);
    ASSERT_TRUE(fields);
    auto tally = byName(*fields);
    EXPECT_EQ(tally["stored"].value, "2");
    // Only the first character of commands is checked: its value begins with 1.
    EXPECT_EQ(tally["commands"].value.substr(0, 1), "1");
    EXPECT_EQ(tally["stored"].address, uint16_t(*named["tally"].address));

    // forget invalidates every reference given so far. 5 was never issued, so it finds nothing
    // either.
    view.forget();
    EXPECT_FALSE(view.variables(named["tally"].reference, cpu))
        << "references end when the machine runs";
    EXPECT_FALSE(view.variables(5, cpu));
    restoreStartState();
}

} // namespace
} // namespace corvel::debug
