// The override file of tooncine: decisions a user forces on chosen frames,
// read once at initialisation.
//
//   # comment (also after a line's text)
//   FIRST[-LAST] WHAT
//
// FIRST and LAST are input frame numbers counted from 1, as in the decision
// log, and WHAT is one of
//   c, p, n      weave the frame's top field with the bottom field of the
//                same (c), previous (p) or next (n) frame;
//   keep, drop   pass the frame on, or leave it out;
//   film, video  decide the frames as a telecined section (decimated) or as
//                video (passed on whole at the input rate).
// A frame can carry one decision of each of the three kinds; where lines of
// the same kind cover a frame twice, the later line holds.
#pragma once

#include <cstdint>

#include "include/fyrn.h"

namespace tooncine {

// The three kinds of forced decision and their values; none_forced where a
// frame is not named.
inline constexpr int8_t none_forced = -1;
enum : int8_t { force_c = 0, force_p = 1, force_n = 2 };
enum : int8_t { force_drop = 0, force_keep = 1 };
enum : int8_t { force_film = 0, force_video = 1 };

struct forced {
    int8_t match = none_forced;
    int8_t action = none_forced;
    int8_t section = none_forced;
    // The line of the file that forced each kind (match, action, section),
    // 0 where none did: for the warnings of lines that show no effect.
    int32_t line[3] = {0, 0, 0};
    bool any() const { return match != none_forced || action != none_forced || section != none_forced; }
};

// Frames first ... last carry value, as the file's line `line` says.
struct forced_span {
    int32_t first;
    int32_t last;
    int32_t line;
    int8_t value;
};

struct override_table {
    forced_span *spans[3] = {};  // per kind: ascending, disjoint
    int32_t count[3] = {};
    void *block = nullptr;       // one block holding the three lists
};

// Limits of the file: a line longer, or a file larger, is refused at the
// byte beyond, whatever the file is (a pipe, a device).
inline constexpr int override_line_max = 4096;
inline constexpr int64_t override_file_max = int64_t{64} << 20;

// Reads the file named by path, through the host's open_file. A file that cannot be read, or a bad line,
// is reported with the file's name (and the line's number and what is
// wrong) and gives false, leaving the table empty.
bool override_load(override_table &table, const fyrn_host &services, const char *module, const fyrn_string &path);
// The decisions forced on input frame `frame` (counted from 1).
forced override_at(const override_table &table, int32_t frame);
void override_free(override_table &table, const fyrn_host &services);

}  // namespace tooncine
