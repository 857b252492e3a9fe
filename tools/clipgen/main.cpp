// clipgen: writes a synthetic cartoon-like raw 420p clip to standard output.
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "clipgen.h"

namespace {

constexpr const char *usage =
    "Usage: clipgen [options] > clip.yuv\n"
    "Writes a synthetic cartoon-like clip of raw planar 420p frames: flat colour\n"
    "areas, dark outlines and shapes moving over a still background.\n"
    "  -w WIDTH        frame width, even (default 320)\n"
    "  -h HEIGHT       frame height, a multiple of 4 (default 240)\n"
    "  -n FRAMES       number of frames (default 50)\n"
    "  -s SEED         seed of the scene and of the noise (default 1)\n"
    "  --interlaced    each frame holds two fields from different moments\n"
    "  --telecine P    3:2 telecine of progressive frames, starting at phase P (0..4)\n"
    "  --bff           bottom field first: with --interlaced or --telecine the\n"
    "                  bottom field of each frame is the earlier one\n"
    "  --noise A       add uniform noise of +-A to every sample\n"
    "  --dotcrawl      add a moving checkerboard beside sharp vertical outlines\n"
    "  --rainbow       add chroma that flickers over still fine detail\n"
    "  --y4m           write a YUV4MPEG2 stream: the header line\n"
    "                  \"YUV4MPEG2 W H F I A C\", then each frame after \"FRAME\\n\";\n"
    "                  I is p, t or b as the clip is made\n"
    "  --rate N:D      F of the y4m header (default 25:1)\n"
    "  --aspect N:D    A of the y4m header (default 0:0)\n"
    "  --chroma NAME   C of the y4m header (default 420jpeg, the siting clipgen draws)\n"
    "  --edits LIST    with --telecine: cut fields after the telecine, AT:DROP,...\n"
    "                  (DROP fields from field AT of the 3:2 field sequence on),\n"
    "                  or random:N for N cuts of 1 to 9 fields from the seed\n"
    "  --video LIST    with --telecine: frames A-B,... are plain interlaced video\n"
    "  --hold N        with --telecine: each drawing lasts N film frames (twos: 2)\n"
    "  --detail        with --telecine: still one-row stripes over a large area\n"
    "  --truth FILE    with --telecine: write which picture each field shows, a\n"
    "                  line per frame: frame, then picture, drawing and film or\n"
    "                  video for the top and for the bottom field\n"
    "  --pictures FILE with --telecine: write the pictures the truth numbers, as\n"
    "                  progressive 420p frames in that order\n"
    "  --help          show this text\n";

bool parse_int(std::string_view text, int &value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// "N:D" with two whole numbers, kept as text for the y4m header.
bool ratio(std::string_view text) {
    const size_t colon = text.find(':');
    int n = 0, d = 0;
    return colon != std::string_view::npos && parse_int(text.substr(0, colon), n) &&
           parse_int(text.substr(colon + 1), d);
}

bool write_all(const void *data, std::size_t size) {
    const auto *at = static_cast<const uint8_t *>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t put = ::write(STDOUT_FILENO, at + done, size - done);
        if (put <= 0) {
            std::perror("clipgen: write");
            return false;
        }
        done += static_cast<std::size_t>(put);
    }
    return true;
}

int fail(const char *message, std::string_view arg) {
    std::fprintf(stderr, "clipgen: %s: '%.*s'\n%s", message, static_cast<int>(arg.size()), arg.data(), usage);
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    int w = 320, h = 240, frames = 50, seed = 1, telecine = -1, noise = 0;
    bool interlaced = false, dotcrawl = false, rainbow = false, bff = false, y4m = false;
    std::string_view rate = "25:1", aspect = "0:0", chroma = "420jpeg";
    std::string_view edits, video, truth_path, pictures_path;
    int hold = 1;
    bool detail = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        auto value = [&](int &out) {
            if (i + 1 >= argc) return false;
            return parse_int(argv[++i], out);
        };
        auto text = [&](std::string_view &out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return !out.empty() && out.find_first_of(" \n") == std::string_view::npos;
        };
        bool ok = true;
        if (arg == "--help") {
            std::fputs(usage, stdout);
            return 0;
        } else if (arg == "-w") ok = value(w);
        else if (arg == "-h") ok = value(h);
        else if (arg == "-n") ok = value(frames);
        else if (arg == "-s") ok = value(seed);
        else if (arg == "--telecine") ok = value(telecine) && telecine >= 0 && telecine <= 4;
        else if (arg == "--noise") ok = value(noise) && noise >= 0 && noise <= 255;
        else if (arg == "--interlaced") interlaced = true;
        else if (arg == "--dotcrawl") dotcrawl = true;
        else if (arg == "--rainbow") rainbow = true;
        else if (arg == "--bff") bff = true;
        else if (arg == "--y4m") y4m = true;
        else if (arg == "--rate") ok = text(rate) && ratio(rate);
        else if (arg == "--aspect") ok = text(aspect) && ratio(aspect);
        else if (arg == "--chroma") ok = text(chroma);
        else if (arg == "--edits") ok = text(edits);
        else if (arg == "--video") ok = text(video);
        else if (arg == "--hold") ok = value(hold) && hold >= 1 && hold <= 100;
        else if (arg == "--detail") detail = true;
        else if (arg == "--truth") ok = text(truth_path);
        else if (arg == "--pictures") ok = text(pictures_path);
        else return fail("unknown option", arg);
        if (!ok) return fail("bad value", arg);
    }
    if (w < 2 || h < 4 || w % 2 || h % 4 || w > 16384 || h > 16384 || frames < 0)
        return fail("frame size must be even, height a multiple of 4, at most 16384", "-w/-h/-n");
    if (interlaced && telecine >= 0) return fail("choose one of", "--interlaced/--telecine");
    if (bff && !interlaced && telecine < 0) return fail("field order needs", "--interlaced/--telecine");
    const bool edited = !edits.empty() || !video.empty() || hold > 1 || detail || !truth_path.empty() ||
                        !pictures_path.empty();
    if (edited && telecine < 0) return fail("this option needs", "--telecine");
    clipgen::edit_options cut;
    cut.w = w;
    cut.h = h;
    cut.phase = telecine;
    cut.bff = bff;
    cut.hold = hold;
    cut.detail = detail;
    cut.seed = static_cast<uint32_t>(seed);
    if (!edits.empty() && !clipgen::parse_edits(edits, cut.seed, cut.cuts)) return fail("bad value", edits);
    if (!video.empty() && !clipgen::parse_ranges(video, cut.video)) return fail("bad value", video);
    std::FILE *truth = nullptr, *pictures = nullptr;
    if (!truth_path.empty() && !(truth = std::fopen(std::string(truth_path).c_str(), "w")))
        return fail("cannot write", truth_path);
    if (!pictures_path.empty() && !(pictures = std::fopen(std::string(pictures_path).c_str(), "wb")))
        return fail("cannot write", pictures_path);
    clipgen::edited_clip clip(cut);

