// The toonclean filter through the fyrn binary: help, whole streams, ranges,
// stage order, demo mode and its errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "help_check.h"
#include "run.h"

namespace {

// Runs the fyrn binary on small generated clips and compares its exit status, output bytes and
// error text with what toonclean should give. Input comes from uniform_frames, random bytes or the
// clip generator; most tests send it through run_toonclean, while the error and ten-bit tests call
// run_fyrn directly for their own formats and options. Expected pictures are worked out by hand or
// in a loop, or taken from a second run with an equivalent filter chain. The noise tests read the
// debug trace instead, which estimate_lines turns into numbers. The tests share only constants and
// helpers, so they can run in any order.
constexpr const char *toonclean_help =
    "** toonclean: Cartoon-oriented denoise filter\n"
    "- Author: Tamrix\n"
    "- Version: 0.2\n"
    "    This filter performs a spatial and temporal denoise\n"
    "    while preserving sharp edges, also supports an automatic\n"
    "    noise level detection.\n"
    "  Parameters:\n"
    "  * denoise: Strength of spatial denoise\n"
    "  - Value range: 0 ... 32\n"
    "  - Default: 2\n"
    "    The 0 value disables spatial denoise, big values will\n"
    "    make the processing extremely slow without a visible effect.\n"
    "    Recommended values are in the range of 1-4.\n"
    "  * level: Luma noise level (the pixel value difference)\n"
    "  - Value range: -1 ... 255\n"
    "  - Default: -1\n"
    "    The -1 value means auto-detect, 0 disables denoise in the luma plane.\n"
    "    The typical values are in the range of 4-12.\n"
    "    In 8-bit code values at every sample depth.\n"
    "  * level_c: Chroma noise level (the pixel value difference)\n"
    "  - Value range: -1 ... 255\n"
    "  - Default: -1\n"
    "    The -1 value means auto-detect, 0 disables denoise in the chroma planes.\n"
    "    The typical values are in the range of 2-6.\n"
    "    In 8-bit code values at every sample depth.\n"
    "  * depth: Depth of the temporal denoise buffer\n"
    "  - Value range: 0 ... oo\n"
    "  - Default: 1\n"
    "    The buffer combines past and future frames, so with depth=2\n"
    "    5 frames will be buffered -- 2 past, 2 future and 1 current.\n"
    "    The 0 value disables the temporal denoise.\n"
    "    Recommended values are in the range of 1-3.\n"
    "  * depth_first: Perform the temporal denoise before the spatial one\n"
    "  - Values: 0, 1\n"
    "  - Default: 0\n"
    "    By default, the spatial denoise is performed first.\n"
    "  * demo: Process only the right half of a frame\n"
    "  - Values: 0, 1\n"
    "  - Default: 0\n"
    "  * debug: Enable debug information\n"
    "  - Values: 0, 1\n"
    "  - Default: 0\n"
    "  * estimate: Derive the auto-detected levels from a robust noise estimate\n"
    "  - Values: 0, 1\n"
    "  - Default: 0\n"
    "    The standard deviation s of the noise of each plane is measured\n"
    "    where the picture is flat, so edges and detail do not count as noise;\n"
    "    then level=3.5*s, down to 2.5*s where low-contrast detail covers\n"
    "    a quarter of the picture or more, and level_c=2.5*s, rounded.\n"
    "    Recommended for noisy sources; debug prints s beside the levels\n"
    "    (s and the levels in 8-bit code values at every sample depth).\n"
    "  * patch: Average similar patches, also in the other frames\n"
    "  - Values: 0, 1\n"
    "  - Default: 0\n"
    "    Every sample becomes a weighted mean of the samples around it, and at\n"
    "    its place in the other frames of the window, whose patch looks like\n"
    "    its own within the noise: held drawings and still backgrounds are\n"
    "    averaged with their copies, moving areas find none there.\n"
    "    Rule: the result of the other stages joins the mean as a candidate\n"
    "    of up to 32 times the weight of one, less the more its patch differs\n"
    "    from the noisy one; so it stays where few patches match (fine detail)\n"
    "    and yields where it smoothed an outline away. Chroma is matched on\n"
    "    its 4:2:0 grid, guided by luma. The noise comes from estimate=1,\n"
    "    else a third of each level (in 8-bit code values at any depth).\n"
    "  * patch_size: Side of a patch with patch=1\n"
    "  - Value range: 3 ... 7\n"
    "  - Default: 5\n"
    "    An odd number of samples.\n"
    "  * search: Search radius with patch=1\n"
    "  - Value range: 1 ... 5\n"
    "  - Default: 2\n"
    "    Candidates lie up to this many samples away in each direction in the\n"
    "    frame itself, and one sample away in the other frames of the window.\n"
    "\n";

// These must agree with import_spec below. Both are even, so the 4:2:0 chroma planes are exactly 4
// x 4 and a frame takes 8 * 8 * 3 / 2 = 96 bytes.
constexpr int W = 8, H = 8;
const std::string import_spec = "420p:w=8,h=8";

// Raw 420p frames of uniform luma and neutral chroma.
std::string uniform_frames(const std::vector<int> &luma) {
    // The planes are appended in stream order, with no header or separator between frames, so the
    // frame count follows from the length alone: three luma values give 288 bytes.
    std::string out;
    for (const int y : luma) {
        // Values above 127 do not fit a signed char, but the cast keeps the byte, which is what
        // the binary reads.
        out.append(W * H, static_cast<char>(y));
        // One append covers both chroma planes, 16 samples each, because they hold the same
        // neutral value.
        out.append(W * H / 2, static_cast<char>(128));
    }
    return out;
}

// Runs the given filters as one chain, in list order. An entry is a full filter spec, name
// included, so a test can put another module such as reil in front of toonclean or run toonclean
// twice. The input has to match the import spec, which defaults to the 8 x 8 format of
// uniform_frames.
run_result run_toonclean(const std::vector<std::string> &filters, const std::string &input,
                         const std::string &import = import_spec) {
    std::vector<std::string> args = {"-i", import, "-o", "420p"};
    // Each spec gets its own -f, and the order of these options is the order of the stages, which
    // StageOrder relies on.
    for (const std::string &f : filters) {
        args.push_back("-f");
        args.push_back(f);
    }
    return run_fyrn(args, input);
}

// One constant serves both the filter's own help and the full listing, so a changed parameter text
// is edited in one place.
TEST(TooncleanE2e, HelpText) {
    expect_filter_help({"toonclean"}, toonclean_help);
    expect_in_full_help(toonclean_help);
}

// With level 255 no difference between 8-bit samples is too large to be averaged, and denoise=0
// leaves the temporal mean alone. End frames are repeated where the window runs past the clip. At
// depth 1 the first frame is (100 + 100 + 110 + 1) / 3 = 103; at depth 2 it is (100 + 100 + 100 +
// 102 + 104) / 5 = 101.2, so 101. The single frame at depth 2 covers a stream shorter than the
// window.
TEST(TooncleanE2e, TemporalWindowsOfEachDepth) {
    const struct {
        const char *spec;
        std::vector<int> in, out;
    } cases[] = {
        {"toonclean:depth=0,level=255,level_c=255,denoise=0", {100, 110, 120}, {100, 110, 120}},
        {"toonclean:level=255,level_c=255,denoise=0", {100, 110, 120}, {103, 110, 117}},
        {"toonclean:depth=2,level=255,level_c=255,denoise=0",
         {100, 102, 104, 106, 108, 110},
         {101, 102, 104, 106, 108, 109}},
        {"toonclean:depth=2", {77}, {77}},
    };
    for (const auto &c : cases) {
        const run_result r = run_toonclean({c.spec}, uniform_frames(c.in));
        EXPECT_EQ(r.status, 0) << c.spec << r.err;
        // Comparing inside EXPECT_TRUE keeps raw frame bytes out of the failure message, which
        // then shows just the spec.
        EXPECT_TRUE(r.out == uniform_frames(c.out)) << c.spec;
    }
}

TEST(TooncleanE2e, RangesAreWindowsOfTheirOwn) {
    std::vector<int> in, expected;
    // Frame k has luma 40 + 5k, a straight ramp, so a full window of three returns the middle
    // value and only the ends of a range can change.
    for (int k = 1; k <= 30; ++k) in.push_back(40 + 5 * k);
    // Inside a range each frame is the mean of its neighbours within that
    // range, the first and the last standing in for what lies outside.
    expected = in;
    // Ranges count frames from 1 and the vectors from 0, hence the - 1 in the indices. Frames
    // outside both ranges keep the values copied from the input.
    for (const auto &[first, last] : {std::pair{10, 20}, std::pair{25, 27}})
        for (int k = first; k <= last; ++k) {
            // Clamping to the range is what the test is about. Frame 10 becomes (90 + 90 + 95 + 1)
            // / 3 = 92, whereas a window reaching back to frame 9 would leave it at 90. Likewise
            // frames 20, 25 and 27 become 138, 167 and 173.
            const int before = in[std::max(k - 1, first) - 1], after = in[std::min(k + 1, last) - 1];
            expected[k - 1] = (before + in[k - 1] + after + 1) / 3;
        }
    const run_result r = run_toonclean({"toonclean@10-20,25-27:level=255,level_c=255,denoise=0"}, uniform_frames(in));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == uniform_frames(expected));
}

