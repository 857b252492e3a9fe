// Output times of tooncine and the timecodes file that carries them.
//
// Every output time is a whole number of quarters of the input frame
// period: a video frame lasts four, a film frame five (four film frames in
// the time of five input frames), so a quarter count is exact where a
// millisecond count is not.
#pragma once

#include <cstdint>

#include "include/fyrn.h"
#include "modules/text_out.h"

namespace tooncine {

// The time of `quarters` quarters of the input period fps_div / fps seconds
// in milliseconds with six decimals ("41.708333"), rounded to the nearest
// nanosecond, into out (room for ms_text_size bytes). Exact for every count
// and rate an int can give.
inline constexpr int ms_text_size = 48;
void format_ms(char *out, int64_t quarters, int32_t fps, int32_t fps_div);

// A "timecode format v2" file: its header line, then one line per output
// frame with the frame's time in milliseconds.
struct timecodes_out {
    text_out file;
    int32_t fps = 0;      // the input rate
    int32_t fps_div = 0;
};

bool timecodes_open(timecodes_out &t, const fyrn_host &services, const char *module, const fyrn_string &path,
                    int32_t fps, int32_t fps_div);
bool timecodes_put(timecodes_out &t, int64_t quarters);
bool timecodes_close(timecodes_out &t);

}  // namespace tooncine
