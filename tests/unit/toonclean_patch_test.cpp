// The patch stage of toonclean (patch=1) against a plain computation on
// small frames, up to and across the frame's edges; its bytes for every
// split of the rows; and what it is for: a drawing held over frames under
// independent noise comes out closer to the truth than any frame alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "modules/toonclean.h"
#include "bands.h"

namespace {

using toonclean::patch_layout;
using toonclean::patch_params;

constexpr patch_params params_of(int radius, int search) { return {radius, search, 1, 12, 10, 10, 10, 4096}; }

// A plane of the stage's grid, read with its edges repeated outwards.
struct grid_plane {
    int w, h;
    std::vector<int> v;
    int at(int x, int y) const { return v[static_cast<size_t>(std::clamp(y, 0, h - 1)) * w + std::clamp(x, 0, w - 1)]; }
};

grid_plane full_plane(const std::vector<uint8_t> &p, int w, int h) { return {w, h, {p.begin(), p.end()}}; }

// The two rows of grid row k (the same where a cell has one) and whether
// it holds samples: progressive, rows k fy on; fields, rows 4 (k / 2) + k % 2
// and two below, in one field; a grid row beyond its field's rows repeats
// the field's last row and writes nothing.
struct rows_of_cell {
    int r0, r1;
    bool real;
};

rows_of_cell cell_rows(int k, int h, int fy, bool fields) {
    if (!fields) return {k * fy, std::min(k * fy + fy - 1, h - 1), true};
    const int field = k % 2;
    int last = h - 1;
    if ((last - field) % 2 != 0) --last;
    const int r0 = 4 * (k / 2) + field;
    if (r0 > last) return {last, last, false};
    return {r0, r0 + 2 <= last ? r0 + 2 : r0, true};
}

int cell_row_count(int h, int fy, bool fields) { return fields ? 2 * ((h + 3) / 4) : (h + fy - 1) / fy; }

// Cell means of fx columns and a grid row's two rows; a cell cut by the
// plane's edge repeats its last row or column.
grid_plane cell_plane(const std::vector<uint8_t> &p, int w, int h, int fx, int fy, bool fields = false) {
    grid_plane g{(w + fx - 1) / fx, cell_row_count(h, fy, fields), {}};
    for (int y = 0; y < g.h; ++y)
        for (int x = 0; x < g.w; ++x) {
            const rows_of_cell rows = cell_rows(y, h, fy, fields);
            int sum = 0;
            for (const int yy : {rows.r0, rows.r1})
                for (int i = 0; i < 2; ++i) {
                    const int xx = std::min(x * fx + (fx == 2 ? i : 0), w - 1);
                    sum += p[static_cast<size_t>(yy) * w + xx];
                }
            g.v.push_back((sum + 2) / 4);
        }
    return g;
}

// The weights as the stage sets them, spelled out: the distance expected
// of noise alone, 2 P energy, and the full weight below floor tenths of
// it, none beyond floor + span tenths; against the estimate half of that.
struct weights {
    int shift;
    int64_t floor, span, today_floor, today_span;
};

weights weights_of(int64_t energy, int samples, const patch_params &pp) {
    const int64_t expected = 2 * energy * samples;
    weights w{0, expected * pp.floor / 10 / 65536, expected * pp.span / 10 / 65536,
              expected * pp.today_floor / 20 / 65536, expected * pp.today_span / 20 / 65536};
    while (std::max(w.span, w.today_span) >= 32768) {
        w.span >>= 1;
        w.floor >>= 1;
        w.today_span >>= 1;
        w.today_floor >>= 1;
        ++w.shift;
    }
    w.span = std::max<int64_t>(w.span, 1);
    w.today_span = std::max<int64_t>(w.today_span, 1);
    return w;
}

int64_t weight(int64_t d, int64_t floor, int64_t span) {
    const int64_t e = std::max<int64_t>(d - floor, 0);
    const int64_t left = std::max<int64_t>(span - e, 0);
    const int64_t u = std::min<int64_t>(left * ((int64_t{1} << 24) / span) >> 16, 256);
    return u * u >> 8;
}

// The weighted mean at (x, y) of the first nv of the distance planes:
// frames[f][k] is plane k of frame f, frames.back() the estimate.
std::vector<int> plain_mean(const std::vector<std::vector<grid_plane>> &frames, int nv, int x, int y,
                            const patch_params &pp, const weights &wt, int step_x = 1, int step_y = 1) {
    const int frame_count = static_cast<int>(frames.size()) - 1;
    const int r = pp.radius;
    const auto distance = [&](int f, int dx, int dy) {
        int64_t d = 0;
        for (int j = -r; j <= r; ++j)
            for (int i = -r; i <= r; ++i)
                for (size_t k = 0; k < frames[0].size(); ++k) {
                    const int a = frames[0][k].at(x + i, y + j) - frames[f][k].at(x + dx + i, y + dy + j);
                    d += a * a;
                }
        return d >> wt.shift;
    };
    int64_t wsum = 0;
    std::vector<int64_t> vsum(static_cast<size_t>(nv), 0);
    const auto take = [&](int f, int dx, int dy, int64_t w) {
        // Candidates lie inside the frame.
        if (x + dx < 0 || y + dy < 0 || x + dx >= frames[0][0].w || y + dy >= frames[0][0].h) return;
        wsum += w;
        for (int k = 0; k < nv; ++k) vsum[static_cast<size_t>(k)] += w * frames[f][k].at(x + dx, y + dy);
    };
    for (int f = 0; f < frame_count; ++f) {
        const int s = f == 0 ? pp.search : pp.search_t;
        const int sx = f == 0 ? step_x : 1, sy = f == 0 ? step_y : 1;
        for (int dy = -s; dy <= s; ++dy)
            for (int dx = -s; dx <= s; ++dx)
                take(f, dx * sx, dy * sy, weight(distance(f, dx * sx, dy * sy), wt.floor, wt.span));
    }
    take(frame_count, 0, 0, weight(distance(frame_count, 0, 0), wt.today_floor, wt.today_span) * pp.confidence >> 8);
    std::vector<int> out;
    for (int64_t v : vsum) out.push_back(static_cast<int>((2 * v + wsum) / (2 * wsum)));
    return out;
}

// The stage on frames (the first the centre), with today the estimate of
// the other stages, through a plain computation.
test_frame plain_stage(const std::vector<test_frame> &frames, const test_frame &today, int fx, int fy,
                       const int32_t (&sigma)[3], const patch_params &pp, int step_x = 1, int step_y = 1,
                       bool fields = false) {
    const int w = today.width, h = today.height;
    test_frame out = today;
    const int samples = (2 * pp.radius + 1) * (2 * pp.radius + 1);
    std::vector<const test_frame *> all;
    for (const test_frame &f : frames) all.push_back(&f);
    all.push_back(&today);
    if (sigma[0] > 0) {
        std::vector<std::vector<grid_plane>> planes;
        for (const test_frame *f : all) planes.push_back({full_plane(f->y, w, h)});
        const weights wt = weights_of(int64_t{sigma[0]} * sigma[0], samples, pp);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                out.at(0, x, y) = static_cast<uint8_t>(plain_mean(planes, 1, x, y, pp, wt)[0]);
    }
    if (sigma[1] > 0 || sigma[2] > 0) {
        std::vector<std::vector<grid_plane>> planes;
        for (const test_frame *f : all)
            planes.push_back({cell_plane(f->cb, w, h, fx, fy, fields), cell_plane(f->cr, w, h, fx, fy, fields),
                              cell_plane(f->y, w, h, fx, fy, fields)});
        const int64_t energy =
            int64_t{sigma[1]} * sigma[1] + int64_t{sigma[2]} * sigma[2] + int64_t{sigma[0]} * sigma[0] / (fx * fy);
        const weights wt = weights_of(energy, samples, pp);
        const grid_plane &tcb = planes.back()[0], &tcr = planes.back()[1];
        for (int y = 0; y < tcb.h; ++y)
            for (int x = 0; x < tcb.w; ++x) {
                // In steps, the estimate weighs one candidate at most.
                patch_params chroma = pp;
                if (step_x > 1 || step_y > 1) chroma.confidence = std::min(chroma.confidence, 256);
                const std::vector<int> m = plain_mean(planes, 2, x, y, chroma, wt, step_x, step_y);
                const int change[2] = {m[0] - tcb.at(x, y), m[1] - tcr.at(x, y)};
                const rows_of_cell rows = cell_rows(y, h, fy, fields);
                if (!rows.real) continue;
                for (int yy = rows.r0; yy <= rows.r1; yy += fields ? 2 : 1)
                    for (int xx = x * fx; xx < std::min(x * fx + fx, w); ++xx)
                        for (int k = 0; k < 2; ++k) {
                            uint8_t &v = out.at(1 + k, xx, yy);
                            v = static_cast<uint8_t>(std::clamp(v + change[k], 0, 255));
                        }
            }
    }
    return out;
}

// The stage itself, its rows split by run.
test_frame stage(const std::vector<test_frame> &frames, const test_frame &today, int fx, int fy,
                 const int32_t (&sigma)[3], const patch_params &pp, toonclean::rows_runner run = whole_band,
                 int step_x = 1, int step_y = 1, bool fields = false) {
    const int w = today.width, h = today.height;
    const patch_layout l = toonclean::patch_layout_of(w, h, fx, fy, pp, fields);
    const int count = static_cast<int>(frames.size());
    std::vector<std::vector<uint8_t>> slots(frames.size() + 1, std::vector<uint8_t>(l.slot_samples));
    std::vector<const uint8_t *> pointers;
    for (size_t k = 0; k < frames.size(); ++k) {
        test_frame f = frames[k];
        toonclean::patch_store(view(f), l, slots[k].data(), run);
        pointers.push_back(slots[k].data());
    }
    const int64_t part = (toonclean::patch_scratch_size(l, count, pp) + 63) / 64 * 64;
    std::vector<uint32_t> scratch(static_cast<size_t>(part * test_workers / 4));
    const toonclean::patch_work work{reinterpret_cast<uint8_t *>(scratch.data()), part, run, test_workers};
    test_frame out = today;
    fyrn_image image = view(out);
    const toonclean::patch_noise noise{{sigma[0], sigma[1], sigma[2]}, {step_x, step_y}};
    toonclean::patch_frame(image, l, pointers.data(), count, slots.back().data(), noise, pp, work);
    return out;
}

// "" for equal frames, else where they first differ.
std::string difference(const test_frame &a, const test_frame &b) {
    for (int pl = 0; pl < 3; ++pl)
        for (int y = 0; y < a.height; ++y)
            for (int x = 0; x < a.width; ++x)
                if (a.at(pl, x, y) != b.at(pl, x, y))
                    return "plane " + std::to_string(pl) + " at " + std::to_string(x) + "," + std::to_string(y) + ": " +
                           std::to_string(a.at(pl, x, y)) + " against " + std::to_string(b.at(pl, x, y));
    return "";
}

std::vector<test_frame> noisy_copies(const test_frame &truth, int count, int sigma, uint32_t seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> noise(0.0, sigma);
    std::vector<test_frame> out;
    for (int k = 0; k < count; ++k) {
        test_frame f = truth;
        for (int pl = 0; pl < 3; ++pl)
            for (uint8_t &v : f.plane(pl)) v = static_cast<uint8_t>(std::clamp(v + static_cast<int>(noise(gen)), 0, 255));
        out.push_back(f);
    }
    return out;
}

// Flat fills with low-contrast outlines, as a dark cartoon has.
test_frame drawing(int w, int h) {
    test_frame f(w, h, 30, 120, 136);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool inside = (x - w / 2) * (x - w / 2) + (y - h / 2) * (y - h / 2) * 2 < w * w / 8;
            const bool line = x % 11 == 3 || y % 9 == 4;
            f.at(0, x, y) = static_cast<uint8_t>(line ? 18 : inside ? 44 : 30);
            f.at(1, x, y) = static_cast<uint8_t>(inside ? 110 : 124);
            f.at(2, x, y) = static_cast<uint8_t>(inside ? 150 : 132);
        }
    return f;
}

