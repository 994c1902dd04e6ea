/*
 * Gives an importing module its own declarations of what it imports: inject_extern_stubs walks the
 * imports and, for each, the inject_ functions add stubs whose names are rewritten into ones the
 * importer resolves. The xl_ functions rewrite types and values through one XlCtx per import,
 * copying a node only where something in it changed, so the target's trees are shared and not
 * written. Types the importer cannot name get a hidden name with "~", one per origin in the
 * registry, and are queued when a copy names them. inject_reached empties that queue, so it must
 * run last.
 */
#include "stubs.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "check/lookup.h"
#include "front/fold.h"
#include "front/token.h"

namespace {

// Bounds the recursion of xl_type and xl_expr, which share one counter. It also ends a chain of
// stubless aliases that leads back to itself.
constexpr u32 kXlDepthMax = 64;

// One import being stubbed: names in the target's declarations are rewritten into names the
// importer resolves.
struct XlCtx {
    ModuleRegistry *reg;
    AstModule *target;    // the imported module
    AstImport *imp;
    AstModule *importer;
    // Points at the caller's tail variable, not at a copy of it, so a hidden function stub
    // appended in the middle of a translation and the stubs the injectors append keep one unbroken
    // list.
    AstFn ***fn_tail;     // where the next function stub is appended
    struct DeclSet *hidden_seen;  // origins of the importer's hidden stubs
    u32 target_record;    // the registry index of the imported module
    DeclRef *pending;     // hidden types a copied declaration named, to be stubbed in turn
    u32 pending_count;
    u32 pending_cap;
    u32 depth;            // nesting of the type or expression being translated
    // Stays set for the rest of the import; xl_name reads it to leave out a closing report when
    // one has been made.
    u8 failed;
    struct NameSlot *decls;      // the target's top-level names, built on first use
    u32 decl_cap;
    // Set when a build begins, not when it succeeds, so a build that ran out of memory is not
    // tried again for every name.
    u8 decls_built;
    struct MethodSlot *methods;  // the target's methods by receiver, built on first use
    u32 method_cap;
    u8 methods_built;
    u8 all_hidden;        // every hidden type is taken: the target's generators may name any
};

// The methods of one receiver type of the target, in source order.
struct MethodSlot {
    // A null receiver marks a free slot of the hash table.
    const char *receiver;
    u32 len;
    // Points into one array shared by all receivers, laid out by build_methods.
    AstFn **fns;
    u32 count;
};

// The test for length zero keeps memcmp away from a name that may be null when it is empty.
bool same(const char *a, u32 an, const char *b, u32 bn) { return an == bn && (an == 0 || std::memcmp(a, b, an) == 0); }

// The callers mask the result with a capacity minus one, so their tables must have a power of two
// as size. Insertion and lookup have to use this same function or names are not found again.
u32 name_hash(const char *name, u32 len) {
    u32 h = 0x739d0383u;
    for (u32 k = 0; k < len; k++) h = (h ^ u8(name[k])) * 0x1b3u;
    return h;
}

// One top-level name of the target; the first declaration of a name wins, in the order of a
// module lookup.
struct NameSlot {
    // A null name marks a free slot, which is why decl_put ignores declarations without a name.
    const char *name;
    u32 len;
    DeclRef ref;
};

void decl_put(NameSlot *slots, u32 cap, const char *name, u32 len, u32 kind, void *decl) {
    if (!name) return;
    u32 h = name_hash(name, len) & (cap - 1);
    // Linear probing: a taken slot with another name moves the search one on, wrapping at the end.
    // It stops only at an equal name or a free slot, so the table must not be full; build_decls
    // sees to that.
    while (slots[h].name) {
        if (same(slots[h].name, slots[h].len, name, len)) return;
        h = (h + 1) & (cap - 1);
    }
    slots[h] = NameSlot{name, len, DeclRef{kind, decl}};
}

bool build_decls(XlCtx *x) {
    x->decls_built = 1;
    const AstModule *m = x->target;
    // The count takes in methods and imports that are not entered below. It may only be too high,
    // never too low, since the table's size rests on it.
    u32 n = 0;
    for (const AstConst *c = m->consts; c; c = c->next) n++;
    for (const AstStruct *d = m->structs; d; d = d->next) n++;
    for (const AstEnum *d = m->enums; d; d = d->next) n++;
    for (const AstTagged *d = m->taggeds; d; d = d->next) n++;
    for (const AstUnion *d = m->unions; d; d = d->next) n++;
    for (const AstAlias *d = m->aliases; d; d = d->next) n++;
    for (const AstComponent *d = m->components; d; d = d->next) n++;
    for (const AstFn *d = m->functions; d; d = d->next) n++;
    for (const AstConst *d = m->globals; d; d = d->next) n++;
    for (const AstImport *d = m->imports; d; d = d->next) n++;
    // Doubling from 64 keeps a power of two for the mask and leaves at least half the slots free,
    // so probing ends. With 100 declarations the size goes from 64 over 128 to 256.
    u32 cap = 64;
    while (cap < 2 * n) cap *= 2;
    NameSlot *t = vesk_arena_new_array<NameSlot>(x->reg->arena, cap);
    if (!t) return false;
    // The order of these loops decides between kinds: a const and a function of one name resolve
    // to the const. Moving a loop changes what a copied name means.
    for (AstConst *c = m->consts; c; c = c->next) decl_put(t, cap, c->name, c->name_len, DECL_CONST, c);
    for (AstStruct *d = m->structs; d; d = d->next) decl_put(t, cap, d->name, d->name_len, DECL_STRUCT, d);
    for (AstEnum *d = m->enums; d; d = d->next) decl_put(t, cap, d->name, d->name_len, DECL_ENUM, d);
    for (AstTagged *d = m->taggeds; d; d = d->next) decl_put(t, cap, d->name, d->name_len, DECL_TAGGED, d);
    for (AstUnion *d = m->unions; d; d = d->next) decl_put(t, cap, d->name, d->name_len, DECL_UNION, d);
    for (AstAlias *d = m->aliases; d; d = d->next) decl_put(t, cap, d->name, d->name_len, DECL_ALIAS, d);
    for (AstComponent *d = m->components; d; d = d->next) decl_put(t, cap, d->name, d->name_len, DECL_COMPONENT, d);
    // Methods stay out because they are not top-level names; methods_of finds them by receiver.
    for (AstFn *d = m->functions; d; d = d->next)
        if (!d->receiver) decl_put(t, cap, d->name, d->name_len, DECL_FN, d);
    for (AstConst *d = m->globals; d; d = d->next) decl_put(t, cap, d->name, d->name_len, DECL_GLOBAL, d);
    // An import counts as a name only under its local name, so one that lists symbols or is a
    // style import is left out.
    for (AstImport *d = m->imports; d; d = d->next)
        if (!(d->symbols && d->symbol_count) && d->local && !d->style) decl_put(t, cap, d->local, d->local_len, DECL_IMPORT, d);
    x->decls = t;
    x->decl_cap = cap;
    return true;
}

// A whole name of the target, as a module lookup finds it.
DeclRef xl_lookup(XlCtx *x, const char *name, u32 len) {
    // Without a table the failure is recorded, but names are still answered by the module lookup
    // below. Either way the whole text is the key: "m.S" is not split at the dot.
    if (!x->decls_built && !build_decls(x)) x->reg->stub_failed = 1;
    if (!x->decls) return vesk_module_lookup(x->target, name, len);
    for (u32 h = name_hash(name, len) & (x->decl_cap - 1); x->decls[h].name; h = (h + 1) & (x->decl_cap - 1))
        if (same(x->decls[h].name, x->decls[h].len, name, len)) return x->decls[h].ref;
    return DeclRef{DECL_NONE, nullptr};
}

// A dot or "~" shows that the target did not declare the name itself but holds it as a stub from
// one of its own imports, as in "m.S" or "m.~S".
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
    reg_report(reg, pos, message);
}

void xl_fail(XlCtx *x, SrcPos pos, const char *format, ...) {
    // Long names are cut to fit the two buffers by the bounded prints, so a report may lose its
    // end but is always terminated.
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
    // Indexed by the DECL_ value, so the order must follow that enumeration, and a new kind needs
    // both an entry here and a higher bound below.
    static const char *const kTexts[] = {"nothing",  "a const",        "a function", "a module var", "a struct",     "an enum",
                                         "a tagged union", "a union", "a component", "a type alias", "an import"};
    return kind < 11 ? kTexts[kind] : "nothing";
}

// Local name, ".", "~" when hidden, name; NUL-terminated in the arena.
const char *stub_qname(Arena *arena, const char *local, u32 local_len, const char *name, u32 len, bool visible, u32 *out_len) {
    // With the local name "gs" and the name "Shader" the visible form "gs.Shader" has 9 bytes and
    // the hidden "gs.~Shader" has 10. The name is copied to n - len, which fits both forms.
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
    // Nodes lie at aligned addresses, so the low bits say little and are divided away before the
    // multiplication spreads the rest. The result is the origin's slot or the free slot where it
    // belongs; the table needs a power of two as size and a free slot.
    u32 h = u32(((u64(reinterpret_cast<uintptr_t>(origin)) / 8) * 0x9e3779b97f4a7c15ull) >> 32) & (cap - 1);
    while (table[h].origin && table[h].origin != origin) h = (h + 1) & (cap - 1);
    return h;
}

