#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "bands.h"
#include "depths.h"
#include "harness.h"
#include "host/host.h"
#include "image/image.h"

namespace {

// The blend written out pixel by pixel, as plainly as possible, to check the
// vectorised rows against. Frames of 8 or 16 bits (test_frame, deep_frame):
// at 16 the motion measure is compared with 65536 times the parameter and
// the show mode paints 256 times the 8-bit values.
template <typename Frame>
Frame reference_blend(const Frame &p, const Frame &c, const Frame &n, int motion, bool show) {
    using sample = typename decltype(Frame::y)::value_type;
    const int64_t unit = sizeof(sample) == 2 ? 256 : 1;
    Frame o = c;
    for (size_t i = 0; i < c.y.size(); ++i) {
        const int64_t d1 = p.y[i] - c.y[i];
        const int64_t d2 = n.y[i] - c.y[i];
        const bool still = (d1 * d1 + d2 * d2) / 2 < motion * unit * unit;
        if (show) {
            if (!still) {
                o.y[i] = static_cast<sample>(255 * unit);
                o.cb[i] = static_cast<sample>(128 * unit);
                o.cr[i] = static_cast<sample>(128 * unit);
            }
            continue;
        }
        if (!still) continue;
        for (int plane = 1; plane <= 2; ++plane) {
            const int a = p.plane(plane)[i], v = c.plane(plane)[i], b = n.plane(plane)[i];
            const int limit = 2 * std::abs(b - a);
            if (limit < std::abs(v - b) && limit < std::abs(v - a))
                o.plane(plane)[i] = static_cast<sample>((a + 2 * v + b + 2) >> 2);
        }
    }
    return o;
}

// A whole stream: its first frame is its own predecessor, its last its own successor.
template <typename Frame>
std::vector<Frame> reference_stream(const std::vector<Frame> &in, int motion, bool show) {
    std::vector<Frame> out;
    for (size_t k = 0; k < in.size(); ++k)
        out.push_back(reference_blend(in[k ? k - 1 : 0], in[k], in[k + 1 < in.size() ? k + 1 : k],
                                      motion, show));
    return out;
}

// Eight equal pixels, so a case can be stated with one value per plane.
test_frame flat(uint8_t y, uint8_t cb, uint8_t cr = 128, int interlaced = 0) {
    return test_frame(4, 2, y, cb, cr, interlaced);
}

std::string args(int motion, int show) {
    return "chromalock:motion=" + std::to_string(motion) + ",show=" + std::to_string(show);
}

}  // namespace

// The cases sit on both sides of the strict comparisons, for the chroma limit as well as for the
// motion threshold.
TEST(Chromalock, BlendAndMotionThresholds) {
    struct blend_case {
        const char *what;
        uint8_t y[3];
        uint8_t cb[3];
        const char *filter;
        uint8_t middle;  // the middle frame's Cb; both end frames stay as they came
    };
    // Cases that name no motion rely on the default of 32: luma 5 and 5 measures 25 and blends,
    // while 8 and 0 measures exactly 32 and does not. In the case with the limit equal to the
    // jump, neighbours 100 and 104 give 8, which is also the distance from 112 to 104, so the
    // sample stays.
    const blend_case cases[] = {
        {"jump away from agreeing neighbours", {50, 50, 50}, {100, 120, 102}, "chromalock", 111},
        {"steady change", {50, 50, 50}, {100, 110, 120}, "chromalock", 110},
        {"jump down", {50, 50, 50}, {120, 100, 118}, "chromalock", 110},
        {"limit equal to the jump", {50, 50, 50}, {100, 112, 104}, "chromalock", 112},
        {"luma 5 and 5 is still", {45, 50, 55}, {100, 120, 102}, "chromalock", 111},
        {"luma 6 and 6 moves", {56, 50, 56}, {100, 120, 102}, "chromalock", 120},
        {"luma 8 and 0 moves", {58, 50, 50}, {100, 120, 102}, "chromalock", 120},
        {"luma 6 and 6 under motion 37", {56, 50, 56}, {100, 120, 102}, "chromalock:motion=37", 111},
        {"largest measure under 65026", {0, 255, 0}, {100, 120, 102}, "chromalock:motion=65026", 111},
        {"largest measure under 65025", {0, 255, 0}, {100, 120, 102}, "chromalock:motion=65025", 120},
        {"beyond the measure's range", {0, 255, 0}, {100, 120, 102}, "chromalock:motion=2147483647", 111},
        {"negative motion", {50, 50, 50}, {100, 120, 102}, "chromalock:motion=-7", 120},
    };
    for (const blend_case &c : cases) {
        std::vector<test_frame> in;
        for (int k = 0; k < 3; ++k) in.push_back(flat(c.y[k], c.cb[k], c.cb[k]));
        chain_result r = run_chain(in, {c.filter});
        ASSERT_TRUE(r.run_ok) << c.what;
        ASSERT_EQ(r.frames.size(), 3u) << c.what;
        EXPECT_EQ(r.frames[0], in[0]) << c.what;
        EXPECT_EQ(r.frames[2], in[2]) << c.what;
        test_frame want = in[1];
        want.cb.assign(want.cb.size(), c.middle);
        want.cr.assign(want.cr.size(), c.middle);  // Cr is blended on its own, the same way
        EXPECT_EQ(r.frames[1], want) << c.what;
    }
}

