// Scenes for the inverse telecine's measures: outlines that differ from
// what lies behind them in colour only (every sample of one luma value, as
// a red shape over a magenta fill is three luma steps off), and one-sample
// detail everywhere that changes from picture to picture (a game of life),
// for 30p and 60i sections of hybrid clips.
#include <algorithm>

#include "clipgen.h"
#include "draw.h"

namespace clipgen {

namespace {

// One luma, four colours of it: bands behind, fills and outlines moving.
constexpr uint8_t luma = 110;
constexpr colour bands[] = {{luma, 96, 196}, {luma, 188, 170}, {luma, 84, 92}, {luma, 168, 76}};
constexpr colour fill_a{luma, 200, 120}, fill_b{luma, 70, 150}, outline_a{luma, 128, 60}, outline_b{luma, 150, 210};

void colour_box(picture &p, int x0, int y0, int bw, int bh, colour fill, colour outline, int border) {
    for (int y = y0; y < y0 + bh; ++y)
        for (int x = x0; x < x0 + bw; ++x) {
            const bool edge = x - x0 < border || x0 + bw - 1 - x < border || y - y0 < border || y0 + bh - 1 - y < border;
            put(p, x, y, edge ? outline : fill);
        }
}

// Position on a path that bounces between 0 and span.
int bounce(int64_t travel, int span) {
    span = std::max(span, 1);
    const int64_t phase = travel % (2 * span);
    return static_cast<int>(phase < span ? phase : 2 * span - phase);
}

}  // namespace

void render_colour(picture &out, int64_t t, uint32_t seed) {
    const int w = out.w, h = out.h;
    const int band = std::max(1, w / 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) put(out, x, y, bands[std::min(x / band, 3)]);
    // Two boxes of colour-only outlines, each crossing the bands at its own
    // speed and start from the seed; t counts fields.
    const uint32_t r = mix(seed * 2246822519U + 3);
    const int border = std::max(2, std::min(w, h) / 60);
    const int aw = std::max(8, w / 5), ah = std::max(8, h / 4), bw = std::max(8, w / 7), bh = std::max(8, h / 3);
    colour_box(out, bounce(static_cast<int64_t>(r % 97) + 4 * t, w - aw), h / 8 + bounce(t, h / 4), aw, ah, fill_a,
               outline_a, border);
    colour_box(out, w - bw - bounce(static_cast<int64_t>((r >> 8) % 89) + 3 * t, w - bw), h / 2 + bounce(2 * t, h / 6),
               bw, bh, fill_b, outline_b, border);
}

life_cells::life_cells(int width, int height, uint32_t seed) : w_(width), h_(height), seed_(seed) { restart(); }

void life_cells::restart() {
    cells_.assign(static_cast<std::size_t>(w_) * h_, 0);
    uint32_t s = seed_ * 2654435761U + 17;
    for (uint8_t &c : cells_) c = (mix(s++) % 100) < 35;
    generation_ = 0;
}

void life_cells::step() {
    next_.assign(cells_.size(), 0);
    for (int y = 0; y < h_; ++y)
        for (int x = 0; x < w_; ++x) {
            int n = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if (dx || dy) n += cells_[static_cast<std::size_t>((y + dy + h_) % h_) * w_ + (x + dx + w_) % w_];
            const uint8_t alive = cells_[static_cast<std::size_t>(y) * w_ + x];
            next_[static_cast<std::size_t>(y) * w_ + x] = n == 3 || (alive && n == 2);
        }
    cells_.swap(next_);
    ++generation_;
}

const std::vector<uint8_t> &life_cells::at(int64_t generation) {
    if (generation < generation_) restart();
    while (generation_ < generation) step();
    return cells_;
}

void render_life(picture &out, life_cells &life, int64_t generation) {
    const std::vector<uint8_t> &cells = life.at(generation);
    // Live cells light green, dead ones dark red, one sample each.
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const colour c = cells[i] ? colour{190, 80, 90} : colour{50, 120, 170};
        out.y[i] = c.y;
        out.cb[i] = c.cb;
        out.cr[i] = c.cr;
    }
}

}  // namespace clipgen