// The slot of a hidden name in the table by name: its entry, or the free slot where it goes.
u32 hidden_name_slot(const HiddenName *table, u32 cap, const char *name, u32 len) {
    u32 h = name_hash(name, len) & (cap - 1);
    while (table[h].origin && !same(table[h].name, table[h].len, name, len)) h = (h + 1) & (cap - 1);
    return h;
}

bool hidden_taken(const ModuleRegistry *reg, const char *name, u32 len) {
    // The capacity is tested first because both tables are null until the first hidden name is
    // made.
    return reg->hidden_cap && reg->hidden_by_name[hidden_name_slot(reg->hidden_by_name, reg->hidden_cap, name, len)].origin;
}

// The one hidden name of an origin in this compile: the target's stem, ".~", its base name.
const char *hidden_qname(ModuleRegistry *reg, u32 target, const void *origin, const char *name, u32 len,
                         u32 *out_len) {
    if (reg->hidden_cap) {
        // An origin that has a name keeps it, whichever importer asks. Stubs made for different
        // modules therefore agree on the name of one type.
        const HiddenName &h = reg->hidden[hidden_slot(reg->hidden, reg->hidden_cap, origin)];
        if (h.origin) {
            *out_len = h.len;
            return h.name;
        }
    }
    // Keeps at least half of the slots free: 256 slots take 128 names, and the 129th doubles the
    // table first.
    if (reg->hidden_cap < 2 * reg->hidden_count + 2 || !reg->hidden_cap) {
        u32 cap = reg->hidden_cap ? reg->hidden_cap * 2 : 256;
        HiddenName *t = vesk_arena_new_array<HiddenName>(reg->arena, cap);
        HiddenName *by_name = vesk_arena_new_array<HiddenName>(reg->arena, cap);
        // Both new tables must exist before either replaces the old one, so a failure here leaves
        // the old pair whole and in step.
        if (!t || !by_name) return nullptr;
        for (u32 k = 0; k < reg->hidden_cap; k++)
            if (const HiddenName &h = reg->hidden[k]; h.origin) {
                t[hidden_slot(t, cap, h.origin)] = h;
                by_name[hidden_name_slot(by_name, cap, h.name, h.len)] = h;
            }
        reg->hidden = t;
        reg->hidden_by_name = by_name;
        reg->hidden_cap = cap;
    }
    const char *base = name;
    u32 base_len = len;
    // The last separator wins, so "m.~Node" gives the base "Node" and a hidden name is not nested
    // inside another one.
    for (u32 k = 0; k < len; k++)
        if (name[k] == '.' || name[k] == '~') base = name + k + 1, base_len = len - k - 1;
    const char *stem = "m";
    u32 stem_len = 1;
    if (target < reg->count && reg->modules[target].path)
        import_stem(reg->modules[target].path, reg->modules[target].path_len, &stem, &stem_len);
    if (stem_len > 244) stem_len = 244;
    char buf[600];
    u32 n = 0;
    // The first try carries no number: "list.~Node". If another origin has that name, as when two
    // modules share the stem "list", the next tries are "list2.~Node" and "list3.~Node".
    for (u32 k = 1;; k++) {
        int w = k >= 2 ? std::snprintf(buf, sizeof buf, "%.*s%u.~%.*s", int(stem_len), stem, k, int(base_len), base)
                       : std::snprintf(buf, sizeof buf, "%.*s.~%.*s", int(stem_len), stem, int(base_len), base);
        // snprintf returns the length it wanted to write, so a name that was cut is counted by
        // what the buffer really holds.
        n = w < 0 ? 0 : u32(w) < sizeof buf ? u32(w) : u32(sizeof buf - 1);
        if (!hidden_taken(reg, buf, n)) break;
    }
    char *copy = vesk_arena_new_array<char>(reg->arena, n + 1);
    if (!copy) return nullptr;
    std::memcpy(copy, buf, n + 1);
    // Both tables take the entry together. Growing walks only the table by origin and rebuilds the
    // other from it, so an entry put in one alone would be lost or would let a name be given
    // twice.
    reg->hidden[hidden_slot(reg->hidden, reg->hidden_cap, origin)] = HiddenName{origin, copy, n};
    reg->hidden_by_name[hidden_name_slot(reg->hidden_by_name, reg->hidden_cap, copy, n)] = HiddenName{origin, copy, n};
    reg->hidden_count++;
    *out_len = n;
    return copy;
}

// Whether the stub of a struct, enum or tagged union has a hidden name.
bool type_stub_hidden(const XlCtx *x, const char *name, u32 len, bool pub) {
    // Without a symbol list, a pub type with a plain name is visible as "local.Name", and a
    // private or qualified one is hidden. With a list, only a listed pub type is visible, under
    // its bare name, and all others are hidden.
    const AstImport *imp = x->imp;
    if (pub && imp->symbol_count && listed(imp, name, len)) return false;
    return imp->symbol_count || !pub || has_qualifier(name, len);
}

// The name of a struct, enum or tagged-union stub, and whether it is hidden.
const char *stub_type_name(XlCtx *x, const void *origin, const char *name, u32 len, bool pub, bool *hidden, u32 *out_len) {
    const AstImport *imp = x->imp;
    *hidden = type_stub_hidden(x, name, len, pub);
    // The key is the origin and not the declaration at hand, so a type that reaches the importer
    // through two modules has one hidden name.
    if (*hidden) return hidden_qname(x->reg, x->target_record, origin, name, len, out_len);
    if (imp->symbol_count) {
        *out_len = len;
        return name;
    }
    return stub_qname(x->reg->arena, imp->local, imp->local_len, name, len, true, out_len);
}

// The importer's name of a declaration of the target, or null when it has no stub of it;
// *hidden tells whether it is a hidden name.
const char *decl_stub_name(XlCtx *x, DeclRef r, const char *name, u32 len, u32 *out_len, bool *hidden) {
    *hidden = false;
    switch (r.kind) {
    case DECL_STRUCT: {
        // A struct in the target may itself be a stub. Its stub_origin leads straight to the first
        // declaration, because inject_struct passes the root on, so a chain of imports does not
        // lengthen the search. Enums, tagged unions and components work alike.
        auto *s = static_cast<AstStruct *>(r.decl);
        return stub_type_name(x, s->stub_origin ? s->stub_origin : s, name, len, s->pub, hidden, out_len);
    }
    case DECL_ENUM: {
        auto *e = static_cast<AstEnum *>(r.decl);
        return stub_type_name(x, e->stub_origin ? e->stub_origin : e, name, len, e->pub, hidden, out_len);
    }
    case DECL_TAGGED: {
        auto *t = static_cast<AstTagged *>(r.decl);
        return stub_type_name(x, t->stub_origin ? t->stub_origin : t, name, len, t->pub, hidden, out_len);
    }
    case DECL_COMPONENT: {
        auto *c = static_cast<AstComponent *>(r.decl);
        // Null tells the caller that there is no stub; xl_named turns this case into a message
        // about pub.
        if (!c->pub) return nullptr;
        if (has_qualifier(name, len)) {
            *hidden = true;
            return hidden_qname(x->reg, x->target_record, c->stub_origin ? c->stub_origin : c, name, len, out_len);
        }
        if (x->imp->symbol_count && listed(x->imp, name, len)) {
            *out_len = len;
            return name;
        }
        // Also reached by an unlisted component of a selective import: it keeps a qualified name,
        // so copied declarations that mention it still resolve.
        return stub_qname(x->reg->arena, x->imp->local, x->imp->local_len, name, len, true, out_len);
    }
    case DECL_ALIAS: {
        auto *a = static_cast<AstAlias *>(r.decl);
        // A private alias, or one that is a stub in the target, has no name for the importer;
        // xl_named goes through to the type it stands for.
        if (a->stub_origin || !a->pub) return nullptr;
        if (x->imp->symbol_count && listed(x->imp, name, len)) {
            *out_len = len;
            return name;
        }
        // An unlisted alias gets "~" after the importer's local name, not a name from
        // hidden_qname, and *hidden stays false. It need not be queued, because inject_aliases
        // makes the alias stubs without waiting for a use.
        return stub_qname(x->reg->arena, x->imp->local, x->imp->local_len, name, len, !x->imp->symbol_count, out_len);
    }
    default: return nullptr;
    }
}

bool decl_set_has(const struct DeclSet *set, const void *p);

template <typename T>
const void *origin_or_self(void *decl) {
    auto *d = static_cast<T *>(decl);
    return d->stub_origin ? static_cast<const void *>(d->stub_origin) : d;
}

const void *origin_of(DeclRef r) {
    switch (r.kind) {
    case DECL_STRUCT: return origin_or_self<AstStruct>(r.decl);
    case DECL_ENUM: return origin_or_self<AstEnum>(r.decl);
    case DECL_TAGGED: return origin_or_self<AstTagged>(r.decl);
    case DECL_COMPONENT: return origin_or_self<AstComponent>(r.decl);
    default: return nullptr;
    }
}

