// toonclean: cartoon-oriented denoiser. A spatial stage averages each pixel
// with its similar neighbours; a temporal stage averages it with the same
// pixel of the past and future frames in a ring of 2 * depth + 1 slots,
// taking only frames that lie within the noise level in all three planes.
// The stream leaves depth frames late; flush fills the missing future with
// copies of the last frame, as the window start fills the past with the first.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <iterator>

#include "modules/frame_window.h"
#include "modules/module.h"
#include "modules/param_rows.h"
#include "modules/samples.h"
#include "modules/toonclean.h"
#include "modules/worker_scratch.h"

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
    int32_t patch;
    int32_t patch_size;
    int32_t search;

    fyrn_image *out_frame;  // the frame object of the current call
    int32_t ring_width;
    int32_t ring_height;
    int32_t ring_slots;
    uint8_t *ring_pixels;
    // The block keeps its records right behind the pixel bytes, at any byte
    // offset, so they are read and written through memcpy (see below).
    uint8_t *ring_levels;  // ring_slots noise_levels records
    uint8_t *ring_flags;   // ring_slots int32 interlaced flags
    frame_window window;   // over the ring's slots
    // w * h bytes: the level detection's work space, then the spare plane
    // the spatial passes alternate with.
    uint8_t *mask;
    uint8_t *block;            // the one block: scratch, ring, records, mask
    worker_scratch scratch;    // scratch.stride bytes for each worker, at the block's start
    int32_t workers;
    // estimate=1: the sums of the workers' counts, the frame serial and the
    // levels the estimate gave the frame before (-1: none yet in this window).
    uint32_t *estimate_totals;
    uint64_t estimate_serial;
    int32_t chroma_format;
    int32_t last_level[3];
    int32_t smoothed[3];  // the estimate of each plane over the window so far, in 1/256
    int32_t smoothed_detail;
    int32_t measured_sigma[3];  // estimate=1: the deviations of the frame just measured, in 1/256
    // patch=1: each slot's unprocessed frame in the patch stage's layout,
    // its noise deviations (3 int32 in 1/256) and the number of the input
    // frame it holds (an int64), so that the copies standing in for the
    // ends of a window are taken once.
    toonclean::patch_layout patch_layout;
    toonclean::patch_params patch_params;
    uint8_t *patch_slots;
    uint8_t *patch_sigma;
    uint8_t *patch_ids;
    int64_t frames_in;
    // estimate=1: the slot of the frame before (-1: none in this window),
    // and the deviation (1/256) and grain (1/16) of the chroma noise its
    // differences read, followed over frames (-1: none yet).
    int32_t previous_patch_slot;
    int32_t coarse_sigma[2];
    int32_t coarse_grain[2];
    worker_scratch patch_scratch;
    // At 16 bits: 2 bytes a sample in the ring and the patch slots; a block
    // of its own holds the frame rounded to 8 bits, which the level
    // measures read (their figures are 8-bit code values at any depth),
    // then the 16-bit spare plane of the spatial passes.
    int32_t sample_bytes;
    uint8_t *deep_block;
    fyrn_image rounded;
    uint8_t *deep_spare;
};

// estimate=1: the level is this many times the noise's deviation, in 1/256.
// estimate=1: chroma levels are 2.5 times the noise's deviation (in 1/256);
// the luma factor follows the picture's detail (level_factor).
constexpr int32_t chroma_factor = 640;

// patch=1: the weights, in tenths of the distance of two patches that
// differ by noise alone: full up to patch_floor, none from patch_floor +
// patch_span on; the other stages' estimate weighs patch_confidence / 256
// of a full candidate.
constexpr int patch_floor = 12;
constexpr int patch_span = 10;
constexpr int patch_today_floor = 13;
constexpr int patch_today_span = 10;
constexpr int patch_confidence = 8192;

// Stop ratio of the spatial passes in 1/128, by the denoise parameter.
constexpr int strength_table[33] = {0,   16,  38,  52,  61,  68,  74,  79,  83,  87,  91,
                                    94,  96,  99,  101, 104, 106, 108, 110, 111, 113, 115,
                                    116, 117, 119, 120, 121, 123, 124, 125, 126, 127, 128};
