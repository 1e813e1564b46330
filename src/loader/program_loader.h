#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace corvel {

// The built-in program placed at 0x0000 when no file is named.
extern const uint8_t bootProgram[96];

// Running total of Intel HEX data bytes; stops at INT32_MAX instead of
// overflowing, so a huge file never counts as empty.
int32_t addRecordByteCount(int32_t total, int32_t recordBytes);
// The largest Intel HEX source read: four times a file that fills 64 KiB
// with one-byte records and CR LF line ends (15 bytes per data byte).
constexpr size_t MaxIntelHexSize = size_t(4) << 20;
// Warnings after which an Intel HEX file's further problems are not shown.
constexpr int MaxHexWarnings = 20;

// Where the "Loaded ..." lines go (standard output unless set).
void setLoaderMessageStream(std::FILE* stream);
// Names ending in ".hex", ".ihx" or ".ihex", any case, are Intel HEX.
bool isIntelHexName(const char* path);
// False for a source that cannot be read twice (a FIFO, a device, a socket).
bool canLoadAgain(const char* path);
// Reads an Intel HEX file or a raw image into the global processor's memory.
// Errors (a folder, a file that is not Intel HEX, a non-hex digit in a
// record) leave memory as it was. Warnings, one line each on standard error:
// Intel HEX problems (the bytes stored are those the records describe all
// the same), a raw image that looks like text, and a start address (the
// load address) that holds zeros while the loaded bytes lie elsewhere.
bool loadProgram(const char* path, uint16_t address);
// The warnings of the last loadProgram (for --strict).
int loaderWarningCount();

// What a load that succeeded stored: bytes at lowest-highest (for Intel HEX
// the lowest and highest address written), to run from start.
struct LoadedImage {
    const char* path;
    uint16_t start;
    uint16_t lowest;
    uint16_t highest;
    long bytes;
};
// A check of a loaded program by a layer above (the labels of a symbol file
// beside it), run after every loadProgram that succeeded; it reports through
// reportLoaderWarning. None by default.
using LoadCheck = void (*)(const LoadedImage& image);
void setLoadCheck(LoadCheck check);
// One warning line of the load under way, "Warning: 'path': text", counted
// for --strict.
void reportLoaderWarning(const char* path, const char* text);
bool loadIntelHex(const char* path);
bool loadRawImage(const char* path, uint16_t address);

} // namespace corvel
