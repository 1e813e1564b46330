#pragma once

// Typed keys from a front end into the machine's key queue.

#include <functional>

namespace corvel {

// One poll of the keyboard: characters typed since the last poll, then
// whether Enter, Backspace and Tab went down.
struct KeyboardPoll {
    std::function<int()> nextCharPressed; // code point, 0 when none is left
    bool enterPressed = false;
    bool backspacePressed = false;
    bool tabPressed = false;
};
void collectInput(const KeyboardPoll& poll);

} // namespace corvel
