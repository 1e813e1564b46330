#pragma once

// vantor_run's command line: options anywhere, then the program file and
// load address as vantor_gui reads them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "machine/machine.h"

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
    "  --dap           serve a debugger (Debug Adapter Protocol) on standard input\n"
    "                  and output; the program's output goes to it as output events\n"
    "  --dap-port PORT serve a debugger on 127.0.0.1:PORT, one client at a time\n"
    "  --symbols FILE  read labels from FILE (repeatable); files beside the program\n"
    "                  with its base name are read anyway\n"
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
    bool dap = false;                  // --dap: standard input and output
    std::optional<uint16_t> dapPort;   // --dap-port
    std::vector<std::string> symbolFiles;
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

} // namespace corvel
