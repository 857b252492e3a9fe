// The worker pool behind run_rows, apart from the host's global one so that
// the tests can drive pools of any size.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>
#include <thread>

#include "include/fyrn.h"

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

// Pieces a band is cut into at most, so that workers done with their own
// band can take over the rest of a slower one.
inline constexpr int pieces_per_band = 8;

// count - 1 threads that wait for bands, beside the thread that calls run.
// The threads start in the constructor and stay until the destructor.
//
// Band b belongs to worker b, which works its pieces first to last; a
// worker whose band is done takes the last unclaimed piece of another. So
// in the common case each worker sees the same rows pass after pass, which
// stay in its own cache, and a worker held up on a busy machine does not
// hold up the pass.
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
    // Claims and runs pieces of the pass of this epoch until none is left,
    // its own band's first.
    void take_pieces(int worker, uint32_t epoch);
    // Claims and runs pieces of band b; false once the epoch is over.
    bool take_band(int b, int worker, uint32_t epoch);

    int count_;
    std::thread *threads_ = nullptr;  // count_ - 1 of them

    // The pass: written by run before the claims of its epoch are set, read
    // by a claimer only after its claim succeeded, so a thread that wakes
    // late never runs a piece with an older pass's job, and none of these
    // changes while a piece of the pass is unfinished.
    fyrn_rows_fn job_ = nullptr;
    void *arg_ = nullptr;
    int rows_ = 0;
    int bands_ = 0;
    int min_rows_ = 0;

    // The claims on one band: the epoch of the pass in the upper 32 bits,
    // then the first and the end of the band's pieces not yet claimed. A
    // claim is a compare-and-swap that only succeeds within its own epoch.
    struct alignas(64) band_claims {
        std::atomic<uint64_t> state{0};
    };
    band_claims claims_[max_threads];

    std::atomic<uint32_t> epoch_{0};   // one step per pass; wakes the threads
    std::atomic<int> unfinished_{0};   // pieces of the pass not yet done
    std::atomic<bool> stop_{false};
};

}  // namespace workers
