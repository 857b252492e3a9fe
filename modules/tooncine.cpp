// tooncine: inverse telecine for cartoons.
//
// Every group of five telecined frames holds one combed pair: two frames
// that mix the fields of different pictures. The filter finds where the pair
// sits in the group (the phase), rebuilds one frame from the pair's second
// top field and first bottom field (the other way round when the stream is
// bottom field first), drops the pair's second frame and so passes on four
// frames of five. Frames are held in a buffer of up to
// `depth` groups while the phase is unknown; once it is known each further
// group is checked against it, and frames that still look combed are
// replaced by a clean neighbour.
//
// All comparisons of an interlacing count against a level are "scaled by 4":
// 4 * v against k * level, never a division. They are carried out in 64 bits
// so that no coefficient the parameter parser accepts can wrap them.
#include "modules/tooncine.h"
#include "modules/param_rows.h"

#include <algorithm>
#include <cstddef>

namespace tooncine {
namespace {

// ---- parameters and help ----

constexpr int32_t int_max = INT32_MAX;

constexpr param_row rows[] = {
    int_row("depth", 30, offsetof(tooncine_priv, depth), "Maximum number of buffered telecine groups",
            "Each telecine group consist of 5 frames.\n"
            "Small values may decrease an accuracy for low motion scenes,\n"
            "large values may cause the wrong telecine detection for short scenes.",
            2, int_max),
    int_row("cine_hi", 12, offsetof(tooncine_priv, cine_hi), "High interlacing coefficient",
            "The interlacing ratio of a highly interlaced frame\n"
            "to the average interlacing of a telecine group scaled by 4.\n"
            "This value must be greater than cine_lo.",
            0, int_max),
    int_row("cine_lo", 6, offsetof(tooncine_priv, cine_lo), "Low interlacing coefficient",
            "The interlacing ratio of an interlaced frame\n"
            "to the average interlacing of a telecine group scaled by 4.\n"
            "This value must be lower than cine_hi.",
            0, int_max),
    int_row("cine_huge", 100, offsetof(tooncine_priv, cine_huge), "Interlacing verification coefficient",
            "If the interlacing ratio of a recombined frame\n"
            "to the average interlacing of a telecine group scaled by 4\n"
            "exceeds this value, it will be considered as a telecine mismatch.",
            0, int_max),
    int_row("cine_depth", 4, offsetof(tooncine_priv, cine_depth),
            "Minimum number of groups for weak telecine detection", "", 0, int_max),
    int_row("ill_sens", 4, offsetof(tooncine_priv, ill_sens), "Interlacing level ratio for a new scene detection",
            "", 0, int_max),
    int_row("noise", 48, offsetof(tooncine_priv, noise), "Noise threshold for the interlacing detector",
            "In 8-bit code values at every sample depth (16 * noise on the\n"
            "squared step over the three components).",
            0,
            12192),
    bool_row("debug", 0, offsetof(tooncine_priv, debug), "Enable debug information", "", "", ""),
    enum_row("order", -1, offsetof(tooncine_priv, order), "Field order of the telecined stream",
             "The field that comes first in time decides which fields of a combed\n"
             "pair are woven back into one frame.",
             {{-1, "- as the stream says;"}, {0, " - top field first;"}, {1, " - bottom field first."}}),
    enum_row("match", 0, offsetof(tooncine_priv, match), "Matching of fields",
             "Field matching follows the cadence through edits, orphan fields\n"
             "and sections of plain video; depth, cine_hi, cine_lo, cine_huge,\n"
             "cine_depth and ill_sens only apply to group phases.",
             {{0, "- group phases, the combed pair of every five frames;"},
              {1, "- field matching, each first field with the field that fits it."}}),
    enum_row("hybrid", 0, offsetof(tooncine_priv, side.hybrid), "Variable frame rate for hybrid sources",
             "Only with match=1. A cycle of five frames in which the matching\n"
             "finds no duplicate (a video section: credits, titles, video effects)\n"
             "is passed on whole at the input rate; a cycle with one loses it.\n"
             "The rate announced stays 4/5 of the input's: write timecodes=FILE\n"
             "for the real times.",
             {{0, "- decimate every cycle (the constant rate);"},
              {1, "- pass on whole the cycles without a duplicate."}}),
    string_row("timecodes", offsetof(tooncine_priv, side.files.timecodes_path), "Timecodes file",
               "Only with match=1. Written anew: \"# timecode format v2\", then the\n"
               "time of every output frame in milliseconds, for a muxer\n"
               "(mkvmerge --timestamps 0:FILE).",
               "file name"),
    string_row("log", offsetof(tooncine_priv, side.files.log_path), "Decision log file",
               "Only with match=1. Written anew: one tab-separated line per input\n"
               "frame with its match, the costs of the three weaves, whether it was\n"
               "kept or dropped and why, its section and what the override file\n"
               "forced; cineplot draws it.",
               "file name"),
    string_row("ovr", offsetof(tooncine_priv, side.files.ovr_path), "Override file",
               "Only with match=1. Read at the start: lines FIRST[-LAST] WHAT, input\n"
               "frames counted from 1 as in the log, WHAT one of c, p, n (the weave),\n"
               "keep, drop, film or video (with hybrid=1); # starts a comment.\n"
               "Lines up to 4096 bytes, files up to 64 MiB. A FIFO waits for a\n"
               "writer when it is opened, as with cat.",
               "file name"),
};
constexpr const fyrn_param *params = param_table<rows>.data();

}  // namespace

void help(const fyrn_printer *printer) {
    printer->print_module(module_name, fyrn_version, fyrn_author, "Cartoon-oriented inverse telecine filter", "",
                          params);
}

namespace {

void reset_all(tooncine_priv &p) {
    p.buffered = 0;
    p.cine = -1;
    p.first_group = 0;
    p.pre_cine = 0;
    p.delta = 0;
    p.prev_ill = 0;
    p.weak_pos = -1;
    p.out_count = 0;
    p.passed_end = 0;
    p.spare_of = -1;
    p.verified_pair = -1;
    p.early_pair = -1;
}

}  // namespace

int process_image(fyrn_ctx *ctx, fyrn_image *image) {
    tooncine_priv &p = priv_of<tooncine_priv>(ctx);
    if (!image->interlaced && !p.progressive_warned) {
        ctx->services.log_warning("[%s] Warning: Input frame marked as progressive, processing may be inaccurate!\n",
                                  module_name);
        p.progressive_warned = 1;
    }

    // The buffer is full only when a later stage refused the frames that
    // would have made room; the run is failing, and there is no slot left.
    if (p.buffered >= p.capacity) return 0;

    p.verified_pair = -1;
    cine_slot &slot = p.slots[p.buffered];
    const int pair = p.pre_cine + p.cine;
    if (p.cine >= 0 && p.buffered == pair + 1) {
        slot.ill = store_and_merge(p, slot.image, *image, p.slots[pair].image, p.early_merge);
        p.early_pair = pair;
    } else {
        slot.ill = store_and_measure(p, slot.image, *image);
    }
    const int n = ++p.buffered;

    if (n - p.pre_cine <= 4) return 1;
    if (p.cine >= 0 && verify_group(ctx, p.pre_cine)) return output_groups(ctx);
    if (p.cine < 0 && n > 9 && detect(ctx)) return n - p.pre_cine > 4 ? output_groups(ctx) : 1;
    if (p.cine < 0 && n == p.capacity) {
        if (p.debug) trace(ctx, "Buffer is full (count=%d)\n", p.buffered);
        force_phase(ctx);
        return output_groups(ctx);
    }
    return 1;
}

int flush(fyrn_ctx *ctx, fyrn_image *) {
    tooncine_priv &p = priv_of<tooncine_priv>(ctx);
    p.passed_end = 0;
    p.spare_of = -1;
    int result = 1;
    while (p.buffered > 4) {
        if (p.cine < 0) force_phase(ctx);
        if (p.buffered - p.pre_cine <= 4) break;
        if (!output_groups(ctx)) {
            result = 0;
            break;
        }
    }
    if (result && p.buffered > 0) result = output_tail(ctx);
    reset_all(p);
    return result;
}

int close(fyrn_ctx *ctx) {
    tooncine_priv &p = priv_of<tooncine_priv>(ctx);
    ctx->services.mem_free(p.slots);
    ctx->services.mem_free(p.sums_block);
    p.slots = nullptr;
    p.sums_block = nullptr;
    p.band_sums = {};
    p.spare = nullptr;
    p.hooks = nullptr;
    // The files describe the frames that went out, which the export knows.
    const int64_t written = files_writing(p.side.files) ? ctx->services.frames_written() : 0;
    const bool files_ok = hybrid_close(p.side, written);
    // The summary last, of a run whose files were written whole.
    match_close(ctx, files_ok);
    return files_ok ? 1 : 0;
}

namespace {

// A file beside the stream that cannot be written stops the run at the
// frame where it failed (the message came from the writer). A later stage
// that refuses a frame ends what the files say.
int match_process_files(fyrn_ctx *ctx, fyrn_image *image) {
    const int result = match_process(ctx, image);
    hybrid_state &side = priv_of<tooncine_priv>(ctx).side;
    if (!result) hybrid_stop(side);
    return side.files.failed ? 0 : result;
}

int match_flush_files(fyrn_ctx *ctx, fyrn_image *image) {
    const int result = match_flush(ctx, image);
    hybrid_state &side = priv_of<tooncine_priv>(ctx).side;
    if (!result) hybrid_stop(side);
    return side.files.failed ? 0 : result;
}

}  // namespace

int m_init(fyrn_ctx *ctx) {
    const fyrn_host &host = ctx->services;
    if (ctx->height < 4) return FYRN_FAIL(host, module_name, "Frame height too small: h=%d < 4 !\n", ctx->height);
    if (ctx->height % 2 != 0) return FYRN_FAIL(host, module_name, "Uneven frame height: h=%d !\n", ctx->height);
    tooncine_priv &p = priv_of<tooncine_priv>(ctx);
    if (!host.parse_args(&p, ctx->args, params, module_name)) return 0;

    // The weak detection needs cine_depth + 1 groups in the buffer.
    int64_t depth = p.depth;
    if (p.cine_depth >= depth) depth = int64_t{p.cine_depth} + 1;
    p.depth = saturate(depth);
    if (depth < 2) return FYRN_FAIL(host, module_name, "Depth too small: depth=%d < %d !\n", p.depth, 2);

    // Four frames of five go on: the rate becomes 4/5 of what came in.
    int64_t fps = 4 * int64_t{ctx->fps};
    int64_t fps_div = ctx->fps_div;
    if (fps % 5 == 0) {
        fps /= 5;
    } else {
        fps_div *= 5;
    }
    if (fps > INT32_MAX || fps_div > INT32_MAX)
        return FYRN_FAIL(host, module_name, "Frame rate too large: fps=%d/%d !\n", ctx->fps, ctx->fps_div);

    if (p.match != 0 && p.match != 1)
        return FYRN_FAIL(host, module_name, "Unknown matching mode: match=%d, must be 0 or 1 !\n", p.match);
    p.bottom_first = p.order == -1 ? ctx->stream.field_order != 0 : p.order != 0;
    p.progressive_warned = 0;
    // The times are counted in the input's frame period.
    if (!hybrid_init(p.side, host, p.match, ctx->fps, ctx->fps_div)) return 0;
    if (p.match == 1) {
        p.hooks = hybrid_hooks(p.side);
        // The field matcher holds its own few frames, not the group buffer.
        match_init(ctx);
        ctx->fps = static_cast<int>(fps);
        ctx->fps_div = static_cast<int>(fps_div);
        ctx->stream.scan = fyrn_scan_progressive;
        return install_callbacks(ctx, p.hooks ? match_process_files : match_process, p.hooks ? match_flush_files : match_flush, close);
    }

    // One block: the slot records, then one pixel buffer per slot, plus the
    // spare that keeps a copy of a frame already passed on.
    const int64_t capacity = group * depth;
    const int64_t records = capacity + 1;
    const size_t record_bytes = fyrn_size_mul(static_cast<size_t>(records), sizeof(cine_slot));
    const int sample_depth = frame_depth(ctx);
    const size_t block_size =
        capacity <= INT32_MAX
            ? fyrn_size_add(record_bytes,
                            frames_bytes(host, static_cast<size_t>(records), ctx->width, ctx->height, sample_depth))
            : fyrn_size_max;
    auto *block = static_cast<uint8_t *>(host.mem_alloc_size(block_size, module_name));

    p.slots = reinterpret_cast<cine_slot *>(block);
    p.capacity = static_cast<int32_t>(capacity);
    uint8_t *pixels = block + record_bytes;
    for (int64_t k = 0; k < records; ++k) {
        pixels = host.init_image_depth(&p.slots[k].image, ctx->width, ctx->height, sample_depth, pixels);
        p.slots[k].ill = 0;
    }
    p.spare = &p.slots[capacity];
    p.threshold = comb_threshold(p.noise);
    p.workers = host.worker_count();
    p.run_rows = host.run_rows;
    p.sums_block = static_cast<uint8_t *>(
        host.mem_alloc(fyrn_size(worker_scratch_bytes(p.workers, 2 * sizeof(int32_t))), module_name));
    p.band_sums = worker_scratch::place(p.sums_block, 2 * sizeof(int32_t));
    p.bottom_first = p.order == -1 ? ctx->stream.field_order != 0 : p.order != 0;
    reset_all(p);
    p.progressive_warned = 0;

    ctx->fps = static_cast<int>(fps);
    ctx->fps_div = static_cast<int>(fps_div);
    ctx->stream.scan = fyrn_scan_progressive;  // the film frames, whatever their chroma flag says
    return install_callbacks(ctx, process_image, flush, close);
}

}  // namespace tooncine

void register_tooncine() {
    fyrn_reg_filter(tooncine::module_name, tooncine::m_init, sizeof(tooncine::tooncine_priv), tooncine::help);
    fyrn_reg_depth(tooncine::m_init, fyrn_depth_16);
}
