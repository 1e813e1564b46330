/*
 * Turns the global machine state (cpu, terminal, beeper, border) into vantor_run's text and image
 * reports. The register and screen formatters return strings, and trace lines go straight to a
 * FILE the caller gives. writeBitmapPng reuses the window's bitmap conversion and the libpng
 * writer. It stages the image in a temporary file beside the target and renames it only after
 * every write and the close have succeeded.
 */
#include "app/run_reports.h"

#include <algorithm>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "app/png_file.h"
#include "app/screen_model.h"
#include "cpu/z80_cpu.h"
#include "machine/beeper.h"
#include "machine/ports.h"
#include "machine/terminal.h"

namespace corvel {

// Only the two counters come from the caller; every other field is read from the globals at the
// time of the call.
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
        // On an all-blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the row
        // becomes empty.
        line.erase(line.find_last_not_of(' ') + 1);
        screen += line;
        screen += '\n';
    }
    return screen;
}

void writeTraceLine(std::FILE* out, uint16_t address, const uint8_t* instructionBytes,
                    uint32_t length, const char* text, const char* sourceLine) {
    // Up to four bytes as hex take at most 11 characters, plus ".." for a longer instruction. That
    // makes 13, matching the %-13s column, and fits 16 with the terminator.
    char bytesText[16] = "";
    int used = 0;
    for (uint32_t i = 0; i < length && i < 4; ++i)
        used += std::snprintf(bytesText + used, sizeof bytesText - size_t(used),
                              i ? " %02X" : "%02X", instructionBytes[i]);
    if (length > 4)
        std::snprintf(bytesText + used, sizeof bytesText - size_t(used), "..");
    // Without instruction bytes the address column shows "----".
    char addressText[5] = "----";
    if (instructionBytes)
        std::snprintf(addressText, sizeof addressText, "%04X", address);
    std::fprintf(out,
                 "%s  %-13s %-20s AF=%04X BC=%04X DE=%04X HL=%04X IX=%04X IY=%04X SP=%04X%s%s\n",
                 addressText, bytesText, text, cpu.af(), cpu.bc(), cpu.de(), cpu.hl(), cpu.IX,
                 cpu.IY, cpu.SP, sourceLine ? "  " : "", sourceLine ? sourceLine : "");
}

namespace {

// A new file beside path, with the mode a plain create would give it.
std::FILE* createTemporaryBeside(const std::string& path, std::string& temporary) {
    // mkstemp fills in the XXXXXX and creates the file with mode 0600.
    temporary = path + ".tmp-XXXXXX";
    int fd = mkstemp(temporary.data());
    if (fd < 0)
        return nullptr;
    // The umask can only be read by setting it, so it is set to 0 and restored at once. Then the
    // mode becomes 0666 minus the mask, as a plain open would give.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    std::FILE* file = fdopen(fd, "wb");
    // On failure nothing is left behind: the descriptor is closed and the new file removed.
    if (!file) {
        close(fd);
        unlink(temporary.c_str());
    }
    return file;
}

} // namespace

bool writeBitmapPng(const char* path) {
    // Written under a temporary name and renamed when complete, so no
    // half-written image ever stands under the name.
    std::string temporary;
    std::FILE* file = createTemporaryBeside(path, temporary);
    if (!file) {
        std::fprintf(stderr, "Error: can't write '%s'\n", path);
        return false;
    }
    // The window's conversion; ink and paper are white and black, so one
    // channel is the grey value.
    std::vector<Rgba> colours(BitmapPixelCount);
    // Each pixel becomes ink or paper, so taking the red channel gives 255 for a set bit and 0 for
    // a clear one.
    convertBitmap(cpu.memory, colours.data());
    std::vector<uint8_t> pixels(BitmapPixelCount);
    std::transform(colours.begin(), colours.end(), pixels.begin(), [](Rgba c) { return c.r; });
    bool written = writePng(file, BitmapWidth, BitmapHeight, PngPixels::Grey, pixels.data());
    // Buffered write errors surface only at flush or close, so both are checked before the rename.
    if (std::fflush(file) != 0 || std::ferror(file))
        written = false;
    if (std::fclose(file) != 0)
        written = false;
    // The temporary sits in the same folder, so rename replaces the target in one step or leaves
    // it as it was.
    if (written && std::rename(temporary.c_str(), path) != 0)
        written = false;
    if (!written) {
        unlink(temporary.c_str());
        std::fprintf(stderr, "Error: can't write '%s'\n", path);
    }
    return written;
}

} // namespace corvel
