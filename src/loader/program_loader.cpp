#include "loader/program_loader.h"

#include "cpu/z80_cpu.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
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

void reportOpenFailure(const char* path) {
    std::fprintf(stderr, "Error: can't open '%s'\n", path);
}

bool hasHexExtension(const char* path) {
    const char* dot = std::strrchr(path, '.');
    if (dot == nullptr || std::strlen(dot + 1) != 3)
        return false;
    return (dot[1] == 'h' || dot[1] == 'H') && (dot[2] == 'e' || dot[2] == 'E') &&
           (dot[3] == 'x' || dot[3] == 'X');
}

// Fields sit at fixed positions; the buffer is zeroed before each read, so
// positions past the end of a short line read as 0.
int hexField(const char* line, int position, int digits) {
    int value = 0;
    for (int i = 0; i < digits; ++i)
        value = value * 16 + hexDigitValue(line[position + i]);
    return value;
}

// Size of a regular file, or -1 when it has none (pipes, devices).
long regularFileSize(FILE* file) {
    struct stat info;
    if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode))
        return -1;
    if (std::fseek(file, 0, SEEK_END) != 0)
        return -1;
    long size = std::ftell(file);
    if (std::fseek(file, 0, SEEK_SET) != 0)
        return -1;
    return size;
}

} // namespace

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return 0;
}

int32_t addRecordByteCount(int32_t total, int32_t recordBytes) {
    int64_t sum = int64_t(total) + recordBytes;
    return sum > INT32_MAX ? INT32_MAX : int32_t(sum);
}

bool loadProgram(const char* path, uint16_t address) {
    if (hasHexExtension(path))
        return loadIntelHex(path);
    return loadRawImage(path, address);
}

bool loadIntelHex(const char* path) {
    FILE* file = std::fopen(path, "r");
    if (file == nullptr) {
        reportOpenFailure(path);
        return false;
    }
    int32_t byteCount = 0;
    uint16_t lowest = 0xFFFF;
    uint16_t highest = 0x0000;
    char line[600];
    for (;;) {
        std::memset(line, 0, sizeof line);
        if (std::fgets(line, sizeof line, file) == nullptr)
            break;
        if (line[0] != ':')
            continue;
        int count = hexField(line, 1, 2);
        int address = hexField(line, 3, 4);
        int recordType = hexField(line, 7, 2);
        if (recordType == 0x01)
            break;
        if (recordType != 0x00)
            continue; // segment, linear and start address records have no effect
        for (int i = 0; i < count; ++i) {
            uint16_t target = uint16_t(address + i);
            cpu.memory[target] = uint8_t(hexField(line, 9 + 2 * i, 2));
            if (target < lowest)
                lowest = target;
            if (target > highest)
                highest = target;
        }
        byteCount = addRecordByteCount(byteCount, count);
    }
    std::fclose(file);
    std::printf("Loaded %d bytes from '%s' ($%04X-$%04X)\n", byteCount, path, lowest, highest);
    std::fflush(stdout);
    return byteCount > 0;
}

bool loadRawImage(const char* path, uint16_t address) {
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        reportOpenFailure(path);
        return false;
    }
    // The image never wraps past 0xFFFF; a longer file is cut.
    const long room = 65536L - address;
    long wanted = regularFileSize(file);
    if (wanted < 0 || wanted > room)
        wanted = room; // pipes and devices are read as a stream up to the room left
    // Read aside first so that a file failing half-way leaves memory as it was.
    static uint8_t image[65536];
    size_t bytesRead = std::fread(image, 1, size_t(wanted), file);
    bool readFailed = std::ferror(file) != 0;
    std::fclose(file);
    if (readFailed) { // a directory, or an I/O error
        reportOpenFailure(path);
        return false;
    }
    std::memcpy(cpu.memory + address, image, bytesRead);
    std::printf("Loaded %ld bytes from '%s' at $%04X\n", long(bytesRead), path, unsigned(address));
    std::fflush(stdout);
    return true;
}

} // namespace corvel
