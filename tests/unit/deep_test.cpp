// 16-bit frames: the chroma conversions against a plain transcription of
// their rules with the 16-bit bounds (edges 64 << 8 away, samples up to
// 65535), exact reversibility, any split into bands giving the same bytes,
// and the depth conversions. Every plane of a frame lies between guard
// bytes of its own, so that a write past a plane shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "chroma_reference.h"
#include "image/chroma_split.h"
#include "image/formats.h"
#include "image/image.h"

namespace {

constexpr int max16 = 65535;
using plane = std::vector<int>;
using chroma_reference::bounds16;

int split11_first(int cur, int o) {
    int a, b;
    chroma_reference::split11(cur, o, a, b, bounds16);
    return a;
}
plane ref_horizontal(const plane &c, bool mpeg1) { return chroma_reference::ref_horizontal(c, mpeg1, bounds16); }
plane ref_vertical(const plane &c, bool interlaced) { return chroma_reference::ref_vertical(c, interlaced, bounds16); }

// One chroma plane of cw x ch widened to the full frame: horizontal step,
// then the vertical one where the format has it.
plane ref_upsample(const plane &c, int cw, int ch, int x_shift, int y_shift, bool mpeg1, bool interlaced) {
    const int w = cw << x_shift;
    plane rows(static_cast<size_t>(ch) * w);
    for (int r = 0; r < ch; ++r) {
        const plane row(c.begin() + r * cw, c.begin() + (r + 1) * cw);
        const plane up = x_shift ? ref_horizontal(row, mpeg1) : row;
        std::copy(up.begin(), up.end(), rows.begin() + r * w);
    }
    if (!y_shift) return rows;
    plane out(static_cast<size_t>(w) * 2 * ch);
    for (int x = 0; x < w; ++x) {
        plane col(static_cast<size_t>(ch));
        for (int r = 0; r < ch; ++r) col[static_cast<size_t>(r)] = rows[static_cast<size_t>(r * w + x)];
        const plane up = ref_vertical(col, interlaced);
        for (int y = 0; y < 2 * ch; ++y) out[static_cast<size_t>(y * w + x)] = up[static_cast<size_t>(y)];
    }
    return out;
}

// ---- frames whose planes lie between guard bytes ----
constexpr size_t guard = 64;
constexpr uint8_t guard_byte = 0xa5;

struct guarded {
    std::vector<uint8_t> bytes;
    size_t sizes[3];
    // Lays the three planes of the given byte sizes out with guards
    // before, between and after them; returns their starts.
    void lay(size_t y, size_t c, uint8_t **planes) {
        sizes[0] = y, sizes[1] = sizes[2] = c;
        bytes.assign(4 * guard + y + 2 * c, guard_byte);
        size_t at = guard;
        for (int k = 0; k < 3; ++k) {
            planes[k] = bytes.data() + at;
            at += sizes[k] + guard;
        }
    }
    bool intact() const {
        size_t at = 0;
        for (int k = 0; k <= 3; ++k) {
            for (size_t i = 0; i < guard; ++i)
                if (bytes[at + i] != guard_byte) return false;
            at += guard + (k < 3 ? sizes[k] : 0);
        }
        return true;
    }
};

struct image16 : guarded {
    fyrn_image image{};
    image16(int w, int h, int depth = fyrn_depth_16) {
        init_image_depth(&image, w, h, depth, nullptr);
        uint8_t *p[3];
        lay(static_cast<size_t>(image.plane_size), static_cast<size_t>(image.plane_size), p);
        image.y_plane = p[0], image.cb_plane = p[1], image.cr_plane = p[2];
    }
    uint16_t *plane16(int k) const {
        return reinterpret_cast<uint16_t *>(k == 0 ? image.y_plane : k == 1 ? image.cb_plane : image.cr_plane);
    }
};

struct planar16 : guarded {
    fyrn_planar layout{};
    planar16(int format, int w, int h, int depth = fyrn_depth_16) {
        init_planar_depth(&layout, format, w, h, depth, nullptr);
        uint8_t *p[3];
        lay(static_cast<size_t>(layout.plane_size), static_cast<size_t>(layout.chroma_size), p);
        layout.y_plane = p[0], layout.cb_plane = p[1], layout.cr_plane = p[2];
    }
    uint16_t *plane16(int k) const {
        return reinterpret_cast<uint16_t *>(k == 0 ? layout.y_plane : k == 1 ? layout.cb_plane : layout.cr_plane);
    }
    int count(int k) const { return k == 0 ? layout.samples : layout.chroma_samples; }
    bool same_samples(const planar16 &o) const {
        for (int k = 0; k < 3; ++k)
            if (std::memcmp(plane16(k), o.plane16(k), sizeof(uint16_t) * static_cast<size_t>(count(k)))) return false;
        return true;
    }
};

// Random samples that reach the clamps and the edges: anything, only the
// extremes, near the middle (no edges), and a few levels (long runs).
uint16_t sample(int pattern, std::mt19937 &rng) {
    switch (pattern) {
    case 0: return static_cast<uint16_t>(rng());
    case 1: return static_cast<uint16_t>((rng() & 1) * max16);
    case 2: return static_cast<uint16_t>(30000 + rng() % 8000);
    default: return static_cast<uint16_t>((rng() % 4) * 21845);
    }
}

// A runner that cuts the units into bands at random points.
std::mt19937 cut_rng(99);
void random_bands(fyrn_rows_fn job, void *arg, int rows, int) {
    for (int first = 0; first < rows;) {
        const int end = std::min(rows, first + 1 + static_cast<int>(cut_rng() % 7));
        job(arg, first, end, 0);
        first = end;
    }
}
void whole(fyrn_rows_fn job, void *arg, int rows, int) { job(arg, 0, rows, 0); }

struct geometry {
    int w, h;
};
// One and two chroma lines per field, odd chroma widths, widths beyond one
// strip of the vertical step.
constexpr geometry geometries[] = {{2, 4}, {6, 8}, {34, 12}, {66, 8}, {4100, 8}};

}  // namespace

