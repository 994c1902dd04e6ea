// Feeds arbitrary bytes to the "tac-full 1" reader. Text that reads must print, read back and
// print again to the same bytes; the verifier and the readable listing must walk whatever was
// read. Every other outcome is fine except a crash, a hang or a leak.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tac/listing.h"
#include "tac/verify.h"
#include "tac_read.h"

namespace {

// The full text of the module, in heap memory the caller frees.
char *full_text(const TacModule *m, size_t *len) {
    char *buf = nullptr;
    FILE *f = open_memstream(&buf, len);
    if (!f) return nullptr;
    tac_dump_module_full(m, f);
    std::fclose(f);
    return buf;
}

void count_diag(const Diag *d, void *user) { *static_cast<size_t *>(user) += std::strlen(d->message); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8 *data, size_t size) {
    Arena *arena = vesk_arena_create(0);
    if (!arena) return 0;
    TacModule *m = nullptr;
    TacReadError err;
    if (tac_read_full(arena, reinterpret_cast<const char *>(data), size, &m, &err)) {
        size_t sum = 0;
        tac_verify(m, 1, count_diag, &sum);
        if (FILE *sink = std::fopen("/dev/null", "w")) {
            tac_dump_module(m, sink);
            std::fclose(sink);
        }
        size_t len1 = 0, len2 = 0;
        char *first = full_text(m, &len1);
        TacModule *again = nullptr;
        if (first && !tac_read_full(arena, first, len1, &again, &err)) {
            std::fprintf(stderr, "the printed text does not read back: line %u: %s\n", err.line, err.message);
            std::abort();
        }
        char *second = first ? full_text(again, &len2) : nullptr;
        if (first && second && (len1 != len2 || std::memcmp(first, second, len1) != 0)) {
            std::fprintf(stderr, "print, read, print differs\n");
            std::abort();
        }
        std::free(first);
        std::free(second);
    }
    vesk_arena_destroy(arena);
    return 0;
}
