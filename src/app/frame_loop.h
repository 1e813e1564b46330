#pragma once

// The front end's frame logic, free of raylib so that the window program,
// the headless runner and the tests drive the same code.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "cpu/z80_cpu.h"
#include "machine/ports.h"

namespace corvel {

constexpr int WindowWidth = 1312;
constexpr int WindowHeight = 932;
constexpr int TargetFramesPerSecond = 60;
constexpr int InstructionsPerFrame = 25000;
constexpr int InterruptPeriod = 1024;
constexpr uint16_t InitialStackPointer = 0xFFFF;

constexpr const char* UsageLine = "Usage: vantor_gui [rom.bin|rom.hex [load_addr_hex]]\n";

struct LaunchSettings {
    std::optional<std::string> programPath;
    uint16_t loadAddress = 0x0000;
};

enum class CommandLineResult { Run, ShowUsage };

// "-h" or "--help" anywhere wins; the first other argument is the program,
// the last of the rest the hexadecimal load address.
CommandLineResult parseCommandLine(int argc, const char* const* argv, LaunchSettings& settings);
// The arguments after the program's name, help options already settled: the
// first is the program, the last of the rest the hexadecimal load address.
void readProgramArguments(int count, const char* const* arguments, LaunchSettings& settings);
// strtol-like hexadecimal conversion saturating at 32 bits, cut to 16 bits.
uint16_t parseLoadAddress(const char* text);

// Installs the port handlers, loads the program (or the boot program) and
// sets PC and SP. False when the named file cannot be loaded.
bool startMachine(const LaunchSettings& settings);

// One poll of the keyboard: characters typed since the last poll, then
// whether Enter, Backspace and Tab went down.
struct KeyboardPoll {
    std::function<int()> nextCharPressed; // code point, 0 when none is left
    bool enterPressed = false;
    bool backspacePressed = false;
    bool tabPressed = false;
};
void collectInput(const KeyboardPoll& poll);

// Runs up to 25000 steps with an interrupt offered after steps 0, 1024, ...
// Returns the number of steps executed.
int runInstructions();

// runInstructions with hooks around every step, for the headless runner's
// trace: hooks.beforeStep() and hooks.afterStep() around each instruction,
// hooks.afterInterrupt() after each accepted interrupt. runInstructions is
// this loop with empty hooks, so the schedule exists once.
template <typename StepHooks>
int runInstructionsWith(StepHooks& hooks) {
    int n = 0;
    while (n < InstructionsPerFrame) {
        if (cpu.halted)
            break;
        hooks.beforeStep();
        cpu.step();
        hooks.afterStep();
        if (n % InterruptPeriod == 0 && !keyQueue.empty() && cpu.iff1) {
            cpu.acceptInterrupt();
            hooks.afterInterrupt();
        }
        ++n;
    }
    return n;
}

// F1: processor, memory, terminal, beeper and border to their start state,
// the program placed again; the key queue keeps its bytes.
void resetMachine(const LaunchSettings& settings);

} // namespace corvel
