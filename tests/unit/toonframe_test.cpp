// The deinterlacer inside a chain, where the stream modules cannot take it:
// odd geometry and frames whose interlaced flags differ.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bands.h"
#include "harness.h"

namespace {

struct init_case {
    int w, h;
    const char *filter;
    const char *error;  // null when the chain initialises
};

TEST(Toonframe, InitialisationChecksGeometryForTheMode) {
    const init_case cases[] = {
        {16, 5, "toonframe", "[toonframe] Error: Uneven frame height: h=5 !\n"},
        {16, 3, "toonframe", "[toonframe] Error: Frame height too small: h=3 < 4 !\n"},
        {11, 8, "toonframe", "[toonframe] Error: Frame width too small: w=11 < 12 !\n"},
        {11, 8, "toonframe:mode=0", nullptr},
        {11, 8, "toonframe:mode=2", nullptr},
        {11, 8, "toonframe:mode=3", nullptr},
        {12, 4, "toonframe", nullptr},
    };
    for (const init_case &c : cases) {
        testing::internal::CaptureStderr();
        const chain_result r = run_chain({}, {c.filter}, c.w, c.h);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(r.init_ok, c.error == nullptr) << c.w << "x" << c.h << " " << c.filter;
        EXPECT_EQ(err, c.error ? std::string(c.error) +
                                     "[fyrn_init] Error: Init failed on 'toonframe'!\n"
                               : std::string())
            << c.w << "x" << c.h << " " << c.filter;
    }
}

// Odd widths run in the modes that accept them, out to the last column:
// mode 2 keeps every top-field row, mode 0 shows picture or white only.
TEST(Toonframe, OddWidthsRunInTheModesThatAcceptThem) {
    const int w = 11, h = 6;
    std::vector<test_frame> input;
    for (uint32_t seed = 1; seed <= 3; ++seed) input.push_back(random_frame(w, h, seed, 1));
    for (const char *mode : {"0", "2", "3"}) {
        const chain_result r = run_chain(input, {std::string("toonframe:motion=0,mode=") + mode});
        EXPECT_TRUE(r.run_ok) << mode;
        ASSERT_EQ(r.frames.size(), input.size()) << mode;
        int changed = 0;
        for (size_t i = 0; i < input.size(); ++i)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const bool same = r.frames[i].at(0, x, y) == input[i].at(0, x, y) &&
                                      r.frames[i].at(1, x, y) == input[i].at(1, x, y) &&
                                      r.frames[i].at(2, x, y) == input[i].at(2, x, y);
                    changed += !same;
                    if (mode[0] == '2' && y % 2 == 0) {
                        EXPECT_TRUE(same) << x << "," << y;
                    }
                    if (mode[0] == '0' && !same) {
                        EXPECT_EQ(r.frames[i].at(0, x, y), 255) << x << "," << y;
                        EXPECT_EQ(r.frames[i].at(1, x, y), 128) << x << "," << y;
                    }
                }
        EXPECT_GT(changed, 0) << "random frames are combed somewhere; mode " << mode;
    }
}

// Each frame leaves with the flag of its own content, not the flag of the
// frame object that carries it out (the one that arrived after it).
TEST(Toonframe, OutgoingFramesKeepTheirOwnInterlacedFlag) {
    std::vector<test_frame> input;
    const int flags[] = {1, 0, 0, 1, 1};
    for (int i = 0; i < 5; ++i) input.push_back(test_frame(16, 8, 50 + i, 128, 128, flags[i]));
    testing::internal::CaptureStderr();
    const chain_result r = run_chain(input, {"toonframe"});
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(r.frames.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(r.frames[i].interlaced, flags[i]) << i;
        EXPECT_EQ(r.frames[i], input[i]) << i;  // flat frames: nothing combed
    }
}

}  // namespace

namespace {

// Frames 0 and 4 in every sample, everything marked by force. Around the
// truncated mean, samples (0, 4, 4) spread by 12 and (0, 0, 4) or (0, 4, 0)
// by 11; over three rows and planes that is 108 or 99, and 108 / 27 = 4
// reaches motion 4 where 99 / 27 = 3 does not. So only a window of frame 0,
// frame 4 and frame 4 counts as moving: the last frame must stand in for
// its own next frame, as the first does for its own previous one.
TEST(Toonframe, TheEndsOfAWindowStandInForTheirMissingNeighbours) {
    const test_frame a(8, 4, 0, 0, 0, 1), b(8, 4, 4, 4, 4, 1);
    const chain_result r = run_chain({a, b}, {"toonframe:mode=0,force,motion=4,grow_mask=0"});
    ASSERT_EQ(r.frames.size(), 2u);
    EXPECT_EQ(r.frames[0], a);                           // window a, a, b: still
    EXPECT_EQ(r.frames[1], test_frame(8, 4, 255, 128, 128, 1));  // window a, b, b: moving
}

}  // namespace

namespace {

// Combed patches that move from frame to frame over a combed still
// background, so that every stage has marks to work on across band edges;
// 0/255 frames are the extreme case. 40 rows are 20 pairs: bands of more
// than one step of the pass.
std::vector<test_frame> moving_combs(int w, int h) {
    std::vector<test_frame> frames;
    for (int i = 0; i < 4; ++i) {
        test_frame f(w, h, 90, 120, 140, 1);
        for (int y = 1; y < h; y += 2)
            for (int x = 0; x < w / 3; ++x) f.at(0, x, y) = 30;
        for (int y = 2 * i; y < std::min(h, 2 * i + 13); ++y)
            for (int x = 5 + 3 * i; x < std::min(w, 14 + 3 * i); ++x)
                for (int p = 0; p < 3; ++p) f.at(p, x, y) = static_cast<uint8_t>(y % 2 ? 220 - 40 * p : 20 + 30 * p);
        frames.push_back(f);
    }
    frames.push_back(extreme_frame(w, h, 3, 1));
    frames.push_back(extreme_frame(w, h, 4, 1));
    return frames;
}

TEST(Toonframe, EverySplitOfTheRowsGivesTheSameFrames) {
    const char *specs[] = {
        "toonframe",          "toonframe:mode=0",         "toonframe:mode=2,grow_mask=3",
        "toonframe:mode=3",   "toonframe:force,motion=2", "toonframe:min_ill=1,mode=1,grow_mask=9",
        "toonframe:min_ill=1000,mode=3", "toonframe:noise=0,motion=0",
        "toonframe:detect=1,mode=4", "toonframe:mode=4,grow_mask=0", "toonframe:mode=4,spatial=2",
        "toonframe:mode=2,spatial=1",    "toonframe:mode=1,spatial=1,motion=0",
    };
    for (const int w : {13, 37}) {
        const std::vector<test_frame> in = moving_combs(w, 40);
        for (const char *spec : specs) {
            testing::internal::CaptureStderr();
            const chain_result want = run_chain(in, {spec});
            for (const band_split &split : band_splits())
                EXPECT_EQ(run_split(in, spec, split), want.frames) << spec << " w=" << w << ", " << split.name;
            testing::internal::GetCapturedStderr();
        }
    }
}

}  // namespace
