// Planar frames of every chroma format in the table of formats.h, laid out
// and converted to and from the internal 4:4:4 frame. 4:2:0 goes through
// the conversions of upsample.cpp and downsample.cpp; the other formats
// have every chroma line, so their conversions are the horizontal step
// alone, row by row, in bands over the runner.
#include <cstring>

#include "image/chroma_rows.h"
#include "image/formats.h"
#include "image/image.h"

namespace {

// The 4:2:0 layout of a planar frame, for the 4:2:0 conversions.
fyrn_image420 view_420(const fyrn_planar &p) {
    // The view owns nothing: its plane pointers are those of p, so samples written through it land
    // in the planar frame, while a change to a plain field such as interlaced stays in the view.
    fyrn_image420 v{};
    v.width = p.width;
    v.height = p.height;
    v.samples = p.samples;
    v.plane_size = p.plane_size;
    v.chroma_width = p.chroma_width;
    v.chroma_height = p.chroma_height;
    v.chroma_samples = p.chroma_samples;
    v.chroma_size = p.chroma_size;
    v.frame_size = p.frame_size;
    v.y_plane = p.y_plane;
    v.cb_plane = p.cb_plane;
    v.cr_plane = p.cr_plane;
    v.interlaced = p.interlaced;
    v.depth = p.depth;
    return v;
}

// The horizontal steps a format and siting take, one per kind of row.
enum class step { copy, centred21, cosited21, centred41, cosited41 };

// Only the horizontal shift is looked at; from_planar and to_planar send formats with a vertical
// shift to the 4:2:0 conversions before they ask for a step. A nonzero mpeg1 picks the centred
// siting, zero the cosited one.
step step_of(const formats::format &f, int mpeg1) {
    if (f.x_shift == 0) return step::copy;
    if (f.x_shift == 1) return mpeg1 ? step::centred21 : step::cosited21;
    return mpeg1 ? step::centred41 : step::cosited41;
}

// Here n counts chroma samples, not pixels written. The 2:1 kernels get it both as the line's
// width and as the number to convert from 0, which makes them do the whole row at once, where
// upsample.cpp asks for one strip at a time.
template <typename T>
FYRN_ROW_KERNEL void widen_row(T *out, const T *c, int n, step s) {
    switch (s) {
    case step::copy:
        std::memcpy(out, c, sizeof(T) * static_cast<size_t>(n));
        break;
    case step::centred21:
        chroma::horizontal_mpeg1<T>(out, c, n, 0, n);
        break;
    case step::cosited21:
        chroma::horizontal_mpeg2<T>(out, c, n, 0, n);
        break;
    case step::centred41:
    case step::cosited41:
        // 4:1:1 is held at 8 bits only.
        if constexpr (sizeof(T) == 1) {
            if (s == step::centred41)
                chroma::horizontal_centred41(out, c, n);
            else
                chroma::horizontal_cosited41(out, c, n);
        }
        break;
    }
}

// As in widen_row, n counts chroma samples, which here are the ones written; r is a full-width
// row. For the plain copy the two widths are the same.
template <typename T>
FYRN_ROW_KERNEL void narrow_row(T *out, const T *r, int n, step s) {
    switch (s) {
    case step::copy:
        std::memcpy(out, r, sizeof(T) * static_cast<size_t>(n));
        break;
    case step::centred21:
        chroma::narrow_centred21<T>(out, r, n);
        break;
    case step::cosited21:
        chroma::narrow_cosited<2, T>(out, r, n);
        break;
    case step::centred41:
    case step::cosited41:
        // For 16-bit samples this branch compiles to nothing and out would stay unwritten; the
        // depth check in init_planar_depth is what keeps such a frame from getting planes.
        if constexpr (sizeof(T) == 1) {
            if (s == step::centred41)
                chroma::narrow_centred41(out, r, n);
            else
                chroma::narrow_cosited<4>(out, r, n);
        }
        break;
    }
}

// Rows first ... end - 1 of both chroma planes, each kernel a whole row.
template <typename T>
FYRN_ROW_KERNEL void widen_planes(fyrn_image *dst, const fyrn_planar *src, step s, int first, int end) {
    // Strides are in samples, since the pointers below are of type T, and 64-bit so that y * w
    // cannot overflow an int on a large frame. With width 8 in 4:2:2, row 3 is read from sample 12
    // and written from sample 24.
    const int64_t w = dst->width, cw = src->chroma_width;
    for (const bool cr : {false, true}) {
        T *out = reinterpret_cast<T *>(cr ? dst->cr_plane : dst->cb_plane);
        const T *in = reinterpret_cast<const T *>(cr ? src->cr_plane : src->cb_plane);
        for (int y = first; y < end; ++y) widen_row<T>(out + y * w, in + y * cw, src->chroma_width, s);
    }
}

template <typename T>
FYRN_ROW_KERNEL void narrow_planes(fyrn_planar *dst, const fyrn_image *src, step s, int first, int end) {
    const int64_t w = src->width, cw = dst->chroma_width;
    for (const bool cr : {false, true}) {
        T *out = reinterpret_cast<T *>(cr ? dst->cr_plane : dst->cb_plane);
        const T *in = reinterpret_cast<const T *>(cr ? src->cr_plane : src->cb_plane);
        for (int y = first; y < end; ++y) narrow_row<T>(out + y * cw, in + y * w, dst->chroma_width, s);
    }
}

FYRN_PLANE_KERNEL void widen_rows(fyrn_image *dst, const fyrn_planar *src, step s, int first, int end) {
    widen_planes<uint8_t>(dst, src, s, first, end);
}
FYRN_PLANE_KERNEL void widen_rows16(fyrn_image *dst, const fyrn_planar *src, step s, int first, int end) {
    widen_planes<uint16_t>(dst, src, s, first, end);
}
FYRN_PLANE_KERNEL void narrow_rows(fyrn_planar *dst, const fyrn_image *src, step s, int first, int end) {
    narrow_planes<uint8_t>(dst, src, s, first, end);
}
FYRN_PLANE_KERNEL void narrow_rows16(fyrn_planar *dst, const fyrn_image *src, step s, int first, int end) {
    narrow_planes<uint16_t>(dst, src, s, first, end);
}

// The job sits on the stack of from_planar and is shared by the bands, which only read it. The
// runner must therefore not return before the last band is done.
struct widen_job {
    fyrn_image *dst;
    const fyrn_planar *src;
    step s;
};

struct narrow_job {
    fyrn_planar *dst;
    const fyrn_image *src;
    step s;
};

// A band does the luma and chroma of its own rows and writes no others, so bands may run in any
// order or at once. The last argument of the runner is not used.
void widen_band(void *arg, int first_row, int end_row, int) {
    const auto *job = static_cast<const widen_job *>(arg);
    const bool deep = job->src->depth == fyrn_depth_16;
    // This stride is in bytes, unlike those of widen_planes, as the luma copy works on byte
    // pointers. At width 720 and 16 bits it is 1440, so rows 8 to 15 are 11520 bytes from offset
    // 11520.
    const int64_t w = job->dst->width * int64_t{deep ? 2 : 1};
    // Besides saving the work, the test keeps memcpy from being given the same memory twice, which
    // it does not allow.
    if (job->dst->y_plane != job->src->y_plane)  // a shared luma plane is in place
        std::memcpy(job->dst->y_plane + first_row * w, job->src->y_plane + first_row * w,
                    static_cast<size_t>((end_row - first_row) * w));
    if (deep)
        widen_rows16(job->dst, job->src, job->s, first_row, end_row);
    else
        widen_rows(job->dst, job->src, job->s, first_row, end_row);
}

void narrow_band(void *arg, int first_row, int end_row, int) {
    const auto *job = static_cast<const narrow_job *>(arg);
    // The depth of src decides for both frames, so dst must have been laid out at the same depth:
    // its rows are addressed and written with the same sample type.
    const bool deep = job->src->depth == fyrn_depth_16;
    const int64_t w = job->src->width * int64_t{deep ? 2 : 1};
    if (job->dst->y_plane != job->src->y_plane)  // a shared luma plane is in place
        std::memcpy(job->dst->y_plane + first_row * w, job->src->y_plane + first_row * w,
                    static_cast<size_t>((end_row - first_row) * w));
    if (deep)
        narrow_rows16(job->dst, job->src, job->s, first_row, end_row);
    else
        narrow_rows(job->dst, job->src, job->s, first_row, end_row);
}

// One plane that differs is enough to run the job; when luma alone is shared, the bands skip its
// copy and still convert the chroma.
bool same_planes(const fyrn_planar &p, const fyrn_image *image) {
    return p.y_plane == image->y_plane && p.cb_plane == image->cb_plane && p.cr_plane == image->cr_plane;
}

// Rows per band at the least: a band's start costs nothing here, but a
// hand-over of a few rows is not worth it.
constexpr int min_rows = 8;

}  // namespace

