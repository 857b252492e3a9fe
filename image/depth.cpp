// Sample depth conversions: whole frames between 8 and 16 bits, and planar
// frames between the significant bits of a stream (8 to 16) and the depth
// they are held at inside. Up is an exact shift; down rounds, or dithers
// with an ordered 8 x 8 pattern fixed to each sample's place in its plane,
// so that no band of a gradient survives and any split into bands of rows
// gives the same bytes.
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "image/image.h"

namespace {

// The Bayer matrix: thresholds 0 ... 63 spread as evenly as can be.
constexpr uint8_t bayer[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21},
};

// One plane of a conversion: samples of in_bits in `in` to out_bits in
// `out`, width x height samples, each of 1 or 2 bytes by its depth.
struct plane_job {
    uint8_t *out;
    const uint8_t *in;
    int width;
    int height;
    bool out_deep;
    bool in_deep;
};

struct convert_job {
    plane_job planes[3];
    int in_bits;
    int out_bits;
    bool dither;
};

// A stream word above its stated bits (1024 in a 10-bit stream) is held at
// the largest value of those bits: shifted as it is, its top bits would fall
// off and a near-white sample come out black.
//
// Words stay in 16-bit lanes, twice as many as int arithmetic would take,
// with the shift a constant (the vectorizer widens shifts by a variable
// count): (v + 2^(s-1)) >> s is (v >> s) plus the bit below the ones kept,
// and (v + t) >> s with t < 2^s is (v >> s) plus the carry of the low bits
// and t. The shifts between the stream bits are 2, 4, 6 and 8.
template <typename F>
FYRN_ROW_KERNEL void by_shift(int s, F &&f) {
    switch (s) {
    case 2: f(std::integral_constant<int, 2>{}); break;
    case 4: f(std::integral_constant<int, 4>{}); break;
    case 6: f(std::integral_constant<int, 6>{}); break;
    case 8: f(std::integral_constant<int, 8>{}); break;
    default: f(s); break;
    }
}

template <typename In, typename Out>
FYRN_ROW_KERNEL void shift_up(Out *out, const In *in, int n, int s, int max) {
    if constexpr (sizeof(In) == 2 && sizeof(Out) == 2) {
        const auto top = static_cast<uint16_t>(max);
        by_shift(s, [&](auto k) {
            for (int x = 0; x < n; ++x) {
                const uint16_t v = in[x] < top ? in[x] : top;
                out[x] = static_cast<uint16_t>(v << k);
            }
        });
    } else {
        for (int x = 0; x < n; ++x) out[x] = static_cast<Out>(std::min<int>(in[x], max) << s);
    }
}

template <typename In, typename Out>
FYRN_ROW_KERNEL void round_down(Out *out, const In *in, int n, int s, int max) {
    if constexpr (sizeof(In) == 2) {
        const auto top = static_cast<uint16_t>(max);
        by_shift(s, [&](auto k) {
            for (int x = 0; x < n; ++x) {
                const uint16_t v = in[x];
                const auto r = static_cast<uint16_t>((v >> k) + ((v >> (k - 1)) & 1));
                out[x] = static_cast<Out>(r < top ? r : top);
            }
        });
    } else {
        const int half = 1 << (s - 1);
        for (int x = 0; x < n; ++x) out[x] = static_cast<Out>(std::min((in[x] + half) >> s, max));
    }
}

// t: the row's eight thresholds, repeated along the row.
template <typename In, typename Out>
FYRN_ROW_KERNEL void dither_down(Out *out, const In *in, int n, int s, int max,
                                 const uint16_t *t) {
    if constexpr (sizeof(In) == 2) {
        const auto top = static_cast<uint16_t>(max);
        by_shift(s, [&](auto k) {
            const auto low = static_cast<uint16_t>((1 << k) - 1);
            for (int x = 0; x < n; ++x) {
                const uint16_t v = in[x];
                const auto r = static_cast<uint16_t>((v >> k) + (static_cast<uint16_t>((v & low) + t[x & 7]) >> k));
                out[x] = static_cast<Out>(r < top ? r : top);
            }
        });
    } else {
        for (int x = 0; x < n; ++x) out[x] = static_cast<Out>(std::min((in[x] + t[x & 7]) >> s, max));
    }
}

