// Robust noise estimate for toonclean (estimate=1): the spread of the noise
// of each plane, read where the picture is flat.
//
// At every sample a second-order high-pass L = I * [1 -2 1]' [1 -2 1] is
// taken. It is blind to straight horizontal and vertical edges and lines,
// and on white noise of deviation s it is spread with 6 s, so that
// s = 1.4826 median |L| / 6. Beside it an edge measure E, the larger of the
// two Sobel gradients, finds what is not flat: the gradients are odd in
// one direction and L even in both, so on Gaussian noise E and L are
// independent and picking samples by E does not move the median of |L|.
// One sweep counts (E, |L|) pairs; the estimate then takes the median of
// |L| over all samples and, a few times over, over the samples whose E
// lies within twice its spread on noise of the last estimate.
//
// Chroma upsampled from subsampled planes is read on the grid of the
// samples it was made from (every second column and row of 4:2:0, field by
// field when the frame is interlaced), where its noise is white again.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "modules/toonclean.h"

namespace toonclean {
namespace {

constexpr int edge_bins = 40;   // E: 0 ... 15 each, then four bins an octave up to 1023
constexpr int spread_bins = 256; // |L| clipped to 255
constexpr int plane_bins = edge_bins * spread_bins;

constexpr int edge_bin(int e) {
    if (e < 16) return e;
    int width = 0;
    for (int v = e; v != 0; v >>= 1) ++width;
    return 16 + (width - 5) * 4 + ((e >> (width - 3)) & 3);
}

// The smallest E of a bin.
constexpr int edge_bin_floor(int bin) {
    if (bin < 16) return bin;
    const int octave = (bin - 16) / 4, step = (bin - 16) % 4;
    return (4 + step) << (octave + 2);
}

struct edge_table {
    uint8_t bin[1024];
    constexpr edge_table() : bin() {
        for (int e = 0; e < 1024; ++e) bin[e] = static_cast<uint8_t>(edge_bin(e));
    }
};
constexpr edge_table edge_bins_of{};
static_assert(edge_bin(1023) == edge_bins - 1 && edge_bin_floor(edge_bin(700)) <= 700);

// A worker's scratch: its header, the counts of the three planes, then a
// row of E (two bytes each) and a row of clipped |L|.
struct estimate_head {
    uint64_t frame;  // the frame the counts belong to
    int64_t pad[7];
};

uint32_t *counts_of(uint8_t *scratch) {
    return reinterpret_cast<uint32_t *>(scratch + sizeof(estimate_head));
}

estimate_head *head_of(uint8_t *scratch) { return reinterpret_cast<estimate_head *>(scratch); }

uint8_t *row_of(uint8_t *scratch, int w, int k) {
    return scratch + sizeof(estimate_head) + sizeof(uint32_t) * 3 * plane_bins + static_cast<ptrdiff_t>(k) * w;
}

// The samples of a plane that were read from the stream: every step-th
// column, and the rows that hold its lines, as line k sits in row
// k * rows_per_line, plus one on the odd lines of an interlaced 4:2:0 frame.
struct plane_grid {
    int step_x;
    int rows_per_line;  // 1, or 2 for 4:2:0
    int odd_shift;      // 1 for interlaced 4:2:0, else 0

