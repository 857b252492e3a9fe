// edgeclean as users run it: its help, its parameter errors, and a clip with
// dot crawl along the outlines.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "help_check.h"
#include "run.h"

namespace {

// Runs the fyrn binary with the edgeclean filter and compares its exit status, messages and frames
// with what is expected. The denoise test makes the same clip twice, with and without dot crawl,
// sends only the crawled one through the filter and keeps the clean one as the reference. Clips
// are plain strings of raw 4:2:0 frames, which the luma helpers index without bounds checks. Sizes
// are therefore asserted before a sample is read, and the loops keep their neighbourhoods inside
// the picture.
constexpr const char *edgeclean_help =
    "** edgeclean: Cartoon-oriented edge denoise filter\n"
    "- Author: Tamrix\n"
    "- Version: 0.2\n"
    "    This filter performs spatial denoise around edges\n"
    "    in the luma plane. It is suitable for removing a 'dot crawl'\n"
    "    (checkerboard-like noise caused by composite video processing).\n"
    "  Parameters:\n"
    "  * denoise: Number of denoise passes\n"
    "  - Value range: 1 ... oo\n"
    "  - Default: 2\n"
    "    The bigger values will cause slower processing.\n"
    "  * edge_l: Initial luma edge level (the pixel values difference)\n"
    "  - Value range: 0 ... 255\n"
    "  - Default: 96\n"
    "    In 8-bit code values at every sample depth.\n"
    "  * edge_c: Chroma edge level (the pixel values difference)\n"
    "  - Value range: 0 ... 255\n"
    "  - Default: 16\n"
    "    In 8-bit code values at every sample depth.\n"
    "  * noise_width: Width of the noisy area around edges (in pixels)\n"
    "  - Value range: 0 ... oo\n"
    "  - Default: 4\n"
    "    A denoise will be performed in this area.\n"
    "  * line_width: Maximum thickness of the vertical lines (in pixels)\n"
    "  - Value range: 0 ... oo\n"
    "  - Default: 16\n"
    "  * const_l: Don't alter edge_l during processing\n"
    "  - Values: 0, 1\n"
    "  - Default: 0\n"
    "    By default edge_l is divided by 2 on each iteration,\n"
    "    until it reaches value of edge_c * 2.\n"
    "    0 - Lower edge_l on each iteration\n"
    "    1 - Use constant edge_l\n"
    "  * show: Show the edges instead of performing a denoise\n"
    "  - Values: 0, 1\n"
    "  - Default: 0\n"
    "    0 - Perform a denoise\n"
    "    1 - Mark the edges\n"
    "\n";

constexpr int clip_w = 192, clip_h = 144;
constexpr size_t luma_size = static_cast<size_t>(clip_w) * clip_h;
// Two chroma planes of a quarter size each add half the luma: 27648 + 13824 = 41472 bytes. This
// needs an even width and height.
constexpr size_t frame_size = luma_size * 3 / 2;

uint8_t luma(const std::string &clip, size_t frame, int x, int y) {
    // The cast matters where char is signed: a sample of 200 would otherwise read as -56 and spoil
    // the differences.
    return static_cast<uint8_t>(clip[frame * frame_size + static_cast<size_t>(y) * clip_w + x]);
}

// Luma constant over the columns x - r ... x + r of rows y - 1 ... y + 1.
bool flat_around(const std::string &clip, size_t frame, int x, int y, int r) {
    // The caller keeps y off the first and last row and x at least r columns from both sides. A
    // column outside the row would not fail, it would read samples of the neighbouring row.
    const uint8_t v = luma(clip, frame, x, y);
    for (int yy = y - 1; yy <= y + 1; ++yy)
        for (int xx = x - r; xx <= x + r; ++xx)
            if (luma(clip, frame, xx, yy) != v) return false;
    return true;
}

}  // namespace

TEST(EdgecleanE2e, HelpText) {
    expect_filter_help({"edgeclean"}, edgeclean_help);
    expect_in_full_help(edgeclean_help);
}

TEST(EdgecleanE2e, ParameterChecks) {
    // Each message holds the filter's own line only; the loop appends the line that fyrn_init adds
    // to them all.
    const std::pair<const char *, const char *> cases[] = {
        {"denoise=0", "[edgeclean] Error: 'denoise' too small (0 < 1)!\n"},
        {"denoise=-3", "[edgeclean] Error: 'denoise' too small (-3 < 1)!\n"},
        {"edge_l=-1", "[edgeclean] Error: 'edge_l' out of range (-1 not in 0 ... 255)!\n"},
        {"edge_l=256", "[edgeclean] Error: 'edge_l' out of range (256 not in 0 ... 255)!\n"},
        {"edge_c=300", "[edgeclean] Error: 'edge_c' out of range (300 not in 0 ... 255)!\n"},
        {"noise_width=-1", "[edgeclean] Error: 'noise_width' can't be negative!\n"},
        {"line_width=-1", "[edgeclean] Error: 'line_width' can't be negative!\n"},
        // Checked in order: the first failing check is the one reported.
        {"line_width=-1,denoise=0,edge_c=999", "[edgeclean] Error: 'denoise' too small (0 < 1)!\n"},
        {"edge_c=-1,noise_width=-1", "[edgeclean] Error: 'edge_c' out of range (-1 not in 0 ... 255)!\n"},
        {"width=3", "[edgeclean] Error: Unknown parameter: 'width'\n"},
    };
    for (const auto &[args, message] : cases) {
        run_result r = run_fyrn({"-t", "-i", "420p:w=16,h=16", "-o", "420p", "-f", std::string("edgeclean:") + args});
        EXPECT_EQ(r.status, 1) << args;
        // The whole of stderr is compared, so a second complaint about a later parameter would
        // fail the case as well.
        EXPECT_EQ(r.err, std::string(message) + "[fyrn_init] Error: Init failed on 'edgeclean'!\n");
        EXPECT_EQ(r.out, "");
    }
    // The bounds themselves are accepted.
    run_result r = run_fyrn({"-i", "420p:w=16,h=16", "-o", "null", "-f",
                             "edgeclean:denoise=1,edge_l=0,edge_c=255,noise_width=0,line_width=0"});
    EXPECT_EQ(r.status, 0) << r.err;
    // No input is passed, hence FRAMES=0: the run gets through the setup and ends without a frame.
    EXPECT_EQ(r.out, "WIDTH=16\nHEIGHT=16\nFPS=25\nFPS_DIV=1\nFRAMES=0\n");
}

