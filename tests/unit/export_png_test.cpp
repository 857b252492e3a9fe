// The png export's file name pattern and the YUV to RGB conversion.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "harness.h"
#include "host/host.h"
#include "image/rgb.h"
#include "modules/export_png.h"
#include "png_read.h"

namespace {

// Runs a path through both halves of the naming code, parse_pattern and then format_name, and
// returns the finished name. A refused pattern gives an empty string, with the reason left in why
// when the caller asks for it. The text buffer is declared here so that it is still alive when
// format_name uses the pattern.
std::string name_of(const std::string &path, int number, const char **why = nullptr) {
    std::vector<char> text(path.size() + 1);
    export_png::name_pattern pattern;
    const char *refused = export_png::parse_pattern(path, text.data(), pattern);
    if (why) *why = refused;
    if (refused) return "";
    char out[256];
    const size_t n = export_png::format_name(pattern, number, out, sizeof out);
    // The returned length alone decides how much of out is used, so no terminating zero is relied
    // on.
    return std::string(out, n);
}

// The conversion as written in real numbers, rounded once.
int reference(int matrix, bool full, double y, double cb, double cr, int channel, int out_max, double step) {
    // The weights of red and blue in luma. Green takes the rest, so the three add up to 1: 0.587
    // for BT.601 and 0.7152 for BT.709.
    const double kr = matrix == rgb::bt709 ? 0.2126 : 0.299, kb = matrix == rgb::bt709 ? 0.0722 : 0.114;
    const double kg = 1 - kr - kb;
    // The step is the size of one 8-bit code in the samples' own scale, 1 for 8-bit input and 256
    // for 16-bit. Limited luma 235 gives (235 - 16) / 219 = 1, and 60160 gives the same at 16
    // bits.
    const double l = (y - (full ? 0 : 16 * step)) / ((full ? 255 : 219) * step);
    // Chroma is centred on 128 steps and scaled to about -0.5 ... 0.5: a limited 240 gives 112 /
    // 224 = 0.5.
    const double u = (cb - 128 * step) / ((full ? 255 : 224) * step), v = (cr - 128 * step) / ((full ? 255 : 224) * step);
    const double value = channel == 0   ? l + 2 * (1 - kr) * v
                         : channel == 1 ? l - 2 * kb * (1 - kb) / kg * u - 2 * kr * (1 - kr) / kg * v
                                        : l + 2 * (1 - kb) * u;
    // Many mixes of luma and chroma lie outside the RGB cube, so the value is clamped before it is
    // scaled and rounded.
    return static_cast<int>(std::lround(std::clamp(value, 0.0, 1.0) * out_max));
}

}  // namespace

TEST(ExportPngPattern, NamesAndRefusals) {
    struct row {
        const char *path;
        int number;
        const char *name;  // null: refused
    };
    // The digits after the 0 set a least width, not a limit: 1234567 in %06d keeps all seven
    // digits. A doubled %% comes out as one percent sign.
    const row rows[] = {
        {"out/f-%06d.png", 12, "out/f-000012.png"},
        {"out/f-%06d.png", 1234567, "out/f-1234567.png"},
        {"%d.png", 7, "7.png"},
        {"f%d", 0, "f0"},
        {"a/b/c-%010d.png", 2147483647, "a/b/c-2147483647.png"},
        {"100%%/x%%-%03d%%.png", 5, "100%/x%-005%.png"},
        {"out/f.png", 1, nullptr},         // no field
        {"out/%s-%d.png", 1, nullptr},     // other conversions
        {"out/%n%d.png", 1, nullptr},
        {"out/%x.png", 1, nullptr},
        {"out/%ld.png", 1, nullptr},
        {"out/%6d.png", 1, nullptr},       // blank padding
        {"out/%-6d.png", 1, nullptr},
        {"out/%0d.png", 1, nullptr},
        {"out/%011d.png", 1, nullptr},     // more digits than an int has
        {"out/%0999999999999d.png", 1, nullptr},
        {"out/%d-%d.png", 1, nullptr},     // two fields
        {"out/%d/f.png", 1, nullptr},      // a field in a folder
        {"out/f-%", 1, nullptr},
        {"out/f-%0", 1, nullptr},
    };
    for (const row &r : rows) {
        const char *why = nullptr;
        const std::string name = name_of(r.path, r.number, &why);
        // For refused rows only the presence of a reason is checked, so its wording can change
        // freely.
        if (r.name) {
            EXPECT_EQ(why, nullptr) << r.path;
            EXPECT_EQ(name, r.name) << r.path;
        } else {
            EXPECT_NE(why, nullptr) << r.path;
        }
    }
    // A name longer than the room given is not written.
    std::string path = "f-%06d.png";
    std::vector<char> text(path.size() + 1);
    export_png::name_pattern pattern;
    ASSERT_EQ(export_png::parse_pattern(path, text.data(), pattern), nullptr);
    // The pattern gives f-000001.png for frame 1, which is 12 characters, so 8 bytes cannot hold
    // it and the length returned is 0.
    char small[8];
    EXPECT_EQ(export_png::format_name(pattern, 1, small, sizeof small), 0u);
    EXPECT_EQ(pattern.folder, 0u);
    path = "a/bc/f%d";
    text.resize(path.size() + 1);
    ASSERT_EQ(export_png::parse_pattern(path, text.data(), pattern), nullptr);
    // The folder is the length of the path up to and including its last slash: a/bc/ is 5
    // characters. The earlier path has no slash and gives 0.
    EXPECT_EQ(pattern.folder, 5u);
}

