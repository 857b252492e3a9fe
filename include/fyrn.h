// The module interface of fyrn: the one page a module author reads.
//
// A module is an init callback, a help function and a private data size,
// registered by name. Everything a module may use of the host is reached
// through its context: the services table at its head, and out_image.
//
// The road of one frame:
//   1. the import's process_image reads one frame from standard input,
//      converts its chroma into the chain's work frame (4:4:4) and passes
//      it on with out_image;
//   2. out_image counts the frame at the next context (its frame_num) and,
//      inside that module's frame ranges, hands it to its process_image;
//      outside them the frame passes by to the stage after (the range gate);
//   3. each filter works on the frame in place, or keeps a copy and passes
//      on a frame it holds, by calling out_image in turn;
//   4. the export converts the chroma back and writes the frame.
// The results return up the call chain, and the host calls the import again.
// For the modules this is one synchronous call chain on the program's
// thread; worker threads only ever run the bands of run_rows, and the
// host's reader and writer threads stay behind read_input and write_output.
// At the end of a module's range and of the input the host calls flush;
// after the run, close.
//
// Built-in modules share a few helpers beside this header, in modules/:
// module.h (priv_of, and FYRN_FAIL for the one form of an error), the
// parameter rows that make both a module's fyrn_param table and its help
// (param_rows.h), the window of past and future frames (frame_window.h)
// and per-worker scratch for the bands of run_rows (worker_scratch.h).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#if defined(__GNUC__)
#define FYRN_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define FYRN_PRINTF(fmt, args)
#endif

// Sample depths of frames and layouts (their depth member). At 8 a sample is
// one byte, exactly as the frames always were; at 16 it is a uint16_t in the
// machine's byte order, the plane members point at its first byte (cast them
// to uint16_t *; every plane starts on an even address of an even buffer)
// and plane_size, chroma_size and frame_size count bytes, twice the samples.
// Streams of 9 to 16 bits are held at 16 inside, their samples shifted up
// into the high bits (sample << (16 - bits)), so that the export gets every
// source sample back by shifting down again.
inline constexpr int fyrn_depth_8 = 8;
inline constexpr int fyrn_depth_16 = 16;

// Internal frame: three full-size planes (Y, Cb, Cr), one sample of depth
// bits each, laid out back to back over one buffer the frame does not own.
struct fyrn_image {
    int width;
    int height;
    int samples;     // width * height: the bound of loops over a plane
    int plane_size;  // bytes of one plane: samples, times 2 at depth 16
    int frame_size;  // bytes of the whole frame, 3 * plane_size
    uint8_t *y_plane;
    uint8_t *cb_plane;
    uint8_t *cr_plane;
    int interlaced;  // 0: chroma upsampled frame-wise; else field by field
    // fyrn_depth_8 or fyrn_depth_16: set by the layout service, kept by
    // copy_image (which copies between frames of one depth), read by every
    // conversion; a frame laid out by init_image is 8 bits deep.
    int depth;
};

// Layout of a planar 4:2:0 frame over a byte buffer, in stream byte order.
struct fyrn_image420 {
    int width;
    int height;
    int samples;
    int plane_size;
    int chroma_width;   // (width + 1) / 2
    int chroma_height;  // (height + 1) / 2
    int chroma_samples;
    int chroma_size;
    int frame_size;  // plane_size + 2 * chroma_size
    uint8_t *y_plane;
    uint8_t *cb_plane;
    uint8_t *cr_plane;
    int interlaced;  // not in the stream: set by the import, copied on export
    int depth;       // as in fyrn_image: 8 from init_420p, else init_420p_depth's
};

// Layout of a planar frame of one of the chroma formats the stream modules
// read and write (chroma_format, one of the fyrn_chroma_* values below) over
// a byte buffer, in stream byte order: the Y plane, then the Cb plane, then
// the Cr plane, each chroma plane chroma_width x chroma_height samples. For
// 4:2:0 every size is that of fyrn_image420.
struct fyrn_planar {
    int chroma_format;
    int width;
    int height;
    int samples;
    int plane_size;
    int chroma_width;   // width, or width / 2 or width / 4 rounded up
    int chroma_height;  // height, or height / 2 rounded up for 4:2:0
    int chroma_samples;
    int chroma_size;
    int frame_size;  // plane_size + 2 * chroma_size
    uint8_t *y_plane;
    uint8_t *cb_plane;
    uint8_t *cr_plane;
    int interlaced;  // as in fyrn_image420; steers only the vertical step of 4:2:0
    int depth;       // as in fyrn_image: 8 from init_planar, else init_planar_depth's
};

