// tooncine: recombination of the combed pair, repairs of frames that still
// look combed, and the output of groups, of the frames before the first
// group and of the tail.
#include <algorithm>
#include <cstring>

#include "modules/tooncine.h"

namespace tooncine {
namespace {

// Passes one slot on; every frame passed on is counted for the trace.
int pass_on(fyrn_ctx *ctx, int k) {
    tooncine_priv &p = priv_of<tooncine_priv>(ctx);
    ++p.out_count;
    return ctx->out_image(ctx, &p.slots[k].image);
}

// The frame to fall back on in place of slot k: the slot itself, or its
// copy as it arrived when the slot has already been passed on.
const cine_slot &fallback(const tooncine_priv &p, int k) {
    if (k < p.passed_end && p.spare_of == k) return *p.spare;
    return p.slots[k];
}

void copy_slot(fyrn_ctx *ctx, cine_slot &dst, const cine_slot &src) {
    ctx->services.copy_image(&dst.image, &src.image);
}

}  // namespace

outcome recombine_pair(fyrn_ctx *ctx, int a, int32_t base) {
    tooncine_priv &p = priv_of<tooncine_priv>(ctx);
    cine_slot &F = p.slots[a];
    const cine_slot &N = p.slots[a + 1];
    const int32_t m = p.verified_pair == a ? p.verified_merge : merge_count(p, a);
    p.verified_pair = -1;
    const int64_t M = scaled(m);

    if (times(p.cine_huge, F.ill) < M) return outcome::kept;  // the merge would be far worse than F
    if (M > times(p.cine_huge, N.ill)) {
        copy_slot(ctx, F, N);
        return outcome::replaced;
    }
    if (base != 0 && M > times(p.cine_huge, base)) {
        // A telecine mismatch: fall back on a whole neighbour that is less
        // combed than the merge would be.
        if (p.debug) trace(ctx, "BAD IVTC: ill[%d]=%d(%d)\n", a, m, ratio(m, base));
        int source = -1;
        if (a + 2 < p.buffered && m > ill_of(p, a + 2)) {
            source = a + 2;
        } else if (a > 0 && m > ill_of(p, a - 1)) {
            source = a - 1;
        }
        if (source >= 0) {
            copy_slot(ctx, F, fallback(p, source));
            if (p.debug)
                trace(ctx, "REPLACED BY: ill[%d]=%d(%d)\n", source, ill_of(p, source),
                      ratio(ill_of(p, source), base));
        }
        return outcome::merged;
    }

    // F keeps its own later field and takes N's earlier one: N's top field
    // (even rows), or its bottom field (odd rows) with the bottom field first.
    const int64_t stride = int64_t{F.image.width} * (F.image.depth == fyrn_depth_16 ? 2 : 1);  // bytes
    uint8_t *fp[3] = {F.image.y_plane, F.image.cb_plane, F.image.cr_plane};
    const uint8_t *np[3] = {N.image.y_plane, N.image.cb_plane, N.image.cr_plane};
    for (int c = 0; c < 3; ++c)
        for (int r = p.bottom_first ? 1 : 0; r < F.image.height; r += 2)
            std::memcpy(fp[c] + r * stride, np[c] + r * stride, static_cast<size_t>(stride));
    return outcome::merged;
}

void replace_frame(fyrn_ctx *ctx, int dst, int src, int32_t base) {
    tooncine_priv &p = priv_of<tooncine_priv>(ctx);
    if (p.debug)
        trace(ctx, "REPLACE: ill[%d]=%d(%d) BY ill[%d]=%d(%d)\n", dst, ill_of(p, dst), ratio(ill_of(p, dst), base),
              src, ill_of(p, src), ratio(ill_of(p, src), base));
    copy_slot(ctx, p.slots[dst], p.slots[src]);
    p.slots[dst].ill = p.slots[src].ill;
}

namespace {

// Chooses the frame to drop among the pre_cine slots k ... k + pre_cine - 1
// so that one frame in five is dropped in the long run; -1 when none.
int choose_skip(tooncine_priv &p, int k) {
    const int pre = p.pre_cine;
    if (p.delta <= 1) {
        p.delta += 5 - pre;
        return strongest_oldest(p, k, pre);
    }
    p.delta -= pre;
    return -1;
}

// Moves the frames not yet used to the front of the buffer. Exchanging the
// slot records moves whole frames without copying their pixels.
void compact(tooncine_priv &p, int i) {
    if (p.buffered > i) {
        std::rotate(p.slots, p.slots + i, p.slots + p.buffered);
        p.buffered -= i;
    } else {
        p.buffered = 0;
    }
}

}  // namespace

int output_pre_cine(fyrn_ctx *ctx, int end, int skipped) {
    tooncine_priv &p = priv_of<tooncine_priv>(ctx);
    const int first = end - p.pre_cine;
    if (p.debug) {
        trace(ctx, "PRE CINE: pre_cine=%d i_skip=%d delta=%d\n", p.pre_cine, skipped, p.delta);
        trace_row(ctx, first, p.pre_cine, ill_of(p, skipped >= 0 ? skipped : first),
                  [&](int k) { return k == skipped ? minus : no_mark; });
    }
    for (int k = first; k < end; ++k)
        if (k != skipped && !pass_on(ctx, k)) return 0;
    return 1;
}

int output_groups(fyrn_ctx *ctx) {
    tooncine_priv &p = priv_of<tooncine_priv>(ctx);
    int i = p.pre_cine;
    p.passed_end = 0;
    p.spare_of = -1;
    // The slots change from here on, and move.
    p.early_pair = -1;
    for (;;) {
        const int ci = i + p.cine;
        const int e = i + 4;
        const int32_t base = group_base_ill(p, i);
        p.prev_ill = base;
        const outcome result = recombine_pair(ctx, ci, base);

        if (p.first_group) {
            const int pre = p.pre_cine;
            int k = i;
            int skipped = -1;
            if (pre > 0) {
                k = i - pre;
                skipped = choose_skip(p, k);
            }
            if (ci > k && base > 0) {
                for (int j = ci - 1; j >= k + 1; --j)
                    if (interlaced(p, j, base) && ill_of(p, j) > ill_of(p, j - 1)) replace_frame(ctx, j, j - 1, base);
                for (int j = k; j <= ci - 1; ++j)
                    if (interlaced(p, j, base) && ill_of(p, j) > ill_of(p, j + 1)) replace_frame(ctx, j, j + 1, base);
            }
            if (pre > 0) {
                if (!output_pre_cine(ctx, i, skipped)) return 0;
                p.pre_cine = 0;
            }
            p.first_group = 0;
        }

        // Repairs behind the pair. With the pair at the end of the group a2
        // is the pair's own second frame.
        const int a2 = std::min(ci + 2, e);
        int repaired = 0;
        if (a2 < e && base > 0) {
            for (int j = a2; j <= e - 1; ++j)
                if (interlaced(p, j, base) && ill_of(p, j) > ill_of(p, j + 1)) {
                    replace_frame(ctx, j, j + 1, base);
                    ++repaired;
                }
            for (int j = e; j >= a2 + 1; --j)
                if (interlaced(p, j, base) && ill_of(p, j) > ill_of(p, j - 1)) {
                    replace_frame(ctx, j, j - 1, base);
                    ++repaired;
                }
        }
        // ill[ci] is still the count measured before the recombination.
        if (base > 0 && interlaced(p, a2, base) && ill_of(p, a2) > ill_of(p, ci)) {
            replace_frame(ctx, a2, ci, base);
            ++repaired;
        }
        const bool locked_on = repaired == 0;
        if (!locked_on) phase_reset(p);

        if (p.debug)
            trace_row(ctx, i, 5, base, [&](int k) {
                return k == ci ? outcome_mark(result) : k == ci + 1 ? paren : no_mark;
            });

        // A phase that holds for the next group may fall back on this
        // group's last frame, after it has gone downstream.
        if (locked_on && p.cine == 0 && p.buffered - (i + 5) > 4) {
            copy_slot(ctx, *p.spare, p.slots[e]);
            p.spare->ill = p.slots[e].ill;
            p.spare_of = e;
        }
        for (int k = i; k <= e; ++k)
            if (k != ci + 1 && !pass_on(ctx, k)) return 0;
        p.passed_end = i + 5;

        i += 5;
        if (p.cine < 0 || p.buffered - i <= 4) break;
        if (!verify_group(ctx, i)) break;
    }
    p.passed_end = 0;
    p.spare_of = -1;
    compact(p, i);
    return 1;
}

// The frames left after the last complete group: the pair is still rebuilt
// when both its frames are there, but nothing is repaired.
int output_tail(fyrn_ctx *ctx) {
    tooncine_priv &p = priv_of<tooncine_priv>(ctx);
    p.early_pair = -1;
    if (p.debug) trace(ctx, "TAIL: pre_cine=%d cine=%d\n", p.pre_cine, p.cine);
    const int pre = p.pre_cine;
    const int a = p.cine + pre;
    const int b = a + 1;
    const bool rebuild = p.cine >= 0 && b < p.buffered;
    outcome result = outcome::kept;
    if (rebuild) result = recombine_pair(ctx, a, p.prev_ill);
    if (pre > 0) {
        const int skipped = choose_skip(p, 0);
        if (!output_pre_cine(ctx, pre, skipped)) return 0;
    }
    if (p.debug)
        trace_row(ctx, pre, p.buffered - pre, ill_of(p, pre), [&](int k) {
            if (!rebuild) return no_mark;
            return k == a ? outcome_mark(result) : k == b ? paren : no_mark;
        });
    for (int k = pre; k < p.buffered; ++k)
        if (!(rebuild && k == b) && !pass_on(ctx, k)) return 0;
    return 1;
}

}  // namespace tooncine
