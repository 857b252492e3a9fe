// Failures of the standard streams and interrupts: none of them may look
// like success, and no frame that was read may be lost.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "run.h"
#include "texts.h"

namespace {

// One worker: no threads at all; three: the stream I/O overlaps the chain.
// Every failure must look the same either way.
const std::string thread_counts[] = {"FYRN_THREADS=1", "FYRN_THREADS=3"};

run_options with_threads(const std::string &threads) {
    run_options o;
    o.env = {threads};
    return o;
}

run_options stdin_from(const std::string &path, const std::string &threads) {
    run_options o = with_threads(threads);
    o.stdin_path = path;
    return o;
}

run_options stdout_to(const std::string &path) {
    run_options o;
    o.no_stdin = true;
    o.stdout_path = path;
    return o;
}

const std::string null_report = "WIDTH=4\nHEIGHT=4\nFPS=25\nFPS_DIV=1\n";

}  // namespace

TEST(StreamFailuresE2e, UnreadableInputIsAnError) {
    // A directory as standard input: nothing can be read, which is not an
    // empty input.
    for (const std::string &threads : thread_counts) {
        run_result r = run_fyrn({"-i", "420p:w=4,h=4", "-o", "null"}, {}, stdin_from("/", threads));
        EXPECT_EQ(r.status, 1) << threads;
        EXPECT_EQ(r.err, "[420p] Error: Frame 1 - read failed!\n") << threads;
        EXPECT_EQ(r.out, null_report + "FRAMES=0\n") << threads;
    }
}

TEST(StreamFailuresE2e, UnwritableOutputIsAnError) {
    const std::string stdout_failed = "[fyrn] Error: Can't write to standard output!\n";
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"-i", "420p:w=4,h=4", "-o", "null"},
         "[null] Error: Can't write to standard output!\n"
         "[fyrn_init] Error: Init failed on 'null'!\n"},
        {{}, "[fyrn] Error: Missing mandatory options!\n" + stdout_failed},
        {{"-h", "-f", "toonclean"}, stdout_failed},
        {{"--full-help"}, stdout_failed},
    };
    for (const auto &c : cases) {
        run_result r = run_fyrn(c.args, {}, stdout_to("/dev/full"));
        EXPECT_EQ(r.status, 1) << testing::PrintToString(c.args);
        EXPECT_EQ(r.err, c.err) << testing::PrintToString(c.args);
    }

    // A log that cannot be written is reported once; the help still reaches
    // standard output, as without a log.
    run_result r = run_fyrn({"-l", "/dev/full", "-h"}, {}, without_stdin());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "[fyrn_set_log] Error: Can't write log file '/dev/full'!\n");
    EXPECT_EQ(r.out.substr(0, std::string(usage_text).size()), usage_text);
}

TEST(StreamFailuresE2e, WriteFailureStopsTheOutput) {
    // toonclean still holds frames when the first write fails; its flush
    // must not bring a second failure message.
    const std::string frames = random_bytes(16 * 16 * 3 / 2 * 6, 5);
    for (const std::string &threads : thread_counts) {
        run_options closed = stdout_closed();
        closed.env = {threads};
        run_result r = run_fyrn({"-i", "420p:w=16,h=16", "-f", "toonclean", "-o", "420p"}, frames, closed);
        EXPECT_EQ(r.status, 1) << threads;
        EXPECT_EQ(r.err, "[420p] Error: Frame 1 - write failed!\n") << threads;
    }
}

TEST(StreamFailuresE2e, WriteFailureNamesItsFrame) {
    // An output file limited to four 16 x 16 frames (3 blocks of 512
    // bytes): the fifth write fails, also when that shows only a frame later.
    const int frame = 16 * 16 * 3 / 2;
    const std::string frames = random_bytes(frame * 8, 6);
    const std::string path = temp_path("limited");
    for (const std::string &threads : thread_counts)
        for (const bool holding : {false, true}) {
            std::vector<std::string> args = {"-c", "trap '' XFSZ; ulimit -f 3; exec \"$0\" \"$@\"", FYRN_BINARY,
                                             "-i", "420p:w=16,h=16", "-o", "420p"};
            if (holding) args.insert(args.end(), {"-f", "toonclean:depth=3"});
            run_options limited = with_threads(threads);
            limited.stdout_path = path;
            run_result r = run_program("/bin/sh", args, frames, limited);
            EXPECT_EQ(r.status, 1) << threads << holding;
            EXPECT_EQ(r.err, "[420p] Error: Frame 5 - write failed!\n") << threads << holding;
            EXPECT_EQ(read_file(path).size(), 4u * frame) << threads << holding;
        }
    std::remove(path.c_str());
}

