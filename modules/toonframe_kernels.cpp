// Row kernels of the toonframe deinterlacer.
//
// Every hot loop runs over one whole row with plain indexing, selects instead
// of branches and restrict-qualified rows, so that the compiler turns it into
// vector code; the frame-level functions only pick the rows.
#include "modules/toonframe_kernels.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace toonframe {
namespace {

// Squared differences summed over Y, Cb and Cr never exceed this.
constexpr int max_square_sum = 3 * 255 * 255;
// Nor does the spread of three frames summed over three rows and planes.
constexpr int max_spread_sum = 9 * (2 * 85 * 85 + 170 * 170);

// The first six and the last six columns of a row have no room for the
// edge search of the smart mode.
constexpr int smart_margin = 6;

inline const uint8_t *row_of(const uint8_t *plane, int w, int y) {
    return plane + static_cast<ptrdiff_t>(y) * w;
}
inline uint8_t *row_of(uint8_t *plane, int w, int y) {
    return plane + static_cast<ptrdiff_t>(y) * w;
}

inline int avg2(int a, int b) { return (a + b + 1) >> 1; }

// 16 * noise brought into a range where the comparison keeps its meaning: a
// negative threshold lets every difference pass, one at the largest square
// sum lets none pass.
int square_threshold(int noise) {
    const int64_t t = 16 * static_cast<int64_t>(noise);
    return static_cast<int>(std::clamp<int64_t>(t, -1, max_square_sum));
}

bool row_any(const uint8_t *__restrict row, int w) {
    uint8_t any = 0;
    for (int x = 0; x < w; ++x) any |= row[x];
    return any != 0;
}

// One tested row c between its neighbours u (above) and d (below), all three
// planes; writes the Y marks of the pair's first row and returns how many
// columns it marked. dot_min is -3 for the inner pairs and 1 (strictly
// positive) for the last pair.
int detect_row(const uint8_t *__restrict uy, const uint8_t *__restrict ub,
               const uint8_t *__restrict ur, const uint8_t *__restrict cy,
               const uint8_t *__restrict cb, const uint8_t *__restrict cr,
               const uint8_t *__restrict dy, const uint8_t *__restrict db,
               const uint8_t *__restrict dr, uint8_t *__restrict out, int w, int t,
               int dot_min) {
    int marks = 0;
    for (int x = 0; x < w; ++x) {
        const int ay = uy[x] - cy[x], ab = ub[x] - cb[x], ar = ur[x] - cr[x];
        const int by = dy[x] - cy[x], bb = db[x] - cb[x], br = dr[x] - cr[x];
        const int dot = ay * by + ab * bb + ar * br;
        const int aa = ay * ay + ab * ab + ar * ar;
        const int bbs = by * by + bb * bb + br * br;
        const bool combed = dot >= dot_min && aa > t && bbs > t;
        out[x] = combed ? mark_luma : 0;
        marks += combed;
    }
    return marks;
}

// Gives the second row of a pair the Y marks of the first and both rows the
// chroma marks that go with them.
void spread_rows(const uint8_t *__restrict y0, uint8_t *__restrict y1, uint8_t *__restrict b0,
                 uint8_t *__restrict b1, uint8_t *__restrict r0, uint8_t *__restrict r1, int w) {
    for (int x = 0; x < w; ++x) {
        const uint8_t c = y0[x] ? mark_chroma : 0;
        y1[x] = y0[x];
        b0[x] = c;
        b1[x] = c;
        r0[x] = c;
        r1[x] = c;
    }
}

void spread_pair(fyrn_image &mask, int y) {
    const int w = mask.width;
    spread_rows(row_of(mask.y_plane, w, y), row_of(mask.y_plane, w, y + 1),
                row_of(mask.cb_plane, w, y), row_of(mask.cb_plane, w, y + 1),
                row_of(mask.cr_plane, w, y), row_of(mask.cr_plane, w, y + 1), w);
}

// Adds, for every column, the squared spread of three frames' samples
// around their truncated mean.
void add_spread(int32_t *__restrict sum, const uint8_t *__restrict p0,
                const uint8_t *__restrict p1, const uint8_t *__restrict p2, int w) {
    for (int x = 0; x < w; ++x) {
        const int a = p0[x], b = p1[x], c = p2[x];
        const int m = (a + b + c) / 3;
        sum[x] += (a - m) * (a - m) + (b - m) * (b - m) + (c - m) * (c - m);
    }
}

// Clears the pair's marks where the spread stays below limit; returns how
// many columns it cleared.
int clear_still(uint8_t *__restrict y0, uint8_t *__restrict y1, uint8_t *__restrict b0,
                uint8_t *__restrict b1, uint8_t *__restrict r0, uint8_t *__restrict r1,
                const int32_t *__restrict sum, int limit, int w) {
    int cleared = 0;
    for (int x = 0; x < w; ++x) {
        const bool still = (y0[x] != 0) & (sum[x] < limit);
        const uint8_t keep = still ? 0 : 0xFF;
        y0[x] &= keep;
        y1[x] &= keep;
        b0[x] &= keep;
        b1[x] &= keep;
        r0[x] &= keep;
        r1[x] &= keep;
        cleared += still;
    }
    return cleared;
}

// Marks every position of the row within grow (1 ... w) of an original mark.
// The walk decides position x once it has read x + grow, and it only writes
// behind what it reads, so the row serves as its own source.
void widen_row(uint8_t *y, uint8_t *cb, uint8_t *cr, int w, int grow) {
    int last = -1 - 2 * w;  // no mark seen yet: further than any grow
    for (int j = 0; j < w + grow; ++j) {
        if (j < w && y[j] != 0) last = j;
        const int x = j - grow;
        if (x >= 0 && y[x] == 0 && last >= x - grow) {
            y[x] = mark_luma;
            cb[x] = mark_chroma;
            cr[x] = mark_chroma;
        }
    }
}

void copy_row(uint8_t *m, const uint8_t *c, int w) {
    std::memcpy(m, c, static_cast<size_t>(w));
}

// Marked positions of an inner bottom-field row take the vertical mean.
void simple_row(uint8_t *__restrict m, const uint8_t *__restrict above,
                const uint8_t *__restrict cur, const uint8_t *__restrict below, int x0, int x1) {
    for (int x = x0; x < x1; ++x) {
        const uint8_t v = static_cast<uint8_t>(avg2(above[x], below[x])), keep = cur[x];
        m[x] = m[x] ? v : keep;
    }
}

// Marked positions take src, the others cur.
void select_row(uint8_t *__restrict m, const uint8_t *__restrict src,
                const uint8_t *__restrict cur, int w) {
    for (int x = 0; x < w; ++x) {
        const uint8_t v = src[x], keep = cur[x];
        m[x] = m[x] ? v : keep;
    }
}

void blend_edge_row(uint8_t *__restrict m, const uint8_t *__restrict a,
                    const uint8_t *__restrict b, const uint8_t *__restrict cur, int w) {
    for (int x = 0; x < w; ++x) {
        const uint8_t v = static_cast<uint8_t>(avg2(a[x], b[x])), keep = cur[x];
        m[x] = m[x] ? v : keep;
    }
}

void blend_row(uint8_t *__restrict m, const uint8_t *__restrict above,
               const uint8_t *__restrict cur, const uint8_t *__restrict below, int w) {
    for (int x = 0; x < w; ++x) {
        const uint8_t keep = cur[x];
        const uint8_t v = static_cast<uint8_t>(avg2(keep, avg2(above[x], below[x])));
        m[x] = m[x] ? v : keep;
    }
}

// One candidate of the edge search: the row below at a shift matched
// against the pixel above, e its difference. A strictly better match
// replaces the pair (p, q) to interpolate from, so ties keep the smaller
// shift.
inline void consider(int e, int pv, int qv, int &best, int &p, int &q) {
    const bool better = e < best;
    p = better ? pv : p;
    q = better ? qv : q;
    best = better ? e : best;
}

// The edge-directed interpolation of columns x0 ... x1 - 1 of an inner
// bottom-field row. Every sample is loaded up front and every choice is a
// select, so that all lanes take one path; a search that found nothing
// leaves best at g and is not taken.
void smart_row(uint8_t *__restrict m, const uint8_t *__restrict above,
               const uint8_t *__restrict cur, const uint8_t *__restrict below, int x0, int x1) {
    for (int x = x0; x < x1; ++x) {
        const int a = above[x], b = below[x];
        const int al1 = above[x - 1], al2 = above[x - 2], al3 = above[x - 3];
        const int ar1 = above[x + 1], ar2 = above[x + 2], ar3 = above[x + 3];
        const int bl1 = below[x - 1], bl2 = below[x - 2], bl3 = below[x - 3];
        const int bl4 = below[x - 4], bl5 = below[x - 5], bl6 = below[x - 6];
        const int br1 = below[x + 1], br2 = below[x + 2], br3 = below[x + 3];
        const int br4 = below[x + 4], br5 = below[x + 5], br6 = below[x + 6];
        const int keep = cur[x], marked = m[x];

        const int g0 = std::abs(a - b);
        // A mean lies between the vertical neighbours when exactly one of
        // them is below it.
        const int lo = std::min(a, b), hi = std::max(a, b);
        int r = avg2(a, b), g = g0;

        // Left: shifts 2 ... 6 to the left; half the shift places the pair
        // (above right, below left) on the edge through the missing pixel.
        int best = g, p = 0, q = 0;
        consider(std::abs(a - bl2), ar1, bl1, best, p, q);
        consider(std::abs(a - bl3), ar1, bl1, best, p, q);
        consider(std::abs(a - bl4), ar2, bl2, best, p, q);
        consider(std::abs(a - bl5), ar2, bl2, best, p, q);
        consider(std::abs(a - bl6), ar3, bl3, best, p, q);
        int pq = std::abs(p - q), mid = avg2(p, q);
        bool take = (best < g) & (pq < g) & (mid > lo) & (mid <= hi);
        r = take ? mid : r;
        g = take ? pq : g;

        // Right: the mirror image, against what the left search left.
        best = g;
        consider(std::abs(a - br2), al1, br1, best, p, q);
        consider(std::abs(a - br3), al1, br1, best, p, q);
        consider(std::abs(a - br4), al2, br2, best, p, q);
        consider(std::abs(a - br5), al2, br2, best, p, q);
        consider(std::abs(a - br6), al3, br3, best, p, q);
        pq = std::abs(p - q);
        mid = avg2(p, q);
        take = (best < g) & (pq < g) & (mid > lo) & (mid <= hi);
        r = take ? mid : r;

        // A small vertical difference needs no search at all.
        r = g0 <= 7 ? avg2(a, b) : r;
        m[x] = static_cast<uint8_t>(marked ? r : keep);
    }
}

// The frame of deint_simple and deint_smart: top field kept, last row
// repeated from the row above, inner bottom-field rows rebuilt by row_fn.
template <typename RowFn>
void interpolate_bottom_field(uint8_t *m, const uint8_t *c, int w, int h, RowFn row_fn) {
    for (int y = 0; y < h; y += 2) copy_row(row_of(m, w, y), row_of(c, w, y), w);
    for (int y = 1; y < h - 1; y += 2) {
        uint8_t *mr = row_of(m, w, y);
        if (!row_any(mr, w)) {
            copy_row(mr, row_of(c, w, y), w);
            continue;
        }
        row_fn(mr, row_of(c, w, y - 1), row_of(c, w, y), row_of(c, w, y + 1));
    }
    select_row(row_of(m, w, h - 1), row_of(c, w, h - 2), row_of(c, w, h - 1), w);
}

}  // namespace

