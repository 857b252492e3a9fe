// YUV4MPEG2 streams in and out of the fyrn binary: headers, frame lines,
// round trips, and the raw import's refusal of such a stream.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "run.h"

namespace {

// This is the second stderr line of a refused import, after the module's own message. Stderr is
// compared whole, so the refusal test appends it to each expected text, and a further line or a
// changed order would fail.
const std::string init_failed = "[fyrn_init] Error: Init failed on 'y4m'!\n";

// Bytes of one 8-bit 4:2:0 frame: one luma byte per pixel plus two chroma planes of a quarter of
// that each. 8x8 gives 64 * 3 / 2 = 96 and 10x8 gives 120. The cast comes first so that the whole
// product is computed in size_t.
size_t frame_bytes(int w, int h) { return static_cast<size_t>(w) * h * 3 / 2; }

// The given raw frames, each after its frame line, behind the header line.
std::string y4m_stream(const std::string &header, const std::vector<std::string> &frames,
                       const std::string &marker = "FRAME\n") {
    // The header is passed without its newline, which is added here. A caller that holds a
    // finished header line has to strip it first, as FrameLines does.
    std::string s = header + "\n";
    for (const std::string &f : frames) s += marker + f;
    return s;
}

// Frame k is made from seed + k, so the frames of one stream have different seeds and a repeated
// or swapped frame shows up in a comparison. Two calls share no seed as long as their starting
// values lie at least count apart.
std::vector<std::string> random_frames(int w, int h, int count, uint32_t seed) {
    std::vector<std::string> frames;
    for (int k = 0; k < count; ++k) frames.push_back(random_bytes(frame_bytes(w, h), seed + k));
    return frames;
}

// Raw 420p input has nothing between its frames, so plain concatenation is a complete input for
// that import.
std::string joined(const std::vector<std::string> &frames) {
    std::string s;
    for (const std::string &f : frames) s += f;
    return s;
}

}  // namespace

