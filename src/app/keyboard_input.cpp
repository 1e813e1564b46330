#include "app/keyboard_input.h"

#include <cstdint>

#include "machine/ports.h"

namespace corvel {

void collectInput(const KeyboardPoll& poll) {
    if (poll.nextCharPressed) {
        for (int codePoint; (codePoint = poll.nextCharPressed()) != 0;) {
            // Only Latin-1 fits a key byte; other characters are dropped.
            if (codePoint > 0 && codePoint < 256)
                pushKey(uint8_t(codePoint));
        }
    }
    if (poll.enterPressed)
        pushKey(13);
    if (poll.backspacePressed)
        pushKey(8);
    if (poll.tabPressed)
        pushKey(9);
}

} // namespace corvel
