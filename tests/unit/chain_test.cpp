// Registry, contexts, and the chain's frame counting, range gating and
// flushing, observed through a recording filter that exists only here.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "harness.h"
#include "host/host.h"

namespace {

// What the recorders saw, as "name:p<frame>" for a processed frame and
// "name:F<frame>" for a flush, in the order it happened.
std::vector<std::string> events;

// Lives in the context's priv, sized by the registration in SetUpTestSuite. recorder_params fills
// the first five fields by offset; the last two are run-time state.
struct recorder {
    int hold;       // keep one frame back, as temporal filters do
    int fail_init;  // refuse to initialise
    int no_process; // forget to install process_image
    int fps;        // announce this rate when set
    int mark;       // Cb value written into processed frames
    // Set when held contains a frame not yet passed on; recorder_flush clears it so that a later
    // range starts with nothing held.
    int holding;
    // Its planes lie in one buffer owned by the instance: allocated in recorder_init, freed
    // through y_plane in recorder_close.
    fyrn_image held;
};

// The second value is what a field gets when the text does not name it. mark becomes 1, so
// SingleFrameRange, which sets no mark, still finds a non-zero Cb in frame 5. The entry with a
// null name ends the table.
constexpr fyrn_param recorder_params[] = {
    {"hold", 0, offsetof(recorder, hold), nullptr},
    {"fail_init", 0, offsetof(recorder, fail_init), nullptr},
    {"no_process", 0, offsetof(recorder, no_process), nullptr},
    {"fps", 0, offsetof(recorder, fps), nullptr},
    {"mark", 1, offsetof(recorder, mark), nullptr},
    {nullptr, 0, 0, nullptr},
};

std::string tag(fyrn_ctx *ctx) { return std::string(ctx->args).substr(0, 1); }

// Logs the frame, marks its Cb, then emits either this frame or, with hold set, the one before it.
// Frames 2 and 3 of a range go like this: 2 is stored and nothing comes out, 3 is stored and 2
// comes out, and the flush sends 3.
int recorder_process(fyrn_ctx *ctx, fyrn_image *image) {
    auto *self = static_cast<recorder *>(ctx->priv);
    events.push_back(tag(ctx) + ":p" + std::to_string(ctx->frame_num));
    std::memset(image->cb_plane, self->mark, static_cast<size_t>(image->plane_size));
    if (!self->hold) return ctx->out_image(ctx, image);
    // Swap the new frame with the held one: pass the older frame on.
    if (!self->holding) {
        // Returning 1 without calling out_image is success with no output, so the next filter in
        // the chain does not count a frame yet.
        ctx->services.copy_image(&self->held, image);
        self->holding = 1;
        return 1;
    }
    // The new frame needs a temporary copy because the held one is about to overwrite it. Copying
    // frame_size bytes from y_plane relies on the three planes lying in one block.
    std::vector<uint8_t> scratch(static_cast<size_t>(image->frame_size));
    std::memcpy(scratch.data(), image->y_plane, scratch.size());
    // The interlaced flag is outside the plane bytes, so it must be saved and swapped separately
    // or it would end up on the wrong frame.
    const int flag = image->interlaced;
    ctx->services.copy_image(image, &self->held);
    std::memcpy(self->held.y_plane, scratch.data(), scratch.size());
    self->held.interlaced = flag;
    return ctx->out_image(ctx, image);
}

// Emits the frame still held, if there is one. frame_num is not advanced by a flush, so the event
// carries the number of the last frame counted, such as F5 after p5.
int recorder_flush(fyrn_ctx *ctx, fyrn_image *) {
    auto *self = static_cast<recorder *>(ctx->priv);
    events.push_back(tag(ctx) + ":F" + std::to_string(ctx->frame_num));
    if (!self->holding) return 1;
    // Cleared before the output call, so a second flush emits nothing and the next range stores
    // its first frame afresh.
    self->holding = 0;
    return ctx->out_image(ctx, &self->held);
}

// Also runs for an instance that refused to initialise, as the b:close in InitFailures shows.
int recorder_close(fyrn_ctx *ctx) {
    auto *self = static_cast<recorder *>(ctx->priv);
    events.push_back(tag(ctx) + ":close");
    ctx->services.mem_free(self->held.y_plane);
    self->held.y_plane = nullptr;
    return 1;
}

int recorder_init(fyrn_ctx *ctx) {
    auto *self = static_cast<recorder *>(ctx->priv);
    // The first letter of the parameter text names the instance; the rest
    // are parameters.
    const char *args = ctx->args;
    // "a,hold,mark=2" becomes "hold,mark=2", and a plain "a" becomes an empty list. The two checks
    // keep the pointer from passing the terminator.
    if (*args) ++args;
    if (*args == ',') ++args;
    if (!ctx->services.parse_args(self, args, recorder_params, "recorder")) return 0;
    // Installed before the fail_init check, so that a refused instance still logs its close event.
    ctx->close = recorder_close;
    if (self->fail_init) {
        ctx->services.log_error("[recorder] Error: refused\n");
        return 0;
    }
    // A first pass without a buffer only works out frame_size; the second call then points the
    // planes of held into memory of that size.
    fyrn_image layout{};
    ctx->services.init_image(&layout, ctx->width, ctx->height, nullptr);
    auto *buffer = static_cast<uint8_t *>(ctx->services.mem_alloc(layout.frame_size, "recorder"));
    ctx->services.init_image(&self->held, ctx->width, ctx->height, buffer);
    // Writing the context's rate is what the host refuses for a filter with ranges and accepts
    // otherwise.
    if (self->fps) ctx->fps = self->fps;
    if (!self->no_process) ctx->process_image = recorder_process;
    ctx->flush = recorder_flush;
    return 1;
}

// Passes frames straight on and never touches priv, so it can be registered with a private size of
// 0.
int zero_init(fyrn_ctx *ctx) {
    ctx->process_image = [](fyrn_ctx *c, fyrn_image *i) { return c->out_image(c, i); };
    return 1;
}
// Behaves like zero_init but has another address, which lets a lookup show which of two modules
// with the same name it found.
int other_init(fyrn_ctx *ctx) { return zero_init(ctx); }

class Chain : public testing::Test {
  protected:
    // Registered once for the suite, since the registry outlives a single test and accepts a name
    // twice.
    static void SetUpTestSuite() {
        register_test_modules();
        fyrn_reg_filter("recorder", recorder_init, sizeof(recorder), nullptr);
        fyrn_reg_filter("zero", zero_init, 0, nullptr);
    }
    void SetUp() override { events.clear(); }

