// setcolor: overwrites whole planes of every frame with constant values.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "modules/module.h"
#include "modules/param_rows.h"
#include "modules/samples.h"

namespace {

constexpr const char *module_name = "setcolor";

// Fill values; -1 leaves the plane alone.
struct setcolor_priv {
    int32_t yy;
    int32_t cb;
    int32_t cr;
};

constexpr const char *fill_description = "'-1' means don't fill.\nIn 8-bit code values at every sample depth.";

// Each row's offset ties the parsed number to its field. All defaults are -1, so a filter given no
// arguments passes frames on unchanged.
constexpr param_row rows[] = {
    int_row("yy", -1, offsetof(setcolor_priv, yy), "Luma fill value", fill_description, -1, 255),
    int_row("cb", -1, offsetof(setcolor_priv, cb), "Blue plane fill value", fill_description, -1, 255),
    int_row("cr", -1, offsetof(setcolor_priv, cr), "Red plane fill value", fill_description, -1, 255),
};
constexpr const fyrn_param *params = param_table<rows>.data();

void help(const fyrn_printer *printer) {
    printer->print_module(module_name, fyrn_version, fyrn_author,
                          "Fill color planes with given color values",
                          "You can get greyscale effect with cb=128,cr=128\n"
                          "and sepia effect with cb=114,cr=144.",
                          params);
}

// The parameters are not range-checked: any value but -1 fills with its low
// eight bits, so yy=300 gives 44 and yy=-2 gives 254; a 16-bit frame gets
// that code value scaled to its depth.
void fill_plane(uint8_t *plane, const fyrn_image &image, int32_t value) {
    if (value == -1) return;
    const auto code = static_cast<uint8_t>(value);
    if (image.depth == fyrn_depth_16)
        std::fill_n(samples_of<uint16_t>(plane), image.samples, from8<uint16_t>(code));
    else
        std::memset(plane, code, static_cast<size_t>(image.plane_size));
}

int process_image(fyrn_ctx *ctx, fyrn_image *image) {
    const setcolor_priv &p = priv_of<setcolor_priv>(ctx);
    fill_plane(image->y_plane, *image, p.yy);
    fill_plane(image->cb_plane, *image, p.cb);
    fill_plane(image->cr_plane, *image, p.cr);
    return ctx->out_image(ctx, image);
}

int m_init(fyrn_ctx *ctx) {
    // Parsing fills the private record that process_image reads for each frame, so it comes before
    // the callbacks are installed; a failed parse returns 0 and installs none.
    if (!ctx->services.parse_args(ctx->priv, ctx->args, params, module_name)) return 0;
    return install_callbacks(ctx, process_image);
}

}  // namespace

void register_setcolor() {
    fyrn_reg_filter(module_name, m_init, sizeof(setcolor_priv), help);
    fyrn_reg_depth(m_init, fyrn_depth_16);
}
