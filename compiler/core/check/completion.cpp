// Completion sites and their candidates.
#include "check/completion.h"

#include <cstring>

#include "check/expr.h"
#include "check/facts.h"
#include "check/function.h"
#include "check/lookup.h"
#include "check/relations.h"
#include "check/resolve.h"
#include "check/scope.h"
#include "check/typecheck.h"

namespace {

// Answers one completion request while the checker runs: the place where the marker name stands
// decides which names are reported. The checker hands nodes to the public cmp_ functions, which do
// nothing unless cmp_armed agrees and the marker is found. A hit opens a listing with
// listing_begin, helpers walk the context's tables and send candidates through the sym_ calls, and
// listing_end puts the shared globals back. listing_end leaves g_cmp_what set, so the first site
// answered blocks later ones. Listings share those globals and must not nest.
constexpr u32 kChainMax = 254;
constexpr u32 kValueLayers = 8;  // pointer and optional layers removed before listing members

// The null and zero tests come first because std::memchr must not be given a null pointer, even
// for zero bytes.
bool has_byte(const char *s, u32 len, char c) { return s && len && std::memchr(s, c, len); }

// Table names of imported items carry their module, as in "ui.Button". Those are refused here, so
// unqualified lists hold undotted names, and cmp_module_members reports the others under their
// prefix.
bool plain_name(const char *s, u32 len) { return s && len && !has_byte(s, len, '.') && !cmp_hidden(s, len); }

// Two zero-length names are equal whatever their pointers are, and memcmp is then not called, so a
// null name with length 0 can be compared.
bool same(const char *a, u32 alen, const char *b, u32 blen) { return alen == blen && (!alen || std::memcmp(a, b, alen) == 0); }

// The rest of a table name after the prefix, when it has one, has no '.' and is shown.
bool member_rest(const char *name, u32 len, const char *prefix, u32 plen, const char **rest, u32 *rest_len) {
    // The length test keeps memcmp inside the name and ensures that something follows the prefix.
    // With the prefix "ui." (3 bytes), "ui.Button" leaves "Button" with length 6, while "ui."
    // itself is refused.
    if (len <= plen || std::memcmp(name, prefix, plen) != 0) return false;
    *rest = name + plen;
    *rest_len = len - plen;
    // Both outputs are already written when this test fails, so a caller may use them only after a
    // true result. "ui.a.B" under "ui." leaves "a.B", which is refused for its dot.
    return plain_name(*rest, *rest_len);
}

// The listing state around one site's candidates: every fact goes to the completion callback.
struct Listing {
    // These four fields hold what listing_begin overwrites. Their order matters, because
    // listing_begin fills the struct by position.
    FactObserverFn fn;
    void *user;
    AstModule *ast;
    // The flag's earlier value is kept, not just cleared afterwards, so a listing opened while
    // facts were muted leaves them muted.
    u8 muted;
};

// Callers must keep the returned state and pass it to listing_end on each path out. Without that,
// later facts of the normal check would still go to the completion callback.
Listing listing_begin(TcContext *ctx, u32 code) {
    // The save has to come before the assignments below, which replace all four values.
    Listing saved{g_sym_fn, g_sym_user, g_sym_ast, ctx->facts_muted};
    // This also marks the request as answered: cmp_armed tests it for zero, and listing_end does
    // not reset it.
    g_cmp_what = code;
    g_cmp_listing = 1;
    g_sym_fn = g_cmp_fn;
    g_sym_user = g_cmp_user;
    g_sym_ast = ctx->module;
    // A muted context could hold back the candidates' facts, so muting is lifted for the length of
    // the listing.
    ctx->facts_muted = 0;
    return saved;
}

// Takes the state from the matching listing_begin. Label and insert text are cleared as well, so
// text built for one listing cannot be attached to a fact sent later.
void listing_end(TcContext *ctx, const Listing &saved) {
    g_sym_fn = saved.fn;
    g_sym_user = saved.user;
    g_sym_ast = saved.ast;
    ctx->facts_muted = saved.muted;
    g_cmp_listing = 0;
    g_cmp_label = nullptr;
    g_cmp_insert = nullptr;
}

// Joins two pieces given by length, neither of which needs a terminator. Callers take strlen of
// the result, so it must end in a zero byte.
const char *arena_text(TcContext *ctx, const char *a, u32 alen, const char *b, u32 blen) {
    FactText t{ctx, nullptr, 0, 0};
    st_put(&t, a, alen);
    st_put(&t, b, blen);
    return st_text(&t);
}

// "_ => { }": the arm that takes what no other arm lists.
void wildcard(TcContext *ctx) {
    // No table entry stands behind "_", so the fact is filled in by hand and given straight to the
    // callback instead of going through a sym_ call. In a match listing the label and insert text
    // are null here, because arm_variant clears them after each variant.
    SymFact f{};
    f.kind = FACT_VARIANT;
    f.name = "_";
    f.name_len = 1;
    f.text = "_ => { }: every value no other arm lists";
    f.is_decl = 1;
    f.label = g_cmp_label;
    f.insert = g_cmp_insert;
    g_cmp_fn(&f, g_cmp_user);
}

// The index counts within the table that the kind selects: RT_STRUCT with 2 means ctx->structs[2].
// All other fields are zero.
RType entry_type(u32 kind, u32 index) {
    RType rt{};
    rt.kind = kind;
    rt.index = index;
    return rt;
}

// Offers imports by the local name the module uses for them. Style imports and those without a
// local name are left out.
void cmp_module_names(TcContext *ctx) {
    for (const AstImport *imp = ctx->module->imports; imp; imp = imp->next)
        if (imp->origin == IMPORT_SOURCE && !imp->style && imp->local && !cmp_hidden(imp->local, imp->local_len))
            sym_module(ctx, imp->local, imp->local_len, SrcPos{}, imp, 1);
}

// The loop index goes into the type value, so each fact refers to the exact table entry and not
// just to its name. Aliases live in the module's own list and have no table index.
void cmp_types(TcContext *ctx) {
    for (u32 i = 0; i < ctx->struct_count; i++)
        if (plain_name(ctx->structs[i].name, ctx->structs[i].name_len))
            sym_type_of(ctx, ctx->structs[i].name, ctx->structs[i].name_len, SrcPos{}, entry_type(RT_STRUCT, i), 1);
    for (u32 i = 0; i < ctx->enum_count; i++)
        if (plain_name(ctx->enums[i].name, ctx->enums[i].name_len))
            sym_type_of(ctx, ctx->enums[i].name, ctx->enums[i].name_len, SrcPos{}, entry_type(RT_ENUM, i), 1);
    for (u32 i = 0; i < ctx->tagged_count; i++)
        if (plain_name(ctx->taggeds[i].name, ctx->taggeds[i].name_len))
            sym_type_of(ctx, ctx->taggeds[i].name, ctx->taggeds[i].name_len, SrcPos{}, entry_type(RT_TAGGED, i), 1);
    for (u32 i = 0; i < ctx->component_count; i++)
        if (plain_name(ctx->components[i].name, ctx->components[i].name_len))
            sym_component(ctx, ctx->components[i].name, ctx->components[i].name_len, SrcPos{}, ctx->components[i].comp, 1);
    for (const AstAlias *a = ctx->module->aliases; a; a = a->next)
        if (plain_name(a->name, a->name_len)) sym_module_level(ctx, a->name, a->name_len, SrcPos{}, nullptr, 0);
}

// Methods, component methods and var setters are reached through a value or a component, so the
// free-function lists leave them out. The receiver is tested on both the entry and its
// declaration, and the declaration may be null, as it is for setters.
bool plain_function(const TcFnEntry &f) {
    return !f.has_receiver && !f.is_comp_method && !f.setter_of && !(f.decl && f.decl->receiver);
}

// The name is passed apart from the constant because a module listing shows it without its prefix.
// A constant with no written type gets a null type pointer. Otherwise the pointer refers to a
// local that ends with this call.
void module_const(TcContext *ctx, const AstConst *c, const char *name, u32 len) {
    RType ct{};
    if (c->type) ct = resolve_type_ref_lenient(ctx, c->type);
    sym_const(ctx, name, len, SrcPos{}, c, c->type ? &ct : nullptr, 1);
}

// Mode 0 every member, 1 types only, 2 enums and tagged unions only; the prefix ends in '.'.
void cmp_module_members(TcContext *ctx, const char *prefix, u32 plen, u32 mode) {
    // The prefix length counts the dot, so member_rest yields the bare member name. The two early
    // returns below split the modes: structs are skipped in mode 2, which ends after the tagged
    // unions, and mode 1 ends after the aliases.
    const char *rest;
    u32 n;
    for (u32 i = 0; mode != 2 && i < ctx->struct_count; i++)
        if (member_rest(ctx->structs[i].name, ctx->structs[i].name_len, prefix, plen, &rest, &n))
            sym_type_of(ctx, rest, n, SrcPos{}, entry_type(RT_STRUCT, i), 1);
    for (u32 i = 0; i < ctx->enum_count; i++)
        if (member_rest(ctx->enums[i].name, ctx->enums[i].name_len, prefix, plen, &rest, &n))
            sym_type_of(ctx, rest, n, SrcPos{}, entry_type(RT_ENUM, i), 1);
    for (u32 i = 0; i < ctx->tagged_count; i++)
        if (member_rest(ctx->taggeds[i].name, ctx->taggeds[i].name_len, prefix, plen, &rest, &n))
            sym_type_of(ctx, rest, n, SrcPos{}, entry_type(RT_TAGGED, i), 1);
    if (mode == 2) return;
    for (u32 i = 0; i < ctx->component_count; i++)
        if (member_rest(ctx->components[i].name, ctx->components[i].name_len, prefix, plen, &rest, &n))
            sym_component(ctx, rest, n, SrcPos{}, ctx->components[i].comp, 1);
    for (const AstAlias *a = ctx->module->aliases; a; a = a->next)
        if (member_rest(a->name, a->name_len, prefix, plen, &rest, &n)) sym_alias(ctx, a, rest, n, SrcPos{}, 1);
    // Functions, globals and constants cannot stand where a type is expected, so mode 1 stops
    // here.
    if (mode) return;
    for (u32 i = 0; i < ctx->fn_count; i++) {
        const TcFnEntry &f = ctx->fns[i];
        if (!plain_function(f) || !member_rest(f.name, f.name_len, prefix, plen, &rest, &n)) continue;
        // A double underscore anywhere in the rest marks a generated name such as "Box__draw", the
        // form "<C>__<name>" that component member functions have. A single underscore, as in
        // "to_text", passes. The bound k + 1 < n keeps the second read inside the name.
        bool generated = false;
        for (u32 k = 0; k + 1 < n && !generated; k++) generated = rest[k] == '_' && rest[k + 1] == '_';
        if (!generated) sym_fn_ref(ctx, rest, n, SrcPos{}, &f, 1);
    }
    for (u32 i = 0; i < ctx->global_count; i++)
        if (member_rest(ctx->globals[i].name, ctx->globals[i].name_len, prefix, plen, &rest, &n))
            sym_global(ctx, rest, n, SrcPos{}, &ctx->globals[i], 1);
    for (const AstConst *c = ctx->module->consts; c; c = c->next)
        if (member_rest(c->name, c->name_len, prefix, plen, &rest, &n)) module_const(ctx, c, rest, n);
}

// The component method a scope row of the enclosing component names, by text.
const TcFnEntry *comp_method_entry(const TcContext *ctx, const AstComponent *c, const char *name, u32 len) {
    // Two components may have methods with the same short name, so a match by text is not enough.
    // The declaration must also be in this component's own method list. Null means that the caller
    // offers nothing for the row.
    for (u32 i = 0; i < ctx->fn_count; i++) {
        const AstFn *d = ctx->fns[i].decl;
        if (!d || !ctx->fns[i].is_comp_method) continue;
        const char *s;
        u32 n;
        sym_short_name(d->name, d->name_len, &s, &n);
        if (!same(s, n, name, len)) continue;
        for (const AstFn *m = c->methods; m; m = m->next)
            if (m == d) return &ctx->fns[i];
    }
    return nullptr;
}

void cmp_scope(TcContext *ctx) {
    // Walks from the innermost row down to scope_floor itself. The decrement happens in the test,
    // so the unsigned index cannot run below the floor, and an empty range does nothing.
    for (u32 i = ctx->scope_count; i-- > ctx->scope_floor;) {
        TcScopeRow *row = &tc_scope_row(ctx, i);
        // Rows with member_fn set are the var setters that push_members adds. They are skipped
        // here and reported from the function table further down.
        if (!row->name || !row->name_len || cmp_hidden(row->name, row->name_len) || row->member_fn) continue;
        // An inner row of the same name was offered in its place.
        if (find_local(ctx, row->name, row->name_len) != row) continue;
        if (row->method_of) {
            // A method row carries a function pointer type, so it is reported through its function
            // entry, not as a local variable.
            if (const TcFnEntry *m = comp_method_entry(ctx, row->method_of, row->name, row->name_len))
                sym_fn_ref(ctx, row->name, row->name_len, SrcPos{}, m, 1);
            continue;
        }
        sym_local(ctx, row->name, row->name_len, SrcPos{}, row);
    }
    // Setters have no declaration of their own and are recognised by setter_of, with setter_var
    // checked against the component's vars. Their table name is the component's name, two
    // underscores and the short name, so "Box__set_w" is cut after 3 + 2 bytes to "set_w".
    if (const AstComponent *c = ctx->component) {
        for (u32 i = 0; i < ctx->fn_count; i++) {
            const TcFnEntry &f = ctx->fns[i];
            if (f.setter_of != c || f.decl || f.setter_var < 0 || u32(f.setter_var) >= c->var_count) continue;
            // Without this test the unsigned subtraction below could wrap for a name that is too
            // short.
            if (f.name_len <= c->name_len + 2) continue;
            sym_fn_ref(ctx, f.name + c->name_len + 2, f.name_len - c->name_len - 2, SrcPos{}, &f, 1);
        }
    }
    for (u32 i = 0; i < ctx->global_count; i++)
        if (plain_name(ctx->globals[i].name, ctx->globals[i].name_len))
            sym_global(ctx, ctx->globals[i].name, ctx->globals[i].name_len, SrcPos{}, &ctx->globals[i], 1);
    for (const AstConst *c = ctx->module->consts; c; c = c->next)
        if (plain_name(c->name, c->name_len)) module_const(ctx, c, c->name, c->name_len);
    for (u32 i = 0; i < ctx->fn_count; i++)
        if (plain_function(ctx->fns[i]) && plain_name(ctx->fns[i].name, ctx->fns[i].name_len))
            sym_fn_ref(ctx, ctx->fns[i].name, ctx->fns[i].name_len, SrcPos{}, &ctx->fns[i], 1);
    cmp_types(ctx);
    cmp_module_names(ctx);
}

void cmp_methods(TcContext *ctx, const char *type, u32 type_len) {
    // Methods are matched by the receiver text of their declaration, so the caller has to pass the
    // type's table name. Entries without a declaration, such as setters, are skipped.
    for (u32 i = 0; i < ctx->fn_count; i++) {
        const TcFnEntry &f = ctx->fns[i];
        if (!f.decl || !f.decl->receiver || !same(f.decl->receiver, f.decl->receiver_len, type, type_len)) continue;
        const char *s;
        u32 n;
        sym_short_name(f.name, f.name_len, &s, &n);
        if (n && !cmp_hidden(s, n)) sym_fn_ref(ctx, s, n, SrcPos{}, &f, 1);
    }
}

// Form 0 the static accessor (E.name(v)), 1 the instance one (v.name()).
void cmp_enum_accessor(TcContext *ctx, u32 at, const char *name, const char *sig, i32 form) {
    const TcEnumEntry &e = ctx->enums[at];
    u32 len = u32(std::strlen(name));
    // When the module declares an accessor of this name and form itself, the built-in one is not
    // offered. The callers list declared methods separately through cmp_methods.
    if (vesk_enum_own_accessor(ctx->module, e.name, e.name_len, name, len, form)) return;
    const char *s;
    u32 n;
    sym_short_name(e.name, e.name_len, &s, &n);
    // For an enum with the short name Color, the accessor "name" and form 1, the text is "fn
    // Color.name(*const self) -> []const u8". The signature argument brings its own parentheses.
    FactText t{ctx, nullptr, 0, 0};
    st_printf(&t, "fn %.*s.%s%s", int(n), s, name, sig);
    sym_member(ctx, FACT_METHOD, name, len, SrcPos{}, st_text(&t), e.name, e.name_len, SrcPos{}, 1);
}

// With a literal, fields it already sets are left out. A null literal lists them all, which is
// what member access needs.
void cmp_struct_fields(TcContext *ctx, u32 at, const AstExpr *lit) {
    const TcStructEntry &s = ctx->structs[at];
    // An opaque stub shows no fields. Names, lengths and types are parallel arrays, so one index
    // must fit all of them.
    if (s.opaque_stub || !s.field_names || !s.field_types) return;
    for (u32 i = 0; i < s.field_count; i++) {
        const char *name = s.field_names[i];
        u32 len = s.field_name_lens[i];
        if (cmp_hidden(name, len) || (lit && struct_lit_sets(lit, name, len))) continue;
        sym_field(ctx, name, len, SrcPos{}, at, s.field_types[i], 1);
    }
}

// An entry of the literal sets the prop or event; an entry carrying the prop's own name text was
// filled in from the declaration and does not count.
bool literal_sets_member(const AstExpr *lit, const char *own_name, u32 len) {
    for (u32 i = 0; lit->struct_lit.fields && i < lit->struct_lit.field_count; i++) {
        const AstFieldInit &f = lit->struct_lit.fields[i];
        // The first test compares pointers, not text: the declaration's own pointer means a
        // filled-in default, while a name typed in the source has the same bytes elsewhere.
        // Callers must therefore pass the declaration's name pointer and not a copy. A first entry
        // without a value is not counted as a setting either.
        if (f.name == own_name || (i == 0 && !f.value)) continue;
        if (same(f.name, f.name_len, own_name, len)) return true;
    }
    return false;
}

// Reads the instance part of the node, so the node must be a VIEW_INSTANCE. cmp_view passes a node
// on only in that case.
bool node_sets_member(const AstViewNode *n, const char *name, u32 len) {
    for (u32 i = 0; n->instance.props && i < n->instance.prop_count; i++)
        if (same(n->instance.props[i].name, n->instance.props[i].name_len, name, len)) return true;
    return false;
}

// With a literal or a view node, only the props and events it does not set yet.
void cmp_component(TcContext *ctx, const AstComponent *c, const AstExpr *lit, const AstViewNode *node = nullptr) {
    if (!c) return;
    // One test serves both forms. With neither a literal nor a node it is false, so every visible
    // prop and event is listed.
    auto set = [&](const char *name, u32 len) {
        return (lit && literal_sets_member(lit, name, len)) || (node && node_sets_member(node, name, len));
    };
    for (u32 i = 0; c->props && i < c->prop_count; i++) {
        const AstProp &p = c->props[i];
        if (!cmp_hidden(p.name, p.name_len) && !set(p.name, p.name_len)) sym_comp_member(ctx, c, p.name, p.name_len, SrcPos{}, 1);
    }
    for (u32 i = 0; c->events && i < c->event_count; i++) {
        const AstEvent &e = c->events[i];
        if (!cmp_hidden(e.name, e.name_len) && !set(e.name, e.name_len)) sym_comp_member(ctx, c, e.name, e.name_len, SrcPos{}, 1);
    }
    // Vars, states, methods and dispatches belong to an existing instance and are not settings, so
    // a literal or a view node stops here.
    if (lit || node) return;
    for (u32 i = 0; c->vars && i < c->var_count; i++)
        if (!cmp_hidden(c->vars[i].name, c->vars[i].name_len))
            sym_comp_member(ctx, c, c->vars[i].name, c->vars[i].name_len, SrcPos{}, 1);
    for (u32 i = 0; c->states && i < c->state_count; i++)
        if (!cmp_hidden(c->states[i].name, c->states[i].name_len))
            sym_comp_member(ctx, c, c->states[i].name, c->states[i].name_len, SrcPos{}, 1);
    for (const AstFn *m = c->methods; m; m = m->next) {
        const char *s;
        u32 n;
        sym_short_name(m->name, m->name_len, &s, &n);
        if (!n || cmp_hidden(s, n)) continue;
        // The entry is found by the identity of the declaration, so a method of the same name in
        // another component cannot be taken for it.
        const TcFnEntry *entry = nullptr;
        for (u32 i = 0; i < ctx->fn_count && !entry; i++)
            if (ctx->fns[i].decl == m) entry = &ctx->fns[i];
        if (entry) {
            sym_fn_ref(ctx, s, n, SrcPos{}, entry, 1);
            continue;
        }
        // A method without a table entry is still offered, but its parameters are unknown here, so
        // "draw" is shown as "fn draw(...)".
        FactText t{ctx, nullptr, 0, 0};
        st_printf(&t, "fn %.*s(...)", int(n), s);
        sym_member(ctx, FACT_METHOD, s, n, SrcPos{}, st_text(&t), c->name, c->name_len, m->pos, 1);
    }
    for (u32 i = 0; c->dispatches && i < c->dispatch_count; i++) {
        const AstDispatch &d = c->dispatches[i];
        if (cmp_hidden(d.name, d.name_len)) continue;
        if (const TcFnEntry *e = dispatch_sig(ctx, &d)) sym_fn_ref(ctx, d.name, d.name_len, SrcPos{}, e, 1);
    }
}

const AstTaggedVariant *variant_of(const TcTaggedEntry &g, const char *name, u32 len) {
    for (u32 i = 0; g.variants && i < g.variant_count; i++)
        if (same(g.variants[i].name, g.variants[i].name_len, name, len)) return &g.variants[i];
    return nullptr;
}

void cmp_literal(TcContext *ctx, const AstExpr *lit) {
    const char *type = lit->struct_lit.type;
    u32 type_len = lit->struct_lit.type_len;
    // A first entry without a value carries the second half of the type's name: a variant for a
    // tagged union, or the struct name after a module name. The branches below depend on this.
    const AstFieldInit *first = lit->struct_lit.field_count ? &lit->struct_lit.fields[0] : nullptr;
    // Components are tried before structs and unions, and a match ends the search.
    i32 at = find_component(ctx, type, type_len);
    if (at >= 0) {
        cmp_component(ctx, ctx->components[at].comp, lit);
        return;
    }
    if (!first || first->value) {
        if ((at = find_struct_aliased(ctx, type, type_len)) >= 0) cmp_struct_fields(ctx, u32(at), lit);
        return;
    }
    if ((at = find_tagged_aliased(ctx, type, type_len)) >= 0) {
        const TcTaggedEntry &g = ctx->taggeds[at];
        const AstTaggedVariant *v = variant_of(g, first->name, first->name_len);
        // The variant may be unknown, in which case the loop does not run and the list stays
        // empty. Fields the literal already sets are skipped.
        for (u32 i = 0; v && v->fields && i < v->field_count; i++) {
            const AstField &f = v->fields[i];
            if (cmp_hidden(f.name, f.name_len) || struct_lit_sets(lit, f.name, f.name_len)) continue;
            sym_tagged_field(ctx, f.name, f.name_len, SrcPos{}, u32(at), v->name, v->name_len, 1);
        }
        return;
    }
    char full[256];
    // Builds the qualified struct name: type "ui" and first entry "Point" give 2 + 1 + 5 = 8
    // bytes, "ui.Point". Names over 255 bytes are left without candidates, so the copies stay
    // inside the buffer.
    u32 n = type_len + 1 + first->name_len;
    if (n > 255) return;
    std::memcpy(full, type, type_len);
    full[type_len] = '.';
    std::memcpy(full + type_len + 1, first->name, first->name_len);
    if ((at = find_struct_aliased(ctx, full, n)) >= 0) cmp_struct_fields(ctx, u32(at), lit);
}

bool global_or_local(TcContext *ctx, const char *name, u32 len) {
    return find_local(ctx, name, len) || find_global(ctx, name, len);
}

const TcNarrowing *narrowing_of(const TcContext *ctx, const char *name, u32 len) {
    // Searches from the newest narrowing back, so when a name was narrowed more than once the
    // latest one wins.
    for (u32 i = ctx->narrowing_count; i-- > 0;)
        if (same(ctx->narrowings[i].name, ctx->narrowings[i].name_len, name, len)) return &ctx->narrowings[i];
    return nullptr;
}

// The members of the object's value: a component's items, a struct's fields, an enum's
// instance accessors, "len", then the methods of its type.
void value_members(TcContext *ctx, AstExpr *object) {
    AstComponent *comp = expr_instance_component(ctx, object);
    // Inside a component a plain "self" means that component, even when the expression lookup
    // gives none.
    if (!comp && ctx->component && object->kind == EXPR_IDENT && same(object->ident.name, object->ident.name_len, "self", 4))
        comp = ctx->component;
    if (comp) {
        cmp_component(ctx, comp, nullptr);
        return;
    }
    RType t = probe_type(ctx, object);
    // Members are listed through pointers and optionals: for a type ?*Point the first round
    // removes the optional and the second the pointer, leaving the struct. A type nested deeper
    // than the limit is still a pointer or optional afterwards and matches no case below.
    for (u32 layer = 0; layer < kValueLayers && (t.kind == RT_PTR || t.kind == RT_OPTIONAL) && t.inner; layer++)
        t = *t.inner;
    // Narrowings are recorded by name, so they can apply only to a plain identifier and not to a
    // longer expression.
    if (object->kind == EXPR_IDENT) {
        const TcNarrowing *nw = narrowing_of(ctx, object->ident.name, object->ident.name_len);
        const TypeRef *k = nw ? nw->constraint : nullptr;
        for (u32 i = 0; k && k->kind == TYPE_COMPONENT_TYPE && k->component_type->dispatches &&
                        i < k->component_type->dispatch_count;
             i++) {
            const AstDispatch &d = k->component_type->dispatches[i];
            if (const TcFnEntry *e = !cmp_hidden(d.name, d.name_len) ? dispatch_sig(ctx, &d) : nullptr)
                sym_fn_ref(ctx, d.name, d.name_len, SrcPos{}, e, 1);
        }
        // Once a union value is known to hold one variant, that variant's fields are offered
        // directly. Both indexes are signed, with negative meaning none, so the sign is tested
        // before the unsigned comparison.
        if (nw && nw->tagged >= 0 && u32(nw->tagged) < ctx->tagged_count) {
            const TcTaggedEntry &g = ctx->taggeds[nw->tagged];
            if (g.variants && nw->variant >= 0 && u32(nw->variant) < g.variant_count) {
                const AstTaggedVariant &v = g.variants[nw->variant];
                for (u32 i = 0; v.fields && i < v.field_count; i++)
                    sym_tagged_field(ctx, v.fields[i].name, v.fields[i].name_len, SrcPos{}, u32(nw->tagged), v.name,
                                     v.name_len, 1);
            }
        }
    }
    switch (t.kind) {
    case RT_STRUCT:
        if (t.index < ctx->struct_count) cmp_struct_fields(ctx, t.index, nullptr);
        break;
    case RT_ENUM:
        if (t.index < ctx->enum_count) {
            cmp_enum_accessor(ctx, t.index, "name", "(*const self) -> []const u8", 1);
            cmp_enum_accessor(ctx, t.index, "desc", "(*const self) -> []const u8", 1);
        }
        break;
    case RT_STRING:
    case RT_SLICE:
    case RT_ARRAY: {
        const char *shown = rtype_name(ctx, t);
        sym_member(ctx, FACT_FIELD, "len", 3, SrcPos{}, "len: i64", shown, u32(std::strlen(shown)), SrcPos{}, 1);
        break;
    }
    default: break;
    }
    u32 len;
    // The length is set only by the call in the first branch. It may be read only when the table
    // name is not null, as the next test makes sure.
    const char *table = (t.kind == RT_STRUCT || t.kind == RT_ENUM || t.kind == RT_TAGGED) ? rtype_entry_name(ctx, t, &len)
                                                                                           : nullptr;
    if (table) cmp_methods(ctx, table, len);
}

// Lists what can follow the enum's type name. Accessors have form 0 here, where the value is an
// argument; value_members offers form 1 for an enum value.
void enum_members(TcContext *ctx, u32 at) {
    const TcEnumEntry &e = ctx->enums[at];
    for (u32 i = 0; e.variants && i < e.variant_count; i++)
        if (!cmp_hidden(e.variants[i].name, e.variants[i].name_len))
            sym_enum_variant(ctx, e.variants[i].name, e.variants[i].name_len, SrcPos{}, at, 1);
    cmp_enum_accessor(ctx, at, "from_value", "(n: integer) -> ?Self", 0);
    cmp_enum_accessor(ctx, at, "name", "(value) -> []const u8", 0);
    cmp_enum_accessor(ctx, at, "desc", "(value) -> []const u8", 0);
    cmp_methods(ctx, e.name, e.name_len);
}

// Methods are left out after "is", where only a variant can complete the name.
void tagged_members(TcContext *ctx, u32 at, bool methods) {
    const TcTaggedEntry &g = ctx->taggeds[at];
    for (u32 i = 0; g.variants && i < g.variant_count; i++)
        if (!cmp_hidden(g.variants[i].name, g.variants[i].name_len))
            sym_tagged_variant(ctx, g.variants[i].name, g.variants[i].name_len, SrcPos{}, at, 1);
    if (methods) cmp_methods(ctx, g.name, g.name_len);
}

// Decides what stands before the dot. A plain dotted path is tried as a module, an enum, a tagged
// union, a variable, a struct and a component, in that order. Anything else is treated as a value.
// The order settles clashes: a variable that shares a struct's name is listed as a value.
void cmp_field_marker(TcContext *ctx, AstExpr *object) {
    char chain[kChainMax + 1];
    u32 n = cmp_chain(object, chain);
    if (n && cmp_is_module_prefix(ctx, chain, n)) {
        Listing l = listing_begin(ctx, CMP_MODULE_MEMBERS);
        // The chain has at most 254 bytes and the buffer 255, so the dot always fits. The text is
        // not terminated; the length n + 1 is what counts.
        chain[n] = '.';
        cmp_module_members(ctx, chain, n + 1, 0);
        listing_end(ctx, l);
        return;
    }
    Listing l = listing_begin(ctx, CMP_MEMBERS);
    i32 at;
    if (!n) {
        value_members(ctx, object);
    } else if ((at = find_enum_at(ctx, chain, n)) >= 0) {
        enum_members(ctx, u32(at));
    } else if ((at = find_tagged_aliased(ctx, chain, n)) >= 0) {
        tagged_members(ctx, u32(at), true);
    } else if (global_or_local(ctx, chain, n)) {
        value_members(ctx, object);
    } else if ((at = find_struct_aliased(ctx, chain, n)) >= 0) {
        cmp_methods(ctx, ctx->structs[at].name, ctx->structs[at].name_len);
    } else if ((at = find_component(ctx, chain, n)) >= 0) {
        cmp_component(ctx, ctx->components[at].comp, nullptr);
    } else {
        // A path such as "a.b" that names nothing in the tables is an ordinary field access, so
        // the type of the expression decides.
        value_members(ctx, object);
    }
    listing_end(ctx, l);
}

// The named type behind pointer, slice, array and optional layers, or null.
const TypeRef *named_under(const TypeRef *t) {
    // The continue statements inside the switch go on with the loop, removing one layer per round:
    // []?*Node passes slice, optional and pointer before Node is returned. The depth limit bounds
    // the walk.
    for (u32 depth = 0; t && depth < kTypeDepthLimit; depth++) {
        switch (t->kind) {
        case TYPE_PTR: t = t->ptr.inner; continue;
        case TYPE_SLICE: t = t->slice.elem; continue;
        case TYPE_ARRAY: t = t->array.elem; continue;
        case TYPE_OPTIONAL: t = t->optional.inner; continue;
        case TYPE_NAMED: return t;
        default: return nullptr;
        }
    }
    return nullptr;
}

// The name's part before its last '.', when the part after it is the marker.
bool marker_after_dot(const char *name, u32 len, u32 *prefix_len) {
    // At least one byte must stand before the dot. With a marker of 3 bytes, "ui.XYZ" has length
    // 6, so p is 6 - 3 - 1 = 2: the dot is at index 2 and the prefix length is 2.
    if (len <= g_cmp_marker_len + 1) return false;
    u32 p = len - g_cmp_marker_len - 1;
    if (name[p] != '.' || !cmp_is_marker(name + p + 1, g_cmp_marker_len)) return false;
    *prefix_len = p;
    return true;
}

void cmp_is_site(TcContext *ctx, AstExpr *e, const char *name, u32 len) {
    if (cmp_is_marker(name, len)) {
        Listing l = listing_begin(ctx, CMP_MEMBERS);
        RType t = probe_type(ctx, e->is.expr);
        // Only one pointer layer is removed here, unlike the repeated unwrapping in value_members.
        if (t.kind == RT_PTR && t.inner) t = *t.inner;
        if (t.kind == RT_TAGGED && t.index < ctx->tagged_count) {
            const TcTaggedEntry &g = ctx->taggeds[t.index];
            for (u32 i = 0; !cmp_hidden(g.name, g.name_len) && g.variants && i < g.variant_count; i++) {
                const AstTaggedVariant &v = g.variants[i];
                // No type name has been typed yet, so the label needs it. Two joins turn "Shape"
                // into "Shape." and then "Shape.Circle".
                g_cmp_label = arena_text(ctx, g.name, g.name_len, ".", 1);
                g_cmp_label = arena_text(ctx, g_cmp_label, u32(std::strlen(g_cmp_label)), v.name, v.name_len);
                sym_tagged_variant(ctx, v.name, v.name_len, SrcPos{}, t.index, 1);
                // The plain types and modules listed afterwards would otherwise carry the last
                // variant's label.
                g_cmp_label = nullptr;
            }
        }
        cmp_types(ctx);
        cmp_module_names(ctx);
        listing_end(ctx, l);
        return;
    }
    u32 plen;
    if (!marker_after_dot(name, len, &plen)) return;
    i32 at = find_tagged_aliased(ctx, name, plen);
    // A tagged union is preferred to a module prefix of the same text, so the module is tried only
    // when no union was found.
    if (at < 0 && cmp_is_module_prefix(ctx, name, plen)) {
        Listing l = listing_begin(ctx, CMP_MODULE_MEMBERS);
        cmp_module_members(ctx, name, plen + 1, 1);
        listing_end(ctx, l);
        return;
    }
    // The listing is opened even if the name is unknown. That sets g_cmp_what, and the site counts
    // as answered with an empty list.
    Listing l = listing_begin(ctx, CMP_MEMBERS);
    if (at >= 0) tagged_members(ctx, u32(at), false);
    listing_end(ctx, l);
}

// The enum or tagged union a pattern's type part names: 1 + its canonical index, 0 none.
u32 pattern_type(TcContext *ctx, const char *type, u32 len, bool is_enum) {
    // The marker in the type position is not a type yet and gives 0. Callers subtract 1 from other
    // results before indexing, so table entry 0 comes back as 1.
    if (!type || !len || cmp_is_marker(type, len)) return 0;
    i32 at = is_enum ? find_enum_at(ctx, type, len) : find_tagged_aliased(ctx, type, len);
    return at >= 0 ? u32(at) + 1 : 0;
}

// A pattern covers a variant only if its type resolves to the same table entry, so another
// spelling of the type that resolves there counts too. The marker's own pattern is ignored, and a
// pattern without a type gives 0, which cannot equal index + 1.
bool covered(TcContext *ctx, const AstStmt *s, u32 index, bool is_enum, const char *name, u32 len) {
    for (u32 a = 0; s->match.arms && a < s->match.arm_count; a++) {
        const AstMatchArm &arm = s->match.arms[a];
        for (u32 p = 0; arm.pats && p < arm.pat_count; p++) {
            const AstPattern &pat = arm.pats[p];
            if (!pat.name || cmp_is_marker(pat.name, pat.name_len) || !same(pat.name, pat.name_len, name, len)) continue;
            if (pattern_type(ctx, pat.type, pat.type_len, is_enum) == index + 1) return true;
        }
    }
    return false;
}

void arm_variant(TcContext *ctx, u32 index, bool is_enum, const char *prefix, u32 plen, const char *name, u32 len,
                 const AstTaggedVariant *tv) {
    // The prefix already ends in a dot, so "Shape." and "Rect" give "Shape.Rect". Without a prefix
    // the type is already in the source and no label is needed.
    g_cmp_label = prefix ? arena_text(ctx, prefix, plen, name, len) : nullptr;
    g_cmp_insert = nullptr;
    // A variant with fields gets insert text that binds them all: Rect with fields w and h under
    // the prefix "Shape." becomes "Shape.Rect { w; h }". The separator is written before each
    // field except the first.
    if (tv && tv->fields && tv->field_count) {
        FactText t{ctx, nullptr, 0, 0};
        if (g_cmp_label) st_put(&t, g_cmp_label, u32(std::strlen(g_cmp_label)));
        else st_put(&t, name, len);
        st_put(&t, " { ", 3);
        for (u32 i = 0; i < tv->field_count; i++) {
            if (i) st_put(&t, "; ", 2);
            st_put(&t, tv->fields[i].name, tv->fields[i].name_len);
        }
        st_put(&t, " }", 2);
        g_cmp_insert = st_text(&t);
    }
    if (is_enum) sym_enum_variant(ctx, name, len, SrcPos{}, index, 1);
    else sym_tagged_variant(ctx, name, len, SrcPos{}, index, 1);
    // Both texts belong to this one candidate. Left set, they would show up on the wildcard or the
    // next fact.
    g_cmp_label = nullptr;
    g_cmp_insert = nullptr;
}

// Two passes: the variants no arm covers, then the wildcard and the covered ones.
void cmp_arm_variants(TcContext *ctx, const AstStmt *s, u32 index, bool is_enum, const char *prefix, u32 plen,
                      bool not_first, bool wild) {
    // With variants A, B and C where an arm covers B, the first pass sends A and C. The second
    // sends "_" if it is allowed, then B.
    for (u32 pass = 0; pass < 2; pass++) {
        if (pass == 1 && wild) wildcard(ctx);
        u32 count = is_enum ? (ctx->enums[index].variants ? ctx->enums[index].variant_count : 0)
                            : (ctx->taggeds[index].variants ? ctx->taggeds[index].variant_count : 0);
        for (u32 i = 0; i < count; i++) {
            const char *name;
            u32 len;
            const AstTaggedVariant *tv = nullptr;
            if (is_enum) {
                name = ctx->enums[index].variants[i].name;
                len = ctx->enums[index].variants[i].name_len;
            } else {
                tv = &ctx->taggeds[index].variants[i];
                name = tv->name;
                len = tv->name_len;
            }
            // In the second or a later pattern of an arm, variants that have fields are not
            // offered.
            if (cmp_hidden(name, len) || (not_first && tv && tv->field_count)) continue;
            if (covered(ctx, s, index, is_enum, name, len) != (pass == 1)) continue;
            arm_variant(ctx, index, is_enum, prefix, plen, name, len, tv);
        }
    }
}

void style_components(TcContext *ctx, const char *prefix, u32 plen) {
    // The prefix comes without its dot here, unlike in cmp_module_members, so the dot is checked
    // apart and skipped with plen + 1. A null prefix lists the undotted components.
    for (u32 i = 0; i < ctx->component_count; i++) {
        const char *name = ctx->components[i].name, *rest = name;
        u32 len = ctx->components[i].name_len, n = len;
        if (prefix) {
            if (len <= plen + 1 || std::memcmp(name, prefix, plen) != 0 || name[plen] != '.') continue;
            rest = name + plen + 1;
            n = len - plen - 1;
        }
        if (plain_name(rest, n)) sym_component(ctx, rest, n, SrcPos{}, ctx->components[i].comp, 1);
    }
}

// The components without a module prefix and the imports a rule may name.
void style_names(TcContext *ctx) {
    style_components(ctx, nullptr, 0);
    cmp_module_names(ctx);
}

// The marker is itself one of the rule's props, so it is passed over and does not count as a
// setting.
bool rule_sets(const AstStyleRule *r, const char *name, u32 len) {
    for (const AstStyleProp *p = r->props; p; p = p->next)
        if (!cmp_is_marker(p->name, p->name_len) && same(p->name, p->name_len, name, len)) return true;
    return false;
}

bool int_const(TcContext *ctx, const AstConst *c) {
    // A constant without a written type is let through without looking at its value.
    if (!c->type) return true;
    return rtype_kind_is_int(resolve_type_ref_lenient(ctx, c->type).kind);
}

}  // namespace

