// tooncine field matching: the rules (see tooncine_match_rules.h).
//
// A pair of adjacent fields is known to be of one picture when a field next
// to them of the same parity repeats one of them: the third field of a 3:2
// picture, or a still scene. Their comb energy is then the energy of a clean
// weave in that part of the clip, fine detail included. A weave is taken as
// clean when it is such a pair, or when its energy is alike that of the
// clean one nearest before or after it. Of the clean weaves of a frame the
// one with the least energy is chosen; a frame with none is rebuilt from its
// first field, or dropped when its cycle has a frame to spare. So a break
// in the cadence is followed at the next frames, and an orphan field is
// never woven with a field of another picture.
#include "modules/tooncine_match_rules.h"

#include <algorithm>
#include <utility>

namespace tooncine {

match_limits match_limits_of(int width, int height) {
    const int64_t area = int64_t{width} * height;
    return {area / repeat_area, area / slack_area};
}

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
    return level != no_cost && within(cost, level, alike, lim.slack);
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
    return level == no_cost || within(m.cost[w], level, inferred_max, lim.slack);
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
    const auto clearly_worse = [&](int64_t other) { return !within(other, cost, best_of_first, lim.slack); };
    // The next frame's field is three fields away: one picture only when
    // the weave with it is far the best, as where the field order is not
    // what the stream says.
    if (which == cost_n)
        for (const int w : {cost_p, cost_c})
            if (m.cost[w] != no_cost && within(m.cost[w], cost, alike, lim.slack)) return 0;
    for (int w = 0; w < 3; ++w) {
        const int64_t other = m.cost[w];
        if (w == which || other == no_cost) continue;
        if (!within(cost, other, best_of_first, lim.slack)) return 0;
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
// comb beyond the slack stays rebuilt, and so does a frame with only one
// neighbour to tell it by (the ends of the stream). Only the weave is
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
        if (!within(cost + lim.slack, m.cost[w], own_weave_progressive)) return false;
        ++measured;
    }
    // Its second field vouched for as one picture with the next frame's
    // first field, which it does not repeat: an orphan beside a cut.
    return measured == 2 && !(vouched(v, k + 1, cost_p, lim) && !repeats(v, 2 * k, lim));
}

