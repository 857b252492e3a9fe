// The planar formats with every chroma line (4:2:2, 4:1:1, 4:4:4) and the
// planar layout: the 4:1 split for all its inputs, worked rows, the row
// kernels against a plain transcription of the rules, exact round trips,
// and the same bytes for any split into bands.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "bands.h"
#include "chroma_reference.h"
#include "image/chroma_split.h"
#include "image/formats.h"
#include "image/image.h"

namespace {

// ---- plain reference: one sample at a time, clamped neighbours ----
using chroma_reference::clamp_at;
using chroma_reference::pick;
using chroma_reference::split11;

// One chroma row widened by factor (1, 2 or 4) with the siting given.
std::vector<int> ref_widen(const std::vector<int> &c, int factor, bool centred) {
    const int n = static_cast<int>(c.size());
    // Sample i owns the slots from factor * i to factor * i + factor - 1 and nothing else writes
    // there, so narrowing can later recover each sample from its own group alone.
    std::vector<int> out(static_cast<size_t>(n * factor));
    for (int i = 0; i < n; ++i) {
        const int cur = c[static_cast<size_t>(i)];
        int *o = &out[static_cast<size_t>(factor * i)];
        if (factor == 1) {
            o[0] = cur;
        } else if (centred) {
            // u is the left neighbour minus the right one, so a rising row gives a negative u and
            // the pair starts with the lower value. For {0, 10, 20, 30} at cur = 10, u is 0 - 20 =
            // -20, (u + 4) / 8 is -2 and the pair becomes 8, 12.
            const int u = pick(clamp_at(c, i - 1), cur) - pick(clamp_at(c, i + 1), cur);
            if (factor == 2) {
                split11(cur, (u + 4) / 8, o[0], o[1]);
            } else {
                // The outer pair takes about three times the offset of the inner pair. With cur =
                // 10 and u = -20 the offsets are -52 / 16 = -3 and -12 / 16 = 0, as integer
                // division truncates towards zero, and the four samples are 7, 10, 10, 13.
                split11(cur, (3 * u + 8) / 16, o[0], o[3]);
                split11(cur, (u + 8) / 16, o[1], o[2]);
            }
        } else {
            // b has the already chosen a as its fallback, not cur, so the far sample is judged
            // against its direct neighbour.
            const int p = pick(clamp_at(c, i - 1), cur), a = pick(clamp_at(c, i + 1), cur), b = pick(clamp_at(c, i + 2), a);
            o[0] = cur;
            // The weights 9, -7, -1 and -1 add up to zero, so a flat row stays flat. At cur = 0 in
            // {0, 10, 20, 30} this is (90 - 20 + 8) / 16 = 4. A cubic can overshoot its samples,
            // hence the clamp.
            const int half = std::clamp(cur + (9 * a - 7 * cur - p - b + 8) / 16, 0, 255);
            if (factor == 2) {
                o[1] = half;
            } else {
                // These are the cubic's weights in 128ths, written as a change to cur; the 3/4
                // point below mirrors them, as 105 = 128 - 23 and 35 = 128 - 93. For cur = 0, a =
                // 10 and b = 20 the two points are 314 / 128 = 2 and 974 / 128 = 7.
                o[1] = std::clamp(cur + (35 * a - 23 * cur - 7 * p - 5 * b + 64) / 128, 0, 255);
                o[2] = half;
                o[3] = std::clamp(cur + (105 * a - 93 * cur - 5 * p - 7 * b + 64) / 128, 0, 255);
            }
        }
    }
    return out;
}

// Owns the bytes of one planar picture and the layout that points into them. The plane pointers
// hold only while bytes keeps its storage: resizing it later would break them, and the layout of a
// copy would still point at the source's bytes.
struct planar_frame {
    std::vector<uint8_t> bytes;
    fyrn_planar layout{};
    planar_frame(int format, int w, int h) {
        // The first call has no buffer and serves only to learn frame_size; the second sets the
        // plane pointers, which can't be done until resize has settled where the storage lies.
        init_planar(&layout, format, w, h, nullptr);
        bytes.resize(static_cast<size_t>(layout.frame_size));
        init_planar(&layout, format, w, h, bytes.data());
    }
};
using chroma_reference::frame444;

}  // namespace

