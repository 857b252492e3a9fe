// deepscore: scores a raw 4:2:0 clip of any depth against the clean truth
// of a `clipgen --scene gradient` clip (bench/deep_quality.sh).
//
//   deepscore -w W -h H TRUTH TRUTH_BITS OUT OUT_BITS
//
// Samples of 8 bits are one byte, deeper ones two, little-endian; each is
// taken at 16 bits (shifted up) before it is compared. Prints one line:
//   PSNR-Y PSNR-chroma RUN RUN-TRUTH STEP STEP-TRUTH
// PSNR in dB of errors counted in 8-bit code values against a peak of 255
// (so the figures read as those of the 8-bit benches; 99 where equal). The
// banding figures look at the still luma ramp of the scene's top quarter
// with every sample rounded to 10 bits, along its rows: RUN is the median
// over the rows of the longest run of equal samples in the row, STEP the
// mean size, in 10-bit codes, of the steps where a row's sample changes;
// each beside the truth's. A ramp of 8-bit samples has runs as long as one
// 8-bit code lasts and steps of four; noise shortens the runs and widens
// the steps alike, so the two read together.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr double exact_db = 99.0;

[[noreturn]] void die(const std::string &message) {
    std::fprintf(stderr, "deepscore: %s\n", message.c_str());
    std::exit(1);
}

// A whole clip as 16-bit samples.
std::vector<uint16_t> read_clip(const std::string &path, int bits) {
    if (bits < 8 || bits > 16) die("bits must be 8 ... 16");
    std::ifstream in(path, std::ios::binary);
    if (!in) die("cannot read " + path);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<uint16_t> out;
    if (bits == 8) {
        out.reserve(bytes.size());
        for (uint8_t b : bytes) out.push_back(static_cast<uint16_t>(b << 8));
        return out;
    }
    if (bytes.size() % 2) die(path + ": an odd number of bytes");
    out.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); i += 2)
        out.push_back(static_cast<uint16_t>((bytes[i] | bytes[i + 1] << 8) << (16 - bits)));
    return out;
}

double psnr(double squares, double count) {
    if (squares == 0) return exact_db;
    return 10 * std::log10(255.0 * 255.0 * count / squares);
}

int to10(uint16_t v) { return std::min((v + 32) >> 6, 1023); }

double median(std::vector<int> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

}  // namespace

int main(int argc, char **argv) {
    int w = 0, h = 0;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "-w" || arg == "-h") && i + 1 < argc) (arg == "-w" ? w : h) = std::atoi(argv[++i]);
        else files.push_back(arg);
    }
    if (w < 2 || h < 4 || w % 2 || h % 2 || files.size() != 4)
        die("usage: deepscore -w W -h H TRUTH TRUTH_BITS OUT OUT_BITS");
    const std::vector<uint16_t> truth = read_clip(files[0], std::atoi(files[1].c_str()));
    const std::vector<uint16_t> out = read_clip(files[2], std::atoi(files[3].c_str()));
    const std::size_t luma = static_cast<std::size_t>(w) * h, frame = luma + 2 * (luma / 4);
    if (truth.size() != out.size() || truth.empty() || truth.size() % frame)
        die("the clips differ in length or are not whole frames");
    const std::size_t frames = truth.size() / frame;

    double sq[2] = {0, 0}, count[2] = {0, 0};
    const int band = std::max(h / 4, 1);
    std::vector<int> runs, truth_runs;
    double steps[2] = {0, 0}, changes[2] = {0, 0};
    for (std::size_t f = 0; f < frames; ++f) {
        const uint16_t *t = truth.data() + f * frame, *o = out.data() + f * frame;
        for (std::size_t i = 0; i < frame; ++i) {
            const double d = (static_cast<double>(o[i]) - t[i]) / 256.0;
            const int plane = i < luma ? 0 : 1;
            sq[plane] += d * d;
            count[plane] += 1;
        }
        for (int y = 0; y < band; ++y) {
            const std::size_t row = static_cast<std::size_t>(y) * w;
            for (int k = 0; k < 2; ++k) {
                const uint16_t *clip = k ? t : o;
                int longest = 1, run = 1;
                for (int x = 1; x < w; ++x) {
                    const int step = std::abs(to10(clip[row + x]) - to10(clip[row + x - 1]));
                    run = step == 0 ? run + 1 : 1;
                    longest = std::max(longest, run);
                    steps[k] += step;
                    changes[k] += step != 0;
                }
                (k ? truth_runs : runs).push_back(longest);
            }
        }
    }
    const auto mean_step = [&](int k) { return changes[k] ? steps[k] / changes[k] : 0.0; };
    std::printf("%.2f %.2f %.1f %.1f %.2f %.2f\n", psnr(sq[0], count[0]), psnr(sq[1], count[1]), median(runs),
                median(truth_runs), mean_step(0), mean_step(1));
    return 0;
}
