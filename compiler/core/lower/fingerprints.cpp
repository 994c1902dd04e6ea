// Value fingerprints: the value's declared type is walked at compile time and its words mixed
// into a running FNV-1a 64 state kept in a TAC local, one whole word per mix.
#include "lower/fingerprints.h"

#include "lower/emit.h"
#include "lower/hash.h"
#include "lower/kinds.h"
#include "lower/layout.h"
#include "lower/lookup.h"

namespace {

// Slices below this many levels mix only their length and data pointer.
constexpr u32 kFpDepth = 4;
// Arrays up to this many elements are unrolled.
constexpr i64 kFpUnroll = 4;
// Raw bytes up to this many are mixed unrolled.
constexpr u64 kFpRawUnrolled = 64;

// State shared by the emitters below. The running value lives in a local, not a register, so code
// in loop bodies and optional branches can update it and the block after them reads the result.
struct Fingerprint {
    LowerCtx *ctx;
    u32 h;       // TAC local holding the running value
    SrcPos pos;
};

void fp_emit(Fingerprint *fp, TacIns ins) { lwr_emit(fp->ctx, ins, fp->pos); }

u32 fp_const(Fingerprint *fp, i64 v) { return lwr_emit_const(fp->ctx, v, RT_I64, fp->pos); }

// A zero offset returns the address register itself and emits nothing.
u32 fp_add(Fingerprint *fp, u32 addr, i64 off) {
    if (!off) return addr;
    u32 c = fp_const(fp, off);
    u32 r = lwr_alloc_reg_typed(fp->ctx, RT_PTR);
    fp_emit(fp, tac_ins(TAC_ADD, r, tac_reg(addr), tac_reg(c), 0));
    return r;
}

u32 fp_op(Fingerprint *fp, u32 op, u32 a, u32 b, u32 kind) {
    u32 r = lwr_alloc_reg_typed(fp->ctx, kind);
    fp_emit(fp, tac_ins(op, r, tac_reg(a), tac_reg(b), 0));
    return r;
}

// One FNV-1a step: xor the word in, then multiply by the prime. The order of calls matters, since
// mixing the same words in another order gives another result.
void fp_mix(Fingerprint *fp, u32 v) {
    u32 h = lwr_alloc_reg_typed(fp->ctx, RT_I64);
    fp_emit(fp, tac_ins(TAC_LOAD, h, tac_imm(fp->h), tac_none(), 0));
    u32 x = fp_op(fp, TAC_XOR, h, v, RT_I64);
    u32 m = fp_op(fp, TAC_MUL, x, fp_const(fp, i64(kLwrHashPrime)), RT_I64);
    fp_emit(fp, tac_ins(TAC_STORE, kTacNoReg, tac_imm(fp->h), tac_reg(m), 0));
}

// A load of 1, 2, 4 or 8 bytes, zero-extended into an i64 register.
u32 fp_load(Fingerprint *fp, u32 addr, u32 width) {
    u32 r = lwr_alloc_reg_typed(fp->ctx, RT_I64);
    fp_emit(fp, tac_ins(TAC_LOAD_PTR, r, tac_reg(addr), tac_none(), width));
    return r;
}

void fp_byte(Fingerprint *fp, u32 addr) { fp_mix(fp, fp_load(fp, addr, 1)); }

void fp_value(Fingerprint *fp, u32 addr, const TypeRef *type, u32 depth);

// A loop over count elements of the stride from base; each gets the element operation.
template <typename F>
void fp_loop(Fingerprint *fp, u32 base, u32 count, u64 stride, F each) {
    LowerCtx *ctx = fp->ctx;
    u32 i = tac_fn_add_local(ctx->fn);
    tac_fn_set_local_type(ctx->fn, i, RT_I64);
    fp_emit(fp, tac_ins(TAC_STORE, kTacNoReg, tac_imm(i), tac_reg(fp_const(fp, 0)), 0));
    u32 head = lwr_new_block(ctx), body = lwr_new_block(ctx), exit = lwr_new_block(ctx);
    lwr_emit_jump(ctx, head, fp->pos);
    ctx->block = head;
    u32 iv = lwr_alloc_reg_typed(ctx, RT_I64);
    fp_emit(fp, tac_ins(TAC_LOAD, iv, tac_imm(i), tac_none(), 0));
    // The test comes before the body, so a count of 0 mixes nothing.
    lwr_emit_branch(ctx, fp_op(fp, TAC_CMP_LT, iv, count, RT_BOOL), body, exit, fp->pos);
    ctx->block = body;
    u32 at = fp_op(fp, TAC_ADD, base, fp_op(fp, TAC_MUL, iv, fp_const(fp, i64(stride)), RT_I64), RT_PTR);
    each(at);
    // The callback may itself open blocks and leave ctx->block on a later one, so the index is
    // reloaded from its local and the back jump goes out from whatever block is current.
    u32 iv2 = lwr_alloc_reg_typed(ctx, RT_I64);
    fp_emit(fp, tac_ins(TAC_LOAD, iv2, tac_imm(i), tac_none(), 0));
    fp_emit(fp, tac_ins(TAC_STORE, kTacNoReg, tac_imm(i), tac_reg(fp_op(fp, TAC_ADD, iv2, fp_const(fp, 1), RT_I64)), 0));
    lwr_emit_jump(ctx, head, fp->pos);
    ctx->block = exit;
}

// The bytes one by one in words: unrolled while few, else a loop over the words.
void fp_raw(Fingerprint *fp, u32 addr, u64 size) {
    u64 k = 0;
    if (size > kFpRawUnrolled) {
        // The loop covers the whole words and k moves past them: 70 bytes give 8 looped words,
        // then 6 single bytes from offset 64. With 20 bytes there is no loop, just words at 0 and
        // 8 and bytes 16 to 19.
        k = size / 8 * 8;
        fp_loop(fp, addr, fp_const(fp, i64(size / 8)), 8, [&](u32 at) { fp_mix(fp, fp_load(fp, at, 8)); });
    }
    for (; k + 8 <= size; k += 8) fp_mix(fp, fp_load(fp, fp_add(fp, addr, i64(k)), 8));
    for (; k < size; k++) fp_byte(fp, fp_add(fp, addr, i64(k)));
}

bool layout_of(Fingerprint *fp, const TypeRef *t, u64 *size) {
    u32 align = 0;
    return t && lwr_type_layout(fp->ctx, t, size, &align);
}

// A {data pointer, length} value: a slice, or the first two words of a string.
void fp_view(Fingerprint *fp, u32 addr, const TypeRef *elem, bool string, u32 depth) {
    u32 data = lwr_alloc_reg_typed(fp->ctx, RT_PTR), len = lwr_alloc_reg_typed(fp->ctx, RT_I64);
    fp_emit(fp, tac_ins(TAC_LOAD_FIELD, data, tac_reg(addr), tac_imm(0), 8));
    fp_emit(fp, tac_ins(TAC_LOAD_FIELD, len, tac_reg(addr), tac_imm(8), 8));
    // The length goes in ahead of the contents, so neighbouring strings "ab", "c" and "a", "bc"
    // differ although their bytes run together the same.
    fp_mix(fp, len);
    u64 size = 0;
    if (depth < kFpDepth && string) {
        fp_loop(fp, data, len, 1, [&](u32 at) { fp_byte(fp, at); });
    } else if (depth < kFpDepth && !string && layout_of(fp, elem, &size) && size > 0) {
        fp_loop(fp, data, len, size, [&](u32 at) { fp_value(fp, at, elem, depth + 1); });
    } else {
        // Reached at the depth limit, or when the element has no known layout or has size 0. The
        // result then depends on where the data lies, not on what it holds.
        fp_mix(fp, data);
    }
}

// Types read as a single word at offset 0, including an optional whose inner type is a pointer.
bool pointer_like(const TypeRef *t) {
    if (t->kind == TYPE_PTR || t->kind == TYPE_FNPTR || t->kind == TYPE_COMPONENT_TYPE) return true;
    return t->kind == TYPE_OPTIONAL && t->optional.inner &&
           (t->optional.inner->kind == TYPE_PTR || t->optional.inner->kind == TYPE_COMPONENT_TYPE);
}

// Pointers are mixed as addresses and not followed. Depth grows only on entering slice elements,
// which also ends the compile-time recursion for a struct holding a slice of itself.
void fp_value(Fingerprint *fp, u32 addr, const TypeRef *type, u32 depth) {
    LowerCtx *ctx = fp->ctx;
    const TypeRef *t = lwr_resolve_alias(ctx, type);
    if (!t) return;
    u64 size = 8;
    // A type without a layout is treated as one 8-byte word.
    if (!layout_of(fp, t, &size)) size = 8;
    if (t->kind == TYPE_SLICE) {
        fp_view(fp, addr, t->slice.elem, false, depth);
        return;
    }
    if (t->kind == TYPE_ARRAY) {
        i64 count = lwr_array_type_count(ctx, t);
        u64 esize = 0;
        if (count <= 0 || !layout_of(fp, t->array.elem, &esize) || esize == 0) {
            fp_raw(fp, addr, size);
        } else if (count > kFpUnroll) {
            // Depth is passed on unchanged because array elements lie inline. Four elements are
            // unrolled, five make a loop.
            fp_loop(fp, addr, fp_const(fp, count), esize, [&](u32 at) { fp_value(fp, at, t->array.elem, depth); });
        } else {
            for (i64 i = 0; i < count; i++) fp_value(fp, fp_add(fp, addr, i * i64(esize)), t->array.elem, depth);
        }
        return;
    }
    // This must come before the optional case, which would take the pointer for a tag and read a
    // payload at offset 8.
    if (pointer_like(t)) {
        fp_mix(fp, fp_load(fp, addr, 8));
        return;
    }
    if (t->kind == TYPE_OPTIONAL) {
        u32 tag = lwr_alloc_reg_typed(ctx, RT_I64);
        fp_emit(fp, tac_ins(TAC_LOAD_FIELD, tag, tac_reg(addr), tac_imm(0), 8));
        fp_mix(fp, tag);
        u32 some = lwr_new_block(ctx), join = lwr_new_block(ctx);
        // The payload is mixed only when the tag is nonzero, so bytes left behind in an empty
        // optional don't affect the result.
        lwr_emit_branch(ctx, fp_op(fp, TAC_CMP_NE, tag, fp_const(fp, 0), RT_BOOL), some, join, fp->pos);
        ctx->block = some;
        fp_value(fp, fp_add(fp, addr, 8), t->optional.inner, depth);
        lwr_emit_jump(ctx, join, fp->pos);
        ctx->block = join;
        return;
    }
    if (t->kind == TYPE_NAMED) {
        i32 row = lwr_find_struct(ctx, t->named.name, t->named.name_len);
        if (row >= 0 && !ctx->structs[row].union_decl && ctx->structs[row].field_types) {
            const StructLayout &s = ctx->structs[row];
            // Going field by field leaves out padding and lets string and slice fields mix their
            // contents. Unions and rows without field types fall through to the cases below.
            for (u32 i = 0; i < s.field_count; i++) fp_value(fp, fp_add(fp, addr, i64(s.field_offsets[i])), s.field_types[i], depth);
            return;
        }
    }
    VKind k;
    lwr_vkind_of_type(&k, ctx, t);
    if (k.kind == RT_STRING) fp_view(fp, addr, nullptr, true, depth);
    else if (size == 1 || size == 2 || size == 4 || size == 8) fp_mix(fp, fp_load(fp, addr, u32(size)));
    else fp_raw(fp, addr, size);
}

}  // namespace

// Takes a register holding the value's address and returns a register with the finished hash.
// Loops and optionals move ctx->block, so the caller must go on emitting in the block that is
// current afterwards.
u32 lwr_emit_fingerprint(LowerCtx *ctx, u32 addr, const TypeRef *type, SrcPos pos) {
    Fingerprint fp{ctx, tac_fn_add_local(ctx->fn), pos};
    tac_fn_set_local_type(ctx->fn, fp.h, RT_I64);
    fp_emit(&fp, tac_ins(TAC_STORE, kTacNoReg, tac_imm(fp.h), tac_reg(fp_const(&fp, i64(kLwrHashBasis))), 0));
    fp_value(&fp, addr, type, 0);
    u32 r = lwr_alloc_reg_typed(ctx, RT_I64);
    fp_emit(&fp, tac_ins(TAC_LOAD, r, tac_imm(fp.h), tac_none(), 0));
    return r;
}
