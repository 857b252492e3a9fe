// 422p, 411p and 444p imports: raw planar frames of the chroma formats
// with every chroma line, one module per row of the table of formats. They
// take the 420p import's parameters where they apply: no il, since there
// is no vertical chroma step, and mpeg1 only where the format has a
// horizontal choice. Frames are marked interlaced, top field first, as the
// 420p import's are by default.
#include <climits>
#include <cstddef>
#include <cstdio>
#include <string_view>

#include "modules/module.h"
#include "modules/param_rows.h"
#include "image/formats.h"
#include "image/y4m.h"
#include "modules/stream_420p.h"

namespace {

// Serves three chroma formats with one set of functions, templated on an index into formats::table
// where the host's call does not tell the module. Each register_one instantiates its own m_init
// and help for an index; m_init parses that format's rows, checks them, lays out the frames and
// announces the stream. process_image and close are shared by the three modules, so the table
// entry that m_init stores in format is how process_image knows which name to report under. The
// row tables all point into this one struct by offset.
struct import_planar_priv {
    int w;
    int h;
    int mpeg1;
    int fps;
    int fps_div;
    int bits;
    int depth;
    const formats::format *format;
    stream_depth::frames frames;
};

// Looked up at compile time, because the indices serve as template arguments below.
constexpr int format_422 = formats::index_of(fyrn_chroma_422), format_411 = formats::index_of(fyrn_chroma_411),
              format_444 = formats::index_of(fyrn_chroma_444);

constexpr param_row rows_422[] = {
    stream_420p::width_row(offsetof(import_planar_priv, w)),
    stream_420p::height_row(offsetof(import_planar_priv, h)),
    stream_420p::siting_row(offsetof(import_planar_priv, mpeg1)),
    stream_420p::fps_row(offsetof(import_planar_priv, fps)),
    stream_420p::fps_div_row(offsetof(import_planar_priv, fps_div)),
    stream_depth::import_bits_row(offsetof(import_planar_priv, bits)),
    stream_depth::depth_row(offsetof(import_planar_priv, depth)),
};
// One chroma sample spans four luma samples of a line, so the width has to divide by 4: 720 gives
// 180 chroma samples. The format has its own mpeg1 row because its default, 0, stands for co-sited
// chroma here.
constexpr param_row rows_411[] = {
    stream_420p::width_row(offsetof(import_planar_priv, w), "The frame width must be a multiple of 4.", 4),
    stream_420p::height_row(offsetof(import_planar_priv, h)),
    bool_row("mpeg1", 0, offsetof(import_planar_priv, mpeg1), "Sample position of chroma planes", "",
             "- assume co-sited chroma (DV);", "- assume centred chroma."),
    stream_420p::fps_row(offsetof(import_planar_priv, fps)),
    stream_420p::fps_div_row(offsetof(import_planar_priv, fps_div)),
    stream_depth::import_bits_row(offsetof(import_planar_priv, bits)),
    stream_depth::depth_row(offsetof(import_planar_priv, depth)),
};
constexpr param_row rows_444[] = {
    stream_420p::width_row(offsetof(import_planar_priv, w)),
    stream_420p::height_row(offsetof(import_planar_priv, h)),
    stream_420p::fps_row(offsetof(import_planar_priv, fps)),
    stream_420p::fps_div_row(offsetof(import_planar_priv, fps_div)),
    stream_depth::import_bits_row(offsetof(import_planar_priv, bits)),
    stream_depth::depth_row(offsetof(import_planar_priv, depth)),
};

// The last branch takes every index that is not 422 or 411, so a further format needs a branch of
// its own or it would get the 444 rows.
const fyrn_param *params_of(int index) {
    return index == format_422   ? param_table<rows_422>.data()
           : index == format_411 ? param_table<rows_411>.data()
                                 : param_table<rows_444>.data();
}

// "422p" and the like: the table's names are NUL-terminated literals.
const char *name_of(int index) { return formats::table[index].name.data(); }

template <int index>
void help(const fyrn_printer *printer) {
    const std::string_view name = formats::table[index].name;
    char title[64];
    // A string_view is printed by explicit length. With a four-character name such as 422p the
    // title takes 48 characters and the NUL, within the 64; snprintf would cut a longer one short.
    std::snprintf(title, sizeof title, "Import raw frames in the planar %.*s color space",
                  static_cast<int>(name.size()), name.data());
    printer->print_module(name_of(index), fyrn_version, fyrn_author, title,
                          "The frames are read from the standard input.", params_of(index));
}

int process_image(fyrn_ctx *ctx, fyrn_image *image) {
    import_planar_priv &p = priv_of<import_planar_priv>(ctx);
    return stream_420p::import_frame(ctx, p.format->name.data(), p.frames, p.mpeg1, image);
}

int close(fyrn_ctx *ctx) {
    stream_depth::release(ctx->services, priv_of<import_planar_priv>(ctx).frames);
    return 1;
}

template <int index>
int m_init(fyrn_ctx *ctx) {
    import_planar_priv &p = priv_of<import_planar_priv>(ctx);
    const fyrn_host &host = ctx->services;
    const formats::format &f = formats::table[index];
    const char *name = name_of(index);
    p.format = &f;
    if (!host.parse_args(&p, ctx->args, params_of(index), name)) return 0;
    // The 1 stands where the 420p import passes il. The same value goes into stream.interlaced and
    // the announcement below, and the three have to agree.
    if (!stream_420p::check_import(host, name, f, p.w, p.h, 1, p.fps, p.fps_div)) return 0;
    if (!stream_depth::check_bits(host, name, f, p.bits)) return 0;
    p.frames.bits = p.bits;
    p.frames.work_bits = stream_depth::work_depth(host, name, f, p.bits, p.depth);
    // 0 means that no working depth was settled, so m_init stops before lay_out.
    if (!p.frames.work_bits) return 0;
    stream_depth::lay_out(host, name, p.frames, f.chroma_format, p.w, p.h, 0);
    p.frames.stream.interlaced = 1;

    stream_420p::announce_import(ctx, p.w, p.h, p.fps, p.fps_div, p.mpeg1, 1, f.chroma_format);
    stream_depth::announce(ctx, p.frames);
    return install_callbacks(ctx, process_image, nullptr, close);
}

template <int index>
void register_one() {
    // The build stops for a format that drops chroma lines: m_init fixes interlacing at 1 and
    // offers no il, which holds only while each luma line has its own chroma line.
    static_assert(formats::table[index].y_shift == 0);
    fyrn_reg_import(name_of(index), m_init<index>, static_cast<int>(sizeof(import_planar_priv)), help<index>);
    // Formats limited to 8 bits skip this call. m_init<index> is a distinct function for each
    // format, so the depth is registered for this module alone.
    if constexpr (formats::table[index].max_bits > 8) fyrn_reg_depth(m_init<index>, fyrn_depth_16);
}

}  // namespace

void register_import_planar() {
    register_one<format_422>();
    register_one<format_411>();
    register_one<format_444>();
}
