// Worker threads never change a byte: chains of every filter give the same
// output, messages and exit status whatever FYRN_THREADS says, and a bad
// FYRN_THREADS is refused before anything runs.
#include <gtest/gtest.h>

#include <cctype>
#include <iterator>
#include <string>
#include <vector>

#include "run.h"

namespace {

#ifdef FYRN_TSAN_BUILD
// Shortens every generated clip in this build, while the chains, the thread counts and the
// comparisons stay the same.
constexpr bool short_clips = true;
#else
constexpr bool short_clips = false;
#endif

// Returns text because the count goes straight into a clipgen argument list. The halving is
// integer division, so 14 becomes "7" and a count of 1 would become "0"; the calls here pass even
// counts of 10 or more.
std::string frames(int n) { return std::to_string(short_clips ? n / 2 : n); }

// A raw 420p clip has no header to tell its size, so the arguments that generate it are also the
// source of the geometry given to the import.
struct clip_kind {
    const char *name;
    // Order matters: the test reads the width from index 1 and the height from index 3, so "-w",
    // width, "-h", height must come first. Other options may follow freely.
    std::vector<std::string> clipgen_args;
};

// A plain geometry, one whose chroma width is odd and whose height leaves
// bands of unequal size, and a telecined clip for the inverse telecine.
const clip_kind clips[] = {
    {"320x240", {"-w", "320", "-h", "240", "-n", frames(14), "--interlaced", "--noise", "6", "--dotcrawl",
                 "--rainbow", "-s", "3"}},
    {"210x148", {"-w", "210", "-h", "148", "-n", frames(12), "--interlaced", "--noise", "4", "-s", "5"}},
    {"telecine", {"-w", "256", "-h", "192", "-n", frames(16), "--telecine", "2", "--noise", "3", "-s", "7"}},
    {"edited telecine",
     {"-w", "176", "-h", "132", "-n", frames(24), "--telecine", "1", "--edits", "9:1,23:3", "--detail", "-s", "9"}},
};

// One command line to compare across thread counts; the name only labels failures.
struct chain_case {
    const char *name;
    std::vector<std::string> args;  // after the import's geometry
};

// Each row is run on every clip, so a row must exit with status 0 and write something to standard
// output for all of them. An "@" entry may stand anywhere in its row, as command() takes it out.
std::vector<chain_case> chain_cases() {
    return {
        {"passthrough", {"-o", "420p"}},
        {"passthrough progressive mpeg1", {"-o", "420p:mpeg1", "@il=0,mpeg1"}},
        {"passthrough interlaced out", {"-o", "420p:il=1", "@il=0"}},
        {"setcolor", {"-o", "420p", "-f", "setcolor:cb=100"}},
        {"reil progressive", {"-o", "420p", "-f", "reil:il=0"}},
        {"reil interlaced", {"-o", "420p", "-f", "reil:il=1", "@il=0"}},
        {"timecode", {"-o", "420p", "-f", "timecode:x=20,y=30"}},
        {"chromalock", {"-o", "420p", "-f", "chromalock"}},
        {"chromalock show", {"-o", "420p", "-f", "chromalock:show,motion=8"}},
        {"edgeclean", {"-o", "420p", "-f", "edgeclean"}},
        {"edgeclean show", {"-o", "420p", "-f", "edgeclean:show,const_l"}},
        {"toonframe show", {"-o", "420p", "-f", "toonframe:mode=0,debug"}},
        {"toonframe smart", {"-o", "420p", "-f", "toonframe:mode=1,debug"}},
        {"toonframe simple", {"-o", "420p", "-f", "toonframe:mode=2,force"}},
        {"toonframe blend", {"-o", "420p", "-f", "toonframe:mode=3"}},
        {"toonframe field rule, temporal", {"-o", "420p", "-f", "toonframe:detect=1,mode=4,debug"}},
        {"toonframe field rule shown", {"-o", "420p", "-f", "toonframe:detect=1,mode=0,motion=20"}},
        {"toonframe edge-directed", {"-o", "420p", "-f", "toonframe:mode=2,spatial=1,force"}},
        {"tooncine", {"-o", "420p", "-f", "tooncine:debug"}},
        {"tooncine match", {"-o", "420p", "-f", "tooncine:match=1,debug"}},
        {"toonclean", {"-o", "420p", "-f", "toonclean:debug"}},
        {"toonclean deep", {"-o", "420p", "-f", "toonclean:depth=2,depth_first,denoise=3"}},
        {"toonclean estimate", {"-o", "420p", "-f", "toonclean:estimate,debug,depth=2"}},
        {"toonclean demo ranges", {"-o", "420p", "-f", "toonclean@3-6,9:demo,debug"}},
        {"toonclean patch", {"-o", "420p", "-f", "toonclean@2-7:estimate,patch,depth=2,debug"}},
        {"long chain",
         {"-o", "420p", "-f", "tooncine", "-f", "toonframe", "-f", "edgeclean", "-f", "chromalock", "-f",
          "toonclean", "-f", "reil:il=1", "-f", "timecode"}},
        {"null export", {"-o", "null", "-f", "toonframe", "-f", "toonclean"}},
    };
}

// "@..." in the arguments adds to the import's parameters.
std::vector<std::string> command(const std::string &geometry, const chain_case &c) {
    // With geometry "w=320,h=240", the arguments "-o", "420p:mpeg1", "@il=0,mpeg1" become "-i
    // 420p:w=320,h=240,il=0,mpeg1 -o 420p:mpeg1".
    std::string import = "420p:" + geometry;
    std::vector<std::string> rest;
    for (const std::string &a : c.args) {
        // Only a leading "@" counts, so the frame ranges in "toonclean@3-6,9:demo" pass through
        // untouched. As a is a std::string, append(a, 1) adds everything from position 1 on; with
        // a char pointer the same call would add just the first character.
        if (a[0] == '@') import.append(",").append(a, 1);
        else rest.push_back(a);
    }
    std::vector<std::string> args = {"-i", import};
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
}

// The text is passed on unchecked, so that the refusal test can also send an empty or malformed
// count.
run_options threads(const char *count) {
    run_options o;
    o.env = {std::string("FYRN_THREADS=") + count};
    return o;
}

// The run with one thread against runs with 2, 3 and 7.
void expect_same_for_any_thread_count(const std::vector<std::string> &args, const std::string &input,
                                      const std::string &label) {
    // The single-threaded run is the reference. A failed ASSERT leaves only this helper, so the
    // caller still goes on to its next chain.
    const run_result one = run_fyrn(args, input, threads("1"));
    ASSERT_EQ(one.status, 0) << label << ": " << one.err;
    // Without this, runs that all wrote nothing would compare equal and pass. The null export
    // meets it too, since its report goes to standard output.
    ASSERT_FALSE(one.out.empty()) << label;
    for (const char *count : {"2", "3", "7"}) {
        const run_result many = run_fyrn(args, input, threads(count));
        EXPECT_EQ(many.status, one.status) << label << ", " << count;
        EXPECT_EQ(many.err, one.err) << label << ", " << count;
        // Compared inside EXPECT_TRUE so that a mismatch prints the label and not megabytes of raw
        // frames, as EXPECT_EQ would.
        EXPECT_TRUE(many.out == one.out) << label << ", " << count << " threads: output differs";
    }
}

// One test per clip, so that the clips run side by side.
class ThreadsSameBytesE2e : public testing::TestWithParam<int> {};

TEST_P(ThreadsSameBytesE2e, EveryChainForAnyThreadCount) {
    const clip_kind &k = clips[GetParam()];
    // Generated once per clip and shared by all chains and thread counts, so any difference comes
    // from the program and not from its input.
    const std::string input = run_clipgen(k.clipgen_args);
    const std::string geometry = "w=" + k.clipgen_args[1] + ",h=" + k.clipgen_args[3];
    for (const chain_case &c : chain_cases())
        expect_same_for_any_thread_count(command(geometry, c), input, std::string(k.name) + " " + c.name);
}

// The parameter is an index into clips. Range excludes its end, so four clips give 0 to 3, and a
// clip added to the table gets its own test without a change here.
INSTANTIATE_TEST_SUITE_P(Clips, ThreadsSameBytesE2e, testing::Range(0, static_cast<int>(std::size(clips))),
                         [](const testing::TestParamInfo<int> &info) {
                             std::string name = clips[info.param].name;
                             // GoogleTest does not accept spaces in a test name, so "edited
                             // telecine" becomes "edited_telecine". Clip names must still differ
                             // after this, because duplicate test names are rejected. The cast
                             // keeps a negative char away from isalnum, where it would be
                             // undefined.
                             for (char &c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

// YUV4MPEG2 streams, bottom field first, through the y4m modules.
TEST(ThreadsE2e, Y4mStreamsGiveTheSameBytesForAnyThreadCount) {
    // The stream header carries the size, so the imports below take no w or h.
    const std::string input = run_clipgen({"-w", "176", "-h", "144", "-n", frames(10), "--interlaced", "--bff",
                                           "--noise", "5", "--y4m"});
    expect_same_for_any_thread_count({"-i", "y4m", "-o", "y4m", "-f", "toonframe", "-f", "toonclean"}, input,
                                     "y4m toonframe,toonclean");
    // The same stream again, now written as raw frames and through two other filters.
    expect_same_for_any_thread_count({"-i", "y4m", "-o", "420p", "-f", "edgeclean", "-f", "chromalock"}, input,
                                     "y4m to 420p edgeclean,chromalock");
}

// toonframe at 16 bits, every mode and rule, on a 10-bit and a 16-bit
// stream.
TEST(ThreadsE2e, ToonframeAtSixteenBitsGivesTheSameBytesForAnyThreadCount) {
    for (const char *bits : {"10", "16"}) {
        // The samples are raw, so the depth given to clipgen here and the bits parameter of the
        // import below must agree; both come from the same loop variable.
        const std::string input = run_clipgen({"-w", "210", "-h", "148", "-n", frames(10), "--interlaced", "--noise",
                                               "4", "-s", "5", "--bits", bits});
        for (const char *spec : {"toonframe:mode=0,debug", "toonframe:mode=1,debug", "toonframe:mode=2,force",
                                 "toonframe:mode=3", "toonframe:mode=4", "toonframe:detect=1,mode=4,debug",
                                 "toonframe:mode=2,spatial=1,force", "toonframe:mode=4,spatial=2,min_ill=3"})
            expect_same_for_any_thread_count({"-i", std::string("420p:w=210,h=148,bits=") + bits, "-o", "420p", "-f",
                                              spec},
                                             input, std::string(bits) + " bits " + spec);
    }
}

TEST(ThreadsE2e, InvalidCountIsRefused) {
    // 0 and 65 lie just outside the accepted 1 to 64, "" is a variable that is set but empty, and
    // "3 " has a valid number followed by a stray space.
    for (const char *text : {"0", "65", "", "-2", "four", "3 "}) {
        const run_result r = run_fyrn({"-i", "420p:w=8,h=8", "-o", "420p"}, "", threads(text));
        EXPECT_EQ(r.status, 1) << "'" << text << "'";
        // The value is echoed in quotes exactly as given, so the empty text shows as '' and the
        // trailing space stays visible.
        EXPECT_EQ(r.err, std::string("[fyrn] Error: Invalid FYRN_THREADS: '") + text +
                             "' (a whole number from 1 to 64)!\n");
        EXPECT_EQ(r.out, "");
    }
    // Help needs no threads and is not refused.
    const run_result help = run_fyrn({"-h"}, "", threads("0"));
    // The same "0" is refused in the loop above, so success here shows that help does not depend
    // on the count.
    EXPECT_EQ(help.status, 0);
}

}  // namespace
