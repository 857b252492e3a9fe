// 420p export: downsamples each frame's chroma back to planar 4:2:0 and
// writes the raw frame to standard output.
#include <cstddef>

#include "host/fyrn.h"
#include "modules/stream_420p.h"

namespace {

constexpr const char *module_name = "420p";

struct export_420p {
    int mpeg1;
    int il;
    int no_interlace;  // height % 4: interlaced output impossible when set
    stream_420p::output out;
    fyrn_image420 layout;
};

void help_mpeg1(const fyrn_param *row, const fyrn_printer *p) {
    p->print_bool(row->name, "Sample position of downsampled chroma planes", "", row->def,
                  "- assume MPEG-2 sample position;", "- assume MPEG-1 sample position.");
}
void help_il(const fyrn_param *row, const fyrn_printer *p) {
    p->print_enum(row->name, "Interlacing of downsampled chroma planes", "", row->def, 3,
                  -1, "- use the frame interlacing flag;",
                  0, " - force progressive downsampling;",
                  1, " - force interlaced downsampling.");
}

constexpr fyrn_param params[] = {
    {"mpeg1", 0, offsetof(export_420p, mpeg1), help_mpeg1},
    {"il", -1, offsetof(export_420p, il), help_il},
    {nullptr, 0, 0, nullptr},
};

void help(const fyrn_printer *p) {
    p->print_module(module_name, fyrn_version, fyrn_author,
                    "Export raw frames in the planar 420p color space",
                    "The frames are written to the standard output.", params);
}

int process_image(fyrn_ctx *ctx, fyrn_image *image) {
    auto *self = static_cast<export_420p *>(ctx->priv);
    if (self->out.failed) return 0;  // reported once already
    if (!stream_420p::downsample(ctx->services, module_name, self->layout, image, self->il, self->no_interlace,
                                 self->mpeg1))
        return 0;
    return stream_420p::write_frame(ctx, module_name, self->layout.y_plane, self->layout.frame_size, self->out);
}

int close(fyrn_ctx *ctx) {
    auto *self = static_cast<export_420p *>(ctx->priv);
    ctx->services.mem_free(self->layout.y_plane);
    self->layout.y_plane = nullptr;
    return stream_420p::finish_output(ctx, module_name, self->out);
}

int init(fyrn_ctx *ctx) {
    auto *self = static_cast<export_420p *>(ctx->priv);
    const fyrn_host &host = ctx->services;
    if (!host.parse_args(self, ctx->args, params, module_name)) return 0;
    if (!stream_420p::check_export(host, module_name, ctx->width, ctx->height, self->il, self->no_interlace))
        return 0;
    host.init_420p(&self->layout, ctx->width, ctx->height, nullptr);
    auto *buffer = static_cast<uint8_t *>(host.mem_alloc(self->layout.frame_size, module_name));
    host.init_420p(&self->layout, ctx->width, ctx->height, buffer);
    ctx->process_image = process_image;
    ctx->close = close;
    return 1;
}

}  // namespace

void register_export_420p() {
    fyrn_reg_export(module_name, init, static_cast<int>(sizeof(export_420p)), help);
}
