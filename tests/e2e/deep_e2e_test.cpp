// Deep streams through the program: every deep format raw and in y4m comes
// back byte for byte at any thread count, 8-bit frames carried at 16 bits
// come back too, the headers name the bits written, odd depths are refused
// with the way out, and a 16-bit chain meets an 8-bit filter once, with the
// frames of a chain that was 8-bit from the start.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "run.h"

namespace {

run_options threads(int count) {
    run_options o;
    o.env = {"FYRN_THREADS=" + std::to_string(count)};
    return o;
}
constexpr int thread_counts[] = {1, 2, 3, 7};

struct deep_format {
    const char *raw;   // the raw module
    const char *tag;   // the y4m C tag, without the bits
    int chroma_bytes;  // of a 16 x 8 frame, in samples of both chroma planes
};
constexpr deep_format deep_formats[] = {{"420p", "420p", 64}, {"422p", "422p", 128}, {"444p", "444p", 256}};
constexpr int w = 16, h = 8;

// A frame of random samples of the given bits, little-endian words.
std::string deep_frame(int samples, int bits, std::mt19937 &rng) {
    std::string s;
    for (int i = 0; i < samples; ++i) {
        const unsigned v = rng() % (1u << bits);
        s += static_cast<char>(v & 0xff);
        s += static_cast<char>(v >> 8);
    }
    return s;
}

std::string frames_of(const deep_format &f, int bits, int n, std::mt19937 &rng, const std::string &marker = "") {
    std::string s;
    for (int k = 0; k < n; ++k) s += marker + deep_frame(w * h + f.chroma_bytes, bits, rng);
    return s;
}

std::string size_args() { return "w=" + std::to_string(w) + ",h=" + std::to_string(h); }

}  // namespace

TEST(DeepE2e, EveryDeepFormatComesBackExactlyAtAnyThreadCount) {
    std::mt19937 rng(29);
    for (const deep_format &f : deep_formats)
        for (const int bits : {10, 12, 14, 16}) {
            const std::string tag = std::string(f.tag) + std::to_string(bits);
            const std::string raw = frames_of(f, bits, 5, rng);
            const std::string y4m = "YUV4MPEG2 W16 H8 F25:1 It A0:0 C" + tag + "\n" + frames_of(f, bits, 5, rng, "FRAME\n");
            const std::string spec = std::string(f.raw) + ":" + size_args() + ",bits=" + std::to_string(bits);
            for (const int n : thread_counts) {
                SCOPED_TRACE(tag + ", " + std::to_string(n) + " threads");
                run_result r = run_fyrn({"-i", spec, "-o", f.raw}, raw, threads(n));
                EXPECT_EQ(r.status, 0);
                EXPECT_EQ(r.err, "");
                EXPECT_TRUE(r.out == raw) << "raw";
                r = run_fyrn({"-i", "y4m", "-o", "y4m"}, y4m, threads(n));
                EXPECT_EQ(r.status, 0);
                EXPECT_EQ(r.err, "");
                EXPECT_TRUE(r.out == y4m) << "y4m";
                // Into the other form and back, with the siting the y4m
                // tags read (centred 4:2:0, co-sited 4:2:2).
                const bool is420 = std::string(f.raw) == "420p";
                r = run_fyrn({"-i", "y4m", "-o", std::string(f.raw) + (is420 ? ":mpeg1=1" : "")}, y4m, threads(n));
                const run_result back = run_fyrn({"-i", spec + (is420 ? ",mpeg1=1" : ""), "-o", "y4m"}, r.out, threads(n));
                EXPECT_TRUE(back.out == y4m) << "y4m to raw to y4m";
            }
        }
}