// Checks split41 against two independent split11 calls, the outer offset giving the first and last
// sample and the inner one the middle two. All 256 * 65 * 65 inputs are tried, so values near 0
// and 255, where an offset would leave the byte range, are included.
TEST(Split41, EveryInputSumsBackAndStaysInRangeAndInOrder) {
    for (int cur = 0; cur < 256; ++cur)
        for (int inner = -32; inner <= 32; ++inner)
            for (int outer = -32; outer <= 32; ++outer) {
                const chroma::quad q = chroma::split41(static_cast<chroma::s16>(cur), static_cast<chroma::s16>(inner),
                                                       static_cast<chroma::s16>(outer));
                int a, b, c, d;
                split11(cur, outer, a, d);
                split11(cur, inner, b, c);
                ASSERT_TRUE(q.s0 == a && q.s1 == b && q.s2 == c && q.s3 == d) << cur << " " << inner << " " << outer;
                // This rounded mean is how four samples are narrowed again, so the exact round
                // trip depends on it: whatever one sample loses by clipping, its partner must make
                // up.
                ASSERT_EQ((q.s0 + q.s1 + q.s2 + q.s3 + 2) >> 2, cur);
                for (int s : {a, b, c, d}) ASSERT_TRUE(s >= 0 && s <= 255);
                // The offsets of a slope put the four in its order.
                if (0 <= inner && inner <= outer) {
                    // A positive offset raises the first sample of a pair and lowers the last. For
                    // cur = 100, inner = 1 and outer = 3 the four are 103, 101, 99, 97.
                    ASSERT_TRUE(a >= b && b >= c && c >= d) << cur << " " << inner;
                }
                if (outer <= inner && inner <= 0) {
                    ASSERT_TRUE(a <= b && b <= c && c <= d) << cur << " " << inner;
                }
            }
    // Every neighbour difference the centred rule meets gives offsets that
    // the split holds for, and of one sign and order.
    for (int u = -126; u <= 126; ++u) {
        const int inner = chroma::inner41(static_cast<chroma::s16>(u));
        const int outer = chroma::outer41(static_cast<chroma::s16>(u));
        ASSERT_EQ(inner, (u + 8) / 16);
        ASSERT_EQ(outer, (3 * u + 8) / 16);
        // Ties the rule to the exhaustive loop above, which proves the split only for offsets up
        // to 32. The largest met here is (3 * 126 + 8) / 16 = 24.
        ASSERT_LE(std::abs(outer), 32);
        // Truncation keeps a small negative u from producing a positive offset: u = -2 gives 6 /
        // 16 = 0 and 2 / 16 = 0.
        ASSERT_TRUE(u >= 0 ? 0 <= inner && inner <= outer : outer <= inner && inner <= 0) << u;
    }
}

// The planes must lie back to back as luma, cb, cr without padding, and the call returns the
// address just past the last one. The conversion tests below rely on this when they step through
// rows by chroma_width.
TEST(Planar, LayoutOfEachFormat) {
    struct row {
        int format, w, h, cw, ch;
    };
    for (const row r : {row{fyrn_chroma_420, 8, 6, 4, 3}, row{fyrn_chroma_422, 8, 6, 4, 6},
                        row{fyrn_chroma_411, 8, 6, 2, 6}, row{fyrn_chroma_444, 8, 6, 8, 6}}) {
        // The largest case, 4:4:4, takes 3 * 48 = 144 bytes.
        uint8_t buffer[200];
        fyrn_planar p{};
        uint8_t *end = init_planar(&p, r.format, r.w, r.h, buffer);
        EXPECT_EQ(p.chroma_format, r.format);
        EXPECT_EQ(p.chroma_width, r.cw) << r.format;
        EXPECT_EQ(p.chroma_height, r.ch) << r.format;
        EXPECT_EQ(p.frame_size, r.w * r.h + 2 * r.cw * r.ch);
        EXPECT_EQ(p.cb_plane, buffer + r.w * r.h);
        EXPECT_EQ(p.cr_plane, p.cb_plane + r.cw * r.ch);
        EXPECT_EQ(end, buffer + p.frame_size);
        // A null buffer gives null planes and a null result, while the sizes are still worked out;
        // planar_frame needs exactly that for its first call.
        EXPECT_EQ(init_planar(&p, r.format, r.w, r.h, nullptr), nullptr);
        EXPECT_EQ(p.y_plane, nullptr);
    }
    // The 4:2:0 sizes are those of its own layout.
    fyrn_planar p{};
    fyrn_image420 l{};
    // Both dimensions are odd, so the two layouts must also round the halved chroma sizes alike.
    init_planar(&p, fyrn_chroma_420, 7, 5, nullptr);
    init_420p(&l, 7, 5, nullptr);
    EXPECT_EQ(p.frame_size, l.frame_size);
    EXPECT_EQ(p.chroma_width, l.chroma_width);
    // Too large for an int, or no format at all: nothing is laid out.
    init_planar(&p, fyrn_chroma_444, 40000, 40000, nullptr);
    // A single plane of 1,600,000,000 bytes still fits an int but three do not, so the total has
    // to be checked and not just each plane.
    EXPECT_EQ(p.frame_size, fyrn_size_overflow);
    uint8_t one[4];
    EXPECT_EQ(init_planar(&p, 423, 2, 2, one), nullptr);
    EXPECT_EQ(p.frame_size, fyrn_size_overflow);
    EXPECT_EQ(p.y_plane, nullptr);
}

