/*
 * Checks how the layout services turn a width and height into sample counts, byte sizes and plane
 * pointers, and how they mark sizes that cannot be held. Each service takes the start of a buffer
 * and returns the position just past the frame, so frames can be chained; a null buffer gives the
 * sizes alone. The tests go from 8-bit 4:2:0 and 4:4:4 layouts through overflow and plane copying
 * to the variants that also take a depth.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "harness.h"
#include "image/image.h"

TEST(Layout, Sizes420pAndPlanes) {
    fyrn_image420 l{};
    EXPECT_EQ(init_420p(&l, 640, 480, nullptr), nullptr);
    EXPECT_EQ(l.samples, 307200);
    EXPECT_EQ(l.plane_size, 307200);
    EXPECT_EQ(l.chroma_width, 320);
    EXPECT_EQ(l.chroma_height, 240);
    EXPECT_EQ(l.chroma_size, 76800);
    EXPECT_EQ(l.frame_size, 460800);
    EXPECT_EQ(l.y_plane, nullptr);
    EXPECT_EQ(l.cr_plane, nullptr);

    // Odd sizes round the chroma up: 7x5 luma has 4x3 chroma, so a frame is 35 + 12 + 12 = 59
    // bytes.
    uint8_t buffer[59];
    // A value set beforehand shows that the layout call resets the flag.
    l.interlaced = 3;
    EXPECT_EQ(init_420p(&l, 7, 5, buffer), buffer + 59);
    EXPECT_EQ(l.chroma_width, 4);
    EXPECT_EQ(l.chroma_height, 3);
    EXPECT_EQ(l.chroma_size, 12);
    EXPECT_EQ(l.frame_size, 59);
    EXPECT_EQ(l.y_plane, buffer);
    EXPECT_EQ(l.cb_plane, buffer + 35);
    EXPECT_EQ(l.cr_plane, buffer + 47);
    EXPECT_EQ(l.interlaced, 0);
}

TEST(Layout, ImagesChainBackToBack) {
    uint8_t buffer[3 * 105];
    fyrn_image a{}, b{}, c{};
    uint8_t *next = init_image(&a, 7, 5, buffer);
    EXPECT_EQ(a.frame_size, 105);
    EXPECT_EQ(a.cb_plane, buffer + 35);
    EXPECT_EQ(a.cr_plane, buffer + 70);
    EXPECT_EQ(next, buffer + 105);
    next = init_image(&b, 7, 5, next);
    next = init_image(&c, 7, 5, next);
    EXPECT_EQ(c.y_plane, buffer + 210);
    EXPECT_EQ(next, buffer + sizeof buffer);
}

TEST(Layout, SizesThatDoNotFitAreMarked) {
    fyrn_image420 l{};
    // 65536 * 65536 is 2^32 samples, beyond a 32-bit int.
    init_420p(&l, 65536, 65536, nullptr);
    EXPECT_EQ(l.frame_size, fyrn_size_overflow);
    init_420p(&l, 2147483646, 2, nullptr);
    EXPECT_EQ(l.frame_size, fyrn_size_overflow);
    fyrn_image i{};
    // The plane has 2^30 samples. One and a half planes stay below 2^31, three do not, and
    // plane_size still holds its true value.
    init_image(&i, 32768, 32768, nullptr);  // its 420p form would fit, this does not
    EXPECT_EQ(i.frame_size, fyrn_size_overflow);
    EXPECT_EQ(i.plane_size, 1 << 30);
}

TEST(Layout, CopyImageCopiesPlanesAndFlagOnly) {
    test_frame src = random_frame(6, 4, 7, 1);
    // Three planes of 24 bytes each; dbuf starts at zero so that the comparison proves the copy.
    uint8_t sbuf[72], dbuf[72] = {};
    fyrn_image s{}, d{};
    init_image(&s, 6, 4, sbuf);
    init_image(&d, 6, 4, dbuf);
    std::copy(src.y.begin(), src.y.end(), s.y_plane);
    std::copy(src.cb.begin(), src.cb.end(), s.cb_plane);
    std::copy(src.cr.begin(), src.cr.end(), s.cr_plane);
    s.interlaced = 1;
    d.width = 99;  // geometry of the destination is left alone
    copy_image(&d, &s);
    EXPECT_EQ(0, std::memcmp(sbuf, dbuf, sizeof sbuf));
    EXPECT_EQ(d.interlaced, 1);
    EXPECT_EQ(d.width, 99);
}

// At 16 bits every byte count doubles and the planes move with it; at 8 the
// depth services give exactly what the 8-bit ones give; other depths lay
// out nothing.
TEST(Layout, DepthServicesDoubleTheBytesAt16) {
    // The buffer is aligned for 16-bit samples and sized for one 7x5 frame of 105 samples.
    alignas(2) uint8_t buffer[2 * 105];
    fyrn_image a{}, b{};
    EXPECT_EQ(init_image_depth(&a, 7, 5, fyrn_depth_16, buffer), buffer + 210);
    EXPECT_EQ(a.samples, 35);
    EXPECT_EQ(a.plane_size, 70);
    EXPECT_EQ(a.frame_size, 210);
    EXPECT_EQ(a.cb_plane, buffer + 70);
    EXPECT_EQ(a.cr_plane, buffer + 140);
    EXPECT_EQ(a.depth, fyrn_depth_16);
    init_image_depth(&a, 7, 5, fyrn_depth_8, buffer);
    init_image(&b, 7, 5, buffer);
    // The whole struct is compared, so the second call must replace everything the 16-bit layout
    // left in a.
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
    EXPECT_EQ(b.depth, fyrn_depth_8);

    fyrn_image420 l{};
    EXPECT_EQ(init_420p_depth(&l, 7, 5, fyrn_depth_16, buffer), buffer + 118);
    EXPECT_EQ(l.chroma_samples, 12);
    EXPECT_EQ(l.chroma_size, 24);
    EXPECT_EQ(l.cb_plane, buffer + 70);
    EXPECT_EQ(l.cr_plane, buffer + 94);

    fyrn_planar p{};
    // 4:2:2 halves only the width: 16 luma samples and twice 8 chroma samples are 32 samples, or
    // 64 bytes.
    EXPECT_EQ(init_planar_depth(&p, fyrn_chroma_422, 8, 2, fyrn_depth_16, buffer), buffer + 64);
    EXPECT_EQ(p.chroma_size, 16);
    EXPECT_EQ(p.depth, fyrn_depth_16);
    fyrn_planar q{};
    init_planar(&q, fyrn_chroma_422, 8, 2, buffer);
    init_planar_depth(&p, fyrn_chroma_422, 8, 2, fyrn_depth_8, buffer);
    EXPECT_EQ(std::memcmp(&p, &q, sizeof p), 0);

    // Here 10 is refused although deep samples may carry 10 bits: the depth is the size a sample
    // is held in.
    for (const int depth : {0, 10, 32}) {
        EXPECT_EQ(init_image_depth(&a, 7, 5, depth, buffer), nullptr);
        EXPECT_EQ(a.frame_size, fyrn_size_overflow);
        EXPECT_EQ(init_planar_depth(&p, fyrn_chroma_444, 2, 2, depth, buffer), nullptr);
        EXPECT_EQ(p.frame_size, fyrn_size_overflow);
    }
    // A 16-bit frame overflows at half the samples of an 8-bit one.
    init_image(&b, 1 << 15, 1 << 14, nullptr);
    EXPECT_EQ(b.frame_size, 3 << 29);
    // With 2^29 samples, 8 bits need 3 * 2^29 bytes, which fits an int; 16 bits need 3 * 2^30,
    // which does not.
    init_image_depth(&a, 1 << 15, 1 << 14, fyrn_depth_16, nullptr);
    EXPECT_EQ(a.plane_size, 1 << 30);
    EXPECT_EQ(a.frame_size, fyrn_size_overflow);
}
