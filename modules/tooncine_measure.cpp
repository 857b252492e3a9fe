// tooncine: the measures of frames, pairs and groups, run in row bands on
// the host's workers.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "modules/tooncine.h"

namespace tooncine {

namespace {

// Bands shorter than this cost more to hand out than they save; a band's
// own work goes in steps of it, so that the rows it copies are still in
// the cache when it measures them.
constexpr int band_quads = 8;

struct comb_job {
    const fyrn_image *even;
    const fyrn_image *odd;
    fyrn_image *copy;  // when set, receives the rows of even as they are measured
    int32_t threshold;
    worker_scratch sums;  // two counts a worker: of even and odd, and of the merge
    // When set, the merge of these is counted in the same bands.
    const fyrn_image *merge_even;
    const fyrn_image *merge_odd;
};

// The frames that give the even and the odd rows of the frame that
// recombining first with the second frame of its pair would give: the
// second frame's top field with the first's bottom field, or the other way
// round with the bottom field first.
struct woven {
    const fyrn_image *even;
    const fyrn_image *odd;
};
woven merge_of(const tooncine_priv &p, const fyrn_image &first, const fyrn_image &second) {
    if (p.bottom_first) return {&first, &second};
    return {&second, &first};
}

void comb_band(void *arg, int first_quad, int end_quad, int worker) {
    const comb_job &job = *static_cast<const comb_job *>(arg);
    const fyrn_image &src = *job.even;
    const int quads = comb_quads(src);
    for (int q0 = first_quad; q0 < end_quad; q0 += band_quads) {
        const int q1 = std::min(q0 + band_quads, end_quad);
        if (job.copy) {
            // The last quad also covers the frame's last row pair.
            const ptrdiff_t w = src.width * (src.depth == fyrn_depth_16 ? 2 : 1);  // bytes of a row
            const ptrdiff_t r0 = 2 * q0, r1 = q1 == quads ? src.height : 2 * q1;
            const size_t bytes = static_cast<size_t>((r1 - r0) * w);
            std::memcpy(job.copy->y_plane + r0 * w, src.y_plane + r0 * w, bytes);
            std::memcpy(job.copy->cb_plane + r0 * w, src.cb_plane + r0 * w, bytes);
            std::memcpy(job.copy->cr_plane + r0 * w, src.cr_plane + r0 * w, bytes);
        }
        int32_t *sums = job.sums.part<int32_t>(worker);
        sums[0] += comb_rows(src, *job.odd, job.threshold, q0, q1);
        if (job.merge_even) sums[1] += comb_rows(*job.merge_even, *job.merge_odd, job.threshold, q0, q1);
    }
}

// The count of even and odd; the merge's, when the job has one, into merge.
int32_t run_count(const tooncine_priv &p, comb_job &job, int32_t *merge = nullptr) {
    for (int k = 0; k < p.workers; ++k) {
        int32_t *sums = p.band_sums.part<int32_t>(k);
        sums[0] = sums[1] = 0;
    }
    job.sums = p.band_sums;
    p.run_rows(comb_band, &job, comb_quads(*job.even), band_quads);
    int32_t count = 0, merged = 0;
    for (int k = 0; k < p.workers; ++k) {
        const int32_t *sums = p.band_sums.part<int32_t>(k);
        count += sums[0];
        merged += sums[1];
    }
    if (merge) *merge = merged;
    return count;
}

}  // namespace

int32_t measure(const tooncine_priv &p, const fyrn_image &even, const fyrn_image &odd) {
    comb_job job{&even, &odd, nullptr, p.threshold, {}, nullptr, nullptr};
    return run_count(p, job);
}

int32_t store_and_measure(const tooncine_priv &p, fyrn_image &slot, const fyrn_image &in) {
    comb_job job{&in, &in, &slot, p.threshold, {}, nullptr, nullptr};
    slot.interlaced = in.interlaced;
    return run_count(p, job);
}

int32_t store_and_merge(const tooncine_priv &p, fyrn_image &slot, const fyrn_image &in, const fyrn_image &first,
                        int32_t &merge) {
    // The rows of the merge come from in itself, not from the slot that
    // only receives them in this pass.
    const woven m = merge_of(p, first, in);
    comb_job job{&in, &in, &slot, p.threshold, {}, m.even, m.odd};
    slot.interlaced = in.interlaced;
    return run_count(p, job, &merge);
}

int32_t merge_count(const tooncine_priv &p, int a) {
    const woven m = merge_of(p, p.slots[a].image, p.slots[a + 1].image);
    return measure(p, *m.even, *m.odd);
}

int32_t group_base_ill(const tooncine_priv &p, int a) {
    int32_t s[group];
    for (int k = 0; k < group; ++k) s[k] = ill_of(p, a + k);
    std::sort(s, s + group);
    if (s[2] - s[1] < s[3] - s[2]) return static_cast<int32_t>((int64_t{s[0]} + s[1] + s[2]) / 3);
    return static_cast<int32_t>((int64_t{s[0]} + s[1]) / 2);
}

}  // namespace tooncine
