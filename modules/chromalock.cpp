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
#include "modules/samples.h"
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
            "and left intact by the filter.\n"
            "In squared 8-bit code values at every sample depth.",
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

// Samples are 8 or 16 bits deep (uint8_t or uint16_t); every kernel below is
// written once for both. The parameter and the values the show mode paints
// are 8-bit code values: at 16 bits a sample difference is 256 times as
// large and its square 65536 times, so the threshold is scaled by 65536 and
// the painted values by 256, which on 8-bit content carried at 16 bits gives
// exactly the 8-bit decisions.

// A squared sample difference of 8-bit samples.
using square8 = uint16_t;

// The threshold of the measure at the depth of T. At 8 bits it is compared
// with the measure itself. At 16 bits the measure reaches 65535 squared, so
// the parameter is clamped to 0 ... 65535 there, where 65535 already makes
// every pixel still, as 65026 does at 8 bits; the kernel compares the
// measure with it times 65536 without leaving 16-bit lanes (see still_mask).
template <typename T>
constexpr uint16_t motion_threshold(int motion) {
    if constexpr (sizeof(T) == 1)
        return clamp_motion(motion);
    else
        return static_cast<uint16_t>(motion < 0 ? 0 : motion > 65535 ? 65535 : motion);
}

// Rounded-up and rounded-down means of two samples. The first is a single
// instruction on every vector target; the second is the first less the
// dropped half.
template <typename T>
FYRN_ROW_KERNEL T mean_up(T a, T b) {
    return static_cast<T>((a + b + 1) >> 1);
}
template <typename T>
FYRN_ROW_KERNEL T mean_down(T a, T b) {
    return static_cast<T>(mean_up(a, b) - ((a ^ b) & 1));
}
// |a - b| as the larger less the smaller: three instructions.
template <typename T>
FYRN_ROW_KERNEL T absdiff(T a, T b) {
    return static_cast<T>((a > b ? a : b) - (a < b ? a : b));
}
// floor((s1 + s2) / 2) of two 16-bit squares through the rounded-up mean
// (one instruction).
FYRN_ROW_KERNEL uint16_t half_sum(uint16_t a, uint16_t b) {
    return static_cast<uint16_t>(((uint32_t{a} + b + 1) >> 1) - ((a ^ b) & 1));
}

// All ones where the luma of the three frames agrees (the measure
// floor((d1² + d2²) / 2) below the threshold), else 0.
//
// At 16 bits the squares need 32 bits, twice the vectors, so the test is
// taken on their 16-bit halves instead, which is exact: with s = d1² + d2²,
// floor(s / 2) < m 2^16 holds exactly when s < m 2^17, i.e. when
// floor(s / 2^16) < 2m. That quotient is h1 + h2 + carry, the high halves of
// the squares and the carry out of the sum of their low halves, and it is
// below 2m exactly when half of it, rounded down, is below m. That half
// fits 16 bits: (h1 & h2) + ((h1 ^ h2) >> 1), plus one where the dropped
// bit of h1 ^ h2 and the carry are both set.
template <typename T>
FYRN_ROW_KERNEL T still_mask(T p, T c, T n, uint16_t motion) {
    const T a1 = absdiff(p, c);
    const T a2 = absdiff(n, c);
    if constexpr (sizeof(T) == 1) {
        const square8 s1 = static_cast<square8>(square8{a1} * a1);
        const square8 s2 = static_cast<square8>(square8{a2} * a2);
        return half_sum(s1, s2) < motion ? static_cast<T>(~T{0}) : T{0};
    } else {
        const uint16_t h1 = static_cast<uint16_t>((uint32_t{a1} * a1) >> 16);
        const uint16_t h2 = static_cast<uint16_t>((uint32_t{a2} * a2) >> 16);
        const uint16_t l1 = static_cast<uint16_t>(a1 * a1), l2 = static_cast<uint16_t>(a2 * a2);
        const uint16_t carry = l1 > static_cast<uint16_t>(~l2) ? 1 : 0;
        const uint16_t odd = h1 ^ h2;
        const uint16_t half = static_cast<uint16_t>((h1 & h2) + (odd >> 1) + (odd & carry));
        return half < motion ? static_cast<T>(~T{0}) : T{0};
    }
}

// still[x] = still_mask of column x.
template <typename T>
FYRN_ROW_KERNEL void still_row(const T *__restrict prev, const T *__restrict cur, const T *__restrict next,
                               T *__restrict still, int width, uint16_t motion) {
    for (int x = 0; x < width; ++x) still[x] = still_mask(prev[x], cur[x], next[x], motion);
}

// One chroma row: a still sample is pulled back when it strays from both
// neighbours by more than twice their own disagreement. 2 * |b - a| < d is
// tested as |b - a| < ceil(d / 2) to stay in the sample's width, and the mix
// (a + 2v + b + 2) >> 2 as the rounded-up mean of v and the rounded-down
// mean of a and b, which is the same number.
template <typename T>
FYRN_ROW_KERNEL void blend_row(const T *__restrict prev, const T *__restrict cur, const T *__restrict next,
                               const T *__restrict still, T *__restrict out, int width) {
    for (int x = 0; x < width; ++x) {
        const T a = prev[x], v = cur[x], b = next[x];
        const T ab = absdiff(a, b);
        const T vb = absdiff(v, b);
        const T va = absdiff(v, a);
        const T d = vb < va ? vb : va;
        const T half = mean_up(d, T{0});
        const T mix = mean_up(mean_down(a, b), v);
        const T take = static_cast<T>(static_cast<T>(ab < half ? ~T{0} : 0) & still[x]);
        out[x] = static_cast<T>((mix & take) | (v & ~take));
    }
}

