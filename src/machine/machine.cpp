#include "machine/machine.h"

#include <cstring>

#include "loader/program_loader.h"
#include "machine/beeper.h"
#include "machine/terminal.h"

namespace corvel {

int frameStepIndex = 0;

namespace {

// Places the program (file or boot program) and sets PC and SP; the loader's
// result is returned so start-up can stop on a failed first load.
bool placeProgram(const LaunchSettings& settings) {
    bool loaded = true;
    if (settings.programPath) {
        loaded = loadProgram(settings.programPath->c_str(), settings.loadAddress);
        cpu.PC = settings.loadAddress;
    } else {
        std::memcpy(cpu.memory, bootProgram, sizeof bootProgram);
        cpu.PC = 0x0000;
    }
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
    silenceBeeper();
    beeper.phase = 0.0;
    terminal = Terminal();
    frameStepIndex = 0;
}

bool startMachine(const LaunchSettings& settings) {
    attachPortHandlers();
    return placeProgram(settings);
}

void resetMachine(const LaunchSettings& settings) {
    cpu.reset();
    terminal.clear();
    silenceBeeper();
    borderColour = 0;
    frameStepIndex = 0;
    placeProgram(settings);
}

FrameRun runFrame() {
    FrameRun run;
    const int firstIndex = frameStepIndex;
    int index = firstIndex;
    while (index < InstructionsPerFrame && !cpu.halted) {
        // A batch ends early after a HALT, whose step still gets its offer.
        index += cpu.run(stepsToNextOffer(index));
        offerInterrupt(index - 1);
    }
    run.steps = index - firstIndex;
    frameStepIndex = 0;
    return run;
}

} // namespace corvel
