#include "run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

    std::vector<std::string> env_storage(options.env);
    for (char **e = environ; *e; ++e) env_storage.emplace_back(*e);  // earlier entries win
    std::vector<char *> envp;
    for (std::string &e : env_storage) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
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
    if (options.no_stdin || !options.stdin_path.empty() ||
        (input.empty() && !options.signal_after_input)) {
        close(in_fd);
        in_fd = -1;
    } else if (input.empty()) {
        stalled_fd = in_fd;
        in_fd = -1;
    } else {
        set_nonblocking(in_fd);
    }
    char chunk[65536];
    while (in_fd >= 0 || out_pipe[0] >= 0 || err_pipe[0] >= 0) {
        if (stalled_fd >= 0 && !signalled) {
            int unread = 0;
            if (ioctl(stalled_fd, FIONREAD, &unread) == 0 && unread == 0) {
                kill(pid, options.signal_after_input);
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
        const int wait_ms = stalled_fd >= 0 ? (signalled ? 1000 : 5) : -1;
        if (poll(fds, static_cast<nfds_t>(n), wait_ms) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < n; ++i) {
            if (!fds[i].revents) continue;
            const int fd = fds[i].fd;
            if (fd == in_fd) {
                const ssize_t put = write(fd, input.data() + written, input.size() - written);
                if (put > 0) written += static_cast<size_t>(put);
                if (put < 0 && errno != EAGAIN && errno != EINTR) written = input.size();
                if (written == input.size()) {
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
                close(fd);
                (fd == out_pipe[0] ? out_pipe[0] : err_pipe[0]) = -1;
            }
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (stalled_fd >= 0) close(stalled_fd);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

run_result run_fyrn(const std::vector<std::string> &args, const std::string &input,
                    const run_options &options) {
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
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

std::string random_bytes(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string bytes(size, '\0');
    for (char &c : bytes) c = static_cast<char>(rng() & 0xff);
    return bytes;
}

std::string temp_path(const std::string &stem) {
    const char *dir = getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/fyrn-test-" + std::to_string(getpid()) + "-" + stem;
}