// A measure of 0 is not below a motion of 0, so even identical frames count as moving. The end
// frames are painted too, and the interlaced flag has to survive.
TEST(Chromalock, ShowWithMotionZeroPaintsEveryFrameWhite) {
    std::vector<test_frame> in;
    for (uint32_t k = 0; k < 4; ++k) in.push_back(random_frame(9, 4, 10 + k, static_cast<int>(k % 2)));
    in.push_back(in.back());  // a frame identical to its neighbour still counts as moving
    chain_result r = run_chain(in, {"chromalock:motion=0,show"});
    ASSERT_TRUE(r.run_ok);
    ASSERT_EQ(r.frames.size(), in.size());
    for (size_t k = 0; k < in.size(); ++k)
        EXPECT_EQ(r.frames[k], test_frame(9, 4, 255, 128, 128, in[k].interlaced)) << k;
}

// A lone frame is its own neighbour on both sides. It measures 0 and is still, its chroma
// distances are 0, and show has nothing to paint.
TEST(Chromalock, SingleFrameStreamLeavesUnchanged) {
    for (const char *filter : {"chromalock", "chromalock:show", "chromalock:motion=65026"}) {
        const std::vector<test_frame> in{random_frame(7, 3, 5, 1)};
        chain_result r = run_chain(in, {filter});
        ASSERT_TRUE(r.run_ok) << filter;
        EXPECT_EQ(r.frames, in) << filter;
    }
}

TEST(Chromalock, EachRangeIsAStreamOfItsOwn) {
    // Chroma flickers between 100 and 120 over still luma. Inside a stream the
    // inner frames settle at 110; the ends of each range stay as they came.
    std::vector<test_frame> in;
    // The flag follows a period of three and the chroma one of two, so a flag that travels with
    // the wrong frame is noticed.
    for (int k = 0; k < 9; ++k) in.push_back(flat(50, k % 2 ? 120 : 100, 128, k % 3 == 0));
    auto cb_of = [](const chain_result &r) {
        std::vector<int> cb;
        for (const test_frame &f : r.frames) cb.push_back(f.cb[0]);
        return cb;
    };
    chain_result whole = run_chain(in, {"chromalock"});
    // Both directions settle at the same value: 120 between two 100s and 100 between two 120s each
    // give 442 >> 2 = 110.
    EXPECT_EQ(cb_of(whole), (std::vector<int>{100, 110, 110, 110, 110, 110, 110, 110, 100}));
    chain_result ranged = run_chain(in, {"chromalock@2-4,6,8-9"});
    ASSERT_TRUE(ranged.run_ok);
    // Frame numbers in the ranges count from 1. Frame 3 is the one frame with both neighbours
    // inside its range and becomes 110; frame 6 stands alone, and frames 8 and 9 are both ends.
    EXPECT_EQ(cb_of(ranged), (std::vector<int>{100, 120, 110, 120, 100, 120, 100, 120, 100}));
    for (size_t k = 0; k < in.size(); ++k) EXPECT_EQ(ranged.frames[k].interlaced, in[k].interlaced) << k;
}

