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

void from_420p_mpeg1(fyrn_image *dst, const fyrn_image420 *src);
void from_420p_mpeg2(fyrn_image *dst, const fyrn_image420 *src);
void to_420p_mpeg1(fyrn_image420 *dst, const fyrn_image *src);
void to_420p_mpeg2(fyrn_image420 *dst, const fyrn_image *src);
void reil_progressive(fyrn_image *image);
void reil_interlaced(fyrn_image *image);