// 8-bit frames carried at 16 bits and written at 8 give every byte back.
TEST(DeepE2e, EightBitFramesThroughTheDeepPath) {
    const std::string raw = random_bytes(5 * w * h * 3 / 2, 8);
    const std::string y4m = "YUV4MPEG2 W16 H8 F25:1 Ip A0:0 C420jpeg\n" + std::string("FRAME\n") +
                            random_bytes(w * h * 3 / 2, 9) + "FRAME\n" + random_bytes(w * h * 3 / 2, 10);
    const std::string planar = random_bytes(5 * w * h * 3, 11);
    for (const int n : thread_counts) {
        run_result r = run_fyrn({"-i", "420p:" + size_args() + ",depth=16", "-o", "420p"}, raw, threads(n));
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.out == raw) << n;
        r = run_fyrn({"-i", "y4m:depth=16", "-o", "y4m"}, y4m, threads(n));
        EXPECT_TRUE(r.out == y4m) << n;
        r = run_fyrn({"-i", "444p:" + size_args() + ",depth=16", "-o", "444p"}, planar, threads(n));
        EXPECT_TRUE(r.out == planar) << n;
    }
    // Up to 10 bits exactly, and back down.
    run_result up = run_fyrn({"-i", "y4m", "-o", "y4m:bits=10"}, y4m);
    ASSERT_EQ(up.status, 0);
    EXPECT_EQ(up.out.substr(0, up.out.find('\n')), "YUV4MPEG2 W16 H8 F25:1 Ip A0:0 C420p10");
    const std::string first = y4m.substr(y4m.find("FRAME\n") + 6, 4);
    const std::string wide = up.out.substr(up.out.find("FRAME\n") + 6, 8);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ((static_cast<unsigned char>(wide[2 * i]) | static_cast<unsigned char>(wide[2 * i + 1]) << 8),
                  static_cast<unsigned char>(first[i]) << 2);
    EXPECT_TRUE(run_fyrn({"-i", "y4m", "-o", "y4m:bits=8"}, up.out).out == y4m);
}

// The header says the bits written: the stream's by default, bits= on the
// export else; deep 4:2:0 has one tag for either siting.
TEST(DeepE2e, HeadersNameTheBitsWritten) {
    std::mt19937 rng(5);
    const std::string c422p12 = "YUV4MPEG2 W16 H8 F30000:1001 Ib A10:11 C422p12 XCOLORRANGE=FULL\n" +
                                frames_of(deep_formats[1], 12, 1, rng, "FRAME\n");
    const auto header = [](const run_result &r) { return r.out.substr(0, r.out.find('\n')); };
    EXPECT_EQ(header(run_fyrn({"-i", "y4m", "-o", "y4m"}, c422p12)),
              "YUV4MPEG2 W16 H8 F30000:1001 Ib A10:11 C422p12 XCOLORRANGE=FULL");
    EXPECT_EQ(header(run_fyrn({"-i", "y4m", "-o", "y4m:bits=16"}, c422p12)),
              "YUV4MPEG2 W16 H8 F30000:1001 Ib A10:11 C422p16 XCOLORRANGE=FULL");
    EXPECT_EQ(header(run_fyrn({"-i", "y4m", "-o", "y4m:bits=8,mpeg1=0"}, c422p12)),
              "YUV4MPEG2 W16 H8 F30000:1001 Ib A10:11 C422 XCOLORRANGE=FULL");
    EXPECT_EQ(header(run_fyrn({"-i", "y4m", "-o", "y4m:chroma=420,mpeg1=0"}, c422p12)),
              "YUV4MPEG2 W16 H8 F30000:1001 Ib A10:11 C420p12 XCOLORRANGE=FULL");
    EXPECT_EQ(header(run_fyrn({"-i", "y4m", "-o", "y4m:chroma=420,bits=8"}, c422p12)),
              "YUV4MPEG2 W16 H8 F30000:1001 Ib A10:11 C420mpeg2 XCOLORRANGE=FULL");
    // A raw deep stream announces its bits to a y4m export.
    const std::string raw = frames_of(deep_formats[2], 14, 1, rng);
    EXPECT_EQ(header(run_fyrn({"-i", "444p:" + size_args() + ",bits=14", "-o", "y4m"}, raw)),
              "YUV4MPEG2 W16 H8 F25:1 It A0:0 C444p14");
    // 4:1:1 is written at 8 bits, after the chain has rounded to them.
    const run_result r = run_fyrn({"-i", "422p:" + size_args() + ",bits=10", "-o", "411p"}, frames_of(deep_formats[1], 10, 1, rng));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "[fyrn] Warning: '411p' works on 8-bit samples: the frames are rounded to 8 bits before it!\n");
    EXPECT_EQ(r.out.size(), static_cast<size_t>(w * h * 3 / 2));
}

