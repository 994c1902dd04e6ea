/* The gcc-compiled intrinsic answers for the vector operations that have one (vec_reference.c). */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 1 with the 16-byte result written to out (which holds the old vector for set), 0 when the
 * operation has no intrinsic for the lane kind. */
int vec_reference(unsigned op, unsigned lane, uint8_t *out, const uint8_t *a, const uint8_t *b, uint64_t x, uint64_t y);
/* 1 with the scalar result, 0 when there is no intrinsic. */
int vec_get_reference(unsigned op, unsigned lane, const uint8_t *src, int64_t x, int64_t *out);

#ifdef __cplusplus
}
#endif
