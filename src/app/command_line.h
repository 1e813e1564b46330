#pragma once

// The window program's command line: `vantor_gui [rom.bin|rom.hex [load_addr_hex]]`.
// vantor_run reads its program arguments with the same rules.

#include <cstdint>
#include <optional>
#include <string>

#include "machine/machine.h"

namespace corvel {

constexpr const char* UsageText =
    "Usage: vantor_gui [rom.bin|rom.hex [load_addr_hex]]\n"
    "Options: --dap-port PORT or --dap-socket PATH  serve a debugger; -h, --help  this help\n"
    "  --dap-allow-launch  let a debugger's launch replace the program named here\n"
    "Keys: typed text, Enter, Backspace, Tab, Delete (127), the arrows (ESC [ A-D) and\n"
    "  Ctrl+A-Z (1-26) go to the program; Ctrl+Shift+V or Shift+Insert pastes the clipboard;\n"
    "  F1 reset, F9 turbo, F11 fullscreen, F12 screenshot, Escape quits.\n";

enum class CommandLineResult { Run, ShowUsage, Invalid };

// "-h" or "--help" anywhere wins; otherwise an argument that starts with
// "-" and a non-digit (not "-" alone) is an unknown option; the first
// argument is the program and the second the load address; a bad address or
// a third argument gives Invalid with a one-line description in error.
CommandLineResult parseCommandLine(int argc, const char* const* argv, LaunchSettings& settings,
                                   std::string& error);
// vantor_gui's handling of its command line: the usage on standard output
// (exit code 0) or an error and the usage on standard error (exit code 2);
// none when the program is to run.
std::optional<int> settleCommandLine(int argc, const char* const* argv, LaunchSettings& settings);
// The arguments after the program's name, help options already settled: the
// program file, then at most a load address. False, with error set, for a
// bad address or an argument too many.
bool readProgramArguments(int count, const char* const* arguments, LaunchSettings& settings,
                          std::string& error);
} // namespace corvel
