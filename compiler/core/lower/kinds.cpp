// Value kinds and sizes.
#include "lower/kinds.h"

#include <cstring>

#include "lower/expr_types.h"
#include "lower/layout.h"
#include "lower/lookup.h"

// Describes the type of a value as a flat VKind record and answers layout questions from it: byte
// size, wideness, whether it is managed, and the kind of its element or payload. Builders fill the
// record from a type reference, a local, a struct field or a tagged variant's field; the queries
// then peel it level by level through lwr_vkind_elem and lwr_vkind_payload. Being flat, the record
// has room for an array, an optional and one further array or optional inside, so deeper shapes
// are stored without their inner part. A zero count or payload kind marks such an unknown part,
// and the queries have fallbacks for it.
static constexpr i64 kMaxCount = 2147483647;

void lwr_vkind_none(VKind *out) {
    std::memset(out, 0, sizeof *out);
    // Zero is a valid row, so the two indices need -1 to mean "no row".
    out->struct_idx = out->tagged_idx = -1;
}

bool lwr_prim_name_kind(const char *name, u32 len, u32 *out) {
    static const struct {
        const char *name;
        u32 kind;
    } prims[] = {{"bool", RT_BOOL}, {"i8", RT_I8},   {"i16", RT_I16},   {"i32", RT_I32},      {"i64", RT_I64},     {"u8", RT_U8},
                 {"u16", RT_U16},   {"u32", RT_U32}, {"u64", RT_U64},   {"f32", RT_F32},      {"f64", RT_F64},     {"string", RT_STRING},
                 {"color", RT_COLOR}, {"void", RT_VOID}, {"type", RT_I64}, {"module", RT_I64}};
    // The length is compared first because the name comes with its own length and memcmp reads
    // exactly that many bytes. With no match, out is left untouched.
    for (const auto &p : prims)
        if (std::strlen(p.name) == len && std::memcmp(p.name, name, len) == 0) {
            *out = p.kind;
            return true;
        }
    return false;
}

// Flattens an array of count elements of kind elem into out.
static void make_array(VKind *out, i64 count, const VKind *elem) {
    lwr_vkind_none(out);
    out->kind = RT_ARRAY;
    // A count that is not usable leaves an array with elem_count 0, which the queries treat as
    // unsized.
    if (count <= 0 || count > kMaxCount) return;
    if (elem->kind == RT_ARRAY) {
        // Both factors are at most 2147483647, so the i64 product cannot overflow before it is
        // compared with the limit.
        if (elem->elem_count <= 0 || count * i64(elem->elem_count) > kMaxCount) return;
        // Nested arrays collapse into one: three rows of four i32 become 12 elements of kind i32,
        // and the row length is no longer recorded.
        out->elem_count = i32(count * elem->elem_count);
        out->elem_kind = elem->elem_kind;
    } else {
        out->elem_count = i32(count);
        out->elem_kind = elem->kind;
    }
    // Indices and payload fields describe the innermost element, so they are copied unchanged
    // whether or not elem was itself an array.
    out->struct_idx = elem->struct_idx;
    out->tagged_idx = elem->tagged_idx;
    out->payload_kind = elem->payload_kind;
    out->payload_elem_kind = elem->payload_elem_kind;
    out->payload_elem_count = elem->payload_elem_count;
    out->payload_elem_payload = elem->payload_elem_payload;
}

