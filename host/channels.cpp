// Output channels, the log file behind them, and zero-filled allocation.
#include <sys/mman.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "host/host.h"
#include "image/text.h"

namespace {

FILE *log_file = nullptr;
const char *log_path = nullptr;
// The log is opened without emptying it, and emptied just before its first
// message (or when the run starts, or at its close): until then it can
// still be spared if it turns out to be a file the run reads.
bool log_fresh = false;
// Failed writes of the log or of standard output not yet answered by
// fyrn_check_output, and whether standard output's failure was reported;
// the last flag outlives the check, so that closing says nothing twice.
bool write_failed = false;
bool stdout_failed = false;
bool stdout_reported = false;
bool stdout_ever_failed = false;

// Called once the log took a write badly: says so where it can still be
// seen, and lets every channel carry on as if no log were open.
void log_broken() {
    std::fclose(log_file);
    log_file = nullptr;
    log_fresh = false;
    write_failed = true;
    std::fprintf(stderr, "[fyrn_set_log] Error: Can't write log file '%s'!\n", shown_text(log_path).c_str());
}

// Empties the log before its first text; false when it could not be.
bool empty_fresh_log() {
    if (!log_fresh) return true;
    log_fresh = false;
    struct stat s;
    const int fd = ::fileno(log_file);
    return ::fstat(fd, &s) != 0 || !S_ISREG(s.st_mode) || ::ftruncate(fd, 0) == 0;
}

// Writes to the log; false (and the log closed) when it failed.
bool to_log(const char *fmt, va_list args) {
    const bool ok = empty_fresh_log() && std::vfprintf(log_file, fmt, args) >= 0 && std::fflush(log_file) == 0;
    if (!ok) log_broken();
    return ok;
}

// The log if one is open and takes the text, else the given stream.
void to_log_or(FILE *stream, const char *fmt, va_list args) {
    if (log_file) {
        va_list copy;
        va_copy(copy, args);
        const bool logged = to_log(fmt, copy);
        va_end(copy);
        if (logged) return;
    }
    std::vfprintf(stream, fmt, args);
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
    to_log_or(stderr, fmt, args);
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

void log_notice(const char *fmt, ...) {
    const auto hold = progress_pause();
    va_list args;
    va_start(args, fmt);
    const bool logged = log_file != nullptr;
    to_log_or(stderr, fmt, args);
    va_end(args);
    if (logged && ::isatty(STDERR_FILENO)) {
        va_start(args, fmt);
        std::vfprintf(stderr, fmt, args);
        va_end(args);
    }
}

void log_help(const char *fmt, ...) {
    const auto hold = progress_pause();
    va_list args;
    va_start(args, fmt);
    to_log_or(stdout, fmt, args);
    va_end(args);
}

int fyrn_set_log(const char *path) {
    int result = 1;
    if (log_file) {
        const bool emptied = empty_fresh_log();
        if (std::fclose(log_file) != 0 || !emptied) {
            std::fprintf(stderr, "[fyrn_set_log] Error: Can't write log file '%s'!\n",
                         shown_text(log_path).c_str());
            result = 0;
        }
        log_file = nullptr;
    }
    log_path = path;
    if (!path) return result;
    const int fd = claim_file(path, fyrn_file_write, "log", "fyrn_set_log", false);
    if (fd < 0) return 0;
    log_file = ::fdopen(fd, "w");
    if (!log_file) {
        ::close(fd);
        log_error("[fyrn_set_log] Error: Can't create log file '%s'!\n", shown_text(path).c_str());
        return 0;
    }
    log_fresh = true;
    return result;
}

void fyrn_spare_log(int fd) {
    if (!log_file || !log_fresh || ::fileno(log_file) != fd) return;
    std::fclose(log_file);
    log_file = nullptr;
    log_fresh = false;
}

void fyrn_start_log() {
    if (log_file && !empty_fresh_log()) log_broken();
}

void fyrn_hold_std_descriptors() {
    // A standard descriptor closed by the caller must stay unusable: a file
    // opened later (the log, a pipe) would otherwise take its number and
    // receive the frames, or be read as the input. /dev/null opened the
    // other way round fails every read or write just as the closed one did.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        const int held = ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
        if (held >= 0 && held != fd) {
            ::dup2(held, fd);
            ::close(held);
        }
    }
}

void fyrn_output_failed() {
    // The writer reports its own failure, with the frame it was writing.
    stdout_failed = stdout_reported = stdout_ever_failed = true;
}

int fyrn_check_output() {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) stdout_failed = true;
    if (stdout_failed && !stdout_reported) {
        log_error("[fyrn] Error: Can't write to standard output!\n");
        stdout_reported = stdout_ever_failed = true;
    }
    const bool ok = !stdout_failed && !write_failed;
    std::clearerr(stdout);
    stdout_failed = stdout_reported = write_failed = false;
    return ok ? 1 : 0;
}

