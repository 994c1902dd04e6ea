// The type registry of one compile-time execution: the primitives, the module's declared types
// and every derived type compile-time code names or builds, each with a C-style size and
// alignment. A type value is an index into it; rows are only ever appended.
#include <cstdio>
#include <cstring>

#include "check/lookup.h"
#include "check/marks.h"
#include "comptime/comptime.h"
#include "comptime/emit.h"
#include "front/ast_make.h"
#include "front/fold.h"
#include "front/scanner.h"
#include "front/token.h"
#include "lower/layout.h"

namespace {

// name_put cuts a derived name at this length, so a finished name of exactly 255 characters cannot
// be told from a cut one. intern_type therefore refuses both.
constexpr u32 kNameMax = 255;        // a derived name this long is refused
// Bounds the parameter array that type_ref_index keeps on its stack, so the count must be checked
// before that array is filled.
constexpr u32 kMaxFnParams = 64;
constexpr u32 kMaxSettleDepth = 256; // types laid out inside the layout of another
// A type value holds any size a value may take; past it the type is refused.
constexpr u64 kMaxTypeSize = kVeskSizeMax;
const char *kTooLarge = "type too large for a compile-time type value";

// A primitive's row as build_type_registry copies it. Its size never passes through ct_settle,
// which skips rows without a declaration.
struct Prim {
    const char *name;
    u32 size;
    u32 align;
};

// type_ref_index finds a primitive by comparing its spelling with these names, so a primitive
// without an entry here cannot be a type value. The sizes must agree with those in ct_layout and
// prim_size_from_tok, which work from tokens instead of rows.
const Prim kPrims[] = {{"void", 0, 1}, {"bool", 1, 1}, {"i8", 1, 1},  {"i16", 2, 2},  {"i32", 4, 4},
                       {"i64", 8, 8},  {"u8", 1, 1},   {"u16", 2, 2}, {"u32", 4, 4},  {"u64", 8, 8},
                       {"f32", 4, 4},  {"f64", 8, 8},  {"string", 24, 8}, {"color", 8, 8}};

// Two empty names are equal whatever their pointers, and memcmp is not called for them, so a null
// pointer with length 0 is fine on either side.
bool same(const char *a, u32 an, const char *b, u32 bn) { return an == bn && (!an || std::memcmp(a, b, an) == 0); }

// A range test on the kind values: whatever lies between the two ends counts as derived, so a new
// declared kind must not be placed between them.
bool derived(u32 kind) { return kind >= CT_POINTER && kind <= CT_OPTIONAL; }

// Rounds v up to a multiple of a by division, so a need not be a power of two. With v = 12 and a =
// 8 it gives 19 / 8 * 8 = 16; an alignment of 0 or 1 leaves v as it is.
u64 round_up(u64 v, u64 a) { return a <= 1 ? v : (v + a - 1) / a * a; }

// Cuts at the last dot, so "a.b.C" gets the qualifier "a.b" and the name "C", and a name without a
// dot gets an empty qualifier. Both parts point into the given text and nothing is copied, so that
// text must live as long as the row.
void split_name(CtTypeEntry *e, const char *name, u32 len) {
    u32 dot = len;
    for (u32 i = len; i-- > 0;)
        if (name[i] == '.') {
            dot = i;
            break;
        }
    if (dot == len) {
        e->name = name;
        e->name_len = len;
        e->qual = "";
        e->qual_len = 0;
        return;
    }
    e->qual = name;
    e->qual_len = dot;
    e->name = name + dot + 1;
    e->name_len = len - dot - 1;
}

// Adds a row, doubling the table when it is full. Growing copies the rows to a new block, so a
// CtTypeEntry pointer taken before a call may point at the old block afterwards; code that can
// reach an append keeps the index and takes the pointer again.
CtTypeEntry *append(CtExec *x) {
    if (x->type_count == x->type_cap) {
        u32 cap = x->type_cap ? x->type_cap * 2 : 32;
        // Doubling a 32-bit capacity can wrap to a smaller number. The comparison catches that and
        // takes the same path as a failed allocation.
        CtTypeEntry *rows = cap > x->type_cap ? vesk_arena_new_array<CtTypeEntry>(x->arena, cap) : nullptr;
        if (!rows) {
            x->failed = 1;
            return nullptr;
        }
        if (x->type_count) std::memcpy(rows, x->types, sizeof(CtTypeEntry) * x->type_count);
        x->types = rows;
        x->type_cap = cap;
    }
    CtTypeEntry *e = &x->types[x->type_count++];
    *e = CtTypeEntry{};
    // Zero is a valid type index, so "no type" has to be -1. intern_type compares both fields,
    // which makes the default part of a row's identity.
    e->inner = -1;
    e->result = -1;
    e->qual = "";
    e->name = "";
    return e;
}

// The "?" stands in for a token without a spelling. No row has that name, so the lookup in
// type_ref_index fails in the ordinary way instead of reading a null pointer.
const char *prim_spelling(u32 tok) {
    const char *k = vesk_prim_spelling(tok);
    return k ? k : "?";
}

// A row of a non-derived kind with that short name and qualifier.
i64 row_named(const CtExec *x, const char *qual, u32 qual_len, const char *name, u32 len) {
    // Derived rows are skipped because their names are built: a pointer to i32 is called
    // "ptr_i32", and a declared type may have that very name. The first match wins.
    for (u32 i = 0; i < x->type_count; i++) {
        const CtTypeEntry &e = x->types[i];
        if (!derived(e.kind) && same(e.name, e.name_len, name, len) && same(e.qual, e.qual_len, qual, qual_len)) return i64(i);
    }
    return -1;
}

// The step function handed to vesk_alias_chain, with the module whose aliases apply as its user
// pointer. Aliases without a target and those of a component type are passed over, so a chain does
// not run through them.
const AstAlias *alias_step(const void *user, const char *name, u32 len) {
    const AstModule *m = static_cast<const AstModule *>(user);
    for (const AstAlias *a = m->aliases; a; a = a->next)
        if (same(a->name, a->name_len, name, len) && a->type && a->type->kind != TYPE_COMPONENT_TYPE) return a;
    return nullptr;
}

void report(CtExec *x, bool on, SrcPos pos, const char *message) {
    if (on) vesk_ct_error(x, pos, message);
}

// The point of view from which a type name is read. A null module means the module under
// evaluation itself, and the alias matters only for another module.
struct Lookup {
    AstModule *module;  // where the type was written
    const char *alias;  // how the module under evaluation sees it
    u32 alias_len;
};

i64 type_ref_index(CtExec *x, const Lookup &l, const TypeRef *t, bool rep, u32 depth);

// A type name as the module under evaluation sees it: its own rows, then its type aliases.
bool declares_type(const AstModule *m, const char *name, u32 len) {
    // Unions and components are not searched, so in resolve_foreign_name such a name goes on to
    // the alias lookup.
    for (const AstStruct *s = m->structs; s; s = s->next)
        if (same(s->name, s->name_len, name, len)) return true;
    for (const AstEnum *e = m->enums; e; e = e->next)
        if (same(e->name, e->name_len, name, len)) return true;
    for (const AstTagged *t = m->taggeds; t; t = t->next)
        if (same(t->name, t->name_len, name, len)) return true;
    return false;
}

// The row of a declaration, or of the module's copy of it; a row whose name does not begin
// with "~" wins.
i64 entry_of_origin(const CtExec *x, const void *decl) {
    // Holds the first "~" row that matches while the search goes on for a row with an ordinary
    // name. It is returned only when no such row turns up.
    i64 found = -1;
    for (u32 i = 0; i < x->type_count; i++) {
        const CtTypeEntry &e = x->types[i];
        if (!e.decl) continue;
        // A row may stand for the module's own copy of an imported declaration. Mapping the copy
        // back to its home lets a search by the original declaration find it; both pointers are
        // compared below, so a search by the copy works too.
        const void *origin = e.decl;
        if (e.kind == CT_STRUCT) origin = struct_home(static_cast<const AstStruct *>(e.decl));
        else if (e.kind == CT_ENUM) origin = enum_home(static_cast<const AstEnum *>(e.decl));
        else if (e.kind == CT_TAGGED) origin = tagged_home(static_cast<const AstTagged *>(e.decl));
        if (origin != decl && e.decl != decl) continue;
        if (!(e.name_len && e.name[0] == '~')) return i64(i);
        if (found < 0) found = i64(i);
    }
    return found;
}

// A path with a dot or a slash may depend on the place it is written in, so "math" passes while
// "./math" and "a/b" do not. An empty path is refused as well.
bool bare_path(const char *path, u32 len) {
    for (u32 i = 0; i < len; i++)
        if (path[i] == '.' || path[i] == '/' || path[i] == '\\') return false;
    return len > 0;
}

// The alias under which the module under evaluation names the module a generator's module
// imports as im: its own import of that module, else a generated import "path@gen" added to
// it (only for a bare module path, which names the same module from anywhere). Null when it
// cannot name it.
const char *call_site_alias(CtExec *x, const AstImport *im, u32 *len) {
    // An import serves here only if it binds the whole module to a local name. One that lists
    // symbols, is optional or has no local name gives no alias for writing alias.Type.
    for (const AstImport *own = x->module->imports; own; own = own->next)
        if (own->module == im->module && own->local_len && !own->symbols && !own->optional) {
            *len = own->local_len;
            return own->local;
        }
    if (!bare_path(im->path, im->path_len)) return nullptr;
    // An import generated by an earlier call is used again, so each bare path gets at most one
    // "@gen" import here however many of its types are named.
    for (const AstImport *own = x->module->imports; own; own = own->next)
        if (own->origin == IMPORT_GENERATED && same(own->path, own->path_len, im->path, im->path_len)) {
            *len = own->local_len;
            return own->local;
        }
    // Four characters for "@gen"; the allocation adds one for the terminating zero, which the
    // five-byte copy below brings along. For the path "math", n is 8, 9 bytes are allocated and
    // the alias reads "math@gen".
    u32 n = im->path_len + 4;
    char *alias = static_cast<char *>(vesk_arena_alloc(x->arena, n + 1, 1));
    AstImport *gen = vesk_arena_new<AstImport>(x->arena);
    if (!alias || !gen) {
        x->failed = 1;
        return nullptr;
    }
    std::memcpy(alias, im->path, im->path_len);
    std::memcpy(alias + im->path_len, "@gen", 5);
    *gen = *im;
    // The copy keeps the path and module of im but becomes a plain import of the whole module: its
    // symbol list is dropped.
    gen->origin = IMPORT_GENERATED;
    gen->local = alias;
    gen->local_len = n;
    gen->symbols = nullptr;
    gen->symbol_count = 0;
    // The copied link still points into the other module's import list. Without this reset,
    // appending the copy would join the rest of that list to this module's imports.
    gen->next = nullptr;
    // The import goes at the end of the evaluated module's own list, so this lookup changes the
    // AST. Existing imports keep their order and are still found first.
    AstImport **tail = &x->module->imports;
    while (*tail) tail = &(*tail)->next;
    *tail = gen;
    *len = n;
    return alias;
}

// A new row for a struct or enum of another module, under the alias the module under evaluation
// names that module by, laid out.
i64 row_of_decl(CtExec *x, u32 kind, const void *decl, const char *alias, u32 al, const char *n, u32 nl) {
    CtTypeEntry *e = append(x);
    if (!e) return -1;
    e->kind = kind;
    e->qual = alias;
    e->qual_len = al;
    e->name = n;
    e->name_len = nl;
    // Must be set before ct_settle is called, which returns at once for a row without a
    // declaration and would leave the size at 0.
    e->decl = decl;
    if (kind == CT_STRUCT) {
        const AstStruct *st = static_cast<const AstStruct *>(decl);
        e->fields = st->fields;
        e->field_count = st->field_count;
        e->attrs = st->attrs;
        e->attr_count = st->attr_count;
        e->align = 1;
    } else {
        const AstEnum *en = static_cast<const AstEnum *>(decl);
        e->enum_variants = en->variants;
        e->enum_variant_count = en->variant_count;
    }
    // The index is taken while the new row is still the last one; it stays right even if laying
    // out the fields moves or extends the table.
    i64 row = i64(x->type_count - 1);
    ct_settle(x, row);
    return row;
}

// Whether alias names an import compile-time code added to the module under evaluation (its
// types have no rows of their own yet).
bool generated_alias(const CtExec *x, const char *alias, u32 al) {
    for (const AstImport *im = x->module->imports; im; im = im->next)
        if (im->origin == IMPORT_GENERATED && same(im->local, im->local_len, alias, al)) return true;
    return false;
}

// q.N written in a generator's module: N of the module it imports as q, as the module under
// evaluation names it.
i64 resolve_import_name(CtExec *x, const Lookup &l, const char *name, u32 len, u32 dot, SrcPos pos, bool rep) {
    const char *q = name, *n = name + dot + 1;
    u32 ql = dot, nl = len - dot - 1;
    // The alias q belongs to the module where the name was written, so it is looked up in that
    // module's imports and not in those of the module under evaluation.
    const AstImport *im = nullptr;
    for (const AstImport *i = l.module->imports; i && !im; i = i->next)
        if (i->module && !i->symbols && same(i->local, i->local_len, q, ql)) im = i;
    const void *decl = nullptr;
    u32 kind = 0;
    // Structs, then enums, then tagged unions are searched, stopping at the first hit. Stubs are
    // skipped so that the match is a full declaration whose fields or variants can be laid out.
    for (const AstStruct *s = im ? im->module->structs : nullptr; s && !decl; s = s->next)
        if (same(s->name, s->name_len, n, nl) && !struct_is_stub(s)) decl = s, kind = CT_STRUCT;
    for (const AstEnum *e = im && !decl ? im->module->enums : nullptr; e && !decl; e = e->next)
        if (same(e->name, e->name_len, n, nl) && !enum_is_stub(e)) decl = e, kind = CT_ENUM;
    for (const AstTagged *t = im && !decl ? im->module->taggeds : nullptr; t && !decl; t = t->next)
        if (same(t->name, t->name_len, n, nl) && !tagged_is_stub(t)) decl = t, kind = CT_TAGGED;
    if (!decl) {
        if (rep) ct_errorf(x, pos, "unknown type '%.*s.%.*s' in the generator's module", int(ql), q, int(nl), n);
        return -1;
    }
    // Looking by declaration comes before looking by name, since the evaluated module may know the
    // same type under another alias. A hit also avoids adding a generated import for nothing.
    i64 row = entry_of_origin(x, decl);
    if (row >= 0) return row;
    u32 al = 0;
    const char *alias = call_site_alias(x, im, &al);
    // call_site_alias returns null both when memory runs out and when the module cannot be named.
    // Only the second case deserves the message below.
    if (x->failed) return -1;
    // row_of_decl can build rows for structs and enums only, so a tagged union that has no row by
    // now is refused even when its module has an alias.
    if (!alias || kind == CT_TAGGED) {
        if (!rep) return -1;
        if (kind == CT_TAGGED)
            ct_errorf(x, pos,
                      "tagged union '%.*s.%.*s' of the generator's module's import cannot be named at the call site (the "
                      "caller must import that module)",
                      int(ql), q, int(nl), n);
        else
            ct_errorf(x, pos,
                      "type '%.*s.%.*s' comes from a relative import of the generator's module, which the call site cannot "
                      "name",
                      int(ql), q, int(nl), n);
        return -1;
    }
    // The alias may already have a row for this name, so that row is used before a new one is
    // added.
    row = row_named(x, alias, al, n, nl);
    return row >= 0 ? row : row_of_decl(x, kind, decl, alias, al, n, nl);
}

// A name written in another module, which the module under evaluation sees under an alias.
i64 resolve_foreign_name(CtExec *x, const Lookup &l, const char *name, u32 len, SrcPos pos, bool rep, u32 depth) {
    for (u32 i = len; i-- > 0;)
        if (name[i] == '.') return resolve_import_name(x, l, name, len, i, pos, rep);
    i64 row = row_named(x, "", 0, name, len);
    // Rows without a qualifier belong to the evaluated module, apart from the primitives.
    // Accepting any other kind here would let a local struct stand in for one of the same name in
    // the other module.
    if (row >= 0 && x->types[row].kind == CT_PRIMITIVE) return row;
    if (declares_type(l.module, name, len)) {
        // Without an alias the call site has no way to write the type, so the row stays -1 and the
        // message below is given.
        row = l.alias_len ? row_named(x, l.alias, l.alias_len, name, len) : -1;
        // A module the call site names only through an import the generation added.
        if (row < 0 && l.alias_len && generated_alias(x, l.alias, l.alias_len)) {
            const void *decl = nullptr;
            u32 kind = 0;
            for (const AstStruct *s = l.module->structs; s && !decl; s = s->next)
                if (same(s->name, s->name_len, name, len) && !struct_is_stub(s)) decl = s, kind = CT_STRUCT;
            for (const AstEnum *e = decl ? nullptr : l.module->enums; e && !decl; e = e->next)
                if (same(e->name, e->name_len, name, len) && !enum_is_stub(e)) decl = e, kind = CT_ENUM;
            if (decl) row = row_of_decl(x, kind, decl, l.alias, l.alias_len, name, len);
        }
        if (row < 0 && rep)
            ct_errorf(x, pos,
                      "type '%.*s' of the generator's module cannot be named at the call site (it must be pub, and the "
                      "generator called as `module.generator(...)`)",
                      int(len), name);
        return row;
    }
    // A type reference made up on the stack, because the alias chain starts from a TypeRef and
    // here there is only a name.
    TypeRef start{};
    start.kind = TYPE_NAMED;
    start.pos = pos;
    start.named.name = name;
    start.named.name_len = len;
    AliasChain chain = vesk_alias_chain(&start, alias_step, l.module);
    if (chain.too_deep) {
        if (rep) ct_errorf(x, pos, "type alias '%.*s' is recursive", int(len), name);
        return -1;
    }
    if (chain.last && chain.end) {
        // The chain came back to the name it started from. Resolving it again would only repeat
        // this step until the depth limit, so it ends here.
        if (chain.end->kind == TYPE_NAMED && same(chain.end->named.name, chain.end->named.name_len, name, len)) return -1;
        // The end of the chain is still text of the other module, so it is resolved with the same
        // Lookup. The higher depth counts towards the limit in type_ref_index.
        return type_ref_index(x, l, chain.end, rep, depth + 1);
    }
    if (rep) ct_errorf(x, pos, "unknown type '%.*s' in the generator's module", int(len), name);
    return -1;
}

// Resolves a name for the module under evaluation, or passes it on when it was written elsewhere.
// Rows are tried before aliases, so a declared type wins over an alias of the same name.
i64 resolve_type_name(CtExec *x, const Lookup &l, const char *name, u32 len, SrcPos pos, bool rep, u32 depth) {
    if (l.module && l.module != x->module) return resolve_foreign_name(x, l, name, len, pos, rep, depth);
    // Splits as split_name does, at the last dot: "geo.Point" is looked up as the name "Point"
    // with the qualifier "geo". The two must agree or qualified rows would not be found.
    u32 dot = len;
    for (u32 i = len; i-- > 0;)
        if (name[i] == '.') {
            dot = i;
            break;
        }
    const char *qual = dot < len ? name : "";
    u32 qual_len = dot < len ? dot : 0;
    const char *shortn = dot < len ? name + dot + 1 : name;
    u32 short_len = dot < len ? len - dot - 1 : len;
    i64 row = row_named(x, qual, qual_len, shortn, short_len);
    if (row >= 0) return row;
    TypeRef start{};
    start.kind = TYPE_NAMED;
    start.pos = pos;
    start.named.name = name;
    start.named.name_len = len;
    AliasChain chain = vesk_alias_chain(&start, alias_step, x->module);
    if (chain.too_deep) {
        if (rep) ct_errorf(x, pos, "type alias '%.*s' is recursive", int(len), name);
        return -1;
    }
    if (chain.last && chain.end) {
        if (chain.end->kind == TYPE_NAMED) {
            const TypeRef *end = chain.end;
            // The whole end name is tried first as an unqualified row, which settles the common
            // case of an alias for a local type or a primitive without another round.
            row = row_named(x, "", 0, end->named.name, end->named.name_len);
            if (row >= 0) return row;
            // A qualified end names a type of an import; an unknown one is reported by its own name.
            if (same(end->named.name, end->named.name_len, name, len)) return -1;
            return resolve_type_name(x, l, end->named.name, end->named.name_len, pos, rep, depth + 1);
        }
        return type_ref_index(x, l, chain.end, rep, depth + 1);
    }
    if (!rep) return -1;
    if (dot < len)
        ct_errorf(x, pos, "unknown type '%.*s.%.*s' (an imported module's pub struct or enum)", int(qual_len), qual,
                  int(short_len), shortn);
    else ct_errorf(x, pos, "unknown type '%.*s'", int(len), name);
    return -1;
}

// The length of an array type written in the module: a constant, or -1 (reported when asked).
i64 array_length(CtExec *x, const Lookup &l, const TypeRef *t, bool rep) {
    const AstExpr *size = t->array.size;
    AstModule *m = l.module ? l.module : x->module;
    if (rep) {
        i64 v = 0;
        bool ok = size && ct_const_int_in(x, m, size, &v, 0);
        // A failed execution ends here without a second message about the length.
        if (x->failed) return -1;
        if (!ok || v < 0) {
            vesk_ct_error(x, size ? size->pos : t->pos,
                          "array length of a type value must be a non-negative integer known at compile time");
            return -1;
        }
        return v;
    }
    if (!size) return -1;
    // A literal above the largest i64 turns negative in the cast and is refused like any other
    // unusable length.
    if (size->kind == EXPR_INT) return i64(size->int_lit.value) < 0 ? -1 : i64(size->int_lit.value);
    if (size->kind != EXPR_IDENT) return -1;
    i64 v = -1;
    // The loop does not stop at a match, so the last constant of that name with a literal
    // initialiser decides.
    for (const AstConst *c = m->consts; c; c = c->next)
        if (same(c->name, c->name_len, size->ident.name, size->ident.name_len) && c->init && c->init->kind == EXPR_INT)
            v = i64(c->init->int_lit.value);
    return v < 0 ? -1 : v;
}

// Turns a written type into a row index, working from the inside out: inner types are resolved
// first and intern_type then finds or adds the derived row. Returns -1 when the type cannot be a
// type value. With rep unset the checks made here stay silent, as a trial lookup needs.
i64 type_ref_index(CtExec *x, const Lookup &l, const TypeRef *t, bool rep, u32 depth) {
    // A missing type reference reads as void, which covers a function type written without a
    // return type.
    if (!t) return row_named(x, "", 0, "void", 4);
    // intern_type has no position of its own and reports at type_pos. Resolving an inner type
    // moves it, which is why the cases below set it back.
    x->type_pos = t->pos;
    // Alias steps add to the depth as well as nested types do, so this also ends a resolution that
    // goes round through aliases.
    if (depth > 64) {
        report(x, rep, t->pos, "type nests too deep for a compile-time type value");
        return -1;
    }
    switch (t->kind) {
    case TYPE_PRIM: {
        const char *n = prim_spelling(t->prim.prim);
        // "any" is a primitive by spelling but is refused by name, so that it gets the message
        // below and never reaches the row lookup.
        i64 row = std::strcmp(n, "any") ? row_named(x, "", 0, n, u32(std::strlen(n))) : -1;
        if (row < 0 && rep) ct_errorf(x, t->pos, "'%s' cannot be a type value", n);
        return row;
    }
    case TYPE_PTR: {
        if (t->ptr.non_null) {
            report(x, rep, t->pos, "a non-null pointer `*!T` cannot be a type value");
            return -1;
        }
        i64 inner = type_ref_index(x, l, t->ptr.inner, rep, depth + 1);
        x->type_pos = t->pos;  // the derived type is refused where it is written
        return inner < 0 ? -1 : intern_type(x, CT_POINTER, inner, t->ptr.const_, t->ptr.volatile_, 0, nullptr, 0, -1);
    }
    case TYPE_SLICE: {
        i64 inner = type_ref_index(x, l, t->slice.elem, rep, depth + 1);
        x->type_pos = t->pos;  // the derived type is refused where it is written
        return inner < 0 ? -1 : intern_type(x, CT_SLICE, inner, t->slice.const_, 0, 0, nullptr, 0, -1);
    }
    case TYPE_ARRAY: {
        // The length is worked out before the element type, so a bad length is reported first and
        // no element row is added for an array that will be refused.
        i64 n = array_length(x, l, t, rep);
        if (n < 0) return -1;
        i64 inner = type_ref_index(x, l, t->array.elem, rep, depth + 1);
        x->type_pos = t->pos;  // the derived type is refused where it is written
        return inner < 0 ? -1 : intern_type(x, CT_ARRAY, inner, 0, 0, n, nullptr, 0, -1);
    }
    case TYPE_OPTIONAL: {
        i64 inner = type_ref_index(x, l, t->optional.inner, rep, depth + 1);
        x->type_pos = t->pos;  // the derived type is refused where it is written
        return inner < 0 ? -1 : intern_type(x, CT_OPTIONAL, inner, 0, 0, 0, nullptr, 0, -1);
    }
    case TYPE_FALLIBLE: report(x, rep, t->pos, "an error union `T or E` cannot be a type value"); return -1;
    case TYPE_FNPTR: {
        if (t->fnptr.extern_) {
            report(x, rep, t->pos, "an 'extern fn' type cannot be a type value");
            return -1;
        }
        if (t->fnptr.param_count > kMaxFnParams) {
            report(x, rep, t->pos, "too many parameters");
            return -1;
        }
        // Lives only for this call; intern_type copies the parameters into the arena when it adds
        // a row. The count check above keeps the index inside the array.
        i64 params[kMaxFnParams];
        for (u32 i = 0; i < t->fnptr.param_count; i++)
            if ((params[i] = type_ref_index(x, l, t->fnptr.params[i], rep, depth + 1)) < 0) return -1;
        i64 result = type_ref_index(x, l, t->fnptr.ret, rep, depth + 1);
        return result < 0 ? -1 : intern_type(x, CT_FUNCTION, -1, 0, 0, 0, params, t->fnptr.param_count, result);
    }
    case TYPE_NAMED: {
        const char *name = t->named.name;
        u32 len = t->named.name_len;
        if (ct_has_dollar(name, len)) {
            // The splices of an @emit template that is being replayed.
            i64 spliced = -1;
            // A positive result means the splice is a whole type whose index is in spliced, and a
            // negative one that it cannot be resolved here. On zero the lookup goes on with name
            // and len, which are passed by address so that the call can replace them.
            i32 k = ct_emit_type_name(x, &name, &len, &spliced);
            if (k > 0) return spliced;
            if (k < 0) {
                report(x, rep, t->pos, "a type name with a $ splice stands in an @emit template");
                return -1;
            }
        }
        return resolve_type_name(x, l, name, len, t->pos, rep, depth);
    }
    default: report(x, rep, t->pos, "this type cannot be a type value"); return -1;
    }
}

// Appends to a name being built, cut at what still fits.
void name_put(char *buf, u32 *len, const char *text, u32 n) {
    if (n && text[0] == '~') {
        text++;
        n--;
    }
    u32 room = kNameMax - *len;
    if (n > room) n = room;
    std::memcpy(buf + *len, text, n);
    *len += n;
}

void name_puts(char *buf, u32 *len, const char *text) { name_put(buf, len, text, u32(std::strlen(text))); }

// An alignment of 0 marks a row that has none yet, such as a union before it is settled. Reading
// it as 1 keeps it usable in comparisons and rounding.
u32 eff_align(u32 a) { return a ? a : 1; }

}  // namespace

