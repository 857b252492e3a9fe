// tooncine's files and hybrid output through the built program: the
// timecodes, the decision log and the override file over real pipes.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cine_summary.h"
#include "run.h"

namespace {

constexpr int w = 160, h = 64;
constexpr size_t frame_size = w * h * 3 / 2;
const std::string import = "420p:w=160,h=64,fps=30000,fps_div=1001";

void write_file(const std::string &path, const std::string &text) {
    std::ofstream(path) << text;
}

std::vector<std::vector<std::string>> data_lines(const std::string &text) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::istringstream f(line);
        for (std::string field; std::getline(f, field, '\t');) fields.push_back(field);
        rows.push_back(fields);
    }
    return rows;
}

// A hybrid clip: film from the pattern's start, 30p video, film cut in at
// phase 3, a credits crawl; the truth gives each frame's section.
struct hybrid_clip {
    std::string truth = temp_path("truth");
    std::string bytes;
    std::vector<std::string> section;  // per input frame
    hybrid_clip() {
        bytes = run_clipgen({"-w", "160", "-h", "64", "--hybrid", "film:40:0,video:20,film:23:3,credits:15",
                             "--truth", truth});
        for (const auto &row : data_lines(read_file(truth)))
            if (row[0] == "F") section.push_back(row[2]);
    }
    ~hybrid_clip() { std::remove(truth.c_str()); }
};

struct files {
    std::string tc = temp_path("tc"), log = temp_path("log"), ovr = temp_path("ovr");
    ~files() {
        std::remove(tc.c_str());
        std::remove(log.c_str());
        std::remove(ovr.c_str());
    }
};

}  // namespace

TEST(TooncineHybridE2e, HelpOfTheFileParameters) {
    const run_result r = run_fyrn({"-h", "-f", "tooncine"});
    EXPECT_EQ(r.status, 0);
    for (const char *block : {"  * timecodes: Timecodes file\n  - Value: file name\n  - Default: none\n",
                              "  * log: Decision log file\n  - Value: file name\n  - Default: none\n",
                              "  * ovr: Override file\n  - Value: file name\n  - Default: none\n",
                              "  * hybrid: Variable frame rate for hybrid sources\n  - Values: 0, 1\n"})
        EXPECT_NE(r.out.find(block), std::string::npos) << block;
}

