// What tooncine does around field matching (match=1) through its hooks:
// the override file's forced decisions, hybrid output (a cycle of five
// frames in which the matching finds no duplicate is passed on whole at
// the input rate, its whole pictures woven rather than rebuilt from one
// field; one with a duplicate loses it), and the lines of the decision log
// and the timecodes file (tooncine_files.h keeps the files).
//
// Output times are counted in quarters of the input frame period. Without
// hybrid every output frame lasts five (the constant rate of four frames in
// five). With hybrid a frame of a cycle that keeps all five lasts four, and
// the kept frames of a decimated cycle lie on the film grid: the picture of
// the frame before the duplicate d (the second of a three-field picture)
// began a quarter after that frame, the rest follow five quarters apart, so
// frame i of the cycle is at 4 i + ((i - d) mod 5) - 3. On a 3:2 cadence
// these are the film pictures' own times. A frame takes the grid of a
// duplicate only while the weaves from that duplicate to it keep the 3:2
// pattern: first its own cycle's, else the nearer one of the cycles before
// and after (which is why the lines of the files follow the frames by one
// cycle), so that a cut inside a cycle hands the frames after it to the
// next grid. A frame no grid reaches (video, or film whose pattern a cut
// broke) is at the time of the first field it was woven from.
#pragma once

#include <cstdint>

#include "include/fyrn.h"
#include "modules/tooncine_files.h"
#include "modules/tooncine_match.h"

namespace tooncine {

struct hybrid_state {
    // Parameters (rows of the tooncine table).
    int32_t hybrid;
    // The override file, the log and the timecodes, with their parameters.
    side_files files;

    // What the hooks forced or kept, per frame of the current cycle, by
    // frame number modulo the ring's size (a cycle has at most five).
    struct frame_note {
        int64_t frame;
        forced by;
        bool kept_as_video;
        bool forced_action;
        bool video;  // the section shown in the log
    };
    static constexpr int ring = 8;
    frame_note notes[ring];

    // The frames of the last cycle given to on_output, written once the
    // next cycle's grid is known.
    struct pending_frame {
        match_decision d;
        frame_note n;
        int32_t output;  // its output number, 0 when dropped
    };
    pending_frame pending[5];
    int32_t pending_count;
    int64_t pending_anchor;  // the grid of the pending cycle: its duplicate, or -1
    int64_t prev_anchor;     // the grid of the cycle before it, or -1
    int64_t cycle_anchor;    // the grid of the cycle being output
    bool pending_anchor_duplicate, cycle_anchor_duplicate;  // the anchor is a duplicate
    bool prev_reaches_end;   // the grid of prev_anchor holds to its cycle's end
    int64_t last_quarters;   // time of the last frame written with hybrid
    int32_t out_count;      // frames passed on, for the log's output column
    int64_t next_quarters;  // time of the next output frame without hybrid
    // A later stage refused a frame: what the matcher decides from here on
    // (the flush of a stream cut short) is no part of the stream, and no
    // line follows from it.
    bool stopped;
    // Frames decided so far, and the lines of the override file warned of
    // lately (a line shows each of its warnings once).
    int64_t frames_seen;
    static constexpr int warned_ring = 32;
    struct warned_line {
        int32_t line;
        int8_t why;
    };
    warned_line warned[warned_ring];
    int32_t warned_count;
    match_hooks hooks;
};

// Checks the parameters against match (they need match=1) and opens the
// files. False after a message; the state
// is then released already. fps and fps_div are the input rate.
bool hybrid_init(hybrid_state &h, const fyrn_host &services, int32_t match, int32_t fps, int32_t fps_div);
// The hooks for the matcher, or null when nothing needs them.
const match_hooks *hybrid_hooks(hybrid_state &h);
// After a later stage refused a frame.
void hybrid_stop(hybrid_state &h);
// Writes the lines still pending, cuts the files back to the first
// `written` output frames (those the export wrote whole) and closes them;
// false when anything could not be written (reported). After a stop, a
// pending frame whose time would depend on decisions the stream never
// reached ends the files before it, so that they are the first lines of
// a run over the whole stream.
bool hybrid_close(hybrid_state &h, int64_t written);

}  // namespace tooncine