// Translates an import alias of another module into one the evaluated module can use. Null means
// there is nothing to translate or no way to name the module. It goes through call_site_alias and
// so may add a generated import to the evaluated module.
const char *vesk_ct_alias_in(CtExec *x, const AstModule *m, const char *alias, u32 alias_len, u32 *len) {
    *len = 0;
    if (!m || m == x->module) return nullptr;
    for (const AstImport *im = m->imports; im; im = im->next)
        if (im->module && !im->style && same(im->local, im->local_len, alias, alias_len)) return call_site_alias(x, im, len);
    return nullptr;
}

// Fills the table in two passes: first a row for each declared enum, struct, tagged union and
// union, then their layouts. A field may name a type declared further down, so laying out a row as
// soon as it is added would miss such types. If a row cannot be added it returns early with
// x->failed set.
void build_type_registry(CtExec *x) {
    AstModule *m = x->module;
    for (const Prim &p : kPrims) {
        CtTypeEntry *e = append(x);
        if (!e) return;
        e->kind = CT_PRIMITIVE;
        e->name = p.name;
        e->name_len = u32(std::strlen(p.name));
        e->size = p.size;
        e->align = p.align;
    }
    // The primitives before this index already have their sizes and no declaration, so the layout
    // loop starts after them.
    u32 first = x->type_count;
    for (AstEnum *en = m->enums; en; en = en->next) {
        CtTypeEntry *e = append(x);
        if (!e) return;
        e->kind = CT_ENUM;
        split_name(e, en->name, en->name_len);
        e->enum_variants = en->variants;
        e->enum_variant_count = en->variant_count;
        e->decl = en;
    }
    for (AstStruct *s = m->structs; s; s = s->next) {
        CtTypeEntry *e = append(x);
        if (!e) return;
        e->kind = CT_STRUCT;
        split_name(e, s->name, s->name_len);
        e->fields = s->fields;
        e->field_count = s->field_count;
        e->attrs = s->attrs;
        e->attr_count = s->attr_count;
        e->align = 1;
        e->decl = s;
    }
    for (AstTagged *t = m->taggeds; t; t = t->next)
        if (!reg_tagged_entry(x, t)) return;
    for (AstUnion *u = m->unions; u; u = u->next) {
        CtTypeEntry *e = append(x);
        if (!e) return;
        e->kind = CT_UNION;
        split_name(e, u->name, u->name_len);
        e->fields = u->fields;
        e->field_count = u->field_count;
        e->decl = u;
    }
    // The count is read again on each round, so rows added during layout are visited too. Rows
    // already settled as a field of an earlier type return at once.
    for (u32 i = first; i < x->type_count && !x->failed; i++) ct_settle(x, i64(i));
    for (AstComponent *c = m->components; c; c = c->next) {
        CtTypeEntry *e = append(x);
        if (!e) return;
        e->kind = CT_COMPONENT;
        split_name(e, c->name, c->name_len);
        // A component has a fixed size of 8 and no declaration in its row, so ct_settle would
        // leave it alone; that is why it can be added after the layout loop.
        e->size = 8;
        e->align = 8;
    }
}

