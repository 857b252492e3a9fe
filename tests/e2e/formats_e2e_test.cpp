// 4:2:2, 4:1:1 and 4:4:4 streams through the fyrn binary: raw and y4m
// round trips, the chroma format written, conversions on the way out, the
// filters on these streams against the same filters on their 4:4:4 form,
// and the refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run.h"

namespace {

struct format_case {
    const char *name;  // the raw modules' name
    const char *tag;   // the y4m C tag
    int chroma_width_div;
    bool siting;  // has mpeg1
};
constexpr format_case formats[] = {
    {"422p", "C422", 2, true},
    {"411p", "C411", 4, true},
    {"444p", "C444", 1, false},
};

size_t frame_bytes(const format_case &f, int w, int h) {
    return static_cast<size_t>(w) * h + 2 * static_cast<size_t>(w / f.chroma_width_div) * h;
}

std::string geometry(int w, int h) { return "w=" + std::to_string(w) + ",h=" + std::to_string(h); }

std::string y4m_stream(const std::string &header, const std::string &frames, size_t frame_size) {
    std::string s = header + "\n";
    for (size_t at = 0; at < frames.size(); at += frame_size) s += "FRAME\n" + frames.substr(at, frame_size);
    return s;
}

// Without y4m's framing: the raw frames of a stream of bare frame lines.
std::string unframed(const std::string &stream, size_t frame_size) {
    std::string raw;
    size_t at = stream.find('\n') + 1;
    while (at < stream.size()) {
        at += 6;  // "FRAME\n"
        raw += stream.substr(at, frame_size);
        at += frame_size;
    }
    return raw;
}

const std::vector<std::string> thread_counts = {"FYRN_THREADS=1", "FYRN_THREADS=2", "FYRN_THREADS=3",
                                                "FYRN_THREADS=7"};

run_options with_env(const std::string &env) {
    run_options o;
    o.env = {env};
    return o;
}

}  // namespace

TEST(FormatsE2e, RawRoundTripsForEverySizeAndSiting) {
    struct size {
        int w, h;
    };
    // The narrowest frames, heights that are no multiple of 4 (no vertical
    // step to ask it), widths beyond one vector's reach, and enough rows
    // for bands on every worker.
    const size sizes[] = {{4, 2}, {4, 6}, {12, 10}, {36, 20}, {720, 8}, {16, 202}};
    uint32_t seed = 10;
    for (const format_case &f : formats)
        for (const size &s : sizes)
            for (const int mpeg1 : {0, 1}) {
                if (mpeg1 && !f.siting) continue;
                const std::string siting = f.siting ? ",mpeg1=" + std::to_string(mpeg1) : "";
                // Random bytes, and stripes of 0 and 255 that make every split clip.
                std::string input = random_bytes(frame_bytes(f, s.w, s.h) * 3, seed++);
                for (size_t i = 0; i < frame_bytes(f, s.w, s.h); ++i) input += static_cast<char>((i / 3) % 2 ? 255 : 0);
                const std::string in = std::string(f.name) + ":" + geometry(s.w, s.h) + siting;
                const std::string out = std::string(f.name) + (f.siting ? ":mpeg1=" + std::to_string(mpeg1) : "");
                for (const std::string &env : thread_counts) {
                    run_result r = run_fyrn({"-i", in, "-o", out}, input, with_env(env));
                    EXPECT_EQ(r.status, 0) << in << " " << env << r.err;
                    EXPECT_EQ(r.err, "");
                    EXPECT_TRUE(r.out == input) << in << " " << env;
                }
            }
}

