/*
 * Tests the functions the window uses to turn machine state into pictures and text. Terminal
 * colour numbers are mapped through Palette, and the monochrome bitmap at 0xC000 is expanded into
 * RGBA pixels. The status line is formatted from the global cpu, beeper and borderColour, and the
 * cell, cursor and frame rectangles of the window layout are checked. Bitmap tests share a zeroed
 * 64 KiB memory image and a pixel buffer prefilled with a marker colour, so any pixel the
 * conversion leaves unwritten fails. Status line tests call restoreStartState before and after
 * each test because the machine state they change is global.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/screen_model.h"
#include "cpu/z80_cpu.h"
#include "machine/beeper.h"
#include "machine/machine.h"
#include "machine/ports.h"
#include "machine/terminal.h"

namespace corvel {
namespace {

constexpr Rgba White{0xFF, 0xFF, 0xFF, 0xFF};
constexpr Rgba Black{0x00, 0x00, 0x00, 0xFF};

// The colour the window draws for a cell's colour number.
Rgba drawnColour(uint8_t colour) {
    // Only the low four bits pick the palette entry, so a colour number of 0x14 draws as
    // Palette[4].
    return Palette[colour & 0x0F];
}

// Each character goes to putChar on its own, so escape sequences are parsed byte by byte; the
// uint8_t cast keeps bytes above 0x7F from turning negative where char is signed.
void feed(Terminal& t, const std::string& bytes) {
    for (char c : bytes)
        t.putChar(uint8_t(c));
}

// What a program's colour escape sequences look like on screen: ESC [ 30-37 m
// and ESC [ 40-47 m give the eight normal colours, ESC [ 90-97 m the bright
// ones, all opaque.
TEST(ScreenModelPalette, ColourEscapeSequencesDrawTheirColours) {
    constexpr Rgba normal[8] = {
        {0x00, 0x00, 0x00, 0xFF}, // black
        {0xAA, 0x00, 0x00, 0xFF}, // red
        {0x00, 0xAA, 0x00, 0xFF}, // green
        {0xAA, 0x55, 0x00, 0xFF}, // brown
        {0x00, 0x00, 0xAA, 0xFF}, // blue
        {0xAA, 0x00, 0xAA, 0xFF}, // magenta
        {0x00, 0xAA, 0xAA, 0xFF}, // cyan
        {0xAA, 0xAA, 0xAA, 0xFF}, // light grey
    };
    constexpr Rgba bright[8] = {
        {0x55, 0x55, 0x55, 0xFF}, // dark grey
        {0xFF, 0x55, 0x55, 0xFF}, // bright red
        {0x55, 0xFF, 0x55, 0xFF}, // bright green
        {0xFF, 0xFF, 0x55, 0xFF}, // yellow
        {0x55, 0x55, 0xFF, 0xFF}, // bright blue
        {0xFF, 0x55, 0xFF, 0xFF}, // bright magenta
        {0x55, 0xFF, 0xFF, 0xFF}, // bright cyan
        {0xFF, 0xFF, 0xFF, 0xFF}, // white
    };
    // For n = 2 the input is ESC[32;45mX ESC[92mY: X is green on magenta, and Y is bright green on
    // the same magenta because a bright foreground code leaves the background alone.
    for (int n = 0; n < 8; ++n) {
        SCOPED_TRACE(n);
        Terminal t;
        // "X" in colour n on colour 7 - n, then "Y" in bright colour n.
        feed(t, "\x1b[" + std::to_string(30 + n) + ";" + std::to_string(47 - n) + "mX\x1b[" +
                    std::to_string(90 + n) + "mY");
        EXPECT_EQ(drawnColour(t.cells[0].foreground), normal[n]);
        EXPECT_EQ(drawnColour(t.cells[0].background), normal[7 - n]);
        EXPECT_EQ(drawnColour(t.cells[1].foreground), bright[n]);
        EXPECT_EQ(drawnColour(t.cells[1].background), normal[7 - n]);
    }
    // Text before any sequence, and after ESC [ 0 m, is light grey on black.
    Terminal t;
    // The reset after ESC[31;44m must undo both colours, so B must match A, which was written
    // before any sequence.
    feed(t, "A\x1b[31;44m\x1b[0mB");
    for (int column : {0, 1}) {
        EXPECT_EQ(drawnColour(t.cells[column].foreground), normal[7]) << column;
        EXPECT_EQ(drawnColour(t.cells[column].background), normal[0]) << column;
    }
    static_assert(sizeof(Rgba) == 4, "pixels upload as four bytes red, green, blue, alpha");
}

class ScreenModelBitmap : public ::testing::Test {
protected:
    void SetUp() override {
        std::memset(memory.data(), 0, memory.size());
        // Anything left from an earlier conversion would show as a wrong pixel.
        pixels.assign(BitmapPixelCount, Rgba{0x12, 0x34, 0x56, 0x78});
    }
    // Pixels are stored row by row; with the 256-pixel rows these tests assume, (255, 191) is
    // index 191 * 256 + 255 = 49151, the last one.
    Rgba pixel(int x, int y) const { return pixels[size_t(y * BitmapWidth + x)]; }
    int whiteCount() const {
        int count = 0;
        for (const Rgba& p : pixels)
            count += p == White;
        return count;
    }

    std::vector<uint8_t> memory = std::vector<uint8_t>(65536);
    std::vector<Rgba> pixels;
};

TEST_F(ScreenModelBitmap, EmptyDisplayIsAllBlack) {
    // Bytes just outside the display must not show.
    memory[0xBFFF] = 0xFF;
    memory[0xD800] = 0xFF;
    convertBitmap(memory.data(), pixels.data());
    for (int i = 0; i < BitmapPixelCount; ++i)
        ASSERT_EQ(pixels[size_t(i)], Black) << i;
}

TEST_F(ScreenModelBitmap, FirstByteBitSevenIsTheTopLeftPixel) {
    // Bit 7 is the leftmost pixel of a byte, so 0x80 in the first display byte lights exactly (0,
    // 0).
    memory[0xC000] = 0x80;
    convertBitmap(memory.data(), pixels.data());
    EXPECT_EQ(pixel(0, 0), White);
    EXPECT_EQ(pixel(1, 0), Black);
    EXPECT_EQ(whiteCount(), 1);
}

TEST_F(ScreenModelBitmap, LastByteBitZeroIsTheBottomRightPixel) {
    // 0xD7FF is 0xC000 + 191 * 32 + 31, and bit 0 of byte 31 is pixel x = 31 * 8 + 7 = 255.
    memory[0xD7FF] = 0x01;
    convertBitmap(memory.data(), pixels.data());
    EXPECT_EQ(pixel(255, 191), White);
    EXPECT_EQ(pixel(254, 191), Black);
    EXPECT_EQ(whiteCount(), 1);
}

TEST_F(ScreenModelBitmap, PixelAddressingFollowsLinesOf32Bytes) {
    struct Case {
        int x, y;
    };
    const Case cases[] = {{0, 0}, {7, 0}, {8, 0}, {13, 1}, {100, 37}, {255, 0}, {0, 191}, {129, 190}};
    for (const Case& c : cases) {
        // Memory is cleared for each case, or the previous case's byte would add a second white
        // pixel; the pixel buffer is not reset, so each conversion must overwrite every pixel.
        std::memset(memory.data(), 0, memory.size());
        // Byte address is 0xC000 + 32y + x/8 with mask 0x80 >> x%8; for (100, 37) that is 0xC000 +
        // 1184 + 12 = 0xC4AC with mask 0x08, so lines follow one another with no interleaving.
        memory[size_t(0xC000 + 32 * c.y + c.x / 8)] = uint8_t(0x80 >> (c.x % 8));
        convertBitmap(memory.data(), pixels.data());
        EXPECT_EQ(pixel(c.x, c.y), White) << c.x << "," << c.y;
        EXPECT_EQ(whiteCount(), 1) << c.x << "," << c.y;
    }
}

TEST_F(ScreenModelBitmap, StripePatternOfTheBootProgram) {
    // 256 bytes of 0xC0 fill the first eight 32-byte lines, and each byte lights its two leftmost
    // pixels, so x % 8 of 0 or 1 is white.
    std::memset(memory.data() + 0xC000, 0xC0, 256);
    convertBitmap(memory.data(), pixels.data());
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 256; ++x)
            ASSERT_EQ(pixel(x, y), x % 8 < 2 ? White : Black) << x << "," << y;
    for (int y = 8; y < 192; ++y)
        for (int x = 0; x < 256; ++x)
            ASSERT_EQ(pixel(x, y), Black) << x << "," << y;
}

class ScreenModelStatusLine : public ::testing::Test {
protected:
    // The registers, cycle count, beeper and border are globals, so they are restored on both
    // sides of each test to keep values from leaking between tests.
    void SetUp() override { restoreStartState(); }
    void TearDown() override { restoreStartState(); }
    std::string format() {
        char buffer[StatusLineCapacity];
        // Filling with 'Z' means the string only ends where formatStatusLine wrote a NUL, and the
        // returned length must equal that position, so it excludes the terminator.
        std::memset(buffer, 'Z', sizeof buffer);
        int length = formatStatusLine(buffer);
        std::string text(buffer);
        EXPECT_EQ(size_t(length), text.size());
        return text;
    }
};

TEST_F(ScreenModelStatusLine, ShowsRegistersCyclesBeeperAndBorder) {
    cpu.PC = 0x005F;
    cpu.SP = 0xFFFF;
    cpu.A = 0xAB;
    cpu.F = 0x0C;
    cpu.cycles = 1234;
    beeper.frequency.store(440);
    beeper.enabled.store(true);
    borderColour = 4;
    // PC, SP, and A followed by F print as four hex digits, cycles and border in decimal, and the
    // beeper as its state and frequency.
    EXPECT_EQ(format(), "PC=005F  SP=FFFF  AF=AB0C  cyc=1234  beeper=on/440Hz  border=4   F1: reset");
}

TEST_F(ScreenModelStatusLine, BeeperSwitchedOffKeepsItsFrequency) {
    beeper.frequency.store(440);
    beeper.enabled.store(false);
    EXPECT_EQ(format(), "PC=0000  SP=0000  AF=0000  cyc=0  beeper=off/440Hz  border=0   F1: reset");
}

TEST_F(ScreenModelStatusLine, PrintsCyclesBeyond32BitsInFull) {
    // 2^32 + 5 prints as 4294967301 only if the full 64-bit count is used; a 32-bit cut would
    // print 5.
    cpu.cycles = 4294967296ULL + 5;
    EXPECT_NE(format().find("  cyc=4294967301  "), std::string::npos);
    cpu.cycles = UINT64_MAX;
    EXPECT_NE(format().find("  cyc=18446744073709551615  "), std::string::npos);
}

TEST_F(ScreenModelStatusLine, LongestLineFitsTheBuffer) {
    cpu.PC = cpu.SP = 0xFFFF;
    cpu.A = cpu.F = 0xFF;
    cpu.cycles = UINT64_MAX;
    beeper.frequency.store(65535);
    beeper.enabled.store(false);
    borderColour = 15;
    std::string text = format();
    // With every field at the widest value these tests use, the line is 94 characters, which with
    // its NUL must fit the StatusLineCapacity buffer in format.
    EXPECT_EQ(text, "PC=FFFF  SP=FFFF  AF=FFFF  cyc=18446744073709551615  beeper=off/65535Hz  border=15   F1: reset");
    EXPECT_EQ(text.size(), 94u);
}

TEST(ScreenModelLayout, CellsFormAGridOf16By20Blocks) {
    // Cell (c, r) starts at x = 16 + 16c, y = 416 + 20r; for (79, 24) that is 16 + 1264 = 1280 and
    // 416 + 480 = 896.
    EXPECT_EQ(cellRect(0, 0), (ScreenRect{16, 416, 16, 20}));
    EXPECT_EQ(cellRect(1, 0), (ScreenRect{32, 416, 16, 20}));
    EXPECT_EQ(cellRect(0, 1), (ScreenRect{16, 436, 16, 20}));
    EXPECT_EQ(cellRect(79, 24), (ScreenRect{1280, 896, 16, 20}));
    // The grid covers x 16-1295 and y 416-915, inside the terminal area.
    ScreenRect last = cellRect(79, 24);
    EXPECT_EQ(last.x + last.width - 1, 1295);
    EXPECT_EQ(last.y + last.height - 1, 915);
    // The terminal area leaves a 2-pixel margin around the grid on every side.
    EXPECT_EQ(TerminalAreaRect.x + 2, cellRect(0, 0).x);
    EXPECT_EQ(TerminalAreaRect.y + 2, cellRect(0, 0).y);
    EXPECT_EQ(TerminalAreaRect.x + TerminalAreaRect.width - 2, last.x + last.width);
    EXPECT_EQ(TerminalAreaRect.y + TerminalAreaRect.height - 2, last.y + last.height);
}

TEST(ScreenModelLayout, FramesAreCentredAroundTheirContents) {
    // From the grid checks, TerminalAreaRect.x is 14 and its width is 1284, and 2 * 14 + 1284 =
    // 1312, so both frames have equal left and right margins in this width.
    constexpr int windowWidth = 1312;
    EXPECT_EQ(BitmapFrameRect.x + 2, BitmapOrigin.x);
    EXPECT_EQ(BitmapFrameRect.y + 2, BitmapOrigin.y);
    // The bitmap frame is the scaled picture plus a 2-pixel border on each side.
    EXPECT_EQ(BitmapFrameRect.width, int(BitmapWidth * BitmapScale) + 4);
    EXPECT_EQ(BitmapFrameRect.height, int(BitmapHeight * BitmapScale) + 4);
    EXPECT_EQ(2 * BitmapFrameRect.x + BitmapFrameRect.width, windowWidth);
    EXPECT_EQ(2 * TerminalAreaRect.x + TerminalAreaRect.width, windowWidth);
}

TEST(ScreenModelLayout, CursorBlockFollowsTheTerminalCursor) {
    // terminal is global; the saved copy is put back so the cursor moves here don't reach other
    // tests.
    Terminal saved = terminal;
    terminal.cursorX = 0;
    terminal.cursorY = 0;
    EXPECT_EQ(cursorRect(), (ScreenRect{16, 416, 16, 20}));
    terminal.cursorX = 79;
    terminal.cursorY = 24;
    EXPECT_EQ(cursorRect(), (ScreenRect{1280, 896, 16, 20}));
    terminal.cursorX = 5;
    terminal.cursorY = 2;
    // (5, 2) gives 16 + 5 * 16 = 96 and 416 + 2 * 20 = 456.
    EXPECT_EQ(cursorRect(), (ScreenRect{96, 456, 16, 20}));
    terminal = saved;
}

TEST(ScreenModelLayout, CursorShowsDuringTheSecondHalfOfEachSecond) {
    struct Case {
        double seconds;
        bool visible;
    };
    const Case cases[] = {
        {0.0, false},  {0.25, false}, {0.4999, false}, {0.5, true},   {0.75, true},
        {0.9999, true}, {1.0, false},  {1.49, false},   {1.5, true},   {2.5, true},
        {3.2, false},  {1000.5, true}, {1000.0, false}, {123456.75, true},
    };
    // The cursor shows when the fractional part of the time is at least 0.5: 0.4999 is hidden, 0.5
    // and 1000.5 are shown, and 1000.0 is hidden.
    for (const Case& c : cases)
        EXPECT_EQ(cursorVisible(c.seconds), c.visible) << c.seconds;
}

} // namespace
} // namespace corvel