TEST(TooncleanPatch, MatchesThePlainComputation) {
    // Small frames, so that every search and patch reaches over an edge;
    // odd sizes cut the chroma grid's last cells.
    struct shape {
        int w, h, fx, fy, radius, search, frames;
    };
    const shape shapes[] = {{9, 7, 2, 2, 2, 2, 1}, {13, 11, 2, 2, 1, 3, 3}, {12, 9, 2, 1, 3, 1, 2},
                            {10, 6, 1, 1, 2, 2, 3}, {17, 5, 2, 2, 2, 5, 2}};
    const int32_t sigmas[][3] = {{1536, 1024, 1280}, {256, 0, 0}, {0, 2048, 512}, {6000, 6000, 6000}};
    uint32_t seed = 1;
    for (const shape &s : shapes)
        for (const auto &sigma : sigmas) {
            const patch_params pp = params_of(s.radius, s.search);
            std::vector<test_frame> frames = noisy_copies(drawing(s.w, s.h), s.frames, 6, seed++);
            frames.push_back(random_frame(s.w, s.h, seed++));
            const test_frame today = noisy_copies(drawing(s.w, s.h), 1, 2, seed++)[0];
            for (const std::vector<test_frame> &in : {frames, std::vector<test_frame>(frames.begin() + 1, frames.end())}) {
                const std::vector<test_frame> window(in.begin(), in.end());
                EXPECT_EQ(difference(stage(window, today, s.fx, s.fy, sigma, pp),
                                     plain_stage(window, today, s.fx, s.fy, sigma, pp)),
                          "")
                    << s.w << "x" << s.h << " radius " << s.radius << " search " << s.search << " frames "
                    << window.size() << " sigma " << sigma[0];
            }
        }
}

