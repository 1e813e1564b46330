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
// Intel HEX problems are warnings on standard error; the bytes stored are
// those the records describe all the same.
bool loadProgram(const char* path, uint16_t address);
// The warnings of the last loadProgram (for --strict).
int loaderWarningCount();
bool loadIntelHex(const char* path);
bool loadRawImage(const char* path, uint16_t address);

} // namespace corvel
