// Interlaced animation as it comes out of a film transfer: drawings held on
// twos and threes, the film frames spread over the fields in a 2:3 cadence,
// so that most frames hold two fields of one picture and only some mix two.
// The ground truth (the picture at each frame's first field, which frames
// hold one picture, which positions stay still) is written beside the clip
// for the deinterlacing benchmarks.
#include <algorithm>
#include <cstdio>
#include <string>

#include "clipgen.h"
#include "draw.h"

namespace clipgen {

namespace {

constexpr colour ink{16, 128, 128};
constexpr colour paper{235, 128, 128};
constexpr colour skies[] = {{180, 150, 110}, {200, 140, 120}};
constexpr colour grounds[] = {{100, 96, 124}, {120, 110, 100}};
constexpr colour walls[] = {{150, 110, 160}, {170, 100, 150}, {130, 140, 100}};
constexpr colour fills[] = {{200, 60, 170}, {90, 190, 90}, {150, 80, 210}, {230, 120, 140}, {60, 160, 60}};

int64_t floor_div(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
int64_t floor_mod(int64_t a, int64_t b) { return a - floor_div(a, b) * b; }

// What one field shows: the film frame of its moment, the drawing of the
// characters and the camera position of that film frame.
struct moment {
    int64_t film;     // film frame
    int64_t drawing;  // the characters' drawing: its first film frame
    int64_t cam_x, cam_y;
    // The picture depends on the drawing and the camera alone.
    bool operator==(const moment &o) const {
        return drawing == o.drawing && cam_x == o.cam_x && cam_y == o.cam_y;
    }
};

// Film frames last 2 and 3 fields in turn (2:3 pulldown); the characters
// are held on twos or threes, switching every 24 film frames in an order
// given by the seed.
moment moment_of(int64_t t, held_kind kind, uint32_t seed) {
    const int64_t shifted = t + static_cast<int64_t>(mix(seed) % 5);
    const int64_t film = 2 * (shifted / 5) + (shifted % 5 >= 2 ? 1 : 0);
    const int64_t section = film / 24;
    const int hold = (mix(seed ^ static_cast<uint32_t>(section) * 977U) & 1) ? 3 : 2;
    const int64_t drawing = section * 24 + (film - section * 24) / hold * hold;
    moment m{film, drawing, 0, 0};
    const uint32_t r = mix(seed * 31U + 7U);
    switch (kind) {
    case held_kind::hold: break;
    case held_kind::pan:  // a camera move on ones, every film frame
        m.cam_x = film * (2 + static_cast<int>(r % 5));
        m.cam_y = (r >> 4) & 1 ? film / 2 : 0;
        break;
    case held_kind::detail:  // a slow move with the drawings, vertical too
        m.cam_x = drawing * (1 + static_cast<int>(r % 3));
        m.cam_y = drawing;
        break;
    case held_kind::moving_pan:
    case held_kind::video: break;  // drawn by render_moving
    }
    return m;
}

// Background in world coordinates: sky, ground and a row of houses with
// windows; with fine detail, ruled lines, hatching and rows of tiny glyphs.
void draw_background(picture &p, const moment &m, held_kind kind, uint32_t seed) {
    const int w = p.w, h = p.h;
    const int horizon = h * 3 / 5;
    const colour sky = skies[seed % 2], ground = grounds[(seed >> 1) % 2];
    const int period = std::max(w / 3, 16);
    const int border = std::max(1, std::min(w, h) / 160);
    for (int y = 0; y < h; ++y) {
        const int64_t wy = y + m.cam_y;
        for (int x = 0; x < w; ++x) {
            const int64_t wx = x + m.cam_x;
            colour c = wy < horizon ? sky : ground;
            // A house in each period of the row.
            const int64_t cell = floor_div(wx, period);
            const int64_t in = floor_mod(wx, period);
            const uint32_t r = mix(static_cast<uint32_t>(cell) * 2246822519U + seed);
            const int hw = period / 2 + static_cast<int>(r % static_cast<uint32_t>(period / 4));
            const int top = horizon - h / 5 - static_cast<int>((r >> 8) % static_cast<uint32_t>(std::max(h / 8, 1)));
            if (in >= period / 8 && in < period / 8 + hw && wy >= top && wy < horizon + h / 30) {
                const int64_t lx = in - period / 8, ly = wy - top;
                const bool edge = lx < border + 1 || hw - 1 - lx < border + 1 || ly < border + 1 ||
                                  horizon + h / 30 - 1 - wy < border + 1;
                c = edge ? ink : walls[(r >> 16) % 3];
                // Windows, outlined.
                const int64_t wxm = floor_mod(lx, 24), wym = floor_mod(ly, 20);
                if (!edge && ly > 6 && wxm >= 6 && wxm < 18 && wym >= 6 && wym < 16) {
                    const bool frame = wxm == 6 || wxm == 17 || wym == 6 || wym == 15;
                    c = frame ? ink : colour{220, 140, 120};
                }
                if (kind == held_kind::detail && !edge) {
                    // Fine high-contrast detail on the walls: one-pixel rules
                    // every third row, a hatch of diagonals, rows of glyphs.
                    const int zone = static_cast<int>((r >> 20) % 3);
                    if (zone == 0 && floor_mod(ly, 3) == 0) c = ink;
                    if (zone == 1 && floor_mod(lx + ly, 5) == 0) c = ink;
                    if (zone == 2 && floor_mod(ly, 8) < 5 && floor_mod(lx, 6) < 4) {
                        const uint32_t g = mix(static_cast<uint32_t>(floor_div(lx, 6)) * 73U +
                                               static_cast<uint32_t>(floor_div(ly, 8)) * 151U + seed);
                        const int bit = static_cast<int>(floor_mod(ly, 8) * 4 + floor_mod(lx, 6));
                        if ((g >> bit) & 1) c = ink;
                    }
                }
            }
            // Tufts of grass: thin dark strokes on the ground.
            if (wy > horizon + h / 30 && floor_mod(wx * 7 + wy * 3, 97) == 0) c = ink;
            put(p, x, y, c);
        }
    }
    // A sign with lettering that does not move with the camera: the still part.
    const int sx0 = w / 20, sy0 = h / 12, sx1 = sx0 + std::max(w / 5, 8), sy1 = sy0 + std::max(h / 9, 6);
    for (int y = sy0; y < sy1 && y < h; ++y)
        for (int x = sx0; x < sx1 && x < w; ++x) {
            const bool edge = x == sx0 || x == sx1 - 1 || y == sy0 || y == sy1 - 1;
            colour c = edge ? ink : paper;
            if (!edge && (y - sy0) % 2 == 1 && (y - sy0) < 2 * ((sy1 - sy0) / 2) - 1 &&
                (mix(static_cast<uint32_t>(x * 13 + y * 71) + seed) & 3) == 0)
                c = ink;
            put(p, x, y, c);
        }
}

// A character: an outlined ellipse with eyes and a mouth, and with fine
// detail a striped shirt of one-pixel lines; it walks and bobs with its
// drawing.
void draw_character(picture &p, int index, const moment &m, held_kind kind, uint32_t seed) {
    const int w = p.w, h = p.h;
    const uint32_t r = mix(seed * 2654435761U + static_cast<uint32_t>(index) * 40503U + 11U);
    const int rx = std::max(4, w / 14 + static_cast<int>(r % static_cast<uint32_t>(std::max(w / 20, 1))));
    const int ry = std::max(4, h / 9 + static_cast<int>((r >> 8) % static_cast<uint32_t>(std::max(h / 20, 1))));
    const int speed = 3 + static_cast<int>((r >> 16) % 8);  // pixels per film frame
    const int span = std::max(w - 2 * rx, 1);
    const int64_t travel = static_cast<int64_t>((r >> 20) % static_cast<uint32_t>(span)) + m.drawing * speed;
    const int64_t phase = travel % (2 * span);
    const int cx = rx + static_cast<int>(phase < span ? phase : 2 * span - phase);
    const int bob = static_cast<int>(floor_mod(m.drawing / 2 + index, 4)) * std::max(h / 120, 1);
    const int cy = h / 4 + index * h / 5 + bob;
    const colour fill = fills[(r >> 12) % 5];
    const int border = 1 + std::min(w, h) / 200;
    const int64_t rx2 = int64_t{rx} * rx, ry2 = int64_t{ry} * ry;
    const int64_t ix = std::max(rx - border, 1), iy = std::max(ry - border, 1);
    for (int y = cy - ry; y <= cy + ry; ++y)
        for (int x = cx - rx; x <= cx + rx; ++x) {
            const int64_t dx = x - cx, dy = y - cy;
            if (dx * dx * ry2 + dy * dy * rx2 > rx2 * ry2) continue;
            const bool inner = dx * dx * iy * iy + dy * dy * ix * ix <= ix * ix * iy * iy;
            colour c = inner ? fill : ink;
            if (inner && kind == held_kind::detail && dy > ry / 3 && (y - cy) % 3 == 0) c = ink;
            put(p, x, y, c);
        }
    // Eyes and a one-pixel mouth.
    const int er = std::max(1, rx / 6);
    for (int e = -1; e <= 1; e += 2)
        for (int y = -er; y <= er; ++y)
            for (int x = -er; x <= er; ++x)
                if (x * x + y * y <= er * er) put(p, cx + e * rx / 3 + x, cy - ry / 3 + y, paper);
    for (int x = -rx / 3; x <= rx / 3; ++x) put(p, cx + x, cy + ry / 6 + (m.drawing / 2 % 2 ? x * x / std::max(rx, 1) : 0), ink);
}

}  // namespace

void render_held(picture &out, int64_t t, held_kind kind, uint32_t seed) {
    if (kind == held_kind::moving_pan || kind == held_kind::video) return render_moving(out, t, kind, seed);
    const moment m = moment_of(t, kind, seed);
    draw_background(out, m, kind, seed);
    for (int i = 0; i < 3; ++i) draw_character(out, i, m, kind, seed);
}

bool same_picture(int64_t t0, int64_t t1, held_kind kind, uint32_t seed) {
    // Every field of a moving pan or of video is a moment of its own.
    if (kind == held_kind::moving_pan || kind == held_kind::video) return t0 == t1;
    return moment_of(t0, kind, seed) == moment_of(t1, kind, seed);
}

held_truth::held_truth(const char *base, int width, int height) : w(width), h(height) {
    const std::string b = base;
    pictures = std::fopen((b + ".yuv").c_str(), "wb");
    still = std::fopen((b + ".still").c_str(), "wb");
    list = std::fopen((b + ".txt").c_str(), "w");
    if (list) std::fprintf(list, "# frame  fields (one: both fields show one picture; mixed: two)\n");
}

held_truth::~held_truth() { close(); }

bool held_truth::ok() const { return pictures && still && list; }

bool held_truth::close() {
    bool good = ok();
    for (std::FILE **f : {&pictures, &still, &list})
        if (*f) {
            good = std::fclose(*f) == 0 && good;
            *f = nullptr;
        }
    return good;
}

// Frame n: its fields are moments 2n (top) and 2n + 1 (bottom). A position
// is still when nothing changes there over the fields of frames n - 1 ... n
// + 1, within two rows and one column: a deinterlacer has no reason to touch
// it.
bool held_truth::write(int64_t n, int64_t frames, held_kind kind, uint32_t seed) {
    const int64_t first = std::max<int64_t>(2 * n - 2, 0), last = std::min<int64_t>(2 * n + 3, 2 * frames - 1);
    picture pic, other;
    pic.resize(w, h);
    other.resize(w, h);
    std::vector<uint8_t> moving(static_cast<std::size_t>(w) * h, 0);
    render_held(pic, first, kind, seed);
    for (int64_t t = first + 1; t <= last; ++t) {
        if (same_picture(t - 1, t, kind, seed)) continue;
        render_held(other, t, kind, seed);
        for (std::size_t i = 0; i < moving.size(); ++i)
            moving[i] |= pic.y[i] != other.y[i] || pic.cb[i] != other.cb[i] || pic.cr[i] != other.cr[i];
        std::swap(pic, other);
    }
    std::vector<uint8_t> map(moving.size(), 1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (!moving[static_cast<std::size_t>(y) * w + x]) continue;
            for (int v = std::max(y - 2, 0); v <= std::min(y + 2, h - 1); ++v)
                for (int u = std::max(x - 1, 0); u <= std::min(x + 1, w - 1); ++u)
                    map[static_cast<std::size_t>(v) * w + u] = 0;
        }
    render_held(pic, 2 * n, kind, seed);
    frame420 truth;
    pack_progressive(truth, pic);
    const bool one = same_picture(2 * n, 2 * n + 1, kind, seed);
    return std::fwrite(truth.bytes.data(), 1, truth.bytes.size(), pictures) == truth.bytes.size() &&
           std::fwrite(map.data(), 1, map.size(), still) == map.size() &&
           std::fprintf(list, "%lld %s\n", static_cast<long long>(n), one ? "one" : "mixed") > 0;
}

}  // namespace clipgen