TEST(Deep, SplitRulesEqualTheirBranchFreeFormsAt16Bits) {
    std::mt19937 rng(16);
    for (int cur = 0; cur <= max16; ++cur)
        for (int k = 0; k < 24; ++k) {
            // Offsets up to what the steps produce, and their ends.
            const int o = k < 4 ? (k - 2) * 4100 : static_cast<int>(rng() % 16801) - 8400;
            int n, f;
            ASSERT_EQ(chroma::split11_first<uint16_t>(cur, o), split11_first(cur, o)) << cur << " " << o;
            const int g = o / 4;
            chroma_reference::split31(cur, g, n, f, bounds16);
            ASSERT_EQ(chroma::split31_near<uint16_t>(cur, g), n) << cur << " " << g;
            ASSERT_TRUE(n >= 0 && n <= max16 && f >= 0 && f <= max16 && 3 * n + f == 4 * cur);
        }
}

// Every format held at 16 bits, each siting and scan: the reference's
// samples, the same bytes for any bands, and the source back exactly.
TEST(Deep, ConversionsMatchTheReferenceAndGoBackExactly) {
    std::mt19937 rng(1610);
    for (const formats::format &f : formats::table) {
        if (f.max_bits < 16) continue;
        for (const geometry g : geometries)
            for (int pattern = 0; pattern < 4; ++pattern)
                for (const int mpeg1 : {0, 1})
                    for (const int il : {0, 1}) {
                        if ((mpeg1 && !f.siting) || (il && !f.y_shift)) continue;
                        SCOPED_TRACE(testing::Message() << f.name << " " << g.w << "x" << g.h << " mpeg1=" << mpeg1
                                                        << " il=" << il << " pattern=" << pattern);
                        planar16 src(f.chroma_format, g.w, g.h);
                        for (int k = 0; k < 3; ++k)
                            for (int i = 0; i < src.count(k); ++i) src.plane16(k)[i] = sample(pattern, rng);
                        src.layout.interlaced = il;
                        image16 a(g.w, g.h), b(g.w, g.h);
                        from_planar(&a.image, &src.layout, mpeg1, whole);
                        from_planar(&b.image, &src.layout, mpeg1, random_bands);
                        ASSERT_TRUE(a.intact() && b.intact());
                        ASSERT_EQ(a.bytes, b.bytes);
                        ASSERT_EQ(a.image.interlaced, il);
                        ASSERT_EQ(std::memcmp(a.image.y_plane, src.layout.y_plane, a.image.plane_size), 0);
                        const int cw = src.layout.chroma_width, ch = src.layout.chroma_height;
                        for (int k = 1; k < 3; ++k) {
                            const plane c(src.plane16(k), src.plane16(k) + src.count(k));
                            const plane want = ref_upsample(c, cw, ch, f.x_shift, f.y_shift, mpeg1, il);
                            ASSERT_TRUE(std::equal(want.begin(), want.end(), a.plane16(k))) << "plane " << k;
                        }
                        planar16 back(f.chroma_format, g.w, g.h), banded(f.chroma_format, g.w, g.h);
                        to_planar(&back.layout, &a.image, mpeg1, whole);
                        to_planar(&banded.layout, &a.image, mpeg1, random_bands);
                        ASSERT_TRUE(back.intact() && banded.intact());
                        ASSERT_TRUE(back.same_samples(src));
                        ASSERT_TRUE(banded.same_samples(src));
                        ASSERT_EQ(back.layout.interlaced, il);
                    }
    }
}

