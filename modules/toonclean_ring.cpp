// The frame ring of toonclean and its temporal stage. Each slot holds a
// whole frame, its three planes back to back, so that the temporal mean
// reads every slot's rows as they are, a vector of pixels at a time.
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

// A 16-bit sample in 8-bit code values, rounded (0 ... 256).
FYRN_ROW_KERNEL uint16_t code_of(uint16_t v) { return static_cast<uint16_t>((v + 128u) >> 8); }

// (sum + taken / 2) / taken of 16-bit samples, taken in 1 ... 7: with the
// sum below 2^19, (v m) >> 22 with m = ceil(2^22 / taken) errs by less
// than 1/8, short of the 1/7 a quotient that is no integer keeps from the
// next. Selected with masks, which the vectorizer takes.
FYRN_ROW_KERNEL uint16_t deep_mean(uint32_t sum, uint32_t taken) {
    const auto is = [taken](uint32_t k) { return static_cast<uint32_t>(-static_cast<uint32_t>(taken == k)); };
    const uint32_t m = (4194304u & is(1)) | (2097152u & is(2)) | (1398102u & is(3)) | (1048576u & is(4)) |
                       (838861u & is(5)) | (699051u & is(6)) | (599187u & is(7));
    const uint32_t v = sum + taken / 2;
    return static_cast<uint16_t>((static_cast<uint64_t>(v) * m) >> 22);
}

// A 16-bit mean held within the code value that the same mean of the
// samples' code values gives (ring.held_codes): where the slots hold the
// spatial stage's 16-bit results, their fractions add up and tip a mean
// into the next code, and the patch stage after it weighs the estimate by
// its code values, where one code more or less in a patch is a different
// weight. Inside the code value the mean keeps its 16 bits.
FYRN_ROW_KERNEL uint16_t held_mean(uint32_t mean, uint32_t code) {
    const int32_t low = static_cast<int32_t>(code * 256) - 128;
    const int32_t high = static_cast<int32_t>(code * 256) + 127;
    const auto m = static_cast<int32_t>(mean);
    return static_cast<uint16_t>(m < low ? low : m > high ? high : m);
}

// ---- windows of the recommended depths 1 to 3: 3, 5 or 7 slots ----

// Pixels are worked in blocks of one vector; the last block of a plane is
// moved back to end at its end, and recomputing a few pixels gives the
// same bytes, as the means are written to the frame, not to the ring.
constexpr int block = 32;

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

