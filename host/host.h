// Host-side declarations: the driver, output channels, registry, chain,
// parameter parsing and help printer. Modules never include this; they reach
// all of it through their context (include/fyrn.h).
#pragma once

#include <mutex>

#include "include/fyrn.h"

// ---- output channels and memory (channels.cpp) ----
void log_error(const char *fmt, ...) FYRN_PRINTF(1, 2);
void log_warning(const char *fmt, ...) FYRN_PRINTF(1, 2);
void log_info(const char *fmt, ...) FYRN_PRINTF(1, 2);
void log_vinfo(const char *fmt, va_list args) FYRN_PRINTF(1, 0);
// A warning for the user at the terminal: the warning channel, and also
// standard error when a log takes the warnings and standard error is a
// terminal.
void log_notice(const char *fmt, ...) FYRN_PRINTF(1, 2);
// Help text: the log file if one is open, else standard output.
void log_help(const char *fmt, ...) FYRN_PRINTF(1, 2);
// Closes any open log; opens path (created or truncated) unless it is null.
// Returns 0 after reporting a file that cannot be created, else 1.
int fyrn_set_log(const char *path);
// The out-of-memory exit: "\n[name] Out of memory!\n", status 1.
[[noreturn]] void fyrn_no_memory(const char *name);
void *mem_alloc(int size, const char *name);
void *mem_alloc_size(size_t size, const char *name);
void mem_free(void *block);
// Flushes standard output and reports, once, any write to it or to the log
// that failed since the last call; returns 0 if one did.
int fyrn_check_output();
// Closes standard output at the program's end; a failure not yet reported
// is reported here. Returns 0 on a failure.
int fyrn_close_output();
// Keeps closed standard descriptors closed in effect (see channels.cpp).
void fyrn_hold_std_descriptors();
// Notes that a write to standard output failed (its writer reports it).
void fyrn_output_failed();

#ifdef FYRN_FUZZ
// Only in the fuzz build, where harnesses drive the program in-process: the
// out-of-memory exit throws this instead of ending the process.
struct fyrn_exit {
    int status;
};
// Blocks allocated so far are the harness's to keep (the registry).
void fyrn_keep_blocks();
// Releases every block allocated since and not released.
void fyrn_release_blocks();
#endif

// If the log is open on descriptor fd and nothing was written to it yet,
// closes it untouched: the file it would empty is about to be reported as
// one that the run reads.
void fyrn_spare_log(int fd);
// Empties a log that nothing was written to yet, as its opening would have:
// from here on it is the log of this run, whatever happens.
void fyrn_start_log();

// ---- files beside the streams (files.cpp) ----
// The open_file service. claim_file is the same with the truncation of a
// regular file written left to the caller (truncate false: the -l log,
// emptied at its first message).
int open_file(const char *path, int mode, const char *what, const char *name);
int claim_file(const char *path, int mode, const char *what, const char *name, bool truncate);
// Ends the claims of the files read, at the end of the run (fyrn_free).
void fyrn_release_files();

// ---- interrupts (interrupt.cpp) ----
// From here on the first SIGINT, SIGTERM or SIGHUP sets the interrupt flag
// (and wakes a reader); a second one ends the program. Clears the flag.
void fyrn_watch_interrupts();
// Gives the three signals back their earlier handling.
void fyrn_unwatch_interrupts();
bool fyrn_interrupted();
// Becomes readable at the first interrupt; -1 before any watch.
int fyrn_interrupt_fd();
// Called by the reader of standard input when an interrupt ends a read.
void fyrn_note_input_cut();
// The input_interrupted service: 1 once an interrupt ended a read of
// standard input that the end of the stream had not ended first.
int input_interrupted();

