// Frame layouts over caller-owned buffers, and the plane copy.
#include <cstring>

#include "image/image.h"

namespace {

// Bytes of one sample at a depth; 0 for a depth that has no layout.
constexpr int64_t sample_bytes(int depth) {
    return depth == fyrn_depth_8 ? 1 : depth == fyrn_depth_16 ? 2 : 0;
}

}  // namespace

// The sizes are filled in whether or not a buffer is given, so a call with a null buffer returns
// null but leaves frame_size for the caller to allocate by. A 5 by 3 frame at 8 bits has 15 luma
// samples and two chroma planes of 3 by 2, so 15 + 2 * 6 = 27 bytes.
uint8_t *init_420p_depth(fyrn_image420 *layout, int width, int height, int depth, uint8_t *buffer) {
    const int64_t bytes = sample_bytes(depth);
    const int64_t luma = static_cast<int64_t>(width) * height;
    // Odd sizes round up, so the last column keeps a chroma sample; the sum is 64-bit because
    // width + 1 would overflow an int at its largest value.
    const int chroma_width = static_cast<int>((static_cast<int64_t>(width) + 1) / 2);
    const int chroma_height = static_cast<int>((static_cast<int64_t>(height) + 1) / 2);
    const int64_t chroma = static_cast<int64_t>(chroma_width) * chroma_height;
    layout->width = width;
    layout->height = height;
    layout->samples = fyrn_size(luma);
    // A depth without a layout has bytes 0, and the plain product would pass for a valid empty
    // plane; the overflow mark sends it to the null return below instead.
    layout->plane_size = bytes ? fyrn_size(bytes * luma) : fyrn_size_overflow;
    layout->chroma_width = chroma_width;
    layout->chroma_height = chroma_height;
    layout->chroma_samples = fyrn_size(chroma);
    layout->chroma_size = bytes ? fyrn_size(bytes * chroma) : fyrn_size_overflow;
    layout->frame_size = bytes ? fyrn_size(bytes * (luma + 2 * chroma)) : fyrn_size_overflow;
    layout->interlaced = 0;
    layout->depth = depth;
    // A frame whose size does not fit is never laid over a buffer.
    if (!buffer || layout->frame_size == fyrn_size_overflow) {
        layout->y_plane = layout->cb_plane = layout->cr_plane = nullptr;
        return nullptr;
    }
    // The planes lie back to back with no padding, and the result points just past the last one,
    // where a caller can lay the next frame.
    layout->y_plane = buffer;
    layout->cb_plane = buffer + bytes * luma;
    layout->cr_plane = layout->cb_plane + bytes * chroma;
    return layout->cr_plane + bytes * chroma;
}

uint8_t *init_420p(fyrn_image420 *layout, int width, int height, uint8_t *buffer) {
    return init_420p_depth(layout, width, height, fyrn_depth_8, buffer);
}

uint8_t *init_image_depth(fyrn_image *image, int width, int height, int depth, uint8_t *buffer) {
    const int64_t bytes = sample_bytes(depth);
    const int64_t plane = static_cast<int64_t>(width) * height;
    image->width = width;
    image->height = height;
    image->samples = fyrn_size(plane);
    image->plane_size = bytes ? fyrn_size(bytes * plane) : fyrn_size_overflow;
    image->frame_size = bytes ? fyrn_size(3 * bytes * plane) : fyrn_size_overflow;
    image->interlaced = 0;
    image->depth = depth;
    if (!buffer || image->frame_size == fyrn_size_overflow) {
        image->y_plane = image->cb_plane = image->cr_plane = nullptr;
        return nullptr;
    }
    // With 4 by 2 samples at 16 bits a plane takes 16 bytes: cb starts at 16, cr at 32, and the
    // result is buffer + 48.
    image->y_plane = buffer;
    image->cb_plane = buffer + bytes * plane;
    image->cr_plane = image->cb_plane + bytes * plane;
    return image->cr_plane + bytes * plane;
}

uint8_t *init_image(fyrn_image *image, int width, int height, uint8_t *buffer) {
    return init_image_depth(image, width, height, fyrn_depth_8, buffer);
}

void copy_image(fyrn_image *dst, const fyrn_image *src) {
    // The length comes from dst alone, so src must have the same size and depth, and the planes
    // must not overlap.
    const size_t n = static_cast<size_t>(dst->plane_size);
    std::memcpy(dst->y_plane, src->y_plane, n);
    std::memcpy(dst->cb_plane, src->cb_plane, n);
    std::memcpy(dst->cr_plane, src->cr_plane, n);
    dst->interlaced = src->interlaced;
}
