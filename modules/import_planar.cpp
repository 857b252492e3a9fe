// 422p, 411p and 444p imports: raw planar frames of the chroma formats
// with every chroma line, one module per row of the table of formats. They
// take the 420p import's parameters where they apply: no il, since there
// is no vertical chroma step, and mpeg1 only where the format has a
// horizontal choice. Frames are marked interlaced, top field first, as the
// 420p import's are by default.
#include <climits>
#include <cstddef>
#include <cstdio>
#include <string_view>

#include "host/fyrn.h"
#include "image/formats.h"
#include "image/y4m.h"
#include "modules/stream_420p.h"

namespace {

struct import_planar {
    int w;
    int h;
    int mpeg1;
    int fps;
    int fps_div;
    const formats::format *format;
    fyrn_planar layout;
};

constexpr int format_422 = 1, format_411 = 2, format_444 = 3;

void help_w(const fyrn_param *row, const fyrn_printer *p) {
    p->print_int(row->name, "Frame width", "The frame width must be even.", row->def, 2, INT_MAX);
}
void help_w4(const fyrn_param *row, const fyrn_printer *p) {
    p->print_int(row->name, "Frame width", "The frame width must be a multiple of 4.", row->def, 4, INT_MAX);
}
void help_h(const fyrn_param *row, const fyrn_printer *p) {
    p->print_int(row->name, "Frame height", "The frame height must be even.", row->def, 2, INT_MAX);
}
void help_mpeg1(const fyrn_param *row, const fyrn_printer *p) {
    p->print_bool(row->name, "Sample position of chroma planes", "", row->def,
                  "- assume MPEG-2 sample position;", "- assume MPEG-1 sample position.");
}
void help_mpeg1_411(const fyrn_param *row, const fyrn_printer *p) {
    p->print_bool(row->name, "Sample position of chroma planes", "", row->def,
                  "- assume co-sited chroma (DV);", "- assume centred chroma.");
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

constexpr fyrn_param w_row{"w", 0, offsetof(import_planar, w), help_w};
constexpr fyrn_param h_row{"h", 0, offsetof(import_planar, h), help_h};
constexpr fyrn_param fps_row{"fps", 25, offsetof(import_planar, fps), help_fps};
constexpr fyrn_param fps_div_row{"fps_div", 1, offsetof(import_planar, fps_div), help_fps_div};
constexpr fyrn_param end_row{nullptr, 0, 0, nullptr};

constexpr fyrn_param params_422[] = {
    w_row, h_row, {"mpeg1", 0, offsetof(import_planar, mpeg1), help_mpeg1}, fps_row, fps_div_row, end_row,
};
constexpr fyrn_param params_411[] = {
    {"w", 0, offsetof(import_planar, w), help_w4},
    h_row,
    {"mpeg1", 0, offsetof(import_planar, mpeg1), help_mpeg1_411},
    fps_row,
    fps_div_row,
    end_row,
};
constexpr fyrn_param params_444[] = {w_row, h_row, fps_row, fps_div_row, end_row};

const fyrn_param *params_of(int index) {
    return index == format_422 ? params_422 : index == format_411 ? params_411 : params_444;
}

// "422p" and the like: the table's names are NUL-terminated literals.
const char *name_of(int index) { return formats::table[index].name.data(); }

template <int index>
void help(const fyrn_printer *p) {
    const std::string_view name = formats::table[index].name;
    char title[64];
    std::snprintf(title, sizeof title, "Import raw frames in the planar %.*s color space",
                  static_cast<int>(name.size()), name.data());
    p->print_module(name_of(index), fyrn_version, fyrn_author, title,
                    "The frames are read from the standard input.", params_of(index));
}

int process_image(fyrn_ctx *ctx, fyrn_image *image) {
    auto *self = static_cast<import_planar *>(ctx->priv);
    const char *name = self->format->name.data();
    ++ctx->frame_num;
    const int size = self->layout.frame_size;
    const int got = ctx->services.read_input(self->layout.y_plane, size);
    if (got < 0) {
        ctx->services.log_error("[%s] Error: Frame %ld - read failed!\n", name, static_cast<long>(ctx->frame_num));
        return 0;
    }
    if (ctx->frame_num == 1 && got >= static_cast<int>(y4m::magic.size()) &&
        std::string_view(reinterpret_cast<const char *>(self->layout.y_plane), y4m::magic.size()) == y4m::magic) {
        ctx->services.log_error("[%s] Error: Input is a YUV4MPEG2 stream, use -i y4m!\n", name);
        return 0;
    }
    if (got < size) {
        // A frame that an interrupt cut short is no fault of the stream.
        if (got > 0 && !ctx->services.input_interrupted())
            ctx->services.log_warning("[%s] Warning: Frame %ld - partial frame read!\n", name,
                                      static_cast<long>(ctx->frame_num));
        return -1;
    }
    stream_420p::upsample(ctx->services, image, self->layout, self->mpeg1);
    return ctx->out_image(ctx, image);
}

int close(fyrn_ctx *ctx) {
    auto *self = static_cast<import_planar *>(ctx->priv);
    ctx->services.mem_free(self->layout.y_plane);
    self->layout.y_plane = nullptr;
    return 1;
}

template <int index>
int init(fyrn_ctx *ctx) {
    auto *self = static_cast<import_planar *>(ctx->priv);
    const fyrn_host &host = ctx->services;
    const formats::format &f = formats::table[index];
    const char *name = name_of(index);
    self->format = &f;
    if (!host.parse_args(self, ctx->args, params_of(index), name)) return 0;
    if (!stream_420p::check_import(host, name, f, self->w, self->h, 1, self->fps, self->fps_div)) return 0;
    host.init_planar(&self->layout, f.chroma_format, self->w, self->h, nullptr);
    auto *buffer = static_cast<uint8_t *>(host.mem_alloc(self->layout.frame_size, name));
    host.init_planar(&self->layout, f.chroma_format, self->w, self->h, buffer);
    self->layout.interlaced = 1;

    stream_420p::announce_import(ctx, self->w, self->h, self->fps, self->fps_div, self->mpeg1, 1, f.chroma_format);
    ctx->process_image = process_image;
    ctx->close = close;
    return 1;
}

template <int index>
void register_one() {
    static_assert(formats::table[index].y_shift == 0);
    fyrn_reg_import(name_of(index), init<index>, static_cast<int>(sizeof(import_planar)), help<index>);
}

}  // namespace

void register_import_planar() {
    register_one<format_422>();
    register_one<format_411>();
    register_one<format_444>();
}
