// The edge-preserving spatial filter of toonclean on hand-made planes, the
// pass against a plain computation, and passes split into row bands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "modules/toonclean.h"
#include "bands.h"
#include "toonclean_trace.h"

using toonclean::filter_frame;
using toonclean::filter_pass;
using toonclean::filter_plane;
using toonclean::noise_levels;

namespace {

using plane_t = std::vector<uint8_t>;


// A spare plane of samples T and scratch for test_workers workers.
template <typename T>
struct sample_space {
    std::vector<T> spare;
    std::vector<uint8_t> scratch;
    toonclean::spatial_work work;
    sample_space(int w, int h, toonclean::rows_runner run = whole_band)
        : spare(static_cast<size_t>(w) * h),
          scratch(static_cast<size_t>(toonclean::spatial_scratch_size(w)) * test_workers) {
        work = {reinterpret_cast<uint8_t *>(spare.data()), scratch.data(), toonclean::spatial_scratch_size(w),
                test_workers, run};
    }
};
using work_space = sample_space<uint8_t>;

// Every new value computed from the plane as it was before the pass.
uint64_t reference_pass(plane_t &plane, int w, int h, int level) {
    const plane_t old = plane;
    uint64_t change = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int c = old[y * w + x];
            int sum = c, count = 1;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    const int qx = x + dx, qy = y + dy;
                    if ((dx == 0 && dy == 0) || qx < 0 || qy < 0 || qx >= w || qy >= h) continue;
                    const int q = old[qy * w + qx];
                    if (std::abs(q - c) <= level) {
                        sum += q;
                        ++count;
                    }
                }
            }
            const bool border = x == 0 || y == 0 || x == w - 1 || y == h - 1;
            if (!border && count < 6) continue;
            const int value = (sum + count / 2) / count;
            change += static_cast<uint64_t>((value - c) * (value - c));
            plane[y * w + x] = static_cast<uint8_t>(value);
        }
    }
    return change;
}

uint64_t pass(plane_t &plane, int w, int level, toonclean::rows_runner run = whole_band) {
    const int h = static_cast<int>(plane.size()) / w;
    work_space space(w, h, run);
    const plane_t before = plane;
    const uint64_t change = filter_pass(before.data(), space.spare.data(), w, h, level, space.work);
    plane = space.spare;
    return change;
}

const plane_t worked_plane = {10, 10, 10, 10,  //
                              10, 14, 10, 10,  //
                              10, 10, 10, 10,  //
                              10, 10, 10, 40};

TEST(TooncleanSpatial, FirstPassOfTheWorkedPlane) {
    plane_t plane = worked_plane;
    EXPECT_EQ(pass(plane, 4, 5), 22u);
    EXPECT_EQ(plane, (plane_t{11, 11, 11, 10,  //
                              11, 10, 10, 10,  //
                              11, 10, 11, 10,  //
                              10, 10, 10, 40}));
}

TEST(TooncleanSpatial, PassesOfTheWorkedPlaneStopWhenTheChangeNoLongerShrinks) {
    plane_t plane = worked_plane;
    std::vector<uint64_t> changes;
    for (int i = 0; i < 4; ++i) changes.push_back(pass(plane, 4, 5));
    EXPECT_EQ(changes, (std::vector<uint64_t>{22, 4, 1, 0}));

    plane = worked_plane;
    work_space space(4, 4);
    fyrn_image frame{4, 4, 16, 16, 48, plane.data(), nullptr, nullptr, 0, fyrn_depth_8};
    trace_text.clear();
    filter_frame(frame, noise_levels{5, 0, -3}, 38, space.work, capture);
    EXPECT_EQ(plane, (plane_t{11, 11, 10, 10,  //
                              11, 10, 10, 10,  //
                              10, 10, 10, 10,  //
                              10, 10, 10, 40}));
    EXPECT_EQ(trace_text,
              "[toonclean] LUMA: filter_plane(denoise=0.30, level=5): "
              "sqd=1.3750, 0.2500, 0.0625, 0.0000\n");
}

