// YUV (Y, Cb, Cr planes of one size) to interleaved RGB, for pictures meant
// for the eye (the png export): the matrix of BT.601 or BT.709, limited
// (studio) or full range, samples of 8 bits or held at 16 (an 8-bit code
// value v as v << 8), RGB of 8 bits or of 16 (written most significant byte
// first, as PNG stores it). Integer arithmetic throughout: the coefficients
// are fixed-point numbers with 16 fraction bits, computed once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace rgb {

inline constexpr int bt601 = 601;
inline constexpr int bt709 = 709;

inline constexpr int fraction_bits = 16;

struct coefficients {
    int64_t y;     // per step of Y above y_offset
    int64_t r_cr;  // R per step of Cr above chroma_offset
    int64_t g_cb;  // G per step of Cb (subtracted)
    int64_t g_cr;  // G per step of Cr (subtracted)
    int64_t b_cb;  // B per step of Cb
    int32_t y_offset;
    int32_t chroma_offset;
    int32_t out_max;
};

constexpr int64_t fixed(double v) {
    const double scaled = v * static_cast<double>(int64_t{1} << fraction_bits);
    return static_cast<int64_t>(scaled < 0 ? scaled - 0.5 : scaled + 0.5);
}

// matrix: bt601 or bt709; in_bits: 8, or 16 for samples held at 16 bits;
// out_bits: 8 or 16.
constexpr coefficients make(int matrix, bool full, int in_bits, int out_bits) {
    const double kr = matrix == bt709 ? 0.2126 : 0.299;
    const double kb = matrix == bt709 ? 0.0722 : 0.114;
    const double kg = 1.0 - kr - kb;
    const double step = in_bits > 8 ? 256.0 : 1.0;  // one 8-bit code value
    const double y_range = (full ? 255.0 : 219.0) * step;
    const double c_range = (full ? 255.0 : 224.0) * step;
    const double out = out_bits > 8 ? 65535.0 : 255.0;
    coefficients c{};
    c.y = fixed(out / y_range);
    c.r_cr = fixed(out * 2.0 * (1.0 - kr) / c_range);
    c.g_cb = fixed(out * 2.0 * kb * (1.0 - kb) / kg / c_range);
    c.g_cr = fixed(out * 2.0 * kr * (1.0 - kr) / kg / c_range);
    c.b_cb = fixed(out * 2.0 * (1.0 - kb) / c_range);
    c.y_offset = static_cast<int32_t>((full ? 0 : 16) * step);
    c.chroma_offset = static_cast<int32_t>(128 * step);
    c.out_max = static_cast<int32_t>(out);
    return c;
}

// The matrix a picture of that height takes when the stream says none:
// BT.709 above the 576 lines of standard definition, else BT.601.
constexpr int matrix_for_height(int height) { return height > 576 ? bt709 : bt601; }

namespace detail {
template <typename Acc>
constexpr Acc clamp_to(Acc v, Acc hi) {
    return v < 0 ? 0 : v > hi ? hi : v;
}
}  // namespace detail

// Converts count pixels of one row into out: 3 bytes a pixel for out_bits 8,
// 6 (big-endian) for 16. Only 8-bit samples to 8-bit RGB fit 32-bit sums.
template <typename Sample, int out_bits>
void row(const coefficients &c, const Sample *y, const Sample *cb, const Sample *cr, uint8_t *out, int count) {
    using acc = std::conditional_t<sizeof(Sample) == 1 && out_bits == 8, int32_t, int64_t>;
    const acc ky = static_cast<acc>(c.y), kr = static_cast<acc>(c.r_cr), kgb = static_cast<acc>(c.g_cb),
              kgr = static_cast<acc>(c.g_cr), kb = static_cast<acc>(c.b_cb);
    const acc yo = c.y_offset, co = c.chroma_offset, hi = c.out_max;
    constexpr acc half = acc{1} << (fraction_bits - 1);
    for (int i = 0; i < count; ++i) {
        const acc l = ky * (static_cast<acc>(y[i]) - yo) + half;
        const acc u = static_cast<acc>(cb[i]) - co;
        const acc v = static_cast<acc>(cr[i]) - co;
        const acc r = detail::clamp_to<acc>((l + kr * v) >> fraction_bits, hi);
        const acc g = detail::clamp_to<acc>((l - kgb * u - kgr * v) >> fraction_bits, hi);
        const acc b = detail::clamp_to<acc>((l + kb * u) >> fraction_bits, hi);
        if constexpr (out_bits == 8) {
            out[3 * i] = static_cast<uint8_t>(r);
            out[3 * i + 1] = static_cast<uint8_t>(g);
            out[3 * i + 2] = static_cast<uint8_t>(b);
        } else {
            out[6 * i] = static_cast<uint8_t>(r >> 8);
            out[6 * i + 1] = static_cast<uint8_t>(r);
            out[6 * i + 2] = static_cast<uint8_t>(g >> 8);
            out[6 * i + 3] = static_cast<uint8_t>(g);
            out[6 * i + 4] = static_cast<uint8_t>(b >> 8);
            out[6 * i + 5] = static_cast<uint8_t>(b);
        }
    }
}

}  // namespace rgb
