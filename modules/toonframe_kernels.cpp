// Row kernels of the toonframe deinterlacer.
//
// Every hot loop runs over a row, or a block of columns of it, with plain
// indexing, selects instead of branches and restrict-qualified rows, so that
// the compiler turns it into vector code; the band functions only pick the
// rows and blocks that need work. Each result is bit-exact, position by
// position, with the plain versions in tests/unit/toonframe_reference.h.
#include "modules/toonframe_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include "modules/samples.h"

namespace toonframe {
namespace {

// Squared differences summed over Y, Cb and Cr never exceed this.
constexpr int max_square_sum = 3 * 255 * 255;
// Nor does the spread of three frames summed over three rows and planes.
constexpr int max_spread_sum = 9 * (2 * 85 * 85 + 170 * 170);

constexpr int ring_rows = 2 * evidence_pairs + 1;


// Marks gather along the outlines of moving shapes and leave most of a row
// empty; the costly kernels skip column blocks of this width without one.
constexpr int block_width = 32;

template <typename T>
FYRN_ROW_KERNEL T *row_of(T *plane, int w, int y) {
    return plane + static_cast<ptrdiff_t>(y) * w;
}

// Thresholds are given in 8-bit code values. At 16 bits a level (a
// difference, a root) is scaled by 256 and a squared difference by 65536,
// so that 8-bit content carried at 16 bits (each sample shifted up by 8)
// meets every threshold exactly where the 8-bit frame does.
template <typename T>
inline constexpr int32_t level_scale = sizeof(T) == 1 ? 1 : 256;
template <typename T>
inline constexpr int64_t square_scale = sizeof(T) == 1 ? 1 : 65536;
template <typename T>
inline constexpr int32_t sample_top = std::numeric_limits<T>::max();
// The sums of squared differences of detect_row: ints for 8-bit samples, 64
// bits for 16 (three squares of 65535 pass 2^32).
template <typename T>
using square_sum_t = std::conditional_t<sizeof(T) == 1, int, int64_t>;

FYRN_ROW_KERNEL int avg2(int a, int b) { return (a + b + 1) >> 1; }

// avg2 in the samples' own lanes: (a | b) - ((a ^ b) >> 1) is (a + b + 1) >> 1
// without the carry, so that 16-bit samples stay in 16-bit lanes.
template <typename T>
FYRN_ROW_KERNEL T avg_of(T a, T b) {
    if constexpr (sizeof(T) == 1) return static_cast<T>(avg2(a, b));
    else return static_cast<T>((a | b) - ((a ^ b) >> 1));
}

// 16 * noise brought into a range where the comparison keeps its meaning: a
// negative threshold lets every difference pass, one at the largest square
// sum lets none pass.
FYRN_ROW_KERNEL int square_threshold(int noise) {
    const int64_t t = 16 * static_cast<int64_t>(noise);
    return static_cast<int>(std::clamp<int64_t>(t, -1, max_square_sum));
}

// The same at the depth of T: 16 * noise squared 8-bit code values.
template <typename T>
FYRN_ROW_KERNEL square_sum_t<T> square_threshold_at(int noise) {
    if constexpr (sizeof(T) == 1) {
        return square_threshold(noise);
    } else {
        const int64_t t = 16 * static_cast<int64_t>(noise) * square_scale<T>;
        return std::clamp<int64_t>(t, -1, 3 * int64_t{sample_top<T>} * sample_top<T>);
    }
}

// For whole numbers a^2 > 16 * noise is |a| > comb_root(noise), 0 to 255
// (255: nothing exceeds it; 0 also for negative noise, where only a
// difference of 0 stays below).
FYRN_ROW_KERNEL int comb_root(int noise) {
    const int t = square_threshold(noise);
    int root = 0;
    while (root < 255 && (root + 1) * (root + 1) <= t) ++root;
    return root;
}

// The root as a level at the depth of T; 255, which nothing exceeds at 8
// bits, stays past every difference at 16.
template <typename T>
FYRN_ROW_KERNEL int comb_root_at(int noise) {
    const int root = comb_root(noise);
    return root == 255 ? sample_top<T> : root * level_scale<T>;
}

FYRN_ROW_KERNEL bool row_any(const uint8_t *__restrict row, int w) {
    uint8_t any = 0;
    for (int x = 0; x < w; ++x) any |= row[x];
    return any != 0;
}

// One tested row c between its neighbours u (above) and d (below), all three
// planes; writes the pair's marks and returns how many columns it marked.
// dot_min is -3 for the inner pairs and 1 (strictly positive) for the last
// pair.
template <typename T, typename S = square_sum_t<T>>
FYRN_ROW_KERNEL int detect_row(const T *__restrict uy, const T *__restrict ub, const T *__restrict ur,
                               const T *__restrict cy, const T *__restrict cb, const T *__restrict cr,
                               const T *__restrict dy, const T *__restrict db, const T *__restrict dr,
                               uint8_t *__restrict out, int w, S t, S dot_min) {
    int marks = 0;
    for (int x = 0; x < w; ++x) {
        const S ay = uy[x] - cy[x], ab = ub[x] - cb[x], ar = ur[x] - cr[x];
        const S by = dy[x] - cy[x], bb = db[x] - cb[x], br = dr[x] - cr[x];
        const S dot = ay * by + ab * bb + ar * br;
        const S aa = ay * ay + ab * ab + ar * ar;
        const S bbs = by * by + bb * bb + br * br;
        const bool combed = dot >= dot_min && aa > t && bbs > t;
        out[x] = combed ? mark_luma : 0;
        marks += combed;
    }
    return marks;
}

template <typename T>
FYRN_ROW_KERNEL T absdiff(T a, T b) {
    return static_cast<T>(std::max(a, b) - std::min(a, b));
}

// Whether the tested row c equals its upper neighbour u, or its lower
// neighbour d, in every plane across the block.
template <typename T>
FYRN_ROW_KERNEL bool one_side_equal(const T *__restrict uy, const T *__restrict ub, const T *__restrict ur,
                                    const T *__restrict cy, const T *__restrict cb, const T *__restrict cr,
                                    const T *__restrict dy, const T *__restrict db, const T *__restrict dr,
                                    int n) {
    T up = 0, down = 0;
    for (int x = 0; x < n; ++x) {
        up |= (uy[x] ^ cy[x]) | (ub[x] ^ cb[x]) | (ur[x] ^ cr[x]);
        down |= (dy[x] ^ cy[x]) | (db[x] ^ cb[x]) | (dr[x] ^ cr[x]);
    }
    return up == 0 || down == 0;
}

// Whether any column of the block could comb at all: |a|^2 > t needs the
// largest of a's three components above r, the largest whole number with
// 3 r^2 <= t, and so does |b|^2. Found in the samples' own lanes, it spares
// flat and noisy blocks the 64-bit sums of 16-bit samples.
template <typename T>
FYRN_ROW_KERNEL bool could_comb(const T *__restrict uy, const T *__restrict ub, const T *__restrict ur,
                                const T *__restrict cy, const T *__restrict cb, const T *__restrict cr,
                                const T *__restrict dy, const T *__restrict db, const T *__restrict dr, int n,
                                T r) {
    uint8_t any = 0;
    for (int x = 0; x < n; ++x) {
        const T up = std::max(std::max(absdiff(uy[x], cy[x]), absdiff(ub[x], cb[x])), absdiff(ur[x], cr[x]));
        const T down = std::max(std::max(absdiff(dy[x], cy[x]), absdiff(db[x], cb[x])), absdiff(dr[x], cr[x]));
        any |= static_cast<uint8_t>((up > r) & (down > r));
    }
    return any != 0;
}

// r of could_comb for a threshold t >= 0 of square_threshold_at: at most
// the largest sample, since t never passes three of its squares.
FYRN_ROW_KERNEL int64_t component_root(int64_t t) {
    const int64_t third = t / 3;
    auto r = static_cast<int64_t>(std::sqrt(static_cast<double>(third)));
    while (r * r > third) --r;
    while ((r + 1) * (r + 1) <= third) ++r;
    return r;
}

// Adds, for every column, the squared spread of three frames' samples
// around their truncated mean. One sample's spread is at most
// 2 * 85^2 + 170^2 = 43350, so it is formed in 16-bit lanes and only the sum
// over rows and planes needs 32 bits. At 16 bits the same in 32-bit lanes
// (2 * 21845^2 + 43690^2 < 2^32), summed in 64 bits, around the mean
// truncated to an 8-bit code value, as the 8-bit rule truncates it: 8-bit
// content carried at 16 bits spreads exactly 65536 times as far (a mean off
// by less than a code value adds at most three code values squared).
template <typename T>
struct spread_lanes {
    using u = uint16_t;
    using s = int16_t;
    using sum = int32_t;
};
template <>
struct spread_lanes<uint16_t> {
    using u = uint32_t;
    using s = int32_t;
    using sum = int64_t;
};
template <typename T, typename U = typename spread_lanes<T>::u, typename D = typename spread_lanes<T>::s,
          typename Sum = typename spread_lanes<T>::sum>
FYRN_ROW_KERNEL void add_spread(Sum *__restrict sum, const T *__restrict p0, const T *__restrict p1,
                                const T *__restrict p2, int n) {
    constexpr U scale = level_scale<T>;
    for (int x = 0; x < n; ++x) {
        const U a = p0[x], b = p1[x], c = p2[x];
        const U m = static_cast<U>(static_cast<U>(static_cast<U>(a + b + c) / (3 * scale)) * scale);
        const D da = static_cast<D>(a - m), db = static_cast<D>(b - m), dc = static_cast<D>(c - m);
        const U spread = static_cast<U>(static_cast<U>(da * da) + static_cast<U>(db * db) + static_cast<U>(dc * dc));
        if constexpr (std::is_same_v<Sum, uint32_t>) {
            // Saturated, not wrapped (see motion_rows).
            const Sum total = sum[x] + spread;
            sum[x] = total < spread ? std::numeric_limits<Sum>::max() : total;
        } else {
            sum[x] += spread;
        }
    }
}

// Clears the marks where the spread stays below limit; returns how many
// columns it cleared.
template <typename Sum>
FYRN_ROW_KERNEL int clear_still(uint8_t *__restrict marks, const Sum *__restrict sum, Sum limit, int w) {
    int cleared = 0;
    for (int x = 0; x < w; ++x) {
        const bool still = (marks[x] != 0) & (sum[x] < limit);
        marks[x] = still ? 0 : marks[x];
        cleared += still;
    }
    return cleared;
}

// Widening is a running OR over a window of 2 * grow + 1 positions. It is
// built from the row's marks, padded with grow empty positions at each end,
// as a table of ORs over windows of 1, 2, 4, ... p positions (p the largest
// power of two within the window); two windows of p, overlapping, then
// cover the whole window. Each level is one vectorisable pass over the row.
FYRN_ROW_KERNEL void pad_marks(uint8_t *__restrict padded, const uint8_t *__restrict marks, int w) {
    for (int x = 0; x < w; ++x) padded[x] = marks[x] != 0;
}

FYRN_ROW_KERNEL void or_shifted(uint8_t *__restrict dst, const uint8_t *__restrict src,
                                const uint8_t *__restrict ahead, int n) {
    for (int i = 0; i < n; ++i) dst[i] = src[i] | ahead[i];
}

// Positions inside a window of a mark become marked.
FYRN_ROW_KERNEL void mark_widened(uint8_t *__restrict marks, const uint8_t *__restrict left,
                                  const uint8_t *__restrict right, int w) {
    for (int x = 0; x < w; ++x) marks[x] = (marks[x] | left[x] | right[x]) != 0 ? mark_luma : 0;
}

template <typename T>
FYRN_ROW_KERNEL void copy_row(T *out, const T *c, int w) {
    std::memcpy(out, c, static_cast<size_t>(w) * sizeof(T));
}

// Marked positions of an inner bottom-field row take the vertical mean.
template <typename T>
FYRN_ROW_KERNEL void simple_row(T *__restrict out, const uint8_t *__restrict marks, const T *__restrict above,
                                const T *__restrict cur, const T *__restrict below, int x0, int x1) {
    for (int x = x0; x < x1; ++x) {
        const T v = avg_of(above[x], below[x]), keep = cur[x];
        out[x] = marks[x] ? v : keep;
    }
}

// Marked positions take src, the others cur.
template <typename T>
FYRN_ROW_KERNEL void select_row(T *__restrict out, const uint8_t *__restrict marks, const T *__restrict src,
                                const T *__restrict cur, int w) {
    for (int x = 0; x < w; ++x) {
        const T v = src[x], keep = cur[x];
        out[x] = marks[x] ? v : keep;
    }
}

template <typename T>
FYRN_ROW_KERNEL void show_row(T *__restrict out, const uint8_t *__restrict marks, const T *__restrict cur, T mark,
                              int w) {
    for (int x = 0; x < w; ++x) {
        const T keep = cur[x];
        out[x] = marks[x] ? mark : keep;
    }
}

template <typename T>
FYRN_ROW_KERNEL void blend_edge_row(T *__restrict out, const uint8_t *__restrict marks, const T *__restrict a,
                                    const T *__restrict b, const T *__restrict cur, int w) {
    for (int x = 0; x < w; ++x) {
        const T v = avg_of(a[x], b[x]), keep = cur[x];
        out[x] = marks[x] ? v : keep;
    }
}

template <typename T>
FYRN_ROW_KERNEL void blend_row(T *__restrict out, const uint8_t *__restrict marks, const T *__restrict above,
                               const T *__restrict cur, const T *__restrict below, int w) {
    for (int x = 0; x < w; ++x) {
        const T keep = cur[x];
        const T v = avg_of(keep, avg_of(above[x], below[x]));
        out[x] = marks[x] ? v : keep;
    }
}

// The lanes of the smart mode's search and of the field rule's zig-zag:
// 16 bits for 8-bit samples, 32 for 16-bit ones.
template <typename T>
using work_lane_t = std::conditional_t<sizeof(T) == 1, int16_t, int32_t>;
template <typename L>
FYRN_ROW_KERNEL L abs_in(int v) {
    return static_cast<L>(v < 0 ? -v : v);
}
template <typename L>
FYRN_ROW_KERNEL L avg_in(int a, int b) {
    return static_cast<L>((a + b + 1) >> 1);
}

// One candidate of the edge search: the row below at a shift matched
// against the pixel above, e its difference. A strictly better match
// replaces the pair (p, q) to interpolate from, so ties keep the smaller
// shift.
template <typename L>
FYRN_ROW_KERNEL void consider(L e, L pv, L qv, L &best, L &p, L &q) {
    const bool better = e < best;
    p = better ? pv : p;
    q = better ? qv : q;
    best = better ? e : best;
}
// The lanes of the smart mode: 16 bits for either depth. 8-bit samples
// work in signed lanes, where every value lies in -255 ... 510; 16-bit ones
// in unsigned lanes, where the search takes only magnitudes of differences
// (max - min), means without the carry (avg_of) and unsigned comparisons,
// so that no value leaves 0 ... 65535.
template <typename T>
using smart_lane_t = std::conditional_t<sizeof(T) == 1, int16_t, uint16_t>;
template <typename L>
FYRN_ROW_KERNEL L smart_diff(L a, L b) {
    if constexpr (std::is_signed_v<L>) return abs_in<L>(a - b);
    else return static_cast<L>(std::max(a, b) - std::min(a, b));
}
template <typename L>
FYRN_ROW_KERNEL L smart_mean(L a, L b) {
    if constexpr (std::is_signed_v<L>) return avg_in<L>(a, b);
    else return avg_of(a, b);
}

// The edge-directed interpolation of columns x0 ... x1 - 1 of an inner
// bottom-field row. Every sample is loaded up front and every choice is a
// select, so that all lanes take one path; a search that found nothing
// leaves best at g and is not taken. 16-bit lanes hold every value, twice
// as many per vector as ints (the vertical difference below which no
// search is made is in 8-bit code values).
template <typename T, typename L = smart_lane_t<T>>
FYRN_ROW_KERNEL void smart_row(T *__restrict out, const uint8_t *__restrict marks, const T *__restrict above,
                               const T *__restrict cur, const T *__restrict below, int x0, int x1) {
    for (int x = x0; x < x1; ++x) {
        const L a = above[x], b = below[x];
        const L al1 = above[x - 1], al2 = above[x - 2], al3 = above[x - 3];
        const L ar1 = above[x + 1], ar2 = above[x + 2], ar3 = above[x + 3];
        const L bl1 = below[x - 1], bl2 = below[x - 2], bl3 = below[x - 3];
        const L bl4 = below[x - 4], bl5 = below[x - 5], bl6 = below[x - 6];
        const L br1 = below[x + 1], br2 = below[x + 2], br3 = below[x + 3];
        const L br4 = below[x + 4], br5 = below[x + 5], br6 = below[x + 6];
        const T keep = cur[x];
        const uint8_t marked = marks[x];

        const L g0 = smart_diff<L>(a, b);
        // A mean lies between the vertical neighbours when exactly one of
        // them is below it.
        const L lo = std::min(a, b), hi = std::max(a, b);
        L r = smart_mean<L>(a, b), g = g0;

        // Left: shifts 2 ... 6 to the left; half the shift places the pair
        // (above right, below left) on the edge through the missing pixel.
        L best = g, p = 0, q = 0;
        consider(smart_diff<L>(a, bl2), ar1, bl1, best, p, q);
        consider(smart_diff<L>(a, bl3), ar1, bl1, best, p, q);
        consider(smart_diff<L>(a, bl4), ar2, bl2, best, p, q);
        consider(smart_diff<L>(a, bl5), ar2, bl2, best, p, q);
        consider(smart_diff<L>(a, bl6), ar3, bl3, best, p, q);
        L pq = smart_diff<L>(p, q), mid = smart_mean<L>(p, q);
        bool take = (best < g) & (pq < g) & (mid > lo) & (mid <= hi);
        r = take ? mid : r;
        g = take ? pq : g;

        // Right: the mirror image, against what the left search left.
        best = g;
        consider(smart_diff<L>(a, br2), al1, br1, best, p, q);
        consider(smart_diff<L>(a, br3), al1, br1, best, p, q);
        consider(smart_diff<L>(a, br4), al2, br2, best, p, q);
        consider(smart_diff<L>(a, br5), al2, br2, best, p, q);
        consider(smart_diff<L>(a, br6), al3, br3, best, p, q);
        pq = smart_diff<L>(p, q);
        mid = smart_mean<L>(p, q);
        take = (best < g) & (pq < g) & (mid > lo) & (mid <= hi);
        r = take ? mid : r;

        // A small vertical difference needs no search at all.
        r = g0 <= 7 * level_scale<T> ? smart_mean<L>(a, b) : r;
        out[x] = marked ? static_cast<T>(r) : keep;
    }
}

// The rows y0 ... y1 - 1 of deint_simple and deint_smart: top field kept,
// last row repeated from the row above, inner bottom-field rows with marks
// rebuilt by row_fn (forced inline, so that each copy of a plane kernel
// gets it compiled for its own target).
template <typename T, typename RowFn>
FYRN_ROW_KERNEL void interpolate_bottom_field(T *out, const uint8_t *mask, const T *c, int w, int h, int y0, int y1,
                                              RowFn row_fn) {
    for (int y = y0; y < y1; ++y) {
        T *o = row_of(out, w, y);
        const uint8_t *marks = row_of(mask, w, y / 2);
        const T *cur = row_of(c, w, y);
        if (y % 2 == 0 || !row_any(marks, w)) {
            copy_row(o, cur, w);
        } else if (y == h - 1) {
            select_row(o, marks, cur - w, cur, w);
        } else {
            row_fn(o, marks, cur - w, cur, cur + w, w);
        }
    }
}

struct simple_fill {
    template <typename T>
    FYRN_ROW_KERNEL void operator()(T *o, const uint8_t *marks, const T *above, const T *cur, const T *below,
                                    int w) const {
        simple_row(o, marks, above, cur, below, 0, w);
    }
};

struct smart_fill {
    template <typename T>
    FYRN_ROW_KERNEL void operator()(T *o, const uint8_t *marks, const T *above, const T *cur, const T *below,
                                    int w) const {
        const int x0 = std::min(smart_margin, w);
        const int x1 = std::max(x0, w - smart_margin);
        simple_row(o, marks, above, cur, below, 0, x0);
        for (int b = x0; b < x1; b += block_width) {
            const int e = std::min(b + block_width, x1);
            if (row_any(marks + b, e - b))
                smart_row(o, marks, above, cur, below, b, e);
            else
                copy_row(o + b, cur + b, e - b);
        }
        simple_row(o, marks, above, cur, below, x1, w);
    }
};

// ---- the field rule and the temporal mode ----


// The luma comb of one tested row c between u and d: both differences
// point the same way and each squared exceeds the threshold. For whole
// numbers a^2 > t is |a| > floor(sqrt(t)), and since the same direction
// already needs both differences non-zero, root is that root, at least 0
// and at most 255 (which nothing exceeds): the test runs in byte lanes. At
// 16 bits root is comb_root_at's, in the samples' lanes.
template <typename T>
FYRN_ROW_KERNEL void comb_row(uint8_t *__restrict out, const T *__restrict u, const T *__restrict c,
                              const T *__restrict d, int w, T root) {
    for (int x = 0; x < w; ++x) {
        const T cu = c[x], uu = u[x], dd = d[x];
        const bool above = (cu > uu) & (cu > dd), below = (cu < uu) & (cu < dd);
        const T du = absdiff(uu, cu), dd_ = absdiff(dd, cu);
        const bool big = (du > root) & (dd_ > root);
        out[x] = static_cast<uint8_t>((above | below) & big);
    }
}

FYRN_ROW_KERNEL void add_into(uint8_t *__restrict out, const uint8_t *__restrict a, int w) {
    for (int x = 0; x < w; ++x) out[x] = static_cast<uint8_t>(out[x] + a[x]);
}
FYRN_ROW_KERNEL void sub_from(uint8_t *__restrict out, const uint8_t *__restrict a, int w) {
    for (int x = 0; x < w; ++x) out[x] = static_cast<uint8_t>(out[x] - a[x]);
}
FYRN_ROW_KERNEL void nonzero_row(uint8_t *__restrict out, const uint8_t *__restrict a, int w) {
    for (int x = 0; x < w; ++x) out[x] = a[x] != 0;
}

// Every position within two columns of a set one becomes set.
FYRN_ROW_KERNEL void spread2_row(uint8_t *__restrict out, const uint8_t *__restrict in, int w) {
    for (int x = 2; x < w - 2; ++x) out[x] = in[x - 2] | in[x - 1] | in[x] | in[x + 1] | in[x + 2];
    for (int x = 0; x < w; x = x == 1 ? std::max(2, w - 2) : x + 1) {
        uint8_t v = 0;
        for (int u = std::max(x - 2, 0); u <= std::min(x + 2, w - 1); ++u) v |= in[u];
        out[x] = v;
    }
}


// Where the comb evidence holds, keeps the positions at which the bottom row
// moved since the previous frame (bottom - prev_bottom) and a top row moves
// towards the next frame (top0, top1 against next0, next1), by at least kb
// and kt in one of the planes; writes the marks and returns their count.
// k 0 lets every position pass; k 256 none.
template <typename T>
struct plane_rows {
    const T *y, *cb, *cr;
};
template <typename T>
FYRN_ROW_KERNEL plane_rows<T> operator+(plane_rows<T> r, int x) {
    return {r.y + x, r.cb + x, r.cr + x};
}
template <typename T>
FYRN_ROW_KERNEL plane_rows<T> rows_at(const fyrn_image &f, int y, int x0) {
    const ptrdiff_t at = static_cast<ptrdiff_t>(y) * f.width + x0;
    return {samples_of<T>(f.y_plane) + at, samples_of<T>(f.cb_plane) + at, samples_of<T>(f.cr_plane) + at};
}
template <typename T>
FYRN_ROW_KERNEL bool rows_equal(plane_rows<T> a, plane_rows<T> b, int n) {
    T any = 0;
    for (int x = 0; x < n; ++x) any |= (a.y[x] ^ b.y[x]) | (a.cb[x] ^ b.cb[x]) | (a.cr[x] ^ b.cr[x]);
    return any == 0;
}

// How far the tested row c zig-zags between u and d beyond the comb
// threshold root: the smaller of the two differences, where both point the
// same way, less root; else 0. Noise below the threshold adds nothing.
template <typename L>
FYRN_ROW_KERNEL L zig_size(L u, L c, L d, L root) {
    const L a = static_cast<L>(u - c), b = static_cast<L>(d - c);
    const bool same = ((a > 0) & (b > 0)) | ((a < 0) & (b < 0));
    const L beyond = static_cast<L>(std::min(abs_in<L>(a), abs_in<L>(b)) - root);
    return (same & (beyond > 0)) ? beyond : L{0};
}

// Where the comb evidence holds, keeps the positions at which the bottom row
// moved since the previous frame (bot against prev_bot) and a top row moves
// towards the next frame (top0, top1 against next0, next1), by at least kb
// and kt in one of the planes; writes the marks and returns their count.
// Over every moved position it also adds up the luma zig-zag of the three
// weaves (when sums is set): this frame's own, its top field with the
// previous bottom field, the next top field with its bottom field.
// moved = 1 where the bottom row c moved since the previous frame's p by at
// least kb, and a top row (a, d) moves towards the next frame's (n, m) by at
// least kt, in one plane; all as separate restrict parameters, or the loop
// stays scalar.
template <typename T>
FYRN_ROW_KERNEL void moved_bytes(uint8_t *__restrict moved, const T *__restrict cy, const T *__restrict cb,
                                 const T *__restrict cr, const T *__restrict py, const T *__restrict pb,
                                 const T *__restrict pr, const T *__restrict ay, const T *__restrict ab,
                                 const T *__restrict ar, const T *__restrict ny, const T *__restrict nb,
                                 const T *__restrict nr, const T *__restrict dy, const T *__restrict db,
                                 const T *__restrict dr, const T *__restrict my, const T *__restrict mb,
                                 const T *__restrict mr, int n, T kb, T kt) {
    for (int x = 0; x < n; ++x) {
        // Pairwise maxima: an initialiser list would keep the loop scalar too.
        const T back = std::max(std::max(absdiff(cy[x], py[x]), absdiff(cb[x], pb[x])), absdiff(cr[x], pr[x]));
        const T ahead0 = std::max(std::max(absdiff(ay[x], ny[x]), absdiff(ab[x], nb[x])), absdiff(ar[x], nr[x]));
        const T ahead1 = std::max(std::max(absdiff(dy[x], my[x]), absdiff(db[x], mb[x])), absdiff(dr[x], mr[x]));
        const T ahead = std::max(ahead0, ahead1);
        moved[x] = static_cast<uint8_t>((back >= kb) & (ahead >= kt));
    }
}

// zig_size in the unsigned lanes of 16-bit samples: the same value from
// magnitudes of differences, never below 0 or past 65535.
FYRN_ROW_KERNEL uint16_t zig_size16(uint16_t u, uint16_t c, uint16_t d, uint16_t root) {
    const bool same = ((u > c) & (d > c)) | ((u < c) & (d < c));
    const uint16_t size = std::min(absdiff(u, c), absdiff(d, c));
    return (same & (size > root)) ? static_cast<uint16_t>(size - root) : uint16_t{0};
}

// The zig-zag sums of the three weaves over the moved positions.
template <typename T, typename L = work_lane_t<T>>
FYRN_ROW_KERNEL void weave_sums(const uint8_t *__restrict moved, const T *__restrict ay, const T *__restrict cy,
                                const T *__restrict dy, const T *__restrict py, const T *__restrict ny,
                                const T *__restrict my, int n, L root, int32_t &own,
                                int32_t &with_prev, int32_t &with_next) {
    int32_t o = 0, p = 0, q = 0;
    if constexpr (sizeof(T) == 1) {
        for (int x = 0; x < n; ++x) {
            const L u = ay[x], d = dy[x], c = cy[x];
            const L on = moved[x];
            o += on * zig_size<L>(u, c, d, root);
            p += on * zig_size<L>(u, py[x], d, root);
            q += on * zig_size<L>(ny[x], c, my[x], root);
        }
    } else {
        const auto r = static_cast<uint16_t>(root);
        for (int x = 0; x < n; ++x) {
            const uint16_t u = ay[x], d = dy[x], c = cy[x];
            const uint16_t on = static_cast<uint16_t>(-static_cast<int>(moved[x] != 0));
            o += on & zig_size16(u, c, d, r);
            p += on & zig_size16(u, py[x], d, r);
            q += on & zig_size16(ny[x], c, my[x], r);
        }
    }
    own = o;
    with_prev = p;
    with_next = q;
}

template <typename T>
FYRN_ROW_KERNEL int moved_row(uint8_t *__restrict out, const uint8_t *__restrict evidence, plane_rows<T> bot,
                              plane_rows<T> prev_bot, plane_rows<T> top0, plane_rows<T> next0, plane_rows<T> top1,
                              plane_rows<T> next1, int n, int kb, int kt, int root, bool sums,
                              weave_energy &energy) {
    if (kb > sample_top<T> || kt > sample_top<T>) {
        // A threshold past every difference: nothing moved.
        std::memset(out, 0, static_cast<size_t>(n));
        return 0;
    }
    const auto b8 = static_cast<T>(kb), t8 = static_cast<T>(kt);
    // Simple loops vectorise where one would not.
    uint8_t moved[block_width];
    moved_bytes(moved, bot.y, bot.cb, bot.cr, prev_bot.y, prev_bot.cb, prev_bot.cr, top0.y, top0.cb, top0.cr, next0.y,
                next0.cb, next0.cr, top1.y, top1.cb, top1.cr, next1.y, next1.cb, next1.cr, n, b8, t8);
    const T *ay = top0.y, *cy = bot.y, *dy = top1.y, *py = prev_bot.y, *ny = next0.y, *my = next1.y;
    int marks = 0;
    for (int x = 0; x < n; ++x) {
        const bool marked = (evidence[x] != 0) & (moved[x] != 0);
        out[x] = marked ? mark_luma : 0;
        marks += marked;
    }
    if (sums) {
        int32_t own = 0, with_prev = 0, with_next = 0;
        weave_sums(moved, ay, cy, dy, py, ny, my, n, static_cast<work_lane_t<T>>(root), own, with_prev, with_next);
        energy.own += own;
        energy.with_prev += with_prev;
        energy.with_next += with_next;
    }
    return marks;
}

// ---- the edge-directed estimate ----

// The lanes the estimate works in. An 8-bit cost (a sum of 2 * edge_half + 1
// differences of at most 2 * 255, see edge_cost) fits 16 bits, a 16-bit
// one needs 32.
template <typename T>
struct edge_lanes;
template <>
struct edge_lanes<uint8_t> {
    using type = int16_t;
};
template <>
struct edge_lanes<uint16_t> {
    using type = int32_t;
};

// The kept rows above (a) and below (b) a missing row, widened by edge_pad
// replicated samples at both ends, in work lanes; and each row's values
// half-way between its samples, twice over (h[i] at i + 1/2), for the odd
// displacements. The costs compare the half-way values ca, cb: at 8 bits
// ha, hb themselves; at 16 bits the same rounded to whole 8-bit code values,
// so that 8-bit content carried at 16 bits takes the displacements the
// 8-bit frame takes (ties and all), while the estimate keeps 16 bits.
template <typename L>
struct edge_rows {
    L *a, *b, *ha, *hb, *ca, *cb;
};

// h[i] = (9 (v[i] + v[i + 1]) - v[i - 1] - v[i + 2] + 4) >> 3: the cubic
// half-way value, twice over, so that a slanted edge keeps its sharpness
// where the plain mean of two samples would blur it over two (measured on
// the clip maker's moving pan and video, seed 1: +0.2 dB luma over the
// mean). Not clamped: costs compare it, and the estimate is clamped.
template <typename T, typename L>
FYRN_ROW_KERNEL void pad_row(L *__restrict out, L *__restrict half, L *__restrict coarse, const T *__restrict row,
                             int w) {
    for (int i = 0; i < edge_pad; ++i) out[i] = static_cast<L>(row[0]);
    for (int x = 0; x < w; ++x) out[edge_pad + x] = static_cast<L>(row[x]);
    for (int i = 0; i < edge_pad; ++i) out[edge_pad + w + i] = static_cast<L>(row[w - 1]);
    // Far out in the padding every tap is the end sample, and the cubic is
    // twice it: only the w + 16 values around the row are worked out.
    constexpr int from = edge_pad / 2;
    const int n = w + 2 * edge_pad;
    for (int i = 0; i < from; ++i) half[i] = static_cast<L>(2 * out[0]);
    if constexpr (sizeof(T) == 1) {
        // In the sample's own lanes: 9 (v[i] + v[i + 1]) + 4 stays within 16
        // bits for 8-bit samples.
        for (int i = from; i < n - from; ++i) {
            const L pair = static_cast<L>(out[i] + out[i + 1]), outer = static_cast<L>(out[i - 1] + out[i + 2]);
            half[i] = static_cast<L>(static_cast<L>(static_cast<L>(9 * pair) - outer + 4) >> 3);
        }
    } else {
        // Both roundings of one sum, in one pass over the row.
        for (int i = from; i < n - from; ++i) {
            const L sum = static_cast<L>(9 * (out[i] + out[i + 1]) - (out[i - 1] + out[i + 2]));
            half[i] = static_cast<L>((sum + 4) >> 3);
            coarse[i] = static_cast<L>(((sum + 4 * 256) >> 11) << 8);
        }
    }
    for (int i = n - from; i < n; ++i) half[i] = static_cast<L>(2 * out[n - 1]);
    if constexpr (sizeof(T) == 2) {
        for (int i = 0; i < from; ++i) coarse[i] = half[i];
        for (int i = n - from; i < n; ++i) coarse[i] = half[i];
    }
}

// Pads the kept rows a and b around a missing row y of a band. The row
// below the previous missing row of the band is the row above this one:
// its padding is taken over, not made again. padded_below tracks the row
// that r.b holds.
template <typename T, typename L>
FYRN_ROW_KERNEL void pad_rows(edge_rows<L> &r, int &padded_below, const T *a, const T *b, int y, int w) {
    if (padded_below == y - 1) {
        std::swap(r.a, r.b);
        std::swap(r.ha, r.hb);
        std::swap(r.ca, r.cb);
    } else {
        pad_row(r.a, r.ha, r.ca, a, w);
    }
    pad_row(r.b, r.hb, r.cb, b, w);
    padded_below = y + 1;
}

FYRN_ROW_KERNEL int32_t abs32(int32_t v) { return v < 0 ? -v : v; }

// The differences of a whole block: its columns and the window's reach,
// rounded up to whole vectors of 16 lanes.
constexpr int edge_span = (block_width + 2 * edge_half + 15) / 16 * 16;
static_assert(edge_pad >= edge_span - block_width - edge_half + edge_reach / 2 + 1,
              "the padding holds the differences of a whole block");
// The magnitude of a difference in its own lanes (every difference here
// fits them), so that the loops stay at 16 bits for 8-bit samples.
template <typename L>
FYRN_ROW_KERNEL L abs_lane(L v) {
    return v < 0 ? static_cast<L>(-v) : v;
}

// Where displacement d reads the rows: the sample (or half-way value) above
// at x + d/2 and below at x - d/2, as offsets into the padded rows.
struct edge_taps {
    int up, down;
    bool half;
};
FYRN_ROW_KERNEL edge_taps taps_of(int d) {
    const int k = (d < 0 ? -d : d) / 2;
    if (d % 2 == 0) return {d / 2, -d / 2, false};
    return d > 0 ? edge_taps{k, -k - 1, true} : edge_taps{-k - 1, k, true};
}

// The cost of displacement d at the columns x0 ... x0 + n - 1 (see
// edge_estimate), through one row of differences.
template <typename L>
FYRN_ROW_KERNEL void edge_cost(L *__restrict cost, L *__restrict diff, const edge_rows<L> &r, int d, int x0, int n) {
    const edge_taps t = taps_of(d);
    // A whole block takes whole vectors of differences (the padding has room
    // for them), so that no loop ends in single lanes.
    const int from = edge_pad + x0 - edge_half, span = n == block_width ? edge_span : n + 2 * edge_half;
    const L *__restrict up = (t.half ? r.ca : r.a) + from + t.up;
    const L *__restrict down = (t.half ? r.cb : r.b) + from + t.down;
    const int weight = t.half ? 1 : 2;
    for (int i = 0; i < span; ++i) diff[i] = static_cast<L>(weight * abs_lane(static_cast<L>(up[i] - down[i])));
    static_assert(edge_half == 3, "the window is seven columns");
    for (int i = 0; i < n; ++i)
        cost[i] = static_cast<L>(diff[i] + diff[i + 1] + diff[i + 2] + diff[i + 3] + diff[i + 4] + diff[i + 5] +
                                 diff[i + 6]);
}

// One side of the search, displacements sign * 1 ... sign * edge_reach,
// walked outwards while the cost does not rise above the best so far: a
// match far out is taken only across candidates that lead to it, so that
// texture repeating at some period is not taken for an outline at that
// slope. A strictly lower cost wins; ties keep the smaller displacement.
// value receives the interpolation along the winner.
template <int Reach, typename L>
FYRN_ROW_KERNEL void edge_side(L *__restrict best, L *__restrict value, const L *costs, const edge_rows<L> &r,
                               int sign, int x0, int n) {
    // All in the cost's lanes, every choice a select, so that it vectorises.
    L alive[block_width];
    for (int i = 0; i < n; ++i) alive[i] = 1;
    for (int m = 1; m <= Reach; ++m) {
        const int d = sign * m;
        const edge_taps t = taps_of(d);
        const L *__restrict c = costs + (d + edge_reach) * block_width;
        const L *__restrict up = (t.half ? r.ha : r.a) + edge_pad + x0 + t.up;
        const L *__restrict down = (t.half ? r.hb : r.b) + edge_pad + x0 + t.down;
        const int shift = t.half ? 2 : 1;
        const L round = static_cast<L>(1 << (shift - 1));
        for (int i = 0; i < n; ++i) {
            const L cv = c[i], bv = best[i];
            const L on = static_cast<L>(alive[i] & static_cast<L>(cv <= bv));
            // All ones where this displacement is taken.
            const L take = static_cast<L>(-(on & static_cast<L>(cv < bv)));
            best[i] = static_cast<L>((cv & take) | (bv & ~take));
            const L v = static_cast<L>((up[i] + down[i] + round) >> shift);
            value[i] = static_cast<L>((v & take) | (value[i] & ~take));
            alive[i] = on;
        }
    }
}

// The edge-directed estimate at columns x0 ... x0 + n - 1 (n at most
// block_width) of a missing row between the kept rows r, for samples of
// largest value top (scale 1 for 8 bits, 256 for 16):
//
//   cost(d) = sum over j = -edge_half ... edge_half of
//             2 |a(x + j + d/2) - b(x + j - d/2)|        d even
//             |ha(x + j + d/2) - hb(x + j - d/2)|        d odd
//             (ha, hb the half-way values of pad_row, twice over)
//   value(d) = (a(x + d/2) + b(x - d/2) + 1) >> 1        d even
//              (ha(x + d/2) + hb(x - d/2) + 2) >> 2      d odd
//
// for d = -Reach ... Reach (edge_reach in luma, edge_chroma_reach in
// chroma), each side walked as edge_side does;
// the side whose best cost is lower wins, and its d is taken where it is
// clearly better than the vertical and than the other side's best (o):
//
//   edge_better * cost(d) < cost(0)  and  cost(0) - cost(d) > edge_gain * scale
//   and  edge_other * cost(d) < o
//
// so that a flat area, a symmetric pattern or noise, where many
// displacements match about as well, keep the vertical estimate. est receives value(d) clamped to 0 ... top,
// use 1 where it holds, 0 where the vertical estimate stands.
template <int Reach, typename L>
FYRN_ROW_KERNEL void edge_estimate(L *__restrict est, uint8_t *__restrict use, L *costs, L *diff,
                                   const edge_rows<L> &r, int x0, int n, int32_t scale, L top) {
    // Where the vertical cost stays within the gain across the block, no
    // displacement can be clearly better: the rest is not needed.
    const L *c0 = costs + edge_reach * block_width;
    edge_cost(costs + edge_reach * block_width, diff, r, 0, x0, n);
    const int32_t gain = edge_gain * scale;
    L big = 0;
    for (int i = 0; i < n; ++i) big = static_cast<L>(big | (c0[i] > gain));
    if (!big) {
        std::memset(use, 0, static_cast<size_t>(n));
        return;
    }
    for (int d = -Reach; d <= Reach; ++d)
        if (d != 0) edge_cost(costs + (d + edge_reach) * block_width, diff, r, d, x0, n);
    L bp[block_width], vp[block_width], bm[block_width], vm[block_width];
    for (int i = 0; i < n; ++i) {
        bp[i] = bm[i] = c0[i];
        vp[i] = vm[i] = 0;
    }
    edge_side<Reach>(bp, vp, costs, r, 1, x0, n);
    edge_side<Reach>(bm, vm, costs, r, -1, x0, n);
    for (int i = 0; i < n; ++i) {
        const bool plus = bp[i] < bm[i];
        const int32_t b = plus ? bp[i] : bm[i], o = plus ? bm[i] : bp[i], c = c0[i];
        const L v = plus ? vp[i] : vm[i];
        use[i] = (edge_other * b < o) & (edge_better * b < c) & (c - b > gain);
        est[i] = std::clamp(v, L{0}, top);
    }
}

// How far the same-parity field of a neighbouring frame (rows k above and
// m below the sample) is from this frame's kept field (a, b) at columns
// x0 - 1 ... x1 (the row's ends replicated): the larger of the two
// differences, into gap[0 ... x1 - x0 + 1]. Inner blocks in one plain pass.
template <typename T, typename L>
FYRN_ROW_KERNEL void field_gaps(L *__restrict gap, const T *__restrict k, const T *__restrict m,
                                const T *__restrict a, const T *__restrict b, int x0, int x1, int w) {
    if (x0 > 0 && x0 + edge_span <= w) {
        // Whole vectors where the row has room: a block's gaps and more.
        const int n = x1 - x0 == block_width ? edge_span : x1 - x0 + 2;
        const T *__restrict k0 = k + x0 - 1, *__restrict m0 = m + x0 - 1, *__restrict a0 = a + x0 - 1,
                            *__restrict b0 = b + x0 - 1;
        for (int i = 0; i < n; ++i)
            gap[i] = std::max(abs_lane(static_cast<L>(k0[i] - a0[i])), abs_lane(static_cast<L>(m0[i] - b0[i])));
        return;
    }
    for (int x = x0 - 1; x <= x1; ++x) {
        const int u = std::clamp(x, 0, w - 1);
        gap[x - x0 + 1] = std::max(static_cast<L>(abs32(k[u] - a[u])), static_cast<L>(abs32(m[u] - b[u])));
    }
}

// Mode 4 at columns x0 ... x1 - 1 of a bottom-field row y, from the kept
// rows around it in c (a above, b below; c3u, c3d three rows off, for the
// cubic), the row's own samples q (the later field), and the previous and
// next frames' rows (pa, p, pb and na, nb):
//
//   s  = (-c3u + 9a + 9b - c3d + 8) >> 4 clamped to [min(a, b), max(a, b)],
//        or (a + b + 1) >> 1 where the cubic has no rows; with Edge the
//        edge-directed estimate est where use holds (edge_estimate)
//   dp = max(|pa - a|, |pb - b|)   how far the previous frame's top field
//        is from this one's around the missing sample: 0 means the picture
//        stood still over it, so the field between, p, shows this moment;
//        with Edge the largest over three columns (field_gaps)
//   dq = max(|na - a|, |nb - b|)   the same towards the next frame, for q
// (a side whose frame is only a copy standing in at the start or the end of
// the window counts as the largest sample off);
//   (t, e) = (p, dp) if dp < dq; (q, dq) if dq < dp;
//            else ((p + q + 1) >> 1, max(dp, (|p - q| + 1) >> 1))
//   out = clamp(q, t - e, t + e) where e <= r, else clamp(s, t - e, t + e)
//
// with r the comb threshold, the root of 16 * noise (times the sample
// scale): a temporal value that is off by no more than noise keeps the
// frame's own sample where that lies within it, so noise alone changes
// nothing. Where the neighbouring fields confirm the temporal value it is
// taken exactly, fine detail and all; the more they disagree with the kept
// field, the more the spatial estimate rules, so motion never smears.
template <typename T, bool Cubic, bool Edge, typename L = typename edge_lanes<T>::type>
FYRN_ROW_KERNEL void temporal_row(T *__restrict out, const uint8_t *__restrict marks, const T *__restrict c3u,
                                  const T *__restrict a_row, const T *__restrict q_row, const T *__restrict b_row,
                                  const T *__restrict c3d, const T *__restrict pa_row, const T *__restrict p_row,
                                  const T *__restrict pb_row, const T *__restrict na_row, const T *__restrict nb_row,
                                  const L *__restrict est, const uint8_t *__restrict use, const L *__restrict gp,
                                  const L *__restrict gq, L p_off, L q_off, L root, int x0, int x1) {
    for (int x = x0; x < x1; ++x) {
        const L a = a_row[x], b = b_row[x], q = q_row[x], p = p_row[x];
        const L lo = std::min(a, b), hi = std::max(a, b);
        L s;
        if constexpr (Cubic) {
            const L cubic = static_cast<L>((9 * (a + b) - c3u[x] - c3d[x] + 8) >> 4);
            s = std::clamp(cubic, lo, hi);
        } else {
            s = static_cast<L>((a + b + 1) >> 1);
        }
        L dp, dq;
        if constexpr (Edge) {
            const L on = static_cast<L>(-static_cast<L>(use[x - x0] != 0));
            s = static_cast<L>((est[x - x0] & on) | (s & ~on));
            const int i = x - x0;
            dp = std::max(std::max(std::max(gp[i], gp[i + 1]), gp[i + 2]), p_off);
            dq = std::max(std::max(std::max(gq[i], gq[i + 1]), gq[i + 2]), q_off);
        } else {
            dp = std::max(std::max(static_cast<L>(abs32(pa_row[x] - a)), static_cast<L>(abs32(pb_row[x] - b))), p_off);
            dq = std::max(std::max(static_cast<L>(abs32(na_row[x] - a)), static_cast<L>(abs32(nb_row[x] - b))), q_off);
        }
        const L mean = static_cast<L>((p + q + 1) >> 1), half = static_cast<L>((abs32(p - q) + 1) >> 1);
        const L t = dp < dq ? p : dq < dp ? q : mean;
        const L e = dp < dq ? dp : dq < dp ? dq : std::max(dp, half);
        // Within the noise the frame's own sample is as good as the estimate.
        const L base = e <= root ? q : s;
        const L v = std::clamp(base, static_cast<L>(t - e), static_cast<L>(t + e));
        const T keep = q_row[x];
        out[x] = marks[x] ? static_cast<T>(v) : keep;
    }
}

// Modes 1 and 2 with the edge-directed estimate: est where use holds, else
// the vertical mean.
template <typename T, typename L = typename edge_lanes<T>::type>
FYRN_ROW_KERNEL void edge_fill_row(T *__restrict out, const uint8_t *__restrict marks, const T *__restrict a_row,
                                   const T *__restrict q_row, const T *__restrict b_row, const L *__restrict est,
                                   const uint8_t *__restrict use, int x0, int x1) {
    for (int x = x0; x < x1; ++x) {
        const L s = static_cast<L>((a_row[x] + b_row[x] + 1) >> 1);
        const L on = static_cast<L>(-static_cast<L>(use[x - x0] != 0));
        const L v = static_cast<L>((est[x - x0] & on) | (s & ~on));
        const T keep = q_row[x];
        out[x] = marks[x] ? static_cast<T>(v) : keep;
    }
}

}  // namespace

int64_t fields_scratch_bytes(int width) { return (ring_rows + 3) * static_cast<int64_t>(width); }

bool one_picture(const weave_energy &e, bool has_prev, bool has_next) {
    if (!has_prev && !has_next) return false;
    if (e.own == 0) return true;
    return (!has_prev || 3 * e.own < 2 * e.with_prev) && (!has_next || 3 * e.own < 2 * e.with_next);
}

namespace {

template <typename T>
FYRN_ROW_KERNEL int64_t fields_band(const fyrn_image &prev, const fyrn_image &c, const fyrn_image &next, bool has_prev,
                                    bool has_next, uint8_t *mask, int noise, int motion, bool force, uint8_t *scratch,
                                    weave_energy &energy, int first_pair, int end_pair) {
    const int w = c.width, h = c.height, pairs = h / 2;
    const int root = comb_root_at<T>(noise);
    // d^2 >= motion is |d| >= ceil(sqrt(motion)); 256 is reached by nothing.
    // Noise that the comb test ignores does not count as movement either.
    // At 16 bits d^2 >= 65536 * motion: 8-bit content carried at 16 bits
    // moves exactly where the 8-bit frame does.
    int k = 0;
    if constexpr (sizeof(T) == 1) {
        while (k < 256 && k * k < motion) ++k;
    } else {
        const int64_t m = static_cast<int64_t>(motion) * square_scale<T>;
        k = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(std::max<int64_t>(m, 0)))));
        while (k > 0 && int64_t{k - 1} * (k - 1) >= m) --k;
        while (int64_t{k} * k < m) ++k;
        k = std::min(k, sample_top<T> + 1);
    }
    if (k > 0) k = std::max(k, root);
    const int kb = has_prev ? k : 0, kt = has_next ? k : 0;
    // The comb rows of pairs q in a ring, at q % ring_rows, so that each is
    // made once in a band, and for each column the number of combs among
    // the pairs within evidence_pairs; the evidence of a pair is where that
    // is not 0, spread over 2 * spread_steps columns.
    uint8_t *ring[ring_rows];
    for (int i = 0; i < ring_rows; ++i) ring[i] = scratch + i * static_cast<ptrdiff_t>(w);
    uint8_t *combs = scratch + ring_rows * static_cast<ptrdiff_t>(w);
    uint8_t *near = combs + w, *evidence = near + w;
    // A pair combs where its tested row zig-zags, as in detect_band but on
    // luma alone.
    auto comb_of = [&](int q) {
        const int top = 2 * q == h - 2 ? h - 3 : 2 * q;
        const T *cy = samples_of<T>(c.y_plane);
        comb_row(ring[q % ring_rows], row_of(cy, w, top), row_of(cy, w, top + 1), row_of(cy, w, top + 2), w,
                 static_cast<T>(root));
        add_into(combs, ring[q % ring_rows], w);
    };
    if (force) {
        std::memset(evidence, 1, static_cast<size_t>(w));
    } else {
        std::memset(combs, 0, static_cast<size_t>(w));
        for (int q = std::max(first_pair - evidence_pairs, 0); q < std::min(first_pair + evidence_pairs, pairs); ++q)
            comb_of(q);
    }
    int64_t count = 0;
    for (int p = first_pair; p < end_pair; ++p) {
        uint8_t *out = row_of(mask, w, p);
        std::memset(out, 0, static_cast<size_t>(w));
        if (!force) {
            if (p + evidence_pairs < pairs) comb_of(p + evidence_pairs);
            if (row_any(combs, w)) {
                nonzero_row(near, combs, w);
                for (int i = 0; i < spread_steps; ++i) {
                    spread2_row(evidence, near, w);
                    if (i + 1 < spread_steps) std::memcpy(near, evidence, static_cast<size_t>(w));
                }
            } else {
                std::fill_n(evidence, w, uint8_t{0});
            }
            // The pair leaving the reach of the next one.
            if (p - evidence_pairs >= 0) sub_from(combs, ring[(p - evidence_pairs) % ring_rows], w);
        }
        const int y = 2 * p;
        const int top1_y = y + 2 < h ? y + 2 : y;
        const plane_rows<T> bot = rows_at<T>(c, y + 1, 0), prev_bot = rows_at<T>(prev, y + 1, 0);
        const plane_rows<T> top0 = rows_at<T>(c, y, 0), next0 = rows_at<T>(next, y, 0);
        const plane_rows<T> top1 = rows_at<T>(c, top1_y, 0), next1 = rows_at<T>(next, top1_y, 0);
        // The weave energies are sampled on every other pair (the last one
        // has no kept row below its bottom row to weave with); elsewhere
        // only blocks with comb evidence need the motion test.
        const bool sums = p % 2 == 0 && top1_y != y;
        for (int x0 = 0; x0 < w; x0 += block_width) {
            const int n = std::min(block_width, w - x0);
            if (!sums && !row_any(evidence + x0, n)) continue;
            // Fields that repeat their neighbours' exactly move nowhere in the block.
            if (kb > 0 && rows_equal(bot + x0, prev_bot + x0, n)) continue;
            if (kt > 0 && rows_equal(top0 + x0, next0 + x0, n) && rows_equal(top1 + x0, next1 + x0, n)) continue;
            const plane_rows<T> b = bot + x0, pb = prev_bot + x0, t0 = top0 + x0, n0 = next0 + x0, t1 = top1 + x0,
                                n1 = next1 + x0;
            count += 2 * static_cast<int64_t>(
                             moved_row(out + x0, evidence + x0, b, pb, t0, n0, t1, n1, n, kb, kt, root, sums, energy));
        }
    }
    return count;
}

}  // namespace

