// The frame ring of toonclean and its temporal stage. Each slot holds a
// whole frame, its three planes back to back, so that the temporal mean
// reads every slot's rows as they are, a vector of pixels at a time.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "modules/samples.h"
#include "modules/toonclean.h"

namespace toonclean {
namespace {

FYRN_ROW_KERNEL int64_t samples_of(const ring_view &ring) {
    return static_cast<int64_t>(ring.width) * ring.height;
}

// Plane pl (0 Y, 1 Cb, 2 Cr) of slot k.
FYRN_ROW_KERNEL uint8_t *slot_plane(const ring_view &ring, int k, int pl) {
    return ring.pixels + (3 * static_cast<int64_t>(k) + pl) * samples_of(ring) * ring.sample_bytes;
}

template <typename T>
FYRN_ROW_KERNEL T *slot_samples(const ring_view &ring, int k, int pl) {
    return ::samples_of<T>(slot_plane(ring, k, pl));
}

uint8_t *frame_plane(const fyrn_image &frame, int pl) {
    return pl == 0 ? frame.y_plane : pl == 1 ? frame.cb_plane : frame.cr_plane;
}

// Levels below 0 cannot come from the module (they ask for measurement);
// read as 0 they still take the centre and nothing that differs from it.
// 255 and more take everything. At 16 bits a slot is taken by the
// differences of the samples in 8-bit code values, each rounded, against
// the level as it is (256 takes everything there), as the spatial stage
// does; the means keep all 16 bits.
template <typename T>
FYRN_ROW_KERNEL T sample_level(int level) {
    if constexpr (sizeof(T) == 1) return static_cast<T>(level < 0 ? 0 : level > 255 ? 255 : level);
    return static_cast<T>(level < 0 ? 0 : level > 256 ? 256 : level);
}

// At 16 bits a slot is taken by code values and its means keep 16 bits,
// all in 16-bit lanes. A sample v is 256 vc + r, vc its code value and r
// in -128 ... 127; the n samples taken sum to 256 S + R, S the sum of their
// code values and R of their r (|R| <= 128 n). With S = a n + b,
// 0 <= b < n, the rounded mean is 256 a + floor((256 b + R + n/2) / n),
// and R is the sum of the samples less 256 times S, both wrapping mod 2^16
// where R does not. A code value is kept as vc + code_unit, so that the
// sum of a slot's taken codes carries the count in bits 11 ... 15
// (S <= 7 * 256 < code_unit); the unit vanishes from 256 times the sum.
constexpr uint16_t code_unit = 2048;

// ((v >> 7) + 1) >> 1 is (v + 128) >> 8 without a 17-bit sum.
FYRN_ROW_KERNEL uint16_t packed_code(uint16_t v) {
    return static_cast<uint16_t>((static_cast<uint16_t>(v >> 7) + 1 + 2 * code_unit) >> 1);
}

// floor(v / taken) for taken in 1 ... n (n < 8) and v below 13107: a
// multiply-high by ceil(65536 / taken), whose error stays below 5 / 65536
// a unit of v. Selected with masks, which the vectorizer takes.
template <int n>
FYRN_ROW_KERNEL uint16_t floor_quotient(uint16_t v, uint16_t taken) {
    static_assert(n < 8);
    uint16_t m = 0;
    for (int k = 2; k <= n; ++k) {
        const auto is = static_cast<uint16_t>(-static_cast<uint16_t>(taken == static_cast<uint16_t>(k)));
        m = static_cast<uint16_t>(m | (static_cast<uint16_t>((65536 + k - 1) / k) & is));
    }
    const auto quotient = static_cast<uint16_t>((static_cast<uint32_t>(v) * m) >> 16);
    const auto alone = static_cast<uint16_t>(-static_cast<uint16_t>(taken == static_cast<uint16_t>(1)));
    return static_cast<uint16_t>((v & alone) | (quotient & static_cast<uint16_t>(~alone)));
}

// The rounded mean of the taken samples from their sum and packed codes'
// sum (both mod 2^16) and their count; the dividends stay below 3400.
//
// held (ring.held_codes): the mean stays within the code value that the
// rounded mean of the code values gives, (S + n/2) / n = a + j with j 1
// where b + n/2 reaches n: 256 (a + j) - 128 ... 256 (a + j) + 127, so the
// quotient (which carries the 128) within 256 j ... 256 j + 255. Where the slots hold the spatial stage's 16-bit results,
// their fractions add up and tip a mean into the next code, and the patch
// stage after it weighs the estimate by its code values, where one code
// more or less in a patch is a different weight. Inside the code value
// the mean keeps its 16 bits.
template <int n, bool held>
FYRN_ROW_KERNEL uint16_t deep_mean(uint16_t values, uint16_t codes, uint16_t taken) {
    const auto sum = static_cast<uint16_t>(codes & (code_unit - 1));
    const uint16_t a = floor_quotient<n>(sum, taken);
    const auto b = static_cast<uint16_t>(sum - a * taken);
    const auto rest = static_cast<uint16_t>(values - (codes << 8));
    // 128 taken keeps the dividend positive.
    const auto dividend = static_cast<uint16_t>((b << 8) + rest + (taken >> 1) + 128 * taken);
    uint16_t q = floor_quotient<n>(dividend, taken);
    if constexpr (held) {
        const auto low = static_cast<uint16_t>(b + (taken >> 1) >= taken ? 256 : 0);
        q = q < low ? low : q;
        q = q > low + 255 ? static_cast<uint16_t>(low + 255) : q;
    }
    return static_cast<uint16_t>((a << 8) + q - 128);
}

// ---- windows of the recommended depths 1 to 3: 3, 5 or 7 slots ----

// Pixels are worked in blocks of one vector (two at 16 bits, which halves
// the cost of a block's start); the last block of a plane is
// moved back to end at its end, and recomputing a few pixels gives the
// same bytes, as the means are written to the frame, not to the ring.
template <typename T>
constexpr int block = sizeof(T) == 1 ? 32 : 64;

// Where the planes of the n - 1 slots other than the centre, and the
// centre's, start in the ring.
template <int n>
struct window {
    int64_t other[3][n - 1];
    int64_t centre[3];
};

// q is within level of p exactly when clamping it to [p - level, p + level],
// within the sample range, leaves it unchanged.
template <typename T>
FYRN_ROW_KERNEL T within(T q, T lo, T hi) {
    const T above = q > lo ? q : lo;
    const T clamped = above < hi ? above : hi;
    return static_cast<T>(-static_cast<T>(clamped == q));
}

// The means of pixels p ... p + block - 1 into out (the frame's planes),
// the sums in 16-bit lanes at either depth.
template <int n, typename T, bool held>
FYRN_ROW_KERNEL void mean_block(const T *__restrict ring, const window<n> &win, int64_t p, const T (&level)[3],
                                T *__restrict oy, T *__restrict ob, T *__restrict orr) {
    using sum_t = uint16_t;
    constexpr T top = static_cast<T>(~T{0});
    const T *__restrict at = ring + p;
    const window<n> w = win;
    const T ly = level[0], lb = level[1], lr = level[2];
    const auto top_y = static_cast<T>(top - ly);
    const auto top_b = static_cast<T>(top - lb);
    const auto top_r = static_cast<T>(top - lr);
    for (int i = 0; i < block<T>; ++i) {
        const T y0 = at[w.centre[0] + i], b0 = at[w.centre[1] + i], r0 = at[w.centre[2] + i];
        if constexpr (sizeof(T) == 2) {
            const uint16_t yc0 = packed_code(y0), bc0 = packed_code(b0), rc0 = packed_code(r0);
            const auto lo_y = static_cast<uint16_t>(yc0 - ly), hi_y = static_cast<uint16_t>(yc0 + ly);
            const auto lo_b = static_cast<uint16_t>(bc0 - lb), hi_b = static_cast<uint16_t>(bc0 + lb);
            const auto lo_r = static_cast<uint16_t>(rc0 - lr), hi_r = static_cast<uint16_t>(rc0 + lr);
            uint16_t sy = y0, sb = b0, sr = r0, cy = yc0, cb = bc0, cr = rc0;
            for (int k = 0; k < n - 1; ++k) {
                const T yk = at[w.other[0][k] + i], bk = at[w.other[1][k] + i], rk = at[w.other[2][k] + i];
                const uint16_t yc = packed_code(yk), bc = packed_code(bk), rc = packed_code(rk);
                const auto take = static_cast<uint16_t>(within<uint16_t>(yc, lo_y, hi_y) &
                                                        within<uint16_t>(bc, lo_b, hi_b) &
                                                        within<uint16_t>(rc, lo_r, hi_r));
                sy = static_cast<uint16_t>(sy + (yk & take));
                sb = static_cast<uint16_t>(sb + (bk & take));
                sr = static_cast<uint16_t>(sr + (rk & take));
                cy = static_cast<uint16_t>(cy + (yc & take));
                cb = static_cast<uint16_t>(cb + (bc & take));
                cr = static_cast<uint16_t>(cr + (rc & take));
            }
            const auto count = static_cast<uint16_t>(cy >> 11);
            oy[i] = deep_mean<n, held>(sy, cy, count);
            ob[i] = deep_mean<n, held>(sb, cb, count);
            orr[i] = deep_mean<n, held>(sr, cr, count);
            continue;
        }
        const auto lo_y = static_cast<T>((y0 > ly ? y0 : ly) - ly);
        const auto hi_y = static_cast<T>((y0 < top_y ? y0 : top_y) + ly);
        const auto lo_b = static_cast<T>((b0 > lb ? b0 : lb) - lb);
        const auto hi_b = static_cast<T>((b0 < top_b ? b0 : top_b) + lb);
        const auto lo_r = static_cast<T>((r0 > lr ? r0 : lr) - lr);
        const auto hi_r = static_cast<T>((r0 < top_r ? r0 : top_r) + lr);
        sum_t sy = y0, sb = b0, sr = r0;
        T minus = 0;
        for (int k = 0; k < n - 1; ++k) {
            const T yk = at[w.other[0][k] + i], bk = at[w.other[1][k] + i], rk = at[w.other[2][k] + i];
            // A slot is taken or left for all three planes together.
            const auto take = static_cast<T>(within<T>(yk, lo_y, hi_y) & within<T>(bk, lo_b, hi_b) &
                                             within<T>(rk, lo_r, hi_r));
            sy = static_cast<sum_t>(sy + (yk & take));
            sb = static_cast<sum_t>(sb + (bk & take));
            sr = static_cast<sum_t>(sr + (rk & take));
            minus = static_cast<T>(minus + take);
        }
        // The count read from minus through a widening, never as 1 - minus
        // in bytes, keeps the compiler summing the masks as they are.
        const auto taken = static_cast<uint16_t>(257 - static_cast<uint16_t>(minus));
        const auto count = static_cast<uint16_t>(minus == 0 ? 1 : taken);
        oy[i] = static_cast<T>(rounded_mean<n>(static_cast<uint16_t>(sy), count));
        ob[i] = static_cast<T>(rounded_mean<n>(static_cast<uint16_t>(sb), count));
        orr[i] = static_cast<T>(rounded_mean<n>(static_cast<uint16_t>(sr), count));
    }
}

template <int n, bool store, typename T, bool held>
FYRN_ROW_KERNEL void walk_blocks(fyrn_image &frame, const ring_view &ring, int fresh, int c,
                                 const noise_levels &levels, int64_t first, int64_t end) {
    const int64_t count = samples_of(ring);
    T *const out[3] = {::samples_of<T>(frame.y_plane), ::samples_of<T>(frame.cb_plane),
                       ::samples_of<T>(frame.cr_plane)};
    window<n> win{};
    for (int pl = 0; pl < 3; ++pl) {
        int at = 0;
        for (int k = 0; k < n; ++k)
            if (k != c) win.other[pl][at++] = (3 * static_cast<int64_t>(k) + pl) * count;
        win.centre[pl] = (3 * static_cast<int64_t>(c) + pl) * count;
    }
    const T level[3] = {sample_level<T>(levels.luma), sample_level<T>(levels.blue), sample_level<T>(levels.red)};
    // The block's fresh pixels go into their slot before the means read
    // them: a whole block at a time, a vector each.
    const auto store_block = [&](int64_t p, int64_t len) {
        if constexpr (store) {
            for (int pl = 0; pl < 3; ++pl) {
                const T *__restrict from = out[pl] + p;
                T *__restrict to = slot_samples<T>(ring, fresh, pl) + p;
                if (len == block<T>)
                    for (int i = 0; i < block<T>; ++i) to[i] = from[i];
                else
                    std::memcpy(to, from, static_cast<size_t>(len) * sizeof(T));
            }
        }
    };
    const T *pixels = ::samples_of<T>(ring.pixels);
    int64_t p = first;
    for (; p + block<T> <= end; p += block<T>) {
        store_block(p, block<T>);
        mean_block<n, T, held>(pixels, win, p, level, out[0] + p, out[1] + p, out[2] + p);
    }
    if (p < end) {
        store_block(p, end - p);
        // Moved back to end at the end: it reads only the ring.
        const int64_t q = end - block<T>;
        mean_block<n, T, held>(pixels, win, q, level, out[0] + q, out[1] + q, out[2] + q);
    }
}

// ---- any window: every pixel on its own, sums in 32 or 64 bits ----

// floor(v / n) == (v * m) >> 32 with m = ceil(2^32 / n) for every v up to
// 256 * n when n is at most 64, so small windows need no division.
constexpr int reciprocal_limit = 64;

struct reciprocal_table {
    uint64_t m[reciprocal_limit + 1];
    constexpr reciprocal_table() : m{} {
        for (int n = 1; n <= reciprocal_limit; ++n) m[n] = ((uint64_t{1} << 32) + n - 1) / n;
    }
};
constexpr reciprocal_table reciprocals;

template <bool small, typename T, bool held>
FYRN_ROW_KERNEL void walk_pixels(fyrn_image &frame, const ring_view &ring, int c, const noise_levels &levels,
                                 int64_t first, int64_t end) {
    using sum_t = std::conditional_t<small, uint32_t, uint64_t>;
    // At 16 bits the differences are of rounded codes.
    const int luma = levels.luma < 0 ? 0 : levels.luma;
    const int blue = levels.blue < 0 ? 0 : levels.blue;
    const int red = levels.red < 0 ? 0 : levels.red;
    const auto code = [](int v) { return sizeof(T) == 1 ? v : (v + 128) >> 8; };
    const int slots = ring.slots;
    const T *yc = slot_samples<T>(ring, c, 0), *bc = slot_samples<T>(ring, c, 1), *rc = slot_samples<T>(ring, c, 2);
    T *const oy = ::samples_of<T>(frame.y_plane), *const ob = ::samples_of<T>(frame.cb_plane);
    T *const orr = ::samples_of<T>(frame.cr_plane);
    for (int64_t p = first; p < end; ++p) {
        const int y0 = yc[p], b0 = bc[p], r0 = rc[p];
        sum_t sy = 0, sb = 0, sr = 0, taken = 0;
        [[maybe_unused]] sum_t cy = 0, cb = 0, cr = 0;
        for (int k = 0; k < slots; ++k) {
            const int yk = slot_samples<T>(ring, k, 0)[p];
            const int bk = slot_samples<T>(ring, k, 1)[p];
            const int rk = slot_samples<T>(ring, k, 2)[p];
            const int dy = code(yk) > code(y0) ? code(yk) - code(y0) : code(y0) - code(yk);
            const int db = code(bk) > code(b0) ? code(bk) - code(b0) : code(b0) - code(bk);
            const int dr = code(rk) > code(r0) ? code(rk) - code(r0) : code(r0) - code(rk);
            // Slot c itself always joins: a difference of 0.
            const sum_t take = (dy <= luma) & (db <= blue) & (dr <= red);
            sy += take * yk;
            sb += take * bk;
            sr += take * rk;
            if constexpr (held) {
                cy += take * code(yk);
                cb += take * code(bk);
                cr += take * code(rk);
            }
            taken += take;
        }
        const sum_t half = taken / 2;
        if constexpr (small && sizeof(T) == 1) {
            const uint64_t m = reciprocals.m[taken];
            oy[p] = static_cast<T>(((sy + half) * m) >> 32);
            ob[p] = static_cast<T>(((sb + half) * m) >> 32);
            orr[p] = static_cast<T>(((sr + half) * m) >> 32);
        } else if constexpr (!held) {
            oy[p] = static_cast<T>((sy + half) / taken);
            ob[p] = static_cast<T>((sb + half) / taken);
            orr[p] = static_cast<T>((sr + half) / taken);
        } else {
            // As deep_mean holds it.
            const auto hold = [&](sum_t s, sum_t codes) {
                const auto mean = static_cast<int64_t>((s + half) / taken);
                const auto k = static_cast<int64_t>((codes + half) / taken);
                return static_cast<T>(std::clamp<int64_t>(mean, 256 * k - 128, 256 * k + 127));
            };
            oy[p] = hold(sy, cy);
            ob[p] = hold(sb, cb);
            orr[p] = hold(sr, cr);
        }
    }
}

// The means of pixels first ... end - 1; with store, the frame's pixels
// there go into slot fresh first.
template <bool store, typename T, bool held>
FYRN_ROW_KERNEL void average(fyrn_image &frame, const ring_view &ring, int fresh, int c, const noise_levels &levels,
                             int64_t first, int64_t end) {
    const bool blocks = end - first >= block<T>;
    switch (blocks ? ring.slots : 0) {
    case 3: return walk_blocks<3, store, T, held>(frame, ring, fresh, c, levels, first, end);
    case 5: return walk_blocks<5, store, T, held>(frame, ring, fresh, c, levels, first, end);
    case 7: return walk_blocks<7, store, T, held>(frame, ring, fresh, c, levels, first, end);
    default: break;
    }
    if constexpr (store)
        for (int pl = 0; pl < 3; ++pl)
            std::memcpy(slot_samples<T>(ring, fresh, pl) + first, ::samples_of<T>(frame_plane(frame, pl)) + first,
                        static_cast<size_t>(end - first) * sizeof(T));
    if (ring.slots <= reciprocal_limit)
        walk_pixels<true, T, held>(frame, ring, c, levels, first, end);
    else
        walk_pixels<false, T, held>(frame, ring, c, levels, first, end);
}

// 16-bit rows whose means are held to their codes': a function of their
// own, as beside the others in one they slow the others' code down.
FYRN_PLANE_KERNEL void held_average_rows(fyrn_image &frame, const ring_view &ring, int fresh, int c,
                                         const noise_levels &levels, int64_t from, int64_t to) {
    if (fresh >= 0)
        average<true, uint16_t, true>(frame, ring, fresh, c, levels, from, to);
    else
        average<false, uint16_t, true>(frame, ring, 0, c, levels, from, to);
}

// Rows first ... end - 1; fresh < 0 stores nothing.
FYRN_PLANE_KERNEL void average_rows(fyrn_image &frame, const ring_view &ring, int fresh, int c,
                                    const noise_levels &levels, int first, int end) {
    const int64_t from = static_cast<int64_t>(first) * ring.width;
    const int64_t to = static_cast<int64_t>(end) * ring.width;
    const bool deep = ring.sample_bytes == 2;
    if (deep && ring.held_codes)
        held_average_rows(frame, ring, fresh, c, levels, from, to);
    else if (fresh >= 0 && deep)
        average<true, uint16_t, false>(frame, ring, fresh, c, levels, from, to);
    else if (fresh >= 0)
        average<true, uint8_t, false>(frame, ring, fresh, c, levels, from, to);
    else if (deep)
        average<false, uint16_t, false>(frame, ring, 0, c, levels, from, to);
    else
        average<false, uint8_t, false>(frame, ring, 0, c, levels, from, to);
}

struct average_job {
    fyrn_image *frame;
    const ring_view *ring;
    int fresh, c;
    noise_levels levels;
};

void average_band(void *arg, int first_row, int end_row, int) {
    auto *job = static_cast<average_job *>(arg);
    average_rows(*job->frame, *job->ring, job->fresh, job->c, job->levels, first_row, end_row);
}

void average_frame(fyrn_image &frame, const ring_view &ring, int fresh, int c, const noise_levels &levels,
                   rows_runner run) {
    average_job job{&frame, &ring, fresh, c, levels};
    run(average_band, &job, ring.height, band_rows(ring.width));
}

// Moves the columns 0 .. w/2 - 1 of the three planes between a frame and a slot.
template <bool to_slot>
void move_left_half(const fyrn_image &frame, const ring_view &ring, int slot) {
    const auto half = static_cast<size_t>(ring.width / 2) * static_cast<size_t>(ring.sample_bytes);
    for (int pl = 0; pl < 3; ++pl) {
        uint8_t *f = frame_plane(frame, pl);
        uint8_t *s = slot_plane(ring, slot, pl);
        for (int row = 0; row < ring.height; ++row) {
            const int64_t at = static_cast<int64_t>(row) * ring.width * ring.sample_bytes;
            if constexpr (to_slot)
                std::memcpy(s + at, f + at, half);
            else
                std::memcpy(f + at, s + at, half);
        }
    }
}

}  // namespace

void store_slot(const ring_view &ring, int slot, const fyrn_image &frame) {
    const auto size = static_cast<size_t>(samples_of(ring)) * static_cast<size_t>(ring.sample_bytes);
    for (int pl = 0; pl < 3; ++pl) std::memcpy(slot_plane(ring, slot, pl), frame_plane(frame, pl), size);
}

void copy_slot_pixels(const ring_view &ring, int dst, int src) {
    std::memcpy(slot_plane(ring, dst, 0), slot_plane(ring, src, 0),
                static_cast<size_t>(3 * samples_of(ring)) * static_cast<size_t>(ring.sample_bytes));
}

void save_left_half(const ring_view &ring, int slot, const fyrn_image &frame) {
    move_left_half<true>(frame, ring, slot);
}

void restore_left_half(fyrn_image &frame, const ring_view &ring, int slot) {
    move_left_half<false>(frame, ring, slot);
}

void temporal_average(fyrn_image &frame, const ring_view &ring, int c, const noise_levels &levels,
                      rows_runner run) {
    average_frame(frame, ring, -1, c, levels, run);
}

void store_and_average(fyrn_image &frame, const ring_view &ring, int w, int c, const noise_levels &levels,
                       rows_runner run) {
    average_frame(frame, ring, w, c, levels, run);
}

}  // namespace toonclean
