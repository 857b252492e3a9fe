// The deinterlacer's arithmetic on tiny hand-made frames: the combing mask,
// the motion test, the mask widening and the four ways of filling the mask.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "harness.h"
#include "modules/toonframe_kernels.h"

namespace {


// Y rows alternating between 200 (even) and 20 (odd), chroma 128.
test_frame alternating(int w, int h) {
    test_frame f(w, h, 200);
    for (int y = 1; y < h; y += 2)
        for (int x = 0; x < w; ++x) f.at(0, x, y) = 20;
    return f;
}

// Rows whose Y mask is marked, and a check that the chroma planes carry the
// mark values that belong with it.
std::set<int> marked_rows(const test_frame &mask, int x) {
    std::set<int> rows;
    for (int y = 0; y < mask.height; ++y) {
        const bool on = mask.at(0, x, y) != 0;
        EXPECT_EQ(mask.at(0, x, y), on ? 255 : 0) << "x=" << x << " y=" << y;
        EXPECT_EQ(mask.at(1, x, y), on ? 128 : 0) << "x=" << x << " y=" << y;
        EXPECT_EQ(mask.at(2, x, y), on ? 128 : 0) << "x=" << x << " y=" << y;
        if (on) rows.insert(y);
    }
    return rows;
}

int64_t detect(test_frame &c, test_frame &mask, int noise, bool force = false) {
    fyrn_image ci = view(c), mi = view(mask);
    return toonframe::detect_interlace(ci, mi, noise, force);
}

TEST(ToonframeMask, AlternatingRowsMarkEveryPairIncludingTheLast) {
    for (int h : {4, 8}) {
        test_frame c = alternating(5, h);
        test_frame mask(5, h, 7, 7, 7);  // stale content must not survive
        EXPECT_EQ(detect(c, mask, 8), 5 * h) << "h=" << h;
        for (int x = 0; x < 5; ++x) EXPECT_EQ(marked_rows(mask, x).size(), size_t(h)) << "h=" << h;
    }
}

// Column 1 of a 3 x 4 frame carries the case's Y and Cb rows; columns 0 and 2
// stay flat. Inner pairs are tested on their odd row with a . b >= -3, the
// last pair (2, 3) on row 2 with a . b > 0; |a|^2 and |b|^2 must exceed
// 16 * noise.
TEST(ToonframeMask, PairsAreTestedOnTheirRowWithTheirThreshold) {
    struct pair_case {
        const char *what;
        int y[4], cb[4];
        int noise;
        std::set<int> rows;
    };
    const pair_case cases[] = {
        {"row 1 beyond rows 0 and 2", {100, 140, 100, 100}, {128, 128, 128, 128}, 8, {0, 1}},
        {"row 2 beyond rows 1 and 3", {100, 100, 140, 100}, {128, 128, 128, 128}, 8, {2, 3}},
        {"a step is no comb", {100, 100, 140, 140}, {128, 128, 128, 128}, 0, {}},
        {"inner pair accepts a . b = 0", {110, 100, 100, 100}, {128, 128, 138, 138}, 0, {0, 1}},
        {"inner pair accepts a . b = -3", {103, 100, 99, 99}, {128, 128, 133, 133}, 0, {0, 1}},
        {"inner pair refuses a . b = -4", {102, 100, 98, 98}, {128, 128, 133, 133}, 0, {}},
        {"last pair refuses a . b = 0", {110, 110, 100, 100}, {128, 128, 128, 138}, 0, {}},
        {"last pair accepts a . b = 1", {101, 101, 100, 101}, {129, 129, 128, 128}, 0, {2, 3}},
        {"noise 0 counts any same-direction pair", {100, 101, 100, 100}, {128, 128, 128, 128}, 0,
         {0, 1}},
        {"noise 8: 128 is not above 16 * 8", {108, 100, 108, 108}, {136, 128, 136, 136}, 8, {}},
        {"noise 8: 130 is", {109, 100, 109, 109}, {135, 128, 135, 135}, 8, {0, 1}},
    };
    for (const pair_case &k : cases) {
        test_frame c(3, 4, 100);
        for (int y = 0; y < 4; ++y) {
            c.at(0, 1, y) = static_cast<uint8_t>(k.y[y]);
            c.at(1, 1, y) = static_cast<uint8_t>(k.cb[y]);
        }
        test_frame mask(3, 4);
        EXPECT_EQ(detect(c, mask, k.noise), int64_t(k.rows.size())) << k.what;
        EXPECT_EQ(marked_rows(mask, 1), k.rows) << k.what;
        EXPECT_TRUE(marked_rows(mask, 0).empty()) << k.what;
        EXPECT_TRUE(marked_rows(mask, 2).empty()) << k.what;
    }
}

// The parser takes any noise value; below 0 even the zero differences of
// flat rows exceed the threshold, and only the last pair's strict a . b > 0
// still holds them back.
TEST(ToonframeMask, NegativeNoiseCombsFlatInnerPairs) {
    test_frame c(40, 4, 100), mask(40, 4);
    EXPECT_EQ(detect(c, mask, -1), 80);
    for (int x = 0; x < 40; ++x) EXPECT_EQ(marked_rows(mask, x), (std::set<int>{0, 1})) << x;
}

TEST(ToonframeMask, ForceMarksEveryPositionOfAFlatFrame) {
    test_frame c(6, 4, 90), mask(6, 4);
    EXPECT_EQ(detect(c, mask, 8, true), 24);
    for (int x = 0; x < 6; ++x) EXPECT_EQ(marked_rows(mask, x).size(), 4u);
}

// Three window frames of 3 x 8, identical but for Y of slot 2 at (1, 5),
// which is 27 where the others hold 0: the spread there is 81 + 81 + 324 =
// 486 and 486 / 27 = 18. Row 5 belongs to the rows of pair (4, 5) and of the
// last pair (6, 7), whose rows are 5, 6 and 7.
TEST(ToonframeMotion, KeepsOnlyPairsWhoseRowsMoveEnough) {
    std::vector<test_frame> win(3, test_frame(3, 8, 0));
    win[2].at(0, 1, 5) = 27;
    fyrn_image window[3] = {view(win[0]), view(win[1]), view(win[2])};
    std::vector<int32_t> scratch(3);

    for (int motion : {18, 19, 64}) {
        test_frame mask(3, 8);
        fyrn_image m = view(mask);
        const int64_t count = toonframe::detect_interlace(window[1], m, 8, true);
        const int64_t left = toonframe::motion_check(window, m, motion, count, scratch.data());
        const std::set<int> moving = motion == 18 ? std::set<int>{4, 5, 6, 7} : std::set<int>{};
        EXPECT_EQ(left, int64_t(moving.size())) << "motion=" << motion;
        EXPECT_EQ(marked_rows(mask, 1), moving) << "motion=" << motion;
        EXPECT_TRUE(marked_rows(mask, 0).empty()) << "motion=" << motion;
        EXPECT_TRUE(marked_rows(mask, 2).empty()) << "motion=" << motion;
    }
}

TEST(ToonframeMotion, StillCombingIsClearedAndMovingCombingKept) {
    // The same combed frame three times: nothing moves.
    std::vector<test_frame> win(3, alternating(4, 8));
    fyrn_image window[3] = {view(win[0]), view(win[1]), view(win[2])};
    std::vector<int32_t> scratch(4);
    test_frame mask(4, 8);
    fyrn_image m = view(mask);
    int64_t count = toonframe::detect_interlace(window[1], m, 8, false);
    EXPECT_EQ(toonframe::motion_check(window, m, 64, count, scratch.data()), 0);
    EXPECT_EQ(mask, test_frame(4, 8, 0, 0, 0));

    // The next frame differs in column 3: that column keeps its marks.
    for (int y = 0; y < 8; ++y) win[2].at(0, 3, y) = 128;
    count = toonframe::detect_interlace(window[1], m, 8, false);
    EXPECT_EQ(toonframe::motion_check(window, m, 64, count, scratch.data()), 8);
    EXPECT_EQ(marked_rows(mask, 3).size(), 8u);
    EXPECT_TRUE(marked_rows(mask, 2).empty());
}

TEST(ToonframeWiden, AMarkAtColumnTenGrowsToEightThroughTwelveInItsRowsOnly) {
    test_frame mask(24, 8, 0, 0, 0);
    for (int y : {2, 3}) {
        mask.at(0, 10, y) = 255;
        mask.at(1, 10, y) = mask.at(2, 10, y) = 128;
    }
    fyrn_image m = view(mask);
    std::vector<uint8_t> scratch(toonframe::widen_scratch_bytes(24));
    toonframe::widen_mask(m, 2, scratch.data());
    for (int x = 0; x < 24; ++x) {
        const std::set<int> expected = x >= 8 && x <= 12 ? std::set<int>{2, 3} : std::set<int>{};
        EXPECT_EQ(marked_rows(mask, x), expected) << "x=" << x;
    }
}

TEST(ToonframeWiden, MatchesTheRepeatedWalkOnRandomMasks) {
    std::mt19937 rng(5);
    const int w = 29;
    std::vector<uint8_t> scratch(toonframe::widen_scratch_bytes(w));
    for (int grow : {0, 1, 2, 3, 7, w - 2, w - 1, w, w + 5, INT_MAX}) {
        for (int density : {2, 10, 40}) {
            test_frame mask(w, 6, 0, 0, 0);
            for (int y = 0; y < 6; ++y)
                for (int x = 0; x < w; ++x)
                    if (static_cast<int>(rng() % 100) < density) {
                        mask.at(0, x, y) = 255;
                        mask.at(1, x, y) = mask.at(2, x, y) = 128;
                    }
            test_frame ref = mask;
            fyrn_image m = view(mask), r = view(ref);
            toonframe::widen_mask(m, grow, scratch.data());
            toonframe::reference::widen_mask(r, grow);
            EXPECT_EQ(mask, ref) << "grow=" << grow << " density=" << density;
        }
    }
}

// Cartoon-like random frames: flat areas with random patches, some in one
// or two planes only, so that both the flat-block shortcut and the full test
// run, across block borders. Patches shared by all three window frames are
// still, the others move.
void add_patches(test_frame &f, std::mt19937 &rng, int count, bool extremes) {
    for (int patch = 0; patch < count; ++patch) {
        const int x0 = int(rng() % f.width), y0 = int(rng() % f.height);
        const int pw = 1 + int(rng() % 12), ph = 1 + int(rng() % 5), planes = 1 + int(rng() % 7);
        for (int y = y0; y < std::min(f.height, y0 + ph); ++y)
            for (int x = x0; x < std::min(f.width, x0 + pw); ++x)
                for (int p = 0; p < 3; ++p)
                    if (planes >> p & 1) f.at(p, x, y) = uint8_t(extremes ? (rng() & 1 ? 255 : 0) : rng());
    }
}

TEST(ToonframeMask, DetectionAndMotionAgreeWithTheReference) {
    std::mt19937 rng(8);
    for (int w : {7, 32, 100}) {
        for (int h : {4, 10}) {
            for (int round = 0; round < 30; ++round) {
                const bool extremes = round % 2;
                test_frame base(w, h, 90, 120, 140, 1);
                add_patches(base, rng, 8, extremes);
                std::vector<test_frame> win(3, base);
                for (test_frame &f : win) add_patches(f, rng, int(rng() % 3), extremes);
                fyrn_image window[3] = {view(win[0]), view(win[1]), view(win[2])};
                const int noise = int(rng() % 40) - 2, motion = 1 + int(rng() % 300);
                test_frame fast(w, h), ref(w, h);
                fyrn_image f = view(fast), r = view(ref);
                std::vector<int32_t> scratch(w);
                const int64_t fast_count = toonframe::detect_interlace(window[1], f, noise, false);
                const int64_t ref_count = toonframe::reference::detect_interlace(window[1], r, noise, false);
                ASSERT_EQ(fast_count, ref_count) << w << "x" << h << " round " << round;
                ASSERT_EQ(fast, ref) << w << "x" << h << " round " << round;
                EXPECT_EQ(toonframe::motion_check(window, f, motion, fast_count, scratch.data()),
                          toonframe::reference::motion_check(window, r, motion, ref_count))
                    << w << "x" << h << " round " << round;
                EXPECT_EQ(fast, ref) << w << "x" << h << " round " << round;
            }
        }
    }
}

// ---- modes ----

using plane_fn = void (*)(uint8_t *, const uint8_t *, int, int);

struct named_mode {
    const char *name;
    plane_fn fn;
};
const named_mode all_modes[] = {
    {"deint_show", toonframe::deint_show},
    {"deint_smart", toonframe::deint_smart},
    {"deint_simple", toonframe::deint_simple},
    {"deint_blend", toonframe::deint_blend},
    {"reference deint_smart", toonframe::reference::deint_smart},
};

TEST(ToonframeModes, AlternatingRowsFullyMarked) {
    const int w = 16, h = 8;
    const test_frame c = alternating(w, h);
    const int expected[] = {255, 200, 200, 110, 200};
    for (size_t i = 0; i < std::size(all_modes); ++i) {
        std::vector<uint8_t> m(w * h, 255);
        all_modes[i].fn(m.data(), c.y.data(), w, h);
        EXPECT_EQ(m, std::vector<uint8_t>(w * h, uint8_t(expected[i]))) << all_modes[i].name;
    }
}

TEST(ToonframeModes, AnEmptyMaskGivesTheCentreFrame) {
    test_frame c = random_frame(16, 6, 11);
    c.y[0] = c.y[17] = 0;  // unmarked zeros are picture, not mask
    for (const named_mode &mode : all_modes) {
        std::vector<uint8_t> m(16 * 6, 0);
        mode.fn(m.data(), c.y.data(), 16, 6);
        EXPECT_EQ(m, c.y) << mode.name;
    }
}

TEST(ToonframeModes, SimpleRepeatsRowAboveIntoAMarkedLastRow) {
    const int w = 4, h = 4;
    const std::vector<uint8_t> c = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    std::vector<uint8_t> m(w * h, 0);
    m[12] = m[14] = 255;
    toonframe::deint_simple(m.data(), c.data(), w, h);
    EXPECT_EQ(m, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 9, 14, 11, 16}));
}

