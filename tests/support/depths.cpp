/*
 * Makes 16-bit test frames and runs filters over them, in a real chain or driven by hand, then
 * measures how far the result lies from an 8-bit run. Both routes feed the filter a guarded_frame:
 * load copies the samples in, taken copies out what arrives at the end, and intact looks for
 * writes between the planes. The callbacks can't be given arguments of their own, so
 * run_deep_chain reaches them through the global feed and run_deep_split through split_out, which
 * allows one run at a time. compare_depths gathers the figures and depths_agree turns them into a
 * verdict.
 */
#include "depths.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>

#include "host/host.h"
#include "image/image.h"

namespace {

// One generator fills Y, then Cb, then Cr, so the seed fixes the whole frame, and an extra draw
// would change the samples that follow it.
template <typename Draw>
deep_frame drawn(int w, int h, uint32_t seed, int interlaced, Draw draw) {
    deep_frame f(w, h, 0, 0, 0, interlaced);
    std::mt19937 rng(seed);
    for (int p = 0; p < 3; ++p)
        for (uint16_t &v : f.plane(p)) v = static_cast<uint16_t>(draw(rng));
    return f;
}

}  // namespace

deep_frame random_deep_frame(int w, int h, uint32_t seed, int interlaced) {
    return drawn(w, h, seed, interlaced, [](std::mt19937 &rng) { return rng() & 0xffff; });
}

deep_frame extreme_deep_frame(int w, int h, uint32_t seed, int interlaced) {
    return drawn(w, h, seed, interlaced, [](std::mt19937 &rng) { return rng() % 2 ? 65535 : 0; });
}

deep_frame mid_deep_frame(int w, int h, uint32_t seed, int spread, int interlaced) {
    // Counts both ends of the range. A spread of 3000 gives 6001, remainders of 0 to 6000 and
    // samples from 29768 to 35768. A spread above 32767 would leave the 16-bit range and wrap in
    // drawn's cast.
    const auto span = static_cast<uint32_t>(2 * spread + 1);
    return drawn(w, h, seed, interlaced,
                 [&](std::mt19937 &rng) { return 32768 - spread + static_cast<int>(rng() % span); });
}

deep_frame carried(const test_frame &f) {
    deep_frame d(f.width, f.height, 0, 0, 0, f.interlaced);
    // 255 becomes 65280 and not 65535. rounded undoes this exactly, as (65280 + 128) >> 8 is 255
    // again.
    for (int p = 0; p < 3; ++p)
        std::transform(f.plane(p).begin(), f.plane(p).end(), d.plane(p).begin(),
                       [](uint8_t v) { return static_cast<uint16_t>(v << 8); });
    return d;
}

test_frame rounded(const deep_frame &f) {
    test_frame t(f.width, f.height, 0, 0, 0, f.interlaced);
    // The sum is an int and so does not wrap at 16 bits. From 65408 up the shift gives 256, as for
    // 65535 + 128 = 65663, and the limit brings that back to 255.
    for (int p = 0; p < 3; ++p)
        std::transform(f.plane(p).begin(), f.plane(p).end(), t.plane(p).begin(),
                       [](uint16_t v) { return static_cast<uint8_t>(std::min((v + 128) >> 8, 255)); });
    return t;
}

namespace {

// A 16-bit frame object whose planes lie apart in one buffer, each with
// guard bytes before and after it: a write past the end of one plane,
// which would land in the next one in a frame of the host's, shows here.
class guarded_frame {
  public:
    // Bytes in each of the four gaps: before Y, between the planes and after Cr. A stray write
    // shows if it lands in a gap and leaves a value other than pattern there.
    static constexpr size_t guard = 64;
    static constexpr uint8_t pattern = 0xa5;

    // Has to run before load, since it makes the buffer and aims the plane pointers into it. For a
    // 4x2 frame a plane takes 16 bytes and the buffer 4 * 64 + 3 * 16 = 304, with Y at 64, Cb at
    // 144 and Cr at 224.
    void lay_out(int w, int h) {
        const size_t plane = static_cast<size_t>(w) * static_cast<size_t>(h) * 2;
        buffer_.assign(4 * guard + 3 * plane, pattern);
        image = fyrn_image{};
        image.width = w;
        image.height = h;
        image.samples = w * h;
        image.plane_size = static_cast<int>(plane);
        image.frame_size = static_cast<int>(3 * plane);
        image.depth = fyrn_depth_16;
        uint8_t *at = buffer_.data() + guard;
        for (uint8_t **p : {&image.y_plane, &image.cb_plane, &image.cr_plane}) {
            *p = at;
            at += plane + guard;
        }
    }

