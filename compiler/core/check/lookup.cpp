/*
 * Answers name questions about one module by scanning its declaration lists from the front, so
 * within one list the earliest match wins. vesk_module_lookup is the centre: vesk_module_resolve
 * calls it on ever shorter dotted prefixes, and vesk_module_unalias calls it on each step of an
 * alias chain and again on the name where the chain ends. vesk_alias_chain does the walking and
 * leaves the choice of alias to a step callback. Types are compared by type_eq as they are
 * written, which operator method selection and dispatch matching rely on. No state is kept between
 * calls.
 */
#include "check/lookup.h"

#include <cstring>

#include "check/marks.h"
#include "check/names.h"

namespace {

// True only when something follows the prefix: "__test_" alone fails, "__test_a" passes. The
// length test comes first, so memcmp never reads past a short name.
bool has_prefix_and_more(const char *name, u32 len, const char *prefix) {
    u32 n = u32(std::strlen(prefix));
    return name && len > n && std::memcmp(name, prefix, n) == 0;
}

// A null name matches nothing, not even an empty wanted text, so declarations without a name can
// stay in the lists.
bool named(const char *name, u32 name_len, const char *want, u32 want_len) {
    return name && same_text(name, name_len, want, want_len);
}

}  // namespace

// The flags are tested before the name prefixes, so an extern function named "__test_x" is "an
// extern fn" and not "a test".
const char *vesk_fn_decl_phrase(const AstFn *f) {
    if (f->comptime) return "a @vesk fn";
    if (f->asm_) return "a #bytecode fn";
    if (f->extern_) return "an extern fn";
    if (has_prefix_and_more(f->name, f->name_len, "__test_")) return "a test";
    if (has_prefix_and_more(f->name, f->name_len, "__vkt_")) return "a test setup or teardown";
    return "a fn";
}

// Differs from vesk_module_lookup in what counts: stubs are skipped in the lists that test for
// them, functions come first rather than late, and imports that list symbols take part.
const char *vesk_module_decl_named(const AstModule *m, const char *name, u32 len, SrcPos *out_pos) {
    if (!m) return nullptr;
    for (const AstFn *f = m->functions; f; f = f->next) {
        // Methods do not occupy a top-level name, so a function with a receiver is passed over
        // even when its name is equal.
        if (f->receiver || fn_is_stub(f) || f->test_intrinsic || !named(f->name, f->name_len, name, len)) continue;
        *out_pos = f->pos;
        return vesk_fn_decl_phrase(f);
    }
    for (const AstConst *c = m->consts; c; c = c->next) {
        if (const_is_stub(c) || !named(c->name, c->name_len, name, len)) continue;
        *out_pos = c->pos;
        return "a const";
    }
    for (const AstConst *g = m->globals; g; g = g->next) {
        if (const_is_stub(g) || !named(g->name, g->name_len, name, len)) continue;
        *out_pos = g->pos;
        return g->mutable_ ? "a var" : "a let";
    }
    for (const AstStruct *s = m->structs; s; s = s->next) {
        if (struct_is_stub(s) || !named(s->name, s->name_len, name, len)) continue;
        *out_pos = s->pos;
        return "a struct";
    }
    for (const AstEnum *e = m->enums; e; e = e->next) {
        if (enum_is_stub(e) || !named(e->name, e->name_len, name, len)) continue;
        *out_pos = e->pos;
        return "an enum";
    }
    for (const AstTagged *t = m->taggeds; t; t = t->next) {
        if (tagged_is_stub(t) || !named(t->name, t->name_len, name, len)) continue;
        *out_pos = t->pos;
        return "a tagged union";
    }
    for (const AstUnion *u = m->unions; u; u = u->next) {
        if (!named(u->name, u->name_len, name, len)) continue;
        *out_pos = u->pos;
        return "a union";
    }
    for (const AstAlias *a = m->aliases; a; a = a->next) {
        if (alias_is_stub(a) || !named(a->name, a->name_len, name, len)) continue;
        *out_pos = a->pos;
        return "a type alias";
    }
    for (const AstComponent *c = m->components; c; c = c->next) {
        if (component_is_stub(c) || !named(c->name, c->name_len, name, len)) continue;
        *out_pos = c->pos;
        return "a component";
    }
    for (const AstImport *i = m->imports; i; i = i->next) {
        // Imports of another origin and style imports are ignored here.
        if (i->origin != IMPORT_SOURCE || i->style) continue;
        bool match = false;
        // An import with a symbol list brings in just the listed names, so its local name is not
        // compared; without a list the local name is the one it declares.
        if (i->symbols && i->symbol_count) {
            for (u32 k = 0; k < i->symbol_count && !match; k++)
                match = named(i->symbols[k].name, i->symbols[k].name_len, name, len);
        } else {
            match = named(i->local, i->local_len, name, len);
        }
        if (!match) continue;
        *out_pos = i->pos;
        return "an import";
    }
    return nullptr;
}

