// The inverse telecine filter: its interlacing measures, its decisions on
// buffers of hand-set counts, recombination, repair, output and trace.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "bands.h"
#include "harness.h"
#include "modules/tooncine.h"
#include "tooncine_reference.h"

namespace {

using tooncine::tooncine_priv;
using tooncine::outcome;

// Flat frame whose luma tells it apart from the others; tags 100 ... 127
// are close enough that no mix of two of them counts as combed.
test_frame tagged(int w, int h, int tag) { return test_frame(w, h, static_cast<uint8_t>(100 + tag), 128, 128, 1); }

// Luma `top` on even rows and `bottom` on odd rows.
test_frame fields(int w, int h, uint8_t top, uint8_t bottom) {
    test_frame f(w, h, 0, 128, 128, 1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) f.at(0, x, y) = y % 2 ? bottom : top;
    return f;
}

struct passed_frame {
    int slot;    // -1 when the frame object is not one of the slots
    int top;     // luma of row 0 and row 1, enough to tell tagged frames apart
    int bottom;
    bool operator==(const passed_frame &) const = default;
};

std::ostream &operator<<(std::ostream &os, const passed_frame &f) {
    return os << "{slot " << f.slot << ", " << f.top << "/" << f.bottom << "}";
}

// A tooncine context of its own, outside any chain, whose out_image records
// what it is given. It can refuse frames or scribble on them afterwards as
// a later stage is allowed to.
class cine_rig {
  public:
    explicit cine_rig(std::string args = "", int w = 8, int h = 8, int fps = 25, int fps_div = 1,
                      int field_order = 0)
        : args_(std::move(args)) {
        ctx.services = host_services();
        ctx.args = args_.c_str();
        ctx.priv = &priv;
        ctx.width = w;
        ctx.height = h;
        ctx.fps = fps;
        ctx.fps_div = fps_div;
        ctx.stream.field_order = field_order;
        ctx.out_image = capture;
        active = this;
        init_ok = tooncine::m_init(&ctx) != 0;
    }
    ~cine_rig() {
        if (ctx.close) ctx.close(&ctx);
        active = nullptr;
    }
    cine_rig(const cine_rig &) = delete;
    cine_rig &operator=(const cine_rig &) = delete;

    void put(int k, const test_frame &f, int32_t ill) {
        fyrn_image &image = priv.slots[k].image;
        std::memcpy(image.y_plane, f.y.data(), f.y.size());
        std::memcpy(image.cb_plane, f.cb.data(), f.cb.size());
        std::memcpy(image.cr_plane, f.cr.data(), f.cr.size());
        image.interlaced = f.interlaced;
        priv.slots[k].ill = ill;
    }
    // Slot k holds the frame tagged k with the given count.
    void load(const std::vector<int32_t> &ills) {
        for (size_t k = 0; k < ills.size(); ++k) put(static_cast<int>(k), tagged(ctx.width, ctx.height, k), ills[k]);
        priv.buffered = static_cast<int32_t>(ills.size());
    }
    void lock(int cine, int pre_cine = 0, int first_group = 0) {
        priv.cine = cine;
        priv.pre_cine = pre_cine;
        priv.first_group = first_group;
    }
    int luma(int k, int x, int y) const { return priv.slots[k].image.y_plane[y * ctx.width + x]; }
    std::vector<int> slots_passed() const {
        std::vector<int> s;
        for (const passed_frame &f : passed) s.push_back(f.slot);
        return s;
    }

    fyrn_ctx ctx{};
    tooncine_priv priv{};
    bool init_ok = false;
    std::vector<passed_frame> passed;
    int accept = INT_MAX;   // frames accepted before refusing
    bool scribble = false;  // overwrite each frame's luma after recording it

