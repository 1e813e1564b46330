#pragma once

// Draws the machine's visible state into the window each frame.

#include <raylib.h>

#include "app/screen_model.h"

namespace corvel {

// Converts the display memory into pixelBuffer (BitmapPixelCount pixels)
// and uploads it into bitmapTexture.
void updateBitmapTexture(Rgba* pixelBuffer, Texture2D bitmapTexture);

// One whole frame between BeginDrawing and EndDrawing: border, bitmap,
// terminal, cursor and status line, in that order; paused: a debugger holds
// the machine.
void drawFrame(Texture2D bitmapTexture, Font terminalFont, bool paused = false);

} // namespace corvel
