// Files beside the streams through the built program: no file written is
// the input, the output or another file of the run; the override file's
// limits end every kind of file at once; user text in messages is escaped.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "run.h"

namespace {

constexpr size_t frame_size = 160 * 64 * 3 / 2;
const std::string import = "420p:w=160,h=64";
const std::string init_failed = "[fyrn_init] Error: Init failed on 'tooncine'!\n";

void write_file(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
}

struct scratch {
    std::vector<std::string> paths;
    std::string make(const std::string &stem, const std::string &text) {
        paths.push_back(temp_path(stem));
        write_file(paths.back(), text);
        return paths.back();
    }
    std::string name(const std::string &stem) {
        paths.push_back(temp_path(stem));
        std::remove(paths.back().c_str());
        return paths.back();
    }
    ~scratch() {
        for (const std::string &p : paths) std::remove(p.c_str());
    }
};

}  // namespace

TEST(SideFilesE2e, AFileWrittenIsNeverTheInputTheOutputOrAnotherFileOfTheRun) {
    scratch s;
    const std::string frames(frame_size * 3, 16);
    const std::string in = s.make("in.yuv", frames);
    const std::string out = s.make("out.yuv", "old output");
    const std::string ovr = s.make("ovr", "1 c\n");
    const std::string log = s.make("log", "old log");
    const std::string link = s.name("link");
    ASSERT_EQ(symlink(in.c_str(), link.c_str()), 0);
    const std::string fresh = s.name("fresh");
    struct row {
        std::vector<std::string> args;  // after the import
        bool stdout_to_out;             // else a pipe
        std::string err;
    };
    const row rows[] = {
        {{"-f", "tooncine:match=1,log=" + in, "-o", "null"}, false,
         "[tooncine] Error: decision log file '" + in + "' is the same file as standard input!\n" + init_failed},
        // Under another name: a link, /dev/stdin.
        {{"-f", "tooncine:match=1,timecodes=" + link, "-o", "null"}, false,
         "[tooncine] Error: timecodes file '" + link + "' is the same file as standard input!\n" + init_failed},
        {{"-f", "tooncine:match=1,log=/dev/stdin", "-o", "null"}, false,
         "[tooncine] Error: decision log file '/dev/stdin' is the same file as standard input!\n" + init_failed},
        {{"-f", "tooncine:match=1,timecodes=/dev/stdout", "-o", "420p"}, false,
         "[tooncine] Error: timecodes file '/dev/stdout' is the same file as standard output!\n" + init_failed},
        {{"-f", "tooncine:match=1,log=" + out, "-o", "420p"}, true,
         "[tooncine] Error: decision log file '" + out + "' is the same file as standard output!\n" + init_failed},
        {{"-f", "tooncine:match=1,ovr=" + ovr + ",log=" + ovr, "-o", "null"}, false,
         "[tooncine] Error: decision log file '" + ovr + "' is the same file as override file '" + ovr + "'!\n" +
             init_failed},
        // A file new to the run: created by the first, refused as the second.
        {{"-f", "tooncine:match=1,timecodes=" + fresh + ",log=" + fresh, "-o", "null"}, false,
         "[tooncine] Error: decision log file '" + fresh + "' is the same file as timecodes file '" + fresh +
             "'!\n" + init_failed},
        // Two filters, and the driver's log.
        {{"-f", "tooncine:match=1,log=" + fresh, "-f", "tooncine:match=1,ovr=" + fresh, "-o", "null"}, false,
         "[tooncine] Error: override file '" + fresh + "' is the same file as decision log file '" + fresh +
             "'!\n" + init_failed},
        {{"-l", in, "-o", "null"}, false,
         "[fyrn_set_log] Error: log file '" + in + "' is the same file as standard input!\n"},
        {{"-l", out, "-o", "420p"}, true,
         "[fyrn_set_log] Error: log file '" + out + "' is the same file as standard output!\n"},
        {{"-l", log, "-f", "tooncine:match=1,log=" + log, "-o", "null"}, false,
         "[tooncine] Error: decision log file '" + log + "' is the same file as log file '" + log + "'!\n" +
             init_failed},
        // The log's own messages would empty the override file: they go to
        // standard error only, and the file stays as it was.
        {{"-l", ovr, "-f", "tooncine:match=1,ovr=" + ovr, "-o", "null"}, false,
         "[tooncine] Error: override file '" + ovr + "' is the same file as log file '" + ovr + "'!\n" +
             init_failed},
    };
    for (const row &c : rows) {
        std::vector<std::string> args = {"-i", import};
        args.insert(args.end(), c.args.begin(), c.args.end());
        run_options o;
        o.stdin_path = in;
        if (c.stdout_to_out) o.stdout_path = out;
        const run_result r = run_fyrn(args, {}, o);
        EXPECT_EQ(r.status, 1) << testing::PrintToString(args);
        EXPECT_EQ(r.err, c.err) << testing::PrintToString(args);
        EXPECT_EQ(read_file(in), frames);
        EXPECT_EQ(read_file(ovr), "1 c\n");
        std::remove(fresh.c_str());
    }

    // A picture replaces the file of its name, which must not be one of
    // them (where the program has the png export).
    if (run_fyrn({"-h"}, {}, without_stdin()).out.find("\npng: ") != std::string::npos) {
        const std::string picture = s.make("pic1.png", frames);
        run_options from_picture;
        from_picture.stdin_path = picture;
        const run_result png =
            run_fyrn({"-i", import, "-o", "png:path=" + temp_path("pic") + "%d.png"}, {}, from_picture);
        EXPECT_EQ(png.status, 1);
        EXPECT_EQ(png.err, "[png] Error: picture file '" + picture + "' is the same file as standard input!\n");
        EXPECT_EQ(read_file(picture), frames);
    }

    // Devices are shared by any number of writers, as before.
    run_options o;
    o.stdin_path = in;
    o.stdout_path = "/dev/null";
    const run_result shared = run_fyrn({"-l", "/dev/null", "-i", import, "-f",
                                        "tooncine:match=1,log=/dev/null,timecodes=/dev/null", "-o", "420p"},
                                       {}, o);
    EXPECT_EQ(shared.status, 0) << shared.err;
    EXPECT_EQ(shared.err, "");
}

