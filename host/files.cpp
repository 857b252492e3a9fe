// Files the run reads and writes beside its streams: the -l log, and the
// files modules open through the open_file service (a decision log, the
// timecodes, pictures, an override file). Each is claimed by its inode, so
// that no file written is one the run reads or writes otherwise, under
// whatever name or link it was given: writing it would destroy the input,
// corrupt the output or another file, as `log=in.y4m < in.y4m` once did.
//
// A file written counts while its descriptor is open (the module closes it
// with close(); the host sees that the descriptor no longer names the
// file). A file read counts for the rest of the run: the host holds a
// duplicate of its descriptor, so that its inode cannot go to a new file.
// Character devices (/dev/null, a terminal) are shared by every writer and
// take part in no claim.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "host/host.h"
#include "image/text.h"

namespace {

struct claim {
    dev_t dev;
    ino_t ino;
    int fd;  // written: the module's descriptor; read: the host's duplicate
    bool write;
    const char *what;
    char shown[escaped_size(256)];  // the name as messages quote it, cut after 256 bytes
};

constexpr int max_claims = 64;
claim claims[max_claims];
int claim_count = 0;

// A claim of a file written ends when its descriptor is closed, or names
// another file by now.
bool live(const claim &c) {
    if (!c.write) return true;
    struct stat s;
    return ::fstat(c.fd, &s) == 0 && s.st_dev == c.dev && s.st_ino == c.ino;
}

void drop_ended(int new_fd) {
    int kept = 0;
    for (int k = 0; k < claim_count; ++k) {
        // The system gave out the number again: the file it named was closed.
        const bool reused = claims[k].write && claims[k].fd == new_fd;
        if (!reused && live(claims[k])) claims[kept++] = claims[k];
    }
    claim_count = kept;
}

bool same_inode(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The standard stream that is the file s, when it is written; none for a
// file read (reading a second time takes nothing from the stream) or a
// closed stream.
const char *standard_stream(const struct stat &s) {
    struct stat std_stat;
    if (::fstat(STDIN_FILENO, &std_stat) == 0 && same_inode(s, std_stat)) return "standard input";
    if (::fstat(STDOUT_FILENO, &std_stat) == 0 && same_inode(s, std_stat)) return "standard output";
    return nullptr;
}

int open_retrying(const char *path, int flags) {
    int fd;
    do {
        fd = ::open(path, flags, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

int claim_file(const char *path, int mode, const char *what, const char *name, bool truncate) {
    const bool replace = mode == fyrn_file_replace;
    const bool write = mode == fyrn_file_write || replace;
    struct stat s;
    int fd = -1;
    if (replace) {
        // Only looked at: where nothing is, nothing is lost.
        if (::stat(path, &s) != 0) return 0;
    } else {
        fd = open_retrying(path, (write ? O_WRONLY | O_CREAT : O_RDONLY) | O_CLOEXEC | O_NOCTTY);
        if (fd < 0 || ::fstat(fd, &s) != 0) {
            if (fd >= 0) ::close(fd);
            log_error(write ? "[%s] Error: Can't create %s file '%s'!\n" : "[%s] Error: Can't read %s file '%s'!\n",
                      name, what, shown_text(path).c_str());
            return -1;
        }
    }
    drop_ended(fd);
    if (S_ISCHR(s.st_mode)) return replace ? 0 : fd;
    const char *stream = write ? standard_stream(s) : nullptr;
    const claim *other = nullptr;
    for (int k = 0; k < claim_count && !stream && !other; ++k)
        if ((write || claims[k].write) && claims[k].dev == s.st_dev && claims[k].ino == s.st_ino) other = &claims[k];
    if (stream || other) {
        if (fd >= 0) ::close(fd);
        // Reporting must not be the write that destroys the file: a log
        // that is this file and has not been written is left as it was.
        if (other && other->write) fyrn_spare_log(other->fd);
        if (stream)
            log_error("[%s] Error: %s file '%s' is the same file as %s!\n", name, what, shown_text(path).c_str(),
                      stream);
        else
            log_error("[%s] Error: %s file '%s' is the same file as %s file '%s'!\n", name, what,
                      shown_text(path).c_str(), other->what, other->shown);
        return -1;
    }
    if (replace) return 0;
    if (claim_count == max_claims) {
        ::close(fd);
        log_error("[%s] Error: Too many files open beside the stream for %s file '%s'!\n", name, what,
                  shown_text(path).c_str());
        return -1;
    }
    const int held = write ? fd : ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (held >= 0) {
        claim &c = claims[claim_count++];
        c.dev = s.st_dev;
        c.ino = s.st_ino;
        c.fd = held;
        c.write = write;
        c.what = what;
        escape_text(path, c.shown, static_cast<int>(sizeof c.shown));
    }
    if (write && truncate && S_ISREG(s.st_mode) && ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        log_error("[%s] Error: Can't create %s file '%s'!\n", name, what, shown_text(path).c_str());
        return -1;
    }
    return fd;
}

int open_file(const char *path, int mode, const char *what, const char *name) {
    return claim_file(path, mode, what, name, true);
}

void fyrn_release_files() {
    for (int k = 0; k < claim_count; ++k)
        if (!claims[k].write) ::close(claims[k].fd);
    claim_count = 0;
}
