// Filters at 16 bits in the unit tests: 16-bit frames, chains and hand-driven
// band splits that hand the filter frames whose planes sit between guard
// bytes, and the check that a filter agrees with itself across depths.
//
// The agreement check, for any filter that takes 16-bit frames:
//
//     EXPECT_TRUE(depths_agree(frames, {"toonclean:level=8"}));
//
// runs the filters once over the 8-bit frames and once over the same frames
// carried at 16 bits (each sample shifted up by 8), brings the 16-bit output
// back to 8 bits (rounded) and asks that the two runs pass on as many frames
// of the same size and flags, the chain really ran at 16 bits, no guard
// byte was touched, at least 99 % of the samples are within one code value
// and none is more than two away. compare_depths gives the figures behind
// it, and the frames of both runs for checks of one's own (a mask or a log
// that must be identical, say).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bands.h"
#include "harness.h"

using deep_frame = basic_test_frame<uint16_t>;

// Random samples over the whole range; random 0s and 65535s (the limits of
// every difference and sum); random samples within +-spread of mid-grey.
deep_frame random_deep_frame(int w, int h, uint32_t seed, int interlaced = 0);
deep_frame extreme_deep_frame(int w, int h, uint32_t seed, int interlaced = 0);
deep_frame mid_deep_frame(int w, int h, uint32_t seed, int spread = 3000, int interlaced = 0);

// 8-bit content carried at 16 bits: each sample shifted up by 8.
deep_frame carried(const test_frame &f);
// Back to 8 bits, rounded: (sample + 128) >> 8, at most 255.
test_frame rounded(const deep_frame &f);

struct deep_chain_result {
    bool init_ok = false;
    bool run_ok = false;
    std::vector<deep_frame> frames;  // what reached the export, in order
    int width = 0, height = 0, fps = 0, fps_div = 0;
    int depth = 0;             // the depth the export was announced
    bool guards_intact = true;  // no write reached the bytes around a plane
};

// "test_source16 -> filters... -> test_sink16" at 16 bits: the source
// announces 16-bit frames and hands on frames of its own whose planes sit
// apart, each between guard bytes, checked after every frame.
deep_chain_result run_deep_chain(const std::vector<deep_frame> &input, const std::vector<std::string> &filters,
                                 int fps = 25, int fps_div = 1);

// run_split at 16 bits: one filter driven by hand with its rows split as
// split says, over guarded frames; a touched guard byte fails the test.
std::vector<deep_frame> run_deep_split(const std::vector<deep_frame> &in, const std::string &spec,
                                       const band_split &split);

struct depth_agreement {
    std::vector<test_frame> eight;  // the 8-bit run's output
    std::vector<deep_frame> deep;   // the 16-bit run's output
    std::size_t samples = 0;        // compared
    std::size_t within_one = 0;     // of them within one code value
    int worst = 0;                  // the largest difference, in code values
    std::string trouble;            // empty, or why the runs cannot be compared
};

depth_agreement compare_depths(const std::vector<test_frame> &input, const std::vector<std::string> &filters,
                               int fps = 25, int fps_div = 1);

// The check above as a test assertion, with the figures in its message.
::testing::AssertionResult depths_agree(const std::vector<test_frame> &input,
                                        const std::vector<std::string> &filters);
