#include "app/headless_runner.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <png.h>
#include <poll.h>
#include <unistd.h>

#include "app/screen_model.h"
#include "cpu/disassembler.h"
#include "cpu/z80_cpu.h"
#include "machine/beeper.h"
#include "machine/ports.h"
#include "machine/terminal.h"

namespace corvel {

namespace {

bool parseFrameCount(const char* text, uint64_t& value) {
    if (*text == '\0')
        return false;
    uint64_t result = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        uint64_t digit = uint64_t(*p - '0');
        if (result > (UINT64_MAX - digit) / 10)
            return false;
        result = result * 10 + digit;
    }
    value = result;
    return true;
}

bool isOption(const char* argument) {
    return argument[0] == '-' && argument[1] != '\0' && !(argument[1] >= '0' && argument[1] <= '9');
}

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

// Keys: the --input text first, then what standard input delivers, each
// handed to collectInput at the start of a frame. Standard input passes
// through a fixed buffer, so no frame allocates however much arrives.
class KeyFeed {
public:
    KeyFeed(const std::string& text, int fd) : text_(text), fd_(fd) {
        readingInput_ = fd >= 0 && !isatty(fd);
        poll_.nextCharPressed = [this]() { return nextKey(); };
    }

    void feedFrame() {
        if (!text_.empty()) {
            deliver(text_.data(), text_.size());
            text_.clear();
        }
        readAvailableInput();
    }

private:
    void deliver(const char* bytes, size_t count) {
        chunk_ = bytes;
        chunkSize_ = count;
        position_ = 0;
        collectInput(poll_);
    }

    int nextKey() {
        while (position_ < chunkSize_) {
            uint8_t byte = uint8_t(chunk_[position_++]);
            // 0 ends collectInput's poll and is never a key.
            if (byte == 0)
                continue;
            return byte == '\n' ? 13 : byte;
        }
        return 0;
    }

    void readAvailableInput() {
        while (readingInput_) {
            pollfd request{fd_, POLLIN, 0};
            int ready = ::poll(&request, 1, 0);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                return;
            if (request.revents & POLLNVAL) {
                readingInput_ = false;
                return;
            }
            ssize_t count = ::read(fd_, buffer_, sizeof buffer_);
            if (count < 0 && (errno == EINTR || errno == EAGAIN))
                return;
            if (count <= 0) { // end of input, or an error that will not pass
                readingInput_ = false;
                return;
            }
            deliver(buffer_, size_t(count));
        }
    }

    std::string text_;
    const char* chunk_ = nullptr;
    size_t chunkSize_ = 0;
    size_t position_ = 0;
    int fd_;
    bool readingInput_ = false;
    KeyboardPoll poll_;
    char buffer_[4096];
};

// Step hooks of the trace: the instruction is decoded before it runs (it may
// overwrite itself) and printed with the registers after it.
struct TraceHooks {
    std::FILE* out;
    uint16_t address = 0;
    Disassembly decoded{};
    uint8_t bytes[4] = {};

    void beforeStep() {
        address = cpu.PC;
        decoded = disassemble(cpu.memory, address);
        for (uint32_t i = 0; i < sizeof bytes && i < decoded.length; ++i)
            bytes[i] = cpu.memory[uint16_t(address + i)];
    }
    void afterStep() { writeTraceLine(out, address, bytes, decoded.length, decoded.text); }
    void afterInterrupt() { writeTraceLine(out, 0, nullptr, 0, "(interrupt)"); }
};

} // namespace

RunCommandLine parseRunCommandLine(int argc, const char* const* argv, RunOptions& options,
                                   std::string& error) {
    std::vector<const char*> positional;
    bool helpSeen = false;
    bool optionsEnded = false;
    error.clear();
    auto fail = [&](std::string message) {
        if (error.empty())
            error = std::move(message);
    };
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (optionsEnded || !isOption(argument)) {
            positional.push_back(argument);
            continue;
        }
        std::string name = argument;
        std::optional<std::string> value;
        if (size_t equals = name.find('='); name.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = name.substr(equals + 1);
            name.resize(equals);
        }
        auto takeValue = [&]() -> bool {
            if (value)
                return true;
            if (i + 1 < argc) {
                value = argv[++i];
                return true;
            }
            fail(name + " needs a value");
            return false;
        };
        auto refuseValue = [&]() {
            if (value)
                fail(name + " takes no value");
        };
        if (name == "-h" || name == "--help") {
            helpSeen = true;
        } else if (name == "--") {
            optionsEnded = true;
        } else if (name == "--frames") {
            uint64_t frames = 0;
            if (takeValue()) {
                if (parseFrameCount(value->c_str(), frames))
                    options.frameLimit = frames;
                else
                    fail("bad number for --frames: '" + *value + "'");
            }
        } else if (name == "--input") {
            if (takeValue())
                options.inputText += *value;
        } else if (name == "--bitmap") {
            if (takeValue())
                options.bitmapPath = *value;
        } else if (name == "--trace") {
            if (takeValue())
                options.tracePath = *value;
        } else if (name == "--realtime") {
            refuseValue();
            options.realtime = true;
        } else if (name == "--quiet") {
            refuseValue();
            options.quiet = true;
        } else if (name == "--screen") {
            refuseValue();
            options.printScreen = true;
        } else if (name == "--regs") {
            refuseValue();
            options.printRegisters = true;
        } else {
            fail("unknown option '" + std::string(argument) + "'");
        }
    }
    if (helpSeen)
        return RunCommandLine::ShowUsage;
    if (!error.empty())
        return RunCommandLine::Invalid;
    // Help was settled above: "-h" after "--" is a file name.
    readProgramArguments(int(positional.size()), positional.data(), options.launch);
    return RunCommandLine::Run;
}

