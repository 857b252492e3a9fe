// The deinterlacer's arithmetic on tiny hand-made frames: the combing mask,
// the motion test, the mask widening and the four ways of filling the mask.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <algorithm>
#include <vector>

#include "harness.h"
#include "modules/toonframe_kernels.h"
#include "toonframe_reference.h"

namespace {


// Y rows alternating between 200 (even) and 20 (odd), chroma 128.
test_frame alternating(int w, int h) {
    test_frame f(w, h, 200);
    for (int y = 1; y < h; y += 2)
        for (int x = 0; x < w; ++x) f.at(0, x, y) = 20;
    return f;
}

// A pair mask of a w x h frame: one row of w bytes for each row pair.
using pair_mask = std::vector<uint8_t>;

pair_mask empty_mask(int w, int h, uint8_t fill = 0) { return pair_mask(static_cast<size_t>(w) * (h / 2), fill); }

// Rows marked at column x: both rows of each marked pair. Marks hold 255.
std::set<int> marked_rows(const pair_mask &mask, int w, int x) {
    std::set<int> rows;
    for (size_t p = 0; p < mask.size() / w; ++p) {
        const uint8_t v = mask[p * w + x];
        EXPECT_TRUE(v == 0 || v == 255) << "x=" << x << " pair " << p << ": " << int(v);
        if (v) rows.insert({2 * int(p), 2 * int(p) + 1});
    }
    return rows;
}

// The pair mask as the reference functions keep it: in the three planes of
// a frame, with the mark values of Y and of chroma.
test_frame spread(const pair_mask &mask, int w, int h) {
    test_frame f(w, h, 0, 0, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (mask[static_cast<size_t>(y / 2) * w + x]) {
                f.at(0, x, y) = toonframe::mark_luma;
                f.at(1, x, y) = f.at(2, x, y) = toonframe::mark_chroma;
            }
    return f;
}

int64_t detect(test_frame &c, pair_mask &mask, int noise, bool force = false) {
    return toonframe::detect_band(view(c), mask.data(), noise, force, 0, c.height / 2);
}

// The marks the motion test leaves of count.
int64_t motion(const fyrn_image window[3], pair_mask &mask, int threshold, int64_t count, int32_t *scratch) {
    return count - toonframe::motion_band(window, mask.data(), threshold, scratch, 0, window[0].height / 2);
}

TEST(ToonframeMask, AlternatingRowsMarkEveryPairIncludingTheLast) {
    for (int h : {4, 8}) {
        test_frame c = alternating(5, h);
        pair_mask mask = empty_mask(5, h, 7);  // stale content must not survive
        EXPECT_EQ(detect(c, mask, 8), 5 * h) << "h=" << h;
        for (int x = 0; x < 5; ++x) EXPECT_EQ(marked_rows(mask, 5, x).size(), size_t(h)) << "h=" << h;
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
        pair_mask mask = empty_mask(3, 4);
        EXPECT_EQ(detect(c, mask, k.noise), int64_t(k.rows.size())) << k.what;
        EXPECT_EQ(marked_rows(mask, 3, 1), k.rows) << k.what;
        EXPECT_TRUE(marked_rows(mask, 3, 0).empty()) << k.what;
        EXPECT_TRUE(marked_rows(mask, 3, 2).empty()) << k.what;
    }
}

// The parser takes any noise value; below 0 even the zero differences of
// flat rows exceed the threshold, and only the last pair's strict a . b > 0
// still holds them back.
TEST(ToonframeMask, NegativeNoiseCombsFlatInnerPairs) {
    test_frame c(40, 4, 100);
    pair_mask mask = empty_mask(40, 4);
    EXPECT_EQ(detect(c, mask, -1), 80);
    for (int x = 0; x < 40; ++x) EXPECT_EQ(marked_rows(mask, 40, x), (std::set<int>{0, 1})) << x;
}

TEST(ToonframeMask, ForceMarksEveryPositionOfAFlatFrame) {
    test_frame c(6, 4, 90);
    pair_mask mask = empty_mask(6, 4);
    EXPECT_EQ(detect(c, mask, 8, true), 24);
    for (int x = 0; x < 6; ++x) EXPECT_EQ(marked_rows(mask, 6, x).size(), 4u);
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

    for (int threshold : {18, 19, 64}) {
        pair_mask mask = empty_mask(3, 8);
        const int64_t count = detect(win[1], mask, 8, true);
        const int64_t left = motion(window, mask, threshold, count, scratch.data());
        const std::set<int> moving = threshold == 18 ? std::set<int>{4, 5, 6, 7} : std::set<int>{};
        EXPECT_EQ(left, int64_t(moving.size())) << "motion=" << threshold;
        EXPECT_EQ(marked_rows(mask, 3, 1), moving) << "motion=" << threshold;
        EXPECT_TRUE(marked_rows(mask, 3, 0).empty()) << "motion=" << threshold;
        EXPECT_TRUE(marked_rows(mask, 3, 2).empty()) << "motion=" << threshold;
    }
}

TEST(ToonframeMotion, StillCombingIsClearedAndMovingCombingKept) {
    // The same combed frame three times: nothing moves.
    std::vector<test_frame> win(3, alternating(4, 8));
    fyrn_image window[3] = {view(win[0]), view(win[1]), view(win[2])};
    std::vector<int32_t> scratch(4);
    pair_mask mask = empty_mask(4, 8);
    int64_t count = detect(win[1], mask, 8, false);
    EXPECT_EQ(motion(window, mask, 64, count, scratch.data()), 0);
    EXPECT_EQ(mask, empty_mask(4, 8));

    // The next frame differs in column 3: that column keeps its marks.
    for (int y = 0; y < 8; ++y) win[2].at(0, 3, y) = 128;
    count = detect(win[1], mask, 8, false);
    EXPECT_EQ(motion(window, mask, 64, count, scratch.data()), 8);
    EXPECT_EQ(marked_rows(mask, 4, 3).size(), 8u);
    EXPECT_TRUE(marked_rows(mask, 4, 2).empty());
}

TEST(ToonframeWiden, AMarkAtColumnTenGrowsToEightThroughTwelveInItsRowsOnly) {
    pair_mask mask = empty_mask(24, 8);
    mask[24 + 10] = 255;  // pair 1: rows 2 and 3
    std::vector<uint8_t> scratch(toonframe::widen_scratch_bytes(24));
    toonframe::widen_band(mask.data(), 24, 2, scratch.data(), 0, 4);
    for (int x = 0; x < 24; ++x) {
        const std::set<int> expected = x >= 8 && x <= 12 ? std::set<int>{2, 3} : std::set<int>{};
        EXPECT_EQ(marked_rows(mask, 24, x), expected) << "x=" << x;
    }
}

TEST(ToonframeWiden, MatchesTheRepeatedWalkOnRandomMasks) {
    std::mt19937 rng(5);
    const int w = 29;
    std::vector<uint8_t> scratch(toonframe::widen_scratch_bytes(w));
    for (int grow : {0, 1, 2, 3, 7, w - 2, w - 1, w, w + 5, INT_MAX}) {
        for (int density : {2, 10, 40}) {
            pair_mask mask = empty_mask(w, 6);
            for (uint8_t &v : mask)
                if (static_cast<int>(rng() % 100) < density) v = 255;
            test_frame ref = spread(mask, w, 6);
            fyrn_image r = view(ref);
            toonframe::widen_band(mask.data(), w, grow, scratch.data(), 0, 3);
            toonframe::reference::widen_mask(r, grow);
            EXPECT_EQ(spread(mask, w, 6), ref) << "grow=" << grow << " density=" << density;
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
                const int noise = int(rng() % 40) - 2, threshold = 1 + int(rng() % 300);
                test_frame ref(w, h);
                fyrn_image r = view(ref);
                std::vector<int32_t> scratch(w);
                const int64_t ref_count = toonframe::reference::detect_interlace(window[1], r, noise, false);
                const test_frame detected = ref;
                const int64_t ref_left = toonframe::reference::motion_check(window, r, threshold, ref_count);
                // The pairs in two bands, split anywhere.
                const int pairs = h / 2, split = int(rng() % (pairs + 1));
                pair_mask fast = empty_mask(w, h, 7);
                const int64_t count = toonframe::detect_band(window[1], fast.data(), noise, false, split, pairs) +
                                      toonframe::detect_band(window[1], fast.data(), noise, false, 0, split);
                ASSERT_EQ(count, ref_count) << w << "x" << h << " round " << round;
                ASSERT_EQ(spread(fast, w, h), detected) << w << "x" << h << " round " << round;
                const int64_t left = count -
                                     toonframe::motion_band(window, fast.data(), threshold, scratch.data(), 0, split) -
                                     toonframe::motion_band(window, fast.data(), threshold, scratch.data(), split, pairs);
                EXPECT_EQ(left, ref_left) << w << "x" << h << " round " << round;
                EXPECT_EQ(spread(fast, w, h), ref) << w << "x" << h << " round " << round;
            }
        }
    }
}

// ---- modes ----

struct named_mode {
    const char *name;
    toonframe::mode_fn fn;
};
const named_mode all_modes[] = {
    {"deint_show", toonframe::deint_show_band},
    {"deint_smart", toonframe::deint_smart_band},
    {"deint_simple", toonframe::deint_simple_band},
    {"deint_blend", toonframe::deint_blend_band},
};

// One plane through a mode, all rows in one band, Y's mark value.
std::vector<uint8_t> apply(toonframe::mode_fn fn, const pair_mask &mask, const std::vector<uint8_t> &c, int w,
                           int h, uint8_t mark = toonframe::mark_luma) {
    std::vector<uint8_t> out(c.size(), 7);
    fn(out.data(), mask.data(), c.data(), w, h, mark, 0, h);
    return out;
}

// The reference smart mode, given the pair mask as a mask of every row.
std::vector<uint8_t> reference_smart(const pair_mask &mask, const std::vector<uint8_t> &c, int w, int h) {
    std::vector<uint8_t> m(c.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) m[static_cast<size_t>(y) * w + x] = mask[static_cast<size_t>(y / 2) * w + x];
    toonframe::reference::deint_smart(m.data(), c.data(), w, h);
    return m;
}

TEST(ToonframeModes, AlternatingRowsFullyMarked) {
    const int w = 16, h = 8;
    const test_frame c = alternating(w, h);
    const pair_mask all = empty_mask(w, h, 255);
    const int expected[] = {255, 200, 200, 110};
    for (size_t i = 0; i < std::size(all_modes); ++i)
        EXPECT_EQ(apply(all_modes[i].fn, all, c.y, w, h), std::vector<uint8_t>(w * h, uint8_t(expected[i])))
            << all_modes[i].name;
    EXPECT_EQ(reference_smart(all, c.y, w, h), std::vector<uint8_t>(w * h, 200));
    // Shown marks are white: 128 in the chroma planes.
    EXPECT_EQ(apply(toonframe::deint_show_band, all, c.cb, w, h, toonframe::mark_chroma),
              std::vector<uint8_t>(w * h, 128));
}

TEST(ToonframeModes, AnEmptyMaskGivesTheCentreFrame) {
    test_frame c = random_frame(16, 6, 11);
    c.y[0] = c.y[17] = 0;  // unmarked zeros are picture, not mask
    for (const named_mode &mode : all_modes)
        EXPECT_EQ(apply(mode.fn, empty_mask(16, 6), c.y, 16, 6), c.y) << mode.name;
}

TEST(ToonframeModes, SimpleRepeatsRowAboveIntoAMarkedLastRow) {
    const int w = 4, h = 4;
    const std::vector<uint8_t> c = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    pair_mask mask = empty_mask(w, h);
    mask[w + 0] = mask[w + 2] = 255;  // the last pair, rows 2 and 3
    EXPECT_EQ(apply(toonframe::deint_simple_band, mask, c, w, h),
              (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 9, 14, 11, 16}));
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
    pair_mask mask = empty_mask(w, h);
    mask[7] = mask[8] = 255;
    std::vector<uint8_t> expected = c;
    expected[w + 7] = 110;  // no direction beats the vertical pair
    expected[w + 8] = 200;  // along the edge, where the vertical mean gives 110
    EXPECT_EQ(apply(toonframe::deint_smart_band, mask, c, w, h), expected);
    EXPECT_EQ(reference_smart(mask, c, w, h), expected);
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
    pair_mask mask = empty_mask(w, h);
    mask[8] = 255;
    EXPECT_EQ(apply(toonframe::deint_smart_band, mask, c, w, h)[w + 8], 32);
    EXPECT_EQ(reference_smart(mask, c, w, h)[w + 8], 32);
}

