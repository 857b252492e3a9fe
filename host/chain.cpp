// The filter chain: building, initialisation front to back, the run loop,
// and frame counting with range gating on the way from stage to stage.
#include "host/host.h"
#include "image/image.h"

namespace {

// The link that points at ctx: the chain's first, or its predecessor's next.
fyrn_ctx **link_to(fyrn_chain *chain, const fyrn_ctx *ctx) {
    fyrn_ctx **link = &chain->first;
    while (*link != ctx) link = &(*link)->next;
    return link;
}

// What the import is given of the stream before its m_init: a raw 420p
// stream's defaults, which an import of another kind overrides.
constexpr fyrn_stream initial_stream = {
    .field_order = 0,
    .aspect = 0,
    .aspect_div = 0,
    .chroma_mpeg1 = 0,
    .interlaced = 1,
    .chroma_format = fyrn_chroma_420,
    .scan = fyrn_scan_top_first,
    .color_range = fyrn_range_unknown,
    .bits = 8,
    .depth = fyrn_depth_8,
};

// A 16-bit chain meets a module that works on 8-bit samples only: the
// frames are rounded to 8 bits in front of it, into a frame of the host's
// that the module gets instead, and the chain runs at 8 bits from there.
void round_before(fyrn_ctx *ctx) {
    log_warning("[fyrn] Warning: '%s' works on 8-bit samples: the frames are rounded to 8 bits before it!\n",
                ctx->module->name);
    ctx->stream.depth = fyrn_depth_8;
    fyrn_image frame{};
    init_image(&frame, ctx->width, ctx->height, nullptr);
    constexpr int64_t head = (sizeof(fyrn_image) + 63) / 64 * 64;
    const int64_t bytes = frame.frame_size == fyrn_size_overflow ? -1 : head + frame.frame_size;
    auto *block = static_cast<uint8_t *>(mem_alloc(fyrn_size(bytes), "fyrn_init"));
    ctx->rounded = reinterpret_cast<fyrn_image *>(block);
    init_image(ctx->rounded, ctx->width, ctx->height, block + head);
}

}  // namespace

fyrn_chain *fyrn_create() {
    return static_cast<fyrn_chain *>(mem_alloc(sizeof(fyrn_chain), "fyrn_create"));
}

void fyrn_free(fyrn_chain *chain) {
    // The files the run read are no longer its own.
    fyrn_release_files();
    if (!chain) return;
    for (fyrn_ctx *ctx = chain->first; ctx;) {
        fyrn_ctx *next = ctx->next;
        mem_free(ctx->rounded);
        mem_free(ctx);
        ctx = next;
    }
    mem_free(chain);
}

int fyrn_add_import(fyrn_chain *chain, const char *spec) {
    fyrn_ctx *ctx = fyrn_create_import(spec);
    if (!ctx) return 0;
    ctx->out_image = fyrn_out_image;
    fyrn_ctx *old = chain->first;
    if (!old) {
        chain->first = chain->last = ctx;
    } else if (fyrn_is_import(old)) {  // the last -i wins
        ctx->next = old->next;
        if (chain->last == old) chain->last = ctx;
        chain->first = ctx;
        mem_free(old);
    } else {
        ctx->next = old;
        chain->first = ctx;
    }
    return 1;
}

int fyrn_add_export(fyrn_chain *chain, const char *spec) {
    fyrn_ctx *ctx = fyrn_create_export(spec);
    if (!ctx) return 0;
    fyrn_ctx *old = chain->last;
    if (!old) {
        chain->first = chain->last = ctx;
    } else if (fyrn_is_export(old)) {  // the last -o wins
        *link_to(chain, old) = ctx;
        chain->last = ctx;
        mem_free(old);
    } else {
        old->next = ctx;
        chain->last = ctx;
    }
    return 1;
}

int fyrn_add_filter(fyrn_chain *chain, const char *spec) {
    fyrn_ctx *ctx = fyrn_create_filter(spec);
    if (!ctx) return 0;
    ctx->out_image = fyrn_out_image;
    fyrn_ctx *old = chain->last;
    if (!old) {
        chain->first = chain->last = ctx;
    } else if (fyrn_is_export(old)) {  // filters go in front of the export
        ctx->next = old;
        *link_to(chain, old) = ctx;
    } else {
        old->next = ctx;
        chain->last = ctx;
    }
    return 1;
}

int fyrn_init(fyrn_chain *chain) {
    if (!fyrn_is_import(chain->first)) {
        log_error("[fyrn_init] Error: Missing import module!\n");
        return 0;
    }
    if (!fyrn_is_export(chain->last)) {
        log_error("[fyrn_init] Error: Missing export module!\n");
        return 0;
    }
    // Modules size their per-worker scratch by worker_count() in m_init.
    if (!start_workers()) return 0;
    fyrn_ctx *ctx = chain->first;
    ctx->width = -1;
    ctx->height = -1;
    ctx->fps = 25;
    ctx->fps_div = 1;
    ctx->stream = initial_stream;
    for (;;) {
        const int fps = ctx->fps;
        const int fps_div = ctx->fps_div;
        if (ctx != chain->first && ctx->stream.depth == fyrn_depth_16 && ctx->module->depth < fyrn_depth_16)
            round_before(ctx);
        bool ok = ctx->m_init(ctx) != 0;
        if (ok && !ctx->process_image) {
            log_error("[fyrn_init] Error: Module '%s' did not provide 'process_image'!\n",
                      ctx->module->name);
            ok = false;
        }
        if (ok && (ctx->fps != fps || ctx->fps_div != fps_div) && ctx->ranges[0] > 0) {
            log_error("[fyrn_init] Error: Module '%s' changes FPS, so can't have ranges!\n",
                      ctx->module->name);
            ok = false;
        }
        if (!ok) {
            log_error("[fyrn_init] Error: Init failed on '%s'!\n", ctx->module->name);
            for (fyrn_ctx *c = chain->first; c; c = c->next)
                if (c->close) c->close(c);
            return 0;
        }
        fyrn_ctx *next = ctx->next;
        if (!next) return 1;
        next->width = ctx->width;
        next->height = ctx->height;
        next->fps = ctx->fps;
        next->fps_div = ctx->fps_div;
        next->stream = ctx->stream;
        ctx = next;
    }
}

