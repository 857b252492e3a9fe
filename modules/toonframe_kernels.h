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

// Builds the combing mask of c in the planes of mask (same size as c, height
// even and at least 4) and returns the number of marked positions. With force
// every position is marked. noise is the user's threshold (compared with
// squared differences as 16 * noise).
int64_t detect_interlace(const fyrn_image &c, fyrn_image &mask, int noise, bool force);

// Clears the marks of positions whose three window frames agree within the
// motion threshold (motion > 0); returns the count less the cleared marks.
// scratch holds at least mask.width ints.
int64_t motion_check(const fyrn_image window[3], fyrn_image &mask, int motion, int64_t count,
                     int32_t *scratch);

// Widens every marked run of every row by grow positions at each end.
// scratch holds widen_scratch_bytes(mask.width) bytes.
int64_t widen_scratch_bytes(int width);
void widen_mask(fyrn_image &mask, int grow, uint8_t *scratch);

// The four ways of turning one mask plane m into the output plane, given the
// same plane c of the centre frame; w x h samples, h even and at least 4.
void deint_show(uint8_t *m, const uint8_t *c, int w, int h);
void deint_smart(uint8_t *m, const uint8_t *c, int w, int h);
void deint_simple(uint8_t *m, const uint8_t *c, int w, int h);
void deint_blend(uint8_t *m, const uint8_t *c, int w, int h);

// Plain, position by position versions of the row-vectorised kernels above,
// kept as the yardstick the fast ones are tested against.
namespace reference {
int64_t detect_interlace(const fyrn_image &c, fyrn_image &mask, int noise, bool force);
int64_t motion_check(const fyrn_image window[3], fyrn_image &mask, int motion, int64_t count);
void deint_smart(uint8_t *m, const uint8_t *c, int w, int h);
void widen_mask(fyrn_image &mask, int grow);
}  // namespace reference

}  // namespace toonframe
