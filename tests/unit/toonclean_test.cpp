// The toonclean filter inside a chain: when frames leave, what they carry,
// and demo mode. Two probe filters around it log the frames that go in and
// come out, so the delay and the flushes show in the order of events.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

namespace {

std::string events;

int log_frame(fyrn_ctx *ctx, fyrn_image *image, char tag) {
    if (!events.empty()) events += ' ';
    events += tag + std::to_string(ctx->frame_num);
    return ctx->out_image(ctx, image);
}

int probe_in(fyrn_ctx *ctx, fyrn_image *image) { return log_frame(ctx, image, 'i'); }
int probe_out(fyrn_ctx *ctx, fyrn_image *image) { return log_frame(ctx, image, 'o'); }

int init_probe_in(fyrn_ctx *ctx) {
    ctx->process_image = probe_in;
    return 1;
}

int init_probe_out(fyrn_ctx *ctx) {
    ctx->process_image = probe_out;
    return 1;
}

chain_result run_probed(const std::vector<test_frame> &input, const std::string &spec) {
    static const bool registered = [] {
        register_test_modules();
        fyrn_reg_filter("tc_probe_in", init_probe_in, 0, nullptr);
        fyrn_reg_filter("tc_probe_out", init_probe_out, 0, nullptr);
        return true;
    }();
    (void)registered;
    events.clear();
    chain_result r = run_chain(input, {"tc_probe_in", spec, "tc_probe_out"});
    EXPECT_TRUE(r.init_ok && r.run_ok) << spec;
    return r;
}

std::vector<int> luma_of(const chain_result &r) {
    std::vector<int> values;
    for (const test_frame &f : r.frames) values.push_back(f.y[0]);
    return values;
}

// Uniform frames of luma 100, 110, ... 140.
std::vector<test_frame> ramp() {
    std::vector<test_frame> frames;
    for (int k = 0; k < 5; ++k) frames.emplace_back(4, 4, static_cast<uint8_t>(100 + 10 * k));
    return frames;
}

// Flat areas with mild noise and a sharp edge, so every stage has work.
test_frame cartoon(int w, int h, uint32_t seed, int interlaced = 0) {
    test_frame f = random_frame(w, h, seed, interlaced);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint8_t &v = f.at(p, x, y);
                const int base = p == 0 ? (x < w / 3 ? 60 : 170) : 128 + (y < h / 2 ? 20 : -20);
                v = static_cast<uint8_t>(base + v % 7 - 3);
            }
    return f;
}

TEST(Toonclean, FrameKLeavesWhenFrameKPlusDepthArrives) {
    const struct {
        const char *spec;
        const char *events;
        std::vector<int> luma;
    } cases[] = {
        {"toonclean:depth=0,level=255,level_c=255,denoise=0", "i1 o1 i2 o2 i3 o3 i4 o4 i5 o5",
         {100, 110, 120, 130, 140}},
        // The first frame is averaged with a copy of itself and the second,
        // the last with the one before and a copy of itself.
        {"toonclean:level=255,level_c=255,denoise=0", "i1 i2 o1 i3 o2 i4 o3 i5 o4 o5",
         {103, 110, 120, 130, 137}},
        {"toonclean:depth=2,level=255,level_c=255,denoise=0", "i1 i2 i3 o1 i4 o2 i5 o3 o4 o5",
         {106, 112, 120, 128, 134}},
    };
    for (const auto &c : cases) {
        const chain_result r = run_probed(ramp(), c.spec);
        EXPECT_EQ(events, c.events) << c.spec;
        EXPECT_EQ(luma_of(r), c.luma) << c.spec;
    }
}

TEST(Toonclean, EachRangeIsAWindowOfItsOwn) {
    std::vector<test_frame> input;
    for (int k = 1; k <= 8; ++k) input.emplace_back(3, 3, static_cast<uint8_t>(10 * k));
    const chain_result r = run_probed(input, "toonclean@2-3,6-7:level=255,level_c=255,denoise=0");
    // Frame 3 leaves in the flush right after it; frame 4 passes by.
    EXPECT_EQ(events, "i1 o1 i2 i3 o2 o3 i4 o4 i5 o5 i6 i7 o6 o7 i8 o8");
    // Frame 6 starts afresh: its past is a copy of itself, not frame 3.
    EXPECT_EQ(luma_of(r), (std::vector<int>{10, 23, 27, 40, 50, 63, 67, 80}));
}

