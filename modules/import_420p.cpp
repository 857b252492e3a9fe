// 420p import: reads raw planar 4:2:0 frames from standard input and
// upsamples their chroma into the chain's work frame.
#include <climits>
#include <cstddef>
#include <string_view>

#include "host/fyrn.h"
#include "image/y4m.h"
#include "modules/stream_420p.h"

namespace {

constexpr const char *module_name = "420p";

struct import_420p {
    int w;
    int h;
    int il;
    int mpeg1;
    int fps;
    int fps_div;
    fyrn_image420 layout;
};

void help_w(const fyrn_param *row, const fyrn_printer *p) {
    p->print_int(row->name, "Frame width", "The frame width must be even.", row->def, 2, INT_MAX);
}
void help_h(const fyrn_param *row, const fyrn_printer *p) {
    p->print_int(row->name, "Frame height",
                 "The frame height must be even, and must be\ndivisible by 4 for interlaced frames.",
                 row->def, 2, INT_MAX);
}
void help_il(const fyrn_param *row, const fyrn_printer *p) {
    p->print_bool(row->name, "Interlacing mode of chroma planes", "", row->def,
                  "- use progressive upsampling;", "- use interlaced upsampling.");
}
void help_mpeg1(const fyrn_param *row, const fyrn_printer *p) {
    p->print_bool(row->name, "Sample position of chroma planes", "", row->def,
                  "- assume MPEG-2 sample position;", "- assume MPEG-1 sample position.");
}
void help_fps(const fyrn_param *row, const fyrn_printer *p) {
    p->print_int(row->name, "Frame rate", "", row->def, 1, INT_MAX);
}
void help_fps_div(const fyrn_param *row, const fyrn_printer *p) {
    p->print_int(row->name, "Frame rate divisor",
                 "The divisor required to specify non-integer frame rates.\n"
                 "I.e., NTSC frame rate is: fps=30000,fps_div=1001.",
                 row->def, 1, INT_MAX);
}

constexpr fyrn_param params[] = {
    {"w", 0, offsetof(import_420p, w), help_w},
    {"h", 0, offsetof(import_420p, h), help_h},
    {"il", 1, offsetof(import_420p, il), help_il},
    {"mpeg1", 0, offsetof(import_420p, mpeg1), help_mpeg1},
    {"fps", 25, offsetof(import_420p, fps), help_fps},
    {"fps_div", 1, offsetof(import_420p, fps_div), help_fps_div},
    {nullptr, 0, 0, nullptr},
};

void help(const fyrn_printer *p) {
    p->print_module(module_name, fyrn_version, fyrn_author,
                    "Import raw frames in the planar 420p color space",
                    "The frames are read from the standard input.", params);
}

int process_image(fyrn_ctx *ctx, fyrn_image *image) {
    auto *self = static_cast<import_420p *>(ctx->priv);
    ++ctx->frame_num;
    const int size = self->layout.frame_size;
    const int got = ctx->services.read_input(self->layout.y_plane, size);
    if (got < 0) {
        ctx->services.log_error("[%s] Error: Frame %ld - read failed!\n", module_name,
                                static_cast<long>(ctx->frame_num));
        return 0;
    }
    // A YUV4MPEG2 stream read as raw frames would come out shifted and
    // wrongly coloured without a word: its header gives it away.
    if (ctx->frame_num == 1 && got >= static_cast<int>(y4m::magic.size()) &&
        std::string_view(reinterpret_cast<const char *>(self->layout.y_plane), y4m::magic.size()) == y4m::magic) {
        ctx->services.log_error("[%s] Error: Input is a YUV4MPEG2 stream, use -i y4m!\n", module_name);
        return 0;
    }
    if (got < size) {
        if (got > 0 && !ctx->services.input_interrupted())
            ctx->services.log_warning("[%s] Warning: Frame %ld - partial frame read!\n", module_name,
                                      static_cast<long>(ctx->frame_num));
        return -1;
    }
    stream_420p::upsample(ctx->services, image, self->layout, self->mpeg1);
    return ctx->out_image(ctx, image);
}

int close(fyrn_ctx *ctx) {
    auto *self = static_cast<import_420p *>(ctx->priv);
    ctx->services.mem_free(self->layout.y_plane);
    self->layout.y_plane = nullptr;
    return 1;
}

int init(fyrn_ctx *ctx) {
    auto *self = static_cast<import_420p *>(ctx->priv);
    const fyrn_host &host = ctx->services;
    if (!host.parse_args(self, ctx->args, params, module_name)) return 0;
    if (!stream_420p::check_import(host, module_name, self->w, self->h, self->il, self->fps, self->fps_div))
        return 0;
    // The chain's work frame holds twice this; a size that fits neither
    // ends in the out-of-memory exit, here or when the run lays it out.
    host.init_420p(&self->layout, self->w, self->h, nullptr);
    auto *buffer = static_cast<uint8_t *>(host.mem_alloc(self->layout.frame_size, module_name));
    host.init_420p(&self->layout, self->w, self->h, buffer);
    self->layout.interlaced = self->il;

    stream_420p::announce_import(ctx, self->w, self->h, self->fps, self->fps_div, self->mpeg1, self->il);
    ctx->process_image = process_image;
    ctx->close = close;
    return 1;
}

}  // namespace

void register_import_420p() {
    fyrn_reg_import(module_name, init, static_cast<int>(sizeof(import_420p)), help);
}
