// tooncine field matching: the measures of each arriving frame against the
// one before it, and the weave of an output frame.
//
// The comb energy of a weave counts, at every row whose two neighbours come
// from the other field, how far the row lies outside the range of its
// neighbours: a zig-zag step. Still detail adds the same energy to every
// weave of a scene, so the energies are only ever compared with each
// other, never with a fixed level. A repeated field is told by the count of
// positions whose luma changed since the field of the same parity one
// frame earlier, which detail does not raise.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "modules/tooncine_match.h"

namespace tooncine {
namespace {

// How far c lies outside the range of a and b, beyond the floor. Written
// with min and max of bytes only, which vectorize; a step is at most 255
// and a row at most 16384 positions, so the sum fits 32 bits.
FYRN_ROW_KERNEL uint32_t zig_row(const uint8_t *__restrict c, const uint8_t *__restrict a,
                                 const uint8_t *__restrict b, int n, uint8_t floor) {
    uint32_t sum = 0;
    for (int x = 0; x < n; ++x) {
        const uint8_t hi = std::max(a[x], b[x]), lo = std::min(a[x], b[x]), m = c[x];
        const auto up = static_cast<uint8_t>(m - std::min(m, hi));
        const auto down = static_cast<uint8_t>(lo - std::min(lo, m));
        const auto step = static_cast<uint8_t>(up | down);
        sum += static_cast<uint8_t>(step - std::min(step, floor));
    }
    return sum;
}

// The three weaves of a row at once, each row loaded once: the current
// row between the current rows around it (own), between the previous
// frame's rows around it (cur_mid), and the previous frame's row between
// the current rows around it (prev_mid).
struct zig_sums {
    uint32_t own, cur_mid, prev_mid;
};
FYRN_ROW_KERNEL zig_sums zig_rows3(const uint8_t *__restrict cu, const uint8_t *__restrict cu_up,
                                   const uint8_t *__restrict cu_dn, const uint8_t *__restrict pr,
                                   const uint8_t *__restrict pr_up, const uint8_t *__restrict pr_dn, int n,
                                   uint8_t floor) {
    uint32_t own = 0, cur_mid = 0, prev_mid = 0;
    const auto zig = [floor](uint8_t m, uint8_t a, uint8_t b) {
        const uint8_t hi = std::max(a, b), lo = std::min(a, b);
        const auto up = static_cast<uint8_t>(m - std::min(m, hi));
        const auto down = static_cast<uint8_t>(lo - std::min(lo, m));
        const auto step = static_cast<uint8_t>(up | down);
        return static_cast<uint8_t>(step - std::min(step, floor));
    };
    for (int x = 0; x < n; ++x) {
        own += zig(cu[x], cu_up[x], cu_dn[x]);
        cur_mid += zig(cu[x], pr_up[x], pr_dn[x]);
        prev_mid += zig(pr[x], cu_up[x], cu_dn[x]);
    }
    return {own, cur_mid, prev_mid};
}

// Positions where a and b differ by more than step. Luma only: the chroma
// of the internal frames went through an upsampling that sharpens noise.
FYRN_ROW_KERNEL uint32_t changed_row(const uint8_t *__restrict a, const uint8_t *__restrict b, int n, uint8_t step) {
    uint32_t count = 0;
    for (int x = 0; x < n; ++x) {
        const auto d = static_cast<uint8_t>(std::max(a[x], b[x]) - std::min(a[x], b[x]));
        const auto beyond = static_cast<uint8_t>(d - std::min(d, step));
        count += std::min(beyond, uint8_t{1});
    }
    return count;
}

const uint8_t *plane(const fyrn_image &f, int c) { return c == 0 ? f.y_plane : c == 1 ? f.cb_plane : f.cr_plane; }
uint8_t *plane(fyrn_image &f, int c) { return c == 0 ? f.y_plane : c == 1 ? f.cb_plane : f.cr_plane; }

}  // namespace

match_levels match_levels_of(int32_t noise) {
    // The comb count's threshold, 16 * noise on the squared distance over
    // three components, as a step in one component.
    const int64_t t = std::clamp<int64_t>(16 * int64_t{noise} / 3, 0, 255 * 255);
    int64_t step = 0;
    while ((step + 1) * (step + 1) <= t) ++step;
    return {static_cast<uint8_t>(step), static_cast<uint8_t>(step / 2)};
}

FYRN_PLANE_KERNEL void match_rows(const match_pass &pass, match_sums &sums, int first_row, int end_row) {
    const fyrn_image &cur = *pass.cur;
    const int w = cur.width, h = cur.height;
    const ptrdiff_t stride = w;
    const uint8_t floor = pass.levels.comb_floor;
    for (int r = first_row; r < end_row; ++r) {
        const bool first_field = (r & 1) == pass.first_parity;
        const uint8_t *c_row[3] = {}, *p_row[3] = {};
        for (int c = 0; c < 3; ++c) {
            c_row[c] = plane(cur, c) + r * stride;
            std::memcpy(plane(*pass.slot, c) + r * stride, c_row[c], static_cast<size_t>(w));
            if (pass.prev) p_row[c] = plane(*pass.prev, c) + r * stride;
        }
        if (pass.prev) {
            const int64_t changed = changed_row(p_row[0], c_row[0], w, pass.levels.change_step);
            (first_field ? sums.change_first : sums.change_second) += changed;
        }
        if (r < 1 || r > h - 2) continue;
        // Luma only: what combs in the chroma combs in the luma of a
        // cartoon's outlines and fills, and the chroma planes of the
        // internal frame hold a quarter of the samples, spread out.
        const uint8_t *cu = c_row[0];
        if (!pass.prev) {
            sums.cost_c += zig_row(cu, cu - stride, cu + stride, w, floor);
            continue;
        }
        const uint8_t *pr = p_row[0];
        // Row r of the current frame between rows of the previous one: a
        // first-field row of the current frame woven with the previous
        // second field (its p weave), or a second-field row of the current
        // frame between the previous first field (the previous frame's n
        // weave). And the other way round.
        const zig_sums z = zig_rows3(cu, cu - stride, cu + stride, pr, pr - stride, pr + stride, w, floor);
        sums.cost_c += z.own;
        (first_field ? sums.cost_p : sums.cost_n) += z.cur_mid;
        (first_field ? sums.cost_n : sums.cost_p) += z.prev_mid;
    }
}

FYRN_PLANE_KERNEL void weave_rows(fyrn_image &out, const fyrn_image &first_of, const fyrn_image *second_of,
                                  int first_parity, int first_row, int end_row, bool first_rows) {
    const int w = out.width, h = out.height;
    const ptrdiff_t stride = w;
    for (int r = first_row; r < end_row; ++r) {
        const bool first_field = (r & 1) == first_parity;
        if (first_field && !first_rows) continue;
        for (int c = 0; c < 3; ++c) {
            uint8_t *dst = plane(out, c) + r * stride;
            if (first_field || second_of) {
                const fyrn_image &src = first_field ? first_of : *second_of;
                std::memcpy(dst, plane(src, c) + r * stride, static_cast<size_t>(w));
                continue;
            }
            // Rebuilt between the first-field rows above and below, or a
            // copy of the one there is at the top or bottom edge.
            const uint8_t *base = plane(first_of, c);
            const uint8_t *__restrict above = base + (r > 0 ? r - 1 : r + 1) * stride;
            const uint8_t *__restrict below = base + (r + 1 < h ? r + 1 : r - 1) * stride;
            uint8_t *__restrict d = dst;
            for (int x = 0; x < w; ++x) d[x] = static_cast<uint8_t>((above[x] + below[x] + 1) >> 1);
        }
    }
}

}  // namespace tooncine
