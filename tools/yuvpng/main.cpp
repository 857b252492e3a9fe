// yuvpng: one frame of each of several YUV4MPEG2 streams or raw 420p files
// (or 422p, 411p, 444p), side by side in one PNG picture, for looking at
// what a chain did (the demo, the pictures in docs/, fyrn-report).
//
//   yuvpng [-w W -h H] [-n FRAME] [--chroma 420|422|411|444] [--field top|bottom]
//          [--crop X,Y,CW,CH] [--zoom Z] OUT.png IN...
//
// A YUV4MPEG2 stream says its size and format itself; a raw file takes
// them from the command line. Colours are converted as BT.601 studio range,
// as the png export converts them, chroma taken from the nearest sample, so
// the picture shows the samples as they are.
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "image/png.h"
#include "image/rgb.h"
#include "image/text.h"
#include "image/y4m.h"
#include "include/fyrn.h"

namespace {

constexpr int max_side = 16384;  // keeps every size below in 64-bit reach of an int
constexpr int gap = 8;           // white columns between two frames

// A frame format: the size and the luma samples per chroma sample.
struct format {
    int width = 0, height = 0;
    int chroma_x = 2, chroma_y = 2;
    int bits = 8;  // above 8, two bytes a sample, little-endian
    int64_t luma() const { return int64_t{width} * height; }
    int64_t chroma() const { return int64_t{(width + chroma_x - 1) / chroma_x} * ((height + chroma_y - 1) / chroma_y); }
    int64_t sample_size() const { return bits > 8 ? 2 : 1; }
    int64_t frame_size() const { return (luma() + 2 * chroma()) * sample_size(); }
};

struct chroma_choice {
    std::string_view name;
    int x, y;
};
constexpr chroma_choice chromas[] = {{"420", 2, 2}, {"422", 2, 1}, {"411", 4, 1}, {"444", 1, 1}};

std::string_view chroma_name(int x, int y) {
    for (const chroma_choice &c : chromas)
        if (c.x == x && c.y == y) return c.name;
    return "?";
}

struct options {
    format given;              // -w, -h, --chroma, --bits
    bool size_given = false;
    bool chroma_given = false;
    bool bits_given = false;
    int64_t frame = 1;
    int field = -1;            // -1: the whole frame; 0 top, 1 bottom field, line-doubled
    int crop_x = 0, crop_y = 0, crop_w = 0, crop_h = 0;
    int zoom = 1;
    const char *out = nullptr;
    std::vector<const char *> inputs;
};

[[noreturn]] void fail(const std::string &text) {
    // The names and fields it quotes reach the terminal escaped.
    std::fprintf(stderr, "[yuvpng] Error: %s!\n", shown_text(text).c_str());
    std::exit(1);
}

void usage() {
    std::fputs(
        "Usage: yuvpng [-w W -h H] [-n FRAME] [--chroma 420|422|411|444] [--bits B]\n"
        "              [--field top|bottom] [--crop X,Y,CW,CH] [--zoom Z] OUT.png IN...\n"
        "Writes frame FRAME (from 1, default 1) of each input side by side into one\n"
        "PNG picture, optionally one field of it (its lines doubled), cut to a\n"
        "rectangle and enlarged Z times. An input is a YUV4MPEG2 stream, whose\n"
        "header gives its size and format (-w, -h, --chroma and --bits, when\n"
        "given, must agree with it), or raw planar frames of the size -w x -h,\n"
        "420p or the format --chroma names, of 8 bits or (--bits 10, 12, 14, 16)\n"
        "two bytes a sample, little-endian. Deeper samples are shown at 8 bits.\n",
        stdout);
}

// Takes the whole text as one decimal number within lo and hi, or ends the program. The copy gives
// strtol the terminating null that a piece of a crop list lacks. Text such as "12x" leaves end
// short of that null, overflow sets errno, and empty text needs its own test because end then
// already points at the null.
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
            o.given.width = static_cast<int>(number(value(), 2, max_side, "width"));
        } else if (arg == "-h") {
            o.given.height = static_cast<int>(number(value(), 2, max_side, "height"));
        } else if (arg == "-n") {
            o.frame = number(value(), 1, 1L << 40, "frame number");
        } else if (arg == "--chroma") {
            const std::string_view c = value();
            bool known = false;
            for (const chroma_choice &k : chromas)
                if (c == k.name) o.given.chroma_x = k.x, o.given.chroma_y = k.y, known = true;
            if (!known) fail("Invalid chroma: '" + std::string(c) + "' (420, 422, 411 or 444)");
            o.chroma_given = true;
        } else if (arg == "--bits") {
            o.given.bits = static_cast<int>(number(value(), 8, 16, "bits"));
            if (o.given.bits % 2) fail("Invalid bits: '" + std::to_string(o.given.bits) + "' (8, 10, 12, 14 or 16)");
            o.bits_given = true;
        } else if (arg == "--field") {
            const std::string_view f = value();
            if (f == "top") o.field = 0;
            else if (f == "bottom") o.field = 1;
            else fail("Invalid field: '" + std::string(f) + "' (top or bottom)");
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
    if (!o.out || o.inputs.empty() || (!o.given.width != !o.given.height)) {
        usage();
        std::exit(1);
    }
    o.size_given = o.given.width != 0;
    return o;
}