// All conditions must hold: a callback is installed, no site has been answered, this is the
// requested module, the tables are finished, and any unit is being checked only. Every public site
// function asks this before it opens a listing.
bool cmp_armed(const TcContext *ctx) {
    return g_cmp_fn && !g_cmp_what && ctx->module == g_cmp_ast && !ctx->building_tables &&
           (!ctx->unit || ctx->unit->check_only);
}

bool cmp_is_marker(const char *name, u32 len) {
    return name && g_cmp_marker && len == g_cmp_marker_len && std::memcmp(name, g_cmp_marker, len) == 0;
}

bool cmp_hidden(const char *name, u32 len) {
    // Null counts as hidden, so callers need no null test of their own. The marker is hidden too,
    // or the unfinished name would be offered as its own completion.
    if (!name || cmp_is_marker(name, len)) return true;
    // This covers names such as the "__self" row that push_members puts into a component's scope.
    if (len >= 2 && name[0] == '_' && name[1] == '_') return true;
    if (len >= 3 && std::memcmp(name, "op_", 3) == 0) return true;
    // '$' marks a function lowering generates (a component's "$alloc"): no source names one.
    return has_byte(name, len, '~') || has_byte(name, len, '-') || has_byte(name, len, '$');
}

// Writes a dotted path and returns its length, or 0 if the base is not an identifier or the path
// exceeds 254 bytes. For a.b.c the fields are met as c, then b. Reading them back appends b first,
// giving "a.b.c" and 5. No terminator is written, and the 255th byte is left for the dot
// cmp_field_marker adds.
u32 cmp_chain(const AstExpr *e, char out[255]) {
    // The chain is read from its end: the fields are gathered outermost first.
    const AstExpr *parts[kChainMax];
    u32 count = 0;
    for (; e && e->kind == EXPR_FIELD; e = e->field.object) {
        if (count == kChainMax) return 0;
        parts[count++] = e;
    }
    if (!e || e->kind != EXPR_IDENT || e->ident.name_len > kChainMax) return 0;
    u32 n = e->ident.name_len;
    std::memcpy(out, e->ident.name, n);
    while (count--) {
        const AstExpr *f = parts[count];
        // The added 1 is the dot, so the limit is checked for both writes before either happens.
        if (n + 1 + f->field.name_len > kChainMax) return 0;
        out[n++] = '.';
        std::memcpy(out + n, f->field.name, f->field.name_len);
        n += f->field.name_len;
    }
    return n;
}

