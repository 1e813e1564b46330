// Fuzzes the Intel HEX and raw image readers with arbitrary file contents.
//
// Input: byte 0 chooses the reader and the file name, bytes 1-2 are the load
// address (high byte first), the rest is the file. Each run writes the file,
// loads it through loadProgram into memory filled with a known pattern, and
// compares memory, result and message with an independent reading of the
// file format: the loader may store only what the file describes, a raw image
// never more than 65536 - address bytes, and nothing outside the range the
// Intel HEX message reports.

#include "cpu/z80_cpu.h"
#include "loader/program_loader.h"

#include "fuzz_check.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <unistd.h>

using namespace corvel;

namespace {

struct Scratch {
    std::string directory;
    int capturedOut = -1; // the loaders' standard output lands here
    int realOut = -1;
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
        std::atexit(removeScratch);
        return made;
    }();
    return *s;
}

void removeScratch() {
    const Scratch& s = scratch();
    for (const char* name : {"/stdout", "/image.bin", "/image.hex", "/image.HeX", "/image.hex.bin"})
        unlink((s.directory + name).c_str());
    rmdir(s.directory.c_str());
}

void writeFile(const std::string& path, const uint8_t* data, size_t size) {
    FILE* file = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(file != nullptr, "cannot write %s", path.c_str());
    FUZZ_CHECK(std::fwrite(data, 1, size, file) == size, "short write to %s", path.c_str());
    std::fclose(file);
}

// Runs load with standard output sent to the scratch file; returns what it printed.
template <typename Load>
std::string captureStdout(Load load, bool& result) {
    Scratch& s = scratch();
    std::fflush(stdout);
    FUZZ_CHECK(ftruncate(s.capturedOut, 0) == 0 && lseek(s.capturedOut, 0, SEEK_SET) == 0, "truncate");
    dup2(s.capturedOut, STDOUT_FILENO);
    result = load();
    std::fflush(stdout);
    dup2(s.realOut, STDOUT_FILENO);
    std::string text;
    char buffer[512];
    for (off_t at = 0;;) {
        ssize_t got = pread(s.capturedOut, buffer, sizeof buffer, at);
        if (got <= 0)
            break;
        text.append(buffer, size_t(got));
        at += got;
    }
    return text;
}

int digitValue(uint8_t c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    c = uint8_t(c | 0x20);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : 0;
}

struct HexOutcome {
    int32_t byteCount = 0;
    uint16_t lowest = 0xFFFF;
    uint16_t highest = 0x0000;
};

// The Intel HEX format as the machine reads it: pieces of at most 599
// characters ending after a line feed, fields at fixed positions, positions
// past the piece reading as 0, reading stopping at the first end record.
HexOutcome readHexModel(const uint8_t* file, size_t size, uint8_t* memory) {
    HexOutcome outcome;
    size_t position = 0;
    while (position < size) {
        uint8_t line[600] = {};
        size_t length = 0;
        while (position < size && length < 599) {
            line[length++] = file[position++];
            if (line[length - 1] == '\n')
                break;
        }
        if (line[0] != ':')
            continue;
        auto field = [&](int at, int digits) {
            int value = 0;
            for (int i = 0; i < digits; ++i)
                value = value * 16 + digitValue(line[at + i]);
            return value;
        };
        int count = field(1, 2);
        int address = field(3, 4);
        int type = field(7, 2);
        if (type == 1)
            break;
        if (type != 0)
            continue;
        for (int i = 0; i < count; ++i) {
            uint16_t target = uint16_t(address + i);
            memory[target] = uint8_t(field(9 + 2 * i, 2));
            if (target < outcome.lowest)
                outcome.lowest = target;
            if (target > outcome.highest)
                outcome.highest = target;
        }
        int64_t total = int64_t(outcome.byteCount) + count;
        outcome.byteCount = total > INT32_MAX ? INT32_MAX : int32_t(total);
    }
    return outcome;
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

    // Bit 0: Intel HEX or raw image; bit 1: vary the name's spelling.
    const bool intelHex = mode & 1;
    const char* name = intelHex ? (mode & 2 ? "/image.HeX" : "/image.hex")
                                : (mode & 2 ? "/image.hex.bin" : "/image.bin");
    const std::string path = scratch().directory + name;
    writeFile(path, file, fileSize);

    fillPattern(cpu.memory);
    std::memcpy(before, cpu.memory, sizeof before);
    std::memcpy(expected, cpu.memory, sizeof expected);

    bool result = false;
    std::string message = captureStdout([&] { return loadProgram(path.c_str(), address); }, result);

    char wanted[700];
    if (intelHex) {
        HexOutcome model = readHexModel(file, fileSize, expected);
        std::snprintf(wanted, sizeof wanted, "Loaded %d bytes from '%s' ($%04X-$%04X)\n",
                      model.byteCount, path.c_str(), model.lowest, model.highest);
        FUZZ_CHECK(result == (model.byteCount > 0), "result %d for %d data bytes", result,
                   model.byteCount);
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
    }
    FUZZ_CHECK(message == wanted, "message '%s', expected '%s'", message.c_str(), wanted);
    int difference = firstDifference(cpu.memory, expected);
    FUZZ_CHECK(difference < 0, "memory 0x%04X holds %02X, expected %02X (was %02X)", difference,
               cpu.memory[difference], expected[difference], before[difference]);
    return 0;
}
