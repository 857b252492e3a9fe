// Interlaced clips in which every field is a new moment, with the same
// ground truth as the held clips (held.cpp): a camera panning over a painted
// background at several speeds (pan), and 60p video interlaced to 60i
// (video). Where held animation leaves whole frames for a deinterlacer to
// keep, these leave nothing: every bottom-field sample has to be rebuilt,
// across thin slanted outlines, lettering and soft video edges.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "clipgen.h"
#include "draw.h"

namespace clipgen {

namespace {

constexpr colour ink{20, 128, 128};

// ---- the painted background of the pan ----

// How far the camera may travel: it turns back at the ends.
constexpr int travel_x = 3072, travel_y = 48;
// Field moments per speed section, and the speeds (pixels a field, across
// and down) the sections take in an order given by the seed: slow and fast,
// odd and even, with vertical moves of one and two rows.
constexpr int section_fields = 40;
constexpr int speeds[][2] = {{1, 0}, {3, 0}, {2, 1}, {6, 0}, {4, 2}, {9, 0}, {0, 1}, {5, 1}};
constexpr int speed_count = static_cast<int>(sizeof speeds / sizeof speeds[0]);

double clamp01(double v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

// A sample blended towards c by coverage k (0 ... 1).
void blend(std::vector<uint8_t> *planes[3], std::size_t i, colour c, double k) {
    const uint8_t to[3] = {c.y, c.cb, c.cr};
    for (int p = 0; p < 3; ++p) {
        uint8_t &v = (*planes[p])[i];
        v = static_cast<uint8_t>(std::lround(v + (to[p] - v) * clamp01(k)));
    }
}

// Coverage of a line from (x0, y0) to (x1, y1) of the given width at the
// centre of sample (x, y): a box profile, so that its edges are soft over
// one sample, as on a scanned drawing.
double line_cover(double x, double y, double x0, double y0, double x1, double y1, double width) {
    const double dx = x1 - x0, dy = y1 - y0, len2 = dx * dx + dy * dy;
    const double s = len2 > 0 ? std::clamp(((x - x0) * dx + (y - y0) * dy) / len2, 0.0, 1.0) : 0.0;
    const double ex = x - (x0 + s * dx), ey = y - (y0 + s * dy);
    return clamp01(width / 2 + 0.5 - std::sqrt(ex * ex + ey * ey));
}

// A picture larger than the frame, from which the pan crops its view.
struct world {
    int w = 0, h = 0;  // the frame size it was painted for
    uint32_t seed = 0;
    picture pic;
    std::vector<uint8_t> *planes[3] = {nullptr, nullptr, nullptr};
    void line(double x0, double y0, double x1, double y1, double width, colour c) {
        const int xa = std::max(0, static_cast<int>(std::floor(std::min(x0, x1) - width - 1)));
        const int xb = std::min(pic.w - 1, static_cast<int>(std::ceil(std::max(x0, x1) + width + 1)));
        const int ya = std::max(0, static_cast<int>(std::floor(std::min(y0, y1) - width - 1)));
        const int yb = std::min(pic.h - 1, static_cast<int>(std::ceil(std::max(y0, y1) + width + 1)));
        for (int y = ya; y <= yb; ++y)
            for (int x = xa; x <= xb; ++x) {
                const double k = line_cover(x, y, x0, y0, x1, y1, width);
                if (k > 0) blend(planes, static_cast<std::size_t>(y) * pic.w + x, c, k);
            }
    }
    void fill(int x0, int y0, int x1, int y1, colour c) {
        for (int y = std::max(y0, 0); y < std::min(y1, pic.h); ++y)
            for (int x = std::max(x0, 0); x < std::min(x1, pic.w); ++x) put(pic, x, y, c);
    }
    // A row of letters: glyphs of 5 x 7 cells with one-sample strokes at
    // scale 1, from the seed.
    void text(int x0, int y0, int letters, int scale, uint32_t key) {
        for (int g = 0; g < letters; ++g) {
            const uint32_t bits = mix(key + static_cast<uint32_t>(g) * 2654435761U) | 0x11U;
            for (int r = 0; r < 7; ++r)
                for (int col = 0; col < 5; ++col) {
                    // Strokes: a frame of the cell's rows and columns picked by the bits.
                    const bool on = ((r == 0 || r == 3 || r == 6) && (bits >> (r + col) & 1)) ||
                                    ((col == 0 || col == 4 || col == 2) && (bits >> (8 + r + col) & 1));
                    if (on) fill(x0 + (g * 6 + col) * scale, y0 + r * scale, x0 + (g * 6 + col + 1) * scale,
                                 y0 + (r + 1) * scale, ink);
                }
        }
    }
};

void paint(world &wd) {
    const int W = wd.w + travel_x, H = wd.h + travel_y, h = wd.h;
    wd.pic.resize(W, H);
    wd.planes[0] = &wd.pic.y;
    wd.planes[1] = &wd.pic.cb;
    wd.planes[2] = &wd.pic.cr;
    const int horizon = travel_y / 2 + h * 11 / 20;
    // A sky that brightens towards the horizon, a flat ground.
    for (int y = 0; y < H; ++y) {
        const colour sky{static_cast<uint8_t>(150 + 50 * std::min(y, horizon) / std::max(horizon, 1)), 150, 108};
        const colour ground{96, 100, 126};
        for (int x = 0; x < W; ++x) put(wd.pic, x, y, y < horizon ? sky : ground);
    }
    const double scale = std::max(1.0, h / 480.0);
    const double thin = 1.0 * scale, bold = 2.0 * scale;
    // A hill line across the whole world.
    for (int x = 0; x + 4 < W; x += 4) {
        auto hill = [&](int u) { return horizon - h / 14 + h / 30 * std::sin(u / (53.0 * scale)); };
        wd.line(x, hill(x), x + 4, hill(x + 4), bold, ink);
    }
    // Tiles along the pan, each with a house whose roof and rafters slant at
    // angles from the seed, a leaning ladder, wires sagging at shallow slopes
    // between poles, and a sign of lettering.
    const int tile = std::max(64, static_cast<int>(380 * scale));
    constexpr double roof_angles[] = {14, 22, 30, 38, 45, 56, 68};
    constexpr colour walls[] = {{150, 110, 160}, {170, 100, 150}, {130, 140, 100}, {190, 120, 90}};
    for (int t = 0; t * tile < W; ++t) {
        const uint32_t r = mix(wd.seed * 40503U + static_cast<uint32_t>(t) * 2246822519U + 3U);
        const int x0 = t * tile + tile / 10, x1 = x0 + tile / 2 + static_cast<int>(r % static_cast<uint32_t>(tile / 6));
        const int base = horizon + h / 40, eaves = horizon - h / 6 - static_cast<int>((r >> 5) % static_cast<uint32_t>(h / 12 + 1));
        wd.fill(x0, eaves, x1, base, walls[(r >> 9) % 4]);
        wd.line(x0, eaves, x0, base, bold, ink);
        wd.line(x1, eaves, x1, base, bold, ink);
        wd.line(x0, base, x1, base, bold, ink);
        wd.line(x0, eaves, x1, eaves, thin, ink);
        const double a = roof_angles[(r >> 12) % 7] * 3.14159265358979 / 180;
        const double mid = (x0 + x1) / 2.0, apex = eaves - (x1 - x0) / 2.0 * std::tan(a);
        wd.line(x0 - 4 * scale, eaves + 4 * scale * std::tan(a), mid, apex, bold, ink);
        wd.line(mid, apex, x1 + 4 * scale, eaves + 4 * scale * std::tan(a), bold, ink);
        // Rafters: thin lines parallel to the left roof slope, from the eaves
        // to the right one.
        for (int k = 1; k < 4; ++k) {
            const double f = k / 4.0, rw = x1 - x0, rh = eaves - apex;
            wd.line(x0 + f * rw, eaves, mid + f * rw / 2, eaves - (1 - f) * rh, thin, ink);
        }
        // Windows with lettering beneath them.
        const int wy = eaves + (base - eaves) / 4, ww = (x1 - x0) / 4;
        wd.fill(x0 + ww / 2, wy, x0 + ww / 2 + ww, wy + ww, {220, 140, 120});
        wd.line(x0 + ww / 2, wy, x0 + ww / 2 + ww, wy + ww, thin, ink);
        wd.line(x0 + ww / 2, wy + ww, x0 + ww / 2 + ww, wy, thin, ink);
        wd.text(x0 + ww * 2, wy, 4, static_cast<int>(scale), r ^ 0x5bd1e995U);
        wd.text(x0 + ww / 2, wy + ww + static_cast<int>(4 * scale), 6, static_cast<int>(scale), r * 7U + 1U);
        // A leaning ladder.
        const double lean = (8 + static_cast<int>((r >> 16) % 10)) * scale;
        const int lx = x1 + tile / 16, ly = base;
        wd.line(lx, ly, lx + lean, eaves, thin, ink);
        wd.line(lx + 6 * scale, ly, lx + lean + 6 * scale, eaves, thin, ink);
        for (int k = 1; k < 8; ++k) {
            const double f = k / 8.0;
            wd.line(lx + lean * f, ly + (eaves - ly) * f, lx + lean * f + 6 * scale, ly + (eaves - ly) * f, thin, ink);
        }
        // A pole and a wire to the next tile's pole at a shallow slope.
        const int px = t * tile + tile * 7 / 8, ptop = horizon - h / 3 + static_cast<int>((r >> 20) % static_cast<uint32_t>(h / 10 + 1));
        wd.line(px, ptop, px, base, bold, ink);
        const uint32_t rn = mix(wd.seed * 40503U + static_cast<uint32_t>(t + 1) * 2246822519U + 3U);
        const int ntop = horizon - h / 3 + static_cast<int>((rn >> 20) % static_cast<uint32_t>(h / 10 + 1));
        wd.line(px, ptop + 2 * scale, px + tile, ntop + 2 * scale, thin, ink);
        wd.line(px, ptop + 8 * scale, px + tile, ntop + 8 * scale + tile / 12.0, thin, ink);
        // A sign with two rows of lettering, boxed.
        const int sx = t * tile + tile / 8, sy = horizon + h / 10, sw = static_cast<int>(50 * scale), sh = static_cast<int>(24 * scale);
        wd.fill(sx, sy, sx + sw, sy + sh, {235, 128, 128});
        wd.text(sx + static_cast<int>(2 * scale), sy + static_cast<int>(2 * scale), 8, 1, r + 99U);
        wd.text(sx + static_cast<int>(2 * scale), sy + static_cast<int>(12 * scale), 8, 1, r + 199U);
        wd.line(sx, sy, sx + sw, sy, thin, ink);
        wd.line(sx, sy + sh, sx + sw, sy + sh, thin, ink);
        wd.line(sx, sy, sx, sy + sh, thin, ink);
        wd.line(sx + sw, sy, sx + sw, sy + sh, thin, ink);
        // Tufts of grass: short strokes at steep slants.
        for (int k = 0; k < 12; ++k) {
            const uint32_t g = mix(r + static_cast<uint32_t>(k) * 97U);
            const double gx = t * tile + static_cast<int>(g % static_cast<uint32_t>(tile));
            const double gy = base + 6 * scale + static_cast<int>((g >> 10) % static_cast<uint32_t>(std::max(h / 4, 1)));
            wd.line(gx, gy, gx + ((g >> 20) % 9 - 4.0) * scale, gy - 7 * scale, thin, ink);
        }
    }
}

const world &world_of(int w, int h, uint32_t seed) {
    static world cached;
    if (cached.w != w || cached.h != h || cached.seed != seed || cached.pic.w == 0) {
        cached.w = w;
        cached.h = h;
        cached.seed = seed;
        paint(cached);
    }
    return cached;
}

// The camera at field moment t: speed sections in an order from the seed,
// turning back at the ends of the world.
void camera(int64_t t, uint32_t seed, int &cx, int &cy) {
    int x = static_cast<int>(mix(seed * 77U + 5U) % (travel_x / 2)), y = travel_y / 2;
    int sx = 1, sy = 1;
    for (int64_t f = 0; f < t; ++f) {
        const int64_t section = f / section_fields;
        const int *v = speeds[mix(seed * 31U + static_cast<uint32_t>(section) * 977U) % speed_count];
        x += sx * v[0];
        y += sy * v[1];
        if (x < 0 || x > travel_x) {
            sx = -sx;
            x = std::clamp(x, 0, travel_x);
        }
        if (y < 0 || y > travel_y) {
            sy = -sy;
            y = std::clamp(y, 0, travel_y);
        }
    }
    cx = x;
    cy = y;
}

void render_pan(picture &out, int64_t t, uint32_t seed) {
    const world &wd = world_of(out.w, out.h, seed);
    int cx = 0, cy = 0;
    camera(t, seed, cx, cy);
    for (int y = 0; y < out.h; ++y) {
        const std::size_t from = static_cast<std::size_t>(y + cy) * wd.pic.w + cx, to = static_cast<std::size_t>(y) * out.w;
        std::copy_n(wd.pic.y.begin() + static_cast<ptrdiff_t>(from), out.w, out.y.begin() + static_cast<ptrdiff_t>(to));
        std::copy_n(wd.pic.cb.begin() + static_cast<ptrdiff_t>(from), out.w, out.cb.begin() + static_cast<ptrdiff_t>(to));
        std::copy_n(wd.pic.cr.begin() + static_cast<ptrdiff_t>(from), out.w, out.cr.begin() + static_cast<ptrdiff_t>(to));
    }
}

// ---- 60p video ----

// Smooth value noise in 0 ... 1: a hashed lattice, bilinear between its
// points with a smooth step.
double value_noise(double x, double y, uint32_t seed) {
    const double fx = std::floor(x), fy = std::floor(y);
    const auto ix = static_cast<int64_t>(fx), iy = static_cast<int64_t>(fy);
    auto at = [&](int64_t u, int64_t v) {
        return (mix(static_cast<uint32_t>(u) * 73856093U ^ static_cast<uint32_t>(v) * 19349663U ^ seed) & 0xffff) /
               65535.0;
    };
    double tx = x - fx, ty = y - fy;
    tx = tx * tx * (3 - 2 * tx);
    ty = ty * ty * (3 - 2 * ty);
    const double a = at(ix, iy) + (at(ix + 1, iy) - at(ix, iy)) * tx;
    const double b = at(ix, iy + 1) + (at(ix + 1, iy + 1) - at(ix, iy + 1)) * tx;
    return a + (b - a) * ty;
}

uint8_t to8(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// Every field a moment of its own: a camera drifting by fractions of a
// sample over a textured ground and a soft sky, a ball on a curved path, a
// turning wheel of thin spokes, a ticker of lettering and a flag of slanted
// stripes; edges soft over about a sample, as a video camera gives them.
void render_video(picture &out, int64_t t, uint32_t seed) {
    const int w = out.w, h = out.h;
    const double s = std::max(1.0, h / 480.0), tt = static_cast<double>(t);
    const uint32_t r = mix(seed * 2654435761U + 17U);
    const double cam = tt * (0.7 + (r % 5) * 0.35) * s, horizon = h * 0.55;
    const double bx = w * (0.5 + 0.35 * std::sin(tt * 0.021 + (r >> 4) % 7)),
                 by = h * (0.35 + 0.15 * std::sin(tt * 0.033 + (r >> 8) % 5)), br = h / 11.0;
    const double wx = w * 0.72, wy = h * 0.62, wr = h / 6.0, turn = tt * 0.035;
    const int ticker_y = h - static_cast<int>(h / 12.0), ticker_h = std::max(8, static_cast<int>(16 * s));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double Y, U, V;
            if (y < horizon) {
                Y = 120 + 80 * y / horizon;
                U = 150 - 20 * y / horizon;
                V = 110 + 8 * y / horizon;
            } else {
                const double n = value_noise((x + cam) / (9.0 * s), (y - horizon) / (6.0 * s), seed) * 0.6 +
                                 value_noise((x + cam) / (3.0 * s), (y - horizon) / (2.0 * s), seed ^ 0x9e3779b9U) * 0.4;
                Y = 60 + 90 * n;
                U = 112 + 14 * n;
                V = 130 - 10 * n;
            }
            // The horizon line, soft.
            const double hk = clamp01(1.5 - std::abs(y - horizon));
            Y += (40 - Y) * hk;
            // The flag: slanted stripes drifting along.
            if (x > w * 0.08 && x < w * 0.3 && y > h * 0.12 && y < h * 0.3) {
                const double u = (x + 0.6 * y - tt * 1.5 * s) / (7.0 * s);
                const double k = clamp01(std::abs(std::fmod(std::fmod(u, 1.0) + 1.0, 1.0) - 0.5) * 7.0 * s - 0.9 * s);
                Y = 40 + 170 * k;
                U = 128 - 30 * k;
                V = 170 - 40 * k;
            }
            // The wheel: rim and twelve spokes, thin and turning.
            const double dx = x - wx, dy = y - wy, d = std::sqrt(dx * dx + dy * dy);
            if (d < wr + 2 * s) {
                double k = clamp01(1.5 * s + 0.5 - std::abs(d - wr));
                if (d < wr) {
                    const double ang = std::atan2(dy, dx) - turn, step = 3.14159265358979 / 6;
                    const double off = std::remainder(ang, step) * d;
                    k = std::max(k, clamp01(0.6 * s + 0.5 - std::abs(off)));
                }
                Y += (25 - Y) * k;
                U += (128 - U) * k;
                V += (128 - V) * k;
            }
            // The ball, lit from above.
            const double ex = x - bx, ey = y - by, e = std::sqrt(ex * ex + ey * ey);
            const double bk = clamp01(br + 0.5 - e);
            if (bk > 0) {
                const double lit = 150 + 80 * clamp01(1 - std::sqrt((ex + br / 3) * (ex + br / 3) + (ey + br / 3) * (ey + br / 3)) / br);
                Y += (lit - Y) * bk;
                U += (90 - U) * bk;
                V += (190 - V) * bk;
            }
            out.y[static_cast<std::size_t>(y) * w + x] = to8(Y);
            out.cb[static_cast<std::size_t>(y) * w + x] = to8(U);
            out.cr[static_cast<std::size_t>(y) * w + x] = to8(V);
        }
    // The ticker: a dark band with lettering crawling along, whole samples a field.
    picture &p = out;
    for (int y = ticker_y; y < std::min(h, ticker_y + ticker_h); ++y)
        for (int x = 0; x < w; ++x) put(p, x, y, {50, 140, 120});
    const int glyph = 6 * std::max(1, static_cast<int>(s)), shift = static_cast<int>(t * 3 * std::max(1, static_cast<int>(s)));
    for (int g = -1; g * glyph < w + glyph; ++g) {
        const int64_t index = (g * glyph + shift) / glyph;
        const int gx = static_cast<int>(index * glyph - shift);
        const uint32_t bits = mix(static_cast<uint32_t>(index) * 2654435761U + seed) | 0x11U;
        const int sc = std::max(1, static_cast<int>(s));
        for (int row = 0; row < 7; ++row)
            for (int col = 0; col < 5; ++col)
                if ((bits >> (row * 5 + col) % 32) & 1)
                    for (int v = 0; v < sc; ++v)
                        for (int u = 0; u < sc; ++u)
                            put(p, gx + col * sc + u, ticker_y + (ticker_h - 7 * sc) / 2 + row * sc + v, {225, 128, 128});
    }
}

}  // namespace

void render_moving(picture &out, int64_t t, held_kind kind, uint32_t seed) {
    if (kind == held_kind::video)
        render_video(out, t, seed);
    else
        render_pan(out, t, seed);
}

}  // namespace clipgen
