// 420p import: reads raw planar 4:2:0 frames from standard input and
// upsamples their chroma into the chain's work frame.
#include <climits>
#include <cstddef>

#include "modules/module.h"
#include "modules/param_rows.h"
#include "modules/stream_420p.h"

namespace {

// Turns the parameters into a frame layout once, in m_init, and then fills one image per
// process_image call from it. m_init goes from parsing through the checks to the layout and the
// announcements, and installs the callbacks as its last step. The priv struct carries settings and
// frame buffers between the calls, and close releases the buffers.
constexpr const char *module_name = "420p";

struct import_420p_priv {
    int w;
    int h;
    int il;
    int mpeg1;
    int fps;
    int fps_div;
    int bits;
    int depth;
    stream_depth::frames frames;
};

// Interlaced frames split into two fields before 4:2:0 halves the chroma lines of each, hence the
// factor 4: 480 lines give 240 per field and 120 chroma lines, while 482 give 241, which has no
// whole half. il defaults to 1, so the stricter rule applies unless il=0.
constexpr param_row rows[] = {
    stream_420p::width_row(offsetof(import_420p_priv, w)),
    stream_420p::height_row(offsetof(import_420p_priv, h),
                            "The frame height must be even, and must be\ndivisible by 4 for interlaced frames."),
    bool_row("il", 1, offsetof(import_420p_priv, il), "Interlacing mode of chroma planes", "",
             "- use progressive upsampling;", "- use interlaced upsampling."),
    stream_420p::siting_row(offsetof(import_420p_priv, mpeg1)),
    stream_420p::fps_row(offsetof(import_420p_priv, fps)),
    stream_420p::fps_div_row(offsetof(import_420p_priv, fps_div)),
    stream_depth::import_bits_row(offsetof(import_420p_priv, bits)),
    stream_depth::depth_row(offsetof(import_420p_priv, depth)),
};
constexpr const fyrn_param *params = param_table<rows>.data();

void help(const fyrn_printer *printer) {
    printer->print_module(module_name, fyrn_version, fyrn_author,
                          "Import raw frames in the planar 420p color space",
                          "The frames are read from the standard input.", params);
}

int process_image(fyrn_ctx *ctx, fyrn_image *image) {
    import_420p_priv &p = priv_of<import_420p_priv>(ctx);
    // il is not passed on here: m_init has put it into p.frames.stream.interlaced.
    return stream_420p::import_frame(ctx, module_name, p.frames, p.mpeg1, image);
}

int close(fyrn_ctx *ctx) {
    stream_depth::release(ctx->services, priv_of<import_420p_priv>(ctx).frames);
    return 1;
}

int m_init(fyrn_ctx *ctx) {
    import_420p_priv &p = priv_of<import_420p_priv>(ctx);
    const fyrn_host &host = ctx->services;
    if (!host.parse_args(&p, ctx->args, params, module_name)) return 0;
    if (!stream_420p::check_import(host, module_name, p.w, p.h, p.il, p.fps, p.fps_div))
        return 0;
    const formats::format &f = stream_420p::format_420;
    if (!stream_depth::check_bits(host, module_name, f, p.bits)) return 0;
    p.frames.bits = p.bits;
    // bits is the depth of the samples read, work_bits the one the chain works at; 0 means
    // refused, and m_init fails before laying out a buffer.
    p.frames.work_bits = stream_depth::work_depth(host, module_name, f, p.bits, p.depth);
    if (!p.frames.work_bits) return 0;
    // The chain's work frame holds twice this; a size that fits neither
    // ends in the out-of-memory exit, here or when the run lays it out.
    stream_depth::lay_out(host, module_name, p.frames, fyrn_chroma_420, p.w, p.h, 0);
    p.frames.stream.interlaced = p.il;

    // Reached only after the checks above, so refused parameters announce nothing.
    stream_420p::announce_import(ctx, p.w, p.h, p.fps, p.fps_div, p.mpeg1, p.il);
    stream_depth::announce(ctx, p.frames);
    return install_callbacks(ctx, process_image, nullptr, close);
}

}  // namespace

void register_import_420p() {
    fyrn_reg_import(module_name, m_init, static_cast<int>(sizeof(import_420p_priv)), help);
    fyrn_reg_depth(m_init, fyrn_depth_16);
}
