// chromalock: temporal chroma stabilizer.
//
// Composite video leaves 'rainbows' on cartoons: chroma that flickers from
// frame to frame where fine luma detail stands still. Each frame is judged
// together with its predecessor and its successor; in areas whose luma agrees
// across the three, a chroma sample that jumps away from two neighbours that
// agree with each other is pulled back by a temporal [1 2 1] average.
//
// The successor is needed, so the filter holds one frame: frame k leaves when
// frame k+1 arrives, the last one on flush. The first frame of a stream stands
// in for its own predecessor and the last for its own successor, which makes
// the blend condition false for both: the ends of a stream are never blended.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "modules/frame_window.h"
#include "modules/module.h"
#include "modules/param_rows.h"
#include "modules/worker_scratch.h"

namespace {

constexpr const char *module_name = "chromalock";

// Largest value of the motion measure: half the sum of two squared luma
// differences of at most 255 each.
constexpr int max_motion = 65025;

struct chromalock_priv {
    int motion;
    int show;
    fyrn_image slots[3];  // one buffer holds all three
    frame_window window;
    worker_scratch still;  // one row of the still-pixel mask per worker, after the slots
};

constexpr param_row rows[] = {
    int_row("motion", 32, offsetof(chromalock_priv, motion), "Motion detection sensitivity",
            "With smaller values more areas will be considered as moving\n"
            "and left intact by the filter.",
            0, max_motion),
    bool_row("show", 0, offsetof(chromalock_priv, show), "Show moving areas instead of performing a chroma blending",
             "", "- Perform a chroma blending", "- Mark moving areas"),
};
constexpr const fyrn_param *params = param_table<rows>.data();

void help(const fyrn_printer *printer) {
    printer->print_module(module_name, fyrn_version, fyrn_author, "Temporal chroma stabilizer",
                          "This filter performs temporal blending of chroma planes\n"
                          "in static image areas. It is suitable for removing a 'rainbow'\n"
                          "(extraneous moving colors in areas of fine luminance detail\n"
                          "caused by composite video processing).",
                          params);
}

// The motion measure (d1² + d2²) / 2 lies in 0 ... 65025, so a threshold
// clamped to 0 ... 65026 gives the same answers and fits 16 bits.
constexpr uint16_t clamp_motion(int motion) {
    return static_cast<uint16_t>(motion < 0 ? 0 : motion > max_motion + 1 ? max_motion + 1 : motion);
}

// Rounded-up and rounded-down means of two samples. The first is a single
// instruction on every vector target; the second is the first less the
// dropped half.
FYRN_ROW_KERNEL uint8_t mean_up(uint8_t a, uint8_t b) { return static_cast<uint8_t>((a + b + 1) >> 1); }
FYRN_ROW_KERNEL uint8_t mean_down(uint8_t a, uint8_t b) { return static_cast<uint8_t>(mean_up(a, b) - ((a ^ b) & 1)); }
// |a - b| as the larger less the smaller: three byte instructions.
FYRN_ROW_KERNEL uint8_t absdiff8(uint8_t a, uint8_t b) {
    return static_cast<uint8_t>((a > b ? a : b) - (a < b ? a : b));
}
FYRN_ROW_KERNEL uint16_t mean_down16(uint16_t a, uint16_t b) {
    return static_cast<uint16_t>(((uint32_t{a} + b + 1) >> 1) - ((a ^ b) & 1));
}

// still[x] = 0xFF where the luma of the three frames agrees, else 0. The
// measure floor((s1 + s2) / 2) is taken without leaving 16 bits.
FYRN_ROW_KERNEL void still_row(const uint8_t *__restrict prev, const uint8_t *__restrict cur,
                               const uint8_t *__restrict next, uint8_t *__restrict still, int width,
                               uint16_t motion) {
    for (int x = 0; x < width; ++x) {
        const uint8_t c = cur[x];
        const uint8_t a1 = absdiff8(prev[x], c);
        const uint8_t a2 = absdiff8(next[x], c);
        const uint16_t s1 = static_cast<uint16_t>(a1 * a1);
        const uint16_t s2 = static_cast<uint16_t>(a2 * a2);
        still[x] = mean_down16(s1, s2) < motion ? 0xFF : 0;
    }
}

// One chroma row: a still sample is pulled back when it strays from both
// neighbours by more than twice their own disagreement. 2 * |b - a| < d is
// tested as |b - a| < ceil(d / 2) to stay in 8 bits, and the mix
// (a + 2v + b + 2) >> 2 as the rounded-up mean of v and the rounded-down
// mean of a and b, which is the same number.
FYRN_ROW_KERNEL void blend_row(const uint8_t *__restrict prev, const uint8_t *__restrict cur,
                               const uint8_t *__restrict next, const uint8_t *__restrict still,
                               uint8_t *__restrict out, int width) {
    for (int x = 0; x < width; ++x) {
        const uint8_t a = prev[x], v = cur[x], b = next[x];
        const uint8_t ab = absdiff8(a, b);
        const uint8_t vb = absdiff8(v, b);
        const uint8_t va = absdiff8(v, a);
        const uint8_t d = vb < va ? vb : va;
        const uint8_t half = mean_up(d, 0);
        const uint8_t mix = mean_up(mean_down(a, b), v);
        const uint8_t take = static_cast<uint8_t>(ab < half ? 0xFF : 0) & still[x];
        out[x] = static_cast<uint8_t>((mix & take) | (v & ~take));
    }
}

// Show mode: moving samples become the given value, still ones stay.
FYRN_ROW_KERNEL void mark_row(const uint8_t *__restrict cur, const uint8_t *__restrict still,
                              uint8_t *__restrict out, int width, uint8_t moving) {
    for (int x = 0; x < width; ++x) out[x] = static_cast<uint8_t>((cur[x] & still[x]) | (moving & ~still[x]));
}

// One emission, handed to the workers in bands of rows. Every output row
// depends only on the same row of the three frames, so bands are free of
// each other. When the frame object that receives the blend also brings the
// successor (steady state), each band first saves its rows of it into the
// next slot; that replaces a whole-frame copy and a second read of it.
struct emission {
    const fyrn_image *prev;
    const fyrn_image *cur;
    fyrn_image *next;
    fyrn_image *out;
    bool save_out_as_next;
    bool show;
    uint16_t motion;
    worker_scratch still;  // one row per worker
};

FYRN_PLANE_KERNEL void emit_rows(void *arg, int first_row, int end_row, int worker) {
    const emission &e = *static_cast<const emission *>(arg);
    const int w = e.cur->width;
    uint8_t *still = e.still.part(worker);
    for (int r = first_row; r < end_row; ++r) {
        const size_t at = static_cast<size_t>(r) * static_cast<size_t>(w);
        if (e.save_out_as_next) {
            std::memcpy(e.next->y_plane + at, e.out->y_plane + at, static_cast<size_t>(w));
            std::memcpy(e.next->cb_plane + at, e.out->cb_plane + at, static_cast<size_t>(w));
            std::memcpy(e.next->cr_plane + at, e.out->cr_plane + at, static_cast<size_t>(w));
        }
        const uint8_t *py = e.prev->y_plane + at, *cy = e.cur->y_plane + at, *ny = e.next->y_plane + at;
        still_row(py, cy, ny, still, w, e.motion);
        if (e.show) {
            mark_row(cy, still, e.out->y_plane + at, w, 255);
            mark_row(e.cur->cb_plane + at, still, e.out->cb_plane + at, w, 128);
            mark_row(e.cur->cr_plane + at, still, e.out->cr_plane + at, w, 128);
        } else {
            blend_row(e.prev->cb_plane + at, e.cur->cb_plane + at, e.next->cb_plane + at, still,
                      e.out->cb_plane + at, w);
            blend_row(e.prev->cr_plane + at, e.cur->cr_plane + at, e.next->cr_plane + at, still,
                      e.out->cr_plane + at, w);
            std::memcpy(e.out->y_plane + at, cy, static_cast<size_t>(w));
        }
    }
}

// Bands shorter than this cost more in hand-off than they gain.
constexpr int min_band_rows = 8;

// Writes the blend of the window around its centre into f (never a slot)
// and passes f on. With f_is_next, f brings the window's successor, which
// is saved into its slot on the way.
int emit(fyrn_ctx *ctx, chromalock_priv &p, fyrn_image *f, bool f_is_next = false) {
    frame_window &w = p.window;
    fyrn_image &next = p.slots[w.at(1)];
    const fyrn_image &cur = p.slots[w.at(0)];
    emission e{&p.slots[w.at(-1)], &cur, &next, f, f_is_next, p.show != 0, clamp_motion(p.motion), p.still};
    if (f_is_next) next.interlaced = f->interlaced;
    ctx->services.run_rows(emit_rows, &e, cur.height, min_band_rows);
    f->interlaced = cur.interlaced;
    w.advance();
    return ctx->out_image(ctx, f);
}

auto slot_copier(fyrn_ctx *ctx, chromalock_priv &p) {
    return [ctx, &p](int dst, int src) { ctx->services.copy_image(&p.slots[dst], &p.slots[src]); };
}

int process_image(fyrn_ctx *ctx, fyrn_image *image) {
    chromalock_priv &p = priv_of<chromalock_priv>(ctx);
    frame_window &w = p.window;
    if (w.completes()) {
        // Steady state: this frame completes the window as its successor,
        // and the emission saves it into its slot.
        w.take(slot_copier(ctx, p));
        return emit(ctx, p, image, true);
    }
    ctx->services.copy_image(&p.slots[w.write_slot], image);
    if (w.take(slot_copier(ctx, p))) return emit(ctx, p, image);
    return 1;
}

int flush(fyrn_ctx *ctx, fyrn_image *image) {
    chromalock_priv &p = priv_of<chromalock_priv>(ctx);
    int result = 1;
    while (p.window.pending > 0) {
        p.window.close_future(slot_copier(ctx, p));
        result = emit(ctx, p, image);
        if (!result) break;
    }
    p.window.reset();
    return result;
}

int close(fyrn_ctx *ctx) {
    chromalock_priv &p = priv_of<chromalock_priv>(ctx);
    ctx->services.mem_free(p.slots[0].y_plane);
    p.slots[0].y_plane = nullptr;
    return 1;
}

int m_init(fyrn_ctx *ctx) {
    chromalock_priv &p = priv_of<chromalock_priv>(ctx);
    const fyrn_host &host = ctx->services;
    if (!host.parse_args(&p, ctx->args, params, module_name)) return 0;

    host.init_image(&p.slots[0], ctx->width, ctx->height, nullptr);
    // frame_size is already the overflow marker when one frame does not fit
    // an int; three must fit as well, with a mask row for each worker.
    const int64_t frame = p.slots[0].frame_size;
    const int64_t still = worker_scratch_bytes(host.worker_count(), ctx->width);
    const int size = frame < 0 || still < 0 ? fyrn_size_overflow : fyrn_size(3 * frame + still);
    auto *buffer = static_cast<uint8_t *>(host.mem_alloc(size, module_name));
    uint8_t *at = buffer;
    for (fyrn_image &slot : p.slots) at = host.init_image(&slot, ctx->width, ctx->height, at);
    p.still = worker_scratch::place(at, ctx->width);

    p.window.start(3);
    return install_callbacks(ctx, process_image, flush, close);
}

}  // namespace

void register_chromalock() {
    fyrn_reg_filter(module_name, m_init, static_cast<int>(sizeof(chromalock_priv)), help);
}
