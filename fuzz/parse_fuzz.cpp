// The parameter and range languages of a module specification. The input is
// one text; it is parsed as a parameter list against a small table and as a
// range list, and what the parsers accept must keep their promises.
#include <climits>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "host/host.h"

namespace {

struct params {
    int a;
    int bb;
    int fps_div;
    fyrn_string path;
};
constexpr fyrn_param table[] = {
    {"a", 7, offsetof(params, a), nullptr},
    {"bb", -1, offsetof(params, bb), nullptr},
    {"fps_div", 1, offsetof(params, fps_div), nullptr},
    {"path", 0, offsetof(params, path), nullptr, fyrn_param_string},
    {nullptr, 0, 0, nullptr},
};

void check(bool promise) {
    if (!promise) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    const char *spec = text.c_str();  // ends at the first NUL byte, as an argument would

    // Unset parameters keep their defaults, whatever else the text holds.
    params p{};
    if (fyrn_parse_args(&p, spec, table, "fuzz")) {
        if (!std::strchr(spec, 'a')) check(p.a == 7);
        if (!std::strstr(spec, "bb")) check(p.bb == -1);
        // A file name given is a non-empty piece of the text after
        // "path=", without a ','.
        if (p.path.text) {
            check(p.path.length > 0 && p.path.text >= spec + 5 &&
                  p.path.text + p.path.length <= spec + std::strlen(spec));
            check(std::strncmp(p.path.text - 5, "path=", 5) == 0);
            check(!std::memchr(p.path.text, ',', static_cast<size_t>(p.path.length)));
        } else {
            check(p.path.length == 0 && !std::strstr(spec, "path="));
        }
    }

    const int words = fyrn_count_ranges(spec, "fuzz");
    check(words == 0 || words % 2 == 1);
    if (words > 0) {
        std::vector<int> list(static_cast<size_t>(words) + 1, INT_MIN);
        const char *end = fyrn_parse_ranges(list.data(), spec, "fuzz");
        if (end) {
            // Inside the text, at its end or at the parameter list.
            check(end >= spec && end <= spec + std::strlen(spec) && (*end == '\0' || *end == ':'));
            // Ascending, positive, disjoint and not adjacent pairs, ended by -1,
            // within the words that counting promised.
            int i = 0;
            for (; list[i] != -1; i += 2) {
                check(i + 2 < words);
                check(list[i] > 0 && list[i] <= list[i + 1]);
                if (i > 0) check(static_cast<long>(list[i - 1]) + 1 < list[i]);
            }
            check(i < words);
        }
    }
    return 0;
}
