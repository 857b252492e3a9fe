// A text file a filter writes beside the stream (a decision log, a
// timecodes file): buffered in a block of fixed size taken when it is
// opened, so that writing costs a copy per line and nothing grows with the
// clip. The first failure is reported once; later lines are dropped.
#pragma once

#include <cstdint>

#include "include/fyrn.h"

struct text_out {
    const fyrn_host *services = nullptr;
    const char *module = nullptr;   // labels the messages
    const char *what = nullptr;     // "decision log", "timecodes", ...
    char *path = nullptr;           // NUL-terminated copy of the parameter
    char *buffer = nullptr;
    int32_t used = 0;
    int64_t size = 0;     // bytes of the file so far, buffered ones included
    int64_t flushed = 0;  // bytes of them written out
    int fd = -1;
    bool failed = false;
};

// Opens (creates or truncates) the file named by value through the host's
// open_file, which reports a file that cannot be created or must not be
// written ("[module] Error: Can't create WHAT file 'PATH'!", ...); false
// then, and the buffer is released again by text_close.
bool text_open(text_out &out, const fyrn_host &services, const char *module, const char *what,
               const fyrn_string &value);
// Appends one formatted line (at most text_line_max bytes); false once the
// file has failed.
bool text_printf(text_out &out, const char *fmt, ...) FYRN_PRINTF(2, 3);
// Writes out what is buffered; false after a failure (reported).
bool text_flush(text_out &out);
// Cuts the file back to its first `size` bytes (at most its size so far):
// lines still buffered are dropped, lines written are truncated away where
// the file is a regular one (a pipe keeps what it was given). False once
// the file has failed.
bool text_cut(text_out &out, int64_t size);
// Flushes, closes and releases; false when anything failed (reported).
// Safe on a text_out that was never opened.
bool text_close(text_out &out);

inline constexpr int32_t text_line_max = 1024;
