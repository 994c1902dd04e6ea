// The hot-reload driver: the files of the program it watches (not those of the search
// directories, which are installed code), the rebuild at a poll, the layout hashes of the
// program's types (code outside components is compiled against them), and the builds it
// hands the VM, which stay until the run ends once the VM took them.
#include "hot_watch.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli.h"
#include "cmd_run.h"
#include "front/arena.h"
#include "front/platform.h"
#include "load.h"

namespace {

// Start value and multiplier of the 64-bit FNV-1a hash, which ht_bytes and ht_int compute: xor a
// byte in, then multiply.
constexpr u64 kBasis = 0xcbf29ce484222325ull;
constexpr u64 kPrime = 0x100000001b3ull;
// The import depth at which both module walks stop. hot_watch_module keeps no list of visited
// modules, so this limit is what ends it on a cycle of imports.
constexpr u32 kDepthMax = 64;
constexpr u32 kTypeDepthMax = 32;
constexpr u32 kSeenMax = 4096;

// The modules one walk of the types has seen (each walk starts it again).
const AstModule *g_seen[kSeenMax];

u64 ht_bytes(u64 h, const void *p, u64 n) {
    const u8 *b = static_cast<const u8 *>(p);
    for (u64 i = 0; i < n; i++) h = (h ^ b[i]) * kPrime;
    return h;
}

// Takes the value as eight bytes, lowest first, so the hash depends neither on the byte order of
// the host nor on the width of the field it came from.
u64 ht_int(u64 h, i64 v) {
    for (u32 i = 0; i < 8; i++) h = (h ^ u8(u64(v) >> (8 * i))) * kPrime;
    return h;
}

u64 ht_text(u64 h, const char *s, u32 n) { return ht_bytes(h, s, s ? n : 0); }

// Hashes the written form of a type. The loop follows the single inner type and recursion serves
// the kinds with several. A null type, or one nested deeper than kTypeDepthMax, ends in -1.
u64 ht_type(u64 h, const TypeRef *t, u32 depth) {
    while (t && depth <= kTypeDepthMax) {
        h = ht_int(h, t->kind);
        depth++;
        switch (t->kind) {
        case TYPE_PRIM: return ht_int(h, t->prim.prim);
        case TYPE_PTR:
            // The three flags become one number: a const, non-null pointer that is not volatile
            // gives 4 + 2 + 0 = 6.
            h = ht_int(h, t->ptr.const_ * 4 + t->ptr.non_null * 2 + t->ptr.volatile_);
            t = t->ptr.inner;
            break;
        case TYPE_SLICE:
            h = ht_int(h, t->slice.const_);
            t = t->slice.elem;
            break;
        case TYPE_ARRAY: {
            const AstExpr *size = t->array.size;
            // An array without a size gets -2, apart from the -1 of a missing type. A literal size
            // counts by value, so going from 4 to 8 elements changes the hash.
            if (!size) h = ht_int(h, -2);
            else if (size->kind == EXPR_INT) h = ht_int(h, size->int_lit.value);
            else if (size->kind == EXPR_IDENT) h = ht_text(h, size->ident.name, size->ident.name_len);
            else h = ht_int(h, i64(size->kind) + 1000);
            t = t->array.elem;
            break;
        }
        case TYPE_OPTIONAL: t = t->optional.inner; break;
        case TYPE_FALLIBLE:
            h = ht_type(h, t->fallible.ok, depth);
            t = t->fallible.err;
            break;
        case TYPE_FNPTR:
            for (u32 i = 0; i < t->fnptr.param_count; i++) h = ht_type(h, t->fnptr.params[i], depth);
            h = ht_type(h, t->fnptr.ret, depth);
            return ht_int(h, t->fnptr.extern_);
        // Only the name counts here. A changed struct shows under its own entry, not in every type
        // that uses it, and a struct that points to itself does not make the hash run in circles.
        case TYPE_NAMED: return ht_text(h, t->named.name, t->named.name_len);
        default: return h;
        }
    }
    return ht_int(h, -1);
}

// Fields are hashed in order, so swapping two of them changes the result as it changes the layout.
// The length ahead of each name keeps neighbouring names from running together.
u64 ht_fields(u64 h, const AstField *fields, u32 count) {
    for (u32 i = 0; i < count; i++) {
        h = ht_int(h, fields[i].name_len);
        h = ht_text(h, fields[i].name, fields[i].name_len);
        h = ht_type(h, fields[i].type, 0);
    }
    return ht_int(h, count);
}

// Appends one entry: key tells which type it is, hash what it looks like, and label is the text
// for a message. When the list cannot grow, failed is set and the entries so far stay valid;
// callers look at the flag after the whole walk.
void ht_add(TypeHashList *list, const char *module, const char *kind, const char *name, u32 len, u64 hash) {
    if (list->count == list->capacity) {
        u64 capacity = list->capacity ? u64(list->capacity) * 2 : 64;
        auto *grown = capacity <= 0xFFFFFFFFu
                          ? static_cast<TypeHash *>(std::realloc(list->entries, capacity * sizeof(TypeHash)))
                          : nullptr;
        if (!grown) {
            list->failed = 1;
            return;
        }
        list->entries = grown;
        list->capacity = u32(capacity);
    }
    TypeHash &e = list->entries[list->count++];
    // The + 1 takes in the terminating zero, which separates the module's path from the kind that
    // follows.
    u64 key = ht_bytes(kBasis, module, std::strlen(module) + 1);
    key = ht_bytes(key, kind, std::strlen(kind));
    e.key = ht_text(key, name, len);
    e.hash = hash;
    std::snprintf(e.label, sizeof e.label, "%s %.*s", kind, int(len), name ? name : "");
}

// The allocation stays, so the next walk fills the same memory again.
void types_clear(TypeHashList *list) {
    list->count = 0;
    list->failed = 0;
}

bool under_search_dir(const char *path) {
    u32 n = 0;
    const char *const *dirs = search_paths(&n);
    for (u32 i = 0; i < n; i++) {
        const char *d = dirs[i];
        u64 len = d ? std::strlen(d) : 0;
        if (!len || std::strncmp(path, d, len) != 0) continue;
        // The match must end at a separator: "/lib" covers "/lib/a" but not "/library/a". Reading
        // path[len] is within the string, since its first len bytes matched and the terminator may
        // be next.
        if (path[len] == '/' || path[len] == '\\' || d[len - 1] == '/' || d[len - 1] == '\\') return true;
    }
    return false;
}

void free_build(HotBuild *b) {
    if (!b) return;
    vesk_arena_destroy(b->arena);
    std::free(b->text);
    std::free(b);
}

// --hot-test-copy SRC=DST: SRC is copied over DST, whole.
bool test_copy(const char *value) {
    // The first '=' splits the value, so DST may contain one and SRC may not. SRC has at most 1023
    // bytes.
    const char *eq = std::strchr(value, '=');
    if (!eq || eq == value || u64(eq - value) > 1023 || !eq[1]) return false;
    char src[1024];
    std::memcpy(src, value, u64(eq - value));
    src[eq - value] = 0;
    FILE *in = vesk_fopen(src, "rb");
    if (!in) return false;
    // Opened after the source, so a source that cannot be opened leaves DST as it was.
    FILE *out = vesk_fopen(eq + 1, "wb");
    if (!out) {
        std::fclose(in);
        return false;
    }
    char block[4096];
    bool ok = true;
    for (;;) {
        size_t n = std::fread(block, 1, sizeof block, in);
        if (n && std::fwrite(block, 1, n, out) != n) ok = false;
        // A short block means the end or a read error; ferror tells them apart after the loop.
        if (n < sizeof block || !ok) break;
    }
    if (std::ferror(in)) ok = false;
    std::fclose(in);
    if (std::fclose(out) != 0) ok = false;
    return ok;
}

// Whether a watched file changed since the last poll; every new time and size is kept.
bool files_changed(HotWatch *w) {
    bool any = false;
    // The loop goes on after the first change, so files saved together are all recorded and cause
    // one rebuild.
    for (u32 i = 0; i < w->count; i++) {
        u64 size = 0;
        i64 t = vesk_file_stat_ns(w->files[i].path, &size);
        // A file without a usable time is kept as 0 and 0: its disappearance counts as one change
        // and its return as another.
        if (t <= 0) {
            t = 0;
            size = 0;
        }
        if (t == w->files[i].mtime && size == w->files[i].size) continue;
        w->files[i].mtime = t;
        w->files[i].size = size;
        any = true;
    }
    return any;
}

}  // namespace

