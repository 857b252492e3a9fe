#include "modules/tooncine_hybrid.h"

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

void on_match(void *arg, match_decision &d) {
    auto &h = *static_cast<hybrid_state *>(arg);
    hybrid_state::frame_note &n = note_of(h, d.frame);
    n.by = h.have_overrides ? override_at(h.overrides, static_cast<int32_t>(d.frame + 1)) : forced{};
    if (n.by.match != none_forced) {
        d.match = forced_match(n.by.match);
        d.forced = true;
    }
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
    // drop to keep the constant rate, unless the file forces it to film.
    int8_t forced_section = none_forced;
    bool duplicate = false;
    for (int k = 0; k < count; ++k) {
        const hybrid_state::frame_note &n = note_of(h, cycle[k].frame);
        if (n.by.section == force_video) forced_section = force_video;
        else if (n.by.section == force_film && forced_section == none_forced) forced_section = force_film;
        if (!cycle[k].kept && cycle[k].reason == drop_reason::duplicate) duplicate = true;
    }
    const bool video = forced_section != none_forced ? forced_section == force_video : !duplicate;
    for (int k = 0; k < count; ++k) {
        hybrid_state::frame_note &n = note_of(h, cycle[k].frame);
        n.video = h.hybrid ? video
                           : (n.by.section != none_forced ? n.by.section == force_video
                                                          : cycle[k].section == section_kind::video);
        const bool drawing = cycle[k].reason == drop_reason::most_alike || cycle[k].reason == drop_reason::no_pattern;
        if (h.hybrid && !cycle[k].kept && (video || (drawing && forced_section != force_film))) {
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
    // The times of the cycle's frames: on the film grid of its one dropped
    // frame, else four quarters each.
    h.cycle_first = cycle[0].frame;
    h.cycle_drop = -1;
    int dropped = 0;
    for (int k = 0; k < count; ++k)
        if (!cycle[k].kept) {
            ++dropped;
            h.cycle_drop = cycle[k].frame;
        }
    if (dropped != 1) h.cycle_drop = -1;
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
    hybrid_state::frame_note &n = note_of(h, d.frame);
    int64_t quarters = -1;
    if (d.kept) {
        ++h.out_count;
        if (!h.hybrid) {
            quarters = h.next_quarters;
            h.next_quarters += 5;
        } else if (h.cycle_drop < 0 || d.frame < h.cycle_first) {
            quarters = 4 * d.frame;
        } else {
            const int64_t j = ((d.frame - h.cycle_drop) % 5 + 5) % 5;
            quarters = 4 * d.frame + j - 3;
        }
        if (h.have_timecodes && !timecodes_put(h.timecodes, quarters)) h.failed = true;
    }
    if (!h.have_log) return;
    decision line;
    line.frame = static_cast<int32_t>(d.frame + 1);
    line.match = match_letter(d.match);
    for (int k = 0; k < 3; ++k) line.cost[k] = d.cost[k] < 0 ? not_measured : d.cost[k];
    line.kept = d.kept;
    line.why = why_of(d, n);
    line.video = n.video;
    line.by = n.by;
    if (!n.forced_action) line.by.action = none_forced;
    line.output = d.kept ? h.out_count : 0;
    line.quarters = quarters;
    if (!log_write(h.log, line)) h.failed = true;
}

}  // namespace

bool hybrid_init(hybrid_state &h, const fyrn_host &services, int32_t match, int32_t fps, int32_t fps_div) {
    h.services = &services;
    h.have_overrides = h.have_timecodes = h.have_log = h.failed = false;
    for (hybrid_state::frame_note &n : h.notes) n = hybrid_state::frame_note{-1, forced{}, false, false, false};
    h.cycle_first = 0;
    h.cycle_drop = -1;
    h.out_count = 0;
    h.next_quarters = 0;
    if (h.hybrid != 0 && h.hybrid != 1) {
        services.log_error("[%s] Error: Invalid hybrid mode: hybrid=%d, must be 0 or 1!\n", module, h.hybrid);
        return false;
    }
    const bool wanted = h.hybrid || h.timecodes_path.text || h.log_path.text || h.ovr_path.text;
    if (wanted && match != 1) {
        services.log_error("[%s] Error: hybrid, timecodes, log and ovr need match=1!\n", module);
        return false;
    }
    if (h.ovr_path.text) {
        if (!override_load(h.overrides, services, module, h.ovr_path)) return false;
        h.have_overrides = true;
    }
    if (h.timecodes_path.text) {
        h.have_timecodes = true;
        if (!timecodes_open(h.timecodes, services, module, h.timecodes_path, fps, fps_div)) {
            hybrid_close(h);
            return false;
        }
    }
    if (h.log_path.text) {
        h.have_log = true;
        if (!log_open(h.log, services, module, h.log_path, fps, fps_div)) {
            hybrid_close(h);
            return false;
        }
    }
    h.hooks = match_hooks{&h, on_match, on_cycle, on_output};
    return true;
}

const match_hooks *hybrid_hooks(hybrid_state &h) {
    const bool wanted = h.hybrid || h.have_timecodes || h.have_log || h.have_overrides;
    return wanted ? &h.hooks : nullptr;
}

bool hybrid_close(hybrid_state &h) {
    if (!h.services) return true;
    bool ok = !h.failed;
    if (h.have_timecodes && !timecodes_close(h.timecodes)) ok = false;
    if (h.have_log && !log_close(h.log)) ok = false;
    if (h.have_overrides) override_free(h.overrides, *h.services);
    h.have_timecodes = h.have_log = h.have_overrides = false;
    h.services = nullptr;
    return ok;
}

}  // namespace tooncine