int64_t detect_interlace(const fyrn_image &c, fyrn_image &mask, int noise, bool force) {
    const int w = c.width, h = c.height;
    if (force) {
        const size_t plane = static_cast<size_t>(mask.plane_size);
        std::memset(mask.y_plane, mark_luma, plane);
        std::memset(mask.cb_plane, mark_chroma, plane);
        std::memset(mask.cr_plane, mark_chroma, plane);
        return static_cast<int64_t>(w) * h;
    }
    const int t = square_threshold(noise);
    int64_t count = 0;
    for (int y = 0; y < h; y += 2) {
        // Inner pairs are tested on their odd row; the last pair, which has
        // no row below it, on its even row, and strictly.
        const bool last = y == h - 2;
        const int top = last ? h - 3 : y;
        const uint8_t *uy = row_of(c.y_plane, w, top), *ub = row_of(c.cb_plane, w, top),
                      *ur = row_of(c.cr_plane, w, top);
        const uint8_t *cy = uy + w, *cb = ub + w, *cr = ur + w;
        const uint8_t *dy = cy + w, *db = cb + w, *dr = cr + w;
        count += 2 * static_cast<int64_t>(detect_row(uy, ub, ur, cy, cb, cr, dy, db, dr,
                                                     row_of(mask.y_plane, w, y), w, t,
                                                     last ? 1 : -3));
        spread_pair(mask, y);
    }
    return count;
}