// The layout services store this in every size member whose byte count does
// not fit an int; mem_alloc treats any negative size as exhausted memory, so
// an oversized frame ends in the out-of-memory exit instead of a short buffer.
inline constexpr int fyrn_size_overflow = -1;

// Byte counts computed in 64 bits come back to the int world through this:
// the count itself when it fits, else fyrn_size_overflow.
constexpr int fyrn_size(int64_t bytes) {
    return (bytes < 0 || bytes > INT32_MAX) ? fyrn_size_overflow : static_cast<int>(bytes);
}

struct fyrn_param;

// A band handed to a worker by run_rows: units first ... end - 1 of the
// job's own unit (rows, row pairs, quads of rows, ...), which a job names in
// its parameters (first_pair, end_pair).
using fyrn_rows_fn = void (*)(void *arg, int first, int end, int worker);

// Help output, passed to every help function. The full printer formats the
// detailed help; the brief printer only prints "name: title" lines.
struct fyrn_printer {
    void (*print)(const char *fmt, ...) FYRN_PRINTF(1, 2);
    void (*print_module)(const char *name, const char *version, const char *author,
                         const char *title, const char *description, const fyrn_param *params);
    void (*print_params)(const fyrn_param *params);
    void (*print_params_title)();
    void (*print_int)(const char *name, const char *title, const char *description, int def,
                      int min, int max);
    // count pairs of (int value, const char *text) follow count
    void (*print_enum)(const char *name, const char *title, const char *description, int def,
                       int count, ...);
    void (*print_bool)(const char *name, const char *title, const char *description, int def,
                       const char *text0, const char *text1);
    void (*print_end)();
    // A text parameter (a file name): the title, "  - Value: " with value,
    // "  - Default: none" and the description; the brief printer skips it.
    void (*print_string)(const char *name, const char *title, const char *description, const char *value);
};

// Kinds of parameter rows. An int row holds a 32-bit int at its offset; a
// string row holds a fyrn_string there, and its def is not used.
inline constexpr int fyrn_param_int = 0;
inline constexpr int fyrn_param_string = 1;

// The value of a string parameter: the characters after '=' up to the next
// ',' or the end of the parameter text, which the value points into (the
// text of a context lives as long as the context). Not given: a null text
// and length 0. A given value is never empty.
struct fyrn_string {
    const char *text;
    int length;
};

// One row of a module's parameter table; a row with a null name ends it.
struct fyrn_param {
    const char *name;
    int def;     // stored before every parse, shown by the help
    int offset;  // byte offset of the parameter's value in the private data
    void (*help)(const fyrn_param *row, const fyrn_printer *printer);  // may be null
    int kind = fyrn_param_int;
};