FYRN_PLANE_KERNEL int64_t detect_fields_band(const fyrn_image &prev, const fyrn_image &c, const fyrn_image &next,
                                             bool has_prev, bool has_next, uint8_t *mask, int noise, int motion,
                                             bool force, uint8_t *scratch, weave_energy &energy, int first_pair,
                                             int end_pair) {
    if (c.depth == fyrn_depth_16)
        return fields_band<uint16_t>(prev, c, next, has_prev, has_next, mask, noise, motion, force, scratch, energy,
                                     first_pair, end_pair);
    return fields_band<uint8_t>(prev, c, next, has_prev, has_next, mask, noise, motion, force, scratch, energy,
                                first_pair, end_pair);
}

int64_t edge_scratch_bytes(int width) {
    // The six padded rows, the costs of every displacement, one row of
    // differences, the estimate and the two field gaps, in the widest lanes;
    // the use flags.
    const int64_t lanes = sizeof(int32_t);
    return lanes * (6 * (static_cast<int64_t>(width) + 2 * edge_pad) + (2 * edge_reach + 1) * block_width +
                    edge_span + block_width + 2 * edge_span) +
           block_width;
}

namespace {

// The scratch of the edge-directed estimate, in the order of
// edge_scratch_bytes.
template <typename L>
struct edge_scratch {
    edge_rows<L> rows;
    L *costs, *diff, *est, *gp, *gq;
    uint8_t *use;
    edge_scratch(uint8_t *scratch, int w) {
        const ptrdiff_t padded = w + 2 * edge_pad;
        L *lanes = reinterpret_cast<L *>(scratch);
        // 8-bit costs compare the half-way values themselves.
        const bool deep = sizeof(L) == sizeof(int32_t);
        rows = {lanes,           lanes + padded, lanes + 2 * padded, lanes + 3 * padded,
                lanes + (deep ? 4 : 2) * padded, lanes + (deep ? 5 : 3) * padded};
        costs = lanes + 6 * padded;
        diff = costs + (2 * edge_reach + 1) * block_width;
        est = diff + edge_span;
        gp = est + block_width;
        gq = gp + edge_span;
        use = reinterpret_cast<uint8_t *>(gq + edge_span);
    }
};

template <typename T>
constexpr int32_t sample_scale = sizeof(T) == 1 ? 1 : 256;

// Mode 4 over rows y0 ... y1 - 1 of one plane (see temporal_row).
template <typename T>
FYRN_ROW_KERNEL void temporal_band(T *out, const uint8_t *mask, const T *c, const T *prev, const T *next,
                                   bool has_prev, bool has_next, int noise, int reach, uint8_t *scratch, int w,
                                   int h, int y0, int y1) {
    const bool edge = reach > 0;
    using L = typename edge_lanes<T>::type;
    const L top = static_cast<L>(std::numeric_limits<T>::max());
    const L p_off = has_prev ? 0 : top, q_off = has_next ? 0 : top;
    const auto root = static_cast<L>(comb_root(noise) * sample_scale<T>);
    edge_scratch<L> e(scratch, w);
    int padded_below = -1;
    auto row = [w](const T *plane, int r) { return plane + static_cast<ptrdiff_t>(r) * w; };
    for (int y = y0; y < y1; ++y) {
        T *o = out + static_cast<ptrdiff_t>(y) * w;
        const uint8_t *marks = row_of(mask, w, y / 2);
        const T *cur = row(c, y);
        if (y % 2 == 0 || !row_any(marks, w)) {
            std::memcpy(o, cur, static_cast<size_t>(w) * sizeof(T));
            continue;
        }
        // The last row has no kept row below it: the row above stands in,
        // and the estimate is the vertical one.
        const int below = y + 1 < h ? y + 1 : y - 1;
        const bool cubic = y >= 3 && y + 3 < h, directed = edge && y + 1 < h;
        const T *a = row(c, y - 1), *b = row(c, below);
        const T *c3u = cubic ? row(c, y - 3) : a, *c3d = cubic ? row(c, y + 3) : b;
        const T *pa = row(prev, y - 1), *p = row(prev, y), *pb = row(prev, below);
        const T *na = row(next, y - 1), *nb = row(next, below);
        if (directed) pad_rows(e.rows, padded_below, a, b, y, w);
        for (int x0 = 0; x0 < w; x0 += block_width) {
            const int x1 = std::min(x0 + block_width, w);
            if (!row_any(marks + x0, x1 - x0)) {
                std::memcpy(o + x0, cur + x0, static_cast<size_t>(x1 - x0) * sizeof(T));
                continue;
            }
            // Without a row below the estimate finds nothing, but the
            // neighbouring fields are judged as with it.
            if (directed && reach == edge_reach)
                edge_estimate<edge_reach>(e.est, e.use, e.costs, e.diff, e.rows, x0, x1 - x0, sample_scale<T>, top);
            else if (directed)
                edge_estimate<edge_chroma_reach>(e.est, e.use, e.costs, e.diff, e.rows, x0, x1 - x0,
                                                 sample_scale<T>, top);
            else if (edge)
                std::memset(e.use, 0, block_width);
            if (edge) {
                field_gaps(e.gp, pa, pb, a, b, x0, x1, w);
                field_gaps(e.gq, na, nb, a, b, x0, x1, w);
            }
            if (edge && cubic)
                temporal_row<T, true, true>(o, marks, c3u, a, cur, b, c3d, pa, p, pb, na, nb, e.est, e.use, e.gp, e.gq,
                                            p_off, q_off, root, x0, x1);
            else if (edge)
                temporal_row<T, false, true>(o, marks, c3u, a, cur, b, c3d, pa, p, pb, na, nb, e.est, e.use, e.gp,
                                             e.gq, p_off, q_off, root, x0, x1);
            else if (cubic)
                temporal_row<T, true, false>(o, marks, c3u, a, cur, b, c3d, pa, p, pb, na, nb, e.est, e.use, e.gp,
                                             e.gq, p_off, q_off, root, x0, x1);
            else
                temporal_row<T, false, false>(o, marks, c3u, a, cur, b, c3d, pa, p, pb, na, nb, e.est, e.use, e.gp,
                                              e.gq, p_off, q_off, root, x0, x1);
        }
    }
}

// Modes 1 and 2 with spatial=1 over rows y0 ... y1 - 1 of one plane: top
// field kept, the last row repeated from the row above, the marked
// positions of the inner bottom-field rows from edge_fill_row.
template <typename T>
FYRN_ROW_KERNEL void edge_band(T *out, const uint8_t *mask, const T *c, int reach, uint8_t *scratch, int w, int h,
                               int y0, int y1) {
    using L = typename edge_lanes<T>::type;
    const L top = static_cast<L>(std::numeric_limits<T>::max());
    edge_scratch<L> e(scratch, w);
    int padded_below = -1;
    for (int y = y0; y < y1; ++y) {
        T *o = out + static_cast<ptrdiff_t>(y) * w;
        const uint8_t *marks = row_of(mask, w, y / 2);
        const T *cur = c + static_cast<ptrdiff_t>(y) * w;
        if (y % 2 == 0 || !row_any(marks, w)) {
            std::memcpy(o, cur, static_cast<size_t>(w) * sizeof(T));
            continue;
        }
        if (y == h - 1) {
            for (int x = 0; x < w; ++x) o[x] = marks[x] ? cur[x - w] : cur[x];
            continue;
        }
        const T *a = cur - w, *b = cur + w;
        pad_rows(e.rows, padded_below, a, b, y, w);
        for (int x0 = 0; x0 < w; x0 += block_width) {
            const int x1 = std::min(x0 + block_width, w);
            if (!row_any(marks + x0, x1 - x0)) {
                std::memcpy(o + x0, cur + x0, static_cast<size_t>(x1 - x0) * sizeof(T));
                continue;
            }
            if (reach == edge_reach)
                edge_estimate<edge_reach>(e.est, e.use, e.costs, e.diff, e.rows, x0, x1 - x0, sample_scale<T>, top);
            else
                edge_estimate<edge_chroma_reach>(e.est, e.use, e.costs, e.diff, e.rows, x0, x1 - x0,
                                                 sample_scale<T>, top);
            edge_fill_row<T>(o, marks, a, cur, b, e.est, e.use, x0, x1);
        }
    }
}

}  // namespace

