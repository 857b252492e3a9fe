// tooncine match=1 in whole runs over telecined clips edited after the
// telecine, checked field by field against the pictures clipgen drew.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cine_summary.h"
#include "run.h"

namespace {

constexpr int w = 160, h = 120;
constexpr size_t frame_size = w * h * 3 / 2;

std::vector<std::string> split(const std::string &stream, size_t size) {
    std::vector<std::string> frames;
    for (size_t at = 0; at + size <= stream.size(); at += size) frames.push_back(stream.substr(at, size));
    return frames;
}

// The luma rows of one parity.
std::string field_of(const std::string &frame, int parity) {
    std::string rows;
    for (int y = parity; y < h; y += 2) rows.append(frame, static_cast<size_t>(y) * w, w);
    return rows;
}

// The rows of the other parity rebuilt from those of `parity`, as the
// filter does for a frame without a matching field.
std::string rebuilt_from(const std::string &frame, int parity) {
    std::string rows;
    for (int y = 1 - parity; y < h; y += 2) {
        const int above = y > 0 ? y - 1 : y + 1, below = y + 1 < h ? y + 1 : y - 1;
        for (int x = 0; x < w; ++x) {
            const int a = static_cast<uint8_t>(frame[static_cast<size_t>(above) * w + x]);
            const int b = static_cast<uint8_t>(frame[static_cast<size_t>(below) * w + x]);
            rows.push_back(static_cast<char>((a + b + 1) >> 1));
        }
    }
    return rows;
}

struct edited_clip {
    std::string bytes;
    std::vector<std::string> pictures;
    std::vector<long long> drawing_of;  // by picture
    std::map<long long, int> whole;     // film drawing: pictures with a field of either parity
};

edited_clip make_clip(const std::vector<std::string> &options, int frames) {
    const std::string truth = temp_path("match.txt"), pictures = temp_path("match.pic");
    std::vector<std::string> args = {"-w", std::to_string(w), "-h", std::to_string(h), "-n", std::to_string(frames),
                                     "--truth", truth, "--pictures", pictures};
    args.insert(args.end(), options.begin(), options.end());
    edited_clip clip;
    clip.bytes = run_clipgen(args);
    clip.pictures = split(read_file(pictures), frame_size);
    clip.drawing_of.assign(clip.pictures.size(), 0);
    std::map<int, int> parities;  // picture: bit 1 top seen, bit 2 bottom seen
    std::map<int, bool> video;
    std::istringstream lines(read_file(truth));
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream f(line);
        long long n = 0, d[2] = {};
        int p[2] = {};
        std::string kind[2];
        f >> n >> p[0] >> d[0] >> kind[0] >> p[1] >> d[1] >> kind[1];
        for (int parity = 0; parity < 2; ++parity) {
            clip.drawing_of.at(p[parity]) = d[parity];
            parities[p[parity]] |= 1 << parity;
            video[p[parity]] = kind[parity] == "video";
        }
    }
    for (const auto &[p, seen] : parities)
        if (seen == 3 && !video[p]) ++clip.whole[clip.drawing_of[p]];
    std::remove(truth.c_str());
    std::remove(pictures.c_str());
    return clip;
}

struct verdict {
    int mixed = 0, rebuilt = 0, missing = 0, repeated = 0;
};

// Every output frame's first field must be a picture's; its second field
// that of a picture of the same drawing, or rebuilt from the first.
verdict judge(const edited_clip &clip, const std::string &out, int first_parity) {
    std::map<std::string, std::vector<int>> by_field[2];
    for (size_t p = 0; p < clip.pictures.size(); ++p)
        for (int parity = 0; parity < 2; ++parity)
            by_field[parity][field_of(clip.pictures[p], parity)].push_back(static_cast<int>(p));
    verdict v;
    std::map<long long, int> shown;
    int last = 0;
    for (const std::string &frame : split(out, frame_size)) {
        const auto first = by_field[first_parity].find(field_of(frame, first_parity));
        if (first == by_field[first_parity].end()) {
            ++v.mixed;
            continue;
        }
        // A scene that moves to and fro may show one field twice, far apart:
        // the picture is the one nearest to the last.
        int picture = first->second.front();
        for (const int p : first->second)
            if (std::abs(p - last) < std::abs(picture - last)) picture = p;
        last = picture;
        const long long drawing = clip.drawing_of[picture];
        const int other = 1 - first_parity;
        const auto second = by_field[other].find(field_of(frame, other));
        bool same = false;
        if (second != by_field[other].end())
            for (const int p : second->second) same = same || clip.drawing_of[p] == drawing;
        if (!same && field_of(frame, other) != rebuilt_from(frame, first_parity)) {
            ++v.mixed;
            continue;
        }
        if (!same) ++v.rebuilt;
        ++shown[drawing];
    }
    // Beyond what the count of frames forces, as bench/ivtc_quality.sh.
    int whole = 0;
    for (const auto &[d, n] : clip.whole) {
        whole += n;
        v.missing += std::max(0, n - shown[d]);
    }
    int good = 0;
    for (const auto &[d, n] : shown) {
        good += n;
        if (d >= 0) v.repeated += std::max(0, n - std::max(clip.whole.count(d) ? clip.whole.at(d) : 0, 1));
    }
    v.missing = std::max(0, v.missing - std::max(0, whole - good));
    v.repeated = std::max(0, v.repeated - std::max(0, good - whole));
    return v;
}

