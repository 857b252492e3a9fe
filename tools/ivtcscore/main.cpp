// ivtcscore: counts what an inverse telecine made of a clip whose pictures
// are known. Each field of each output frame is told by the picture whose
// field of the same parity it is nearest to; a frame whose two fields are
// nearest to different drawings, each clearly, is mixed. Film drawings are
// then counted against the pictures the input holds whole (a field of each
// parity), so that drawings the output lacks or shows too often are found.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr const char *usage =
    "Usage: ivtcscore -w WIDTH -h HEIGHT --pictures FILE --input IN --output OUT [--truth FILE] [--list 1]\n"
    "                 [--chroma 420|422|411|444]\n"
    "Prints frames=, mixed=, missing=, repeated=, inexact= and pictures= of the raw 420p\n"
    "file OUT made from IN. FILE holds the pictures as progressive 420p frames; the\n"
    "truth (clipgen --truth) says which picture each input field shows. Without it\n"
    "each input field is taken as the picture it is nearest to, and every picture\n"
    "as film. --list 1 first prints what each output frame was taken for. Fields are\n"
    "told apart by their luma; with --chroma the three files are of that format and\n"
    "the chroma lines of each field count too (for pictures told apart by colour).\n";

// What one input field shows. For film, drawing is the index of the first picture with the same
// bytes, so it is never negative; for video it is -1 - picture (picture 7 gives -8), so a video
// picture never shares a key with film or with another video picture.
struct field_truth {
    int picture;
    int64_t drawing;
    bool video;
};

// Loads the whole file into memory. An incomplete frame at the end is dropped, because the loop
// stops at the first short read. A file that cannot be opened ends the program with status 2.
std::vector<std::vector<uint8_t>> read_frames(const char *path, size_t size) {
    std::vector<std::vector<uint8_t>> frames;
    std::FILE *f = std::fopen(path, "rb");
    if (!f) {
        std::fprintf(stderr, "ivtcscore: cannot read '%s'\n", path);
        std::exit(2);
    }
    std::vector<uint8_t> buf(size);
    while (std::fread(buf.data(), 1, size, f) == size) frames.push_back(buf);
    std::fclose(f);
    return frames;
}

// The planes of a frame: luma alone, or with the chroma (cw x ch each).
struct geometry {
    int w, h, cw, ch;
    bool chroma;
    // The chroma planes count here even when the chroma flag is false, since they are in the file
    // all the same; the flag decides what field_sad compares, not the layout. At 720 x 480 in
    // 4:2:0 this is 345600 + 2 * 86400 = 518400 bytes.
    size_t size() const { return static_cast<size_t>(w) * h + 2 * static_cast<size_t>(cw) * ch; }
};
// Set in main once the options are checked, and needed before g.size() gives the frame size or
// field_sad is called.
geometry g{};

// Sum of absolute differences over the rows of one parity: of the luma,
// and with the chroma of its lines of that parity (a field's own in
// interlaced 4:2:0 as in the other formats).
int64_t plane_sad(const uint8_t *a, const uint8_t *b, int w, int h, int parity) {
    int64_t sum = 0;
    for (int y = parity; y < h; y += 2) {
        const uint8_t *ra = a + static_cast<size_t>(y) * w, *rb = b + static_cast<size_t>(y) * w;
        for (int x = 0; x < w; ++x) sum += std::abs(int{ra[x]} - int{rb[x]});
    }
    return sum;
}

// Distance between the fields of one parity of two frames, 0 when they are equal. Plane sizes come
// from g; the two chroma planes follow the luma directly, one after the other.
int64_t field_sad(const uint8_t *a, const uint8_t *b, int, int, int parity) {
    int64_t sum = plane_sad(a, b, g.w, g.h, parity);
    if (!g.chroma) return sum;
    const size_t luma = static_cast<size_t>(g.w) * g.h, chroma = static_cast<size_t>(g.cw) * g.ch;
    for (int p = 0; p < 2; ++p) sum += plane_sad(a + luma + p * chroma, b + luma + p * chroma, g.cw, g.ch, parity);
    return sum;
}

// The product wraps modulo 2^64, which is well defined for unsigned values. Two different pictures
// may share a hash: main compares the bytes before it treats them as one drawing.
uint64_t hash_of(const std::vector<uint8_t> &v) {
    uint64_t h = 1469598103934665603ULL;
    for (const uint8_t c : v) h = (h ^ c) * 1099511628211ULL;
    return h;
}

}  // namespace

