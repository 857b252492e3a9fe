// Telecined clips edited after the telecine: fields cut away at chosen
// points, sections of plain interlaced video cut in, drawings held for
// several film frames and fine still detail, with the ground truth of which
// picture every field shows.
#include <algorithm>
#include <cstdio>
#include <map>

#include "clipgen.h"

namespace clipgen {

namespace {

// Pictures of the 3:2 field sequence A A B B B C C D D D: the picture of
// each field of one ten-field turn.
constexpr int pattern[10] = {0, 0, 1, 1, 1, 2, 2, 3, 3, 3};

// Scene time of video field i: far from the film's, so that its moments
// are not film pictures; the scene moves on by one step a field.
constexpr int64_t video_time = 1000001;

// Copies one field of a frame: its luma rows and its chroma lines, those
// whose index has the field's parity (0 top, 1 bottom).
void put_field(frame420 &out, const frame420 &from, int parity) {
    const std::size_t w = static_cast<std::size_t>(out.w), cw = static_cast<std::size_t>(out.cw);
    const int h = out.h, ch = out.ch;
    for (int y = parity; y < h; y += 2) std::copy_n(from.bytes.data() + y * w, w, out.bytes.data() + y * w);
    const std::size_t luma = w * static_cast<std::size_t>(h);
    for (int p = 0; p < 2; ++p)
        for (int k = parity; k < ch; k += 2) {
            const std::size_t at = luma + (static_cast<std::size_t>(p) * ch + static_cast<std::size_t>(k)) * cw;
            std::copy_n(from.bytes.data() + at, cw, out.bytes.data() + at);
        }
}

uint32_t next_random(uint32_t &state) {
    state = state * 1664525U + 1013904223U;
    return state >> 8;
}

}  // namespace

bool parse_edits(std::string_view text, uint32_t seed, std::vector<field_cut> &cuts) {
    auto number = [](std::string_view s, int64_t &out) {
        if (s.empty()) return false;
        out = 0;
        for (const char c : s) {
            if (c < '0' || c > '9' || out > 1000000000) return false;
            out = out * 10 + (c - '0');
        }
        return true;
    };
    if (text.substr(0, 7) == "random:") {
        int64_t count = 0;
        if (!number(text.substr(7), count) || count > 10000) return false;
        // Edits a few seconds apart, each cutting 1 to 9 fields.
        uint32_t state = seed * 2246822519U + 7;
        int64_t at = 0;
        for (int64_t e = 0; e < count; ++e) {
            at += 20 + next_random(state) % 60;
            cuts.push_back({at, 1 + static_cast<int64_t>(next_random(state) % 9)});
        }
        return true;
    }
    while (!text.empty()) {
        const size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        const size_t colon = item.find(':');
        field_cut cut{};
        if (colon == std::string_view::npos || !number(item.substr(0, colon), cut.at) ||
            !number(item.substr(colon + 1), cut.drop))
            return false;
        cuts.push_back(cut);
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    }
    std::sort(cuts.begin(), cuts.end(), [](const field_cut &a, const field_cut &b) { return a.at < b.at; });
    return true;
}

bool parse_ranges(std::string_view text, std::vector<frame_span> &spans) {
    while (!text.empty()) {
        const size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        const size_t dash = item.find('-');
        frame_span span{};
        int64_t *ends[2] = {&span.first, &span.end};
        const std::string_view parts[2] = {item.substr(0, dash),
                                           dash == std::string_view::npos ? std::string_view{} : item.substr(dash + 1)};
        for (int k = 0; k < 2; ++k) {
            if (parts[k].empty()) return false;
            int64_t v = 0;
            for (const char c : parts[k]) {
                if (c < '0' || c > '9' || v > 1000000000) return false;
                v = v * 10 + (c - '0');
            }
            *ends[k] = v;
        }
        if (span.end < span.first) return false;
        ++span.end;  // given inclusive
        spans.push_back(span);
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    }
    return true;
}

edited_clip::edited_clip(const edit_options &options) : o_(options) {}

edited_clip::key edited_clip::field_key(int64_t slot) {
    // Fields are laid out slot by slot, so the film's source position only
    // ever moves forward.
    const int64_t frame = slot / 2;
    for (const frame_span &v : o_.video)
        if (frame >= v.first && frame < v.end) return {true, slot};
    while (next_cut_ < o_.cuts.size() && o_.cuts[next_cut_].at <= source_) {
        source_ = std::max(source_, o_.cuts[next_cut_].at + o_.cuts[next_cut_].drop);
        ++next_cut_;
    }
    const int64_t s = source_++ + 2 * o_.phase;
    return {false, 4 * (s / 10) + pattern[s % 10]};
}

int64_t edited_clip::drawing_of(const key &k) const {
    if (k.video) return -1 - k.index;
    return k.index / std::max(o_.hold, 1);
}

void edited_clip::render(frame420 &out, const key &k) {
    picture pic;
    pic.resize(o_.w, o_.h);
    const int64_t hold = std::max(o_.hold, 1);
    const int64_t t = k.video ? video_time + k.index : 2 * (k.index / hold * hold);
    if (o_.colour) {
        render_colour(pic, t, o_.seed);
    } else {
        render_scene(pic, t, o_.seed);
    }
    if (o_.detail) add_fine_detail(pic);
    if (o_.subsampling) {
        pack_planar(out, pic, o_.subsampling);
    } else {
        pack_progressive(out, pic);
    }
}

int edited_clip::picture_index(const key &k, bool &fresh) {
    const auto found = index_.find({k.video, k.index});
    fresh = found == index_.end();
    if (!fresh) return found->second;
    const int index = static_cast<int>(index_.size());
    index_[{k.video, k.index}] = index;
    return index;
}

bool edited_clip::frame(frame420 &out, int64_t n, std::FILE *truth, std::FILE *pictures) {
    key keys[2];  // top, bottom
    // The first field in time takes the even slot.
    const int first = o_.bff ? 1 : 0;
    keys[first] = field_key(2 * n);
    keys[1 - first] = field_key(2 * n + 1);
    frame420 other;
    const int s = o_.subsampling;
    out.resize(o_.w, o_.h, s ? o_.w / s : o_.w / 2, s ? o_.h : o_.h / 2);
    int index[2];
    for (int parity = 0; parity < 2; ++parity) {
        bool fresh = false;
        index[parity] = picture_index(keys[parity], fresh);
        render(other, keys[parity]);
        if (fresh && pictures && std::fwrite(other.bytes.data(), 1, other.bytes.size(), pictures) != other.bytes.size())
            return false;
        put_field(out, other, parity);
    }
    if (truth) {
        if (n == 0)
            std::fprintf(truth, "# frame, then for the top and the bottom field: picture, drawing, film or video\n");
        std::fprintf(truth, "%lld", static_cast<long long>(n));
        for (int parity = 0; parity < 2; ++parity)
            std::fprintf(truth, " %d %lld %s", index[parity], static_cast<long long>(drawing_of(keys[parity])),
                         keys[parity].video ? "video" : "film");
        std::fprintf(truth, "\n");
    }
    return true;
}

void add_fine_detail(picture &pic) {
    // Thin horizontal stripes, one row each: in a clean frame they comb as
    // much as a woven pair of different pictures does at a moving outline.
    const int x1 = pic.w * 2 / 5, y0 = pic.h / 16, y1 = pic.h / 2;
    for (int y = y0; y < y1; ++y)
        for (int x = 0; x < x1; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * pic.w + x;
            pic.y[i] = static_cast<uint8_t>(y & 1 ? 70 : 190);
            pic.cb[i] = 128;
            pic.cr[i] = 128;
        }
}

}  // namespace clipgen