// The sign is tested before the cast, because -1 would become a huge unsigned number. Indexes
// handed in from elsewhere must pass this check before they are used on the table.
bool vesk_ct_type_valid(const CtExec *x, i64 t) { return t >= 0 && u64(t) < x->type_count; }

// The module under evaluation is turned into a null module with no alias, the form in which the
// lookups treat a name as local.
i64 vesk_ct_type_ref(CtExec *x, AstModule *module, const char *alias, u32 alias_len, const TypeRef *type, bool rep) {
    Lookup l{module == x->module ? nullptr : module, module == x->module ? nullptr : alias,
             module == x->module ? 0 : alias_len};
    return type_ref_index(x, l, type, rep, 0);
}

// Builds a derived type from values computed at compile time, so kind, inner type and length are
// all checked here. Function types are refused because this call has no parameter list to offer.
i64 vesk_ct_type_make(CtExec *x, i64 kind, i64 inner, bool is_const, bool is_volatile, i64 length) {
    if (!vesk_ct_type_valid(x, inner)) return -1;
    if (kind != CT_POINTER && kind != CT_SLICE && kind != CT_ARRAY && kind != CT_OPTIONAL) return -1;
    if (kind == CT_ARRAY && length < 0) return -1;
    // A length given for a kind other than an array is replaced by 0. It takes part in the
    // comparison in intern_type, and a stray value would make a second row for the same type.
    return intern_type(x, u32(kind), inner, is_const, is_volatile, kind == CT_ARRAY ? length : 0, nullptr, 0, -1);
}