// Each row must end with exit status 1, the module's message plus the init line on stderr, and an
// empty stdout. The messages quote the offending value or tag, so a row pins how the header was
// parsed as well as that it was refused.
TEST(Y4mE2e, HeaderRefusals) {
    struct row {
        std::string input;
        std::string err;
    };
    // A frame line and 96 payload bytes, which is one whole 8x8 frame. In the rows that carry it,
    // the input does not simply stop after the header.
    const std::string frame = "FRAME\n" + std::string(96, 'x');
    const row rows[] = {
        {"", "[y4m] Error: Missing YUV4MPEG2 stream header!\n"},
        {std::string(460800, '\x10'), "[y4m] Error: Missing YUV4MPEG2 stream header!\n"},
        {"YUV4MPEG W8 H8\n", "[y4m] Error: Missing YUV4MPEG2 stream header!\n"},
        {"YUV4MPEG2 W8 H8", "[y4m] Error: Stream header ends without a newline!\n"},
        {"YUV4MPEG2 W8 H8 X" + std::string(5000, 'c') + "\n",
         "[y4m] Error: Stream header longer than 4096 bytes!\n"},
        {"YUV4MPEG2 H8\n" + frame, "[y4m] Error: Incorrect frame size: 0 x 8 !\n"},
        {"YUV4MPEG2 W-8 H8\n", "[y4m] Error: Incorrect frame size: -8 x 8 !\n"},
        {"YUV4MPEG2 W9 H8\n", "[y4m] Error: Uneven frame size: 9 x 8!\n"},
        {"YUV4MPEG2 W8 H10\n", "[y4m] Error: Height of interlaced frame must be multiple of 4: height=10 !\n"},
        {"YUV4MPEG2 W8 H10 It\n", "[y4m] Error: Height of interlaced frame must be multiple of 4: height=10 !\n"},
        {"YUV4MPEG2 W8 H8 F0:1\n", "[y4m] Error: Incorrect FPS: 0 !\n"},
        {"YUV4MPEG2 W8 H8 F30000:0\n", "[y4m] Error: Incorrect FPS_DIV: 0 !\n"},
        {"YUV4MPEG2 W8 H8 F30000\n", "[y4m] Error: Bad stream header tag: 'F30000'!\n"},
        {"YUV4MPEG2 W8 H8 Wide\n", "[y4m] Error: Bad stream header tag: 'Wide'!\n"},
        // Odd depths and deep 4:1:1 name the form that keeps every bit.
        {"YUV4MPEG2 W8 H8 C420p9\n",
         "[y4m] Error: Unsupported color space 'C420p9', only 4:2:0, 4:2:2 and 4:4:4 of 8, 10, 12, 14 or 16 bits "
         "and 8-bit 4:1:1 can be read (ffmpeg converts it with -pix_fmt yuv420p10le)!\n"},
        {"YUV4MPEG2 W8 H8 C411p10\n",
         "[y4m] Error: Unsupported color space 'C411p10', only 4:2:0, 4:2:2 and 4:4:4 of 8, 10, 12, 14 or 16 bits "
         "and 8-bit 4:1:1 can be read (ffmpeg converts it with -pix_fmt yuv422p10le)!\n"},
        {"YUV4MPEG2 W8 H8 Cmono\n",
         "[y4m] Error: Unsupported color space 'Cmono', only 4:2:0, 4:2:2 and 4:4:4 of 8, 10, 12, 14 or 16 bits "
         "and 8-bit 4:1:1 can be read (ffmpeg converts it with -pix_fmt yuv420p)!\n"},
        // 4:1:1 chroma samples cover four columns each; the other formats
        // have every chroma line, so no height rule of interlacing applies.
        {"YUV4MPEG2 W6 H8 C411\n", "[y4m] Error: Width of 4:1:1 frame must be multiple of 4: width=6 !\n"},
        {"YUV4MPEG2 W7 H8 C444\n", "[y4m] Error: Uneven frame size: 7 x 8!\n"},
        // Control bytes in a tag show as what they are.
        {"YUV4MPEG2 W8 H8\r\n", "[y4m] Error: Bad stream header tag: 'H8\\r'!\n"},
        {std::string("YUV4MPEG2 W8\0 H8\n", 17), "[y4m] Error: Bad stream header tag: 'W8\\0'!\n"},
        {"YUV4MPEG2 W8 H8 C420\x1b[2J\n",
         "[y4m] Error: Unsupported color space 'C420\\x1b[2J', only 4:2:0, 4:2:2 and 4:4:4 of 8, 10, 12, 14 "
         "or 16 bits and 8-bit 4:1:1 can be read (ffmpeg converts it with -pix_fmt yuv420p)!\n"},
        // The 4:4:4 work frame of this size could not be addressed.
        {"YUV4MPEG2 W40000 H40000\n" + frame, "[y4m] Error: Frame size too large: 40000 x 40000 !\n"},
        {"YUV4MPEG2 W2147483646 H4\n", "[y4m] Error: Frame size too large: 2147483646 x 4 !\n"},
    };
    for (const row &r : rows) {
        run_result out = run_fyrn({"-i", "y4m", "-o", "null"}, r.input);
        // Inputs run up to 460800 bytes, so only the first 40 label a failure.
        EXPECT_EQ(out.status, 1) << r.input.substr(0, 40);
        EXPECT_EQ(out.err, r.err + init_failed) << r.input.substr(0, 40);
        // With the null export, an accepted header is announced on stdout as WIDTH= and further
        // lines, as the next test shows. Empty output means that the refusal came before that.
        EXPECT_EQ(out.out, "") << r.input.substr(0, 40);
    }

    // Unreadable input (a directory) is not a missing header.
    run_options from_directory;
    // A directory can be opened for reading on Linux, but reading from it fails. That is a read
    // error and not the end of input which the empty string in the first row gives, so the message
    // differs.
    from_directory.stdin_path = "/";
    run_result out = run_fyrn({"-i", "y4m", "-o", "null"}, {}, from_directory);
    EXPECT_EQ(out.status, 1);
    EXPECT_EQ(out.err, "[y4m] Error: Stream header - read failed!\n" + init_failed);
}