FYRN_PLANE_KERNEL void deint_temporal_band(uint8_t *out, const uint8_t *mask, const uint8_t *c,
                                           const uint8_t *prev, const uint8_t *next, bool has_prev,
                                           bool has_next, int noise, int reach, uint8_t *scratch, int w, int h,
                                           int y0, int y1) {
    temporal_band(out, mask, c, prev, next, has_prev, has_next, noise, reach, scratch, w, h, y0, y1);
}

FYRN_PLANE_KERNEL void deint_temporal_band(uint16_t *out, const uint8_t *mask, const uint16_t *c,
                                           const uint16_t *prev, const uint16_t *next, bool has_prev,
                                           bool has_next, int noise, int reach, uint8_t *scratch, int w, int h,
                                           int y0, int y1) {
    temporal_band(out, mask, c, prev, next, has_prev, has_next, noise, reach, scratch, w, h, y0, y1);
}

FYRN_PLANE_KERNEL void deint_edge_band(uint8_t *out, const uint8_t *mask, const uint8_t *c, int reach,
                                       uint8_t *scratch, int w, int h, int y0, int y1) {
    edge_band(out, mask, c, reach, scratch, w, h, y0, y1);
}

FYRN_PLANE_KERNEL void deint_edge_band(uint16_t *out, const uint8_t *mask, const uint16_t *c, int reach,
                                       uint8_t *scratch, int w, int h, int y0, int y1) {
    edge_band(out, mask, c, reach, scratch, w, h, y0, y1);
}