TEST(TooncleanSpatial, AtLeastTwoPassesRunEvenWhenNothingChanges) {
    // A lone bright centre has no similar neighbour; every border pixel
    // averages equal values only.
    plane_t plane = {50, 50, 50, 50, 90, 50, 50, 50, 50};
    const plane_t before = plane;
    work_space space(3, 3);
    trace_text.clear();
    filter_plane(plane.data(), 3, 3, 10, 128, space.work, capture);
    EXPECT_EQ(plane, before);
    EXPECT_EQ(trace_text, "filter_plane(denoise=1.00, level=10): sqd=0.0000, 0.0000\n");
}

TEST(TooncleanSpatial, OnlyPlanesWithAPositiveLevelAreFiltered) {
    const plane_t noisy = {10, 30, 10, 30, 10, 30, 10, 30, 10};
    plane_t y = noisy, cb = noisy, cr = noisy;
    // The planes of a frame lie back to back; these are separate vectors,
    // which filter_frame accepts just as well.
    fyrn_image frame{3, 3, 9, 9, 27, y.data(), cb.data(), cr.data(), 0, fyrn_depth_8};
    work_space space(3, 3);
    trace_text.clear();
    filter_frame(frame, noise_levels{0, -1, 255}, 16, space.work, capture);
    EXPECT_EQ(y, noisy);
    EXPECT_EQ(cb, noisy);
    EXPECT_NE(cr, noisy);
    EXPECT_EQ(trace_text.rfind("[toonclean] RED: filter_plane(denoise=0.12, level=255): ", 0), 0u)
        << trace_text;
}

TEST(TooncleanSpatial, AFullLevelMakesEveryInnerPixelTheMeanOfItsWindow) {
    plane_t plane = {0, 0, 0, 0, 255, 255, 7, 0, 0, 255, 255, 200, 0, 0, 255, 255};
    pass(plane, 4, 300);
    // (0 + 0 + 0 + 255 + 255 + 7 + 0 + 255 + 255 + 4) / 9
    EXPECT_EQ(plane[5], 114);
    // (0 + 0 + 0 + 255 + 7 + 0 + 255 + 255 + 200 + 4) / 9
    EXPECT_EQ(plane[6], 108);
}

// Random, 0/255 and noisy-flat planes in every shape that matters: 3 x 3
// (one inner pixel), a single inner row or column, widths around the
// vector block (32 inner pixels) and its multiples, and beyond the widest
// rows of the fast kernels; levels on both sides of each kernel's limit.
plane_t test_plane(int w, int h, int kind, std::mt19937 &rng) {
    plane_t plane(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t v;
            if (kind == 0) v = static_cast<uint8_t>(rng());
            else if (kind == 1) v = (rng() & 1) ? 255 : 0;
            else v = static_cast<uint8_t>(((x / 5 + y / 4) % 2 ? 200 : 40) + static_cast<int>(rng() % 7) - 3);
            plane[y * w + x] = v;
        }
    }
    return plane;
}

TEST(TooncleanSpatial, PassMatchesThePlainComputation) {
    const struct {
        int w, h;
    } shapes[] = {{3, 3},  {3, 17},  {17, 3},  {4, 4},  {33, 5},  {34, 4},   {35, 6},   {37, 29},
                  {65, 4}, {66, 5},  {97, 3},  {255, 4}, {258, 6}, {513, 5}, {4098, 3}, {4099, 4}};
    const int levels[] = {-1, 0, 1, 3, 8, 15, 16, 31, 32, 40, 254, 255, 1000};
    std::mt19937 rng(1234);
    for (const auto shape : shapes) {
        for (int kind = 0; kind < 3; ++kind) {
            const int w = shape.w, h = shape.h;
            const plane_t plane = test_plane(w, h, kind, rng);
            for (const int level : levels) {
                plane_t fast = plane, slow = plane;
                for (int round = 0; round < 2; ++round) {
                    const uint64_t expected = reference_pass(slow, w, h, level);
                    ASSERT_EQ(pass(fast, w, level), expected)
                        << w << "x" << h << " kind " << kind << " level " << level;
                    ASSERT_EQ(fast, slow) << w << "x" << h << " kind " << kind << " level " << level;
                }
            }
        }
    }
}