// Covers what an accepted header prints on stdout, first with -t and then in a normal run over a
// stream that has no frames.
TEST(Y4mE2e, HeaderAnnouncesTheStreamAndTestModeReadsOnlyIt) {
    // The frame after the header is garbage: test mode never gets to it.
    const std::string input = "YUV4MPEG2 W720 H480 F30000:1001 Ib A10:11 C420mpeg2\nFRAMX";
    // The same FRAMX makes a normal run fail with status 1 in FrameLines, so status 0 and an empty
    // stderr show that reading stopped at the header.
    run_result r = run_fyrn({"-t", "-i", "y4m", "-o", "null"}, input);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The rate keeps its two parts, 30000 and 1001, and is not reduced to one number. There is no
    // FRAMES line here, unlike in the full run below.
    EXPECT_EQ(r.out, "WIDTH=720\nHEIGHT=480\nFPS=30000\nFPS_DIV=1001\n");

    // Absent F is 25:1 as for raw frames.
    r = run_fyrn({"-i", "y4m", "-o", "null"}, "YUV4MPEG2 W8 H8\n");
    EXPECT_EQ(r.status, 0);
    // A header with nothing after it is a valid stream of zero frames: status 0 and a count of 0,
    // not a partial frame.
    EXPECT_EQ(r.out, "WIDTH=8\nHEIGHT=8\nFPS=25\nFPS_DIV=1\nFRAMES=0\n");
}

// Reads a stream and writes it again for each pair of tags. The frame bytes must come back
// unchanged, while the header may be rewritten to the form the export uses.
TEST(Y4mE2e, RoundTripForEveryInterlacingAndSiting) {
    // The chroma planes are 5x4. The height has to be a multiple of 4, because most rows are read
    // as interlaced.
    constexpr int w = 10, h = 8;  // 10 gives an odd chroma width
    struct row {
        std::string tags;     // I and C as read
        std::string written;  // as written again; empty when literally the same
        std::string warning;
    };
    const std::string mixed = "[y4m] Warning: Mixed interlacing (Im): frames are read as interlaced, "
                              "top field first, their own flags are ignored!\n";
    const std::string paldv = "[y4m] Warning: PAL DV chroma (C420paldv) is read as C420mpeg2!\n";
    const row rows[] = {
        {"Ip A0:0 C420jpeg", "", ""},
        {"It A0:0 C420jpeg", "", ""},
        {"Ib A0:0 C420jpeg", "", ""},
        {"Ip A10:11 C420mpeg2", "", ""},
        {"It A40:33 C420mpeg2", "", ""},
        {"Ib A16:15 C420mpeg2", "", ""},
        {"Ip A0:0 C420", "Ip A0:0 C420jpeg", ""},
        {"Ib A0:0 C420paldv", "Ib A0:0 C420mpeg2", paldv},
        {"Im A0:0 C420jpeg", "It A0:0 C420jpeg", mixed},
        {"I? A0:0 C420mpeg2", "It A0:0 C420mpeg2", ""},
        {"Ip", "Ip A0:0 C420jpeg", ""},
        {"C420mpeg2", "It A0:0 C420mpeg2", ""},
    };
    uint32_t seed = 1;
    for (const row &r : rows) {
        // Three frames use up three consecutive seeds, so a step of 7 keeps the rows apart: the
        // first takes 8 to 10, the next 15 to 17.
        const std::vector<std::string> frames = random_frames(w, h, 3, seed += 7);
        const std::string head = "YUV4MPEG2 W10 H8 F30000:1001 ";
        const std::string input = y4m_stream(head + r.tags, frames);
        // An empty written field asks for the input back byte for byte. Otherwise only the header
        // line differs and the frames stay the same.
        const std::string expected = r.written.empty() ? input : y4m_stream(head + r.written, frames);
        run_result out = run_fyrn({"-i", "y4m", "-o", "y4m"}, input);
        EXPECT_EQ(out.status, 0) << r.tags;
        EXPECT_EQ(out.err, r.warning) << r.tags;
        // EXPECT_TRUE on the comparison keeps binary frames out of the failure report; the first
        // 60 bytes are enough to show the header.
        EXPECT_TRUE(out.out == expected) << r.tags << "\n" << out.out.substr(0, 60);

        // An empty stream keeps its header just the same.
        out = run_fyrn({"-i", "y4m", "-o", "y4m"}, head + r.tags + "\n");
        EXPECT_EQ(out.status, 0) << r.tags;
        // Cuts the expected stream after its first newline, which leaves the header line alone.
        // With no frame to trigger it, the export still has to write that line.
        EXPECT_EQ(out.out, expected.substr(0, expected.find('\n') + 1)) << r.tags;
    }
}