TEST(DeepE2e, Refusals) {
    const std::string init_failed = "[fyrn_init] Error: Init failed on '";
    struct row {
        std::vector<std::string> args;
        std::string err;
    };
    const row rows[] = {
        {{"-i", "420p:w=16,h=8,bits=9", "-o", "null"},
         "[420p] Error: Unsupported sample bits: bits=9 (8, 10, 12, 14 or 16)!\n" + init_failed + "420p'!\n"},
        {{"-i", "422p:w=16,h=8,depth=12", "-o", "null"},
         "[422p] Error: Unsupported depth: depth=12 (8 or 16)!\n" + init_failed + "422p'!\n"},
        {{"-i", "411p:w=16,h=8,bits=10", "-o", "null"},
         "[411p] Error: 4:1:1 frames are 8-bit only: bits=10!\n" + init_failed + "411p'!\n"},
        {{"-i", "411p:w=16,h=8,depth=16", "-o", "null"},
         "[411p] Error: 4:1:1 frames are 8-bit only: depth=16!\n" + init_failed + "411p'!\n"},
        {{"-i", "420p:w=16,h=8", "-o", "420p:bits=11"},
         "[420p] Error: Unsupported sample bits: bits=11 (8, 10, 12, 14 or 16)!\n" + init_failed + "420p'!\n"},
        {{"-i", "420p:w=16,h=8", "-o", "411p:bits=12"},
         "[411p] Error: 4:1:1 frames are 8-bit only: bits=12!\n" + init_failed + "411p'!\n"},
        {{"-i", "420p:w=16,h=8,depth=16", "-o", "y4m:chroma=411"},
         "[y4m] Error: 4:1:1 frames are 8-bit only: the chain works at 16 bits!\n" + init_failed + "y4m'!\n"},
    };
    for (const row &r : rows) {
        const run_result out = run_fyrn(r.args, {}, without_stdin());
        EXPECT_EQ(out.status, 1) << r.args[1] << " " << r.args[3];
        EXPECT_EQ(out.err, r.err) << r.args[1] << " " << r.args[3];
    }
}

// toonframe takes 16-bit frames: a 10-bit chain through it is not rounded
// (an 8-bit filter's warning is the 411p export's above), gives the same
// bytes at every thread count, and frames outside its range pass by with
// every 10-bit sample; tooncine after it takes them at 16 bits too.
TEST(DeepE2e, ToonframeKeepsTheChainAtSixteenBits) {
    const std::string clip =
        run_clipgen({"-w", "96", "-h", "48", "-n", "6", "--bits", "10", "--chroma", "444", "--noise", "4"});
    const std::string in = "444p:w=96,h=48,bits=10";
    const run_result ten = run_fyrn({"-i", in, "-f", "toonframe", "-f", "timecode", "-o", "444p"}, clip);
    ASSERT_EQ(ten.status, 0);
    EXPECT_EQ(ten.err, "");
    EXPECT_EQ(ten.out.size(), clip.size());
    for (const int n : thread_counts) {
        const run_result deep =
            run_fyrn({"-i", in, "-f", "toonframe", "-f", "timecode", "-o", "444p"}, clip, threads(n));
        EXPECT_EQ(deep.status, 0);
        EXPECT_EQ(deep.err, "") << n;
        EXPECT_TRUE(deep.out == ten.out) << n << " threads";
    }
    const run_result ranged = run_fyrn({"-i", in, "-f", "toonframe@2-3", "-o", "444p"}, clip);
    EXPECT_EQ(ranged.err, "");
    const size_t frame = 96 * 48 * 3 * 2;
    ASSERT_EQ(ranged.out.size(), clip.size());
    EXPECT_TRUE(ranged.out.compare(0, frame, clip, 0, frame) == 0);
    EXPECT_TRUE(ranged.out.compare(5 * frame, frame, clip, 5 * frame, frame) == 0);
    const run_result two = run_fyrn({"-i", in, "-f", "toonframe", "-f", "tooncine", "-o", "444p"}, clip);
    EXPECT_EQ(two.status, 0);
    EXPECT_EQ(two.err, "");
}

TEST(DeepE2e, DitherIsTheSameAtAnyThreadCount) {
    const std::string clip = run_clipgen({"-w", "96", "-h", "64", "-n", "3", "--bits", "16", "--scene", "gradient"});
    const std::vector<std::string> args = {"-i", "420p:w=96,h=64,bits=16", "-o", "420p:bits=8,dither=1"};
    const run_result one = run_fyrn(args, clip, threads(1));
    ASSERT_EQ(one.status, 0);
    EXPECT_EQ(one.out.size(), static_cast<size_t>(3 * 96 * 64 * 3 / 2));
    const run_result rounded = run_fyrn({"-i", "420p:w=96,h=64,bits=16", "-o", "420p:bits=8"}, clip);
    EXPECT_FALSE(rounded.out == one.out);
    for (const int n : {2, 3, 7}) EXPECT_TRUE(run_fyrn(args, clip, threads(n)).out == one.out) << n;
}