constexpr int max_denoise = 32;

constexpr param_row rows[] = {
    int_row("denoise", 2, offsetof(toonclean_priv, denoise), "Strength of spatial denoise",
            "The 0 value disables spatial denoise, big values will\n"
            "make the processing extremely slow without a visible effect.\n"
            "Recommended values are in the range of 1-4.",
            0, max_denoise),
    int_row("level", -1, offsetof(toonclean_priv, level), "Luma noise level (the pixel value difference)",
            "The -1 value means auto-detect, 0 disables denoise in the luma plane.\n"
            "The typical values are in the range of 4-12.\n"
            "In 8-bit code values at every sample depth.",
            -1, 255),
    int_row("level_c", -1, offsetof(toonclean_priv, level_c), "Chroma noise level (the pixel value difference)",
            "The -1 value means auto-detect, 0 disables denoise in the chroma planes.\n"
            "The typical values are in the range of 2-6.\n"
            "In 8-bit code values at every sample depth.",
            -1, 255),
    int_row("depth", 1, offsetof(toonclean_priv, depth), "Depth of the temporal denoise buffer",
            "The buffer combines past and future frames, so with depth=2\n"
            "5 frames will be buffered -- 2 past, 2 future and 1 current.\n"
            "The 0 value disables the temporal denoise.\n"
            "Recommended values are in the range of 1-3.",
            0, 2147483647),
    bool_row("depth_first", 0, offsetof(toonclean_priv, depth_first),
             "Perform the temporal denoise before the spatial one",
             "By default, the spatial denoise is performed first.",
             "", ""),
    bool_row("demo", 0, offsetof(toonclean_priv, demo), "Process only the right half of a frame", "", "", ""),
    bool_row("debug", 0, offsetof(toonclean_priv, debug), "Enable debug information", "", "", ""),
    bool_row("estimate", 0, offsetof(toonclean_priv, estimate),
             "Derive the auto-detected levels from a robust noise estimate",
             "The standard deviation s of the noise of each plane is measured\n"
             "where the picture is flat, so edges and detail do not count as noise;\n"
             "then level=3.5*s, down to 2.5*s where low-contrast detail covers\n"
             "a quarter of the picture or more, and level_c=2.5*s, rounded.\n"
             "Recommended for noisy sources; debug prints s beside the levels\n"
             "(s and the levels in 8-bit code values at every sample depth).",
             "", ""),
    bool_row("patch", 0, offsetof(toonclean_priv, patch), "Average similar patches, also in the other frames",
             "Every sample becomes a weighted mean of the samples around it, and at\n"
             "its place in the other frames of the window, whose patch looks like\n"
             "its own within the noise: held drawings and still backgrounds are\n"
             "averaged with their copies, moving areas find none there.\n"
             "Rule: the result of the other stages joins the mean as a candidate\n"
             "of up to 32 times the weight of one, less the more its patch differs\n"
             "from the noisy one; so it stays where few patches match (fine detail)\n"
             "and yields where it smoothed an outline away. Chroma is matched on\n"
             "its 4:2:0 grid, guided by luma. The noise comes from estimate=1,\n"
             "else a third of each level (in 8-bit code values at any depth).",
             "", ""),
    int_row("patch_size", 5, offsetof(toonclean_priv, patch_size), "Side of a patch with patch=1",
            "An odd number of samples.", 3, 7),
    int_row("search", 2, offsetof(toonclean_priv, search), "Search radius with patch=1",
            "Candidates lie up to this many samples away in each direction in the\n"
            "frame itself, and one sample away in the other frames of the window.",
            1, toonclean::max_patch_search),
};
constexpr const fyrn_param *params = param_table<rows>.data();

void help(const fyrn_printer *printer) {
    printer->print_module(module_name, fyrn_version, fyrn_author, "Cartoon-oriented denoise filter",
                          "This filter performs a spatial and temporal denoise\n"
                          "while preserving sharp edges, also supports an automatic\n"
                          "noise level detection.",
                          params);
}

ring_view ring_of(const toonclean_priv &p) {
    // The patch stage weighs the temporal mean by its code values: where
    // the slots hold the spatial stage's results, the mean is held to the
    // codes the 8-bit path has.
    const bool held = p.patch && !p.depth_first && p.denoise != 0;
    return {p.ring_pixels, p.ring_width, p.ring_height, p.ring_slots, p.sample_bytes, held};
}