// Host services. Each context holds its own copy; call them through it.
struct fyrn_host {
    // Lays a 420p frame out over buffer; returns buffer + frame_size. With a
    // null buffer only the sizes are filled and the result is null.
    uint8_t *(*init_420p)(fyrn_image420 *layout, int width, int height, uint8_t *buffer);
    // The same for an internal frame; results chain to lay frames back to back.
    uint8_t *(*init_image)(fyrn_image *image, int width, int height, uint8_t *buffer);
    // Copies the three planes (dst's plane_size each) and the interlaced flag.
    void (*copy_image)(fyrn_image *dst, const fyrn_image *src);
    // 420p to 4:4:4; the vertical step follows src->interlaced, which is copied.
    void (*from_420p_mpeg1)(fyrn_image *dst, const fyrn_image420 *src);
    void (*from_420p_mpeg2)(fyrn_image *dst, const fyrn_image420 *src);
    // 4:4:4 to 420p; the filters follow src->interlaced, which is copied.
    void (*to_420p_mpeg1)(fyrn_image420 *dst, const fyrn_image *src);
    void (*to_420p_mpeg2)(fyrn_image420 *dst, const fyrn_image *src);
    // Redo the vertical chroma upsampling in the other mode; set the flag.
    void (*reil_progressive)(fyrn_image *image);
    void (*reil_interlaced)(fyrn_image *image);
    // Reads up to size bytes from standard input and returns how many came:
    // fewer (down to 0) only at the end of the input, which an interrupt of
    // the run also makes; -1 when the input cannot be read, whatever came
    // before. Interrupted system calls are retried.
    int (*read_input)(void *buffer, int size);
    // Writes size bytes to standard output and returns size, fewer on an
    // error. With worker threads the host may write them behind the chain's
    // back (the buffer is free again at once): then a failure shows on the
    // next call, as -1 with nothing of that call written. A null buffer (or
    // size 0) waits until all output is written: 0, or -1 when the bytes of
    // the last call failed.
    int (*write_output)(const void *buffer, int size);
    // Error channel: the log file if open, and always standard error.
    void (*log_error)(const char *fmt, ...) FYRN_PRINTF(1, 2);
    // Warning and information channels: the log file if open, else stderr.
    void (*log_warning)(const char *fmt, ...) FYRN_PRINTF(1, 2);
    void (*log_info)(const char *fmt, ...) FYRN_PRINTF(1, 2);
    void (*log_vinfo)(const char *fmt, va_list args) FYRN_PRINTF(1, 0);
    // Stores defaults, then the parameters of args; 0 after a message.
    int (*parse_args)(void *priv, const char *args, const fyrn_param *table, const char *name);
    // Zero-filled block; never null: exhausted memory (or a negative size)
    // ends the program with "[name] Out of memory!" and status 1.
    void *(*mem_alloc)(int size, const char *name);
    // Releases a block of mem_alloc; null is allowed.
    void (*mem_free)(void *block);
    // Workers that run_rows may use at once, at least 1 (1: no worker
    // threads). Fixed before the first m_init and for the whole run, so that
    // m_init can size per-worker scratch memory by it.
    int (*worker_count)();
    // Splits rows 0 ... rows - 1 into consecutive bands of at least min_rows
    // rows (one band when rows < 2 * min_rows) and calls
    // job(arg, first, end, worker) for rows first ... end - 1 of each band,
    // on the host's worker threads and the calling thread; returns when every
    // band is done. A band may come in several calls of at least min_rows
    // rows each, and one worker may take several calls of a pass. Calls that
    // run at the same time have different worker numbers
    // (0 ... worker_count() - 1), which index per-worker scratch. The split
    // depends on the worker count, so a job must compute the same bytes for
    // any split. Not reentrant: a job must not call run_rows.
    void (*run_rows)(fyrn_rows_fn job, void *arg, int rows, int min_rows);
    // Not 0 once an interrupt has stopped the reading of standard input
    // (not its end): a frame read_input then gave short was cut by the
    // user, and is no partial frame of the stream. The same with any number
    // of threads, whatever the reader had taken ahead.
    int (*input_interrupted)();
    // Lays a planar frame of chroma_format (fyrn_chroma_*) out over buffer
    // as init_420p does; for a format that is none of them every size is
    // fyrn_size_overflow and nothing is laid out.
    uint8_t *(*init_planar)(fyrn_planar *layout, int chroma_format, int width, int height, uint8_t *buffer);
    // Planar frames of any of the formats to 4:4:4 and back, each the exact
    // counterpart of the other, on the worker pool. mpeg1 puts the chroma
    // samples midway between luma columns, else on the left one of theirs
    // (4:4:4 has no choice). Only 4:2:0 has a vertical step, which follows
    // src->interlaced as from_420p_* and to_420p_* do; the flag is copied
    // for every format. The width is a multiple of 2 (4 for 4:1:1), and
    // for 4:2:0 the height is even (a multiple of 4 when interlaced).
    // Both frames have one depth, the planar frame's: these, the 4:2:0
    // conversions and the re-interlacing work on 8- and 16-bit samples
    // alike (at 16 bits an edge is 64 << 8 away and samples clip at 65535),
    // 4:1:1 on 8-bit ones only.
    void (*from_planar)(fyrn_image *dst, const fyrn_planar *src, int mpeg1);
    void (*to_planar)(fyrn_planar *dst, const fyrn_image *src, int mpeg1);
    // The layout services at a chosen sample depth (fyrn_depth_8 or
    // fyrn_depth_16; any other value lays out nothing and sets every size
    // to fyrn_size_overflow): the same members and results as init_image,
    // init_420p and init_planar, the byte sizes doubled at 16, and depth
    // set. At 8 each gives exactly what its 8-bit service gives. 4:1:1 has
    // no 16-bit layout (its samples are 8-bit only): overflow sizes.
    uint8_t *(*init_image_depth)(fyrn_image *image, int width, int height, int depth, uint8_t *buffer);
    uint8_t *(*init_420p_depth)(fyrn_image420 *layout, int width, int height, int depth, uint8_t *buffer);
    uint8_t *(*init_planar_depth)(fyrn_planar *layout, int chroma_format, int width, int height, int depth,
                                  uint8_t *buffer);
    // Opens a file the module keeps beside the stream and returns its
    // descriptor, or -1 after the message: mode fyrn_file_write creates the
    // file or empties it, fyrn_file_read reads it. Every file a module
    // writes goes through here. A file written must be none that the run
    // reads or writes otherwise: standard input, standard output, the -l
    // log, a file another module reads (an override file) or writes; it is
    // refused before anything of it changes, with "[name] Error: WHAT file
    // 'PATH' is the same file as standard input!" (standard output, or
    // "OTHER file 'PATH'"). The same file is the same inode, under any name
    // or link; character devices (/dev/null, a terminal) are shared by all
    // and never collide. A file read must be none that the run writes. A
    // file that cannot be opened gives "[name] Error: Can't create WHAT file
    // 'PATH'!" or "Can't read WHAT file 'PATH'!". The module closes the
    // descriptor itself; a file written counts until then, a file read for
    // the rest of the run. A FIFO waits on open for its other end, as in
    // any program. Mode fyrn_file_replace opens nothing: it checks a file
    // about to be replaced (renamed over) as a file written, and returns 0
    // when nothing stands against it (also when there is no such file).
    int (*open_file)(const char *path, int mode, const char *what, const char *name);
    // mem_alloc for a byte count in size_t: frames, rings and buffers whose
    // size an int cannot hold (a 150-frame buffer of 8K frames). A size of
    // fyrn_size_max, which fyrn_size_mul and fyrn_size_add give for a count
    // that overflowed, ends in the out-of-memory exit like exhausted memory.
    void *(*mem_alloc_size)(size_t size, const char *name);
    // Frames the export has written whole so far, counted as its frame_num
    // counts them: it first waits until the output handed over is out, so
    // the count holds the frames of every write_output that succeeded and
    // none of a frame whose bytes failed. For files that describe the frames
    // written (a log, timecodes), which end where the output ended.
    int64_t (*frames_written)();
    // Converts a frame to dst's depth, which dst must be laid out at (same
    // size as src): 8 to 16 bits by sample << 8, 16 to 8 by rounding,
    // (sample + 128) >> 8 kept to 255, so that 8 bits up and down again
    // gives every sample back; at one depth it copies. Copies the flag.
    void (*convert_image)(fyrn_image *dst, const fyrn_image *src);
    // Converts the samples of a planar frame of src_bits significant bits
    // into dst, of the same format and size, at dst_bits (each 8, 10, 12,
    // 14 or 16; 8 held at depth 8 or 16, the others at 16): up by the exact
    // shift, down by rounding, or with dither non-zero by an ordered dither
    // fixed to each sample's place in its plane (so any thread count gives
    // the same bytes) that leaves no bands on a gradient. dst may be src
    // when both have one depth. Samples are in machine byte order, which
    // is the stream's (little-endian) on the machines fyrn is built for.
    // Copies the interlaced flag; runs on the worker pool.
    void (*convert_planar)(fyrn_planar *dst, int dst_bits, const fyrn_planar *src, int src_bits, int dither);
};

