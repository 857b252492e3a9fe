// The worker pool behind run_rows: threads started once before the chain is
// initialised, waiting between passes, handed bands of rows without any
// allocation or thread creation per pass.
#include "host/workers.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <system_error>

#include "host/host.h"
#include "image/text.h"

namespace workers {

namespace {

// Passes come in quick succession within a frame, so a thread that just
// finished one keeps looking for the next before it sleeps: first with a
// few pause rounds, then yielding the processor between looks, so that on
// a busy machine the waiting threads give way to those with work (this
// program's own thread first of all), and an idle one still hands the next
// pass over within microseconds.
constexpr int pause_rounds = 64;
constexpr int yield_rounds = 256;

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Waits until value leaves seen; returns the new value.
template <typename T>
T wait_change(const std::atomic<T> &value, T seen) {
    for (int i = 0; i < pause_rounds + yield_rounds; ++i) {
        const T now = value.load(std::memory_order_acquire);
        if (now != seen) return now;
        if (i < pause_rounds) relax();
        else std::this_thread::yield();
    }
    for (;;) {
        value.wait(seen, std::memory_order_acquire);
        const T now = value.load(std::memory_order_acquire);
        if (now != seen) return now;
    }
}

}  // namespace

int parse_count(std::string_view text) {
    if (text.empty()) return 0;
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + (c - '0');
        if (value > max_threads) return 0;
    }
    return value;
}

int band_count(int rows, int min_rows, int workers) {
    if (rows <= 0) return 0;
    const int fit = rows / std::max(min_rows, 1);
    return std::clamp(std::min(fit, workers), 1, std::max(workers, 1));
}

pool::pool(int count) : count_(1) {
    count = std::min(count, max_threads);
    if (count <= 1) return;
    threads_ = static_cast<std::thread *>(
        mem_alloc(fyrn_size(static_cast<int64_t>(sizeof(std::thread)) * (count - 1)), "fyrn"));
    // A thread that cannot start leaves the pool smaller, which the caller
    // sees in count().
    try {
        for (; count_ < count; ++count_) new (&threads_[count_ - 1]) std::thread(&pool::serve, this, count_);
    } catch (const std::system_error &) {
    }
}

pool::~pool() {
    if (count_ == 1) {
        mem_free(threads_);
        return;
    }
    stop_.store(true, std::memory_order_release);
    epoch_.fetch_add(1, std::memory_order_release);
    epoch_.notify_all();
    for (int t = 1; t < count_; ++t) {
        std::thread &thread = threads_[t - 1];
        // The out-of-memory exit may come from a band on a worker thread,
        // which must not wait for itself.
        if (thread.get_id() == std::this_thread::get_id()) thread.detach();
        else thread.join();
        thread.~thread();
    }
    mem_free(threads_);
}

namespace {

constexpr uint64_t pack_claims(uint32_t epoch, int front, int back) {
    return static_cast<uint64_t>(epoch) << 32 | static_cast<uint64_t>(front) << 16 | static_cast<uint64_t>(back);
}
constexpr uint32_t claims_epoch(uint64_t state) { return static_cast<uint32_t>(state >> 32); }
constexpr int claims_front(uint64_t state) { return static_cast<int>(state >> 16 & 0xffff); }
constexpr int claims_back(uint64_t state) { return static_cast<int>(state & 0xffff); }

// Pieces of a band of size rows, each of at least min_rows rows.
int piece_count(int rows, int min_rows) {
    return std::clamp(rows / std::max(min_rows, 1), 1, pieces_per_band);
}

}  // namespace

