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

    uint8_t buffer[59];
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
    init_420p(&l, 65536, 65536, nullptr);
    EXPECT_EQ(l.frame_size, fyrn_size_overflow);
    init_420p(&l, 2147483646, 2, nullptr);
    EXPECT_EQ(l.frame_size, fyrn_size_overflow);
    fyrn_image i{};
    init_image(&i, 32768, 32768, nullptr);  // its 420p form would fit, this does not
    EXPECT_EQ(i.frame_size, fyrn_size_overflow);
    EXPECT_EQ(i.plane_size, 1 << 30);
}

TEST(Layout, CopyImageCopiesPlanesAndFlagOnly) {
    test_frame src = random_frame(6, 4, 7, 1);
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
