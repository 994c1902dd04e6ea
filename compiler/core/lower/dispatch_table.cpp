// How entries are added to a dispatch table and how their signatures are hashed.
#include "lower/dispatch_table.h"

#include <cstring>

#include "front/src_paths.h"

namespace {

// Being odd, this factor has an inverse modulo 2^64, so multiplying by it never makes two
// different values equal.
constexpr u64 kMix = 0x9e3779b97f4a7c15ull;

// One step of the hash. For a fixed v, different h give different results and the other way round,
// and the added constant keeps h == v from ending in zero. The result depends on the order of the
// calls, so (A, B) and (B, A) hash differently.
u64 mix(u64 h, u64 v) { return (h ^ v) * kMix + 0x632be59bd9b4e019ull; }

// The length goes in after the bytes, so an empty name still changes the hash. The cast to u8
// gives the same hash where plain char is signed and where it is not.
u64 mix_bytes(u64 h, const char *p, u32 n) {
    for (u32 k = 0; k < n; k++) h = (h ^ u8(p[k])) * 0x100000001b3ull;
    return mix(h, n);
}

// Names carry a length and are compared by it; memcmp is not reached for two empty names, whose
// pointers may be null.
bool same(const char *a, u32 an, const char *b, u32 bn) { return an == bn && (an == 0 || std::memcmp(a, b, an) == 0); }

struct Adder {
    const AstModule *module;  // whose arena's path table the positions index
    DispatchRegistry *table;
    DiagFn diag;
    void *user;
};

// Room for one more entry; the first declaration that finds none is reported.
bool room(Adder &a, SrcPos pos) {
    // Asked only after the search for an equal entry has failed, so a repeated declaration is
    // accepted even when the table is full.
    if (a.table->count < kDispatchEntriesMax) return true;
    if (!a.table->overflowed && a.diag) {
        Diag d{};
        d.severity = DIAG_ERROR;
        d.pos = pos;
        d.path = vesk_arena_pos_path(a.module->arena, pos);
        // The number in this text is written out by hand and has to change together with
        // kDispatchEntriesMax.
        d.message = "too many dispatch declarations (max 64)";
        a.diag(&d, a.user);
    }
    // Set with or without a diag, so a table that overflowed silently stays silent in later calls
    // too.
    a.table->overflowed = 1;
    return false;
}

// Declarations with the same name and signature share one slot: two components that both declare m
// with one i32 parameter add a single entry, and a second m with two parameters gets its own.
void add_dispatch(Adder &a, const AstDispatch &d) {
    u64 h = vesk_dispatch_sig(&d);
    DispatchRegistry *t = a.table;
    for (u32 k = 0; k < t->count; k++)
        if (!t->entries[k].constraint && t->entries[k].sig == h && same(t->entries[k].name, t->entries[k].name_len, d.name, d.name_len))
            return;
    if (!room(a, d.pos)) return;
    // Entries are only appended, as an entry's position is its slot; removing or sorting them
    // would move the slots of others.
    t->entries[t->count++] = DispatchEntry{d.name, d.name_len, d.param_count, h, nullptr};
}

// Compares only with entries that have a constraint type, so a required field and a dispatch
// declaration of the same name keep separate slots.
void add_field(Adder &a, const char *name, u32 len, const TypeRef *type, SrcPos pos) {
    u64 h = vesk_constraint_field_sig(type);
    DispatchRegistry *t = a.table;
    for (u32 k = 0; k < t->count; k++)
        if (t->entries[k].constraint && t->entries[k].sig == h && same(t->entries[k].name, t->entries[k].name_len, name, len))
            return;
    if (!room(a, pos)) return;
    t->entries[t->count++] = DispatchEntry{name, len, 0, h, type};
}

// The constraint fields a type requires, through pointers, slices, arrays, optionals,
// fallibles and function pointers.
void type_fields(Adder &a, const TypeRef *t) {
    while (t) {
        switch (t->kind) {
        case TYPE_PTR: t = t->ptr.inner; break;
        case TYPE_SLICE: t = t->slice.elem; break;
        case TYPE_ARRAY: t = t->array.elem; break;
        case TYPE_OPTIONAL: t = t->optional.inner; break;
        case TYPE_FALLIBLE:
            // One side of the branch recurses and the loop goes on with the other, so a long chain
            // of inner types costs no stack.
            type_fields(a, t->fallible.ok);
            t = t->fallible.err;
            break;
        case TYPE_FNPTR:
            for (u32 i = 0; i < t->fnptr.param_count; i++) type_fields(a, t->fnptr.params[i]);
            t = t->fnptr.ret;
            break;
        case TYPE_COMPONENT_TYPE:
            for (u32 i = 0; i < t->component_type->var_count; i++)
                add_field(a, t->component_type->vars[i].name, t->component_type->vars[i].name_len, t->component_type->vars[i].type,
                          t->component_type->vars[i].pos);
            for (u32 i = 0; i < t->component_type->prop_count; i++)
                add_field(a, t->component_type->props[i].name, t->component_type->props[i].name_len,
                          t->component_type->props[i].type, t->component_type->props[i].pos);
            return;
        default: return;
        }
    }
}

}  // namespace