namespace {

template <typename T>
FYRN_ROW_KERNEL int64_t detect_rows(const fyrn_image &c, uint8_t *mask, int noise, bool force, int first_pair,
                                    int end_pair) {
    const int w = c.width, h = c.height;
    if (force) {
        std::memset(row_of(mask, w, first_pair), mark_luma,
                    static_cast<size_t>(end_pair - first_pair) * static_cast<size_t>(w));
        return 2 * static_cast<int64_t>(end_pair - first_pair) * w;
    }
    using S = square_sum_t<T>;
    const S t = square_threshold_at<T>(noise);
    // The inner pairs' tolerance is in squared 8-bit code values; the last
    // pair's "strictly positive" stays so.
    const S inner_min = static_cast<S>(-3 * square_scale<T>);
    T root = 0;
    if constexpr (sizeof(T) == 2) root = t >= 0 ? static_cast<T>(component_root(t)) : T{0};
    int64_t count = 0;
    for (int p = first_pair; p < end_pair; ++p) {
        // Inner pairs are tested on their odd row; the last pair, which has
        // no row below it, on its even row, and strictly.
        const int y = 2 * p;
        const bool last = y == h - 2;
        const int top = last ? h - 3 : y;
        const T *uy = row_of(samples_of<T>(c.y_plane), w, top), *ub = row_of(samples_of<T>(c.cb_plane), w, top),
                *ur = row_of(samples_of<T>(c.cr_plane), w, top);
        const T *cy = uy + w, *cb = ub + w, *cr = ur + w;
        const T *dy = cy + w, *db = cb + w, *dr = cr + w;
        uint8_t *out = row_of(mask, w, p);
        for (int x0 = 0; x0 < w; x0 += block_width) {
            const int n = std::min(block_width, w - x0);
            // A difference of 0 never exceeds a threshold of 0 or more, so
            // where one neighbour equals the tested row nothing is combed.
            bool flat;
            if constexpr (sizeof(T) == 1)
                flat = t >= 0 && one_side_equal(uy + x0, ub + x0, ur + x0, cy + x0, cb + x0, cr + x0, dy + x0,
                                                db + x0, dr + x0, n);
            else
                flat = t >= 0 && !could_comb(uy + x0, ub + x0, ur + x0, cy + x0, cb + x0, cr + x0, dy + x0, db + x0,
                                             dr + x0, n, root);
            if (flat) {
                std::memset(out + x0, 0, static_cast<size_t>(n));
                continue;
            }
            count += 2 * static_cast<int64_t>(detect_row<T>(uy + x0, ub + x0, ur + x0, cy + x0, cb + x0, cr + x0,
                                                            dy + x0, db + x0, dr + x0, out + x0, n, t,
                                                            last ? S{1} : inner_min));
        }
    }
    return count;
}

// The spread of three frames summed over three rows and planes; at 16 bits
// in 64-bit sums, against 65536 times the limit, or, where the limit stays
// below 2^32 (motion up to 2427), in 32-bit sums that saturate: a sum past
// 2^32 - 1 holds that, which is not below the limit either.
template <typename T, typename Sum = typename spread_lanes<T>::sum>
FYRN_ROW_KERNEL int64_t motion_rows(const fyrn_image window[3], uint8_t *mask, int motion, void *scratch_row,
                                    int first_pair, int end_pair) {
    const int w = window[0].width, h = window[0].height;
    // floor(S / 27) < motion is S < 27 * motion; past the largest S every
    // marked position counts as still. (At 16 bits the sums chosen hold the
    // limit.)
    const int64_t limit64 = 27 * static_cast<int64_t>(motion) * square_scale<T>;
    const Sum limit =
        static_cast<Sum>(sizeof(T) == 1 ? std::min<int64_t>(limit64, max_spread_sum + 1) : limit64);
    Sum *scratch = static_cast<Sum *>(scratch_row);
    int64_t cleared = 0;
    for (int p = first_pair; p < end_pair; ++p) {
        uint8_t *marks = row_of(mask, w, p);
        const int y = 2 * p;
        const int top = y == h - 2 ? h - 3 : y;
        for (int x0 = 0; x0 < w; x0 += block_width) {
            const int n = std::min(block_width, w - x0);
            if (!row_any(marks + x0, n)) continue;
            std::fill(scratch, scratch + n, Sum{0});
            for (int r = top; r < top + 3; ++r) {
                const ptrdiff_t at = static_cast<ptrdiff_t>(r) * w + x0;
                add_spread(scratch, samples_of<T>(window[0].y_plane) + at, samples_of<T>(window[1].y_plane) + at,
                           samples_of<T>(window[2].y_plane) + at, n);
                add_spread(scratch, samples_of<T>(window[0].cb_plane) + at, samples_of<T>(window[1].cb_plane) + at,
                           samples_of<T>(window[2].cb_plane) + at, n);
                add_spread(scratch, samples_of<T>(window[0].cr_plane) + at, samples_of<T>(window[1].cr_plane) + at,
                           samples_of<T>(window[2].cr_plane) + at, n);
            }
            cleared += 2 * static_cast<int64_t>(clear_still(marks + x0, scratch, limit, n));
        }
    }
    return cleared;
}

template <typename T>
FYRN_ROW_KERNEL void show_rows(T *out, const uint8_t *mask, const T *c, int w, T mark, int y0, int y1) {
    for (int y = y0; y < y1; ++y) show_row(row_of(out, w, y), row_of(mask, w, y / 2), row_of(c, w, y), mark, w);
}

template <typename T>
FYRN_ROW_KERNEL void blend_rows(T *out, const uint8_t *mask, const T *c, int w, int h, int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
        T *o = row_of(out, w, y);
        const uint8_t *marks = row_of(mask, w, y / 2);
        const T *cur = row_of(c, w, y);
        if (y == 0) {
            blend_edge_row(o, marks, cur, cur + w, cur, w);
        } else if (y == h - 1) {
            blend_edge_row(o, marks, cur - w, cur, cur, w);
        } else if (!row_any(marks, w)) {
            copy_row(o, cur, w);
        } else {
            blend_row(o, marks, cur - w, cur, cur + w, w);
        }
    }
}

}  // namespace