TEST(ToonframeModes, SmartAgreesWithTheReferenceOnRandomAndExtremeFrames) {
    std::mt19937 rng(21);
    for (int w : {12, 13, 16, 31, 64}) {
        for (int h : {4, 6, 10}) {
            for (int kind = 0; kind < 3; ++kind) {
                std::vector<uint8_t> c(w * h);
                for (uint8_t &v : c) {
                    const uint32_t r = rng();
                    // random samples; only 0 and 255; values close together
                    v = kind == 0 ? uint8_t(r) : kind == 1 ? uint8_t(r & 1 ? 255 : 0)
                                                           : uint8_t(100 + r % 24);
                }
                pair_mask mask = empty_mask(w, h);
                for (uint8_t &v : mask) v = rng() % 4 ? 255 : 0;
                EXPECT_EQ(apply(toonframe::deint_smart_band, mask, c, w, h), reference_smart(mask, c, w, h))
                    << "w=" << w << " h=" << h << " kind=" << kind;
            }
        }
    }
}

// ---- the field rule (detect=1) ----

struct fields_run {
    pair_mask mask;
    int64_t count = 0;
    toonframe::weave_energy energy;
};

struct fields_setting {
    bool has_prev = true, has_next = true;
    int noise = 8, motion = 64;
    bool force = false;
};