TEST(EdgecleanE2e, LowersDotCrawlAndLeavesFlatAreas) {
    const std::vector<std::string> size{"-w", std::to_string(clip_w), "-h", std::to_string(clip_h), "-n", "6"};
    std::vector<std::string> with_crawl = size;
    with_crawl.push_back("--dotcrawl");
    // Both clips come from the same arguments but for --dotcrawl, so a sample that differs between
    // them is taken as crawl.
    const std::string clean = run_clipgen(size), crawl = run_clipgen(with_crawl);
    // These are ASSERTs because everything below indexes the strings by frame_size.
    ASSERT_EQ(clean.size(), 6 * frame_size);
    ASSERT_EQ(crawl.size(), clean.size());

    const std::string spec = "420p:w=" + std::to_string(clip_w) + ",h=" + std::to_string(clip_h);
    run_result r = run_fyrn({"-i", spec, "-o", "420p", "-f", "edgeclean"}, crawl);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.out.size(), crawl.size());

    // The crawl is a vertical alternation where the drawing itself is
    // vertically constant: its energy is that of the second difference
    // 2 Y - Y(up) - Y(down) there, which is 0 in the clean clip. The distance
    // from the clean clip must shrink as well, so the pattern is not just
    // traded for some other error.
    int64_t before = 0, after = 0, dist_before = 0, dist_after = 0, crawled = 0, flat = 0;
    // Rows alternating between 110 and 90 give 2 * 110 - 90 - 90 = 40, squared 1600. A brightness
    // shift common to the three rows gives 0, which is why the distance is summed too.
    auto checker = [](const std::string &clip, size_t f, int x, int y) {
        const int t = 2 * luma(clip, f, x, y) - luma(clip, f, x, y - 1) - luma(clip, f, x, y + 1);
        return int64_t{t} * t;
    };
    for (size_t f = 0; f < 6; ++f) {
        // The first and last rows are left out because the rows above and below are read.
        for (int y = 1; y < clip_h - 1; ++y)
            for (int x = 0; x < clip_w; ++x) {
                const int c = luma(clean, f, x, y);
                const int d0 = luma(crawl, f, x, y) - c;
                // Only samples that the crawl changed enter the sums.
                if (d0 == 0) continue;
                const int d1 = luma(r.out, f, x, y) - c;
                dist_before += d0 * d0;
                dist_after += d1 * d1;
                // Placed after the distance sums on purpose: the distance takes in each crawled
                // sample, the energy only those where the drawing adds no vertical difference of
                // its own.
                if (luma(clean, f, x, y - 1) != c || luma(clean, f, x, y + 1) != c) continue;
                before += checker(crawl, f, x, y);
                after += checker(r.out, f, x, y);
                ++crawled;
            }
        // Far from every edge the filter has nothing to do.
        for (int y = 1; y < clip_h - 1; ++y)
            for (int x = 32; x < clip_w - 32; ++x)
                if (flat_around(crawl, f, x, y, 32)) {
                    // Flatness is judged on the crawled input, the clip the filter sees. At x = 32
                    // the window starts at column 0, at x = 159 it ends at column 191, the last
                    // one.
                    ++flat;
                    ASSERT_EQ(luma(r.out, f, x, y), luma(crawl, f, x, y)) << f << ": " << x << "," << y;
                }
        // Chroma passes through untouched everywhere.
        const size_t chroma = f * frame_size + luma_size;
        // Compares both chroma planes in one go; EXPECT_TRUE keeps the binary data out of the
        // failure message.
        EXPECT_TRUE(r.out.compare(chroma, frame_size - luma_size, crawl, chroma, frame_size - luma_size) == 0) << f;
    }
    EXPECT_GT(crawled, 6 * 1000);
    // Without this count the flat check would pass on a clip that has no flat sample at all.
    EXPECT_GT(flat, 6 * 2000);
    // More than two thirds of the energy must go: 9000 before demands less than 3000 after.
    EXPECT_LT(after * 3, before) << "crawl energy " << before << " -> " << after;
    EXPECT_LT(dist_after, dist_before);
}
