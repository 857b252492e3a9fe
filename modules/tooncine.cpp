// tooncine: inverse telecine for cartoons.
//
// Every group of five telecined frames holds one combed pair: two frames
// that mix the fields of different pictures. The filter finds where the pair
// sits in the group (the phase), rebuilds one frame from the pair's second
// top field and first bottom field (the other way round when the stream is
// bottom field first), drops the pair's second frame and so passes on four
// frames of five. Frames are held in a buffer of up to
// `depth` groups while the phase is unknown; once it is known each further
// group is checked against it, and frames that still look combed are
// replaced by a clean neighbour.
//
// All comparisons of an interlacing count against a level are "scaled by 4":
// 4 * v against k * level, never a division. They are carried out in 64 bits
// so that no coefficient the parameter parser accepts can wrap them.
#include "modules/tooncine.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace tooncine {
namespace {

constexpr const char *module_name = "tooncine";
constexpr int32_t group = 5;

// ---- parameters and help ----

// Help texts and shown ranges, row by row with the parameter table below.
struct param_text {
    int32_t min;
    int32_t max;
    const char *title;
    const char *description;
};

constexpr int32_t int_max = INT32_MAX;

constexpr param_text param_texts[] = {
    {2, int_max, "Maximum number of buffered telecine groups",
     "Each telecine group consist of 5 frames.\n"
     "Small values may decrease an accuracy for low motion scenes,\n"
     "large values may cause the wrong telecine detection for short scenes."},
    {0, int_max, "High interlacing coefficient",
     "The interlacing ratio of a highly interlaced frame\n"
     "to the average interlacing of a telecine group scaled by 4.\n"
     "This value must be greater than cine_lo."},
    {0, int_max, "Low interlacing coefficient",
     "The interlacing ratio of an interlaced frame\n"
     "to the average interlacing of a telecine group scaled by 4.\n"
     "This value must be lower than cine_hi."},
    {0, int_max, "Interlacing verification coefficient",
     "If the interlacing ratio of a recombined frame\n"
     "to the average interlacing of a telecine group scaled by 4\n"
     "exceeds this value, it will be considered as a telecine mismatch."},
    {0, int_max, "Minimum number of groups for weak telecine detection", ""},
    {0, int_max, "Interlacing level ratio for a new scene detection", ""},
    {0, 12192, "Noise threshold for the interlacing detector", ""},
    {0, 1, "Enable debug information", ""},
    {-1, 1, "Field order of the telecined stream",
     "The field that comes first in time decides which fields of a combed\n"
     "pair are woven back into one frame."},
};
constexpr int debug_row = 7;
constexpr int order_row = 8;

void param_help(const fyrn_param *row, const fyrn_printer *printer);

constexpr fyrn_param params[] = {
    {"depth", 30, offsetof(cine_priv, depth), param_help},
    {"cine_hi", 12, offsetof(cine_priv, cine_hi), param_help},
    {"cine_lo", 6, offsetof(cine_priv, cine_lo), param_help},
    {"cine_huge", 100, offsetof(cine_priv, cine_huge), param_help},
    {"cine_depth", 4, offsetof(cine_priv, cine_depth), param_help},
    {"ill_sens", 4, offsetof(cine_priv, ill_sens), param_help},
    {"noise", 48, offsetof(cine_priv, noise), param_help},
    {"debug", 0, offsetof(cine_priv, debug), param_help},
    {"order", -1, offsetof(cine_priv, order), param_help},
    {nullptr, 0, 0, nullptr},
};

void param_help(const fyrn_param *row, const fyrn_printer *printer) {
    const int index = static_cast<int>(row - params);
    const param_text &text = param_texts[index];
    if (index == debug_row) {
        printer->print_bool(row->name, text.title, text.description, row->def, "", "");
    } else if (index == order_row) {
        printer->print_enum(row->name, text.title, text.description, row->def, 3, -1, "- as the stream says;", 0,
                            " - top field first;", 1, " - bottom field first.");
    } else {
        printer->print_int(row->name, text.title, text.description, row->def, text.min, text.max);
    }
}

// ---- small helpers ----

cine_priv &priv_of(fyrn_ctx *ctx) { return *static_cast<cine_priv *>(ctx->priv); }

int32_t ill_of(const cine_priv &p, int k) { return p.slots[k].ill; }

// 4 * v, the left side of every "scaled by 4" comparison.
int64_t scaled(int64_t v) { return 4 * v; }
// k * level, the right side.
int64_t times(int32_t k, int64_t level) { return static_cast<int64_t>(k) * level; }

// A frame counts as interlaced above cine_lo / 4 times the base level.
bool interlaced(const cine_priv &p, int k, int32_t base) {
    return scaled(ill_of(p, k)) > times(p.cine_lo, base);
}

int32_t saturate(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// ---- interlacing measure ----

// Column blocks of this width are tested for a possible comb before any
// position in them is measured; the screen runs over chunks of rows.
constexpr int comb_block = 32;
constexpr int comb_chunk = 512;

// The twelve rows of one measured position: rows r and r + 2 of the frame
// supplying even rows, r + 1 and r + 3 of the one supplying odd rows.
struct quad_rows {
    const uint8_t *e0[3];
    const uint8_t *o1[3];
    const uint8_t *e2[3];
    const uint8_t *o3[3];
};

quad_rows quad_at(const fyrn_image &even, const fyrn_image &odd, int r, int x0) {
    const ptrdiff_t w = even.width;
    const uint8_t *ep[3] = {even.y_plane, even.cb_plane, even.cr_plane};
    const uint8_t *op[3] = {odd.y_plane, odd.cb_plane, odd.cr_plane};
    quad_rows q;
    for (int c = 0; c < 3; ++c) {
        q.e0[c] = ep[c] + r * w + x0;
        q.o1[c] = op[c] + (r + 1) * w + x0;
        q.e2[c] = ep[c] + (r + 2) * w + x0;
        q.o3[c] = op[c] + (r + 3) * w + x0;
    }
    return q;
}

// Marks the columns where rows a and b (Y, Cb, Cr each) differ by more
// than k in some component. A position whose three steps are not all
// marked cannot count: a step within k in every component has a squared
// length of at most 3 * k^2 <= t. Byte lanes throughout, so the screen is
// cheap next to the measure it saves on flat and still areas.
FYRN_ROW_KERNEL void mark_steps(uint8_t *__restrict big, const uint8_t *const a[3],
                                const uint8_t *const b[3], int n, uint8_t k) {
    const uint8_t *__restrict ay = a[0], *__restrict ab = a[1], *__restrict ar = a[2];
    const uint8_t *__restrict by = b[0], *__restrict bb = b[1], *__restrict br = b[2];
    for (int x = 0; x < n; ++x) {
        const uint8_t sy = static_cast<uint8_t>(std::max(ay[x], by[x]) - std::min(ay[x], by[x]));
        const uint8_t sb = static_cast<uint8_t>(std::max(ab[x], bb[x]) - std::min(ab[x], bb[x]));
        const uint8_t sr = static_cast<uint8_t>(std::max(ar[x], br[x]) - std::min(ar[x], br[x]));
        big[x] = std::max(std::max(sy, sb), sr) > k;
    }
}

FYRN_ROW_KERNEL bool all_three_any(const uint8_t *__restrict s0, const uint8_t *__restrict s1,
                                   const uint8_t *__restrict s2, int n) {
    uint8_t any = 0;
    for (int x = 0; x < n; ++x) any |= static_cast<uint8_t>(s0[x] & s1[x] & s2[x]);
    return any != 0;
}

// Counts the positions of one block of a row quad where alternate rows
// differ from both neighbours in the same direction by more than the noise
// threshold. Each step fits 16 bits; only the products need 32.
FYRN_ROW_KERNEL int32_t comb_block_count(const quad_rows &q, int n, int32_t t) {
    const uint8_t *__restrict y0 = q.e0[0], *__restrict b0 = q.e0[1], *__restrict r0 = q.e0[2];
    const uint8_t *__restrict y1 = q.o1[0], *__restrict b1 = q.o1[1], *__restrict r1 = q.o1[2];
    const uint8_t *__restrict y2 = q.e2[0], *__restrict b2 = q.e2[1], *__restrict r2 = q.e2[2];
    const uint8_t *__restrict y3 = q.o3[0], *__restrict b3 = q.o3[1], *__restrict r3 = q.o3[2];
    int32_t count = 0;
    for (int x = 0; x < n; ++x) {
        const int16_t dy = static_cast<int16_t>(y0[x] - y1[x]), db = static_cast<int16_t>(b0[x] - b1[x]),
                      dr = static_cast<int16_t>(r0[x] - r1[x]);
        const int16_t ey = static_cast<int16_t>(y2[x] - y1[x]), eb = static_cast<int16_t>(b2[x] - b1[x]),
                      er = static_cast<int16_t>(r2[x] - r1[x]);
        const int16_t gy = static_cast<int16_t>(y3[x] - y2[x]), gb = static_cast<int16_t>(b3[x] - b2[x]),
                      gr = static_cast<int16_t>(r3[x] - r2[x]);
        const int32_t de = dy * ey + db * eb + dr * er;
        const int32_t eg = ey * gy + eb * gb + er * gr;
        const int32_t dd = dy * dy + db * db + dr * dr;
        const int32_t ee = ey * ey + eb * eb + er * er;
        const int32_t gg = gy * gy + gb * gb + gr * gr;
        count += static_cast<int32_t>((de >= -3) & (eg <= 3) & (dd > t) & (ee > t) & (gg > t));
    }
    return count;
}

// No squared step, at most 3 * 255^2, exceeds a threshold this large.
constexpr int32_t max_square_sum = 3 * 255 * 255;

// The largest k with 3 * k^2 <= t, for t in 0 ... max_square_sum - 1.
constexpr uint8_t step_bound(int32_t t) {
    int k = 0;
    while (k < 254 && 3 * (k + 1) * (k + 1) <= t) ++k;
    return static_cast<uint8_t>(k);
}

}  // namespace

int32_t comb_threshold(int32_t noise) { return saturate(16 * static_cast<int64_t>(noise)); }

int comb_quads(const fyrn_image &even) { return even.height / 2 - 1; }

// The last row pair (rows h - 2 and h - 1) has no rows below it to complete a
// quad; it is left out rather than measured against clamped rows, so the
// count reads only rows inside the frame and never weighs an edge row twice.
FYRN_PLANE_KERNEL int32_t comb_rows(const fyrn_image &even, const fyrn_image &odd, int32_t threshold,
                                    int first, int end) {
    if (threshold >= max_square_sum) return 0;
    const int width = even.width;
    int32_t count = 0;
    if (threshold < 0) {
        // Every step passes a negative threshold: nothing to screen.
        for (int quad = first; quad < end; ++quad)
            for (int x0 = 0; x0 < width; x0 += comb_block)
                count += comb_block_count(quad_at(even, odd, 2 * quad, x0),
                                          std::min(comb_block, width - x0), threshold);
        return count;
    }
    const uint8_t k = step_bound(threshold);
    const ptrdiff_t w = width;
    const uint8_t *planes[2][3] = {{even.y_plane, even.cb_plane, even.cr_plane},
                                   {odd.y_plane, odd.cb_plane, odd.cr_plane}};
    // Rows 2q ... 2q + 3 of the woven frame make quad q, which shares its
    // last step with the first of quad q + 1; the screen keeps it.
    uint8_t steps[3][comb_chunk];
    for (int x0 = 0; x0 < width; x0 += comb_chunk) {
        const int n = std::min(comb_chunk, width - x0);
        const auto step = [&](uint8_t *big, int r) {
            const uint8_t *a[3], *b[3];
            for (int c = 0; c < 3; ++c) {
                a[c] = planes[r & 1][c] + r * w + x0;
                b[c] = planes[(r + 1) & 1][c] + (r + 1) * w + x0;
            }
            mark_steps(big, a, b, n, k);
        };
        uint8_t *s0 = steps[0], *s1 = steps[1], *s2 = steps[2];
        step(s0, 2 * first);
        for (int quad = first; quad < end; ++quad) {
            const int r = 2 * quad;
            step(s1, r + 1);
            step(s2, r + 2);
            for (int b = 0; b < n; b += comb_block) {
                const int m = std::min(comb_block, n - b);
                if (all_three_any(s0 + b, s1 + b, s2 + b, m))
                    count += comb_block_count(quad_at(even, odd, r, x0 + b), m, threshold);
            }
            std::swap(s0, s2);
        }
    }
    return count;
}

int32_t comb_count(const fyrn_image &even, const fyrn_image &odd, int32_t threshold) {
    return comb_rows(even, odd, threshold, 0, comb_quads(even));
}

namespace {

// Bands shorter than this cost more to hand out than they save; a band's
// own work goes in steps of it, so that the rows it copies are still in
// the cache when it measures them.
constexpr int band_quads = 8;

struct comb_job {
    const fyrn_image *even;
    const fyrn_image *odd;
    fyrn_image *copy;  // when set, receives the rows of even as they are measured
    int32_t threshold;
    int32_t *sums;
};

void comb_band(void *arg, int first, int end, int worker) {
    const comb_job &job = *static_cast<const comb_job *>(arg);
    const fyrn_image &src = *job.even;
    const int quads = comb_quads(src);
    for (int q0 = first; q0 < end; q0 += band_quads) {
        const int q1 = std::min(q0 + band_quads, end);
        if (job.copy) {
            // The last quad also covers the frame's last row pair.
            const ptrdiff_t w = src.width;
            const ptrdiff_t r0 = 2 * q0, r1 = q1 == quads ? src.height : 2 * q1;
            const size_t bytes = static_cast<size_t>((r1 - r0) * w);
            std::memcpy(job.copy->y_plane + r0 * w, src.y_plane + r0 * w, bytes);
            std::memcpy(job.copy->cb_plane + r0 * w, src.cb_plane + r0 * w, bytes);
            std::memcpy(job.copy->cr_plane + r0 * w, src.cr_plane + r0 * w, bytes);
        }
        job.sums[worker] += comb_rows(src, *job.odd, job.threshold, q0, q1);
    }
}

int32_t run_count(const cine_priv &p, comb_job &job) {
    std::fill(p.band_sums, p.band_sums + p.workers, 0);
    job.sums = p.band_sums;
    p.run_rows(comb_band, &job, comb_quads(*job.even), band_quads);
    int32_t count = 0;
    for (int k = 0; k < p.workers; ++k) count += p.band_sums[k];
    return count;
}

}  // namespace

int32_t measure(const cine_priv &p, const fyrn_image &even, const fyrn_image &odd) {
    comb_job job{&even, &odd, nullptr, p.threshold, nullptr};
    return run_count(p, job);
}

int32_t store_and_measure(const cine_priv &p, fyrn_image &slot, const fyrn_image &in) {
    comb_job job{&in, &in, &slot, p.threshold, nullptr};
    slot.interlaced = in.interlaced;
    return run_count(p, job);
}

namespace reference {

int32_t comb_count(const fyrn_image &even, const fyrn_image &odd, int32_t threshold) {
    const int w = even.width;
    const uint8_t *ep[3] = {even.y_plane, even.cb_plane, even.cr_plane};
    const uint8_t *op[3] = {odd.y_plane, odd.cb_plane, odd.cr_plane};
    int32_t count = 0;
    for (int r = 0; r + 3 < even.height; r += 2)
        for (int x = 0; x < w; ++x) {
            int64_t de = 0, eg = 0, dd = 0, ee = 0, gg = 0;
            for (int c = 0; c < 3; ++c) {
                auto at = [&](const uint8_t *plane, int row) { return int64_t{plane[static_cast<ptrdiff_t>(row) * w + x]}; };
                const int64_t a0 = at(ep[c], r), b1 = at(op[c], r + 1), a2 = at(ep[c], r + 2), b3 = at(op[c], r + 3);
                const int64_t d = a0 - b1, e = a2 - b1, g = b3 - a2;
                de += d * e;
                eg += e * g;
                dd += d * d;
                ee += e * e;
                gg += g * g;
            }
            if (de >= -3 && eg <= 3 && dd > threshold && ee > threshold && gg > threshold) ++count;
        }
    return count;
}

}  // namespace reference

int32_t merge_count(const cine_priv &p, int a) {
    const fyrn_image &first = p.slots[a].image, &second = p.slots[a + 1].image;
    if (p.bottom_first) return measure(p, first, second);
    return measure(p, second, first);
}

int32_t group_base_ill(const cine_priv &p, int a) {
    int32_t s[group];
    for (int k = 0; k < group; ++k) s[k] = ill_of(p, a + k);
    std::sort(s, s + group);
    if (s[2] - s[1] < s[3] - s[2]) return static_cast<int32_t>((int64_t{s[0]} + s[1] + s[2]) / 3);
    return static_cast<int32_t>((int64_t{s[0]} + s[1]) / 2);
}

// ---- debug trace ----

namespace {

struct marker {
    char left;
    char right;
};
constexpr marker no_mark{' ', ' '};
constexpr marker bracket{'[', ']'};
constexpr marker angle{'<', '>'};
constexpr marker paren{'(', ')'};
constexpr marker minus{'-', '-'};

constexpr marker outcome_mark(outcome o) {
    switch (o) {
    case outcome::kept: return {'+', '+'};
    case outcome::replaced: return {'-', '-'};
    case outcome::merged: break;
    }
    return {'~', '~'};
}

// 4 * v against a reference level, or 4 * v when there is no level.
int32_t ratio(int64_t v, int64_t reference) {
    return saturate(reference == 0 ? scaled(v) : scaled(v) / reference);
}

void trace(fyrn_ctx *ctx, const char *fmt, ...) FYRN_PRINTF(2, 3);

void trace(fyrn_ctx *ctx, const char *fmt, ...) {
    const cine_priv &p = priv_of(ctx);
    ctx->services.log_info("[%s] %06d(%03d): ", module_name, p.out_count, p.buffered);
    va_list args;
    va_start(args, fmt);
    ctx->services.log_vinfo(fmt, args);
    va_end(args);
}

// One row of frames from slot first: each frame's ratio to the reference
// between the markers that mark_of gives it, then the reference itself.
template <class MarkOf>
void trace_row(fyrn_ctx *ctx, int first, int count, int32_t reference, MarkOf mark_of) {
    const cine_priv &p = priv_of(ctx);
    // At most five frames to a row: 256 bytes hold the longest one.
    char line[256];
    int len = std::snprintf(line, sizeof line, "[%s] %06d(%03d): [%03d]:", module_name, p.out_count, p.buffered,
                            first);
    for (int k = first; k < first + count; ++k) {
        const marker m = mark_of(k);
        len += std::snprintf(line + len, sizeof line - len, "\t%c%d%c", m.left, ratio(ill_of(p, k), reference),
                             m.right);
    }
    std::snprintf(line + len, sizeof line - len, "\t/ %d\n", reference);
    ctx->services.log_info("%s", line);
}

// ---- phase ----

void set_phase(cine_priv &p, int c0) {
    p.cine = c0;
    p.first_group = 1;
    p.pre_cine = 0;
    if (c0 == 4) {
        // The pair straddles two groups: start the groups three slots later.
        p.pre_cine = 3;
        p.cine = 1;
    }
}

void phase_reset(cine_priv &p) {
    p.prev_ill = 0;
    p.cine = -1;
    p.weak_pos = -1;
    p.pre_cine = 0;
}

// Slot of the largest count among first ... first + count - 1; ties go to
// the oldest.
int strongest_oldest(const cine_priv &p, int first, int count) {
    int best = first;
    for (int k = first + 1; k < first + count; ++k)
        if (ill_of(p, k) > ill_of(p, best)) best = k;
    return best;
}

// Passes one slot on; every frame passed on is counted for the trace.
int pass_on(fyrn_ctx *ctx, int k) {
    cine_priv &p = priv_of(ctx);
    ++p.out_count;
    return ctx->out_image(ctx, &p.slots[k].image);
}

// The frame to fall back on in place of slot k: the slot itself, or its
// copy as it arrived when the slot has already been passed on.
const cine_slot &fallback(const cine_priv &p, int k) {
    if (k < p.passed_end && p.spare_of == k) return *p.spare;
    return p.slots[k];
}

void copy_slot(fyrn_ctx *ctx, cine_slot &dst, const cine_slot &src) {
    ctx->services.copy_image(&dst.image, &src.image);
}

}  // namespace

bool detect(fyrn_ctx *ctx) {
    cine_priv &p = priv_of(ctx);
    const int n = p.buffered;
    const int L = strongest_oldest(p, n - 5, 5);
    if (L == n - 1) return false;  // its partner has not arrived yet

    int P, N;
    if (ill_of(p, L - 1) > ill_of(p, L + 1)) {
        P = L - 1;
        N = L - 1;
    } else {
        P = L;
        N = L + 1;
    }
    if (P == n - 2) return false;  // the pair ends with the newest frame

    const int g = P == n - 5 ? n - 6 : n - 5;
    const int32_t base = group_base_ill(p, g);

    if (scaled(ill_of(p, L)) < times(p.cine_hi, base)) {
        // Weak evidence: the frames of the same phase in earlier groups
        // together stand out where the newest alone does not.
        int64_t sum = base;
        for (int k = L; k > 5; k -= 5) sum += ill_of(p, k) - base;
        if (scaled(sum) < times(p.cine_hi, base)) return false;
        if (p.debug) {
            trace(ctx, "[%03d]: WEAK CINE: base_ill=%d sum_ill[%d]=%d(%d)\n", n - 5, base, L, saturate(sum),
                  ratio(sum, base));
            trace_row(ctx, n - 5, 5, base, [&](int k) { return k == P ? bracket : k == L ? angle : no_mark; });
        }
    }

    if (p.weak_pos == -1) p.weak_pos = L;
    const int w = p.weak_pos;
    int x = L;
    if (scaled(ill_of(p, N)) < times(p.cine_lo, base)) {
        // Only one frame of the pair is clearly combed: wait for more groups
        // of the same phase, unless an earlier detection disagrees.
        const bool same = w % 5 == L % 5;
        if (same && n < 5 * int64_t{p.cine_depth} + 5) {
            p.weak_pos = L;
            return false;
        }
        x = same ? L : w;
        if (x <= 5) {
            P = x;
        } else {
            int64_t before = 0, after = 0;
            for (int xp = x; xp > 5; xp -= 5) {
                before += merge_count(p, xp - 1);
                after += merge_count(p, xp);
            }
            P = after > before ? x - 1 : x;
        }
    }

    set_phase(p, P % 5);
    if (p.debug) {
        trace(ctx, "[%03d]: CINE FOUND: base_ill=%d ill[%d]=%d(%d) cine=%d pre_cine=%d\n", n - 5, base, x,
              ill_of(p, x), ratio(ill_of(p, x), base), p.cine, p.pre_cine);
        for (int s = n % 5; s < n - 4; s += 5)
            trace_row(ctx, s, 5, base, [&](int k) { return k == P ? bracket : k == x ? angle : no_mark; });
        trace(ctx, "---\n");
    }
    return true;
}

void force_phase(fyrn_ctx *ctx) {
    cine_priv &p = priv_of(ctx);
    const int n = p.buffered;
    const int start = n > 9 ? 5 : 0;
    int64_t sum[group] = {};
    int32_t frames[group] = {};
    for (int k = start; k < n; ++k) {
        sum[k % 5] += ill_of(p, k);
        ++frames[k % 5];
    }
    int32_t avg[group];
    for (int j = 0; j < group; ++j) avg[j] = frames[j] ? static_cast<int32_t>(sum[j] / frames[j]) : 0;

    int G = 0;
    for (int j = 1; j < group; ++j)
        if (avg[j] > avg[G]) G = j;
    const int c0 = avg[(G + 4) % 5] > avg[(G + 1) % 5] ? (G + 4) % 5 : G;
    set_phase(p, c0);

    if (p.debug) {
        int64_t rest = 0;
        for (int j = 0; j < group; ++j)
            if (j != c0 && j != (c0 + 1) % 5) rest += avg[j];
        const int32_t base = static_cast<int32_t>(rest / 3);
        trace(ctx, "CINE FORCED: base_ill=%d ill[%d]=%d(%d) cine=%d pre_cine=%d\n", base, G, avg[G],
              ratio(avg[G], base), p.cine, p.pre_cine);
    }
}

bool verify_group(fyrn_ctx *ctx, int a) {
    cine_priv &p = priv_of(ctx);
    const int ci = a + p.cine;
    const auto in_pair = [&](int k) { return k == ci || k == ci + 1; };
    const auto pair_mark = [&](int k) { return k == ci ? bracket : no_mark; };
    const int32_t base = group_base_ill(p, a);

    if (p.prev_ill > 0 && base > times(p.ill_sens, p.prev_ill)) {
        if (p.debug) {
            trace(ctx, "[%03d]: CINE MISSED: base_ill=%d prev_ill=%d(%d)\n", a, base, p.prev_ill,
                  base / p.prev_ill);
            trace_row(ctx, a, 5, base, pair_mark);
        }
        phase_reset(p);
        return false;
    }

    // Strongest frame, ties going to the newest, and its stronger neighbour
    // with the group taken as a ring, ties going to the following one.
    int U = a;
    for (int k = a + 1; k < a + 5; ++k)
        if (ill_of(p, k) >= ill_of(p, U)) U = k;
    const int before = U == a ? a + 4 : U - 1;
    const int after = U == a + 4 ? a : U + 1;
    const int Z = ill_of(p, before) > ill_of(p, after) ? before : after;

    for (const int suspect : {U, Z}) {
        if (!in_pair(suspect) && interlaced(p, suspect, base)) {
            if (p.debug) {
                trace(ctx, "[%03d]: CINE MISSED: base_ill=%d ill[%d]=%d(%d) cine=%d\n", a, base, suspect,
                      ill_of(p, suspect), ratio(ill_of(p, suspect), base), p.cine);
                trace_row(ctx, a, 5, base, [&](int k) { return k == suspect ? angle : pair_mark(k); });
            }
            phase_reset(p);
            return false;
        }
    }

    if (base <= 0) return true;
    const int32_t m = merge_count(p, ci);
    if (scaled(m) > times(p.cine_hi, base)) {
        if (p.debug) {
            trace(ctx, "[%03d]: CINE MISSED: base_ill=%d merge_ill=%d(%d)\n", a, base, m, ratio(m, base));
            trace_row(ctx, a, 5, base, [&](int k) { return k == U ? angle : pair_mark(k); });
        }
        phase_reset(p);
        return false;
    }
    return true;
}

// ---- recombination, repair, output ----

outcome recombine_pair(fyrn_ctx *ctx, int a, int32_t base) {
    cine_priv &p = priv_of(ctx);
    cine_slot &F = p.slots[a];
    const cine_slot &N = p.slots[a + 1];
    const int32_t m = merge_count(p, a);
    const int64_t M = scaled(m);

    if (times(p.cine_huge, F.ill) < M) return outcome::kept;  // the merge would be far worse than F
    if (M > times(p.cine_huge, N.ill)) {
        copy_slot(ctx, F, N);
        return outcome::replaced;
    }
    if (base != 0 && M > times(p.cine_huge, base)) {
        // A telecine mismatch: fall back on a whole neighbour that is less
        // combed than the merge would be.
        if (p.debug) trace(ctx, "BAD IVTC: ill[%d]=%d(%d)\n", a, m, ratio(m, base));
        int source = -1;
        if (a + 2 < p.buffered && m > ill_of(p, a + 2)) {
            source = a + 2;
        } else if (a > 0 && m > ill_of(p, a - 1)) {
            source = a - 1;
        }
        if (source >= 0) {
            copy_slot(ctx, F, fallback(p, source));
            if (p.debug)
                trace(ctx, "REPLACED BY: ill[%d]=%d(%d)\n", source, ill_of(p, source),
                      ratio(ill_of(p, source), base));
        }
        return outcome::merged;
    }

    // F keeps its own later field and takes N's earlier one: N's top field
    // (even rows), or its bottom field (odd rows) with the bottom field first.
    const int64_t stride = F.image.width;
    uint8_t *fp[3] = {F.image.y_plane, F.image.cb_plane, F.image.cr_plane};
    const uint8_t *np[3] = {N.image.y_plane, N.image.cb_plane, N.image.cr_plane};
    for (int c = 0; c < 3; ++c)
        for (int r = p.bottom_first ? 1 : 0; r < F.image.height; r += 2)
            std::memcpy(fp[c] + r * stride, np[c] + r * stride, static_cast<size_t>(stride));
    return outcome::merged;
}

void replace_frame(fyrn_ctx *ctx, int dst, int src, int32_t base) {
    cine_priv &p = priv_of(ctx);
    if (p.debug)
        trace(ctx, "REPLACE: ill[%d]=%d(%d) BY ill[%d]=%d(%d)\n", dst, ill_of(p, dst), ratio(ill_of(p, dst), base),
              src, ill_of(p, src), ratio(ill_of(p, src), base));
    copy_slot(ctx, p.slots[dst], p.slots[src]);
    p.slots[dst].ill = p.slots[src].ill;
}

namespace {

// Chooses the frame to drop among the pre_cine slots k ... k + pre_cine - 1
// so that one frame in five is dropped in the long run; -1 when none.
int choose_skip(cine_priv &p, int k) {
    const int pre = p.pre_cine;
    if (p.delta <= 1) {
        p.delta += 5 - pre;
        return strongest_oldest(p, k, pre);
    }
    p.delta -= pre;
    return -1;
}

// Moves the frames not yet used to the front of the buffer. Exchanging the
// slot records moves whole frames without copying their pixels.
void compact(cine_priv &p, int i) {
    if (p.buffered > i) {
        std::rotate(p.slots, p.slots + i, p.slots + p.buffered);
        p.buffered -= i;
    } else {
        p.buffered = 0;
    }
}

}  // namespace

int output_pre_cine(fyrn_ctx *ctx, int end, int skipped) {
    cine_priv &p = priv_of(ctx);
    const int first = end - p.pre_cine;
    if (p.debug) {
        trace(ctx, "PRE CINE: pre_cine=%d i_skip=%d delta=%d\n", p.pre_cine, skipped, p.delta);
        trace_row(ctx, first, p.pre_cine, ill_of(p, skipped >= 0 ? skipped : first),
                  [&](int k) { return k == skipped ? minus : no_mark; });
    }
    for (int k = first; k < end; ++k)
        if (k != skipped && !pass_on(ctx, k)) return 0;
    return 1;
}

int output_groups(fyrn_ctx *ctx) {
    cine_priv &p = priv_of(ctx);
    int i = p.pre_cine;
    p.passed_end = 0;
    p.spare_of = -1;
    for (;;) {
        const int ci = i + p.cine;
        const int e = i + 4;
        const int32_t base = group_base_ill(p, i);
        p.prev_ill = base;
        const outcome result = recombine_pair(ctx, ci, base);

        if (p.first_group) {
            const int pre = p.pre_cine;
            int k = i;
            int skipped = -1;
            if (pre > 0) {
                k = i - pre;
                skipped = choose_skip(p, k);
            }
            if (ci > k && base > 0) {
                for (int j = ci - 1; j >= k + 1; --j)
                    if (interlaced(p, j, base) && ill_of(p, j) > ill_of(p, j - 1)) replace_frame(ctx, j, j - 1, base);
                for (int j = k; j <= ci - 1; ++j)
                    if (interlaced(p, j, base) && ill_of(p, j) > ill_of(p, j + 1)) replace_frame(ctx, j, j + 1, base);
            }
            if (pre > 0) {
                if (!output_pre_cine(ctx, i, skipped)) return 0;
                p.pre_cine = 0;
            }
            p.first_group = 0;
        }

        // Repairs behind the pair. With the pair at the end of the group a2
        // is the pair's own second frame.
        const int a2 = std::min(ci + 2, e);
        int repaired = 0;
        if (a2 < e && base > 0) {
            for (int j = a2; j <= e - 1; ++j)
                if (interlaced(p, j, base) && ill_of(p, j) > ill_of(p, j + 1)) {
                    replace_frame(ctx, j, j + 1, base);
                    ++repaired;
                }
            for (int j = e; j >= a2 + 1; --j)
                if (interlaced(p, j, base) && ill_of(p, j) > ill_of(p, j - 1)) {
                    replace_frame(ctx, j, j - 1, base);
                    ++repaired;
                }
        }
        // ill[ci] is still the count measured before the recombination.
        if (base > 0 && interlaced(p, a2, base) && ill_of(p, a2) > ill_of(p, ci)) {
            replace_frame(ctx, a2, ci, base);
            ++repaired;
        }
        const bool locked_on = repaired == 0;
        if (!locked_on) phase_reset(p);

        if (p.debug)
            trace_row(ctx, i, 5, base, [&](int k) {
                return k == ci ? outcome_mark(result) : k == ci + 1 ? paren : no_mark;
            });

        // A phase that holds for the next group may fall back on this
        // group's last frame, after it has gone downstream.
        if (locked_on && p.cine == 0 && p.buffered - (i + 5) > 4) {
            copy_slot(ctx, *p.spare, p.slots[e]);
            p.spare->ill = p.slots[e].ill;
            p.spare_of = e;
        }
        for (int k = i; k <= e; ++k)
            if (k != ci + 1 && !pass_on(ctx, k)) return 0;
        p.passed_end = i + 5;

        i += 5;
        if (p.cine < 0 || p.buffered - i <= 4) break;
        if (!verify_group(ctx, i)) break;
    }
    p.passed_end = 0;
    p.spare_of = -1;
    compact(p, i);
    return 1;
}

namespace {

void reset_all(cine_priv &p) {
    p.buffered = 0;
    p.cine = -1;
    p.first_group = 0;
    p.pre_cine = 0;
    p.delta = 0;
    p.prev_ill = 0;
    p.weak_pos = -1;
    p.out_count = 0;
    p.passed_end = 0;
    p.spare_of = -1;
}

// The frames left after the last complete group: the pair is still rebuilt
// when both its frames are there, but nothing is repaired.
int output_tail(fyrn_ctx *ctx) {
    cine_priv &p = priv_of(ctx);
    if (p.debug) trace(ctx, "TAIL: pre_cine=%d cine=%d\n", p.pre_cine, p.cine);
    const int pre = p.pre_cine;
    const int a = p.cine + pre;
    const int b = a + 1;
    const bool rebuild = p.cine >= 0 && b < p.buffered;
    outcome result = outcome::kept;
    if (rebuild) result = recombine_pair(ctx, a, p.prev_ill);
    if (pre > 0) {
        const int skipped = choose_skip(p, 0);
        if (!output_pre_cine(ctx, pre, skipped)) return 0;
    }
    if (p.debug)
        trace_row(ctx, pre, p.buffered - pre, ill_of(p, pre), [&](int k) {
            if (!rebuild) return no_mark;
            return k == a ? outcome_mark(result) : k == b ? paren : no_mark;
        });
    for (int k = pre; k < p.buffered; ++k)
        if (!(rebuild && k == b) && !pass_on(ctx, k)) return 0;
    return 1;
}

}  // namespace

int process_image(fyrn_ctx *ctx, fyrn_image *image) {
    cine_priv &p = priv_of(ctx);
    if (!image->interlaced && !p.progressive_warned) {
        ctx->services.log_warning("[%s] Warning: Input frame marked as progressive, processing may be inaccurate!\n",
                                  module_name);
        p.progressive_warned = 1;
    }

    // The buffer is full only when a later stage refused the frames that
    // would have made room; the run is failing, and there is no slot left.
    if (p.buffered >= p.capacity) return 0;

    cine_slot &slot = p.slots[p.buffered];
    slot.ill = store_and_measure(p, slot.image, *image);
    const int n = ++p.buffered;

    if (n - p.pre_cine <= 4) return 1;
    if (p.cine >= 0 && verify_group(ctx, p.pre_cine)) return output_groups(ctx);
    if (p.cine < 0 && n > 9 && detect(ctx)) return n - p.pre_cine > 4 ? output_groups(ctx) : 1;
    if (p.cine < 0 && n == p.capacity) {
        if (p.debug) trace(ctx, "Buffer is full (count=%d)\n", p.buffered);
        force_phase(ctx);
        return output_groups(ctx);
    }
    return 1;
}

int flush(fyrn_ctx *ctx, fyrn_image *) {
    cine_priv &p = priv_of(ctx);
    p.passed_end = 0;
    p.spare_of = -1;
    int result = 1;
    while (p.buffered > 4) {
        if (p.cine < 0) force_phase(ctx);
        if (p.buffered - p.pre_cine <= 4) break;
        if (!output_groups(ctx)) {
            result = 0;
            break;
        }
    }
    if (result && p.buffered > 0) result = output_tail(ctx);
    reset_all(p);
    return result;
}

int close(fyrn_ctx *ctx) {
    cine_priv &p = priv_of(ctx);
    ctx->services.mem_free(p.slots);
    ctx->services.mem_free(p.band_sums);
    p.slots = nullptr;
    p.band_sums = nullptr;
    p.spare = nullptr;
    return 1;
}

int m_init(fyrn_ctx *ctx) {
    const fyrn_host &host = ctx->services;
    if (ctx->height < 4) {
        host.log_error("[%s] Error: Frame height too small: h=%d < 4 !\n", module_name, ctx->height);
        return 0;
    }
    if (ctx->height % 2 != 0) {
        host.log_error("[%s] Error: Uneven frame height: h=%d !\n", module_name, ctx->height);
        return 0;
    }
    cine_priv &p = priv_of(ctx);
    if (!host.parse_args(&p, ctx->args, params, module_name)) return 0;

    // The weak detection needs cine_depth + 1 groups in the buffer.
    int64_t depth = p.depth;
    if (p.cine_depth >= depth) depth = int64_t{p.cine_depth} + 1;
    p.depth = saturate(depth);
    if (depth < 2) {
        host.log_error("[%s] Error: Depth too small: depth=%d < %d !\n", module_name, p.depth, 2);
        return 0;
    }

    // Four frames of five go on: the rate becomes 4/5 of what came in.
    int64_t fps = 4 * int64_t{ctx->fps};
    int64_t fps_div = ctx->fps_div;
    if (fps % 5 == 0) {
        fps /= 5;
    } else {
        fps_div *= 5;
    }
    if (fps > INT32_MAX || fps_div > INT32_MAX) {
        host.log_error("[%s] Error: Frame rate too large: fps=%d/%d !\n", module_name, ctx->fps, ctx->fps_div);
        return 0;
    }

    // One block: the slot records, then one pixel buffer per slot, plus the
    // spare that keeps a copy of a frame already passed on.
    const int64_t capacity = group * depth;
    const int64_t records = capacity + 1;
    const int64_t frame_bytes = 3 * int64_t{ctx->width} * ctx->height;
    const int64_t record_bytes = records * static_cast<int64_t>(sizeof(cine_slot));
    const bool fits = capacity <= INT32_MAX && frame_bytes >= 0 && frame_bytes <= INT32_MAX &&
                      records <= (INT32_MAX - record_bytes) / std::max<int64_t>(frame_bytes, 1);
    const int block_size = fits ? fyrn_size(record_bytes + records * frame_bytes) : fyrn_size_overflow;
    auto *block = static_cast<uint8_t *>(host.mem_alloc(block_size, module_name));

    p.slots = reinterpret_cast<cine_slot *>(block);
    p.capacity = static_cast<int32_t>(capacity);
    uint8_t *pixels = block + record_bytes;
    for (int64_t k = 0; k < records; ++k) {
        pixels = host.init_image(&p.slots[k].image, ctx->width, ctx->height, pixels);
        p.slots[k].ill = 0;
    }
    p.spare = &p.slots[capacity];
    p.threshold = comb_threshold(p.noise);
    p.workers = host.worker_count();
    p.run_rows = host.run_rows;
    p.band_sums = static_cast<int32_t *>(
        host.mem_alloc(fyrn_size(int64_t{p.workers} * static_cast<int64_t>(sizeof(int32_t))), module_name));
    p.bottom_first = p.order == -1 ? ctx->field_order != 0 : p.order != 0;
    reset_all(p);
    p.progressive_warned = 0;

    ctx->fps = static_cast<int>(fps);
    ctx->fps_div = static_cast<int>(fps_div);
    ctx->scan = fyrn_scan_progressive;  // the film frames, whatever their chroma flag says
    ctx->process_image = process_image;
    ctx->flush = flush;
    ctx->close = close;
    return 1;
}

void help(const fyrn_printer *printer) {
    printer->print_module(module_name, fyrn_version, fyrn_author, "Cartoon-oriented inverse telecine filter", "",
                          params);
}

}  // namespace tooncine

void register_tooncine() {
    fyrn_reg_filter("tooncine", tooncine::m_init, sizeof(tooncine::cine_priv), tooncine::help);
}