// Finds or adds the one row with this structure, so two derived types built from equal parts have
// the same index and can be compared as numbers. The name is not part of the identity: pointers to
// two types both called Point in different modules share the name "ptr_Point" but differ in inner.
// Refusals leave the table unchanged.
i64 intern_type(CtExec *x, u32 kind, i64 inner, u8 is_const, u8 is_volatile, i64 length, const i64 *params,
                u32 param_count, i64 result) {
    for (u32 i = 0; i < x->type_count; i++) {
        const CtTypeEntry &e = x->types[i];
        if (e.kind != kind || e.inner != inner || e.is_const != is_const || e.is_volatile != is_volatile ||
            e.length != length || e.param_count != param_count || e.result != result)
            continue;
        if (param_count && std::memcmp(e.params, params, sizeof(i64) * param_count) != 0) continue;
        return i64(i);
    }
    char buf[kNameMax + 1];
    u32 len = 0;
    // The size and alignment of a pointer or a function value; the other kinds change what
    // differs.
    u64 size = 8;
    u32 align = 8;
    // A pointer into the table, good only until the next append. That is why the row is added at
    // the very end, after the last use of the inner row.
    const CtTypeEntry *in = vesk_ct_type_valid(x, inner) ? &x->types[inner] : nullptr;
    auto inner_name = [&](const CtTypeEntry *e) {
        if (e) name_put(buf, &len, e->name, e->name_len);
    };
    switch (kind) {
    case CT_POINTER:
        name_puts(buf, &len, is_const && is_volatile ? "cvptr_" : is_const ? "cptr_" : is_volatile ? "vptr_" : "ptr_");
        inner_name(in);
        break;
    case CT_SLICE:
        name_puts(buf, &len, is_const ? "cslice_" : "slice_");
        inner_name(in);
        size = 16;
        break;
    case CT_ARRAY: {
        char n[32];
        // An array of 4 i32 becomes "arr4_i32" with size 4 * 4 = 16 and the element's alignment of
        // 4.
        std::snprintf(n, sizeof n, "arr%lld_", static_cast<long long>(length));
        name_puts(buf, &len, n);
        inner_name(in);
        // In 64 bits: a product past 32 bits would wrap to a small size.
        u64 elem = in ? in->size : 0;
        size = vesk_size_mul(elem, u64(length));
        if (size > kMaxTypeSize) {
            vesk_ct_error(x, x->type_pos, kTooLarge);
            return -1;
        }
        align = in ? eff_align(in->align) : 1;
        break;
    }
    case CT_FUNCTION:
        // Parameters and result are joined by underscores: a function from i32 and bool to i64
        // becomes "fn_i32_bool_to_i64", and one without parameters that returns void becomes
        // "fn_to_void".
        name_puts(buf, &len, "fn");
        for (u32 i = 0; i < param_count; i++) {
            name_puts(buf, &len, "_");
            if (vesk_ct_type_valid(x, params[i])) inner_name(&x->types[params[i]]);
        }
        name_puts(buf, &len, "_to_");
        if (vesk_ct_type_valid(x, result)) inner_name(&x->types[result]);
        break;
    case CT_OPTIONAL:
        name_puts(buf, &len, "opt_");
        inner_name(in);
        // An optional pointer stays at 8 bytes. Otherwise the payload is rounded up to 8 and 8
        // more are added: an optional i32 takes 8 + 8 = 16 bytes and an optional string 24 + 8 =
        // 32.
        size = in && in->kind == CT_POINTER ? 8 : vesk_size_add(round_up(in ? in->size : 0, 8), 8);
        if (size > kMaxTypeSize) {
            vesk_ct_error(x, x->type_pos, kTooLarge);
            return -1;
        }
        break;
    default: return -1;
    }
    if (len >= kNameMax) {
        vesk_ct_error(x, x->type_pos, "type name for $ splice exceeds 255 characters");
        return -1;
    }
    char *name = static_cast<char *>(vesk_arena_alloc(x->arena, len + 1, 1));
    // The parameter list is copied because the caller's array may be on its stack while the row
    // lives as long as the execution's arena.
    i64 *plist = param_count ? vesk_arena_new_array<i64>(x->arena, param_count) : nullptr;
    if (!name || (param_count && !plist)) {
        x->failed = 1;
        return -1;
    }
    std::memcpy(name, buf, len);
    name[len] = 0;
    if (param_count) std::memcpy(plist, params, sizeof(i64) * param_count);
    CtTypeEntry *e = append(x);
    if (!e) return -1;
    e->kind = kind;
    e->name = name;
    e->name_len = len;
    e->size = size;
    e->align = align;
    e->inner = inner;
    e->is_const = is_const;
    e->is_volatile = is_volatile;
    e->length = length;
    e->params = plist;
    e->param_count = param_count;
    e->result = kind == CT_FUNCTION ? result : -1;
    // Marks the layout as finished. Size and alignment were computed above, and there is no
    // declaration from which ct_settle could work them out.
    e->settle = 2;
    return i64(x->type_count - 1);
}

