#include "app/console_output.h"

#include <algorithm>

namespace corvel {

namespace {

// The machine's clear: blank the screen and home the cursor.
constexpr const char* ClearAndHome = "\x1b[2J\x1b[H";

} // namespace

void ConsoleOutput::put(uint8_t byte, std::string& out) {
    const EscapeState before = parser_.escapeState;
    parser_.putChar(byte);
    if (before == ReadingParameters) {
        if (parser_.escapeState == Normal)
            finishSequence(byte, out);
        return;
    }
    if (before == EscapeSeen)
        return; // "[" starts parameters; any other byte is dropped
    switch (byte) {
    case 0x08: // BS
    case 0x09: // HT
    case 0x0A: // LF
    case 0x0D: // CR
        out += char(byte);
        break;
    case 0x07: // BEL: the machine makes no sound
    case 0x1B: // ESC: a sequence starts
        break;
    case 0x0C: out += ClearAndHome; break; // FF
    default: out += byte >= 0x20 && byte <= 0x7E ? char(byte) : '?'; break;
    }
}

void ConsoleOutput::finishSequence(uint8_t finalByte, std::string& out) {
    const int32_t count = parser_.paramCount;
    const int32_t* params = parser_.params;
    switch (finalByte) {
    case 'H':
    case 'f': {
        // Positions limited as the machine limits them.
        const int64_t row = std::clamp<int64_t>(count >= 1 ? params[0] : 1, 1, TerminalRows);
        const int64_t column = std::clamp<int64_t>(count >= 2 ? params[1] : 1, 1, TerminalColumns);
        out += "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
        break;
    }
    case 'J':
        if (count == 0 || params[0] == 2)
            out += ClearAndHome;
        break;
    case 'K': out += "\x1b[K"; break; // parameters are ignored
    case 'm': {
        // Only the parameters the machine heeds: a host would read 38;5;N as one colour.
        std::string heeded;
        for (int32_t i = 0; i < count; ++i) {
            const int32_t p = params[i];
            if (p == 0 || (p >= 30 && p <= 37) || (p >= 40 && p <= 47) || (p >= 90 && p <= 97))
                heeded += (heeded.empty() ? "" : ";") + std::to_string(p);
        }
        if (count == 0 || !heeded.empty()) {
            out += "\x1b[" + heeded + "m";
            coloursChanged_ = true;
        }
        break;
    }
    default: break; // any other final byte ends the sequence unseen
    }
}

std::string ConsoleOutput::finish() const { return coloursChanged_ ? "\x1b[m" : ""; }

} // namespace corvel