// Runs one generated clip through the raw import and the y4m import and compares the filtered
// frames, then checks the y4m export against the raw output.
TEST(Y4mE2e, SameFramesAsTheRawPath) {
    // One clip both ways, through a filter that reads both fields and the
    // chroma: every frame leaves with the same bytes.
    const std::vector<std::string> common = {"-w", "64", "-h", "48", "-n", "8", "--interlaced", "--noise", "6"};
    // Only container options are added to the shared arguments, so the two clips are meant to
    // differ in header and frame lines alone. The rate is repeated in the raw import spec below,
    // since raw frames carry none.
    std::vector<std::string> y4m_args = common;
    y4m_args.insert(y4m_args.end(), {"--y4m", "--chroma", "420mpeg2", "--rate", "30000:1001"});
    const std::string raw = run_clipgen(common);
    const std::string stream = run_clipgen(y4m_args);

    run_result from_raw = run_fyrn({"-i", "420p:w=64,h=48,fps=30000,fps_div=1001", "-o", "420p", "-f", "toonclean"}, raw);
    run_result from_y4m = run_fyrn({"-i", "y4m", "-o", "420p", "-f", "toonclean"}, stream);
    // Status is asserted before the comparison, because two failed runs could both leave an empty
    // output and compare equal.
    ASSERT_EQ(from_raw.status, 0) << from_raw.err;
    ASSERT_EQ(from_y4m.status, 0) << from_y4m.err;
    EXPECT_TRUE(from_raw.out == from_y4m.out);

    // And out again as a stream: the raw import's own settings make the
    // header, frame lines go in front of the same bytes.
    run_result to_y4m =
        run_fyrn({"-i", "420p:w=64,h=48,fps=30000,fps_div=1001", "-o", "y4m", "-f", "toonclean"}, raw);
    ASSERT_EQ(to_y4m.status, 0) << to_y4m.err;
    std::vector<std::string> frames;
    // Cuts the raw output into frames of 64 * 48 * 3 / 2 = 4608 bytes so that y4m_stream can put a
    // frame line before each one.
    for (size_t at = 0; at < from_raw.out.size(); at += frame_bytes(64, 48))
        frames.push_back(from_raw.out.substr(at, frame_bytes(64, 48)));
    // The raw spec names neither interlacing nor chroma siting, so It and C420mpeg2 here are the
    // defaults of that import.
    EXPECT_TRUE(to_y4m.out == y4m_stream("YUV4MPEG2 W64 H48 F30000:1001 It A0:0 C420mpeg2", frames));
}

