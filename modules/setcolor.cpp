// setcolor: overwrites whole planes of every frame with constant values.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "host/fyrn.h"

namespace {

constexpr const char *module_name = "setcolor";

// Fill values; -1 leaves the plane alone.
struct setcolor_priv {
    int32_t yy;
    int32_t cb;
    int32_t cr;
};

void help_fill(const fyrn_param *row, const fyrn_printer *printer, const char *title) {
    printer->print_int(row->name, title, "'-1' means don't fill.", row->def, -1, 255);
}

void help_yy(const fyrn_param *row, const fyrn_printer *printer) {
    help_fill(row, printer, "Luma fill value");
}

void help_cb(const fyrn_param *row, const fyrn_printer *printer) {
    help_fill(row, printer, "Blue plane fill value");
}

void help_cr(const fyrn_param *row, const fyrn_printer *printer) {
    help_fill(row, printer, "Red plane fill value");
}

constexpr fyrn_param params[] = {
    {"yy", -1, offsetof(setcolor_priv, yy), help_yy},
    {"cb", -1, offsetof(setcolor_priv, cb), help_cb},
    {"cr", -1, offsetof(setcolor_priv, cr), help_cr},
    {nullptr, 0, 0, nullptr},
};

void help(const fyrn_printer *printer) {
    printer->print_module(module_name, fyrn_version, fyrn_author,
                          "Fill color planes with given color values",
                          "You can get greyscale effect with cb=128,cr=128\n"
                          "and sepia effect with cb=114,cr=144.",
                          params);
}

// The parameters are not range-checked: any value but -1 fills with its low
// eight bits, so yy=300 gives 44 and yy=-2 gives 254.
void fill_plane(uint8_t *plane, int size, int32_t value) {
    if (value != -1) std::memset(plane, static_cast<uint8_t>(value), static_cast<size_t>(size));
}

int process_image(fyrn_ctx *ctx, fyrn_image *image) {
    const auto *priv = static_cast<const setcolor_priv *>(ctx->priv);
    fill_plane(image->y_plane, image->plane_size, priv->yy);
    fill_plane(image->cb_plane, image->plane_size, priv->cb);
    fill_plane(image->cr_plane, image->plane_size, priv->cr);
    return ctx->out_image(ctx, image);
}

int m_init(fyrn_ctx *ctx) {
    if (!ctx->services.parse_args(ctx->priv, ctx->args, params, module_name)) return 0;
    ctx->process_image = process_image;
    return 1;
}

}  // namespace

void register_setcolor() {
    fyrn_reg_filter(module_name, m_init, sizeof(setcolor_priv), help);
}