int64_t motion_check(const fyrn_image window[3], fyrn_image &mask, int motion, int64_t count,
                     int32_t *scratch) {
    const int w = mask.width, h = mask.height;
    // floor(S / 27) < motion is S < 27 * motion; past the largest S every
    // marked position counts as still.
    const int limit =
        static_cast<int>(std::min<int64_t>(27 * static_cast<int64_t>(motion), max_spread_sum + 1));
    for (int y = 0; y < h; y += 2) {
        uint8_t *y0 = row_of(mask.y_plane, w, y);
        if (!row_any(y0, w)) continue;
        const int top = y == h - 2 ? h - 3 : y;
        std::fill(scratch, scratch + w, 0);
        for (int r = top; r < top + 3; ++r) {
            add_spread(scratch, row_of(window[0].y_plane, w, r), row_of(window[1].y_plane, w, r),
                       row_of(window[2].y_plane, w, r), w);
            add_spread(scratch, row_of(window[0].cb_plane, w, r),
                       row_of(window[1].cb_plane, w, r), row_of(window[2].cb_plane, w, r), w);
            add_spread(scratch, row_of(window[0].cr_plane, w, r),
                       row_of(window[1].cr_plane, w, r), row_of(window[2].cr_plane, w, r), w);
        }
        const int cleared =
            clear_still(y0, row_of(mask.y_plane, w, y + 1), row_of(mask.cb_plane, w, y),
                        row_of(mask.cb_plane, w, y + 1), row_of(mask.cr_plane, w, y),
                        row_of(mask.cr_plane, w, y + 1), scratch, limit, w);
        count -= 2 * static_cast<int64_t>(cleared);
    }
    return count;
}

