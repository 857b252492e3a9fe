#include "image/png.h"

#include <png.h>

#include <cerrno>
#include <cstddef>

namespace png {
namespace {

// libpng reports errors by longjmp out of the function that failed; the
// jump lands in write_rgb, so nothing crosses a frame of anyone else. Its
// default handler prints to stderr, which this program keeps for its own
// messages: the caller reports the failure.
void on_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void on_warning(png_structp, png_const_charp) {}

}  // namespace

bool write_rgb(std::FILE *out, int width, int height, int bits, const uint8_t *rgb) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        errno = ENOMEM;
        return false;
    }
    const size_t row_bytes = static_cast<size_t>(width) * 3 * (bits > 8 ? 2 : 1);
    // A failed write leaves errno as the C library set it; the jump keeps it.
    if (setjmp(png_jmpbuf(png))) {
        const int cause = errno;
        png_destroy_write_struct(&png, &info);
        errno = cause ? cause : EIO;
        return false;
    }
    png_init_io(png, out);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), bits > 8 ? 16 : 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Each row from the one above it: on drawn pictures as small as the
    // adaptive choice of libpng's default for half the instructions.
    png_set_filter(png, 0, PNG_FILTER_UP);
    png_write_info(png, info);
    for (int row = 0; row < height; ++row)
        png_write_row(png, const_cast<png_bytep>(rgb + static_cast<size_t>(row) * row_bytes));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    errno = 0;
    if (std::fflush(out) != 0 || std::ferror(out)) {
        if (!errno) errno = EIO;
        return false;
    }
    return true;
}

bool write_rgb_file(const char *path, int width, int height, const uint8_t *rgb, std::string &error) {
    std::FILE *out = std::fopen(path, "wb");
    if (!out) {
        error = std::string("Can't create '") + path + "'";
        return false;
    }
    const bool written = write_rgb(out, width, height, 8, rgb);
    if (std::fclose(out) != 0 || !written) {
        error = std::string("Can't write '") + path + "'";
        return false;
    }
    error.clear();
    return true;
}

}  // namespace png