noise_levels slot_levels(const toonclean_priv &p, int slot) {
    noise_levels levels;
    std::memcpy(&levels, p.ring_levels + sizeof(noise_levels) * slot, sizeof levels);
    return levels;
}

void set_slot_levels(toonclean_priv &p, int slot, const noise_levels &levels) {
    std::memcpy(p.ring_levels + sizeof(noise_levels) * slot, &levels, sizeof levels);
}

int32_t slot_flag(const toonclean_priv &p, int slot) {
    int32_t flag;
    std::memcpy(&flag, p.ring_flags + sizeof(int32_t) * slot, sizeof flag);
    return flag;
}

void set_slot_flag(toonclean_priv &p, int slot, int32_t flag) {
    std::memcpy(p.ring_flags + sizeof(int32_t) * slot, &flag, sizeof flag);
}

// patch=1: the slot's frame in the patch stage's layout, its deviations
// and the number of the input frame it holds.
uint8_t *patch_slot(const toonclean_priv &p, int slot) {
    return p.patch_slots + p.patch_layout.slot_samples * p.sample_bytes * slot;
}

void set_patch_record(toonclean_priv &p, int slot, const toonclean::patch_noise &noise, int64_t id) {
    std::memcpy(p.patch_sigma + sizeof noise * slot, &noise, sizeof noise);
    std::memcpy(p.patch_ids + sizeof id * slot, &id, sizeof id);
}

void patch_record(const toonclean_priv &p, int slot, toonclean::patch_noise &noise, int64_t &id) {
    std::memcpy(&noise, p.patch_sigma + sizeof noise * slot, sizeof noise);
    std::memcpy(&id, p.patch_ids + sizeof id * slot, sizeof id);
}

toonclean::trace_fn trace_of(fyrn_ctx *ctx) {
    return priv_of<toonclean_priv>(ctx).debug ? ctx->services.log_info : nullptr;
}

void store_slot(toonclean_priv &p, int slot, const fyrn_image &frame) {
    toonclean::store_slot(ring_of(p), slot, frame);
    set_slot_flag(p, slot, frame.interlaced);
}

void copy_slot(toonclean_priv &p, int dst, int src) {
    toonclean::copy_slot_pixels(ring_of(p), dst, src);
    if (p.patch) {
        std::memcpy(patch_slot(p, dst), patch_slot(p, src),
                    static_cast<size_t>(p.patch_layout.slot_samples) * static_cast<size_t>(p.sample_bytes));
        toonclean::patch_noise noise;
        int64_t id;
        patch_record(p, src, noise, id);
        set_patch_record(p, dst, noise, id);
    }
    set_slot_levels(p, dst, slot_levels(p, src));
    set_slot_flag(p, dst, slot_flag(p, src));
}

// The ends of a window: a slot's pixels, levels and flag into another.
auto slot_copier(toonclean_priv &p) {
    return [&p](int dst, int src) { copy_slot(p, dst, src); };
}

void spatial(fyrn_ctx *ctx, fyrn_image &frame, int slot) {
    toonclean_priv &p = priv_of<toonclean_priv>(ctx);
    // The level detection is done with the mask by now.
    const toonclean::spatial_work work{p.deep_spare != nullptr ? p.deep_spare : p.mask, p.scratch.base,
                                       static_cast<int>(p.scratch.stride), p.workers, ctx->services.run_rows};
    toonclean::filter_frame(frame, slot_levels(p, slot), p.denoise, work, trace_of(ctx));
}

