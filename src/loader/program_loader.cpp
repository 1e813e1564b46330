#include "loader/program_loader.h"

#include "common/numbers.h"
#include "cpu/z80_cpu.h"

#include <bitset>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <strings.h>
#include <sys/stat.h>

namespace corvel {

const uint8_t bootProgram[96] = {
    0x18, 0x2B, 0x63, 0x6F, 0x72, 0x76, 0x65, 0x6C, 0x20, 0x6F, 0x6E, 0x6C, 0x69, 0x6E, 0x65, 0x0D,
    0x0A, 0x50, 0x72, 0x65, 0x73, 0x73, 0x20, 0x6B, 0x65, 0x79, 0x73, 0x20, 0x6F, 0x72, 0x20, 0x6C,
    0x6F, 0x61, 0x64, 0x20, 0x61, 0x20, 0x52, 0x4F, 0x4D, 0x2E, 0x0D, 0x0A, 0x00, 0x21, 0x02, 0x00,
    0x7E, 0xB7, 0x28, 0x05, 0xD3, 0x81, 0x23, 0x18, 0xF7, 0x21, 0x00, 0xC0, 0x11, 0x00, 0x18, 0x7C,
    0x77, 0x23, 0x1B, 0x7A, 0xB3, 0x20, 0xF8, 0x3E, 0xB8, 0xD3, 0x40, 0x3E, 0x81, 0xD3, 0x41, 0x01,
    0xFF, 0xFF, 0x0B, 0x78, 0xB1, 0x20, 0xFB, 0x3E, 0x01, 0xD3, 0x41, 0x3E, 0x04, 0xD3, 0x42, 0x76,
};

namespace {

std::FILE* messageStream = stdout;
int warningCount = 0; // of the load under way or the last one
LoadCheck loadCheck = nullptr;
// The stored range of the load under way, for loadCheck.
uint16_t loadedLowest = 0;
uint16_t loadedHighest = 0;
long loadedBytes = 0;
// The addresses the load under way (or the last one) stored a byte at.
std::bitset<65536> storedAt;
// A copy of memory that an Intel HEX file is read into, so that a file
// refused half-way leaves memory as it was.
uint8_t stagedMemory[65536];

// A zero run this long at the start is no program's first instruction.
constexpr int ZeroRunAtStart = 256;

// Mostly printable ASCII in lines: a source file or a listing, not machine code
// (whose jumps, calls and port writes are bytes above 0x7F or zeros).
bool looksLikeText(const uint8_t* bytes, size_t size) {
    if (size < 16)
        return false;
    size_t printable = 0, lineEnds = 0;
    for (size_t i = 0; i < size; ++i) {
        const uint8_t c = bytes[i];
        if (c == 0)
            return false;
        lineEnds += c == '\n';
        printable += (c >= 0x20 && c < 0x7F) || c == '\t' || c == '\r' || c == '\n';
    }
    return lineEnds > 0 && size / lineEnds <= 200 && printable * 100 >= size * 97;
}

// The first address from start on (wrapping once) where the load stored a
// non-zero byte; none when every stored byte is zero.
std::optional<uint16_t> firstStoredNonZero(uint16_t start) {
    for (uint32_t offset = 0; offset < 0x10000; ++offset) {
        const uint16_t at = uint16_t(start + offset);
        if (storedAt[at] && cpu.memory[at] != 0)
            return at;
    }
    return std::nullopt;
}

// The processor would slide through zeros (NOPs) from the start address to
// whatever lies beyond: nothing was stored there, or a long run of zeros was.
void checkStartAddress(const char* path, uint16_t start) {
    if (cpu.memory[start] != 0)
        return;
    bool zeroRun = true;
    for (uint32_t at = start; at < uint32_t(start) + ZeroRunAtStart && zeroRun; ++at)
        zeroRun = at <= 0xFFFF && storedAt[at] && cpu.memory[at] == 0;
    if (storedAt[start] && !zeroRun)
        return;
    const std::optional<uint16_t> program = firstStoredNonZero(start);
    if (!program)
        return;
    char text[160];
    std::snprintf(text, sizeof text,
                  "the start address $%04X holds zeros; the first loaded non-zero byte is at $%04X",
                  unsigned(start), unsigned(*program));
    reportLoaderWarning(path, text);
}

void reportOpenFailure(const char* path) {
    std::fprintf(stderr, "Error: can't open '%s'\n", path);
}

bool endsWithNoCase(const char* text, const char* ending) {
    size_t textLength = std::strlen(text), endingLength = std::strlen(ending);
    return textLength >= endingLength && strcasecmp(text + textLength - endingLength, ending) == 0;
}

// Fields sit at fixed positions; the buffer is zeroed before each read, so
// positions past the end of a short line read as 0.
int hexField(const char* line, int position, int digits) {
    int value = 0;
    for (int i = 0; i < digits; ++i)
        value = value * 16 + hexDigitValue(line[position + i]);
    return value;
}

// One piece of a line: at most 599 bytes, ending after a line feed. Zero
// bytes are kept as they are. Returns the piece's length, 0 at the end.
size_t readPiece(FILE* file, char* line, size_t capacity) {
    size_t length = 0;
    while (length + 1 < capacity) {
        int c = getc_unlocked(file);
        if (c == EOF)
            break;
        line[length++] = char(c);
        if (c == '\n')
            break;
    }
    return length;
}

// Problems of an Intel HEX file, one line each on standard error; after
// MaxHexWarnings one more line says that the rest are not shown.
class HexWarnings {
public:
    explicit HexWarnings(const char* path) : path_(path) {}
    void report(long line, const char* text) {
        ++count_;
        ++warningCount;
        if (count_ <= MaxHexWarnings)
            std::fprintf(stderr, "Warning: '%s' line %ld: %s\n", path_, line, text);
        else if (count_ == MaxHexWarnings + 1)
            std::fprintf(stderr, "Warning: '%s': more problems, not shown\n", path_);
    }

private:
    const char* path_;
    int count_ = 0;
};

enum class RecordForm { Valid, Flawed, NonHexDigit };

// The problems of one record (type and length already read): a short record
// and a wrong checksum are warnings, a non-hex digit is for the caller to
// refuse (its value is unknown).
RecordForm checkRecordForm(const char* line, size_t length, int count, long lineNumber,
                           HexWarnings& warnings) {
    while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r'))
        --length;
    const size_t recordEnd = 11 + 2 * size_t(count); // ':' and 10 + 2n digits
    const bool complete = length >= recordEnd;
    if (!complete)
        warnings.report(lineNumber, "record shorter than its byte count");
    const size_t checked = complete ? recordEnd : length;
    bool allHex = true;
    for (size_t i = 1; i < checked; ++i)
        allHex = allHex && isHexDigit(line[i]);
    if (!allHex)
        return RecordForm::NonHexDigit;
    if (!complete)
        return RecordForm::Flawed;
    int sum = 0;
    for (size_t i = 1; i < recordEnd; i += 2)
        sum += hexField(line, int(i), 2);
    if ((sum & 0xFF) != 0) {
        warnings.report(lineNumber, "checksum mismatch");
        return RecordForm::Flawed;
    }
    return RecordForm::Valid;
}

} // namespace

void setLoaderMessageStream(std::FILE* stream) {
    messageStream = stream;
}

bool isIntelHexName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    const char* name = slash ? slash + 1 : path;
    return endsWithNoCase(name, ".hex") || endsWithNoCase(name, ".ihx") || endsWithNoCase(name, ".ihex");
}

