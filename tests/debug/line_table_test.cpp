/*
 * Checks LineTable, which maps each address to the source line covering it, and each source line
 * to the addresses a breakpoint should use. Tables are loaded from z80asm listings, sdas .rst
 * listings, pasmo symbol files and sdcc .cdb files, or are built directly with addStart,
 * addEndMark and addRange. find gives the file and line at an address. rangeAt adds the start, the
 * exclusive end and the kind. addressesFor moves a line without code to the next line with code
 * and lists that line's start addresses.
 */
#include "debuginfo/debug_info.h"
#include "debuginfo/line_table.h"
#include "debug_test_support.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace corvel::debug {
namespace {

using test::fixture;
using test::lineContaining;
using test::programSource;

// An address and the source line (named by its text) that covers it.
struct Where {
    uint16_t address;
    std::string file;
    std::string text;
};

// A failed ASSERT returns from this helper only, so the calling test goes on. The trace names the
// address in hex.
void expectLines(const LineTable& lines, const std::vector<Where>& cases) {
    for (const Where& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "address 0x" << std::hex << c.address << " (" << c.text << ")");
        auto found = lines.find(c.address);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->file, c.file);
        EXPECT_EQ(found->line, lineContaining(c.file, c.text));
    }
}

// Adds the programs folder to the source search, then expects a load with no error and no
// warnings. The streamed messages are evaluated only when their check fails, so error and
// warnings[0] are read only when they exist.
LineTable loadLines(const std::string& file) {
    DebugInfo info;
    info.sourceSearch.folders.push_back(CORVEL_DEBUG_PROGRAMS);
    LoadResult result = loadDebugFile(fixture(file), info);
    EXPECT_TRUE(result.ok()) << result.error->text();
    EXPECT_TRUE(result.warnings.empty()) << result.warnings[0].text();
    return info.lines;
}

// A macro's expansion, nested ones included, is credited to the line that uses it. "twice 5"
// covers 0x0205 to 0x0207 as one range that ends at 0x0208, where "twice 6" begins. Addresses
// before 0x0200 and from 0x0234 on have no line.
TEST(Z80asmListing, LinesIncludesMacrosAndLongRuns) {
    LineTable lines = loadLines("z80asm_sample.lst");
    std::string main = programSource("z80asm_sample.asm");
    std::string helper = programSource("z80asm_helper.inc");
    expectLines(lines,
                {
                    {0x0200, main, "main:"},
                    {0x0202, main, "call helper"},
                    {0x0205, main, "twice 5"}, // the expansion belongs to the line that uses it
                    {0x0207, main, "twice 5"},
                    {0x0208, main, "twice 6"},
                    {0x020B, main, "spin:"}, // after a use in a false conditional
                    {0x020D, helper, "helper:"},
                    {0x020E, helper, "ret"},
                    {0x020F, main, "table:"},
                    {0x0218, main, "table:"},
                    {0x0219, main, "gap:"},
                    {0x022C, main, "gap:"},
                    {0x022D, main, "after:"},
                    {0x022E, main, "quad 1"}, // nested expansions too
                    {0x0233, main, "quad 1"},
                });
    EXPECT_FALSE(lines.find(0x0234));
    EXPECT_FALSE(lines.find(0x01FF));

    auto macroUse = lines.rangeAt(0x0207);
    ASSERT_TRUE(macroUse);
    EXPECT_EQ(macroUse->start, 0x0205);
    EXPECT_EQ(macroUse->end, 0x0208u);

    // Breakpoints skip lines without code: a line whose code is in an included file or only in
    // macro uses moves on, and an expansion gets one address. A line past the end, or an unknown
    // file, gives nothing.
    struct Breakpoint {
        std::string asked;
        std::string used;
        std::vector<uint16_t> addresses;
    } breakpoints[] = {
        {"count:  equ", "main:", {0x0200}},       // no code: the next line with code
        {"include \"z80asm", "table:", {0x020F}}, // the included file's code is not this file's
        {"twice 5", "twice 5", {0x0205}},         // one place for the whole expansion
        {"ld a,value", "main:", {0x0200}},        // a macro's body is code only where used
    };
    for (const Breakpoint& b : breakpoints) {
        SCOPED_TRACE(b.asked);
        auto placed = lines.addressesFor(main, lineContaining(main, b.asked));
        ASSERT_TRUE(placed);
        EXPECT_EQ(placed->line, lineContaining(main, b.used));
        EXPECT_EQ(placed->addresses, b.addresses);
    }
    EXPECT_FALSE(lines.addressesFor(main, 1000));
    EXPECT_FALSE(lines.addressesFor("elsewhere.asm", 1));
}

