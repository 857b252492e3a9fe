// tooncine field matching (match=1): the rules that decide, from the
// measures of the frames alone, which field each frame's first field is
// woven with and which frames of every five go. Pure functions over plain
// records: no context, no frames, no module state, so that they can be
// tried on made-up measures (tests/unit/tooncine_match_rules_test.cpp).
//
// With match=1 each frame's first field in time (the top field, or the
// bottom one with the bottom field first) is woven with the opposite field
// of the previous frame (p), of its own frame (c) or of the next frame (n),
// whichever fits best, or rebuilt from its own field when none fits. Then,
// in every cycle of five input frames, one frame is dropped: a duplicate
// of the frame before it, else a frame that had no matching field, else
// the frame most like its neighbour.
//
// The rules fill one match_decision per input frame. The hooks, when set,
// are called in this order for every cycle:
//   1. on_match for each frame of the cycle, after its match was chosen and
//      before its drop is decided: the hook may change `match` (and should
//      then set `forced`; `doubt` then says what the measures hold against
//      it), and set `one_drop` (a cycle of film, whatever the credit);
//   2. on_cycle once, after the drops of the cycle were chosen: the hook may
//      change `kept` of any frame of the cycle (and should then set `forced`
//      on it); the drop credit follows what it leaves;
//   3. on_output for each frame of the cycle in order, after the decision is
//      final, kept or not, before a kept frame is passed on.
// A hook runs on the program's thread, between frames; it must not call
// back into the filter. Decisions passed to a hook stay valid only for the
// call.
#pragma once

#include <cstdint>