TEST(SideFilesE2e, OverrideFilesOfEveryKindEndAtTheirLimits) {
    const std::string frames(frame_size * 2, 16);
    const auto run_with = [&](const std::string &ovr) {
        return run_fyrn({"-i", import, "-f", "tooncine:match=1,ovr=" + ovr, "-o", "null"}, frames);
    };
    // NUL bytes without a newline: the first one ends the reading.
    run_result r = run_with("/dev/zero");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "[tooncine] Error: Override file '/dev/zero', line 1: not a text line!\n" + init_failed);

    // Endless pipes: good lines end at the file's limit, a line without
    // newline at the line's.
    scratch s;
    const struct {
        std::string chunk, err;
    } endless[] = {
        {"1 c\n", " too large (files up to 64 MiB)!\n"},
        {"1111", ", line 1: line too long (lines up to 4096 bytes)!\n"},
    };
    for (const auto &e : endless) {
        const std::string fifo = s.name("fifo");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        std::thread writer([&] {
            const int fd = ::open(fifo.c_str(), O_WRONLY);
            if (fd < 0) return;
            std::string block;
            while (block.size() < 65536) block += e.chunk;
            while (::write(fd, block.data(), block.size()) > 0) {}
            ::close(fd);
        });
        r = run_with(fifo);
        writer.join();
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "[tooncine] Error: Override file '" + fifo + "'" + e.err + init_failed);
        std::remove(fifo.c_str());
    }
}

TEST(SideFilesE2e, UserTextInMessagesIsEscaped) {
    const struct {
        std::vector<std::string> args;
        std::string err;
    } rows[] = {
        {{"-i", import, "-f", "tooncine:bogus\x1b[2J", "-o", "null"},
         "[tooncine] Error: Unknown parameter: 'bogus\\x1b[2J'\n" + init_failed},
        {{"-i", import, "-f", "tooncine:noise=4\r", "-o", "null"},
         "[tooncine] Error: Bad parameter value: 'noise=4\\r'\n" + init_failed},
        {{"-i", import, "-f", "toon\x07", "-o", "null"},
         "[fyrn_create_filter] Error: Unknown filter module: 'toon\\x07'!\n"},
        {{"-i", import, "-f", "timecode@1\t", "-o", "null"},
         "[create_module] Error: Invalid range specification: '1\\t'\n"
         "[fyrn_create_filter] Error: Unknown filter module: 'timecode@1\\t'!\n"},
        {{"-i", import, "-o", "null", "-x\x1b"}, "[fyrn] Error: Invalid option: '-x\\x1b'!\n"},
        {{"-l", "/nonexistent/a\nb", "-i", import, "-o", "null"},
         "[fyrn_set_log] Error: Can't create log file '/nonexistent/a\\nb'!\n"},
        {{"-i", import, "-o", "png:path=/nonexistent\x1b/f%d.png"},
         "[png] Error: Can't write pictures into folder '/nonexistent\\x1b' (No such file or directory)!\n"
         "[fyrn_init] Error: Init failed on 'png'!\n"},
        {{"-i", import, "-f", "tooncine:match=1,ovr=/nonexistent/\x1b]0;x\x07", "-o", "null"},
         "[tooncine] Error: Can't read override file '/nonexistent/\\x1b]0;x\\x07'!\n" + init_failed},
    };
    for (const auto &c : rows) {
        const run_result r = run_fyrn(c.args, {}, without_stdin());
        EXPECT_EQ(r.status, 1) << testing::PrintToString(c.args);
        EXPECT_EQ(r.err, c.err) << testing::PrintToString(c.args);
    }
    // The tools beside it quote their arguments the same way.
    const std::string dir = std::string(FYRN_BINARY).substr(0, std::string(FYRN_BINARY).rfind('/') + 1);
    const struct {
        std::string tool;
        std::vector<std::string> args;
        std::string first_line;
    } tools[] = {
        {"clipgen", {"--x\x1b"}, "clipgen: unknown option: '--x\\x1b'"},
        {"cineplot", {"/nonexistent/\x1b", "-o", "/nonexistent/p.png"}, "[cineplot] Error: Can't read '/nonexistent/\\x1b'!"},
        {"yuvpng", {"-w", "16", "-h", "16", "/nonexistent/p.png", "/nonexistent/\x1b"},
         "[yuvpng] Error: Can't open '/nonexistent/\\x1b'!"},
    };
    for (const auto &t : tools) {
        if (access((dir + t.tool).c_str(), X_OK) != 0) continue;  // built without libpng
        const run_result r = run_program(dir + t.tool, t.args, {}, without_stdin());
        EXPECT_NE(r.status, 0) << t.tool;
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), t.first_line) << t.tool;
    }
}

