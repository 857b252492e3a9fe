// 4:4:4 to 420p, the exact counterpart of the upsampling, and the in-place
// re-interlacing of chroma planes.
#include <cstring>
#include <initializer_list>

#include "image/chroma_split.h"
#include "image/image.h"

namespace {

// out: one output chroma row of n samples; r0..r3 source rows (r2, r3 only
// for the interlaced filters).
FYRN_ROW_KERNEL void mpeg1_progressive_row(uint8_t *__restrict out, const uint8_t *__restrict r0,
                           const uint8_t *__restrict r1, int n) {
    for (int x = 0; x < n; ++x)
        out[x] = static_cast<uint8_t>((r0[2 * x] + r0[2 * x + 1] + r1[2 * x] + r1[2 * x + 1] + 2) >> 2);
}

// near and far: the two rows of one field, the near one weighted 3.
FYRN_ROW_KERNEL void mpeg1_field_row(uint8_t *__restrict out, const uint8_t *__restrict near_row,
                     const uint8_t *__restrict far_row, int n) {
    for (int x = 0; x < n; ++x)
        out[x] = static_cast<uint8_t>(
            ((near_row[2 * x] + near_row[2 * x + 1]) * 3 + far_row[2 * x] + far_row[2 * x + 1] + 4) >> 3);
}

FYRN_ROW_KERNEL void mpeg2_progressive_row(uint8_t *__restrict out, const uint8_t *__restrict r0,
                           const uint8_t *__restrict r1, int n) {
    for (int x = 0; x < n; ++x) out[x] = static_cast<uint8_t>((r0[2 * x] + r1[2 * x] + 1) >> 1);
}

FYRN_ROW_KERNEL void mpeg2_field_row(uint8_t *__restrict out, const uint8_t *__restrict near_row,
                     const uint8_t *__restrict far_row, int n) {
    for (int x = 0; x < n; ++x)
        out[x] = static_cast<uint8_t>((3 * near_row[2 * x] + far_row[2 * x] + 2) >> 2);
}

FYRN_PLANE_KERNEL void downsample_plane(uint8_t *out, const uint8_t *src, int width, int height, bool mpeg1,
                      bool interlaced) {
    const int n = width / 2;
    const int64_t w = width;
    if (!interlaced) {
        for (int y = 0; y < height / 2; ++y) {
            const uint8_t *r0 = src + 2 * y * w;
            if (mpeg1)
                mpeg1_progressive_row(out + y * static_cast<int64_t>(n), r0, r0 + w, n);
            else
                mpeg2_progressive_row(out + y * static_cast<int64_t>(n), r0, r0 + w, n);
        }
        return;
    }
    for (int j = 0; j < height / 4; ++j) {
        const uint8_t *r0 = src + 4 * j * w;
        uint8_t *top = out + 2 * j * static_cast<int64_t>(n);
        uint8_t *bottom = top + n;
        if (mpeg1) {
            mpeg1_field_row(top, r0, r0 + 2 * w, n);
            mpeg1_field_row(bottom, r0 + 3 * w, r0 + w, n);
        } else {
            mpeg2_field_row(top, r0, r0 + 2 * w, n);
            mpeg2_field_row(bottom, r0 + 3 * w, r0 + w, n);
        }
    }
}

void to_420p(fyrn_image420 *dst, const fyrn_image *src, bool mpeg1) {
    std::memcpy(dst->y_plane, src->y_plane, static_cast<size_t>(dst->plane_size));
    const bool interlaced = src->interlaced != 0;
    downsample_plane(dst->cb_plane, src->cb_plane, src->width, src->height, mpeg1, interlaced);
    downsample_plane(dst->cr_plane, src->cr_plane, src->width, src->height, mpeg1, interlaced);
    dst->interlaced = src->interlaced;
}

// Field-wise lines back into the even rows: line 2j into row 4j and line
// 2j+1 into row 4j+2. Each group reads only its own four rows.
FYRN_PLANE_KERNEL void fields_to_lines(uint8_t *plane, int width, int height) {
    const int64_t w = width;
    for (int j = 0; j < height / 4; ++j) {
        uint8_t *r0 = plane + 4 * j * w;
        uint8_t *r1 = r0 + w;
        uint8_t *r2 = r1 + w;
        uint8_t *r3 = r2 + w;
        for (int x = 0; x < width; ++x) {
            const int top = (3 * r0[x] + r2[x] + 2) >> 2;
            const int bottom = (r1[x] + 3 * r3[x] + 2) >> 2;
            r0[x] = static_cast<uint8_t>(top);
            r2[x] = static_cast<uint8_t>(bottom);
        }
    }
}

// Frame-wise lines back into the even rows: line k into row 2k.
FYRN_PLANE_KERNEL void frames_to_lines(uint8_t *plane, int width, int height) {
    const int64_t w = width;
    for (int k = 0; k < height / 2; ++k) {
        uint8_t *r0 = plane + 2 * k * w;
        const uint8_t *r1 = r0 + w;
        for (int x = 0; x < width; ++x) r0[x] = static_cast<uint8_t>((r0[x] + r1[x] + 1) >> 1);
    }
}

}  // namespace

void to_420p_mpeg1(fyrn_image420 *dst, const fyrn_image *src) { to_420p(dst, src, true); }
void to_420p_mpeg2(fyrn_image420 *dst, const fyrn_image *src) { to_420p(dst, src, false); }

void reil_progressive(fyrn_image *image) {
    for (uint8_t *plane : {image->cb_plane, image->cr_plane}) {
        fields_to_lines(plane, image->width, image->height);
        chroma::vertical_progressive(plane, image->width, image->height);
    }
    image->interlaced = 0;
}

void reil_interlaced(fyrn_image *image) {
    for (uint8_t *plane : {image->cb_plane, image->cr_plane}) {
        frames_to_lines(plane, image->width, image->height);
        chroma::vertical_interlaced(plane, image->width, image->height);
    }
    image->interlaced = 1;
}
