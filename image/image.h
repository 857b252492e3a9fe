// Frame layouts, copy and the chroma conversions. The host's frame services
// are built on these; modules reach them through their context's service
// table. Nothing here knows the host beyond the module interface: the
// conversions run their bands on the runner they are given (the host hands
// them its worker pool, a test may hand a plain loop).
#pragma once

#include "include/fyrn.h"

// Has the shape of the run_rows service: job over rows 0 ... rows - 1 in
// bands of at least min_rows rows, any split giving the same bytes.
using fyrn_rows_runner = void (*)(fyrn_rows_fn job, void *arg, int rows, int min_rows);

uint8_t *init_420p(fyrn_image420 *layout, int width, int height, uint8_t *buffer);
uint8_t *init_image(fyrn_image *image, int width, int height, uint8_t *buffer);
uint8_t *init_420p_depth(fyrn_image420 *layout, int width, int height, int depth, uint8_t *buffer);
uint8_t *init_image_depth(fyrn_image *image, int width, int height, int depth, uint8_t *buffer);
void copy_image(fyrn_image *dst, const fyrn_image *src);
void from_420p_mpeg1(fyrn_image *dst, const fyrn_image420 *src, fyrn_rows_runner run);
void from_420p_mpeg2(fyrn_image *dst, const fyrn_image420 *src, fyrn_rows_runner run);
void to_420p_mpeg1(fyrn_image420 *dst, const fyrn_image *src, fyrn_rows_runner run);
void to_420p_mpeg2(fyrn_image420 *dst, const fyrn_image *src, fyrn_rows_runner run);
void reil_progressive(fyrn_image *image, fyrn_rows_runner run);
void reil_interlaced(fyrn_image *image, fyrn_rows_runner run);

// Every chroma format of formats.h (planar.cpp); 4:2:0 through the
// conversions above.
uint8_t *init_planar(fyrn_planar *layout, int chroma_format, int width, int height, uint8_t *buffer);
uint8_t *init_planar_depth(fyrn_planar *layout, int chroma_format, int width, int height, int depth,
                           uint8_t *buffer);
void from_planar(fyrn_image *dst, const fyrn_planar *src, int mpeg1, fyrn_rows_runner run);
void to_planar(fyrn_planar *dst, const fyrn_image *src, int mpeg1, fyrn_rows_runner run);

// Sample depth conversions (depth.cpp). convert_image: between the depths
// of src and dst (8 to 16 by << 8, 16 to 8 rounding; a copy at one depth).
// convert_planar: samples of src_bits significant bits into dst_bits (each
// 8 to 16, held at 8 bits or at 16 by the layout's depth), up by an exact
// shift, down rounding or, with dither, by an ordered dither fixed to each
// sample's place. dst may be src when both are of one depth. Both copy the
// interlaced flag. Samples are in machine byte order.
void convert_image(fyrn_image *dst, const fyrn_image *src, fyrn_rows_runner run);
void convert_planar(fyrn_planar *dst, int dst_bits, const fyrn_planar *src, int src_bits, int dither,
                    fyrn_rows_runner run);