TEST(TooncineHybridE2e, VideoKeptWholeFilmDecimatedAndTimesGrow) {
    const hybrid_clip clip;
    files f;
    const std::string spec = "tooncine:match=1,hybrid=1,timecodes=" + f.tc + ",log=" + f.log;
    const run_result r = run_fyrn({"-i", import, "-f", spec, "-o", "420p"}, clip.bytes);
    ASSERT_EQ(r.status, 0) << r.err;
    const size_t out_frames = r.out.size() / frame_size;
    const cine_summary said = parse_cine_summary(r.err);
    EXPECT_TRUE(said.found) << r.err;
    EXPECT_EQ(said.out, static_cast<long>(out_frames));

    const auto log = data_lines(read_file(f.log));
    ASSERT_EQ(log.size(), clip.section.size());
    size_t kept = 0;
    for (size_t k = 0; k < log.size(); ++k) {
        ASSERT_EQ(log[k].size(), 11u);
        EXPECT_EQ(log[k][0], std::to_string(k + 1));
        // Every picture of the video and the credits goes on.
        if (clip.section[k] != "film" && k > 0 && clip.section[k - 1] != "film") {
            EXPECT_EQ(log[k][5], "keep") << "frame " << k + 1;
        }
        if (log[k][5] == "keep") {
            EXPECT_EQ(log[k][9], std::to_string(++kept));
        }
    }
    EXPECT_EQ(kept, out_frames);
    // The pictures of the video and the credits go on whole, each as it
    // came in (not rebuilt from one of its fields).
    int whole = 0;
    for (size_t k = 1; k < log.size(); ++k) {
        if (clip.section[k] == "film" || clip.section[k - 1] == "film" || log[k][5] != "keep") continue;
        const size_t out = std::stoul(log[k][9]) - 1;
        EXPECT_EQ(log[k][1], "c") << "frame " << k + 1;
        EXPECT_TRUE(r.out.compare(out * frame_size, frame_size, clip.bytes, k * frame_size, frame_size) == 0)
            << "frame " << k + 1;
        ++whole;
    }
    EXPECT_GT(whole, 25);
    // The first film section (40 frames from the pattern's start) loses one
    // frame in five, each a duplicate.
    int film_drops = 0;
    for (size_t k = 0; k < 40; ++k)
        if (log[k][5] == "drop") {
            ++film_drops;
            EXPECT_EQ(log[k][6], "duplicate") << "frame " << k + 1;
        }
    EXPECT_EQ(film_drops, 8);

    // One timecode per output frame, growing, the same as the log's.
    const std::string tc = read_file(f.tc);
    ASSERT_EQ(tc.rfind("# timecode format v2\n", 0), 0u);
    std::vector<double> times;
    std::istringstream in(tc.substr(21));
    for (std::string line; std::getline(in, line);) times.push_back(std::stod(line));
    ASSERT_EQ(times.size(), out_frames);
    for (size_t k = 1; k < times.size(); ++k) EXPECT_GT(times[k], times[k - 1]) << k;
    EXPECT_DOUBLE_EQ(times[0], 0);
    EXPECT_NEAR(times[1], 1001.0 / 24, 1e-6);  // film: 5/4 of an input frame
    size_t out = 0;
    for (const auto &row : log)
        if (row[5] == "keep") {
            EXPECT_NEAR(std::stod(row[10]), times[out++], 1e-9);
        }

    // Without hybrid: four frames in five, at the constant rate.
    const run_result constant =
        run_fyrn({"-i", import, "-f", "tooncine:match=1,timecodes=" + f.tc, "-o", "420p"}, clip.bytes);
    ASSERT_EQ(constant.status, 0) << constant.err;
    const size_t constant_frames = constant.out.size() / frame_size;
    EXPECT_LT(constant_frames, out_frames);
    std::istringstream lines(read_file(f.tc));
    std::string line;
    std::getline(lines, line);
    for (size_t k = 0; k < constant_frames && std::getline(lines, line); ++k) {
        char want[32];
        std::snprintf(want, sizeof want, "%.6f", static_cast<double>(k) * 1001.0 / 24);
        EXPECT_EQ(line, want) << k;
    }
}

TEST(TooncineHybridE2e, OverrideFileIsFollowedAndShownInTheLog) {
    const hybrid_clip clip;
    files f;
    const run_result plain =
        run_fyrn({"-i", import, "-f", "tooncine:match=1,hybrid=1,log=" + f.log, "-o", "420p"}, clip.bytes);
    ASSERT_EQ(plain.status, 0) << plain.err;
    const auto before = data_lines(read_file(f.log));
    // The first duplicate kept, a video frame dropped, two frames forced
    // to their own fields, the credits decimated as film.
    int duplicate = -1;
    for (size_t k = 0; k < before.size() && duplicate < 0; ++k)
        if (before[k][6] == "duplicate") duplicate = static_cast<int>(k) + 1;
    ASSERT_GT(duplicate, 0);
    write_file(f.ovr, "# corrections\n" + std::to_string(duplicate) + " keep\n50 drop\n7-8 c  # own fields\n" +
                          "84-98 film\n");
    const run_result r =
        run_fyrn({"-i", import, "-f", "tooncine:match=1,hybrid=1,log=" + f.log + ",ovr=" + f.ovr, "-o", "420p"},
                 clip.bytes);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto after = data_lines(read_file(f.log));
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after[duplicate - 1][5], "keep");
    EXPECT_EQ(after[duplicate - 1][8], "action");
    EXPECT_EQ(after[49][5], "drop");
    EXPECT_EQ(after[49][6], "forced");
    for (int k : {6, 7}) {
        EXPECT_EQ(after[k][1], "c");
        EXPECT_EQ(after[k][8], "match");
    }
    int credits_drops = 0;
    for (size_t k = 83; k < 98; ++k) {
        EXPECT_EQ(after[k][7], "film");
        EXPECT_EQ(after[k][8], "section");
        credits_drops += after[k][5] == "drop" && after[k][6] != "orphan";
    }
    // One in five, also where the matching owes drops after the video kept
    // whole before; the orphan field at the cut into the credits goes
    // beside them.
    EXPECT_EQ(credits_drops, 3);
    // Frames the file does not name are decided as before.
    for (size_t k = 0; k < 40; ++k)
        if (static_cast<int>(k) + 1 != duplicate && k != 6 && k != 7) {
            EXPECT_EQ(after[k][5], before[k][5]) << k + 1;
        }
}

