/*
 * Answers yes-or-no questions about what a checked type contains, by walking its parts
 * recursively. Struct and tagged union entries are looked up by index in the TcContext tables,
 * which are only read here. The walks that enter structs carry a depth, so a type that contains
 * itself through a slice still ends.
 */
#include "check/shapes.h"

#include "check/resolve.h"

// Steps along single-child types in a loop and recurses only where a type branches: a fallible's
// value and a function pointer's parameters. Structs are not entered, so a struct with a vector
// field gives false.
bool type_holds_vec(const RType &type) {
    const RType *t = &type;
    for (;;) {
        switch (t->kind) {
        case RT_VEC: return true;
        case RT_SLICE:
        case RT_ARRAY:
        case RT_OPTIONAL:
            if (!t->inner) return false;
            t = t->inner;
            continue;
        case RT_FALLIBLE:
            if (t->inner && type_holds_vec(*t->inner)) return true;
            if (!t->err) return false;
            t = t->err;
            continue;
        case RT_FN_PTR:
            // For a function pointer, inner is an array of param_count parameter types, not one
            // type.
            for (u32 i = 0; t->inner && i < t->param_count; i++)
                if (type_holds_vec(t->inner[i])) return true;
            if (!t->result) return false;
            t = t->result;
            continue;
        default: return false;
        }
    }
}

bool plain_data(const TcContext *ctx, const RType &t, u32 depth) {
    // The range test relies on the order of the RT_ kinds: one declared after RT_VEC is rejected
    // before the switch. Nesting past 16 counts as not plain.
    if (depth > 16 || t.kind > RT_VEC) return false;
    switch (t.kind) {
    case RT_ARRAY: return t.inner && plain_data(ctx, *t.inner, depth + 1);
    // A pointer is plain whatever it points to; its target is not examined.
    case RT_BOOL: case RT_PTR: case RT_ENUM: case RT_FN_PTR: case RT_COLOR: case RT_VEC: return true;
    case RT_STRUCT: {
        if (t.index >= ctx->struct_count) return false;
        const TcStructEntry &s = ctx->structs[t.index];
        for (u32 k = 0; k < s.field_count; k++)
            if (!plain_data(ctx, s.field_types[k], depth + 1)) return false;
        return true;
    }
    default: return rtype_kind_is_int(t.kind) || rtype_kind_is_float(t.kind);
    }
}

namespace {

// Whether some field type of a struct, or of a tagged union's variants, passes the test.
template <typename Test>
bool any_field(TcContext *ctx, const RType &t, Test test) {
    if (t.kind == RT_STRUCT) {
        if (t.index >= ctx->struct_count) return false;
        const TcStructEntry &s = ctx->structs[t.index];
        for (u32 k = 0; s.field_types && k < s.field_count; k++)
            if (test(s.field_types[k])) return true;
        return false;
    }
    // Kinds other than structs and tagged unions have no fields here, so callers can use this as
    // their default case.
    if (t.kind != RT_TAGGED || t.index >= ctx->tagged_count) return false;
    const TcTaggedEntry &g = ctx->taggeds[t.index];
    for (u32 v = 0; g.variants && v < g.variant_count; v++)
        for (u32 k = 0; g.variants[v].fields && k < g.variants[v].field_count; k++)
            if (test(resolve_type_ref_lenient(ctx, g.variants[v].fields[k].type))) return true;
    return false;
}

}  // namespace

bool holds_raw_pointer(TcContext *ctx, const RType &t, u32 depth) {
    if (depth > 16) return false;
    switch (t.kind) {
    case RT_SLICE:
    case RT_ARRAY:
    case RT_OPTIONAL: return t.inner && holds_raw_pointer(ctx, *t.inner, depth + 1);
    case RT_PTR: return true;
    default: return any_field(ctx, t, [&](const RType &f) { return holds_raw_pointer(ctx, f, depth + 1); });
    }
}

// Unlike holds_raw_pointer, this stops at the first slice without looking at its elements.
bool holds_slice(TcContext *ctx, const RType &t, u32 depth) {
    if (depth > 16) return false;
    switch (t.kind) {
    case RT_ARRAY:
    case RT_OPTIONAL: return t.inner && holds_slice(ctx, *t.inner, depth + 1);
    case RT_SLICE: return true;
    default: return any_field(ctx, t, [&](const RType &f) { return holds_slice(ctx, f, depth + 1); });
    }
}

bool async_copyable(TcContext *ctx, const RType *t, u32 depth) {
    // A slice is accepted only when reached directly or through struct fields. A struct with a
    // []u8 field passes, but with an optional []u8 field it reaches holds_slice below, which finds
    // the slice, and the result is false.
    if (!t || depth > 16 || t->kind == RT_SLICE) return true;
    if (t->kind == RT_STRUCT) {
        if (t->index >= ctx->struct_count) return true;
        const TcStructEntry &s = ctx->structs[t->index];
        for (u32 k = 0; s.field_types && k < s.field_count; k++)
            if (!async_copyable(ctx, &s.field_types[k], depth + 1)) return false;
        return true;
    }
    return !holds_slice(ctx, *t, depth);
}
