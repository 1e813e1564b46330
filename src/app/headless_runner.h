#pragma once

// vantor_run: the machine of vantor_gui without a window or sound, for
// scripts, CI and debugging. It drives the same frame logic (frame_loop.h);
// terminal output is copied to standard output, keys come from --input and
// from standard input, and the state is reported at the end.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "app/frame_loop.h"

namespace corvel {

constexpr const char* RunUsageText =
    "Usage: vantor_run [options] [rom.bin|rom.hex [load_addr_hex]]\n"
    "Options:\n"
    "  --frames N      run at most N frames (default: until the processor halts)\n"
    "  --realtime      run 60 frames a second (default: as fast as possible)\n"
    "  --input TEXT    type TEXT, then what arrives on standard input when it is\n"
    "                  not a terminal; a newline is sent as Enter (13)\n"
    "  --quiet         do not copy terminal output to standard output\n"
    "  --screen        print the terminal's 25 lines at the end\n"
    "  --regs          print the registers and counters at the end\n"
    "  --bitmap FILE   write the 256 x 192 bitmap display to FILE as a PNG at the end\n"
    "  --trace FILE    write every executed instruction with the registers after it\n"
    "  -h, --help      print this help\n"
    "The run ends at the end of the first frame in which the processor is halted,\n"
    "or after N frames. A program that waits for keys forever needs --frames.\n";

struct RunOptions {
    LaunchSettings launch;
    std::optional<uint64_t> frameLimit;
    bool realtime = false;
    bool quiet = false;
    bool printScreen = false;
    bool printRegisters = false;
    std::string inputText;
    std::optional<std::string> bitmapPath;
    std::optional<std::string> tracePath;
};

enum class RunCommandLine { Run, ShowUsage, Invalid };

// Options may stand anywhere; the remaining arguments are the program file
// and load address, read as vantor_gui reads them (but "-h" or "--help"
// after "--" is a file name).
// "-h" or "--help" wins over everything; otherwise the first fault gives
// Invalid with a one-line description in error. An argument "--" ends the
// options, and "-" or a hyphen followed by a digit (a negative load
// address) is not an option.
RunCommandLine parseRunCommandLine(int argc, const char* const* argv, RunOptions& options,
                                   std::string& error);

struct RunCounters {
    uint64_t frames = 0;
    uint64_t instructions = 0;
};

// "PC=0060 SP=FFFF ... beeper=off/440Hz", without a line end.
std::string formatRegisterLine(const RunCounters& counters);
// The terminal grid as 25 lines, trailing spaces trimmed, each ending in "\n".
std::string formatScreen();
// One trace line for an instruction that began at address, with the
// registers as they are now; ends in "\n".
void writeTraceLine(std::FILE* out, uint16_t address, const uint8_t* instructionBytes,
                    uint32_t length, const char* text);
// The bitmap display 0xC000-0xD7FF as a 256 x 192 8-bit grey PNG: 255 for a
// set bit, 0 for a clear one. False (with a message on standard error) when
// the file cannot be written.
bool writeBitmapPng(const char* path);

// The whole program: parses the arguments, runs and reports; returns the
// exit code. Keys are read from inputFd when it is not a terminal.
int runHeadless(int argc, const char* const* argv, int inputFd);

} // namespace corvel
