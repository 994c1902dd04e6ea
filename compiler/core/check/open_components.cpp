// Members of components: props, the constraint members an open component reveals through an
// `is` test or its own constraint, and the message for a member used without that test.
#include <cstdio>
#include <cstring>

#include "check/components.h"
#include "check/expr.h"
#include "check/expr_kinds.h"
#include "check/function.h"
#include "check/marks.h"
#include "check/report.h"
#include "check/resolve.h"
#include "check/scope.h"
#include "check/spelling.h"

namespace {

// Turns a length into the int that `%.*s` takes, with a ceiling: cut(200, 60) is 60, cut(12, 60)
// is 12.
int cut(u32 len, u32 most) { return int(len > most ? most : len); }

// Looks through at most one pointer, so a component type and a pointer to one both give the
// component type node; null and every other type give null.
const TypeRef *constraint_node(const TypeRef *t) {
    if (t && t->kind == TYPE_PTR) t = t->ptr.inner;
    return t && t->kind == TYPE_COMPONENT_TYPE ? t : nullptr;
}

// The first alias of the module (its own first, then those copied from imports) whose type is a
// constraint declaring the member.
const AstAlias *declaring_alias(const TcContext *ctx, const char *name, u32 len, bool dispatch) {
    for (int pass = 0; pass < 2; pass++) {
        for (const AstAlias *a = ctx->module->aliases; a; a = a->next) {
            if (alias_is_stub(a) != (pass == 1)) continue;
            const AstDispatch *d;
            const TypeRef *t;
            u32 kind = constraint_member(a->type, name, len, &d, &t);
            // constraint_member answers 1 for a dispatch and 2 for a var or prop. An alias counts
            // only when it declares the name in the wanted role, so a field `run` does not stand
            // in for a dispatch `run`.
            if (kind && (kind == 1) == dispatch) return a;
        }
    }
    return nullptr;
}

// The parameter names of a dispatch joined by ", ", or "..." when they are too long.
void dispatch_args(const AstDispatch *d, char *buf, u32 cap) {
    u32 at = 0;
    buf[0] = 0;
    for (u32 i = 0; d->params && i < d->param_count; i++) {
        int n = std::snprintf(buf + at, cap - at, "%s%.*s", i ? ", " : "", cut(d->params[i].name_len, 40), d->params[i].name);
        // snprintf returns the length it wanted to write, so a cut-off name shows as at + n
        // reaching cap. The whole list then becomes "..." instead of ending inside a name. The
        // limit of 200 bites before the 256-byte buffers of the callers fill up.
        if (n < 0 || at + u32(n) >= 200 || at + u32(n) >= cap) {
            std::snprintf(buf, cap, "...");
            return;
        }
        at += u32(n);
    }
}

}  // namespace

// Returns the first entry with that name, or null; a null list is treated as empty whatever its
// count says.
const AstDispatch *dispatch_in(const AstDispatch *list, u32 count, const char *name, u32 len) {
    for (u32 i = 0; list && i < count; i++)
        if (same_text(list[i].name, list[i].name_len, name, len)) return &list[i];
    return nullptr;
}

// Returns 0 when the name is not declared, 1 for a dispatch (out_dispatch set) and 2 for a var or
// prop (out_type set). Both outputs are cleared first, so a caller never sees a stale one.
// Dispatches are searched before vars and vars before props, which settles a name declared in more
// than one list.
u32 constraint_member(const TypeRef *constraint, const char *name, u32 len, const AstDispatch **out_dispatch,
                      const TypeRef **out_type) {
    *out_dispatch = nullptr;
    *out_type = nullptr;
    const TypeRef *c = constraint_node(constraint);
    if (!c) return 0;
    const auto &k = *c->component_type;
    if (const AstDispatch *d = dispatch_in(k.dispatches, k.dispatch_count, name, len)) {
        *out_dispatch = d;
        return 1;
    }
    for (u32 i = 0; k.vars && i < k.var_count; i++) {
        if (!same_text(k.vars[i].name, k.vars[i].name_len, name, len)) continue;
        *out_type = k.vars[i].type;
        return 2;
    }
    for (u32 i = 0; k.props && i < k.prop_count; i++) {
        if (!same_text(k.props[i].name, k.props[i].name_len, name, len)) continue;
        *out_type = k.props[i].type;
        return 2;
    }
    return 0;
}