u64 vesk_type_sig(const TypeRef *t) {
    u64 h = 0xcbf29ce484222325ull;
    // Inner types follow one by one; only function pointers and fallibles branch.
    while (t) {
        // Adding 1 keeps a kind of value 0 apart from the plain 0 mixed in where a type is
        // missing.
        h = mix(h, t->kind + 1);
        switch (t->kind) {
        case TYPE_PRIM: return mix(h, t->prim.prim);
        case TYPE_PTR:
            // Each flag has its own bit: const and non-null together give 1 | 2 = 3.
            h = mix(h, t->ptr.const_ | t->ptr.non_null << 1 | t->ptr.volatile_ << 2);
            t = t->ptr.inner;
            break;
        case TYPE_SLICE:
            h = mix(h, t->slice.const_);
            t = t->slice.elem;
            break;
        case TYPE_ARRAY:
            if (t->array.size && t->array.size->kind == EXPR_INT) h = mix(h, u64(t->array.size->int_lit.value));
            t = t->array.elem;
            break;
        case TYPE_OPTIONAL: t = t->optional.inner; break;
        case TYPE_FALLIBLE:
            h = mix(h, vesk_type_sig(t->fallible.ok));
            t = t->fallible.err;
            break;
        case TYPE_FNPTR:
            // The extern mark sits above the 32 bits of the count, so neither can pass for the
            // other.
            h = mix(h, t->fnptr.param_count | u64(t->fnptr.extern_) << 32);
            for (u32 i = 0; i < t->fnptr.param_count; i++) h = mix(h, vesk_type_sig(t->fnptr.params[i]));
            t = t->fnptr.ret;
            break;
        // Named types hash by their text and not by pointer, so equal declarations from different
        // modules' trees meet in one entry.
        case TYPE_NAMED: return mix_bytes(h, t->named.name, t->named.name_len);
        default: return h;
        }
    }
    return mix(h, 0);
}

// Every part is led by a number: parameters by their position from 1, the result by 255. One
// parameter of type A without a result mixes 1 then A, a result A without parameters 255 then A,
// so the two differ. Parameter names play no part.
u64 vesk_dispatch_sig(const AstDispatch *d) {
    u64 h = 0x517cc1b727220a95ull;
    for (u32 i = 0; i < d->param_count; i++) h = mix(mix(h, i + 1), vesk_type_sig(d->params[i].type));
    if (d->ret) h = mix(mix(h, 255), vesk_type_sig(d->ret));
    return h;
}

u64 vesk_constraint_field_sig(const TypeRef *t) {
    if (!t) return 0xf1e1d50000000000ull;
    return 0xf1e1d50000000000ull ^ (vesk_type_sig(t) * kMix);
}

// The order of these walks fixes the slots, so every user of one table must see it filled the same
// way. Calls for further modules append to what is there, which means the caller hands in a table
// whose count and mark start at zero.
void vesk_dispatch_registry_add(DispatchRegistry *table, const AstModule *m, DiagFn diag, void *user) {
    if (!m) return;
    Adder a{m, table, diag, user};
    for (const AstComponent *c = m->components; c; c = c->next)
        for (u32 i = 0; i < c->dispatch_count; i++) add_dispatch(a, c->dispatches[i]);
    for (const AstAlias *al = m->aliases; al; al = al->next)
        if (al->type && al->type->kind == TYPE_COMPONENT_TYPE)
            for (u32 i = 0; i < al->type->component_type->dispatch_count; i++) add_dispatch(a, al->type->component_type->dispatches[i]);
    for (const AstAlias *al = m->aliases; al; al = al->next) type_fields(a, al->type);
    for (const AstFn *f = m->functions; f; f = f->next) {
        for (u32 i = 0; i < f->param_count; i++) type_fields(a, f->params[i].type);
        type_fields(a, f->ret);
    }
    for (const AstConst *g = m->globals; g; g = g->next) type_fields(a, g->type);
    for (const AstStruct *s = m->structs; s; s = s->next)
        for (u32 i = 0; i < s->field_count; i++) type_fields(a, s->fields[i].type);
    for (const AstComponent *c = m->components; c; c = c->next) {
        for (u32 i = 0; i < c->var_count; i++) type_fields(a, c->vars[i].type);
        for (u32 i = 0; i < c->prop_count; i++) type_fields(a, c->props[i].type);
        for (const AstFn *f = c->methods; f; f = f->next) {
            for (u32 i = 0; i < f->param_count; i++) type_fields(a, f->params[i].type);
            type_fields(a, f->ret);
        }
    }
}
