// Standard input read ahead and standard output written behind, each by a
// thread of its own, while the chain works on a frame. The modules see the
// same read_input and write_output; what they read and what reaches the
// output are the same bytes as without the overlap.
//
// Reading: the reader thread fills a ring of one input frame (and a little
// more) from standard input; read_input takes its bytes from the ring. The
// end of the input, an interrupt and a read error reach the consumer only
// once it has taken every byte read before them, so each frame ends as it
// would without the threads: whole, partial (the import warns then) or
// unreadable (-1).
//
// Writing: write_output copies the bytes into the spare buffer, hands them
// to the writer thread and returns at once. A failure shows on the next
// call (-1, nothing of it written) or on write_output(nullptr, 0), which
// waits until the output is out: the caller then knows it was the bytes it
// handed over before that failed.
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "host/host.h"

namespace {

enum class input_end { none, end, failed };

struct reader_state {
    std::mutex lock;
    std::condition_variable changed;
    uint8_t *ring = nullptr;
    int64_t capacity = 0;
    int64_t taken = 0;  // bytes the consumer has taken
    int64_t read = 0;   // bytes the thread has read; read - taken are in the ring
    input_end ended = input_end::none;
    bool stop = false;
    int stop_fd = -1;  // wakes the thread from its wait for input
    std::thread thread;
};

struct writer_state {
    std::mutex lock;
    std::condition_variable changed;
    uint8_t *spare = nullptr;
    int capacity = 0;
    int pending = 0;  // bytes in the spare buffer not yet written; 0: idle
    int64_t handoffs = 0;  // touched by the chain's thread only
    bool failed = false;
    bool stop = false;
    std::thread thread;
};

reader_state reader;
writer_state writer;
bool reading = false;
bool writing = false;

// The overlap only runs with worker threads, and a frame copied on the
// chain's thread alone would be a serial step between the passes that the
// workers share: the copy goes in bands too, cut into blocks of a size the
// caches like. Small copies are not worth the hand-over.
constexpr int copy_block = 64 * 1024;

struct copy_job {
    uint8_t *to;
    const uint8_t *from;
    int64_t size;
};

void copy_blocks(void *arg, int first_block, int end_block, int) {
    const auto *job = static_cast<const copy_job *>(arg);
    const int64_t from = int64_t{first_block} * copy_block;
    const int64_t to = std::min(int64_t{end_block} * copy_block, job->size);
    std::memcpy(job->to + from, job->from + from, static_cast<size_t>(to - from));
}

void copy_bytes(uint8_t *to, const uint8_t *from, int size) {
    if (size < 4 * copy_block) {
        std::memcpy(to, from, static_cast<size_t>(size));
        return;
    }
    copy_job job{to, from, size};
    run_rows(copy_blocks, &job, (size + copy_block - 1) / copy_block, 2);
}

// The reader hands on what it read a chunk at a time, so that the chain's
// copy out of the ring runs beside the reading of the rest of the frame
// instead of after one read of a whole frame.
constexpr int64_t read_chunk = int64_t{1} << 20;

void read_ahead() {
    std::unique_lock<std::mutex> hold(reader.lock);
    for (;;) {
        reader.changed.wait(hold, [] { return reader.stop || reader.read - reader.taken < reader.capacity; });
        if (reader.stop) return;
        const int64_t at = reader.read % reader.capacity;
        const int64_t room =
            std::min({reader.capacity - at, reader.capacity - (reader.read - reader.taken), read_chunk});
        hold.unlock();
        const int got = read_some(reader.ring + at, static_cast<int>(room), reader.stop_fd);
        hold.lock();
        if (got > 0) {
            reader.read += got;
        } else {
            reader.ended = got == 0 ? input_end::end : input_end::failed;
        }
        reader.changed.notify_all();
        if (got <= 0) return;
    }
}

void write_behind() {
    std::unique_lock<std::mutex> hold(writer.lock);
    for (;;) {
        writer.changed.wait(hold, [] { return writer.stop || writer.pending > 0; });
        if (writer.pending == 0) return;  // stopped, and nothing left to write
        const int size = writer.pending;
        hold.unlock();
        const bool ok = write_all(writer.spare, size) == size;
        hold.lock();
        if (!ok) writer.failed = true;
        writer.pending = 0;
        writer.changed.notify_all();
    }
}

}  // namespace