    // n frames of 4 x 4 whose luma holds the frame number.
    static std::vector<test_frame> numbered(int n) {
        // Zero chroma makes a recorder's mark visible, and the last argument makes odd frames
        // interlaced so that the flag can be followed. The number must fit in a byte of luma; 150
        // is the largest used here.
        std::vector<test_frame> frames;
        for (int i = 1; i <= n; ++i) frames.emplace_back(4, 4, static_cast<uint8_t>(i), 0, 0, i % 2);
        return frames;
    }
    static std::vector<int> lumas(const chain_result &r) {
        std::vector<int> v;
        for (const test_frame &f : r.frames) v.push_back(f.y[0]);
        return v;
    }
    // The numbers of the frames a recorder processed, told by a non-zero first Cb sample; a
    // recorder with mark=0 would leave no trace.
    static std::vector<int> marked(const chain_result &r) {
        std::vector<int> v;
        for (const test_frame &f : r.frames)
            if (f.cb[0]) v.push_back(f.y[0]);
        return v;
    }
    static std::vector<std::string> ev(std::initializer_list<const char *> list) {
        return std::vector<std::string>(list.begin(), list.end());
    }
};

}  // namespace

TEST_F(Chain, SingleFrameRange) {
    chain_result r = run_chain(numbered(8), {"recorder@5:a"});
    EXPECT_TRUE(r.run_ok);
    EXPECT_EQ(lumas(r), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(marked(r), (std::vector<int>{5}));
    EXPECT_EQ(events, ev({"a:p5", "a:F5", "a:close"}));  // not flushed again at the end
}

TEST_F(Chain, SeveralRanges) {
    // The ranges are given out of order but take effect in frame order, with a flush as each one
    // ends.
    chain_result r = run_chain(numbered(10), {"recorder@7,1-3:a"});
    EXPECT_EQ(marked(r), (std::vector<int>{1, 2, 3, 7}));
    EXPECT_EQ(events, ev({"a:p1", "a:p2", "a:p3", "a:F3", "a:p7", "a:F7", "a:close"}));
}

TEST_F(Chain, RangeOpenAtTheEndIsFlushedByTheRun) {
    chain_result r = run_chain(numbered(150), {"recorder@100-200:a"});
    // Frames 100 to 150 give 51 process events; one flush and one close make 53.
    ASSERT_EQ(events.size(), 53u);
    EXPECT_EQ(events.front(), "a:p100");
    EXPECT_EQ(events[50], "a:p150");
    EXPECT_EQ(events[51], "a:F150");
    EXPECT_EQ(marked(r).size(), 51u);
}

TEST_F(Chain, RangeAfterTheEndNeverSeesAFrame) {
    chain_result r = run_chain(numbered(5), {"recorder@6-9:a"});
    EXPECT_TRUE(r.run_ok);
    EXPECT_EQ(r.frames.size(), 5u);
    // A range that never opened gets no flush, only the close.
    EXPECT_EQ(events, ev({"a:close"}));
}

TEST_F(Chain, EmptyInputFlushesAndClosesFiltersWithoutRanges) {
    chain_result r = run_chain({}, {"recorder:a", "recorder@1:b"}, 4, 4);
    EXPECT_TRUE(r.run_ok);
    EXPECT_TRUE(r.frames.empty());
    // a has no range and is therefore active from the start, so it is flushed at frame 0; b's
    // range never opened.
    EXPECT_EQ(events, ev({"a:F0", "a:close", "b:close"}));
}

TEST_F(Chain, HeldFramesKeepTheirOrderThroughRangesAndFlushes) {
    // a holds frames 2-3 and 6-7; b, behind it, holds every frame. b counts
    // the frames a emits, and the end-of-input flushes run front to back.
    chain_result r = run_chain(numbered(8), {"recorder@2-3,6-7:a,hold", "recorder:b,hold,mark=2"});
    // When a takes frame 3 it emits 2, which is b's second frame. The flush at the end of the
    // range emits 3 before frame 4 bypasses a, so nothing is overtaken. b lags by one throughout
    // and its final flush emits 8.
    EXPECT_TRUE(r.run_ok);
    EXPECT_EQ(lumas(r), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    for (const test_frame &f : r.frames) EXPECT_EQ(f.interlaced, f.y[0] % 2) << int(f.y[0]);
    EXPECT_EQ(events, ev({"b:p1", "a:p2", "a:p3", "b:p2", "a:F3", "b:p3", "b:p4", "b:p5", "a:p6",
                          "a:p7", "b:p6", "a:F7", "b:p7", "b:p8", "b:F8", "a:close", "b:close"}));
}

TEST_F(Chain, TwoInstancesAreIndependent) {
    chain_result r = run_chain(numbered(4), {"recorder@2:a,mark=3", "recorder@3:b,mark=9"});
    std::vector<int> cb;
    for (const test_frame &f : r.frames) cb.push_back(f.cb[0]);
    // Each instance writes its own mark and only in its own range: frame 2 keeps 3 because b
    // bypasses it.
    EXPECT_EQ(cb, (std::vector<int>{0, 3, 9, 0}));
    EXPECT_EQ(events, ev({"a:p2", "a:F2", "b:p3", "b:F3", "a:close", "b:close"}));
}

TEST_F(Chain, InitFailures) {
    struct init_case {
        std::vector<std::string> filters;
        std::string err;
        std::vector<std::string> events;
    };
    // The expected text holds the module's own message first, then the host's. When b fails, a is
    // closed too, although its init succeeded.
    const init_case cases[] = {
        {{"recorder:a", "recorder:b,fail_init"},
         "[recorder] Error: refused\n[fyrn_init] Error: Init failed on 'recorder'!\n",
         {"a:close", "b:close"}},
        {{"recorder:a,no_process"},
         "[fyrn_init] Error: Module 'recorder' did not provide 'process_image'!\n"
         "[fyrn_init] Error: Init failed on 'recorder'!\n",
         {"a:close"}},
        {{"recorder@1-5:a,fps=20"},
         "[fyrn_init] Error: Module 'recorder' changes FPS, so can't have ranges!\n"
         "[fyrn_init] Error: Init failed on 'recorder'!\n",
         {"a:close"}},
        {{"recorder:a,fps=20"}, "", {"a:close"}},  // without ranges the rate may change
    };
    for (const init_case &c : cases) {
        events.clear();
        testing::internal::CaptureStderr();
        chain_result r = run_chain(numbered(1), c.filters, 0, 0, 25, 1, true);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
        // An empty expected text doubles as the expectation that init succeeds.
        EXPECT_EQ(r.init_ok, c.err.empty());
        EXPECT_EQ(events, c.events);
    }
    chain_result r = run_chain(numbered(1), {"recorder:a,fps=20"}, 0, 0, 25, 1, true);
    EXPECT_EQ(r.fps, 20);
    EXPECT_EQ(r.fps_div, 1);
}

TEST_F(Chain, FilterSpecificationParts) {
    // ranges is the flat list of first and last frames, ended by -1; bypass is 1 when a range is
    // given, as the filter starts outside it.
    struct spec_case {
        const char *spec;
        std::vector<int> ranges;
        int bypass;
        const char *args;
    };
    // Only the first colon separates the parameters, so "a=1:b" arrives whole.
    const spec_case cases[] = {
        {"recorder@100-200:x=10,y=10", {100, 200, -1}, 1, "x=10,y=10"},
        {"recorder@100-200", {100, 200, -1}, 1, ""},
        {"recorder", {-1}, 0, ""},
        {"recorder:", {-1}, 0, ""},
        {"recorder:a=1:b", {-1}, 0, "a=1:b"},
    };
    for (const spec_case &c : cases) {
        fyrn_ctx *ctx = fyrn_create_filter(c.spec);
        ASSERT_NE(ctx, nullptr) << c.spec;
        std::vector<int> ranges;
        // The -1 is stored as well before the loop stops, so the comparison also checks that the
        // list is terminated.
        for (int *p = ctx->ranges;; ++p) {
            ranges.push_back(*p);
            if (*p == -1) break;
        }
        EXPECT_EQ(ranges, c.ranges) << c.spec;
        EXPECT_EQ(ctx->range_pos, ctx->ranges);
        EXPECT_EQ(ctx->bypass, c.bypass);
        EXPECT_STREQ(ctx->args, c.args);
        EXPECT_EQ(ctx->frame_num, 0);
        EXPECT_NE(ctx->priv, nullptr);
        // priv holds a module's own struct, so it must be aligned for 64-bit members.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(ctx->priv) % alignof(int64_t), 0u);
        EXPECT_EQ(ctx->services.mem_alloc, host_services().mem_alloc);
        mem_free(ctx);
    }
    fyrn_ctx *ctx = fyrn_create_filter("zero");
    // A private size of 0 leaves priv null.
    EXPECT_EQ(ctx->priv, nullptr);
    mem_free(ctx);

    testing::internal::CaptureStderr();
    // A range that runs backwards fails the whole creation, and the message quotes the text from
    // the range onwards.
    EXPECT_EQ(fyrn_create_filter("recorder@5-3:x"), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[create_module] Error: Invalid range specification: '5-3:x'\n"
              "[fyrn_create_filter] Error: Unknown filter module: 'recorder@5-3:x'!\n");
}

TEST_F(Chain, RegistrationChecksAndOrder) {
    // The two sides of the length limit: 31 characters are accepted, 32 refused, both when
    // registering and when looking up.
    const std::string name31(31, 'q'), name32(32, 'q');
    testing::internal::CaptureStderr();
    fyrn_reg_filter(nullptr, zero_init, 0, nullptr);
    fyrn_reg_filter(name32.c_str(), zero_init, 0, nullptr);
    fyrn_reg_filter("nul_init", nullptr, 0, nullptr);
    fyrn_reg_filter("neg", zero_init, -1, nullptr);
    fyrn_reg_filter(name31.c_str(), zero_init, 0, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[reg_module] Error: NULL module name!\n"
              "[reg_module] Error: Module name too long: '" + name32 + "'!\n"
              "[reg_module] Error: NULL m_init in module 'nul_init'!\n"
              "[reg_module] Error: Negative priv_sz in module 'neg'!\n");
    ASSERT_NE(find_module(name31.c_str(), filter_registry(), "t"), nullptr);
    testing::internal::CaptureStderr();
    // Only the part before the colon is measured and quoted in the message.
    EXPECT_EQ(find_module((name32 + ":x").c_str(), filter_registry(), "t"), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[t] Error: Module name too long: '" + name32 + "'!\n");
    // A refused registration leaves no entry behind.
    EXPECT_EQ(find_module("neg", filter_registry(), "t"), nullptr);

    // Equal names: the first registered is found; the list stays sorted.
    fyrn_reg_filter("zero", other_init, 0, nullptr);
    // The name ends at the @, and the init pointer shows that the later other_init did not replace
    // zero_init.
    EXPECT_EQ(find_module("zero@1", filter_registry(), "t")->m_init, zero_init);
    for (const fyrn_module *m = filter_registry(); m && m->next; m = m->next)
        EXPECT_LE(std::strcmp(m->name, m->next->name), 0);

    // Only the init callback tells an import from an export.
    fyrn_ctx *ctx = fyrn_create_filter("zero");
    EXPECT_FALSE(fyrn_is_import(ctx));
    EXPECT_FALSE(fyrn_is_export(ctx));
    EXPECT_FALSE(fyrn_is_import(nullptr));
    mem_free(ctx);
}

// A module registers at 8 bits; fyrn_reg_depth raises it, found by its init
// callback in any registry, and refuses what it cannot set.
TEST_F(Chain, RegistryDepth) {
    // Reads through the lookup result unchecked, so the name must already be registered.
    const auto depth_of = [](const char *name) { return find_module(name, filter_registry(), "t")->depth; };
    // The lambda gives this module an init pointer of its own. Since depth is set by that pointer,
    // raising it leaves "zero" at 8 bits, though both end up in zero_init.
    fyrn_reg_filter("deep_one", [](fyrn_ctx *ctx) { return zero_init(ctx); }, 0, nullptr);
    const fyrn_init_fn deep_init = find_module("deep_one", filter_registry(), "t")->m_init;
    EXPECT_EQ(depth_of("deep_one"), fyrn_depth_8);
    fyrn_reg_depth(deep_init, fyrn_depth_16);
    EXPECT_EQ(depth_of("deep_one"), fyrn_depth_16);
    EXPECT_EQ(depth_of("zero"), fyrn_depth_8);
    testing::internal::CaptureStderr();
    fyrn_reg_depth(deep_init, 10);
    fyrn_reg_depth(other_init, fyrn_depth_16);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[reg_module] Error: Unsupported sample depth: 10!\n"
              "[reg_module] Error: Depth of an unregistered module!\n");
    // The refused depth of 10 left the earlier 16 in place.
    EXPECT_EQ(depth_of("deep_one"), fyrn_depth_16);
}
