// y4m export: writes the frames as a YUV4MPEG2 stream to standard output.
// The header carries what the chain announces at the export, so that an
// encoder reading the stream needs no size or rate typed by hand.
#include <cstddef>
#include <cstring>
#include <string_view>

#include "host/fyrn.h"
#include "image/formats.h"
#include "image/y4m.h"
#include "modules/stream_420p.h"

namespace {

constexpr const char *module_name = "y4m";

// As in the import: the frame starts on a cache line and its bare marker
// sits just before it, so that marker and frame leave with one write.
constexpr int frame_offset = 64;
constexpr int bare_size = static_cast<int>(y4m::bare_marker.size());

struct export_y4m {
    int mpeg1;   // parameter; -1: as the stream says
    int il;      // parameter; -1: each frame's own flag
    int chroma;  // parameter; -1: the chroma format the stream was read in
    int no_interlace;
    int header_written;
    stream_420p::output out;
    y4m::header header;
    uint8_t *buffer;
    fyrn_planar layout;  // over buffer + frame_offset
    int layout_mpeg1;    // the siting the layout is written with
};

void help_mpeg1(const fyrn_param *row, const fyrn_printer *p) {
    p->print_enum(row->name, "Sample position of downsampled chroma planes", "", row->def, 3,
                  -1, "- as the stream says;",
                  0, " - MPEG-2 sample position (C420mpeg2);",
                  1, " - MPEG-1 sample position (C420jpeg).");
}
void help_il(const fyrn_param *row, const fyrn_printer *p) {
    p->print_enum(row->name, "Interlacing of downsampled chroma planes", "", row->def, 3,
                  -1, "- use the frame interlacing flag;",
                  0, " - force progressive downsampling;",
                  1, " - force interlaced downsampling.");
}

void help_chroma(const fyrn_param *row, const fyrn_printer *p) {
    p->print_enum(row->name, "Chroma format written", "", row->def, 5,
                  -1, "- as the stream was read;",
                  420, " - 4:2:0 (C420jpeg or C420mpeg2);",
                  422, " - 4:2:2 (C422);",
                  411, " - 4:1:1 (C411);",
                  444, " - 4:4:4 (C444).");
}

constexpr fyrn_param params[] = {
    {"mpeg1", -1, offsetof(export_y4m, mpeg1), help_mpeg1},
    {"il", -1, offsetof(export_y4m, il), help_il},
    {"chroma", -1, offsetof(export_y4m, chroma), help_chroma},
    {nullptr, 0, 0, nullptr},
};

void help(const fyrn_printer *p) {
    p->print_module(module_name, fyrn_version, fyrn_author, "Export frames as a YUV4MPEG2 stream",
                    "The stream is written to the standard output. Its header holds the\n"
                    "frame size and rate as the chain announces them (after every filter),\n"
                    "the scan (Ip after tooncine or toonframe, else as read: a stream read\n"
                    "as Im, I? or without I is written as It; il=0 writes Ip, il=1 It or Ib),\n"
                    "the pixel aspect as read (A0:0 when unknown), the chroma format and\n"
                    "sample position written (C420jpeg or C420mpeg2; C420 and a stream\n"
                    "without C are written as C420jpeg, C420paldv as C420mpeg2; C422, C411\n"
                    "or C444) and XCOLORRANGE when the stream read had it. The chroma format\n"
                    "is the one read unless chroma says otherwise; mpeg1 also steers 4:2:2\n"
                    "and 4:1:1, whose C tag is the same either way.",
                    params);
}

// Writes the header, once.
bool write_header(const fyrn_ctx *ctx, export_y4m &self) {
    self.header_written = 1;
    char line[y4m::max_line];
    const int n = y4m::format_header(self.header, line, static_cast<int>(sizeof line));
    // The header alone is waited for, so that its failure is its own.
    return n > 0 && ctx->services.write_output(line, n) == n && ctx->services.write_output(nullptr, 0) == 0;
}

// I tells the encoder how the pictures were taken, so it follows the scan
// the chain announces (progressive after a filter that makes whole
// pictures of the fields), not the frames' flag, which only says how their
// chroma is held. An il that forces the downsampling forces I with it, as
// scripts that ask for Ip with il=0 expect.
y4m::interlace header_scan(const fyrn_ctx *ctx, int il) {
    const int scan = il == -1 ? ctx->scan
                     : il == 0 ? fyrn_scan_progressive
                               : ctx->field_order ? fyrn_scan_bottom_first : fyrn_scan_top_first;
    return scan == fyrn_scan_progressive    ? y4m::interlace::progressive
           : scan == fyrn_scan_bottom_first ? y4m::interlace::bottom_first
                                            : y4m::interlace::top_first;
}

int process_image(fyrn_ctx *ctx, fyrn_image *image) {
    auto *self = static_cast<export_y4m *>(ctx->priv);
    if (self->out.failed) return 0;  // reported once already
    if (!stream_420p::downsample(ctx->services, module_name, self->layout, image, self->il, self->no_interlace,
                                 self->layout_mpeg1))
        return 0;
    if (!self->header_written && !write_header(ctx, *self))
        return stream_420p::write_failed(ctx, module_name, ctx->frame_num, self->out);
    return stream_420p::write_frame(ctx, module_name, self->layout.y_plane - bare_size,
                                    bare_size + self->layout.frame_size, self->out);
}

int close(fyrn_ctx *ctx) {
    auto *self = static_cast<export_y4m *>(ctx->priv);
    ctx->services.mem_free(self->buffer);
    self->buffer = nullptr;
    // A stream without frames still gets its header.
    if (self->header_written) return stream_420p::finish_output(ctx, module_name, self->out);
    if (!write_header(ctx, *self)) {
        ctx->services.log_error("[%s] Error: Stream header - write failed!\n", module_name);
        return 0;
    }
    return 1;
}

int init(fyrn_ctx *ctx) {
    auto *self = static_cast<export_y4m *>(ctx->priv);
    const fyrn_host &host = ctx->services;
    if (!host.parse_args(self, ctx->args, params, module_name)) return 0;
    const int chroma_format = self->chroma == -1 ? ctx->chroma_format : self->chroma;
    const formats::format *f = formats::find(chroma_format);
    if (!f) {
        host.log_error("[%s] Error: Unknown chroma format: %d (420, 422, 411 or 444)!\n", module_name,
                       chroma_format);
        return 0;
    }
    if (!stream_420p::check_export(host, module_name, *f, ctx->width, ctx->height, self->il, self->no_interlace))
        return 0;
    const int mpeg1 = self->mpeg1 == -1 ? ctx->chroma_mpeg1 : self->mpeg1;
    self->layout_mpeg1 = mpeg1 != 0;
    self->header = y4m::header{};
    self->header.width = ctx->width;
    self->header.height = ctx->height;
    self->header.fps = ctx->fps;
    self->header.fps_div = ctx->fps_div;
    self->header.aspect = ctx->aspect;
    self->header.aspect_div = ctx->aspect_div;
    self->header.siting = y4m::chroma_tag(chroma_format, mpeg1 != 0);
    self->header.il = header_scan(ctx, self->il);
    self->header.color_range = ctx->color_range == fyrn_range_full      ? y4m::range::full
                               : ctx->color_range == fyrn_range_limited ? y4m::range::limited
                                                                        : y4m::range::unknown;
    self->header_written = 0;

    host.init_planar(&self->layout, chroma_format, ctx->width, ctx->height, nullptr);
    const int frame_size = self->layout.frame_size;
    const int bytes = frame_size == fyrn_size_overflow ? frame_size : fyrn_size(int64_t{frame_offset} + frame_size);
    self->buffer = static_cast<uint8_t *>(host.mem_alloc(bytes, module_name));
    host.init_planar(&self->layout, chroma_format, ctx->width, ctx->height, self->buffer + frame_offset);
    std::memcpy(self->layout.y_plane - bare_size, y4m::bare_marker.data(), y4m::bare_marker.size());
    ctx->process_image = process_image;
    ctx->close = close;
    return 1;
}

}  // namespace

void register_export_y4m() {
    fyrn_reg_export(module_name, init, static_cast<int>(sizeof(export_y4m)), help);
}
