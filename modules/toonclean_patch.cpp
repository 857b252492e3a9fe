// Patch stage of toonclean (patch=1): every sample becomes a weighted mean
// of the samples whose surrounding patch looks like its own, searched
// around it in its own frame and at the same place in the other frames of
// the window, where a held drawing or a still background finds its copies
// under independent noise. A weight falls from 1 where two patches differ
// by what the noise alone makes them differ, to 0 where they differ by
// more; so a moving outline finds nothing in the other frames and keeps
// its spatial estimate, and a low-contrast outline between dark fills,
// which a single difference cannot tell from noise, is told by its patch.
//
// The result of the other stages joins the mean as one more candidate of a
// fixed weight (the confidence), so that where the patches find few
// matches (fine colour detail), today's estimate stays.
//
// Chroma is worked on its own grid (half the columns, and half the rows of
// a progressive frame, as 4:2:0 and 4:2:2 sources hold it), Cb and Cr
// together and guided by the luma on that grid, so that colour does not
// bleed across an outline that only luma shows; the result there goes back
// to the full planes as a change of each 2 x 2 (or 2 x 1) cell's mean.
//
// Distances use running column sums down the rows and a sum of 2 r + 1
// columns across, so a patch of side 2 r + 1 costs a few operations a
// sample whatever its area. All integer; the one division a sample is
// made in double, exact for the integers involved.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "modules/samples.h"
#include "modules/toonclean.h"

