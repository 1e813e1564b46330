/*
 * Tests the headless runner: command-line parsing into RunOptions, the text reports of the screen
 * and the registers, and the PNG written from display memory. It also tests how the window program
 * takes the debugger options out of its arguments. `parse` prepends a program name, so each case
 * lists only the real arguments. Tests that use the machine reset its shared state with
 * `restoreStartState` first. The PNG tests write into a fresh temporary directory, read the file
 * back through libpng's simplified API as 8-bit grey, then delete the file and the directory.
 */
#include "app/headless_runner.h"

#include <gtest/gtest.h>

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/debugger_options.h"
#include "app/run_options.h"
#include "app/run_reports.h"
#include "cpu/z80_cpu.h"
#include "machine/beeper.h"
#include "machine/machine.h"
#include "machine/ports.h"
#include "machine/terminal.h"

namespace corvel {
namespace {

// The vector is taken by copy, so the name can be put at index 0 the way argv holds it.
RunCommandLine parse(std::vector<const char*> arguments, RunOptions& options, std::string& error) {
    arguments.insert(arguments.begin(), "vantor_run");
    return parseRunCommandLine(int(arguments.size()), arguments.data(), options, error);
}

// Options may come before, between and after the program path "rom.bin" and the hex load address
// "8000". Two --input values are joined in order, giving "hi\n" followed by "!".
TEST(RunCommandLine, ReadsOptionsAnywhereAndLeavesTheRestToTheProgramArguments) {
    RunOptions options;
    std::string error;
    ASSERT_EQ(parse({"--regs", "rom.bin", "--frames", "12", "--input", "hi\n", "8000", "--quiet",
                     "--screen", "--bitmap=out.png", "--trace", "t.txt", "--realtime", "--input=!"},
                    options, error),
              RunCommandLine::Run)
        << error;
    EXPECT_EQ(options.launch.programPath, std::optional<std::string>("rom.bin"));
    EXPECT_EQ(options.launch.loadAddress, 0x8000);
    EXPECT_EQ(options.frameLimit, std::optional<uint64_t>(12));
    EXPECT_EQ(options.inputText, "hi\n!");
    EXPECT_TRUE(options.quiet);
    EXPECT_TRUE(options.printScreen);
    EXPECT_TRUE(options.printRegisters);
    EXPECT_TRUE(options.realtime);
    EXPECT_EQ(options.bitmapPath, std::optional<std::string>("out.png"));
    EXPECT_EQ(options.tracePath, std::optional<std::string>("t.txt"));
}

TEST(RunCommandLine, DefaultsRunTheBootProgramUntilItHalts) {
    RunOptions options;
    std::string error;
    ASSERT_EQ(parse({}, options, error), RunCommandLine::Run);
    EXPECT_FALSE(options.launch.programPath);
    EXPECT_FALSE(options.frameLimit);
    EXPECT_FALSE(options.quiet || options.realtime || options.printScreen || options.printRegisters);
    EXPECT_FALSE(options.bitmapPath || options.tracePath);
}

TEST(RunCommandLine, KeepsTheLoadAddressRulesOfTheWindowProgram) {
    struct Case {
        std::vector<const char*> arguments;
        const char* programPath;
        uint16_t loadAddress;
    };
    // The load address is always hex, written bare, with $ or 0x in front, or with h at the end.
    // After "--" every argument is positional, even one that looks like an option.
    const Case cases[] = {
        {{"rom.bin", "0x8000"}, "rom.bin", 0x8000},
        {{"rom.bin", "$8000"}, "rom.bin", 0x8000},
        {{"rom.bin", "8000h"}, "rom.bin", 0x8000},
        {{"rom.bin", "FFFF"}, "rom.bin", 0xFFFF},
        {{"--", "--frames"}, "--frames", 0x0000}, // "--" ends the options
        {{"--", "-h", "8000"}, "-h", 0x8000},      // help too: a file named -h
        {{"--", "rom.bin", "0x8000"}, "rom.bin", 0x8000},
        {{"-"}, "-", 0x0000},
    };
    for (const Case& c : cases) {
        RunOptions options;
        std::string error;
        ASSERT_EQ(parse(c.arguments, options, error), RunCommandLine::Run) << error;
        EXPECT_EQ(options.launch.programPath, std::optional<std::string>(c.programPath));
        EXPECT_EQ(options.launch.loadAddress, c.loadAddress) << c.programPath;
    }
}

TEST(RunCommandLine, RejectsUnknownOptionsAndBadNumbersUnlessHelpIsAsked) {
    struct Case {
        std::vector<const char*> arguments;
        const char* error;
    };
    // When several faults occur, only the first one met is reported.
    const Case cases[] = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"-H"}, "unknown option '-H'"},
        {{"--helpx"}, "unknown option '--helpx'"},
        {{"--frames"}, "--frames needs a value"},
        {{"--frames", "ten"}, "bad number for --frames: 'ten'"},
        {{"--frames", "-3"}, "bad number for --frames: '-3'"},
        {{"--frames", "99999999999999999999"}, "bad number for --frames: '99999999999999999999'"},
        {{"--screen=1"}, "--screen takes no value"},
        {{"--frames", "x", "--bogus"}, "bad number for --frames: 'x'"}, // the first fault
        {{"rom.bin", "-1"}, // a negative number is no option, and no address
         "bad load address '-1': hex digits up to FFFF, as 8000, $8000, 0x8000 or 8000h"},
        {{"rom.bin", "zz"}, "bad load address 'zz': hex digits up to FFFF, as 8000, $8000, 0x8000 or 8000h"},
        {{"rom.bin", "100", "200"}, "unexpected argument '200' after the load address"},
        {{"--exit-port", "100"}, "bad port for --exit-port: '100' (hex 00-FF)"},
        {{"--exit-port", "q"}, "bad port for --exit-port: 'q' (hex 00-FF)"},
        {{"--exit-port"}, "--exit-port needs a value"},
        {{"--dap-port", "70000"}, "bad port for --dap-port: '70000' (0-65535)"},
        {{"--dap-port", "-1"}, "bad port for --dap-port: '-1' (0-65535)"},
        {{"--dap-socket"}, "--dap-socket needs a value"},
        {{"--dap-port", "0", "--dap-socket", "d.sock"}, "--dap-port and --dap-socket exclude each other"},
        {{"--dap", "--dap-socket", "d.sock"}, "--dap (standard input and output) excludes --dap-port and --dap-socket"},
    };
    for (const Case& c : cases) {
        RunOptions options;
        std::string error;
        EXPECT_EQ(parse(c.arguments, options, error), RunCommandLine::Invalid) << c.error;
        EXPECT_EQ(error, c.error);
        // --help in front turns every one of these failures into a usage request.
        auto helpFirst = c.arguments;
        helpFirst.insert(helpFirst.begin(), "--help");
        EXPECT_EQ(parse(helpFirst, options, error), RunCommandLine::ShowUsage) << c.error;
        // A trailing -h is skipped for "needs a value" cases, because -h would become the missing
        // value instead of asking for help.
        if (std::string(c.error).find("needs a value") == std::string::npos) {
            auto helpLast = c.arguments;
            helpLast.push_back("-h");
            EXPECT_EQ(parse(helpLast, options, error), RunCommandLine::ShowUsage) << c.error;
        }
    }
    RunOptions options;
    std::string error;
    // An option's value is never taken as help.
    EXPECT_EQ(parse({"--input", "-h"}, options, error), RunCommandLine::Run);
    EXPECT_EQ(options.inputText, "-h");
    // Exit ports take the same hex spellings as load addresses, with leading zeros allowed, so all
    // five give 0xF0.
    for (const char* port : {"F0", "$f0", "0xF0", "F0h", "00F0"}) {
        RunOptions withPort;
        EXPECT_EQ(parse({"--exit-port", port}, withPort, error), RunCommandLine::Run) << port;
        EXPECT_EQ(withPort.exitPort, std::optional<uint8_t>(0xF0)) << port;
    }
}

