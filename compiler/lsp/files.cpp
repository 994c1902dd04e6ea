// The texts a check reads, and the paths it read.
#include "files.h"

#include <cstdlib>
#include <cstring>

#include "documents.h"
#include "front/platform.h"
#include "front/read_file.h"

namespace {

// The paths read during the check that runs; process-wide, for the core's overlay reads too.
struct Recorded {
    u8 on;
    char **paths;
    u32 count;
    u32 cap;
};

Recorded recorded;

void free_recorded() {
    for (u32 i = 0; i < recorded.count; i++) std::free(recorded.paths[i]);
    std::free(recorded.paths);
    recorded.paths = nullptr;
    recorded.count = recorded.cap = 0;
}

}  // namespace

void recording_begin() {
    free_recorded();
    recorded.on = 1;
}

char **recording_end(u32 *out_count) {
    recorded.on = 0;
    *out_count = 0;
    if (!recorded.count) return nullptr;
    char **paths = recorded.paths;
    *out_count = recorded.count;
    // The caller owns the array now; left here, the next recording_begin would free it a second
    // time.
    recorded.paths = nullptr;
    recorded.count = recorded.cap = 0;
    return paths;
}

void record_path(const char *path) {
    if (!recorded.on || !path) return;
    // The first spelling is kept: after "src/a", a read of "SRC\a" adds nothing.
    for (u32 i = 0; i < recorded.count; i++)
        if (lsp_same_path(recorded.paths[i], path)) return;
    if (recorded.count == recorded.cap) {
        u32 cap = recorded.cap ? recorded.cap * 2 : 32;
        void *grown = cap > recorded.cap ? std::realloc(recorded.paths, u64(cap) * sizeof(char *)) : nullptr;
        // A failed realloc leaves the old array valid, so the earlier paths stay and just this one
        // is not recorded.
        if (!grown) return;
        recorded.paths = static_cast<char **>(grown);
        recorded.cap = cap;
    }
    u64 n = std::strlen(path);
    char *copy = static_cast<char *>(std::malloc(n + 1));
    if (!copy) return;
    std::memcpy(copy, path, n + 1);
    recorded.paths[recorded.count++] = copy;
}

const char *lsp_open_text(const char *path, u64 *out_len, u64 *out_stamp) {
    if (!g_srv || !path) return nullptr;
    LspDocStore *store = &g_srv->documents;
    for (u32 i = 0; i < store->count; i++) {
        const LspDoc &d = store->entries[i];
        if (!d.path || !lsp_same_path(d.path, path)) continue;
        *out_len = d.length;
        // The stamp is optional, but out_len is written whenever a document matches and must not
        // be null.
        if (out_stamp) *out_stamp = d.stamp;
        // This is the store's own buffer, gone once the document's text is replaced or removed;
        // read_file_contents copies it for that reason.
        return d.text;
    }
    return nullptr;
}

char *read_file_contents(const char *path, u64 *out_len) {
    if (out_len) *out_len = 0;
    // Recorded before the read, so a path that cannot be read is still among the check's paths.
    record_path(path);
    u64 len = 0;
    char *text = nullptr;
    if (const char *open = lsp_open_text(path, &len, nullptr)) {
        text = static_cast<char *>(std::malloc(len + 1));
        // Does not fall back to the disk, where the file may differ from what the editor shows.
        if (!text) return nullptr;
        std::memcpy(text, open, len);
        text[len] = 0;
    } else if (vesk_read_source(path, &text, &len) != VESK_READ_OK) {
        return nullptr;
    }
    u64 bom = vesk_bom_len(text, len);
    if (bom) {
        // The extra byte moves the NUL along: with a 3-byte mark and len 10, 8 bytes move and len
        // becomes 7.
        std::memmove(text, text + bom, len - bom + 1);
        len -= bom;
    }
    // Tested after the mark is gone, so a text of nothing but a mark counts as empty too.
    if (!len) {
        std::free(text);
        return nullptr;
    }
    if (out_len) *out_len = len;
    return text;
}
