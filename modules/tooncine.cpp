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

#include <algorithm>
#include <cstddef>

namespace tooncine {
namespace {

// ---- parameters and help ----

// Help texts and shown ranges, row by row with the parameter table below.
struct param_text {
    int32_t min;
    int32_t max;
    const char *title;
    const char *description;
};

constexpr int32_t int_max = INT32_MAX;

constexpr param_text param_texts[] = {
    {2, int_max, "Maximum number of buffered telecine groups",
     "Each telecine group consist of 5 frames.\n"
     "Small values may decrease an accuracy for low motion scenes,\n"
     "large values may cause the wrong telecine detection for short scenes."},
    {0, int_max, "High interlacing coefficient",
     "The interlacing ratio of a highly interlaced frame\n"
     "to the average interlacing of a telecine group scaled by 4.\n"
     "This value must be greater than cine_lo."},
    {0, int_max, "Low interlacing coefficient",
     "The interlacing ratio of an interlaced frame\n"
     "to the average interlacing of a telecine group scaled by 4.\n"
     "This value must be lower than cine_hi."},
    {0, int_max, "Interlacing verification coefficient",
     "If the interlacing ratio of a recombined frame\n"
     "to the average interlacing of a telecine group scaled by 4\n"
     "exceeds this value, it will be considered as a telecine mismatch."},
    {0, int_max, "Minimum number of groups for weak telecine detection", ""},
    {0, int_max, "Interlacing level ratio for a new scene detection", ""},
    {0, 12192, "Noise threshold for the interlacing detector", ""},
    {0, 1, "Enable debug information", ""},
    {-1, 1, "Field order of the telecined stream",
     "The field that comes first in time decides which fields of a combed\n"
     "pair are woven back into one frame."},
    {0, 1, "Matching of fields",
     "Field matching follows the cadence through edits, orphan fields\n"
     "and sections of plain video; depth, cine_hi, cine_lo, cine_huge,\n"
     "cine_depth and ill_sens only apply to group phases."},
    {0, 1, "Variable frame rate for hybrid sources",
     "Only with match=1. A cycle of five frames in which the matching\n"
     "finds no duplicate (a video section: credits, titles, video effects)\n"
     "is passed on whole at the input rate; a cycle with one loses it.\n"
     "The rate announced stays 4/5 of the input's: write timecodes=FILE\n"
     "for the real times."},
    {0, 0, "Timecodes file",
     "Only with match=1. Written anew: \"# timecode format v2\", then the\n"
     "time of every output frame in milliseconds, for a muxer\n"
     "(mkvmerge --timestamps 0:FILE)."},
    {0, 0, "Decision log file",
     "Only with match=1. Written anew: one tab-separated line per input\n"
     "frame with its match, the costs of the three weaves, whether it was\n"
     "kept or dropped and why, its section and what the override file\n"
     "forced; tools/cineplot draws it."},
    {0, 0, "Override file",
     "Only with match=1. Read at the start: lines FIRST[-LAST] WHAT, input\n"
     "frames counted from 1 as in the log, WHAT one of c, p, n (the weave),\n"
     "keep, drop, film or video (with hybrid=1); # starts a comment."},
};
constexpr int debug_row = 7;
constexpr int order_row = 8;
constexpr int match_row = 9;
constexpr int hybrid_row = 10;

void param_help(const fyrn_param *row, const fyrn_printer *printer);

constexpr fyrn_param params[] = {
    {"depth", 30, offsetof(cine_priv, depth), param_help},
    {"cine_hi", 12, offsetof(cine_priv, cine_hi), param_help},
    {"cine_lo", 6, offsetof(cine_priv, cine_lo), param_help},
    {"cine_huge", 100, offsetof(cine_priv, cine_huge), param_help},
    {"cine_depth", 4, offsetof(cine_priv, cine_depth), param_help},
    {"ill_sens", 4, offsetof(cine_priv, ill_sens), param_help},
    {"noise", 48, offsetof(cine_priv, noise), param_help},
    {"debug", 0, offsetof(cine_priv, debug), param_help},
    {"order", -1, offsetof(cine_priv, order), param_help},
    {"match", 0, offsetof(cine_priv, match), param_help},
    {"hybrid", 0, offsetof(cine_priv, side.hybrid), param_help},
    {"timecodes", 0, offsetof(cine_priv, side.timecodes_path), param_help, fyrn_param_string},
    {"log", 0, offsetof(cine_priv, side.log_path), param_help, fyrn_param_string},
    {"ovr", 0, offsetof(cine_priv, side.ovr_path), param_help, fyrn_param_string},
    {nullptr, 0, 0, nullptr},
};

void param_help(const fyrn_param *row, const fyrn_printer *printer) {
    const int index = static_cast<int>(row - params);
    const param_text &text = param_texts[index];
    if (index == debug_row) {
        printer->print_bool(row->name, text.title, text.description, row->def, "", "");
    } else if (index == order_row) {
        printer->print_enum(row->name, text.title, text.description, row->def, 3, -1, "- as the stream says;", 0,
                            " - top field first;", 1, " - bottom field first.");
    } else if (row->kind == fyrn_param_string) {
        printer->print_string(row->name, text.title, text.description, "file name");
    } else if (index == hybrid_row) {
        printer->print_enum(row->name, text.title, text.description, row->def, 2, 0,
                            "- decimate every cycle (the constant rate);", 1,
                            "- pass on whole the cycles without a duplicate.");
    } else if (index == match_row) {
        printer->print_enum(row->name, text.title, text.description, row->def, 2, 0,
                            "- group phases, the combed pair of every five frames;", 1,
                            "- field matching, each first field with the field that fits it.");
    } else {
        printer->print_int(row->name, text.title, text.description, row->def, text.min, text.max);
    }
}

void reset_all(cine_priv &p) {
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
}

}  // namespace

int process_image(fyrn_ctx *ctx, fyrn_image *image) {
    cine_priv &p = priv_of(ctx);
    if (!image->interlaced && !p.progressive_warned) {
        ctx->services.log_warning("[%s] Warning: Input frame marked as progressive, processing may be inaccurate!\n",
                                  module_name);
        p.progressive_warned = 1;
    }

    // The buffer is full only when a later stage refused the frames that
    // would have made room; the run is failing, and there is no slot left.
    if (p.buffered >= p.capacity) return 0;

    cine_slot &slot = p.slots[p.buffered];
    slot.ill = store_and_measure(p, slot.image, *image);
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
    cine_priv &p = priv_of(ctx);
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
    cine_priv &p = priv_of(ctx);
    ctx->services.mem_free(p.slots);
    ctx->services.mem_free(p.band_sums);
    match_close(ctx);
    p.slots = nullptr;
    p.band_sums = nullptr;
    p.spare = nullptr;
    p.hooks = nullptr;
    return hybrid_close(p.side) ? 1 : 0;
}

namespace {

// A file beside the stream that cannot be written stops the run at the
// frame where it failed (the message came from the writer).
int match_process_files(fyrn_ctx *ctx, fyrn_image *image) {
    const int result = match_process(ctx, image);
    return priv_of(ctx).side.failed ? 0 : result;
}

int match_flush_files(fyrn_ctx *ctx, fyrn_image *image) {
    const int result = match_flush(ctx, image);
    return priv_of(ctx).side.failed ? 0 : result;
}

}  // namespace

int m_init(fyrn_ctx *ctx) {
    const fyrn_host &host = ctx->services;
    if (ctx->height < 4) {
        host.log_error("[%s] Error: Frame height too small: h=%d < 4 !\n", module_name, ctx->height);
        return 0;
    }
    if (ctx->height % 2 != 0) {
        host.log_error("[%s] Error: Uneven frame height: h=%d !\n", module_name, ctx->height);
        return 0;
    }
    cine_priv &p = priv_of(ctx);
    if (!host.parse_args(&p, ctx->args, params, module_name)) return 0;

    // The weak detection needs cine_depth + 1 groups in the buffer.
    int64_t depth = p.depth;
    if (p.cine_depth >= depth) depth = int64_t{p.cine_depth} + 1;
    p.depth = saturate(depth);
    if (depth < 2) {
        host.log_error("[%s] Error: Depth too small: depth=%d < %d !\n", module_name, p.depth, 2);
        return 0;
    }

    // Four frames of five go on: the rate becomes 4/5 of what came in.
    int64_t fps = 4 * int64_t{ctx->fps};
    int64_t fps_div = ctx->fps_div;
    if (fps % 5 == 0) {
        fps /= 5;
    } else {
        fps_div *= 5;
    }
    if (fps > INT32_MAX || fps_div > INT32_MAX) {
        host.log_error("[%s] Error: Frame rate too large: fps=%d/%d !\n", module_name, ctx->fps, ctx->fps_div);
        return 0;
    }

    if (p.match != 0 && p.match != 1) {
        host.log_error("[%s] Error: Unknown matching mode: match=%d, must be 0 or 1 !\n", module_name, p.match);
        return 0;
    }
    p.bottom_first = p.order == -1 ? ctx->field_order != 0 : p.order != 0;
    p.progressive_warned = 0;
    // The times are counted in the input's frame period.
    if (!hybrid_init(p.side, host, p.match, ctx->fps, ctx->fps_div)) return 0;
    if (p.match == 1) {
        p.hooks = hybrid_hooks(p.side);
        // The field matcher holds its own few frames, not the group buffer.
        match_init(ctx);
        ctx->fps = static_cast<int>(fps);
        ctx->fps_div = static_cast<int>(fps_div);
        ctx->scan = fyrn_scan_progressive;
        ctx->process_image = p.hooks ? match_process_files : match_process;
        ctx->flush = p.hooks ? match_flush_files : match_flush;
        ctx->close = close;
        return 1;
    }

    // One block: the slot records, then one pixel buffer per slot, plus the
    // spare that keeps a copy of a frame already passed on.
    const int64_t capacity = group * depth;
    const int64_t records = capacity + 1;
    const int64_t frame_bytes = 3 * int64_t{ctx->width} * ctx->height;
    const int64_t record_bytes = records * static_cast<int64_t>(sizeof(cine_slot));
    const bool fits = capacity <= INT32_MAX && frame_bytes >= 0 && frame_bytes <= INT32_MAX &&
                      records <= (INT32_MAX - record_bytes) / std::max<int64_t>(frame_bytes, 1);
    const int block_size = fits ? fyrn_size(record_bytes + records * frame_bytes) : fyrn_size_overflow;
    auto *block = static_cast<uint8_t *>(host.mem_alloc(block_size, module_name));

    p.slots = reinterpret_cast<cine_slot *>(block);
    p.capacity = static_cast<int32_t>(capacity);
    uint8_t *pixels = block + record_bytes;
    for (int64_t k = 0; k < records; ++k) {
        pixels = host.init_image(&p.slots[k].image, ctx->width, ctx->height, pixels);
        p.slots[k].ill = 0;
    }
    p.spare = &p.slots[capacity];
    p.threshold = comb_threshold(p.noise);
    p.workers = host.worker_count();
    p.run_rows = host.run_rows;
    p.band_sums = static_cast<int32_t *>(
        host.mem_alloc(fyrn_size(int64_t{p.workers} * static_cast<int64_t>(sizeof(int32_t))), module_name));
    p.bottom_first = p.order == -1 ? ctx->field_order != 0 : p.order != 0;
    reset_all(p);
    p.progressive_warned = 0;

    ctx->fps = static_cast<int>(fps);
    ctx->fps_div = static_cast<int>(fps_div);
    ctx->scan = fyrn_scan_progressive;  // the film frames, whatever their chroma flag says
    ctx->process_image = process_image;
    ctx->flush = flush;
    ctx->close = close;
    return 1;
}

void help(const fyrn_printer *printer) {
    printer->print_module(module_name, fyrn_version, fyrn_author, "Cartoon-oriented inverse telecine filter", "",
                          params);
}

}  // namespace tooncine

void register_tooncine() {
    fyrn_reg_filter("tooncine", tooncine::m_init, sizeof(tooncine::cine_priv), tooncine::help);
}