std::string quoted(const char *path) { return std::string("'") + path + "'"; }

std::string size_text(const format &f) {
    return std::to_string(f.width) + " x " + std::to_string(f.height) + " " +
           std::string(chroma_name(f.chroma_x, f.chroma_y)) + "p" + (f.bits > 8 ? std::to_string(f.bits) : "");
}

// An open input: its format and where its frames start.
struct input {
    const char *path = nullptr;
    std::FILE *file = nullptr;
    format f;
    bool y4m = false;
};

// Reads the line the file position stands at, newline excluded; false when
// there is no newline within max bytes.
bool read_line(std::FILE *in, std::string &line, size_t max) {
    line.clear();
    for (int c; (c = std::getc(in)) != EOF;) {
        if (c == '\n') return true;
        if (line.size() + 1 >= max) return false;
        line += static_cast<char>(c);
    }
    return false;
}

// The size and format of a YUV4MPEG2 stream from its header; the command
// line, where it names them, must agree.
void read_y4m_header(input &in, const options &o) {
    std::string line;
    if (!read_line(in.file, line, y4m::max_line)) fail(quoted(in.path) + " has a damaged YUV4MPEG2 header");
    y4m::header h;
    const y4m::parse_result r = y4m::parse_header(line, h);
    char shown[y4m::max_escaped];
    escape_text(r.tag, shown, static_cast<int>(sizeof shown));
    if (r.error == y4m::status::unsupported)
        fail(quoted(in.path) + " is a YUV4MPEG2 stream of '" + shown +
             "', which yuvpng does not read (420, 422, 411 or 444)");
    if (r.error != y4m::status::ok) fail(quoted(in.path) + " has a bad YUV4MPEG2 header tag '" + shown + "'");
    if (h.width < 2 || h.height < 2 || h.width > max_side || h.height > max_side)
        fail(quoted(in.path) + " has a bad frame size in its YUV4MPEG2 header: " + std::to_string(h.width) + " x " +
             std::to_string(h.height));
    in.f.width = h.width;
    in.f.height = h.height;
    switch (y4m::chroma_format(h.siting)) {
    case fyrn_chroma_422: in.f.chroma_x = 2, in.f.chroma_y = 1; break;
    case fyrn_chroma_411: in.f.chroma_x = 4, in.f.chroma_y = 1; break;
    case fyrn_chroma_444: in.f.chroma_x = 1, in.f.chroma_y = 1; break;
    default: in.f.chroma_x = 2, in.f.chroma_y = 2; break;
    }
    in.f.bits = h.bits;
    in.y4m = true;
    if (o.size_given && (o.given.width != in.f.width || o.given.height != in.f.height))
        fail(quoted(in.path) + " is a YUV4MPEG2 stream of " + std::to_string(in.f.width) + " x " +
             std::to_string(in.f.height) + ", not the " + std::to_string(o.given.width) + " x " +
             std::to_string(o.given.height) + " of -w and -h (leave them out: the header says the size)");
    if (o.chroma_given && (o.given.chroma_x != in.f.chroma_x || o.given.chroma_y != in.f.chroma_y))
        fail(quoted(in.path) + " is a YUV4MPEG2 stream of " + size_text(in.f) + ", not of --chroma " +
             std::string(chroma_name(o.given.chroma_x, o.given.chroma_y)));
    if (o.bits_given && o.given.bits != in.f.bits)
        fail(quoted(in.path) + " is a YUV4MPEG2 stream of " + std::to_string(in.f.bits) + "-bit samples, not of --bits " +
             std::to_string(o.given.bits));
}