// Any split into row bands, in any order, each with its own scratch,
// computes the bytes and the change of the whole pass, and a band writes
// its own rows only. Passes whose bands run on threads at once compute the
// same.
TEST(TooncleanSpatial, BandsComputeWhatTheWholePassComputes) {
    const std::vector<std::vector<int>> splits = {{1}, {2}, {1, 2, 3, 4, 5, 6, 7}, {3, 4}, {6}, {7}, {2, 5}};
    std::mt19937 rng(77);
    for (const int w : {3, 40, 100}) {
        const int h = 8;
        for (int kind = 0; kind < 3; ++kind) {
            const plane_t plane = test_plane(w, h, kind, rng);
            for (const int level : {5, 20, 60}) {
                plane_t expected = plane;
                const uint64_t expected_change = reference_pass(expected, w, h, level);
                for (const auto &starts : splits) {
                    std::vector<int> edges = {0};
                    edges.insert(edges.end(), starts.begin(), starts.end());
                    edges.push_back(h);
                    work_space space(w, h);
                    std::vector<uint8_t> dst(plane.size(), 7);
                    uint64_t change = 0;
                    for (size_t b = edges.size() - 1; b > 0; --b) {
                        uint8_t *scratch = space.scratch.data() + (b - 1) * toonclean::spatial_scratch_size(w);
                        change += toonclean::filter_rows(plane.data(), dst.data(), w, h, level, edges[b - 1],
                                                         edges[b], scratch);
                        // Nothing above the band has been written yet.
                        for (int p = 0; p < edges[b - 1] * w; ++p) ASSERT_EQ(dst[p], 7) << w << " level " << level;
                    }
                    EXPECT_EQ(change, expected_change) << w << " level " << level << " split at " << starts[0];
                    EXPECT_EQ(dst, expected) << w << " level " << level << " split at " << starts[0];
                }
            }
        }
    }
    for (const int level : {9, 25}) {
        const int w = 1030, h = 70;
        const plane_t plane = test_plane(w, h, 2, rng);
        plane_t expected = plane;
        const uint64_t expected_change = reference_pass(expected, w, h, level);
        for (const auto &starts : std::vector<std::vector<int>>{{35}, {10, 20, 30, 40, 50, 60}}) {
            band_starts = starts;
            plane_t banded = plane;
            EXPECT_EQ(pass(banded, w, level, threaded_bands), expected_change) << "level " << level;
            EXPECT_EQ(banded, expected) << "level " << level << " bands " << starts.size() + 1;
        }
    }
}

// Two passes in one walk give what two passes one after the other give,
// bytes and changes, for any split into bands: with bands shorter and
// longer than a step of the walk, bands of one row, and on every kernel
// (paired for the narrow levels, direct for wide ones and wide planes).
TEST(TooncleanSpatial, TwoPassesInOneWalkAreTwoPasses) {
    std::mt19937 rng(99);
    const struct {
        int w, h;
    } shapes[] = {{3, 3}, {40, 4}, {37, 70}, {100, 131}, {4099, 40}};
    const std::vector<std::vector<int>> splits = {{}, {1}, {2, 3}, {5, 38, 39, 40, 90}, {33, 66, 99}, {64}};
    for (const auto shape : shapes) {
        const int w = shape.w, h = shape.h;
        const plane_t plane = test_plane(w, h, 2, rng);
        for (const int level : {-1, 0, 6, 20, 60}) {
            plane_t expected = plane;
            const uint64_t first = reference_pass(expected, w, h, level);
            const uint64_t second = reference_pass(expected, w, h, level);
            for (const auto &starts : splits) {
                band_starts = starts;
                for (const toonclean::rows_runner run : {whole_band, split_bands, threaded_bands}) {
                    work_space space(w, h, run);
                    const toonclean::two_changes change =
                        toonclean::filter_pass_pair(plane.data(), space.spare.data(), w, h, level, space.work);
                    const plane_t result(space.spare.begin(), space.spare.begin() + static_cast<ptrdiff_t>(w) * h);
                    EXPECT_EQ(change.first, first) << w << "x" << h << " level " << level;
                    EXPECT_EQ(change.second, second) << w << "x" << h << " level " << level;
                    ASSERT_EQ(result, expected) << w << "x" << h << " level " << level << ", " << starts.size()
                                                << " band starts";
                }
            }
        }
    }
}

