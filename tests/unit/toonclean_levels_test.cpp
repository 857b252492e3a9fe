// Noise level detection of toonclean on small hand-made frames.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "modules/toonclean.h"
#include "bands.h"
#include "toonclean_trace.h"

using toonclean::detect_levels;
using toonclean::noise_levels;

namespace {

using sample_fn = std::function<int(int x, int y)>;

int neutral(int, int) { return 128; }

struct test_frame {
    int w, h;
    std::vector<uint8_t> pixels;
    fyrn_image image;

    test_frame(int width, int height, const sample_fn &y, const sample_fn &cb, const sample_fn &cr)
        : w(width), h(height), pixels(3 * static_cast<size_t>(width) * height) {
        const int n = w * h;
        image = {w, h, n, n, 3 * n, pixels.data(), pixels.data() + n, pixels.data() + 2 * n, 0, fyrn_depth_8};
        for (int row = 0; row < h; ++row) {
            for (int x = 0; x < w; ++x) {
                const int p = row * w + x;
                image.y_plane[p] = static_cast<uint8_t>(y(x, row));
                image.cb_plane[p] = static_cast<uint8_t>(cb(x, row));
                image.cr_plane[p] = static_cast<uint8_t>(cr(x, row));
            }
        }
    }
};


struct work_space {
    std::vector<uint8_t> mask;
    std::vector<uint64_t> scratch;  // 8-byte units keep it aligned
    toonclean::levels_work work;
    work_space(int w, int h, toonclean::rows_runner run)
        : mask(static_cast<size_t>(w) * h),
          scratch(static_cast<size_t>(toonclean::levels_scratch_size(w)) / 8 * test_workers) {
        work = {mask.data(), reinterpret_cast<uint8_t *>(scratch.data()), toonclean::levels_scratch_size(w),
                test_workers, run};
    }
};

noise_levels measure(test_frame &frame, noise_levels levels, toonclean::rows_runner run = whole_band,
                     toonclean::trace_fn debug = nullptr) {
    work_space space(frame.w, frame.h, run);
    const std::vector<uint8_t> before = frame.pixels;
    detect_levels(levels, frame.image, space.work, debug);
    EXPECT_EQ(frame.pixels, before) << "the frame must stay untouched";
    return levels;
}

// A vertical stripe of noisy bright columns on black; the black is more
// than a fifth of the frame, so exactly the stripe qualifies before the
// erosion.
sample_fn stripe(int first, int width) {
    return [=](int x, int y) { return x >= first && x < first + width ? 200 + (x * 7 + y * 3) % 5 * 6 : 0; };
}

sample_fn transposed(sample_fn f) {
    return [=](int x, int y) { return f(y, x); };
}

TEST(TooncleanLevels, MeasuredLevelsOfHandMadeFrames) {
    const int y3[3][3] = {{200, 210, 220}, {200, 200, 200}, {230, 200, 200}};
    const struct {
        const char *name;
        int w, h;
        sample_fn y, cb, cr;
        noise_levels given, expected;
    } cases[] = {
        // Every magnitude is 57, so all pixels qualify, but nothing differs.
        {"uniform", 6, 5, [](int, int) { return 100; }, neutral, neutral, {-1, -1, -1}, {0, 0, 0}},
        // Magnitude 0 everywhere: nothing lies above the threshold 0.
        {"black", 6, 5, [](int, int) { return 0; }, neutral, neutral, {-1, -1, -1}, {0, 0, 0}},
        // Only the middle column is measured: differences 20, 0, 30, and
        // 95 % of three is two of them.
        {"3x3", 3, 3, [&](int x, int y) { return y3[y][x]; }, neutral, neutral, {-1, -1, -1}, {19, 0, 0}},
        // Given levels stay; only the negative ones are measured.
        {"chroma only", 8, 6, [](int, int) { return 150; }, [](int x, int) { return 128 + x % 4 * 3; },
         [](int x, int y) { return 128 - y % 2 * (x % 3) * 5; }, {6, -1, -1}, {6, 5, 9}},
        // Columns 80 80 110 110 below two black rows: every difference is
        // 30, but the mean luma of the qualifying pixels, 95, caps the level
        // at 9; the black rows and the eroded row below them do not count.
        {"luma cap", 8, 10, [](int x, int y) { return y < 2 ? 0 : x % 4 < 2 ? 80 : 110; }, neutral, neutral,
         {-1, -1, -1}, {9, 0, 0}},
        // Column 0 has magnitude 130, a tenth of the frame; the rest 140.
        // The threshold search ends at 127, so column 0 qualifies too and
        // its step of 17 to column 2 is measured.
        {"threshold 127", 10, 5, [](int x, int) { return x == 0 ? 226 : 243; }, neutral, neutral, {-1, -1, -1}, {16, 0, 0}},
        // 4 of 60 differences are 30: just over 5 %, so they count.
        {"95 %", 22, 3, [](int, int) { return 150; },
         [](int x, int y) { return (x == 5 && y == 0) || (x == 12 && y == 1) ? 158 : 128; }, neutral,
         {-1, -1, -1}, {0, 29, 0}},
        // A stripe or band of two vanishes in the erosion; of three, its
        // middle line stays.
        {"stripe of 2", 12, 6, stripe(4, 2), neutral, neutral, {-1, -1, -1}, {0, 0, 0}},
        {"band of 2", 6, 12, transposed(stripe(4, 2)), neutral, neutral, {-1, -1, -1}, {0, 0, 0}},
        {"stripe of 3", 12, 6, stripe(4, 3), neutral, neutral, {-1, 4, -1}, {5, 4, 0}},
        {"band of 3", 6, 12, transposed(stripe(4, 3)), neutral, neutral, {-1, -1, -1}, {5, 0, 0}},
    };
    for (const auto &c : cases) {
        test_frame frame(c.w, c.h, c.y, c.cb, c.cr);
        const noise_levels got = measure(frame, c.given);
        EXPECT_EQ(got.luma, c.expected.luma) << c.name;
        EXPECT_EQ(got.blue, c.expected.blue) << c.name;
        EXPECT_EQ(got.red, c.expected.red) << c.name;
    }
}

TEST(TooncleanLevels, DebugLineShowsGivenAndMeasuredLevels) {
    test_frame frame(8, 6, [](int, int) { return 150; }, [](int x, int) { return 128 + x % 4 * 3; },
                     [](int x, int y) { return 128 - y % 2 * (x % 3) * 5; });
    trace_text.clear();
    measure(frame, noise_levels{6, -1, -1}, whole_band, capture);
    EXPECT_EQ(trace_text, "[toonclean] detect_levels: LUMA=6 BLUE=5 RED=9\n");
}

// The measurement with its bands on threads at once, claiming chunks of
// rows and counting on several workers, gives the levels of the whole
// frame; frames of 1024 columns and more are claimed 16 rows at a time.
TEST(TooncleanLevels, BandsMeasureWhatTheWholeFrameMeasures) {
    const std::vector<std::vector<int>> splits = {{1}, {2, 3}, {10, 20, 30, 40, 50, 60, 65}};
    std::vector<test_frame> frames;
    frames.emplace_back(12, 10, stripe(4, 3), neutral, neutral);
    for (uint32_t seed = 1; seed <= 3; ++seed) {
        frames.emplace_back(
            1030, 70,
            [seed](int x, int y) { return (x / 9 + y / 4) % 3 * 70 + static_cast<int>((x * 31 + y * 17 + seed * 7) % 13); },
            [seed](int x, int y) { return 120 + static_cast<int>((x * 7 + y * 3 + seed) % 9); },
            [](int x, int y) { return 130 - (x + y) % 5; });
    }
    // Dark bands across the frame, so that the erosion works at the rows
    // where chunks meet.
    frames.emplace_back(
        1024, 64, [](int x, int y) { return y % 16 == 15 || y % 16 == 0 ? 0 : 150 + (x * 13 + y * 7) % 11; },
        neutral, [](int x, int) { return 128 + x % 3; });
    for (test_frame &frame : frames) {
        const noise_levels whole_frame = measure(frame, {-1, -1, -1});
        for (const auto &starts : splits) {
            band_starts = starts;
            const noise_levels banded = measure(frame, {-1, -1, -1}, threaded_bands);
            EXPECT_EQ(banded.luma, whole_frame.luma) << frame.w << "x" << frame.h << " split at " << starts[0];
            EXPECT_EQ(banded.blue, whole_frame.blue) << frame.w << "x" << frame.h << " split at " << starts[0];
            EXPECT_EQ(banded.red, whole_frame.red) << frame.w << "x" << frame.h << " split at " << starts[0];
        }
    }
}

TEST(TooncleanLevels, MagnitudeSquareIsTheThirdOfTheSumForEverySample) {
    for (int y = 0; y < 256; ++y)
        for (int b = 0; b < 256; ++b)
            for (int r = 0; r < 256; ++r) {
                const int sum = y * y + (2 * b - 256) * (2 * b - 256) + (2 * r - 256) * (2 * r - 256);
                ASSERT_EQ(toonclean::magnitude_square(static_cast<uint8_t>(y), static_cast<uint8_t>(b),
                                                      static_cast<uint8_t>(r)),
                          sum / 3)
                    << y << " " << b << " " << r;
            }
}

TEST(TooncleanLevels, MagnitudeRootIsExactForEveryReachableValue) {
    static_assert(toonclean::max_magnitude_square == 65365);
    for (int v = 0; v <= toonclean::max_magnitude_square; ++v) {
        const int r = toonclean::magnitude_root(v);
        ASSERT_TRUE(r * r <= v && v < (r + 1) * (r + 1)) << v << " gave " << r;
    }
}

}  // namespace
