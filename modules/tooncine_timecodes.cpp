#include "modules/tooncine_timecodes.h"


namespace tooncine {

void format_ms(char *out, int64_t quarters, int32_t fps, int32_t fps_div) {
    // quarters * fps_div / (4 * fps) seconds in nanoseconds; 128 bits hold
    // the product (below 2^63 * 2^31 * 2^30) and so the result.
    const __int128 num = static_cast<__int128>(quarters < 0 ? 0 : quarters) * fps_div * 1000000000;
    const __int128 den = static_cast<__int128>(4) * (fps > 0 ? fps : 1);
    unsigned __int128 ns = static_cast<unsigned __int128>((num + den / 2) / den);
    // Digits from the right: six decimals, the point, then the whole part.
    char digits[ms_text_size];
    int n = 0;
    for (int k = 0; k < 6; ++k, ns /= 10) digits[n++] = static_cast<char>('0' + static_cast<int>(ns % 10));
    digits[n++] = '.';
    do {
        digits[n++] = static_cast<char>('0' + static_cast<int>(ns % 10));
        ns /= 10;
    } while (ns > 0);
    for (int k = 0; k < n; ++k) out[k] = digits[n - 1 - k];
    out[n] = '\0';
}

bool timecodes_open(timecodes_out &t, const fyrn_host &services, const char *module, const fyrn_string &path,
                    int32_t fps, int32_t fps_div) {
    t.fps = fps;
    t.fps_div = fps_div;
    if (!text_open(t.file, services, module, "timecodes", path)) return false;
    return text_printf(t.file, "# timecode format v2\n");
}

bool timecodes_put(timecodes_out &t, int64_t quarters) {
    char ms[ms_text_size];
    format_ms(ms, quarters, t.fps, t.fps_div);
    return text_printf(t.file, "%s\n", ms);
}

bool timecodes_close(timecodes_out &t) { return text_close(t.file); }

}  // namespace tooncine
