// The robust noise estimate of toonclean (estimate=1) on frames made here:
// cartoon-like pictures with noise of a known deviation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "modules/toonclean.h"
#include "bands.h"

namespace {

using toonclean::noise_spread;

struct colour {
    int y, cb, cr;
};
using picture_fn = std::function<colour(int x, int y)>;

// A 4:4:4 frame whose chroma was drawn on a grid of step_x x step_y
// samples (each sample repeated over its cell, as an upsampler roughly
// does), with noise added per drawn sample; the deviation of the noise
// that went in, after clipping, is kept per plane.
struct noisy_frame {
    int w, h;
    std::vector<uint8_t> pixels;
    fyrn_image image{};
    double truth[3] = {0, 0, 0};

    enum class shape { gaussian, uniform };

    noisy_frame(int width, int height, const picture_fn &draw, shape s, double sigma, unsigned seed,
                int step_x = 1, int step_y = 1)
        : w(width), h(height), pixels(3 * static_cast<size_t>(width) * height) {
        const int n = w * h;
        image = {w, h, n, n, 3 * n, pixels.data(), pixels.data() + n, pixels.data() + 2 * n, 0, fyrn_depth_8};
        std::mt19937 gen(seed);
        std::normal_distribution<double> gauss(0.0, sigma);
        std::uniform_real_distribution<double> flat(-std::sqrt(3.0) * sigma, std::sqrt(3.0) * sigma);
        const auto noise = [&] { return s == shape::gaussian ? gauss(gen) : flat(gen); };
        double sums[3] = {0, 0, 0}, squares[3] = {0, 0, 0}, counts[3] = {0, 0, 0};
        const auto add = [&](int plane, int clean) {
            const int v = std::clamp(static_cast<int>(std::lround(clean + noise())), 0, 255);
            sums[plane] += v - clean;
            squares[plane] += static_cast<double>(v - clean) * (v - clean);
            counts[plane] += 1;
            return static_cast<uint8_t>(v);
        };
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) image.y_plane[y * w + x] = add(0, draw(x, y).y);
        for (int y0 = 0; y0 < h; y0 += step_y)
            for (int x0 = 0; x0 < w; x0 += step_x) {
                const colour c = draw(x0, y0);
                const uint8_t b = add(1, c.cb), r = add(2, c.cr);
                for (int y = y0; y < std::min(h, y0 + step_y); ++y)
                    for (int x = x0; x < std::min(w, x0 + step_x); ++x) {
                        image.cb_plane[y * w + x] = b;
                        image.cr_plane[y * w + x] = r;
                    }
            }
        for (int p = 0; p < 3; ++p) {
            const double mean = sums[p] / counts[p];
            truth[p] = std::sqrt(squares[p] / counts[p] - mean * mean);
        }
    }
};

struct estimate_space {
    std::vector<uint64_t> scratch;  // 8-byte units keep it aligned
    std::vector<uint32_t> totals;
    std::vector<uint8_t> map;
    uint64_t serial = 0;
    toonclean::estimate_work work{};
    estimate_space(int w, int h, toonclean::rows_runner run, int chroma_format)
        : scratch(static_cast<size_t>(toonclean::estimate_scratch_size(w)) / 8 * test_workers),
          totals(static_cast<size_t>(toonclean::estimate_totals_size()) / 4),
          map(static_cast<size_t>(w) * h, 0x55) {
        work = {reinterpret_cast<uint8_t *>(scratch.data()), toonclean::estimate_scratch_size(w), test_workers, run,
                totals.data(), &serial, chroma_format, map.data()};
    }
};

noise_spread estimate(const noisy_frame &f, toonclean::rows_runner run = whole_band,
                      int chroma_format = fyrn_chroma_444) {
    estimate_space space(f.w, f.h, run, chroma_format);
    const std::vector<uint8_t> before = f.pixels;
    const noise_spread s = toonclean::estimate_noise(f.image, space.work);
    EXPECT_EQ(f.pixels, before) << "the frame must stay untouched";
    return s;
}

uint32_t cell_hash(int a, int b) {
    uint32_t x = static_cast<uint32_t>(a) * 73856093U ^ static_cast<uint32_t>(b) * 19349663U;
    x ^= x >> 15;
    x *= 0x2c1b3c6dU;
    x ^= x >> 12;
    return x;
}

// Flat colour areas with dark outlines.
colour flat_cartoon(int x, int y) {
    const int dx = x - 40, dy = y - 40;
    const int r2 = dx * dx + dy * dy;
    if (r2 < 400) return {200, 70, 170};
    if (r2 < 484) return {20, 128, 128};
    if (x > 80 && x < 120 && y > 20 && y < 80) return x < 83 || x > 117 || y < 23 || y > 77 ? colour{20, 128, 128} : colour{150, 110, 160};
    return y < 60 ? colour{180, 150, 110} : colour{100, 96, 124};
}

