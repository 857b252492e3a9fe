// 420p to 4:4:4: the luma plane is copied, each chroma plane is doubled in
// width (by chroma siting) and then in height (frame-wise or field-wise).
#include <algorithm>
#include <cstring>

#include "image/chroma_split.h"
#include "image/image.h"

namespace {

using chroma::pick;
using chroma::s16;
using chroma::split11_first;
using chroma::split31_near;

// The vertical steps read lines they are about to overwrite; they work in
// strips of columns and keep the lines still needed in these locals.
constexpr int strip = 512;

FYRN_ROW_KERNEL void mpeg1_pair(uint8_t *out, s16 left, s16 cur, s16 right) {
    const s16 o = static_cast<s16>(static_cast<s16>(pick(left, cur) - pick(right, cur) + 4) / 8);
    const s16 a = split11_first(cur, o);
    out[0] = static_cast<uint8_t>(a);
    out[1] = static_cast<uint8_t>(2 * cur - a);
}

// MPEG-1 siting: the sample sits midway between two luma columns.
FYRN_ROW_KERNEL void horizontal_mpeg1(uint8_t *__restrict out, const uint8_t *__restrict c, int n) {
    if (n == 1) {
        mpeg1_pair(out, c[0], c[0], c[0]);
        return;
    }
    mpeg1_pair(out, c[0], c[0], c[1]);
    for (int i = 1; i < n - 1; ++i) {
        const s16 cur = c[i];
        const s16 o = static_cast<s16>(static_cast<s16>(pick(c[i - 1], cur) - pick(c[i + 1], cur) + 4) / 8);
        const s16 a = split11_first(cur, o);
        out[2 * i] = static_cast<uint8_t>(a);
        out[2 * i + 1] = static_cast<uint8_t>(2 * cur - a);
    }
    mpeg1_pair(out + 2 * (n - 1), c[n - 2], c[n - 1], c[n - 1]);
}

FYRN_ROW_KERNEL void mpeg2_pair(uint8_t *out, s16 left, s16 cur, s16 right, s16 right2) {
    const s16 p = pick(left, cur);
    const s16 a = pick(right, cur);
    const s16 b = pick(right2, a);
    const int q = 9 * a - 7 * cur - p - b;
    out[0] = static_cast<uint8_t>(cur);
    out[1] = static_cast<uint8_t>(std::clamp(cur + (q + 8) / 16, 0, 255));
}

// MPEG-2 siting: the sample sits on the left luma column of its pair; the
// right one is the four-tap half-sample interpolation.
FYRN_ROW_KERNEL void horizontal_mpeg2(uint8_t *__restrict out, const uint8_t *__restrict c, int n) {
    auto at = [c, n](int i) -> s16 { return c[std::clamp(i, 0, n - 1)]; };
    const int head = std::min(n, 1);
    const int tail_from = std::max(head, n - 2);
    for (int i = 0; i < head; ++i) mpeg2_pair(out + 2 * i, at(i - 1), c[i], at(i + 1), at(i + 2));
    for (int i = head; i < tail_from; ++i) {
        const s16 cur = c[i];
        const s16 p = pick(c[i - 1], cur);
        const s16 a = pick(c[i + 1], cur);
        const s16 b = pick(c[i + 2], a);
        const s16 q = static_cast<s16>(9 * a - 7 * cur - p - b);
        const s16 right = static_cast<s16>(cur + static_cast<s16>(q + 8) / 16);
        out[2 * i] = static_cast<uint8_t>(cur);
        out[2 * i + 1] = static_cast<uint8_t>(right < 0 ? 0 : right > 255 ? 255 : right);
    }
    for (int i = tail_from; i < n; ++i)
        mpeg2_pair(out + 2 * i, at(i - 1), c[i], at(i + 1), at(i + 2));
}

// One line of the progressive step: rows 2k and 2k+1 from line k and its
// neighbours.
FYRN_ROW_KERNEL void progressive_line(uint8_t *__restrict row_a, uint8_t *__restrict row_b,
                      const uint8_t *__restrict up, const uint8_t *__restrict cur,
                      const uint8_t *__restrict down, int n) {
    for (int x = 0; x < n; ++x) {
        const s16 c = cur[x];
        const s16 o = static_cast<s16>(static_cast<s16>(pick(up[x], c) - pick(down[x], c) + 4) / 8);
        const s16 a = split11_first(c, o);
        row_a[x] = static_cast<uint8_t>(a);
        row_b[x] = static_cast<uint8_t>(2 * c - a);
    }
}

// One line of the interlaced step. The top field's slope runs from the line
// above to the line below, the bottom field's the other way.
template <bool top_field>
FYRN_ROW_KERNEL void interlaced_line(uint8_t *__restrict near_row, uint8_t *__restrict far_row,
                     const uint8_t *__restrict up, const uint8_t *__restrict cur,
                     const uint8_t *__restrict down, int n) {
    for (int x = 0; x < n; ++x) {
        const s16 c = cur[x];
        const s16 p = pick(up[x], c), q = pick(down[x], c);
        const s16 slope = static_cast<s16>(top_field ? p - q : q - p);
        const s16 g = static_cast<s16>(static_cast<s16>(slope + 8) / 16);
        const s16 nr = split31_near(c, g);
        near_row[x] = static_cast<uint8_t>(nr);
        far_row[x] = static_cast<uint8_t>(4 * c - 3 * nr);
    }
}

FYRN_PLANE_KERNEL void upsample_plane(uint8_t *dst, int width, int height, const uint8_t *src, int chroma_width,
                    int chroma_height, bool mpeg1, bool interlaced) {
    for (int r = 0; r < chroma_height; ++r) {
        uint8_t *out = dst + static_cast<int64_t>(2 * r) * width;
        const uint8_t *in = src + static_cast<int64_t>(r) * chroma_width;
        if (mpeg1)
            horizontal_mpeg1(out, in, chroma_width);
        else
            horizontal_mpeg2(out, in, chroma_width);
    }
    if (interlaced)
        chroma::vertical_interlaced(dst, width, height);
    else
        chroma::vertical_progressive(dst, width, height);
}

void from_420p(fyrn_image *dst, const fyrn_image420 *src, bool mpeg1) {
    std::memcpy(dst->y_plane, src->y_plane, static_cast<size_t>(dst->plane_size));
    const bool interlaced = src->interlaced != 0;
    upsample_plane(dst->cb_plane, dst->width, dst->height, src->cb_plane, src->chroma_width,
                   src->chroma_height, mpeg1, interlaced);
    upsample_plane(dst->cr_plane, dst->width, dst->height, src->cr_plane, src->chroma_width,
                   src->chroma_height, mpeg1, interlaced);
    dst->interlaced = src->interlaced;
}

}  // namespace

