// Edge-preserving spatial filter for toonclean: every pixel becomes the
// rounded mean of itself and those of its eight neighbours that lie within
// the noise level, so a neighbour across an edge never blurs it.
//
// A pass reads the plane as it was and writes the new values elsewhere, so
// the passes of a plane alternate between the plane and a spare plane of
// the same size. Every row then depends only on the rows of the source,
// which lets any band of rows be computed on its own.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <algorithm>

#include "modules/samples.h"
#include "modules/toonclean.h"

namespace toonclean {
namespace {

// floor(v / n) == (v * m) >> 16 with m = ceil(65536 / n) for every v below
// 65536 / n; the sums of a window stay far below that.
constexpr uint32_t window_reciprocal[10] = {0, 65536, 32768, 21846, 16384, 13108, 10923, 9363, 8192, 7282};

// A pixel on the plane's border always takes its mean, whatever the number
// of neighbours taken. up or down is null on the first or last row.
FYRN_ROW_KERNEL uint8_t border_pixel(const uint8_t *up, const uint8_t *row, const uint8_t *down, int x, int w,
                                     int level, uint64_t &change) {
    const int c = row[x];
    int sum = c;
    int count = 1;
    const int first = x > 0 ? x - 1 : x;
    const int last = x + 1 < w ? x + 1 : x;
    const uint8_t *rows[3] = {up, row, down};
    for (const uint8_t *r : rows) {
        if (r == nullptr) continue;
        for (int i = first; i <= last; ++i) {
            const int q = r[i];
            const int d = q > c ? q - c : c - q;
            const int taken = (d <= level) & (r != row || i != x);
            sum += q & -taken;
            count += taken;
        }
    }
    const auto value = static_cast<int>((static_cast<uint32_t>(sum + count / 2) * window_reciprocal[count]) >> 16);
    change += static_cast<uint64_t>((value - c) * (value - c));
    return static_cast<uint8_t>(value);
}

// Column x of an inner row, at the left or right border: its neighbours lie
// in its own column and in column inside (x + 1 or x - 1).
FYRN_ROW_KERNEL uint8_t side_pixel(const uint8_t *up, const uint8_t *row, const uint8_t *down, int x, int inside,
                                   int level, uint64_t &change) {
    const int c = row[x];
    int sum = c;
    int count = 1;
    for (const int q : {up[x], up[inside], row[inside], down[x], down[inside]}) {
        const int d = q > c ? q - c : c - q;
        const int taken = d <= level;
        sum += q & -taken;
        count += taken;
    }
    const auto value = static_cast<int>((static_cast<uint32_t>(sum + count / 2) * window_reciprocal[count]) >> 16);
    change += static_cast<uint64_t>((value - c) * (value - c));
    return static_cast<uint8_t>(value);
}

FYRN_ROW_KERNEL int32_t squared(int16_t delta) { return static_cast<int32_t>(delta) * delta; }

// Rows are worked in runs short enough that a run's sum of squared changes
// (at most 255^2 per pixel) fits an int32.
constexpr int run_length = 4096;

// A neighbour within the level joins the window: its value adds to the sum
// and its mask (0 or 0xffff) subtracts from the negated count. 16-bit lanes.
FYRN_ROW_KERNEL void take_wide(uint16_t q, uint16_t c, uint16_t level, uint16_t &sum, uint16_t &count) {
    const uint16_t d = q > c ? static_cast<uint16_t>(q - c) : static_cast<uint16_t>(c - q);
    const auto taken = static_cast<uint16_t>(-static_cast<uint16_t>(d <= level));
    sum = static_cast<uint16_t>(sum + (q & taken));
    count = static_cast<uint16_t>(count - taken);
}

// The inner pixels of the first or last row: five neighbours inside the
// plane, two in the row itself and three in the other row, and the mean is
// always taken. row and other point at the first of the len pixels.
FYRN_ROW_KERNEL int32_t edge_run(const uint8_t *row, const uint8_t *other, int len, uint16_t level,
                                 uint8_t *__restrict out) {
    int32_t change = 0;
    for (int i = 0; i < len; ++i) {
        const uint16_t c = row[i];
        uint16_t sum = c;
        uint16_t count = 1;
        take_wide(row[i - 1], c, level, sum, count);
        take_wide(row[i + 1], c, level, sum, count);
        take_wide(other[i - 1], c, level, sum, count);
        take_wide(other[i], c, level, sum, count);
        take_wide(other[i + 1], c, level, sum, count);
        const uint16_t value = rounded_mean<6>(sum, count);
        out[i] = static_cast<uint8_t>(value);
        change += squared(static_cast<int16_t>(value - c));
    }
    return change;
}

// An inner pixel changes only with five or more of its neighbours taken,
// so only counts of 6 to 9 are ever divided by: a multiply-high by
// ceil(65536 / n), exact for every v below 2^16 / 8, far above what a
// window sums to. Built from masks rather than a chain of selects, which
// the vectorizer refuses; other counts give a value that is thrown away.
FYRN_ROW_KERNEL uint16_t reciprocal(uint16_t n) {
    const auto is = [n](uint16_t k) { return static_cast<uint16_t>(-static_cast<uint16_t>(n == k)); };
    return static_cast<uint16_t>(7282 + (910 & is(8)) + (2081 & is(7)) + (3641 & is(6)));
}

FYRN_ROW_KERNEL uint16_t divide(uint16_t v, uint16_t n) {
    return static_cast<uint16_t>((static_cast<uint32_t>(v) * reciprocal(n)) >> 16);
}

// Inner pixels for any level, every neighbour tested, in 16-bit lanes.
FYRN_ROW_KERNEL int32_t direct_run(const uint8_t *up, const uint8_t *row, const uint8_t *down, int len,
                                   uint16_t level, uint8_t *__restrict out) {
    int32_t change = 0;
    for (int i = 0; i < len; ++i) {
        const uint16_t c = row[i];
        uint16_t sum = c;
        uint16_t count = 1;
        take_wide(up[i - 1], c, level, sum, count);
        take_wide(up[i], c, level, sum, count);
        take_wide(up[i + 1], c, level, sum, count);
        take_wide(row[i - 1], c, level, sum, count);
        take_wide(row[i + 1], c, level, sum, count);
        take_wide(down[i - 1], c, level, sum, count);
        take_wide(down[i], c, level, sum, count);
        take_wide(down[i + 1], c, level, sum, count);
        const uint16_t mean = divide(static_cast<uint16_t>(sum + (count >> 1)), count);
        const auto value = static_cast<uint8_t>(count >= 6 ? mean : c);
        out[i] = value;
        change += squared(static_cast<int16_t>(value - c));
    }
    return change;
}

// ---- small levels: each pair of neighbours tested once ----
//
// Whether q is taken for p depends only on |q - p|, and the difference a
// taken pair adds to one window it subtracts from the other's. So every
// pixel tests its pairs with the row below (south, south-east, south-west)
// and keeps them for that row, which reads its north, north-west and
// north-east pairs back instead of testing them again; the pairs within the
// row (east, west) are tested directly.
//
// Up to level 31 a taken difference fits 5 bits and four of them a signed
// byte, so the window is summed in 8-bit lanes, twice as many per vector as
// 16-bit ones: in one sum up to level 15, in two of four neighbours up to 31.

// The kept pairs of one row, for the row below, as masked differences
// (q - p) & taken and masks taken (0 or 0xff) at the column of the pixel
// below: north (the pair straight up), north-west and north-east. Each of
// the six arrays lies at a fixed distance from the next, so that one
// pointer reaches all of them; rows up to paired_width pixels wide.
constexpr int paired_width = 4096;
// The extra 64 bytes keep the arrays on different cache sets.
constexpr ptrdiff_t pair_stride = paired_width + 64;
enum pair_array : int {
    north_diff,
    north_taken,
    north_west_diff,
    north_west_taken,
    north_east_diff,
    north_east_taken,
    pair_arrays
};
constexpr ptrdiff_t pair_set_size = pair_arrays * pair_stride;

// Loops over whole vectors: a range of at least one block is covered by
// blocks, the last one moved back to end where the range ends. Its first
// skip columns were done by the block before; doing them again writes the
// same bytes.
constexpr int block = 32;

template <typename Body>
FYRN_ROW_KERNEL void each_block(int first, int end, Body &&body) {
    int x = first;
    for (; x + block <= end; x += block) body(x, 0);
    if (x < end) body(end - block, x - (end - block));
}

// q is taken for p exactly when clamping it to [p - level, p + level],
// within the byte range, leaves it unchanged.
FYRN_ROW_KERNEL uint8_t low_bound(uint8_t p, uint8_t level) {
    return static_cast<uint8_t>((p > level ? p : level) - level);
}

FYRN_ROW_KERNEL uint8_t high_bound(uint8_t p, uint8_t level) {
    const auto top = static_cast<uint8_t>(255 - level);
    return static_cast<uint8_t>((p < top ? p : top) + level);
}

struct pair_test {
    uint8_t diff;   // (q - p) & taken, a signed byte
    uint8_t taken;  // 0 or 0xff
};

FYRN_ROW_KERNEL pair_test test_pair(uint8_t p, uint8_t q, uint8_t lo, uint8_t hi) {
    const uint8_t above = q > lo ? q : lo;
    const uint8_t clamped = above < hi ? above : hi;
    const auto taken = static_cast<uint8_t>(-static_cast<uint8_t>(clamped == q));
    return {static_cast<uint8_t>(static_cast<uint8_t>(q - p) & taken), taken};
}

// Keeps the pairs of pixel p (column i) with the pixel below (s), below
// right (se) and below left (sw), at the columns of those pixels.
FYRN_ROW_KERNEL void keep_pairs(uint8_t *keep, int i, const pair_test &s, const pair_test &se, const pair_test &sw) {
    keep[north_diff * pair_stride + i] = s.diff;
    keep[north_taken * pair_stride + i] = s.taken;
    keep[north_west_diff * pair_stride + i + 1] = se.diff;
    keep[north_west_taken * pair_stride + i + 1] = se.taken;
    keep[north_east_diff * pair_stride + i - 1] = sw.diff;
    keep[north_east_taken * pair_stride + i - 1] = sw.taken;
}

// The pairs of the border pixels that inner pixels below need: the
// south-east pair of column 0 and the south-west pair of column w - 1.
FYRN_ROW_KERNEL void keep_border_pairs(const uint8_t *row, const uint8_t *below, int w, uint8_t level, uint8_t *keep) {
    const uint8_t first = row[0];
    const pair_test se = test_pair(first, below[1], low_bound(first, level), high_bound(first, level));
    keep[north_west_diff * pair_stride + 1] = se.diff;
    keep[north_west_taken * pair_stride + 1] = se.taken;
    const uint8_t last = row[w - 1];
    const pair_test sw = test_pair(last, below[w - 2], low_bound(last, level), high_bound(last, level));
    keep[north_east_diff * pair_stride + w - 2] = sw.diff;
    keep[north_east_taken * pair_stride + w - 2] = sw.taken;
}

// The kept pairs of a whole row (block + 2 <= w <= paired_width), for the
// first row of a band.
FYRN_ROW_KERNEL void keep_row_pairs(const uint8_t *row, const uint8_t *below, int w, uint8_t level, uint8_t *keep) {
    each_block(1, w - 1, [&](int x, int) {
        const uint8_t *__restrict r = row + x;
        const uint8_t *__restrict b = below + x;
        uint8_t *__restrict k = keep + x;
        for (int i = 0; i < block; ++i) {
            const uint8_t p = r[i];
            const uint8_t lo = low_bound(p, level), hi = high_bound(p, level);
            keep_pairs(k, i, test_pair(p, b[i], lo, hi), test_pair(p, b[i + 1], lo, hi), test_pair(p, b[i - 1], lo, hi));
        }
    });
    keep_border_pairs(row, below, w, level, keep);
}

// A value the optimizer cannot see through: it would spell out vector
// multiplications by small constants as runs of shifts and adds, which
// cost more than the one multiply each.
FYRN_ROW_KERNEL uint16_t opaque(uint16_t v) {
    asm("" : "+r"(v));
    return v;
}

// (n c + d + n/2) / n = c + floor((d + n/2) / n) for the n = 6 ... 9 of an
// inner pixel that changes; a bias of k n added to the dividend keeps it
// positive, as d >= -(n - 1) level.
//
// Up to level 15, with k = 13, the dividend d + 13 n + n/2 = d + (27 n) / 2
// stays below 242, where a reciprocal from a polynomial in n suffices:
// 26745 + n (159 n - 3591) (mod 2^16), 10923, 9399, 8193 and 7305 for
// n = 6 ... 9, gives floor(v / n) as (v m) >> 16 for every v up to 250.
struct small_divisor {
    uint16_t k27 = opaque(27), k159 = opaque(159);
};

FYRN_ROW_KERNEL int16_t small_quotient(uint8_t d, uint16_t n, const small_divisor &k) {
    const auto m = static_cast<uint16_t>(26745 + n * static_cast<uint16_t>(k.k159 * n - 3591));
    const auto half = static_cast<uint16_t>(static_cast<uint16_t>(k.k27 * n) >> 1);
    const auto v = static_cast<uint16_t>(static_cast<int8_t>(d) + half);
    return static_cast<int16_t>(((static_cast<uint32_t>(v) * m) >> 16) - 13);
}

// Up to level 31, from two sums, with k = 28: the dividend stays below 505.
FYRN_ROW_KERNEL int16_t medium_quotient(uint8_t d1, uint8_t d2, uint16_t n) {
    const auto d = static_cast<int16_t>(static_cast<int8_t>(d1) + static_cast<int8_t>(d2));
    const auto v = static_cast<uint16_t>(d + (n >> 1) + 28 * n);
    return static_cast<int16_t>(divide(v, n) - 28);
}

// Whole blocks of inner pixels of a row: new values into out, the row's
// pairs with the row below into keep, its north pairs read from kept (the
// row above's). Returns the sum of squared changes of all but the first
// skip pixels (a row's fits 32 bits: at most paired_width * 31^2).
template <bool medium, bool tail>
FYRN_ROW_KERNEL uint32_t paired_run(const uint8_t *__restrict row, const uint8_t *__restrict below,
                                    const uint8_t *__restrict kept, uint8_t *__restrict keep, uint8_t level,
                                    const small_divisor &k, int blocks, int skip, uint8_t *__restrict out) {
    const int len = blocks * block;
    int32_t change = 0;
    for (int i = 0; i < len; ++i) {
        const uint8_t c = row[i];
        const uint8_t lo = low_bound(c, level), hi = high_bound(c, level);
        const pair_test e = test_pair(c, row[i + 1], lo, hi);
        const pair_test w = test_pair(c, row[i - 1], lo, hi);
        const pair_test s = test_pair(c, below[i], lo, hi);
        const pair_test se = test_pair(c, below[i + 1], lo, hi);
        const pair_test sw = test_pair(c, below[i - 1], lo, hi);
        keep_pairs(keep, i, s, se, sw);
        // A kept pair's difference is the other way round: subtracted.
        const auto first = static_cast<uint8_t>(e.diff + w.diff + s.diff - kept[north_diff * pair_stride + i]);
        const auto second = static_cast<uint8_t>(se.diff + sw.diff - kept[north_west_diff * pair_stride + i] -
                                                 kept[north_east_diff * pair_stride + i]);
        const auto minus = static_cast<uint8_t>(e.taken + w.taken + s.taken + se.taken + sw.taken +
                                                kept[north_taken * pair_stride + i] +
                                                kept[north_west_taken * pair_stride + i] +
                                                kept[north_east_taken * pair_stride + i]);
        // minus is the negated count of taken neighbours; five to eight of
        // them (minus 251 ... 248) change the pixel. The window's count is
        // read from minus through a widening, never as 1 - minus in bytes,
        // which keeps the compiler summing the masks as they are.
        const auto changes = static_cast<uint8_t>(-static_cast<uint8_t>(static_cast<uint8_t>(minus + 8) < 4));
        const auto n = static_cast<uint16_t>(257 - static_cast<uint16_t>(minus));
        const auto q = static_cast<uint8_t>(
            medium ? medium_quotient(first, second, n) : small_quotient(static_cast<uint8_t>(first + second), n, k));
        const auto delta = static_cast<int8_t>(q & changes);
        out[i] = static_cast<uint8_t>(c + delta);
        const int square = delta * delta;
        change += !tail || i >= skip ? square : 0;
    }
    return static_cast<uint32_t>(change);
}

// n inner rows from rows on, each with a row above and below it, into n
// rows from out on, for levels up to 31 and block + 2 <= w <= paired_width;
// scratch holds two sets of kept pairs, the row above's and the row's own.
template <bool medium>
FYRN_ROW_KERNEL uint64_t paired_rows(const uint8_t *rows, uint8_t *outs, int w, int n, uint8_t level,
                                     uint8_t *scratch) {
    uint8_t *kept = scratch;
    uint8_t *keep = scratch + pair_set_size;
    const uint8_t *above = rows - w;
    keep_row_pairs(above, rows, w, level, kept);
    const small_divisor k;
    // Whole blocks from column 1, then one moved back to end at column w - 2.
    const int blocks = (w - 2) / block;
    const int last = w - 1 - block;
    const int skip = 1 + blocks * block - last;
    uint64_t change = 0;
    for (int i = 0; i < n; ++i) {
        const uint8_t *row = rows + static_cast<ptrdiff_t>(i) * w;
        uint8_t *out = outs + static_cast<ptrdiff_t>(i) * w;
        change += paired_run<medium, false>(row + 1, row + w + 1, kept + 1, keep + 1, level, k, blocks, 0, out + 1);
        if (skip < block)
            change += paired_run<medium, true>(row + last, row + w + last, kept + last, keep + last, level, k, 1, skip,
                                         out + last);
        keep_border_pairs(row, row + w, w, level, keep);
        std::swap(kept, keep);
    }
    return change;
}


FYRN_ROW_KERNEL uint64_t direct_rows(const uint8_t *rows, uint8_t *outs, int w, int n, int level) {
    uint64_t change = 0;
    for (int i = 0; i < n; ++i) {
        const uint8_t *row = rows + static_cast<ptrdiff_t>(i) * w;
        uint8_t *out = outs + static_cast<ptrdiff_t>(i) * w;
        for (int x = 1; x < w - 1; x += run_length) {
            const int len = w - 1 - x < run_length ? w - 1 - x : run_length;
            change += static_cast<uint64_t>(
                direct_run(row - w + x, row + x, row + w + x, len, static_cast<uint16_t>(level), out + x));
        }
    }
    return change;
}

// The inner columns of the first or last row.
FYRN_ROW_KERNEL uint64_t edge_row(const uint8_t *row, const uint8_t *other, int w, int level, uint8_t *out) {
    uint64_t change = 0;
    for (int x = 1; x < w - 1; x += run_length) {
        const int len = w - 1 - x < run_length ? w - 1 - x : run_length;
        change += static_cast<uint64_t>(edge_run(row + x, other + x, len, static_cast<uint16_t>(level), out + x));
    }
    return change;
}

// filter_rows on a window of the source and the output: src holds the
// rows from src_row on (every row the output rows need), out receives rows
// first ... end - 1.
FYRN_PLANE_KERNEL uint64_t filter_window(const uint8_t *src, int src_row, uint8_t *out, int w, int h, int level,
                                         int first, int end, uint8_t *scratch) {
    const auto row_at = [src, src_row, w](int y) { return src + static_cast<ptrdiff_t>(y - src_row) * w; };
    const auto out_at = [out, first, w](int y) { return out + static_cast<ptrdiff_t>(y - first) * w; };
    if (level < 0) {
        // No neighbour is ever taken: nothing changes.
        std::memcpy(out, row_at(first), static_cast<size_t>(end - first) * static_cast<size_t>(w));
        return 0;
    }
    const int clamped = level > 255 ? 255 : level;
    uint64_t change = 0;
    if (first == 0) change += edge_row(row_at(0), row_at(1), w, clamped, out_at(0));
    if (end == h) change += edge_row(row_at(h - 1), row_at(h - 2), w, clamped, out_at(h - 1));
    const int inner_first = first > 1 ? first : 1;
    const int inner_end = end < h - 1 ? end : h - 1;
    if (inner_first < inner_end) {
        const bool paired = w >= block + 2 && w <= paired_width;
        const auto level8 = static_cast<uint8_t>(clamped);
        const uint8_t *rows = row_at(inner_first);
        uint8_t *outs = out_at(inner_first);
        const int n = inner_end - inner_first;
        if (paired && clamped <= 15)
            change += paired_rows<false>(rows, outs, w, n, level8, scratch);
        else if (paired && clamped <= 31)
            change += paired_rows<true>(rows, outs, w, n, level8, scratch);
        else
            change += direct_rows(rows, outs, w, n, clamped);
    }
    // The first and last column of every row.
    for (int y = first; y < end; ++y) {
        const uint8_t *row = row_at(y);
        uint8_t *o = out_at(y);
        if (y == 0 || y == h - 1) {
            const uint8_t *up = y > 0 ? row - w : nullptr;
            const uint8_t *down = y + 1 < h ? row + w : nullptr;
            o[0] = border_pixel(up, row, down, 0, w, clamped, change);
            o[w - 1] = border_pixel(up, row, down, w - 1, w, clamped, change);
        } else {
            o[0] = side_pixel(row - w, row, row + w, 0, 1, clamped, change);
            o[w - 1] = side_pixel(row - w, row, row + w, w - 1, w - 2, clamped, change);
        }
    }
    return change;
}

}  // namespace

uint64_t filter_rows(const uint8_t *src, uint8_t *dst, int w, int h, int level, int first, int end,
                     uint8_t *scratch) {
    return filter_window(src, 0, dst + static_cast<ptrdiff_t>(first) * w, w, h, level, first, end, scratch);
}

namespace {

// Two passes in one walk: the rows of the first pass go into a window of
// a few rows, where the second pass finds them while they are still in the
// cache, instead of a whole plane written out and read back.
constexpr int window_step = 32;              // rows of the second pass per step
constexpr int window_rows = window_step + 2;  // and the first pass's rows they need

int64_t pair_scratch_size(int w) { return w <= paired_width ? 2 * pair_set_size : 0; }

}  // namespace

// A worker's part of the scratch starts with the sums of its bands.
constexpr int64_t sums_bytes = 64;

int spatial_scratch_size(int w) { return fyrn_size(sums_bytes + pair_scratch_size(w) + int64_t{window_rows} * w); }

namespace {

// Rows first ... end - 1 of the first pass over src into the window, which
// holds the rows from window_row on; the change counts only the band's own
// rows, the rows beyond it being the neighbouring bands'.
uint64_t first_pass_rows(const uint8_t *src, uint8_t *window, int window_row, int w, int h, int level, int first,
                         int end, int band_first, int band_end, uint8_t *scratch) {
    const auto into = [&](int from, int to) {
        return filter_window(src, 0, window + static_cast<ptrdiff_t>(from - window_row) * w, w, h, level, from, to,
                             scratch);
    };
    const int own_first = std::clamp(band_first, first, end);
    const int own_end = std::clamp(band_end, own_first, end);
    if (first < own_first) into(first, own_first);
    if (own_end < end) into(own_end, end);
    return own_first < own_end ? into(own_first, own_end) : 0;
}

}  // namespace

two_changes filter_pair_rows(const uint8_t *src, uint8_t *dst, int w, int h, int level, int first, int end,
                             uint8_t *scratch) {
    uint8_t *window = scratch + pair_scratch_size(w);
    two_changes change{0, 0};
    // The window holds the first pass's rows low ... high - 1.
    int low = first > 0 ? first - 1 : 0;
    int high = low;
    for (int y = first; y < end;) {
        const int step_end = std::min(y + window_step, end);
        const int keep = y > 0 ? y - 1 : 0;
        if (keep > low) {
            std::memmove(window, window + static_cast<ptrdiff_t>(keep - low) * w,
                         static_cast<size_t>(high - keep) * static_cast<size_t>(w));
            low = keep;
        }
        const int need = std::min(step_end + 1, h);
        change.first += first_pass_rows(src, window, low, w, h, level, high, need, first, end, scratch);
        high = need;
        change.second += filter_window(window, low, dst + static_cast<ptrdiff_t>(y) * w, w, h, level, y, step_end,
                                       scratch);
        y = step_end;
    }
    return change;
}

namespace {

struct pass_job {
    const uint8_t *src;
    uint8_t *dst;
    int w, h, level;
    const spatial_work *work;
};

uint8_t *part_of(const spatial_work &work, int worker) {
    return work.scratch + static_cast<ptrdiff_t>(worker) * work.stride;
}

// The sums of a worker's bands, at the start of its part (read and written
// whole, since the part need not be aligned for them).
two_changes sums_of(const spatial_work &work, int worker) {
    two_changes sums;
    std::memcpy(&sums, part_of(work, worker), sizeof sums);
    return sums;
}

void add_sums(const spatial_work &work, int worker, uint64_t first, uint64_t second) {
    two_changes sums = sums_of(work, worker);
    sums.first += first;
    sums.second += second;
    std::memcpy(part_of(work, worker), &sums, sizeof sums);
}

// Clears every worker's sums before a pass, and adds them up after it, in
// the workers' order.
void clear_sums(const spatial_work &work) {
    const two_changes zero{0, 0};
    for (int k = 0; k < work.workers; ++k) std::memcpy(part_of(work, k), &zero, sizeof zero);
}

two_changes total_sums(const spatial_work &work) {
    two_changes total{0, 0};
    for (int k = 0; k < work.workers; ++k) {
        const two_changes sums = sums_of(work, k);
        total.first += sums.first;
        total.second += sums.second;
    }
    return total;
}

void pass_band(void *arg, int first_row, int end_row, int worker) {
    auto *job = static_cast<pass_job *>(arg);
    uint8_t *scratch = part_of(*job->work, worker) + sums_bytes;
    const uint64_t change =
        filter_rows(job->src, job->dst, job->w, job->h, job->level, first_row, end_row, scratch);
    add_sums(*job->work, worker, change, 0);
}

void pair_band(void *arg, int first_row, int end_row, int worker) {
    auto *job = static_cast<pass_job *>(arg);
    uint8_t *scratch = part_of(*job->work, worker) + sums_bytes;
    const two_changes change =
        filter_pair_rows(job->src, job->dst, job->w, job->h, job->level, first_row, end_row, scratch);
    add_sums(*job->work, worker, change.first, change.second);
}

struct copy_job {
    const uint8_t *src;
    uint8_t *dst;
    int w;
};

void copy_band(void *arg, int first_row, int end_row, int) {
    auto *job = static_cast<copy_job *>(arg);
    const auto at = static_cast<ptrdiff_t>(first_row) * job->w;
    std::memcpy(job->dst + at, job->src + at, static_cast<size_t>(end_row - first_row) * static_cast<size_t>(job->w));
}

}  // namespace

namespace {

// After the first two passes (their changes first and second): passes go
// on while each changes the plane by less than s/128 of the one before
// (next() runs one and returns its change), with the trace of each.
template <typename Next>
void passes_on(uint64_t first, uint64_t second, int s, int w, int h, trace_fn debug, Next &&next) {
    const double per_sample = 1.0 / (static_cast<double>(w) * h);
    if (debug != nullptr) {
        debug("sqd=%.4f", static_cast<double>(first) / (static_cast<double>(w) * h));
        debug(", %.4f", static_cast<double>(second) * per_sample);
    }
    uint64_t previous = first, change = second;
    // Both sides stay far below 2^64: a change is at most 256^2 per sample
    // (in code values at 16 bits).
    while (change != 0 && 128 * change < static_cast<uint64_t>(s) * previous) {
        previous = change;
        change = next();
        if (debug != nullptr) debug(", %.4f", static_cast<double>(change) * per_sample);
    }
    if (debug != nullptr) debug("\n");
}

// ---- 16-bit samples: every neighbour tested, in 32-bit lanes ----
//
// The same rule at 16 bits. A neighbour is taken by the difference of the
// two samples in 8-bit code values, each rounded ((v + 128) >> 8), against
// the level as it is; and a pass's change, which decides when the passes
// stop, is counted in those code values too. The means keep all 16 bits.
// So a level means the same at both depths, and 8-bit content carried at
// 16 bits takes the same neighbours and as many passes as at 8 bits but
// where a mean's lost fraction tips a difference over the level. A window's sum
// stays below 9 * 65536 < 2^20, where (sum + n / 2) / n in float, truncated,
// is exact: a quotient that is no integer lies at least 1/9 from one, far
// beyond float's error at values below 2^16.
FYRN_ROW_KERNEL uint32_t deep_quotient(uint32_t v, uint32_t n) {
    // Through int32, whose conversions the vectorizer takes.
    return static_cast<uint32_t>(static_cast<int32_t>(static_cast<float>(static_cast<int32_t>(v)) /
                                                      static_cast<float>(static_cast<int32_t>(n))));
}

FYRN_ROW_KERNEL uint32_t code_of(uint32_t v) { return (v + 128) >> 8; }

// floor(v / n) for v < 2^20 and the n = 6 ... 9 of an inner pixel that
// changes: (v m) >> 24 with m = ceil(2^24 / n), whose error stays below
// 1/16, less than the 1/9 a quotient that is no integer keeps from the
// next. Selected with masks, which the vectorizer takes; other counts give
// a value that is thrown away.
FYRN_ROW_KERNEL uint32_t inner_quotient(uint32_t v, uint32_t n) {
    const auto is = [n](uint32_t k) { return static_cast<uint32_t>(-static_cast<uint32_t>(n == k)); };
    const uint32_t m = (2796203u & is(6)) | (2396746u & is(7)) | (2097152u & is(8)) | (1864136u & is(9));
    return static_cast<uint32_t>((static_cast<uint64_t>(v) * m) >> 24);
}

// The change of a sample in squared 8-bit code values.
FYRN_ROW_KERNEL uint32_t code_change(uint32_t value, uint32_t c) {
    const auto d = static_cast<int32_t>(code_of(value)) - static_cast<int32_t>(code_of(c));
    return static_cast<uint32_t>(d * d);
}

// A pixel anywhere, neighbours inside the plane only; border pixels always
// take the mean, inner ones with five neighbours or more.
uint16_t deep_pixel(const uint16_t *src, int w, int h, int x, int y, uint32_t level, uint64_t &change) {
    const uint32_t c = src[static_cast<ptrdiff_t>(y) * w + x];
    const uint32_t cc = code_of(c);
    uint32_t sum = c, n = 1;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const int xx = x + dx, yy = y + dy;
            if ((dx == 0 && dy == 0) || xx < 0 || yy < 0 || xx >= w || yy >= h) continue;
            const uint32_t q = src[static_cast<ptrdiff_t>(yy) * w + xx];
            const uint32_t qc = code_of(q);
            if ((qc > cc ? qc - cc : cc - qc) <= level) {
                sum += q;
                ++n;
            }
        }
    const bool border = x == 0 || y == 0 || x == w - 1 || y == h - 1;
    if (!border && n < 6) return static_cast<uint16_t>(c);
    const uint32_t value = deep_quotient(sum + n / 2, n);
    change += code_change(value, c);
    return static_cast<uint16_t>(value);
}

FYRN_ROW_KERNEL void deep_take(uint32_t q, uint32_t qc, uint32_t cc, uint32_t level, uint32_t &sum, uint32_t &n) {
    const uint32_t d = qc > cc ? qc - cc : cc - qc;
    const uint32_t taken = -static_cast<uint32_t>(d <= level);
    sum += q & taken;
    n -= taken;
}

// The codes of a row, once for the three rows that read them.
FYRN_PLANE_KERNEL void code_row(const uint16_t *__restrict row, int w, uint16_t *__restrict codes) {
    for (int x = 0; x < w; ++x) codes[x] = static_cast<uint16_t>(code_of(row[x]));
}

FYRN_PLANE_KERNEL uint64_t deep_inner_row(const uint16_t *__restrict up, const uint16_t *__restrict row,
                                          const uint16_t *__restrict down, const uint16_t *__restrict cu,
                                          const uint16_t *__restrict cr, const uint16_t *__restrict cd, int w,
                                          uint32_t level, uint16_t *__restrict out) {
    // A row's change fits 32 bits: at most 256^2 a sample, 16384 samples.
    uint32_t change = 0;
    for (int x = 1; x < w - 1; ++x) {
        const uint32_t c = row[x];
        const uint32_t cc = cr[x];
        uint32_t sum = c, n = 1;
        deep_take(up[x - 1], cu[x - 1], cc, level, sum, n);
        deep_take(up[x], cu[x], cc, level, sum, n);
        deep_take(up[x + 1], cu[x + 1], cc, level, sum, n);
        deep_take(row[x - 1], cr[x - 1], cc, level, sum, n);
        deep_take(row[x + 1], cr[x + 1], cc, level, sum, n);
        deep_take(down[x - 1], cd[x - 1], cc, level, sum, n);
        deep_take(down[x], cd[x], cc, level, sum, n);
        deep_take(down[x + 1], cd[x + 1], cc, level, sum, n);
        const uint32_t mean = inner_quotient(sum + n / 2, n);
        const uint32_t value = n >= 6 ? mean : c;
        out[x] = static_cast<uint16_t>(value);
        change += code_change(value, c);
    }
    return uint64_t{change};
}

// codes: scratch for three rows of codes, each row's kept while the rows
// below read it.
uint64_t deep_rows(const uint16_t *src, uint16_t *dst, int w, int h, uint32_t level, int first, int end,
                   uint16_t *codes) {
    uint64_t change = 0;
    int coded = -1;  // the last row whose codes are in the scratch
    const auto codes_of = [&](int y) { return codes + static_cast<ptrdiff_t>(y % 3) * w; };
    for (int y = first; y < end; ++y) {
        uint16_t *out = dst + static_cast<ptrdiff_t>(y) * w;
        if (y == 0 || y == h - 1) {
            for (int x = 0; x < w; ++x) out[x] = deep_pixel(src, w, h, x, y, level, change);
            continue;
        }
        for (int k = std::max(coded + 1, y - 1); k <= y + 1; ++k)
            code_row(src + static_cast<ptrdiff_t>(k) * w, w, codes_of(k));
        coded = y + 1;
        const uint16_t *row = src + static_cast<ptrdiff_t>(y) * w;
        change += deep_inner_row(row - w, row, row + w, codes_of(y - 1), codes_of(y), codes_of(y + 1), w, level, out);
        out[0] = deep_pixel(src, w, h, 0, y, level, change);
        out[w - 1] = deep_pixel(src, w, h, w - 1, y, level, change);
    }
    return change;
}

struct deep_job {
    const uint16_t *src;
    uint16_t *dst;
    int w, h;
    uint32_t level;
    const spatial_work *work;
};

void deep_band(void *arg, int first_row, int end_row, int worker) {
    auto *job = static_cast<deep_job *>(arg);
    // The codes in the worker's rows of the 8-bit passes (34 rows or more
    // of w bytes: three rows of 16-bit codes fit).
    auto *codes = reinterpret_cast<uint16_t *>(part_of(*job->work, worker) + sums_bytes + pair_scratch_size(job->w));
    add_sums(*job->work, worker,
             deep_rows(job->src, job->dst, job->w, job->h, job->level, first_row, end_row, codes), 0);
}

// A whole 16-bit pass, in row bands; the change in squared code values.
uint64_t deep_pass(const uint16_t *src, uint16_t *dst, int w, int h, uint32_t level, const spatial_work &work) {
    deep_job job{src, dst, w, h, level, &work};
    clear_sums(work);
    work.run_rows(deep_band, &job, h, band_rows(w));
    return total_sums(work).first;
}

// filter_plane at 16 bits: work.spare holds a 16-bit plane; the level is
// in 8-bit code values, and so are the changes in the trace.
void deep_plane(uint16_t *plane, int w, int h, int level, int s, const spatial_work &work, trace_fn debug) {
    const auto deep_level = static_cast<uint32_t>(level > 256 ? 256 : level);
    if (debug != nullptr) debug("filter_plane(denoise=%.2f, level=%d): ", s * 0.0078125, level);
    uint16_t *from = plane;
    auto *to = samples_of<uint16_t>(work.spare);
    const uint64_t first = deep_pass(from, to, w, h, deep_level, work);
    std::swap(from, to);
    const uint64_t second = deep_pass(from, to, w, h, deep_level, work);
    passes_on(first, second, s, w, h, debug, [&] {
        std::swap(from, to);
        return deep_pass(from, to, w, h, deep_level, work);
    });
    if (to != plane) std::memcpy(plane, to, static_cast<size_t>(w) * static_cast<size_t>(h) * sizeof(uint16_t));
}

}  // namespace

