// The worker pool behind run_rows, apart from the host's global one so that
// the tests can drive pools of any size.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>
#include <thread>

#include "host/fyrn.h"

namespace workers {

// Thread counts FYRN_THREADS may ask for; unset means the online cores,
// capped at default_cap.
inline constexpr int max_threads = 64;
inline constexpr int default_cap = 16;

// The count a FYRN_THREADS text asks for: a plain decimal whole number from
// 1 to max_threads, else 0.
int parse_count(std::string_view text);

// Bands a pass of rows is cut into: as many as there are workers, fewer when
// a band would get less than min_rows rows, at least one.
int band_count(int rows, int min_rows, int workers);
// First row of band b of bands over rows; band b ends where b + 1 begins.
constexpr int band_first(int rows, int bands, int b) {
    return static_cast<int>(static_cast<int64_t>(rows) * b / bands);
}

// count - 1 threads that wait for bands, beside the thread that calls run.
// The threads start in the constructor and stay until the destructor.
class pool {
public:
    explicit pool(int count);
    ~pool();
    pool(const pool &) = delete;
    pool &operator=(const pool &) = delete;

    int count() const { return count_; }
    // run_rows of the module interface: returns once every band is done.
    void run(fyrn_rows_fn job, void *arg, int rows, int min_rows);

private:
    void serve(int worker);
    // Claims and runs bands of the current pass until none is left.
    void take_bands(int worker);

    int count_;
    std::thread *threads_ = nullptr;  // count_ - 1 of them

    // The pass: written by run before epoch_ moves on, read by the claimers
    // of its bands. A claimer reads these only after its claim succeeded, so
    // a thread that wakes late never runs a band with an older pass's job.
    fyrn_rows_fn job_ = nullptr;
    void *arg_ = nullptr;
    int rows_ = 0;
    int bands_ = 0;

    std::atomic<uint32_t> epoch_{0};   // one step per pass; wakes the threads
    // Bands not yet claimed: a claim takes band unclaimed - 1. Claims by
    // threads late for a pass drive it below 0, which claims nothing.
    std::atomic<int> unclaimed_{0};
    std::atomic<int> unfinished_{0};   // bands of the pass not yet done
    std::atomic<bool> stop_{false};
};

}  // namespace workers
