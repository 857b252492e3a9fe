// Parameter lists and frame-range lists.
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "host/host.h"

namespace {

struct wh {
    int w, h;
};
// Each row gives a name, a default, the place of the value in the struct and no help function. The
// row with the null name ends the table. The two defaults differ, so a value written to the wrong
// field shows.
constexpr fyrn_param wh_table[] = {
    {"w", 11, offsetof(wh, w), nullptr},
    {"h", 22, offsetof(wh, h), nullptr},
    {nullptr, 0, 0, nullptr},
};

struct ranges_outcome {
    std::vector<int> stored;  // empty when the list was refused
    std::string err;
    std::string rest;  // where the list ended
};

// Takes a list through the two calls in their required order: fyrn_count_ranges tells how many
// ints are needed, then fyrn_parse_ranges fills them. Error output of both is captured, and a
// refused list leaves stored and rest empty.
ranges_outcome parse_ranges(const char *text) {
    testing::internal::CaptureStderr();
    ranges_outcome out;
    const int words = fyrn_count_ranges(text, "create_module");
    if (words > 0) {
        // The filler 77 is neither an end mark nor a value in the cases, so a slot that was never
        // written would show up in the result.
        std::vector<int> list(static_cast<size_t>(words), 77);
        if (const char *end = fyrn_parse_ranges(list.data(), text, "create_module")) {
            // Copying stops at the end mark -1, since merged ranges can need fewer ints than the
            // list has room for.
            for (int v : list) {
                out.stored.push_back(v);
                if (v == -1) break;
            }
            out.rest = end;
        }
    }
    out.err = testing::internal::GetCapturedStderr();
    return out;
}

}  // namespace

TEST(ParseArgs, Values) {
    struct param_case {
        const char *text;
        int ok, w, h;
        const char *err;
    };
    // A bare name means 1, the last of repeated values wins, and numbers too large for an int stop
    // at its limits. Parsing ends at the first bad item but keeps what came before: h=5,w= leaves
    // h at 5 and w at its default 11.
    const param_case cases[] = {
        {"w=640,h=480", 1, 640, 480, ""},
        {"w", 1, 1, 22, ""},
        {"", 1, 11, 22, ""},
        {"w=640,", 1, 640, 22, ""},
        {"w=-4", 1, -4, 22, ""},
        {"w=+4", 1, 4, 22, ""},
        {"w= 7", 1, 7, 22, ""},
        {"w=4,w=8", 1, 8, 22, ""},
        {"w=99999999999", 1, 2147483647, 22, ""},
        {"w=-99999999999", 1, -2147483647 - 1, 22, ""},
        {"w=abc,h=4", 0, 11, 22, "[m] Error: Bad parameter value: 'w=abc'\n"},
        {"w=12x,h=4", 0, 11, 22, "[m] Error: Bad parameter value: 'w=12x'\n"},
        {"h=5,w=", 0, 11, 5, "[m] Error: Bad parameter value: 'w='\n"},
        {"x=5", 0, 11, 22, "[m] Error: Unknown parameter: 'x'\n"},
        {"wx=5", 0, 11, 22, "[m] Error: Unknown parameter: 'wx'\n"},
        {"x=zz", 0, 11, 22, "[m] Error: Bad parameter value: 'x=zz'\n"},  // value before name
        {",w=1", 0, 11, 22, "[m] Error: Unknown parameter: ''\n"},
        {"=3", 0, 11, 22, "[m] Error: Unknown parameter: ''\n"},
    };
    for (const param_case &c : cases) {
        // Neither field has -5 as its default, so the expected 11 and 22 prove that defaults are
        // written even when the list is refused.
        wh v{-5, -5};
        testing::internal::CaptureStderr();
        EXPECT_EQ(fyrn_parse_args(&v, c.text, wh_table, "m"), c.ok) << c.text;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err) << c.text;
        EXPECT_EQ(v.w, c.w) << c.text;
        EXPECT_EQ(v.h, c.h) << c.text;
    }
    wh v{};
    testing::internal::CaptureStderr();
    // Without a module name the message carries the function's own name. The bare q counts as 1,
    // so it passes the value check and fails on its name.
    fyrn_parse_args(&v, "q", wh_table, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[fyrn_parse_args] Error: Unknown parameter: 'q'\n");
}

// A module with an int and a string row: the string is taken as it stands up
// to the next ',', only a missing or empty value is refused, and every other
// item keeps the int rules.
struct wlog {
    int w;
    fyrn_string log;
};
// The fifth member marks a string row; left out, it is zero and the row holds an int.
constexpr fyrn_param wlog_table[] = {
    {"w", 11, offsetof(wlog, w), nullptr},
    {"log", 0, offsetof(wlog, log), nullptr, fyrn_param_string},
    {nullptr, 0, 0, nullptr},
};