// The two stage orders, with fixed levels, equal the two stages run as
// separate filters in that order.
TEST(TooncleanE2e, StageOrder) {
    const std::string clip = run_clipgen({"-w", "64", "-h", "48", "-n", "6", "--noise", "5"});
    // Fixed levels give the combined and the split runs the same thresholds. If they were
    // detected, the second filter of a chain would measure a picture the first had already
    // changed.
    const std::string levels = "level=6,level_c=4";
    // Each spec turns one stage off: depth=0 removes the temporal stage and denoise=0 the spatial
    // one.
    const std::string spatial = "toonclean:depth=0," + levels, temporal = "toonclean:denoise=0," + levels;
    const std::string input = "420p:w=64,h=48";

    const run_result spatial_first = run_toonclean({"toonclean:" + levels}, clip, input);
    const run_result temporal_first = run_toonclean({"toonclean:depth_first," + levels}, clip, input);
    ASSERT_EQ(spatial_first.status, 0) << spatial_first.err;
    ASSERT_EQ(temporal_first.status, 0) << temporal_first.err;
    EXPECT_TRUE(spatial_first.out == run_toonclean({spatial, temporal}, clip, input).out);
    EXPECT_TRUE(temporal_first.out == run_toonclean({temporal, spatial}, clip, input).out);
    // The two checks from here on give the equalities above their meaning: a filter that ignored
    // depth_first, or passed the clip through, would satisfy those as well.
    EXPECT_FALSE(spatial_first.out == temporal_first.out);
    EXPECT_FALSE(spatial_first.out == clip);
}