// A raw file must hold whole frames of the size given; where it does not,
// the likely cause is said: another format of that size, or another size.
void check_raw_size(const input &in, const options &o) {
    if (!o.size_given)
        fail(quoted(in.path) + " is no YUV4MPEG2 stream: raw frames need their size, -w W -h H");
    struct stat st;
    if (::fstat(::fileno(in.file), &st) != 0 || !S_ISREG(st.st_mode)) return;  // a pipe says no size
    const int64_t bytes = st.st_size, frame = in.f.frame_size();
    if (bytes % frame == 0) return;
    std::string text = quoted(in.path) + " holds " + std::to_string(bytes) + " bytes, not a whole number of " +
                       size_text(in.f) + " frames of " + std::to_string(frame) + " bytes";
    std::string formats;
    for (const chroma_choice &c : chromas) {
        format other = in.f;
        other.chroma_x = c.x;
        other.chroma_y = c.y;
        if (in.f.width % c.x || (other.chroma_x == in.f.chroma_x && other.chroma_y == in.f.chroma_y)) continue;
        if (bytes >= other.frame_size() && bytes % other.frame_size() == 0)
            formats += std::string(formats.empty() ? "" : ", ") + "--chroma " + std::string(c.name) + " (" +
                       std::to_string(bytes / other.frame_size()) + " frames)";
    }
    if (!formats.empty()) text += ": another format, whole with " + formats;
    else text += ": the size is wrong (-w, -h) or the file was cut short";
    fail(text);
}

input open_input(const char *path, const options &o) {
    input in;
    in.path = path;
    in.f = o.given;
    in.file = std::fopen(path, "rb");
    if (!in.file) fail("Can't open " + quoted(path));
    char start[y4m::magic.size()];
    const size_t got = std::fread(start, 1, sizeof start, in.file);
    const bool y4m_stream = got == sizeof start && std::string_view(start, got) == y4m::magic;
    if (y4m_stream) {
        std::rewind(in.file);
        read_y4m_header(in, o);
    } else {
        std::rewind(in.file);
        check_raw_size(in, o);
    }
    if (in.f.width % 2 || in.f.height % 2) fail(quoted(path) + ": frame size must be even");
    if (in.f.width % in.f.chroma_x) fail(quoted(path) + ": width of a 411p frame must be a multiple of 4");
    return in;
}

// Moves to the start of the frame's samples: past the earlier frames and,
// in a YUV4MPEG2 stream, past every frame line.
bool seek_frame(input &in, int64_t frame) {
    const int64_t size = in.f.frame_size();
    if (!in.y4m) return fseeko(in.file, static_cast<off_t>((frame - 1) * size), SEEK_SET) == 0;
    std::string line;
    for (int64_t k = 1;; ++k) {
        if (!read_line(in.file, line, y4m::max_line)) return false;
        if (!y4m::starts_like(line + "\n", y4m::frame_word))
            fail(quoted(in.path) + ": damaged frame line before frame " + std::to_string(k));
        if (k == frame) return true;
        if (fseeko(in.file, static_cast<off_t>(size), SEEK_CUR) != 0) return false;
    }
}

// One row of the crop as planes of full size: the chroma sample nearest
// each luma sample, as the picture is to show the samples as they are.
template <typename Sample>
void crop_row(const format &f, const Sample *planes, int row, int crop_x, int crop_w, Sample *y, Sample *cb,
              Sample *cr) {
    const Sample *py = planes + static_cast<size_t>(row) * f.width;
    const Sample *pcb = planes + f.luma() + static_cast<size_t>(row / f.chroma_y) * (f.width / f.chroma_x);
    const Sample *pcr = pcb + f.chroma();
    for (int k = 0; k < crop_w; ++k) {
        y[k] = py[crop_x + k];
        cb[k] = pcb[(crop_x + k) / f.chroma_x];
        cr[k] = pcr[(crop_x + k) / f.chroma_x];
    }
}

