// tooncine's override file, a text a user writes by hand: any bytes are
// read as one. What the reader accepts must be ascending, disjoint lists of
// decisions that the lookup finds again; what it refuses leaves nothing.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "host/host.h"
#include "modules/tooncine_override.h"

namespace {

// A broken promise traps, so the fuzzer sees a crash and keeps the input.
void check(bool promise) {
    if (!promise) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const int fd = memfd_create("ovr", 0);
    if (fd < 0) return 0;
    bool written = true;
    for (size_t done = 0; done < size && written;) {
        const ssize_t put = write(fd, data + done, size - done);
        written = put > 0;
        if (written) done += static_cast<size_t>(put);
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    const fyrn_host &services = fyrn_services;
    tooncine::override_table table;
    const fyrn_string name = {path.c_str(), static_cast<int>(path.size())};
    if (written && tooncine::override_load(table, services, "tooncine", name)) {
        for (int k = 0; k < 3; ++k) {
            const tooncine::forced_span *s = table.spans[k];
            for (int i = 0; i < table.count[k]; ++i) {
                check(s[i].first >= 1 && s[i].first <= s[i].last);
                if (i > 0) check(s[i - 1].last < s[i].first);
                for (const int32_t f : {s[i].first, s[i].last}) {
                    const tooncine::forced at = tooncine::override_at(table, f);
                    const int8_t got = k == 0 ? at.match : k == 1 ? at.action : at.section;
                    check(got == s[i].value);
                }
                if (i > 0 && s[i - 1].last + 1 < s[i].first) {
                    const tooncine::forced gap = tooncine::override_at(table, s[i - 1].last + 1);
                    check((k == 0 ? gap.match : k == 1 ? gap.action : gap.section) == tooncine::none_forced);
                }
            }
        }
        tooncine::override_free(table, services);
    } else {
        check(!table.block && table.count[0] == 0 && table.count[1] == 0 && table.count[2] == 0);
    }
    fyrn_release_files();  // the file read is the run's until it ends
    close(fd);
    return 0;
}
