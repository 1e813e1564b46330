#pragma once

// The keyboard as raylib reports it: machine keys into the key queue, the
// window's own keys returned.

namespace corvel {

struct WindowKeys {
    bool reset = false;            // F1
    bool toggleTurbo = false;      // F9
    bool toggleFullscreen = false; // F11
    bool screenshot = false;       // F12
};

// Reads raylib's key-down queue, held keys' repeats, typed text and, on a
// paste key, the clipboard. Call once per display frame, after the events
// were polled.
WindowKeys collectKeyboard();

} // namespace corvel
