// y4m export: writes the frames as a YUV4MPEG2 stream to standard output.
// The header carries what the chain announces at the export, so that an
// encoder reading the stream needs no size or rate typed by hand.
#include <cstddef>
#include <cstring>
#include <string_view>

#include "modules/module.h"
#include "modules/param_rows.h"
#include "image/formats.h"
#include "image/y4m.h"
#include "modules/stream_420p.h"

namespace {

constexpr const char *module_name = "y4m";

// As in the import: the frame starts on a cache line and its bare marker
// sits just before it, so that marker and frame leave with one write.
constexpr int frame_offset = 64;
constexpr int bare_size = static_cast<int>(y4m::bare_marker.size());

struct export_y4m_priv {
    int mpeg1;   // parameter; -1: as the stream says
    int il;      // parameter; -1: each frame's own flag
    int chroma;  // parameter; -1: the chroma format the stream was read in
    int bits;    // parameter; 0: the stream's
    int dither;  // parameter
    int no_interlace;
    int header_written;
    stream_420p::output out;
    y4m::header header;
    stream_depth::frames frames;  // the stream frame frame_offset bytes into the block
    int layout_mpeg1;             // the siting the layout is written with
};

constexpr param_row rows[] = {
    enum_row("mpeg1", -1, offsetof(export_y4m_priv, mpeg1), "Sample position of downsampled chroma planes", "",
             {{-1, "- as the stream says;"},
              {0, " - MPEG-2 sample position (C420mpeg2);"},
              {1, " - MPEG-1 sample position (C420jpeg)."}}),
    enum_row("il", -1, offsetof(export_y4m_priv, il), "Interlacing of downsampled chroma planes", "",
             {{-1, "- use the frame interlacing flag;"},
              {0, " - force progressive downsampling;"},
              {1, " - force interlaced downsampling."}}),
    enum_row("chroma", -1, offsetof(export_y4m_priv, chroma), "Chroma format written", "",
             {{-1, "- as the stream was read;"},
              {420, " - 4:2:0 (C420jpeg or C420mpeg2);"},
              {422, " - 4:2:2 (C422);"},
              {411, " - 4:1:1 (C411);"},
              {444, " - 4:4:4 (C444)."}}),
    stream_depth::export_bits_row(offsetof(export_y4m_priv, bits)),
    stream_depth::dither_row(offsetof(export_y4m_priv, dither)),
};
constexpr const fyrn_param *params = param_table<rows>.data();

void help(const fyrn_printer *printer) {
    printer->print_module(module_name, fyrn_version, fyrn_author, "Export frames as a YUV4MPEG2 stream",
                          "The stream is written to the standard output. Its header holds the\n"
                          "frame size and rate as the chain announces them (after every filter),\n"
                          "the scan (Ip after tooncine or toonframe, else as read: a stream read\n"
                          "as Im, I? or without I is written as It; il=0 writes Ip, il=1 It or Ib),\n"
                          "the pixel aspect as read (A0:0 when unknown), the chroma format and\n"
                          "sample position written (C420jpeg or C420mpeg2; C420 and a stream\n"
                          "without C are written as C420jpeg, C420paldv as C420mpeg2; C422, C411\n"
                          "or C444; C420p10, C422p10, C444p10 and their kin for more than 8 bits)\n"
                          "and XCOLORRANGE when the stream read had it. The chroma format is the\n"
                          "one read unless chroma says otherwise, the bits those read unless bits\n"
                          "says otherwise; mpeg1 also steers 4:2:2 and 4:1:1 and deep 4:2:0,\n"
                          "whose C tag is the same either way.",
                          params);
}

// Writes the header, once.
bool write_header(const fyrn_ctx *ctx, export_y4m_priv &p) {
    p.header_written = 1;
    char line[y4m::max_line];
    const int n = y4m::format_header(p.header, line, static_cast<int>(sizeof line));
    // The header alone is waited for, so that its failure is its own.
    return n > 0 && ctx->services.write_output(line, n) == n && ctx->services.write_output(nullptr, 0) == 0;
}

// I tells the encoder how the pictures were taken, so it follows the scan
// the chain announces (progressive after a filter that makes whole
// pictures of the fields), not the frames' flag, which only says how their
// chroma is held. An il that forces the downsampling forces I with it, as
// scripts that ask for Ip with il=0 expect.
y4m::interlace header_scan(const fyrn_ctx *ctx, int il) {
    const int scan = il == -1 ? ctx->stream.scan
                     : il == 0 ? fyrn_scan_progressive
                               : ctx->stream.field_order ? fyrn_scan_bottom_first : fyrn_scan_top_first;
    return scan == fyrn_scan_progressive    ? y4m::interlace::progressive
           : scan == fyrn_scan_bottom_first ? y4m::interlace::bottom_first
                                            : y4m::interlace::top_first;
}

int process_image(fyrn_ctx *ctx, fyrn_image *image) {
    export_y4m_priv &p = priv_of<export_y4m_priv>(ctx);
    if (p.out.failed) return 0;  // reported once already
    fyrn_planar work = stream_depth::work_for(p.frames, image);
    if (!stream_420p::downsample(ctx->services, module_name, work, image, p.il, p.no_interlace, p.layout_mpeg1))
        return 0;
    stream_depth::give(ctx->services, p.frames, work);
    if (!p.header_written && !write_header(ctx, p))
        return stream_420p::write_failed(ctx, module_name, ctx->frame_num, p.out);
    return stream_420p::write_frame(ctx, module_name, p.frames.stream.y_plane - bare_size,
                                    bare_size + p.frames.stream.frame_size, p.out);
}

int close(fyrn_ctx *ctx) {
    export_y4m_priv &p = priv_of<export_y4m_priv>(ctx);
    stream_depth::release(ctx->services, p.frames);
    // A stream without frames still gets its header.
    if (p.header_written) return stream_420p::finish_output(ctx, module_name, p.out);
    if (!write_header(ctx, p)) return FYRN_FAIL(ctx->services, module_name, "Stream header - write failed!\n");
    return 1;
}

int m_init(fyrn_ctx *ctx) {
    export_y4m_priv &p = priv_of<export_y4m_priv>(ctx);
    const fyrn_host &host = ctx->services;
    if (!host.parse_args(&p, ctx->args, params, module_name)) return 0;
    const int chroma_format = p.chroma == -1 ? ctx->stream.chroma_format : p.chroma;
    const formats::format *f = formats::find(chroma_format);
    if (!f)
        return FYRN_FAIL(host, module_name, "Unknown chroma format: %d (420, 422, 411 or 444)!\n", chroma_format);
    if (!stream_420p::check_export(host, module_name, *f, ctx->width, ctx->height, p.il, p.no_interlace))
        return 0;
    if (ctx->stream.depth > f->max_bits)
        return FYRN_FAIL(host, module_name, "%.*s frames are 8-bit only: the chain works at %d bits!\n",
                         static_cast<int>(f->label.size()), f->label.data(), ctx->stream.depth);
    p.frames.bits = stream_depth::export_bits(ctx, module_name, *f, p.bits);
    if (!p.frames.bits) return 0;
    p.frames.work_bits = ctx->stream.depth;
    p.frames.dither = p.dither;
    const int mpeg1 = p.mpeg1 == -1 ? ctx->stream.chroma_mpeg1 : p.mpeg1;
    p.layout_mpeg1 = mpeg1 != 0;
    p.header = y4m::header{};
    p.header.width = ctx->width;
    p.header.height = ctx->height;
    p.header.fps = ctx->fps;
    p.header.fps_div = ctx->fps_div;
    p.header.aspect = ctx->stream.aspect;
    p.header.aspect_div = ctx->stream.aspect_div;
    p.header.siting = y4m::chroma_tag(chroma_format, mpeg1 != 0);
    p.header.bits = p.frames.bits;
    p.header.il = header_scan(ctx, p.il);
    p.header.color_range = ctx->stream.color_range == fyrn_range_full      ? y4m::range::full
                           : ctx->stream.color_range == fyrn_range_limited ? y4m::range::limited
                                                                    : y4m::range::unknown;
    p.header_written = 0;

    stream_depth::lay_out(host, module_name, p.frames, chroma_format, ctx->width, ctx->height, frame_offset);
    std::memcpy(p.frames.stream.y_plane - bare_size, y4m::bare_marker.data(), y4m::bare_marker.size());
    return install_callbacks(ctx, process_image, nullptr, close);
}

}  // namespace

void register_export_y4m() {
    fyrn_reg_export(module_name, m_init, static_cast<int>(sizeof(export_y4m_priv)), help);
    fyrn_reg_depth(m_init, fyrn_depth_16);
}