// reil makes frames 2 and 4 progressive; the export downsamples each frame
// by its own flag, so a frame that left carrying another frame's flag
// would come out with other chroma bytes.
TEST(TooncleanE2e, EveryFrameLeavesWithItsOwnInterlacing) {
    // Six 4:2:0 frames of 24 x 16 take 6 * 576 = 3456 bytes. Random content makes a wrong chroma
    // conversion show up in the bytes.
    const std::string clip = random_bytes(6 * 24 * 16 * 3 / 2, 7);
    const std::string input = "420p:w=24,h=16";
    // The reference is the output of reil alone and not the clip, since the chroma conversion on
    // the way through may itself alter bytes.
    const run_result plain = run_toonclean({"reil@2,4"}, clip, input);
    ASSERT_EQ(plain.status, 0) << plain.err;
    // Zero levels disable the denoise in luma and chroma, so the filter merely buffers frames and
    // hands them on. The second spec buffers five frames, so a flag has to stay with its frame
    // through a longer delay and the other stage order.
    for (const char *spec : {"toonclean:level=0,level_c=0", "toonclean:level=0,level_c=0,depth=2,depth_first"}) {
        const run_result r = run_toonclean({"reil@2,4", spec}, clip, input);
        EXPECT_EQ(r.status, 0) << spec << r.err;
        EXPECT_TRUE(r.out == plain.out) << spec;
    }
}

