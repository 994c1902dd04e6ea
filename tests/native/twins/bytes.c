/* The C twin of bytes.vesk: memmove and memset on the same blocks, a count of -1 moving and
 * filling nothing, a fill taking the low byte of its value. */
#include <inttypes.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Volatile makes the compiler read these at run time, so it cannot work out counts and fill values
   in advance. */
static volatile int64_t top = 131, wide = 0x1FF, letter = 0x41;

/* Asks for at least one byte, because calloc may return null for a size of zero. */
static uint8_t *block(int64_t n) { return calloc(1, n ? (size_t)n : 1); }

static uint64_t hash(const uint8_t *p, int64_t n) {
    uint64_t h = 14695981039346656037u;
    for (int64_t i = 0; i < n; i++) h = (h ^ p[i]) * 1099511628211u;
    return h;
}

/* Since 7 is odd, bytes repeat only after 256 places, so a misplaced byte in these short blocks
   shows. With k = 1 the block starts 14, 21; with k = 2 it starts 27, 34. */
static void pattern(uint8_t *p, int64_t n, int64_t k) {
    for (int64_t i = 0; i < n; i++) p[i] = (uint8_t)((i * 7 + k * 13 + 1) & 255);
}

static void move(void *d, const void *s, int64_t n) {
    /* Without this test, -1 would become the largest size_t. */
    if (n > 0) memmove(d, s, (size_t)n);
}

static void fill(void *d, int64_t v, int64_t n) {
    if (n > 0) memset(d, (int)(v & 0xFF), (size_t)n);
}

int main(void) {
    for (int64_t n = 0; n < top; n++) {
        uint8_t *src = block(n), *dst = block(n);
        pattern(src, n, 1);
        pattern(dst, n, 2);
        move(dst, src, n);
        /* The source is hashed too, to show that the move left it unchanged. */
        printf("move %" PRId64 " %" PRIu64 " %" PRIu64 "\n", n, hash(dst, n), hash(src, n));
        free(src);
        free(dst);
    }
    for (int64_t d = 1; d < 10; d++) {
        uint64_t up = 0, down = 0;
        for (int64_t n = 0; n < top; n++) {
            uint8_t *p = block(n + d);
            pattern(p, n + d, 3);
            /* The destination overlaps the source from above, then from below in the second move;
               the pattern is laid anew between them. */
            move(p + d, p, n);
            up = up * 31 + hash(p, n + d);
            pattern(p, n + d, 4);
            move(p, p + d, n);
            down = down * 31 + hash(p, n + d);
            free(p);
        }
        printf("overlap %" PRId64 " %" PRIu64 " %" PRIu64 "\n", d, up, down);
    }
    uint64_t same = 0;
    for (int64_t n = 0; n < top; n++) {
        uint8_t *p = block(n);
        pattern(p, n, 5);
        move(p, p, n);
        same = same * 31 + hash(p, n);
        free(p);
    }
    printf("same %" PRIu64 "\n", same);
    uint8_t *a = block(8), *b = block(8);
    pattern(a, 8, 6);
    pattern(b, 8, 7);
    /* The count is 131 - 132 = -1, so b must keep pattern 7. */
    move(b, a, top - 132);
    fill(b, wide, top - 132);
    printf("minus one %" PRIu64 "\n", hash(b, 8));
    free(a);
    free(b);
    for (int64_t n = 0; n < top; n++) {
        uint8_t *p = block(n);
        pattern(p, n, 8);
        fill(p, wide, n);
        /* Taken before the second fill overwrites the 0xFF bytes with 0x41. */
        uint64_t h = hash(p, n);
        fill(p, letter, n);
        printf("fill %" PRId64 " %" PRIu64 " %" PRIu64 "\n", n, h, hash(p, n));
        free(p);
    }
    return 0;
}
