// A stream that no filter touches leaves the program byte for byte as it came.
#include <gtest/gtest.h>

#include "run.h"

// Sends generated streams through an import and an export with no filter between them and expects
// the input back unchanged. The cases go from random bytes in many frame sizes, through hard
// stripes that reach both ends of the sample range, to a drawn interlaced clip. The siting is
// given to both ends, the interlacing to the import alone.
TEST(RoundTripE2e, EverySizingSitingAndInterlacing) {
    struct size {
        int w, h;
    };
    // 2 x 2 is the smallest frame, 6 and 10 give odd chroma widths.
    const size sizes[] = {{2, 2}, {2, 4}, {6, 8}, {10, 4}, {34, 20}, {64, 48}, {720, 16}};
    uint32_t seed = 1;
    for (const size &s : sizes)
        for (int il : {0, 1}) {
            // Interlaced chroma needs two rows, one for each field, and a height of 2 has just
            // one; this skips only the 2 x 2 size.
            if (il && s.h % 4) continue;
            for (int mpeg1 : {0, 1}) {
                const std::string input = random_bytes(static_cast<size_t>(s.w * s.h * 3 / 2) * 5, seed++);
                const std::string spec = "420p:w=" + std::to_string(s.w) + ",h=" + std::to_string(s.h) +
                                         ",il=" + std::to_string(il) + ",mpeg1=" + std::to_string(mpeg1);
                run_result r = run_fyrn({"-i", spec, "-o", "420p:mpeg1=" + std::to_string(mpeg1)}, input);
                EXPECT_EQ(r.status, 0) << spec << r.err;
                EXPECT_TRUE(r.out == input) << spec;
            }
        }
}

TEST(RoundTripE2e, ExtremeSamplesAndSharpEdges) {
    // Stripes of 0 and 255 in every plane make every split clip.
    for (int il : {0, 1})
        for (int mpeg1 : {0, 1}) {
            std::string input;
            // Starts 200, 0, 0, 255, 255, 255, 0; the period of 6 doesn't divide the width of 16,
            // so the stripes shift from row to row.
            for (int i = 0; i < 16 * 16 * 3 / 2; ++i) input += static_cast<char>((i / 3) % 2 ? 255 : (i % 5 ? 0 : 200));
            const std::string spec = "420p:w=16,h=16,il=" + std::to_string(il) + ",mpeg1=" + std::to_string(mpeg1);
            run_result r = run_fyrn({"-i", spec, "-o", "420p:mpeg1=" + std::to_string(mpeg1)}, input);
            EXPECT_EQ(r.status, 0);
            EXPECT_TRUE(r.out == input) << spec;
        }
}

TEST(RoundTripE2e, SyntheticClip) {
    const std::string clip = run_clipgen({"-w", "64", "-h", "48", "-n", "6", "--interlaced"});
    ASSERT_EQ(clip.size(), 64u * 48 * 3 / 2 * 6);
    run_result r = run_fyrn({"-i", "420p:w=64,h=48", "-o", "420p"}, clip);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out == clip);
}
