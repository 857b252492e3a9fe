// Plain, position by position versions of the row-vectorised toonframe
// kernels, kept as the yardstick the fast ones are tested against. They
// work on whole frames, with the mask in the three planes of a frame (a
// marked position holds Y mark_luma, Cb and Cr mark_chroma, an unmarked one
// 0 in all three) and, for deint_smart, one mask value for every position
// of the plane. Each takes 8- or 16-bit samples (T; a frame's planes hold
// samples of T, the mask's too, marked positions at the depth's marks),
// with the thresholds in 8-bit code values scaled as the kernels say: a
// level by 256, a squared difference by 65536.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "modules/toonframe_kernels.h"

namespace toonframe {

namespace reference {

template <typename T>
inline constexpr int64_t level = sizeof(T) == 1 ? 1 : 256;
template <typename T>
inline constexpr int64_t square = level<T> * level<T>;
template <typename T>
inline constexpr int top_of = sizeof(T) == 1 ? 255 : 65535;
// Offsets into the result count samples, not bytes. The functions below index with y * w + x, so a
// plane's rows must be packed without padding, and the chroma planes must be as large as the luma
// plane.
template <typename T>
const T *samples_of(const uint8_t *plane) {
    return reinterpret_cast<const T *>(plane);
}
template <typename T>
T *samples_of(uint8_t *plane) {
    return reinterpret_cast<T *>(plane);
}
template <typename T>
inline constexpr T luma_mark = sizeof(T) == 1 ? mark_luma : mark_luma16;
template <typename T>
inline constexpr T chroma_mark = sizeof(T) == 1 ? mark_chroma : mark_chroma16;

// Judges the rows in pairs and marks both rows of a pair at a column, so the returned count of
// marked positions goes up by two. The height must be even and at least 4: the last pair reads
// three rows that end at h - 1, and the writes go to y + 1.
template <typename T = uint8_t>
inline int64_t detect_interlace(const fyrn_image &c, fyrn_image &mask, int noise, bool force) {
    const int w = c.width, h = c.height;
    // Kept in 64 bits because a squared 16-bit difference can reach 65535 * 65535, beyond a 32-bit
    // int.
    const int64_t t = 16 * static_cast<int64_t>(noise) * square<T>;
    const T *planes[3] = {samples_of<T>(c.y_plane), samples_of<T>(c.cb_plane), samples_of<T>(c.cr_plane)};
    T *out[3] = {samples_of<T>(mask.y_plane), samples_of<T>(mask.cb_plane), samples_of<T>(mask.cr_plane)};
    const T on[3] = {luma_mark<T>, chroma_mark<T>, chroma_mark<T>};
    // Earlier contents of the mask are overwritten in all three planes, so the loop below only has
    // to write the marks.
    for (int p = 0; p < 3; ++p)
        std::fill(out[p], out[p] + static_cast<ptrdiff_t>(w) * h, force ? on[p] : 0);
    if (force) return static_cast<int64_t>(w) * h;
    int64_t count = 0;
    for (int y = 0; y < h; y += 2) {
        const bool last = y == h - 2;
        // The tested row is the pair's lower one, which has a neighbour on both sides. In the last
        // pair that row is h - 1 with nothing below it, so the upper one, h - 2, is tested
        // instead.
        const int tested = last ? h - 2 : y + 1;
        for (int x = 0; x < w; ++x) {
            int64_t dot = 0, aa = 0, bb = 0;
            for (const T *plane : planes) {
                auto at = [&](int r) { return static_cast<int64_t>(plane[static_cast<ptrdiff_t>(r) * w + x]); };
                const int64_t a = at(tested - 1) - at(tested), b = at(tested + 1) - at(tested);
                dot += a * b;
                aa += a * a;
                bb += b * b;
            }
            // A positive dot means the tested row differs from both neighbours in the same
            // direction. For example, with noise 10 the threshold is 160; a tested luma of 100
            // between 120 and 115, with flat chroma, gives dot 300, aa 400 and bb 225, so the pair
            // is marked. Outside the last pair a dot down to -3 still passes.
            if ((last ? dot > 0 : dot >= -3 * square<T>) && aa > t && bb > t) {
                for (int p = 0; p < 3; ++p) {
                    out[p][static_cast<ptrdiff_t>(y) * w + x] = on[p];
                    out[p][static_cast<ptrdiff_t>(y + 1) * w + x] = on[p];
                }
                count += 2;
            }
        }
    }
    return count;
}

// Clears marked pairs whose samples hardly vary over the three frames, and returns count less two
// for each pair cleared. The mask must already hold marks set pair by pair, and count must be
// their number, since only the luma of a pair's first row is looked at here.
template <typename T = uint8_t>
inline int64_t motion_check(const fyrn_image window[3], fyrn_image &mask, int motion, int64_t count) {
    const int w = mask.width, h = mask.height;
    T *out[3] = {samples_of<T>(mask.y_plane), samples_of<T>(mask.cb_plane), samples_of<T>(mask.cr_plane)};
    for (int y = 0; y < h; y += 2) {
        // Three rows are measured, starting at the pair's first. The last pair starts one row
        // higher to stay inside the frame.
        const int top = y == h - 2 ? h - 3 : y;
        for (int x = 0; x < w; ++x) {
            if (out[0][static_cast<ptrdiff_t>(y) * w + x] == 0) continue;
            int64_t spread = 0;
            for (int r = top; r < top + 3; ++r)
                for (int p = 0; p < 3; ++p) {
                    int v[3];
                    for (int k = 0; k < 3; ++k) {
                        const uint8_t *plane = p == 0   ? window[k].y_plane
                                               : p == 1 ? window[k].cb_plane
                                                        : window[k].cr_plane;
                        v[k] = samples_of<T>(plane)[static_cast<ptrdiff_t>(r) * w + x];
                    }
                    // At 16 bits around the mean truncated to an 8-bit code value.
                    const int64_t m = (v[0] + v[1] + v[2]) / (3 * level<T>) * level<T>;
                    for (int k = 0; k < 3; ++k) spread += (v[k] - m) * (v[k] - m);
                }
            // The spread sums 27 squares: three rows, three planes, three frames. If one sample
            // reads 10, 10, 40 and the others are still, the mean is 20 and the spread 100 + 100 +
            // 400 = 600; 600 / 27 truncates to 22, so motion 23 clears the pair and motion 22
            // keeps it. A motion of 0 clears nothing.
            if (spread / 27 < motion * square<T>) {
                for (int p = 0; p < 3; ++p) {
                    out[p][static_cast<ptrdiff_t>(y) * w + x] = 0;
                    out[p][static_cast<ptrdiff_t>(y + 1) * w + x] = 0;
                }
                count -= 2;
            }
        }
    }
    return count;
}

// Works in place: m comes in as the mask and leaves as the picture. Each mask value is read just
// before it is overwritten, and picture samples come from c alone, so m and c must be separate
// buffers.
template <typename T>
inline void deint_smart(T *m, const T *c, int w, int h) {
    auto at = [&](int x, int y) { return static_cast<int>(c[static_cast<ptrdiff_t>(y) * w + x]); };
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            T &out = m[static_cast<ptrdiff_t>(y) * w + x];
            if (out == 0 || y % 2 == 0) {
                out = static_cast<T>(at(x, y));
                continue;
            }
            // No row lies below this one, so the row above is repeated.
            if (y == h - 1) {
                out = static_cast<T>(at(x, h - 2));
                continue;
            }
            const int a = at(x, y - 1), b = at(x, y + 1);
            int r = (a + b + 1) >> 1;
            int g = std::abs(a - b);
            // The search reads up to 6 columns to either side, so the margin has to be at least 6
            // to stay within the row. Small vertical differences keep the plain average.
            if (x >= smart_margin && x <= w - 1 - smart_margin && g > 7 * level<T>) {
                for (int side = -1; side <= 1; side += 2) {  // left, then right
                    int best = g, kstar = 0;
                    for (int k = 2; k <= 6; ++k) {
                        // The strict comparison keeps the shortest displacement among equal
                        // matches, and kstar stays 0 when none beats the vertical difference.
                        const int e = std::abs(a - at(x + side * k, y + 1));
                        if (e < best) {
                            best = e;
                            kstar = k;
                        }
                    }
                    if (kstar == 0) continue;
                    // The match spans two rows, so half of it applies on each side of the missing
                    // row: kstar 4 or 5 gives d = 2. The samples p and q then lie on a line
                    // through the position being filled.
                    const int d = kstar / 2;
                    const int p = at(x - side * d, y - 1), q = at(x + side * d, y + 1);
                    if (std::abs(p - q) < g) {
                        const int mid = (p + q + 1) >> 1;
                        // The new value must fall between the vertical neighbours. With a = 200, b
                        // = 100, p = 200 and q = 190, mid is 195 and replaces the average of 150.
                        // Lowering g to 10 means the right side must then beat the left one's
                        // result.
                        if ((a < mid) != (b < mid)) {
                            r = mid;
                            g = std::abs(p - q);
                        }
                    }
                }
            }
            out = static_cast<T>(r);
        }
    }
}