void start_overlap(int in_bytes, int out_bytes) {
    reader.capacity = in_bytes;
    reader.ring = static_cast<uint8_t *>(mem_alloc(in_bytes, "fyrn_run"));
    reader.taken = reader.read = 0;
    reader.ended = input_end::none;
    reader.stop = false;
    reader.stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    writer.capacity = out_bytes;
    writer.spare = static_cast<uint8_t *>(mem_alloc(out_bytes, "fyrn_run"));
    writer.pending = 0;
    writer.handoffs = 0;
    writer.failed = false;
    writer.stop = false;
    // Without its wake-up the reader could not be stopped while it waits.
    reading = reader.stop_fd >= 0;
    if (reading) reader.thread = std::thread(read_ahead);
    writer.thread = std::thread(write_behind);
    writing = true;
}

bool stop_overlap() {
    bool ok = true;
    if (writing) {
        {
            std::lock_guard<std::mutex> hold(writer.lock);
            writer.stop = true;
        }
        writer.changed.notify_all();
        writer.thread.join();
        ok = !writer.failed;
        writing = false;
    }
    if (reading) {
        {
            std::lock_guard<std::mutex> hold(reader.lock);
            reader.stop = true;
        }
        reader.changed.notify_all();
        const uint64_t one = 1;
        if (::write(reader.stop_fd, &one, sizeof one) < 0) {
            // An eventfd only refuses at its maximum count: already awake.
        }
        reader.thread.join();
        reading = false;
    }
    if (reader.stop_fd >= 0) ::close(reader.stop_fd);
    reader.stop_fd = -1;
    mem_free(reader.ring);
    mem_free(writer.spare);
    reader.ring = writer.spare = nullptr;
    return ok;
}

int64_t overlap_handoffs() { return writer.handoffs; }
bool overlap_reading() { return reading; }
bool overlap_writing() { return writing; }

int overlap_read(void *buffer, int size) {
    auto *to = static_cast<uint8_t *>(buffer);
    int done = 0;
    std::unique_lock<std::mutex> hold(reader.lock);
    while (done < size) {
        reader.changed.wait(hold, [] { return reader.read > reader.taken || reader.ended != input_end::none; });
        const int64_t ready = reader.read - reader.taken;
        if (ready == 0) return reader.ended == input_end::failed ? -1 : done;
        const int64_t at = reader.taken % reader.capacity;
        const int n = static_cast<int>(std::min({ready, reader.capacity - at, static_cast<int64_t>(size - done)}));
        // The thread writes only into the free part of the ring.
        hold.unlock();
        copy_bytes(to + done, reader.ring + at, n);
        hold.lock();
        reader.taken += n;
        done += n;
        reader.changed.notify_all();
    }
    return done;
}

int overlap_write(const void *buffer, int size) {
    std::unique_lock<std::mutex> hold(writer.lock);
    writer.changed.wait(hold, [] { return writer.pending == 0; });
    if (writer.failed) return -1;
    if (!buffer || size <= 0) return 0;
    if (size > writer.capacity) {
        // Bigger than any frame of this chain: written here, in order.
        hold.unlock();
        return write_all(static_cast<const uint8_t *>(buffer), size);
    }
    hold.unlock();  // the writer thread is idle until pending is set
    copy_bytes(writer.spare, static_cast<const uint8_t *>(buffer), size);
    hold.lock();
    writer.pending = size;
    ++writer.handoffs;
    writer.changed.notify_all();
    return size;
}
