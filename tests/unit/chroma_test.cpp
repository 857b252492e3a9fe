// Chroma up- and downsampling and re-interlacing: the worked cases, and the
// row kernels against a plain transcription of the rules on random frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "chroma_reference.h"
#include "host/host.h"
#include "image/chroma_split.h"
#include "image/image.h"

namespace {

using plane = std::vector<int>;

// ---- plain reference: one sample at a time, clamped neighbours ----
using chroma_reference::ref_horizontal;
using chroma_reference::ref_vertical;
using chroma_reference::split11;
using chroma_reference::split31;

// The constructor points layout's planes into bytes, so a plain copy of this struct would still
// refer to the buffer of the frame it was copied from.
struct frame420 {
    int w, h;
    std::vector<uint8_t> bytes;
    fyrn_image420 layout{};
    frame420(int width, int height) : w(width), h(height) {
        // With no buffer yet, this call serves to learn frame_size for the resize below.
        init_420p(&layout, w, h, nullptr);
        bytes.resize(static_cast<size_t>(layout.frame_size));
        // Only after the resize is the storage address final, so the plane pointers are set here
        // by a second call.
        init_420p(&layout, w, h, bytes.data());
    }
};
using chroma_reference::frame444;

// The reference upsampling of one chroma plane.
plane ref_upsample(const uint8_t *c, int cw, int ch, bool mpeg1, bool interlaced) {
    const int w = 2 * cw, h = 2 * ch;
    // Holds the ch chroma lines once each is widened to w samples. The vertical step then takes
    // its columns from here, not from c, so every column sees horizontally finished values.
    plane rows(static_cast<size_t>(ch) * w);
    for (int r = 0; r < ch; ++r) {
        plane row(c + r * cw, c + (r + 1) * cw);
        plane up = ref_horizontal(row, mpeg1);
        std::copy(up.begin(), up.end(), rows.begin() + r * w);
    }
    plane out(static_cast<size_t>(w) * h);
    for (int x = 0; x < w; ++x) {
        plane col(static_cast<size_t>(ch));
        for (int r = 0; r < ch; ++r) col[static_cast<size_t>(r)] = rows[static_cast<size_t>(r * w + x)];
        plane up = ref_vertical(col, interlaced);
        for (int y = 0; y < h; ++y) out[static_cast<size_t>(y * w + x)] = up[static_cast<size_t>(y)];
    }
    return out;
}

// Upsamples a single chroma row or column through the real services.
std::vector<int> up_row(std::vector<int> row, bool mpeg1) {
    // A height of 2 means a single chroma line. With no other line to blend with, the vertical
    // step repeats it, and the output shows the horizontal step alone.
    frame420 f(static_cast<int>(2 * row.size()), 2);
    // Only Cb is filled; luma and Cr keep the zeros that resize gave them.
    std::copy(row.begin(), row.end(), f.layout.cb_plane);
    frame444 d(f.w, 2);
    (mpeg1 ? from_420p_mpeg1 : from_420p_mpeg2)(&d.image, &f.layout, run_rows);
    return std::vector<int>(d.image.cb_plane, d.image.cb_plane + f.w);
}
std::vector<int> up_column(std::vector<int> col, bool interlaced) {
    // A width of 2 means a single chroma column, which the horizontal step just doubles. The
    // siting therefore makes no difference, and the MPEG-1 call below can serve for all column
    // cases.
    frame420 f(2, static_cast<int>(2 * col.size()));
    std::copy(col.begin(), col.end(), f.layout.cr_plane);
    f.layout.interlaced = interlaced;
    frame444 d(2, f.h);
    from_420p_mpeg1(&d.image, &f.layout, run_rows);
    std::vector<int> out;
    // The frame is 2 samples wide, so index 2 * y is the left sample of row y.
    for (int y = 0; y < f.h; ++y) out.push_back(d.image.cr_plane[2 * y]);
    return out;
}

}  // namespace