// For a single name, being an import alias is enough. For "ui.icons" the part "ui" must be an
// alias, and some function or struct name must start with "ui.icons." and go on after it.
bool cmp_is_module_prefix(const TcContext *ctx, const char *text, u32 len) {
    const char *dot = static_cast<const char *>(std::memchr(text, '.', len));
    u32 head = dot ? u32(dot - text) : len;
    if (!find_import_alias(ctx, text, head)) return false;
    if (!dot) return true;
    // The length test comes first, so reading name[len] is in range and at least one byte follows
    // the dot.
    auto begins = [&](const char *name, u32 n) {
        return n > len + 1 && std::memcmp(name, text, len) == 0 && name[len] == '.';
    };
    for (u32 i = 0; i < ctx->fn_count; i++)
        if (begins(ctx->fns[i].name, ctx->fns[i].name_len)) return true;
    for (u32 i = 0; i < ctx->struct_count; i++)
        if (begins(ctx->structs[i].name, ctx->structs[i].name_len)) return true;
    return false;
}

// True means the expression held the marker and its candidates have been sent. The expression may
// be null.
bool cmp_expr_site(TcContext *ctx, AstExpr *e) {
    if (!e || !cmp_armed(ctx)) return false;
    switch (e->kind) {
    case EXPR_IDENT: {
        if (!cmp_is_marker(e->ident.name, e->ident.name_len)) return false;
        Listing l = listing_begin(ctx, CMP_SCOPE);
        cmp_scope(ctx);
        listing_end(ctx, l);
        return true;
    }
    case EXPR_FIELD:
        if (!cmp_is_marker(e->field.name, e->field.name_len) || !e->field.object) return false;
        cmp_field_marker(ctx, e->field.object);
        return true;
    case EXPR_IS: {
        const TypeRef *t = e->is.type;
        if (!t || t->kind != TYPE_NAMED || !t->named.name) return false;
        cmp_is_site(ctx, e, t->named.name, t->named.name_len);
        // cmp_is_site returns nothing, and it may find no marker. cmp_armed required g_cmp_what to
        // be zero on entry, so a nonzero value now shows that a listing was opened.
        return g_cmp_what != 0;
    }
    case EXPR_CALL: {
        // A `fire` calls "__fire_" and the event's name.
        const AstExpr *callee = e->call.callee;
        // The 7 bytes are the length of "__fire_", and what follows must be exactly the marker.
        // The component is needed because the candidates are its events.
        if (!ctx->component || !callee || callee->kind != EXPR_IDENT || callee->ident.name_len <= 7 ||
            std::memcmp(callee->ident.name, "__fire_", 7) != 0 || !cmp_is_marker(callee->ident.name + 7, callee->ident.name_len - 7))
            return false;
        Listing l = listing_begin(ctx, CMP_COMPONENT_ITEMS);
        const AstComponent *c = ctx->component;
        for (u32 i = 0; c->events && i < c->event_count; i++)
            if (!cmp_hidden(c->events[i].name, c->events[i].name_len))
                sym_comp_member(ctx, c, c->events[i].name, c->events[i].name_len, SrcPos{}, 1);
        listing_end(ctx, l);
        return true;
    }
    case EXPR_STRUCT_LIT: {
        // The entries are searched before a listing is opened, since opening one marks the request
        // as answered even if the literal has no marker.
        bool found = false;
        for (u32 i = 0; e->struct_lit.fields && i < e->struct_lit.field_count && !found; i++)
            found = cmp_is_marker(e->struct_lit.fields[i].name, e->struct_lit.fields[i].name_len);
        if (!found) return false;
        Listing l = listing_begin(ctx, CMP_LITERAL_FIELDS);
        cmp_literal(ctx, e);
        listing_end(ctx, l);
        return true;
    }
    default: return false;
    }
}