// Every negative member of levels from the noise estimate of the frame.
void estimate_levels(fyrn_ctx *ctx, noise_levels &levels, const fyrn_image &frame) {
    toonclean_priv &p = priv_of<toonclean_priv>(ctx);
    const toonclean::estimate_work work{p.scratch.base,    static_cast<int>(p.scratch.stride),
                                        p.workers,         ctx->services.run_rows,
                                        p.estimate_totals, &p.estimate_serial,
                                        p.chroma_format,   p.mask};
    const toonclean::noise_spread measured = toonclean::estimate_noise(frame, work);
    // An eighth of the way from the frames before to this one: what a
    // frame's content adds to its estimate changes with every frame, the
    // noise of a source hardly. A change of more than an eighth is taken
    // half at a time, so that a source whose noise changes (another
    // scene, a fade from black) is followed within a few frames.
    const auto follow = [](int32_t &kept, int32_t fresh) {
        if (kept < 0) {
            kept = fresh;
        } else {
            const int32_t change = fresh - kept;
            const int32_t size = change < 0 ? -change : change;
            kept += size * 8 > kept + 64 ? change / 2 : change / 8;
        }
        return kept;
    };
    int32_t sigma[3];
    for (int pl = 0; pl < 3; ++pl) p.measured_sigma[pl] = sigma[pl] = follow(p.smoothed[pl], measured.sigma[pl]);
    const int32_t factor = toonclean::level_factor(follow(p.smoothed_detail, measured.detail[0]));
    int32_t *members[3] = {&levels.luma, &levels.blue, &levels.red};
    for (int pl = 0; pl < 3; ++pl) {
        if (*members[pl] >= 0) continue;
        *members[pl] = toonclean::level_of_spread(sigma[pl], pl == 0 ? factor : chroma_factor, p.last_level[pl]);
        p.last_level[pl] = *members[pl];
    }
    if (p.debug)
        ctx->services.log_info("[%s] detect_levels: LUMA=%d BLUE=%d RED=%d SIGMA=%.2f,%.2f,%.2f FACTOR=%.2f\n",
                               module_name, levels.luma, levels.blue, levels.red, sigma[0] / 256.0, sigma[1] / 256.0,
                               sigma[2] / 256.0, factor / 256.0);
}

// patch=1: the patch mean for the centre slot c over the frames of the
// window nearest to it, each input frame once, blended with what the other
// stages made of it in out.
void patch_stage(fyrn_ctx *ctx, fyrn_image &out, int c) {
    toonclean_priv &p = priv_of<toonclean_priv>(ctx);
    const uint8_t *slots[toonclean::max_patch_frames];
    int64_t ids[toonclean::max_patch_frames];
    toonclean::patch_noise noise;
    patch_record(p, c, noise, ids[0]);
    slots[0] = patch_slot(p, c);
    int frames = 1;
    const int reach = std::min(p.window.depth(), toonclean::max_patch_frames / 2);
    for (int k = 1; k <= reach; ++k)
        for (const int at : {p.window.at(-k), p.window.at(k)}) {
            toonclean::patch_noise unused;
            int64_t id;
            patch_record(p, at, unused, id);
            bool seen = false;
            for (int f = 0; f < frames; ++f) seen = seen || ids[f] == id;
            if (seen) continue;
            ids[frames] = id;
            slots[frames++] = patch_slot(p, at);
        }
    const toonclean::patch_work work{p.patch_scratch.base, p.patch_scratch.stride, ctx->services.run_rows, p.workers};
    toonclean::patch_frame(out, p.patch_layout, slots, frames, patch_slot(p, p.ring_slots), noise, p.patch_params,
                           work);
}

// The frame of the centre slot into out_frame (the caller moves the window
// on). With fresh, the frame object
// still holds the newest input, which is stored into slot fresh in the same
// walk as the temporal mean; -1 when the ring is already complete.
void emit_center(fyrn_ctx *ctx, int fresh) {
    toonclean_priv &p = priv_of<toonclean_priv>(ctx);
    fyrn_image &out = *p.out_frame;
    const ring_view ring = ring_of(p);
    const int c = p.window.center_slot;
    const bool temporal = p.ring_slots > 1;
    const bool spatial_stage = p.denoise != 0;
    if (temporal) {
        if (fresh >= 0) {
            set_slot_flag(p, fresh, out.interlaced);
            toonclean::store_and_average(out, ring, fresh, c, slot_levels(p, c), ctx->services.run_rows);
        } else {
            toonclean::temporal_average(out, ring, c, slot_levels(p, c), ctx->services.run_rows);
        }
        out.interlaced = slot_flag(p, c);
    }
    if (p.depth_first) {
        if (spatial_stage) {
            if (p.demo && !temporal) toonclean::save_left_half(ring, c, out);
            spatial(ctx, out, c);
        }
        if (p.patch) patch_stage(ctx, out, c);
        if (p.demo && (temporal || spatial_stage || p.patch)) toonclean::restore_left_half(out, ring, c);
    } else {
        if (p.patch) patch_stage(ctx, out, c);
        if ((temporal || p.patch) && p.demo) toonclean::restore_left_half(out, ring, c);
    }
}