// Samples in place: a shift of 0 (the same bits, the same depth) is a copy.
template <typename In, typename Out>
FYRN_ROW_KERNEL void convert_row(Out *out, const In *in, int n, int in_bits, int out_bits, const uint16_t *t) {
    if (out_bits >= in_bits) {
        if (out_bits == in_bits && sizeof(In) == sizeof(Out)) {
            if (static_cast<const void *>(out) != static_cast<const void *>(in))
                std::memcpy(out, in, sizeof(Out) * static_cast<size_t>(n));
            return;
        }
        shift_up(out, in, n, out_bits - in_bits, (1 << in_bits) - 1);
    } else if (t) {
        dither_down(out, in, n, in_bits - out_bits, (1 << out_bits) - 1, t);
    } else {
        round_down(out, in, n, in_bits - out_bits, (1 << out_bits) - 1);
    }
}

FYRN_PLANE_KERNEL void convert_rows(const convert_job *job, const plane_job &p, int first, int end) {
    const int s = job->in_bits - job->out_bits;
    uint16_t t[8];
    for (int y = first; y < end; ++y) {
        const uint16_t *row_t = nullptr;
        if (job->dither && s > 0) {
            for (int k = 0; k < 8; ++k) t[k] = static_cast<uint16_t>(((2 * bayer[y & 7][k] + 1) << s) >> 7);
            row_t = t;
        }
        const int64_t at = static_cast<int64_t>(y) * p.width;
        uint8_t *out = p.out + (p.out_deep ? 2 : 1) * at;
        const uint8_t *in = p.in + (p.in_deep ? 2 : 1) * at;
        if (p.in_deep && p.out_deep)
            convert_row(reinterpret_cast<uint16_t *>(out), reinterpret_cast<const uint16_t *>(in), p.width,
                        job->in_bits, job->out_bits, row_t);
        else if (p.in_deep)
            convert_row(out, reinterpret_cast<const uint16_t *>(in), p.width, job->in_bits, job->out_bits, row_t);
        else if (p.out_deep)
            convert_row(reinterpret_cast<uint16_t *>(out), in, p.width, job->in_bits, job->out_bits, row_t);
        else
            convert_row(out, in, p.width, job->in_bits, job->out_bits, row_t);
    }
}

// Units: the rows of the three planes one after another.
void convert_band(void *arg, int first, int end, int) {
    const auto *job = static_cast<const convert_job *>(arg);
    int base = 0;
    for (const plane_job &p : job->planes) {
        const int lo = std::max(first, base), hi = std::min(end, base + p.height);
        if (lo < hi) convert_rows(job, p, lo - base, hi - base);
        base += p.height;
    }
}

void run_convert(const convert_job &job, fyrn_rows_runner run) {
    int rows = 0;
    for (const plane_job &p : job.planes) rows += p.height;
    run(convert_band, const_cast<convert_job *>(&job), rows, 16);
}

}  // namespace

void convert_image(fyrn_image *dst, const fyrn_image *src, fyrn_rows_runner run) {
    const bool out_deep = dst->depth == fyrn_depth_16, in_deep = src->depth == fyrn_depth_16;
    convert_job job{};
    uint8_t *const out[3] = {dst->y_plane, dst->cb_plane, dst->cr_plane};
    const uint8_t *const in[3] = {src->y_plane, src->cb_plane, src->cr_plane};
    for (int k = 0; k < 3; ++k) job.planes[k] = {out[k], in[k], src->width, src->height, out_deep, in_deep};
    job.in_bits = in_deep ? 16 : 8;
    job.out_bits = out_deep ? 16 : 8;
    run_convert(job, run);
    dst->interlaced = src->interlaced;
}

void convert_planar(fyrn_planar *dst, int dst_bits, const fyrn_planar *src, int src_bits, int dither,
                    fyrn_rows_runner run) {
    const bool out_deep = dst->depth == fyrn_depth_16, in_deep = src->depth == fyrn_depth_16;
    convert_job job{};
    job.planes[0] = {dst->y_plane, src->y_plane, src->width, src->height, out_deep, in_deep};
    job.planes[1] = {dst->cb_plane, src->cb_plane, src->chroma_width, src->chroma_height, out_deep, in_deep};
    job.planes[2] = {dst->cr_plane, src->cr_plane, src->chroma_width, src->chroma_height, out_deep, in_deep};
    job.in_bits = src_bits;
    job.out_bits = dst_bits;
    job.dither = dither != 0;
    run_convert(job, run);
    dst->interlaced = src->interlaced;
}
