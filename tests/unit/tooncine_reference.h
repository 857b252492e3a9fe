// The plain, position by position comb count of tooncine, the yardstick
// the row-vectorised one is tested against.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/fyrn.h"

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

}  // namespace tooncine
