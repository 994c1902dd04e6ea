/*
 * Decides whether an import is redirected to a substitute module, and checks that the substitute
 * declares the same pub surface as the module it replaces. substitute_for picks the entry.
 * check_substitute then finds and parses the replaced file and passes both syntax trees through
 * the compare_* functions, which share one SubCheck and report through mismatch. The comparison is
 * syntactic and runs one way: it walks the replaced module's pub declarations and looks each up in
 * the substitute, so extra declarations in the substitute are accepted. sub_type_eq and
 * sub_expr_eq do the structural matching underneath.
 */
#include "substitutes.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "front/paths.h"
#include "front/read_file.h"
#include "front/src_paths.h"

namespace {

// Lengths are compared first, so memcmp never reads past the shorter name. Two empty names are
// equal without calling memcmp, which keeps null pointers with length 0 out of it.
bool same(const char *a, u32 al, const char *b, u32 bl) { return al == bl && (!al || std::memcmp(a, b, al) == 0); }

constexpr char kSurface[] = "substitute does not keep the module's pub surface";

// One comparison: the substitute, the module it replaces, and how many mismatches so far.
struct SubCheck {
    ModuleRegistry *reg;
    const AstImport *imp;
    const char *sub_path;       // the substitute's file
    const char *replaced_path;  // the replaced module's file
    // Already parsed, taken from the module record; the replaced module is parsed just for the
    // check.
    const AstModule *sub;
    // Raised by mismatch; check_substitute succeeds only if this is still 0 after the comparisons.
    u32 mismatches;
};

// Reports one mismatch: `theirs` is the substitute's declaration (null when it lacks one). The
// text is sized to fit, so a long name is never cut.
[[gnu::noinline]] void mismatch(SubCheck *c, const char *kind, const char *recv, u32 recv_len, const char *name,
                                u32 name_len, u32 line, const SrcPos *theirs) {
    static constexpr char kFormat[] =
        "substitute '%s' for module '%.*s' %s %s '%.*s%s%.*s' (%s:%u): a substitute keeps the pub surface of the "
        "module it replaces";
    // The same pointer picks the wording here and the reported position below: the substitute's
    // own declaration if there is one, otherwise the import that led to it.
    const char *how = theirs ? "declares differently" : "lacks";
    const char *dot = recv_len ? "." : "";
    // A null pointer must not reach a %s conversion, so a missing receiver becomes an empty
    // string. With receiver "List" and name "push" the text reads 'List.push'; without a receiver
    // it is just 'push'.
    if (!recv_len) recv = "";
    // This first call only measures. The result leaves out the terminating zero, hence the n + 1
    // below, and both calls must pass identical arguments or the size would not fit the text.
    int n = std::snprintf(nullptr, 0, kFormat, c->sub_path, int(c->imp->path_len), c->imp->path, how, kind,
                          int(recv_len), recv, dot, int(name_len), name, c->replaced_path, line);
    char *message = n < 0 ? nullptr : vesk_arena_new_array<char>(c->reg->arena, u64(n) + 1);
    if (message)
        std::snprintf(message, u64(n) + 1, kFormat, c->sub_path, int(c->imp->path_len), c->imp->path, how, kind,
                      int(recv_len), recv, dot, int(name_len), name, c->replaced_path, line);
    reg_report(c->reg, theirs ? *theirs : c->imp->pos, message ? message : vesk_arena_oom_message());
    c->mismatches++;
}

// Order counts as well as content: fields x, y do not equal y, x. The count test comes first
// because the loop indexes both arrays with one bound.
bool fields_eq(const AstField *a, u32 an, const AstField *b, u32 bn) {
    if (an != bn) return false;
    for (u32 k = 0; k < an; k++)
        if (!same(a[k].name, a[k].name_len, b[k].name, b[k].name_len) || !sub_type_eq(a[k].type, b[k].type))
            return false;
    return true;
}

// Compares signatures only. The name and receiver name were already matched by compare_fns, and
// parameter names are not compared, so a substitute may rename its parameters.
bool fn_eq(const AstFn *a, const AstFn *b) {
    if (a->param_count != b->param_count || a->variadic != b->variadic || a->comptime != b->comptime ||
        a->receiver_ptr != b->receiver_ptr || a->receiver_const != b->receiver_const || !sub_type_eq(a->ret, b->ret))
        return false;
    for (u32 k = 0; k < a->param_count; k++) {
        const AstParam &p = a->params[k], &q = b->params[k];
        if (!sub_type_eq(p.type, q.type) || p.readonly != q.readonly || p.keeps != q.keeps) return false;
    }
    return true;
}

// Both declare a type, and they differ.
bool declared_types_differ(const TypeRef *a, const TypeRef *b) { return a && b && !sub_type_eq(a, b); }

void compare_fns(SubCheck *c, const AstModule *old) {
    for (const AstFn *f = old->functions; f; f = f->next) {
        if (!f->pub) continue;
        const AstFn *g = c->sub->functions;
        // A function is identified by receiver and name together, so a method and a free function
        // of the same name do not match each other. A null receiver counts as length 0, whatever
        // its length field holds. The first pub match is the one compared.
        for (; g; g = g->next)
            if (g->pub && same(g->name, g->name_len, f->name, f->name_len) &&
                same(g->receiver, g->receiver ? g->receiver_len : 0, f->receiver, f->receiver ? f->receiver_len : 0))
                break;
        if (!g || !fn_eq(f, g))
            mismatch(c, "pub fn", f->receiver, f->receiver ? f->receiver_len : 0, f->name, f->name_len, f->pos.line,
                     g ? &g->pos : nullptr);
    }
}

void compare_structs(SubCheck *c, const AstModule *old) {
    for (const AstStruct *s = old->structs; s; s = s->next) {
        if (!s->pub) continue;
        const AstStruct *t = c->sub->structs;
        while (t && !(t->pub && same(t->name, t->name_len, s->name, s->name_len))) t = t->next;
        // The null test must stay first, since the rest dereferences t. Layout attributes count as
        // surface too: the same fields with a different packed or align setting are reported.
        if (!t || t->packed != s->packed || t->opaque != s->opaque || t->align != s->align ||
            !fields_eq(s->fields, s->field_count, t->fields, t->field_count))
            mismatch(c, "pub struct", nullptr, 0, s->name, s->name_len, s->pos.line, t ? &t->pos : nullptr);
    }
}

void compare_unions(SubCheck *c, const AstModule *old) {
    for (const AstUnion *u = old->unions; u; u = u->next) {
        if (!u->pub) continue;
        const AstUnion *v = c->sub->unions;
        while (v && !(v->pub && same(v->name, v->name_len, u->name, u->name_len))) v = v->next;
        if (!v || !fields_eq(u->fields, u->field_count, v->fields, v->field_count))
            mismatch(c, "pub union", nullptr, 0, u->name, u->name_len, u->pos.line, v ? &v->pos : nullptr);
    }
}

bool enum_eq(const AstEnum *a, const AstEnum *b) {
    // Two enums that both leave out the backing type agree here; one that names it and one that
    // does not are different.
    if (a->variant_count != b->variant_count || !sub_type_eq(a->backing, b->backing)) return false;
    for (u32 k = 0; k < a->variant_count; k++) {
        const AstEnumVariant &x = a->variants[k], &y = b->variants[k];
        // Position, name and value must all agree. Values 0, 1, 2 against 0, 1, 3 fail at k = 2
        // even when the names are the same.
        if (x.value != y.value || !same(x.name, x.name_len, y.name, y.name_len)) return false;
    }
    return true;
}

void compare_enums(SubCheck *c, const AstModule *old) {
    for (const AstEnum *e = old->enums; e; e = e->next) {
        if (!e->pub) continue;
        const AstEnum *f = c->sub->enums;
        while (f && !(f->pub && same(f->name, f->name_len, e->name, e->name_len))) f = f->next;
        if (!f || !enum_eq(e, f))
            mismatch(c, "pub enum", nullptr, 0, e->name, e->name_len, e->pos.line, f ? &f->pos : nullptr);
    }
}

bool tagged_eq(const AstTagged *a, const AstTagged *b) {
    if (a->variant_count != b->variant_count) return false;
    for (u32 k = 0; k < a->variant_count; k++) {
        const AstTaggedVariant &x = a->variants[k], &y = b->variants[k];
        // Each variant's payload follows the field rules above: the same names and types in the
        // same order.
        if (!same(x.name, x.name_len, y.name, y.name_len) || !fields_eq(x.fields, x.field_count, y.fields, y.field_count))
            return false;
    }
    return true;
}

void compare_taggeds(SubCheck *c, const AstModule *old) {
    for (const AstTagged *t = old->taggeds; t; t = t->next) {
        if (!t->pub) continue;
        const AstTagged *u = c->sub->taggeds;
        while (u && !(u->pub && same(u->name, u->name_len, t->name, t->name_len))) u = u->next;
        if (!u || !tagged_eq(t, u))
            mismatch(c, "pub tagged", nullptr, 0, t->name, t->name_len, t->pos.line, u ? &u->pos : nullptr);
    }
}

void compare_consts(SubCheck *c, const AstModule *old) {
    for (const AstConst *k = old->consts; k; k = k->next) {
        // Constants marked in_style are left out on both sides: they are neither required here nor
        // accepted as a match in the search below.
        if (!k->pub || k->in_style) continue;
        const AstConst *d = c->sub->consts;
        while (d && !(d->pub && !d->in_style && same(d->name, d->name_len, k->name, k->name_len))) d = d->next;
        // Only the types are compared, not the values, so a substitute may give a constant another
        // value. If either side declares no type, there is nothing to compare and the pair passes.
        if (!d || declared_types_differ(k->type, d->type))
            mismatch(c, "pub const", nullptr, 0, k->name, k->name_len, k->pos.line, d ? &d->pos : nullptr);
    }
}

void compare_globals(SubCheck *c, const AstModule *old) {
    for (const AstConst *g = old->globals; g; g = g->next) {
        if (!g->pub) continue;
        const AstConst *h = c->sub->globals;
        while (h && !(h->pub && same(h->name, h->name_len, g->name, g->name_len))) h = h->next;
        // Mutability must agree in both directions. A pub var replaced by a pub let is reported as
        // "pub var", because the label follows the replaced module.
        if (!h || h->mutable_ != g->mutable_ || declared_types_differ(g->type, h->type))
            mismatch(c, g->mutable_ ? "pub var" : "pub let", nullptr, 0, g->name, g->name_len, g->pos.line,
                     h ? &h->pos : nullptr);
    }
}

// Props are matched by position, with name and type; nothing else about a component is compared.
bool props_eq(const AstComponent *a, const AstComponent *b) {
    if (a->prop_count != b->prop_count) return false;
    for (u32 k = 0; k < a->prop_count; k++)
        if (!same(a->props[k].name, a->props[k].name_len, b->props[k].name, b->props[k].name_len) ||
            !sub_type_eq(a->props[k].type, b->props[k].type))
            return false;
    return true;
}

void compare_components(SubCheck *c, const AstModule *old) {
    for (const AstComponent *a = old->components; a; a = a->next) {
        if (!a->pub) continue;
        const AstComponent *b = c->sub->components;
        while (b && !(b->pub && same(b->name, b->name_len, a->name, a->name_len))) b = b->next;
        if (!b || !props_eq(a, b))
            mismatch(c, "pub component", nullptr, 0, a->name, a->name_len, a->pos.line, b ? &b->pos : nullptr);
    }
}

// Both lists must hold at least n entries. The callers compare the parameter counts first and rely
// on && to stop before this call when they differ.
bool type_lists_eq(TypeRef *const *a, TypeRef *const *b, u32 n) {
    for (u32 k = 0; k < n; k++)
        if (!sub_type_eq(a[k], b[k])) return false;
    return true;
}

}  // namespace

