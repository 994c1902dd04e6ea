/* A library whose loading leaves a mark: its constructor writes the file named by the
 * environment variable VESK_CT_MARKER. Compile-time code must never load it. */
#include <stdio.h>
#include <stdlib.h>

__attribute__((constructor)) static void leave_mark(void) {
    const char *path = getenv("VESK_CT_MARKER");
    if (!path) return;
    FILE *f = fopen(path, "w");
    if (f) {
        fputs("loaded\n", f);
        fclose(f);
    }
}

__attribute__((visibility("default"))) long long marker_value(void) { return 7; }