TEST(StreamFailuresE2e, InterruptFlushesEveryFrameRead) {
    // Frame-holding filters in a row; the producer writes the clip and
    // stalls, and the signal comes once every byte has been taken.
    const int frames = 12;
    const std::string clip =
        run_clipgen({"-w", "64", "-h", "48", "-n", std::to_string(frames), "--telecine", "2"});
    const std::vector<std::string> chain = {"-i", "420p:w=64,h=48", "-f", "toonclean", "-f", "tooncine",
                                            "-f", "toonframe"};
    std::vector<std::string> to_420p = chain, to_null = chain;
    to_420p.insert(to_420p.end(), {"-o", "420p"});
    to_null.insert(to_null.end(), {"-o", "null"});

    run_result whole = run_fyrn(to_420p, clip);
    ASSERT_EQ(whole.status, 0) << whole.err;
    ASSERT_FALSE(whole.out.empty());

    const std::string interrupted = "[fyrn] Error: Interrupted after 12 frames!\n";
    for (const std::string &threads : thread_counts) {
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
            run_options stall = with_threads(threads);
            stall.signal_after_input = sig;
            run_result r = run_fyrn(to_420p, clip, stall);
            EXPECT_EQ(r.status, 1) << threads << " signal " << sig;
            EXPECT_EQ(r.err, interrupted) << threads << " signal " << sig;
            EXPECT_EQ(r.out, whole.out) << threads << " signal " << sig;
        }

        // The modules are closed: the null export counts what tooncine passed on.
        run_options stall = with_threads(threads);
        stall.signal_after_input = SIGINT;
        run_result r = run_fyrn(to_null, clip, stall);
        EXPECT_EQ(r.status, 1) << threads;
        EXPECT_EQ(r.err, interrupted) << threads;
        EXPECT_EQ(r.out, "WIDTH=64\nHEIGHT=48\nFPS=20\nFPS_DIV=1\nFRAMES=" +
                             std::to_string(whole.out.size() / (64 * 48 * 3 / 2)) + "\n")
            << threads;
    }
}

TEST(StreamFailuresE2e, InterruptInsideAFrameIsNoPartialFrame) {
#if defined(__SANITIZE_THREAD__)
    // Under the thread sanitizer a run at three threads now and then never
    // sees the interrupt (1 in 15 runs on a loaded machine, at the start of
    // this test's history too), though the signal goes to its main thread;
    // the plain and address-sanitized builds run it every time.
    GTEST_SKIP() << "interrupt timing is not reliable under the thread sanitizer";
#endif
    // The producer stalls in the middle of the third frame (and, for the
    // stream, of a frame line with tags); the interrupt stops the reading
    // there. That is the user's doing, not a damaged input: no partial-frame
    // warning, whatever the reader had taken ahead.
    const int frame = 16 * 16 * 3 / 2;
    const std::string raw = random_bytes(frame * 3, 11);
    const std::string header = "YUV4MPEG2 W16 H16 Ip C420jpeg\n";
    const std::string two = header + "FRAME\n" + raw.substr(0, frame) + "FRAME\n" + raw.substr(frame, frame);
    struct row {
        const char *what;
        std::vector<std::string> args;
        std::string input;
    };
    const row rows[] = {
        {"raw", {"-i", "420p:w=16,h=16", "-o", "420p"}, raw.substr(0, 2 * frame + frame / 3)},
        {"stream", {"-i", "y4m", "-o", "420p:mpeg1=1"}, two + "FRAME\n" + raw.substr(2 * frame, 5)},
        {"stream, in a frame line", {"-i", "y4m", "-o", "420p:mpeg1=1"}, two + "FRAME Ip"},
        {"stream, after a tagged line", {"-i", "y4m", "-o", "420p:mpeg1=1"}, two + "FRAME Ip\n" + raw.substr(0, 7)},
    };
    for (const row &r : rows)
        for (const std::string &threads : thread_counts) {
            run_options stall = with_threads(threads);
            stall.signal_after_input = SIGINT;
            run_result out = run_fyrn(r.args, r.input, stall);
            EXPECT_EQ(out.status, 1) << r.what << " " << threads;
            EXPECT_EQ(out.err, "[fyrn] Error: Interrupted after 2 frames!\n") << r.what << " " << threads;
            EXPECT_TRUE(out.out == raw.substr(0, 2 * frame)) << r.what << " " << threads;

            // The same bytes ending the input are a partial frame.
            out = run_fyrn(r.args, r.input, with_threads(threads));
            EXPECT_EQ(out.status, 0) << r.what << " " << threads;
            EXPECT_NE(out.err.find("Warning: Frame 3 - partial frame read!"), std::string::npos)
                << r.what << " " << threads << out.err;
        }
}
