#pragma once

#include <cstdint>

namespace corvel {

// The built-in program placed at 0x0000 when no file is named.
extern const uint8_t bootProgram[96];

int hexDigitValue(char c);
// Running total of Intel HEX data bytes; stops at INT32_MAX instead of
// overflowing, so a huge file never counts as empty.
int32_t addRecordByteCount(int32_t total, int32_t recordBytes);
// Reads an Intel HEX file (name ending in ".hex", any case) or a raw image
// into the global processor's memory.
bool loadProgram(const char* path, uint16_t address);
bool loadIntelHex(const char* path);
bool loadRawImage(const char* path, uint16_t address);

} // namespace corvel
