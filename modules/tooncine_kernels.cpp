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

// The twelve rows of one measured position: rows r and r + 2 of the frame
// supplying even rows, r + 1 and r + 3 of the one supplying odd rows.
struct quad_rows {
    const uint8_t *e0[3];
    const uint8_t *o1[3];
    const uint8_t *e2[3];
    const uint8_t *o3[3];
};

quad_rows quad_at(const fyrn_image &even, const fyrn_image &odd, int r, int x0) {
    const ptrdiff_t w = even.width;
    const uint8_t *ep[3] = {even.y_plane, even.cb_plane, even.cr_plane};
    const uint8_t *op[3] = {odd.y_plane, odd.cb_plane, odd.cr_plane};
    quad_rows q;
    for (int c = 0; c < 3; ++c) {
        q.e0[c] = ep[c] + r * w + x0;
        q.o1[c] = op[c] + (r + 1) * w + x0;
        q.e2[c] = ep[c] + (r + 2) * w + x0;
        q.o3[c] = op[c] + (r + 3) * w + x0;
    }
    return q;
}

// Marks the columns where rows a and b (Y, Cb, Cr each) differ by more
// than k in some component. A position whose three steps are not all
// marked cannot count: a step within k in every component has a squared
// length of at most 3 * k^2 <= t. Byte lanes throughout, so the screen is
// cheap next to the measure it saves on flat and still areas.
FYRN_ROW_KERNEL void mark_steps(uint8_t *__restrict big, const uint8_t *const a[3],
                                const uint8_t *const b[3], int n, uint8_t k) {
    const uint8_t *__restrict ay = a[0], *__restrict ab = a[1], *__restrict ar = a[2];
    const uint8_t *__restrict by = b[0], *__restrict bb = b[1], *__restrict br = b[2];
    for (int x = 0; x < n; ++x) {
        const uint8_t sy = static_cast<uint8_t>(std::max(ay[x], by[x]) - std::min(ay[x], by[x]));
        const uint8_t sb = static_cast<uint8_t>(std::max(ab[x], bb[x]) - std::min(ab[x], bb[x]));
        const uint8_t sr = static_cast<uint8_t>(std::max(ar[x], br[x]) - std::min(ar[x], br[x]));
        big[x] = std::max(std::max(sy, sb), sr) > k;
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
FYRN_ROW_KERNEL int32_t comb_block_count(const quad_rows &q, int n, int32_t t) {
    const uint8_t *__restrict y0 = q.e0[0], *__restrict b0 = q.e0[1], *__restrict r0 = q.e0[2];
    const uint8_t *__restrict y1 = q.o1[0], *__restrict b1 = q.o1[1], *__restrict r1 = q.o1[2];
    const uint8_t *__restrict y2 = q.e2[0], *__restrict b2 = q.e2[1], *__restrict r2 = q.e2[2];
    const uint8_t *__restrict y3 = q.o3[0], *__restrict b3 = q.o3[1], *__restrict r3 = q.o3[2];
    int32_t count = 0;
    for (int x = 0; x < n; ++x) {
        const int16_t dy = static_cast<int16_t>(y0[x] - y1[x]), db = static_cast<int16_t>(b0[x] - b1[x]),
                      dr = static_cast<int16_t>(r0[x] - r1[x]);
        const int16_t ey = static_cast<int16_t>(y2[x] - y1[x]), eb = static_cast<int16_t>(b2[x] - b1[x]),
                      er = static_cast<int16_t>(r2[x] - r1[x]);
        const int16_t gy = static_cast<int16_t>(y3[x] - y2[x]), gb = static_cast<int16_t>(b3[x] - b2[x]),
                      gr = static_cast<int16_t>(r3[x] - r2[x]);
        const int32_t de = dy * ey + db * eb + dr * er;
        const int32_t eg = ey * gy + eb * gb + er * gr;
        const int32_t dd = dy * dy + db * db + dr * dr;
        const int32_t ee = ey * ey + eb * eb + er * er;
        const int32_t gg = gy * gy + gb * gb + gr * gr;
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

}  // namespace

int32_t comb_threshold(int32_t noise) { return saturate(16 * static_cast<int64_t>(noise)); }

int comb_quads(const fyrn_image &even) { return even.height / 2 - 1; }

// The last row pair (rows h - 2 and h - 1) has no rows below it to complete a
// quad; it is left out rather than measured against clamped rows, so the
// count reads only rows inside the frame and never weighs an edge row twice.
FYRN_PLANE_KERNEL int32_t comb_rows(const fyrn_image &even, const fyrn_image &odd, int32_t threshold,
                                    int first_quad, int end_quad) {
    if (threshold >= max_square_sum) return 0;
    const int width = even.width;
    int32_t count = 0;
    if (threshold < 0) {
        // Every step passes a negative threshold: nothing to screen.
        for (int quad = first_quad; quad < end_quad; ++quad)
            for (int x0 = 0; x0 < width; x0 += comb_block)
                count += comb_block_count(quad_at(even, odd, 2 * quad, x0),
                                          std::min(comb_block, width - x0), threshold);
        return count;
    }
    const uint8_t k = step_bound(threshold);
    const ptrdiff_t w = width;
    const uint8_t *planes[2][3] = {{even.y_plane, even.cb_plane, even.cr_plane},
                                   {odd.y_plane, odd.cb_plane, odd.cr_plane}};
    // Rows 2q ... 2q + 3 of the woven frame make quad q, which shares its
    // last step with the first of quad q + 1; the screen keeps it.
    uint8_t steps[3][comb_chunk];
    for (int x0 = 0; x0 < width; x0 += comb_chunk) {
        const int n = std::min(comb_chunk, width - x0);
        const auto step = [&](uint8_t *big, int r) {
            const uint8_t *a[3], *b[3];
            for (int c = 0; c < 3; ++c) {
                a[c] = planes[r & 1][c] + r * w + x0;
                b[c] = planes[(r + 1) & 1][c] + (r + 1) * w + x0;
            }
            mark_steps(big, a, b, n, k);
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
                    count += comb_block_count(quad_at(even, odd, r, x0 + b), m, threshold);
            }
            std::swap(s0, s2);
        }
    }
    return count;
}


int32_t comb_count(const fyrn_image &even, const fyrn_image &odd, int32_t threshold) {
    return comb_rows(even, odd, threshold, 0, comb_quads(even));
}

}  // namespace tooncine