    int row(int line) const { return line * rows_per_line + (line & odd_shift); }
    int lines(int h) const { return h / rows_per_line; }
};

constexpr plane_grid luma_grid{1, 1, 0};

plane_grid chroma_grid(int chroma_format, bool interlaced) {
    switch (chroma_format) {
    case fyrn_chroma_444: return {1, 1, 0};
    case fyrn_chroma_422: return {2, 1, 0};
    case fyrn_chroma_411: return {4, 1, 0};
    default:
        // 4:2:0: chroma line k gave rows 2k and 2k + 1; in an interlaced
        // frame it gave two rows of its field, and the nearer of them to
        // its own position is row 2k for the top field (k even) and
        // 2k + 1 for the bottom field, which only differs from it by an
        // eighth of the neighbour lines' difference.
        return interlaced ? plane_grid{2, 2, 1} : plane_grid{2, 2, 0};
    }
}

struct estimate_job {
    const fyrn_image *frame;
    const estimate_work *work;
    plane_grid grids[3];
    uint64_t serial;
};

// High-pass and edge measure of count centres s apart from column 2 s on,
// in row c of the rows r[0 ... 4], which lie d rows apart. Besides the two
// gradients at the centre, E takes the vertical gradients left and right
// of it and the horizontal ones above and below, which catch a thin line
// through the centre; each of them is odd in one direction, so none is
// correlated with L.
template <int s>
FYRN_ROW_KERNEL void measure_row(const uint8_t *__restrict r0, const uint8_t *__restrict r1,
                                 const uint8_t *__restrict r2, const uint8_t *__restrict r3,
                                 const uint8_t *__restrict r4, int count, uint8_t *__restrict spread,
                                 uint16_t *__restrict edge) {
    const auto mag = [](int16_t v) { return static_cast<int16_t>(v < 0 ? -v : v); };
    const auto larger = [](int16_t a, int16_t b) { return a > b ? a : b; };
    // Sobel gradients from three rows a, b, c at column x.
    const auto gx = [](const uint8_t *a, const uint8_t *b, const uint8_t *c, int x) {
        return static_cast<int16_t>((a[x + s] - a[x - s]) + 2 * (b[x + s] - b[x - s]) + (c[x + s] - c[x - s]));
    };
    const auto gy = [](const uint8_t *a, const uint8_t *c, int x) {
        return static_cast<int16_t>((c[x - s] - a[x - s]) + 2 * (c[x] - a[x]) + (c[x + s] - a[x + s]));
    };
    for (int i = 0; i < count; ++i) {
        const int x = 2 * s + i * s;
        const auto second = [x](const uint8_t *r) {
            return static_cast<int16_t>(r[x - s] - 2 * r[x] + r[x + s]);
        };
        const auto lap = static_cast<int16_t>(second(r1) - 2 * second(r2) + second(r3));
        int16_t e = larger(mag(gx(r1, r2, r3, x)), mag(gy(r1, r3, x)));
        e = larger(e, larger(mag(gy(r1, r3, x - s)), mag(gy(r1, r3, x + s))));
        e = larger(e, larger(mag(gx(r0, r1, r2, x)), mag(gx(r2, r3, r4, x))));
        const int16_t alap = mag(lap);
        spread[i] = static_cast<uint8_t>(alap > 255 ? 255 : alap);
        edge[i] = static_cast<uint16_t>(e);
    }
}

// Counts the centres of one plane whose row lies in first ... end - 1.
FYRN_PLANE_KERNEL void count_rows(const uint8_t *plane, int w, int h, const plane_grid &g, int first, int end,
                                  uint32_t *counts, uint8_t *spread, uint16_t *edge) {
    const int s = g.step_x;
    const int count = (w - 1 - 3 * s) / s;  // centres 2 s, 3 s, ... with x + 2 s < w
    const int lines = g.lines(h);
    if (count <= 0) return;
    uint32_t zeros = 0;
    int k = first / g.rows_per_line - 1;
    if (k < 2) k = 2;
    for (; k + 2 < lines && g.row(k) < end; ++k) {
        if (g.row(k) < first) continue;
        const auto at_line = [&](int line) { return plane + static_cast<ptrdiff_t>(g.row(line)) * w; };
        const uint8_t *r0 = at_line(k - 2), *r1 = at_line(k - 1), *r2 = at_line(k), *r3 = at_line(k + 1),
                      *r4 = at_line(k + 2);
        switch (s) {
        case 1: measure_row<1>(r0, r1, r2, r3, r4, count, spread, edge); break;
        case 2: measure_row<2>(r0, r1, r2, r3, r4, count, spread, edge); break;
        default: measure_row<4>(r0, r1, r2, r3, r4, count, spread, edge); break;
        }
        for (int i = 0; i < count; ++i) {
            // Flat areas give long runs of (0, 0), which would wait on
            // their own count; they are added up aside.
            const int at = edge_bins_of.bin[edge[i] > 1023 ? 1023 : edge[i]] * spread_bins + spread[i];
            if (at == 0)
                ++zeros;
            else
                ++counts[at];
        }
    }
    counts[0] += zeros;
}

void count_band(void *arg, int first, int end, int worker) {
    auto *job = static_cast<estimate_job *>(arg);
    const fyrn_image &frame = *job->frame;
    const int w = frame.width, h = frame.height;
    uint8_t *scratch = job->work->scratch + static_cast<ptrdiff_t>(worker) * job->work->stride;
    uint32_t *counts = counts_of(scratch);
    // Counts are cleared by the first band a worker gets of a frame, so
    // workers that get none cost nothing.
    if (head_of(scratch)->frame != job->serial) {
        std::memset(counts, 0, sizeof(uint32_t) * 3 * plane_bins);
        head_of(scratch)->frame = job->serial;
    }
    auto *edge = reinterpret_cast<uint16_t *>(row_of(scratch, w, 0));
    uint8_t *spread = row_of(scratch, w, 2);
    const uint8_t *planes[3] = {frame.y_plane, frame.cb_plane, frame.cr_plane};
    for (int pl = 0; pl < 3; ++pl)
        count_rows(planes[pl], w, h, job->grids[pl], first, end, counts + pl * plane_bins, spread, edge);
}

// Median of |L| over the centres of the edge bins 0 ... last, in 1/256,
// with the counts of each |L| spread evenly over its bin; -1 with fewer
// than enough centres.
int64_t median_spread(const uint32_t *cumulative, int last, int64_t enough) {
    const uint32_t *row = cumulative + static_cast<ptrdiff_t>(last) * spread_bins;
    int64_t total = 0;
    for (int l = 0; l < spread_bins; ++l) total += row[l];
    if (total == 0 || total < enough) return -1;
    // The first |L| at which the count reaches half the total.
    int64_t before = 0;
    for (int l = 0; l < spread_bins; ++l) {
        const int64_t here = row[l];
        if (2 * (before + here) >= total) {
            // |L| = 0 stands for [0, 1/2), any other l for [l - 1/2, l + 1/2).
            const int64_t floor = l == 0 ? 0 : 256 * l - 128;
            const int64_t width = l == 0 ? 128 : 256;
            return floor + (width * (total - 2 * before) + here) / (2 * here);
        }
        before += here;
    }
    return 256 * (spread_bins - 1);
}

// 1.4826 / 6 in 1/65536: the deviation of white noise from the median of |L|.
constexpr int64_t deviation_of_median = 16194;

int32_t deviation(int64_t median) {
    return static_cast<int32_t>((median * deviation_of_median + 32768) >> 16);
}

// The spread of one plane from its cumulative counts, in 1/256.
int32_t plane_spread(const uint32_t *cumulative) {
    int64_t all = 0;
    for (int l = 0; l < spread_bins; ++l) all += cumulative[static_cast<ptrdiff_t>(edge_bins - 1) * spread_bins + l];
    const int64_t enough = all / 128 > 64 ? all / 128 : 64;
    int64_t median = median_spread(cumulative, edge_bins - 1, 0);
    if (median < 0) return 0;
    int32_t sigma = deviation(median);
    for (int round = 0; round < 4; ++round) {
        // Sobel gradients of noise are spread with sqrt(12) s: keep the
        // centres whose E stays within 2 sqrt(12) s, about 7 s.
        const int64_t limit = (static_cast<int64_t>(sigma) * 7 + 255) / 256;
        int last = 0;
        while (last + 1 < edge_bins && edge_bin_floor(last + 2) - 1 <= limit) ++last;
        const int64_t flat = median_spread(cumulative, last, enough);
        if (flat < 0) break;
        const int32_t next = deviation(flat);
        if (next == sigma) break;
        sigma = next;
    }
    return sigma;
}

}  // namespace

int estimate_scratch_size(int w) {
    const int64_t bytes = static_cast<int64_t>(sizeof(estimate_head)) + int64_t{4} * 3 * plane_bins +
                          3 * static_cast<int64_t>(w);
    return fyrn_size((bytes + 63) / 64 * 64);
}

int estimate_totals_size() { return static_cast<int>(sizeof(uint32_t)) * 3 * plane_bins; }

noise_spread estimate_noise(const fyrn_image &frame, const estimate_work &work) {
    const plane_grid chroma = chroma_grid(work.chroma_format, frame.interlaced != 0);
    // A serial per call tells each worker's counts of this frame from stale ones.
    const uint64_t serial = ++*work.serial;
    estimate_job job{&frame, &work, {luma_grid, chroma, chroma}, serial};
    work.run_rows(count_band, &job, frame.height, band_rows(frame.width));

    uint32_t *total = work.totals;
    std::memset(total, 0, sizeof(uint32_t) * 3 * plane_bins);
    for (int k = 0; k < work.workers; ++k) {
        uint8_t *scratch = work.scratch + static_cast<ptrdiff_t>(k) * work.stride;
        if (head_of(scratch)->frame != serial) continue;
        const uint32_t *__restrict counts = counts_of(scratch);
        uint32_t *__restrict sum = total;
        for (int i = 0; i < 3 * plane_bins; ++i) sum[i] += counts[i];
    }
    int32_t spread[3];
    for (int pl = 0; pl < 3; ++pl) {
        uint32_t *c = total + pl * plane_bins;
        // Cumulative over the edge bins: row b counts every E bin up to b.
        for (int b = 1; b < edge_bins; ++b)
            for (int l = 0; l < spread_bins; ++l) c[b * spread_bins + l] += c[(b - 1) * spread_bins + l];
        spread[pl] = plane_spread(c);
    }
    return {spread[0], spread[1], spread[2]};
}

int32_t level_of_spread(int32_t spread, int32_t factor, int32_t previous) {
    // spread * factor is in 1/65536 of a level.
    const int64_t exact = static_cast<int64_t>(spread) * factor;
    // Within three quarters of a level of the last one: keep it, so that
    // constant noise does not flicker between two levels.
    if (previous >= 0) {
        const int64_t off = exact - static_cast<int64_t>(previous) * 65536;
        if (off <= 49152 && off >= -49152) return previous;
    }
    const int64_t level = (exact + 32768) >> 16;
    return static_cast<int32_t>(level > 255 ? 255 : level);
}

}  // namespace toonclean
