/*
 * Starts the programs under test, feeds them input and collects their output and exit status, over
 * pipes or with a pseudo-terminal on chosen streams. The parent waits in a poll loop that serves
 * all pipes at once, so that neither side gets stuck on a full pipe, and it reaps the child after
 * that loop. run_fyrn and run_clipgen build on run_program, while run_fyrn_on_terminal spawns for
 * itself. The rest are helpers for test data and files.
 */
#include "run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <random>

#include <gtest/gtest.h>

extern char **environ;

namespace {

void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

run_result run_program(const std::string &path, const std::vector<std::string> &args,
                       const std::string &input, const run_options &options) {
    // A test that feeds a program which stops reading must not die of it.
    signal(SIGPIPE, SIG_IGN);
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe(in_pipe) || pipe(out_pipe) || pipe(err_pipe)) return {};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.no_stdin || !options.stdin_path.empty())
        posix_spawn_file_actions_addopen(
            &actions, 0, options.no_stdin ? "/dev/null" : options.stdin_path.c_str(), O_RDONLY, 0);
    else
        posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    if (!options.stdout_path.empty())
        posix_spawn_file_actions_addopen(&actions, 1, options.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    else
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    // The actions run in order, so this comes after the copies onto 0, 1 and 2. A child that kept
    // the write end of its own input would never see that input end.
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
        posix_spawn_file_actions_addclose(&actions, fd);

    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(path.c_str()));
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);

    // The child starts with default signal handling, as from a shell.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    // An interrupt the test runner ignores (a background job) must not
    // stay ignored in the program under test.
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

    // The test's settings go first, ahead of the inherited environment, to take precedence over
    // it.
    std::vector<std::string> env_storage(options.env);
    for (char **e = environ; *e; ++e) env_storage.emplace_back(*e);  // earlier entries win
    // Filled only once env_storage is complete, since growing that vector could move the strings
    // these pointers aim at.
    std::vector<char *> envp;
    for (std::string &e : env_storage) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The parent must give up the child's ends. With a write end still open here, the reads below
    // would never report the end of the output.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    run_result result;
    if (spawned != 0) {
        close(in_pipe[1]);
        close(out_pipe[0]);
        close(err_pipe[0]);
        result.err = "spawn failed: " + path;
        return result;
    }
    // With no reader left, the program's writes to its standard output pipe fail. The -1 keeps the
    // loop below from waiting on it.
    if (options.close_stdout) {
        close(out_pipe[0]);
        out_pipe[0] = -1;
    }

    int in_fd = in_pipe[1];
    size_t written = 0;
    // A stalled producer: the pipe stays open once the input is written,
    // until the program has taken all of it and been signalled.
    int stalled_fd = -1;
    bool signalled = false, killed = false;
    auto signalled_at = std::chrono::steady_clock::time_point{};
    // With nothing to send, the program sees the end of its input at once. Empty input with a
    // signal to send skips the writing and goes straight to the stalled state; other input is
    // written piece by piece in the loop.
    if (options.no_stdin || !options.stdin_path.empty() ||
        (input.empty() && !options.signal_after_input)) {
        close(in_fd);
        in_fd = -1;
    } else if (input.empty()) {
        stalled_fd = in_fd;
        in_fd = -1;
    } else {
        // A blocking write of more than the pipe holds would wait for the program, which may
        // itself be waiting for its output to be read.
        set_nonblocking(in_fd);
    }
    char chunk[65536];
    while (in_fd >= 0 || out_pipe[0] >= 0 || err_pipe[0] >= 0) {
        if (stalled_fd >= 0 && !signalled) {
            int unread = 0;
            // No unread bytes in the pipe means that the program has taken all the input, so the
            // signal finds it waiting for more.
            if (ioctl(stalled_fd, FIONREAD, &unread) == 0 && unread == 0) {
                // To the program's main thread: a signal sent to the process
                // may land on any thread, and the thread sanitizer holds it
                // back on one that never calls into the runtime again (its
                // own background thread), so the run would never see it.
                syscall(SYS_tgkill, pid, pid, options.signal_after_input);
                signalled = true;
                signalled_at = std::chrono::steady_clock::now();
            }
        } else if (stalled_fd >= 0 && !killed &&
                   std::chrono::steady_clock::now() - signalled_at > std::chrono::seconds(30)) {
            kill(pid, SIGKILL);  // a program that ignores the interrupt fails, not hangs
            killed = true;
        }
        pollfd fds[3];
        int n = 0;
        if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
        if (out_pipe[0] >= 0) fds[n++] = {out_pipe[0], POLLIN, 0};
        if (err_pipe[0] >= 0) fds[n++] = {err_pipe[0], POLLIN, 0};
        // Nothing wakes poll when the pipe runs empty, so that is looked for every 5 ms. Once the
        // signal is out, a look each second serves the 30 second limit. Otherwise poll sleeps
        // until a pipe is ready.
        const int wait_ms = stalled_fd >= 0 ? (signalled ? 1000 : 5) : -1;
        if (poll(fds, static_cast<nfds_t>(n), wait_ms) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < n; ++i) {
            // A hang-up or an error sets revents too, and the read or write below then finds out
            // which it was.
            if (!fds[i].revents) continue;
            const int fd = fds[i].fd;
            if (fd == in_fd) {
                const ssize_t put = write(fd, input.data() + written, input.size() - written);
                if (put > 0) written += static_cast<size_t>(put);
                // The program has stopped reading, as with EPIPE. Counting the rest as written
                // closes the input and lets the loop carry on with the output.
                if (put < 0 && errno != EAGAIN && errno != EINTR) written = input.size();
                if (written == input.size()) {
                    // A run with a signal keeps the pipe open here, since closing it would end the
                    // input before the signal is sent.
                    if (options.signal_after_input)
                        stalled_fd = in_fd;
                    else
                        close(in_fd);
                    in_fd = -1;
                }
                continue;
            }
            const ssize_t got = read(fd, chunk, sizeof chunk);
            if (got > 0) {
                (fd == out_pipe[0] ? result.out : result.err).append(chunk, static_cast<size_t>(got));
            } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                // End of output, or a read that failed for good. The stream is marked -1, and the
                // loop ends when no stream is left.
                close(fd);
                (fd == out_pipe[0] ? out_pipe[0] : err_pipe[0]) = -1;
            }
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (stalled_fd >= 0) close(stalled_fd);
    // A death by signal is reported as a shell does it: SIGKILL, number 9, gives 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

tty_result run_fyrn_on_terminal(const std::vector<std::string> &args, const tty_run &how) {
    signal(SIGPIPE, SIG_IGN);
    tty_result result;
    // O_NOCTTY keeps the terminal from becoming the test runner's controlling terminal.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        result.r.err = "no pseudo-terminal";
        if (master >= 0) close(master);
        return result;
    }
    const std::string slave = ptsname(master);
    // The loops that empty the master read until nothing is left, and would hang there if reads
    // could block.
    set_nonblocking(master);
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe(in_pipe) || pipe(out_pipe) || pipe(err_pipe)) return result;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (how.stdin_terminal) posix_spawn_file_actions_addopen(&actions, 0, slave.c_str(), O_RDWR | O_NOCTTY, 0);
    else posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    if (how.stdout_terminal) posix_spawn_file_actions_addopen(&actions, 1, slave.c_str(), O_RDWR | O_NOCTTY, 0);
    else posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1], master})
        posix_spawn_file_actions_addclose(&actions, fd);
    std::vector<char *> argv;
    std::string path = FYRN_BINARY;
    argv.push_back(path.data());
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env_storage = how.env;
    // Goes after the test's own settings and before the inherited ones, so it hides the shell's
    // value but not one the test gave.
    env_storage.emplace_back("FYRN_PROGRESS=");
    for (const std::string &a : args)
        if (a == "-t" || a == "--test") {  // test mode keeps its buffers at exit, as run_fyrn says
            const char *asan = getenv("ASAN_OPTIONS");
            // Added at the end of the existing options, which keeps them in force apart from leak
            // detection.
            env_storage.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0");
            break;
        }
    for (char **e = environ; *e; ++e) env_storage.emplace_back(*e);  // earlier entries win
    std::vector<char *> envp;
    for (std::string &e : env_storage) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (spawned != 0) {
        for (int fd : {in_pipe[1], out_pipe[0], err_pipe[0], master}) close(fd);
        result.r.err = "spawn failed";
        return result;
    }
    // The pipe input is small enough for one write into the pipe; a program
    // that ends without reading leaves it unread (or refused, EPIPE).
    if (!how.stdin_terminal && !how.input.empty() && write(in_pipe[1], how.input.data(), how.input.size()) < 0) {
    }
    close(in_pipe[1]);

    // With nothing to type, the typing counts as done from the start.
    bool typed = how.typed.empty();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int fds_open[2] = {out_pipe[0], err_pipe[0]};
    char chunk[4096];
    while (fds_open[0] >= 0 || fds_open[1] >= 0) {
        // Searches all of standard error so far, because the awaited text may arrive in several
        // reads.
        if (!typed && result.r.err.find(how.typed_after) != std::string::npos) {
            if (write(master, how.typed.data(), how.typed.size()) < 0) ADD_FAILURE() << "typing failed";
            typed = true;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);  // waiting for input it should not wait for
            ADD_FAILURE() << "the program did not end";
            break;
        }
        // poll passes over negative descriptors, so a stream that has ended can keep its place in
        // the array.
        pollfd fds[3] = {{fds_open[0], POLLIN, 0}, {fds_open[1], POLLIN, 0}, {master, POLLIN, 0}};
        // The short wait brings the loop back to the typing and deadline checks even when the
        // program is silent.
        if (poll(fds, 3, 20) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (fds_open[i] < 0 || !fds[i].revents) continue;
            const ssize_t got = read(fds_open[i], chunk, sizeof chunk);
            if (got > 0) (i == 0 ? result.r.out : result.r.err).append(chunk, static_cast<size_t>(got));
            else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                close(fds_open[i]);
                fds_open[i] = -1;
            }
        }
        // Without an open slave the master reads EIO: nothing to take then.
        for (ssize_t got; (got = read(master, chunk, sizeof chunk)) > 0;)
            result.terminal.append(chunk, static_cast<size_t>(got));
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Picks up what reached the terminal after the loop's last look at it.
    for (ssize_t got; (got = read(master, chunk, sizeof chunk)) > 0;)
        result.terminal.append(chunk, static_cast<size_t>(got));
    // Still open only if the loop was left early, by the deadline or a failed poll.
    for (int fd : fds_open)
        if (fd >= 0) close(fd);
    close(master);
    result.r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

