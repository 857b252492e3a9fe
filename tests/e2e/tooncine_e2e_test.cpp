// The inverse telecine filter in whole runs of the fyrn binary.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "help_check.h"
#include "run.h"
#include "texts.h"

namespace {

constexpr const char *tooncine_help =
    "** tooncine: Cartoon-oriented inverse telecine filter\n"
    "- Author: Tamrix\n"
    "- Version: 0.2\n"
    "  Parameters:\n"
    "  * depth: Maximum number of buffered telecine groups\n"
    "  - Value range: 2 ... oo\n"
    "  - Default: 30\n"
    "    Each telecine group consist of 5 frames.\n"
    "    Small values may decrease an accuracy for low motion scenes,\n"
    "    large values may cause the wrong telecine detection for short scenes.\n"
    "  * cine_hi: High interlacing coefficient\n"
    "  - Value range: 0 ... oo\n"
    "  - Default: 12\n"
    "    The interlacing ratio of a highly interlaced frame\n"
    "    to the average interlacing of a telecine group scaled by 4.\n"
    "    This value must be greater than cine_lo.\n"
    "  * cine_lo: Low interlacing coefficient\n"
    "  - Value range: 0 ... oo\n"
    "  - Default: 6\n"
    "    The interlacing ratio of an interlaced frame\n"
    "    to the average interlacing of a telecine group scaled by 4.\n"
    "    This value must be lower than cine_hi.\n"
    "  * cine_huge: Interlacing verification coefficient\n"
    "  - Value range: 0 ... oo\n"
    "  - Default: 100\n"
    "    If the interlacing ratio of a recombined frame\n"
    "    to the average interlacing of a telecine group scaled by 4\n"
    "    exceeds this value, it will be considered as a telecine mismatch.\n"
    "  * cine_depth: Minimum number of groups for weak telecine detection\n"
    "  - Value range: 0 ... oo\n"
    "  - Default: 4\n"
    "  * ill_sens: Interlacing level ratio for a new scene detection\n"
    "  - Value range: 0 ... oo\n"
    "  - Default: 4\n"
    "  * noise: Noise threshold for the interlacing detector\n"
    "  - Value range: 0 ... 12192\n"
    "  - Default: 48\n"
    "    In 8-bit code values at every sample depth (16 * noise on the\n"
    "    squared step over the three components).\n"
    "  * debug: Enable debug information\n"
    "  - Values: 0, 1\n"
    "  - Default: 0\n"
    "  * order: Field order of the telecined stream\n"
    "  - Values: -1, 0, 1\n"
    "  - Default: -1\n"
    "    The field that comes first in time decides which fields of a combed\n"
    "    pair are woven back into one frame.\n"
    "    -1 - as the stream says;\n"
    "    0  - top field first;\n"
    "    1  - bottom field first.\n"
    "  * match: Matching of fields\n"
    "  - Values: 0, 1\n"
    "  - Default: 0\n"
    "    Field matching follows the cadence through edits, orphan fields\n"
    "    and sections of plain video; depth, cine_hi, cine_lo, cine_huge,\n"
    "    cine_depth and ill_sens only apply to group phases.\n"
    "    0 - group phases, the combed pair of every five frames;\n"
    "    1 - field matching, each first field with the field that fits it.\n"
    "  * hybrid: Variable frame rate for hybrid sources\n"
    "  - Values: 0, 1\n"
    "  - Default: 0\n"
    "    Only with match=1. A cycle of five frames in which the matching\n"
    "    finds no duplicate (a video section: credits, titles, video effects)\n"
    "    is passed on whole at the input rate; a cycle with one loses it.\n"
    "    The rate announced stays 4/5 of the input's: write timecodes=FILE\n"
    "    for the real times.\n"
    "    0 - decimate every cycle (the constant rate);\n"
    "    1 - pass on whole the cycles without a duplicate.\n"
    "  * timecodes: Timecodes file\n"
    "  - Value: file name\n"
    "  - Default: none\n"
    "    Only with match=1. Written anew: \"# timecode format v2\", then the\n"
    "    time of every output frame in milliseconds, for a muxer\n"
    "    (mkvmerge --timestamps 0:FILE).\n"
    "  * log: Decision log file\n"
    "  - Value: file name\n"
    "  - Default: none\n"
    "    Only with match=1. Written anew: one tab-separated line per input\n"
    "    frame with its match, the costs of the three weaves, whether it was\n"
    "    kept or dropped and why, its section and what the override file\n"
    "    forced; cineplot draws it.\n"
    "  * ovr: Override file\n"
    "  - Value: file name\n"
    "  - Default: none\n"
    "    Only with match=1. Read at the start: lines FIRST[-LAST] WHAT, input\n"
    "    frames counted from 1 as in the log, WHAT one of c, p, n (the weave),\n"
    "    keep, drop, film or video (with hybrid=1); # starts a comment.\n"
    "    Lines up to 4096 bytes, files up to 64 MiB. A FIFO waits for a\n"
    "    writer when it is opened, as with cat.\n"
    "\n";

std::string import_spec(int w, int h, const std::string &extra = "") {
    return "420p:w=" + std::to_string(w) + ",h=" + std::to_string(h) + extra;
}

// An 8 x 8 420p frame of flat grey chroma whose luma is `top` on even rows
// and `bottom` on odd rows.
std::string woven(int top, int bottom) {
    std::string f;
    for (int y = 0; y < 8; ++y) f += std::string(8, static_cast<char>(y % 2 ? bottom : top));
    return f + std::string(2 * 4 * 4, static_cast<char>(128));
}
std::string flat(int luma) { return woven(luma, luma); }

// Flat frames of luma 100, 101, ...: close enough that no weave of two of
// them counts as combed, so the stream shows no combing at all.
std::string flat_frames(int count) {
    std::string s;
    for (int k = 0; k < count; ++k) s += flat(100 + k);
    return s;
}

std::vector<std::string> split(const std::string &stream, size_t frame_size) {
    std::vector<std::string> frames;
    for (size_t at = 0; at + frame_size <= stream.size(); at += frame_size)
        frames.push_back(stream.substr(at, frame_size));
    return frames;
}

}  // namespace