TEST(TooncleanE2e, DemoLeavesTheLeftHalfAsItCameIn) {
    // These repeat the numbers given to the clip generator and the import spec, and must change
    // together with them, as the offsets below are computed from them.
    const int w = 64, h = 48, frames = 6;
    const std::string clip = run_clipgen({"-w", "64", "-h", "48", "-n", "6", "--noise", "6"});
    const size_t frame_size = w * h * 3 / 2;
    for (const char *spec : {"toonclean:demo", "toonclean:demo,depth_first,depth=2", "toonclean:demo,depth=0"}) {
        const run_result r = run_toonclean({spec}, clip, "420p:w=64,h=48");
        ASSERT_EQ(r.status, 0) << spec << r.err;
        // This has to be an assertion that stops the test: the loops below index both strings up
        // to the clip's size.
        ASSERT_EQ(r.out.size(), clip.size()) << spec;
        bool right_changed = false;
        for (int f = 0; f < frames; ++f) {
            const size_t base = f * frame_size;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    // Byte offset of a luma sample: the Y plane comes first in a frame and has w
                    // bytes per row.
                    const size_t at = base + y * w + x;
                    if (x < w / 2)
                        ASSERT_EQ(r.out[at], clip[at]) << spec << " frame " << f << " at " << x << "," << y;
                    else
                        right_changed = right_changed || r.out[at] != clip[at];
                }
            // A chroma sample is rebuilt from its neighbourhood, so only
            // the columns clear of the middle are compared.
            for (size_t c = 0; c < 2; ++c)
                for (int y = 0; y < h / 2; ++y)
                    for (int x = 0; x < w / 4 - 1; ++x) {
                        // Chroma planes follow the luma, each 32 x 24 = 768 bytes here, so within
                        // a frame they start at 3072 and 3840. The loop stops at x = 14; column
                        // 15, which touches the middle at 16, is left out.
                        const size_t at = base + w * h + c * (w * h / 4) + y * (w / 2) + x;
                        ASSERT_EQ(r.out[at], clip[at]) << spec << " chroma frame " << f;
                    }
        }
        // Without this, a filter that changed nothing at all would pass the comparison of the left
        // half.
        EXPECT_TRUE(right_changed) << spec;
    }
}

TEST(TooncleanE2e, InitErrors) {
    // A refused parameter or size gives two lines: the filter's own message, then the one from
    // fyrn_init. The out-of-memory cases don't use this helper because their error text ends with
    // the filter's own line.
    const auto failed = [](const std::string &message) {
        return message + "[fyrn_init] Error: Init failed on 'toonclean'!\n";
    };
    // The denoise values lie one step outside each end of 0 ... 32. By the help text a depth of d
    // buffers 2d + 1 frames: 2147483647 would need 4294967295, more than an int holds, while
    // 1073741823 needs 2147483647, which just fits, so there it is the size of the frames that
    // exhausts memory.
    const struct {
        std::string import, filter, err;
    } cases[] = {
        {"420p:w=2,h=100", "toonclean", failed("[toonclean] Error: Frame size too small: 2 x 100 < 3 x 3 !\n")},
        {import_spec, "toonclean:depth=-1", failed("[toonclean] Error: 'depth' can't be negative (depth=-1)!\n")},
        {import_spec, "toonclean:denoise=33", failed("[toonclean] Error: 'denoise=33' out of range (0 ... 32)!\n")},
        {import_spec, "toonclean:denoise=-1", failed("[toonclean] Error: 'denoise=-1' out of range (0 ... 32)!\n")},
        {import_spec, "toonclean:strength=3", failed("[toonclean] Error: Unknown parameter: 'strength'\n")},
        // A ring no memory holds (its slot count beyond an int, or a
        // petabyte of frames): the out-of-memory exit. A ring beyond 2 GiB
        // alone is allocated (side_files_e2e_test.cpp).
        {import_spec, "toonclean:depth=2147483647", "\n[toonclean] Out of memory!\n"},
        {"420p:w=720,h=480", "toonclean:depth=1073741823", "\n[toonclean] Out of memory!\n"},
    };
    for (const auto &c : cases) {
        const run_result r = run_fyrn({"-i", c.import, "-o", "420p", "-f", c.filter}, {}, without_stdin());
        EXPECT_EQ(r.status, 1) << c.filter;
        // The whole error text is compared, so an additional warning or a second message fails the
        // test too.
        EXPECT_EQ(r.err, c.err) << c.filter;
        EXPECT_EQ(r.out, "") << c.filter;
    }
}

}  // namespace

namespace {

// The numbers of one trace line. The sigma values are in the order of the levels: luma, blue, red.
struct estimate_line {
    int luma, blue, red;
    double sigma[3];
};

// The detect_levels lines of an estimate=1 debug trace.
std::vector<estimate_line> estimate_lines(const std::string &err) {
    std::vector<estimate_line> lines;
    size_t at = 0;
    while ((at = err.find("[toonclean] detect_levels: ", at)) != std::string::npos) {
        // Zeroed first, so that a line which parses only in part leaves defined values in the
        // rest.
        estimate_line l{};
        double factor = 0;
        // sscanf returns the number of values converted: three levels, three deviations and the
        // factor make 7. The factor is not kept, but counting it checks that the line is complete.
        // A mismatch is reported without stopping, and the line is still added, so the callers'
        // line counts stay right.
        EXPECT_EQ(std::sscanf(err.c_str() + at, "[toonclean] detect_levels: LUMA=%d BLUE=%d RED=%d SIGMA=%lf,%lf,%lf FACTOR=%lf",
                              &l.luma, &l.blue, &l.red, &l.sigma[0], &l.sigma[1], &l.sigma[2], &factor),
                  7)
            << err.substr(at, 100);
        lines.push_back(l);
        // One step past the match is enough to keep the next find from returning the same line
        // again.
        ++at;
    }
    return lines;
}

}  // namespace

