#pragma once

// vantor_run's reports: the register line, the terminal grid, trace lines and
// the bitmap display as a PNG.

#include <cstdint>
#include <cstdio>
#include <string>

namespace corvel {

struct RunCounters {
    uint64_t frames = 0;
    uint64_t instructions = 0;
};

// "PC=0060 SP=FFFF ... beeper=off/440Hz", without a line end.
std::string formatRegisterLine(const RunCounters& counters);
// The terminal grid as 25 lines, trailing spaces trimmed, each ending in "\n".
std::string formatScreen();
// One trace line for an instruction that began at address, with the
// registers as they are now and, when given, the source line and label
// ("notes.c:42 (main+3)") last; ends in "\n".
void writeTraceLine(std::FILE* out, uint16_t address, const uint8_t* instructionBytes,
                    uint32_t length, const char* text, const char* sourceLine = nullptr);
// The bitmap display 0xC000-0xD7FF as a 256 x 192 8-bit grey PNG: 255 for a
// set bit, 0 for a clear one. False (with a message on standard error) when
// the file cannot be written.
bool writeBitmapPng(const char* path);

} // namespace corvel