uint8_t *init_planar_depth(fyrn_planar *layout, int chroma_format, int width, int height, int depth,
                           uint8_t *buffer) {
    *layout = fyrn_planar{};
    layout->chroma_format = chroma_format;
    layout->width = width;
    layout->height = height;
    layout->depth = depth;
    const formats::format *f = formats::find(chroma_format);
    const int64_t bytes = depth == fyrn_depth_8 ? 1 : depth == fyrn_depth_16 ? 2 : 0;
    // A format of 8-bit samples only (4:1:1) has no 16-bit layout.
    if (!f || !bytes || 8 * bytes > f->max_bits) {
        // A refused format or depth leaves the mark in every size, the chroma dimensions at 0 and
        // the planes null from the clearing above, so a caller can tell it by frame_size as well
        // as by the null result.
        layout->samples = layout->plane_size = layout->chroma_samples = layout->chroma_size =
            layout->frame_size = fyrn_size_overflow;
        return nullptr;
    }
    const int64_t luma = static_cast<int64_t>(width) * height;
    // Adding one less than the step before the shift rounds up: width 7 with x_shift 2 gives (7 +
    // 3) >> 2 = 2 chroma samples. With a shift of 0 the size is unchanged.
    const int chroma_width = static_cast<int>((int64_t{width} + (1 << f->x_shift) - 1) >> f->x_shift);
    const int chroma_height = static_cast<int>((int64_t{height} + (1 << f->y_shift) - 1) >> f->y_shift);
    const int64_t chroma = static_cast<int64_t>(chroma_width) * chroma_height;
    layout->samples = fyrn_size(luma);
    layout->plane_size = fyrn_size(bytes * luma);
    layout->chroma_width = chroma_width;
    layout->chroma_height = chroma_height;
    layout->chroma_samples = fyrn_size(chroma);
    layout->chroma_size = fyrn_size(bytes * chroma);
    layout->frame_size = fyrn_size(bytes * (luma + 2 * chroma));
    // The sizes are complete by now, so a first call with a null buffer can ask for frame_size and
    // a second one lay the planes.
    if (!buffer || layout->frame_size == fyrn_size_overflow) return nullptr;
    // For 8 by 2 samples of 4:2:2 at 8 bits luma takes 16 bytes and each chroma plane 8, so cb is
    // at 16, cr at 24 and the result is buffer + 32.
    layout->y_plane = buffer;
    layout->cb_plane = buffer + bytes * luma;
    layout->cr_plane = layout->cb_plane + bytes * chroma;
    return layout->cr_plane + bytes * chroma;
}