// The RGB samples of the crop of one frame, row by row: BT.601, studio
// range, converted as the png export converts (image/rgb.h), deeper
// samples from all their bits.
std::vector<uint8_t> read_rgb(const options &o, input &in) {
    const format &f = in.f;
    std::vector<uint8_t> frame(static_cast<size_t>(f.frame_size()));
    const bool got = seek_frame(in, o.frame) && std::fread(frame.data(), 1, frame.size(), in.file) == frame.size();
    std::fclose(in.file);
    in.file = nullptr;
    if (!got) fail(quoted(in.path) + " holds no frame " + std::to_string(o.frame));

    std::vector<uint8_t> rgb(static_cast<size_t>(o.crop_w) * o.crop_h * 3);
    auto convert = [&](const auto *planes, const rgb::coefficients &c) {
        using sample = std::remove_cv_t<std::remove_pointer_t<decltype(planes)>>;
        std::vector<sample> y(static_cast<size_t>(o.crop_w)), cb(y.size()), cr(y.size());
        for (int r = 0; r < o.crop_h; ++r) {
            const int row = o.field < 0 ? o.crop_y + r : ((o.crop_y + r) & ~1) + o.field;
            crop_row(f, planes, row, o.crop_x, o.crop_w, y.data(), cb.data(), cr.data());
            rgb::row<sample, 8>(c, y.data(), cb.data(), cr.data(), rgb.data() + static_cast<size_t>(r) * o.crop_w * 3,
                                o.crop_w);
        }
    };
    if (f.bits > 8) {
        // Held at 16 bits, as fyrn holds them: little-endian samples shifted up.
        std::vector<uint16_t> held(frame.size() / 2);
        for (size_t i = 0; i < held.size(); ++i)
            held[i] = static_cast<uint16_t>((frame[2 * i] | frame[2 * i + 1] << 8) << (16 - f.bits));
        convert(held.data(), rgb::make(rgb::bt601, false, 16, 8));
    } else {
        convert(frame.data(), rgb::make(rgb::bt601, false, 8, 8));
    }
    return rgb;
}

void write_png(const char *path, int width, int height, const std::vector<uint8_t> &rgb) {
    std::string error;
    if (!png::write_rgb_file(path, width, height, rgb.data(), error)) fail(error);
}

}  // namespace

int main(int argc, char **argv) {
    options o = parse(argc, argv);
    const int count = static_cast<int>(o.inputs.size());
    if (count > 16) fail("At most 16 inputs");
    std::vector<input> inputs;
    for (const char *path : o.inputs) inputs.push_back(open_input(path, o));
    const format &f = inputs.front().f;
    for (const input &in : inputs)
        if (in.f.width != f.width || in.f.height != f.height)
            fail("The inputs differ in size: " + quoted(inputs.front().path) + " is " + std::to_string(f.width) + " x " +
                 std::to_string(f.height) + ", " + quoted(in.path) + " " + std::to_string(in.f.width) + " x " +
                 std::to_string(in.f.height));
    if (!o.crop_w) {
        o.crop_w = f.width;
        o.crop_h = f.height;
    }
    if (o.crop_x + o.crop_w > f.width || o.crop_y + o.crop_h > f.height) fail("Crop reaches outside the frame");
    const int tile_w = o.crop_w * o.zoom, tile_h = o.crop_h * o.zoom;
    const int width = count * tile_w + (count - 1) * gap;
    if (static_cast<int64_t>(width) * tile_h > (int64_t{1} << 28)) fail("Picture too large");
    std::vector<uint8_t> picture(static_cast<size_t>(width) * tile_h * 3, 255);
    for (int k = 0; k < count; ++k) {
        const std::vector<uint8_t> rgb = read_rgb(o, inputs[static_cast<size_t>(k)]);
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
