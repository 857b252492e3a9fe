// Collects what a toonclean stage writes to its debug trace, for the tests.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

inline std::string trace_text;

inline void capture(const char *fmt, ...) {
    char buffer[256];
    va_list args;
    va_start(args, fmt);
    vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    trace_text += buffer;
}
