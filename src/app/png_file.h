#pragma once

// PNG output through libpng, shared by vantor_run's bitmap report and the
// window's screenshots.

#include <cstdint>
#include <cstdio>

namespace corvel {

enum class PngPixels { Grey, Rgba };

// Writes width x height pixels, top row first, 1 (Grey) or 4 (Rgba) bytes
// each, as a PNG into an open file. False when libpng fails; the file stays
// open.
bool writePng(std::FILE* file, int width, int height, PngPixels format, const uint8_t* pixels);

} // namespace corvel