TEST(Upsample, WorkedRows) {
    using v = std::vector<int>;
    // Each pair adds up to twice its source sample. The numbers fit an offset of (left - right +
    // 4) / 8, truncated towards zero, added to the first half and taken from the second: for 10 it
    // is (0 - 20 + 4) / 8 = -2, giving 8 and 12; for 30 it is (20 - 30 + 4) / 8 = 0, giving 30 and
    // 30.
    EXPECT_EQ(up_row({0, 10, 20, 30}, true), (v{0, 0, 8, 12, 18, 22, 30, 30}));
    // Here the even outputs are the source samples themselves and only the odd ones are
    // interpolated. They fit weights -1, 9, 9, -1 over 16 with the end samples repeated: (-0 + 90
    // + 180 - 30) / 16 = 15, and at the right end 490 / 16 rounds to 31, above any source sample.
    EXPECT_EQ(up_row({0, 10, 20, 30}, false), (v{0, 4, 10, 15, 20, 26, 30, 31}));
    // A jump of 200 counts as an edge and is not smoothed in either siting.
    EXPECT_EQ(up_row({0, 0, 200, 200}, true), (v{0, 0, 0, 0, 200, 200, 200, 200}));
    EXPECT_EQ(up_row({0, 0, 200, 200}, false), (v{0, 0, 0, 0, 200, 200, 200, 200}));
    // A jump of 58 is still smoothed. The offset of -6 would take the first half of 2 to -4, so it
    // is held at 0 and its partner at 4, which keeps the sum at 4.
    EXPECT_EQ(up_row({2, 60}, true), (v{0, 4, 54, 66}));
    EXPECT_EQ(up_row({77}, true), (v{77, 77}));
    EXPECT_EQ(up_row({77}, false), (v{77, 77}));
}

TEST(Upsample, WorkedColumns) {
    using v = std::vector<int>;
    // A neighbour across an edge is replaced by the sample itself. For 50, the 120 below is 70
    // away and drops out, so the offset is (100 - 50 + 4) / 8 = 6, giving 56 and 44.
    EXPECT_EQ(up_column({100, 50, 120, 60}, false), (v{106, 94, 56, 44, 128, 112, 68, 52}));
    // Chroma lines alternate between the fields: 100 and 120 feed the even rows, 50 and 60 the odd
    // ones. The two rows from one line are weighted 1 and 3, so 50 becomes 47 and 51, with 47 + 3
    // * 51 = 4 * 50.
    EXPECT_EQ(up_column({100, 50, 120, 60}, true), (v{100, 47, 100, 51, 120, 57, 120, 61}));
    EXPECT_EQ(up_column({90}, false), (v{90, 90}));
    // With one line per field there is nothing to blend, so each line is repeated within its own
    // field.
    EXPECT_EQ(up_column({90, 30}, true), (v{90, 30, 90, 30}));
}