namespace {

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// The output number of a log line (its tenth column), 0 for a drop.
int64_t output_of(const std::string &line) {
    size_t at = 0;
    for (int k = 0; k < 9; ++k) at = line.find('\t', at) + 1;
    return line[at] == '-' ? 0 : std::stoll(line.substr(at));
}

}  // namespace

TEST(SideFilesE2e, LogAndTimecodesEndAtTheLastFrameWritten) {
    // Frames larger than a pipe's buffer: a frame counts as written only
    // once the reader took all but 64 KiB of it.
    constexpr int64_t frame_bytes = 320 * 240 * 3 / 2 + 6;  // with its FRAME line
    scratch s;
    const std::string in = s.name("hybrid.yuv");
    write_file(in, run_clipgen({"-w", "320", "-h", "240", "--hybrid", "film:40:0,video:20,film:23:3,credits:15"}));
    const std::string log = s.name("log"), tc = s.name("tc");
    const std::string chain = "-i 420p:w=320,h=240,fps=30000,fps_div=1001 -o y4m -f tooncine:match=1,hybrid=1,log=" +
                              log + ",timecodes=" + tc;
    const auto run_cut = [&](const std::string &threads, int64_t cut) {
        const std::string reader = cut < 0 ? "cat >/dev/null" : "head -c " + std::to_string(cut) + " >/dev/null";
        run_options o;
        o.env = {threads};
        o.no_stdin = true;
        return run_program("/bin/bash", {"-c", std::string(FYRN_BINARY) + " " + chain + " <" + in + " | " + reader +
                                                   "; exit ${PIPESTATUS[0]}"},
                           {}, o);
    };
    const run_result whole = run_cut("FYRN_THREADS=1", -1);
    ASSERT_EQ(whole.status, 0) << whole.err;
    const std::vector<std::string> full_log = lines_of(read_file(log)), full_tc = lines_of(read_file(tc));
    const int64_t header = 53;  // "YUV4MPEG2 W320 H240 F30000:1001 It A0:0 C420jpeg\n"-ish, below one frame
    const int64_t frames = static_cast<int64_t>(full_tc.size()) - 1;
    ASSERT_GT(frames, 80);
    for (const std::string threads : {"FYRN_THREADS=1", "FYRN_THREADS=3"})
        for (int64_t cut = 1000; cut < frames * frame_bytes; cut += frame_bytes * 7 + 33333) {
            const run_result r = run_cut(threads, cut);
            const std::string where = threads + " cut at " + std::to_string(cut);
            EXPECT_EQ(r.status, 1) << where;
            EXPECT_NE(r.err.find("write failed!"), std::string::npos) << where << r.err;
            const std::vector<std::string> cut_log = lines_of(read_file(log)), cut_tc = lines_of(read_file(tc));
            // The first lines of the whole run's files, no other.
            ASSERT_LE(cut_log.size(), full_log.size()) << where;
            ASSERT_LE(cut_tc.size(), full_tc.size()) << where;
            for (size_t k = 0; k < cut_log.size(); ++k) ASSERT_EQ(cut_log[k], full_log[k]) << where << " line " << k;
            for (size_t k = 0; k < cut_tc.size(); ++k) ASSERT_EQ(cut_tc[k], full_tc[k]) << where << " line " << k;
            // Both end at the same output frame, the last line of the log
            // being that frame's.
            ASSERT_GE(cut_log.size(), 2u) << where;
            const int64_t last = cut_log.size() > 2 ? output_of(cut_log.back()) : 0;
            EXPECT_TRUE(cut_log.size() == 2 || last > 0) << where;
            EXPECT_EQ(static_cast<int64_t>(cut_tc.size()) - 1, last) << where;
            // No frame that did not go out whole; at most a cycle fewer than
            // the reader took (a time that needs the cycle after).
            const int64_t taken = (cut - header) / frame_bytes;
            EXPECT_LE(last, (cut - header + 65536) / frame_bytes) << where;
            EXPECT_GE(last, taken - 5) << where;
        }
}

