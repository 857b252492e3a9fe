// Per-sample rules shared by chroma upsampling and re-interlacing. Each
// split keeps the weighted sum of its outputs equal to the source sample, so
// the matching downsampling gives the source back exactly.
#pragma once

#include <cstdint>

#include "host/fyrn.h"


namespace chroma {

// Every intermediate value of these rules lies well within 16 bits; keeping
// the arithmetic in int16_t lets row loops work on eight samples per vector
// instead of four.
using s16 = int16_t;

// A neighbour 64 or more away is an edge: it counts as the sample itself.
// Written as selects without short-circuits so row loops stay vectorizable.
constexpr s16 pick(s16 x, s16 cur) {
    const s16 d = static_cast<s16>(x - cur);
    return (d < 64) & (d > -64) ? x : cur;
}

// The first of the 1:1 pair (cur + o, cur - o), clipped so that both lie in
// 0..255 and still sum to 2 * cur; the second is 2 * cur minus it. Clipping
// either member of the pair is the same as keeping the first between
// 2 * cur - 255 and 2 * cur (and within 0..255), which needs no branches;
// it holds for every offset the upsampling can produce (|o| <= 32).
constexpr s16 split11_first(s16 cur, s16 o) {
    const s16 twice = static_cast<s16>(2 * cur);
    const s16 lo = twice - 255 > 0 ? static_cast<s16>(twice - 255) : s16{0};
    const s16 hi = twice < 255 ? twice : s16{255};
    const s16 a = static_cast<s16>(cur + o);
    return a < lo ? lo : a > hi ? hi : a;
}

// The near sample of the 3:1 pair with 3 * near + far = 4 * cur; far is
// 4 * cur - 3 * near.
constexpr s16 split31_near(s16 cur, s16 g) {
    const s16 f = static_cast<s16>(cur + g);
    const s16 e = static_cast<s16>(cur - 3 * g);
    // far would fall below 0 or rise above 255. Both quotients are of small
    // non-negative numbers (|g| <= 16 keeps them under 64), where
    // x * 21846 >> 16 is x / 3 exactly: one high-half multiply per vector.
    const s16 low = static_cast<s16>(f - static_cast<s16>((static_cast<s16>(2 - e) * 21846) >> 16));
    const s16 high = static_cast<s16>(f + static_cast<s16>((static_cast<s16>(e - 253) * 21846) >> 16));
    const s16 inner = e < 0 ? low : e > 255 ? high : f;
    return f < 0 ? s16{0} : f > 255 ? s16{255} : inner;
}

// Vertical steps in place over a full-size chroma plane whose even rows hold
// the chroma lines; every row is written.
void vertical_progressive(uint8_t *plane, int width, int height);
// Needs a height that is a multiple of 4.
void vertical_interlaced(uint8_t *plane, int width, int height);

}  // namespace chroma
