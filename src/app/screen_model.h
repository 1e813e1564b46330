#pragma once

// The raylib-free half of the screen: colours, the bitmap conversion, the
// status line text and where things go in the window.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace corvel {

// Same byte order as raylib's Color, so a pixel buffer of these uploads as is.
struct Rgba {
    uint8_t r, g, b, a;
    friend bool operator==(const Rgba&, const Rgba&) = default;
};

// ANSI order: the eight normal colours, then dark grey and the bright ones.
inline constexpr Rgba Palette[16] = {
    {0x00, 0x00, 0x00, 0xFF}, {0xAA, 0x00, 0x00, 0xFF}, {0x00, 0xAA, 0x00, 0xFF},
    {0xAA, 0x55, 0x00, 0xFF}, {0x00, 0x00, 0xAA, 0xFF}, {0xAA, 0x00, 0xAA, 0xFF},
    {0x00, 0xAA, 0xAA, 0xFF}, {0xAA, 0xAA, 0xAA, 0xFF}, {0x55, 0x55, 0x55, 0xFF},
    {0xFF, 0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55, 0xFF},
    {0x55, 0x55, 0xFF, 0xFF}, {0xFF, 0x55, 0xFF, 0xFF}, {0x55, 0xFF, 0xFF, 0xFF},
    {0xFF, 0xFF, 0xFF, 0xFF},
};

constexpr uint8_t BitmapInkColour = 15;
constexpr uint8_t BitmapPaperColour = 0;
constexpr uint8_t TerminalAreaColour = 0;
constexpr uint8_t CursorColour = 7;
constexpr uint8_t StatusLineColour = 7;

// Bitmap display: 192 lines of 32 bytes, bit 7 leftmost.
constexpr uint16_t BitmapAddress = 0xC000;
constexpr int BitmapWidth = 256;
constexpr int BitmapHeight = 192;
constexpr int BitmapBytesPerLine = BitmapWidth / 8;
constexpr int BitmapPixelCount = BitmapWidth * BitmapHeight;

struct ScreenRect {
    int x, y, width, height;
    friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};
struct ScreenPoint {
    int x, y;
    friend bool operator==(const ScreenPoint&, const ScreenPoint&) = default;
};

// The window's size, and its layout in pixels; the frame and the terminal area are 2 pixels
// larger than their contents on every side.
constexpr int WindowWidth = 1312;
constexpr int WindowHeight = 932;
constexpr ScreenRect BitmapFrameRect{398, 14, 516, 388};
constexpr ScreenPoint BitmapOrigin{400, 16};
constexpr float BitmapScale = 2.0f;
constexpr ScreenRect TerminalAreaRect{14, 414, 1284, 504};
constexpr int CellWidth = 16;
constexpr int CellHeight = 20;
constexpr float TerminalFontSize = 20.0f;
constexpr ScreenPoint StatusLineOrigin{16, 918};
constexpr int StatusLineFontSize = 10;
constexpr size_t StatusLineCapacity = 160;
// The speed, when the machine runs below real time, stands right-aligned in
// this field at the status line's right end, where the rest of the line
// (about 700 pixels at its longest) never reaches.
constexpr ScreenRect SpeedFieldRect{1216, 918, 80, 10};
constexpr size_t SpeedFieldCapacity = 16;

// Converts the display memory (the 6144 bytes from 0xC000 of a 64 KiB
// memory) into 49152 row-major pixels, top line first.
void convertBitmap(const uint8_t* memory, Rgba* pixelBuffer);

// Modes of the window program that the status line names when they are on.
struct StatusLineModes {
    bool turbo = false;
    bool paused = false; // a debugger holds the machine
    std::optional<int> slowPercent = std::nullopt; // the speed, when below real time
};

// Formats the status line from the processor, beeper and border into a
// buffer of StatusLineCapacity bytes; returns the text's length. While a
// debugger holds the machine the line starts with "PAUSED (debugger)".
int formatStatusLine(char* buffer, StatusLineModes modes = {});

// The speed field's text into a buffer of SpeedFieldCapacity bytes: "speed
// 45%" below real time, else empty; returns its length.
int formatSpeedField(char* buffer, StatusLineModes modes);

// Where the picture (the WindowWidth x WindowHeight layout above) goes in a
// window of any size: centred, its aspect kept, at the largest whole-number
// scale that fits, or scaled down to fit when not even scale 1 does. The
// rest of the window shows the border colour.
struct PictureFit {
    ScreenRect target;
    float scale;
};
PictureFit fitPicture(int windowWidth, int windowHeight);

struct ScreenSize {
    int width, height;
    friend bool operator==(const ScreenSize&, const ScreenSize&) = default;
};
// The window's size at start: the picture's own size, or on a smaller
// screen the largest size with the picture's aspect that fits.
ScreenSize startingWindowSize(int screenWidth, int screenHeight);

// The 16 x 20 block of the terminal cell at a column (0-79) and row (0-24).
constexpr ScreenRect cellRect(int column, int row) {
    return {CellWidth * (column + 1), 416 + CellHeight * row, CellWidth, CellHeight};
}
// The block drawn over the terminal's cursor cell.
ScreenRect cursorRect();
// The cursor shows while the whole part of 2 t is odd: the second half of
// every second.
bool cursorVisible(double seconds);

} // namespace corvel
