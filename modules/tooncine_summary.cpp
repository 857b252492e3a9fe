/*
 * Tallies the decisions of a run frame by frame and turns the totals into log text. summary_add
 * raises the counters of a run_summary that must start zeroed, and hands frame numbers to
 * frame_ranges, which folds neighbours into ranges. summary_text then only reads those totals,
 * building its text through writer, whose position carries over from one put to the next.
 */
#include "modules/tooncine_summary.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>

#include "include/fyrn.h"

namespace tooncine {

void frame_ranges::add(int64_t frame) {
    // The test of frames keeps a zeroed record from taking frame 1 as the successor of last_added
    // 0, which would write last[-1].
    const bool next = frames > 0 && last_added + 1 == frame;
    ++frames;
    last_added = frame;
    if (next) {
        // A range past the sixth has no slot: its frames still count, but its end is not kept.
        if (count <= shown) last[count - 1] = frame;
        return;
    }
    if (count < shown) first[count] = last[count] = frame;
    ++count;
}

void summary_add(run_summary &s, const match_decision &d) {
    ++s.in;
    const int64_t frame = d.frame + 1;
    if (d.kept) {
        ++s.out;
        if (d.match == match_kind::none) s.rebuilt.add(frame);
    } else {
        ++s.dropped[static_cast<int>(d.reason)];
    }
    if (d.forced) ++s.forced;
    if (d.section == section_kind::video) s.video.add(frame);
}

namespace {

// Appends to a text of a fixed size, cutting what does not fit.
struct writer {
    char *text;
    size_t size;
    size_t used;
    void put(const char *fmt, ...) FYRN_PRINTF(2, 3) {
        if (used + 1 >= size) return;
        va_list args;
        va_start(args, fmt);
        const int n = std::vsnprintf(text + used, size - used, fmt, args);
        va_end(args);
        // vsnprintf returns the length the whole text needs, so a cut must be clamped: with size
        // 10, used 6 and n 8, used becomes 9 and later puts return at once.
        if (n > 0) used = std::min(size - 1, used + static_cast<size_t>(n));
    }
};

// "146-233, 301 and 2 more (95 frames)".
void put_ranges(writer &out, const frame_ranges &r) {
    const int64_t listed = std::min<int64_t>(r.count, frame_ranges::shown);
    for (int64_t q = 0; q < listed; ++q) {
        out.put("%s%" PRId64, q ? ", " : "", r.first[q]);
        if (r.last[q] != r.first[q]) out.put("-%" PRId64, r.last[q]);
    }
    if (r.count > listed) out.put(" and %" PRId64 " more", r.count - listed);
    out.put(" (%" PRId64 " frame%s)", r.frames, r.frames == 1 ? "" : "s");
}

}  // namespace

void summary_text(const run_summary &s, char *text, size_t size) {
    if (size == 0) return;
    // With size 1 every put returns at once, so this is the only terminator written.
    text[0] = '\0';
    writer out{text, size, 0};
    out.put("[tooncine] Frames: %" PRId64 " in, %" PRId64 " out; dropped:", s.in, s.out);
    // In the log's words, the reasons a frame goes.
    constexpr struct {
        drop_reason reason;
        const char *one, *many;
    } reasons[] = {{drop_reason::duplicate, "duplicate", "duplicates"},
                   {drop_reason::orphan, "orphan", "orphans"},
                   {drop_reason::no_pattern, "without a pattern", "without a pattern"},
                   {drop_reason::most_alike, "most alike", "most alike"},
                   {drop_reason::forced, "forced", "forced"}};
    bool any = false;
    for (const auto &r : reasons) {
        const int64_t n = s.dropped[static_cast<int>(r.reason)];
        if (n == 0) continue;
        out.put("%s %" PRId64 " %s", any ? "," : "", n, n == 1 ? r.one : r.many);
        any = true;
    }
    if (!any) out.put(" none");
    if (s.forced > 0) out.put("; forced by the override file: %" PRId64, s.forced);
    out.put("; video: ");
    if (s.video.frames == 0) {
        out.put("none");
    } else {
        put_ranges(out, s.video);
    }
    out.put(".\n");
    if (s.rebuilt.frames == 0) return;
    out.put("[tooncine] Rebuilt from one field: ");
    put_ranges(out, s.rebuilt);
    out.put(".\n");
}

}  // namespace tooncine