void pool::run(fyrn_rows_fn job, void *arg, int rows, int min_rows) {
    const int bands = band_count(rows, min_rows, count_);
    if (bands <= 1) {
        if (bands == 1) job(arg, 0, rows, 0);
        return;
    }
    job_ = job;
    arg_ = arg;
    rows_ = rows;
    bands_ = bands;
    min_rows_ = min_rows;
    const uint32_t epoch = epoch_.load(std::memory_order_relaxed) + 1;
    int pieces = 0;
    for (int b = 0; b < count_; ++b) {
        const int n = b < bands ? piece_count(band_first(rows, bands, b + 1) - band_first(rows, bands, b), min_rows) : 0;
        pieces += n;
        claims_[b].state.store(pack_claims(epoch, 0, n), std::memory_order_release);
    }
    unfinished_.store(pieces, std::memory_order_release);
    epoch_.store(epoch, std::memory_order_release);
    epoch_.notify_all();

    take_pieces(0, epoch);
    int left = unfinished_.load(std::memory_order_acquire);
    while (left != 0) left = wait_change(unfinished_, left);
}

bool pool::take_band(int b, int worker, uint32_t epoch) {
    std::atomic<uint64_t> &claims = claims_[b].state;
    uint64_t state = claims.load(std::memory_order_acquire);
    for (;;) {
        if (claims_epoch(state) != epoch) return false;
        const int front = claims_front(state);
        const int back = claims_back(state);
        if (front >= back) return true;
        // The owner takes half of what is left from the front, in one call,
        // a helper one piece from the back: the owner's calls stay few and
        // long, and what others take is what the owner would come to last.
        int k0, k1;
        uint64_t claimed;
        if (b == worker) {
            k0 = front;
            k1 = front + std::max((back - front) / 2, 1);
            claimed = pack_claims(epoch, k1, back);
        } else {
            k0 = back - 1;
            k1 = back;
            claimed = pack_claims(epoch, front, k0);
        }
        if (!claims.compare_exchange_weak(state, claimed, std::memory_order_acq_rel, std::memory_order_acquire))
            continue;
        const int first = band_first(rows_, bands_, b);
        const int size = band_first(rows_, bands_, b + 1) - first;
        const int pieces = piece_count(size, min_rows_);
        job_(arg_, first + band_first(size, pieces, k0), first + band_first(size, pieces, k1), worker);
        if (unfinished_.fetch_sub(k1 - k0, std::memory_order_acq_rel) == k1 - k0) unfinished_.notify_one();
        state = claims.load(std::memory_order_acquire);
    }
}

void pool::take_pieces(int worker, uint32_t epoch) {
    for (int k = 0; k < count_; ++k)
        if (!take_band((worker + k) % count_, worker, epoch)) return;
}

void pool::serve(int worker) {
    uint32_t seen = 0;
    for (;;) {
        seen = wait_change(epoch_, seen);
        if (stop_.load(std::memory_order_acquire)) return;
        take_pieces(worker, seen);
    }
}

}  // namespace workers

namespace {

// Created by start_workers, joined by its destructor at exit.
std::unique_ptr<workers::pool> the_pool;

int default_count() {
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return static_cast<int>(std::clamp<long>(online, 1, workers::default_cap));
}

}  // namespace

int start_workers() {
    if (the_pool) return 1;
    int count = default_count();
    if (const char *text = std::getenv("FYRN_THREADS")) {
        count = workers::parse_count(text);
        if (!count) {
            log_error("[%s] Error: Invalid FYRN_THREADS: '%s' (a whole number from 1 to %d)!\n",
                      "fyrn", shown_text(text).c_str(), workers::max_threads);
            return 0;
        }
    }
    the_pool = std::make_unique<workers::pool>(count);
    if (the_pool->count() != count) {
        log_error("[%s] Error: Can't start %d worker threads!\n", "fyrn", count - 1);
        return 0;
    }
    return 1;
}

int worker_count() { return the_pool ? the_pool->count() : 1; }

void run_rows(fyrn_rows_fn job, void *arg, int rows, int min_rows) {
    if (the_pool) {
        the_pool->run(job, arg, rows, min_rows);
    } else if (rows > 0) {
        job(arg, 0, rows, 0);
    }
}
