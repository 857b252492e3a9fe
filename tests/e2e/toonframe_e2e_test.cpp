// The deinterlacer through the fyrn binary: its help, its refusals, its
// window of three frames, its debug trace and what it does to a real
// interlaced cartoon clip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "help_check.h"
#include "run.h"

namespace {

// A raw 420p frame from its Y plane, with flat grey chroma.
std::string raw_frame(const std::vector<uint8_t> &y, int w, int h) {
    std::string f(y.begin(), y.end());
    f.append(static_cast<size_t>(w / 2) * (h / 2) * 2, static_cast<char>(128));
    return f;
}

std::string repeat(const std::string &frame, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += frame;
    return s;
}

std::string import_spec(int w, int h, const std::string &extra = "") {
    return "420p:w=" + std::to_string(w) + ",h=" + std::to_string(h) + extra;
}

run_result toonframe(int w, int h, const std::string &filter, const std::string &input,
                     const std::string &import_extra = "") {
    return run_fyrn({"-i", import_spec(w, h, import_extra), "-f", filter, "-o", "420p"}, input);
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Rows 200 (even) and 20 (odd): combed everywhere.
std::vector<uint8_t> alternating(int w, int h) {
    std::vector<uint8_t> y(static_cast<size_t>(w) * h, 200);
    for (int r = 1; r < h; r += 2) std::fill_n(y.begin() + r * w, w, 20);
    return y;
}

// A background of 200 with n single-sample spikes of 20 on the odd rows
// 1, 3, ..., h - 3, filled column by column: each spike combs one row pair,
// so a frame holds exactly n marked pairs before widening.
std::vector<uint8_t> spikes(int w, int h, int n) {
    std::vector<uint8_t> y(static_cast<size_t>(w) * h, 200);
    for (int x = 0; x < w && n > 0; ++x)
        for (int r = 1; r <= h - 3 && n > 0; r += 2, --n) y[static_cast<size_t>(r) * w + x] = 20;
    return y;
}

}  // namespace

TEST(ToonframeE2e, HelpTextsByteForByte) {
    const std::string expected =
        "** toonframe: Cartoon-oriented area based deinterlace filter\n"
        "- Author: Tamrix\n"
        "- Version: 0.2\n"
        "    This filter interpolates or blends fields\n"
        "    in moving areas of an interlaced video.\n"
        "  Parameters:\n"
        "  * mode: Deinterlacing mode\n"
        "  - Values: 0, 1, 2, 3, 4\n"
        "  - Default: 1\n"
        "    0 - just mark interlaced areas;\n"
        "    1 - smart linear interpolation;\n"
        "    2 - simple linear interpolation;\n"
        "    3 - blend fields together;\n"
        "    4 - temporal interpolation from the neighbouring fields.\n"
        "  * noise: Noise threshold for the interlacing detector\n"
        "  - Value range: 0 ... 12192\n"
        "  - Default: 8\n"
        "    If you see too much false interlacing, increase this value.\n"
        "  * motion: Motion detection sensitivity\n"
        "  - Value range: 0 ... 65025\n"
        "  - Default: 64\n"
        "    With smaller values more areas will be consider as moving\n"
        "    and get deinterlaced. The 0 value disables motion detection.\n"
        "  * force: Disable the interlacing detection\n"
        "  - Values: 0, 1\n"
        "  - Default: 0\n"
        "    All moving areas will be deinterlaced.\n"
        "  * min_ill: Minimum interlacing level to perform deinterlacing\n"
        "  - Value range: 0 ... 1000\n"
        "  - Default: 0\n"
        "    The 0 value means deinterlace all frames.\n"
        "  * grow_mask: Expand detected interlaced area by this amount of pixels\n"
        "  - Value range: 0 ... oo\n"
        "  - Default: 2\n"
        "  * debug: Enable debug information\n"
        "  - Values: 0, 1\n"
        "  - Default: 0\n"
        "  * detect: Interlacing detection rule\n"
        "  - Values: 0, 1\n"
        "  - Default: 0\n"
        "    1 never takes a frame whose two fields show one picture for\n"
        "    combing: luma combs count near positions where both fields changed\n"
        "    since the neighbouring frames (by the root of 'motion'), and a\n"
        "    frame whose own weave combs clearly less than its weaves with the\n"
        "    neighbouring fields is left whole. At every sample depth noise\n"
        "    and motion are in (squared) 8-bit code values.\n"
        "    0 - colour vector combing in one row, moving over three frames;\n"
        "    1 - field rule: luma combing where both fields changed.\n"
        "  * spatial: Spatial estimate of rebuilt samples\n"
        "  - Values: 0, 1, 2\n"
        "  - Default: 0\n"
        "    Edge-directed: along the outline through the sample, where the kept\n"
        "    rows above and below show one clearly, else vertical.\n"
        "    0 - the mode's own: edge-directed in mode 4;\n"
        "    1 - edge-directed in modes 1, 2 and 4;\n"
        "    2 - as first made: mode 4 with the vertical cubic.\n"
        "\n";
    expect_filter_help({"toonframe"}, expected);
    expect_in_full_help(expected);
}

TEST(ToonframeE2e, RefusesUnusableGeometryAndModes) {
    struct refusal {
        int w, h;
        std::string import_extra, filter, message;
    };
    const std::string init_failed = "[fyrn_init] Error: Init failed on 'toonframe'!\n";
    const refusal cases[] = {
        {16, 2, ",il=0", "toonframe", "[toonframe] Error: Frame height too small: h=2 < 4 !\n"},
        {10, 8, "", "toonframe", "[toonframe] Error: Frame width too small: w=10 < 12 !\n"},
        {10, 8, "", "toonframe:mode=1", "[toonframe] Error: Frame width too small: w=10 < 12 !\n"},
        {16, 8, "", "toonframe:mode=5",
         "[toonframe] Error: Unknown deinterlacing mode: mode=5, must be 0 ... 4 !\n"},
        {16, 8, "", "toonframe:mode=-1",
         "[toonframe] Error: Unknown deinterlacing mode: mode=-1, must be 0 ... 4 !\n"},
        {16, 8, "", "toonframe:detect=2",
         "[toonframe] Error: Unknown detection rule: detect=2, must be 0 or 1 !\n"},
        {16, 8, "", "toonframe:spatial=3",
         "[toonframe] Error: Unknown spatial estimate: spatial=3, must be 0 ... 2 !\n"},
        {16, 8, "", "toonframe:strength=2", "[toonframe] Error: Unknown parameter: 'strength'\n"},
    };
    for (const refusal &c : cases) {
        const run_result r = run_fyrn(
            {"-t", "-i", import_spec(c.w, c.h, c.import_extra), "-f", c.filter, "-o", "420p"});
        EXPECT_EQ(r.status, 1) << c.filter;
        EXPECT_EQ(r.err, c.message + init_failed) << c.filter;
        EXPECT_EQ(r.out, "") << c.filter;
    }
    // Only the smart mode's own search needs room. (An empty stream rather
    // than test mode, which never closes what the modules allocated.)
    for (const char *mode : {"0", "2", "3", "4", "4,detect=1", "1,spatial=1", "4,spatial=2"}) {
        const run_result r = run_fyrn(
            {"-i", import_spec(10, 8), "-f", std::string("toonframe:mode=") + mode, "-o", "420p"});
        EXPECT_EQ(r.status, 0) << mode;
        EXPECT_EQ(r.err, "") << mode;
    }
}

// Frame k (from 1) of a 16 x 8 clip is 100 with column k at 200. In mode 0
// with force and the smallest motion threshold, every column that differs
// within the window is painted white, so each outgoing frame shows which
// frames stood beside it.
class ToonframeWindowE2e : public ::testing::Test {
protected:
    static constexpr int w = 16, h = 8;
    static std::vector<uint8_t> column_frame(int k, const std::set<int> &white = {}) {
        std::vector<uint8_t> y(w * h, 100);
        for (int r = 0; r < h; ++r) {
            y[r * w + k] = 200;
            for (int x : white) y[r * w + x] = 255;
        }
        return y;
    }
    static std::string clip(int n) {
        std::string s;
        for (int k = 1; k <= n; ++k) s += raw_frame(column_frame(k), w, h);
        return s;
    }
    static std::string expect(const std::vector<std::pair<int, std::set<int>>> &frames) {
        std::string s;
        for (const auto &[k, white] : frames) s += raw_frame(column_frame(k, white), w, h);
        return s;
    }
    const std::string params = ":mode=0,force,motion=1,grow_mask=0";
};

TEST_F(ToonframeWindowE2e, AOneFrameStreamLeavesAtTheFlushAsItsOwnNeighbours) {
    const run_result r = toonframe(w, h, "toonframe" + params, clip(1));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == clip(1));
}

