// chromalock as users run it: its help, whole clips with rainbows, and the
// frame count through the chain.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "help_check.h"
#include "run.h"

namespace {

constexpr const char *chromalock_help =
    "** chromalock: Temporal chroma stabilizer\n"
    "- Author: Tamrix\n"
    "- Version: 0.2\n"
    "    This filter performs temporal blending of chroma planes\n"
    "    in static image areas. It is suitable for removing a 'rainbow'\n"
    "    (extraneous moving colors in areas of fine luminance detail\n"
    "    caused by composite video processing).\n"
    "  Parameters:\n"
    "  * motion: Motion detection sensitivity\n"
    "  - Value range: 0 ... 65025\n"
    "  - Default: 32\n"
    "    With smaller values more areas will be considered as moving\n"
    "    and left intact by the filter.\n"
    "    In squared 8-bit code values at every sample depth.\n"
    "  * show: Show moving areas instead of performing a chroma blending\n"
    "  - Values: 0, 1\n"
    "  - Default: 0\n"
    "    0 - Perform a chroma blending\n"
    "    1 - Mark moving areas\n"
    "\n";

constexpr int clip_w = 192, clip_h = 144, frames = 8;
constexpr size_t luma_size = static_cast<size_t>(clip_w) * clip_h;
constexpr size_t chroma_size = luma_size / 4;
constexpr size_t frame_size = luma_size + 2 * chroma_size;

// Chroma sample i (0 ... 2 * chroma_size - 1, Cb then Cr) of frame f.
int chroma(const std::string &clip, size_t f, size_t i) {
    return static_cast<uint8_t>(clip[f * frame_size + luma_size + i]);
}

const std::string spec = "420p:w=" + std::to_string(clip_w) + ",h=" + std::to_string(clip_h);

}  // namespace

TEST(ChromalockE2e, HelpText) {
    expect_filter_help({"chromalock"}, chromalock_help);
    expect_in_full_help(chromalock_help);
}

TEST(ChromalockE2e, BadParameterFailsInit) {
    run_result r = run_fyrn({"-t", "-i", spec, "-o", "420p", "-f", "chromalock:motion=lots"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "[chromalock] Error: Bad parameter value: 'motion=lots'\n"
              "[fyrn_init] Error: Init failed on 'chromalock'!\n");
}

TEST(ChromalockE2e, SettlesRainbowsAndLeavesTheRest) {
    const std::vector<std::string> size{"-w", std::to_string(clip_w), "-h", std::to_string(clip_h),
                                        "-n", std::to_string(frames)};
    std::vector<std::string> with_rainbow = size;
    with_rainbow.push_back("--rainbow");
    const std::string clean = run_clipgen(size), rainbow = run_clipgen(with_rainbow);
    ASSERT_EQ(rainbow.size(), frames * frame_size);

    run_result r = run_fyrn({"-i", spec, "-o", "420p", "-f", "chromalock"}, rainbow);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.out.size(), rainbow.size());

    // The rainbow lies where the chroma differs from the clean clip; a margin
    // of two samples around it covers the chroma filters of the round trip.
    std::vector<uint8_t> near(2 * chroma_size, 0);
    const int cw = clip_w / 2, rows = 2 * clip_h / 2;  // Cb rows, then Cr rows
    for (size_t f = 0; f < frames; ++f)
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < cw; ++x) {
                const size_t i = static_cast<size_t>(y) * cw + x;
                if (chroma(rainbow, f, i) == chroma(clean, f, i)) continue;
                for (int dy = -2; dy <= 2; ++dy)
                    for (int dx = -2; dx <= 2; ++dx)
                        if (y + dy >= 0 && y + dy < rows && x + dx >= 0 && x + dx < cw)
                            near[static_cast<size_t>(y + dy) * cw + x + dx] = 1;
            }

    // Flat: the sample and its neighbours stay the same from the frame
    // before to the frame after. There the filter has nothing to do.
    auto flat = [&](size_t f, int x, int y) {
        const int v = chroma(rainbow, f, static_cast<size_t>(y) * cw + x);
        for (size_t g = f ? f - 1 : 0; g <= f + 1 && g < frames; ++g)
            for (int yy = std::max(y - 2, 0); yy <= std::min(y + 2, rows - 1); ++yy)
                for (int xx = std::max(x - 2, 0); xx <= std::min(x + 2, cw - 1); ++xx)
                    if (chroma(rainbow, g, static_cast<size_t>(yy) * cw + xx) != v) return false;
        return true;
    };
    int64_t change_clean = 0, change_rainbow = 0, change_out = 0, elsewhere = 0;
    for (size_t f = 0; f < frames; ++f) {
        // Luma never changes.
        EXPECT_TRUE(r.out.compare(f * frame_size, luma_size, rainbow, f * frame_size, luma_size) == 0) << f;
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < cw; ++x) {
                const size_t i = static_cast<size_t>(y) * cw + x;
                if (!near[i]) {
                    if (!flat(f, x, y)) continue;
                    ++elsewhere;
                    ASSERT_EQ(chroma(r.out, f, i), chroma(rainbow, f, i)) << "frame " << f << " sample " << i;
                    continue;
                }
                if (f == 0) continue;
                change_clean += std::abs(chroma(clean, f, i) - chroma(clean, f - 1, i));
                change_rainbow += std::abs(chroma(rainbow, f, i) - chroma(rainbow, f - 1, i));
                change_out += std::abs(chroma(r.out, f, i) - chroma(r.out, f - 1, i));
            }
    }
    EXPECT_GT(elsewhere, int64_t{frames} * static_cast<int64_t>(chroma_size));  // most of the picture
    // Only the flicker into the first frame and out of the last one remains.
    EXPECT_LT(4 * (change_out - change_clean), change_rainbow - change_clean)
        << change_clean << " / " << change_rainbow << " / " << change_out;
}

TEST(ChromalockE2e, EveryFrameComesOutOnce) {
    for (int n : {0, 1, 2, 7}) {
        const std::string clip = run_clipgen({"-w", "32", "-h", "16", "-n", std::to_string(n), "--rainbow"});
        run_result r = run_fyrn({"-i", "420p:w=32,h=16", "-o", "null", "-f", "chromalock", "-f", "chromalock@2-3"}, clip);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "WIDTH=32\nHEIGHT=16\nFPS=25\nFPS_DIV=1\nFRAMES=" + std::to_string(n) + "\n");
    }
}

TEST(ChromalockE2e, RingBeyondMemoryEndsCleanly) {
    // One 4:4:4 frame of this size fits an int, the ring of three does not.
    run_options no_input;
    no_input.no_stdin = true;
    run_result r = run_fyrn({"-i", "420p:w=16384,h=16384", "-o", "420p", "-f", "chromalock"}, {}, no_input);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "\n[chromalock] Out of memory!\n");
    EXPECT_EQ(r.out, "");
}
