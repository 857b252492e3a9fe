// edgeclean: cartoon-oriented edge denoise filter.
//
// Composite video leaves 'dot crawl' along sharp outlines: a checkerboard
// pattern in the luma. Every inner row is searched for vertical edges (steep
// five-pixel transitions in luma or chroma); the luma is then smoothed in a
// band before each edge, across the edge (across a whole thin line when a
// second transition follows closely) and in a band after it. Smoothing is
// mostly vertical and only mixes pixels similar in all three planes, so the
// outlines themselves stay sharp. Only the luma plane changes.
//
// At 16 bits the filter finds exactly the edges and makes exactly the
// choices it makes on the frame rounded to 8 bits: it keeps that rounding
// beside the frame and runs every pass on it as at 8 bits, and beside each
// mean it takes there it takes the same mean of the 16-bit luma. The levels
// are 8-bit code values at any depth, so nothing is lost by deciding in 8
// bits, the means keep every bit, and a chain with edgeclean gives at 16
// bits, rounded, the frames it gives at 8 bits within the rounding.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "modules/module.h"
#include "modules/param_rows.h"
#include "modules/samples.h"
#include "modules/worker_scratch.h"

namespace {

constexpr const char *module_name = "edgeclean";

// A plane whose level is above this takes no part in the edge search.
constexpr int max_search_level = 254;

struct edgeclean_priv {
    int denoise;
    int edge_l;
    int edge_c;
    int noise_width;
    int line_width;
    int const_l;
    int show;
    // One block: the rows a pass changes (width * height), a changed flag
    // per row, when there are several passes the chroma part of the peaks
    // of the frame (width * height), and a peak row for each worker; at 16
    // bits then the frame rounded to 8 bits (three planes) and the 16-bit
    // luma rows a pass changes.
    uint8_t *work;
    uint8_t *chroma_peaks;   // in work's block, or null for a single pass
    bool chroma_peaks_kept;  // it holds the current frame's
    worker_scratch peaks;
    uint8_t *rounded;        // at 16 bits: Y, Cb and Cr rounded, else null
    uint16_t *deep_work;     // at 16 bits: width * height, else null
    bool rounded_ready;      // rounded holds the current frame's rounding
};

constexpr const char *depth_note = "In 8-bit code values at every sample depth.";

constexpr param_row rows[] = {
    int_row("denoise", 2, offsetof(edgeclean_priv, denoise), "Number of denoise passes",
            "The bigger values will cause slower processing.", 1, INT32_MAX),
    int_row("edge_l", 96, offsetof(edgeclean_priv, edge_l), "Initial luma edge level (the pixel values difference)",
            depth_note, 0, 255),
    int_row("edge_c", 16, offsetof(edgeclean_priv, edge_c), "Chroma edge level (the pixel values difference)",
            depth_note, 0, 255),
    int_row("noise_width", 4, offsetof(edgeclean_priv, noise_width),
            "Width of the noisy area around edges (in pixels)", "A denoise will be performed in this area.", 0,
            INT32_MAX),
    int_row("line_width", 16, offsetof(edgeclean_priv, line_width),
            "Maximum thickness of the vertical lines (in pixels)", "", 0, INT32_MAX),
    bool_row("const_l", 0, offsetof(edgeclean_priv, const_l), "Don't alter edge_l during processing",
             "By default edge_l is divided by 2 on each iteration,\n"
             "until it reaches value of edge_c * 2.",
             "- Lower edge_l on each iteration", "- Use constant edge_l"),
    bool_row("show", 0, offsetof(edgeclean_priv, show), "Show the edges instead of performing a denoise", "",
             "- Perform a denoise", "- Mark the edges"),
};
constexpr const fyrn_param *params = param_table<rows>.data();

void help(const fyrn_printer *printer) {
    printer->print_module(module_name, fyrn_version, fyrn_author,
                          "Cartoon-oriented edge denoise filter",
                          "This filter performs spatial denoise around edges\n"
                          "in the luma plane. It is suitable for removing a 'dot crawl'\n"
                          "(checkerboard-like noise caused by composite video processing).",
                          params);
}

// What one pass reads: the frame's planes as they were when it began.
struct planes {
    const uint8_t *y;
    const uint8_t *cb;
    const uint8_t *cr;
    int width;
    int height;
};

struct pass_setup {
    int luma_level;    // a: luma search level and luma similarity bound
    int chroma_level;  // f: the same for both chroma planes
    int noise_width;
    int line_width;
    bool mark;
};

// Written with max and min, which the vectorizer maps to single byte
// instructions on every target.
FYRN_ROW_KERNEL uint8_t max8(uint8_t a, uint8_t b) { return a > b ? a : b; }
FYRN_ROW_KERNEL uint8_t min8(uint8_t a, uint8_t b) { return a < b ? a : b; }
FYRN_ROW_KERNEL uint8_t absdiff8(uint8_t a, uint8_t b) { return static_cast<uint8_t>(max8(a, b) - min8(a, b)); }

// a - b, or 0 where b is the larger: zero exactly when a <= b.
FYRN_ROW_KERNEL uint8_t excess8(uint8_t a, uint8_t b) { return static_cast<uint8_t>(max8(a, b) - b); }

// A peak is a five-pixel difference above the level that the next column does
// not exceed or equal, i.e. above the larger of the two; peaks[x] is 1 where
// any plane has one. A plane at level 255 never does, which keeps it out of
// the search. The chroma planes and their level stay the same in every pass
// over a frame, so the first of several keeps their part (non-zero where
// either has a peak) in chroma_out, and the later ones take it from
// chroma_in instead of computing it again.
FYRN_ROW_KERNEL void peaks_row(const uint8_t *__restrict y, const uint8_t *__restrict cb,
                               const uint8_t *__restrict cr, uint8_t luma_level, uint8_t chroma_level,
                               uint8_t *__restrict peaks, int from, int to,
                               const uint8_t *__restrict chroma_in, uint8_t *__restrict chroma_out) {
    // Non-zero where plane p has a peak at column x.
    auto peak = [](const uint8_t *p, int x, uint8_t level) {
        return excess8(absdiff8(p[x], p[x + 5]), max8(absdiff8(p[x + 1], p[x + 6]), level));
    };
    auto luma = [&](int x) { return peak(y, x, luma_level); };
    auto chroma = [&](int x) { return static_cast<uint8_t>(peak(cb, x, chroma_level) | peak(cr, x, chroma_level)); };
    if (chroma_in) {
        for (int x = from; x <= to; ++x) peaks[x] = (luma(x) | chroma_in[x]) != 0;
    } else if (chroma_out) {
        for (int x = from; x <= to; ++x) {
            const uint8_t c = chroma(x);
            chroma_out[x] = c;
            peaks[x] = (luma(x) | c) != 0;
        }
    } else {
        for (int x = from; x <= to; ++x) peaks[x] = (luma(x) | chroma(x)) != 0;
    }
}

// First column in from .. to with a peak in any plane, or -1. Edges are rare
// along a row, so a byte search skips the empty stretches.
inline int find_peak(const uint8_t *peaks, int from, int to) {
    if (from > to) return -1;
    const void *at = std::memchr(peaks + from, 1, static_cast<size_t>(to - from + 1));
    return at ? static_cast<int>(static_cast<const uint8_t *>(at) - peaks) : -1;
}

// Peak rows carry this many bytes after the row, for find_peak_near's last word.
constexpr int peak_row_pad = 8;

// The same over the few columns inside one edge region, where a library call
// would cost more than the scan: eight columns at a time, the last word cut
// at to.
FYRN_ROW_KERNEL int find_peak_near(const uint8_t *peaks, int from, int to) {
    constexpr bool little = std::endian::native == std::endian::little;
    for (int x = from; x <= to; x += 8) {
        uint64_t word;
        std::memcpy(&word, peaks + x, sizeof word);
        if (const int past = 7 - (to - x); past > 0)
            word &= little ? ~uint64_t{0} >> (8 * past) : ~uint64_t{0} << (8 * past);
        if (word) return x + (little ? std::countr_zero(word) : std::countl_zero(word)) / 8;
    }
    return -1;
}

// The column after the edge region that one plane's row sees starting at
// column g: past the rest of the first transition, a second peak within
// line_width closes a thin line. Each peak of this plane is also one of the
// row's peaks, so only those columns are tested.
FYRN_ROW_KERNEL int edge_end(const uint8_t *row, const uint8_t *peaks, int level, int g, int c,
                             int line_width) {
    auto diff5 = [row](int k) { return absdiff8(row[k], row[k + 5]); };
    const int lim = line_width >= c - g ? c : g + line_width;
    int i = g + 1;
    while (i < lim && diff5(i - 2) >= level) ++i;
    for (int k = i - 2; (k = find_peak_near(peaks, k, lim - 4)) >= 0; ++k) {
        const int d = diff5(k);
        if (d > level && d > diff5(k + 1)) return k + 3;
    }
    return g + 1;
}

// What smooth_span chose for a column, for deep_means.
enum : uint8_t { keep, take_cross, take_left, take_right, take_column };

// Columns smoothed together: one stretch of a row around an edge is usually
// shorter than this, so it takes one or two rounds of a fixed-size loop.
constexpr int span = 32;

// The means smooth_span takes, of 16-bit luma v (laid out as the frame's,
// q its first column), as choice says for each of the n columns: the same
// formulas, at 16 bits. A kernel of its own: inlined into the pass, its loop
// would not vectorize.
//
// Most stretches take no mean over six, and the cross and vertical means
// are then taken in 16-bit lanes, twice as many as the sums need: with
// h(a, b) = floor((a + b) / 2) = (a & b) + ((a ^ b) >> 1) and o(a, b) its
// dropped bit, floor((yl + yr + yu + yd) / 4) is h(h(yl, yr), h(yu, yd))
// plus one where both dropped bits and that of the outer h are set, and
// (s + 4 yc + 4) >> 3 of a sum s of four is the rounded-up mean of
// floor(s / 4) and yc (the fraction of s / 4 never reaches the next half);
// so is (yu + 2 yc + yd + 2) >> 2 that of h(yu, yd) and yc.
FYRN_PLANE_KERNEL void deep_means(const uint16_t *v, size_t q, ptrdiff_t w, int n, const uint8_t *__restrict choice,
                                  uint16_t *__restrict out) {
    const uint16_t *__restrict y = v + q;
    for (int j = 0; j < n; ++j) {
        const uint32_t yc = y[j], yu = y[j - w], yd = y[j + w], yl = y[j - 1], yr = y[j + 1];
        const uint32_t cross = (yl + 4 * yc + yr + yu + yd + 4) >> 3;
        const uint32_t column = (yu + 2 * yc + yd + 2) >> 2;
        const uint32_t rest = yu + 3 * yc + yd + 3;
        const uint32_t six_left = (rest + yl) / 6, six_right = (rest + yr) / 6;
        const uint32_t k = choice[j];
        uint32_t m = yc;
        m = k == take_cross ? cross : m;
        m = k == take_left ? six_left : m;
        m = k == take_right ? six_right : m;
        m = k == take_column ? column : m;
        out[j] = static_cast<uint16_t>(m);
    }
}

// The same for a whole span (n = span, where the reads may reach past the
// stretch: see smooth_edge) that takes no mean over six, in 16-bit lanes;
// false, and nothing written, when one column does.
FYRN_PLANE_KERNEL bool deep_means_halves(const uint16_t *v, size_t q, ptrdiff_t w, const uint8_t *__restrict choice,
                                         uint16_t *__restrict out) {
    const uint16_t *__restrict y = v + q;
    uint8_t sides = 0;
    for (int j = 0; j < span; ++j)
        sides |= static_cast<uint8_t>((choice[j] == take_left) | (choice[j] == take_right));
    if (sides) return false;
    for (int j = 0; j < span; ++j) {
        const uint16_t yc = y[j], yu = y[j - w], yd = y[j + w], yl = y[j - 1], yr = y[j + 1];
        const uint16_t vx = yu ^ yd, hx = yl ^ yr;
        const uint16_t hv = static_cast<uint16_t>((yu & yd) + (vx >> 1));
        const uint16_t hh = static_cast<uint16_t>((yl & yr) + (hx >> 1));
        const uint16_t x = hh ^ hv;
        const uint16_t quarter = static_cast<uint16_t>((hh & hv) + (x >> 1) + (x & vx & hx & 1));
        const uint16_t cross = static_cast<uint16_t>((quarter + yc + 1) >> 1);
        const uint16_t column = static_cast<uint16_t>((hv + yc + 1) >> 1);
        const uint8_t k = choice[j];
        uint16_t m = yc;
        m = k == take_cross ? cross : m;
        m = k == take_column ? column : m;
        out[j] = m;
    }
    return true;
}

// Column numbers 0 ... span - 1, loaded as bytes where a loop over a span
// needs its own position in byte lanes.
constexpr auto span_columns = [] {
    struct { uint8_t at[span]; } t{};
    for (int j = 0; j < span; ++j) t.at[j] = static_cast<uint8_t>(j);
    return t;
}();

// Smooths the n columns that start at linear index q into out, each with the
// edge rule when it lies in the edge region (columns edge_from .. edge_to,
// counted from q) and the band rule elsewhere. Both rules leave a pixel
// alone unless its upper and lower neighbours are similar in all three
// planes; with both side neighbours similar, both take the same cross mean
// (the edge rule's sum over eight is the band rule's), with neither the same
// vertical mean, and only the edge rule takes in one side alone, as a mean
// over six. Reads reach one column to either side and one row up and down.
// With record, each column's choice also goes to choice (see deep_means).
template <bool record = false>
FYRN_ROW_KERNEL void smooth_span(const planes &f, size_t q, int n, int a, int c, int edge_from, int edge_to,
                                 uint8_t *__restrict out, uint8_t *__restrict choice = nullptr) {
    const ptrdiff_t w = f.width;
    const uint8_t *__restrict y = f.y + q;
    const uint8_t *__restrict cb = f.cb + q;
    const uint8_t *__restrict cr = f.cr + q;
    const uint8_t la = static_cast<uint8_t>(a), lc = static_cast<uint8_t>(c);
    // The edge region as a byte range [lo, lo + len) of span columns.
    const int lo = edge_from < 0 ? 0 : edge_from > span ? span : edge_from;
    const int hi = edge_to + 1 < lo ? lo : edge_to + 1 > span ? span : edge_to + 1;
    const uint8_t elo = static_cast<uint8_t>(lo), elen = static_cast<uint8_t>(hi - lo);
    for (int j = 0; j < n; ++j) {
        const uint8_t yc = y[j], bc = cb[j], rc = cr[j];
        // Zero exactly when the neighbour at offset o is similar.
        auto apart = [&](ptrdiff_t o) -> uint8_t {
            return excess8(absdiff8(yc, y[j + o]), la) | excess8(absdiff8(bc, cb[j + o]), lc) |
                   excess8(absdiff8(rc, cr[j + o]), lc);
        };
        const uint8_t vertical = apart(-w) | apart(w);
        const uint8_t left = apart(-1), right = apart(1);
        const uint16_t yu = y[j - w], yd = y[j + w], yl = y[j - 1], yr = y[j + 1];
        const uint8_t cross = static_cast<uint8_t>((yl + 4 * yc + yr + yu + yd + 4) >> 3);
        const uint8_t column = static_cast<uint8_t>((yu + 2 * yc + yd + 2) >> 2);
        // floor(s / 6) as floor(floor(s / 2) / 3), the last as the high half
        // of a 16-bit product, which is exact for every s below 1536.
        const uint16_t side = left == 0 ? yl : yr;
        const uint16_t half = static_cast<uint16_t>((yu + 3 * yc + yd + side + 3) >> 1);
        const uint8_t six = static_cast<uint8_t>((uint32_t{half} * 21846u) >> 16);
        const bool in_edge = static_cast<uint8_t>(span_columns.at[j] - elo) < elen;
        const uint8_t one_side = in_edge & ((left == 0) | (right == 0));
        const uint8_t v = (left | right) == 0 ? cross : one_side ? six : column;
        out[j] = vertical == 0 ? v : yc;
        if constexpr (record) {
            // The choice of the line above in arithmetic, which keeps the
            // loop free of branches: take_cross when both sides are
            // similar, else take_left or take_right for one side alone,
            // else take_column; keep where the vertical test failed.
            const uint8_t sides = (left | right) != 0, right_only = left != 0;
            const uint8_t pick = static_cast<uint8_t>(take_cross + sides * (3 - one_side * (2 - right_only)));
            choice[j] = static_cast<uint8_t>(pick & (vertical == 0 ? 0xff : 0));
        }
    }
}

// One pass reads the frame's planes, which stay as they were until it ends,
// and writes each row that it changes into that row of work. Every row is
// searched and smoothed on its own, so row bands are free of each other; the
// changed rows go back into the luma plane once every band is done.
struct pass_job {
    planes f;
    pass_setup s;
    uint8_t *work;     // width * height: the rows written in this pass
    uint8_t *dirty;    // height flags: the work row differs from the luma row
    worker_scratch peaks;  // a peak row per worker
    // The chroma part of the peaks over the whole frame (see peaks_row):
    // kept by this pass, or taken from an earlier one, or neither (null).
    uint8_t *chroma_out;
    const uint8_t *chroma_in;
    // At 16 bits (f is then the frame rounded): the frame's luma, and where
    // this pass writes the rows of it that it changes.
    const uint16_t *luma16;
    uint16_t *work16;
    // At 16 bits in the first pass over a frame: its planes, which each band
    // rounds into f just ahead of the rows it searches (see pass_band).
    const uint16_t *round_from[3];
    bool round_ahead;
    bool deferred_only;  // the second walk, over the rows marked deferred
    int height;
};

// dirty[r] of a row that waits for the rounding of a neighbour band, and of
// a row that changed and is back in the frame already (see pass_band).
constexpr uint8_t deferred = 2;
constexpr uint8_t written = 3;

// Row r of the three planes rounded to 8 bits, as to8 rounds: (s + 128) >> 8
// is the rounded-up mean of s >> 7 and 0, which stays in 16-bit lanes and
// reaches 256 exactly where to8 gives 255, so a saturating narrowing ends it.
FYRN_ROW_KERNEL void round_row(const pass_job &j, int r) {
    const size_t w = static_cast<size_t>(j.f.width);
    const size_t at = static_cast<size_t>(r) * w;
    uint8_t *const to[3] = {const_cast<uint8_t *>(j.f.y), const_cast<uint8_t *>(j.f.cb),
                            const_cast<uint8_t *>(j.f.cr)};
    for (int p = 0; p < 3; ++p) {
        const uint16_t *__restrict from = j.round_from[p] + at;
        uint8_t *__restrict row = to[p] + at;
        for (size_t i = 0; i < w; ++i) {
            const auto up = static_cast<uint16_t>(((from[i] >> 7) + 1) >> 1);
            row[i] = static_cast<uint8_t>(up > 255 ? 255 : up);
        }
    }
}

// Smooths around the edge region g .. l of row r into its work row out,
// which holds a copy of the luma row; with deep, also the 16-bit luma into
// out16, by the same choices.
template <bool deep>
FYRN_ROW_KERNEL void smooth_edge(const pass_job &j, int r, int g, int l, uint8_t *out, uint16_t *out16) {
    const int w = j.f.width;
    const int nb = j.s.noise_width;
    const int from = g - nb, to = l + nb;  // stays inside the row
    // A whole span reads past the stretch, up to span - 1 columns on from x
    // in the row below, which only the last rows of the planes cannot spare.
    // At 16 bits it stays within the row below: the rows after it may be
    // another band's, which rounds them or writes them back meanwhile.
    const int64_t room = deep ? w : int64_t{j.f.height - 1 - r} * w;
    for (int x = from; x <= to; x += span) {
        uint8_t result[span], choice[span];
        const int n = to - x + 1 < span ? to - x + 1 : span;
        const size_t q = static_cast<size_t>(r) * static_cast<size_t>(w) + static_cast<size_t>(x);
        const bool whole = x + span <= room;
        if (whole)
            smooth_span<deep>(j.f, q, span, j.s.luma_level, j.s.chroma_level, g - x, l - x, result, choice);
        else
            smooth_span<deep>(j.f, q, n, j.s.luma_level, j.s.chroma_level, g - x, l - x, result, choice);
        std::memcpy(out + x, result, static_cast<size_t>(n));
        if constexpr (deep) {
            uint16_t means[span];
            if (!whole) deep_means(j.luma16, q, w, n, choice, means);
            else if (!deep_means_halves(j.luma16, q, w, choice, means)) deep_means(j.luma16, q, w, span, choice, means);
            std::memcpy(out16 + x, means, static_cast<size_t>(n) * 2);
        }
    }
}

// One band of a pass; with deep, the 16-bit luma follows every choice.
// Bands cover the inner rows, counted from 0: a band first ... end - 1
// searches rows first + 1 ... end.
//
// With round_ahead, the band rounds the rows it searches (and the outer row
// beside it at either end of the frame), each just before the search reaches
// it, so that a frame is read from memory once for the rounding and the
// search together. A row beside another band's rows needs one of them, which
// that band may not have rounded yet: it is marked deferred and searched in
// a second walk (deferred_only), when every row is rounded. A single band
// defers nothing.
//
// At 16 bits a row's results go back into the frame as soon as both rows
// that read it (the rows above and below) have been searched, from a ring of
// two rows of the worker's own, while they are still in the cache; only a
// row that a row of another band or walk reads waits in the work planes for
// copy_back_rows. A single band thus never touches the work planes.
template <bool deep>
FYRN_ROW_KERNEL void pass_band(const pass_job &j, int first_row, int end_row, int worker) {
    const planes &f = j.f;
    const pass_setup &s = j.s;
    const int w = f.width;
    const int nw = s.noise_width > 2 ? s.noise_width : 2;
    uint8_t *part = j.peaks.part(worker);
    // At 16 bits the part starts with the ring: two 16-bit rows, two 8-bit ones.
    uint16_t *ring16 = deep ? reinterpret_cast<uint16_t *>(part) : nullptr;
    uint8_t *ring8 = deep ? part + 4 * static_cast<size_t>(w) : nullptr;
    uint8_t *peaks = deep ? part + 6 * static_cast<size_t>(w) : part;
    const bool take[3] = {s.luma_level <= max_search_level, s.chroma_level <= max_search_level,
                    s.chroma_level <= max_search_level};
    const int level[3] = {s.luma_level, s.chroma_level, s.chroma_level};
    const uint8_t search_l = static_cast<uint8_t>(take[0] ? s.luma_level : 255);
    const uint8_t search_c = static_cast<uint8_t>(take[1] ? s.chroma_level : 255);

    // Columns of a row: edges are searched from first_k, the search limit is c.
    const int first_k = nw - 2;
    const int c = w - nw - 1;
    const int last_k = c - 4;

    const bool ahead = deep && j.round_ahead;
    const int last = j.height - 1;
    if (ahead) {
        if (first_row == 0) round_row(j, 0);
        round_row(j, first_row + 1);
    }
    auto deferred_row = [&](int r) {
        return ahead && ((r == first_row + 1 && first_row != 0) || (r == end_row && r + 1 != last));
    };
    // Whether row x is never searched or is searched in this walk of this band.
    auto here = [&](int x) {
        return x == 0 || x == last || (x > first_row && x <= end_row && !deferred_row(x));
    };
    int held = -1;  // the row in the ring whose results wait for the row below
    bool held_changed = false;
    auto write_back = [&]() {
        if (held < 0) return;
        const size_t at = static_cast<size_t>(held) * static_cast<size_t>(w);
        if (held_changed) {
            std::memcpy(const_cast<uint8_t *>(f.y) + at, ring8 + static_cast<size_t>(held & 1) * w,
                        static_cast<size_t>(w));
            std::memcpy(const_cast<uint16_t *>(j.luma16) + at, ring16 + static_cast<size_t>(held & 1) * w,
                        static_cast<size_t>(w) * 2);
        }
        j.dirty[held] = held_changed ? written : 0;
        held = -1;
    };
    for (int r = first_row + 1; r <= end_row; ++r) {
        if constexpr (deep) {
            if (j.deferred_only && j.dirty[r] != deferred) continue;
            if (ahead) {
                if (r < end_row || r + 1 == last) round_row(j, r + 1);
                if ((r == first_row + 1 && first_row != 0) || (r == end_row && r + 1 != last)) {
                    j.dirty[r] = deferred;
                    continue;
                }
            }
        }
        const size_t base = static_cast<size_t>(r) * static_cast<size_t>(w);
        const uint8_t *rows[3] = {f.y + base, f.cb + base, f.cr + base};
        uint8_t *out = j.work + base;
        uint16_t *out16 = deep ? j.work16 + base : nullptr;
        bool ring = false;
        if constexpr (deep) {
            ring = !j.deferred_only && here(r - 1) && here(r + 1);
            if (ring) {
                out = ring8 + static_cast<size_t>(r & 1) * w;
                out16 = ring16 + static_cast<size_t>(r & 1) * w;
            }
        }
        bool copied = false;
        peaks_row(rows[0], rows[1], rows[2], search_l, search_c, peaks, first_k, last_k,
                  j.chroma_in ? j.chroma_in + base : nullptr, j.chroma_out ? j.chroma_out + base : nullptr);
        int start = nw;
        while (start - 2 <= last_k) {
            const int k = find_peak(peaks, start - 2, last_k);
            if (k < 0) break;
            const int g = k + 2;
            int l = g + 1;
            for (int i = 0; i < 3; ++i) {
                if (!take[i]) continue;
                const int e = edge_end(rows[i], peaks, level[i], g, c, s.line_width);
                if (e > l) l = e;
            }
            if (!copied) {
                std::memcpy(out, rows[0], static_cast<size_t>(w));
                if constexpr (deep) std::memcpy(out16, j.luma16 + base, static_cast<size_t>(w) * 2);
                copied = true;
            }
            if (s.mark) {
                out[g] = 255;
                out[l] = 255;
                if constexpr (deep) out16[g] = out16[l] = from8<uint16_t>(255);
            } else {
                smooth_edge<deep>(j, r, g, l, out, out16);
            }
            start = l + s.noise_width + 1;
        }
        bool changed = copied && std::memcmp(out, rows[0], static_cast<size_t>(w)) != 0;
        if constexpr (deep) {
            changed = changed || (copied && std::memcmp(out16, j.luma16 + base, static_cast<size_t>(w) * 2) != 0);
            // Row r searched: the row above has had both its readers.
            if (held == r - 1) write_back();
            if (ring) {
                held = r;
                held_changed = changed;
                continue;
            }
        }
        j.dirty[r] = changed;
    }
    if constexpr (deep) write_back();  // the last row, below which no row is searched
}

FYRN_PLANE_KERNEL void pass_rows(void *arg, int first_row, int end_row, int worker) {
    pass_band<false>(*static_cast<const pass_job *>(arg), first_row, end_row, worker);
}
FYRN_PLANE_KERNEL void pass_rows16(void *arg, int first_row, int end_row, int worker) {
    pass_band<true>(*static_cast<const pass_job *>(arg), first_row, end_row, worker);
}

void copy_back_rows(void *arg, int first_row, int end_row, int) {
    const pass_job &j = *static_cast<const pass_job *>(arg);
    const size_t w = static_cast<size_t>(j.f.width);
    uint8_t *y = const_cast<uint8_t *>(j.f.y);
    auto *y16 = const_cast<uint16_t *>(j.luma16);
    for (int r = first_row; r < end_row; ++r) {
        if (!j.dirty[r]) continue;
        if (j.dirty[r] == written) {
            j.dirty[r] = 0;
            continue;
        }
        const size_t at = static_cast<size_t>(r) * w;
        std::memcpy(y + at, j.work + at, w);
        if (y16) std::memcpy(y16 + at, j.work16 + at, 2 * w);
        j.dirty[r] = 0;
    }
}

// Bands shorter than this cost more in hand-off than they gain.
constexpr int min_band_rows = 8;

// One pass over the inner rows of image; returns whether it changed the luma.
// A 16-bit frame's rounding is in p.rounded, made by the first pass that
// searches it.
bool edge_pass(const fyrn_ctx *ctx, edgeclean_priv &p, fyrn_image *image, const pass_setup &s) {
    const int w = image->width;
    const int h = image->height;
    const int nw = s.noise_width > 2 ? s.noise_width : 2;
    // Every row's search window is empty unless 2 * nw + 3 <= width; this
    // also keeps every column below within the row and free of overflow.
    if (h < 3 || 2 * int64_t{nw} + 3 > w) return false;
    if (s.luma_level > max_search_level && s.chroma_level > max_search_level) return false;

    const bool deep = image->depth == fyrn_depth_16;
    const size_t plane = static_cast<size_t>(image->samples);
    pass_job j{{image->y_plane, image->cb_plane, image->cr_plane, w, h},
               s,
               p.work,
               p.work + plane,
               p.peaks,
               nullptr,
               nullptr,
               nullptr,
               nullptr,
               {},
               false,
               false,
               h};
    if (deep) {
        j.f = {p.rounded, p.rounded + plane, p.rounded + 2 * plane, w, h};
        j.luma16 = samples_of<uint16_t>(image->y_plane);
        j.work16 = p.deep_work;
        j.round_from[0] = j.luma16;
        j.round_from[1] = samples_of<uint16_t>(image->cb_plane);
        j.round_from[2] = samples_of<uint16_t>(image->cr_plane);
        j.round_ahead = !p.rounded_ready;
    }
    if (p.chroma_peaks) {
        if (p.chroma_peaks_kept) j.chroma_in = p.chroma_peaks;
        else j.chroma_out = p.chroma_peaks;
    }
    ctx->services.run_rows(deep ? pass_rows16 : pass_rows, &j, h - 2, min_band_rows);
    if (j.round_ahead) {
        p.rounded_ready = true;
        bool waiting = false;
        for (int r = 1; r <= h - 2; ++r) waiting |= j.dirty[r] == deferred;
        if (waiting) {
            j.round_ahead = false;
            j.deferred_only = true;
            ctx->services.run_rows(pass_rows16, &j, h - 2, min_band_rows);
        }
    }
    if (j.chroma_out) p.chroma_peaks_kept = true;
    bool changed = false;
    for (int r = 1; r <= h - 2; ++r) changed |= j.dirty[r] != 0;
    if (changed) ctx->services.run_rows(copy_back_rows, &j, h, min_band_rows);
    return changed;
}

int process_image(fyrn_ctx *ctx, fyrn_image *image) {
    edgeclean_priv &p = priv_of<edgeclean_priv>(ctx);
    pass_setup s{p.edge_l, p.edge_c, p.noise_width, p.line_width, false};
    p.chroma_peaks_kept = false;
    p.rounded_ready = false;

    for (int pass = 1; pass < p.denoise; ++pass) {
        const bool changed = edge_pass(ctx, p, image, s);
        const int next = !p.const_l && s.luma_level >= 4 * p.edge_c ? s.luma_level / 2 : s.luma_level;
        // A pass that changed nothing at a level that stays put would repeat
        // itself exactly in every remaining pass.
        if (!changed && next == s.luma_level) break;
        s.luma_level = next;
    }
    s.mark = p.show != 0;
    edge_pass(ctx, p, image, s);
    return ctx->out_image(ctx, image);
}

int close(fyrn_ctx *ctx) {
    edgeclean_priv &p = priv_of<edgeclean_priv>(ctx);
    ctx->services.mem_free(p.work);
    p.work = nullptr;
    p.chroma_peaks = p.rounded = nullptr;
    p.deep_work = nullptr;
    return 1;
}

int m_init(fyrn_ctx *ctx) {
    edgeclean_priv &p = priv_of<edgeclean_priv>(ctx);
    const fyrn_host &host = ctx->services;
    if (!host.parse_args(&p, ctx->args, params, module_name)) return 0;
    if (p.denoise < 1) return FYRN_FAIL(host, module_name, "'denoise' too small (%d < 1)!\n", p.denoise);
    if (p.edge_l < 0 || p.edge_l > 255)
        return FYRN_FAIL(host, module_name, "'edge_l' out of range (%d not in %d ... %d)!\n", p.edge_l, 0, 255);
    if (p.edge_c < 0 || p.edge_c > 255)
        return FYRN_FAIL(host, module_name, "'edge_c' out of range (%d not in %d ... %d)!\n", p.edge_c, 0, 255);
    if (p.noise_width < 0) return FYRN_FAIL(host, module_name, "'noise_width' can't be negative!\n");
    if (p.line_width < 0) return FYRN_FAIL(host, module_name, "'line_width' can't be negative!\n");

    const int64_t plane = int64_t{ctx->width} * ctx->height;
    const bool deep = ctx->stream.depth == fyrn_depth_16;
    // At 16 bits each worker's part starts with its ring (see pass_band).
    const int64_t peak_row = int64_t{ctx->width} * (deep ? 7 : 1) + peak_row_pad;
    const int64_t peaks = worker_scratch_bytes(host.worker_count(), peak_row);
    const int64_t kept = p.denoise > 1 ? plane : 0;
    // At 16 bits: the rounded planes, then the 16-bit work rows (on an even
    // address: every part before them is a whole number of planes and rows
    // but the peak rows, so the block's end is rounded to two).
    const int64_t deep_bytes = deep ? 3 * plane + 1 + 2 * plane : 0;
    const int size = ctx->width < 0 || ctx->height < 0 || peaks < 0
                         ? fyrn_size_overflow
                         : fyrn_size(plane + ctx->height + kept + peaks + deep_bytes);
    p.work = static_cast<uint8_t *>(host.mem_alloc(size, module_name));
    uint8_t *at = p.work + plane + ctx->height;
    p.chroma_peaks = kept ? at : nullptr;
    p.peaks = worker_scratch::place(at + kept, peak_row);
    p.rounded = nullptr;
    p.deep_work = nullptr;
    if (deep) {
        p.rounded = at + kept + peaks;
        const auto even = (reinterpret_cast<uintptr_t>(p.rounded + 3 * plane) + 1) & ~uintptr_t{1};
        p.deep_work = reinterpret_cast<uint16_t *>(even);
    }
    return install_callbacks(ctx, process_image, nullptr, close);
}

}  // namespace

void register_edgeclean() {
    fyrn_reg_filter(module_name, m_init, static_cast<int>(sizeof(edgeclean_priv)), help);
    fyrn_reg_depth(m_init, fyrn_depth_16);
}