TEST(Chromalock, AgreesWithPlainBlendOnRandomAndExtremeStreams) {
    // Frames near a common base give still pixels and chroma jumps of every
    // size; 0/255 frames push every difference and sum to its limit.
    std::mt19937 rng(7);
    // Moves each sample of base by a random amount from -spread to spread and clamps it to a byte,
    // with separate spreads for luma and chroma.
    auto near_base = [&](const test_frame &base, int luma_spread, int chroma_spread, int interlaced) {
        test_frame f = base;
        f.interlaced = interlaced;
        for (int p = 0; p < 3; ++p) {
            const int spread = p ? chroma_spread : luma_spread;
            for (uint8_t &v : f.plane(p))
                v = static_cast<uint8_t>(std::clamp(v + static_cast<int>(rng() % (2 * spread + 1)) - spread, 0, 255));
        }
        return f;
    };
    auto extreme = [&](int w, int h) { return extreme_frame(w, h, static_cast<uint32_t>(rng())); };
    // The values come in pairs around the decisions: 32 and 33 around the default, 65025 and 65026
    // around the largest measure.
    const int motions[] = {-1, 0, 1, 25, 32, 33, 200, 65025, 65026, 1 << 30};
    for (int w : {5, 37, 70}) {
        const int h = w == 70 ? 6 : 3;
        const test_frame base = random_frame(w, h, static_cast<uint32_t>(w));
        std::vector<test_frame> soft, hard;
        for (int k = 0; k < 6; ++k) {
            soft.push_back(near_base(base, 7, 60, k % 2));
            hard.push_back(extreme(w, h));
        }
        // The repeated frame gives the extreme stream two identical neighbours at its end.
        hard.push_back(hard.back());
        for (const auto *in : {&soft, &hard})
            for (int motion : motions)
                for (int show : {0, 1}) {
                    chain_result r = run_chain(*in, {args(motion, show)});
                    ASSERT_TRUE(r.run_ok);
                    EXPECT_EQ(r.frames, reference_stream(*in, motion, show != 0))
                        << "width " << w << " motion " << motion << " show " << show;
                }
    }
}

TEST(Chromalock, EveryBandSplitGivesTheSameBytes) {
    // The incoming frame is saved into the ring band by band while the same
    // bands blend into it: a band must never read rows another one wrote.
    std::vector<test_frame> in;
    const test_frame base = random_frame(23, 13, 3);
    for (uint32_t k = 0; k < 6; ++k) {
        test_frame f = k % 3 == 2 ? extreme_frame(23, 13, 20 + k, 1) : base;
        // The addition wraps at 256, so a Cb of 240 becomes 9 and the shift of 25 also yields
        // large jumps.
        for (uint8_t &v : f.cb) v = static_cast<uint8_t>(v + (k % 2 ? 25 : 0));
        in.push_back(f);
    }
    for (const char *spec : {"chromalock", "chromalock:show", "chromalock:motion=5000"}) {
        // The reference needs the threshold as a number, so the default of 32 is spelled out for
        // the specs without one.
        const int motion = std::string(spec) == "chromalock:motion=5000" ? 5000 : 32;
        const std::vector<test_frame> want = reference_stream(in, motion, std::string(spec) == "chromalock:show");
        for (const band_split &split : band_splits())
            EXPECT_EQ(run_split(in, spec, split), want) << spec << ", " << split.name;
    }
}

namespace {

// One context driven by hand, for what a whole chain hides: when each frame
// leaves, and what a failing later stage leaves behind.
class DirectChromalock : public ::testing::Test {
protected:
    // The output hook is a plain function pointer without room for a fixture, so capture finds its
    // target and its answer through statics. SetUp resets both, which keeps one test from seeing
    // those of another.
    static inline std::vector<test_frame> *sink = nullptr;
    static inline bool refuse = false;

    fyrn_ctx *ctx = nullptr;
    std::vector<test_frame> out;
    std::vector<uint8_t> buffer;
    fyrn_image object{};

    // Stands in for the next stage. It copies the planes at once, because the image belongs to the
    // caller and may be reused after the return. A frame is recorded even when it is refused, so
    // out also counts failed deliveries.
    static int capture(fyrn_ctx *, fyrn_image *image) {
        test_frame f(image->width, image->height, 0, 0, 0, image->interlaced);
        std::memcpy(f.y.data(), image->y_plane, f.y.size());
        std::memcpy(f.cb.data(), image->cb_plane, f.cb.size());
        std::memcpy(f.cr.data(), image->cr_plane, f.cr.size());
        sink->push_back(std::move(f));
        return refuse ? 0 : 1;
    }

    // The size and frame rate are filled in before m_init runs, and capture is hooked up before
    // the first frame is sent. The buffer holds three full planes of 6 x 2 samples.
    void SetUp() override {
        register_test_modules();
        ctx = fyrn_create_filter("chromalock");
        ASSERT_NE(ctx, nullptr);
        ctx->width = 6;
        ctx->height = 2;
        ctx->fps = 25;
        ctx->fps_div = 1;
        ASSERT_TRUE(ctx->m_init(ctx));
        ctx->out_image = capture;
        sink = &out;
        refuse = false;
        buffer.resize(3 * 6 * 2);
        init_image(&object, 6, 2, buffer.data());
    }

