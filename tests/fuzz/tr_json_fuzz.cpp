// Feeds arbitrary bytes to the reader of translation files as a whole file, then walks the
// tree it built. Every outcome is fine except a crash, a hang or a leak.
#include <cstring>

#include "compile/tr_json.h"
#include "front/arena.h"

namespace {

void read_diag(const Diag *d, void *user) {
    size_t *sum = static_cast<size_t *>(user);
    *sum += std::strlen(d->message) + d->pos.line + d->pos.col;
    if (d->path) *sum += std::strlen(d->path);
}

size_t walk(const JsonValue *n, size_t depth) {
    size_t sum = n->at + depth;
    if (n->type == JSON_STRING) return sum + n->count + (n->count ? u8(n->string[n->count - 1]) : 0) + u8(n->string[n->count]);
    for (u64 i = 0; i < n->count; i++) {
        const JsonMember &m = n->members[i];
        sum += m.key_len + m.key_at + u8(m.key[m.key_len]) + walk(m.value, depth + 1);
    }
    return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8 *data, size_t size) {
    size_t sum = 0;
    Arena *arena = vesk_arena_create(0);
    if (!arena) return 0;
    TrReport report{arena, read_diag, &sum, true};
    TrJsonFile file;
    if (tr_json_read_file(&report, &file, "fuzz.json", reinterpret_cast<const char *>(data), size)) {
        sum += walk(file.top, 0);
        tr_json_file_free(&file);
    }
    vesk_arena_destroy(arena);
    return sum == size_t(-1);  // keeps the reads from being optimised away; never true
}
