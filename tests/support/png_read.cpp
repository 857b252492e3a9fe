/*
 * Loads a whole PNG file into memory and lets libpng decode it from there, keeping the rows as
 * they are stored. A missing or damaged file, or a colour type other than plain RGB, gives a
 * picture with bits 0.
 */
#include "png_read.h"

#include <png.h>

#include <cstdio>
#include <cstring>

#include "run.h"

namespace {

struct memory_source {
    const std::string *bytes;
    size_t at;
};

void read_from_memory(png_structp png, png_bytep out, png_size_t size) {
    auto *m = static_cast<memory_source *>(png_get_io_ptr(png));
    // png_error does not return but jumps to the setjmp in read_png. at never passes the size, so
    // the subtraction can't wrap.
    if (m->bytes->size() - m->at < size) png_error(png, "short");
    std::memcpy(out, m->bytes->data() + m->at, size);
    m->at += size;
}

}  // namespace

// The file is read whole first, so that nothing but libpng's own state
// lives across its longjmp.
picture read_png(const std::string &path) {
    picture p;
    const std::string file = read_file(path);
    memory_source source{&file, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return picture{};
    }
    png_set_read_fn(png, &source, read_from_memory);
    png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    if (png_get_color_type(png, info) == PNG_COLOR_TYPE_RGB) {
        p.width = static_cast<int>(png_get_image_width(png, info));
        p.height = static_cast<int>(png_get_image_height(png, info));
        p.bits = png_get_bit_depth(png, info);
        // For RGB this is 3 bytes a pixel at 8 bits and 6 at 16.
        const size_t row = png_get_rowbytes(png, info);
        png_bytepp rows = png_get_rows(png, info);
        for (int r = 0; r < p.height; ++r) p.bytes.insert(p.bytes.end(), rows[r], rows[r] + row);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return p;
}
