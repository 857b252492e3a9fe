// Output channels, the log file behind them, and zero-filled allocation.
#include <cstdio>
#include <cstdlib>

#include "host/host.h"

namespace {

FILE *log_file = nullptr;

void to_log(const char *fmt, va_list args) {
    std::vfprintf(log_file, fmt, args);
    std::fflush(log_file);
}

}  // namespace

void log_error(const char *fmt, ...) {
    const auto hold = progress_pause();
    va_list args;
    if (log_file) {
        va_start(args, fmt);
        to_log(fmt, args);
        va_end(args);
    }
    va_start(args, fmt);
    std::vfprintf(stderr, fmt, args);
    va_end(args);
}

void log_vinfo(const char *fmt, va_list args) {
    const auto hold = progress_pause();
    if (log_file)
        to_log(fmt, args);
    else
        std::vfprintf(stderr, fmt, args);
}

void log_info(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    log_vinfo(fmt, args);
    va_end(args);
}

void log_warning(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    log_vinfo(fmt, args);
    va_end(args);
}

void log_help(const char *fmt, ...) {
    const auto hold = progress_pause();
    va_list args;
    va_start(args, fmt);
    if (log_file)
        to_log(fmt, args);
    else
        std::vfprintf(stdout, fmt, args);
    va_end(args);
}

int fyrn_set_log(const char *path) {
    if (log_file) {
        std::fclose(log_file);
        log_file = nullptr;
    }
    if (!path) return 1;
    log_file = std::fopen(path, "w");
    if (!log_file) {
        log_error("[fyrn_set_log] Error: Can't create log file '%s'!\n", path);
        return 0;
    }
    return 1;
}

void fyrn_no_memory(const char *name) {
    // Plain character output only: formatting may itself need memory.
    progress_pause();  // clears a progress line; the lock is not kept into exit
    auto say = [name](FILE *to) {
        std::fputc('\n', to);
        if (name) {
            std::fputc('[', to);
            std::fputs(name, to);
            std::fputs("] ", to);
        }
        std::fputs("Out of memory!\n", to);
    };
    say(stderr);
    if (log_file) {
        say(log_file);
        std::fclose(log_file);
        log_file = nullptr;
    }
    std::fflush(stdout);
    std::exit(1);
}

void *mem_alloc(int size, const char *name) {
    // A negative size is a byte count that overflowed: no block can hold it.
    if (size < 0) fyrn_no_memory(name);
    void *block = std::calloc(size > 0 ? static_cast<size_t>(size) : 1, 1);
    if (!block) fyrn_no_memory(name);
    return block;
}

void mem_free(void *block) { std::free(block); }