TEST(RunReports, ScreenIsTwentyFiveTrimmedLines) {
    restoreStartState();
    // Trailing spaces are dropped, CR returns to column 0, each LF starts a new row, and the tab
    // moves x to column 8.
    for (char c : std::string("  two  spaces  \r\n\n\tx"))
        terminal.putChar(uint8_t(c));
    // The last cell of an 80 by 25 grid.
    terminal.cells[24 * 80 + 79].character = 'Z';
    std::string expected = "  two  spaces\n\n        x\n";
    for (int row = 3; row < 24; ++row)
        expected += "\n";
    // Rows 3 to 23 are empty, and row 24 keeps the 79 spaces before its Z, so trimming removes
    // only trailing blanks.
    expected += std::string(79, ' ') + "Z\n";
    EXPECT_EQ(formatScreen(), expected);
}

TEST(RunReports, RegisterLineShowsEveryField) {
    restoreStartState();
    cpu.PC = 0x1234, cpu.SP = 0xFFFD, cpu.setAF(0x12C5), cpu.setBC(0xBEEF), cpu.setDE(0x0102);
    cpu.setHL(0xD800), cpu.IX = 0xABCD, cpu.IY = 0x00FF, cpu.I = 0x80, cpu.R = 0x9A;
    cpu.interruptMode = 2, cpu.iff1 = 1, cpu.iff2 = 1, cpu.halted = 0;
    // Larger than 32 bits, so the count must print in full.
    cpu.cycles = 12345678901ull;
    borderColour = 13;
    beeper.frequency.store(32696);
    beeper.enabled.store(true);
    // As the expected line shows, the pair supplies frames 7 and instructions 150000.
    EXPECT_EQ(formatRegisterLine({7, 150000}),
              "PC=1234 SP=FFFD AF=12C5 BC=BEEF DE=0102 HL=D800 IX=ABCD IY=00FF I=80 R=9A IM=2 "
              "IFF1=1 IFF2=1 HALT=0 cycles=12345678901 instructions=150000 frames=7 border=13 "
              "beeper=on/32696Hz");
}

