#include "clipgen.h"

namespace clipgen {

// Four progressive frames A B C D become five: AA BB BC CD DD (top field
// first), so each group of five holds one combed pair. A field takes its
// luma rows and its chroma lines (those of the same parity) from its frame.
void telecine_frame(frame420 &out, int64_t n, int phase, uint32_t seed) {
    static constexpr int top_of[5] = {0, 1, 1, 2, 3};
    static constexpr int bottom_of[5] = {0, 1, 2, 3, 3};
    const int64_t m = n + phase;
    const int64_t group = m / 5;
    const int slot = static_cast<int>(m % 5);
    const int w = out.w, h = out.h;
    picture pic;
    frame420 top, bottom;
    pic.resize(w, h);
    render_scene(pic, 2 * (4 * group + top_of[slot]), seed);
    pack_progressive(top, pic);
    pic.resize(w, h);
    render_scene(pic, 2 * (4 * group + bottom_of[slot]), seed);
    pack_progressive(bottom, pic);
    out.resize(w, h);
    const int cw = w / 2;
    for (int y = 0; y < h; ++y) {
        const frame420 &f = y & 1 ? bottom : top;
        for (int x = 0; x < w; ++x) out.bytes[static_cast<std::size_t>(y) * w + x] = f.bytes[static_cast<std::size_t>(y) * w + x];
    }
    const std::size_t luma = static_cast<std::size_t>(w) * h;
    for (int p = 0; p < 2; ++p)
        for (int k = 0; k < h / 2; ++k) {
            const frame420 &f = k & 1 ? bottom : top;
            const std::size_t at = luma + static_cast<std::size_t>(p) * cw * (h / 2) + static_cast<std::size_t>(k) * cw;
            for (int i = 0; i < cw; ++i) out.bytes[at + i] = f.bytes[at + i];
        }
}

}  // namespace clipgen
