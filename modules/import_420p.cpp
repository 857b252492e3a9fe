// 420p import: reads raw planar 4:2:0 frames from standard input and
// upsamples their chroma into the chain's work frame.
#include <climits>
#include <cstddef>

#include "modules/module.h"
#include "modules/param_rows.h"
#include "modules/stream_420p.h"

namespace {

// Feeds the processing chain with frames from a byte stream. Registration hands the host an
// initialiser, which parses and checks the parameters, allocates one buffer for a raw frame and
// installs the callbacks. From then on each process_image call refills that buffer, upsamples it
// into the host's image and passes the image on, until close frees the buffer. The private record
// carries the layout between these calls.
constexpr const char *module_name = "420p";

struct import_420p_priv {
    int w;
    int h;
    int il;
    int mpeg1;
    int fps;
    int fps_div;
    fyrn_image420 layout;
};

constexpr param_row rows[] = {
    stream_420p::width_row(offsetof(import_420p_priv, w)),
    stream_420p::height_row(offsetof(import_420p_priv, h),
                            "The frame height must be even, and must be\ndivisible by 4 for interlaced frames."),
    bool_row("il", 1, offsetof(import_420p_priv, il), "Interlacing mode of chroma planes", "",
             "- use progressive upsampling;", "- use interlaced upsampling."),
    stream_420p::siting_row(offsetof(import_420p_priv, mpeg1)),
    stream_420p::fps_row(offsetof(import_420p_priv, fps)),
    stream_420p::fps_div_row(offsetof(import_420p_priv, fps_div)),
};
constexpr const fyrn_param *params = param_table<rows>.data();

void help(const fyrn_printer *printer) {
    printer->print_module(module_name, fyrn_version, fyrn_author,
                          "Import raw frames in the planar 420p color space",
                          "The frames are read from the standard input.", params);
}

int process_image(fyrn_ctx *ctx, fyrn_image *image) {
    import_420p_priv &p = priv_of<import_420p_priv>(ctx);
    ++ctx->frame_num;
    // Only a result of 1 lets the frame go on; any other is handed back as it is, with image
    // untouched.
    const int read = stream_420p::read_raw_frame(ctx, module_name, p.layout.y_plane, p.layout.frame_size);
    if (read != 1) return read;
    stream_420p::upsample(ctx->services, image, p.layout, p.mpeg1);
    return ctx->out_image(ctx, image);
}

int close(fyrn_ctx *ctx) {
    import_420p_priv &p = priv_of<import_420p_priv>(ctx);
    // y_plane is the start of the single allocation, so freeing it releases the chroma planes too.
    ctx->services.mem_free(p.layout.y_plane);
    p.layout.y_plane = nullptr;
    return 1;
}

int m_init(fyrn_ctx *ctx) {
    import_420p_priv &p = priv_of<import_420p_priv>(ctx);
    const fyrn_host &host = ctx->services;
    if (!host.parse_args(&p, ctx->args, params, module_name)) return 0;
    if (!stream_420p::check_import(host, module_name, p.w, p.h, p.il, p.fps, p.fps_div))
        return 0;
    // The chain's work frame holds twice this; a size that fits neither
    // ends in the out-of-memory exit, here or when the run lays it out.
    host.init_420p(&p.layout, p.w, p.h, nullptr);
    // The layout call above, given no buffer, serves to get frame_size; the one below lays the
    // planes over the memory. A 720 x 576 frame needs 720 * 576 * 3 / 2 = 622080 bytes.
    auto *buffer = static_cast<uint8_t *>(host.mem_alloc(p.layout.frame_size, module_name));
    host.init_420p(&p.layout, p.w, p.h, buffer);
    // upsample takes no il argument: the mode reaches it only through this field.
    p.layout.interlaced = p.il;

    stream_420p::announce_import(ctx, p.w, p.h, p.fps, p.fps_div, p.mpeg1, p.il);
    return install_callbacks(ctx, process_image, nullptr, close);
}

}  // namespace

void register_import_420p() {
    fyrn_reg_import(module_name, m_init, static_cast<int>(sizeof(import_420p_priv)), help);
}
