#pragma once

// The machine as one thing: its single global objects (the processor with
// its memory, the port map and key queue, the terminal, the beeper) are
// started, reset and run a frame at a time through this API. The window
// program, vantor_run, the debugger and the tests all drive it.

#include <cstdint>
#include <optional>
#include <string>

#include "cpu/z80_cpu.h"
#include "machine/ports.h"

namespace corvel {

constexpr int TargetFramesPerSecond = 60;
constexpr int InstructionsPerFrame = 25000;
// An interrupt is offered after steps 0, 1024, 2048, ... of a frame.
constexpr int InterruptPeriod = 1024;
constexpr uint16_t InitialStackPointer = 0xFFFF;

// What is placed in memory at start and at every reset.
struct LaunchSettings {
    std::optional<std::string> programPath; // none: the boot program
    uint16_t loadAddress = 0x0000;
};

// Every global object back to its state when the process started (for tests
// and tools, with no audio thread running): registers,
// memory and cycles zero, no port handlers, no keys, border 0, beeper silent,
// a blank terminal and no frame under way.
void restoreStartState();

// Installs the port handlers, places the program (or the boot program) and
// sets PC and SP. False when the named file cannot be loaded.
bool startMachine(const LaunchSettings& settings);

// F1: processor, memory, terminal (colours and escape state included),
// beeper and border to their start state, the program placed again; the key
// queue keeps its bytes. A file is read again; when that fails, or the file
// cannot be read twice (a FIFO, a device), the image it gave last is placed
// again with a message on standard error, and the result is false.
bool resetMachine(const LaunchSettings& settings);
// resetMachine for a program that replaces the one running (a debugger's
// launch): the file is loaded as at start, with no earlier image to fall
// back on; false when it cannot be loaded.
bool resetWithNewProgram(const LaunchSettings& settings);

// A hook's answer: go on, or end the frame's run here. A stopped frame is
// continued by the next run call exactly where it stopped.
enum class Flow { Continue, Stop };

struct FrameRun {
    int steps = 0;           // instructions executed by this call
    bool stopped = false;    // a hook said Stop
    bool frameEnded = true;  // false: the next run call goes on with this frame
};

// How far the current frame has come: its next step's index. Zero between
// frames.
extern int frameStepIndex;

// The frame's schedule, which both run loops below follow: an interrupt is
// offered after every step whose index is a multiple of InterruptPeriod, and
// accepted when a key is waiting, IFF1 is set and the step was not an EI.
constexpr bool offersInterruptAfter(int index) { return index % InterruptPeriod == 0; }

// The first step at or after index after which an interrupt is offered.
constexpr int nextOfferIndex(int index) { return (index + InterruptPeriod - 1) / InterruptPeriod * InterruptPeriod; }

// The steps from index up to and including the next one after which an
// interrupt is offered, or up to the frame's end: one batch of runFrame.
constexpr int stepsToNextOffer(int index) {
    const int offerIndex = nextOfferIndex(index);
    return (offerIndex < InstructionsPerFrame ? offerIndex + 1 : InstructionsPerFrame) - index;
}

// Whether an offer made now is accepted.
inline bool interruptWanted() { return !keyQueue.empty() && cpu.acceptsInterrupts(); }

// The offer made after step index: true when the interrupt was accepted.
inline bool offerInterrupt(int index) {
    if (!offersInterruptAfter(index) || !interruptWanted())
        return false;
    cpu.acceptInterrupt();
    return true;
}

// A halted processor runs no instructions and costs no host time: the frame
// passes idle to its next offer point (index 0 at a frame's start), where a
// waiting key with IFF1 set wakes it into the handler for the rest of the
// frame (true); otherwise the frame ends there (false). idleSteps counts the
// steps passed without an instruction.
inline bool wakeAtNextOffer(int& index, int& idleSteps) {
    const int offer = nextOfferIndex(index);
    if (offer >= InstructionsPerFrame || !interruptWanted()) {
        idleSteps += InstructionsPerFrame - index;
        index = InstructionsPerFrame;
        return false;
    }
    cpu.acceptInterrupt();
    idleSteps += offer + 1 - index;
    index = offer + 1;
    return true;
}

// One frame: up to 25000 steps with the interrupt offers above, a halted
// processor waking as wakeAtNextOffer says. The steps run in batches
// (Z80Cpu::run) that end on the steps after which an interrupt is offered,
// without the memory watch; the result is that of runFrameWith with empty
// hooks.
FrameRun runFrame();

// runFrame with hooks around every step:
//   Flow beforeStep()     before an instruction; Stop leaves it unexecuted;
//   Flow afterStep()      after an instruction and before its interrupt
//                         offer; Stop ends the run once the offer is made;
//   void afterInterrupt() after each accepted interrupt.
// Every step goes through Z80Cpu::step, which heeds the memory watch.
template <typename StepHooks>
FrameRun runFrameWith(StepHooks& hooks) {
    FrameRun run;
    // A local index, so the loop keeps it in a register across steps.
    const int firstIndex = frameStepIndex;
    int index = firstIndex;
    int idleSteps = 0; // passed halted, without an instruction
    while (index < InstructionsPerFrame) {
        if (cpu.halted) {
            if (!wakeAtNextOffer(index, idleSteps))
                break;
            hooks.afterInterrupt();
            continue;
        }
        if (hooks.beforeStep() == Flow::Stop) {
            run.stopped = true;
            break;
        }
        cpu.step();
        const Flow after = hooks.afterStep();
        if (offerInterrupt(index))
            hooks.afterInterrupt();
        ++index;
        if (after == Flow::Stop) {
            run.stopped = true;
            break;
        }
    }
    run.steps = index - firstIndex - idleSteps;
    run.frameEnded = index >= InstructionsPerFrame;
    frameStepIndex = run.frameEnded ? 0 : index;
    return run;
}

} // namespace corvel
