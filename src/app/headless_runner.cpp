#include "app/headless_runner.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "app/dap_runner.h"
#include "app/key_feed.h"
#include "app/run_options.h"
#include "app/run_reports.h"
#include "cpu/disassembler.h"
#include "cpu/z80_cpu.h"
#include "debug/debug_info.h"
#include "machine/machine.h"
#include "machine/ports.h"

namespace corvel {

namespace {

// Copies what the program writes to the terminal ports to standard output.
bool terminalOutputPending = false;
int lastEchoedByte = '\n';

void writePortAndEcho(uint16_t port, uint8_t value) {
    handlePortWrite(port, value);
    uint8_t low = uint8_t(port);
    if (low == 0x01 || low == 0x81) {
        std::putchar(value);
        terminalOutputPending = true;
        lastEchoedByte = value;
    }
}

// Step hooks of the trace: the instruction is decoded before it runs (it may
// overwrite itself) and printed with the registers after it, and with its
// source line when the program's line tables are loaded.
struct TraceHooks {
    std::FILE* out;
    const debug::LineTable* lines = nullptr;
    uint16_t address = 0;
    Disassembly decoded{};
    uint8_t bytes[4] = {};

    Flow beforeStep() {
        address = cpu.PC;
        decoded = disassemble(cpu.memory, address);
        for (uint32_t i = 0; i < sizeof bytes && i < decoded.length; ++i)
            bytes[i] = cpu.memory[uint16_t(address + i)];
        return Flow::Continue;
    }
    Flow afterStep() {
        std::optional<debug::SourceLine> at;
        if (lines)
            at = lines->find(address);
        if (!at) {
            writeTraceLine(out, address, bytes, decoded.length, decoded.text);
            return Flow::Continue;
        }
        // The file's own name: the folders a debug file's sources were found
        // in would only make every line long.
        std::string where = std::filesystem::path(at->file).filename().string();
        where += ':' + std::to_string(at->line);
        writeTraceLine(out, address, bytes, decoded.length, decoded.text, where.c_str());
        return Flow::Continue;
    }
    void afterInterrupt() { writeTraceLine(out, 0, nullptr, 0, "(interrupt)"); }
};

// The line tables among the debug files beside the program and those of
// --symbols. A file beside the program that cannot be read is reported and
// the trace goes on without it; a file named with --symbols must be read.
bool loadTraceLines(const RunOptions& options, debug::DebugInfo& into) {
    if (options.launch.programPath)
        for (const debug::Diagnostic& error :
             debug::loadDebugFilesBeside(*options.launch.programPath, into).errors)
            std::fprintf(stderr, "vantor_run: %s\n", error.text().c_str());
    for (const std::string& file : options.symbolFiles)
        if (debug::LoadResult result = debug::loadDebugFile(file, into); result.error) {
            std::fprintf(stderr, "vantor_run: %s\n", result.error->text().c_str());
            return false;
        }
    return true;
}

} // namespace

int runHeadless(int argc, const char* const* argv, int inputFd) {
    RunOptions options;
    std::string error;
    switch (parseRunCommandLine(argc, argv, options, error)) {
    case RunCommandLine::ShowUsage:
        std::fputs(RunUsageText, stdout);
        return 0;
    case RunCommandLine::Invalid:
        std::fprintf(stderr, "vantor_run: %s\n", error.c_str());
        std::fputs(RunUsageText, stderr);
        return 2;
    case RunCommandLine::Run: break;
    }
    if (options.dap || options.dapPort)
        return runDapSession(options, inputFd);

    // Read before the trace file is opened: a bad --symbols file leaves it untouched.
    debug::DebugInfo debugInfo;
    if (options.tracePath && !loadTraceLines(options, debugInfo))
        return 1;
    std::FILE* trace = nullptr;
    if (options.tracePath) {
        trace = std::fopen(options.tracePath->c_str(), "w");
        if (!trace) {
            std::fprintf(stderr, "Error: can't write '%s'\n", options.tracePath->c_str());
            return 1;
        }
        std::setvbuf(trace, nullptr, _IOFBF, 1 << 20);
    }
    if (!startMachine(options.launch)) {
        if (trace)
            std::fclose(trace);
        return 1;
    }
    lastEchoedByte = '\n';
    terminalOutputPending = false;
    if (!options.quiet)
        cpu.writePort = writePortAndEcho;

    KeyFeed keys(options.inputText, inputFd);
    TraceHooks traceHooks{trace, debugInfo.lines.empty() ? nullptr : &debugInfo.lines};
    RunCounters counters;
    using Clock = std::chrono::steady_clock;
    const auto framePeriod = std::chrono::nanoseconds(1'000'000'000 / TargetFramesPerSecond);
    auto nextFrame = Clock::now();
    while (!options.frameLimit || counters.frames < *options.frameLimit) {
        keys.feedFrame();
        counters.instructions += uint64_t(trace ? runFrameWith(traceHooks).steps : runFrame().steps);
        ++counters.frames;
        if (terminalOutputPending) {
            std::fflush(stdout);
            terminalOutputPending = false;
        }
        if (cpu.halted)
            break;
        if (options.realtime) {
            // A host that fell behind starts afresh instead of rushing to catch up.
            nextFrame = std::max(nextFrame + framePeriod, Clock::now() - framePeriod);
            std::this_thread::sleep_until(nextFrame);
        }
    }

    int exitCode = 0;
    if (trace && std::fclose(trace) != 0) {
        std::fprintf(stderr, "Error: can't write '%s'\n", options.tracePath->c_str());
        exitCode = 1;
    }
    // The reports start on a line of their own after the program's output.
    if ((options.printScreen || options.printRegisters) && lastEchoedByte != '\n')
        std::putchar('\n');
    if (options.printScreen)
        std::fputs(formatScreen().c_str(), stdout);
    if (options.printRegisters)
        std::printf("%s\n", formatRegisterLine(counters).c_str());
    if (options.bitmapPath && !writeBitmapPng(options.bitmapPath->c_str()))
        exitCode = 1;
    std::fflush(stdout);
    return exitCode;
}

} // namespace corvel
