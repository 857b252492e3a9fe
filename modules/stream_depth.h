// The sample depth of the stream modules: the significant bits of the
// samples in the stream (8, or 10 to 16 as 16-bit little-endian words) and
// the depth the chain works at (8 or 16). A frame is read or written in its
// stream form and converted to or from the chain's depth beside it: in
// place when both are held at one depth, else into a second layout.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "image/formats.h"
#include "modules/module.h"
#include "modules/param_rows.h"

namespace stream_depth {

// The rows of the depth parameters, at the offset of the value in each
// module's own record.
constexpr param_row import_bits_row(size_t offset) {
    return int_row("bits", 8, offset, "Significant bits of a sample",
                   "8, 10, 12, 14 or 16; samples of more than 8 bits are\n"
                   "16-bit little-endian words, as yuv422p10le.",
                   8, 16);
}
constexpr param_row depth_row(size_t offset) {
    return enum_row("depth", 0, offset, "Sample depth of the chain", "",
                    {{0, "- the stream's own: 8 for 8-bit samples, 16 for more;"},
                     {8, "- 8 bits (deeper samples are rounded);"},
                     {16, "- 16 bits."}});
}
constexpr param_row export_bits_row(size_t offset) {
    return int_row("bits", 0, offset, "Significant bits of a written sample",
                   "0: as the stream read; 8, 10, 12, 14 or 16, samples of more\n"
                   "than 8 bits as 16-bit little-endian words. More bits than\n"
                   "the chain's are exact scaling, fewer are rounded or dithered.",
                   0, 16);
}
constexpr param_row dither_row(size_t offset) {
    return bool_row("dither", 0, offset, "Reduction to fewer bits", "", "- round each sample;",
                    "- ordered dither, which leaves no bands on gradients.");
}

// The bits a stream of the format may have; false after the message.
inline bool check_bits(const fyrn_host &host, const char *name, const formats::format &f, int bits) {
    if (!formats::valid_bits(bits))
        return FYRN_FAIL(host, name, "Unsupported sample bits: bits=%d (8, 10, 12, 14 or 16)!\n", bits);
    if (bits > f.max_bits)
        return FYRN_FAIL(host, name, "%.*s frames are 8-bit only: bits=%d!\n", static_cast<int>(f.label.size()),
                         f.label.data(), bits);
    return true;
}

// The chain's depth from an import's depth parameter (0: the stream's own);
// 0 after the message.
inline int work_depth(const fyrn_host &host, const char *name, const formats::format &f, int bits, int depth) {
    if (depth == 0) return formats::depth_of_bits(bits);
    if (depth != fyrn_depth_8 && depth != fyrn_depth_16)
        return FYRN_FAIL(host, name, "Unsupported depth: depth=%d (8 or 16)!\n", depth);
    if (depth > f.max_bits)
        return FYRN_FAIL(host, name, "%.*s frames are 8-bit only: depth=%d!\n", static_cast<int>(f.label.size()),
                         f.label.data(), depth);
    return depth;
}

// A frame in its stream form and at the chain's depth.
struct frames {
    int bits;       // significant bits of the stream's samples
    int work_bits;  // the chain's depth: 8 or 16
    int dither;     // exports: dither where bits are fewer than work_bits
    fyrn_planar stream;
    fyrn_planar work;  // over the stream's buffer when both have one depth
    uint8_t *block;    // the allocation: room, the stream frame, the work frame
};

inline bool one_buffer(const frames &d) { return d.work.y_plane == d.stream.y_plane; }

// Lays both out over one allocation, with `room` bytes (a multiple of 64)
// in front of the stream frame; bits and work_bits are set. A size that
// does not fit ends in the out-of-memory exit, as every frame buffer does.
inline void lay_out(const fyrn_host &host, const char *name, frames &d, int chroma_format, int w, int h,
                    int room) {
    const int stream_depth = formats::depth_of_bits(d.bits);
    host.init_planar_depth(&d.stream, chroma_format, w, h, stream_depth, nullptr);
    host.init_planar_depth(&d.work, chroma_format, w, h, d.work_bits, nullptr);
    const bool separate = stream_depth != d.work_bits;
    const int64_t stream_room = (int64_t{d.stream.frame_size} + 63) / 64 * 64;
    const int64_t bytes = d.stream.frame_size == fyrn_size_overflow || d.work.frame_size == fyrn_size_overflow
                              ? -1
                              : room + stream_room + (separate ? d.work.frame_size : 0);
    d.block = static_cast<uint8_t *>(host.mem_alloc(fyrn_size(bytes), name));
    host.init_planar_depth(&d.stream, chroma_format, w, h, stream_depth, d.block + room);
    host.init_planar_depth(&d.work, chroma_format, w, h, d.work_bits,
                           separate ? d.block + room + stream_room : d.block + room);
}

inline void release(const fyrn_host &host, frames &d) {
    host.mem_free(d.block);
    d.block = nullptr;
}

// Deep samples are little-endian words in the stream; a machine of the
// other order swaps them on the way in and out.
inline void swap_order(fyrn_planar &p) {
    if constexpr (std::endian::native != std::endian::little) {
        if (p.depth != fyrn_depth_16) return;
        auto *s = reinterpret_cast<uint16_t *>(p.y_plane);
        const int64_t n = int64_t{p.samples} + 2 * int64_t{p.chroma_samples};
        for (int64_t k = 0; k < n; ++k) s[k] = static_cast<uint16_t>(s[k] << 8 | s[k] >> 8);
    }
}

// A 4:4:4 frame held at 16 bits is, plane for plane, the chain's frame:
// when the chain's three planes lie one after another as the stream's do,
// the stream converts straight into them (and words of all 16 bits move
// with no pass at all), so that no chroma step copies the frame again.
inline bool planes_direct(const frames &d, const fyrn_image *image) {
    return d.stream.chroma_format == fyrn_chroma_444 && d.work_bits == fyrn_depth_16 &&
           image->depth == fyrn_depth_16 && image->width == d.work.width && image->height == d.work.height &&
           image->cb_plane == image->y_plane + d.work.plane_size &&
           image->cr_plane == image->cb_plane + d.work.plane_size;
}

// Words of the chain's own 16 bits in the machine's order: the stream
// frame's bytes are the chain's frame's.
inline bool same_bytes(const frames &d) {
    return std::endian::native == std::endian::little && d.bits == fyrn_depth_16 && d.work_bits == fyrn_depth_16;
}

// The chain's frame as a layout of the work frame's format.
inline fyrn_planar image_planes(const frames &d, const fyrn_image *image) {
    fyrn_planar to = d.work;
    to.y_plane = image->y_plane;
    to.cb_plane = image->cb_plane;
    to.cr_plane = image->cr_plane;
    return to;
}

// Where an import reads a frame's samples into: the chain's frame itself
// where its bytes are the stream's, else the stream frame.
inline uint8_t *read_target(const frames &d, const fyrn_image *image) {
    return planes_direct(d, image) && same_bytes(d) ? image->y_plane : d.stream.y_plane;
}

// A frame of 16-bit words in a format with less chroma, held at 16 bits:
// a raw import reads its luma plane straight into the chain's frame, which
// the chroma conversion then shares (so no copy of the largest plane is
// made, and words of fewer bits are shifted where they lie), and the rest
// into the stream frame. A plane too small to show a YUV4MPEG2 header
// (which the import looks for) is read whole.
inline bool luma_read_apart(const frames &d, const fyrn_image *image) {
    return std::endian::native == std::endian::little && d.stream.chroma_format != fyrn_chroma_444 &&
           one_buffer(d) && d.work_bits == fyrn_depth_16 && image->depth == fyrn_depth_16 &&
           image->width == d.work.width && image->height == d.work.height && d.stream.plane_size >= 64;
}

// Deep samples converted in place: the luma plane goes straight between
// the stream frame and the chain's frame, which the conversion of the
// chroma then shares (the luma copy it would make is skipped), so that no
// pass of its own runs over the largest plane.
inline bool luma_direct(const frames &d, const fyrn_image *image) {
    return one_buffer(d) && d.bits != d.work_bits && image->depth == d.work_bits;
}

// After a read into `read` (read_target's, the chain's luma plane where
// luma_read_apart, or the stream frame): the stream
// frame into the work frame, whose layout comes back for the chroma
// conversion into image.
inline fyrn_planar take(const fyrn_host &host, frames &d, const fyrn_image *image, const uint8_t *read) {
    d.work.interlaced = d.stream.interlaced;
    if (planes_direct(d, image)) {
        fyrn_planar to = image_planes(d, image);
        if (read != image->y_plane) {
            swap_order(d.stream);
            host.convert_planar(&to, d.work_bits, &d.stream, d.bits, 0);
        }
        to.interlaced = d.stream.interlaced;
        return to;
    }
    if (read == image->y_plane) {  // the luma plane read apart, in machine order
        fyrn_planar to = d.work;
        to.y_plane = image->y_plane;
        if (d.bits != d.work_bits) host.convert_planar(&to, d.work_bits, &to, d.bits, 0);
        return to;
    }
    swap_order(d.stream);
    if (luma_direct(d, image)) {
        fyrn_planar to = d.work;
        to.y_plane = image->y_plane;
        host.convert_planar(&to, d.work_bits, &d.stream, d.bits, 0);
        return to;
    }
    if (!one_buffer(d)) host.convert_planar(&d.work, d.work_bits, &d.stream, d.bits, 0);
    return d.work;
}

// The layout the export's chroma conversion fills from image, for give.
inline fyrn_planar work_for(frames &d, const fyrn_image *image) {
    if (planes_direct(d, image)) return image_planes(d, image);
    fyrn_planar to = d.work;
    if (luma_direct(d, image)) to.y_plane = image->y_plane;
    return to;
}

// Whether a raw export writes the work frame (as work_for laid it out)
// as it stands, with no pass into the stream frame.
inline bool write_direct(const frames &d, const fyrn_planar &work) {
    return work.y_plane != d.work.y_plane && work.chroma_format == fyrn_chroma_444 && same_bytes(d);
}

// Before a write: the work frame (as work_for laid it out) into the
// stream frame.
inline void give(const fyrn_host &host, frames &d, const fyrn_planar &work) {
    if (work.y_plane != d.work.y_plane || !one_buffer(d) || d.bits != d.work_bits)
        host.convert_planar(&d.stream, d.bits, &work, d.work_bits, d.dither);
    swap_order(d.stream);
}

// What an import announces of the depth: the stream's bits and the chain's
// depth.
inline void announce(fyrn_ctx *ctx, const frames &d) {
    ctx->stream.bits = d.bits;
    ctx->stream.depth = d.work_bits;
}

// An export's bits from its parameter (0: the stream's), checked; 0 after
// the message.
inline int export_bits(const fyrn_ctx *ctx, const char *name, const formats::format &f, int bits) {
    const int b = bits == 0 ? ctx->stream.bits : bits;
    // A 4:1:1 export of a deep stream writes 8 bits: no deep form of it exists.
    if (bits == 0 && b > f.max_bits) return f.max_bits;
    return check_bits(ctx->services, name, f, b) ? b : 0;
}

}  // namespace stream_depth
