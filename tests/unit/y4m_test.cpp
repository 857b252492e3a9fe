// YUV4MPEG2 header parsing and formatting, and the frame-line scan.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "include/fyrn.h"
#include "image/text.h"
#include "image/y4m.h"

namespace {

using y4m::chroma;
using y4m::interlace;
using y4m::status;

}  // namespace

// The rows also fix the defaults: a tag missing from the line must leave its field at 25:1 for the
// rate, absent for interlacing and siting, and 0:0 for the aspect. Colour range has a test of its
// own below.
TEST(Y4mHeader, GoodHeaders) {
    struct row {
        std::string line;
        int w, h, fps, fps_div;
        interlace il;
        int aspect, aspect_div;
        chroma siting;
    };
    // Tags may come in any order, and the last of a repeated tag wins: W8 followed by W16 gives
    // width 16. The magic alone is a good header with size 0x0, so a successful parse does not
    // mean that the size is usable.
    const row rows[] = {
        {"YUV4MPEG2 W720 H480 F30000:1001 It A10:11 C420mpeg2", 720, 480, 30000, 1001, interlace::top_first, 10, 11,
         chroma::c420mpeg2},
        // Only the size: the rest keeps the defaults.
        {"YUV4MPEG2 W64 H48", 64, 48, 25, 1, interlace::absent, 0, 0, chroma::absent},
        {"YUV4MPEG2 C420jpeg Ib H2 W4 A0:0 F24:1", 4, 2, 24, 1, interlace::bottom_first, 0, 0, chroma::c420jpeg},
        {"YUV4MPEG2 W8 H8 Ip C420", 8, 8, 25, 1, interlace::progressive, 0, 0, chroma::c420},
        {"YUV4MPEG2 W8 H8 Im C420paldv", 8, 8, 25, 1, interlace::mixed, 0, 0, chroma::c420paldv},
        {"YUV4MPEG2 W8 H8 I?", 8, 8, 25, 1, interlace::unknown, 0, 0, chroma::absent},
        {"YUV4MPEG2 W720 H480 Ib C411", 720, 480, 25, 1, interlace::bottom_first, 0, 0, chroma::c411},
        {"YUV4MPEG2 W8 H6 C422 Ip", 8, 6, 25, 1, interlace::progressive, 0, 0, chroma::c422},
        {"YUV4MPEG2 W8 H8 C444", 8, 8, 25, 1, interlace::absent, 0, 0, chroma::c444},
        // Comments and unknown tags are skipped, doubled blanks too; a
        // repeated tag overrides.
        {"YUV4MPEG2 W8 XYSCSS=420JPEG  H8 Zwhatever XCOLORRANGE=LIMITED W16", 16, 8, 25, 1, interlace::absent, 0, 0,
         chroma::absent},
        // Values the size and rate rules refuse later still parse.
        {"YUV4MPEG2 W-2 H0 F0:1", -2, 0, 0, 1, interlace::absent, 0, 0, chroma::absent},
        {"YUV4MPEG2", 0, 0, 25, 1, interlace::absent, 0, 0, chroma::absent},
    };
    for (const row &r : rows) {
        // A fresh header for each row, because the defaults are part of what is checked and values
        // left from the row before would hide a missing one.
        y4m::header h;
        const y4m::parse_result p = y4m::parse_header(r.line, h);
        // Stops at the first line that does not parse, as the fields compared below would mean
        // nothing.
        ASSERT_EQ(p.error, status::ok) << r.line;
        EXPECT_EQ(h.width, r.w) << r.line;
        EXPECT_EQ(h.height, r.h) << r.line;
        EXPECT_EQ(h.fps, r.fps) << r.line;
        EXPECT_EQ(h.fps_div, r.fps_div) << r.line;
        EXPECT_EQ(h.il, r.il) << r.line;
        EXPECT_EQ(h.aspect, r.aspect) << r.line;
        EXPECT_EQ(h.aspect_div, r.aspect_div) << r.line;
        EXPECT_EQ(h.siting, r.siting) << r.line;
    }
}