TEST(FormatsE2e, Y4mRoundTripsWriteTheFormatRead) {
    constexpr int w = 12, h = 6;
    uint32_t seed = 40;
    for (const format_case &f : formats)
        for (const char *il : {"Ip", "It", "Ib"}) {
            const std::string header = std::string("YUV4MPEG2 W12 H6 F30000:1001 ") + il + " A10:11 " + f.tag;
            const std::string input = y4m_stream(header, random_bytes(frame_bytes(f, w, h) * 4, seed++),
                                                 frame_bytes(f, w, h));
            for (const std::string &env : thread_counts) {
                run_result r = run_fyrn({"-i", "y4m", "-o", "y4m"}, input, with_env(env));
                EXPECT_EQ(r.status, 0) << header << r.err;
                EXPECT_EQ(r.err, "");
                EXPECT_TRUE(r.out == input) << header << "\n" << r.out.substr(0, 60);
            }
            // The centred siting read is written back the same way.
            if (f.siting) {
                run_result r = run_fyrn({"-i", "y4m:mpeg1=1", "-o", "y4m"}, input);
                EXPECT_TRUE(r.out == input) << header;
            }
        }
}

TEST(FormatsE2e, RawStreamsAnnounceTheirFormatToTheY4mExport) {
    struct row {
        std::vector<std::string> import;
        std::string header;
    };
    const row rows[] = {
        {{"-i", "422p:w=8,h=6"}, "YUV4MPEG2 W8 H6 F25:1 It A0:0 C422\n"},
        {{"-i", "411p:w=8,h=6,mpeg1=1,fps=30000,fps_div=1001"}, "YUV4MPEG2 W8 H6 F30000:1001 It A0:0 C411\n"},
        {{"-i", "444p:w=8,h=6"}, "YUV4MPEG2 W8 H6 F25:1 It A0:0 C444\n"},
    };
    for (const row &r : rows) {
        const format_case &f = r.header.find("C422") != std::string::npos   ? formats[0]
                               : r.header.find("C411") != std::string::npos ? formats[1]
                                                                            : formats[2];
        const std::string raw = random_bytes(frame_bytes(f, 8, 6) * 2, 77);
        std::vector<std::string> args = r.import;
        args.insert(args.end(), {"-o", "y4m"});
        run_result out = run_fyrn(args, raw);
        EXPECT_EQ(out.status, 0) << out.err;
        EXPECT_EQ(out.out.substr(0, r.header.size()), r.header);
        EXPECT_TRUE(unframed(out.out, frame_bytes(f, 8, 6)) == raw) << r.header;
        // And the other way: y4m in, raw out, with the y4m stream's siting.
        const std::string siting = r.import[1].find("mpeg1=1") != std::string::npos ? ":mpeg1=1" : "";
        run_result back = run_fyrn({"-i", "y4m" + siting, "-o", std::string(f.name) + (f.siting ? siting : "")},
                                   out.out);
        EXPECT_TRUE(back.out == raw) << r.header << back.err;
    }
}

TEST(FormatsE2e, TheExportConvertsOnTheWayOut) {
    // A 4:2:2 capture written as 4:2:0: the same frames and header as the
    // raw path, and the C tag of the siting (4:2:2 is co-sited).
    const std::string clip422 = run_clipgen({"-w", "64", "-h", "48", "-n", "4", "--interlaced", "--chroma", "422",
                                             "--y4m", "--rainbow"});
    run_result to420 = run_fyrn({"-i", "y4m", "-o", "y4m:chroma=420"}, clip422);
    EXPECT_EQ(to420.status, 0) << to420.err;
    EXPECT_EQ(to420.out.substr(0, to420.out.find('\n')), "YUV4MPEG2 W64 H48 F25:1 It A0:0 C420mpeg2");
    run_result raw420 = run_fyrn({"-i", "422p:w=64,h=48", "-o", "420p"},
                                 unframed(clip422, frame_bytes(formats[0], 64, 48)));
    EXPECT_TRUE(unframed(to420.out, 64 * 48 * 3 / 2) == raw420.out);

    // 4:2:0 to 4:4:4 and back is exact. (Through 4:2:2 it is not: the
    // horizontal mean of a pair rounds.)
    const std::string clip420 = run_clipgen({"-w", "64", "-h", "48", "-n", "3", "--y4m"});
    for (const char *wide : {"444"}) {
        run_result up = run_fyrn({"-i", "y4m", "-o", std::string("y4m:chroma=") + wide}, clip420);
        EXPECT_EQ(up.out.substr(0, up.out.find('\n')), std::string("YUV4MPEG2 W64 H48 F25:1 Ip A0:0 C") + wide);
        run_result down = run_fyrn({"-i", "y4m:mpeg1=1", "-o", "y4m:chroma=420,mpeg1=1"}, up.out);
        EXPECT_TRUE(down.out == clip420) << wide << down.err;
    }

    run_result bad = run_fyrn({"-i", "y4m", "-o", "y4m:chroma=423"}, clip420);
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "[y4m] Error: Unknown chroma format: 423 (420, 422, 411 or 444)!\n"
                       "[fyrn_init] Error: Init failed on 'y4m'!\n");
    bad = run_fyrn({"-i", "420p:w=66,h=8", "-o", "y4m:chroma=411"}, "");
    EXPECT_EQ(bad.err, "[y4m] Error: Width of 4:1:1 frame must be multiple of 4: width=66 !\n"
                       "[fyrn_init] Error: Init failed on 'y4m'!\n");
    // Heights that no 4:2:0 interlacing allows are fine without a vertical step.
    run_result tall = run_fyrn({"-i", "422p:w=8,h=6", "-o", "y4m:chroma=444"}, "");
    EXPECT_EQ(tall.status, 0);
    EXPECT_EQ(tall.err, "");
}

