// yuvpng: one frame of each of several raw 420p files (or 422p, 411p,
// 444p), side by side in one PNG picture, for looking at what a chain did
// (the demo and the pictures in docs/).
//
//   yuvpng -w W -h H [-n FRAME] [--chroma 420|422|411|444] [--crop X,Y,CW,CH] [--zoom Z] OUT.png IN.yuv...
//
// Colours are converted as BT.601 studio range, chroma taken from the
// nearest sample, so the picture shows the samples as they are.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "image/png.h"

namespace {

constexpr int max_side = 16384;  // keeps every size below in 64-bit reach of an int
constexpr int gap = 8;           // white columns between two frames

struct options {
    int width = 0, height = 0;
    int64_t frame = 1;
    int crop_x = 0, crop_y = 0, crop_w = 0, crop_h = 0;
    int zoom = 1;
    int chroma_x = 2, chroma_y = 2;  // luma samples per chroma sample
    const char *out = nullptr;
    std::vector<const char *> inputs;
};

[[noreturn]] void fail(const std::string &text) {
    std::fprintf(stderr, "[yuvpng] Error: %s!\n", text.c_str());
    std::exit(1);
}

void usage() {
    std::fputs(
        "Usage: yuvpng -w W -h H [-n FRAME] [--chroma 420|422|411|444] [--crop X,Y,CW,CH]\n"
        "              [--zoom Z] OUT.png IN.yuv...\n"
        "Writes frame FRAME (from 1, default 1) of each raw 420p input (or 422p, 411p,\n"
        "444p with --chroma) side by side into one PNG picture, optionally cut to a\n"
        "rectangle and enlarged Z times.\n",
        stdout);
}

long number(std::string_view text, long lo, long hi, const char *what) {
    char *end = nullptr;
    const std::string s(text);
    errno = 0;
    const long v = std::strtol(s.c_str(), &end, 10);
    if (s.empty() || *end || errno || v < lo || v > hi)
        fail(std::string("Invalid ") + what + ": '" + s + "'");
    return v;
}

options parse(int argc, char **argv) {
    options o;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        auto value = [&]() -> std::string_view {
            if (i + 1 >= argc) fail("Missing value of " + std::string(arg));
            return argv[++i];
        };
        if (arg == "--help") {
            usage();
            std::exit(0);
        } else if (arg == "-w") {
            o.width = static_cast<int>(number(value(), 2, max_side, "width"));
        } else if (arg == "-h") {
            o.height = static_cast<int>(number(value(), 2, max_side, "height"));
        } else if (arg == "-n") {
            o.frame = number(value(), 1, 1L << 40, "frame number");
        } else if (arg == "--chroma") {
            const std::string_view c = value();
            if (c == "420") o.chroma_x = 2, o.chroma_y = 2;
            else if (c == "422") o.chroma_x = 2, o.chroma_y = 1;
            else if (c == "411") o.chroma_x = 4, o.chroma_y = 1;
            else if (c == "444") o.chroma_x = 1, o.chroma_y = 1;
            else fail("Invalid chroma: '" + std::string(c) + "' (420, 422, 411 or 444)");
        } else if (arg == "--zoom") {
            o.zoom = static_cast<int>(number(value(), 1, 16, "zoom"));
        } else if (arg == "--crop") {
            std::string_view rest = value();
            int *parts[] = {&o.crop_x, &o.crop_y, &o.crop_w, &o.crop_h};
            for (int k = 0; k < 4; ++k) {
                const size_t comma = rest.find(',');
                if ((comma == std::string_view::npos) != (k == 3)) fail("Invalid crop: want X,Y,CW,CH");
                *parts[k] = static_cast<int>(number(rest.substr(0, comma), k < 2 ? 0 : 1, max_side, "crop"));
                rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
            }
        } else if (!arg.empty() && arg[0] == '-') {
            fail("Invalid option: '" + std::string(arg) + "'");
        } else if (!o.out) {
            o.out = argv[i];
        } else {
            o.inputs.push_back(argv[i]);
        }
    }
    if (!o.width || !o.height || !o.out || o.inputs.empty()) {
        usage();
        std::exit(1);
    }
    if (o.width % 2 || o.height % 2) fail("Frame size must be even");
    if (o.width % o.chroma_x) fail("Width of a 411p frame must be a multiple of 4");
    if (!o.crop_w) {
        o.crop_w = o.width;
        o.crop_h = o.height;
    }
    if (o.crop_x + o.crop_w > o.width || o.crop_y + o.crop_h > o.height)
        fail("Crop reaches outside the frame");
    return o;
}

