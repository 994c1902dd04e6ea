// Constant data: literals made only of constants are written once, as bytes of the module with
// an address relocation for every pointer inside, instead of being built at run time. A module
// constant reads its blob, or the value its initializer builds.
#include "lower/const_data.h"

#include <bit>
#include <cstdio>
#include <cstring>

#include "front/arena.h"
#include "front/token.h"
#include "lower/array_lits.h"
#include "lower/const_values.h"
#include "lower/emit.h"
#include "lower/expr_types.h"
#include "lower/expr.h"
#include "lower/kinds.h"
#include "lower/layout.h"
#include "lower/lookup.h"
#include "lower/optionals.h"
#include "lower/places.h"
#include "lower/services.h"
#include "lower/stmt.h"

namespace {

// Bounds the recursion through nested literals. A literal nested deeper makes no blob.
constexpr u32 kFillDepthMax = 32;
// Bounds how many names and minus signs are followed to reach a value, which also ends a walk
// through constants that name each other.
constexpr u32 kFollowMax = 16;
// Constants named one by another that a use follows to its value; the checker refuses a cycle.
constexpr u32 kFollowChainMax = 1u << 20;
constexpr u32 kRelocText = 0;  // the address of a string or blob
constexpr u32 kRelocFn = 1;    // the address of a function

// The pointers inside one blob, turned into module relocations once the blob exists.
struct BlobRelocs {
    // The three arrays run in parallel: entry i says that the pointer at byte offs[i] refers to
    // targets[i]. The kind decides whether that target is a string or blob id, or a function
    // index.
    u32 *offs;
    u32 *targets;
    u32 *kinds;
    u32 count;
    u32 cap;
};

// The most bytes one constant's data may take.
constexpr u64 kBlobBytesMax = 2147483647u;

// A blob being filled.
struct Blob {
    // The filling code writes only the bytes a literal gives. Null pointers, omitted elements and
    // omitted fields are skipped, so buf has to start out zeroed. The alignment only grows, to the
    // strictest value placed so far.
    LowerCtx *ctx;
    u8 *buf;
    u32 total;
    u32 align;
    BlobRelocs relocs;
};

// Callers must pass an identifier, since the ident member is read without a check of the kind.
bool is_local(LowerCtx *ctx, const AstExpr *e) { return lwr_find_local_entry(ctx, e->ident.name, e->ident.name_len) != nullptr; }

// A local of the same name hides the constant. A constant without an initializer is treated as not
// found, so callers may read init of a non-null result.
const AstConst *named_const(LowerCtx *ctx, const AstExpr *e) {
    if (e->kind != EXPR_IDENT || is_local(ctx, e)) return nullptr;
    const AstConst *c = lwr_find_const(ctx, e->ident.name, e->ident.name_len);
    return c && c->init ? c : nullptr;
}

bool reloc_add(Blob &b, u32 off, u32 target, u32 kind) {
    BlobRelocs &r = b.relocs;
    // Capacity goes 8, 16, 32 and on. The new arrays are installed only after all three exist, so
    // a failed allocation leaves the old list whole.
    if (r.count == r.cap) {
        u32 cap = r.cap ? r.cap * 2 : 8;
        Arena *arena = b.ctx->tac->arena;
        u32 *offs = vesk_arena_new_array<u32>(arena, cap), *targets = vesk_arena_new_array<u32>(arena, cap),
            *kinds = vesk_arena_new_array<u32>(arena, cap);
        if (!offs || !targets || !kinds) return false;
        if (r.count) {
            std::memcpy(offs, r.offs, r.count * sizeof(u32));
            std::memcpy(targets, r.targets, r.count * sizeof(u32));
            std::memcpy(kinds, r.kinds, r.count * sizeof(u32));
        }
        r.offs = offs;
        r.targets = targets;
        r.kinds = kinds;
        r.cap = cap;
    }
    r.offs[r.count] = off;
    r.targets[r.count] = target;
    r.kinds[r.count] = kind;
    r.count++;
    return true;
}

// Writes the low size bytes, lowest first, whatever the byte order of the host: 0x1234 with size 2
// becomes 34 12, and -1 becomes ff ff. The caller has to make sure that off + size stays inside
// buf.
void put_le(Blob &b, u32 off, u64 v, u32 size) {
    for (u32 k = 0; k < size; k++) b.buf[off + k] = u8(v >> (8 * k));
}

void raise_align(Blob &b, u32 a) {
    if (a > b.align) b.align = a;
}

// The blob added to the module with its relocations; -1 when any of it fails.
i32 add_blob(Blob &b) {
    // The blob goes in first because each relocation is recorded against its id.
    TacModule *m = b.ctx->tac;
    u32 id = tac_module_add_blob(m, reinterpret_cast<const char *>(b.buf), b.total, b.align ? b.align : 1);
    if (id == kTacNoIndex) return -1;
    for (u32 i = 0; i < b.relocs.count; i++) {
        bool ok = b.relocs.kinds[i] == kRelocFn ? tac_module_add_fn_reloc(m, id, b.relocs.offs[i], b.relocs.targets[i])
                                                : tac_module_add_str_reloc(m, id, b.relocs.offs[i], b.relocs.targets[i]);
        if (!ok) return -1;
    }
    return i32(id);
}

// The memo is an open-addressed table keyed by node address; a literal that makes no blob is
// remembered too, so no use tries it again.
u32 memo_slot(const void *key, u32 cap) {
    // The upper half of the product is used because node addresses differ little in their lowest
    // bits. The mask works only while cap is a power of two, which starting at 16 and doubling
    // ensures.
    u64 h = u64(reinterpret_cast<uintptr_t>(key)) * 0x9E3779B97F4A7C15ull;
    return u32(h >> 32) & (cap - 1);
}

bool memo_find(LowerCtx *ctx, const void *key, i32 *out) {
    // Before the first insertion there is no table, and cap - 1 would wrap around.
    if (!ctx->blob_cap) return false;
    // Linear probing that needs no step limit: the table is kept at most half full, so a null key
    // is met in the end. Entries are not removed, so that null key proves the key absent.
    for (u32 i = memo_slot(key, ctx->blob_cap);; i = (i + 1) & (ctx->blob_cap - 1)) {
        if (!ctx->blob_keys[i]) return false;
        if (ctx->blob_keys[i] == key) {
            *out = ctx->blob_ids[i] == kTacNoIndex ? -1 : i32(ctx->blob_ids[i]);
            return true;
        }
    }
}

// Expects a key that is not in the table yet and a table with a free slot; it neither looks for
// duplicates nor grows.
void memo_put(const void **keys, u32 *ids, u32 cap, const void *key, u32 id) {
    u32 i = memo_slot(key, cap);
    while (keys[i]) i = (i + 1) & (cap - 1);
    keys[i] = key;
    ids[i] = id;
}

void const_blob_remember(LowerCtx *ctx, const void *key, i32 blob) {
    // Grows before the table would be more than half full. With 16 slots, the ninth key gives 18 >
    // 16 and doubles it to 32.
    if (2 * (ctx->blob_count + 1) > ctx->blob_cap) {
        u32 cap = ctx->blob_cap ? ctx->blob_cap * 2 : 16;
        auto **keys = vesk_arena_new_array<const void *>(ctx->tac->arena, cap);
        u32 *ids = vesk_arena_new_array<u32>(ctx->tac->arena, cap);
        // The old table stays in use and this result goes unrecorded, so a later use works it out
        // again.
        if (!keys || !ids) return;
        // A slot depends on the capacity, so the entries are inserted anew instead of copied
        // across.
        for (u32 i = 0; i < ctx->blob_cap; i++)
            if (ctx->blob_keys[i]) memo_put(keys, ids, cap, ctx->blob_keys[i], ctx->blob_ids[i]);
        ctx->blob_keys = keys;
        ctx->blob_ids = ids;
        ctx->blob_cap = cap;
    }
    // A failure is stored as kTacNoIndex, which memo_find turns back into -1. That differs from a
    // key that was not found, where memo_find returns false.
    memo_put(ctx->blob_keys, ctx->blob_ids, ctx->blob_cap, key, blob < 0 ? kTacNoIndex : u32(blob));
    ctx->blob_count++;
}

// An integer, float, bool or colour the expression stands for at compile time.
bool const_scalar_value(LowerCtx *ctx, const AstExpr *e, u32 depth, bool *is_float, i64 *iv, f64 *fv) {
    // On success is_float tells which result was set: fv when true, iv when false. On failure
    // neither may be used.
    if (!e || depth > kFollowMax) return false;
    switch (e->kind) {
    case EXPR_INT: *is_float = false; *iv = i64(e->int_lit.value); return true;
    case EXPR_COLOR: *is_float = false; *iv = i64(e->color_lit.value); return true;
    case EXPR_BOOL: *is_float = false; *iv = e->bool_lit.value ? 1 : 0; return true;
    case EXPR_FLOAT: *is_float = true; *fv = e->float_lit.value; return true;
    case EXPR_IDENT: {
        const AstConst *c = named_const(ctx, e);
        return c && c->init->kind != EXPR_ARRAY_LIT && const_scalar_value(ctx, c->init, depth + 1, is_float, iv, fv);
    }
    case EXPR_UNARY:
        if (e->unary.op != TOK_MINUS || !const_scalar_value(ctx, e->unary.operand, depth + 1, is_float, iv, fv)) return false;
        // Flipping the sign bit turns 0.0 into -0.0, which subtracting from zero would not do. The
        // integer branch subtracts in u64, so the smallest i64 wraps instead of overflowing.
        if (*is_float) *fv = std::bit_cast<f64>(std::bit_cast<u64>(*fv) ^ (u64(1) << 63));
        else *iv = i64(0 - u64(*iv));
        return true;
    case EXPR_FIELD: {
        const AstExpr *o = e->field.object;
        // A field counts as a constant only in the form Name.Variant, with a plain identifier on
        // the left that resolves to an enum.
        if (!o || o->kind != EXPR_IDENT) return false;
        *is_float = false;
        return lwr_resolve_enum_variant(ctx, o->ident.name, o->ident.name_len, e->field.name, e->field.name_len, iv);
    }
    default: return false;
    }
}

// The string literal the expression is, directly or through module constants.
const AstExpr *const_string_lit(LowerCtx *ctx, const AstExpr *e, u32 depth) {
    for (; e && depth <= kFollowMax; depth++) {
        if (e->kind == EXPR_STRING) return e;
        const AstConst *c = e->kind == EXPR_IDENT ? named_const(ctx, e) : nullptr;
        if (!c) return nullptr;
        e = c->init;
    }
    return nullptr;
}

// The function a constant function pointer names: plain module functions only, since the
// address of a method, an extern or a C entry is not a value of the language's convention.
i32 const_fn_ref(LowerCtx *ctx, const AstExpr *e) {
    // The result is an index into the module's functions, or -1 when the expression can't be
    // stored as a function address.
    i32 f = -1;
    if (e->kind == EXPR_FIELD) f = lwr_module_fn(ctx, e);
    else if (e->kind == EXPR_IDENT && !is_local(ctx, e)) f = lwr_find_fn(ctx, e->ident.name, e->ident.name_len);
    // The range is tested before fns is indexed below.
    if (f < 0 || u32(f) >= ctx->tac->fns_count || lwr_fn_is_method(ctx, f)) return -1;
    const TacFn &tf = ctx->tac->fns[f];
    if (tf.cabi || tf.cabi_entry || tf.receiver) return -1;
    const AstFn *af = lwr_get_ast_fn(ctx, f);
    if (!af || (af->extern_ && !af->extern_stub) || af->receiver) return -1;
    return f;
}

// The struct a literal names and the first of its field initializers.
i32 const_struct_lit(LowerCtx *ctx, const AstExpr *lit, u32 *first) {
    if (!lit || lit->kind != EXPR_STRUCT_LIT) return -1;
    const AstFieldInit *f = lit->struct_lit.fields;
    // A first field without a value is the second half of a dotted type name. A literal with type
    // "a" and a bare first field "b" names the struct "a.b", and first becomes 1 so that the
    // caller skips that entry when it fills fields.
    if (lit->struct_lit.field_count && !f[0].value) {
        char name[256];
        u32 n = lit->struct_lit.type_len + 1 + f[0].name_len;
        // The joined name has to fit the 256-byte buffer; a longer one counts as no struct.
        if (n > 255) return -1;
        std::memcpy(name, lit->struct_lit.type, lit->struct_lit.type_len);
        name[lit->struct_lit.type_len] = '.';
        std::memcpy(name + lit->struct_lit.type_len + 1, f[0].name, f[0].name_len);
        *first = 1;
        return lwr_find_struct(ctx, name, n);
    }
    *first = 0;
    return lwr_find_struct(ctx, lit->struct_lit.type, lit->struct_lit.type_len);
}

// The module string of a literal's text and a relocation to it at the offset.
bool const_text_ref(Blob &b, const AstExpr *lit, u32 off) {
    u32 s = tac_module_add_string(b.ctx->tac, lit->string_lit.text, lit->string_lit.text_len);
    return s != kTacNoIndex && reloc_add(b, off, s, kRelocText);
}

bool byte_type(LowerCtx *ctx, const TypeRef *t) {
    u32 k = t ? lwr_resolve_rtype(ctx, t) : 0;
    return k == RT_I8 || k == RT_U8;
}

// Declared ahead because the two functions call each other: a slice inside a blob needs a second
// blob for its elements.
i32 const_table_blob(LowerCtx *ctx, const TypeRef *elem, const AstExpr *lit, i64 n, u32 depth);

// Writes v at byte off in the form its type asks for; a null type means a plain 8-byte integer.
// False means that the value can't be constant data. Bytes and relocations may already have been
// written by then, so the callers give up the whole Blob on false.
bool const_blob_fill(Blob &b, const TypeRef *type, const AstExpr *v, u32 off, u32 depth) {
    LowerCtx *ctx = b.ctx;
    if (!v || depth > kFillDepthMax) return false;
    const TypeRef *t = type ? lwr_resolve_alias(ctx, type) : nullptr;
    if (type && !t) return false;
    u64 whole = 8;
    u32 align = 8;
    if (t && (!lwr_type_layout(ctx, t, &whole, &align) || whole == 0)) return false;
    // The sum is made in 64 bits, so a large offset can't wrap past the check. Every later write
    // in this call stays within these bytes.
    if (u64(off) + whole > b.total) return false;
    u32 size = u32(whole);  // inside the blob, which is below 2 GiB
    // Without a type k is RT_I64, which reaches none of the cases below, so they may read t
    // without a null check.
    u32 k = t ? lwr_resolve_rtype_with_enums(ctx, t) : RT_I64;
    switch (k) {
    case RT_PTR: {
        if (t->kind != TYPE_PTR) return false;
        raise_align(b, 8);
        // Null needs neither bytes nor a relocation: the zeroed buffer already holds it.
        if (v->kind == EXPR_NULL) return true;
        const AstExpr *s = const_string_lit(ctx, v, 0);
        // Besides null, the one pointer value accepted is string text seen through a pointer to
        // bytes.
        return s && byte_type(ctx, t->ptr.inner) && const_text_ref(b, s, off);
    }
    case RT_SLICE: {
        if (t->kind != TYPE_SLICE) return false;
        raise_align(b, 8);
        u64 len;
        const AstExpr *s = const_string_lit(ctx, v, 0);
        // A slice takes 16 bytes, the data address at off and the length at off + 8. Its elements
        // come from a string when they are bytes, otherwise from an array literal.
        if (s && byte_type(ctx, t->slice.elem)) {
            if (!const_text_ref(b, s, off)) return false;
            len = s->string_lit.text_len;
        } else {
            // A writable slice is refused, because the blob is shared by the uses of the constant
            // and a write through one would show in the others.
            if (v->kind != EXPR_ARRAY_LIT || !t->slice.const_) return false;
            len = v->array_lit.elem_count;
            // An empty literal gets no inner blob, which const_table_blob would refuse anyway. The
            // address stays zero with length 0.
            if (len) {
                i32 inner = const_table_blob(ctx, t->slice.elem, v, i64(len), depth + 1);
                if (inner < 0 || !reloc_add(b, off, u32(inner), kRelocText)) return false;
            }
        }
        put_le(b, off + 8, len, 8);
        return true;
    }
    case RT_ARRAY: {
        if (t->kind != TYPE_ARRAY || v->kind != EXPR_ARRAY_LIT) return false;
        i64 count = lwr_array_type_count(ctx, t);
        u64 esize = 0;
        u32 ealign = 0;
        // More elements than the type declares is a failure, while fewer leave the tail zero. In
        // an array of four i32 with two given, bytes 0 to 7 are written and 8 to 15 are left
        // alone.
        if (count <= 0 || i64(v->array_lit.elem_count) > count || !lwr_type_layout(ctx, t->array.elem, &esize, &ealign) || !esize)
            return false;
        for (u32 i = 0; i < v->array_lit.elem_count; i++)
            if (!const_blob_fill(b, t->array.elem, v->array_lit.elems[i], off + u32(i * esize), depth + 1)) return false;
        return true;
    }
    case RT_FN_PTR: {
        // Pointers to extern functions are refused here, as const_fn_ref refuses the functions
        // they could name.
        if (t->kind != TYPE_FNPTR || t->fnptr.extern_) return false;
        raise_align(b, 8);
        if (v->kind == EXPR_NULL) return true;
        i32 f = const_fn_ref(ctx, v);
        return f >= 0 && reloc_add(b, off, u32(f), kRelocFn);
    }
    case RT_STRUCT: {
        if (t->kind != TYPE_NAMED) return false;
        i32 row = lwr_find_struct(ctx, t->named.name, t->named.name_len);
        // A union has no single layout to fill, and without field types the values could not be
        // placed.
        if (row < 0 || ctx->structs[row].union_decl || !ctx->structs[row].field_types) return false;
        u32 first = 0;
        i32 named = const_struct_lit(ctx, v, &first);
        // The declarations are compared, not the row numbers, so two names that lead to the same
        // declaration still match.
        if (named < 0 || ctx->structs[named].decl != ctx->structs[row].decl) return false;
        const StructLayout &s = ctx->structs[row];
        raise_align(b, s.align ? s.align : 1);
        // Fields are placed by the offsets of the layout, so their order in the literal doesn't
        // matter. Starting at first skips the entry that was part of the type's name.
        for (u32 i = first; i < v->struct_lit.field_count; i++) {
            const AstFieldInit &fi = v->struct_lit.fields[i];
            i32 f = lwr_struct_field_index(ctx, row, fi.name, fi.name_len);
            if (f < 0 || !const_blob_fill(b, s.field_types[f], fi.value, off + u32(s.field_offsets[f]), depth + 1)) return false;
        }
        return true;
    }
    case RT_STRING: {
        // Same shape as a slice of bytes: text address at off, length at off + 8.
        const AstExpr *s = const_string_lit(ctx, v, 0);
        if (!s || !const_text_ref(b, s, off)) return false;
        put_le(b, off + 8, s->string_lit.text_len, 8);
        raise_align(b, 8);
        return true;
    }
    default: break;
    }
    if (!(lwr_is_numeric_rtype(k) || k == RT_BOOL || k == RT_COLOR)) return false;
    bool is_float = false;
    i64 iv = 0;
    f64 fv = 0;
    if (!const_scalar_value(ctx, v, 0, &is_float, &iv, &fv)) return false;
    // A scalar is aligned to its own size.
    raise_align(b, size);
    // The stored type decides the form, not the literal. The integer 1 in an f64 slot is converted
    // first and stored as 0x3ff0000000000000. A float in an integer slot is refused further down,
    // and an integer is cut to the low bytes of its slot.
    if (k == RT_F64) put_le(b, off, std::bit_cast<u64>(is_float ? fv : f64(iv)), 8);
    else if (k == RT_F32) put_le(b, off, std::bit_cast<u32>(is_float ? f32(fv) : f32(iv)), 4);
    else if (is_float) return false;
    else put_le(b, off, u64(iv), size);
    return true;
}

// Makes one blob of n elements. n may be larger than the literal's own count, and the remaining
// elements then stay zero. Without an element type each element is an 8-byte integer.
i32 const_table_blob(LowerCtx *ctx, const TypeRef *elem, const AstExpr *lit, i64 n, u32 depth) {
    if (n <= 0 || !lit || lit->kind != EXPR_ARRAY_LIT || n < i64(lit->array_lit.elem_count)) return -1;
    u64 size = 8;
    u32 align = 8;
    if (elem && (!lwr_type_layout(ctx, elem, &size, &align) || size == 0)) return -1;
    // This has to precede the Blob, whose total is a u32: past the limit the product could lose
    // its upper bits.
    if (vesk_size_mul(size, u64(n)) > kBlobBytesMax) return -1;
    Blob b{ctx, nullptr, u32(u64(n) * size), 1, {}};
    b.buf = vesk_arena_new_array<u8>(ctx->tac->arena, b.total);
    if (!b.buf) return -1;
    for (u32 i = 0; i < lit->array_lit.elem_count; i++)
        if (!const_blob_fill(b, elem, lit->array_lit.elems[i], u32(i * size), depth)) return -1;
    return add_blob(b);
}

// Builds the 16-byte view in the frame, data address at 0 and count at 8, and returns the address
// of that pair. The pair lasts no longer than the frame, whatever its data does.
u32 emit_view(LowerCtx *ctx, u32 data, i64 count, SrcPos pos) {
    u32 n = lwr_emit_const(ctx, count, RT_I64, pos);
    u32 v = lwr_alloc_reg_typed(ctx, RT_PTR);
    lwr_emit(ctx, tac_ins(TAC_ALLOCA, v, tac_imm(16), tac_none(), 0), pos);
    lwr_emit(ctx, tac_ins(TAC_STORE_FIELD, kTacNoReg, tac_reg(v), tac_reg(data), tac_store_field_x(8, 0)), pos);
    lwr_emit(ctx, tac_ins(TAC_STORE_FIELD, kTacNoReg, tac_reg(v), tac_reg(n), tac_store_field_x(8, 8)), pos);
    return v;
}

// Storage that lasts as long as the program, for the elements of a literal that a module
// variable's initialiser views: a global of its own named after the variable ("<name>$elems",
// then "<name>$elems2" and on), since the view outlives the initialiser's frame.
u32 variable_storage(LowerCtx *ctx, u64 size, u32 align, SrcPos pos) {
    // Needs init_of to be set, since the name is taken from it; the one caller tests that first.
    const AstConst *c = ctx->init_of;
    char suffix[24];
    // The condition sees the count before the increment and the format sees it after. The first
    // literal therefore gets "$elems", and the second sees 1, then prints 2.
    int m = ctx->init_storage_count++ ? std::snprintf(suffix, sizeof suffix, "$elems%u", ctx->init_storage_count)
                                      : std::snprintf(suffix, sizeof suffix, "$elems");
    u32 len = c->name_len + u32(m);
    char *name = vesk_arena_new_array<char>(ctx->tac->arena, len);
    u32 g = name ? tac_module_add_global(ctx->tac, name, len, RT_PTR) : kTacNoIndex;
    if (g == kTacNoIndex) {
        // After the error a null address is returned, so lowering can go on with a valid register.
        lwr_error(ctx, pos, vesk_arena_oom_message());
        return lwr_emit_const(ctx, 0, RT_PTR, pos);
    }
    std::memcpy(name, c->name, c->name_len);
    std::memcpy(name + c->name_len, suffix, u32(m));
    ctx->tac->globals[g].data_size = size;
    // The storage is aligned to at least 8 bytes, even for smaller elements.
    ctx->tac->globals[g].data_align = align > 8 ? align : 8;
    u32 data = lwr_alloc_reg_typed(ctx, RT_PTR);
    lwr_emit(ctx, tac_ins(TAC_GLOBAL_ADDR, data, tac_imm(g), tac_none(), 0), pos);
    return data;
}

u32 blob_addr(LowerCtx *ctx, i32 blob, SrcPos pos) {
    u32 r = lwr_alloc_reg_typed(ctx, RT_PTR);
    // A blob is addressed through the instruction for string constants, with the blob's id as its
    // operand.
    lwr_emit(ctx, tac_ins(TAC_CONST_STR, r, tac_imm(blob), tac_none(), 0), pos);
    return r;
}

// An array constant that cannot be a blob, built once at the function's entry into stack
// storage whose address a local keeps; the uses load that local.
u32 entry_built_array(LowerCtx *ctx, const AstConst *c, const TypeRef *t, SrcPos pos) {
    // The function index is part of the match because tac_local numbers a local of one function
    // and means nothing in another.
    for (u32 i = 0; i < ctx->const_array_count; i++)
        if (ctx->const_arrays[i].decl == c && ctx->const_arrays[i].fn_index == ctx->fn_index) {
            u32 r = lwr_alloc_reg_typed(ctx, RT_PTR);
            lwr_emit(ctx, tac_ins(TAC_LOAD, r, tac_imm(ctx->const_arrays[i].tac_local), tac_none(), 0), pos);
            return r;
        }
    const AstExpr *lit = c->init;
    // Without an array or slice type elem stays null, and the elements are lowered as 8-byte
    // integers below.
    const TypeRef *elem = t && t->kind == TYPE_ARRAY ? t->array.elem : t && t->kind == TYPE_SLICE ? t->slice.elem : nullptr;
    // A constant's elements are literals by now (compile-time evaluation gave it its literal
    // form), so elements of managed kinds hold only static text: the array owns nothing and
    // needs no drop at the function's exits.
    u64 esize = elem ? vesk_rtype_slot_size(lwr_resolve_rtype_with_enums(ctx, elem)) : 8;
    u64 size = 0;
    u32 align = 0;
    // The real layout replaces the slot size whenever it is known, since the elements are stored
    // at that stride.
    if (elem && lwr_type_layout(ctx, elem, &size, &align) && size) esize = size;
    if (!esize) esize = 8;
    u64 total = vesk_size_mul(esize, lit->array_lit.elem_count);
    // A declared array takes its full size, not just that of the elements given: eight i32 with
    // three written need 32 bytes, not 12.
    if (t && t->kind == TYPE_ARRAY && lwr_type_layout(ctx, t, &size, &align) && size) total = size;

    LwrEntryCode entry;
    // What is emitted from here to lwr_entry_end belongs to the function's entry, so the array is
    // ready before any use and a loop doesn't build it again.
    lwr_entry_begin(ctx, &entry);
    u32 addr = lwr_alloc_reg_typed(ctx, RT_PTR);
    lwr_emit(ctx, tac_ins(TAC_ALLOCA, addr, tac_imm(i64(total ? total : 8)), tac_none(), 0), pos);
    if (elem) {
        // Zeroing comes before the stores, so elements the literal leaves out read as zero.
        lwr_emit_memzero(ctx, addr, total, pos);
        lwr_store_array_lit(ctx, addr, elem, lit->array_lit.elem_count, lit, pos);
    } else {
        for (u32 i = 0; i < lit->array_lit.elem_count; i++) {
            u32 v = lwr_lower_expr_coerced(ctx, lit->array_lit.elems[i], RT_I64);
            lwr_emit_store_at(ctx, addr, u64(i) * 8, v, 8, pos);
        }
    }
    // The address goes into a local because later uses, found through the cache, load it from
    // there.
    u32 slot = tac_fn_add_local(ctx->fn);
    tac_fn_set_local_type(ctx->fn, slot, RT_PTR);
    lwr_emit(ctx, tac_ins(TAC_STORE, kTacNoReg, tac_imm(slot), tac_reg(addr), 0), pos);
    lwr_entry_end(ctx, &entry);
    // With the cache full the array still works, but the next use finds no entry and builds
    // another.
    if (ctx->const_array_count < kLwrConstArrayCacheMax) ctx->const_arrays[ctx->const_array_count++] = ConstArrayCache{c, ctx->fn_index, slot};
    // If emission did not move, addr was made right here and can be used directly. Otherwise it
    // belongs to the entry code and is loaded back from the local.
    if (!entry.moved) return addr;
    u32 r = lwr_alloc_reg_typed(ctx, RT_PTR);
    lwr_emit(ctx, tac_ins(TAC_LOAD, r, tac_imm(slot), tac_none(), 0), pos);
    return r;
}

// An optional constant: the {tag, payload} pair of its literal.
u32 optional_use(LowerCtx *ctx, const AstExpr *init, const TypeRef *t, SrcPos pos) {
    VKind opt, payload;
    lwr_vkind_of_type(&opt, ctx, t);
    lwr_vkind_of_type(&payload, ctx, t->optional.inner);
    const TypeRef *inner = lwr_resolve_alias(ctx, t->optional.inner);
    // An optional pointer has no tag: null is the address 0, and any other value is the pointer
    // itself.
    if (inner && (inner->kind == TYPE_PTR || inner->kind == TYPE_COMPONENT_TYPE))
        return init->kind == EXPR_NULL ? lwr_emit_const(ctx, 0, RT_PTR, pos) : lwr_lower_expr_coerced(ctx, init, RT_PTR);
    // A payload that is wide or managed doesn't go through the plain tag pair below, so the
    // general optional lowering builds it.
    if (lwr_vkind_is_wide(&payload) || lwr_vkind_managed(ctx, &payload)) {
        bool owned;
        return lwr_lower_optional_pair(ctx, init, &opt, &owned);
    }
    if (init->kind == EXPR_NULL) return lwr_emit_tag_pair(ctx, 0, kTacNoReg, pos);
    u32 v = lwr_lower_expr_coerced(ctx, init, payload.kind);
    // An integer given for a float payload is converted before it is stored, otherwise its integer
    // bits would be read as a float.
    if (lwr_is_float_rtype(payload.kind) && !lwr_is_float_rtype(lwr_get_reg_type_local(ctx, v))) v = lwr_emit_cast(ctx, v, payload.kind, pos);
    return lwr_emit_tag_pair(ctx, 1, v, pos);
}

// An owned string nested in an array or struct literal, which a view of the literal would
// outlive; a bare string at the top does not count.
const AstExpr *lit_viewed_temp(LowerCtx *ctx, const AstExpr *e, u32 depth) {
    // Depth 0 is the literal itself. Returns the first such string in source order, so the caller
    // can report its position.
    if (!e || depth > kFollowMax) return nullptr;
    if (depth && lwr_expr_is_string(ctx, e) && lwr_expr_is_owned_temp(ctx, e)) return e;
    if (e->kind == EXPR_ARRAY_LIT) {
        for (u32 i = 0; i < e->array_lit.elem_count; i++)
            if (const AstExpr *t = lit_viewed_temp(ctx, e->array_lit.elems[i], depth + 1)) return t;
    } else if (e->kind == EXPR_STRUCT_LIT) {
        for (u32 i = 0; i < e->struct_lit.field_count; i++)
            if (const AstExpr *t = lit_viewed_temp(ctx, e->struct_lit.fields[i].value, depth + 1)) return t;
    }
    return nullptr;
}

}  // namespace