// Modes of open_file.
inline constexpr int fyrn_file_read = 0;
inline constexpr int fyrn_file_write = 1;
inline constexpr int fyrn_file_replace = 2;

// Byte counts for mem_alloc_size, checked: a product or sum that does not
// fit a size_t gives fyrn_size_max, which no allocation can serve.
inline constexpr size_t fyrn_size_max = SIZE_MAX;
constexpr size_t fyrn_size_mul(size_t a, size_t b) {
    size_t product = 0;
    return a == fyrn_size_max || b == fyrn_size_max || __builtin_mul_overflow(a, b, &product) ? fyrn_size_max
                                                                                              : product;
}
constexpr size_t fyrn_size_add(size_t a, size_t b) {
    return a == fyrn_size_max || b == fyrn_size_max || a > fyrn_size_max - b ? fyrn_size_max : a + b;
}

struct fyrn_ctx;

// Registry entry.
struct fyrn_module {
    char name[32];  // NUL-padded, at most 31 characters
    int (*m_init)(fyrn_ctx *ctx);
    void (*help)(const fyrn_printer *printer);  // may be null
    int priv_sz;
    fyrn_module *next;
    // The deepest frames the module works on: fyrn_depth_8 as registered,
    // fyrn_depth_16 after fyrn_reg_depth. A module of depth 16 takes 8-bit
    // frames as well; the host reads this to choose the chain's depth.
    int depth;
};

