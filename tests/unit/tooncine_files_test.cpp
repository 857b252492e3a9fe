// The files tooncine reads and writes beside the stream: the override file,
// the timecodes and the decision log.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>
#include <fstream>
#include <sstream>
#include <string>

#include "harness.h"
#include "host/host.h"
#include "modules/text_out.h"
#include "modules/tooncine_files.h"
#include "modules/tooncine_hybrid.h"
#include "modules/tooncine_log.h"
#include "modules/tooncine_override.h"
#include "modules/tooncine_timecodes.h"

using namespace tooncine;

namespace {

// Owns one file on disk for the length of a scope: created with the given text, removed by the
// destructor. Tests use it both as input with text in it and, left empty, as a path for the code
// under test to write to.
struct temp_file {
    std::string path;
    explicit temp_file(const std::string &text = "") {
        // mkstemp puts the unique name over the X's in place, so this has to be a writable array
        // and not a pointer to a literal. The path is taken from it only afterwards.
        char name[] = "/tmp/fyrn-cine-XXXXXX";
        const int fd = mkstemp(name);
        // An ASSERT returns from its function and cannot stand in a constructor, so the failure is
        // only recorded and the branch below skips the write.
        EXPECT_GE(fd, 0);
        if (fd >= 0) {
            // The length comes from the string and not from a terminator, so text with a NUL byte
            // inside reaches the file whole.
            EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
            ::close(fd);
        }
        path = name;
    }
    ~temp_file() { std::remove(path.c_str()); }
    // The result points into path and owns nothing: the temp_file has to outlive whatever keeps
    // this value. The length leaves out the terminating NUL.
    fyrn_string value() const { return {path.c_str(), static_cast<int>(path.size())}; }
    // Opens the file anew and sees only what has reached it, so a writer that buffers must be
    // closed before its output is compared.
    std::string read() const {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

// Loads text as an override file; the error text on failure, "" on success.
std::string load(override_table &table, const std::string &text, std::string *path = nullptr) {
    temp_file file(text);
    if (path) *path = file.path;
    testing::internal::CaptureStderr();
    const bool ok = override_load(table, host_services(), "tooncine", file.value());
    std::string err = testing::internal::GetCapturedStderr();
    fyrn_release_files();
    EXPECT_EQ(ok, err.empty()) << err;
    return err;
}

// Packs the three independent decisions for a frame into three characters, with a dash where
// nothing is forced. The enum values serve as indexes into the letters, so their order matters:
// match 0, 1, 2 is c, p, n, action 0 is drop and section 0 is film. none_forced is tested first
// and is not used as an index.
std::string decisions(const override_table &t, int32_t frame) {
    const forced f = override_at(t, frame);
    std::string s;
    s += f.match == none_forced ? '-' : "cpn"[f.match];
    s += f.action == none_forced ? '-' : "dk"[f.action];
    s += f.section == none_forced ? '-' : "fv"[f.section];
    return s;
}

}  // namespace

TEST(Override, DecisionsPerFrameAndLaterLinesHold) {
    register_test_modules();
    override_table t;
    ASSERT_EQ(load(t,
                   "# hand corrections\n"
                   "\n"
                   "1-100 film\n"
                   "40-60 video   # the credits\n"
                   "  7 p\r\n"
                   "8-9\tdrop\n"
                   "50 keep\n"
                   "55-70 film\n"
                   "2147483647 n"),
              "");
    struct probe {
        int32_t frame;
        const char *want;  // match, action, section
    };
    // Later lines replace only the kind of decision they make. Frame 50 lies in "40-60 video" and
    // has its own "50 keep", so it reads "-kv"; frame 55 is in the video range too, but the later
    // "55-70 film" wins. The last two probes stand on both sides of the start of a range at the
    // largest 32-bit frame number, where an end counted one past the last frame would overflow.
    for (const probe &p : {probe{1, "--f"}, probe{7, "p-f"}, probe{8, "-df"}, probe{9, "-df"}, probe{10, "--f"},
                           probe{39, "--f"}, probe{40, "--v"}, probe{50, "-kv"}, probe{54, "--v"},
                           probe{55, "--f"}, probe{100, "--f"}, probe{101, "---"}, probe{0, "---"},
                           probe{2147483646, "---"}, probe{2147483647, "n--"}})
        EXPECT_EQ(decisions(t, p.frame), p.want) << p.frame;
    // The same table is loaded again below, so its contents are given back first, with the
    // services it was loaded with.
    override_free(t, host_services());

    // An earlier line inside a later one is hidden where they overlap only.
    ASSERT_EQ(load(t, "20-30 c\n10-40 n\n25 p\n"), "");
    for (const probe &p : {probe{9, "---"}, probe{10, "n--"}, probe{24, "n--"}, probe{25, "p--"},
                           probe{26, "n--"}, probe{40, "n--"}, probe{41, "---"}})
        EXPECT_EQ(decisions(t, p.frame), p.want) << p.frame;
    override_free(t, host_services());

    // A file without any decision is valid: it loads without a message and forces nothing.
    ASSERT_EQ(load(t, "# nothing but comments\n\n"), "");
    EXPECT_EQ(decisions(t, 1), "---");
    override_free(t, host_services());
}

TEST(Override, BadLinesNameTheFileTheLineAndTheFault) {
    register_test_modules();
    struct bad {
        std::string text;
        const char *fault;
    };
    const bad cases[] = {
        {"5 keep\n6 hold\n", "line 2: unknown decision (c, p, n, keep, drop, film or video) 'hold'!"},
        {"5\n", "line 1: no decision after the frames (c, p, n, keep, drop, film or video)!"},
        {"0 c\n", "line 1: bad frame range (FIRST or FIRST-LAST, counted from 1) '0'!"},
        {"# x\n3-x c\n", "line 2: bad frame range (FIRST or FIRST-LAST, counted from 1) '3-x'!"},
        {"-3 c\n", "line 1: bad frame range (FIRST or FIRST-LAST, counted from 1) '-3'!"},
        {"2147483648 c\n", "line 1: bad frame range (FIRST or FIRST-LAST, counted from 1) '2147483648'!"},
        {"9-3 drop\n", "line 1: range ends before it starts '9-3'!"},
        {"1 c p\n", "line 1: unexpected text 'p'!"},
        {"1 C\n", "line 1: unknown decision (c, p, n, keep, drop, film or video) 'C'!"},
        {std::string("1 c\n2 \0c\n", 9), "line 2: not a text line!"},
        {"1 c\n" + std::string(4097, ' ') + "2 c\n", "line 2: line too long (lines up to 4096 bytes)!"},
        // Bytes of the line reach the message escaped, never raw.
        {"1 \x1b[2J\n", "line 1: unknown decision (c, p, n, keep, drop, film or video) '\\x1b[2J'!"},
    };
    for (const bad &b : cases) {
        override_table t;
        std::string path;
        const std::string err = load(t, b.text, &path);
        EXPECT_EQ(err, "[tooncine] Error: Override file '" + path + "', " + b.fault + "\n") << b.text;
        EXPECT_EQ(decisions(t, 1), "---");
    }
    override_table t;
    testing::internal::CaptureStderr();
    const std::string missing = "/nonexistent/ovr.txt";
    EXPECT_FALSE(override_load(t, host_services(), "tooncine", {missing.c_str(), static_cast<int>(missing.size())}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[tooncine] Error: Can't read override file '/nonexistent/ovr.txt'!\n");
}

TEST(Timecodes, QuartersToMilliseconds) {
    struct tc {
        // A time in quarters of one input frame's duration, so the milliseconds are quarters *
        // 1000 * fps_div / (4 * fps). For 5 quarters at 30000/1001 that is 5005000 / 120000 =
        // 41.708333. The result is rounded to nearest, as 33.366667 shows, and the last two rows
        // go far beyond what 64 bits hold.
        int64_t quarters;
        int32_t fps, fps_div;
        const char *ms;
    };
    for (const tc &c : {tc{0, 30000, 1001, "0.000000"}, tc{5, 30000, 1001, "41.708333"},
                        tc{4, 30000, 1001, "33.366667"}, tc{10, 30000, 1001, "83.416667"},
                        tc{4 * 30000, 30000, 1001, "1001000.000000"}, tc{5, 25, 1, "50.000000"},
                        tc{INT64_C(5) * INT32_MAX, 1, INT32_MAX, "5764607517665525761250.000000"},
                        tc{INT64_MAX, 1, INT32_MAX, "4951760154835678089845932032250.000000"}}) {
        char text[ms_text_size];
        format_ms(text, c.quarters, c.fps, c.fps_div);
        EXPECT_STREQ(text, c.ms) << c.quarters;
    }
}

TEST(Timecodes, FileHasTheHeaderAndOneLinePerFrame) {
    register_test_modules();
    temp_file file;
    timecodes_out t;
    ASSERT_TRUE(timecodes_open(t, host_services(), "tooncine", file.value(), 30000, 1001));
    // More lines than the buffer holds: they come out whole and in order.
    std::string want = "# timecode format v2\n";
    // Steps of 5 quarters are the spacing of film frames: four of them fill the 20 quarters of
    // five input frames.
    for (int k = 0; k < 20000; ++k) {
        ASSERT_TRUE(timecodes_put(t, 5 * k));
        char ms[ms_text_size];
        format_ms(ms, 5 * k, 30000, 1001);
        want += std::string(ms) + "\n";
    }
    ASSERT_TRUE(timecodes_close(t));
    EXPECT_EQ(file.read(), want);

    testing::internal::CaptureStderr();
    const std::string bad = "/nonexistent/dir/t.txt";
    // The table of calls after a failed open: put reports failure and close may still be called,
    // but neither adds a message, so the one from open is all that stderr holds.
    EXPECT_FALSE(timecodes_open(t, host_services(), "tooncine", {bad.c_str(), static_cast<int>(bad.size())}, 1, 1));
    EXPECT_FALSE(timecodes_put(t, 0));
    timecodes_close(t);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[tooncine] Error: Can't create timecodes file '/nonexistent/dir/t.txt'!\n");
}

TEST(Timecodes, AFullDiskIsAnError) {
    // On this device opening succeeds and every write fails for lack of space, which stands in for
    // a full disk. Systems without it skip the test.
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    register_test_modules();
    timecodes_out t;
    const std::string full = "/dev/full";
    ASSERT_TRUE(timecodes_open(t, host_services(), "tooncine", {full.c_str(), 9}, 30000, 1001));
    testing::internal::CaptureStderr();
    // The header is still buffered after the open, so the failed write comes to light only when
    // closing flushes it. A caller that ignores the result of close would miss the loss.
    EXPECT_FALSE(timecodes_close(t));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[tooncine] Error: Can't write timecodes file '/dev/full'!\n");
}

// Cutting a file back to the lines of the frames written: inside the
// buffer, and behind lines already written out (a file far ahead of the
// frames), for which a regular file is truncated.
TEST(TextOut, CutBackInTheBufferAndInTheFile) {
    register_test_modules();
    for (const int lines : {10, 20000}) {
        temp_file file;
        text_out out;
        ASSERT_TRUE(text_open(out, host_services(), "tooncine", "timecodes", file.value()));
        std::string expected;
        int64_t cut = 0;
        for (int k = 0; k < lines; ++k) {
            ASSERT_TRUE(text_printf(out, "line %d\n", k));
            if (k < lines / 2) expected += "line " + std::to_string(k) + "\n";
            if (k == lines / 2 - 1) cut = out.size;
        }
        ASSERT_EQ(out.flushed > cut, lines > 10);
        EXPECT_TRUE(text_cut(out, cut));
        EXPECT_EQ(out.size, cut);
        ASSERT_TRUE(text_printf(out, "after\n"));
        EXPECT_TRUE(text_close(out));
        EXPECT_EQ(file.read(), expected + "after\n") << lines;
    }
    fyrn_release_files();
}

TEST(DecisionLog, Lines) {
    register_test_modules();
    temp_file file;
    decision_log log;
    ASSERT_TRUE(log_open(log, host_services(), "tooncine", file.value(), 30000, 1001));
    // Fields left alone keep their defaults, and the expected lines rely on them: this one is kept
    // and film without saying so. A cost of 0 is a measured value and prints as 0, not as the dash
    // of a missing one.
    decision kept;
    kept.frame = 1;
    kept.match = 'c';
    kept.cost[0] = 12;
    kept.cost[1] = 3400;
    kept.cost[2] = 0;
    kept.why = "clean";
    kept.output = 1;
    kept.quarters = 5;
    ASSERT_TRUE(log_write(log, kept));
    // With no match, costs, output number or time set, the line shows u for the match and dashes
    // for the rest. Two forced decisions are joined by a comma in one column.
    decision dropped;
    dropped.frame = 2;
    dropped.kept = false;
    dropped.why = "duplicate";
    dropped.video = true;
    dropped.by.action = force_drop;
    dropped.by.section = force_video;
    ASSERT_TRUE(log_write(log, dropped));
    ASSERT_TRUE(log_close(log));
    EXPECT_EQ(file.read(),
              "# tooncine decision log 1\n"
              "# frame\tmatch\tcost_p\tcost_c\tcost_n\taction\twhy\tsection\tforced\toutput\ttime_ms\n"
              "1\tc\t12\t3400\t0\tkeep\tclean\tfilm\t-\t1\t41.708333\n"
              "2\tu\t-\t-\t-\tdrop\tduplicate\tvideo\taction,section\t-\t-\n");
}

namespace {

// Plays the matcher's side of the hooks for whole cycles: frames of the
// given sections, each cycle dropping the frame at `drop` (-1: none) for
// the given reason.
struct played_cycle {
    section_kind section;
    int drop;
    drop_reason reason;
};

// Calls the hooks in the order they depend on: on_match for each of five frames, on_cycle once for
// all five, then on_output for each. The same array goes through all three, so what an earlier
// hook changes is what the later ones see. Frames count from 0 here and from 1 in the log and the
// override file.
void play(const match_hooks &hooks, const std::vector<played_cycle> &cycles) {
    int64_t frame = 0;
    for (const played_cycle &c : cycles) {
        match_decision d[5];
        for (int k = 0; k < 5; ++k) {
            // The costs are in the order p, c, n, so by default the frame's own weave at 10 is
            // clearly the best. With drop at -1 no k equals it and all five frames are kept.
            d[k] = match_decision{frame + k, match_kind::c, {300, 10, 900}, k != c.drop,
                                  k == c.drop ? c.reason : drop_reason::kept, c.section, false};
            // Around a duplicate the weaves of the 3:2 pattern: the frame
            // after it weaves with the previous frame, the next both ways.
            const int phase = ((k - c.drop) % 5 + 5) % 5;
            if (c.reason == drop_reason::duplicate && phase == 1) {
                d[k].match = match_kind::p;
                d[k].cost[0] = 10;
                d[k].cost[1] = 300;
            } else if (c.reason == drop_reason::duplicate && phase == 2) {
                // The match stays c, but p now costs the same 10: this frame weaves equally well
                // both ways.
                d[k].cost[0] = 10;
            }
            hooks.on_match(hooks.arg, d[k]);
        }
        hooks.on_cycle(hooks.arg, d, 5);
        for (const match_decision &x : d) hooks.on_output(hooks.arg, x);
        frame += 5;
    }
}

// The data lines of a file (those not starting with '#'), and one column of them.
std::vector<std::string> column(const std::string &text, int index) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string f;
        for (int k = 0; k <= index && std::getline(fields, f, '\t'); ++k) {}
        out.push_back(f);
    }
    return out;
}

struct side_run {
    temp_file timecodes, log, ovr;
    hybrid_state h{};
    side_run(int hybrid, const std::string &ovr_text) : ovr(ovr_text) {
        h.hybrid = hybrid;
        h.files.timecodes_path = timecodes.value();
        h.files.log_path = log.value();
        if (!ovr_text.empty()) h.files.ovr_path = ovr.value();
    }
    ~side_run() { fyrn_release_files(); }
};

}  // namespace

TEST(HybridHooks, ConstantRateTimesWithoutHybrid) {
    register_test_modules();
    side_run run(0, "");
    ASSERT_TRUE(hybrid_init(run.h, host_services(), 1, 30000, 1001));
    ASSERT_NE(hybrid_hooks(run.h), nullptr);
    play(*hybrid_hooks(run.h), {{section_kind::film, 2, drop_reason::duplicate},
                                {section_kind::video, 4, drop_reason::most_alike}});
    ASSERT_TRUE(hybrid_close(run.h, INT64_MAX));
    EXPECT_EQ(run.timecodes.read(),
              "# timecode format v2\n0.000000\n41.708333\n83.416667\n125.125000\n"
              "166.833333\n208.541667\n250.250000\n291.958333\n");
    const std::string log = run.log.read();
    EXPECT_EQ(column(log, 5), (std::vector<std::string>{"keep", "keep", "drop", "keep", "keep", "keep", "keep",
                                                        "keep", "keep", "drop"}));
    EXPECT_EQ(column(log, 6), (std::vector<std::string>{"match", "match", "duplicate", "match", "match", "match",
                                                        "match", "match", "match", "most_alike"}));
    EXPECT_EQ(column(log, 7)[5], "video");
    EXPECT_EQ(column(log, 9)[3], "3");
    EXPECT_EQ(column(log, 10)[3], "83.416667");
    EXPECT_EQ(column(log, 10)[2], "-");
}

TEST(HybridHooks, VideoCyclesKeepEveryFrameAndFilmLiesOnItsGrid) {
    register_test_modules();
    side_run run(1, "");
    ASSERT_TRUE(hybrid_init(run.h, host_services(), 1, 30000, 1001));
    // Film, video (the matching dropped its most alike frame), a video
    // cycle that still holds a duplicate (film then), film with its
    // duplicate last, and a film cycle without a duplicate (an edit): it
    // keeps its orphan and the drawing the matching would have dropped.
    play(*hybrid_hooks(run.h), {{section_kind::film, 2, drop_reason::duplicate},
                                {section_kind::video, 3, drop_reason::most_alike},
                                {section_kind::video, 1, drop_reason::duplicate},
                                {section_kind::film, 4, drop_reason::duplicate},
                                {section_kind::film, 1, drop_reason::orphan},
                                {section_kind::film, 0, drop_reason::most_alike}});
    ASSERT_TRUE(hybrid_close(run.h, INT64_MAX));
    // Quarters, 4 i + ((i - d) mod 5) - 3 in decimated cycles: 0 5 10 15 |
    // 20 24 28 32 36 | 41 46 51 56 | 58 63 68 73 | 80 84 88 92 96 |
    // 100 104 108 112 116 (nothing there shows film fields).
    const std::vector<int64_t> quarters = {0,  5,  10, 15, 20, 24,  28,  32,  36,  41,  46,  51, 56, 58,
                                           63, 68, 73, 80, 84, 88, 92, 96, 100, 104, 108, 112, 116};
    std::string want = "# timecode format v2\n";
    for (const int64_t q : quarters) {
        char ms[ms_text_size];
        format_ms(ms, q, 30000, 1001);
        want += std::string(ms) + "\n";
    }
    EXPECT_EQ(run.timecodes.read(), want);
    const std::string log = run.log.read();
    EXPECT_EQ(column(log, 6)[8], "video");
    EXPECT_EQ(column(log, 7)[8], "video");
    EXPECT_EQ(column(log, 7)[11], "film");  // the cycle with a duplicate
    EXPECT_EQ(column(log, 5)[11], "drop");
    EXPECT_EQ(column(log, 6)[21], "video");
    EXPECT_EQ(column(log, 7)[25], "video");
}

TEST(HybridHooks, FilmFramesAfterTheLastDuplicateKeepItsGrid) {
    register_test_modules();
    side_run run(1, "");
    ASSERT_TRUE(hybrid_init(run.h, host_services(), 1, 30000, 1001));
    const match_hooks &hooks = *hybrid_hooks(run.h);
    // A film cycle with its duplicate last (frame 4), then one without a
    // duplicate: frame 5 weaves with the previous frame, frame 6's weaves
    // cost alike (the field it repeats), then video. Frames 0 and 1 weave
    // as the pattern before the duplicate has it.
    match_decision d[10];
    for (int k = 0; k < 10; ++k)
        d[k] = match_decision{k, match_kind::c, {900, 10, 900}, k != 4,
                              k == 4 ? drop_reason::duplicate : drop_reason::kept, section_kind::film, false};
    d[0].match = d[4].match = d[5].match = match_kind::p;
    d[0].cost[0] = d[5].cost[0] = 10;
    d[0].cost[1] = d[5].cost[1] = 900;
    d[1].cost[0] = 10;
    d[6].cost[0] = 11;
    for (int c = 0; c < 2; ++c) {
        for (int k = 5 * c; k < 5 * c + 5; ++k) hooks.on_match(hooks.arg, d[k]);
        hooks.on_cycle(hooks.arg, d + 5 * c, 5);
        for (int k = 5 * c; k < 5 * c + 5; ++k) hooks.on_output(hooks.arg, d[k]);
    }
    ASSERT_TRUE(hybrid_close(run.h, INT64_MAX));
    // Frame 0 would lie before the start (-2): it is held at 0. Then 3 8
    // 13 | 18 23 (the grid) 28 32 36 (their own).
    std::string want = "# timecode format v2\n";
    for (const int64_t q : {0, 3, 8, 13, 18, 23, 28, 32, 36}) {
        char ms[ms_text_size];
        format_ms(ms, q, 30000, 1001);
        want += std::string(ms) + "\n";
    }
    EXPECT_EQ(run.timecodes.read(), want);
}

TEST(HybridHooks, ACutInsideACycleHandsTheFramesAfterItToTheNextGrid) {
    register_test_modules();
    // Two film cycles, duplicates at frames 1 and 5: the film was cut at
    // frame 2, whose first field went with the cut (its weave with the
    // previous frame is poor). Frames 3 and 4 belong to the pattern of the
    // duplicate at 5, frame 2 stands at its own first field. Where the
    // cut is replaced by a drawing held over two pictures (every weave
    // alike, the matching chose c), the pattern holds on.
    struct split_case {
        const char *name;
        int64_t frame2_cost_p;
        std::vector<int64_t> quarters;
    };
    for (const split_case &t : {split_case{"cut", 900, {1, 8, 12, 17, 22, 27, 32, 36}},
                                split_case{"held drawing", 10, {1, 6, 11, 16, 22, 27, 32, 36}}}) {
        side_run run(1, "");
        ASSERT_TRUE(hybrid_init(run.h, host_services(), 1, 30000, 1001));
        const match_hooks &hooks = *hybrid_hooks(run.h);
        match_decision d[10];
        for (int k = 0; k < 10; ++k)
            d[k] = match_decision{k, match_kind::c, {900, 10, 900}, k != 1 && k != 5,
                                  k == 1 || k == 5 ? drop_reason::duplicate : drop_reason::kept, section_kind::film,
                                  false};
        d[1].match = d[5].match = d[6].match = match_kind::p;
        d[1].cost[0] = d[5].cost[0] = d[6].cost[0] = 10;
        d[6].cost[1] = 900;
        d[7].cost[0] = 10;
        d[2].cost[0] = t.frame2_cost_p;
        if (t.frame2_cost_p == 10) d[3].cost[0] = 10;  // the held drawing's three-field picture
        for (int c = 0; c < 2; ++c) {
            for (int k = 5 * c; k < 5 * c + 5; ++k) hooks.on_match(hooks.arg, d[k]);
            hooks.on_cycle(hooks.arg, d + 5 * c, 5);
            for (int k = 5 * c; k < 5 * c + 5; ++k) hooks.on_output(hooks.arg, d[k]);
        }
        ASSERT_TRUE(hybrid_close(run.h, INT64_MAX));
        std::string want = "# timecode format v2\n";
        for (const int64_t q : t.quarters) {
            char ms[ms_text_size];
            format_ms(ms, q, 30000, 1001);
            want += std::string(ms) + "\n";
        }
        EXPECT_EQ(run.timecodes.read(), want) << t.name;
    }
}

TEST(HybridHooks, VideoCyclesOfWholePicturesAreWovenNotRebuilt) {
    register_test_modules();
    struct video_case {
        int64_t p, c, n;
        char want;
    };
    // Whole pictures weave clean with their own fields; fields of two
    // moments weave no cleaner than with the previous frame's.
    for (const video_case &v : {video_case{900, 10, 900, 'c'}, video_case{21, 10, 900, 'c'},
                                video_case{19, 10, 900, 'u'}, video_case{900, 10, 19, 'u'},
                                video_case{12, 10, 30, 'u'}}) {
        side_run run(1, "");
        ASSERT_TRUE(hybrid_init(run.h, host_services(), 1, 30000, 1001));
        const match_hooks &hooks = *hybrid_hooks(run.h);
        match_decision d[5];
        for (int k = 0; k < 5; ++k) {
            d[k] = match_decision{k, match_kind::none, {v.p, v.c, v.n}, k != 2,
                                  k == 2 ? drop_reason::no_pattern : drop_reason::kept, section_kind::video, false};
            hooks.on_match(hooks.arg, d[k]);
        }
        hooks.on_cycle(hooks.arg, d, 5);
        for (const match_decision &x : d) {
            EXPECT_TRUE(x.kept);
            EXPECT_EQ(match_letter(x.match), v.want == 'c' ? 'c' : 'u') << v.p << " " << v.c << " " << v.n;
            hooks.on_output(hooks.arg, x);
        }
        ASSERT_TRUE(hybrid_close(run.h, INT64_MAX));
    }
}

TEST(HybridHooks, OverridesAreAppliedAndShownAsForced) {
    register_test_modules();
    side_run run(1, "2 p\n8 drop\n3 keep\n11-15 video\n16-20 film\n");
    ASSERT_TRUE(hybrid_init(run.h, host_services(), 1, 30000, 1001));
    play(*hybrid_hooks(run.h), {{section_kind::film, 2, drop_reason::duplicate},
                                {section_kind::film, 2, drop_reason::duplicate},
                                {section_kind::film, 0, drop_reason::duplicate},
                                {section_kind::video, 1, drop_reason::most_alike}});
    ASSERT_TRUE(hybrid_close(run.h, INT64_MAX));
    const std::string log = run.log.read();
    const std::vector<std::string> match = column(log, 1), action = column(log, 5), why = column(log, 6),
                                   section = column(log, 7), forced = column(log, 8);
    EXPECT_EQ(match[1], "p");
    EXPECT_EQ(forced[1], "match");
    EXPECT_EQ(action[2], "keep");  // frame 3: its duplicate kept by hand
    EXPECT_EQ(why[2], "forced");
    EXPECT_EQ(forced[2], "action");
    EXPECT_EQ(action[7], "drop");  // frame 8, the duplicate, dropped by hand as well
    EXPECT_EQ(why[7], "forced");
    EXPECT_EQ(action[6], "keep");
    for (int k = 10; k < 15; ++k) {  // forced video: its duplicate kept
        EXPECT_EQ(action[k], "keep") << k;
        EXPECT_EQ(section[k], "video") << k;
        EXPECT_EQ(forced[k], "section") << k;
    }
    EXPECT_EQ(action[16], "drop");  // forced film: the matching's drop stays, whatever its reason
    EXPECT_EQ(section[16], "film");
    EXPECT_EQ(column(log, 0).size(), 20u);
}

TEST(HybridHooks, ParametersNeedMatchAndWritableFiles) {
    register_test_modules();
    struct bad {
        int32_t hybrid;
        int32_t match;
        const char *log;
        const char *err;
    };
    for (const bad &b : {bad{1, 0, nullptr, "[tooncine] Error: hybrid, timecodes, log and ovr need match=1!\n"},
                         bad{0, 0, "/tmp/x.log", "[tooncine] Error: hybrid, timecodes, log and ovr need match=1!\n"},
                         bad{2, 1, nullptr, "[tooncine] Error: Invalid hybrid mode: hybrid=2, must be 0 or 1!\n"},
                         bad{0, 1, "/nonexistent/x.log",
                             "[tooncine] Error: Can't create decision log file '/nonexistent/x.log'!\n"}}) {
        hybrid_state h{};
        h.hybrid = b.hybrid;
        if (b.log) h.files.log_path = {b.log, static_cast<int>(std::strlen(b.log))};
        testing::internal::CaptureStderr();
        EXPECT_FALSE(hybrid_init(h, host_services(), b.match, 30000, 1001));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), b.err);
        hybrid_close(h, INT64_MAX);
    }
    hybrid_state h{};
    ASSERT_TRUE(hybrid_init(h, host_services(), 0, 30000, 1001));
    EXPECT_EQ(hybrid_hooks(h), nullptr);
    EXPECT_TRUE(hybrid_close(h, INT64_MAX));