// Show mode: moving samples become the given value, still ones stay.
template <typename T>
FYRN_ROW_KERNEL void mark_row(const T *__restrict cur, const T *__restrict still, T *__restrict out, int width,
                              T moving) {
    for (int x = 0; x < width; ++x) out[x] = static_cast<T>((cur[x] & still[x]) | (moving & ~still[x]));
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
    int motion;            // the parameter, in 8-bit units
    worker_scratch still;  // one row per worker
};

template <typename T>
FYRN_ROW_KERNEL void emit_band(const emission &e, int first_row, int end_row, int worker) {
    const int w = e.cur->width;
    const size_t row_bytes = static_cast<size_t>(w) * sizeof(T);
    const uint16_t motion = motion_threshold<T>(e.motion);
    T *still = e.still.part<T>(worker);
    const auto in = [](const uint8_t *plane) { return reinterpret_cast<const T *>(plane); };
    const auto out = [](uint8_t *plane) { return reinterpret_cast<T *>(plane); };
    for (int r = first_row; r < end_row; ++r) {
        const size_t at = static_cast<size_t>(r) * static_cast<size_t>(w);
        if (e.save_out_as_next) {
            std::memcpy(out(e.next->y_plane) + at, in(e.out->y_plane) + at, row_bytes);
            std::memcpy(out(e.next->cb_plane) + at, in(e.out->cb_plane) + at, row_bytes);
            std::memcpy(out(e.next->cr_plane) + at, in(e.out->cr_plane) + at, row_bytes);
        }
        const T *py = in(e.prev->y_plane) + at, *cy = in(e.cur->y_plane) + at, *ny = in(e.next->y_plane) + at;
        still_row(py, cy, ny, still, w, motion);
        if (e.show) {
            mark_row(cy, still, out(e.out->y_plane) + at, w, from8<T>(255));
            mark_row(in(e.cur->cb_plane) + at, still, out(e.out->cb_plane) + at, w, from8<T>(128));
            mark_row(in(e.cur->cr_plane) + at, still, out(e.out->cr_plane) + at, w, from8<T>(128));
        } else {
            blend_row(in(e.prev->cb_plane) + at, in(e.cur->cb_plane) + at, in(e.next->cb_plane) + at, still,
                      out(e.out->cb_plane) + at, w);
            blend_row(in(e.prev->cr_plane) + at, in(e.cur->cr_plane) + at, in(e.next->cr_plane) + at, still,
                      out(e.out->cr_plane) + at, w);
            std::memcpy(out(e.out->y_plane) + at, cy, row_bytes);
        }
    }
}

FYRN_PLANE_KERNEL void emit_rows(void *arg, int first_row, int end_row, int worker) {
    emit_band<uint8_t>(*static_cast<const emission *>(arg), first_row, end_row, worker);
}
FYRN_PLANE_KERNEL void emit_rows16(void *arg, int first_row, int end_row, int worker) {
    emit_band<uint16_t>(*static_cast<const emission *>(arg), first_row, end_row, worker);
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
    emission e{&p.slots[w.at(-1)], &cur, &next, f, f_is_next, p.show != 0, p.motion, p.still};
    if (f_is_next) next.interlaced = f->interlaced;
    ctx->services.run_rows(cur.depth == fyrn_depth_16 ? emit_rows16 : emit_rows, &e, cur.height, min_band_rows);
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

    const int depth = ctx->stream.depth == fyrn_depth_16 ? fyrn_depth_16 : fyrn_depth_8;
    host.init_image_depth(&p.slots[0], ctx->width, ctx->height, depth, nullptr);
    // frame_size is already the overflow marker when one frame does not fit
    // an int; three must fit as well, with a mask row for each worker.
    const int64_t frame = p.slots[0].frame_size;
    const int64_t row = int64_t{ctx->width} * (depth == fyrn_depth_16 ? 2 : 1);
    const int64_t still = worker_scratch_bytes(host.worker_count(), row);
    const int size = frame < 0 || still < 0 ? fyrn_size_overflow : fyrn_size(3 * frame + still);
    auto *buffer = static_cast<uint8_t *>(host.mem_alloc(size, module_name));
    uint8_t *at = buffer;
    for (fyrn_image &slot : p.slots) at = host.init_image_depth(&slot, ctx->width, ctx->height, depth, at);
    p.still = worker_scratch::place(at, row);

    p.window.start(3);
    return install_callbacks(ctx, process_image, flush, close);
}

}  // namespace

void register_chromalock() {
    fyrn_reg_filter(module_name, m_init, static_cast<int>(sizeof(chromalock_priv)), help);
    fyrn_reg_depth(m_init, fyrn_depth_16);
}
