/*
 * Makes clip frames at 16-bit scale, adds noise to them and stores them at a chosen bit depth. A
 * frame starts either as the gradient scene, drawn into one or two full-chroma pictures and packed
 * into planes, or as an 8-bit frame scaled up. It is copied before the noise goes on, and both
 * versions are rounded to bytes in the same way. The tally then compares those two byte buffers,
 * so it describes the frame made last and needs one to have been made.
 */
#include "deep.h"

#include <algorithm>

#include "draw.h"

namespace clipgen {

void picture16::resize(int width, int height) {
    w = width;
    h = height;
    const std::size_t n = static_cast<std::size_t>(width) * height;
    y.assign(n, 0);
    cb.assign(n, 128 << 8);
    cr.assign(n, 128 << 8);
}

void frame16::resize(int width, int height, int chroma_width, int chroma_height) {
    w = width;
    h = height;
    cw = chroma_width;
    ch = chroma_height;
    samples.assign(static_cast<std::size_t>(width) * height + 2 * static_cast<std::size_t>(cw) * ch, 0);
}

namespace {

constexpr int code = 256;  // one 8-bit code value, at 16 bits

// Plain ints, so shading may push a component out of range until put16 clamps it.
struct colour16 {
    int y, cb, cr;
};
constexpr colour16 at16(colour c) { return {c.y * code, c.cb * code, c.cr * code}; }

// Positions outside the picture are dropped, so callers may draw past its borders.
void put16(picture16 &p, int x, int y, colour16 c) {
    if (x < 0 || y < 0 || x >= p.w || y >= p.h) return;
    const std::size_t i = static_cast<std::size_t>(y) * p.w + x;
    p.y[i] = static_cast<uint16_t>(std::clamp(c.y, 0, 65535));
    p.cb[i] = static_cast<uint16_t>(std::clamp(c.cb, 0, 65535));
    p.cr[i] = static_cast<uint16_t>(std::clamp(c.cr, 0, 65535));
}

// From a to b over n steps: the value at the middle of step i, rounded to
// the nearest (floor of x + 1/2, so rising and falling ramps are mirrors).
int ramp(int a, int b, int64_t i, int64_t n) {
    // The 1/2 for rounding is folded into the numerator as n over 2n. From 0 to 8 in 4 steps the
    // values are 1, 3, 5, 7: the ends themselves are not reached. n must be positive.
    const int64_t num = int64_t{b - a} * (2 * i + 1) + n, den = 2 * n;
    // Division truncates towards zero, so negative numerators are rounded down by hand: from 0 to
    // -3 in 2 steps, step 0 has num -1 and den 4, which gives -1 and not 0.
    const int64_t q = num >= 0 ? num / den : -((-num + den - 1) / den);
    return a + static_cast<int>(q);
}

constexpr colour ink{20, 128, 128};
constexpr colour ground{100, 96, 124};
constexpr colour wall{150, 110, 160};
constexpr colour fills[] = {{200, 60, 170}, {90, 190, 90}, {150, 80, 210}};

}  // namespace

rect gradient_ramp(int w, int h) { return {0, 0, w, std::max(h / 4, 1)}; }

// Paints back to front, later parts covering earlier ones. Everything after the ramp starts at
// band.y1 or below, so the ramp stays uncovered at every t.
void render_gradient(picture16 &p, int64_t t, uint32_t seed) {
    const int w = p.w, h = p.h;
    const rect band = gradient_ramp(w, h);
    // Never above the ramp's end; in a very low picture the sky may have no rows, and its loop
    // then doesn't run.
    const int horizon = std::max(h * 3 / 5, band.y1);
    // The ramp's ends follow the seed, so held-out seeds are other ramps.
    const uint32_t r = mix(seed * 0x9e3779b1U + 17);
    const int y0 = (56 + static_cast<int>(r % 16)) * code;
    // The rise is 24 to 40 codes over the whole width. At 24 codes and 1920 columns, an 8-bit step
    // would be 80 columns wide, while the 16-bit value climbs about 3 per column.
    const int y1 = y0 + (24 + static_cast<int>((r >> 4) % 17)) * code;
    for (int y = 0; y < band.y1; ++y)
        for (int x = 0; x < w; ++x)
            put16(p, x, y, {ramp(y0, y1, x, w), ramp(136 * code, 128 * code, x, w), ramp(122 * code, 130 * code, x, w)});
    // Sky: lighter at the top, a soft glow in it, no outline.
    const int gx = w * 2 / 5, gy = (band.y1 + horizon) / 2, gr = std::max(h / 7, 2);
    const int64_t gr2 = int64_t{gr} * gr;
    for (int y = band.y1; y < horizon; ++y) {
        const int rows = horizon - band.y1, k = y - band.y1;
        const colour16 sky{ramp(196 * code, 160 * code, k, rows), ramp(150 * code, 138 * code, k, rows),
                           ramp(108 * code, 116 * code, k, rows)};
        for (int x = 0; x < w; ++x) {
            const int64_t dx = x - gx, dy = y - gy, d2 = dx * dx + dy * dy;
            // Falls from gr2 at the centre to 0 at the radius, so the glow ends without a step;
            // halfway out, 3/4 of it is left, 21 of the 28 codes. gr is at least 2, which keeps
            // the divisor above zero.
            const int64_t glow = d2 < gr2 ? gr2 - d2 : 0;
            put16(p, x, y,
                  {sky.y + static_cast<int>(28 * code * glow / gr2), sky.cb,
                   sky.cr + static_cast<int>(10 * code * glow / gr2)});
        }
    }
    for (int y = horizon; y < h; ++y)
        for (int x = 0; x < w; ++x) put16(p, x, y, at16(ground));
    // A house of flat fill and outline on the horizon.
    const int border = std::max(1, std::min(w, h) / 120) + 1;
    const rect house{w * 5 / 8, horizon - h / 4, w * 7 / 8, horizon + h / 20};
    for (int y = std::max(house.y0, band.y1); y < std::min(house.y1, h); ++y)
        for (int x = house.x0; x < house.x1; ++x) {
            const bool edge = x - house.x0 < border || house.x1 - 1 - x < border || y - house.y0 < border ||
                              house.y1 - 1 - y < border;
            put16(p, x, y, at16(edge ? ink : wall));
        }
    // Gliding outlined shapes, airbrushed: lighter at the top, flat chroma.
    for (int s = 0; s < 2; ++s) {
        // Each shape hashes its own index with the seed, then takes size, speed, start and fill
        // from different shifts of q.
        const uint32_t q = mix(seed * 2246822519U + static_cast<uint32_t>(s) * 3266489917U + 29);
        const int rx = std::max(2, w / 14 + static_cast<int>(q % static_cast<uint32_t>(std::max(w / 20, 1))));
        const int ry = std::max(2, h / 12 + static_cast<int>((q >> 8) % static_cast<uint32_t>(std::max(h / 24, 1))));
        const int speed = 1 + static_cast<int>((q >> 16) % 2);
        // The room the centre has between rx and w - rx; at least 1, since it is used as a
        // divisor.
        const int span = std::max(w - 2 * rx, 1);
        // A triangle wave of period 2 * span: with a span of 100, phase 130 folds back to 70.
        const int64_t phase = (static_cast<int64_t>(q >> 20) % span + t * speed) % (2 * span);
        const int cx = rx + static_cast<int>(phase < span ? phase : 2 * span - phase);
        const int cy = s == 0 ? h * 9 / 20 : h * 3 / 4;
        const colour16 fill = at16(fills[(q >> 12) % 3]);
        const int64_t rx2 = int64_t{rx} * rx, ry2 = int64_t{ry} * ry;
        const int64_t ix = std::max(rx - border, 1), iy = std::max(ry - border, 1);
        for (int y = std::max(cy - ry, band.y1); y <= std::min(cy + ry, h - 1); ++y)
            for (int x = std::max(cx - rx, 0); x <= std::min(cx + rx, w - 1); ++x) {
                const int64_t dx = x - cx, dy = y - cy;
                // The ellipse equation multiplied out by both squared radii, so it is exact in
                // integers.
                if (dx * dx * ry2 + dy * dy * rx2 > rx2 * ry2) continue;
                // Inside the outer ellipse but outside one smaller by border: this ring is the
                // outline.
                if (dx * dx * iy * iy + dy * dy * ix * ix > ix * ix * iy * iy) {
                    put16(p, x, y, at16(ink));
                    continue;
                }
                // Runs from about 14 codes above the fill to 14 below; the middle row gets exactly
                // the fill's luma.
                put16(p, x, y, {fill.y + ramp(14 * code, -14 * code, dy + ry, 2 * ry + 1), fill.cb, fill.cr});
            }
    }
}

// With bottom null the whole frame comes from top; otherwise odd rows come from bottom, which must
// have top's size. A subsampling of 0 halves both chroma dimensions, other values divide the width
// only.
void pack16(frame16 &out, const picture16 &top, const picture16 *bottom, int subsampling) {
    const int w = top.w, h = top.h;
    const int cw = subsampling == 0 ? w / 2 : w / subsampling, ch = subsampling == 0 ? h / 2 : h;
    out.resize(w, h, cw, ch);
    const auto row_of = [&](int y) -> const picture16 & { return bottom && (y & 1) ? *bottom : top; };
    for (int y = 0; y < h; ++y)
        std::copy_n(row_of(y).y.begin() + static_cast<std::ptrdiff_t>(y) * w, w, out.samples.begin() + static_cast<std::ptrdiff_t>(y) * w);
    for (int p = 0; p < 2; ++p) {
        uint16_t *plane = out.samples.data() + static_cast<std::size_t>(w) * h + static_cast<std::size_t>(p) * cw * ch;
        for (int k = 0; k < ch; ++k) {
            uint16_t *line = plane + static_cast<std::size_t>(k) * cw;
            if (subsampling == 0) {
                // A chroma line of 4:2:0 averages two luma rows of its own
                // field: rows 2k and 2k + 1, or of a field 2k and 2k + 2.
                const picture16 &pic = row_of(k);
                const std::vector<uint16_t> &s = p ? pic.cr : pic.cb;
                const int r0 = bottom && (k & 1) ? 2 * k - 1 : 2 * k;
                const int r1 = !bottom ? r0 + 1 : r0 + 2 < h ? r0 + 2 : r0;
                for (int i = 0; i < cw; ++i) {
                    const std::size_t a = static_cast<std::size_t>(r0) * w + 2 * i, b = static_cast<std::size_t>(r1) * w + 2 * i;
                    line[i] = static_cast<uint16_t>((s[a] + s[a + 1] + s[b] + s[b + 1] + 2) >> 2);
                }
                continue;
            }
            // Co-sited narrowing: a triangle of weights 1 .. s .. 1 around
            // column s * i, clamped at the row's ends.
            const std::vector<uint16_t> &src = p ? row_of(k).cr : row_of(k).cb;
            const uint16_t *row = src.data() + static_cast<std::size_t>(k) * w;
            const int n = subsampling;
            for (int i = 0; i < cw; ++i) {
                int64_t sum = 0, weights = 0;
                // For n = 2 the weights are 1 2 1, for n = 4 they are 1 2 3 4 3 2 1, and n = 1
                // copies the row.
                for (int d = -(n - 1); d <= n - 1; ++d) {
                    const int weight = n - (d < 0 ? -d : d);
                    sum += int64_t{weight} * row[std::clamp(n * i + d, 0, w - 1)];
                    weights += weight;
                }
                line[i] = static_cast<uint16_t>((sum + weights / 2) / weights);
            }
        }
    }
}

// Multiplies by 256 without filling the low byte, so 255 becomes 65280 and storing at 8 bits gives
// back the same bytes.
void promote(frame16 &out, const frame420 &in) {
    out.resize(in.w, in.h, in.cw, in.ch);
    for (std::size_t i = 0; i < in.bytes.size(); ++i) out.samples[i] = static_cast<uint16_t>(in.bytes[i] << 8);
}

void store(std::vector<uint8_t> &out, const frame16 &frame, int bits) {
    const int shift = 16 - bits;
    const uint32_t half = shift ? 1U << (shift - 1) : 0, top = (1U << bits) - 1;
    out.resize(frame.samples.size() * (bits > 8 ? 2 : 1));
    for (std::size_t i = 0; i < frame.samples.size(); ++i) {
        // Rounding up can pass the largest code, hence the cap: at 10 bits 65535 would become 1024
        // and is held at 1023.
        const uint32_t v = std::min((frame.samples[i] + half) >> shift, top);
        if (bits > 8) {
            // Depths above 8 bits take two bytes a sample, low byte first; tally reads them back
            // in that order.
            out[2 * i] = static_cast<uint8_t>(v & 0xff);
            out[2 * i + 1] = static_cast<uint8_t>(v >> 8);
        } else {
            out[i] = static_cast<uint8_t>(v);
        }
    }
}

deep_clip::deep_clip(int bits, bool gradient, int w, int h, int subsampling, bool interlaced, bool bottom_first,
                     uint32_t seed)
    : bits_(bits), subsampling_(subsampling), gradient_(gradient), interlaced_(interlaced), bottom_first_(bottom_first),
      seed_(seed) {
    top_.resize(w, h);
    if (interlaced) bottom_.resize(w, h);
}

// In gradient mode eight is ignored; otherwise it supplies the picture, and its dimensions become
// the frame's.
void deep_clip::make(const frame420 &eight, int64_t n, noise_shape shape, int sigma, const tape_noise &tape) {
    if (gradient_) {
        // Field moments as the 8-bit scenes have them.
        render_gradient(top_, 2 * n + (interlaced_ && bottom_first_ ? 1 : 0), seed_);
        // Frame 3 shows moments 6 and 7: top has 6 and bottom 7, or the reverse with
        // bottom_first_. A progressive frame uses 6 alone.
        if (interlaced_) render_gradient(bottom_, 2 * n + (bottom_first_ ? 0 : 1), seed_);
        pack16(frame_, top_, interlaced_ ? &bottom_ : nullptr, subsampling_);
    } else {
        promote(frame_, eight);
    }
    // Must come before the noise, which changes frame_.samples in place.
    clean_frame_ = frame_;
    add_sigma_noise(frame_.samples, shape, sigma, seed_, n);
    add_tape_noise(frame_.samples, frame_.w, frame_.h, frame_.cw, frame_.ch, tape, seed_, n);
    store(noisy_, frame_, bits_);
    store(clean_, clean_frame_, bits_);
}

// Adds to the caller's arrays without clearing them, so totals can run over many frames; the
// caller zeroes them first.
void deep_clip::tally(double sums[3], double squares[3], int64_t counts[3]) const {
    const std::size_t luma = static_cast<std::size_t>(frame_.w) * frame_.h;
    const std::size_t chroma = static_cast<std::size_t>(frame_.cw) * frame_.ch;
    const std::size_t width = bits_ > 8 ? 2 : 1;
    // Scales differences to 8-bit codes: at 10 bits the unit is 4, and a difference of 12 counts
    // as 3. bits_ must be at least 8 for this shift.
    const double unit = static_cast<double>(1 << (bits_ - 8));
    for (std::size_t i = 0; i < frame_.samples.size(); ++i) {
        const int plane = i < luma ? 0 : i < luma + chroma ? 1 : 2;
        const auto sample = [&](const std::vector<uint8_t> &b) {
            return width == 1 ? b[i] : b[2 * i] | b[2 * i + 1] << 8;
        };
        const double d = (sample(noisy_) - sample(clean_)) / unit;
        sums[plane] += d;
        squares[plane] += d * d;
        ++counts[plane];
    }
}

// The listed 4:2:0 siting variants all lose their suffix, so 420jpeg at 10 bits gives 420p10.
// Other layouts, 411 among them, give an empty string, which callers must check for.
std::string deep_chroma_tag(std::string_view chroma, int bits) {
    std::string grid;
    if (chroma.substr(0, 3) == "420" && (chroma.size() == 3 || chroma == "420jpeg" || chroma == "420mpeg2" || chroma == "420paldv"))
        grid = "420";
    else if (chroma == "422" || chroma == "444")
        grid = chroma;
    else
        return {};
    return grid + "p" + std::to_string(bits);
}

}  // namespace clipgen