TEST_F(ToonframeWindowE2e, EveryFrameSeesItsPreviousAndNextFrame) {
    const run_result r = toonframe(w, h, "toonframe" + params, clip(4));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == expect({{1, {1, 2}}, {2, {1, 2, 3}}, {3, {2, 3, 4}}, {4, {3, 4}}}));
}

TEST_F(ToonframeWindowE2e, EachRangeIsAWindowOfItsOwnFlushedAtItsEnd) {
    // Frames 2-3 and 5-6 are processed; 1, 4 and 7 pass by. Had the first
    // range not been flushed, frame 3 would come out after 4, or not at all.
    const run_result r = toonframe(w, h, "toonframe@2-3,5-6" + params, clip(7));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == expect({{1, {}}, {2, {2, 3}}, {3, {2, 3}}, {4, {}}, {5, {5, 6}},
                                 {6, {5, 6}}, {7, {}}}));
}

TEST(ToonframeE2e, StillCombingGoesOutUnchangedUnlessMotionIsOff) {
    const int w = 16, h = 8;
    const std::string still = repeat(raw_frame(alternating(w, h), w, h), 3);
    for (const char *mode : {"0", "1", "2", "3"}) {
        const run_result r = toonframe(w, h, std::string("toonframe:mode=") + mode, still);
        EXPECT_EQ(r.status, 0) << mode << r.err;
        EXPECT_TRUE(r.out == still) << "mode " << mode;
    }
    // Without the motion test every combed position is deinterlaced.
    const run_result r = toonframe(w, h, "toonframe:mode=2,motion=0", still);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == repeat(raw_frame(std::vector<uint8_t>(w * h, 200), w, h), 3));
}

