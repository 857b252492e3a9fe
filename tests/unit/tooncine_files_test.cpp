// The files tooncine reads and writes beside the stream: the override file,
// the timecodes and the decision log.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "harness.h"
#include "modules/tooncine_log.h"
#include "modules/tooncine_override.h"
#include "modules/tooncine_timecodes.h"

using namespace tooncine;

namespace {

struct temp_file {
    std::string path;
    explicit temp_file(const std::string &text = "") {
        char name[] = "/tmp/fyrn-cine-XXXXXX";
        const int fd = mkstemp(name);
        EXPECT_GE(fd, 0);
        if (fd >= 0) {
            EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
            ::close(fd);
        }
        path = name;
    }
    ~temp_file() { std::remove(path.c_str()); }
    fyrn_string value() const { return {path.c_str(), static_cast<int>(path.size())}; }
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
    EXPECT_EQ(ok, err.empty()) << err;
    return err;
}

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
    for (const probe &p : {probe{1, "--f"}, probe{7, "p-f"}, probe{8, "-df"}, probe{9, "-df"}, probe{10, "--f"},
                           probe{39, "--f"}, probe{40, "--v"}, probe{50, "-kv"}, probe{54, "--v"},
                           probe{55, "--f"}, probe{100, "--f"}, probe{101, "---"}, probe{0, "---"},
                           probe{2147483646, "---"}, probe{2147483647, "n--"}})
        EXPECT_EQ(decisions(t, p.frame), p.want) << p.frame;
    override_free(t, host_services());

    // An earlier line inside a later one is hidden where they overlap only.
    ASSERT_EQ(load(t, "20-30 c\n10-40 n\n25 p\n"), "");
    for (const probe &p : {probe{9, "---"}, probe{10, "n--"}, probe{24, "n--"}, probe{25, "p--"},
                           probe{26, "n--"}, probe{40, "n--"}, probe{41, "---"}})
        EXPECT_EQ(decisions(t, p.frame), p.want) << p.frame;
    override_free(t, host_services());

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
        {"1 c\n" + std::string(5000, ' ') + "2 c\n", "line 2: line too long!"},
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
    EXPECT_FALSE(timecodes_open(t, host_services(), "tooncine", {bad.c_str(), static_cast<int>(bad.size())}, 1, 1));
    EXPECT_FALSE(timecodes_put(t, 0));
    timecodes_close(t);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[tooncine] Error: Can't create timecodes file '/nonexistent/dir/t.txt'!\n");
}

TEST(Timecodes, AFullDiskIsAnError) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    register_test_modules();
    timecodes_out t;
    const std::string full = "/dev/full";
    ASSERT_TRUE(timecodes_open(t, host_services(), "tooncine", {full.c_str(), 9}, 30000, 1001));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(timecodes_close(t));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[tooncine] Error: Can't write timecodes file '/dev/full'!\n");
}

TEST(DecisionLog, Lines) {
    register_test_modules();
    temp_file file;
    decision_log log;
    ASSERT_TRUE(log_open(log, host_services(), "tooncine", file.value(), 30000, 1001));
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
              "# frame\tmatch\tcost_c\tcost_p\tcost_n\taction\twhy\tsection\tforced\toutput\ttime_ms\n"
              "1\tc\t12\t3400\t0\tkeep\tclean\tfilm\t-\t1\t41.708333\n"
              "2\t-\t-\t-\t-\tdrop\tduplicate\tvideo\taction,section\t-\t-\n");
}