TEST(TooncineHybridE2e, OverrideLinesThatCannotDoWhatTheySayAreWarnedOf) {
    const hybrid_clip clip;
    files f;
    struct row {
        std::string ovr, settings, warnings;  // warnings after "Override file 'F', "
    };
    const row rows[] = {
        {"50-60 video\n", "match=1", "line 1: video has no effect without hybrid=1 (frame 50)!\n"},
        {"# beyond\n90-120 keep\n", "match=1,hybrid=1",
         "line 2: frames 99-120 lie past the end of the stream (98 frames)!\n"},
        // Frame 61 starts film cut in at phase 3: its first field's partner
        // went with the cut.
        {"61 c\n", "match=1", "line 1: c weaves an orphan field (frame 61)!\n"},
        {"62 n\n", "match=1", "line 1: n weaves a frame the measures find combed (frame 62)!\n"},
        // Lines that do what they say: 30p frames woven whole, the film's
        // own pictures, video with hybrid.
        {"45 c\n7-8 c\n50-60 video\n", "match=1,hybrid=1", ""},
    };
    for (const row &c : rows) {
        write_file(f.ovr, c.ovr);
        const run_result r = run_fyrn({"-i", import, "-f", "tooncine:" + c.settings + ",ovr=" + f.ovr, "-o", "null"},
                                      clip.bytes);
        ASSERT_EQ(r.status, 0) << r.err;
        std::string want;
        for (std::istringstream lines(c.warnings); std::getline(lines, want);) {
            const std::string line = "[tooncine] Warning: Override file '" + f.ovr + "', " + want + "\n";
            EXPECT_EQ(r.err.substr(0, line.size()), line) << c.ovr;
        }
        // Then the summary, and nothing else.
        const size_t summary = r.err.find("[tooncine] Frames: ");
        ASSERT_NE(summary, std::string::npos) << r.err;
        EXPECT_TRUE(parse_cine_summary(r.err.substr(summary)).found) << r.err;
        EXPECT_EQ(summary == 0, c.warnings.empty()) << c.ovr << r.err;
    }
}

TEST(TooncineHybridE2e, FilmLineDropsOneFrameOfEachCycle) {
    // The 30p section (frames 41-60) held for film: each of its four
    // cycles loses one frame, whatever the matching owes or is owed.
    const hybrid_clip clip;
    files f;
    write_file(f.ovr, "41-60 film\n");
    const run_result r = run_fyrn(
        {"-i", import, "-f", "tooncine:match=1,hybrid=1,log=" + f.log + ",ovr=" + f.ovr, "-o", "null"}, clip.bytes);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto log = data_lines(read_file(f.log));
    ASSERT_EQ(log.size(), clip.section.size());
    for (size_t first = 40; first < 60; first += 5) {
        int drops = 0;
        for (size_t k = first; k < first + 5; ++k) drops += log[k][5] == "drop";
        EXPECT_EQ(drops, 1) << "cycle from frame " << first + 1;
    }
}

// An 8-bit y4m stream of 4:2:0 as the same samples shifted up to 16 bits.
std::string at_sixteen_bits(const std::string &y4m) {
    const size_t header_end = y4m.find('\n');
    std::string header = y4m.substr(0, header_end);
    const size_t c = header.find(" C420");
    header = header.substr(0, c) + " C420p16";
    std::string out = header + "\n";
    const size_t frame = 160 * 64 * 3 / 2;
    for (size_t at = header_end + 1; at + 6 + frame <= y4m.size(); at += 6 + frame) {
        out += "FRAME\n";
        for (size_t k = 0; k < frame; ++k) {
            out += '\0';
            out += y4m[at + 6 + k];
        }
    }
    return out;
}