    // The log would overwrite the override file it was started with, also
    // under another name of the same file.
    temp_file ovr("1 c\n");
    const std::string other = ovr.path.substr(0, 5) + "/." + ovr.path.substr(4);  // "/tmp//./fyrn-cine-..."
    for (const std::string &log_name : {ovr.path, other}) {
        hybrid_state same{};
        same.files.ovr_path = ovr.value();
        same.files.log_path = {log_name.c_str(), static_cast<int>(log_name.size())};
        testing::internal::CaptureStderr();
        EXPECT_FALSE(hybrid_init(same, host_services(), 1, 30000, 1001));
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "[tooncine] Error: decision log file '" + log_name + "' is the same file as override file '" +
                      ovr.path + "'!\n");
        hybrid_close(same, INT64_MAX);
        fyrn_release_files();
        EXPECT_EQ(ovr.read(), "1 c\n");
    }

    // A device takes both: nothing is lost by writing it twice.
    hybrid_state devices{};
    const fyrn_string null_device{"/dev/null", 9};
    devices.files.log_path = null_device;
    devices.files.timecodes_path = null_device;
    EXPECT_TRUE(hybrid_init(devices, host_services(), 1, 30000, 1001));
    EXPECT_TRUE(hybrid_close(devices, INT64_MAX));
}