TEST(Upsample, MatchesReferenceOnRandomAndExtremeFrames) {
    // A fixed seed gives the same frames on every run, so a failure can be repeated.
    std::mt19937 rng(42);
    struct size {
        int w, h;
    };
    // All heights are multiples of 4, because the interlaced mode needs the same number of chroma
    // lines in each field.
    for (const size s : {size{2, 4}, size{6, 8}, size{34, 20}, size{1100, 12}, size{64, 64}})
        for (int pattern = 0; pattern < 3; ++pattern)
            for (int mpeg1 : {0, 1})
                for (int il : {0, 1}) {
                    frame420 f(s.w, s.h);
                    // The third pattern stays within 100 to 159. Samples are at most 59 apart, so
                    // the smoothing runs everywhere without meeting an edge.
                    for (uint8_t &b : f.bytes)
                        b = static_cast<uint8_t>(pattern == 0 ? rng() : pattern == 1 ? (rng() & 1) * 255
                                                                                     : 100 + rng() % 60);
                    f.layout.interlaced = il;
                    frame444 d(s.w, s.h);
                    (mpeg1 ? from_420p_mpeg1 : from_420p_mpeg2)(&d.image, &f.layout, run_rows);
                    ASSERT_TRUE(std::equal(d.image.y_plane, d.image.y_plane + d.image.plane_size, f.layout.y_plane));
                    for (int p = 0; p < 2; ++p) {
                        const uint8_t *src = p ? f.layout.cr_plane : f.layout.cb_plane;
                        const uint8_t *got = p ? d.image.cr_plane : d.image.cb_plane;
                        plane want = ref_upsample(src, s.w / 2, s.h / 2, mpeg1, il);
                        ASSERT_TRUE(std::equal(want.begin(), want.end(), got))
                            << s.w << "x" << s.h << " mpeg1=" << mpeg1 << " il=" << il << " pattern=" << pattern;
                    }
                    EXPECT_EQ(d.image.interlaced, il);

                    // And back: the matching downsampling restores every byte.
                    frame420 back(s.w, s.h);
                    (mpeg1 ? to_420p_mpeg1 : to_420p_mpeg2)(&back.layout, &d.image, run_rows);
                    // The comparison is exact, not within a tolerance: the split halves keep their
                    // weighted sum, so the averaging loses nothing even where a value was clamped.
                    ASSERT_TRUE(back.bytes == f.bytes) << s.w << "x" << s.h << " mpeg1=" << mpeg1 << " il=" << il;
                    EXPECT_EQ(back.layout.interlaced, il);
                }
}

TEST(Downsample, WorkedBlocks) {
    frame444 s(2, 2);
    uint8_t *cb = s.image.cb_plane;
    cb[0] = 10, cb[1] = 11, cb[2] = 12, cb[3] = 14;
    frame420 d(2, 2);
    to_420p_mpeg1(&d.layout, &s.image, run_rows);
    // The mean of all four samples: 47 / 4 = 11.75, rounded to 12.
    EXPECT_EQ(d.layout.cb_plane[0], 12);
    // MPEG-2 siting uses the left column only: (10 + 13) / 2 = 11.5 rounds to 12. The 250 and 0 on
    // the right would show at once if they were mixed in.
    cb[0] = 10, cb[1] = 250, cb[2] = 13, cb[3] = 0;
    to_420p_mpeg2(&d.layout, &s.image, run_rows);
    EXPECT_EQ(d.layout.cb_plane[0], 12);

    frame444 il(2, 4);
    const int rows[4] = {100, 47, 100, 51};
    // Equal columns take the horizontal step out of the result.
    for (int y = 0; y < 4; ++y) il.image.cr_plane[2 * y] = il.image.cr_plane[2 * y + 1] = static_cast<uint8_t>(rows[y]);
    il.image.interlaced = 2;  // any non-zero flag selects the field-wise filters
    frame420 out(2, 4);
    to_420p_mpeg1(&out.layout, &il.image, run_rows);
    EXPECT_EQ(out.layout.cr_plane[0], 100);
    // The odd rows 47 and 51 are weighted 1 and 3: 200 / 4 = 50. Averaging adjacent rows 0 and 1
    // instead would mix the fields.
    EXPECT_EQ(out.layout.cr_plane[1], 50);
    // The flag is carried over as it is, not reduced to 1.
    EXPECT_EQ(out.layout.interlaced, 2);
}

TEST(Reinterlace, SwitchesBetweenTheTwoUpsamplings) {
    frame444 f(2, 8);
    // Both arrays are upsamplings of the column 100, 50, 120, 60 from WorkedColumns. Either one
    // still determines that column, which is why the frame can be switched in place without its
    // 420p source.
    const int interlaced[8] = {100, 47, 100, 51, 120, 57, 120, 61};
    const int progressive[8] = {106, 94, 56, 44, 128, 112, 68, 52};
    for (int y = 0; y < 8; ++y) f.image.cb_plane[2 * y] = f.image.cb_plane[2 * y + 1] = static_cast<uint8_t>(interlaced[y]);
    f.image.interlaced = 1;
    reil_progressive(&f.image, run_rows);
    EXPECT_EQ(f.image.interlaced, 0);
    for (int y = 0; y < 8; ++y) EXPECT_EQ(f.image.cb_plane[2 * y + 1], progressive[y]) << y;
    reil_interlaced(&f.image, run_rows);
    EXPECT_EQ(f.image.interlaced, 1);
    for (int y = 0; y < 8; ++y) EXPECT_EQ(f.image.cb_plane[2 * y], interlaced[y]) << y;
}