void hot_watch(HotWatch *w, const char *path) {
    if (!path || !*path) return;
    for (u32 i = 0; i < w->count; i++)
        if (std::strcmp(w->files[i].path, path) == 0) return;
    if (w->count == w->capacity) {
        u32 capacity = w->capacity ? w->capacity * 2 : 8;
        auto *grown = static_cast<HotWatched *>(std::realloc(w->files, u64(capacity) * sizeof(HotWatched)));
        if (!grown) return;
        w->files = grown;
        w->capacity = capacity;
    }
    // The list owns its copy of the path, which hot_finish frees; the caller's string may go away.
    char *copy = static_cast<char *>(std::malloc(std::strlen(path) + 1));
    if (!copy) return;
    std::strcpy(copy, path);
    // The present time and size are the baseline, so the next poll reports only what changes after
    // this.
    u64 size = 0;
    i64 t = vesk_file_stat_ns(path, &size);
    w->files[w->count++] = HotWatched{copy, t > 0 ? t : 0, t > 0 ? size : 0};
}

// A module in a search directory is not watched itself, but its imports are still walked. Running
// this again after a rebuild adds newly imported files; known ones keep their recorded times.
void hot_watch_module(HotWatch *w, const AstModule *m, u32 depth) {
    if (!m || depth > kDepthMax) return;
    if (m->path && !under_search_dir(m->path)) {
        hot_watch(w, m->path);
        for (u32 i = 0; i < m->tr_file_count; i++) hot_watch(w, m->tr_files[i]);
    }
    for (const AstImport *im = m->imports; im; im = im->next) hot_watch_module(w, im->module, depth + 1);
}