  private:
    static int capture(fyrn_ctx *ctx, fyrn_image *image) {
        cine_rig &rig = *active;
        if (static_cast<int>(rig.passed.size()) >= rig.accept) return 0;
        int slot = -1;
        for (int k = 0; k <= rig.priv.capacity; ++k)
            if (image == &rig.priv.slots[k].image) slot = k;
        rig.passed.push_back({slot, image->y_plane[0], image->y_plane[ctx->width]});
        if (rig.scribble) std::memset(image->y_plane, 77, static_cast<size_t>(image->plane_size));
        return 1;
    }
    static inline cine_rig *active = nullptr;
    std::string args_;
};

// ---- measures ----

TEST(TooncineMeasure, CombCountAgainstNoise) {
    // Every row pair but the last is measured: 6 columns x 3 pairs at 6 x 8.
    constexpr int full = 6 * 3;
    const test_frame zigzag = fields(6, 8, 0, 255);
    test_frame ramp(6, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 6; ++x) ramp.at(0, x, y) = static_cast<uint8_t>(30 * y);
    const test_frame flat(6, 8, 90);
    struct row {
        const test_frame &frame;
        int32_t noise;
        int32_t expected;
    };
    const row rows[] = {
        {zigzag, 0, full},    {zigzag, 48, full}, {zigzag, 4064, full}, {zigzag, 4065, 0},
        {zigzag, 12192, 0},   {zigzag, INT_MAX, 0},  // 16 * noise must not wrap to a negative threshold
        {ramp, 0, 0},                                // steady change is no zig-zag
        {flat, 0, 0},         {flat, -1, full},      // a negative noise counts every even position
    };
    for (const row &r : rows) {
        cine_rig rig("", 6, 8);
        rig.put(0, r.frame, 0);
        const fyrn_image &image = rig.priv.slots[0].image;
        EXPECT_EQ(tooncine::comb_count(image, image, tooncine::comb_threshold(r.noise)), r.expected)
            << "noise " << r.noise;
    }
}

TEST(TooncineMeasure, MergeTakesEvenRowsOfTheSecondFrame) {
    cine_rig rig("", 6, 8);
    // Slot 0 holds fields of pictures 0 and 255, slot 1 of 255 and 128: both
    // combed, while slot 1's top field and slot 0's bottom field weave clean.
    rig.put(0, fields(6, 8, 0, 255), 0);
    rig.put(1, fields(6, 8, 255, 128), 0);
    const fyrn_image &a = rig.priv.slots[0].image, &b = rig.priv.slots[1].image;
    EXPECT_EQ(tooncine::merge_count(rig.priv, 0), 0);
    EXPECT_EQ(tooncine::comb_count(a, b, rig.priv.threshold), 18);
    EXPECT_EQ(tooncine::comb_count(a, a, rig.priv.threshold), 18);
    EXPECT_EQ(tooncine::comb_count(b, b, rig.priv.threshold), 18);
}

// Random frames of small steps around the noise thresholds probe the screen
// that skips blocks of small steps; random and 0/255 frames the arithmetic.
// The widths leave partial blocks and chunks; the even and odd frames differ.
TEST(TooncineMeasure, CombCountAgreesWithThePlainCountInEveryBandSplit) {
    const auto small_steps = [](int w, int h, uint32_t seed, int spread) {
        test_frame f = random_frame(w, h, seed);
        for (int p = 0; p < 3; ++p)
            for (uint8_t &v : f.plane(p)) v = static_cast<uint8_t>(100 + v % spread);
        return f;
    };
    // Rows alternating between 100 and 100 + s in every plane: each step
    // has the squared length 3 * s^2, right at the edge of the screen.
    const auto zigzag = [](int w, int h, int s) {
        test_frame f(w, h, 100, 100, 100);
        for (int p = 0; p < 3; ++p)
            for (int y = 1; y < h; y += 2)
                for (int x = 0; x < w; ++x) f.at(p, x, y) = static_cast<uint8_t>(100 + s);
        return f;
    };
    struct pair_case {
        const char *what;
        test_frame even, odd;
    };
    const pair_case cases[] = {
        {"steps of 16", zigzag(33, 8, 16), zigzag(33, 8, 16)},
        {"steps of 17", zigzag(33, 8, 17), zigzag(33, 8, 17)},
        {"random", random_frame(37, 12, 1), random_frame(37, 12, 2)},
        {"0/255", extreme_frame(41, 10, 3), extreme_frame(41, 10, 4)},
        {"0/255, one frame", extreme_frame(600, 8, 5), extreme_frame(600, 8, 5)},
        {"steps up to 16", small_steps(70, 12, 6, 17), small_steps(70, 12, 7, 17)},
        {"steps up to 32", small_steps(545, 10, 8, 33), small_steps(545, 10, 9, 33)},
    };
    // 767 and 768 bracket 3 * 16^2, 195075 is 3 * 255^2.
    const int32_t thresholds[] = {INT32_MIN, -1, 0, 2, 3, 767, 768, 769, 3000, 195074, 195075, INT32_MAX};
    for (const pair_case &k : cases) {
        test_frame even = k.even, odd = k.odd;
        const fyrn_image e = view(even), o = view(odd);
        const int quads = tooncine::comb_quads(e);
        for (const int32_t t : thresholds) {
            const int32_t expected = tooncine::reference::comb_count(e, o, t);
            EXPECT_EQ(tooncine::comb_count(e, o, t), expected) << k.what << " t=" << t;
            for (int split = 1; split < quads; ++split)
                EXPECT_EQ(tooncine::comb_rows(e, o, t, 0, split) + tooncine::comb_rows(e, o, t, split, quads),
                          expected)
                    << k.what << " t=" << t << " split=" << split;
        }
    }
}

TEST(TooncineMeasure, ArrivingFrameIsStoredAndCountedInOnePass) {
    cine_rig rig("noise=0", 40, 34);
    test_frame in = extreme_frame(40, 34, 11, 1);
    const fyrn_image image = view(in);
    fyrn_image &slot = rig.priv.slots[0].image;
    EXPECT_EQ(tooncine::store_and_measure(rig.priv, slot, image),
              tooncine::reference::comb_count(image, image, 0));
    EXPECT_EQ(slot.interlaced, 1);
    for (int p = 0; p < 3; ++p) {
        const uint8_t *planes[3] = {slot.y_plane, slot.cb_plane, slot.cr_plane};
        EXPECT_TRUE(std::equal(in.plane(p).begin(), in.plane(p).end(), planes[p])) << "plane " << p;
    }
}

TEST(TooncineMeasure, FieldOrderSwapsTheFieldsOfTheMergeAndTheWeave) {
    struct row {
        std::string args;
        int field_order;  // as the stream says
        bool bottom_first;
    };
    const row rows[] = {
        {"", 0, false}, {"", 1, true}, {"order=1", 0, true}, {"order=0", 1, false}, {"order=-1", 1, true},
    };
    for (const row &r : rows) {
        cine_rig rig(r.args, 6, 8, 25, 1, r.field_order);
        ASSERT_TRUE(rig.init_ok);
        // Slot 0's top field and slot 1's bottom field are both luma 0 and
        // weave clean; slot 1's top field (128) with slot 0's bottom field
        // (255) combs every position.
        rig.put(0, fields(6, 8, 0, 255), 10);
        rig.put(1, fields(6, 8, 128, 0), 10);
        rig.priv.buffered = 2;
        EXPECT_EQ(tooncine::merge_count(rig.priv, 0), r.bottom_first ? 0 : 18) << r.args << r.field_order;
        EXPECT_EQ(tooncine::recombine_pair(&rig.ctx, 0, 0), outcome::merged) << r.args;
        EXPECT_EQ(rig.luma(0, 0, 0), r.bottom_first ? 0 : 128) << r.args << r.field_order;
        EXPECT_EQ(rig.luma(0, 0, 1), r.bottom_first ? 0 : 255) << r.args << r.field_order;
    }
}

// While a phase holds, the pair's second frame is measured against the
// first as it is stored: the same count that merge_count takes of the two
// slots afterwards, in either field order, and only for that frame. (With
// the pair at the end of the group, verify_group takes it at once.)
TEST(TooncineMeasure, PairsSecondFrameBringsItsMergeCount) {
    for (const char *args : {"noise=0", "noise=0,order=1"})
        for (int cine = 0; cine < 3; ++cine)
            for (const int pre_cine : {0, 3}) {
                cine_rig rig(args, 40, 34);
                ASSERT_TRUE(rig.init_ok);
                const int pair = pre_cine + cine;
                for (int k = 0; k <= pair; ++k) rig.put(k, random_frame(40, 34, 60 + k, 1), 5);
                rig.priv.buffered = pair;
                rig.lock(cine, pre_cine);
                for (const int k : {pair, pair + 1}) {
                    test_frame f = random_frame(40, 34, 70 + k, 1);
                    fyrn_image image = view(f);
                    ASSERT_EQ(tooncine::process_image(&rig.ctx, &image), 1);
                    EXPECT_EQ(rig.priv.early_pair, k == pair ? -1 : pair) << args << " cine=" << cine;
                }
                EXPECT_EQ(rig.priv.early_merge, tooncine::merge_count(rig.priv, pair)) << args << " cine=" << cine;
                EXPECT_GT(rig.priv.early_merge, 0);
            }
}

// Telecine-like pairs of combed frames among random clean ones of 34 rows
// (16 quads, two steps of a band): the counts decide which frames go on and
// which get replaced, for any split of the rows.
TEST(TooncineMeasure, EverySplitOfTheRowsGivesTheSameFrames) {
    std::vector<test_frame> in;
    for (int i = 0; i < 17; ++i) {
        test_frame f = random_frame(21, 34, 40 + i, 1);
        for (int p = 0; p < 3; ++p)
            for (uint8_t &v : f.plane(p)) v = static_cast<uint8_t>(100 + v % 8);
        if (i % 5 == 2 || i % 5 == 3)
            for (int y = 1; y < 34; y += 2)
                for (int x = 0; x < 21; ++x) f.at(0, x, y) = static_cast<uint8_t>(x * 12);
        in.push_back(f);
    }
    for (const char *spec : {"tooncine", "tooncine:noise=0", "tooncine:order=1"}) {
        const chain_result want = run_chain(in, {spec});
        for (const band_split &split : band_splits())
            EXPECT_EQ(run_split(in, spec, split), want.frames) << spec << ", " << split.name;
    }
}

TEST(TooncineMeasure, GroupBaseLevel) {
    struct row {
        std::vector<int32_t> ills;
        int32_t base;
    };
    const row rows[] = {
        {{10, 12, 14, 100, 120}, 12},  // the three lowest
        {{10, 12, 90, 100, 120}, 11},  // the third lies closer to the high values
        {{10, 20, 30, 40, 50}, 15},    // a tie of the gaps takes two
        {{120, 14, 10, 100, 12}, 12},  // in any order
        {{0, 0, 0, 0, 0}, 0},
    };
    for (const row &r : rows) {
        cine_rig rig;
        rig.load(std::vector<int32_t>(3, 0));
        for (int k = 0; k < 5; ++k) rig.priv.slots[3 + k].ill = r.ills[k];
        EXPECT_EQ(tooncine::group_base_ill(rig.priv, 3), r.base) << ::testing::PrintToString(r.ills);
    }
}

// ---- initialisation ----

TEST(TooncineInit, CapacityAndRate) {
    struct row {
        std::string args;
        int fps, fps_div;
        int capacity, out_fps, out_fps_div;
    };
    const row rows[] = {
        {"", 30000, 1001, 150, 24000, 1001},
        {"depth=3", 25, 1, 25, 20, 1},  // raised to cine_depth + 1
        {"depth=2,cine_depth=0", 29, 1, 10, 116, 5},
        {"depth=4,cine_depth=9", 24, 1, 50, 96, 5},
        {"", 60, 2, 150, 48, 2},
        {"", 30, 1, 150, 24, 1},
    };
    for (const row &r : rows) {
        cine_rig rig(r.args, 8, 8, r.fps, r.fps_div);
        ASSERT_TRUE(rig.init_ok) << r.args;
        EXPECT_EQ(rig.priv.capacity, r.capacity) << r.args;
        EXPECT_EQ(rig.ctx.fps, r.out_fps) << r.fps;
        EXPECT_EQ(rig.ctx.fps_div, r.out_fps_div) << r.fps;
        EXPECT_EQ(rig.priv.cine, -1);
        EXPECT_EQ(rig.priv.weak_pos, -1);
    }
}

TEST(TooncineInit, Refusals) {
    struct row {
        std::string args;
        int h, fps, fps_div;
        std::string message;
    };
    const row rows[] = {
        {"", 2, 25, 1, "[tooncine] Error: Frame height too small: h=2 < 4 !\n"},
        {"", 5, 25, 1, "[tooncine] Error: Uneven frame height: h=5 !\n"},
        {"depth=1,cine_depth=0", 8, 25, 1, "[tooncine] Error: Depth too small: depth=1 < 2 !\n"},
        {"depth=0,cine_depth=0", 8, 25, 1, "[tooncine] Error: Depth too small: depth=1 < 2 !\n"},
        {"depth=-5,cine_depth=-9", 8, 25, 1, "[tooncine] Error: Depth too small: depth=-5 < 2 !\n"},
        {"deep=3", 8, 25, 1, "[tooncine] Error: Unknown parameter: 'deep'\n"},
        // Four fifths of these rates cannot be written with int terms.
        {"", 8, INT_MAX, 1, "[tooncine] Error: Frame rate too large: fps=2147483647/1 !\n"},
        {"", 8, 1, 500000000, "[tooncine] Error: Frame rate too large: fps=1/500000000 !\n"},
    };
    for (const row &r : rows) {
        testing::internal::CaptureStderr();
        {
            cine_rig rig(r.args, 8, r.h, r.fps, r.fps_div);
            EXPECT_FALSE(rig.init_ok) << r.args;
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), r.message);
    }
}

