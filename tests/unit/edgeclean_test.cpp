#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bands.h"
#include "depths.h"
#include "harness.h"

namespace {

struct settings {
    int denoise = 2, edge_l = 96, edge_c = 16, noise_width = 4, line_width = 16, const_l = 0, show = 0;

    std::string spec() const {
        return "edgeclean:denoise=" + std::to_string(denoise) + ",edge_l=" + std::to_string(edge_l) +
               ",edge_c=" + std::to_string(edge_c) + ",noise_width=" + std::to_string(noise_width) +
               ",line_width=" + std::to_string(line_width) + ",const_l=" + std::to_string(const_l) +
               ",show=" + std::to_string(show);
    }
};

// One pass written out the long way: a per-plane search over linear indices
// with the five-pixel difference taken afresh every time. The filter's own
// search runs over difference rows and a shared peak row instead. Every
// choice is made on the 8-bit frame d; each mean is taken of d's luma and of
// v's: the same frame again at 8 bits, the 16-bit frame d is the rounding
// of at 16 (a deep_frame, whose marks are 255 scaled).
template <typename Frame>
void reference_pass(test_frame &d, Frame &v, int a, const settings &s, bool mark) {
    using sample = typename decltype(Frame::y)::value_type;
    const int unit = sizeof(sample) == 2 ? 256 : 1;
    const int64_t w = d.width, h = d.height;
    const int fc = s.edge_c;
    std::vector<uint8_t> work = d.y;
    std::vector<sample> values = v.y;
    const std::vector<uint8_t> *plane[3] = {&d.y, &d.cb, &d.cr};
    const int level[3] = {a, fc, fc};
    auto diff5 = [&](int p, int64_t q) { return std::abs((*plane[p])[q] - (*plane[p])[q + 5]); };
    auto similar = [&](int64_t q, int64_t o) {
        return std::abs(d.y[q] - d.y[o]) <= a && std::abs(d.cb[q] - d.cb[o]) <= fc &&
               std::abs(d.cr[q] - d.cr[o]) <= fc;
    };
    // Sets both lumas at q to the mean that means() takes of each.
    auto both = [&](int64_t q, auto means) {
        work[q] = static_cast<uint8_t>(means(d.y));
        values[q] = static_cast<sample>(means(v.y));
    };
    auto band = [&](int64_t q) {
        if (!similar(q, q - w) || !similar(q, q + w)) return;
        if (similar(q, q - 1) && similar(q, q + 1))
            both(q, [&](const auto &y) { return (y[q - 1] + 4 * y[q] + y[q + 1] + y[q - w] + y[q + w] + 4) >> 3; });
        else
            both(q, [&](const auto &y) { return (y[q - w] + 2 * y[q] + y[q + w] + 2) >> 2; });
    };
    auto edge = [&](int64_t q) {
        if (!similar(q, q - w) || !similar(q, q + w)) return;
        const bool left = similar(q, q - 1), right = similar(q, q + 1);
        both(q, [&](const auto &y) {
            int sum = y[q - w] + 2 * y[q] + y[q + w], n = 4;
            if (left) sum += y[q] + y[q - 1], n += 2;
            if (right) sum += y[q] + y[q + 1], n += 2;
            return (sum + n / 2) / n;
        });
    };
    const int64_t nw = std::max(s.noise_width, 2);
    for (int64_t r = 1; r <= h - 2; ++r) {
        int64_t start = r * w + nw;
        const int64_t c = (r + 1) * w - nw - 1;
        for (;;) {
            int64_t g = c;
            for (int p = 0; p < 3; ++p) {
                if (level[p] > 254) continue;
                for (int64_t k = start - 2; k <= c - 4; ++k)
                    if (diff5(p, k) > level[p] && diff5(p, k) > diff5(p, k + 1)) {
                        g = std::min(g, k + 2);
                        break;
                    }
            }
            if (g == c) break;
            int64_t l = g + 1;
            for (int p = 0; p < 3; ++p) {
                if (level[p] > 254) continue;
                const int64_t lim = std::min(g + s.line_width, c);
                int64_t i = g + 1;
                while (i < lim && diff5(p, i - 2) >= level[p]) ++i;
                for (int64_t k = i - 2; k <= lim - 4; ++k)
                    if (diff5(p, k) > level[p] && diff5(p, k) > diff5(p, k + 1)) {
                        l = std::max(l, k + 3);
                        break;
                    }
            }
            if (mark) {
                work[g] = work[l] = 255;
                values[g] = values[l] = static_cast<sample>(255 * unit);
            } else {
                for (int64_t q = g - s.noise_width; q < g; ++q) band(q);
                for (int64_t q = g; q <= l; ++q) edge(q);
                for (int64_t q = l + 1; q <= l + s.noise_width; ++q) band(q);
            }
            start = l + s.noise_width + 1;
        }
    }
    d.y = work;
    v.y = values;
}

// The 8-bit frame the choices are made on.
test_frame decided_on(const test_frame &f) { return f; }
test_frame decided_on(const deep_frame &f) { return rounded(f); }

template <typename Frame>
Frame reference_edgeclean(Frame f, const settings &s) {
    test_frame d = decided_on(f);
    int level = s.edge_l;
    for (int pass = 1; pass < s.denoise; ++pass) {
        reference_pass(d, f, level, s, false);
        if (!s.const_l && level >= 4 * s.edge_c) level /= 2;
    }
    reference_pass(d, f, level, s, s.show != 0);
    return f;
}

test_frame run_one(const test_frame &in, const std::string &filter) {
    chain_result r = run_chain({in}, {filter});
    EXPECT_TRUE(r.run_ok) << filter;
    return r.frames.size() == 1 ? r.frames[0] : test_frame();
}

// Every row the same: its first columns at one luma level, then the next.
test_frame rows_of(const std::vector<uint8_t> &row, int h = 3) {
    test_frame f(static_cast<int>(row.size()), h, 0, 128, 128);
    for (int y = 0; y < h; ++y) std::copy(row.begin(), row.end(), f.y.begin() + y * f.width);
    return f;
}

std::vector<uint8_t> steps(std::initializer_list<std::pair<int, uint8_t>> runs) {
    std::vector<uint8_t> row;
    for (auto [count, value] : runs) row.insert(row.end(), count, value);
    return row;
}

std::vector<int> marks_in_middle_row(const test_frame &f) {
    std::vector<int> at;
    for (int x = 0; x < f.width; ++x)
        if (f.at(0, x, f.height / 2) == 255) at.push_back(x);
    return at;
}

// Flat runs of random colours with a checkerboard of +-12 near each run
// boundary: edges of every kind, with similar and dissimilar neighbours.
test_frame cartoon_frame(std::mt19937 &rng, int w, int h) {
    test_frame f(w, h);
    int x = 0;
    while (x < w) {
        const int run = 1 + static_cast<int>(rng() % 9);
        const uint8_t y = rng() % 256, cb = 128 + rng() % 40 - 20, cr = 128 + rng() % 40 - 20;
        for (int r = 0; r < h; ++r)
            for (int i = x; i < std::min(x + run, w); ++i) {
                const int crawl = i - x < 3 ? ((i + r) % 2 ? 12 : -12) : 0;
                f.at(0, i, r) = static_cast<uint8_t>(std::clamp(y + crawl, 0, 255));
                f.at(1, i, r) = cb;
                f.at(2, i, r) = cr;
            }
        x += run;
    }
    return f;
}

}  // namespace

