// setcolor through the binary: its help, whole streams and frame ranges.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "help_check.h"
#include "run.h"
#include "texts.h"

namespace {

// The exact text that the Help test looks for twice, in the help of the filter alone and in the
// full help, so a change of wording, default or version in the filter has to be repeated here.
constexpr const char *setcolor_help =
    "** setcolor: Fill color planes with given color values\n"
    "- Author: Tamrix\n"
    "- Version: 0.2\n"
    "    You can get greyscale effect with cb=128,cr=128\n"
    "    and sepia effect with cb=114,cr=144.\n"
    "  Parameters:\n"
    "  * yy: Luma fill value\n"
    "  - Value range: -1 ... 255\n"
    "  - Default: -1\n"
    "    '-1' means don't fill.\n"
    "    In 8-bit code values at every sample depth.\n"
    "  * cb: Blue plane fill value\n"
    "  - Value range: -1 ... 255\n"
    "  - Default: -1\n"
    "    '-1' means don't fill.\n"
    "    In 8-bit code values at every sample depth.\n"
    "  * cr: Red plane fill value\n"
    "  - Value range: -1 ... 255\n"
    "  - Default: -1\n"
    "    '-1' means don't fill.\n"
    "    In 8-bit code values at every sample depth.\n"
    "\n";

// The import strings in the tests below spell out w=16,h=8 by hand, so a new size has to be
// changed there too.
constexpr int w = 16, h = 8;
// One 4:2:0 frame is 192 bytes: 128 of luma, then 32 of Cb and 32 of Cr.
constexpr size_t frame_bytes = w * h * 3 / 2;
constexpr size_t luma_bytes = w * h;
constexpr size_t chroma_bytes = luma_bytes / 4;
constexpr int frames = 10;

TEST(SetcolorE2e, Help) {
    expect_filter_help({"setcolor:yy=3"}, setcolor_help);
    expect_in_full_help(setcolor_help);
}

struct range_case {
    std::string spec;
    // An empty optional means that the plane must come out as it went in.
    std::optional<uint8_t> y, cb, cr;  // fills of the frames in range
    std::set<size_t> changed;          // 1-based frame numbers
};

// Found by GoogleTest through the namespace of range_case; a failing case then shows its spec
// instead of raw bytes.
void PrintTo(const range_case &c, std::ostream *os) { *os << c.spec; }

class SetcolorRangesE2e : public testing::TestWithParam<range_case> {};

TEST_P(SetcolorRangesE2e, ChangesOnlyTheFramesInItsRanges) {
    const range_case &c = GetParam();
    // The expected bytes do not depend on il, so both settings must give the same output.
    for (const char *il : {"0", "1"}) {
        const std::string input = random_bytes(frame_bytes * frames, 77);
        const std::string import = "420p:w=16,h=8,il=" + std::string(il);
        const run_result r = run_fyrn({"-i", import, "-f", c.spec, "-o", "420p"}, input);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        // Stops here on a short output, since substr below throws when a frame starts past the
        // end.
        ASSERT_EQ(r.out.size(), input.size());
        for (size_t n = 1; n <= frames; ++n) {
            std::string expected = input.substr((n - 1) * frame_bytes, frame_bytes);
            if (c.changed.count(n)) {
                if (c.y) expected.replace(0, luma_bytes, luma_bytes, static_cast<char>(*c.y));
                // Planes follow each other within the frame: Cb covers bytes 128 to 159, Cr 160 to
                // 191.
                if (c.cb)
                    expected.replace(luma_bytes, chroma_bytes, chroma_bytes, static_cast<char>(*c.cb));
                if (c.cr)
                    expected.replace(luma_bytes + chroma_bytes, chroma_bytes, chroma_bytes,
                                     static_cast<char>(*c.cr));
            }
            EXPECT_EQ(r.out.substr((n - 1) * frame_bytes, frame_bytes), expected)
                << c.spec << " il=" << il << " frame " << n;
        }
    }
}

// Has to list every number from 1 to frames.
const std::set<size_t> all = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

// Fills outside 0 to 255 are expected to wrap to a byte: 300 - 256 = 44 and 256 - 2 = 254. Ranges
// may come in any order, and one reaching past the tenth frame just ends there.
INSTANTIATE_TEST_SUITE_P(
    Streams, SetcolorRangesE2e,
    testing::Values(range_case{"setcolor", {}, {}, {}, {}},
                    range_case{"setcolor:yy=300", 44, {}, {}, all},
                    range_case{"setcolor:yy=-2,cb=128,cr=128", 254, 128, 128, all},
                    range_case{"setcolor@5:yy=0", 0, {}, {}, {5}},
                    range_case{"setcolor@1-3,7:yy=0", 0, {}, {}, {1, 2, 3, 7}},
                    range_case{"setcolor@7,2-3,1:cb=114,cr=144", {}, 114, 144, {1, 2, 3, 7}},
                    range_case{"setcolor@9-100:yy=0", 0, {}, {}, {9, 10}},
                    range_case{"setcolor@11:yy=0", 0, {}, {}, {}}));

TEST(SetcolorE2e, BadRangeListsAreRefusedWithBothLines) {
    const std::string input = random_bytes(frame_bytes * 2, 5);
    // Frame 0, a reversed range, an empty item, a range from 0, an open end and a non-number.
    for (const std::string ranges : {"0", "5-3", "5,,6", "0-5", "5-", "x"}) {
        const std::string spec = "setcolor@" + ranges + ":yy=0";
        const run_result r = run_fyrn({"-i", "420p:w=16,h=8", "-f", spec, "-o", "420p"}, input);
        EXPECT_EQ(r.status, 1) << spec;
        EXPECT_EQ(r.out, "") << spec;
        // The first line quotes all that follows the '@', parameters included, and the second the
        // whole spec: '5-3:yy=0', then 'setcolor@5-3:yy=0'.
        EXPECT_EQ(r.err, "[create_module] Error: Invalid range specification: '" + ranges +
                             ":yy=0'\n[fyrn_create_filter] Error: Unknown filter module: '" +
                             spec + "'!\n");
    }
}

}  // namespace
