/*
 * Opens, feeds, trims and closes the files kept beside the video stream. files_open must come
 * first, since it stores the services that files_close later needs. files_put then appends lines
 * and notes where each output frame's lines end, and files_cut uses those notes to shorten both
 * files before files_close. Write errors gather in one failed flag, which files_close turns into
 * its result.
 */
#include "modules/tooncine_files.h"

namespace tooncine {
namespace {

constexpr const char *module = "tooncine";

}  // namespace

bool files_named(const side_files &f) { return f.timecodes_path.text || f.log_path.text || f.ovr_path.text; }

bool files_open(side_files &f, const fyrn_host &services, int32_t fps, int32_t fps_div) {
    f.services = &services;
    f.have_overrides = f.have_timecodes = f.have_log = f.failed = false;
    f.ends = nullptr;
    // The override file is read first, so that the host refuses a log or
    // timecodes that would overwrite it; a file named twice is refused
    // when it is opened the second time.
    if (f.ovr_path.text) {
        if (!override_load(f.overrides, services, module, f.ovr_path)) return false;
        f.have_overrides = true;
    }
    if (f.timecodes_path.text) {
        // Set before the open, so that files_close also runs timecodes_close after a failed open.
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
    f.ends = nullptr;
    f.last_output = 0;
    // Without a log or timecodes, ends stays null, which turns off the recording in files_put and
    // all of files_cut.
    if (files_writing(f)) {
        f.ends = static_cast<side_files::line_end *>(
            services.mem_alloc_size(fyrn_size_mul(side_files::written_ring, sizeof(side_files::line_end)), module));
        f.start = {f.log.file.size, f.timecodes.file.size};
    }
    return true;
}

forced files_forced(const side_files &f, int64_t frame) {
    // Frames count from 0 here but from 1 in the override table.
    return f.have_overrides ? override_at(f.overrides, static_cast<int32_t>(frame + 1)) : forced{};
}

bool files_writing(const side_files &f) { return f.have_timecodes || f.have_log; }

void files_put(side_files &f, const decision &line) {
    const bool output = line.kept && line.output > 0;
    if (output && f.have_timecodes && !timecodes_put(f.timecodes, line.quarters)) f.failed = true;
    if (f.have_log && !log_write(f.log, line)) f.failed = true;
    if (output && f.ends) {
        f.ends[line.output % side_files::written_ring] = {f.log.file.size, f.timecodes.file.size};
        f.last_output = line.output;
    }
}

void files_cut(side_files &f, int64_t written) {
    if (!f.ends || written >= f.last_output) return;
    // With last_output 5000 and written 904, the difference is 4096: both share slot 904, which
    // frame 5000 has overwritten, so the comparison must be strict.
    const bool known = written > 0 && f.last_output - written < side_files::written_ring;
    const side_files::line_end end = known ? f.ends[written % side_files::written_ring] : f.start;
    if (f.have_log && !text_cut(f.log.file, end.log)) f.failed = true;
    if (f.have_timecodes && !text_cut(f.timecodes.file, end.timecodes)) f.failed = true;
    f.last_output = written;
}

bool files_close(side_files &f) {
    // A null services marks the files as closed, so a second call does nothing and returns true.
    if (!f.services) return true;
    bool ok = !f.failed;
    if (f.have_timecodes && !timecodes_close(f.timecodes)) ok = false;
    if (f.have_log && !log_close(f.log)) ok = false;
    if (f.have_overrides) override_free(f.overrides, *f.services);
    f.services->mem_free(f.ends);
    f.ends = nullptr;
    f.have_timecodes = f.have_log = f.have_overrides = false;
    f.services = nullptr;
    return ok;
}

}  // namespace tooncine
