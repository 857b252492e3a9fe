/*
 * Draws the test scene with full-resolution chroma and packs it into 420 frames. The scene is a
 * pure function of size, t and seed, so any moment can be rendered alone and the same moment
 * always gives the same picture. Painting runs back to front: sky and ground, house, stripes, then
 * the moving ellipses, each covering what lies beneath. The picture must be resized before it is
 * rendered, while packing resizes its own output.
 */
#include <algorithm>

#include "clipgen.h"
#include "draw.h"

namespace clipgen {

void picture::resize(int width, int height) {
    w = width;
    h = height;
    const std::size_t n = static_cast<std::size_t>(width) * height;
    // Luma 0 with both chroma planes at 128 is neutral black; old contents are dropped.
    y.assign(n, 0);
    cb.assign(n, 128);
    cr.assign(n, 128);
}

void frame420::resize(int width, int height, int chroma_width, int chroma_height) {
    w = width;
    h = height;
    cw = chroma_width;
    ch = chroma_height;
    // One buffer holds the luma plane and then two chroma planes of cw * ch bytes each.
    bytes.assign(static_cast<std::size_t>(width) * height + 2 * static_cast<std::size_t>(cw) * ch, 0);
}

namespace {

constexpr colour outline{20, 128, 128};
constexpr colour sky{180, 150, 110};
constexpr colour ground{100, 96, 124};
constexpr colour wall{150, 110, 160};
constexpr colour fills[] = {{200, 60, 170}, {90, 190, 90}, {150, 80, 210}, {230, 120, 140}};

void fill_rect(picture &p, rect r, colour c, int border) {
    // Clipping comes before the edge test, so a rectangle cut off by the picture still gets an
    // outline along the cut.
    r.x0 = std::max(r.x0, 0);
    r.y0 = std::max(r.y0, 0);
    r.x1 = std::min(r.x1, p.w);
    r.y1 = std::min(r.y1, p.h);
    for (int y = r.y0; y < r.y1; ++y)
        for (int x = r.x0; x < r.x1; ++x) {
            const bool edge = x - r.x0 < border || r.x1 - 1 - x < border || y - r.y0 < border ||
                              r.y1 - 1 - y < border;
            put(p, x, y, edge ? outline : c);
        }
}

// An ellipse with a dark outline of the given thickness; cx, cy may lie
// outside the picture.
void fill_ellipse(picture &p, int cx, int cy, int rx, int ry, colour c, int border) {
    const int64_t rx2 = int64_t{rx} * rx, ry2 = int64_t{ry} * ry;
    // The inner radii stay at least 1: were both 0, the inner test would read 0 <= 0 and the
    // outline would vanish. The products need 64 bits, since radii of 279 and 174 already give
    // about 2.36e9.
    const int64_t ix = std::max(rx - border, 1), iy = std::max(ry - border, 1);
    const int64_t ix2 = ix * ix, iy2 = iy * iy;
    for (int y = std::max(cy - ry, 0); y <= std::min(cy + ry, p.h - 1); ++y)
        for (int x = std::max(cx - rx, 0); x <= std::min(cx + rx, p.w - 1); ++x) {
            const int64_t dx = x - cx, dy = y - cy;
            if (dx * dx * ry2 + dy * dy * rx2 > rx2 * ry2) continue;
            const bool inner = dx * dx * iy2 + dy * dy * ix2 <= ix2 * iy2;
            put(p, x, y, inner ? c : outline);
        }
}

}  // namespace

// For 640x480 this is columns 40 to 145 and rows 60 to 139, the end values being exclusive. The
// minimum width of 2 lets both stripe shades appear.
rect detail_patch(int w, int h) { return {w / 16, h / 8, w / 16 + std::max(w / 6, 2), h / 8 + std::max(h / 6, 2)}; }

void render_scene(picture &out, int64_t t, uint32_t seed) {
    const int w = out.w, h = out.h;
    const int horizon = h * 3 / 5;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) put(out, x, y, y < horizon ? sky : ground);

    // Still scenery: a house and a patch of one-pixel stripes.
    const int border = std::max(1, std::min(w, h) / 120);
    fill_rect(out, {w * 5 / 8, horizon - h / 4, w * 7 / 8, horizon + h / 20}, wall, border + 1);
    const rect patch = detail_patch(w, h);
    for (int y = std::max(patch.y0, 0); y < std::min(patch.y1, h); ++y)
        for (int x = std::max(patch.x0, 0); x < std::min(patch.x1, w); ++x)
            put(out, x, y, {static_cast<uint8_t>(x & 1 ? 60 : 200), 128, 128});

    // Moving shapes: each from the seed, gliding and bouncing between the walls.
    const int shapes = 3;
    for (int s = 0; s < shapes; ++s) {
        // The hash leaves out t, so a shape keeps its size, colour, speed and height from frame to
        // frame.
        const uint32_t r = mix(seed * 2654435761U + static_cast<uint32_t>(s) * 40503U + 1);
        const int rx = std::max(2, w / 12 + static_cast<int>(r % static_cast<uint32_t>(std::max(w / 16, 1))));
        const int ry = std::max(2, h / 10 + static_cast<int>((r >> 8) % static_cast<uint32_t>(std::max(h / 16, 1))));
        const int speed = 1 + static_cast<int>((r >> 16) % 4);  // pixels per field
        const int span = std::max(w - 2 * rx, 1);
        const int64_t travel = (static_cast<int64_t>(r >> 20) % span) + t * speed;
        // A triangle wave turns steady travel into bouncing: with span 100, phase 130 gives offset
        // 70 on the way back. The centre thus stays between rx and rx + span; t must not be
        // negative, or the remainder could be too.
        const int64_t phase = travel % (2 * span);
        const int cx = rx + static_cast<int>(phase < span ? phase : 2 * span - phase);
        const int cy = h / 4 + static_cast<int>((static_cast<int64_t>(s) * h) / (2 * shapes)) +
                       static_cast<int>((r >> 4) % static_cast<uint32_t>(std::max(h / 10, 1)));
        fill_ellipse(out, cx, cy, rx, ry, fills[(r >> 12) % 4], border + 1);
    }
}

void pack_progressive(frame420 &out, const picture &pic) {
    out.resize(pic.w, pic.h);
    std::copy(pic.y.begin(), pic.y.end(), out.luma());
    const int cw = pic.w / 2;
    uint8_t *planes[2] = {out.cb(), out.cr()};
    const std::vector<uint8_t> *src[2] = {&pic.cb, &pic.cr};
    for (int p = 0; p < 2; ++p)
        for (int k = 0; k < pic.h / 2; ++k)
            for (int i = 0; i < cw; ++i) {
                const auto &s = *src[p];
                // Each chroma sample averages a 2x2 block of one progressive picture, and adding 2
                // rounds halves up: 10, 10, 11, 11 gives 44 >> 2 = 11.
                const std::size_t a = static_cast<std::size_t>(2 * k) * pic.w + 2 * i;
                planes[p][static_cast<std::size_t>(k) * cw + i] =
                    static_cast<uint8_t>((s[a] + s[a + 1] + s[a + pic.w] + s[a + pic.w + 1] + 2) >> 2);
            }
}

}  // namespace clipgen
