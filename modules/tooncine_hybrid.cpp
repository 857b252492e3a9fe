#include "modules/tooncine_hybrid.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string_view>

#include "image/text.h"
#include "modules/module.h"

namespace tooncine {
namespace {

constexpr const char *module = "tooncine";

hybrid_state::frame_note &note_of(hybrid_state &h, int64_t frame) {
    hybrid_state::frame_note &n = h.notes[frame % hybrid_state::ring];
    if (n.frame != frame) n = hybrid_state::frame_note{frame, forced{}, false, false, false};
    return n;
}

match_kind forced_match(int8_t value) {
    return value == force_c ? match_kind::c : value == force_p ? match_kind::p : match_kind::n;
}

// Quarters of frame i on the grid of the dropped frame d: the frame
// before d a quarter late, the rest five quarters apart.
int64_t on_grid(int64_t i, int64_t d) { return 4 * i + ((i - d) % 5 + 5) % 5 - 3; }

const char *why_of(const match_decision &d, const hybrid_state::frame_note &n);

int64_t phase_of(int64_t i, int64_t anchor) { return ((i - anchor) % 5 + 5) % 5; }

// The quarters of kept frame k of the pending cycle with hybrid. A frame
// follows the grid of a duplicate when every frame from that duplicate to
// it, as far as they are known, keeps its pattern: first the duplicate of
// its own cycle, then the nearer of the cycles before and after (next
// holds the decisions of the cycle after, count of them). A frame that no
// grid reaches (a cut lies between) is at the time of the first field it
// was woven from: the previous frame's (p) or its own. needs_next tells
// whether the time depends on the cycle after.
int64_t hybrid_quarters(const hybrid_state &h, int k, int64_t next_anchor, const match_decision *next, int count,
                        bool &needs_next) {
    needs_next = false;
    const hybrid_state::pending_frame *p = h.pending;
    const int64_t i = p[k].d.frame;
    const int64_t own = h.pending_anchor;
    if (own >= 0 && !h.pending_anchor_duplicate) return on_grid(i, own);  // a forced drop: its grid as before
    auto reaches_own = [&] {
        if (own < 0) return false;
        for (int m = 0; m < h.pending_count; ++m) {
            const int64_t f = p[m].d.frame;
            if ((f > own && f <= i) || (f < own && f >= i))
                if (!on_pattern(p[m].d, phase_of(f, own))) return false;
        }
        return true;
    };
    auto reaches_prev = [&] {
        const int64_t a = h.prev_anchor;
        if (a < 0 || !h.prev_reaches_end || i - a > 4) return false;
        for (int m = 0; m <= k; ++m)
            if (!on_pattern(p[m].d, phase_of(p[m].d.frame, a))) return false;
        return true;
    };
    auto reaches_next = [&] {
        const int64_t a = next_anchor;
        if (a <= i || a - i > 4) return false;
        for (int m = k; m < h.pending_count; ++m)
            if (!on_pattern(p[m].d, phase_of(p[m].d.frame, a))) return false;
        for (int m = 0; m < count && next[m].frame < a; ++m)
            if (!on_pattern(next[m], phase_of(next[m].frame, a))) return false;
        return true;
    };
    int64_t grid = -1;
    if (reaches_own()) {
        grid = own;
    } else {
        needs_next = true;
        const bool prev = reaches_prev(), after = reaches_next();
        if (prev && (!after || i - h.prev_anchor <= next_anchor - i)) grid = h.prev_anchor;
        else if (after) grid = next_anchor;
    }
    // The frame before a duplicate shows a picture of three fields, due a
    // quarter after its first; where no duplicate follows, a cut took the
    // third field, and the picture is at its first field's time.
    if (grid >= 0 && phase_of(i, grid) == 4 && i + 1 != own) needs_next = true;
    if (grid >= 0 && (phase_of(i, grid) != 4 || i + 1 == own || i + 1 == next_anchor)) return on_grid(i, grid);
    return p[k].d.match == match_kind::p ? 4 * i - 2 : 4 * i;
}

// Writes the timecodes and log lines of the pending cycle, next_anchor
// being the grid of the cycle after it (-1: none or not known) and next
// its decisions. With known_only the cycle after exists but was never
// decided: the lines end before the first time that depends on it.
void write_pending(hybrid_state &h, int64_t next_anchor, const match_decision *next, int count,
                   bool known_only = false) {
    for (int k = 0; k < h.pending_count; ++k) {
        const hybrid_state::pending_frame &f = h.pending[k];
        const int64_t i = f.d.frame;
        int64_t quarters = -1;
        if (f.d.kept) {
            if (!h.hybrid) {
                quarters = h.next_quarters;
                h.next_quarters += 5;
            } else {
                bool needs_next = false;
                quarters = hybrid_quarters(h, k, next_anchor, next, count, needs_next);
                if (needs_next && known_only) break;
                // Times grow whatever the decisions were: a muxer takes
                // nothing else.
                if (quarters <= h.last_quarters) quarters = h.last_quarters + 1;
                h.last_quarters = quarters;
            }
        }
        decision line;
        line.frame = static_cast<int32_t>(i + 1);
        line.match = match_letter(f.d.match);
        for (int c = 0; c < 3; ++c) line.cost[c] = f.d.cost[c] < 0 ? not_measured : f.d.cost[c];
        line.kept = f.d.kept;
        line.why = why_of(f.d, f.n);
        line.video = f.n.video;
        line.by = f.n.by;
        if (!f.n.forced_action) line.by.action = none_forced;
        line.output = f.output;
        line.quarters = quarters;
        files_put(h.files, line);
    }
    // Whether the grid of the cycle's duplicate holds to its last frame,
    // for the frames of the cycle after it.
    h.prev_reaches_end = h.pending_anchor >= 0 && h.pending_anchor_duplicate;
    for (int k = 0; k < h.pending_count && h.prev_reaches_end; ++k) {
        const match_decision &d = h.pending[k].d;
        if (d.frame > h.pending_anchor && !on_pattern(d, phase_of(d.frame, h.pending_anchor)))
            h.prev_reaches_end = false;
    }
    h.pending_count = 0;
}

// Why a line of the override file shows no effect, or not the one it says.
enum : int8_t { why_video, why_orphan, why_combed, why_past };

// Whether line `line` is yet to be warned of for why (once each).
bool first_warning(hybrid_state &h, int32_t line, int8_t why) {
    const int known = std::min<int32_t>(h.warned_count, hybrid_state::warned_ring);
    for (int k = 0; k < known; ++k)
        if (h.warned[k].line == line && h.warned[k].why == why) return false;
    h.warned[h.warned_count++ % hybrid_state::warned_ring] = {line, why};
    return true;
}

// "Override file 'F', line N: " and the rest, as a warning.
template <class... Args>
void warn_line(hybrid_state &h, int32_t line, int8_t why, const char *fmt, Args... args) {
    if (!first_warning(h, line, why)) return;
    const fyrn_string &path = h.files.ovr_path;
    char text[256];
    std::snprintf(text, sizeof text, fmt, args...);
    h.files.services->log_warning("[%s] Warning: Override file '%s', line %d: %s!\n", module,
                                  shown_text(std::string_view(path.text, static_cast<size_t>(path.length))).c_str(),
                                  line, text);
}

void on_match(void *arg, match_decision &d) {
    auto &h = *static_cast<hybrid_state *>(arg);
    hybrid_state::frame_note &n = note_of(h, d.frame);
    n.by = files_forced(h.files, d.frame);
    if (n.by.match != none_forced) {
        d.match = forced_match(n.by.match);
        d.forced = true;
    }
    // A film line holds each cycle it covers to one frame dropped.
    d.one_drop = n.by.section == force_film;
    if (n.by.section == force_video && !h.hybrid)
        warn_line(h, n.by.line[2], why_video, "video has no effect without hybrid=1 (frame %" PRId64 ")", d.frame + 1);
}

void on_cycle(void *arg, match_decision *cycle, int count) {
    auto &h = *static_cast<hybrid_state *>(arg);
    if (count <= 0) return;
    // The section of the cycle: forced by the file (video where any frame
    // is forced video, else film where any is forced film), else film when
    // the matching found a duplicate in it and video when it found none: a
    // cycle never changes to video while it still holds a duplicate, and
    // a cycle without one holds only drawings of their own, so passing it
    // on whole loses nothing and repeats nothing. A film cycle loses its
    // duplicates and orphans only, never a drawing that the matching would
    // drop to keep the constant rate.
    int8_t forced_section = none_forced;
    bool duplicate = false;
    for (int k = 0; k < count; ++k) {
        const hybrid_state::frame_note &n = note_of(h, cycle[k].frame);
        if (n.by.section == force_video) forced_section = force_video;
        else if (n.by.section == force_film && forced_section == none_forced) forced_section = force_film;
        if (!cycle[k].kept && cycle[k].reason == drop_reason::duplicate) duplicate = true;
    }
    const bool video = forced_section != none_forced ? forced_section == force_video : !duplicate;
    // A video cycle whose frames the matching could vouch for no weave of,
    // but most of whose frames weave twice as clean with their own two
    // fields as with the previous frame's or the next's, shows whole
    // pictures (30 a second, credits): they go on woven, not rebuilt from
    // one field. Fields of two moments (60i) weave no cleaner with each
    // other than with the previous frame's; a cut can make one such frame
    // look clean, never most of a cycle. The drops are decided by now, and
    // the frames are woven as their decisions say after this hook.
    int clean = 0;
    for (int k = 0; k < count; ++k) clean += own_weave_clean(cycle[k], true);
    const bool progressive = 2 * clean > count;
    // A cycle forced to film gives up one frame in five: a drawing only
    // where it holds no duplicate or orphan, and never more than one (the
    // matching may owe drops after cycles kept whole).
    int drawings_allowed = 0;
    if (forced_section == force_film) {
        drawings_allowed = 1;
        for (int k = 0; k < count; ++k)
            if (!cycle[k].kept && (cycle[k].reason == drop_reason::duplicate || cycle[k].reason == drop_reason::orphan))
                drawings_allowed = 0;
    }
    for (int k = 0; k < count; ++k) {
        hybrid_state::frame_note &n = note_of(h, cycle[k].frame);
        n.video = h.hybrid ? video
                           : (n.by.section != none_forced ? n.by.section == force_video
                                                          : cycle[k].section == section_kind::video);
        bool drawing = cycle[k].reason == drop_reason::most_alike || cycle[k].reason == drop_reason::no_pattern;
        if (drawing && !cycle[k].kept && drawings_allowed > 0) {
            --drawings_allowed;
            drawing = false;  // this one goes, as the file asks
        }
        if (h.hybrid && video && progressive && cycle[k].match == match_kind::none &&
            own_weave_clean(cycle[k], false))
            cycle[k].match = match_kind::c;
        if (h.hybrid && !cycle[k].kept && (video || drawing)) {
            cycle[k].kept = true;
            cycle[k].reason = drop_reason::kept;
            n.kept_as_video = video;
        }
        if (n.by.action != none_forced) {
            cycle[k].kept = n.by.action == force_keep;
            cycle[k].reason = cycle[k].kept ? drop_reason::kept : drop_reason::forced;
            cycle[k].forced = true;
            n.forced_action = true;
            n.kept_as_video = false;
        }
    }
    // The grid of the cycle's times: its duplicate, or its one dropped
    // frame; none when it keeps every frame.
    int dropped = 0, duplicates = 0;
    int64_t duplicate_frame = -1, dropped_frame = -1;
    for (int k = 0; k < count; ++k) {
        if (cycle[k].kept) continue;
        ++dropped;
        dropped_frame = cycle[k].frame;
        if (cycle[k].reason == drop_reason::duplicate) {
            ++duplicates;
            duplicate_frame = cycle[k].frame;
        }
    }
    const int64_t anchor = duplicates == 1 ? duplicate_frame : dropped == 1 ? dropped_frame : -1;
    if (h.stopped) return;
    // The cycle before is complete and its neighbours' grids are known.
    write_pending(h, anchor, cycle, count);
    h.cycle_anchor = anchor;
    h.cycle_anchor_duplicate = duplicates == 1;
}

const char *why_of(const match_decision &d, const hybrid_state::frame_note &n) {
    if (n.forced_action) return "forced";
    if (d.kept) return n.kept_as_video ? "video" : "match";
    // The matching's own reasons; a drop the hooks did not ask for is its own.
    switch (d.reason) {
    case drop_reason::duplicate: return "duplicate";
    case drop_reason::orphan: return "orphan";
    case drop_reason::no_pattern: return "no_pattern";
    case drop_reason::most_alike: return "most_alike";
    case drop_reason::forced: return "forced";
    case drop_reason::kept: break;
    }
    return "match";
}

void on_output(void *arg, const match_decision &d) {
    auto &h = *static_cast<hybrid_state *>(arg);
    if (h.stopped) return;
    h.frames_seen = std::max(h.frames_seen, d.frame + 1);
    // A weave the file forced that the measures hold against.
    if (d.forced && d.kept && d.doubt != weave_doubt::none) {
        const hybrid_state::frame_note &n = note_of(h, d.frame);
        if (d.doubt == weave_doubt::orphan)
            warn_line(h, n.by.line[0], why_orphan, "%c weaves an orphan field (frame %" PRId64 ")",
                      match_letter(d.match), d.frame + 1);
        else
            warn_line(h, n.by.line[0], why_combed, "%c weaves a frame the measures find combed (frame %" PRId64 ")",
                      match_letter(d.match), d.frame + 1);
    }
    if (h.pending_count == 5) write_pending(h, -1, nullptr, 0);  // a cycle is never longer
    hybrid_state::pending_frame &f = h.pending[h.pending_count++];
    f.d = d;
    f.n = note_of(h, d.frame);
    f.output = d.kept ? ++h.out_count : 0;
    if (h.pending_count == 1) {
        h.prev_anchor = h.pending_anchor;
        h.pending_anchor = h.cycle_anchor;
        h.pending_anchor_duplicate = h.cycle_anchor_duplicate;
    }
}

}  // namespace

bool hybrid_init(hybrid_state &h, const fyrn_host &services, int32_t match, int32_t fps, int32_t fps_div) {
    h.files.services = nullptr;
    for (hybrid_state::frame_note &n : h.notes) n = hybrid_state::frame_note{-1, forced{}, false, false, false};
    h.pending_count = 0;
    h.pending_anchor = h.prev_anchor = h.cycle_anchor = -1;
    h.pending_anchor_duplicate = h.cycle_anchor_duplicate = h.prev_reaches_end = false;
    h.last_quarters = -1;
    h.out_count = 0;
    h.next_quarters = 0;
    h.stopped = false;
    h.frames_seen = 0;
    h.warned_count = 0;
    if (h.hybrid != 0 && h.hybrid != 1)
        return FYRN_FAIL(services, module, "Invalid hybrid mode: hybrid=%d, must be 0 or 1!\n", h.hybrid);
    if ((h.hybrid || files_named(h.files)) && match != 1)
        return FYRN_FAIL(services, module, "hybrid, timecodes, log and ovr need match=1!\n");
    if (!files_open(h.files, services, fps, fps_div)) return false;
    h.hooks = match_hooks{&h, on_match, on_cycle, on_output};
    return true;
}

const match_hooks *hybrid_hooks(hybrid_state &h) {
    const bool wanted = h.hybrid || files_writing(h.files) || h.files.have_overrides;
    return wanted ? &h.hooks : nullptr;
}

void hybrid_stop(hybrid_state &h) { h.stopped = true; }

bool hybrid_close(hybrid_state &h, int64_t written) {
    if (!h.files.services) return true;
    // Lines that name frames the stream never reached, once it ended.
    if (h.files.have_overrides && !h.stopped)
        for (int k = 0; k < 3; ++k)
            for (int32_t q = 0; q < h.files.overrides.count[k]; ++q) {
                const forced_span &span = h.files.overrides.spans[k][q];
                if (span.last <= h.frames_seen) continue;
                const int64_t from = std::max<int64_t>(span.first, h.frames_seen + 1);
                warn_line(h, span.line, why_past,
                          "frames %" PRId64 "-%" PRId32 " lie past the end of the stream (%" PRId64 " frames)", from,
                          span.last, h.frames_seen);
            }
    if (files_writing(h.files)) {
        write_pending(h, -1, nullptr, 0, h.stopped);
        files_cut(h.files, written);
    }
    return files_close(h.files);
}

}  // namespace tooncine
