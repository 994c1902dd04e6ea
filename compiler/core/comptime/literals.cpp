// A value in compile-time machine memory turned into a literal expression by its declared type,
// read with the layouts lowering gave the same declarations. Every read is checked against the
// memory the machine owns.
#include <bit>
#include <cstring>

#include "comptime/comptime.h"
#include "front/ast_make.h"
#include "lower/driver.h"
#include "lower/layout.h"
#include "lower/lookup.h"
#include "vm/vm.h"

namespace {

// Upper bound on the elements of one array literal, checked in elements before count * stride is
// computed. With a stride below 2^32 the product stays under 2^56, so it cannot wrap, and the
// count fits the u32 it is stored in.
constexpr u64 kMaxElements = 16777216;
// Bounds the recursion through convert, which starts at depth 0. A slice in memory can lead back
// to the struct that holds it, and this limit is what ends such a walk.
constexpr u32 kMaxDepth = 32;

// State of one conversion, passed by reference through the helpers. The step that fails sets
// reason and returns null or false; a failed allocation leaves reason null.
struct Conv {
    CtExec *x;
    const Vm *vm;
    LowerCtx *lc;
    SrcPos pos;
    const char *reason;
};

// A zero length passes whatever the address is, so an empty slice with a null pointer is still
// readable.
bool readable(Conv &c, u64 address, u64 len) {
    if (!len) return true;
    if (ct_mem_ok(c.vm, address, len)) return true;
    c.reason = "its value lies outside the memory of the compile-time machine";
    return false;
}

// Zero-extends: one byte 0xFF gives 255, and the caller restores the sign where the type has one.
// The address must already have passed readable and size may not exceed 8. Copying the bytes
// avoids any alignment demand on the address, and the low bytes of v are filled first, which
// relies on a little-endian host.
u64 read_bytes(u64 address, u32 size) {
    u64 v = 0;
    std::memcpy(&v, reinterpret_cast<const void *>(address), size);
    return v;
}

// The value is kept as its 64-bit pattern, so -1 is stored as 0xFFFFFFFFFFFFFFFF.
AstExpr *int_lit(Conv &c, i64 v) {
    AstExpr *e = ast_expr_new(c.x->arena, EXPR_INT, c.pos);
    if (e) e->int_lit.value = u64(v);
    return e;
}

AstExpr *string_lit(Conv &c, u64 text, u64 len) {
    // The bound also makes the u32 casts of len below lossless. A null pointer is accepted when
    // the length is 0.
    if (len > 268435456 || (!text && len)) {
        c.reason = "the string is too long";
        return nullptr;
    }
    if (!readable(c, text, len)) return nullptr;
    AstExpr *e = ast_expr_new(c.x->arena, EXPR_STRING, c.pos);
    // An empty string passes "" because its address may be null or point nowhere. A null from
    // either allocation is caught by the one test below.
    const char *copy = e ? ast_text_copy(c.x->arena, len ? reinterpret_cast<const char *>(text) : "", u32(len)) : nullptr;
    if (!copy) return nullptr;
    e->string_lit.text = copy;
    e->string_lit.text_len = u32(len);
    return e;
}

// The name is stored by pointer, so the text must outlive the expression.
AstExpr *ident(Conv &c, const char *name, u32 len) {
    AstExpr *e = ast_expr_new(c.x->arena, EXPR_IDENT, c.pos);
    if (e) {
        e->ident.name = name;
        e->ident.name_len = len;
    }
    return e;
}

// Type.Member, as the source writes an enum variant.
AstExpr *member(Conv &c, const char *type, u32 type_len, const char *name, u32 len) {
    AstExpr *obj = ident(c, type, type_len);
    AstExpr *e = obj ? ast_expr_new(c.x->arena, EXPR_FIELD, c.pos) : nullptr;
    if (!e) return nullptr;
    e->field.object = obj;
    e->field.name = name;
    e->field.name_len = len;
    return e;
}

// Declared early because the recursion is mutual: elements, struct_value and tagged_value call
// convert for their parts, and convert calls them for the whole.
AstExpr *convert(Conv &c, const TypeRef *t, u64 address, u32 depth);

// The first switch picks how many bytes to check and read, the second how to interpret them.
// Keywords without a case in the first are read as 8 bytes.
AstExpr *prim(Conv &c, u32 keyword, u64 address) {
    u32 size = 8;
    switch (keyword) {
    case TOK_KW_VOID: c.reason = "it is void"; return nullptr;
    case TOK_KW_BOOL: case TOK_KW_I8: case TOK_KW_U8: size = 1; break;
    case TOK_KW_I16: case TOK_KW_U16: size = 2; break;
    case TOK_KW_I32: case TOK_KW_U32: case TOK_KW_F32: size = 4; break;
    case TOK_KW_STRING: size = 16; break;
    default: break;
    }
    if (!readable(c, address, size)) return nullptr;
    // A string is 16 bytes, the text pointer first and the length at offset 8. The text itself is
    // checked separately in string_lit.
    if (keyword == TOK_KW_STRING) return string_lit(c, read_bytes(address, 8), read_bytes(address + 8, 8));
    u64 raw = read_bytes(address, size);
    switch (keyword) {
    case TOK_KW_BOOL: {
        AstExpr *e = ast_expr_new(c.x->arena, EXPR_BOOL, c.pos);
        if (e) e->bool_lit.value = raw != 0;
        return e;
    }
    case TOK_KW_F32:
    case TOK_KW_F64: {
        AstExpr *e = ast_expr_new(c.x->arena, EXPR_FLOAT, c.pos);
        // The four bytes are reinterpreted as an f32 before widening: 0x3F800000 becomes 1.0.
        // Widening first would turn the bit pattern into an unrelated number.
        if (e) e->float_lit.value = keyword == TOK_KW_F32 ? f64(std::bit_cast<f32>(u32(raw))) : std::bit_cast<f64>(raw);
        return e;
    }
    case TOK_KW_COLOR: {
        AstExpr *e = ast_expr_new(c.x->arena, EXPR_COLOR, c.pos);
        if (e) e->color_lit.value = raw;
        return e;
    }
    // The narrowing cast brings the sign back: a raw 0xFF becomes -1 for i8. Unsigned types take
    // the default case, where the zero-extended 255 stays 255.
    case TOK_KW_I8: return int_lit(c, i8(raw));
    case TOK_KW_I16: return int_lit(c, i16(raw));
    case TOK_KW_I32: return int_lit(c, i32(raw));
    default: return int_lit(c, i64(raw));
    }
}

// Elements lie size bytes apart. The alignment is received because the layout call returns it, but
// it plays no part in the stride.
bool elem_stride(Conv &c, const TypeRef *elem, u32 *stride) {
    u64 size;
    u32 align;
    if (!lwr_type_layout(c.lc, elem, &size, &align) || size > 0xFFFFFFFFu) {
        c.reason = "its type is not one a constant can hold";
        return false;
    }
    *stride = u32(size);
    return true;
}

// Shared by slices, which pass the pointer they hold, and fixed arrays, which pass their own
// address. Three elements of stride 8 at address 1000 are checked as one 24-byte span, then
// converted at 1000, 1008 and 1016.
AstExpr *elements(Conv &c, const TypeRef *elem, u64 address, u64 count, u32 depth) {
    if (count > kMaxElements) {
        c.reason = "the slice is too long";
        return nullptr;
    }
    u32 stride;
    if (!elem_stride(c, elem, &stride)) return nullptr;
    if (count && !readable(c, address, count * stride)) return nullptr;
    AstExpr *e = ast_expr_new(c.x->arena, EXPR_ARRAY_LIT, c.pos);
    // An empty list allocates no array, so null elems is a failure only when count is not 0.
    AstExpr **elems = e && count ? vesk_arena_new_array<AstExpr *>(c.x->arena, count) : nullptr;
    if (!e || (count && !elems)) return nullptr;
    // One element that cannot be converted gives up the whole literal, and the reason set by the
    // inner call is kept.
    for (u64 i = 0; i < count; i++)
        if (!(elems[i] = convert(c, elem, address + i * stride, depth + 1))) return nullptr;
    e->array_lit.elems = elems;
    e->array_lit.elem_count = u32(count);
    return e;
}

// Resolving the alias first lets a renamed u8 or i8 count as a byte. convert uses this to write
// such slices as strings instead of arrays of numbers.
bool byte_elem(Conv &c, const TypeRef *elem) {
    const TypeRef *t = lwr_resolve_alias(c.lc, elem);
    return t && t->kind == TYPE_PRIM && (t->prim.prim == TOK_KW_U8 || t->prim.prim == TOK_KW_I8);
}

// Writes a value for each field in layout order, with no regard to defaults. Field names and the
// type name are borrowed from the layout and the type reference.
AstExpr *struct_value(Conv &c, const StructLayout &row, const char *name, u32 name_len, u64 address, u32 depth) {
    if (!row.field_types) {
        c.reason = "its type is not one a constant can hold";
        return nullptr;
    }
    if (!readable(c, address, row.size)) return nullptr;
    AstExpr *e = ast_expr_new(c.x->arena, EXPR_STRUCT_LIT, c.pos);
    AstFieldInit *fields = e && row.field_count ? vesk_arena_new_array<AstFieldInit>(c.x->arena, row.field_count) : nullptr;
    if (!e || (row.field_count && !fields)) return nullptr;
    for (u32 f = 0; f < row.field_count; f++) {
        fields[f].name = row.field_names[f];
        fields[f].name_len = row.field_name_lens[f];
        if (!(fields[f].value = convert(c, row.field_types[f], address + row.field_offsets[f], depth + 1))) return nullptr;
    }
    e->struct_lit.type = name;
    e->struct_lit.type_len = name_len;
    e->struct_lit.fields = fields;
    e->struct_lit.field_count = row.field_count;
    return e;
}

AstExpr *tagged_value(Conv &c, i32 index, const char *name, u32 name_len, u64 address, u32 depth) {
    const TaggedLayout &row = c.lc->taggeds[index];
    if (!readable(c, address, 8)) return nullptr;
    u64 tag = read_bytes(address, 8);
    // The tag is unsigned, so this one test also rejects negative values. It must come before tag
    // indexes variants and payload_offsets.
    if (tag >= row.variant_count) {
        c.reason = "it holds no variant of its tagged union";
        return nullptr;
    }
    const AstTaggedVariant &v = row.variants[tag];
    // A variant without fields is written Type.Variant. One with fields becomes a struct literal
    // whose first entry is the variant's name with no value, followed by the payload, so two
    // fields give three entries.
    if (!v.field_count) return member(c, name, name_len, v.name, v.name_len);
    AstExpr *e = ast_expr_new(c.x->arena, EXPR_STRUCT_LIT, c.pos);
    AstFieldInit *fields = e ? vesk_arena_new_array<AstFieldInit>(c.x->arena, v.field_count + 1) : nullptr;
    if (!fields || !row.payload_offsets || !row.payload_offsets[tag]) return nullptr;
    fields[0].name = v.name;
    fields[0].name_len = v.name_len;
    fields[0].value = nullptr;
    for (u32 f = 0; f < v.field_count; f++) {
        fields[f + 1].name = v.fields[f].name;
        fields[f + 1].name_len = v.fields[f].name_len;
        // Payload offsets count from the start of the value, not from the end of the tag.
        AstExpr *value = convert(c, v.fields[f].type, address + u64(row.payload_offsets[tag][f]), depth + 1);
        if (!value) return nullptr;
        fields[f + 1].value = value;
    }
    e->struct_lit.type = name;
    e->struct_lit.type_len = name_len;
    e->struct_lit.fields = fields;
    e->struct_lit.field_count = v.field_count + 1;
    return e;
}

// Looks the name up as an enum, then a struct, then a tagged union. A struct row that has
// union_decl set is passed over and can still match the tagged lookup.
AstExpr *named(Conv &c, const TypeRef *t, u64 address, u32 depth) {
    const char *n = t->named.name;
    u32 len = t->named.name_len;
    i32 e = lwr_find_enum(c.lc, n, len);
    if (e >= 0) {
        const EnumEntry &row = c.lc->enums[e];
        u32 size = lwr_rtype_layout_size(row.backing);
        if (size != 1 && size != 2 && size != 4) size = 8;
        if (!readable(c, address, size)) return nullptr;
        u64 raw = read_bytes(address, size);
        // Sign-extends by moving the value's top bit to bit 63 and back. For size 1 and raw 0xFE
        // the shift is 56 and the result is -2.
        i64 as_signed = size == 8 ? i64(raw) : i64(raw << (64 - 8 * size)) >> (64 - 8 * size);
        // Both readings are compared, so an unsigned byte variant of 200 matches raw 200 although
        // its signed reading is -56. When two variants share a value, the earlier one is written.
        for (u32 v = 0; v < row.variant_count; v++)
            if (row.variants[v].value == as_signed || u64(row.variants[v].value) == raw)
                return member(c, n, len, row.variants[v].name, row.variants[v].name_len);
        c.reason = "it holds no variant of its enum";
        return nullptr;
    }
    i32 s = lwr_find_struct(c.lc, n, len);
    if (s >= 0 && !c.lc->structs[s].union_decl) return struct_value(c, c.lc->structs[s], n, len, address, depth);
    i32 tg = lwr_find_tagged_type(c.lc, n, len);
    if (tg >= 0) return tagged_value(c, tg, n, len, address, depth);
    c.reason = "its type is not one a constant can hold";
    return nullptr;
}

// The alias is resolved before anything else, so the switch sees the underlying kind.
AstExpr *convert(Conv &c, const TypeRef *type, u64 address, u32 depth) {
    const TypeRef *t = lwr_resolve_alias(c.lc, type);
    if (!t) {
        c.reason = "its type is unknown";
        return nullptr;
    }
    if (depth > kMaxDepth) {
        c.reason = "it nests too deep";
        return nullptr;
    }
    switch (t->kind) {
    case TYPE_PRIM: return prim(c, t->prim.prim, address);
    case TYPE_SLICE: {
        if (!readable(c, address, 16)) return nullptr;
        u64 ptr = read_bytes(address, 8), len = read_bytes(address + 8, 8);
        if (byte_elem(c, t->slice.elem)) return string_lit(c, ptr, len);
        return elements(c, t->slice.elem, ptr, len, depth);
    }
    case TYPE_ARRAY: {
        // An array lies inline at address, unlike a slice, so its count comes from the type.
        // Counts of zero or less, which cannot be told from an unknown size here, are refused.
        i64 n = lwr_array_type_count(c.lc, t);
        if (n <= 0) {
            c.reason = "its type is not one a constant can hold";
            return nullptr;
        }
        return elements(c, t->array.elem, address, u64(n), depth);
    }
    case TYPE_OPTIONAL: {
        const TypeRef *in = lwr_resolve_alias(c.lc, t->optional.inner);
        // Refused before the memory is read, so an optional pointer gives this reason even when it
        // is empty.
        if (in && (in->kind == TYPE_PTR || in->kind == TYPE_COMPONENT_TYPE)) {
            c.reason = "it holds a pointer";
            return nullptr;
        }
        // An optional starts with an 8-byte flag and its value follows at offset 8. A zero flag
        // gives null and the value is not read.
        if (!readable(c, address, 8)) return nullptr;
        if (!read_bytes(address, 8)) return ast_expr_new(c.x->arena, EXPR_NULL, c.pos);
        return convert(c, in, address + 8, depth + 1);
    }
    case TYPE_PTR: c.reason = "it holds a pointer"; return nullptr;
    case TYPE_FNPTR: c.reason = "it holds a function"; return nullptr;
    case TYPE_NAMED: return named(c, t, address, depth);
    default: c.reason = "its type is not one a constant can hold"; return nullptr;
    }
}

}  // namespace

