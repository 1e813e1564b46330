#include "gui/gui_app.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdarg>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <optional>

#include <raylib.h>

#include "app/command_line.h"
#include "app/frame_pacing.h"
#include "app/debugger_options.h"
#include "app/keyboard_input.h"
#include "app/label_check.h"
#include "gui/fullscreen.h"
#include "gui/screen.h"
#include "gui/sound_device.h"
#include "app/screen_model.h"
#include "app/screenshot_file.h"
#include "app/speed_meter.h"
#include "gui/keyboard_events.h"
#include "gui/screen.h"
#include "machine/beeper.h"
#include "app/dap_endpoint.h"
#include "dap/debug_server.h"
#include "loader/program_loader.h"
#include "machine/machine.h"

namespace corvel {

namespace {

constexpr const char* WindowTitle = "corvel \xE2\x80\x94 Homebrew Z80";
constexpr int AudioBufferFrames = 1024;
constexpr auto MaxAudioStartWait = std::chrono::milliseconds(500);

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

// The debugger's server on 127.0.0.1:port or on a Unix socket; null, with a
// message, when it cannot listen. The endpoint's secret file stays with the window.
// A program named on the command line stays unless --dap-allow-launch lets a
// launch replace it.
std::unique_ptr<debug::DebugServer> startDebugServer(const DebuggerOptions& options, const LaunchSettings& settings,
                                                     std::optional<debug::SecretFile>& secretFile) {
    std::signal(SIGPIPE, SIG_IGN); // a client that goes away ends its session, not the window
    std::string error;
    std::optional<DapEndpoint> endpoint = openDapEndpoint(options.dapPort, options.dapSocket, error);
    if (!endpoint) {
        std::fprintf(stderr, "vantor_gui: %s\n", error.c_str());
        return nullptr;
    }
    announceDapEndpoint("vantor_gui", *endpoint, options.dapSocket);
    debug::SessionHost host;
    host.settings = settings;
    host.keepsCommandLineProgram = settings.programPath && !options.allowLaunch;
    host.endsWithSession = false;
    host.secret = endpoint->secret;
    secretFile = std::move(endpoint->secretFile);
    return std::make_unique<debug::DebugServer>(std::move(endpoint->connection), std::move(host));
}

void reportNoWindow() {
    std::fputs("Error: can't open the window (no display)\n", stderr);
    std::fflush(stderr);
}

// --- raylib's own F12 screenshot ---
// raylib (built with its screen capture) writes screenshot000.png, 001, ...
// next to the executable on F12, numbering from 0 at every start and so
// replacing earlier files. The program writes its own screenshots, so every
// file raylib itself would save is refused, and the warnings that follow
// the refusal are not shown.
std::string refusedSavePath;

bool refuseRaylibSave(const char* fileName, void*, int) {
    refusedSavePath = fileName;
    return false;
}

void showRaylibLog(int level, const char* text, va_list arguments) {
    char message[512];
    std::vsnprintf(message, sizeof message, text, arguments);
    if (!refusedSavePath.empty() && std::strstr(message, refusedSavePath.c_str()) != nullptr)
        return;
    if (isNoSoundDeviceMessage(message))
        return;
    const char* label = level >= LOG_ERROR ? "ERROR" : level == LOG_WARNING ? "WARNING" : "INFO";
    std::printf("%s: %s\n", label, message);
}

// --- audio ---
// Set once the audio device has asked for the first samples.
std::atomic<bool> audioStarted{false};

void pullBeeperSamples(void* buffer, unsigned int frames) {
    audioCallback(buffer, frames);
    audioStarted.store(true, std::memory_order_release);
}

// A tone the program starts in its first frames sounds only if the device
// is already pulling samples, so the first frame waits for that, at most
// MaxAudioStartWait.
void waitForAudioStart() {
    using Clock = std::chrono::steady_clock;
    const auto giveUp = Clock::now() + MaxAudioStartWait;
    while (!audioStarted.load(std::memory_order_acquire) && Clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// --- the window ---

struct Window {
    LaunchSettings settings;
    RenderTexture2D picture{};
    Texture2D bitmapTexture{};
    Font terminalFont{};
    std::unique_ptr<Rgba[]> pixelBuffer = std::make_unique<Rgba[]>(BitmapPixelCount); // zero-filled
    bool turbo = false;
    FullscreenState fullscreen;
    SpeedMeter speed;
    double lastDrawSeconds = 0.0; // drawing and presenting the previous display frame
    std::unique_ptr<debug::DebugServer> debugServer; // with --dap-port or --dap-socket
    std::optional<debug::SecretFile> secretFile;     // with --dap-port
};

void openWindowAtFittingSize() {
    SetTraceLogLevel(LOG_WARNING);
    SetTraceLogCallback(showRaylibLog);
    SetSaveFileDataCallback(refuseRaylibSave);
    SetConfigFlags(FLAG_VSYNC_HINT | FLAG_WINDOW_RESIZABLE);
    InitWindow(WindowWidth, WindowHeight, WindowTitle);
    if (!IsWindowReady())
        return;
    const int monitor = GetCurrentMonitor();
    const ScreenSize start =
        startingWindowSize(GetMonitorWidth(monitor), GetMonitorHeight(monitor));
    if (start != ScreenSize{WindowWidth, WindowHeight}) {
        SetWindowSize(start.width, start.height);
        const Vector2 monitorAt = GetMonitorPosition(monitor);
        SetWindowPosition(int(monitorAt.x) + (GetMonitorWidth(monitor) - start.width) / 2,
                          int(monitorAt.y) + (GetMonitorHeight(monitor) - start.height) / 2);
    }
}

void saveScreenshotOf(RenderTexture2D picture) {
    Image image = readPicture(picture);
    std::error_code ignored;
    const std::string folder = std::filesystem::current_path(ignored).string();
    const ScreenshotResult result =
        saveScreenshot(folder, std::time(nullptr), static_cast<const Rgba*>(image.data),
                       image.width, image.height);
    UnloadImage(image);
    if (result.path.empty())
        std::fprintf(stderr, "Error: screenshot not saved: %s\n", result.error.c_str());
    else
        std::fprintf(stderr, "Screenshot: %s\n", result.path.c_str());
    std::fflush(stderr);
}

// The machine's share of a display frame: one frame, or in turbo as many as
// fit before drawing is due.
void advanceMachine(Window& window) {
    // A debugger's client, when one is attached, decides whether the machine
    // runs; the window keeps drawing either way.
    if (window.debugServer) {
        window.debugServer->poll(0);
        if (window.debugServer->controlsMachine()) {
            window.debugServer->runSlice();
            // Held or stepped at the client's will: not a measure of the host.
            window.speed.notPaced(GetTime());
            return;
        }
    }
    if (!window.turbo) {
        runFrame();
        window.speed.framesRun(1, GetTime());
        return;
    }
    window.speed.notPaced(GetTime()); // turbo is not about real time
    const double period = 1.0 / TargetFramesPerSecond;
    const double budget = std::max(period / 4, period - window.lastDrawSeconds - 0.002);
    runFramesUntil(GetTime() + budget, GetTime);
}

// One display frame: keys, the machine, the picture, the window.
void runDisplayFrame(Window& window) {
    const WindowKeys keys = collectKeyboard();
    if (keys.reset)
        resetMachine(window.settings);
    if (keys.toggleTurbo)
        window.turbo = !window.turbo;
    if (keys.toggleFullscreen)
        toggleFullscreen(window.fullscreen);
    advanceMachine(window);

    const double drawStart = GetTime();
    updateBitmapTexture(window.pixelBuffer.get(), window.bitmapTexture);
    drawPicture(window.picture, window.bitmapTexture, window.terminalFont,
                StatusLineModes{.turbo = window.turbo,
                                .paused = window.debugServer && window.debugServer->paused(),
                                .slowPercent = window.speed.slowPercent()});
    if (keys.screenshot)
        saveScreenshotOf(window.picture);
    // EndDrawing waits for the next display frame, so that wait is not counted.
    filterBelowWholeScales(window.picture);
    window.lastDrawSeconds = GetTime() - drawStart;
    presentPicture(window.picture);
}

} // namespace

int runVantorGui(int argc, char** argv) {
    Window window;
    DebuggerOptions debuggerOptions;
    std::string debuggerError;
    if (!takeDebuggerOptions(argc, argv, debuggerOptions, debuggerError)) {
        std::fprintf(stderr, "vantor_gui: %s\n", debuggerError.c_str());
        return 2;
    }
    if (std::optional<int> exitCode = settleCommandLine(int(debuggerOptions.remaining.size()),
                                                        debuggerOptions.remaining.data(), window.settings))
        return *exitCode;
    // As vantor_run: standard output stays free of the machine's own messages.
    setLoaderMessageStream(stderr);
    setLoadCheck(checkLabelsBesideProgram);
    if (!startMachine(window.settings))
        return 1;
    if ((debuggerOptions.dapPort || debuggerOptions.dapSocket) &&
        !(window.debugServer = startDebugServer(debuggerOptions, window.settings, window.secretFile)))
        return 1;

    if (!prepareDisplay()) {
        reportNoWindow();
        return 1;
    }
    useUtf8Titles();
    openWindowAtFittingSize();
    if (!IsWindowReady()) {
        reportNoWindow();
        return 1;
    }
    SetTargetFPS(TargetFramesPerSecond);

    // Without an audio device the machine runs silently, saying so in one line.
    silenceAlsaMessages();
    InitAudioDevice();
    const bool audioReady = IsAudioDeviceReady();
    if (!audioReady)
        std::fputs(NoSoundDeviceText, stderr);
    AudioStream audioStream{};
    if (audioReady) {
        SetAudioStreamBufferSizeDefault(AudioBufferFrames);
        audioStream = LoadAudioStream(BeeperSampleRate, 16, 1);
        SetAudioStreamCallback(audioStream, pullBeeperSamples);
        PlayAudioStream(audioStream);
    }

    window.bitmapTexture = loadBitmapTexture();
    window.picture = loadPictureTexture();
    window.terminalFont = loadTerminalFont();

    if (audioReady)
        waitForAudioStart();
    while (!WindowShouldClose() && !(window.debugServer && window.debugServer->programEnded()))
        runDisplayFrame(window);

    UnloadRenderTexture(window.picture);
    UnloadTexture(window.bitmapTexture);
    if (audioReady) {
        UnloadAudioStream(audioStream);
        CloseAudioDevice();
    }
    CloseWindow();
    return 0;
}

} // namespace corvel
