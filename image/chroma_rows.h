// Row kernels of the horizontal chroma steps, shared by the 4:2:0
// conversions and those of the other formats: one chroma row widened into
// a full row, or a full row narrowed back into a chroma row. Each widening
// and its narrowing are exact counterparts (see chroma_split.h).
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "include/fyrn.h"
#include "image/chroma_split.h"

namespace chroma {

// ---- 2:1 ----

template <typename T>
FYRN_ROW_KERNEL void mpeg1_pair(T *out, wide<T> left, wide<T> cur, wide<T> right) {
    using W = wide<T>;
    const W o = static_cast<W>(static_cast<W>(pick<T>(left, cur) - pick<T>(right, cur) + 4) / 8);
    const W a = split11_first<T>(cur, o);
    out[0] = static_cast<T>(a);
    out[1] = static_cast<T>(2 * cur - a);
}

template <typename T>
FYRN_ROW_KERNEL void mpeg2_pair(T *out, wide<T> left, wide<T> cur, wide<T> right, wide<T> right2) {
    using W = wide<T>;
    const W p = pick<T>(left, cur);
    const W a = pick<T>(right, cur);
    const W b = pick<T>(right2, a);
    const int q = 9 * a - 7 * cur - p - b;
    out[0] = static_cast<T>(cur);
    out[1] = static_cast<T>(std::clamp(cur + (q + 8) / 16, 0, int{sample<T>::max}));
}

// Stores the two samples of a pair, both 0..max. As one word they stay in
// the lanes they were computed in, with no interleaving shuffles.
template <typename T>
FYRN_ROW_KERNEL void put_pair(T *out, wide<T> left, wide<T> right) {
    if constexpr (std::endian::native == std::endian::little && sizeof(T) == 1) {
        const uint16_t word = static_cast<uint16_t>(left | right << 8);
        std::memcpy(out, &word, sizeof word);
    } else if constexpr (std::endian::native == std::endian::little) {
        const uint32_t word = static_cast<uint32_t>(left) | static_cast<uint32_t>(right) << 16;
        std::memcpy(out, &word, sizeof word);
    } else {
        out[0] = static_cast<T>(left);
        out[1] = static_cast<T>(right);
    }
}

// The horizontal steps widen samples from ... from + count - 1 of a chroma
// row of n samples into out; neighbours beyond the row are clamped. The
// samples whose neighbours all lie inside the row take the vector loop.

// MPEG-1 siting: the sample sits midway between two luma columns.
template <typename T>
FYRN_ROW_KERNEL void horizontal_mpeg1(T *__restrict out, const T *__restrict c, int n, int from, int count) {
    using W = wide<T>;
    auto at = [c, n](int i) -> W { return c[std::clamp(i, 0, n - 1)]; };
    const int to = from + count;
    const int lo = std::clamp(1, from, to), hi = std::clamp(n - 1, lo, to);
    for (int i = from; i < lo; ++i) mpeg1_pair<T>(out + 2 * (i - from), at(i - 1), c[i], at(i + 1));
    const T *cc = c + lo;
    T *oo = out + 2 * (lo - from);
    for (int i = 0; i < hi - lo; ++i) {
        const W cur = cc[i];
        const W o = static_cast<W>(static_cast<W>(pick<T>(cc[i - 1], cur) - pick<T>(cc[i + 1], cur) + 4) / 8);
        const W a = split11_first<T>(cur, o);
        put_pair<T>(oo + 2 * i, a, static_cast<W>(2 * cur - a));
    }
    for (int i = hi; i < to; ++i) mpeg1_pair<T>(out + 2 * (i - from), at(i - 1), c[i], at(i + 1));
}

// MPEG-2 siting: the sample sits on the left luma column of its pair; the
// right one is the four-tap half-sample interpolation.
template <typename T>
FYRN_ROW_KERNEL void horizontal_mpeg2(T *__restrict out, const T *__restrict c, int n, int from, int count) {
    using W = wide<T>;
    constexpr W max = sample<T>::max;
    auto at = [c, n](int i) -> W { return c[std::clamp(i, 0, n - 1)]; };
    const int to = from + count;
    const int lo = std::clamp(1, from, to), hi = std::clamp(n - 2, lo, to);
    for (int i = from; i < lo; ++i) mpeg2_pair<T>(out + 2 * (i - from), at(i - 1), c[i], at(i + 1), at(i + 2));
    const T *cc = c + lo;
    T *oo = out + 2 * (lo - from);
    for (int i = 0; i < hi - lo; ++i) {
        const W cur = cc[i];
        const W p = pick<T>(cc[i - 1], cur);
        const W a = pick<T>(cc[i + 1], cur);
        const W b = pick<T>(cc[i + 2], a);
        const W q = static_cast<W>(9 * a - 7 * cur - p - b);
        const W right = static_cast<W>(cur + static_cast<W>(q + 8) / 16);
        put_pair<T>(oo + 2 * i, cur, right < 0 ? W{0} : right > max ? max : right);
    }
    for (int i = hi; i < to; ++i) mpeg2_pair<T>(out + 2 * (i - from), at(i - 1), c[i], at(i + 1), at(i + 2));
}

// ---- 4:1 ----

// Stores four samples, each 0..255, as one 32-bit word (see put_pair).
FYRN_ROW_KERNEL void put_quad(uint8_t *out, s16 s0, s16 s1, s16 s2, s16 s3) {
    if constexpr (std::endian::native == std::endian::little) {
        const uint32_t word = static_cast<uint32_t>(s0) | static_cast<uint32_t>(s1) << 8 |
                              static_cast<uint32_t>(s2) << 16 | static_cast<uint32_t>(s3) << 24;
        std::memcpy(out, &word, sizeof word);
    } else {
        out[0] = static_cast<uint8_t>(s0);
        out[1] = static_cast<uint8_t>(s1);
        out[2] = static_cast<uint8_t>(s2);
        out[3] = static_cast<uint8_t>(s3);
    }
}

// Centred: the sample sits midway across its four luma columns and is
// split 4:1 by the slope of its neighbours.
FYRN_ROW_KERNEL void centred41_quad(uint8_t *out, s16 left, s16 cur, s16 right) {
    const s16 u = static_cast<s16>(pick(left, cur) - pick(right, cur));
    const quad q = split41(cur, inner41(u), outer41(u));
    put_quad(out, q.s0, q.s1, q.s2, q.s3);
}

// Co-sited: the sample sits on the first of its four columns and is kept
// there; the other three are the four-tap cubic interpolation at a quarter,
// a half and three quarters of the way to the next sample, written as
// offsets from cur (their weights sum to 0): at a half it is the 4:2:0
// MPEG-2 rule, (-1, 9, 9, -1) / 16; at a quarter (-7, 105, 35, -5) / 128
// and at three quarters its mirror.
FYRN_ROW_KERNEL s16 clip255(s16 v) { return v < 0 ? s16{0} : v > 255 ? s16{255} : v; }

FYRN_ROW_KERNEL void cosited41_quad(uint8_t *out, s16 left, s16 cur, s16 right, s16 right2) {
    const s16 p = pick(left, cur);
    const s16 a = pick(right, cur);
    const s16 b = pick(right2, a);
    const s16 q1 = static_cast<s16>(35 * a - 23 * cur - 7 * p - 5 * b);
    const s16 q2 = static_cast<s16>(9 * a - 7 * cur - p - b);
    const s16 q3 = static_cast<s16>(105 * a - 93 * cur - 5 * p - 7 * b);
    put_quad(out, cur, clip255(static_cast<s16>(cur + static_cast<s16>(q1 + 64) / 128)),
             clip255(static_cast<s16>(cur + static_cast<s16>(q2 + 8) / 16)),
             clip255(static_cast<s16>(cur + static_cast<s16>(q3 + 64) / 128)));
}

// A chroma row of n samples widened fourfold into out (4 * n samples);
// neighbours beyond the row are clamped, and the samples whose neighbours
// all lie inside it take the vector loop.
FYRN_ROW_KERNEL void horizontal_centred41(uint8_t *__restrict out, const uint8_t *__restrict c, int n) {
    auto at = [c, n](int i) -> s16 { return c[std::clamp(i, 0, n - 1)]; };
    const int lo = std::min(1, n), hi = std::max(n - 1, lo);
    for (int i = 0; i < lo; ++i) centred41_quad(out + 4 * i, at(i - 1), c[i], at(i + 1));
    for (int i = lo; i < hi; ++i) centred41_quad(out + 4 * i, c[i - 1], c[i], c[i + 1]);
    for (int i = hi; i < n; ++i) centred41_quad(out + 4 * i, at(i - 1), c[i], at(i + 1));
}

FYRN_ROW_KERNEL void horizontal_cosited41(uint8_t *__restrict out, const uint8_t *__restrict c, int n) {
    auto at = [c, n](int i) -> s16 { return c[std::clamp(i, 0, n - 1)]; };
    const int lo = std::min(1, n), hi = std::max(n - 2, lo);
    for (int i = 0; i < lo; ++i) cosited41_quad(out + 4 * i, at(i - 1), c[i], at(i + 1), at(i + 2));
    for (int i = lo; i < hi; ++i) cosited41_quad(out + 4 * i, c[i - 1], c[i], c[i + 1], c[i + 2]);
    for (int i = hi; i < n; ++i) cosited41_quad(out + 4 * i, at(i - 1), c[i], at(i + 1), at(i + 2));
}

// ---- narrowing: a full row back into n chroma samples ----

// Centred: the mean of the samples one chroma sample was split into.
template <typename T>
FYRN_ROW_KERNEL void narrow_centred21(T *__restrict out, const T *__restrict r, int n) {
    for (int x = 0; x < n; ++x) out[x] = static_cast<T>((r[2 * x] + r[2 * x + 1] + 1) >> 1);
}
FYRN_ROW_KERNEL void narrow_centred41(uint8_t *__restrict out, const uint8_t *__restrict r, int n) {
    for (int x = 0; x < n; ++x)
        out[x] = static_cast<uint8_t>((r[4 * x] + r[4 * x + 1] + r[4 * x + 2] + r[4 * x + 3] + 2) >> 2);
}
// Co-sited: the sample of the column the chroma sits on.
template <int step, typename T>
FYRN_ROW_KERNEL void narrow_cosited(T *__restrict out, const T *__restrict r, int n) {
    for (int x = 0; x < n; ++x) out[x] = r[step * x];
}

}  // namespace chroma