    // f must have the size given to lay_out, because the byte counts come from f. The guards are
    // not refilled here, so damage done during one frame still shows after later ones.
    void load(const deep_frame &f) {
        std::memcpy(image.y_plane, f.y.data(), 2 * f.y.size());
        std::memcpy(image.cb_plane, f.cb.data(), 2 * f.cb.size());
        std::memcpy(image.cr_plane, f.cr.data(), 2 * f.cr.size());
        image.interlaced = f.interlaced;
    }

    bool intact() const {
        const size_t plane = static_cast<size_t>(image.plane_size);
        for (int g = 0; g < 4; ++g) {
            // Gap 0 lies before Y and gap 3 after Cr; each starts one plane and one guard after
            // the last.
            const uint8_t *at = buffer_.data() + static_cast<size_t>(g) * (plane + guard);
            if (std::any_of(at, at + guard, [](uint8_t b) { return b != pattern; })) return false;
        }
        return true;
    }

    // The plane pointers aim into buffer_, so a copy of this object would still point at the
    // planes of the one it was copied from.
    fyrn_image image{};

  private:
    std::vector<uint8_t> buffer_;
};

// Copies the samples, because the image is only lent for the call and the next load overwrites a
// guarded one. The size is the image's own, so a filter that changes it is followed.
deep_frame taken(const fyrn_image &image) {
    deep_frame f(image.width, image.height, 0, 0, 0, image.interlaced);
    if (image.depth == fyrn_depth_16) {
        std::memcpy(f.y.data(), image.y_plane, 2 * f.y.size());
        std::memcpy(f.cb.data(), image.cb_plane, 2 * f.cb.size());
        std::memcpy(f.cr.data(), image.cr_plane, 2 * f.cr.size());
        return f;
    }
    // An 8-bit frame (a chain that could not stay at 16 bits): carried up,
    // so that the result still says what the frame showed.
    const uint8_t *planes[3] = {image.y_plane, image.cb_plane, image.cr_plane};
    for (int p = 0; p < 3; ++p)
        for (size_t i = 0; i < f.plane(p).size(); ++i) f.plane(p)[i] = static_cast<uint16_t>(planes[p][i] << 8);
    return f;
}

// What the source and sink share with run_deep_chain. frames and result are borrowed and set only
// while a run lasts; object keeps its buffer until the next source_init lays it out again.
struct deep_feed {
    const std::vector<deep_frame> *frames = nullptr;
    int fps = 25, fps_div = 1;
    deep_chain_result *result = nullptr;
    guarded_frame object;
};
deep_feed feed;

// source_init does not set next, so reading from the first frame depends on priv starting out
// zeroed.
struct source_state {
    size_t next;
};

// Leaves the host's image alone and sends the guarded one down the chain instead. The end of the
// input is reported as -1; before that, the chain's own result is handed back.
int source_process(fyrn_ctx *ctx, fyrn_image *) {
    auto *state = static_cast<source_state *>(ctx->priv);
    if (state->next >= feed.frames->size()) return -1;
    ++ctx->frame_num;
    feed.object.load((*feed.frames)[state->next++]);
    const int result = ctx->out_image(ctx, &feed.object.image);
    // Checked once the chain has returned, which also covers frames a filter keeps back and writes
    // made after the sink was called.
    if (!feed.object.intact()) feed.result->guards_intact = false;
    return result;
}

int source_init(fyrn_ctx *ctx) {
    // There is a first frame, as run_deep_chain turns away empty input. Its size is announced and
    // laid out for the whole run, so the other frames must share it.
    const deep_frame &first = feed.frames->front();
    ctx->width = first.width;
    ctx->height = first.height;
    ctx->fps = feed.fps;
    ctx->fps_div = feed.fps_div;
    ctx->stream.bits = 16;
    ctx->stream.depth = fyrn_depth_16;
    feed.object.lay_out(first.width, first.height);
    ctx->process_image = source_process;
    return 1;
}

int sink_process(fyrn_ctx *, fyrn_image *image) {
    feed.result->frames.push_back(taken(*image));
    // Frames that arrive outside source_process, such as those a filter passes on when flushed,
    // are checked here.
    if (!feed.object.intact()) feed.result->guards_intact = false;
    return 1;
}

// Notes the ctx as the export finds it, so that a size, rate or depth changed by a filter can be
// seen in the result.
int sink_init(fyrn_ctx *ctx) {
    deep_chain_result &r = *feed.result;
    r.width = ctx->width;
    r.height = ctx->height;
    r.fps = ctx->fps;
    r.fps_div = ctx->fps_div;
    r.depth = ctx->stream.depth;
    ctx->process_image = sink_process;
    return 1;
}

// What a filter driven by hand passes on.
std::vector<deep_frame> *split_out = nullptr;
// Takes the place of the next module in a chain, for frames passed on from process_image and from
// flush alike.
int split_take(fyrn_ctx *, fyrn_image *image) {
    split_out->push_back(taken(*image));
    return 1;
}

void register_deep_test_modules() {
    static bool done = false;
    if (done) return;
    done = true;
    // Brings in the built-in filters and the 8-bit test modules, which compare_depths needs as
    // well.
    register_test_modules();
    fyrn_reg_import("test_source16", source_init, sizeof(source_state), nullptr);
    fyrn_reg_depth(source_init, fyrn_depth_16);
    fyrn_reg_export("test_sink16", sink_init, 0, nullptr);
    fyrn_reg_depth(sink_init, fyrn_depth_16);
}

}  // namespace

