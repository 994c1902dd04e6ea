// The source manager: registered files and their line tables, for showing source lines.
#include <cstring>

#include "platform.h"
#include "srcmgr.h"

static const u32 kFirstLineTable = 256;

SrcMgr *vesk_srcmgr_create(Arena *arena) {
    SrcMgr *sm = vesk_arena_new<SrcMgr>(arena);
    if (sm) sm->arena = arena;
    return sm;
}

// Offsets are u32, so line starts are recorded only within the first 4 GiB of a text; lines
// past that are not available. When the arena refuses to grow the table, the lines found so
// far stay available.
static void build_line_table(SrcMgr *sm, SrcFile *f) {
    u32 cap = kFirstLineTable;
    u32 *starts = vesk_arena_new_array<u32>(sm->arena, cap);
    if (!starts) return;
    u32 count = 1;
    starts[0] = 0;
    u64 limit = f->len < u64(UINT32_MAX) ? f->len : u64(UINT32_MAX);
    for (u64 i = 0; i < limit; i++) {
        const void *nl = memchr(f->text + i, '\n', limit - i);
        if (!nl) break;
        i = u64(static_cast<const char *>(nl) - f->text);
        if (count == cap) {
            u32 *grown = cap <= UINT32_MAX / 2 ? static_cast<u32 *>(vesk_arena_realloc(
                                                     sm->arena, starts, u64(cap) * sizeof(u32),
                                                     u64(cap) * 2 * sizeof(u32), alignof(u32)))
                                               : nullptr;
            if (!grown) break;
            starts = grown;
            cap *= 2;
        }
        starts[count++] = u32(i + 1);
    }
    f->line_starts = starts;
    f->line_count = count;
}

u32 vesk_srcmgr_add(SrcMgr *srcmgr, const char *path, const char *text, u64 len) {
    if (!srcmgr || srcmgr->count >= kSrcMgrMaxFiles) return u32(-1);
    SrcFile *f = &srcmgr->files[srcmgr->count];
    f->path = path;
    f->text = text ? text : "";
    f->len = text ? len : 0;
    build_line_table(srcmgr, f);
    return srcmgr->count++;
}

const char *vesk_srcmgr_get_line(const SrcMgr *srcmgr, u32 index, u32 line, u64 *out_len) {
    if (!srcmgr || index >= srcmgr->count || line == 0) return nullptr;
    const SrcFile *f = &srcmgr->files[index];
    if (line > f->line_count) return nullptr;
    u64 start = f->line_starts[line - 1];
    if (line == 1) start += vesk_bom_len(f->text, f->len);
    u64 end = f->len;
    if (line < f->line_count) {
        end = f->line_starts[line];
    } else {
        // The last recorded line; it ends at a newline when the table was cut short.
        const void *nl = memchr(f->text + start, '\n', end - start);
        if (nl) end = u64(static_cast<const char *>(nl) - f->text);
    }
    while (end > start && (f->text[end - 1] == '\r' || f->text[end - 1] == '\n')) end--;
    if (out_len) *out_len = end - start;
    return f->text + start;
}

const char *vesk_srcmgr_path(const SrcMgr *srcmgr, u32 index) {
    if (!srcmgr || index >= srcmgr->count) return nullptr;
    return srcmgr->files[index].path;
}

i32 vesk_srcmgr_find(const SrcMgr *srcmgr, const char *path) {
    if (!srcmgr || !path) return -1;
    for (u32 i = 0; i < srcmgr->count; i++) {
        const char *p = srcmgr->files[i].path;
        if (p && strcmp(p, path) == 0) return i32(i);
    }
    return -1;
}