// ---- phase detection ----

TEST(TooncineDetect, DecisionsOnTheNewestFrames) {
    struct row {
        const char *what;
        std::vector<int32_t> ills;
        std::string args;
        int weak_pos_before;
        bool decided;
        int cine, pre_cine, weak_pos;
    };
    const std::vector<int32_t> one_combed = {10, 10, 80, 10, 10};
    auto groups = [](const std::vector<int32_t> &g, int count) {
        std::vector<int32_t> v;
        for (int i = 0; i < count; ++i) v.insert(v.end(), g.begin(), g.end());
        return v;
    };
    const row rows[] = {
        {"pair inside the group", groups({10, 10, 80, 80, 10}, 2), "", -1, true, 2, 0, 7},
        {"pair across groups", {10, 10, 10, 10, 80, 80, 10, 10, 10, 10}, "", -1, true, 1, 3, 5},
        {"no combing at all", groups({0, 0, 0, 0, 0}, 2), "", -1, true, 0, 0, 5},
        {"newest frame strongest", {10, 10, 10, 10, 10, 10, 10, 10, 10, 80}, "", -1, false, -1, 0, -1},
        {"pair ends with the newest", {10, 10, 10, 10, 10, 10, 10, 10, 80, 80}, "", -1, false, -1, 0, -1},
        {"weak alone", groups({10, 10, 20, 20, 10}, 2), "", -1, false, -1, 0, -1},
        {"weak summed over groups", groups({10, 10, 20, 20, 10}, 3), "", -1, true, 2, 0, 12},
        {"one combed frame waits", groups(one_combed, 3), "", -1, false, -1, 0, 12},
        {"one combed frame, enough groups", groups(one_combed, 5), "", -1, true, 2, 0, 22},
        {"fewer groups needed", groups(one_combed, 3), "cine_depth=2", -1, true, 2, 0, 12},
        {"earlier detection disagrees", groups(one_combed, 3), "", 8, true, 3, 0, 8},
    };
    for (const row &r : rows) {
        cine_rig rig(r.args);
        rig.load(r.ills);
        rig.priv.weak_pos = r.weak_pos_before;
        EXPECT_EQ(tooncine::detect(&rig.ctx), r.decided) << r.what;
        EXPECT_EQ(rig.priv.cine, r.cine) << r.what;
        EXPECT_EQ(rig.priv.pre_cine, r.pre_cine) << r.what;
        EXPECT_EQ(rig.priv.weak_pos, r.weak_pos) << r.what;
        EXPECT_EQ(rig.priv.first_group, r.decided ? 1 : 0) << r.what;
        EXPECT_TRUE(rig.passed.empty());
    }
}

