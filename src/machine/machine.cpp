#include "machine/machine.h"

#include <cstdio>
#include <cstring>

#include "loader/program_loader.h"
#include "machine/beeper.h"
#include "machine/terminal.h"

namespace corvel {

int frameStepIndex = 0;

namespace {

// The memory image as the last load left it: F1 places it again when the
// file cannot be read any more, or cannot be read twice (a FIFO).
uint8_t lastLoadedImage[sizeof cpu.memory];

// Loads the file and keeps its image for F1; false when it fails.
bool loadFile(const LaunchSettings& settings) {
    if (!loadProgram(settings.programPath->c_str(), settings.loadAddress))
        return false;
    std::memcpy(lastLoadedImage, cpu.memory, sizeof lastLoadedImage);
    return true;
}

// F1: the file is read again when it can be, else the last image returns;
// false when reading it again failed.
bool reloadFile(const LaunchSettings& settings) {
    const char* path = settings.programPath->c_str();
    bool loaded = true;
    if (!canLoadAgain(path)) {
        std::fprintf(stderr, "'%s' cannot be read twice: the bytes read at start are placed again\n",
                     path);
    } else if (loadFile(settings)) {
        return true;
    } else {
        loaded = false;
        std::fprintf(stderr, "Error: reloading '%s' failed: the program loaded last is placed again\n",
                     path);
    }
    std::memcpy(cpu.memory, lastLoadedImage, sizeof cpu.memory);
    return loaded;
}

// Places the program (file or boot program) and sets PC and SP; false when
// the file could not be read.
bool placeProgram(const LaunchSettings& settings, bool reloading) {
    bool loaded = true;
    if (settings.programPath && reloading)
        loaded = reloadFile(settings);
    else if (settings.programPath)
        loaded = loadFile(settings);
    else
        std::memcpy(cpu.memory, bootProgram, sizeof bootProgram);
    cpu.PC = settings.programPath ? settings.loadAddress : 0x0000;
    cpu.SP = InitialStackPointer;
    return loaded;
}

void silenceBeeper() {
    beeper.enabled.store(false);
    beeper.frequency.store(0);
}

} // namespace

void restoreStartState() {
    cpu.reset();
    cpu.writePort = {};
    cpu.readPort = {};
    keyQueue.clear();
    borderColour = 0;
    forgetPortWrites();
    silenceBeeper();
    beeper.phase = 0.0;
    terminal = Terminal();
    frameStepIndex = 0;
    std::memset(lastLoadedImage, 0, sizeof lastLoadedImage);
    setLoaderMessageStream(stdout);
}

bool startMachine(const LaunchSettings& settings) {
    attachPortHandlers();
    return placeProgram(settings, false);
}

namespace {

bool resetAndPlace(const LaunchSettings& settings, bool reloading) {
    cpu.reset();
    // Colours and a half-sent escape sequence go too, so the restarted
    // program's first bytes are neither swallowed nor drawn in old colours.
    terminal = Terminal();
    silenceBeeper();
    borderColour = 0;
    forgetPortWrites();
    frameStepIndex = 0;
    return placeProgram(settings, reloading);
}

} // namespace

bool resetMachine(const LaunchSettings& settings) { return resetAndPlace(settings, true); }

bool resetWithNewProgram(const LaunchSettings& settings) { return resetAndPlace(settings, false); }

FrameRun runFrame() {
    FrameRun run;
    const int firstIndex = frameStepIndex;
    int index = firstIndex;
    int idleSteps = 0;
    while (index < InstructionsPerFrame) {
        if (cpu.halted) {
            if (!wakeAtNextOffer(index, idleSteps))
                break;
            continue;
        }
        // A batch ends early after a HALT or an EI, whose step still gets
        // its offer (which EI's delay declines).
        index += cpu.run(stepsToNextOffer(index));
        offerInterrupt(index - 1);
    }
    run.steps = index - firstIndex - idleSteps;
    frameStepIndex = 0;
    return run;
}

} // namespace corvel