deep_chain_result run_deep_chain(const std::vector<deep_frame> &input, const std::vector<std::string> &filters,
                                 int fps, int fps_div) {
    register_deep_test_modules();
    deep_chain_result result;
    if (input.empty()) {
        ADD_FAILURE() << "run_deep_chain needs a frame";
        return result;
    }
    // Filled in before fyrn_init, because source_init and sink_init already read it.
    feed.frames = &input;
    feed.fps = fps;
    feed.fps_div = fps_div;
    feed.result = &result;
    fyrn_chain *chain = fyrn_create();
    bool built = fyrn_add_import(chain, "test_source16") && fyrn_add_export(chain, "test_sink16");
    // After the first specification that is refused no more are added, and init_ok and run_ok both
    // stay false.
    for (const std::string &spec : filters) built = built && fyrn_add_filter(chain, spec.c_str());
    if (built) {
        result.init_ok = fyrn_init(chain) != 0;
        if (result.init_ok) result.run_ok = fyrn_run(chain) != 0;
    }
    fyrn_free(chain);
    // The input is the caller's and result is a local, so neither pointer may outlive this call.
    feed.frames = nullptr;
    feed.result = nullptr;
    return result;
}

std::vector<deep_frame> run_deep_split(const std::vector<deep_frame> &in, const std::string &spec,
                                       const band_split &split) {
    std::vector<deep_frame> out;
    if (in.empty()) return out;
    register_deep_test_modules();
    guarded_frame object;
    object.lay_out(in.front().width, in.front().height);
    split_out = &out;
    fyrn_ctx *ctx = fyrn_create_filter(spec.c_str());
    if (!ctx) {
        ADD_FAILURE() << "no filter " << spec;
        return out;
    }
    ctx->width = in.front().width;
    ctx->height = in.front().height;
    ctx->fps = 25;
    ctx->fps_div = 1;
    ctx->stream.bits = 16;
    ctx->stream.depth = fyrn_depth_16;
    // Comes before m_init, so that a filter asking for the worker count there gets the split's
    // number.
    use_split(ctx, split);
    if (ctx->m_init(ctx)) {
        ctx->out_image = split_take;
        for (const deep_frame &f : in) {
            object.load(f);
            EXPECT_EQ(ctx->process_image(ctx, &object.image), 1) << spec;
            EXPECT_TRUE(object.intact()) << spec << ": a guard byte was written, " << split.name;
        }
        // flush is optional. A filter that holds frames back gets to pass on the rest here,
        // through split_take.
        if (ctx->flush) {
            EXPECT_EQ(ctx->flush(ctx, &object.image), 1) << spec;
        }
        EXPECT_TRUE(object.intact()) << spec << ": a guard byte was written, " << split.name;
        if (ctx->close) ctx->close(ctx);
    } else {
        ADD_FAILURE() << "m_init failed for " << spec;
    }
    mem_free(ctx);
    // Ends the split before the caller's next run, whatever m_init returned.
    use_split(nullptr, split);
    split_out = nullptr;
    return out;
}