std::string import_spec() { return "420p:w=" + std::to_string(w) + ",h=" + std::to_string(h); }

TEST(TooncineMatchE2e, EditedClipsKeepEveryDrawingAndMixNone) {
    struct row {
        const char *what;
        std::vector<std::string> clip;
        std::vector<std::string> run;
        int first_parity;
    };
    const std::vector<std::string> tff = {"-i", import_spec(), "-o", "420p", "-f", "tooncine:match=1"};
    const std::vector<std::string> bff = {"-i", import_spec(), "-o", "420p", "-f", "tooncine:match=1,order=1"};
    const row rows[] = {
        {"cuts of 1, 3, 6 and 2 fields", {"--telecine", "2", "--edits", "40:1,95:3,151:6,207:2"}, tff, 0},
        {"random cuts, bottom field first", {"--telecine", "1", "--bff", "--edits", "random:4", "-s", "3"}, bff, 1},
        {"bottom field first from the stream header",
         {"--telecine", "3", "--bff", "--y4m", "--edits", "random:4", "-s", "4"},
         {"-i", "y4m", "-o", "420p", "-f", "tooncine:match=1"},
         1},
        {"orphan fields", {"--telecine", "4", "--edits", "31:1,77:1,133:1,190:1"}, tff, 0},
        {"plain video cut in", {"--telecine", "0", "--video", "40-69", "--edits", "180:3"}, tff, 0},
        {"fine still detail", {"--telecine", "3", "--detail", "--edits", "random:3", "-s", "6"}, tff, 0},
        {"drawings on twos", {"--telecine", "0", "--hold", "2", "--edits", "random:3", "-s", "7"}, tff, 0},
        {"drawings on threes, bottom first", {"--telecine", "2", "--bff", "--hold", "3", "--edits", "random:3"}, bff, 1},
    };
    for (const row &r : rows) {
        const edited_clip clip = make_clip(r.clip, 150);
        run_result out = run_fyrn(r.run, clip.bytes);
        ASSERT_EQ(out.status, 0) << r.what << out.err;
        std::string raw = out.out;
        // The run says what it did, and nothing else.
        const cine_summary said = parse_cine_summary(out.err);
        EXPECT_TRUE(said.found) << r.what << ": " << out.err;
        EXPECT_EQ(said.in, 150) << r.what;
        EXPECT_EQ(said.out, static_cast<long>(raw.size() / frame_size)) << r.what;
        const verdict v = judge(clip, raw, r.first_parity);
        EXPECT_EQ(v.mixed, 0) << r.what;
        EXPECT_EQ(v.missing, 0) << r.what;
        EXPECT_EQ(v.repeated, 0) << r.what;
        // One frame in five goes, give or take the one the end may settle.
        EXPECT_NEAR(static_cast<double>(raw.size() / frame_size), 120, 1) << r.what;
    }
}

TEST(TooncineMatchE2e, CleanCadenceAsGroupPhases) {
    // Every phase and both orders give match=0's frames; starting at the
    // pair's second frame (phase 3) the first field is an orphan, which
    // match=1 rebuilds and passes on where match=0 drops it.
    for (const bool bottom_first : {false, true})
        for (int phase = 0; phase < 5; ++phase) {
            std::vector<std::string> args = {"-w", std::to_string(w), "-h", std::to_string(h), "-n", "100",
                                             "--telecine", std::to_string(phase)};
            if (bottom_first) args.push_back("--bff");
            const std::string clip = run_clipgen(args);
            const std::string order = bottom_first ? ",order=1" : "";
            run_result groups = run_fyrn({"-i", import_spec(), "-o", "420p", "-f", "tooncine:match=0" + order}, clip);
            run_result matched =
                run_fyrn({"-i", import_spec(), "-o", "420p", "-f", "tooncine:match=1" + order}, clip);
            ASSERT_EQ(matched.status, 0) << matched.err;
            std::vector<std::string> a = split(groups.out, frame_size), b = split(matched.out, frame_size);
            ASSERT_EQ(a.size(), b.size()) << phase;
            if (phase == 3) {
                a.pop_back();
                b.erase(b.begin());
            }
            EXPECT_TRUE(a == b) << "phase " << phase << (bottom_first ? ", bottom first" : "");
        }
}

