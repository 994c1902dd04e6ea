// The document store.
#include "documents.h"

#include <cstdlib>
#include <cstring>

#include "front/platform.h"

// Keeps the open documents in one growable array, searched linearly by URI for the editor and by
// path for the compiler core. Storing a text copies it, settles its line ends and gives it a fresh
// stamp, by which caches tell texts apart. Entries lie in the array by value, so an LspDoc pointer
// holds only until the next insertion or removal. The overlay reaches the store through g_srv and
// finds no open text while that is null.
LspServer *g_srv = nullptr;

namespace {

// A text this long is filled with the fewest page faults.
constexpr u64 kLargeText = u64(8) << 20;

// Raised before use, so no text gets stamp 0 until the counter wraps; line_offset takes 0 to mean
// that nothing may be cached.
u64 doc_stamp = 0;

void free_doc(LspDoc *d) {
    std::free(d->uri);
    std::free(d->path);
    std::free(d->text);
    for (u32 i = 0; i < d->import_count; i++) std::free(d->import_paths[i]);
    std::free(d->import_paths);
}

}  // namespace

u64 lsp_next_stamp() { return ++doc_stamp; }

LspDoc *lsp_doc_store_set(LspDocStore *store, const char *uri, const char *text, u64 length) {
    // The largest u64 is refused because length + 1 would wrap to 0.
    char *copy = length < ~u64(0) ? static_cast<char *>(std::malloc(length + 1)) : nullptr;
    if (!copy) return nullptr;
    if (length >= kLargeText) vesk_advise_large_block(copy, length + 1);
    if (length) std::memcpy(copy, text, length);
    copy[length] = 0;
    // The length never changes: "a\rb\r\n" becomes "a\nb\r\n". At the last byte, copy[i + 1] is
    // the NUL set above, so a final carriage return is converted too.
    for (u64 i = 0; i < length; i++)
        if (copy[i] == '\r' && copy[i + 1] != '\n') copy[i] = '\n';
    if (LspDoc *d = lsp_doc_store_get(store, uri)) {
        // Freed only now that the copy exists, so running out of memory leaves the old text in
        // place.
        std::free(d->text);
        d->text = copy;
        d->length = length;
        d->stamp = lsp_next_stamp();
        return d;
    }
    if (store->count == store->capacity) {
        u32 cap = store->capacity ? store->capacity * 2 : 64;
        // Doubling a capacity of 2^31 wraps to 0; the comparison turns that into a failure.
        void *grown = cap > store->capacity ? std::realloc(store->entries, u64(cap) * sizeof(LspDoc)) : nullptr;
        if (!grown) {
            std::free(copy);
            return nullptr;
        }
        store->entries = static_cast<LspDoc *>(grown);
        store->capacity = cap;
    }
    u64 uri_len = std::strlen(uri);
    char *key = static_cast<char *>(std::malloc(uri_len + 1));
    if (!key) {
        std::free(copy);
        return nullptr;
    }
    std::memcpy(key, uri, uri_len + 1);
    LspDoc *d = &store->entries[store->count++];
    *d = LspDoc{};
    d->uri = key;
    d->text = copy;
    d->length = length;
    d->version = -1;
    d->stamp = lsp_next_stamp();
    return d;
}

LspDoc *lsp_doc_store_get(LspDocStore *store, const char *uri) {
    if (!uri) return nullptr;
    for (u32 i = 0; i < store->count; i++)
        if (std::strcmp(store->entries[i].uri, uri) == 0) return &store->entries[i];
    return nullptr;
}

void lsp_doc_store_remove(LspDocStore *store, const char *uri) {
    LspDoc *d = lsp_doc_store_get(store, uri);
    if (!d) return;
    // Freed before the last entry is copied over it. When it is itself the last, the lowered count
    // alone takes it out of the store.
    free_doc(d);
    *d = store->entries[--store->count];
}

void lsp_doc_store_free(LspDocStore *store) {
    for (u32 i = 0; i < store->count; i++) free_doc(&store->entries[i]);
    std::free(store->entries);
    *store = LspDocStore{};
}

bool lsp_same_path(const char *a, const char *b) {
    if (!a || !b) return false;
    for (;; a++, b++) {
        char x = *a == '\\' ? '/' : *a >= 'A' && *a <= 'Z' ? char(*a + 32) : *a;
        char y = *b == '\\' ? '/' : *b >= 'A' && *b <= 'Z' ? char(*b + 32) : *b;
        if (x != y) return false;
        if (!x) return true;
    }
}

const char *overlay_text(void *, const char *path, u64 *out_len, i64 *out_stamp) {
    if (!g_srv) return nullptr;
    LspDocStore *store = &g_srv->documents;
    for (u32 i = 0; i < store->count; i++) {
        const LspDoc &d = store->entries[i];
        // Compared as paths, not URIs, so "C:\Src\a" finds a document stored as "c:/src/a".
        if (!d.path || !lsp_same_path(d.path, path)) continue;
        *out_len = d.length;
        *out_stamp = i64(d.stamp);
        return d.text;
    }
    return nullptr;
}
