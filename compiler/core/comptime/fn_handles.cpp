// Functions as compile-time values: a function passed to a generator, or named for @typeof,
// becomes a handle; entering the generator checks the handle's function against the
// parameter's type, and a call through the parameter goes to the function's index in the
// image's program.
#include <cstring>

#include "check/marks.h"
#include "comptime/comptime.h"
#include "front/ast_make.h"
#include "front/gen_source.h"

namespace {

// Turns an expression that names a function into an AstFn the module under evaluation can refer
// to, compares that function's signature with a parameter's type, and finds its slot in the image.
// Lookup has two entries, vesk_ct_fn_resolve for arguments and vesk_ct_fn_value for @typeof; both
// may return a stub such as "m.f" in place of the function itself. vesk_ct_fn_matches reads types
// off that AstFn or stub, and fn_image_index follows a stub back to its origin. Lookup and
// matching report failure through a message out-parameter, and the texts they build live in the
// run's arena.
bool same(const char *a, u32 an, const char *b, u32 bn) { return an == bn && (!an || std::memcmp(a, b, an) == 0); }

// Finds the import whose local name qualifies functions as `name.f`. Imports that are unresolved,
// that list symbols or that bring in a style are passed over, since they give no whole-module
// alias.
const AstImport *import_alias(const AstModule *m, const char *name, u32 len) {
    for (const AstImport *im = m->imports; im; im = im->next)
        if (im->module && !im->symbols && !im->style && same(im->local, im->local_len, name, len)) return im;
    return nullptr;
}

// The stub "m.f" of a module: the function f of the module it imports as m.
const AstFn *stub_named(const AstModule *m, const char *alias, u32 alias_len, const char *name, u32 len) {
    for (const AstFn *g = m->functions; g; g = g->next)
        if (!g->receiver && fn_is_stub(g) && g->name_len == alias_len + 1 + len && std::memcmp(g->name, alias, alias_len) == 0 &&
            g->name[alias_len] == '.' && std::memcmp(g->name + alias_len + 1, name, len) == 0)
            return g;
    return nullptr;
}

// Looks a plain name up among the functions without a receiver. With stubs false only functions
// that are not stubs count; a null module gives null.
const AstFn *free_fn(const AstModule *m, const char *name, u32 len, bool stubs) {
    for (const AstFn *g = m ? m->functions : nullptr; g; g = g->next)
        if (!g->receiver && (stubs || !fn_is_stub(g)) && same(g->name, g->name_len, name, len)) return g;
    return nullptr;
}

// Shared by vesk_ct_fn_resolve and vesk_ct_fn_value. It takes four arguments in this order: alias
// length, alias, function name length, function name, with the lengths as int for "%.*s".
const char *const kUnnamedAtCall =
    "function '%.*s.%.*s' of the generator's module cannot be named at the call site (it must import the module the "
    "function comes from)";

// Callers ask only once they know that comptime or extern_ is set, so whatever is not comptime is
// called extern.
const char *what_fn(const AstFn *g) { return g->comptime ? "a @vesk fn" : "an extern fn"; }

// The stub by which the module under evaluation names the function of owner: under the alias
// it knows owner by, directly or through the generators that are active.
const AstFn *caller_stub(const CtRun *run, const AstModule *owner, const char *name, u32 len) {
    // Null means either that no alias leads to owner or that the alias has no stub of this name;
    // callers word both as one message.
    u32 alias_len = 0;
    const char *alias = alias_of(run, owner, &alias_len);
    return alias ? stub_named(run->exec->module, alias, alias_len, name, len) : nullptr;
}

// `q.f` written in another module than the one under evaluation, with q an import of that
// module: the module q names there, or null.
const AstModule *written_import(const CtExec *x, const AstModule *written_in, const AstExpr *e) {
    // Null also when the expression was written in the module under evaluation itself, so callers
    // go on to read the alias among that module's own imports.
    if (!written_in || written_in == x->module || e->kind != EXPR_FIELD || !e->field.object || e->field.object->kind != EXPR_IDENT)
        return nullptr;
    const AstImport *im = import_alias(written_in, e->field.object->ident.name, e->field.object->ident.name_len);
    return im ? im->module : nullptr;
}

// The name a function is shown by: a stub's after its module's alias.
void shown_name(const AstFn *f, const char **name, int *len) {
    *name = f->name;
    *len = int(f->name_len);
    // Cuts at the first dot: for "m.sort" i is 1, so the name starts at index 2 and has length 6 -
    // 1 - 1 = 4. A name without a dot stays whole.
    for (u32 i = 0; i < f->name_len; i++)
        if (f->name[i] == '.') {
            *name = f->name + i + 1;
            *len = int(f->name_len - i - 1);
            return;
        }
}

// The type value of a written type, where a named type that is a bound parameter of the
// generator (`T`, or `$T` as a splice writes it) reads the bound type; -1 when some part does
// not resolve.
struct SigScope {
    // types and bound are indexed by the position of the parameter in gen; an entry of types
    // counts only where bound is set.
    const AstFn *gen;
    const i64 *types;
    const u8 *bound;
};

// Recurses through pointers, slices, optionals and function pointers itself, because a bound
// parameter may sit at any level, and rebuilds each layer with intern_type. Kinds it does not take
// apart go to vesk_ct_type_ref. A -1 from an inner part makes the whole type -1.
i64 sig_value(CtExec *x, AstModule *m, const char *alias, u32 alias_len, const TypeRef *t, const SigScope *scope, u32 depth) {
    if (!t) return vesk_ct_type_ref(x, m, alias, alias_len, t, false);
    // Bounds the recursion: the outermost type is depth 0, so 65 nested levels are read and the
    // next one gives -1.
    if (depth > 64) return -1;
    auto sub = [&](const TypeRef *inner) { return sig_value(x, m, alias, alias_len, inner, scope, depth + 1); };
    switch (t->kind) {
    case TYPE_NAMED: {
        const char *name = t->named.name;
        u32 len = t->named.name_len;
        // "$T" is looked up as "T"; a lone "$" is kept as it is, since cutting it would leave an
        // empty name.
        if (len > 1 && name[0] == '$') {
            name++;
            len--;
        }
        // Bound parameters are tried before the module's names, so a parameter T hides a type T of
        // the module. The limit kCtBoundTypes keeps the index within the bound arrays when the
        // generator has more parameters than that.
        for (u32 i = 0; scope && i < scope->gen->param_count && i < kCtBoundTypes; i++)
            if (scope->bound[i] && same(scope->gen->params[i].name, scope->gen->params[i].name_len, name, len))
                return vesk_ct_type_valid(x, scope->types[i]) ? scope->types[i] : -1;
        return vesk_ct_type_ref(x, m, alias, alias_len, t, false);
    }
    case TYPE_PTR: {
        // A non-null pointer gets no value here, so a signature that contains one does not compare
        // equal in vesk_ct_fn_matches.
        i64 inner = t->ptr.non_null ? -1 : sub(t->ptr.inner);
        return inner < 0 ? -1 : intern_type(x, CT_POINTER, inner, t->ptr.const_, t->ptr.volatile_, 0, nullptr, 0, -1);
    }
    case TYPE_SLICE: {
        i64 inner = sub(t->slice.elem);
        return inner < 0 ? -1 : intern_type(x, CT_SLICE, inner, t->slice.const_, 0, 0, nullptr, 0, -1);
    }
    case TYPE_OPTIONAL: {
        i64 inner = sub(t->optional.inner);
        return inner < 0 ? -1 : intern_type(x, CT_OPTIONAL, inner, 0, 0, 0, nullptr, 0, -1);
    }
    case TYPE_FNPTR: {
        // The count must be checked before the loop, as params holds 64 entries; extern function
        // pointer types get no value either.
        if (t->fnptr.extern_ || t->fnptr.param_count > 64) return -1;
        i64 params[64];
        for (u32 i = 0; i < t->fnptr.param_count; i++)
            if ((params[i] = sub(t->fnptr.params[i])) < 0) return -1;
        i64 result = sub(t->fnptr.ret);
        return result < 0 ? -1 : intern_type(x, CT_FUNCTION, -1, 0, 0, 0, params, t->fnptr.param_count, result);
    }
    default: return vesk_ct_type_ref(x, m, alias, alias_len, t, false);
    }
}

// Appends a type's text to a growing text; a type that has no value shows as written.
void put_type(CtExec *x, strbuf *out, i64 v, const TypeRef *written) {
    // The value is preferred to the source, so a parameter T bound to some type is shown as that
    // type and not as "T". Without a value or a written type the text is "void".
    if (vesk_ct_type_valid(x, v)) {
        char buf[4096];
        strbuf_append(out, vesk_ct_type_text(x, v, buf, sizeof buf));
        return;
    }
    const char *src = written ? vesk_type_ref_source(x->arena, written) : "void";
    strbuf_append(out, src ? src : "?");
}

// A text without its "const " words.
const char *without_const(Arena *a, const char *text) {
    // The result is never longer than the input, so n + 1 bytes are enough. "const u8" drops its
    // first 6 bytes and becomes "u8"; only the form with the trailing space is removed.
    u32 n = u32(std::strlen(text));
    char *out = static_cast<char *>(vesk_arena_alloc(a, n + 1, 1));
    if (!out) return nullptr;
    u32 k = 0;
    for (u32 i = 0; i < n;) {
        if (n - i >= 6 && std::memcmp(text + i, "const ", 6) == 0) {
            i += 6;
            continue;
        }
        out[k++] = text[i++];
    }
    out[k] = 0;
    return out;
}

// The text is copied to the arena before the buffer is freed, so the result outlives this call. A
// failure gives "" and not null, which lets callers hand it to strcmp.
const char *type_text(CtExec *x, i64 v, const TypeRef *written) {
    strbuf b{};
    put_type(x, &b, v, written);
    const char *text = b.failed ? nullptr : ast_text_copy(x->arena, b.text ? b.text : "", u32(b.length));
    strbuf_free(&b);
    return text ? text : "";
}

}  // namespace