// True for strings, slices, arrays, optionals and named types other than enums; false for
// pointers, function pointers and the remaining primitives.
bool ct_by_address(CtExec *x, const TypeRef *type) {
    // Built on first use and kept on x, so this function and vesk_ct_mem_to_expr share one layout
    // context whichever runs first.
    if (!x->layouts) x->layouts = lwr_layout_context(x->arena, x->module);
    const TypeRef *t = x->layouts ? lwr_resolve_alias(x->layouts, type) : type;
    if (!t) return false;
    switch (t->kind) {
    case TYPE_PRIM: return t->prim.prim == TOK_KW_STRING;
    case TYPE_PTR:
    case TYPE_FNPTR: return false;
    // Without layouts an enum cannot be told from a struct, so any named type then counts as held
    // by address.
    case TYPE_NAMED: return !x->layouts || lwr_find_enum(x->layouts, t->named.name, t->named.name_len) < 0;
    default: return true;
    }
}

// Callers must test the returned expression, not reason: a null result can come with a null
// reason, for example when the layout context could not be built.
AstExpr *vesk_ct_mem_to_expr(CtExec *x, const Vm *vm, const TypeRef *type, u64 address, SrcPos pos, const char **reason) {
    *reason = nullptr;
    if (!type) {
        *reason = "its type is unknown";
        return nullptr;
    }
    if (!x->layouts) x->layouts = lwr_layout_context(x->arena, x->module);
    if (!x->layouts) return nullptr;
    Conv c{x, vm, x->layouts, pos, nullptr};
    AstExpr *e = convert(c, type, address, 0);
    if (!e) *reason = c.reason;
    return e;
}