// The order of the lists is the precedence between kinds: with a const and a function of one name,
// the const is returned. Stubs are not filtered out, so a caller may receive one.
DeclRef vesk_module_lookup(const AstModule *m, const char *name, u32 len) {
    if (!m) return DeclRef{DECL_NONE, nullptr};
    for (AstConst *c = m->consts; c; c = c->next)
        if (named(c->name, c->name_len, name, len)) return DeclRef{DECL_CONST, c};
    for (AstStruct *s = m->structs; s; s = s->next)
        if (named(s->name, s->name_len, name, len)) return DeclRef{DECL_STRUCT, s};
    for (AstEnum *e = m->enums; e; e = e->next)
        if (named(e->name, e->name_len, name, len)) return DeclRef{DECL_ENUM, e};
    for (AstTagged *t = m->taggeds; t; t = t->next)
        if (named(t->name, t->name_len, name, len)) return DeclRef{DECL_TAGGED, t};
    for (AstUnion *u = m->unions; u; u = u->next)
        if (named(u->name, u->name_len, name, len)) return DeclRef{DECL_UNION, u};
    for (AstAlias *a = m->aliases; a; a = a->next)
        if (named(a->name, a->name_len, name, len)) return DeclRef{DECL_ALIAS, a};
    for (AstComponent *c = m->components; c; c = c->next)
        if (named(c->name, c->name_len, name, len)) return DeclRef{DECL_COMPONENT, c};
    // Methods are left out here and are found through vesk_module_method_named, which needs the
    // receiver as well.
    for (AstFn *f = m->functions; f; f = f->next)
        if (!f->receiver && named(f->name, f->name_len, name, len)) return DeclRef{DECL_FN, f};
    for (AstConst *g = m->globals; g; g = g->next)
        if (named(g->name, g->name_len, name, len)) return DeclRef{DECL_GLOBAL, g};
    for (AstImport *i = m->imports; i; i = i->next) {
        // An import with a symbol list gives no DECL_IMPORT, neither for its symbols nor for its
        // local name.
        if ((i->symbols && i->symbol_count) || !i->local || i->style) continue;
        if (same_text(i->local, i->local_len, name, len)) return DeclRef{DECL_IMPORT, i};
    }
    return DeclRef{DECL_NONE, nullptr};
}

namespace {

// Goes through a name only when the whole lookup finds an alias there.
const AstAlias *alias_of_lookup(const void *user, const char *name, u32 len) {
    // Lookup tries consts, structs, enums, tagged unions and unions before aliases. If a struct
    // shares an alias's name, the chain stops there, and the final lookup in vesk_module_unalias
    // lands on that struct.
    DeclRef r = vesk_module_lookup(static_cast<const AstModule *>(user), name, len);
    return r.kind == DECL_ALIAS ? static_cast<const AstAlias *>(r.decl) : nullptr;
}

}  // namespace

// With A = B, B = C and C a struct, a ref to A walks from the type named B: one step, last is B,
// the end is the name C. The result is the struct and the output name is "C". A ref that is not an
// alias comes back unchanged.
DeclRef vesk_module_unalias(const AstModule *m, DeclRef *ref, const char **out_name, u32 *out_len) {
    if (ref->kind != DECL_ALIAS || !ref->decl) return *ref;
    const AstAlias *start = static_cast<const AstAlias *>(ref->decl);
    AliasChain chain = vesk_alias_chain(start->type, alias_of_lookup, m);
    const AstAlias *last = chain.last ? chain.last : start;
    const char *name = nullptr;
    u32 name_len = 0;
    // The fallback when the chain ends on a type that is not a plain name, such as a pointer, or
    // on a name the module does not declare: the result is then the last alias reached, or the
    // starting one.
    DeclRef result{DECL_ALIAS, const_cast<AstAlias *>(last)};
    if (chain.last) {
        name = last->name;
        name_len = last->name_len;
    }
    // The alias the caller holds is the first of the chain.
    bool too_deep = chain.too_deep || chain.steps + 1 > kAliasChainLimit;
    // The starting alias counts towards the limit: 31 steps make 32 aliases and the end is still
    // looked up, while 32 steps make 33 and the result stays an alias.
    if (!too_deep && chain.end && chain.end->kind == TYPE_NAMED) {
        DeclRef found = vesk_module_lookup(m, chain.end->named.name, chain.end->named.name_len);
        if (found.kind != DECL_NONE) {
            result = found;
            name = chain.end->named.name;
            name_len = chain.end->named.name_len;
        }
    }
    // Still null when no further alias was gone through and no declaration was found; the caller's
    // name and length then keep their values.
    if (name) {
        *out_name = name;
        *out_len = name_len;
    }
    *ref = result;
    return result;
}

