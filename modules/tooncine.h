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
    // The group phases' state; the field matcher keeps its own.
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
    // A group that passed verify_group goes straight to its recombination,
    // which needs the same pair's merge count: it is taken once. -1 for none.
    int32_t verified_pair;
    int32_t verified_merge;      // the merge count of verified_pair
    // While a phase holds, the pair's second frame is measured against the
    // first as it arrives, in the pass that stores it, for verify_group:
    // the merge count of slots early_pair and early_pair + 1, which nothing
    // changes before the group is output. -1 for none.
    int32_t early_pair;
    int32_t early_merge;
    // The field order in effect: with the bottom field first a pair's first
    // frame gives the top field and its second frame the bottom field.
    int32_t bottom_first;

    // The comb counts run in row bands on the host's workers, each adding
    // into its own two sums (int32_t) in band_sums: the count of a pass
    // and, when it takes one, the merge count beside it.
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
// The same for the second frame of a pair whose first frame is in first,
// and in the same pass the pair's merge count (merge_count once in is
// stored), into merge.
int32_t store_and_merge(const tooncine_priv &p, fyrn_image &slot, const fyrn_image &in, const fyrn_image &first,
                        int32_t &merge);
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

// The depth of the frames the filter receives: 16 or 8.
inline int frame_depth(const fyrn_ctx *ctx) {
    return ctx->stream.depth == fyrn_depth_16 ? fyrn_depth_16 : fyrn_depth_8;
}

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

// Where the mode in effect stands: the group phases' counters, or the
// field matcher's.
trace_counts counts_of(const tooncine_priv &p);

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
    const trace_counts at = counts_of(p);
    int len = std::snprintf(line, sizeof line, "[%s] %06d(%03d): [%03d]:", module_name, at.passed, at.held, first);
    for (int k = first; k < first + count; ++k) {
        const marker m = mark_of(k);
        len += std::snprintf(line + len, sizeof line - len, "\t%c%d%c", m.left, ratio(ill_of(p, k), reference),
                             m.right);
    }
    std::snprintf(line + len, sizeof line - len, "\t/ %d\n", reference);
    ctx->services.log_info("%s", line);
}


// Callbacks.
int m_init(fyrn_ctx *ctx);
int process_image(fyrn_ctx *ctx, fyrn_image *image);
int flush(fyrn_ctx *ctx, fyrn_image *image);
int close(fyrn_ctx *ctx);
void help(const fyrn_printer *printer);

}  // namespace tooncine