// The stream's properties beyond its geometry and rate: one record that the
// host sets before m_init from what the previous context announced (the
// import gets top field first, aspect 0:0, MPEG-2 siting, interlaced, 4:2:0,
// top-first scan, unknown range, 8 bits at depth 8) and hands to the next
// context as a whole after it; an import announces what its stream says, a
// filter that changes one announces the new value. Frames still carry their
// own interlaced flag and depth.
struct fyrn_stream {
    int field_order;   // 0: top field first, 1: bottom field first
    int aspect;        // pixel aspect numerator; 0:0 means unknown
    int aspect_div;    // pixel aspect denominator
    int chroma_mpeg1;  // chroma sample position read: 1 MPEG-1 (centred), 0 MPEG-2
    int interlaced;    // 1 when the import marks its frames interlaced
    // What the stream is, apart from how its chroma is held inside: the
    // subsampling the import read (fyrn_chroma_*), which the exports write
    // back by default; the scan (fyrn_scan_*), which the import sets from
    // its stream and a filter that makes whole pictures of fields sets to
    // progressive, while each frame's interlaced flag keeps steering the
    // chroma conversions; the colour range (fyrn_range_*) as the stream says.
    int chroma_format;
    int scan;
    int color_range;
    // Significant bits of a sample in the stream the import read, 8 to 16,
    // which the exports write back by default.
    int bits;
    // The depth of the frames this module receives (fyrn_depth_8 or
    // fyrn_depth_16): the import announces the depth the chain works at,
    // and the host lowers it to 8 in front of a module that works on 8-bit
    // samples only, rounding the frames there.
    int depth;
};

