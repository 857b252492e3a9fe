// Files beside the streams through the built program: no file written is
// the input, the output or another file of the run; the override file's
// limits end every kind of file at once; user text in messages is escaped.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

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
        {{"-i", import, "-f", "tooncine:match=1,ovr=/nonexistent/\x1b]0;x\x07", "-o", "null"},
         "[tooncine] Error: Can't read override file '/nonexistent/\\x1b]0;x\\x07'!\n" + init_failed},
    };
    for (const auto &c : rows) {
        const run_result r = run_fyrn(c.args, {}, without_stdin());
        EXPECT_EQ(r.status, 1) << testing::PrintToString(c.args);
        EXPECT_EQ(r.err, c.err) << testing::PrintToString(c.args);
    }
}