// ---- raw stream I/O (stream_io.cpp, overlap.cpp) ----
// Under the read_input and write_output services (the input counted by
// counted_read_input below).
int read_input(void *buffer, int size);
int write_output(const void *buffer, int size);
// The frames_written service, and what it counts: the chain tells when the
// export starts and finishes a frame, from a count reset at each run.
int64_t frames_written();
void output_count_start();
void output_frame_begin(int64_t frame);
void output_frame_done(int64_t frame);

// The raw stream steps under read_input and write_output. One read of at
// most size bytes: the count, 0 at the end of the input, on an interrupt or
// once stop_fd (ignored when negative) is readable, -1 when standard input
// cannot be read.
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

// ---- progress line on standard error (progress.cpp) ----
// The read_input service: read_input, counting the bytes handed out, which
// with the size of a regular standard input give the frame total.
int counted_read_input(void *buffer, int size);
// At the start of a run: decides whether the line shows (FYRN_PROGRESS "1"
// on, "0" off, else only when standard error is a terminal), starts its clock.
void progress_start();
// After each frame the import passed on: redraws at most a few times a second.
void progress_frame();
// Takes back the last frames counted, whose output turned out not written.
void progress_retract(int64_t frames);
// At the end of the reading, whatever the outcome: draws the final state and
// ends the line, so that later messages start on a line of their own.
void progress_end();
// Held by the output channels while they write a message: clears the line
// first, and keeps it from being redrawn into the message.
std::unique_lock<std::mutex> progress_pause();

// ---- worker pool (workers.cpp) ----
// Starts the worker threads FYRN_THREADS asks for (by default one per online
// core, at most 16), once per process; later calls do nothing. Returns 0
// after a message when the variable is not a valid count.
int start_workers();
int worker_count();
void run_rows(fyrn_rows_fn job, void *arg, int rows, int min_rows);

// ---- registry and contexts (registry.cpp) ----
extern const fyrn_host fyrn_services;
const fyrn_module *import_registry();
const fyrn_module *export_registry();
const fyrn_module *filter_registry();
// The entry named by the specification's name part, or null.
const fyrn_module *find_module(const char *spec, const fyrn_module *registry, const char *caller);
fyrn_ctx *fyrn_create_import(const char *spec);
fyrn_ctx *fyrn_create_export(const char *spec);
fyrn_ctx *fyrn_create_filter(const char *spec);
bool fyrn_is_import(const fyrn_ctx *ctx);
bool fyrn_is_export(const fyrn_ctx *ctx);

// ---- chain (chain.cpp) ----
struct fyrn_chain {
    fyrn_ctx *first;
    fyrn_ctx *last;
};
fyrn_chain *fyrn_create();
void fyrn_free(fyrn_chain *chain);
int fyrn_add_import(fyrn_chain *chain, const char *spec);
int fyrn_add_export(fyrn_chain *chain, const char *spec);
int fyrn_add_filter(fyrn_chain *chain, const char *spec);
int fyrn_init(fyrn_chain *chain);
int fyrn_run(fyrn_chain *chain);
int fyrn_out_image(fyrn_ctx *ctx, fyrn_image *image);

// ---- parameters and frame ranges (params.cpp) ----
int fyrn_parse_args(void *priv, const char *args, const fyrn_param *table, const char *name);
// 2k + 1 for a well-formed list of k items, else 0 after a message.
int fyrn_count_ranges(const char *spec, const char *name);
// Fills list; returns where the range list ended (':' or the end), or null.
const char *fyrn_parse_ranges(int *list, const char *spec, const char *name);

// ---- help printer (help.cpp) ----
extern const fyrn_printer fyrn_full_printer;
extern const fyrn_printer fyrn_brief_printer;
void print_indent(const char *text);
void list_modules(const fyrn_module *registry, bool brief);
void fyrn_help_import(const char *spec);
void fyrn_help_export(const char *spec);
void fyrn_help_filter(const char *spec);

// ---- driver (driver.cpp, builtin_modules.cpp) ----
void register_builtin_modules();
// The whole program: returns the exit status (the out-of-memory exit aside).
int fyrn_main(int argc, char **argv);
