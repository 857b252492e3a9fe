// png export: writes the chain's frames as PNG pictures, one file each,
// named by a path with one frame number field, for looking at them.
// Every picture is written under a temporary name beside its final one and
// renamed when it is whole, so that a full disk or an interrupt never
// leaves a cut picture under a name that looks right.
#include "modules/export_png.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "image/png.h"
#include "image/rgb.h"
#include "image/text.h"
#include "modules/module.h"
#include "modules/param_rows.h"

namespace export_png {

// Turns a path with one number field into file names and writes the selected frames under them as
// RGB pictures. parse_pattern splits the path into literal text before and after the field, and
// format_name joins these around a frame number. m_init checks the options, splits the path, tests
// the folder and allocates the buffers that each written frame reuses. process_image then selects,
// converts, writes to the temporary name and renames. The pattern points into pattern_text, which
// must therefore live until close. After a failed picture the failed flag makes process_image
// refuse all later frames.
const char *parse_pattern(std::string_view path, char *text, name_pattern &pattern) {
    pattern = name_pattern{};
    pattern.prefix = text;
    // The output never outgrows the path: a plain character stays one byte, "%%" shrinks to one
    // and a field to a single NUL. With the final NUL, path.size() + 1 bytes are enough.
    // "a%%b%03d.png" becomes "a%b", NUL, ".png", NUL.
    size_t length = 0;
    bool have_field = false;
    for (size_t i = 0; i < path.size(); ++i) {
        const char c = path[i];
        if (c == '\0') return "holds a NUL byte";
        if (c != '%') {
            // With the field in the last component only, all pictures share one folder, which
            // check_folder can test once before the first frame.
            if (c == '/' && have_field) return "has its frame number field in a folder name, not in the file name";
            text[length++] = c;
            continue;
        }
        if (i + 1 < path.size() && path[i + 1] == '%') {
            text[length++] = '%';
            ++i;
            continue;
        }
        // The one field: %d, or %0Nd with 1 <= N <= max_width.
        size_t j = i + 1;
        // Stays 0 for a plain %d, which format_name takes as no padding.
        int width = 0;
        if (j < path.size() && path[j] == '0') {
            ++j;
            const size_t digits = j;
            // Reading at most three digits keeps width from overflowing. "%0100d" gives 100 and
            // fails the range test; a fourth digit is left unread and fails the test for 'd'
            // below.
            while (j < path.size() && path[j] >= '0' && path[j] <= '9' && j - digits < 3)
                width = width * 10 + (path[j++] - '0');
            if (j == digits || width < 1 || width > max_width)
                return "has a bad number field (%d or %0Nd, N from 1 to 10)";
        }
        // A width without its leading zero ends here too: in "%5d" the character after '%' is '5',
        // not 'd'.
        if (j >= path.size() || path[j] != 'd')
            return "has a '%' that is no number field (%d or %0Nd; %% for a '%')";
        if (have_field) return "has more than one number field";
        have_field = true;
        // Taken before the NUL is added, so the length covers the literal text alone.
        pattern.prefix_length = length;
        pattern.width = width;
        text[length++] = '\0';
        pattern.suffix = text + length;
        // Leaves i on the 'd'; the loop's own step then moves past it.
        i = j;
    }
    if (!have_field) return "has no frame number field (%d or %0Nd, as in out/f-%06d.png)";
    pattern.suffix_length = static_cast<size_t>(text + length - pattern.suffix);
    text[length] = '\0';
    // Searches backwards for the last '/' of the prefix and keeps the length up to and including
    // it: "out/f-" gives 4. Without a slash, folder is left as it was reset.
    for (size_t k = pattern.prefix_length; k > 0; --k)
        if (pattern.prefix[k - 1] == '/') {
            pattern.folder = k;
            break;
        }
    return nullptr;
}

// Returns the length without the NUL, or 0 with out untouched when the name doesn't fit. A
// negative number is written as 0.
size_t format_name(const name_pattern &pattern, int number, char *out, size_t size) {
    char digits[16];
    int n = 0;
    unsigned value = number < 0 ? 0u : static_cast<unsigned>(number);
    // Collects the digits lowest first, and at least one, so that 0 gives "0"; they are copied out
    // in reverse below.
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value);
    // The width is a minimum: with width 3, 42 becomes "042" while 1234 keeps its four digits.
    const int padded = n < pattern.width ? pattern.width : n;
    const size_t length = pattern.prefix_length + static_cast<size_t>(padded) + pattern.suffix_length;
    if (length + 1 > size) return 0;
    char *at = out;
    std::memcpy(at, pattern.prefix, pattern.prefix_length);
    at += pattern.prefix_length;
    for (int k = n; k < padded; ++k) *at++ = '0';
    while (n) *at++ = digits[--n];
    std::memcpy(at, pattern.suffix, pattern.suffix_length);
    at[pattern.suffix_length] = '\0';
    return length;
}

}  // namespace export_png

