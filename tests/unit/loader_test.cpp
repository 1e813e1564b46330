/*
 * Exercises loadProgram and the readers behind it on temporary files. loadProgram chooses Intel
 * HEX for a .hex, .ihx or .ihex extension in any case, and a raw image for every other name. Intel
 * HEX records go to the addresses they carry, with a warning for each problem line. A raw image
 * goes to the load address and is cut at the top of memory. After placing the bytes, a load can
 * warn that the start address holds zeros or that the file looks like text. Every load runs
 * through captureLoad so its messages can be compared exactly.
 */
#include "cpu/z80_cpu.h"
#include "common/numbers.h"
#include "loader/program_loader.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <optional>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace corvel {
namespace {

namespace fs = std::filesystem;

struct Outcome {
    bool result;
    std::string out;
    std::string err;
};

// Captures both streams around the one call and returns the result with everything printed, so
// tests can compare whole messages.
Outcome captureLoad(const std::function<bool()>& load) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    bool result = load();
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    return {result, out, err};
}

bool toolAvailable(const std::string& tool) {
    // The shell's command -v exits with 0 only when the tool is found; its output is thrown away.
    return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

std::vector<uint8_t> readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Byte i is the low 8 bits of i*131 + seed + (i >> 8)*7. The last term shifts each 256-byte block,
// so blocks differ and bytes placed at a wrong offset show up. With seed 3, byte 0 is 3 and byte
// 256 is 10.
std::vector<uint8_t> patternBytes(size_t count, unsigned seed) {
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i)
        bytes[i] = uint8_t((i * 131 + seed + (i >> 8) * 7) & 0xFF);
    return bytes;
}

class LoaderTest : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::path(testing::TempDir()) / "corvel-loader-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        cpu.reset();
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
        cpu.reset();
    }

    std::string writeFile(const std::string& name, const std::string& content) {
        fs::path path = dir / name;
        // The parent folders are made first, so names with a folder in them can be written.
        fs::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary);
        out << content;
        return path.string();
    }
    std::string writeBytes(const std::string& name, const std::vector<uint8_t>& bytes) {
        return writeFile(name, std::string(bytes.begin(), bytes.end()));
    }
    // Filling memory first shows every byte a load did or did not touch.
    void fillMemory(uint8_t value) { std::memset(cpu.memory, value, sizeof cpu.memory); }

    fs::path dir;
};

// --- choosing the reader by name ---

const std::string recordAndEnd = ":03001000010203E7\n:00000001FF\n";

struct KindCase {
    const char* name;
    bool intelHex;
};

class LoaderFileKindTest : public LoaderTest, public testing::WithParamInterface<KindCase> {};

TEST_P(LoaderFileKindTest, ChosenByExtensionAlone) {
    // The same HEX text is loaded at 0x2000. Read as Intel HEX, its record lands at 0x0010 and
    // 0x2000 keeps the fill. Read as a raw image, the text itself lands at 0x2000 and 0x0010 keeps
    // the fill.
    std::string path = writeFile(GetParam().name, recordAndEnd);
    fillMemory(0x5A);
    Outcome o = captureLoad([&] { return loadProgram(path.c_str(), 0x2000); });
    EXPECT_TRUE(o.result);
    if (GetParam().intelHex) {
        EXPECT_EQ(o.out, "Loaded 3 bytes from '" + path + "' ($0010-$0012)\n");
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(cpu.memory[0x0010], 0x01);
        EXPECT_EQ(cpu.memory[0x2000], 0x5A);
    } else {
        EXPECT_EQ(o.out, "Loaded " + std::to_string(recordAndEnd.size()) + " bytes from '" + path +
                             "' at $2000\n");
        // The records' text is stored as it is, and said to be text.
        EXPECT_EQ(o.err, "Warning: '" + path +
                             "': looks like text (a source file?), not a program: assemble or "
                             "compile it first\n");
        EXPECT_EQ(cpu.memory[0x2000], ':');
        EXPECT_EQ(cpu.memory[0x0010], 0x5A);
    }
}

// Only the last extension counts, and its case does not matter. rom.hex.bak and dir.hex/rom are
// raw images, while .hex on its own and rom.iHeX are Intel HEX.
INSTANTIATE_TEST_SUITE_P(Names, LoaderFileKindTest,
                         testing::Values(KindCase{"rom.hex", true}, KindCase{"ROM.HEX", true},
                                         KindCase{"a.b.Hex", true}, KindCase{"rom.hEx", true},
                                         KindCase{".hex", true}, KindCase{"rom.hexx", false},
                                         KindCase{"rom.hex.bak", false}, KindCase{"rom.", false},
                                         KindCase{"rom", false}, KindCase{"romhex", false},
                                         KindCase{"rom.he", false}, KindCase{"rom.bin", false},
                                         KindCase{"dir.hex/rom", false}, KindCase{"rom.ihx", true},
                                         KindCase{"ROM.IHX", true}, KindCase{"rom.ihex", true},
                                         KindCase{"rom.iHeX", true}, KindCase{"rom.ihxx", false},
                                         KindCase{"dir.ihx/rom", false}),
                         [](const testing::TestParamInfo<KindCase>& info) {
                             // Every character other than a letter or digit becomes '_', and the
                             // index is appended so that every test name is valid and distinct.
                             std::string name;
                             for (char c : std::string(info.param.name))
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name + "_" + std::to_string(info.index);
                         });

// --- Intel HEX ---