// Tries the written forms in turn: `q.f` through an import of the module that wrote it, `q.f`
// through an import of the executing module, a plain name from another module, then a plain name
// of the executing module. The order matters, since the same alias or name can mean different
// things in the two modules. Null comes with a message that names the parameter.
const AstFn *vesk_ct_fn_resolve(const CtRun *run, AstModule *written_in, const AstExpr *e, const AstFn *gen, u32 param,
                                const char **message) {
    CtExec *x = run->exec;
    Arena *a = x->arena;
    const AstModule *m = x->module;
    int pl = int(gen->params[param].name_len), gl = int(gen->name_len);
    const char *pn = gen->params[param].name, *gn = gen->name;
    *message = nullptr;
    // `q.f` in another module's generator: q is that module's import, and the call site names
    // the function through its own import of the same module.
    if (const AstModule *owner = written_import(x, written_in, e)) {
        const AstExpr *o = e->field.object;
        int ol = int(o->ident.name_len), fl = int(e->field.name_len);
        // The checks run on the real function in owner, so the message can tell a missing or
        // private function from a compile-time or extern one. The value returned is still the
        // caller's stub.
        const AstFn *g = free_fn(owner, e->field.name, e->field.name_len, false);
        if (!g || !g->pub) {
            *message = arena_fmt(a, "module '%.*s' has no pub function '%.*s' (passed to parameter '%.*s' of '%.*s')", ol,
                                 o->ident.name, fl, e->field.name, pl, pn, gl, gn);
            return nullptr;
        }
        if (g->comptime || g->extern_) {
            *message = arena_fmt(a, "'%.*s.%.*s' is %s; parameter '%.*s' of '%.*s' needs a vesk function", ol, o->ident.name, fl,
                                 e->field.name, what_fn(g), pl, pn, gl, gn);
            return nullptr;
        }
        if (const AstFn *s = caller_stub(run, owner, e->field.name, e->field.name_len)) return s;
        *message = arena_fmt(a, kUnnamedAtCall, ol, o->ident.name, fl, e->field.name);
        return nullptr;
    }
    if (e->kind == EXPR_FIELD && e->field.object && e->field.object->kind == EXPR_IDENT &&
        import_alias(m, e->field.object->ident.name, e->field.object->ident.name_len)) {
        const AstExpr *o = e->field.object;
        int ol = int(o->ident.name_len), fl = int(e->field.name_len);
        for (u32 i = 0; i < x->dep_count; i++) {
            const AstFn *g = free_fn(x->deps[i], e->field.name, e->field.name_len, false);
            if (!g || !g->pub) continue;
            if (g->comptime || g->extern_) {
                *message = arena_fmt(a, "'%.*s.%.*s' is %s; parameter '%.*s' of '%.*s' needs a vesk function", ol, o->ident.name,
                                     fl, e->field.name, what_fn(g), pl, pn, gl, gn);
                return nullptr;
            }
            break;
        }
        if (const AstFn *s = stub_named(m, o->ident.name, o->ident.name_len, e->field.name, e->field.name_len)) return s;
        *message = arena_fmt(a, "module '%.*s' has no pub function '%.*s' (passed to parameter '%.*s' of '%.*s')", ol,
                             o->ident.name, fl, e->field.name, pl, pn, gl, gn);
        return nullptr;
    }
    // A field access whose object is not an import alias ends here too, along with calls, literals
    // and other expressions.
    if (e->kind != EXPR_IDENT) {
        *message = arena_fmt(a, "parameter '%.*s' of '%.*s' needs a named function (`f` or `module.f`), not an expression", pl, pn,
                             gl, gn);
        return nullptr;
    }
    const char *name = e->ident.name;
    u32 len = e->ident.name_len;
    int nl = int(len);
    // Written in another module's generator: the function is that module's, and the call site
    // names it through its import of that module (the one the executing module has for now).
    if (written_in && written_in != m) {
        // No pub test is made here: a function the call site cannot reach has no stub, and the
        // message after caller_stub covers that case.
        const AstFn *g = free_fn(written_in, name, len, false);
        if (!g) {
            *message = arena_fmt(a, "unknown function '%.*s' passed to parameter '%.*s' of '%.*s'", nl, name, pl, pn, gl, gn);
            return nullptr;
        }
        if (g->comptime || g->extern_) {
            *message = arena_fmt(a, "'%.*s' is %s; parameter '%.*s' of '%.*s' needs a vesk function", nl, name, what_fn(g), pl, pn,
                                 gl, gn);
            return nullptr;
        }
        if (const AstFn *s = caller_stub(run, written_in, name, len)) return s;
        *message = arena_fmt(a,
                             "function '%.*s' of the generator's module cannot be named at the call site (it must be pub, and "
                             "the generator called as `module.generator(...)`)",
                             nl, name);
        return nullptr;
    }
    // Stubs count in this lookup, so one listed under the plain name is accepted as well.
    const AstFn *g = free_fn(m, name, len, true);
    if (g && g->comptime) {
        *message = arena_fmt(a, "'%.*s' is a @vesk fn; parameter '%.*s' of '%.*s' needs a runtime function", nl, name, pl, pn, gl, gn);
        return nullptr;
    }
    // A stub that has extern_ set passes this test and is returned below.
    if (g && g->extern_ && !fn_is_stub(g)) {
        *message = arena_fmt(a, "'%.*s' is an extern fn; parameter '%.*s' of '%.*s' needs a vesk function", nl, name, pl, pn, gl, gn);
        return nullptr;
    }
    if (g) return g;
    bool variable = false;
    // The globals are searched only to choose the message; a variable is refused either way.
    for (const AstConst *v = m->globals; v && !variable; v = v->next) variable = same(v->name, v->name_len, name, len);
    *message = variable ? arena_fmt(a, "'%.*s' is a variable; parameter '%.*s' of '%.*s' needs a named function, not a function pointer",
                                    nl, name, pl, pn, gl, gn)
                        : arena_fmt(a, "unknown function '%.*s' passed to parameter '%.*s' of '%.*s'", nl, name, pl, pn, gl, gn);
    return nullptr;
}

