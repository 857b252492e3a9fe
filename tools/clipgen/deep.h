// Deep clips: frames held at 16 bits while they are made (the noise added
// by add_sigma_noise on 16-bit samples) and written at 8, 10, 12, 14 or 16
// bits, little-endian above 8 as yuv420p10le and its kin lay them out; and
// the gradient scene, drawn at 16 bits, the material where 8-bit samples
// band.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "clipgen.h"

namespace clipgen {

// A 4:4:4 picture at 16 bits.
struct picture16 {
    int w = 0, h = 0;
    std::vector<uint16_t> y, cb, cr;
    void resize(int width, int height);
};

// One planar frame at 16 bits, planes in stream order: luma w x h, then two
// chroma planes of cw x ch.
struct frame16 {
    int w = 0, h = 0, cw = 0, ch = 0;
    std::vector<uint16_t> samples;
    void resize(int width, int height, int chroma_width, int chroma_height);
};

// Where the gradient scene keeps its still ramp: the top quarter, full
// width, luma rising from left to right by about 24 to 40 8-bit codes.
rect gradient_ramp(int w, int h);
// The gradient scene at field moment t: the ramp above a sky that darkens
// towards the horizon, a soft glow, flat ground with an outlined house, and
// shaded outlined shapes that glide over it.
void render_gradient(picture16 &out, int64_t t, uint32_t seed);

// Pictures into a frame of the chroma subsampling of planar_frame (0 for
// 4:2:0, 2 for 4:2:2, 1 for 4:4:4); with a bottom picture, the odd rows (and
// for 4:2:0 the odd chroma lines) come from it, as pack_fields weaves them.
void pack16(frame16 &out, const picture16 &top, const picture16 *bottom, int subsampling);
// An 8-bit frame of any layout, each sample shifted up by 8.
void promote(frame16 &out, const frame420 &in);
// The frame rounded to bits (8 ... 16) as stream bytes: one a sample at 8
// bits, else two, low byte first.
void store(std::vector<uint8_t> &out, const frame16 &frame, int bits);
// The y4m C tag of a deep clip: 420p10, 422p12, 444p16, ...; empty where
// the chroma has no deep form (4:1:1, or a name clipgen does not draw).
std::string deep_chroma_tag(std::string_view chroma, int bits);

// The frames of a deep clip, or of the gradient scene at any depth: each
// made at 16 bits, once with and once without the noise, and written as
// stream bytes at the clip's depth.
class deep_clip {
  public:
    deep_clip(int bits, bool gradient, int w, int h, int subsampling, bool interlaced, bool bottom_first,
              uint32_t seed);
    // Frame n: the gradient scene, or else the 8-bit frame shifted up; then
    // the noise of --gauss or --uniform and of --tape.
    void make(const frame420 &eight, int64_t n, noise_shape shape, int sigma, const tape_noise &tape);
    const std::vector<uint8_t> &noisy() const { return noisy_; }
    const std::vector<uint8_t> &clean() const { return clean_; }
    // Adds the noise of each plane of the last frame, in 8-bit codes as
    // written, to the sums (luma, Cb, Cr).
    void tally(double sums[3], double squares[3], int64_t counts[3]) const;

  private:
    int bits_, subsampling_;
    bool gradient_, interlaced_, bottom_first_;
    uint32_t seed_;
    picture16 top_, bottom_;
    frame16 frame_, clean_frame_;
    std::vector<uint8_t> noisy_, clean_;
};

}  // namespace clipgen
