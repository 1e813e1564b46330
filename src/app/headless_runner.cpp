#include "app/headless_runner.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <unistd.h>

#include "app/console_output.h"
#include "app/dap_runner.h"
#include "app/key_feed.h"
#include "app/label_check.h"
#include "app/run_options.h"
#include "app/share_link.h"
#include "app/run_reports.h"
#include "app/standard_streams.h"
#include "cpu/disassembler.h"
#include "cpu/z80_cpu.h"
#include "loader/program_loader.h"
#include "debuginfo/debug_info.h"
#include "machine/machine.h"
#include "machine/ports.h"

namespace corvel {

namespace {

// Copies what the program writes to the terminal ports to standard output,
// and watches the exit port.
bool copyTerminalOutput = true;
// On a terminal, only what the machine's terminal carries out reaches it.
std::optional<ConsoleOutput> hostTerminal;
std::string hostBytes;
bool terminalOutputPending = false;
int lastEchoedByte = '\n';
std::optional<uint8_t> exitPort;
std::optional<uint8_t> exitPortValue;

void writePortAndWatch(uint16_t port, uint8_t value) {
    handlePortWrite(port, value);
    uint8_t low = uint8_t(port);
    if (exitPort && low == *exitPort && !exitPortValue)
        exitPortValue = value;
    if (copyTerminalOutput && (low == 0x01 || low == 0x81)) {
        if (hostTerminal) {
            hostBytes.clear();
            hostTerminal->put(value, hostBytes);
            std::fwrite(hostBytes.data(), 1, hostBytes.size(), stdout);
        } else {
            std::putchar(value);
        }
        terminalOutputPending = true;
        lastEchoedByte = value;
    }
}

// Step hooks of the trace and the exit port: the instruction is decoded
// before it runs (it may overwrite itself) and printed with the registers
// after it; a write to the exit port ends the run after its instruction.
// The trace ends at its limit of lines; a failed write ends the run at once.
struct RunHooks {
    std::FILE* trace;
    uint64_t traceLimit = DefaultTraceLimit;
    const debug::LineTable* lines = nullptr;     // the source line beside each trace line
    const debug::SymbolTable* symbols = nullptr; // and the label of the code
    uint64_t traceLines = 0;
    bool traceFailed = false;
    uint16_t address = 0;
    Disassembly decoded{};
    uint8_t bytes[4] = {};

    Flow beforeStep() {
        if (trace) {
            address = cpu.PC;
            decoded = disassemble(cpu.memory, address);
            for (uint32_t i = 0; i < sizeof bytes && i < decoded.length; ++i)
                bytes[i] = cpu.memory[uint16_t(address + i)];
        }
        return Flow::Continue;
    }
    Flow afterStep() {
        if (trace) {
            writeTrace();
            lineWritten();
        }
        return exitPortValue || traceFailed ? Flow::Stop : Flow::Continue;
    }
    void afterInterrupt() {
        if (trace) {
            writeTraceLine(trace, 0, nullptr, 0, "(interrupt)");
            lineWritten();
        }
    }
    // Stops tracing at a failed write (buffered lines fail a buffer at a
    // time) and at the limit.
    void lineWritten() {
        if (std::ferror(trace)) {
            traceFailed = true;
            trace = nullptr;
        } else if (++traceLines == traceLimit) {
            std::fprintf(trace, "(trace limit of %llu lines reached)\n", static_cast<unsigned long long>(traceLimit));
            std::fprintf(stderr, "vantor_run: --trace: the limit of %llu lines is reached; the run goes on untraced\n",
                         static_cast<unsigned long long>(traceLimit));
            trace = nullptr;
        }
    }
    void writeTrace() const {
        std::optional<debug::SourceLine> at;
        if (lines)
            at = lines->find(address);
        // "file.c:42 (label+3)": the file's own name (the folders a debug
        // file's sources were found in would only make every line long),
        // then the code label at or below the address.
        std::string where;
        if (at)
            where = std::filesystem::path(at->file).filename().string() + ':' + std::to_string(at->line);
        if (std::string label = symbols ? symbols->describe(address) : std::string(); !label.empty())
            where += (where.empty() ? "(" : " (") + label + ")";
        writeTraceLine(trace, address, bytes, decoded.length, decoded.text,
                       where.empty() ? nullptr : where.c_str());
    }
};

// With --exit-port a usage error gets a code no program is likely to use.
bool exitPortNamed(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--exit-port" || std::string_view(argv[i]).starts_with("--exit-port="))
            return true;
    return false;
}

int usageError(const std::string& error, bool exitPortCodes) {
    std::fprintf(stderr, "vantor_run: %s\n", error.c_str());
    std::fputs(RunUsageText, stderr);
    return exitPortCodes ? UsageErrorExitPortCode : 2;
}

// How a run ended other than by a write to the exit port.
enum class RunEnd { Running, FrameLimit, HaltedInterruptsOff, HaltedNoMoreKeys, EndRequested };

// The exit code with --exit-port when the program wrote none, with its
// reason on standard error.
int exitCodeWithoutWrite(RunEnd end, uint8_t port, uint64_t frames) {
    switch (end) {
    case RunEnd::FrameLimit:
        std::fprintf(stderr, "vantor_run: frame limit reached (%llu frames) before a write to exit port %02X\n",
                     static_cast<unsigned long long>(frames), port);
        return FrameLimitCode;
    case RunEnd::HaltedInterruptsOff:
        std::fprintf(stderr, "vantor_run: halted for good (interrupts disabled) before a write to exit port %02X\n",
                     port);
        break;
    case RunEnd::HaltedNoMoreKeys:
        std::fprintf(stderr,
                     "vantor_run: halted for good (waiting for a key, and no more input can come) before a write "
                     "to exit port %02X\n",
                     port);
        break;
    case RunEnd::EndRequested:
        std::fprintf(stderr, "vantor_run: ended by Ctrl-] before a write to exit port %02X\n", port);
        break;
    case RunEnd::Running: break;
    }
    return NoExitPortWriteCode;
}

// Flushes a stream; false, with a message, when what was written is lost.
bool flushed(std::FILE* stream, const char* name) {
    if (std::fflush(stream) == 0 && !std::ferror(stream))
        return true;
    std::fprintf(stderr, "Error: can't write %s\n", name);
    return false;
}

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
        return flushed(stdout, "standard output") ? 0 : 1;
    case RunCommandLine::Invalid: return usageError(error, exitPortNamed(argc, argv));
    case RunCommandLine::Run: break;
    }
    setLoadCheck(checkLabelsBesideProgram);
    if (std::string refusal = refuseOverwritingProgram(options); !refusal.empty())
        return usageError(refusal, options.exitPort.has_value());
    if (options.dap || options.dapPort || options.dapSocket)
        return runDapSession(options, inputFd);
    if (options.shareLinkPage)
        return printShareLink(*options.shareLinkPage, options.launch);

