// deintscore: scores deinterlaced raw 420p clips against the ground truth
// that `clipgen --held ... --truth BASE` writes beside a clip.
//
// For each output it prints one line: the mean PSNR-Y over all frames, over
// the frames whose two fields show one picture (and how many of those are
// byte for byte the input frame), over the mixed frames, and how many luma
// positions of the still areas differ from the input, and the mean PSNR of
// Cb and Cr together over all frames. A frame (or its chroma) equal to its
// truth counts as 99 dB.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr double exact_db = 99.0;

[[noreturn]] void die(const std::string &message) {
    std::fprintf(stderr, "deintscore: %s\n", message.c_str());
    std::exit(1);
}

std::vector<uint8_t> read_all(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) die("cannot read " + path);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

double psnr(const uint8_t *a, const uint8_t *b, std::size_t n) {
    uint64_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const int d = a[i] - b[i];
        sum += static_cast<uint64_t>(d * d);
    }
    if (sum == 0) return exact_db;
    const double mse = static_cast<double>(sum) / static_cast<double>(n);
    return std::min(exact_db, 10.0 * std::log10(255.0 * 255.0 / mse));
}

}  // namespace

int main(int argc, char **argv) {
    int w = 0, h = 0, arg = 1;
    for (; arg + 1 < argc && argv[arg][0] == '-'; arg += 2) {
        if (!std::strcmp(argv[arg], "-w")) w = std::atoi(argv[arg + 1]);
        else if (!std::strcmp(argv[arg], "-h")) h = std::atoi(argv[arg + 1]);
        else die(std::string("unknown option ") + argv[arg]);
    }
    if (w <= 0 || h <= 0 || w % 2 || h % 2 || w > 16384 || h > 16384 || argc - arg < 3)
        die("usage: deintscore -w W -h H TRUTH_BASE IN.yuv OUT.yuv...");
    const std::string base = argv[arg];
    const std::vector<uint8_t> truth = read_all(base + ".yuv"), still = read_all(base + ".still"),
                               input = read_all(argv[arg + 1]);
    const std::size_t luma = static_cast<std::size_t>(w) * h, frame = luma + 2 * (luma / 4);
    const std::size_t frames = input.size() / frame;
    if (truth.size() != frames * frame || still.size() != frames * luma) die("truth and input differ in length");
    std::vector<bool> one(frames, false);
    {
        std::ifstream list(base + ".txt");
        std::string line;
        while (std::getline(list, line)) {
            unsigned long long n = 0;
            char kind[16] = {};
            if (std::sscanf(line.c_str(), "%llu %15s", &n, kind) == 2 && n < frames) one[n] = !std::strcmp(kind, "one");
        }
    }
    std::printf("%-28s %8s %8s %9s %8s %10s %8s\n", "output", "all", "one", "exact", "mixed", "still-chg", "chroma");
    for (int k = arg + 2; k < argc; ++k) {
        const std::vector<uint8_t> out = read_all(argv[k]);
        if (out.size() != input.size()) die(std::string(argv[k]) + ": not as long as the input");
        double all = 0, ones = 0, mixed = 0, chroma = 0;
        std::size_t n_one = 0, n_mixed = 0, exact = 0, changed = 0;
        for (std::size_t f = 0; f < frames; ++f) {
            const uint8_t *o = out.data() + f * frame, *t = truth.data() + f * frame, *i = input.data() + f * frame;
            const double db = psnr(o, t, luma);
            all += db;
            chroma += psnr(o + luma, t + luma, frame - luma);
            if (one[f]) {
                ones += db;
                ++n_one;
                exact += std::memcmp(o, i, frame) == 0;
            } else {
                mixed += db;
                ++n_mixed;
            }
            const uint8_t *s = still.data() + f * luma;
            for (std::size_t p = 0; p < luma; ++p) changed += s[p] && o[p] != i[p];
        }
        std::string name = argv[k];
        if (const std::size_t slash = name.rfind('/'); slash != std::string::npos) name = name.substr(slash + 1);
        std::printf("%-28s %8.2f %8.2f %4zu/%-4zu %8.2f %10zu %8.2f\n", name.c_str(), all / frames,
                    n_one ? ones / n_one : 0.0, exact, n_one, n_mixed ? mixed / n_mixed : 0.0, changed,
                    chroma / frames);
    }
    return 0;
}
