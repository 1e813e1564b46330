/*
 * Emulates a character terminal on an 80 by 25 grid of cells. putChar takes one byte at a time: in
 * text it acts on control bytes or writes printable ones at the cursor, and after ESC it collects
 * '[' and decimal parameters split by ';' until a final byte, which finishSequence applies. The
 * cursor, the current colours and the parameter buffer are public fields that the member functions
 * and the free helpers change directly.
 */
#include "machine/terminal.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace corvel {

Terminal terminal;

namespace {

constexpr uint8_t DefaultForeground = 7;
constexpr uint8_t DefaultBackground = 0;

// Parameter values may be any 32-bit number, so "minus one" is done wider.
int32_t zeroBasedPosition(int32_t parameter, int32_t highest) {
    // Example: row 0 gives -1 and is clamped to 0, the same as row 1; row 100 gives 99 and is
    // clamped to 24.
    int64_t position = int64_t(parameter) - 1;
    return int32_t(std::clamp(position, int64_t(0), int64_t(highest)));
}

} // namespace

Terminal::Terminal()
    : cursorX(0), cursorY(0), currentForeground(DefaultForeground),
      currentBackground(DefaultBackground), escapeState(Normal), params{}, paramCount(0) {
    for (TerminalCell& cell : cells)
        cell = TerminalCell{' ', DefaultForeground, DefaultBackground};
}

void Terminal::putPrintable(uint8_t byte) {
    cells[cursorY * TerminalColumns + cursorX] =
        TerminalCell{byte, currentForeground, currentBackground};
    // At column 79 the step reaches 80, so the cursor wraps to column 0 of the next row and never
    // rests outside the grid.
    if (++cursorX < TerminalColumns)
        return;
    cursorX = 0;
    lineFeed();
}

void Terminal::lineFeed() {
    if (++cursorY == TerminalRows) {
        scrollUp();
        cursorY = TerminalRows - 1;
    }
}

void Terminal::scrollUp() {
    // The source and destination rows overlap, so memmove, not memcpy, shifts rows 1 to 24 up one
    // place.
    std::memmove(cells, cells + TerminalColumns,
                 sizeof(TerminalCell) * TerminalColumns * (TerminalRows - 1));
    TerminalCell blank{' ', currentForeground, currentBackground};
    std::fill(cells + TerminalColumns * (TerminalRows - 1), cells + TerminalColumns * TerminalRows,
              blank);
}

void Terminal::clear() {
    TerminalCell blank{' ', currentForeground, currentBackground};
    std::fill(std::begin(cells), std::end(cells), blank);
    cursorX = 0;
    cursorY = 0;
}

namespace {

void selectGraphicRendition(Terminal& t) {
    if (t.paramCount == 0) {
        t.currentForeground = DefaultForeground;
        t.currentBackground = DefaultBackground;
        return;
    }
    for (int32_t i = 0; i < t.paramCount; ++i) {
        int32_t p = t.params[i];
        if (p == 0) {
            t.currentForeground = DefaultForeground;
            t.currentBackground = DefaultBackground;
        } else if (p >= 30 && p <= 37) {
            t.currentForeground = uint8_t(p - 30);
        } else if (p >= 40 && p <= 47) {
            t.currentBackground = uint8_t(p - 40);
        } else if (p >= 90 && p <= 97) {
            // Bright foregrounds 90 to 97 become indices 8 to 15; any other value is ignored.
            t.currentForeground = uint8_t(p - 82);
        }
    }
}

void finishSequence(Terminal& t, uint8_t finalByte) {
    switch (finalByte) {
    case 'H':
    case 'f': {
        // Missing parameters count as 1, so ESC[H homes the cursor.
        int32_t row = t.paramCount >= 1 ? t.params[0] : 1;
        int32_t column = t.paramCount >= 2 ? t.params[1] : 1;
        t.cursorY = zeroBasedPosition(row, TerminalRows - 1);
        t.cursorX = zeroBasedPosition(column, TerminalColumns - 1);
        break;
    }
    case 'J':
        // Only ESC[J and ESC[2J clear the screen; ESC[0J and ESC[1J do nothing.
        if (t.paramCount == 0 || t.params[0] == 2)
            t.clear();
        break;
    case 'K': {
        TerminalCell blank{' ', t.currentForeground, t.currentBackground};
        TerminalCell* row = t.cells + t.cursorY * TerminalColumns;
        std::fill(row + t.cursorX, row + TerminalColumns, blank);
        break;
    }
    case 'm':
        selectGraphicRendition(t);
        break;
    default:
        break; // unknown final bytes, control bytes and ESC end the sequence unseen
    }
    t.escapeState = Normal;
}

} // namespace

void Terminal::putChar(uint8_t byte) {
    switch (escapeState) {
    case EscapeSeen:
        // After ESC only '[' starts a sequence; any other byte is swallowed along with the ESC.
        if (byte == '[') {
            escapeState = ReadingParameters;
            params[0] = 0;
            paramCount = 0;
        } else {
            escapeState = Normal;
        }
        return;
    case ReadingParameters:
        if (byte >= '0' && byte <= '9') {
            // The first digit opens parameter one, so ESC[12;3H ends with params 12 and 3 and
            // paramCount 2.
            if (paramCount == 0)
                paramCount = 1;
            // Wraps in 32 bits on overflow, computed unsigned to stay defined.
            uint32_t value = uint32_t(params[paramCount - 1]) * 10u + uint32_t(byte - '0');
            params[paramCount - 1] = int32_t(value);
        } else if (byte == ';') {
            // Past eight parameters a further ';' is ignored and digits keep adding to the eighth.
            if (paramCount < 8) {
                params[paramCount] = 0;
                ++paramCount;
            }
        } else {
            finishSequence(*this, byte);
        }
        return;
    case Normal:
        break;
    }

    switch (byte) {
    case 0x07:
        break;
    case 0x08:
        if (cursorX > 0)
            --cursorX;
        break;
    case 0x09:
        // Moves to the next multiple of 8, e.g. 5 to 8; from columns 72 to 79 it wraps to the next
        // line.
        cursorX = (cursorX + 8) & ~7;
        if (cursorX >= TerminalColumns) {
            cursorX = 0;
            lineFeed();
        }
        break;
    case 0x0A:
        lineFeed();
        break;
    case 0x0C:
        clear();
        break;
    case 0x0D:
        cursorX = 0;
        break;
    case 0x1B:
        escapeState = EscapeSeen;
        break;
    default:
        // Bytes outside printable ASCII, including 0x7F and everything above it, show as '?'.
        putPrintable(byte >= 0x20 && byte <= 0x7E ? byte : uint8_t('?'));
        break;
    }
}

} // namespace corvel
