/*
 * Composes the machine's picture in an off-screen render texture of fixed size, then scales it
 * into the window. drawPicture lays down the border colour, the bitmap texture (refreshed from CPU
 * memory by updateBitmapTexture), the terminal grid, the cursor, the status line and the speed
 * field. filterBelowWholeScales picks the sampling filter for the present step. presentPicture
 * then fits and flips the texture into the window, and readPicture returns the same picture
 * upright for screenshots. The load functions need raylib's window to exist first.
 */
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

// Cells are stored row by row: row 2, column 5 is cell 2 * TerminalColumns + 5. Colour values are
// masked to their low four bits, so 0x1A picks palette entry 10.
void drawTerminalGrid(Font terminalFont) {
    for (int row = 0; row < TerminalRows; ++row) {
        for (int column = 0; column < TerminalColumns; ++column) {
            const TerminalCell& cell = terminal.cells[row * TerminalColumns + column];
            ScreenRect rect = cellRect(column, row);
            // Background 0 is already the terminal area's colour.
            if (cell.background != 0)
                drawRect(rect, toColor(Palette[cell.background & 0x0F]));
            // Spaces draw nothing, since their background is already painted.
            if (cell.character != ' ') {
                // Bytes from 0x80 are not valid UTF-8 on their own; raylib
                // shows its fallback glyph for them.
                const char text[2] = {char(cell.character), '\0'};
                DrawTextEx(terminalFont, text, Vector2{float(rect.x), float(rect.y)},
                           TerminalFontSize, 0.0f, toColor(Palette[cell.foreground & 0x0F]));
            }
        }
    }
}

} // namespace

// The texture starts black and point-filtered, so each bitmap pixel scales up as a sharp block.
// The image is freed once its pixels are uploaded.
Texture2D loadBitmapTexture() {
    Image image = GenImageColor(BitmapWidth, BitmapHeight, BLACK);
    const Texture2D texture = LoadTextureFromImage(image);
    UnloadImage(image);
    SetTextureFilter(texture, TEXTURE_FILTER_POINT);
    return texture;
}

RenderTexture2D loadPictureTexture() {
    const RenderTexture2D picture = LoadRenderTexture(WindowWidth, WindowHeight);
    SetTextureFilter(picture.texture, TEXTURE_FILTER_POINT);
    return picture;
}

Font loadTerminalFont() {
    const Font font = GetFontDefault();
    SetTextureFilter(font.texture, TEXTURE_FILTER_POINT);
    return font;
}

// convertBitmap rewrites the whole buffer from CPU memory on every call. The buffer must hold one
// Rgba per bitmap texel, because UpdateTexture reads that many.
void updateBitmapTexture(Rgba* pixelBuffer, Texture2D bitmapTexture) {
    convertBitmap(cpu.memory, pixelBuffer);
    UpdateTexture(bitmapTexture, pixelBuffer);
}

void drawPicture(RenderTexture2D picture, Texture2D bitmapTexture, Font terminalFont,
                 StatusLineModes modes) {
    // Everything up to EndTextureMode lands in the picture, not in the window.
    BeginTextureMode(picture);
    ClearBackground(toColor(Palette[borderColour & 0x0F]));
    drawRect(BitmapFrameRect, BLACK);
    DrawTextureEx(bitmapTexture, Vector2{float(BitmapOrigin.x), float(BitmapOrigin.y)}, 0.0f,
                  BitmapScale, WHITE);
    drawRect(TerminalAreaRect, toColor(Palette[TerminalAreaColour]));
    drawTerminalGrid(terminalFont);
    if (cursorVisible(GetTime()))
        drawRect(cursorRect(), toColor(Palette[CursorColour]));
    char statusLine[StatusLineCapacity];
    formatStatusLine(statusLine, modes);
    DrawText(statusLine, StatusLineOrigin.x, StatusLineOrigin.y, StatusLineFontSize,
             toColor(Palette[StatusLineColour]));
    char speed[SpeedFieldCapacity];
    // The speed field is drawn only when formatSpeedField reports a non-empty text. It is
    // right-aligned: x is the field's right edge minus the text's measured width.
    if (formatSpeedField(speed, modes) > 0)
        DrawText(speed, SpeedFieldRect.x + SpeedFieldRect.width - MeasureText(speed, StatusLineFontSize),
                 SpeedFieldRect.y, StatusLineFontSize, toColor(Palette[StatusLineColour]));
    EndTextureMode();
}

void filterBelowWholeScales(RenderTexture2D& picture) {
    // At a scale of 1 or more, each picture pixel covers at least one window pixel, so point
    // sampling keeps the edges sharp. This runs every frame, so the filter follows window resizes,
    // and the mipmaps are rebuilt from the freshly drawn picture.
    if (fitPicture(GetRenderWidth(), GetRenderHeight()).scale >= 1.0f) {
        SetTextureFilter(picture.texture, TEXTURE_FILTER_POINT);
        return;
    }
    // Point sampling would skip whole pixel columns and rows (text turns
    // unreadable); this frame's mipmaps, sampled trilinearly, let every
    // picture pixel contribute to the window pixel that covers it.
    GenTextureMipmaps(&picture.texture);
    SetTextureFilter(picture.texture, TEXTURE_FILTER_TRILINEAR);
}

void presentPicture(RenderTexture2D picture) {
    // This is the same fit that filterBelowWholeScales judged, so the filter matches the scale
    // used here.
    const ScreenRect target = fitPicture(GetRenderWidth(), GetRenderHeight()).target;
    BeginDrawing();
    ClearBackground(toColor(Palette[borderColour & 0x0F]));
    // Render textures are stored bottom row first: a negative source height flips it.
    const Rectangle source{0.0f, 0.0f, float(WindowWidth), -float(WindowHeight)};
    const Rectangle dest{float(target.x), float(target.y), float(target.width),
                         float(target.height)};
    DrawTexturePro(picture.texture, source, dest, Vector2{0.0f, 0.0f}, 0.0f, WHITE);
    EndDrawing();
}

// The flip turns the bottom-first rows of the render texture upright, as the negative source
// height does in presentPicture.
Image readPicture(RenderTexture2D picture) {
    Image image = LoadImageFromTexture(picture.texture);
    ImageFlipVertical(&image);
    return image;
}

} // namespace corvel
