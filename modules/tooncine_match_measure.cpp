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
//
// Samples are 8 or 16 bits deep, the kernels written once for both, and
// measured as their 8-bit code values (level, tooncine_match.h).
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "modules/tooncine_match.h"

namespace tooncine {
namespace {

// How far m lies outside the range of a and b, beyond the floor. Written
// with min and max of the samples only, which vectorize.
template <class T>
FYRN_ROW_KERNEL T zig(T sm, T sa, T sb, T floor) {
    const T m = level(sm), a = level(sa), b = level(sb);
    const T hi = std::max(a, b), lo = std::min(a, b);
    const auto up = static_cast<T>(m - std::min(m, hi));
    const auto down = static_cast<T>(lo - std::min(lo, m));
    const auto step = static_cast<T>(up | down);
    return static_cast<T>(step - std::min(step, floor));
}

// The sums run in 16 bits over chunks of a row, which vectorize with half
// the widening of 32-bit sums: 256 steps of at most 255 fit. A row is at
// most 16384 positions, so a row's sum fits 32 bits.
template <class T>
struct sums_of {
    using part = uint16_t;
    static constexpr int chunk = 256;
};

// The comb energy of a row of n positions between the rows around it.
template <class T>
FYRN_ROW_KERNEL uint32_t zig_row(const T *__restrict c, const T *__restrict a, const T *__restrict b, int n, T floor) {
    using part_t = typename sums_of<T>::part;
    uint32_t sum = 0;
    for (int x0 = 0; x0 < n; x0 += sums_of<T>::chunk) {
        const int x1 = std::min(n, x0 + sums_of<T>::chunk);
        part_t part = 0;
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
template <class T>
FYRN_ROW_KERNEL zig_sums zig_rows3(const T *__restrict cu, const T *__restrict cu_up, const T *__restrict cu_dn,
                                   const T *__restrict pr, const T *__restrict pr_up, const T *__restrict pr_dn,
                                   int n, T floor) {
    using part_t = typename sums_of<T>::part;
    zig_sums sums{0, 0, 0};
    for (int x0 = 0; x0 < n; x0 += sums_of<T>::chunk) {
        const int x1 = std::min(n, x0 + sums_of<T>::chunk);
        part_t own = 0, cur_mid = 0, prev_mid = 0;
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
template <class T>
FYRN_ROW_KERNEL uint32_t changed_row(const T *__restrict a, const T *__restrict b, int n, T change) {
    constexpr int chunk = 256;  // counts of at most one a position
    uint32_t count = 0;
    for (int x0 = 0; x0 < n; x0 += chunk) {
        const int x1 = std::min(n, x0 + chunk);
        uint16_t part = 0;
        for (int x = x0; x < x1; ++x) {
            const T la = level(a[x]), lb = level(b[x]);
            const auto d = static_cast<T>(std::max(la, lb) - std::min(la, lb));
            const auto beyond = static_cast<T>(d - std::min(d, change));
            part += static_cast<uint16_t>(std::min(beyond, T{1}));
        }
        count += part;
    }
    return count;
}

template <class T>
const T *plane(const fyrn_image &f, int c) {
    return reinterpret_cast<const T *>(c == 0 ? f.y_plane : c == 1 ? f.cb_plane : f.cr_plane);
}
template <class T>
T *plane(fyrn_image &f, int c) {
    return reinterpret_cast<T *>(c == 0 ? f.y_plane : c == 1 ? f.cb_plane : f.cr_plane);
}

template <class T>
FYRN_ROW_KERNEL void match_rows_at(const match_pass &pass, match_sums &sums, int first_row, int end_row) {
    const fyrn_image &cur = *pass.cur;
    const int w = cur.width, h = cur.height;
    const ptrdiff_t stride = w;
    const T floor = pass.levels.comb_floor, change = pass.levels.change_step;
    const fyrn_planar &chroma = *pass.chroma;
    const int cw = chroma.chroma_width, ch = chroma.chroma_height;
    const T *chroma_planes[2] = {reinterpret_cast<const T *>(chroma.cb_plane),
                                 reinterpret_cast<const T *>(chroma.cr_plane)};
    const fyrn_planar *prev_chroma = pass.prev ? pass.chroma_prev : nullptr;
    const T *prev_planes[2] = {prev_chroma ? reinterpret_cast<const T *>(prev_chroma->cb_plane) : nullptr,
                               prev_chroma ? reinterpret_cast<const T *>(prev_chroma->cr_plane) : nullptr};
    // 4:2:0 has a chroma line for every two rows: line j is measured with
    // row 2j; the other formats have one for every row.
    const bool halved = chroma.chroma_height < h;
    for (int r = first_row; r < end_row; ++r) {
        const T *c_row[3] = {}, *p_row[3] = {};
        for (int c = 0; c < 3; ++c) {
            c_row[c] = plane<T>(cur, c) + r * stride;
            if (pass.slot)
                std::memcpy(plane<T>(*pass.slot, c) + r * stride, c_row[c], static_cast<size_t>(w) * sizeof(T));
            if (pass.prev) p_row[c] = plane<T>(*pass.prev, c) + r * stride;
        }
        // The measures of the row's luma, then of its chroma lines as the
        // stream carried them. Interlaced 4:2:0 gives each field every
        // second chroma line, so line j belongs to the field of row j.
        struct part {
            const T *cu, *pr;
            int n, line, lines;
            ptrdiff_t stride;
        };
        part parts[3] = {{c_row[0], p_row[0], w, r, h, stride}};
        int count = 1;
        if (!halved || (r & 1) == 0) {
            const int j = halved ? r / 2 : r;
            const ptrdiff_t at = static_cast<ptrdiff_t>(j) * cw;
            for (int c = 0; c < 2; ++c)
                parts[count++] = {chroma_planes[c] + at, prev_planes[c] ? prev_planes[c] + at : nullptr, cw, j, ch, cw};
        }
        for (int q = 0; q < count; ++q) {
            const part &x = parts[q];
            const bool first = (x.line & 1) == pass.first_parity;
            const T *cu = x.cu, *pr = x.pr;
            const ptrdiff_t st = x.stride;
            if (pass.prev) (first ? sums.change_first : sums.change_second) += changed_row(pr, cu, x.n, change);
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

template <class T>
FYRN_ROW_KERNEL void weave_rows_at(fyrn_image &out, const fyrn_image &first_of, const fyrn_image *second_of,
                                   int first_parity, int first_row, int end_row, bool first_rows) {
    const int w = out.width, h = out.height;
    const ptrdiff_t stride = w;
    for (int r = first_row; r < end_row; ++r) {
        const bool first_field = (r & 1) == first_parity;
        if (first_field && !first_rows) continue;
        for (int c = 0; c < 3; ++c) {
            T *dst = plane<T>(out, c) + r * stride;
            if (first_field || second_of) {
                const fyrn_image &src = first_field ? first_of : *second_of;
                std::memcpy(dst, plane<T>(src, c) + r * stride, static_cast<size_t>(w) * sizeof(T));
                continue;
            }
            // Rebuilt between the first-field rows above and below, or a
            // copy of the one there is at the top or bottom edge.
            const T *base = plane<T>(first_of, c);
            const T *__restrict above = base + (r > 0 ? r - 1 : r + 1) * stride;
            const T *__restrict below = base + (r + 1 < h ? r + 1 : r - 1) * stride;
            T *__restrict d = dst;
            for (int x = 0; x < w; ++x) d[x] = static_cast<T>((uint32_t{above[x]} + below[x] + 1) >> 1);
        }
    }
}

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
    if (pass.cur->depth == fyrn_depth_16) return match_rows_at<uint16_t>(pass, sums, first_row, end_row);
    match_rows_at<uint8_t>(pass, sums, first_row, end_row);
}

FYRN_PLANE_KERNEL void level_rows(const fyrn_image &frame, const fyrn_planar &chroma, fyrn_image &frame_levels,
                                  fyrn_planar &chroma_levels, int first_row, int end_row) {
    const int w = frame.width, cw = chroma.chroma_width;
    const bool halved = chroma.chroma_height < frame.height;
    const auto put = [](const uint8_t *from, uint8_t *__restrict to, ptrdiff_t at, int n) {
        const uint16_t *__restrict src = reinterpret_cast<const uint16_t *>(from) + at;
        for (int x = 0; x < n; ++x) to[at + x] = static_cast<uint8_t>(level(src[x]));
    };
    for (int r = first_row; r < end_row; ++r) {
        put(frame.y_plane, frame_levels.y_plane, static_cast<ptrdiff_t>(r) * w, w);
        if (halved && (r & 1)) continue;
        const ptrdiff_t at = static_cast<ptrdiff_t>(halved ? r / 2 : r) * cw;
        put(chroma.cb_plane, chroma_levels.cb_plane, at, cw);
        put(chroma.cr_plane, chroma_levels.cr_plane, at, cw);
    }
}

FYRN_PLANE_KERNEL void weave_rows(fyrn_image &out, const fyrn_image &first_of, const fyrn_image *second_of,
                                  int first_parity, int first_row, int end_row, bool first_rows) {
    if (out.depth == fyrn_depth_16)
        return weave_rows_at<uint16_t>(out, first_of, second_of, first_parity, first_row, end_row, first_rows);
    weave_rows_at<uint8_t>(out, first_of, second_of, first_parity, first_row, end_row, first_rows);
}

}  // namespace tooncine