TEST(TooncineDetect, SingleCombedFramePairsWithTheCleanerMerge) {
    // Slot 12 alone is combed in every group: fields 60 over 160. Its left
    // neighbour's bottom field is 60, so (11, 12) weaves clean while (12, 13)
    // does not: the pair starts one slot earlier than the combed frame.
    cine_rig rig("cine_depth=2");
    std::vector<int32_t> ills;
    for (int g = 0; g < 3; ++g) ills.insert(ills.end(), {10, 10, 80, 10, 10});
    rig.load(ills);
    for (int k = 2; k < 15; k += 5) {
        rig.put(k - 1, fields(8, 8, 100, 60), 10);
        rig.put(k, fields(8, 8, 60, 160), 80);
        rig.put(k + 1, fields(8, 8, 0, 0), 10);
    }
    EXPECT_TRUE(tooncine::detect(&rig.ctx));
    EXPECT_EQ(rig.priv.cine, 1);
}

TEST(TooncineForce, PhaseFromPerPhaseAverages) {
    struct row {
        const char *what;
        std::vector<int32_t> ills;
        int cine, pre_cine;
    };
    const row rows[] = {
        {"seven frames, pair inside", {10, 10, 80, 80, 10, 10, 10}, 2, 0},
        {"seven frames without combing", {0, 0, 0, 0, 0, 0, 0}, 0, 0},
        {"predecessor more interlaced", {80, 10, 10, 10, 70, 80, 10, 10, 10, 70, 80}, 1, 3},
        {"the oldest five left out", {0, 0, 0, 0, 90, 10, 80, 70, 10, 10}, 1, 0},
        {"ties go to the lowest phase", {50, 50, 0, 0, 0}, 0, 0},
    };
    for (const row &r : rows) {
        cine_rig rig;
        rig.load(r.ills);
        tooncine::force_phase(&rig.ctx);
        EXPECT_EQ(rig.priv.cine, r.cine) << r.what;
        EXPECT_EQ(rig.priv.pre_cine, r.pre_cine) << r.what;
        EXPECT_EQ(rig.priv.first_group, 1) << r.what;
    }
}

// ---- verification ----