FYRN_PLANE_KERNEL int64_t detect_band(const fyrn_image &c, uint8_t *mask, int noise, bool force, int first_pair,
                                      int end_pair) {
    if (c.depth == fyrn_depth_16) return detect_rows<uint16_t>(c, mask, noise, force, first_pair, end_pair);
    return detect_rows<uint8_t>(c, mask, noise, force, first_pair, end_pair);
}

int64_t motion_scratch_bytes(int width) { return static_cast<int64_t>(width) * sizeof(int64_t); }

FYRN_PLANE_KERNEL int64_t motion_band(const fyrn_image window[3], uint8_t *mask, int motion, void *scratch,
                                      int first_pair, int end_pair) {
    if (window[0].depth == fyrn_depth_16)
        return motion >= 0 && 27 * static_cast<int64_t>(motion) * square_scale<uint16_t> <=
                                  std::numeric_limits<uint32_t>::max()
                   ? motion_rows<uint16_t, uint32_t>(window, mask, motion, scratch, first_pair, end_pair)
                   : motion_rows<uint16_t>(window, mask, motion, scratch, first_pair, end_pair);
    return motion_rows<uint8_t>(window, mask, motion, scratch, first_pair, end_pair);
}

int64_t widen_scratch_bytes(int width) { return 6 * static_cast<int64_t>(width); }

