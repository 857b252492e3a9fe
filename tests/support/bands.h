// Row bands without threads: one filter context driven by hand, with the
// host's run_rows replaced by a serial stand-in that cuts the rows by a
// given pattern and runs the bands in a given order. A pass must give the
// same bytes for every split, whatever the worker count.
#pragma once

#include <string>
#include <vector>

#include "harness.h"

struct band_split {
    const char *name;
    std::vector<int> sizes;  // band lengths, repeated until the rows run out
    bool reverse;            // the last band first
    int workers;             // what worker_count reports; bands take the numbers in turn
};

// One band, single rows, and uneven bands forwards and backwards.
const std::vector<band_split> &band_splits();

// Passes the frames through one filter (a -f specification without ranges)
// with its rows split by split, flushes it, and returns every frame it
// passed on. An init failure gives an empty result and a test failure.
std::vector<test_frame> run_split(const std::vector<test_frame> &in, const std::string &spec,
                                  const band_split &split);
