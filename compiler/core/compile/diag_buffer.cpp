#include "compile/diag_buffer.h"

#include <cstdlib>
#include <cstring>

namespace {

char *heap_copy(const char *s) {
    if (!s) return nullptr;
    u64 n = std::strlen(s) + 1;
    char *out = static_cast<char *>(std::malloc(n));
    if (out) std::memcpy(out, s, n);
    return out;
}

void free_texts(const Diag &d) {
    std::free(const_cast<char *>(d.message));
    std::free(const_cast<char *>(d.hint));
    std::free(const_cast<char *>(d.path));
}

}  // namespace

void diag_buffer_fn(const Diag *d, void *user) {
    auto *b = static_cast<DiagBuffer *>(user);
    if (b->count == b->cap) {
        u32 cap = b->cap ? b->cap * 2 : 16;
        void *grown = std::realloc(b->items, sizeof(Diag) * cap);
        if (!grown) return;
        b->items = static_cast<Diag *>(grown);
        b->cap = cap;
    }
    Diag copy{d->severity, d->pos, heap_copy(d->message ? d->message : ""), heap_copy(d->hint), heap_copy(d->path)};
    if (!copy.message || (d->hint && !copy.hint) || (d->path && !copy.path)) {
        free_texts(copy);
        return;
    }
    b->items[b->count++] = copy;
}

void diag_buffer_flush(DiagBuffer *b, DiagFn diag, void *user) {
    for (u32 i = 0; i < b->count; i++) {
        if (diag) diag(&b->items[i], user);
        free_texts(b->items[i]);
    }
    std::free(b->items);
    *b = DiagBuffer{};
}