int fyrn_run(fyrn_chain *chain) {
    fyrn_ctx *first = chain->first;
    fyrn_image work{};
    init_image_depth(&work, first->width, first->height, first->stream.depth, nullptr);
    auto *buffer = static_cast<uint8_t *>(mem_alloc(work.frame_size, "fyrn_run"));
    init_image_depth(&work, first->width, first->height, first->stream.depth, buffer);

    // With worker threads the stream I/O overlaps the chain's work: room for
    // a frame of the import and one of the export, plus a frame line each
    // (the y4m modules move it together with the frame).
    const bool overlap = worker_count() > 1;
    if (overlap) {
        constexpr int64_t line_room = 64;
        // The import reads frames of the chroma format and bits it
        // announced; an export may write any format, 4:4:4 of 16-bit
        // samples at the most.
        fyrn_planar in{};
        fyrn_image out{};
        init_planar_depth(&in, first->stream.chroma_format, first->width, first->height,
                          first->stream.bits > 8 ? fyrn_depth_16 : fyrn_depth_8, nullptr);
        init_image_depth(&out, chain->last->width, chain->last->height, fyrn_depth_16, nullptr);
        // An empty read through the service fixes where the progress line
        // measures the input from, before the reader thread moves it on.
        counted_read_input(nullptr, 0);
        start_overlap(fyrn_size(int64_t{in.frame_size} + line_room),
                      fyrn_size(int64_t{out.frame_size} + line_room));
    }

    output_count_start();
    int result;
    int iterations = 0;
    // With the overlap a failed write shows a frame or more after it was
    // counted; the handover count says in which frame it happened.
    int64_t handed = 0;
    int handed_in = 0;
    progress_start();
    for (;;) {
        result = first->process_image(first, &work);
        if (result == -1 || result == 0) break;
        ++iterations;
        progress_frame();
        if (overlap && overlap_handoffs() != handed) {
            handed = overlap_handoffs();
            handed_in = iterations;
        }
    }
    if (overlap) {
        if (overlap_handoffs() != handed) handed_in = iterations + 1;
        // The frame whose output failed, and every one after it, would not
        // have been counted without the overlap.
        if (write_output(nullptr, 0) < 0 && handed_in <= iterations)
            progress_retract(iterations - handed_in + 1);
    }
    progress_end();

    bool ok = result == -1;
    // Each flush gets a frame of its module's depth.
    fyrn_image *frame = &work;
    for (fyrn_ctx *ctx = first; ctx; ctx = ctx->next) {
        if (ctx->rounded) frame = ctx->rounded;
        if (!ctx->bypass && ctx->flush && !ctx->flush(ctx, frame)) ok = false;
    }
    for (fyrn_ctx *ctx = first; ctx; ctx = ctx->next)
        if (ctx->close && !ctx->close(ctx)) ok = false;
    // The exports have waited for their output in close; a failure left is
    // one that no module took up.
    if (overlap && !stop_overlap()) ok = false;
    // An interrupt ends the input early; every frame read has left the
    // chain by now, and the count says where to resume.
    if (fyrn_interrupted()) {
        const int frames = first->next ? first->next->frame_num : 0;
        log_error("[fyrn] Error: Interrupted after %d frame%s!\n", frames, frames == 1 ? "" : "s");
        ok = false;
    }
    mem_free(buffer);
    return ok ? 1 : 0;
}

int fyrn_out_image(fyrn_ctx *ctx, fyrn_image *image) {
    fyrn_ctx *next = ctx->next;
    if (!next || !next->process_image) {
        log_error("[fyrn_out_image] Error: Broken filter chain after '%s'!\n", ctx->module->name);
        return 0;
    }
    if (next->rounded) {
        convert_image(next->rounded, image, run_rows);
        image = next->rounded;
    }
    ++next->frame_num;
    if (!next->out_image) {  // the export, which has no ranges
        output_frame_begin(next->frame_num);
        const int written = next->process_image(next, image);
        if (written) output_frame_done(next->frame_num);
        return written;
    }
    if (next->frame_num != *next->range_pos) {
        if (next->bypass) return next->out_image(next, image);
        return next->process_image(next, image);
    }

    // A range boundary: the frame opens or closes one of the next stage's ranges.
    ++next->range_pos;
    if (!next->process_image(next, image)) return 0;
    next->bypass = !next->bypass;
    if (!next->bypass && *next->range_pos == next->frame_num) {  // a one-frame range
        ++next->range_pos;
        next->bypass = 1;
    }
    if (next->bypass) return next->flush ? next->flush(next, image) : 1;
    return 1;
}
