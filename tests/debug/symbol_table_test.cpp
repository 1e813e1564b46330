/*
 * Tests the loading of symbol and debug files. Each toolchain's fixture must be detected as its
 * format and read without warnings. The .noi, .map and .cdb of one link must agree. The tests also
 * cover SymbolTable's rules for adding, finding and describing addresses, warnings for bad lines,
 * and errors for files that can't be used. loadDebugFilesBeside is checked for loading every known
 * file that shares a program's base name. Fixtures are found with fixture(), and throwaway inputs
 * are made with writeTemporary.
 */
#include "debuginfo/debug_info.h"
#include "debuginfo/symbol_table.h"
#include "debug_test_support.h"

#include <algorithm>
#include <filesystem>
#include <cstdio>
#include <gtest/gtest.h>
#include <unistd.h>

namespace corvel::debug {
namespace {

using test::fixture;
using test::writeTemporary;

struct SymbolCase {
    const char* file;
    DebugFileFormat format;
    std::vector<std::pair<std::string, uint16_t>> expected;
    // Names that find must not return, such as other spellings of defined labels and link-internal
    // names.
    std::vector<std::string> absent;
};

// Each file as its toolchain wrote it; the addresses follow from the
// fixture sources (tests/debug/programs).
const SymbolCase symbolCases[] = {
    {"pasmo_sample.sym",
     DebugFileFormat::PasmoSymbols,
     {{"Start", 0x0100},
      {"loop", 0x0106},
      {"print", 0x0108},
      {"PORT_OUT", 0x0081},
      {"lowercase", 0x0117},
      {"buffer", 0x0113}},
     {"start", "LOOP"}},
    {"z80asm_sample.lbl",
     DebugFileFormat::Z80asmLabels,
     {{"main", 0x0200},
      {"helper", 0x020D},
      {"table", 0x020F},
      {"gap", 0x0219},
      {"after", 0x022D},
      {"count", 3}},
     {"twice", "Main"}},
    {"shapes.noi",
     DebugFileFormat::SdccNoi,
     {{"s__CODE", 0x0100}, {"s__DATA", 0x8000}},
     {"l__CODE", "G$main$0$0", "C$shapes.c$18$0_0$2", ".__.ABS."}},
    {"shapes.map",
     DebugFileFormat::SdccMap,
     {{"s__CODE", 0x0100}, {"s__DATA", 0x8000}},
     {"l__CODE", "G$main$0$0", "A$shapes$86"}},
};

TEST(SymbolFiles, ReadsWhatEachToolchainWrote) {
    for (const SymbolCase& c : symbolCases) {
        SCOPED_TRACE(c.file);
        DebugInfo info;
        std::string error;
        // The lines are read separately so that format detection is checked apart from the load
        // itself.
        auto lines = readTextLines(fixture(c.file), error);
        ASSERT_TRUE(lines) << error;
        EXPECT_EQ(detectDebugFileFormat(fixture(c.file), *lines), c.format);
        LoadResult result = loadDebugFile(fixture(c.file), info);
        ASSERT_TRUE(result.ok()) << result.error->text();
        // warnings[0] is evaluated only when the expectation fails, which is when there is at
        // least one warning.
        EXPECT_TRUE(result.warnings.empty()) << result.warnings[0].text();
        for (const auto& [name, address] : c.expected) {
            EXPECT_EQ(info.symbols.find(name), std::optional<uint16_t>(address)) << name;
        }
        for (const std::string& name : c.absent)
            EXPECT_EQ(info.symbols.find(name), std::nullopt) << name;
    }
}

TEST(SymbolFiles, MapNoiAndCdbOfOneLinkAgree) {
    DebugInfo fromNoi, fromMap, fromCdb;
    ASSERT_TRUE(loadDebugFile(fixture("shapes.noi"), fromNoi).ok());
    ASSERT_TRUE(loadDebugFile(fixture("shapes.map"), fromMap).ok());
    ASSERT_TRUE(loadDebugFile(fixture("shapes.cdb"), fromCdb).ok());
    // Both tables must hold the same names at the same addresses.
    EXPECT_EQ(fromNoi.symbols.byName(), fromMap.symbols.byName());
    // The C names with sdcc's underscore, at the places the .cdb gives.
    for (const char* function : {"main", "scale"}) {
        const CFunction* described = fromCdb.program.findFunction(function);
        ASSERT_TRUE(described) << function;
        // sdcc stores a C name with a leading underscore, so the .noi entry "_main" must equal the
        // start address the .cdb gives main.
        EXPECT_EQ(fromNoi.symbols.find(std::string("_") + function), described->start) << function;
    }
    for (const CVariable* variable : fromCdb.program.globals()) {
        if (variable->scope == CVariable::Scope::Global) {
            EXPECT_EQ(fromNoi.symbols.find("_" + variable->name), variable->location.address)
                << variable->name;
        }
    }
}

// add accepts a new name or the same name at the same address again, and refuses a second address;
// find keeps the first address.
TEST(SymbolTable, NamesAddressesAndNearestLabel) {
    SymbolTable table;
    EXPECT_TRUE(table.add("print", 0x0108));
    EXPECT_TRUE(table.add("loop", 0x0106));
    EXPECT_TRUE(table.add("again", 0x0106));
    EXPECT_TRUE(table.add("_main", 0x0200));
    EXPECT_TRUE(table.add("print", 0x0108)) << "the same definition twice is no conflict";
    EXPECT_FALSE(table.add("print", 0x0300)) << "a second address for a name is refused";
    EXPECT_EQ(table.find("print"), 0x0108);

    struct Case {
        uint16_t address;
        uint16_t maxOffset;
        std::string expected;
    } cases[] = {
        {0x0108, 0xFFFF, "print"}, {0x010A, 0xFFFF, "print+2"},   {0x0107, 0xFFFF, "loop+1"},
        {0x0106, 0xFFFF, "loop"},  {0x0105, 0xFFFF, ""},          {0x0300, 0xFFFF, "_main+256"},
        {0x0300, 0x00FF, ""},      {0x02FF, 0x00FF, "_main+255"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(table.describe(c.address, c.maxOffset), c.expected) << std::hex << c.address;

    // Both names at one address come back in the order they were added, and describe uses the
    // first of them, "loop".
    EXPECT_EQ(table.labelsAt(0x0106), (std::vector<std::string>{"loop", "again"}));
    EXPECT_TRUE(table.labelsAt(0x0107).empty());
    // When a name is not found, find tries it again with sdcc's underscore.
    EXPECT_EQ(table.find("main"), 0x0200) << "a C name finds sdcc's _name";
    EXPECT_EQ(table.find("Print"), std::nullopt) << "labels are case-sensitive";
}

TEST(SymbolFiles, MalformedLinesAreSkippedWithTheirLineNumber) {
    std::string path = writeTemporary("broken.sym", "first\tEQU 00010H\n"
                                                    "this is not a symbol\n"
                                                    "huge\tEQU 123456H\n"
                                                    "\n"
                                                    "second\tEQU 0FFFFH\n");
    DebugInfo info;
    LoadResult result = loadDebugFile(path, info);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(info.symbols.find("first"), 0x0010);
    EXPECT_EQ(info.symbols.find("second"), 0xFFFF);
    ASSERT_EQ(result.warnings.size(), 2u);
    EXPECT_EQ(result.warnings[0].line, 2);
    EXPECT_EQ(result.warnings[1].line, 3);
    EXPECT_EQ(result.warnings[0].file, path);
    // The warning text starts with the path and the line number, separated by colons.
    EXPECT_NE(result.warnings[0].text().find(path + ":2: "), std::string::npos);
}

TEST(SymbolFiles, UnreadableOrForeignFilesAreErrorsNamingTheFile) {
    std::string binary =
        writeTemporary("garbage.sym", std::string("\x00\xff\x13\n\x80\x81 EQU", 10));
    std::string empty = writeTemporary("empty.sym", "");
    std::string prose = writeTemporary("notes.txt", "just some words\nand more words\n");
    for (const std::string& path :
         {binary, empty, prose, std::string("/nonexistent/file.sym"), ::testing::TempDir()}) {
        SCOPED_TRACE(path);
        DebugInfo info;
        LoadResult result = loadDebugFile(path, info);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error->file, path);
        EXPECT_FALSE(result.error->message.empty());
        EXPECT_TRUE(info.symbols.empty());
        EXPECT_TRUE(info.loadedFiles.empty());
    }
}

// A file far larger than any debug file is refused by its size, unread: a
// sparse file of 3 GB costs no disk and would cost gigabytes of memory.
TEST(SymbolFiles, AFileOverTheSizeLimitIsRefusedUnread) {
    // The process id in the name keeps concurrent runs from sharing the file.
    const std::string path = ::testing::TempDir() + "huge_" + std::to_string(getpid()) + ".sym";
    std::ofstream(path, std::ios::binary) << "start EQU 8000H\n";
    // Extending the file to 3 << 30 bytes makes it 3 GiB without writing the data.
    ASSERT_EQ(truncate(path.c_str(), off_t(3) << 30), 0);
    DebugInfo info;
    LoadResult result = loadDebugFile(path, info);
    // The file is removed before any assertion can end the test, so that a failure leaves nothing
    // behind.
    std::remove(path.c_str());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error->text(), path + ": larger than 64 MiB, the limit for a debug file; not read");
    EXPECT_TRUE(info.symbols.empty());
}

TEST(SymbolFiles, AnSdasListingBeforeLinkingIsRefusedWithAHint) {
    DebugInfo info;
    LoadResult result = loadDebugFile(fixture("shapes.lst"), info);
    ASSERT_FALSE(result.ok());
    // The listing is refused with an error, and its message must point to the .rst.
    EXPECT_NE(result.error->message.find(".rst"), std::string::npos) << result.error->message;
}

TEST(DebugFilesBeside, LoadsEveryKnownFileWithTheProgramsBaseName) {
    DebugInfo info;
    // The folders let the loader find the sources that the listings refer to.
    info.sourceSearch.folders = {CORVEL_DEBUG_PROGRAMS, CORVEL_EXAMPLES_SOURCE + std::string("/c")};
    BesideResult result = loadDebugFilesBeside(fixture("shapes.ihx"), info);
    EXPECT_TRUE(result.errors.empty()) << result.errors[0].text();
    std::vector<std::string> expected = {fixture("shapes.noi"), fixture("shapes.map"),
                                         fixture("shapes.cdb"), fixture("shapes.rst"),
                                         fixture("crt0.rst")};
    for (const std::string& file : expected)
        EXPECT_NE(std::find(result.loaded.begin(), result.loaded.end(), file), result.loaded.end())
            << file;
    // sdas's own .sym and .lst (addresses before linking) are passed over.
    EXPECT_EQ(std::find(result.loaded.begin(), result.loaded.end(), fixture("shapes.sym")),
              result.loaded.end());
    ASSERT_TRUE(info.program.findFunction("main"));
    // The .noi's _main and the .cdb's main must give the same address.
    EXPECT_EQ(info.symbols.find("main"), info.program.findFunction("main")->start);
    EXPECT_FALSE(info.program.functions().empty());
    // crt0.rst gives the start-up code's lines.
    auto start = info.lines.find(0x0000);
    ASSERT_TRUE(start);
    EXPECT_NE(start->file.find("crt0.s"), std::string::npos) << start->file;
}

// Without the sources at hand a listing still names the file it came from:
// sdcc's output is NAME.asm, a hand-written sdas source such as crt0 NAME.s.
TEST(DebugFilesBeside, ListingsWithoutTheirSourcesNameTheRightKindOfFile) {
    DebugInfo info;
    // No source folders are set this time, so the file names come from the listings alone.
    BesideResult result = loadDebugFilesBeside(fixture("shapes.ihx"), info);
    EXPECT_TRUE(result.errors.empty()) << result.errors[0].text();
    auto start = info.lines.find(0x0000);
    ASSERT_TRUE(start);
    EXPECT_EQ(std::filesystem::path(start->file).filename(), "crt0.s") << start->file;
    // The dereference relies on the .noi giving _main, which find reaches as "main".
    auto main = info.lines.find(*info.symbols.find("main"));
    ASSERT_TRUE(main);
    EXPECT_EQ(std::filesystem::path(main->file).extension(), ".c") << main->file;
}

TEST(DebugFilesBeside, NothingBesideIsNoError) {
    DebugInfo info;
    // With no program and no files beside it, nothing is loaded and nothing is reported.
    BesideResult result = loadDebugFilesBeside(::testing::TempDir() + "no_such_program.bin", info);
    EXPECT_TRUE(result.loaded.empty());
    EXPECT_TRUE(result.errors.empty());
}

} // namespace
} // namespace corvel::debug
