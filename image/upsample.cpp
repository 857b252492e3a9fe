// 420p to 4:4:4: the luma plane is copied, each chroma plane is doubled in
// width (by chroma siting) and then in height (frame-wise or field-wise).
// Both steps run fused, one band of chroma lines at a time: the widened
// lines wait in a ring on the stack for the vertical step, so every output
// row is written once and never read back.
#include <algorithm>
#include <bit>
#include <cstring>
#include <initializer_list>

#include "image/chroma_split.h"
#include "image/image.h"

namespace {

using chroma::pick;
using chroma::s16;
using chroma::split11_first;
using chroma::strip;

FYRN_ROW_KERNEL void mpeg1_pair(uint8_t *out, s16 left, s16 cur, s16 right) {
    const s16 o = static_cast<s16>(static_cast<s16>(pick(left, cur) - pick(right, cur) + 4) / 8);
    const s16 a = split11_first(cur, o);
    out[0] = static_cast<uint8_t>(a);
    out[1] = static_cast<uint8_t>(2 * cur - a);
}

FYRN_ROW_KERNEL void mpeg2_pair(uint8_t *out, s16 left, s16 cur, s16 right, s16 right2) {
    const s16 p = pick(left, cur);
    const s16 a = pick(right, cur);
    const s16 b = pick(right2, a);
    const int q = 9 * a - 7 * cur - p - b;
    out[0] = static_cast<uint8_t>(cur);
    out[1] = static_cast<uint8_t>(std::clamp(cur + (q + 8) / 16, 0, 255));
}

// Stores the two samples of a pair, both 0..255. As one 16-bit word they
// stay in the lanes they were computed in, with no interleaving shuffles.
FYRN_ROW_KERNEL void put_pair(uint8_t *out, s16 left, s16 right) {
    if constexpr (std::endian::native == std::endian::little) {
        const uint16_t word = static_cast<uint16_t>(left | right << 8);
        std::memcpy(out, &word, sizeof word);
    } else {
        out[0] = static_cast<uint8_t>(left);
        out[1] = static_cast<uint8_t>(right);
    }
}

// The horizontal steps widen samples from ... from + count - 1 of a chroma
// row of n samples into out; neighbours beyond the row are clamped. The
// samples whose neighbours all lie inside the row take the vector loop.

// MPEG-1 siting: the sample sits midway between two luma columns.
FYRN_ROW_KERNEL void horizontal_mpeg1(uint8_t *__restrict out, const uint8_t *__restrict c, int n, int from,
                                      int count) {
    auto at = [c, n](int i) -> s16 { return c[std::clamp(i, 0, n - 1)]; };
    const int to = from + count;
    const int lo = std::clamp(1, from, to), hi = std::clamp(n - 1, lo, to);
    for (int i = from; i < lo; ++i) mpeg1_pair(out + 2 * (i - from), at(i - 1), c[i], at(i + 1));
    const uint8_t *cc = c + lo;
    uint8_t *oo = out + 2 * (lo - from);
    for (int i = 0; i < hi - lo; ++i) {
        const s16 cur = cc[i];
        const s16 o = static_cast<s16>(static_cast<s16>(pick(cc[i - 1], cur) - pick(cc[i + 1], cur) + 4) / 8);
        const s16 a = split11_first(cur, o);
        put_pair(oo + 2 * i, a, static_cast<s16>(2 * cur - a));
    }
    for (int i = hi; i < to; ++i) mpeg1_pair(out + 2 * (i - from), at(i - 1), c[i], at(i + 1));
}

// MPEG-2 siting: the sample sits on the left luma column of its pair; the
// right one is the four-tap half-sample interpolation.
FYRN_ROW_KERNEL void horizontal_mpeg2(uint8_t *__restrict out, const uint8_t *__restrict c, int n, int from,
                                      int count) {
    auto at = [c, n](int i) -> s16 { return c[std::clamp(i, 0, n - 1)]; };
    const int to = from + count;
    const int lo = std::clamp(1, from, to), hi = std::clamp(n - 2, lo, to);
    for (int i = from; i < lo; ++i) mpeg2_pair(out + 2 * (i - from), at(i - 1), c[i], at(i + 1), at(i + 2));
    const uint8_t *cc = c + lo;
    uint8_t *oo = out + 2 * (lo - from);
    for (int i = 0; i < hi - lo; ++i) {
        const s16 cur = cc[i];
        const s16 p = pick(cc[i - 1], cur);
        const s16 a = pick(cc[i + 1], cur);
        const s16 b = pick(cc[i + 2], a);
        const s16 q = static_cast<s16>(9 * a - 7 * cur - p - b);
        const s16 right = static_cast<s16>(cur + static_cast<s16>(q + 8) / 16);
        put_pair(oo + 2 * i, cur, right < 0 ? s16{0} : right > 255 ? s16{255} : right);
    }
    for (int i = hi; i < to; ++i) mpeg2_pair(out + 2 * (i - from), at(i - 1), c[i], at(i + 1), at(i + 2));
}

// One chroma plane's part of a band: groups of lines_per_group chroma lines.
template <int lines_per_group>
struct upsample_step {
    uint8_t *dst;
    int width;
    const uint8_t *src;
    int chroma_width;
    bool mpeg1;