void widen_mask(fyrn_image &mask, int grow) {
    const int w = mask.width, h = mask.height;
    if (grow <= 0 || w <= 0) return;
    // After w - 1 repetitions every row holding a mark is marked end to end.
    grow = std::min(grow, w);
    for (int y = 0; y < h; ++y) {
        uint8_t *yr = row_of(mask.y_plane, w, y);
        if (!row_any(yr, w)) continue;
        widen_row(yr, row_of(mask.cb_plane, w, y), row_of(mask.cr_plane, w, y), w, grow);
    }
}

void deint_show(uint8_t *m, const uint8_t *c, int w, int h) {
    uint8_t *__restrict mm = m;
    const uint8_t *__restrict cc = c;
    const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
    for (size_t i = 0; i < n; ++i) {
        const uint8_t mark = mm[i], keep = cc[i];
        mm[i] = mark ? mark : keep;
    }
}

void deint_simple(uint8_t *m, const uint8_t *c, int w, int h) {
    interpolate_bottom_field(m, c, w, h,
                             [w](uint8_t *mr, const uint8_t *above, const uint8_t *cur,
                                 const uint8_t *below) { simple_row(mr, above, cur, below, 0, w); });
}

void deint_smart(uint8_t *m, const uint8_t *c, int w, int h) {
    interpolate_bottom_field(
        m, c, w, h,
        [w](uint8_t *mr, const uint8_t *above, const uint8_t *cur, const uint8_t *below) {
            const int x0 = std::min(smart_margin, w);
            const int x1 = std::max(x0, w - smart_margin);
            simple_row(mr, above, cur, below, 0, x0);
            smart_row(mr, above, cur, below, x0, x1);
            simple_row(mr, above, cur, below, x1, w);
        });
}

