// The decision log of tooncine: one line per input frame, tab-separated,
// for scripts, for tools/cineplot and for writing an override file.
//
//   # tooncine decision log 1
//   # frame match cost_p cost_c cost_n action why section forced output time_ms
//
// and then, per input frame, these columns:
//   frame    the input frame number, counted from 1 (as in the override file)
//   match    the weave passed on: the frame's first field in time with the
//            other field of the previous frame (p), of its own (c) or of
//            the next (n); u when none fitted and the frame was rebuilt
//            from its first field
//   cost_p, cost_c, cost_n
//            the comb cost of each weave, - where it was not measured; the
//            lowest is the best match
//   action   keep or drop
//   why      one word. Kept: match (a picture of its own), video (a video
//            section of a hybrid=1 run keeps every frame), forced. Dropped:
//            duplicate, orphan, no_pattern, most_alike, forced
//   section  film or video
//   forced   - or the decisions the override file forced, comma-separated:
//            match, action, section
//   output   the output frame number counted from 1, - when dropped
//   time_ms  its time in the timecodes file, - when dropped
// Columns are only ever added at the end; the number on the first line
// counts such changes.
#pragma once

#include <cstdint>

#include "include/fyrn.h"
#include "modules/text_out.h"
#include "modules/tooncine_override.h"

namespace tooncine {

inline constexpr int64_t not_measured = -1;

struct decision {
    int32_t frame = 0;
    char match = 'u';                     // 'p', 'c', 'n' or 'u'
    int64_t cost[3] = {not_measured, not_measured, not_measured};  // p, c, n
    bool kept = true;
    const char *why = "";                 // one word
    bool video = false;
    forced by;                            // what the override file forced
    int32_t output = 0;                   // from 1; 0 when dropped
    int64_t quarters = -1;                // output time; -1 when dropped
};

struct decision_log {
    text_out file;
    int32_t fps = 0;  // the input rate, for the times
    int32_t fps_div = 0;
};

bool log_open(decision_log &log, const fyrn_host &services, const char *module, const fyrn_string &path,
              int32_t fps, int32_t fps_div);
bool log_write(decision_log &log, const decision &d);
bool log_close(decision_log &log);

}  // namespace tooncine