// The means of pixels p ... p + block - 1 into out (the frame's planes).
// At 8 bits the sums fit 16-bit lanes; at 16 they take 32.
template <int n, typename T, bool held>
FYRN_ROW_KERNEL void mean_block(const T *__restrict ring, const window<n> &win, int64_t p, const T (&level)[3],
                                T *__restrict oy, T *__restrict ob, T *__restrict orr) {
    using sum_t = std::conditional_t<sizeof(T) == 1, uint16_t, uint32_t>;
    constexpr T top = static_cast<T>(~T{0});
    const T *__restrict at = ring + p;
    const window<n> w = win;
    const T ly = level[0], lb = level[1], lr = level[2];
    const auto top_y = static_cast<T>(top - ly);
    const auto top_b = static_cast<T>(top - lb);
    const auto top_r = static_cast<T>(top - lr);
    for (int i = 0; i < block; ++i) {
        const T y0 = at[w.centre[0] + i], b0 = at[w.centre[1] + i], r0 = at[w.centre[2] + i];
        if constexpr (sizeof(T) == 2) {
            // Differences of rounded codes against the level: |qc - pc| <= level.
            const int32_t yc0 = code_of(y0), bc0 = code_of(b0), rc0 = code_of(r0);
            uint32_t sy = y0, sb = b0, sr = r0, count = 1;
            uint32_t cy = yc0, cb = bc0, cr = rc0;
            for (int k = 0; k < n - 1; ++k) {
                const T yk = at[w.other[0][k] + i], bk = at[w.other[1][k] + i], rk = at[w.other[2][k] + i];
                const int32_t yck = code_of(yk), bck = code_of(bk), rck = code_of(rk);
                const int32_t dy = yck - yc0, db = bck - bc0, dr = rck - rc0;
                const uint32_t take = (dy <= ly && -dy <= ly && db <= lb && -db <= lb && dr <= lr && -dr <= lr) ? 1u : 0u;
                sy += yk * take;
                sb += bk * take;
                sr += rk * take;
                if constexpr (held) {
                    cy += static_cast<uint32_t>(yck) * take;
                    cb += static_cast<uint32_t>(bck) * take;
                    cr += static_cast<uint32_t>(rck) * take;
                }
                count += take;
            }
            if constexpr (held) {
                oy[i] = held_mean(deep_mean(sy, count), deep_mean(cy, count));
                ob[i] = held_mean(deep_mean(sb, count), deep_mean(cb, count));
                orr[i] = held_mean(deep_mean(sr, count), deep_mean(cr, count));
            } else {
                oy[i] = deep_mean(sy, count);
                ob[i] = deep_mean(sb, count);
                orr[i] = deep_mean(sr, count);
            }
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

template <int n, bool store, typename T>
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
                if (len == block)
                    for (int i = 0; i < block; ++i) to[i] = from[i];
                else
                    std::memcpy(to, from, static_cast<size_t>(len) * sizeof(T));
            }
        }
    };
    const T *pixels = ::samples_of<T>(ring.pixels);
    const auto means = [&](int64_t p) {
        if (sizeof(T) == 2 && ring.held_codes)
            mean_block<n, T, true>(pixels, win, p, level, out[0] + p, out[1] + p, out[2] + p);
        else
            mean_block<n, T, false>(pixels, win, p, level, out[0] + p, out[1] + p, out[2] + p);
    };
    int64_t p = first;
    for (; p + block <= end; p += block) {
        store_block(p, block);
        means(p);
    }
    if (p < end) {
        store_block(p, end - p);
        // Moved back to end at the end: it reads only the ring.
        means(end - block);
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

template <bool small, typename T>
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
        sum_t cy = 0, cb = 0, cr = 0;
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
            if constexpr (sizeof(T) == 2) {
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
        } else if (sizeof(T) == 1 || !ring.held_codes) {
            oy[p] = static_cast<T>((sy + half) / taken);
            ob[p] = static_cast<T>((sb + half) / taken);
            orr[p] = static_cast<T>((sr + half) / taken);
        } else {
            oy[p] = held_mean(static_cast<uint32_t>((sy + half) / taken), static_cast<uint32_t>((cy + half) / taken));
            ob[p] = held_mean(static_cast<uint32_t>((sb + half) / taken), static_cast<uint32_t>((cb + half) / taken));
            orr[p] = held_mean(static_cast<uint32_t>((sr + half) / taken), static_cast<uint32_t>((cr + half) / taken));
        }
    }
}

// The means of pixels first ... end - 1; with store, the frame's pixels
// there go into slot fresh first.
template <bool store, typename T>
FYRN_ROW_KERNEL void average(fyrn_image &frame, const ring_view &ring, int fresh, int c, const noise_levels &levels,
                             int64_t first, int64_t end) {
    const bool blocks = end - first >= block;
    switch (blocks ? ring.slots : 0) {
    case 3: return walk_blocks<3, store, T>(frame, ring, fresh, c, levels, first, end);
    case 5: return walk_blocks<5, store, T>(frame, ring, fresh, c, levels, first, end);
    case 7: return walk_blocks<7, store, T>(frame, ring, fresh, c, levels, first, end);
    default: break;
    }
    if constexpr (store)
        for (int pl = 0; pl < 3; ++pl)
            std::memcpy(slot_samples<T>(ring, fresh, pl) + first, ::samples_of<T>(frame_plane(frame, pl)) + first,
                        static_cast<size_t>(end - first) * sizeof(T));
    if (ring.slots <= reciprocal_limit)
        walk_pixels<true, T>(frame, ring, c, levels, first, end);
    else
        walk_pixels<false, T>(frame, ring, c, levels, first, end);
}

// Rows first ... end - 1; fresh < 0 stores nothing.
FYRN_PLANE_KERNEL void average_rows(fyrn_image &frame, const ring_view &ring, int fresh, int c,
                                    const noise_levels &levels, int first, int end) {
    const int64_t from = static_cast<int64_t>(first) * ring.width;
    const int64_t to = static_cast<int64_t>(end) * ring.width;
    const bool deep = ring.sample_bytes == 2;
    if (fresh >= 0 && deep)
        average<true, uint16_t>(frame, ring, fresh, c, levels, from, to);
    else if (fresh >= 0)
        average<true, uint8_t>(frame, ring, fresh, c, levels, from, to);
    else if (deep)
        average<false, uint16_t>(frame, ring, 0, c, levels, from, to);
    else
        average<false, uint8_t>(frame, ring, 0, c, levels, from, to);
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