    using lines_t = chroma::group_lines<lines_per_group>;
    using line_ptr = const uint8_t (*)[strip];

    FYRN_ROW_KERNEL void make(lines_t &out, int g, int x0, int n) {
        for (int l = 0; l < lines_per_group; ++l) {
            const uint8_t *row = src + static_cast<int64_t>(g * lines_per_group + l) * chroma_width;
            if (mpeg1)
                horizontal_mpeg1(out[l], row, chroma_width, x0 / 2, n / 2);
            else
                horizontal_mpeg2(out[l], row, chroma_width, x0 / 2, n / 2);
        }
    }

    FYRN_ROW_KERNEL uint8_t *row(int y, int x0) { return dst + static_cast<int64_t>(y) * width + x0; }

    FYRN_ROW_KERNEL void emit(int g, int x0, int n, line_ptr prev, line_ptr cur, line_ptr next) {
        if constexpr (lines_per_group == 1) {
            if (!prev) prev = cur;
            if (!next) next = cur;
            chroma::rows11(row(2 * g, x0), row(2 * g + 1, x0), prev[0], cur[0], next[0], n);
        } else {
            chroma::field_group(row(4 * g, x0), width, n, prev, cur, next);
        }
    }
};

template <int lines_per_group>
FYRN_ROW_KERNEL void upsample_plane(uint8_t *dst, int width, const uint8_t *src, int chroma_width, int groups,
                                    bool mpeg1, int first, int end) {
    upsample_step<lines_per_group> step{dst, width, src, chroma_width, mpeg1};
    for (int x0 = 0; x0 < width; x0 += strip)
        chroma::walk_groups<lines_per_group>(step, first, end, groups, x0, std::min(strip, width - x0));
}

FYRN_PLANE_KERNEL void upsample_chroma(fyrn_image *dst, const fyrn_image420 *src, bool mpeg1, int first,
                                       int end) {
    const int groups = chroma::upsample_units(src);
    for (const bool cr : {false, true}) {
        uint8_t *out = cr ? dst->cr_plane : dst->cb_plane;
        const uint8_t *in = cr ? src->cr_plane : src->cb_plane;
        if (src->interlaced)
            upsample_plane<2>(out, dst->width, in, src->chroma_width, groups, mpeg1, first, end);
        else
            upsample_plane<1>(out, dst->width, in, src->chroma_width, groups, mpeg1, first, end);
    }
}

struct upsample_job {
    fyrn_image *dst;
    const fyrn_image420 *src;
    bool mpeg1;
};

void upsample_rows(void *arg, int first, int end, int) {
    const auto *job = static_cast<const upsample_job *>(arg);
    chroma::upsample_band(job->dst, job->src, job->mpeg1, first, end);
}

// Units per band at the least: a band's start costs a ring fill of the
// lines before it.
constexpr int min_units = 8;

void from_420p(fyrn_image *dst, const fyrn_image420 *src, bool mpeg1, fyrn_rows_runner run) {
    upsample_job job{dst, src, mpeg1};
    run(upsample_rows, &job, chroma::upsample_units(src), min_units);
    dst->interlaced = src->interlaced;
}

}  // namespace

namespace chroma {

int upsample_units(const fyrn_image420 *src) {
    return src->interlaced ? src->chroma_height / 2 : src->chroma_height;
}

void upsample_band(fyrn_image *dst, const fyrn_image420 *src, bool mpeg1, int first, int end) {
    // The luma rows of the band's chroma lines go with it.
    const int rows_per_unit = src->interlaced ? 4 : 2;
    const int64_t from = static_cast<int64_t>(first) * rows_per_unit * dst->width;
    const int64_t to = static_cast<int64_t>(end) * rows_per_unit * dst->width;
    std::memcpy(dst->y_plane + from, src->y_plane + from, static_cast<size_t>(to - from));
    upsample_chroma(dst, src, mpeg1, first, end);
}

}  // namespace chroma

void from_420p_mpeg1(fyrn_image *dst, const fyrn_image420 *src, fyrn_rows_runner run) {
    from_420p(dst, src, true, run);
}
void from_420p_mpeg2(fyrn_image *dst, const fyrn_image420 *src, fyrn_rows_runner run) {
    from_420p(dst, src, false, run);
}
