// The synthetic clip maker: cartoon-like raw 420p clips from a seed, with
// the artefacts of composite video and interlaced transfer added on demand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace clipgen {

// A 4:4:4 picture, the scene as drawn before it becomes a 420p frame.
struct picture {
    int w = 0, h = 0;
    std::vector<uint8_t> y, cb, cr;
    void resize(int width, int height);
};

// One raw 420p frame in stream byte order.
struct frame420 {
    int w = 0, h = 0;
    std::vector<uint8_t> bytes;
    void resize(int width, int height);
    uint8_t *luma() { return bytes.data(); }
    uint8_t *cb() { return bytes.data() + static_cast<std::size_t>(w) * h; }
    uint8_t *cr() { return cb() + static_cast<std::size_t>(w / 2) * (h / 2); }
};

struct rect {
    int x0, y0, x1, y1;  // [x0, x1) x [y0, y1)
    bool contains(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

// The scene at time t, counted in fields (a progressive frame f is drawn at
// t = 2f): a still background of flat areas, a still patch of fine stripes,
// and outlined shapes that move.
void render_scene(picture &out, int64_t t, uint32_t seed);
// Where the still patch of fine luma detail lies for this frame size.
rect detail_patch(int w, int h);

// Whole picture to 420p, chroma averaged frame-wise over 2 x 2 samples.
void pack_progressive(frame420 &out, const picture &pic);
// Two moments into one interlaced frame: even rows and even chroma lines
// from the top field, odd ones from the bottom field.
void pack_fields(frame420 &out, const picture &top, const picture &bottom);

// Frame n of a 3:2 telecined stream made from progressive frames of the
// scene; phase 0..4 is where in the five-frame pattern the clip starts.
// With bottom_first the bottom field of each frame is the earlier one.
void telecine_frame(frame420 &out, int64_t n, int phase, uint32_t seed, bool bottom_first = false);

// Uniform noise of +-amplitude on all planes, the same for the same seed and frame.
void add_noise(frame420 &frame, int amplitude, uint32_t seed, int64_t n);
// A luma checkerboard beside sharp vertical outlines that shifts every frame.
void add_dot_crawl(frame420 &frame, int64_t n);
// Chroma that flickers from frame to frame over the still patch of fine detail.
void add_rainbow(frame420 &frame, int64_t n);

// Scenes for measuring denoisers (noisy.cpp): the plain scene, dense line
// art, small coloured detail, and the plain scene at night.
enum class scene_kind { flat, lineart, detail, dark };
bool parse_scene(std::string_view name, scene_kind &kind);
void render_kind(picture &out, scene_kind kind, int64_t t, uint32_t seed);

// Noise of standard deviation sigma on all planes, Gaussian or uniform,
// clipped to 0 ... 255; the same for the same seed and frame.
enum class noise_shape { gaussian, uniform };
void add_sigma_noise(frame420 &frame, noise_shape shape, int sigma, uint32_t seed, int64_t n);

}  // namespace clipgen
