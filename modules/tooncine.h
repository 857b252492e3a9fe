// Inverse telecine filter: private record and the inner operations, shared
// by the sources of its stages and their unit tests. Nothing else includes
// this. The stages: the comb count kernel (tooncine_kernels.cpp), the
// measures built on it (tooncine_measure.cpp), the group phase logic
// (tooncine_phase.cpp), recombination, repairs and output
// (tooncine_output.cpp), the debug trace (tooncine_trace.cpp); the
// parameters, the callbacks and the registration are in tooncine.cpp.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "modules/module.h"
#include "modules/tooncine_hybrid.h"
#include "modules/tooncine_match.h"
#include "modules/worker_scratch.h"

namespace tooncine {

// One buffered frame and the interlacing count measured when it arrived.
// The count moves only with a whole-frame replacement; recombining the
// fields changes pixels but leaves it as measured.
struct cine_slot {
    fyrn_image image;
    int32_t ill;
};

struct tooncine_priv {
    // Parameters, in table order.
    int32_t depth;
    int32_t cine_hi;
    int32_t cine_lo;
    int32_t cine_huge;
    int32_t cine_depth;
    int32_t ill_sens;
    int32_t noise;
    int32_t debug;
    int32_t order;               // -1 as the stream says, 0 top field first, 1 bottom field first
    int32_t match;               // 0 group phase, 1 field matching

    cine_slot *slots;            // capacity slots, oldest buffered frame first
    int32_t progressive_warned;
    int32_t buffered;            // frames in slots 0 .. buffered - 1
    int32_t cine;                // phase 0 ... 3, -1 while searching
    int32_t first_group;         // set from a phase decision until its first group is out
    int32_t pre_cine;            // 0 or 3: slot of the first group
    int32_t delta;               // drop credit for frames output before a first group
    int32_t prev_ill;            // base level of the last group output, 0 after a reset
    int32_t weak_pos;            // strongest slot of the first detection since a reset
    int32_t out_count;           // frames passed on since the last end of stream

    int32_t capacity;            // 5 * depth frames
    int32_t threshold;           // 16 * noise, saturated to the int range
    // Frames handed downstream may be rewritten there (a holding filter
    // writes its own output into them), so a frame that may still serve as
    // a replacement after it went out is kept here as it arrived.
    cine_slot *spare;
    int32_t spare_of;            // slot whose content the spare holds, -1 for none
    int32_t passed_end;          // slots below this were passed on in the current output
    // The field order in effect: with the bottom field first a pair's first
    // frame gives the top field and its second frame the bottom field.
    int32_t bottom_first;

    // The comb counts run in row bands on the host's workers, each adding
    // into its own sum (an int32_t) in band_sums.
    int32_t workers;
    uint8_t *sums_block;
    worker_scratch band_sums;    // in sums_block
    void (*run_rows)(fyrn_rows_fn job, void *arg, int rows, int min_rows);

