/*
 * Computes the window's pixel content and geometry without a graphics library. It produces the
 * bitmap display as RGBA pixels and the status-line and speed text from the cpu, beeper and border
 * globals. It also works out where the fixed 1312 x 932 layout lands in a window of any size.
 */
#include "app/screen_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "cpu/z80_cpu.h"
#include "machine/beeper.h"
#include "machine/ports.h"
#include "machine/terminal.h"

namespace corvel {

void convertBitmap(const uint8_t* memory, Rgba* pixelBuffer) {
    const uint8_t* display = memory + BitmapAddress;
    const Rgba ink = Palette[BitmapInkColour];
    const Rgba paper = Palette[BitmapPaperColour];
    // 6144 bytes, each giving 8 pixels from bit 7 leftwards, so byte 1 fills pixels 8-15 of the
    // top line.
    for (int byteIndex = 0; byteIndex < BitmapPixelCount / 8; ++byteIndex) {
        uint8_t bits = display[byteIndex];
        Rgba* pixel = pixelBuffer + 8 * byteIndex;
        for (int i = 0; i < 8; ++i)
            pixel[i] = (bits & (0x80 >> i)) ? ink : paper;
    }
}

int formatStatusLine(char* buffer, StatusLineModes modes) {
    // Frequency first, then enabled: the audio thread may be reading them too.
    unsigned frequency = beeper.frequency.load();
    bool enabled = beeper.enabled.load();
    int length = std::snprintf(
        buffer, StatusLineCapacity,
        "%sPC=%04X  SP=%04X  AF=%04X  cyc=%llu  beeper=%s/%uHz  border=%u   F1: reset%s",
        modes.paused ? "PAUSED (debugger)  " : "", unsigned(cpu.PC), unsigned(cpu.SP), unsigned(cpu.af()),
        static_cast<unsigned long long>(cpu.cycles), enabled ? "on" : "off", frequency,
        unsigned(borderColour), modes.turbo ? "   TURBO" : "");
    // snprintf returns the length it wanted. When that reaches the capacity the text was cut, and
    // the buffer actually holds capacity-1 (159) characters.
    return length < int(StatusLineCapacity) ? length : int(StatusLineCapacity) - 1;
}

int formatSpeedField(char* buffer, StatusLineModes modes) {
    buffer[0] = '\0';
    if (!modes.slowPercent)
        return 0;
    const int length = std::snprintf(buffer, SpeedFieldCapacity, "speed %d%%", *modes.slowPercent);
    // Same truncation rule: at most 15 characters are reported.
    return length < int(SpeedFieldCapacity) ? length : int(SpeedFieldCapacity) - 1;
}

PictureFit fitPicture(int windowWidth, int windowHeight) {
    // A 2800 x 2000 window gives min(2, 2) = 2, so a 2624 x 1864 picture is placed at (88, 68).
    const int wholeScale = std::min(windowWidth / WindowWidth, windowHeight / WindowHeight);
    float scale = float(wholeScale);
    int width = WindowWidth * wholeScale, height = WindowHeight * wholeScale;
    if (wholeScale < 1) {
        // Too small for scale 1: the side that limits gets the window's full length.
        if (int64_t(windowWidth) * WindowHeight <= int64_t(windowHeight) * WindowWidth) {
            scale = float(windowWidth) / float(WindowWidth);
            width = windowWidth;
            height = int(int64_t(windowWidth) * WindowHeight / WindowWidth);
        } else {
            scale = float(windowHeight) / float(WindowHeight);
            height = windowHeight;
            width = int(int64_t(windowHeight) * WindowWidth / WindowHeight);
        }
    }
    return {{(windowWidth - width) / 2, (windowHeight - height) / 2, width, height}, scale};
}

ScreenSize startingWindowSize(int screenWidth, int screenHeight) {
    // An unknown screen size (0) keeps the picture's own size.
    if (screenWidth <= 0 || screenHeight <= 0 ||
        (screenWidth >= WindowWidth && screenHeight >= WindowHeight))
        return {WindowWidth, WindowHeight};
    // The screen is smaller in at least one direction here, so the whole scale is 0 and fitPicture
    // always takes its scaled-down branch.
    const ScreenRect fit = fitPicture(screenWidth, screenHeight).target;
    return {fit.width, fit.height};
}

ScreenRect cursorRect() {
    return cellRect(terminal.cursorX, terminal.cursorY);
}

bool cursorVisible(double seconds) {
    // trunc(2t) counts half-seconds: t = 1.7 gives 3, which shows the cursor, and t = 1.2 gives 2,
    // which hides it.
    return std::fmod(std::trunc(2.0 * seconds), 2.0) != 0.0;
}

} // namespace corvel
