/* A string of 1e6 numbers each followed by a comma, built by appending, its length printed:
   the C twin of ../strings.vesk at its default size. The string grows in place, its room
   doubled when it is full, as the runtime's append does. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(void) {
    long n = 1000000;
    size_t len = 0, cap = 16;
    char *s = malloc(cap);
    if (!s) return 1;
    for (long i = 0; i < n; i++) {
        char piece[32];
        int k = snprintf(piece, sizeof piece, "%ld,", i);
        if (len + (size_t)k + 1 > cap) {
            while (len + (size_t)k + 1 > cap) cap *= 2;
            char *t = realloc(s, cap);
            if (!t) return 1;
            s = t;
        }
        memcpy(s + len, piece, (size_t)k + 1);
        len += (size_t)k;
    }
    printf("%zu\n", len);
    free(s);
    return 0;
}