std::string formatRegisterLine(const RunCounters& counters) {
    char line[320];
    std::snprintf(line, sizeof line,
                  "PC=%04X SP=%04X AF=%04X BC=%04X DE=%04X HL=%04X IX=%04X IY=%04X I=%02X "
                  "R=%02X IM=%d IFF1=%d IFF2=%d HALT=%d cycles=%llu instructions=%llu "
                  "frames=%llu border=%u beeper=%s/%uHz",
                  cpu.PC, cpu.SP, cpu.af(), cpu.bc(), cpu.de(), cpu.hl(), cpu.IX, cpu.IY, cpu.I,
                  cpu.R, int(cpu.interruptMode), int(cpu.iff1), int(cpu.iff2), int(cpu.halted),
                  static_cast<unsigned long long>(cpu.cycles),
                  static_cast<unsigned long long>(counters.instructions),
                  static_cast<unsigned long long>(counters.frames), unsigned(borderColour),
                  beeper.enabled.load() ? "on" : "off", unsigned(beeper.frequency.load()));
    return line;
}

std::string formatScreen() {
    std::string screen;
    for (int row = 0; row < TerminalRows; ++row) {
        std::string line;
        for (int column = 0; column < TerminalColumns; ++column)
            line += char(terminal.cells[row * TerminalColumns + column].character);
        line.erase(line.find_last_not_of(' ') + 1);
        screen += line;
        screen += '\n';
    }
    return screen;
}

void writeTraceLine(std::FILE* out, uint16_t address, const uint8_t* instructionBytes,
                    uint32_t length, const char* text) {
    char bytesText[16] = "";
    int used = 0;
    for (uint32_t i = 0; i < length && i < 4; ++i)
        used += std::snprintf(bytesText + used, sizeof bytesText - size_t(used), i ? " %02X" : "%02X",
                              instructionBytes[i]);
    if (length > 4)
        std::snprintf(bytesText + used, sizeof bytesText - size_t(used), "..");
    char addressText[5] = "----";
    if (instructionBytes)
        std::snprintf(addressText, sizeof addressText, "%04X", address);
    std::fprintf(out, "%s  %-13s %-20s AF=%04X BC=%04X DE=%04X HL=%04X IX=%04X IY=%04X SP=%04X\n",
                 addressText, bytesText, text, cpu.af(), cpu.bc(), cpu.de(), cpu.hl(), cpu.IX,
                 cpu.IY, cpu.SP);
}

bool writeBitmapPng(const char* path) {
    std::FILE* file = std::fopen(path, "wb");
    if (!file) {
        std::fprintf(stderr, "Error: can't write '%s'\n", path);
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // The window's conversion; ink and paper are white and black, so one
    // channel is the grey value.
    std::vector<Rgba> colours(BitmapPixelCount);
    convertBitmap(cpu.memory, colours.data());
    std::vector<uint8_t> pixels(BitmapPixelCount);
    std::transform(colours.begin(), colours.end(), pixels.begin(), [](Rgba c) { return c.r; });
    bool written = false;
    if (info && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_set_IHDR(png, info, BitmapWidth, BitmapHeight, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < BitmapHeight; ++y)
            png_write_row(png, &pixels[size_t(y * BitmapWidth)]);
        png_write_end(png, nullptr);
        written = true;
    }
    png_destroy_write_struct(&png, &info);
    if (std::fclose(file) != 0)
        written = false;
    if (!written)
        std::fprintf(stderr, "Error: can't write '%s'\n", path);
    return written;
}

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
    TraceHooks traceHooks{trace};
    RunCounters counters;
    using Clock = std::chrono::steady_clock;
    const auto framePeriod = std::chrono::nanoseconds(1'000'000'000 / TargetFramesPerSecond);
    auto nextFrame = Clock::now();
    while (!options.frameLimit || counters.frames < *options.frameLimit) {
        keys.feedFrame();
        counters.instructions += uint64_t(trace ? runInstructionsWith(traceHooks) : runInstructions());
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
