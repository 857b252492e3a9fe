// Tape-like noise: white Gaussian luma noise, and chroma noise of a fraction
// of the luma's bandwidth, which comes in blotches many samples wide. The
// chroma noise is white Gaussian noise summed over a box of grain x
// grain / 4 chroma samples (at least 1 row), which keeps its deviation the
// same at every sample and makes neighbouring samples share most of it.
// All integer but for the scale, a correctly rounded square root, so a clip
// is the same bytes on every machine.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "clipgen.h"

namespace clipgen {
namespace {

struct tape_stream {
    uint32_t state;
    // A Gaussian value of deviation 65536: 12 uniform 16-bit values less their mean.
    int64_t gauss() {
        int64_t sum = 0;
        for (int k = 0; k < 12; ++k) {
            state = state * 1664525U + 1013904223U;
            sum += state >> 16;
        }
        return sum - 6 * 65535;
    }
};

// Samples of 8 or 16 bits (uint8_t or uint16_t): the noise, in 1/65536 of
// an 8-bit code, is rounded to whole codes at 8 bits and to 1/256 of one at
// 16, from the same stream, so a 16-bit clip rounded comes close to the
// 8-bit one.
template <typename T>
constexpr int fraction_bits = sizeof(T) == 1 ? 16 : 8;
template <typename T>
constexpr int64_t top = sizeof(T) == 1 ? 255 : 65535;

// White noise of deviation sigma added to a plane, rounded, clipped.
template <typename T>
void white(T *plane, std::size_t count, int sigma, tape_stream &g) {
    constexpr int shift = fraction_bits<T>;
    for (std::size_t i = 0; i < count; ++i) {
        const int64_t delta = (g.gauss() * sigma + (int64_t{1} << (shift - 1))) >> shift;
        plane[i] = static_cast<T>(std::clamp<int64_t>(plane[i] + delta, 0, top<T>));
    }
}

// Blotchy noise of deviation sigma on a w x h plane: box sums of white
// noise over bw x bh samples, the box wrapping around no edge (the field
// of white noise is as large as the plane plus the box).
template <typename T>
void blotchy(T *plane, int w, int h, int sigma, int bw, int bh, tape_stream &g, std::vector<int64_t> &field,
             std::vector<int64_t> &columns) {
    constexpr int shift = fraction_bits<T> + 8;
    const int fw = w + bw - 1, fh = h + bh - 1;
    field.resize(static_cast<std::size_t>(fw) * fh);
    for (int64_t &v : field) v = g.gauss();
    // The box sum of bw * bh values of deviation 65536 has deviation
    // 65536 sqrt(bw bh): scale by sigma / sqrt(bw bh).
    const auto scale = static_cast<int64_t>(std::llround(65536.0 * sigma / std::sqrt(static_cast<double>(bw) * bh)));
    columns.assign(static_cast<std::size_t>(fw), 0);
    for (int y = 0; y < h; ++y) {
        // Column sums over rows y ... y + bh - 1 of the field.
        for (int x = 0; x < fw; ++x) {
            int64_t s = 0;
            for (int r = 0; r < bh; ++r) s += field[static_cast<std::size_t>(y + r) * fw + x];
            columns[static_cast<std::size_t>(x)] = s;
        }
        int64_t box = 0;
        for (int x = 0; x < bw - 1; ++x) box += columns[static_cast<std::size_t>(x)];
        for (int x = 0; x < w; ++x) {
            box += columns[static_cast<std::size_t>(x + bw - 1)];
            // box / 65536 * scale / 65536, rounded (to whole codes at 8
            // bits): in two steps, so that no product leaves 64 bits
            // (|box| < 2^36, scale < 2^24).
            const int64_t noise = (((box + 128) >> 8) * scale + (int64_t{1} << (shift - 1))) >> shift;
            T &v = plane[static_cast<std::size_t>(y) * w + x];
            v = static_cast<T>(std::clamp<int64_t>(v + noise, 0, top<T>));
            box -= columns[static_cast<std::size_t>(x)];
        }
    }
}

}  // namespace

bool parse_tape(std::string_view text, tape_noise &out) {
    int values[3];
    std::size_t at = 0;
    for (int k = 0; k < 3; ++k) {
        const std::size_t end = k < 2 ? text.find(',', at) : text.size();
        if (end == std::string_view::npos || end == at || end - at > 3) return false;
        int v = 0;
        for (std::size_t i = at; i < end; ++i) {
            if (text[i] < '0' || text[i] > '9') return false;
            v = v * 10 + (text[i] - '0');
        }
        values[k] = v;
        at = end + 1;
    }
    if (values[0] > 100 || values[1] > 100 || values[2] < 1 || values[2] > 64) return false;
    out = {values[0], values[1], values[2]};
    return true;
}

namespace {

// The planes of a frame of w x h luma and cw x ch chroma samples, in stream order.
template <typename T>
void add_tape_to(T *samples, int w, int h, int cw, int ch, const tape_noise &tape, uint32_t seed, int64_t n) {
    if (tape.luma <= 0 && tape.chroma <= 0) return;
    tape_stream g{seed * 2654435761U + static_cast<uint32_t>(n) * 2246822519U + 0x85ebca6bU};
    const std::size_t luma = static_cast<std::size_t>(w) * h, chroma = static_cast<std::size_t>(cw) * ch;
    if (tape.luma > 0) white(samples, luma, tape.luma, g);
    if (tape.chroma <= 0) return;
    const int bw = tape.grain, bh = std::max(1, tape.grain / 4);
    std::vector<int64_t> field, columns;
    blotchy(samples + luma, cw, ch, tape.chroma, bw, bh, g, field, columns);
    blotchy(samples + luma + chroma, cw, ch, tape.chroma, bw, bh, g, field, columns);
}

}  // namespace

void add_tape_noise(frame420 &frame, const tape_noise &tape, uint32_t seed, int64_t n) {
    add_tape_to(frame.bytes.data(), frame.w, frame.h, frame.cw, frame.ch, tape, seed, n);
}

void add_tape_noise(std::vector<uint16_t> &samples, int w, int h, int cw, int ch, const tape_noise &tape,
                    uint32_t seed, int64_t n) {
    add_tape_to(samples.data(), w, h, cw, ch, tape, seed, n);
}

}  // namespace clipgen
