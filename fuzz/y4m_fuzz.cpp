// YUV4MPEG2 streams. The input is a stream: its first line goes through the
// header parser, which must read back what the formatter writes of it; the
// whole stream then runs through the program's y4m import and export.
#include <cstring>
#include <string_view>

#include "fuzz/fuzz_run.h"
#include "image/text.h"
#include "image/y4m.h"

namespace {

void check(bool promise) {
    if (!promise) __builtin_trap();
}

bool same(const y4m::header &a, const y4m::header &b) {
    return a.width == b.width && a.height == b.height && a.fps == b.fps && a.fps_div == b.fps_div &&
           a.il == b.il && a.aspect == b.aspect && a.aspect_div == b.aspect_div && a.siting == b.siting &&
           a.bits == b.bits &&
           a.color_range == b.color_range;
}

// A quoted field shows no control byte, and every byte of it somehow.
void check_escaped(std::string_view field) {
    static char shown[y4m::max_escaped];
    const int n = escape_text(field, shown, static_cast<int>(sizeof shown));
    check(n >= static_cast<int>(field.size()) && n <= 4 * static_cast<int>(field.size()) && shown[n] == '\0');
    for (int k = 0; k < n; ++k) {
        const auto byte = static_cast<unsigned char>(shown[k]);
        check(byte >= 0x20 && byte != 0x7f);
    }
}

void round_trip(std::string_view stream) {
    const size_t newline = stream.find('\n');
    const std::string_view line = stream.substr(0, newline);
    y4m::header parsed;
    const y4m::parse_result result = y4m::parse_header(line, parsed);
    if (line.size() < static_cast<size_t>(y4m::max_line)) check_escaped(result.tag);
    if (result.error != y4m::status::ok) return;
    // The forms the formatter writes.
    parsed.il = parsed.il == y4m::interlace::progressive    ? y4m::interlace::progressive
                : parsed.il == y4m::interlace::bottom_first ? y4m::interlace::bottom_first
                                                            : y4m::interlace::top_first;
    switch (parsed.siting) {
    case y4m::chroma::c420:
        if (parsed.bits != 8) break;  // the deep 4:2:0 tags state no siting
        parsed.siting = y4m::chroma::c420jpeg;
        break;
    case y4m::chroma::c420mpeg2:
    case y4m::chroma::c422:
    case y4m::chroma::c411:
    case y4m::chroma::c444:
        break;
    default:
        parsed.siting = y4m::chroma::c420jpeg;
    }
    char text[y4m::max_line];
    const int n = y4m::format_header(parsed, text, static_cast<int>(sizeof text));
    check(n > 0 && text[n - 1] == '\n');
    y4m::header again;
    check(y4m::parse_header(std::string_view(text, static_cast<size_t>(n - 1)), again).error == y4m::status::ok);
    check(same(parsed, again));

    // A frame line right after the header.
    if (newline != std::string_view::npos) {
        const y4m::marker_scan scan = y4m::scan_marker(stream.substr(newline + 1));
        if (scan.state == y4m::marker_state::complete)
            check(scan.length > 0 && scan.length <= y4m::max_line &&
                  stream[newline + static_cast<size_t>(scan.length)] == '\n');
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view stream(reinterpret_cast<const char *>(data), size);
    round_trip(stream);
    // The last byte picks the export; it stays part of the stream.
    const bool to_null = size > 0 && (data[size - 1] & 1);
    const int status = fuzz_run({"-i", "y4m", "-o", to_null ? "null" : "y4m"}, stream);
    check(status == 0 || status == 1);
    return 0;
}
