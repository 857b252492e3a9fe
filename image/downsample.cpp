// 4:4:4 to 420p, the exact counterpart of the upsampling, and the in-place
// re-interlacing of chroma planes.
#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "image/chroma_split.h"
#include "image/image.h"

namespace {

// out: one output chroma row of n samples; r0..r3 source rows (r2, r3 only
// for the interlaced filters).
template <typename T>
FYRN_ROW_KERNEL void mpeg1_progressive_row(T *__restrict out, const T *__restrict r0, const T *__restrict r1,
                                           int n) {
    // Each output sample is the rounded mean of a 2 x 2 block: 10, 11, 12 and 12 sum to 45, and
    // (45 + 2) >> 2 gives 11. The sum is taken in int, so four 16-bit samples can't overflow it.
    for (int x = 0; x < n; ++x)
        out[x] = static_cast<T>((r0[2 * x] + r0[2 * x + 1] + r1[2 * x] + r1[2 * x + 1] + 2) >> 2);
}

// near and far: the two rows of one field, the near one weighted 3.
template <typename T>
FYRN_ROW_KERNEL void mpeg1_field_row(T *__restrict out, const T *__restrict near_row, const T *__restrict far_row,
                                     int n) {
    // The weights 3, 3, 1 and 1 sum to 8, hence the 4 for rounding and the shift by 3. Near
    // samples of 100 and far ones of 108 give (600 + 216 + 4) >> 3 = 102.
    for (int x = 0; x < n; ++x)
        out[x] = static_cast<T>(
            ((near_row[2 * x] + near_row[2 * x + 1]) * 3 + far_row[2 * x] + far_row[2 * x + 1] + 4) >> 3);
}

template <typename T>
FYRN_ROW_KERNEL void mpeg2_progressive_row(T *__restrict out, const T *__restrict r0, const T *__restrict r1,
                                           int n) {
    // Only the even columns are read: co-sited chroma lies on the left luma column, so just the
    // two rows are averaged, with halves rounding up.
    for (int x = 0; x < n; ++x) out[x] = static_cast<T>((r0[2 * x] + r1[2 * x] + 1) >> 1);
}

template <typename T>
FYRN_ROW_KERNEL void mpeg2_field_row(T *__restrict out, const T *__restrict near_row, const T *__restrict far_row,
                                     int n) {
    for (int x = 0; x < n; ++x) out[x] = static_cast<T>((3 * near_row[2 * x] + far_row[2 * x] + 2) >> 2);
}

// Output rows first ... end - 1 of one plane, or row pairs when interlaced.
template <typename T>
FYRN_ROW_KERNEL void downsample_plane(T *out, const T *src, int width, bool mpeg1, bool interlaced, int first,
                                      int end) {
    // Output rows are packed n samples apart without padding, source rows width samples apart.
    const int n = width / 2;
    const int64_t w = width;
    if (!interlaced) {
        for (int y = first; y < end; ++y) {
            const T *r0 = src + 2 * y * w;
            if (mpeg1)
                mpeg1_progressive_row<T>(out + y * static_cast<int64_t>(n), r0, r0 + w, n);
            else
                mpeg2_progressive_row<T>(out + y * static_cast<int64_t>(n), r0, r0 + w, n);
        }
        return;
    }
    for (int j = first; j < end; ++j) {
        // Row pair j takes four source rows, two of each field: j = 3 reads rows 12 to 15 and
        // writes rows 6 and 7.
        const T *r0 = src + 4 * j * w;
        T *top = out + 2 * j * static_cast<int64_t>(n);
        T *bottom = top + n;
        if (mpeg1) {
            // The top line leans on row 0 and the bottom one on row 3, so the near row comes first
            // in one field and last in the other. Both calls with the rows in the same order would
            // pull the bottom field's chroma upwards.
            mpeg1_field_row<T>(top, r0, r0 + 2 * w, n);
            mpeg1_field_row<T>(bottom, r0 + 3 * w, r0 + w, n);
        } else {
            mpeg2_field_row<T>(top, r0, r0 + 2 * w, n);
            mpeg2_field_row<T>(bottom, r0 + 3 * w, r0 + w, n);
        }
    }
}

template <typename T>
FYRN_ROW_KERNEL void downsample_planes(fyrn_image420 *dst, const fyrn_image *src, bool mpeg1, int first,
                                       int end) {
    // Taken from the source, since to_420p sets the flag of dst only after the bands have run.
    const bool interlaced = src->interlaced != 0;
    for (const bool cr : {false, true})
        downsample_plane<T>(reinterpret_cast<T *>(cr ? dst->cr_plane : dst->cb_plane),
                            reinterpret_cast<const T *>(cr ? src->cr_plane : src->cb_plane), src->width, mpeg1,
                            interlaced, first, end);
}

FYRN_PLANE_KERNEL void downsample_chroma(fyrn_image420 *dst, const fyrn_image *src, bool mpeg1, int first,
                                         int end) {
    downsample_planes<uint8_t>(dst, src, mpeg1, first, end);
}

FYRN_PLANE_KERNEL void downsample_chroma16(fyrn_image420 *dst, const fyrn_image *src, bool mpeg1, int first,
                                           int end) {
    downsample_planes<uint16_t>(dst, src, mpeg1, first, end);
}

// Turns the chroma of one kind of upsampling back into its lines, a group
// of rows at a time, for the vertical step of the other kind.
template <typename T, bool from_fields>
struct reil_step {
    T *plane;
    int width;