TEST(TooncleanPatch, ChromaInStepsMatchesThePlainComputation) {
    // Coarse chroma noise: the offsets of the centre frame a grain apart,
    // reaching far over the edges of a small frame, in bands of rows.
    const int32_t sigma[3] = {1024, 2048, 1792};
    const std::vector<test_frame> frames = noisy_copies(drawing(30, 22), 3, 6, 31);
    const test_frame today = noisy_copies(drawing(30, 22), 1, 2, 32)[0];
    band_starts = {1, 2, 7, 9};
    for (const std::array<int, 2> step : {std::array{3, 2}, std::array{8, 1}, std::array{2, 8}})
        for (const int search : {1, 2, 5}) {
            const patch_params pp = params_of(2, search);
            const test_frame want = plain_stage(frames, today, 2, 2, sigma, pp, step[0], step[1]);
            EXPECT_EQ(difference(stage(frames, today, 2, 2, sigma, pp, whole_band, step[0], step[1]), want), "")
                << step[0] << "x" << step[1] << " search " << search;
            EXPECT_EQ(difference(stage(frames, today, 2, 2, sigma, pp, split_bands, step[0], step[1]), want), "")
                << step[0] << "x" << step[1] << " search " << search << " in bands";
        }
}

TEST(TooncleanPatch, InterlacedChromaGridMatchesThePlainComputation) {
    // Cells of two rows of one field; heights that leave a field with an
    // odd number of rows, or one grid row with no rows at all.
    const int32_t sigma[3] = {1280, 1536, 1792};
    band_starts = {1, 2, 5};
    for (const int h : {4, 5, 6, 7, 9, 14}) {
        const std::vector<test_frame> frames = noisy_copies(drawing(21, h), 2, 6, 40 + h);
        const test_frame today = noisy_copies(drawing(21, h), 1, 2, 60 + h)[0];
        for (const int search : {1, 2}) {
            const patch_params pp = params_of(2, search);
            const test_frame want = plain_stage(frames, today, 2, 2, sigma, pp, 1, 1, true);
            EXPECT_EQ(difference(stage(frames, today, 2, 2, sigma, pp, whole_band, 1, 1, true), want), "")
                << "height " << h << " search " << search;
            EXPECT_EQ(difference(stage(frames, today, 2, 2, sigma, pp, split_bands, 1, 1, true), want), "")
                << "height " << h << " search " << search << " in bands";
        }
    }
}

