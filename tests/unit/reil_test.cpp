#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "depths.h"
#include "harness.h"

namespace {

// Chroma lines 100, 50, 120, 60 upsampled field by field, and frame-wise.
const std::vector<uint8_t> interlaced_column = {100, 47, 100, 51, 120, 57, 120, 61};
const std::vector<uint8_t> progressive_column = {106, 94, 56, 44, 128, 112, 68, 52};

// A 2 x 8 frame whose Cb columns both hold the given rows; Cr is flat,
// luma random, so only Cb may change.
test_frame column_frame(const std::vector<uint8_t> &column, int interlaced) {
    test_frame f = random_frame(2, 8, 5, interlaced);
    for (int r = 0; r < 8; ++r) {
        f.at(1, 0, r) = f.at(1, 1, r) = column[r];
        f.at(2, 0, r) = f.at(2, 1, r) = 77;
    }
    return f;
}

struct resample_case {
    std::string spec;
    const std::vector<uint8_t> *in;
    int in_flag;
    const std::vector<uint8_t> *out;
    int out_flag;
};

void PrintTo(const resample_case &c, std::ostream *os) {
    *os << c.spec << " on flag " << c.in_flag;
}

class ReilResample : public testing::TestWithParam<resample_case> {};

TEST_P(ReilResample, RedoesTheChromaInTheWantedMode) {
    const resample_case &c = GetParam();
    const test_frame in = column_frame(*c.in, c.in_flag);
    const chain_result out = run_chain({in}, {c.spec});
    ASSERT_TRUE(out.init_ok && out.run_ok);
    ASSERT_EQ(out.frames.size(), 1u);
    const test_frame expected = column_frame(*c.out, c.out_flag);
    EXPECT_EQ(out.frames[0].cb, expected.cb);
    EXPECT_EQ(out.frames[0].cr, in.cr);
    EXPECT_EQ(out.frames[0].y, in.y);
    EXPECT_EQ(out.frames[0].interlaced, c.out_flag);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ReilResample,
    testing::Values(
        resample_case{"reil", &interlaced_column, 1, &progressive_column, 0},
        resample_case{"reil:il", &progressive_column, 0, &interlaced_column, 1},
        // No frame carries the flag 2, so even an interlaced frame is taken
        // for progressive and resampled.
        resample_case{"reil:il=2", &progressive_column, 1, &interlaced_column, 1}));

TEST(Reil, FramesAlreadyInTheWantedModePassUntouched) {
    const std::vector<test_frame> input = {random_frame(6, 8, 1, 0), random_frame(6, 8, 2, 1),
                                           random_frame(6, 8, 3, 0), random_frame(6, 8, 4, 1)};
    for (int il : {0, 1}) {
        const chain_result out = run_chain(input, {"reil:il=" + std::to_string(il)});
        ASSERT_TRUE(out.init_ok && out.run_ok);
        ASSERT_EQ(out.frames.size(), input.size());
        for (size_t f = 0; f < input.size(); ++f) {
            EXPECT_EQ(out.frames[f].interlaced, il);
            EXPECT_EQ(out.frames[f].y, input[f].y);
            if (input[f].interlaced == il)
                EXPECT_EQ(out.frames[f], input[f]) << "il=" << il << " frame " << f;
            else
                EXPECT_NE(out.frames[f].cb, input[f].cb) << "il=" << il << " frame " << f;
        }
    }
}

// At 16 bits: frames already in the wanted mode pass untouched, the others
// are resampled in place (no write outside their planes) and take the flag.
TEST(Reil, SixteenBitFrames) {
    const std::vector<deep_frame> deep = {random_deep_frame(6, 8, 1, 0), extreme_deep_frame(6, 8, 2, 1)};
    for (int il : {0, 1}) {
        const deep_chain_result out = run_deep_chain(deep, {"reil:il=" + std::to_string(il)});
        ASSERT_TRUE(out.run_ok);
        EXPECT_EQ(out.depth, fyrn_depth_16);
        EXPECT_TRUE(out.guards_intact);
        ASSERT_EQ(out.frames.size(), deep.size());
        EXPECT_EQ(out.frames[static_cast<size_t>(il)], deep[static_cast<size_t>(il)]) << "il=" << il;
        EXPECT_EQ(out.frames[static_cast<size_t>(1 - il)].interlaced, il);
    }
}

}  // namespace