run_result run_fyrn(const std::vector<std::string> &args, const std::string &input,
                    const run_options &options) {
    // A copy, so that entries can be added. They go behind the caller's, and a test that sets the
    // same variable wins.
    run_options o = options;
    // Whatever the caller's shell sets: auto (nothing in a pipe) unless a test says otherwise.
    o.env.push_back("FYRN_PROGRESS=");
    for (const std::string &a : args)
        if (a == "-t" || a == "--test") {
            const char *asan = getenv("ASAN_OPTIONS");
            o.env.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0");
            break;
        }
    return run_program(FYRN_BINARY, args, input, o);
}

std::string run_clipgen(const std::vector<std::string> &args) {
    run_result r = run_program(CLIPGEN_BINARY, args, {}, without_stdin());
    // A failure is reported with the tool's messages, but the caller still gets whatever output
    // there was.
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// Each byte takes one draw, so for one seed a shorter string is the beginning of a longer one.
std::string random_bytes(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string bytes(size, '\0');
    for (char &c : bytes) c = static_cast<char>(rng() & 0xff);
    return bytes;
}

std::string read_file(const std::string &path) {
    std::string s;
    std::FILE *in = std::fopen(path.c_str(), "rb");
    // A file that can't be opened gives the same empty string as an empty file.
    if (!in) return s;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) s.append(buf, n);
    std::fclose(in);
    return s;
}

// Only makes up a name and creates nothing. The process id keeps test processes running side by
// side apart, but within one process the same stem gives the same path. An empty TMPDIR counts as
// unset.
std::string temp_path(const std::string &stem) {
    const char *dir = getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/fyrn-test-" + std::to_string(getpid()) + "-" + stem;
}
