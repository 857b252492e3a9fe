// tooncine field matching: the measures against their plain versions and
// the weave of an output frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "harness.h"
#include "modules/tooncine_match.h"
#include "tooncine_reference.h"

namespace {

using tooncine::match_sums;

bool same_sums(const match_sums &a, const match_sums &b) {
    return a.cost_p == b.cost_p && a.cost_c == b.cost_c && a.cost_n == b.cost_n && a.change_first == b.change_first &&
           a.change_second == b.change_second;
}

// A planar frame of a chroma format: its layout over its own bytes.
struct planar_frame {
    std::vector<uint8_t> bytes;
    fyrn_planar layout{};
    planar_frame(int format, int w, int h) {
        host_services().init_planar(&layout, format, w, h, nullptr);
        bytes.resize(static_cast<size_t>(layout.frame_size));
        host_services().init_planar(&layout, format, w, h, bytes.data());
    }
};

planar_frame random_planar(int format, int w, int h, uint32_t seed, bool extreme) {
    planar_frame f(format, w, h);
    for (uint8_t &b : f.bytes) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(extreme ? ((seed >> 24) & 1) * 255 : seed >> 24);
    }
    return f;
}

TEST(TooncineMatchMeasure, RowsAgreeWithThePlainVersionInAnyBands) {
    struct size {
        int w, h;
    };
    const size sizes[] = {{4, 4}, {36, 8}, {64, 20}, {132, 11 * 4}};
    const int formats[] = {fyrn_chroma_420, fyrn_chroma_422, fyrn_chroma_411, fyrn_chroma_444};
    uint32_t seed = 1;
    for (const size &sz : sizes)
        for (const bool extreme : {false, true})
            for (const int parity : {0, 1})
                for (const int noise : {0, 48, 400})
                    for (const int format : formats) {
                        test_frame cur = extreme ? extreme_frame(sz.w, sz.h, seed++) : random_frame(sz.w, sz.h, seed++);
                        test_frame prev =
                            extreme ? extreme_frame(sz.w, sz.h, seed++) : random_frame(sz.w, sz.h, seed++);
                        const planar_frame cur_chroma = random_planar(format, sz.w, sz.h, seed++, extreme);
                        const planar_frame prev_chroma = random_planar(format, sz.w, sz.h, seed++, extreme);
                        test_frame slot(sz.w, sz.h);
                        fyrn_image c = view(cur), p = view(prev), s = view(slot);
                        for (const bool with_prev : {false, true}) {
                            const tooncine::match_pass pass{&c, with_prev ? &p : nullptr, &s,
                                                            tooncine::match_levels_of(noise), parity,
                                                            &cur_chroma.layout, &prev_chroma.layout};
                            const match_sums want = tooncine::reference::match_frame(pass);
                            // One band, and bands of every size from one row on.
                            for (int band = 1; band <= sz.h; band = band * 2 + 1) {
                                match_sums got{};
                                for (int r = 0; r < sz.h; r += band)
                                    tooncine::match_rows(pass, got, r, std::min(r + band, sz.h));
                                EXPECT_TRUE(same_sums(got, want))
                                    << sz.w << "x" << sz.h << " band " << band << " chroma " << format;
                            }
                            EXPECT_EQ(slot, cur);  // the pass copies the frame into its slot
                        }
                    }
}

TEST(TooncineMatchMeasure, ColourOnlyEdgesCombInTheStreamsOwnChroma) {
    // Flat luma; in the stream's chroma, Cr 60 on even lines and 200 on odd
    // lines, as a red outline woven with a magenta fill: luma alone sees
    // nothing. In interlaced 4:2:0 the lines alternate fields as the rows do.
    constexpr int w = 8, h = 16;
    test_frame flat(w, h, 128), slot(w, h);
    fyrn_image f = view(flat), s = view(slot);
    const tooncine::match_levels levels{16, 8};
    const int formats[] = {fyrn_chroma_420, fyrn_chroma_422, fyrn_chroma_411, fyrn_chroma_444};
    for (const int format : formats) {
        planar_frame chroma(format, w, h);
        const fyrn_planar &l = chroma.layout;
        std::fill(l.cb_plane, l.cb_plane + l.chroma_samples, uint8_t{128});
        for (int j = 0; j < l.chroma_height; ++j)
            std::fill_n(l.cr_plane + j * l.chroma_width, l.chroma_width, uint8_t(j & 1 ? 200 : 60));
        const tooncine::match_pass pass{&f, nullptr, &s, levels, 0, &l, nullptr};
        match_sums got{};
        tooncine::match_rows(pass, got, 0, h);
        // Lines 1 ... height - 2 of the chroma, each 140 outside its
        // neighbours, beyond the floor.
        EXPECT_EQ(got.cost_c, int64_t{l.chroma_height - 2} * l.chroma_width * (140 - 8)) << format;
    }
}

