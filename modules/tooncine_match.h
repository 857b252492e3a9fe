// tooncine field matching (match=1): the decision made for every input
// frame, and the points where a caller may see or force those decisions.
//
// With match=1 each frame's first field in time (the top field, or the
// bottom one with the bottom field first) is woven with the opposite field
// of the previous frame (p), of its own frame (c) or of the next frame (n),
// whichever fits best, or rebuilt from its own field when none fits. Then,
// in every cycle of five input frames, one frame is dropped: a duplicate
// of the frame before it, else a frame that had no matching field, else
// the frame most like its neighbour.
//
// The matcher fills one match_decision per input frame. The hooks, when
// set, are called in this order for every cycle:
//   1. on_match for each frame of the cycle, after its match was chosen and
//      before its drop is decided: the hook may change `match` (and should
//      then set `forced`);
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

struct match_decision {
    int64_t frame;         // input frame number, from 0 at the start of the stream
    match_kind match;      // the weave chosen
    int64_t cost[3];       // comb energy of the weaves with p, c and n; no_cost when not measured
    bool kept;             // passed on (true) or dropped
    drop_reason reason;    // why dropped, or drop_reason::kept
    section_kind section;  // film or video around this frame
    bool forced;           // set by a hook that changed match or kept
};

struct match_hooks {
    void *arg;  // handed to every hook
    void (*on_match)(void *arg, match_decision &decision);
    void (*on_cycle)(void *arg, match_decision *cycle, int count);
    void (*on_output)(void *arg, const match_decision &decision);
};

}  // namespace tooncine
