// The files tooncine keeps beside the stream with match=1: the override
// file read at the start (tooncine_override.h), and the decision log
// (tooncine_log.h) and the timecodes (tooncine_timecodes.h) written one
// line per frame as the frames go out.
#pragma once

#include <cstdint>

#include "include/fyrn.h"
#include "modules/tooncine_log.h"
#include "modules/tooncine_override.h"
#include "modules/tooncine_timecodes.h"

namespace tooncine {

struct side_files {
    // Parameters (rows of the tooncine table); a null text where not given.
    fyrn_string timecodes_path;
    fyrn_string log_path;
    fyrn_string ovr_path;

    const fyrn_host *services;
    override_table overrides;
    bool have_overrides;
    timecodes_out timecodes;
    bool have_timecodes;
    decision_log log;
    bool have_log;
    bool failed;  // a file could not be written: the run stops

    // Where the lines of the last output frames end in the two files, by
    // output number modulo written_ring, so that the files can be cut back
    // to the frames the export really wrote; start: the headers' ends.
    struct line_end {
        int64_t log;
        int64_t timecodes;
    };
    static constexpr int64_t written_ring = 4096;
    line_end *ends;
    line_end start;
    int64_t last_output;  // the last output frame with its lines written
};

// Whether any of the three files is named.
bool files_named(const side_files &f);
// Reads the override file and creates the log and the timecodes; fps and
// fps_div are the input rate. False after a message; whatever was opened is
// released again then.
bool files_open(side_files &f, const fyrn_host &services, int32_t fps, int32_t fps_div);
// The decisions the override file forces on input frame `frame`, from 0.
forced files_forced(const side_files &f, int64_t frame);
// Whether the lines of output frames are written (a log or timecodes).
bool files_writing(const side_files &f);
// Writes the lines of one input frame: its log line, and for a kept frame
// its time. A failure stops the run (failed).
void files_put(side_files &f, const decision &line);
// Cuts both files back to the lines of the first `written` output frames
// (and of the frames dropped before the last of them). Where more frames
// than written_ring are missing, to the headers.
void files_cut(side_files &f, int64_t written);
// Closes the files; false when anything could not be written (reported).
bool files_close(side_files &f);

}  // namespace tooncine