TEST(ParseArgs, StringValues) {
    struct string_case {
        const char *text;
        int ok, w;
        const char *log;  // null: not given
        const char *err;
    };
    // The name decides which rules apply, and only an exact match counts: logs is not log, so
    // logs=a fails as a bad int, while logs=4 has a good value and fails as an unknown name.
    const string_case cases[] = {
        {"log=/tmp/a b.txt", 1, 11, "/tmp/a b.txt", ""},
        {"log=x=1:y@2,w=3", 1, 3, "x=1:y@2", ""},
        {"w=3,log=-", 1, 3, "-", ""},
        {"log=a,log=b", 1, 11, "b", ""},
        {"log=12", 1, 11, "12", ""},
        {"w=4", 1, 4, nullptr, ""},
        {"log=", 0, 11, nullptr, "[m] Error: Bad parameter value: 'log='\n"},
        {"log=,w=2", 0, 11, nullptr, "[m] Error: Bad parameter value: 'log='\n"},
        {"w=2,log", 0, 2, nullptr, "[m] Error: Bad parameter value: 'log'\n"},
        {"log,w=2", 0, 11, nullptr, "[m] Error: Bad parameter value: 'log'\n"},
        {"logs=4", 0, 11, nullptr, "[m] Error: Unknown parameter: 'logs'\n"},
        {"logs=a", 0, 11, nullptr, "[m] Error: Bad parameter value: 'logs=a'\n"},
        {"w=log", 0, 11, nullptr, "[m] Error: Bad parameter value: 'w=log'\n"},
    };
    for (const string_case &c : cases) {
        // The string starts out filled, so the cases without a log value show that parsing clears
        // both its pointer and its length, even when it then refuses the list.
        wlog v{-5, {"stale", 5}};
        testing::internal::CaptureStderr();
        EXPECT_EQ(fyrn_parse_args(&v, c.text, wlog_table, "m"), c.ok) << c.text;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err) << c.text;
        EXPECT_EQ(v.w, c.w) << c.text;
        if (c.log) {
            EXPECT_EQ(std::string(v.log.text, static_cast<size_t>(v.log.length)), c.log) << c.text;
        } else {
            EXPECT_EQ(v.log.text, nullptr) << c.text;
            EXPECT_EQ(v.log.length, 0) << c.text;
        }
    }
}

TEST(Ranges, StoredSortedAndMerged) {
    struct range_case {
        const char *text;
        std::vector<int> stored;
    };
    // Each range is stored as a first and last frame, both included, and -1 ends the list. Ranges
    // that touch are joined as well as those that overlap: 1-5,6-10 becomes 1, 10, but 1-3,5-6
    // stays apart because frame 4 is missing. The cases at 2147483647 matter because adding 1 to
    // that last frame would overflow an int.
    const range_case cases[] = {
        {"100-200", {100, 200, -1}},
        {"5", {5, 5, -1}},
        {"30-40,1-5", {1, 5, 30, 40, -1}},
        {"1-5,6-10", {1, 10, -1}},
        {"10-20,15-30", {10, 30, -1}},
        {"1-10,3-4", {1, 10, -1}},
        {"7,7,7", {7, 7, -1}},
        {"30-40,1-5,6-29", {1, 40, -1}},
        {"1-3,5-6", {1, 3, 5, 6, -1}},
        {"9,1,5,3,7", {1, 1, 3, 3, 5, 5, 7, 7, 9, 9, -1}},
        {"2147483647", {2147483647, 2147483647, -1}},
        {"5-99999999999", {5, 2147483647, -1}},
        {"2147483646,2147483647,1", {1, 1, 2147483646, 2147483647, -1}},
    };
    for (const range_case &c : cases) {
        ranges_outcome r = parse_ranges(c.text);
        EXPECT_EQ(r.stored, c.stored) << c.text;
        EXPECT_EQ(r.err, "") << c.text;
    }
    // A colon ends the list without an error, and the returned pointer stands on the colon itself.
    EXPECT_EQ(parse_ranges("100-200:x=10").rest, ":x=10");
}

TEST(Ranges, RefusedLists) {
    // Frame numbers start at 1, a range may not run backwards, and signs, blanks and empty items
    // are refused.
    for (const char *text : {"0", "0-5", "5-3", "", "5-", "-5", "5,,6", "5x", "+5", "5 -7", "1,", "1:x,2"}) {
        ranges_outcome r = parse_ranges(text);
        if (std::string(text) == "1:x,2") {  // the list ends at ':'
            EXPECT_EQ(r.stored, (std::vector<int>{1, 1, -1}));
            continue;
        }
        // One bad item refuses the whole list, and the message quotes the full text rather than
        // the item.
        EXPECT_TRUE(r.stored.empty()) << text;
        EXPECT_EQ(r.err, std::string("[create_module] Error: Invalid range specification: '") + text + "'\n");
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(fyrn_count_ranges("x", nullptr), 0);
    // Room for one range and its end mark. Here fyrn_parse_ranges is called without a count before
    // it, and it still refuses the list by itself with a null pointer.
    int list[3];
    EXPECT_EQ(fyrn_parse_ranges(list, "0", nullptr), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[fyrn_count_ranges] Error: Invalid range specification: 'x'\n"
              "[fyrn_parse_ranges] Error: Invalid range specification: '0'\n");
}
