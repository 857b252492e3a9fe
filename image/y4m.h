// YUV4MPEG2 streams: the stream header and the frame markers, parsed from
// and formatted into byte buffers. No I/O happens here, so the y4m modules
// and a fuzz target share one reading of the format.
//
// A stream is one header line, "YUV4MPEG2" and space-separated tags, then
// frames: each a "FRAME" line (it may carry tags of its own) and the raw
// planar frame bytes, exactly as in a headerless stream of its format.
#pragma once

#include <string_view>

#include "image/formats.h"

namespace y4m {

inline constexpr std::string_view magic = "YUV4MPEG2";
inline constexpr std::string_view frame_word = "FRAME";
// The frame line nearly every writer emits, and the only one written here.
inline constexpr std::string_view bare_marker = "FRAME\n";
// Longest header or frame line accepted, its newline included. Real
// headers are well below 100 bytes; the bound keeps a stream that is not
// one from being read as a line of any length.
inline constexpr int max_line = 4096;

// The `I` tag. `absent` and `unknown` (I?) read as interlaced, top field
// first, as a raw stream is by default.
enum class interlace { absent, unknown, progressive, top_first, bottom_first, mixed };

// The `C` tag: the chroma formats and depths of formats.h.
using chroma = formats::y4m_chroma;

// The chroma format (fyrn_chroma_*) of a C tag, and the 8-bit tag written
// for a chroma format and siting (only 4:2:0 has a tag of each siting).
int chroma_format(chroma c);
chroma chroma_tag(int chroma_format, bool mpeg1);

// The ffmpeg -pix_fmt that turns a stream of the C value given (without
// its letter), which cannot be read, into one that can: the same
// subsampling (4:2:0 for monochrome, 4:4:4 for anything unknown, 4:2:2 for
// deep 4:1:1) at the bits it states rounded up to ones that can be read
// (yuv420p10le for 420p9), 8 bits when it states none.
std::string_view convertible_pix_fmt(std::string_view c_value);

// The `XCOLORRANGE=` comment: of the X tags the only one that describes the
// stream rather than a frame or one tool's private data, and one that an
// encoder after fyrn needs (a full-range capture read as limited loses its
// blacks and whites).
enum class range { unknown, limited, full };

struct header {
    int width = 0;  // 0 when the tag is absent; may be negative as written
    int height = 0;
    int fps = 25;   // rate as written, 25:1 when absent; zero parts are kept
    int fps_div = 1;
    interlace il = interlace::absent;
    int aspect = 0;  // pixel aspect, 0:0 when absent or unknown
    int aspect_div = 0;
    chroma siting = chroma::absent;
    int bits = 8;  // significant bits of a sample, from the C tag
    range color_range = range::unknown;
};

enum class status {
    ok,
    no_magic,      // the line does not start with the magic and a blank
    bad_tag,       // a W, H, F, I, A or C value that does not parse
    unsupported,   // a C tag that is none of formats.h
};

struct parse_result {
    status error = status::ok;
    std::string_view tag;  // the offending field, tag letter first, when not ok
};

// Parses a header line given without its newline. W, H and F values are
// stored as written (the caller applies its size and rate rules); unknown
// tags and X comments other than XCOLORRANGE=FULL|LIMITED are skipped, a
// repeated tag overrides the earlier one.
parse_result parse_header(std::string_view line, header &out);

// True while `bytes` may still become a line that starts with `word`: a
// prefix of the word, or the word followed by a blank or a newline (and
// anything after that).
bool starts_like(std::string_view bytes, std::string_view word);

// Where a frame line stands in the bytes read at the start of a frame.
enum class marker_state {
    complete,  // `length` bytes, the newline included, form a good marker
    partial,   // a good beginning without its newline yet
    damaged,   // not "FRAME" followed by a blank or a newline
    too_long,  // no newline within max_line bytes
};
struct marker_scan {
    marker_state state;
    int length;  // for complete markers
};
marker_scan scan_marker(std::string_view bytes);

// Writes the header line, newline included, as "YUV4MPEG2 W H F I A C",
// followed by XCOLORRANGE when the range is known, into out; returns its
// length, or 0 when out is too small or no tag says the chroma format and
// bits. `il` must be progressive, top_first or bottom_first; `siting` names
// the chroma format, and for 4:2:0 at 8 bits c420mpeg2 the MPEG-2 siting,
// any other 4:2:0 value the MPEG-1 one.
int format_header(const header &h, char *out, int size);

// Room that escape_text (image/text.h) needs for a field of a header line.
inline constexpr int max_escaped = 4 * max_line + 1;

}  // namespace y4m