// Compares array size expressions by their written form, without evaluating names. A field chain
// is walked from its last name inwards: for a.N against b.N the name N matches, then the
// identifiers a and b differ, so the result is false.
bool sub_expr_eq(const AstExpr *a, const AstExpr *b) {
    for (;;) {
        if (!a || !b) return a == b;
        if (a->kind != b->kind) return false;
        switch (a->kind) {
        case EXPR_FIELD:
            if (!same(a->field.name, a->field.name_len, b->field.name, b->field.name_len)) return false;
            a = a->field.object;
            b = b->field.object;
            continue;
        case EXPR_IDENT: return same(a->ident.name, a->ident.name_len, b->ident.name, b->ident.name_len);
        // Literals compare by value, so two spellings of the same number are equal.
        case EXPR_INT: return a->int_lit.value == b->int_lit.value;
        default: return true;
        }
    }
}

// Structural equality of two written types, with no name resolution. Two nulls are equal, which
// covers a type left out on both sides; one null is a difference. Wrappers with a single inner
// type are peeled in the loop, so a pointer to a slice of a primitive takes three rounds: pointer
// flags, slice constness, then the primitive. Recursion is used only where a type has several
// parts.
bool sub_type_eq(const TypeRef *a, const TypeRef *b) {
    for (;;) {
        if (!a || !b) return a == b;
        if (a->kind != b->kind) return false;
        switch (a->kind) {
        case TYPE_PRIM: return a->prim.prim == b->prim.prim;
        case TYPE_PTR:
            if (a->ptr.const_ != b->ptr.const_ || a->ptr.non_null != b->ptr.non_null || a->ptr.volatile_ != b->ptr.volatile_)
                return false;
            a = a->ptr.inner;
            b = b->ptr.inner;
            continue;
        case TYPE_OPTIONAL:
            a = a->optional.inner;
            b = b->optional.inner;
            continue;
        case TYPE_SLICE:
            if (a->slice.const_ != b->slice.const_) return false;
            a = a->slice.elem;
            b = b->slice.elem;
            continue;
        case TYPE_ARRAY:
            if (!sub_expr_eq(a->array.size, b->array.size)) return false;
            a = a->array.elem;
            b = b->array.elem;
            continue;
        case TYPE_FALLIBLE:
            // The error type is checked by recursion, and the loop then carries on with the ok
            // type.
            if (!sub_type_eq(a->fallible.err, b->fallible.err)) return false;
            a = a->fallible.ok;
            b = b->fallible.ok;
            continue;
        case TYPE_FNPTR:
            return a->fnptr.param_count == b->fnptr.param_count && a->fnptr.extern_ == b->fnptr.extern_ &&
                   sub_type_eq(a->fnptr.ret, b->fnptr.ret) &&
                   type_lists_eq(a->fnptr.params, b->fnptr.params, a->fnptr.param_count);
        // Names are compared as written, so one type reached under two different names counts as a
        // difference.
        case TYPE_NAMED: return same(a->named.name, a->named.name_len, b->named.name, b->named.name_len);
        case TYPE_COMPONENT_TYPE: return true;
        case TYPE_EVENT_TYPE:
            return a->event_type.param_count == b->event_type.param_count &&
                   type_lists_eq(a->event_type.params, b->event_type.params, a->event_type.param_count);
        // A kind without a case above is unequal even to itself, so a new type kind needs a case
        // here before substitutes can use it in their surface.
        default: return false;
        }
    }
}

