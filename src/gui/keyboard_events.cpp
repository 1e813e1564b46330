/*
 * Turns raylib's key events for one frame into KeyDown records for collectInput, and pulls out the
 * window's own function keys. collectKeyboard first drains GetKeyPressed into a bounded queue and
 * a table of keys that went down. It then gives the Ctrl, Shift and Alt trackers their held state
 * and walks the queue in order. F1, F9, F11 and F12 only set WindowKeys flags. Held-key repeats
 * follow, from KeyRepeat state that file-scope arrays keep between calls. Typed characters and the
 * clipboard are handed over as callbacks rather than read here.
 */
#include "gui/keyboard_events.h"

#include <array>
#include <initializer_list>
#include <iterator>
#include <string_view>

#include <raylib.h>

#include "app/keyboard_input.h"

namespace corvel {

namespace {

// More key-downs than raylib queues in one frame.
constexpr size_t MaxKeysPerFrame = 256;

// Both Enter keys give Enter. A key with no case of its own is Printable when raylib's code is an
// ASCII character (space through grave) or a keypad key from 0 to equals; otherwise it is Other.
Key machineKey(int key) {
    switch (key) {
    case KEY_ENTER:
    case KEY_KP_ENTER:
        return Key::Enter;
    case KEY_BACKSPACE:
        return Key::Backspace;
    case KEY_TAB:
        return Key::Tab;
    case KEY_DELETE:
        return Key::Delete;
    case KEY_INSERT:
        return Key::Insert;
    case KEY_UP:
        return Key::Up;
    case KEY_DOWN:
        return Key::Down;
    case KEY_LEFT:
        return Key::Left;
    case KEY_RIGHT:
        return Key::Right;
    default:
        break;
    }
    // raylib numbers the keys that type ASCII characters by those characters.
    if ((key >= KEY_SPACE && key <= KEY_GRAVE) || (key >= KEY_KP_0 && key <= KEY_KP_EQUAL))
        return Key::Printable;
    return Key::Other;
}

// Only A to Z give a letter, and always the uppercase one, whatever Shift says: KEY_C is KEY_A +
// 2, so it yields 'A' + 2, which is 'C'. Every other key gives 0.
char letterOf(int key) {
    return key >= KEY_A && key <= KEY_Z ? char('A' + (key - KEY_A)) : 0;
}

bool isDown(std::initializer_list<int> keys) {
    for (int key : keys)
        if (IsKeyDown(key))
            return true;
    return false;
}

// The keys whose held repeats give bytes: the ones with bytes of their own,
// and the letters while Ctrl is held (typed letters repeat as text).
constexpr int RepeatingKeys[] = {KEY_ENTER, KEY_KP_ENTER, KEY_BACKSPACE, KEY_TAB,  KEY_DELETE,
                                 KEY_UP,    KEY_DOWN,     KEY_LEFT,      KEY_RIGHT};
// One repeat tracker per RepeatingKeys entry, matched by index, and one per letter. They live
// across calls, so their timing assumes one call per display frame.
std::array<KeyRepeat, std::size(RepeatingKeys)> specialKeyRepeats;
std::array<KeyRepeat, KEY_Z - KEY_A + 1> controlLetterRepeats;
TrackedModifier ctrl, shift, alt;

} // namespace

WindowKeys collectKeyboard() {
    WindowKeys window;
    // Keys beyond the queue's capacity are dropped. Only codes from 1 to 511 are marked in
    // wentDown, and the repeat pass below reads it by each repeating key's code.
    std::array<int, MaxKeysPerFrame> queue;
    size_t queued = 0;
    std::array<bool, 512> wentDown{};
    for (int key; (key = GetKeyPressed()) != 0;) {
        if (queued < queue.size())
            queue[queued++] = key;
        if (key > 0 && size_t(key) < wentDown.size())
            wentDown[size_t(key)] = true;
    }
    const bool ctrlHeld = isDown({KEY_LEFT_CONTROL, KEY_RIGHT_CONTROL});
    const bool shiftHeld = isDown({KEY_LEFT_SHIFT, KEY_RIGHT_SHIFT});
    const bool altHeld = isDown({KEY_LEFT_ALT, KEY_RIGHT_ALT});
    // The trackers get this frame's held state before any queued key asks appliesToKey.
    ctrl.startPoll(ctrlHeld);
    shift.startPoll(shiftHeld);
    alt.startPoll(altHeld);

    std::array<KeyDown, MaxKeysPerFrame> keys;
    size_t count = 0;
    auto add = [&](int key, bool withCtrl, bool withShift, bool withAlt, bool repeat) {
        if (count < keys.size())
            keys[count++] =
                KeyDown{machineKey(key), letterOf(key), withCtrl, withShift, withAlt, repeat};
    };
    // Queue order matters: a modifier's pressed() is recorded before the keys queued after it ask
    // whether it applies.
    for (size_t i = 0; i < queued; ++i) {
        switch (const int key = queue[i]) {
        case KEY_LEFT_CONTROL:
        case KEY_RIGHT_CONTROL:
            ctrl.pressed();
            break;
        case KEY_LEFT_SHIFT:
        case KEY_RIGHT_SHIFT:
            shift.pressed();
            break;
        case KEY_LEFT_ALT:
        case KEY_RIGHT_ALT:
            alt.pressed();
            break;
        case KEY_F1:
            window.reset = true;
            break;
        case KEY_F9:
            window.toggleTurbo = true;
            break;
        case KEY_F11:
            window.toggleFullscreen = true;
            break;
        case KEY_F12:
            window.screenshot = true;
            break;
        default: {
            // All three are asked, so each one-key modifier is used up.
            const bool withCtrl = ctrl.appliesToKey();
            const bool withShift = shift.appliesToKey();
            const bool withAlt = alt.appliesToKey();
            add(key, withCtrl, withShift, withAlt, false);
            break;
        }
        }
    }

    // Held keys' repeats, with the modifiers held now.
    const double now = GetTime();
    // update says how many repeats are due now. Each one becomes a KeyDown flagged as a repeat,
    // carrying the modifiers physically held rather than the tracked one-key ones.
    auto addRepeats = [&](KeyRepeat& repeat, int key, bool held) {
        for (int n = repeat.update(wentDown[size_t(key)], held, now); n > 0; --n)
            add(key, ctrlHeld, shiftHeld, altHeld, true);
    };
    for (size_t i = 0; i < std::size(RepeatingKeys); ++i)
        addRepeats(specialKeyRepeats[i], RepeatingKeys[i], IsKeyDown(RepeatingKeys[i]));
    for (int key = KEY_A; key <= KEY_Z; ++key)
        addRepeats(controlLetterRepeats[size_t(key - KEY_A)], key, ctrlHeld && IsKeyDown(key));

    // keysDown points into this function's local array, so collectInput must be done with it
    // before the return. A null clipboard becomes an empty view.
    KeyboardPoll poll;
    poll.keysDown = std::span<const KeyDown>(keys.data(), count);
    poll.nextCharPressed = GetCharPressed;
    poll.clipboardText = []() -> std::string_view {
        const char* text = GetClipboardText();
        return text ? std::string_view(text) : std::string_view();
    };
    collectInput(poll);
    return window;
}

} // namespace corvel
