#pragma once

// Keys from a front end into the machine's key queue: typed text, the keys
// that have bytes of their own (Enter, Backspace, Tab, Delete, arrows),
// Ctrl+letter control bytes and pasted text.

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

namespace corvel {

// What a key on the keyboard is to the machine.
enum class Key : uint8_t {
    Other,     // no byte of its own: function keys, modifiers, Escape
    Printable, // types a character, which arrives separately as text
    Enter,
    Backspace,
    Tab,
    Delete,
    Insert,
    Up,
    Down,
    Left,
    Right,
};

// One key going down, or the system's repeat of a held key.
struct KeyDown {
    Key key = Key::Other;
    char letter = 0; // 'A'-'Z' for the letter keys, else 0
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
    bool repeat = false;
};

// One poll of the keyboard. Key-downs and typed text come in two separate
// queues; each Printable key-down that types (no Ctrl) takes the next
// character, so the bytes keep the order the keys were pressed in.
struct KeyboardPoll {
    std::span<const KeyDown> keysDown;               // in the order they happened
    std::function<int()> nextCharPressed;            // code point, 0 when none is left
    std::function<std::string_view()> clipboardText; // UTF-8, asked for on paste only
};
void collectInput(const KeyboardPoll& poll);

// Up to three bytes for a key, or a request to paste the clipboard
// (Ctrl+Shift+V, Shift+Insert).
struct KeyBytes {
    uint8_t bytes[3] = {};
    uint8_t count = 0;
    bool paste = false;
    bool takesTypedCharacter = false; // a Printable key whose text comes from the text queue
};
KeyBytes keyBytes(const KeyDown& key);

// One modifier (Ctrl, Shift or Alt) through the polls' key-downs, in order.
// Key-downs are queued but releases are not. A modifier that is up when a
// poll looks but went down in that poll, or was held at the last poll with
// no key pressed with it yet, was part of a quick combination such as
// Ctrl+D: it applies to the next key only.
class TrackedModifier {
public:
    // At the start of a poll: whether the modifier is down now.
    void startPoll(bool heldNow) {
        const bool released = heldAtLastPoll_ && !heldNow;
        active_ = heldAtLastPoll_ && !(released && usedSincePressed_);
        forNextKeyOnly_ = released && active_;
        heldNow_ = heldAtLastPoll_ = heldNow;
    }
    // The modifier's own key-down, at its place in the queue.
    void pressed() {
        active_ = true;
        forNextKeyOnly_ = !heldNow_;
        usedSincePressed_ = false;
    }
    // Whether the modifier applies to the next key-down in the queue.
    bool appliesToKey() {
        const bool applies = active_;
        usedSincePressed_ = usedSincePressed_ || applies;
        if (forNextKeyOnly_)
            active_ = forNextKeyOnly_ = false;
        return applies;
    }

private:
    bool heldAtLastPoll_ = false;
    bool heldNow_ = false;
    bool active_ = false;
    bool forNextKeyOnly_ = false;
    bool usedSincePressed_ = false;
};

// The repeat of one held key, counted from the time it went down, so a slow
// frame loses no repeats: the first after RepeatDelay, then RepeatRate a
// second while the key stays held.
class KeyRepeat {
public:
    static constexpr double RepeatDelay = 0.5;
    static constexpr double RepeatRate = 30.0;

    // One poll: whether the key went down since the last poll, whether it is
    // held now, and the time in seconds. Returns the repeats now due.
    int update(bool wentDown, bool held, double now);

private:
    bool held_ = false;
    double downAt_ = 0.0;
    long repeatsSent_ = 0;
};

// Queues UTF-8 text as keys: a line end (LF, CR or CRLF) as one 13, Latin-1
// characters as their byte; other characters and malformed bytes are dropped.
void pasteText(std::string_view utf8);

} // namespace corvel