namespace tooncine {

// ---- decisions ----

// The field the first field of a frame is woven with.
enum class match_kind : int8_t {
    p,     // the second field of the previous frame
    c,     // the frame's own second field
    n,     // the second field of the next frame
    none,  // no field fits: the frame is rebuilt from its first field alone
};

// Letter of a match in the trace and in text files: 'p', 'c', 'n' or 'u'
// (unmatched).
constexpr char match_letter(match_kind m) {
    switch (m) {
    case match_kind::p: return 'p';
    case match_kind::c: return 'c';
    case match_kind::n: return 'n';
    case match_kind::none: break;
    }
    return 'u';
}

// Why a frame was dropped, or kept.
enum class drop_reason : int8_t {
    kept,        // passed on
    duplicate,   // the same picture as the frame before it
    orphan,      // no matching field in a section with a telecine pattern
    no_pattern,  // no matching field in a section without one (plain video)
    most_alike,  // no frame to spare: the one most like its neighbour
    forced,      // dropped by an override
};

constexpr const char *drop_reason_name(drop_reason r) {
    switch (r) {
    case drop_reason::kept: return "kept";
    case drop_reason::duplicate: return "duplicate";
    case drop_reason::orphan: return "orphan";
    case drop_reason::no_pattern: return "no pattern";
    case drop_reason::most_alike: return "most alike";
    case drop_reason::forced: return "forced";
    }
    return "?";
}

// Whether a telecine pattern was seen around the frame: film, or plain
// interlaced video.
enum class section_kind : int8_t { film, video };

// A match cost that could not be measured (no previous frame at the start
// of the stream, no next frame at its end).
inline constexpr int64_t no_cost = -1;

// What the measures say against a weave a hook forced: nothing, that its
// first field has no field of its picture beside it (an orphan), or that
// they vouch for no such weave (a combed frame).
enum class weave_doubt : int8_t { none, orphan, combed };

struct match_decision {
    int64_t frame;         // input frame number, from 0 at the start of the stream
    match_kind match;      // the weave chosen
    int64_t cost[3];       // comb energy of the weaves with p, c and n; no_cost when not measured
    bool kept;             // passed on (true) or dropped
    drop_reason reason;    // why dropped, or drop_reason::kept
    section_kind section;  // film or video around this frame
    bool forced;           // set by a hook that changed match or kept
    bool one_drop = false;  // set by a hook: the frame's cycle loses exactly one frame
    weave_doubt doubt = weave_doubt::none;  // of a match a hook forced, where the rules would not weave it
};

struct match_hooks {
    void *arg;  // handed to every hook
    void (*on_match)(void *arg, match_decision &decision);
    void (*on_cycle)(void *arg, match_decision *cycle, int count);
    void (*on_output)(void *arg, const match_decision &decision);
};

// ---- the measures the rules read ----

// Input frames of which one goes: the cycle of 3:2 pulldown.
inline constexpr int64_t cycle_len = 5;

inline constexpr int cost_p = 0, cost_c = 1, cost_n = 2;

// What is measured of frame k when it arrives, against frame k - 1: the
// comb energy of its first field woven with the second field of frame
// k - 1 (p), of its own (c) and of frame k + 1 (n, filled in when that
// frame arrives); and how many positions of its first and of its second
// field changed since frame k - 1. no_cost where there is no such frame.
struct match_measure {
    int64_t cost[3];
    int64_t change[2];
};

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

// ---- the thresholds ----

// A level scaled by num / den; value is within it when den * value <=
// num * level + den * slack (cross-multiplied, never divided).
struct bound {
    int64_t num, den;
};
constexpr bool within(int64_t value, int64_t level, bound b, int64_t slack = 0) {
    return b.den * value <= b.num * level + b.den * slack;
}

// Each threshold once, with what it was set on. bench/ivtc_quality.sh is
// the 17 cases of the README's field matching table (clipgen edits, orphan
// fields, video cut in, fine still detail, drawings on twos and threes,
// noise 4; ffmpeg's telecine of testsrc2, mandelbrot and smptebars), its
// sweep of seeds 20 to 44 held out; bench/hybrid.sh the 18 hybrid clips.

// Two weaves are alike, so both clean, when one is within 9/8 of the other:
// a weave near a known clean one, p against c in a held three-field
// picture, p or c against a far better n. Set on bench/ivtc_quality.sh; a
// narrower bound rebuilds clean frames of detailed pictures (mandelbrot,
// one-row stripes), a wider one weaves orphans beside cuts.
inline constexpr bound alike{9, 8};
// Two fields of one picture weave as well as the best weave of their first
// field, within 1/32, and the other adjacent field clearly worse, beyond it:
// between the weaves of one first field only motion counts. Set on
// bench/ivtc_quality.sh (noise 4 the noisiest case).
inline constexpr bound best_of_first{33, 32};
// A weave the cadence infers (the 2 between two 3s) is trusted unless it
// combs more than twice the clean weaves around it. Set on
// bench/ivtc_quality.sh, where detail that changes from picture to picture
// (mandelbrot's zoom, clipgen --detail) hides the motion.
inline constexpr bound inferred_max{2, 1};
// Progressive video with no clean weave in reach: the frame's own weave,
// with the slack, at most a quarter of its weaves with either neighbour.
// Set on bench/hybrid.sh (credits and 30p sections, 7186 of 8592 frames
// woven whole instead of 4226), with every bench/ivtc_quality.sh case and
// the held-out sweep unchanged.
inline constexpr bound own_weave_progressive{1, 4};
// Progressive video with one-sample detail everywhere: at every frame
// within detail_window of it, the two weaves of its pictures with the next
// frame's alike within 1/16, and its own weave with the slack below the
// mean of its weaves across both frame boundaries by 1/64. Set on ffmpeg's
// life and clipgen's detail sections at 30p (own weaves 1 to 6 % below,
// the two weaves of two pictures within 1 %) against the same made 60i
// (the weave across three moments 5 to 35 % above the one across one)
// and mandelbrot, cellauto and testsrc2 made 60i.
inline constexpr bound same_pictures{17, 16};
inline constexpr bound own_weave_detailed{63, 64};
inline constexpr int64_t detail_window = 2;
// A hybrid video cycle goes on woven when most of its frames' own weaves
// are at most half their weaves with the previous and the next frame.
// Set on bench/hybrid.sh (215 of 218 kept video frames woven whole; the
// fields of 60i video stay rebuilt).
inline constexpr bound own_weave_video{1, 2};
// A field repeats when at most one position in repeat_area changed; comb
// energy up to one step for every slack_area positions is noise, so that a
// flat picture is not judged on it. Set on bench/ivtc_quality.sh at
// 320 x 240 (noise 4 the noisiest case).
inline constexpr int64_t repeat_area = 8192;
inline constexpr int64_t slack_area = 256;
// Links looked at on either side for a clean weave to compare with: the
// nearest 3:2 repeat is never more than five away.
inline constexpr int64_t reach = 8;

// ---- the rules ----

// Adjacent fields in time are numbered 2k (the first field of frame k) and
// 2k + 1 (its second field); link i joins fields i and i + 1.
int64_t link_cost(const measure_view &v, int64_t i);
// Whether the two fields of link i are known to be of the same picture: a
// field next to them of the same parity repeats one of them.
bool certified(const measure_view &v, int64_t i, const match_limits &lim);
// Whether link i is known to join two pictures: one of its fields is one
// picture with the field beyond it, which differs from its other field.
bool boundary(const measure_view &v, int64_t i, const match_limits &lim);
// Whether link i joins the two fields of a 2 between two 3s of a cadence.
bool inferred(const measure_view &v, int64_t i, const match_limits &lim);
// How clean frame k's first field weaves with its p (0), c (1) or n (2)
// field: 2 when the cadence says they are one picture, 1 when the energy
// does, 0 when neither.
int weave_strength(const measure_view &v, int64_t k, int which, const match_limits &lim);
// The weave for frame k's first field, and whether a pattern was seen
// around it; among weaves the measures tie, the cadence's: the weave of
// frame k - 5 (none when not known).
match_kind choose_match(const measure_view &v, int64_t k, const match_limits &lim, section_kind &section,
                        match_kind cadence);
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
// called as said above. cadence (may be null) holds the matches of the
// cycle before, and this cycle's on return.
void decide_cycle(const measure_view &v, int64_t first, int count, const match_limits &lim, int32_t &credit,
                  bool complete, bool last, const match_hooks *hooks, match_decision *decisions,
                  match_kind *cadence);

// ---- rules on decisions, for hybrid output ----

// Whether a decided frame j frames after a duplicate (mod 5) fits the 3:2
// pattern of that duplicate: the frame after it weaves with the previous
// frame's field, the next holds a three-field picture (p and c alike), the
// two after weave their own fields.
bool on_pattern(const match_decision &d, int64_t j);
// The frame's own weave is twice as clean as either neighbour's (one not
// measured, at the ends of the stream, does not count against it); with
// `strict` the weave with the previous frame must have been measured.
bool own_weave_clean(const match_decision &d, bool strict);

}  // namespace tooncine
