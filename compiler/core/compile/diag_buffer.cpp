/*
 * Holds diagnostics and compile-time output on the heap until a flush replays or drops them. The
 * first pass of compile_for_build collects into both buffers, then flushes them according to
 * whether that pass counts. Both must start zeroed, since growth reallocates from a null pointer,
 * and a flush leaves them ready to fill again.
 */
#include "compile/diag_buffer.h"

#include <cstdlib>
#include <cstring>

#include "comptime/settings.h"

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
    // Counted before any allocation, so a report that cannot be kept still makes compile_for_build
    // reject the program.
    if (d->severity == DIAG_ERROR) b->errors++;
    auto refused = [&] {
        if (b->sink) vesk_diag_render_fn(d, b->sink);
    };
    if (b->count == b->cap) {
        u32 cap = b->cap ? b->cap * 2 : 16;
        void *grown = std::realloc(b->items, sizeof(Diag) * cap);
        // The old array and cap are untouched here, so diagnostics already kept still reach the
        // flush.
        if (!grown) return refused();
        b->items = static_cast<Diag *>(grown);
        b->cap = cap;
    }
    // A null message becomes empty text, so a null copy can only mean that allocation failed.
    Diag copy{d->severity, d->pos, heap_copy(d->message ? d->message : ""), heap_copy(d->hint), heap_copy(d->path)};
    if (!copy.message || (d->hint && !copy.hint) || (d->path && !copy.path)) {
        free_texts(copy);
        return refused();
    }
    b->items[b->count++] = copy;
}

void diag_buffer_flush(DiagBuffer *b, DiagFn diag, void *user) {
    for (u32 i = 0; i < b->count; i++) {
        if (diag) diag(&b->items[i], user);
        // The texts die right after the callback returns; a receiver that keeps them must copy
        // them.
        free_texts(b->items[i]);
    }
    std::free(b->items);
    DiagSink *sink = b->sink;
    *b = DiagBuffer{};
    b->sink = sink;
}

DiagSink *vesk_diag_sink(DiagFn diag, void *user) {
    if (diag == vesk_diag_render_fn) return static_cast<DiagSink *>(user);
    if (diag == diag_buffer_fn) return static_cast<DiagBuffer *>(user)->sink;
    return nullptr;
}

void out_buffer_fn(void *user, const char *text, u32 len) {
    auto *b = static_cast<OutBuffer *>(user);
    if (b->len + len > b->cap) {
        // With 200 bytes held and 400 arriving, cap goes from 256 through 512 to 1024.
        u64 cap = b->cap ? b->cap : 256;
        while (cap < b->len + len) cap *= 2;
        char *grown = static_cast<char *>(std::realloc(b->bytes, cap));
        if (!grown) return;
        b->bytes = grown;
        b->cap = cap;
    }
    std::memcpy(b->bytes + b->len, text, len);
    b->len += len;
}

void out_buffer_flush(OutBuffer *b, bool show) {
    for (u64 at = 0; show && at < b->len;) {
        // The output call takes a u32 length, so 2.5 GiB goes out as 1, 1 and 0.5 GiB.
        u32 piece = b->len - at > (1u << 30) ? (1u << 30) : u32(b->len - at);
        vesk_ct_out(b->bytes + at, piece);
        at += piece;
    }
    std::free(b->bytes);
    *b = OutBuffer{};
}