namespace {

using export_png::name_pattern;

constexpr const char *module_name = "png";
constexpr std::string_view temp_suffix = ".tmp";

struct export_png_priv {
    fyrn_string path;
    int first;
    int last;
    int every;
    int matrix;  // -1: by the frame height
    int full;    // -1: as the stream says
    int bits;    // 0: as the stream holds its samples
    name_pattern pattern;
    // Owns the text that pattern.prefix and pattern.suffix point into.
    char *pattern_text;
    char *name;  // the final name of the frame being written
    char *temp;  // and its temporary one
    // Size of name and of temp, each allocated separately with this many bytes.
    size_t name_size;
    uint8_t *rgb;  // one picture
    // Settled in m_init as 8 or 16; it sets the row size in convert and the size of the rgb
    // buffer, so the three must agree.
    int out_bits;
    // For frames of 8-bit samples and for those held at 16 bits.
    rgb::coefficients coefficients8;
    // Both sets are prepared because process_image chooses by the depth of each frame, not by that
    // of the stream.
    rgb::coefficients coefficients16;
    int failed;
};

// The defaults -1 and 0 of matrix, full and bits are stored as they are; m_init turns them into
// real values from the frame height and the stream.
constexpr param_row rows[] = {
    string_row("path", offsetof(export_png_priv, path), "File name of each picture",
               "One frame number field, %d or %0Nd (N digits at least), names\n"
               "each file by the frame's number at the export, from 1; %% is a\n"
               "'%'. The folder must exist. Required.",
               "path"),
    int_row("first", 1, offsetof(export_png_priv, first), "First frame written", "", 1, INT32_MAX),
    int_row("last", 0, offsetof(export_png_priv, last), "Last frame written", "0: up to the last frame.", 0,
            INT32_MAX),
    int_row("every", 1, offsetof(export_png_priv, every), "Write every Nth frame",
            "From the first frame written on.", 1, INT32_MAX),
    enum_row("matrix", -1, offsetof(export_png_priv, matrix), "Colour matrix of the conversion to RGB", "",
             {{-1, "- BT.709 above 576 lines, else BT.601;"}, {601, "- BT.601;"}, {709, "- BT.709."}}),
    enum_row("full", -1, offsetof(export_png_priv, full), "Range of the YUV samples", "",
             {{-1, "- as the stream says (limited when it says nothing);"},
              {0, " - limited (16-235, 16-240);"},
              {1, " - full (0-255)."}}),
    enum_row("bits", 0, offsetof(export_png_priv, bits), "Bits of each RGB sample", "",
             {{0, "- 16 for frames held at 16 bits (deep streams), else 8;"}, {8, "- 8 bits;"}, {16, "- 16 bits."}}),
};
constexpr const fyrn_param *params = param_table<rows>.data();

void help(const fyrn_printer *printer) {
    printer->print_module(module_name, fyrn_version, fyrn_author, "Export frames as PNG pictures",
                          "Each frame from first to last (every Nth) is written as an RGB\n"
                          "picture to a file of its own, named by path, as in\n"
                          "-o png:path=out/f-%06d.png,first=100,last=110. A picture is written\n"
                          "under its name and \".tmp\" first and renamed when it is whole.",
                          params);
}

// Both ends are included and last=0 sets no end. With first=100, last=110 and every=4, frames 100,
// 104 and 108 are written.
bool wanted(const export_png_priv &p, int frame) {
    if (frame < p.first || (p.last && frame > p.last)) return false;
    // m_init refuses every below 1, which rules out a division by zero here.
    return (frame - p.first) % p.every == 0;
}

template <typename Sample>
void convert(const export_png_priv &p, const fyrn_image *image, const rgb::coefficients &c) {
    const auto *y = reinterpret_cast<const Sample *>(image->y_plane);
    const auto *cb = reinterpret_cast<const Sample *>(image->cb_plane);
    const auto *cr = reinterpret_cast<const Sample *>(image->cr_plane);
    const size_t w = static_cast<size_t>(image->width);
    // Counted in bytes, unlike the plane offsets: 720 pixels take 2160 bytes at 8 bits and 4320 at
    // 16.
    const size_t row_bytes = w * 3 * (p.out_bits > 8 ? 2 : 1);
    for (int r = 0; r < image->height; ++r) {
        // One offset in samples serves all three planes, so chroma must be as wide and as high as
        // luma, with no padding between rows.
        const size_t at = static_cast<size_t>(r) * w;
        uint8_t *out = p.rgb + static_cast<size_t>(r) * row_bytes;
        if (p.out_bits > 8)
            rgb::row<Sample, 16>(c, y + at, cb + at, cr + at, out, image->width);
        else
            rgb::row<Sample, 8>(c, y + at, cb + at, cr + at, out, image->width);
    }
}

// Takes the error number as an argument because the unlink below can change errno before the
// message is built.
int write_failed(fyrn_ctx *ctx, export_png_priv &p, const char *what, int cause) {
    p.failed = 1;
    ::unlink(p.temp);
    return FYRN_FAIL(ctx->services, module_name, "Frame %ld - %s '%s' (%s)!\n", static_cast<long>(ctx->frame_num),
                     what, shown_text(p.name).c_str(), std::strerror(cause));
}

int process_image(fyrn_ctx *ctx, fyrn_image *image) {
    export_png_priv &p = priv_of<export_png_priv>(ctx);
    if (p.failed) return 0;  // reported once already
    // A frame that isn't selected counts as a success, so the run goes on.
    if (!wanted(p, ctx->frame_num)) return 1;
    const size_t length = export_png::format_name(p.pattern, ctx->frame_num, p.name, p.name_size);
    // Copies the name without its NUL so that the suffix follows directly; "out/f-000100.png"
    // gives "out/f-000100.png.tmp".
    std::memcpy(p.temp, p.name, length);
    std::memcpy(p.temp + length, temp_suffix.data(), temp_suffix.size());
    p.temp[length + temp_suffix.size()] = '\0';

    if (image->depth == fyrn_depth_16)
        convert<uint16_t>(p, image, p.coefficients16);
    else
        convert<uint8_t>(p, image, p.coefficients8);
    // A temporary file left by an earlier run that was stopped is replaced
    // by a new one, and never followed where it is a link.
    ::unlink(p.temp);
    const int fd = ctx->services.open_file(p.temp, fyrn_file_write, "picture", module_name);
    if (fd < 0) {
        p.failed = 1;  // reported
        return 0;
    }
    std::FILE *file = ::fdopen(fd, "wb");
    if (!file) {
        // Saved before close, which may change errno. A failed fdopen doesn't take over the
        // descriptor, so it has to be closed by hand.
        const int cause = errno;
        ::close(fd);
        return write_failed(ctx, p, "can't create", cause);
    }
    const bool written = png::write_rgb(file, image->width, image->height, p.out_bits, p.rgb);
    int cause = errno;
    errno = 0;
    if (std::fclose(file) != 0 && written) cause = errno;
    if (!written || cause) return write_failed(ctx, p, "write failed:", cause ? cause : EIO);
    // The picture replaces what has its name, which must be none of the
    // run's other files (the input, the log, ...).
    if (ctx->services.open_file(p.name, fyrn_file_replace, "picture", module_name) < 0) {
        p.failed = 1;
        ::unlink(p.temp);
        return 0;
    }
    // Both names lie in the same folder, so the rename stays within it and swaps the whole picture
    // in, replacing an older file of that name.
    if (::rename(p.temp, p.name) != 0) return write_failed(ctx, p, "can't rename to", errno);
    return 1;
}

// Also called by m_init when check_folder refuses the folder, not only at the end of a run.
int close(fyrn_ctx *ctx) {
    export_png_priv &p = priv_of<export_png_priv>(ctx);
    ctx->services.mem_free(p.rgb);
    ctx->services.mem_free(p.pattern_text);
    ctx->services.mem_free(p.name);
    ctx->services.mem_free(p.temp);
    p.rgb = nullptr;
    // pattern still points into the freed text, so no name can be formed after this.
    p.pattern_text = p.name = p.temp = nullptr;
    return 1;
}

// The folder the pictures go to must exist and take new files.
bool check_folder(const fyrn_host &host, const export_png_priv &p) {
    // The folder text is never longer than the prefix, so it fits a buffer sized for whole names.
    char *folder = p.name;  // free until the first frame
    if (p.pattern.folder) {
        // "out/" is named "out", and "/" stays itself.
        const size_t n = p.pattern.folder > 1 ? p.pattern.folder - 1 : 1;
        // For "out/f-" folder is 4 and n is 3, which gives "out".
        std::memcpy(folder, p.pattern.prefix, n);
        folder[n] = '\0';
    } else {
        std::memcpy(folder, ".", 2);
    }
    struct stat st;
    // The first failing test supplies the reason. ENOTDIR is named outright because a stat that
    // succeeds reports no error, and creating or renaming entries in a folder takes both write and
    // search permission.
    const char *why = nullptr;
    if (::stat(folder, &st) != 0) why = std::strerror(errno);
    else if (!S_ISDIR(st.st_mode)) why = std::strerror(ENOTDIR);
    else if (::access(folder, W_OK | X_OK) != 0) why = std::strerror(errno);
    if (!why) return true;
    return FYRN_FAIL(host, module_name, "Can't write pictures into folder '%s' (%s)!\n", shown_text(folder).c_str(),
                     why);
}

int m_init(fyrn_ctx *ctx) {
    export_png_priv &p = priv_of<export_png_priv>(ctx);
    const fyrn_host &host = ctx->services;
    if (!host.parse_args(&p, ctx->args, params, module_name)) return 0;
    // The message is a format string, so "%%06d" prints as "%06d".
    if (!p.path.text) return FYRN_FAIL(host, module_name, "No path given, as in -o png:path=out/f-%%06d.png!\n");
    if (ctx->width <= 0 || ctx->height <= 0)
        return FYRN_FAIL(host, module_name, "Incorrect frame size: %d x %d !\n", ctx->width, ctx->height);
    // Together with the test in wanted, this keeps frame - first from going below zero.
    if (p.first < 1) return FYRN_FAIL(host, module_name, "Invalid first frame: first=%d, must be 1 or more!\n", p.first);
    if (p.last != 0 && p.last < p.first)
        return FYRN_FAIL(host, module_name, "Invalid last frame: last=%d, must be 0 or first=%d or more!\n", p.last,
                         p.first);
    if (p.every < 1) return FYRN_FAIL(host, module_name, "Invalid step: every=%d, must be 1 or more!\n", p.every);
    if (p.matrix != -1 && p.matrix != rgb::bt601 && p.matrix != rgb::bt709)
        return FYRN_FAIL(host, module_name, "Invalid matrix: matrix=%d, must be -1, 601 or 709!\n", p.matrix);
    if (p.full < -1 || p.full > 1)
        return FYRN_FAIL(host, module_name, "Invalid range: full=%d, must be -1, 0 or 1!\n", p.full);
    if (p.bits != 0 && p.bits != 8 && p.bits != 16)
        return FYRN_FAIL(host, module_name, "Invalid depth: bits=%d, must be 0, 8 or 16!\n", p.bits);

    const size_t path_length = static_cast<size_t>(p.path.length);
    // The extra byte is for the final NUL, added in 64 bits so that the sum can't overflow an int.
    p.pattern_text = static_cast<char *>(host.mem_alloc(fyrn_size(int64_t{p.path.length} + 1), module_name));
    const char *why = export_png::parse_pattern({p.path.text, path_length}, p.pattern_text, p.pattern);
    if (why) {
        // Nothing else is allocated yet, so this one buffer is freed here without going through
        // close.
        host.mem_free(p.pattern_text);
        p.pattern_text = nullptr;
        return FYRN_FAIL(host, module_name, "Path '%s' %s!\n", shown_text({p.path.text, path_length}).c_str(), why);
    }
    // The longest name: the literal parts, an int's digits, ".tmp", NUL.
    p.name_size = p.pattern.prefix_length + p.pattern.suffix_length + 16 + temp_suffix.size();
    // For "out/f-%06d.png" the size is 6 + 4 + 16 + 4 = 30. The longest temporary name has ten
    // digits and needs 6 + 10 + 4 + 4 + 1 = 25.
    p.name = static_cast<char *>(host.mem_alloc(fyrn_size(static_cast<int64_t>(p.name_size)), module_name));
    p.temp = static_cast<char *>(host.mem_alloc(fyrn_size(static_cast<int64_t>(p.name_size)), module_name));
    // Must follow the allocation of name, which check_folder borrows, and the parsing, which finds
    // the folder.
    if (!check_folder(host, p)) {
        close(ctx);
        return 0;
    }

    // Frames held at 16 bits (a stream of more than 8 bits, through filters
    // that all take them) give 16-bit pictures unless told otherwise.
    p.out_bits = p.bits == 16 || (p.bits == 0 && ctx->stream.depth == fyrn_depth_16) ? 16 : 8;
    const int matrix = p.matrix == -1 ? rgb::matrix_for_height(ctx->height) : p.matrix;
    const bool full = p.full == -1 ? ctx->stream.color_range == fyrn_range_full : p.full == 1;
    // Needs out_bits, matrix and full in their settled form, so the lines above come first.
    p.coefficients8 = rgb::make(matrix, full, 8, p.out_bits);
    p.coefficients16 = rgb::make(matrix, full, 16, p.out_bits);
    // The first factor is 64 bits wide, so the whole product is: 32768 x 32768 x 3 is 3221225472,
    // too much for a 32-bit int.
    const int64_t bytes = int64_t{ctx->width} * ctx->height * 3 * (p.out_bits / 8);
    p.rgb = static_cast<uint8_t *>(host.mem_alloc(fyrn_size(bytes), module_name));
    p.failed = 0;
    return install_callbacks(ctx, process_image, nullptr, close);
}

}  // namespace

void register_export_png() {
    // The size passed is that of the private block which priv_of gives back to each callback.
    fyrn_reg_export(module_name, m_init, static_cast<int>(sizeof(export_png_priv)), help);
    fyrn_reg_depth(m_init, fyrn_depth_16);
}