// Differs from vesk_ct_fn_resolve in what it accepts: no parameter is involved, and an extern
// function named plainly is returned and not refused.
const AstFn *vesk_ct_fn_value(const CtRun *run, AstModule *written_in, const AstExpr *e, const char **message) {
    CtExec *x = run->exec;
    const AstModule *m = x->module;
    *message = nullptr;
    if (e->kind == EXPR_FIELD && e->field.object && e->field.object->kind == EXPR_IDENT) {
        const AstExpr *o = e->field.object;
        const AstModule *owner = written_import(x, written_in, e);
        if (const AstFn *s = owner ? caller_stub(run, owner, e->field.name, e->field.name_len)
                                   : stub_named(m, o->ident.name, o->ident.name_len, e->field.name, e->field.name_len))
            return s;
        int ol = int(o->ident.name_len), fl = int(e->field.name_len);
        // Reached only when no stub was found. A pub function in owner means that it exists but
        // the call site lacks a name for it, which gets a message of its own.
        const AstFn *g = owner ? free_fn(owner, e->field.name, e->field.name_len, false) : nullptr;
        if (g && g->pub) {
            const char *why = arena_fmt(x->arena, kUnnamedAtCall, ol, o->ident.name, fl, e->field.name);
            *message = arena_fmt(x->arena, "@typeof(%.*s.%.*s): %s", ol, o->ident.name, fl, e->field.name, why ? why : "");
            return nullptr;
        }
        *message = arena_fmt(x->arena, "@typeof(%.*s.%.*s): module '%.*s' has no pub function '%.*s'", ol, o->ident.name, fl,
                             e->field.name, ol, o->ident.name, fl, e->field.name);
        return nullptr;
    }
    if (e->kind != EXPR_IDENT) {
        *message = "@typeof takes a type or a function's name";
        return nullptr;
    }
    const char *name = e->ident.name;
    u32 len = e->ident.name_len;
    // @vesk functions are skipped and not reported, so a name that only such a function has ends
    // in the general message below.
    if (!written_in || written_in == m) {
        for (const AstFn *g = m->functions; g; g = g->next)
            if (!g->receiver && !g->comptime && same(g->name, g->name_len, name, len)) return g;
    } else if (const AstFn *s = caller_stub(run, written_in, name, len)) {
        return s;
    }
    *message = arena_fmt(x->arena, "@typeof(%.*s): '%.*s' is not a type or a function compile-time code can name", int(len), name,
                         int(len), name);
    return nullptr;
}

