// 422p, 411p and 444p exports: each frame's chroma narrowed back to the
// format, written raw to standard output; one module per row of the table
// of formats. mpeg1 where the format has a horizontal choice; no il, since
// there is no vertical chroma step.
#include <cstddef>
#include <cstdio>
#include <string_view>

#include "modules/module.h"
#include "modules/param_rows.h"
#include "image/formats.h"
#include "modules/stream_420p.h"

namespace {

struct export_planar_priv {
    int mpeg1;
    int bits;
    int dither;
    stream_420p::output out;
    stream_depth::frames frames;
};

constexpr int format_422 = formats::index_of(fyrn_chroma_422), format_411 = formats::index_of(fyrn_chroma_411),
              format_444 = formats::index_of(fyrn_chroma_444);

constexpr param_row rows_422[] = {
    stream_420p::downsampled_siting_row(offsetof(export_planar_priv, mpeg1)),
    stream_depth::export_bits_row(offsetof(export_planar_priv, bits)),
    stream_depth::dither_row(offsetof(export_planar_priv, dither)),
};
constexpr param_row rows_411[] = {
    bool_row("mpeg1", 0, offsetof(export_planar_priv, mpeg1), "Sample position of downsampled chroma planes", "",
             "- co-sited chroma (DV);", "- centred chroma."),
    stream_depth::export_bits_row(offsetof(export_planar_priv, bits)),
};
// 4:4:4 has no choice of siting.
constexpr param_row rows_444[] = {
    stream_depth::export_bits_row(offsetof(export_planar_priv, bits)),
    stream_depth::dither_row(offsetof(export_planar_priv, dither)),
};

const fyrn_param *params_of(int index) {
    return index == format_422   ? param_table<rows_422>.data()
           : index == format_411 ? param_table<rows_411>.data()
                                 : param_table<rows_444>.data();
}

const char *name_of(int index) { return formats::table[index].name.data(); }

template <int index>
void help(const fyrn_printer *printer) {
    const std::string_view name = formats::table[index].name;
    char title[64];
    std::snprintf(title, sizeof title, "Export raw frames in the planar %.*s color space",
                  static_cast<int>(name.size()), name.data());
    // A table with no row but its end shows no parameter section.
    printer->print_module(name_of(index), fyrn_version, fyrn_author, title,
                          "The frames are written to the standard output.", params_of(index));
}

template <int index>
int process_image(fyrn_ctx *ctx, fyrn_image *image) {
    export_planar_priv &p = priv_of<export_planar_priv>(ctx);
    return stream_420p::export_frame(ctx, name_of(index), p.frames, image, -1, 0, p.mpeg1, p.out);
}

template <int index>
int close(fyrn_ctx *ctx) {
    export_planar_priv &p = priv_of<export_planar_priv>(ctx);
    stream_depth::release(ctx->services, p.frames);
    return stream_420p::finish_output(ctx, name_of(index), p.out);
}

template <int index>
int m_init(fyrn_ctx *ctx) {
    export_planar_priv &p = priv_of<export_planar_priv>(ctx);
    const fyrn_host &host = ctx->services;
    const formats::format &f = formats::table[index];
    const char *name = name_of(index);
    if (!host.parse_args(&p, ctx->args, params_of(index), name)) return 0;
    int no_interlace = 0;
    if (!stream_420p::check_export(host, name, f, ctx->width, ctx->height, 0, no_interlace)) return 0;
    p.frames.bits = stream_depth::export_bits(ctx, name, f, p.bits);
    if (!p.frames.bits) return 0;
    p.frames.work_bits = ctx->stream.depth;
    p.frames.dither = p.dither;
    stream_depth::lay_out(host, name, p.frames, f.chroma_format, ctx->width, ctx->height, 0);
    return install_callbacks(ctx, process_image<index>, nullptr, close<index>);
}

template <int index>
void register_one() {
    static_assert(formats::table[index].y_shift == 0);
    fyrn_reg_export(name_of(index), m_init<index>, static_cast<int>(sizeof(export_planar_priv)), help<index>);
    // 4:1:1 frames are held at 8 bits only: the chain rounds deeper ones before it.
    if constexpr (formats::table[index].max_bits > 8) fyrn_reg_depth(m_init<index>, fyrn_depth_16);
}

}  // namespace

void register_export_planar() {
    register_one<format_422>();
    register_one<format_411>();
    register_one<format_444>();
}