TEST(TooncleanPatch, ExtremeSamplesMatchThePlainComputation) {
    const patch_params pp = params_of(3, 5);
    const int32_t sigma[3] = {65280, 65280, 65280};  // 255: every distance within the weights
    std::vector<test_frame> frames;
    for (uint32_t k = 0; k < 3; ++k) frames.push_back(extreme_frame(14, 9, 40 + k));
    const test_frame today = extreme_frame(14, 9, 50);
    EXPECT_EQ(difference(stage(frames, today, 2, 2, sigma, pp), plain_stage(frames, today, 2, 2, sigma, pp)), "");
}

TEST(TooncleanPatch, UniformFrameStaysAsItIsUpToTheEdges) {
    const test_frame flat(11, 8, 77, 99, 160);
    const int32_t sigma[3] = {1024, 1024, 1024};
    EXPECT_EQ(stage({flat, flat, flat}, flat, 2, 2, sigma, params_of(2, 2)), flat);
}

TEST(TooncleanPatch, SameBytesForEverySplitOfTheRows) {
    const patch_params pp = params_of(2, 2);
    const int32_t sigma[3] = {2048, 1536, 1536};
    const std::vector<test_frame> frames = noisy_copies(drawing(37, 29), 3, 8, 7);
    const test_frame today = noisy_copies(drawing(37, 29), 1, 3, 8)[0];
    const test_frame want = stage(frames, today, 2, 2, sigma, pp);
    band_starts = {1, 5, 6, 14, 28};
    EXPECT_EQ(stage(frames, today, 2, 2, sigma, pp, split_bands), want);
    EXPECT_EQ(stage(frames, today, 2, 2, sigma, pp, threaded_bands), want);
    EXPECT_EQ(stage(frames, today, 2, 2, sigma, pp, shuffled_bands), want);
}

