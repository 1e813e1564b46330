#include "gui/window_manager.h"

#if defined(CORVEL_HAVE_X11)

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <algorithm>
#include <cstdlib>
#include <vector>

namespace corvel {

namespace {

// A window manager that went away may leave its check window's number behind;
// asking about that window is then an X error, which must not end the program.
bool xErrorSeen = false;

int noteXError(Display*, XErrorEvent*) {
    xErrorSeen = true;
    return 0;
}

// One of window's properties of the given type with 32-bit items (which Xlib
// hands out as longs), at most limit of them; empty when it is missing, of
// another type or unreadable.
std::vector<unsigned long> propertyItems(Display* display, ::Window window, const char* name,
                                         Atom type, long limit) {
    std::vector<unsigned long> items;
    const Atom property = XInternAtom(display, name, True);
    if (property == None)
        return items;
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(display, window, property, 0, limit, False, type,
                                          &actualType, &format, &count, &remaining, &data);
    if (status == Success && !xErrorSeen && actualType == type && format == 32 && data != nullptr) {
        const auto* values = reinterpret_cast<const unsigned long*>(data);
        items.assign(values, values + count);
    }
    if (data != nullptr)
        XFree(data);
    return items;
}

// EWMH: the root names a check window that names itself (so its manager still
// runs), and the root's list of supported hints holds fullscreen.
bool askServer(Display* display) {
    const ::Window root = DefaultRootWindow(display);
    const std::vector<unsigned long> check =
        propertyItems(display, root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, 1);
    if (check.empty() ||
        propertyItems(display, check[0], "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, 1) != check)
        return false;
    const Atom fullscreen = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", True);
    const std::vector<unsigned long> supported =
        propertyItems(display, root, "_NET_SUPPORTED", XA_ATOM, 4096);
    return fullscreen != None &&
           std::find(supported.begin(), supported.end(), fullscreen) != supported.end();
}

} // namespace

bool windowManagerGrantsFullscreen() {
    const char* displayName = std::getenv("DISPLAY");
    if (displayName == nullptr || displayName[0] == '\0')
        return true; // not on X: a Wayland compositor always answers
    Display* display = XOpenDisplay(displayName);
    if (display == nullptr)
        return true;
    xErrorSeen = false;
    XErrorHandler previous = XSetErrorHandler(noteXError);
    const bool grants = askServer(display);
    XSync(display, False);
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    return grants;
}

} // namespace corvel

#else

namespace corvel {

bool windowManagerGrantsFullscreen() {
    return true;
}

} // namespace corvel

#endif