const TypeRef *lwr_const_value_type(const AstConst *c) {
    if (!c) return nullptr;
    // A written type wins. Without one, only an array literal brings a type of its own, and that
    // may be null too.
    if (c->type) return c->type;
    return c->init && c->init->kind == EXPR_ARRAY_LIT ? c->init->array_lit.type : nullptr;
}

// The key identifies the literal in the memo: the constant's declaration for a named one, the
// literal node for one written in place. A key has to be used with the same type each time, since
// a remembered answer is returned without looking at the type.
i32 lwr_const_array_blob(LowerCtx *ctx, const void *key, const TypeRef *type, const AstExpr *lit) {
    i32 memo;
    if (memo_find(ctx, key, &memo)) return memo;
    if (!lit || lit->kind != EXPR_ARRAY_LIT) return -1;
    const TypeRef *t = lwr_resolve_alias(ctx, type);
    const TypeRef *elem = nullptr;
    i64 n = lit->array_lit.elem_count;
    if (t && t->kind == TYPE_SLICE) {
        // Elements of a writable slice can't be shared data. This return and the others before the
        // table is tried are not remembered; they are decided again on each call.
        if (!t->slice.const_) return -1;
        elem = t->slice.elem;
    } else if (t && t->kind == TYPE_ARRAY) {
        elem = t->array.elem;
        // The declared count is used, so the blob covers elements that the literal leaves out.
        n = lwr_array_type_count(ctx, t);
    } else if (t || !n) {
        return -1;
    }
    // An empty slice literal arrives with n 0 and gets -1, so the caller has to build it another
    // way.
    i32 blob = const_table_blob(ctx, elem, lit, n, 0);
    const_blob_remember(ctx, key, blob);
    return blob;
}