depth_agreement compare_depths(const std::vector<test_frame> &input, const std::vector<std::string> &filters,
                               int fps, int fps_div) {
    depth_agreement a;
    std::vector<deep_frame> deep_input;
    for (const test_frame &f : input) deep_input.push_back(carried(f));
    const chain_result eight = run_chain(input, filters, 0, 0, fps, fps_div);
    const deep_chain_result deep = run_deep_chain(deep_input, filters, fps, fps_div);
    a.eight = eight.frames;
    a.deep = deep.frames;
    // The checks add to one message instead of returning at the first failure, so that a test
    // shows everything that went wrong.
    std::ostringstream why;
    if (!eight.init_ok || !eight.run_ok) why << "the 8-bit run failed; ";
    if (!deep.init_ok || !deep.run_ok) why << "the 16-bit run failed; ";
    if (deep.init_ok && deep.depth != fyrn_depth_16) why << "the chain did not stay at 16 bits; ";
    if (!deep.guards_intact) why << "a guard byte around a plane was written; ";
    if (eight.frames.size() != deep.frames.size())
        why << eight.frames.size() << " frames at 8 bits, " << deep.frames.size() << " at 16; ";
    if (eight.fps != deep.fps || eight.fps_div != deep.fps_div || eight.width != deep.width ||
        eight.height != deep.height)
        why << "the export was announced another size or rate; ";
    // Only frames that both runs have are compared; a difference in their number is already noted
    // above.
    for (size_t k = 0; k < std::min(eight.frames.size(), deep.frames.size()); ++k) {
        const test_frame &e = eight.frames[k];
        const deep_frame &d = deep.frames[k];
        if (e.width != d.width || e.height != d.height || e.interlaced != d.interlaced) {
            why << "frame " << k << " differs in size or interlaced flag; ";
            // Planes of different sizes can't be walked with one index, so such a frame adds no
            // samples.
            continue;
        }
        const test_frame back = rounded(d);
        for (int p = 0; p < 3; ++p)
            for (size_t i = 0; i < e.plane(p).size(); ++i) {
                const int diff = std::abs(int{e.plane(p)[i]} - int{back.plane(p)[i]});
                ++a.samples;
                // The comparison counts as 0 or 1. Differences of 0, 1 and 3 give two samples
                // within one and a worst of 3.
                a.within_one += diff <= 1;
                a.worst = std::max(a.worst, diff);
            }
    }
    a.trouble = why.str();
    return a;
}

::testing::AssertionResult depths_agree(const std::vector<test_frame> &input,
                                        const std::vector<std::string> &filters) {
    const depth_agreement a = compare_depths(input, filters);
    std::ostringstream what;
    for (const std::string &f : filters) what << f << ' ';
    if (!a.trouble.empty()) return ::testing::AssertionFailure() << what.str() << ": " << a.trouble;
    // Without this, nothing compared would count as agreement, since 0 * 100 >= 0 * 99 holds.
    if (a.samples == 0) return ::testing::AssertionFailure() << what.str() << ": no samples to compare";
    // Whole-number form of 99 %. Of the 768 samples in a 16x16 frame, 761 within one are enough
    // (76100 >= 76032) and 760 are not (76000).
    const bool close = a.within_one * 100 >= a.samples * 99 && a.worst <= 2;
    auto result = close ? ::testing::AssertionSuccess() : ::testing::AssertionFailure();
    return result << what.str() << ": " << a.within_one << " of " << a.samples
                  << " samples within one code value of the 8-bit run, the worst " << a.worst << " away";
}