// Checks which header tags follow from module options and filters, and that the tags left alone,
// such as A10:11, pass through.
TEST(Y4mE2e, ExportSettingsAndTheRateAfterAFilter) {
    const std::vector<std::string> frames = random_frames(8, 8, 2, 40);
    const std::string input = y4m_stream("YUV4MPEG2 W8 H8 F30000:1001 It A10:11 C420jpeg", frames);
    struct row {
        std::vector<std::string> args;
        std::string header;
    };
    // The mpeg1 option selects the siting tag, where 0 writes C420mpeg2, and il selects the scan
    // tag. In the third row the export's il=1 wins over the import's il=0. The last row sees
    // tooncine take the rate to four fifths, 30000 to 24000, and make the scan p.
    const row rows[] = {
        {{"-o", "y4m:mpeg1=0"}, "YUV4MPEG2 W8 H8 F30000:1001 It A10:11 C420mpeg2\n"},
        {{"-o", "y4m:il=0"}, "YUV4MPEG2 W8 H8 F30000:1001 Ip A10:11 C420jpeg\n"},
        {{"-i", "y4m:il=0", "-o", "y4m:il=1"}, "YUV4MPEG2 W8 H8 F30000:1001 It A10:11 C420jpeg\n"},
        {{"-f", "tooncine", "-o", "y4m"}, "YUV4MPEG2 W8 H8 F24000:1001 Ip A10:11 C420jpeg\n"},
    };
    for (const row &r : rows) {
        std::vector<std::string> args = {"-i", "y4m"};
        args.insert(args.end(), r.args.begin(), r.args.end());
        run_result out = run_fyrn(args, input);
        EXPECT_EQ(out.status, 0) << out.err;
        EXPECT_EQ(out.out.substr(0, out.out.find('\n') + 1), r.header) << r.args[1];
        // Two frames follow the header, each 6 bytes of "FRAME\n" and 96 of payload, 204 in all.
        // This holds for the tooncine row too, where both frames come out despite the lower rate.
        EXPECT_EQ(out.out.size(), r.header.size() + 2 * (6 + 96)) << r.args[1];
    }

    // Raw frames in: the header tells what the raw import was given.
    run_result out = run_fyrn({"-i", "420p:w=8,h=8,il=0,mpeg1=1", "-o", "y4m"}, joined(frames));
    // With no rate given, the raw import supplies 25:1, and A0:0 is written because raw frames
    // have no aspect. il=0 and mpeg1=1 become Ip and C420jpeg.
    EXPECT_EQ(out.status, 0);
    EXPECT_TRUE(out.out == y4m_stream("YUV4MPEG2 W8 H8 F25:1 Ip A0:0 C420jpeg", frames));
}

// The frame bytes that follow the header, without their frame lines.
std::string frames_of(const std::string &stream, int w, int h) {
    std::string bytes;
    // Starts just past the header's newline, at the first frame line.
    size_t at = stream.find('\n') + 1;
    while (at < stream.size()) {
        // The newline is searched from the start of a frame line, so tags of whatever length are
        // skipped. The payload is then stepped over by its size and not scanned, since its bytes
        // may contain a newline value themselves.
        at = stream.find('\n', at) + 1;
        bytes += stream.substr(at, frame_bytes(w, h));
        at += frame_bytes(w, h);
    }
    return bytes;
}