i32 lwr_const_struct_blob(LowerCtx *ctx, const void *key, const TypeRef *type, const AstExpr *lit) {
    i32 memo;
    if (memo_find(ctx, key, &memo)) return memo;
    const TypeRef *t = lwr_resolve_alias(ctx, type);
    u64 size = 0;
    u32 align = 0;
    // The size limit is checked while size is still 64 bits wide, before it is narrowed for the
    // Blob.
    if (!t || t->kind != TYPE_NAMED || lwr_find_struct(ctx, t->named.name, t->named.name_len) < 0 || !lwr_type_layout(ctx, t, &size, &align) ||
        !size || size > kBlobBytesMax)
        return -1;
    // The alignment starts at that of the whole struct. A failed allocation leaves buf null, which
    // the next line turns into -1.
    Blob b{ctx, vesk_arena_new_array<u8>(ctx->tac->arena, size), u32(size), align ? align : 1, {}};
    i32 blob = b.buf && const_blob_fill(b, t, lit, 0, 0) ? add_blob(b) : -1;
    const_blob_remember(ctx, key, blob);
    return blob;
}

// Gives the address of the constant's bytes, or kTacNoReg when it can't be written as data. Array
// constants are turned away here; lwr_lower_const_use handles them.
u32 lwr_const_addr(LowerCtx *ctx, const AstConst *c, SrcPos pos) {
    const AstExpr *init = c->init;
    if (!init || init->kind == EXPR_ARRAY_LIT) return kTacNoReg;
    const TypeRef *t = c->type;
    TypeRef named{};
    if (!t && init->kind == EXPR_STRUCT_LIT) {
        // The struct its literal names stands for the type nobody wrote.
        u32 first = 0;
        i32 row = const_struct_lit(ctx, init, &first);
        if (row < 0) return kTacNoReg;
        named.kind = TYPE_NAMED;
        named.named.name = ctx->structs[row].name;
        named.named.name_len = ctx->structs[row].name_len;
        t = &named;
    }
    i32 blob = -1;
    if (t && t->kind == TYPE_NAMED && lwr_find_struct(ctx, t->named.name, t->named.name_len) >= 0) {
        // This call does its own memo lookup under the same key, so the other branch must do the
        // lookup itself.
        blob = lwr_const_struct_blob(ctx, c, t, init);
    } else if (!memo_find(ctx, c, &blob)) {
        // A scalar or a string: its value written once, in its own size.
        u64 size = 8;
        u32 align = 8;
        // Without a type the value takes 8 bytes as an integer, so an untyped string or float
        // fails to fill and gets no address.
        if (t && (!lwr_type_layout(ctx, t, &size, &align) || !size || size > kBlobBytesMax)) return kTacNoReg;
        Blob b{ctx, vesk_arena_new_array<u8>(ctx->tac->arena, size), u32(size), 1, {}};
        blob = b.buf && const_blob_fill(b, t, init, 0, 0) ? add_blob(b) : -1;
        const_blob_remember(ctx, c, blob);
    }
    return blob >= 0 ? blob_addr(ctx, blob, pos) : kTacNoReg;
}

