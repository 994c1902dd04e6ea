/* The primes up to n (1e7 unless given) counted by a sieve: the C twin of ../sieve.vesk. */
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv) {
    long n = argc > 1 ? atol(argv[1]) : 10000000;
    unsigned char *flags = calloc((size_t)n + 1, 1);
    if (!flags) return 1;
    long count = 0;
    for (long i = 2; i <= n; i++) {
        if (flags[i] == 0) {
            count += 1;
            for (long j = i * i; j <= n; j += i) flags[j] = 1;
        }
    }
    free(flags);
    printf("%ld\n", count);
    return 0;
}
