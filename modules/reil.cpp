// reil: redoes the vertical chroma upsampling of frames in the wanted
// interlacing mode, as if the chroma were downsampled and upsampled again.

#include <cstddef>
#include <cstdint>

#include "modules/module.h"
#include "modules/param_rows.h"

namespace {

constexpr const char *module_name = "reil";

struct reil_priv {
    int32_t il;  // wanted mode: 0 progressive, anything else interlaced
};

constexpr param_row rows[] = {
    bool_row("il", 0, offsetof(reil_priv, il), "New interlacing mode of chroma planes", "",
             "- convert to progressive;", "- convert to interlaced."),
};
constexpr const fyrn_param *params = param_table<rows>.data();

void help(const fyrn_printer *printer) {
    printer->print_module(module_name, fyrn_version, fyrn_author,
                          "Change the chroma planes upsampling method",
                          "The function of this filter is the same as downsample chroma planes\n"
                          "and then upsample them using given interlacing mode.",
                          params);
}

int process_image(fyrn_ctx *ctx, fyrn_image *image) {
    const reil_priv &p = priv_of<reil_priv>(ctx);
    // The flag is compared as it stands, so il=2 matches no frame and
    // resamples every one of them, interlaced ones included.
    if (image->interlaced != p.il) {
        if (p.il)
            ctx->services.reil_interlaced(image);
        else
            ctx->services.reil_progressive(image);
    }
    return ctx->out_image(ctx, image);
}

int m_init(fyrn_ctx *ctx) {
    const fyrn_host &host = ctx->services;
    // The re-interlacing services work on whole groups of four rows, two
    // lines of each field; the check holds whatever il asks for.
    if (ctx->height < 8) return FYRN_FAIL(host, module_name, "Frame height too small: h=%d < 8 !\n", ctx->height);
    if (ctx->height % 4 != 0)
        return FYRN_FAIL(host, module_name, "Frame height isn't multiple of 4: h=%d !\n", ctx->height);
    if (!host.parse_args(ctx->priv, ctx->args, params, module_name)) return 0;
    return install_callbacks(ctx, process_image);
}

}  // namespace

void register_reil() {
    fyrn_reg_filter(module_name, m_init, sizeof(reil_priv), help);
    // The re-interlacing services work at either depth.
    fyrn_reg_depth(m_init, fyrn_depth_16);
}