TEST(ExportPngConversion, MatchesTheRealNumbersWithinOne) {
    std::mt19937 random(34);
    std::uniform_int_distribution<int> byte(0, 255);
    constexpr int count = 4096;
    std::vector<uint8_t> y(count), cb(count), cr(count), out8(count * 3), out16(count * 6);
    std::vector<uint16_t> y16(count), cb16(count), cr16(count);
    for (int i = 0; i < count; ++i) {
        y[i] = static_cast<uint8_t>(byte(random));
        cb[i] = static_cast<uint8_t>(byte(random));
        cr[i] = static_cast<uint8_t>(byte(random));
        // The 8-bit sample becomes the high byte and a random low byte is added, so 0x12 and 0x34
        // give 0x1234 and the low bits take part in the 16-bit check.
        y16[i] = static_cast<uint16_t>(y[i] << 8 | byte(random));
        cb16[i] = static_cast<uint16_t>(cb[i] << 8 | byte(random));
        cr16[i] = static_cast<uint16_t>(cr[i] << 8 | byte(random));
    }
    for (const int matrix : {rgb::bt601, rgb::bt709}) {
        for (const bool full : {false, true}) {
            // The output depth is given twice, as the second template argument and as the last
            // argument of make, and the two must agree. The sample type must likewise match the
            // input depth given to make.
            rgb::row<uint8_t, 8>(rgb::make(matrix, full, 8, 8), y.data(), cb.data(), cr.data(), out8.data(), count);
            rgb::row<uint16_t, 16>(rgb::make(matrix, full, 16, 16), y16.data(), cb16.data(), cr16.data(),
                                   out16.data(), count);
            // The largest error is kept over all samples and checked once per matrix and range, so
            // a failure prints one figure instead of thousands.
            int worst8 = 0, worst16 = 0;
            for (int i = 0; i < count; ++i) {
                for (int c = 0; c < 3; ++c) {
                    const int want8 = reference(matrix, full, y[i], cb[i], cr[i], c, 255, 1);
                    worst8 = std::max(worst8, std::abs(out8[3 * i + c] - want8));
                    // A 16-bit channel is stored high byte first, so a pixel takes 6 bytes and
                    // channel c starts at byte 2 * c of it.
                    const int got16 = out16[6 * i + 2 * c] << 8 | out16[6 * i + 2 * c + 1];
                    const int want16 = reference(matrix, full, y16[i], cb16[i], cr16[i], c, 65535, 256);
                    worst16 = std::max(worst16, std::abs(got16 - want16));
                }
            }
            EXPECT_LE(worst8, 1) << matrix << " full " << full;
            EXPECT_LE(worst16, 1) << matrix << " full " << full;
        }
    }
    // Studio black, white and the grey between them land on the exact values.
    const uint8_t yy[] = {16, 235, 126}, cc[] = {128, 128, 128};
    uint8_t px[9];
    rgb::row<uint8_t, 8>(rgb::make(rgb::bt601, false, 8, 8), yy, cc, cc, px, 3);
    EXPECT_EQ(std::vector<uint8_t>(px, px + 9), (std::vector<uint8_t>{0, 0, 0, 255, 255, 255, 128, 128, 128}));
}

