// Row-band hand-outs for the toonclean stage tests, standing in for the
// host's run_rows: all rows at once, or split where a test says.
#pragma once

#include <vector>

#include "host/fyrn.h"

// Workers a split may use; scratch is sized for this many.
inline constexpr int test_workers = 8;

// All rows in one band, as the host does without worker threads.
inline void whole_band(fyrn_rows_fn job, void *arg, int rows, int) { job(arg, 0, rows, 0); }

// The rows where the bands after the first start, for split_bands.
inline std::vector<int> band_starts;

// Bands at band_starts (within the rows), handed out last band first, each
// on a worker of its own, so that no band can lean on an earlier one.
inline void split_bands(fyrn_rows_fn job, void *arg, int rows, int) {
    std::vector<int> edges = {0};
    for (const int start : band_starts)
        if (start > edges.back() && start < rows) edges.push_back(start);
    edges.push_back(rows);
    for (size_t b = edges.size() - 1; b > 0; --b) job(arg, edges[b - 1], edges[b], static_cast<int>(b - 1));
}