uint8_t *init_planar(fyrn_planar *layout, int chroma_format, int width, int height, uint8_t *buffer) {
    return init_planar_depth(layout, chroma_format, width, height, fyrn_depth_8, buffer);
}

void from_planar(fyrn_image *dst, const fyrn_planar *src, int mpeg1, fyrn_rows_runner run) {
    const formats::format *f = formats::find(src->chroma_format);
    // An unknown format leaves dst as it was, its interlaced flag included.
    if (!f) return;
    if (f->y_shift) {
        const fyrn_image420 v = view_420(*src);
        (mpeg1 ? from_420p_mpeg1 : from_420p_mpeg2)(dst, &v, run);
        return;
    }
    // A 4:4:4 frame converted into the chain's frame itself (a stream
    // module's deep samples) has nothing left to do.
    if (!same_planes(*src, dst)) {
        widen_job job{dst, src, step_of(*f, mpeg1)};
        run(widen_band, &job, src->height, min_rows);
    }
    // The flag is set outside the test because frames that share their planes still have separate
    // headers.
    dst->interlaced = src->interlaced;
}

void to_planar(fyrn_planar *dst, const fyrn_image *src, int mpeg1, fyrn_rows_runner run) {
    const formats::format *f = formats::find(dst->chroma_format);
    if (!f) return;
    if (f->y_shift) {
        // Not const, unlike the view in from_planar: the conversion writes the samples through its
        // pointers into dst, but its interlaced flag into the view, from which it has to be
        // carried over to dst.
        fyrn_image420 v = view_420(*dst);
        (mpeg1 ? to_420p_mpeg1 : to_420p_mpeg2)(&v, src, run);
        dst->interlaced = v.interlaced;
        return;
    }
    if (!same_planes(*dst, src)) {
        narrow_job job{dst, src, step_of(*f, mpeg1)};
        // Only formats with full chroma height get here, so a row number means the same line in
        // luma and chroma, and src->height covers all three planes.
        run(narrow_band, &job, src->height, min_rows);
    }
    dst->interlaced = src->interlaced;
}
