// toonframe: deinterlaces only the areas of a frame that are combed and move.
//
// A window of three frames (previous, current, next) delays the stream by one
// frame. For the current frame a mask of the combed, moving positions is
// built, one row for each row pair, by one of two rules, and then turned
// into the output by one of five modes, in the planes of the frame object
// about to be passed on; positions outside the mask keep the frame's
// values. The arithmetic is in toonframe_kernels.cpp.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "host/fyrn.h"
#include "modules/toonframe_kernels.h"

namespace {

constexpr const char *module_name = "toonframe";

// The smart mode searches six columns to either side of the missing pixel.
constexpr int smart_min_width = 12;
constexpr int min_height = 4;

enum deint_mode : int32_t { mode_show = 0, mode_smart = 1, mode_simple = 2, mode_blend = 3, mode_temporal = 4 };
enum detect_rule : int32_t { detect_vector = 0, detect_fields = 1 };

struct toonframe_priv {
    int32_t mode;
    int32_t noise;
    int32_t motion;
    int32_t force;
    int32_t min_ill;
    int32_t grow_mask;
    int32_t debug;
    int32_t detect;
    int32_t progressive_warned;
    fyrn_image window[3];  // previous, current and next frame, as the slots rotate
    int32_t pending;       // frames received and not yet passed on
    int32_t write_slot;    // receives the next input frame
    int32_t center_slot;   // the next frame to pass on
    int32_t filled;        // slots that hold a frame of the current window
    int32_t emitted;       // frames of the current window passed on
    int32_t flushing;      // 1 while flush stands a copy in for the next frame
    uint8_t *block;        // the three slots' planes
    uint8_t *mask;         // one row for each row pair of a frame
    // Per-worker scratch of the band jobs, worker_count() of each.
    int32_t workers;
    int32_t *spread;       // one row of motion sums
    uint8_t *widen_rows;   // the rows widen_band works in
    int64_t *counts;       // marks counted, count_stride apart
    uint8_t *field_rows;   // the rows detect_fields_band works in
};

// Each worker's count on a cache line of its own.
constexpr int count_stride = 8;

// ---- parameters and help ----

enum class help_kind { enumeration, integer, boolean };

struct param_text {
    help_kind kind;
    const char *title;
    const char *description;
    int min, max;
};

// Parallel to the parameter table below, row for row.
constexpr param_text param_texts[] = {
    {help_kind::enumeration, "Deinterlacing mode", "", 0, 4},
    {help_kind::integer, "Noise threshold for the interlacing detector",
     "If you see too much false interlacing, increase this value.", 0, 12192},
    {help_kind::integer, "Motion detection sensitivity",
     "With smaller values more areas will be consider as moving\n"
     "and get deinterlaced. The 0 value disables motion detection.",
     0, 65025},
    {help_kind::boolean, "Disable the interlacing detection", "All moving areas will be deinterlaced.",
     0, 1},
    {help_kind::integer, "Minimum interlacing level to perform deinterlacing",
     "The 0 value means deinterlace all frames.", 0, 1000},
    {help_kind::integer, "Expand detected interlaced area by this amount of pixels", "", 0,
     2147483647},
    {help_kind::boolean, "Enable debug information", "", 0, 1},
    {help_kind::enumeration, "Interlacing detection rule",
     "1 never takes a frame whose two fields show one picture for\n"
     "combing: luma combs count near positions where both fields changed\n"
     "since the neighbouring frames (by the root of 'motion'), and a\n"
     "frame whose own weave combs clearly less than its weaves with the\n"
     "neighbouring fields is left whole.",
     0, 1},
};

void help_param(const fyrn_param *row, const fyrn_printer *p);

constexpr fyrn_param params[] = {
    {"mode", mode_smart, offsetof(toonframe_priv, mode), help_param},
    {"noise", 8, offsetof(toonframe_priv, noise), help_param},
    {"motion", 64, offsetof(toonframe_priv, motion), help_param},
    {"force", 0, offsetof(toonframe_priv, force), help_param},
    {"min_ill", 0, offsetof(toonframe_priv, min_ill), help_param},
    {"grow_mask", 2, offsetof(toonframe_priv, grow_mask), help_param},
    {"debug", 0, offsetof(toonframe_priv, debug), help_param},
    {"detect", detect_vector, offsetof(toonframe_priv, detect), help_param},
    {nullptr, 0, 0, nullptr},
};
static_assert(std::size(params) == std::size(param_texts) + 1);

void help_param(const fyrn_param *row, const fyrn_printer *p) {
    const param_text &t = param_texts[row - params];
    switch (t.kind) {
    case help_kind::enumeration:
        if (row->offset == offsetof(toonframe_priv, detect))
            p->print_enum(row->name, t.title, t.description, row->def, 2, 0,
                          "- colour vector combing in one row, moving over three frames;", 1,
                          "- field rule: luma combing where both fields changed.");
        else
            p->print_enum(row->name, t.title, t.description, row->def, 5, 0,
                          "- just mark interlaced areas;", 1, "- smart linear interpolation;", 2,
                          "- simple linear interpolation;", 3, "- blend fields together;", 4,
                          "- temporal interpolation from the neighbouring fields.");
        break;
    case help_kind::integer:
        p->print_int(row->name, t.title, t.description, row->def, t.min, t.max);
        break;
    case help_kind::boolean:
        p->print_bool(row->name, t.title, t.description, row->def, "", "");
        break;
    }
}

void help(const fyrn_printer *p) {
    p->print_module(module_name, fyrn_version, fyrn_author,
                    "Cartoon-oriented area based deinterlace filter",
                    "This filter interpolates or blends fields\n"
                    "in moving areas of an interlaced video.",
                    params);
}

// ---- the window ----

toonframe_priv &priv_of(fyrn_ctx *ctx) { return *static_cast<toonframe_priv *>(ctx->priv); }

struct mode_entry {
    toonframe::mode_fn apply;
    const char *suffix;
};

constexpr mode_entry modes[] = {
    {toonframe::deint_show_band, " (deint_show)"},
    {toonframe::deint_smart_band, " (deint_smart)"},
    {toonframe::deint_simple_band, " (deint_simple)"},
    {toonframe::deint_blend_band, " (deint_blend)"},
    {nullptr, " (deint_temporal)"},  // deint_temporal_band, which also reads the neighbours
};

// ---- band jobs ----

// Bands shorter than this cost more to hand out than they save. A band's
// own work also goes in steps of it, every stage over the same few rows in
// turn, so that the rows one stage writes are still in the cache for the
// next.
constexpr int step_pairs = 8;

struct frame_job {
    toonframe_priv *d;
    const fyrn_image *src;  // the frame to store (copy_band)
    fyrn_image *dst;        // the window slot it goes to (copy_band)
    fyrn_image *f;          // the output
    const fyrn_image *c;    // the centre frame
    const fyrn_image *prev, *next;  // its neighbours in the window
    bool mask;              // build the mask (mask_band)
    bool apply;             // widen it and apply the mode (mask_band)
};

void copy_band(void *arg, int first, int end, int) {
    const frame_job &job = *static_cast<const frame_job *>(arg);
    const ptrdiff_t w = job.src->width;
    const ptrdiff_t from = 2 * first * w;
    const size_t bytes = static_cast<size_t>(2 * (end - first) * w);
    std::memcpy(job.dst->y_plane + from, job.src->y_plane + from, bytes);
    std::memcpy(job.dst->cb_plane + from, job.src->cb_plane + from, bytes);
    std::memcpy(job.dst->cr_plane + from, job.src->cr_plane + from, bytes);
}

// Every stage of a pair reads only rows of the window frames and writes only
// the pair's own row of the mask and its own rows of f: the bands are
// independent.
void mask_band(void *arg, int first, int end, int worker) {
    const frame_job &job = *static_cast<const frame_job *>(arg);
    toonframe_priv &d = *job.d;
    fyrn_image &f = *job.f;
    const fyrn_image &c = *job.c;
    const int w = c.width, h = c.height;
    int32_t *spread = d.spread + static_cast<ptrdiff_t>(worker) * w;
    uint8_t *widen_rows = d.widen_rows + static_cast<ptrdiff_t>(worker) * toonframe::widen_scratch_bytes(w);
    uint8_t *field_rows = d.field_rows + static_cast<ptrdiff_t>(worker) * toonframe::fields_scratch_bytes(w);
    // A neighbour that is only a copy of the centre frame tells nothing.
    const bool has_prev = d.emitted > 0, has_next = !d.flushing;
    int64_t count = 0;
    toonframe::weave_energy energy;
    for (int p0 = first; p0 < end; p0 += step_pairs) {
        const int p1 = std::min(p0 + step_pairs, end);
        if (job.mask && d.detect == detect_fields) {
            count += toonframe::detect_fields_band(*job.prev, c, *job.next, has_prev, has_next, d.mask, d.noise,
                                                   d.motion, d.force != 0, field_rows, energy, p0, p1);
        } else if (job.mask) {
            count += toonframe::detect_band(c, d.mask, d.noise, d.force != 0, p0, p1);
            if (d.motion > 0) count -= toonframe::motion_band(d.window, d.mask, d.motion, spread, p0, p1);
        }
        if (job.apply) {
            if (d.grow_mask > 0) toonframe::widen_band(d.mask, w, d.grow_mask, widen_rows, p0, p1);
            if (d.mode == mode_temporal) {
                const fyrn_image &pv = *job.prev, &nx = *job.next;
                toonframe::deint_temporal_band(f.y_plane, d.mask, c.y_plane, pv.y_plane, nx.y_plane, has_prev,
                                               has_next, d.noise, w, h, 2 * p0, 2 * p1);
                toonframe::deint_temporal_band(f.cb_plane, d.mask, c.cb_plane, pv.cb_plane, nx.cb_plane, has_prev,
                                               has_next, d.noise, w, h, 2 * p0, 2 * p1);
                toonframe::deint_temporal_band(f.cr_plane, d.mask, c.cr_plane, pv.cr_plane, nx.cr_plane, has_prev,
                                               has_next, d.noise, w, h, 2 * p0, 2 * p1);
            } else {
                const toonframe::mode_fn apply = modes[d.mode].apply;
                apply(f.y_plane, d.mask, c.y_plane, w, h, toonframe::mark_luma, 2 * p0, 2 * p1);
                apply(f.cb_plane, d.mask, c.cb_plane, w, h, toonframe::mark_chroma, 2 * p0, 2 * p1);
                apply(f.cr_plane, d.mask, c.cr_plane, w, h, toonframe::mark_chroma, 2 * p0, 2 * p1);
            }
        }
    }
    int64_t *mine = d.counts + static_cast<ptrdiff_t>(worker) * count_stride;
    mine[0] += count;
    mine[1] += energy.own;
    mine[2] += energy.with_prev;
    mine[3] += energy.with_next;
}

// Returns the marks counted; energy, when given, receives the weave
// energies of the field rule.
int64_t run_bands(fyrn_ctx *ctx, fyrn_rows_fn band, frame_job &job, toonframe::weave_energy *energy = nullptr) {
    toonframe_priv &d = *job.d;
    for (int k = 0; k < d.workers; ++k) std::fill_n(d.counts + k * count_stride, 4, 0);
    ctx->services.run_rows(band, &job, ctx->height / 2, step_pairs);
    int64_t count = 0;
    for (int k = 0; k < d.workers; ++k) {
        const int64_t *sums = d.counts + k * count_stride;
        count += sums[0];
        if (energy) {
            energy->own += sums[1];
            energy->with_prev += sums[2];
            energy->with_next += sums[3];
        }
    }
    return count;
}

void store(fyrn_ctx *ctx, fyrn_image *slot, const fyrn_image *image) {
    frame_job job{&priv_of(ctx), image, slot, nullptr, nullptr, nullptr, nullptr, false, false};
    run_bands(ctx, copy_band, job);
    slot->interlaced = image->interlaced;
}

// Builds the mask of the centre frame, turns it into the output in f and
// passes f on. f's own content is not needed any more: whatever it carried
// is already in the window.
int emit_center(fyrn_ctx *ctx, fyrn_image *f) {
    toonframe_priv &d = priv_of(ctx);
    const fyrn_image &c = d.window[d.center_slot];
    const int64_t area = static_cast<int64_t>(c.width) * c.height;
    const mode_entry &mode = modes[d.mode];

    // Unless the level decides, the mode follows each band's mask at once.
    const bool fields = d.detect == detect_fields;
    const bool level_decides = d.mode != mode_show && d.min_ill > 0;
    frame_job job{&d,   nullptr, nullptr, f, &c, &d.window[(d.center_slot + 2) % 3], &d.window[(d.center_slot + 1) % 3],
                  true, !level_decides};
    toonframe::weave_energy energy;
    int64_t count = run_bands(ctx, mask_band, job, &energy);
    if (fields && toonframe::one_picture(energy, d.emitted > 0, !d.flushing)) {
        // Both fields show one picture: nothing is combed, and what the
        // bands made of their marks is undone.
        std::memset(d.mask, 0, static_cast<size_t>(c.width) * static_cast<size_t>(c.height / 2));
        count = 0;
        if (!level_decides) ctx->services.copy_image(f, &c);
    }
    if (d.debug) {
        const int ill = static_cast<int>(1000 * count / area);
        ctx->services.log_info("[%s] %06ld: ill=%03d", module_name,
                               static_cast<long>(ctx->frame_num) - 1, ill);
    }
    if (level_decides && 1000 * count < area * d.min_ill) {
        ctx->services.copy_image(f, &c);
    } else {
        if (d.debug) ctx->services.log_info("%s", mode.suffix);
        if (level_decides) {
            job.mask = false;
            job.apply = true;
            run_bands(ctx, mask_band, job);
        }
    }
    f->interlaced = c.interlaced;
    if (d.debug) ctx->services.log_info("\n");

    d.center_slot = (d.center_slot + 1) % 3;
    d.pending -= 1;
    d.filled -= 1;
    d.emitted += 1;
    return ctx->out_image(ctx, f);
}

int process_image(fyrn_ctx *ctx, fyrn_image *image) {
    toonframe_priv &d = priv_of(ctx);
    if (!image->interlaced && !d.progressive_warned) {
        ctx->services.log_warning(
            "[%s] Warning: Input frame marked as progressive, processing may be inaccurate!\n",
            module_name);
        d.progressive_warned = 1;
    }
    const bool starts_window = d.pending == 0;
    if (starts_window) d.emitted = 0;
    store(ctx, &d.window[d.write_slot], image);
    d.write_slot = (d.write_slot + 1) % 3;
    d.pending += 1;
    d.filled += 1;
    if (d.filled == 3) return emit_center(ctx, image);
    if (starts_window) {
        // The first frame of a window is also its own previous frame.
        ctx->services.copy_image(&d.window[d.write_slot], image);
        d.write_slot += 1;
        d.center_slot += 1;
        d.filled += 1;
    }
    return 1;
}

int flush(fyrn_ctx *ctx, fyrn_image *image) {
    toonframe_priv &d = priv_of(ctx);
    int result = 1;
    d.flushing = 1;
    while (d.pending > 0 && result) {
        // The most recent frame stands in for the next one that never came.
        while (d.filled <= 2) {
            ctx->services.copy_image(&d.window[d.write_slot], &d.window[(d.write_slot + 2) % 3]);
            d.write_slot = (d.write_slot + 1) % 3;
            d.filled += 1;
        }
        result = emit_center(ctx, image);
    }
    // After a refusal what is still held is dropped: the next window starts empty.
    d.pending = d.write_slot = d.center_slot = d.filled = 0;
    d.flushing = 0;
    return result;
}

int close(fyrn_ctx *ctx) {
    toonframe_priv &d = priv_of(ctx);
    ctx->services.mem_free(d.block);
    ctx->services.mem_free(d.spread);
    ctx->services.mem_free(d.widen_rows);
    ctx->services.mem_free(d.counts);
    ctx->services.mem_free(d.field_rows);
    d.field_rows = nullptr;
    ctx->services.mem_free(d.mask);
    d.counts = nullptr;
    d.mask = nullptr;
    d.block = nullptr;
    d.spread = nullptr;
    d.widen_rows = nullptr;
    return 1;
}

int init(fyrn_ctx *ctx) {
    const fyrn_host &host = ctx->services;
    const int w = ctx->width, h = ctx->height;
    if (h < min_height) {
        host.log_error("[%s] Error: Frame height too small: h=%d < %d !\n", module_name, h,
                       min_height);
        return 0;
    }
    if (h % 2) {
        host.log_error("[%s] Error: Uneven frame height: h=%d !\n", module_name, h);
        return 0;
    }
    toonframe_priv &d = priv_of(ctx);
    if (!host.parse_args(&d, ctx->args, params, module_name)) return 0;
    // A mode outside the table would send the bare mask out as the picture.
    if (d.mode < mode_show || d.mode > mode_temporal) {
        host.log_error("[%s] Error: Unknown deinterlacing mode: mode=%d, must be 0 ... 4 !\n",
                       module_name, d.mode);
        return 0;
    }
    if (d.detect != detect_vector && d.detect != detect_fields) {
        host.log_error("[%s] Error: Unknown detection rule: detect=%d, must be 0 or 1 !\n", module_name,
                       d.detect);
        return 0;
    }
    if (d.mode == mode_smart && w < smart_min_width) {
        host.log_error("[%s] Error: Frame width too small: w=%d < %d !\n", module_name, w,
                       smart_min_width);
        return 0;
    }

    // Every size in 64 bits: a frame too large to hold three times over ends
    // in the out-of-memory exit, never in a short block.
    const int64_t frame_bytes = 3 * static_cast<int64_t>(w) * h;
    d.block = static_cast<uint8_t *>(host.mem_alloc(fyrn_size(3 * frame_bytes), module_name));
    uint8_t *next = d.block;
    for (fyrn_image &slot : d.window) next = host.init_image(&slot, w, h, next);
    d.mask = static_cast<uint8_t *>(host.mem_alloc(fyrn_size(static_cast<int64_t>(w) * (h / 2)), module_name));
    d.workers = host.worker_count();
    const int64_t workers = d.workers;
    d.spread = static_cast<int32_t *>(
        host.mem_alloc(fyrn_size(workers * w * static_cast<int64_t>(sizeof(int32_t))), module_name));
    d.widen_rows = static_cast<uint8_t *>(
        host.mem_alloc(fyrn_size(workers * toonframe::widen_scratch_bytes(w)), module_name));
    d.counts = static_cast<int64_t *>(host.mem_alloc(
        fyrn_size(workers * count_stride * static_cast<int64_t>(sizeof(int64_t))), module_name));
    if (d.detect == detect_fields)
        d.field_rows = static_cast<uint8_t *>(
            host.mem_alloc(fyrn_size(workers * toonframe::fields_scratch_bytes(w)), module_name));

    d.pending = d.write_slot = d.center_slot = d.filled = 0;
    d.progressive_warned = 0;
    d.emitted = d.flushing = 0;
    // Whole pictures leave it, unless it only marks, or frames outside its ranges pass by combed.
    if (d.mode != mode_show && ctx->ranges[0] < 0) ctx->scan = fyrn_scan_progressive;
    ctx->process_image = process_image;
    ctx->flush = flush;
    ctx->close = close;
    return 1;
}

}  // namespace

void register_toonframe() { fyrn_reg_filter(module_name, init, sizeof(toonframe_priv), help); }