// The fast rule over all pairs, in two bands split at split.
fields_run fields(test_frame &prev, test_frame &cur, test_frame &next, const fields_setting &k, int split = 0) {
    const int w = cur.width, pairs = cur.height / 2;
    fields_run r;
    r.mask = empty_mask(w, cur.height, 7);
    std::vector<uint8_t> scratch(toonframe::fields_scratch_bytes(w), 99);
    const fyrn_image p = view(prev), c = view(cur), n = view(next);
    for (auto [first, end] : {std::pair{split, pairs}, std::pair{0, split}})
        r.count += toonframe::detect_fields_band(p, c, n, k.has_prev, k.has_next, r.mask.data(), k.noise, k.motion,
                                                 k.force, scratch.data(), r.energy, first, end);
    return r;
}

// A 24 x 12 frame, flat 100, combed at columns 10 ... 13 of rows 4 ... 7
// (Y 200 on the even rows, 20 on the odd), and the same frame with the
// bottom field (odd rows) or the top field (even rows) of that strip moved
// by delta in one plane.
test_frame combed_strip() {
    test_frame f(24, 12, 100);
    for (int y = 4; y < 8; ++y)
        for (int x = 10; x < 14; ++x) f.at(0, x, y) = y % 2 ? 20 : 200;
    return f;
}
test_frame moved(const test_frame &f, int parity, int plane, int delta) {
    test_frame g = f;
    for (int y = parity; y < g.height; y += 2)
        for (int x = 10; x < 14; ++x) g.at(plane, x, y) = uint8_t(g.at(plane, x, y) + delta);
    return g;
}