void deint_blend(uint8_t *m, const uint8_t *c, int w, int h) {
    blend_edge_row(m, c, row_of(c, w, 1), c, w);
    for (int y = 1; y < h - 1; ++y) {
        uint8_t *mr = row_of(m, w, y);
        const uint8_t *cur = row_of(c, w, y);
        if (!row_any(mr, w)) {
            copy_row(mr, cur, w);
            continue;
        }
        blend_row(mr, cur - w, cur, cur + w, w);
    }
    blend_edge_row(row_of(m, w, h - 1), row_of(c, w, h - 2), row_of(c, w, h - 1),
                   row_of(c, w, h - 1), w);
}

namespace reference {

void deint_smart(uint8_t *m, const uint8_t *c, int w, int h) {
    auto at = [&](int x, int y) { return static_cast<int>(c[static_cast<ptrdiff_t>(y) * w + x]); };
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t &out = m[static_cast<ptrdiff_t>(y) * w + x];
            if (out == 0 || y % 2 == 0) {
                out = static_cast<uint8_t>(at(x, y));
                continue;
            }
            if (y == h - 1) {
                out = static_cast<uint8_t>(at(x, h - 2));
                continue;
            }
            const int a = at(x, y - 1), b = at(x, y + 1);
            int r = (a + b + 1) >> 1;
            int g = std::abs(a - b);
            if (x >= smart_margin && x <= w - 1 - smart_margin && g > 7) {
                for (int side = -1; side <= 1; side += 2) {  // left, then right
                    int best = g, kstar = 0;
                    for (int k = 2; k <= 6; ++k) {
                        const int e = std::abs(a - at(x + side * k, y + 1));
                        if (e < best) {
                            best = e;
                            kstar = k;
                        }
                    }
                    if (kstar == 0) continue;
                    const int d = kstar / 2;
                    const int p = at(x - side * d, y - 1), q = at(x + side * d, y + 1);
                    if (std::abs(p - q) < g) {
                        const int mid = (p + q + 1) >> 1;
                        if ((a < mid) != (b < mid)) {
                            r = mid;
                            g = std::abs(p - q);
                        }
                    }
                }
            }
            out = static_cast<uint8_t>(r);
        }
    }
}

void widen_mask(fyrn_image &mask, int grow) {
    const int w = mask.width;
    const int reps = std::min(grow, w);
    std::vector<uint8_t> before(static_cast<size_t>(w));
    for (int y = 0; y < mask.height; ++y) {
        const ptrdiff_t base = static_cast<ptrdiff_t>(y) * w;
        for (int rep = 0; rep < reps; ++rep) {
            std::copy(mask.y_plane + base, mask.y_plane + base + w, before.begin());
            for (int x = 1; x < w; ++x) {
                if (before[x] == before[x - 1]) continue;
                const int unmarked = before[x] == 0 ? x : before[x - 1] == 0 ? x - 1 : -1;
                if (unmarked < 0) continue;
                mask.y_plane[base + unmarked] = mark_luma;
                mask.cb_plane[base + unmarked] = mark_chroma;
                mask.cr_plane[base + unmarked] = mark_chroma;
            }
        }
    }
}

}  // namespace reference

}  // namespace toonframe
