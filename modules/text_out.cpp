/*
 * Gathers formatted lines in a 64 KiB block and writes them to the descriptor when room runs
 * short, on request or at close. The size field stays equal to flushed plus used, which lets
 * text_cut tell buffered bytes from written ones. Once failed is set, printing, flushing and
 * cutting return false without touching the file, while text_close still closes and frees.
 */
#include "modules/text_out.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "image/text.h"
#include "modules/module.h"

namespace {

constexpr int32_t buffer_size = 1 << 16;

void report(text_out &out, const char *verb) {
    if (out.failed) return;
    out.failed = true;
    FYRN_FAIL(*out.services, out.module, "Can't %s %s file '%s'!\n", verb, out.what, shown_text(out.path).c_str());
}

// A write may take only part of the data, so the loop advances by what was taken. An interrupted
// call is retried; a return of zero counts as failure, so the loop cannot spin.
bool write_all(text_out &out, const char *data, int32_t size) {
    while (size > 0) {
        const ssize_t put = ::write(out.fd, data, static_cast<size_t>(size));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            report(out, "write");
            return false;
        }
        data += put;
        size -= static_cast<int32_t>(put);
    }
    return true;
}

}  // namespace

bool text_open(text_out &out, const fyrn_host &services, const char *module, const char *what,
               const fyrn_string &value) {
    out = text_out{};
    out.services = &services;
    out.module = module;
    out.what = what;
    out.path = static_cast<char *>(services.mem_alloc(fyrn_size(int64_t{value.length} + 1), module));
    std::memcpy(out.path, value.text, static_cast<size_t>(value.length));
    out.buffer = static_cast<char *>(services.mem_alloc(buffer_size, module));
    out.fd = services.open_file(out.path, fyrn_file_write, what, module);
    out.failed = out.fd < 0;  // reported
    return !out.failed;
}

bool text_printf(text_out &out, const char *fmt, ...) {
    if (out.fd < 0 || out.failed) return false;
    // At used = 64512 just 1024 bytes remain, so the buffer is flushed before formatting.
    if (buffer_size - out.used <= text_line_max && !text_flush(out)) return false;
    va_list args;
    va_start(args, fmt);
    const int n = std::vsnprintf(out.buffer + out.used, static_cast<size_t>(text_line_max), fmt, args);
    va_end(args);
    // Lines are formatted by this program's own code and are short; a
    // longer one is cut rather than overrun the buffer.
    const int32_t put = n <= 0 ? 0 : n < text_line_max ? n : text_line_max - 1;
    out.used += put;
    out.size += put;
    return true;
}

bool text_flush(text_out &out) {
    if (out.fd < 0 || out.failed) return false;
    const bool ok = write_all(out, out.buffer, out.used);
    out.flushed += out.used;
    out.used = 0;
    return ok;
}

bool text_cut(text_out &out, int64_t size) {
    if (out.fd < 0 || out.failed) return false;
    if (size >= out.size) return true;
    // The cut falls inside the buffer: with 65000 bytes flushed, cutting to 65100 keeps the first
    // 100 buffered bytes.
    if (size >= out.flushed) {
        out.used = static_cast<int32_t>(size - out.flushed);
    } else {
        struct stat s;
        if (::fstat(out.fd, &s) == 0 && S_ISREG(s.st_mode)) {
            // ftruncate leaves the file offset alone; without the seek the next write would leave
            // a gap of zeros.
            if (::ftruncate(out.fd, size) != 0 || ::lseek(out.fd, size, SEEK_SET) != size) {
                report(out, "write");
                return false;
            }
            out.flushed = size;
        }
        out.used = 0;
    }
    out.size = out.flushed + out.used;
    return true;
}

bool text_close(text_out &out) {
    if (!out.services) return true;
    bool ok = !out.failed;
    if (out.fd >= 0) {
        if (ok) ok = text_flush(out);
        // A close error is reported only if the flush succeeded, but it still fails the result.
        if (::close(out.fd) != 0 && ok) {
            report(out, "write");
            ok = false;
        }
    }
    out.services->mem_free(out.buffer);
    out.services->mem_free(out.path);
    out = text_out{};
    return ok;
}