int fyrn_close_output() {
    // Frames and reports went out with plain writes, each checked; what is
    // left to learn is a failure that a file system reports only on close.
    // A descriptor that was never open has lost nothing.
    if (std::fclose(stdout) == 0 || errno == EBADF) return 1;
    if (stdout_ever_failed) return 0;
    std::fprintf(stderr, "[fyrn] Error: Can't write to standard output!\n");
    return 0;
}

#ifdef FYRN_FUZZ
// The fuzz harnesses run the whole program many times in one process. There
// the out-of-memory exit unwinds to the harness, every block is listed so
// that the harness can release what an unwound run (or a test-mode run,
// which never closes its modules) still held, and a modest cap stands in
// for exhausted memory, so that a huge frame size means what it means on a
// machine without that much memory instead of exhausting the fuzzer.
namespace {

struct alignas(16) block_head {
    block_head *prev;
    block_head *next;
    int64_t size;
    bool listed;
};
block_head *blocks = nullptr;
int64_t live_bytes = 0;
constexpr int64_t block_cap = int64_t{64} << 20;
constexpr int64_t total_cap = int64_t{256} << 20;

void unlist(block_head *head) {
    if (!head->listed) return;
    if (head->prev) head->prev->next = head->next;
    else blocks = head->next;
    if (head->next) head->next->prev = head->prev;
    live_bytes -= head->size;
    head->listed = false;
}

}  // namespace

void fyrn_keep_blocks() {
    while (blocks) unlist(blocks);
}

void fyrn_release_blocks() {
    while (blocks) {
        block_head *head = blocks;
        unlist(head);
        std::free(head);
    }
}
#endif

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
    if (log_file && empty_fresh_log()) {
        say(log_file);
        std::fclose(log_file);
        log_file = nullptr;
    }
    std::fflush(stdout);
#ifdef FYRN_FUZZ
    throw fyrn_exit{1};
#else
    std::exit(1);
#endif
}

#ifndef FYRN_FUZZ
namespace {

// Frames, rings and planes are streamed through pass after pass; on large
// pages a pass takes far fewer TLB misses. Only whole 2 MiB pages inside the
// block are asked for, and only as advice: without it nothing changes.
void advise_huge_pages(void *block, size_t size) {
    constexpr uintptr_t huge = uintptr_t{2} << 20;
    const auto start = reinterpret_cast<uintptr_t>(block);
    const uintptr_t first = (start + huge - 1) & ~(huge - 1);
    const uintptr_t end = (start + size) & ~(huge - 1);
    if (end > first) ::madvise(reinterpret_cast<void *>(first), end - first, MADV_HUGEPAGE);
}

}  // namespace

// No process of the 64-bit systems fyrn runs on maps a block beyond its
// 47-bit address space (mmap hands out higher addresses only when asked).
constexpr size_t address_space = size_t{1} << 47;

void *mem_alloc_size(size_t size, const char *name) {
    // fyrn_size_max is a byte count that overflowed: no block can hold it,
    // and none beyond the address space either (a sanitizer would stop the
    // program at such a request instead of failing it).
    if (size >= address_space) fyrn_no_memory(name);
    void *block = std::calloc(size > 0 ? size : 1, 1);
    if (!block) fyrn_no_memory(name);
    advise_huge_pages(block, size);
    return block;
}
#endif

void *mem_alloc(int size, const char *name) {
    // A negative size is a byte count that overflowed: no block can hold it.
    if (size < 0) fyrn_no_memory(name);
    return mem_alloc_size(static_cast<size_t>(size), name);
}

#ifdef FYRN_FUZZ
void *mem_alloc_size(size_t size, const char *name) {
    if (size > static_cast<size_t>(block_cap) || live_bytes + static_cast<int64_t>(size) > total_cap)
        fyrn_no_memory(name);
    auto *head = static_cast<block_head *>(std::calloc(sizeof(block_head) + size, 1));
    if (!head) fyrn_no_memory(name);
    head->size = static_cast<int64_t>(size);
    head->listed = true;
    head->next = blocks;
    if (blocks) blocks->prev = head;
    blocks = head;
    live_bytes += head->size;
    return head + 1;
}

void mem_free(void *block) {
    if (!block) return;
    block_head *head = static_cast<block_head *>(block) - 1;
    unlist(head);
    std::free(head);
}
#else
void mem_free(void *block) { std::free(block); }
#endif
