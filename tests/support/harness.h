// Drives filters inside a real chain from a unit test: a test import feeds
// hand-made 4:4:4 frames, a test export captures every frame that reaches
// the end of the chain. Messages still go to the host's channels (capture
// standard error with testing::internal::CaptureStderr() to check them).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "include/fyrn.h"

// A 4:4:4 frame of samples of T: uint8_t (test_frame) or, for the tests of
// 16-bit frames, uint16_t (deep_frame in depths.h).
template <typename T>
struct basic_test_frame {
    int width = 0;
    int height = 0;
    int interlaced = 0;
    std::vector<T> y, cb, cr;  // width * height samples each

    // Grey, at the depth of T, for the chroma planes by default.
    static constexpr T mid = static_cast<T>(128 << (8 * (sizeof(T) - 1)));

    basic_test_frame() = default;
    basic_test_frame(int w, int h, T y_value = 0, T cb_value = mid, T cr_value = mid, int interlaced_flag = 0)
        : width(w), height(h), interlaced(interlaced_flag), y(static_cast<size_t>(w) * h, y_value),
          cb(static_cast<size_t>(w) * h, cb_value), cr(static_cast<size_t>(w) * h, cr_value) {}
    // plane 0 Y, 1 Cb, 2 Cr
    T &at(int p, int x, int yy) { return plane(p)[static_cast<size_t>(yy) * width + x]; }
    T at(int p, int x, int yy) const { return plane(p)[static_cast<size_t>(yy) * width + x]; }
    std::vector<T> &plane(int index) { return index == 0 ? y : index == 1 ? cb : cr; }
    const std::vector<T> &plane(int index) const { return index == 0 ? y : index == 1 ? cb : cr; }
    bool operator==(const basic_test_frame &other) const = default;
};
using test_frame = basic_test_frame<uint8_t>;

// A frame of random samples (all three planes).
test_frame random_frame(int w, int h, uint32_t seed, int interlaced = 0);
// A frame of random 0s and 255s: the worst case for intermediate values.
test_frame extreme_frame(int w, int h, uint32_t seed, int interlaced = 0);

// A frame record over a test frame's planes (not contiguous, which no kernel
// needs), to hand to kernels or to a module's process_image directly; at
// the depth of its samples.
template <typename T>
fyrn_image view(basic_test_frame<T> &f) {
    fyrn_image image{};
    image.width = f.width;
    image.height = f.height;
    image.samples = f.width * f.height;
    image.plane_size = image.samples * static_cast<int>(sizeof(T));
    image.frame_size = 3 * image.plane_size;
    image.y_plane = reinterpret_cast<uint8_t *>(f.y.data());
    image.cb_plane = reinterpret_cast<uint8_t *>(f.cb.data());
    image.cr_plane = reinterpret_cast<uint8_t *>(f.cr.data());
    image.interlaced = f.interlaced;
    image.depth = sizeof(T) == 1 ? fyrn_depth_8 : fyrn_depth_16;
    return image;
}

struct chain_result {
    bool init_ok = false;
    bool run_ok = false;
    std::vector<test_frame> frames;  // what reached the export, in order
    int width = 0, height = 0, fps = 0, fps_div = 0;  // what the export was given
};

// Registers the built-in modules and the test import/export, once per process.
void register_test_modules();

// Builds "test_source -> filters... -> test_sink", initialises and runs it.
// The source announces the first frame's size (or width/height when input is
// empty) and the given rate. With test_mode the chain is initialised only
// (and then closed, unlike the program, so that no buffer is left behind).
chain_result run_chain(const std::vector<test_frame> &input, const std::vector<std::string> &filters,
                       int width = 0, int height = 0, int fps = 25, int fps_div = 1,
                       bool test_mode = false);

// The host's service table, for unit tests that call services directly.
const fyrn_host &host_services();