TEST(Edgeclean, StepRows) {
    // Eight pixels of 20, then eight of 200; the bump sets the middle row's
    // column 6 to 30.
    const std::vector<uint8_t> step = steps({{8, 20}, {8, 200}});
    std::vector<uint8_t> bump = step;
    bump[6] = 30;
    struct row_case {
        const std::vector<uint8_t> *row;  // the middle row; rows 0 and 2 are the plain step
        const char *filter;
        std::vector<uint8_t> middle;  // what the middle row becomes; rows 0 and 2 never change
    };
    const std::vector<row_case> cases = {
        {&step, "edgeclean", step},
        {&step, "edgeclean:denoise=1,show", steps({{8, 20}, {1, 200}, {2, 255}, {5, 200}})},
        {&bump, "edgeclean:denoise=1", {20, 20, 20, 20, 20, 21, 25, 22, 200, 200, 200, 200, 200, 200, 200, 200}},
        {&bump, "edgeclean:denoise=3", {20, 20, 20, 20, 20, 21, 22, 22, 200, 200, 200, 200, 200, 200, 200, 200}},
        {&bump, "edgeclean:denoise=1,show", {20, 20, 20, 20, 20, 20, 30, 255, 255, 200, 200, 200, 200, 200, 200, 200}},
        // Without bands only the edge region (columns 7 and 8) is smoothed.
        {&bump, "edgeclean:denoise=1,noise_width=0", {20, 20, 20, 20, 20, 20, 30, 22, 200, 200, 200, 200, 200, 200, 200, 200}},
        {&bump, "edgeclean:edge_l=255,edge_c=255,denoise=5", bump},
        {&bump, "edgeclean:edge_l=255,edge_c=255,denoise=5,show", bump},
    };
    for (const row_case &c : cases) {
        test_frame in = rows_of(step);
        std::copy(c.row->begin(), c.row->end(), in.y.begin() + 16);
        test_frame out = run_one(in, c.filter);
        ASSERT_EQ(out.y.size(), in.y.size());
        EXPECT_EQ(std::vector<uint8_t>(out.y.begin() + 16, out.y.begin() + 32), c.middle) << c.filter;
        std::copy(in.y.begin() + 16, in.y.begin() + 32, out.y.begin() + 16);
        EXPECT_EQ(out, in) << c.filter;  // nothing else changes
    }
}

