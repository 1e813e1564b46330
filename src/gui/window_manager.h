#pragma once

// What the desktop around the window can do. No raylib here: the X headers
// this asks through clash with raylib's names.

namespace corvel {

// Whether a window manager runs that puts a window in fullscreen when asked
// to. On a plain X server nobody answers the request and the window keeps its
// size. Away from X (or when the question cannot be asked) this is true.
bool windowManagerGrantsFullscreen();

} // namespace corvel
