// The progress line on a terminal: the built fyrn runs with its standard
// error on a pseudo-terminal, and what it draws there is replayed as a
// terminal shows it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "run.h"

extern char **environ;

namespace {

// fyrn with standard error on a pseudo-terminal, standard input from a file
// or a pipe that the test feeds, standard output into a pipe that the test
// drains (or closes, to make the writes fail).
class terminal_run {
public:
    terminal_run(const std::vector<std::string> &args, const std::vector<std::string> &env,
                 const std::string &stdin_file = {}, unsigned short columns = 200) {
        signal(SIGPIPE, SIG_IGN);
        int in_pipe[2] = {-1, -1}, out_pipe[2];
        if (stdin_file.empty() && pipe(in_pipe) != 0) return;
        if (pipe(out_pipe) != 0) return;

        std::vector<std::string> env_storage(env);
        for (char **e = environ; *e; ++e)
            if (std::string_view(*e).substr(0, 14) != "FYRN_PROGRESS=") env_storage.emplace_back(*e);
        std::vector<char *> envp;
        for (std::string &e : env_storage) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<char *> argv{const_cast<char *>(FYRN_BINARY)};
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);

        winsize size{};
        size.ws_row = 24;
        size.ws_col = columns;
        pid_ = forkpty(&master_, nullptr, nullptr, &size);
        if (pid_ == 0) {
            // Raw mode: the line discipline passes "\r" and "\n" as written.
            termios mode{};
            tcgetattr(STDERR_FILENO, &mode);
            cfmakeraw(&mode);
            tcsetattr(STDERR_FILENO, TCSANOW, &mode);
            const int in = stdin_file.empty() ? in_pipe[0] : open(stdin_file.c_str(), O_RDONLY);
            dup2(in, STDIN_FILENO);
            dup2(out_pipe[1], STDOUT_FILENO);
            for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], in})
                if (fd > STDERR_FILENO) close(fd);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        if (in_pipe[0] >= 0) close(in_pipe[0]);
        close(out_pipe[1]);
        in_ = in_pipe[1];
        out_ = out_pipe[0];
        fcntl(out_, F_SETFL, fcntl(out_, F_GETFL) | O_NONBLOCK);
    }

    void send(const std::string &bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            drain(0);
            const ssize_t put = write(in_, bytes.data() + done, std::min<size_t>(bytes.size() - done, 4096));
            if (put > 0) done += static_cast<size_t>(put);
            else if (errno != EINTR) break;
        }
    }

    // Reads what fyrn draws until text has appeared (at most 20 s).
    void wait_for(const std::string &text) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (screen_.find(text) == std::string::npos && open_ && std::chrono::steady_clock::now() < until)
            drain(50);
        ASSERT_NE(screen_.find(text), std::string::npos) << screen_;
    }

    void pause(int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) drain(10);
    }

    void close_stdout() {
        close(out_);
        out_ = -1;
    }

    // Ends the input and waits for the exit; returns the status.
    int finish() {
        if (pid_ <= 0) return -1;
        if (in_ >= 0) close(in_);
        in_ = -1;
        while (open_) drain(100);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        close(master_);
        if (out_ >= 0) close(out_);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    const std::string &raw() const { return screen_; }

private:
    // One round of reading the terminal and standard output.
    void drain(int timeout_ms) {
        pollfd fds[2] = {{master_, POLLIN, 0}, {out_, POLLIN, 0}};
        const int n = out_ >= 0 ? 2 : 1;
        if (!open_ || poll(fds, static_cast<nfds_t>(n), timeout_ms) <= 0) return;
        char chunk[65536];
        if (fds[0].revents) {
            const ssize_t got = read(master_, chunk, sizeof chunk);
            if (got > 0) screen_.append(chunk, static_cast<size_t>(got));
            else if (got == 0 || errno != EINTR) open_ = false;  // EIO: the last writer is gone
        }
        if (n == 2 && fds[1].revents) {
            while (read(out_, chunk, sizeof chunk) > 0) {
            }
        }
    }

    pid_t pid_ = -1;
    int master_ = -1, in_ = -1, out_ = -1;
    bool open_ = true;
    std::string screen_;
};

// Where no pseudo-terminal can be opened (some containers), the tests skip.
bool have_terminal() {
    int master, slave;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return false;
    close(master);
    close(slave);
    return true;
}

#define NEED_TERMINAL() \
    if (!have_terminal()) GTEST_SKIP() << "no pseudo-terminal here"