TEST(Edgeclean, LineWidthBoundsTheEdgeRegion) {
    // A three-pixel line: the region reaches across it only when line_width
    // leaves room for the second transition.
    const test_frame in = rows_of(steps({{8, 20}, {3, 200}, {13, 20}}));
    const std::pair<const char *, std::vector<int>> cases[] = {
        {"edgeclean:denoise=1,show", {7, 13}},
        {"edgeclean:denoise=1,show,line_width=7", {7, 13}},
        {"edgeclean:denoise=1,show,line_width=6", {7, 8}},
        {"edgeclean:denoise=1,show,line_width=1", {7, 8}},
        {"edgeclean:denoise=1,show,line_width=0", {7, 8}},
    };
    for (const auto &[filter, marks] : cases) EXPECT_EQ(marks_in_middle_row(run_one(in, filter)), marks) << filter;
}

TEST(Edgeclean, LumaLevelHalvesDownToTwiceTheChromaLevel) {
    // A luma step of 60 is found once the level is below 60, a step of 30 once
    // it is below 30; the marking pass shows which level the last pass used.
    const test_frame in = rows_of(steps({{16, 20}, {20, 80}, {28, 110}}));
    const std::vector<int> none, step60{17, 18}, both{17, 18, 37, 38};
    const std::pair<const char *, std::vector<int>> cases[] = {
        {"edgeclean:show,denoise=1", none},                      // 96
        {"edgeclean:show,denoise=2", step60},                    // 96, 48
        {"edgeclean:show,denoise=4", step60},                    // 96, 48, 48, 48
        {"edgeclean:show,denoise=4,const_l", none},              // 96 four times
        {"edgeclean:show,denoise=3,edge_c=0", both},             // 96, 48, 24
        {"edgeclean:show,denoise=3,edge_c=12", both},            // 96, 48, 24: 48 >= 4 * 12
        {"edgeclean:show,denoise=3,edge_c=13", step60},          // 96, 48, 48: 48 < 4 * 13
        {"edgeclean:show,denoise=5,edge_c=7", both},             // 96, 48, 24, 24, 24
        {"edgeclean:show,denoise=9,edge_l=255,edge_c=64", none}, // 255 < 4 * 64 never halves
        {"edgeclean:show,denoise=3,edge_l=255,edge_c=0", none},  // 255, 127, 63
        {"edgeclean:show,denoise=4,edge_l=255,edge_c=0", step60},// ..., 31: luma joins late
    };
    for (const auto &[filter, marks] : cases) EXPECT_EQ(marks_in_middle_row(run_one(in, filter)), marks) << filter;
}

TEST(Edgeclean, FramesWithoutSearchWindowPassUnchanged) {
    // The search needs 2 * max(noise_width, 2) + 3 columns and three rows. Each
    // frame carries one peak exactly where the smallest window finds it.
    struct size_case {
        int w, h, noise_width;
        bool marked;
    };
    const size_case cases[] = {
        {10, 3, 4, false}, {11, 3, 4, true}, {11, 2, 4, false}, {6, 4, 0, false},
        {7, 4, 0, true},   {7, 4, 1, true},  {7, 4, 2, true},   {8, 4, 3, false},
    };
    for (const size_case &c : cases) {
        const int nw = std::max(c.noise_width, 2);
        std::vector<uint8_t> row(static_cast<size_t>(c.w), 0);
        if (nw + 3 < c.w) row[static_cast<size_t>(nw + 3)] = 255;
        const test_frame in = rows_of(row, c.h);
        const std::string filter =
            "edgeclean:denoise=1,show,edge_l=0,edge_c=0,noise_width=" + std::to_string(c.noise_width);
        const test_frame out = run_one(in, filter);
        if (c.marked)
            EXPECT_EQ(marks_in_middle_row(out), (std::vector<int>{nw, nw + 1, nw + 3})) << filter << " " << c.w;
        else
            EXPECT_EQ(out, in) << filter << " " << c.w << "x" << c.h;
    }
}