// More than a test: on success the blob has been added to the module and remembered under lit.
bool lwr_array_lit_is_static(LowerCtx *ctx, const AstExpr *lit, const TypeRef *slice_type) {
    const TypeRef *t = lwr_resolve_alias(ctx, slice_type);
    return lit && lit->kind == EXPR_ARRAY_LIT && lit->array_lit.elem_count && t && t->kind == TYPE_SLICE && t->slice.const_ &&
           lwr_const_array_blob(ctx, lit, t, lit) >= 0;
}

// Returns kTacNoReg when the type is not a slice or an error was reported, so callers must check
// the register before using it.
u32 lwr_array_lit_view(LowerCtx *ctx, const AstExpr *lit, const TypeRef *slice_type) {
    const TypeRef *t = lwr_resolve_alias(ctx, slice_type);
    if (!lit || lit->kind != EXPR_ARRAY_LIT || !t || t->kind != TYPE_SLICE || !t->slice.elem) return kTacNoReg;
    SrcPos pos = lit->pos;
    u32 n = lit->array_lit.elem_count;
    // The second request for the blob is answered by the memo, so the literal is written once.
    if (lwr_array_lit_is_static(ctx, lit, t)) return emit_view(ctx, blob_addr(ctx, lwr_const_array_blob(ctx, lit, t, lit), pos), n, pos);
    VKind ek;
    lwr_vkind_of_type(&ek, ctx, t->slice.elem);
    if (n && lwr_vkind_managed(ctx, &ek)) {
        if (ctx->diag) lwr_error(ctx, pos, "an array literal of managed values can't be viewed as a slice: bind it to a named array first");
        return kTacNoReg;
    }
    if (!ctx->in_literal) {
        if (const AstExpr *temp = lit_viewed_temp(ctx, lit, 0)) {
            lwr_report_once(ctx, temp, temp->pos, "a temporary in an array literal would be freed while the view uses it; bind it to a name first");
            return kTacNoReg;
        }
    }
    u64 size = 0;
    u32 align = 0;
    // With no usable layout the elements get 8 bytes each.
    if (!lwr_type_layout(ctx, t->slice.elem, &size, &align) || !size) size = align = 8;
    u32 data;
    if (n) {
        // A module variable's initialiser needs storage that outlives its frame. Anywhere else the
        // frame holds the elements, and the view must not be used after the function returns.
        if (ctx->init_of) {
            data = variable_storage(ctx, vesk_size_mul(size, n), align, pos);
        } else {
            data = lwr_alloc_reg_typed(ctx, RT_PTR);
            lwr_emit(ctx, tac_ins(TAC_ALLOCA, data, tac_imm(i64(vesk_size_mul(size, n))), tac_none(), 0), pos);
        }
        lwr_store_array_lit(ctx, data, t->slice.elem, n, lit, pos);
    } else {
        // An empty literal needs no storage: the view is a null address with count 0.
        data = lwr_emit_const(ctx, 0, RT_PTR, pos);
    }
    return emit_view(ctx, data, n, pos);
}