bool cmp_type_site(TcContext *ctx, const TypeRef *type) {
    if (!cmp_armed(ctx)) return false;
    // The marker may be wrapped, as in a pointer to it or a slice of it, so the layers are removed
    // first.
    const TypeRef *t = named_under(type);
    if (!t || !t->named.name) return false;
    const char *name = t->named.name;
    u32 len = t->named.name_len, plen;
    if (cmp_is_marker(name, len)) {
        Listing l = listing_begin(ctx, CMP_TYPES);
        cmp_types(ctx);
        cmp_module_names(ctx);
        listing_end(ctx, l);
        return true;
    }
    if (!marker_after_dot(name, len, &plen)) return false;
    Listing l = listing_begin(ctx, CMP_TYPES);
    // The dot is already part of the name, so the prefix needs no copy: in "ui." plus the marker,
    // plen is 2 and the first 3 bytes are passed.
    cmp_module_members(ctx, name, plen + 1, 1);
    listing_end(ctx, l);
    return true;
}

bool cmp_match(TcContext *ctx, AstStmt *s, const RType &subject) {
    if (!cmp_armed(ctx) || !s->match.arms) return false;
    // One pointer layer is removed, so a pointer to an enum or union lists the same patterns as
    // the value.
    const RType *w = subject.kind == RT_PTR && subject.inner ? subject.inner : &subject;
    bool is_enum = w->kind == RT_ENUM && w->index < ctx->enum_count;
    bool indexed = is_enum || (w->kind == RT_TAGGED && w->index < ctx->tagged_count);
    // The 0 used for other subjects is only a filler and may index a table only when indexed is
    // true.
    u32 index = indexed ? w->index : 0;
    // Turns false once an arm already holds "_", so that a second wildcard is not offered.
    bool wild = true;
    for (u32 a = 0; a < s->match.arm_count && wild; a++)
        for (u32 p = 0; s->match.arms[a].pats && p < s->match.arms[a].pat_count; p++)
            if (same(s->match.arms[a].pats[p].type, s->match.arms[a].pats[p].type_len, "_", 1) &&
                same(s->match.arms[a].pats[p].name, s->match.arms[a].pats[p].name_len, "_", 1))
                wild = false;
    for (u32 a = 0; a < s->match.arm_count; a++) {
        const AstMatchArm &arm = s->match.arms[a];
        for (u32 p = 0; arm.pats && p < arm.pat_count; p++) {
            const AstPattern &pat = arm.pats[p];
            // The pointers are compared here, not the text: a pattern whose type and name point to
            // the same text is a single name, not a type with a variant.
            bool pair = pat.type && pat.name && pat.name != pat.type;
            if (pair && cmp_is_marker(pat.name, pat.name_len)) {
                // Enums are tried before tagged unions, and pat_enum remembers which table the
                // index belongs to.
                u32 type_is = pattern_type(ctx, pat.type, pat.type_len, true);
                bool pat_enum = type_is != 0;
                if (!type_is) type_is = pattern_type(ctx, pat.type, pat.type_len, false);
                if (!type_is && cmp_is_module_prefix(ctx, pat.type, pat.type_len)) {
                    Listing l = listing_begin(ctx, CMP_MODULE_MEMBERS);
                    const char *prefix = arena_text(ctx, pat.type, pat.type_len, ".", 1);
                    // After a module name only an enum or a tagged union can lead on to a variant,
                    // hence mode 2.
                    cmp_module_members(ctx, prefix, pat.type_len + 1, 2);
                    listing_end(ctx, l);
                    return true;
                }
                Listing l = listing_begin(ctx, CMP_MEMBERS);
                // The type is already written, so the variants get no label prefix and the
                // wildcard is not offered.
                if (type_is) cmp_arm_variants(ctx, s, type_is - 1, pat_enum, nullptr, 0, p > 0, false);
                listing_end(ctx, l);
                return true;
            }
            if (!pair && pat.type && cmp_is_marker(pat.type, pat.type_len)) {
                Listing l = listing_begin(ctx, CMP_MATCH_PATTERNS);
                // The wildcard can only be the first pattern of an arm, never one of several
                // alternatives.
                bool allowed = wild && p == 0;
                if (!indexed) {
                    if (allowed) wildcard(ctx);
                    // An integer subject has no variants to list, so the module's constants serve
                    // as patterns.
                    if (rtype_kind_is_int(subject.kind)) {
                        for (const AstConst *c = ctx->module->consts; c; c = c->next)
                            if (plain_name(c->name, c->name_len) && int_const(ctx, c)) module_const(ctx, c, c->name, c->name_len);
                        cmp_module_names(ctx);
                    }
                } else {
                    const char *table = is_enum ? ctx->enums[index].name : ctx->taggeds[index].name;
                    u32 table_len = is_enum ? ctx->enums[index].name_len : ctx->taggeds[index].name_len;
                    // A hidden type name could not be written in a pattern, so only the wildcard
                    // is left to offer.
                    if (cmp_hidden(table, table_len)) {
                        if (allowed) wildcard(ctx);
                    } else {
                        const char *prefix = arena_text(ctx, table, table_len, ".", 1);
                        cmp_arm_variants(ctx, s, index, is_enum, prefix, table_len + 1, p > 0, allowed);
                    }
                }
                listing_end(ctx, l);
                return true;
            }
        }
        for (u32 b = 0; arm.bindings && b < arm.binding_count; b++) {
            const AstBinding &bind = arm.bindings[b];
            const char *shown = bind.as ? bind.as : bind.field;
            u32 shown_len = bind.as ? bind.as_len : bind.field_len;
            // The marker may stand for the field or for the name it is bound to, and both lead to
            // the same list.
            if (!cmp_is_marker(shown, shown_len) && !cmp_is_marker(bind.field, bind.field_len)) continue;
            Listing l = listing_begin(ctx, CMP_MATCH_BINDINGS);
            u32 type_is = pattern_type(ctx, arm.type, arm.type_len, false);
            const AstTaggedVariant *v = type_is ? variant_of(ctx->taggeds[type_is - 1], arm.name, arm.name_len) : nullptr;
            for (u32 i = 0; v && v->fields && i < v->field_count; i++) {
                const AstField &f = v->fields[i];
                bool named = false;
                // The binding being completed is left out of the comparison. Fields bound by the
                // arm's other bindings are not offered again.
                for (u32 k = 0; k < arm.binding_count && !named; k++)
                    named = k != b && same(arm.bindings[k].field, arm.bindings[k].field_len, f.name, f.name_len);
                if (!named && !cmp_hidden(f.name, f.name_len))
                    sym_tagged_field(ctx, f.name, f.name_len, SrcPos{}, type_is - 1, v->name, v->name_len, 1);
            }
            listing_end(ctx, l);
            return true;
        }
    }
    return false;
}

