#pragma once

#include <cstdint>

namespace corvel {

constexpr int TerminalColumns = 80;
constexpr int TerminalRows = 25;

struct TerminalCell {
    uint8_t character;
    uint8_t foreground;
    uint8_t background;
};

enum EscapeState : int32_t { Normal = 0, EscapeSeen = 1, ReadingParameters = 2 };

// 80 x 25 colour character grid fed one byte at a time by port writes.
struct Terminal {
    TerminalCell cells[TerminalColumns * TerminalRows];
    int32_t cursorX;
    int32_t cursorY;
    uint8_t currentForeground;
    uint8_t currentBackground;
    EscapeState escapeState;
    int32_t params[8];
    int32_t paramCount;

    Terminal();
    void putChar(uint8_t byte);
    void putPrintable(uint8_t byte);
    void lineFeed();
    void scrollUp();
    void clear();
};

extern Terminal terminal;

} // namespace corvel