TEST(Edgeclean, HugeWidthsAndPassCountsStayInBounds) {
    test_frame in = rows_of(steps({{8, 20}, {8, 200}}), 5);
    in.at(0, 6, 2) = 30;
    settings wide_bands, wide_lines, both;
    wide_bands.noise_width = INT32_MAX;
    wide_lines.line_width = INT32_MAX;
    both.noise_width = both.line_width = INT32_MAX;
    both.show = 1;
    for (const settings &s : {wide_bands, wide_lines, both})
        EXPECT_EQ(run_one(in, s.spec()), reference_edgeclean(in, s)) << s.spec();

    // Once a pass changes nothing at a level that no longer moves, no later
    // pass can: the largest count finishes at once, with the same frame.
    settings many;
    many.denoise = 40;
    EXPECT_EQ(run_one(in, "edgeclean:denoise=2147483647"), reference_edgeclean(in, many));
}

TEST(Edgeclean, AgreesWithPlainPassOnRandomCartoonAndExtremeFrames) {
    std::mt19937 rng(11);
    auto cartoon = [&](int w, int h) { return cartoon_frame(rng, w, h); };
    auto extreme = [&](int w, int h) { return extreme_frame(w, h, static_cast<uint32_t>(rng())); };
    std::vector<test_frame> frames;
    for (int w : {9, 23, 61}) {
        frames.push_back(random_frame(w, 7, static_cast<uint32_t>(w)));
        frames.push_back(cartoon(w, 9));
        frames.push_back(extreme(w, 5));
    }
    const int levels[] = {0, 1, 30, 96, 200, 254, 255};
    const int widths[] = {0, 1, 2, 3, 4, 9};
    for (int trial = 0; trial < 150; ++trial) {
        settings s;
        s.denoise = 1 + static_cast<int>(rng() % 4);
        s.edge_l = levels[rng() % 7];
        s.edge_c = levels[rng() % 7];
        s.noise_width = widths[rng() % 6];
        s.line_width = widths[rng() % 6] * 2;
        s.const_l = rng() % 2;
        s.show = rng() % 2;
        for (const test_frame &in : frames)
            ASSERT_EQ(run_one(in, s.spec()), reference_edgeclean(in, s)) << s.spec() << " width " << in.width;
    }
}

TEST(Edgeclean, EveryBandSplitGivesTheSameBytes) {
    // Each pass reads the rows next to a band, which the neighbouring bands
    // change, and the spans of the smoothing read further along the rows
    // below; narrow frames make those reads reach the end of the planes.
    std::mt19937 rng(5);
    std::vector<test_frame> frames = {cartoon_frame(rng, 61, 23), cartoon_frame(rng, 13, 11),
                                      cartoon_frame(rng, 150, 9), random_frame(40, 17, 3),
                                      extreme_frame(33, 12, 4)};
    std::vector<settings> cases(5);
    cases[1].denoise = 3, cases[1].edge_c = 0;
    cases[2].show = 1, cases[2].edge_l = 30;
    cases[3].noise_width = 0, cases[3].line_width = 1, cases[3].denoise = 4;
    cases[4].edge_l = 0, cases[4].edge_c = 0, cases[4].noise_width = 2, cases[4].denoise = 3;
    for (const test_frame &in : frames)
        for (const settings &s : cases) {
            const test_frame want = reference_edgeclean(in, s);
            for (const band_split &split : band_splits()) {
                const std::vector<test_frame> out = run_split({in}, s.spec(), split);
                ASSERT_EQ(out.size(), 1u);
                EXPECT_EQ(out[0], want) << s.spec() << " " << in.width << "x" << in.height << ", " << split.name;
            }
        }
}

// ---- 16-bit frames ----