bool struct_lit_sets(const AstExpr *lit, const char *name, u32 len) {
    for (u32 i = 0; lit->struct_lit.fields && i < lit->struct_lit.field_count; i++) {
        const AstFieldInit &f = lit->struct_lit.fields[i];
        // A first entry without a value names a variant or a qualified type, as cmp_literal reads
        // it, and is not a field setting.
        if (i == 0 && !f.value) continue;
        if (same(f.name, f.name_len, name, len)) return true;
    }
    return false;
}

bool cmp_style(TcContext *ctx) {
    if (!cmp_armed(ctx)) return false;
    // Rules are taken in source order and the first one holding the marker ends the walk, whether
    // it is the rule's name, the part after a dot, or a prop.
    for (const AstStyleRule *r = ctx->module->style_rules; r; r = r->next) {
        if (!r->name) continue;
        u32 plen;
        if (cmp_is_marker(r->name, r->name_len)) {
            Listing l = listing_begin(ctx, CMP_COMPONENT_ITEMS);
            style_names(ctx);
            listing_end(ctx, l);
            return true;
        }
        if (marker_after_dot(r->name, r->name_len, &plen)) {
            Listing l = listing_begin(ctx, CMP_COMPONENT_ITEMS);
            style_components(ctx, r->name, plen);
            listing_end(ctx, l);
            return true;
        }
        bool prop = false;
        for (const AstStyleProp *p = r->props; p && !prop; p = p->next) prop = cmp_is_marker(p->name, p->name_len);
        if (!prop) continue;
        Listing l = listing_begin(ctx, CMP_COMPONENT_ITEMS);
        i32 at = find_component(ctx, r->name, r->name_len);
        // An unknown component gives null, the prop loop is skipped, and only component and import
        // names are sent.
        const AstComponent *c = at >= 0 ? ctx->components[at].comp : nullptr;
        for (u32 i = 0; c && c->props && i < c->prop_count; i++) {
            const AstProp &p = c->props[i];
            if (cmp_hidden(p.name, p.name_len) || rule_sets(r, p.name, p.name_len)) continue;
            // Props that hold a function are not offered in a style rule.
            if (p.type && resolve_type_ref_lenient(ctx, p.type).kind == RT_FN_PTR) continue;
            sym_comp_member(ctx, c, p.name, p.name_len, SrcPos{}, 1);
        }
        style_names(ctx);
        listing_end(ctx, l);
        return true;
    }
    return false;
}

