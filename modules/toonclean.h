// Stages of the toonclean denoiser, shared by its sources and its tests.
// Nothing outside modules/toonclean*.cpp and their tests includes this.
#pragma once

#include <cstdint>

#include "include/fyrn.h"

namespace toonclean {

inline constexpr const char *module_name = "toonclean";

// Noise levels of one frame, a pixel value difference per plane. In the
// spatial stage a level of 0 or below leaves its plane alone; the temporal
// stage admits differences up to the level.
struct noise_levels {
    int32_t luma;
    int32_t blue;
    int32_t red;
};

// Where a stage writes its debug trace (the information channel); a null
// trace keeps it quiet.
using trace_fn = void (*)(const char *fmt, ...);

// (sum + taken / 2) / taken for taken in 1 ... n: a multiply-high by
// ceil(65536 / taken), exact while 256 n^2 <= 65536, so for n up to 15.
// Selected with masks, which the vectorizer accepts where it refuses a
// chain of selects or a table.
template <int n>
[[gnu::always_inline]] inline uint16_t rounded_mean(uint16_t sum, uint16_t taken) {
    static_assert(n < 16);
    uint16_t m = 0, half = 0;
    for (int k = 2; k <= n; ++k) {
        const auto is = static_cast<uint16_t>(-static_cast<uint16_t>(taken == static_cast<uint16_t>(k)));
        m = static_cast<uint16_t>(m | (static_cast<uint16_t>((65536 + k - 1) / k) & is));
        half = static_cast<uint16_t>(half | (static_cast<uint16_t>(k / 2) & is));
    }
    const auto mean = static_cast<uint16_t>((static_cast<uint32_t>(static_cast<uint16_t>(sum + half)) * m) >> 16);
    const auto alone = static_cast<uint16_t>(-static_cast<uint16_t>(taken == static_cast<uint16_t>(1)));
    return static_cast<uint16_t>((sum & alone) | (mean & static_cast<uint16_t>(~alone)));
}

// Hands row bands of a pass to workers, as the host's run_rows does.
using rows_runner = void (*)(fyrn_rows_fn job, void *arg, int rows, int min_rows);

// The fewest rows a band of a pass should get: at least 16 rows and 16384
// pixels, which keeps the cost of a band's start small.
constexpr int band_rows(int w) { return w >= 1024 ? 16 : (16384 + w - 1) / w; }

// ---- noise level detection (toonclean_levels.cpp) ----

// Largest magnitude sum: 255^2 + 256^2 + 256^2 over 3.
inline constexpr int max_magnitude_square = (65025 + 65536 + 65536) / 3;

// One bit of the integer square root. Every value involved fits 16 bits
// (a root below 256, a square at most 65365), which keeps vector lanes narrow.
[[gnu::always_inline]] constexpr uint16_t root_bit(uint16_t root, uint16_t bit, uint16_t value) {
    const auto trial = static_cast<uint16_t>(root | bit);
    return static_cast<uint16_t>(trial * trial) <= value ? trial : root;
}

// Integer part of the square root, exact for 0 ... max_magnitude_square.
// Spelled out bit by bit so that loops calling it vectorize.
[[gnu::always_inline]] constexpr int magnitude_root(int value) {
    const auto v = static_cast<uint16_t>(value);
    uint16_t root = root_bit(0, 128, v);
    root = root_bit(root, 64, v);
    root = root_bit(root, 32, v);
    root = root_bit(root, 16, v);
    root = root_bit(root, 8, v);
    root = root_bit(root, 4, v);
    root = root_bit(root, 2, v);
    return root_bit(root, 1, v);
}

// floor((Y^2 + (2 Cb - 256)^2 + (2 Cr - 256)^2) / 3) in 16-bit lanes: with
// s = (Cb - 128)^2 + (Cr - 128)^2 the sum is Y^2 + 4 s, and its third is
// floor(Y^2 / 3) + s + floor(s / 3), plus one where the two remainders
// make 3 or more. floor(x / 3) is a multiply-high and a shift.
[[gnu::always_inline]] constexpr uint16_t magnitude_square(uint8_t luma, uint8_t blue, uint8_t red) {
    const auto third = [](uint16_t x) { return static_cast<uint16_t>((static_cast<uint32_t>(x) * 43691) >> 17); };
    const uint16_t y = luma;
    const auto b = static_cast<int16_t>(blue - 128);
    const auto r = static_cast<int16_t>(red - 128);
    const auto y2 = static_cast<uint16_t>(y * y);
    const auto s = static_cast<uint16_t>(b * b + r * r);
    const uint16_t y3 = third(y2), s3 = third(s);
    const auto rest = static_cast<uint16_t>(y2 - 3 * y3 + s - 3 * s3);
    return static_cast<uint16_t>(y3 + s + s3 + (rest >= 3 ? 1 : 0));
}

// Bytes of scratch one worker needs for the measurement on frames w wide;
// a whole number of cache lines.
int levels_scratch_size(int w);

// What the measurement works with: w * h bytes of mask, and the hand-out
// of row bands with scratch for each of workers workers, stride bytes
// apart (a multiple of 64, at least levels_scratch_size(w)), aligned to 64.
struct levels_work {
    uint8_t *mask;
    uint8_t *scratch;
    int stride;
    int workers;
    rows_runner run_rows;
};

// Replaces every negative member of levels by the level measured on the
// frame (w, h >= 3), which stays untouched.
void detect_levels(noise_levels &levels, const fyrn_image &frame, const levels_work &work, trace_fn debug);

// ---- robust noise estimate (toonclean_estimate.cpp) ----

// What the estimate finds in each plane (Y, Cb, Cr): the standard
// deviation of the noise, in 1/256 of a pixel value, as read where the
// picture is flat; and the share of the samples, in 1/256, that lie on
// detail of a contrast between about 2 and 7 times that deviation, which a
// level well above the noise would smooth away.
struct noise_spread {
    int32_t sigma[3];
    int32_t detail[3];
};

// Bytes of scratch one worker needs for the estimate on frames w wide; a
// whole number of cache lines.
int estimate_scratch_size(int w);
// Bytes of the sums over the workers (estimate_work::totals), 4-aligned.
int estimate_totals_size();

// What the estimate works with: the hand-out of row bands with scratch for
// each of workers workers, stride bytes apart (a multiple of 64, at least
// estimate_scratch_size(w)), aligned to 64; the sums; a serial number the
// estimate counts up per frame; the stream's chroma subsampling
// (fyrn_chroma_*), which tells on what grid the chroma samples were made;
// and w * h bytes for a map of the luma edges.
struct estimate_work {
    uint8_t *scratch;
    int stride;
    int workers;
    rows_runner run_rows;
    uint32_t *totals;
    uint64_t *serial;
    int chroma_format;
    uint8_t *map;
};

// The noise of the frame (w, h >= 3), which stays untouched.
noise_spread estimate_noise(const fyrn_image &frame, const estimate_work &work);

// The factor of the deviation that makes the level, in 1/256: 3.5 where
// there is little low-contrast detail, down to 2.5 where a share of 1/4
// of the samples or more lies on such detail.
int32_t level_factor(int32_t detail);

// The level for a spread: spread * factor (factor in 1/256), rounded, at
// most 255; previous, the level of the frame before (or -1), stays while
// the new value lies within one level of it.
int32_t level_of_spread(int32_t spread, int32_t factor, int32_t previous);

// ---- edge-preserving spatial filter (toonclean_spatial.cpp) ----

// Bytes of scratch one worker needs for a pass over planes w wide, or
// fyrn_size_overflow: its sums on a cache line, then the rows of its bands.
int spatial_scratch_size(int w);

// One pass over a w x h plane (w, h >= 3) for rows first ... end - 1: the
// new values computed from src go to dst, which must not overlap it.
// scratch holds spatial_scratch_size(w) bytes. Returns the sum of squared
// changes of those rows (in 8-bit code values). The sample type T is
// uint8_t or uint16_t, and so for the passes below.
template <typename T>
uint64_t filter_rows(const T *src, T *dst, int w, int h, int level, int first, int end, uint8_t *scratch);

// Two passes over src for rows first ... end - 1 of the second: its new
// values go to dst (not overlapping src), and the sums of squared changes
// of both passes, for those rows, come back. scratch as for filter_rows.
struct two_changes {
    uint64_t first;
    uint64_t second;
};
template <typename T>
two_changes filter_pair_rows(const T *src, T *dst, int w, int h, int level, int first, int end, uint8_t *scratch);

// What the passes over a plane work with: a spare plane of the same size,
// which they alternate with, and the hand-out of row bands with scratch
// for each of the workers it may use.
struct spatial_work {
    uint8_t *spare;
    uint8_t *scratch;  // stride bytes per worker, at least spatial_scratch_size(w)
    int stride;
    int workers;
    rows_runner run_rows;
};

// The whole pass, in row bands.
template <typename T>
uint64_t filter_pass(const T *src, T *dst, int w, int h, int level, const spatial_work &work);
// Two whole passes, in row bands.
template <typename T>
two_changes filter_pass_pair(const T *src, T *dst, int w, int h, int level, const spatial_work &work);

// Passes until the change stops shrinking below s/128 of the previous one.
template <typename T>
void filter_plane(T *plane, int w, int h, int level, int s, const spatial_work &work, trace_fn debug);

// The spatial stage of a frame: every plane whose level is above 0.
void filter_frame(fyrn_image &frame, const noise_levels &levels, int s, const spatial_work &work, trace_fn debug);

// ---- frame ring and temporal stage (toonclean_ring.cpp) ----

// The pixel bytes of n slots, each slot a frame's three planes back to
// back: plane pl (0 Y, 1 Cb, 2 Cr) of slot k starts at (3 k + pl) w h.
struct ring_view {
    uint8_t *pixels;
    int width;
    int height;
    int slots;
    int sample_bytes = 1;  // 2 at 16 bits: plane pl of slot k then starts at 2 (3 k + pl) w h
    bool held_codes = false;  // 16 bits: a temporal mean stays within the code value of its codes' mean
};

// Copies every pixel of the frame into the slot.
void store_slot(const ring_view &ring, int slot, const fyrn_image &frame);
// Copies the pixels of one slot into another.
void copy_slot_pixels(const ring_view &ring, int dst, int src);
// Columns 0 .. w/2 - 1 of all three planes, from frame to slot and back.
void save_left_half(const ring_view &ring, int slot, const fyrn_image &frame);
void restore_left_half(fyrn_image &frame, const ring_view &ring, int slot);

// Writes into the frame, for every pixel, the mean of slot c and every slot
// whose three values lie within the levels of slot c's; in row bands.
void temporal_average(fyrn_image &frame, const ring_view &ring, int c, const noise_levels &levels,
                      rows_runner run);

// store_slot of the frame into slot w followed by temporal_average for slot
// c, in one walk over the ring.
void store_and_average(fyrn_image &frame, const ring_view &ring, int w, int c, const noise_levels &levels,
                       rows_runner run);

// ---- patch stage (toonclean_patch.cpp) ----

// The most frames of the window the patches reach into (depth 3), and
// the most candidates of a sample.
inline constexpr int max_patch_frames = 7;
inline constexpr int max_patch_search = 5;
// The widest step between the chroma offsets of the centre frame, for
// chroma noise in blotches (samples of the chroma grid).
inline constexpr int max_patch_step = 8;
inline constexpr int max_patch_offsets = (2 * max_patch_search + 1) * (2 * max_patch_search + 1) + 6 * 9 + 1;

struct patch_params {
    int radius;    // of a patch: its side is 2 radius + 1 (1 ... 3)
    int search;    // radius of the search in the centre frame (1 ... max_patch_search)
    int search_t;  // radius of the search in the other frames (0 ... 1)
    // Weights, in tenths of the distance two patches have from noise
    // alone: full up to floor, none from floor + span on.
    int floor;
    int span;
    // The other stages' estimate as a candidate: the same, against half
    // that distance (only one side has noise), and its weight at most
    // confidence / 256 of a full candidate.
    int today_floor;
    int today_span;
    int confidence;
};

// Where the patch stage keeps a frame: its luma, then Cb, Cr and luma
// averaged over cells of fx x fy samples (the chroma grid; with fields,
// of rows of one field), each plane
// with a margin of pad replicated samples; sizes in samples.
struct patch_layout {
    int w, h;
    int fx, fy;
    // Interlaced 4:2:0: a cell's two rows lie in one field, two apart.
    bool fields;
    int cw, ch;
    int pad, chroma_pad;
    int luma_stride, chroma_stride;
    int64_t luma_plane, chroma_plane;
    int64_t slot_samples;
};

patch_layout patch_layout_of(int w, int h, int fx, int fy, const patch_params &pp, bool fields = false);
// Candidates of a sample for a window of frames frames.
int patch_offsets(int frames, const patch_params &pp);
// Bytes of scratch one worker needs.
int64_t patch_scratch_size(const patch_layout &l, int frames, const patch_params &pp);

struct patch_work {
    uint8_t *scratch;  // stride bytes per worker, at least patch_scratch_size, 4-aligned
    int64_t stride;
    rows_runner run_rows;
    int workers;  // parts of scratch
};

// The frame (unprocessed) into its slot of slot_samples samples, of the
// frame's depth (2 bytes a sample at 16 bits), in row bands.
void patch_store(const fyrn_image &frame, const patch_layout &l, uint8_t *slot, rows_runner run);

// The patch mean for the centre frame slots[0] over the frames slots[0 ...
// frames - 1], blended with the estimate of the other stages already in out.
// The noise of a frame for the patch stage: the deviation of each plane in
// 1/256 (0 leaves a plane alone; Cb and Cr are worked together), and the
// step between the chroma offsets in the frame itself, across and down
// (1: fine noise; up to max_patch_step where the chroma noise is coarse).
struct patch_noise {
    int32_t sigma[3];
    int32_t step[2];
};

// today: a slot of slot_samples samples of work space.
void patch_frame(fyrn_image &out, const patch_layout &l, const uint8_t *const *slots, int frames, uint8_t *today,
                 const patch_noise &noise, const patch_params &pp, const patch_work &work);

// What the temporal differences of the still samples of two frames in
// their patch slots (slot the newer) tell of the chroma noise: its
// deviation in each chroma plane in 1/256, and its grain across and
// down, in 1/16 samples of the chroma grid. False where fewer than a
// sixteenth of the samples are still. luma_sigma (1/256) decides what is still.
struct coarse_noise {
    int32_t sigma[2];
    int32_t grain[2];
};
// It counts in the bands of work, whose scratch it takes.
bool measure_coarse_noise(const patch_layout &l, const uint8_t *slot, const uint8_t *before, int32_t luma_sigma,
                          int depth, const patch_work &work, coarse_noise &out);

}  // namespace toonclean
