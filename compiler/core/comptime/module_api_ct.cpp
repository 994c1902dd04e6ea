// `@module_api` of an imported module: its API text for a script built against a host, after
// the check that its generators name only what such a script can see.
#include <cstdlib>
#include <cstring>

#include "check/marks.h"
#include "comptime/module_api.h"
#include "comptime/comptime.h"
#include "front/scanner.h"

namespace {

// Lengths are compared first and memcmp is skipped at length 0, so two empty names match whatever
// their pointers are.
bool same(const char *a, u32 an, const char *b, u32 bn) { return an == bn && (!an || std::memcmp(a, b, an) == 0); }

// Handed to vesk_module_api as its user pointer and read back in name_of. It lives on the stack of
// vesk_ct_module_api_of, so it is good only during that call.
struct Naming {
    const AstModule *self;  // the module the text describes
    const char *alias;      // its alias at the call site
    u32 alias_len;
    const AstModule *site;  // the module under evaluation
};

// A module goes by the alias the module under evaluation imports it under.
const char *name_of(void *user, const AstModule *m, u32 *len) {
    const Naming *n = static_cast<const Naming *>(user);
    // The described module takes the alias of the call site even when the evaluated module's
    // imports hold another one for it.
    if (m == n->self) {
        *len = n->alias_len;
        return n->alias;
    }
    // The first import of the module with a local name wins. Imports that list symbols or are
    // styles are passed over.
    for (const AstImport *im = n->site->imports; im; im = im->next)
        if (im->module == m && im->local_len && !im->symbols && !im->style) {
            *len = im->local_len;
            return im->local;
        }
    // The length is left unwritten here, so the caller has to test the pointer before it reads the
    // length.
    return nullptr;
}

// Decides which functions a caller may ask for by name. Generators fail the comptime test, so
// naming one is reported as not being a pub function.
bool api_listed(const AstFn *f) {
    return f->pub && !fn_is_stub(f) && !f->extern_ && !f->comptime && !f->receiver && !f->synthesized;
}

// What of the module a generator's identifier names that a script cannot see, or null.
const char *hidden_name(const AstModule *m, const char *name, u32 len) {
    for (const AstImport *im = m->imports; im; im = im->next)
        if (same(im->local, im->local_len, name, len)) return "an import";
    // Consts are refused whether or not they are pub.
    for (const AstConst *c = m->consts; c; c = c->next)
        if (same(c->name, c->name_len, name, len)) return "a const";
    // Other generators may be named; an ordinary function is refused even when it is pub.
    for (const AstFn *f = m->functions; f; f = f->next)
        if (same(f->name, f->name_len, name, len) && !fn_is_stub(f) && !vesk_module_api_generator(f)) return "a function";
    for (const AstStruct *s = m->structs; s; s = s->next)
        if (same(s->name, s->name_len, name, len) && !s->pub && !s->stub_origin) return "a type that is not pub";
    for (const AstEnum *e = m->enums; e; e = e->next)
        if (same(e->name, e->name_len, name, len) && !e->pub && !e->stub_origin) return "a type that is not pub";
    for (const AstTagged *t = m->taggeds; t; t = t->next)
        if (same(t->name, t->name_len, name, len) && !t->pub && !t->stub_origin) return "a type that is not pub";
    return nullptr;
}

// Works on the tokens of the kept source, without scopes: a name is judged by its spelling alone.
bool generators_ok(CtExec *x, const AstModule *m, const char *alias, u32 alias_len, SrcPos pos) {
    for (const AstFn *f = m->functions; f; f = f->next) {
        if (!vesk_module_api_generator(f)) continue;
        Scanner *sc = vesk_scanner_create(x->arena, f->src, f->src_len, "<generator>");
        if (!sc) {
            x->failed = 1;
            return false;
        }
        // Starts as a type that is not a dot, so the first token is looked up like any other.
        u32 prev = TOK_EOF;
        for (Token t = vesk_scanner_next(sc); t.type != TOK_EOF && t.type != TOK_ERROR; t = vesk_scanner_next(sc)) {
            // Only the head of a dotted name is checked: in `a.b` the `a` is looked up and `b` is
            // taken as a member. The generator's own name is let through, as its source may repeat
            // it.
            const char *what = t.type == TOK_IDENT && prev != TOK_DOT && !same(t.text, t.len, f->name, f->name_len)
                                   ? hidden_name(m, t.text, t.len)
                                   : nullptr;
            prev = t.type;
            if (!what) continue;
            ct_errorf(x, pos,
                      "vm.host: generator '%.*s.%.*s' names '%.*s', %s of the module: a script's compile sees only the "
                      "module's pub types and vesk's builtins",
                      int(alias_len), alias, int(f->name_len), f->name, int(t.len), t.text, what);
            return false;
        }
    }
    return true;
}

}  // namespace

// Null means either that an error was reported at pos or that x->failed was set; *out_len is
// written only on success.
const char *vesk_ct_module_api_of(CtExec *x, AstModule *m, const char *alias, u32 alias_len, const char *const *names,
                                  const u32 *lens, u32 count, SrcPos pos, u32 *out_len) {
    i32 *name_lens = count ? vesk_arena_new_array<i32>(x->arena, count) : nullptr;
    if (count && !name_lens) {
        x->failed = 1;
        return nullptr;
    }
    for (u32 i = 0; i < count; i++) {
        bool found = false;
        for (const AstFn *f = m->functions; f && !found; f = f->next) found = api_listed(f) && same(f->name, f->name_len, names[i], lens[i]);
        if (!found) {
            ct_errorf(x, pos, "'%.*s' is not a pub function of module '%.*s'", int(lens[i]), names[i], int(alias_len), alias);
            return nullptr;
        }
        name_lens[i] = i32(lens[i]);
    }
    // All generators of the module are checked, also when the caller listed only some functions.
    if (!generators_ok(x, m, alias, alias_len, pos)) return nullptr;
    Naming naming{m, alias, alias_len, x->module};
    u64 len = 0;
    char *text = vesk_module_api(m, alias, i32(alias_len), names, name_lens, count, name_of, &naming, &len);
    // The length is returned as u32, so a longer text counts as a failure. The extra byte holds
    // the terminating NUL, and the arena copy lets the heap text be freed on both paths.
    char *copy = text && len < 0xFFFFFFFFull ? static_cast<char *>(vesk_arena_alloc(x->arena, len + 1, 1)) : nullptr;
    if (copy) std::memcpy(copy, text, len + 1);
    std::free(text);
    if (!copy) {
        x->failed = 1;
        return nullptr;
    }
    *out_len = u32(len);
    return copy;
}