// patch=1: the deviations of the frame's noise for the patch stage: as
// measured by the estimate, else a third of the level; and the frame as it
// came into its patch slot.
void patch_take(fyrn_ctx *ctx, int slot, const noise_levels &levels, const fyrn_image &frame) {
    toonclean_priv &p = priv_of<toonclean_priv>(ctx);
    const bool measured[3] = {p.level < 0, p.level_c < 0, p.level_c < 0};
    const int32_t members[3] = {levels.luma, levels.blue, levels.red};
    toonclean::patch_noise noise{{0, 0, 0}, {1, 1}};
    for (int pl = 0; pl < 3; ++pl) {
        const int32_t level = members[pl] < 0 ? 0 : members[pl] > 255 ? 255 : members[pl];
        noise.sigma[pl] = level == 0 ? 0 : p.estimate && measured[pl] ? p.measured_sigma[pl] : (level * 256 + 1) / 3;
    }
    toonclean::patch_store(frame, p.patch_layout, patch_slot(p, slot), ctx->services.run_rows);
    // estimate=1: chroma noise in blotches hides from the estimate's
    // high-pass, but not from the differences of still samples between
    // this frame and the one before, which see noise of any grain. Where
    // they read more, the chroma is worked with their deviation, and in
    // steps of its grain where that is coarse.
    int32_t grain[2] = {16, 16};
    if (p.estimate && p.level_c < 0 && p.previous_patch_slot >= 0 && p.previous_patch_slot != slot) {
        toonclean::coarse_noise coarse{};
        const toonclean::patch_work work{p.patch_scratch.base, p.patch_scratch.stride, ctx->services.run_rows,
                                         p.workers};
        if (toonclean::measure_coarse_noise(p.patch_layout, patch_slot(p, slot), patch_slot(p, p.previous_patch_slot),
                                            noise.sigma[0], frame.depth, work, coarse)) {
            for (int k = 0; k < 2; ++k) {
                p.coarse_sigma[k] = p.coarse_sigma[k] < 0 ? coarse.sigma[k] : (3 * p.coarse_sigma[k] + coarse.sigma[k]) / 4;
                p.coarse_grain[k] = p.coarse_grain[k] < 0 ? coarse.grain[k] : (3 * p.coarse_grain[k] + coarse.grain[k]) / 4;
            }
        }
    }
    if (p.estimate && p.level_c < 0 && p.coarse_sigma[0] >= 0) {
        for (int k = 0; k < 2; ++k) {
            // Only a deviation well above the fine one (by a quarter) counts.
            if (4 * p.coarse_sigma[k] > 5 * noise.sigma[1 + k]) noise.sigma[1 + k] = p.coarse_sigma[k];
            grain[k] = p.coarse_grain[k];
            // A grain of two samples and more steps by it (rounded).
            noise.step[k] = grain[k] < 32 ? 1 : std::min((grain[k] + 8) / 16, toonclean::max_patch_step);
        }
    }
    if (p.debug)
        ctx->services.log_info("[%s] patch: SIGMA=%.2f,%.2f,%.2f GRAIN=%.1fx%.1f\n", module_name, noise.sigma[0] / 256.0,
                               noise.sigma[1] / 256.0, noise.sigma[2] / 256.0, grain[0] / 16.0, grain[1] / 16.0);
    set_patch_record(p, slot, noise, p.frames_in++);
    p.previous_patch_slot = slot;
    // Alone in its window, the frame keeps its left half in its ring slot
    // for demo whatever the stages do.
    if (p.demo && p.ring_slots == 1) toonclean::save_left_half(ring_of(p), slot, frame);
}

struct rounding_job {
    const fyrn_image *from;
    fyrn_image *to;
};