    // Field matching (match=1): who sees and may force its decisions
    // (tooncine_match.h); null for none.
    const match_hooks *hooks;
    // Around field matching: hybrid output (tooncine_hybrid.h), and the
    // override file, the decision log and the timecodes
    // (tooncine_files.h); their parameters follow match in the table.
    hybrid_state side;
    struct match_state *matcher;  // the field matcher's own state, with match=1
};

// Outcome of recombining a pair; only the trace tells them apart.
enum class outcome { kept, replaced, merged };

// Zig-zag count of the frame made of even's even rows and odd's odd rows.
int32_t comb_count(const fyrn_image &even, const fyrn_image &odd, int32_t threshold);
// The same count over quads first_quad ... end_quad - 1 only, quad q being
// rows 2q to 2q + 3; a frame has comb_quads of them.
int comb_quads(const fyrn_image &even);
int32_t comb_rows(const fyrn_image &even, const fyrn_image &odd, int32_t threshold, int first_quad, int end_quad);
// comb_count with the threshold of p, in bands on the host's workers.
int32_t measure(const tooncine_priv &p, const fyrn_image &even, const fyrn_image &odd);
// Copies in into slot (planes and flag) and returns its own count, both in
// one pass over the rows.
int32_t store_and_measure(const tooncine_priv &p, fyrn_image &slot, const fyrn_image &in);
// Saturated 16 * noise, the squared-distance threshold of comb_count.
int32_t comb_threshold(int32_t noise);
// Interlacing count of the frame that recombining slots a and a + 1 would
// give: slot a + 1's top field with slot a's bottom field, or the other way
// round with the bottom field first.
int32_t merge_count(const tooncine_priv &p, int a);
// Mean interlacing of the clean frames among slots a ... a + 4.
int32_t group_base_ill(const tooncine_priv &p, int a);

// The decisions; each takes the context for the trace and the services.
bool detect(fyrn_ctx *ctx);
void force_phase(fyrn_ctx *ctx);
bool verify_group(fyrn_ctx *ctx, int a);

// Recombination, repair and output.
outcome recombine_pair(fyrn_ctx *ctx, int a, int32_t base);
void replace_frame(fyrn_ctx *ctx, int dst, int src, int32_t base);
int output_groups(fyrn_ctx *ctx);
int output_pre_cine(fyrn_ctx *ctx, int end, int skipped);
// The frames left after the last complete group, at the end of the stream.
int output_tail(fyrn_ctx *ctx);

// ---- shared helpers ----

inline constexpr const char *module_name = "tooncine";
inline constexpr int32_t group = 5;

inline int32_t ill_of(const tooncine_priv &p, int k) { return p.slots[k].ill; }

// 4 * v, the left side of every "scaled by 4" comparison.
inline int64_t scaled(int64_t v) { return 4 * v; }
// k * level, the right side.
inline int64_t times(int32_t k, int64_t level) { return static_cast<int64_t>(k) * level; }

// A frame counts as interlaced above cine_lo / 4 times the base level.
inline bool interlaced(const tooncine_priv &p, int k, int32_t base) {
    return scaled(ill_of(p, k)) > times(p.cine_lo, base);
}

inline int32_t saturate(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// ---- phase state (tooncine_phase.cpp) ----

void set_phase(tooncine_priv &p, int c0);
void phase_reset(tooncine_priv &p);
// Slot of the largest count among first ... first + count - 1; ties go to
// the oldest.
int strongest_oldest(const tooncine_priv &p, int first, int count);

// ---- debug trace (tooncine_trace.cpp) ----

struct marker {
    char left;
    char right;
};
inline constexpr marker no_mark{' ', ' '};
inline constexpr marker bracket{'[', ']'};
inline constexpr marker angle{'<', '>'};
inline constexpr marker paren{'(', ')'};
inline constexpr marker minus{'-', '-'};

constexpr marker outcome_mark(outcome o) {
    switch (o) {
    case outcome::kept: return {'+', '+'};
    case outcome::replaced: return {'-', '-'};
    case outcome::merged: break;
    }
    return {'~', '~'};
}

// 4 * v against a reference level, or 4 * v when there is no level.
int32_t ratio(int64_t v, int64_t reference);

// One message line: the module, the frames passed on and the frames held,
// then the message.
void trace(fyrn_ctx *ctx, const char *fmt, ...) FYRN_PRINTF(2, 3);

// One row of frames from slot first: each frame's ratio to the reference
// between the markers that mark_of gives it, then the reference itself.
template <class MarkOf>
void trace_row(fyrn_ctx *ctx, int first, int count, int32_t reference, MarkOf mark_of) {
    const tooncine_priv &p = priv_of<tooncine_priv>(ctx);
    // At most five frames to a row: 256 bytes hold the longest one.
    char line[256];
    int len = std::snprintf(line, sizeof line, "[%s] %06d(%03d): [%03d]:", module_name, p.out_count, p.buffered,
                            first);
    for (int k = first; k < first + count; ++k) {
        const marker m = mark_of(k);
        len += std::snprintf(line + len, sizeof line - len, "\t%c%d%c", m.left, ratio(ill_of(p, k), reference),
                             m.right);
    }
    std::snprintf(line + len, sizeof line - len, "\t/ %d\n", reference);
    ctx->services.log_info("%s", line);
}


// ---- field matching (tooncine_match.cpp, tooncine_match_measure.cpp) ----

// What is measured of frame k when it arrives, against frame k - 1: the
// comb energy of its first field woven with the second field of frame
// k - 1 (p), of its own (c) and of frame k + 1 (n, filled in when that
// frame arrives); and how many positions of its first and of its second
// field changed since frame k - 1. no_cost where there is no such frame.
struct match_measure {
    int64_t cost[3];
    int64_t change[2];
};

// Levels below which a difference is no change, and a comb step no comb.
struct match_levels {
    uint8_t change_step;  // a position changed when a component moved by more
    uint8_t comb_floor;   // comb steps are counted beyond this
};
match_levels match_levels_of(int32_t noise);

// The size-derived bounds the decisions work with.
struct match_limits {
    int64_t repeat_max;  // a field with at most this many changed positions repeats
    int64_t slack;       // comb energy within this of a clean weave's is clean too
};
match_limits match_limits_of(int width, int height);

// The measures of frames first ... end - 1, kept in a ring indexed by the
// frame number modulo a power of two.
struct measure_view {
    const match_measure *ring;
    int64_t mask;
    int64_t first;
    int64_t end;
    bool has(int64_t k) const { return k >= first && k < end; }
    const match_measure &at(int64_t k) const { return ring[k & mask]; }
};

// Adjacent fields in time are numbered 2k (the first field of frame k) and
// 2k + 1 (its second field); link i joins fields i and i + 1.
int64_t link_cost(const measure_view &v, int64_t i);
// Whether the two fields of link i are known to be of the same picture: a
// field next to them of the same parity repeats one of them.
bool certified(const measure_view &v, int64_t i, const match_limits &lim);
// The weave for frame k's first field, and whether a pattern was seen
// around it.
match_kind choose_match(const measure_view &v, int64_t k, const match_limits &lim, section_kind &section);
// Whether link i is known to join two pictures: one of its fields is one
// picture with the field beyond it, which differs from its other field.
bool boundary(const measure_view &v, int64_t i, const match_limits &lim);
// Whether link i joins the two fields of a 2 between two 3s of a cadence.
bool inferred(const measure_view &v, int64_t i, const match_limits &lim);
// How clean frame k's first field weaves with its p (0), c (1) or n (2)
// field: 2 when the cadence says they are one picture, 1 when the energy
// does, 0 when neither.
int weave_strength(const measure_view &v, int64_t k, int which, const match_limits &lim);
// Whether link i joins two fields that weave cleanly.
bool clean_link(const measure_view &v, int64_t i, const match_limits &lim);
// The fields first ... last around a frame's first field joined by clean
// links: one picture, or one drawing held. truncated when the run goes on
// beyond what is measured (complete: the stream has ended).
struct field_run {
    int64_t first, last;
    bool truncated;
};
field_run run_of(const measure_view &v, int64_t k, const match_limits &lim, bool complete);
// First fields of a run beyond the film frames its length stands for.
int64_t run_excess(const field_run &run);
// Whether frame k may go without losing a drawing: one of the last first
// fields of a run in excess (a duplicate), or a first field alone (an
// orphan, or a frame of plain video).
enum class spare_kind { none, orphan, duplicate };
spare_kind spare_of(const measure_view &v, int64_t k, const match_limits &lim, bool complete);
int count_duplicates(const measure_view &v, int64_t first, int64_t end, const match_limits &lim, bool complete);

// The drops of one cycle of count frames, decisions[0] being frame first:
// sets kept and reason of each. credit (-1 ... 1) is how many frames more
// than one in five have been dropped so far; next_duplicates counts the
// duplicates of the next cycle seen so far; last marks the end of the
// stream.
void decide_drops(const measure_view &v, match_decision *decisions, int count, const match_limits &lim,
                  int32_t &credit, int next_duplicates, bool complete, bool last);

// The whole decision for the count frames from first on (at most five):
// each frame's match, then the cycle's drops, with the hooks (may be null)
// called as tooncine_match.h says.
void decide_cycle(const measure_view &v, int64_t first, int count, const match_limits &lim, int32_t &credit,
                  bool complete, bool last, const match_hooks *hooks, match_decision *decisions);

// The pass over one arriving frame: measures it against the previous one
// (none for the first frame of a stream) and copies it into its slot.
struct match_pass {
    const fyrn_image *cur;
    const fyrn_image *prev;  // null at the start of a stream
    fyrn_image *slot;
    match_levels levels;
    int first_parity;  // 0: the top field is the first in time
};
// Sums of one band: cost p and c of the current frame, cost n of the
// previous frame, changed positions of the first and the second field.
struct match_sums {
    int64_t cost_p, cost_c, cost_n, change_first, change_second;
};
void match_rows(const match_pass &pass, match_sums &sums, int first_row, int end_row);
// Builds rows first_row ... end_row - 1 of the output frame: the first
// field of `first_of` with the second field of `second_of`, or rebuilt from
// the first field alone when second_of is null. Without first_rows the rows
// of the first field are left as they are (out is first_of itself).
void weave_rows(fyrn_image &out, const fyrn_image &first_of, const fyrn_image *second_of, int first_parity,
                int first_row, int end_row, bool first_rows = true);

int match_init(fyrn_ctx *ctx);
int match_process(fyrn_ctx *ctx, fyrn_image *image);
int match_flush(fyrn_ctx *ctx, fyrn_image *image);
int match_close(fyrn_ctx *ctx);

// Callbacks.
int m_init(fyrn_ctx *ctx);
int process_image(fyrn_ctx *ctx, fyrn_image *image);
int flush(fyrn_ctx *ctx, fyrn_image *image);
int close(fyrn_ctx *ctx);
void help(const fyrn_printer *printer);

}  // namespace tooncine
