// tooncine at 16 bits: the measures of both modes against their plain
// versions on 16-bit frames, and the decisions, the files and the frames of
// 8-bit content carried at 16 bits against the 8-bit run.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "depths.h"
#include "harness.h"
#include "modules/tooncine.h"
#include "run.h"
#include "tooncine_reference.h"

namespace {

std::vector<deep_frame> deep_kinds(int w, int h, uint32_t seed) {
    return {random_deep_frame(w, h, seed), extreme_deep_frame(w, h, seed + 1), mid_deep_frame(w, h, seed + 2)};
}

TEST(TooncineDeep, CombCountIsThePlainCountOfTheRoundedSamples) {
    uint32_t seed = 3;
    for (const int w : {5, 37, 70})
        for (deep_frame &even : deep_kinds(w, 12, seed += 7))
            for (deep_frame &odd : deep_kinds(w, 12, seed += 7)) {
                fyrn_image e = view(even), o = view(odd);
                test_frame re = rounded(even), ro = rounded(odd);
                const fyrn_image e8 = view(re), o8 = view(ro);
                for (const int32_t t : {-1, 0, 768, 5000, 195075}) {
                    const int32_t want = tooncine::reference::comb_count(e8, o8, t);
                    EXPECT_EQ(tooncine::comb_count(e, o, t), want) << w << " t=" << t;
                    const int quads = tooncine::comb_quads(e);
                    for (int split = 0; split <= quads; split += 2)
                        EXPECT_EQ(tooncine::comb_rows(e, o, t, 0, split) + tooncine::comb_rows(e, o, t, split, quads),
                                  want);
                }
            }
}

// The screen in front of the count works on the samples: rows whose code
// values differ by k + 1 in every component (the least that counts with
// 3 k^2 <= t) may be only 256 k + 1 samples apart, and must still be
// counted, in full and partial column blocks; one sample closer they differ
// by k and nothing counts.
TEST(TooncineDeep, SmallestCountingStepPassesTheScreen) {
    for (const int32_t t : {0, 2, 768, 5000, 100000}) {
        int k = 0;
        while (3 * (k + 1) * (k + 1) <= t) ++k;
        const uint16_t low = 256 * 40 + 127;  // code value 40
        for (const int closer : {0, 1}) {
            const auto high = static_cast<uint16_t>(low + 256 * k + 1 - closer);
            deep_frame f(70, 10, low, low, low);
            for (int r = 1; r < f.height; r += 2)
                for (int c = 0; c < 3; ++c)
                    for (int x = 0; x < f.width; ++x) f.at(c, x, r) = high;
            const fyrn_image v = view(f);
            test_frame f8 = rounded(f);
            const fyrn_image v8 = view(f8);
            const int32_t want = closer ? 0 : f.width * tooncine::comb_quads(v);
            EXPECT_EQ(tooncine::reference::comb_count(v8, v8, t), want) << "t=" << t;
            EXPECT_EQ(tooncine::comb_count(v, v, t), want) << "t=" << t << " closer=" << closer;
        }
    }
}

// The planar form of a deep frame's chroma, made by hand: random samples
// of the kind asked for.
struct deep_planar {
    std::vector<uint16_t> samples;
    fyrn_planar layout{};
    deep_planar(int format, int w, int h, uint32_t seed, int kind) {
        host_services().init_planar_depth(&layout, format, w, h, fyrn_depth_16, nullptr);
        samples.resize(static_cast<size_t>(layout.frame_size) / 2);
        host_services().init_planar_depth(&layout, format, w, h, fyrn_depth_16,
                                          reinterpret_cast<uint8_t *>(samples.data()));
        for (uint16_t &v : samples) {
            seed = seed * 1664525u + 1013904223u;
            v = kind == 0 ? static_cast<uint16_t>(seed >> 16)
                : kind == 1 ? static_cast<uint16_t>((seed >> 31) * 65535)
                            : static_cast<uint16_t>(32768 + static_cast<int>(seed >> 20) % 3000 - 1500);
        }
    }
};

TEST(TooncineDeep, MatchMeasuresAgreeWithThePlainVersionInAnyBands) {
    uint32_t seed = 11;
    // 4:1:1 has no 16-bit form (the matcher measures such chroma as 4:2:0).
    for (const int format : {fyrn_chroma_420, fyrn_chroma_422, fyrn_chroma_444})
        for (const int parity : {0, 1})
            for (int kind = 0; kind < 3; ++kind) {
                const int w = 36, h = 20;
                deep_frame cur = deep_kinds(w, h, seed += 5)[kind], prev = deep_kinds(w, h, seed += 5)[kind];
                deep_frame slot(w, h);
                const deep_planar cc(format, w, h, seed += 5, kind), pc(format, w, h, seed += 5, kind);
                fyrn_image c = view(cur), p = view(prev), s = view(slot);
                for (const bool with_prev : {false, true}) {
                    const tooncine::match_pass pass{&c, with_prev ? &p : nullptr, &s, tooncine::match_levels_of(48),
                                                    parity, &cc.layout, &pc.layout};
                    const tooncine::match_sums want = tooncine::reference::match_frame<uint16_t>(pass);
                    for (int band = 1; band <= h; band = band * 2 + 1) {
                        tooncine::match_sums got{};
                        for (int r = 0; r < h; r += band) tooncine::match_rows(pass, got, r, std::min(r + band, h));
                        EXPECT_EQ(got.cost_p, want.cost_p) << format << " band " << band;
                        EXPECT_EQ(got.cost_c, want.cost_c);
                        EXPECT_EQ(got.cost_n, want.cost_n);
                        EXPECT_EQ(got.change_first, want.change_first);
                        EXPECT_EQ(got.change_second, want.change_second);
                    }
                    EXPECT_EQ(slot, cur);
                }
            }
}

// A telecined clip of 4:4:4 test frames: boxes moving over a gradient with a
// little noise, pictures in 3:2 fields from `phase` on, two cuts.
std::vector<test_frame> telecined(int frames, int phase) {
    static constexpr int pattern[10] = {0, 0, 1, 1, 1, 2, 2, 3, 3, 3};
    const int w = 64, h = 48;
    std::vector<test_frame> out;
    uint32_t noise = 5;
    int64_t field = 2 * phase;
    for (int n = 0; n < frames; ++n) {
        test_frame f(w, h, 0, 128, 128, 1);
        for (int parity = 0; parity < 2; ++parity, ++field) {
            if (field == 37 || field == 90) field += 3;  // cuts
            const int pic = static_cast<int>(4 * (field / 10) + pattern[field % 10]);
            for (int y = parity; y < h; y += 2)
                for (int x = 0; x < w; ++x) {
                    noise = noise * 1664525u + 1013904223u;
                    const bool box = x >= (3 * pic) % 50 && x < (3 * pic) % 50 + 12 && y >= 10 && y < 30;
                    f.at(0, x, y) = static_cast<uint8_t>((box ? 200 : 40 + 2 * y) + (noise >> 30));
                    f.at(1, x, y) = static_cast<uint8_t>(box ? 90 : 128 + x / 4);
                    f.at(2, x, y) = static_cast<uint8_t>(box ? 180 : 120);
                }
        }
        out.push_back(f);
    }
    return out;
}

std::string contents(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(TooncineDeep, EightBitContentAtSixteenBitsIsDecidedAsAtEight) {
    // Both modes, both field orders and the files of hybrid output: the same
    // frames dropped, the same log, timecodes and trace, and the frames
    // passed on round to the 8-bit run's exactly.
    const std::vector<test_frame> in = telecined(60, 2);
    std::vector<deep_frame> deep;
    for (const test_frame &f : in) deep.push_back(carried(f));
    const std::string log8 = temp_path("log8"), log16 = temp_path("log16"), tc8 = temp_path("tc8"),
                      tc16 = temp_path("tc16");
    for (const std::string settings : {"debug", "order=1,debug", "match=1,debug", "match=1,order=1",
                                       "match=1,hybrid=1,log=@L,timecodes=@T"}) {
        auto spec = [&](const std::string &log, const std::string &tc) {
            std::string s = "tooncine:" + settings;
            if (const size_t at = s.find("@L"); at != std::string::npos) s.replace(at, 2, log);
            if (const size_t at = s.find("@T"); at != std::string::npos) s.replace(at, 2, tc);
            return s;
        };
        testing::internal::CaptureStderr();
        const chain_result eight = run_chain(in, {spec(log8, tc8)}, 0, 0, 30000, 1001);
        const std::string trace8 = testing::internal::GetCapturedStderr();
        testing::internal::CaptureStderr();
        const deep_chain_result sixteen = run_deep_chain(deep, {spec(log16, tc16)}, 30000, 1001);
        const std::string trace16 = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(eight.run_ok && sixteen.run_ok) << settings;
        EXPECT_EQ(sixteen.depth, fyrn_depth_16) << settings;
        EXPECT_TRUE(sixteen.guards_intact) << settings;
        EXPECT_EQ(trace16, trace8) << settings;
        ASSERT_EQ(sixteen.frames.size(), eight.frames.size()) << settings;
        for (size_t k = 0; k < eight.frames.size(); ++k)
            EXPECT_EQ(rounded(sixteen.frames[k]), eight.frames[k]) << settings << " frame " << k;
        if (settings.find("@L") != std::string::npos) {
            EXPECT_EQ(contents(log16), contents(log8));
            EXPECT_EQ(contents(tc16), contents(tc8));
            EXPECT_FALSE(contents(log8).empty());
        }
    }
    for (const std::string &path : {log8, log16, tc8, tc16}) std::remove(path.c_str());
}

}  // namespace
