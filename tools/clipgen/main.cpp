// clipgen: writes a synthetic cartoon-like raw clip (4:2:0 unless asked for
// 4:2:2, 4:1:1 or 4:4:4) to standard output.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "clipgen.h"
#include "image/text.h"
#include "deep.h"

namespace {

// Writes one synthetic raw clip to standard output as its command line describes. Options are
// first read into locals of main, then combinations that don't fit together are refused, and after
// that the side files are opened. One loop draws frame after frame into a shared buffer with the
// generator the options chose, adds effects and noise, and sends the bytes on, with a noise-free
// copy for the clean file if one is asked for. The order matters: the clean copy is taken between
// the effects and the measured noise, and the y4m header precedes the first frame. At the end the
// side files are closed and checked.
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
    "  --held KIND     interlaced animation from a film transfer, top field first:\n"
    "                  drawings held on twos and threes in a 2:3 field cadence;\n"
    "                  KIND hold (still background), pan (the camera moves every\n"
    "                  film frame) or detail (fine high-contrast lines, slow move)\n"
    "  --moving KIND   interlaced, top field first, every field a new moment: KIND\n"
    "                  pan (a camera panning over a painted background at several\n"
    "                  speeds, with thin slanted outlines and lettering) or video\n"
    "                  (60p video interlaced to 60i); --truth as for --held\n"
    "  --truth BASE    with --held: the ground truth beside the clip, BASE.yuv (the\n"
    "                  picture of each frame's top field), BASE.still (1 per luma\n"
    "                  position that stays still) and BASE.txt (\"N one\" or\n"
    "                  \"N mixed\": whether frame N's fields show one picture);\n"
    "                  for --hybrid see below\n"
    "  --bff           bottom field first: with --interlaced or --telecine the\n"
    "                  bottom field of each frame is the earlier one\n"
    "  --noise A       add uniform noise of +-A to every sample\n"
    "  --scene NAME    flat (default), lineart (dense ink drawing), detail (small\n"
    "                  coloured dots everywhere), dark (the flat scene at night) or\n"
    "                  gradient (drawn at 16 bits: soft gradients, flat fills and\n"
    "                  outlines, a still luma ramp over the top quarter; also 4:2:2\n"
    "                  and 4:4:4, without --noise, --dotcrawl or --rainbow)\n"
    "  --bits B        sample depth: 8 (default), 10, 12, 14 or 16; above 8 each\n"
    "                  sample is two bytes, little-endian (as yuv420p10le), and y4m\n"
    "                  says C420p10, C422p12, ...; the frames are made at 16 bits,\n"
    "                  the --gauss, --uniform or --tape noise added at 16 bits, then\n"
    "                  rounded to B bits (--truth and --pictures files stay 8-bit)\n"
    "  --gauss S       add Gaussian noise of standard deviation S to every sample\n"
    "  --uniform S     add uniform noise of standard deviation S to every sample\n"
    "  --tape Y,C,G    add tape-like noise: Gaussian luma noise of deviation Y and\n"
    "                  Gaussian chroma noise of deviation C in blotches of G x G/4\n"
    "                  chroma samples (G 1 ... 64), as on VHS and U-matic\n"
    "  --clean FILE    also write the clip without --gauss, --uniform or --tape noise to FILE\n"
    "  --noise-sd      print the standard deviation of the --gauss or --uniform noise\n"
    "                  of each plane on standard error, as \"Y 8.012 Cb 7.998 Cr 8.004\"\n"
    "  --dotcrawl      add a moving checkerboard beside sharp vertical outlines\n"
    "  --rainbow       add chroma that flickers over still fine detail\n"
    "  --hybrid LAYOUT film, video and credits sections one after the other, e.g.\n"
    "                  film:160:0,video:90,film:123:3,credits:120 (film:FRAMES[:PHASE],\n"
    "                  video:FRAMES, credits:FRAMES; 30 pictures a second outside\n"
    "                  film; detail:FRAMES the same with one-sample detail everywhere,\n"
    "                  a game of life, interlaced:FRAMES 60 moments a second of it);\n"
    "                  -n is then the sum. Pictures carry a bar code of their number\n"
    "  --truth FILE    with --hybrid: each frame's pictures and each picture's time\n"
    "  --edits LIST    with --telecine: cut fields after the telecine, AT:DROP,...\n"
    "                  (DROP fields from field AT of the 3:2 field sequence on),\n"
    "                  or random:N for N cuts of 1 to 9 fields from the seed\n"
    "  --video LIST    with --telecine: frames A-B,... are plain interlaced video\n"
    "  --hold N        with --telecine: each drawing lasts N film frames (twos: 2)\n"
    "  --detail        with --telecine: still one-row stripes over a large area\n"
    "  --colour        with --telecine: outlines that differ in colour only (all of\n"
    "                  one luma) moving over bands of colour; also --chroma 422,\n"
    "                  411 or 444, the truth and pictures then of that format\n"
    "  --truth FILE    with --telecine: which picture each field shows, a line\n"
    "                  per frame: frame, then picture, drawing and film or video\n"
    "                  for the top and for the bottom field\n"
    "  --pictures FILE with --telecine: the pictures the truth numbers, as\n"
    "                  progressive 420p frames in that order\n"
    "  --y4m           write a YUV4MPEG2 stream: the header line\n"
    "                  \"YUV4MPEG2 W H F I A C\", then each frame after \"FRAME\\n\";\n"
    "                  I is p, t or b as the clip is made\n"
    "  --rate N:D      F of the y4m header (default 25:1)\n"
    "  --aspect N:D    A of the y4m header (default 0:0)\n"
    "  --chroma NAME   C of the y4m header (default 420jpeg, the siting clipgen draws);\n"
    "                  422, 411 or 444 make frames of that format, raw or y4m, whose\n"
    "                  chroma keeps every line (co-sited for 422 and 411)\n"
    "  --help          show this text\n";

// The number must fill the whole text: for "12x" from_chars stops at the x, end is not the end of
// the text, and the result is false although value already holds 12. Empty text, a leading space
// or plus sign, and numbers too large for int fail too.
bool parse_int(std::string_view text, int &value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// "N:D" with two whole numbers, kept as text for the y4m header.
bool ratio(std::string_view text) {
    // For "25:1" the colon is at 2, so "25" and "1" are parsed. "1:2:3" fails because the second
    // part, "2:3", is not a whole number. Zeros pass, as the default aspect 0:0 needs.
    const size_t colon = text.find(':');
    int n = 0, d = 0;
    return colon != std::string_view::npos && parse_int(text.substr(0, colon), n) &&
           parse_int(text.substr(colon + 1), d);
}

// Keeps calling write until size bytes are out, because a single call may take fewer, as a pipe
// often does. A size of zero succeeds without a call.
bool write_all(const void *data, std::size_t size, int fd = STDOUT_FILENO) {
    const auto *at = static_cast<const uint8_t *>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t put = ::write(fd, at + done, size - done);
        // A result of zero counts as failure as well: done would not advance and the loop would
        // never end.
        if (put <= 0) {
            std::perror("clipgen: write");
            return false;
        }
        done += static_cast<std::size_t>(put);
    }
    return true;
}

// Returns the exit status instead of leaving, so that main can end with "return fail(...)". The
// usage text follows the message on standard error, away from the clip.
int fail(const char *message, std::string_view arg) {
    std::fprintf(stderr, "clipgen: %s: '%s'\n%s", message, shown_text(arg).c_str(), usage);
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    // telecine is -1 when not asked for, because 0 is a valid phase; the tests below are therefore
    // telecine >= 0 and not a plain truth test.
    int w = 320, h = 240, frames = 50, seed = 1, telecine = -1, noise = 0;
    bool interlaced = false, dotcrawl = false, rainbow = false, bff = false, y4m = false;
    // These views point into argv or at literals, which last as long as the program, so nothing is
    // copied. They carry their own length, hence the %.*s in the header and the std::string made
    // before a file is opened.
    std::string_view rate = "25:1", aspect = "0:0", chroma = "420jpeg", truth_path, held;
    int sigma = 0, bits = 8;
    bool gradient = false;
    bool noise_sd = false;
    clipgen::scene_kind scene = clipgen::scene_kind::flat;
    clipgen::noise_shape shape = clipgen::noise_shape::gaussian;
    clipgen::tape_noise tape;
    const char *clean_path = nullptr;
    std::vector<clipgen::hybrid_section> hybrid;
    std::string_view edits, video, pictures_path;
    int hold = 1;
    bool detail = false, colour = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Takes the next argument and moves i past it, so the loop does not read the value as an
        // option. With no argument left it returns false and i stays where it is.
        auto value = [&](int &out) {
            if (i + 1 >= argc) return false;
            return parse_int(argv[++i], out);
        };
        // Spaces and newlines are refused because rate, aspect and chroma go into the y4m header,
        // where a space separates fields and a newline ends the line.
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
        else if (arg == "--scene") {
            const std::string_view name = i + 1 < argc ? argv[++i] : "";
            // Set anew at each --scene, so a later "--scene flat" switches gradient off again. The
            // name gradient is no scene_kind: it is caught here and never reaches parse_scene.
            gradient = name == "gradient";
            ok = gradient || clipgen::parse_scene(name, scene);
        }
        else if (arg == "--bits") ok = value(bits) && bits >= 8 && bits <= 16 && bits % 2 == 0;
        else if (arg == "--gauss" || arg == "--uniform") {
            // Both options share shape and sigma, so the last one given wins; the two noises don't
            // add up.
            shape = arg == "--gauss" ? clipgen::noise_shape::gaussian : clipgen::noise_shape::uniform;
            ok = value(sigma) && sigma >= 0 && sigma <= 100;
        } else if (arg == "--tape") ok = i + 1 < argc && clipgen::parse_tape(argv[++i], tape);
        else if (arg == "--clean") ok = i + 1 < argc && *(clean_path = argv[++i]) != '\0';
        else if (arg == "--noise-sd") noise_sd = true;
        else if (arg == "--interlaced") interlaced = true;
        else if (arg == "--dotcrawl") dotcrawl = true;
        else if (arg == "--rainbow") rainbow = true;
        else if (arg == "--bff") bff = true;
        else if (arg == "--y4m") y4m = true;
        else if (arg == "--rate") ok = text(rate) && ratio(rate);
        else if (arg == "--aspect") ok = text(aspect) && ratio(aspect);
        else if (arg == "--chroma") ok = text(chroma);
        else if (arg == "--held") ok = text(held) && (held == "hold" || held == "pan" || held == "detail");
        else if (arg == "--moving") {
            // Shares held with --held, so the last of the two wins. Only pan needs another name
            // here: both options know that word, while video is refused by --held and so stays
            // unambiguous.
            ok = text(held) && (held == "pan" || held == "video");
            if (held == "pan") held = "moving-pan";  // not the held pan
        }
        else if (arg == "--hybrid") ok = i + 1 < argc && clipgen::parse_hybrid(argv[++i], hybrid);
        else if (arg == "--truth") ok = i + 1 < argc && *(truth_path = argv[++i]).data();
        else if (arg == "--edits") ok = text(edits);
        else if (arg == "--video") ok = text(video);
        else if (arg == "--hold") ok = value(hold) && hold >= 1 && hold <= 100;
        else if (arg == "--detail") detail = true;
        else if (arg == "--colour") colour = true;
        else if (arg == "--pictures") ok = text(pictures_path);
        else return fail("unknown option", arg);
        // arg still names the option even though i may have moved on to its value, so the message
        // shows the option.
        if (!ok) return fail("bad value", arg);
    }
    // Chroma of 4:2:0 has h / 2 rows, shared out to the fields by turns, so h / 2 must be even:
    // 240 rows give 120 chroma rows, 60 a field, but 6 rows would give 3, two for one field and
    // one for the other. Zero frames is allowed and gives an empty clip, or a lone header with
    // --y4m.
    if (w < 2 || h < 4 || w % 2 || h % 4 || w > 16384 || h > 16384 || frames < 0)
        return fail("frame size must be even, height a multiple of 4, at most 16384", "-w/-h/-n");
    // Frames of another format than 4:2:0: the chroma subsampling.
    const int subsampling = chroma == "422" ? 2 : chroma == "411" ? 4 : chroma == "444" ? 1 : 0;
    // One chroma sample covers four luma samples across, and the check above asks only for an even
    // width: 322 would leave half a sample over.
    if (subsampling == 4 && w % 4) return fail("4:1:1 frames need a width that is a multiple of 4", "-w");
    if (interlaced && telecine >= 0) return fail("choose one of", "--interlaced/--telecine");
    if (!hybrid.empty() && (interlaced || telecine >= 0)) return fail("choose one of", "--hybrid/--interlaced/--telecine");
    if (!hybrid.empty() && subsampling) return fail("hybrid clips are 4:2:0 only", "--hybrid/--chroma");
    // held is set by --moving as well as by --held, so both are bound by this rule.
    if (!held.empty() && (interlaced || telecine >= 0 || bff || !hybrid.empty() || subsampling))
        return fail("--held makes its own 4:2:0 top field first clip, without",
                    "--interlaced/--telecine/--bff/--hybrid/--chroma");
    // A telecined clip edited after the telecine, with its ground truth.
    const bool edited = telecine >= 0 && (!subsampling || colour) &&
                        (!edits.empty() || !video.empty() || hold > 1 || detail || colour || !truth_path.empty() ||
                         !pictures_path.empty());
    // Repeats the options that turn edited on, except the truth file, which hybrid and held clips
    // take too and which is checked next. It also catches 4:2:2, 4:1:1 or 4:4:4 without --colour,
    // where edited stays false in spite of --telecine. A hold of 1 is the same as none.
    if ((!edits.empty() || !video.empty() || hold > 1 || detail || colour || !pictures_path.empty()) && !edited)
        return fail("this option needs", "--telecine");
    if (!truth_path.empty() && hybrid.empty() && held.empty() && !edited)
        return fail("a truth file needs", "--hybrid/--held/--telecine");
    clipgen::edit_options cut;
    cut.w = w;
    cut.h = h;
    cut.phase = telecine;
    cut.bff = bff;
    cut.hold = hold;
    cut.detail = detail;
    cut.colour = colour;
    cut.subsampling = subsampling;
    // A negative seed wraps around to a large unsigned one, -1 to 4294967295, and so still names
    // one definite clip.
    cut.seed = static_cast<uint32_t>(seed);
    // Parsed after the option loop, not in it, because random:N draws its cuts from the seed and
    // -s may come after --edits on the command line.
    if (!edits.empty() && !clipgen::parse_edits(edits, cut.seed, cut.cuts)) return fail("bad value", edits);
    if (!video.empty() && !clipgen::parse_ranges(video, cut.video)) return fail("bad value", video);
    // An empty held ends up as hold too, which does no harm: kind is read only in the branch for a
    // non-empty held.
    const clipgen::held_kind kind = held == "pan"          ? clipgen::held_kind::pan
                                    : held == "detail"     ? clipgen::held_kind::detail
                                    : held == "moving-pan" ? clipgen::held_kind::moving_pan
                                    : held == "video"      ? clipgen::held_kind::video
                                                           : clipgen::held_kind::hold;
    // Like fyrn: frames are no text for a terminal.
    if (::isatty(STDOUT_FILENO)) {
        std::fputs("clipgen: standard output is a terminal: redirect it to a file or a pipe\n", stderr);
        return 1;
    }
    std::unique_ptr<clipgen::hybrid_clip> clip;
    if (!hybrid.empty()) {
        // hybrid is copied and not moved, because the checks further down still ask whether it is
        // empty. The sum of the sections replaces -n: film:160:0,video:90,film:123:3,credits:120
        // makes 493 frames.
        clip = std::make_unique<clipgen::hybrid_clip>(hybrid, w, h, static_cast<uint32_t>(seed), bff);
        frames = static_cast<int>(clip->frames());
    }
    std::FILE *truth = nullptr;
    // The truth path has three uses that the checks above keep apart: a file for hybrid clips
    // here, one for edited telecine clips in cut_truth, and a base name for held clips in
    // truth_files.
    if (!truth_path.empty() && clip && !(truth = std::fopen(std::string(truth_path).c_str(), "w")))
        return fail("can't write", truth_path);
    if (bff && !interlaced && telecine < 0 && hybrid.empty()) return fail("field order needs", "--interlaced/--telecine");
    std::FILE *cut_truth = nullptr, *cut_pictures = nullptr;
    if (edited && !truth_path.empty() && !(cut_truth = std::fopen(std::string(truth_path).c_str(), "w")))
        return fail("can't write", truth_path);
    if (edited && !pictures_path.empty() && !(cut_pictures = std::fopen(std::string(pictures_path).c_str(), "wb")))
        return fail("can't write", pictures_path);
    // Built for whatever clip is made, even with a phase of -1, but asked for frames only when
    // edited is true. cut has to be filled in by this point.
    clipgen::edited_clip cut_clip(cut);
    if (scene != clipgen::scene_kind::flat && (telecine >= 0 || !hybrid.empty() || !held.empty() || subsampling))
        return fail("--scene draws only plain or --interlaced 4:2:0 clips, without", "--telecine/--hybrid/--held/--chroma");
    // Gradient pictures are drawn inside deep_clip and leave the 8-bit frame undrawn, so the
    // effects that work on that frame, --noise, --dotcrawl and --rainbow, can't be combined with
    // them. Unlike the scenes above, 4:2:2 and 4:4:4 are allowed.
    if (gradient && (telecine >= 0 || !hybrid.empty() || !held.empty() || subsampling == 4 || noise || dotcrawl || rainbow))
        return fail("--scene gradient draws plain or --interlaced 4:2:0, 4:2:2 or 4:4:4 clips, without",
                    "--telecine/--hybrid/--held/--noise/--dotcrawl/--rainbow");
    const std::string deep_tag = clipgen::deep_chroma_tag(chroma, bits);
    if (bits > 8 && deep_tag.empty()) return fail("no deep form of this chroma", chroma);
    // Must stay below the choice of subsampling, which compares chroma with the plain names such
    // as 422. chroma now points into deep_tag, which has to live until the header is written.
    if (bits > 8) chroma = deep_tag;
    std::unique_ptr<clipgen::deep_clip> deep;
    // Gradient needs this even at 8 bits, since its pictures come from nowhere else.
    if (bits > 8 || gradient)
        deep = std::make_unique<clipgen::deep_clip>(bits, gradient, w, h, subsampling, interlaced, bff,
                                                    static_cast<uint32_t>(seed));
    int clean_fd = -1;
    if (clean_path != nullptr) {
        clean_fd = ::open(clean_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (clean_fd < 0) {
            std::perror(clean_path);
            return 1;
        }
    }
    // Every byte goes to standard output and, without the --gauss or
    // --uniform noise, to the clean file.
    const auto emit = [&](const void *data, std::size_t size, const void *clean) {
        // clean must hold as many bytes as data. Standard output goes first, and if that fails the
        // clean file gets nothing of this piece.
        return write_all(data, size) && (clean_fd < 0 || write_all(clean, size, clean_fd));
    };
    if (y4m) {
        // The whole chain of || is the condition of the outer choice. Any clip made of fields is
        // marked t or b, even where a frame's two fields show one picture; the rest is p.
        const char il = interlaced || telecine >= 0 || clip || !held.empty() ? (bff ? 'b' : 't') : 'p';
        char header[256];
        const int n = std::snprintf(header, sizeof header, "YUV4MPEG2 W%d H%d F%.*s I%c A%.*s C%.*s\n", w, h,
                                    static_cast<int>(rate.size()), rate.data(), il, static_cast<int>(aspect.size()),
                                    aspect.data(), static_cast<int>(chroma.size()), chroma.data());
        // snprintf returns the length the full text would have, so a result of 256 or more means
        // that the header was cut short.
        if (n <= 0 || n >= static_cast<int>(sizeof header)) return fail("header too long", chroma);
        if (!emit(header, static_cast<std::size_t>(n), header)) return 1;
    }

    clipgen::picture top, bottom;
    clipgen::frame420 frame, clean;
    double sums[3] = {0, 0, 0}, squares[3] = {0, 0, 0};
    int64_t counts[3] = {0, 0, 0};
    top.resize(w, h);
    bottom.resize(w, h);
    frame.resize(w, h);
    const auto s = static_cast<uint32_t>(seed);
    std::unique_ptr<clipgen::held_truth> truth_files;
    if (!truth_path.empty() && !held.empty()) {
        truth_files = std::make_unique<clipgen::held_truth>(std::string(truth_path).c_str(), w, h);
        if (!truth_files->ok()) {
            std::perror("clipgen: --truth");
            return 1;
        }
    }
    for (int64_t n = 0; n < frames; ++n) {
        if (gradient) {
            // drawn at 16 bits by deep->make below
        } else if (!held.empty()) {
            // Frame n holds the moments 2n and 2n + 1, so frame 3 holds 6 and 7. When a drawing is
            // held over both, one rendering serves for the two fields.
            clipgen::render_held(top, 2 * n, kind, s);
            if (clipgen::same_picture(2 * n, 2 * n + 1, kind, s)) {
                clipgen::pack_fields(frame, top, top);
            } else {
                clipgen::render_held(bottom, 2 * n + 1, kind, s);
                clipgen::pack_fields(frame, top, bottom);
            }
            if (truth_files && !truth_files->write(n, frames, kind, s)) {
                std::perror("clipgen: --truth");
                return 1;
            }
        } else if (clip) {
            // The truth file relies on this running from frame 0 upwards without gaps: frame 0
            // writes its heading, and later frames list just the pictures that are new since the
            // frame before. A null truth writes nothing.
            clip->frame(frame, n, truth);
        } else if (edited) {
            // This branch must come before the two below: an edited clip also has telecine >= 0
            // and may have a subsampling, so either of them would take it and drop the edits.
            if (!cut_clip.frame(frame, n, cut_truth, cut_pictures)) {
                std::perror("clipgen: write");
                return 1;
            }
        } else if (subsampling) {
            // Comes before the telecine and interlaced branches because planar_frame is handed
            // both settings and covers those cases for the other chroma formats.
            clipgen::planar_frame(frame, subsampling, n, w, h, s, interlaced, telecine, bff);
        } else if (telecine >= 0) {
            clipgen::telecine_frame(frame, n, telecine, s, bff);
        } else if (interlaced) {
            // The two fields are half a frame period apart. Frame 5 shows moment 10 in the top
            // field and 11 in the bottom one; with bff the top field gets 11 and the bottom 10.
            clipgen::render_kind(top, scene, 2 * n + (bff ? 1 : 0), s);
            clipgen::render_kind(bottom, scene, 2 * n + (bff ? 0 : 1), s);
            clipgen::pack_fields(frame, top, bottom);
        } else {
            // Time runs in fields here too, so the motion is as fast as in the interlaced clip:
            // frame 5 shows moment 10.
            clipgen::render_kind(top, scene, 2 * n, s);
            clipgen::pack_progressive(frame, top);
        }
        // These three change the frame before the clean copy is taken, so their marks are in the
        // clean file as well.
        if (dotcrawl) clipgen::add_dot_crawl(frame, n);
        if (rainbow) clipgen::add_rainbow(frame, n);
        clipgen::add_noise(frame, noise, s, n);
        if (deep) {
            // make must come before tally, noisy and clean, which give out its results for this
            // frame. It is handed the noise settings itself, so the 8-bit noise below is skipped
            // by the continue.
            deep->make(frame, n, shape, sigma, tape);
            if (noise_sd) deep->tally(sums, squares, counts);
            if (y4m && !emit("FRAME\n", 6, "FRAME\n")) return 1;
            if (!emit(deep->noisy().data(), deep->noisy().size(), deep->clean().data())) return 1;
            continue;
        }
        // Taken after the effects and before the --gauss, --uniform or --tape noise. It is needed
        // without --clean too, since the noise is measured as the difference from it.
        clean.bytes = frame.bytes;
        clipgen::add_sigma_noise(frame, shape, sigma, s, n);
        clipgen::add_tape_noise(frame, tape, s, n);
        if (noise_sd) {
            // The luma plane, then two chroma planes of equal size.
            const std::size_t luma = static_cast<std::size_t>(w) * h, chroma_size = (frame.bytes.size() - luma) / 2;
            // At 320 x 240 in 4:2:0 there are 115200 bytes: 0 to 76799 are luma, the next 19200 Cb
            // and the last 19200 Cr. Taking the chroma size from the total makes this fit the
            // other formats too.
            for (std::size_t i = 0; i < frame.bytes.size(); ++i) {
                const int plane = i < luma ? 0 : i < luma + chroma_size ? 1 : 2;
                // Compares the samples as stored, so the figure is for the noise that is really in
                // the clip after rounding to whole values. It can be negative.
                const double d = frame.bytes[i] - clean.bytes[i];
                sums[plane] += d;
                squares[plane] += d * d;
                ++counts[plane];
            }
        }
        if (y4m && !emit("FRAME\n", 6, "FRAME\n")) return 1;
        if (!emit(frame.bytes.data(), frame.bytes.size(), clean.bytes.data())) return 1;
    }
    // Some write errors are reported only at close, so the result decides the exit status.
    if (clean_fd >= 0 && ::close(clean_fd) != 0) {
        std::perror(clean_path);
        return 1;
    }
    if (noise_sd) {
        double sd[3];
        for (int p = 0; p < 3; ++p) {
            // With no frames the count is replaced by 1, which gives 0.000 instead of a division
            // of zero by zero.
            const double c = counts[p] ? static_cast<double>(counts[p]) : 1.0, mean = sums[p] / c;
            // Mean of the squares less the square of the mean: differences 3, -3, 3, -3 give 36 /
            // 4 - 0 = 9, so 3. Rounding can push a result near zero slightly below it, and sqrt
            // would then return NaN, hence the max.
            sd[p] = std::sqrt(std::max(squares[p] / c - mean * mean, 0.0));
        }
        // Goes to standard error because standard output carries the frames.
        std::fprintf(stderr, "Y %.3f Cb %.3f Cr %.3f\n", sd[0], sd[1], sd[2]);
    }
    if (truth_files && !truth_files->close()) {
        std::perror("clipgen: --truth");
        return 1;
    }
    // fclose writes out what stdio still holds, so a full disk may show up only now; without this
    // check a truncated file would end with status 0.
    if ((cut_truth && std::fclose(cut_truth) != 0) || (cut_pictures && std::fclose(cut_pictures) != 0)) {
        std::perror("clipgen: truth");
        return 1;
    }
    if (truth && std::fclose(truth) != 0) {
        std::perror("clipgen: truth");
        return 1;
    }
    return 0;
}
