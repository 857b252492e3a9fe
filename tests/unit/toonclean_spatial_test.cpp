// The edge-preserving spatial filter of toonclean on hand-made planes, and
// the in-place pass against a plain computation from a copy of the plane.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "modules/toonclean.h"
#include "toonclean_trace.h"

using toonclean::filter_frame;
using toonclean::filter_pass;
using toonclean::filter_plane;
using toonclean::noise_levels;

namespace {

using plane_t = std::vector<uint8_t>;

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

uint64_t pass(plane_t &plane, int w, int level) {
    std::vector<uint8_t> line(w);
    return filter_pass(plane.data(), w, static_cast<int>(plane.size()) / w, line.data(), level);
}

const plane_t worked_plane = {10, 10, 10, 10,  //
                              10, 14, 10, 10,  //
                              10, 10, 10, 10,  //
                              10, 10, 10, 40};

TEST(ToonCleanSpatial, FirstPassOfTheWorkedPlane) {
    plane_t plane = worked_plane;
    EXPECT_EQ(pass(plane, 4, 5), 22u);
    EXPECT_EQ(plane, (plane_t{11, 11, 11, 10,  //
                              11, 10, 10, 10,  //
                              11, 10, 11, 10,  //
                              10, 10, 10, 40}));
}

TEST(ToonCleanSpatial, PassesOfTheWorkedPlaneStopWhenTheChangeNoLongerShrinks) {
    plane_t plane = worked_plane;
    std::vector<uint64_t> changes;
    for (int i = 0; i < 4; ++i) changes.push_back(pass(plane, 4, 5));
    EXPECT_EQ(changes, (std::vector<uint64_t>{22, 4, 1, 0}));

    plane = worked_plane;
    uint8_t line[4];
    fyrn_image frame{4, 4, 16, 16, 48, plane.data(), nullptr, nullptr, 0};
    trace_text.clear();
    filter_frame(frame, noise_levels{5, 0, -3}, 38, line, capture);
    EXPECT_EQ(plane, (plane_t{11, 11, 10, 10,  //
                              11, 10, 10, 10,  //
                              10, 10, 10, 10,  //
                              10, 10, 10, 40}));
    EXPECT_EQ(trace_text,
              "[toonclean] LUMA: filter_plane(denoise=0.30, level=5): "
              "sqd=1.3750, 0.2500, 0.0625, 0.0000\n");
}

TEST(ToonCleanSpatial, AtLeastTwoPassesRunEvenWhenNothingChanges) {
    // A lone bright centre has no similar neighbour; every border pixel
    // averages equal values only.
    plane_t plane = {50, 50, 50, 50, 90, 50, 50, 50, 50};
    const plane_t before = plane;
    uint8_t line[3];
    trace_text.clear();
    filter_plane(plane.data(), 3, 3, 10, 128, line, capture);
    EXPECT_EQ(plane, before);
    EXPECT_EQ(trace_text, "filter_plane(denoise=1.00, level=10): sqd=0.0000, 0.0000\n");
}

TEST(ToonCleanSpatial, OnlyPlanesWithAPositiveLevelAreFiltered) {
    const plane_t noisy = {10, 30, 10, 30, 10, 30, 10, 30, 10};
    plane_t y = noisy, cb = noisy, cr = noisy;
    // The planes of a frame lie back to back; these are separate vectors,
    // which filter_frame accepts just as well.
    fyrn_image frame{3, 3, 9, 9, 27, y.data(), cb.data(), cr.data(), 0};
    uint8_t line[3];
    trace_text.clear();
    filter_frame(frame, noise_levels{0, -1, 255}, 16, line, capture);
    EXPECT_EQ(y, noisy);
    EXPECT_EQ(cb, noisy);
    EXPECT_NE(cr, noisy);
    EXPECT_EQ(trace_text.rfind("[toonclean] RED: filter_plane(denoise=0.12, level=255): ", 0), 0u)
        << trace_text;
}

TEST(ToonCleanSpatial, AFullLevelMakesEveryInnerPixelTheMeanOfItsWindow) {
    plane_t plane = {0, 0, 0, 0, 255, 255, 7, 0, 0, 255, 255, 200, 0, 0, 255, 255};
    pass(plane, 4, 300);
    // (0 + 0 + 0 + 255 + 255 + 7 + 0 + 255 + 255 + 4) / 9
    EXPECT_EQ(plane[5], 114);
    // (0 + 0 + 0 + 255 + 7 + 0 + 255 + 255 + 200 + 4) / 9
    EXPECT_EQ(plane[6], 108);
}

// In-place pass against the copy-based computation on planes of every
// shape that matters: 3 x 3 (one inner pixel), a single inner row or
// column, widths around the block size, noisy flats and 0/255 extremes.
TEST(ToonCleanSpatial, InPlacePassMatchesTheComputationFromACopy) {
    const struct {
        int w, h;
    } shapes[] = {{3, 3}, {3, 17}, {17, 3}, {4, 4}, {37, 29}, {255, 4}, {256, 3}, {258, 6}, {300, 7}, {513, 5}};
    const int levels[] = {-1, 0, 1, 3, 8, 15, 16, 40, 254, 255, 1000};
    std::mt19937 rng(1234);
    for (const auto shape : shapes) {
        for (int kind = 0; kind < 3; ++kind) {
            const int w = shape.w, h = shape.h;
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

}  // namespace