// Re-interlacing at 16 bits equals the direct upsampling in the new mode.
TEST(Deep, ReinterlacingEqualsDirectUpsamplingInTheOtherMode) {
    std::mt19937 rng(71);
    for (const geometry g : geometries)
        for (const int mpeg1 : {0, 1})
            for (const int il : {0, 1}) {
                planar16 src(fyrn_chroma_420, g.w, g.h);
                for (int k = 0; k < 3; ++k)
                    for (int i = 0; i < src.count(k); ++i) src.plane16(k)[i] = sample(static_cast<int>(rng() % 4), rng);
                image16 a(g.w, g.h), b(g.w, g.h);
                src.layout.interlaced = il;
                from_planar(&a.image, &src.layout, mpeg1, whole);
                (il ? reil_progressive : reil_interlaced)(&a.image, random_bands);
                src.layout.interlaced = !il;
                from_planar(&b.image, &src.layout, mpeg1, whole);
                ASSERT_TRUE(a.intact());
                EXPECT_EQ(a.bytes, b.bytes) << g.w << "x" << g.h << " mpeg1=" << mpeg1 << " il=" << il;
                EXPECT_EQ(a.image.interlaced, !il);
            }
}

TEST(Deep, NoSixteenBitLayoutOf411) {
    fyrn_planar p{};
    EXPECT_EQ(init_planar_depth(&p, fyrn_chroma_411, 8, 2, fyrn_depth_16, nullptr), nullptr);
    EXPECT_EQ(p.frame_size, fyrn_size_overflow);
    EXPECT_EQ(init_planar_depth(&p, fyrn_chroma_411, 8, 2, fyrn_depth_8, nullptr), nullptr);
    EXPECT_EQ(p.frame_size, 24);
}