// Compares names only, not parameters, first over the components of the context and then over the
// module's aliases whose type is a constraint.
bool dispatch_name_known(const TcContext *ctx, const char *name, u32 len) {
    for (u32 i = 0; i < ctx->component_count; i++) {
        const AstComponent *c = ctx->components[i].comp;
        if (dispatch_in(c->dispatches, c->dispatch_count, name, len)) return true;
    }
    for (const AstAlias *a = ctx->module->aliases; a; a = a->next) {
        const TypeRef *c = constraint_node(a->type);
        if (c && dispatch_in(c->component_type->dispatches, c->component_type->dispatch_count, name, len)) return true;
    }
    return false;
}

const AstProp *find_prop_in_component(const AstComponent *c, const char *name, u32 len) {
    for (u32 i = 0; c->props && i < c->prop_count; i++)
        if (same_text(c->props[i].name, c->props[i].name_len, name, len)) return &c->props[i];
    return nullptr;
}

u32 open_component_member(TcContext *ctx, AstExpr *object, const RType &type, const char *name, u32 len,
                          const AstDispatch **out_dispatch, const TypeRef **out_type) {
    *out_dispatch = nullptr;
    *out_type = nullptr;
    if (object && object->kind == EXPR_IDENT) {
        // Walks from the last entry back, so a later narrowing of the same name wins over an
        // earlier one. A narrowing that does not declare the member does not end the search: an
        // earlier one may still reveal it. Only a plain identifier can match, since narrowings are
        // kept by name.
        for (u32 i = ctx->narrowing_count; i > 0; i--) {
            const TcNarrowing &n = ctx->narrowings[i - 1];
            if (!n.constraint || !same_text(n.name, n.name_len, object->ident.name, object->ident.name_len)) continue;
            if (u32 kind = constraint_member(n.constraint, name, len, out_dispatch, out_type)) return kind;
        }
    }
    // With no narrowing that helps, the constraint carried by the pointer type itself is asked; a
    // pointer without one reveals nothing and gives 0.
    if (type.kind == RT_PTR && type.constraints) return constraint_member(type.constraints, name, len, out_dispatch, out_type);
    return 0;
}

void dispatch_as_field_error(TcContext *ctx, SrcPos pos, const AstExpr *object, const RType &type, const AstDispatch *d) {
    char args[256];
    dispatch_args(d, args, sizeof args);
    const char *text = expr_spelling(ctx, object);
    int nl = cut(d->name_len, 60);
    tc_errorf(ctx, pos, "'%s' has no member '%.*s': it is a dispatch, which is called (`%.*s.%.*s(%s)`), not read",
              rtype_name(ctx, type), nl, d->name, cut(text ? u32(std::strlen(text)) : 1, 150), text ? text : "c", nl, d->name,
              args);
}