bool canLoadAgain(const char* path) {
    struct stat info;
    return stat(path, &info) != 0 || S_ISREG(info.st_mode) || S_ISDIR(info.st_mode);
}

int32_t addRecordByteCount(int32_t total, int32_t recordBytes) {
    int64_t sum = int64_t(total) + recordBytes;
    return sum > INT32_MAX ? INT32_MAX : int32_t(sum);
}

int loaderWarningCount() {
    return warningCount;
}

void setLoadCheck(LoadCheck check) {
    loadCheck = check;
}

void reportLoaderWarning(const char* path, const char* text) {
    ++warningCount;
    std::fprintf(stderr, "Warning: '%s': %s\n", path, text);
}

bool loadProgram(const char* path, uint16_t address) {
    warningCount = 0;
    struct stat info;
    if (stat(path, &info) == 0 && S_ISDIR(info.st_mode)) {
        std::fprintf(stderr, "Error: '%s' is a folder, not a program file\n", path);
        return false;
    }
    const bool loaded = isIntelHexName(path) ? loadIntelHex(path) : loadRawImage(path, address);
    if (!loaded)
        return false;
    checkStartAddress(path, address);
    if (loadCheck)
        loadCheck(LoadedImage{path, address, loadedLowest, loadedHighest, loadedBytes});
    return true;
}

