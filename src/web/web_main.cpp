// The machine in a web page: the window program's screen and keyboard over
// the same machine, driven by the browser's frame callback. The page
// (page.js) loads programs into the in-memory file system and calls the
// functions exported below for its buttons.

#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <raylib.h>

#include "app/command_line.h"
#include "common/numbers.h"
#include "app/frame_pacing.h"
#include "app/keyboard_input.h"
#include "app/screen_model.h"
#include "gui/keyboard_events.h"
#include "gui/screen.h"
#include "machine/beeper.h"
#include "machine/machine.h"
#include "machine/ports.h"
#include "machine/terminal.h"

namespace corvel {
namespace {

constexpr int AudioBufferFrames = 1024;
// After a stall (a hidden tab, a slow frame) the machine catches up at most
// this many frames at once instead of racing.
constexpr int MaxCatchUpFrames = 4;

struct Page {
    LaunchSettings settings;
    RenderTexture2D picture{};
    Texture2D bitmapTexture{};
    Font terminalFont{};
    std::unique_ptr<Rgba[]> pixelBuffer = std::make_unique<Rgba[]>(BitmapPixelCount);
    bool turbo = false;
    bool audioStarted = false;
    double startSeconds = 0.0;
    long framesRun = 0; // machine frames since startSeconds, in normal speed
    std::vector<uint8_t> pictureCopy;
    std::string text; // the last text handed to the page
};
Page page;

// The browser starts the audio device only after a click or key; until
// then the callback is never called.
void pullBeeperSamples(void* buffer, unsigned int frames) {
    audioCallback(buffer, frames);
    page.audioStarted = true;
}

// The browser calls this once per display refresh, whatever its rate: the
// machine runs the frames its 60 a second are due, or in turbo as many as
// fit in the refresh.
void runMachineFrames() {
    const double now = GetTime();
    if (page.turbo) {
        runFramesUntil(now + 0.5 / TargetFramesPerSecond, GetTime);
        page.startSeconds = now;
        page.framesRun = 0;
        return;
    }
    const long due = long((now - page.startSeconds) * TargetFramesPerSecond) - page.framesRun;
    if (due > MaxCatchUpFrames) {
        page.startSeconds = now;
        page.framesRun = 0;
    }
    for (long i = 0; i < std::min<long>(due, MaxCatchUpFrames); ++i) {
        runFrame();
        ++page.framesRun;
    }
}

void runPageFrame() {
    const WindowKeys keys = collectKeyboard(); // the page handles the window's own keys
    (void)keys;
    runMachineFrames();
    updateBitmapTexture(page.pixelBuffer.get(), page.bitmapTexture);
    drawPicture(page.picture, page.bitmapTexture, page.terminalFont,
                StatusLineModes{.turbo = page.turbo});
    presentPicture(page.picture);
}

void openCanvas() {
    SetTraceLogLevel(LOG_WARNING);
    InitWindow(WindowWidth, WindowHeight, "corvel");
    InitAudioDevice();
    if (IsAudioDeviceReady()) {
        SetAudioStreamBufferSizeDefault(AudioBufferFrames);
        AudioStream stream = LoadAudioStream(BeeperSampleRate, 16, 1);
        SetAudioStreamCallback(stream, pullBeeperSamples);
        PlayAudioStream(stream);
    }
    page.bitmapTexture = loadBitmapTexture();
    page.picture = loadPictureTexture();
    page.terminalFont = loadTerminalFont();
}

} // namespace
} // namespace corvel

using namespace corvel;

extern "C" {

// Places the program file at path (in the page's file system) at the load
// address given as text (empty: 0000), as the window program's command line
// would, and starts it. 0 when it runs; 1 for a bad address; 2 when the
// file cannot be loaded (the loader's message went to standard error), and
// the program that ran before runs again from its start.
EMSCRIPTEN_KEEPALIVE int corvel_web_load(const char* path, const char* addressText) {
    LaunchSettings settings{.programPath = std::string(path)};
    if (addressText[0] != '\0') {
        const std::optional<uint16_t> address = parseAddress(addressText);
        if (!address)
            return 1;
        settings.loadAddress = *address;
    }
    restoreStartState();
    if (!startMachine(settings)) {
        restoreStartState();
        startMachine(page.settings);
        return 2;
    }
    page.settings = settings;
    return 0;
}

EMSCRIPTEN_KEEPALIVE void corvel_web_reset() {
    resetMachine(page.settings);
}

EMSCRIPTEN_KEEPALIVE void corvel_web_set_turbo(int on) {
    page.turbo = on != 0;
}

EMSCRIPTEN_KEEPALIVE int corvel_web_turbo() {
    return page.turbo;
}

// Pasted text, as the window's paste key types it.
EMSCRIPTEN_KEEPALIVE void corvel_web_paste(const char* utf8) {
    pasteText(utf8);
}

// One byte straight into the key queue: keys the browser keeps for itself
// (Ctrl+W) reach the program through the page's equivalents.
EMSCRIPTEN_KEEPALIVE void corvel_web_push_key(int byte) {
    pushKey(uint8_t(byte));
}

EMSCRIPTEN_KEEPALIVE int corvel_web_audio_started() {
    return page.audioStarted;
}

// The picture as last drawn, WindowWidth x WindowHeight RGBA pixels, top
// row first, for the page's screenshot.
EMSCRIPTEN_KEEPALIVE const uint8_t* corvel_web_picture() {
    Image image = readPicture(page.picture);
    const auto* bytes = static_cast<const uint8_t*>(image.data);
    page.pictureCopy.assign(bytes, bytes + size_t(image.width) * size_t(image.height) * 4);
    UnloadImage(image);
    return page.pictureCopy.data();
}

EMSCRIPTEN_KEEPALIVE int corvel_web_picture_width() {
    return WindowWidth;
}

EMSCRIPTEN_KEEPALIVE int corvel_web_picture_height() {
    return WindowHeight;
}

EMSCRIPTEN_KEEPALIVE const char* corvel_web_status_line() {
    char line[StatusLineCapacity];
    formatStatusLine(line, StatusLineModes{.turbo = page.turbo});
    page.text = line;
    return page.text.c_str();
}

// The terminal's characters, its rows joined by newlines (for the page's
// test and for reading the screen aloud).
EMSCRIPTEN_KEEPALIVE const char* corvel_web_terminal_text() {
    page.text.clear();
    for (int row = 0; row < TerminalRows; ++row) {
        for (int column = 0; column < TerminalColumns; ++column)
            page.text += char(terminal.cells[row * TerminalColumns + column].character);
        page.text += '\n';
    }
    return page.text.c_str();
}

} // extern "C"

int main() {
    startMachine(page.settings); // the boot program until the page loads one
    openCanvas();
    page.startSeconds = GetTime();
    emscripten_set_main_loop(runPageFrame, 0, false);
    return 0;
}
