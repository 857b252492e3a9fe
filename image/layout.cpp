// Frame layouts over caller-owned buffers, plane copy, and the raw byte
// streams on standard input and output.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/host.h"
#include "image/image.h"

uint8_t *init_420p(fyrn_image420 *layout, int width, int height, uint8_t *buffer) {
    const int64_t luma = static_cast<int64_t>(width) * height;
    const int chroma_width = static_cast<int>((static_cast<int64_t>(width) + 1) / 2);
    const int chroma_height = static_cast<int>((static_cast<int64_t>(height) + 1) / 2);
    const int64_t chroma = static_cast<int64_t>(chroma_width) * chroma_height;
    layout->width = width;
    layout->height = height;
    layout->samples = layout->plane_size = fyrn_size(luma);
    layout->chroma_width = chroma_width;
    layout->chroma_height = chroma_height;
    layout->chroma_samples = layout->chroma_size = fyrn_size(chroma);
    layout->frame_size = fyrn_size(luma + 2 * chroma);
    layout->interlaced = 0;
    // A frame whose size does not fit is never laid over a buffer.
    if (!buffer || layout->frame_size == fyrn_size_overflow) {
        layout->y_plane = layout->cb_plane = layout->cr_plane = nullptr;
        return nullptr;
    }
    layout->y_plane = buffer;
    layout->cb_plane = buffer + luma;
    layout->cr_plane = layout->cb_plane + chroma;
    return layout->cr_plane + chroma;
}

uint8_t *init_image(fyrn_image *image, int width, int height, uint8_t *buffer) {
    const int64_t plane = static_cast<int64_t>(width) * height;
    image->width = width;
    image->height = height;
    image->samples = image->plane_size = fyrn_size(plane);
    image->frame_size = fyrn_size(3 * plane);
    image->interlaced = 0;
    if (!buffer || image->frame_size == fyrn_size_overflow) {
        image->y_plane = image->cb_plane = image->cr_plane = nullptr;
        return nullptr;
    }
    image->y_plane = buffer;
    image->cb_plane = buffer + plane;
    image->cr_plane = image->cb_plane + plane;
    return image->cr_plane + plane;
}

void copy_image(fyrn_image *dst, const fyrn_image *src) {
    const size_t n = static_cast<size_t>(dst->plane_size);
    std::memcpy(dst->y_plane, src->y_plane, n);
    std::memcpy(dst->cb_plane, src->cb_plane, n);
    std::memcpy(dst->cr_plane, src->cr_plane, n);
    dst->interlaced = src->interlaced;
}

// POSIX streams carry bytes untranslated, so binary mode needs no switch
// here; the frame moves with as few system calls as the pipe allows.
//
// Before each read the reader waits for standard input or the interrupt
// pipe, whichever is ready first: an interrupt that arrives just before a
// blocking read still ends it, and on any thread.
int read_some(uint8_t *buffer, int size, int stop_fd) {
    for (;;) {
        if (fyrn_interrupted()) return 0;  // stop reading: what came so far is the input
        const int wake = fyrn_interrupt_fd();
        if (wake >= 0 || stop_fd >= 0) {
            // poll passes over the negative descriptors.
            pollfd ready[3] = {{STDIN_FILENO, POLLIN, 0}, {wake, POLLIN, 0}, {stop_fd, POLLIN, 0}};
            if (::poll(ready, 3, -1) < 0) {
                if (errno == EINTR) continue;
                return -1;
            }
            if (ready[1].revents || ready[2].revents) return 0;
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

int write_output(const void *buffer, int size) {
    if (overlap_writing()) return overlap_write(buffer, size);
    if (!buffer || size <= 0) return 0;
    return write_all(static_cast<const uint8_t *>(buffer), size);
}