void open_component_error(TcContext *ctx, SrcPos pos, const AstExpr *object, const RType &type, const char *name,
                          u32 len, bool dispatch) {
    // With no alias declaring the member, the message uses the placeholder T and explains it at
    // its end.
    const AstAlias *alias = declaring_alias(ctx, name, len, dispatch);
    char constraint[128];
    if (alias) std::snprintf(constraint, sizeof constraint, "%.*s", cut(alias->name_len, 120), alias->name);
    else std::snprintf(constraint, sizeof constraint, "T");
    char args[256];
    args[0] = 0;
    if (dispatch) {
        const AstDispatch *d = nullptr;
        const TypeRef *t;
        // The alias was chosen for declaring this dispatch, so d is set here and the loop below
        // does not run. Without an alias d stays null, and the components are searched for a
        // dispatch of that name, to show its parameters.
        if (alias) constraint_member(alias->type, name, len, &d, &t);
        for (u32 i = 0; !d && i < ctx->component_count; i++) {
            const AstComponent *c = ctx->components[i].comp;
            d = dispatch_in(c->dispatches, c->dispatch_count, name, len);
        }
        if (d) dispatch_args(d, args, sizeof args);
        else std::snprintf(args, sizeof args, "...");
    }
    char dotted[160];
    u32 dn = 0;
    bool has_text = name_text(object, dotted, sizeof dotted, &dn);
    char object_text[170];
    if (has_text) std::snprintf(object_text, sizeof object_text, "'%s'", dotted);
    else std::snprintf(object_text, sizeof object_text, "the value");
    char clause[100] = "";
    if (type.kind == RT_PTR && type.constraints)
        std::snprintf(clause, sizeof clause, " whose constraint has no %s '%.*s'", dispatch ? "dispatch" : "field", cut(len, 60),
                      name);
    // An `is` test narrows a name, so only an identifier can be tested as it stands. For `a.b` the
    // hint binds it first: `let c = a.b; if (c is T) { ... }`.
    bool plain = object && object->kind == EXPR_IDENT;
    char prefix[180] = "";
    const char *binding = "c";
    int binding_len = 1;
    if (plain) {
        binding = object->ident.name;
        binding_len = cut(object->ident.name_len, 60);
    } else {
        // The bound of 150 keeps the text within prefix: 8 characters of "let c = ", 150 of name
        // and 2 of "; " make 160, below 180.
        std::snprintf(prefix, sizeof prefix, "let c = %s; ", has_text && dn <= 150 ? dotted : "...");
    }
    char use[400];
    if (dispatch) std::snprintf(use, sizeof use, "%.*s.%.*s(%s);", binding_len, binding, cut(len, 60), name, args);
    else std::snprintf(use, sizeof use, "... %.*s.%.*s ...", binding_len, binding, cut(len, 60), name);
    tc_errorf(ctx, pos, "%s is a '%s'%s: %s with `is` first (`%sif (%.*s is %s) { %s }`) to %s '%.*s'%s", object_text,
              rtype_name(ctx, type), clause, plain ? "test it" : "bind it to a name and test that", prefix, binding_len,
              binding, constraint, use, dispatch ? "call its dispatch" : "use its field", cut(len, 60), name,
              alias ? "" : ", T a constraint type that declares it");
}

// True for integers and for pointers to something without members: i64 and *u8 qualify, a pointer
// to a struct, enum or tagged type does not. A null literal and a pointer without a pointee type
// give false.
bool rtype_memberless(const RType &t) {
    if (rtype_kind_is_int(t.kind)) return true;
    if (t.kind != RT_PTR || t.null_lit || !t.inner) return false;
    const RType &p = *t.inner;
    if (p.kind == RT_STRUCT || p.kind == RT_ENUM || p.kind == RT_TAGGED || p.kind == RT_ERROR) return false;
    // A pointee that is itself a pointer with no inner type is left out, because that is the shape
    // instance_component accepts for a component instance.
    return !(p.kind == RT_PTR && !p.inner && !p.null_lit);
}

// `self` means the enclosing component unless a local of that name shadows it. Otherwise the value
// must be a pointer without a pointee type; the expression is asked for its component first, and
// the type only when that gives none.
AstComponent *instance_component(TcContext *ctx, AstExpr *e) {
    if (e && e->kind == EXPR_IDENT && ctx->component && text_is(e->ident.name, e->ident.name_len, "self") &&
        !find_local(ctx, e->ident.name, e->ident.name_len))
        return ctx->component;
    RType t = probe_type(ctx, e);
    if (t.kind != RT_PTR || t.inner) return nullptr;
    AstComponent *c = expr_instance_component(ctx, e);
    return c ? c : type_instance_component(ctx, t);
}
