#include <algorithm>

#include "clipgen.h"

namespace clipgen {

namespace {

// The progressive 420p frame of picture j of the scene: the same bytes as
// frame j of a plain progressive clip.
void picture_frame(frame420 &out, int64_t j, int w, int h, uint32_t seed) {
    picture pic;
    pic.resize(w, h);
    render_scene(pic, 2 * j, seed);
    pack_progressive(out, pic);
}

// Copies one field of a 420p frame: its luma rows and its chroma lines,
// those whose index has the field's parity.
void copy_field(frame420 &out, const frame420 &from, int parity) {
    const std::size_t w = static_cast<std::size_t>(out.w), cw = w / 2;
    const int h = out.h, ch = h / 2;
    const uint8_t *src = from.bytes.data();
    uint8_t *dst = out.bytes.data();
    for (int y = parity; y < h; y += 2) std::copy_n(src + y * w, w, dst + y * w);
    const std::size_t luma = w * static_cast<std::size_t>(h);
    for (int p = 0; p < 2; ++p)
        for (int k = parity; k < ch; k += 2) {
            const std::size_t at = luma + (static_cast<std::size_t>(p) * ch + static_cast<std::size_t>(k)) * cw;
            std::copy_n(src + at, cw, dst + at);
        }
}

}  // namespace

// Four progressive pictures A B C D become five frames AA BB BC CD DD (top
// field first, the first letter the top field): each group of five holds
// one combed pair, BC and CD, whose middle fields weave back into C. The
// fields are woven on the 420p frames themselves, chroma lines following
// their fields, so weaving BC's bottom field with CD's top field gives C's
// 420p bytes back exactly. Bottom field first, the same field sequence
// gives AA BB CB DC DD: the pair CB, DC weaves CB's top field with DC's
// bottom field into C.
void telecine_pictures(int64_t n, int phase, bool bottom_first, int64_t &top, int64_t &bottom) {
    static constexpr int early_of[5] = {0, 1, 1, 2, 3};
    static constexpr int late_of[5] = {0, 1, 2, 3, 3};
    const int64_t m = n + phase;
    const int64_t first = 4 * (m / 5);
    const int slot = static_cast<int>(m % 5);
    top = first + (bottom_first ? late_of[slot] : early_of[slot]);
    bottom = first + (bottom_first ? early_of[slot] : late_of[slot]);
}

void telecine_frame(frame420 &out, int64_t n, int phase, uint32_t seed, bool bottom_first) {
    int64_t top = 0, bottom = 0;
    telecine_pictures(n, phase, bottom_first, top, bottom);
    picture_frame(out, top, out.w, out.h, seed);
    if (bottom != top) {
        frame420 other;
        picture_frame(other, bottom, out.w, out.h, seed);
        copy_field(out, other, 1);
    }
}

}  // namespace clipgen