    // Read before the trace file is opened: a bad --symbols file leaves it untouched.
    debug::DebugInfo debugInfo;
    const int notLoaded = options.exitPort ? NotLoadedCode : 1;
    if (options.tracePath && !loadTraceLines(options, debugInfo))
        return notLoaded;
    std::FILE* trace = nullptr;
    if (options.tracePath) {
        trace = std::fopen(options.tracePath->c_str(), "w");
        if (!trace) {
            std::fprintf(stderr, "Error: can't write '%s'\n", options.tracePath->c_str());
            return 1;
        }
        std::setvbuf(trace, nullptr, _IOFBF, 1 << 20);
    }
    // Standard output holds only the program's text and the reports.
    setLoaderMessageStream(stderr);
    const bool loaded = startMachine(options.launch);
    const int warnings = loaderWarningCount();
    if (!loaded || (options.strict && warnings > 0)) {
        if (loaded)
            std::fprintf(stderr, "vantor_run: --strict: %d loader warning%s, not run\n", warnings,
                         warnings == 1 ? "" : "s");
        if (trace)
            std::fclose(trace);
        return notLoaded;
    }
    lastEchoedByte = '\n';
    terminalOutputPending = false;
    copyTerminalOutput = !options.quiet;
    hostTerminal.reset();
    if (isatty(STDOUT_FILENO))
        hostTerminal.emplace();
    exitPort = options.exitPort;
    exitPortValue.reset();
    cpu.writePort = writePortAndWatch;

    RawConsole console(inputFd);
    KeyFeed keys(options.inputText, inputFd);
    RunHooks hooks{trace, options.traceLimit, debugInfo.lines.empty() ? nullptr : &debugInfo.lines,
                   debugInfo.symbols.empty() ? nullptr : &debugInfo.symbols};
    const bool hooked = trace || exitPort;
    const bool realtime = options.realtime || console.active();
    RunCounters counters;
    using Clock = std::chrono::steady_clock;
    const auto framePeriod = std::chrono::nanoseconds(1'000'000'000 / TargetFramesPerSecond);
    auto nextFrame = Clock::now();
    bool outputFailed = false;
    RunEnd end = RunEnd::Running;
    while (end == RunEnd::Running) {
        if (options.frameLimit && counters.frames >= *options.frameLimit) {
            end = RunEnd::FrameLimit;
            break;
        }
        keys.feedFrame();
        if (keys.endRequested()) {
            end = RunEnd::EndRequested;
            break;
        }
        FrameRun run = hooked ? runFrameWith(hooks) : runFrame();
        counters.instructions += uint64_t(run.steps);
        ++counters.frames;
        if (terminalOutputPending) {
            outputFailed = std::fflush(stdout) != 0;
            terminalOutputPending = false;
        }
        if (exitPortValue || outputFailed || hooks.traceFailed)
            break;
        const bool waitingForKey = cpu.halted && keyQueue.empty();
        if (cpu.halted && !cpu.iff1) {
            end = RunEnd::HaltedInterruptsOff; // nothing can wake it
            break;
        }
        if (waitingForKey && !keys.moreCanArrive()) {
            end = RunEnd::HaltedNoMoreKeys;
            break;
        }
        if (realtime) {
            // A host that fell behind starts afresh instead of rushing to catch up.
            nextFrame = std::max(nextFrame + framePeriod, Clock::now() - framePeriod);
            std::this_thread::sleep_until(nextFrame);
        } else if (waitingForKey) {
            // Waiting for a key costs no host time: frames pass in real time.
            keys.waitForInput(framePeriod);
        }
    }
    if (hostTerminal)
        std::fputs(hostTerminal->finish().c_str(), stdout);
    // The shell's prompt starts on a line of its own after a console run.
    if (console.active() && copyTerminalOutput && lastEchoedByte != '\n') {
        std::putchar('\n');
        lastEchoedByte = '\n';
    }
    console.end();

    int exitCode = 0;
    if (options.exitPort)
        exitCode = exitPortValue ? int(*exitPortValue) : exitCodeWithoutWrite(end, *options.exitPort, counters.frames);
    if ((trace && std::fclose(trace) != 0) || hooks.traceFailed) {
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
    if (!flushed(stdout, "standard output") || outputFailed)
        exitCode = 1;
    return exitCode;
}

} // namespace corvel