bool loadIntelHex(const char* path) {
    FILE* file = std::fopen(path, "r");
    if (file == nullptr) {
        reportOpenFailure(path);
        return false;
    }
    HexWarnings warnings(path);
    storedAt.reset();
    std::memcpy(stagedMemory, cpu.memory, sizeof stagedMemory);
    bool validRecordSeen = false;
    int32_t byteCount = 0;
    uint16_t lowest = 0xFFFF;
    uint16_t highest = 0x0000;
    size_t sourceSize = 0;
    long lineNumber = 1;
    bool pieceStartsLine = true;
    bool endSeen = false;
    char line[600];
    for (;;) {
        std::memset(line, 0, sizeof line);
        const long pieceLine = lineNumber;
        const size_t length = readPiece(file, line, sizeof line);
        if (length == 0)
            break;
        sourceSize += length;
        if (sourceSize > MaxIntelHexSize) {
            std::fclose(file);
            std::fprintf(stderr, "Error: '%s' is larger than any Intel HEX file of 64 KiB can be\n",
                         path);
            return false;
        }
        const bool startsLine = pieceStartsLine;
        pieceStartsLine = line[length - 1] == '\n';
        if (pieceStartsLine)
            ++lineNumber;
        if (line[0] != ':')
            continue;
        int count = hexField(line, 1, 2);
        int address = hexField(line, 3, 4);
        int recordType = hexField(line, 7, 2);
        // A piece inside a long line is read as a record, but is no line of its own.
        if (startsLine) {
            const RecordForm form = checkRecordForm(line, length, count, pieceLine, warnings);
            if (form == RecordForm::NonHexDigit) {
                std::fclose(file);
                std::fprintf(stderr, "Error: '%s' line %ld: a non-hex digit in a record: not loaded\n",
                             path, pieceLine);
                return false;
            }
            validRecordSeen = validRecordSeen || form == RecordForm::Valid;
        }
        if (recordType == 0x01) {
            endSeen = true;
            break;
        }
        if (recordType == 0x02 || recordType == 0x04)
            warnings.report(pieceLine, "extended address record ignored (64 KiB machine)");
        else if (recordType == 0x03 || recordType == 0x05)
            warnings.report(pieceLine, "start address record ignored (the program starts at the load address)");
        else if (recordType != 0x00)
            warnings.report(pieceLine, "unknown record type ignored");
        if (recordType != 0x00)
            continue;
        if (address + count > 0x10000)
            warnings.report(pieceLine, "data wraps past FFFF to 0000");
        for (int i = 0; i < count; ++i) {
            uint16_t target = uint16_t(address + i);
            stagedMemory[target] = uint8_t(hexField(line, 9 + 2 * i, 2));
            storedAt[target] = true;
            if (target < lowest)
                lowest = target;
            if (target > highest)
                highest = target;
        }
        byteCount = addRecordByteCount(byteCount, count);
    }
    std::fclose(file);
    if (!validRecordSeen) {
        std::fprintf(stderr, "Error: '%s' is not Intel HEX: no valid record in it\n", path);
        return false;
    }
    if (!endSeen)
        warnings.report(lineNumber, "no end record (type 01)");
    std::memcpy(cpu.memory, stagedMemory, sizeof cpu.memory);
    loadedLowest = lowest;
    loadedHighest = highest;
    loadedBytes = byteCount;
    std::fprintf(messageStream, "Loaded %d bytes from '%s' ($%04X-$%04X)\n", byteCount, path, lowest,
                 highest);
    std::fflush(messageStream);
    return byteCount > 0;
}

bool loadRawImage(const char* path, uint16_t address) {
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        reportOpenFailure(path);
        return false;
    }
    // The image never wraps past 0xFFFF; a longer file is cut. Every source
    // is read to its end: files whose size reads as 0 (/proc) have content.
    const size_t room = size_t(65536 - address);
    // Read aside first so that a file failing half-way leaves memory as it was.
    static uint8_t image[65536];
    size_t bytesRead = std::fread(image, 1, room, file);
    bool readFailed = std::ferror(file) != 0;
    std::fclose(file);
    if (readFailed) { // a directory, or an I/O error
        reportOpenFailure(path);
        return false;
    }
    std::memcpy(cpu.memory + address, image, bytesRead);
    storedAt.reset();
    for (size_t i = 0; i < bytesRead; ++i)
        storedAt[address + i] = true;
    loadedLowest = address;
    loadedHighest = uint16_t(address + (bytesRead > 0 ? bytesRead - 1 : 0));
    loadedBytes = long(bytesRead);
    std::fprintf(messageStream, "Loaded %ld bytes from '%s' at $%04X\n", long(bytesRead), path,
                 unsigned(address));
    std::fflush(messageStream);
    if (looksLikeText(image, bytesRead))
        reportLoaderWarning(path, "looks like text (a source file?), not a program: assemble or compile it first");
    return true;
}

} // namespace corvel