TEST(Planar, WorkedRows) {
    struct row {
        int format;
        int mpeg1;
        std::vector<uint8_t> chroma;
        std::vector<uint8_t> widened;
    };
    const row rows[] = {
        // 2:1 follows the 4:2:0 horizontal rules of either siting.
        {fyrn_chroma_422, 1, {0, 10, 20, 30}, {0, 0, 8, 12, 18, 22, 30, 30}},
        {fyrn_chroma_422, 0, {0, 10, 20, 30}, {0, 4, 10, 15, 20, 26, 30, 31}},
        {fyrn_chroma_422, 1, {2, 60}, {0, 4, 54, 66}},
        // 4:1 centred: offsets of 3/16 and 1/16 of the slope; the first
        // sample clips at 0 and keeps its sum.
        {fyrn_chroma_411, 1, {0, 10, 20, 30}, {0, 0, 0, 0, 7, 10, 10, 13, 17, 20, 20, 23, 29, 30, 30, 31}},
        // 4:1 co-sited: the sample, then the cubic at 1/4, 1/2 and 3/4
        // (at the right end, as the 2:1 rule, over clamped neighbours).
        {fyrn_chroma_411, 0, {0, 10, 20, 30}, {0, 2, 4, 7, 10, 13, 15, 18, 20, 23, 26, 28, 30, 31, 31, 30}},
        // A sharp step stays sharp with either siting.
        {fyrn_chroma_411, 1, {0, 200}, {0, 0, 0, 0, 200, 200, 200, 200}},
        {fyrn_chroma_411, 0, {0, 200}, {0, 0, 0, 0, 200, 200, 200, 200}},
        {fyrn_chroma_444, 0, {7, 250}, {7, 250}},
    };
    for (const row &r : rows) {
        // The frame width follows from the expected row, so a new case must list exactly width /
        // factor chroma samples: 16 outputs in 4:1:1 go with four.
        const int w = static_cast<int>(r.widened.size());
        planar_frame p(r.format, w, 2);
        std::fill(p.bytes.begin(), p.bytes.end(), uint8_t{0});
        for (int y = 0; y < 2; ++y) {
            std::copy(r.chroma.begin(), r.chroma.end(), p.layout.cb_plane + y * p.layout.chroma_width);
            std::copy(r.chroma.begin(), r.chroma.end(), p.layout.cr_plane + y * p.layout.chroma_width);
        }
        frame444 f(w, 2);
        from_planar(&f.image, &p.layout, r.mpeg1, whole_band);
        for (const uint8_t *plane : {f.image.cb_plane, f.image.cr_plane})
            for (int y = 0; y < 2; ++y)
                EXPECT_EQ(std::vector<uint8_t>(plane + y * w, plane + (y + 1) * w), r.widened)
                    << r.format << " mpeg1=" << r.mpeg1;
    }
}