TEST(Reinterlace, EqualsDirectUpsamplingInTheNewMode) {
    std::mt19937 rng(7);
    for (int mpeg1 : {0, 1})
        for (int from_il : {0, 1}) {
            frame420 f(36, 24);
            // About two thirds of the bytes lie in 90 to 169 and the rest anywhere, so smooth
            // stretches and edges occur side by side.
            for (uint8_t &b : f.bytes) b = static_cast<uint8_t>(rng() % 3 ? 90 + rng() % 80 : rng());
            auto up = mpeg1 ? from_420p_mpeg1 : from_420p_mpeg2;
            frame444 a(36, 24), b(36, 24);
            f.layout.interlaced = from_il;
            up(&a.image, &f.layout, run_rows);
            (from_il ? reil_progressive : reil_interlaced)(&a.image, run_rows);
            // Same source, opposite mode. The re-interlacing calls are not told the siting, so
            // their result has to be right for both.
            f.layout.interlaced = !from_il;
            up(&b.image, &f.layout, run_rows);
            EXPECT_TRUE(a.bytes == b.bytes) << "mpeg1=" << mpeg1 << " from il=" << from_il;
            EXPECT_EQ(a.image.interlaced, !from_il);
        }
}

TEST(Conversions, UniformPlanesStayUniform) {
    frame420 f(12, 8);
    std::fill(f.bytes.begin(), f.bytes.end(), 201);
    for (int il : {0, 1}) {
        f.layout.interlaced = il;
        frame444 d(12, 8);
        from_420p_mpeg2(&d.image, &f.layout, run_rows);
        EXPECT_TRUE(std::all_of(d.bytes.begin(), d.bytes.end(), [](uint8_t v) { return v == 201; }));
        (il ? reil_progressive : reil_interlaced)(&d.image, run_rows);
        EXPECT_TRUE(std::all_of(d.bytes.begin(), d.bytes.end(), [](uint8_t v) { return v == 201; }));
    }
}

TEST(Splits, BranchFreeFormsEqualTheRulesForEveryInput) {
    for (int cur = 0; cur < 256; ++cur)
        for (int o = -40; o <= 40; ++o) {
            int a, b, n, f;
            split11(cur, o, a, b);
            ASSERT_EQ(chroma::split11_first(cur, o), a) << cur << " " << o;
            split31(cur, o, n, f);
            ASSERT_EQ(chroma::split31_near(cur, o), n) << cur << " " << o;
            // The near part has weight 3 and the far part 1, so their weighted mean is cur with no
            // remainder. At the ends this leaves no freedom: for cur = 0 both parts must be 0, for
            // 255 both must be 255.
            ASSERT_TRUE(n >= 0 && n <= 255 && f >= 0 && f <= 255 && 3 * n + f == 4 * cur);
        }
}

namespace {

// Frames that exercise the clamps and edges: random bytes, only 0 and 255,
// and values near the middle (no edges at all).
void fill(std::vector<uint8_t> &bytes, int pattern, std::mt19937 &rng) {
    for (uint8_t &b : bytes)
        b = static_cast<uint8_t>(pattern == 0 ? rng() : pattern == 1 ? (rng() & 1) * 255 : 100 + rng() % 60);
}

// Cuts 0 ... units - 1 into consecutive bands at random points.
std::vector<int> random_cuts(int units, std::mt19937 &rng) {
    // The cuts start at 0, grow by 1 to 5 and end exactly at units, so neighbouring entries bound
    // half-open bands that cover each unit once. Zero units give a lone 0 and no band.
    std::vector<int> cuts = {0};
    while (cuts.back() < units) cuts.push_back(std::min(units, cuts.back() + 1 + static_cast<int>(rng() % 5)));
    return cuts;
}

struct geometry {
    int w, h;
    bool interlaced_too;  // the height is a multiple of 4
};

// Heights of one and two chroma lines per field, odd chroma widths, and
// widths beyond one strip of the vertical step.
constexpr geometry geometries[] = {{2, 2, false},  {2, 4, true},   {4, 6, false},  {6, 8, true},
                                   {34, 12, true}, {66, 10, false}, {4100, 8, true}, {4098, 6, false}};

}  // namespace