int main(int argc, char **argv) {
    int w = 0, h = 0, chroma = 0;
    bool list = false;
    const char *pictures_path = nullptr, *input_path = nullptr, *output_path = nullptr, *truth_path = nullptr;
    // Options are taken in pairs of name and value; --help stands alone, so it is tested before a
    // value is demanded.
    for (int i = 1; i < argc; i += 2) {
        const std::string_view a = argv[i];
        const char *v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (a == "--help") {
            std::fputs(usage, stdout);
            return 0;
        }
        if (!v) break;
        if (a == "-w") w = std::atoi(v);
        else if (a == "-h") h = std::atoi(v);
        else if (a == "--pictures") pictures_path = v;
        else if (a == "--input") input_path = v;
        else if (a == "--output") output_path = v;
        else if (a == "--truth") truth_path = v;
        else if (a == "--list") list = std::atoi(v) != 0;
        else if (a == "--chroma") chroma = std::atoi(v);
        else break;
    }
    if (w <= 0 || h <= 0 || w % 2 || h % 2 || !pictures_path || !input_path || !output_path) {
        std::fputs(usage, stderr);
        return 2;
    }
    g = geometry{w, h, w / 2, h / 2, chroma != 0};
    // These three formats keep chroma at full height, so a field's chroma lines are as many as its
    // luma lines. A width of 720 gives chroma widths of 360, 180 and 720 for 422, 411 and 444.
    if (chroma == 422 || chroma == 411 || chroma == 444) g = geometry{w, h, w / (chroma == 422 ? 2 : chroma == 411 ? 4 : 1), h, true};
    else if (chroma != 0 && chroma != 420) {
        std::fputs(usage, stderr);
        return 2;
    }
    const size_t size = g.size();
    const auto pictures = read_frames(pictures_path, size);
    const auto input = read_frames(input_path, size);
    const auto output = read_frames(output_path, size);
    const int np = static_cast<int>(pictures.size());
    // The code below relies on at least one picture: the search without a truth file starts from
    // picture 0 as its best.
    if (np == 0) {
        std::fprintf(stderr, "ivtcscore: no pictures\n");
        return 2;
    }

    // Pictures that are byte for byte the same are one drawing.
    std::vector<int64_t> drawing_of(np);
    {
        // The hash narrows the byte comparison to a few candidates. If pictures 0 and 1 are equal
        // and 2 differs, drawing_of becomes 0, 0, 2.
        std::map<uint64_t, std::vector<int>> by_hash;
        for (int p = 0; p < np; ++p) {
            auto &same = by_hash[hash_of(pictures[p])];
            drawing_of[p] = p;
            for (const int q : same)
                if (pictures[q] == pictures[p]) {
                    drawing_of[p] = drawing_of[q];
                    break;
                }
            // Added after the search, so a picture is compared with earlier ones, whose drawing is
            // already settled.
            same.push_back(p);
        }
    }

    // truth[frame][parity]
    std::vector<std::array<field_truth, 2>> truth(input.size());
    if (truth_path) {
        std::FILE *f = std::fopen(truth_path, "r");
        if (!f) {
            std::fprintf(stderr, "ivtcscore: cannot read '%s'\n", truth_path);
            return 2;
        }
        char line[512];
        while (std::fgets(line, sizeof line, f)) {
            if (line[0] == '#') continue;
            long long n = 0, d0 = 0, d1 = 0;
            int p0 = 0, p1 = 0;
            char k0[16], k1[16];
            if (std::sscanf(line, "%lld %d %lld %15s %d %lld %15s", &n, &p0, &d0, k0, &p1, &d1, k1) != 7) continue;
            // The numbers index truth, drawing_of and the per-picture tables below, so a line with
            // one out of range is passed over.
            if (n < 0 || n >= static_cast<long long>(truth.size()) || p0 < 0 || p0 >= np || p1 < 0 || p1 >= np) continue;
            // Drawings of film pictures come from the pictures themselves,
            // so that held drawings count as one.
            truth[n][0] = {p0, std::strcmp(k0, "video") ? drawing_of[p0] : -1 - p0, std::strcmp(k0, "video") == 0};
            truth[n][1] = {p1, std::strcmp(k1, "video") ? drawing_of[p1] : -1 - p1, std::strcmp(k1, "video") == 0};
        }
        std::fclose(f);
    } else {
        for (size_t n = 0; n < input.size(); ++n)
            for (int parity = 0; parity < 2; ++parity) {
                // Telecine makes five frames of four pictures, so input frame 100 is sought around
                // picture 80, among pictures 40 to 119.
                const int centre = static_cast<int>(n * 4 / 5);
                int best = 0;
                int64_t best_sad = INT64_MAX;
                for (int p = std::max(0, centre - 40); p < std::min(np, centre + 40); ++p) {
                    const int64_t s = field_sad(input[n].data(), pictures[p].data(), w, h, parity);
                    // The strict comparison leaves a tie with the lowest index.
                    if (s < best_sad) {
                        best_sad = s;
                        best = p;
                    }
                }
                truth[n][parity] = {best, drawing_of[best], false};
            }
    }

    // Where each picture appears in the input, and whether whole.
    std::vector<int> first_at(np, -1), last_at(np, -1), fields_of[2];
    fields_of[0].assign(np, 0);
    fields_of[1].assign(np, 0);
    std::vector<bool> video(np, false);
    for (size_t n = 0; n < input.size(); ++n)
        for (int parity = 0; parity < 2; ++parity) {
            const field_truth &t = truth[n][parity];
            if (first_at[t.picture] < 0) first_at[t.picture] = static_cast<int>(n);
            last_at[t.picture] = static_cast<int>(n);
            ++fields_of[parity][t.picture];
            if (t.video) video[t.picture] = true;
        }
    std::map<int64_t, int> whole, partial, shown;
    int pictures_whole = 0;
    for (int p = 0; p < np; ++p) {
        if (first_at[p] < 0 || video[p]) continue;
        // The two fields may come from different input frames: in AA BB BC CD DD, picture C has
        // its bottom field in the third frame and its top field in the fourth. A clip cut to start
        // at CD holds C in part.
        if (fields_of[0][p] > 0 && fields_of[1][p] > 0) {
            ++whole[drawing_of[p]];
            ++pictures_whole;
        } else {
            ++partial[drawing_of[p]];
        }
    }

    int mixed = 0, inexact = 0;
    // Input frames per output frame: 500 in and 400 out give 1.25, so output frame 80 is sought
    // around input frame 100.
    const double rate = input.empty() ? 1.0 : static_cast<double>(input.size()) / std::max<size_t>(output.size(), 1);
    for (size_t o = 0; o < output.size(); ++o) {
        const int centre = static_cast<int>(static_cast<double>(o) * rate);
        int best[2] = {-1, -1};
        int64_t best_sad[2] = {INT64_MAX, INT64_MAX};
        for (int p = 0; p < np; ++p) {
            // Passes over pictures the input never shows and those whose span of input frames lies
            // more than 40 frames from centre.
            if (first_at[p] < 0 || last_at[p] < centre - 40 || first_at[p] > centre + 40) continue;
            for (int parity = 0; parity < 2; ++parity) {
                const int64_t s = field_sad(output[o].data(), pictures[p].data(), w, h, parity);
                if (s < best_sad[parity]) {
                    best_sad[parity] = s;
                    best[parity] = p;
                }
            }
        }
        // Any candidate sets both entries of best, so testing one is enough. A frame without
        // candidates counts as mixed.
        if (best[0] < 0) {
            ++mixed;
            continue;
        }
        // The field with the closer match names the frame; the other field is then judged against
        // that picture.
        const int main_parity = best_sad[0] <= best_sad[1] ? 0 : 1;
        const int pm = best[main_parity], q = best[1 - main_parity];
        const int64_t d_main = video[pm] ? -1 - pm : drawing_of[pm];
        const int64_t d_other = video[q] ? -1 - q : drawing_of[q];
        const int64_t other_at_main = field_sad(output[o].data(), pictures[pm].data(), w, h, 1 - main_parity);
        // The other field must be less than half as far from its own nearest picture as from the
        // main one. With distances 400 and 1000 the frame is mixed (800 < 1000); with 400 and 700
        // it is not, and it counts for the main picture.
        const bool is_mixed = d_main != d_other && 2 * best_sad[1 - main_parity] < other_at_main;
        if (list)
            std::printf("%zu: picture %d drawing %lld%s%s\n", o, pm, static_cast<long long>(d_main),
                        is_mixed ? " MIXED with " : "", is_mixed ? std::to_string(q).c_str() : "");
        // A mixed frame is not entered in shown, so a drawing that appears nowhere else also
        // counts as missing.
        if (is_mixed) {
            ++mixed;
            continue;
        }
        // Both fields are measured against the main picture; chroma differences count when
        // --chroma is given.
        if (best_sad[main_parity] != 0 || other_at_main != 0) ++inexact;
        if (!video[pm]) ++shown[d_main];
    }
    int missing = 0, repeated = 0;
    // Counted by drawing, so held pictures add up: a drawing held over 3 whole pictures and shown
    // once adds 2.
    for (const auto &[d, count] : whole) {
        const int s = shown.count(d) ? shown[d] : 0;
        missing += std::max(0, count - s);
    }
    // Pictures present by one parity may be shown but need not be: they raise the allowance here
    // and are left out of missing. With 2 whole, 1 partial and 5 shown, 2 are repeats.
    for (const auto &[d, s] : shown) {
        const int allowed = (whole.count(d) ? whole[d] : 0) + (partial.count(d) ? partial[d] : 0);
        repeated += std::max(0, s - std::max(allowed, 1));
    }
    std::printf("frames=%zu mixed=%d missing=%d repeated=%d inexact=%d pictures=%d\n", output.size(), mixed, missing,
                repeated, inexact, pictures_whole);
    return 0;
}
