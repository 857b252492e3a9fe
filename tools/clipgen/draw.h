// What every scene of the clip maker draws with: a colour, the small
// deterministic generator (so that clips do not depend on the library's)
// and a sample set where it falls inside the picture.
#pragma once

#include <cstddef>
#include <cstdint>

#include "clipgen.h"

namespace clipgen {

struct colour {
    uint8_t y, cb, cr;
};

inline uint32_t mix(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

inline void put(picture &p, int x, int y, colour c) {
    if (x < 0 || y < 0 || x >= p.w || y >= p.h) return;
    const std::size_t i = static_cast<std::size_t>(y) * p.w + x;
    p.y[i] = c.y;
    p.cb[i] = c.cb;
    p.cr[i] = c.cr;
}

}  // namespace clipgen
