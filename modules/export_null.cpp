// null export: writes no frames, only the stream's geometry and rate at
// initialisation and the frame count at the end, for scripts.
#include <cstdio>

#include "modules/module.h"

namespace {

constexpr const char *module_name = "null";

void help(const fyrn_printer *printer) {
    printer->print_module(module_name, fyrn_version, fyrn_author,
                          "Dummy export module, just outputs video parameters",
                          "This module is useful for scripting.", nullptr);
}

// One "LABEL=value" line; 0 after a message when it could not be written.
int report(const fyrn_ctx *ctx, const char *label, int value) {
    char line[48];
    const int n = std::snprintf(line, sizeof line, "%s%lu\n", label,
                                static_cast<unsigned long>(static_cast<long>(value)));
    if (ctx->services.write_output(line, n) == n) return 1;
    return FYRN_FAIL(ctx->services, module_name, "Can't write to standard output!\n");
}

int process_image(fyrn_ctx *, fyrn_image *) { return 1; }

int close(fyrn_ctx *ctx) {
    if (!report(ctx, "FRAMES=", ctx->frame_num)) return 0;
    // The host may write behind the chain's back: wait until the line is out.
    if (ctx->services.write_output(nullptr, 0) == 0) return 1;
    return FYRN_FAIL(ctx->services, module_name, "Can't write to standard output!\n");
}

int m_init(fyrn_ctx *ctx) {
    if (!report(ctx, "WIDTH=", ctx->width) || !report(ctx, "HEIGHT=", ctx->height) ||
        !report(ctx, "FPS=", ctx->fps) || !report(ctx, "FPS_DIV=", ctx->fps_div))
        return 0;
    return install_callbacks(ctx, process_image, nullptr, close);
}

}  // namespace

// It reads no sample, so a frame of any depth will do.
void register_export_null() {
    fyrn_reg_export(module_name, m_init, 0, help);
    fyrn_reg_depth(m_init, fyrn_depth_16);
}
