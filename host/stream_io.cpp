// The raw byte streams on standard input and output, under the read_input
// and write_output services; with worker threads they go through the
// overlap (overlap.cpp).
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "host/host.h"

// POSIX streams carry bytes untranslated, so binary mode needs no switch
// here; the frame moves with as few system calls as the pipe allows.
//
// Before each read the reader waits for standard input or the interrupt
// pipe, whichever is ready first: an interrupt that arrives just before a
// blocking read still ends it, and on any thread.
int read_some(uint8_t *buffer, int size, int stop_fd) {
    for (;;) {
        if (fyrn_interrupted()) {  // stop reading: what came so far is the input
            fyrn_note_input_cut();
            return 0;
        }
        const int wake = fyrn_interrupt_fd();
        if (wake >= 0 || stop_fd >= 0) {
            // poll passes over the negative descriptors.
            pollfd ready[3] = {{STDIN_FILENO, POLLIN, 0}, {wake, POLLIN, 0}, {stop_fd, POLLIN, 0}};
            if (::poll(ready, 3, -1) < 0) {
                if (errno == EINTR) continue;
                return -1;
            }
            if (ready[1].revents) {
                fyrn_note_input_cut();
                return 0;
            }
            if (ready[2].revents) return 0;
        }
        const ssize_t got = ::read(STDIN_FILENO, buffer, static_cast<size_t>(size));
        if (got >= 0) return static_cast<int>(got);
        if (errno != EINTR) return -1;  // unreadable: a directory, a closed descriptor, an I/O error
    }
}

int write_all(const uint8_t *buffer, int size) {
    int done = 0;
    while (done < size) {
        const ssize_t put = ::write(STDOUT_FILENO, buffer + done, static_cast<size_t>(size - done));
        if (put > 0) {
            done += static_cast<int>(put);
        } else if (put < 0 && errno == EINTR) {
            continue;  // an interrupt still lets every frame out
        } else {
            fyrn_output_failed();  // a closed pipe (SIGPIPE is ignored) or a full disk
            break;
        }
    }
    return done;
}

int read_input(void *buffer, int size) {
    if (overlap_reading()) return overlap_read(buffer, size);
    auto *at = static_cast<uint8_t *>(buffer);
    int done = 0;
    while (done < size) {
        const int got = read_some(at + done, size - done, -1);
        if (got < 0) return -1;
        if (got == 0) break;
        done += got;
    }
    return done;
}

namespace {

// The export's frames as the output learns of them: the one it is writing,
// the last it finished, the one whose bytes the last hand-over to the
// writer thread carried, and the first whose bytes failed (-1: none).
int64_t export_frame = 0;
int64_t export_done = 0;
int64_t handed_frame = 0;
int64_t failed_frame = -1;

void note_failed(int64_t frame) {
    if (failed_frame < 0) failed_frame = frame;
}

}  // namespace

void output_count_start() {
    export_frame = export_done = handed_frame = 0;
    failed_frame = -1;
}

void output_frame_begin(int64_t frame) { export_frame = frame; }
void output_frame_done(int64_t frame) { export_done = frame; }

int64_t frames_written() {
    write_output(nullptr, 0);  // waits; a failure of the last bytes is noted
    int64_t written = export_done;
    if (failed_frame >= 0 && failed_frame - 1 < written) written = failed_frame - 1;
    return written > 0 ? written : 0;
}

int write_output(const void *buffer, int size) {
    if (overlap_writing()) {
        // A failure shows a call late: it was the bytes handed over last.
        const int put = overlap_write(buffer, size);
        if (put < 0) note_failed(handed_frame);
        else if (buffer && size > 0 && put == size) handed_frame = export_frame;
        else if (buffer && size > 0) note_failed(export_frame);
        return put;
    }
    if (!buffer || size <= 0) return 0;
    const int put = write_all(static_cast<const uint8_t *>(buffer), size);
    if (put != size) note_failed(export_frame);
    return put;
}
