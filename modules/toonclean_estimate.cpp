// Robust noise estimate for toonclean (estimate=1): the spread of the noise
// of each plane, read where the picture is flat.
//
// At every sample a second-order high-pass L = I * [1 -2 1]' [1 -2 1] is
// taken. It is blind to straight horizontal and vertical edges and lines,
// and on white noise of deviation s it is spread with 6 s, so that
// s = 1.4826 median |L| / 6. Beside it an edge measure E, the largest of
// six Sobel gradients around the sample, finds what is not flat: each
// gradient is odd in one direction and L even in both, so on Gaussian
// noise E and L are independent and picking samples by E does not move
// the median of |L|. A sweep counts (E, |L|) pairs; the estimate then
// takes the median of |L| over all samples and, a few times over, over the
// samples whose E lies within twice its spread on noise of the last
// estimate.
//
// Luma goes first, on every second row. Chroma follows: read on the grid
// of the samples it was made from (every second column and row of 4:2:0,
// field by field when the frame is interlaced), where its noise is white
// again; and counted apart where the luma shows an edge, so that colour
// detail too faint for the chroma's own gradients stays out of the median
// wherever enough of the picture is away from luma edges.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "image/formats.h"
#include "modules/toonclean.h"

namespace toonclean {
namespace {

constexpr int edge_bins = 40;   // E: 0 ... 15 each, then four bins an octave up to 1023
constexpr int spread_bins = 256; // |L| clipped to 255
constexpr int plane_bins = edge_bins * spread_bins;
// The counts of a worker: luma; Cb and Cr away from luma edges; Cb and Cr
// near luma edges.
constexpr int slabs = 5;
constexpr int near_luma_edges = 2;  // slabs from a chroma plane's first to its second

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

static_assert(edge_bin(1023) == edge_bins - 1 && edge_bin_floor(edge_bin(700)) <= 700);

// A worker's scratch: its header, its counts, then a row of clipped |L|, a
// row of E bins, a row of flags and five rows of gathered chroma.
struct estimate_head {
    uint64_t frame;  // the frame the counts belong to
    int64_t pad[7];
};

uint32_t *counts_of(uint8_t *scratch) {
    return reinterpret_cast<uint32_t *>(scratch + sizeof(estimate_head));
}

estimate_head *head_of(uint8_t *scratch) { return reinterpret_cast<estimate_head *>(scratch); }

uint8_t *row_of(uint8_t *scratch, int w, int k) {
    return scratch + sizeof(estimate_head) + sizeof(uint32_t) * slabs * plane_bins + static_cast<ptrdiff_t>(k) * w;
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
    const formats::format *f = formats::find(chroma_format);
    if (!f) f = formats::find(fyrn_chroma_420);
    // 4:2:0: chroma line k gave rows 2k and 2k + 1; in an interlaced frame
    // it gave two rows of its field, and the nearer of them to its own
    // position is row 2k for the top field (k even) and 2k + 1 for the
    // bottom field, which only differs from it by an eighth of the
    // neighbour lines' difference.
    return {1 << f->x_shift, 1 << f->y_shift, f->y_shift && interlaced ? 1 : 0};
}

// Where the rows of a band put their E bins: the luma pass writes the bin
// of every luma sample it measures into a map (0 elsewhere); the chroma
// pass reads it, and a chroma centre whose luma samples have a bin above
// limit lies near a luma edge: in cartoons colour changes at outlines,
// which luma shows best. The luma E reaches two samples out, about as far
// as the chroma high-pass.
struct luma_guide {
    uint8_t *write;       // luma pass: the map, else null
    const uint8_t *read;  // chroma pass: the map, else null
    int limit;
};

struct estimate_job {
    const fyrn_image *frame;
    const estimate_work *work;
    plane_grid grids[3];
    uint64_t serial;
    int first_plane;
    int last_plane;
    luma_guide guide;
};

// The E bin of edge_bin in 16-bit lanes, without a table, so that the
// loop computing it vectorizes: for E from 16 on, the octave o above 16
// and the two bits below the top one.
[[gnu::always_inline]] constexpr uint8_t lane_edge_bin(uint16_t e) {
    e = e > 1023 ? 1023 : e;
    const auto o = static_cast<uint16_t>((e >= 32) + (e >= 64) + (e >= 128) + (e >= 256) + (e >= 512));
    // Selected with masks, which the vectorizer takes where it refuses a
    // chain of selects.
    uint16_t sub = 0;
    for (int k = 0; k <= 5; ++k) {
        const auto is = static_cast<uint16_t>(-static_cast<uint16_t>(o == k));
        sub = static_cast<uint16_t>(sub | (((e >> (k + 2)) & 3) & is));
    }
    const auto low = static_cast<uint16_t>(-static_cast<uint16_t>(e < 16));
    const auto high = static_cast<uint16_t>(16 + 4 * o + sub);
    return static_cast<uint8_t>((e & low) | (high & static_cast<uint16_t>(~low)));
}

constexpr bool lane_bins_agree() {
    for (int e = 0; e < 2048; ++e)
        if (lane_edge_bin(static_cast<uint16_t>(e)) != edge_bin(e < 1023 ? e : 1023)) return false;
    return true;
}
static_assert(lane_bins_agree());

// High-pass and edge measure of count centres s apart from column 2 s on,
// in the rows r0 ... r4, which lie a grid line apart: |L| clipped to 255
// and the bin of E. Besides the two gradients at the centre, E takes the
// vertical gradients left and right of it and the horizontal ones above
// and below, which catch a thin line through the centre; each of them is
// odd in one direction, so none is correlated with L.
template <int s>
FYRN_ROW_KERNEL void measure_row(const uint8_t *__restrict r0, const uint8_t *__restrict r1,
                                 const uint8_t *__restrict r2, const uint8_t *__restrict r3,
                                 const uint8_t *__restrict r4, int count, uint8_t *__restrict spread,
                                 uint8_t *__restrict bins) {
    const auto mag = [](int16_t v) { return static_cast<int16_t>(v < 0 ? -v : v); };
    const auto larger = [](int16_t a, int16_t b) { return a > b ? a : b; };
    for (int i = 0; i < count; ++i) {
        const int x = 2 * s + i * s;
        // Rows 1 to 3 at columns x - 2 s ... x + 2 s where needed, as 16-bit values.
        const int16_t a0 = r1[x - 2 * s], a1 = r1[x - s], a2 = r1[x], a3 = r1[x + s], a4 = r1[x + 2 * s];
        const int16_t b1 = r2[x - s], b2 = r2[x], b3 = r2[x + s];
        const int16_t c0 = r3[x - 2 * s], c1 = r3[x - s], c2 = r3[x], c3 = r3[x + s], c4 = r3[x + 2 * s];
        const int16_t t1 = r0[x - s], t3 = r0[x + s], u1 = r4[x - s], u3 = r4[x + s];
        const auto lap = static_cast<int16_t>((a1 - 2 * a2 + a3) - 2 * (b1 - 2 * b2 + b3) + (c1 - 2 * c2 + c3));
        // Sobel gradients: across the centre, and beside it.
        const auto gx = static_cast<int16_t>((a3 - a1) + 2 * (b3 - b1) + (c3 - c1));
        const auto gy = static_cast<int16_t>((c1 - a1) + 2 * (c2 - a2) + (c3 - a3));
        const auto gy_left = static_cast<int16_t>((c0 - a0) + 2 * (c1 - a1) + (c2 - a2));
        const auto gy_right = static_cast<int16_t>((c2 - a2) + 2 * (c3 - a3) + (c4 - a4));
        const auto gx_above = static_cast<int16_t>((t3 - t1) + 2 * (a3 - a1) + (b3 - b1));
        const auto gx_below = static_cast<int16_t>((b3 - b1) + 2 * (c3 - c1) + (u3 - u1));
        int16_t e = larger(mag(gx), mag(gy));
        e = larger(e, larger(mag(gy_left), mag(gy_right)));
        e = larger(e, larger(mag(gx_above), mag(gx_below)));
        const int16_t alap = mag(lap);
        spread[i] = static_cast<uint8_t>(alap > 255 ? 255 : alap);
        bins[i] = lane_edge_bin(static_cast<uint16_t>(e));
    }
}

// For count chroma centres s apart from column 2 s on: 1 where one of the
// s luma samples of the centre's cell in the map row m has a bin above limit.
template <int s>
FYRN_ROW_KERNEL void near_row(const uint8_t *__restrict m, int count, uint8_t limit, uint8_t *__restrict near) {
    for (int i = 0; i < count; ++i) {
        const int x = 2 * s + i * s;
        uint8_t top = m[x];
        for (int dx = 1; dx < s; ++dx) top = top > m[x + dx] ? top : m[x + dx];
        near[i] = static_cast<uint8_t>(top > limit);
    }
}

// Row buffers of a worker: the clipped |L|, E bins, 1 where a chroma
// centre lies near a luma edge, and five lines of subsampled chroma
// gathered (which line each holds, -1 for none).
struct row_buffers {
    uint8_t *packed[5];
    int *packed_line;
    uint8_t *spread;
    uint8_t *bins;
    uint8_t *near;
};

// Counts the centres of one plane whose row lies in first ... end - 1.
FYRN_PLANE_KERNEL void count_rows(const uint8_t *plane, int w, int h, const plane_grid &g, int first, int end,
                                  uint32_t *counts, const row_buffers &rows, const luma_guide &guide) {
    const int s = g.step_x;
    const int count = (w - 1 - 3 * s) / s;  // centres 2 s, 3 s, ... with x + 2 s < w
    const int lines = g.lines(h);
    if (guide.write != nullptr) {
        // Every luma row of the band starts without edges; centre rows
        // get theirs below.
        std::memset(guide.write + static_cast<ptrdiff_t>(first) * w, 0, static_cast<size_t>(end - first) * w);
    }
    if (count <= 0) return;
    for (int d = 0; d < 5; ++d) rows.packed_line[d] = -1;  // gathered lines are of one plane
    uint32_t zeros = 0;
    int k = first / g.rows_per_line - 1;
    if (k < 2) k = 2;
    for (; k + 2 < lines && g.row(k) < end; ++k) {
        if (g.row(k) < first) continue;
        // Luma, which has four times the samples of 4:2:0 chroma, is
        // measured on every second row; so is its map.
        if (guide.write != nullptr && (k & 1)) continue;
        // The grid lines k - 2 ... k + 2; subsampled chroma is first
        // gathered into lines of its own samples, each once, so that the
        // measure walks plain rows.
        const uint8_t *r[5];
        for (int d = 0; d < 5; ++d) {
            const int line = k - 2 + d;
            const uint8_t *row = plane + static_cast<ptrdiff_t>(g.row(line)) * w;
            if (s == 1) {
                r[d] = row;
                continue;
            }
            uint8_t *__restrict packed = rows.packed[line % 5];
            if (rows.packed_line[line % 5] != line) {
                const int n = (w - 1) / s + 1;
                if (s == 2)
                    for (int j = 0; j < n; ++j) packed[j] = row[2 * j];
                else
                    for (int j = 0; j < n; ++j) packed[j] = row[s * j];
                rows.packed_line[line % 5] = line;
            }
            r[d] = packed;
        }
        uint8_t *bins = rows.bins;
        measure_row<1>(r[0], r[1], r[2], r[3], r[4], count, rows.spread, bins);
        if (guide.write != nullptr) {
            std::memcpy(guide.write + static_cast<ptrdiff_t>(g.row(k)) * w + 2 * s, bins, static_cast<size_t>(count));
        } else if (guide.read != nullptr) {
            // The luma samples the chroma sample was made for: its cell of
            // step_x columns in the measured row of its rows.
            const uint8_t *m0 = guide.read + static_cast<ptrdiff_t>(g.row(k) & ~1) * w;
            const auto limit = static_cast<uint8_t>(guide.limit);
            switch (s) {
            case 1: near_row<1>(m0, count, limit, rows.near); break;
            case 2: near_row<2>(m0, count, limit, rows.near); break;
            default: near_row<4>(m0, count, limit, rows.near); break;
            }
        }
        // Flat areas give long runs of (0, 0), which would wait on their
        // own count; they are added up aside.
        const uint8_t *__restrict spread = rows.spread;
        if (guide.read == nullptr) {
            for (int i = 0; i < count; ++i) {
                const int at = bins[i] * spread_bins + spread[i];
                if (at == 0)
                    ++zeros;
                else
                    ++counts[at];
            }
        } else {
            const uint8_t *__restrict near = rows.near;
            for (int i = 0; i < count; ++i) {
                const int at = bins[i] * spread_bins + spread[i] + near[i] * (near_luma_edges * plane_bins);
                if (at == 0)
                    ++zeros;
                else
                    ++counts[at];
            }
        }
    }
    counts[0] += zeros;
}

// Luma first (planes 0 ... 0), then chroma (planes 1 ... 2).
void count_band(void *arg, int first_row, int end_row, int worker) {
    auto *job = static_cast<estimate_job *>(arg);
    const fyrn_image &frame = *job->frame;
    const int w = frame.width, h = frame.height;
    uint8_t *scratch = job->work->scratch + static_cast<ptrdiff_t>(worker) * job->work->stride;
    uint32_t *counts = counts_of(scratch);
    // Counts are cleared by the first band a worker gets of a frame, so
    // workers that get none cost nothing.
    if (head_of(scratch)->frame != job->serial) {
        std::memset(counts, 0, sizeof(uint32_t) * slabs * plane_bins);
        head_of(scratch)->frame = job->serial;
    }
    int packed_line[5] = {-1, -1, -1, -1, -1};
    const row_buffers rows{{row_of(scratch, w, 3), row_of(scratch, w, 4), row_of(scratch, w, 5), row_of(scratch, w, 6),
                            row_of(scratch, w, 7)},
                           packed_line,
                           row_of(scratch, w, 0),
                           row_of(scratch, w, 1),
                           row_of(scratch, w, 2)};
    const uint8_t *planes[3] = {frame.y_plane, frame.cb_plane, frame.cr_plane};
    for (int pl = job->first_plane; pl <= job->last_plane; ++pl)
        count_rows(planes[pl], w, h, job->grids[pl], first_row, end_row, counts + pl * plane_bins, rows, job->guide);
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

// Share of the centres, in 1/256, whose E bin is last or below.
int32_t share_up_to(const uint32_t *cumulative, int last, int64_t all) {
    int64_t n = 0;
    for (int l = 0; l < spread_bins; ++l) n += cumulative[static_cast<ptrdiff_t>(last) * spread_bins + l];
    return static_cast<int32_t>(n * 256 / all);
}

// The last E bin that lies wholly within limit.
int last_bin_within(int64_t limit) {
    int last = 0;
    while (last + 1 < edge_bins && edge_bin_floor(last + 2) - 1 <= limit) ++last;
    return last;
}

// Sobel gradients of noise are spread with sqrt(12) s: a centre is flat
// when its E stays within 2 sqrt(12) s, about 7 s, which the E of pure
// noise does at 77 % of the centres (all six gradients).
int64_t flat_limit(int32_t sigma) { return (static_cast<int64_t>(sigma) * 7 + 255) / 256; }
constexpr int32_t noise_flat_share = 198;  // 77 % in 1/256

// The spread of one plane from its cumulative counts, in 1/256, and the
// share of its centres that lie on low-contrast detail. False, with the
// spread of all centres, when fewer than enough of them are flat.
bool plane_spread(const uint32_t *cumulative, int64_t enough, int32_t &spread, int32_t &detail) {
    spread = 0;
    detail = 0;
    int64_t all = 0;
    for (int l = 0; l < spread_bins; ++l) all += cumulative[static_cast<ptrdiff_t>(edge_bins - 1) * spread_bins + l];
    if (all == 0) return enough == 0;
    int32_t sigma = deviation(median_spread(cumulative, edge_bins - 1, 0));
    bool flat_found = false;
    for (int round = 0; round < 4; ++round) {
        const int64_t flat = median_spread(cumulative, last_bin_within(flat_limit(sigma)), enough);
        if (flat < 0) break;
        flat_found = true;
        const int32_t next = deviation(flat);
        if (next == sigma) break;
        sigma = next;
    }
    spread = sigma;
    // Centres whose E lies above the flat limit and within four times it:
    // edges of a contrast between about 2 and 7 s, less the noise that the
    // flat limit leaves out.
    const int32_t flat = share_up_to(cumulative, last_bin_within(flat_limit(sigma)), all);
    const int32_t weak = share_up_to(cumulative, last_bin_within(4 * flat_limit(sigma)), all);
    const int32_t d = weak - (flat * 256 + noise_flat_share / 2) / noise_flat_share;
    detail = d < 0 ? 0 : d;
    return flat_found;
}

// The least number of flat centres a median is taken of: 1/128 of all
// centres, and 64.
int64_t enough_of(const uint32_t *cumulative) {
    int64_t all = 0;
    for (int l = 0; l < spread_bins; ++l) all += cumulative[static_cast<ptrdiff_t>(edge_bins - 1) * spread_bins + l];
    return all / 128 > 64 ? all / 128 : 64;
}

}  // namespace

int estimate_scratch_size(int w) {
    const int64_t bytes = static_cast<int64_t>(sizeof(estimate_head)) + int64_t{4} * slabs * plane_bins +
                          8 * static_cast<int64_t>(w);
    return fyrn_size((bytes + 63) / 64 * 64);
}

int estimate_totals_size() { return static_cast<int>(sizeof(uint32_t)) * slabs * plane_bins; }

noise_spread estimate_noise(const fyrn_image &frame, const estimate_work &work) {
    const plane_grid chroma = chroma_grid(work.chroma_format, frame.interlaced != 0);
    // A serial per call tells each worker's counts of this frame from stale ones.
    const uint64_t serial = ++*work.serial;
    uint32_t *total = work.totals;
    int32_t spread[3], detail[3];
    // The sums of slabs first ... last over the workers of this frame,
    // cumulative over the edge bins: row b of a slab counts every E bin up to b.
    const auto gather = [&](int first, int last) {
        const int n = plane_bins * (last - first + 1);
        std::memset(total + first * plane_bins, 0, sizeof(uint32_t) * n);
        for (int k = 0; k < work.workers; ++k) {
            uint8_t *scratch = work.scratch + static_cast<ptrdiff_t>(k) * work.stride;
            if (head_of(scratch)->frame != serial) continue;
            const uint32_t *__restrict counts = counts_of(scratch) + first * plane_bins;
            uint32_t *__restrict sum = total + first * plane_bins;
            for (int i = 0; i < n; ++i) sum[i] += counts[i];
        }
        for (int slab = first; slab <= last; ++slab) {
            uint32_t *c = total + slab * plane_bins;
            for (int b = 1; b < edge_bins; ++b)
                for (int l = 0; l < spread_bins; ++l) c[b * spread_bins + l] += c[(b - 1) * spread_bins + l];
        }
    };
    estimate_job luma{&frame, &work, {luma_grid, chroma, chroma}, serial, 0, 0, {work.map, nullptr, 0}};
    work.run_rows(count_band, &luma, frame.height, band_rows(frame.width));
    gather(0, 0);
    plane_spread(total, enough_of(total), spread[0], detail[0]);
    // Luma edges well above its noise, where no gradient of the noise
    // reaches (three times the flat limit, about 6 deviations of a gradient).
    const int limit = last_bin_within(3 * flat_limit(spread[0]));
    estimate_job colour{&frame, &work, {luma_grid, chroma, chroma}, serial, 1, 2, {nullptr, work.map, limit}};
    work.run_rows(count_band, &colour, frame.height, band_rows(frame.width));
    gather(1, slabs - 1);
    for (int pl = 1; pl < 3; ++pl) {
        // Away from luma edges where enough of the picture is so; else
        // every centre, as the chroma's own edges tell.
        const uint32_t *away = total + pl * plane_bins;
        uint32_t *every = total + (pl + near_luma_edges) * plane_bins;
        for (int i = 0; i < plane_bins; ++i) every[i] += away[i];
        const int64_t enough = enough_of(every);
        if (!plane_spread(away, enough, spread[pl], detail[pl])) plane_spread(every, enough, spread[pl], detail[pl]);
    }
    return {{spread[0], spread[1], spread[2]}, {detail[0], detail[1], detail[2]}};
}

int32_t level_factor(int32_t detail) {
    // From 1/16 of the samples on (what fine line art has), the factor
    // falls by one over the next 3/16.
    const int32_t over = detail - 16;
    const int32_t fall = over <= 0 ? 0 : over >= 48 ? 256 : over * 256 / 48;
    return 896 - fall;
}

int32_t level_of_spread(int32_t spread, int32_t factor, int32_t previous) {
    // spread * factor is in 1/65536 of a level.
    const int64_t exact = static_cast<int64_t>(spread) * factor;
    // Within a level of the last one: keep it, so that constant noise does
    // not flicker between two levels.
    if (previous >= 0) {
        const int64_t off = exact - static_cast<int64_t>(previous) * 65536;
        if (off <= 65536 && off >= -65536) return previous;
    }
    const int64_t level = (exact + 32768) >> 16;
    return static_cast<int32_t>(level > 255 ? 255 : level);
}

}  // namespace toonclean