TEST(TooncineMatchE2e, TraceTellsEachMatchAndEachCycle) {
    const std::string clip = run_clipgen({"-w", "64", "-h", "48", "-n", "12", "--telecine", "0"});
    run_result out = run_fyrn({"-i", "420p:w=64,h=48", "-o", "null", "-f", "tooncine:match=1,debug"}, clip);
    ASSERT_EQ(out.status, 0);
    const std::regex frame_line(
        R"(\[tooncine\] \d{6}\(\d{3}\): MATCH: frame=(\d+) match=[pcnu] p=(-|\d+) c=\d+ n=(-|\d+) (film|video)( dropped)?\n)");
    const std::regex cycle_line(
        R"(\[tooncine\] \d{6}\(\d{3}\): CYCLE: frames=\d+-\d+ drop=(none|\d+ \((duplicate|orphan|no pattern|most alike)\)( and one more)?) credit=-?\d\n)");
    std::istringstream lines(out.err);
    int frames = 0, cycles = 0;
    for (std::string line; std::getline(lines, line);) {
        // The summary at the end, as without debug.
        if (line.rfind("[tooncine] Frames: ", 0) == 0) break;
        line += "\n";
        std::smatch m;
        if (std::regex_match(line, m, frame_line)) {
            EXPECT_EQ(std::stoi(m[1]), frames);
            // The first frame has no previous field to weave with.
            EXPECT_EQ(m[2] == "-", frames == 0);
            ++frames;
        } else {
            EXPECT_TRUE(std::regex_match(line, cycle_line)) << line;
            ++cycles;
        }
    }
    EXPECT_EQ(frames, 12);
    EXPECT_EQ(cycles, 3);
    EXPECT_NE(out.err.find("CYCLE: frames=0-4 drop=2 (duplicate) credit=0\n"), std::string::npos) << out.err;
    // Without debug only the summary is written, the same.
    const std::string plain = run_fyrn({"-i", "420p:w=64,h=48", "-o", "null", "-f", "tooncine:match=1"}, clip).err;
    EXPECT_TRUE(parse_cine_summary(plain).found) << plain;
    EXPECT_NE(out.err.find(plain), std::string::npos);
}

TEST(TooncineMatchE2e, LaterStagesMayWriteOnTheFramesPassedOn) {
    // The filter weaves most frames in their own slots and passes the slots
    // on; timecode then draws into them. The next frames must still get the
    // fields as they arrived: the same bytes as with timecode in a second
    // run. Cuts, an orphan and bottom field first give p, c and rebuilt
    // frames at every place in the cycles.
    for (const char *order : {"0", "1"}) {
        std::vector<std::string> options = {"--telecine", "1", "--edits", "23:1,58:3,101:2", "-s", "4"};
        if (std::string(order) == "1") options.push_back("--bff");
        const edited_clip clip = make_clip(options, 90);
        const std::string cine = std::string("tooncine:match=1,order=") + order;
        run_result together = run_fyrn({"-i", import_spec(), "-o", "420p", "-f", cine, "-f", "timecode:x=8,y=40"},
                                       clip.bytes);
        run_result first = run_fyrn({"-i", import_spec(), "-o", "420p", "-f", cine}, clip.bytes);
        run_result second = run_fyrn({"-i", import_spec(), "-o", "420p", "-f", "timecode:x=8,y=40"}, first.out);
        ASSERT_EQ(together.status, 0) << together.err;
        EXPECT_TRUE(together.out == second.out) << "order " << order;
    }
}

TEST(TooncineMatchE2e, RefusesAnUnknownMode) {
    run_result out = run_fyrn({"-i", "420p:w=8,h=8", "-o", "null", "-f", "tooncine:match=2"});
    EXPECT_EQ(out.status, 1);
    EXPECT_EQ(out.err,
              "[tooncine] Error: Unknown matching mode: match=2, must be 0 or 1 !\n"
              "[fyrn_init] Error: Init failed on 'tooncine'!\n");
}

}  // namespace