TEST(TooncleanPatch, TheFilterGivesTheSameBytesForEverySplit) {
    std::vector<test_frame> in = noisy_copies(drawing(40, 24), 5, 7, 11);
    in[2] = random_frame(40, 24, 3);  // a frame that matches nothing
    for (const char *spec : {"toonclean:estimate,patch", "toonclean:patch,depth=2,level=9,level_c=5,search=3",
                             "toonclean:patch,depth_first,demo,patch_size=3", "toonclean:patch,depth=0,denoise=0"}) {
        const std::vector<test_frame> want = run_split(in, spec, band_splits().front());
        ASSERT_EQ(want.size(), in.size()) << spec;
        for (const band_split &split : band_splits()) EXPECT_EQ(run_split(in, spec, split), want) << spec << ", " << split.name;
    }
}

double squared_error(const test_frame &a, const test_frame &b, int plane) {
    double e = 0;
    for (size_t i = 0; i < a.plane(plane).size(); ++i) {
        const double d = a.plane(plane)[i] - b.plane(plane)[i];
        e += d * d;
    }
    return e;
}

TEST(TooncleanPatch, HeldDrawingComesOutCloserThanAnyFrameAlone) {
    // Three frames of one drawing under independent noise; the middle one
    // goes out of the window of depth 1 with both others as its neighbours.
    const test_frame truth = drawing(64, 48);
    const std::vector<test_frame> in = noisy_copies(truth, 3, 8, 21);
    const chain_result spatial_only = run_chain({in[1]}, {"toonclean:patch,depth=0,denoise=0,level=24,level_c=24"});
    const chain_result held = run_chain(in, {"toonclean:patch,depth=1,denoise=0,level=24,level_c=24"});
    ASSERT_TRUE(held.run_ok && spatial_only.run_ok);
    ASSERT_EQ(held.frames.size(), 3u);
    for (int pl = 0; pl < 3; ++pl) {
        const double out = squared_error(held.frames[1], truth, pl);
        for (const test_frame &f : in) EXPECT_LT(out, squared_error(f, truth, pl) / 2) << "plane " << pl;
        // The copies in the other frames help beyond the frame's own patches.
        EXPECT_LT(out, squared_error(spatial_only.frames[0], truth, pl)) << "plane " << pl;
    }
}