TEST(TooncineHybridE2e, SixteenBitStreamOfEightBitContentIsDecidedAsAtEight) {
    const std::string clip8 = run_clipgen({"-w", "160", "-h", "64", "--hybrid", "film:40:0,video:20,film:23:3,credits:15",
                                           "--y4m", "--rate", "30000:1001", "--chroma", "420mpeg2"});
    const std::string clip16 = at_sixteen_bits(clip8);
    for (const char *settings : {"match=1,hybrid=1", "match=1,order=1"}) {
        files eight, sixteen;
        const auto run = [&](const std::string &clip, const files &f) {
            return run_fyrn({"-i", "y4m", "-f",
                             std::string("tooncine:") + settings + ",debug,log=" + f.log + ",timecodes=" + f.tc, "-o",
                             "y4m"},
                            clip);
        };
        const run_result a = run(clip8, eight), b = run(clip16, sixteen);
        ASSERT_EQ(a.status, 0) << a.err;
        ASSERT_EQ(b.status, 0) << b.err;
        EXPECT_EQ(b.err, a.err) << settings;  // the trace and the summary
        EXPECT_EQ(read_file(sixteen.log), read_file(eight.log)) << settings;
        EXPECT_EQ(read_file(sixteen.tc), read_file(eight.tc)) << settings;
    }
}

TEST(TooncineHybridE2e, RefusalsNameTheFileAndStopTheRun) {
    files f;
    write_file(f.ovr, "1-5 film\n6 keep\n7 maybe\n");
    const std::string init_failed = "[fyrn_init] Error: Init failed on 'tooncine'!\n";
    struct row {
        std::string filter, err;
    };
    const row rows[] = {
        {"tooncine:match=1,ovr=" + f.ovr,
         "[tooncine] Error: Override file '" + f.ovr +
             "', line 3: unknown decision (c, p, n, keep, drop, film or video) 'maybe'!\n" + init_failed},
        {"tooncine:match=1,ovr=/nonexistent/cine.ovr",
         "[tooncine] Error: Can't read override file '/nonexistent/cine.ovr'!\n" + init_failed},
        {"tooncine:match=1,timecodes=/nonexistent/dir/t.tc",
         "[tooncine] Error: Can't create timecodes file '/nonexistent/dir/t.tc'!\n" + init_failed},
        {"tooncine:match=1,log=", "[tooncine] Error: Bad parameter value: 'log='\n" + init_failed},
        {"tooncine:match=1,log,hybrid=1", "[tooncine] Error: Bad parameter value: 'log'\n" + init_failed},
        {"tooncine:log=" + f.log, "[tooncine] Error: hybrid, timecodes, log and ovr need match=1!\n" + init_failed},
        {"tooncine:hybrid=1", "[tooncine] Error: hybrid, timecodes, log and ovr need match=1!\n" + init_failed},
    };
    for (const row &c : rows) {
        const run_result r = run_fyrn({"-i", import, "-f", c.filter, "-o", "420p"}, std::string(frame_size, 16));
        EXPECT_EQ(r.status, 1) << c.filter;
        EXPECT_EQ(r.err, c.err) << c.filter;
        EXPECT_EQ(r.out, "") << c.filter;
    }
    // A file that cannot be written stops the run with an error.
    const run_result full = run_fyrn({"-i", import, "-f", "tooncine:match=1,timecodes=/dev/full", "-o", "420p"},
                                     std::string(frame_size * 4000, 16));
    EXPECT_EQ(full.status, 1);
    EXPECT_NE(full.err.find("[tooncine] Error: Can't write timecodes file '/dev/full'!\n"), std::string::npos)
        << full.err;
}

TEST(TooncineHybridE2e, SameFilesAndFramesForEveryThreadCount) {
    const hybrid_clip clip;
    std::string first_out, first_log, first_tc;
    for (const char *threads : {"1", "2", "3", "7"}) {
        files f;
        run_options o;
        o.env = {std::string("FYRN_THREADS=") + threads};
        const run_result r = run_fyrn(
            {"-i", import, "-f", "tooncine:match=1,hybrid=1,timecodes=" + f.tc + ",log=" + f.log, "-o", "420p"},
            clip.bytes, o);
        ASSERT_EQ(r.status, 0) << r.err;
        if (first_out.empty()) {
            first_out = r.out;
            first_log = read_file(f.log);
            first_tc = read_file(f.tc);
            continue;
        }
        EXPECT_EQ(r.out, first_out) << threads;
        EXPECT_EQ(read_file(f.log), first_log) << threads;
        EXPECT_EQ(read_file(f.tc), first_tc) << threads;
    }
}