TEST(TooncineMatchMeasure, CountsCombAndChangeAsSpecified) {
    // Luma 0 on even rows, 200 on odd rows: every second-field row lies 200
    // outside its neighbours, and every first-field row too.
    test_frame woven(8, 6, 0);
    for (int y = 1; y < 6; y += 2)
        for (int x = 0; x < 8; ++x) woven.at(0, x, y) = 200;
    test_frame flat(8, 6, 0), slot(8, 6);
    fyrn_image w = view(woven), f = view(flat), s = view(slot);
    const tooncine::match_levels levels{16, 8};
    // Flat chroma: only the luma counts.
    planar_frame chroma(fyrn_chroma_420, 8, 6);
    std::fill(chroma.bytes.begin(), chroma.bytes.end(), uint8_t{0});
    const match_sums own = tooncine::reference::match_frame({&w, nullptr, &s, levels, 0, &chroma.layout, nullptr});
    EXPECT_EQ(own.cost_c, 4 * 8 * (200 - 8));  // rows 1 ... 4, beyond the floor of 8
    EXPECT_EQ(own.change_first, 0);
    // Against the flat previous frame: the first field (even rows, 0) did
    // not change, the second (odd rows, 200) changed at every position.
    const match_sums with_prev =
        tooncine::reference::match_frame({&w, &f, &s, levels, 0, &chroma.layout, &chroma.layout});
    EXPECT_EQ(with_prev.change_first, 0);
    EXPECT_EQ(with_prev.change_second, 3 * 8);
    // p weaves the current even rows (0) with the previous odd rows (0):
    // flat, no comb; n weaves the previous even rows with the current odd.
    EXPECT_EQ(with_prev.cost_p, 0);
    EXPECT_EQ(with_prev.cost_n, 4 * 8 * (200 - 8));
}

TEST(TooncineMatchMeasure, LevelsFollowTheNoiseThreshold) {
    struct row {
        int32_t noise;
        int step, floor;
    };
    const row rows[] = {{48, 16, 8}, {0, 0, 0}, {-5, 0, 0}, {12192, 254, 127}, {INT32_MAX, 255, 127}, {3, 4, 2}};
    for (const row &r : rows) {
        const tooncine::match_levels l = tooncine::match_levels_of(r.noise);
        EXPECT_EQ(l.change_step, r.step) << r.noise;
        EXPECT_EQ(l.comb_floor, r.floor) << r.noise;
    }
}

TEST(TooncineMatchWeave, FirstFieldKeptSecondFieldWovenOrRebuilt) {
    constexpr int w = 3, h = 6;
    test_frame first(w, h), second(w, h), out(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                first.at(c, x, y) = static_cast<uint8_t>(10 * y + x + c);
                second.at(c, x, y) = static_cast<uint8_t>(200 + y);
            }
    fyrn_image f = view(first), s = view(second), o = view(out);
    for (const int parity : {0, 1}) {
        tooncine::weave_rows(o, f, &s, parity, 0, h);
        for (int y = 0; y < h; ++y)
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(out.at(c, 1, y), ((y & 1) == parity ? first : second).at(c, 1, y)) << parity << y;
        // Rebuilt: the rounded mean of the first-field rows around, the one
        // row there is at an edge.
        tooncine::weave_rows(o, f, nullptr, parity, 0, h);
        for (int y = 0; y < h; ++y) {
            const int above = y > 0 ? y - 1 : y + 1, below = y + 1 < h ? y + 1 : y - 1;
            const int want = (y & 1) == parity ? first.at(2, 2, y)
                                               : (first.at(2, 2, above) + first.at(2, 2, below) + 1) / 2;
            EXPECT_EQ(out.at(2, 2, y), want) << parity << y;
        }
    }
}

}  // namespace