uint64_t filter_pass(const uint8_t *src, uint8_t *dst, int w, int h, int level, const spatial_work &work) {
    pass_job job{src, dst, w, h, level, &work};
    clear_sums(work);
    work.run_rows(pass_band, &job, h, band_rows(w));
    return total_sums(work).first;
}

two_changes filter_pass_pair(const uint8_t *src, uint8_t *dst, int w, int h, int level, const spatial_work &work) {
    pass_job job{src, dst, w, h, level, &work};
    clear_sums(work);
    work.run_rows(pair_band, &job, h, band_rows(w));
    return total_sums(work);
}

void filter_plane(uint8_t *plane, int w, int h, int level, int s, const spatial_work &work, trace_fn debug) {
    if (debug != nullptr) debug("filter_plane(denoise=%.2f, level=%d): ", s * 0.0078125, level);
    // The first two passes always run.
    uint8_t *from = plane;
    uint8_t *to = work.spare;
    const two_changes opening = filter_pass_pair(from, to, w, h, level, work);
    passes_on(opening.first, opening.second, s, w, h, debug, [&] {
        std::swap(from, to);
        return filter_pass(from, to, w, h, level, work);
    });
    if (to != plane) {
        copy_job job{to, plane, w};
        work.run_rows(copy_band, &job, h, band_rows(w));
    }
}

void filter_frame(fyrn_image &frame, const noise_levels &levels, int s, const spatial_work &work, trace_fn debug) {
    const struct {
        const char *label;
        uint8_t *plane;
        int level;
    } planes[] = {{"[%s] LUMA: ", frame.y_plane, levels.luma},
                  {"[%s] BLUE: ", frame.cb_plane, levels.blue},
                  {"[%s] RED: ", frame.cr_plane, levels.red}};
    for (const auto &p : planes) {
        if (p.level <= 0) continue;
        if (debug != nullptr) debug(p.label, module_name);
        if (frame.depth == fyrn_depth_16)
            deep_plane(samples_of<uint16_t>(p.plane), frame.width, frame.height, p.level, s, work, debug);
        else
            filter_plane(p.plane, frame.width, frame.height, p.level, s, work, debug);
    }
}

}  // namespace toonclean