// Progressive video whose picture combs by itself (one-sample detail
// everywhere, as in a game of life) weaves its own fields barely cleaner
// than the previous frame's, so no single comb figure tells it from
// interlaced video. Over time it does. The weave of frame j's first field
// with frame j + 1's second, and that of frame j + 1's first field with
// frame j's second, weave the same two pictures where each frame is one,
// so they comb alike, where for interlaced video the one spans three
// moments and the other one; and at every frame around frame k its own
// weave is the cleaner one, against the mean of the weaves across both of
// its frame boundaries, so that a picture combing less from moment to
// moment (a life dying out) does not pass for one.
bool detailed_progressive(const measure_view &v, int64_t k, const match_limits &lim) {
    if (clean_level(v, 2 * k, -1, lim) != no_cost || clean_level(v, 2 * k, 1, lim) != no_cost) return false;
    for (int64_t j = k - detail_window; j <= k + detail_window; ++j) {
        if (!v.has(j) || !v.has(j + 1)) return false;
        const match_measure &m = v.at(j);
        const int64_t before = m.cost[cost_p], own = m.cost[cost_c], next = m.cost[cost_n];
        const int64_t after = v.at(j + 1).cost[cost_p];
        if (before == no_cost || own == no_cost || next == no_cost || after == no_cost) return false;
        if (!within(next, after, same_pictures) || !within(after, next, same_pictures)) return false;
        if (!within(2 * (own + lim.slack), before + after, own_weave_detailed)) return false;
    }
    return !(vouched(v, k + 1, cost_p, lim) && !repeats(v, 2 * k, lim));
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

match_kind choose_match(const measure_view &v, int64_t k, const match_limits &lim, section_kind &section,
                        match_kind cadence) {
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
    bool cadence_ties = false;  // the cadence's weave is as strong and as cheap as the best
    for (const auto &[kind, which] : order) {
        const int strength = weave_strength(v, k, which, lim);
        if (strength == 0) continue;
        if (strength > best_strength || (strength == best_strength && m.cost[which] < best_cost)) {
            best = kind;
            best_cost = m.cost[which];
            best_strength = strength;
            cadence_ties = kind == cadence;
        } else if (strength == best_strength && m.cost[which] == best_cost && kind == cadence) {
            cadence_ties = true;
        }
    }
    // Where the measures cannot tell the weaves apart, the one five frames
    // back took is the cadence's.
    if (cadence_ties) best = cadence;
    if (best == match_kind::none && (progressive_own(v, k, lim) || detailed_progressive(v, k, lim)))
        best = match_kind::c;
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
    int drops = std::clamp(want, low, high);
    // A cycle a hook holds for film loses a frame, whatever the credit
    // says, and never a second drawing: more only where it has frames to
    // spare. The credit keeps within a frame.
    bool one = false;
    for (int j = 0; j < count; ++j) one = one || d[j].one_drop;
    if (one && count > 0) drops = std::clamp(drops, 1, std::max(1, duplicates + orphans));
    credit = std::clamp(credit + drops - due, -1, 1);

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
                  bool complete, bool last, const match_hooks *hooks, match_decision *d, match_kind *cadence) {
    for (int j = 0; j < count; ++j) {
        const int64_t k = first + j;
        match_decision &x = d[j];
        x = match_decision{};
        x.frame = k;
        for (int c = 0; c < 3; ++c) x.cost[c] = v.at(k).cost[c];
        x.match = choose_match(v, k, lim, x.section, cadence ? cadence[j] : match_kind::none);
        x.kept = true;
        x.reason = drop_reason::kept;
        const match_kind own = x.match;
        if (hooks && hooks->on_match) hooks->on_match(hooks->arg, x);
        // A forced match has to be one the buffer can weave.
        if ((x.match == match_kind::p && k == 0) || (x.match == match_kind::n && k + 1 >= v.end))
            x.match = match_kind::none;
        if (x.match != own && x.match != match_kind::none) {
            const field_run run = run_of(v, k, lim, complete);
            const int which = x.match == match_kind::p ? cost_p : x.match == match_kind::c ? cost_c : cost_n;
            x.doubt = run.first == run.last && !run.truncated ? weave_doubt::orphan
                      : weave_strength(v, k, which, lim) == 0 ? weave_doubt::combed
                                                               : weave_doubt::none;
        }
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
    if (cadence)
        for (int j = 0; j < count; ++j) cadence[j] = d[j].match;
}

// ---- rules on decisions ----

// Whether a frame j frames after a duplicate (mod 5) fits the 3:2 pattern
// of that duplicate: the frame after it weaves with the previous frame's
// field (p), the next holds a three-field picture whose first field is the
// previous frame's too (p and c weave alike), the two after weave their
// own fields. Costs decide rather than the weave chosen, so that a drawing
// held over two pictures, where several weave alike, still fits. A frame
// rebuilt from one field or woven with the next, a kept frame where the
// pattern has the duplicate, and an orphan mean a cut.
bool on_pattern(const match_decision &d, int64_t j) {
    if (!d.kept) return d.reason != drop_reason::orphan;
    if (d.match != match_kind::p && d.match != match_kind::c) return false;
    const int64_t *cost = d.cost;
    const bool measured = cost[0] >= 0 && cost[1] >= 0;
    const bool p_alike = measured && within(cost[0], cost[1], alike);
    const bool c_alike = measured && within(cost[1], cost[0], alike);
    const bool p_clean = d.match == match_kind::p || p_alike;
    const bool c_clean = d.match == match_kind::c || c_alike;
    switch (j) {
    case 1: return p_clean;
    case 2: return p_alike && c_alike;
    case 3:
    case 4: return c_clean;
    default: return false;
    }
}

// The frame's own weave is twice as clean as either neighbour's (one not
// measured, at the ends of the stream, does not count against it); with
// `strict` the weave with the previous frame must have been measured.
bool own_weave_clean(const match_decision &d, bool strict) {
    const int64_t *cost = d.cost;  // p, c, n
    if (cost[1] < 0 || (cost[0] < 0 && (strict || cost[2] < 0))) return false;
    auto worse = [&](int64_t other) { return other < 0 || within(cost[1], other, own_weave_video); };
    return worse(cost[0]) && worse(cost[2]);
}

}  // namespace tooncine
