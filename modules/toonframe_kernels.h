// Frame and plane kernels of the toonframe deinterlacer, shared by the module
// and its tests. The module owns the frames; these only read and write them.
//
// The interlaced-area mask lives in the planes of a frame: a marked position
// holds Y 255, Cb 128, Cr 128, an unmarked one 0 in all three planes, and a
// plane's value counts as marked when it is not 0.
#pragma once

#include <cstdint>

#include "host/fyrn.h"

namespace toonframe {

inline constexpr uint8_t mark_luma = 255;
inline constexpr uint8_t mark_chroma = 128;

// The mask is built and used in bands of row pairs (first ... end - 1 cover
// rows 2 * first ... 2 * end - 1), or of rows for the widening and the
// modes. Each band reads the rows of c and of the window it needs and writes
// only its own rows of the mask, so that bands may run in any order and at
// the same time; a frame is one band over all its pairs.

// Builds the combing mask of c's pairs first ... end - 1 in the planes of
// mask (same size as c, height even and at least 4) and returns the number
// of marked positions. With force every position is marked. noise is the
// user's threshold (compared with squared differences as 16 * noise).
int64_t detect_band(const fyrn_image &c, fyrn_image &mask, int noise, bool force, int first, int end);

// Clears the marks of those pairs at positions whose three window frames
// agree within the motion threshold (motion > 0); returns how many marks it
// cleared. scratch holds at least mask.width ints.
int64_t motion_band(const fyrn_image window[3], fyrn_image &mask, int motion, int32_t *scratch, int first,
                    int end);

// Widens every marked run of rows y0 ... y1 - 1 by grow positions at each
// end. scratch holds widen_scratch_bytes(mask.width) bytes.
int64_t widen_scratch_bytes(int width);
void widen_band(fyrn_image &mask, int grow, uint8_t *scratch, int y0, int y1);

// The four ways of turning rows y0 ... y1 - 1 of one mask plane m into the
// output plane, given the same plane c of the centre frame; w x h samples,
// h even and at least 4.
void deint_show_band(uint8_t *m, const uint8_t *c, int w, int h, int y0, int y1);
void deint_smart_band(uint8_t *m, const uint8_t *c, int w, int h, int y0, int y1);
void deint_simple_band(uint8_t *m, const uint8_t *c, int w, int h, int y0, int y1);
void deint_blend_band(uint8_t *m, const uint8_t *c, int w, int h, int y0, int y1);

// The same over whole frames.
inline int64_t detect_interlace(const fyrn_image &c, fyrn_image &mask, int noise, bool force) {
    return detect_band(c, mask, noise, force, 0, c.height / 2);
}
// Returns count less the cleared marks.
inline int64_t motion_check(const fyrn_image window[3], fyrn_image &mask, int motion, int64_t count,
                            int32_t *scratch) {
    return count - motion_band(window, mask, motion, scratch, 0, mask.height / 2);
}
inline void widen_mask(fyrn_image &mask, int grow, uint8_t *scratch) {
    widen_band(mask, grow, scratch, 0, mask.height);
}
inline void deint_show(uint8_t *m, const uint8_t *c, int w, int h) { deint_show_band(m, c, w, h, 0, h); }
inline void deint_smart(uint8_t *m, const uint8_t *c, int w, int h) { deint_smart_band(m, c, w, h, 0, h); }
inline void deint_simple(uint8_t *m, const uint8_t *c, int w, int h) { deint_simple_band(m, c, w, h, 0, h); }
inline void deint_blend(uint8_t *m, const uint8_t *c, int w, int h) { deint_blend_band(m, c, w, h, 0, h); }

// Plain, position by position versions of the row-vectorised kernels above,
// kept as the yardstick the fast ones are tested against.
namespace reference {
int64_t detect_interlace(const fyrn_image &c, fyrn_image &mask, int noise, bool force);
int64_t motion_check(const fyrn_image window[3], fyrn_image &mask, int motion, int64_t count);
void deint_smart(uint8_t *m, const uint8_t *c, int w, int h);
void widen_mask(fyrn_image &mask, int grow);
}  // namespace reference

}  // namespace toonframe
