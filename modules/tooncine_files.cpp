#include "modules/tooncine_files.h"

#include <sys/stat.h>

#include <cstring>
#include <string_view>

#include "modules/module.h"

namespace tooncine {
namespace {

constexpr const char *module = "tooncine";

std::string_view view_of(const fyrn_string &s) { return {s.text, static_cast<size_t>(s.length)}; }

// Two of the files named alike, or the same file under two names: writing
// one would destroy the other (the override file, read first, included).
// A device such as /dev/null takes any number of writers without harm.
bool same_file(const fyrn_string &a, const fyrn_string &b) {
    if (!a.text || !b.text) return false;
    char pa[4096], pb[4096];
    if (a.length >= static_cast<int>(sizeof pa) || b.length >= static_cast<int>(sizeof pb))
        return view_of(a) == view_of(b);
    std::memcpy(pa, a.text, static_cast<size_t>(a.length));
    pa[a.length] = '\0';
    std::memcpy(pb, b.text, static_cast<size_t>(b.length));
    pb[b.length] = '\0';
    struct stat sa, sb;
    const bool a_exists = ::stat(pa, &sa) == 0;
    if (a_exists && !S_ISREG(sa.st_mode)) return false;
    if (view_of(a) == view_of(b)) return true;
    return a_exists && ::stat(pb, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

bool files_named(const side_files &f) { return f.timecodes_path.text || f.log_path.text || f.ovr_path.text; }

bool files_open(side_files &f, const fyrn_host &services, int32_t fps, int32_t fps_div) {
    f.services = &services;
    f.have_overrides = f.have_timecodes = f.have_log = f.failed = false;
    const struct {
        const fyrn_string &path;
        const char *name;
    } files[] = {{f.timecodes_path, "timecodes"}, {f.log_path, "log"}, {f.ovr_path, "ovr"}};
    for (int a = 0; a < 3; ++a)
        for (int b = a + 1; b < 3; ++b)
            if (same_file(files[a].path, files[b].path))
                return FYRN_FAIL(services, module, "%s and %s name the same file: '%.*s'!\n",
                                 files[a].name, files[b].name, files[b].path.length, files[b].path.text);
    if (f.ovr_path.text) {
        if (!override_load(f.overrides, services, module, f.ovr_path)) return false;
        f.have_overrides = true;
    }
    if (f.timecodes_path.text) {
        f.have_timecodes = true;
        if (!timecodes_open(f.timecodes, services, module, f.timecodes_path, fps, fps_div)) {
            files_close(f);
            return false;
        }
    }
    if (f.log_path.text) {
        f.have_log = true;
        if (!log_open(f.log, services, module, f.log_path, fps, fps_div)) {
            files_close(f);
            return false;
        }
    }
    return true;
}

forced files_forced(const side_files &f, int64_t frame) {
    return f.have_overrides ? override_at(f.overrides, static_cast<int32_t>(frame + 1)) : forced{};
}

bool files_writing(const side_files &f) { return f.have_timecodes || f.have_log; }

void files_put(side_files &f, const decision &line) {
    if (line.kept && line.output > 0 && f.have_timecodes && !timecodes_put(f.timecodes, line.quarters))
        f.failed = true;
    if (f.have_log && !log_write(f.log, line)) f.failed = true;
}

bool files_close(side_files &f) {
    if (!f.services) return true;
    bool ok = !f.failed;
    if (f.have_timecodes && !timecodes_close(f.timecodes)) ok = false;
    if (f.have_log && !log_close(f.log)) ok = false;
    if (f.have_overrides) override_free(f.overrides, *f.services);
    f.have_timecodes = f.have_log = f.have_overrides = false;
    f.services = nullptr;
    return ok;
}

}  // namespace tooncine