TEST(TooncineE2e, Help) {
    expect_filter_help({"tooncine"}, tooncine_help);
    expect_in_full_help(tooncine_help);
}

TEST(TooncineE2e, AnnouncesFourFifthsOfTheRate) {
    struct row {
        int fps, fps_div, out_fps, out_fps_div;
    };
    const row rows[] = {{30000, 1001, 24000, 1001}, {25, 1, 20, 1}, {29, 1, 116, 5}, {24, 1, 96, 5}};
    for (const row &r : rows) {
        const std::string spec =
            import_spec(8, 8, ",fps=" + std::to_string(r.fps) + ",fps_div=" + std::to_string(r.fps_div));
        run_result out = run_fyrn({"-i", spec, "-o", "null", "-f", "tooncine"});
        EXPECT_EQ(out.status, 0) << spec;
        EXPECT_EQ(out.out, "WIDTH=8\nHEIGHT=8\nFPS=" + std::to_string(r.out_fps) +
                               "\nFPS_DIV=" + std::to_string(r.out_fps_div) + "\nFRAMES=0\n")
            << spec;
    }
}

TEST(TooncineE2e, InitialisationRefusals) {
    struct row {
        std::string import, filter, err;
    };
    const std::string init_failed = "[fyrn_init] Error: Init failed on 'tooncine'!\n";
    const row rows[] = {
        {import_spec(8, 8), "tooncine@1-50",
         "[fyrn_init] Error: Module 'tooncine' changes FPS, so can't have ranges!\n" + init_failed},
        {import_spec(8, 8), "tooncine:depth=1,cine_depth=0",
         "[tooncine] Error: Depth too small: depth=1 < 2 !\n" + init_failed},
        {import_spec(8, 8), "tooncine:depth=0,cine_depth=0",
         "[tooncine] Error: Depth too small: depth=1 < 2 !\n" + init_failed},
        {import_spec(8, 2, ",il=0"), "tooncine", "[tooncine] Error: Frame height too small: h=2 < 4 !\n" + init_failed},
        {import_spec(8, 8), "tooncine:cine=2", "[tooncine] Error: Unknown parameter: 'cine'\n" + init_failed},
        // A buffer too large to address ends in the out-of-memory exit.
        {import_spec(720, 480), "tooncine:depth=100000", "\n[tooncine] Out of memory!\n"},
        {import_spec(720, 480), "tooncine:cine_depth=2147483647", "\n[tooncine] Out of memory!\n"},
    };
    for (const row &r : rows) {
        run_result out = run_fyrn({"-i", r.import, "-o", "null", "-f", r.filter});
        EXPECT_EQ(out.status, 1) << r.filter;
        EXPECT_EQ(out.err, r.err) << r.filter;
    }
    // depth=3 is raised to cine_depth + 1 without a word.
    run_result out = run_fyrn({"-i", import_spec(8, 8), "-o", "null", "-f", "tooncine:depth=3"});
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.err, "");
}