// Three kinds of refusal are kept apart: no magic, which names no tag; a tag whose value is
// malformed; and a chroma tag that is not one of the known ones.
TEST(Y4mHeader, BadHeadersNameTheTag) {
    struct row {
        std::string line;
        status error;
        std::string tag;
    };
    // The magic must match in case and end at a blank or the end of the line, so "YUV4MPEG2W8" has
    // none. A carriage return stays in the last tag and spoils it, 99999999999 does not fit a
    // 32-bit int, and a rate needs a number on both sides of the colon. Chroma names match whole
    // and in case: C420JPEG and a bare C are unsupported, not bad_tag.
    const row rows[] = {
        {"", status::no_magic, ""},
        {"YUV4MPEG", status::no_magic, ""},
        {"YUV4MPEG2W8 H8", status::no_magic, ""},
        {"yuv4mpeg2 W8 H8", status::no_magic, ""},
        {"YUV4MPEG2 Wabc H8", status::bad_tag, "Wabc"},
        {"YUV4MPEG2 W H8", status::bad_tag, "W"},
        {"YUV4MPEG2 W8 H8\r", status::bad_tag, "H8\r"},
        {"YUV4MPEG2 W99999999999 H8", status::bad_tag, "W99999999999"},
        {"YUV4MPEG2 W8 H8 F30", status::bad_tag, "F30"},
        {"YUV4MPEG2 W8 H8 F30:", status::bad_tag, "F30:"},
        {"YUV4MPEG2 W8 H8 F:1", status::bad_tag, "F:1"},
        {"YUV4MPEG2 W8 H8 A-1:1", status::bad_tag, "A-1:1"},
        {"YUV4MPEG2 W8 H8 Ix", status::bad_tag, "Ix"},
        {"YUV4MPEG2 W8 H8 Itb", status::bad_tag, "Itb"},
        {"YUV4MPEG2 W8 H8 I", status::bad_tag, "I"},
        {"YUV4MPEG2 W8 H8 C422p9", status::unsupported, "C422p9"},
        {"YUV4MPEG2 W8 H8 C444alpha", status::unsupported, "C444alpha"},
        {"YUV4MPEG2 W8 H8 Cmono", status::unsupported, "Cmono"},
        {"YUV4MPEG2 W8 H8 C411p10", status::unsupported, "C411p10"},
        {"YUV4MPEG2 W8 H8 C420JPEG", status::unsupported, "C420JPEG"},
        {"YUV4MPEG2 W8 H8 C", status::unsupported, "C"},
    };
    for (const row &r : rows) {
        y4m::header h;
        const y4m::parse_result p = y4m::parse_header(r.line, h);
        EXPECT_EQ(p.error, r.error) << r.line;
        // The tag comes back whole, with its letter and any control character, and is empty when
        // the magic is missing.
        EXPECT_EQ(std::string(p.tag), r.tag) << r.line;
    }
}

TEST(Y4mHeader, FormatsOfTheChromaTags) {
    // A header without a C tag counts as 4:2:0.
    EXPECT_EQ(y4m::chroma_format(chroma::absent), fyrn_chroma_420);
    EXPECT_EQ(y4m::chroma_format(chroma::c420paldv), fyrn_chroma_420);
    EXPECT_EQ(y4m::chroma_format(chroma::c422), fyrn_chroma_422);
    EXPECT_EQ(y4m::chroma_format(chroma::c411), fyrn_chroma_411);
    EXPECT_EQ(y4m::chroma_format(chroma::c444), fyrn_chroma_444);
    // Several tags map to 4:2:0, so the way back needs the flag to pick between jpeg and mpeg2
    // siting.
    EXPECT_EQ(y4m::chroma_tag(fyrn_chroma_420, true), chroma::c420jpeg);
    EXPECT_EQ(y4m::chroma_tag(fyrn_chroma_420, false), chroma::c420mpeg2);
    // The other formats have one tag each: the flag must not matter, and going from tag to format
    // and back gives the same tag.
    for (const chroma c : {chroma::c422, chroma::c411, chroma::c444})
        for (const bool mpeg1 : {false, true}) EXPECT_EQ(y4m::chroma_tag(y4m::chroma_format(c), mpeg1), c);
    // What a stream that cannot be read is best converted to.
    const std::pair<const char *, const char *> conversions[] = {
        {"420p9", "yuv420p10le"},   {"422p11", "yuv422p12le"}, {"444p15", "yuv444p16le"}, {"444p32", "yuv444p16le"},
        {"444alpha", "yuv444p"},    {"411p10", "yuv422p10le"}, {"411", "yuv411p"},        {"mono", "yuv420p"},
        {"mono16", "yuv420p16le"}, {"440", "yuv444p"},       {"", "yuv444p"},
    };
    // The tag is given without its leading C. Depths go up to the next of 10, 12 and 16 bits (9 to
    // 10, 11 to 12, 15 to 16), and 32 comes down to 16. 4:1:1 above 8 bits becomes 4:2:2, mono
    // becomes 4:2:0, and 440 or an empty name falls back to 4:4:4.
    for (const auto &[tag, pix_fmt] : conversions) EXPECT_EQ(y4m::convertible_pix_fmt(tag), pix_fmt) << tag;
}