TEST(ToonframeFields, MarksCombingOnlyWhereBothFieldsMoved) {
    struct field_case {
        const char *what;
        int back, ahead;  // how far the bottom field moved since prev, the top field until next
        int plane;
        fields_setting k;
        bool marked;
        int x0 = 10, x1 = 14;  // the columns marked
    };
    const field_case cases[] = {
        {"both fields moved", 30, 30, 0, {}, true},
        {"the bottom field repeats the previous frame's", 0, 30, 0, {}, false},
        {"the top field repeats the next frame's", 30, 0, 0, {}, false},
        {"a change of 11 reaches motion 64 and the root of 16 * noise 8", 11, 11, 0, {}, true},
        {"a change of 10 does not", 10, 30, 0, {}, false},
        {"with noise 2, a change of 8 reaches motion 64", 8, 8, 0, {true, true, 2}, true},
        {"a change of 7 does not", 30, 7, 0, {true, true, 2}, false},
        {"a change in Cr alone counts", 30, 30, 2, {}, true},
        {"without a previous frame the next decides", 0, 30, 0, {false, true}, true},
        {"without a next frame the previous decides", 30, 0, 0, {true, false}, true},
        {"motion 0 drops the test: the whole reach of the comb", 0, 0, 0, {true, true, 8, 0}, true, 2, 22},
        {"combs above the noise threshold only", 30, 30, 0, {true, true, 2100}, false},
    };
    for (const field_case &c : cases) {
        test_frame cur = combed_strip();
        test_frame prev = moved(cur, 1, c.plane, c.back), next = moved(cur, 0, c.plane, c.ahead);
        const fields_run r = fields(prev, cur, next, c.k);
        // The strip combs in pairs 2 and 3, so every pair is within reach.
        std::set<int> rows;
        if (c.marked)
            for (int y = 0; y < 12; ++y) rows.insert(y);
        for (int x = 0; x < 24; ++x)
            EXPECT_EQ(marked_rows(r.mask, 24, x), x >= c.x0 && x < c.x1 ? rows : std::set<int>{})
                << c.what << " x=" << x;
        EXPECT_EQ(r.count, c.marked ? 12 * (c.x1 - c.x0) : 0) << c.what;
    }
}

// A still picture: its fields repeat in the neighbouring frames, so rows
// alternating 200 and 20 and a chroma zig-zag are never marked, while the
// colour-vector rule marks every pair of them.
TEST(ToonframeFields, AStillPictureIsNeverMarked) {
    test_frame cur = alternating(16, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) cur.at(1, x, y) = y % 2 ? 90 : 160;
    test_frame prev = cur, next = cur;
    const fields_run r = fields(prev, cur, next, {});
    EXPECT_EQ(r.count, 0);
    EXPECT_EQ(r.mask, empty_mask(16, 8));
    pair_mask old = empty_mask(16, 8);
    EXPECT_EQ(detect(cur, old, 8), 16 * 8);
}