namespace {

// The written type alone is not enough: a result written as `T` with T bound to void is a named
// type, and only its value shows that it is void.
bool is_void(const CtExec *x, i64 v, const TypeRef *written) {
    if (!written || (written->kind == TYPE_PRIM && written->prim.prim == TOK_KW_VOID)) return true;
    return vesk_ct_type_valid(x, v) && x->types[v].kind == CT_PRIMITIVE && x->types[v].name_len == 4 &&
           std::memcmp(x->types[v].name, "void", 4) == 0;
}

// "fn(", the parameter types, ")", and " -> " with the result unless it is void; uncut.
const char *sig_text(CtExec *x, const i64 *params, TypeRef *const *written, u32 n, i64 result, const TypeRef *ret) {
    // No parameters give "fn()", two give "fn(A, B)", and a result adds " -> C". Null means the
    // text could not be built, which the caller reports as out of memory.
    strbuf b{};
    strbuf_append(&b, "fn(");
    for (u32 i = 0; i < n; i++) {
        if (i) strbuf_append(&b, ", ");
        put_type(x, &b, params[i], written[i]);
    }
    strbuf_append(&b, ")");
    if (!is_void(x, result, ret)) {
        strbuf_append(&b, " -> ");
        put_type(x, &b, result, ret);
    }
    const char *text = b.failed ? nullptr : ast_text_copy(x->arena, b.text ? b.text : "", u32(b.length));
    strbuf_free(&b);
    return text;
}

}  // namespace