// (v + 128) >> 8, at most 255, spelled (v >> 8) + bit 7 so that it stays
// in 16-bit lanes.
FYRN_PLANE_KERNEL void round_samples(const uint16_t *__restrict in, uint8_t *__restrict out, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const auto v = static_cast<uint16_t>((in[i] >> 8) + ((in[i] >> 7) & 1));
        out[i] = static_cast<uint8_t>(v > 255 ? 255 : v);
    }
}

// Rows of a 16-bit frame's planes rounded to 8 bits.
void round_band(void *arg, int first, int end, int) {
    const auto *job = static_cast<const rounding_job *>(arg);
    const size_t w = static_cast<size_t>(job->from->width);
    const uint8_t *from[3] = {job->from->y_plane, job->from->cb_plane, job->from->cr_plane};
    uint8_t *to[3] = {job->to->y_plane, job->to->cb_plane, job->to->cr_plane};
    for (int pl = 0; pl < 3; ++pl) {
        const uint16_t *__restrict in = samples_of<uint16_t>(from[pl]) + static_cast<size_t>(first) * w;
        uint8_t *__restrict out = to[pl] + static_cast<size_t>(first) * w;
        round_samples(in, out, static_cast<size_t>(end - first) * w);
    }
}

void round_frame(fyrn_ctx *ctx, const fyrn_image &frame) {
    toonclean_priv &p = priv_of<toonclean_priv>(ctx);
    p.rounded.interlaced = frame.interlaced;
    rounding_job job{&frame, &p.rounded};
    ctx->services.run_rows(round_band, &job, frame.height, toonclean::band_rows(frame.width));
}

int process_image(fyrn_ctx *ctx, fyrn_image *frame) {
    toonclean_priv &p = priv_of<toonclean_priv>(ctx);
    p.out_frame = frame;
    const int slot = p.window.write_slot;
    const int n = p.ring_slots;

    noise_levels levels{p.level, p.level_c, p.level_c};
    const bool measure = p.level < 0 || p.level_c < 0;
    // At 16 bits the measures read the frame rounded to 8 bits.
    if (measure && frame->depth == fyrn_depth_16) round_frame(ctx, *frame);
    const fyrn_image &measured = frame->depth == fyrn_depth_16 ? p.rounded : *frame;
    if (p.estimate && measure) {
        estimate_levels(ctx, levels, measured);
    } else if (measure) {
        const toonclean::levels_work work{p.mask, p.scratch.base, static_cast<int>(p.scratch.stride), p.workers,
                                          ctx->services.run_rows};
        toonclean::detect_levels(levels, measured, work, trace_of(ctx));
    }
    set_slot_levels(p, slot, levels);
    if (p.patch) patch_take(ctx, slot, levels, *frame);

    if (!p.depth_first && p.denoise != 0) {
        if (p.demo) toonclean::save_left_half(ring_of(p), slot, *frame);
        spatial(ctx, *frame, slot);
        if (p.demo) toonclean::restore_left_half(*frame, ring_of(p), slot);
    }

    frame_window &window = p.window;
    if (window.completes()) {
        // The newest frame completes the window: store it while averaging.
        window.take(slot_copier(p));
        emit_center(ctx, n > 1 ? slot : -1);
        window.advance();
        return ctx->out_image(ctx, frame);
    }
    store_slot(p, slot, *frame);
    window.take(slot_copier(p));
    return 1;
}

int flush(fyrn_ctx *ctx, fyrn_image *frame) {
    toonclean_priv &p = priv_of<toonclean_priv>(ctx);
    p.out_frame = frame;
    int result = 1;
    while (p.window.pending > 0) {
        p.window.close_future(slot_copier(p));
        emit_center(ctx, -1);
        p.window.advance();
        result = ctx->out_image(ctx, frame);
        if (result == 0) break;
    }
    p.window.reset();
    // The next window measures afresh.
    for (int32_t &level : p.last_level) level = -1;
    for (int32_t &spread : p.smoothed) spread = -1;
    p.smoothed_detail = -1;
    p.previous_patch_slot = -1;
    for (int k = 0; k < 2; ++k) p.coarse_sigma[k] = p.coarse_grain[k] = -1;
    return result;
}

