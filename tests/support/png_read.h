// Reads back the PNG pictures the png export and the tools write, as
// stored: for the tests that check their samples.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct picture {
    int width = 0, height = 0, bits = 0;  // bits 0: no RGB picture could be read
    std::vector<uint8_t> bytes;           // rows as stored: RGB, big-endian at 16 bits
};

picture read_png(const std::string &path);
