// Frame layouts over caller-owned buffers, and the plane copy.
#include <cstring>

#include "image/image.h"

// Lays Y, Cb and Cr back to back and returns the address just past them, or null without planes.
// The sizes are filled in either way, so a null buffer serves to ask for frame_size. Odd
// dimensions round up: 5 x 3 has 15 luma and 3 x 2 chroma samples, 27 bytes in all.
uint8_t *init_420p(fyrn_image420 *layout, int width, int height, uint8_t *buffer) {
    const int64_t luma = static_cast<int64_t>(width) * height;
    // Widened before the 1 is added, so the largest int does not overflow.
    const int chroma_width = static_cast<int>((static_cast<int64_t>(width) + 1) / 2);
    const int chroma_height = static_cast<int>((static_cast<int64_t>(height) + 1) / 2);
    const int64_t chroma = static_cast<int64_t>(chroma_width) * chroma_height;
    layout->width = width;
    layout->height = height;
    layout->samples = layout->plane_size = fyrn_size(luma);
    layout->chroma_width = chroma_width;
    layout->chroma_height = chroma_height;
    layout->chroma_samples = layout->chroma_size = fyrn_size(chroma);
    layout->frame_size = fyrn_size(luma + 2 * chroma);
    layout->interlaced = 0;
    // A frame whose size does not fit is never laid over a buffer.
    if (!buffer || layout->frame_size == fyrn_size_overflow) {
        layout->y_plane = layout->cb_plane = layout->cr_plane = nullptr;
        return nullptr;
    }
    layout->y_plane = buffer;
    layout->cb_plane = buffer + luma;
    layout->cr_plane = layout->cb_plane + chroma;
    return layout->cr_plane + chroma;
}

// Works like init_420p, but with three planes of full size, so 5 x 3 takes 45 bytes.
uint8_t *init_image(fyrn_image *image, int width, int height, uint8_t *buffer) {
    const int64_t plane = static_cast<int64_t>(width) * height;
    image->width = width;
    image->height = height;
    image->samples = image->plane_size = fyrn_size(plane);
    image->frame_size = fyrn_size(3 * plane);
    image->interlaced = 0;
    if (!buffer || image->frame_size == fyrn_size_overflow) {
        image->y_plane = image->cb_plane = image->cr_plane = nullptr;
        return nullptr;
    }
    image->y_plane = buffer;
    image->cb_plane = buffer + plane;
    image->cr_plane = image->cb_plane + plane;
    return image->cr_plane + plane;
}

// The size comes from dst alone, so src must have planes at least as large. Dimensions are not
// copied, just samples and the interlaced flag.
void copy_image(fyrn_image *dst, const fyrn_image *src) {
    const size_t n = static_cast<size_t>(dst->plane_size);
    std::memcpy(dst->y_plane, src->y_plane, n);
    std::memcpy(dst->cb_plane, src->cb_plane, n);
    std::memcpy(dst->cr_plane, src->cr_plane, n);
    dst->interlaced = src->interlaced;
}