// Frames held at 16 bits, as a deep stream's import hands them on, become
// 16-bit pictures converted from every bit of their samples; bits=8 rounds
// them to 8-bit pictures.
TEST(ExportPngDirect, FramesHeldAtSixteenBits) {
    register_test_modules();
    // The process id keeps test processes that run at the same time out of each other's folder.
    const std::string dir = "/tmp/fyrn-png-unit-" + std::to_string(getpid());
    ASSERT_EQ(std::system(("rm -rf " + dir + " && mkdir -p " + dir).c_str()), 0);
    constexpr int w = 6, h = 4;
    // Three full-size planes of 24 samples each lie back to back, with no padding between rows or
    // planes.
    std::vector<uint16_t> planes(3 * w * h);
    std::mt19937 random(16);
    for (uint16_t &v : planes) v = static_cast<uint16_t>(random() & 0xffc0);  // 10-bit samples held at 16
    fyrn_image image{};
    image.width = w;
    image.height = h;
    // Samples are counted per plane, but the plane and frame sizes are in bytes: 24 samples, 48
    // bytes and 144 bytes. The plane pointers lead into the vector, which must outlive the calls
    // that use the image.
    image.samples = w * h;
    image.plane_size = 2 * w * h;
    image.frame_size = 3 * image.plane_size;
    image.y_plane = reinterpret_cast<uint8_t *>(planes.data());
    image.cb_plane = image.y_plane + image.plane_size;
    image.cr_plane = image.cb_plane + image.plane_size;
    image.depth = fyrn_depth_16;
    // Without a bits parameter the picture is expected to follow the stream's 16-bit depth.
    for (const char *bits : {"", ",bits=8"}) {
        const std::string spec = "png:path=" + dir + "/%d.png" + bits;  // the context points into it
        fyrn_ctx *ctx = fyrn_create_export(spec.c_str());
        ASSERT_NE(ctx, nullptr);
        ctx->width = w;
        ctx->height = h;
        ctx->fps = 25;
        ctx->fps_div = 1;
        ctx->stream.depth = fyrn_depth_16;
        ctx->stream.bits = 10;
        ctx->stream.color_range = fyrn_range_limited;
        ASSERT_EQ(ctx->m_init(ctx), 1) << bits;
        // This number fills the %d of the path, which is why 1.png is read back below.
        ctx->frame_num = 1;
        EXPECT_EQ(ctx->process_image(ctx, &image), 1);
        EXPECT_EQ(ctx->close(ctx), 1);
        mem_free(ctx);
        const picture p = read_png(dir + "/1.png");
        const int out_bits = *bits ? 8 : 16;
        ASSERT_EQ(p.bits, out_bits) << bits;
        std::vector<uint8_t> want(static_cast<size_t>(w) * h * 3 * (out_bits / 8));
        const uint16_t *y = planes.data();
        // The test sets no matrix and expects BT.601 in limited range. Both calls take 16-bit
        // samples and differ only in output depth, and the whole frame goes through as one row of
        // 24 pixels because the planes have no gaps.
        if (out_bits == 16)
            rgb::row<uint16_t, 16>(rgb::make(rgb::bt601, false, 16, 16), y, y + w * h, y + 2 * w * h, want.data(), w * h);
        else
            rgb::row<uint16_t, 8>(rgb::make(rgb::bt601, false, 16, 8), y, y + w * h, y + 2 * w * h, want.data(), w * h);
        // The bytes must be equal, with no tolerance, since the expected ones come from the same
        // row conversion.
        EXPECT_EQ(p.bytes, want) << bits;
    }
    ASSERT_EQ(std::system(("rm -rf " + dir).c_str()), 0);
}