CtTypeEntry *reg_new(CtExec *x) { return append(x); }

// The caller fills in the rest through the returned pointer and must do so before another row is
// added. The name is not copied.
CtTypeEntry *reg_named(CtExec *x, u32 kind, const char *name, u32 len) {
    CtTypeEntry *e = append(x);
    if (!e) return nullptr;
    e->kind = kind;
    split_name(e, name, len);
    return e;
}

// The row is left unsettled, with size 0, until ct_settle is called on its index;
// build_type_registry does that in its layout loop.
CtTypeEntry *reg_tagged_entry(CtExec *x, AstTagged *tagged) {
    CtTypeEntry *e = append(x);
    if (!e) return nullptr;
    e->kind = CT_TAGGED;
    split_name(e, tagged->name, tagged->name_len);
    e->align = 8;
    e->tagged_variants = tagged->variants;
    e->tagged_variant_count = tagged->variant_count;
    e->decl = tagged;
    return e;
}

// Lays out a declared type once, on demand. The settle field goes from 0 to 1 while the work runs
// and to 2 when it is done; any value but 0 returns at once, which ends the recursion for types
// that refer to each other.
void ct_settle(CtExec *x, i64 t) {
    if (!vesk_ct_type_valid(x, t)) return;
    CtTypeEntry *e = &x->types[t];
    if (!e->decl || e->settle) return;
    if (x->settle_depth >= kMaxSettleDepth) {
        vesk_ct_error(x, SrcPos{}, "types nest too deep for a compile-time type value (max 256)");
        return;
    }
    // Being laid out: a type that holds itself reads its size as it stands.
    e->settle = 1;
    x->settle_depth++;
    // Kind and declaration are copied out because laying out the fields may move the table and
    // leave e pointing at old memory.
    u32 kind = e->kind;
    const void *decl = e->decl;
    u64 size = 8;
    u32 align = 8;
    switch (kind) {
    case CT_STRUCT: {
        const AstStruct *s = static_cast<const AstStruct *>(decl);
        // Writes size and alignment into the row itself, so this case returns early and does not
        // reach the common ending, which would overwrite them with the defaults.
        ct_struct_layout(x, s, s->fields, s->field_count, &x->types[t]);
        x->settle_depth--;
        x->types[t].settle = 2;
        return;
    }
    case CT_ENUM: {
        const AstEnum *en = static_cast<const AstEnum *>(decl);
        const TypeRef *b = en->backing ? mem_alias(x, en->backing) : nullptr;
        // Relies on the integer tokens lying together from TOK_KW_I8 to TOK_KW_U64. A u8 backing
        // gives size and alignment 1; without an integer backing the enum keeps 8 and 8. The
        // backing type may itself be an alias.
        if (b && b->kind == TYPE_PRIM && b->prim.prim >= TOK_KW_I8 && b->prim.prim <= TOK_KW_U64)
            size = align = u32(prim_size_from_tok(b->prim.prim));
        break;
    }
    case CT_TAGGED: {
        const AstTagged *tg = static_cast<const AstTagged *>(decl);
        u64 largest = 0;
        // Each field takes whole 8-byte slots, and a field of size 0 still takes one. A variant
        // with an i32 and a string needs 8 + 24 = 32 bytes; if it is the largest, the type takes
        // 32 + 8 = 40.
        for (u32 v = 0; v < tg->variant_count; v++) {
            u64 payload = 0;
            for (u32 f = 0; f < tg->variants[v].field_count; f++) {
                u64 fs = 8;
                u32 fa = 8;
                ct_layout(x, tg->variants[v].fields[f].type, &fs, &fa, 0);
                payload = vesk_size_add(payload, fs ? round_up(fs, 8) : 8);
            }
            if (payload > largest) largest = payload;
        }
        // A tagged union without variants still takes 8 bytes. When the total is too large the
        // error is reported and size keeps its default of 8, so later layouts work with a small
        // number.
        u64 total = tg->variant_count ? vesk_size_add(largest, 8) : 8;
        if (total > kMaxTypeSize) vesk_ct_error(x, tg->pos, kTooLarge);
        else size = total;
        align = 8;
        break;
    }
    case CT_UNION: {
        const AstUnion *un = static_cast<const AstUnion *>(decl);
        u64 largest = 0;
        align = 1;
        for (u32 f = 0; f < un->field_count; f++) {
            u64 fs = 8;
            u32 fa = 8;
            ct_layout(x, un->fields[f].type, &fs, &fa, 0);
            if (fs > largest) largest = fs;
            if (eff_align(fa) > align) align = eff_align(fa);
        }
        // The largest field is rounded up to the strictest alignment: with a 5-byte array of u8
        // and an i32 the size is 5 rounded up to 8. A union whose fields have no size gets its
        // alignment as size, so it is never 0.
        size = largest ? round_up(largest, align) : align;
        break;
    }
    default: break;
    }
    x->settle_depth--;
    // Taken again by index, since the table may have moved since the first lookup.
    e = &x->types[t];
    e->size = size;
    e->align = align;
    e->settle = 2;
}