u32 lwr_lower_const_use(LowerCtx *ctx, const AstExpr *use, const AstConst *c) {
    SrcPos pos = use->pos;
    LwrConstScope scope(ctx);
    // A constant nobody gave a type that names another is that one's value: a chain of such
    // names is followed in a loop, not lowered one level inside the other.
    for (u32 steps = 0; !c->type && c->init->kind == EXPR_IDENT && steps < kFollowChainMax; steps++) {
        const AstExpr *name = c->init;
        // The name of a function is not followed. The loop stops at the constant that holds it,
        // and its initializer is lowered as usual.
        if (lwr_find_fn(ctx, name->ident.name, name->ident.name_len) >= 0) break;
        const AstConst *next = lwr_find_const(ctx, name->ident.name, name->ident.name_len);
        // An unknown name, a constant without a value or one that names itself ends the walk at
        // the last usable constant, so c->init stays non-null below.
        if (!next || !next->init || next == c) break;
        c = next;
    }
    const AstExpr *init = c->init;
    const TypeRef *t = lwr_resolve_alias(ctx, lwr_const_value_type(c));
    if (init->kind == EXPR_ARRAY_LIT) {
        // A slice constant reads as a view of its elements.
        bool slice = t && t->kind == TYPE_SLICE;
        // The blob is tried first. If the elements can't be static data, the array is built at the
        // entry of the current function instead.
        i32 blob = lwr_const_array_blob(ctx, c, t, init);
        u32 addr = blob >= 0 ? blob_addr(ctx, blob, pos) : entry_built_array(ctx, c, t, pos);
        // An array constant's value is the address of its elements, while a slice constant needs
        // the address and count pair around it.
        return slice ? emit_view(ctx, addr, init->array_lit.elem_count, pos) : addr;
    }
    if (t && t->kind == TYPE_OPTIONAL) return optional_use(ctx, init, t, pos);
    // A value prepared at the function's entry is used if there is one; otherwise the initializer
    // is lowered again at this use.
    u32 once = lwr_const_entry_value(ctx, c, pos);
    return once != kTacNoReg ? once : lwr_lower_const_value(ctx, c, pos);
}

// Lowers the initializer at the current position and returns it in the constant's own type. A want
// of 0 means that no type is known and the value keeps the one it was lowered to.
u32 lwr_lower_const_value(LowerCtx *ctx, const AstConst *c, SrcPos pos) {
    const AstExpr *init = c->init;
    const TypeRef *t = lwr_resolve_alias(ctx, lwr_const_value_type(c));
    u32 want = t ? lwr_resolve_rtype(ctx, t) : 0;
    if (want == RT_SLICE && init->kind == EXPR_STRING) return lwr_lower_expr_coerced(ctx, init, RT_SLICE);
    u32 r = lwr_lower_expr_coerced(ctx, init, want);
    u32 k = lwr_get_reg_type_local(ctx, r);
    // The cast applies only between two different numeric types, for example when an integer
    // initializer ends up in a constant declared as a float.
    if (want && lwr_is_numeric_rtype(want) && lwr_is_numeric_rtype(k) && k != want) r = lwr_emit_cast(ctx, r, want, pos);
    return r;
}
