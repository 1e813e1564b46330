// Fuzzes the Intel HEX and raw image readers with arbitrary file contents.
//
// Input: byte 0 chooses the reader and the file name, bytes 1-2 are the load
// address (high byte first), the rest is the file. Each run writes the file,
// loads it through loadProgram into memory filled with a known pattern, and
// compares memory, result and message with an independent reading of the
// file format: the loader may store only what the file describes, a raw image
// never more than 65536 - address bytes, and nothing outside the range the
// Intel HEX message reports. A file refused (a non-hex digit in a record, no
// valid record) changes nothing; the warnings about the start address and
// about text are predicted too.

#include "cpu/z80_cpu.h"
#include "loader/program_loader.h"

#include "fuzz_check.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <bitset>
#include <optional>
#include <string>
#include <vector>
#include <fcntl.h>
#include <unistd.h>

using namespace corvel;

namespace {

struct Scratch {
    std::string directory;
    int capturedOut = -1; // the loaders' standard output lands here
    int realOut = -1;
    int capturedErr = -1; // and their standard error here
    int realErr = -1;
};

void removeScratch();

// Created on first use and never destroyed, so the clean-up at exit can use it.
Scratch& scratch() {
    static Scratch* s = [] {
        auto* made = new Scratch;
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/corvel-fuzz-loader-XXXXXX";
        FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr, "cannot create %s", pattern.c_str());
        made->directory = pattern;
        std::string outPath = made->directory + "/stdout";
        made->capturedOut = open(outPath.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        FUZZ_CHECK(made->capturedOut >= 0, "cannot create %s", outPath.c_str());
        made->realOut = dup(STDOUT_FILENO);
        std::string errPath = made->directory + "/stderr";
        made->capturedErr = open(errPath.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        FUZZ_CHECK(made->capturedErr >= 0, "cannot create %s", errPath.c_str());
        made->realErr = dup(STDERR_FILENO);
        std::atexit(removeScratch);
        return made;
    }();
    return *s;
}

void removeScratch() {
    const Scratch& s = scratch();
    for (const char* name : {"/stdout", "/stderr", "/image.bin", "/image.hex", "/image.HeX", "/image.ihx",
                             "/image.IHEX", "/image.hex.bin"})
        unlink((s.directory + name).c_str());
    rmdir(s.directory.c_str());
}

void writeFile(const std::string& path, const uint8_t* data, size_t size) {
    FILE* file = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(file != nullptr, "cannot write %s", path.c_str());
    FUZZ_CHECK(std::fwrite(data, 1, size, file) == size, "short write to %s", path.c_str());
    std::fclose(file);
}

std::string readAll(int fd) {
    std::string text;
    char buffer[512];
    for (off_t at = 0;;) {
        ssize_t got = pread(fd, buffer, sizeof buffer, at);
        if (got <= 0)
            break;
        text.append(buffer, size_t(got));
        at += got;
    }
    return text;
}

// Runs load with standard output and error sent to the scratch files;
// returns what it printed on each.
template <typename Load>
std::string captureOutput(Load load, bool& result, std::string& errors) {
    Scratch& s = scratch();
    std::fflush(stdout);
    std::fflush(stderr);
    for (int fd : {s.capturedOut, s.capturedErr})
        FUZZ_CHECK(ftruncate(fd, 0) == 0 && lseek(fd, 0, SEEK_SET) == 0, "truncate");
    dup2(s.capturedOut, STDOUT_FILENO);
    dup2(s.capturedErr, STDERR_FILENO);
    result = load();
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(s.realOut, STDOUT_FILENO);
    dup2(s.realErr, STDERR_FILENO);
    errors = readAll(s.capturedErr);
    return readAll(s.capturedOut);
}

int digitValue(uint8_t c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    c = uint8_t(c | 0x20);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : 0;
}

bool isDigit(uint8_t c) {
    return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}

struct HexOutcome {
    int32_t byteCount = 0;
    uint16_t lowest = 0xFFFF;
    uint16_t highest = 0x0000;
    std::vector<std::string> warnings; // "line N: text"
    std::optional<std::string> refusal; // the error after "Error: 'path'"
};

std::bitset<65536> storedAt; // the addresses the model stored a byte at

// The Intel HEX format as the machine reads it: pieces of at most 599
// characters ending after a line feed, fields at fixed positions, positions
// past the piece reading as 0, reading stopping at the first end record.
HexOutcome readHexModel(const uint8_t* file, size_t size, uint8_t* memory) {
    HexOutcome outcome;
    storedAt.reset();
    bool validSeen = false;
    size_t position = 0;
    long lineNumber = 1;
    bool startsLine = true;
    bool ended = false;
    while (position < size) {
        uint8_t line[600] = {};
        size_t length = 0;
        while (position < size && length < 599) {
            line[length++] = file[position++];
            if (line[length - 1] == '\n')
                break;
        }
        const long pieceLine = lineNumber;
        const bool pieceStartsLine = startsLine;
        startsLine = line[length - 1] == '\n';
        lineNumber += startsLine;
        if (line[0] != ':')
            continue;
        auto warn = [&](const char* text) { outcome.warnings.push_back("line " + std::to_string(pieceLine) + ": " + text); };
        auto field = [&](int at, int digits) {
            int value = 0;
            for (int i = 0; i < digits; ++i)
                value = value * 16 + digitValue(line[at + i]);
            return value;
        };
        int count = field(1, 2);
        int address = field(3, 4);
        int type = field(7, 2);
        if (pieceStartsLine) {
            size_t body = length;
            while (body > 0 && (line[body - 1] == '\n' || line[body - 1] == '\r'))
                --body;
            const size_t needed = 11 + 2 * size_t(count);
            if (body < needed)
                warn("record shorter than its byte count");
            bool digits = true;
            for (size_t i = 1; i < std::min(body, needed); ++i)
                digits = digits && isDigit(line[i]);
            if (!digits) {
                outcome.refusal = " line " + std::to_string(pieceLine) + ": a non-hex digit in a record: not loaded";
                return outcome;
            }
            if (body >= needed) {
                unsigned sum = 0;
                for (size_t i = 1; i < needed; i += 2)
                    sum += unsigned(field(int(i), 2));
                if (sum % 256 != 0)
                    warn("checksum mismatch");
                validSeen = validSeen || sum % 256 == 0;
            }
        }
        if (type == 1) {
            ended = true;
            break;
        }
        if (type == 2 || type == 4)
            warn("extended address record ignored (64 KiB machine)");
        else if (type == 3 || type == 5)
            warn("start address record ignored (the program starts at the load address)");
        else if (type != 0)
            warn("unknown record type ignored");
        if (type != 0)
            continue;
        if (address + count > 65536)
            warn("data wraps past FFFF to 0000");
        for (int i = 0; i < count; ++i) {
            uint16_t target = uint16_t(address + i);
            memory[target] = uint8_t(field(9 + 2 * i, 2));
            storedAt[target] = true;
            if (target < outcome.lowest)
                outcome.lowest = target;
            if (target > outcome.highest)
                outcome.highest = target;
        }
        int64_t total = int64_t(outcome.byteCount) + count;
        outcome.byteCount = total > INT32_MAX ? INT32_MAX : int32_t(total);
    }
    if (!validSeen) {
        outcome.refusal = " is not Intel HEX: no valid record in it";
        return outcome;
    }
    if (!ended)
        outcome.warnings.push_back("line " + std::to_string(lineNumber) + ": no end record (type 01)");
    return outcome;
}

// A start address in zeros: nothing stored there, or 256 stored zeros from
// it on; said when some stored byte is not zero.
std::string startWarning(const std::string& path, uint16_t start, const uint8_t* memory) {
    if (memory[start] != 0)
        return "";
    bool zeroRun = start <= 0xFFFF - 255;
    for (unsigned i = 0; i < 256 && zeroRun; ++i)
        zeroRun = storedAt[start + i] && memory[start + i] == 0;
    if (storedAt[start] && !zeroRun)
        return "";
    for (unsigned offset = 0; offset < 65536; ++offset) {
        const uint16_t at = uint16_t(start + offset);
        if (storedAt[at] && memory[at] != 0) {
            char text[300];
            std::snprintf(text, sizeof text,
                          "Warning: '%s': the start address $%04X holds zeros; the first loaded non-zero byte is at $%04X\n",
                          path.c_str(), unsigned(start), unsigned(at));
            return text;
        }
    }
    return "";
}

// At least 16 bytes, no zero byte, 97 % printable ASCII (tab, CR, LF
// included), a line end per 200 bytes.
bool textLike(const uint8_t* bytes, size_t size) {
    size_t printable = 0, lineEnds = 0;
    for (size_t i = 0; i < size; ++i) {
        if (bytes[i] == 0)
            return false;
        lineEnds += bytes[i] == '\n';
        printable += (bytes[i] >= 32 && bytes[i] <= 126) || bytes[i] == '\t' || bytes[i] == '\r' || bytes[i] == '\n';
    }
    return size >= 16 && lineEnds > 0 && size / lineEnds <= 200 && printable * 100 >= size * 97;
}

void fillPattern(uint8_t* memory) {
    for (unsigned i = 0; i < 65536; ++i)
        memory[i] = uint8_t((i * 167 + 13) ^ (i >> 8));
}

int firstDifference(const uint8_t* a, const uint8_t* b) {
    for (int i = 0; i < 65536; ++i)
        if (a[i] != b[i])
            return i;
    return -1;
}

uint8_t before[65536];
uint8_t expected[65536];

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3)
        return 0;
    const uint8_t mode = data[0];
    const uint16_t address = uint16_t(data[1] << 8 | data[2]);
    const uint8_t* file = data + 3;
    const size_t fileSize = size - 3;

