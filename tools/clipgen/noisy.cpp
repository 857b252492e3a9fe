// Material for measuring denoisers: scenes that are hard on a noise
// estimate (dense line art, small coloured detail, dark pictures) and noise
// of a known standard deviation, Gaussian or uniform. All integer, so a
// clip is the same bytes on every machine.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "clipgen.h"
#include "draw.h"

namespace clipgen {
namespace {

void fill(picture &p, colour c) {
    std::fill(p.y.begin(), p.y.end(), c.y);
    std::fill(p.cb.begin(), p.cb.end(), c.cb);
    std::fill(p.cr.begin(), p.cr.end(), c.cr);
}

// A stroke from (x0, y0) to (x1, y1) with a square pen of side pen.
void stroke(picture &p, int x0, int y0, int x1, int y1, int pen, colour c) {
    const int steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
    for (int i = 0; i <= steps; ++i) {
        const int x = steps == 0 ? x0 : x0 + ((x1 - x0) * i + steps / 2) / steps;
        const int y = steps == 0 ? y0 : y0 + ((y1 - y0) * i + steps / 2) / steps;
        for (int dy = 0; dy < pen; ++dy)
            for (int dx = 0; dx < pen; ++dx) put(p, x + dx, y + dy, c);
    }
}

constexpr colour ink{24, 128, 128};

// Outlined ellipses that glide over the scene, as in the plain scene, so the
// temporal stage meets motion over a still background.
void moving_shapes(picture &p, int64_t t, uint32_t seed, const colour *fills, int fill_count) {
    const int w = p.w, h = p.h;
    const int border = std::max(1, std::min(w, h) / 120) + 1;
    for (int s = 0; s < 2; ++s) {
        const uint32_t r = mix(seed * 2246822519U + static_cast<uint32_t>(s) * 3266489917U + 7);
        const int rx = std::max(2, w / 14 + static_cast<int>(r % static_cast<uint32_t>(std::max(w / 20, 1))));
        const int ry = std::max(2, h / 12 + static_cast<int>((r >> 8) % static_cast<uint32_t>(std::max(h / 20, 1))));
        const int speed = 1 + static_cast<int>((r >> 16) % 3);
        const int span = std::max(w - 2 * rx, 1);
        const int64_t phase = (static_cast<int64_t>(r >> 20) % span + t * speed) % (2 * span);
        const int cx = rx + static_cast<int>(phase < span ? phase : 2 * span - phase);
        const int cy = h / 3 + static_cast<int>((static_cast<int64_t>(s) * h) / 3);
        const colour c = fills[(r >> 12) % static_cast<uint32_t>(fill_count)];
        const int64_t rx2 = int64_t{rx} * rx, ry2 = int64_t{ry} * ry;
        const int64_t ix = std::max(rx - border, 1), iy = std::max(ry - border, 1);
        for (int y = std::max(cy - ry, 0); y <= std::min(cy + ry, h - 1); ++y)
            for (int x = std::max(cx - rx, 0); x <= std::min(cx + rx, w - 1); ++x) {
                const int64_t dx = x - cx, dy = y - cy;
                if (dx * dx * ry2 + dy * dy * rx2 > rx2 * ry2) continue;
                put(p, x, y, dx * dx * iy * iy + dy * dy * ix * ix <= ix * ix * iy * iy ? c : ink);
            }
    }
}

// Ink drawing that covers about a third of the picture: strokes at every
// angle, cross-hatched panels and small outlined boxes, on tinted paper.
void line_art(picture &p, int64_t t, uint32_t seed) {
    const int w = p.w, h = p.h;
    fill(p, {222, 122, 134});
    const int unit = std::max(4, std::min(w, h) / 40);
    // Hatched panels: parallel diagonals every 3 to 5 pixels.
    const int panels = 6;
    for (int k = 0; k < panels; ++k) {
        const uint32_t r = mix(seed * 747796405U + static_cast<uint32_t>(k) * 2891336453U + 11);
        const int pw = w / 5 + static_cast<int>(r % static_cast<uint32_t>(w / 5 + 1));
        const int ph = h / 5 + static_cast<int>((r >> 9) % static_cast<uint32_t>(h / 5 + 1));
        const int px = static_cast<int>((r >> 3) % static_cast<uint32_t>(std::max(w - pw, 1)));
        const int py = static_cast<int>((r >> 13) % static_cast<uint32_t>(std::max(h - ph, 1)));
        const int gap = 3 + static_cast<int>((r >> 21) % 3);
        const bool rising = (r >> 25) & 1;
        for (int y = py; y < py + ph && y < h; ++y)
            for (int x = px; x < px + pw && x < w; ++x) {
                const int d = rising ? x + y : x - y + h;
                if (d % gap == 0) put(p, x, y, ink);
            }
    }
    // Strokes of every direction and small boxes.
    const int strokes = std::max(8, w * h / (unit * unit * 3));
    for (int k = 0; k < strokes; ++k) {
        const uint32_t r = mix(seed * 1664525U + static_cast<uint32_t>(k) * 1013904223U + 5);
        const int x0 = static_cast<int>(r % static_cast<uint32_t>(w));
        const int y0 = static_cast<int>((r >> 8) % static_cast<uint32_t>(h));
        const int len = unit + static_cast<int>((r >> 16) % static_cast<uint32_t>(4 * unit));
        const int dir = static_cast<int>((r >> 24) % 8);
        const int dx[8] = {1, 2, 2, 1, 0, -1, -2, -2}, dy[8] = {-2, -1, 1, 2, 2, 2, 1, -1};
        const int pen = 1 + static_cast<int>((r >> 28) & 1);
        if ((r >> 29) % 4 == 0) {
            const int s = len / 2;
            stroke(p, x0, y0, x0 + s, y0, pen, ink);
            stroke(p, x0 + s, y0, x0 + s, y0 + s, pen, ink);
            stroke(p, x0, y0 + s, x0 + s, y0 + s, pen, ink);
            stroke(p, x0, y0, x0, y0 + s, pen, ink);
        } else {
            stroke(p, x0, y0, x0 + dx[dir] * len / 2, y0 + dy[dir] * len / 2, pen, ink);
        }
    }
    constexpr colour fills[] = {{200, 90, 160}, {120, 170, 100}, {170, 150, 90}};
    moving_shapes(p, t, seed, fills, 3);
}

// Confetti of small coloured dots, 2 to 5 pixels across, every few pixels,
// so that chroma edges are everywhere.
void colour_detail(picture &p, int64_t t, uint32_t seed) {
    const int w = p.w, h = p.h;
    fill(p, {140, 120, 136});
    constexpr colour palette[] = {{210, 40, 150},  {80, 200, 100}, {120, 90, 220}, {180, 180, 60},
                                  {60, 150, 200},  {230, 100, 120}, {100, 60, 90},  {160, 210, 160}};
    const int cell = 6;
    for (int cy = 0; cy < h; cy += cell)
        for (int cx = 0; cx < w; cx += cell) {
            const uint32_t r = mix(seed * 2654435761U ^ (static_cast<uint32_t>(cy) * 40503U + static_cast<uint32_t>(cx)));
            if (r % 8 == 0) continue;
            const int size = 2 + static_cast<int>((r >> 4) % 4);
            const int ox = static_cast<int>((r >> 8) % static_cast<uint32_t>(cell - size + 1));
            const int oy = static_cast<int>((r >> 12) % static_cast<uint32_t>(cell - size + 1));
            const colour c = palette[(r >> 16) % 8];
            for (int y = 0; y < size; ++y)
                for (int x = 0; x < size; ++x) put(p, cx + ox + x, cy + oy + y, c);
        }
    constexpr colour fills[] = {{200, 60, 170}, {90, 190, 90}, {150, 80, 210}};
    moving_shapes(p, t, seed, fills, 3);
}

// The plain scene at night: luma 12 ... 58, colours a third as strong.
void dark(picture &p, int64_t t, uint32_t seed) {
    render_scene(p, t, seed);
    for (uint8_t &v : p.y) v = static_cast<uint8_t>(12 + v / 5);
    for (uint8_t &v : p.cb) v = static_cast<uint8_t>(128 + (v - 128) / 3);
    for (uint8_t &v : p.cr) v = static_cast<uint8_t>(128 + (v - 128) / 3);
}

// The generator of the noise: a frame's own stream, as for the plain noise.
struct noise_stream {
    uint32_t state;
    uint32_t next16() {
        state = state * 1664525U + 1013904223U;
        return state >> 16;
    }
};

}  // namespace

bool parse_scene(std::string_view name, scene_kind &kind) {
    if (name == "flat") kind = scene_kind::flat;
    else if (name == "lineart") kind = scene_kind::lineart;
    else if (name == "detail") kind = scene_kind::detail;
    else if (name == "dark") kind = scene_kind::dark;
    else return false;
    return true;
}

void render_kind(picture &out, scene_kind kind, int64_t t, uint32_t seed) {
    switch (kind) {
    case scene_kind::flat: render_scene(out, t, seed); break;
    case scene_kind::lineart: line_art(out, t, seed); break;
    case scene_kind::detail: colour_detail(out, t, seed); break;
    case scene_kind::dark: dark(out, t, seed); break;
    }
}

namespace {

// The noise of add_sigma_noise on samples of 8 or 16 bits: the same stream
// and sums for both, rounded to a whole code at 8 bits and to 1/256 of one
// at 16, so that a deep clip rounded to 8 bits comes close to the 8-bit one.
template <class Sample>
void add_sigma_noise_to(std::vector<Sample> &samples, noise_shape shape, int sigma, uint32_t seed, int64_t n) {
    if (sigma <= 0) return;
    constexpr int shift = sizeof(Sample) == 1 ? 16 : 8;
    constexpr int64_t top = sizeof(Sample) == 1 ? 255 : 65535;
    noise_stream g{seed * 2891336453U + static_cast<uint32_t>(n) * 747796405U + 0x9e3779b9U};
    // Gaussian: the sum of 12 uniform 16-bit values less its mean has a
    // standard deviation of 65536 (within 0.01 %); uniform: a value
    // spread evenly over +-sqrt(3) sigma, in 1/65536 steps.
    const int64_t spread = static_cast<int64_t>(std::llround(std::sqrt(3.0) * sigma * 65536.0));
    for (Sample &v : samples) {
        int64_t d;  // the noise, in 1/65536 of an 8-bit code
        if (shape == noise_shape::gaussian) {
            int64_t sum = 0;
            for (int k = 0; k < 12; ++k) sum += g.next16();
            d = (sum - 6 * 65535) * sigma;
        } else {
            d = (static_cast<int64_t>(g.next16()) * 2 - 65535) * spread / 65535;
        }
        const int64_t delta = (d + (int64_t{1} << (shift - 1))) >> shift;  // rounded, also below 0
        v = static_cast<Sample>(std::clamp<int64_t>(v + delta, 0, top));
    }
}

}  // namespace

void add_sigma_noise(frame420 &frame, noise_shape shape, int sigma, uint32_t seed, int64_t n) {
    add_sigma_noise_to(frame.bytes, shape, sigma, seed, n);
}

void add_sigma_noise(std::vector<uint16_t> &samples, noise_shape shape, int sigma, uint32_t seed, int64_t n) {
    add_sigma_noise_to(samples, shape, sigma, seed, n);
}

}  // namespace clipgen
