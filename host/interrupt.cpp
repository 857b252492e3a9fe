// Interrupts during a run. The first SIGINT, SIGTERM or SIGHUP only asks the
// run to stop reading, so that every frame already read still leaves the
// chain; a second one ends the program at once.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

#include "host/host.h"

namespace {

constexpr int watched[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int watched_count = sizeof watched / sizeof watched[0];

// Read by the reader thread too, so an atomic rather than a volatile flag;
// lock-free, so the handler may touch it.
std::atomic<int> signals_seen{0};
static_assert(std::atomic<int>::is_always_lock_free);
// Set by whichever thread reads standard input when an interrupt, not the
// end of the stream, ends its reading.
std::atomic<bool> input_cut{false};
// A byte lands here on the first interrupt, so that a reader waiting in
// poll wakes up even when the signal came just before it began to wait.
int wake_pipe[2] = {-1, -1};
struct sigaction previous[watched_count];
bool installed[watched_count] = {};

void on_signal(int sig) {
    if (signals_seen.exchange(1) != 0) {
        // The second interrupt: leave now, with the default action.
        std::signal(sig, SIG_DFL);
        std::raise(sig);
        return;
    }
    const int saved = errno;
    const char byte = 1;
    if (::write(wake_pipe[1], &byte, 1) < 0) {
        // A full pipe already wakes every reader.
    }
    errno = saved;
}

}  // namespace

void fyrn_watch_interrupts() {
    if (wake_pipe[0] < 0 && ::pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        wake_pipe[0] = wake_pipe[1] = -1;
    char drain[16];
    while (wake_pipe[0] >= 0 && ::read(wake_pipe[0], drain, sizeof drain) > 0) {
    }
    signals_seen.store(0);
    input_cut.store(false);

    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    for (int sig : watched) sigaddset(&action.sa_mask, sig);
    action.sa_flags = 0;  // no SA_RESTART: a blocking read must return
    for (int i = 0; i < watched_count; ++i) {
        installed[i] = false;
        if (sigaction(watched[i], nullptr, &previous[i]) != 0) continue;
        // A signal the caller ignores (nohup, a background job) stays ignored.
        if (previous[i].sa_handler == SIG_IGN) continue;
        installed[i] = sigaction(watched[i], &action, nullptr) == 0;
    }
}

void fyrn_unwatch_interrupts() {
    for (int i = 0; i < watched_count; ++i) {
        if (installed[i]) sigaction(watched[i], &previous[i], nullptr);
        installed[i] = false;
    }
}

bool fyrn_interrupted() { return signals_seen.load() != 0; }

int fyrn_interrupt_fd() { return wake_pipe[0]; }

void fyrn_note_input_cut() { input_cut.store(true); }

int input_interrupted() { return input_cut.load() ? 1 : 0; }
