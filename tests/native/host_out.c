/* The "__host__out" library of the listing fixtures, for their native runs: one value per line,
 * as the VM's test tool prints them. Every line is flushed, so that it keeps its place among
 * what the program writes to the same stream itself. */
#include <inttypes.h>
#include <stdint.h>
#include <stdio.h>

#define EXPORT __attribute__((visibility("default")))

EXPORT void put_i64(int64_t v) {
    printf("%" PRId64 "\n", v);
    fflush(stdout);
}

EXPORT void put_u64(uint64_t v) {
    printf("%" PRIu64 "\n", v);
    fflush(stdout);
}

EXPORT void put_hex(uint64_t v) {
    printf("0x%016" PRIx64 "\n", v);
    fflush(stdout);
}

EXPORT void put_f64(double v) {
    printf("%.17g\n", v);
    fflush(stdout);
}

EXPORT void put_f32(float v) {
    printf("%.9g\n", (double)v);
    fflush(stdout);
}

/* A string value: {text, length, capacity}. */
EXPORT void put_str(const int64_t *s) {
    if (!s) printf("(null)\n");
    else printf("%.*s\n", (int)s[1], (const char *)(intptr_t)s[0]);
    fflush(stdout);
}
