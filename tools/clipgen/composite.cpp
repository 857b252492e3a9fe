#include <algorithm>
#include <cstdlib>

#include "clipgen.h"

namespace clipgen {

void add_dot_crawl(frame420 &frame, int64_t n) {
    // Beside every sharp vertical outline, two pixels either side carry a
    // checkerboard of +-24 whose phase moves by one each frame.
    const int w = frame.w, h = frame.h;
    std::vector<uint8_t> edge(static_cast<std::size_t>(w), 0);
    uint8_t *y_plane = frame.luma();
    for (int y = 0; y < h; ++y) {
        uint8_t *row = y_plane + static_cast<std::size_t>(y) * w;
        std::fill(edge.begin(), edge.end(), 0);
        for (int x = 1; x < w; ++x)
            if (std::abs(row[x] - row[x - 1]) >= 80)
                for (int d = -2; d < 2; ++d)
                    if (x + d >= 0 && x + d < w) edge[static_cast<std::size_t>(x + d)] = 1;
        for (int x = 0; x < w; ++x) {
            if (!edge[static_cast<std::size_t>(x)]) continue;
            const int sign = ((x + y + n) & 1) ? 24 : -24;
            row[x] = static_cast<uint8_t>(std::clamp(row[x] + sign, 0, 255));
        }
    }
}

void add_rainbow(frame420 &frame, int64_t n) {
    // Over the still stripes the chroma swings by +-20 with every frame, in
    // opposite directions for Cb and Cr.
    const rect patch = detail_patch(frame.w, frame.h);
    const int cw = frame.cw, ch = frame.ch;
    const int sx = frame.w / cw, sy = frame.h / ch;  // luma samples per chroma sample
    const int swing = (n & 1) ? 20 : -20;
    for (int k = std::max(patch.y0 / sy, 0); k < std::min(patch.y1 / sy, ch); ++k)
        for (int i = std::max(patch.x0 / sx, 0); i < std::min(patch.x1 / sx, cw); ++i) {
            const std::size_t at = static_cast<std::size_t>(k) * cw + i;
            frame.cb()[at] = static_cast<uint8_t>(std::clamp(frame.cb()[at] + swing, 0, 255));
            frame.cr()[at] = static_cast<uint8_t>(std::clamp(frame.cr()[at] - swing, 0, 255));
        }
}

}  // namespace clipgen