TEST(Planar, MatchReferenceRoundTripAndGiveTheSameBytesForAnyBands) {
    std::mt19937 rng(411);
    for (const formats::format &f : formats::table) {
        if (f.y_shift) continue;  // 4:2:0 has tests of its own
        // The shift turns into 1, 2 or 4. At width 4 a 4:1:1 row has a single chroma sample, so
        // both of its neighbours are clamped ones.
        const int factor = 1 << f.x_shift;
        for (const int w : {4, 8, 12, 16, 36, 2052})
            for (const int h : {2, 6, 20})
                for (int pattern = 0; pattern < 3; ++pattern)
                    for (const int mpeg1 : {0, 1}) {
                        SCOPED_TRACE(testing::Message() << f.name << " " << w << "x" << h << " mpeg1=" << mpeg1
                                                        << " pattern=" << pattern);
                        planar_frame p(f.chroma_format, w, h);
                        // Pattern 0 takes any byte, pattern 1 only 0 and 255 for the hardest steps
                        // and clipping, and pattern 2 stays within 100 to 159, so neighbours
                        // differ by at most 59.
                        for (uint8_t &b : p.bytes)
                            b = static_cast<uint8_t>(pattern == 0   ? rng()
                                                     : pattern == 1 ? (rng() & 1) * 255
                                                                    : 100 + rng() % 60);
                        // ref_widen knows nothing of interlacing, so setting the flag for one
                        // pattern shows that it is carried along without changing any chroma row
                        // in these formats.
                        p.layout.interlaced = pattern == 1;
                        frame444 whole(w, h), banded(w, h);
                        from_planar(&whole.image, &p.layout, mpeg1, whole_band);
                        from_planar(&banded.image, &p.layout, mpeg1, shuffled_bands);
                        ASSERT_TRUE(banded.bytes == whole.bytes);
                        ASSERT_EQ(whole.image.interlaced, p.layout.interlaced);
                        ASSERT_TRUE(std::equal(p.layout.y_plane, p.layout.y_plane + w * h, whole.image.y_plane));
                        const int cw = p.layout.chroma_width;
                        for (int plane = 0; plane < 2; ++plane)
                            for (int y = 0; y < h; ++y) {
                                const uint8_t *c = (plane ? p.layout.cr_plane : p.layout.cb_plane) + y * cw;
                                // Each row is widened on its own, because these formats keep every
                                // chroma line and nothing may mix in from the rows above or below.
                                const std::vector<int> want =
                                    ref_widen(std::vector<int>(c, c + cw), factor, mpeg1 != 0);
                                const uint8_t *got = (plane ? whole.image.cr_plane : whole.image.cb_plane) + y * w;
                                ASSERT_TRUE(std::equal(want.begin(), want.end(), got)) << "row " << y;
                            }
                        planar_frame back(f.chroma_format, w, h), back_banded(f.chroma_format, w, h);
                        to_planar(&back.layout, &whole.image, mpeg1, whole_band);
                        to_planar(&back_banded.layout, &whole.image, mpeg1, shuffled_bands);
                        // The round trip is exact for either siting: centred groups average back
                        // to their sample even after clipping, and co-sited groups still hold it
                        // in their first slot.
                        ASSERT_TRUE(back.bytes == p.bytes);
                        ASSERT_TRUE(back_banded.bytes == p.bytes);
                        ASSERT_EQ(back.layout.interlaced, p.layout.interlaced);
                    }
    }
}

TEST(Planar, NarrowingAveragesOrPicksAndGoesThroughTheFourTwoZeroPath) {
    // A 4:4:4 frame with columns 10, 20, 30, 41, ... in every chroma row.
    frame444 f(8, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) {
            // The extra 1 at x = 3 makes the rounding visible: 30 and 41 average to 35.5 and must
            // give 36, while the 4:1 mean is (101 + 2) >> 2 = 25. Picking takes the first column
            // of each group and never sees the 41.
            f.image.cb_plane[y * 8 + x] = static_cast<uint8_t>(10 * (x + 1) + (x == 3));
            f.image.cr_plane[y * 8 + x] = static_cast<uint8_t>(200 - x);
        }
    struct row {
        int format, mpeg1;
        std::vector<uint8_t> cb_row;
    };
    for (const row &r : {row{fyrn_chroma_422, 1, {15, 36, 55, 75}}, row{fyrn_chroma_422, 0, {10, 30, 50, 70}},
                         row{fyrn_chroma_411, 1, {25, 65}}, row{fyrn_chroma_411, 0, {10, 50}}}) {
        planar_frame p(r.format, 8, 4);
        to_planar(&p.layout, &f.image, r.mpeg1, whole_band);
        EXPECT_EQ(std::vector<uint8_t>(p.layout.cb_plane, p.layout.cb_plane + p.layout.chroma_width), r.cb_row)
            << r.format << " mpeg1=" << r.mpeg1;
    }
    // 4:2:0 through the planar services: the bytes of its own conversions.
    for (const int il : {0, 1})
        for (const int mpeg1 : {0, 1}) {
            planar_frame p(fyrn_chroma_420, 8, 4);
            fyrn_image420 l{};
            // 8 * 4 luma bytes plus two chroma planes of 4 * 2 make 48.
            std::vector<uint8_t> bytes(48);
            init_420p(&l, 8, 4, bytes.data());
            f.image.interlaced = il;
            to_planar(&p.layout, &f.image, mpeg1, whole_band);
            (mpeg1 ? to_420p_mpeg1 : to_420p_mpeg2)(&l, &f.image, whole_band);
            // Comparing whole buffers also requires both layouts to place their planes at the same
            // offsets.
            EXPECT_TRUE(p.bytes == bytes);
            EXPECT_EQ(p.layout.interlaced, il);
            frame444 a(8, 4), b(8, 4);
            from_planar(&a.image, &p.layout, mpeg1, whole_band);
            (mpeg1 ? from_420p_mpeg1 : from_420p_mpeg2)(&b.image, &l, whole_band);
            EXPECT_TRUE(a.bytes == b.bytes);
        }
}