// The passes of a plane alternate with the spare plane; the result ends in
// the plane whether the number of passes is odd or even.
TEST(TooncleanSpatial, ThePlaneHoldsTheResultAfterAnyNumberOfPasses) {
    std::mt19937 rng(5);
    for (const int s : {16, 38, 128}) {
        plane_t plane = test_plane(50, 9, 2, rng);
        plane_t expected = plane;
        uint64_t previous = reference_pass(expected, 50, 9, 12);
        int passes = 1;
        for (;;) {
            const uint64_t change = reference_pass(expected, 50, 9, 12);
            ++passes;
            if (change == 0 || 128 * change >= static_cast<uint64_t>(s) * previous) break;
            previous = change;
        }
        work_space space(50, 9);
        filter_plane(plane.data(), 50, 9, 12, s, space.work, nullptr);
        EXPECT_EQ(plane, expected) << "s " << s << ", " << passes << " passes";
    }
}

}  // namespace

// ---- 16 bits ----

namespace {

using deep_t = std::vector<uint16_t>;

int code_of(int v) { return (v + 128) >> 8; }

// The plain 16-bit pass: a neighbour is taken by its code value's distance
// from the centre's, and the mean is held within the code value that the
// same mean of the code values gives.
uint64_t deep_reference_pass(deep_t &plane, int w, int h, int level) {
    const deep_t old = plane;
    uint64_t change = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int c = old[y * w + x];
            int sum = c, codes = code_of(c), count = 1;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    const int qx = x + dx, qy = y + dy;
                    if ((dx == 0 && dy == 0) || qx < 0 || qy < 0 || qx >= w || qy >= h) continue;
                    const int q = old[qy * w + qx];
                    if (std::abs(code_of(q) - code_of(c)) <= level) {
                        sum += q;
                        codes += code_of(q);
                        ++count;
                    }
                }
            }
            const bool border = x == 0 || y == 0 || x == w - 1 || y == h - 1;
            if (!border && count < 6) continue;
            const int code = (codes + count / 2) / count;
            const int value = std::clamp((sum + count / 2) / count, 256 * code - 128, 256 * code + 127);
            const int moved = code_of(value) - code_of(c);
            change += static_cast<uint64_t>(moved * moved);
            plane[y * w + x] = static_cast<uint16_t>(value);
        }
    }
    return change;
}

// Random samples; 0 and 65535; the edges of code values (256 k - 128 and
// 256 k + 127, the largest and smallest remainders) over a few codes, low,
// middle and at the top; soft steps with noise; and noise with one sample
// of the top code value (256) in every seventh row, whose rows and their
// neighbours are worked apart from the others.
deep_t deep_plane(int w, int h, int kind, std::mt19937 &rng) {
    deep_t plane(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int v;
            const int k = static_cast<int>(rng() % 6);
            const int edge = (rng() & 1) ? -128 : 127;
            if (kind == 0) v = static_cast<uint16_t>(rng());
            else if (kind == 1) v = (rng() & 1) ? 65535 : 0;
            else if (kind == 2) v = 256 * (1 + k) + edge;
            else if (kind == 3) v = 256 * (120 + k) + edge;
            else if (kind == 4) v = std::min(65535, 256 * (251 + k) + edge);
            else if (kind == 5) v = ((x / 5 + y / 4) % 2 ? 51200 : 10240) + static_cast<int>(rng() % 1793) - 896;
            else v = y % 7 == 3 && x == y % w ? 65535 : 30000 + static_cast<int>(rng() % 1793) - 896;
            plane[y * w + x] = static_cast<uint16_t>(v);
        }
    }
    return plane;
}

