// toonclean at 16 bits: 8-bit content carried at 16 bits comes out as the
// 8-bit run does (within a code value, rounded back), with every stage and
// mode; the same bytes for every split of the rows; deep frames of any
// content leave the bytes around their planes alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "depths.h"

namespace {

// A drawing of flat fills and outlines under Gaussian noise, and a frame
// that moves against it, so that every stage has work.
std::vector<test_frame> noisy_clip(int w, int h, int count, int sigma, uint32_t seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> noise(0.0, sigma);
    std::vector<test_frame> out;
    for (int k = 0; k < count; ++k) {
        test_frame f(w, h, 40, 120, 136);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const bool inside = (x - w / 2 - 2 * k) * (x - w / 2 - 2 * k) + (y - h / 2) * (y - h / 2) * 2 < w * w / 8;
                const bool line = x % 13 == 5 || y % 11 == 3;
                f.at(0, x, y) = static_cast<uint8_t>(line ? 20 : inside ? 150 : 60);
                f.at(1, x, y) = static_cast<uint8_t>(inside ? 100 : 128);
                f.at(2, x, y) = static_cast<uint8_t>(inside ? 170 : 128);
            }
        for (int pl = 0; pl < 3; ++pl)
            for (uint8_t &v : f.plane(pl)) v = static_cast<uint8_t>(std::clamp(v + static_cast<int>(noise(gen)), 0, 255));
        out.push_back(f);
    }
    return out;
}

const char *const specs[] = {
    "toonclean",
    "toonclean:level=8,level_c=5",
    "toonclean:estimate",
    "toonclean:estimate,debug,depth=2",
    "toonclean:depth=2,depth_first,denoise=3",
    "toonclean:demo,level=10,level_c=255",
    "toonclean:depth=0,denoise=6,level=255,level_c=0",
    "toonclean:depth=5,denoise=0,level=12,level_c=12",
    "toonclean:estimate,patch",
    "toonclean:estimate,patch,depth=3,search=3,patch_size=3",
    "toonclean:patch,depth_first,demo,level=9,level_c=6",
    "toonclean@2-4:estimate,depth=1",
    "toonclean@1-2,4-6:depth=2,denoise=4,level=14,level_c=7",
};

// At least 99 % of the samples within one code value of the 8-bit run,
// and none more than one away. Every stage decides on the code values the
// 8-bit path decides on (the spatial and temporal means are held within
// the code value the 8-bit rule gives, the patch stage weighs the other
// stages' estimate and its chroma cells by their codes), so only the means'
// fractions differ, and no stage carries a tipped decision on.
void expect_agreement(const std::vector<test_frame> &clip, const char *spec) {
    const depth_agreement a = compare_depths(clip, {spec});
    ASSERT_EQ(a.trouble, "") << spec;
    EXPECT_GE(a.within_one * 100, a.samples * 99) << spec << ": " << a.within_one << " of " << a.samples;
    EXPECT_LE(a.worst, 1) << spec;
}

TEST(TooncleanDeep, AgreesWithTheEightBitPath) {
    const std::vector<test_frame> clip = noisy_clip(48, 30, 6, 7, 1);
    for (const char *spec : specs) expect_agreement(clip, spec);
}

TEST(TooncleanDeep, AgreesOnOddSizesAndFields) {
    // Odd widths leave the chroma grid a last cell of one column, odd
    // heights one of one row, and fields make the cells of rows two apart.
    // The temporal mean of the spatial stage's results, and the patch stage
    // after both, whose estimate then carries fractions into its cells.
    struct size_case {
        int w, h, interlaced;
        uint32_t seed;
    };
    constexpr size_case sizes[] = {{37, 23, 1, 2}, {37, 23, 0, 2}, {37, 23, 1, 9}, {33, 19, 1, 7},
                                   {35, 21, 0, 11}, {48, 30, 1, 4}, {39, 25, 1, 17}};
    const char *const patch_specs[] = {"toonclean:depth=1", "toonclean:estimate,patch,depth=2",
                                       "toonclean:estimate,patch", "toonclean:patch,level=12,level_c=9",
                                       "toonclean:estimate,patch,depth=3,search=3,patch_size=3"};
    for (const size_case &c : sizes) {
        std::vector<test_frame> clip = noisy_clip(c.w, c.h, 4, 10, c.seed);
        for (test_frame &f : clip) f.interlaced = c.interlaced;
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + (c.interlaced ? " fields" : "") + ", seed " +
                     std::to_string(c.seed));
        for (const char *spec : patch_specs) expect_agreement(clip, spec);
    }
}

TEST(TooncleanDeep, WithoutSpatialPassesAgreesWithinTwo) {
    // One temporal mean and the patch stage alone: no pass carries a tipped
    // decision on, and every sample lies within two code values.
    const std::vector<test_frame> clip = noisy_clip(48, 30, 5, 7, 4);
    for (const char *spec : {"toonclean:denoise=0,level=12,level_c=8,depth=2", "toonclean:denoise=0,depth=0,patch,level=12"})
        EXPECT_TRUE(depths_agree(clip, {spec})) << spec;
}

TEST(TooncleanDeep, SameBytesForEverySplitOfTheRows) {
    std::vector<deep_frame> in;
    for (const test_frame &f : noisy_clip(40, 24, 4, 8, 3)) in.push_back(carried(f));
    in.push_back(mid_deep_frame(40, 24, 4));
    for (const char *spec : {"toonclean:estimate,depth=2", "toonclean:estimate,patch,depth=1",
                             "toonclean:depth=5,level=20,level_c=9,denoise=4"}) {
        const std::vector<deep_frame> want = run_deep_split(in, spec, band_splits().front());
        ASSERT_EQ(want.size(), in.size()) << spec;
        for (const band_split &split : band_splits())
            EXPECT_EQ(run_deep_split(in, spec, split), want) << spec << ", " << split.name;
    }
}

TEST(TooncleanDeep, AnyContentKeepsToItsPlanes) {
    const std::vector<deep_frame> in = {random_deep_frame(35, 19, 5), extreme_deep_frame(35, 19, 6),
                                        mid_deep_frame(35, 19, 7), extreme_deep_frame(35, 19, 8)};
    for (const char *spec : specs) {
        const deep_chain_result r = run_deep_chain(in, {spec});
        EXPECT_TRUE(r.run_ok) << spec;
        EXPECT_EQ(r.depth, 16) << spec;
        EXPECT_TRUE(r.guards_intact) << spec;
        EXPECT_EQ(r.frames.size(), in.size()) << spec;
    }
}

}  // namespace

