#pragma once

// F11: the window fills its monitor without borders, and F11 again puts it
// back. A window manager is asked for fullscreen when one runs that grants
// it; on a plain X server the window moves and sizes itself to the monitor.

#include <raylib.h>

namespace corvel {

struct FullscreenState {
    bool coversMonitorItself = false; // the window manager was not asked
    Vector2 windowedPosition{};       // where the window was before, if so
    int windowedWidth = 0;
    int windowedHeight = 0;
};

void toggleFullscreen(FullscreenState& state);

} // namespace corvel