// Types nest only as deep as the parser allows; the depth bound keeps a hostile chain of
// arrays and optionals from taking the whole stack.
static void kind_of_type(VKind *out, LowerCtx *ctx, const TypeRef *type, u32 depth) {
    lwr_vkind_none(out);
    const TypeRef *t = lwr_resolve_alias(ctx, type);
    // The kind stays 0 here, so an enclosing array or optional is built around an unknown element.
    if (!t || depth > 256) return;
    if (t->kind == TYPE_ARRAY) {
        VKind elem;
        kind_of_type(&elem, ctx, t->array.elem, depth + 1);
        make_array(out, lwr_array_type_count(ctx, t), &elem);
        return;
    }
    u32 r = lwr_resolve_rtype(ctx, t);
    if (r == RT_OPTIONAL) {
        out->kind = RT_OPTIONAL;
        VKind p;
        kind_of_type(&p, ctx, t->optional.inner, depth + 1);
        // An optional directly inside an optional does not fit the record; payload_kind stays 0
        // and lwr_vkind_size falls back to 16 bytes.
        if (p.kind == RT_OPTIONAL) return;
        if (p.kind == RT_ARRAY) {
            // Refuses an unsized array, and an array of optionals that hold arrays: that last
            // level has no fields to live in. An optional of three optional i32 still fits, with
            // payload_elem_kind RT_OPTIONAL, payload_elem_count 3 and payload_elem_payload RT_I32.
            if (p.elem_count <= 0 || (p.payload_kind && p.elem_kind == RT_OPTIONAL && p.payload_kind == RT_ARRAY)) return;
            out->payload_kind = RT_ARRAY;
            out->payload_elem_kind = p.elem_kind;
            out->payload_elem_count = p.elem_count;
            out->payload_elem_payload = p.payload_kind;
        } else {
            out->payload_kind = p.kind;
        }
        out->struct_idx = p.struct_idx;
        out->tagged_idx = p.tagged_idx;
        return;
    }
    if (t->kind == TYPE_NAMED && (r == RT_STRUCT || r == RT_TAGGED || r == RT_VEC)) {
        u32 prim;
        // Built-in names are tried before the struct and tagged tables, so a name found here gets
        // no row index.
        if (lwr_prim_name_kind(t->named.name, t->named.name_len, &prim)) {
            out->kind = prim;
            return;
        }
        out->kind = r;
        out->struct_idx = lwr_find_struct(ctx, t->named.name, t->named.name_len);
        // Tagged types are searched only when no struct matched, so at most one of the two indices
        // is set.
        if (out->struct_idx < 0) out->tagged_idx = lwr_find_tagged_type(ctx, t->named.name, t->named.name_len);
        return;
    }
    out->kind = r;
}

void lwr_vkind_of_type(VKind *out, LowerCtx *ctx, const TypeRef *type) { kind_of_type(out, ctx, type, 0); }

void lwr_vkind_of_local(VKind *out, LowerCtx *ctx, const LocalEntry *l) {
    lwr_vkind_none(out);
    if (!l) return;
    if (l->rtype == RT_ARRAY && l->array_count >= 0) {
        VKind elem;
        // The declared element type is preferred because the fallback below knows just a kind and
        // a struct row: a tagged row or an optional's payload would be lost.
        if (l->elem_type) {
            lwr_vkind_of_type(&elem, ctx, l->elem_type);
        } else {
            lwr_vkind_none(&elem);
            elem.kind = l->array_elem_rtype;
            elem.struct_idx = l->elem_struct_idx;
        }
        make_array(out, l->array_count, &elem);
        return;
    }
    out->kind = l->rtype;
    if (l->rtype == RT_STRUCT || l->rtype == RT_TAGGED || l->rtype == RT_VEC) {
        out->struct_idx = l->struct_idx;
        if (out->struct_idx < 0) out->tagged_idx = l->tagged_idx;
    }
}

void lwr_struct_field_vkind(VKind *out, LowerCtx *ctx, i32 row, u32 f) {
    lwr_vkind_none(out);
    // A row or field out of range reports RT_VOID, unlike lwr_tagged_field_vkind, which reports
    // kind 0.
    out->kind = RT_VOID;
    if (row < 0 || u32(row) >= ctx->struct_count || f >= ctx->structs[row].field_count) return;
    const StructLayout &s = ctx->structs[row];
    u32 r = s.field_rtypes[f];
    // A union keeps its members' types in its declaration.
    const TypeRef *t = s.field_types ? s.field_types[f] : s.union_decl && f < s.union_decl->field_count ? s.union_decl->fields[f].type : nullptr;
    // The stored rtype says only "array" or "optional"; the count, element and payload must come
    // from the declared type.
    if ((r == RT_ARRAY || r == RT_OPTIONAL) && t) {
        lwr_vkind_of_type(out, ctx, t);
        return;
    }
    out->kind = r;
    if (r == RT_STRUCT || r == RT_TAGGED || r == RT_VEC) {
        out->struct_idx = s.field_struct_idx ? s.field_struct_idx[f] : -1;
        if (out->struct_idx < 0 && s.field_tagged_idx) out->tagged_idx = s.field_tagged_idx[f];
    }
}

