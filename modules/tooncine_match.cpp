// tooncine field matching (match=1): the buffer that holds the frames
// while the rules (tooncine_match_rules.cpp) decide them, the measures of
// each arriving frame, the weaves passed on and the callbacks.
#include "modules/tooncine_match.h"

#include <algorithm>
#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "modules/tooncine.h"
#include "modules/tooncine_summary.h"

namespace tooncine {

namespace {

// Frames measured beyond a cycle before it is decided: enough for the reach
// of its last frame (reach / 2 frames, and one more for the repeats).
constexpr int64_t lookahead = 5;
// Frames held: the one before a cycle, the cycle and the lookahead.
constexpr int ring_frames = static_cast<int>(1 + cycle_len + lookahead + 1);
constexpr int64_t measure_ring = 32;
static_assert(measure_ring >= 2 * (cycle_len + lookahead) + reach, "the measures ring is too short");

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
    match_kind cadence[cycle_len];  // the matches of the last cycle decided
    uint8_t *sums_block;
    worker_scratch band_sums;  // a match_sums for each worker, in sums_block
    int workers;
    void (*run_rows)(fyrn_rows_fn job, void *arg, int rows, int min_rows);
    match_levels levels;
    // Frame k converted back to the stream's chroma format, in chroma[k % 2].
    fyrn_planar chroma[2];
    // At 16 bits, frame k's luma and chroma as 8-bit code values, measured
    // in byte lanes: coded[k % 2] and chroma_levels[k % 2].
    fyrn_image coded[2];
    fyrn_planar chroma_levels[2];
    bool deep;
    int mpeg1;  // the stream's chroma siting
    void (*to_planar)(fyrn_planar *dst, const fyrn_image *src, int mpeg1);
    match_limits limits;
    int first_parity;
    int64_t received;    // frames since the start of the stream
    int64_t next_cycle;  // first frame of the cycle to decide next
    int32_t credit;      // frames dropped beyond one in five so far, -1 ... 1
    int32_t out_count;   // frames passed on since the stream began
    run_summary summary;  // of the stream so far
    run_summary ended;    // of the last stream that ended well, for close
    bool has_ended;
};

trace_counts match_counts(const match_state &s) {
    return {s.out_count, static_cast<int32_t>(s.received - s.next_cycle)};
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

struct level_job {
    const fyrn_image *frame;
    const fyrn_planar *chroma;
    fyrn_image *levels;
    fyrn_planar *chroma_levels;
    fyrn_image *slot;  // receives the frame's rows as they are converted
};

// Each band also stores its rows of the frame in the slot, a block of rows
// a plane: copied on the workers, not whole on the calling thread, and
// while the rows are still in the cache for their conversion.
void level_band(void *arg, int first_row, int end_row, int) {
    const auto &job = *static_cast<const level_job *>(arg);
    const fyrn_image &frame = *job.frame;
    const size_t row_bytes = static_cast<size_t>(frame.width) * 2;
    const size_t at = static_cast<size_t>(first_row) * row_bytes;
    const size_t bytes = static_cast<size_t>(end_row - first_row) * row_bytes;
    std::memcpy(job.slot->y_plane + at, frame.y_plane + at, bytes);
    std::memcpy(job.slot->cb_plane + at, frame.cb_plane + at, bytes);
    std::memcpy(job.slot->cr_plane + at, frame.cr_plane + at, bytes);
    level_rows(frame, *job.chroma, *job.levels, *job.chroma_levels, first_row, end_row);
}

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
        summary_add(s.summary, d[j]);
        if (!d[j].kept) continue;
        fyrn_image &slot = slot_of(s, d[j].frame);
        fyrn_image *frame = &slot;
        if (!in_place || j == into_out) {
            if (!in_place) weave(s, s.out, slot, second_of(s, d[j], first));
            s.out.interlaced = slot.interlaced;
            frame = &s.out;
        }
        ++s.out_count;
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
    decide_cycle(view_of(s), s.next_cycle, count, s.limits, s.credit, complete, last, hooks, d, s.cadence);
    if (p.debug) {
        for (int j = 0; j < count; ++j) trace_frame(ctx, d[j]);
        trace_cycle(ctx, d, count, s.credit);
    }
    const int64_t first = s.next_cycle;
    s.next_cycle += count;
    return output_cycle(ctx, d, count, first);
}

void reset_stream(match_state &s) {
    for (match_kind &m : s.cadence) m = match_kind::none;
    s.received = 0;
    s.next_cycle = 0;
    s.credit = 0;
    s.out_count = 0;
    s.summary = run_summary{};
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
    // The chroma as the stream carried it, whole before any line of it is
    // measured against the lines around it.
    s.to_planar(&s.chroma[k % 2], image, s.mpeg1);
    measure_job job{{image, k > 0 ? &slot_of(s, k - 1) : nullptr, &slot, s.levels, s.first_parity,
                     &s.chroma[k % 2], &s.chroma[(k + 1) % 2]},
                    s.band_sums};
    if (s.deep) {
        // The measures of the 8-bit code values, in byte lanes; the frame
        // itself goes into its slot whole, band by band.
        level_job to_levels{image, &s.chroma[k % 2], &s.coded[k % 2], &s.chroma_levels[k % 2], &slot};
        s.run_rows(level_band, &to_levels, image->height, band_rows(image->width));
        job.pass = {&s.coded[k % 2], k > 0 ? &s.coded[(k + 1) % 2] : nullptr, nullptr, s.levels, s.first_parity,
                    &s.chroma_levels[k % 2], &s.chroma_levels[(k + 1) % 2]};
    }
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

    if (s.received >= s.next_cycle + cycle_len + lookahead) return run_cycle(ctx, cycle_len, false, false);
    return 1;
}

int match_flush(fyrn_ctx *ctx, fyrn_image *) {
    match_state &s = state_of(ctx);
    int result = 1;
    while (result && s.next_cycle < s.received) {
        const int count = static_cast<int>(std::min(cycle_len, s.received - s.next_cycle));
        result = run_cycle(ctx, count, true, s.next_cycle + count == s.received);
    }
    // What the run did, said when the filter closes, after any warning of
    // the files.
    if (result) {
        s.ended = s.summary;
        s.has_ended = true;
    }
    reset_stream(s);
    return result;
}

int match_close(fyrn_ctx *ctx, bool report) {
    tooncine_priv &p = priv_of<tooncine_priv>(ctx);
    if (p.matcher && p.matcher->has_ended && report) {
        char text[1024];
        summary_text(p.matcher->ended, text, sizeof text);
        ctx->services.log_info("%s", text);
    }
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
    // and the two saved second fields, then the newest frame and the one
    // before it in the stream's own format. Streams of no planar format are
    // measured as 4:2:0.
    fyrn_planar layout{};
    int format = ctx->stream.chroma_format;
    const int depth = frame_depth(ctx);
    if (host.init_planar_depth(&layout, format, ctx->width, ctx->height, depth, nullptr), layout.frame_size < 0) {
        format = fyrn_chroma_420;
        host.init_planar_depth(&layout, format, ctx->width, ctx->height, depth, nullptr);
    }
    size_t planar_bytes =
        layout.frame_size < 0 ? fyrn_size_max : fyrn_size_mul(2, static_cast<size_t>(layout.frame_size));
    // At 16 bits two frames and two planar frames more, of 8 bits.
    const bool deep = depth == fyrn_depth_16;
    if (deep) {
        fyrn_planar small{};
        host.init_planar(&small, format, ctx->width, ctx->height, nullptr);
        planar_bytes = fyrn_size_add(planar_bytes, frames_bytes(host, 2, ctx->width, ctx->height));
        planar_bytes = fyrn_size_add(planar_bytes, small.frame_size < 0
                                                       ? fyrn_size_max
                                                       : fyrn_size_mul(2, static_cast<size_t>(small.frame_size)));
    }
    const size_t head = (sizeof(match_state) + 63) / 64 * 64;
    const size_t frames = ring_frames + 3;
    auto *block = static_cast<uint8_t *>(host.mem_alloc_size(
        fyrn_size_add(fyrn_size_add(head, frames_bytes(host, frames, ctx->width, ctx->height, depth)), planar_bytes),
        module_name));
    auto *s = reinterpret_cast<match_state *>(block);
    uint8_t *pixels = block + head;
    const int w = ctx->width, h = ctx->height;
    for (fyrn_image &slot : s->slots) pixels = host.init_image_depth(&slot, w, h, depth, pixels);
    pixels = host.init_image_depth(&s->out, w, h, depth, pixels);
    pixels = host.init_image_depth(&s->saved[0], w, h, depth, pixels);
    pixels = host.init_image_depth(&s->saved[1], w, h, depth, pixels);
    for (fyrn_planar &c : s->chroma) pixels = host.init_planar_depth(&c, format, w, h, depth, pixels);
    s->deep = deep;
    if (deep) {
        for (fyrn_image &l : s->coded) pixels = host.init_image(&l, w, h, pixels);
        for (fyrn_planar &c : s->chroma_levels) pixels = host.init_planar(&c, format, w, h, pixels);
    }
    s->mpeg1 = ctx->stream.chroma_mpeg1;
    s->to_planar = host.to_planar;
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
    reset_stream(*s);
    return 1;
}

}  // namespace tooncine