// Grows the marks sideways by one position per pass, for 8-bit masks only. Rows do not affect each
// other.
inline void widen_mask(fyrn_image &mask, int grow) {
    const int w = mask.width;
    // After w passes a row with any mark is full, so more would change nothing.
    const int reps = std::min(grow, w);
    std::vector<uint8_t> before(static_cast<size_t>(w));
    for (int y = 0; y < mask.height; ++y) {
        const ptrdiff_t base = static_cast<ptrdiff_t>(y) * w;
        for (int rep = 0; rep < reps; ++rep) {
            // Neighbours are compared in a copy of the row; reading the live row would let a fresh
            // mark spread on to the right within the same pass.
            std::copy(mask.y_plane + base, mask.y_plane + base + w, before.begin());
            for (int x = 1; x < w; ++x) {
                if (before[x] == before[x - 1]) continue;
                // Picks the unmarked one of two differing neighbours. If both are nonzero there is
                // nothing to fill.
                const int unmarked = before[x] == 0 ? x : before[x - 1] == 0 ? x - 1 : -1;
                if (unmarked < 0) continue;
                mask.y_plane[base + unmarked] = mark_luma;
                mask.cb_plane[base + unmarked] = mark_chroma;
                mask.cr_plane[base + unmarked] = mark_chroma;
            }
        }
    }
}