int close(fyrn_ctx *ctx) {
    toonclean_priv &p = priv_of<toonclean_priv>(ctx);
    ctx->services.mem_free(p.block);
    p.block = nullptr;
    if (p.patch_slots != nullptr) ctx->services.mem_free(p.patch_slots);
    p.patch_slots = nullptr;
    if (p.deep_block != nullptr) ctx->services.mem_free(p.deep_block);
    p.deep_block = nullptr;
    p.deep_spare = nullptr;
    p.scratch = {};
    p.ring_pixels = nullptr;
    return 1;
}

// Bytes of the block for n slots of w x h and the scratch of every worker,
// or fyrn_size_max when they cannot be (mem_alloc_size then ends in the
// out-of-memory exit): a window of 8K frames may well pass 2 GiB.
size_t block_size(int w, int h, int64_t n, int64_t scratch, int sample_bytes) {
    if (scratch < 0 || n > INT32_MAX) return fyrn_size_max;
    const size_t samples = fyrn_size_mul(static_cast<size_t>(w), static_cast<size_t>(h));
    const size_t per_slot =
        fyrn_size_add(fyrn_size_mul(3 * static_cast<size_t>(sample_bytes), samples), sizeof(noise_levels) + 4);
    return fyrn_size_add(fyrn_size_mul(per_slot, static_cast<size_t>(n)),
                         fyrn_size_add(samples, static_cast<size_t>(scratch)));
}

// patch=1: a block of its own for the patch slots, their records and the
// workers' scratch.
bool patch_init(fyrn_ctx *ctx, int w, int h) {
    toonclean_priv &p = priv_of<toonclean_priv>(ctx);
    const fyrn_host &host = ctx->services;
    p.patch_params = {p.patch_size / 2, p.search, 1, patch_floor, patch_span, patch_today_floor, patch_today_span,
                      patch_confidence};
    // The chroma grid of the source: 4:2:0 holds a chroma sample for every
    // two rows, of one field when the stream is interlaced.
    const int fx = ctx->stream.chroma_format == fyrn_chroma_444 ? 1 : 2;
    const int fy = ctx->stream.chroma_format == fyrn_chroma_420 ? 2 : 1;
    p.patch_layout = toonclean::patch_layout_of(w, h, fx, fy, p.patch_params, ctx->stream.interlaced != 0);
    const int frames = std::min(p.ring_slots, toonclean::max_patch_frames);
    const int64_t per_worker = toonclean::patch_scratch_size(p.patch_layout, frames, p.patch_params);
    const int64_t scratch = worker_scratch_bytes(host.worker_count(), per_worker);
    const int64_t n = p.ring_slots;
    const int64_t records = static_cast<int64_t>(sizeof(toonclean::patch_noise) + 8) * n;
    const int64_t slot = p.patch_layout.slot_samples * p.sample_bytes;
    // One slot more: the work space of the other stages' estimate.
    const size_t size = slot < 0 || scratch < 0
                            ? fyrn_size_max
                            : fyrn_size_add(fyrn_size_mul(static_cast<size_t>(slot), static_cast<size_t>(n + 1)),
                                            static_cast<size_t>(records + scratch));
    p.patch_slots = static_cast<uint8_t *>(host.mem_alloc_size(size, module_name));
    p.patch_sigma = p.patch_slots + slot * (n + 1);
    p.patch_ids = p.patch_sigma + sizeof(toonclean::patch_noise) * n;
    p.patch_scratch = worker_scratch::place(p.patch_ids + 8 * n, per_worker);
    p.frames_in = 0;
    p.previous_patch_slot = -1;
    for (int k = 0; k < 2; ++k) p.coarse_sigma[k] = p.coarse_grain[k] = -1;
    return true;
}