TEST(ToonframeE2e, WarnsOnceAboutProgressiveInput) {
    const int w = 16, h = 8;
    const std::string input = repeat(raw_frame(alternating(w, h), w, h), 4);
    const std::string warning =
        "[toonframe] Warning: Input frame marked as progressive, processing may be inaccurate!\n";
    // Two windows, two flushes: still one warning for the run.
    for (const char *filter : {"toonframe", "toonframe@1,3-4"}) {
        const run_result r = toonframe(w, h, filter, input, ",il=0");
        EXPECT_EQ(r.status, 0) << filter;
        EXPECT_EQ(r.err, warning) << filter;
        EXPECT_EQ(r.out.size(), input.size()) << filter;
    }
    EXPECT_EQ(toonframe(w, h, "toonframe", input).err, "");
}

TEST(ToonframeE2e, DebugLineForEveryFrameTheLastRepeatingItsNumber) {
    // 37 pairs of 50 x 40 positions are 74 / 2000, an interlacing level of 37.
    const int w = 50, h = 40, n = 42;
    const run_result r = toonframe(w, h, "toonframe:mode=2,motion=0,debug",
                                   repeat(raw_frame(spikes(w, h, 37), w, h), n));
    EXPECT_EQ(r.status, 0);
    const std::vector<std::string> lines = lines_of(r.err);
    ASSERT_EQ(lines.size(), size_t(n));
    EXPECT_EQ(lines[0], "[toonframe] 000001: ill=037 (deint_simple)");
    EXPECT_EQ(lines[40], "[toonframe] 000041: ill=037 (deint_simple)");
    EXPECT_EQ(lines[41], "[toonframe] 000041: ill=037 (deint_simple)");
    EXPECT_EQ(r.err.back(), '\n');
}