// Row 0 holds 20 up to column 8 and 200 from 9, row 2 holds 20 up to column
// 6 and 200 from 7; row 1 is marked at columns 7 and 8.
TEST(ToonframeModes, SmartFollowsADiagonalEdge) {
    const int w = 16, h = 4;
    std::vector<uint8_t> c(w * h, 90);
    for (int x = 0; x < w; ++x) {
        c[x] = x <= 8 ? 20 : 200;
        c[2 * w + x] = x <= 6 ? 20 : 200;
    }
    for (plane_fn fn : {toonframe::deint_smart, toonframe::reference::deint_smart}) {
        std::vector<uint8_t> m(w * h, 0);
        m[w + 7] = m[w + 8] = 255;
        fn(m.data(), c.data(), w, h);
        std::vector<uint8_t> expected = c;
        expected[w + 7] = 110;  // no direction beats the vertical pair
        expected[w + 8] = 200;  // along the edge, where the vertical mean gives 110
        EXPECT_EQ(m, expected);
    }
}

// A = 30, B = 34: the vertical difference 4 needs no search, although the
// left search would have found C(6, 2) = 30 and the pair 32, 33.
TEST(ToonframeModes, SmartSkipsTheSearchForSmallVerticalDifferences) {
    const int w = 16, h = 4;
    std::vector<uint8_t> c(w * h, 0);
    c[8] = 30;
    c[9] = 32;
    c[2 * w + 8] = 34;
    c[2 * w + 6] = 30;
    c[2 * w + 7] = 33;
    for (plane_fn fn : {toonframe::deint_smart, toonframe::reference::deint_smart}) {
        std::vector<uint8_t> m(w * h, 0);
        m[w + 8] = 255;
        fn(m.data(), c.data(), w, h);
        EXPECT_EQ(m[w + 8], 32);
    }
}

TEST(ToonframeModes, SmartAgreesWithTheReferenceOnRandomAndExtremeFrames) {
    std::mt19937 rng(21);
    for (int w : {12, 13, 16, 31, 64}) {
        for (int h : {4, 6, 10}) {
            for (int kind = 0; kind < 3; ++kind) {
                std::vector<uint8_t> c(w * h), m(w * h);
                for (uint8_t &v : c) {
                    const uint32_t r = rng();
                    // random samples; only 0 and 255; values close together
                    v = kind == 0 ? uint8_t(r) : kind == 1 ? uint8_t(r & 1 ? 255 : 0)
                                                           : uint8_t(100 + r % 24);
                }
                for (uint8_t &v : m) v = rng() % 4 ? 255 : 0;
                std::vector<uint8_t> fast = m, ref = m;
                toonframe::deint_smart(fast.data(), c.data(), w, h);
                toonframe::reference::deint_smart(ref.data(), c.data(), w, h);
                EXPECT_EQ(fast, ref) << "w=" << w << " h=" << h << " kind=" << kind;
            }
        }
    }
}

}  // namespace
