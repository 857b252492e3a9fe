// What the stream modules share: the raw frame rules that the imports and
// exports apply whether the frames come bare or in a YUV4MPEG2 stream, for
// 4:2:0 and the other chroma formats of image/formats.h, and the chroma
// conversion of one frame each way. Each message names the calling module.
#pragma once

#include <climits>
#include <cstddef>
#include <string_view>

#include "image/formats.h"
#include "image/y4m.h"
#include "modules/module.h"
#include "modules/param_rows.h"
#include "modules/stream_depth.h"

namespace stream_420p {

// Parameter rows that several raw imports and exports share, at the offset
// of the value in each module's own record.
constexpr param_row width_row(size_t offset, const char *rule = "The frame width must be even.", int min = 2) {
    return int_row("w", 0, offset, "Frame width", rule, min, INT_MAX);
}
constexpr param_row height_row(size_t offset, const char *rule = "The frame height must be even.") {
    return int_row("h", 0, offset, "Frame height", rule, 2, INT_MAX);
}
constexpr param_row fps_row(size_t offset) { return int_row("fps", 25, offset, "Frame rate", "", 1, INT_MAX); }
constexpr param_row fps_div_row(size_t offset) {
    return int_row("fps_div", 1, offset, "Frame rate divisor",
                   "The divisor required to specify non-integer frame rates.\n"
                   "I.e., NTSC frame rate is: fps=30000,fps_div=1001.",
                   1, INT_MAX);
}
// Reads one raw frame of size bytes into frame for the import name, whose
// frame_num already counts it: 1 when it came whole, -1 at the end of the
// input (after the partial-frame warning when the stream ends inside it),
// 0 after an error. A frame in two places reads its last rest_size bytes
// into rest.
inline int read_raw_frame(const fyrn_ctx *ctx, const char *name, uint8_t *frame, int size,
                          uint8_t *rest = nullptr, int rest_size = 0) {
    const fyrn_host &host = ctx->services;
    int got = host.read_input(frame, size);
    if (got == size && rest_size > 0) {
        const int more = host.read_input(rest, rest_size);
        got = more < 0 ? more : got + more;
    }
    size += rest_size;
    if (got < 0) return FYRN_FAIL(host, name, "Frame %ld - read failed!\n", static_cast<long>(ctx->frame_num));
    // A YUV4MPEG2 stream read as raw frames would come out shifted and
    // wrongly coloured without a word: its header gives it away.
    if (ctx->frame_num == 1 && got >= static_cast<int>(y4m::magic.size()) &&
        std::string_view(reinterpret_cast<const char *>(frame), y4m::magic.size()) == y4m::magic)
        return FYRN_FAIL(host, name, "Input is a YUV4MPEG2 stream, use -i y4m!\n");
    if (got < size) {
        // A frame that an interrupt cut short is no fault of the stream.
        if (got > 0 && !host.input_interrupted())
            host.log_warning("[%s] Warning: Frame %ld - partial frame read!\n", name,
                             static_cast<long>(ctx->frame_num));
        return -1;
    }
    return 1;
}

// mpeg1 of an import and of an export, the MPEG-2 siting being the default.
constexpr param_row siting_row(size_t offset) {
    return bool_row("mpeg1", 0, offset, "Sample position of chroma planes", "", "- assume MPEG-2 sample position;",
                    "- assume MPEG-1 sample position.");
}
constexpr param_row downsampled_siting_row(size_t offset) {
    return bool_row("mpeg1", 0, offset, "Sample position of downsampled chroma planes", "",
                    "- assume MPEG-2 sample position;", "- assume MPEG-1 sample position.");
}

inline constexpr const formats::format &format_420 = *formats::find(fyrn_chroma_420);

// What a format asks of the width beyond evenness (4:1:1: a multiple of 4);
// false after the message.
inline bool check_width(const fyrn_host &host, const char *name, const formats::format &f, int w) {
    const int step = formats::width_step(f);
    if (w % step == 0) return true;
    return FYRN_FAIL(host, name, "Width of %.*s frame must be multiple of %d: width=%d !\n",
                     static_cast<int>(f.label.size()), f.label.data(), step, w);
}

// The size and rate rules of an import of the given format; il matters only
// where there is a vertical chroma step (4:2:0). False after the message.
inline bool check_import(const fyrn_host &host, const char *name, const formats::format &f, int w, int h, int il,
                         int fps, int fps_div) {
    if (w <= 0 || h <= 0) return FYRN_FAIL(host, name, "Incorrect frame size: %d x %d !\n", w, h);
    if (w % 2 || h % 2) return FYRN_FAIL(host, name, "Uneven frame size: %d x %d!\n", w, h);
    if (!check_width(host, name, f, w)) return false;
    if (f.y_shift && il && h % 4)
        return FYRN_FAIL(host, name, "Height of interlaced frame must be multiple of 4: height=%d !\n", h);
    if (fps <= 0) return FYRN_FAIL(host, name, "Incorrect FPS: %d !\n", fps);
    if (fps_div <= 0) return FYRN_FAIL(host, name, "Incorrect FPS_DIV: %d !\n", fps_div);
    return true;
}

inline bool check_import(const fyrn_host &host, const char *name, int w, int h, int il, int fps,
                         int fps_div) {
    return check_import(host, name, format_420, w, h, il, fps, fps_div);
}

// What every import announces of its stream: the geometry, the rate, the
// chroma format and siting it reads, whether it marks its frames
// interlaced, and the scan that follows from that and the field order set
// before.
inline void announce_import(fyrn_ctx *ctx, int w, int h, int fps, int fps_div, int mpeg1, int il,
                            int chroma_format = fyrn_chroma_420) {
    ctx->stream.chroma_format = chroma_format;
    ctx->width = w;
    ctx->height = h;
    ctx->fps = fps;
    ctx->fps_div = fps_div;
    ctx->stream.chroma_mpeg1 = mpeg1 != 0;
    ctx->stream.interlaced = il != 0;
    ctx->stream.scan = il == 0 ? fyrn_scan_progressive : ctx->stream.field_order ? fyrn_scan_bottom_first : fyrn_scan_top_first;
}

// The size rules of an export of the given format, whose il works as the
// 420p export's. Sets no_interlace to the height modulo 4 where the format
// has a vertical chroma step (interlaced frames then cannot be written), to
// 0 elsewhere; false after the message.
inline bool check_export(const fyrn_host &host, const char *name, const formats::format &f, int w, int h, int il,
                         int &no_interlace) {
    if (w <= 0 || h <= 0) return FYRN_FAIL(host, name, "Incorrect frame size: %d x %d !\n", w, h);
    if (w % 2 || h % 2) return FYRN_FAIL(host, name, "Uneven frame size: %d x %d !\n", w, h);
    if (!check_width(host, name, f, w)) return false;
    no_interlace = f.y_shift ? h % 4 : 0;
    if (no_interlace) {
        if (il == 1) return FYRN_FAIL(host, name, "Height must be multiple of 4 for interlacing: h=%d !\n", h);
        if (il != 0) host.log_warning("[%s] Warning: Interlacing impossible (h=%d).\n", name, h);
    }
    return true;
}

inline bool check_export(const fyrn_host &host, const char *name, int w, int h, int il, int &no_interlace) {
    return check_export(host, name, format_420, w, h, il, no_interlace);
}

// Upsamples a 420p frame into the work frame with the chosen siting.
inline void upsample(const fyrn_host &host, fyrn_image *image, const fyrn_image420 &layout, int mpeg1) {
    if (mpeg1)
        host.from_420p_mpeg1(image, &layout);
    else
        host.from_420p_mpeg2(image, &layout);
}

// Downsamples a frame into the export's layout: il -1 keeps the frame's
// interlaced flag, any other value replaces it. False after the message
// when the frame is interlaced and its height does not allow it.
inline bool downsample(const fyrn_host &host, const char *name, fyrn_image420 &layout, fyrn_image *image, int il,
                       int no_interlace, int mpeg1) {
    if (il != -1) image->interlaced = il;
    if (image->interlaced && no_interlace) return FYRN_FAIL(host, name, "Can't process interlaced frame!\n");
    if (mpeg1)
        host.to_420p_mpeg1(&layout, image);
    else
        host.to_420p_mpeg2(&layout, image);
    return true;
}

// The same for a frame of any format.
inline void upsample(const fyrn_host &host, fyrn_image *image, const fyrn_planar &layout, int mpeg1) {
    host.from_planar(image, &layout, mpeg1);
}

inline bool downsample(const fyrn_host &host, const char *name, fyrn_planar &layout, fyrn_image *image, int il,
                       int no_interlace, int mpeg1) {
    if (il != -1) image->interlaced = il;
    if (image->interlaced && no_interlace) return FYRN_FAIL(host, name, "Can't process interlaced frame!\n");
    host.to_planar(&layout, image, mpeg1);
    return true;
}

// What an export keeps of its writes. The host may write the output behind
// the chain's back (with worker threads): then write_output reports the
// failure of the bytes handed over before, on the next call or at the
// final wait, and `written` names the frame those bytes were.
struct output {
    int failed;   // a write failed and was reported: nothing goes out any more
    int written;  // frame number of the last frame handed to write_output
};

// Reports that the given frame could not be written and stops the output:
// frames that later flushes pass on are refused without a second message.
// Returns 0 for the caller to pass on.
inline int write_failed(const fyrn_ctx *ctx, const char *name, int frame, output &out) {
    out.failed = 1;
    return FYRN_FAIL(ctx->services, name, "Frame %ld - write failed!\n", static_cast<long>(frame));
}

// Writes the bytes of the frame the export is at; 1, or 0 after the message.
inline int write_frame(const fyrn_ctx *ctx, const char *name, const uint8_t *bytes, int size, output &out) {
    if (out.failed) return 0;
    const int put = ctx->services.write_output(bytes, size);
    if (put == size) {
        out.written = ctx->frame_num;
        return 1;
    }
    return write_failed(ctx, name, put < 0 ? out.written : ctx->frame_num, out);
}

// Waits until every frame handed over is written, for close; 1, or 0 after
// the message naming the frame that failed.
inline int finish_output(const fyrn_ctx *ctx, const char *name, output &out) {
    if (out.failed || ctx->services.write_output(nullptr, 0) >= 0) return 1;
    return write_failed(ctx, name, out.written, out);
}

// process_image of a raw import: counts the frame, reads it into layout
// and passes it on upsampled into image; -1 at the end of the input, 0
// after an error.
template <typename Layout>
int import_frame(fyrn_ctx *ctx, const char *name, const Layout &layout, int mpeg1, fyrn_image *image) {
    ++ctx->frame_num;
    const int read = read_raw_frame(ctx, name, layout.y_plane, layout.frame_size);
    if (read != 1) return read;
    upsample(ctx->services, image, layout, mpeg1);
    return ctx->out_image(ctx, image);
}

// The same for an import whose frames have a sample depth.
inline int import_frame(fyrn_ctx *ctx, const char *name, stream_depth::frames &d, int mpeg1, fyrn_image *image) {
    ++ctx->frame_num;
    uint8_t *const to = stream_depth::read_target(d, image);
    const bool luma_apart = stream_depth::luma_read_apart(d, image);
    const int read = luma_apart ? read_raw_frame(ctx, name, image->y_plane, d.stream.plane_size, d.stream.cb_plane,
                                                 2 * d.stream.chroma_size)
                                : read_raw_frame(ctx, name, to, d.stream.frame_size);
    if (read != 1) return read;
    const fyrn_planar work = stream_depth::take(ctx->services, d, image, luma_apart ? image->y_plane : to);
    upsample(ctx->services, image, work, mpeg1);
    return ctx->out_image(ctx, image);
}

// process_image of a raw export: the frame downsampled into the work
// layout, brought to the stream's bits and written; 1, or 0 after the
// message.
inline int export_frame(fyrn_ctx *ctx, const char *name, stream_depth::frames &d, fyrn_image *image, int il,
                        int no_interlace, int mpeg1, output &out) {
    if (out.failed) return 0;  // reported once already
    fyrn_planar work = stream_depth::work_for(d, image);
    if (!downsample(ctx->services, name, work, image, il, no_interlace, mpeg1)) return 0;
    if (stream_depth::write_direct(d, work)) return write_frame(ctx, name, work.y_plane, d.stream.frame_size, out);
    stream_depth::give(ctx->services, d, work);
    return write_frame(ctx, name, d.stream.y_plane, d.stream.frame_size, out);
}

// close of a raw import: releases the frame buffer its layout lies over.
template <typename Layout>
int release_layout(fyrn_ctx *ctx, Layout &layout) {
    ctx->services.mem_free(layout.y_plane);
    layout.y_plane = nullptr;
    return 1;
}

}  // namespace stream_420p