// The lines as a terminal leaves them: a carriage return goes back to the
// start of the line, later characters overwrite earlier ones, trailing
// blanks do not show.
std::vector<std::string> screen_lines(const std::string &raw) {
    std::vector<std::string> lines(1);
    size_t column = 0;
    for (const char c : raw) {
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            lines.emplace_back();
            column = 0;
        } else {
            std::string &line = lines.back();
            if (column < line.size()) line[column] = c;
            else line.push_back(c);
            ++column;
        }
    }
    for (std::string &line : lines) line.erase(line.find_last_not_of(' ') + 1);
    if (lines.back().empty()) lines.pop_back();
    return lines;
}

std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(text.substr(at, nl - at));
    return lines;
}

constexpr int w = 64, h = 48;
const std::vector<std::string> raw_input = {"-i", "420p:w=64,h=48"};

std::vector<std::string> chain(std::vector<std::string> middle) {
    std::vector<std::string> args = raw_input;
    args.insert(args.end(), middle.begin(), middle.end());
    args.insert(args.end(), {"-o", "420p"});
    return args;
}

std::string frames(int count, int seed = 1) {
    return run_clipgen({"-w", std::to_string(w), "-h", std::to_string(h), "-n", std::to_string(count),
                        "-s", std::to_string(seed), "--noise", "4"});
}

std::string write_temp(const std::string &stem, const std::string &bytes) {
    const std::string path = temp_path(stem);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// The final progress line, read back; frames is -1 when the line has
// another form.
struct final_line {
    int frames = -1, total = -1, percent = -1;
};

final_line parse_final(const std::string &line) {
    final_line f;
    double fps;
    int minutes, seconds, end = 0;
    if (std::sscanf(line.c_str(), "[fyrn] %d/%d frames (%d%%), %lf fps, %d:%d elapsed%n", &f.frames,
                    &f.total, &f.percent, &fps, &minutes, &seconds, &end) == 6 &&
        end == static_cast<int>(line.size()))
        return f;
    f = {};
    for (const char *form : {"[fyrn] %d frames, %lf fps, %d:%d elapsed%n", "[fyrn] %d frame, %lf fps, %d:%d elapsed%n"})
        if (std::sscanf(line.c_str(), form, &f.frames, &fps, &minutes, &seconds, &end) == 4 &&
            end == static_cast<int>(line.size()))
            return f;
    return {};
}

}  // namespace

// The total comes from the size of the file and the bytes of the first
// frame, whatever the format: a stream header and frame markers included.
TEST(ProgressE2e, RegularFileGivesTheTotal) {
    NEED_TERMINAL();
    struct source {
        const char *format;
        std::vector<std::string> args, clipgen_extra;
    };
    const source sources[] = {
        {"raw", chain({"-f", "toonclean"}), {}},
        {"y4m", {"-i", "y4m", "-f", "toonclean", "-o", "y4m"}, {"--y4m"}},
    };
    for (const source &s : sources) {
        SCOPED_TRACE(s.format);
        std::vector<std::string> gen = {"-w", std::to_string(w), "-h", std::to_string(h), "-n", "12"};
        gen.insert(gen.end(), s.clipgen_extra.begin(), s.clipgen_extra.end());
        const std::string path = write_temp(std::string("progress-") + s.format, run_clipgen(gen));
        terminal_run run(s.args, {}, path);
        EXPECT_EQ(run.finish(), 0);
        const std::vector<std::string> lines = screen_lines(run.raw());
        ASSERT_EQ(lines.size(), 1u) << run.raw();
        const final_line f = parse_final(lines[0]);
        EXPECT_EQ(f.frames, 12) << lines[0];
        EXPECT_EQ(f.total, 12);
        EXPECT_EQ(f.percent, 100);
        EXPECT_EQ(run.raw().back(), '\n');  // ended, so the shell prompt starts on its own line
        std::remove(path.c_str());
    }
}