    using lines_t = chroma::group_lines<T, 2>;
    using line_ptr = const T (*)[chroma::strip_of<T>];

    FYRN_ROW_KERNEL T *row(int y, int x0) { return plane + static_cast<int64_t>(y) * width + x0; }

    // Group g's lines from its own four rows: field-wise, line 2g (top)
    // from rows 4g and 4g+2 and line 2g+1 (bottom) from rows 4g+1 and 4g+3;
    // frame-wise, line k from rows 2k and 2k+1.
    FYRN_ROW_KERNEL void make(lines_t &out, int g, int x0, int n) {
        const T *__restrict r0 = row(4 * g, x0);
        const T *__restrict r1 = r0 + width;
        const T *__restrict r2 = r1 + width;
        const T *__restrict r3 = r2 + width;
        T *__restrict top = out[0];
        T *__restrict bottom = out[1];
        for (int x = 0; x < n; ++x) {
            if constexpr (from_fields) {
                // The vertical weights are those of mpeg2_field_row, but every column is kept: r0
                // = 100 and r2 = 108 give (300 + 108 + 2) >> 2 = 102.
                top[x] = static_cast<T>((3 * r0[x] + r2[x] + 2) >> 2);
                bottom[x] = static_cast<T>((r1[x] + 3 * r3[x] + 2) >> 2);
            } else {
                top[x] = static_cast<T>((r0[x] + r1[x] + 1) >> 1);
                bottom[x] = static_cast<T>((r2[x] + r3[x] + 1) >> 1);
            }
        }
    }

    // Overwrites the four rows that make reads for group g, so the lines of g must be made before
    // this, and those of g + 1 too, as next holds them. Once group g - 1 has been emitted, its old
    // chroma survives only in prev.
    FYRN_ROW_KERNEL void emit(int g, int x0, int n, line_ptr prev, line_ptr cur, line_ptr next) {
        if constexpr (from_fields) {
            // Frame-wise upsampling of lines 2g and 2g+1, whose neighbours
            // are each other and the last line before and first line after.
            const T *above = prev ? prev[1] : cur[0];
            // Where there is no group before or after, the group's own outer line stands in for
            // the missing neighbour, which repeats the edge of the plane.
            const T *below = next ? next[0] : cur[1];
            chroma::rows11<T>(row(4 * g, x0), row(4 * g + 1, x0), above, cur[0], cur[1], n);
            chroma::rows11<T>(row(4 * g + 2, x0), row(4 * g + 3, x0), cur[0], cur[1], below, n);
        } else {
            chroma::field_group<T>(row(4 * g, x0), width, n, prev, cur, next);
        }
    }
};

template <typename T, bool from_fields>
FYRN_ROW_KERNEL void reil_plane(T *plane, int width, int height, int x_first, int x_end) {
    reil_step<T, from_fields> step{plane, width};
    // The line buffers hold strip_of<T> samples, so a wider range of columns is walked in strips
    // of that size, the last one cut to what remains. Rows go in groups of four, so the height
    // should be a multiple of four.
    constexpr int strip = chroma::strip_of<T>;
    for (int x0 = x_first; x0 < x_end; x0 += strip)
        chroma::walk_groups<T, 2>(step, 0, height / 4, height / 4, x0, std::min(strip, x_end - x0));
}

template <typename T>
FYRN_ROW_KERNEL void reil_planes(fyrn_image *image, bool to_interlaced, int x_first, int x_end) {
    // The template argument names the kind the chroma has now, not the one wanted: going to
    // interlaced reads it frame-wise (false), going to progressive reads it field-wise (true).
    for (uint8_t *bytes : {image->cb_plane, image->cr_plane}) {
        T *plane = reinterpret_cast<T *>(bytes);
        if (to_interlaced)
            reil_plane<T, false>(plane, image->width, image->height, x_first, x_end);
        else
            reil_plane<T, true>(plane, image->width, image->height, x_first, x_end);
    }
}

FYRN_PLANE_KERNEL void reil_strip(fyrn_image *image, bool to_interlaced, int x_first, int x_end) {
    reil_planes<uint8_t>(image, to_interlaced, x_first, x_end);
}

FYRN_PLANE_KERNEL void reil_strip16(fyrn_image *image, bool to_interlaced, int x_first, int x_end) {
    reil_planes<uint16_t>(image, to_interlaced, x_first, x_end);
}

struct downsample_job {
    fyrn_image420 *dst;
    const fyrn_image *src;
    bool mpeg1;
};

void downsample_rows(void *arg, int first_unit, int end_unit, int) {
    const auto *job = static_cast<const downsample_job *>(arg);
    chroma::downsample_band(job->dst, job->src, job->mpeg1, first_unit, end_unit);
}

struct reil_job {
    fyrn_image *image;
    bool to_interlaced;
};

void reil_rows(void *arg, int first_unit, int end_unit, int) {
    const auto *job = static_cast<const reil_job *>(arg);
    chroma::reil_band(job->image, job->to_interlaced, first_unit, end_unit);
}

// Counted in units of downsample_units, so 8 is 16 source rows of a progressive frame or 32 of an
// interlaced one.
constexpr int min_units = 8;

void to_420p(fyrn_image420 *dst, const fyrn_image *src, bool mpeg1, fyrn_rows_runner run) {
    // The job lives on this stack frame and the bands get a pointer to it, so run must not return
    // before the last band is done.
    downsample_job job{dst, src, mpeg1};
    run(downsample_rows, &job, chroma::downsample_units(src), min_units);
    dst->interlaced = src->interlaced;
}

void reil(fyrn_image *image, bool to_interlaced, fyrn_rows_runner run) {
    // The direction comes from the argument alone; image->interlaced is not consulted, so the
    // caller must know which kind of chroma the planes hold. The flag is updated once all strips
    // are converted.
    reil_job job{image, to_interlaced};
    run(reil_rows, &job, chroma::reil_units(image), 1);
    image->interlaced = to_interlaced ? 1 : 0;
}

}  // namespace