// Noise of a known deviation through the real pipe (4:2:0 chroma upsampled
// on import, progressive and interlaced): the trace reads it within a
// quarter on every frame, and each level settles at most once, never
// going back to a level it left.
TEST(TooncleanE2e, EstimateReadsKnownNoiseSteadily) {
    // The clip options are appended to the common size and frame count; sigma is the deviation the
    // trace should show, whether the noise is gaussian or uniform. The y4m cases need no size in
    // the import because the stream header carries it.
    const struct {
        std::vector<std::string> clip;
        double sigma;
        const char *import;
    } cases[] = {
        {{"--scene", "flat", "--gauss", "6"}, 6, "420p:w=320,h=240,il=0"},
        {{"--scene", "lineart", "--uniform", "10", "-s", "4"}, 10, "420p:w=320,h=240,il=0"},
        {{"--scene", "detail", "--gauss", "16", "--interlaced", "-s", "5"}, 16, "420p:w=320,h=240,il=1"},
        {{"--scene", "dark", "--gauss", "3", "-s", "6"}, 3, "420p:w=320,h=240,il=0"},
        // Other subsamplings, whose chroma the estimate reads on their own grids.
        {{"--chroma", "422", "--y4m", "--gauss", "8"}, 8, "y4m"},
        {{"--chroma", "411", "--y4m", "--uniform", "5"}, 5, "y4m"},
        {{"--chroma", "444", "--y4m", "--gauss", "12", "--interlaced"}, 12, "y4m"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> gen = {"-w", "320", "-h", "240", "-n", "8"};
        gen.insert(gen.end(), c.clip.begin(), c.clip.end());
        const std::string clip = run_clipgen(gen);
        const double sigma = c.sigma;
        const run_result r = run_toonclean({"toonclean:estimate,debug"}, clip, c.import);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<estimate_line> lines = estimate_lines(r.err);
        // One trace line is expected for each of the 8 frames. The label clip[1] is the value of
        // the case's first option, such as flat or 422.
        ASSERT_EQ(lines.size(), 8u) << c.clip[1];
        for (const estimate_line &l : lines)
            for (const double s : l.sigma) EXPECT_NEAR(s, sigma, 0.25 * sigma) << c.clip[1];
        // Counts how often a plane's level differs from the one on the line before. A run such as
        // 20, 20, 21, 21 has one change and passes; 20, 21, 20 has two and fails, which is how a
        // return to an earlier level is caught.
        for (int pl = 0; pl < 3; ++pl) {
            int changes = 0;
            for (size_t k = 1; k < lines.size(); ++k) {
                // Picks the level by plane number, in the same order as sigma: 0 luma, 1 blue, 2
                // red.
                const auto level = [&](size_t i) { return pl == 0 ? lines[i].luma : pl == 1 ? lines[i].blue : lines[i].red; };
                changes += level(k) != level(k - 1);
            }
            EXPECT_LE(changes, 1) << c.clip[1] << " plane " << pl;
        }
    }
}

// Without noise the levels are 0, so the picture passes untouched however
// its shapes move; given levels stay as given.
TEST(TooncleanE2e, EstimateLeavesCleanPicturesAndGivenLevels) {
    // No noise option is passed here, so whatever the estimate finds would come from the drawing
    // itself, its edges, detail or movement.
    for (const char *scene : {"flat", "lineart", "detail", "dark"}) {
        const std::string clip = run_clipgen({"-w", "192", "-h", "128", "-n", "5", "--scene", scene});
        const run_result r = run_toonclean({"toonclean:estimate,debug"}, clip, "420p:w=192,h=128,il=0");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out == clip) << scene;
        for (const estimate_line &l : estimate_lines(r.err)) {
            EXPECT_EQ(l.luma + l.blue + l.red, 0) << scene;
            for (const double s : l.sigma) EXPECT_LT(s, 0.5) << scene;
        }
    }
    const std::string noisy = run_clipgen({"-w", "96", "-h", "64", "-n", "3", "--gauss", "8"});
    const run_result r = run_toonclean({"toonclean:estimate,debug,level=6"}, noisy, "420p:w=96,h=64,il=0");
    ASSERT_EQ(r.status, 0) << r.err;
    // The given luma level must stay 6 although the noise of 8 would yield far more. Chroma is
    // left to the estimate: 2.5 * 8 = 20 by the rule in the help text, so the bound of 12 leaves
    // room for measuring error.
    for (const estimate_line &l : estimate_lines(r.err)) {
        EXPECT_EQ(l.luma, 6);
        EXPECT_GT(l.blue, 12);
    }
    // With both levels given nothing is measured, as without estimate.
    const run_result fixed = run_toonclean({"toonclean:estimate,debug,level=6,level_c=4"}, noisy, "420p:w=96,h=64,il=0");
    const run_result plain = run_toonclean({"toonclean:debug,level=6,level_c=4"}, noisy, "420p:w=96,h=64,il=0");
    EXPECT_TRUE(fixed.out == plain.out);
    // Equal traces show that estimate adds no measured values to the debug output when it has
    // nothing to determine.
    EXPECT_EQ(fixed.err, plain.err);
}