    // The filter closes its own state before the context is freed. The checks cover a SetUp that
    // stopped early.
    void TearDown() override {
        if (ctx && ctx->close) ctx->close(ctx);
        mem_free(ctx);
        sink = nullptr;
    }

    // The frame object handed to the filter carries f; the filter may write into it.
    fyrn_image *carrying(const test_frame &f) {
        std::memcpy(object.y_plane, f.y.data(), f.y.size());
        std::memcpy(object.cb_plane, f.cb.data(), f.cb.size());
        std::memcpy(object.cr_plane, f.cr.data(), f.cr.size());
        object.interlaced = f.interlaced;
        return &object;
    }
};

}  // namespace

// A frame needs its successor before it can be blended, so after k + 1 calls k frames have left.
// The flush delivers the last one, and a second flush succeeds without output.
TEST_F(DirectChromalock, FrameLeavesWhenItsSuccessorArrives) {
    std::vector<test_frame> in;
    for (uint32_t k = 0; k < 5; ++k) in.push_back(random_frame(6, 2, 40 + k, static_cast<int>(k % 2)));
    for (size_t k = 0; k < in.size(); ++k) {
        EXPECT_EQ(ctx->process_image(ctx, carrying(in[k])), 1);
        EXPECT_EQ(out.size(), k) << "after frame " << k + 1;
    }
    EXPECT_EQ(ctx->flush(ctx, &object), 1);
    EXPECT_EQ(out, reference_stream(in, 32, false));
    EXPECT_EQ(ctx->flush(ctx, &object), 1);  // nothing held any more
    EXPECT_EQ(out.size(), in.size());
}

// When the next stage refuses the last frame, the flush reports 0 but still drops the window, so
// the next frame begins a new stream.
TEST_F(DirectChromalock, FailedPassOnDuringFlushLeavesItEmpty) {
    const test_frame low(6, 2, 50, 100), high(6, 2, 50, 120);
    EXPECT_EQ(ctx->process_image(ctx, carrying(low)), 1);
    EXPECT_EQ(ctx->process_image(ctx, carrying(high)), 1);
    refuse = true;
    EXPECT_EQ(ctx->flush(ctx, &object), 0);
    refuse = false;
    // The first frame left when the second arrived; the other entry is the refused one, which
    // capture recorded before failing.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1], high);  // the last frame is its own successor

    EXPECT_EQ(ctx->flush(ctx, &object), 1);
    EXPECT_EQ(out.size(), 2u);
    // Had the old window survived, this low frame would sit between two high
    // ones and settle at 110; as the start of a new stream it stays.
    EXPECT_EQ(ctx->process_image(ctx, carrying(low)), 1);
    EXPECT_EQ(out.size(), 2u);
    EXPECT_EQ(ctx->process_image(ctx, carrying(high)), 1);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[2], low);
}

// Here the refusal hits the first frame while the second comes in. The call returns 0, yet the
// second frame has already been taken over, and the flush delivers it once without repeating the
// refused one.
TEST_F(DirectChromalock, FailedPassOnLeavesTheHeldFrameForTheFlush) {
    const test_frame low(6, 2, 50, 100), high(6, 2, 50, 120);
    EXPECT_EQ(ctx->process_image(ctx, carrying(low)), 1);
    refuse = true;
    EXPECT_EQ(ctx->process_image(ctx, carrying(high)), 0);
    refuse = false;
    EXPECT_EQ(ctx->flush(ctx, &object), 1);
    EXPECT_EQ(out, (std::vector<test_frame>{low, high}));
}

// ---- 16-bit frames ----

TEST(Chromalock, SixteenBitsAgreesWithPlainBlend) {
    // Random, extreme (0 and 65535) and mid-grey frames; the motion measure
    // reaches 65535 squared, past 32 bits before it is halved.
    std::vector<std::vector<deep_frame>> streams;
    for (int w : {5, 37, 70}) {
        const int h = w == 70 ? 6 : 3;
        std::vector<deep_frame> random, extreme, mid;
        for (uint32_t k = 0; k < 5; ++k) {
            random.push_back(random_deep_frame(w, h, 100 * k + static_cast<uint32_t>(w), static_cast<int>(k % 2)));
            extreme.push_back(extreme_deep_frame(w, h, 200 * k + static_cast<uint32_t>(w)));
            mid.push_back(mid_deep_frame(w, h, 300 * k + static_cast<uint32_t>(w), k < 3 ? 300 : 6000));
        }
        extreme.push_back(extreme.back());
        streams.insert(streams.end(), {random, extreme, mid});
    }
    const int motions[] = {-1, 0, 1, 25, 32, 33, 200, 65025, 65026, 65534, 65535, 1 << 30};
    for (const std::vector<deep_frame> &in : streams)
        for (int motion : motions)
            for (int show : {0, 1})
                EXPECT_EQ(run_deep_split(in, args(motion, show), band_splits()[0]),
                          reference_stream(in, motion, show != 0))
                    << "width " << in[0].width << " motion " << motion << " show " << show;
}