// Computes size and alignment from a written type without adding a row for it, so pointers and
// arrays in fields do not fill the registry. Both outputs are set on every path, 8 and 8 being the
// answer for whatever is not known. False means that a size was too large and has been reported.
bool ct_layout(CtExec *x, const TypeRef *t, u64 *size, u32 *align, u32 depth) {
    *size = 8;
    *align = 8;
    if (!t || depth > 32) return true;
    switch (t->kind) {
    case TYPE_PRIM: {
        u32 p = t->prim.prim;
        u32 s = p == TOK_KW_I8 || p == TOK_KW_U8 || p == TOK_KW_BOOL ? 1
                : p == TOK_KW_I16 || p == TOK_KW_U16                 ? 2
                : p == TOK_KW_I32 || p == TOK_KW_U32 || p == TOK_KW_F32 ? 4
                : p == TOK_KW_STRING                                 ? 24
                : p == TOK_KW_VOID                                   ? 0
                                                                     : 8;
        *size = s;
        *align = p == TOK_KW_VOID ? 1 : s > 8 ? 8 : s;
        return true;
    }
    case TYPE_SLICE:
    case TYPE_FALLIBLE: *size = 16; return true;
    case TYPE_ARRAY: {
        i64 n = ct_array_count(x, t);
        if (n <= 0) return true;
        u64 es;
        u32 ea;
        if (!ct_layout(x, t->array.elem, &es, &ea, depth + 1)) return false;
        u64 total = vesk_size_mul(es, u64(n));
        if (total > kMaxTypeSize) {
            vesk_ct_error(x, t->pos, kTooLarge);
            return false;
        }
        *size = total;
        *align = ea;
        return true;
    }
    case TYPE_OPTIONAL: {
        // The inner type is looked at through aliases, so an alias of a pointer also gives an
        // optional of 8 bytes.
        const TypeRef *in = mem_alias(x, t->optional.inner);
        if (in && in->kind == TYPE_PTR) {
            *size = 8;
            return true;
        }
        u64 ps;
        u32 pa;
        if (!ct_layout(x, t->optional.inner, &ps, &pa, depth + 1)) return false;
        u64 total = vesk_size_add(round_up(ps, 8), 8);
        if (total > kMaxTypeSize) {
            vesk_ct_error(x, t->pos, kTooLarge);
            return false;
        }
        *size = total;
        return true;
    }
    case TYPE_NAMED: {
        // A row comes first, then an alias, then a built-in vector name with 16 and 16. A name
        // that matches none of them keeps 8 and 8 without a message.
        i64 row = type_lookup(x, t->named.name, t->named.name_len);
        if (row >= 0) {
            // The named type may not be laid out yet, so it is settled first. If it is already
            // under way, this returns at once and the size is read as it stands.
            ct_settle(x, row);
            *size = x->types[row].size;
            *align = eff_align(x->types[row].align);
            return true;
        }
        const TypeRef *to = mem_alias(x, t);
        // mem_alias hands back t itself when there is no alias to follow. Without the second test
        // such a name would recurse on itself up to the depth limit.
        if (to && to != t) return ct_layout(x, to, size, align, depth + 1);
        if (vesk_vec_type_by_name(t->named.name, t->named.name_len)) {
            *size = 16;
            *align = 16;
        }
        return true;
    }
    default: return true;
    }
}