bool cmp_view(TcContext *ctx, const AstViewNode *n, const AstComponent *enclosing) {
    if (!n || !cmp_armed(ctx)) return false;
    // Stays null for a slot reference or an unknown component. The enclosing component's slots and
    // the style names are then the whole list.
    const AstComponent *inst = nullptr;
    if (n->kind == VIEW_SLOT_REF) {
        if (!cmp_is_marker(n->slot_ref.name, n->slot_ref.name_len)) return false;
    } else if (n->kind == VIEW_INSTANCE) {
        bool found = false;
        for (u32 i = 0; n->instance.props && i < n->instance.prop_count && !found; i++)
            found = cmp_is_marker(n->instance.props[i].name, n->instance.props[i].name_len);
        if (!found) return false;
        i32 at = find_component(ctx, n->instance.type, n->instance.type_len);
        if (at >= 0) inst = ctx->components[at].comp;
    } else {
        return false;
    }
    Listing l = listing_begin(ctx, CMP_COMPONENT_ITEMS);
    if (inst) cmp_component(ctx, inst, nullptr, n);
    for (u32 i = 0; enclosing && enclosing->slots && i < enclosing->slot_count; i++) {
        const AstSlot &slot = enclosing->slots[i];
        if (cmp_hidden(slot.name, slot.name_len)) continue;
        FactText t{ctx, nullptr, 0, 0};
        st_printf(&t, "slot %.*s", int(slot.name_len), slot.name);
        sym_comp_send(ctx, enclosing, FACT_SLOT, slot.name, slot.name_len, SrcPos{}, st_text(&t), 1);
    }
    style_names(ctx);
    listing_end(ctx, l);
    return true;
}