// Each row runs twice with the same import and filters, once to y4m and once to raw 420p. The
// first run gives the scan letter, and the second gives the bytes its frames must match.
TEST(Y4mE2e, HeaderScanFollowsTheChainNotTheChromaFlag) {
    // I says whether the pictures are whole: after a filter that makes them
    // whole it is p, while the frames keep their interlaced chroma and so
    // exactly the bytes the raw export writes for them.
    const std::string tff =
        run_clipgen({"-w", "64", "-h", "48", "-n", "10", "--telecine", "1", "--y4m", "--rate", "30000:1001"});
    const std::string bff = run_clipgen(
        {"-w", "64", "-h", "48", "-n", "10", "--telecine", "1", "--bff", "--y4m", "--rate", "30000:1001"});
    const std::string progressive = run_clipgen({"-w", "64", "-h", "48", "-n", "6", "--y4m"});
    struct row {
        // A reference, so the rows share the clips instead of copying them. The clips are declared
        // before the table and outlive it.
        const std::string &input;
        std::vector<std::string> args;  // after -i, before -o
        std::string export_spec;
        // The letter expected after I: p for whole pictures, t for top field first, b for bottom
        // field first.
        char scan;
    };
    const row rows[] = {
        {tff, {"y4m", "-f", "tooncine"}, "y4m", 'p'},
        {bff, {"y4m", "-f", "tooncine"}, "y4m", 'p'},
        {tff, {"y4m", "-f", "toonframe"}, "y4m", 'p'},
        {tff, {"y4m", "-f", "toonframe:mode=3", "-f", "toonclean"}, "y4m", 'p'},
        // Marked areas stay combed, and frames outside the ranges pass by.
        {tff, {"y4m", "-f", "toonframe:mode=0"}, "y4m", 't'},
        {tff, {"y4m", "-f", "toonframe@2-5"}, "y4m", 't'},
        {bff, {"y4m", "-f", "toonclean"}, "y4m", 'b'},
        // A new chroma flag is not a new scan.
        {tff, {"y4m", "-f", "reil:il=0"}, "y4m", 't'},
        {progressive, {"y4m", "-f", "reil:il=1"}, "y4m", 'p'},
        // The import's il says what the stream is; the export's forces both.
        {progressive, {"y4m:il=1"}, "y4m", 't'},
        {progressive, {"y4m:il=1", "-f", "tooncine"}, "y4m", 'p'},
        {bff, {"y4m", "-f", "tooncine"}, "y4m:il=1", 'b'},
        {tff, {"y4m"}, "y4m:il=0", 'p'},
    };
    for (const row &r : rows) {
        std::vector<std::string> args = {"-i"};
        args.insert(args.end(), r.args.begin(), r.args.end());
        std::vector<std::string> raw_args = args;
        args.insert(args.end(), {"-o", r.export_spec});
        // Carries the export's options over to the raw export, whose first option needs a colon
        // and later ones a comma. "y4m" becomes "420p:mpeg1=1", and "y4m:il=1" becomes
        // "420p:il=1,mpeg1=1".
        const std::string raw_spec = r.export_spec == "y4m" ? "420p" : "420p" + r.export_spec.substr(3);
        raw_args.insert(raw_args.end(), {"-o", raw_spec + (r.export_spec == "y4m" ? ":mpeg1=1" : ",mpeg1=1")});
        const std::string what = r.args.back() + " -o " + r.export_spec;
        run_result out = run_fyrn(args, r.input);
        run_result raw = run_fyrn(raw_args, r.input);
        ASSERT_EQ(out.status, 0) << what << out.err;
        ASSERT_EQ(raw.status, 0) << what << raw.err;
        const std::string header = out.out.substr(0, out.out.find('\n'));
        // The spaces on both sides make this match the whole tag. They can be relied on because A
        // and C are written after I.
        EXPECT_NE(header.find(std::string(" I") + r.scan + " "), std::string::npos) << what << ": " << header;
        // A changed scan letter must not touch the picture data, so the payload is compared in
        // full with the raw export's.
        EXPECT_TRUE(frames_of(out.out, 64, 48) == raw.out) << what;
    }
}

// Checks the scan tag through a real reader of the format: x264 has to treat the stream as
// progressive after tooncine and toonframe, and as interlaced after toonclean.
TEST(Y4mE2e, X264TakesTheStreamAfterTooncineAsProgressive) {
    // The shell's command -v fails when the program is not found, and the test is then skipped
    // instead of failed.
    if (run_program("/bin/sh", {"-c", "command -v x264"}, {}, without_stdin()).status != 0)
        GTEST_SKIP() << "x264 is not installed";
    const std::string clip =
        run_clipgen({"-w", "64", "-h", "48", "-n", "15", "--telecine", "0", "--y4m", "--rate", "30000:1001"});
    const std::string stream = temp_path("x264.y4m");
    // The flag says whether x264 is expected to mention interlacing. The toonclean entry is the
    // counter-check: without it, a log that never contains the word would pass.
    for (const auto &[filter, interlaced] : {std::pair{"tooncine", false}, std::pair{"toonframe", false},
                                            std::pair{"toonclean", true}}) {
        run_options to_file;
        to_file.stdout_path = stream;
        ASSERT_EQ(run_fyrn({"-i", "y4m", "-f", filter, "-o", "y4m"}, clip, to_file).status, 0) << filter;
        // The word after the script becomes $0 and the path $1, so the path needs no quoting
        // inside the script text. x264 logs to stderr, and 2>&1 brings that into the captured
        // output searched below.
        run_result x264 = run_program("/bin/sh", {"-c", "x264 --demuxer y4m --preset ultrafast -o /dev/null \"$1\" 2>&1",
                                                  "sh", stream}, {}, without_stdin());
        EXPECT_EQ(x264.status, 0) << x264.out;
        // x264 says so when a header makes it encode fields.
        EXPECT_EQ(x264.out.find("interlaced") != std::string::npos, interlaced) << filter << "\n" << x264.out;
    }
    std::remove(stream.c_str());
}