// 8 bits to 16 and back gives every sample back; 16 to 8 rounds.
TEST(Deep, ImageDepthConversions) {
    image16 wide(256, 2), back8(256, 2, fyrn_depth_8), narrow(256, 2, fyrn_depth_8);
    image16 eight(256, 2, fyrn_depth_8);
    for (int k = 0; k < 3; ++k) {
        uint8_t *p = k == 0 ? eight.image.y_plane : k == 1 ? eight.image.cb_plane : eight.image.cr_plane;
        for (int i = 0; i < 512; ++i) p[i] = static_cast<uint8_t>(i + k);
    }
    eight.image.interlaced = 1;
    convert_image(&wide.image, &eight.image, random_bands);
    EXPECT_EQ(wide.plane16(1)[7], 8 << 8);
    EXPECT_EQ(wide.image.interlaced, 1);
    convert_image(&back8.image, &wide.image, random_bands);
    ASSERT_TRUE(wide.intact() && back8.intact());
    EXPECT_EQ(std::memcmp(back8.image.y_plane, eight.image.y_plane, 512), 0);
    EXPECT_EQ(std::memcmp(back8.image.cr_plane, eight.image.cr_plane, 512), 0);

    for (int i = 0; i < 512; ++i) wide.plane16(0)[i] = static_cast<uint16_t>(i * 128 + (i & 1 ? 127 : 0) + 65535 * (i == 511));
    convert_image(&narrow.image, &wide.image, whole);
    for (int i = 0; i < 512; ++i) {
        const int v = wide.plane16(0)[i];
        ASSERT_EQ(narrow.image.y_plane[i], std::min(255, (v + 128) >> 8)) << v;
    }
}

// Stream bits to the chain's depth and back, for every pair of bits: up
// is exact, down rounds; a sample that went up comes down unchanged.
TEST(Deep, PlanarBitConversions) {
    std::mt19937 rng(1012);
    for (const int from : formats::stream_bits)
        for (const int to : formats::stream_bits) {
            SCOPED_TRACE(testing::Message() << from << " to " << to << " bits");
            const int from_depth = formats::depth_of_bits(from), to_depth = formats::depth_of_bits(to);
            planar16 src(fyrn_chroma_422, 66, 6, from_depth), dst(fyrn_chroma_422, 66, 6, to_depth),
                again(fyrn_chroma_422, 66, 6, from_depth);
            std::vector<int> in;
            for (int k = 0; k < 3; ++k)
                for (int i = 0; i < src.count(k); ++i) {
                    const int v = static_cast<int>(rng() % (1u << from));
                    in.push_back(v);
                    if (from_depth == fyrn_depth_16) src.plane16(k)[i] = static_cast<uint16_t>(v);
                    else (k == 0 ? src.layout.y_plane : k == 1 ? src.layout.cb_plane : src.layout.cr_plane)[i] = static_cast<uint8_t>(v);
                }
            convert_planar(&dst.layout, to, &src.layout, from, 0, random_bands);
            ASSERT_TRUE(dst.intact());
            size_t n = 0;
            for (int k = 0; k < 3; ++k)
                for (int i = 0; i < dst.count(k); ++i, ++n) {
                    const uint8_t *bytes = k == 0 ? dst.layout.y_plane : k == 1 ? dst.layout.cb_plane : dst.layout.cr_plane;
                    const int got = to_depth == fyrn_depth_16 ? dst.plane16(k)[i] : bytes[i];
                    const int v = in[n];
                    const int want = to >= from ? v << (to - from)
                                                : std::min((1 << to) - 1, (v + (1 << (from - to - 1))) >> (from - to));
                    ASSERT_EQ(got, want) << v;
                }
            if (to < from) continue;
            convert_planar(&again.layout, from, &dst.layout, to, 1, random_bands);
            ASSERT_TRUE(again.intact());
            ASSERT_EQ(src.bytes, again.bytes);
        }
}