int m_init(fyrn_ctx *ctx) {
    toonclean_priv &p = priv_of<toonclean_priv>(ctx);
    const fyrn_host &host = ctx->services;
    const int w = ctx->width;
    const int h = ctx->height;
    if (w <= 2 || h <= 2) return FYRN_FAIL(host, module_name, "Frame size too small: %d x %d < 3 x 3 !\n", w, h);
    if (!host.parse_args(&p, ctx->args, params, module_name)) return 0;
    if (p.depth < 0) return FYRN_FAIL(host, module_name, "'depth' can't be negative (depth=%d)!\n", p.depth);
    if (p.denoise < 0 || p.denoise > max_denoise)
        return FYRN_FAIL(host, module_name, "'denoise=%d' out of range (%d ... %d)!\n", p.denoise, 0, max_denoise);
    p.denoise = strength_table[p.denoise];
    if (p.patch_size != 3 && p.patch_size != 5 && p.patch_size != 7)
        return FYRN_FAIL(host, module_name, "'patch_size=%d' out of range (3, 5 or 7)!\n", p.patch_size);
    if (p.search < 1 || p.search > toonclean::max_patch_search)
        return FYRN_FAIL(host, module_name, "'search=%d' out of range (%d ... %d)!\n", p.search, 1,
                         toonclean::max_patch_search);

    const int64_t n = 2 * static_cast<int64_t>(p.depth) + 1;
    // The scratch comes first: every worker's part, as large as the
    // largest stage needs, on cache lines of its own.
    const int spatial = toonclean::spatial_scratch_size(w);
    const int levels = toonclean::levels_scratch_size(w);
    const int estimate = p.estimate ? toonclean::estimate_scratch_size(w) : 0;
    int64_t per_worker = spatial > levels ? spatial : levels;
    if (estimate > per_worker) per_worker = estimate;
    const int workers = host.worker_count();
    const int64_t parts = worker_scratch_bytes(workers, per_worker);
    // With estimate=1 the sums of the counts follow the workers' scratch.
    const int64_t totals = p.estimate ? toonclean::estimate_totals_size() : 0;
    // At 16 bits the ring starts on an even byte.
    const int64_t deep_pad = ctx->stream.depth == fyrn_depth_16 ? 1 : 0;
    const int64_t scratch =
        levels < 0 || spatial < 0 || estimate < 0 || parts < 0 ? -1 : parts + totals + deep_pad;
    const bool deep = ctx->stream.depth == fyrn_depth_16;
    p.sample_bytes = deep ? 2 : 1;
    p.block = static_cast<uint8_t *>(host.mem_alloc_size(block_size(w, h, n, scratch, p.sample_bytes), module_name));
    // Only reached when the block was allocated: n fits an int, and the
    // offsets below are 64-bit.
    const int64_t samples = static_cast<int64_t>(w) * h;
    p.ring_width = w;
    p.ring_height = h;
    p.ring_slots = static_cast<int32_t>(n);
    p.scratch = worker_scratch::place(p.block, per_worker);
    p.workers = workers;
    p.estimate_totals = p.estimate ? reinterpret_cast<uint32_t *>(p.scratch.part(workers)) : nullptr;
    p.estimate_serial = 0;
    p.chroma_format = ctx->stream.chroma_format;
    for (int32_t &level : p.last_level) level = -1;
    for (int32_t &spread : p.smoothed) spread = -1;
    p.smoothed_detail = -1;
    p.ring_pixels = p.block + scratch;
    if (deep_pad != 0 && (reinterpret_cast<uintptr_t>(p.ring_pixels) & 1) != 0) --p.ring_pixels;
    p.ring_levels = p.ring_pixels + 3 * samples * n * p.sample_bytes;
    p.ring_flags = p.ring_levels + sizeof(noise_levels) * n;
    p.mask = p.ring_flags + sizeof(int32_t) * n;
    p.window.start(static_cast<int>(n));
    if (deep) {
        // The spare plane (on the block's aligned start), then the rounded
        // frame (3 planes of bytes).
        const size_t plane = fyrn_size_mul(static_cast<size_t>(w), static_cast<size_t>(h));
        p.deep_block = static_cast<uint8_t *>(host.mem_alloc_size(fyrn_size_mul(plane, 5), module_name));
        p.deep_spare = p.deep_block;
        host.init_image(&p.rounded, w, h, p.deep_block + 2 * plane);
    }
    if (p.patch && !patch_init(ctx, w, h)) return 0;

    return install_callbacks(ctx, process_image, flush, close);
}

}  // namespace

void register_toonclean() {
    fyrn_reg_filter(module_name, m_init, static_cast<int>(sizeof(toonclean_priv)), help);
    fyrn_reg_depth(m_init, fyrn_depth_16);
}