// A source whose noise changes from one scene to the next is followed
// within a few frames, and the levels stay put while it does not.
TEST(TooncleanE2e, EstimateFollowsAChangeOfNoise) {
    const std::string quiet = run_clipgen({"-w", "320", "-h", "240", "-n", "6", "--gauss", "4"});
    const std::string loud = run_clipgen({"-w", "320", "-h", "240", "-n", "8", "--gauss", "16", "-s", "2"});
    // Raw 420p has no header, so joining the strings gives one stream of 6 quiet and 8 loud
    // frames. With depth=0 the temporal window holds the current frame alone.
    const run_result r = run_toonclean({"toonclean:estimate,debug,depth=0"}, quiet + loud, "420p:w=320,h=240,il=0");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<estimate_line> lines = estimate_lines(r.err);
    ASSERT_EQ(lines.size(), 14u);
    for (size_t k = 1; k < 6; ++k) EXPECT_EQ(lines[k].luma, lines[0].luma) << k;
    for (size_t k = 10; k < 14; ++k)
        for (const double s : lines[k].sigma) EXPECT_NEAR(s, 16.0, 0.12 * 16.0) << "frame " << k + 1;
}

namespace {

// Output and trace must not depend on how the work is divided among threads. The specs cover
// auto-detected, estimated and given levels, patch averaging, both stage orders, and a frame range
// in demo mode.
TEST(TooncleanE2e, TenBitStreamsStayDeepAtAnyThreadCount) {
    const std::string in = run_clipgen({"-w", "96", "-h", "48", "-n", "6", "-s", "3", "--gauss", "8", "--bits", "10",
                                        "--y4m"});
    for (const char *spec : {"toonclean", "toonclean:estimate,depth=2,debug", "toonclean:estimate,patch,debug",
                             "toonclean@2-4:depth_first,demo,level=9,level_c=6,patch"}) {
        // Filled by the one-thread run, which the runs with more threads are compared with;
        // declared per spec, so they start empty again for the next one.
        std::string first, first_err;
        for (const char *threads : {"1", "2", "3", "7"}) {
            run_options o;
            o.env = {std::string("FYRN_THREADS=") + threads};
            const run_result r = run_fyrn({"-i", "y4m", "-f", spec, "-o", "y4m"}, in, o);
            ASSERT_EQ(r.status, 0) << spec << r.err;
            // No rounding to 8 bits in front of the filter.
            EXPECT_EQ(r.err.find("Warning"), std::string::npos) << spec << r.err;
            // The first line of a y4m stream is its header, which names the size and sample
            // format. If it is unchanged and the total length is too, the stream has kept its
            // ten-bit samples and its number of frames.
            EXPECT_EQ(r.out.substr(0, r.out.find('\n')), in.substr(0, in.find('\n'))) << spec;
            EXPECT_EQ(r.out.size(), in.size()) << spec;
            if (first.empty()) {
                first = r.out;
                first_err = r.err;
            }
            EXPECT_EQ(r.out, first) << spec << " at " << threads << " threads";
            EXPECT_EQ(r.err, first_err) << spec << " at " << threads << " threads";
        }
        // A filter that passed ten-bit input straight through would meet all the checks above, so
        // the result must also differ from the input.
        EXPECT_NE(first, in) << spec;
    }
}

}  // namespace
