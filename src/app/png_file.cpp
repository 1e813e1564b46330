/*
 * Encodes a pixel buffer as an 8-bit grey or RGBA PNG with libpng, one row at a time, into a FILE
 * the caller opened and still owns.
 */
#include "app/png_file.h"

#include <csetjmp>

#include <png.h>

namespace corvel {

bool writePng(std::FILE* file, int width, int height, PngPixels format, const uint8_t* pixels) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    const bool grey = format == PngPixels::Grey;
    // Row stride: a 256-wide grey picture takes 256 bytes per row, and the same width in RGBA
    // takes 1024.
    const size_t rowBytes = size_t(width) * (grey ? 1 : 4);
    bool written = false;
    // libpng reports errors by longjmp back to this setjmp, which then returns nonzero and skips
    // to cleanup with written still false. A failed create skips straight there too.
    if (info && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8,
                     grey ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < height; ++y)
            png_write_row(png, pixels + size_t(y) * rowBytes);
        png_write_end(png, nullptr);
        written = true;
    }
    png_destroy_write_struct(&png, &info);
    return written;
}

} // namespace corvel
