/*
 * Switches the window between its windowed size and one that fills its monitor. When the window is
 * already borderless-windowed, or a window manager grants fullscreen, raylib's own borderless
 * toggle does the work. Otherwise coverMonitor strips the decoration and sizes the window to the
 * monitor by hand, recording the windowed geometry in FullscreenState so that returnToWindowed can
 * restore it.
 */
#include "gui/fullscreen.h"

#include "gui/window_manager.h"

namespace corvel {

namespace {

// The position and size are read before the window is moved or resized, because afterwards they
// would report the monitor's.
void coverMonitor(FullscreenState& state) {
    state.coversMonitorItself = true;
    state.windowedPosition = GetWindowPosition();
    state.windowedWidth = GetScreenWidth();
    state.windowedHeight = GetScreenHeight();
    const int monitor = GetCurrentMonitor();
    const Vector2 monitorAt = GetMonitorPosition(monitor);
    SetWindowState(FLAG_WINDOW_UNDECORATED);
    SetWindowPosition(int(monitorAt.x), int(monitorAt.y));
    SetWindowSize(GetMonitorWidth(monitor), GetMonitorHeight(monitor));
}

void returnToWindowed(FullscreenState& state) {
    state.coversMonitorItself = false;
    ClearWindowState(FLAG_WINDOW_UNDECORATED);
    SetWindowSize(state.windowedWidth, state.windowedHeight);
    SetWindowPosition(int(state.windowedPosition.x), int(state.windowedPosition.y));
}

} // namespace

// The recorded flag comes first, so a window that covered its monitor by hand is also undone by
// hand and never handed to raylib's toggle.
void toggleFullscreen(FullscreenState& state) {
    if (state.coversMonitorItself)
        returnToWindowed(state);
    else if (IsWindowState(FLAG_BORDERLESS_WINDOWED_MODE) || windowManagerGrantsFullscreen())
        ToggleBorderlessWindowed();
    else
        // Asked without a window manager, the window would keep its size while
        // the drawing took the monitor's.
        coverMonitor(state);
}

} // namespace corvel
