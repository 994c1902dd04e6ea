// Desugaring of compile-time code: the builtins that only make sense while compiling become
// calls of the prelude's "__ct_" intrinsics. The input is never changed: a node whose parts
// changed is copied, and unchanged leaves are shared with the module.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "comptime/comptime.h"
#include "comptime/emit.h"
#include "lower/notices.h"
#include "check/lookup.h"
#include "front/ast_make.h"
#include "front/parser.h"
#include "front/scanner.h"
#include "front/token.h"
#include <initializer_list>

namespace {

// Shared by expr and stmt through one counter, so mixed nesting is bounded too and the recursion
// cannot exhaust the stack on deep input.
constexpr u32 kMaxNesting = 4096;  // nested expressions and statements of compile-time code

// A name in scope in compile-time code, with what it holds.
enum LocalKind : u8 {
    // The kind decides how a use of the name is rewritten: types, modules, functions and
    // attributes are held as handles and are passed on as they are, while a plain value goes
    // through the ordinary rewriting.
    LOCAL_VALUE = 0,
    LOCAL_TYPE = 1,
    LOCAL_MODULE = 2,
    LOCAL_FN = 3,
    LOCAL_ATTR = 4,
};

// The name points into the syntax tree or arena and is not owned.
struct DzLocal {
    const char *name;
    u32 len;
    u8 kind;
};

// State of one rewriting run. `ok` turns false at the first failure and stays false; the helpers
// then return null or their input, so a result counts only while `ok` holds. The locals form a
// stack: a scope saves local_count and restores it at its end.
struct Dz {
    CtExec *x;
    u32 depth;
    bool ok;
    DzLocal *locals;  // heap, grows by doubling
    u32 local_count;
    u32 local_cap;
    const AstFn *fn;  // the compile-time function rewritten, or null for a block
    u8 *called;       // per parameter (the first 64): the body calls that function parameter
};

bool text_eq(const char *a, u32 an, const char *b) {
    u32 n = u32(std::strlen(b));
    return an == n && std::memcmp(a, b, n) == 0;
}

// The length test for empty names keeps memcmp away from a null pointer.
bool same(const char *a, u32 an, const char *b, u32 bn) { return an == bn && (!an || std::memcmp(a, b, an) == 0); }

// Searches from the newest entry, so an inner declaration hides an outer one of the same name. The
// pointer leads into the growing array and must not be kept across a push_local.
const DzLocal *local_named(const Dz &d, const char *name, u32 len) {
    for (u32 i = d.local_count; i-- > 0;)
        if (same(d.locals[i].name, d.locals[i].len, name, len)) return &d.locals[i];
    return nullptr;
}

void push_local(Dz &d, const char *name, u32 len, u8 kind) {
    // Unnamed entries are skipped, which lets callers push an optional name, such as a loop's
    // index, without testing it.
    if (!name || !len) return;
    if (d.local_count == d.local_cap) {
        u32 cap = d.local_cap ? d.local_cap * 2 : 64;
        void *grown = std::realloc(d.locals, sizeof(DzLocal) * cap);
        // The old array stays valid and owned by d.locals, so the caller's free still releases it.
        if (!grown) {
            d.ok = false;
            return;
        }
        d.locals = static_cast<DzLocal *>(grown);
        d.local_cap = cap;
    }
    d.locals[d.local_count++] = DzLocal{name, len, kind};
}

// Only the written type counts here: `type`, `module` and `attr` are recognised by spelling, and
// anything wrapped, such as `*type` or `[]type`, is a plain value.
u8 tref_kind(const TypeRef *t) {
    if (!t) return LOCAL_VALUE;
    if (t->kind == TYPE_FNPTR) return LOCAL_FN;
    if (t->kind != TYPE_NAMED) return LOCAL_VALUE;
    if (text_eq(t->named.name, t->named.name_len, "type")) return LOCAL_TYPE;
    if (text_eq(t->named.name, t->named.name_len, "module")) return LOCAL_MODULE;
    if (text_eq(t->named.name, t->named.name_len, "attr")) return LOCAL_ATTR;
    return LOCAL_VALUE;
}

// The first named type a function-pointer type mentions that is a parameter of the function
// declared as `type`, or null.
const AstParam *sig_type_param(const AstFn *fn, const TypeRef *t, u32 depth = 0) {
    // Serves the refusal of calls through a function parameter: for `fn each(T: type, f: fn(*T))`
    // the walk goes through the pointer to `T` and returns the parameter `T`. Below 64 levels it
    // gives up with null.
    if (!fn || !t || depth > 64) return nullptr;
    switch (t->kind) {
    case TYPE_NAMED:
        for (u32 i = 0; i < fn->param_count; i++)
            if (tref_kind(fn->params[i].type) == LOCAL_TYPE && fn->params[i].name_len == t->named.name_len &&
                std::memcmp(fn->params[i].name, t->named.name, t->named.name_len) == 0)
                return &fn->params[i];
        return nullptr;
    case TYPE_PTR: return sig_type_param(fn, t->ptr.inner, depth + 1);
    case TYPE_SLICE: return sig_type_param(fn, t->slice.elem, depth + 1);
    case TYPE_ARRAY: return sig_type_param(fn, t->array.elem, depth + 1);
    case TYPE_OPTIONAL: return sig_type_param(fn, t->optional.inner, depth + 1);
    case TYPE_FALLIBLE: {
        const AstParam *p = sig_type_param(fn, t->fallible.ok, depth + 1);
        return p ? p : sig_type_param(fn, t->fallible.err, depth + 1);
    }
    case TYPE_FNPTR:
        for (u32 i = 0; i < t->fnptr.param_count; i++)
            if (const AstParam *p = sig_type_param(fn, t->fnptr.params[i], depth + 1)) return p;
        return sig_type_param(fn, t->fnptr.ret, depth + 1);
    default: return nullptr;
    }
}

bool ident_is_type(const Dz &d, const char *name, u32 len) {
    // A local hides a type of the same name, so a value called like a struct is not taken for the
    // struct.
    if (const DzLocal *l = local_named(d, name, len)) return l->kind == LOCAL_TYPE;
    // The primitive keywords up to `any`, which names no type here.
    for (u32 t = TOK_KW_I8; t < TOK_KW_ANY; t++)
        if (text_eq(name, len, vesk_prim_spelling(t))) return true;
    return module_declares_type(d.x->module, name, len);
}

// Finds only imports used through a qualifier; selective imports have no `M.` form and ct_callee
// looks them up on its own.
const AstImport *import_named(const AstModule *m, const char *name, u32 len) {
    for (const AstImport *im = m->imports; im; im = im->next)
        if (!im->symbols && !im->style && same(im->local, im->local_len, name, len)) return im;
    return nullptr;
}

// M.T naming a type of the module imported under M: the text "M.T" in the arena, or null.
const char *qualified_type(const Dz &d, const AstExpr *e, u32 *len) {
    const AstExpr *o = e->field.object;
    // A local named like the import hides it, so `m.x` on a local is a field access and never a
    // type.
    if (!o || o->kind != EXPR_IDENT || local_named(d, o->ident.name, o->ident.name_len)) return nullptr;
    const AstImport *im = import_named(d.x->module, o->ident.name, o->ident.name_len);
    if (!im) return nullptr;
    u32 n = o->ident.name_len + 1 + e->field.name_len;
    char *text = static_cast<char *>(vesk_arena_alloc(d.x->arena, n + 1, 1));
    if (!text) return nullptr;
    std::memcpy(text, o->ident.name, o->ident.name_len);
    text[o->ident.name_len] = '.';
    std::memcpy(text + o->ident.name_len + 1, e->field.name, e->field.name_len);
    text[n] = 0;
    // The type may be known to this module under its full name `M.T`, or be declared as plain `T`
    // in the imported module; either is enough.
    bool type = module_declares_type(d.x->module, text, n) ||
                (im->module && module_declares_type(im->module, e->field.name, e->field.name_len));
    *len = n;
    return type ? text : nullptr;
}

// The prefix operators that also build types. `*` can be a dereference as well, so callers must
// check that the operand is a type.
bool is_type_op(u32 op) { return op == TOK_STAR || op == TOK_LBRACKET || op == TOK_QUESTION; }

bool is_type(const Dz &d, const AstExpr *e) {
    if (!e) return false;
    switch (e->kind) {
    case EXPR_IDENT: return ident_is_type(d, e->ident.name, e->ident.name_len);
    // `*x` is a pointer type only when x is a type; with a value x it stays a dereference.
    case EXPR_UNARY: return is_type_op(e->unary.op) && is_type(d, e->unary.operand);
    case EXPR_TYPE_EXPR: return true;
    case EXPR_FIELD: {
        u32 n;
        return qualified_type(d, e, &n) != nullptr;
    }
    default: return false;
    }
}

// Whether a written type names no local: its value is known before the code runs.
bool tref_static(const Dz &d, const TypeRef *t, u32 depth = 0) {
    // A null type or one nested beyond 64 levels counts as static, which also ends the recursion.
    if (!t || depth > 64) return true;
    switch (t->kind) {
    case TYPE_NAMED: return !local_named(d, t->named.name, t->named.name_len);
    case TYPE_PTR: return tref_static(d, t->ptr.inner, depth + 1);
    case TYPE_SLICE: return tref_static(d, t->slice.elem, depth + 1);
    case TYPE_OPTIONAL: return tref_static(d, t->optional.inner, depth + 1);
    case TYPE_ARRAY: {
        const AstExpr *n = t->array.size;
        if (n && n->kind == EXPR_IDENT && local_named(d, n->ident.name, n->ident.name_len)) return false;
        // Apart from a plain name or an integer, a size expression is not searched for locals; it
        // is taken as not static, so the size is computed when the code runs.
        if (n && n->kind != EXPR_IDENT && n->kind != EXPR_INT) return false;
        return tref_static(d, t->array.elem, depth + 1);
    }
    case TYPE_FNPTR:
        for (u32 i = 0; i < t->fnptr.param_count; i++)
            if (!tref_static(d, t->fnptr.params[i], depth + 1)) return false;
        return tref_static(d, t->fnptr.ret, depth + 1);
    default: return true;
    }
}

bool is_builtin(const AstExpr *e, const char *name) {
    u32 n = u32(std::strlen(name));
    return e->builtin.name_len == n && std::memcmp(e->builtin.name, name, n) == 0;
}

// Reports the first error only. Later refusals just leave `ok` false, so one bad expression does
// not bring a chain of follow-up messages.
void refuse(Dz &d, SrcPos pos, const char *message) {
    if (d.ok) vesk_ct_error(d.x, pos, message);
    d.ok = false;
}

// The same rule as refuse, for a message with one `%s` in it.
void ct_errorf_once(Dz &d, SrcPos pos, const char *format, const char *name) {
    if (d.ok) ct_errorf(d.x, pos, format, name);
    d.ok = false;
}

// Keeps the given pointer and does not copy the text, so the name must live as long as the tree.
AstExpr *ident_n(Dz &d, const char *name, u32 len, SrcPos pos) {
    AstExpr *e = ast_expr_new(d.x->arena, EXPR_IDENT, pos);
    if (!e) {
        d.ok = false;
        return nullptr;
    }
    e->ident.name = name;
    e->ident.name_len = len;
    return e;
}

AstExpr *ident(Dz &d, const char *name, SrcPos pos) { return ident_n(d, name, u32(std::strlen(name)), pos); }

// Callback form of the local lookup, handed to ct_emit_produce with the Dz as its user pointer.
bool dz_local_known(void *user, const char *name, u32 len) { return local_named(*static_cast<Dz *>(user), name, len); }

// The args array becomes part of the new node, so it must come from the arena and not be reused by
// the caller.
AstExpr *call(Dz &d, const char *callee, SrcPos pos, AstExpr **args, u32 count) {
    AstExpr *c = ast_expr_new(d.x->arena, EXPR_CALL, pos);
    AstExpr *f = ident(d, callee, pos);
    if (!c || !f) {
        d.ok = false;
        return nullptr;
    }
    c->call.callee = f;
    c->call.args = args;
    c->call.arg_count = count;
    return c;
}

AstExpr *expr(Dz &d, AstExpr *e);

AstExpr *int_lit(Dz &d, i64 v, SrcPos pos) {
    AstExpr *e = ast_expr_new(d.x->arena, EXPR_INT, pos);
    if (!e) d.ok = false;
    else e->int_lit.value = u64(v);
    return e;
}

AstExpr *bool_lit(Dz &d, bool v, SrcPos pos) {
    AstExpr *e = ast_expr_new(d.x->arena, EXPR_BOOL, pos);
    if (!e) d.ok = false;
    else e->bool_lit.value = v;
    return e;
}

// A null argument fails the whole call. Callers can therefore nest int_lit, tref_value and other
// calls in the list without checking each one: a failure inside travels outward through `ok`.
AstExpr *call_n(Dz &d, const char *callee, SrcPos pos, std::initializer_list<AstExpr *> list) {
    AstExpr **args = vesk_arena_new_array<AstExpr *>(d.x->arena, u32(list.size()) ? u32(list.size()) : 1);
    if (!args) {
        d.ok = false;
        return nullptr;
    }
    u32 n = 0;
    for (AstExpr *a : list) {
        if (!a) {
            d.ok = false;
            return nullptr;
        }
        args[n++] = a;
    }
    return call(d, callee, pos, args, n);
}

// `__ct_type_named` of a written type, resolved when the code runs.
AstExpr *type_named(Dz &d, const TypeRef *t, SrcPos pos) {
    // The written type is registered and only its number goes into the code, as an integer literal
    // argument. A negative number means it could not be registered.
    i64 r = ct_type_ref_add(t, d.x->module);
    if (r < 0) {
        d.ok = false;
        return nullptr;
    }
    return call_n(d, "__ct_type_named", pos, {int_lit(d, r, pos)});
}

AstExpr *type_make(Dz &d, i64 kind, AstExpr *inner, bool c, bool v, AstExpr *count, SrcPos pos) {
    // The intrinsic has a fixed shape of kind, inner type, const, volatile and count. Kinds
    // without a length pass 0 as the count.
    return call_n(d, "__ct_type_make", pos, {int_lit(d, kind, pos), inner, bool_lit(d, c, pos), bool_lit(d, v, pos), count ? count : int_lit(d, 0, pos)});
}

// Picks the cheapest form that is still right: a name held by a local is that local, a type
// without locals is registered whole, and only a type that mentions a local is built up layer by
// layer. With a local T, `[]T` becomes `__ct_type_make(CT_SLICE, T, ...)`, while `[]i32` is one
// `__ct_type_named`.
AstExpr *tref_value(Dz &d, const TypeRef *t, SrcPos pos) {
    if (!t) return type_named(d, t, pos);
    if (t->kind == TYPE_NAMED) {
        if (local_named(d, t->named.name, t->named.name_len)) return ident_n(d, t->named.name, t->named.name_len, pos);
        return type_named(d, t, pos);
    }
    if (tref_static(d, t)) return type_named(d, t, pos);
    switch (t->kind) {
    case TYPE_PTR: return type_make(d, CT_POINTER, tref_value(d, t->ptr.inner, pos), t->ptr.const_, t->ptr.volatile_, nullptr, pos);
    case TYPE_SLICE: return type_make(d, CT_SLICE, tref_value(d, t->slice.elem, pos), t->slice.const_, false, nullptr, pos);
    case TYPE_OPTIONAL: return type_make(d, CT_OPTIONAL, tref_value(d, t->optional.inner, pos), false, false, nullptr, pos);
    case TYPE_ARRAY: {
        // The size may itself use locals, so it is rewritten like other code and cast to i64 to
        // match the count argument. Each step is skipped after a failure, so one test of i64t
        // covers all three.
        AstExpr *n = expr(d, t->array.size);
        AstExpr *c = n ? ast_expr_new(d.x->arena, EXPR_CAST, pos) : nullptr;
        TypeRef *i64t = c ? vesk_arena_new<TypeRef>(d.x->arena) : nullptr;
        if (!i64t) {
            d.ok = false;
            return nullptr;
        }
        i64t->kind = TYPE_PRIM;
        i64t->pos = pos;
        i64t->prim.prim = TOK_KW_I64;
        c->cast.expr = n;
        c->cast.type = i64t;
        return type_make(d, CT_ARRAY, tref_value(d, t->array.elem, pos), false, false, c, pos);
    }
    default:
        // Reached by types that mention a local in a place type_make has no kind for, such as a
        // function pointer with a local in its signature.
        refuse(d, pos, "this type cannot be a type value");
        return nullptr;
    }
}

// The type value of an expression that is a type.
AstExpr *type_value(Dz &d, AstExpr *e) {
    // The caller must have asked is_type first: the unary and field cases rely on it and do not
    // tell a type from a value again.
    switch (e->kind) {
    case EXPR_IDENT: {
        // The local already holds a type value, so the name itself is the result.
        if (local_named(d, e->ident.name, e->ident.name_len)) return e;
        TypeRef *t = vesk_arena_new<TypeRef>(d.x->arena);
        if (!t) {
            d.ok = false;
            return nullptr;
        }
        t->kind = TYPE_NAMED;
        t->pos = e->pos;
        t->named.name = e->ident.name;
        t->named.name_len = e->ident.name_len;
        return type_named(d, t, e->pos);
    }
    case EXPR_UNARY: {
        // is_type let only three operators through, so what is neither `*` nor `[` is the optional
        // `?`. For `?*i32` the outer call gets CT_OPTIONAL and the recursion CT_POINTER.
        i64 kind = e->unary.op == TOK_STAR ? CT_POINTER : e->unary.op == TOK_LBRACKET ? CT_SLICE : CT_OPTIONAL;
        return type_make(d, kind, type_value(d, e->unary.operand), false, false, nullptr, e->pos);
    }
    case EXPR_TYPE_EXPR: return tref_value(d, e->type_expr.type, e->pos);
    case EXPR_FIELD: {
        u32 n = 0;
        // The text is built anew here, because is_type discards what it gets from qualified_type.
        const char *text = qualified_type(d, e, &n);
        TypeRef *t = text ? vesk_arena_new<TypeRef>(d.x->arena) : nullptr;
        if (!t) {
            d.ok = false;
            return nullptr;
        }
        t->kind = TYPE_NAMED;
        t->pos = e->pos;
        t->named.name = text;
        t->named.name_len = n;
        return type_named(d, t, e->pos);
    }
    default: refuse(d, e->pos, "this type cannot be a type value"); return nullptr;
    }
}

// An argument where a type is due: a name that is neither a local nor a declaration of the
// module is looked up when the code runs.
AstExpr *type_arg(Dz &d, AstExpr *e) {
    SrcPos at;
    // Such a name may belong to a type that exists only once the code is running, so it becomes a
    // lookup by name and not an error now. A name the module does declare, type or not, goes on to
    // the tests below.
    if (e && e->kind == EXPR_IDENT && !local_named(d, e->ident.name, e->ident.name_len) &&
        !vesk_module_decl_named(d.x->module, e->ident.name, e->ident.name_len, &at) && !is_type(d, e)) {
        TypeRef *t = vesk_arena_new<TypeRef>(d.x->arena);
        if (!t) {
            d.ok = false;
            return nullptr;
        }
        t->kind = TYPE_NAMED;
        t->pos = e->pos;
        t->named.name = e->ident.name;
        t->named.name_len = e->ident.name_len;
        return type_named(d, t, e->pos);
    }
    if (is_type(d, e)) return type_value(d, e);
    // Not a type by its form, but it may still yield one, as a call that returns a type does; it
    // is rewritten as an ordinary expression.
    return expr(d, e);
}

// A generator of an imported module runs in an image that merges that module's code.
// The compile-time function of an imported module a call `m.f(...)` names, or null.
AstFn *imported_generator(const Dz &d, const AstExpr *callee) {
    if (!callee || callee->kind != EXPR_FIELD || !callee->field.object || callee->field.object->kind != EXPR_IDENT)
        return nullptr;
    const AstExpr *o = callee->field.object;
    // A local hides the import, so a call through a field of a local value is not mistaken for a
    // generator call.
    if (local_named(d, o->ident.name, o->ident.name_len)) return nullptr;
    const AstImport *im = import_named(d.x->module, o->ident.name, o->ident.name_len);
    for (AstFn *g = im && im->module ? im->module->functions : nullptr; g; g = g->next)
        if (g->comptime && g->body && !g->receiver && same(g->name, g->name_len, callee->field.name, callee->field.name_len))
            return g;
    return nullptr;
}

// The compile-time function a call names (the module's, an import's), or null.
AstFn *ct_callee(Dz &d, const AstExpr *callee) {
    // Lookup order is a qualified import first, then the module's own functions, then selective
    // imports. The result tells expr_inner the parameter types, which decide how each argument
    // travels.
    if (AstFn *g = imported_generator(d, callee)) return g;
    if (!callee || callee->kind != EXPR_IDENT || local_named(d, callee->ident.name, callee->ident.name_len)) return nullptr;
    for (AstFn *f = d.x->module->functions; f; f = f->next)
        if (!f->receiver && same(f->name, f->name_len, callee->ident.name, callee->ident.name_len))
            return f->comptime && f->body ? f : nullptr;
    // A selective import's generator, called by its bare name.
    for (const AstImport *im = d.x->module->imports; im; im = im->next)
        for (u32 i = 0; im->module && i < im->symbol_count; i++)
            if (same(im->symbols[i].name, im->symbols[i].name_len, callee->ident.name, callee->ident.name_len))
                for (AstFn *g = im->module->functions; g; g = g->next)
                    if (g->comptime && g->body && !g->receiver && same(g->name, g->name_len, callee->ident.name, callee->ident.name_len))
                        return g;
    return nullptr;
}

// Copies an array of expressions when one of them changed.
AstExpr **exprs(Dz &d, AstExpr **items, u32 count, bool *changed) {
    // The array is copied at the first changed element, with all the others, and later changes go
    // into that copy. If nothing changes the same pointer comes back, `changed` is not touched,
    // and the tree stays shared.
    AstExpr **out = items;
    for (u32 i = 0; i < count && d.ok; i++) {
        AstExpr *n = expr(d, items[i]);
        if (n == items[i] || !d.ok) continue;
        if (out == items) {
            out = vesk_arena_new_array<AstExpr *>(d.x->arena, count);
            if (!out) {
                d.ok = false;
                return items;
            }
            std::memcpy(out, items, sizeof(AstExpr *) * count);
        }
        out[i] = n;
        *changed = true;
    }
    return out;
}

AstStmt *stmts(Dz &d, AstStmt *list);

// A shallow copy: children and arrays are still those of the original, so a caller replaces a
// pointer in the copy but must not write through it.
AstExpr *copy_of(Dz &d, const AstExpr *e) {
    AstExpr *n = vesk_arena_new<AstExpr>(d.x->arena);
    if (!n) {
        d.ok = false;
        return nullptr;
    }
    *n = *e;
    return n;
}

// A value shown as text: a function, module or attribute a local holds shows its name.
AstExpr *text_part(Dz &d, AstExpr *v) {
    const DzLocal *l = v->kind == EXPR_IDENT ? local_named(d, v->ident.name, v->ident.name_len) : nullptr;
    const char *namer = !l                       ? nullptr
                        : l->kind == LOCAL_FN     ? "__ct_fn_name"
                        : l->kind == LOCAL_MODULE ? "__ct_module_name"
                        : l->kind == LOCAL_ATTR   ? "__ct_attr_name"
                                                  : nullptr;
    // A type local gets no namer here and goes through expr like a plain value.
    return namer ? call_n(d, namer, v->pos, {v}) : expr(d, v);
}

// A print or an error message: one interpolated string of the parts of every argument (an
// interpolation's parts, any other argument as a part of its own), which the checker types;
// println adds a line end. The unit turns the call into one of the parts and their kinds once
// the check has run.
AstExpr *parts_call(Dz &d, const char *callee, AstExpr *b, bool line_end) {
    u32 n = b->builtin.arg_count;
    // Each part may need an empty text before it, hence two slots per part, and two more leave
    // room for the line end. For `println("a{x}b", y)` that is 2 + 2*3 + 2*1 = 10 slots, of which
    // five are used: "a", x, "b", y and "\n".
    u32 count = 2;
    for (u32 i = 0; i < n; i++)
        count += 2 * (b->builtin.args[i]->kind == EXPR_INTERP ? b->builtin.args[i]->interp.part_count : 1);
    AstExpr **parts = vesk_arena_new_array<AstExpr *>(d.x->arena, count);
    AstExpr **args = vesk_arena_new_array<AstExpr *>(d.x->arena, 1);
    AstExpr *text = ast_expr_new(d.x->arena, EXPR_INTERP, b->pos);
    if (!parts || !args || !text) {
        d.ok = false;
        return nullptr;
    }
    // Texts stand at even positions and values at odd ones; a text met where a value is due
    // becomes a value (a string), and a value met where a text is due gets an empty text first.
    u32 k = 0;
    // Writes into the next slot whatever its position, so the caller decides whether the text
    // stands as text or as a value.
    auto literal = [&](const char *t, u32 len, SrcPos pos) {
        AstExpr *lit = ast_expr_new(d.x->arena, EXPR_STRING, pos);
        if (!lit) {
            d.ok = false;
            return;
        }
        lit->string_lit.text = t;
        lit->string_lit.text_len = len;
        parts[k++] = lit;
    };
    auto value = [&](AstExpr *v) {
        // An even k means a text is due, so an empty one is put in first. `print(x, y)` thus gives
        // "", x, "", y and keeps the values at odd positions.
        if (k % 2 == 0) literal("", 0, v->pos);
        parts[k++] = text_part(d, v);
    };
    for (u32 i = 0; i < n && d.ok; i++) {
        AstExpr *a = b->builtin.args[i];
        if (a->kind != EXPR_INTERP) {
            value(a);
            continue;
        }
        for (u32 p = 0; p < a->interp.part_count && d.ok; p++) {
            // The text is taken over only if both sides are at an even position. After `"a{x}b"` k
            // is 3, so the "c" of a following `"c{y}"` goes in as a value, and y then gets an
            // empty text before it.
            if (p % 2 == 0 && k % 2 == 0) parts[k++] = a->interp.parts[p];
            else value(a->interp.parts[p]);
        }
    }
    // The line end is the last text, or a string value where a value is due.
    if (line_end && d.ok) literal("\n", 1, b->pos);
    if (!d.ok) return nullptr;
    text->interp.parts = parts;
    text->interp.part_count = k;
    args[0] = text;
    AstExpr *c = call(d, callee, b->pos, args, 1);
    // The call is recorded so that it can be found again after checking; if it cannot be recorded,
    // the whole rewriting fails.
    if (c && !ct_format_call_add(d.x, c)) d.ok = false;
    return c;
}

// A value report of an @emit template, `__ct_put(site, value)`: a call of the site and the
// value as parts, which the checker types as it types a print's.
AstExpr *put_call(Dz &d, AstExpr *e) {
    // A function, module or attribute a local holds goes as its handle.
    AstExpr *v = e->call.args[1];
    const DzLocal *l = v->kind == EXPR_IDENT ? local_named(d, v->ident.name, v->ident.name_len) : nullptr;
    if (l && (l->kind == LOCAL_FN || l->kind == LOCAL_MODULE || l->kind == LOCAL_ATTR))
        return call_n(d, l->kind == LOCAL_FN ? "__ct_put_handle" : l->kind == LOCAL_MODULE ? "__ct_put_module" : "__ct_put_attr", e->pos,
                      {e->call.args[0], v});
    AstExpr **parts = vesk_arena_new_array<AstExpr *>(d.x->arena, 4);
    AstExpr **args = vesk_arena_new_array<AstExpr *>(d.x->arena, 1);
    AstExpr *text = ast_expr_new(d.x->arena, EXPR_INTERP, e->pos);
    AstExpr *empty = ast_expr_new(d.x->arena, EXPR_STRING, e->pos);
    if (!parts || !args || !text || !empty) {
        d.ok = false;
        return nullptr;
    }
    empty->string_lit.text = "";
    // The same empty node serves both text positions, giving "", site, "", value: the alternation
    // of texts and values that parts_call also keeps.
    parts[0] = empty;
    parts[1] = e->call.args[0];
    parts[2] = empty;
    // type_arg and not expr, so that a written type becomes a type value and a name unknown to the
    // module is looked up when the code runs.
    parts[3] = type_arg(d, e->call.args[1]);
    if (!d.ok) return nullptr;
    text->interp.parts = parts;
    text->interp.part_count = 4;
    args[0] = text;
    AstExpr *c = call(d, "__ct_put_parts", e->pos, args, 1);
    if (c && !ct_format_call_add(d.x, c)) d.ok = false;
    return c;
}

// Whether a value report goes through a typed var: a value the generated code computes (not a
// type, nor a handle to a module, function or attribute, which have puts of their own).
bool put_typed(const Dz &d, const AstStmt *s) {
    const AstExpr *e = s->kind == STMT_EXPR ? s->expr.expr : nullptr;
    // Everything after this test relies on the call having exactly two arguments, the site and the
    // value.
    if (!e || e->kind != EXPR_CALL || !e->call.callee || e->call.callee->kind != EXPR_IDENT || e->call.arg_count != 2 ||
        !text_eq(e->call.callee->ident.name, e->call.callee->ident.name_len, "__ct_put"))
        return false;
    const AstExpr *v = e->call.args[1];
    if (v->kind == EXPR_IDENT) {
        const DzLocal *l = local_named(d, v->ident.name, v->ident.name_len);
        // A name that is no local is left to put_call, which can treat it as a type name.
        return l && l->kind == LOCAL_VALUE;
    }
    return !is_type(d, v);
}

// `{ var __ctpN = value; __ct_put_val(site, N, &__ctpN); }`: the value is read by the type the
// checker gives the var, so a list or a struct reaches the log whole.
AstStmt *put_block(Dz &d, const AstStmt *s) {
    // The wrapping block keeps the new variable out of the scope of the statements around it.
    Arena *a = d.x->arena;
    const AstExpr *e = s->expr.expr;
    AstExpr *value = e->call.args[1];
    AstStmt *block = vesk_arena_new<AstStmt>(a);
    AstStmt *var = vesk_arena_new<AstStmt>(a);
    AstStmt *put = vesk_arena_new<AstStmt>(a);
    AstExpr *addr = ast_expr_new(a, EXPR_UNARY, value->pos);
    if (!block || !var || !put || !addr) {
        d.ok = false;
        return nullptr;
    }
    // The number ties three things together: the registered var, its name and the second argument
    // of `__ct_put_val`. Number 5 gives `__ctp5` and `__ct_put_val(site, 5, &__ctp5)`.
    i64 k = ct_point_add(var, d.x->module);
    char name[32];
    int n = std::snprintf(name, sizeof name, "__ctp%lld", static_cast<long long>(k));
    const char *text = k >= 0 ? ast_text_copy(a, name, u32(n)) : nullptr;
    if (!text) {
        d.ok = false;
        return nullptr;
    }
    var->kind = STMT_VAR;
    var->pos = value->pos;
    var->let.name = text;
    var->let.name_len = u32(n);
    // The var has no written type, so its type follows from the value. The value is evaluated
    // once, here; the call below only takes the address.
    var->let.init = expr(d, value);
    addr->unary.op = TOK_AMP;
    addr->unary.operand = ident_n(d, text, u32(n), value->pos);
    put->kind = STMT_EXPR;
    put->pos = s->pos;
    put->expr.expr = call_n(d, "__ct_put_val", s->pos, {e->call.args[0], int_lit(d, k, s->pos), addr});
    // The var must come first, as the call after it takes its address.
    var->next = put;
    block->kind = STMT_BLOCK;
    block->pos = s->pos;
    block->block.stmts = var;
    return d.ok ? block : nullptr;
}

// A builtin with an intrinsic counterpart is turned into a call of it; one that can wait for the
// checker, or is unknown here, keeps its form. The number of arguments is tested along with the
// name, and a mismatch falls through to the checks at the end.
AstExpr *builtin(Dz &d, AstExpr *e) {
    u32 n = e->builtin.arg_count;
    if (is_builtin(e, "assert") && n == 1) {
        AstExpr **args = vesk_arena_new_array<AstExpr *>(d.x->arena, 1);
        if (!args) {
            d.ok = false;
            return nullptr;
        }
        args[0] = expr(d, e->builtin.args[0]);
        return call(d, "__ct_assert", e->pos, args, 1);
    }
    if (is_builtin(e, "print") || is_builtin(e, "println")) return parts_call(d, "__ct_print_parts", e, is_builtin(e, "println"));
    if (is_builtin(e, "compile_error") && n >= 1) return parts_call(d, "__ct_compile_error_parts", e, false);
    if (is_builtin(e, "embed")) {
        // A second argument is accepted only if it was written as `notice:`, so a stray extra
        // argument is refused.
        if (n != 1 && !(n == 2 && e->builtin.has_notice)) {
            refuse(d, e->pos, "@embed takes a path and, after it, one notice: argument");
            return nullptr;
        }
        if (n == 1) return call_n(d, "__ct_embed", e->pos, {expr(d, e->builtin.args[0])});
        // notice: "dir" names the directory of the file's licence; notice: null needs none.
        const AstExpr *notice = e->builtin.args[1];
        // The three forms stay apart after rewriting: no notice uses `__ct_embed`, `notice: null`
        // passes an empty text with NOTICE_NONE, and a written directory goes with NOTICE_NAMED.
        // The number and not the text tells the last two apart.
        bool none = notice->kind == EXPR_NULL;
        AstExpr *dir = ast_expr_new(d.x->arena, EXPR_STRING, notice->pos);
        if (!dir) {
            d.ok = false;
            return nullptr;
        }
        if (!none) dir->string_lit = notice->string_lit;
        else dir->string_lit.text = "";
        return call_n(d, "__ct_embed_notice", e->pos,
                      {expr(d, e->builtin.args[0]), dir, int_lit(d, none ? NOTICE_NONE : NOTICE_NAMED, e->pos)});
    }
    if ((is_builtin(e, "sizeof") || is_builtin(e, "alignof")) && (n == 1 || (n == 0 && e->builtin.type_arg))) {
        const char *callee = is_builtin(e, "sizeof") ? "__ct_sizeof" : "__ct_alignof";
        if (n == 0) {
            // A type without locals has a size that does not depend on running the code, so the
            // builtin stays as written.
            if (tref_static(d, e->builtin.type_arg)) return e;
            return call_n(d, callee, e->pos, {tref_value(d, e->builtin.type_arg, e->pos)});
        }
        AstExpr *a = e->builtin.args[0];
        bool local = a->kind == EXPR_IDENT && local_named(d, a->ident.name, a->ident.name_len);
        // The call is needed for a local, for a prefix type such as `*T`, for a written type that
        // mentions a local, and for an expression that is no type by its form. A plain type name
        // or `M.T` remains, and the builtin is kept as it is.
        bool dynamic = local || (a->kind == EXPR_UNARY && is_type(d, a)) ||
                       (a->kind == EXPR_TYPE_EXPR && !tref_static(d, a->type_expr.type)) || !is_type(d, a);
        if (!dynamic) return e;
        return call_n(d, callee, e->pos, {type_arg(d, a)});
    }
    if (is_builtin(e, "typeof") && n == 1) {
        AstExpr *a = e->builtin.args[0];
        const DzLocal *l = a->kind == EXPR_IDENT ? local_named(d, a->ident.name, a->ident.name_len) : nullptr;
        bool fn_named = false;
        // Only functions that are neither methods nor compile-time code count, and a local or a
        // type of the same name goes first.
        if (a->kind == EXPR_IDENT && !l && !is_type(d, a))
            for (const AstFn *f = d.x->module->functions; f && !fn_named; f = f->next)
                fn_named = !f->receiver && !f->comptime && same(f->name, f->name_len, a->ident.name, a->ident.name_len);
        if (fn_named) {
            // The function is passed by number: the argument is registered with its module,
            // `__ct_fn_ref` turns the number into a handle, and `__ct_fninfo` reads the handle.
            i64 r = ct_handle_arg_add(a, d.x->module);
            if (r < 0) {
                d.ok = false;
                return nullptr;
            }
            return call_n(d, "__ct_fninfo", e->pos, {call_n(d, "__ct_fn_ref", a->pos, {int_lit(d, r, a->pos)})});
        }
        // A function parameter holds the handle of the function it was given.
        if (l && l->kind == LOCAL_FN) return call_n(d, "__ct_fninfo", e->pos, {a});
        // m.f: the function f of the module imported as m.
        if (a->kind == EXPR_FIELD && !is_type(d, a) && a->field.object && a->field.object->kind == EXPR_IDENT &&
            import_named(d.x->module, a->field.object->ident.name, a->field.object->ident.name_len)) {
            i64 r = ct_handle_arg_add(a, d.x->module);
            if (r < 0) {
                d.ok = false;
                return nullptr;
            }
            return call_n(d, "__ct_fninfo", e->pos, {call_n(d, "__ct_fn_ref", a->pos, {int_lit(d, r, a->pos)})});
        }
        if (a->kind == EXPR_FIELD && !is_type(d, a)) {
            // Types and functions of an import were dealt with above, so a field access that gets
            // here names neither.
            refuse(d, e->pos, "@typeof takes a type or a function's name");
            return nullptr;
        }
        return call_n(d, "__ct_typeof", e->pos, {type_arg(d, a)});
    }
    if ((is_builtin(e, "has_field") || is_builtin(e, "has_method") || is_builtin(e, "field_type")) && n >= 2) {
        const char *callee = is_builtin(e, "has_field") ? "__ct_has_field" : is_builtin(e, "has_method") ? "__ct_has_method" : "__ct_field_type";
        // The first argument is a type and takes the type path; the second is an ordinary
        // expression and may be computed.
        return call_n(d, callee, e->pos, {type_arg(d, e->builtin.args[0]), expr(d, e->builtin.args[1])});
    }
    if (is_builtin(e, "inner_type") && n == 1) {
        AstExpr *a = e->builtin.args[0];
        // For a written `*T`, `[]T` or `?T` the answer is the operand itself, so `@inner_type(*T)`
        // becomes T without a call. Other types are taken apart when the code runs.
        if (a->kind == EXPR_UNARY && is_type_op(a->unary.op) && is_type(d, a->unary.operand)) return type_arg(d, a->unary.operand);
        return call_n(d, "__ct_inner_type", e->pos, {type_arg(d, a)});
    }
    bool info = is_builtin(e, "moduleinfo") && n == 1, api = is_builtin(e, "module_api") && (n == 1 || n == 2);
    if (info || api) {
        AstExpr *a = e->builtin.args[0];
        const DzLocal *l = a->kind == EXPR_IDENT ? local_named(d, a->ident.name, a->ident.name_len) : nullptr;
        AstExpr *h = a;
        // A local holding a module already is the handle; another argument is registered and
        // fetched through `__ct_module_ref`.
        if (!l || l->kind != LOCAL_MODULE) {
            i64 r = ct_handle_arg_add(a, d.x->module, nullptr, api ? 1 : 0);
            if (r < 0) {
                d.ok = false;
                return nullptr;
            }
            h = call_n(d, "__ct_module_ref", a->pos, {int_lit(d, r, a->pos)});
        }
        if (info) return call_n(d, "__ct_moduleinfo", e->pos, {h});
        // Without a second argument the whole interface is asked for, and that has an intrinsic of
        // its own.
        if (n == 1) return call_n(d, "__ct_module_api_all", e->pos, {h});
        return call_n(d, "__ct_module_api", e->pos, {h, expr(d, e->builtin.args[1])});
    }
    static const char *const kTypeBuiltins[] = {"typeof", "has_field", "has_method", "inner_type", "field_type",
                                                "moduleinfo", "module_api"};
    // The branches above return for each accepted count of these names, so meeting one here means
    // the count was wrong.
    for (const char *name : kTypeBuiltins)
        if (is_builtin(e, name)) {
            ct_errorf_once(d, e->pos, "wrong number of arguments to @%s", name);
            return nullptr;
        }
    // Other builtins keep their name, and only their arguments are rewritten.
    bool changed = false;
    AstExpr **args = exprs(d, e->builtin.args, n, &changed);
    if (!changed) return e;
    AstExpr *c = copy_of(d, e);
    if (c) c->builtin.args = args;
    return c;
}

// Returns the same node if nothing below it changed, a copy if something did, and null on failure.
// Callers compare pointers to learn whether they must copy too, so a change deep down copies just
// the path up to the root.
AstExpr *expr_inner(Dz &d, AstExpr *e) {
    switch (e->kind) {
    case EXPR_INT: case EXPR_FLOAT: case EXPR_STRING: case EXPR_COLOR: case EXPR_BOOL: case EXPR_NULL:
        return e;
    // A local stays a name, even one holding a type, as its value is at hand when the code runs. A
    // type's name becomes a type value.
    case EXPR_IDENT: return is_type(d, e) && !local_named(d, e->ident.name, e->ident.name_len) ? type_value(d, e) : e;
    case EXPR_TYPE_EXPR: return type_value(d, e);
    case EXPR_PIPE: case EXPR_ASYNC_CALL: case EXPR_ERROR:
        refuse(d, e->pos, "this expression cannot run at compile time");
        return nullptr;
    case EXPR_BUILTIN: return builtin(d, e);
    default: break;
    }
    AstExpr *c = nullptr;
    // Optional children may be null and stay null, so a null result alone does not mean failure;
    // the cases below test d.ok.
    auto sub = [&](AstExpr *old) -> AstExpr * { return old ? expr(d, old) : nullptr; };
    // Makes the copy at the first change and hands out the same one afterwards. Null means memory
    // ran out, and `ok` is then false.
    auto cow = [&]() -> AstExpr * {
        if (!c) c = copy_of(d, e);
        return c;
    };
    switch (e->kind) {
    case EXPR_BINARY: {
        AstExpr *l = sub(e->binary.left), *r = sub(e->binary.right);
        if (d.ok && (l != e->binary.left || r != e->binary.right) && cow()) {
            c->binary.left = l;
            c->binary.right = r;
        }
        break;
    }
    case EXPR_UNARY: {
        // This must come before the operand is rewritten: once `T` in `*T` has become a call, the
        // expression no longer looks like a type.
        if (is_type(d, e)) return type_value(d, e);
        AstExpr *o = sub(e->unary.operand);
        if (d.ok && o != e->unary.operand && cow()) c->unary.operand = o;
        break;
    }
    case EXPR_CALL: {
        // These special names are tested before the general call handling, which would rewrite
        // their arguments as plain expressions.
        if (e->call.callee && e->call.callee->kind == EXPR_IDENT && e->call.arg_count == 2 &&
            text_eq(e->call.callee->ident.name, e->call.callee->ident.name_len, "__ct_put"))
            return put_call(d, e);
        // The parser made @assert(c) a test of c calling this on failure: at compile time
        // the failure is the intrinsic's.
        if (e->call.callee && e->call.callee->kind == EXPR_IDENT && e->call.callee->ident.name_len == 17 &&
            std::memcmp(e->call.callee->ident.name, "__vkt_assert_code", 17) == 0) {
            AstExpr **args = vesk_arena_new_array<AstExpr *>(d.x->arena, 1);
            AstExpr *no = ast_expr_new(d.x->arena, EXPR_BOOL, e->pos);
            if (!args || !no) {
                d.ok = false;
                return nullptr;
            }
            // The condition was tested by the code around this call, so reaching it already means
            // failure; the intrinsic gets a bool literal in place of the condition.
            args[0] = no;
            return call(d, "__ct_assert", e->pos, args, 1);
        }
        // x.has_attr(A): whether the uses x carries hold the attribute A.
        if (const AstExpr *cf = e->call.callee; cf && cf->kind == EXPR_FIELD && e->call.arg_count == 1 &&
                                                text_eq(cf->field.name, cf->field.name_len, "has_attr")) {
            // A local holding an attribute is the handle itself.
            AstExpr *arg = e->call.args[0];
            const DzLocal *l = arg->kind == EXPR_IDENT ? local_named(d, arg->ident.name, arg->ident.name_len) : nullptr;
            bool held = l && l->kind == LOCAL_ATTR;
            AstExpr *set = ast_expr_new(d.x->arena, EXPR_FIELD, cf->pos);
            // No number is needed for a held attribute, and 0 only keeps the failure test below
            // quiet.
            i64 r = held ? 0 : ct_handle_arg_add(arg, d.x->module);
            if (!set || r < 0) {
                d.ok = false;
                return nullptr;
            }
            // The receiver stays an expression, and the field `__attrs` is read from it:
            // `x.has_attr(A)` becomes `__ct_has_attr(x.__attrs, ref)`.
            set->field.object = sub(cf->field.object);
            set->field.name = "__attrs";
            set->field.name_len = 7;
            AstExpr *a = held ? arg : call_n(d, "__ct_attr_ref", arg->pos, {int_lit(d, r, e->pos)});
            return d.ok ? call_n(d, "__ct_has_attr", e->pos, {set, a}) : nullptr;
        }
        // x.attr(A): the arguments of the use of A that x carries, as a record of A's parameters.
        if (const AstExpr *cf = e->call.callee; cf && cf->kind == EXPR_FIELD && e->call.arg_count == 1 &&
                                                text_eq(cf->field.name, cf->field.name_len, "attr")) {
            const AstExpr *a = e->call.args[0];
            const AstAttrDecl *decl = nullptr;
            // The attribute must be known now, because the record's fields come from its
            // declaration. A local holding an attribute finds no declaration and goes on to the
            // general call handling.
            if (a->kind == EXPR_IDENT && !local_named(d, a->ident.name, a->ident.name_len))
                decl = find_attr_decl(d.x->module, nullptr, 0, a->ident.name, a->ident.name_len);
            else if (a->kind == EXPR_FIELD && a->field.object && a->field.object->kind == EXPR_IDENT)
                decl = find_attr_decl(d.x->module, a->field.object->ident.name, a->field.object->ident.name_len, a->field.name,
                                      a->field.name_len);
            if (decl) {
                // Each declaration is read through a getter function, since the type of the result
                // depends on the attribute's parameters.
                const CtAttrGetter *g = ct_attr_getter(d.x, decl, d.x->module);
                AstExpr *set = ast_expr_new(d.x->arena, EXPR_FIELD, cf->pos);
                i64 r = ct_handle_arg_add(a, d.x->module);
                if (!g || !set || r < 0) {
                    // The message is given only if nothing was reported before; the other failures
                    // are left as plain failure.
                    if (d.ok && !g) refuse(d, e->pos, "attr() cannot read this attribute's parameters at compile time");
                    d.ok = false;
                    return nullptr;
                }
                set->field.object = sub(cf->field.object);
                set->field.name = "__attrs";
                set->field.name_len = 7;
                AstExpr *h = call_n(d, "__ct_attr_ref", a->pos, {int_lit(d, r, e->pos)});
                return d.ok ? call_n(d, g->fn->name, e->pos, {set, h}) : nullptr;
            }
        }
        // A call through a function a local holds: a function parameter of the function being
        // rewritten is called at the address its handle gives, `__ctfp_f`; any other is refused.
        if (const AstExpr *cf = e->call.callee; cf && cf->kind == EXPR_IDENT) {
            const DzLocal *l = local_named(d, cf->ident.name, cf->ident.name_len);
            if (l && l->kind == LOCAL_FN) {
                // Parameters are pushed first and in order, so the position in the stack is also
                // the parameter's index. The name is compared as well, because a nameless
                // parameter is not pushed and shifts those after it.
                u32 at = u32(l - d.locals);
                bool param = d.fn && at < d.fn->param_count && at < 64 && d.fn->params[at].type &&
                             d.fn->params[at].type->kind == TYPE_FNPTR &&
                             same(d.fn->params[at].name, d.fn->params[at].name_len, cf->ident.name, cf->ident.name_len);
                // A signature that names a type parameter has no single machine-level form, so
                // such a call is refused below. Without `T` in its signature, `f: fn(i64)` can be
                // called.
                const AstParam *tp = param ? sig_type_param(d.fn, d.fn->params[at].type) : nullptr;
                int n = int(cf->ident.name_len);
                if (param && !tp) {
                    // Tells the caller of dz_fn_body which parameters need a callable address; the
                    // limit of 64 above keeps this index within the array.
                    if (d.called) d.called[at] = 1;
                    char *name = static_cast<char *>(vesk_arena_alloc(d.x->arena, cf->ident.name_len + 8, 1));
                    AstExpr *callee = name ? ident_n(d, name, cf->ident.name_len + 7, cf->pos) : nullptr;
                    bool changed = false;
                    AstExpr **args = exprs(d, e->call.args, e->call.arg_count, &changed);
                    if (!callee || !d.ok || !cow()) {
                        d.ok = false;
                        return nullptr;
                    }
                    // The identifier was made with this pointer before the text was filled in. The
                    // buffer has 8 extra bytes: seven for the prefix and one for the terminator,
                    // so `cb` becomes `__ctfp_cb` with length 9.
                    std::memcpy(name, "__ctfp_", 7);
                    std::memcpy(name + 7, cf->ident.name, cf->ident.name_len);
                    name[cf->ident.name_len + 7] = 0;
                    c->call.callee = callee;
                    c->call.args = args;
                    return c;
                }
                if (tp)
                    refuse(d, e->pos,
                           arena_fmt(d.x->arena,
                                     "'%.*s' cannot be called in @vesk code: its type names '%.*s', a type parameter, and a "
                                     "@vesk fn is compiled once, not for each '%.*s' (emit the call: `@emit fn ... { %.*s(...); }`)",
                                     n, cf->ident.name, int(tp->name_len), tp->name, int(tp->name_len), tp->name, n,
                                     cf->ident.name));
                else
                    refuse(d, e->pos,
                           arena_fmt(d.x->arena,
                                     "'%.*s' is a runtime function; @vesk code cannot call it (emit the call: `@emit fn ... { "
                                     "%.*s(...); }`)",
                                     n, cf->ident.name, n, cf->ident.name));
                return nullptr;
            }
        }
        // m.f of an import names its stub in the unit: the callee stays as written.
        bool imported = imported_generator(d, e->call.callee) != nullptr;
        // An identifier callee is kept too, because rewriting it could turn a name into a type
        // value. Only a computed callee is rewritten.
        AstExpr *f = e->call.callee && e->call.callee->kind != EXPR_IDENT && !imported ? sub(e->call.callee) : e->call.callee;
        bool changed = false;
        AstExpr **args = e->call.args;
        AstFn *g = ct_callee(d, e->call.callee);
        if (g) {
            // A parameter of type `type` takes a type argument; the others take expressions.
            args = vesk_arena_new_array<AstExpr *>(d.x->arena, e->call.arg_count ? e->call.arg_count : 1);
            if (!args) {
                d.ok = false;
                return nullptr;
            }
            // The argument's path is chosen by the parameter's declared type, so the same name may
            // travel as a function handle, a module handle, a type value or an ordinary
            // expression.
            for (u32 i = 0; i < e->call.arg_count && d.ok; i++) {
                const AstParam *p = i < g->param_count ? &g->params[i] : nullptr;
                // A named argument is matched by name and not by position. With `g(b: 1, a: 2)`
                // the first argument is checked against b. An unmatched name leaves p null, and
                // the argument is rewritten as a plain expression.
                if (e->call.arg_names && e->call.arg_names[i]) {
                    p = nullptr;
                    for (u32 k = 0; k < g->param_count; k++)
                        if (same(g->params[k].name, g->params[k].name_len, e->call.arg_names[i], e->call.arg_name_lens[i])) p = &g->params[k];
                }
                AstExpr *a = e->call.args[i];
                const DzLocal *l = a->kind == EXPR_IDENT ? local_named(d, a->ident.name, a->ident.name_len) : nullptr;
                u32 pi = p ? u32(p - g->params) : 0;
                if (p && p->type && p->type->kind == TYPE_FNPTR) {
                    // A function travels as a handle, checked against the parameter when the
                    // generator is entered.
                    i64 r = l && l->kind == LOCAL_FN ? 0 : ct_handle_arg_add(a, d.x->module, g, pi);
                    if (r < 0) d.ok = false;
                    args[i] = l && l->kind == LOCAL_FN ? a : call_n(d, "__ct_fn_ref", a->pos, {int_lit(d, r, a->pos)});
                } else if (p && (tref_kind(p->type) == LOCAL_MODULE || tref_kind(p->type) == LOCAL_ATTR) &&
                           !(l && l->kind == LOCAL_FN)) {
                    // A module or an attribute travels as a handle; a local holding one is one.
                    u8 kind = tref_kind(p->type);
                    i64 r = l && l->kind == kind ? 0 : ct_handle_arg_add(a, d.x->module, g, pi);
                    if (r < 0) d.ok = false;
                    args[i] = l && l->kind == kind ? a
                                                   : call_n(d, kind == LOCAL_MODULE ? "__ct_module_ref" : "__ct_attr_ref", a->pos,
                                                            {int_lit(d, r, a->pos)});
                } else if (p && l && l->kind == LOCAL_FN) {
                    int pn = int(p->name_len);
                    refuse(d, a->pos,
                           arena_fmt(d.x->arena, "parameter '%.*s' of '%.*s' is not a function parameter (declare it as `%.*s: fn(...)`)",
                                     pn, p->name, int(g->name_len), g->name, pn, p->name));
                } else {
                    args[i] = p && tref_kind(p->type) == LOCAL_TYPE ? type_arg(d, a) : expr(d, a);
                }
            }
            // The argument array is new in any case, so the call node is copied even if no
            // argument differs.
            changed = true;
        } else {
            args = exprs(d, e->call.args, e->call.arg_count, &changed);
        }
        if (d.ok && (changed || f != e->call.callee) && cow()) {
            c->call.callee = f;
            c->call.args = args;
        }
        break;
    }
    case EXPR_INDEX: {
        AstExpr *o = sub(e->index.object), *i = sub(e->index.index);
        if (d.ok && (o != e->index.object || i != e->index.index) && cow()) {
            c->index.object = o;
            c->index.index = i;
        }
        break;
    }
    case EXPR_FIELD: {
        // `M.T` is a type as a whole and must be recognised before its object is looked at on its
        // own.
        if (is_type(d, e)) return type_value(d, e);
        // An identifier object is a name as written (an enum, a module, a local), and so is a
        // type of an imported module whose member is read (b.Kind.B is a variant).
        const AstExpr *object = e->field.object;
        bool written = object && (object->kind == EXPR_IDENT || (object->kind == EXPR_FIELD && is_type(d, object)));
        // Rewriting the object in these cases would replace the enum or type by a type value, and
        // the member could no longer be looked up in it.
        AstExpr *o = written ? e->field.object : sub(e->field.object);
        if (d.ok && o != e->field.object && cow()) c->field.object = o;
        break;
    }
    case EXPR_CAST:
    case EXPR_IS: {
        AstExpr *o = sub(e->cast.expr);
        if (d.ok && o != e->cast.expr && cow()) c->cast.expr = o;
        break;
    }
    case EXPR_UNWRAP: {
        AstExpr *o = sub(e->unwrap.operand);
        if (d.ok && o != e->unwrap.operand && cow()) c->unwrap.operand = o;
        break;
    }
    case EXPR_OR_RETURN: {
        AstExpr *o = sub(e->or_return.expr), *r = sub(e->or_return.return_val);
        if (d.ok && (o != e->or_return.expr || r != e->or_return.return_val) && cow()) {
            c->or_return.expr = o;
            c->or_return.return_val = r;
        }
        break;
    }
    case EXPR_OR_BLOCK: {
        // The block sees the locals around it, and the error as `err`.
        AstExpr *o = sub(e->or_block.expr);
        u32 scope = d.local_count;
        push_local(d, "err", 3, LOCAL_VALUE);
        AstStmt *b = e->or_block.block && d.ok ? stmts(d, e->or_block.block) : nullptr;
        d.local_count = scope;
        // The block had statements, so a null result can only mean failure here.
        if (e->or_block.block && !b) d.ok = false;
        if (d.ok && (o != e->or_block.expr || b != e->or_block.block) && cow()) {
            c->or_block.expr = o;
            c->or_block.block = b;
        }
        break;
    }
    case EXPR_STRUCT_LIT: {
        AstFieldInit *fields = e->struct_lit.fields;
        for (u32 i = 0; i < e->struct_lit.field_count && d.ok; i++) {
            AstExpr *v = sub(e->struct_lit.fields[i].value);
            if (v == e->struct_lit.fields[i].value) continue;
            // The field array is copied once, at the first changed value; names and unchanged
            // values are taken over with it.
            if (fields == e->struct_lit.fields) {
                fields = vesk_arena_new_array<AstFieldInit>(d.x->arena, e->struct_lit.field_count);
                if (!fields) {
                    d.ok = false;
                    break;
                }
                std::memcpy(fields, e->struct_lit.fields, sizeof(AstFieldInit) * e->struct_lit.field_count);
            }
            fields[i].value = v;
        }
        if (d.ok && fields != e->struct_lit.fields && cow()) c->struct_lit.fields = fields;
        break;
    }
    case EXPR_INTERP: {
        AstExpr **parts = e->interp.parts;
        for (u32 i = 0; i < e->interp.part_count && d.ok; i++) {
            // Odd positions hold values and may need a name intrinsic; even ones hold literal text
            // and stay as they are.
            AstExpr *n = i % 2 ? text_part(d, e->interp.parts[i]) : e->interp.parts[i];
            if (n == e->interp.parts[i] || !d.ok) continue;
            if (parts == e->interp.parts) {
                parts = vesk_arena_new_array<AstExpr *>(d.x->arena, e->interp.part_count);
                if (!parts) {
                    d.ok = false;
                    break;
                }
                std::memcpy(parts, e->interp.parts, sizeof(AstExpr *) * e->interp.part_count);
            }
            parts[i] = n;
        }
        if (d.ok && parts != e->interp.parts && cow()) c->interp.parts = parts;
        break;
    }
    case EXPR_ARRAY_LIT: {
        bool changed = false;
        AstExpr **elems = exprs(d, e->array_lit.elems, e->array_lit.elem_count, &changed);
        if (d.ok && changed && cow()) c->array_lit.elems = elems;
        break;
    }
    case EXPR_DISPATCH: {
        AstExpr *o = sub(e->dispatch.object);
        bool changed = false;
        AstExpr **args = exprs(d, e->dispatch.args, e->dispatch.arg_count, &changed);
        if (d.ok && (changed || o != e->dispatch.object) && cow()) {
            c->dispatch.object = o;
            c->dispatch.args = args;
        }
        break;
    }
    case EXPR_IF_EXPR: {
        AstExpr *k = sub(e->if_expr.cond), *t = sub(e->if_expr.then), *f = sub(e->if_expr.else_);
        if (d.ok && (k != e->if_expr.cond || t != e->if_expr.then || f != e->if_expr.else_) && cow()) {
            c->if_expr.cond = k;
            c->if_expr.then = t;
            c->if_expr.else_ = f;
        }
        break;
    }
    default: break;
    }
    // Partly rewritten children are dropped on failure. They live in the arena, so nothing has to
    // be released.
    if (!d.ok) return nullptr;
    return c ? c : e;
}

AstExpr *expr(Dz &d, AstExpr *e) {
    // After a failure the input comes back unchanged and no further work is done, so callers must
    // look at d.ok and not only at the pointer.
    if (!e || !d.ok) return e;
    // The counter is lowered on both ways out, the refusal included, so it always matches the real
    // nesting.
    if (++d.depth > kMaxNesting) {
        refuse(d, e->pos, "compile-time code nests too deep (max 4096)");
        d.depth--;
        return nullptr;
    }
    AstExpr *out = expr_inner(d, e);
    d.depth--;
    return out;
}

AstStmt *stmt(Dz &d, AstStmt *s);
AstStmt *ct_match(Dz &d, AstStmt *s);

AstStmt *stmts(Dz &d, AstStmt *list) {
    // The locals a list declares go out of scope at its end.
    u32 scope = d.local_count;
    AstStmt *head = nullptr, *tail = nullptr;
    for (AstStmt *s = list; s && d.ok; s = s->next) {
        // Every statement is a copy: the desugared list has links of its own.
        AstStmt *c = stmt(d, s);
        if (!d.ok) return nullptr;
        // stmt_inner copies the whole node, its link included, so the copy would still lead into
        // the original list without this.
        c->next = nullptr;
        if (tail) tail->next = c;
        else head = c;
        tail = c;
    }
    d.local_count = scope;
    return d.ok ? head : nullptr;
}

// A comptime match chooses its arm when the code runs: a block of the arm's number and one
// `if` per arm comparing it.
AstStmt *ct_match(Dz &d, AstStmt *s) {
    Arena *a = d.x->arena;
    // The original statement is registered, not a rewritten one, and its number goes to
    // `__ct_match_sel`, which gives back the arm's index.
    i64 k = ct_point_add(s, d.x->module);
    if (k < 0) {
        d.ok = false;
        return nullptr;
    }
    char name[32];
    int n = std::snprintf(name, sizeof name, "__ctm%lld", static_cast<long long>(k));
    const char *text = ast_text_copy(a, name, u32(n));
    AstStmt *block = vesk_arena_new<AstStmt>(a);
    AstStmt *let = vesk_arena_new<AstStmt>(a);
    TypeRef *i64t = vesk_arena_new<TypeRef>(a);
    if (!text || !block || !let || !i64t) {
        d.ok = false;
        return nullptr;
    }
    i64t->kind = TYPE_PRIM;
    i64t->pos = s->pos;
    i64t->prim.prim = TOK_KW_I64;
    let->kind = STMT_LET;
    let->pos = s->pos;
    let->let.name = text;
    let->let.name_len = u32(n);
    let->let.type = i64t;
    // For point 3 with two arms the result is `{ let __ctm3: i64 = __ct_match_sel(3, value); if
    // __ctm3 == 0 {...} if __ctm3 == 1 {...} }`. The value is evaluated once, and as each number
    // occurs in one test, at most one arm runs.
    let->let.init = call_n(d, "__ct_match_sel", s->pos, {int_lit(d, k, s->pos), type_arg(d, s->ct_match.value)});
    block->kind = STMT_BLOCK;
    block->pos = s->pos;
    block->block.stmts = let;
    AstStmt *tail = let;
    for (u32 i = 0; i < s->ct_match.arm_count && d.ok; i++) {
        AstStmt *arm = vesk_arena_new<AstStmt>(a);
        AstExpr *cmp = ast_expr_new(a, EXPR_BINARY, s->pos);
        if (!arm || !cmp) {
            d.ok = false;
            return nullptr;
        }
        cmp->binary.op = TOK_EQEQ;
        cmp->binary.left = ident_n(d, text, u32(n), s->pos);
        cmp->binary.right = int_lit(d, i64(i), s->pos);
        arm->kind = STMT_IF;
        arm->pos = s->pos;
        arm->if_.cond = cmp;
        AstStmt *body = s->ct_match.arms[i].body;
        // An arm without a body still gets its `if`, with nothing to run, so the numbering follows
        // the arms as written.
        arm->if_.then = body ? stmt(d, body) : nullptr;
        if (body && !arm->if_.then) return nullptr;
        tail->next = arm;
        tail = arm;
    }
    return d.ok ? block : nullptr;
}

// A loop with an index counts it in a variable of its own: a block of `var i: i64 = 0;` and the
// loop without the index, whose body begins with `defer i = i + 1;` (so `continue` counts too).
AstStmt *counted_for(Dz &d, AstStmt *loop) {
    // The loop passed in is stmt_inner's own copy with an already rewritten body, so it may be
    // changed in place. `for x, i in xs { f(i); }` becomes `{ var i: i64 = 0; for x in xs { defer
    // i = i + 1; f(i); } }`.
    Arena *a = d.x->arena;
    SrcPos pos = loop->pos;
    AstStmt *block = vesk_arena_new<AstStmt>(a), *var = vesk_arena_new<AstStmt>(a);
    AstStmt *body = vesk_arena_new<AstStmt>(a), *defer = vesk_arena_new<AstStmt>(a), *step = vesk_arena_new<AstStmt>(a);
    TypeRef *i64t = vesk_arena_new<TypeRef>(a);
    AstExpr *sum = ast_expr_new(a, EXPR_BINARY, pos);
    AstExpr *target = ident_n(d, loop->for_.idx, loop->for_.idx_len, pos);
    AstExpr *left = ident_n(d, loop->for_.idx, loop->for_.idx_len, pos);
    AstExpr *zero = int_lit(d, 0, pos), *one = int_lit(d, 1, pos);
    if (!block || !var || !body || !defer || !step || !i64t || !sum || !d.ok) {
        d.ok = false;
        return nullptr;
    }
    i64t->kind = TYPE_PRIM;
    i64t->pos = pos;
    i64t->prim.prim = TOK_KW_I64;
    var->kind = STMT_VAR;
    var->pos = pos;
    var->let.name = loop->for_.idx;
    var->let.name_len = loop->for_.idx_len;
    var->let.type = i64t;
    var->let.init = zero;
    sum->binary.op = TOK_PLUS;
    sum->binary.left = left;
    sum->binary.right = one;
    step->kind = STMT_ASSIGN;
    step->pos = pos;
    step->assign.op = TOK_EQ;
    step->assign.target = target;
    step->assign.value = sum;
    defer->kind = STMT_DEFER;
    defer->pos = pos;
    defer->defer.stmt = step;
    AstStmt *inner = loop->for_.body;
    // The statements are taken out of their block and put behind the defer, so that both stand in
    // the same block and the step runs at the end of each pass.
    defer->next = inner && inner->kind == STMT_BLOCK ? inner->block.stmts : inner;
    body->kind = STMT_BLOCK;
    body->pos = inner ? inner->pos : pos;
    body->block.stmts = defer;
    loop->for_.body = body;
    // The index is now an ordinary variable; leaving it on the loop would declare it a second time
    // inside.
    loop->for_.idx = nullptr;
    loop->for_.idx_len = 0;
    loop->next = nullptr;
    var->next = loop;
    block->kind = STMT_BLOCK;
    block->pos = pos;
    block->block.stmts = var;
    return block;
}

AstStmt *stmt_inner(Dz &d, AstStmt *s) {
    // The copy starts with all fields of the original, and each case replaces only the parts that
    // hold code. It is made for every statement, since the new list needs links of its own.
    AstStmt *c = vesk_arena_new<AstStmt>(d.x->arena);
    if (!c) {
        d.ok = false;
        return nullptr;
    }
    *c = *s;
    auto block = [&](AstStmt *b) -> AstStmt * { return b ? stmt(d, b) : nullptr; };
    switch (s->kind) {
    case STMT_EXPR:
        // The typed report needs a variable and so a block, which is possible only where the call
        // stands as a whole statement.
        if (put_typed(d, s)) return put_block(d, s);
        c->expr.expr = expr(d, s->expr.expr);
        break;
    case STMT_LET:
    case STMT_VAR:
    case STMT_CONST: {
        // The initialiser is rewritten before the name is pushed, so in `let x = x + 1;` the right
        // side still means the outer x.
        c->let.init = expr(d, s->let.init);
        u8 kind = tref_kind(s->let.type);
        const AstExpr *init = s->let.init;
        if (!s->let.type && init) {
            const DzLocal *l = init->kind == EXPR_IDENT ? local_named(d, init->ident.name, init->ident.name_len) : nullptr;
            // Without a written type the kind follows the initialiser as written: another local
            // passes its kind on, so `let g = f;` with a function parameter f makes g a function
            // local. A type gives LOCAL_TYPE, and the rest is a value.
            kind = l ? l->kind : is_type(d, init) ? u8(LOCAL_TYPE) : u8(LOCAL_VALUE);
        }
        push_local(d, s->let.name, s->let.name_len, kind);
        break;
    }
    case STMT_RETURN: c->return_.value = expr(d, s->return_.value); break;
    case STMT_IF:
        // At compile time a comptime if is an if: its condition is known when the code runs.
        c->if_.comptime = 0;
        c->if_.cond = expr(d, s->if_.cond);
        c->if_.then = block(s->if_.then);
        c->if_.else_ = block(s->if_.else_);
        break;
    case STMT_WHILE:
        c->while_.cond = expr(d, s->while_.cond);
        c->while_.body = block(s->while_.body);
        break;
    case STMT_FOR:
        c->for_.comptime = 0;
        // The iterable is rewritten outside the scope of the loop's own names.
        c->for_.iterable = expr(d, s->for_.iterable);
        {
            u32 scope = d.local_count;
            const AstExpr *it = s->for_.iterable;
            // A loop over a list of types, such as `[i32, f64]`, makes its variable a type local.
            // The first element decides for the whole list.
            bool types = it && it->kind == EXPR_ARRAY_LIT && it->array_lit.elem_count && is_type(d, it->array_lit.elems[0]);
            push_local(d, s->for_.var, s->for_.var_len, types ? LOCAL_TYPE : LOCAL_VALUE);
            push_local(d, s->for_.idx, s->for_.idx_len, LOCAL_VALUE);
            c->for_.body = block(s->for_.body);
            d.local_count = scope;
        }
        if (d.ok && c->for_.idx && c->for_.idx_len) return counted_for(d, c);
        break;
    case STMT_MATCH: {
        c->match.value = expr(d, s->match.value);
        // The arms sit in an array and not in a list, so a new array is needed before a body can
        // be replaced.
        AstMatchArm *arms = s->match.arm_count ? vesk_arena_new_array<AstMatchArm>(d.x->arena, s->match.arm_count) : nullptr;
        if (s->match.arm_count && !arms) {
            d.ok = false;
            break;
        }
        for (u32 i = 0; i < s->match.arm_count && d.ok; i++) {
            arms[i] = s->match.arms[i];
            arms[i].body = block(s->match.arms[i].body);
        }
        c->match.arms = arms;
        break;
    }
    case STMT_BLOCK: c->block.stmts = stmts(d, s->block.stmts); break;
    case STMT_DEFER:
    case STMT_ERRDEFER: c->defer.stmt = block(s->defer.stmt); break;
    case STMT_ASSIGN:
        c->assign.target = expr(d, s->assign.target);
        c->assign.value = expr(d, s->assign.value);
        break;
    case STMT_BREAK:
    case STMT_CONTINUE: break;
    // The copy made above is not used here, since ct_match builds a block from the original
    // statement.
    case STMT_CT_MATCH: return ct_match(d, s);
    case STMT_EMIT: {
        // The template becomes the statements that report its values, desugared in turn; the
        // function locals in scope go first, so that the template may call them by name.
        AstStmt *named = nullptr, **tail = &named;
        // One `__ct_named` call per function local, in order of declaration, links the registered
        // name to the handle the local holds.
        for (u32 i = 0; i < d.local_count && d.ok; i++) {
            const DzLocal &l = d.locals[i];
            if (l.kind != LOCAL_FN) continue;
            AstStmt *put = vesk_arena_new<AstStmt>(d.x->arena);
            if (!put) {
                d.ok = false;
                return nullptr;
            }
            put->kind = STMT_EXPR;
            put->pos = s->pos;
            i64 n = ct_named_add(l.name, l.len);
            put->expr.expr = call_n(d, "__ct_named", s->pos, {int_lit(d, n, s->pos), ident_n(d, l.name, l.len, s->pos)});
            *tail = put;
            tail = &put->next;
        }
        if (!d.ok) return nullptr;
        // The callback lets the producer ask which names are locals of the code around the
        // template. It must run while these locals are still in scope.
        AstStmt *produced = ct_emit_produce(d.x, s, dz_local_known, &d, named);
        if (!produced) {
            d.ok = false;
            return nullptr;
        }
        // What was produced still holds `__ct_put` calls and other compile-time forms, so it takes
        // the same way as written code.
        return stmt(d, produced);
    }
    case STMT_VESK_BLOCK:
        refuse(d, s->pos, "a @vesk block inside compile-time code never runs: it is compile-time code already");
        return nullptr;
    default: refuse(d, s->pos, "this statement cannot run at compile time"); return nullptr;
    }
    return d.ok ? c : nullptr;
}

AstStmt *stmt(Dz &d, AstStmt *s) {
    // Counts on the same depth as expr, so a block in an expression in a block adds up.
    if (++d.depth > kMaxNesting) {
        refuse(d, s->pos, "compile-time code nests too deep (max 4096)");
        d.depth--;
        return nullptr;
    }
    AstStmt *out = stmt_inner(d, s);
    d.depth--;
    return out;
}

}  // namespace