// A hidden type a copied declaration names gets its stub once the import's visible stubs are
// made: an importer holds the hidden types its visible declarations reach, not every type its
// import holds (down a chain of imports that would grow with the chain).
void need_hidden(XlCtx *x, DeclRef r) {
    // Kinds without an origin are not queued. A type named twice before its stub exists can be
    // queued twice; the second entry does nothing, since take_type or inject_component finds the
    // origin in the set.
    const void *origin = origin_of(r);
    if (!origin || decl_set_has(x->hidden_seen, origin)) return;
    if (x->pending_count == x->pending_cap) {
        u32 cap = x->pending_cap ? x->pending_cap * 2 : 16;
        void *grown = vesk_arena_realloc(x->reg->arena, x->pending, sizeof(DeclRef) * x->pending_cap, sizeof(DeclRef) * cap,
                                         alignof(DeclRef));
        if (!grown) {
            // A type that could not be queued would leave a copied name without its stub, so the
            // failure is recorded for the registry.
            x->reg->stub_failed = 1;
            return;
        }
        x->pending = static_cast<DeclRef *>(grown);
        x->pending_cap = cap;
    }
    x->pending[x->pending_count++] = r;
}

// The importer's name of a declaration a copied type or value names; a hidden one is stubbed.
const char *xl_decl_name(XlCtx *x, DeclRef r, const char *name, u32 len, u32 *out_len) {
    bool hidden = false;
    const char *out = decl_stub_name(x, r, name, len, out_len, &hidden);
    if (out && hidden) need_hidden(x, r);
    return out;
}

// Shallow: the caller replaces the parts that changed and shares the others with the target's
// tree.
TypeRef *copy_type(Arena *arena, const TypeRef *t) {
    TypeRef *c = vesk_arena_new<TypeRef>(arena);
    if (c) *c = *t;
    return c;
}

TypeRef *xl_type(XlCtx *x, TypeRef *t);

