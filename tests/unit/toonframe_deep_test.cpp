// toonframe at 16 bits: 8-bit content carried at 16 bits gets the mask of
// the 8-bit run, exactly, and an output within a code value of it (rounded
// back) in every mode and rule; the same bytes for every split of the rows;
// deep frames of any content leave the bytes around their planes alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "depths.h"

namespace {

// Interlaced frames of a drawing that moves between the fields (a filled
// disc with an outline, slanted stripes behind it, a static part) under
// Gaussian noise: every rule finds combs, motion and still areas.
std::vector<test_frame> combed_clip(int w, int h, int count, double sigma, uint32_t seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> noise(0.0, sigma);
    std::vector<test_frame> out;
    for (int k = 0; k < count; ++k) {
        test_frame f(w, h, 40, 128, 128, 1);
        for (int y = 0; y < h; ++y) {
            // The bottom field shows the picture half a frame later; every
            // third frame both fields show one picture.
            const double t = k + (y % 2 && k % 3 != 2 ? 0.5 : 0.0);
            const double cx = w / 4.0 + 5 * t, cy = h / 2.0;
            for (int x = 0; x < w; ++x) {
                const double r = std::hypot(x - cx, (y - cy) * 1.3);
                const bool disc = r < h / 3.0, ring = std::abs(r - h / 3.0) < 1.5;
                const bool stripe = (x + y) % 9 < 3 && x > 3 * w / 4;
                f.at(0, x, y) = static_cast<uint8_t>(ring ? 16 : disc ? 180 : stripe ? 120 : 60 + y);
                f.at(1, x, y) = static_cast<uint8_t>(disc ? 90 : 128);
                f.at(2, x, y) = static_cast<uint8_t>(disc ? 175 : stripe ? 140 : 128);
            }
        }
        for (int pl = 0; pl < 3; ++pl)
            for (uint8_t &v : f.plane(pl)) v = static_cast<uint8_t>(std::clamp(v + static_cast<int>(std::lround(noise(gen))), 0, 255));
        out.push_back(f);
    }
    return out;
}

// Every mode, both rules and estimates, and the thresholds at and off
// their defaults.
const char *const specs[] = {
    "toonframe",
    "toonframe:mode=2",
    "toonframe:mode=3",
    "toonframe:mode=4",
    "toonframe:detect=1,mode=4",
    "toonframe:detect=1,mode=4,spatial=2",
    "toonframe:mode=4,spatial=2,noise=20",
    "toonframe:mode=1,spatial=1",
    "toonframe:mode=2,spatial=1,grow_mask=0",
    "toonframe:detect=1,mode=2,motion=144,noise=3",
    "toonframe:mode=3,motion=0,noise=0",
    "toonframe:mode=1,force,motion=30",
    "toonframe:mode=2,min_ill=20,grow_mask=5",
    "toonframe:detect=1,mode=4,force",
};

// The mask shows as the picture in mode 0: positions outside it keep the
// frame, which the 8-bit content carried at 16 bits rounds back to exactly,
// and marks are white at both depths. So mode 0 agrees to the code value.
const char *const mask_specs[] = {
    "toonframe:mode=0",
    "toonframe:mode=0,grow_mask=0",
    "toonframe:mode=0,detect=1",
    "toonframe:mode=0,detect=1,motion=9,noise=2",
    "toonframe:mode=0,motion=1000,noise=30",
    "toonframe:mode=0,motion=0,noise=-1",
    "toonframe:mode=0,noise=12192",
    "toonframe:mode=0,detect=1,noise=4100",
};

TEST(ToonframeDeep, TheMaskIsTheEightBitOne) {
    for (const auto &clip : {combed_clip(64, 32, 7, 3, 1), combed_clip(37, 22, 5, 8, 2)})
        for (const char *spec : mask_specs) {
            const depth_agreement a = compare_depths(clip, {spec});
            ASSERT_EQ(a.trouble, "") << spec;
            EXPECT_GT(a.samples, 0u);
            EXPECT_EQ(a.worst, 0) << spec;
        }
}

TEST(ToonframeDeep, AgreesWithTheEightBitPathInEveryMode) {
    for (const auto &clip : {combed_clip(64, 32, 7, 3, 3), combed_clip(37, 22, 5, 8, 4)})
        for (const char *spec : specs) EXPECT_TRUE(depths_agree(clip, {spec})) << spec;
}

TEST(ToonframeDeep, SameBytesForEverySplitOfTheRows) {
    std::vector<deep_frame> in;
    for (const test_frame &f : combed_clip(40, 24, 4, 5, 5)) in.push_back(carried(f));
    in.push_back(mid_deep_frame(40, 24, 6, 3000, 1));
    in.push_back(random_deep_frame(40, 24, 7, 1));
    for (const char *spec : {"toonframe:detect=1,mode=4", "toonframe:mode=4", "toonframe:mode=1",
                             "toonframe:mode=2,spatial=1", "toonframe:mode=3,min_ill=5"}) {
        const std::vector<deep_frame> want = run_deep_split(in, spec, band_splits().front());
        ASSERT_EQ(want.size(), in.size()) << spec;
        for (const band_split &split : band_splits())
            EXPECT_EQ(run_deep_split(in, spec, split), want) << spec << ", " << split.name;
    }
}

TEST(ToonframeDeep, AnyContentKeepsToItsPlanes) {
    const std::vector<deep_frame> in = {random_deep_frame(35, 20, 5, 1), extreme_deep_frame(35, 20, 6, 1),
                                        mid_deep_frame(35, 20, 7, 3000, 1), extreme_deep_frame(35, 20, 8, 1)};
    for (const char *spec : specs) {
        const deep_chain_result r = run_deep_chain(in, {spec});
        EXPECT_TRUE(r.run_ok) << spec;
        EXPECT_EQ(r.depth, 16) << spec;
        EXPECT_TRUE(r.guards_intact) << spec;
        EXPECT_EQ(r.frames.size(), in.size()) << spec;
    }
}

}  // namespace
