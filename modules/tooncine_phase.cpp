// tooncine: the group phase logic. The detection finds where the combed
// pair sits in the groups, force_phase sets one from the whole buffer, and
// verify_group checks every further group against the phase held.
#include <cstdint>
#include <initializer_list>

#include "modules/tooncine.h"

namespace tooncine {

void set_phase(tooncine_priv &p, int c0) {
    p.cine = c0;
    p.first_group = 1;
    p.pre_cine = 0;
    if (c0 == 4) {
        // The pair straddles two groups: start the groups three slots later.
        p.pre_cine = 3;
        p.cine = 1;
    }
}

void phase_reset(tooncine_priv &p) {
    p.prev_ill = 0;
    p.cine = -1;
    p.weak_pos = -1;
    p.pre_cine = 0;
}

// Slot of the largest count among first ... first + count - 1; ties go to
// the oldest.
int strongest_oldest(const tooncine_priv &p, int first, int count) {
    int best = first;
    for (int k = first + 1; k < first + count; ++k)
        if (ill_of(p, k) > ill_of(p, best)) best = k;
    return best;
}

bool detect(fyrn_ctx *ctx) {
    tooncine_priv &p = priv_of<tooncine_priv>(ctx);
    const int n = p.buffered;
    const int L = strongest_oldest(p, n - 5, 5);
    if (L == n - 1) return false;  // its partner has not arrived yet

    int P, N;
    if (ill_of(p, L - 1) > ill_of(p, L + 1)) {
        P = L - 1;
        N = L - 1;
    } else {
        P = L;
        N = L + 1;
    }
    if (P == n - 2) return false;  // the pair ends with the newest frame

    const int g = P == n - 5 ? n - 6 : n - 5;
    const int32_t base = group_base_ill(p, g);

    if (scaled(ill_of(p, L)) < times(p.cine_hi, base)) {
        // Weak evidence: the frames of the same phase in earlier groups
        // together stand out where the newest alone does not.
        int64_t sum = base;
        for (int k = L; k > 5; k -= 5) sum += ill_of(p, k) - base;
        if (scaled(sum) < times(p.cine_hi, base)) return false;
        if (p.debug) {
            trace(ctx, "[%03d]: WEAK CINE: base_ill=%d sum_ill[%d]=%d(%d)\n", n - 5, base, L, saturate(sum),
                  ratio(sum, base));
            trace_row(ctx, n - 5, 5, base, [&](int k) { return k == P ? bracket : k == L ? angle : no_mark; });
        }
    }

    if (p.weak_pos == -1) p.weak_pos = L;
    const int w = p.weak_pos;
    int x = L;
    if (scaled(ill_of(p, N)) < times(p.cine_lo, base)) {
        // Only one frame of the pair is clearly combed: wait for more groups
        // of the same phase, unless an earlier detection disagrees.
        const bool same = w % 5 == L % 5;
        if (same && n < 5 * int64_t{p.cine_depth} + 5) {
            p.weak_pos = L;
            return false;
        }
        x = same ? L : w;
        if (x <= 5) {
            P = x;
        } else {
            int64_t before = 0, after = 0;
            for (int xp = x; xp > 5; xp -= 5) {
                before += merge_count(p, xp - 1);
                after += merge_count(p, xp);
            }
            P = after > before ? x - 1 : x;
        }
    }

    set_phase(p, P % 5);
    if (p.debug) {
        trace(ctx, "[%03d]: CINE FOUND: base_ill=%d ill[%d]=%d(%d) cine=%d pre_cine=%d\n", n - 5, base, x,
              ill_of(p, x), ratio(ill_of(p, x), base), p.cine, p.pre_cine);
        for (int s = n % 5; s < n - 4; s += 5)
            trace_row(ctx, s, 5, base, [&](int k) { return k == P ? bracket : k == x ? angle : no_mark; });
        trace(ctx, "---\n");
    }
    return true;
}

void force_phase(fyrn_ctx *ctx) {
    tooncine_priv &p = priv_of<tooncine_priv>(ctx);
    const int n = p.buffered;
    const int start = n > 9 ? 5 : 0;
    int64_t sum[group] = {};
    int32_t frames[group] = {};
    for (int k = start; k < n; ++k) {
        sum[k % 5] += ill_of(p, k);
        ++frames[k % 5];
    }
    int32_t avg[group];
    for (int j = 0; j < group; ++j) avg[j] = frames[j] ? static_cast<int32_t>(sum[j] / frames[j]) : 0;

    int G = 0;
    for (int j = 1; j < group; ++j)
        if (avg[j] > avg[G]) G = j;
    const int c0 = avg[(G + 4) % 5] > avg[(G + 1) % 5] ? (G + 4) % 5 : G;
    set_phase(p, c0);

    if (p.debug) {
        int64_t rest = 0;
        for (int j = 0; j < group; ++j)
            if (j != c0 && j != (c0 + 1) % 5) rest += avg[j];
        const int32_t base = static_cast<int32_t>(rest / 3);
        trace(ctx, "CINE FORCED: base_ill=%d ill[%d]=%d(%d) cine=%d pre_cine=%d\n", base, G, avg[G],
              ratio(avg[G], base), p.cine, p.pre_cine);
    }
}

bool verify_group(fyrn_ctx *ctx, int a) {
    tooncine_priv &p = priv_of<tooncine_priv>(ctx);
    const int ci = a + p.cine;
    const auto in_pair = [&](int k) { return k == ci || k == ci + 1; };
    const auto pair_mark = [&](int k) { return k == ci ? bracket : no_mark; };
    const int32_t base = group_base_ill(p, a);

    if (p.prev_ill > 0 && base > times(p.ill_sens, p.prev_ill)) {
        if (p.debug) {
            trace(ctx, "[%03d]: CINE MISSED: base_ill=%d prev_ill=%d(%d)\n", a, base, p.prev_ill,
                  base / p.prev_ill);
            trace_row(ctx, a, 5, base, pair_mark);
        }
        phase_reset(p);
        return false;
    }

    // Strongest frame, ties going to the newest, and its stronger neighbour
    // with the group taken as a ring, ties going to the following one.
    int U = a;
    for (int k = a + 1; k < a + 5; ++k)
        if (ill_of(p, k) >= ill_of(p, U)) U = k;
    const int before = U == a ? a + 4 : U - 1;
    const int after = U == a + 4 ? a : U + 1;
    const int Z = ill_of(p, before) > ill_of(p, after) ? before : after;

    for (const int suspect : {U, Z}) {
        if (!in_pair(suspect) && interlaced(p, suspect, base)) {
            if (p.debug) {
                trace(ctx, "[%03d]: CINE MISSED: base_ill=%d ill[%d]=%d(%d) cine=%d\n", a, base, suspect,
                      ill_of(p, suspect), ratio(ill_of(p, suspect), base), p.cine);
                trace_row(ctx, a, 5, base, [&](int k) { return k == suspect ? angle : pair_mark(k); });
            }
            phase_reset(p);
            return false;
        }
    }

    if (base <= 0) return true;
    const int32_t m = p.early_pair == ci ? p.early_merge : merge_count(p, ci);
    p.early_pair = -1;
    if (scaled(m) > times(p.cine_hi, base)) {
        if (p.debug) {
            trace(ctx, "[%03d]: CINE MISSED: base_ill=%d merge_ill=%d(%d)\n", a, base, m, ratio(m, base));
            trace_row(ctx, a, 5, base, [&](int k) { return k == U ? angle : pair_mark(k); });
        }
        phase_reset(p);
        return false;
    }
    p.verified_pair = ci;
    p.verified_merge = m;
    return true;
}

}  // namespace tooncine