using deep_space = sample_space<uint16_t>;

constexpr int deep_kinds = 7;

TEST(TooncleanSpatialDeep, PassMatchesThePlainComputation) {
    const struct {
        int w, h;
    } shapes[] = {{3, 3}, {4, 5}, {5, 4}, {17, 3}, {33, 6}, {34, 5}, {37, 29}, {66, 5}, {255, 4}, {4099, 4}};
    std::vector<int> levels = {-1, 32, 40, 100, 254, 255, 256, 1000};
    for (int level = 0; level <= 31; ++level) levels.push_back(level);
    std::mt19937 rng(4321);
    for (const auto shape : shapes) {
        const int w = shape.w, h = shape.h;
        for (int kind = 0; kind < deep_kinds; ++kind) {
            const deep_t plane = deep_plane(w, h, kind, rng);
            for (const int level : levels) {
                deep_t fast = plane, slow = plane;
                for (int round = 0; round < 2; ++round) {
                    const uint64_t expected = deep_reference_pass(slow, w, h, level);
                    deep_space space(w, h);
                    const uint64_t change = filter_pass(fast.data(), space.spare.data(), w, h, level, space.work);
                    fast = space.spare;
                    ASSERT_EQ(change, expected) << w << "x" << h << " kind " << kind << " level " << level;
                    ASSERT_EQ(fast, slow) << w << "x" << h << " kind " << kind << " level " << level;
                }
            }
        }
    }
}

// Bands of any split, on threads or not, and both passes of one walk give
// the bytes and changes of whole passes.
TEST(TooncleanSpatialDeep, BandsAndTwoPassesInOneWalkAreWholePasses) {
    std::mt19937 rng(8);
    const std::vector<std::vector<int>> splits = {{}, {1}, {2, 3}, {5, 38, 39, 40, 90}, {33, 66, 99}};
    for (const auto &shape : {std::pair{3, 7}, std::pair{41, 70}, std::pair{100, 131}}) {
        const int w = shape.first, h = shape.second;
        for (int kind = 0; kind < deep_kinds; ++kind) {
            const deep_t plane = deep_plane(w, h, kind, rng);
            for (const int level : {0, 6, 20, 60}) {
                deep_t expected = plane;
                const uint64_t first = deep_reference_pass(expected, w, h, level);
                const deep_t after_one = expected;
                const uint64_t second = deep_reference_pass(expected, w, h, level);
                for (const auto &starts : splits) {
                    band_starts = starts;
                    for (const toonclean::rows_runner run : {whole_band, split_bands, threaded_bands}) {
                        deep_space one(w, h, run);
                        EXPECT_EQ(filter_pass(plane.data(), one.spare.data(), w, h, level, one.work), first);
                        ASSERT_EQ(one.spare, after_one) << w << "x" << h << " level " << level;
                        deep_space two(w, h, run);
                        const toonclean::two_changes change =
                            toonclean::filter_pass_pair(plane.data(), two.spare.data(), w, h, level, two.work);
                        EXPECT_EQ(change.first, first) << w << "x" << h << " level " << level;
                        EXPECT_EQ(change.second, second) << w << "x" << h << " level " << level;
                        ASSERT_EQ(two.spare, expected) << w << "x" << h << " level " << level << ", "
                                                       << starts.size() << " band starts";
                    }
                }
            }
        }
    }
}

}  // namespace
