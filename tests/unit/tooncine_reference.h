// The plain, position by position versions of tooncine's measures, the
// yardsticks the row-vectorised ones are tested against: the comb count of
// the group phases and the sums of field matching.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "modules/tooncine.h"
#include "modules/tooncine_match.h"

namespace tooncine {

namespace reference {

inline int32_t comb_count(const fyrn_image &even, const fyrn_image &odd, int32_t threshold) {
    const int w = even.width;
    const uint8_t *ep[3] = {even.y_plane, even.cb_plane, even.cr_plane};
    const uint8_t *op[3] = {odd.y_plane, odd.cb_plane, odd.cr_plane};
    int32_t count = 0;
    for (int r = 0; r + 3 < even.height; r += 2)
        for (int x = 0; x < w; ++x) {
            int64_t de = 0, eg = 0, dd = 0, ee = 0, gg = 0;
            for (int c = 0; c < 3; ++c) {
                auto at = [&](const uint8_t *plane, int row) { return int64_t{plane[static_cast<ptrdiff_t>(row) * w + x]}; };
                const int64_t a0 = at(ep[c], r), b1 = at(op[c], r + 1), a2 = at(ep[c], r + 2), b3 = at(op[c], r + 3);
                const int64_t d = a0 - b1, e = a2 - b1, g = b3 - a2;
                de += d * e;
                eg += e * g;
                dd += d * d;
                ee += e * e;
                gg += g * g;
            }
            if (de >= -3 && eg <= 3 && dd > threshold && ee > threshold && gg > threshold) ++count;
        }
    return count;
}

}  // namespace reference

namespace reference {

// The plain, position by position version of match_rows over a whole frame:
// the luma of the frames, the chroma lines of their planar forms; samples of
// T (uint8_t, or uint16_t taken as their 8-bit code values, rounded).
template <class T = uint8_t>
inline match_sums match_frame(const match_pass &pass) {
    const fyrn_image &cur = *pass.cur;
    match_sums s{};
    const int floor = pass.levels.comb_floor, change = pass.levels.change_step;
    // How far m lies outside the range of a and b, beyond the floor.
    const auto zig = [&](int m, int a, int b) {
        const int step = m > std::max(a, b) ? m - std::max(a, b) : m < std::min(a, b) ? std::min(a, b) - m : 0;
        return std::max(step - floor, 0);
    };
    // One plane of w x h samples; a line's field is its parity.
    const auto measure = [&](const uint8_t *c_bytes, const uint8_t *p_bytes, int w, int h) {
        const T *c_plane = reinterpret_cast<const T *>(c_bytes), *p_plane = reinterpret_cast<const T *>(p_bytes);
        const auto at = [&](const T *plane, int r, int x) {
            const int v = plane[static_cast<ptrdiff_t>(r) * w + x];
            return sizeof(T) == 1 ? v : std::min((v + 128) / 256, 255);
        };
        for (int r = 0; r < h; ++r) {
            const bool first_field = (r & 1) == pass.first_parity;
            for (int x = 0; x < w; ++x) {
                if (p_plane && std::abs(at(c_plane, r, x) - at(p_plane, r, x)) > change)
                    ++(first_field ? s.change_first : s.change_second);
                if (r < 1 || r > h - 2) continue;
                s.cost_c += zig(at(c_plane, r, x), at(c_plane, r - 1, x), at(c_plane, r + 1, x));
                if (!p_plane) continue;
                const int cur_mid = zig(at(c_plane, r, x), at(p_plane, r - 1, x), at(p_plane, r + 1, x));
                const int prev_mid = zig(at(p_plane, r, x), at(c_plane, r - 1, x), at(c_plane, r + 1, x));
                (first_field ? s.cost_p : s.cost_n) += cur_mid;
                (first_field ? s.cost_n : s.cost_p) += prev_mid;
            }
        }
    };
    measure(cur.y_plane, pass.prev ? pass.prev->y_plane : nullptr, cur.width, cur.height);
    const fyrn_planar &c = *pass.chroma;
    const fyrn_planar *p = pass.prev ? pass.chroma_prev : nullptr;
    measure(c.cb_plane, p ? p->cb_plane : nullptr, c.chroma_width, c.chroma_height);
    measure(c.cr_plane, p ? p->cr_plane : nullptr, c.chroma_width, c.chroma_height);
    return s;
}

}  // namespace reference

}  // namespace tooncine