void lwr_tagged_field_vkind(VKind *out, LowerCtx *ctx, i32 row, u32 v, u32 f) {
    lwr_vkind_none(out);
    if (row < 0 || u32(row) >= ctx->tagged_count) return;
    const TaggedLayout &t = ctx->taggeds[row];
    if (v >= t.variant_count || f >= t.variants[v].field_count) return;
    lwr_vkind_of_type(out, ctx, t.variants[v].fields[f].type);
}

u64 lwr_tagged_payload_offset(LowerCtx *ctx, i32 row, u32 variant, u32 field) {
    const TaggedLayout &t = ctx->taggeds[row];
    // Row, variant and field must be valid, as they are not checked here. Without recorded
    // offsets, each field takes one 8-byte word after a leading word, so field 2 lies at 24.
    return t.payload_offsets && t.payload_offsets[variant] ? t.payload_offsets[variant][field] : 8 + 8 * u64(field);
}

// Undoes make_array, giving the innermost element: for the flattened 3 by 4 array of i32 it yields
// i32, not a row of four. A kind that is not an array gives kind 0.
void lwr_vkind_elem(VKind *out, const VKind *k) {
    lwr_vkind_none(out);
    if (k->kind != RT_ARRAY) return;
    out->kind = k->elem_kind;
    out->struct_idx = k->struct_idx;
    out->tagged_idx = k->tagged_idx;
    out->payload_kind = k->payload_kind;
    out->payload_elem_kind = k->payload_elem_kind;
    out->payload_elem_count = k->payload_elem_count;
    out->payload_elem_payload = k->payload_elem_payload;
}

void lwr_vkind_payload(VKind *out, const VKind *k) {
    lwr_vkind_none(out);
    if (k->kind != RT_OPTIONAL) return;
    out->kind = k->payload_kind;
    out->struct_idx = k->struct_idx;
    out->tagged_idx = k->tagged_idx;
    if (k->payload_kind == RT_ARRAY) {
        // The payload_elem fields move up one level, so the result reads like an array built by
        // make_array and can be passed to lwr_vkind_elem.
        out->elem_kind = k->payload_elem_kind;
        out->elem_count = k->payload_elem_count;
        out->payload_kind = k->payload_elem_payload;
    }
}

u64 lwr_tagged_byte_size(LowerCtx *ctx, i32 row) {
    if (row < 0 || u32(row) >= ctx->tagged_count) return 8;
    const TaggedLayout &t = ctx->taggeds[row];
    // Without a recorded size, it is the largest payload in words plus one leading word: 3 words
    // give 32 bytes.
    return t.size ? t.size : vesk_size_add(vesk_size_mul(t.max_payload_words, 8), 8);
}

static u64 round8(u64 v) { return vesk_size_add(v, 7) / 8 * 8; }

u64 lwr_vkind_size(LowerCtx *ctx, const VKind *k) {
    switch (k->kind) {
    case RT_STRUCT:
    case RT_TAGGED:
    case RT_VEC:
        if (k->struct_idx >= 0) return lwr_struct_byte_size(ctx, k->struct_idx);
        if (k->tagged_idx >= 0) return lwr_tagged_byte_size(ctx, k->tagged_idx);
        // Neither row is known, so a fixed size stands in.
        return k->kind == RT_VEC ? 16 : 8;
    case RT_ARRAY: {
        if (k->elem_count <= 0) return 8;
        VKind e;
        lwr_vkind_elem(&e, k);
        return vesk_size_mul(lwr_vkind_size(ctx, &e), u64(k->elem_count));
    }
    case RT_OPTIONAL: {
        if (!k->payload_kind) return 16;
        VKind p;
        lwr_vkind_payload(&p, k);
        // The payload is rounded up to whole words and one more word is added: 12 bytes of payload
        // take 16 + 8 = 24.
        return vesk_size_add(round8(lwr_vkind_size(ctx, &p)), 8);
    }
    default: return vesk_type_size(k->kind);
    }
}

