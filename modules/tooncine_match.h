// tooncine field matching (match=1): the matcher, which holds a few frames,
// measures each one as it arrives, has the rules (tooncine_match_rules.h)
// decide every cycle of five and passes on the weaves they chose. Its
// callbacks stand in for the group phases' when match=1.
#pragma once

#include <cstdint>

#include "include/fyrn.h"
#include "modules/tooncine_match_rules.h"

namespace tooncine {

// A sample as an 8-bit code value, the unit of every threshold of the
// filter: the measures of both depths (the comb count of the group phases,
// the comb energies and changes of the matching) are taken on these, 16-bit
// samples rounded as they are loaded. So 8-bit content carried at 16 bits
// (each sample shifted up) is measured, and decided, as at 8 bits.
FYRN_ROW_KERNEL uint8_t level(uint8_t v) { return v; }
// Kept to 255 by holding v below 65408 first, which keeps the sum in 16-bit
// lanes (a lane minimum, add and shift) where a compare and a blend on the
// result would cost more.
FYRN_ROW_KERNEL uint16_t level(uint16_t v) {
    const uint16_t held = v < 65407 ? v : uint16_t{65407};
    return static_cast<uint16_t>(static_cast<uint16_t>(held + 128) >> 8);
}

// Levels below which a difference is no change, and a comb step no comb.
struct match_levels {
    uint8_t change_step;  // a position changed when a component moved by more
    uint8_t comb_floor;   // comb steps are counted beyond this
};
match_levels match_levels_of(int32_t noise);

// The pass over one arriving frame: measures it against the previous one
// (none for the first frame of a stream) and copies it into its slot. The
// chroma is measured as the stream carried it: chroma is the frame
// converted back to the stream's format, chroma_prev the previous frame's.
struct match_pass {
    const fyrn_image *cur;
    const fyrn_image *prev;  // null at the start of a stream
    fyrn_image *slot;        // null: not copied
    match_levels levels;
    int first_parity;  // 0: the top field is the first in time
    const fyrn_planar *chroma;
    const fyrn_planar *chroma_prev;  // used with prev
};
// Sums of one band: cost p and c of the current frame, cost n of the
// previous frame, changed positions of the first and the second field.
struct match_sums {
    int64_t cost_p, cost_c, cost_n, change_first, change_second;
};
void match_rows(const match_pass &pass, match_sums &sums, int first_row, int end_row);
// Rows first_row ... end_row - 1 of a 16-bit frame's luma, and the chroma
// lines of its planar form beside them, as 8-bit code values (level) into
// frames of 8 bits: what match_rows measures of it, in byte lanes.
void level_rows(const fyrn_image &frame, const fyrn_planar &chroma, fyrn_image &frame_levels,
                fyrn_planar &chroma_levels, int first_row, int end_row);
// Builds rows first_row ... end_row - 1 of the output frame: the first
// field of `first_of` with the second field of `second_of`, or rebuilt from
// the first field alone when second_of is null. Without first_rows the rows
// of the first field are left as they are (out is first_of itself).
void weave_rows(fyrn_image &out, const fyrn_image &first_of, const fyrn_image *second_of, int first_parity,
                int first_row, int end_row, bool first_rows = true);

// Where a mode of the filter stands, as the trace's prefix shows it: the
// frames passed on since the stream began and the frames held.
struct trace_counts {
    int32_t passed;
    int32_t held;
};
struct match_state;
trace_counts match_counts(const match_state &s);

// The callbacks with match=1; match_init allocates the matcher's state and
// frames.
int match_init(fyrn_ctx *ctx);
int match_process(fyrn_ctx *ctx, fyrn_image *image);
int match_flush(fyrn_ctx *ctx, fyrn_image *image);
// Releases the matcher; with report, writes the summary of the stream that
// ended last (the end of the run), if it ended well.
int match_close(fyrn_ctx *ctx, bool report);

}  // namespace tooncine
