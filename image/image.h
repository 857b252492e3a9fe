// Frame layouts, copy, raw stream I/O and the chroma conversions. These are
// the host's implementations of the frame services; modules reach them
// through their context's service table.
#pragma once

#include "host/fyrn.h"

uint8_t *init_420p(fyrn_image420 *layout, int width, int height, uint8_t *buffer);
uint8_t *init_image(fyrn_image *image, int width, int height, uint8_t *buffer);
void copy_image(fyrn_image *dst, const fyrn_image *src);
int read_input(void *buffer, int size);
int write_output(const void *buffer, int size);

// The raw stream steps under read_input and write_output (layout.cpp). One
// read of at most size bytes: the count, 0 at the end of the input, on an
// interrupt or once stop_fd (ignored when negative) is readable, -1 when
// standard input cannot be read.
int read_some(uint8_t *buffer, int size, int stop_fd);
// Writes every byte, retrying interrupted writes; fewer on an error.
int write_all(const uint8_t *buffer, int size);

// Stream I/O overlapped with the chain's work (overlap.cpp): a reader thread
// keeps up to in_bytes of standard input read ahead, and a writer thread
// writes the last output while the chain goes on, from a spare buffer of
// out_bytes. Started by the run before its first frame, when there are
// worker threads; both buffers are allocated here, once.
void start_overlap(int in_bytes, int out_bytes);
// Waits for the last output, ends both threads and releases the buffers;
// false when some output that was handed over could not be written.
bool stop_overlap();
// Output handed to the writer thread so far (calls of write_output that
// returned their size): a failure is always that of the last of them.
int64_t overlap_handoffs();
bool overlap_reading();
bool overlap_writing();
int overlap_read(void *buffer, int size);
int overlap_write(const void *buffer, int size);

void from_420p_mpeg1(fyrn_image *dst, const fyrn_image420 *src);
void from_420p_mpeg2(fyrn_image *dst, const fyrn_image420 *src);
void to_420p_mpeg1(fyrn_image420 *dst, const fyrn_image *src);
void to_420p_mpeg2(fyrn_image420 *dst, const fyrn_image *src);
void reil_progressive(fyrn_image *image);
void reil_interlaced(fyrn_image *image);
