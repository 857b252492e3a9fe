// The plain rules of the chroma conversions, one sample at a time with
// clamped neighbours, which the row kernels of image/ are tested against.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "image/image.h"

namespace chroma_reference {

// The bounds of the samples: 8-bit by default; at 16 bits the edge is
// scaled with the samples.
struct bounds {
    int max = 255;
    int edge = 64;
};
inline constexpr bounds bounds16{65535, 64 << 8};

// A neighbour further than the edge from the sample counts as the sample itself.
inline int pick(int x, int cur, bounds b = {}) { return std::abs(x - cur) < b.edge ? x : cur; }

// cur split into a and b around it by o, clipped so that they still
// average back to cur.
inline void split11(int cur, int o, int &a, int &b, bounds r = {}) {
    a = cur + o, b = cur - o;
    if (a < 0) a = 0, b = 2 * cur;
    else if (a > r.max) a = r.max, b = 2 * cur - r.max;
    else if (b < 0) a = 2 * cur, b = 0;
    else if (b > r.max) a = 2 * cur - r.max, b = r.max;
}

// cur split into near and far with 3 * near + far = 4 * cur.
inline void split31(int cur, int g, int &n, int &f, bounds r = {}) {
    const int ff = cur + g;
    if (ff < 0) { n = 0, f = 4 * cur; return; }
    if (ff > r.max) { n = r.max, f = 4 * cur - 3 * r.max; return; }
    const int e = cur - 3 * g;
    if (e < 0) n = ff - (2 - e) / 3, f = 4 * cur - 3 * n;
    else if (e > r.max) n = ff + (e - (r.max - 2)) / 3, f = 4 * cur - 3 * n;
    else n = ff, f = e;
}

// Sample i of a row, the end samples standing in beyond its ends.
inline int clamp_at(const std::vector<int> &s, int i) {
    return s[static_cast<size_t>(std::clamp(i, 0, static_cast<int>(s.size()) - 1))];
}

// The horizontal 2:1 step of one chroma row, either siting.
inline std::vector<int> ref_horizontal(const std::vector<int> &c, bool mpeg1, bounds r = {}) {
    const int n = static_cast<int>(c.size());
    std::vector<int> out(2 * c.size());
    for (int i = 0; i < n; ++i) {
        const int cur = c[static_cast<size_t>(i)];
        if (mpeg1) {
            const int o = (pick(clamp_at(c, i - 1), cur, r) - pick(clamp_at(c, i + 1), cur, r) + 4) / 8;
            split11(cur, o, out[2 * i], out[2 * i + 1], r);
        } else {
            const int p = pick(clamp_at(c, i - 1), cur, r), a = pick(clamp_at(c, i + 1), cur, r);
            const int b = pick(clamp_at(c, i + 2), a, r);
            out[2 * i] = cur;
            out[2 * i + 1] = std::clamp(cur + (9 * a - 7 * cur - p - b + 8) / 16, 0, r.max);
        }
    }
    return out;
}

// The vertical step of one column of chroma lines, frame-wise or field-wise.
inline std::vector<int> ref_vertical(const std::vector<int> &c, bool interlaced, bounds r = {}) {
    const int n = static_cast<int>(c.size());
    std::vector<int> out(2 * c.size());
    for (int k = 0; k < n; ++k) {
        const int cur = c[static_cast<size_t>(k)];
        if (!interlaced) {
            const int o = (pick(clamp_at(c, k - 1), cur, r) - pick(clamp_at(c, k + 1), cur, r) + 4) / 8;
            split11(cur, o, out[2 * k], out[2 * k + 1], r);
            continue;
        }
        const int p = pick(k - 2 >= 0 ? c[k - 2] : cur, cur, r);
        const int nn = pick(k + 2 < n ? c[k + 2] : cur, cur, r);
        if (k % 2 == 0) split31(cur, (p - nn + 8) / 16, out[2 * k], out[2 * k + 2], r);
        else split31(cur, (nn - p + 8) / 16, out[2 * k + 1], out[2 * k - 1], r);
    }
    return out;
}

// A 4:4:4 frame over bytes of its own.
struct frame444 {
    std::vector<uint8_t> bytes;
    fyrn_image image{};
    frame444(int w, int h) {
        init_image(&image, w, h, nullptr);
        bytes.resize(static_cast<size_t>(image.frame_size));
        init_image(&image, w, h, bytes.data());
    }
};

}  // namespace chroma_reference
