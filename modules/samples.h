// Samples of either depth for the filters that take 8- and 16-bit frames:
// their kernels are templates over the sample type (uint8_t or uint16_t),
// and every level, threshold and value a parameter or a mark gives stays in
// 8-bit code values, scaled here to the sample's depth. At 16 bits a code
// value is 256 samples: on 8-bit content carried at 16 bits (each sample
// shifted up by 8) a comparison with a scaled level gives the 8-bit answer.
#pragma once

#include <cstdint>

#include "include/fyrn.h"

// An 8-bit code value (0 ... 255) at the depth of T.
template <typename T>
constexpr T from8(int value) {
    return static_cast<T>(value << (8 * (sizeof(T) - 1)));
}

// The largest sample of T.
template <typename T>
constexpr T sample_max = static_cast<T>(~T{0});

// A frame's plane as samples of T (the frame's depth must be T's).
template <typename T>
T *samples_of(uint8_t *plane) {
    return reinterpret_cast<T *>(plane);
}
template <typename T>
const T *samples_of(const uint8_t *plane) {
    return reinterpret_cast<const T *>(plane);
}

// A 16-bit sample rounded to 8 bits, as the chain rounds a frame.
constexpr uint8_t to8(uint16_t sample) {
    return static_cast<uint8_t>(sample >= 65408 ? 255 : (sample + 128) >> 8);
}

// Bytes of one sample of a frame of the given depth.
constexpr int sample_bytes(int depth) { return depth == fyrn_depth_16 ? 2 : 1; }
