// y4m import: reads a YUV4MPEG2 stream from standard input. The header,
// read at initialisation, gives the frame size, rate, interlacing, field
// order, pixel aspect, chroma format and siting, which the module announces
// to the chain; each frame then follows its "FRAME" line as a raw planar
// frame of that format.
#include <cstddef>
#include <cstring>
#include <string_view>

#include "modules/module.h"
#include "modules/param_rows.h"
#include "image/formats.h"
#include "image/text.h"
#include "image/y4m.h"
#include "modules/stream_420p.h"

namespace {

constexpr const char *module_name = "y4m";

// The frame bytes start this far into the read buffer, on a cache line;
// the bare marker "FRAME\n" is read into the bytes just before them, so
// that marker and frame arrive with one read.
constexpr int frame_offset = 64;
constexpr int bare_size = static_cast<int>(y4m::bare_marker.size());

struct import_y4m_priv {
    int il;     // parameter; -1: as the header says
    int mpeg1;  // parameter; -1: as the header says
    int depth;  // parameter; 0: as the header's bits say
    stream_depth::frames frames;  // the stream frame frame_offset bytes into the block
};

constexpr param_row rows[] = {
    enum_row("il", -1, offsetof(import_y4m_priv, il), "Interlacing mode of chroma planes", "",
             {{-1, "- as the stream header says (I tag);"},
              {0, " - use progressive upsampling;"},
              {1, " - use interlaced upsampling."}}),
    enum_row("mpeg1", -1, offsetof(import_y4m_priv, mpeg1), "Sample position of chroma planes", "",
             {{-1, "- as the stream header says (C tag);"},
              {0, " - assume MPEG-2 sample position;"},
              {1, " - assume MPEG-1 sample position."}}),
    stream_depth::depth_row(offsetof(import_y4m_priv, depth)),
};
constexpr const fyrn_param *params = param_table<rows>.data();

void help(const fyrn_printer *printer) {
    printer->print_module(module_name, fyrn_version, fyrn_author, "Import frames from a YUV4MPEG2 stream",
                          "The stream is read from the standard input. Its header gives the\n"
                          "frame size (W, H, both required), the frame rate (F, 25:1 when absent),\n"
                          "the interlacing and field order (I: p progressive, t top field first,\n"
                          "b bottom field first; m, ? or no I: interlaced, top field first),\n"
                          "the pixel aspect (A) and the chroma format and sample position (C:\n"
                          "420jpeg, 420 or none for MPEG-1, 420mpeg2 for MPEG-2, 420paldv read\n"
                          "as 420mpeg2; 422 and 411 for MPEG-2, that is co-sited; 444; and the\n"
                          "deep 420p10, 422p10, 444p10 and their 12, 14 and 16-bit kin, with\n"
                          "little-endian samples, 4:2:0 for MPEG-1). Other color spaces are\n"
                          "refused with the ffmpeg option that converts them. Of the X\n"
                          "comments, XCOLORRANGE=FULL or LIMITED is kept for the export; the\n"
                          "others and the tags of the FRAME lines are skipped.",
                          params);
}

// A frame that an interrupt cut short is no fault of the stream.
void partial_frame(const fyrn_ctx *ctx) {
    if (ctx->services.input_interrupted()) return;
    ctx->services.log_warning("[%s] Warning: Frame %ld - partial frame read!\n", module_name,
                              static_cast<long>(ctx->frame_num));
}
void read_failed(const fyrn_ctx *ctx) {
    FYRN_FAIL(ctx->services, module_name, "Frame %ld - read failed!\n", static_cast<long>(ctx->frame_num));
}
void marker_too_long(const fyrn_ctx *ctx) {
    FYRN_FAIL(ctx->services, module_name, "Frame %ld - FRAME header longer than %d bytes!\n",
              static_cast<long>(ctx->frame_num), y4m::max_line);
}

// Reads the rest of a frame line that carries tags, when the newline is
// not among the bytes read with the marker (tiny frames, long tags): one
// byte at a time, so that nothing of the frame is taken. `length` is how
// much of the line is in already. Returns 1 at its newline, -1 at the end
// of the input, 0 after an error.
int finish_marker(fyrn_ctx *ctx, int length) {
    for (;;) {
        char c;
        const int got = ctx->services.read_input(&c, 1);
        if (got < 0) {
            read_failed(ctx);
            return 0;
        }
        if (got == 0) {
            partial_frame(ctx);
            return -1;
        }
        if (++length > y4m::max_line) {
            marker_too_long(ctx);
            return 0;
        }
        if (c == '\n') return 1;
    }
}

// Reads the last n bytes of a frame: 1 when they all came, -1 at the end of
// the input (the frame is partial), 0 after an error.
int read_rest(fyrn_ctx *ctx, uint8_t *to, int n) {
    const int got = ctx->services.read_input(to, n);
    if (got < 0) {
        read_failed(ctx);
        return 0;
    }
    if (got < n) {
        partial_frame(ctx);
        return -1;
    }
    return 1;
}

// Reads the next marker and frame into the layout, or where the stream
// modules read a frame straight into the chain's (then set in read_into).
// Returns 1 with a whole frame, -1 at the end of the input (with the
// partial-frame warning when it ends inside a frame), 0 after an error.
int read_frame(fyrn_ctx *ctx, import_y4m_priv &p, const fyrn_image *image, const uint8_t *&read_into) {
    const fyrn_host &host = ctx->services;
    const stream_depth::frames &d = p.frames;
    const int size = d.stream.frame_size;
    uint8_t *const frame = d.stream.y_plane;
    uint8_t *const marker = frame - bare_size;
    const int want = bare_size + size;
    read_into = frame;
    uint8_t *const to = stream_depth::read_target(d, image);
    const bool luma_apart = stream_depth::luma_read_apart(d, image);
    int got = 0;
    if (to != frame || luma_apart) {
        // The bare line first, then the frame where it goes; a line with
        // tags (or a stream cut short in it) takes the common way.
        got = host.read_input(marker, bare_size);
        if (got == bare_size && std::memcmp(marker, y4m::bare_marker.data(), bare_size) == 0) {
            read_into = luma_apart ? image->y_plane : to;
            if (!luma_apart) return read_rest(ctx, to, size);
            const int luma = read_rest(ctx, image->y_plane, d.stream.plane_size);
            return luma == 1 ? read_rest(ctx, d.stream.cb_plane, 2 * d.stream.chroma_size) : luma;
        }
        if (got > 0) {
            const int more = host.read_input(marker + got, want - got);
            got = more < 0 ? more : got + more;
        }
    } else {
        got = host.read_input(marker, want);
    }
    if (got < 0) {
        read_failed(ctx);
        return 0;
    }
    if (got == 0) return -1;
    const std::string_view bytes(reinterpret_cast<const char *>(marker), static_cast<size_t>(got));
    if (got == want && bytes.starts_with(y4m::bare_marker)) return 1;  // nearly every writer's frames

    const y4m::marker_scan scan = y4m::scan_marker(bytes);
    switch (scan.state) {
    case y4m::marker_state::damaged:
        return FYRN_FAIL(host, module_name, "Frame %ld - missing or damaged FRAME header!\n",
                         static_cast<long>(ctx->frame_num));
    case y4m::marker_state::too_long:
        marker_too_long(ctx);
        return 0;
    case y4m::marker_state::partial: {
        if (got < want) {  // the input ended inside the frame line
            partial_frame(ctx);
            return -1;
        }
        const int line = finish_marker(ctx, got);
        return line == 1 ? read_rest(ctx, frame, size) : line;
    }
    case y4m::marker_state::complete:
        break;
    }
    // The line carried tags: the frame bytes read with it move into place
    // and the rest follows.
    const int have = got - scan.length;
    std::memmove(frame, marker + scan.length, static_cast<size_t>(have));
    if (got < want) {
        partial_frame(ctx);
        return -1;
    }
    return read_rest(ctx, frame + have, size - have);
}

int process_image(fyrn_ctx *ctx, fyrn_image *image) {
    import_y4m_priv &p = priv_of<import_y4m_priv>(ctx);
    ++ctx->frame_num;
    const uint8_t *read_into = nullptr;
    const int r = read_frame(ctx, p, image, read_into);
    if (r != 1) return r;
    const fyrn_planar work = stream_depth::take(ctx->services, p.frames, image, read_into);
    stream_420p::upsample(ctx->services, image, work, p.mpeg1);
    return ctx->out_image(ctx, image);
}

int close(fyrn_ctx *ctx) {
    import_y4m_priv &p = priv_of<import_y4m_priv>(ctx);
    stream_depth::release(ctx->services, p.frames);
    return 1;
}

// Reads the header line, one byte at a time so that nothing of the first
// frame is taken, into line (max_line bytes); its length without the
// newline, or -1 after the message.
int read_header(const fyrn_host &host, char *line) {
    for (int length = 0;;) {
        char c;
        const int got = host.read_input(&c, 1);
        if (got < 0) {
            FYRN_FAIL(host, module_name, "Stream header - read failed!\n");
            return -1;
        }
        if (got == 0) {
            if (length == 0 || !y4m::starts_like({line, static_cast<size_t>(length)}, y4m::magic))
                FYRN_FAIL(host, module_name, "Missing YUV4MPEG2 stream header!\n");
            else
                FYRN_FAIL(host, module_name, "Stream header ends without a newline!\n");
            return -1;
        }
        if (c == '\n') return length;
        if (length + 1 >= y4m::max_line) {
            FYRN_FAIL(host, module_name, "Stream header longer than %d bytes!\n", y4m::max_line);
            return -1;
        }
        line[length++] = c;
        // A stream that is not one is told at once, not after max_line bytes.
        if (!y4m::starts_like({line, static_cast<size_t>(length)}, y4m::magic)) {
            FYRN_FAIL(host, module_name, "Missing YUV4MPEG2 stream header!\n");
            return -1;
        }
    }
}

// The refusal of a C tag; false.
bool unsupported(const fyrn_host &host, std::string_view field) {
    char tag[y4m::max_escaped];
    escape_text(field, tag, static_cast<int>(sizeof tag));
    const std::string_view pix_fmt = y4m::convertible_pix_fmt(field.substr(1));
    return FYRN_FAIL(host, module_name, "Unsupported color space '%s', only 4:2:0, 4:2:2 and 4:4:4 of 8, 10, "
                     "12, 14 or 16 bits and 8-bit 4:1:1 can be read (ffmpeg converts it with -pix_fmt %.*s)!\n",
                     tag, static_cast<int>(pix_fmt.size()), pix_fmt.data());
}

// Parses the header and resolves what the module's own parameters leave to
// it; false after the message.
bool take_header(const fyrn_host &host, std::string_view line, import_y4m_priv &p, y4m::header &h) {
    const y4m::parse_result r = y4m::parse_header(line, h);
    char tag[y4m::max_escaped];
    escape_text(r.tag, tag, static_cast<int>(sizeof tag));
    switch (r.error) {
    case y4m::status::ok:
        break;
    case y4m::status::no_magic:
        return FYRN_FAIL(host, module_name, "Missing YUV4MPEG2 stream header!\n");
    case y4m::status::bad_tag:
        return FYRN_FAIL(host, module_name, "Bad stream header tag: '%s'!\n", tag);
    case y4m::status::unsupported:
        return unsupported(host, r.tag);
    }
    if (p.il == -1) {
        p.il = h.il != y4m::interlace::progressive;
        if (h.il == y4m::interlace::mixed)
            host.log_warning("[%s] Warning: Mixed interlacing (Im): frames are read as interlaced, "
                             "top field first, their own flags are ignored!\n",
                             module_name);
    }
    if (p.mpeg1 == -1) {
        // A deep tag is one of a format and bits, whose row says the siting.
        const formats::y4m_tag *deep = h.bits > 8 ? formats::written_tag(y4m::chroma_format(h.siting), false, h.bits)
                                                  : nullptr;
        p.mpeg1 = deep ? deep->mpeg1
                       : y4m::chroma_format(h.siting) == fyrn_chroma_420 && h.siting != y4m::chroma::c420mpeg2 &&
                             h.siting != y4m::chroma::c420paldv;
        if (h.siting == y4m::chroma::c420paldv)
            host.log_warning("[%s] Warning: PAL DV chroma (C420paldv) is read as C420mpeg2!\n", module_name);
    }
    return true;
}

int m_init(fyrn_ctx *ctx) {
    import_y4m_priv &p = priv_of<import_y4m_priv>(ctx);
    const fyrn_host &host = ctx->services;
    if (!host.parse_args(&p, ctx->args, params, module_name)) return 0;

    char line[y4m::max_line];
    const int length = read_header(host, line);
    if (length < 0) return 0;
    y4m::header h;
    if (!take_header(host, {line, static_cast<size_t>(length)}, p, h)) return 0;
    const int chroma_format = y4m::chroma_format(h.siting);
    const formats::format &f = *formats::find(chroma_format);
    if (!stream_420p::check_import(host, module_name, f, h.width, h.height, p.il, h.fps, h.fps_div)) return 0;
    p.frames.bits = h.bits;
    p.frames.work_bits = stream_depth::work_depth(host, module_name, f, h.bits, p.depth);
    if (!p.frames.work_bits) return 0;
    // The chain lays out a 4:4:4 work frame of this size: a header that
    // asks for more than can be addressed is refused, not allocated.
    if (fyrn_size(3 * int64_t{p.frames.work_bits / 8} * h.width * h.height) == fyrn_size_overflow)
        return FYRN_FAIL(host, module_name, "Frame size too large: %d x %d !\n", h.width, h.height);
    // 4:4:4 frames are as large as the work frame: the offset must not wrap.
    stream_depth::lay_out(host, module_name, p.frames, chroma_format, h.width, h.height, frame_offset);
    p.frames.stream.interlaced = p.il != 0;

    ctx->stream.field_order = h.il == y4m::interlace::bottom_first;
    stream_420p::announce_import(ctx, h.width, h.height, h.fps, h.fps_div, p.mpeg1, p.il, chroma_format);
    ctx->stream.aspect = h.aspect;
    ctx->stream.aspect_div = h.aspect_div;
    ctx->stream.color_range = h.color_range == y4m::range::full      ? fyrn_range_full
                       : h.color_range == y4m::range::limited ? fyrn_range_limited
                                                              : fyrn_range_unknown;
    stream_depth::announce(ctx, p.frames);
    return install_callbacks(ctx, process_image, nullptr, close);
}

}  // namespace

void register_import_y4m() {
    fyrn_reg_import(module_name, m_init, static_cast<int>(sizeof(import_y4m_priv)), help);
    fyrn_reg_depth(m_init, fyrn_depth_16);
}
