// The plain rules of the chroma conversions, one sample at a time with
// clamped neighbours, which the row kernels of image/ are tested against.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "image/image.h"

namespace chroma_reference {

// A neighbour further than 64 from the sample counts as the sample itself.
inline int pick(int x, int cur) { return std::abs(x - cur) < 64 ? x : cur; }

// cur split into a and b around it by o, clipped so that they still
// average back to cur.
inline void split11(int cur, int o, int &a, int &b) {
    a = cur + o, b = cur - o;
    if (a < 0) a = 0, b = 2 * cur;
    else if (a > 255) a = 255, b = 2 * cur - 255;
    else if (b < 0) a = 2 * cur, b = 0;
    else if (b > 255) a = 2 * cur - 255, b = 255;
}

// Sample i of a row, the end samples standing in beyond its ends.
inline int clamp_at(const std::vector<int> &s, int i) {
    return s[static_cast<size_t>(std::clamp(i, 0, static_cast<int>(s.size()) - 1))];
}

// A 4:4:4 frame over bytes of its own.
struct frame444 {
    std::vector<uint8_t> bytes;
    fyrn_image image{};
    frame444(int w, int h) {
        init_image(&image, w, h, nullptr);
        bytes.resize(static_cast<size_t>(image.frame_size));
        init_image(&image, w, h, bytes.data());
    }
};

}  // namespace chroma_reference
