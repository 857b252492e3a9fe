// timecode through the binary: its help, the size checks, how several
// instances stack, and frame numbers counted before range gating.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "help_check.h"
#include "run.h"
#include "texts.h"

namespace {

// Runs the fyrn binary with the timecode filter and compares its exit status, error text and raw
// 420p output with exact expectations. Placement is checked on flat grey frames, where a luma byte
// that differs from the grey marks a row the filter drew on. Frame ranges are checked against a
// second run of the same input without a range, so the shape of the digits is never spelled out
// here. The helpers share the 80 x 40 geometry and count frames from 1, as the ranges do.
constexpr const char *timecode_help =
    "** timecode: Embed current frame number into the frame\n"
    "- Author: Tamrix\n"
    "- Version: 0.2\n"
    "  Parameters:\n"
    "  * x: X coordinate of the text (in pixels from left)\n"
    "  - Value range: -oo ... oo\n"
    "  - Default: 8\n"
    "    Negative values are interpreted as the offset from the right margin.\n"
    "  * y: Y coordinate of the text (in pixels from top)\n"
    "  - Value range: -oo ... oo\n"
    "  - Default: 8\n"
    "    Negative values are interpreted as the offset from the bottom margin.\n"
    "\n";

TEST(TimecodeE2e, Help) {
    // Help never initialises a module, so the stacking default shows as 8
    // however many instances are named.
    expect_filter_help({"timecode", "timecode:y=8"}, std::string(timecode_help) + timecode_help);
    expect_in_full_help(timecode_help);
}

TEST(TimecodeE2e, FramesSmallerThanTheBoxAreRefused) {
    struct size_case {
        const char *import;
        std::string error;
    };
    // Width is tested before height: the 2 x 2 case fails both limits but expects the width
    // message alone.
    const size_case cases[] = {
        {"420p:w=78,h=480", "[timecode] Error: Image width too small (78 < 80)!\n"},
        {"420p:w=80,h=4", "[timecode] Error: Image height too small (4 < 8)!\n"},
        {"420p:w=2,h=2,il=0", "[timecode] Error: Image width too small (2 < 80)!\n"},
    };
    for (const size_case &c : cases) {
        const run_result r = run_fyrn({"-i", c.import, "-f", "timecode", "-o", "420p"}, "");
        EXPECT_EQ(r.status, 1) << c.import;
        // The whole error text is compared, so the filter's own message must come first and
        // nothing else may be printed.
        EXPECT_EQ(r.err, c.error + "[fyrn_init] Error: Init failed on 'timecode'!\n");
    }
    // 80 x 8 is the smallest size accepted, exactly on both limits, and must start without a word.
    const run_result r = run_fyrn({"-i", "420p:w=80,h=8", "-f", "timecode", "-o", "420p"}, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

// A flat grey stream, so every pixel the filter draws shows in the luma.
constexpr int w = 80, h = 40;
constexpr size_t luma_bytes = w * h;
// 80 x 40 gives 3200 luma bytes, and the two quarter-size chroma planes add 1600, so a frame is
// 4800 bytes.
constexpr size_t frame_bytes = luma_bytes * 3 / 2;

std::string grey_frames(int n) {
    std::string frame(frame_bytes, static_cast<char>(128));
    // Overwrites just the luma, keeping the length; the chroma after it stays at the neutral 128.
    frame.replace(0, luma_bytes, luma_bytes, static_cast<char>(100));
    std::string s;
    for (int i = 0; i < n; ++i) s += frame;
    return s;
}

// Rows of frame n (1-based) whose luma differs from the grey.
std::set<int> drawn_rows(const std::string &out, int n) {
    std::set<int> rows;
    // Frame n must be present in full, since the indexing below is unchecked. Frame 2 starts at
    // byte 4800.
    const size_t base = static_cast<size_t>(n - 1) * frame_bytes;
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
            if (out[base + static_cast<size_t>(r) * w + c] != 100) rows.insert(r);
    return rows;
}

// Rows covered by eight-row boxes with the given tops: {8, 16} gives 8 to 23. Overlapping boxes
// merge, as they do in drawn_rows, so the order of the tops does not matter.
std::set<int> box_rows(std::initializer_list<int> tops) {
    std::set<int> rows;
    for (int top : tops)
        for (int r = top; r < top + 8; ++r) rows.insert(r);
    return rows;
}

TEST(TimecodeE2e, InstancesWithoutYStackEightRowsApart) {
    struct stack_case {
        std::vector<std::string> filters;
        std::set<int> rows;
    };
    // An explicit y that differs from the current default leaves it alone, so the instance after
    // y=20 still lands on 8. With y=-1 the top is 40 - 8 - 1 = 31.
    const stack_case cases[] = {
        {{"timecode"}, box_rows({8})},
        {{"timecode", "timecode"}, box_rows({8, 16})},
        {{"timecode", "timecode", "timecode:x=0", "timecode"}, box_rows({8, 16, 24, 32})},
        // An explicit y equal to the current default still moves the next one.
        {{"timecode:y=8", "timecode"}, box_rows({8, 16})},
        {{"timecode", "timecode:y=16", "timecode"}, box_rows({8, 16, 24})},
        {{"timecode:y=20", "timecode"}, box_rows({20, 8})},
        {{"timecode:y=-1", "timecode"}, box_rows({31, 8})},
        // The default keeps rising past the frame; each box is clamped to
        // the last eight rows.
        {{"timecode", "timecode", "timecode", "timecode", "timecode", "timecode"},
         box_rows({8, 16, 24, 32})},
    };
    for (const stack_case &c : cases) {
        std::vector<std::string> args = {"-i", "420p:w=80,h=40", "-o", "420p"};
        std::string label;
        for (const std::string &f : c.filters) {
            args.insert(args.end(), {"-f", f});
            label += f + " ";
        }
        const run_result r = run_fyrn(args, grey_frames(1));
        // Stops here on failure, because drawn_rows would read past the end of a short output.
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(drawn_rows(r.out, 1), c.rows) << label;
    }
}

// Runs fyrn and expects success, silence and output as long as the input, since timecode neither
// adds nor drops frames. The checks don't stop the caller, which gets the output either way.
std::string run_ok(const std::vector<std::string> &args, const std::string &input) {
    const run_result r = run_fyrn(args, input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.size(), input.size());
    return r.out;
}

std::string frame(const std::string &stream, int n, size_t bytes) {
    // Frame 1 starts at byte 0; substr throws if the start lies beyond the stream's end.
    return stream.substr(static_cast<size_t>(n - 1) * bytes, bytes);
}

TEST(TimecodeE2e, RangesSeeNumbersCountedBeforeGating) {
    // 150 frames against the range 100-200: 1 to 99 untouched, 100 to 150
    // carry the same numbers as without a range.
    const std::string clip = run_clipgen({"-w", "96", "-h", "16", "-n", "150", "-s", "7"});
    const size_t bytes = 96 * 16 * 3 / 2;
    const std::vector<std::string> io = {"-i", "420p:w=96,h=16", "-o", "420p"};
    std::vector<std::string> ranged = io, plain = io;
    ranged.insert(ranged.end(), {"-f", "timecode@100-200:x=10,y=0"});
    plain.insert(plain.end(), {"-f", "timecode:x=10,y=0"});
    const std::string a = run_ok(ranged, clip);
    const std::string b = run_ok(plain, clip);
    ASSERT_EQ(a.size(), clip.size());
    for (int n = 1; n <= 150; ++n) {
        // If the count began at the gate, frame 100 would carry the number 1 and differ from the
        // plain run.
        const std::string &want = n < 100 ? clip : b;
        EXPECT_TRUE(frame(a, n, bytes) == frame(want, n, bytes)) << "frame " << n;
    }
    // Shows that the filter really draws here; otherwise the loop above would pass even if it did
    // nothing.
    EXPECT_NE(frame(b, 100, bytes), frame(clip, 100, bytes));
    EXPECT_NE(frame(b, 100, bytes), frame(b, 150, bytes));
}

TEST(TimecodeE2e, TwoInstancesWithTheirOwnRanges) {
    const std::string grey = grey_frames(7);
    const std::vector<std::string> io = {"-i", "420p:w=80,h=40", "-o", "420p"};
    auto with = [&](std::initializer_list<std::string> filters) {
        std::vector<std::string> args = io;
        for (const std::string &f : filters) args.insert(args.end(), {"-f", f});
        return run_ok(args, grey);
    };
    const std::string both = with({"timecode@1-3:y=0", "timecode@3-5,7:y=24"});
    const std::string top = with({"timecode:y=0"});
    const std::string bottom = with({"timecode:y=24"});
    for (int n = 1; n <= 7; ++n) {
        // Frame 3 lies in both ranges and gets both boxes; frame 6 lies in neither and must stay
        // plain grey.
        const bool in_top = n <= 3, in_bottom = (n >= 3 && n <= 5) || n == 7;
        // Each box's rows come from the run that draws it on every frame.
        std::string want = frame(grey, n, frame_bytes);
        // The offsets count luma bytes: eight rows are 640 bytes and row 24 starts at 1920. Chroma
        // is left from the grey frame, so the comparison also fails if a box touches it.
        if (in_top) want.replace(0, 8 * w, frame(top, n, frame_bytes), 0, 8 * w);
        if (in_bottom) want.replace(24 * w, 8 * w, frame(bottom, n, frame_bytes), 24 * w, 8 * w);
        EXPECT_TRUE(frame(both, n, frame_bytes) == want) << "frame " << n;
        std::set<int> rows;
        if (in_top) rows.merge(box_rows({0}));
        if (in_bottom) rows.merge(box_rows({24}));
        // Checks the rows independently of the reference runs, which would share any misplacement
        // with the run under test.
        EXPECT_EQ(drawn_rows(both, n), rows) << "frame " << n;
    }
}

}  // namespace
