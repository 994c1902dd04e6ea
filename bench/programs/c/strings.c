/* A string of n (1e6 unless given) numbers each followed by a comma, built by appending, its
   length printed: the C twin of ../strings.vesk. The string grows in place, its room doubled
   when it is full, as the runtime's append does; each number's digits are made here, as the
   generated code makes them, not by the C library. */
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv) {
    long n = argc > 1 ? atol(argv[1]) : 1000000;
    size_t len = 0, cap = 16;
    char *s = malloc(cap);
    if (!s) return 1;
    for (long i = 0; i < n; i++) {
        char piece[24];
        int k = sizeof piece;
        piece[--k] = ',';
        unsigned long v = (unsigned long)i;
        do {
            piece[--k] = (char)('0' + v % 10);
            v /= 10;
        } while (v);
        size_t m = sizeof piece - (size_t)k;
        if (len + m > cap) {
            while (len + m > cap) cap *= 2;
            char *t = realloc(s, cap);
            if (!t) return 1;
            s = t;
        }
        for (size_t j = 0; j < m; j++) s[len + j] = piece[k + j];
        len += m;
    }
    printf("%zu\n", len);
    free(s);
    return 0;
}
