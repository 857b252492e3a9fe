// clipgen: writes a synthetic cartoon-like raw 420p clip to standard output.
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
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
    "  --noise A       add uniform noise of +-A to every sample\n"
    "  --dotcrawl      add a moving checkerboard beside sharp vertical outlines\n"
    "  --rainbow       add chroma that flickers over still fine detail\n"
    "  --help          show this text\n";

bool parse_int(std::string_view text, int &value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

int fail(const char *message, std::string_view arg) {
    std::fprintf(stderr, "clipgen: %s: '%.*s'\n%s", message, static_cast<int>(arg.size()), arg.data(), usage);
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    int w = 320, h = 240, frames = 50, seed = 1, telecine = -1, noise = 0;
    bool interlaced = false, dotcrawl = false, rainbow = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        auto value = [&](int &out) {
            if (i + 1 >= argc) return false;
            return parse_int(argv[++i], out);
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
        else return fail("unknown option", arg);
        if (!ok) return fail("bad value", arg);
    }
    if (w < 2 || h < 4 || w % 2 || h % 4 || w > 16384 || h > 16384 || frames < 0)
        return fail("frame size must be even, height a multiple of 4, at most 16384", "-w/-h/-n");
    if (interlaced && telecine >= 0) return fail("choose one of", "--interlaced/--telecine");

    clipgen::picture top, bottom;
    clipgen::frame420 frame;
    top.resize(w, h);
    bottom.resize(w, h);
    frame.resize(w, h);
    const auto s = static_cast<uint32_t>(seed);
    for (int64_t n = 0; n < frames; ++n) {
        if (telecine >= 0) {
            clipgen::telecine_frame(frame, n, telecine, s);
        } else if (interlaced) {
            clipgen::render_scene(top, 2 * n, s);
            clipgen::render_scene(bottom, 2 * n + 1, s);
            clipgen::pack_fields(frame, top, bottom);
        } else {
            clipgen::render_scene(top, 2 * n, s);
            clipgen::pack_progressive(frame, top);
        }
        if (dotcrawl) clipgen::add_dot_crawl(frame, n);
        if (rainbow) clipgen::add_rainbow(frame, n);
        clipgen::add_noise(frame, noise, s, n);
        std::size_t done = 0;
        while (done < frame.bytes.size()) {
            const ssize_t put = ::write(STDOUT_FILENO, frame.bytes.data() + done, frame.bytes.size() - done);
            if (put <= 0) {
                std::perror("clipgen: write");
                return 1;
            }
            done += static_cast<std::size_t>(put);
        }
    }
    return 0;
}