TEST_F(LoaderTest, HexDigitValues) {
    // hexDigitValue accepts both cases of A to F. Every other character, 0xB0 included, gives 0.
    const std::string digits = "0123456789ABCDEFabcdef";
    const int values[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                          11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
    for (size_t i = 0; i < digits.size(); ++i)
        EXPECT_EQ(hexDigitValue(digits[i]), values[i]) << digits[i];
    for (char c : {'G', 'g', 'x', ':', ' ', '\n', '\r', '\0', '/', '@', '`', char(0xB0)})
        EXPECT_EQ(hexDigitValue(c), 0) << int(c);
}

// What a file the loader takes for Intel HEX becomes in memory.
enum class HexFile { Written, Absent, Folder };

// Describes one file and what loading it must print and leave in memory. Fields left out take
// their defaults, so most cases name only content, out, err and memory.
struct HexCase {
    const char* name;
    std::string content = "";
    bool result = true;
    std::string out; // '@' stands for the file's path
    std::string err = "";
    // Bytes expected from an address on; every other byte keeps `fill`.
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> memory = {};
    uint8_t fill = 0x00;
    HexFile file = HexFile::Written;
    std::optional<uint16_t> loadAddress = {}; // through loadProgram at it, else loadIntelHex
};

// A case prints as its name alone.
void PrintTo(const HexCase& c, std::ostream* os) {
    *os << c.name;
}

std::string withPath(std::string text, const std::string& path) {
    // The search resumes after the inserted path, so an '@' inside the path is not replaced again.
    for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + path.size()))
        text.replace(at, 1, path);
    return text;
}

// 599 characters make one piece; the record after them is a line of its own.
std::string longLineFile() {
    // The record ':01003000428D' is padded with zeros to 599 characters, a second record follows,
    // and then a line of 700 'F'. The case expects 0x42 at 0x30 and 0x43 at 0x31, with only the
    // missing end record warned about.
    std::string first = ":01003000428D";
    first += std::string(599 - first.size(), '0');
    return first + ":0100310043\n" + std::string(700, 'F') + "\n";
}

std::vector<uint8_t> fullRecordBytes() {
    std::vector<uint8_t> bytes(255);
    // Byte i is i*3 in 8 bits, wrapping past 255.
    for (int i = 0; i < 255; ++i)
        bytes[size_t(i)] = uint8_t(i * 3);
    return bytes;
}

