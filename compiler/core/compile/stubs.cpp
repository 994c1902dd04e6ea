#include "stubs.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "check/lookup.h"
#include "front/fold.h"
#include "front/token.h"

namespace {

constexpr u32 kXlDepthMax = 64;

// One import being stubbed: names in the target's declarations are rewritten into names the
// importer resolves.
struct XlCtx {
    ModuleRegistry *reg;
    AstModule *target;    // the imported module
    AstImport *imp;
    AstModule *importer;
    u32 depth;            // nesting of the type or expression being translated
    u8 failed;
};

bool same(const char *a, u32 an, const char *b, u32 bn) { return an == bn && (an == 0 || std::memcmp(a, b, an) == 0); }

bool has_qualifier(const char *name, u32 len) {
    for (u32 k = 0; k < len; k++)
        if (name[k] == '.' || name[k] == '~') return true;
    return false;
}

bool listed(const AstImport *imp, const char *name, u32 len) {
    for (u32 k = 0; k < imp->symbol_count; k++)
        if (same(imp->symbols[k].name, imp->symbols[k].name_len, name, len)) return true;
    return false;
}

void report(ModuleRegistry *reg, SrcPos pos, const char *message) {
    reg->stub_failed = 1;
    if (!reg->diag) return;
    Diag d{};
    d.severity = DIAG_ERROR;
    d.pos = pos;
    d.message = message;
    reg->diag(&d, reg->diag_user);
}

void xl_fail(XlCtx *x, SrcPos pos, const char *format, ...) {
    char detail[300];
    va_list args;
    va_start(args, format);
    std::vsnprintf(detail, sizeof detail, format, args);
    va_end(args);
    char text[600];
    std::snprintf(text, sizeof text, "internal error: a stub of \"%.*s\" for its importer: %s", int(x->imp->path_len),
                  x->imp->path, detail);
    x->failed = 1;
    report(x->reg, pos, text);
}

const char *kind_text(u32 kind) {
    static const char *const kTexts[] = {"nothing",  "a const",        "a function", "a module var", "a struct",     "an enum",
                                         "a tagged union", "a union", "a component", "a type alias", "an import"};
    return kind < 11 ? kTexts[kind] : "nothing";
}

// Local name, ".", "~" when hidden, name; NUL-terminated in the arena.
const char *stub_qname(Arena *arena, const char *local, u32 local_len, const char *name, u32 len, bool visible, u32 *out_len) {
    u32 n = local_len + 1 + (visible ? 0 : 1) + len;
    char *out = vesk_arena_new_array<char>(arena, n + 1);
    if (!out) return nullptr;
    std::memcpy(out, local, local_len);
    out[local_len] = '.';
    if (!visible) out[local_len + 1] = '~';
    std::memcpy(out + n - len, name, len);
    out[n] = 0;
    *out_len = n;
    return out;
}

u32 hidden_slot(const HiddenName *table, u32 cap, const void *origin) {
    u32 h = u32(((u64(reinterpret_cast<uintptr_t>(origin)) / 8) * 0x9e3779b97f4a7c15ull) >> 32) & (cap - 1);
    while (table[h].origin && table[h].origin != origin) h = (h + 1) & (cap - 1);
    return h;
}

bool hidden_taken(const ModuleRegistry *reg, const char *name, u32 len) {
    for (u32 k = 0; k < reg->hidden_cap; k++)
        if (reg->hidden[k].origin && same(reg->hidden[k].name, reg->hidden[k].len, name, len)) return true;
    return false;
}

// The one hidden name of an origin in this compile: the target's stem, ".~", its base name.
const char *hidden_qname(ModuleRegistry *reg, const AstModule *target, const void *origin, const char *name, u32 len,
                         u32 *out_len) {
    if (reg->hidden_cap) {
        const HiddenName &h = reg->hidden[hidden_slot(reg->hidden, reg->hidden_cap, origin)];
        if (h.origin) {
            *out_len = h.len;
            return h.name;
        }
    }
    if (reg->hidden_cap < 2 * reg->hidden_count + 2 || !reg->hidden_cap) {
        u32 cap = reg->hidden_cap ? reg->hidden_cap * 2 : 256;
        HiddenName *t = vesk_arena_new_array<HiddenName>(reg->arena, cap);
        if (!t) return nullptr;
        for (u32 k = 0; k < reg->hidden_cap; k++)
            if (reg->hidden[k].origin) t[hidden_slot(t, cap, reg->hidden[k].origin)] = reg->hidden[k];
        reg->hidden = t;
        reg->hidden_cap = cap;
    }
    const char *base = name;
    u32 base_len = len;
    for (u32 k = 0; k < len; k++)
        if (name[k] == '.' || name[k] == '~') base = name + k + 1, base_len = len - k - 1;
    const char *stem = "m";
    u32 stem_len = 1;
    for (u32 k = 0; k < reg->count; k++)
        if (reg->modules[k].ast == target && reg->modules[k].path) {
            import_stem(reg->modules[k].path, reg->modules[k].path_len, &stem, &stem_len);
            break;
        }
    if (stem_len > 244) stem_len = 244;
    char buf[600];
    u32 n = 0;
    for (u32 k = 1;; k++) {
        int w = k >= 2 ? std::snprintf(buf, sizeof buf, "%.*s%u.~%.*s", int(stem_len), stem, k, int(base_len), base)
                       : std::snprintf(buf, sizeof buf, "%.*s.~%.*s", int(stem_len), stem, int(base_len), base);
        n = w < 0 ? 0 : u32(w) < sizeof buf ? u32(w) : u32(sizeof buf - 1);
        if (!hidden_taken(reg, buf, n)) break;
    }
    char *copy = vesk_arena_new_array<char>(reg->arena, n + 1);
    if (!copy) return nullptr;
    std::memcpy(copy, buf, n + 1);
    reg->hidden[hidden_slot(reg->hidden, reg->hidden_cap, origin)] = HiddenName{origin, copy, n};
    reg->hidden_count++;
    *out_len = n;
    return copy;
}

// The name of a struct, enum or tagged-union stub, and whether it is hidden.
const char *stub_type_name(XlCtx *x, const void *origin, const char *name, u32 len, bool pub, bool *hidden, u32 *out_len) {
    const AstImport *imp = x->imp;
    *hidden = false;
    if (pub && imp->symbol_count && listed(imp, name, len)) {
        *out_len = len;
        return name;
    }
    if (!imp->symbol_count && pub && !has_qualifier(name, len))
        return stub_qname(x->reg->arena, imp->local, imp->local_len, name, len, true, out_len);
    *hidden = true;
    return hidden_qname(x->reg, x->target, origin, name, len, out_len);
}

// The importer's name of a declaration of the target, or null when it has no stub of it.
const char *xl_decl_name(XlCtx *x, DeclRef r, const char *name, u32 len, u32 *out_len) {
    bool hidden;
    switch (r.kind) {
    case DECL_STRUCT: {
        auto *s = static_cast<AstStruct *>(r.decl);
        return stub_type_name(x, s->stub_origin ? s->stub_origin : s, name, len, s->pub, &hidden, out_len);
    }
    case DECL_ENUM: {
        auto *e = static_cast<AstEnum *>(r.decl);
        return stub_type_name(x, e->stub_origin ? e->stub_origin : e, name, len, e->pub, &hidden, out_len);
    }
    case DECL_TAGGED: {
        auto *t = static_cast<AstTagged *>(r.decl);
        return stub_type_name(x, t->stub_origin ? t->stub_origin : t, name, len, t->pub, &hidden, out_len);
    }
    case DECL_ALIAS: {
        auto *a = static_cast<AstAlias *>(r.decl);
        if (a->stub_origin || !a->pub) return nullptr;
        if (x->imp->symbol_count && listed(x->imp, name, len)) {
            *out_len = len;
            return name;
        }
        return stub_qname(x->reg->arena, x->imp->local, x->imp->local_len, name, len, !x->imp->symbol_count, out_len);
    }
    default: return nullptr;
    }
}

TypeRef *copy_type(Arena *arena, const TypeRef *t) {
    TypeRef *c = vesk_arena_new<TypeRef>(arena);
    if (c) *c = *t;
    return c;
}

TypeRef *xl_type(XlCtx *x, TypeRef *t);

// The translated types of a list: the same array when none changed.
TypeRef **xl_types(XlCtx *x, TypeRef **list, u32 count, bool *changed) {
    TypeRef **out = list;
    for (u32 i = 0; i < count; i++) {
        TypeRef *n = xl_type(x, list[i]);
        if (n == list[i]) continue;
        if (out == list) {
            out = vesk_arena_new_array<TypeRef *>(x->reg->arena, count);
            if (!out) return list;
            std::memcpy(out, list, sizeof(TypeRef *) * count);
        }
        out[i] = n;
        *changed = true;
    }
    return out;
}

// An array's length as an integer literal of the target's constant value.
AstExpr *xl_array_size(XlCtx *x, AstExpr *size) {
    if (!size || size->kind == EXPR_INT) return size;
    i64 value = 0;
    bool known = size->kind == EXPR_IDENT && vesk_const_int_value(x->target, size, &value);
    if (!known) {
        char text[256];
        u32 n = 0, matched = 0;
        if (vesk_expr_dotted(size, text, sizeof text, &n)) {
            DeclRef r = vesk_module_resolve(x->target, text, n, &matched);
            const AstConst *c = r.kind == DECL_CONST && matched == n ? static_cast<const AstConst *>(r.decl) : nullptr;
            if (c && c->init && c->init->kind == EXPR_INT) value = i64(c->init->int_lit.value), known = true;
        }
    }
    if (!known) {
        xl_fail(x, size->pos, "an array size that is not an integer constant");
        return size;
    }
    AstExpr *lit = vesk_arena_new<AstExpr>(x->reg->arena);
    if (!lit) return size;
    lit->kind = EXPR_INT;
    lit->pos = size->pos;
    lit->int_lit.value = decltype(lit->int_lit.value)(value);
    return lit;
}

TypeRef *xl_named(XlCtx *x, TypeRef *t) {
    const char *name = t->named.name;
    u32 len = t->named.name_len;
    DeclRef r = vesk_module_lookup(x->target, name, len);
    if (r.kind == DECL_NONE) {
        xl_fail(x, t->pos, "the type '%.*s' names nothing of the target", int(len), name);
        return t;
    }
    u32 n = 0;
    const char *stub = xl_decl_name(x, r, name, len, &n);
    if (!stub && r.kind == DECL_ALIAS) return xl_type(x, static_cast<AstAlias *>(r.decl)->type);
    if (stub) {
        if (same(stub, n, name, len)) return t;
        TypeRef *c = copy_type(x->reg->arena, t);
        if (!c) return t;
        c->named.name = stub;
        c->named.name_len = n;
        return c;
    }
    if (r.kind == DECL_COMPONENT && !static_cast<AstComponent *>(r.decl)->pub) {
        char text[400];
        std::snprintf(text, sizeof text,
                      "'%.*s' is not pub in \"%.*s\": a pub declaration's type is used by another module, so it must be pub too",
                      int(len), name, int(x->imp->path_len), x->imp->path);
        x->failed = 1;
        report(x->reg, t->pos, text);
        return t;
    }
    xl_fail(x, t->pos, "the type '%.*s' is %s the importer has no stub of", int(len), name, kind_text(r.kind));
    return t;
}

TypeRef *xl_type(XlCtx *x, TypeRef *t) {
    if (!t) return t;
    if (x->depth >= kXlDepthMax) {
        xl_fail(x, t->pos, "a type nested too deep");
        return t;
    }
    x->depth++;
    TypeRef *out = t;
    switch (t->kind) {
    case TYPE_PTR: {
        TypeRef *n = xl_type(x, t->ptr.inner);
        if (n != t->ptr.inner && (out = copy_type(x->reg->arena, t))) out->ptr.inner = n;
        break;
    }
    case TYPE_SLICE: {
        TypeRef *n = xl_type(x, t->slice.elem);
        if (n != t->slice.elem && (out = copy_type(x->reg->arena, t))) out->slice.elem = n;
        break;
    }
    case TYPE_OPTIONAL: {
        TypeRef *n = xl_type(x, t->optional.inner);
        if (n != t->optional.inner && (out = copy_type(x->reg->arena, t))) out->optional.inner = n;
        break;
    }
    case TYPE_ARRAY: {
        TypeRef *n = xl_type(x, t->array.elem);
        AstExpr *size = xl_array_size(x, t->array.size);
        if ((n != t->array.elem || size != t->array.size) && (out = copy_type(x->reg->arena, t))) {
            out->array.elem = n;
            out->array.size = size;
        }
        break;
    }
    case TYPE_FALLIBLE: {
        TypeRef *ok = xl_type(x, t->fallible.ok);
        TypeRef *err = xl_type(x, t->fallible.err);
        if ((ok != t->fallible.ok || err != t->fallible.err) && (out = copy_type(x->reg->arena, t))) {
            out->fallible.ok = ok;
            out->fallible.err = err;
        }
        break;
    }
    case TYPE_FNPTR: {
        bool changed = false;
        TypeRef **params = xl_types(x, t->fnptr.params, t->fnptr.param_count, &changed);
        TypeRef *ret = xl_type(x, t->fnptr.ret);
        if ((changed || ret != t->fnptr.ret) && (out = copy_type(x->reg->arena, t))) {
            out->fnptr.params = params;
            out->fnptr.ret = ret;
        }
        break;
    }
    case TYPE_EVENT_TYPE: {
        bool changed = false;
        TypeRef **params = xl_types(x, t->event_type.params, t->event_type.param_count, &changed);
        if (changed && (out = copy_type(x->reg->arena, t))) out->event_type.params = params;
        break;
    }
    case TYPE_NAMED: out = xl_named(x, t); break;
    default: break;
    }
    x->depth--;
    return out ? out : t;
}

AstExpr *new_expr(Arena *arena, u32 kind, SrcPos pos) {
    AstExpr *e = vesk_arena_new<AstExpr>(arena);
    if (e) {
        e->kind = kind;
        e->pos = pos;
    }
    return e;
}

AstExpr *xl_ident(XlCtx *x, const char *name, u32 len, SrcPos pos) {
    AstExpr *e = new_expr(x->reg->arena, EXPR_IDENT, pos);
    if (e) e->ident.name = name, e->ident.name_len = len;
    return e;
}

AstExpr *xl_field(XlCtx *x, AstExpr *object, const char *name, u32 len, SrcPos pos) {
    AstExpr *e = new_expr(x->reg->arena, EXPR_FIELD, pos);
    if (e) e->field.object = object, e->field.name = name, e->field.name_len = len;
    return e;
}

AstExpr *xl_expr(XlCtx *x, AstExpr *e);

bool is_numeric_prim(const TypeRef *t) { return t && t->kind == TYPE_PRIM && t->prim.prim >= TOK_KW_I8 && t->prim.prim <= TOK_KW_F64; }

// A name of the target in a copied value: the importer's name of the same declaration, or a
// copy of a constant's value.
AstExpr *xl_name(XlCtx *x, AstExpr *e) {
    char text[512];
    u32 n = 0, matched = 0;
    if (!vesk_expr_dotted(e, text, sizeof text, &n)) {
        xl_fail(x, e->pos, "a name too long to look up");
        return nullptr;
    }
    DeclRef r = vesk_module_resolve(x->target, text, n, &matched);
    const char *rest = matched < n ? text + matched + 1 : nullptr;
    u32 rest_len = rest ? n - matched - 1 : 0;
    const AstImport *imp = x->imp;
    if ((r.kind == DECL_ENUM || r.kind == DECL_TAGGED) && rest && !std::memchr(rest, '.', rest_len)) {
        u32 sn = 0;
        const char *stub = xl_decl_name(x, r, text, matched, &sn);
        if (!stub) {
            xl_fail(x, e->pos, "'%.*s' is %s of the target, which the importer can't name here", int(n), text, kind_text(r.kind));
            return nullptr;
        }
        AstExpr *type = nullptr;
        if (!imp->symbol_count && sn > imp->local_len + 1 && std::memcmp(stub, imp->local, imp->local_len) == 0 &&
            stub[imp->local_len] == '.' && !has_qualifier(stub + imp->local_len + 1, sn - imp->local_len - 1))
            type = xl_field(x, xl_ident(x, imp->local, imp->local_len, e->pos), stub + imp->local_len + 1, sn - imp->local_len - 1, e->pos);
        else
            type = xl_ident(x, stub, sn, e->pos);
        char *variant = vesk_arena_new_array<char>(x->reg->arena, rest_len + 1);
        if (!type || !variant) return nullptr;
        std::memcpy(variant, rest, rest_len);
        return xl_field(x, type, variant, rest_len, e->pos);
    }
    if (r.kind == DECL_CONST) {
        auto *c = static_cast<AstConst *>(r.decl);
        AstExpr *out = nullptr;
        bool visible = c->pub && !c->stub && !c->in_style && (!imp->symbol_count || listed(imp, c->name, c->name_len));
        if (visible) {
            out = imp->symbol_count ? xl_ident(x, c->name, c->name_len, e->pos)
                                    : xl_field(x, xl_ident(x, imp->local, imp->local_len, e->pos), c->name, c->name_len, e->pos);
        } else if (!c->init) {
            xl_fail(x, e->pos, "the const '%.*s' has no value to copy", int(c->name_len), c->name);
            return nullptr;
        } else {
            out = xl_expr(x, c->init);
            if (out && is_numeric_prim(c->type)) {
                AstExpr *cast = new_expr(x->reg->arena, EXPR_CAST, e->pos);
                if (cast) cast->cast.expr = out, cast->cast.type = c->type;
                out = cast;
            }
        }
        // Each further segment is one more field access.
        while (out && rest) {
            const char *dot = static_cast<const char *>(std::memchr(rest, '.', rest_len));
            u32 seg = dot ? u32(dot - rest) : rest_len;
            char *copy = vesk_arena_new_array<char>(x->reg->arena, seg + 1);
            if (!copy) return nullptr;
            std::memcpy(copy, rest, seg);
            out = xl_field(x, out, copy, seg, e->pos);
            rest = dot ? dot + 1 : nullptr;
            rest_len = dot ? rest_len - seg - 1 : 0;
        }
        return out;
    }
    if (r.kind == DECL_FN && !rest) {
        auto *f = static_cast<AstFn *>(r.decl);
        if (f->pub && !f->extern_stub && !f->comptime) {
            if (!imp->symbol_count) return xl_field(x, xl_ident(x, imp->local, imp->local_len, e->pos), f->name, f->name_len, e->pos);
            if (listed(imp, f->name, f->name_len)) return xl_ident(x, f->name, f->name_len, e->pos);
        }
    }
    if (!x->failed)
        xl_fail(x, e->pos, "'%.*s' is %s of the target, which the importer can't name here", int(n), text, kind_text(r.kind));
    return nullptr;
}

AstExpr *copy_expr(Arena *arena, const AstExpr *e) {
    AstExpr *c = vesk_arena_new<AstExpr>(arena);
    if (c) *c = *e;
    return c;
}

AstExpr *xl_expr(XlCtx *x, AstExpr *e) {
    if (!e) return e;
    if (x->depth >= kXlDepthMax) {
        xl_fail(x, e->pos, "an expression nested too deep");
        return nullptr;
    }
    x->depth++;
    AstExpr *out = e;
    switch (e->kind) {
    case EXPR_INT:
    case EXPR_FLOAT:
    case EXPR_STRING:
    case EXPR_COLOR:
    case EXPR_BOOL:
    case EXPR_NULL: break;
    case EXPR_IDENT: out = xl_name(x, e); break;
    case EXPR_FIELD: {
        char text[512];
        u32 n = 0;
        if (vesk_expr_dotted(e, text, sizeof text, &n)) {
            out = xl_name(x, e);
            break;
        }
        AstExpr *o = xl_expr(x, e->field.object);
        if (!o) out = nullptr;
        else if (o != e->field.object && (out = copy_expr(x->reg->arena, e))) out->field.object = o;
        break;
    }
    case EXPR_BINARY: {
        AstExpr *l = xl_expr(x, e->binary.left);
        AstExpr *r = xl_expr(x, e->binary.right);
        if (!l || !r) out = nullptr;
        else if ((l != e->binary.left || r != e->binary.right) && (out = copy_expr(x->reg->arena, e)))
            out->binary.left = l, out->binary.right = r;
        break;
    }
    case EXPR_UNARY: {
        AstExpr *o = xl_expr(x, e->unary.operand);
        if (!o) out = nullptr;
        else if (o != e->unary.operand && (out = copy_expr(x->reg->arena, e))) out->unary.operand = o;
        break;
    }
    case EXPR_CAST:
    case EXPR_IS: {
        AstExpr *o = xl_expr(x, e->cast.expr);
        TypeRef *t = xl_type(x, e->cast.type);
        if (!o) out = nullptr;
        else if ((o != e->cast.expr || t != e->cast.type) && (out = copy_expr(x->reg->arena, e)))
            out->cast.expr = o, out->cast.type = t;
        break;
    }
    case EXPR_CALL: xl_fail(x, e->pos, "%s, which a copied declaration does not hold", "a call"), out = nullptr; break;
    case EXPR_PIPE: xl_fail(x, e->pos, "%s, which a copied declaration does not hold", "a pipe"), out = nullptr; break;
    case EXPR_OR_RETURN: xl_fail(x, e->pos, "%s, which a copied declaration does not hold", "an `or return`"), out = nullptr; break;
    case EXPR_OR_BLOCK: xl_fail(x, e->pos, "%s, which a copied declaration does not hold", "an `or { }`"), out = nullptr; break;
    case EXPR_DISPATCH: xl_fail(x, e->pos, "%s, which a copied declaration does not hold", "a dispatch"), out = nullptr; break;
    case EXPR_ASYNC_CALL: xl_fail(x, e->pos, "%s, which a copied declaration does not hold", "an async call"), out = nullptr; break;
    default: xl_fail(x, e->pos, "%s, which a copied declaration does not hold", "an expression"), out = nullptr; break;
    }
    x->depth--;
    return out;
}

// Local name, ".", name, or the name alone for a selective import.
const char *visible_name(XlCtx *x, const char *name, u32 len, u32 *out_len) {
    if (x->imp->symbol_count) {
        *out_len = len;
        return name;
    }
    return stub_qname(x->reg->arena, x->imp->local, x->imp->local_len, name, len, true, out_len);
}

AstParam *xl_params(XlCtx *x, const AstParam *params, u32 count) {
    if (!count) return nullptr;
    AstParam *out = vesk_arena_new_array<AstParam>(x->reg->arena, count);
    if (!out) return nullptr;
    for (u32 k = 0; k < count; k++) {
        out[k] = params[k];
        out[k].type = xl_type(x, params[k].type);
        out[k].default_ = xl_expr(x, params[k].default_);
    }
    return out;
}

AstField *xl_fields(XlCtx *x, const AstField *fields, u32 count) {
    if (!count) return nullptr;
    AstField *out = vesk_arena_new_array<AstField>(x->reg->arena, count);
    if (!out) return nullptr;
    for (u32 k = 0; k < count; k++) {
        out[k] = fields[k];
        out[k].type = xl_type(x, fields[k].type);
        out[k].default_ = xl_expr(x, fields[k].default_);
    }
    return out;
}

template <typename T>
T **list_end(T **link) {
    while (*link) link = &(*link)->next;
    return link;
}

template <typename T>
void append(T **&tail, T *item) {
    *tail = item;
    tail = &item->next;
}

bool hidden_name(const char *name, u32 len) { return std::memchr(name, '~', len) != nullptr; }

// Hidden stubs are made once per importer, whichever import reaches them. A visible stub of
// the same origin does not count: the importer's copies name the hidden one.
bool hidden_known(const AstModule *m, const void *origin) {
    for (const AstStruct *s = m->structs; s; s = s->next)
        if (s->stub_origin == origin && hidden_name(s->name, s->name_len)) return true;
    for (const AstEnum *e = m->enums; e; e = e->next)
        if (e->stub_origin == origin && hidden_name(e->name, e->name_len)) return true;
    for (const AstTagged *t = m->taggeds; t; t = t->next)
        if (t->stub_origin == origin && hidden_name(t->name, t->name_len)) return true;
    return false;
}

struct Tails {
    AstFn **fns;
    AstStruct **structs;  // insertion point: stub structs precede the module's own
    AstEnum **enums;
    AstTagged **tagged;
    AstConst **globals;
    AstConst **consts;
};

void inject_aliases(XlCtx *x) {
    for (AstAlias *a = x->target->aliases; a; a = a->next) {
        u32 n = 0;
        const char *name = xl_decl_name(x, DeclRef{DECL_ALIAS, a}, a->name, a->name_len, &n);
        if (!name) continue;
        AstAlias *s = vesk_arena_new<AstAlias>(x->reg->arena);
        if (!s) return;
        *s = *a;
        s->name = name;
        s->name_len = n;
        s->type = xl_type(x, a->type);
        s->stub_origin = a;
        s->next = x->importer->aliases;
        x->importer->aliases = s;
    }
}

void inject_functions(XlCtx *x, Tails &t) {
    const AstImport *imp = x->imp;
    for (AstFn *g = x->target->functions; g; g = g->next) {
        if (g->extern_ && !x->target->host_module) continue;
        if ((!g->pub && !g->export_) || g->comptime || g->receiver) continue;
        if (imp->symbol_count && !listed(imp, g->name, g->name_len)) continue;
        AstFn *s = vesk_arena_new<AstFn>(x->reg->arena);
        if (!s) return;
        s->pos = g->pos;
        if (!(s->name = visible_name(x, g->name, g->name_len, &s->name_len))) return;
        s->params = xl_params(x, g->params, g->param_count);
        s->param_count = g->param_count;
        s->ret = xl_type(x, g->ret);
        s->pub = s->extern_ = s->extern_stub = 1;
        s->stub_origin = g;
        s->constant_time = g->constant_time;
        s->any_thread = g->any_thread;
        append(t.fns, s);
    }
}

void inject_structs(XlCtx *x, Tails &t) {
    for (AstStruct *d = x->target->structs; d; d = d->next) {
        AstStruct *origin = d->stub_origin ? d->stub_origin : d;
        bool hidden = false;
        u32 n = 0;
        const char *name = stub_type_name(x, origin, d->name, d->name_len, d->pub, &hidden, &n);
        if (!name || (hidden && hidden_known(x->importer, origin))) continue;
        AstStruct *s = vesk_arena_new<AstStruct>(x->reg->arena);
        if (!s) return;
        *s = *d;
        s->name = name;
        s->name_len = n;
        s->stub_origin = origin;
        s->fields = xl_fields(x, d->fields, d->field_count);
        s->next = *t.structs;
        *t.structs = s;
        t.structs = &s->next;
    }
}

void inject_enums(XlCtx *x, Tails &t) {
    for (AstEnum *d = x->target->enums; d; d = d->next) {
        if (!d->pub && x->imp->symbol_count) continue;
        AstEnum *origin = d->stub_origin ? d->stub_origin : d;
        bool hidden = false;
        u32 n = 0;
        const char *name = stub_type_name(x, origin, d->name, d->name_len, d->pub, &hidden, &n);
        if (!name || (hidden && hidden_known(x->importer, origin))) continue;
        AstEnum *s = vesk_arena_new<AstEnum>(x->reg->arena);
        if (!s) return;
        *s = *d;
        s->name = name;
        s->name_len = n;
        s->stub_origin = origin;
        s->backing = xl_type(x, d->backing);
        s->next = nullptr;
        append(t.enums, s);
    }
}

void inject_tagged(XlCtx *x, Tails &t) {
    for (AstTagged *d = x->target->taggeds; d; d = d->next) {
        if (!d->pub) continue;
        AstTagged *origin = d->stub_origin ? d->stub_origin : d;
        bool hidden = false;
        u32 n = 0;
        const char *name = stub_type_name(x, origin, d->name, d->name_len, true, &hidden, &n);
        if (!name || (hidden && hidden_known(x->importer, origin))) continue;
        AstTagged *s = vesk_arena_new<AstTagged>(x->reg->arena);
        AstTaggedVariant *variants = d->variant_count ? vesk_arena_new_array<AstTaggedVariant>(x->reg->arena, d->variant_count) : nullptr;
        if (!s || (d->variant_count && !variants)) return;
        *s = *d;
        for (u32 k = 0; k < d->variant_count; k++) {
            variants[k] = d->variants[k];
            variants[k].fields = xl_fields(x, d->variants[k].fields, d->variants[k].field_count);
        }
        s->variants = variants;
        s->name = name;
        s->name_len = n;
        s->stub_origin = origin;
        s->next = nullptr;
        append(t.tagged, s);
    }
}

// Module variables (without their values) and consts (with them).
void inject_values(XlCtx *x, AstConst *list, AstConst **&tail, bool globals) {
    const AstImport *imp = x->imp;
    for (AstConst *c = list; c; c = c->next) {
        if (!c->pub || (!globals && c->in_style)) continue;
        if (!globals && c->stub && has_qualifier(c->name, c->name_len)) continue;
        if (imp->symbol_count && !listed(imp, c->name, c->name_len)) continue;
        AstConst *s = vesk_arena_new<AstConst>(x->reg->arena);
        if (!s) return;
        s->pos = c->pos;
        if (!(s->name = visible_name(x, c->name, c->name_len, &s->name_len))) return;
        s->type = xl_type(x, c->type);
        s->pub = s->stub = 1;
        if (globals) {
            s->mutable_ = c->mutable_;
            s->stub_origin = c;
        } else {
            s->init = xl_expr(x, c->init);
            s->stub_origin = c->stub_origin ? c->stub_origin : c;
        }
        append(tail, s);
    }
}

}  // namespace

void inject_extern_stubs(ModuleRegistry *reg, u32 i, AstImport *first) {
    AstModule *m = reg->modules[i].ast;
    if (!m || !m->imports) return;
    Tails t{list_end(&m->functions), &m->structs, list_end(&m->enums), list_end(&m->taggeds), list_end(&m->globals),
            list_end(&m->consts)};
    // Stub structs go in front of the module's own, after those an earlier call made.
    while (*t.structs && (*t.structs)->stub_origin) t.structs = &(*t.structs)->next;
    for (AstImport *imp = first ? first : m->imports; imp; imp = imp->next) {
        i32 k = find_module_for_import(reg, imp);
        if (k < 0 || !reg->modules[k].ast) continue;
        AstModule *target = reg->modules[k].ast;
        imp->module = target;
        if (imp->optional || imp->style) continue;
        XlCtx x{reg, target, imp, m, 0, 0};
        inject_aliases(&x);
        inject_functions(&x, t);
        inject_structs(&x, t);
        inject_enums(&x, t);
        inject_tagged(&x, t);
        inject_values(&x, target->globals, t.globals, true);
        inject_values(&x, target->consts, t.consts, false);
    }
}
