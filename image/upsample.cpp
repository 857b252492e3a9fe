// 420p to 4:4:4: the luma plane is copied, each chroma plane is doubled in
// width (by chroma siting) and then in height (frame-wise or field-wise).
// Both steps run fused, one band of chroma lines at a time: the widened
// lines wait in a ring on the stack for the vertical step, so every output
// row is written once and never read back.
#include <algorithm>
#include <bit>
#include <cstring>
#include <initializer_list>

#include "image/chroma_rows.h"
#include "image/chroma_split.h"
#include "image/image.h"

namespace {


// One chroma plane's part of a band: groups of lines_per_group chroma lines.
template <typename T, int lines_per_group>
struct upsample_step {
    T *dst;
    int width;
    const T *src;
    int chroma_width;
    bool mpeg1;

    using lines_t = chroma::group_lines<T, lines_per_group>;
    using line_ptr = const T (*)[chroma::strip_of<T>];

    FYRN_ROW_KERNEL void make(lines_t &out, int g, int x0, int n) {
        for (int l = 0; l < lines_per_group; ++l) {
            const T *row = src + static_cast<int64_t>(g * lines_per_group + l) * chroma_width;
            if (mpeg1)
                chroma::horizontal_mpeg1<T>(out[l], row, chroma_width, x0 / 2, n / 2);
            else
                chroma::horizontal_mpeg2<T>(out[l], row, chroma_width, x0 / 2, n / 2);
        }
    }

    FYRN_ROW_KERNEL T *row(int y, int x0) { return dst + static_cast<int64_t>(y) * width + x0; }

    FYRN_ROW_KERNEL void emit(int g, int x0, int n, line_ptr prev, line_ptr cur, line_ptr next) {
        if constexpr (lines_per_group == 1) {
            if (!prev) prev = cur;
            if (!next) next = cur;
            chroma::rows11<T>(row(2 * g, x0), row(2 * g + 1, x0), prev[0], cur[0], next[0], n);
        } else {
            chroma::field_group<T>(row(4 * g, x0), width, n, prev, cur, next);
        }
    }
};

template <typename T, int lines_per_group>
FYRN_ROW_KERNEL void upsample_plane(T *dst, int width, const T *src, int chroma_width, int groups, bool mpeg1,
                                    int first, int end) {
    upsample_step<T, lines_per_group> step{dst, width, src, chroma_width, mpeg1};
    constexpr int strip = chroma::strip_of<T>;
    for (int x0 = 0; x0 < width; x0 += strip)
        chroma::walk_groups<T, lines_per_group>(step, first, end, groups, x0, std::min(strip, width - x0));
}

template <typename T>
FYRN_ROW_KERNEL void upsample_planes(fyrn_image *dst, const fyrn_image420 *src, bool mpeg1, int first,
                                     int end) {
    const int groups = chroma::upsample_units(src);
    for (const bool cr : {false, true}) {
        T *out = reinterpret_cast<T *>(cr ? dst->cr_plane : dst->cb_plane);
        const T *in = reinterpret_cast<const T *>(cr ? src->cr_plane : src->cb_plane);
        if (src->interlaced)
            upsample_plane<T, 2>(out, dst->width, in, src->chroma_width, groups, mpeg1, first, end);
        else
            upsample_plane<T, 1>(out, dst->width, in, src->chroma_width, groups, mpeg1, first, end);
    }
}

FYRN_PLANE_KERNEL void upsample_chroma(fyrn_image *dst, const fyrn_image420 *src, bool mpeg1, int first,
                                       int end) {
    upsample_planes<uint8_t>(dst, src, mpeg1, first, end);
}

FYRN_PLANE_KERNEL void upsample_chroma16(fyrn_image *dst, const fyrn_image420 *src, bool mpeg1, int first,
                                         int end) {
    upsample_planes<uint16_t>(dst, src, mpeg1, first, end);
}

struct upsample_job {
    fyrn_image *dst;
    const fyrn_image420 *src;
    bool mpeg1;
};

void upsample_rows(void *arg, int first_unit, int end_unit, int) {
    const auto *job = static_cast<const upsample_job *>(arg);
    chroma::upsample_band(job->dst, job->src, job->mpeg1, first_unit, end_unit);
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
    const bool deep = src->depth == fyrn_depth_16;
    const int64_t bytes = deep ? 2 : 1;
    const int64_t from = bytes * first * rows_per_unit * dst->width;
    const int64_t to = bytes * end * rows_per_unit * dst->width;
    // A luma plane shared by both frames (a stream module's deep samples
    // converted straight into it) is in place already.
    if (dst->y_plane != src->y_plane)
        std::memcpy(dst->y_plane + from, src->y_plane + from, static_cast<size_t>(to - from));
    if (deep)
        upsample_chroma16(dst, src, mpeg1, first, end);
    else
        upsample_chroma(dst, src, mpeg1, first, end);
}

}  // namespace chroma

void from_420p_mpeg1(fyrn_image *dst, const fyrn_image420 *src, fyrn_rows_runner run) {
    from_420p(dst, src, true, run);
}
void from_420p_mpeg2(fyrn_image *dst, const fyrn_image420 *src, fyrn_rows_runner run) {
    from_420p(dst, src, false, run);
}