FYRN_PLANE_KERNEL void widen_band(uint8_t *mask, int w, int grow, uint8_t *scratch, int first_pair, int end_pair) {
    if (grow <= 0 || w <= 0) return;
    // After w - 1 repetitions every row holding a mark is marked end to end.
    const int k = std::min(grow, w);
    const int padded = w + 2 * k, window = 2 * k + 1;
    int p = 1;
    while (2 * p <= window) p *= 2;
    for (int pair = first_pair; pair < end_pair; ++pair) {
        uint8_t *marks = row_of(mask, w, pair);
        if (!row_any(marks, w)) continue;
        uint8_t *table = scratch, *next = scratch + 3 * static_cast<ptrdiff_t>(w);
        std::memset(table, 0, static_cast<size_t>(k));
        pad_marks(table + k, marks, w);
        std::memset(table + k + w, 0, static_cast<size_t>(k));
        // table[i] holds the OR of the s padded positions from i on, for
        // every i <= padded - s.
        for (int s = 1; s < p; s *= 2) {
            or_shifted(next, table, table + s, padded - 2 * s + 1);
            std::swap(table, next);
        }
        mark_widened(marks, table, table + (window - p), w);
    }
}

FYRN_PLANE_KERNEL void deint_show_band(uint8_t *out, const uint8_t *mask, const uint8_t *c, int w, int,
                                       uint8_t mark, int y0, int y1) {
    show_rows(out, mask, c, w, mark, y0, y1);
}
FYRN_PLANE_KERNEL void deint_show_band(uint16_t *out, const uint8_t *mask, const uint16_t *c, int w, int,
                                       uint16_t mark, int y0, int y1) {
    show_rows(out, mask, c, w, mark, y0, y1);
}