TEST(ToonframeE2e, MinimumLevelLetsFramesBelowItPassUnchanged) {
    // 499 pairs of 50 x 40 positions: a level of 499, just below 500.
    const int w = 50, h = 40;
    const std::string frame = raw_frame(spikes(w, h, 499), w, h);

    run_result r = toonframe(w, h, "toonframe:min_ill=500,motion=0,debug", frame);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "[toonframe] 000000: ill=499\n");
    EXPECT_TRUE(r.out == frame);

    r = toonframe(w, h, "toonframe:min_ill=499,motion=0,debug", frame);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "[toonframe] 000000: ill=499 (deint_smart)\n");
    EXPECT_EQ(r.out, raw_frame(std::vector<uint8_t>(w * h, 200), w, h));

    // The level does not hold back the marks of mode 0.
    r = toonframe(w, h, "toonframe:mode=0,min_ill=500,motion=0,debug", frame);
    EXPECT_EQ(r.err, "[toonframe] 000000: ill=499 (deint_show)\n");
    EXPECT_FALSE(r.out == frame);
}

namespace {

std::vector<int> ill_levels(const std::string &trace) {
    std::vector<int> levels;
    for (const std::string &line : lines_of(trace)) {
        const size_t at = line.find("ill=");
        if (at != std::string::npos) levels.push_back(std::stoi(line.substr(at + 4)));
    }
    return levels;
}

// Luma positions whose neighbourhood of +-margin rows and columns holds the
// same samples in every frame of the clip.
std::vector<bool> still_background(const std::string &clip, int w, int h, int margin) {
    const size_t frame = static_cast<size_t>(w) * h * 3 / 2;
    const size_t frames = clip.size() / frame;
    std::vector<bool> changes(static_cast<size_t>(w) * h, false);
    for (size_t n = 1; n < frames; ++n)
        for (size_t i = 0; i < changes.size(); ++i)
            if (clip[n * frame + i] != clip[i]) changes[i] = true;
    std::vector<bool> still(changes.size(), false);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            bool quiet = true;
            for (int dy = -margin; dy <= margin && quiet; ++dy)
                for (int dx = -margin; dx <= margin && quiet; ++dx) {
                    const int yy = std::clamp(y + dy, 0, h - 1), xx = std::clamp(x + dx, 0, w - 1);
                    quiet = !changes[static_cast<size_t>(yy) * w + xx];
                }
            still[static_cast<size_t>(y) * w + x] = quiet;
        }
    return still;
}

}  // namespace

// Positions of the still background where a frame differs from the clip.
size_t changed_background(const std::string &out, const std::string &clip,
                          const std::vector<bool> &still, int w, int h) {
    const size_t luma = static_cast<size_t>(w) * h, chroma = luma / 4, frame = luma + 2 * chroma;
    size_t differing = 0;
    for (size_t base = 0; base + frame <= clip.size(); base += frame) {
        for (size_t i = 0; i < luma; ++i)
            if (still[i] && out[base + i] != clip[base + i]) ++differing;
        for (size_t k = 0; k < chroma; ++k) {
            const size_t cx = k % (w / 2), cy = k / (w / 2);
            if (!still[2 * cy * w + 2 * cx]) continue;
            for (size_t plane : {luma, luma + chroma})
                if (out[base + plane + k] != clip[base + plane + k]) ++differing;
        }
    }
    return differing;
}

