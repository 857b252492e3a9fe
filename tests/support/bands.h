// The tests' stand-ins for the host's run_rows, for passes that take a
// runner and for filter contexts driven by hand. A pass must give the same
// bytes for every split of its rows, in any order, whatever the worker count.
#pragma once

#include <string>
#include <vector>

#include "harness.h"

// Workers a split may use; scratch is sized for this many.
inline constexpr int test_workers = 8;

// All rows in one band, as the host does without worker threads.
void whole_band(fyrn_rows_fn job, void *arg, int rows, int min_rows);

// The rows where the bands after the first start, for split_bands and
// threaded_bands (starts outside the rows are left out).
inline std::vector<int> band_starts;
// Bands at band_starts, handed out last band first, each with a worker
// number of its own, so that no band can lean on an earlier one.
void split_bands(fyrn_rows_fn job, void *arg, int rows, int min_rows);
// The same bands each on a thread of its own, all at once, as the host's
// workers run them.
void threaded_bands(fyrn_rows_fn job, void *arg, int rows, int min_rows);
// Bands of 1 to 7 rows in a random order, from a generator seeded once.
void shuffled_bands(fyrn_rows_fn job, void *arg, int rows, int min_rows);

struct band_split {
    const char *name;
    std::vector<int> sizes;  // band lengths, repeated until the rows run out
    bool reverse;            // the last band first
    int workers;             // what worker_count reports; bands take the numbers in turn
};

// One band, single rows, and uneven bands forwards and backwards.
const std::vector<band_split> &band_splits();

// Cuts the rows as split says, worker numbers in turn, one band after the
// other; the split comes from run_split.
void split_rows(fyrn_rows_fn job, void *arg, int rows, int min_rows);

// Hands the rows of ctx's passes to split_rows with the split's worker
// count; with a null ctx, ends the split.
void use_split(fyrn_ctx *ctx, const band_split &split);

// Passes the frames through one filter (a -f specification without ranges)
// with its rows split by split, flushes it, and returns every frame it
// passed on. An init failure gives an empty result and a test failure.
std::vector<test_frame> run_split(const std::vector<test_frame> &in, const std::string &spec,
                                  const band_split &split);