// Follows the XCOLORRANGE tag from the header read to the header written. Only the header lines
// are compared here, not the frames.
TEST(Y4mE2e, ColourRangePassesThrough) {
    const std::vector<std::string> frames = random_frames(8, 8, 2, 70);
    const std::string full = "YUV4MPEG2 W8 H8 F25:1 Ip A0:0 C420jpeg XCOLORRANGE=FULL";
    const std::string limited = "YUV4MPEG2 W8 H8 F25:1 Ip A0:0 C420jpeg XCOLORRANGE=LIMITED";
    const std::string plain = "YUV4MPEG2 W8 H8 F25:1 Ip A0:0 C420jpeg";
    struct row {
        std::string read;
        std::vector<std::string> filters;
        std::string written;
    };
    // FULL and LIMITED survive, with or without filters. The lower-case value is dropped like an
    // unknown comment, so the match is case-sensitive.
    const row rows[] = {
        {full, {}, full},
        {limited, {}, limited},
        {full, {"-f", "toonclean", "-f", "setcolor:cb=128"}, full},
        // Frame tags and other tools' comments stay behind; the range is
        // written after C wherever it was read.
        {"YUV4MPEG2 XCOLORRANGE=FULL W8 H8 Ip C420jpeg XYSCSS=420JPEG XTOOL=1", {}, full},
        {"YUV4MPEG2 W8 H8 Ip XCOLORRANGE=full", {}, plain},
        {plain + " XYSCSS=420JPEG", {}, plain},
    };
    for (const row &r : rows) {
        std::vector<std::string> args = {"-i", "y4m", "-o", "y4m"};
        args.insert(args.end(), r.filters.begin(), r.filters.end());
        // The frame lines all say LIMITED, whatever the header says. A range taken from them would
        // turn up in the rows that expect FULL or no range at all.
        run_result out = run_fyrn(args, y4m_stream(r.read, frames, "FRAME XCOLORRANGE=LIMITED\n"));
        EXPECT_EQ(out.status, 0) << r.read << out.err;
        EXPECT_EQ(out.out.substr(0, out.out.find('\n')), r.written) << r.read;
    }
    // Raw frames say nothing of their range.
    run_result out = run_fyrn({"-i", "420p:w=8,h=8,il=0,mpeg1=1", "-o", "y4m"}, joined(frames));
    EXPECT_EQ(out.out.substr(0, out.out.find('\n')), "YUV4MPEG2 W8 H8 F25:1 Ip A0:0 C420jpeg");
}

