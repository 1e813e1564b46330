#include "gui/screen.h"

#include "cpu/z80_cpu.h"
#include "machine/ports.h"
#include "machine/terminal.h"

namespace corvel {

namespace {

Color toColor(Rgba colour) {
    return Color{colour.r, colour.g, colour.b, colour.a};
}

void drawRect(const ScreenRect& rect, Color colour) {
    DrawRectangle(rect.x, rect.y, rect.width, rect.height, colour);
}

void drawTerminalGrid(Font terminalFont) {
    for (int row = 0; row < TerminalRows; ++row) {
        for (int column = 0; column < TerminalColumns; ++column) {
            const TerminalCell& cell = terminal.cells[row * TerminalColumns + column];
            ScreenRect rect = cellRect(column, row);
            // Background 0 is already the terminal area's colour.
            if (cell.background != 0)
                drawRect(rect, toColor(Palette[cell.background & 0x0F]));
            if (cell.character != ' ') {
                // Bytes from 0x80 are not valid UTF-8 on their own; raylib
                // shows its fallback glyph for them.
                const char text[2] = {char(cell.character), '\0'};
                DrawTextEx(terminalFont, text, Vector2{float(rect.x), float(rect.y)}, TerminalFontSize, 0.0f,
                           toColor(Palette[cell.foreground & 0x0F]));
            }
        }
    }
}

} // namespace

void updateBitmapTexture(Rgba* pixelBuffer, Texture2D bitmapTexture) {
    convertBitmap(cpu.memory, pixelBuffer);
    UpdateTexture(bitmapTexture, pixelBuffer);
}

void drawFrame(Texture2D bitmapTexture, Font terminalFont, bool paused) {
    BeginDrawing();
    ClearBackground(toColor(Palette[borderColour & 0x0F]));
    drawRect(BitmapFrameRect, BLACK);
    DrawTextureEx(bitmapTexture, Vector2{float(BitmapOrigin.x), float(BitmapOrigin.y)}, 0.0f, BitmapScale, WHITE);
    drawRect(TerminalAreaRect, toColor(Palette[TerminalAreaColour]));
    drawTerminalGrid(terminalFont);
    if (cursorVisible(GetTime()))
        drawRect(cursorRect(), toColor(Palette[CursorColour]));
    char statusLine[StatusLineCapacity];
    formatStatusLine(statusLine, paused);
    DrawText(statusLine, StatusLineOrigin.x, StatusLineOrigin.y, StatusLineFontSize, toColor(Palette[StatusLineColour]));
    EndDrawing();
}

} // namespace corvel
