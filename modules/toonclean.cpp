// toonclean: cartoon-oriented denoiser. A spatial stage averages each pixel
// with its similar neighbours; a temporal stage averages it with the same
// pixel of the past and future frames in a ring of 2 * depth + 1 slots,
// taking only frames that lie within the noise level in all three planes.
// The stream leaves depth frames late; flush fills the missing future with
// copies of the last frame, as the window start fills the past with the first.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "host/fyrn.h"
#include "modules/toonclean.h"

namespace {

using toonclean::module_name;
using toonclean::noise_levels;
using toonclean::ring_view;

struct toonclean_priv {
    // Parameters; from initialisation on denoise holds the stop ratio s.
    int32_t denoise;
    int32_t level;
    int32_t level_c;
    int32_t depth;
    int32_t depth_first;
    int32_t demo;
    int32_t debug;
    int32_t estimate;

    fyrn_image *out_frame;  // the frame object of the current call
    int32_t ring_width;
    int32_t ring_height;
    int32_t ring_slots;
    uint8_t *ring_pixels;
    // The block keeps its records right behind the pixel bytes, at any byte
    // offset, so they are read and written through memcpy (see below).
    uint8_t *ring_levels;  // ring_slots noise_levels records
    uint8_t *ring_flags;   // ring_slots int32 interlaced flags
    int32_t pending;       // frames received and not yet passed on
    int32_t filled;        // slots holding a frame of the current window
    int32_t write_slot;
    int32_t center_slot;
    // w * h bytes: the level detection's work space, then the spare plane
    // the spatial passes alternate with.
    uint8_t *mask;
    uint8_t *scratch;  // scratch_size bytes for each worker; the block's start
    int32_t scratch_size;
    int32_t workers;
    // estimate=1: the sums of the workers' counts, the frame serial and the
    // levels the estimate gave the frame before (-1: none yet in this window).
    uint32_t *estimate_totals;
    uint64_t estimate_serial;
    int32_t chroma_format;
    int32_t last_level[3];
    int32_t smoothed[3];  // the estimate of each plane over the window so far, in 1/256
    int32_t smoothed_detail;
};

// estimate=1: the level is this many times the noise's deviation, in 1/256.
// estimate=1: chroma levels are 2.5 times the noise's deviation (in 1/256);
// the luma factor follows the picture's detail (level_factor).
constexpr int32_t chroma_factor = 640;

// Stop ratio of the spatial passes in 1/128, by the denoise parameter.
constexpr int strength_table[33] = {0,   16,  38,  52,  61,  68,  74,  79,  83,  87,  91,
                                    94,  96,  99,  101, 104, 106, 108, 110, 111, 113, 115,
                                    116, 117, 119, 120, 121, 123, 124, 125, 126, 127, 128};
constexpr int max_denoise = 32;

struct param_text {
    const char *title;
    const char *description;
    bool boolean;
    int min, max;
};

// In the order of the parameter table below.
constexpr param_text param_texts[] = {
    {"Strength of spatial denoise",
     "The 0 value disables spatial denoise, big values will\n"
     "make the processing extremely slow without a visible effect.\n"
     "Recommended values are in the range of 1-4.",
     false, 0, max_denoise},
    {"Luma noise level (the pixel value difference)",
     "The -1 value means auto-detect, 0 disables denoise in the luma plane.\n"
     "The typical values are in the range of 4-12.",
     false, -1, 255},
    {"Chroma noise level (the pixel value difference)",
     "The -1 value means auto-detect, 0 disables denoise in the chroma planes.\n"
     "The typical values are in the range of 2-6.",
     false, -1, 255},
    {"Depth of the temporal denoise buffer",
     "The buffer combines past and future frames, so with depth=2\n"
     "5 frames will be buffered -- 2 past, 2 future and 1 current.\n"
     "The 0 value disables the temporal denoise.\n"
     "Recommended values are in the range of 1-3.",
     false, 0, 2147483647},
    {"Perform the temporal denoise before the spatial one", "By default, the spatial denoise is performed first.",
     true, 0, 1},
    {"Process only the right half of a frame", "", true, 0, 1},
    {"Enable debug information", "", true, 0, 1},
    {"Derive the auto-detected levels from a robust noise estimate",
     "The standard deviation s of the noise of each plane is measured\n"
     "where the picture is flat, so edges and detail do not count as noise;\n"
     "then level=3.5*s, down to 2.5*s where low-contrast detail covers\n"
     "a quarter of the picture or more, and level_c=2.5*s, rounded.\n"
     "Recommended for noisy sources; debug prints s beside the levels.",
     true, 0, 1},
};

void param_help(const fyrn_param *row, const fyrn_printer *p);

constexpr fyrn_param params[] = {
    {"denoise", 2, offsetof(toonclean_priv, denoise), param_help},
    {"level", -1, offsetof(toonclean_priv, level), param_help},
    {"level_c", -1, offsetof(toonclean_priv, level_c), param_help},
    {"depth", 1, offsetof(toonclean_priv, depth), param_help},
    {"depth_first", 0, offsetof(toonclean_priv, depth_first), param_help},
    {"demo", 0, offsetof(toonclean_priv, demo), param_help},
    {"debug", 0, offsetof(toonclean_priv, debug), param_help},
    {"estimate", 0, offsetof(toonclean_priv, estimate), param_help},
    {nullptr, 0, 0, nullptr},
};
static_assert(std::size(params) == std::size(param_texts) + 1);

void param_help(const fyrn_param *row, const fyrn_printer *p) {
    const param_text &t = param_texts[row - params];
    if (t.boolean)
        p->print_bool(row->name, t.title, t.description, row->def, "", "");
    else
        p->print_int(row->name, t.title, t.description, row->def, t.min, t.max);
}

void help(const fyrn_printer *p) {
    p->print_module(module_name, fyrn_version, fyrn_author, "Cartoon-oriented denoise filter",
                    "This filter performs a spatial and temporal denoise\n"
                    "while preserving sharp edges, also supports an automatic\n"
                    "noise level detection.",
                    params);
}

toonclean_priv *priv_of(fyrn_ctx *ctx) { return static_cast<toonclean_priv *>(ctx->priv); }

ring_view ring_of(const toonclean_priv *self) {
    return {self->ring_pixels, self->ring_width, self->ring_height, self->ring_slots};
}

noise_levels slot_levels(const toonclean_priv *self, int slot) {
    noise_levels levels;
    std::memcpy(&levels, self->ring_levels + sizeof(noise_levels) * slot, sizeof levels);
    return levels;
}

void set_slot_levels(toonclean_priv *self, int slot, const noise_levels &levels) {
    std::memcpy(self->ring_levels + sizeof(noise_levels) * slot, &levels, sizeof levels);
}

int32_t slot_flag(const toonclean_priv *self, int slot) {
    int32_t flag;
    std::memcpy(&flag, self->ring_flags + sizeof(int32_t) * slot, sizeof flag);
    return flag;
}

void set_slot_flag(toonclean_priv *self, int slot, int32_t flag) {
    std::memcpy(self->ring_flags + sizeof(int32_t) * slot, &flag, sizeof flag);
}

toonclean::trace_fn trace_of(fyrn_ctx *ctx) {
    return priv_of(ctx)->debug ? ctx->services.log_info : nullptr;
}

void store_slot(toonclean_priv *self, int slot, const fyrn_image &frame) {
    toonclean::store_slot(ring_of(self), slot, frame);
    set_slot_flag(self, slot, frame.interlaced);
}

void copy_slot(toonclean_priv *self, int dst, int src) {
    toonclean::copy_slot_pixels(ring_of(self), dst, src);
    set_slot_levels(self, dst, slot_levels(self, src));
    set_slot_flag(self, dst, slot_flag(self, src));
}

void spatial(fyrn_ctx *ctx, fyrn_image &frame, int slot) {
    toonclean_priv *self = priv_of(ctx);
    // The level detection is done with the mask by now.
    const toonclean::spatial_work work{self->mask, self->scratch, self->scratch_size, ctx->services.run_rows};
    toonclean::filter_frame(frame, slot_levels(self, slot), self->denoise, work, trace_of(ctx));
}

// Every negative member of levels from the noise estimate of the frame.
void estimate_levels(fyrn_ctx *ctx, noise_levels &levels, const fyrn_image &frame) {
    toonclean_priv *self = priv_of(ctx);
    const toonclean::estimate_work work{self->scratch,         self->scratch_size,   self->workers,
                                        ctx->services.run_rows, self->estimate_totals, &self->estimate_serial,
                                        self->chroma_format,    self->mask};
    const toonclean::noise_spread measured = toonclean::estimate_noise(frame, work);
    // An eighth of the way from the frames before to this one: what a
    // frame's content adds to its estimate changes with every frame, the
    // noise of a source hardly.
    const auto follow = [](int32_t &kept, int32_t fresh) {
        kept = kept < 0 ? fresh : kept + ((fresh - kept) >> 3);
        return kept;
    };
    int32_t sigma[3];
    for (int pl = 0; pl < 3; ++pl) sigma[pl] = follow(self->smoothed[pl], measured.sigma[pl]);
    const int32_t factor = toonclean::level_factor(follow(self->smoothed_detail, measured.detail[0]));
    int32_t *members[3] = {&levels.luma, &levels.blue, &levels.red};
    for (int pl = 0; pl < 3; ++pl) {
        if (*members[pl] >= 0) continue;
        *members[pl] = toonclean::level_of_spread(sigma[pl], pl == 0 ? factor : chroma_factor, self->last_level[pl]);
        self->last_level[pl] = *members[pl];
    }
    if (self->debug)
        ctx->services.log_info("[%s] detect_levels: LUMA=%d BLUE=%d RED=%d SIGMA=%.2f,%.2f,%.2f FACTOR=%.2f\n",
                               module_name, levels.luma, levels.blue, levels.red, sigma[0] / 256.0, sigma[1] / 256.0,
                               sigma[2] / 256.0, factor / 256.0);
}

// The frame of the centre slot into out_frame. With fresh, the frame object
// still holds the newest input, which is stored into slot fresh in the same
// walk as the temporal mean; -1 when the ring is already complete.
void emit_center(fyrn_ctx *ctx, int fresh) {
    toonclean_priv *self = priv_of(ctx);
    fyrn_image &out = *self->out_frame;
    const ring_view ring = ring_of(self);
    const int c = self->center_slot;
    const bool temporal = self->ring_slots > 1;
    const bool spatial_stage = self->denoise != 0;
    if (temporal) {
        if (fresh >= 0) {
            set_slot_flag(self, fresh, out.interlaced);
            toonclean::store_and_average(out, ring, fresh, c, slot_levels(self, c), ctx->services.run_rows);
        } else {
            toonclean::temporal_average(out, ring, c, slot_levels(self, c), ctx->services.run_rows);
        }
        out.interlaced = slot_flag(self, c);
    }
    if (self->depth_first) {
        if (spatial_stage) {
            if (self->demo && !temporal) toonclean::save_left_half(ring, c, out);
            spatial(ctx, out, c);
        }
        if (self->demo && (temporal || spatial_stage)) toonclean::restore_left_half(out, ring, c);
    } else if (temporal && self->demo) {
        toonclean::restore_left_half(out, ring, c);
    }
    self->center_slot = (c + 1) % self->ring_slots;
}

int process_image(fyrn_ctx *ctx, fyrn_image *frame) {
    toonclean_priv *self = priv_of(ctx);
    self->out_frame = frame;
    const int slot = self->write_slot;
    const int n = self->ring_slots;

    noise_levels levels{self->level, self->level_c, self->level_c};
    if (self->estimate && (self->level < 0 || self->level_c < 0)) {
        estimate_levels(ctx, levels, *frame);
    } else if (self->level < 0 || self->level_c < 0) {
        const toonclean::levels_work work{self->mask, self->scratch, self->scratch_size, self->workers,
                                          ctx->services.run_rows};
        toonclean::detect_levels(levels, *frame, work, trace_of(ctx));
    }
    set_slot_levels(self, slot, levels);

    if (!self->depth_first && self->denoise != 0) {
        if (self->demo) toonclean::save_left_half(ring_of(self), slot, *frame);
        spatial(ctx, *frame, slot);
        if (self->demo) toonclean::restore_left_half(*frame, ring_of(self), slot);
    }

    const bool first_of_window = self->pending == 0;
    self->write_slot = (slot + 1) % n;
    ++self->pending;
    ++self->filled;

    if (self->filled == n) {
        // The newest frame completes the window: store it while averaging.
        emit_center(ctx, n > 1 ? slot : -1);
        --self->pending;
        --self->filled;
        return ctx->out_image(ctx, frame);
    }

    store_slot(self, slot, *frame);
    if (first_of_window) {
        // Copies of the first frame stand in for the missing past.
        while (self->filled <= self->depth) {
            copy_slot(self, self->write_slot, self->write_slot - 1);
            ++self->write_slot;
            ++self->center_slot;
            ++self->filled;
        }
    }
    return 1;
}

int flush(fyrn_ctx *ctx, fyrn_image *frame) {
    toonclean_priv *self = priv_of(ctx);
    const int n = self->ring_slots;
    self->out_frame = frame;
    int result = 1;
    while (self->pending > 0) {
        // Copies of the newest frame stand in for the missing future.
        while (self->filled < n) {
            copy_slot(self, self->write_slot, (self->write_slot + n - 1) % n);
            self->write_slot = (self->write_slot + 1) % n;
            ++self->filled;
        }
        emit_center(ctx, -1);
        --self->pending;
        --self->filled;
        result = ctx->out_image(ctx, frame);
        if (result == 0) break;
    }
    self->pending = 0;
    self->filled = 0;
    self->write_slot = 0;
    self->center_slot = 0;
    // The next window measures afresh.
    for (int32_t &level : self->last_level) level = -1;
    for (int32_t &spread : self->smoothed) spread = -1;
    self->smoothed_detail = -1;
    return result;
}

int close(fyrn_ctx *ctx) {
    toonclean_priv *self = priv_of(ctx);
    ctx->services.mem_free(self->scratch);
    self->scratch = nullptr;
    self->ring_pixels = nullptr;
    return 1;
}

// Bytes of the block for n slots of w x h and the scratch of every worker,
// or fyrn_size_overflow when the count leaves the int range (mem_alloc then
// ends in the out-of-memory exit).
int block_size(int w, int h, int64_t n, int64_t scratch) {
    const int64_t samples = static_cast<int64_t>(w) * h;
    const int64_t per_slot = 3 * samples + static_cast<int64_t>(sizeof(noise_levels)) + 4;
    const int64_t fixed = samples + scratch;
    if (scratch < 0 || samples > INT32_MAX || fixed > INT32_MAX || n > (INT32_MAX - fixed) / per_slot)
        return fyrn_size_overflow;
    return fyrn_size(per_slot * n + fixed);
}

int init(fyrn_ctx *ctx) {
    toonclean_priv *self = priv_of(ctx);
    const fyrn_host &host = ctx->services;
    const int w = ctx->width;
    const int h = ctx->height;
    if (w <= 2 || h <= 2) {
        host.log_error("[%s] Error: Frame size too small: %d x %d < 3 x 3 !\n", module_name, w, h);
        return 0;
    }
    if (!host.parse_args(self, ctx->args, params, module_name)) return 0;
    if (self->depth < 0) {
        host.log_error("[%s] Error: 'depth' can't be negative (depth=%d)!\n", module_name, self->depth);
        return 0;
    }
    if (self->denoise < 0 || self->denoise > max_denoise) {
        host.log_error("[%s] Error: 'denoise=%d' out of range (%d ... %d)!\n", module_name, self->denoise, 0,
                       max_denoise);
        return 0;
    }
    self->denoise = strength_table[self->denoise];

    const int64_t n = 2 * static_cast<int64_t>(self->depth) + 1;
    // The scratch comes first, where the block is aligned; its size per
    // worker is a whole number of cache lines.
    const int spatial = toonclean::spatial_scratch_size(w);
    const int levels = toonclean::levels_scratch_size(w);
    const int estimate = self->estimate ? toonclean::estimate_scratch_size(w) : 0;
    int64_t per_worker = spatial > levels ? spatial : levels;
    if (estimate > per_worker) per_worker = estimate;
    per_worker = (per_worker + 63) / 64 * 64;
    const int workers = host.worker_count();
    // With estimate=1 the sums of the counts follow the workers' scratch.
    const int64_t totals = self->estimate ? toonclean::estimate_totals_size() : 0;
    const int64_t scratch = levels < 0 || spatial < 0 || estimate < 0 ? -1 : per_worker * workers + totals;
    auto *block = static_cast<uint8_t *>(host.mem_alloc(block_size(w, h, n, scratch), module_name));
    // Only reached when the block fits in an int, so n and all offsets do too.
    const int64_t samples = static_cast<int64_t>(w) * h;
    self->ring_width = w;
    self->ring_height = h;
    self->ring_slots = static_cast<int32_t>(n);
    self->scratch = block;
    self->scratch_size = static_cast<int32_t>(per_worker);
    self->workers = workers;
    self->estimate_totals = self->estimate ? reinterpret_cast<uint32_t *>(block + per_worker * workers) : nullptr;
    self->estimate_serial = 0;
    self->chroma_format = ctx->chroma_format;
    for (int32_t &level : self->last_level) level = -1;
    for (int32_t &spread : self->smoothed) spread = -1;
    self->smoothed_detail = -1;
    self->ring_pixels = block + scratch;
    self->ring_levels = self->ring_pixels + 3 * samples * n;
    self->ring_flags = self->ring_levels + sizeof(noise_levels) * n;
    self->mask = self->ring_flags + sizeof(int32_t) * n;
    self->pending = 0;
    self->filled = 0;
    self->write_slot = 0;
    self->center_slot = 0;

    ctx->process_image = process_image;
    ctx->flush = flush;
    ctx->close = close;
    return 1;
}

}  // namespace

void register_toonclean() {
    fyrn_reg_filter(module_name, init, static_cast<int>(sizeof(toonclean_priv)), help);
}
