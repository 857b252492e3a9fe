// Hybrid clips: telecined film sections cut in the 30i domain (each may
// start anywhere in the 3:2 pattern, leaving orphan fields at the cuts),
// sections of 30 distinct progressive pictures a second, and a credits
// crawl, one after the other. Every picture carries its number as a bar
// code in its top rows, read from each field apart, so that a script can
// tell from an output frame which picture (or which two) it shows; the
// truth file gives each frame's pictures and each picture's true time.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>

#include "clipgen.h"

namespace clipgen {

namespace {

constexpr int code_bits = 16;
constexpr int code_cell = 8;  // cells of 8 x 8 samples: four rows of each field

// Bar code of picture id in the luma of the top rows: a white start cell,
// 16 bits from the highest, a black end cell.
void stamp_code(frame420 &f, int id) {
    const int cells = code_bits + 2;
    for (int c = 0; c < cells; ++c) {
        const bool on = c == 0 ? true : c == cells - 1 ? false : (id >> (code_bits - c)) & 1;
        for (int y = 0; y < code_cell && y < f.h; ++y)
            for (int x = c * code_cell; x < (c + 1) * code_cell && x < f.w; ++x)
                f.luma()[static_cast<std::size_t>(y) * f.w + x] = on ? 235 : 16;
    }
    const int cw = f.w / 2;
    for (int y = 0; y < code_cell / 2; ++y)
        for (int x = 0; x < std::min(cw, cells * code_cell / 2); ++x) {
            f.cb()[static_cast<std::size_t>(y) * cw + x] = 128;
            f.cr()[static_cast<std::size_t>(y) * cw + x] = 128;
        }
}

// Scrolling lines of "text": bars of varying length, light on dark, moved
// up by three rows a picture.
void render_credits(picture &pic, int64_t k, uint32_t seed) {
    std::fill(pic.y.begin(), pic.y.end(), 24);
    std::fill(pic.cb.begin(), pic.cb.end(), 128);
    std::fill(pic.cr.begin(), pic.cr.end(), 128);
    const int64_t scroll = 3 * k;
    for (int y = 0; y < pic.h; ++y) {
        const int64_t line = (y + scroll) / 14, in_line = (y + scroll) % 14;
        if (in_line >= 9) continue;  // the gap between lines
        uint32_t h = static_cast<uint32_t>(line) * 2654435761u ^ seed;
        h ^= h >> 13;
        const int left = pic.w / 8 + static_cast<int>(h % static_cast<uint32_t>(pic.w / 8 + 1));
        const int right = pic.w - pic.w / 8 - static_cast<int>((h >> 8) % static_cast<uint32_t>(pic.w / 4 + 1));
        for (int x = left; x < right; ++x) {
            // Letters: short gaps between strokes.
            const uint32_t g = (static_cast<uint32_t>(x / 3) * 2246822519u) ^ h;
            if ((g >> 7) % 5 == 0) continue;
            pic.y[static_cast<std::size_t>(y) * pic.w + x] = 225;
        }
    }
}

void copy_field(frame420 &out, const frame420 &from, int parity) {
    const std::size_t w = static_cast<std::size_t>(out.w), cw = w / 2;
    const int h = out.h, ch = h / 2;
    for (int y = parity; y < h; y += 2)
        std::copy_n(from.bytes.data() + y * w, w, out.bytes.data() + y * w);
    const std::size_t luma = w * static_cast<std::size_t>(h);
    for (int p = 0; p < 2; ++p)
        for (int k = parity; k < ch; k += 2) {
            const std::size_t at = luma + (static_cast<std::size_t>(p) * ch + static_cast<std::size_t>(k)) * cw;
            std::copy_n(from.bytes.data() + at, cw, out.bytes.data() + at);
        }
}

// Picture of the 3:2 pattern that field q (counted from the pattern's
// start) shows: A A B B B C C D D D, four pictures in ten fields.
int64_t pattern_picture(int64_t q) {
    static constexpr int of[10] = {0, 0, 1, 1, 1, 2, 2, 3, 3, 3};
    return 4 * (q / 10) + of[q % 10];
}

}  // namespace

bool parse_hybrid(std::string_view text, std::vector<hybrid_section> &out) {
    out.clear();
    while (!text.empty()) {
        const size_t comma = text.find(',');
        std::string item(text.substr(0, comma));
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        hybrid_section s{};
        char kind[16] = {};
        int frames = 0, phase = 0, used = 0;
        const int got = std::sscanf(item.c_str(), "%15[a-z]:%d%n:%d%n", kind, &frames, &used, &phase, &used);
        if (got < 2 || used != static_cast<int>(item.size()) || frames < 1 || frames > 1000000) return false;
        const std::string_view k = kind;
        if (k == "film") s.kind = hybrid_section::film;
        else if (k == "video") s.kind = hybrid_section::video;
        else if (k == "credits") s.kind = hybrid_section::credits;
        else if (k == "detail") s.kind = hybrid_section::detail;
        else if (k == "interlaced") s.kind = hybrid_section::interlaced;
        else return false;
        if (got == 3 && (s.kind != hybrid_section::film || phase < 0 || phase > 4)) return false;
        s.frames = frames;
        s.phase = phase;
        out.push_back(s);
    }
    return !out.empty();
}

hybrid_clip::hybrid_clip(std::vector<hybrid_section> sections, int w, int h, uint32_t seed, bool bff)
    : sections_(std::move(sections)), seed_(seed), bff_(bff) {
    pic_.resize(w, h);
    b_.resize(w, h);
    int64_t start = 0;
    int id = 0;
    for (hybrid_section &s : sections_) {
        s.start = start;
        s.first_id = id;
        if (s.kind == hybrid_section::film) {
            const int64_t q0 = 2 * s.phase;
            id += static_cast<int>(pattern_picture(q0 + 2 * s.frames - 1) - pattern_picture(q0) + 1);
        } else if (s.kind == hybrid_section::interlaced) {
            id += 2 * s.frames;
        } else {
            id += s.frames;
        }
        start += s.frames;
    }
    frames_ = start;
}

// Picture `local` of section s as a progressive 420p frame, coded.
void hybrid_clip::picture_frame(frame420 &out, const hybrid_section &s, int64_t local) {
    const uint32_t seed = seed_ * 7919u + static_cast<uint32_t>(&s - sections_.data()) * 104729u;
    if (s.kind == hybrid_section::detail || s.kind == hybrid_section::interlaced) {
        if (life_of_ != &s) {
            life_ = std::make_unique<life_cells>(pic_.w, pic_.h, seed);
            life_of_ = &s;
        }
        render_life(pic_, *life_, local);
    } else if (s.kind == hybrid_section::credits) {
        render_credits(pic_, local, seed);
    } else {
        render_scene(pic_, 2 * local, seed);
    }
    pack_progressive(out, pic_);
    stamp_code(out, static_cast<int>(s.first_id + local));
}

void hybrid_clip::frame(frame420 &out, int64_t n, std::FILE *truth) {
    const hybrid_section *s = &sections_.back();
    for (const hybrid_section &t : sections_)
        if (n < t.start + t.frames) {
            s = &t;
            break;
        }
    const int64_t local = n - s->start;
    int64_t top = local, bottom = local;
    if (s->kind == hybrid_section::film) {
        // Fields in time order: the earlier one is the top field, or the
        // bottom field with bff.
        const int64_t q0 = 2 * s->phase, base = pattern_picture(q0);
        const int64_t early = pattern_picture(q0 + 2 * local) - base;
        const int64_t late = pattern_picture(q0 + 2 * local + 1) - base;
        top = bff_ ? late : early;
        bottom = bff_ ? early : late;
    } else if (s->kind == hybrid_section::interlaced) {
        // Each field its own moment, the earlier one first.
        top = bff_ ? 2 * local + 1 : 2 * local;
        bottom = bff_ ? 2 * local : 2 * local + 1;
    }
    picture_frame(out, *s, top);
    if (bottom != top) {
        picture_frame(b_, *s, bottom);
        copy_field(out, b_, 1);
    }
    if (!truth) return;
    static constexpr const char *kinds[] = {"film", "video", "credits", "detail", "interlaced"};
    if (n == 0) std::fprintf(truth, "# clipgen hybrid truth 1\n# F frame section top bottom\n# P picture time_q\n");
    std::fprintf(truth, "F\t%" PRId64 "\t%s\t%" PRId64 "\t%" PRId64 "\n", n + 1, kinds[s->kind], s->first_id + top,
                 s->first_id + bottom);
    // Each picture once, with its true time in quarters of the frame
    // period: film pictures 5 quarters apart from the pattern's start (which
    // lies phase frames before the section), video pictures 4. A film
    // picture that a cut took a field of is at the time of its first field
    // left: it cannot show before that, and where its third field went, the
    // quarter it was due after its first is gone with it.
    auto emit = [&](int64_t local_pic) {
        int64_t q;
        if (s->kind == hybrid_section::film) {
            const int64_t abs = local_pic + pattern_picture(2 * s->phase);
            q = 4 * (s->start - s->phase) + 5 * abs;
            static constexpr int first_field[4] = {0, 2, 5, 7}, fields[4] = {2, 3, 2, 3};
            const int64_t first = 10 * (abs / 4) + first_field[abs % 4], last = first + fields[abs % 4] - 1;
            const int64_t q0 = 2 * s->phase, q_end = q0 + 2 * s->frames - 1;
            if (first < q0 || last > q_end) q = 4 * (s->start - s->phase) + 2 * std::max(first, q0);
        } else if (s->kind == hybrid_section::interlaced) {
            q = 4 * s->start + 2 * local_pic;
        } else {
            q = 4 * (s->start + local_pic);
        }
        std::fprintf(truth, "P\t%" PRId64 "\t%" PRId64 "\n", s->first_id + local_pic, q);
    };
    const int64_t newest = std::max(top, bottom);
    const int64_t previous_newest = [&] {
        if (local == 0) return int64_t{-1};
        if (s->kind == hybrid_section::interlaced) return 2 * local - 1;
        if (s->kind != hybrid_section::film) return local - 1;
        const int64_t q0 = 2 * s->phase, base = pattern_picture(q0);
        return pattern_picture(q0 + 2 * local - 1) - base;
    }();
    for (int64_t p = previous_newest + 1; p <= newest; ++p) emit(p);
}

}  // namespace clipgen
