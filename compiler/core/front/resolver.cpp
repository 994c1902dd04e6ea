// The module resolver: search directories, and import names turned into existing files.
#include <cstdio>
#include <cstring>

#include "platform.h"
#include "srcmgr.h"

static const u32 kFirstPathCapacity = 16;
// Counts the terminating zero, so the longest path that can be built is 1023 bytes.
static const u64 kPathBuf = 1024;

Resolver *vesk_resolver_create(Arena *arena) {
    Resolver *r = vesk_arena_new<Resolver>(arena);
    // Only arena is set here; the path list relies on vesk_arena_new handing back zeroed count,
    // capacity and paths.
    if (r) r->arena = arena;
    return r;
}

void vesk_resolver_add_path(Resolver *resolver, const char *dir) {
    if (!resolver || !dir) return;
    for (u32 i = 0; i < resolver->count; i++)
        if (vesk_path_same(resolver->paths[i], dir)) return;
    if (resolver->count == resolver->capacity) {
        if (resolver->capacity > UINT32_MAX / 2) return;
        // Capacity goes 0, 16, 32 and so on. The larger array is filled before paths is switched,
        // so a refused allocation leaves the list as it was, without the new directory.
        u32 cap = resolver->capacity ? resolver->capacity * 2 : kFirstPathCapacity;
        const char **grown = vesk_arena_new_array<const char *>(resolver->arena, cap);
        if (!grown) return;
        if (resolver->count) memcpy(grown, resolver->paths, resolver->count * sizeof(const char *));
        resolver->paths = grown;
        resolver->capacity = cap;
    }
    // The pointer is stored, not the text, so dir must stay valid as long as the resolver is used.
    // Directories are searched in the order they were added.
    resolver->paths[resolver->count++] = dir;
}

u32 vesk_resolver_path_count(const Resolver *resolver) {
    return resolver ? resolver->count : 0;
}

// The module's file inside one directory, copied into the arena, or null.
static const char *try_resolve(Arena *arena, const char *dir, u64 dir_len, const char *name,
                               u64 len) {
    // A zero byte inside the name would end the formatted path early and could match a different
    // file. The length limit also keeps the int cast below in range; callers must bound dir_len
    // the same way.
    if (!name || len >= kPathBuf || memchr(name, 0, len)) return nullptr;
    if (len >= 2 && name[0] == '.' && vesk_path_is_sep(name[1], kHostPathRules)) {
        name += 2;
        len -= 2;
    }
    // With dir "lib", the name "./gfx/mesh" loses its "./" and becomes "lib/gfx/mesh.vesk";
    // "mesh.vesk" keeps its own extension.
    const char *ext = len >= 5 && memcmp(name + len - 5, ".vesk", 5) == 0 ? "" : ".vesk";
    char buf[kPathBuf];
    int n = snprintf(buf, sizeof buf, "%.*s/%.*s%s", int(dir_len), dir, int(len), name, ext);
    // snprintf returns the length it needed, so 1024 or more means the path was cut short and must
    // not be looked up.
    if (n < 0 || u64(n) >= kPathBuf) return nullptr;
    vesk_path_normalize(buf, sizeof buf);
    if (!vesk_is_file(buf)) return nullptr;
    u64 out_len = strlen(buf);
    char *copy = static_cast<char *>(vesk_arena_alloc(arena, out_len + 1, 1));
    if (!copy) return nullptr;
    memcpy(copy, buf, out_len + 1);
    return copy;
}

static const char *try_search_dirs(Resolver *resolver, const char *name, u32 len) {
    for (u32 i = 0; i < resolver->count; i++) {
        const char *dir = resolver->paths[i];
        u64 dir_len = strlen(dir);
        // An overlong directory is passed over and the search goes on with the next one.
        if (dir_len >= kPathBuf) continue;
        if (const char *hit = try_resolve(resolver->arena, dir, dir_len, name, len)) return hit;
    }
    return nullptr;
}

const char *vesk_resolve_module(Resolver *resolver, const char *name, u32 len) {
    if (!resolver) return nullptr;
    return try_search_dirs(resolver, name, len);
}

const char *vesk_resolve_relative(Resolver *resolver, const char *importer_path, const char *name,
                                  u32 len) {
    if (!resolver || !name) return nullptr;
    // A name with neither a dot nor a separator, such as "mesh", tries the search directories
    // first and falls back to the importer's directory. "./mesh" and "mesh.vesk" go straight to
    // the importer's directory.
    bool bare = true;
    for (u32 i = 0; i < len; i++)
        if (name[i] == '.' || vesk_path_is_sep(name[i], kHostPathRules)) bare = false;
    if (bare) {
        if (const char *hit = try_search_dirs(resolver, name, len)) return hit;
    }
    // The importer's directory: up to its last separator; "" when that is the first byte
    // (so the result stays rooted); "." when there is none.
    const char *dir = ".";
    u64 dir_len = 1;
    if (importer_path) {
        for (u64 i = strlen(importer_path); i > 0; i--) {
            if (vesk_path_is_sep(importer_path[i - 1], kHostPathRules)) {
                dir = importer_path;
                // For "src/app/main.vesk" the last separator is byte 7, so the directory is the
                // first 7 bytes, "src/app".
                dir_len = i - 1;
                break;
            }
        }
    }
    if (dir_len >= kPathBuf) return nullptr;
    return try_resolve(resolver->arena, dir, dir_len, name, len);
}
