#include "gui/keyboard_events.h"

#include <array>
#include <iterator>
#include <string_view>

#include <raylib.h>

#include "app/keyboard_input.h"

namespace corvel {

namespace {

// More key-downs than raylib queues in one frame.
constexpr size_t MaxKeysPerFrame = 256;

Key machineKey(int key) {
    switch (key) {
    case KEY_ENTER:
    case KEY_KP_ENTER: return Key::Enter;
    case KEY_BACKSPACE: return Key::Backspace;
    case KEY_TAB: return Key::Tab;
    case KEY_DELETE: return Key::Delete;
    case KEY_INSERT: return Key::Insert;
    case KEY_UP: return Key::Up;
    case KEY_DOWN: return Key::Down;
    case KEY_LEFT: return Key::Left;
    case KEY_RIGHT: return Key::Right;
    default: break;
    }
    // raylib numbers the keys that type ASCII characters by those characters.
    if ((key >= KEY_SPACE && key <= KEY_GRAVE) || (key >= KEY_KP_0 && key <= KEY_KP_EQUAL))
        return Key::Printable;
    return Key::Other;
}

char letterOf(int key) {
    return key >= KEY_A && key <= KEY_Z ? char('A' + (key - KEY_A)) : 0;
}

// A modifier counts as held when it is down now or went down earlier in this
// frame: a quick Ctrl+D tap is over by the time the frame looks.
struct Modifiers {
    bool ctrl = IsKeyDown(KEY_LEFT_CONTROL) || IsKeyDown(KEY_RIGHT_CONTROL);
    bool shift = IsKeyDown(KEY_LEFT_SHIFT) || IsKeyDown(KEY_RIGHT_SHIFT);
    bool alt = IsKeyDown(KEY_LEFT_ALT) || IsKeyDown(KEY_RIGHT_ALT);

    bool note(int key) {
        switch (key) {
        case KEY_LEFT_CONTROL:
        case KEY_RIGHT_CONTROL: ctrl = true; return true;
        case KEY_LEFT_SHIFT:
        case KEY_RIGHT_SHIFT: shift = true; return true;
        case KEY_LEFT_ALT:
        case KEY_RIGHT_ALT: alt = true; return true;
        default: return false;
        }
    }
    KeyDown down(int key, bool repeat) const {
        return KeyDown{machineKey(key), letterOf(key), ctrl, shift, alt, repeat};
    }
};

// The keys whose held repeats give bytes: the ones with bytes of their own,
// and the letters while Ctrl is held (typed letters repeat as text).
constexpr int RepeatingKeys[] = {KEY_ENTER, KEY_KP_ENTER, KEY_BACKSPACE, KEY_TAB, KEY_DELETE,
                                 KEY_UP,    KEY_DOWN,     KEY_LEFT,      KEY_RIGHT};
std::array<KeyRepeat, std::size(RepeatingKeys)> specialKeyRepeats;
std::array<KeyRepeat, KEY_Z - KEY_A + 1> controlLetterRepeats;

} // namespace

WindowKeys collectKeyboard() {
    WindowKeys window;
    std::array<KeyDown, MaxKeysPerFrame> keys;
    size_t count = 0;
    Modifiers modifiers;
    auto add = [&](const KeyDown& key) {
        if (count < keys.size())
            keys[count++] = key;
    };
    std::array<bool, 512> wentDown{};
    for (int key; (key = GetKeyPressed()) != 0;) {
        if (key > 0 && size_t(key) < wentDown.size())
            wentDown[size_t(key)] = true;
        if (modifiers.note(key))
            continue;
        switch (key) {
        case KEY_F1: window.reset = true; break;
        case KEY_F9: window.toggleTurbo = true; break;
        case KEY_F11: window.toggleFullscreen = true; break;
        case KEY_F12: window.screenshot = true; break;
        default: add(modifiers.down(key, false)); break;
        }
    }
    const double now = GetTime();
    auto addRepeats = [&](KeyRepeat& repeat, int key, bool held) {
        for (int n = repeat.update(wentDown[size_t(key)], held, now); n > 0; --n)
            add(modifiers.down(key, true));
    };
    for (size_t i = 0; i < std::size(RepeatingKeys); ++i)
        addRepeats(specialKeyRepeats[i], RepeatingKeys[i], IsKeyDown(RepeatingKeys[i]));
    const bool ctrlHeld = IsKeyDown(KEY_LEFT_CONTROL) || IsKeyDown(KEY_RIGHT_CONTROL);
    for (int key = KEY_A; key <= KEY_Z; ++key)
        addRepeats(controlLetterRepeats[size_t(key - KEY_A)], key, ctrlHeld && IsKeyDown(key));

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