TEST(TooncleanPatch, MovingOutlineLeavesNoGhost) {
    // A bar that jumps between frames: the other frames' patches at its
    // place show fill, which must not be averaged in.
    test_frame a(48, 32, 120, 128, 128), b = a;
    for (int y = 0; y < 32; ++y)
        for (int x = 10; x < 14; ++x) {
            a.at(0, x, y) = 20;
            b.at(0, x + 20, y) = 20;
        }
    const chain_result out = run_chain({b, a, b}, {"toonclean:patch,depth=1,denoise=0,level=12,level_c=12"});
    ASSERT_TRUE(out.run_ok);
    for (int y = 0; y < 32; ++y)
        for (int x = 10; x < 14; ++x) EXPECT_EQ(out.frames[1].at(0, x, y), 20) << x << "," << y;
}

// The coarse chroma measure as plainly as it can be said, on the chroma
// grid planes of two stored slots (slot the newer): per sample whose 3 x 3
// luma difference is within the limit, the chroma differences in code
// values, their neighbours' differences across and down, then the medians.
template <typename T>
std::string plain_coarse(const patch_layout &l, const T *slot, const T *before, int32_t luma_sigma) {
    const auto grid = [&](const T *base, int k, int x, int y) {
        return static_cast<int>(base[l.luma_plane + k * l.chroma_plane + (l.chroma_pad + y) * l.chroma_stride +
                                     l.chroma_pad + x]);
    };
    const auto codes = [](int d) { return sizeof(T) == 1 ? d : d >= 0 ? (d + 128) >> 8 : -((-d + 128) >> 8); };
    const int64_t root = l.fx * l.fy == 4 ? 128 : l.fx * l.fy == 2 ? 181 : 256;
    const int64_t limit = std::max<int64_t>((int64_t{luma_sigma} * 2172 * root) >> 24, 2) * (sizeof(T) == 1 ? 1 : 256);
    std::vector<uint32_t> spread[2], across[2], down[2];
    for (int pl = 0; pl < 2; ++pl) spread[pl].assign(256, 0), across[pl].assign(511, 0), down[pl].assign(511, 0);
    int64_t still = 0;
    for (int y = 1; y + 1 < l.ch; ++y)
        for (int x = 1; x + 1 < l.cw; ++x) {
            int64_t sum = 0;
            for (int j = -1; j <= 1; ++j)
                for (int i = -1; i <= 1; ++i) sum += grid(slot, 2, x + i, y + j) - grid(before, 2, x + i, y + j);
            if (std::abs(sum) > limit) continue;
            ++still;
            for (int pl = 0; pl < 2; ++pl) {
                const int d = codes(grid(slot, pl, x, y) - grid(before, pl, x, y));
                const int right = codes(grid(slot, pl, x + 1, y) - grid(before, pl, x + 1, y));
                const int below = codes(grid(slot, pl, x, y + 1) - grid(before, pl, x, y + 1));
                ++spread[pl][std::min(std::abs(d), 255)];
                ++across[pl][std::min(std::abs(right - d), 510)];
                ++down[pl][std::min(std::abs(below - d), 510)];
            }
        }
    if (still < 64 || still * 16 < int64_t{l.cw} * l.ch) return "";
    // The median of bins of unit width (bin 0 half of one) in 1/256, the
    // bin's count spread evenly over it.
    const auto median = [](const std::vector<uint32_t> &counts) {
        const int64_t total = std::accumulate(counts.begin(), counts.end(), int64_t{0});
        int64_t before = 0;
        for (size_t b = 0; b < counts.size(); ++b) {
            const int64_t here = counts[b];
            if (here > 0 && 2 * (before + here) >= total) {
                const int64_t floor = b == 0 ? 0 : 256 * static_cast<int64_t>(b) - 128, width = b == 0 ? 128 : 256;
                return floor + (width * (total - 2 * before) + here) / (2 * here);
            }
            before += here;
        }
        return 256 * (static_cast<int64_t>(counts.size()) - 1);
    };
    int64_t sigma[2], grain[2] = {};
    for (int pl = 0; pl < 2; ++pl) {
        const int64_t m = median(spread[pl]);
        sigma[pl] = (m * 268 + 128) >> 8;
        for (int dir = 0; dir < 2; ++dir) {
            const int64_t lag = median(dir == 0 ? across[pl] : down[pl]);
            const int64_t g = std::clamp<int64_t>(lag == 0 ? 1024 : 32 * m * m / (lag * lag), 16, 1024);
            grain[dir] = pl == 0 ? g : std::min(grain[dir], g);
        }
    }
    return std::to_string(sigma[0]) + "," + std::to_string(sigma[1]) + " grain " + std::to_string(grain[0]) + "x" +
           std::to_string(grain[1]);
}

