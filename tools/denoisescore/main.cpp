// denoisescore: PSNR of a denoised raw 420p clip against its clean truth on
// the parts of the picture where a denoiser goes wrong first, beside the
// whole frame: the outline pixels (luma samples of the truth that differ
// from a neighbour by at least 3, which catches the low-contrast outlines
// between dark fills) and the moving areas (luma samples of the truth that
// differ from the same sample of the frame before or after, and those up to
// two samples beside them, where a temporal denoiser leaves ghosts).
//
//   denoisescore W H CLEAN.yuv < OUT.yuv
// prints "Y outline moving": the luma PSNR in dB over the whole clip, its
// outline pixels and its moving areas (99 where equal, - where none).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

[[noreturn]] void die(const std::string &message) {
    std::fprintf(stderr, "denoisescore: %s\n", message.c_str());
    std::exit(1);
}

struct sums {
    double error = 0;
    int64_t count = 0;
    void add(int d) {
        error += static_cast<double>(d) * d;
        ++count;
    }
    std::string db() const {
        if (count == 0) return "-";
        if (error == 0) return "99.00";
        char text[32];
        std::snprintf(text, sizeof text, "%.2f", 10 * std::log10(255.0 * 255.0 * static_cast<double>(count) / error));
        return text;
    }
};

}  // namespace

int main(int argc, char **argv) {
    if (argc != 4) die("usage: denoisescore W H CLEAN.yuv < OUT.yuv");
    const int w = std::atoi(argv[1]), h = std::atoi(argv[2]);
    if (w < 2 || h < 2 || w > 16384 || h > 16384) die("bad frame size");
    std::ifstream in(argv[3], std::ios::binary);
    if (!in) die(std::string("cannot read ") + argv[3]);
    const std::vector<uint8_t> clean(std::istreambuf_iterator<char>(in), {});
    const std::vector<uint8_t> out(std::istreambuf_iterator<char>(std::cin), {});
    const size_t luma = static_cast<size_t>(w) * h;
    const size_t frame = luma + 2 * static_cast<size_t>((w + 1) / 2) * ((h + 1) / 2);
    if (clean.size() != out.size() || clean.size() % frame != 0 || clean.empty()) die("clips differ in size");
    const size_t frames = clean.size() / frame;
    sums all, outline, moving;
    std::vector<uint8_t> changed(luma), near(luma);
    for (size_t f = 0; f < frames; ++f) {
        const uint8_t *t = clean.data() + f * frame;
        const uint8_t *o = out.data() + f * frame;
        for (size_t i = 0; i < luma; ++i) {
            const bool before = f > 0 && clean[(f - 1) * frame + i] != t[i];
            const bool after = f + 1 < frames && clean[(f + 1) * frame + i] != t[i];
            changed[i] = before || after;
        }
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                bool m = false;
                for (int dy = -2; dy <= 2 && !m; ++dy)
                    for (int dx = -2; dx <= 2 && !m; ++dx) {
                        const int xx = x + dx, yy = y + dy;
                        m = xx >= 0 && yy >= 0 && xx < w && yy < h && changed[static_cast<size_t>(yy) * w + xx];
                    }
                near[static_cast<size_t>(y) * w + x] = m;
            }
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const size_t i = static_cast<size_t>(y) * w + x;
                int contrast = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int xx = std::clamp(x + dx, 0, w - 1), yy = std::clamp(y + dy, 0, h - 1);
                        contrast = std::max(contrast, std::abs(t[static_cast<size_t>(yy) * w + xx] - t[i]));
                    }
                const int d = o[i] - t[i];
                all.add(d);
                if (contrast >= 3) outline.add(d);
                if (near[i]) moving.add(d);
            }
    }
    std::printf("%s %s %s\n", all.db().c_str(), outline.db().c_str(), moving.db().c_str());
    return 0;
}