    // Bit 0: Intel HEX or raw image; bits 1-2: vary the name's spelling.
    const bool intelHex = mode & 1;
    const char* hexNames[] = {"/image.hex", "/image.HeX", "/image.ihx", "/image.IHEX"};
    const char* name = intelHex ? hexNames[(mode >> 1) & 3] : (mode & 2 ? "/image.hex.bin" : "/image.bin");
    const std::string path = scratch().directory + name;
    writeFile(path, file, fileSize);

    fillPattern(cpu.memory);
    std::memcpy(before, cpu.memory, sizeof before);
    std::memcpy(expected, cpu.memory, sizeof expected);

    bool result = false;
    std::string errors;
    std::string message = captureOutput([&] { return loadProgram(path.c_str(), address); }, result, errors);
    std::string wantedErrors;

    char wanted[700];
    if (intelHex) {
        HexOutcome model = readHexModel(file, fileSize, expected);
        for (size_t i = 0; i < model.warnings.size() && i <= size_t(MaxHexWarnings); ++i)
            wantedErrors += "Warning: '" + path + "'" +
                            (i < size_t(MaxHexWarnings) ? " " + model.warnings[i] : ": more problems, not shown") + "\n";
        if (model.refusal) {
            wantedErrors += "Error: '" + path + "'" + *model.refusal + "\n";
            FUZZ_CHECK(!result && message.empty(), "a refused file loaded: '%s'", message.c_str());
            FUZZ_CHECK(errors == wantedErrors, "errors '%s', expected '%s'", errors.c_str(), wantedErrors.c_str());
            FUZZ_CHECK(firstDifference(cpu.memory, before) < 0, "a refused file changed memory");
            return 0;
        }
        std::snprintf(wanted, sizeof wanted, "Loaded %d bytes from '%s' ($%04X-$%04X)\n",
                      model.byteCount, path.c_str(), model.lowest, model.highest);
        FUZZ_CHECK(result == (model.byteCount > 0), "result %d for %d data bytes", result,
                   model.byteCount);
        if (result)
            wantedErrors += startWarning(path, address, expected);
        // Nothing changes outside the reported range (a wrapped record
        // reports the whole memory).
        unsigned reportedLow = 0, reportedHigh = 0;
        int byteCount = 0;
        FUZZ_CHECK(std::sscanf(message.c_str(), "Loaded %d bytes from '%*[^']' ($%4X-$%4X)", &byteCount,
                               &reportedLow, &reportedHigh) == 3,
                   "unreadable message '%s'", message.c_str());
        for (unsigned a = 0; a < 65536; ++a)
            FUZZ_CHECK(cpu.memory[a] == before[a] || (a >= reportedLow && a <= reportedHigh),
                       "0x%04X changed outside the reported $%04X-$%04X", a, reportedLow, reportedHigh);
    } else {
        const size_t room = 65536u - address;
        const size_t stored = fileSize < room ? fileSize : room;
        FUZZ_CHECK(stored <= room, "more than 65536 - address bytes");
        std::memcpy(expected + address, file, stored);
        std::snprintf(wanted, sizeof wanted, "Loaded %ld bytes from '%s' at $%04X\n", long(stored),
                      path.c_str(), unsigned(address));
        FUZZ_CHECK(result, "a raw image that opens always loads");
        if (textLike(file, stored))
            wantedErrors += "Warning: '" + path +
                            "': looks like text (a source file?), not a program: assemble or compile it first\n";
        storedAt.reset();
        for (size_t i = 0; i < stored; ++i)
            storedAt[address + i] = true;
        wantedErrors += startWarning(path, address, expected);
    }
    FUZZ_CHECK(message == wanted, "message '%s', expected '%s'", message.c_str(), wanted);
    FUZZ_CHECK(errors == wantedErrors, "warnings '%s', expected '%s'", errors.c_str(), wantedErrors.c_str());
    int difference = firstDifference(cpu.memory, expected);
    FUZZ_CHECK(difference < 0, "memory 0x%04X holds %02X, expected %02X (was %02X)", difference,
               cpu.memory[difference], expected[difference], before[difference]);
    return 0;
}
