// 422p, 411p and 444p exports: each frame's chroma narrowed back to the
// format, written raw to standard output; one module per row of the table
// of formats. mpeg1 where the format has a horizontal choice; no il, since
// there is no vertical chroma step.
#include <cstddef>
#include <cstdio>
#include <string_view>

#include "host/fyrn.h"
#include "image/formats.h"
#include "modules/stream_420p.h"

namespace {

struct export_planar {
    int mpeg1;
    stream_420p::output out;
    fyrn_planar layout;
};

constexpr int format_422 = 1, format_411 = 2, format_444 = 3;

void help_mpeg1(const fyrn_param *row, const fyrn_printer *p) {
    p->print_bool(row->name, "Sample position of downsampled chroma planes", "", row->def,
                  "- assume MPEG-2 sample position;", "- assume MPEG-1 sample position.");
}
void help_mpeg1_411(const fyrn_param *row, const fyrn_printer *p) {
    p->print_bool(row->name, "Sample position of downsampled chroma planes", "", row->def,
                  "- co-sited chroma (DV);", "- centred chroma.");
}

constexpr fyrn_param params_422[] = {
    {"mpeg1", 0, offsetof(export_planar, mpeg1), help_mpeg1},
    {nullptr, 0, 0, nullptr},
};
constexpr fyrn_param params_411[] = {
    {"mpeg1", 0, offsetof(export_planar, mpeg1), help_mpeg1_411},
    {nullptr, 0, 0, nullptr},
};
constexpr fyrn_param params_444[] = {{nullptr, 0, 0, nullptr}};

const fyrn_param *params_of(int index) {
    return index == format_422 ? params_422 : index == format_411 ? params_411 : params_444;
}

const char *name_of(int index) { return formats::table[index].name.data(); }

template <int index>
void help(const fyrn_printer *p) {
    const std::string_view name = formats::table[index].name;
    char title[64];
    std::snprintf(title, sizeof title, "Export raw frames in the planar %.*s color space",
                  static_cast<int>(name.size()), name.data());
    // A table with no row but its end shows no parameter section.
    const fyrn_param *params = params_of(index);
    p->print_module(name_of(index), fyrn_version, fyrn_author, title,
                    "The frames are written to the standard output.", params->name ? params : nullptr);
}

template <int index>
int process_image(fyrn_ctx *ctx, fyrn_image *image) {
    auto *self = static_cast<export_planar *>(ctx->priv);
    if (self->out.failed) return 0;  // reported once already
    ctx->services.to_planar(&self->layout, image, self->mpeg1);
    return stream_420p::write_frame(ctx, name_of(index), self->layout.y_plane, self->layout.frame_size, self->out);
}

template <int index>
int close(fyrn_ctx *ctx) {
    auto *self = static_cast<export_planar *>(ctx->priv);
    ctx->services.mem_free(self->layout.y_plane);
    self->layout.y_plane = nullptr;
    return stream_420p::finish_output(ctx, name_of(index), self->out);
}

template <int index>
int init(fyrn_ctx *ctx) {
    auto *self = static_cast<export_planar *>(ctx->priv);
    const fyrn_host &host = ctx->services;
    const formats::format &f = formats::table[index];
    const char *name = name_of(index);
    if (!host.parse_args(self, ctx->args, params_of(index), name)) return 0;
    int no_interlace = 0;
    if (!stream_420p::check_export(host, name, f, ctx->width, ctx->height, 0, no_interlace)) return 0;
    host.init_planar(&self->layout, f.chroma_format, ctx->width, ctx->height, nullptr);
    auto *buffer = static_cast<uint8_t *>(host.mem_alloc(self->layout.frame_size, name));
    host.init_planar(&self->layout, f.chroma_format, ctx->width, ctx->height, buffer);
    ctx->process_image = process_image<index>;
    ctx->close = close<index>;
    return 1;
}

template <int index>
void register_one() {
    static_assert(formats::table[index].y_shift == 0);
    fyrn_reg_export(name_of(index), init<index>, static_cast<int>(sizeof(export_planar)), help<index>);
}

}  // namespace

void register_export_planar() {
    register_one<format_422>();
    register_one<format_411>();
    register_one<format_444>();
}
