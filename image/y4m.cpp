// YUV4MPEG2 header and frame-marker parsing and formatting.
#include "image/y4m.h"

#include <charconv>
#include <cstdio>

#include "include/fyrn.h"

namespace y4m {
namespace {

// A whole decimal int: an optional minus sign and digits, nothing else.
bool parse_int(std::string_view text, int &value) {
    if (text.empty()) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must reach the end of the text, so "30x" is refused, yet value already holds 30
    // by then. A number too large for an int is refused through error.
    return error == std::errc() && end == text.data() + text.size();
}

// "num:den" with both parts whole ints.
bool parse_ratio(std::string_view text, int &num, int &den) {
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    // A second colon falls into the den part and fails there, so "4:3:2" is refused; num may have
    // been stored all the same.
    return parse_int(text.substr(0, colon), num) && parse_int(text.substr(colon + 1), den);
}

struct interlace_code {
    char code;
    interlace il;
};
constexpr interlace_code interlace_codes[] = {
    {'p', interlace::progressive}, {'t', interlace::top_first}, {'b', interlace::bottom_first},
    {'m', interlace::mixed},       {'?', interlace::unknown},
};

// One field: its tag letter and value, stored into out when it parses.
parse_result parse_field(std::string_view field, header &out) {
    // The field must not be empty, as its first character is read unchecked; parse_header skips
    // empty ones.
    const std::string_view value = field.substr(1);
    const parse_result bad{status::bad_tag, field};
    switch (field[0]) {
    case 'W':
        return parse_int(value, out.width) ? parse_result{} : bad;
    case 'H':
        return parse_int(value, out.height) ? parse_result{} : bad;
    case 'F':
        return parse_ratio(value, out.fps, out.fps_div) ? parse_result{} : bad;
    case 'A': {
        int num = 0, den = 0;
        // The parts go through locals, so a refused aspect leaves out unchanged, which the width,
        // height and rate above do not promise. Zero is let through, so 0:0 is accepted.
        if (!parse_ratio(value, num, den) || num < 0 || den < 0) return bad;
        out.aspect = num;
        out.aspect_div = den;
        return {};
    }
    case 'I':
        if (value.size() == 1)
            for (const interlace_code &c : interlace_codes)
                if (c.code == value[0]) {
                    out.il = c.il;
                    return {};
                }
        return bad;
    case 'C':
        if (const formats::y4m_tag *t = formats::find_tag(value)) {
            out.siting = t->chroma;
            out.bits = t->bits;
            return {};
        }
        // A C value that the tag table lacks gets its own status, so that the caller can tell it
        // from a malformed tag.
        return {status::unsupported, field};
    case 'X':
        if (value == "COLORRANGE=FULL") out.color_range = range::full;
        else if (value == "COLORRANGE=LIMITED") out.color_range = range::limited;
        return {};  // other comments are frame data or one tool's own
    default:  // tags of later extensions
        return {};
    }
}

}  // namespace

int chroma_format(chroma c) { return formats::chroma_format_of(c); }

chroma chroma_tag(int chroma_format, bool mpeg1) {
    // The tag is looked up at 8 bits whatever the stream's depth, since just its siting is wanted;
    // a format without a tag falls back to c420jpeg.
    const formats::y4m_tag *t = formats::written_tag(chroma_format, mpeg1, 8);
    return t ? t->chroma : chroma::c420jpeg;
}

std::string_view convertible_pix_fmt(std::string_view c_value) {
    // The subsampling the value starts with (monochrome has no chroma to
    // keep: any 4:2:0 will do; anything unknown keeps every sample in 4:4:4).
    int chroma_format = fyrn_chroma_444;
    std::string_view rest = c_value;
    bool known = true;
    if (rest.starts_with("mono")) {
        chroma_format = fyrn_chroma_420;
        rest.remove_prefix(4);
    } else {
        for (const formats::format &f : formats::table) {
            // The last character of the table's name is left out of the match; a "p" in the value
            // is taken off later, so values with and without it are both read.
            const std::string_view digits = f.name.substr(0, f.name.size() - 1);
            if (rest.starts_with(digits)) {
                chroma_format = f.chroma_format;
                rest.remove_prefix(digits.size());
                break;
            }
        }
        // A matched 4:4:4 and no match at all both leave chroma_format at 4:4:4; only the match
        // has shortened rest, which tells them apart.
        known = chroma_format != fyrn_chroma_444 || rest.size() < c_value.size();
    }
    // Digits in an unknown value are not taken for a depth: with rest empty, bits stays 0 and the
    // result is 8-bit.
    if (!known) rest = {};
    // Its bits, when it says them ("p9", "10"), up to the next that can be
    // read, so that none is lost.
    if (rest.starts_with('p')) rest.remove_prefix(1);
    int bits = 0;
    for (const char c : rest) {
        // Stopping once bits is above 16 bounds the number at 10 * 16 + 9 = 169, so a long run of
        // digits cannot overflow.
        if (c < '0' || c > '9' || bits > 16) break;
        bits = 10 * bits + (c - '0');
    }
    int to = 8;
    if (bits > 8) {
        to = 16;
        // The first depth that is enough wins, which is the nearest one only while stream_bits
        // runs upwards. A value above them all stays at 16.
        for (const int b : formats::stream_bits)
            if (b >= bits) {
                to = b;
                break;
            }
    }
    // 4:1:1 is 8-bit only: deeper samples keep their bits in 4:2:2.
    if (to > formats::find(chroma_format)->max_bits) chroma_format = fyrn_chroma_422;
    const formats::y4m_tag *t = formats::written_tag(chroma_format, true, to);
    return t->pix_fmt;
}

// Fields the line lacks keep what out held before, so the caller sets the defaults. A repeated tag
// overrides the earlier one, and after an error the fields before it remain stored. The line must
// come without its newline, which would otherwise stick to the last field.
parse_result parse_header(std::string_view line, header &out) {
    // A blank or the end must follow the magic, so a longer word that merely begins with it is
    // refused.
    if (!line.starts_with(magic) || (line.size() > magic.size() && line[magic.size()] != ' '))
        return {status::no_magic, {}};
    std::string_view rest = line.substr(magic.size());
    while (!rest.empty()) {
        const size_t blank = rest.find(' ');
        const std::string_view field = rest.substr(0, blank);
        rest = blank == std::string_view::npos ? std::string_view{} : rest.substr(blank + 1);
        if (field.empty()) continue;  // a doubled blank
        const parse_result r = parse_field(field, out);
        if (r.error != status::ok) return r;
    }
    return {};
}

bool starts_like(std::string_view bytes, std::string_view word) {
    // Bytes shorter than the word, even none, pass as long as they could still grow into it: for
    // FRAME, "FRA" passes. Once there are more, a blank or newline must follow, so "FRAMES" fails.
    if (bytes.size() <= word.size()) return word.starts_with(bytes);
    return bytes.starts_with(word) && (bytes[word.size()] == ' ' || bytes[word.size()] == '\n');
}

marker_scan scan_marker(std::string_view bytes) {
    // The head is checked before any search for a newline, so damaged data is reported at once and
    // not after a whole line of waiting.
    const std::string_view head = bytes.substr(0, frame_word.size() + 1);
    if (!starts_like(head, frame_word)) return {marker_state::damaged, 0};
    const std::string_view window = bytes.substr(0, max_line);
    const size_t newline = window.find('\n');
    if (newline != std::string_view::npos) return {marker_state::complete, static_cast<int>(newline) + 1};
    // Without a newline in a full window more input cannot help; a shorter window may still be
    // completed, so the caller reads on and scans again from the marker's start.
    if (window.size() == static_cast<size_t>(max_line)) return {marker_state::too_long, 0};
    return {marker_state::partial, 0};
}

int format_header(const header &h, char *out, int size) {
    // Mixed and unknown are written as top field first, so they do not survive being written and
    // parsed again.
    const char il = h.il == interlace::progressive ? 'p' : h.il == interlace::bottom_first ? 'b' : 't';
    const formats::y4m_tag *tag =
        formats::written_tag(chroma_format(h.siting), h.siting != chroma::c420mpeg2, h.bits);
    if (!tag) return 0;
    const char *color_range = h.color_range == range::full      ? " XCOLORRANGE=FULL"
                              : h.color_range == range::limited ? " XCOLORRANGE=LIMITED"
                                                                : "";
    const int n = std::snprintf(out, static_cast<size_t>(size), "%.*s W%d H%d F%d:%d I%c A%d:%d C%.*s%s\n",
                                static_cast<int>(magic.size()), magic.data(), h.width, h.height, h.fps,
                                h.fps_div, il, h.aspect, h.aspect_div, static_cast<int>(tag->value.size()),
                                tag->value.data(), color_range);
    // snprintf returns the length it wanted, so n equal to size already means the last character
    // was lost to the NUL. The result is then 0, though out holds the cut line.
    return n > 0 && n < size ? n : 0;
}

}  // namespace y4m