// Code from the included routine (0x0307, 0x0308) maps to the .inc file. The text from 0x0309,
// partly on listing continuation lines, forms one Assembly range ending at 0x033E. A breakpoint on
// ".include" moves past it to "text:".
TEST(SdasListing, RelocatedAddressesIncludesAndWrappedData) {
    LineTable lines = loadLines("sdas_sample.rst");
    std::string module = programSource("sdas_sample.s");
    std::string routine = programSource("sdas_routine.inc");
    expectLines(lines, {
                           {0x0300, module, "entry:"},
                           {0x0303, module, "call"},
                           {0x0306, module, "halt"},
                           {0x0307, routine, "ld      a, (hl)"},
                           {0x0308, routine, "ret"},
                           {0x0309, module, "text:"},
                           {0x033D, module, "text:"}, // on a continuation line of the listing
                           {0x033E, module, "last:"},
                       });
    auto text = lines.rangeAt(0x0320);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->start, 0x0309);
    EXPECT_EQ(text->end, 0x033Eu);
    EXPECT_EQ(text->kind, LineKind::Assembly);

    auto placed = lines.addressesFor(module, lineContaining(module, ".include"));
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->line, lineContaining(module, "text:"));
    EXPECT_EQ(placed->addresses, std::vector<uint16_t>{0x0309});
}

// The sources are found with fixture(), beside the symbol file. Addresses stay on a label's line
// until the next label: 0x0100 and 0x0105 are "Start:", and 0x0106 is "loop:".
TEST(PasmoLabelLines, EachLabelsLineFromTheSymbolFile) {
    // pasmo writes no line table: the label lines are what can be had.
    LineTable lines = loadLines("pasmo_sample.sym");
    std::string main = fixture("pasmo_sample.asm");
    std::string print = fixture("pasmo_print.inc");
    expectLines(lines, {
                           {0x0100, main, "Start:"},
                           {0x0105, main, "Start:"},
                           {0x0106, main, "loop:"},
                           {0x0108, print, "print:"},
                           {0x010D, print, "print:"},
                           {0x0110, main, "message:"},
                           {0x0113, main, "buffer"},
                           {0x0117, main, "lowercase:"},
                       });
    auto placed = lines.addressesFor(main, lineContaining(main, "ORG"));
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->line, lineContaining(main, "Start:"));
    EXPECT_FALSE(lines.find(0x0081)) << "an EQU constant is not a line of code";
}

class CdbLines : public testing::Test {
protected:
    void SetUp() override {
        info.sourceSearch.folders.push_back(CORVEL_DEBUG_PROGRAMS);
        LoadResult result = loadDebugFile(fixture("shapes.cdb"), info);
        ASSERT_TRUE(result.ok()) << result.error->text();
        EXPECT_TRUE(result.warnings.empty()) << result.warnings[0].text();
    }
    int line(const std::string& text) { return lineContaining(source, text); }
    // The asked line must have code itself. Returns its first address, or 0 after recording a
    // failure.
    uint16_t firstAddress(const std::string& text) {
        auto placed = info.lines.addressesFor(source, line(text));
        EXPECT_TRUE(placed && placed->line == line(text)) << text;
        return placed ? placed->addresses.at(0) : 0;
    }
    DebugInfo info;
    std::string source = programSource("shapes.c");
};