namespace {

// A handler's parameters after skip match the event's one for one, and it returns nothing.
bool handles(const TcFnEntry &f, u32 skip, const RType *want, u32 want_count) {
    // The count is compared first, so the loop cannot read past the parameter types. For an event
    // with one parameter, a method needs 2, since skip is 1 for self, and a free function needs 1.
    if (f.param_count != want_count + skip || !types_match(f.result, rtype_of(RT_VOID), true)) return false;
    for (u32 i = 0; i < want_count; i++)
        if (!types_match(f.param_types[i + skip], want[i], true)) return false;
    return true;
}

}  // namespace

// Offers functions whose signature fits the event. The event must not be null, while a null
// current component just leaves out the methods.
bool cmp_handler(TcContext *ctx, const AstEvent *event, const AstExpr *value, const AstComponent *current) {
    if (!value || value->kind != EXPR_IDENT || !cmp_armed(ctx) || !cmp_is_marker(value->ident.name, value->ident.name_len))
        return false;
    Listing l = listing_begin(ctx, CMP_COMPONENT_ITEMS);
    RType want[64];
    // Capped at the size of the array above, so the loop cannot write past its end.
    u32 count = event->param_count < 64 ? event->param_count : 64;
    for (u32 i = 0; i < count; i++) want[i] = resolve_type_ref_lenient(ctx, event->params[i].type);
    for (u32 i = 0; current && i < ctx->fn_count; i++) {
        const TcFnEntry &f = ctx->fns[i];
        u32 n = current->name_len;
        // Recognises the current component's methods by the layout "<C>__<name>". The length test
        // comes first, so the two underscore reads stay inside the name and at least one byte is
        // left to show.
        if (!f.is_comp_method || f.name_len <= n + 2 || std::memcmp(f.name, current->name, n) != 0 ||
            f.name[n] != '_' || f.name[n + 1] != '_' || !handles(f, 1, want, count))
            continue;
        if (!cmp_hidden(f.name + n + 2, f.name_len - n - 2)) sym_fn_ref(ctx, f.name + n + 2, f.name_len - n - 2, SrcPos{}, &f, 1);
    }
    for (u32 i = 0; i < ctx->fn_count; i++) {
        const TcFnEntry &f = ctx->fns[i];
        if (plain_function(f) && plain_name(f.name, f.name_len) && handles(f, 0, want, count))
            sym_fn_ref(ctx, f.name, f.name_len, SrcPos{}, &f, 1);
    }
    listing_end(ctx, l);
    return true;
}
