// The image's merge: the modules whose compile-time functions the entries call, worked out to
// a fixed point (a generator of one module may call one of another), their compile-time
// programs asked of the compile's host and merged with the unit's into the program the entries
// run in, with the place of every module's functions and globals.
#include <cstdlib>
#include <cstring>

#include "check/marks.h"
#include "comptime/comptime.h"
#include "front/ast_make.h"

namespace {

// Counts the other modules; the unit's own is kept out of the list, so arrays handed to the host
// have one slot more. Going past it fails the merge instead of dropping a module.
constexpr u32 kMergeModulesMax = 64;

bool same(const char *a, u32 an, const char *b, u32 bn) { return an == bn && std::memcmp(a, b, an) == 0; }

struct Wanted {
    const AstModule *module;  // null: any module
    const char *name;
    u32 len;
};

// Working state of one image_merge call. The order of modules becomes their order in the merged
// program. The wants list is heap memory freed by image_merge, while the name arrays come from the
// exec's arena.
struct Merge {
    CtExec *x;
    AstModule *modules[kMergeModulesMax];
    u32 asked[kMergeModulesMax];  // how many wanted names the module's reach was last walked for
    u32 count;
    Wanted *wants;  // heap
    u32 want_count;
    u32 want_cap;
    bool everything;
    bool failed;
};

bool has_module(const Merge &g, const AstModule *m) {
    for (u32 i = 0; i < g.count; i++)
        if (g.modules[i] == m) return true;
    return false;
}

// Null, the own module and a module already listed are skipped, so callers may pass whatever a
// reach holds. Passing the limit sets failed, which every loop over the modules checks.
void add_module(Merge &g, const AstModule *m) {
    if (!m || m == g.x->module || has_module(g, m)) return;
    if (g.count == kMergeModulesMax) {
        g.failed = true;
        return;
    }
    g.asked[g.count] = 0;
    g.modules[g.count++] = const_cast<AstModule *>(m);
}

// Every module m imports, and theirs, dependencies first.
void add_closure(Merge &g, const AstModule *m, u32 depth) {
    // A module is listed after its imports, so a cycle of imports is not yet visible to
    // has_module; the depth limit is what ends such a walk.
    if (!m || depth > 64) return;
    for (const AstImport *im = m->imports; im; im = im->next)
        if (im->module && !im->style && !has_module(g, im->module) && im->module != g.x->module) {
            // Recursing before adding gives the dependency order: if the unit imports a and a
            // imports b, the list is b, a.
            add_closure(g, im->module, depth + 1);
            add_module(g, im->module);
        }
}

// True means a new pair, which is what keeps fixed_point going. A failed allocation also returns
// false, with failed set. The name pointer is kept without a copy, so its text must outlive the
// merge.
bool add_want(Merge &g, const AstModule *module, const char *name, u32 len) {
    for (u32 i = 0; i < g.want_count; i++)
        if (g.wants[i].module == module && same(g.wants[i].name, g.wants[i].len, name, len)) return false;
    if (g.want_count == g.want_cap) {
        u32 cap = g.want_cap ? g.want_cap * 2 : 64;
        // The result goes into its own variable so that on failure g.wants still holds the old
        // block for image_merge to free.
        void *grown = std::realloc(g.wants, sizeof(Wanted) * cap);
        if (!grown) {
            g.failed = true;
            return false;
        }
        g.wants = static_cast<Wanted *>(grown);
        g.want_cap = cap;
    }
    g.wants[g.want_count++] = Wanted{module, name, len};
    return true;
}

// The names wanted of the module (pairs naming it or any module), NUL-terminated in the arena.
u32 names_of(Merge &g, const AstModule *m, const char ***names, u32 **lens) {
    u32 n = 0;
    for (u32 i = 0; i < g.want_count; i++) n += !g.wants[i].module || g.wants[i].module == m;
    *names = vesk_arena_new_array<const char *>(g.x->arena, n ? n : 1);
    *lens = vesk_arena_new_array<u32>(g.x->arena, n ? n : 1);
    if (!*names || !*lens) {
        g.failed = true;
        return 0;
    }
    u32 k = 0;
    // The filter must match the counting loop above, or the copies would not fit the arrays sized
    // by it.
    for (u32 i = 0; i < g.want_count; i++) {
        const Wanted &w = g.wants[i];
        if (w.module && w.module != m) continue;
        const char *copy = ast_text_copy(g.x->arena, w.name, w.len);
        if (!copy) {
            g.failed = true;
            return 0;
        }
        (*names)[k] = copy;
        (*lens)[k++] = w.len;
    }
    return k;
}

// Whether the module declares one of the names as something a program holds (a function with
// a body, a global, a const): only then is its program asked for.
bool declares_any(const AstModule *m, const char *const *names, const u32 *lens, u32 count) {
    for (u32 i = 0; i < count; i++) {
        for (const AstFn *f = m->functions; f; f = f->next)
            if (f->body && !fn_is_stub(f) && same(f->name, f->name_len, names[i], lens[i])) return true;
        // Globals and consts are separate lists of the same node type; stubs in either do not
        // count as declared here.
        for (const AstConst *lists[2] = {m->globals, m->consts}; const AstConst *first : lists)
            for (const AstConst *c = first; c; c = c->next)
                if (!c->stub && same(c->name, c->name_len, names[i], lens[i])) return true;
    }
    return false;
}

// Grows the wanted names until no module's reach wants a new one.
void fixed_point(Merge &g) {
    for (bool added = true; added && !g.failed && !g.everything;) {
        added = false;
        for (u32 i = 0; i < g.count && !g.failed && !g.everything; i++) {
            const char **names;
            u32 *lens;
            u32 n = names_of(g, g.modules[i], &names, &lens);
            // Wants are only ever added, so an equal count means the same names. With asked at 2,
            // a third matching want gives n = 3 and the module is walked again; a module with no
            // wanted name stays at 0 and is skipped.
            if (g.failed || n == g.asked[i]) continue;
            g.asked[i] = n;
            CtReach r{};
            ct_dep_reach(&r, g.modules[i], names, lens, n, false);
            if (r.everything) g.everything = true;
            for (u32 k = 0; k < r.module_count; k++) add_module(g, r.modules[k]);
            // add_want stands left of the || so that it runs for each want; the other way round,
            // the first new name would keep the rest from being added.
            for (u32 k = 0; k < r.want_count; k++)
                added = add_want(g, r.wants[k].module, r.wants[k].name, r.wants[k].len) || added;
            reach_free(&r);
        }
    }
}

// The image without a merge: one slot over the unit's own program. The program is borrowed, so
// owned stays 0 and image_merge_free leaves its arena alone.
bool own_slot(CtImage *img, CtExec *x) {
    img->modules = static_cast<CtImageModule *>(std::calloc(1, sizeof(CtImageModule)));
    if (!img->modules) return false;
    const TacModule *p = img->unit.program;
    img->modules[0] = CtImageModule{0, i32(p->fns_count), 0, i32(p->global_count), x->module, 1, nullptr, 1};
    img->module_count = 1;
    img->program = img->unit.program;
    img->own_base = 0;
    img->owned = 0;
    return true;
}

}  // namespace