namespace chroma {

FYRN_PLANE_KERNEL void vertical_progressive(uint8_t *plane, int width, int height) {
    const int lines = height / 2;
    uint8_t prev[strip], cur[strip];
    for (int x0 = 0; x0 < width; x0 += strip) {
        const int n = std::min(strip, width - x0);
        uint8_t *col = plane + x0;
        for (int k = 0; k < lines; ++k) {
            uint8_t *row = col + static_cast<int64_t>(2 * k) * width;
            std::memcpy(cur, row, static_cast<size_t>(n));
            const uint8_t *up = k > 0 ? prev : cur;
            const uint8_t *down = k + 1 < lines ? row + 2 * width : cur;
            progressive_line(row, row + width, up, cur, down, n);
            std::memcpy(prev, cur, static_cast<size_t>(n));
        }
    }
}

FYRN_PLANE_KERNEL void vertical_interlaced(uint8_t *plane, int width, int height) {
    // Group j of four rows holds line 2j (top field) in row 4j and line 2j+1
    // (bottom field) in row 4j+2; the next group's lines are still intact.
    const int groups = height / 4;
    uint8_t prev_top[strip], prev_bottom[strip], top[strip], bottom[strip];
    for (int x0 = 0; x0 < width; x0 += strip) {
        const int n = std::min(strip, width - x0);
        uint8_t *col = plane + x0;
        for (int j = 0; j < groups; ++j) {
            uint8_t *r0 = col + static_cast<int64_t>(4 * j) * width;
            uint8_t *r1 = r0 + width;
            uint8_t *r2 = r1 + width;
            uint8_t *r3 = r2 + width;
            std::memcpy(top, r0, static_cast<size_t>(n));
            std::memcpy(bottom, r2, static_cast<size_t>(n));
            const bool last = j + 1 == groups;
            const uint8_t *top_up = j > 0 ? prev_top : top;
            const uint8_t *top_down = last ? top : r0 + 4 * width;
            const uint8_t *bottom_up = j > 0 ? prev_bottom : bottom;
            const uint8_t *bottom_down = last ? bottom : r2 + 4 * width;
            interlaced_line<true>(r0, r2, top_up, top, top_down, n);
            interlaced_line<false>(r3, r1, bottom_up, bottom, bottom_down, n);
            std::memcpy(prev_top, top, static_cast<size_t>(n));
            std::memcpy(prev_bottom, bottom, static_cast<size_t>(n));
        }
    }
}

}  // namespace chroma

void from_420p_mpeg1(fyrn_image *dst, const fyrn_image420 *src) { from_420p(dst, src, true); }
void from_420p_mpeg2(fyrn_image *dst, const fyrn_image420 *src) { from_420p(dst, src, false); }