uint8_t clamp_byte(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// The RGB samples of the crop of one frame, row by row.
std::vector<uint8_t> read_rgb(const options &o, const char *path) {
    const int64_t luma = static_cast<int64_t>(o.width) * o.height;
    const int64_t chroma = luma / (o.chroma_x * o.chroma_y);
    const int64_t frame_size = luma + 2 * chroma;
    std::vector<uint8_t> frame(static_cast<size_t>(frame_size));
    FILE *in = std::fopen(path, "rb");
    if (!in) fail(std::string("Can't open '") + path + "'");
    const bool got = fseeko(in, static_cast<off_t>((o.frame - 1) * frame_size), SEEK_SET) == 0 &&
                     std::fread(frame.data(), 1, frame.size(), in) == frame.size();
    std::fclose(in);
    if (!got) fail(std::string("'") + path + "' holds no frame " + std::to_string(o.frame));

    const uint8_t *y = frame.data();
    const uint8_t *cb = y + luma;
    const uint8_t *cr = cb + chroma;
    const int cw = o.width / o.chroma_x;
    std::vector<uint8_t> rgb(static_cast<size_t>(o.crop_w) * o.crop_h * 3);
    uint8_t *at = rgb.data();
    for (int row = o.crop_y; row < o.crop_y + o.crop_h; ++row) {
        for (int col = o.crop_x; col < o.crop_x + o.crop_w; ++col) {
            const int l = 298 * (y[static_cast<size_t>(row) * o.width + col] - 16);
            const size_t c = static_cast<size_t>(row / o.chroma_y) * cw + col / o.chroma_x;
            const int u = cb[c] - 128, v = cr[c] - 128;
            *at++ = clamp_byte((l + 409 * v + 128) >> 8);
            *at++ = clamp_byte((l - 100 * u - 208 * v + 128) >> 8);
            *at++ = clamp_byte((l + 516 * u + 128) >> 8);
        }
    }
    return rgb;
}

void write_png(const char *path, int width, int height, const std::vector<uint8_t> &rgb) {
    std::string error;
    if (!png::write_rgb_file(path, width, height, rgb.data(), error)) fail(error);
}

}  // namespace

int main(int argc, char **argv) {
    const options o = parse(argc, argv);
    const int count = static_cast<int>(o.inputs.size());
    if (count > 16) fail("At most 16 inputs");
    const int tile_w = o.crop_w * o.zoom, tile_h = o.crop_h * o.zoom;
    const int width = count * tile_w + (count - 1) * gap;
    if (static_cast<int64_t>(width) * tile_h > (int64_t{1} << 28)) fail("Picture too large");
    std::vector<uint8_t> picture(static_cast<size_t>(width) * tile_h * 3, 255);
    for (int k = 0; k < count; ++k) {
        const std::vector<uint8_t> rgb = read_rgb(o, o.inputs[static_cast<size_t>(k)]);
        const int left = k * (tile_w + gap);
        for (int row = 0; row < tile_h; ++row) {
            uint8_t *to = picture.data() + (static_cast<size_t>(row) * width + left) * 3;
            const uint8_t *from = rgb.data() + static_cast<size_t>(row / o.zoom) * o.crop_w * 3;
            for (int col = 0; col < tile_w; ++col) std::memcpy(to + col * 3, from + (col / o.zoom) * 3, 3);
        }
    }
    write_png(o.out, width, tile_h, picture);
    return 0;
}