// An interlaced cartoon clip, to which a still patch of one-row stripes is
// added: it looks combed to the detector but never moves, so it must come
// out untouched, as must every other still part of the picture.
TEST(ToonframeE2e, RemovesCombingOfMovingShapesAndLeavesTheStillBackground) {
    const int w = 320, h = 240, n = 8;
    std::string clip = run_clipgen(
        {"-w", std::to_string(w), "-h", std::to_string(h), "-n", std::to_string(n), "--interlaced"});
    const std::string spec = import_spec(w, h);
    const std::vector<bool> still = still_background(clip, w, h, 4);
    const size_t background = static_cast<size_t>(std::count(still.begin(), still.end(), true));
    ASSERT_GT(background, still.size() / 2);

    const int px0 = 8, px1 = 64, py0 = 216, py1 = 236;
    const size_t frame = static_cast<size_t>(w) * h * 3 / 2;
    for (int y = py0; y < py1; ++y)
        for (int x = px0; x < px1; ++x) {
            ASSERT_TRUE(still[static_cast<size_t>(y) * w + x]) << x << "," << y;
            for (size_t f = 0; f < size_t(n); ++f)
                clip[f * frame + static_cast<size_t>(y) * w + x] = static_cast<char>(y % 2 ? 60 : 200);
        }

    const run_result before = run_fyrn({"-i", spec, "-f", "toonframe:mode=0,debug", "-o", "null"}, clip);
    const std::vector<int> combed = ill_levels(before.err);
    ASSERT_EQ(combed.size(), size_t(n));
    for (int level : combed) EXPECT_GE(level, 20) << "the shapes move in every frame";

    for (const char *mode : {"1", "2", "3"}) {
        const run_result r =
            run_fyrn({"-i", spec, "-f", std::string("toonframe:mode=") + mode, "-o", "420p"}, clip);
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(r.out.size(), clip.size());
        EXPECT_EQ(changed_background(r.out, clip, still, w, h), 0u) << "mode " << mode;

        // Measured again after deinterlacing, hardly any combing is left.
        const run_result after =
            run_fyrn({"-i", spec, "-f", "toonframe:mode=0,debug", "-o", "null"}, r.out);
        const std::vector<int> left = ill_levels(after.err);
        ASSERT_EQ(left.size(), size_t(n));
        for (int level : left) EXPECT_LE(level, 3) << "mode " << mode;
    }

    // Without the motion test the striped patch is taken for combing.
    const run_result blind = run_fyrn({"-i", spec, "-f", "toonframe:motion=0", "-o", "420p"}, clip);
    EXPECT_GE(changed_background(blind.out, clip, still, w, h),
              size_t(n) * (px1 - px0) * (py1 - py0) / 2);
}

namespace {

uint64_t luma_error(const std::string &a, const std::string &b, size_t at, size_t luma) {
    uint64_t sum = 0;
    for (size_t i = at; i < at + luma; ++i) {
        const int d = static_cast<uint8_t>(a[i]) - static_cast<uint8_t>(b[i]);
        sum += static_cast<uint64_t>(d * d);
    }
    return sum;
}

}  // namespace