bool ct_format_call_add(CtExec *x, AstExpr *c) {
    if (x->format_count == x->format_cap) {
        u32 cap = x->format_cap ? x->format_cap * 2 : 64;
        void *grown = std::realloc(x->format_calls, sizeof(AstExpr *) * cap);
        // If growing fails, the old list is still intact and owned by x. The capacity starts at 64
        // and doubles.
        if (!grown) return false;
        x->format_calls = static_cast<AstExpr **>(grown);
        x->format_cap = cap;
    }
    x->format_calls[x->format_count++] = c;
    return true;
}

AstStmt *dz_stmts(CtExec *x, AstStmt *list) { return dz_fn_stmts(x, nullptr, list); }

AstStmt *dz_fn_stmts(CtExec *x, const AstFn *fn, AstStmt *list) { return dz_fn_body(x, fn, list, nullptr); }

// Null stands for failure but also for an empty list, so a caller that may pass an empty one has
// to tell them apart, as dz_entry does. The nodes stay in the arena; only the stack of locals is
// freed here.
AstStmt *dz_fn_body(CtExec *x, const AstFn *fn, AstStmt *list, u8 *called) {
    Dz d{x, 0, true, nullptr, 0, 0, fn, called};
    // The parameters must be the first locals pushed: a call through a function parameter finds
    // its index by the position in this stack.
    for (u32 i = 0; fn && i < fn->param_count; i++) push_local(d, fn->params[i].name, fn->params[i].name_len, tref_kind(fn->params[i].type));
    AstStmt *out = d.ok ? stmts(d, list) : nullptr;
    std::free(d.locals);
    return d.ok ? out : nullptr;
}