// Marks a pair at a column where it changed against both neighbouring frames and a luma comb lies
// nearby; force replaces only the comb condition. The planes of prev and next must be readable
// even when has_prev or has_next is false, because the energy sums read them. The sums are added
// to energy, which the caller has to initialise.
template <typename T = uint8_t>
inline int64_t detect_fields(const fyrn_image &prev, const fyrn_image &c, const fyrn_image &next, bool has_prev,
                      bool has_next, fyrn_image &mask, int noise, int motion, bool force, weave_energy &energy) {
    const int w = c.width, h = c.height;
    const int64_t t = 16 * static_cast<int64_t>(noise) * square<T>;
    auto px = [](const uint8_t *plane, ptrdiff_t i) { return static_cast<int64_t>(samples_of<T>(plane)[i]); };
    auto y_at = [&](int x, int y) { return px(c.y_plane, static_cast<ptrdiff_t>(y) * w + x); };
    // The root of 16 * noise (0 to 255): a^2 > 16 * noise is |a| > root. At
    // 16 bits the 8-bit root as a level; 255 stays past every difference.
    int64_t root = 0;
    while (root < 255 && (root + 1) * (root + 1) <= t / square<T>) ++root;
    // With noise 10 the limit is 160 and the root 12, as 13 * 13 = 169 is too much; at 16 bits
    // that becomes 3072.
    root = root == 255 ? top_of<T> : root * level<T>;
    // The luma comb of pair q at column x, on the pair's tested row.
    auto combed = [&](int q, int x) {
        const int r = 2 * q == h - 2 ? h - 2 : 2 * q + 1;
        const int64_t a = y_at(x, r - 1) - y_at(x, r), b = y_at(x, r + 1) - y_at(x, r);
        return a * b > 0 && std::abs(a) > root && std::abs(b) > root;
    };
    auto change = [&](const fyrn_image &f, int x, int y) {
        const ptrdiff_t i = static_cast<ptrdiff_t>(y) * w + x;
        const int64_t dy = px(f.y_plane, i) - px(c.y_plane, i), db = px(f.cb_plane, i) - px(c.cb_plane, i),
                      dr = px(f.cr_plane, i) - px(c.cr_plane, i);
        return std::max({dy * dy, db * db, dr * dr});
    };
    T *out[3] = {samples_of<T>(mask.y_plane), samples_of<T>(mask.cb_plane), samples_of<T>(mask.cr_plane)};
    for (T *plane : out) std::fill(plane, plane + static_cast<ptrdiff_t>(w) * h, T{0});
    int64_t count = 0;
    for (int p = 0; p < h / 2; ++p)
        for (int x = 0; x < w; ++x) {
            // One combed position is enough, within evidence_pairs pairs and 2 * spread_steps
            // columns either way, clipped at the frame's edges.
            bool evidence = force;
            for (int q = std::max(p - evidence_pairs, 0); q <= std::min(p + evidence_pairs, h / 2 - 1); ++q)
                for (int u = std::max(x - 2 * spread_steps, 0); u <= std::min(x + 2 * spread_steps, w - 1); ++u)
                    evidence = evidence || combed(q, u);
            const int y = 2 * p, top1 = y + 2 < h ? y + 2 : y;
            // A change counts when its square reaches motion and the comb
            // threshold's root squared.
            auto moved = [&](int64_t sq) { return sq >= motion * square<T> && sq >= root * root; };
            // The odd row is compared with the previous frame and the even rows around it with the
            // next. A missing neighbour, or a motion of 0 or less, counts as changed.
            const bool back = !has_prev || motion <= 0 || moved(change(prev, x, y + 1));
            const bool ahead = !has_next || motion <= 0 || moved(change(next, x, y)) || moved(change(next, x, top1));
            if (!(back && ahead)) continue;
            // Measured on every other pair, before the evidence test, so positions that end up
            // unmarked contribute too. The last pair is left out for lack of a row y + 2.
            if (top1 != y && p % 2 == 0) {
                // Beyond the comb threshold.
                auto size = [root](int64_t u, int64_t m, int64_t d) {
                    // With root 12, a middle sample of 130 between 100 and 110 gives differences
                    // of -30 and -20, hence 20 - 12 = 8.
                    const int64_t a = u - m, b = d - m;
                    return a * b > 0 ? std::max<int64_t>(std::min(std::abs(a), std::abs(b)) - root, 0) : 0;
                };
                auto at = [&](const fyrn_image &f, int r) { return px(f.y_plane, static_cast<ptrdiff_t>(r) * w + x); };
                energy.own += size(at(c, y), at(c, y + 1), at(c, y + 2));
                // The same three rows are measured again with the odd row taken from prev, then
                // with the even rows taken from next.
                energy.with_prev += size(at(c, y), at(prev, y + 1), at(c, y + 2));
                energy.with_next += size(at(next, y), at(c, y + 1), at(next, y + 2));
            }
            if (!evidence) continue;
            for (int r = y; r <= y + 1; ++r) {
                const ptrdiff_t i = static_cast<ptrdiff_t>(r) * w + x;
                out[0][i] = luma_mark<T>;
                out[1][i] = out[2][i] = chroma_mark<T>;
            }
            count += 2;
        }
    return count;
}