// Leaves the image empty and reusable, and may be called again on it. A merged program lives in
// its own arena, so destroying that releases the program too.
void image_merge_free(CtImage *img) {
    if (img->owned && img->program && img->program->arena) vesk_arena_destroy(img->program->arena);
    img->program = nullptr;
    img->owned = 0;
    img->own_base = 0;
    std::free(img->modules);
    img->modules = nullptr;
    img->module_count = 0;
}

bool image_merge(CtExec *x, CtImage *img, const CtReach *reach) {
    image_merge_free(img);
    const ComptimeHost *h = x->host;
    // With no host to ask, or a reach that names nothing, the entries run in the unit's program as
    // it is.
    if (!h || !h->dependency || !h->merge || (!reach->everything && !reach->module_count && !reach->want_count))
        return own_slot(img, x);
    Merge g{};
    g.x = x;
    g.everything = reach->everything;
    if (!g.everything) {
        for (u32 i = 0; i < reach->module_count; i++) add_module(g, reach->modules[i]);
        for (u32 i = 0; i < reach->want_count; i++) add_want(g, reach->wants[i].module, reach->wants[i].name, reach->wants[i].len);
        fixed_point(g);
    }
    // Set by the reach itself or found during fixed_point. The modules gathered so far are dropped
    // and rebuilt from the imports, which gives the dependency order.
    if (g.everything) {
        g.count = 0;
        add_closure(g, x->module, 0);
    }
    // Dependencies first, the own module last.
    AstModule *mods[kMergeModulesMax + 1];
    TacModule *tacs[kMergeModulesMax + 1];
    u32 n = 0;
    for (u32 i = 0; i < g.count && !g.failed; i++) {
        const char **names;
        u32 *lens;
        u32 count = names_of(g, g.modules[i], &names, &lens);
        if (g.failed) break;
        // A module that was reached but declares none of the names adds no program. With
        // everything set, the names do not matter and the host is asked regardless.
        if (!g.everything && !declares_any(g.modules[i], names, lens, count)) continue;
        TacModule *p = h->dependency(h->user, g.modules[i], names, count, u8(g.everything));
        if (!p) continue;
        mods[n] = g.modules[i];
        tacs[n++] = p;
    }
    // Freed before the checks below, so that none of the returns leaks it.
    std::free(g.wants);
    if (g.failed) {
        vesk_ct_error(x, x->module->functions ? x->module->functions->pos : SrcPos{},
                      "compile-time code reaches too many modules (at most 64)");
        return false;
    }
    if (!n) return own_slot(img, x);
    mods[n] = x->module;
    tacs[n++] = img->unit.program;
    i32 fn_bases[kMergeModulesMax + 1];
    i32 global_bases[kMergeModulesMax + 1];
    TacModule *merged = h->merge(h->user, mods, tacs, n, fn_bases, global_bases);
    if (!merged) {
        vesk_ct_error(x, SrcPos{}, "out of memory for compile-time execution");
        return false;
    }
    img->modules = static_cast<CtImageModule *>(std::calloc(n, sizeof(CtImageModule)));
    // The image does not own the merged program yet, so its arena has to be destroyed here.
    if (!img->modules) {
        vesk_arena_destroy(merged->arena);
        return false;
    }
    img->program = merged;
    img->owned = 1;
    img->module_count = n;
    for (u32 i = 0; i < n; i++) {
        CtImageModule &s = img->modules[i];
        s = CtImageModule{fn_bases[i], i32(tacs[i]->fns_count), global_bases[i], i32(tacs[i]->global_count), mods[i], 1,
                          nullptr, u8(i + 1 == n)};
        // Other modules are asked about their purity; the own one keeps 1. ct_gate refuses calls
        // into a slot whose purity is 0 and shows the reason.
        if (!s.own && h->purity) s.purity = h->purity(h->user, mods[i], &s.reason);
    }
    img->own_base = fn_bases[n - 1];
    return true;
}