FYRN_PLANE_KERNEL void deint_simple_band(uint8_t *out, const uint8_t *mask, const uint8_t *c, int w, int h,
                                         uint8_t, int y0, int y1) {
    interpolate_bottom_field(out, mask, c, w, h, y0, y1, simple_fill{});
}
FYRN_PLANE_KERNEL void deint_simple_band(uint16_t *out, const uint8_t *mask, const uint16_t *c, int w, int h,
                                         uint16_t, int y0, int y1) {
    interpolate_bottom_field(out, mask, c, w, h, y0, y1, simple_fill{});
}

FYRN_PLANE_KERNEL void deint_smart_band(uint8_t *out, const uint8_t *mask, const uint8_t *c, int w, int h,
                                        uint8_t, int y0, int y1) {
    interpolate_bottom_field(out, mask, c, w, h, y0, y1, smart_fill{});
}
FYRN_PLANE_KERNEL void deint_smart_band(uint16_t *out, const uint8_t *mask, const uint16_t *c, int w, int h,
                                        uint16_t, int y0, int y1) {
    interpolate_bottom_field(out, mask, c, w, h, y0, y1, smart_fill{});
}

FYRN_PLANE_KERNEL void deint_blend_band(uint8_t *out, const uint8_t *mask, const uint8_t *c, int w, int h,
                                        uint8_t, int y0, int y1) {
    blend_rows(out, mask, c, w, h, y0, y1);
}
FYRN_PLANE_KERNEL void deint_blend_band(uint16_t *out, const uint8_t *mask, const uint16_t *c, int w, int h,
                                        uint16_t, int y0, int y1) {
    blend_rows(out, mask, c, w, h, y0, y1);
}

}  // namespace toonframe
