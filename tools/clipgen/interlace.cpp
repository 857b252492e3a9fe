#include "clipgen.h"

namespace clipgen {

void pack_fields(frame420 &out, const picture &top, const picture &bottom) {
    out.resize(top.w, top.h);
    const int w = top.w, cw = w / 2;
    for (int y = 0; y < top.h; ++y) {
        const picture &field = y & 1 ? bottom : top;
        for (int x = 0; x < w; ++x) out.luma()[static_cast<std::size_t>(y) * w + x] = field.y[static_cast<std::size_t>(y) * w + x];
    }
    // Chroma line k belongs to field k & 1; it averages the two luma rows of
    // that field it stands for (rows 2k and 2k + 2 of the field's moment).
    uint8_t *planes[2] = {out.cb(), out.cr()};
    for (int p = 0; p < 2; ++p)
        for (int k = 0; k < top.h / 2; ++k) {
            const picture &field = k & 1 ? bottom : top;
            const std::vector<uint8_t> &s = p ? field.cr : field.cb;
            const int r0 = (k & 1) ? 2 * k - 1 : 2 * k;
            const int r1 = r0 + 2 < top.h ? r0 + 2 : r0;
            for (int i = 0; i < cw; ++i) {
                const std::size_t a = static_cast<std::size_t>(r0) * w + 2 * i, b = static_cast<std::size_t>(r1) * w + 2 * i;
                planes[p][static_cast<std::size_t>(k) * cw + i] = static_cast<uint8_t>((s[a] + s[a + 1] + s[b] + s[b + 1] + 2) >> 2);
            }
        }
}

}  // namespace clipgen