// The edge-directed estimate at column x between the rows a (above) and b
// (below) of w samples, whose largest value is top, over displacements up
// to reach: true with the value along the outline where one is clearly
// found, false where the vertical estimate stands. Samples beyond the ends
// repeat the end ones.
inline bool edge_estimate(const int *a, const int *b, int w, int x, int top, int reach, int &value) {
    const int scale = top == 255 ? 1 : 256;
    auto at = [w](const int *row, int i) { return row[std::clamp(i, 0, w - 1)]; };
    // Twice the half-way value between i and i + 1, by the cubic.
    auto half = [&](const int *row, int i) {
        return (9 * (at(row, i) + at(row, i + 1)) - at(row, i - 1) - at(row, i + 2) + 4) >> 3;
    };
    // The costs see the half-way values rounded to whole 8-bit code values
    // at 16 bits.
    auto coarse = [&](const int *row, int i) {
        if (scale == 1) return half(row, i);
        return ((9 * (at(row, i) + at(row, i + 1)) - at(row, i - 1) - at(row, i + 2) + 4 * 256) >> 11) << 8;
    };
    // A displacement d reads the upper row at i + d / 2 and the lower at i - d / 2, both as
    // doubled values. Odd d falls between samples; since integer division truncates towards zero,
    // negative offsets need the extra -1: d = -3 gives i - 2, the gap between i - 2 and i - 1.
    auto up = [&](int d, int i) { return d % 2 == 0 ? 2 * at(a, i + d / 2) : half(a, i + (d > 0 ? d / 2 : d / 2 - 1)); };
    auto down = [&](int d, int i) {
        return d % 2 == 0 ? 2 * at(b, i - d / 2) : half(b, i + (d > 0 ? -d / 2 - 1 : -d / 2));
    };
    auto cup = [&](int d, int i) { return d % 2 == 0 ? 2 * at(a, i + d / 2) : coarse(a, i + (d > 0 ? d / 2 : d / 2 - 1)); };
    auto cdown = [&](int d, int i) {
        return d % 2 == 0 ? 2 * at(b, i - d / 2) : coarse(b, i + (d > 0 ? -d / 2 - 1 : -d / 2));
    };
    auto cost = [&](int d) {
        int sum = 0;
        for (int j = -edge_half; j <= edge_half; ++j) sum += std::abs(cup(d, x + j) - cdown(d, x + j));
        return sum;
    };
    const int c0 = cost(0);
    int best[2] = {c0, c0}, val[2] = {0, 0};
    for (int side = 0; side < 2; ++side)
        for (int m = 1; m <= reach; ++m) {
            const int d = side == 0 ? m : -m;
            const int c = cost(d);
            // Each side is walked outwards and given up at the first cost above its best, so a
            // better match beyond a rise is not seen. Equal costs go on without replacing the
            // value.
            if (c > best[side]) break;
            if (c < best[side]) {
                best[side] = c;
                // Both terms are doubled, so their sum is four times the mean: 200 and 204 give
                // 406 >> 2 = 101.
                val[side] = (up(d, x) + down(d, x) + 2) >> 2;
            }
        }
    const int s = best[0] < best[1] ? 0 : 1;
    // The winner must clearly beat the opposite direction and the vertical cost, the latter also
    // by an absolute amount. On failure value is left untouched, which callers rely on.
    if (!(edge_other * best[s] < best[1 - s] && edge_better * best[s] < c0 && c0 - best[s] > edge_gain * scale))
        return false;
    value = std::clamp(val[s], 0, top);
    return true;
}

