/*
 * Runs filters in a real chain between a source that copies test frames into the host's image and
 * a sink that copies out each frame that arrives. Both are bare callbacks, so run_chain gives them
 * the input and the result through the global current, which allows one chain at a time. The
 * modules are registered on first use, and current is reset when a run ends.
 */
#include "harness.h"

#include <cstdlib>
#include <cstring>
#include <random>

#include "host/host.h"

// The planes share one generator, so the same size and seed give the same frame again.
test_frame random_frame(int w, int h, uint32_t seed, int interlaced) {
    test_frame f(w, h, 0, 0, 0, interlaced);
    std::mt19937 rng(seed);
    for (int p = 0; p < 3; ++p)
        for (uint8_t &v : f.plane(p)) v = static_cast<uint8_t>(rng() & 0xff);
    return f;
}

test_frame extreme_frame(int w, int h, uint32_t seed, int interlaced) {
    test_frame f(w, h, 0, 0, 0, interlaced);
    std::mt19937 rng(seed);
    for (int p = 0; p < 3; ++p)
        for (uint8_t &v : f.plane(p)) v = rng() % 2 ? 255 : 0;
    return f;
}

namespace {

// frames and result are borrowed from run_chain and valid only until it resets current.
struct feed {
    const std::vector<test_frame> *frames = nullptr;
    int width = 0, height = 0, fps = 25, fps_div = 1;
    chain_result *result = nullptr;
};
feed current;

// next is not set by source_init; it depends on priv starting out zeroed.
struct source_state {
    size_t next;
};

int source_process(fyrn_ctx *ctx, fyrn_image *image) {
    auto *state = static_cast<source_state *>(ctx->priv);
    if (state->next >= current.frames->size()) return -1;
    // The image was sized from the first frame, while the copies below go by f, so all frames of
    // an input must have one size.
    const test_frame &f = (*current.frames)[state->next++];
    ++ctx->frame_num;
    std::memcpy(image->y_plane, f.y.data(), f.y.size());
    std::memcpy(image->cb_plane, f.cb.data(), f.cb.size());
    std::memcpy(image->cr_plane, f.cr.data(), f.cr.size());
    image->interlaced = f.interlaced;
    return ctx->out_image(ctx, image);
}

int source_init(fyrn_ctx *ctx) {
    ctx->width = current.width;
    ctx->height = current.height;
    ctx->fps = current.fps;
    ctx->fps_div = current.fps_div;
    ctx->process_image = source_process;
    return 1;
}

int sink_process(fyrn_ctx *, fyrn_image *image) {
    test_frame f(image->width, image->height, 0, 0, 0, image->interlaced);
    std::memcpy(f.y.data(), image->y_plane, f.y.size());
    std::memcpy(f.cb.data(), image->cb_plane, f.cb.size());
    std::memcpy(f.cr.data(), image->cr_plane, f.cr.size());
    // The sink keeps a copy of its own, as the image is only lent for the call.
    current.result->frames.push_back(std::move(f));
    return 1;
}

int sink_init(fyrn_ctx *ctx) {
    current.result->width = ctx->width;
    current.result->height = ctx->height;
    current.result->fps = ctx->fps;
    current.result->fps_div = ctx->fps_div;
    ctx->process_image = sink_process;
    return 1;
}

}  // namespace

void register_test_modules() {
    static bool done = false;
    if (done) return;
    done = true;
    // Chains run in this process draw no progress line, even from a terminal.
    setenv("FYRN_PROGRESS", "0", 1);
    register_builtin_modules();
    fyrn_reg_import("test_source", source_init, sizeof(source_state), nullptr);
    fyrn_reg_export("test_sink", sink_init, 0, nullptr);
}

chain_result run_chain(const std::vector<test_frame> &input, const std::vector<std::string> &filters,
                       int width, int height, int fps, int fps_div, bool test_mode) {
    register_test_modules();
    chain_result result;
    // Set before fyrn_init, because both init callbacks read current.
    current.frames = &input;
    current.width = input.empty() ? width : input.front().width;
    current.height = input.empty() ? height : input.front().height;
    current.fps = fps;
    current.fps_div = fps_div;
    current.result = &result;

    fyrn_chain *chain = fyrn_create();
    bool built = fyrn_add_import(chain, "test_source") && fyrn_add_export(chain, "test_sink");
    for (const std::string &spec : filters) built = built && fyrn_add_filter(chain, spec.c_str());
    if (built) {
        result.init_ok = fyrn_init(chain) != 0;
        // In test mode run_ok stays false even when all went well; such tests look at init_ok.
        if (result.init_ok && !test_mode) result.run_ok = fyrn_run(chain) != 0;
        // The program itself ends here without closing; the harness closes
        // so that a test process running many chains holds no stray buffers.
        if (result.init_ok && test_mode)
            for (fyrn_ctx *ctx = chain->first; ctx; ctx = ctx->next)
                if (ctx->close) ctx->close(ctx);
    }
    fyrn_free(chain);
    // Drops the pointers to the caller's input and to the local result.
    current = {};
    return result;
}

const fyrn_host &host_services() { return fyrn_services; }
