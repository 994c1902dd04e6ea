/*
 * Queues diagnostics as heap copies in a growing array, then replays them in arrival order through
 * the standard renderer or drops them. Held errors reach the sink's count and cap only at a
 * rendering flush; until then the queue itself must be asked.
 */
#include "diag_buffer.h"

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

}  // namespace

void diag_buffer_fn(const Diag *d, void *user) {
    DiagBuffer *b = static_cast<DiagBuffer *>(user);
    if (!d) return;
    if (b->count == b->cap) {
        u32 cap = b->cap ? b->cap * 2 : 16;
        // Doubling 2^31 wraps to 0, which takes the same path as a failed realloc: the old array
        // stays intact.
        void *grown = cap > b->cap ? std::realloc(b->items, sizeof(HeldDiagCopy) * cap) : nullptr;
        if (!grown) {
            vesk_diag_render_fn(d, b->sink);
            return;
        }
        b->items = static_cast<HeldDiagCopy *>(grown);
        b->cap = cap;
    }
    char *message = heap_copy(d->message);
    char *hint = heap_copy(d->hint);
    // A null hint is valid; only a failed copy of a real one counts.
    if (!message || (d->hint && !hint)) {
        std::free(message);
        std::free(hint);
        vesk_diag_render_fn(d, b->sink);
        return;
    }
    b->items[b->count++] = HeldDiagCopy{d->severity, d->pos, message, hint, d->path};
}

void diag_buffer_flush(DiagBuffer *b, bool render) {
    for (u32 i = 0; i < b->count; i++) {
        HeldDiagCopy &h = b->items[i];
        if (render) {
            Diag d{h.severity, h.pos, h.message, h.hint, h.path};
            vesk_diag_render_fn(&d, b->sink);
        }
        std::free(h.message);
        std::free(h.hint);
    }
    std::free(b->items);
    b->items = nullptr;
    b->count = b->cap = 0;
}

// Misses errors rendered at once for lack of memory.
bool diag_buffer_has_error(const DiagBuffer *b) {
    for (u32 i = 0; i < b->count; i++)
        if (b->items[i].severity == DIAG_ERROR) return true;
    return false;
}

SrcMgr *vesk_diag_srcmgr(DiagFn diag, void *user) {
    if (!user) return nullptr;
    // The function pointer is the only tag for user's type, so compare before casting.
    if (diag == vesk_diag_render_fn) return static_cast<DiagSink *>(user)->srcmgr;
    if (diag == diag_buffer_fn) {
        DiagSink *sink = static_cast<DiagBuffer *>(user)->sink;
        return sink ? sink->srcmgr : nullptr;
    }
    return nullptr;
}
