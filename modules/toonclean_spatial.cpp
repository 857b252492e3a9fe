// Edge-preserving spatial filter for toonclean: every pixel becomes the
// rounded mean of itself and those of its eight neighbours that lie within
// the noise level, so a neighbour across an edge never blurs it.
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "modules/toonclean.h"

namespace toonclean {
namespace {

// Inner pixels are worked in blocks: their new values are computed from the
// rows as they were, into a block on the stack, and written back after.
constexpr int block_size = 256;

// A pixel on the plane's border always takes its mean, whatever the number
// of neighbours taken. up or down is null on the first or last row.
FYRN_ROW_KERNEL uint8_t border_pixel(const uint8_t *up, const uint8_t *row, const uint8_t *down, int x, int w,
                     int level, uint64_t &change) {
    const int c = row[x];
    int sum = c;
    int count = 1;
    const int first = x > 0 ? x - 1 : x;
    const int last = x + 1 < w ? x + 1 : x;
    for (const uint8_t *r : {up, row, down}) {
        if (r == nullptr) continue;
        for (int i = first; i <= last; ++i) {
            if (r == row && i == x) continue;
            const int q = r[i];
            const int d = q > c ? q - c : c - q;
            if (d <= level) {
                sum += q;
                ++count;
            }
        }
    }
    const int value = (sum + count / 2) / count;
    change += static_cast<uint64_t>((value - c) * (value - c));
    return static_cast<uint8_t>(value);
}

// floor(v / n) for n = 6 ... 9 as a multiply-high: ceil(65536 / n) is
// exact for every v below 2^16 / 8, far above what a window can sum to.
// Built from masks rather than a chain of selects, which the vectorizer
// refuses.
FYRN_ROW_KERNEL uint16_t reciprocal(uint16_t n) {
    const auto is = [n](uint16_t k) { return static_cast<uint16_t>(-static_cast<uint16_t>(n == k)); };
    return static_cast<uint16_t>(7282 + (910 & is(8)) + (2081 & is(7)) + (3641 & is(6)));
}

FYRN_ROW_KERNEL uint16_t divide(uint16_t v, uint16_t n) {
    return static_cast<uint16_t>((static_cast<uint32_t>(v) * reciprocal(n)) >> 16);
}

// Hands the eight neighbours of inner pixel i to take.
template <typename Take>
FYRN_ROW_KERNEL void each_neighbour(const uint8_t *up, const uint8_t *row, const uint8_t *down, int i, Take &take) {
    take(up[i - 1]);
    take(up[i]);
    take(up[i + 1]);
    take(row[i - 1]);
    take(row[i + 1]);
    take(down[i - 1]);
    take(down[i]);
    take(down[i + 1]);
}

// An inner pixel changes only with five or more of its neighbours taken.
FYRN_ROW_KERNEL uint8_t inner_value(uint16_t mean, uint16_t count, uint8_t c) {
    return count >= 6 ? static_cast<uint8_t>(mean) : c;
}

FYRN_ROW_KERNEL uint16_t squared_change(uint8_t value, uint8_t c) {
    // At most 255^2: 16 bits, which SSE2 multiplies in one step.
    const auto d = static_cast<int16_t>(value - c);
    return static_cast<uint16_t>(d * d);
}

// New values of len inner pixels of an inner row into out; up, row and down
// point at the first of them. Returns the sum of squared changes. All
// arithmetic stays in 16-bit lanes.
FYRN_ROW_KERNEL uint32_t inner_block(const uint8_t *up, const uint8_t *row, const uint8_t *down, int len, uint16_t level,
                     uint8_t *__restrict out) {
    uint32_t change = 0;
    for (int i = 0; i < len; ++i) {
        const uint16_t c = row[i];
        uint16_t sum = c;
        uint16_t count = 1;
        const auto take = [c, level, &sum, &count](uint16_t q) {
            const uint16_t d = q > c ? static_cast<uint16_t>(q - c) : static_cast<uint16_t>(c - q);
            const auto taken = static_cast<uint16_t>(-static_cast<uint16_t>(d <= level));
            sum = static_cast<uint16_t>(sum + (q & taken));
            count = static_cast<uint16_t>(count - taken);
        };
        each_neighbour(up, row, down, i, take);
        const uint8_t value = inner_value(divide(static_cast<uint16_t>(sum + (count >> 1)), count), count,
                                          static_cast<uint8_t>(c));
        out[i] = value;
        change += squared_change(value, static_cast<uint8_t>(c));
    }
    return change;
}

// The typical levels are small: up to 15, the differences of the eight
// neighbours to the centre sum to at most 120 in magnitude, so the window
// is summed in 8-bit lanes, twice as many per vector.
constexpr int small_level = 15;

FYRN_ROW_KERNEL uint32_t inner_block_small(const uint8_t *up, const uint8_t *row, const uint8_t *down, int len, uint8_t level,
                           uint8_t *__restrict out) {
    uint32_t change = 0;
    for (int i = 0; i < len; ++i) {
        const uint8_t c = row[i];
        int8_t diff_sum = 0;
        uint8_t count = 1;
        const auto take = [c, level, &diff_sum, &count](uint8_t q) {
            const uint8_t d = q > c ? static_cast<uint8_t>(q - c) : static_cast<uint8_t>(c - q);
            const auto taken = static_cast<uint8_t>(-static_cast<uint8_t>(d <= level));
            diff_sum = static_cast<int8_t>(diff_sum + static_cast<int8_t>(static_cast<uint8_t>(q - c) & taken));
            count = static_cast<uint8_t>(count - static_cast<int8_t>(taken));
        };
        each_neighbour(up, row, down, i, take);
        // (n c + diff_sum + n/2) / n = c + floor((diff_sum + n/2) / n); 16 n
        // added keeps the dividend positive for every n of 6 and more.
        const auto shifted = static_cast<uint16_t>(diff_sum + (count >> 1) + 16 * count);
        const auto mean = static_cast<uint16_t>(c + divide(shifted, count) - 16);
        const uint8_t value = inner_value(mean, count, c);
        out[i] = value;
        change += squared_change(value, c);
    }
    return change;
}

}  // namespace

FYRN_PLANE_KERNEL uint64_t filter_pass(uint8_t *plane, int w, int h, uint8_t *line, int level) {
    if (level < 0) return 0;  // no neighbour is ever taken: nothing changes
    const int clamped = level > 255 ? 255 : level;
    const auto level8 = static_cast<uint8_t>(clamped);
    uint64_t change = 0;
    uint8_t out[block_size];
    for (int y = 0; y < h; ++y) {
        uint8_t *row = plane + static_cast<ptrdiff_t>(y) * w;
        // line holds the row above as it was before the pass.
        const uint8_t *up = y > 0 ? line : nullptr;
        const uint8_t *down = y + 1 < h ? row + w : nullptr;
        // Writing back lags one pixel behind the computation: pixel x + 1
        // still needs the old values at x of this row and of line.
        uint8_t pending = border_pixel(up, row, down, 0, w, clamped, change);
        int x = 1;
        while (x < w - 1) {
            const int len = w - 1 - x < block_size ? w - 1 - x : block_size;
            if (up != nullptr && down != nullptr) {
                change += clamped <= small_level ? inner_block_small(up + x, row + x, down + x, len, level8, out)
                                                 : inner_block(up + x, row + x, down + x, len, level8, out);
            } else {
                for (int i = 0; i < len; ++i) out[i] = border_pixel(up, row, down, x + i, w, clamped, change);
            }
            line[x - 1] = row[x - 1];
            row[x - 1] = pending;
            for (int i = 0; i + 1 < len; ++i) {
                line[x + i] = row[x + i];
                row[x + i] = out[i];
            }
            pending = out[len - 1];
            x += len;
        }
        const uint8_t last = border_pixel(up, row, down, w - 1, w, clamped, change);
        line[w - 2] = row[w - 2];
        row[w - 2] = pending;
        line[w - 1] = row[w - 1];
        row[w - 1] = last;
    }
    return change;
}

void filter_plane(uint8_t *plane, int w, int h, int level, int s, uint8_t *line, trace_fn debug) {
    const double per_sample = 1.0 / (static_cast<double>(w) * h);
    if (debug != nullptr) debug("filter_plane(denoise=%.2f, level=%d): ", s * 0.0078125, level);
    uint64_t previous = filter_pass(plane, w, h, line, level);
    if (debug != nullptr) debug("sqd=%.4f", static_cast<double>(previous) / (static_cast<double>(w) * h));
    for (;;) {
        const uint64_t change = filter_pass(plane, w, h, line, level);
        if (debug != nullptr) debug(", %.4f", static_cast<double>(change) * per_sample);
        // Both sides stay far below 2^64: a change is at most 255^2 per sample.
        if (change == 0 || 128 * change >= static_cast<uint64_t>(s) * previous) break;
        previous = change;
    }
    if (debug != nullptr) debug("\n");
}

void filter_frame(fyrn_image &frame, const noise_levels &levels, int s, uint8_t *line, trace_fn debug) {
    const struct {
        const char *label;
        uint8_t *plane;
        int level;
    } planes[] = {{"[%s] LUMA: ", frame.y_plane, levels.luma},
                  {"[%s] BLUE: ", frame.cb_plane, levels.blue},
                  {"[%s] RED: ", frame.cr_plane, levels.red}};
    for (const auto &p : planes) {
        if (p.level <= 0) continue;
        if (debug != nullptr) debug(p.label, module_name);
        filter_plane(p.plane, frame.width, frame.height, p.level, s, line, debug);
    }
}

}  // namespace toonclean
