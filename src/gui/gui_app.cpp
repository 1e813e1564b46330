#include "gui/gui_app.h"

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include <raylib.h>

#include "app/command_line.h"
#include "app/debugger_options.h"
#include "app/keyboard_input.h"
#include "gui/screen.h"
#include "app/screen_model.h"
#include "machine/beeper.h"
#include "debug/debug_server.h"
#include "machine/machine.h"

namespace corvel {

namespace {

constexpr const char* WindowTitle = "corvel \xE2\x80\x94 Homebrew Z80";
constexpr int AudioBufferFrames = 1024;

// On X11 and Wayland systems SDL falls back to an invisible off-screen
// window when no display server answers, and the program would run unseen
// forever. Unless a video driver was chosen explicitly, only real displays
// are allowed, so a missing display ends the program with a message.
bool prepareDisplay() {
#if defined(_WIN32) || defined(__APPLE__)
    return true;
#else
    auto isSet = [](const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr && value[0] != '\0';
    };
    if (isSet("SDL_VIDEODRIVER"))
        return true;
    setenv("SDL_VIDEODRIVER", "x11,wayland", 0);
    return isSet("DISPLAY") || isSet("WAYLAND_DISPLAY");
#endif
}

// SDL's X11 driver publishes the window title as UTF-8 (_NET_WM_NAME) only
// when the character type locale is a UTF-8 one; the program starts in "C".
void useUtf8Titles() {
    if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr)
        std::setlocale(LC_CTYPE, "");
}

// The debugger's server on 127.0.0.1:port; null, with a message, when the
// port cannot be had.
std::unique_ptr<debug::DebugServer> startDebugServer(uint16_t port, const LaunchSettings& settings) {
    std::signal(SIGPIPE, SIG_IGN); // a client that goes away ends its session, not the window
    std::string error;
    std::optional<debug::DapConnection> connection = debug::DapConnection::listenOn(port, error);
    if (!connection) {
        std::fprintf(stderr, "vantor_gui: %s\n", error.c_str());
        return nullptr;
    }
    debug::SessionHost host;
    host.settings = settings;
    host.endsWithSession = false;
    return std::make_unique<debug::DebugServer>(std::move(*connection), std::move(host));
}

void reportNoWindow() {
    std::fputs("Error: can't open the window (no display)\n", stderr);
    std::fflush(stderr);
}

} // namespace

int runVantorGui(int argc, char** argv) {
    LaunchSettings settings;
    DebuggerOptions debuggerOptions;
    std::string debuggerError;
    if (!takeDebuggerOptions(argc, argv, debuggerOptions, debuggerError)) {
        std::fprintf(stderr, "vantor_gui: %s\n", debuggerError.c_str());
        return 2;
    }
    if (parseCommandLine(int(debuggerOptions.remaining.size()), debuggerOptions.remaining.data(), settings) ==
        CommandLineResult::ShowUsage) {
        std::fputs(UsageLine, stdout);
        std::fflush(stdout);
        return 0;
    }
    if (!startMachine(settings))
        return 1;
    std::unique_ptr<debug::DebugServer> debugServer;
    if (debuggerOptions.dapPort && !(debugServer = startDebugServer(*debuggerOptions.dapPort, settings)))
        return 1;

    if (!prepareDisplay()) {
        reportNoWindow();
        return 1;
    }
    useUtf8Titles();
    SetConfigFlags(FLAG_VSYNC_HINT);
    InitWindow(WindowWidth, WindowHeight, WindowTitle);
    if (!IsWindowReady()) {
        reportNoWindow();
        return 1;
    }
    SetTargetFPS(TargetFramesPerSecond);

    // Without an audio device the machine runs silently.
    InitAudioDevice();
    const bool audioReady = IsAudioDeviceReady();
    AudioStream audioStream{};
    if (audioReady) {
        SetAudioStreamBufferSizeDefault(AudioBufferFrames);
        audioStream = LoadAudioStream(BeeperSampleRate, 16, 1);
        SetAudioStreamCallback(audioStream, audioCallback);
        PlayAudioStream(audioStream);
    }

    Image image = GenImageColor(BitmapWidth, BitmapHeight, BLACK);
    Texture2D bitmapTexture = LoadTextureFromImage(image);
    UnloadImage(image);
    SetTextureFilter(bitmapTexture, TEXTURE_FILTER_POINT);

    auto pixelBuffer = std::make_unique<Rgba[]>(BitmapPixelCount); // zero-filled

    Font terminalFont = GetFontDefault();
    SetTextureFilter(terminalFont.texture, TEXTURE_FILTER_POINT);

    KeyboardPoll poll;
    poll.nextCharPressed = GetCharPressed;
    while (!WindowShouldClose() && !(debugServer && debugServer->programEnded())) {
        poll.enterPressed = IsKeyPressed(KEY_ENTER);
        poll.backspacePressed = IsKeyPressed(KEY_BACKSPACE);
        poll.tabPressed = IsKeyPressed(KEY_TAB);
        collectInput(poll);
        // A debugger's client, when one is attached, decides whether the
        // machine runs; the window keeps drawing either way.
        if (debugServer)
            debugServer->poll(0);
        if (debugServer && debugServer->controlsMachine())
            debugServer->runSlice();
        else
            runFrame();
        updateBitmapTexture(pixelBuffer.get(), bitmapTexture);
        drawFrame(bitmapTexture, terminalFont, debugServer && debugServer->paused());
        if (IsKeyPressed(KEY_F1))
            resetMachine(settings);
    }

    UnloadTexture(bitmapTexture);
    if (audioReady) {
        UnloadAudioStream(audioStream);
        CloseAudioDevice();
    }
    CloseWindow();
    pixelBuffer.reset();
    return 0;
}

} // namespace corvel
