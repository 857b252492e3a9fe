// Per-sample rules shared by chroma upsampling and re-interlacing. Each
// split keeps the weighted sum of its outputs equal to the source sample, so
// the matching downsampling gives the source back exactly.
#pragma once

#include <cstdint>

#include "include/fyrn.h"


namespace chroma {

// Every intermediate value of these rules lies well within 16 bits; keeping
// the arithmetic in int16_t lets row loops work on eight samples per vector
// instead of four.
using s16 = int16_t;

// A neighbour 64 or more away is an edge: it counts as the sample itself.
// Written as selects without short-circuits so row loops stay vectorizable.
constexpr s16 pick(s16 x, s16 cur) {
    const s16 d = static_cast<s16>(x - cur);
    return ((d < 64) & (d > -64)) ? x : cur;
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

// The 4:1 split of cur by an inner and an outer offset: four samples, left
// to right, that sum to 4 * cur, so that their mean is cur again, also
// where they clip. The outer pair (first and last) is the 1:1 split of cur
// by outer, the inner pair (second and third) the 1:1 split by inner; both
// clip against the same bounds of cur, so the four keep the order of the
// offsets. Holds for every offset the upsampling can produce (|o| <= 32).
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

// x / 3 for 0 <= x <= 255 as one high-half multiply.
constexpr s16 third(s16 x) { return static_cast<s16>((x * 21846) >> 16); }

// The near sample of the 3:1 pair with 3 * near + far = 4 * cur; far is
// 4 * cur - 3 * near. Every correction of the rule keeps near as close to
// cur + g as lets both samples lie in 0..255, that is between the largest
// of 0 and cur - (255 - cur) / 3 and the least of 255 and cur + cur / 3:
// bounds of the sample alone, so the split is one clamp.
constexpr s16 split31_near(s16 cur, s16 g) {
    const s16 lo = static_cast<s16>(cur - third(static_cast<s16>(255 - cur)));
    const s16 hi = static_cast<s16>(cur + third(cur));
    const s16 lo0 = lo > 0 ? lo : s16{0};
    const s16 hi255 = hi < 255 ? hi : s16{255};
    const s16 f = static_cast<s16>(cur + g);
    return f < lo0 ? lo0 : f > hi255 ? hi255 : f;
}

// ---- row kernels of the vertical steps ----
//
// Both write two output rows from a line and its two neighbours (already
// resolved at the plane's edges); both splits are clamps, with no branch.

// The neighbour's offset from cur, or 0 for an edge: pick(x, cur) - cur.
FYRN_ROW_KERNEL s16 pick_offset(s16 x, s16 cur) {
    const s16 d = static_cast<s16>(x - cur);
    return static_cast<s16>((d < 0 ? -d : d) < 64 ? d : 0);
}

// Frame-wise: row_a and row_b get the 1:1 pair of each sample of cur.
FYRN_ROW_KERNEL void rows11(uint8_t *__restrict row_a, uint8_t *__restrict row_b, const uint8_t *__restrict up,
                            const uint8_t *__restrict cur, const uint8_t *__restrict down, int n) {
    for (int x = 0; x < n; ++x) {
        const s16 c = cur[x];
        const s16 o = static_cast<s16>(static_cast<s16>(pick_offset(up[x], c) - pick_offset(down[x], c) + 4) / 8);
        const s16 a = split11_first(c, o);
        row_a[x] = static_cast<uint8_t>(a);
        row_b[x] = static_cast<uint8_t>(2 * c - a);
    }
}

// Field-wise: near_row and far_row get the 3:1 pair of each sample of cur.
// The top field's slope runs from the line above to the line below, the
// bottom field's the other way.
template <bool top_field>
FYRN_ROW_KERNEL void rows31(uint8_t *__restrict near_row, uint8_t *__restrict far_row,
                            const uint8_t *__restrict up, const uint8_t *__restrict cur,
                            const uint8_t *__restrict down, int n) {
    for (int x = 0; x < n; ++x) {
        const s16 c = cur[x];
        const s16 p = pick_offset(up[x], c), q = pick_offset(down[x], c);
        const s16 g = static_cast<s16>(static_cast<s16>((top_field ? p - q : q - p) + 8) / 16);
        const s16 nr = split31_near(c, g);
        near_row[x] = static_cast<uint8_t>(nr);
        far_row[x] = static_cast<uint8_t>(4 * c - 3 * nr);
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

constexpr int strip = 2048;  // columns of one ring line: 12 KiB of stack at most

template <int lines>
using group_lines = uint8_t[lines][strip];

template <int lines, typename step_t>
FYRN_ROW_KERNEL void walk_groups(step_t &step, int first, int end, int groups, int x0, int n) {
    group_lines<lines> ring[3];
    group_lines<lines> *prev = &ring[0], *cur = &ring[1], *next = &ring[2];
    if (first > 0) step.make(*prev, first - 1, x0, n);
    step.make(*cur, first, x0, n);
    for (int g = first; g < end; ++g) {
        const bool last = g + 1 == groups;
        if (!last) step.make(*next, g + 1, x0, n);
        step.emit(g, x0, n, g > 0 ? *prev : nullptr, *cur, last ? nullptr : *next);
        group_lines<lines> *done = prev;
        prev = cur;
        cur = next;
        next = done;
    }
}

// The field-wise step for group g of four rows, which start at rows, from
// the group's lines (top field first) and its neighbours (null at the
// plane's edges): rows 0 and 2 come from the top field's line, 0 the
// nearer; rows 3 and 1 from the bottom field's, 3 the nearer.
FYRN_ROW_KERNEL void field_group(uint8_t *rows, int width, int n, const uint8_t (*prev)[strip],
                                 const uint8_t (*cur)[strip], const uint8_t (*next)[strip]) {
    if (!prev) prev = cur;
    if (!next) next = cur;
    const int64_t w = width;
    rows31<true>(rows, rows + 2 * w, prev[0], cur[0], next[0], n);
    rows31<false>(rows + 3 * w, rows + w, prev[1], cur[1], next[1], n);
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