namespace toonclean {
namespace {

// Distances are in squared 8-bit code values at any depth.
template <typename T>
constexpr int square_shift = sizeof(T) == 1 ? 0 : 16;

// The three groups of planes of a slot: luma at full size, then the chroma
// grid's Cb, Cr and luma.
template <typename T>
struct slot_planes {
    const T *y;
    const T *cb;
    const T *cr;
    const T *yc;
};

template <typename T>
slot_planes<T> planes_of(const patch_layout &l, const uint8_t *slot) {
    const T *base = reinterpret_cast<const T *>(slot);
    const ptrdiff_t luma_origin = static_cast<ptrdiff_t>(l.pad) * l.luma_stride + l.pad;
    const ptrdiff_t chroma_origin = static_cast<ptrdiff_t>(l.chroma_pad) * l.chroma_stride + l.chroma_pad;
    const T *c = base + l.luma_plane;
    return {base + luma_origin, c + chroma_origin, c + l.chroma_plane + chroma_origin,
            c + 2 * l.chroma_plane + chroma_origin};
}

// Replicates the edge samples of rows first ... end - 1 of a w x h plane
// at origin into its margin, and the plane's first and last rows into the
// margin above and below by the band that holds them, so that the bands of
// a store write apart.
template <typename T>
void pad_rows(T *origin, int w, int h, ptrdiff_t stride, int pad, int first, int end) {
    for (int y = first; y < end; ++y) {
        T *row = origin + y * stride;
        for (int x = 1; x <= pad; ++x) {
            row[-x] = row[0];
            row[w - 1 + x] = row[w - 1];
        }
    }
    const auto bytes = static_cast<size_t>(w + 2 * pad) * sizeof(T);
    for (int k = 1; k <= pad; ++k) {
        if (first == 0) std::memcpy(origin - k * stride - pad, origin - pad, bytes);
        if (end == h) std::memcpy(origin + (h - 1 + k) * stride - pad, origin + (h - 1) * stride - pad, bytes);
    }
}

// The luma rows of the chroma grid's row k, the first and the second of
// its cell (the same row where the cell has one), and whether the cell
// holds samples of the plane at all. Progressive: rows k fy and k fy + fy
// - 1, cut by the plane. Fields (interlaced 4:2:0): the two rows of one
// field, 4 (k / 2) + k % 2 and two below it, cut by the field's last row;
// a grid row past the field's end holds no samples (it repeats its
// field's last row and gives nothing back).
struct grid_row {
    int r0, r1;
    bool real;
};

inline grid_row grid_row_of(int k, int h, int fy, bool fields) {
    if (!fields) {
        const int r0 = k * fy;
        return {r0, std::min(r0 + fy - 1, h - 1), true};
    }
    const int field = k & 1;
    const int last = (h - 1 - field) % 2 == 0 ? h - 1 : h - 2;  // the field's last row
    const int r0 = 4 * (k >> 1) + field;
    if (r0 > last) return {last, last, false};
    return {r0, r0 + 2 <= last ? r0 + 2 : r0, true};
}

// Rows of the chroma grid of an h-row plane.
inline int grid_rows(int h, int fy, bool fields) { return fields ? 2 * ((h + 3) / 4) : (h + fy - 1) / fy; }

// The rounded mean of a cell's four samples. At 16 bits it is held within
// the code value that the mean of the samples' code values gives: the
// other stages' estimate carries fractions, which would otherwise add up
// and move its cell into the next code, which the estimate's measure by
// code values then weighs differently from the 8-bit path. Inside the code
// value the mean keeps its 16 bits.
template <typename T>
FYRN_ROW_KERNEL int32_t cell_mean(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    const auto mean = static_cast<int32_t>((a + b + c + d + 2u) >> 2);
    if constexpr (sizeof(T) == 1) {
        return mean;
    } else {
        const auto code = [](uint32_t v) { return (v + 128u) >> 8; };
        const auto k = static_cast<int32_t>((code(a) + code(b) + code(c) + code(d) + 2u) >> 2);
        return std::clamp(mean, 256 * k - 128, 256 * k + 127);
    }
}

// The chroma grid's samples of grid rows first ... end - 1: the rounded
// mean of each cell of fx (1 or 2) columns and its grid row's two rows; a
// one-column or one-row cell counts it twice, so every cell is a sum of four.
template <typename T>
FYRN_PLANE_KERNEL void cell_means(const T *plane, int w, int h, int fx, int fy, bool fields, T *out, int cw,
                                  ptrdiff_t stride, int first, int end) {
    for (int y = first; y < end; ++y) {
        const grid_row rows = grid_row_of(y, h, fy, fields);
        const T *r0 = plane + static_cast<ptrdiff_t>(rows.r0) * w;
        const T *r1 = plane + static_cast<ptrdiff_t>(rows.r1) * w;
        T *o = out + y * stride;
        if (fx == 2) {
            for (int x = 0; x < w / 2; ++x)
                o[x] = static_cast<T>(cell_mean<T>(r0[2 * x], r0[2 * x + 1], r1[2 * x], r1[2 * x + 1]));
            if (w & 1) o[cw - 1] = static_cast<T>(cell_mean<T>(r0[w - 1], r0[w - 1], r1[w - 1], r1[w - 1]));
        } else {
            for (int x = 0; x < w; ++x) o[x] = static_cast<T>(cell_mean<T>(r0[x], r0[x], r1[x], r1[x]));
        }
    }
}

// A worker's counts of the still samples: per chroma plane, |difference|,
// and the differences of neighbouring differences across and down. Sums
// of counts do not depend on the order they are added in, so the bands'
// split never shows in them.
struct coarse_counts {
    uint64_t still;
    uint32_t spread[2][256], across[2][511], down[2][511];
};

// The weight of the other stages' chroma where the noise is coarse.
constexpr uint32_t coarse_confidence = 256;

// One candidate: a frame of the window and a displacement.
struct offset {
    int frame;
    int dx, dy;
};

// What a group of planes is worked with: nd distance planes, of which the
// first nv are also averaged.
template <typename T>
struct group {
    const T *centre[3];       // the centre frame's distance planes
    const T *const *frames;   // per frame of the window: its nd planes, nd pointers each
    int nd, nv;
    int w, h;
    ptrdiff_t stride;
    int radius;               // of the patch
    int search;               // of the offsets of the centre frame
    int reach_x, reach_y;     // how far they reach: search times their steps
    const offset *offsets;
    int count;                // of offsets
    // Weights: D below floor gives 256; from there it falls as
    // 256 (1 - e / span)^2 with e = D - floor, to 0 at e = span; D is
    // shifted right by shift first (floor and span are in those units),
    // and inverse = floor(2^24 / span).
    int shift;
    uint32_t floor, span, inverse;
    // The other stages' estimate, frame today of frames: a candidate at the
    // sample itself whose weight follows its patch distance from the
    // unprocessed patch in the same way (with its own floor and span, as
    // only one side has noise), times confidence / 256.
    int today;
    uint32_t self;  // the weight of the sample itself: that of distance 0
    uint32_t today_floor, today_span, today_inverse;
    uint32_t confidence;
};

// The weight of a distance, 0 ... 256.
FYRN_ROW_KERNEL uint32_t weight_of(uint32_t d, int shift, uint32_t floor, uint32_t span, uint32_t inverse) {
    const uint32_t s = d >> shift;
    const uint32_t e = s > floor ? s - floor : 0;
    const uint32_t left = e < span ? span - e : 0;
    // left * inverse < 2^24 * 2: u in 0 ... 256.
    uint32_t u = (left * inverse) >> 16;
    u = u > 256 ? 256 : u;
    return (u * u) >> 8;
}

// At 16 bits the other stages' estimate (today) is measured by its 8-bit
// code values (each sample rounded to a multiple of 256), as the 8-bit
// path measures its own: so on 8-bit content carried at 16 bits it weighs
// what it weighs at 8 bits, and its fraction shows only in the mean. On
// the chroma grid (nd 3) the centre's cells go by their code values
// against it too: they are means of four, whose fractions the 8-bit path
// rounds away even on 8-bit content. Luma samples of 8-bit content carry
// none, and a deep source keeps its own.
template <typename T, bool by_codes>
FYRN_ROW_KERNEL T measured(T v) {
    if constexpr (sizeof(T) == 1 || !by_codes) {
        return v;
    } else {
        const uint32_t m = (v + 128u) & ~255u;
        return static_cast<T>(m > 65535 ? 65535 : m);
    }
}

// Squared differences of row y of the centre and row y + dy of frame f,
// moved by dx, over columns -r ... w + r - 1, added (sign 1) to or taken
// (sign -1) from the column sums.
template <typename T, int nd, bool today>
FYRN_ROW_KERNEL void column_update(const group<T> &g, const offset &o, int y, int sign, uint32_t *__restrict col) {
    const int r = g.radius;
    const int n = g.w + 2 * r;
    const T *a[nd];
    const T *b[nd];
    for (int k = 0; k < nd; ++k) {
        a[k] = g.centre[k] + y * g.stride - r;
        b[k] = g.frames[o.frame * 3 + k] + (y + o.dy) * g.stride + o.dx - r;
    }
    for (int x = 0; x < n; ++x) {
        uint32_t s = 0;
        for (int k = 0; k < nd; ++k) {
            const int32_t d = static_cast<int32_t>(measured<T, today && nd == 3>(a[k][x])) -
                              static_cast<int32_t>(measured<T, today>(b[k][x]));
            s += (static_cast<uint32_t>(d) * static_cast<uint32_t>(d)) >> square_shift<T>;
        }
        col[x] = sign > 0 ? col[x] + s : col[x] - s;
    }
}

// The squared difference of two samples in 8-bit units: at 8 bits it fits
// 16 bits, which keeps vector lanes narrow.
template <typename T>
FYRN_ROW_KERNEL uint32_t square(T a, T b) {
    if constexpr (sizeof(T) == 1) {
        const auto d = static_cast<int16_t>(a - b);
        return static_cast<uint16_t>(d * d);
    } else {
        const int32_t d = static_cast<int32_t>(a) - static_cast<int32_t>(b);
        return (static_cast<uint32_t>(d) * static_cast<uint32_t>(d)) >> square_shift<T>;
    }
}

// The column sums move down a row: row y_in of the centre (and y_in + dy
// of the frame) comes in, row y_out leaves, in one walk.
template <typename T, int nd, bool today>
FYRN_ROW_KERNEL void column_move(const group<T> &g, const offset &o, int y_in, int y_out, uint32_t *__restrict col) {
    const int r = g.radius;
    const int n = g.w + 2 * r;
    const T *a[nd];
    const T *b[nd];
    const T *c[nd];
    const T *d[nd];
    for (int k = 0; k < nd; ++k) {
        a[k] = g.centre[k] + y_in * g.stride - r;
        b[k] = g.frames[o.frame * 3 + k] + (y_in + o.dy) * g.stride + o.dx - r;
        c[k] = g.centre[k] + y_out * g.stride - r;
        d[k] = g.frames[o.frame * 3 + k] + (y_out + o.dy) * g.stride + o.dx - r;
    }
    for (int x = 0; x < n; ++x) {
        uint32_t in = 0, out = 0;
        for (int k = 0; k < nd; ++k) {
            in += square<T>(measured<T, today && nd == 3>(a[k][x]), measured<T, today>(b[k][x]));
            out += square<T>(measured<T, today && nd == 3>(c[k][x]), measured<T, today>(d[k][x]));
        }
        col[x] = col[x] + in - out;
    }
}

template <typename T, int nd, bool today>
FYRN_ROW_KERNEL void column_start(const group<T> &g, const offset &o, int y, uint32_t *__restrict col) {
    std::memset(col, 0, sizeof(uint32_t) * static_cast<size_t>(g.w + 2 * g.radius));
    for (int j = -g.radius; j <= g.radius; ++j) column_update<T, nd, today>(g, o, y + j, 1, col);
}

// Row buffers of a worker: the column sums of every offset; and a ring
// of search + 1 rows of sums (of weights, then of weighted values of each
// averaged plane), for the rows that take contributions while a row is
// worked: itself and the search rows below it. A ring row has a margin
// of search on each side, which takes what falls off the plane.
struct row_sums {
    uint32_t *columns;  // count rows of w + 2 radius
    uint32_t *ring;
    int ring_rows;
    ptrdiff_t ring_row;  // 3 (w + 2 search) entries
    ptrdiff_t plane;     // w + 2 search: from the weights to the values
    int margin;
    int32_t *changes;  // a chroma grid row's changes
    uint32_t *weight_row;  // an offset's weights along a row

