// The clip maker's deep clips: the sample layout and header tags of each
// depth, the 8-bit scenes carried exactly, and the gradient scene made at 16
// bits, whose rounding to fewer bits is the clip of that depth.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "run.h"

namespace {

std::vector<uint32_t> samples(const std::string &bytes, int bits) {
    std::vector<uint32_t> out;
    if (bits == 8) {
        for (unsigned char c : bytes) out.push_back(c);
        return out;
    }
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        out.push_back(static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8);
    return out;
}

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string> &more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// An 8-bit scene at more bits: each sample shifted up, nothing else; the
// y4m header names the deep format as ffmpeg does.
TEST(ClipgenDeepE2e, EightBitScenesShiftedUp) {
    struct depth_case {
        std::vector<std::string> args;
        int bits;
        const char *tag;
    };
    const depth_case cases[] = {
        {{}, 10, "C420p10"},
        {{"--interlaced", "--chroma", "422"}, 12, "C422p12"},
        {{"--telecine", "1", "--chroma", "444"}, 16, "C444p16"},
        {{"--chroma", "420mpeg2"}, 14, "C420p14"},
    };
    for (const depth_case &c : cases) {
        const std::vector<std::string> base = with({"-w", "64", "-h", "48", "-n", "3"}, c.args);
        const std::vector<uint32_t> eight = samples(run_clipgen(base), 8);
        const std::vector<uint32_t> deep = samples(run_clipgen(with(base, {"--bits", std::to_string(c.bits)})), c.bits);
        ASSERT_EQ(deep.size(), eight.size()) << c.tag;
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < eight.size(); ++i) wrong += deep[i] != eight[i] << (c.bits - 8);
        EXPECT_EQ(wrong, 0u) << c.tag;
        const std::string y4m = run_clipgen(with(base, {"--bits", std::to_string(c.bits), "--y4m"}));
        const std::string header = y4m.substr(0, y4m.find('\n'));
        EXPECT_EQ(header.substr(header.rfind(' ') + 1), c.tag);
        EXPECT_EQ(y4m.size(), header.size() + 1 + 3 * (6 + 2 * eight.size() / 3)) << c.tag;
    }
}

// The gradient scene and its noise (--gauss, --uniform, --tape) are made at
// 16 bits: any depth is that clip rounded, the noise keeps its deviation,
// and the clean ramp has no step of more than one 10-bit code where the
// 8-bit one has steps of four.
TEST(ClipgenDeepE2e, GradientRoundsFromSixteenBits) {
    const std::vector<std::string> base = {"-w", "96", "-h", "64", "-n", "2", "--scene", "gradient", "-s", "3"};
    const std::vector<std::vector<std::string>> noises = {{"--gauss", "3"}, {"--uniform", "2", "--tape", "3,4,8"}};
    for (const char *chroma : {"420jpeg", "422", "444"}) {
        for (const char *interlace : {"", "--interlaced"}) {
            std::vector<std::string> args = with(with(base, {"--chroma", chroma}), noises[*interlace ? 1 : 0]);
            if (*interlace) args.push_back(interlace);
            const std::vector<uint32_t> full = samples(run_clipgen(with(args, {"--bits", "16"})), 16);
            for (int bits : {8, 10, 12}) {
                const std::vector<uint32_t> fewer =
                    samples(run_clipgen(bits == 8 ? args : with(args, {"--bits", std::to_string(bits)})), bits);
                ASSERT_EQ(fewer.size(), full.size());
                const int shift = 16 - bits;
                std::size_t wrong = 0;
                for (std::size_t i = 0; i < full.size(); ++i) {
                    const uint32_t rounded = std::min((full[i] + (1u << (shift - 1))) >> shift, (1u << bits) - 1);
                    wrong += fewer[i] != rounded;
                }
                EXPECT_EQ(wrong, 0u) << chroma << interlace << " at " << bits;
            }
        }
    }
    const std::string clean_path = temp_path("gradient-clean");
    const run_result noisy = run_program(CLIPGEN_BINARY, with(base, {"--bits", "16", "--gauss", "4", "--clean",
                                                                     clean_path, "--noise-sd"}));
    ASSERT_EQ(noisy.status, 0) << noisy.err;
    ASSERT_EQ(noisy.err.substr(0, 2), "Y ") << noisy.err;
    EXPECT_NEAR(std::stod(noisy.err.substr(2)), 4.0, 0.1) << noisy.err;
    std::remove(clean_path.c_str());
    const std::vector<std::string> wide = {"-w", "320", "-h", "32", "-n", "1", "--scene", "gradient", "-s", "3"};
    const std::vector<uint32_t> ramp10 = samples(run_clipgen(with(wide, {"--bits", "10"})), 10);
    const std::vector<uint32_t> ramp8 = samples(run_clipgen(wide), 8);
    uint32_t step10 = 0, step8 = 0;
    for (int x = 1; x < 320; ++x) {
        step10 = std::max(step10, ramp10[x] - ramp10[x - 1]);
        step8 = std::max(step8, 4 * (ramp8[x] - ramp8[x - 1]));
    }
    EXPECT_EQ(step10, 1u);
    EXPECT_EQ(step8, 4u);
}

TEST(ClipgenDeepE2e, Refusals) {
    struct refusal {
        std::vector<std::string> args;
        const char *message;
    };
    const refusal cases[] = {
        {{"--bits", "9"}, "clipgen: bad value: '--bits'"},
        {{"--bits", "18"}, "clipgen: bad value: '--bits'"},
        {{"--bits", "10", "--chroma", "411"}, "clipgen: no deep form of this chroma: '411'"},
        {{"--scene", "gradient", "--noise", "2"}, "clipgen: --scene gradient draws plain or --interlaced"},
        {{"--scene", "gradient", "--telecine", "0"}, "clipgen: --scene gradient draws plain or --interlaced"},
    };
    for (const refusal &c : cases) {
        const run_result r = run_program(CLIPGEN_BINARY, with({"-n", "1"}, c.args));
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace
