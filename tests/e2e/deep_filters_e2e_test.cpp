// The basic filters in a deep chain through the binary: a 10-bit stream
// stays 10 bits through them with no rounding in front of any, the same
// bytes at every thread count, and the values they paint are 8-bit code
// values scaled.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run.h"

namespace {

std::string clip10() {
    return run_clipgen({"-w", "96", "-h", "48", "-n", "5", "-s", "4", "--dotcrawl", "--rainbow", "--bits", "10",
                        "--y4m"});
}

TEST(DeepFiltersE2e, TenBitChainsStayDeepAtAnyThreadCount) {
    const std::string in = clip10();
    const std::vector<std::vector<std::string>> chains = {
        {"-f", "chromalock"},
        {"-f", "chromalock:show,motion=9"},
        {"-f", "edgeclean"},
        {"-f", "edgeclean:denoise=4,edge_l=40"},
        {"-f", "edgeclean:show"},
        {"-f", "setcolor:cb=128,cr=128"},
        {"-f", "timecode", "-f", "timecode"},
        {"-f", "reil:il"},
        {"-f", "edgeclean", "-f", "chromalock", "-f", "timecode@2-3"},
    };
    for (const std::vector<std::string> &chain : chains) {
        std::vector<std::string> args = {"-i", "y4m"};
        args.insert(args.end(), chain.begin(), chain.end());
        args.insert(args.end(), {"-o", "y4m"});
        std::string label;
        for (const std::string &a : chain) label += a + " ";
        std::string first;
        for (const char *threads : {"1", "2", "3", "7"}) {
            run_options o;
            o.env = {std::string("FYRN_THREADS=") + threads};
            const run_result r = run_fyrn(args, in, o);
            ASSERT_EQ(r.status, 0) << label << r.err;
            EXPECT_EQ(r.err, "") << label;  // no rounding to 8 bits in front of a filter
            EXPECT_EQ(r.out.substr(0, r.out.find('\n')), in.substr(0, in.find('\n'))) << label;
            EXPECT_EQ(r.out.size(), in.size()) << label;
            if (first.empty()) first = r.out;
            EXPECT_EQ(r.out, first) << label << " at " << threads << " threads";
        }
        // reil changes only how the chroma is held inside: the export gives
        // back the stream's own 4:2:0 chroma.
        if (chain[1].rfind("reil", 0) != 0) {
            EXPECT_NE(first, in) << label;
        }
    }
}

TEST(DeepFiltersE2e, PaintedValuesAreScaledCodeValues) {
    // At 10 bits: luma 235 is 940, grey 128 is 512, the timecode's white 255
    // is 1020 and its shadow 0.
    const std::string in = clip10();
    const size_t header = in.find('\n') + 1 + 6;  // the first frame's samples
    const run_result fill = run_fyrn({"-i", "y4m", "-f", "setcolor:yy=235,cb=128", "-o", "y4m"}, in);
    ASSERT_EQ(fill.status, 0) << fill.err;
    auto sample = [&](const std::string &s, size_t index) {
        return static_cast<unsigned char>(s[header + 2 * index]) | static_cast<unsigned char>(s[header + 2 * index + 1]) << 8;
    };
    EXPECT_EQ(sample(fill.out, 0), 940);
    EXPECT_EQ(sample(fill.out, 96 * 48 - 1), 940);
    EXPECT_EQ(sample(fill.out, 96 * 48), 512);  // the first Cb sample
    const run_result tc = run_fyrn({"-i", "y4m", "-f", "timecode:x=0,y=0", "-o", "y4m"}, in);
    ASSERT_EQ(tc.status, 0) << tc.err;
    // The glyph of 1: row 0 lit at column 76 (x + 72 + 4), row 1 at 75 and
    // 76; the shadow of row 0's cell falls on row 1, column 77.
    EXPECT_EQ(sample(tc.out, 76), 1020);
    EXPECT_EQ(sample(tc.out, 96 + 75), 1020);
    EXPECT_EQ(sample(tc.out, 96 + 77), 0);
}

}  // namespace
