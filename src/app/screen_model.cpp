#include "app/screen_model.h"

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
    for (int byteIndex = 0; byteIndex < BitmapPixelCount / 8; ++byteIndex) {
        uint8_t bits = display[byteIndex];
        Rgba* pixel = pixelBuffer + 8 * byteIndex;
        for (int i = 0; i < 8; ++i)
            pixel[i] = (bits & (0x80 >> i)) ? ink : paper;
    }
}

int formatStatusLine(char* buffer, bool paused) {
    // Frequency first, then enabled: the audio thread may be reading them too.
    unsigned frequency = beeper.frequency.load();
    bool enabled = beeper.enabled.load();
    int length = std::snprintf(buffer, StatusLineCapacity,
                               "%sPC=%04X  SP=%04X  AF=%04X  cyc=%llu  beeper=%s/%uHz  border=%u   F1: reset",
                               paused ? "PAUSED (debugger)  " : "", unsigned(cpu.PC), unsigned(cpu.SP), unsigned(cpu.af()),
                               static_cast<unsigned long long>(cpu.cycles), enabled ? "on" : "off",
                               frequency, unsigned(borderColour));
    return length < int(StatusLineCapacity) ? length : int(StatusLineCapacity) - 1;
}

ScreenRect cursorRect() {
    return cellRect(terminal.cursorX, terminal.cursorY);
}

bool cursorVisible(double seconds) {
    return std::fmod(std::trunc(2.0 * seconds), 2.0) != 0.0;
}

} // namespace corvel