// One comb (a spike on the tested row 11 of pair 5) where everything moves:
// the marks reach four pairs up and down and eight columns to either side.
TEST(ToonframeFields, CombEvidenceReachesFourPairsAndEightColumns) {
    test_frame cur(32, 24, 200);
    cur.at(0, 12, 11) = 20;
    test_frame prev(32, 24, 150), next(32, 24, 150);
    const fields_run r = fields(prev, cur, next, {}, 7);
    std::set<int> rows;
    for (int y = 2; y < 20; ++y) rows.insert(y);
    for (int x = 0; x < 32; ++x)
        EXPECT_EQ(marked_rows(r.mask, 32, x), x >= 4 && x <= 20 ? rows : std::set<int>{}) << "x=" << x;
    EXPECT_EQ(r.count, 17 * 18);
}

// The weave energies tell a frame of one picture: its own weave (here 10)
// must comb clearly less, below two thirds, than each weave with a real
// neighbour, or not at all.
TEST(ToonframeFields, OnePictureFramesAreToldByTheirWeaves) {
    struct energy_case {
        int64_t own, with_prev, with_next;
        bool has_prev, has_next, one;
    };
    const energy_case cases[] = {
        {10, 16, 16, true, true, true},    {10, 15, 90, true, true, false}, {10, 90, 15, true, true, false},
        {10, 15, 90, false, true, true},   {10, 15, 90, true, false, false}, {0, 0, 0, true, true, true},
        {0, 0, 0, true, false, true},      {10, 90, 90, false, false, false}, {0, 0, 0, false, false, false},
    };
    for (const energy_case &c : cases)
        EXPECT_EQ(toonframe::one_picture({c.own, c.with_prev, c.with_next}, c.has_prev, c.has_next), c.one)
            << c.own << " " << c.with_prev << " " << c.with_next << " " << c.has_prev << c.has_next;
}

TEST(ToonframeFields, AgreesWithTheReferenceOnRandomWindows) {
    std::mt19937 rng(13);
    for (int w : {5, 32, 77}) {
        for (int h : {4, 6, 14}) {
            for (int round = 0; round < 24; ++round) {
                const bool extremes = round % 2;
                test_frame base(w, h, 90, 120, 140, 1);
                add_patches(base, rng, 10, extremes);
                std::vector<test_frame> win(3, base);
                for (test_frame &f : win) add_patches(f, rng, int(rng() % 4), extremes);
                if (round % 5 == 0) win[0] = win[1];  // a stand-in copy, as at the start of a window
                fields_setting k;
                k.has_prev = rng() % 4 != 0;
                k.has_next = rng() % 4 != 0;
                k.noise = int(rng() % 40) - 2;
                k.motion = round % 7 == 0 ? 0 : round % 11 == 0 ? 70000 : int(rng() % 3000);
                k.force = round % 6 == 0;
                const fields_run fast = fields(win[0], win[1], win[2], k, int(rng() % (h / 2 + 1)));
                test_frame ref(w, h);
                fyrn_image r = view(ref);
                toonframe::weave_energy energy;
                const int64_t count = toonframe::reference::detect_fields(view(win[0]), view(win[1]), view(win[2]),
                                                                          k.has_prev, k.has_next, r, k.noise, k.motion,
                                                                          k.force, energy);
                const std::string where = std::to_string(w) + "x" + std::to_string(h) + " round " + std::to_string(round);
                ASSERT_EQ(fast.count, count) << where;
                ASSERT_EQ(spread(fast.mask, w, h), ref) << where;
                EXPECT_EQ(fast.energy.own, energy.own) << where;
                EXPECT_EQ(fast.energy.with_prev, energy.with_prev) << where;
                EXPECT_EQ(fast.energy.with_next, energy.with_next) << where;
            }
        }
    }
}

// ---- mode 4 ----

std::vector<uint8_t> temporal(const pair_mask &mask, const std::vector<uint8_t> &c, const std::vector<uint8_t> &prev,
                              const std::vector<uint8_t> &next, int w, int h, bool has_prev = true,
                              bool has_next = true, int noise = 8, int reach = 0) {
    std::vector<uint8_t> out(c.size(), 7);
    std::vector<uint8_t> scratch(static_cast<size_t>(toonframe::edge_scratch_bytes(w)), 0xa5);
    // In two bands, split at an odd row.
    toonframe::deint_temporal_band(out.data(), mask.data(), c.data(), prev.data(), next.data(), has_prev, has_next,
                                   noise, reach, scratch.data(), w, h, 3, h);
    toonframe::deint_temporal_band(out.data(), mask.data(), c.data(), prev.data(), next.data(), has_prev, has_next,
                                   noise, reach, scratch.data(), w, h, 0, 3);
    return out;
}

