/*
 * Adds uniform noise from -amplitude to +amplitude to every luma and chroma byte; the stream
 * depends only on seed and n, so frames can be generated in any order.
 */
#include <algorithm>

#include "clipgen.h"

namespace clipgen {

void add_noise(frame420 &frame, int amplitude, uint32_t seed, int64_t n) {
    if (amplitude <= 0) return;
    uint32_t state = seed * 747796405U + static_cast<uint32_t>(n) * 2891336453U + 1;
    const int span = 2 * amplitude + 1;
    for (uint8_t &v : frame.bytes) {
        state = state * 1664525U + 1013904223U;
        const int delta = static_cast<int>((state >> 8) % static_cast<uint32_t>(span)) - amplitude;
        v = static_cast<uint8_t>(std::clamp(v + delta, 0, 255));
    }
}

}  // namespace clipgen
