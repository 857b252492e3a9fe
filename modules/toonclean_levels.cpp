// Noise level measurement for toonclean: the spread of the difference between
// the left and right neighbours of a pixel, taken only inside areas brighter
// than the darkest fifth of the frame, away from their boundaries.
//
// Two sweeps, each over bands of rows: the first stores every pixel's
// colour magnitude in the mask and counts the magnitudes; the second, once
// the threshold is known, finds the qualifying pixels and counts the
// differences. Every worker counts into its own tallies, summed afterwards.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "modules/toonclean.h"

namespace toonclean {
namespace {

// The threshold search ends at 127: every magnitude above counts as 128.
constexpr int magnitude_bins = 129;

// What one worker counts over its bands.
struct tallies {
    int64_t magnitudes[magnitude_bins];
    // Differences of the qualifying inner columns; those of the others are
    // counted as 0 and taken off again by the number of qualifying ones.
    int64_t diffs[3][256];
    int64_t inner_qualifying;  // qualifying pixels of columns 1 ... w - 2
    int64_t luma_sum;          // over the qualifying pixels of every column
    int64_t luma_count;
};

// A worker's scratch: its tallies, then rows of w bytes: three rows of
// minima of magnitudes, the qualifying pixels of a row, and its
// differences in each plane.
constexpr int minimum_rows = 3;
constexpr int scratch_rows = minimum_rows + 1 + 3;

tallies *tallies_of(uint8_t *scratch) { return std::launder(reinterpret_cast<tallies *>(scratch)); }

uint8_t *scratch_row(uint8_t *scratch, int w, int k) {
    return scratch + sizeof(tallies) + static_cast<ptrdiff_t>(k) * w;
}

// Smallest k in 1 ... last with g[0] + ... + g[k] >= quota, minus 1; last
// when no k reaches it.
int percentile_level(const int64_t *g, int64_t quota, int last) {
    int64_t sum = g[0];
    for (int k = 1; k <= last; ++k) {
        sum += g[k];
        if (sum >= quota) return k - 1;
    }
    return last;
}

struct levels_job {
    const fyrn_image *frame;
    const levels_work *work;
    int threshold;
    bool measure[3];  // the planes whose difference statistic is needed
};

// ---- first sweep: magnitudes ----

FYRN_PLANE_KERNEL void magnitude_rows(const fyrn_image &frame, uint8_t *mask, int first, int end, tallies &t) {
    const int w = frame.width;
    // Four interleaved histograms keep a run of equal magnitudes from
    // waiting on its own counts. A band holds at most w * h < 2^31 pixels.
    uint32_t h[4][256] = {};
    for (int y = first; y < end; ++y) {
        const ptrdiff_t at = static_cast<ptrdiff_t>(y) * w;
        const uint8_t *__restrict ys = frame.y_plane + at;
        const uint8_t *__restrict bs = frame.cb_plane + at;
        const uint8_t *__restrict rs = frame.cr_plane + at;
        uint8_t *__restrict m = mask + at;
        for (int x = 0; x < w; ++x) m[x] = static_cast<uint8_t>(magnitude_root(magnitude_square(ys[x], bs[x], rs[x])));
        int x = 0;
        for (; x + 4 <= w; x += 4) {
            ++h[0][m[x]];
            ++h[1][m[x + 1]];
            ++h[2][m[x + 2]];
            ++h[3][m[x + 3]];
        }
        for (; x < w; ++x) ++h[0][m[x]];
    }
    for (int k = 0; k < 4; ++k) {
        for (int v = 0; v < magnitude_bins - 1; ++v) t.magnitudes[v] += h[k][v];
        for (int v = magnitude_bins - 1; v < 256; ++v) t.magnitudes[magnitude_bins - 1] += h[k][v];
    }
}

void magnitude_band(void *arg, int first_row, int end_row, int worker) {
    auto *job = static_cast<levels_job *>(arg);
    uint8_t *scratch = job->work->scratch + static_cast<ptrdiff_t>(worker) * job->work->stride;
    magnitude_rows(*job->frame, job->work->mask, first_row, end_row, *tallies_of(scratch));
}

// ---- second sweep: qualifying pixels and differences ----

// A pixel qualifies when its magnitude is above the threshold and stays so
// after the erosion along the rows and then the columns, which treats the
// outside of the frame as qualifying: when the smallest magnitude of its
// 3 x 3 window, clipped to the frame, is above the threshold. Row y's
// minima of each pixel and its left and right neighbour into out.
FYRN_ROW_KERNEL void row_minima(const uint8_t *mask, int w, int y, uint8_t *__restrict out) {
    const uint8_t *__restrict v = mask + static_cast<ptrdiff_t>(y) * w;
    out[0] = v[0] < v[1] ? v[0] : v[1];
    for (int x = 1; x < w - 1; ++x) {
        const uint8_t a = v[x - 1] < v[x] ? v[x - 1] : v[x];
        out[x] = a < v[x + 1] ? a : v[x + 1];
    }
    out[w - 1] = v[w - 2] < v[w - 1] ? v[w - 2] : v[w - 1];
}

FYRN_PLANE_KERNEL void difference_rows(const levels_job &job, int first, int end, uint8_t *scratch) {
    const fyrn_image &frame = *job.frame;
    const int w = frame.width;
    const int h = frame.height;
    const uint8_t *mask = job.work->mask;
    const auto threshold = static_cast<uint8_t>(job.threshold);
    tallies &t = *tallies_of(scratch);
    uint8_t *above = scratch_row(scratch, w, 0);
    uint8_t *here = scratch_row(scratch, w, 1);
    uint8_t *below = scratch_row(scratch, w, 2);
    uint8_t *qualifying = scratch_row(scratch, w, minimum_rows);
    const uint8_t *planes[3] = {frame.y_plane, frame.cb_plane, frame.cr_plane};

    // A band holds at most w * h < 2^31 pixels: 32-bit counts.
    uint32_t g[3][4][256] = {};
    // The outside of the frame qualifies: beyond the first and the last
    // row the row itself stands in, which leaves the minimum as it is.
    row_minima(mask, w, first > 0 ? first - 1 : first, above);
    row_minima(mask, w, first, here);
    for (int y = first; y < end; ++y) {
        const uint8_t *next = here;
        if (y + 1 < h) {
            row_minima(mask, w, y + 1, below);
            next = below;
        }
        const ptrdiff_t at = static_cast<ptrdiff_t>(y) * w;
        {
            const uint8_t *__restrict a = above;
            const uint8_t *__restrict c = here;
            const uint8_t *__restrict b = next;
            uint8_t *__restrict q = qualifying;
            for (int x = 0; x < w; ++x) {
                const uint8_t m1 = a[x] < c[x] ? a[x] : c[x];
                const uint8_t m = m1 < b[x] ? m1 : b[x];
                q[x] = static_cast<uint8_t>(-static_cast<uint8_t>(m > threshold));
            }
        }
        const uint8_t *__restrict q = qualifying;
        {
            // Summed in 32 bits over runs short enough for them.
            const uint8_t *__restrict luma = planes[0] + at;
            constexpr int run = 1 << 16;
            for (int x0 = 0; x0 < w; x0 += run) {
                const int x1 = w - x0 < run ? w : x0 + run;
                uint32_t sum = 0, count = 0;
                for (int x = x0; x < x1; ++x) {
                    sum += static_cast<uint32_t>(luma[x] & q[x]);
                    count += static_cast<uint32_t>(q[x] & 1);
                }
                t.luma_sum += sum;
                t.luma_count += count;
                t.inner_qualifying += count;
            }
            t.inner_qualifying -= (q[0] & 1) + (q[w - 1] & 1);
        }
        for (int pl = 0; pl < 3; ++pl) {
            if (!job.measure[pl]) continue;
            const uint8_t *__restrict p = planes[pl] + at;
            uint8_t *__restrict d = scratch_row(scratch, w, minimum_rows + 1 + pl);
            for (int x = 1; x < w - 1; ++x) {
                const uint8_t hi = p[x - 1] > p[x + 1] ? p[x - 1] : p[x + 1];
                const uint8_t lo = p[x - 1] > p[x + 1] ? p[x + 1] : p[x - 1];
                d[x] = static_cast<uint8_t>((hi - lo) & q[x]);
            }
            // Interleaved histograms, as for the magnitudes.
            uint32_t *g0 = g[pl][0], *g1 = g[pl][1], *g2 = g[pl][2], *g3 = g[pl][3];
            int x = 1;
            for (; x + 4 <= w - 1; x += 4) {
                ++g0[d[x]];
                ++g1[d[x + 1]];
                ++g2[d[x + 2]];
                ++g3[d[x + 3]];
            }
            for (; x < w - 1; ++x) ++g0[d[x]];
        }
        uint8_t *const spare = above;
        above = here;
        here = below;
        below = spare;
    }
    for (int pl = 0; pl < 3; ++pl)
        for (int k = 0; k < 4; ++k)
            for (int v = 0; v < 256; ++v) t.diffs[pl][v] += g[pl][k][v];
}

void difference_band(void *arg, int first_row, int end_row, int worker) {
    auto *job = static_cast<levels_job *>(arg);
    uint8_t *scratch = job->work->scratch + static_cast<ptrdiff_t>(worker) * job->work->stride;
    difference_rows(*job, first_row, end_row, scratch);
}

// The statistic D of a plane: the level below which 95 % of the differences lie.
int diff_percentile(const int64_t *g, int64_t taken) {
    if (taken == 0) return 0;
    return percentile_level(g, 95 * taken / 100, 255);
}

}  // namespace

int levels_scratch_size(int w) {
    // Whole cache lines, which keeps every worker's tallies aligned.
    const int64_t bytes = static_cast<int64_t>(sizeof(tallies)) + static_cast<int64_t>(scratch_rows) * w;
    return fyrn_size((bytes + 63) / 64 * 64);
}

void detect_levels(noise_levels &levels, const fyrn_image &frame, const levels_work &work, trace_fn debug) {
    const int w = frame.width;
    const int h = frame.height;
    const int workers = work.workers;
    const int size = work.stride;
    const auto clear = [&] {
        for (int k = 0; k < workers; ++k) new (work.scratch + static_cast<ptrdiff_t>(k) * size) tallies{};
    };
    // Sums over the workers, in their order.
    tallies total{};
    const auto gather = [&](auto &&add) {
        for (int k = 0; k < workers; ++k) add(*tallies_of(work.scratch + static_cast<ptrdiff_t>(k) * size));
    };

    levels_job magnitudes{&frame, &work, 0, {false, false, false}};
    clear();
    work.run_rows(magnitude_band, &magnitudes, h, band_rows(w));
    gather([&](const tallies &t) {
        for (int v = 0; v < magnitude_bins; ++v) total.magnitudes[v] += t.magnitudes[v];
    });
    // The threshold of the darkest fifth, 0 ... 127.
    const int threshold = percentile_level(total.magnitudes, static_cast<int64_t>(frame.samples) / 5, 127);

    levels_job differences{&frame, &work, threshold, {levels.luma < 0, levels.blue < 0, levels.red < 0}};
    clear();
    work.run_rows(difference_band, &differences, h, band_rows(w));
    gather([&](const tallies &t) {
        for (int pl = 0; pl < 3; ++pl)
            for (int v = 0; v < 256; ++v) total.diffs[pl][v] += t.diffs[pl][v];
        total.inner_qualifying += t.inner_qualifying;
        total.luma_sum += t.luma_sum;
        total.luma_count += t.luma_count;
    });
    const int64_t taken = total.inner_qualifying;
    const int64_t others = static_cast<int64_t>(w - 2) * h - taken;
    for (int pl = 0; pl < 3; ++pl) total.diffs[pl][0] -= others;

    if (levels.luma < 0) {
        const int spread = diff_percentile(total.diffs[0], taken);
        const int cap = total.luma_count == 0 ? 0 : static_cast<int>(total.luma_sum / total.luma_count / 10);
        levels.luma = spread < cap ? spread : cap;
    }
    if (levels.blue < 0) levels.blue = diff_percentile(total.diffs[1], taken);
    if (levels.red < 0) levels.red = diff_percentile(total.diffs[2], taken);

    if (debug != nullptr)
        debug("[%s] detect_levels: LUMA=%d BLUE=%d RED=%d\n", module_name, levels.luma, levels.blue,
              levels.red);
}

}  // namespace toonclean