// Reads an 8-bit grey PNG back through libpng.
bool readGreyPng(const std::string& path, int& width, int& height, std::vector<uint8_t>& pixels) {
    png_image image{};
    // The simplified libpng API requires the version field to be set before reading.
    image.version = PNG_IMAGE_VERSION;
    // Returns false when the file cannot be opened or its header is not read.
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return false;
    // Set after the header is read, so libpng converts whatever the file stores into one grey byte
    // per pixel.
    image.format = PNG_FORMAT_GRAY;
    width = int(image.width);
    height = int(image.height);
    // Computed after the format change, so the buffer is sized for grey at width times height
    // bytes.
    pixels.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means tightly packed rows.
    return png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
}

TEST(RunBitmap, BootProgramStripesReadBackPixelForPixel) {
    restoreStartState();
    char directory[] = "/tmp/corvel_png_XXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    const std::string path = std::string(directory) + "/boot.png";
    const char* arguments[] = {"vantor_run", "--quiet", "--bitmap", path.c_str()};
    // The argument count 4 matches the array; the boot program runs until it halts.
    ASSERT_EQ(runHeadless(4, arguments, -1), 0);
    EXPECT_TRUE(cpu.halted);

    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
    ASSERT_TRUE(readGreyPng(path, width, height, pixels));
    std::remove(path.c_str());
    rmdir(directory);
    ASSERT_EQ(width, 256);
    ASSERT_EQ(height, 192);
    // Every byte of display line y holds 0xC0 + y / 8, bit 7 leftmost.
    int wrong = 0;
    for (int y = 0; y < 192; ++y) {
        for (int x = 0; x < 256; ++x) {
            const uint8_t stripe = uint8_t(0xC0 + y / 8);
            const uint8_t expected = (stripe >> (7 - x % 8)) & 1 ? 255 : 0;
            // Every wrong pixel is counted, but only the first four are reported one by one.
            if (pixels[size_t(y * 256 + x)] != expected && ++wrong < 5)
                ADD_FAILURE() << "pixel (" << x << ", " << y << ")";
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST(RunBitmap, WritesExactlyTheDisplayMemory) {
    restoreStartState();
    // Display memory runs from 0xC000 to 0xD7FF: 192 lines of 32 bytes, with bit 7 of each byte as
    // the leftmost pixel.
    cpu.memory[0xC000] = 0x80;         // top-left pixel
    cpu.memory[0xD7FF] = 0x01;         // bottom-right pixel
    cpu.memory[0xBFFF] = 0xFF;         // just before the display
    cpu.memory[0xD800] = 0xFF;         // just after it
    cpu.memory[0xC000 + 32 * 100 + 5] = 0x24; // pixels 42 and 45 of line 100
    char directory[] = "/tmp/corvel_png_XXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    const std::string path = std::string(directory) + "/bitmap.png";
    ASSERT_TRUE(writeBitmapPng(path.c_str()));
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
    ASSERT_TRUE(readGreyPng(path, width, height, pixels));
    std::remove(path.c_str());
    rmdir(directory);
    std::vector<int> white;
    for (size_t i = 0; i < pixels.size(); ++i) {
        if (pixels[i] == 255)
            white.push_back(int(i));
        else
            EXPECT_EQ(pixels[i], 0) << i;
    }
    // Index y * 256 + x; the two bytes just outside the display leave no white pixel.
    EXPECT_EQ(white, (std::vector<int>{0, 100 * 256 + 42, 100 * 256 + 45, 191 * 256 + 255}));
}

TEST(RunBitmap, ReportsAFileThatCannotBeWritten) {
    restoreStartState();
    // The missing directory makes the write fail, and the failure comes back as false.
    EXPECT_FALSE(writeBitmapPng("/nonexistent-directory/bitmap.png"));
}

TEST(DebuggerOptions, TheWindowProgramTakesAPortOrASocketAndLeavesTheRest) {
    struct Case {
        std::vector<const char*> arguments;
        std::optional<uint16_t> port;
        std::optional<std::string> socket;
        std::vector<std::string> remaining;
        const char* error;
    };
    // Only --dap-port and --dap-socket are taken, each with its value, whether given separately or
    // after '='. Everything else stays in order, and after "--" nothing is taken.
    const Case cases[] = {
        {{"vantor_gui", "--dap-port", "0", "rom.bin"}, 0, {}, {"vantor_gui", "rom.bin"}, ""},
        {{"vantor_gui", "--dap-port=4711"}, 4711, {}, {"vantor_gui"}, ""},
        {{"vantor_gui", "--dap-socket", "/run/x.sock", "rom.bin", "8000"}, {}, "/run/x.sock",
         {"vantor_gui", "rom.bin", "8000"}, ""},
        {{"vantor_gui", "--", "--dap-socket", "s"}, {}, {}, {"vantor_gui", "--", "--dap-socket", "s"}, ""},
        {{"vantor_gui", "--dap-port", "65536"}, {}, {}, {}, "bad port for --dap-port: '65536' (0-65535)"},
        {{"vantor_gui", "--dap-socket"}, {}, {}, {}, "--dap-socket needs a value"},
        {{"vantor_gui", "--dap-socket=s", "--dap-port", "1"}, {}, {}, {}, "--dap-port and --dap-socket exclude each other"},
    };
    for (const Case& c : cases) {
        DebuggerOptions options;
        std::string error;
        // Success is expected exactly when the case has no error text.
        const bool taken = takeDebuggerOptions(int(c.arguments.size()), c.arguments.data(), options, error);
        EXPECT_EQ(error, c.error) << c.arguments[1];
        EXPECT_EQ(taken, std::string(c.error).empty()) << c.arguments[1];
        if (!taken)
            continue;
        EXPECT_EQ(options.dapPort, c.port) << c.arguments[1];
        EXPECT_EQ(options.dapSocket, c.socket) << c.arguments[1];
        EXPECT_EQ(std::vector<std::string>(options.remaining.begin(), options.remaining.end()), c.remaining);
    }
}

} // namespace
} // namespace corvel
