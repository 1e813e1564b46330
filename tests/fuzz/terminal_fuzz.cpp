// Fuzzes the terminal with arbitrary byte streams.
//
// Input: byte 0 chooses the route (bit 0: through the port handler on port
// 0x01 or 0x81 instead of putChar), the rest is the stream. After every byte
// the invariants of the cursor, the parser and the colours are checked, and
// the whole state is compared with a small independent reading of the
// terminal's rules (control bytes, ESC [ sequences, wrap and scroll). Every
// cell's contents are range-checked every 64 bytes and at the end.

#include "machine/ports.h"
#include "machine/terminal.h"

#include "fuzz_check.h"

#include <cstdint>
#include <cstring>

using namespace corvel;

namespace {

// Number of cells in the screen; a cell at column x and row y sits at index y * TerminalColumns +
// x.
constexpr int Cells = TerminalColumns * TerminalRows;

// The rules of the terminal written out plainly, as a reference.
struct ModelTerminal {
    TerminalCell cells[Cells];
    int x = 0, y = 0;
    uint8_t foreground = 7, background = 0;
    // compareWithModel compares this with int(escapeState), so 0, 1 and 2 must equal Normal,
    // EscapeSeen and ReadingParameters in value.
    int state = 0; // 0 normal, 1 after ESC, 2 reading parameters
    int32_t params[8] = {};
    // Parameters begun so far: 0 until the first digit or ';', at most 8.
    int count = 0;

    ModelTerminal() { fill(0, Cells); }