// Film-transferred animation from the clip maker, with its ground truth:
// with detect=1 and mode=4 every frame whose fields show one picture leaves
// byte for byte as it came, the still positions are never touched, and each
// mixed frame comes out closer to the picture of its top field than the
// weave, far closer over the clip.
TEST(ToonframeE2e, FieldRuleKeepsOnePictureFramesAndRebuildsMixedOnes) {
    const int w = 192, h = 128, n = 40;
    const size_t luma = static_cast<size_t>(w) * h, frame = luma * 3 / 2;
    for (const char *kind : {"hold", "pan", "detail"}) {
        const std::string base = temp_path(std::string("held-") + kind);
        const std::string clip = run_clipgen({"-w", std::to_string(w), "-h", std::to_string(h), "-n",
                                              std::to_string(n), "-s", "3", "--held", kind, "--truth", base});
        const std::string truth = read_file(base + ".yuv"), still = read_file(base + ".still");
        std::vector<std::string> fields;
        {
            std::ifstream list(base + ".txt");
            for (std::string line; std::getline(list, line);)
                if (line[0] != '#') fields.push_back(line.substr(line.find(' ') + 1));
        }
        for (const char *ext : {".yuv", ".still", ".txt"}) std::remove((base + ext).c_str());
        ASSERT_EQ(fields.size(), size_t(n)) << kind;
        ASSERT_EQ(truth.size(), clip.size()) << kind;

        const run_result r = toonframe(w, h, "toonframe:detect=1,mode=4", clip);
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(r.out.size(), clip.size()) << kind;
        int mixed = 0;
        uint64_t error_out = 0, error_weave = 0;
        for (int f = 0; f < n; ++f) {
            const size_t at = static_cast<size_t>(f) * frame;
            if (fields[f] == "one") {
                EXPECT_TRUE(r.out.compare(at, frame, clip, at, frame) == 0) << kind << " frame " << f;
                continue;
            }
            ++mixed;
            const uint64_t out = luma_error(r.out, truth, at, luma), weave = luma_error(clip, truth, at, luma);
            EXPECT_LT(out, weave) << kind << " frame " << f;
            error_out += out;
            error_weave += weave;
        }
        EXPECT_GE(mixed, 3) << kind;
        EXPECT_LT(4 * error_out, error_weave) << kind;
        size_t changed = 0;
        for (int f = 0; f < n; ++f)
            for (size_t i = 0; i < luma; ++i)
                changed += still[f * luma + i] && r.out[f * frame + i] != clip[f * frame + i];
        EXPECT_EQ(changed, 0u) << kind;
    }
}

// Frames that are only copies standing in at the ends of a window tell
// nothing: a lone combed frame is rebuilt from its top field, while the
// same frame twice is a still picture and stays as it is.
TEST(ToonframeE2e, FieldRuleTrustsNoStandInNeighbour) {
    const int w = 16, h = 8;
    const std::string combed = raw_frame(alternating(w, h), w, h);
    const std::string top = raw_frame(std::vector<uint8_t>(w * h, 200), w, h);
    const run_result lone = toonframe(w, h, "toonframe:detect=1,mode=4,debug", combed);
    EXPECT_EQ(lone.status, 0);
    EXPECT_TRUE(lone.out == top);
    EXPECT_EQ(lone.err, "[toonframe] 000000: ill=1000 (deint_temporal)\n");
    const run_result still = toonframe(w, h, "toonframe:detect=1,mode=4", repeat(combed, 2));
    EXPECT_EQ(still.status, 0);
    EXPECT_TRUE(still.out == repeat(combed, 2));
}

// An 8-bit 4:4:4 stream taken at 16 bits (its samples shifted up; 4:2:0
// chroma would be upsampled more finely at 16 bits): the mask is the 8-bit
// run's, so every debug line (the interlacing level of each frame, the mode
// applied or the frame passed by) is too, in every mode and rule.
TEST(ToonframeE2e, SixteenBitRunsOfEightBitContentGiveTheEightBitDebugLines) {
    const std::string clip = run_clipgen({"-w", "160", "-h", "96", "-n", "10", "--interlaced", "--noise", "4", "-s", "3",
                                         "--chroma", "444"});
    for (const char *spec : {"toonframe:debug", "toonframe:mode=0,debug", "toonframe:mode=2,debug,min_ill=40",
                             "toonframe:mode=3,debug,motion=300,noise=20", "toonframe:mode=4,debug",
                             "toonframe:detect=1,mode=4,debug", "toonframe:detect=1,mode=0,debug,motion=9"}) {
        const run_result eight = run_fyrn({"-i", "444p:w=160,h=96", "-f", spec, "-o", "444p"}, clip);
        const run_result deep = run_fyrn({"-i", "444p:w=160,h=96,depth=16", "-f", spec, "-o", "444p"}, clip);
        ASSERT_EQ(eight.status, 0) << spec;
        EXPECT_EQ(deep.status, 0) << spec;
        EXPECT_NE(eight.err.find("ill="), std::string::npos) << spec;
        EXPECT_EQ(deep.err, eight.err) << spec;
    }
}
