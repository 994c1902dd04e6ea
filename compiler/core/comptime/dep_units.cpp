// Compile-time code across modules: the stubs through which a unit calls the compile-time
// functions of the modules it imports, and the compile-time program of such a module, built
// for the names its importers' code wants of it.
#include <cstdlib>
#include <cstring>

#include "check/marks.h"
#include "comptime/comptime.h"
#include "front/ast_make.h"

namespace {

// Lengths are compared first, so memcmp reads no more than either name holds. Names here are
// counted text and need no terminator.
bool same(const char *a, u32 an, const char *b, u32 bn) { return an == bn && std::memcmp(a, b, an) == 0; }

// False covers primitives and names the module took from elsewhere; requalify leaves those as
// written.
bool declares_type(const AstModule *m, const char *name, u32 len) {
    for (const AstStruct *s = m->structs; s; s = s->next)
        if (same(s->name, s->name_len, name, len)) return true;
    for (const AstEnum *e = m->enums; e; e = e->next)
        if (same(e->name, e->name_len, name, len)) return true;
    for (const AstTagged *t = m->taggeds; t; t = t->next)
        if (same(t->name, t->name_len, name, len)) return true;
    for (const AstUnion *u = m->unions; u; u = u->next)
        if (same(u->name, u->name_len, name, len)) return true;
    for (const AstAlias *a = m->aliases; a; a = a->next)
        if (same(a->name, a->name_len, name, len)) return true;
    return false;
}

// A type the imported module wrote, as the importer names it: its own types qualified by the
// import's local name (a selective import sees them unqualified). Unchanged parts are shared.
TypeRef *requalify(Arena *a, const AstModule *home, const AstImport *im, TypeRef *t, u32 depth) {
    // A type nested deeper than 32 levels comes back as it stands, which bounds the recursion.
    if (!t || depth > 32 || im->symbols) return t;
    TypeRef *inner = nullptr;
    switch (t->kind) {
    case TYPE_NAMED: {
        // A dotted name already carries a qualifier, so it is kept, as is a name the home module
        // does not declare.
        if (std::memchr(t->named.name, '.', t->named.name_len) || !declares_type(home, t->named.name, t->named.name_len))
            return t;
        // With the import's local name `m`, `Foo` becomes `m.Foo`: 1 + 1 + 3 = 5 characters, plus
        // a terminator that named.name_len leaves out.
        u32 len = im->local_len + 1 + t->named.name_len;
        char *name = static_cast<char *>(vesk_arena_alloc(a, len + 1, 1));
        TypeRef *c = vesk_arena_new<TypeRef>(a);
        if (!name || !c) return t;
        std::memcpy(name, im->local, im->local_len);
        name[im->local_len] = '.';
        std::memcpy(name + im->local_len + 1, t->named.name, t->named.name_len);
        name[len] = 0;
        *c = *t;
        c->named.name = name;
        c->named.name_len = len;
        return c;
    }
    case TYPE_PTR: inner = t->ptr.inner; break;
    case TYPE_SLICE: inner = t->slice.elem; break;
    case TYPE_ARRAY: inner = t->array.elem; break;
    case TYPE_OPTIONAL: inner = t->optional.inner; break;
    default: return t;
    }
    // The inner type is done first, and an unchanged pointer means nothing below needed a
    // qualifier. For `*Foo` the inner becomes `m.Foo`, so the pointer node is copied too; `*i32`
    // comes back as the same node.
    TypeRef *r = requalify(a, home, im, inner, depth + 1);
    if (r == inner) return t;
    TypeRef *c = vesk_arena_new<TypeRef>(a);
    if (!c) return t;
    *c = *t;
    switch (t->kind) {
    case TYPE_PTR: c->ptr.inner = r; break;
    case TYPE_SLICE: c->slice.elem = r; break;
    case TYPE_ARRAY: c->array.elem = r; break;
    // The copy has another inner type than the original, so `replaced` is not carried over to it.
    default: c->optional.inner = r; c->optional.replaced = nullptr; break;
    }
    return c;
}

// The module must be resolved and reachable from code, through a local name or a list of symbols;
// style imports are left out.
bool imports_generators(const AstImport *im) { return im->module && !im->style && (im->local_len || im->symbols); }

// An import without a symbol list offers every generator, since callers qualify the name.
bool listed(const AstImport *im, const AstFn *f) {
    if (!im->symbols) return true;
    for (u32 i = 0; i < im->symbol_count; i++)
        if (same(im->symbols[i].name, im->symbols[i].name_len, f->name, f->name_len)) return true;
    return false;
}

bool is_generator(const AstFn *f) { return f->pub && f->comptime && f->body && !f->receiver && !fn_is_stub(f); }

// Looks both at the module's own functions and at the stubs gathered so far, so the first holder
// of a name keeps it.
bool has_fn(AstFn **fns, u32 count, const AstModule *m, const char *name, u32 len) {
    for (const AstFn *g = m->functions; g; g = g->next)
        if (!g->receiver && same(g->name, g->name_len, name, len)) return true;
    for (u32 i = 0; i < count; i++)
        if (!fns[i]->receiver && same(fns[i]->name, fns[i]->name_len, name, len)) return true;
    return false;
}

}  // namespace

