#pragma once

// Draws the machine's visible state into the window each frame.

#include <raylib.h>

#include "app/screen_model.h"

namespace corvel {

// The drawing's resources, all drawn without smoothing (but see
// filterBelowWholeScales): the bitmap's
// texture (black), the picture's render texture and the terminal's font.
Texture2D loadBitmapTexture();
RenderTexture2D loadPictureTexture();
Font loadTerminalFont();

// Converts the display memory into pixelBuffer (BitmapPixelCount pixels)
// and uploads it into bitmapTexture.
void updateBitmapTexture(Rgba* pixelBuffer, Texture2D bitmapTexture);

// The picture (the whole WindowWidth x WindowHeight layout) into its render
// texture: border, bitmap, terminal, cursor and status line (with the speed
// field at its right end), in that order.
void drawPicture(RenderTexture2D picture, Texture2D bitmapTexture, Font terminalFont,
                 StatusLineModes modes);

// The picture's filter for the window's present size: sharp pixels at whole-
// number scales, below scale 1 an average of the pixels each window pixel
// covers (the picture's mipmaps, made again from the frame just drawn).
void filterBelowWholeScales(RenderTexture2D& picture);

// One window frame between BeginDrawing and EndDrawing: the picture scaled
// to fit the window, the border colour around it.
void presentPicture(RenderTexture2D picture);

// The picture's pixels, top row first (WindowWidth x WindowHeight).
// Unload the image with UnloadImage.
Image readPicture(RenderTexture2D picture);

} // namespace corvel