// A 16-bit gradient to 8 bits: rounding leaves bands several samples wide
// whose error within a band grows to half a step; the dither keeps the mean
// of every 8 x 8 block within a small part of a step, whatever the split.
TEST(Deep, DitherLeavesNoBandsOnAGradient) {
    constexpr int w = 512, h = 16;
    planar16 ramp(fyrn_chroma_444, w, h);
    for (int k = 0; k < 3; ++k)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) ramp.plane16(k)[y * w + x] = static_cast<uint16_t>(20000 + 7 * x + 3 * k);
    planar16 rounded(fyrn_chroma_444, w, h, fyrn_depth_8), dithered(fyrn_chroma_444, w, h, fyrn_depth_8),
        banded(fyrn_chroma_444, w, h, fyrn_depth_8);
    convert_planar(&rounded.layout, 8, &ramp.layout, 16, 0, whole);
    convert_planar(&dithered.layout, 8, &ramp.layout, 16, 1, whole);
    convert_planar(&banded.layout, 8, &ramp.layout, 16, 1, random_bands);
    ASSERT_TRUE(dithered.intact() && banded.intact());
    EXPECT_EQ(dithered.bytes, banded.bytes);
    int worst_rounded = 0, worst_dithered = 0;
    for (int by = 0; by < h; by += 8)
        for (int bx = 0; bx < w; bx += 8) {
            int64_t want = 0, r = 0, d = 0;
            for (int y = by; y < by + 8; ++y)
                for (int x = bx; x < bx + 8; ++x) {
                    want += ramp.plane16(0)[y * w + x];
                    r += rounded.layout.y_plane[y * w + x] << 8;
                    d += dithered.layout.y_plane[y * w + x] << 8;
                }
            worst_rounded = std::max(worst_rounded, static_cast<int>(std::abs(r - want) / 64));
            worst_dithered = std::max(worst_dithered, static_cast<int>(std::abs(d - want) / 64));
        }
    EXPECT_GT(worst_rounded, 96);  // in 16-bit units: most of half a step
    EXPECT_LT(worst_dithered, 24);
}

// Every 16-bit word (a 256 x 256 plane of them, the chroma planes the same
// words turned round) up from and down to every stream bits held at 16,
// and down to 8, against the plain rules: held at the top of the bits and
// shifted up; rounded, or dithered by the 8 x 8 Bayer thresholds at each
// sample's place; kept to the largest value. Any bands give the same.
TEST(Deep, WordConversionsFollowThePlainRulesForEveryWord) {
    constexpr int bayer[8][8] = {
        {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
        {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
        {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21},
    };
    constexpr int w = 256, h = 256;
    planar16 words(fyrn_chroma_444, w, h);
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < w * h; ++i) words.plane16(k)[i] = static_cast<uint16_t>(k == 1 ? 65535 - i : i);
    for (const int bits : {8, 10, 12, 14}) {
        const int s = 16 - bits, top = (1 << bits) - 1;
        const int depth = bits == 8 ? fyrn_depth_8 : fyrn_depth_16;
        for (const int dither : {0, 1}) {
            SCOPED_TRACE(testing::Message() << bits << " bits, dither=" << dither);
            planar16 down(fyrn_chroma_444, w, h, depth);
            convert_planar(&down.layout, bits, &words.layout, 16, dither, random_bands);
            ASSERT_TRUE(down.intact());
            for (int k = 0; k < 3; ++k)
                for (int i = 0; i < w * h; ++i) {
                    const int v = words.plane16(k)[i];
                    const int t = dither ? ((2 * bayer[(i / w) & 7][i & 7] + 1) << s) >> 7 : 1 << (s - 1);
                    const int want = std::min(top, (v + t) >> s);
                    const int got = depth == fyrn_depth_8 ? (k == 0 ? down.layout.y_plane : k == 1 ? down.layout.cb_plane : down.layout.cr_plane)[i]
                                                          : down.plane16(k)[i];
                    ASSERT_EQ(got, want) << "plane " << k << " word " << v;
                }
        }
        if (bits == 8) continue;
        planar16 up(fyrn_chroma_444, w, h);
        convert_planar(&up.layout, 16, &words.layout, bits, 0, random_bands);
        ASSERT_TRUE(up.intact());
        for (int k = 0; k < 3; ++k)
            for (int i = 0; i < w * h; ++i)
                ASSERT_EQ(up.plane16(k)[i], std::min(top, int{words.plane16(k)[i]}) << s) << bits << " bits up";
    }
}
