// The planar chroma formats that frames come in and go out as: one row of
// this table each, which the layout, the conversions, the stream modules
// and their messages all read instead of asking format by format.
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
    std::string_view pix_fmt;  // the same layout in ffmpeg's -pix_fmt
};

inline constexpr format table[] = {
    {fyrn_chroma_420, "420p", "4:2:0", 1, 1, true, "yuv420p"},
    {fyrn_chroma_422, "422p", "4:2:2", 1, 0, true, "yuv422p"},
    {fyrn_chroma_411, "411p", "4:1:1", 2, 0, true, "yuv411p"},
    {fyrn_chroma_444, "444p", "4:4:4", 0, 0, false, "yuv444p"},
};

// The row of a chroma format, or null.
constexpr const format *find(int chroma_format) {
    for (const format &f : table)
        if (f.chroma_format == chroma_format) return &f;
    return nullptr;
}

// Luma columns per chroma sample: the width must be a multiple of it (and
// even, as every frame of the chain is).
constexpr int width_step(const format &f) { return f.x_shift > 1 ? 1 << f.x_shift : 2; }

}  // namespace formats