// Compares type values by number, which works because both sides come from the same type table of
// x. Texts are built only after a mismatch, for the message. The parameter's types are read in the
// generator's module with its bound types, the function's in the executing module.
bool vesk_ct_fn_matches(CtExec *x, const AstFn *gen, AstModule *gen_module, u32 param, const i64 *bound_types,
                        const u8 *bound, const AstFn *fn, const char **message) {
    *message = nullptr;
    Arena *a = x->arena;
    const TypeRef *want = gen->params[param].type;
    u32 n = fn->param_count;
    // The limit of 64 on both counts guards the fixed arrays wp, gp and gw below.
    if (!want || want->kind != TYPE_FNPTR || want->fnptr.extern_ || want->fnptr.param_count > 64 || n > 64) {
        *message = "fn argument";
        return false;
    }
    SigScope scope{gen, bound_types, bound};
    u32 alias_len = 0;
    const char *alias = gen_module && gen_module != x->module ? ct_import_alias(x->module, gen_module, &alias_len) : nullptr;
    AstModule *gm = gen_module ? gen_module : x->module;
    // Part by part, as type values: what the generator requires, with its bound type arguments,
    // and what the function is, in the executing module.
    u32 wn = want->fnptr.param_count;
    i64 wp[64], gp[64];
    TypeRef *gw[64];
    bool equal = wn == n;
    // The call stands left of `&& equal` so that it runs for each parameter even after a mismatch.
    // With the order swapped, later entries of wp would stay unset, and sig_text reads all wn of
    // them.
    for (u32 i = 0; i < wn; i++) equal = (wp[i] = sig_value(x, gm, alias, alias_len, want->fnptr.params[i], &scope, 0)) >= 0 && equal;
    i64 wr = sig_value(x, gm, alias, alias_len, want->fnptr.ret, &scope, 0);
    for (u32 i = 0; i < n; i++) {
        gw[i] = fn->params[i].type;
        gp[i] = vesk_ct_type_ref(x, x->module, nullptr, 0, fn->params[i].type, false);
        // `i < wn` keeps unset entries of wp from being read when the function has more parameters
        // than the generator requires. gp[i] is assigned before the test, so gp is complete for
        // the message.
        equal = equal && gp[i] >= 0 && i < wn && gp[i] == wp[i];
    }
    i64 gr = vesk_ct_type_ref(x, x->module, nullptr, 0, fn->ret, false);
    // wr must be a real value: two return types that both failed to resolve are -1 and would
    // otherwise compare equal.
    if (equal && wr >= 0 && wr == gr) return true;
    const char *expected_text = sig_text(x, wp, want->fnptr.params, wn, wr, want->fnptr.ret);
    const char *got_text = sig_text(x, gp, gw, n, gr, fn->ret);
    if (!got_text || !expected_text) {
        *message = "out of memory for compile-time execution";
        return false;
    }
    // Signatures that differ only in const say where.
    const char *hint = "";
    // If both texts agree once "const " is removed, const is the only visible difference, and the
    // hint names the first parameter that differs, counted from 1, or else the return type.
    const char *ew = without_const(a, expected_text), *gwt = without_const(a, got_text);
    if (wn == n && ew && gwt && std::strcmp(ew, gwt) == 0) {
        for (u32 i = 0; i < n && !*hint; i++) {
            const char *g = type_text(x, gp[i], fn->params[i].type);
            const char *w = type_text(x, wp[i], want->fnptr.params[i]);
            if (std::strcmp(g, w) != 0)
                hint = arena_fmt(a, "; the signatures differ only in const: parameter %u is '%s', the generator requires '%s'", i + 1,
                                 g, w);
        }
        if (!*hint) {
            const char *g = type_text(x, gr, fn->ret);
            const char *w = type_text(x, wr, want->fnptr.ret);
            if (std::strcmp(g, w) != 0)
                hint = arena_fmt(a, "; the signatures differ only in const: the return type is '%s', the generator requires '%s'", g, w);
        }
    }
    const char *name;
    int name_len;
    shown_name(fn, &name, &name_len);
    strbuf m{};
    strbuf_appendf(&m, "'%.*s' does not match parameter '%.*s' of '%.*s': expected ", name_len, name, int(gen->params[param].name_len),
              gen->params[param].name, int(gen->name_len), gen->name);
    strbuf_append(&m, expected_text);
    strbuf_append(&m, ", got ");
    strbuf_append(&m, got_text);
    strbuf_append(&m, hint);
    *message = m.failed ? nullptr : ast_text_copy(a, m.text ? m.text : "", u32(m.length));
    strbuf_free(&m);
    if (!*message) *message = "out of memory for compile-time execution";
    return false;
}

// Returns the base of the module's slots plus the function's position in it, or -1 when the image
// does not hold the function. Functions are compared by address, so f must come from the same
// syntax trees as the image.
i64 fn_image_index(const CtImage *img, const AstFn *f) {
    if (!img || !f) return -1;
    // A stub stands for the function it copies, in the slot of the module that declares it.
    const AstFn *target = fn_is_stub(f) && f->stub_origin ? f->stub_origin : f;
    for (u32 i = 0; i < img->module_count; i++) {
        const CtImageModule &s = img->modules[i];
        if (s.own) {
            // A stub with an origin is not looked for among the module's own functions; its target
            // is found under the dependency that declares it.
            if (target != f) continue;
            // The module's own slots follow img->unit.fns and not the module's function list, and
            // k must stay below both counts.
            for (u32 k = 0; k < img->unit.fn_count && i64(k) < s.fn_count; k++)
                if (img->unit.fns[k] == f) return s.fn_base + i64(k);
            continue;
        }
        // A dependency's program starts with its module's functions, in list order.
        i64 k = 0;
        for (const AstFn *g = s.module ? s.module->functions : nullptr; g && k < s.fn_count; g = g->next, k++)
            if (g == target) return s.fn_base + k;
    }
    return -1;
}