    if (y4m) {
        const char il = interlaced || telecine >= 0 ? (bff ? 'b' : 't') : 'p';
        char header[256];
        const int n = std::snprintf(header, sizeof header, "YUV4MPEG2 W%d H%d F%.*s I%c A%.*s C%.*s\n", w, h,
                                    static_cast<int>(rate.size()), rate.data(), il, static_cast<int>(aspect.size()),
                                    aspect.data(), static_cast<int>(chroma.size()), chroma.data());
        if (n <= 0 || n >= static_cast<int>(sizeof header)) return fail("header too long", chroma);
        if (!write_all(header, static_cast<std::size_t>(n))) return 1;
    }

    clipgen::picture top, bottom;
    clipgen::frame420 frame;
    top.resize(w, h);
    bottom.resize(w, h);
    frame.resize(w, h);
    const auto s = static_cast<uint32_t>(seed);
    for (int64_t n = 0; n < frames; ++n) {
        if (edited) {
            if (!clip.frame(frame, n, truth, pictures)) {
                std::perror("clipgen: write");
                return 1;
            }
        } else if (telecine >= 0) {
            clipgen::telecine_frame(frame, n, telecine, s, bff);
        } else if (interlaced) {
            clipgen::render_scene(top, 2 * n + (bff ? 1 : 0), s);
            clipgen::render_scene(bottom, 2 * n + (bff ? 0 : 1), s);
            clipgen::pack_fields(frame, top, bottom);
        } else {
            clipgen::render_scene(top, 2 * n, s);
            clipgen::pack_progressive(frame, top);
        }
        if (dotcrawl) clipgen::add_dot_crawl(frame, n);
        if (rainbow) clipgen::add_rainbow(frame, n);
        clipgen::add_noise(frame, noise, s, n);
        if (y4m && !write_all("FRAME\n", 6)) return 1;
        if (!write_all(frame.bytes.data(), frame.bytes.size())) return 1;
    }
    if ((truth && std::fclose(truth) != 0) || (pictures && std::fclose(pictures) != 0)) {
        std::perror("clipgen: write");
        return 1;
    }
    return 0;
}
