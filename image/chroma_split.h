// Per-sample rules shared by chroma upsampling and re-interlacing. Each
// split keeps the weighted sum of its outputs equal to the source sample, so
// the matching downsampling gives the source back exactly.
#pragma once

#include <cstdint>

namespace chroma {

// A neighbour 64 or more away is an edge: it counts as the sample itself.
constexpr int pick(int x, int cur) { return (x - cur < 64 && cur - x < 64) ? x : cur; }

// The first of the 1:1 pair (cur + o, cur - o), clipped so that both lie in
// 0..255 and still sum to 2 * cur; the second is 2 * cur minus it.
constexpr int split11_first(int cur, int o) {
    const int a = cur + o;
    const int b = cur - o;
    return a < 0     ? 0
           : a > 255 ? 255
           : b < 0   ? 2 * cur
           : b > 255 ? 2 * cur - 255
                     : a;
}

// The near sample of the 3:1 pair with 3 * near + far = 4 * cur; far is
// 4 * cur - 3 * near.
constexpr int split31_near(int cur, int g) {
    const int f = cur + g;
    const int e = cur - 3 * g;
    return f < 0     ? 0
           : f > 255 ? 255
           : e < 0   ? f - (2 - e) / 3
           : e > 255 ? f + (e - 253) / 3
                     : f;
}

// Vertical steps in place over a full-size chroma plane whose even rows hold
// the chroma lines; every row is written.
void vertical_progressive(uint8_t *plane, int width, int height);
// Needs a height that is a multiple of 4.
void vertical_interlaced(uint8_t *plane, int width, int height);

}  // namespace chroma