std::vector<uint8_t> reference_temporal(const pair_mask &mask, const std::vector<uint8_t> &c,
                                        const std::vector<uint8_t> &prev, const std::vector<uint8_t> &next, int w,
                                        int h, bool has_prev = true, bool has_next = true, int noise = 8,
                                        int reach = 0) {
    std::vector<uint8_t> m(c.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) m[static_cast<size_t>(y) * w + x] = mask[static_cast<size_t>(y / 2) * w + x];
    toonframe::reference::deint_temporal(m.data(), c.data(), prev.data(), next.data(), has_prev, has_next, noise, w,
                                         h, reach);
    return m;
}

// Column 0 of 1 x 8 planes, row 3 marked: the kept rows 0, 2, 4, 6 hold
// 40, 100, 140, 160 (the cubic gives (-40 + 900 + 1260 - 160 + 8) >> 4 =
// 123); row 3 holds q = 60 of the later field. The previous frame's row 3
// holds p (30 unless said), its kept rows are off by dp, the next frame's
// by dq. The comb threshold of noise 8 is 11.
TEST(ToonframeTemporal, TakesWhatTheNeighbouringFieldsConfirmElseTheSpatialEstimate) {
    struct temporal_case {
        const char *what;
        int dp, dq;
        bool has_prev, has_next;
        int expected;
        int p = 30;
    };
    const temporal_case cases[] = {
        {"the previous frame's field, exactly, where its top field matches", 0, 50, true, true, 30},
        {"the later field where the next top field matches", 50, 0, true, true, 60},
        {"the previous field, within dp of the spatial estimate", 5, 50, true, true, 35},
        {"the spatial estimate where both neighbours moved", 100, 95, true, true, 123},
        {"the mean of p and q, within the larger of dp and half their gap", 3, 3, true, true, 60},
        {"a stand-in previous frame is not trusted", 0, 50, false, true, 110},
        {"nor a stand-in next frame", 50, 0, true, false, 80},
        {"within the noise the frame's own sample stays", 4, 50, true, true, 60, 58},
        {"just beyond it, the spatial estimate within dp", 12, 50, true, true, 70, 58},
    };
    const int w = 1, h = 8;
    const std::vector<uint8_t> c = {40, 9, 100, 60, 140, 9, 160, 9};
    pair_mask mask = empty_mask(w, h);
    mask[1] = 255;
    for (const temporal_case &k : cases) {
        std::vector<uint8_t> prev = c, next = c;
        prev[3] = uint8_t(k.p);
        prev[2] = uint8_t(100 + k.dp);
        next[4] = uint8_t(140 - k.dq);
        std::vector<uint8_t> expected = c;
        expected[3] = uint8_t(k.expected);
        EXPECT_EQ(temporal(mask, c, prev, next, w, h, k.has_prev, k.has_next), expected) << k.what;
        EXPECT_EQ(reference_temporal(mask, c, prev, next, w, h, k.has_prev, k.has_next), expected) << k.what;
    }
}

// Where the kept field stood still the previous field is taken as it is,
// a one-pixel line too, in the last row and in rows without room for the
// cubic as well.
TEST(ToonframeTemporal, KeepsFineDetailAndHandlesTheEdgeRows) {
    const int w = 3, h = 4;
    const std::vector<uint8_t> c = {200, 200, 200, 90, 90, 90, 200, 200, 200, 90, 90, 90};
    std::vector<uint8_t> prev = c, next(c.size(), 0);
    prev[w + 1] = 16;       // the line in row 1, column 1
    prev[3 * w + 2] = 16;   // and in the last row, column 2
    const pair_mask all = empty_mask(w, h, 255);
    const std::vector<uint8_t> expected = {200, 200, 200, 90, 16, 90, 200, 200, 200, 90, 90, 16};
    EXPECT_EQ(temporal(all, c, prev, next, w, h), expected);
    EXPECT_EQ(reference_temporal(all, c, prev, next, w, h), expected);
}

TEST(ToonframeTemporal, AgreesWithTheReferenceOnRandomAndExtremeFrames) {
    std::mt19937 rng(34);
    for (int w : {1, 13, 40, 70}) {
        for (int h : {4, 6, 8, 12}) {
            for (int kind = 0; kind < 4; ++kind) {
                auto plane = [&] {
                    std::vector<uint8_t> v(static_cast<size_t>(w) * h);
                    for (uint8_t &x : v) {
                        const uint32_t r = rng();
                        x = kind == 0 ? uint8_t(r) : kind == 1 ? uint8_t(r & 1 ? 255 : 0) : uint8_t(100 + r % 24);
                    }
                    return v;
                };
                const std::vector<uint8_t> c = plane();
                std::vector<uint8_t> prev = plane(), next = plane();
                if (kind == 3)  // neighbours close to the centre frame: the temporal side rules
                    for (size_t i = 0; i < c.size(); ++i) {
                        prev[i] = uint8_t(std::clamp(c[i] + int(rng() % 7) - 3, 0, 255));
                        next[i] = uint8_t(std::clamp(c[i] + int(rng() % 9) - 4, 0, 255));
                    }
                pair_mask mask = empty_mask(w, h);
                for (uint8_t &v : mask) v = rng() % 3 ? 255 : 0;
                for (int sides = 0; sides < 4; ++sides) {
                    const int noise = int(rng() % 20) - 2;
                    EXPECT_EQ(temporal(mask, c, prev, next, w, h, sides & 1, sides & 2, noise),
                              reference_temporal(mask, c, prev, next, w, h, sides & 1, sides & 2, noise))
                        << "w=" << w << " h=" << h << " kind=" << kind << " sides=" << sides << " noise=" << noise;
                }
            }
        }
    }
}