std::string fullRecordFile() {
    // One record of 255 data bytes at 0x8000. The sum starts with the count 0xFF and the high
    // address byte 0x80; the low address byte and the type are 0. The checksum is the two's
    // complement of the sum's low byte, so all bytes of the record add to 0 mod 256. digits holds
    // two hex digits and the closing NUL.
    std::string line = ":FF800000";
    unsigned sum = 0xFF + 0x80;
    char digits[3];
    for (uint8_t byte : fullRecordBytes()) {
        std::snprintf(digits, sizeof digits, "%02X", byte);
        line += digits;
        sum += byte;
    }
    std::snprintf(digits, sizeof digits, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
    return line + digits + "\n";
}

// When no data byte is stored, the range reads $FFFF-$0000.
const std::string noData = "Loaded 0 bytes from '@' ($FFFF-$0000)\n";
const std::string notIntelHex = "Error: '@' is not Intel HEX: no valid record in it\n";

class LoaderHexTest : public LoaderTest, public testing::WithParamInterface<HexCase> {};

TEST_P(LoaderHexTest, ReportsAndStoresTheRecords) {
    const HexCase& c = GetParam();
    // The file is named after the case. Absent writes nothing, and Folder makes a folder at the
    // path.
    std::string path = (dir / (std::string(c.name) + ".hex")).string();
    if (c.file == HexFile::Written)
        writeFile(std::string(c.name) + ".hex", c.content);
    if (c.file == HexFile::Folder)
        fs::create_directories(path);
    fillMemory(c.fill);
    Outcome o = captureLoad([&] {
        // A case with loadAddress goes through loadProgram, which also chooses the reader by name
        // and checks the start address. The other cases call loadIntelHex directly.
        return c.loadAddress ? loadProgram(path.c_str(), *c.loadAddress)
                             : loadIntelHex(path.c_str());
    });
    EXPECT_EQ(o.result, c.result);
    EXPECT_EQ(o.out, withPath(c.out, path));
    EXPECT_EQ(o.err, withPath(c.err, path));

    // Expected memory is the fill with the case's bytes laid over it, addresses wrapping at 16
    // bits. The wrap case puts A1 B2 at 0xFFFE and 0xFFFF, and C3 D4 at 0x0000 and 0x0001.
    std::vector<uint8_t> expected(65536, c.fill);
    for (const auto& [address, bytes] : c.memory)
        for (size_t i = 0; i < bytes.size(); ++i)
            expected[uint16_t(address + i)] = bytes[i];
    // All 65536 bytes are compared, so a stray write anywhere fails.
    for (int a = 0; a < 65536; ++a)
        ASSERT_EQ(cpu.memory[a], expected[size_t(a)]) << "address " << a;
    // The loader sets no register.
    EXPECT_EQ(cpu.PC, 0x0000);
    EXPECT_EQ(cpu.SP, 0x0000);
}

// A bad checksum or a short record warns but still stores. A missing end record is reported at the
// line after the last one. A non-hex digit anywhere refuses the whole file. A file with no valid
// record is an error after its line warnings. Bytes written twice count twice in the total, while
// the range covers only 0x0010-0x0011.
INSTANTIATE_TEST_SUITE_P(
    Files, LoaderHexTest,
    testing::Values(
        HexCase{.name = "RecordStoresBytesAndReportsRange",
                .content = recordAndEnd,
                .out = "Loaded 3 bytes from '@' ($0010-$0012)\n",
                .memory = {{0x0010, {0x01, 0x02, 0x03}}}},
        HexCase{.name = "ChecksumIgnored",
                .content = ":03001000010203\n:0100300011EE\n:00000001FF\n",
                .out = "Loaded 4 bytes from '@' ($0010-$0030)\n",
                .err = "Warning: '@' line 1: record shorter than its byte count\n"
                       "Warning: '@' line 2: checksum mismatch\n",
                .memory = {{0x0010, {0x01, 0x02, 0x03}}, {0x0030, {0x11}}}},
        // Lower-case digits are read in data; record type "0a" has an 'a' in
        // it: not a data record, skipped.
        HexCase{.name = "LowerCaseDigits",
                .content = ":02002000bcDe44\n:0200300aBcDe00\n",
                .out = "Loaded 2 bytes from '@' ($0020-$0021)\n",
                .err = "Warning: '@' line 2: checksum mismatch\n"
                       "Warning: '@' line 2: unknown record type ignored\n"
                       "Warning: '@' line 3: no end record (type 01)\n",
                .memory = {{0x0020, {0xBC, 0xDE}}}},
        HexCase{.name = "RecordWrapsAtTopOfMemory",
                .content = ":04FFFE00A1B2C3D4E6\n:00000001FF\n",
                .out = "Loaded 4 bytes from '@' ($0000-$FFFF)\n",
                .err = "Warning: '@' line 1: checksum mismatch\n"
                       "Warning: '@' line 1: data wraps past FFFF to 0000\n",
                .memory = {{0xFFFE, {0xA1, 0xB2, 0xC3, 0xD4}}}},
        HexCase{.name = "LinesAfterEndRecordNotRead",
                .content = ":0100400055\n:00000001FF\n:01005000661234\nnot even hex\n",
                .out = "Loaded 1 bytes from '@' ($0040-$0040)\n",
                .err = "Warning: '@' line 1: record shorter than its byte count\n",
                .memory = {{0x0040, {0x55}}}},
        HexCase{.name = "AddressRecordsDoNotMoveData",
                .content = ":020000040001F9\n:020000021000EC\n:0401000011223344AA\n"
                           ":0400000500001234B1\n:00000001FF\n",
                .out = "Loaded 4 bytes from '@' ($0100-$0103)\n",
                .err = "Warning: '@' line 1: extended address record ignored (64 KiB machine)\n"
                       "Warning: '@' line 2: extended address record ignored (64 KiB machine)\n"
                       "Warning: '@' line 3: checksum mismatch\n"
                       "Warning: '@' line 4: start address record ignored (the program starts at the load address)\n"
                       "Warning: '@': the start address $4000 holds zeros; the first loaded non-zero byte is at $0100\n",
                .memory = {{0x0100, {0x11, 0x22, 0x33, 0x44}}},
                .loadAddress = 0x4000},
        HexCase{.name = "BytesWrittenTwiceCountTwice",
                .content = ":020010001122BB\n:02001000334477\n",
                .out = "Loaded 4 bytes from '@' ($0010-$0011)\n",
                .err = "Warning: '@' line 3: no end record (type 01)\n",
                .memory = {{0x0010, {0x33, 0x44}}}},
        HexCase{.name = "EmptyFile", .content = "", .result = false, .out = "", .err = notIntelHex,
                .fill = 0x5A},
        HexCase{.name = "NoRecords",
                .content = "no records here\n; comment\n",
                .result = false,
                .out = "",
                .err = notIntelHex,
                .fill = 0x5A},
        // Records in form, each with a wrong checksum: a file of some other kind.
        HexCase{.name = "NoValidRecord",
                .content = ":0100400055\n:01004000550000\n:03001000010203E8\n",
                .result = false,
                .out = "",
                .err = "Warning: '@' line 1: record shorter than its byte count\n"
                       "Warning: '@' line 2: checksum mismatch\n"
                       "Warning: '@' line 3: checksum mismatch\n" +
                       notIntelHex,
                .fill = 0x5A},
        // A digit that is no digit has no value: nothing of the file is stored.
        HexCase{.name = "NonHexDigitRefusesTheFile",
                .content = ":03001000010203E7\n:0100300011ZZ\n:00000001FF\n",
                .result = false,
                .out = "",
                .err = "Error: '@' line 2: a non-hex digit in a record: not loaded\n",
                .fill = 0x5A},
        HexCase{.name = "OnlyAddressRecords",
                .content = ":020000040001F9\n:0400000500001234B1\n",
                .result = false,
                .out = noData,
                .err = "Warning: '@' line 1: extended address record ignored (64 KiB machine)\n"
                       "Warning: '@' line 2: start address record ignored (the program starts at the load address)\n"
                       "Warning: '@' line 3: no end record (type 01)\n",
                .fill = 0x5A},
        HexCase{.name = "EndRecordFirst",
                .content = ":00000001FF\n:0100400055\n",
                .result = false,
                .out = noData,
                .fill = 0x5A},
        HexCase{.name = "EmptyDataRecord",
                .content = ":00100000F0\n",
                .result = false,
                .out = noData,
                .err = "Warning: '@' line 2: no end record (type 01)\n",
                .fill = 0x5A},
        // The second record claims three bytes but holds one; the positions of
        // its missing digits held "CC" in the line before.
        HexCase{.name = "ShortLineReadsZerosNotEarlierLine",
                .content = ":03001000AABBCCBC\n:0300200001\n",
                .out = "Loaded 6 bytes from '@' ($0010-$0022)\n",
                .err = "Warning: '@' line 2: record shorter than its byte count\n"
                       "Warning: '@' line 3: no end record (type 01)\n",
                .memory = {{0x0010, {0xAA, 0xBB, 0xCC}}, {0x0020, {0x01, 0x00, 0x00}}},
                .fill = 0x77},
        // ":1" then the end of the line: count 0x10, address 0, type 0, no
        // digits. The first line has type 0x56 and is skipped; the second,
        // were the first line's characters still there, would read address
        // 0x0456 and type 0x78. It is 16 zero bytes at 0.
        HexCase{.name = "ShortHeaderReadsZeros",
                .content = ":FF12345678FFFFFFFF\n:1\n:00000001FF\n",
                .out = "Loaded 16 bytes from '@' ($0000-$000F)\n",
                .err = "Warning: '@' line 1: record shorter than its byte count\n"
                       "Warning: '@' line 1: unknown record type ignored\n"
                       "Warning: '@' line 2: record shorter than its byte count\n",
                .memory = {{0x0000, std::vector<uint8_t>(16, 0x00)}},
                .fill = 0x5A},
        HexCase{.name = "LongLineIsReadInPieces",
                .content = longLineFile(),
                .out = "Loaded 2 bytes from '@' ($0030-$0031)\n",
                .err = "Warning: '@' line 3: no end record (type 01)\n",
                .memory = {{0x0030, {0x42, 0x43}}}},
        HexCase{.name = "FullRecordOf255Bytes",
                .content = fullRecordFile(),
                .out = "Loaded 255 bytes from '@' ($8000-$80FE)\n",
                .err = "Warning: '@' line 2: no end record (type 01)\n",
                .memory = {{0x8000, fullRecordBytes()}}},
        HexCase{.name = "MissingFile",
                .result = false,
                .out = "",
                .err = "Error: can't open '@'\n",
                .fill = 0x5A,
                .file = HexFile::Absent,
                .loadAddress = 0x0000},
        HexCase{.name = "FolderIsRefused",
                .result = false,
                .out = "",
                .err = "Error: '@' is a folder, not a program file\n",
                .fill = 0x5A,
                .file = HexFile::Folder,
                .loadAddress = 0x0000}),
    [](const testing::TestParamInfo<HexCase>& info) { return std::string(info.param.name); });

// Each problem is a warning naming its line; the load still returns true and stores what a clean
// file would. Missing data digits store as 0, so ':0300100001' stores 1, 0, 0.
TEST_F(LoaderTest, HexProblemsAreWarningsNamingTheLineAndStoreTheSameBytes) {
    struct Case {
        const char* name;
        std::string content;
        std::vector<std::string> warnings; // "line N: text"
        uint16_t address;
        std::vector<uint8_t> stored;
    };
    const std::string end = ":00000001FF\n";
    const Case cases[] = {
        {"clean, CR LF", ":03001000010203E7\r\n" + end, {}, 0x0010, {1, 2, 3}},
        {"checksum", ":03001000010203E8\n" + end, {"line 1: checksum mismatch"}, 0x0010, {1, 2, 3}},
        {"short", "\n:0300100001\n" + end, {"line 2: record shorter than its byte count"}, 0x0010, {1, 0, 0}},
        {"checksum missing", ":0300100001020\n" + end, {"line 1: record shorter than its byte count"}, 0x0010,
         {1, 2, 0}},
        {"wrap, clean", ":04FFFE001122334455\n" + end, {"line 1: data wraps past FFFF to 0000"}, 0xFFFE,
         {0x11, 0x22, 0x33, 0x44}},
        {"segment", ":020000021000EC\n:0100200099\x34\x36\n" + end,
         {"line 1: extended address record ignored (64 KiB machine)"}, 0x0020, {0x99}},
        {"linear start", ":0400000500001234B1\n:01002000AA35\n" + end,
         {"line 1: start address record ignored (the program starts at the load address)"}, 0x0020, {0xAA}},
        {"segment start", ":0400000312345678E5\n:01002000AA35\n" + end,
         {"line 1: start address record ignored (the program starts at the load address)"}, 0x0020, {0xAA}},
        {"unknown type", ":0000000AF6\n:01002000AA35\n" + end, {"line 1: unknown record type ignored"}, 0x0020,
         {0xAA}},
        {"no end", ":01002000AA35\n\n", {"line 3: no end record (type 01)"}, 0x0020, {0xAA}},
        {"bad end checksum", ":01002000AA35\n:00000001FE\n", {"line 2: checksum mismatch"}, 0x0020, {0xAA}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cpu.reset();
        // Every case reuses warn.ihx, an extension that chooses Intel HEX.
        std::string path = writeFile("warn.ihx", c.content);
        // Loaded where the data starts, as a program is.
        Outcome o = captureLoad([&] { return loadProgram(path.c_str(), c.address); });
        EXPECT_TRUE(o.result) << "the exit code stays as it was";
        std::string warnings;
        for (const std::string& w : c.warnings)
            warnings += "Warning: '" + path + "' " + w + "\n";
        EXPECT_EQ(o.err, warnings);
        for (size_t i = 0; i < c.stored.size(); ++i)
            EXPECT_EQ(cpu.memory[uint16_t(c.address + i)], c.stored[i]) << i;
    }
}

// --- what a load says about the program it placed ---

TEST_F(LoaderTest, StartAddressInZerosWhileTheProgramLiesElsewhereIsAWarning) {
    const std::string end = ":00000001FF\n";
    // The warning needs zeros at the start and a loaded non-zero byte elsewhere. With 255 zero
    // bytes before it, HALT lands at 0x40FF and there is no warning; with 256 it lands at 0x4100
    // and the warning comes. A fill of 0x5A, a load of only zero bytes, or an empty image gives
    // none.
    const std::string haltAt8000 = ":018000007609\n";
    std::vector<uint8_t> padded(256, 0x00);
    padded.push_back(0x76);
    std::vector<uint8_t> shortPadding(255, 0x00);
    shortPadding.push_back(0x76);
    struct Case {
        const char* name;
        std::string fileName;
        std::string content;
        uint16_t start;
        uint8_t fill;
        std::optional<uint16_t> firstNonZero; // the warning's address, none when no warning
    };
    const Case cases[] = {
        {"records at 8000, run from 0000", "high.hex", haltAt8000 + end, 0x0000, 0x00, 0x8000},
        {"records at 0038 and 0100, run from 0000", "gaps.hex", ":01003800C9FE\n:010100007688\n" + end,
         0x0000, 0x00, 0x0038},
        {"records at the start", "start.hex", haltAt8000 + end, 0x8000, 0x00, std::nullopt},
        {"memory at the start holds a program already", "kept.hex", haltAt8000 + end, 0x0000, 0x5A,
         std::nullopt},
        {"only zero bytes loaded elsewhere", "zeros.hex", ":01800000007F\n" + end, 0x0000, 0x00,
         std::nullopt},
        {"256 zero bytes before the code", "padded.bin", std::string(padded.begin(), padded.end()),
         0x4000, 0x00, 0x4100},
        {"255 zero bytes before the code", "short.bin", std::string(shortPadding.begin(), shortPadding.end()),
         0x4000, 0x00, std::nullopt},
        {"nothing but zeros", "blank.bin", std::string(1024, '\0'), 0x0000, 0x00, std::nullopt},
        {"an empty image", "empty.bin", "", 0x0000, 0x00, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = writeFile(c.fileName, c.content);
        fillMemory(c.fill);
        Outcome o = captureLoad([&] { return loadProgram(path.c_str(), c.start); });
        std::string expected;
        if (c.firstNonZero) {
            char text[200];
            // The expected message is built with addresses as four upper-case hex digits.
            std::snprintf(text, sizeof text,
                          "Warning: '%s': the start address $%04X holds zeros; the first loaded "
                          "non-zero byte is at $%04X\n",
                          path.c_str(), unsigned(c.start), unsigned(*c.firstNonZero));
            expected = text;
        }
        EXPECT_EQ(o.err, expected);
        // The warning, when there is one, is the only one the loader counts.
        EXPECT_EQ(loaderWarningCount(), c.firstNonZero ? 1 : 0);
    }
}

TEST_F(LoaderTest, RawImageThatLooksLikeTextIsAWarning) {
    std::string source = "int main(void) {\n    return 0;\n}\n";
    std::string longLine(300, 'x');
    std::string withCode = source;
    withCode[10] = char(0xC3); // JP nn and CALL nn among the letters
    withCode[20] = char(0xCD);
    struct Case {
        const char* name;
        std::string content;
        bool warned;
    };
    // Text with line ends, and enough of it, gives the warning, even with UTF-8 letters. A zero
    // byte, JP nn or CALL nn opcode bytes among the letters, no line end, or too short a text each
    // prevent it. Every byte is stored either way.
    const Case cases[] = {
        {"C source", source, true},
        {"assembly source, CR LF", "\tORG 8000h\r\nstart:\tLD A,'*'\r\n\tOUT (81h),A\r\n\tHALT\r\n", true},
        {"text with a few UTF-8 letters", "; r\xC3\xA9sum\xC3\xA9 of the tests\n" + source + source + source + source, true},
        {"too short to tell", "ld a,b\nhalt\n", false},
        {"code bytes among text", withCode, false},
        {"a zero byte", source + '\0', false},
        {"no line ends", longLine, false},
        {"a program", std::string("\x3E\x02\xD3\x42\x76\x21\x00\x80\x7E\xB7\x28\x05\xD3\x81\x23\x18", 16), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = writeFile("prog.bin", c.content);
        fillMemory(0x5A);
        Outcome o = captureLoad([&] { return loadProgram(path.c_str(), 0x0000); });
        EXPECT_TRUE(o.result);
        EXPECT_EQ(o.err, c.warned ? "Warning: '" + path +
                                        "': looks like text (a source file?), not a program: "
                                        "assemble or compile it first\n"
                                  : "");
        EXPECT_EQ(loaderWarningCount(), c.warned ? 1 : 0);
        EXPECT_EQ(std::memcmp(cpu.memory, c.content.data(), c.content.size()), 0) << "stored all the same";
    }
}

TEST_F(LoaderTest, HexWarningsStopAfterTwentyWithOneLineSayingSo) {
    std::string content;
    for (int i = 0; i < 30; ++i)
        content += ":0100200011FF\n"; // checksum mismatch
    std::string path = writeFile("many.hex", content + ":00000001FF\n");
    Outcome o = captureLoad([&] { return loadProgram(path.c_str(), 0x0020); });
    EXPECT_TRUE(o.result);
    size_t lines = 0;
    for (char c : o.err)
        lines += c == '\n';
    EXPECT_EQ(lines, size_t(MaxHexWarnings + 1));
    EXPECT_NE(o.err.find("line 20: checksum mismatch\n"), std::string::npos);
    EXPECT_EQ(o.err.find("line 21:"), std::string::npos);
    EXPECT_NE(o.err.find("Warning: '" + path + "': more problems, not shown\n"), std::string::npos);
}

TEST_F(LoaderTest, HexSourceThatNeverEndsStopsWithAnError) {
    // A symlink named .hex makes /dev/zero read as Intel HEX. It never ends, so the loader has to
    // stop by size; it prints nothing on standard output and stores nothing, as memory[0] keeping
    // 0x5A shows.
    fs::create_symlink("/dev/zero", dir / "zero.hex");
    std::string path = (dir / "zero.hex").string();
    fillMemory(0x5A);
    Outcome o = captureLoad([&] { return loadProgram(path.c_str(), 0); });
    EXPECT_FALSE(o.result);
    EXPECT_EQ(o.err, "Error: '" + path + "' is larger than any Intel HEX file of 64 KiB can be\n");
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(cpu.memory[0], 0x5A);
}

TEST_F(LoaderTest, HexFileFillingAllMemoryInOneByteRecordsIsWithinTheLimit) {
    std::string content;
    // There is one record per address: ':01', four address digits, '00', 'A5', the checksum and CR
    // LF, 15 characters in all. For 0x1234 the sum is 1 + 0x12 + 0x34 + 0xA5 = 0xEC, so the
    // checksum is 0x14.
    for (unsigned address = 0; address < 65536; ++address) {
        char record[32];
        unsigned sum = 1 + (address >> 8) + (address & 0xFF) + 0xA5;
        std::snprintf(record, sizeof record, ":01%04X00A5%02X\r\n", address, (0x100 - (sum & 0xFF)) & 0xFF);
        content += record;
    }
    content += ":00000001FF\r\n";
    std::string path = writeFile("full.hex", content);
    Outcome o = captureLoad([&] { return loadProgram(path.c_str(), 0); });
    EXPECT_TRUE(o.result);
    EXPECT_EQ(o.err, "");
    // The file is 65536 × 15 + 13 = 983053 characters, and four times that stays below
    // MaxIntelHexSize + 16.
    EXPECT_LT(content.size() * 4, MaxIntelHexSize + 16);
    EXPECT_EQ(o.out, "Loaded 65536 bytes from '" + path + "' ($0000-$FFFF)\n");
}

TEST_F(LoaderTest, RawImageFromAProcFileWhoseSizeReadsAsZero) {
    // This file reports a size of 0 yet has content, so the loader has to read until the end
    // rather than by the reported size.
    const std::string path = "/proc/self/cmdline";
    ASSERT_EQ(fs::file_size(path), 0u);
    std::vector<uint8_t> content = readBytes(path);
    ASSERT_FALSE(content.empty());
    Outcome o = captureLoad([&] { return loadProgram(path.c_str(), 0x1000); });
    EXPECT_TRUE(o.result);
    EXPECT_EQ(o.out, "Loaded " + std::to_string(content.size()) + " bytes from '" + path + "' at $1000\n");
    for (size_t i = 0; i < content.size(); ++i)
        ASSERT_EQ(cpu.memory[0x1000 + i], content[i]) << i;
}

TEST_F(LoaderTest, HexByteCountStopsAtLargestInt) {
    // addRecordByteCount adds and stops at INT32_MAX instead of overflowing: INT32_MAX - 100 plus
    // 255 gives INT32_MAX.
    struct {
        int32_t total, record, expected;
    } cases[] = {{0, 0, 0},
                 {0, 255, 255},
                 {1000, 16, 1016},
                 {INT32_MAX - 255, 255, INT32_MAX},
                 {INT32_MAX - 100, 255, INT32_MAX},
                 {INT32_MAX, 255, INT32_MAX},
                 {INT32_MAX, 0, INT32_MAX}};
    for (const auto& c : cases)
        EXPECT_EQ(addRecordByteCount(c.total, c.record), c.expected)
            << c.total << " + " << c.record;
}

// --- raw images ---

TEST_F(LoaderTest, RawImageAtAddress) {
    std::vector<uint8_t> bytes = patternBytes(1000, 3);
    std::string path = writeBytes("prog.bin", bytes);
    fillMemory(0x5A);
    Outcome o = captureLoad([&] { return loadProgram(path.c_str(), 0x1234); });
    // The bytes on either side keep the fill, and PC and SP stay 0.
    EXPECT_TRUE(o.result);
    EXPECT_EQ(o.out, "Loaded 1000 bytes from '" + path + "' at $1234\n");
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(cpu.memory[0x1233], 0x5A);
    EXPECT_EQ(std::memcmp(cpu.memory + 0x1234, bytes.data(), bytes.size()), 0);
    EXPECT_EQ(cpu.memory[0x1234 + 1000], 0x5A);
    EXPECT_EQ(cpu.PC, 0x0000);
    EXPECT_EQ(cpu.SP, 0x0000);
}

TEST_F(LoaderTest, RawImageLongerThanRoomIsCut) {
    std::vector<uint8_t> bytes = patternBytes(70000, 11);
    std::string path = writeBytes("big.bin", bytes);
    fillMemory(0x5A);
    // 70000 bytes at 0x8000 have room for 0x10000 - 0x8000 = 32768. The rest is not wrapped to
    // 0x0000, so everything below 0x8000 keeps the fill.
    Outcome o = captureLoad([&] { return loadRawImage(path.c_str(), 0x8000); });
    EXPECT_TRUE(o.result);
    EXPECT_EQ(o.out, "Loaded 32768 bytes from '" + path + "' at $8000\n");
    EXPECT_EQ(std::memcmp(cpu.memory + 0x8000, bytes.data(), 32768), 0);
    for (int a = 0; a < 0x8000; ++a)
        ASSERT_EQ(cpu.memory[a], 0x5A) << a;
}

TEST_F(LoaderTest, RawImageOfWholeMemory) {
    std::vector<uint8_t> bytes = patternBytes(65536, 5);
    std::string path = writeBytes("all.bin", bytes);
    Outcome o = captureLoad([&] { return loadRawImage(path.c_str(), 0x0000); });
    EXPECT_TRUE(o.result);
    EXPECT_EQ(o.out, "Loaded 65536 bytes from '" + path + "' at $0000\n");
    EXPECT_EQ(std::memcmp(cpu.memory, bytes.data(), 65536), 0);
}

TEST_F(LoaderTest, RawImageAtLastAddress) {
    std::string path = writeBytes("two.bin", {0xAB, 0xCD});
    // Two bytes at 0xFFFF: only 0xAB fits, and 0xCD is not written to 0x0000.
    Outcome o = captureLoad([&] { return loadRawImage(path.c_str(), 0xFFFF); });
    EXPECT_TRUE(o.result);
    EXPECT_EQ(o.out, "Loaded 1 bytes from '" + path + "' at $FFFF\n");
    EXPECT_EQ(cpu.memory[0xFFFF], 0xAB);
    EXPECT_EQ(cpu.memory[0x0000], 0x00);
}

TEST_F(LoaderTest, EmptyRawImageLoadsNothingAndSucceeds) {
    std::string path = writeFile("empty.bin", "");
    fillMemory(0x5A);
    // An empty file loads 0 bytes, stores nothing and still succeeds.
    Outcome o = captureLoad([&] { return loadProgram(path.c_str(), 0x0100); });
    EXPECT_TRUE(o.result);
    EXPECT_EQ(o.out, "Loaded 0 bytes from '" + path + "' at $0100\n");
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(cpu.memory[0x0100], 0x5A);
}

TEST_F(LoaderTest, RawMissingFile) {
    std::string path = (dir / "absent.bin").string();
    Outcome o = captureLoad([&] { return loadProgram(path.c_str(), 0x0100); });
    EXPECT_FALSE(o.result);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "Error: can't open '" + path + "'\n");
}

TEST_F(LoaderTest, FolderGivenAsRawImageIsRefused) {
    fs::create_directories(dir / "folder");
    std::string path = (dir / "folder").string();
    fillMemory(0x5A);
    Outcome o = captureLoad([&] { return loadProgram(path.c_str(), 0x0000); });
    EXPECT_FALSE(o.result);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "Error: '" + path + "' is a folder, not a program file\n");
    for (int a = 0; a < 65536; ++a)
        ASSERT_EQ(cpu.memory[a], 0x5A) << a;
}

// Feeds bytes into a FIFO from another thread while the loader reads it.
Outcome loadThroughFifo(const std::string& fifo, const std::vector<uint8_t>& bytes,
                        uint16_t address) {
    // The loader may close its end before every byte is written.
    struct sigaction ignore {
    }, previous{};
    // Ignoring SIGPIPE turns a write into a closed pipe into a failing write, which ends the loop
    // below. The previous action comes back after the join.
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);
    std::thread writer([&] {
        // Opening a FIFO for writing waits until the loader opens it for reading.
        int fd = open(fifo.c_str(), O_WRONLY);
        if (fd < 0)
            return;
        size_t done = 0;
        // write may take fewer bytes than asked, so the loop goes on from done until all are
        // written or a write fails.
        while (done < bytes.size()) {
            ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                break;
            done += size_t(n);
        }
        close(fd);
    });
    Outcome o = captureLoad([&] { return loadRawImage(fifo.c_str(), address); });
    // The writer is joined before SIGPIPE's action is restored, so it never writes under the
    // default action.
    writer.join();
    sigaction(SIGPIPE, &previous, nullptr);
    return o;
}

TEST_F(LoaderTest, RawImageFromPipeReadAsStream) {
    std::string fifo = (dir / "pipe").string();
    // A FIFO has no size, so the loader takes the bytes as they come.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::vector<uint8_t> bytes = patternBytes(300, 17);
    fillMemory(0x5A);
    Outcome o = loadThroughFifo(fifo, bytes, 0x1000);
    EXPECT_TRUE(o.result);
    EXPECT_EQ(o.out, "Loaded 300 bytes from '" + fifo + "' at $1000\n");
    EXPECT_EQ(std::memcmp(cpu.memory + 0x1000, bytes.data(), bytes.size()), 0);
    EXPECT_EQ(cpu.memory[0x1000 + 300], 0x5A);
}

TEST_F(LoaderTest, RawImageFromPipeNeverPastTopOfMemory) {
    std::string fifo = (dir / "pipe").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::vector<uint8_t> bytes = patternBytes(70000, 23);
    fillMemory(0x5A);
    // Only 32768 bytes fit above 0x8000; the rest of the 70000 is never stored, and memory below
    // 0x8000 keeps the fill.
    Outcome o = loadThroughFifo(fifo, bytes, 0x8000);
    EXPECT_TRUE(o.result);
    EXPECT_EQ(o.out, "Loaded 32768 bytes from '" + fifo + "' at $8000\n");
    EXPECT_EQ(std::memcmp(cpu.memory + 0x8000, bytes.data(), 32768), 0);
    for (int a = 0; a < 0x8000; ++a)
        ASSERT_EQ(cpu.memory[a], 0x5A) << a;
}

TEST_F(LoaderTest, RawImageFromCharacterDevice) {
    // /dev/zero has no size to find and never ends: exactly the room is read.
    struct {
        uint16_t address;
        const char* message;
    } cases[] = {{0xFF00, "Loaded 256 bytes from '/dev/zero' at $FF00\n"},
                 {0x0000, "Loaded 65536 bytes from '/dev/zero' at $0000\n"}};
    // At 0xFF00, 256 bytes fill memory to the top; at 0, all 65536 do. Every byte from the address
    // on reads 0, and every byte below keeps 0x5A.
    for (const auto& c : cases) {
        fillMemory(0x5A);
        Outcome o = captureLoad([&] { return loadRawImage("/dev/zero", c.address); });
        EXPECT_TRUE(o.result);
        EXPECT_EQ(o.out, c.message);
        for (int a = 0; a < 65536; ++a)
            ASSERT_EQ(cpu.memory[a], a >= c.address ? 0x00 : 0x5A) << a;
    }
    // /dev/null ends at once: 0 bytes, and still a success.
    Outcome empty = captureLoad([&] { return loadRawImage("/dev/null", 0x0200); });
    EXPECT_TRUE(empty.result);
    EXPECT_EQ(empty.out, "Loaded 0 bytes from '/dev/null' at $0200\n");
}

// --- files made by real tools ---

class LoaderToolTest : public LoaderTest {
protected:
    // Assembles tests/data/loader_sample.asm into a binary.
    std::string assembleSample() {
        std::string source = std::string(CORVEL_TEST_DATA_DIR) + "/loader_sample.asm";
        std::string binary = (dir / "sample.bin").string();
        std::string command;
        // pasmo is tried first, then z80asm, with the paths quoted for the shell. An empty string
        // means no assembler was found or the run failed.
        if (toolAvailable("pasmo"))
            command = "pasmo --bin '" + source + "' '" + binary + "'";
        else if (toolAvailable("z80asm"))
            command = "z80asm -o '" + binary + "' '" + source + "'";
        else
            return "";
        if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
            return "";
        return binary;
    }
};

TEST_F(LoaderToolTest, IntelHexFromSrecCatMatchesRawImage) {
    if (!toolAvailable("pasmo") && !toolAvailable("z80asm"))
        GTEST_SKIP() << "no Z80 assembler (pasmo or z80asm) installed";
    if (!toolAvailable("srec_cat"))
        GTEST_SKIP() << "srec_cat (srecord) not installed";
    std::string binary = assembleSample();
    ASSERT_NE(binary, "") << "assembling loader_sample.asm failed";
    std::vector<uint8_t> image = readBytes(binary);
    // More than 256 bytes makes srec_cat write several records.
    ASSERT_GT(image.size(), 256u) << "the sample should need several records";

    std::string hex = (dir / "sample.HEX").string();
    // -offset 0x4000 places the records at 0x4000. The upper-case .HEX still chooses the Intel HEX
    // reader.
    std::string convert =
        "srec_cat '" + binary + "' -binary -offset 0x4000 -o '" + hex + "' -intel";
    ASSERT_EQ(std::system(convert.c_str()), 0);

    fillMemory(0x5A);
    // Loaded at 0x9000, the HEX file still lands at 0x4000, where its records say.
    Outcome fromHex = captureLoad([&] { return loadProgram(hex.c_str(), 0x9000); });
    EXPECT_TRUE(fromHex.result);
    char expected[200];
    std::snprintf(expected, sizeof expected, "Loaded %zu bytes from '%s' ($4000-$%04zX)\n",
                  image.size(), hex.c_str(), 0x4000 + image.size() - 1);
    EXPECT_EQ(fromHex.out, expected);
    std::vector<uint8_t> hexMemory(cpu.memory, cpu.memory + 65536);

    fillMemory(0x5A);
    Outcome fromRaw = captureLoad([&] { return loadProgram(binary.c_str(), 0x4000); });
    EXPECT_TRUE(fromRaw.result);
    EXPECT_EQ(fromRaw.out,
              "Loaded " + std::to_string(image.size()) + " bytes from '" + binary + "' at $4000\n");
    std::vector<uint8_t> rawMemory(cpu.memory, cpu.memory + 65536);

    // Whole memory after both loads must match, fill included. The image must sit at 0x4000 with
    // 0x5A on both sides.
    EXPECT_TRUE(hexMemory == rawMemory);
    EXPECT_EQ(std::memcmp(rawMemory.data() + 0x4000, image.data(), image.size()), 0);
    EXPECT_EQ(rawMemory[0x3FFF], 0x5A);
    EXPECT_EQ(rawMemory[0x4000 + image.size()], 0x5A);
    // The assembled code starts with LD HL,message.
    EXPECT_EQ(rawMemory[0x4000], 0x21);
}

} // namespace
} // namespace corvel
