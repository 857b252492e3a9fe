// tooncine field matching: the measures of each arriving frame against the
// one before it, and the weave of an output frame.
//
// The comb energy of a weave counts, at every row whose two neighbours come
// from the other field, how far the row lies outside the range of its
// neighbours: a zig-zag step. Still detail adds the same energy to every
// weave of a scene, so the energies are only ever compared with each
// other, never with a fixed level. A repeated field is told by the count of
// positions that changed since the field of the same parity one frame
// earlier, which detail does not raise.
//
// Both measures add the chroma planes to the luma as the stream carried
// them (the frame converted back to its own format): cartoons are full of
// outlines that differ in colour only (red over magenta is three luma steps
// apart), which luma alone takes for no edge at all. The 4:4:4 planes would
// add the upsampling's interpolation, and where a progressive picture's
// chroma went through the interlaced upsampling, its false combing.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "modules/tooncine_match.h"

namespace tooncine {
namespace {

// How far m lies outside the range of a and b, beyond the floor. Written
// with min and max of bytes only, which vectorize.
FYRN_ROW_KERNEL uint8_t zig(uint8_t m, uint8_t a, uint8_t b, uint8_t floor) {
    const uint8_t hi = std::max(a, b), lo = std::min(a, b);
    const auto up = static_cast<uint8_t>(m - std::min(m, hi));
    const auto down = static_cast<uint8_t>(lo - std::min(lo, m));
    const auto step = static_cast<uint8_t>(up | down);
    return static_cast<uint8_t>(step - std::min(step, floor));
}

// The sums run in 16 bits over chunks of a row, which vectorize with half
// the widening of 32-bit sums: 256 steps of at most 255 fit. A row is at
// most 16384 positions, so a row's sum fits 32 bits.
constexpr int chunk = 256;

// The comb energy of a row of n positions between the rows around it.
FYRN_ROW_KERNEL uint32_t zig_row(const uint8_t *__restrict c, const uint8_t *__restrict a,
                                 const uint8_t *__restrict b, int n, uint8_t floor) {
    uint32_t sum = 0;
    for (int x0 = 0; x0 < n; x0 += chunk) {
        const int x1 = std::min(n, x0 + chunk);
        uint16_t part = 0;
        for (int x = x0; x < x1; ++x) part += zig(c[x], a[x], b[x], floor);
        sum += part;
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
    zig_sums sums{0, 0, 0};
    for (int x0 = 0; x0 < n; x0 += chunk) {
        const int x1 = std::min(n, x0 + chunk);
        uint16_t own = 0, cur_mid = 0, prev_mid = 0;
        for (int x = x0; x < x1; ++x) {
            own += zig(cu[x], cu_up[x], cu_dn[x], floor);
            cur_mid += zig(cu[x], pr_up[x], pr_dn[x], floor);
            prev_mid += zig(pr[x], cu_up[x], cu_dn[x], floor);
        }
        sums.own += own;
        sums.cur_mid += cur_mid;
        sums.prev_mid += prev_mid;
    }
    return sums;
}

// Positions where a and b differ by more than change.
FYRN_ROW_KERNEL uint32_t changed_row(const uint8_t *__restrict a, const uint8_t *__restrict b, int n,
                                     uint8_t change) {
    uint32_t count = 0;
    for (int x0 = 0; x0 < n; x0 += chunk) {
        const int x1 = std::min(n, x0 + chunk);
        uint16_t part = 0;
        for (int x = x0; x < x1; ++x) {
            const auto d = static_cast<uint8_t>(std::max(a[x], b[x]) - std::min(a[x], b[x]));
            const auto beyond = static_cast<uint8_t>(d - std::min(d, change));
            part += std::min(beyond, uint8_t{1});
        }
        count += part;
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
    const fyrn_planar &chroma = *pass.chroma;
    const int cw = chroma.chroma_width, ch = chroma.chroma_height;
    // 4:2:0 has a chroma line for every two rows: line j is measured with
    // row 2j; the other formats have one for every row.
    const bool halved = chroma.chroma_height < h;
    const fyrn_planar *prev_chroma = pass.prev ? pass.chroma_prev : nullptr;
    for (int r = first_row; r < end_row; ++r) {
        const uint8_t *c_row[3] = {}, *p_row[3] = {};
        for (int c = 0; c < 3; ++c) {
            c_row[c] = plane(cur, c) + r * stride;
            std::memcpy(plane(*pass.slot, c) + r * stride, c_row[c], static_cast<size_t>(w));
            if (pass.prev) p_row[c] = plane(*pass.prev, c) + r * stride;
        }
        // The measures of the row's luma, then of its chroma lines as the
        // stream carried them. Interlaced 4:2:0 gives each field every
        // second chroma line, so line j belongs to the field of row j.
        struct part {
            const uint8_t *cu, *pr;
            int n, line, lines;
            ptrdiff_t stride;
        };
        part parts[3] = {{c_row[0], p_row[0], w, r, h, stride}};
        int count = 1;
        if (!halved || (r & 1) == 0) {
            const int j = halved ? r / 2 : r;
            const ptrdiff_t at = static_cast<ptrdiff_t>(j) * cw;
            parts[count++] = {chroma.cb_plane + at, prev_chroma ? prev_chroma->cb_plane + at : nullptr, cw, j, ch, cw};
            parts[count++] = {chroma.cr_plane + at, prev_chroma ? prev_chroma->cr_plane + at : nullptr, cw, j, ch, cw};
        }
        for (int q = 0; q < count; ++q) {
            const part &x = parts[q];
            const bool first = (x.line & 1) == pass.first_parity;
            const uint8_t *cu = x.cu, *pr = x.pr;
            const ptrdiff_t st = x.stride;
            if (pass.prev) (first ? sums.change_first : sums.change_second) += changed_row(pr, cu, x.n, pass.levels.change_step);
            if (x.line < 1 || x.line > x.lines - 2) continue;
            if (!pass.prev) {
                sums.cost_c += zig_row(cu, cu - st, cu + st, x.n, floor);
                continue;
            }
            // Line j of the current frame between lines of the previous
            // one: a first-field line of the current frame woven with the
            // previous second field (its p weave), or a second-field line
            // of the current frame between the previous first field (the
            // previous frame's n weave). And the other way round.
            const zig_sums z = zig_rows3(cu, cu - st, cu + st, pr, pr - st, pr + st, x.n, floor);
            sums.cost_c += z.own;
            (first ? sums.cost_p : sums.cost_n) += z.cur_mid;
            (first ? sums.cost_n : sums.cost_p) += z.prev_mid;
        }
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