// Adds the types of a module and of everything it imports. *visited must be 0 at the start of a
// walk; it counts the modules in g_seen, which keeps a module imported twice from being hashed
// twice.
void hot_types_of(TypeHashList *list, const AstModule *m, u32 depth, u32 *visited) {
    if (!m || depth > kDepthMax) return;
    for (u32 i = 0; i < *visited; i++)
        if (g_seen[i] == m) return;
    if (*visited < kSeenMax) g_seen[(*visited)++] = m;
    // The root module has an empty label, so its types keep their keys when the rebuild comes from
    // another path, as with g_hot_test_reload.
    const char *label = depth == 0 ? "" : (m->path ? m->path : "");
    for (const AstStruct *s = m->structs; s; s = s->next) {
        if (s->synthesized || s->stub_origin) continue;
        // The attributes go in ahead of the fields, so a change of packing or alignment alone is
        // noticed too.
        u64 seed = ht_int(ht_int(kBasis, i64(s->packed) * 2 + s->opaque), s->align);
        ht_add(list, label, "struct", s->name, s->name_len, ht_fields(seed, s->fields, s->field_count));
    }
    for (const AstTagged *t = m->taggeds; t; t = t->next) {
        if (t->stub_origin) continue;
        u64 h = kBasis;
        for (u32 i = 0; i < t->variant_count; i++) {
            const AstTaggedVariant &v = t->variants[i];
            h = ht_text(ht_int(h, v.name_len), v.name, v.name_len);
            h = ht_fields(h, v.fields, v.field_count);
        }
        // Tagged and plain unions share the kind "union", so one turned into the other under the
        // same name is compared with its former self.
        ht_add(list, label, "union", t->name, t->name_len, ht_int(h, t->variant_count));
    }
    for (const AstUnion *u = m->unions; u; u = u->next) ht_add(list, label, "union", u->name, u->name_len, ht_fields(kBasis, u->fields, u->field_count));
    for (const AstEnum *e = m->enums; e; e = e->next) {
        if (e->stub_origin) continue;
        u64 h = ht_type(kBasis, e->backing, 0);
        for (u32 i = 0; i < e->variant_count; i++) {
            const AstEnumVariant &v = e->variants[i];
            // The value is hashed beside the name: renumbering a variant counts as a change even
            // when no name differs.
            h = ht_int(ht_text(ht_int(h, v.name_len), v.name, v.name_len), v.value);
        }
        ht_add(list, label, "enum", e->name, e->name_len, ht_int(h, e->variant_count));
    }
    for (const AstImport *im = m->imports; im; im = im->next) hot_types_of(list, im->module, depth + 1, visited);
}

// Records the state of the program about to run. The driver keeps w itself and w keeps root_path
// without a copy, so both must stay in place while the driver is in use. After false, hot_finish
// still has lists to free.
bool hot_setup(HotWatch *w, const char *root_path, AstModule *root) {
    *w = HotWatch{};
    w->root = root_path;
    hot_watch_module(w, root, 0);
    u32 visited = 0;
    hot_types_of(&w->old_types, root, 0, &visited);
    if (w->old_types.failed) {
        std::fputs("hot: out of memory while comparing types: the program runs without hot reload\n", stderr);
        return false;
    }
    w->driver = HotDriver{hot_rebuild, w, g_hot_slack, nullptr, hot_applied};
    return true;
}

