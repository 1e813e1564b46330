#pragma once

// The window program's command line: `vantor_gui [rom.bin|rom.hex [load_addr_hex]]`.
// vantor_run reads its program arguments with the same rules.

#include <cstdint>

#include "machine/machine.h"

namespace corvel {

constexpr const char* UsageText =
    "Usage: vantor_gui [rom.bin|rom.hex [load_addr_hex]]\n"
    "Keys: typed text, Enter, Backspace, Tab, Delete (127), the arrows (ESC [ A-D) and\n"
    "  Ctrl+A-Z (1-26) go to the program; Ctrl+Shift+V or Shift+Insert pastes the clipboard;\n"
    "  F1 reset, F9 turbo, F11 fullscreen, F12 screenshot, Escape quits.\n";

enum class CommandLineResult { Run, ShowUsage };

// "-h" or "--help" anywhere wins; the first other argument is the program,
// the last of the rest the hexadecimal load address.
CommandLineResult parseCommandLine(int argc, const char* const* argv, LaunchSettings& settings);
// The arguments after the program's name, help options already settled: the
// first is the program, the last of the rest the hexadecimal load address.
void readProgramArguments(int count, const char* const* arguments, LaunchSettings& settings);
// strtol-like hexadecimal conversion saturating at 32 bits, cut to 16 bits.
uint16_t parseLoadAddress(const char* text);

} // namespace corvel