// Ink strokes in every direction over a third of the picture or more.
colour line_art(int x, int y) {
    if ((x + y) % 4 == 0 && x < 64) return {24, 128, 128};
    if ((x - y + 256) % 5 == 0 && y > 48) return {24, 128, 128};
    if (x % 9 == 0 || y % 11 == 0) return {24, 128, 128};
    return {222, 122, 134};
}

// Small coloured dots, 2 to 5 samples across, one in most cells of 8 x 8.
colour colour_detail(int x, int y) {
    const uint32_t r = cell_hash(x / 8, y / 8);
    const int size = 2 + static_cast<int>(r >> 20) % 4;
    if (r % 7 == 0 || x % 8 >= size || y % 8 >= size) return {140, 120, 136};
    constexpr colour palette[] = {{210, 40, 150}, {80, 200, 100}, {120, 90, 220}, {180, 180, 60}, {60, 150, 200}};
    return palette[(r >> 8) % 5];
}

// The flat cartoon at night, near black.
colour dark_picture(int x, int y) {
    const colour c = flat_cartoon(x, y);
    return {12 + c.y / 5, 128 + (c.cb - 128) / 3, 128 + (c.cr - 128) / 3};
}

struct picture_case {
    const char *name;
    picture_fn draw;
};

const picture_case pictures[] = {
    {"flat cartoon", flat_cartoon},
    {"line art", line_art},
    {"colour detail", colour_detail},
    {"dark picture", dark_picture},
};

// The pictures as 4:2:0 streams give them: chroma drawn on a grid of 2 x 2.
TEST(TooncleanEstimate, ReadsTheNoiseOfCartoonPicturesWithinAQuarter) {
    for (const picture_case &p : pictures)
        for (const auto s : {noisy_frame::shape::gaussian, noisy_frame::shape::uniform})
            for (const double sigma : {2.0, 8.0, 24.0}) {
                const noisy_frame f(192, 144, p.draw, s, sigma, 7, 2, 2);
                const noise_spread e = estimate(f, whole_band, fyrn_chroma_420);
                for (int pl = 0; pl < 3; ++pl) {
                    SCOPED_TRACE(std::string(p.name) + (s == noisy_frame::shape::gaussian ? " gaussian" : " uniform") +
                                 " sigma " + std::to_string(sigma) + " plane " + std::to_string(pl));
                    EXPECT_NEAR(e.sigma[pl] / 256.0, f.truth[pl], 0.25 * f.truth[pl]);
                }
            }
}

TEST(TooncleanEstimate, CleanPicturesReadNearZero) {
    for (const picture_case &p : pictures) {
        SCOPED_TRACE(p.name);
        const noisy_frame f(192, 144, p.draw, noisy_frame::shape::gaussian, 0.0, 1, 2, 2);
        const noise_spread e = estimate(f, whole_band, fyrn_chroma_420);
        for (int pl = 0; pl < 3; ++pl) {
            EXPECT_LT(e.sigma[pl], 64) << "plane " << pl;  // below 0.25
            EXPECT_EQ(toonclean::level_of_spread(e.sigma[pl], 896, -1), 0) << "plane " << pl;
        }
    }
}

// Chroma drawn at half resolution is read on its own grid: taken as a
// full-resolution plane, its repeated samples would hide most of the noise.
TEST(TooncleanEstimate, SubsampledChromaIsReadOnItsOwnGrid) {
    const noisy_frame f(160, 128, flat_cartoon, noisy_frame::shape::gaussian, 8.0, 3, 2, 2);
    const noise_spread as_420 = estimate(f, whole_band, fyrn_chroma_420);
    const noise_spread as_444 = estimate(f, whole_band, fyrn_chroma_444);
    for (int pl = 1; pl < 3; ++pl) {
        EXPECT_NEAR(as_420.sigma[pl] / 256.0, f.truth[pl], 0.1 * f.truth[pl]) << "plane " << pl;
        EXPECT_LT(as_444.sigma[pl] / 256.0, 0.75 * f.truth[pl]) << "plane " << pl;
    }
    EXPECT_EQ(as_420.sigma[0], as_444.sigma[0]);

    const noisy_frame h(160, 128, flat_cartoon, noisy_frame::shape::gaussian, 8.0, 3, 2, 1);
    const noise_spread as_422 = estimate(h, whole_band, fyrn_chroma_422);
    for (int pl = 1; pl < 3; ++pl) EXPECT_NEAR(as_422.sigma[pl] / 256.0, h.truth[pl], 0.1 * h.truth[pl]);
}