// Frees the taken builds as well, so it must wait until the VM no longer runs code from them.
void hot_finish(HotWatch *w) {
    for (u32 i = 0; i < w->count; i++) std::free(w->files[i].path);
    std::free(w->files);
    std::free(w->old_types.entries);
    std::free(w->new_types.entries);
    free_build(w->pending);
    while (HotBuild *b = w->taken) {
        w->taken = b->next;
        free_build(b);
    }
    *w = HotWatch{};
}

// Called at each poll; null means the program goes on with its present code. A returned module
// belongs to w->pending until hot_applied moves it to the taken list or the next poll frees it.
TacModule *hot_rebuild(void *user) {
    auto *w = static_cast<HotWatch *>(user);
    w->polls++;
    // The build handed out last time was not taken: nothing points into it.
    free_build(w->pending);
    w->pending = nullptr;
    const char *path = w->root;
    if (g_hot_test_reload) {
        // The count was raised above, so the first poll is 1; with g_hot_test_after at 3 only the
        // third poll reloads.
        if (g_hot_test_after < 0 || w->polls != u32(g_hot_test_after)) return nullptr;
        if (g_hot_test_copy && !test_copy(g_hot_test_copy)) {
            std::fflush(stdout);
            std::fprintf(stderr, "hot: --hot-test-copy %s failed\n", g_hot_test_copy);
            std::fflush(stderr);
            return nullptr;
        }
        path = g_hot_test_reload;
    } else if (!w->count || !files_changed(w)) {
        return nullptr;
    }
    auto *b = static_cast<HotBuild *>(std::calloc(1, sizeof(HotBuild)));
    if (!b) return nullptr;
    // Puts out what the program has printed so far ahead of the diagnostics of the compilation.
    std::fflush(stdout);
    // Errors of an earlier rebuild must not count for this one.
    g_diag_ctx.error_count = 0;
    AstModule *root = nullptr;
    b->module = compile_for_run(path, &b->arena, &b->text, true, &root);
    // Diagnostics were shown; the run's own source manager is no longer needed for them.
    forget_loaded_source();
    // files_changed stored the new times before the compilation, so a watched source that fails is
    // reported once and tried again only after another change.
    if (!b->module) {
        free_build(b);
        std::fputs("hot: the program doesn't compile: the old code keeps running\n", stderr);
        std::fflush(stderr);
        return nullptr;
    }
    if (!g_hot_test_reload) hot_watch_module(w, root, 0);
    types_clear(&w->new_types);
    u32 visited = 0;
    hot_types_of(&w->new_types, root, 0, &visited);
    if (w->new_types.failed) {
        free_build(b);
        std::fputs("hot: out of memory while comparing types: the old code keeps running\n", stderr);
        std::fflush(stderr);
        return nullptr;
    }
    // Looks for the first type that exists in both builds with different hashes. Types that were
    // added or removed have no partner and are passed over. A field added to struct P, for
    // example, gives the text "struct P".
    w->driver.changed_type = nullptr;
    for (u32 i = 0; i < w->new_types.count && !w->driver.changed_type; i++) {
        const TypeHash &n = w->new_types.entries[i];
        for (u32 k = 0; k < w->old_types.count; k++) {
            const TypeHash &o = w->old_types.entries[k];
            if (o.key != n.key) continue;
            if (o.hash != n.hash) {
                // Copied out, because the entry's memory is swapped and reused by later polls
                // while the driver still holds the pointer.
                std::memcpy(w->changed, n.label, sizeof w->changed);
                w->driver.changed_type = w->changed;
            }
            break;
        }
    }
    // Set only after every step succeeded, so the failure paths above can free b themselves
    // without leaving a pointer to it.
    w->pending = b;
    return b->module;
}

// The driver's notice that the VM took the pending build. The build joins the taken list, where it
// stays until hot_finish, and is out of reach of the free at the next poll.
void hot_applied(void *user) {
    auto *w = static_cast<HotWatch *>(user);
    if (w->pending) {
        w->pending->next = w->taken;
        w->taken = w->pending;
        w->pending = nullptr;
    }
    // The types of the code now running become the ones to compare with. Without this call
    // old_types stays, so a build that was not taken never serves as the reference. Swapping keeps
    // both allocations in use.
    TypeHashList old = w->old_types;
    w->old_types = w->new_types;
    w->new_types = old;
    types_clear(&w->new_types);
}