// An upper bound for sizing the array: it skips the symbol lists and the name clashes that
// unit_import_stubs filters out, so that function may add fewer.
u32 unit_import_stub_count(const AstModule *m) {
    u32 n = 0;
    for (const AstImport *im = m->imports; im; im = im->next)
        if (imports_generators(im))
            for (const AstFn *f = im->module->functions; f; f = f->next) n += is_generator(f);
    return n;
}

// Appends to fns from index count, never past cap, and returns the new count. When memory runs out
// it returns the stubs finished so far; a half-made one is not in the array.
u32 unit_import_stubs(CtExec *x, AstFn **fns, u32 count, u32 cap) {
    const AstModule *m = x->module;
    Arena *a = x->arena;
    for (const AstImport *im = m->imports; im; im = im->next) {
        if (!imports_generators(im) || im->module == m) continue;
        for (AstFn *f = im->module->functions; f && count < cap; f = f->next) {
            if (!is_generator(f) || !listed(im, f)) continue;
            u32 len = im->symbols ? f->name_len : im->local_len + 1 + f->name_len;
            char *name = static_cast<char *>(vesk_arena_alloc(a, len + 1, 1));
            if (!name) return count;
            if (im->symbols) {
                std::memcpy(name, f->name, f->name_len);
            } else {
                std::memcpy(name, im->local, im->local_len);
                name[im->local_len] = '.';
                std::memcpy(name + im->local_len + 1, f->name, f->name_len);
            }
            name[len] = 0;
            // The module's own function or an earlier stub wins over this one. The check needs the
            // finished name, because a selective import can clash with a local function where a
            // qualified one would not.
            if (has_fn(fns, count, m, name, len)) continue;
            AstFn *s = vesk_arena_new<AstFn>(a);
            // At least one element is asked for, so a null result means failure and not a function
            // without parameters.
            AstParam *params = vesk_arena_new_array<AstParam>(a, f->param_count ? f->param_count : 1);
            if (!s || !params) return count;
            *s = *f;
            s->name = name;
            s->name_len = len;
            // The struct copy above brought along the body, the call lists, the link library and
            // the list link of the original. They are cleared so that the stub is a bodiless
            // external declaration and shares no list with f.
            s->body = nullptr;
            s->extern_ = 1;
            s->extern_stub = 1;
            // The stub keeps a pointer to the function it stands for, since its own name may now
            // be qualified.
            s->stub_origin = f;
            s->unit_fn = 1;
            s->pub = 1;
            s->next = nullptr;
            s->callees = nullptr;
            s->callee_pos = nullptr;
            s->callee_count = s->callee_cap = 0;
            s->link_lib = nullptr;
            s->link_lib_len = 0;
            for (u32 i = 0; i < f->param_count; i++) {
                params[i] = f->params[i];
                // A function travels to a generator as a handle.
                TypeRef *t = f->params[i].type;
                if (t && t->kind == TYPE_FNPTR) {
                    TypeRef *handle = vesk_arena_new<TypeRef>(a);
                    if (!handle) return count;
                    handle->kind = TYPE_PRIM;
                    handle->prim.prim = TOK_KW_I64;
                    handle->pos = t->pos;
                    params[i].type = handle;
                } else {
                    params[i].type = requalify(a, im->module, im, t, 0);
                }
            }
            s->params = params;
            s->ret = requalify(a, im->module, im, f->ret, 0);
            fns[count++] = s;
        }
    }
    return count;
}