TEST(Conversions, MatchReferenceAndGiveTheSameBytesForAnySplitIntoBands) {
    std::mt19937 rng(2024);
    for (const geometry g : geometries)
        for (int il = 0; il <= (g.interlaced_too ? 1 : 0); ++il)
            for (int pattern = 0; pattern < 3; ++pattern)
                for (const bool mpeg1 : {false, true}) {
                    SCOPED_TRACE(testing::Message() << g.w << "x" << g.h << " il=" << il << " mpeg1=" << mpeg1
                                                    << " pattern=" << pattern);
                    frame420 f(g.w, g.h);
                    fill(f.bytes, pattern, rng);
                    f.layout.interlaced = il;
                    frame444 whole(g.w, g.h);
                    (mpeg1 ? from_420p_mpeg1 : from_420p_mpeg2)(&whole.image, &f.layout, run_rows);
                    for (int p = 0; p < 2; ++p) {
                        plane want = ref_upsample(p ? f.layout.cr_plane : f.layout.cb_plane, g.w / 2, g.h / 2,
                                                  mpeg1, il);
                        const uint8_t *got = p ? whole.image.cr_plane : whole.image.cb_plane;
                        ASSERT_TRUE(std::equal(want.begin(), want.end(), got));
                    }

                    frame444 banded(g.w, g.h);
                    const std::vector<int> up_cuts = random_cuts(chroma::upsample_units(&f.layout), rng);
                    for (size_t b = 0; b + 1 < up_cuts.size(); ++b)
                        chroma::upsample_band(&banded.image, &f.layout, mpeg1, up_cuts[b], up_cuts[b + 1]);
                    // The whole buffer is compared, so the bands have to deliver luma as well as
                    // chroma.
                    ASSERT_TRUE(banded.bytes == whole.bytes);

                    // Downsampling in bands gives the 420p frame back.
                    frame420 back(g.w, g.h);
                    whole.image.interlaced = il;
                    const std::vector<int> down_cuts = random_cuts(chroma::downsample_units(&whole.image), rng);
                    for (size_t b = 0; b + 1 < down_cuts.size(); ++b)
                        chroma::downsample_band(&back.layout, &whole.image, mpeg1, down_cuts[b], down_cuts[b + 1]);
                    ASSERT_TRUE(back.bytes == f.bytes);

                    // Leaves 6x8, 34x12 and 4100x8 for the re-interlacing part.
                    if (!g.interlaced_too || g.h < 8) continue;
                    // Re-interlacing in bands of columns equals the direct
                    // upsampling in the other mode.
                    frame444 other(g.w, g.h);
                    // The flag can be changed freely here, since f is built anew on each pass.
                    f.layout.interlaced = !il;
                    (mpeg1 ? from_420p_mpeg1 : from_420p_mpeg2)(&other.image, &f.layout, run_rows);
                    // These bands rewrite whole in place, so this step has to follow the
                    // downsampling check that reads it.
                    const std::vector<int> reil_cuts = random_cuts(chroma::reil_units(&whole.image), rng);
                    for (size_t b = 0; b + 1 < reil_cuts.size(); ++b)
                        chroma::reil_band(&whole.image, !il, reil_cuts[b], reil_cuts[b + 1]);
                    ASSERT_TRUE(std::equal(whole.bytes.begin(), whole.bytes.end(), other.bytes.begin()));
                }
}