// Returns an index into reg->substitutes, or -1 when the import is not redirected.
i32 substitute_for(const ModuleRegistry *reg, const AstImport *imp) {
    // A double's own import of the module it replaces reaches that module: a double may be
    // built on what it stands in for.
    const char *from = reg->substitute_count ? vesk_arena_pos_path(reg->arena, imp->pos) : nullptr;
    // The test covers the file of any registered substitute, so imports written in such a file are
    // not redirected, whichever module they name. A null from skips the loop.
    for (u32 k = 0; from && k < reg->substitute_count; k++)
        if (vesk_path_same(from, reg->substitutes[k].path)) return -1;
    for (u32 k = 0; k < reg->substitute_count; k++)
        if (same(reg->substitutes[k].module, reg->substitutes[k].module_len, imp->path, imp->path_len)) return i32(k);
    // The local name is tried only after every entry has failed on the full path. With entry 0 for
    // "fs" and entry 1 for "std/fs", an import of path "std/fs" under local name "fs" gives 1, not
    // 0.
    for (u32 k = 0; k < reg->substitute_count; k++)
        if (imp->local && same(reg->substitutes[k].module, reg->substitutes[k].module_len, imp->local, imp->local_len))
            return i32(k);
    return -1;
}

// s indexes reg->modules and must be the substitute's record with its tree in place. A false
// result comes with reg->message set.
bool check_substitute(ModuleRegistry *reg, u32 importer, const AstImport *imp, u32 s) {
    ModuleRecord &sub = reg->modules[s];
    if (sub.substitute_checked) return true;
    // Set before the work starts, so each substitute is compared and reported once however many
    // modules import it. Later calls return true at once, whatever the first one found.
    sub.substitute_checked = 1;
    // Resolved from the importer's path, because the import was written there and not in the
    // substitute.
    const char *replaced = import_file(reg, reg->modules[importer].path, imp);
    if (!replaced) {
        char message[1400];
        std::snprintf(message, sizeof message,
                      "substitute '%s': cannot find module '%.*s', which it replaces (a substitute keeps the pub "
                      "surface of the module it replaces)",
                      sub.path, int(imp->path_len), imp->path);
        reg->message = "substituted module not found";
        reg_report(reg, imp->pos, message);
        return false;
    }
    // The substitute is the very file the import reaches, so there is nothing to compare.
    if (vesk_path_same(replaced, sub.path)) return true;
    u64 len = 0;
    VeskFileRead why;
    char *text = read_module_file(replaced, &len, &why);
    if (!text) {
        char message[1200];
        // When no specific text is produced for the read failure, the general message is used
        // instead.
        if (!vesk_read_problem(why, replaced, message, sizeof message))
            std::snprintf(message, sizeof message, "cannot read module file '%s'", replaced);
        reg->message = "cannot read module file";
        reg_report(reg, imp->pos, message);
        return false;
    }
    SourceText source{replaced, text, len};
    const AstModule *old = vesk_read_module(reg->arena, &source, nullptr, reg->diag, reg->diag_user);
    SubCheck c{reg, imp, sub.path, replaced, sub.ast, 0};
    // A null tree skips the comparisons and still ends in failure below. Otherwise all the
    // comparisons run even after a mismatch, so one build lists the differences of each kind
    // together.
    if (old) {
        compare_fns(&c, old);
        compare_structs(&c, old);
        compare_unions(&c, old);
        compare_enums(&c, old);
        compare_taggeds(&c, old);
        compare_consts(&c, old);
        compare_globals(&c, old);
        compare_components(&c, old);
    }
    // The tree was read from this text, so the buffer is released only after the last comparison
    // has used it. Only the tree pointer itself is tested afterwards.
    std::free(text);
    if (old && !c.mismatches) return true;
    reg->message = kSurface;
    return false;
}