// Optionals are not wide here, even with a known payload, and an unsized array or a struct without
// a row is not either.
bool lwr_vkind_is_wide(const VKind *k) {
    switch (k->kind) {
    case RT_STRUCT:
    case RT_TAGGED:
    case RT_VEC: return k->struct_idx >= 0 || k->tagged_idx >= 0;
    case RT_STRING:
    case RT_SLICE: return true;
    case RT_ARRAY: return k->elem_count > 0;
    default: return false;
    }
}

// Narrower than lwr_vkind_is_wide: an array of plain scalars is wide there but false here, since
// this asks about the elements. Slices as elements do not count.
bool lwr_vkind_is_wide_array(const VKind *k) {
    if (k->kind != RT_ARRAY || k->elem_count <= 0) return false;
    u32 e = k->elem_kind;
    if (e == RT_STRUCT || e == RT_TAGGED || e == RT_VEC) return k->struct_idx >= 0 || k->tagged_idx >= 0;
    return e == RT_STRING || (e == RT_OPTIONAL && k->payload_kind != 0);
}

bool lwr_vkind_managed(LowerCtx *ctx, const VKind *k) {
    switch (k->kind) {
    case RT_STRING: return true;
    case RT_STRUCT:
    case RT_TAGGED:
    case RT_VEC:
        // The index is checked against the table before use; an invalid struct row falls through
        // to the tagged row, then to false.
        if (k->struct_idx >= 0 && u32(k->struct_idx) < ctx->struct_count) return ctx->structs[k->struct_idx].managed;
        if (k->tagged_idx >= 0 && u32(k->tagged_idx) < ctx->tagged_count) return ctx->taggeds[k->tagged_idx].managed;
        return false;
    case RT_ARRAY: {
        if (k->elem_count < 1) return false;
        VKind e;
        lwr_vkind_elem(&e, k);
        // Arrays and optionals are managed exactly when what they hold is, so an optional string
        // is managed and an optional i32 is not.
        return lwr_vkind_managed(ctx, &e);
    }
    case RT_OPTIONAL: {
        if (!k->payload_kind) return false;
        VKind p;
        lwr_vkind_payload(&p, k);
        return lwr_vkind_managed(ctx, &p);
    }
    default: return false;
    }
}

bool lwr_vkind_inline_elem(LowerCtx *ctx, const VKind *k) {
    // A tagged row is enough by itself, managed or not, and so is an optional with a known
    // payload; a struct must also be managed.
    if (k->kind == RT_STRING || k->tagged_idx >= 0) return true;
    if (k->kind == RT_OPTIONAL) return k->payload_kind != 0;
    if (!lwr_vkind_managed(ctx, k)) return false;
    return k->struct_idx >= 0 || (k->kind == RT_ARRAY && k->elem_count > 0) || k->kind == RT_SLICE;
}

bool lwr_index_elem_kind(LowerCtx *ctx, const AstExpr *indexed, VKind *out, u8 *is_slice) {
    lwr_vkind_none(out);
    if (is_slice) *is_slice = 0;
    if (!indexed) return false;
    const TypeRef *t = lwr_expr_type_ref(ctx, indexed);
    t = lwr_resolve_alias(ctx, t);
    if (!t) return false;
    const TypeRef *elem = nullptr;
    if (t->kind == TYPE_ARRAY) elem = t->array.elem;
    else if (t->kind == TYPE_SLICE) {
        elem = t->slice.elem;
        if (is_slice) *is_slice = 1;
    } else if (t->kind == TYPE_PTR && t->ptr.inner) {
        // Indexing sees through one pointer, and only to an array; a pointer to a slice yields no
        // element.
        const TypeRef *in = lwr_resolve_alias(ctx, t->ptr.inner);
        if (in && in->kind == TYPE_ARRAY) elem = in->array.elem;
    }
    if (!elem) return false;
    // Built from the declared element type, so indexing a 3 by 4 array of strings gives a row of
    // four, where lwr_vkind_elem would give a string. Both out and is_slice are already filled
    // when the final test returns false.
    lwr_vkind_of_type(out, ctx, elem);
    return lwr_vkind_inline_elem(ctx, out);
}