TEST(Y4mHeader, FormattedHeaderReadsBack) {
    y4m::header h;
    h.width = 720;
    h.height = 480;
    h.fps = 24000;
    h.fps_div = 1001;
    h.il = interlace::bottom_first;
    h.aspect = 40;
    h.aspect_div = 33;
    h.siting = chroma::c420mpeg2;
    char line[y4m::max_line];
    // The returned length counts the closing newline, and the text is built from that length.
    const int n = y4m::format_header(h, line, sizeof line);
    const std::string text(line, static_cast<size_t>(n));
    EXPECT_EQ(text, "YUV4MPEG2 W720 H480 F24000:1001 Ib A40:33 C420mpeg2\n");

    y4m::header back;
    // The parser takes the line without its newline, so the last character is cut off first.
    ASSERT_EQ(y4m::parse_header(text.substr(0, text.size() - 1), back).error, status::ok);
    EXPECT_EQ(back.width, 720);
    EXPECT_EQ(back.il, interlace::bottom_first);
    EXPECT_EQ(back.aspect_div, 33);
    EXPECT_EQ(back.siting, chroma::c420mpeg2);

    h.il = interlace::progressive;
    h.siting = chroma::c420jpeg;
    EXPECT_EQ(std::string(line, static_cast<size_t>(y4m::format_header(h, line, sizeof line))),
              "YUV4MPEG2 W720 H480 F24000:1001 Ip A40:33 C420jpeg\n");
    // The whole line takes 51 characters. With room for 20 the result is 0, not the length of a
    // truncated header.
    EXPECT_EQ(y4m::format_header(h, line, 20), 0);  // too small a buffer
    for (const auto &[siting, tag] : {std::pair{chroma::c422, "C422"}, {chroma::c411, "C411"}, {chroma::c444, "C444"}}) {
        h.siting = siting;
        const std::string written(line, static_cast<size_t>(y4m::format_header(h, line, sizeof line)));
        EXPECT_EQ(written, std::string("YUV4MPEG2 W720 H480 F24000:1001 Ip A40:33 ") + tag + "\n");
        // The header is reused between rounds, but each siting differs from the one before, so a
        // value left over from the last parse would fail the comparison.
        ASSERT_EQ(y4m::parse_header(written.substr(0, written.size() - 1), back).error, status::ok);
        EXPECT_EQ(back.siting, siting);
    }
}

TEST(Y4mHeader, ColourRangeComment) {
    struct row {
        std::string line;
        y4m::range range;
    };
    // The comment may stand anywhere among the tags, and the last valid one wins: FULL and then
    // LIMITED gives limited. Key and value must match exactly, in case and length, and a near miss
    // leaves the range unknown without failing the parse.
    const row rows[] = {
        {"YUV4MPEG2 W8 H8 XCOLORRANGE=FULL", y4m::range::full},
        {"YUV4MPEG2 XCOLORRANGE=LIMITED W8 H8", y4m::range::limited},
        {"YUV4MPEG2 W8 H8 XCOLORRANGE=FULL XCOLORRANGE=LIMITED", y4m::range::limited},
        // Only the two values count; other comments are not the range.
        {"YUV4MPEG2 W8 H8 XCOLORRANGE=full", y4m::range::unknown},
        {"YUV4MPEG2 W8 H8 XCOLORRANGE=FULLX", y4m::range::unknown},
        {"YUV4MPEG2 W8 H8 XYSCSS=420JPEG XCOLOR=FULL", y4m::range::unknown},
        {"YUV4MPEG2 W8 H8", y4m::range::unknown},
    };
    for (const row &r : rows) {
        y4m::header h;
        ASSERT_EQ(y4m::parse_header(r.line, h).error, status::ok) << r.line;
        EXPECT_EQ(h.color_range, r.range) << r.line;
    }

    // The other direction: a known range is written as a comment at the end of the line, and an
    // unknown one adds nothing. Rate and aspect are left unset here, so their defaults appear as
    // F25:1 and A0:0.
    y4m::header h;
    h.width = h.height = 8;
    h.il = interlace::progressive;
    h.siting = chroma::c420jpeg;
    char line[y4m::max_line];
    for (const auto &[range, text] : {std::pair{y4m::range::full, " XCOLORRANGE=FULL"},
                                      std::pair{y4m::range::limited, " XCOLORRANGE=LIMITED"},
                                      std::pair{y4m::range::unknown, ""}}) {
        h.color_range = range;
        const int n = y4m::format_header(h, line, sizeof line);
        EXPECT_EQ(std::string(line, static_cast<size_t>(n)),
                  std::string("YUV4MPEG2 W8 H8 F25:1 Ip A0:0 C420jpeg") + text + "\n");
        y4m::header back;
        ASSERT_EQ(y4m::parse_header(std::string_view(line, static_cast<size_t>(n - 1)), back).error, status::ok);
        EXPECT_EQ(back.color_range, range);
    }
}