// The translated types of a list: the same array when none changed.
TypeRef **xl_types(XlCtx *x, TypeRef **list, u32 count, bool *changed) {
    // Nothing is allocated until the first element differs, and then the whole list is copied
    // once. If that allocation fails, *changed is still false and the caller keeps its old node.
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
    // A length is replaced by its number, so the importer need not see the const behind it: a
    // length N with N = 16 becomes the literal 16. A single name is evaluated first; what that
    // does not settle is resolved as a dotted name, which must end at a const with an integer
    // literal.
    if (!size || size->kind == EXPR_INT) return size;
    i64 value = 0;
    bool known = size->kind == EXPR_IDENT && vesk_const_int_value(x->target, size, &value);
    if (!known) {
        char text[256];
        u32 n = 0, matched = 0;
        if (vesk_expr_dotted(size, text, sizeof text, &n)) {
            DeclRef r = vesk_module_resolve(x->target, text, n, &matched);
            // matched == n rejects a text of which only the front part was resolved, such as a
            // field of a const.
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
    DeclRef r = xl_lookup(x, name, len);
    if (r.kind == DECL_NONE) {
        xl_fail(x, t->pos, "the type '%.*s' names nothing of the target", int(len), name);
        return t;
    }
    u32 n = 0;
    const char *stub = xl_decl_name(x, r, name, len, &n);
    // An alias without a stub is looked through: the type behind it is translated in its place,
    // and aliases of aliases follow by recursion.
    if (!stub && r.kind == DECL_ALIAS) return xl_type(x, static_cast<AstAlias *>(r.decl)->type);
    if (stub) {
        // Giving back the same node tells the callers that nothing changed, so they make no copies
        // either.
        if (same(stub, n, name, len)) return t;
        TypeRef *c = copy_type(x->reg->arena, t);
        if (!c) return t;
        c->named.name = stub;
        c->named.name_len = n;
        return c;
    }
    // A private component in a pub declaration is a mistake in the imported module's source, not a
    // broken stub, so it gets its own wording instead of the internal error of xl_fail.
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
    // A refused type comes back unchanged and not as null, so callers can go on; the failure is
    // kept in failed and stub_failed.
    if (x->depth >= kXlDepthMax) {
        xl_fail(x, t->pos, "a type nested too deep");
        return t;
    }
    // The cases below must break and not return: a skipped decrement would make later types of
    // this import look nested too deep.
    x->depth++;
    TypeRef *out = t;
    switch (t->kind) {
    case TYPE_PTR: {
        TypeRef *n = xl_type(x, t->ptr.inner);
        // Comparing pointers is how a change is noticed at each level. For a pointer to a renamed
        // struct the named node is copied first, then this one; for a pointer to a primitive
        // nothing is.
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
    // out is null when a copy could not be allocated; the original node then stands in.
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

// The tail is taken by reference and moved to the new node's own link. The node's next must be
// null, since the list is taken to end there.
template <typename T>
void append(T **&tail, T *item) {
    *tail = item;
    tail = &item->next;
}

// An existing function stub of the importer for this origin, or a new hidden one: how a copied
// value reaches a function the importer cannot name.
const char *hidden_fn_stub(XlCtx *x, AstFn *f, u32 *out_len) {
    // A stub of the same origin serves whatever its name, so a function named by several copied
    // values is stubbed once.
    for (AstFn *g = x->importer->functions; g; g = g->next)
        if (g->extern_stub && g->stub_origin == f) {
            *out_len = g->name_len;
            return g->name;
        }
    AstFn *s = vesk_arena_new<AstFn>(x->reg->arena);
    if (!s) return nullptr;
    s->pos = f->pos;
    // A private function "grow" of a module with the stem "list" becomes "list.~grow". As this
    // runs while another declaration is being copied, the stub may stand before the one that
    // needed it.
    if (!(s->name = hidden_qname(x->reg, x->target_record, f, f->name, f->name_len, &s->name_len))) return nullptr;
    if (f->param_count && (s->params = vesk_arena_new_array<AstParam>(x->reg->arena, f->param_count))) {
        for (u32 k = 0; k < f->param_count; k++) {
            s->params[k] = f->params[k];
            s->params[k].type = xl_type(x, f->params[k].type);
            // Defaults are dropped, so copying one value does not pull in the names that its
            // function's defaults use.
            s->params[k].default_ = nullptr;
        }
        s->param_count = f->param_count;
    }
    s->ret = xl_type(x, f->ret);
    s->extern_ = s->extern_stub = 1;
    s->stub_origin = f;
    append(*x->fn_tail, s);
    *out_len = s->name_len;
    return s->name;
}

// Relies on the numeric keywords lying next to each other in the token enumeration, from TOK_KW_I8
// to TOK_KW_F64.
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
    // matched counts the bytes of the front part that was resolved. For "m.Color.Red" it is 7 of
    // 11, so rest is "Red" with a length of 11 - 7 - 1 = 3.
    const char *rest = matched < n ? text + matched + 1 : nullptr;
    u32 rest_len = rest ? n - matched - 1 : 0;
    const AstImport *imp = x->imp;
    // Exactly one segment after an enum or tagged union is taken for a variant: the type gets the
    // importer's name and the variant keeps its own. Naming the type through xl_decl_name also
    // queues it when it is hidden.
    if ((r.kind == DECL_ENUM || r.kind == DECL_TAGGED) && rest && !std::memchr(rest, '.', rest_len)) {
        u32 sn = 0;
        const char *stub = xl_decl_name(x, r, text, matched, &sn);
        if (!stub) {
            xl_fail(x, e->pos, "'%.*s' is %s of the target, which the importer can't name here", int(n), text, kind_text(r.kind));
            return nullptr;
        }
        AstExpr *type = nullptr;
        // A stub called "gs.Color" is built as the field Color of the identifier gs. A hidden
        // name, a bare one or one with a further qualifier cannot be split so and becomes a single
        // identifier.
        if (!imp->symbol_count && sn > imp->local_len + 1 && std::memcmp(stub, imp->local, imp->local_len) == 0 &&
            stub[imp->local_len] == '.' && !has_qualifier(stub + imp->local_len + 1, sn - imp->local_len - 1))
            type = xl_field(x, xl_ident(x, imp->local, imp->local_len, e->pos), stub + imp->local_len + 1, sn - imp->local_len - 1, e->pos);
        else
            type = xl_ident(x, stub, sn, e->pos);
        // text is a buffer on this stack, so a piece that stays in the tree has to be copied into
        // the arena.
        char *variant = vesk_arena_new_array<char>(x->reg->arena, rest_len + 1);
        if (!type || !variant) return nullptr;
        std::memcpy(variant, rest, rest_len);
        return xl_field(x, type, variant, rest_len, e->pos);
    }
    if (r.kind == DECL_CONST) {
        auto *c = static_cast<AstConst *>(r.decl);
        AstExpr *out = nullptr;
        // At least as strict as the tests in inject_values, so a const that is named here has a
        // stub in the importer. For any other const the value itself is copied.
        bool visible = c->pub && !c->stub && !c->in_style && (!imp->symbol_count || listed(imp, c->name, c->name_len));
        if (visible) {
            out = imp->symbol_count ? xl_ident(x, c->name, c->name_len, e->pos)
                                    : xl_field(x, xl_ident(x, imp->local, imp->local_len, e->pos), c->name, c->name_len, e->pos);
        } else if (!c->init) {
            xl_fail(x, e->pos, "the const '%.*s' has no value to copy", int(c->name_len), c->name);
            return nullptr;
        } else {
            out = xl_expr(x, c->init);
            // A bare literal would lose the const's declared type, so a numeric one is wrapped in
            // a cast: a u8 const with the value 3 becomes 3 cast to u8. The type is a primitive
            // and needs no translation.
            if (out && is_numeric_prim(c->type)) {
                AstExpr *cast = new_expr(x->reg->arena, EXPR_CAST, e->pos);
                if (cast) cast->cast.expr = out, cast->cast.type = c->type;
                out = cast;
            }
        }
        // Each further segment is one more field access.
        while (out && rest) {
            // Takes the segments from left to right: a rest of "max.x" gives the field max of the
            // value, then the field x of that. Without a further dot, rest becomes null and the
            // loop ends.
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
        // Only a pub, non-comptime function the target declares itself can be reached by its
        // visible stub. Private, re-exported and comptime functions, and unlisted ones under a
        // selective import, fall through to a hidden stub.
        if (f->pub && !f->extern_stub && !f->comptime) {
            if (!imp->symbol_count) return xl_field(x, xl_ident(x, imp->local, imp->local_len, e->pos), f->name, f->name_len, e->pos);
            if (listed(imp, f->name, f->name_len)) return xl_ident(x, f->name, f->name_len, e->pos);
        }
        u32 hn = 0;
        const char *hidden = hidden_fn_stub(x, f, &hn);
        return hidden ? xl_ident(x, hidden, hn, e->pos) : nullptr;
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

// The translated elements of a list (null ones stay null): the same array when none changed,
// null after a refused element.
AstExpr **xl_list(XlCtx *x, AstExpr **list, u32 count, bool *changed, bool *refused) {
    // A refused element sets *refused but the list still comes back, so the caller must test that
    // flag before it uses the list.
    AstExpr **out = list;
    for (u32 i = 0; i < count; i++) {
        if (!list[i]) continue;
        AstExpr *n = xl_expr(x, list[i]);
        if (!n) *refused = true;
        if (n == list[i]) continue;
        if (out == list) {
            out = vesk_arena_new_array<AstExpr *>(x->reg->arena, count);
            if (!out) return list;
            std::memcpy(out, list, sizeof(AstExpr *) * count);
        }
        out[i] = n;
        *changed = true;
    }
    return out;
}

AstExpr *xl_struct_lit(XlCtx *x, AstExpr *e) {
    const char *name = e->struct_lit.type;
    u32 len = e->struct_lit.type_len;
    u32 drop = 0;
    DeclRef r{};
    if (e->struct_lit.field_count && !e->struct_lit.fields[0].value) {
        // `m.S { }` reaches the parser as the type `m` and a first entry `S` without a value.
        const AstFieldInit &first = e->struct_lit.fields[0];
        char combined[256];
        // A joined name that does not fit the buffer is not tried; the literal is then read as one
        // of the plain type.
        if (u64(len) + 1 + first.name_len < sizeof combined) {
            std::memcpy(combined, name, len);
            combined[len] = '.';
            std::memcpy(combined + len + 1, first.name, first.name_len);
            u32 cn = len + 1 + first.name_len;
            DeclRef c = xl_lookup(x, combined, cn);
            // On a hit the first entry was part of the type's name: for `m.S { a: 1 }` the name
            // becomes "m.S", drop is 1 and only a is left as a field. Otherwise the entry stays a
            // field and the type alone is looked up.
            if (c.kind == DECL_STRUCT || c.kind == DECL_ALIAS) {
                char *copy = vesk_arena_new_array<char>(x->reg->arena, cn + 1);
                if (!copy) return nullptr;
                std::memcpy(copy, combined, cn + 1);
                name = copy, len = cn, r = c, drop = 1;
            }
        }
        if (!drop) r = xl_lookup(x, name, len);
    } else {
        r = xl_lookup(x, name, len);
    }
    const char *stub = nullptr;
    u32 sn = 0;
    if (r.kind == DECL_ALIAS) {
        // A named type on the stack lets xl_type follow the alias. It may hand back this very
        // node, so only the name is taken from the result and never the node.
        TypeRef t{};
        t.kind = TYPE_NAMED;
        t.pos = e->pos;
        t.named.name = name;
        t.named.name_len = len;
        TypeRef *n = xl_type(x, &t);
        if (!n || n->kind != TYPE_NAMED) {
            xl_fail(x, e->pos, "a literal of the alias '%.*s', which is not of a struct", int(len), name);
            return nullptr;
        }
        stub = n->named.name, sn = n->named.name_len;
    } else if (r.kind == DECL_STRUCT || r.kind == DECL_TAGGED) {
        if (!(stub = xl_decl_name(x, r, name, len, &sn))) {
            xl_fail(x, e->pos, "a literal of '%.*s', %s the importer has no stub of", int(len), name, kind_text(r.kind));
            return nullptr;
        }
    } else {
        xl_fail(x, e->pos, "a literal of '%.*s', which is %s of the target", int(len), name, kind_text(r.kind));
        return nullptr;
    }
    u32 count = e->struct_lit.field_count - drop;
    AstFieldInit *fields = count ? vesk_arena_new_array<AstFieldInit>(x->reg->arena, count) : nullptr;
    AstExpr *out = copy_expr(x->reg->arena, e);
    if (!out || (count && !fields)) return nullptr;
    bool refused = false;
    // The loop goes on after a refused field, so the fields behind it are looked at too before the
    // literal is given up. An entry without a value is copied as it is.
    for (u32 k = 0; k < count; k++) {
        fields[k] = e->struct_lit.fields[k + drop];
        if (fields[k].value && !(fields[k].value = xl_expr(x, fields[k].value))) refused = true;
    }
    if (refused) return nullptr;
    out->struct_lit.type = stub;
    out->struct_lit.type_len = sn;
    out->struct_lit.fields = fields;
    out->struct_lit.field_count = count;
    // The dropped entry was counted among the fields, so this count goes down with it; the test
    // keeps it from wrapping below zero.
    if (out->struct_lit.written_count >= drop) out->struct_lit.written_count -= drop;
    return out;
}

AstExpr *xl_expr(XlCtx *x, AstExpr *e) {
    // Unlike xl_type, a refusal here is null. As a null input gives null too, a caller with an
    // optional part must look at the input to tell the two apart, as the if expression does with
    // its else.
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
        // A chain of plain names is taken whole, because what its first part means depends on the
        // rest: m.Color.Red is a variant, not a field of a value. Only a field of some other
        // expression is handled through its object.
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
        // EXPR_IS is read through the same cast member, so one case serves both. The type comes
        // back non-null even after a refusal, so only the operand is tested.
        AstExpr *o = xl_expr(x, e->cast.expr);
        TypeRef *t = xl_type(x, e->cast.type);
        if (!o) out = nullptr;
        else if ((o != e->cast.expr || t != e->cast.type) && (out = copy_expr(x->reg->arena, e)))
            out->cast.expr = o, out->cast.type = t;
        break;
    }
    case EXPR_INDEX: {
        AstExpr *o = xl_expr(x, e->index.object);
        AstExpr *i = xl_expr(x, e->index.index);
        if (!o || !i) out = nullptr;
        else if ((o != e->index.object || i != e->index.index) && (out = copy_expr(x->reg->arena, e)))
            out->index.object = o, out->index.index = i;
        break;
    }
    case EXPR_UNWRAP: {
        AstExpr *o = xl_expr(x, e->unwrap.operand);
        if (!o) out = nullptr;
        else if (o != e->unwrap.operand && (out = copy_expr(x->reg->arena, e))) out->unwrap.operand = o;
        break;
    }
    case EXPR_ARRAY_LIT: {
        bool changed = false, refused = false;
        AstExpr **elems = xl_list(x, e->array_lit.elems, e->array_lit.elem_count, &changed, &refused);
        if (refused) out = nullptr;
        else if (changed && (out = copy_expr(x->reg->arena, e))) out->array_lit.elems = elems;
        break;
    }
    case EXPR_IF_EXPR: {
        AstExpr *c = xl_expr(x, e->if_expr.cond);
        AstExpr *t = xl_expr(x, e->if_expr.then);
        AstExpr *f = xl_expr(x, e->if_expr.else_);
        // A null f is a refusal only if the source has an else.
        if (!c || !t || (e->if_expr.else_ && !f)) out = nullptr;
        else if ((c != e->if_expr.cond || t != e->if_expr.then || f != e->if_expr.else_) && (out = copy_expr(x->reg->arena, e)))
            out->if_expr.cond = c, out->if_expr.then = t, out->if_expr.else_ = f;
        break;
    }
    case EXPR_TYPE_EXPR: {
        TypeRef *t = xl_type(x, e->type_expr.type);
        if (t != e->type_expr.type && (out = copy_expr(x->reg->arena, e))) out->type_expr.type = t;
        break;
    }
    case EXPR_STRUCT_LIT: out = xl_struct_lit(x, e); break;
    // Calls and control flow are refused kind by kind so that the report can name the form; the
    // default catches what is left, so a new expression kind is refused until it has a case of its
    // own.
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
    // Null stands both for no parameters and for a failed allocation, so callers compare with the
    // count to tell them apart.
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
    // Copying the whole record first carries over every member not touched here; only the type and
    // the default can hold names of the target.
    for (u32 k = 0; k < count; k++) {
        out[k] = fields[k];
        out[k].type = xl_type(x, fields[k].type);
        out[k].default_ = xl_expr(x, fields[k].default_);
    }
    return out;
}

// Gives the address of the null link at the end, which for an empty list is the head itself, so
// appending needs no special case.
template <typename T>
T **list_end(T **link) {
    while (*link) link = &(*link)->next;
    return link;
}

bool is_hidden_name(const char *name, u32 len) { return std::memchr(name, '~', len) != nullptr; }

// The origins of the hidden stubs an importer holds: each is injected once, whichever import
// reaches it. A visible stub of the same origin does not count: the hidden name is what the
// other imports' copies refer to.
struct DeclSet {
    // A null entry marks a free slot, as the origins stored are non-null.
    const void **slots;
    u32 cap;
    u32 count;
};

u32 decl_slot(const void *const *slots, u32 cap, const void *p) {
    u32 h = u32(((u64(reinterpret_cast<uintptr_t>(p)) / 8) * 0x9e3779b97f4a7c15ull) >> 32) & (cap - 1);
    while (slots[h] && slots[h] != p) h = (h + 1) & (cap - 1);
    return h;
}

// True when p was added (also when the set cannot grow), false when it was there.
bool decl_set_add(Arena *arena, DeclSet *set, const void *p) {
    // The same rule as for the hidden names: 128 slots take 64 origins and the 65th doubles the
    // table, so a probe always meets a free slot.
    if (set->cap < 2 * set->count + 2) {
        u32 cap = set->cap ? set->cap * 2 : 128;
        while (cap < 2 * set->count + 2) cap *= 2;
        const void **t = vesk_arena_new_array<const void *>(arena, cap);
        // Nothing is stored in this case. Saying "added" lets the caller make its stub, since a
        // refusal would leave a copied name without a declaration.
        if (!t) return true;
        for (u32 k = 0; k < set->cap; k++)
            if (set->slots[k]) t[decl_slot(t, cap, set->slots[k])] = set->slots[k];
        set->slots = t;
        set->cap = cap;
    }
    u32 h = decl_slot(set->slots, set->cap, p);
    if (set->slots[h]) return false;
    set->slots[h] = p;
    set->count++;
    return true;
}

bool decl_set_has(const DeclSet *set, const void *p) {
    // The capacity is tested first, as an empty set has no slots to probe.
    return set->cap && set->slots[decl_slot(set->slots, set->cap, p)] == p;
}

void seed_hidden(Arena *arena, DeclSet *set, const AstModule *m) {
    // The set lives for one call only. Hidden stubs left by an earlier call for the same module
    // are read back from its lists, or a second call would inject them again.
    for (const AstStruct *s = m->structs; s; s = s->next)
        if (s->stub_origin && is_hidden_name(s->name, s->name_len)) decl_set_add(arena, set, s->stub_origin);
    for (const AstEnum *e = m->enums; e; e = e->next)
        if (e->stub_origin && is_hidden_name(e->name, e->name_len)) decl_set_add(arena, set, e->stub_origin);
    for (const AstTagged *t = m->taggeds; t; t = t->next)
        if (t->stub_origin && is_hidden_name(t->name, t->name_len)) decl_set_add(arena, set, t->stub_origin);
    for (const AstComponent *c = m->components; c; c = c->next)
        if (c->stub && c->stub_origin && is_hidden_name(c->name, c->name_len)) decl_set_add(arena, set, c->stub_origin);
}

struct Tails {
    // Each member is the address of a link, so adding a stub writes there and moves on. One set
    // serves all imports of a call, which keeps the stubs in the order of the imports.
    AstFn **fns;
    AstComponent **comps;
    AstStruct **structs;  // insertion point: stub structs precede the module's own
    AstEnum **enums;
    AstTagged **tagged;
    AstConst **globals;
    AstConst **consts;
};

// The target's methods grouped by receiver, in source order; false when it cannot be built.
bool build_methods(XlCtx *x) {
    x->methods_built = 1;
    u32 n = 0;
    for (const AstFn *g = x->target->functions; g; g = g->next) n += g->receiver != nullptr;
    // No methods is a success: the table stays null, and methods_of answers null for any receiver.
    if (!n) return true;
    u32 cap = 64;
    while (cap < 2 * n) cap *= 2;
    MethodSlot *slots = vesk_arena_new_array<MethodSlot>(x->reg->arena, cap);
    AstFn **fns = vesk_arena_new_array<AstFn *>(x->reg->arena, n);
    if (!slots || !fns) return false;
    // Finds the receiver's slot or the free slot where it goes. At least half the slots are free,
    // so the search ends.
    auto find = [&](const char *r, u32 len) -> MethodSlot & {
        u32 h = name_hash(r, len) & (cap - 1);
        while (slots[h].receiver && !same(slots[h].receiver, slots[h].len, r, len)) h = (h + 1) & (cap - 1);
        return slots[h];
    };
    // First the count of each receiver, then each chain laid out in one array.
    for (AstFn *g = x->target->functions; g; g = g->next) {
        if (!g->receiver) continue;
        MethodSlot &sl = find(g->receiver, g->receiver_len);
        if (!sl.receiver) sl.receiver = g->receiver, sl.len = g->receiver_len;
        sl.count++;
    }
    u32 at = 0;
    // Hands each receiver its part of the shared array: with counts 2 and 3 the parts start at 0
    // and 2. The counts go back to zero because the next loop uses them as fill positions and
    // brings them up again.
    for (u32 k = 0; k < cap; k++)
        if (slots[k].receiver) slots[k].fns = fns + at, at += slots[k].count, slots[k].count = 0;
    for (AstFn *g = x->target->functions; g; g = g->next)
        if (g->receiver) {
            MethodSlot &sl = find(g->receiver, g->receiver_len);
            sl.fns[sl.count++] = g;
        }
    x->methods = slots;
    x->method_cap = cap;
    return true;
}

const MethodSlot *methods_of(XlCtx *x, const char *receiver, u32 len) {
    // Only the first call can fail this way. Later ones find methods_built set and the table null,
    // and answer as if the type had no methods.
    if (!x->methods_built && !build_methods(x)) {
        x->reg->stub_failed = 1;
        return nullptr;
    }
    if (!x->methods) return nullptr;
    for (u32 h = name_hash(receiver, len) & (x->method_cap - 1); x->methods[h].receiver; h = (h + 1) & (x->method_cap - 1))
        if (same(x->methods[h].receiver, x->methods[h].len, receiver, len)) return &x->methods[h];
    return nullptr;
}

// The name after the last ".", or the whole name.
const char *last_segment(const char *name, u32 len, u32 *out_len) {
    // "m.size" gives "size"; without a dot from stays 0 and the whole name comes back. The result
    // points into the given name.
    u32 from = 0;
    for (u32 k = 0; k < len; k++)
        if (name[k] == '.') from = k + 1;
    *out_len = len - from;
    return name + from;
}

// Stubs of the pub methods of one receiver type. Mode 0: the import names no symbols; 1: it
// does and the type's stub is visible; 2: it does and the type's stub is hidden.
void inject_method_stubs(XlCtx *x, const char *recv, u32 recv_len, u32 mode, const char *stub_recv, u32 stub_recv_len) {
    const MethodSlot *sl = methods_of(x, recv, recv_len);
    for (u32 k = 0; sl && k < sl->count; k++) {
        AstFn *g = sl->fns[k];
        // A method that is only declared extern in the target is passed over, while one that is a
        // stub there is taken on, so methods of re-exported types cross as well.
        if (g->extern_ && !g->extern_stub) continue;
        if (!g->pub && !g->export_) continue;
        AstFn *s = vesk_arena_new<AstFn>(x->reg->arena);
        if (!s) return;
        s->pos = g->pos;
        // Where the type has its bare name, the method has one too: "m.size" becomes "size". In
        // the other modes the importer's local name goes in front: "gs.size".
        if (mode == 1) {
            s->name = last_segment(g->name, g->name_len, &s->name_len);
        } else if (!(s->name = stub_qname(x->reg->arena, x->imp->local, x->imp->local_len, g->name, g->name_len, true, &s->name_len))) {
            return;
        }
        s->receiver = stub_recv;
        s->receiver_len = stub_recv_len;
        s->receiver_ptr = g->receiver_ptr;
        s->receiver_const = g->receiver_const;
        s->params = g->param_count ? xl_params(x, g->params, g->param_count) : nullptr;
        // If no array could be made the target's own parameters are shared, so param_count still
        // matches an existing array.
        if (g->param_count && !s->params) s->params = g->params;
        s->param_count = g->param_count;
        s->ret = xl_type(x, g->ret);
        s->pub = s->extern_ = s->extern_stub = 1;
        // Links to the target's method even when that is a stub itself, so functions are followed
        // one import at a time; types link straight to the root.
        s->stub_origin = g;
        s->constant_time = g->constant_time;
        append(*x->fn_tail, s);
    }
}

u32 method_mode(const XlCtx *x, bool hidden) { return !x->imp->symbol_count ? 0 : hidden ? 2 : 1; }

// A type's name followed by a suffix, NUL-terminated in the arena.
const char *suffixed(Arena *arena, const char *name, u32 len, const char *suffix, u32 *out_len) {
    // The copy of sl + 1 bytes brings the terminating zero along. With an empty suffix this is a
    // plain copy of the name, which inject_component uses to move a name from its buffer to the
    // arena.
    u32 sl = u32(std::strlen(suffix));
    char *out = vesk_arena_new_array<char>(arena, len + sl + 1);
    if (!out) return nullptr;
    std::memcpy(out, name, len);
    std::memcpy(out + len, suffix, sl + 1);
    *out_len = len + sl;
    return out;
}

// A hidden struct keeps its copy and drop hooks under its hidden name.
void hidden_hook_stubs(XlCtx *x, const AstStruct *d, const char *stub, u32 stub_len) {
    for (const char *suffix : {"_copy", "_drop"}) {
        AstFn *g = nullptr;
        // 294 bytes and the 5 of the suffix still fit the buffer of 300 and go through the name
        // table. A longer name is compared in two parts along the function list, which needs no
        // buffer.
        if (d->name_len < 295) {
            char want[300];
            std::memcpy(want, d->name, d->name_len);
            std::memcpy(want + d->name_len, suffix, 5);
            DeclRef r = xl_lookup(x, want, d->name_len + 5);
            if (r.kind == DECL_FN) g = static_cast<AstFn *>(r.decl);
        } else {
            for (g = x->target->functions; g; g = g->next)
                if (!g->receiver && g->name_len == d->name_len + 5 && std::memcmp(g->name, d->name, d->name_len) == 0 &&
                    std::memcmp(g->name + d->name_len, suffix, 5) == 0)
                    break;
        }
        // The name alone does not make a hook: a function Node_copy with two parameters, or with a
        // receiver, gets no stub here.
        if (!g || g->receiver || g->param_count != 1) continue;
        AstFn *s = vesk_arena_new<AstFn>(x->reg->arena);
        // The struct's hidden name comes first, as in "list.~Node_drop", so the hook is found from
        // the name of the stub.
        if (!s || !(s->name = suffixed(x->reg->arena, stub, stub_len, suffix, &s->name_len))) return;
        s->pos = g->pos;
        s->params = xl_params(x, g->params, 1);
        s->param_count = s->params ? 1 : 0;
        s->ret = xl_type(x, g->ret);
        s->pub = s->extern_ = s->extern_stub = 1;
        s->stub_origin = g;
        append(*x->fn_tail, s);
    }
}

TypeRef *prim_type(Arena *arena, u32 prim, SrcPos pos) {
    TypeRef *t = vesk_arena_new<TypeRef>(arena);
    if (t) t->kind = TYPE_PRIM, t->pos = pos, t->prim.prim = prim;
    return t;
}

// The name, description and value conversions an enum's stub answers through its module.
void enum_conversion_stubs(XlCtx *x, const AstEnum *e, const char *stub, u32 stub_len) {
    Arena *arena = x->reg->arena;
    // "__desc" is stubbed only if at least one variant has a description; the other two
    // conversions do not depend on it.
    bool described = false;
    for (u32 k = 0; k < e->variant_count; k++) described |= e->variants[k].desc || e->variants[k].desc_expr;
    struct Conv {
        const char *suffix;
        const char *param;
        bool made;
    } convs[] = {{"__name", "val", true}, {"__desc", "val", described}, {"__from_value", "v", true}};
    for (const Conv &c : convs) {
        if (!c.made) continue;
        AstFn *s = vesk_arena_new<AstFn>(arena);
        AstParam *p = vesk_arena_new<AstParam>(arena);
        if (!s || !p || !(s->name = suffixed(arena, stub, stub_len, c.suffix, &s->name_len))) return;
        s->pos = e->pos;
        p->name = c.param;
        p->name_len = u32(std::strlen(c.param));
        TypeRef *ret = vesk_arena_new<TypeRef>(arena);
        if (!ret) return;
        ret->pos = e->pos;
        // The one-letter "v" marks the conversion from a value, which takes an i64 and gives an
        // optional of the enum. The others are called "val", which starts with the same letter,
        // hence the test for the end; they leave the parameter untyped and return a const u8
        // slice.
        if (c.param[0] == 'v' && c.param[1] == 0) {
            p->type = prim_type(arena, TOK_KW_I64, e->pos);
            TypeRef *named = vesk_arena_new<TypeRef>(arena);
            if (!named) return;
            named->kind = TYPE_NAMED;
            named->pos = e->pos;
            // stub is already the importer's name, so this type must not go through xl_type again.
            named->named.name = stub;
            named->named.name_len = stub_len;
            ret->kind = TYPE_OPTIONAL;
            ret->optional.inner = named;
        } else {
            ret->kind = TYPE_SLICE;
            ret->slice.elem = prim_type(arena, TOK_KW_U8, e->pos);
            ret->slice.const_ = 1;
        }
        s->params = p;
        s->param_count = 1;
        s->ret = ret;
        s->pub = s->extern_ = s->extern_stub = 1;
        append(*x->fn_tail, s);
    }
}

// A copy or drop hook of a pub struct the import reaches by its plain name.
bool is_hook(XlCtx *x, const AstFn *g) {
    // Six is one byte of struct name and the five of the suffix. "Node_copy" is a hook if "Node"
    // is a pub struct of the target that the import can name.
    if (g->name_len < 6 || g->receiver) return false;
    const char *tail = g->name + g->name_len - 5;
    if (std::memcmp(tail, "_copy", 5) != 0 && std::memcmp(tail, "_drop", 5) != 0) return false;
    DeclRef r = xl_lookup(x, g->name, g->name_len - 5);
    if (r.kind != DECL_STRUCT) return false;
    const AstStruct *s = static_cast<const AstStruct *>(r.decl);
    if (!s->pub || has_qualifier(s->name, s->name_len)) return false;
    // A listed struct brings its hooks along though the import does not list them;
    // inject_functions lets them past its own test of the list.
    return !x->imp->symbol_count || listed(x->imp, s->name, s->name_len);
}

AstParam *untyped_params(Arena *arena, u32 count) {
    // Two names, so count may be 2 at most; add_comp_fn_stub is called with 0, 1 or 2.
    static const char *const kNames[] = {"__self", "__given"};
    AstParam *p = vesk_arena_new_array<AstParam>(arena, count);
    for (u32 k = 0; p && k < count; k++) {
        p[k].name = kNames[k];
        p[k].name_len = u32(std::strlen(kNames[k]));
    }
    return p;
}

// "__self" (untyped) followed by translated copies of a method's parameters.
AstParam *self_and_params(XlCtx *x, const AstFn *g) {
    // One entry more than the method has, with its parameters moved up by one; the caller sets
    // param_count to the same sum. The first stays untyped.
    AstParam *p = vesk_arena_new_array<AstParam>(x->reg->arena, g->param_count + 1);
    if (!p) return nullptr;
    p[0].name = "__self";
    p[0].name_len = 6;
    for (u32 k = 0; k < g->param_count; k++) {
        p[k + 1] = g->params[k];
        p[k + 1].type = xl_type(x, g->params[k].type);
        p[k + 1].default_ = xl_expr(x, g->params[k].default_);
    }
    return p;
}

AstFn *fn_stub(XlCtx *x, SrcPos pos, const char *name, u32 len) {
    AstFn *s = vesk_arena_new<AstFn>(x->reg->arena);
    if (!s) return nullptr;
    s->pos = pos;
    s->name = name;
    s->name_len = len;
    // These marks tell a stub from a function written in the module: it is extern and has no body.
    // stub_origin is left to the caller.
    s->pub = s->extern_ = s->extern_stub = 1;
    return s;
}

// The stub of one function lowering generates for a component ("$alloc", "$vtable", ...); the
// append position after it.
AstFn **add_comp_fn_stub(ModuleRegistry *reg, AstFn **tail, const AstComponent *stub, const char *suffix, u32 params,
                         const AstModule *target, const AstComponent *reexported) {
    u32 sl = u32(std::strlen(suffix));
    // Each early return gives the old tail back, so the list stays whole and the next stub takes
    // the place of this one.
    if (stub->name_len + sl >= 300) return tail;
    char *name = vesk_arena_new_array<char>(reg->arena, stub->name_len + sl + 1);
    AstFn *s = vesk_arena_new<AstFn>(reg->arena);
    if (!name || !s) return tail;
    std::memcpy(name, stub->name, stub->name_len);
    std::memcpy(name + stub->name_len, suffix, sl + 1);
    s->pos = stub->pos;
    s->name = name;
    s->name_len = stub->name_len + sl;
    s->pub = s->extern_ = s->extern_stub = 1;
    // For a re-exported component the target holds its own stub of the same function, under its
    // own name for the component; that one becomes the origin.
    if (reexported && target) {
        char want[600];
        int w = std::snprintf(want, sizeof want, "%.*s%s", int(reexported->name_len), reexported->name, suffix);
        DeclRef r = w > 0 && u32(w) < sizeof want ? vesk_module_lookup(target, want, u32(w)) : DeclRef{};
        if (r.kind == DECL_FN) s->stub_origin = static_cast<AstFn *>(r.decl);
    }
    if (params) {
        if (!(s->params = untyped_params(reg->arena, params))) return tail;
        s->param_count = params;
    } else {
        // Without parameters the function is one that returns a pointer to bytes, as for "$vtable"
        // and "$alloc". The others take untyped parameters and have no return type.
        s->ret = vesk_arena_new<TypeRef>(reg->arena);
        TypeRef *u8t = vesk_arena_new<TypeRef>(reg->arena);
        if (!s->ret || !u8t) return tail;
        u8t->kind = TYPE_PRIM;
        u8t->prim.prim = TOK_KW_U8;
        s->ret->kind = TYPE_PTR;
        s->ret->ptr.inner = u8t;
    }
    *tail = s;
    return &s->next;
}

// Stubs of the target's pub components: the declarations the importer checks against (props
// without their values, vars, events), their methods and the functions lowering makes for each.
// A component's stub; a re-exported one (a stub in the target, so hidden here) only when
// something copied reaches it. False when the arena failed.
bool inject_component(XlCtx *x, Tails &t, AstComponent *c, bool reached) {
    Arena *arena = x->reg->arena;
    // A plain pub component is stubbed even when a selective import does not list it, under the
    // qualified name decl_stub_name gives.
    if (!c->pub || (!reached && has_qualifier(c->name, c->name_len))) return true;
    u32 n = 0;
    bool hidden = false;
    const char *name = decl_stub_name(x, DeclRef{DECL_COMPONENT, c}, c->name, c->name_len, &n, &hidden);
    if (!name) return true;
    AstComponent *origin = c->stub_origin ? c->stub_origin : c;
    bool reexported = has_qualifier(c->name, c->name_len);
    // The origin enters the set only when the component was reached; testing reached after the set
    // would block the stub when it is needed later.
    if (reexported && (!reached || !decl_set_add(arena, x->hidden_seen, origin))) return true;
    {
        AstComponent *s = vesk_arena_new<AstComponent>(arena);
        if (!s) return false;
        *s = *c;
        s->name = name;
        s->name_len = n;
        // The record was copied whole, so what belongs to the target's implementation is cut off
        // again. The methods come back below as function stubs.
        s->vesk_blocks = nullptr;
        s->methods = nullptr;
        s->view = nullptr;
        s->stub = 1;
        s->stub_origin = origin;
        s->next = nullptr;
        if (c->prop_count && (s->props = vesk_arena_new_array<AstProp>(arena, c->prop_count))) {
            for (u32 k = 0; k < c->prop_count; k++) {
                s->props[k] = c->props[k];
                s->props[k].type = xl_type(x, c->props[k].type);
                // Initial values stay in their module; only that a default exists crosses.
                if (c->props[k].default_) s->props[k].default_ = new_expr(arena, EXPR_NULL, c->props[k].default_->pos);
            }
        }
        if (c->var_count && (s->vars = vesk_arena_new_array<AstCompVar>(arena, c->var_count))) {
            for (u32 k = 0; k < c->var_count; k++) {
                s->vars[k] = c->vars[k];
                s->vars[k].type = xl_type(x, c->vars[k].type);
                // As with the props, a null literal only says that there is an initial value.
                if (c->vars[k].init) s->vars[k].init = new_expr(arena, EXPR_NULL, c->vars[k].init->pos);
            }
        }
        if (c->event_count && (s->events = vesk_arena_new_array<AstEvent>(arena, c->event_count))) {
            for (u32 k = 0; k < c->event_count; k++) {
                s->events[k] = c->events[k];
                AstEventParam *ps = c->events[k].param_count ? vesk_arena_new_array<AstEventParam>(arena, c->events[k].param_count) : nullptr;
                // An event without parameters keeps the copied record as it is.
                if (!ps) continue;
                for (u32 q = 0; q < c->events[k].param_count; q++) {
                    ps[q] = c->events[k].params[q];
                    ps[q].type = xl_type(x, c->events[k].params[q].type);
                }
                s->events[k].params = ps;
            }
        }
        *t.comps = s;
        t.comps = &s->next;
        // Its own methods, as "<stub>__<method>" taking the component first.
        for (AstFn *g = c->methods; g; g = g->next) {
            const char *mn = nullptr;
            u32 ml = 0;
            char buf[600];
            // The method press of "ui.Button" becomes "ui.Button__press". The buffer is on the
            // stack, so the name is copied to the arena before it is used.
            int w = std::snprintf(buf, sizeof buf, "%.*s__%.*s", int(n), name, int(g->name_len), g->name);
            if (w <= 0 || u32(w) >= sizeof buf || !(mn = suffixed(arena, buf, u32(w), "", &ml))) continue;
            AstFn *m = fn_stub(x, g->pos, mn, ml);
            if (!m || !(m->params = self_and_params(x, g))) continue;
            m->param_count = g->param_count + 1;
            m->ret = xl_type(x, g->ret);
            append(t.fns, m);
        }
        // A component that is itself a stub has its methods as function stubs of the target,
        // named after it: they cross under the new name.
        if (c->stub) {
            for (AstFn *p = x->target->functions; p; p = p->next) {
                // The shortest match is the component's name, "__" and one more byte. Names with
                // "$" belong to the generated functions and are left to the calls further down.
                if (!p->extern_stub || p->receiver || p->name_len < c->name_len + 3 ||
                    std::memcmp(p->name, c->name, c->name_len) != 0 || std::memcmp(p->name + c->name_len, "__", 2) != 0 ||
                    std::memchr(p->name, '$', p->name_len))
                    continue;
                u32 ml = 0;
                // What follows the component's name is kept: "ui.Button__press" crosses as
                // "app.~Button__press" if the component is now "app.~Button". The suffix is
                // measured with strlen, so function names must end in a zero byte.
                const char *mn = suffixed(arena, name, n, p->name + c->name_len, &ml);
                AstFn *m = mn ? fn_stub(x, p->pos, mn, ml) : nullptr;
                if (!m) continue;
                m->params = xl_params(x, p->params, p->param_count);
                m->param_count = m->params ? p->param_count : 0;
                m->ret = xl_type(x, p->ret);
                if (reexported) m->stub_origin = p;
                append(t.fns, m);
            }
        }
        bool defaults = false;
        // "$init_props" is declared only when some prop has a default. The defaults are read from
        // the target's component c, though the stub's null literals would tell the same.
        for (u32 k = 0; k < c->prop_count; k++) defaults |= c->props[k].default_ != nullptr;
        const AstComponent *re = reexported ? c : nullptr;
        t.fns = add_comp_fn_stub(x->reg, t.fns, s, "$init_view", 1, x->target, re);
        t.fns = add_comp_fn_stub(x->reg, t.fns, s, "$init_vars", 1, x->target, re);
        if (defaults) t.fns = add_comp_fn_stub(x->reg, t.fns, s, "$init_props", 2, x->target, re);
        t.fns = add_comp_fn_stub(x->reg, t.fns, s, "$drop_fields", 1, x->target, re);
        t.fns = add_comp_fn_stub(x->reg, t.fns, s, "$vtable", 0, x->target, re);
        t.fns = add_comp_fn_stub(x->reg, t.fns, s, "$alloc", 0, x->target, re);
    }
    return true;
}

void inject_components(XlCtx *x, Tails &t) {
    for (AstComponent *c = x->target->components; c; c = c->next)
        if (!inject_component(x, t, c, false)) return;
}

void inject_aliases(XlCtx *x) {
    for (AstAlias *a = x->target->aliases; a; a = a->next) {
        u32 n = 0;
        // Null here means a private alias or one that is a stub in the target, so aliases do not
        // pass on through a second import.
        const char *name = xl_decl_name(x, DeclRef{DECL_ALIAS, a}, a->name, a->name_len, &n);
        if (!name) continue;
        AstAlias *s = vesk_arena_new<AstAlias>(x->reg->arena);
        if (!s) return;
        *s = *a;
        s->name = name;
        s->name_len = n;
        s->type = xl_type(x, a->type);
        s->stub_origin = a;
        // Put at the head of the importer's list, so the stubs stand in front of its own aliases
        // and in reverse order.
        s->next = x->importer->aliases;
        x->importer->aliases = s;
    }
}

void inject_functions(XlCtx *x, Tails &t) {
    const AstImport *imp = x->imp;
    for (AstFn *g = x->target->functions; g; g = g->next) {
        bool hook = is_hook(x, g);
        // An extern function does not cross, with three exceptions: a stubbed hook of a struct the
        // import names, the functions of a host module, and the pub ones a runtime module declares
        // itself.
        if (g->extern_ && !(hook && g->extern_stub) && !x->target->host_module &&
            !(x->target->runtime && g->pub && !g->extern_stub))
            continue;
        // Methods are left to their type's stub, which knows the receiver's new name.
        if ((!g->pub && !g->export_) || g->comptime || g->receiver) continue;
        if (imp->symbol_count && !hook && !listed(imp, g->name, g->name_len)) continue;
        AstFn *s = vesk_arena_new<AstFn>(x->reg->arena);
        if (!s) return;
        s->pos = g->pos;
        if (!(s->name = visible_name(x, g->name, g->name_len, &s->name_len))) return;
        s->params = xl_params(x, g->params, g->param_count);
        s->param_count = g->param_count;
        s->ret = xl_type(x, g->ret);
        s->pub = s->extern_ = s->extern_stub = 1;
        s->stub_origin = g;
        // These marks are copied because the importer has no body from which to learn them.
        s->constant_time = g->constant_time;
        s->any_thread = g->any_thread;
        append(t.fns, s);
    }
}

// A type the import names visibly gets its stub at once; one with a hidden name only when a
// copied declaration reaches it (`reached`), and once per importer.
bool take_type(XlCtx *x, const void *origin, bool hidden, bool reached) {
    // The set is asked last, so an origin enters it only when its stub is about to be made. A
    // visible stub does not enter it.
    return !hidden || (reached && decl_set_add(x->reg->arena, x->hidden_seen, origin));
}

// False when the arena failed.
bool inject_struct(XlCtx *x, Tails &t, AstStruct *d, bool reached) {
    reached = reached || x->all_hidden;
    AstStruct *origin = d->stub_origin ? d->stub_origin : d;
    // Tested before the name is made, so a type nobody reaches takes no entry in the registry's
    // table of hidden names.
    if (!reached && type_stub_hidden(x, d->name, d->name_len, d->pub)) return true;
    bool hidden = false;
    u32 n = 0;
    const char *name = stub_type_name(x, origin, d->name, d->name_len, d->pub, &hidden, &n);
    if (!name || !take_type(x, origin, hidden, reached)) return true;
    {
        AstStruct *s = vesk_arena_new<AstStruct>(x->reg->arena);
        if (!s) return false;
        *s = *d;
        s->name = name;
        s->name_len = n;
        s->stub_origin = origin;
        // Translating the fields only queues further hidden types and injects none, so structs
        // that name each other do not recurse. A hidden struct is in the set by now, so a field
        // that points back to it is not queued again.
        s->fields = xl_fields(x, d->fields, d->field_count);
        // Goes in before the node the link holds, and the link then moves past it. Stub structs
        // thus keep their order in front of the module's own.
        s->next = *t.structs;
        *t.structs = s;
        t.structs = &s->next;
        if (hidden) hidden_hook_stubs(x, d, name, n);
        // name is the importer's name of the type, so its methods attach to the stub and not to a
        // type of the target.
        if (d->pub) inject_method_stubs(x, d->name, d->name_len, method_mode(x, hidden), name, n);
    }
    return true;
}

void inject_structs(XlCtx *x, Tails &t) {
    for (AstStruct *d = x->target->structs; d; d = d->next)
        if (!inject_struct(x, t, d, false)) return;
}

bool inject_enum(XlCtx *x, Tails &t, AstEnum *d, bool reached) {
    reached = reached || x->all_hidden;
    // A private enum under a selective import is copied only where a copied declaration names it.
    if (!d->pub && x->imp->symbol_count && !reached) return true;
    AstEnum *origin = d->stub_origin ? d->stub_origin : d;
    if (!reached && type_stub_hidden(x, d->name, d->name_len, d->pub)) return true;
    bool hidden = false;
    u32 n = 0;
    const char *name = stub_type_name(x, origin, d->name, d->name_len, d->pub, &hidden, &n);
    if (!name || !take_type(x, origin, hidden, reached)) return true;
    {
        AstEnum *s = vesk_arena_new<AstEnum>(x->reg->arena);
        if (!s) return false;
        *s = *d;
        s->name = name;
        s->name_len = n;
        s->stub_origin = origin;
        s->backing = xl_type(x, d->backing);
        // The copied record still points into the target's list; without this reset, appending
        // would splice that list into the importer's.
        s->next = nullptr;
        append(t.enums, s);
        if (d->pub) {
            inject_method_stubs(x, d->name, d->name_len, method_mode(x, hidden), name, n);
            // Made for a pub enum only, and after its methods, under the same stub name.
            enum_conversion_stubs(x, d, name, n);
        }
    }
    return true;
}

void inject_enums(XlCtx *x, Tails &t) {
    for (AstEnum *d = x->target->enums; d; d = d->next)
        if (!inject_enum(x, t, d, false)) return;
}

bool inject_tagged_one(XlCtx *x, Tails &t, AstTagged *d, bool reached) {
    reached = reached || x->all_hidden;
    // A private tagged union is copied, hidden, where a copied declaration names it (a field of a
    // pub struct): the importer holds the type its copies are made of.
    if (!d->pub && !reached) return true;
    AstTagged *origin = d->stub_origin ? d->stub_origin : d;
    if (!reached && type_stub_hidden(x, d->name, d->name_len, d->pub)) return true;
    bool hidden = false;
    u32 n = 0;
    const char *name = stub_type_name(x, origin, d->name, d->name_len, d->pub, &hidden, &n);
    if (!name || !take_type(x, origin, hidden, reached)) return true;
    {
        AstTagged *s = vesk_arena_new<AstTagged>(x->reg->arena);
        // The variants need an array of their own because each gets a translated field list;
        // writing into the shared one would change the target.
        AstTaggedVariant *variants = d->variant_count ? vesk_arena_new_array<AstTaggedVariant>(x->reg->arena, d->variant_count) : nullptr;
        if (!s || (d->variant_count && !variants)) return false;
        *s = *d;
        for (u32 k = 0; k < d->variant_count; k++) {
            variants[k] = d->variants[k];
            // A field of a hidden type queues that type, so the payloads of a union bring their
            // types along.
            variants[k].fields = xl_fields(x, d->variants[k].fields, d->variants[k].field_count);
        }
        s->variants = variants;
        s->name = name;
        s->name_len = n;
        s->stub_origin = origin;
        s->next = nullptr;
        append(t.tagged, s);
        if (d->pub) inject_method_stubs(x, d->name, d->name_len, method_mode(x, hidden), name, n);
    }
    return true;
}

void inject_tagged(XlCtx *x, Tails &t) {
    for (AstTagged *d = x->target->taggeds; d; d = d->next)
        if (!inject_tagged_one(x, t, d, false)) return;
}

// A pub generator's compile-time code runs in the importer's image and may name any type its
// module sees, so such an import keeps a hidden copy of each.
bool has_pub_generator(const AstModule *m) {
    // The body is required, so a comptime function that is only a declaration does not make the
    // import keep every type.
    for (const AstFn *f = m->functions; f; f = f->next)
        if (f->pub && f->comptime && f->body) return true;
    return false;
}

// The hidden types the import's stubs named, and those their own copies name in turn.
void inject_reached(XlCtx *x, Tails &t) {
    // The count is read again in each round because a copy can queue more: a visible struct names
    // Node, and copying Node queues the type of its fields. The set of origins ends the walk when
    // types name each other.
    for (u32 k = 0; k < x->pending_count; k++) {
        // Taken by value, since queueing during the call below may move the array.
        DeclRef r = x->pending[k];
        bool ok = true;
        switch (r.kind) {
        case DECL_STRUCT: ok = inject_struct(x, t, static_cast<AstStruct *>(r.decl), true); break;
        case DECL_ENUM: ok = inject_enum(x, t, static_cast<AstEnum *>(r.decl), true); break;
        case DECL_TAGGED: ok = inject_tagged_one(x, t, static_cast<AstTagged *>(r.decl), true); break;
        case DECL_COMPONENT: ok = inject_component(x, t, static_cast<AstComponent *>(r.decl), true); break;
        default: break;
        }
        if (!ok) return;
    }
}

// Module variables (without their values) and consts (with them).
void inject_values(XlCtx *x, AstConst *list, AstConst **&tail, bool globals) {
    // tail is the caller's own tail by reference, so the stubs of the next import follow on from
    // these.
    const AstImport *imp = x->imp;
    for (AstConst *c = list; c; c = c->next) {
        if (!c->pub || (!globals && c->in_style)) continue;
        // A const the target holds under a qualified name came from one of its imports and is not
        // passed on; a copied value that uses it takes its value through xl_name.
        if (!globals && c->stub && has_qualifier(c->name, c->name_len)) continue;
        if (imp->symbol_count && !listed(imp, c->name, c->name_len)) continue;
        AstConst *s = vesk_arena_new<AstConst>(x->reg->arena);
        if (!s) return;
        s->pos = c->pos;
        if (!(s->name = visible_name(x, c->name, c->name_len, &s->name_len))) return;
        s->type = xl_type(x, c->type);
        s->pub = s->stub = 1;
        // A variable's stub carries no value, only its mutability and a link to the target's
        // variable. A const's value is translated into the stub, and its link leads to the root
        // declaration.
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
    // The ends are searched once and then moved along by the injectors, so a module with many
    // imports does not walk its lists again for each.
    Tails t{list_end(&m->functions), list_end(&m->components), &m->structs, list_end(&m->enums), list_end(&m->taggeds), list_end(&m->globals),
            list_end(&m->consts)};
    // Stub structs go in front of the module's own, after those an earlier call made.
    while (*t.structs && (*t.structs)->stub_origin) t.structs = &(*t.structs)->next;
    DeclSet hidden_seen{};
    seed_hidden(reg->arena, &hidden_seen, m);
    // With first given, only that import and the ones behind it are handled, so the caller must
    // pass it when the earlier ones have their stubs already.
    for (AstImport *imp = first ? first : m->imports; imp; imp = imp->next) {
        i32 k = find_module_for_import(reg, imp);
        // An import without a module or without a syntax tree is passed over here without a
        // report.
        if (k < 0 || !reg->modules[k].ast) continue;
        AstModule *target = reg->modules[k].ast;
        // Set before the tests below, so a style import or an unused optional one is linked to its
        // module even though it gets no stubs.
        imp->module = target;
        // An optional import is stubbed once the type check found that the module needs it.
        if ((imp->optional && !m->float_fmt_used) || imp->style) continue;
        // A fresh context for each import, because the name table, the method table and the queue
        // belong to one target. Only the tails and the set of hidden origins go on from import to
        // import.
        XlCtx x{};
        x.reg = reg;
        x.target = target;
        x.imp = imp;
        x.importer = m;
        x.fn_tail = &t.fns;
        x.hidden_seen = &hidden_seen;
        x.target_record = u32(k);
        x.all_hidden = has_pub_generator(target);
        // The order of the calls is the order of the stubs in the function list, since each of
        // these may append there. inject_reached comes last because the calls before it fill the
        // queue.
        inject_aliases(&x);
        inject_functions(&x, t);
        inject_components(&x, t);
        inject_structs(&x, t);
        inject_enums(&x, t);
        inject_tagged(&x, t);
        inject_values(&x, target->globals, t.globals, true);
        inject_values(&x, target->consts, t.consts, false);
        inject_reached(&x, t);
    }
}