namespace {

int64_t available_memory() {
    std::ifstream in("/proc/meminfo");
    for (std::string key; in >> key;) {
        int64_t kib = 0;
        in >> kib;
        if (key == "MemAvailable:") return kib * 1024;
        in.ignore(256, '\n');
    }
    return 0;
}

}  // namespace

TEST(LargeFramesE2e, BuffersBeyondTwoGibibytesRunWhereMemoryAllows) {
    // 26 slots of a 7680 x 4320 frame (2.6 GB) and the matcher's 19 frames
    // of 8192 x 8192 (3.8 GB): blocks whose size no int holds, of which a
    // short clip only touches a few frames.
#ifdef FYRN_TSAN_BUILD
    GTEST_SKIP() << "8K frames take minutes under the thread sanitizer";
#endif
    if (available_memory() < (int64_t{6} << 30)) GTEST_SKIP() << "less than 6 GiB of memory available";
    const struct {
        int w, h;
        std::string filter;
    } rows[] = {{7680, 4320, "tooncine:depth=5"}, {8192, 8192, "tooncine:match=1"}, {7680, 4320, "toonclean:depth=6"}};
    for (const auto &c : rows) {
        const std::string size = std::to_string(c.w) + "," + "h=" + std::to_string(c.h);
        run_options o;
        o.no_stdin = true;
        const run_result r = run_program(
            "/bin/bash",
            {"-c", std::string(CLIPGEN_BINARY) + " -w " + std::to_string(c.w) + " -h " + std::to_string(c.h) +
                       " -n 2 --telecine 0 | " + FYRN_BINARY + " -i 420p:w=" + size + " -f " + c.filter + " -o null"},
            {}, o);
        EXPECT_EQ(r.status, 0) << c.filter << r.err;
        EXPECT_NE(r.out.find("FRAMES="), std::string::npos) << c.filter;
    }
    // What no memory can hold still ends in the out-of-memory exit.
    for (const std::string filter : {"tooncine:depth=2147483647", "toonclean:depth=1073741823"}) {
        const run_result r = run_fyrn({"-i", "420p:w=320,h=240", "-f", filter, "-o", "null"}, {}, without_stdin());
        EXPECT_EQ(r.status, 1) << filter;
        EXPECT_EQ(r.err, "\n[" + filter.substr(0, filter.find(':')) + "] Out of memory!\n") << filter;
    }
}

TEST(SideFilesE2e, AnInterruptedRunWritesTheFilesOfTheFramesItRead) {
    // The interrupt ends the input: the files are those of a run over the
    // frames read, every one of which went out.
    const std::string clip =
        run_clipgen({"-w", "160", "-h", "64", "--hybrid", "film:40:0,video:20,film:23:3,credits:15"});
    scratch s;
    const std::string log = s.name("log"), tc = s.name("tc");
    const std::vector<std::string> args = {"-i", "420p:w=160,h=64,fps=30000,fps_div=1001", "-o", "420p", "-f",
                                           "tooncine:match=1,hybrid=1,log=" + log + ",timecodes=" + tc};
    for (const size_t frames : {size_t{17}, size_t{52}}) {
        const std::string read = clip.substr(0, frames * frame_size);
        const run_result whole = run_fyrn(args, read);
        ASSERT_EQ(whole.status, 0) << whole.err;
        const std::string whole_log = read_file(log), whole_tc = read_file(tc);
        run_options stall;
        stall.signal_after_input = SIGINT;
        const run_result cut = run_fyrn(args, read, stall);
        EXPECT_EQ(cut.status, 1);
        EXPECT_EQ(cut.err, whole.err + "[fyrn] Error: Interrupted after " + std::to_string(frames) + " frames!\n");
        EXPECT_EQ(cut.out, whole.out);
        EXPECT_EQ(read_file(log), whole_log) << frames;
        EXPECT_EQ(read_file(tc), whole_tc) << frames;
    }
}
