// tooncine field matching (match=1): which field each frame's first field
// is woven with, which frame of every five is dropped, and the buffer that
// holds the frames while both are decided.
//
// A pair of adjacent fields is known to be of one picture when a field next
// to them of the same parity repeats one of them: the third field of a 3:2
// picture, or a still scene. Their comb energy is then the energy of a clean
// weave in that part of the clip, fine detail included. A weave is taken as
// clean when it is such a pair, or when its energy is at most 9/8 of the
// clean one nearest before or after it. Of the clean weaves of a frame the
// one with the least energy is chosen; a frame with none is rebuilt from its
// first field, or dropped when its cycle has a frame to spare. So a break
// in the cadence is followed at the next frames, and an orphan field is
// never woven with a field of another picture.
#include <algorithm>
#include <cinttypes>
#include <cstddef>
#include <utility>
#include <cstdio>
#include <cstdlib>

#include "modules/tooncine.h"

namespace tooncine {

namespace {

// Links looked at on either side for a clean weave to compare with.
constexpr int64_t reach = 8;
// Frames measured beyond a cycle before it is decided: enough for the reach
// of its last frame (reach / 2 frames, and one more for the repeats).
constexpr int64_t lookahead = 5;
constexpr int64_t cycle_len = 5;
// Frames held: the one before a cycle, the cycle and the lookahead.
constexpr int ring_frames = static_cast<int>(1 + cycle_len + lookahead + 1);
constexpr int64_t measure_ring = 32;
static_assert(measure_ring >= 2 * (cycle_len + lookahead) + reach, "the measures ring is too short");

constexpr int cost_p = 0, cost_c = 1, cost_n = 2;

}  // namespace

struct match_state {
    fyrn_image slots[ring_frames];  // frame k in slot k % ring_frames
    fyrn_image out;                 // a frame that cannot be woven in its own slot
    // The second field of the last frame of the cycle before, as it arrived:
    // the frame itself went downstream, where it may have been written on.
    fyrn_image saved[2];
    int saved_now;  // which of saved holds it
    match_measure measures[measure_ring];
    match_decision cycle[cycle_len];
    uint8_t *sums_block;
    worker_scratch band_sums;  // a match_sums for each worker, in sums_block
    int workers;
    void (*run_rows)(fyrn_rows_fn job, void *arg, int rows, int min_rows);
    match_levels levels;
    match_limits limits;
    int first_parity;
    int64_t received;    // frames since the start of the stream
    int64_t next_cycle;  // first frame of the cycle to decide next
    int32_t credit;      // frames dropped beyond one in five so far, -1 ... 1
    int32_t out_count;   // frames passed on, for the trace
};

// ---- decisions ----

int64_t link_cost(const measure_view &v, int64_t i) {
    if (i < 0) return no_cost;
    const int64_t k = (i + 1) / 2;
    if (!v.has(k)) return no_cost;
    return v.at(k).cost[i % 2 == 0 ? cost_c : cost_p];
}

namespace {

// Field a (2k: first field of frame k, 2k + 1: its second field) repeats
// as field a + 2, the field of the same parity of the next frame.
bool repeats(const measure_view &v, int64_t a, const match_limits &lim) {
    if (a < 0) return false;
    const int64_t k = a / 2 + 1;
    if (!v.has(k)) return false;
    const int64_t changed = v.at(k).change[a % 2];
    return changed >= 0 && changed <= lim.repeat_max;
}

// Field a is measured to differ from field a + 2.
bool differs(const measure_view &v, int64_t a, const match_limits &lim) {
    if (a < 0) return false;
    const int64_t k = a / 2 + 1;
    if (!v.has(k)) return false;
    return v.at(k).change[a % 2] > lim.repeat_max;
}

// The comb energy of the certified link nearest to link i in one direction
// (step -1 or 1), within the reach; no_cost when there is none.
int64_t clean_level(const measure_view &v, int64_t i, int64_t step, const match_limits &lim) {
    for (int64_t d = 1; d <= reach; ++d) {
        const int64_t j = i + step * d;
        const int64_t cost = link_cost(v, j);
        if (cost != no_cost && certified(v, j, lim)) return cost;
    }
    return no_cost;
}

// A weave of energy cost around link i is clean when it is within 9/8 of a
// clean weave nearby, plus the slack that keeps flat pictures with next to
// no energy from being judged on noise.
bool near_clean(const measure_view &v, int64_t i, int64_t cost, const match_limits &lim) {
    const int64_t level = std::max(clean_level(v, i, -1, lim), clean_level(v, i, 1, lim));
    return level != no_cost && 8 * cost <= 9 * level + 8 * lim.slack;
}

}  // namespace

bool certified(const measure_view &v, int64_t i, const match_limits &lim) {
    return repeats(v, i - 1, lim) || repeats(v, i, lim);
}

bool boundary(const measure_view &v, int64_t i, const match_limits &lim) {
    // Fields i + 1 and i + 2 are one picture, and field i differs from
    // field i + 2: so it is not that picture. Likewise the other way round.
    return (certified(v, i + 1, lim) && differs(v, i, lim)) || (certified(v, i - 1, lim) && differs(v, i - 1, lim));
}

bool inferred(const measure_view &v, int64_t i, const match_limits &lim) {
    // Two fields between two runs of one picture each, with a picture
    // boundary on either side: the 2 of a 3:2 cadence whose 3s the repeats
    // show, where comb energy alone may not tell (detail that changes from
    // picture to picture).
    // The start of the stream bounds the first picture as well.
    const bool left = i == 0 || (certified(v, i - 2, lim) && !certified(v, i - 1, lim));
    return left && !certified(v, i, lim) && !certified(v, i + 1, lim) && certified(v, i + 2, lim);
}

namespace {

// Whether the cadence vouches for the weave of frame k's first field with
// the field of p or c (w): the two fields are known to be one picture.
bool vouched(const measure_view &v, int64_t k, int w, const match_limits &lim) {
    if (w == cost_n || !v.has(k)) return false;
    const match_measure &m = v.at(k);
    const int64_t i = w == cost_p ? 2 * k - 1 : 2 * k;
    if (i < 0 || m.cost[w] == no_cost) return false;
    if (certified(v, i, lim)) return true;
    if (boundary(v, i, lim)) return false;
    if (!inferred(v, i, lim)) return false;
    // Unless it weaves far worse than the clean weaves around it.
    const int64_t level = std::max(clean_level(v, i, -1, lim), clean_level(v, i, 1, lim));
    return level == no_cost || m.cost[w] <= 2 * level + lim.slack;
}

}  // namespace

int weave_strength(const measure_view &v, int64_t k, int which, const match_limits &lim) {
    const match_measure &m = v.at(k);
    const int64_t cost = m.cost[which];
    if (cost == no_cost) return 0;
    const int64_t links[3] = {2 * k - 1, 2 * k, -1};  // p, c; n joins fields that are not adjacent
    const auto strong = [&](int w) { return vouched(v, k, w, lim); };
    if (strong(which)) return 2;
    if (links[which] >= 0 && boundary(v, links[which], lim)) return 0;
    // Where the cadence vouches for another field, it is that one.
    for (int w = 0; w < 2; ++w)
        if (w != which && strong(w)) return 0;
    if (!near_clean(v, which == cost_n ? 2 * k : links[which], cost, lim)) return 0;
    // The weaves of one first field share its still detail, so between
    // them only motion counts. Two fields of one picture weave as well as
    // the best weave of that first field, within 1/32; and the other
    // adjacent field weaves clearly worse, as the next moment of plain video
    // would not.
    const auto clearly_worse = [&](int64_t other) { return 32 * other > 33 * cost + 32 * lim.slack; };
    // The next frame's field is three fields away: one picture only when
    // the weave with it is far the best, as where the field order is not
    // what the stream says.
    if (which == cost_n)
        for (const int w : {cost_p, cost_c})
            if (m.cost[w] != no_cost && 8 * m.cost[w] <= 9 * cost + 8 * lim.slack) return 0;
    for (int w = 0; w < 3; ++w) {
        const int64_t other = m.cost[w];
        if (w == which || other == no_cost) continue;
        if (32 * cost > 33 * other + 32 * lim.slack) return 0;
        if (w != cost_n && !clearly_worse(other)) return 0;
    }
    // At the start of the stream there is no previous field to contrast
    // with: the next frame's takes its place.
    if (which == cost_c && m.cost[cost_p] == no_cost && m.cost[cost_n] != no_cost && !clearly_worse(m.cost[cost_n]))
        return 0;
    return 1;
}

namespace {

// With no clean weave nearby to compare with (progressive video such as
// credits or 30p titles, or plain interlaced video), a frame whose own
// fields weave at most a quarter as combed as with either neighbour's is
// one picture, as no moment of interlaced video is; a picture too flat to
// comb beyond the slack stays rebuilt. Only the weave is
// chosen so: the runs of fields, and so the frames dropped, stay those of
// single moments.
bool progressive_own(const measure_view &v, int64_t k, const match_limits &lim) {
    const match_measure &m = v.at(k);
    const int64_t cost = m.cost[cost_c];
    if (cost == no_cost || clean_level(v, 2 * k, -1, lim) != no_cost || clean_level(v, 2 * k, 1, lim) != no_cost)
        return false;
    int measured = 0;
    for (const int w : {cost_p, cost_n}) {
        if (m.cost[w] == no_cost) continue;
        if (4 * (cost + lim.slack) > m.cost[w]) return false;
        ++measured;
    }
    // Its second field vouched for as one picture with the next frame's
    // first field, which it does not repeat: an orphan beside a cut.
    return measured > 0 && !(vouched(v, k + 1, cost_p, lim) && !repeats(v, 2 * k, lim));
}

}  // namespace

bool clean_link(const measure_view &v, int64_t i, const match_limits &lim) {
    return i >= 0 && v.has((i + 1) / 2) && weave_strength(v, (i + 1) / 2, i % 2 == 0 ? cost_c : cost_p, lim) > 0;
}

field_run run_of(const measure_view &v, int64_t k, const match_limits &lim, bool complete) {
    field_run run{2 * k, 2 * k, false};
    while (run.first > 0 && clean_link(v, run.first - 1, lim)) --run.first;
    // Stopped at a link that was not measured: the ring's oldest frame.
    if (run.first > 0 && link_cost(v, run.first - 1) == no_cost) run.truncated = true;
    while (clean_link(v, run.last, lim)) ++run.last;
    if (!complete && run.last == 2 * v.end - 1) run.truncated = true;
    return run;
}

int64_t run_excess(const field_run &run) {
    const int64_t fields = run.last - run.first + 1;
    const int64_t firsts = run.last / 2 - (run.first + 1) / 2 + 1;
    // 3:2 gives a film frame 2.5 fields: the run held round(2 L / 5).
    return firsts - (4 * fields + 5) / 10;
}

match_kind choose_match(const measure_view &v, int64_t k, const match_limits &lim, section_kind &section) {
    // A 3:2 cadence has two links of one picture among every five.
    section = section_kind::video;
    for (int64_t i = 2 * k - 4; i <= 2 * k + 4; ++i)
        if (link_cost(v, i) != no_cost && certified(v, i, lim)) {
            section = section_kind::film;
            break;
        }

    const match_measure &m = v.at(k);
    // In the order that wins a tie: the frame's own field first.
    constexpr std::pair<match_kind, int> order[3] = {
        {match_kind::c, cost_c}, {match_kind::p, cost_p}, {match_kind::n, cost_n}};
    // Weaves the cadence vouches for before those the energy alone does.
    match_kind best = match_kind::none;
    int64_t best_cost = 0;
    int best_strength = 0;
    for (const auto &[kind, which] : order) {
        const int strength = weave_strength(v, k, which, lim);
        if (strength == 0) continue;
        if (strength > best_strength || (strength == best_strength && m.cost[which] < best_cost)) {
            best = kind;
            best_cost = m.cost[which];
            best_strength = strength;
        }
    }
    if (best == match_kind::none && progressive_own(v, k, lim)) best = match_kind::c;
    return best;
}

namespace {

// How much frame k's first field changed from its neighbours': the least of
// the changes to the previous and to the next frame.
int64_t alikeness(const measure_view &v, int64_t k) {
    int64_t best = INT64_MAX;
    for (const int64_t j : {k, k + 1})
        if (v.has(j) && j > 0 && v.at(j).change[0] >= 0) best = std::min(best, v.at(j).change[0]);
    return best;
}

}  // namespace

spare_kind spare_of(const measure_view &v, int64_t k, const match_limits &lim, bool complete) {
    const field_run run = run_of(v, k, lim, complete);
    // A run longer than the buffer sees is a still or held picture: any of
    // its frames may go.
    if (run.truncated) return spare_kind::duplicate;
    // A first field alone: an orphan, or a moment of plain video.
    if (run.first == run.last) return spare_kind::orphan;
    // The frames beyond what the run held are its last ones.
    return run.last / 2 - k < run_excess(run) ? spare_kind::duplicate : spare_kind::none;
}

int count_duplicates(const measure_view &v, int64_t first, int64_t end, const match_limits &lim, bool complete) {
    int duplicates = 0;
    for (int64_t k = first; k < end; ++k) duplicates += spare_of(v, k, lim, complete) == spare_kind::duplicate;
    return duplicates;
}

void decide_drops(const measure_view &v, match_decision *d, int count, const match_limits &lim, int32_t &credit,
                  int next_duplicates, bool complete, bool last) {
    // Duplicates first, then orphans, then the rest; the frame most like
    // its neighbour first among equals.
    struct rank {
        int index;
        spare_kind kind;
        int64_t order;
    };
    rank ranks[cycle_len];
    int duplicates = 0, orphans = 0;
    for (int j = 0; j < count; ++j) {
        const int64_t k = d[j].frame;
        ranks[j] = {j, spare_of(v, k, lim, complete), alikeness(v, k)};
        duplicates += ranks[j].kind == spare_kind::duplicate;
        orphans += ranks[j].kind == spare_kind::orphan;
    }
    const auto precedence = [](spare_kind k) { return k == spare_kind::duplicate ? 0 : k == spare_kind::orphan ? 1 : 2; };
    std::stable_sort(ranks, ranks + count, [&](const rank &a, const rank &b) {
        return precedence(a.kind) != precedence(b.kind) ? precedence(a.kind) < precedence(b.kind) : a.order < b.order;
    });

    // Duplicates always go; a frame whose first field stands alone may go
    // or stay (rebuilt), whichever keeps the count; a drawing goes only
    // when nothing else can. The credit (frames dropped beyond one in
    // five) stays within one frame either way.
    const int due = count >= 3 ? 1 : 0;
    int want;
    if (duplicates >= 2) {
        // Both go when the next cycle has none to give back for it.
        want = next_duplicates == 0 || credit < 0 ? 2 : 1;
    } else if (duplicates == 1) {
        want = credit < 0 && orphans > 0 ? 2 : 1;
    } else if (orphans > 0) {
        want = credit > 0 ? 0 : credit < 0 && orphans > 1 ? 2 : 1;
    } else {
        // A drawing that appears once is kept when an earlier cycle dropped
        // one frame more, or the next cycle has two duplicates to make up
        // for it; at the end of the stream it is kept, a frame over.
        want = credit > 0 || (!last && next_duplicates >= 2) || last ? 0 : due;
    }
    const int low = std::max(0, due - 1 - credit), high = std::min(count, due + 1 - credit);
    const int drops = std::clamp(want, low, high);
    credit += drops - due;

    for (int j = 0; j < count; ++j) {
        d[j].kept = true;
        d[j].reason = drop_reason::kept;
    }
    for (int q = 0; q < drops; ++q) {
        match_decision &x = d[ranks[q].index];
        x.kept = false;
        if (ranks[q].kind == spare_kind::none) {
            x.reason = drop_reason::most_alike;
        } else if (x.section == section_kind::video) {
            x.reason = drop_reason::no_pattern;
        } else {
            x.reason = ranks[q].kind == spare_kind::orphan ? drop_reason::orphan : drop_reason::duplicate;
        }
    }
}

void decide_cycle(const measure_view &v, int64_t first, int count, const match_limits &lim, int32_t &credit,
                  bool complete, bool last, const match_hooks *hooks, match_decision *d) {
    for (int j = 0; j < count; ++j) {
        const int64_t k = first + j;
        match_decision &x = d[j];
        x = match_decision{};
        x.frame = k;
        for (int c = 0; c < 3; ++c) x.cost[c] = v.at(k).cost[c];
        x.match = choose_match(v, k, lim, x.section);
        x.kept = true;
        x.reason = drop_reason::kept;
        if (hooks && hooks->on_match) hooks->on_match(hooks->arg, x);
        // A forced match has to be one the buffer can weave.
        if ((x.match == match_kind::p && k == 0) || (x.match == match_kind::n && k + 1 >= v.end))
            x.match = match_kind::none;
    }
    const int64_t next = first + count;
    const int next_duplicates = count_duplicates(v, next, std::min(v.end, next + cycle_len), lim, complete);
    const int32_t credit_before = credit;
    decide_drops(v, d, count, lim, credit, next_duplicates, complete, last);
    if (hooks && hooks->on_cycle) {
        hooks->on_cycle(hooks->arg, d, count);
        // The credit follows the drops the hook left.
        int drops = 0;
        for (int j = 0; j < count; ++j) {
            if (!d[j].kept && d[j].reason == drop_reason::kept) d[j].reason = drop_reason::forced;
            if (d[j].kept) d[j].reason = drop_reason::kept;
            drops += !d[j].kept;
        }
        const int due = count >= 3 ? 1 : 0;
        credit = std::clamp(credit_before + drops - due, -1, 1);
    }
}

// ---- the buffer and the callbacks ----

namespace {

match_state &state_of(fyrn_ctx *ctx) { return *priv_of<tooncine_priv>(ctx).matcher; }

measure_view view_of(const match_state &s) {
    return {s.measures, measure_ring - 1, std::max<int64_t>(0, s.received - measure_ring + 1), s.received};
}

fyrn_image &slot_of(match_state &s, int64_t k) { return s.slots[k % ring_frames]; }

// Bands of rows: enough rows for a band to be worth handing out.
int band_rows(int w) { return std::max(2, 16384 / std::max(w, 1)); }

struct measure_job {
    match_pass pass;
    worker_scratch sums;
};

void measure_band(void *arg, int first_row, int end_row, int worker) {
    auto &job = *static_cast<measure_job *>(arg);
    match_rows(job.pass, *job.sums.part<match_sums>(worker), first_row, end_row);
}

struct weave_job {
    fyrn_image *out;
    const fyrn_image *first_of;
    const fyrn_image *second_of;
    int first_parity;
    bool first_rows;  // also copy the first field (out is another frame)
};

void weave_band(void *arg, int first_row, int end_row, int) {
    const auto &job = *static_cast<const weave_job *>(arg);
    weave_rows(*job.out, *job.first_of, job.second_of, job.first_parity, first_row, end_row, job.first_rows);
}

void trace_cost(char *buf, size_t size, int64_t cost) {
    if (cost == no_cost) {
        std::snprintf(buf, size, "-");
    } else {
        std::snprintf(buf, size, "%" PRId64, cost);
    }
}

void trace_frame(fyrn_ctx *ctx, const match_decision &d) {
    char p[24], c[24], n[24];
    trace_cost(p, sizeof p, d.cost[cost_p]);
    trace_cost(c, sizeof c, d.cost[cost_c]);
    trace_cost(n, sizeof n, d.cost[cost_n]);
    trace(ctx, "MATCH: frame=%" PRId64 " match=%c p=%s c=%s n=%s %s%s%s\n", d.frame, match_letter(d.match), p, c, n,
          d.section == section_kind::film ? "film" : "video", d.kept ? "" : " dropped", d.forced ? " forced" : "");
}

void trace_cycle(fyrn_ctx *ctx, const match_decision *d, int count, int32_t credit) {
    const match_decision *dropped = nullptr;
    int drops = 0;
    for (int j = 0; j < count; ++j)
        if (!d[j].kept) {
            if (!dropped) dropped = &d[j];
            ++drops;
        }
    if (!dropped) {
        trace(ctx, "CYCLE: frames=%" PRId64 "-%" PRId64 " drop=none credit=%d\n", d[0].frame, d[count - 1].frame,
              credit);
        return;
    }
    trace(ctx, "CYCLE: frames=%" PRId64 "-%" PRId64 " drop=%" PRId64 " (%s)%s credit=%d\n", d[0].frame,
          d[count - 1].frame, dropped->frame, drop_reason_name(dropped->reason), drops > 1 ? " and one more" : "",
          credit);
}

void weave(match_state &s, fyrn_image &out, const fyrn_image &first_of, const fyrn_image *second_of,
           bool first_rows = true) {
    weave_job job{&out, &first_of, second_of, s.first_parity, first_rows && &out != &first_of};
    s.run_rows(weave_band, &job, out.height, band_rows(out.width));
}

// The frame whose second field frame k's first field is woven with; null
// to rebuild it. The frame before the cycle is its saved second field.
const fyrn_image *second_of(match_state &s, const match_decision &d, int64_t first) {
    const int64_t k = d.frame;
    switch (d.match) {
    case match_kind::p: return k - 1 < first ? &s.saved[s.saved_now] : &slot_of(s, k - 1);
    case match_kind::c: return &slot_of(s, k);
    case match_kind::n: return &slot_of(s, k + 1);
    case match_kind::none: break;
    }
    return nullptr;
}

// Builds the kept frames of a cycle, mostly in their own slots so that
// nothing is copied that need not be: in reverse order, each frame's
// second field is taken from the slot before it while that one is still
// as it arrived. A weave with the next frame's field, whose slot may
// already have changed, goes into the spare frame; a cycle with two of
// them is built frame by frame into it as it is passed on.
int output_cycle(fyrn_ctx *ctx, const match_decision *d, int count, int64_t first) {
    tooncine_priv &p = priv_of<tooncine_priv>(ctx);
    match_state &s = state_of(ctx);
    const match_hooks *hooks = p.hooks;
    const auto changes = [&](int j) { return j < count && d[j].kept && d[j].match != match_kind::c; };
    int into_out = -1, conflicts = 0;
    for (int j = 0; j < count; ++j)
        if (d[j].kept && d[j].match == match_kind::n && changes(j + 1)) {
            into_out = j;
            ++conflicts;
        }
    const bool in_place = conflicts <= 1;
    // The last frame's second field, before anything changes it, for the
    // first frame of the next cycle.
    const int next = 1 - s.saved_now;
    const fyrn_image &last = slot_of(s, first + count - 1);
    weave(s, s.saved[next], last, &last, false);
    if (in_place) {
        if (into_out >= 0) weave(s, s.out, slot_of(s, first + into_out), second_of(s, d[into_out], first));
        for (int j = count - 1; j >= 0; --j)
            if (changes(j) && j != into_out) {
                fyrn_image &slot = slot_of(s, d[j].frame);
                weave(s, slot, slot, second_of(s, d[j], first));
            }
    }
    for (int j = 0; j < count; ++j) {
        if (hooks && hooks->on_output) hooks->on_output(hooks->arg, d[j]);
        if (!d[j].kept) continue;
        fyrn_image &slot = slot_of(s, d[j].frame);
        fyrn_image *frame = &slot;
        if (!in_place || j == into_out) {
            if (!in_place) weave(s, s.out, slot, second_of(s, d[j], first));
            s.out.interlaced = slot.interlaced;
            frame = &s.out;
        }
        ++s.out_count;
        ++p.out_count;
        if (!ctx->out_image(ctx, frame)) return 0;
    }
    s.saved_now = next;
    return 1;
}

// Decides and passes on the count frames from s.next_cycle on.
int run_cycle(fyrn_ctx *ctx, int count, bool complete, bool last) {
    tooncine_priv &p = priv_of<tooncine_priv>(ctx);
    match_state &s = state_of(ctx);
    const match_hooks *hooks = p.hooks;
    match_decision *d = s.cycle;
    decide_cycle(view_of(s), s.next_cycle, count, s.limits, s.credit, complete, last, hooks, d);
    if (p.debug) {
        for (int j = 0; j < count; ++j) trace_frame(ctx, d[j]);
        trace_cycle(ctx, d, count, s.credit);
    }
    const int64_t first = s.next_cycle;
    s.next_cycle += count;
    p.buffered = static_cast<int32_t>(s.received - s.next_cycle);
    return output_cycle(ctx, d, count, first);
}

void reset_stream(tooncine_priv &p, match_state &s) {
    s.received = 0;
    s.next_cycle = 0;
    s.credit = 0;
    s.out_count = 0;
    p.buffered = 0;
    p.out_count = 0;
}

}  // namespace

int match_process(fyrn_ctx *ctx, fyrn_image *image) {
    tooncine_priv &p = priv_of<tooncine_priv>(ctx);
    match_state &s = state_of(ctx);
    if (!image->interlaced && !p.progressive_warned) {
        ctx->services.log_warning("[%s] Warning: Input frame marked as progressive, processing may be inaccurate!\n",
                                  module_name);
        p.progressive_warned = 1;
    }
    // Only a later stage that refused a frame leaves the ring full.
    if (s.received - s.next_cycle >= ring_frames - 1) return 0;

    const int64_t k = s.received;
    fyrn_image &slot = slot_of(s, k);
    measure_job job{{image, k > 0 ? &slot_of(s, k - 1) : nullptr, &slot, s.levels, s.first_parity}, s.band_sums};
    for (int w = 0; w < s.workers; ++w) *s.band_sums.part<match_sums>(w) = match_sums{};
    s.run_rows(measure_band, &job, image->height, band_rows(image->width));
    match_sums total{};
    for (int w = 0; w < s.workers; ++w) {
        const match_sums &sums = *s.band_sums.part<match_sums>(w);
        total.cost_p += sums.cost_p;
        total.cost_c += sums.cost_c;
        total.cost_n += sums.cost_n;
        total.change_first += sums.change_first;
        total.change_second += sums.change_second;
    }
    slot.interlaced = image->interlaced;
    match_measure &m = s.measures[k & (measure_ring - 1)];
    const bool first = k == 0;
    m.cost[cost_p] = first ? no_cost : total.cost_p;
    m.cost[cost_c] = total.cost_c;
    m.cost[cost_n] = no_cost;
    m.change[0] = first ? no_cost : total.change_first;
    m.change[1] = first ? no_cost : total.change_second;
    if (!first) s.measures[(k - 1) & (measure_ring - 1)].cost[cost_n] = total.cost_n;
    ++s.received;
    p.buffered = static_cast<int32_t>(s.received - s.next_cycle);

    if (s.received >= s.next_cycle + cycle_len + lookahead) return run_cycle(ctx, cycle_len, false, false);
    return 1;
}

int match_flush(fyrn_ctx *ctx, fyrn_image *) {
    tooncine_priv &p = priv_of<tooncine_priv>(ctx);
    match_state &s = state_of(ctx);
    int result = 1;
    while (result && s.next_cycle < s.received) {
        const int count = static_cast<int>(std::min(cycle_len, s.received - s.next_cycle));
        result = run_cycle(ctx, count, true, s.next_cycle + count == s.received);
    }
    reset_stream(p, s);
    return result;
}

int match_close(fyrn_ctx *ctx) {
    tooncine_priv &p = priv_of<tooncine_priv>(ctx);
    if (p.matcher) {
        ctx->services.mem_free(p.matcher->sums_block);
        ctx->services.mem_free(p.matcher);
    }
    p.matcher = nullptr;
    return 1;
}

int match_init(fyrn_ctx *ctx) {
    const fyrn_host &host = ctx->services;
    tooncine_priv &p = priv_of<tooncine_priv>(ctx);
    // One block: the state, then the pixels of the ring, the spare frame
    // and the two saved second fields.
    const int64_t frame_bytes = 3 * int64_t{ctx->width} * ctx->height;
    const int64_t head = (static_cast<int64_t>(sizeof(match_state)) + 63) / 64 * 64;
    const int64_t frames = ring_frames + 3;
    const bool fits = frame_bytes >= 0 && frame_bytes <= (INT32_MAX - head) / frames;
    auto *block = static_cast<uint8_t *>(
        host.mem_alloc(fits ? fyrn_size(head + frames * frame_bytes) : fyrn_size_overflow, module_name));
    auto *s = reinterpret_cast<match_state *>(block);
    uint8_t *pixels = block + head;
    for (fyrn_image &slot : s->slots) pixels = host.init_image(&slot, ctx->width, ctx->height, pixels);
    pixels = host.init_image(&s->out, ctx->width, ctx->height, pixels);
    pixels = host.init_image(&s->saved[0], ctx->width, ctx->height, pixels);
    host.init_image(&s->saved[1], ctx->width, ctx->height, pixels);
    s->saved_now = 0;
    s->workers = host.worker_count();
    s->run_rows = host.run_rows;
    s->sums_block = static_cast<uint8_t *>(
        host.mem_alloc(fyrn_size(worker_scratch_bytes(s->workers, sizeof(match_sums))), module_name));
    s->band_sums = worker_scratch::place(s->sums_block, sizeof(match_sums));
    s->levels = match_levels_of(p.noise);
    s->limits = match_limits_of(ctx->width, ctx->height);
    s->first_parity = p.bottom_first ? 1 : 0;
    p.matcher = s;
    reset_stream(p, *s);
    return 1;
}

}  // namespace tooncine
