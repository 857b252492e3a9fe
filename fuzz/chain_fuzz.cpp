// Whole chains over a few frames. An input is four bytes of settings, then
// filter specifications one per line up to a NUL byte, then the raw frames:
//   byte 0: frame width, 2 ... 48 (even)
//   byte 1: frame height, 4 ... 48 (a multiple of 4); bit 7 takes 2 off it
//   byte 2: bit 0 import il, bit 1 import mpeg1, bit 2 null export, bits
//           3-4 export il (-1, 0, 1, 1), bit 5 export mpeg1
//   byte 3: bits 0-1 the rate (25/1, 30000/1001, 24/1 or 1/1), bits 2-3 the
//           import's format and bits 4-5 the export's (420p, 422p, 411p,
//           444p; the 4:2:0 modules take the il and mpeg1 bits above, the
//           others mpeg1 where they have it)
#include <cstring>

#include "fuzz/fuzz_run.h"

namespace {

constexpr size_t max_filters = 8;
constexpr const char *rates[] = {"fps=25,fps_div=1", "fps=30000,fps_div=1001", "fps=24,fps_div=1",
                                 "fps=1,fps_div=1"};
constexpr const char *formats[] = {"420p", "422p", "411p", "444p"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4) return 0;
    const int width = 2 + 2 * (data[0] % 24);
    int height = 4 + 4 * ((data[1] & 0x7f) % 12);
    if (data[1] & 0x80) height -= 2;
    const uint8_t flags = data[2];
    const int export_il = (flags >> 3 & 3) == 0 ? -1 : (flags >> 3 & 3) == 1 ? 0 : 1;

    const int in = data[3] >> 2 & 3, out = data[3] >> 4 & 3;
    std::string import = std::string(formats[in]) + ":w=" + std::to_string(width) + ",h=" + std::to_string(height);
    if (in == 0) import += ",il=" + std::to_string(flags & 1);
    if (in < 3) import += ",mpeg1=" + std::to_string(flags >> 1 & 1);
    std::vector<std::string> args = {"-i", import + "," + rates[data[3] % 4]};
    if (flags & 4)
        args.insert(args.end(), {"-o", "null"});
    else if (out == 0)
        args.insert(args.end(), {"-o", "420p:il=" + std::to_string(export_il) +
                                           ",mpeg1=" + std::to_string(flags >> 5 & 1)});
    else
        args.insert(args.end(), {"-o", std::string(formats[out]) +
                                           (out < 3 ? ":mpeg1=" + std::to_string(flags >> 5 & 1) : "")});

    const uint8_t *specs = data + 4;
    const uint8_t *end = data + size;
    const uint8_t *specs_end = static_cast<const uint8_t *>(std::memchr(specs, 0, size - 4));
    if (!specs_end) specs_end = end;
    size_t filters = 0;
    for (const uint8_t *line = specs; line < specs_end && filters < max_filters;) {
        const uint8_t *line_end = static_cast<const uint8_t *>(std::memchr(line, '\n', specs_end - line));
        if (!line_end) line_end = specs_end;
        if (line_end > line) {
            args.insert(args.end(), {"-f", std::string(reinterpret_cast<const char *>(line),
                                                       static_cast<size_t>(line_end - line))});
            ++filters;
        }
        line = line_end + 1;
    }
    const uint8_t *frames = specs_end < end ? specs_end + 1 : end;

    const int status = fuzz_run(args, std::string_view(reinterpret_cast<const char *>(frames),
                                                       static_cast<size_t>(end - frames)));
    if (status != 0 && status != 1) __builtin_trap();
    return 0;
}