// Places the fields one after another and returns the size. With an entry it also stores size and
// alignment in that row; with a null entry the caller gets only the size. A null s means neither
// packing nor an explicit alignment.
u64 ct_struct_layout(CtExec *x, const AstStruct *s, const AstField *fields, u32 count, CtTypeEntry *entry) {
    VeskLayout l;
    vesk_layout_init(&l, s ? s->packed : 0);
    u64 offset_end = 0;
    // Turned into an index right away, because entry may no longer point into the table after the
    // fields are laid out.
    i64 row = entry ? entry - x->types : -1;
    for (u32 i = 0; i < count; i++) {
        u64 fs;
        u32 fa;
        // An oversized field was already reported by ct_layout, so the loop stops and the size
        // covers only the fields before it.
        if (!ct_layout(x, fields[i].type, &fs, &fa, 0)) break;
        // The alignment comes from field_align and not from fa, since the two differ for a void
        // field: 8 against 1.
        u64 off = vesk_layout_field(&l, fs, field_align(x, fields[i].type));
        offset_end = vesk_size_add(off, fs);
        if (offset_end > kMaxTypeSize) {
            vesk_ct_error(x, s ? s->pos : SrcPos{}, kTooLarge);
            break;
        }
    }
    u32 align = 1;
    u64 whole = vesk_layout_finish(&l, s ? s->align : 0, &align);
    // Only the final step, which pads the struct to its alignment, can have crossed the limit
    // here. If a field had crossed it, the loop has already reported it, and the second test
    // avoids a repeated message.
    if (whole > kMaxTypeSize && offset_end <= kMaxTypeSize) vesk_ct_error(x, s ? s->pos : SrcPos{}, kTooLarge);
    // Capped so that the stored size stays within what a type value may hold, even after an error.
    u64 size = whole > kMaxTypeSize ? kMaxTypeSize : whole;
    // The rows may have moved while the fields' types were laid out.
    if (row >= 0 && u64(row) < x->type_count) {
        x->types[row].size = size;
        x->types[row].align = align;
    }
    return size;
}

