// The one PNG writer of the tools (yuvpng, cineplot): 8-bit RGB rows, three
// bytes a pixel, top row first.
#pragma once

#include <cstdint>
#include <string>

namespace tools {

// Writes the picture to path; false with the message ("Can't create 'P'",
// "Can't write 'P'") in error when the file cannot be made or written.
bool write_rgb_png(const char *path, int width, int height, const uint8_t *rgb, std::string &error);

}  // namespace tools