// ---- the edge-directed estimate ----

// Modes 1 and 2 with spatial=1, in two bands split at an odd row.
std::vector<uint8_t> edge_fill(const pair_mask &mask, const std::vector<uint8_t> &c, int w, int h,
                               int reach = toonframe::edge_reach) {
    std::vector<uint8_t> out(c.size(), 7);
    std::vector<uint8_t> scratch(static_cast<size_t>(toonframe::edge_scratch_bytes(w)), 0x5a);
    toonframe::deint_edge_band(out.data(), mask.data(), c.data(), reach, scratch.data(), w, h, 3, h);
    toonframe::deint_edge_band(out.data(), mask.data(), c.data(), reach, scratch.data(), w, h, 0, 3);
    return out;
}

std::vector<uint8_t> reference_edge_fill(const pair_mask &mask, const std::vector<uint8_t> &c, int w, int h,
                                         int reach = toonframe::edge_reach) {
    std::vector<uint8_t> m(c.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) m[static_cast<size_t>(y) * w + x] = mask[static_cast<size_t>(y / 2) * w + x];
    toonframe::reference::deint_edge(m.data(), c.data(), w, h, reach);
    return m;
}

// A dark line on a light ground, width samples wide, that moves sideways by
// d samples every two rows, drawn with the coverage of each sample (so that
// at odd d the bottom-field rows, half a sample off, hold it antialiased).
std::vector<uint8_t> slanted_line(int w, int h, int d, int width) {
    std::vector<uint8_t> c(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        const double centre = w / 2.0 + d * (y - h / 2) / 2.0;
        for (int x = 0; x < w; ++x) {
            const double cover =
                std::clamp(std::min(x + 1.0, centre + width / 2.0) - std::max(double(x), centre - width / 2.0), 0.0, 1.0);
            c[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(std::lround(220 - 190 * cover));
        }
    }
    return c;
}

// At every candidate slope the rebuilt rows hold the line where it passes,
// whole: exactly at even displacements, within 42 code values of its
// antialiased samples at odd ones (the half-way cubic of a hard edge). The
// vertical mean leaves two half-dark copies instead (the staircase), at
// least 60 off. The line is two samples wide, or as wide as its step from
// one kept row to the next where that is more: a thinner one leaves the
// field dashes that do not overlap, and no direction joins them.
TEST(ToonframeEdge, ASlantedLineAtEveryCandidateSlopeIsRebuiltWithoutAStaircase) {
    const int w = 96, h = 16;
    const pair_mask all = empty_mask(w, h, 255);
    for (int d = -toonframe::edge_reach; d <= toonframe::edge_reach; ++d) {
        if (d == 0) continue;
        const std::vector<uint8_t> truth = slanted_line(w, h, d, std::max(2, std::abs(d)));
        std::vector<uint8_t> c = truth;
        for (int y = 1; y < h; y += 2) std::fill_n(c.begin() + y * w, w, uint8_t{128});
        const std::vector<uint8_t> edge = edge_fill(all, c, w, h), mean = reference_edge_fill(all, c, w, h);
        EXPECT_EQ(edge, mean) << "d=" << d;
        // Two rows off the ends, so that the line stays within the rows.
        for (int y = 5; y < h - 4; y += 2) {
            int worst = 0, worst_mean = 0;
            for (int x = 8; x < w - 8; ++x) {
                const size_t i = static_cast<size_t>(y) * w + x;
                worst = std::max(worst, std::abs(edge[i] - truth[i]));
                const int vertical = (c[i - w] + c[i + w] + 1) >> 1;
                worst_mean = std::max(worst_mean, std::abs(vertical - truth[i]));
            }
            EXPECT_LE(worst, d % 2 == 0 ? 0 : 42) << "d=" << d << " row " << y;
            if (std::abs(d) >= 2) {
                EXPECT_GE(worst_mean, 60) << "d=" << d << " row " << y;
            }
        }
    }
}

// Where no direction is clearly better the estimate is the vertical one: on
// a flat area and on noise of +-4 around a level, at every position, in
// modes 2 and 4; on full-range random samples at all but a few positions
// in a hundred (a window of seven columns finds some displacement matching
// well now and then).
TEST(ToonframeEdge, FlatAreasAndPureNoiseGiveTheVerticalEstimate) {
    const int w = 64, h = 40;
    std::mt19937 rng(32);
    const pair_mask all = empty_mask(w, h, 255);
    for (int kind = 0; kind < 3; ++kind) {
        std::vector<uint8_t> c(static_cast<size_t>(w) * h);
        for (uint8_t &v : c) {
            const uint32_t r = rng();
            v = kind == 0 ? 90 : kind == 1 ? uint8_t(120 + r % 9) : uint8_t(r);
        }
        std::vector<uint8_t> vertical = c;
        for (int y = 1; y + 1 < h; y += 2)
            for (int x = 0; x < w; ++x) {
                const size_t i = static_cast<size_t>(y) * w + x;
                vertical[i] = static_cast<uint8_t>((c[i - w] + c[i + w] + 1) >> 1);
            }
        for (int x = 0; x < w; ++x) vertical[static_cast<size_t>(h - 1) * w + x] = c[static_cast<size_t>(h - 2) * w + x];
        int directed = 0;
        for (int y = 1; y + 1 < h; y += 2)
            for (int x = 0; x < w; ++x) {
                int v = 0;
                directed += toonframe::reference::edge_at(c.data(), w, x, y, toonframe::edge_reach, v);
            }
        if (kind == 2) {
            EXPECT_LE(directed, w * (h / 2) / 100);
            continue;
        }
        EXPECT_EQ(directed, 0) << "kind " << kind;
        EXPECT_EQ(edge_fill(all, c, w, h), vertical) << "kind " << kind;
        // Mode 4 without trusted neighbours: the cubic, as without the estimate.
        EXPECT_EQ(temporal(all, c, c, c, w, h, false, false, 8, toonframe::edge_reach),
                  temporal(all, c, c, c, w, h, false, false, 8))
            << "kind " << kind;
    }
}

// The kernels against the plain reference on random, extreme (0 and 255)
// and mid-range rows, on slanted edges and lines, with and without trusted
// neighbours, at widths narrower than the reach and wider than a block.
TEST(ToonframeEdge, AgreesWithTheReferenceOnRandomExtremeAndMidRangeRows) {
    std::mt19937 rng(33);
    for (int w : {1, 2, 5, 13, 40, 77}) {
        for (int h : {4, 6, 12}) {
            for (int kind = 0; kind < 5; ++kind) {
                auto plane = [&] {
                    std::vector<uint8_t> v(static_cast<size_t>(w) * h);
                    const int d = int(rng() % 13) - 6;
                    for (size_t i = 0; i < v.size(); ++i) {
                        const uint32_t r = rng();
                        const int x = int(i % w), y = int(i / w);
                        v[i] = kind == 0   ? uint8_t(r)
                               : kind == 1 ? uint8_t(r & 1 ? 255 : 0)
                               : kind == 2 ? uint8_t(100 + r % 24)
                               : kind == 3 ? uint8_t(x * 2 > w + d * y ? 230 : 20)
                                           : uint8_t(std::abs(x * 2 - w - d * y) < 3 ? 10 + r % 4 : 240 - r % 4);
                    }
                    return v;
                };
                const std::vector<uint8_t> c = plane();
                std::vector<uint8_t> prev = plane(), next = plane();
                if (kind >= 3)  // neighbours close to the centre frame
                    for (size_t i = 0; i < c.size(); ++i) {
                        prev[i] = uint8_t(std::clamp(c[i] + int(rng() % 41) - 20, 0, 255));
                        next[i] = uint8_t(std::clamp(c[i] + int(rng() % 9) - 4, 0, 255));
                    }
                pair_mask mask = empty_mask(w, h);
                for (uint8_t &v : mask) v = rng() % 4 ? 255 : 0;
                const std::string where = "w=" + std::to_string(w) + " h=" + std::to_string(h) + " kind=" +
                                          std::to_string(kind);
                for (const int reach : {toonframe::edge_reach, toonframe::edge_chroma_reach}) {
                    EXPECT_EQ(edge_fill(mask, c, w, h, reach), reference_edge_fill(mask, c, w, h, reach))
                        << where << " reach=" << reach;
                    for (int sides = 0; sides < 4; ++sides) {
                        const int noise = int(rng() % 20) - 2;
                        EXPECT_EQ(temporal(mask, c, prev, next, w, h, sides & 1, sides & 2, noise, reach),
                                  reference_temporal(mask, c, prev, next, w, h, sides & 1, sides & 2, noise, reach))
                            << where << " reach=" << reach << " sides=" << sides << " noise=" << noise;
                    }
                }
            }
        }
    }
}

}  // namespace