// A lookup by the written name alone, split at the last dot; it follows no aliases and reports
// nothing. ct_layout tries aliases itself when this returns -1.
i64 type_lookup(const CtExec *x, const char *name, u32 len) {
    for (u32 i = len; i-- > 0;)
        if (name[i] == '.') return row_named(x, name, i, name + i + 1, len - i - 1);
    return row_named(x, "", 0, name, len);
}

// The quiet counterpart of array_length for layouts: an unknown, zero or negative count all come
// back as 0. Names are looked up in the module under evaluation.
i64 ct_array_count(CtExec *x, const TypeRef *t) {
    if (!t || t->kind != TYPE_ARRAY || !t->array.size) return 0;
    const AstExpr *e = t->array.size;
    if (e->kind == EXPR_INT) return i64(e->int_lit.value) > 0 ? i64(e->int_lit.value) : 0;
    if (e->kind == EXPR_IDENT) {
        for (const AstConst *c = x->module->consts; c; c = c->next)
            if (same(c->name, c->name_len, e->ident.name, e->ident.name_len) && c->init && c->init->kind == EXPR_INT)
                return i64(c->init->int_lit.value) > 0 ? i64(c->init->int_lit.value) : 0;
    }
    // Anything but a literal or a constant with a literal initialiser is evaluated here, and only
    // results from 1 to 2147483647 are accepted.
    i64 v = 0;
    if (ct_const_int_in(x, x->module, e, &v, 0) && v >= 1 && v <= 2147483647) return v;
    return 0;
}

// Follows the aliases of the module under evaluation to the type behind them. A type that is not a
// name, or has no alias, comes back as the same pointer, which ct_layout relies on to see that
// nothing changed.
const TypeRef *mem_alias(const CtExec *x, const TypeRef *t) {
    if (!t || t->kind != TYPE_NAMED) return t;
    AliasChain chain = vesk_alias_chain(t, alias_step, x->module);
    return chain.end ? chain.end : t;
}

// The alignment a field gets inside a struct. A void field counts as 8, although void by itself
// has alignment 1.
u32 field_align(CtExec *x, const TypeRef *t) {
    const TypeRef *to = mem_alias(x, t);
    if (to && to->kind == TYPE_PRIM && to->prim.prim == TOK_KW_VOID) return 8;
    u64 s;
    u32 a;
    // The result can be ignored: ct_layout sets both outputs before anything can fail, so a is
    // defined even for a type that is too large.
    ct_layout(x, t, &s, &a, 0);
    return a;
}

// The default of 8 takes in i64, u64 and f64 along with any token not listed, so a new smaller
// primitive needs a case here as well as in ct_layout and kPrims.
int prim_size_from_tok(u32 tok) {
    switch (tok) {
    case TOK_KW_I8: case TOK_KW_U8: case TOK_KW_BOOL: return 1;
    case TOK_KW_I16: case TOK_KW_U16: return 2;
    case TOK_KW_I32: case TOK_KW_U32: case TOK_KW_F32: return 4;
    case TOK_KW_VOID: return 0;
    case TOK_KW_STRING: return 24;
    default: return 8;
    }
}

// Evaluates a constant integer expression in module m. False means it has no value at compile
// time; nothing is reported, so the caller decides whether that is an error. The depth limit also
// ends constants defined in terms of each other.
bool ct_const_int_in(const CtExec *x, const AstModule *m, const AstExpr *e, i64 *out, u32 depth) {
    if (!e || depth > 32) return false;
    // What the constant folder computes, it computes as the program does, in the operands' own
    // types. What it leaves to the program (a shift of an i64 by 64 or more, or of a negative
    // one to the right, the smallest i64 divided by -1) is computed below by the same rules.
    if (vesk_const_int_value(const_cast<AstModule *>(m), const_cast<AstExpr *>(e), out)) return true;
    switch (e->kind) {
    case EXPR_INT: *out = i64(e->int_lit.value); return true;
    case EXPR_IDENT: {
        const AstConst *found = nullptr;
        // Runs to the end of the list, so the last constant of that name is used. One without an
        // initialiser fails in the recursive call, which refuses a null expression.
        for (const AstConst *c = m->consts; c; c = c->next)
            if (same(c->name, c->name_len, e->ident.name, e->ident.name_len)) found = c;
        return found && ct_const_int_in(x, m, found->init, out, depth + 1);
    }
    case EXPR_CAST: {
        if (!ct_const_int_in(x, m, e->cast.expr, out, depth + 1)) return false;
        // A cast to a primitive wraps the value into that type. A cast to any other type, an alias
        // included, passes the value through unchanged.
        if (e->cast.type && e->cast.type->kind == TYPE_PRIM) *out = vesk_int_wrap(e->cast.type->prim.prim, *out);
        return true;
    }
    case EXPR_UNARY: {
        i64 v;
        // Only minus and bitwise not are evaluated. The negation below goes through u64, because
        // negating the smallest i64 would overflow a signed number, which C++ leaves undefined;
        // here it wraps back to itself.
        if ((e->unary.op != TOK_MINUS && e->unary.op != TOK_TILDE) || !ct_const_int_in(x, m, e->unary.operand, &v, depth + 1))
            return false;
        *out = e->unary.op == TOK_MINUS ? i64(0ull - u64(v)) : ~v;
        return true;
    }
    case EXPR_BINARY: {
        i64 a, b;
        if (!ct_const_int_in(x, m, e->binary.left, &a, depth + 1) || !ct_const_int_in(x, m, e->binary.right, &b, depth + 1))
            return false;
        switch (e->binary.op) {
        // Sums, differences and products are computed in u64 and cast back, so that overflow
        // wraps: the largest i64 plus 1 gives the smallest.
        case TOK_PLUS: *out = i64(u64(a) + u64(b)); return true;
        case TOK_MINUS: *out = i64(u64(a) - u64(b)); return true;
        case TOK_STAR: *out = i64(u64(a) * u64(b)); return true;
        // A division by zero has no value; by -1 it negates, wrapping, and leaves no remainder.
        case TOK_SLASH:
        case TOK_PERCENT:
            if (b == 0) return false;
            // Handled apart because the smallest i64 divided by -1 does not fit an i64, and both /
            // and % are undefined for that pair in C++.
            if (b == -1) *out = e->binary.op == TOK_SLASH ? i64(0ull - u64(a)) : 0;
            else *out = e->binary.op == TOK_SLASH ? a / b : a % b;
            return true;
        case TOK_AMP: *out = a & b; return true;
        case TOK_PIPE: *out = a | b; return true;
        case TOK_CARET: *out = a ^ b; return true;
        // The count is taken modulo 64, and >> keeps the sign.
        case TOK_LTLT: *out = i64(u64(a) << (u64(b) & 63)); return true;
        // With the mask a count of 65 shifts by 1, and a shift by 64 leaves the value as it is; an
        // unmasked count of 64 or more would be undefined in C++.
        case TOK_GTGT: *out = a >> (u64(b) & 63); return true;
        default: return false;
        }
    }
    default: return false;
    }
}
