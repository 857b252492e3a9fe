// The formats that frames come in and go out as, one row each: the planar
// chroma formats with their grids, names and depths, and the YUV4MPEG2 C
// tags that name them in a stream. The layout, the conversions, the stream
// modules, their messages and the filters that care about the chroma grid
// all read these instead of asking format by format.
#pragma once

#include <string_view>

#include "include/fyrn.h"

namespace formats {

struct format {
    int chroma_format;         // fyrn_chroma_*
    std::string_view name;     // the raw modules' name: -i 422p, -o 422p
    std::string_view label;    // as messages and help texts write it
    int x_shift;               // chroma columns: width >> x_shift (rounded up)
    int y_shift;               // chroma lines: height >> y_shift (rounded up)
    bool siting;               // centred or co-sited chroma: a horizontal choice
    std::string_view pix_fmt;  // the same layout in ffmpeg's -pix_fmt, 8 bits
    int max_bits;              // deepest stream samples of the format: 16, or 8 (4:1:1)
};

inline constexpr format table[] = {
    {fyrn_chroma_420, "420p", "4:2:0", 1, 1, true, "yuv420p", 16},
    {fyrn_chroma_422, "422p", "4:2:2", 1, 0, true, "yuv422p", 16},
    {fyrn_chroma_411, "411p", "4:1:1", 2, 0, true, "yuv411p", 8},
    {fyrn_chroma_444, "444p", "4:4:4", 0, 0, false, "yuv444p", 16},
};

// The row of a chroma format, or null.
constexpr const format *find(int chroma_format) {
    for (const format &f : table)
        if (f.chroma_format == chroma_format) return &f;
    return nullptr;
}

// The index of a chroma format's row (the format must have one).
constexpr int index_of(int chroma_format) {
    int k = 0;
    while (table[k].chroma_format != chroma_format) ++k;
    return k;
}

// Luma columns per chroma sample: the width must be a multiple of it (and
// even, as every frame of the chain is).
constexpr int width_step(const format &f) { return f.x_shift > 1 ? 1 << f.x_shift : 2; }

// Significant bits of a stream sample that the stream modules read and
// write; the deeper ones are held at 16 bits inside.
inline constexpr int stream_bits[] = {8, 10, 12, 14, 16};

constexpr bool valid_bits(int bits) {
    for (const int b : stream_bits)
        if (b == bits) return true;
    return false;
}

// The depth a stream of these bits is held at inside.
constexpr int depth_of_bits(int bits) { return bits > 8 ? fyrn_depth_16 : fyrn_depth_8; }

// The C tag of a YUV4MPEG2 stream, as the header parser reads it. `absent`
// and `c420` mean centred chroma, as `c420jpeg` does; 4:2:2 and 4:1:1 have
// their chroma on the left luma column of theirs. The deep tags (C420p10
// and the like) state no siting and read as C420 does: centred.
enum class y4m_chroma { absent, c420, c420jpeg, c420mpeg2, c420paldv, c422, c411, c444 };

struct y4m_tag {
    std::string_view value;  // after the letter C
    y4m_chroma chroma;
    int chroma_format;       // fyrn_chroma_*
    int bits;                // significant bits of a sample, little-endian above 8
    int mpeg1;               // siting read: 1 centred (MPEG-1), 0 co-sited (MPEG-2)
    bool written;            // the tag the export writes for its format, siting and bits
    std::string_view pix_fmt;  // ffmpeg's name of the same layout
};

inline constexpr y4m_tag y4m_tags[] = {
    {"420jpeg", y4m_chroma::c420jpeg, fyrn_chroma_420, 8, 1, true, "yuv420p"},
    {"420", y4m_chroma::c420, fyrn_chroma_420, 8, 1, false, "yuv420p"},
    {"420mpeg2", y4m_chroma::c420mpeg2, fyrn_chroma_420, 8, 0, true, "yuv420p"},
    {"420paldv", y4m_chroma::c420paldv, fyrn_chroma_420, 8, 0, false, "yuv420p"},
    {"422", y4m_chroma::c422, fyrn_chroma_422, 8, 0, true, "yuv422p"},
    {"411", y4m_chroma::c411, fyrn_chroma_411, 8, 0, true, "yuv411p"},
    {"444", y4m_chroma::c444, fyrn_chroma_444, 8, 0, true, "yuv444p"},
    {"420p10", y4m_chroma::c420, fyrn_chroma_420, 10, 1, true, "yuv420p10le"},
    {"422p10", y4m_chroma::c422, fyrn_chroma_422, 10, 0, true, "yuv422p10le"},
    {"444p10", y4m_chroma::c444, fyrn_chroma_444, 10, 0, true, "yuv444p10le"},
    {"420p12", y4m_chroma::c420, fyrn_chroma_420, 12, 1, true, "yuv420p12le"},
    {"422p12", y4m_chroma::c422, fyrn_chroma_422, 12, 0, true, "yuv422p12le"},
    {"444p12", y4m_chroma::c444, fyrn_chroma_444, 12, 0, true, "yuv444p12le"},
    {"420p14", y4m_chroma::c420, fyrn_chroma_420, 14, 1, true, "yuv420p14le"},
    {"422p14", y4m_chroma::c422, fyrn_chroma_422, 14, 0, true, "yuv422p14le"},
    {"444p14", y4m_chroma::c444, fyrn_chroma_444, 14, 0, true, "yuv444p14le"},
    {"420p16", y4m_chroma::c420, fyrn_chroma_420, 16, 1, true, "yuv420p16le"},
    {"422p16", y4m_chroma::c422, fyrn_chroma_422, 16, 0, true, "yuv422p16le"},
    {"444p16", y4m_chroma::c444, fyrn_chroma_444, 16, 0, true, "yuv444p16le"},
};

// The tag of a C value, or null.
constexpr const y4m_tag *find_tag(std::string_view value) {
    for (const y4m_tag &t : y4m_tags)
        if (t.value == value) return &t;
    return nullptr;
}

// The tag written for a chroma format, siting and bits, or null when no
// tag says it (4:1:1 deeper than 8 bits). Deep 4:2:0 has one tag for
// either siting.
constexpr const y4m_tag *written_tag(int chroma_format, bool mpeg1, int bits) {
    for (const y4m_tag &t : y4m_tags)
        if (t.written && t.chroma_format == chroma_format && t.bits == bits &&
            (bits > 8 || chroma_format != fyrn_chroma_420 || (t.mpeg1 != 0) == mpeg1))
            return &t;
    return nullptr;
}

// The chroma format of a C tag as the parser stored it.
constexpr int chroma_format_of(y4m_chroma c) {
    for (const y4m_tag &t : y4m_tags)
        if (t.chroma == c) return t.chroma_format;
    return fyrn_chroma_420;  // absent
}

}  // namespace formats