namespace chroma {

// A unit is one output chroma row, or a pair with one row of each field: 576 lines give 288 units,
// or 144 when interlaced.
int downsample_units(const fyrn_image *src) { return src->interlaced ? src->height / 4 : src->height / 2; }

void downsample_band(fyrn_image420 *dst, const fyrn_image *src, bool mpeg1, int first, int end) {
    // Must agree with the divisors in downsample_units, or the luma copied would not match the
    // chroma rows of the band.
    const int rows_per_unit = src->interlaced ? 4 : 2;
    const bool deep = src->depth == fyrn_depth_16;
    const int64_t bytes = deep ? 2 : 1;
    // Starting the product with the 64-bit bytes keeps all of it in 64 bits. For 16-bit interlaced
    // samples 1920 wide, first = 8 gives 2 * 8 * 4 * 1920 = 122880 bytes.
    const int64_t from = bytes * first * rows_per_unit * src->width;
    const int64_t to = bytes * end * rows_per_unit * src->width;
    // A luma plane shared by both frames (a stream module's deep samples
    // converted straight into it) is in place already.
    if (dst->y_plane != src->y_plane)
        std::memcpy(dst->y_plane + from, src->y_plane + from, static_cast<size_t>(to - from));
    // The depth of src picks the sample type for both frames, so dst must have planes of the same
    // depth.
    if (deep)
        downsample_chroma16(dst, src, mpeg1, first, end);
    else
        downsample_chroma(dst, src, mpeg1, first, end);
}

// Units are full-height strips of columns, rounded up to take in a narrower last one. The filter
// is vertical and in place, so strips are independent, while bands of rows would need neighbouring
// lines that another band may have overwritten.
int reil_units(const fyrn_image *image) { return (image->width + reil_columns - 1) / reil_columns; }

void reil_band(fyrn_image *image, bool to_interlaced, int first, int end) {
    // The last unit may reach past the right edge, so its end is clipped to the width, with the
    // product taken in 64 bits before the comparison.
    const int x_end = static_cast<int>(std::min<int64_t>(static_cast<int64_t>(end) * reil_columns, image->width));
    if (image->depth == fyrn_depth_16)
        reil_strip16(image, to_interlaced, first * reil_columns, x_end);
    else
        reil_strip(image, to_interlaced, first * reil_columns, x_end);
}

}  // namespace chroma

// Centred chroma averages both columns of each pair; the MPEG-2 variant below takes the left
// column only.
void to_420p_mpeg1(fyrn_image420 *dst, const fyrn_image *src, fyrn_rows_runner run) {
    to_420p(dst, src, true, run);
}
void to_420p_mpeg2(fyrn_image420 *dst, const fyrn_image *src, fyrn_rows_runner run) {
    to_420p(dst, src, false, run);
}

// Both directions rewrite just the two chroma planes, at full width and height, and leave luma
// alone.
void reil_progressive(fyrn_image *image, fyrn_rows_runner run) { reil(image, false, run); }
void reil_interlaced(fyrn_image *image, fyrn_rows_runner run) { reil(image, true, run); }