TEST(FormatsE2e, FiltersWorkOnTheFourFourFourFormUnchanged) {
    // Each filter on a 4:2:2 or 4:1:1 stream gives what it gives on the
    // same frames in 4:4:4: the import's upsampling is all that differs,
    // and the export's narrowing undoes it where the filter left chroma alone.
    struct chain {
        std::vector<std::string> filters;
        bool telecine;
    };
    const chain chains[] = {
        {{"-f", "toonframe:mode=1"}, false},  {{"-f", "toonclean"}, false},
        {{"-f", "chromalock"}, false},        {{"-f", "edgeclean"}, false},
        {{"-f", "timecode:x=8,y=8"}, false},  {{"-f", "setcolor:cb=100"}, false},
        {{"-f", "reil:il=0"}, false},         {{"-f", "tooncine"}, true},
    };
    for (const int f : {0, 1}) {
        const format_case &fmt = formats[f];
        const std::string name = fmt.name;
        for (const chain &c : chains) {
            std::vector<std::string> gen = {"-w", "96", "-h", "64", "-n", "10", "--noise", "4", "--rainbow",
                                            "--dotcrawl", "--chroma", name.substr(0, 3)};
            if (c.telecine) gen.insert(gen.end(), {"--telecine", "1"});
            else gen.push_back("--interlaced");
            const std::string clip = run_clipgen(gen);
            const std::string in = name + ":w=96,h=64";
            run_result wide = run_fyrn({"-i", in, "-o", "444p"}, clip);
            ASSERT_EQ(wide.status, 0) << wide.err;
            for (const std::string &out : {std::string("444p"), name}) {
                std::vector<std::string> direct = {"-i", in}, via = {"-i", "444p:w=96,h=64"};
                direct.insert(direct.end(), c.filters.begin(), c.filters.end());
                via.insert(via.end(), c.filters.begin(), c.filters.end());
                direct.insert(direct.end(), {"-o", out});
                via.insert(via.end(), {"-o", out});
                run_result a = run_fyrn(direct, clip, with_env("FYRN_THREADS=3"));
                run_result b = run_fyrn(via, wide.out, with_env("FYRN_THREADS=1"));
                EXPECT_EQ(a.status, 0) << name << " " << c.filters[1] << a.err;
                EXPECT_EQ(a.err, b.err) << name << " " << c.filters[1];
                EXPECT_FALSE(a.out.empty());
                EXPECT_TRUE(a.out == b.out) << name << " " << c.filters[1] << " -o " << out;
            }
        }
    }
}