// Varies the third frame line or its payload after two good frames. Apart from the row with tags
// on the second frame line, the first two frames are always plain, so the output shows how far
// reading got.
TEST(Y4mE2e, FrameLines) {
    constexpr int w = 8, h = 8;
    const std::vector<std::string> frames = random_frames(w, h, 3, 60);
    const std::string head = "YUV4MPEG2 W8 H8 Ip C420jpeg";
    const std::string written = "YUV4MPEG2 W8 H8 F25:1 Ip A0:0 C420jpeg\n";
    // The expected output holding the first n frames. The header loses its newline because
    // y4m_stream adds one.
    auto first = [&](int n) {
        return y4m_stream(written.substr(0, written.size() - 1), std::vector<std::string>(frames.begin(), frames.begin() + n));
    };
    // Input that ends too early, inside the line or the payload, gives this warning and status 0.
    // Bytes that cannot be a frame line give an error and status 1. In both cases the two frames
    // before it are written.
    const std::string partial = "[y4m] Warning: Frame 3 - partial frame read!\n";
    struct row {
        const char *what;
        std::string input;
        int status;
        std::string out, err;
    };
    // The Ib on the second line changes neither the scan in the header nor the frame, and the
    // lines written out are bare again.
    const std::string tagged = y4m_stream(head, {frames[0]}) + "FRAME Ib XYZ=1\n" + frames[1] + "FRAME\n" + frames[2];
    // Frame lines longer than a frame, read past the bytes that came with them.
    const std::string long_tags =
        y4m_stream(head, {frames[0], frames[1]}) + "FRAME X" + std::string(300, 't') + "\n" + frames[2];
    // "FRA" at the end of input is still the beginning of a valid line and so counts as cut, while
    // "FRAMX" is damaged. The 300 byte tags exceed the 96 byte frame but stay under the 4096 byte
    // limit, which the 5000 byte ones overrun.
    const row rows[] = {
        {"tags skipped", tagged, 0, first(3), ""},
        {"tags longer than a frame", long_tags, 0, first(3), ""},
        {"damaged line", y4m_stream(head, {frames[0], frames[1]}) + "FRAMX\n" + frames[2], 1, first(2),
         "[y4m] Error: Frame 3 - missing or damaged FRAME header!\n"},
        {"no line", y4m_stream(head, {frames[0], frames[1]}) + frames[2], 1, first(2),
         "[y4m] Error: Frame 3 - missing or damaged FRAME header!\n"},
        {"line too long", y4m_stream(head, {frames[0], frames[1]}) + "FRAME X" + std::string(5000, 't') + "\n" + frames[2],
         1, first(2), "[y4m] Error: Frame 3 - FRAME header longer than 4096 bytes!\n"},
        {"partial frame", y4m_stream(head, {frames[0], frames[1]}) + "FRAME\n" + frames[2].substr(0, 50), 0, first(2),
         partial},
        {"only a frame line", y4m_stream(head, {frames[0], frames[1]}) + "FRAME\n", 0, first(2), partial},
        {"cut in the frame line", y4m_stream(head, {frames[0], frames[1]}) + "FRA", 0, first(2), partial},
        {"cut in a tagged line", y4m_stream(head, {frames[0], frames[1]}) + "FRAME Ib", 0, first(2), partial},
        {"cut after a tagged line", y4m_stream(head, {frames[0], frames[1]}) + "FRAME Ib\n" + frames[2].substr(0, 9),
         0, first(2), partial},
        {"cut after long tags", y4m_stream(head, {frames[0], frames[1]}) + "FRAME X" + std::string(300, 't') + "\n" +
                                    frames[2].substr(0, 9),
         0, first(2), partial},
    };
    for (const row &r : rows) {
        run_result out = run_fyrn({"-i", "y4m", "-o", "y4m"}, r.input);
        EXPECT_EQ(out.status, r.status) << r.what;
        EXPECT_EQ(out.err, r.err) << r.what;
        EXPECT_TRUE(out.out == r.out) << r.what;
    }
}

// A failed write has to end in status 1 and a message naming what was being written.
TEST(Y4mE2e, WriteFailure) {
    const std::string input = y4m_stream("YUV4MPEG2 W8 H8", random_frames(8, 8, 2, 80));
    run_result r = run_fyrn({"-i", "y4m", "-o", "y4m"}, input, stdout_closed());
    // When frames follow, the failure is reported for frame 1 and not for the header.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "[y4m] Error: Frame 1 - write failed!\n");

    // Without frames the header is all there is to write, and the message names it.
    r = run_fyrn({"-i", "y4m", "-o", "y4m"}, "YUV4MPEG2 W8 H8\n", stdout_closed());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "[y4m] Error: Stream header - write failed!\n");
}

// Without this refusal the header and frame lines would be taken for picture data.
TEST(Y4mE2e, RawImportRefusesAStream) {
    // The stream is 220 bytes: a 16 byte header line and two frames of 102. That is more than the
    // 96 of a raw 8x8 frame but far less than the 518400 of a 720x480 one, so the second spec
    // cannot fill a single frame.
    const std::string stream = y4m_stream("YUV4MPEG2 W8 H8", random_frames(8, 8, 2, 90));
    // Also when the stream is shorter than one raw frame of the given size.
    for (const char *spec : {"420p:w=8,h=8", "420p:w=720,h=480"}) {
        run_result r = run_fyrn({"-i", spec, "-o", "420p"}, stream);
        EXPECT_EQ(r.status, 1) << spec;
        EXPECT_EQ(r.err, "[420p] Error: Input is a YUV4MPEG2 stream, use -i y4m!\n") << spec;
        EXPECT_EQ(r.out, "") << spec;
    }
}
