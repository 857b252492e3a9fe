/*
 * Checks where and how the timecode filter draws the frame number, by comparing whole frames with
 * ones painted by a plain model. The model, with_number, reads the glyph pictures through lit and
 * fills a box of ten digit cells, so a stray write anywhere in the frame fails the comparison.
 * Running a chain numbers the frames from 1; draw_number drives a single context directly to reach
 * ten-digit numbers.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/host.h"
#include "depths.h"
#include "harness.h"

namespace {

// The digit glyphs as they must appear on screen; '#' is lit.
const char *const glyph_art[10][7] = {
    {".#####.", "#.....#", "#.....#", "#.....#", "#.....#", "#.....#", ".#####."},
    {"....#..", "...##..", "..#.#..", "....#..", "....#..", "....#..", "..#####"},
    {".#####.", "#.....#", "#.....#", "....##.", ".###...", "#......", "#######"},
    {"#######", ".....#.", "....#..", "...###.", "......#", "#.....#", ".#####."},
    {"....#..", "...##..", "..#.#..", ".#..#..", "#######", "....#..", "..#####"},
    {"#######", "#......", "#......", "######.", "......#", "#.....#", ".#####."},
    {"...##..", "..#....", ".#.....", "######.", "#.....#", "#.....#", ".#####."},
    {"#######", ".....#.", "....#..", "...#...", "..#....", ".#.....", "#......"},
    {".#####.", "#.....#", "#.....#", ".#####.", "#.....#", "#.....#", ".#####."},
    {".#####.", "#.....#", "#.....#", ".######", ".....#.", "....#..", ".###..."},
};

// Positions outside the 7 x 7 art count as dark. with_number relies on this: it asks for row and
// column 7 of a cell, and for -1 when it looks up-left for the source of a shadow.
bool lit(int digit, int r, int k) {
    return r >= 0 && r < 7 && k >= 0 && k < 7 && glyph_art[digit][r][k] == '#';
}

// What the frame must look like with number n in the box at (x, y): in each
// digit's 8 x 8 cell a lit cell is white, a dark cell down-right of a lit
// one is black shadow, everything else keeps its value.
test_frame with_number(test_frame f, uint32_t n, int x, int y) {
    // Starts in the tenth cell, at x + 72, and moves left one cell per digit. For 12, the 2 goes
    // to x + 72 and the 1 to x + 64. Drawing comes before the division, so 0 would still show one
    // glyph.
    for (int c = x + 72;; c -= 8) {
        const int d = static_cast<int>(n % 10);
        for (int r = 0; r < 8; ++r)
            for (int k = 0; k < 8; ++k) {
                const bool white = lit(d, r, k);
                // White wins where a lit cell also lies down-right of another lit one. The shadow
                // stays within the digit's own 8 x 8 cell: a glyph lit at row 6, column 6 darkens
                // row 7, column 7.
                if (!white && !lit(d, r - 1, k - 1)) continue;
                f.at(0, c + k, y + r) = white ? 255 : 0;
                f.at(1, c + k, y + r) = 128;
                f.at(2, c + k, y + r) = 128;
            }
        n /= 10;
        // Leading zeros are not drawn: the loop ends once no digits remain. The second condition
        // stops it before a negative column.
        if (n == 0 || c - 8 < 0) break;
    }
    return f;
}

TEST(Timecode, DrawsEachFramesNumberRightAligned) {
    // The box fills the frame exactly, so the shadow touches the last row
    // and column.
    std::vector<test_frame> input;
    for (int i = 0; i < 12; ++i) input.push_back(random_frame(80, 8, 100 + i));
    const chain_result out = run_chain(input, {"timecode:x=0,y=0"});
    ASSERT_TRUE(out.init_ok && out.run_ok);
    ASSERT_EQ(out.frames.size(), input.size());
    for (size_t i = 0; i < input.size(); ++i)
        EXPECT_EQ(out.frames[i], with_number(input[i], static_cast<uint32_t>(i + 1), 0, 0))
            << "frame " << i + 1;
}

TEST(Timecode, FirstFrameTouchesOnlyTheGlyphOfOne) {
    // With flat luma of 100, a 255 or a 0 in the result can only come from the drawing, which the
    // scan below relies on.
    const test_frame in(96, 20, 100, 40, 200);
    const chain_result out = run_chain({in}, {"timecode:x=5,y=3"});
    ASSERT_TRUE(out.init_ok && out.run_ok);
    ASSERT_EQ(out.frames.size(), 1u);
    const test_frame &f = out.frames[0];
    EXPECT_EQ(f, with_number(in, 1, 5, 3));
    // White within columns x+74..x+78 and rows y..y+6; the shadow reaches
    // column x+79 and row y+7.
    int white_left = 1000, white_right = -1, white_bottom = -1, shadow_right = -1,
        shadow_bottom = -1;
    for (int r = 0; r < f.height; ++r)
        for (int c = 0; c < f.width; ++c) {
            if (f.at(0, c, r) == 255) {
                white_left = std::min(white_left, c);
                white_right = std::max(white_right, c);
                white_bottom = std::max(white_bottom, r);
            } else if (f.at(0, c, r) == 0) {
                shadow_right = std::max(shadow_right, c);
                shadow_bottom = std::max(shadow_bottom, r);
            }
        }
    // The last cell starts at column 5 + 72 = 77, and the foot of the 1 is lit in its columns 2 to
    // 6, which gives 79 to 83.
    EXPECT_EQ(white_left, 5 + 74);
    EXPECT_EQ(white_right, 5 + 78);
    EXPECT_EQ(white_bottom, 3 + 6);
    EXPECT_EQ(shadow_right, 5 + 79);
    EXPECT_EQ(shadow_bottom, 3 + 7);
}

// Runs one timecode context by hand, so a frame can carry any number.
test_frame draw_number(const test_frame &in, int frame_num, const std::string &spec) {
    register_test_modules();
    fyrn_chain *chain = fyrn_create();
    test_frame out = in;
    if (!fyrn_add_filter(chain, spec.c_str())) {
        // ADD_FAILURE records the failure and carries on, where a fatal assertion could not be
        // used in a function that returns a value. The caller gets the input back unchanged.
        ADD_FAILURE() << spec;
        fyrn_free(chain);
        return out;
    }
    fyrn_ctx *ctx = chain->first;
    // Initialisation refuses frames smaller than the box, so the size must be in place before
    // m_init runs.
    ctx->width = in.width;
    ctx->height = in.height;
    EXPECT_TRUE(ctx->m_init(ctx));
    std::vector<uint8_t> buffer(static_cast<size_t>(in.width) * in.height * 3);
    fyrn_image image;
    host_services().init_image(&image, in.width, in.height, buffer.data());
    // The buffer holds three full-size planes back to back, plane p starting at p * plane_size, so
    // init_image has to come first.
    for (int p = 0; p < 3; ++p)
        std::copy(in.plane(p).begin(), in.plane(p).end(), buffer.begin() + p * image.plane_size);
    ctx->frame_num = frame_num;
    // Takes the place of the next step in the chain: it accepts the image and does nothing, so the
    // drawn pixels are read back from the buffer handed to the filter.
    ctx->out_image = [](fyrn_ctx *, fyrn_image *) { return 1; };
    EXPECT_EQ(ctx->process_image(ctx, &image), 1);
    for (int p = 0; p < 3; ++p)
        std::copy(buffer.begin() + p * image.plane_size,
                  buffer.begin() + (p + 1) * image.plane_size, out.plane(p).begin());
    fyrn_free(chain);
    return out;
}

TEST(Timecode, TenDigitNumbersFillTheWholeBox) {
    const test_frame in = random_frame(100, 12, 9);
    for (const int n : {1234567890, 2147483647, 1000000000}) {
        const test_frame out = draw_number(in, n, "timecode:x=3,y=2");
        EXPECT_EQ(out, with_number(in, static_cast<uint32_t>(n), 3, 2)) << n;
        // The first digit's cell is the box's first eight columns.
        bool touched = false;
        for (int r = 2; r < 10; ++r)
            for (int c = 3; c < 11; ++c) touched = touched || out.at(0, c, r) != in.at(0, c, r);
        EXPECT_TRUE(touched) << n;
        for (int r = 0; r < in.height; ++r) EXPECT_EQ(out.at(0, 2, r), in.at(0, 2, r)) << n;
    }
}

struct position_case {
    std::string args;
    int width, height;
    int x, y;  // where the box must land
};

void PrintTo(const position_case &c, std::ostream *os) {
    *os << c.args << " on " << c.width << "x" << c.height;
}

class TimecodePosition : public testing::TestWithParam<position_case> {};

TEST_P(TimecodePosition, NegativeCountsFromTheFarEdgeAndTheBoxStaysInside) {
    const position_case &c = GetParam();
    const test_frame in(c.width, c.height, 60, 90, 160);
    const chain_result out = run_chain({in}, {"timecode:" + c.args});
    ASSERT_TRUE(out.init_ok && out.run_ok);
    ASSERT_EQ(out.frames.size(), 1u);
    EXPECT_EQ(out.frames[0], with_number(in, 1, c.x, c.y));
}

// A negative x counts back from the rightmost position that fits: on 640 columns that is 640 - 80
// = 560, so -1 gives 559. The result is then held between 0 and that position; y works the same
// way with 480 - 8 = 472. The largest int would overflow if the box size were added to it before
// the comparison.
INSTANTIATE_TEST_SUITE_P(
    Clamping, TimecodePosition,
    testing::Values(position_case{"x=-1,y=0", 640, 480, 559, 0},
                    position_case{"x=100000,y=0", 640, 480, 560, 0},
                    position_case{"x=-100000,y=0", 640, 480, 0, 0},
                    position_case{"x=0,y=-1", 640, 480, 0, 471},
                    position_case{"x=560,y=472", 640, 480, 560, 472},
                    position_case{"x=12,y=100000", 640, 480, 12, 472},
                    position_case{"x=561,y=473", 640, 480, 560, 472},
                    position_case{"x=-2147483648,y=-2147483648", 640, 480, 0, 0},
                    position_case{"x=2147483647,y=2147483647", 640, 480, 560, 472},
                    position_case{"x=-5,y=-3", 80, 8, 0, 0},
                    position_case{"x=-10,y=-2", 100, 20, 10, 10}));

struct size_case {
    int width, height;
    std::string message;
};

void PrintTo(const size_case &c, std::ostream *os) { *os << c.width << "x" << c.height; }

class TimecodeSize : public testing::TestWithParam<size_case> {};

TEST_P(TimecodeSize, FramesSmallerThanTheBoxAreRefused) {
    const size_case &c = GetParam();
    testing::internal::CaptureStderr();
    const chain_result out = run_chain({test_frame(c.width, c.height)}, {"timecode"});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(out.init_ok);
    // The filter's own message comes first, then the chain's line about the failed init; the exact
    // comparison lets no other output through.
    EXPECT_EQ(err, c.message + "[fyrn_init] Error: Init failed on 'timecode'!\n");
}

INSTANTIATE_TEST_SUITE_P(
    Errors, TimecodeSize,
    testing::Values(size_case{79, 8, "[timecode] Error: Image width too small (79 < 80)!\n"},
                    size_case{80, 7, "[timecode] Error: Image height too small (7 < 8)!\n"},
                    size_case{2, 2, "[timecode] Error: Image width too small (2 < 80)!\n"}));

}  // namespace

// At 16 bits the glyphs are the 8-bit ones, white, black and grey scaled:
// over 8-bit content carried at 16 bits, exactly the 8-bit frames carried.
TEST(Timecode, SixteenBitFramesGetTheScaledGlyphs) {
    std::vector<test_frame> input;
    for (int i = 0; i < 12; ++i) input.push_back(random_frame(96, 20, 300 + i));
    // Each y given: the stacking rule moves the default between the runs.
    for (const char *spec : {"timecode:y=0", "timecode:x=-1,y=-1"}) {
        // The second filter draws on frames that already carry the first one's number. On 96 x 20,
        // x=-1,y=-1 puts the first box at (15, 11), where it overlaps the second at (5, 9).
        const depth_agreement a = compare_depths(input, {spec, "timecode:x=5,y=9"});
        ASSERT_EQ(a.trouble, "") << spec;
        ASSERT_EQ(a.deep.size(), input.size());
        for (size_t i = 0; i < input.size(); ++i) EXPECT_EQ(a.deep[i], carried(a.eight[i])) << spec << " frame " << i;
    }
}
