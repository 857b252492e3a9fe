// The frame ring of toonclean and its temporal stage. The slots are
// interleaved by pixel, so the samples of one pixel across the whole window
// are one run of bytes and the temporal mean reads the ring front to back.
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "modules/toonclean.h"

namespace toonclean {
namespace {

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

// Levels below 0 cannot come from the module (they ask for measurement);
// read as 0 they still take the centre and nothing that differs from it.
FYRN_ROW_KERNEL int admitted(int level) { return level < 0 ? 0 : level; }

FYRN_ROW_KERNEL int64_t samples_of(const ring_view &ring) { return static_cast<int64_t>(ring.width) * ring.height; }

// The temporal mean of slot c for every pixel, into the frame. With store,
// the frame's pixel first goes into slot w, so a streaming frame is stored
// and the window averaged in the same walk over the ring. Small windows sum
// in 32 bits and divide by reciprocal; huge ones need 64-bit sums.
template <bool small, bool store>
FYRN_ROW_KERNEL void walk_ring(fyrn_image &frame, const ring_view &ring, int w, int c, const noise_levels &levels) {
    using sum_t = std::conditional_t<small, uint32_t, uint64_t>;
    const int luma = admitted(levels.luma);
    const int blue = admitted(levels.blue);
    const int red = admitted(levels.red);
    const int slots = ring.slots;
    const int64_t count = samples_of(ring);
    const int64_t stride = 3 * static_cast<int64_t>(slots);
    uint8_t *run = ring.pixels;
    uint8_t *y_plane = frame.y_plane;
    uint8_t *cb_plane = frame.cb_plane;
    uint8_t *cr_plane = frame.cr_plane;
    for (int64_t p = 0; p < count; ++p, run += stride) {
        if constexpr (store) {
            run[3 * w] = y_plane[p];
            run[3 * w + 1] = cb_plane[p];
            run[3 * w + 2] = cr_plane[p];
        }
        const int y0 = run[3 * c];
        const int b0 = run[3 * c + 1];
        const int r0 = run[3 * c + 2];
        sum_t sy = 0, sb = 0, sr = 0, taken = 0;
        for (int k = 0; k < slots; ++k) {
            const int yk = run[3 * k];
            const int bk = run[3 * k + 1];
            const int rk = run[3 * k + 2];
            const int dy = yk > y0 ? yk - y0 : y0 - yk;
            const int db = bk > b0 ? bk - b0 : b0 - bk;
            const int dr = rk > r0 ? rk - r0 : r0 - rk;
            // Bitwise, not short-circuit: noise makes a branch here unpredictable.
            const sum_t take = (dy <= luma) & (db <= blue) & (dr <= red);
            sy += take * yk;
            sb += take * bk;
            sr += take * rk;
            taken += take;
        }
        const sum_t half = taken / 2;
        if constexpr (small) {
            const uint64_t m = reciprocals.m[taken];
            y_plane[p] = static_cast<uint8_t>(((sy + half) * m) >> 32);
            cb_plane[p] = static_cast<uint8_t>(((sb + half) * m) >> 32);
            cr_plane[p] = static_cast<uint8_t>(((sr + half) * m) >> 32);
        } else {
            y_plane[p] = static_cast<uint8_t>((sy + half) / taken);
            cb_plane[p] = static_cast<uint8_t>((sb + half) / taken);
            cr_plane[p] = static_cast<uint8_t>((sr + half) / taken);
        }
    }
}

// Windows of the recommended depths 1 to 3 are worked in blocks of pixels:
// the runs of a block are split into small planes, one per slot and colour,
// over which the means of the whole block are computed in 16-bit lanes.
constexpr int block_pixels = 64;

FYRN_ROW_KERNEL uint8_t byte_level(int level) { return static_cast<uint8_t>(level < 0 ? 0 : level > 255 ? 255 : level); }

template <int n, bool store>
FYRN_ROW_KERNEL void walk_blocks(fyrn_image &frame, const ring_view &ring, int w, int c, const noise_levels &levels) {
    const uint8_t luma = byte_level(levels.luma);
    const uint8_t blue = byte_level(levels.blue);
    const uint8_t red = byte_level(levels.red);
    const int64_t count = samples_of(ring);
    uint8_t *planes[3] = {frame.y_plane, frame.cb_plane, frame.cr_plane};
    uint8_t split[n][3][block_pixels];
    for (int64_t first = 0; first < count; first += block_pixels) {
        const int len = static_cast<int>(count - first < block_pixels ? count - first : block_pixels);
        uint8_t *runs = ring.pixels + first * 3 * n;
        for (int i = 0; i < len; ++i) {
            uint8_t *run = runs + i * 3 * n;
            if constexpr (store)
                for (int pl = 0; pl < 3; ++pl) run[3 * w + pl] = planes[pl][first + i];
            for (int k = 0; k < n; ++k)
                for (int pl = 0; pl < 3; ++pl) split[k][pl][i] = run[3 * k + pl];
        }
        const uint8_t *y0 = split[c][0];
        const uint8_t *b0 = split[c][1];
        const uint8_t *r0 = split[c][2];
        uint8_t *y_out = planes[0] + first;
        uint8_t *b_out = planes[1] + first;
        uint8_t *r_out = planes[2] + first;
        for (int i = 0; i < len; ++i) {
            uint16_t sy = 0, sb = 0, sr = 0, taken = 0;
            for (int k = 0; k < n; ++k) {
                const uint8_t yk = split[k][0][i], bk = split[k][1][i], rk = split[k][2][i];
                const uint8_t dy = yk > y0[i] ? yk - y0[i] : y0[i] - yk;
                const uint8_t db = bk > b0[i] ? bk - b0[i] : b0[i] - bk;
                const uint8_t dr = rk > r0[i] ? rk - r0[i] : r0[i] - rk;
                const auto take = static_cast<uint16_t>(-static_cast<uint16_t>((dy <= luma) & (db <= blue) & (dr <= red)));
                sy = static_cast<uint16_t>(sy + (yk & take));
                sb = static_cast<uint16_t>(sb + (bk & take));
                sr = static_cast<uint16_t>(sr + (rk & take));
                taken = static_cast<uint16_t>(taken - take);
            }
            y_out[i] = static_cast<uint8_t>(rounded_mean<n>(sy, taken));
            b_out[i] = static_cast<uint8_t>(rounded_mean<n>(sb, taken));
            r_out[i] = static_cast<uint8_t>(rounded_mean<n>(sr, taken));
        }
    }
}

template <bool store>
FYRN_ROW_KERNEL void average(fyrn_image &frame, const ring_view &ring, int w, int c, const noise_levels &levels) {
    switch (ring.slots) {
    case 3: return walk_blocks<3, store>(frame, ring, w, c, levels);
    case 5: return walk_blocks<5, store>(frame, ring, w, c, levels);
    case 7: return walk_blocks<7, store>(frame, ring, w, c, levels);
    default:
        if (ring.slots <= reciprocal_limit)
            walk_ring<true, store>(frame, ring, w, c, levels);
        else
            walk_ring<false, store>(frame, ring, w, c, levels);
    }
}

// Moves the columns 0 .. w/2 - 1 between a frame and a slot.
template <bool to_slot>
void move_left_half(uint8_t *y, uint8_t *cb, uint8_t *cr, const ring_view &ring, int slot) {
    const int half = ring.width / 2;
    const int64_t stride = 3 * static_cast<int64_t>(ring.slots);
    for (int row = 0; row < ring.height; ++row) {
        const int64_t first = static_cast<int64_t>(row) * ring.width;
        uint8_t *s = ring.pixels + first * stride + 3 * slot;
        for (int x = 0; x < half; ++x, s += stride) {
            const int64_t p = first + x;
            if constexpr (to_slot) {
                s[0] = y[p];
                s[1] = cb[p];
                s[2] = cr[p];
            } else {
                y[p] = s[0];
                cb[p] = s[1];
                cr[p] = s[2];
            }
        }
    }
}

}  // namespace

void store_slot(const ring_view &ring, int slot, const fyrn_image &frame) {
    const int64_t count = samples_of(ring);
    const int64_t stride = 3 * static_cast<int64_t>(ring.slots);
    uint8_t *s = ring.pixels + 3 * slot;
    for (int64_t p = 0; p < count; ++p, s += stride) {
        s[0] = frame.y_plane[p];
        s[1] = frame.cb_plane[p];
        s[2] = frame.cr_plane[p];
    }
}

void copy_slot_pixels(const ring_view &ring, int dst, int src) {
    const int64_t count = samples_of(ring);
    const int64_t stride = 3 * static_cast<int64_t>(ring.slots);
    uint8_t *run = ring.pixels;
    for (int64_t p = 0; p < count; ++p, run += stride) {
        run[3 * dst] = run[3 * src];
        run[3 * dst + 1] = run[3 * src + 1];
        run[3 * dst + 2] = run[3 * src + 2];
    }
}

void save_left_half(const ring_view &ring, int slot, const fyrn_image &frame) {
    move_left_half<true>(frame.y_plane, frame.cb_plane, frame.cr_plane, ring, slot);
}

void restore_left_half(fyrn_image &frame, const ring_view &ring, int slot) {
    move_left_half<false>(frame.y_plane, frame.cb_plane, frame.cr_plane, ring, slot);
}

FYRN_PLANE_KERNEL void temporal_average(fyrn_image &frame, const ring_view &ring, int c, const noise_levels &levels) {
    average<false>(frame, ring, 0, c, levels);
}

FYRN_PLANE_KERNEL void store_and_average(fyrn_image &frame, const ring_view &ring, int w, int c,
                       const noise_levels &levels) {
    average<true>(frame, ring, w, c, levels);
}

}  // namespace toonclean