TEST(TooncineVerify, GroupAgainstThePhase) {
    struct row {
        const char *what;
        std::vector<int32_t> ills;
        int cine;
        int32_t prev_ill;
        bool combed_merge;  // the pair would weave into a fully combed frame
        bool holds;
    };
    const row rows[] = {
        {"clean fit", {10, 10, 80, 80, 10}, 2, 10, false, true},
        {"new scene", {50, 50, 200, 200, 50}, 2, 10, false, false},
        {"base at ill_sens times the previous", {40, 40, 160, 160, 40}, 2, 10, false, true},
        {"no previous level", {50, 50, 200, 200, 50}, 2, 0, false, true},
        {"strongest outside the pair", {10, 10, 10, 80, 80}, 1, 10, false, false},
        {"its neighbour outside the pair", {10, 80, 80, 10, 10}, 2, 10, false, false},
        {"neighbour across the ring", {85, 10, 10, 20, 90}, 3, 0, false, false},
        {"neighbour not interlaced", {14, 10, 10, 20, 90}, 3, 0, false, true},
        {"merge too interlaced", {5, 5, 20, 20, 5}, 2, 5, true, false},
        {"no base level skips the merge", {0, 0, 20, 20, 0}, 2, 0, true, true},
    };
    for (const row &r : rows) {
        cine_rig rig;
        rig.load(std::vector<int32_t>(2, 0));
        for (int k = 0; k < 5; ++k) rig.put(2 + k, tagged(8, 8, k), r.ills[k]);
        rig.priv.buffered = 7;
        if (r.combed_merge) {
            rig.put(2 + r.cine, fields(8, 8, 0, 0), r.ills[r.cine]);
            rig.put(3 + r.cine, fields(8, 8, 255, 255), r.ills[r.cine + 1]);
        }
        rig.lock(r.cine);
        rig.priv.prev_ill = r.prev_ill;
        rig.priv.weak_pos = 4;
        EXPECT_EQ(tooncine::verify_group(&rig.ctx, 2), r.holds) << r.what;
        EXPECT_EQ(rig.priv.cine, r.holds ? r.cine : -1) << r.what;
        EXPECT_EQ(rig.priv.prev_ill, r.holds ? r.prev_ill : 0) << r.what;
        EXPECT_EQ(rig.priv.weak_pos, r.holds ? 4 : -1) << r.what;
    }
}

// ---- recombination and output ----

TEST(TooncineRecombine, Outcomes) {
    // 16 x 8 frames: a fully combed weave counts 16 x 3 = 48, M = 192.
    struct row {
        const char *what;
        int32_t ill_before, ill_f, ill_n, ill_after;
        int32_t base;
        bool combed_merge;
        outcome result;
        int top, bottom;  // luma of F's rows 0 and 1 afterwards
    };
    // Slot 0 is 30/30, F (slot 1) 10/0, N (slot 2) 20/255 or 255/255, slot 3 40/40.
    const row rows[] = {
        {"merge far worse than F", 0, 0, 10, 0, 5, true, outcome::kept, 10, 0},
        {"merge far worse than N", 0, 10, 1, 0, 5, true, outcome::replaced, 255, 255},
        {"fields woven", 0, 10, 10, 0, 5, false, outcome::merged, 20, 0},
        {"mismatch takes the next but one", 0, 10, 10, 5, 1, true, outcome::merged, 40, 40},
        {"mismatch takes the previous", 5, 10, 10, 60, 1, true, outcome::merged, 30, 30},
        {"mismatch without a better frame", 60, 10, 10, 60, 1, true, outcome::merged, 10, 0},
        {"no base level, no mismatch test", 0, 10, 10, 0, 0, true, outcome::merged, 255, 0},
    };
    for (const row &r : rows) {
        cine_rig rig("", 16, 8);
        rig.put(0, fields(16, 8, 30, 30), r.ill_before);
        rig.put(1, fields(16, 8, 10, 0), r.ill_f);
        rig.put(2, r.combed_merge ? fields(16, 8, 255, 255) : fields(16, 8, 20, 255), r.ill_n);
        rig.put(3, fields(16, 8, 40, 40), r.ill_after);
        rig.priv.buffered = 4;
        EXPECT_EQ(tooncine::recombine_pair(&rig.ctx, 1, r.base), r.result) << r.what;
        EXPECT_EQ(rig.luma(1, 0, 0), r.top) << r.what;
        EXPECT_EQ(rig.luma(1, 0, 1), r.bottom) << r.what;
        EXPECT_EQ(rig.priv.slots[1].ill, r.ill_f) << r.what;  // never re-measured
    }
}

TEST(TooncineOutput, SteadyGroupDropsThePairsSecondFrame) {
    for (int cine = 0; cine < 4; ++cine) {
        cine_rig rig;
        rig.load({10, 10, 10, 10, 10});
        rig.lock(cine);
        ASSERT_EQ(tooncine::output_groups(&rig.ctx), 1);
        std::vector<passed_frame> expected;
        for (int k = 0; k < 5; ++k) {
            if (k == cine + 1) continue;
            // The pair's first frame carries the second one's top field.
            expected.push_back({k, 100 + (k == cine ? k + 1 : k), 100 + k});
        }
        EXPECT_EQ(rig.passed, expected) << "cine " << cine;
        EXPECT_EQ(rig.priv.buffered, 0);
        EXPECT_EQ(rig.priv.prev_ill, 10);
        EXPECT_EQ(rig.priv.cine, cine);
    }
}

TEST(TooncineOutput, LeftoverFramesMoveToTheFront) {
    cine_rig rig;
    rig.load({10, 10, 10, 10, 10, 11, 12, 13});
    rig.lock(0);
    ASSERT_EQ(tooncine::output_groups(&rig.ctx), 1);
    EXPECT_EQ(rig.slots_passed(), (std::vector<int>{0, 2, 3, 4}));
    ASSERT_EQ(rig.priv.buffered, 3);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(rig.luma(k, 0, 0), 105 + k);
        EXPECT_EQ(rig.priv.slots[k].ill, 11 + k);
    }
}