TEST(Y4mHeader, EscapedFields) {
    struct row {
        std::string text, shown;
    };
    // The text with a zero byte needs its explicit length of 5, or the string would end at W7. Its
    // literal is in two pieces because "\020" would be read as one octal character.
    const row rows[] = {
        {"W720", "W720"},
        {"H480\r", "H480\\r"},
        {std::string("W7\0" "20", 5), "W7\\020"},
        {"F30\t1", "F30\\t1"},
        {"A\x01\x1f\x7f:1", "A\\x01\\x1f\\x7f:1"},
        {"W\\r", "W\\\\r"},                     // a backslash, not a CR
        {"C420\xc3\xa9", "C420\xc3\xa9"},  // bytes above ASCII stay as they are
        {"", ""},
    };
    for (const row &r : rows) {
        char out[64];
        const int n = escape_text(r.text, out, sizeof out);
        // Reading the buffer as a C string also checks that the output is terminated, even for
        // empty text. The length returned next leaves the terminator out.
        EXPECT_EQ(std::string(out), r.shown);
        EXPECT_EQ(n, static_cast<int>(r.shown.size()));
    }
    // A short buffer cuts between escapes, never inside one.
    char small[6];
    // "ab" and the first escape take 4 characters. The second escape would need 2 more and the
    // terminator, 7 in all for a buffer of 6. Output ends there: the "c" that would still fit is
    // not moved up.
    EXPECT_EQ(escape_text("ab\r\rcd", small, sizeof small), 4);
    EXPECT_EQ(std::string(small), "ab\\r");
    // The room for any field of a header line is enough.
    const std::string worst(y4m::max_line - 1, '\x02');
    std::string room(y4m::max_escaped, 'x');
    // Each \x02 byte grows to four characters, so a full result of 4 * (max_line - 1) shows that
    // nothing was cut.
    EXPECT_EQ(escape_text(worst, room.data(), y4m::max_escaped), 4 * (y4m::max_line - 1));
}

TEST(Y4mMarker, Scan) {
    using y4m::marker_state;
    struct row {
        std::string bytes;
        marker_state state;
        int length;
    };
    // The length includes the newline, so "FRAME" with its newline gives 6, and further newlines
    // belong to what follows the marker. Partial means that the bytes so far fit a marker but no
    // newline has come, which includes no bytes at all. In the last two rows, 6 characters,
    // max_line - 7 fillers and the newline make exactly max_line, which is still accepted; one
    // filler more is too long.
    const row rows[] = {
        {"FRAME\nabc", marker_state::complete, 6},
        {"FRAME Ib Xfoo\n\n\n", marker_state::complete, 14},
        {"FRAME", marker_state::partial, 0},
        {"FRA", marker_state::partial, 0},
        {"", marker_state::partial, 0},
        {"FRAME Ib", marker_state::partial, 0},
        {"FRAMX\n", marker_state::damaged, 0},
        {"FRAMES\n", marker_state::damaged, 0},
        {"\nFRAME\n", marker_state::damaged, 0},
        {"frame\n", marker_state::damaged, 0},
        {"FRAME " + std::string(y4m::max_line - 7, 'x') + "\n", marker_state::complete, y4m::max_line},
        {"FRAME " + std::string(y4m::max_line - 6, 'x') + "\n", marker_state::too_long, 0},
    };
    for (const row &r : rows) {
        const y4m::marker_scan s = y4m::scan_marker(r.bytes);
        EXPECT_EQ(s.state, r.state) << r.bytes.substr(0, 20);
        // The length is nonzero only for a complete marker. Messages quote 20 bytes at most, since
        // the longest rows run to max_line and beyond.
        EXPECT_EQ(s.length, r.length) << r.bytes.substr(0, 20);
    }
}