// At main's start, find answers with the C line, not the generated assembly. files() still lists
// both shapes.c and shapes.asm.
TEST_F(CdbLines, CLinesWinOverTheGeneratedAssembly) {
    const CFunction* main = info.program.findFunction("main");
    ASSERT_TRUE(main);
    auto here = info.lines.find(main->start);
    ASSERT_TRUE(here);
    EXPECT_EQ(here->file, source);
    EXPECT_EQ(here->line, line("void main(void) {"));

    const auto& files = info.lines.files();
    EXPECT_NE(std::find(files.begin(), files.end(), source), files.end());
    EXPECT_NE(std::find(files.begin(), files.end(), fixture("shapes.asm")), files.end());
}

TEST_F(CdbLines, BreakpointsMoveToTheNextLineWithCode) {
    struct Case {
        std::string asked;
        std::string used;
        size_t places;
    } cases[] = {
        {"struct point local;", "local.x = add(origin.x, 4);", 1},
        {"    int sum;", "sum = a + b;", 1},
        {"hidden++;", "hidden++;", 1},
        {"for (i = 0; i < k; ++i)", "for (i = 0; i < k; ++i)", 2}, // the start and the loop's test
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        auto placed = info.lines.addressesFor(source, line(c.asked));
        ASSERT_TRUE(placed);
        EXPECT_EQ(placed->line, line(c.used));
        EXPECT_EQ(placed->addresses.size(), c.places);
    }
    // The blank line before the halt.
    auto placed = info.lines.addressesFor(source, line("__asm__(\"halt\")") - 1);
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->line, line("__asm__(\"halt\")"));
}

// The range that contains hidden+1 starts at "hidden++;" and ends exactly where "counts[1] =
// local.x;" starts.
TEST_F(CdbLines, ALinesRangeEndsWhereTheNextLineStarts) {
    uint16_t hidden = firstAddress("hidden++;");
    uint16_t counts = firstAddress("counts[1] = local.x;");
    auto range = info.lines.rangeAt(uint16_t(hidden + 1));
    ASSERT_TRUE(range);
    EXPECT_EQ(range->start, hidden);
    EXPECT_EQ(range->end, counts);
    EXPECT_EQ(range->line, line("hidden++;"));
    EXPECT_EQ(range->kind, LineKind::Source);
}

// The last range inside main ends at main->end and doesn't run on into the data. The failure
// message reads after->file only when after exists.
TEST_F(CdbLines, AFunctionsLastLineEndsWithTheFunction) {
    const CFunction* main = info.program.findFunction("main");
    ASSERT_TRUE(main);
    auto last = info.lines.rangeAt(uint16_t(main->end - 1));
    ASSERT_TRUE(last);
    EXPECT_EQ(last->file, source);
    EXPECT_EQ(last->end, main->end);
    // The initialised data after the code is not part of any C line.
    auto after = info.lines.find(uint16_t(main->end));
    EXPECT_TRUE(!after || after->file != source) << after->file << ":" << after->line;
}

TEST(LineTable, RangesOfBuiltTables) {
    LineTable table;
    table.addStart("a.c", 10, 0x100, LineKind::Source);
    table.addStart("a.c", 11, 0x104, LineKind::Source);
    table.addStart("a.c", 10, 0x108, LineKind::Source);
    table.addEndMark(0x10A, LineKind::Source);
    table.addRange("a.asm", 3, 0x100, 0x10C, LineKind::Assembly);
    struct Case {
        uint16_t address;
        std::string file;
        int line;
        uint16_t start;
        uint32_t end;
    } cases[] = {
        {0x100, "a.c", 10, 0x100, 0x104},  {0x103, "a.c", 10, 0x100, 0x104},
        {0x104, "a.c", 11, 0x104, 0x108},  {0x109, "a.c", 10, 0x108, 0x10A},
        {0x10A, "a.asm", 3, 0x100, 0x10C}, {0x10B, "a.asm", 3, 0x100, 0x10C},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        auto range = table.rangeAt(c.address);
        ASSERT_TRUE(range);
        EXPECT_EQ(range->file, c.file);
        EXPECT_EQ(range->line, c.line);
        EXPECT_EQ(range->start, c.start);
        EXPECT_EQ(range->end, c.end);
    }
    EXPECT_FALSE(table.rangeAt(0x10C));
    EXPECT_FALSE(table.rangeAt(0x0FF));
    auto placed = table.addressesFor("a.c", 10);
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->addresses, (std::vector<uint16_t>{0x100, 0x108}));
}