// The cache gathers wanted names over all calls, and the program is rebuilt only when a call
// brings something new. A rebuild covers the earlier names as well, so it replaces the old program
// for each importer. The name pointers are stored, not the text, so that text must outlive the
// cache.
TacModule *vesk_ct_dep_tac(Arena *arena, AstModule *module, CtDepTac *cache, const char *const *names, const u32 *lens,
                           u32 count, bool everything, DiagFn diag, void *user) {
    // A first call builds even without names; asking for everything builds again unless the cache
    // already holds everything.
    bool fresh = !cache->built || (everything && !cache->everything);
    for (u32 i = 0; i < count && !cache->everything; i++) {
        bool known = false;
        for (u32 k = 0; k < cache->count && !known; k++) known = same(cache->names[k], cache->lens[k], names[i], lens[i]);
        if (known) continue;
        if (cache->count == cache->cap) {
            u32 cap = cache->cap ? cache->cap * 2 : 64;
            const char **grown = vesk_arena_new_array<const char *>(arena, cap);
            u32 *grown_lens = vesk_arena_new_array<u32>(arena, cap);
            if (!grown || !grown_lens) {
                // If the list cannot grow, the whole module is built instead: a larger program,
                // but no wanted name is lost.
                everything = true;
                fresh = true;
                break;
            }
            if (cache->count) {
                std::memcpy(grown, cache->names, sizeof(const char *) * cache->count);
                std::memcpy(grown_lens, cache->lens, sizeof(u32) * cache->count);
            }
            cache->names = grown;
            cache->lens = grown_lens;
            cache->cap = cap;
        }
        cache->names[cache->count] = names[i];
        cache->lens[cache->count++] = lens[i];
        fresh = true;
    }
    // The cached program may be null after a failed build; asking again for the same names returns
    // that null without another try.
    if (!fresh) return cache->program;
    cache->built = 1;
    cache->everything = u8(cache->everything || everything);
    CtExec x{};
    x.arena = arena;
    x.module = module;
    x.diag = diag;
    x.diag_user = user;
    x.fuel = 0;
    x.host = vesk_comptime_host();
    CtImage *img = static_cast<CtImage *>(std::calloc(1, sizeof(CtImage)));
    if (!img) return cache->program = nullptr;
    img->generation = img->built_generation = 1;
    img->built = 1;
    img->dependency = 1;
    img->dep_names = cache->names;
    img->dep_lens = cache->lens;
    img->dep_count = cache->count;
    img->dep_everything = cache->everything;
    x.image = img;
    build_type_registry(&x);
    // A build that returned true still counts as failed if an error was recorded in x.
    cache->program = unit_build(&x, img) && !x.failed ? img->unit.program : nullptr;
    // The program lives in the arena; the rest of the build goes with the image.
    img->unit.program = nullptr;
    // This runs after the program is detached from the image, so the cleanup cannot take the
    // returned program with it.
    vesk_ct_vm_done(&x);
    return cache->program;
}

// Sets the roots of what a dependency's program must contain: its own globals and constants, then
// the names importers asked for. With `everything` set, the loops add no names one by one.
void ct_dep_reach(CtReach *r, const AstModule *m, const char *const *names, const u32 *lens, u32 count, bool everything) {
    *r = CtReach{};
    r->module = m;
    r->everything = everything;
    for (const AstConst *lists[2] = {m->globals, m->consts}; const AstConst *first : lists)
        for (const AstConst *c = first; c && !r->everything; c = c->next)
            if (!c->stub) reach_name(r, c->name, c->name_len);
    for (u32 i = 0; i < count && !r->everything; i++) reach_name(r, names[i], lens[i]);
    // There are no entries of its own to add here, hence the empty list.
    reach_entries(r, nullptr, 0);
}
