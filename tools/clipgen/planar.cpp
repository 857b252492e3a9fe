/*
 * Builds planar frames whose chroma is narrowed across but keeps its full height. Pictures are
 * rendered with chroma at full size, the bottom field's rows are woven in where the fields differ
 * in time, and packing comes last, so no chroma sample mixes two fields.
 */
#include <algorithm>

#include "clipgen.h"

namespace clipgen {

namespace {

// Even rows from the top field's moment, odd rows from the bottom one's.
void weave(picture &out, const picture &top, const picture &bottom) {
    const std::size_t w = static_cast<std::size_t>(out.w);
    // Only odd rows are written, so out must already hold the top field's picture, at the same
    // size as bottom.
    for (int y = 1; y < out.h; y += 2) {
        const std::size_t at = static_cast<std::size_t>(y) * w;
        std::copy_n(bottom.y.begin() + at, w, out.y.begin() + at);
        std::copy_n(bottom.cb.begin() + at, w, out.cb.begin() + at);
        std::copy_n(bottom.cr.begin() + at, w, out.cr.begin() + at);
    }
    (void)top;  // out already holds the top field's picture
}

// Co-sited narrowing of one row: a triangle of weights 1 .. s .. 1 around
// column s * i, clamped at the row's ends.
void narrow(uint8_t *out, const uint8_t *row, int w, int s) {
    const int cw = w / s;
    for (int i = 0; i < cw; ++i) {
        int sum = 0, weights = 0;
        for (int d = -(s - 1); d <= s - 1; ++d) {
            const int weight = s - (d < 0 ? -d : d);
            // Clamping repeats the end sample: with s = 2 and a row starting 10, 20, column 0 gets
            // (10 + 2 * 10 + 20 + 2) / 4 = 13.
            sum += weight * row[std::clamp(s * i + d, 0, w - 1)];
            weights += weight;
        }
        out[i] = static_cast<uint8_t>((sum + weights / 2) / weights);
    }
}

}  // namespace

void planar_frame(frame420 &out, int subsampling, int64_t n, int w, int h, uint32_t seed, bool interlaced,
                  int telecine, bool bottom_first) {
    picture pic, other;
    pic.resize(w, h);
    // A telecine of 0 or more takes precedence over interlaced.
    if (telecine >= 0) {
        int64_t top = 0, bottom = 0;
        telecine_pictures(n, telecine, bottom_first, top, bottom);
        render_scene(pic, 2 * top, seed);
        if (bottom != top) {
            other.resize(w, h);
            render_scene(other, 2 * bottom, seed);
            weave(pic, pic, other);
        }
    } else if (interlaced) {
        other.resize(w, h);
        // Time runs in field moments, two a frame: for n = 3 with bottom_first, the bottom rows
        // show moment 6 and the top rows 7.
        render_scene(pic, 2 * n + (bottom_first ? 1 : 0), seed);
        render_scene(other, 2 * n + (bottom_first ? 0 : 1), seed);
        weave(pic, pic, other);
    } else {
        render_scene(pic, 2 * n, seed);
    }
    pack_planar(out, pic, subsampling);
}

void pack_planar(frame420 &out, const picture &pic, int subsampling) {
    const int w = pic.w, h = pic.h, cw = w / subsampling;
    out.resize(w, h, cw, h);
    std::copy(pic.y.begin(), pic.y.end(), out.luma());
    for (int y = 0; y < h; ++y) {
        const std::size_t at = static_cast<std::size_t>(y) * w, to = static_cast<std::size_t>(y) * cw;
        narrow(out.cb() + to, pic.cb.data() + at, w, subsampling);
        narrow(out.cr() + to, pic.cr.data() + at, w, subsampling);
    }
}

}  // namespace clipgen
