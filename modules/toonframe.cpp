// toonframe: deinterlaces only the areas of a frame that are combed and move.
//
// A window of three frames (previous, current, next) delays the stream by one
// frame. For the current frame a mask of the combed, moving positions is
// built, one row for each row pair, by one of two rules, and then turned
// into the output by one of five modes, in the planes of the frame object
// about to be passed on; positions outside the mask keep the frame's
// values. The arithmetic is in toonframe_kernels.cpp. Frames are 8 or 16
// bits deep; thresholds stay in 8-bit code values at both depths.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "modules/frame_window.h"
#include "modules/module.h"
#include "modules/param_rows.h"
#include "modules/samples.h"
#include "modules/toonframe_kernels.h"
#include "modules/worker_scratch.h"

namespace {

constexpr const char *module_name = "toonframe";

// The smart mode searches six columns to either side of the missing pixel.
constexpr int smart_min_width = 12;
constexpr int min_height = 4;

enum deint_mode : int32_t { mode_show = 0, mode_smart = 1, mode_simple = 2, mode_blend = 3, mode_temporal = 4 };
enum detect_rule : int32_t { detect_vector = 0, detect_fields = 1 };
enum spatial_rule : int32_t { spatial_own = 0, spatial_edge = 1, spatial_vertical = 2 };

struct toonframe_priv {
    int32_t mode;
    int32_t noise;
    int32_t motion;
    int32_t force;
    int32_t min_ill;
    int32_t grow_mask;
    int32_t debug;
    int32_t detect;
    int32_t spatial;
    int32_t progressive_warned;
    fyrn_image slots[3];   // previous, current and next frame, as the window turns
    frame_window window;
    int32_t emitted;       // frames of the current window passed on
    int32_t flushing;      // 1 while flush stands a copy in for the next frame
    uint8_t *block;        // the three slots' planes
    uint8_t *mask;         // one row for each row pair of a frame
    // Each worker's part of the scratch: its sums (worker_sums), then a row
    // of motion sums (spread), the rows widen_band works in and, for the
    // field rule, those of detect_fields_band, and the edge-directed
    // estimate's.
    uint8_t *scratch_block;
    worker_scratch scratch;  // in scratch_block, on whole cache lines
    int32_t workers;
    int32_t spread_at, widen_at, fields_at, edge_at;  // offsets in a part
};

// What a worker adds up over its bands.
struct worker_sums {
    int64_t count;  // marks
    toonframe::weave_energy energy;
};

// ---- parameters and help ----

constexpr param_row rows[] = {
    enum_row("mode", mode_smart, offsetof(toonframe_priv, mode), "Deinterlacing mode", "",
             {{0, "- just mark interlaced areas;"},
              {1, "- smart linear interpolation;"},
              {2, "- simple linear interpolation;"},
              {3, "- blend fields together;"},
              {4, "- temporal interpolation from the neighbouring fields."}}),
    int_row("noise", 8, offsetof(toonframe_priv, noise), "Noise threshold for the interlacing detector",
            "If you see too much false interlacing, increase this value.", 0, 12192),
    int_row("motion", 64, offsetof(toonframe_priv, motion), "Motion detection sensitivity",
            "With smaller values more areas will be consider as moving\n"
            "and get deinterlaced. The 0 value disables motion detection.",
            0, 65025),
    bool_row("force", 0, offsetof(toonframe_priv, force), "Disable the interlacing detection",
             "All moving areas will be deinterlaced.", "", ""),
    int_row("min_ill", 0, offsetof(toonframe_priv, min_ill), "Minimum interlacing level to perform deinterlacing",
            "The 0 value means deinterlace all frames.", 0, 1000),
    int_row("grow_mask", 2, offsetof(toonframe_priv, grow_mask),
            "Expand detected interlaced area by this amount of pixels", "", 0, 2147483647),
    bool_row("debug", 0, offsetof(toonframe_priv, debug), "Enable debug information", "", "", ""),
    enum_row("detect", detect_vector, offsetof(toonframe_priv, detect), "Interlacing detection rule",
             "1 never takes a frame whose two fields show one picture for\n"
             "combing: luma combs count near positions where both fields changed\n"
             "since the neighbouring frames (by the root of 'motion'), and a\n"
             "frame whose own weave combs clearly less than its weaves with the\n"
             "neighbouring fields is left whole. At every sample depth noise\n"
             "and motion are in (squared) 8-bit code values.",
             {{0, "- colour vector combing in one row, moving over three frames;"},
              {1, "- field rule: luma combing where both fields changed."}}),
    enum_row("spatial", spatial_own, offsetof(toonframe_priv, spatial), "Spatial estimate of rebuilt samples",
             "Edge-directed: along the outline through the sample, where the kept\n"
             "rows above and below show one clearly, else vertical.",
             {{0, "- the mode's own: edge-directed in mode 4;"},
              {1, "- edge-directed in modes 1, 2 and 4;"},
              {2, "- as first made: mode 4 with the vertical cubic."}}),
};
constexpr const fyrn_param *params = param_table<rows>.data();

void help(const fyrn_printer *printer) {
    printer->print_module(module_name, fyrn_version, fyrn_author,
                          "Cartoon-oriented area based deinterlace filter",
                          "This filter interpolates or blends fields\n"
                          "in moving areas of an interlaced video.",
                          params);
}

// ---- the modes ----

struct mode_entry {
    toonframe::mode_fn apply;
    toonframe::mode_fn16 apply16;
    const char *suffix;
};

constexpr mode_entry modes[] = {
    {toonframe::deint_show_band, toonframe::deint_show_band, " (deint_show)"},
    {toonframe::deint_smart_band, toonframe::deint_smart_band, " (deint_smart)"},
    {toonframe::deint_simple_band, toonframe::deint_simple_band, " (deint_simple)"},
    {toonframe::deint_blend_band, toonframe::deint_blend_band, " (deint_blend)"},
    {nullptr, nullptr, " (deint_temporal)"},  // deint_temporal_band, which also reads the neighbours
};


// ---- band jobs ----

// Bands shorter than this cost more to hand out than they save. A band's
// own work also goes in steps of it, every stage over the same few rows in
// turn, so that the rows one stage writes are still in the cache for the
// next. Bands are whole steps (chunks) of the frame's pairs.
constexpr int step_pairs = 8;

int chunks_of(int pairs) { return (pairs + step_pairs - 1) / step_pairs; }

struct frame_job {
    toonframe_priv *p;
    const fyrn_image *src;  // the frame to store (copy_band)
    fyrn_image *dst;        // the window slot it goes to (copy_band)
    fyrn_image *f;          // the output
    const fyrn_image *c;    // the centre frame
    const fyrn_image *prev, *next;  // its neighbours in the window
    bool mask;              // build the mask (mask_band)
    bool apply;             // widen it and apply the mode (mask_band)
    // When f brings the frame that completes the window (mask_band): its
    // rows are saved into the next slot on the way, before the output
    // overwrites them.
    bool save_next;
};

// Rows that a step reads of the next frame lie within its own rows, but for
// the first row of the following chunk and, for the last pair, row h - 3:
// those are saved before the bands start (save_shared_rows), the rest by
// the step that owns them (save_own_rows).
bool shared_row(int y, int h) { return (y > 0 && y % (2 * step_pairs) == 0) || y == h - 3; }

void copy_rows(fyrn_image *dst, const fyrn_image *src, int y0, int y1) {
    const ptrdiff_t row = src->width * static_cast<ptrdiff_t>(sample_bytes(src->depth));
    if (y1 <= y0) return;
    const ptrdiff_t from = y0 * row;
    const size_t bytes = static_cast<size_t>((y1 - y0) * row);
    std::memcpy(dst->y_plane + from, src->y_plane + from, bytes);
    std::memcpy(dst->cb_plane + from, src->cb_plane + from, bytes);
    std::memcpy(dst->cr_plane + from, src->cr_plane + from, bytes);
}

void save_shared_rows(fyrn_image *dst, const fyrn_image *src) {
    const int h = src->height;
    for (int y = 2 * step_pairs; y < h; y += 2 * step_pairs) copy_rows(dst, src, y, y + 1);
    copy_rows(dst, src, h - 3, h - 2);
}

void save_own_rows(fyrn_image *dst, const fyrn_image *src, int y0, int y1) {
    int from = y0;
    for (int y = y0; y < y1; ++y)
        if (shared_row(y, src->height)) {
            copy_rows(dst, src, from, y);
            from = y + 1;
        }
    copy_rows(dst, src, from, y1);
}

// Rows 2 * first_pair ... 2 * end_pair - 1 of the chunks first ... end - 1.
struct pair_range {
    int first, end;
};
pair_range pairs_of(const fyrn_image &c, int first_chunk, int end_chunk) {
    return {first_chunk * step_pairs, std::min(end_chunk * step_pairs, c.height / 2)};
}

void copy_band(void *arg, int first_chunk, int end_chunk, int) {
    const frame_job &job = *static_cast<const frame_job *>(arg);
    const pair_range band = pairs_of(*job.src, first_chunk, end_chunk);
    copy_rows(job.dst, job.src, 2 * band.first, 2 * band.end);
}

// The mode over rows y0 ... y1 - 1 of the three planes of f, in samples of
// type T.
template <typename T>
void apply_mode(const toonframe_priv &p, const frame_job &job, bool has_prev, bool has_next, uint8_t *edge_rows,
                int y0, int y1) {
    fyrn_image &f = *job.f;
    const fyrn_image &c = *job.c;
    const int w = c.width, h = c.height;
    uint8_t *const out[3] = {f.y_plane, f.cb_plane, f.cr_plane};
    const uint8_t *const cur[3] = {c.y_plane, c.cb_plane, c.cr_plane};
    constexpr bool deep = sizeof(T) == 2;
    if (p.mode == mode_temporal) {
        const fyrn_image &pv = *job.prev, &nx = *job.next;
        const uint8_t *const prev[3] = {pv.y_plane, pv.cb_plane, pv.cr_plane};
        const uint8_t *const next[3] = {nx.y_plane, nx.cb_plane, nx.cr_plane};
        const bool edge = p.spatial != spatial_vertical;
        const int luma = edge ? toonframe::edge_reach : 0, chroma = edge ? toonframe::edge_chroma_reach : 0;
        for (int k = 0; k < 3; ++k)
            toonframe::deint_temporal_band(samples_of<T>(out[k]), p.mask, samples_of<T>(cur[k]), samples_of<T>(prev[k]),
                                           samples_of<T>(next[k]), has_prev, has_next, p.noise, k == 0 ? luma : chroma,
                                           edge_rows, w, h, y0, y1);
    } else if (p.spatial == spatial_edge && (p.mode == mode_smart || p.mode == mode_simple)) {
        constexpr int luma = toonframe::edge_reach, chroma = toonframe::edge_chroma_reach;
        for (int k = 0; k < 3; ++k)
            toonframe::deint_edge_band(samples_of<T>(out[k]), p.mask, samples_of<T>(cur[k]), k == 0 ? luma : chroma,
                                       edge_rows, w, h, y0, y1);
    } else {
        const auto apply = [&] {
            if constexpr (deep) return modes[p.mode].apply16;
            else return modes[p.mode].apply;
        }();
        const T mark_luma = deep ? toonframe::mark_luma16 : toonframe::mark_luma;
        const T mark_chroma = deep ? toonframe::mark_chroma16 : toonframe::mark_chroma;
        for (int k = 0; k < 3; ++k)
            apply(samples_of<T>(out[k]), p.mask, samples_of<T>(cur[k]), w, h, k == 0 ? mark_luma : mark_chroma, y0, y1);
    }
}

// Every stage of a pair reads only rows of the window frames and writes only
// the pair's own row of the mask and its own rows of f (saving the next
// frame, a step first copies its own rows of f into the next slot): the
// bands are independent.
void mask_band(void *arg, int first_chunk, int end_chunk, int worker) {
    const frame_job &job = *static_cast<const frame_job *>(arg);
    toonframe_priv &p = *job.p;
    const fyrn_image &c = *job.c;
    const auto [first_pair, end_pair] = pairs_of(c, first_chunk, end_chunk);
    const int w = c.width;
    uint8_t *part = p.scratch.part(worker);
    uint8_t *spread = part + p.spread_at;
    uint8_t *widen_rows = part + p.widen_at;
    uint8_t *field_rows = part + p.fields_at;
    uint8_t *edge_rows = part + p.edge_at;
    // A neighbour that is only a copy of the centre frame tells nothing.
    const bool has_prev = p.emitted > 0, has_next = !p.flushing;
    int64_t count = 0;
    toonframe::weave_energy energy;
    for (int p0 = first_pair; p0 < end_pair; p0 += step_pairs) {
        const int p1 = std::min(p0 + step_pairs, end_pair);
        if (job.save_next) save_own_rows(job.dst, job.src, 2 * p0, 2 * p1);
        if (job.mask && p.detect == detect_fields) {
            count += toonframe::detect_fields_band(*job.prev, c, *job.next, has_prev, has_next, p.mask, p.noise,
                                                   p.motion, p.force != 0, field_rows, energy, p0, p1);
        } else if (job.mask) {
            count += toonframe::detect_band(c, p.mask, p.noise, p.force != 0, p0, p1);
            if (p.motion > 0) count -= toonframe::motion_band(p.slots, p.mask, p.motion, spread, p0, p1);
        }
        if (job.apply) {
            if (p.grow_mask > 0) toonframe::widen_band(p.mask, w, p.grow_mask, widen_rows, p0, p1);
            if (c.depth == fyrn_depth_16)
                apply_mode<uint16_t>(p, job, has_prev, has_next, edge_rows, 2 * p0, 2 * p1);
            else
                apply_mode<uint8_t>(p, job, has_prev, has_next, edge_rows, 2 * p0, 2 * p1);
        }
    }
    worker_sums &mine = *p.scratch.part<worker_sums>(worker);
    mine.count += count;
    mine.energy.own += energy.own;
    mine.energy.with_prev += energy.with_prev;
    mine.energy.with_next += energy.with_next;
}

// Returns the marks counted; energy, when given, receives the weave
// energies of the field rule.
int64_t run_bands(fyrn_ctx *ctx, fyrn_rows_fn band, frame_job &job, toonframe::weave_energy *energy = nullptr) {
    toonframe_priv &p = *job.p;
    for (int k = 0; k < p.workers; ++k) *p.scratch.part<worker_sums>(k) = worker_sums{};
    ctx->services.run_rows(band, &job, chunks_of(ctx->height / 2), 1);
    int64_t count = 0;
    for (int k = 0; k < p.workers; ++k) {
        const worker_sums &sums = *p.scratch.part<worker_sums>(k);
        count += sums.count;
        if (energy) {
            energy->own += sums.energy.own;
            energy->with_prev += sums.energy.with_prev;
            energy->with_next += sums.energy.with_next;
        }
    }
    return count;
}

void store(fyrn_ctx *ctx, fyrn_image *slot, const fyrn_image *image) {
    frame_job job{&priv_of<toonframe_priv>(ctx), image, slot, nullptr, nullptr, nullptr, nullptr, false, false, false};
    run_bands(ctx, copy_band, job);
    slot->interlaced = image->interlaced;
}

// Builds the mask of the centre frame, turns it into the output in f and
// passes f on. f's own content is not needed any more: whatever it carried
// is already in the window, or, with f_is_next, is the frame that completes
// it, saved into its slot by the same walk over the rows.
int emit_center(fyrn_ctx *ctx, fyrn_image *f, bool f_is_next = false) {
    toonframe_priv &p = priv_of<toonframe_priv>(ctx);
    const frame_window &window = p.window;
    const fyrn_image &c = p.slots[window.at(0)];
    const int64_t area = static_cast<int64_t>(c.width) * c.height;
    const mode_entry &mode = modes[p.mode];

    // Unless the level decides, the mode follows each band's mask at once.
    const bool fields = p.detect == detect_fields;
    const bool level_decides = p.mode != mode_show && p.min_ill > 0;
    fyrn_image &next = p.slots[window.at(1)];
    frame_job job{&p, f, &next, f, &c, &p.slots[window.at(-1)], &next, true, !level_decides, f_is_next};
    if (f_is_next) {
        next.interlaced = f->interlaced;
        save_shared_rows(&next, f);
    }
    toonframe::weave_energy energy;
    int64_t count = run_bands(ctx, mask_band, job, &energy);
    if (fields && toonframe::one_picture(energy, p.emitted > 0, !p.flushing)) {
        // Both fields show one picture: nothing is combed, and what the
        // bands made of their marks is undone.
        std::memset(p.mask, 0, static_cast<size_t>(c.width) * static_cast<size_t>(c.height / 2));
        count = 0;
        if (!level_decides) ctx->services.copy_image(f, &c);
    }
    if (p.debug) {
        const int ill = static_cast<int>(1000 * count / area);
        ctx->services.log_info("[%s] %06ld: ill=%03d", module_name,
                               static_cast<long>(ctx->frame_num) - 1, ill);
    }
    if (level_decides && 1000 * count < area * p.min_ill) {
        ctx->services.copy_image(f, &c);
    } else {
        if (p.debug) ctx->services.log_info("%s", mode.suffix);
        if (level_decides) {
            job.mask = false;
            job.apply = true;
            job.save_next = false;
            run_bands(ctx, mask_band, job);
        }
    }
    f->interlaced = c.interlaced;
    if (p.debug) ctx->services.log_info("\n");

    p.window.advance();
    p.emitted += 1;
    return ctx->out_image(ctx, f);
}

auto slot_copier(fyrn_ctx *ctx, toonframe_priv &p) {
    return [ctx, &p](int dst, int src) { ctx->services.copy_image(&p.slots[dst], &p.slots[src]); };
}

int process_image(fyrn_ctx *ctx, fyrn_image *image) {
    toonframe_priv &p = priv_of<toonframe_priv>(ctx);
    if (!image->interlaced && !p.progressive_warned) {
        ctx->services.log_warning(
            "[%s] Warning: Input frame marked as progressive, processing may be inaccurate!\n",
            module_name);
        p.progressive_warned = 1;
    }
    if (p.window.pending == 0) p.emitted = 0;
    if (p.window.completes()) {
        // Steady state: this frame completes the window, and the emission
        // saves it into its slot.
        p.window.take(slot_copier(ctx, p));
        return emit_center(ctx, image, true);
    }
    store(ctx, &p.slots[p.window.write_slot], image);
    if (p.window.take(slot_copier(ctx, p))) return emit_center(ctx, image);
    return 1;
}

int flush(fyrn_ctx *ctx, fyrn_image *image) {
    toonframe_priv &p = priv_of<toonframe_priv>(ctx);
    int result = 1;
    p.flushing = 1;
    while (p.window.pending > 0 && result) {
        p.window.close_future(slot_copier(ctx, p));
        result = emit_center(ctx, image);
    }
    // After a refusal what is still held is dropped: the next window starts empty.
    p.window.reset();
    p.flushing = 0;
    return result;
}

int close(fyrn_ctx *ctx) {
    toonframe_priv &p = priv_of<toonframe_priv>(ctx);
    ctx->services.mem_free(p.block);
    ctx->services.mem_free(p.mask);
    ctx->services.mem_free(p.scratch_block);
    p.block = nullptr;
    p.scratch_block = nullptr;
    p.mask = nullptr;
    p.scratch = {};
    return 1;
}

int m_init(fyrn_ctx *ctx) {
    const fyrn_host &host = ctx->services;
    const int w = ctx->width, h = ctx->height;
    if (h < min_height) return FYRN_FAIL(host, module_name, "Frame height too small: h=%d < %d !\n", h, min_height);
    if (h % 2) return FYRN_FAIL(host, module_name, "Uneven frame height: h=%d !\n", h);
    toonframe_priv &p = priv_of<toonframe_priv>(ctx);
    if (!host.parse_args(&p, ctx->args, params, module_name)) return 0;
    // A mode outside the table would send the bare mask out as the picture.
    if (p.mode < mode_show || p.mode > mode_temporal)
        return FYRN_FAIL(host, module_name, "Unknown deinterlacing mode: mode=%d, must be 0 ... 4 !\n", p.mode);
    if (p.detect != detect_vector && p.detect != detect_fields)
        return FYRN_FAIL(host, module_name, "Unknown detection rule: detect=%d, must be 0 or 1 !\n", p.detect);
    if (p.spatial < spatial_own || p.spatial > spatial_vertical)
        return FYRN_FAIL(host, module_name, "Unknown spatial estimate: spatial=%d, must be 0 ... 2 !\n", p.spatial);
    // The edge-directed estimate has no use for the search's margins.
    if (p.mode == mode_smart && p.spatial != spatial_edge && w < smart_min_width)
        return FYRN_FAIL(host, module_name, "Frame width too small: w=%d < %d !\n", w, smart_min_width);

    // Every size in 64 bits: a frame too large to hold three times over ends
    // in the out-of-memory exit, never in a short block.
    const int depth = ctx->stream.depth == fyrn_depth_16 ? fyrn_depth_16 : fyrn_depth_8;
    const int64_t frame_bytes = 3 * static_cast<int64_t>(w) * h * (depth == fyrn_depth_16 ? 2 : 1);
    p.block = static_cast<uint8_t *>(host.mem_alloc(fyrn_size(3 * frame_bytes), module_name));
    uint8_t *next = p.block;
    for (fyrn_image &slot : p.slots) next = host.init_image_depth(&slot, w, h, depth, next);
    p.mask = static_cast<uint8_t *>(host.mem_alloc(fyrn_size(static_cast<int64_t>(w) * (h / 2)), module_name));

    // A worker's part: its sums, the spread row, the widen rows, the field rows.
    const int64_t spread_at = worker_part_bytes(sizeof(worker_sums));
    const int64_t widen_at = spread_at + worker_part_bytes(toonframe::motion_scratch_bytes(w));
    const int64_t fields_at = widen_at + worker_part_bytes(toonframe::widen_scratch_bytes(w));
    const int64_t edge_at = fields_at + worker_part_bytes(p.detect == detect_fields ? toonframe::fields_scratch_bytes(w) : 0);
    const bool edge = p.mode == mode_temporal ? p.spatial != spatial_vertical
                                              : p.spatial == spatial_edge && (p.mode == mode_smart || p.mode == mode_simple);
    const int64_t part = edge_at + (edge ? toonframe::edge_scratch_bytes(w) : 0);
    p.workers = host.worker_count();
    const int size = fyrn_size(worker_scratch_bytes(p.workers, part));
    p.scratch_block = static_cast<uint8_t *>(host.mem_alloc(size, module_name));
    p.scratch = worker_scratch::place(p.scratch_block, part);
    p.spread_at = static_cast<int32_t>(spread_at);
    p.widen_at = static_cast<int32_t>(widen_at);
    p.fields_at = static_cast<int32_t>(fields_at);
    p.edge_at = static_cast<int32_t>(edge_at);

    p.window.start(3);
    p.progressive_warned = 0;
    p.emitted = p.flushing = 0;
    // Whole pictures leave it, unless it only marks, or frames outside its ranges pass by combed.
    if (p.mode != mode_show && ctx->ranges[0] < 0) ctx->stream.scan = fyrn_scan_progressive;
    return install_callbacks(ctx, process_image, flush, close);
}

}  // namespace

void register_toonframe() {
    fyrn_reg_filter(module_name, m_init, sizeof(toonframe_priv), help);
    fyrn_reg_depth(m_init, fyrn_depth_16);
}