// Starts without locals or a function, so each name is taken from the module or its imports.
AstExpr *dz_expr(CtExec *x, AstExpr *e) {
    Dz d{x, 0, true, nullptr, 0, 0, nullptr, nullptr};
    AstExpr *out = expr(d, e);
    std::free(d.locals);
    return d.ok ? out : nullptr;
}

// Wraps a compile-time block or a constant's initialiser in a function without parameters, so that
// both are run the same way. The number makes the name unique: 7 gives `__ctentry_7`. Null means
// that a part could not be rewritten or memory ran out.
AstFn *dz_entry(CtExec *x, u32 number, AstStmt *block, AstConst *konst) {
    Arena *a = x->arena;
    SrcPos pos = konst ? konst->pos : block ? block->pos : SrcPos{};
    AstStmt *body = vesk_arena_new<AstStmt>(a);
    AstFn *fn = vesk_arena_new<AstFn>(a);
    if (!body || !fn) return nullptr;
    body->kind = STMT_BLOCK;
    body->pos = pos;
    if (konst) {
        // The value goes to the intrinsic as it is; __ct_result reads it by the const's type.
        AstExpr *value = konst->init ? dz_expr(x, konst->init) : nullptr;
        // A constant without an initialiser has nothing to run, so it gets no entry either.
        if (!value) return nullptr;
        Dz d{x, 0, true, nullptr, 0, 0, nullptr, nullptr};
        AstExpr **args = vesk_arena_new_array<AstExpr *>(a, 1);
        if (!args) return nullptr;
        args[0] = value;
        AstExpr *c = call(d, "__ct_result", konst->pos, args, 1);
        AstStmt *s = vesk_arena_new<AstStmt>(a);
        if (!c || !s) return nullptr;
        s->kind = STMT_EXPR;
        s->pos = konst->pos;
        s->expr.expr = c;
        body->block.stmts = s;
    } else {
        // For a block the statements inside are taken; any other statement is itself the list.
        AstStmt *list = block->kind == STMT_BLOCK || block->kind == STMT_VESK_BLOCK ? block->block.stmts : block;
        // An empty block is valid and gives an entry with an empty body. Inside this test a null
        // result from dz_stmts can therefore only mean failure.
        if (list) {
            body->block.stmts = dz_stmts(x, list);
            if (!body->block.stmts) return nullptr;
        }
    }
    char name[32];
    int n = std::snprintf(name, sizeof name, "__ctentry_%u", number);
    fn->name = ast_text_copy(a, name, u32(n));
    if (!fn->name) return nullptr;
    fn->name_len = u32(n);
    fn->pos = pos;
    fn->body = body;
    fn->comptime = 1;
    fn->unit_fn = 1;
    return fn;
}