// Ranges are half open: base 3 with 5 functions covers 3 to 7, and 8 belongs to the next slot.
// Null when there is no image or no slot holds the index.
const CtImageModule *image_module_of(const CtImage *img, u32 fn) {
    for (u32 i = 0; img && i < img->module_count; i++) {
        const CtImageModule &s = img->modules[i];
        if (i64(fn) >= s.fn_base && i64(fn) < i64(s.fn_base) + s.fn_count) return &s;
    }
    return nullptr;
}

// The file name without directories or last extension: "lib/io.x" gives "io", while ".x" stays
// whole because its dot comes first. The name points into the path and ends by len, not by a NUL.
void ct_module_display(const AstModule *m, const char **name, u32 *len) {
    const char *p = m && m->path ? m->path : "module";
    const char *base = p;
    for (const char *c = p; *c; c++)
        if (*c == '/' || *c == '\\') base = c + 1;
    const char *dot = std::strrchr(base, '.');
    *name = base;
    *len = dot && dot != base ? u32(dot - base) : u32(std::strlen(base));
}

// An import that picks symbols gives no alias for the module, so it is passed over. Null with
// length 0 when no import fits.
const char *ct_import_alias(const AstModule *importer, const AstModule *m, u32 *len) {
    for (const AstImport *im = importer ? importer->imports : nullptr; im; im = im->next)
        if (im->module == m && im->local_len && !im->symbols) {
            *len = im->local_len;
            return im->local;
        }
    *len = 0;
    return nullptr;
}
