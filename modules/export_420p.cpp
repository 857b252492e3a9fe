// 420p export: downsamples each frame's chroma back to planar 4:2:0 and
// writes the raw frame to standard output.
#include <cstddef>

#include "modules/module.h"
#include "modules/param_rows.h"
#include "modules/stream_420p.h"

namespace {

// Sets up once in m_init, then passes each frame with the stored options to
// stream_420p::export_frame, so the conversion and the output are left to the shared helpers. All
// state sits in one export_420p_priv per context: the option rows address its fields by offset,
// m_init completes it, and process_image and close read it back. parse_args therefore has to run
// before any option is used. close releases the frames first, and its result is that of
// finish_output.
constexpr const char *module_name = "420p";

struct export_420p_priv {
    int mpeg1;
    int il;
    int no_interlace;  // height % 4: interlaced output impossible when set
    int bits;
    int dither;
    stream_420p::output out;
    stream_depth::frames frames;
};

constexpr param_row rows[] = {
    stream_420p::downsampled_siting_row(offsetof(export_420p_priv, mpeg1)),
    enum_row("il", -1, offsetof(export_420p_priv, il), "Interlacing of downsampled chroma planes", "",
             {{-1, "- use the frame interlacing flag;"},
              {0, " - force progressive downsampling;"},
              {1, " - force interlaced downsampling."}}),
    stream_depth::export_bits_row(offsetof(export_420p_priv, bits)),
    stream_depth::dither_row(offsetof(export_420p_priv, dither)),
};
constexpr const fyrn_param *params = param_table<rows>.data();

void help(const fyrn_printer *printer) {
    printer->print_module(module_name, fyrn_version, fyrn_author,
                          "Export raw frames in the planar 420p color space",
                          "The frames are written to the standard output.", params);
}

int process_image(fyrn_ctx *ctx, fyrn_image *image) {
    export_420p_priv &p = priv_of<export_420p_priv>(ctx);
    return stream_420p::export_frame(ctx, module_name, p.frames, image, p.il, p.no_interlace, p.mpeg1, p.out);
}

int close(fyrn_ctx *ctx) {
    export_420p_priv &p = priv_of<export_420p_priv>(ctx);
    stream_depth::release(ctx->services, p.frames);
    return stream_420p::finish_output(ctx, module_name, p.out);
}

int m_init(fyrn_ctx *ctx) {
    export_420p_priv &p = priv_of<export_420p_priv>(ctx);
    const fyrn_host &host = ctx->services;
    if (!host.parse_args(&p, ctx->args, params, module_name)) return 0;
    // No option row fills no_interlace; the field is handed over here, before process_image first
    // reads it.
    if (!stream_420p::check_export(host, module_name, ctx->width, ctx->height, p.il, p.no_interlace))
        return 0;
    p.frames.bits = stream_depth::export_bits(ctx, module_name, stream_420p::format_420, p.bits);
    // A zero depth means that none could be settled, so the setup ends before lay_out is given the
    // frames.
    if (!p.frames.bits) return 0;
    // bits is the depth written out and work_bits the depth of the chain; the two may differ.
    p.frames.work_bits = ctx->stream.depth;
    p.frames.dither = p.dither;
    stream_depth::lay_out(host, module_name, p.frames, fyrn_chroma_420, ctx->width, ctx->height, 0);
    return install_callbacks(ctx, process_image, nullptr, close);
}

}  // namespace

void register_export_420p() {
    fyrn_reg_export(module_name, m_init, static_cast<int>(sizeof(export_420p_priv)), help);
    fyrn_reg_depth(m_init, fyrn_depth_16);
}