TEST(TooncineE2e, ShortStreamsAtTheEnd) {
    // Empty: nothing in, nothing out.
    run_result r = run_fyrn({"-i", import_spec(8, 8), "-o", "420p", "-f", "tooncine"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");

    // Three frames, too few for a group, leave as they came.
    const std::string three = random_bytes(3 * 96, 7);
    r = run_fyrn({"-i", import_spec(8, 8), "-o", "420p", "-f", "tooncine"}, three);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out == three);

    // Seven frames never lock: the phase is forced to 0 at the end, one group
    // of four goes out and the tail rebuilds slots 5 and 6 into one frame.
    r = run_fyrn({"-i", import_spec(8, 8), "-o", "420p", "-f", "tooncine"}, flat_frames(7));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(split(r.out, 96),
              (std::vector<std::string>{woven(101, 100), flat(102), flat(103), flat(104), woven(106, 105)}));
}

TEST(TooncineE2e, NoCombingLocksAtTheTenthFrameWithPhaseZero) {
    run_result r = run_fyrn({"-i", import_spec(8, 8), "-o", "420p", "-f", "tooncine:debug"}, flat_frames(20));
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> expected;
    for (int g = 0; g < 4; ++g) {
        const int k = 100 + 5 * g;
        expected.insert(expected.end(), {woven(k + 1, k), flat(k + 2), flat(k + 3), flat(k + 4)});
    }
    EXPECT_EQ(split(r.out, 96), expected);
    const std::string group_row = ":\t~0~\t(0)\t 0 \t 0 \t 0 \t/ 0\n";
    EXPECT_EQ(r.err,
              "[tooncine] 000000(010): [005]: CINE FOUND: base_ill=0 ill[5]=0(0) cine=0 pre_cine=0\n"
              "[tooncine] 000000(010): [000]:\t 0 \t 0 \t 0 \t 0 \t 0 \t/ 0\n"
              "[tooncine] 000000(010): [005]:\t[0]\t 0 \t 0 \t 0 \t 0 \t/ 0\n"
              "[tooncine] 000000(010): ---\n"
              "[tooncine] 000000(010): [000]" + group_row +
              "[tooncine] 000004(010): [005]" + group_row +
              "[tooncine] 000008(005): [000]" + group_row +
              "[tooncine] 000012(005): [000]" + group_row);
}

TEST(TooncineE2e, TelecinedClipGivesBackTheProgressiveFrames) {
    // clipgen draws picture j of the scene as frame j of a progressive clip;
    // its telecine weaves the same pictures field by field, AA BB BC CD DD
    // top field first or AA BB CB DC DD bottom field first, starting `phase`
    // frames into that pattern.
    constexpr int w = 64, h = 48, frames = 40;
    constexpr size_t frame_size = w * h * 3 / 2;
    const std::vector<std::string> source =
        split(run_clipgen({"-w", std::to_string(w), "-h", std::to_string(h), "-n", std::to_string(frames)}), frame_size);
    struct row {
        const char *what;
        std::vector<std::string> clip;  // clipgen options beside the size and phase
        std::vector<std::string> run;   // the fyrn command line
        bool bottom_first;
    };
    const std::string import = import_spec(w, h, ",il=1");
    const row rows[] = {
        {"top field first", {}, {"-i", import, "-o", "420p:il=1", "-f", "tooncine"}, false},
        {"bottom field first, told", {"--bff"}, {"-i", import, "-o", "420p:il=1", "-f", "tooncine:order=1"}, true},
        // The header says Ib and C420jpeg, which the raw export is told.
        {"bottom field first, from a stream header", {"--bff", "--y4m"},
         {"-i", "y4m", "-o", "420p:il=1,mpeg1=1", "-f", "tooncine"}, true},
    };
    // The first picture that the clip holds whole. Starting inside the
    // pattern at the pair's first (phase 2) or second frame (phase 3),
    // picture B or C has only one field in the clip and cannot come back.
    const int first_picture[5] = {0, 1, 2, 3, 3};
    for (const row &r : rows)
        for (int phase = 0; phase < 5; ++phase) {
            std::vector<std::string> clip_args = {"-w", std::to_string(w), "-h", std::to_string(h), "-n",
                                                  std::to_string(frames), "--telecine", std::to_string(phase)};
            clip_args.insert(clip_args.end(), r.clip.begin(), r.clip.end());
            run_result out = run_fyrn(r.run, run_clipgen(clip_args));
            ASSERT_EQ(out.status, 0) << r.what << out.err;
            EXPECT_EQ(out.err, "") << r.what;
            const std::vector<std::string> got = split(out.out, frame_size);
            ASSERT_EQ(got.size(), frames * 4u / 5) << r.what << ", phase " << phase;
            size_t exact = got.size();
            if (phase == 3) {
                // The clip ends on the pair's first frame: its partner is
                // missing, so the last frame keeps B's earlier field beside
                // C's later one: C's odd luma rows and odd chroma lines top
                // field first, its even ones bottom field first.
                exact = got.size() - 1;
                const std::string &last = got.back(), &c = source[first_picture[phase] + exact];
                const int parity = r.bottom_first ? 0 : 1;
                for (int y = parity; y < h; y += 2)
                    EXPECT_EQ(last.substr(y * w, w), c.substr(y * w, w)) << r.what << ", row " << y;
                for (size_t line = w * h + parity * w / 2; line < frame_size; line += w)  // two lines a step
                    EXPECT_EQ(last.substr(line, w / 2), c.substr(line, w / 2)) << r.what;
            }
            for (size_t j = 0; j < exact; ++j)
                EXPECT_TRUE(got[j] == source[first_picture[phase] + j]) << r.what << ", phase " << phase << ", frame " << j;
        }
}

TEST(TooncineE2e, LaterStagesSeeTheReducedStream) {
    const std::string clip = run_clipgen({"-w", "64", "-h", "48", "-n", "40", "--telecine", "1"});
    run_result r =
        run_fyrn({"-i", import_spec(64, 48, ",fps=30000,fps_div=1001"), "-o", "null", "-f", "tooncine"}, clip);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "WIDTH=64\nHEIGHT=48\nFPS=24000\nFPS_DIV=1001\nFRAMES=32\n");
}
