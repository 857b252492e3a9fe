// The summary that a match=1 run of tooncine writes when its stream ends:
// frames in and out, the drops by their reason, the frames the override
// file forced, the stretches without a cadence (video) and the frames
// rebuilt from one field, in input frame numbers from 1 as in the log.
#pragma once

#include <cstddef>
#include <cstdint>

#include "modules/tooncine_match_rules.h"

namespace tooncine {

// Runs of consecutive frames: the first few as ranges, the others counted.
struct frame_ranges {
    static constexpr int shown = 6;
    int64_t first[shown], last[shown];
    int64_t count;       // ranges in all
    int64_t frames;      // frames in all
    int64_t last_added;  // the frame added last
    void add(int64_t frame);
};

struct run_summary {
    int64_t in, out;
    int64_t dropped[6];  // by drop_reason
    int64_t forced;      // frames the override file forced a match or an action on
    frame_ranges video, rebuilt;
};

// Counts one decided frame; frames come in their order.
void summary_add(run_summary &s, const match_decision &d);
// The summary's one or two lines, each ending in a newline, into text
// (cut short to size - 1 bytes where it is longer).
void summary_text(const run_summary &s, char *text, size_t size);

}  // namespace tooncine