// The coarse chroma measure of two frames at the depth of T (newer last),
// its rows split by run (null: the plain computation): "" when it found too few still samples, else its
// deviations and grains.
template <typename T>
std::string coarse_of(std::array<basic_test_frame<T>, 2> frames, int fx, int fy, bool fields,
                      toonclean::rows_runner run) {
    const patch_params pp = params_of(2, 2);
    const patch_layout l = toonclean::patch_layout_of(frames[0].width, frames[0].height, fx, fy, pp, fields);
    std::vector<std::vector<T>> slots(2, std::vector<T>(static_cast<size_t>(l.slot_samples)));
    for (int k = 0; k < 2; ++k) {
        fyrn_image image{};
        image.width = frames[k].width;
        image.height = frames[k].height;
        image.y_plane = reinterpret_cast<uint8_t *>(frames[k].y.data());
        image.cb_plane = reinterpret_cast<uint8_t *>(frames[k].cb.data());
        image.cr_plane = reinterpret_cast<uint8_t *>(frames[k].cr.data());
        image.depth = sizeof(T) == 1 ? fyrn_depth_8 : fyrn_depth_16;
        toonclean::patch_store(image, l, reinterpret_cast<uint8_t *>(slots[k].data()), run ? run : whole_band);
    }
    if (run == nullptr) return plain_coarse(l, slots[1].data(), slots[0].data(), 512);
    const int64_t part = (toonclean::patch_scratch_size(l, 3, pp) + 63) / 64 * 64;
    std::vector<uint32_t> scratch(static_cast<size_t>(part * test_workers / 4), 0xdeadbeef);
    const toonclean::patch_work work{reinterpret_cast<uint8_t *>(scratch.data()), part, run, test_workers};
    toonclean::coarse_noise out{};
    if (!toonclean::measure_coarse_noise(l, reinterpret_cast<const uint8_t *>(slots[1].data()),
                                         reinterpret_cast<const uint8_t *>(slots[0].data()), 512,
                                         sizeof(T) == 1 ? fyrn_depth_8 : fyrn_depth_16, work, out))
        return "";
    return std::to_string(out.sigma[0]) + "," + std::to_string(out.sigma[1]) + " grain " +
           std::to_string(out.grain[0]) + "x" + std::to_string(out.grain[1]);
}