TEST(FormatsE2e, Refusals) {
    struct row {
        std::vector<std::string> args;
        std::string input;
        std::string err;
    };
    const row rows[] = {
        {{"-i", "411p:w=6,h=4", "-o", "null"}, "",
         "[411p] Error: Width of 4:1:1 frame must be multiple of 4: width=6 !\n"
         "[fyrn_init] Error: Init failed on '411p'!\n"},
        {{"-i", "422p:w=7,h=4", "-o", "null"}, "",
         "[422p] Error: Uneven frame size: 7 x 4!\n[fyrn_init] Error: Init failed on '422p'!\n"},
        {{"-i", "444p:w=8", "-o", "null"}, "",
         "[444p] Error: Incorrect frame size: 8 x 0 !\n[fyrn_init] Error: Init failed on '444p'!\n"},
        // Parameters a format does not have are unknown to it.
        {{"-i", "444p:w=8,h=4,mpeg1=1", "-o", "null"}, "",
         "[444p] Error: Unknown parameter: 'mpeg1'\n[fyrn_init] Error: Init failed on '444p'!\n"},
        {{"-i", "422p:w=8,h=4,il=0", "-o", "null"}, "",
         "[422p] Error: Unknown parameter: 'il'\n[fyrn_init] Error: Init failed on '422p'!\n"},
        {{"-i", "420p:w=6,h=4", "-o", "411p"}, "",
         "[411p] Error: Width of 4:1:1 frame must be multiple of 4: width=6 !\n"
         "[fyrn_init] Error: Init failed on '411p'!\n"},
        {{"-i", "422p:w=8,h=4", "-o", "null"}, "YUV4MPEG2 W8 H4 C422\nFRAME\n" + std::string(64, 'x'),
         "[422p] Error: Input is a YUV4MPEG2 stream, use -i y4m!\n"},
    };
    for (const row &r : rows) {
        run_result out = run_fyrn(r.args, r.input);
        EXPECT_EQ(out.status, 1) << r.args[1];
        EXPECT_EQ(out.err, r.err) << r.args[1];
    }

    // A stream that ends inside a frame: every whole frame, then the warning.
    const std::string two_and_a_half = random_bytes(8 * 4 * 2 * 5 / 2, 3);
    run_result partial = run_fyrn({"-i", "422p:w=8,h=4", "-o", "422p"}, two_and_a_half);
    EXPECT_EQ(partial.status, 0);
    EXPECT_EQ(partial.err, "[422p] Warning: Frame 3 - partial frame read!\n");
    EXPECT_TRUE(partial.out == two_and_a_half.substr(0, 8 * 4 * 2 * 2));
}

TEST(FormatsE2e, ClipMakerWritesTheFormatAskedFor) {
    for (const format_case &f : formats) {
        const std::string c = std::string(f.tag).substr(1);
        const std::string raw = run_clipgen({"-w", "64", "-h", "48", "-n", "3", "--chroma", c});
        EXPECT_EQ(raw.size(), 3 * frame_bytes(f, 64, 48)) << c;
        const std::string y4m = run_clipgen({"-w", "64", "-h", "48", "-n", "3", "--chroma", c, "--y4m", "--interlaced"});
        EXPECT_EQ(y4m.substr(0, y4m.find('\n')), std::string("YUV4MPEG2 W64 H48 F25:1 It A0:0 ") + f.tag);
        // The same scene as the 4:2:0 clip: the luma of the first frame.
        const std::string clip420 = run_clipgen({"-w", "64", "-h", "48", "-n", "1", "--interlaced"});
        EXPECT_EQ(unframed(y4m, frame_bytes(f, 64, 48)).substr(0, 64 * 48), clip420.substr(0, 64 * 48)) << c;
    }
    // The y4m C names of 4:2:0 stay names only.
    const std::string jpeg = run_clipgen({"-w", "64", "-h", "48", "-n", "2", "--y4m"});
    const std::string mpeg2 = run_clipgen({"-w", "64", "-h", "48", "-n", "2", "--y4m", "--chroma", "420mpeg2"});
    EXPECT_EQ(unframed(jpeg, 64 * 48 * 3 / 2), unframed(mpeg2, 64 * 48 * 3 / 2));
}