TEST(TooncineOutput, LastPairFrameRepairedFromTheRecombinedOne) {
    // With the pair at the end of the group its second frame, more combed
    // than the first was, takes the rebuilt frame and the phase is dropped,
    // though that frame is not passed on.
    testing::internal::CaptureStderr();
    cine_rig rig("debug");
    rig.load({10, 10, 10, 80, 90});
    rig.lock(3);
    ASSERT_EQ(tooncine::output_groups(&rig.ctx), 1);
    EXPECT_EQ(rig.slots_passed(), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(rig.priv.cine, -1);
    EXPECT_EQ(rig.priv.prev_ill, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[tooncine] 000000(005): REPLACE: ill[4]=90(36) BY ill[3]=80(32)\n"
              "[tooncine] 000000(005): [000]:\t 4 \t 4 \t 4 \t~32~\t(32)\t/ 10\n");
}

TEST(TooncineOutput, RepairsAroundThePair) {
    struct row {
        const char *what;
        std::vector<int32_t> ills;
        int cine, first_group;
        std::vector<passed_frame> expected;
        bool keeps_phase;
    };
    const row rows[] = {
        // Behind the pair, slot 3 is combed and more so than slot 4: it takes slot 4.
        {"behind the pair, forward", {80, 80, 10, 60, 10}, 0, 0,
         {{0, 101, 100}, {2, 102, 102}, {3, 104, 104}, {4, 104, 104}}, false},
        // Slot 4 is combed and more so than slot 3: it takes slot 3.
        {"behind the pair, backward", {80, 80, 10, 10, 60}, 0, 0,
         {{0, 101, 100}, {2, 102, 102}, {3, 103, 103}, {4, 103, 103}}, false},
        // Slot 2 stays combed and beats the pair's first frame as it
        // arrived: it takes the rebuilt frame.
        {"behind the pair, from the rebuilt frame", {40, 80, 60, 70, 10}, 0, 0,
         {{0, 101, 100}, {2, 101, 100}, {3, 104, 104}, {4, 104, 104}}, false},
        // Before the pair only the first group is repaired.
        {"before the pair, later group", {10, 60, 80, 80, 10}, 2, 0,
         {{0, 100, 100}, {1, 101, 101}, {2, 103, 102}, {4, 104, 104}}, true},
        {"before the pair, first group", {10, 60, 80, 80, 10}, 2, 1,
         {{0, 100, 100}, {1, 100, 100}, {2, 103, 102}, {4, 104, 104}}, true},
    };
    for (const row &r : rows) {
        cine_rig rig;
        rig.load(r.ills);
        rig.lock(r.cine, 0, r.first_group);
        ASSERT_EQ(tooncine::output_groups(&rig.ctx), 1) << r.what;
        EXPECT_EQ(rig.passed, r.expected) << r.what;
        EXPECT_EQ(rig.priv.cine >= 0, r.keeps_phase) << r.what;
        EXPECT_EQ(rig.priv.first_group, 0) << r.what;
    }
}

TEST(TooncineOutput, FramesBeforeTheFirstGroupDropOneInFive) {
    // Three frames stand before each first group; over five such groups the
    // strongest of them is dropped, kept, dropped, dropped, kept, while the
    // drop credit survives the phase losses between them.
    const bool drops[] = {true, false, true, true, false};
    const int32_t deltas[] = {2, -1, 1, 3, 0};
    cine_rig rig;
    for (int round = 0; round < 5; ++round) {
        rig.passed.clear();
        rig.load({10, 12, 10, 10, 10, 10, 10, 10});
        rig.lock(1, 3, 1);
        ASSERT_EQ(tooncine::output_groups(&rig.ctx), 1);
        std::vector<int> expected = drops[round] ? std::vector<int>{0, 2} : std::vector<int>{0, 1, 2};
        expected.insert(expected.end(), {3, 4, 6, 7});
        EXPECT_EQ(rig.slots_passed(), expected) << "round " << round;
        EXPECT_EQ(rig.priv.delta, deltas[round]) << "round " << round;
        EXPECT_EQ(rig.priv.pre_cine, 0);
        EXPECT_EQ(rig.priv.first_group, 0);
        rig.priv.cine = -1;
    }
}

TEST(TooncineOutput, FallbackFrameKeptAsItArrivedAfterGoingDownstream) {
    // A later stage may write into the frames it is given. The second group's
    // pair does not match (cine_huge below cine_hi lets it pass the check) and
    // falls back on the first group's last frame, which went downstream and
    // was overwritten there: the rebuilt frame must still be the original.
    cine_rig rig("cine_huge=8");
    rig.load({10, 10, 10, 10, 10, 40, 40, 30, 10, 10});
    rig.put(5, fields(8, 8, 0, 0), 40);
    rig.put(6, fields(8, 8, 255, 255), 40);
    rig.lock(0);
    rig.scribble = true;
    ASSERT_EQ(tooncine::output_groups(&rig.ctx), 1);
    ASSERT_EQ(rig.passed.size(), 8u);
    EXPECT_EQ(rig.passed[3], (passed_frame{4, 104, 104}));
    EXPECT_EQ(rig.passed[4], (passed_frame{5, 104, 104}));
}

TEST(TooncineOutput, RefusedFrameStopsWithoutCompaction) {
    cine_rig rig;
    rig.load({10, 10, 10, 10, 10, 10, 10});
    rig.lock(0);
    rig.accept = 2;
    EXPECT_EQ(tooncine::output_groups(&rig.ctx), 0);
    EXPECT_EQ(rig.slots_passed(), (std::vector<int>{0, 2}));
    EXPECT_EQ(rig.priv.buffered, 7);

    // The end of the stream tries again, fails again, and forgets it all.
    rig.passed.clear();
    rig.accept = 0;
    EXPECT_EQ(tooncine::flush(&rig.ctx, nullptr), 0);
    EXPECT_EQ(rig.priv.buffered, 0);
    EXPECT_EQ(rig.priv.cine, -1);
}

// ---- whole streams through process_image and flush ----

TEST(TooncineStream, FullBufferAfterARefusalTakesNoMoreFrames) {
    cine_rig rig("depth=2,cine_depth=0");
    rig.accept = 0;
    for (int n = 0; n < 12; ++n) {
        test_frame f = tagged(8, 8, n);
        fyrn_image image = view(f);
        EXPECT_EQ(tooncine::process_image(&rig.ctx, &image), n < 9 ? 1 : 0) << n;
    }
    EXPECT_EQ(rig.priv.buffered, 10);
}

TEST(TooncineStream, SteadyTelecineOutputsEachGroupOnItsFifthFrame) {
    // Pictures 0 .. 11 telecined as AA BB BC CD DD, each picture a luma
    // value 70 or more away from its neighbours so that mixed frames comb.
    const uint8_t picture[] = {0, 70, 140, 210, 10, 80, 150, 220, 20, 90, 160, 230};
    const int top_of[5] = {0, 1, 1, 2, 3}, bottom_of[5] = {0, 1, 2, 3, 3};
    cine_rig rig;
    std::vector<size_t> passed_after;
    for (int n = 0; n < 15; ++n) {
        const int g = n / 5, s = n % 5;
        test_frame f = fields(8, 8, picture[4 * g + top_of[s]], picture[4 * g + bottom_of[s]]);
        fyrn_image image = view(f);
        ASSERT_EQ(tooncine::process_image(&rig.ctx, &image), 1);
        passed_after.push_back(rig.passed.size());
    }
    // Nothing goes out before ten frames are there to find the phase.
    EXPECT_EQ(passed_after, (std::vector<size_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 8, 8, 8, 8, 12}));
    ASSERT_EQ(rig.passed.size(), 12u);
    for (int j = 0; j < 12; ++j) {
        EXPECT_EQ(rig.passed[j].top, picture[j]) << j;
        EXPECT_EQ(rig.passed[j].bottom, picture[j]) << j;
    }
    EXPECT_EQ(rig.priv.cine, 2);
    EXPECT_EQ(rig.priv.buffered, 0);
}

