#pragma once

// vantor_run's command line: options anywhere, then the program file and
// load address as vantor_gui reads them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "machine/machine.h"

namespace corvel {

// The runner's own exit codes with --exit-port, apart from the 0-255 a
// program writes to the port: distinct from the small codes programs use.
constexpr int FrameLimitCode = 124;       // --frames reached first (as timeout(1))
constexpr int NoExitPortWriteCode = 125;  // halted for good or ended by Ctrl-], no write
constexpr int NotLoadedCode = 126;        // the program or a --symbols file could not be loaded
constexpr int UsageErrorExitPortCode = 127; // a usage error on a command line with --exit-port

constexpr const char* RunUsageText =
    "Usage: vantor_run [options] [rom.bin|rom.hex [load_addr_hex]]\n"
    "Options:\n"
    "  --frames N      run at most N frames (default: until nothing can wake the\n"
    "                  halted processor)\n"
    "  --realtime      run 60 frames a second (default: as fast as possible, but\n"
    "                  real time when standard input is a terminal)\n"
    "  --input TEXT    type TEXT, then what arrives on standard input; a newline\n"
    "                  is sent as Enter (13)\n"
    "  --quiet         do not copy terminal output to standard output\n"
    "  --screen        print the terminal's 25 lines at the end\n"
    "  --regs          print the registers and counters at the end\n"
    "  --bitmap FILE.png  write the 256 x 192 bitmap display as a PNG at the end\n"
    "  --trace FILE    write every executed instruction with the registers after it\n"
    "  --trace-limit N end the trace after N lines (default 10000000, about 1 GB);\n"
    "                  the run goes on\n"
    "  --exit-port PORT  a write to PORT (hex, 00-FF) ends the run after that\n"
    "                  instruction; the byte written is the exit code\n"
    "  --strict        every loader warning is an error: nothing runs\n"
    "  --dap           serve a debugger (Debug Adapter Protocol) on standard input\n"
    "                  and output; the program's output goes to it as output events;\n"
    "                  the run ends at a halt nothing can wake or after --frames N\n"
    "  --dap-port PORT serve a debugger on 127.0.0.1:PORT (0: a free port), one\n"
    "                  client at a time, which must send the secret printed here\n"
    "  --dap-socket PATH  serve a debugger on a Unix socket at PATH (mode 0600, in\n"
    "                  a folder no other user can change): the way for local use\n"
    "  --symbols FILE  read labels from FILE (repeatable); files beside the program\n"
    "                  with its base name are read anyway\n"
    "  --share-link[=PAGE_URL]  print a link to the web page that holds the whole\n"
    "                  program (after PAGE_URL, the page's address), and run nothing\n"
    "  -h, --help      print this help\n"
    "The load address is hex: 8000, $8000, 0x8000 or 8000h.\n"
    "The run ends when the processor is halted and nothing can wake it: interrupts\n"
    "are disabled, or no key is waiting and none can come (--input used up and\n"
    "standard input ended). --frames N is the upper limit.\n"
    "When standard input is a terminal it is read raw, a key at a time, without\n"
    "echo; Ctrl-] ends the run.\n"
    "Exit codes without --exit-port: 0 the run ended; 1 the program could not be\n"
    "loaded or a report could not be written; 2 a usage error.\n"
    "With --exit-port, each of the runner's own outcomes says why on standard error:\n"
    "  0-255  the byte the program wrote to the port\n"
    "  124    the --frames limit was reached first\n"
    "  125    the run ended without a write (halted for good, or Ctrl-])\n"
    "  126    the program could not be loaded (or --strict found a warning)\n"
    "  127    a usage error\n";

// A trace line is about 100 bytes: the default keeps a forgotten trace to a gigabyte.
constexpr uint64_t DefaultTraceLimit = 10'000'000;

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
    uint64_t traceLimit = DefaultTraceLimit; // lines
    bool traceLimitGiven = false;
    std::optional<uint8_t> exitPort;
    bool strict = false;               // --strict: loader warnings are errors
    bool dap = false;                  // --dap: standard input and output
    std::optional<uint16_t> dapPort;   // --dap-port
    std::optional<std::string> dapSocket; // --dap-socket
    std::vector<std::string> symbolFiles;
    std::optional<std::string> shareLinkPage; // --share-link: the page's address, or empty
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
// The output files may not destroy the program being loaded: --bitmap needs
// a name ending in .png, and neither it nor --trace may be the program file
// (the same device and inode when both exist). An error text, or empty.
std::string refuseOverwritingProgram(const RunOptions& options);

} // namespace corvel
