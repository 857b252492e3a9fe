// The one PNG writer of the house (the png export, yuvpng, cineplot): RGB
// pictures through libpng, top row first, three samples a pixel of 8 bits
// (one byte each) or of 16 bits (two bytes each, most significant first, as
// PNG stores them).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace png {

// Writes the picture into an open file, whose position is its start, and
// flushes it; false when a write failed (errno then says why). The file
// stays open for the caller to close, and to check that close too.
bool write_rgb(std::FILE *out, int width, int height, int bits, const uint8_t *rgb);

// Writes the picture to path; false with the message ("Can't create 'P'",
// "Can't write 'P'") in error when the file cannot be made or written.
bool write_rgb_file(const char *path, int width, int height, const uint8_t *rgb, std::string &error);

}  // namespace png