TEST(ProgressE2e, EnvironmentForcesTheLineOnOrOff) {
    NEED_TERMINAL();
    const std::string path = write_temp("progress-env", frames(3));
    terminal_run off(chain({}), {"FYRN_PROGRESS=0"}, path);
    EXPECT_EQ(off.finish(), 0);
    EXPECT_EQ(off.raw(), "");

    // Forced on where standard error is no terminal: the final line alone
    // for a run this short.
    run_options forced;
    forced.env = {"FYRN_PROGRESS=1"};
    run_result piped = run_fyrn(chain({}), frames(3), forced);
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(parse_final(screen_lines(piped.err).at(0)).frames, 3) << piped.err;

    // In a pipe by default nothing at all.
    EXPECT_EQ(run_fyrn(chain({}), frames(3)).err, "");

    terminal_run bad(chain({}), {"FYRN_PROGRESS=yes"}, path);
    EXPECT_EQ(bad.finish(), 0);
    const std::vector<std::string> lines = screen_lines(bad.raw());
    ASSERT_EQ(lines.size(), 2u) << bad.raw();
    EXPECT_EQ(lines[0], "[fyrn] Warning: FYRN_PROGRESS must be 0 or 1, not 'yes': ignored!");
    EXPECT_EQ(parse_final(lines[1]).total, 3) << lines[1];
    std::remove(path.c_str());
}

// Messages that arrive while the line is drawn: the trace of every frame
// and the warning of a partial last frame. Each must show whole, exactly as
// on a plain standard error, and the progress line must come last.
TEST(ProgressE2e, MessagesNeverCutIntoTheLine) {
    NEED_TERMINAL();
    const std::string clip = frames(10);
    const size_t frame = static_cast<size_t>(w * h * 3 / 2);
    const std::vector<std::string> args = chain({"-f", "toonclean:debug"});
    const std::string partial = clip + std::string(frame / 2, '\x10');

    const auto started = std::chrono::steady_clock::now();
    terminal_run run(args, {});
    run.send(clip.substr(0, 4 * frame));
    run.pause(400);  // the next frame comes after the first redraw is due
    run.send(clip.substr(4 * frame, frame));
    run.wait_for("\r[fyrn] ");
    run.send(partial.substr(5 * frame));
    EXPECT_EQ(run.finish(), 0);
    const auto took = std::chrono::steady_clock::now() - started;

    // A few redraws a second, not one a frame: at most one per quarter of a
    // second, and the final one.
    size_t draws = 0;
    for (size_t at = 0; (at = run.raw().find("\r[fyrn] ", at)) != std::string::npos; ++at) ++draws;
    EXPECT_LE(draws, static_cast<size_t>(took / std::chrono::milliseconds(250)) + 1) << run.raw();

    const std::string plain = run_fyrn(args, partial).err;
    std::vector<std::string> expected = split_lines(plain);
    ASSERT_GT(expected.size(), 10u);
    ASSERT_EQ(expected.back(), "[420p] Warning: Frame 11 - partial frame read!");
    std::vector<std::string> lines = screen_lines(run.raw());
    ASSERT_EQ(lines.size(), expected.size() + 1) << run.raw();
    EXPECT_EQ(parse_final(lines.back()).frames, 10) << lines.back();
    lines.pop_back();
    EXPECT_EQ(lines, expected);
}

// A failure mid-run: the error starts on a line of its own, and the line
// still ends, with the frames that went through.
TEST(ProgressE2e, ErrorEndsTheLine) {
    NEED_TERMINAL();
    const std::string clip = frames(8);
    const size_t frame = static_cast<size_t>(w * h * 3 / 2);
    terminal_run run(chain({}), {});
    run.send(clip.substr(0, 2 * frame));
    run.pause(400);
    run.send(clip.substr(2 * frame, frame));
    run.wait_for("\r[fyrn] ");
    run.close_stdout();
    run.send(clip.substr(3 * frame));
    EXPECT_EQ(run.finish(), 1);

    const std::vector<std::string> lines = screen_lines(run.raw());
    ASSERT_EQ(lines.size(), 2u) << run.raw();
    // The first frame written after the reader left fails; every one before went through.
    int failed = 0, end = 0;
    ASSERT_EQ(std::sscanf(lines[0].c_str(), "[420p] Error: Frame %d - write failed!%n", &failed, &end), 1);
    EXPECT_EQ(end, static_cast<int>(lines[0].size())) << lines[0];
    EXPECT_EQ(parse_final(lines[1]).frames, failed - 1) << lines[1];
}

TEST(ProgressE2e, LineFitsANarrowTerminal) {
    NEED_TERMINAL();
    const std::string path = write_temp("progress-narrow", frames(2));
    terminal_run run(chain({}), {}, path, 30);
    EXPECT_EQ(run.finish(), 0);
    const std::vector<std::string> lines = screen_lines(run.raw());
    ASSERT_EQ(lines.size(), 1u) << run.raw();
    EXPECT_EQ(lines[0].size(), 29u);
    EXPECT_EQ(lines[0].substr(0, 24), "[fyrn] 2/2 frames (100%)");
    std::remove(path.c_str());
}