// A module's whole view of the host.
struct fyrn_ctx {
    fyrn_host services;          // copied from the host's table at creation
    const fyrn_module *module;   // the registry entry; its name labels messages
    int (*m_init)(fyrn_ctx *ctx);
    const char *args;            // text after ':' of the specification, or ""
    // Frames that reached this context; while a frame is handed to the
    // module it is that frame's number, from 1. The host counts it for
    // filters and exports; frames never reach an import, which counts the
    // frames it reads itself.
    int frame_num;
    int bypass;                  // 1 while frames pass by (outside the ranges)
    int *ranges;                 // (first, last) pairs, ascending, ended by -1
    int *range_pos;              // next boundary word; host-owned
    // Passes a frame to the next stage (set by the chain; null for the
    // export) and returns what that stage returned: 0 after a reported
    // failure, else non-zero. The frame passed on may be rewritten by the
    // later stages: once out_image returns, its content is not to be read,
    // so a module that still needs it keeps a copy of its own first.
    int (*out_image)(fyrn_ctx *ctx, fyrn_image *image);
    fyrn_ctx *next;
    void *priv;                  // priv_sz zero bytes, or null when priv_sz is 0
    // Geometry and rate of the frames received; set by the host before m_init,
    // which may change them to announce what the module passes on.
    int width;
    int height;
    int fps;
    int fps_div;
    // The other stream properties, handed down exactly like the rate.
    fyrn_stream stream;
    // Installed by m_init, which returns non-zero on success and 0 after
    // reporting a failure. process_image is required; flush and close
    // optional.
    //
    // process_image of an import: reads one frame into the work frame and
    // returns the result of passing it on; -1 at the end of the input (and
    // nothing passed on), 0 after a reported error.
    // process_image of a filter or an export: gets each frame inside the
    // module's ranges, the work frame or a frame an earlier filter passed
    // on; passes on the frame it got, one of its own or none yet (it may
    // keep a copy), or several. Returns 0 after a reported error, else
    // non-zero: as a rule the result of its last out_image, or 1.
    int (*process_image)(fyrn_ctx *ctx, fyrn_image *image);
    // Passes on every held frame, oldest first, written into the given frame
    // or as frames of the module's own; afterwards the module holds nothing
    // and starts afresh. Called after the last frame of each of the
    // module's ranges (with the frame that carried it) and at the end of the
    // input (with the work frame). Returns 0 when passing a frame on failed.
    int (*flush)(fyrn_ctx *ctx, fyrn_image *image);
    // Releases what m_init allocated and gives the final reports; called
    // once after the run, or after a failed initialisation (then also for
    // the module that failed, if it had installed close). Returns 0 on a
    // failure, which fails the run. Not called in test mode.
    int (*close)(fyrn_ctx *ctx);
    // Host-owned, like range_pos: the 8-bit frame that the host rounds the
    // chain's 16-bit frames into before they reach this module, when it is
    // the first of the chain that works on 8-bit samples only; else null.
    fyrn_image *rounded;
};

// Values of the stream properties chroma_format, scan and color_range.
inline constexpr int fyrn_chroma_420 = 420;
inline constexpr int fyrn_chroma_422 = 422;
inline constexpr int fyrn_chroma_411 = 411;
inline constexpr int fyrn_chroma_444 = 444;
inline constexpr int fyrn_scan_progressive = 0;
inline constexpr int fyrn_scan_top_first = 1;
inline constexpr int fyrn_scan_bottom_first = 2;
inline constexpr int fyrn_range_unknown = 0;
inline constexpr int fyrn_range_limited = 1;
inline constexpr int fyrn_range_full = 2;

using fyrn_init_fn = int (*)(fyrn_ctx *ctx);
using fyrn_help_fn = void (*)(const fyrn_printer *printer);

// Registration, called from each module's registration function at start-up.
// A rejected registration reports itself on the error channel.
void fyrn_reg_import(const char *name, fyrn_init_fn m_init, int priv_sz, fyrn_help_fn help);
void fyrn_reg_export(const char *name, fyrn_init_fn m_init, int priv_sz, fyrn_help_fn help);
void fyrn_reg_filter(const char *name, fyrn_init_fn m_init, int priv_sz, fyrn_help_fn help);
// Sets the depth of the registry entry whose init callback is m_init (of any
// of the three registries), called after its registration by a module that
// works on 16-bit frames: fyrn_reg_depth(m_init, fyrn_depth_16). A callback
// that is not registered, or a depth other than 8 or 16, is refused with a
// message and changes nothing.
void fyrn_reg_depth(fyrn_init_fn m_init, int depth);

// Kernel build helpers. A whole-plane pass marked FYRN_PLANE_KERNEL is built
// twice, for AVX2 and for the baseline, and the loader picks the copy that
// suits the processor; integer arithmetic gives the same bytes either way.
// The row kernels such a pass calls are marked FYRN_ROW_KERNEL (forced
// inline) so that each copy gets them compiled for its own target.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(FYRN_NO_CLONES)
#define FYRN_PLANE_KERNEL __attribute__((target_clones("avx2", "default")))
#else
#define FYRN_PLANE_KERNEL
#endif
#define FYRN_ROW_KERNEL [[gnu::always_inline]] inline

// Version and author every built-in module reports in its help.
inline constexpr const char *fyrn_version = "0.2";
inline constexpr const char *fyrn_author = "Tamrix";
