// edgeclean: cartoon-oriented edge denoise filter.
//
// Composite video leaves 'dot crawl' along sharp outlines: a checkerboard
// pattern in the luma. Every inner row is searched for vertical edges (steep
// five-pixel transitions in luma or chroma); the luma is then smoothed in a
// band before each edge, across the edge (across a whole thin line when a
// second transition follows closely) and in a band after it. Smoothing is
// mostly vertical and only mixes pixels similar in all three planes, so the
// outlines themselves stay sharp. Only the luma plane changes.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "host/fyrn.h"

namespace {

constexpr const char *module_name = "edgeclean";

// A plane whose level is above this takes no part in the edge search.
constexpr int max_search_level = 254;

struct edgeclean_priv {
    int denoise;
    int edge_l;
    int edge_c;
    int noise_width;
    int line_width;
    int const_l;
    int show;
    // One block: the pass result (width * height), then four rows of scratch
    // for the search (three five-pixel difference rows and the peak row).
    uint8_t *work;
};

void help_denoise(const fyrn_param *row, const fyrn_printer *printer) {
    printer->print_int(row->name, "Number of denoise passes",
                       "The bigger values will cause slower processing.", row->def, 1, INT32_MAX);
}

void help_edge_l(const fyrn_param *row, const fyrn_printer *printer) {
    printer->print_int(row->name, "Initial luma edge level (the pixel values difference)", "",
                       row->def, 0, 255);
}

void help_edge_c(const fyrn_param *row, const fyrn_printer *printer) {
    printer->print_int(row->name, "Chroma edge level (the pixel values difference)", "", row->def,
                       0, 255);
}

void help_noise_width(const fyrn_param *row, const fyrn_printer *printer) {
    printer->print_int(row->name, "Width of the noisy area around edges (in pixels)",
                       "A denoise will be performed in this area.", row->def, 0, INT32_MAX);
}

void help_line_width(const fyrn_param *row, const fyrn_printer *printer) {
    printer->print_int(row->name, "Maximum thickness of the vertical lines (in pixels)", "",
                       row->def, 0, INT32_MAX);
}

void help_const_l(const fyrn_param *row, const fyrn_printer *printer) {
    printer->print_bool(row->name, "Don't alter edge_l during processing",
                        "By default edge_l is divided by 2 on each iteration,\n"
                        "until it reaches value of edge_c * 2.",
                        row->def, "- Lower edge_l on each iteration", "- Use constant edge_l");
}

void help_show(const fyrn_param *row, const fyrn_printer *printer) {
    printer->print_bool(row->name, "Show the edges instead of performing a denoise", "", row->def,
                        "- Perform a denoise", "- Mark the edges");
}

constexpr fyrn_param params[] = {
    {"denoise", 2, static_cast<int>(offsetof(edgeclean_priv, denoise)), help_denoise},
    {"edge_l", 96, static_cast<int>(offsetof(edgeclean_priv, edge_l)), help_edge_l},
    {"edge_c", 16, static_cast<int>(offsetof(edgeclean_priv, edge_c)), help_edge_c},
    {"noise_width", 4, static_cast<int>(offsetof(edgeclean_priv, noise_width)), help_noise_width},
    {"line_width", 16, static_cast<int>(offsetof(edgeclean_priv, line_width)), help_line_width},
    {"const_l", 0, static_cast<int>(offsetof(edgeclean_priv, const_l)), help_const_l},
    {"show", 0, static_cast<int>(offsetof(edgeclean_priv, show)), help_show},
    {nullptr, 0, 0, nullptr},
};

void help(const fyrn_printer *printer) {
    printer->print_module(module_name, fyrn_version, fyrn_author,
                          "Cartoon-oriented edge denoise filter",
                          "This filter performs spatial denoise around edges\n"
                          "in the luma plane. It is suitable for removing a 'dot crawl'\n"
                          "(checkerboard-like noise caused by composite video processing).",
                          params);
}

// What one pass reads: the frame's planes as they were when it began.
struct planes {
    const uint8_t *y;
    const uint8_t *cb;
    const uint8_t *cr;
    int width;
    int height;
};

struct pass_setup {
    int luma_level;    // a: luma search level and luma similarity bound
    int chroma_level;  // f: the same for both chroma planes
    int noise_width;
    int line_width;
    bool mark;
};

// One plane taking part in the search, with its row of five-pixel differences.
struct search_plane {
    const uint8_t *plane;
    uint8_t *diff;
    int level;
};

inline int absdiff(int a, int b) { return a > b ? a - b : b - a; }

inline bool similar(const planes &f, int q, int o, int a, int c) {
    return absdiff(f.y[q], f.y[o]) <= a && absdiff(f.cb[q], f.cb[o]) <= c &&
           absdiff(f.cr[q], f.cr[o]) <= c;
}

// diff[x] = |row[x] - row[x + 5]| for the columns from .. to.
void diff5_row(const uint8_t *__restrict row, uint8_t *__restrict diff, int from, int to) {
    for (int x = from; x <= to; ++x) {
        const int a = row[x];
        const int b = row[x + 5];
        diff[x] = static_cast<uint8_t>(a > b ? a - b : b - a);
    }
}

// A peak is a five-pixel difference above the level that the next column does
// not exceed or equal. The first plane sets the peak row, the others add to it.
void peaks_row(const uint8_t *__restrict diff, int level, uint8_t *__restrict peaks, int from,
               int to, bool first) {
    const uint8_t lv = static_cast<uint8_t>(level);
    if (first) {
        for (int x = from; x <= to; ++x)
            peaks[x] = static_cast<uint8_t>((diff[x] > lv) & (diff[x] > diff[x + 1]));
    } else {
        for (int x = from; x <= to; ++x)
            peaks[x] |= static_cast<uint8_t>((diff[x] > lv) & (diff[x] > diff[x + 1]));
    }
}

// First column in from .. to with a peak in any plane, or -1. Edges are rare
// along a row, so the scan skips eight empty columns at a time.
int find_peak(const uint8_t *peaks, int from, int to) {
    int x = from;
    for (; x + 7 <= to; x += 8) {
        uint64_t word;
        std::memcpy(&word, peaks + x, sizeof word);
        if (word) break;
    }
    for (; x <= to; ++x)
        if (peaks[x]) return x;
    return -1;
}

// The column after the edge region that one plane sees starting at column g:
// past the rest of the first transition, a second peak within line_width
// closes a thin line.
int edge_end(const uint8_t *diff, int level, int g, int c, int line_width) {
    const int lim = line_width >= c - g ? c : g + line_width;
    int i = g + 1;
    while (i < lim && diff[i - 2] >= level) ++i;
    for (int k = i - 2; k <= lim - 4; ++k)
        if (diff[k] > level && diff[k] > diff[k + 1]) return k + 3;
    return g + 1;
}

// Both smoothers leave a pixel alone unless its upper and lower neighbours
// are similar; they report whether the result differs from the pass input.
bool band_smooth(const planes &f, uint8_t *work, int q, int a, int c) {
    const int w = f.width;
    if (!similar(f, q, q - w, a, c) || !similar(f, q, q + w, a, c)) return false;
    const uint8_t *y = f.y;
    int v;
    if (similar(f, q, q - 1, a, c) && similar(f, q, q + 1, a, c))
        v = (y[q - 1] + 4 * y[q] + y[q + 1] + y[q - w] + y[q + w] + 4) >> 3;
    else
        v = (y[q - w] + 2 * y[q] + y[q + w] + 2) >> 2;
    work[q] = static_cast<uint8_t>(v);
    return v != y[q];
}

// Across the edge one similar side neighbour is enough to be taken in.
bool edge_smooth(const planes &f, uint8_t *work, int q, int a, int c) {
    const int w = f.width;
    if (!similar(f, q, q - w, a, c) || !similar(f, q, q + w, a, c)) return false;
    const uint8_t *y = f.y;
    int s = y[q - w] + 2 * y[q] + y[q + w];
    int n = 4;
    if (similar(f, q, q - 1, a, c)) {
        s += y[q] + y[q - 1];
        n += 2;
    }
    if (similar(f, q, q + 1, a, c)) {
        s += y[q] + y[q + 1];
        n += 2;
    }
    const int v = (s + n / 2) / n;
    work[q] = static_cast<uint8_t>(v);
    return v != y[q];
}

// One pass over the inner rows: reads f, writes into work (which holds a copy
// of f's luma), returns whether work now differs from f's luma.
bool edge_pass(const planes &f, uint8_t *work, uint8_t *scratch, const pass_setup &s) {
    const int w = f.width;
    const int h = f.height;
    const int nw = s.noise_width > 2 ? s.noise_width : 2;
    // Every row's search window is empty unless 2 * nw + 3 <= width; this
    // also keeps every column below within the row and free of overflow.
    if (h < 3 || 2 * int64_t{nw} + 3 > w) return false;

    search_plane sp[3];
    int count = 0;
    if (s.luma_level <= max_search_level) sp[count++] = {f.y, scratch, s.luma_level};
    if (s.chroma_level <= max_search_level) {
        sp[count++] = {f.cb, scratch + w, s.chroma_level};
        sp[count++] = {f.cr, scratch + 2 * w, s.chroma_level};
    }
    if (count == 0) return false;
    uint8_t *peaks = scratch + 3 * w;

    // Columns of a row: edges are searched from first_k, the search limit is c.
    const int first_k = nw - 2;
    const int c = w - nw - 1;
    const int last_k = c - 4;
    const int a = s.luma_level;
    const int fc = s.chroma_level;
    bool changed = false;

    for (int r = 1; r <= h - 2; ++r) {
        const int base = r * w;
        for (int i = 0; i < count; ++i) {
            diff5_row(sp[i].plane + base, sp[i].diff, first_k, last_k + 1);
            peaks_row(sp[i].diff, sp[i].level, peaks, first_k, last_k, i == 0);
        }
        int start = nw;
        while (start - 2 <= last_k) {
            const int k = find_peak(peaks, start - 2, last_k);
            if (k < 0) break;
            const int g = k + 2;
            int l = g + 1;
            for (int i = 0; i < count; ++i) {
                const int end = edge_end(sp[i].diff, sp[i].level, g, c, s.line_width);
                if (end > l) l = end;
            }
            if (s.mark) {
                changed |= f.y[base + g] != 255 || f.y[base + l] != 255;
                work[base + g] = 255;
                work[base + l] = 255;
            } else {
                for (int q = base + g - s.noise_width; q < base + g; ++q)
                    changed |= band_smooth(f, work, q, a, fc);
                for (int q = base + g; q <= base + l; ++q) changed |= edge_smooth(f, work, q, a, fc);
                for (int q = base + l + 1; q <= base + l + s.noise_width; ++q)
                    changed |= band_smooth(f, work, q, a, fc);
            }
            start = l + s.noise_width + 1;
        }
    }
    return changed;
}

int process_image(fyrn_ctx *ctx, fyrn_image *image) {
    auto *p = static_cast<edgeclean_priv *>(ctx->priv);
    const planes f{image->y_plane, image->cb_plane, image->cr_plane, image->width, image->height};
    uint8_t *work = p->work;
    uint8_t *scratch = work + image->plane_size;
    pass_setup s{p->edge_l, p->edge_c, p->noise_width, p->line_width, false};

    std::memcpy(work, image->y_plane, image->plane_size);
    for (int pass = 1; pass < p->denoise; ++pass) {
        const bool changed = edge_pass(f, work, scratch, s);
        if (changed) std::memcpy(image->y_plane, work, image->plane_size);
        const int next = !p->const_l && s.luma_level >= 4 * p->edge_c ? s.luma_level / 2
                                                                       : s.luma_level;
        // A pass that changed nothing at a level that stays put would repeat
        // itself exactly in every remaining pass.
        if (!changed && next == s.luma_level) break;
        s.luma_level = next;
    }
    s.mark = p->show != 0;
    if (edge_pass(f, work, scratch, s)) std::memcpy(image->y_plane, work, image->plane_size);
    return ctx->out_image(ctx, image);
}

int release(fyrn_ctx *ctx) {
    auto *p = static_cast<edgeclean_priv *>(ctx->priv);
    ctx->services.mem_free(p->work);
    p->work = nullptr;
    return 1;
}

int m_init(fyrn_ctx *ctx) {
    auto *p = static_cast<edgeclean_priv *>(ctx->priv);
    const auto &sv = ctx->services;
    if (!sv.parse_args(p, ctx->args, params, module_name)) return 0;
    if (p->denoise < 1) {
        sv.log_error("[%s] Error: 'denoise' too small (%d < 1)!\n", module_name, p->denoise);
        return 0;
    }
    if (p->edge_l < 0 || p->edge_l > 255) {
        sv.log_error("[%s] Error: 'edge_l' out of range (%d not in %d ... %d)!\n", module_name,
                     p->edge_l, 0, 255);
        return 0;
    }
    if (p->edge_c < 0 || p->edge_c > 255) {
        sv.log_error("[%s] Error: 'edge_c' out of range (%d not in %d ... %d)!\n", module_name,
                     p->edge_c, 0, 255);
        return 0;
    }
    if (p->noise_width < 0) {
        sv.log_error("[%s] Error: 'noise_width' can't be negative!\n", module_name);
        return 0;
    }
    if (p->line_width < 0) {
        sv.log_error("[%s] Error: 'line_width' can't be negative!\n", module_name);
        return 0;
    }

    const int64_t plane = int64_t{ctx->width} * ctx->height;
    const int64_t scratch = 4 * int64_t{ctx->width};
    const int size = ctx->width < 0 || ctx->height < 0 ? fyrn_size_overflow : fyrn_size(plane + scratch);
    p->work = static_cast<uint8_t *>(sv.mem_alloc(size, module_name));
    ctx->process_image = process_image;
    ctx->close = release;
    return 1;
}

}  // namespace

void register_edgeclean() {
    fyrn_reg_filter(module_name, m_init, static_cast<int>(sizeof(edgeclean_priv)), help);
}