// In an interlaced 4:2:0 frame each chroma line fills rows of its own
// field: line k lies nearest row 2k (top field) or 2k + 1 (bottom field).
TEST(TooncleanEstimate, InterlacedChromaIsReadFieldByField) {
    noisy_frame f(160, 128, flat_cartoon, noisy_frame::shape::gaussian, 8.0, 5, 2, 1);
    // Chroma rows 4j and 4j + 2 from line 2j, rows 4j + 1 and 4j + 3 from
    // line 2j + 1, which is the content of row 4j + 3.
    for (uint8_t *plane : {f.image.cb_plane, f.image.cr_plane})
        for (int j = 0; 4 * j + 3 < f.h; ++j)
            for (int x = 0; x < f.w; ++x) {
                const uint8_t top = plane[(4 * j) * f.w + x], bottom = plane[(4 * j + 3) * f.w + x];
                plane[(4 * j + 2) * f.w + x] = top;
                plane[(4 * j + 1) * f.w + x] = bottom;
            }
    f.image.interlaced = 1;
    const noise_spread e = estimate(f, whole_band, fyrn_chroma_420);
    for (int pl = 1; pl < 3; ++pl) EXPECT_NEAR(e.sigma[pl] / 256.0, 8.0, 0.8) << "plane " << pl;
    f.image.interlaced = 0;
    const noise_spread progressive = estimate(f, whole_band, fyrn_chroma_420);
    EXPECT_LT(progressive.sigma[1] / 256.0, 6.0) << "read frame-wise, the repeated rows hide the noise";
}

TEST(TooncleanEstimate, SameForEveryBandSplit) {
    const noisy_frame f(97, 83, colour_detail, noisy_frame::shape::gaussian, 6.0, 11, 2, 2);
    const noise_spread whole = estimate(f, whole_band, fyrn_chroma_420);
    for (const std::vector<int> &starts : {std::vector<int>{1}, std::vector<int>{2, 3, 40}, std::vector<int>{10, 20, 30, 40, 50, 60, 70}}) {
        band_starts = starts;
        for (const auto run : {split_bands, threaded_bands}) {
            const noise_spread split = estimate(f, run, fyrn_chroma_420);
            for (int pl = 0; pl < 3; ++pl) {
                EXPECT_EQ(split.sigma[pl], whole.sigma[pl]);
                EXPECT_EQ(split.detail[pl], whole.detail[pl]);
            }
        }
    }
    band_starts.clear();
}

// Counts left from an earlier frame in a worker's scratch must not leak
// into the next frame's estimate.
TEST(TooncleanEstimate, EachFrameCountsAfresh) {
    const noisy_frame loud(96, 64, flat_cartoon, noisy_frame::shape::gaussian, 20.0, 2);
    const noisy_frame quiet(96, 64, flat_cartoon, noisy_frame::shape::gaussian, 3.0, 2);
    // The loud frame on four workers, the quiet one on the first alone.
    estimate_space space(96, 64, split_bands, fyrn_chroma_444);
    band_starts = {16, 32, 48};
    toonclean::estimate_noise(loud.image, space.work);
    band_starts.clear();
    space.work.run_rows = whole_band;
    const noise_spread after = toonclean::estimate_noise(quiet.image, space.work);
    const noise_spread alone = estimate(quiet);
    for (int pl = 0; pl < 3; ++pl) EXPECT_EQ(after.sigma[pl], alone.sigma[pl]);
}

TEST(TooncleanEstimate, SmallestFrames) {
    for (const auto &[w, h] : {std::pair{3, 3}, std::pair{5, 5}, std::pair{3, 40}, std::pair{40, 3}, std::pair{6, 6}}) {
        const noisy_frame f(w, h, flat_cartoon, noisy_frame::shape::gaussian, 8.0, 1, 2, 2);
        const noise_spread e = estimate(f, whole_band, fyrn_chroma_420);
        for (int pl = 0; pl < 3; ++pl) EXPECT_GE(e.sigma[pl], 0) << w << " x " << h;
    }
}

// Less factor where low-contrast detail covers much of the picture; the
// level keeps its value while the estimate moves within one level.
TEST(TooncleanEstimate, LevelRule) {
    EXPECT_EQ(toonclean::level_factor(0), 896);
    EXPECT_EQ(toonclean::level_factor(16), 896);
    EXPECT_EQ(toonclean::level_factor(40), 768);
    EXPECT_EQ(toonclean::level_factor(64), 640);
    EXPECT_EQ(toonclean::level_factor(256), 640);

    const struct {
        int32_t spread, factor, previous, level;
    } cases[] = {
        {8 * 256, 896, -1, 28},       // 3.5 * 8
        {2 * 256, 640, -1, 5},        // 2.5 * 2
        {128, 896, -1, 2},            // 1.75 rounds up
        {100 * 256, 896, -1, 255},    // at most 255
        {8 * 256 + 73, 896, 28, 28},  // 28.998: within a level of the level before
        {8 * 256 + 74, 896, 28, 29},  // 29.01: moves on
        {8 * 256 - 73, 896, 28, 28},  // 27.002
        {8 * 256 - 74, 896, 28, 27},  // 26.99
        {0, 896, 2, 0},               // two levels away
    };
    for (const auto &c : cases)
        EXPECT_EQ(toonclean::level_of_spread(c.spread, c.factor, c.previous), c.level)
            << c.spread << " " << c.factor << " " << c.previous;
}

}  // namespace
