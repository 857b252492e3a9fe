// tooncine: the comb count, the zig-zag of alternate rows that every
// decision of the filter rests on.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "modules/tooncine.h"

namespace tooncine {
namespace {

// Column blocks of this width are tested for a possible comb before any
// position in them is measured; the screen runs over chunks of rows.
constexpr int comb_block = 32;
constexpr int comb_chunk = 512;

// Samples are 8 or 16 bits deep (uint8_t or uint16_t), the kernels written
// once for both; the count is taken on their 8-bit code values (level).

// The twelve rows of one measured position: rows r and r + 2 of the frame
// supplying even rows, r + 1 and r + 3 of the one supplying odd rows.
template <class T>
struct quad_rows {
    const T *e0[3];
    const T *o1[3];
    const T *e2[3];
    const T *o3[3];
};

template <class T>
const T *plane_of(const fyrn_image &f, int c) {
    return reinterpret_cast<const T *>(c == 0 ? f.y_plane : c == 1 ? f.cb_plane : f.cr_plane);
}

template <class T>
quad_rows<T> quad_at(const fyrn_image &even, const fyrn_image &odd, int r, int x0) {
    const ptrdiff_t w = even.width;
    quad_rows<T> q;
    for (int c = 0; c < 3; ++c) {
        q.e0[c] = plane_of<T>(even, c) + r * w + x0;
        q.o1[c] = plane_of<T>(odd, c) + (r + 1) * w + x0;
        q.e2[c] = plane_of<T>(even, c) + (r + 2) * w + x0;
        q.o3[c] = plane_of<T>(odd, c) + (r + 3) * w + x0;
    }
    return q;
}

// Maximum, minimum and distance by value: std::max and std::min return
// references, and g++ 12 builds their difference in vector lanes from
// compares and blends, two to three times the work of the plain lane
// maximum and minimum these give.
template <class T>
FYRN_ROW_KERNEL T larger(T a, T b) {
    return a > b ? a : b;
}
template <class T>
FYRN_ROW_KERNEL T smaller(T a, T b) {
    return a < b ? a : b;
}
template <class T>
FYRN_ROW_KERNEL T distance(T a, T b) {
    return static_cast<T>(larger(a, b) - smaller(a, b));
}

// Marks the columns where rows a and b (Y, Cb, Cr each) differ by more
// than k in some component. A position whose three steps are not all
// marked cannot count: a step within k in every component has a squared
// length of at most 3 * k^2 <= t (k in 8-bit code values, scaled below). Lanes of the samples' own width
// throughout, so the screen is cheap next to the measure it saves on flat
// and still areas.
template <class T>
FYRN_ROW_KERNEL void mark_steps(uint8_t *__restrict big, const T *const a[3], const T *const b[3], int n, T k) {
    const T *__restrict ay = a[0], *__restrict ab = a[1], *__restrict ar = a[2];
    const T *__restrict by = b[0], *__restrict bb = b[1], *__restrict br = b[2];
    for (int x = 0; x < n; ++x) {
        const T sy = distance(ay[x], by[x]), sb = distance(ab[x], bb[x]), sr = distance(ar[x], br[x]);
        big[x] = larger(larger(sy, sb), sr) > k;
    }
}

FYRN_ROW_KERNEL bool all_three_any(const uint8_t *__restrict s0, const uint8_t *__restrict s1,
                                   const uint8_t *__restrict s2, int n) {
    uint8_t any = 0;
    for (int x = 0; x < n; ++x) any |= static_cast<uint8_t>(s0[x] & s1[x] & s2[x]);
    return any != 0;
}

// Counts the positions of one block of a row quad where alternate rows
// differ from both neighbours in the same direction by more than the noise
// threshold. Each step fits 16 bits; only the products need 32.
template <class T>
FYRN_ROW_KERNEL int32_t comb_block_count(const quad_rows<T> &q, int n, int32_t t) {
    using step = int16_t;
    using square = int32_t;
    const T *__restrict y0 = q.e0[0], *__restrict b0 = q.e0[1], *__restrict r0 = q.e0[2];
    const T *__restrict y1 = q.o1[0], *__restrict b1 = q.o1[1], *__restrict r1 = q.o1[2];
    const T *__restrict y2 = q.e2[0], *__restrict b2 = q.e2[1], *__restrict r2 = q.e2[2];
    const T *__restrict y3 = q.o3[0], *__restrict b3 = q.o3[1], *__restrict r3 = q.o3[2];
    int32_t count = 0;
    for (int x = 0; x < n; ++x) {
        const step dy = static_cast<step>(level(y0[x]) - level(y1[x])),
                   db = static_cast<step>(level(b0[x]) - level(b1[x])),
                   dr = static_cast<step>(level(r0[x]) - level(r1[x]));
        const step ey = static_cast<step>(level(y2[x]) - level(y1[x])),
                   eb = static_cast<step>(level(b2[x]) - level(b1[x])),
                   er = static_cast<step>(level(r2[x]) - level(r1[x]));
        const step gy = static_cast<step>(level(y3[x]) - level(y2[x])),
                   gb = static_cast<step>(level(b3[x]) - level(b2[x])),
                   gr = static_cast<step>(level(r3[x]) - level(r2[x]));
        const square de = square{dy} * ey + square{db} * eb + square{dr} * er;
        const square eg = square{ey} * gy + square{eb} * gb + square{er} * gr;
        const square dd = square{dy} * dy + square{db} * db + square{dr} * dr;
        const square ee = square{ey} * ey + square{eb} * eb + square{er} * er;
        const square gg = square{gy} * gy + square{gb} * gb + square{gr} * gr;
        count += static_cast<int32_t>((de >= -3) & (eg <= 3) & (dd > t) & (ee > t) & (gg > t));
    }
    return count;
}

// No squared step, at most 3 * 255^2, exceeds a threshold this large.
constexpr int32_t max_square_sum = 3 * 255 * 255;

// The largest k with 3 * k^2 <= t, for t in 0 ... max_square_sum - 1.
constexpr uint8_t step_bound(int32_t t) {
    int k = 0;
    while (k < 254 && 3 * (k + 1) * (k + 1) <= t) ++k;
    return static_cast<uint8_t>(k);
}

template <class T>
FYRN_ROW_KERNEL int32_t comb_rows_at(const fyrn_image &even, const fyrn_image &odd, int32_t threshold, int first_quad,
                     int end_quad) {
    if (threshold >= max_square_sum) return 0;
    const int32_t t = threshold;
    const int width = even.width;
    int32_t count = 0;
    if (threshold < 0) {
        // Every step passes a negative threshold: nothing to screen.
        for (int quad = first_quad; quad < end_quad; ++quad)
            for (int x0 = 0; x0 < width; x0 += comb_block)
                count += comb_block_count<T>(quad_at<T>(even, odd, 2 * quad, x0), std::min(comb_block, width - x0), t);
        return count;
    }
    // On the samples themselves: 8-bit code values more than k apart are
    // 16-bit samples more than 256 k apart, so the screen at 16 bits marks
    // every position the count could take, and some more.
    const T k = static_cast<T>(T{step_bound(threshold)} << (8 * (sizeof(T) - 1)));
    const ptrdiff_t w = width;
    // Rows 2q ... 2q + 3 of the woven frame make quad q, which shares its
    // last step with the first of quad q + 1; the screen keeps it.
    uint8_t steps[3][comb_chunk];
    for (int x0 = 0; x0 < width; x0 += comb_chunk) {
        const int n = std::min(comb_chunk, width - x0);
        const auto step = [&](uint8_t *big, int r) {
            const T *a[3], *b[3];
            for (int c = 0; c < 3; ++c) {
                a[c] = plane_of<T>((r & 1) ? odd : even, c) + r * w + x0;
                b[c] = plane_of<T>(((r + 1) & 1) ? odd : even, c) + (r + 1) * w + x0;
            }
            mark_steps<T>(big, a, b, n, k);
        };
        uint8_t *s0 = steps[0], *s1 = steps[1], *s2 = steps[2];
        step(s0, 2 * first_quad);
        for (int quad = first_quad; quad < end_quad; ++quad) {
            const int r = 2 * quad;
            step(s1, r + 1);
            step(s2, r + 2);
            for (int b = 0; b < n; b += comb_block) {
                const int m = std::min(comb_block, n - b);
                if (all_three_any(s0 + b, s1 + b, s2 + b, m))
                    count += comb_block_count<T>(quad_at<T>(even, odd, r, x0 + b), m, t);
            }
            std::swap(s0, s2);
        }
    }
    return count;
}

}  // namespace

int32_t comb_threshold(int32_t noise) { return saturate(16 * static_cast<int64_t>(noise)); }

int comb_quads(const fyrn_image &even) { return even.height / 2 - 1; }

// The last row pair (rows h - 2 and h - 1) has no rows below it to complete a
// quad; it is left out rather than measured against clamped rows, so the
// count reads only rows inside the frame and never weighs an edge row twice.
FYRN_PLANE_KERNEL int32_t comb_rows(const fyrn_image &even, const fyrn_image &odd, int32_t threshold,
                                    int first_quad, int end_quad) {
    if (even.depth == fyrn_depth_16) return comb_rows_at<uint16_t>(even, odd, threshold, first_quad, end_quad);
    return comb_rows_at<uint8_t>(even, odd, threshold, first_quad, end_quad);
}

int32_t comb_count(const fyrn_image &even, const fyrn_image &odd, int32_t threshold) {
    return comb_rows(even, odd, threshold, 0, comb_quads(even));
}

}  // namespace tooncine
