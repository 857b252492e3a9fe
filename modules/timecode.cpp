// timecode: burns the frame number into every frame it processes, as white
// digits with a one-pixel black shadow, right-aligned in an 80 x 8 box.

#include <array>
#include <cstddef>
#include <cstdint>

#include "modules/module.h"
#include "modules/param_rows.h"
#include "modules/samples.h"

namespace {

constexpr const char *module_name = "timecode";

constexpr int box_width = 80;
constexpr int box_height = 8;
constexpr int cell = 8;    // each digit takes eight columns of the box
constexpr int glyph = 7;   // of which a 7 x 7 glyph is drawn

// Left and top edge of the box; after m_init the clamped position.
struct timecode_priv {
    int32_t x;
    int32_t y;
};

constexpr param_row rows[] = {
    int_row("x", 8, offsetof(timecode_priv, x), "X coordinate of the text (in pixels from left)",
            "Negative values are interpreted as the offset from the right margin.", INT32_MIN, INT32_MAX),
    int_row("y", 8, offsetof(timecode_priv, y), "Y coordinate of the text (in pixels from top)",
            "Negative values are interpreted as the offset from the bottom margin.", INT32_MIN, INT32_MAX),
};

// Not const: every instance that keeps the default y moves the default down
// one box, so several timecode filters stack instead of overprinting.
constinit auto params = param_table<rows>;
constexpr int y_row = row_index<rows>("y");

void help(const fyrn_printer *printer) {
    printer->print_module(module_name, fyrn_version, fyrn_author,
                          "Embed current frame number into the frame", "", params.data());
}

// The digits as drawn; '#' is lit.
constexpr const char *digit_art[10][glyph] = {
    {".#####.", "#.....#", "#.....#", "#.....#", "#.....#", "#.....#", ".#####."},
    {"....#..", "...##..", "..#.#..", "....#..", "....#..", "....#..", "..#####"},
    {".#####.", "#.....#", "#.....#", "....##.", ".###...", "#......", "#######"},
    {"#######", ".....#.", "....#..", "...###.", "......#", "#.....#", ".#####."},
    {"....#..", "...##..", "..#.#..", ".#..#..", "#######", "....#..", "..#####"},
    {"#######", "#......", "#......", "######.", "......#", "#.....#", ".#####."},
    {"...##..", "..#....", ".#.....", "######.", "#.....#", "#.....#", ".#####."},
    {"#######", ".....#.", "....#..", "...#...", "..#....", ".#.....", "#......"},
    {".#####.", "#.....#", "#.....#", ".#####.", "#.....#", "#.....#", ".#####."},
    {".#####.", "#.....#", "#.....#", ".######", ".....#.", "....#..", ".###..."},
};

using glyph_table = std::array<std::array<std::array<uint8_t, cell>, cell>, 10>;

// 10 x 8 x 8 cells, non-zero lit; the eighth row and column stay dark.
constexpr glyph_table make_glyphs() {
    glyph_table table{};
    for (int d = 0; d < 10; ++d)
        for (int r = 0; r < glyph; ++r)
            for (int k = 0; k < glyph; ++k) table[d][r][k] = digit_art[d][r][k] == '#' ? 1 : 0;
    return table;
}

constexpr glyph_table glyphs = make_glyphs();

// Draws one glyph with its top-left cell at (c, y). Rows go top down, so a
// lit cell always covers the shadow that the row above cast on it. The
// caller keeps the glyph and its shadow inside the frame. Samples of T, the
// frame's depth; white, black and grey are 8-bit code values scaled to it.
template <typename T>
void draw_digit(fyrn_image *image, const std::array<std::array<uint8_t, cell>, cell> &g, int c, int y) {
    const ptrdiff_t stride = image->width;
    T *const yp = samples_of<T>(image->y_plane);
    T *const cbp = samples_of<T>(image->cb_plane);
    T *const crp = samples_of<T>(image->cr_plane);
    constexpr T white = from8<T>(255), black = 0, grey = from8<T>(128);
    for (int r = 0; r < glyph; ++r) {
        const ptrdiff_t row = (y + r) * stride + c;
        for (int k = 0; k < glyph; ++k) {
            if (!g[r][k]) continue;
            const ptrdiff_t lit = row + k;
            const ptrdiff_t shadow = lit + stride + 1;
            yp[lit] = white;
            cbp[lit] = grey;
            crp[lit] = grey;
            yp[shadow] = black;
            cbp[shadow] = grey;
            crp[shadow] = grey;
        }
    }
}

int process_image(fyrn_ctx *ctx, fyrn_image *image) {
    const timecode_priv &p = priv_of<timecode_priv>(ctx);
    uint32_t n = static_cast<uint32_t>(ctx->frame_num);
    const auto draw = image->depth == fyrn_depth_16 ? draw_digit<uint16_t> : draw_digit<uint8_t>;
    // Right-aligned: the last digit in the box's last eight columns.
    for (int c = p.x + box_width - cell;;) {
        draw(image, glyphs[n % 10], c, p.y);
        c -= cell;
        if (c < 0) break;
        n /= 10;
        if (n == 0) break;
    }
    return ctx->out_image(ctx, image);
}

// Negative positions count from the far edge; the result is clamped so the
// whole box lies inside a frame of the given extent (at least the box's).
int32_t place(int32_t pos, int extent, int box) {
    const int32_t limit = extent - box;
    if (pos < 0) {
        pos = limit + pos;  // limit >= 0 and pos < 0: cannot overflow
        if (pos < 0) pos = 0;
    }
    if (pos > limit) pos = limit;
    return pos;
}

int m_init(fyrn_ctx *ctx) {
    const fyrn_host &host = ctx->services;
    if (ctx->width < box_width)
        return FYRN_FAIL(host, module_name, "Image width too small (%d < %d)!\n", ctx->width, box_width);
    if (ctx->height < box_height)
        return FYRN_FAIL(host, module_name, "Image height too small (%d < %d)!\n", ctx->height, box_height);
    timecode_priv &p = priv_of<timecode_priv>(ctx);
    if (!host.parse_args(&p, ctx->args, params.data(), module_name)) return 0;

    // Compared before clamping, so an explicit y equal to the current
    // default moves the next instance down as well.
    if (p.y == params[y_row].def) params[y_row].def += box_height;

    p.x = place(p.x, ctx->width, box_width);
    p.y = place(p.y, ctx->height, box_height);
    return install_callbacks(ctx, process_image);
}

}  // namespace

void register_timecode() {
    fyrn_reg_filter(module_name, m_init, sizeof(timecode_priv), help);
    fyrn_reg_depth(m_init, fyrn_depth_16);
}