    void fill(int from, int to) {
        for (int i = from; i < to; ++i)
            cells[i] = TerminalCell{' ', foreground, background};
    }
    // Scrolling moves every row up one, blanks the bottom row in the current colours and keeps the
    // cursor on the last row; x is left as it was.
    void down() {
        if (++y < TerminalRows)
            return;
        for (int i = 0; i < Cells - TerminalColumns; ++i)
            cells[i] = cells[i + TerminalColumns];
        fill(Cells - TerminalColumns, Cells);
        y = TerminalRows - 1;
    }
    // Wrapping happens as soon as the last column is written, so x never equals TerminalColumns.
    void print(uint8_t c) {
        cells[y * TerminalColumns + x] = TerminalCell{c, foreground, background};
        if (++x == TerminalColumns) {
            x = 0;
            down();
        }
    }
    // Clears in the current colours, not the defaults.
    void home() {
        fill(0, Cells);
        x = y = 0;
    }
    // Turns a 1-based parameter into a 0-based position clamped to 0..highest, for example 0 → 0,
    // 1 → 0, 3 → 2. The 64-bit subtraction keeps INT32_MIN - 1 from overflowing.
    static int limited(int32_t parameter, int highest) {
        int64_t p = int64_t(parameter) - 1;
        return p < 0 ? 0 : p > highest ? highest : int(p);
    }
    void finish(uint8_t b) {
        state = 0;
        if (b == 'H' || b == 'f') {
            // A missing row or column counts as 1, which is position 0.
            y = limited(count >= 1 ? params[0] : 1, TerminalRows - 1);
            x = limited(count >= 2 ? params[1] : 1, TerminalColumns - 1);
        } else if (b == 'J') {
            // Only a missing parameter or 2 clears; any other value, such as 0 or 1, leaves the
            // screen as it is.
            if (count == 0 || params[0] == 2)
                home();
        } else if (b == 'K') {
            // Erases from the cursor to the end of its row; the cursor does not move.
            fill(y * TerminalColumns + x, (y + 1) * TerminalColumns);
        } else if (b == 'm') {
            // Parameters apply left to right, so "31;0m" ends with the defaults. Values outside
            // the listed ranges are ignored, which keeps the background within 0-7.
            if (count == 0) {
                foreground = 7;
                background = 0;
            }
            for (int i = 0; i < count; ++i) {
                int32_t p = params[i];
                if (p == 0) {
                    foreground = 7;
                    background = 0;
                } else if (p >= 30 && p <= 37) {
                    foreground = uint8_t(p - 30);
                } else if (p >= 40 && p <= 47) {
                    background = uint8_t(p - 40);
                } else if (p >= 90 && p <= 97) {
                    foreground = uint8_t(p - 90 + 8);
                }
            }
        }
    }
    void put(uint8_t b) {
        if (state == 1) {
            state = 0;
            // ESC followed by any byte but '[' drops both bytes.
            if (b == '[') {
                state = 2;
                params[0] = 0;
                count = 0;
            }
            return;
        }
        if (state == 2) {
            if (b >= '0' && b <= '9') {
                if (count == 0)
                    count = 1;
                // Digits accumulate in unsigned arithmetic, so a long run of digits wraps instead
                // of overflowing a signed value. For example, "12" gives 1, then 12.
                params[count - 1] = int32_t(uint32_t(params[count - 1]) * 10u + (b - '0'));
            } else if (b == ';') {
                // After the eighth parameter, ';' is ignored and further digits go on accumulating
                // into params[7].
                if (count < 8)
                    params[count++] = 0;
            } else {
                // Any other byte ends the sequence, including control bytes, which are then not
                // acted on.
                finish(b);
            }
            return;
        }
        switch (b) {
        case 0x07: break;
        // Backspace stops at column 0 and never moves to the previous row.
        case 0x08: x = x > 0 ? x - 1 : 0; break;
        case 0x09:
            // Moves to the next multiple of 8: x = 3 gives 8, and x = 8 gives 16.
            x = (x / 8 + 1) * 8;
            if (x >= TerminalColumns) {
                x = 0;
                down();
            }
            break;
        case 0x0A: down(); break;
        case 0x0C: home(); break;
        case 0x0D: x = 0; break;
        case 0x1B: state = 1; break;
        // Every byte not handled above prints, and non-printable bytes become '?'. This is what
        // lets checkCells require 0x20-0x7E in every cell.
        default: print(b >= 0x20 && b < 0x7F ? b : '?'); break;
        }
    }
};

void checkInvariants(const Terminal& t) {
    FUZZ_CHECK(t.cursorX >= 0 && t.cursorX < TerminalColumns, "cursorX %d", t.cursorX);
    FUZZ_CHECK(t.cursorY >= 0 && t.cursorY < TerminalRows, "cursorY %d", t.cursorY);
    FUZZ_CHECK(t.currentForeground < 16, "foreground %d", t.currentForeground);
    FUZZ_CHECK(t.currentBackground < 8, "background %d (only 0-7 can be set)", t.currentBackground);
    FUZZ_CHECK(t.escapeState == Normal || t.escapeState == EscapeSeen || t.escapeState == ReadingParameters,
               "escape state %d", int(t.escapeState));
    FUZZ_CHECK(t.paramCount >= 0 && t.paramCount <= 8, "paramCount %d", t.paramCount);
}

void checkCells(const Terminal& t) {
    for (int i = 0; i < Cells; ++i) {
        const TerminalCell& c = t.cells[i];
        FUZZ_CHECK(c.character >= 0x20 && c.character <= 0x7E, "cell %d holds byte %02X", i, c.character);
        FUZZ_CHECK(c.foreground < 16 && c.background < 8, "cell %d colours %d/%d", i, c.foreground,
                   c.background);
    }
}

void compareWithModel(const Terminal& t, const ModelTerminal& m, size_t index, uint8_t byte) {
    FUZZ_CHECK(t.cursorX == m.x && t.cursorY == m.y, "after byte %zu (%02X): cursor %d,%d, expected %d,%d",
               index, byte, t.cursorX, t.cursorY, m.x, m.y);
    FUZZ_CHECK(t.currentForeground == m.foreground && t.currentBackground == m.background,
               "after byte %zu (%02X): colours %d/%d, expected %d/%d", index, byte, t.currentForeground,
               t.currentBackground, m.foreground, m.background);
    FUZZ_CHECK(int(t.escapeState) == m.state && t.paramCount == m.count,
               "after byte %zu (%02X): state %d count %d, expected %d count %d", index, byte,
               int(t.escapeState), t.paramCount, m.state, m.count);
    // Only parameters below count are compared, because entries past it are left over from earlier
    // sequences.
    for (int i = 0; i < m.count; ++i)
        FUZZ_CHECK(t.params[i] == m.params[i], "after byte %zu: parameter %d is %d, expected %d", index,
                   i + 1, t.params[i], m.params[i]);
    // The memcmp fast path relies on a cell having no padding. The loop runs only on a mismatch,
    // to report the first differing cell.
    static_assert(sizeof(TerminalCell) == 3, "cells compare bytewise");
    if (std::memcmp(t.cells, m.cells, sizeof m.cells) != 0) {
        for (int i = 0; i < Cells; ++i) {
            const TerminalCell &a = t.cells[i], &b = m.cells[i];
            FUZZ_CHECK(a.character == b.character && a.foreground == b.foreground &&
                           a.background == b.background,
                       "after byte %zu (%02X): cell row %d column %d is %02X %d/%d, expected %02X %d/%d",
                       index, byte, i / TerminalColumns, i % TerminalColumns, a.character, a.foreground,
                       a.background, b.character, b.foreground, b.background);
        }
    }
}

ModelTerminal model;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const bool throughPort = data[0] & 1;
    // Bit 1 picks 0x81 or 0x01 for the low byte, and bits 4-7 of the first byte become bits 8-11
    // of the port. For example, 0x33 gives port 0x0381.
    const uint16_t port = uint16_t((data[0] & 2 ? 0x81 : 0x01) | (data[0] & 0xF0) << 4);
    // Both the terminal and the model start fresh for each input, so no input depends on the one
    // before.
    terminal = Terminal();
    model = ModelTerminal();
    checkInvariants(terminal);
    checkCells(terminal);
    for (size_t i = 1; i < size; ++i) {
        if (throughPort)
            handlePortWrite(port, data[i]);
        else
            terminal.putChar(data[i]);
        model.put(data[i]);
        checkInvariants(terminal);
        compareWithModel(terminal, model, i, data[i]);
        // The full range scan covers every cell, so it runs only every 64 bytes; the model
        // comparison after each byte already covers the contents.
        if (i % 64 == 0)
            checkCells(terminal);
    }
    checkCells(terminal);
    return 0;
}