// Needs a row on both sides of y.
template <typename T>
inline bool edge_at(const T *plane, int w, int x, int y, int reach, int &value) {
    std::vector<int> a(static_cast<size_t>(w)), b(static_cast<size_t>(w));
    for (int i = 0; i < w; ++i) {
        a[i] = plane[static_cast<ptrdiff_t>(y - 1) * w + i];
        b[i] = plane[static_cast<ptrdiff_t>(y + 1) * w + i];
    }
    return edge_estimate(a.data(), b.data(), w, x, top_of<T>, reach, value);
}

// Mode 4; with a reach the spatial estimate is edge-directed where it finds
// a direction, and the neighbouring fields are judged over three columns.
template <typename T>
inline void deint_temporal(T *m, const T *c, const T *prev, const T *next, bool has_prev,
                    bool has_next, int noise, int w, int h, int reach = 0) {
    const bool edge = reach > 0;
    int root = 0;
    while (root < 255 && (root + 1) * (root + 1) <= 16 * static_cast<int64_t>(noise)) ++root;
    root *= static_cast<int>(level<T>);
    auto at = [&](const T *plane, int x, int y) { return static_cast<int>(plane[static_cast<ptrdiff_t>(y) * w + x]); };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            T &o = m[static_cast<ptrdiff_t>(y) * w + x];
            if (o == 0 || y % 2 == 0) {
                o = static_cast<T>(at(c, x, y));
                continue;
            }
            // The last row has none below, so the one above serves as both neighbours.
            const int below = y + 1 < h ? y + 1 : y - 1;
            const int a = at(c, x, y - 1), b = at(c, x, below);
            int s = (a + b + 1) >> 1;
            // Four-row cubic, held between the nearest two so that it cannot overshoot. Rows 60,
            // 100, 120, 100 give 1828 >> 4 = 114.
            if (y >= 3 && y + 3 < h)
                s = std::clamp((-at(c, x, y - 3) + 9 * a + 9 * b - at(c, x, y + 3) + 8) >> 4, std::min(a, b),
                               std::max(a, b));
            int directed = 0;
            if (edge && y + 1 < h && edge_at(c, w, x, y, reach, directed)) s = directed;
            const int p = at(prev, x, y), q = at(c, x, y);
            // Measures how far the rows around the missing one differ between a neighbouring frame
            // and c, as a sign of how well that side can be trusted.
            auto gap = [&](const T *f, int u) {
                return std::max(std::abs(at(f, u, y - 1) - at(c, u, y - 1)), std::abs(at(f, u, below) - at(c, u, below)));
            };
            int dp = gap(prev, x), dq = gap(next, x);
            if (edge)
                for (int u : {std::max(x - 1, 0), std::min(x + 1, w - 1)}) {
                    dp = std::max(dp, gap(prev, u));
                    dq = std::max(dq, gap(next, u));
                }
            // The largest possible gap makes a missing neighbour lose to the other side unless
            // that one is just as bad. Its samples are still read above, so the pointer must be
            // valid.
            if (!has_prev) dp = top_of<T>;
            if (!has_next) dq = top_of<T>;
            // On a tie the range is centred between p and q and wide enough to hold both: 100 and
            // 110 with no gap give 105 plus or minus 5.
            int t = (p + q + 1) >> 1, e = std::max(dp, (std::abs(p - q) + 1) >> 1);
            if (dp < dq) {
                t = p;
                e = dp;
            } else if (dq < dp) {
                t = q;
                e = dq;
            }
            // A small e keeps the woven sample q, a larger one takes the spatial estimate, and
            // either is held within e of t. With p = 100, q = 140, dp = 3 and dq = 20 the result
            // is 103 at most. Since t is itself a valid sample value, the clamped result always
            // fits T.
            o = static_cast<T>(std::clamp(e <= root ? q : s, t - e, t + e));
        }
}

// Modes 1 and 2 with spatial=1.
template <typename T>
inline void deint_edge(T *m, const T *c, int w, int h, int reach) {
    auto at = [&](int x, int y) { return static_cast<int>(c[static_cast<ptrdiff_t>(y) * w + x]); };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            T &o = m[static_cast<ptrdiff_t>(y) * w + x];
            if (o == 0 || y % 2 == 0) {
                o = static_cast<T>(at(x, y));
            } else if (y == h - 1) {
                o = static_cast<T>(at(x, h - 2));
            } else {
                int v = (at(x, y - 1) + at(x, y + 1) + 1) >> 1;
                // The return value can be ignored: v keeps the vertical average unless a direction
                // is found.
                edge_at(c, w, x, y, reach, v);
                o = static_cast<T>(v);
            }
        }
}

}  // namespace reference

}  // namespace toonframe