// Two frames of one drawing under fine luma noise and chroma noise in
// blotches of 8 x 2 samples, as tape gives; at 16 bits with fractions.
template <typename T>
std::array<basic_test_frame<T>, 2> blotched(int w, int h, uint32_t seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> fine(0.0, 1.5), coarse(0.0, 6.0);
    std::uniform_int_distribution<int> fraction(-120, 120);
    std::array<basic_test_frame<T>, 2> out;
    for (basic_test_frame<T> &f : out) {
        const test_frame d = drawing(w, h);
        f = basic_test_frame<T>(w, h);
        std::vector<double> blotches(static_cast<size_t>(2 * (w / 8 + 1) * (h / 2 + 1)));
        for (double &b : blotches) b = coarse(gen);
        for (int pl = 0; pl < 3; ++pl)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const double noise = pl == 0 ? fine(gen)
                                                 : blotches[static_cast<size_t>(((pl - 1) * (h / 2 + 1) + y / 2) *
                                                                                    (w / 8 + 1) + x / 8)];
                    const double v = std::clamp(d.at(pl, x, y) + noise, 0.0, 255.0);
                    if constexpr (sizeof(T) == 1)
                        f.at(pl, x, y) = static_cast<T>(v + 0.5);
                    else
                        f.at(pl, x, y) = static_cast<T>(std::clamp(static_cast<int>(v * 256) + fraction(gen), 0, 65535));
                }
    }
    return out;
}

template <typename T>
void expect_coarse_measure_splits() {
    struct grid {
        int w, h, fx, fy;
        bool fields;
    };
    for (const grid &g : {grid{64, 40, 2, 2, false}, grid{61, 42, 2, 2, true}, grid{50, 23, 2, 1, false},
                          grid{33, 20, 1, 1, false}}) {
        const auto frames = blotched<T>(g.w, g.h, static_cast<uint32_t>(g.w));
        const std::string want = coarse_of<T>(frames, g.fx, g.fy, g.fields, whole_band);
        ASSERT_NE(want, "") << g.w << "x" << g.h;
        EXPECT_EQ(coarse_of<T>(frames, g.fx, g.fy, g.fields, nullptr), want) << g.w << "x" << g.h;
        band_starts = {1, 2, 5, 9, 10};
        EXPECT_EQ(coarse_of<T>(frames, g.fx, g.fy, g.fields, split_bands), want) << g.w << "x" << g.h;
        EXPECT_EQ(coarse_of<T>(frames, g.fx, g.fy, g.fields, threaded_bands), want) << g.w << "x" << g.h;
        EXPECT_EQ(coarse_of<T>(frames, g.fx, g.fy, g.fields, shuffled_bands), want) << g.w << "x" << g.h;
    }
}

TEST(TooncleanPatch, CoarseNoiseMeasureMatchesThePlainComputationForEverySplit) {
    expect_coarse_measure_splits<uint8_t>();
    expect_coarse_measure_splits<uint16_t>();
}

TEST(TooncleanPatch, ParameterErrors) {
    for (const char *spec : {"toonclean:patch,patch_size=4", "toonclean:patch,patch_size=9", "toonclean:patch,search=0",
                             "toonclean:patch,search=6"}) {
        const chain_result r = run_chain({test_frame(16, 16)}, {spec});
        EXPECT_FALSE(r.init_ok) << spec;
    }
}

}  // namespace
