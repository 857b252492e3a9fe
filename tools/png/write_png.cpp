/*
 * Encodes a packed RGB buffer through libpng, whose errors jump back to one cleanup branch, and
 * reports success only once the file has closed without error.
 */
#include "write_png.h"

#include <png.h>

#include <cstddef>
#include <cstdio>

namespace tools {

bool write_rgb_png(const char *path, int width, int height, const uint8_t *rgb, std::string &error) {
    std::FILE *out = std::fopen(path, "wb");
    if (!out) {
        error = std::string("Can't create '") + path + "'";
        return false;
    }
    // Set before any libpng call, because the failure returns below leave the message as it is;
    // only full success clears it.
    error = std::string("Can't write '") + path + "'";
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(out);
        return false;
    }
    png_init_io(png, out);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int row = 0; row < height; ++row)
        png_write_row(png, const_cast<png_bytep>(rgb + static_cast<std::size_t>(row) * width * 3));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    // Closing flushes the last buffered bytes, so a full disk may show only here.
    if (std::fclose(out) != 0) return false;
    error.clear();
    return true;
}

}  // namespace tools
