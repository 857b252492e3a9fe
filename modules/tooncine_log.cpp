/*
 * Writes the tab-separated decision log: log_open stores the input rate and writes the header,
 * log_write then adds one line per decision, and log_close ends the file. The stored rate turns
 * quarter-frame times into milliseconds, so log_open comes first.
 */
#include "modules/tooncine_log.h"

#include <cinttypes>
#include <cstdio>

#include "modules/tooncine_timecodes.h"

namespace tooncine {
namespace {

void cost_text(char *out, int64_t cost) {
    // Any negative cost, not_measured included, shows as a dash.
    if (cost < 0)
        std::snprintf(out, 24, "-");
    else
        std::snprintf(out, 24, "%" PRId64, cost);
}

}  // namespace

bool log_open(decision_log &log, const fyrn_host &services, const char *module, const fyrn_string &path,
              int32_t fps, int32_t fps_div) {
    log.fps = fps;
    log.fps_div = fps_div;
    if (!text_open(log.file, services, module, "decision log", path)) return false;
    return text_printf(log.file,
                       "# tooncine decision log 1\n"
                       "# frame\tmatch\tcost_p\tcost_c\tcost_n\taction\twhy\tsection\tforced\toutput\ttime_ms\n");
}

bool log_write(decision_log &log, const decision &d) {
    char costs[3][24];
    for (int k = 0; k < 3; ++k) cost_text(costs[k], d.cost[k]);
    // The longest list, match,action,section, takes 20 characters plus the terminator, so the
    // offset n stays inside the buffer.
    char forced_text[32];
    int n = 0;
    auto add = [&](bool on, const char *word) {
        if (on) n += std::snprintf(forced_text + n, sizeof forced_text - static_cast<size_t>(n), "%s%s",
                                   n ? "," : "", word);
    };
    add(d.by.match != none_forced, "match");
    add(d.by.action != none_forced, "action");
    add(d.by.section != none_forced, "section");
    if (n == 0) std::snprintf(forced_text, sizeof forced_text, "-");
    // Both stay dashes for a dropped frame; a kept one with negative quarters gets its number but
    // no time.
    char output[16] = "-", time[ms_text_size] = "-";
    if (d.kept && d.output > 0) {
        std::snprintf(output, sizeof output, "%" PRId32, d.output);
        if (d.quarters >= 0) format_ms(time, d.quarters, log.fps, log.fps_div);
    }
    // These eleven fields must keep the order of the header in log_open.
    return text_printf(log.file, "%" PRId32 "\t%c\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", d.frame, d.match,
                       costs[0], costs[1], costs[2], d.kept ? "keep" : "drop", d.why, d.video ? "video" : "film",
                       forced_text, output, time);
}

bool log_close(decision_log &log) { return text_close(log.file); }

}  // namespace tooncine
