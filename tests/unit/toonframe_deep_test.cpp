// toonframe at 16 bits: 8-bit content carried at 16 bits gets the mask of
// the 8-bit run, exactly, and an output within a code value of it (rounded
// back) in every mode and rule; the same bytes for every split of the rows;
// deep frames of any content leave the bytes around their planes alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "depths.h"
#include "modules/toonframe_kernels.h"
#include "toonframe_reference.h"

namespace {

// Interlaced frames of a drawing that moves between the fields (a filled
// disc with an outline, slanted stripes behind it, a static part) under
// Gaussian noise: every rule finds combs, motion and still areas.
std::vector<test_frame> combed_clip(int w, int h, int count, double sigma, uint32_t seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> noise(0.0, sigma);
    std::vector<test_frame> out;
    for (int k = 0; k < count; ++k) {
        test_frame f(w, h, 40, 128, 128, 1);
        for (int y = 0; y < h; ++y) {
            // The bottom field shows the picture half a frame later; every
            // third frame both fields show one picture.
            const double t = k + (y % 2 && k % 3 != 2 ? 0.5 : 0.0);
            const double cx = w / 4.0 + 5 * t, cy = h / 2.0;
            for (int x = 0; x < w; ++x) {
                const double r = std::hypot(x - cx, (y - cy) * 1.3);
                const bool disc = r < h / 3.0, ring = std::abs(r - h / 3.0) < 1.5;
                const bool stripe = (x + y) % 9 < 3 && x > 3 * w / 4;
                f.at(0, x, y) = static_cast<uint8_t>(ring ? 16 : disc ? 180 : stripe ? 120 : 60 + y);
                f.at(1, x, y) = static_cast<uint8_t>(disc ? 90 : 128);
                f.at(2, x, y) = static_cast<uint8_t>(disc ? 175 : stripe ? 140 : 128);
            }
        }
        for (int pl = 0; pl < 3; ++pl)
            for (uint8_t &v : f.plane(pl)) v = static_cast<uint8_t>(std::clamp(v + static_cast<int>(std::lround(noise(gen))), 0, 255));
        out.push_back(f);
    }
    return out;
}

// Every mode, both rules and estimates, and the thresholds at and off
// their defaults.
const char *const specs[] = {
    "toonframe",
    "toonframe:mode=2",
    "toonframe:mode=3",
    "toonframe:mode=4",
    "toonframe:detect=1,mode=4",
    "toonframe:detect=1,mode=4,spatial=2",
    "toonframe:mode=4,spatial=2,noise=20",
    "toonframe:mode=1,spatial=1",
    "toonframe:mode=2,spatial=1,grow_mask=0",
    "toonframe:detect=1,mode=2,motion=144,noise=3",
    "toonframe:mode=3,motion=0,noise=0",
    "toonframe:mode=1,force,motion=30",
    "toonframe:mode=2,min_ill=20,grow_mask=5",
    "toonframe:detect=1,mode=4,force",
};

// The mask shows as the picture in mode 0: positions outside it keep the
// frame, which the 8-bit content carried at 16 bits rounds back to exactly,
// and marks are white at both depths. So mode 0 agrees to the code value.
const char *const mask_specs[] = {
    "toonframe:mode=0",
    "toonframe:mode=0,grow_mask=0",
    "toonframe:mode=0,detect=1",
    "toonframe:mode=0,detect=1,motion=9,noise=2",
    "toonframe:mode=0,motion=1000,noise=30",
    "toonframe:mode=0,motion=0,noise=-1",
    "toonframe:mode=0,noise=12192",
    "toonframe:mode=0,detect=1,noise=4100",
};

TEST(ToonframeDeep, TheMaskIsTheEightBitOne) {
    for (const auto &clip : {combed_clip(64, 32, 7, 3, 1), combed_clip(37, 22, 5, 8, 2)})
        for (const char *spec : mask_specs) {
            const depth_agreement a = compare_depths(clip, {spec});
            ASSERT_EQ(a.trouble, "") << spec;
            EXPECT_GT(a.samples, 0u);
            EXPECT_EQ(a.worst, 0) << spec;
        }
}

TEST(ToonframeDeep, AgreesWithTheEightBitPathInEveryMode) {
    for (const auto &clip : {combed_clip(64, 32, 7, 3, 3), combed_clip(37, 22, 5, 8, 4)})
        for (const char *spec : specs) EXPECT_TRUE(depths_agree(clip, {spec})) << spec;
}

TEST(ToonframeDeep, SameBytesForEverySplitOfTheRows) {
    std::vector<deep_frame> in;
    for (const test_frame &f : combed_clip(40, 24, 4, 5, 5)) in.push_back(carried(f));
    in.push_back(mid_deep_frame(40, 24, 6, 3000, 1));
    in.push_back(random_deep_frame(40, 24, 7, 1));
    for (const char *spec : {"toonframe:detect=1,mode=4", "toonframe:mode=4", "toonframe:mode=1",
                             "toonframe:mode=2,spatial=1", "toonframe:mode=3,min_ill=5"}) {
        const std::vector<deep_frame> want = run_deep_split(in, spec, band_splits().front());
        ASSERT_EQ(want.size(), in.size()) << spec;
        for (const band_split &split : band_splits())
            EXPECT_EQ(run_deep_split(in, spec, split), want) << spec << ", " << split.name;
    }
}

TEST(ToonframeDeep, AnyContentKeepsToItsPlanes) {
    const std::vector<deep_frame> in = {random_deep_frame(35, 20, 5, 1), extreme_deep_frame(35, 20, 6, 1),
                                        mid_deep_frame(35, 20, 7, 3000, 1), extreme_deep_frame(35, 20, 8, 1)};
    for (const char *spec : specs) {
        const deep_chain_result r = run_deep_chain(in, {spec});
        EXPECT_TRUE(r.run_ok) << spec;
        EXPECT_EQ(r.depth, 16) << spec;
        EXPECT_TRUE(r.guards_intact) << spec;
        EXPECT_EQ(r.frames.size(), in.size()) << spec;
    }
}

// ---- the kernels at 16 bits against their plain versions ----

// The three kinds of content: random over the whole range, 0s and 65535s,
// mid-range within +-3000; and 8-bit content carried at 16 bits, whose
// combs and motion lie near the thresholds.
deep_frame content(int kind, int w, int h, uint32_t seed) {
    switch (kind % 4) {
        case 0: return random_deep_frame(w, h, seed, 1);
        case 1: return extreme_deep_frame(w, h, seed, 1);
        case 2: return mid_deep_frame(w, h, seed, 3000, 1);
        default: return carried(combed_clip(w, h, 3, 4, seed)[seed % 3]);
    }
}

// The pair mask spread into the three planes, as the plain versions keep it.
deep_frame spread16(const std::vector<uint8_t> &mask, int w, int h) {
    deep_frame f(w, h, 0, 0, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (mask[static_cast<size_t>(y / 2) * w + x]) {
                f.at(0, x, y) = toonframe::mark_luma16;
                f.at(1, x, y) = f.at(2, x, y) = toonframe::mark_chroma16;
            }
    return f;
}

TEST(ToonframeDeep, DetectionAndMotionAgreeWithThePlainVersions) {
    std::mt19937 rng(11);
    for (const auto &[w, h] : {std::pair{37, 22}, std::pair{64, 8}, std::pair{5, 4}})
        for (int kind = 0; kind < 8; ++kind) {
            std::vector<deep_frame> win;
            for (int k = 0; k < 3; ++k) win.push_back(content(kind < 4 || k == 1 ? kind : 2, w, h, rng()));
            if (kind == 6) win[0] = win[1];
            fyrn_image views[3] = {view(win[0]), view(win[1]), view(win[2])};
            for (const int noise : {-1, 0, 8, 300, 12192})
                for (const int motion : {0, 1, 64, 2000, 65025}) {
                    std::vector<uint8_t> mask(static_cast<size_t>(w) * (h / 2), 0x77);
                    std::vector<uint8_t> scratch(static_cast<size_t>(toonframe::motion_scratch_bytes(w)), 0x5a);
                    const int split = int(rng() % (h / 2 + 1));
                    int64_t count = toonframe::detect_band(views[1], mask.data(), noise, false, split, h / 2) +
                                    toonframe::detect_band(views[1], mask.data(), noise, false, 0, split);
                    if (motion > 0)
                        count -= toonframe::motion_band(views, mask.data(), motion, scratch.data(), 0, split) +
                                 toonframe::motion_band(views, mask.data(), motion, scratch.data(), split, h / 2);
                    deep_frame ref(w, h);
                    fyrn_image r = view(ref);
                    int64_t want = toonframe::reference::detect_interlace<uint16_t>(views[1], r, noise, false);
                    if (motion > 0) want = toonframe::reference::motion_check<uint16_t>(views, r, motion, want);
                    const std::string where = std::to_string(w) + "x" + std::to_string(h) + " kind " +
                                              std::to_string(kind) + " noise " + std::to_string(noise) + " motion " +
                                              std::to_string(motion);
                    ASSERT_EQ(count, want) << where;
                    ASSERT_EQ(spread16(mask, w, h), ref) << where;
                }
        }
}

// Blocks of 32 columns whose combs sit at the threshold: the odd rows stand
// d above the even rows in every plane (|a|^2 = |b|^2 = 3 d^2), or in luma
// alone (d^2), with d around the largest component that cannot comb and
// around the root of the threshold. Flat blocks are passed over without the
// squared sums, so a block whose largest component is one too small must
// still give no mark and one a code step larger every mark.
TEST(ToonframeDeep, CombsAtTheThresholdAreFoundInEveryBlock) {
    constexpr int w = 32 * 6, h = 8;
    for (const int noise : {0, 1, 8, 300, 4100}) {
        const int64_t t = 16 * int64_t{noise} * 65536;
        int64_t r = 0;
        while (3 * (r + 1) * (r + 1) <= t) ++r;
        int64_t root = 0;
        while ((root + 1) * (root + 1) <= t) ++root;
        // Per block: the step d and whether chroma steps too.
        const std::pair<int64_t, bool> blocks[] = {{r, true},        {r + 1, true},  {root, false},
                                                   {root + 1, false}, {r - 1, true}, {0, true}};
        deep_frame f(w, h, 1000, 1000, 1000);
        for (int b = 0; b < 6; ++b)
            for (int x = 32 * b; x < 32 * b + 32; ++x)
                for (int y = 1; y < h; y += 2) {
                    const auto d = static_cast<uint16_t>(std::clamp<int64_t>(blocks[b].first, 0, 60000));
                    f.at(0, x, y) = static_cast<uint16_t>(1000 + d);
                    if (blocks[b].second) f.at(1, x, y) = f.at(2, x, y) = static_cast<uint16_t>(1000 + d);
                }
        const fyrn_image v = view(f);
        std::vector<uint8_t> mask(static_cast<size_t>(w) * (h / 2), 0x77);
        const int64_t count = toonframe::detect_band(v, mask.data(), noise, false, 0, h / 2);
        deep_frame ref(w, h);
        fyrn_image rv = view(ref);
        const std::string where = "noise " + std::to_string(noise);
        ASSERT_EQ(count, toonframe::reference::detect_interlace<uint16_t>(v, rv, noise, false)) << where;
        ASSERT_EQ(spread16(mask, w, h), ref) << where;
        // At and below r nothing combs; one above it every pair does.
        EXPECT_EQ(mask[0], 0) << where;
        EXPECT_EQ(mask[32], toonframe::mark_luma) << where;
        EXPECT_EQ(mask[4 * 32], 0) << where;
    }
}

TEST(ToonframeDeep, TheFieldRuleAgreesWithThePlainVersion) {
    std::mt19937 rng(12);
    for (const auto &[w, h] : {std::pair{37, 22}, std::pair{70, 12}, std::pair{6, 4}})
        for (int round = 0; round < 24; ++round) {
            const int kind = round % 4;
            std::vector<deep_frame> win;
            for (int k = 0; k < 3; ++k) win.push_back(content(kind, w, h, rng()));
            if (round % 5 == 0) win[0] = win[1];
            if (round % 7 == 3) win[2] = win[1];
            fyrn_image views[3] = {view(win[0]), view(win[1]), view(win[2])};
            const bool has_prev = rng() % 4 != 0, has_next = rng() % 4 != 0, force = round % 6 == 0;
            const int noise = round % 9 == 0 ? 4100 : int(rng() % 40) - 2;
            const int motion = round % 7 == 0 ? 0 : round % 11 == 0 ? 70000 : int(rng() % 3000);
            std::vector<uint8_t> mask(static_cast<size_t>(w) * (h / 2), 0x77);
            std::vector<uint8_t> scratch(static_cast<size_t>(toonframe::fields_scratch_bytes(w)), 0x5a);
            toonframe::weave_energy energy;
            const int split = int(rng() % (h / 2 + 1));
            int64_t count = 0;
            for (const auto &[a, b] : {std::pair{split, h / 2}, std::pair{0, split}})
                count += toonframe::detect_fields_band(views[0], views[1], views[2], has_prev, has_next, mask.data(),
                                                       noise, motion, force, scratch.data(), energy, a, b);
            deep_frame ref(w, h);
            fyrn_image r = view(ref);
            toonframe::weave_energy want_energy;
            const int64_t want = toonframe::reference::detect_fields<uint16_t>(
                views[0], views[1], views[2], has_prev, has_next, r, noise, motion, force, want_energy);
            const std::string where = std::to_string(w) + "x" + std::to_string(h) + " round " + std::to_string(round);
            ASSERT_EQ(count, want) << where;
            ASSERT_EQ(spread16(mask, w, h), ref) << where;
            EXPECT_EQ(energy.own, want_energy.own) << where;
            EXPECT_EQ(energy.with_prev, want_energy.with_prev) << where;
            EXPECT_EQ(energy.with_next, want_energy.with_next) << where;
        }
}

// Each mode on one plane, in two bands split at an odd row, against its
// plain version, with guard samples after the output plane.
TEST(ToonframeDeep, TheModesAgreeWithThePlainVersions) {
    std::mt19937 rng(13);
    for (const auto &size : {std::pair{37, 22}, std::pair{80, 10}, std::pair{13, 4}})
        for (int kind = 0; kind < 8; ++kind) {
            // Plain names, which the lambdas below may capture.
            const int w = size.first, h = size.second;
            const deep_frame c = content(kind, w, h, rng()), pv = content(kind, w, h, rng()),
                             nx = content(kind, w, h, rng());
            const size_t n = static_cast<size_t>(w) * h;
            std::vector<uint8_t> mask(static_cast<size_t>(w) * (h / 2));
            for (uint8_t &m : mask) m = rng() % 3 ? toonframe::mark_luma : 0;
            if (kind == 7) std::fill(mask.begin(), mask.end(), toonframe::mark_luma);
            std::vector<uint16_t> marked(n);
            for (size_t i = 0; i < n; ++i) marked[i] = mask[(i / w) / 2 * w + i % w] ? 1 : 0;
            const std::vector<uint16_t> &cur = c.y;
            auto at = [&](int x, int y) { return int{cur[static_cast<size_t>(y) * w + x]}; };
            std::vector<uint8_t> scratch(static_cast<size_t>(toonframe::edge_scratch_bytes(w)), 0xa5);
            auto run = [&](auto &&fn) {
                std::vector<uint16_t> out(n + 16, 0x1234);
                fn(out.data(), 3, h);
                fn(out.data(), 0, 3);
                for (size_t i = n; i < n + 16; ++i) EXPECT_EQ(out[i], 0x1234) << "guard";
                out.resize(n);
                return out;
            };
            const std::string where = std::to_string(w) + "x" + std::to_string(h) + " kind " + std::to_string(kind);
            // Mode 0 paints, modes 2 and 3 average, plainly.
            std::vector<uint16_t> show(n), simple(n), blend(n);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const size_t i = static_cast<size_t>(y) * w + x;
                    const bool m = marked[i];
                    show[i] = m ? toonframe::mark_chroma16 : cur[i];
                    const int up = y > 0 ? at(x, y - 1) : at(x, y + 1), down = y + 1 < h ? at(x, y + 1) : at(x, y - 1);
                    simple[i] = static_cast<uint16_t>(!m || y % 2 == 0 ? cur[i] : y == h - 1 ? at(x, y - 1) : (up + down + 1) >> 1);
                    blend[i] = static_cast<uint16_t>(m ? (cur[i] + ((up + down + 1) >> 1) + 1) >> 1 : cur[i]);
                }
            EXPECT_EQ(run([&](uint16_t *o, int y0, int y1) {
                          toonframe::deint_show_band(o, mask.data(), cur.data(), w, h, toonframe::mark_chroma16, y0, y1);
                      }),
                      show) << where;
            EXPECT_EQ(run([&](uint16_t *o, int y0, int y1) {
                          toonframe::deint_simple_band(o, mask.data(), cur.data(), w, h, uint16_t{0}, y0, y1);
                      }),
                      simple) << where;
            EXPECT_EQ(run([&](uint16_t *o, int y0, int y1) {
                          toonframe::deint_blend_band(o, mask.data(), cur.data(), w, h, uint16_t{0}, y0, y1);
                      }),
                      blend) << where;
            if (w >= 12) {
                std::vector<uint16_t> want = marked;
                toonframe::reference::deint_smart(want.data(), cur.data(), w, h);
                EXPECT_EQ(run([&](uint16_t *o, int y0, int y1) {
                              toonframe::deint_smart_band(o, mask.data(), cur.data(), w, h, uint16_t{0}, y0, y1);
                          }),
                          want) << where;
            }
            for (const int reach : {toonframe::edge_reach, toonframe::edge_chroma_reach}) {
                std::vector<uint16_t> want = marked;
                toonframe::reference::deint_edge(want.data(), cur.data(), w, h, reach);
                EXPECT_EQ(run([&](uint16_t *o, int y0, int y1) {
                              toonframe::deint_edge_band(o, mask.data(), cur.data(), reach, scratch.data(), w, h, y0, y1);
                          }),
                          want) << where << " reach " << reach;
            }
            for (const int reach : {0, toonframe::edge_reach, toonframe::edge_chroma_reach})
                for (const int noise : {8, 0, 500}) {
                    const bool has_prev = kind != 5, has_next = kind != 6;
                    std::vector<uint16_t> want = marked;
                    toonframe::reference::deint_temporal(want.data(), cur.data(), pv.y.data(), nx.y.data(), has_prev,
                                                         has_next, noise, w, h, reach);
                    EXPECT_EQ(run([&](uint16_t *o, int y0, int y1) {
                                  toonframe::deint_temporal_band(o, mask.data(), cur.data(), pv.y.data(), nx.y.data(),
                                                                 has_prev, has_next, noise, reach, scratch.data(), w, h,
                                                                 y0, y1);
                              }),
                              want) << where << " reach " << reach << " noise " << noise;
                }
        }
}

}  // namespace