TEST(Chromalock, SixteenBitsMotionTestIsExactAtItsThreshold) {
    // The measure exceeds 32 bits, and the kernel tests it by the halves of
    // the squares: pairs of luma differences whose sum of squares lies just
    // below, at and just above twice the scaled threshold, with random low
    // halves (carry or none), in the middle frame of three; at 65534 only
    // the largest differences reach it. Show mode makes each decision
    // visible in the luma.
    std::mt19937 rng(5);
    for (int motion : {1, 2, 32, 1000, 40000, 65534}) {
        const int64_t limit = int64_t{motion} << 17;
        std::vector<uint16_t> d1, d2;
        for (int k = 0; k < 40; ++k) {
            const int64_t a = k == 0 ? 0 : k == 1 ? 256 : k == 2 ? 65535 : rng() % 65536;
            if (a * a > limit) continue;
            const auto b = static_cast<int64_t>(std::sqrt(static_cast<double>(limit - a * a)));
            for (int64_t c = b - 2; c <= b + 2; ++c)
                if (c >= 0 && c <= 65535) d1.push_back(static_cast<uint16_t>(a)), d2.push_back(static_cast<uint16_t>(c));
        }
        const int w = static_cast<int>(d1.size());
        ASSERT_GT(w, 0) << "motion " << motion;
        deep_frame prev(w, 1), cur(w, 1), next(w, 1);
        for (int x = 0; x < w; ++x) {
            prev.y[static_cast<size_t>(x)] = d1[static_cast<size_t>(x)];
            next.y[static_cast<size_t>(x)] = d2[static_cast<size_t>(x)];
        }
        const std::vector<deep_frame> in{prev, cur, next};
        EXPECT_EQ(run_deep_split(in, args(motion, 1), band_splits()[0]), reference_stream(in, motion, true))
            << "motion " << motion;
    }
}

TEST(Chromalock, SixteenBitsEveryBandSplitGivesTheSameBytes) {
    std::vector<deep_frame> in;
    const deep_frame base = mid_deep_frame(23, 13, 3, 2000);
    for (uint32_t k = 0; k < 6; ++k) {
        deep_frame f = k % 3 == 2 ? extreme_deep_frame(23, 13, 20 + k, 1) : base;
        for (uint16_t &v : f.cb) v = static_cast<uint16_t>(v + (k % 2 ? 6400 : 0));
        in.push_back(f);
    }
    for (const auto &[spec, motion, show] : {std::tuple{"chromalock", 32, false}, std::tuple{"chromalock:show", 32, true},
                                             std::tuple{"chromalock:motion=5000", 5000, false}}) {
        const std::vector<deep_frame> want = reference_stream(in, motion, show);
        for (const band_split &split : band_splits())
            EXPECT_EQ(run_deep_split(in, spec, split), want) << spec << ", " << split.name;
    }
}

TEST(Chromalock, EightBitContentAtSixteenBitsGivesTheEightBitFrames) {
    // The scaled threshold and the mean at 16 bits make the same decisions and
    // round back to the same samples: exactly, more than the agreement asks.
    std::mt19937 rng(9);
    const test_frame base = random_frame(31, 5, 2);
    std::vector<test_frame> in;
    for (int k = 0; k < 6; ++k) {
        test_frame f = k == 4 ? extreme_frame(31, 5, 8) : base;
        for (int p = 0; p < 3; ++p)
            for (uint8_t &v : f.plane(p)) v = static_cast<uint8_t>(std::clamp(v + static_cast<int>(rng() % 41) - 20, 0, 255));
        f.interlaced = k % 2;
        in.push_back(f);
    }
    std::vector<deep_frame> deep;
    for (const test_frame &f : in) deep.push_back(carried(f));
    for (const char *spec : {"chromalock", "chromalock:show", "chromalock:motion=400", "chromalock:motion=65026"}) {
        const std::vector<test_frame> eight = run_split(in, spec, band_splits()[0]);
        std::vector<test_frame> back;
        for (const deep_frame &f : run_deep_split(deep, spec, band_splits()[0])) back.push_back(rounded(f));
        EXPECT_EQ(back, eight) << spec;
        EXPECT_TRUE(depths_agree(in, {spec}));
    }
}