// For a.b.c the sum is 2 + 2 + 1 = 5, so cap must be at least 6. On false, neither buf nor out_len
// has been written.
bool vesk_expr_dotted(const AstExpr *expr, char *buf, u32 cap, u32 *out_len) {
    // Member chains nest as deep as the source makes them: measure the whole text in a loop,
    // giving up as soon as it cannot fit, then write it from its end.
    u64 total = 0;
    // The sum is 64 bits wide so that adding 32-bit name lengths cannot wrap and slip under cap.
    const AstExpr *e = expr;
    for (;;) {
        if (!e) return false;
        if (e->kind == EXPR_IDENT) {
            total += e->ident.name_len;
            break;
        }
        if (e->kind != EXPR_FIELD) return false;
        total += u64(e->field.name_len) + 1;
        // Each field access adds at least its dot, so this test also bounds the walk to about cap
        // nodes, however deep the chain is.
        if (total >= cap) return false;
        e = e->field.object;
    }
    if (total >= cap) return false;
    u64 at = total;
    // The outermost node holds the last name, so the text is filled backwards: for a.b.c, "c" goes
    // to 4, '.' to 3, "b" to 2, '.' to 1. That leaves exactly the room for the identifier at 0.
    for (e = expr; e->kind == EXPR_FIELD; e = e->field.object) {
        at -= e->field.name_len;
        // A zero length skips memcpy, which must not be given a null pointer even for no bytes.
        if (e->field.name_len) std::memcpy(buf + at, e->field.name, e->field.name_len);
        buf[--at] = '.';
    }
    if (e->ident.name_len) std::memcpy(buf, e->ident.name, e->ident.name_len);
    *out_len = u32(total);
    return true;
}

// For "a.b.c" the lookups are "a.b.c", "a.b" and "a", and the first hit wins, so a declaration
// whose own name contains dots goes before its leading part.
DeclRef vesk_module_resolve(const AstModule *m, const char *text, u32 len, u32 *out_matched) {
    *out_matched = 0;
    u32 n = len;
    while (n > 0) {
        DeclRef r = vesk_module_lookup(m, text, n);
        if (r.kind != DECL_NONE) {
            *out_matched = n;
            return r;
        }
        // Moves back to just after the nearest dot; n then drops the dot too, from 5 to 3 in
        // "a.b.c". Reaching 0 means no dot is left to cut at.
        u32 dot = n;
        while (dot > 0 && text[dot - 1] != '.') dot--;
        if (dot == 0) break;
        n = dot - 1;
    }
    return DeclRef{DECL_NONE, nullptr};
}

AstFn *vesk_module_method_named(const AstModule *m, const char *receiver, u32 receiver_len, const char *name,
                                u32 name_len, const TypeRef *rhs) {
    if (!m) return nullptr;
    // At least one character must follow "op_". For other names rhs is ignored and the first
    // method of that receiver and name is returned.
    bool op = name_len >= 4 && std::memcmp(name, "op_", 3) == 0;
    for (AstFn *f = m->functions; f; f = f->next) {
        if (!f->receiver || fn_is_stub(f)) continue;
        if (!same_text(f->receiver, f->receiver_len, receiver, receiver_len)) continue;
        if (!named(f->name, f->name_len, name, name_len)) continue;
        if (op) {
            u32 params = f->params ? f->param_count : 0;
            // Parameter 1 is the right-hand operand, so several overloads of one operator can
            // share a name and are told apart by its type. A mismatch goes on to the next overload
            // instead of ending the search.
            if (params < 2 ? rhs != nullptr : !type_eq(f->params[1].type, rhs)) continue;
        }
        return f;
    }
    return nullptr;
}