// A stream word above its stated bits is held at the largest value of
// those bits, in every plane and every format, raw or in y4m, and never
// wraps round to a dark sample.
TEST(DeepE2e, WordsAboveTheStatedBitsAreHeldAtTheTop) {
    for (const deep_format &f : deep_formats)
        for (const int bits : {10, 12, 14}) {
            SCOPED_TRACE(std::string(f.raw) + " " + std::to_string(bits));
            const unsigned top = (1u << bits) - 1;
            const unsigned words[] = {top, top + 1, 0xffff, 1u << bits | 5};
            std::string frame;
            for (int i = 0; i < w * h + f.chroma_bytes; ++i) {
                const unsigned v = words[i % 4];
                frame += static_cast<char>(v & 0xff);
                frame += static_cast<char>(v >> 8);
            }
            const std::string header = "YUV4MPEG2 W16 H8 F25:1 Ip A0:0 C" + std::string(f.tag) + std::to_string(bits) + "\n";
            const std::string spec = std::string(f.raw) + ":" + size_args() + ",bits=" + std::to_string(bits);
            for (const bool y4m : {false, true}) {
                const run_result r = y4m ? run_fyrn({"-i", "y4m", "-o", "y4m"}, header + "FRAME\n" + frame)
                                         : run_fyrn({"-i", spec, "-o", f.raw}, frame);
                ASSERT_EQ(r.status, 0);
                EXPECT_EQ(r.err, "");
                const std::string out = y4m ? r.out.substr(header.size() + 6) : r.out;
                ASSERT_EQ(out.size(), frame.size());
                for (size_t i = 0; i < out.size(); i += 2)
                    ASSERT_EQ(static_cast<unsigned char>(out[i]) | static_cast<unsigned char>(out[i + 1]) << 8, top)
                        << i << (y4m ? " y4m" : " raw");
            }
        }
}

// A deep stream that ends inside a frame gives the frames before it whole
// and the warning, raw or y4m, also where frames are read straight into
// the chain's frame (16-bit 4:4:4 whole, the luma plane of the others
// apart from the chroma), the end falling in the luma plane or in the
// chroma; y4m frame lines with tags take the common way and give the same.
TEST(DeepE2e, APartialDeepFrameEndsTheRunWithTheFramesBefore) {
    std::mt19937 rng(41);
    for (const deep_format &f : deep_formats)
        for (const int bits : {10, 16})
            for (const int cut : {100, 2 * w * h + 10}) {
                const std::string whole = frames_of(f, bits, 2, rng);
                const std::string spec = std::string(f.raw) + ":" + size_args() + ",bits=" + std::to_string(bits);
                const std::string header = "YUV4MPEG2 W16 H8 F25:1 It A0:0 C" + std::string(f.tag) + std::to_string(bits) + "\n";
                const std::string frame_bytes = frames_of(f, bits, 1, rng);
                const std::string y4m = header + "FRAME\n" + frame_bytes + "FRAME Ixyz\n" + frame_bytes;
                for (const int n : {1, 3}) {
                    SCOPED_TRACE(spec + ", " + std::to_string(n) + " threads, cut at " + std::to_string(cut));
                    run_result r = run_fyrn({"-i", spec, "-o", f.raw}, whole + whole.substr(0, cut), threads(n));
                    EXPECT_EQ(r.status, 0);
                    EXPECT_EQ(r.err, std::string(1, '[').append(f.raw).append("] Warning: Frame 3 - partial frame read!\n"));
                    EXPECT_TRUE(r.out == whole);
                    // The siting the y4m tags read (centred 4:2:0).
                    const std::string out = std::string(f.raw) + (std::string(f.raw) == "420p" ? ":mpeg1=1" : "");
                    r = run_fyrn({"-i", "y4m", "-o", out}, y4m + "FRAME\n" + frame_bytes.substr(0, cut), threads(n));
                    EXPECT_EQ(r.status, 0);
                    EXPECT_EQ(r.err, "[y4m] Warning: Frame 3 - partial frame read!\n");
                    EXPECT_TRUE(r.out == frame_bytes + frame_bytes) << "y4m";
                }
            }
}

// The null export reads no sample: a deep stream reaches it unrounded and
// without a word, in a run and in test mode alike.
TEST(DeepE2e, TheNullExportTakesDeepFramesSilently) {
    std::mt19937 rng(36);
    const std::string y4m = "YUV4MPEG2 W16 H8 F25:1 Ip A0:0 C420p10\n" + frames_of(deep_formats[0], 10, 3, rng, "FRAME\n");
    run_result r = run_fyrn({"-i", "y4m", "-o", "null"}, y4m);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "WIDTH=16\nHEIGHT=8\nFPS=25\nFPS_DIV=1\nFRAMES=3\n");
    r = run_fyrn({"-t", "-i", "y4m", "-o", "null"}, y4m);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}