TEST(TooncineStream, ProgressiveInputWarnsOnce) {
    testing::internal::CaptureStderr();
    cine_rig rig;
    for (int n = 0; n < 3; ++n) {
        test_frame f = tagged(8, 8, n);
        f.interlaced = 0;
        fyrn_image image = view(f);
        ASSERT_EQ(tooncine::process_image(&rig.ctx, &image), 1);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[tooncine] Warning: Input frame marked as progressive, processing may be inaccurate!\n");
    EXPECT_EQ(rig.priv.buffered, 3);
}

// ---- debug trace ----

// Everything written on standard error while the rig is set up and run.
template <class Run>
std::string traced(const std::string &args, Run run, int w = 8, int h = 8) {
    testing::internal::CaptureStderr();
    {
        cine_rig rig(args, w, h);
        run(rig);
    }
    return testing::internal::GetCapturedStderr();
}

TEST(TooncineTrace, PhaseFound) {
    auto found = [](const std::vector<int32_t> &ills) {
        return [ills](cine_rig &rig) {
            rig.load(ills);
            EXPECT_TRUE(tooncine::detect(&rig.ctx));
        };
    };
    EXPECT_EQ(traced("debug", found({10, 10, 80, 80, 10, 10, 10, 80, 80, 10})),
              "[tooncine] 000000(010): [005]: CINE FOUND: base_ill=10 ill[7]=80(32) cine=2 pre_cine=0\n"
              "[tooncine] 000000(010): [000]:\t 4 \t 4 \t 32 \t 32 \t 4 \t/ 10\n"
              "[tooncine] 000000(010): [005]:\t 4 \t 4 \t[32]\t 32 \t 4 \t/ 10\n"
              "[tooncine] 000000(010): ---\n");
    // Found at offset 4: the strongest frame is the pair's second.
    EXPECT_EQ(traced("debug", found({10, 10, 10, 10, 80, 80, 10, 10, 10, 10})),
              "[tooncine] 000000(010): [005]: CINE FOUND: base_ill=10 ill[5]=80(32) cine=1 pre_cine=3\n"
              "[tooncine] 000000(010): [000]:\t 4 \t 4 \t 4 \t 4 \t[32]\t/ 10\n"
              "[tooncine] 000000(010): [005]:\t<32>\t 4 \t 4 \t 4 \t 4 \t/ 10\n"
              "[tooncine] 000000(010): ---\n");
    EXPECT_EQ(traced("debug", found({10, 10, 20, 20, 10, 10, 10, 20, 20, 10, 10, 10, 20, 20, 10})),
              "[tooncine] 000000(015): [010]: WEAK CINE: base_ill=10 sum_ill[12]=30(12)\n"
              "[tooncine] 000000(015): [010]:\t 4 \t 4 \t[8]\t 8 \t 4 \t/ 10\n"
              "[tooncine] 000000(015): [010]: CINE FOUND: base_ill=10 ill[12]=20(8) cine=2 pre_cine=0\n"
              "[tooncine] 000000(015): [000]:\t 4 \t 4 \t 8 \t 8 \t 4 \t/ 10\n"
              "[tooncine] 000000(015): [005]:\t 4 \t 4 \t 8 \t 8 \t 4 \t/ 10\n"
              "[tooncine] 000000(015): [010]:\t 4 \t 4 \t[8]\t 8 \t 4 \t/ 10\n"
              "[tooncine] 000000(015): ---\n");
}

TEST(TooncineTrace, PhaseMissed) {
    auto missed = [](const std::vector<int32_t> &ills, int cine, int32_t prev_ill, bool combed_merge) {
        return [=](cine_rig &rig) {
            rig.load({0, 0});
            for (int k = 0; k < 5; ++k) rig.put(2 + k, tagged(8, 8, k), ills[k]);
            if (combed_merge) {
                rig.put(2 + cine, fields(8, 8, 0, 0), ills[cine]);
                rig.put(3 + cine, fields(8, 8, 255, 255), ills[cine + 1]);
            }
            rig.priv.buffered = 7;
            rig.lock(cine);
            rig.priv.prev_ill = prev_ill;
            EXPECT_FALSE(tooncine::verify_group(&rig.ctx, 2));
        };
    };
    EXPECT_EQ(traced("debug", missed({50, 50, 200, 200, 50}, 2, 10, false)),
              "[tooncine] 000000(007): [002]: CINE MISSED: base_ill=50 prev_ill=10(5)\n"
              "[tooncine] 000000(007): [002]:\t 4 \t 4 \t[16]\t 16 \t 4 \t/ 50\n");
    EXPECT_EQ(traced("debug", missed({10, 10, 10, 80, 80}, 1, 10, false)),
              "[tooncine] 000000(007): [002]: CINE MISSED: base_ill=10 ill[6]=80(32) cine=1\n"
              "[tooncine] 000000(007): [002]:\t 4 \t[4]\t 4 \t 32 \t<32>\t/ 10\n");
    EXPECT_EQ(traced("debug", missed({5, 5, 20, 20, 5}, 2, 5, true)),
              "[tooncine] 000000(007): [002]: CINE MISSED: base_ill=5 merge_ill=24(19)\n"
              "[tooncine] 000000(007): [002]:\t 4 \t 4 \t[16]\t<16>\t 4 \t/ 5\n");
    EXPECT_EQ(traced("", missed({5, 5, 20, 20, 5}, 2, 5, true)), "");
}

TEST(TooncineTrace, Mismatch) {
    auto mismatch = [](cine_rig &rig) {
        rig.put(0, fields(16, 8, 30, 30), 0);
        rig.put(1, fields(16, 8, 10, 0), 10);
        rig.put(2, fields(16, 8, 255, 255), 10);
        rig.put(3, fields(16, 8, 40, 40), 5);
        rig.priv.buffered = 4;
        EXPECT_EQ(tooncine::recombine_pair(&rig.ctx, 1, 1), outcome::merged);
        EXPECT_EQ(rig.luma(1, 0, 0), 40);
    };
    EXPECT_EQ(traced("debug", mismatch, 16, 8),
              "[tooncine] 000000(004): BAD IVTC: ill[1]=48(192)\n"
              "[tooncine] 000000(004): REPLACED BY: ill[3]=5(20)\n");
    EXPECT_EQ(traced("", mismatch, 16, 8), "");
}

TEST(TooncineTrace, GroupRowShowsTheOutcome) {
    // The pair at slot 0 and no base level: each value is 4 * ill.
    struct row {
        const char *what;
        std::vector<int32_t> ills;
        bool combed_merge;
        const char *line;
    };
    const row rows[] = {
        {"kept", {0, 1, 0, 0, 0}, true, "[tooncine] 000000(005): [000]:\t+0+\t(4)\t 0 \t 0 \t 0 \t/ 0\n"},
        {"replaced", {5, 0, 0, 0, 0}, true, "[tooncine] 000000(005): [000]:\t-20-\t(0)\t 0 \t 0 \t 0 \t/ 0\n"},
        {"merged", {3, 3, 0, 0, 0}, false, "[tooncine] 000000(005): [000]:\t~12~\t(12)\t 0 \t 0 \t 0 \t/ 0\n"},
    };
    for (const row &r : rows) {
        const std::string out = traced("debug", [&](cine_rig &rig) {
            rig.load(r.ills);
            if (r.combed_merge) {
                rig.put(0, fields(8, 8, 0, 0), r.ills[0]);
                rig.put(1, fields(8, 8, 255, 255), r.ills[1]);
            }
            rig.lock(0);
            EXPECT_EQ(tooncine::output_groups(&rig.ctx), 1);
        });
        EXPECT_EQ(out, r.line) << r.what;
    }
}

TEST(TooncineTrace, ForcedAtTheEndWithFramesBeforeTheFirstGroup) {
    std::vector<int> passed;
    const std::string out = traced("debug", [&](cine_rig &rig) {
        rig.load({80, 10, 10, 10, 70, 80, 10});
        EXPECT_EQ(tooncine::flush(&rig.ctx, nullptr), 1);
        passed = rig.slots_passed();
    });
    EXPECT_EQ(out,
              "[tooncine] 000000(007): CINE FORCED: base_ill=10 ill[0]=80(32) cine=1 pre_cine=3\n"
              "[tooncine] 000000(007): TAIL: pre_cine=3 cine=1\n"
              "[tooncine] 000000(007): PRE CINE: pre_cine=3 i_skip=0 delta=2\n"
              "[tooncine] 000000(007): [000]:\t-4-\t 0 \t 0 \t/ 80\n"
              "[tooncine] 000002(007): [003]:\t 4 \t~28~\t(32)\t 4 \t/ 10\n");
    EXPECT_EQ(passed, (std::vector<int>{1, 2, 3, 4, 6}));
}

TEST(TooncineTrace, BufferFull) {
    std::vector<int> passed;
    const std::string out = traced("depth=2,cine_depth=0,debug", [&](cine_rig &rig) {
        for (int n = 0; n < 10; ++n) {
            test_frame f = n < 9 ? tagged(8, 8, n) : fields(8, 8, 0, 255);
            fyrn_image image = view(f);
            EXPECT_EQ(tooncine::process_image(&rig.ctx, &image), 1);
        }
        passed = rig.slots_passed();
        EXPECT_EQ(rig.priv.buffered, 2);
    });
    EXPECT_EQ(out,
              "[tooncine] 000000(010): Buffer is full (count=10)\n"
              "[tooncine] 000000(010): CINE FORCED: base_ill=0 ill[4]=24(96) cine=1 pre_cine=3\n"
              "[tooncine] 000000(010): PRE CINE: pre_cine=3 i_skip=0 delta=2\n"
              "[tooncine] 000000(010): [000]:\t-0-\t 0 \t 0 \t/ 0\n"
              "[tooncine] 000002(010): [003]:\t 0 \t~0~\t(0)\t 0 \t 0 \t/ 0\n");
    EXPECT_EQ(passed, (std::vector<int>{1, 2, 3, 4, 6, 7}));
}

}  // namespace
