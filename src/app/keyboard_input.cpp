#include "app/keyboard_input.h"

#include "machine/ports.h"

namespace corvel {

namespace {

constexpr uint8_t Escape = 0x1B;

void pushCodePoint(int codePoint) {
    // Only Latin-1 fits a key byte; other characters are dropped.
    if (codePoint > 0 && codePoint < 256)
        pushKey(uint8_t(codePoint));
}

KeyBytes bytesOf(std::initializer_list<uint8_t> bytes) {
    KeyBytes result;
    for (uint8_t byte : bytes)
        result.bytes[result.count++] = byte;
    return result;
}

// Length of the UTF-8 sequence a lead byte starts, 0 for a byte that cannot lead one.
int sequenceLength(uint8_t lead) {
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

} // namespace

KeyBytes keyBytes(const KeyDown& key) {
    // Ctrl with Alt is AltGr on many layouts: that types text.
    const bool control = key.ctrl && !key.alt;
    if (control && key.shift && key.letter == 'V')
        return key.repeat ? KeyBytes{} : KeyBytes{.paste = true};
    if (key.shift && !key.ctrl && key.key == Key::Insert)
        return key.repeat ? KeyBytes{} : KeyBytes{.paste = true};
    if (control && key.letter >= 'A' && key.letter <= 'Z')
        return bytesOf({uint8_t(key.letter - 'A' + 1)});
    switch (key.key) {
    case Key::Printable: {
        // A held key's repeats arrive as text of their own.
        KeyBytes result;
        result.takesTypedCharacter = !control && !key.repeat;
        return result;
    }
    case Key::Enter:
        return bytesOf({13});
    case Key::Backspace:
        return bytesOf({8});
    case Key::Tab:
        return bytesOf({9});
    case Key::Delete:
        return bytesOf({127});
    case Key::Up:
        return bytesOf({Escape, '[', 'A'});
    case Key::Down:
        return bytesOf({Escape, '[', 'B'});
    case Key::Right:
        return bytesOf({Escape, '[', 'C'});
    case Key::Left:
        return bytesOf({Escape, '[', 'D'});
    case Key::Insert:
    case Key::Other:
        break;
    }
    return {};
}

int KeyRepeat::update(bool wentDown, bool held, double now) {
    if (!held) {
        held_ = false;
        return 0;
    }
    if (wentDown || !held_) {
        held_ = true;
        downAt_ = now;
        repeatsSent_ = 0;
        return 0;
    }
    const double heldFor = now - downAt_;
    if (heldFor < RepeatDelay)
        return 0;
    const long due = long((heldFor - RepeatDelay) * RepeatRate) + 1;
    const long fresh = due - repeatsSent_;
    repeatsSent_ = due;
    return int(fresh);
}

void pasteText(std::string_view utf8) {
    size_t i = 0;
    while (i < utf8.size()) {
        const uint8_t lead = uint8_t(utf8[i]);
        if (lead == '\r' || lead == '\n') {
            pushKey(13);
            i += (lead == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n') ? 2 : 1;
            continue;
        }
        const int length = sequenceLength(lead);
        if (length == 0 || i + length > utf8.size()) {
            ++i; // a stray byte: dropped
            continue;
        }
        int codePoint = length == 1 ? lead : lead & (0x7F >> length);
        bool wellFormed = true;
        for (int k = 1; k < length; ++k) {
            const uint8_t next = uint8_t(utf8[i + k]);
            wellFormed = wellFormed && (next & 0xC0) == 0x80;
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        // An overlong form (a character in more bytes than it needs) is malformed too.
        constexpr int Smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (!wellFormed || codePoint < Smallest[length]) {
            ++i;
            continue;
        }
        pushCodePoint(codePoint);
        i += length;
    }
}

void collectInput(const KeyboardPoll& poll) {
    auto nextChar = [&] { return poll.nextCharPressed ? poll.nextCharPressed() : 0; };
    bool textLeft = true;
    for (const KeyDown& key : poll.keysDown) {
        const KeyBytes result = keyBytes(key);
        if (result.paste && poll.clipboardText)
            pasteText(poll.clipboardText());
        for (int i = 0; i < result.count; ++i)
            pushKey(result.bytes[i]);
        if (result.takesTypedCharacter && textLeft) {
            const int codePoint = nextChar();
            textLeft = codePoint != 0;
            pushCodePoint(codePoint);
        }
    }
    // Text without a key of its own: repeats of held keys, keys the front end
    // does not know, input methods.
    for (int codePoint; textLeft && (codePoint = nextChar()) != 0;)
        pushCodePoint(codePoint);
}

} // namespace corvel