    uint32_t *weights(int y) const { return ring + (y % ring_rows) * ring_row + margin; }
};

// Weights of one offset along row y from its column sums. direct: each
// sample (x, y) takes the candidate (x + dx, y + dy) of the offset's frame.
// mirror (offsets of the centre frame only): as the distance is the same
// both ways, the candidate's sample (x + dx, y + dy) takes (x, y) with the
// same weight, so each pair of opposite offsets is measured once.
template <typename T, int nv, int r, bool today, bool direct, bool mirror>
FYRN_ROW_KERNEL void accumulate(const group<T> &g, const offset &o, int y, const uint32_t *__restrict col,
                                const row_sums &s) {
    const ptrdiff_t at = static_cast<ptrdiff_t>(y + o.dy) * g.stride + o.dx;
    const int shift = g.shift;
    const uint32_t floor = today ? g.today_floor : g.floor;
    const uint32_t span = today ? g.today_span : g.span;
    const uint32_t inverse = today ? g.today_inverse : g.inverse;
    const uint32_t confidence = g.confidence;
    // The weights first: a row's sums and its mirror's may be one row.
    // (Sizes in locals: a store could otherwise alias them.)
    const int w = g.w;
    const ptrdiff_t plane = s.plane;
    uint32_t *__restrict wts = s.weight_row;
    for (int x = 0; x < w; ++x) {
        uint32_t d = 0;
        for (int i = 0; i <= 2 * r; ++i) d += col[x + i];
        const uint32_t wt = weight_of(d, shift, floor, span, inverse);
        wts[x] = today ? (wt * confidence) >> 8 : wt;
    }
    // Candidates lie inside the frame: the columns whose candidate does.
    const auto add = [&](uint32_t *__restrict sums, const T *__restrict a, const T *__restrict b, int from, int to) {
        uint32_t *__restrict s0 = sums + plane;
        uint32_t *__restrict s1 = sums + 2 * plane;
        for (int x = from; x < to; ++x) {
            const uint32_t wt = wts[x];
            sums[x] += wt;
            s0[x] += wt * a[x];
            if constexpr (nv > 1) s1[x] += wt * b[x];
        }
    };
    if constexpr (direct)
        add(s.weights(y), g.frames[o.frame * 3] + at, g.frames[o.frame * 3 + (nv > 1 ? 1 : 0)] + at,
            std::max(0, -o.dx), std::min(w, w - o.dx));
    // The mirror's sample lies inside the frame where (x, y) does; what
    // falls beside the plane goes into the ring row's margin.
    if constexpr (mirror)
        add(s.weights(y + o.dy) + o.dx, g.centre[0] + static_cast<ptrdiff_t>(y) * g.stride,
            g.centre[nv > 1 ? 1 : 0] + static_cast<ptrdiff_t>(y) * g.stride, 0, w);
}

// Row y of a band of rows first ... end - 1: every offset's column sums
// moved to it (or started), and its weights added where they belong.
// Rows above the band (from first - search on) give only the mirrored
// weights that fall into the band; the rows below it are the next band's.
template <typename T, int nd, int nv, int r>
FYRN_ROW_KERNEL void weigh_row(const group<T> &g, int y, int first, int end, int lead, const row_sums &s) {
    const ptrdiff_t cols = g.w + 2 * r;
    for (int i = 0; i < g.count; ++i) {
        const offset &o = g.offsets[i];
        const bool mirrored = o.frame == 0;
        if (y < first && !mirrored) continue;
        uint32_t *col = s.columns + i * cols;
        const bool start = y == (mirrored ? lead : first);
        if (sizeof(T) == 2 && o.frame == g.today) {
            if (start)
                column_start<T, nd, true>(g, o, y, col);
            else
                column_move<T, nd, true>(g, o, y + r, y - r - 1, col);
        } else if (start) {
            column_start<T, nd, false>(g, o, y, col);
        } else {
            column_move<T, nd, false>(g, o, y + r, y - r - 1, col);
        }
        const bool direct = y >= first && y + o.dy >= 0 && y + o.dy < g.h;
        const bool mirror = mirrored && y + o.dy >= first && y + o.dy < end;
        if (o.frame == g.today)
            accumulate<T, nv, r, true, true, false>(g, o, y, col, s);
        else if (direct && mirror)
            accumulate<T, nv, r, false, true, true>(g, o, y, col, s);
        else if (direct)
            accumulate<T, nv, r, false, true, false>(g, o, y, col, s);
        else if (mirror)
            accumulate<T, nv, r, false, false, true>(g, o, y, col, s);
    }
}

// Walks the rows of a band; done(y) takes row y's sums once they are
// complete, with the sample's own weight added.
template <typename T, int nd, int nv, int r, typename Done>
FYRN_ROW_KERNEL void walk_band(const group<T> &g, int first, int end, const row_sums &s, Done &&done) {
    std::memset(s.ring, 0, sizeof(uint32_t) * static_cast<size_t>(s.ring_rows * s.ring_row));
    const int lead = std::max(first - g.reach_y, 0);
    for (int y = lead; y < end; ++y) {
        weigh_row<T, nd, nv, r>(g, y, first, end, lead, s);
        uint32_t *ws = s.weights(y);
        if (y >= first) {
            uint32_t *vs0 = ws + s.plane, *vs1 = ws + 2 * s.plane;
            const T *c0 = g.centre[0] + static_cast<ptrdiff_t>(y) * g.stride;
            const T *c1 = g.centre[nv > 1 ? 1 : 0] + static_cast<ptrdiff_t>(y) * g.stride;
            const uint32_t self = g.self;
            const int w = g.w;
            for (int x = 0; x < w; ++x) {
                ws[x] += self;
                vs0[x] += self * c0[x];
                if constexpr (nv > 1) vs1[x] += self * c1[x];
            }
            done(y, ws, vs0, vs1);
        }
        std::memset(ws - s.margin, 0, sizeof(uint32_t) * static_cast<size_t>(s.ring_row));
    }
}

// The rounded quotient floor((2 num + den) / (2 den)) of sums below 2^31
// (far below: weights of at most 256 a candidate, 8192 the estimate):
// exact in double, as the quotient of integers below 2^33 is never within
// 2^-33 of an integer it is not.
// At 16 bits the sums may pass 2^31 and are read as unsigned.
template <typename T = uint8_t>
FYRN_ROW_KERNEL int32_t rounded_quotient(uint32_t num, uint32_t den) {
    double n, d;
    if constexpr (sizeof(T) == 1) {
        n = static_cast<double>(static_cast<int32_t>(num));
        d = static_cast<double>(static_cast<int32_t>(den));
    } else {
        n = static_cast<double>(static_cast<int64_t>(num));
        d = static_cast<double>(static_cast<int64_t>(den));
    }
    return static_cast<int32_t>((2 * n + d) / (2 * d));
}

template <typename T>
FYRN_ROW_KERNEL T clamp_sample(int32_t v) {
    constexpr int32_t top = sizeof(T) == 1 ? 255 : 65535;
    return static_cast<T>(v < 0 ? 0 : v > top ? top : v);
}

// Luma rows first ... end - 1: the other stages' estimate in out joins
// the patch mean with the confidence.
template <typename T, int r>
FYRN_PLANE_KERNEL void luma_rows(const group<T> &g, T *out, int first, int end, const row_sums &s) {
    walk_band<T, 1, 1, r>(g, first, end, s, [&](int y, const uint32_t *ws, const uint32_t *vs, const uint32_t *) {
        T *__restrict row = out + static_cast<ptrdiff_t>(y) * g.w;
        for (int x = 0; x < g.w; ++x) row[x] = static_cast<T>(rounded_quotient<T>(vs[x], ws[x]));
    });
}

// Chroma grid rows first ... end - 1; out_cb and out_cr are the full
// planes (w x h), their cells fx x fy.
template <typename T, int r>
FYRN_PLANE_KERNEL void chroma_rows(const group<T> &g, T *out_cb, T *out_cr, int w, int h, int fx, int fy,
                                   bool fields, int first, int end, const row_sums &s) {
    T *outs[2] = {out_cb, out_cr};
    // Inlined by force: g++ 12 leaves the 16-bit one outside this vector
    // clone otherwise, at the baseline instruction set.
    walk_band<T, 3, 2, r>(g, first, end, s, [&](int y, const uint32_t *weights, const uint32_t *vs0,
                                                 const uint32_t *vs1) __attribute__((always_inline)) {
        const grid_row rows = grid_row_of(y, h, fy, fields);
        if (!rows.real) return;
        for (int pl = 0; pl < 2; ++pl) {
            T *plane = outs[pl];
            // The change of each cell's mean, then the cells' samples.
            const T *__restrict r0 = plane + static_cast<ptrdiff_t>(rows.r0) * w;
            const T *__restrict r1 = plane + static_cast<ptrdiff_t>(rows.r1) * w;
            const uint32_t *__restrict vs = pl == 0 ? vs0 : vs1;
            const uint32_t *__restrict ws = weights;
            int32_t *__restrict change = s.changes;
            if (fx == 2) {
                for (int x = 0; x < w / 2; ++x) {
                    const int32_t today = cell_mean<T>(r0[2 * x], r0[2 * x + 1], r1[2 * x], r1[2 * x + 1]);
                    change[x] = rounded_quotient<T>(vs[x], ws[x]) - today;
                }
                if (w & 1) {
                    const int32_t today = cell_mean<T>(r0[w - 1], r0[w - 1], r1[w - 1], r1[w - 1]);
                    change[g.w - 1] = rounded_quotient<T>(vs[g.w - 1], ws[g.w - 1]) - today;
                }
            } else {
                for (int x = 0; x < w; ++x) {
                    const int32_t today = cell_mean<T>(r0[x], r0[x], r1[x], r1[x]);
                    change[x] = rounded_quotient<T>(vs[x], ws[x]) - today;
                }
            }
            const int step = fields ? 2 : 1;
            for (int yy = rows.r0; yy <= rows.r1; yy += step) {
                T *__restrict row = plane + static_cast<ptrdiff_t>(yy) * w;
                if (fx == 2)
                    for (int x = 0; x < w; ++x) row[x] = clamp_sample<T>(row[x] + change[x >> 1]);
                else
                    for (int x = 0; x < w; ++x) row[x] = clamp_sample<T>(row[x] + change[x]);
            }
        }
    });
}

// Offsets: the spatial search of the centre frame (frame 0), then the
// smaller search of every other frame.
// In the centre frame the offsets are step_x and step_y samples apart,
// which reaches beyond coarse noise.
int make_offsets(offset *out, int frames, int search, int search_t, int step_x, int step_y) {
    int n = 0;
    // In the centre frame one of each pair of opposite offsets (the
    // sample itself weighs 256 without a measure).
    for (int dy = 0; dy <= search; ++dy)
        for (int dx = -search; dx <= search; ++dx)
            if (dy > 0 || dx > 0) out[n++] = {0, dx * step_x, dy * step_y};
    for (int f = 1; f < frames; ++f)
        for (int dy = -search_t; dy <= search_t; ++dy)
            for (int dx = -search_t; dx <= search_t; ++dx) out[n++] = {f, dx, dy};
    out[n++] = {frames, 0, 0};
    return n;
}

// Weights of a group whose noise energy (the sum of the squared
// deviations of its distance planes) is energy, in 1/65536: the expected
// distance of two patches that differ only by noise is 2 P energy, P the
// samples of a patch; floor and span are tenths of that.
template <typename T>
void set_weights(group<T> &g, int64_t energy, int patch_samples, const patch_params &pp) {
    const int64_t expected = 2 * energy * patch_samples;  // in 1/65536
    int64_t floor = expected * pp.floor / 10 / 65536;
    int64_t span = expected * pp.span / 10 / 65536;
    // Against the estimate only one side has noise: half the distance.
    int64_t today_floor = expected * pp.today_floor / 20 / 65536;
    int64_t today_span = expected * pp.today_span / 20 / 65536;
    int shift = 0;
    while (std::max(span, today_span) >= (int64_t{1} << 15)) {
        span >>= 1;
        floor >>= 1;
        today_span >>= 1;
        today_floor >>= 1;
        ++shift;
    }
    span = std::max<int64_t>(span, 1);
    today_span = std::max<int64_t>(today_span, 1);
    g.shift = shift;
    g.floor = static_cast<uint32_t>(floor);
    g.span = static_cast<uint32_t>(span);
    g.inverse = static_cast<uint32_t>((int64_t{1} << 24) / span);
    g.today_floor = static_cast<uint32_t>(today_floor);
    g.today_span = static_cast<uint32_t>(today_span);
    g.today_inverse = static_cast<uint32_t>((int64_t{1} << 24) / today_span);
    g.confidence = static_cast<uint32_t>(pp.confidence);
    g.self = weight_of(0, g.shift, g.floor, g.span, g.inverse);
}

template <typename T>
struct patch_job {
    const patch_layout *layout;
    fyrn_image *out;
    group<T> g;
    bool chroma;
    const patch_work *work;
};

row_sums sums_of(const patch_work &work, int worker, int count, int width, int radius, int reach_x, int reach_y) {
    auto *base = reinterpret_cast<uint32_t *>(work.scratch + static_cast<ptrdiff_t>(worker) * work.stride);
    const ptrdiff_t cols = static_cast<ptrdiff_t>(count) * (width + 2 * radius);
    const ptrdiff_t plane = width + 2 * reach_x;
    row_sums s{};
    s.columns = base;
    s.ring = base + cols;
    s.ring_rows = reach_y + 1;
    s.ring_row = 3 * plane;
    s.plane = plane;
    s.margin = reach_x;
    s.changes = reinterpret_cast<int32_t *>(s.ring + s.ring_rows * s.ring_row);
    s.weight_row = s.ring + s.ring_rows * s.ring_row + width;
    return s;
}

template <typename T>
void run_band(const patch_job<T> &job, int first, int end, int worker) {
    const patch_layout &l = *job.layout;
    const group<T> &g = job.g;
    const row_sums s = sums_of(*job.work, worker, g.count, g.w, g.radius, g.reach_x, g.reach_y);
    T *y = samples_of<T>(job.out->y_plane), *cb = samples_of<T>(job.out->cb_plane);
    T *cr = samples_of<T>(job.out->cr_plane);
    switch (g.radius) {
    case 1:
        return job.chroma ? chroma_rows<T, 1>(g, cb, cr, l.w, l.h, l.fx, l.fy, l.fields, first, end, s)
                          : luma_rows<T, 1>(g, y, first, end, s);
    case 2:
        return job.chroma ? chroma_rows<T, 2>(g, cb, cr, l.w, l.h, l.fx, l.fy, l.fields, first, end, s)
                          : luma_rows<T, 2>(g, y, first, end, s);
    default:
        return job.chroma ? chroma_rows<T, 3>(g, cb, cr, l.w, l.h, l.fx, l.fy, l.fields, first, end, s)
                          : luma_rows<T, 3>(g, y, first, end, s);
    }
}

template <typename T>
void patch_band(void *arg, int first, int end, int worker) {
    run_band<T>(*static_cast<patch_job<T> *>(arg), first, end, worker);
}

}  // namespace

patch_layout patch_layout_of(int w, int h, int fx, int fy, const patch_params &pp, bool fields) {
    patch_layout l{};
    l.w = w;
    l.h = h;
    l.fx = fx;
    l.fy = fy;
    l.cw = (w + fx - 1) / fx;
    l.fields = fields && fy == 2;
    l.ch = grid_rows(h, fy, l.fields);
    l.pad = pp.radius + std::max(pp.search, pp.search_t) + 1;
    l.chroma_pad = pp.radius + std::max(pp.search * max_patch_step, pp.search_t) + 1;
    l.luma_stride = w + 2 * l.pad;
    l.chroma_stride = l.cw + 2 * l.chroma_pad;
    l.luma_plane = static_cast<int64_t>(l.luma_stride) * (h + 2 * l.pad);
    l.chroma_plane = static_cast<int64_t>(l.chroma_stride) * (l.ch + 2 * l.chroma_pad);
    l.slot_samples = l.luma_plane + 3 * l.chroma_plane;
    return l;
}

int patch_offsets(int frames, const patch_params &pp) {
    const int s = 2 * pp.search + 1, t = 2 * pp.search_t + 1;
    return (s * s - 1) / 2 + (frames - 1) * t * t + 1;
}

int64_t patch_scratch_size(const patch_layout &l, int frames, const patch_params &pp) {
    const int64_t width = std::max(l.w, l.cw);
    const int64_t reach = int64_t{pp.search} * max_patch_step;
    const int64_t ring = (reach + 1) * 3 * (width + 2 * reach);
    const int64_t sums = 4 * (static_cast<int64_t>(patch_offsets(frames, pp)) * (width + 2 * pp.radius) + ring + 2 * width);
    // The coarse noise measure counts in the same scratch, between frames,
    // with five rows of differences.
    return std::max<int64_t>(sums, static_cast<int64_t>(sizeof(coarse_counts)) + 20 * int64_t{l.cw});
}

namespace {

struct store_job {
    const fyrn_image *frame;
    const patch_layout *layout;
    uint8_t *slot;
};

template <typename T>
void store_luma_band(void *arg, int first, int end, int) {
    const store_job &job = *static_cast<const store_job *>(arg);
    const patch_layout &l = *job.layout;
    T *luma = samples_of<T>(job.slot) + static_cast<ptrdiff_t>(l.pad) * l.luma_stride + l.pad;
    const T *source = samples_of<T>(job.frame->y_plane);
    for (int y = first; y < end; ++y)
        std::memcpy(luma + static_cast<ptrdiff_t>(y) * l.luma_stride, source + static_cast<ptrdiff_t>(y) * l.w,
                    static_cast<size_t>(l.w) * sizeof(T));
    pad_rows(luma, l.w, l.h, l.luma_stride, l.pad, first, end);
}

// Grid rows first ... end - 1 of the chroma grid's Cb, Cr and luma.
template <typename T>
void store_chroma_band(void *arg, int first, int end, int) {
    const store_job &job = *static_cast<const store_job *>(arg);
    const patch_layout &l = *job.layout;
    const fyrn_image &frame = *job.frame;
    const T *sources[3] = {samples_of<T>(frame.cb_plane), samples_of<T>(frame.cr_plane),
                           samples_of<T>(frame.y_plane)};
    for (int k = 0; k < 3; ++k) {
        T *c = samples_of<T>(job.slot) + l.luma_plane + k * l.chroma_plane +
               static_cast<ptrdiff_t>(l.chroma_pad) * l.chroma_stride + l.chroma_pad;
        cell_means(sources[k], l.w, l.h, l.fx, l.fy, l.fields, c, l.cw, l.chroma_stride, first, end);
        pad_rows(c, l.cw, l.ch, l.chroma_stride, l.chroma_pad, first, end);
    }
}

template <typename T>
void store_as(const fyrn_image &frame, const patch_layout &l, uint8_t *slot, rows_runner run) {
    store_job job{&frame, &l, slot};
    run(store_luma_band<T>, &job, l.h, band_rows(l.w));
    run(store_chroma_band<T>, &job, l.ch, band_rows(l.cw));
}

}  // namespace

void patch_store(const fyrn_image &frame, const patch_layout &l, uint8_t *slot, rows_runner run) {
    if (frame.depth == fyrn_depth_16)
        store_as<uint16_t>(frame, l, slot, run);
    else
        store_as<uint8_t>(frame, l, slot, run);
}

namespace {

template <typename T>
void patch_frame_as(fyrn_image &out, const patch_layout &l, const uint8_t *const *slots, int frames, uint8_t *today,
                    const patch_noise &noise, const patch_params &pp, const patch_work &work) {
    patch_store(out, l, today, work.run_rows);
    const int32_t (&sigma)[3] = noise.sigma;
    // Every frame's planes: luma, and Cb, Cr and luma of the chroma grid.
    const T *luma[3 * (max_patch_frames + 1)] = {};
    const T *chroma[3 * (max_patch_frames + 1)] = {};
    for (int f = 0; f <= frames; ++f) {
        const slot_planes<T> p = planes_of<T>(l, f < frames ? slots[f] : today);
        luma[3 * f] = p.y;
        chroma[3 * f] = p.cb;
        chroma[3 * f + 1] = p.cr;
        chroma[3 * f + 2] = p.yc;
    }
    offset offsets[max_patch_offsets];
    const int count = make_offsets(offsets, frames, pp.search, pp.search_t, 1, 1);
    const int side = 2 * pp.radius + 1;
    const int64_t sy = sigma[0], sb = sigma[1], sr = sigma[2];

    patch_job<T> job{&l, &out, {}, false, &work};
    group<T> &g = job.g;
    g.offsets = offsets;
    g.count = count;
    g.radius = pp.radius;
    g.search = pp.search;
    g.reach_x = g.reach_y = pp.search;
    g.today = frames;
    if (sy > 0) {
        g.centre[0] = luma[0];
        g.frames = luma;
        g.nd = g.nv = 1;
        g.w = l.w;
        g.h = l.h;
        g.stride = l.luma_stride;
        set_weights(g, sy * sy, side * side, pp);
        work.run_rows(patch_band<T>, &job, l.h, band_rows(l.w));
    }
    if (sb > 0 || sr > 0) {
        // The luma of the chroma grid: a cell mean of fx fy samples, whose
        // noise deviation is the luma's over sqrt(fx fy).
        const int64_t energy = sb * sb + sr * sr + sy * sy / (l.fx * l.fy);
        job.chroma = true;
        const int step_x = std::clamp(noise.step[0], 1, max_patch_step);
        const int step_y = std::clamp(noise.step[1], 1, max_patch_step);
        make_offsets(offsets, frames, pp.search, pp.search_t, step_x, step_y);
        g.reach_x = pp.search * step_x;
        g.reach_y = pp.search * step_y;
        for (int k = 0; k < 3; ++k) g.centre[k] = chroma[k];
        g.frames = chroma;
        g.nd = 3;
        g.nv = 2;
        g.w = l.cw;
        g.h = l.ch;
        g.stride = l.chroma_stride;
        set_weights(g, energy, side * side, pp);
        // Where the chroma noise is coarse, the other stages, working at the
        // fine grain, left it as it was: their estimate weighs one candidate.
        if (step_x > 1 || step_y > 1) g.confidence = std::min<uint32_t>(g.confidence, coarse_confidence);
        work.run_rows(patch_band<T>, &job, l.ch, band_rows(l.cw));
    }
}

}  // namespace

void patch_frame(fyrn_image &out, const patch_layout &l, const uint8_t *const *slots, int frames, uint8_t *today,
                 const patch_noise &noise, const patch_params &pp, const patch_work &work) {
    if (out.depth == fyrn_depth_16)
        patch_frame_as<uint16_t>(out, l, slots, frames, today, noise, pp, work);
    else
        patch_frame_as<uint8_t>(out, l, slots, frames, today, noise, pp, work);
}

namespace {

// The median of counts[0 ... bins - 1] (each bin l standing for
// [l - 1/2, l + 1/2), bin 0 for [0, 1/2)), in 1/256, counts spread evenly
// over a bin.
int64_t median_of(const uint32_t *counts, int bins) {
    int64_t total = 0;
    for (int l = 0; l < bins; ++l) total += counts[l];
    int64_t before = 0;
    for (int l = 0; l < bins; ++l) {
        const int64_t here = counts[l];
        if (here > 0 && 2 * (before + here) >= total) {
            const int64_t floor = l == 0 ? 0 : 256 * l - 128;
            const int64_t width = l == 0 ? 128 : 256;
            return floor + (width * (total - 2 * before) + here) / (2 * here);
        }
        before += here;
    }
    return 256 * (bins - 1);
}

}  // namespace

namespace {

// Differences in 8-bit code values, rounded half away from zero: at 16
// bits (|d| + 128) >> 8 with the sign of d.
template <typename T>
FYRN_ROW_KERNEL int32_t in_codes(int32_t d) {
    if constexpr (sizeof(T) == 1) {
        return d;
    } else {
        const int32_t q = ((d < 0 ? -d : d) + 128) >> 8;
        return d < 0 ? -q : q;
    }
}

// The differences of a grid row of Cb or Cr in code values.
template <typename T>
FYRN_ROW_KERNEL void code_differences(const T *__restrict a, const T *__restrict b, int n, int32_t *__restrict out) {
    for (int x = 0; x < n; ++x) out[x] = in_codes<T>(static_cast<int32_t>(a[x]) - static_cast<int32_t>(b[x]));
}

template <typename T>
struct measure_job {
    const patch_layout *layout;
    slot_planes<T> a, b;
    int32_t limit;
    const patch_work *work;
};

// Grid rows first + 1 ... end: the grid's first and last rows and columns
// have no neighbours all round. Each row's luma differences are summed
// down its three rows and its chroma differences taken in whole rows
// first, so that only the counting is left per sample.
template <typename T>
FYRN_PLANE_KERNEL void measure_rows(const measure_job<T> &job, int first, int end, coarse_counts &counts,
                                    int32_t *rows) {
    const patch_layout &l = *job.layout;
    const slot_planes<T> &a = job.a, &b = job.b;
    const int32_t limit = job.limit;
    const ptrdiff_t st = l.chroma_stride;
    const int cw = l.cw;
    int32_t *__restrict column = rows;
    // A row's chroma differences, and those of the row below it, which
    // become the next row's own.
    int32_t *here[2] = {rows + cw, rows + 2 * cw}, *below[2] = {rows + 3 * cw, rows + 4 * cw};
    const T *ca[2] = {a.cb, a.cr}, *cb[2] = {b.cb, b.cr};
    for (int pl = 0; pl < 2; ++pl)
        code_differences(ca[pl] + (first + 1) * st, cb[pl] + (first + 1) * st, cw, here[pl]);
    for (int y = first + 1; y <= end; ++y) {
        const T *__restrict ya = a.yc + y * st;
        const T *__restrict yb = b.yc + y * st;
        for (int x = 0; x < cw; ++x) {
            int32_t sum = 0;
            for (int j = -1; j <= 1; ++j) sum += static_cast<int32_t>(ya[j * st + x]) - static_cast<int32_t>(yb[j * st + x]);
            column[x] = sum;
        }
        for (int pl = 0; pl < 2; ++pl) code_differences(ca[pl] + (y + 1) * st, cb[pl] + (y + 1) * st, cw, below[pl]);
        for (int x = 1; x + 1 < cw; ++x) {
            const int32_t sum = column[x - 1] + column[x] + column[x + 1];
            if (sum > limit || sum < -limit) continue;
            ++counts.still;
            for (int pl = 0; pl < 2; ++pl) {
                const int32_t d = here[pl][x], right = here[pl][x + 1], down = below[pl][x];
                ++counts.spread[pl][std::min(d < 0 ? -d : d, 255)];
                ++counts.across[pl][std::min(right > d ? right - d : d - right, 510)];
                ++counts.down[pl][std::min(down > d ? down - d : d - down, 510)];
            }
        }
        for (int pl = 0; pl < 2; ++pl) std::swap(here[pl], below[pl]);
    }
}

template <typename T>
void measure_band(void *arg, int first, int end, int worker) {
    const measure_job<T> &job = *static_cast<const measure_job<T> *>(arg);
    uint8_t *part = job.work->scratch + static_cast<ptrdiff_t>(worker) * job.work->stride;
    measure_rows(job, first, end, *reinterpret_cast<coarse_counts *>(part),
                 reinterpret_cast<int32_t *>(part + sizeof(coarse_counts)));
}

template <typename T>
bool measure_as(const patch_layout &l, const uint8_t *slot, const uint8_t *before, int32_t luma_sigma,
                const patch_work &work, coarse_noise &out) {
    // A sample is still where the 3 x 3 sum of the luma grid's differences
    // stays within twice its spread on noise: the grid's luma has the
    // deviation of the luma over sqrt(fx fy), its difference sqrt(2) times
    // that, the sum of nine 3 times. 2172 / 256 = 6 sqrt(2).
    const int64_t cell_root = l.fx * l.fy == 4 ? 128 : l.fx * l.fy == 2 ? 181 : 256;  // 1 / sqrt(fx fy), in 1/256
    const auto limit = static_cast<int32_t>(std::max<int64_t>((int64_t{luma_sigma} * 2172 * cell_root) >> 24, 2)) *
                       (sizeof(T) == 1 ? 1 : 256);
    measure_job<T> job{&l, planes_of<T>(l, slot), planes_of<T>(l, before), limit, &work};
    const auto part = [&](int worker) {
        return reinterpret_cast<coarse_counts *>(work.scratch + static_cast<ptrdiff_t>(worker) * work.stride);
    };
    for (int k = 0; k < work.workers; ++k) std::memset(part(k), 0, sizeof(coarse_counts));
    if (l.ch > 2) work.run_rows(measure_band<T>, &job, l.ch - 2, band_rows(l.cw));
    coarse_counts all{};
    for (int k = 0; k < work.workers; ++k) {
        const coarse_counts &c = *part(k);
        all.still += c.still;
        for (int pl = 0; pl < 2; ++pl) {
            for (int i = 0; i < 256; ++i) all.spread[pl][i] += c.spread[pl][i];
            for (int i = 0; i < 511; ++i) {
                all.across[pl][i] += c.across[pl][i];
                all.down[pl][i] += c.down[pl][i];
            }
        }
    }
    const auto still = static_cast<int64_t>(all.still);
    const int64_t samples = static_cast<int64_t>(l.cw) * l.ch;
    if (still < 64 || still * 16 < samples) return false;
    for (int pl = 0; pl < 2; ++pl) {
        // For Gaussian noise the median of |x| is 0.6745 deviations; the
        // difference of two frames has sqrt(2) times the deviation of one:
        // 1.4826 / sqrt(2) = 268 / 256.
        const int64_t m = median_of(all.spread[pl], 256);
        out.sigma[pl] = static_cast<int32_t>((m * 268 + 128) >> 8);
        // Noise summed over a box g samples wide has a correlation of
        // (g - 1) / g between neighbours, so its neighbours' differences
        // have 2 / g of its variance: g = 2 (m / m')^2, in 1/16.
        for (int dir = 0; dir < 2; ++dir) {
            const int64_t lag = median_of(dir == 0 ? all.across[pl] : all.down[pl], 511);
            const int64_t grain = lag == 0 ? 64 * 16 : 32 * m * m / (lag * lag);
            const int32_t g = static_cast<int32_t>(std::clamp<int64_t>(grain, 16, 64 * 16));
            out.grain[dir] = pl == 0 ? g : std::min(out.grain[dir], g);
        }
    }
    return true;
}

}  // namespace

bool measure_coarse_noise(const patch_layout &l, const uint8_t *slot, const uint8_t *before, int32_t luma_sigma,
                          int depth, const patch_work &work, coarse_noise &out) {
    return depth == fyrn_depth_16 ? measure_as<uint16_t>(l, slot, before, luma_sigma, work, out)
                                  : measure_as<uint8_t>(l, slot, before, luma_sigma, work, out);
}

}  // namespace toonclean
