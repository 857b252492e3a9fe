// Per-sample rules shared by chroma upsampling and re-interlacing. Each
// split keeps the weighted sum of its outputs equal to the source sample, so
// the matching downsampling gives the source back exactly.
#pragma once

#include <cstdint>

#include "include/fyrn.h"


namespace chroma {

// Every intermediate value of these rules lies well within 16 bits for
// 8-bit samples; keeping the arithmetic in int16_t lets row loops work on
// eight samples per vector instead of four. 16-bit samples take int32_t.
using s16 = int16_t;

// What the rules need of a sample type: the arithmetic type, the largest
// sample, and the edge distance (64 in 8-bit code values, scaled with the
// samples at 16 bits).
template <typename T>
struct sample;
template <>
struct sample<uint8_t> {
    using W = int16_t;
    static constexpr W max = 255;
    static constexpr W edge = 64;
    // x / 3 for 0 <= x <= 255 as one high-half multiply.
    static constexpr W third(W x) { return static_cast<W>((x * 21846) >> 16); }
};
template <>
struct sample<uint16_t> {
    using W = int32_t;
    static constexpr W max = 65535;
    static constexpr W edge = 64 << 8;
    // x / 3 for 0 <= x <= 65535 as one multiply and shift (unsigned, so
    // that the product may pass 2^31).
    static constexpr W third(W x) { return static_cast<W>((static_cast<uint32_t>(x) * 43691u) >> 17); }
};
template <typename T>
using wide = typename sample<T>::W;

// A neighbour 64 or more away is an edge: it counts as the sample itself.
// Written as selects without short-circuits so row loops stay vectorizable.
template <typename T = uint8_t>
constexpr wide<T> pick(wide<T> x, wide<T> cur) {
    using W = wide<T>;
    const W d = static_cast<W>(x - cur);
    return ((d < sample<T>::edge) & (d > -sample<T>::edge)) ? x : cur;
}

// The first of the 1:1 pair (cur + o, cur - o), clipped so that both lie in
// 0..max and still sum to 2 * cur; the second is 2 * cur minus it. Clipping
// either member of the pair is the same as keeping the first between
// 2 * cur - max and 2 * cur (and within 0..max), which needs no branches;
// it holds for every offset the upsampling can produce (|o| <= edge / 2).
template <typename T = uint8_t>
constexpr wide<T> split11_first(wide<T> cur, wide<T> o) {
    using W = wide<T>;
    constexpr W max = sample<T>::max;
    const W twice = static_cast<W>(2 * cur);
    const W lo = twice - max > 0 ? static_cast<W>(twice - max) : W{0};
    const W hi = twice < max ? twice : max;
    const W a = static_cast<W>(cur + o);
    return a < lo ? lo : a > hi ? hi : a;
}

// The 4:1 split of cur by an inner and an outer offset: four samples, left
// to right, that sum to 4 * cur, so that their mean is cur again, also
// where they clip. The outer pair (first and last) is the 1:1 split of cur
// by outer, the inner pair (second and third) the 1:1 split by inner; both
// clip against the same bounds of cur, so the four keep the order of the
// offsets. Holds for every offset the upsampling can produce (|o| <= 32).
// 4:1:1 is an 8-bit format only.
struct quad {
    s16 s0, s1, s2, s3;
};
constexpr quad split41(s16 cur, s16 inner, s16 outer) {
    const s16 a = split11_first(cur, outer), b = split11_first(cur, inner);
    return {a, b, static_cast<s16>(2 * cur - b), static_cast<s16>(2 * cur - a)};
}

// The offsets of the centred 4:1 split from the difference u of the left
// and right neighbours (each already picked): the four luma columns lie
// 1.5 and 0.5 columns either side of the sample, its neighbours four
// columns away, so the outer offset is 3/16 of u and the inner one 1/16.
constexpr s16 inner41(s16 u) { return static_cast<s16>(static_cast<s16>(u + 8) / 16); }
constexpr s16 outer41(s16 u) { return static_cast<s16>(static_cast<s16>(3 * u + 8) / 16); }

// The near sample of the 3:1 pair with 3 * near + far = 4 * cur; far is
// 4 * cur - 3 * near. Every correction of the rule keeps near as close to
// cur + g as lets both samples lie in 0..max, that is between the largest
// of 0 and cur - (max - cur) / 3 and the least of max and cur + cur / 3:
// bounds of the sample alone, so the split is one clamp.
template <typename T = uint8_t>
constexpr wide<T> split31_near(wide<T> cur, wide<T> g) {
    using W = wide<T>;
    constexpr W max = sample<T>::max;
    const W lo = static_cast<W>(cur - sample<T>::third(static_cast<W>(max - cur)));
    const W hi = static_cast<W>(cur + sample<T>::third(cur));
    const W lo0 = lo > 0 ? lo : W{0};
    const W hi_max = hi < max ? hi : max;
    const W f = static_cast<W>(cur + g);
    return f < lo0 ? lo0 : f > hi_max ? hi_max : f;
}

// ---- row kernels of the vertical steps ----
//
// Both write two output rows from a line and its two neighbours (already
// resolved at the plane's edges); both splits are clamps, with no branch.

// The neighbour's offset from cur, or 0 for an edge: pick(x, cur) - cur.
template <typename T>
FYRN_ROW_KERNEL wide<T> pick_offset(wide<T> x, wide<T> cur) {
    using W = wide<T>;
    const W d = static_cast<W>(x - cur);
    return static_cast<W>((d < 0 ? -d : d) < sample<T>::edge ? d : 0);
}

// Frame-wise: row_a and row_b get the 1:1 pair of each sample of cur.
template <typename T>
FYRN_ROW_KERNEL void rows11(T *__restrict row_a, T *__restrict row_b, const T *__restrict up,
                            const T *__restrict cur, const T *__restrict down, int n) {
    using W = wide<T>;
    for (int x = 0; x < n; ++x) {
        const W c = cur[x];
        const W o = static_cast<W>(static_cast<W>(pick_offset<T>(up[x], c) - pick_offset<T>(down[x], c) + 4) / 8);
        const W a = split11_first<T>(c, o);
        row_a[x] = static_cast<T>(a);
        row_b[x] = static_cast<T>(2 * c - a);
    }
}

// Field-wise: near_row and far_row get the 3:1 pair of each sample of cur.
// The top field's slope runs from the line above to the line below, the
// bottom field's the other way.
template <typename T, bool top_field>
FYRN_ROW_KERNEL void rows31(T *__restrict near_row, T *__restrict far_row, const T *__restrict up,
                            const T *__restrict cur, const T *__restrict down, int n) {
    using W = wide<T>;
    for (int x = 0; x < n; ++x) {
        const W c = cur[x];
        const W p = pick_offset<T>(up[x], c), q = pick_offset<T>(down[x], c);
        const W g = static_cast<W>(static_cast<W>((top_field ? p - q : q - p) + 8) / 16);
        const W nr = split31_near<T>(c, g);
        near_row[x] = static_cast<T>(nr);
        far_row[x] = static_cast<T>(4 * c - 3 * nr);
    }
}

// ---- the walk over groups of lines ----
//
// The vertical steps need each line's neighbours. walk_groups hands step
// the groups first ... end - 1 of a plane (lines lines each, within a strip
// of n columns from x0) together with the previous and the next group, which
// step.make has turned into lines in a ring on the stack; a group at the
// plane's edge gets a null neighbour. Each group is made before the group
// before it is emitted, so a step may emit into the rows it makes from.

// Columns of one ring line: 2048 8-bit samples or 1024 16-bit ones, so that
// a ring of lines (12 KiB at most) stays in the first-level cache beside
// the rows it is emitted into.
template <typename T>
inline constexpr int strip_of = 2048 / static_cast<int>(sizeof(T));

template <typename T, int lines>
using group_lines = T[lines][strip_of<T>];

template <typename T, int lines, typename step_t>
FYRN_ROW_KERNEL void walk_groups(step_t &step, int first, int end, int groups, int x0, int n) {
    group_lines<T, lines> ring[3];
    group_lines<T, lines> *prev = &ring[0], *cur = &ring[1], *next = &ring[2];
    if (first > 0) step.make(*prev, first - 1, x0, n);
    step.make(*cur, first, x0, n);
    for (int g = first; g < end; ++g) {
        const bool last = g + 1 == groups;
        if (!last) step.make(*next, g + 1, x0, n);
        step.emit(g, x0, n, g > 0 ? *prev : nullptr, *cur, last ? nullptr : *next);
        group_lines<T, lines> *done = prev;
        prev = cur;
        cur = next;
        next = done;
    }
}

// The field-wise step for group g of four rows, which start at rows, from
// the group's lines (top field first) and its neighbours (null at the
// plane's edges): rows 0 and 2 come from the top field's line, 0 the
// nearer; rows 3 and 1 from the bottom field's, 3 the nearer.
template <typename T>
FYRN_ROW_KERNEL void field_group(T *rows, int width, int n, const T (*prev)[strip_of<T>],
                                 const T (*cur)[strip_of<T>], const T (*next)[strip_of<T>]) {
    if (!prev) prev = cur;
    if (!next) next = cur;
    const int64_t w = width;
    rows31<T, true>(rows, rows + 2 * w, prev[0], cur[0], next[0], n);
    rows31<T, false>(rows + 3 * w, rows + w, prev[1], cur[1], next[1], n);
}

// ---- bands of the conversions ----
//
// The host services run these through the worker pool; each converts whole
// units, and any split of a frame's units gives the same bytes.

// Units of from_420p: chroma lines, or pairs of lines (groups of four rows)
// when interlaced.
int upsample_units(const fyrn_image420 *src);
void upsample_band(fyrn_image *dst, const fyrn_image420 *src, bool mpeg1, int first_unit, int end_unit);

// Units of to_420p: output chroma lines, or pairs of them when interlaced.
int downsample_units(const fyrn_image *src);
void downsample_band(fyrn_image420 *dst, const fyrn_image *src, bool mpeg1, int first_unit, int end_unit);

// Units of the re-interlacing: strips of reil_columns columns, since it
// works in place down whole columns.
constexpr int reil_columns = 64;
int reil_units(const fyrn_image *image);
void reil_band(fyrn_image *image, bool to_interlaced, int first_unit, int end_unit);

}  // namespace chroma