// Wrappers with one inner type are peeled in the loop, so long pointer or slice chains use no
// stack; recursion is needed only where a type branches. Two null types are equal, one null is
// not.
bool type_eq(const TypeRef *a, const TypeRef *b) {
    for (;;) {
        if (!a || !b) return a == b;
        if (a->kind != b->kind) return false;
        switch (a->kind) {
        case TYPE_PRIM: return a->prim.prim == b->prim.prim;
        case TYPE_PTR:
            if (a->ptr.const_ != b->ptr.const_ || a->ptr.non_null != b->ptr.non_null ||
                a->ptr.volatile_ != b->ptr.volatile_)
                return false;
            a = a->ptr.inner;
            b = b->ptr.inner;
            continue;
        case TYPE_SLICE:
            if (a->slice.const_ != b->slice.const_) return false;
            a = a->slice.elem;
            b = b->slice.elem;
            continue;
        case TYPE_ARRAY: {
            const AstExpr *x = a->array.size, *y = b->array.size;
            // Sizes are compared as written, without evaluation: N equals N and 4 equals 4, but N
            // differs from 4 even if N is a const of 4. Other size expressions are equal only when
            // they are the same node.
            bool sizes = x == y || (!x && !y);
            if (!sizes && x && y && x->kind == EXPR_IDENT && y->kind == EXPR_IDENT)
                sizes = same_text(x->ident.name, x->ident.name_len, y->ident.name, y->ident.name_len);
            if (!sizes && x && y && x->kind == EXPR_INT && y->kind == EXPR_INT)
                sizes = x->int_lit.value == y->int_lit.value;
            if (!sizes) return false;
            a = a->array.elem;
            b = b->array.elem;
            continue;
        }
        case TYPE_OPTIONAL:
            a = a->optional.inner;
            b = b->optional.inner;
            continue;
        case TYPE_FALLIBLE:
            // The ok type takes a recursive call and the error type continues in the loop.
            if (!type_eq(a->fallible.ok, b->fallible.ok)) return false;
            a = a->fallible.err;
            b = b->fallible.err;
            continue;
        case TYPE_FNPTR: {
            u32 na = a->fnptr.params ? a->fnptr.param_count : 0;
            u32 nb = b->fnptr.params ? b->fnptr.param_count : 0;
            if (na != nb || a->fnptr.extern_ != b->fnptr.extern_ || !type_eq(a->fnptr.ret, b->fnptr.ret))
                return false;
            for (u32 i = 0; i < na; i++)
                if (!type_eq(a->fnptr.params[i], b->fnptr.params[i])) return false;
            return true;
        }
        case TYPE_NAMED:
            // Names are not resolved, so an alias and the type it stands for are different here; a
            // caller that wants them equal must follow aliases first.
            return same_text(a->named.name, a->named.name_len, b->named.name, b->named.name_len);
        default:
            return a == b;
        }
    }
}

bool vesk_dispatch_same(const AstDispatch *a, const AstDispatch *b) {
    if (!same_text(a->name, a->name_len, b->name, b->name_len)) return false;
    u32 na = a->params ? a->param_count : 0;
    u32 nb = b->params ? b->param_count : 0;
    if (na != nb || !type_eq(a->ret, b->ret)) return false;
    for (u32 i = 0; i < na; i++)
        if (!type_eq(a->params[i].type, b->params[i].type)) return false;
    return true;
}

bool vesk_enum_accessor_name(const char *name, u32 len) {
    return text_is(name, len, "from_value") || text_is(name, len, "name") || text_is(name, len, "desc");
}

AstFn *vesk_enum_own_accessor(AstModule *module, const char *type_name, u32 type_len, const char *name, u32 len,
                              i32 instance_form) {
    // The name is filtered first, so any method that is not an enum accessor gives null, even if
    // the user wrote it.
    if (!vesk_enum_accessor_name(name, len)) return nullptr;
    return vesk_own_method_in_form(module, type_name, type_len, name, len, instance_form);
}

// An alias without a type also ends the walk with a null end, so too_deep is what tells a chain
// that is too long from one that simply stops.
AliasChain vesk_alias_chain(const TypeRef *start, AliasStepFn step, const void *user) {
    AliasChain chain{nullptr, start, 0, 0};
    while (chain.end && chain.end->kind == TYPE_NAMED) {
        const AstAlias *a = step(user, chain.end->named.name, chain.end->named.name_len);
        if (!a) break;
        // Tested only after step has found another alias, so exactly 32 aliases ending elsewhere
        // are accepted. A cycle such as A = B, B = A takes 32 steps and is refused at the next
        // one; last and steps keep the 32nd.
        if (chain.steps == kAliasChainLimit) {
            chain.too_deep = 1;
            chain.end = nullptr;
            break;
        }
        chain.steps++;
        chain.last = a;
        chain.end = a->type;
    }
    return chain;
}

// Looks at the alias list alone, so unlike alias_of_lookup it goes through an alias even when a
// struct or const has the same name.
const AstAlias *vesk_module_alias_step(const void *module, const char *name, u32 len) {
    for (const AstAlias *a = static_cast<const AstModule *>(module)->aliases; a; a = a->next)
        if (named(a->name, a->name_len, name, len)) return a;
    return nullptr;
}