TEST(Toonclean, FramesThatMustComeOutUnchanged) {
    const std::vector<test_frame> noisy = {cartoon(9, 7, 1), cartoon(9, 7, 2), cartoon(9, 7, 3)};
    const struct {
        const char *why;
        std::vector<test_frame> input;
        const char *spec;
    } cases[] = {
        {"a single frame's window holds only copies of itself", {cartoon(9, 7, 4)}, "toonclean:depth=2,denoise=0"},
        {"level 0 takes only equal samples and switches the spatial stage off", noisy,
         "toonclean:level=0,level_c=0,depth=2"},
        {"demo without any processing", noisy, "toonclean:demo,depth=0,denoise=0"},
        {"measuring levels alone changes nothing", noisy, "toonclean:depth=0,denoise=0,debug"},
    };
    for (const auto &c : cases) {
        testing::internal::CaptureStderr();
        const chain_result r = run_probed(c.input, c.spec);
        const std::string trace = testing::internal::GetCapturedStderr();
        EXPECT_EQ(r.frames, c.input) << c.why;
        if (std::string(c.spec).find("debug") != std::string::npos) {
            EXPECT_EQ(trace.find("[toonclean] detect_levels: LUMA="), 0u) << trace;
        }
    }
}

TEST(Toonclean, EveryFrameKeepsItsOwnInterlacedFlag) {
    const int flags[] = {1, 0, 0, 1, 1, 0};
    std::vector<test_frame> input;
    for (int k = 0; k < 6; ++k) input.push_back(cartoon(6, 4, k, flags[k]));
    for (const char *spec : {"toonclean", "toonclean:depth=2", "toonclean:depth_first,demo", "toonclean:depth=0"}) {
        const chain_result r = run_probed(input, spec);
        ASSERT_EQ(r.frames.size(), input.size()) << spec;
        for (size_t k = 0; k < input.size(); ++k) EXPECT_EQ(r.frames[k].interlaced, flags[k]) << spec << " frame " << k;
    }
}

TEST(Toonclean, DemoKeepsTheLeftHalfOfEveryFrame) {
    std::vector<test_frame> input;
    for (int k = 0; k < 5; ++k) input.push_back(cartoon(9, 6, 10 + k));
    for (const char *spec : {"toonclean:demo", "toonclean:demo,depth_first", "toonclean:demo,depth=0",
                             "toonclean:demo,depth=0,depth_first", "toonclean:demo,denoise=0,depth=2",
                             "toonclean:demo,depth=2,depth_first,level=255,level_c=255"}) {
        const chain_result r = run_probed(input, spec);
        ASSERT_EQ(r.frames.size(), input.size()) << spec;
        bool right_changed = false;
        for (size_t k = 0; k < input.size(); ++k)
            for (int p = 0; p < 3; ++p)
                for (int y = 0; y < 6; ++y)
                    for (int x = 0; x < 9; ++x) {
                        if (x < 4)
                            ASSERT_EQ(r.frames[k].at(p, x, y), input[k].at(p, x, y)) << spec << " frame " << k;
                        else
                            right_changed = right_changed || r.frames[k].at(p, x, y) != input[k].at(p, x, y);
                    }
        EXPECT_TRUE(right_changed) << spec;
    }
}

// With the temporal stage first, each frame is still measured as it comes
// in, and the spatial stage runs when the frame goes out, with its own
// levels rather than those of the newest frame.
TEST(Toonclean, TemporalFirstFiltersWithTheCentreFramesLevels) {
    test_frame striped(8, 10);
    for (int y = 2; y < 10; ++y)
        for (int x = 0; x < 8; ++x) striped.at(0, x, y) = x % 4 < 2 ? 80 : 110;
    for (int x = 0; x < 8; ++x) striped.at(0, x, 0) = striped.at(0, x, 1) = 0;
    const std::vector<test_frame> input = {striped, test_frame(8, 10, 100)};

    testing::internal::CaptureStderr();
    run_probed(input, "toonclean:depth_first,debug");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[toonclean] detect_levels: LUMA=9 BLUE=0 RED=0\n"
              "[toonclean] detect_levels: LUMA=0 BLUE=0 RED=0\n"
              "[toonclean] LUMA: filter_plane(denoise=0.30, level=9): sqd=0.0000, 0.0000\n");
}

}  // namespace