TEST(Listings, MalformedLinesAreSkippedWithAWarning) {
    std::string z80asm = test::writeTemporary("broken.lst", "# File broken.asm\n"
                                                            "0000 00\t\t\tnop\n"
                                                            "zzzz this line is not from z80asm\n"
                                                            "0001 c9\t\t\tret\n"
                                                            "# End of file broken.asm\n");
    LineTable lines;
    LoadResult result = loadZ80asmListing(z80asm, {}, lines);
    ASSERT_TRUE(result.ok());
    ASSERT_EQ(result.warnings.size(), 1u);
    EXPECT_EQ(result.warnings[0].line, 3);
    ASSERT_TRUE(lines.find(0x0001));
    EXPECT_EQ(lines.find(0x0001)->line, 3) << "the listed lines keep their source line numbers";

    std::string rst =
        test::writeTemporary("broken.rst", "      000000 00               [ 4]    1 nop\n"
                                           "      00zz00 00               [ 4]    2 nop\n"
                                           "garbage\n"
                                           "      000002 C9               [10]    3 ret\n");
    LineTable sdas;
    result = loadSdasListing(rst, {}, sdas);
    ASSERT_TRUE(result.ok());
    ASSERT_EQ(result.warnings.size(), 2u);
    EXPECT_EQ(result.warnings[0].line, 2);
    EXPECT_EQ(result.warnings[1].line, 3);
    ASSERT_TRUE(sdas.find(0x0002));
    EXPECT_EQ(sdas.find(0x0002)->line, 3);
}

} // namespace
} // namespace corvel::debug

namespace corvel::debug {
namespace {

// sdcc gives "} else {" and the statement after it the same address: the
// statement's line is the one shown there, and a breakpoint on either line
// stops at that address.
TEST(LineTableStarts, TheHighestLineAmongEqualStartsIsShown) {
    LineTable table;
    table.addStart("notes.c", 85, 0x02DF, LineKind::Source);
    table.addStart("notes.c", 87, 0x02DF, LineKind::Source);
    table.addStart("notes.c", 88, 0x0302, LineKind::Source);
    auto at = table.find(0x02E0);
    ASSERT_TRUE(at);
    EXPECT_EQ(at->line, 87);
    for (int line : {85, 86, 87}) {
        auto place = table.addressesFor("notes.c", line);
        ASSERT_TRUE(place) << line;
        EXPECT_EQ(place->addresses, std::vector<uint16_t>{0x02DF}) << line;
    }
}

// Many records at one address and many file names, as a hostile .cdb may
// hold: each is indexed once, not compared with all before it (such a table
// took minutes to load), and lookups still give the rules above.
TEST(LineTableStarts, ManyRecordsAtOneAddressAndManyFiles) {
    // Files start at 0x2000 + file % 0x100, within 0x2000 to 0x20FF, so files() has 100001
    // entries. file99999.c: 99999 % 256 = 159 = 0x9F, which gives 0x209F.
    LineTable table;
    constexpr int Records = 200000;
    constexpr int Files = 100000;
    for (int line = 1; line <= Records; ++line)
        table.addStart("one.c", line, 0x1000, LineKind::Source);
    for (int file = 0; file < Files; ++file)
        table.addStart("file" + std::to_string(file) + ".c", 1, uint16_t(0x2000 + file % 0x100), LineKind::Source);
    EXPECT_EQ(table.files().size(), size_t(Files) + 1);
    auto at = table.find(0x1FFF);
    ASSERT_TRUE(at);
    EXPECT_EQ(at->line, Records); // the range runs to the next start, 0x2000
    auto range = table.rangeAt(0x1000);
    ASSERT_TRUE(range);
    EXPECT_EQ(range->end, 0x2000u);
    auto place = table.addressesFor("file99999.c", 1);
    ASSERT_TRUE(place);
    EXPECT_EQ(place->addresses, std::vector<uint16_t>{uint16_t(0x2000 + 99999 % 0x100)});
}

} // namespace
} // namespace corvel::debug
