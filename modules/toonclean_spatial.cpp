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
#include <type_traits>
#include <utility>
#include <algorithm>

#include "modules/samples.h"
#include "modules/toonclean.h"

namespace toonclean {
namespace {

// ---- the samples of either depth ----
//
// At 16 bits a neighbour is taken by the difference of the two samples in
// 8-bit code values, each rounded ((v + 128) >> 8), against the level as it
// is; and a pass's change, which decides when the passes stop, is counted
// in those code values too. The means keep all 16 bits. So a level means
// the same at both depths, and 8-bit content carried at 16 bits takes the
// same neighbours and as many passes as at 8 bits but where a mean's lost
// fraction tips a difference over the level. At 8 bits a sample is its own
// code value.
template <typename T>
struct sample_traits;

template <>
struct sample_traits<uint8_t> {
    using wide = uint16_t;              // a window's sum and count
    static constexpr int top_level = 255;  // every neighbour taken
};

template <>
struct sample_traits<uint16_t> {
    using wide = uint32_t;  // a window sums to below 9 * 65536
    static constexpr int top_level = 256;
};

template <typename T>
FYRN_ROW_KERNEL uint32_t code_of(uint32_t v) {
    if constexpr (sizeof(T) == 1)
        return v;
    else
        return (v + 128) >> 8;
}

// The change of a sample in squared 8-bit code values.
template <typename T>
FYRN_ROW_KERNEL uint32_t code_change(uint32_t value, uint32_t c) {
    const auto d = static_cast<int32_t>(code_of<T>(value)) - static_cast<int32_t>(code_of<T>(c));
    return static_cast<uint32_t>(d * d);
}

// floor(v / n) == (v * m) >> 16 with m = ceil(65536 / n) for every v below
// 65536 / n; the sums of an 8-bit window stay far below that.
constexpr uint32_t window_reciprocal[10] = {0, 65536, 32768, 21846, 16384, 13108, 10923, 9363, 8192, 7282};

// (sum + count / 2) / count for the 1 ... 9 samples of a border pixel's window.
template <typename T>
FYRN_ROW_KERNEL uint32_t border_mean(int sum, int count) {
    if constexpr (sizeof(T) == 1)
        return (static_cast<uint32_t>(sum + count / 2) * window_reciprocal[count]) >> 16;
    else
        return static_cast<uint32_t>(sum + count / 2) / static_cast<uint32_t>(count);
}

// At 16 bits a new value is held within the code value that the same mean
// of the window's code values gives (the samples of code value k are
// 256 k - 128 ... 256 k + 127): so a pass's output, rounded, is just what
// the 8-bit pass makes of the input rounded, and the next pass and the
// temporal stage decide on the picture the 8-bit path has, instead of a
// mean's fraction tipping a neighbour over the level and the passes
// carrying it on. The mean inside the code value keeps its 16 bits.
template <typename T>
FYRN_ROW_KERNEL uint32_t held_to(uint32_t mean, uint32_t code) {
    if constexpr (sizeof(T) == 1) {
        return mean;
    } else {
        const int32_t low = static_cast<int32_t>(code * 256) - 128;
        const int32_t high = static_cast<int32_t>(code * 256) + 127;
        const auto m = static_cast<int32_t>(mean);
        return static_cast<uint32_t>(m < low ? low : m > high ? high : m);
    }
}

// A pixel on the plane's border always takes its mean, whatever the number
// of neighbours taken. up or down is null on the first or last row.
template <typename T>
FYRN_ROW_KERNEL T border_pixel(const T *up, const T *row, const T *down, int x, int w, int level,
                               uint64_t &change) {
    const int c = row[x];
    const auto cc = static_cast<int>(code_of<T>(c));
    int sum = c;
    int count = 1;
    int codes = cc;
    const int first = x > 0 ? x - 1 : x;
    const int last = x + 1 < w ? x + 1 : x;
    const T *rows[3] = {up, row, down};
    for (const T *r : rows) {
        if (r == nullptr) continue;
        for (int i = first; i <= last; ++i) {
            const int q = r[i];
            const auto qc = static_cast<int>(code_of<T>(q));
            const int d = qc > cc ? qc - cc : cc - qc;
            const int taken = (d <= level) & (r != row || i != x);
            sum += q & -taken;
            codes += qc & -taken;
            count += taken;
        }
    }
    const uint32_t value = held_to<T>(border_mean<T>(sum, count), border_mean<T>(codes, count));
    change += code_change<T>(value, c);
    return static_cast<T>(value);
}

// Column x of an inner row, at the left or right border: its neighbours lie
// in its own column and in column inside (x + 1 or x - 1).
template <typename T>
FYRN_ROW_KERNEL T side_pixel(const T *up, const T *row, const T *down, int x, int inside, int level,
                             uint64_t &change) {
    const int c = row[x];
    const auto cc = static_cast<int>(code_of<T>(c));
    int sum = c;
    int count = 1;
    int codes = cc;
    for (const int q : {int{up[x]}, int{up[inside]}, int{row[inside]}, int{down[x]}, int{down[inside]}}) {
        const auto qc = static_cast<int>(code_of<T>(q));
        const int d = qc > cc ? qc - cc : cc - qc;
        const int taken = d <= level;
        sum += q & -taken;
        codes += qc & -taken;
        count += taken;
    }
    const uint32_t value = held_to<T>(border_mean<T>(sum, count), border_mean<T>(codes, count));
    change += code_change<T>(value, c);
    return static_cast<T>(value);
}

FYRN_ROW_KERNEL int32_t squared(int16_t delta) { return static_cast<int32_t>(delta) * delta; }

// The squared change of a sample of a run, in code values (at 8 bits in
// 16-bit lanes).
template <typename T>
FYRN_ROW_KERNEL int32_t run_change(uint32_t value, uint32_t c) {
    if constexpr (sizeof(T) == 1)
        return squared(static_cast<int16_t>(static_cast<uint16_t>(value) - static_cast<uint16_t>(c)));
    else
        return static_cast<int32_t>(code_change<T>(value, c));
}

// Rows are worked in runs short enough that a run's sum of squared changes
// (at most 256^2 per pixel) fits an int32.
constexpr int run_length = 4096;

// A neighbour q (code value qc) within the level of the centre (code value
// cc) joins the window: its value adds to the sum, its code value to the
// codes (which at 8 bits are the sum and go unused) and its mask (all
// ones) subtracts from the negated count.
template <typename W>
FYRN_ROW_KERNEL void take_wide(W q, W qc, W cc, W level, W &sum, W &codes, W &count) {
    const W d = qc > cc ? static_cast<W>(qc - cc) : static_cast<W>(cc - qc);
    const auto taken = static_cast<W>(-static_cast<W>(d <= level));
    sum = static_cast<W>(sum + (q & taken));
    codes = static_cast<W>(codes + (qc & taken));
    count = static_cast<W>(count - taken);
}

template <typename T>
FYRN_ROW_KERNEL void take_sample(T q, typename sample_traits<T>::wide cc, typename sample_traits<T>::wide level,
                                 typename sample_traits<T>::wide &sum, typename sample_traits<T>::wide &codes,
                                 typename sample_traits<T>::wide &count) {
    using W = typename sample_traits<T>::wide;
    take_wide<W>(q, static_cast<W>(code_of<T>(q)), cc, level, sum, codes, count);
}

// A window's sum stays below 9 * 65536 < 2^20 at 16 bits, where
// (sum + n / 2) / n in float, truncated, is exact: a quotient that is no
// integer lies at least 1/9 from one, far beyond float's error at values
// below 2^16.
FYRN_ROW_KERNEL uint32_t deep_quotient(uint32_t v, uint32_t n) {
    // Through int32, whose conversions the vectorizer takes.
    return static_cast<uint32_t>(static_cast<int32_t>(static_cast<float>(static_cast<int32_t>(v)) /
                                                      static_cast<float>(static_cast<int32_t>(n))));
}

// The rounded mean of the up to six samples of a first or last row's pixel.
template <typename T>
FYRN_ROW_KERNEL uint32_t edge_mean(typename sample_traits<T>::wide sum, typename sample_traits<T>::wide count) {
    if constexpr (sizeof(T) == 1)
        return rounded_mean<6>(sum, count);
    else
        return deep_quotient(sum + count / 2, count);
}

// The inner pixels of the first or last row: five neighbours inside the
// plane, two in the row itself and three in the other row, and the mean is
// always taken. row and other point at the first of the len pixels.
template <typename T>
FYRN_ROW_KERNEL int32_t edge_run(const T *row, const T *other, int len, typename sample_traits<T>::wide level,
                                 T *__restrict out) {
    using W = typename sample_traits<T>::wide;
    int32_t change = 0;
    for (int i = 0; i < len; ++i) {
        const W c = row[i];
        const auto cc = static_cast<W>(code_of<T>(c));
        W sum = c;
        W codes = cc;
        W count = 1;
        take_sample<T>(row[i - 1], cc, level, sum, codes, count);
        take_sample<T>(row[i + 1], cc, level, sum, codes, count);
        take_sample<T>(other[i - 1], cc, level, sum, codes, count);
        take_sample<T>(other[i], cc, level, sum, codes, count);
        take_sample<T>(other[i + 1], cc, level, sum, codes, count);
        const uint32_t value = held_to<T>(edge_mean<T>(sum, count), edge_mean<T>(codes, count));
        out[i] = static_cast<T>(value);
        change += run_change<T>(value, c);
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

// Inner pixels at 8 bits for any level, every neighbour tested.
FYRN_ROW_KERNEL int32_t direct_run(const uint8_t *up, const uint8_t *row, const uint8_t *down, int len,
                                   uint16_t level, uint8_t *__restrict out) {
    using T = uint8_t;
    using W = uint16_t;
    int32_t change = 0;
    for (int i = 0; i < len; ++i) {
        const W c = row[i];
        W sum = c;
        W count = 1;
        W codes = c;  // at 8 bits the sum itself; unused
        take_sample<T>(up[i - 1], c, level, sum, codes, count);
        take_sample<T>(up[i], c, level, sum, codes, count);
        take_sample<T>(up[i + 1], c, level, sum, codes, count);
        take_sample<T>(row[i - 1], c, level, sum, codes, count);
        take_sample<T>(row[i + 1], c, level, sum, codes, count);
        take_sample<T>(down[i - 1], c, level, sum, codes, count);
        take_sample<T>(down[i], c, level, sum, codes, count);
        take_sample<T>(down[i + 1], c, level, sum, codes, count);
        const uint32_t mean = divide(static_cast<uint16_t>(sum + (count >> 1)), count);
        const uint32_t value = count >= 6 ? mean : c;
        out[i] = static_cast<T>(value);
        change += run_change<T>(value, c);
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


// ---- 16 bits: every neighbour tested, in 16-bit lanes ----
//
// A sample q is 256 qc + r, qc its code value and r in -128 ... 127. The n
// samples of a window sum to 256 S + R, S the sum of their code values and
// R of their r (|R| <= 9 * 128); with S + n/2 = C n + t, C the rounded mean
// of the code values and 0 <= t < n, their rounded mean is
// 256 C + floor((256 t - 255 (n/2) + R) / n), which the hold clamps to
// 256 C - 128 ... 256 C + 127. So no sum needs more than 16 bits: R is the
// sum of the values less 256 times the sum of the codes, both wrapping
// mod 2^16 where R, being small, does not, and both quotients are small
// ones for divide().
//
// A code value is kept as qc + code_unit, so that a sum of them carries its
// count in bits 12 ... 15 (S <= 9 * 256 < code_unit) and the count costs no
// lane of its own; the unit vanishes from 256 times the sum.
constexpr uint16_t code_unit = 4096;

// The packed code values of a row, once for the three rows that read them;
// ((v >> 7) + 1) >> 1 is (v + 128) >> 8 without a 17-bit sum.
FYRN_ROW_KERNEL void code_row(const uint16_t *__restrict row, int w, uint16_t *__restrict codes) {
    for (int x = 0; x < w; ++x)
        codes[x] = static_cast<uint16_t>((static_cast<uint16_t>(row[x] >> 7) + 1 + 2 * code_unit) >> 1);
}

// q (packed code qc) joins the window when lo <= qc <= hi, tested as the
// clamp that leaves it unchanged (there are no unsigned 16-bit compares).
FYRN_ROW_KERNEL void take_deep(uint16_t q, uint16_t qc, uint16_t lo, uint16_t hi, uint16_t &values,
                               uint16_t &codes) {
    const uint16_t above = qc > lo ? qc : lo;
    const uint16_t clamped = above < hi ? above : hi;
    const auto taken = static_cast<uint16_t>(-static_cast<uint16_t>(clamped == qc));
    values = static_cast<uint16_t>(values + (q & taken));
    codes = static_cast<uint16_t>(codes + (qc & taken));
}

// Added to floor((256 t - 255 (n/2) + R) / n) as deep_bias n, which keeps
// the dividend positive (it is at least -(255 (n/2) + 128 n)) and below
// 5500, where the multiply-high is exact.
constexpr uint16_t deep_bias = 363;

// Reciprocals of the counts 6 ... 9 (10923, 9363, 8193, 7283; m n - 65536
// is 2, 5, 8 and 11, so (v m) >> 16 is floor(v / n) for every v below
// 5957), from one cubic in n mod 2^16: four constants where the masks of
// reciprocal() take seven, which keeps the loop below within its vector
// registers.
FYRN_ROW_KERNEL uint16_t deep_reciprocal(uint16_t n) {
    const auto cubic = static_cast<uint16_t>(650 + n * 43669);
    const auto square = static_cast<uint16_t>(14587 + n * cubic);
    return static_cast<uint16_t>(35753 + n * square);
}

// The pixels of one vector of 16-bit lanes.
constexpr int deep_block = 16;

// Inner pixels at 16 bits for any level up to 256; cu, cr and cd hold the
// packed code values of the three rows. Counts the changes of all but the
// first skip pixels.
template <bool tail>
FYRN_ROW_KERNEL int32_t deep_run(const uint16_t *up, const uint16_t *row, const uint16_t *down,
                                 const uint16_t *cu, const uint16_t *cr, const uint16_t *cd, int len, int skip,
                                 uint16_t level, uint16_t *__restrict out) {
    int32_t change = 0;
    for (ptrdiff_t i = 0; i < len; ++i) {
        const uint16_t c = row[i];
        const uint16_t cc = cr[i];
        const auto lo = static_cast<uint16_t>(cc - level), hi = static_cast<uint16_t>(cc + level);
        uint16_t values = c, codes = cc;
        take_deep(up[i - 1], cu[i - 1], lo, hi, values, codes);
        take_deep(up[i], cu[i], lo, hi, values, codes);
        take_deep(up[i + 1], cu[i + 1], lo, hi, values, codes);
        take_deep(row[i - 1], cr[i - 1], lo, hi, values, codes);
        take_deep(row[i + 1], cr[i + 1], lo, hi, values, codes);
        take_deep(down[i - 1], cd[i - 1], lo, hi, values, codes);
        take_deep(down[i], cd[i], lo, hi, values, codes);
        take_deep(down[i + 1], cd[i + 1], lo, hi, values, codes);
        const auto n = static_cast<uint16_t>(codes >> 12);
        const auto half = static_cast<uint16_t>(n >> 1);
        const uint16_t m = deep_reciprocal(n);
        const auto code = static_cast<uint16_t>(
            (static_cast<uint32_t>(static_cast<uint16_t>((codes + half) & (code_unit - 1))) * m) >> 16);
        // values + n/2 - 256 code n, mod 2^16, is 256 t - 255 (n/2) + R.
        const auto lift = static_cast<uint16_t>(deep_bias - (code << 8));
        const auto dividend = static_cast<uint16_t>(values + half + n * lift);
        const auto quotient = static_cast<uint16_t>((static_cast<uint32_t>(dividend) * m) >> 16);
        const uint16_t low = quotient > deep_bias - 128 ? quotient : static_cast<uint16_t>(deep_bias - 128);
        const uint16_t held = low < deep_bias + 127 ? low : static_cast<uint16_t>(deep_bias + 127);
        // Only counts of 6 to 9 change the pixel; the others' quotients are thrown away.
        const auto changes = static_cast<uint16_t>(-static_cast<uint16_t>(static_cast<int16_t>(n) > 5));
        const auto mean = static_cast<uint16_t>(held - lift);
        out[i] = static_cast<uint16_t>((mean & changes) | (c & static_cast<uint16_t>(~changes)));
        const auto moved = static_cast<int16_t>((code - (cc & (code_unit - 1))) & changes);
        change += !tail || i >= skip ? squared(moved) : 0;
    }
    return change;
}

// n inner rows from rows on, each with a row above and below it, into n
// rows from out on; codes holds three rows of packed code values.
FYRN_ROW_KERNEL uint64_t deep_rows(const uint16_t *rows, uint16_t *outs, int w, int n, int level, uint16_t *codes) {
    // Row k (from -1, the row above, to n, the row below the last) keeps
    // its code values in the scratch while the rows below read them.
    const auto codes_of = [codes, w](int k) { return codes + static_cast<ptrdiff_t>((k + 1) % 3) * w; };
    code_row(rows - w, w, codes_of(-1));
    code_row(rows, w, codes_of(0));
    uint64_t change = 0;
    for (int i = 0; i < n; ++i) {
        const uint16_t *row = rows + static_cast<ptrdiff_t>(i) * w;
        uint16_t *out = outs + static_cast<ptrdiff_t>(i) * w;
        code_row(row + w, w, codes_of(i + 1));
        const uint16_t *cu = codes_of(i - 1), *cr = codes_of(i), *cd = codes_of(i + 1);
        for (int x = 1; x < w - 1; x += run_length) {
            const int len = w - 1 - x < run_length ? w - 1 - x : run_length;
            // Whole vectors, then one moved back to end where the run ends
            // (its first pixels done again, writing the same values), rather
            // than the remainder one pixel at a time.
            const auto run = [&](int at, int count, int skip, auto tail) {
                return static_cast<uint64_t>(deep_run<decltype(tail)::value>(
                    row - w + at, row + at, row + w + at, cu + at, cr + at, cd + at, count, skip,
                    static_cast<uint16_t>(level), out + at));
            };
            const int whole = len < deep_block ? len : len / deep_block * deep_block;
            change += run(x, whole, 0, std::false_type{});
            if (whole < len)
                change += run(x + len - deep_block, deep_block, whole - (len - deep_block), std::true_type{});
        }
    }
    return change;
}

// n inner rows from rows on, each with a row above and below it, into n
// rows from out on, at 8 bits.
FYRN_ROW_KERNEL uint64_t direct_rows(const uint8_t *rows, uint8_t *outs, int w, int n, int level) {
    uint64_t change = 0;
    for (int i = 0; i < n; ++i) {
        const uint8_t *row = rows + static_cast<ptrdiff_t>(i) * w;
        uint8_t *out = outs + static_cast<ptrdiff_t>(i) * w;
        for (int x = 1; x < w - 1; x += run_length) {
            const int len = w - 1 - x < run_length ? w - 1 - x : run_length;
            change += static_cast<uint64_t>(direct_run(row - w + x, row + x, row + w + x, len,
                                                       static_cast<uint16_t>(level), out + x));
        }
    }
    return change;
}

// The inner columns of the first or last row.
template <typename T>
FYRN_ROW_KERNEL uint64_t edge_row(const T *row, const T *other, int w, int level, T *out) {
    using W = typename sample_traits<T>::wide;
    uint64_t change = 0;
    for (int x = 1; x < w - 1; x += run_length) {
        const int len = w - 1 - x < run_length ? w - 1 - x : run_length;
        change += static_cast<uint64_t>(edge_run<T>(row + x, other + x, len, static_cast<W>(level), out + x));
    }
    return change;
}

// filter_rows on a window of the source and the output: src holds the
// rows from src_row on (every row the output rows need), out receives rows
// first ... end - 1.
template <typename T>
FYRN_PLANE_KERNEL uint64_t filter_window(const T *src, int src_row, T *out, int w, int h, int level, int first,
                                         int end, uint8_t *scratch) {
    const auto row_at = [src, src_row, w](int y) { return src + static_cast<ptrdiff_t>(y - src_row) * w; };
    const auto out_at = [out, first, w](int y) { return out + static_cast<ptrdiff_t>(y - first) * w; };
    if (level < 0) {
        // No neighbour is ever taken: nothing changes.
        std::memcpy(out, row_at(first), static_cast<size_t>(end - first) * static_cast<size_t>(w) * sizeof(T));
        return 0;
    }
    constexpr int top = sample_traits<T>::top_level;
    const int clamped = level > top ? top : level;
    uint64_t change = 0;
    if (first == 0) change += edge_row<T>(row_at(0), row_at(1), w, clamped, out_at(0));
    if (end == h) change += edge_row<T>(row_at(h - 1), row_at(h - 2), w, clamped, out_at(h - 1));
    const int inner_first = first > 1 ? first : 1;
    const int inner_end = end < h - 1 ? end : h - 1;
    if (inner_first < inner_end) {
        const T *rows = row_at(inner_first);
        T *outs = out_at(inner_first);
        const int n = inner_end - inner_first;
        if constexpr (sizeof(T) == 1) {
            const bool paired = w >= block + 2 && w <= paired_width;
            const auto level8 = static_cast<uint8_t>(clamped);
            if (paired && clamped <= 15)
                change += paired_rows<false>(rows, outs, w, n, level8, scratch);
            else if (paired && clamped <= 31)
                change += paired_rows<true>(rows, outs, w, n, level8, scratch);
            else
                change += direct_rows(rows, outs, w, n, clamped);
        } else {
            change += deep_rows(rows, outs, w, n, clamped, reinterpret_cast<uint16_t *>(scratch));
        }
    }
    // The first and last column of every row.
    for (int y = first; y < end; ++y) {
        const T *row = row_at(y);
        T *o = out_at(y);
        if (y == 0 || y == h - 1) {
            const T *up = y > 0 ? row - w : nullptr;
            const T *down = y + 1 < h ? row + w : nullptr;
            o[0] = border_pixel<T>(up, row, down, 0, w, clamped, change);
            o[w - 1] = border_pixel<T>(up, row, down, w - 1, w, clamped, change);
        } else {
            o[0] = side_pixel<T>(row - w, row, row + w, 0, 1, clamped, change);
            o[w - 1] = side_pixel<T>(row - w, row, row + w, w - 1, w - 2, clamped, change);
        }
    }
    return change;
}

}  // namespace

template <typename T>
uint64_t filter_rows(const T *src, T *dst, int w, int h, int level, int first, int end, uint8_t *scratch) {
    return filter_window<T>(src, 0, dst + static_cast<ptrdiff_t>(first) * w, w, h, level, first, end, scratch);
}

namespace {

// Two passes in one walk: the rows of the first pass go into a window of
// a few rows, where the second pass finds them while they are still in the
// cache, instead of a whole plane written out and read back.
constexpr int window_step = 32;              // rows of the second pass per step
constexpr int window_rows = window_step + 2;  // and the first pass's rows they need

int64_t pair_scratch_size(int w) { return w <= paired_width ? 2 * pair_set_size : 0; }

// The scratch of the row kernels: the kept pairs at 8 bits, three rows of
// 16-bit code values at 16 bits; the window follows it.
int64_t kernel_scratch_size(int w) { return std::max(pair_scratch_size(w), int64_t{3} * w * 2); }

}  // namespace

// A worker's part of the scratch starts with the sums of its bands.
constexpr int64_t sums_bytes = 64;

int spatial_scratch_size(int w) {
    return fyrn_size(sums_bytes + kernel_scratch_size(w) + int64_t{window_rows} * w * 2);
}

namespace {

// Rows first ... end - 1 of the first pass over src into the window, which
// holds the rows from window_row on; the change counts only the band's own
// rows, the rows beyond it being the neighbouring bands'.
template <typename T>
uint64_t first_pass_rows(const T *src, T *window, int window_row, int w, int h, int level, int first, int end,
                         int band_first, int band_end, uint8_t *scratch) {
    const auto into = [&](int from, int to) {
        return filter_window<T>(src, 0, window + static_cast<ptrdiff_t>(from - window_row) * w, w, h, level, from,
                                to, scratch);
    };
    const int own_first = std::clamp(band_first, first, end);
    const int own_end = std::clamp(band_end, own_first, end);
    if (first < own_first) into(first, own_first);
    if (own_end < end) into(own_end, end);
    return own_first < own_end ? into(own_first, own_end) : 0;
}

}  // namespace

template <typename T>
two_changes filter_pair_rows(const T *src, T *dst, int w, int h, int level, int first, int end, uint8_t *scratch) {
    T *window = reinterpret_cast<T *>(scratch + kernel_scratch_size(w));
    two_changes change{0, 0};
    // The window holds the first pass's rows low ... high - 1.
    int low = first > 0 ? first - 1 : 0;
    int high = low;
    for (int y = first; y < end;) {
        const int step_end = std::min(y + window_step, end);
        const int keep = y > 0 ? y - 1 : 0;
        if (keep > low) {
            std::memmove(window, window + static_cast<ptrdiff_t>(keep - low) * w,
                         static_cast<size_t>(high - keep) * static_cast<size_t>(w) * sizeof(T));
            low = keep;
        }
        const int need = std::min(step_end + 1, h);
        change.first += first_pass_rows<T>(src, window, low, w, h, level, high, need, first, end, scratch);
        high = need;
        change.second += filter_window<T>(window, low, dst + static_cast<ptrdiff_t>(y) * w, w, h, level, y,
                                          step_end, scratch);
        y = step_end;
    }
    return change;
}

namespace {

template <typename T>
struct pass_job {
    const T *src;
    T *dst;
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

template <typename T>
void pass_band(void *arg, int first_row, int end_row, int worker) {
    auto *job = static_cast<pass_job<T> *>(arg);
    uint8_t *scratch = part_of(*job->work, worker) + sums_bytes;
    const uint64_t change =
        filter_rows<T>(job->src, job->dst, job->w, job->h, job->level, first_row, end_row, scratch);
    add_sums(*job->work, worker, change, 0);
}

template <typename T>
void pair_band(void *arg, int first_row, int end_row, int worker) {
    auto *job = static_cast<pass_job<T> *>(arg);
    uint8_t *scratch = part_of(*job->work, worker) + sums_bytes;
    const two_changes change =
        filter_pair_rows<T>(job->src, job->dst, job->w, job->h, job->level, first_row, end_row, scratch);
    add_sums(*job->work, worker, change.first, change.second);
}

struct copy_job {
    const uint8_t *src;
    uint8_t *dst;
    size_t row_bytes;
};

void copy_band(void *arg, int first_row, int end_row, int) {
    auto *job = static_cast<copy_job *>(arg);
    const size_t at = static_cast<size_t>(first_row) * job->row_bytes;
    std::memcpy(job->dst + at, job->src + at, static_cast<size_t>(end_row - first_row) * job->row_bytes);
}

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

}  // namespace

template <typename T>
uint64_t filter_pass(const T *src, T *dst, int w, int h, int level, const spatial_work &work) {
    pass_job<T> job{src, dst, w, h, level, &work};
    clear_sums(work);
    work.run_rows(pass_band<T>, &job, h, band_rows(w));
    return total_sums(work).first;
}

template <typename T>
two_changes filter_pass_pair(const T *src, T *dst, int w, int h, int level, const spatial_work &work) {
    pass_job<T> job{src, dst, w, h, level, &work};
    clear_sums(work);
    work.run_rows(pair_band<T>, &job, h, band_rows(w));
    return total_sums(work);
}

template <typename T>
void filter_plane(T *plane, int w, int h, int level, int s, const spatial_work &work, trace_fn debug) {
    if (debug != nullptr) debug("filter_plane(denoise=%.2f, level=%d): ", s * 0.0078125, level);
    // The first two passes always run.
    T *from = plane;
    T *to = samples_of<T>(work.spare);
    const two_changes opening = filter_pass_pair<T>(from, to, w, h, level, work);
    passes_on(opening.first, opening.second, s, w, h, debug, [&] {
        std::swap(from, to);
        return filter_pass<T>(from, to, w, h, level, work);
    });
    if (to != plane) {
        copy_job job{reinterpret_cast<const uint8_t *>(to), reinterpret_cast<uint8_t *>(plane),
                     static_cast<size_t>(w) * sizeof(T)};
        work.run_rows(copy_band, &job, h, band_rows(w));
    }
}

#define FYRN_SPATIAL_DEPTH(T)                                                                                   \
    template uint64_t filter_rows<T>(const T *, T *, int, int, int, int, int, uint8_t *);                      \
    template two_changes filter_pair_rows<T>(const T *, T *, int, int, int, int, int, uint8_t *);              \
    template uint64_t filter_pass<T>(const T *, T *, int, int, int, const spatial_work &);                      \
    template two_changes filter_pass_pair<T>(const T *, T *, int, int, int, const spatial_work &);             \
    template void filter_plane<T>(T *, int, int, int, int, const spatial_work &, trace_fn);
FYRN_SPATIAL_DEPTH(uint8_t)
FYRN_SPATIAL_DEPTH(uint16_t)
#undef FYRN_SPATIAL_DEPTH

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
            filter_plane<uint16_t>(samples_of<uint16_t>(p.plane), frame.width, frame.height, p.level, s, work, debug);
        else
            filter_plane<uint8_t>(p.plane, frame.width, frame.height, p.level, s, work, debug);
    }
}

}  // namespace toonclean
