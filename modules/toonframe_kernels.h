// Frame and plane kernels of the toonframe deinterlacer, shared by the module
// and its tests. The module owns the frames; these only read and write them.
//
// The interlaced-area mask marks row pairs, as the detection finds them: it
// holds one row of width bytes for each pair of a frame (pair p covers rows
// 2p and 2p + 1), mark_luma where marked and 0 elsewhere. It is built and
// used in bands of pairs first_pair ... end_pair - 1 (rows 2 * first_pair
// ... 2 * end_pair - 1 for the modes). Each band reads the rows of the
// frames it needs and writes only its own rows of the mask and of the
// output, so that bands may run in any order and at the same time; a frame
// is one band over all its pairs.
//
// The frames' samples are 8 or 16 bits deep (their depth member; the
// plane kernels come in both sample types, from one source). Thresholds
// are given in 8-bit code values at both depths and scaled inside: a level
// by 256, a squared difference by 65536, so that 8-bit content carried at
// 16 bits gets the mask of the 8-bit frame.
#pragma once

#include <cstdint>

#include "include/fyrn.h"

namespace toonframe {

// What deint_show paints a marked position with, in Y and in Cb and Cr.
inline constexpr uint8_t mark_luma = 255;
inline constexpr uint8_t mark_chroma = 128;
inline constexpr uint16_t mark_luma16 = 65535;
inline constexpr uint16_t mark_chroma16 = 128 << 8;

// How far comb evidence reaches in the field rule: pairs up and down, and
// steps of two columns to either side.
inline constexpr int evidence_pairs = 4;
inline constexpr int spread_steps = 4;

// The first six and the last six columns of a row have no room for the
// edge search of the smart mode.
inline constexpr int smart_margin = 6;

// Marks the combed positions of c's pairs first_pair ... end_pair - 1 (c's
// height even and at least 4) and returns the number of marked positions,
// two for each marked column of a pair. With force every position is
// marked. noise is the user's threshold (compared with squared differences
// as 16 * noise).
int64_t detect_band(const fyrn_image &c, uint8_t *mask, int noise, bool force, int first_pair, int end_pair);

// The field rule (detect=1): a pair is marked at a column when luma combs
// within four pairs above or below and eight columns to either side, and
// when both fields moved there: the bottom row differs from the previous
// frame's, and a top row of the pair (or the one below it) from the next
// frame's, in Y, Cb or Cr by at least sqrt(motion) and at least the root
// of 16 * noise (below which the comb test, too, sees noise). A pair combs where its
// tested row (as in detect_band) lies beyond both its neighbours in the
// same direction, each squared luma difference above 16 * noise. The
// same-parity differences are zero wherever the picture stands still,
// whatever its detail or its field-wise chroma upsampling. Without a real
// previous (has_prev) or next frame (has_next) that side counts as moved;
// motion <= 0 drops the test, force the comb test. scratch holds
// fields_scratch_bytes(w) bytes.
//
// Over the positions where both fields moved, in every other pair (0, 2,
// 4, ...; not the last), it also adds up, into energy, how much the luma
// zig-zags beyond the comb threshold (the smaller difference of a
// bottom-field sample to the top-field samples above and below, where both
// point the same way, less the root of 16 * noise) in three weaves: the
// frame's own, its top field with the previous frame's bottom field, and
// the next frame's top field with its bottom field.
// one_picture then tells a frame whose fields show one picture: with a real
// neighbour, its own weave does not comb at all there, or clearly less
// (below two thirds) than each weave with a real neighbour. Film material
// changes every position of a field at once, so that frame is left whole.
struct weave_energy {
    int64_t own = 0, with_prev = 0, with_next = 0;
};
int64_t fields_scratch_bytes(int width);
int64_t detect_fields_band(const fyrn_image &prev, const fyrn_image &c, const fyrn_image &next, bool has_prev,
                           bool has_next, uint8_t *mask, int noise, int motion, bool force, uint8_t *scratch,
                           weave_energy &energy, int first_pair, int end_pair);
bool one_picture(const weave_energy &e, bool has_prev, bool has_next);

// Clears the marks of those pairs at positions whose three window frames
// agree within the motion threshold (motion > 0); returns how many marked
// positions it cleared. scratch holds motion_scratch_bytes(width) bytes,
// aligned for 64-bit sums (width ints do for 8-bit frames).
int64_t motion_scratch_bytes(int width);
int64_t motion_band(const fyrn_image window[3], uint8_t *mask, int motion, void *scratch, int first_pair,
                    int end_pair);

// Widens every marked run of those pairs by grow positions at each end.
// scratch holds widen_scratch_bytes(w) bytes.
int64_t widen_scratch_bytes(int width);
void widen_band(uint8_t *mask, int w, int grow, uint8_t *scratch, int first_pair, int end_pair);

// The four ways of filling rows y0 ... y1 - 1 of one output plane from the
// mask and the same plane c of the centre frame; w x h samples, h even and
// at least 4. mark is what deint_show paints in this plane.
template <typename T>
using mode_fn_of = void (*)(T *out, const uint8_t *mask, const T *c, int w, int h, T mark, int y0, int y1);
using mode_fn = mode_fn_of<uint8_t>;
using mode_fn16 = mode_fn_of<uint16_t>;
void deint_show_band(uint8_t *out, const uint8_t *mask, const uint8_t *c, int w, int h, uint8_t mark, int y0,
                     int y1);
void deint_smart_band(uint8_t *out, const uint8_t *mask, const uint8_t *c, int w, int h, uint8_t mark, int y0,
                      int y1);
void deint_simple_band(uint8_t *out, const uint8_t *mask, const uint8_t *c, int w, int h, uint8_t mark, int y0,
                       int y1);
void deint_blend_band(uint8_t *out, const uint8_t *mask, const uint8_t *c, int w, int h, uint8_t mark, int y0,
                      int y1);
void deint_show_band(uint16_t *out, const uint8_t *mask, const uint16_t *c, int w, int h, uint16_t mark, int y0,
                     int y1);
void deint_smart_band(uint16_t *out, const uint8_t *mask, const uint16_t *c, int w, int h, uint16_t mark, int y0,
                      int y1);
void deint_simple_band(uint16_t *out, const uint8_t *mask, const uint16_t *c, int w, int h, uint16_t mark, int y0,
                       int y1);
void deint_blend_band(uint16_t *out, const uint8_t *mask, const uint16_t *c, int w, int h, uint16_t mark, int y0,
                      int y1);

// Mode 4: the marked positions of the bottom field from the same-parity
// fields around it, checked against the top field kept and clamped around
// the spatial estimate (see the kernel for the formula). prev and next are
// the same plane of the neighbouring frames; without a real previous
// (has_prev) or next frame (has_next) that side is not trusted. noise is
// the user's threshold, as for the detection. With reach edge_reach (luma)
// or edge_chroma_reach (chroma) the spatial estimate follows the outline
// through the sample where one is clearly found (edge_estimate in the
// kernels), else it is the vertical cubic, and the neighbouring fields are
// judged over three columns; scratch then holds edge_scratch_bytes(w)
// bytes. With reach 0 mode 4 is as first made.
void deint_temporal_band(uint8_t *out, const uint8_t *mask, const uint8_t *c, const uint8_t *prev,
                         const uint8_t *next, bool has_prev, bool has_next, int noise, int reach, uint8_t *scratch,
                         int w, int h, int y0, int y1);
void deint_temporal_band(uint16_t *out, const uint8_t *mask, const uint16_t *c, const uint16_t *prev,
                         const uint16_t *next, bool has_prev, bool has_next, int noise, int reach, uint8_t *scratch,
                         int w, int h, int y0, int y1);

// Modes 1 and 2 with the edge-directed estimate (spatial=1): the top field
// kept, the last row repeated from the row above, the marked positions of
// the inner bottom-field rows along the outline through them where one is
// clearly found, else the vertical mean; reach is edge_reach or
// edge_chroma_reach. scratch holds edge_scratch_bytes(w) bytes.
void deint_edge_band(uint8_t *out, const uint8_t *mask, const uint8_t *c, int reach, uint8_t *scratch, int w, int h,
                     int y0, int y1);
void deint_edge_band(uint16_t *out, const uint8_t *mask, const uint16_t *c, int reach, uint8_t *scratch, int w,
                     int h, int y0, int y1);

// The edge-directed estimate looks for outlines moving sideways by up to
// edge_reach samples from the kept row above to the kept row below (slopes
// down to two rows in four columns; in chroma, which the 4:2:0 source
// holds at half the width and the upsampling smooths, edge_chroma_reach),
// judging each displacement over a window of 2 * edge_half + 1 columns, so
// that one noisy pair or a fleck of texture does not turn it; rows are read
// edge_pad samples beyond either end (replicated). A displacement is taken
// where its cost is below a quarter of the vertical one's (edge_better),
// below it by more than edge_gain (in 8-bit code values, summed over the
// window) and below half the best of the other side (edge_other).
// Measured on the clip maker's moving pan and 60i video (seed 1, 60
// frames, modes 2 and 4): a reach of 6 against 4, +0.03 dB luma on the pan
// for half as much work again; a window of 7 columns against 5, +0.1 dB on
// the video (9: +0.01 more, at a third more work); a quarter against three
// quarters, +0.1 dB on the pan and +0.3 on the video, where stripes and
// texture otherwise turn it; a chroma reach of 2 against 6, the same
// chroma within 0.05 dB, against 1, +0.5 dB chroma on the video. edge_gain
// and edge_other change neither by 0.01 dB; they keep noise of +-4 code
// values to the vertical estimate.
inline constexpr int edge_reach = 4;
inline constexpr int edge_chroma_reach = 2;
inline constexpr int edge_half = 3;
inline constexpr int edge_better = 4;
inline constexpr int edge_gain = 100;
inline constexpr int edge_other = 2;
inline constexpr int edge_pad = 16;
int64_t edge_scratch_bytes(int width);

}  // namespace toonframe
