// The window of a filter that judges each frame by its neighbours in time:
// n = 2 depth + 1 slots, the frame to pass on next (the centre) with depth
// frames before and after it, kept in a ring. This is the bookkeeping only:
// the module owns the slots' frames and says how one slot is copied into
// another, the window says which slot is which and when the centre is due.
//
// The ends of a stream have no neighbours there: copies of the first frame
// stand in for its past, copies of the last for its future. A frame thus
// leaves depth frames after it came, and the last depth ones on flush.
//
//   in process_image:   store the frame into write_slot, then
//                       if (w.take(copy)) { emit the centre; w.advance(); pass it on }
//   in flush:           while (w.pending > 0) { w.close_future(copy); emit; w.advance(); pass on }
//                       w.reset();
// A module that stores the frame that completes the window while it emits
// (in one walk) calls take first when completes() says so.
#pragma once

struct frame_window {
    int slots = 1;        // n
    int pending = 0;      // frames received and not passed on yet
    int write_slot = 0;   // receives the next frame
    int center_slot = 0;  // the frame to pass on next
    int filled = 0;       // slots holding a frame of the current window

    void start(int n) {
        slots = n;
        reset();
    }
    void reset() { pending = write_slot = center_slot = filled = 0; }
    int depth() const { return slots / 2; }

    // The slot of the frame k places after the centre (before it for k < 0).
    int at(int k) const { return ((center_slot + k) % slots + slots) % slots; }

    // Whether the next frame completes the window.
    bool completes() const { return filled == slots - 1; }

    // Counts the frame stored (or about to be stored) in write_slot; true
    // when the window is complete and the centre is to be passed on. The
    // first frame of a stream is copied into the slots of its own past with
    // copy(dst_slot, src_slot).
    template <typename Copy>
    bool take(Copy &&copy) {
        const bool first = pending == 0;
        const int slot = write_slot;
        write_slot = (write_slot + 1) % slots;
        ++pending;
        ++filled;
        if (filled == slots) return true;
        if (first) {
            while (filled <= depth()) {
                copy(write_slot, slot);
                write_slot = (write_slot + 1) % slots;
                center_slot = (center_slot + 1) % slots;
                ++filled;
            }
        }
        return false;
    }

    // Before a held frame leaves on flush: copies of the newest frame fill
    // the future that never came.
    template <typename Copy>
    void close_future(Copy &&copy) {
        while (filled < slots) {
            copy(write_slot, (write_slot + slots - 1) % slots);
            write_slot = (write_slot + 1) % slots;
            ++filled;
        }
    }

    // The centre has been emitted: the window moves on by one frame. Done
    // before the frame is passed on, so that a later stage that fails
    // leaves the window consistent.
    void advance() {
        center_slot = (center_slot + 1) % slots;
        --pending;
        --filled;
    }
};
