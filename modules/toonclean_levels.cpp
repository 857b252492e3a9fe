// Noise level measurement for toonclean: the spread of the difference between
// the left and right neighbours of a pixel, taken only inside areas brighter
// than the darkest fifth of the frame, away from their boundaries.
#include <cstdint>

#include "modules/toonclean.h"

namespace toonclean {
namespace {

using histogram = int64_t[256];

// Smallest k in 1 ... last with g[0] + ... + g[k] >= quota, minus 1; last
// when no k reaches it.
FYRN_ROW_KERNEL int percentile_level(const histogram &g, int64_t quota, int last) {
    int64_t sum = g[0];
    for (int k = 1; k <= last; ++k) {
        sum += g[k];
        if (sum >= quota) return k - 1;
    }
    return last;
}

// Colour magnitude of every pixel into mask; returns the threshold below
// which the darkest fifth of the frame lies (0 ... 127).
FYRN_PLANE_KERNEL int bright_mask(const fyrn_image &frame, uint8_t *mask) {
    const int count = frame.samples;
    const uint8_t *y_plane = frame.y_plane;
    const uint8_t *cb_plane = frame.cb_plane;
    const uint8_t *cr_plane = frame.cr_plane;
    for (int p = 0; p < count; ++p) {
        const int32_t y = y_plane[p];
        const int32_t b = 2 * cb_plane[p] - 256;
        const int32_t r = 2 * cr_plane[p] - 256;
        mask[p] = static_cast<uint8_t>(magnitude_root((y * y + b * b + r * r) / 3));
    }

    histogram h{};
    for (int p = 0; p < count; ++p) ++h[mask[p]];

    const int threshold = percentile_level(h, count / 5, 127);
    const auto t = static_cast<uint8_t>(threshold);
    for (int p = 0; p < count; ++p) mask[p] = mask[p] > t ? 1 : 0;
    return threshold;
}

// Clears every 1 next to a 0, first along the rows, then along the columns,
// as a 3 x 3 erosion that treats the outside of the frame as 1.
void erode_mask(uint8_t *mask, int w, int h) {
    for (int y = 0; y < h; ++y) {
        uint8_t *row = mask + static_cast<int64_t>(y) * w;
        uint8_t left = 1;
        uint8_t here = row[0];
        for (int x = 0; x < w; ++x) {
            const uint8_t right = x + 1 < w ? row[x + 1] : 1;
            row[x] = left & here & right;
            left = here;
            here = right;
        }
    }
    // The column pass writes its result into bit 1 so that the rows above
    // and below still read their own bit 0 as it was before the pass.
    for (int y = 0; y < h; ++y) {
        uint8_t *row = mask + static_cast<int64_t>(y) * w;
        const uint8_t *up = y > 0 ? row - w : row;
        const uint8_t *down = y + 1 < h ? row + w : row;
        for (int x = 0; x < w; ++x) row[x] |= static_cast<uint8_t>((up[x] & row[x] & down[x] & 1) << 1);
    }
    const int64_t count = static_cast<int64_t>(w) * h;
    for (int64_t p = 0; p < count; ++p) mask[p] >>= 1;
}

// Histogram of |P(x - 1) - P(x + 1)| over the qualifying inner columns.
FYRN_ROW_KERNEL int64_t diff_histogram(const uint8_t *plane, const uint8_t *mask, int w, int h, histogram &g) {
    int64_t taken = 0;
    for (int y = 0; y < h; ++y) {
        const int64_t base = static_cast<int64_t>(y) * w;
        const uint8_t *row = plane + base;
        const uint8_t *m = mask + base;
        for (int x = 1; x < w - 1; ++x) {
            const int d = row[x - 1] > row[x + 1] ? row[x - 1] - row[x + 1] : row[x + 1] - row[x - 1];
            g[d] += m[x];
            taken += m[x];
        }
    }
    return taken;
}

// The statistic D of a plane: the level below which 95 % of the differences lie.
FYRN_PLANE_KERNEL int diff_percentile(const uint8_t *plane, const uint8_t *mask, int w, int h) {
    histogram g{};
    const int64_t taken = diff_histogram(plane, mask, w, h, g);
    if (taken == 0) return 0;
    return percentile_level(g, 95 * taken / 100, 255);
}

// A tenth of the mean luma over every qualifying pixel, all columns included.
int luma_cap(const uint8_t *y_plane, const uint8_t *mask, int count) {
    int64_t sum = 0;
    int64_t taken = 0;
    for (int p = 0; p < count; ++p) {
        sum += y_plane[p] * mask[p];
        taken += mask[p];
    }
    return taken == 0 ? 0 : static_cast<int>(sum / taken / 10);
}

}  // namespace

void detect_levels(noise_levels &levels, const fyrn_image &frame, uint8_t *mask, trace_fn debug) {
    const int w = frame.width;
    const int h = frame.height;
    bright_mask(frame, mask);
    erode_mask(mask, w, h);

    if (levels.luma < 0) {
        const int spread = diff_percentile(frame.y_plane, mask, w, h);
        const int cap = luma_cap(frame.y_plane, mask, frame.samples);
        levels.luma = spread < cap ? spread : cap;
    }
    if (levels.blue < 0) levels.blue = diff_percentile(frame.cb_plane, mask, w, h);
    if (levels.red < 0) levels.red = diff_percentile(frame.cr_plane, mask, w, h);

    if (debug != nullptr)
        debug("[%s] detect_levels: LUMA=%d BLUE=%d RED=%d\n", module_name, levels.luma, levels.blue,
              levels.red);
}

}  // namespace toonclean