namespace {

// The 8-bit cartoon carried at 16 bits, with detail finer than a code value
// so that levels and means are tested between the 8-bit steps.
deep_frame deep_cartoon(std::mt19937 &rng, int w, int h) {
    deep_frame f = carried(cartoon_frame(rng, w, h));
    for (int p = 0; p < 3; ++p)
        for (uint16_t &v : f.plane(p)) v = static_cast<uint16_t>(std::clamp(v + static_cast<int>(rng() % 512) - 256, 0, 65535));
    return f;
}

deep_frame run_deep_one(const deep_frame &in, const std::string &filter) {
    const deep_chain_result r = run_deep_chain({in}, {filter});
    EXPECT_TRUE(r.run_ok) << filter;
    EXPECT_EQ(r.depth, fyrn_depth_16) << filter;
    EXPECT_TRUE(r.guards_intact) << filter;
    return r.frames.size() == 1 ? r.frames[0] : deep_frame();
}

}  // namespace

TEST(Edgeclean, SixteenBitsAgreesWithPlainPass) {
    std::mt19937 rng(12);
    std::vector<deep_frame> frames;
    for (int w : {9, 23, 61}) {
        frames.push_back(random_deep_frame(w, 7, static_cast<uint32_t>(w)));
        frames.push_back(deep_cartoon(rng, w, 9));
        frames.push_back(extreme_deep_frame(w, 5, static_cast<uint32_t>(rng())));
        frames.push_back(mid_deep_frame(w, 6, static_cast<uint32_t>(rng()), 4000));
    }
    const int levels[] = {0, 1, 12, 30, 96, 200, 254, 255};
    const int widths[] = {0, 1, 2, 3, 4, 9};
    for (int trial = 0; trial < 80; ++trial) {
        settings s;
        s.denoise = 1 + static_cast<int>(rng() % 4);
        s.edge_l = levels[rng() % 8];
        s.edge_c = levels[rng() % 8];
        s.noise_width = widths[rng() % 6];
        s.line_width = widths[rng() % 6] * 2;
        s.const_l = rng() % 2;
        s.show = rng() % 2;
        for (const deep_frame &in : frames)
            ASSERT_EQ(run_deep_one(in, s.spec()), reference_edgeclean(in, s)) << s.spec() << " width " << in.width;
    }
}

TEST(Edgeclean, SixteenBitsEveryBandSplitGivesTheSameBytes) {
    std::mt19937 rng(6);
    const std::vector<deep_frame> frames = {deep_cartoon(rng, 61, 23), deep_cartoon(rng, 13, 11),
                                            random_deep_frame(40, 17, 3), extreme_deep_frame(33, 12, 4)};
    std::vector<settings> cases(4);
    cases[1].denoise = 3, cases[1].edge_c = 0;
    cases[2].show = 1, cases[2].edge_l = 30;
    cases[3].edge_l = 0, cases[3].edge_c = 0, cases[3].noise_width = 2, cases[3].denoise = 3;
    for (const deep_frame &in : frames)
        for (const settings &s : cases) {
            const deep_frame want = reference_edgeclean(in, s);
            for (const band_split &split : band_splits()) {
                const std::vector<deep_frame> out = run_deep_split({in}, s.spec(), split);
                ASSERT_EQ(out.size(), 1u);
                EXPECT_EQ(out[0], want) << s.spec() << " " << in.width << "x" << in.height << ", " << split.name;
            }
        }
}

TEST(Edgeclean, EightBitContentAtSixteenBitsAgrees) {
    // Every choice is the 8-bit one; one pass rounds back to the 8-bit
    // samples exactly, later ones take their means of samples between the
    // 8-bit steps, so they may differ a little.
    std::mt19937 rng(13);
    const std::vector<test_frame> frames = {cartoon_frame(rng, 61, 23), cartoon_frame(rng, 150, 9),
                                            random_frame(40, 17, 3), extreme_frame(33, 12, 4)};
    std::vector<settings> cases(5);
    cases[0].denoise = 1;
    cases[2].denoise = 3, cases[2].edge_c = 0;
    cases[3].show = 1, cases[3].edge_l = 30;
    cases[4].edge_l = 0, cases[4].edge_c = 0, cases[4].noise_width = 2, cases[4].denoise = 4;
    for (const settings &s : cases)
        for (const test_frame &f : frames) {
            EXPECT_TRUE(depths_agree({f}, {s.spec()})) << f.width << "x" << f.height;
            if (s.denoise != 1) continue;
            const depth_agreement a = compare_depths({f}, {s.spec()});
            ASSERT_EQ(a.deep.size(), 1u);
            EXPECT_EQ(rounded(a.deep[0]), a.eight[0]) << s.spec() << " " << f.width << "x" << f.height;
        }
}
