/*
 * Checks that setcolor fills the planes named in its arguments with flat values and leaves the
 * others as they were. One table of cases feeds both parameterised tests, so the 8-bit and the
 * 16-bit runs are held to the same code values. Each compares the output plane by plane with the
 * input or the expected fill; a last test covers an unknown parameter.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "depths.h"
#include "harness.h"

namespace {

struct fill_case {
    std::string args;
    std::optional<uint8_t> y, cb, cr;  // the fill expected, or the plane left alone
};

void PrintTo(const fill_case &c, std::ostream *os) { *os << "setcolor:" << c.args; }

class SetcolorFill : public testing::TestWithParam<fill_case> {};

TEST_P(SetcolorFill, FillsOnlyTheNamedPlanesWithTheLowEightBits) {
    const fill_case &c = GetParam();
    // The two frames differ in content and in interlaced flag, so a lost second frame or a changed
    // flag would show.
    const std::vector<test_frame> input = {random_frame(6, 4, 11, 1), random_frame(6, 4, 12, 0)};
    const std::string spec = c.args.empty() ? "setcolor" : "setcolor:" + c.args;
    const chain_result out = run_chain(input, {spec});
    ASSERT_TRUE(out.init_ok && out.run_ok);
    ASSERT_EQ(out.frames.size(), input.size());
    const std::optional<uint8_t> fills[3] = {c.y, c.cb, c.cr};
    for (size_t f = 0; f < input.size(); ++f) {
        EXPECT_EQ(out.frames[f].interlaced, input[f].interlaced);
        for (int p = 0; p < 3; ++p) {
            const std::vector<uint8_t> expected =
                fills[p] ? std::vector<uint8_t>(input[f].plane(p).size(), *fills[p])
                         : input[f].plane(p);
            EXPECT_EQ(out.frames[f].plane(p), expected) << "frame " << f << " plane " << p;
        }
    }
}

// At 16 bits the same code values, scaled: yy=300 fills with 44 << 8.
TEST_P(SetcolorFill, FillsSixteenBitPlanesWithTheCodeValueScaled) {
    const fill_case &c = GetParam();
    const std::vector<deep_frame> input = {random_deep_frame(6, 4, 11, 1), extreme_deep_frame(6, 4, 12, 0)};
    const deep_chain_result out = run_deep_chain(input, {c.args.empty() ? "setcolor" : "setcolor:" + c.args});
    ASSERT_TRUE(out.init_ok && out.run_ok);
    EXPECT_EQ(out.depth, fyrn_depth_16);
    EXPECT_TRUE(out.guards_intact);
    ASSERT_EQ(out.frames.size(), input.size());
    const std::optional<uint8_t> fills[3] = {c.y, c.cb, c.cr};
    for (size_t f = 0; f < input.size(); ++f)
        for (int p = 0; p < 3; ++p) {
            // The cast brings the int result of the shift back to sample width: 255 << 8 is 65280,
            // not the 16-bit maximum 65535.
            const std::vector<uint16_t> expected =
                fills[p] ? std::vector<uint16_t>(input[f].plane(p).size(), static_cast<uint16_t>(*fills[p] << 8))
                         : input[f].plane(p);
            EXPECT_EQ(out.frames[f].plane(p), expected) << "frame " << f << " plane " << p;
        }
}

// The low eight bits count: 300 gives 44, 256 gives 0, -2 gives 254 and -255 gives 1. The
// exception is -1, which leaves the plane alone instead of filling it with 255.
INSTANTIATE_TEST_SUITE_P(
    Values, SetcolorFill,
    testing::Values(fill_case{"", {}, {}, {}},
                    fill_case{"yy=0", 0, {}, {}},
                    fill_case{"cb=128,cr=128", {}, 128, 128},
                    fill_case{"cb=114,cr=144,yy=255", 255, 114, 144},
                    fill_case{"yy=-1,cb=0,cr=-1", {}, 0, {}},
                    fill_case{"yy=300", 44, {}, {}},
                    fill_case{"yy=-2,cr=256", 254, {}, 0},
                    fill_case{"cb=-255", {}, 1, {}}));

TEST(Setcolor, UnknownParameterFailsInitialisation) {
    testing::internal::CaptureStderr();
    const chain_result out = run_chain({test_frame(4, 4)}, {"setcolor:yy=1,luma=2"});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(out.init_ok);
    // rfind with position 0 can match only at the start, so the message must be a prefix of the
    // output and further text may follow.
    EXPECT_EQ(err.rfind("[setcolor] Error: Unknown parameter: 'luma'\n", 0), 0u) << err;
}

}  // namespace
