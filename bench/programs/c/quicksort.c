/* Quicksort of n (1e6 unless given) pseudo-random integers, the smallest, the middle and the
   largest printed: the C twin of ../quicksort.vesk (same generator, same pivots). */
#include <stdio.h>
#include <stdlib.h>

static void qsort_range(long *a, long first, long last) {
    long lo = first;
    long hi = last;
    while (lo < hi) {
        long p = a[(lo + hi) / 2];
        long i = lo, j = hi;
        while (i <= j) {
            while (a[i] < p) i += 1;
            while (a[j] > p) j -= 1;
            if (i <= j) {
                long t = a[i];
                a[i] = a[j];
                a[j] = t;
                i += 1;
                j -= 1;
            }
        }
        qsort_range(a, lo, j);
        lo = i;
    }
}

int main(int argc, char **argv) {
    long n = argc > 1 ? atol(argv[1]) : 1000000;
    long *a = calloc((size_t)n, sizeof *a);
    if (!a) return 1;
    long seed = 42;
    for (long i = 0; i < n; i++) {
        seed = (seed * 16807) % 2147483647;
        a[i] = seed;
    }
    qsort_range(a, 0, n - 1);
    printf("%ld\n%ld\n%ld\n", a[0], a[n / 2], a[n - 1]);
    free(a);
    return 0;
}
