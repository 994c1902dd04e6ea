// Emit helpers: copies, zeroing, addresses, traps and checks.
#include "lower/emit.h"

#include <cstdio>

#include "front/src_paths.h"
#include "lower/bounds.h"
#include "lower/expr.h"
#include "lower/layout.h"
#include "lower/lookup.h"
#include "lower/services.h"

// The instruction is taken by value and its position overwritten, so what the caller had in pos
// does not matter. It lands in the context's current block, which is why helpers that switch
// blocks set ctx->block before they emit.
void lwr_emit(LowerCtx *ctx, TacIns ins, SrcPos pos) {
    ins.pos = pos;
    // A store whose offset or width the packing could not hold would be lost: said, not run.
    if (ins.op == TAC_STORE_FIELD && ins.x == kTacNoReg) {
        lwr_error(ctx, pos, "internal lowering error: a store at an offset this lowering cannot encode");
        return;
    }
    tac_block_emit(lwr_get_bb(ctx), &ins);
}

u32 lwr_emit_const(LowerCtx *ctx, i64 v, u32 rtype, SrcPos pos) {
    u32 r = lwr_alloc_reg_typed(ctx, rtype);
    lwr_emit(ctx, tac_ins(TAC_CONST_INT, r, tac_imm(v), tac_none(), 0), pos);
    return r;
}

u32 lwr_new_block(LowerCtx *ctx) {
    TacBasicBlock *b = tac_block_create(ctx->fn);
    // The spare block answers when the function cannot grow; its id is past the count, so
    // whatever is emitted there is dropped.
    return b == &ctx->fn->spare ? ctx->fn->block_count : b->id;
}

void lwr_emit_jump(LowerCtx *ctx, u32 target, SrcPos pos) { lwr_emit(ctx, tac_ins(TAC_JUMP, kTacNoReg, tac_imm(target), tac_none(), 0), pos); }

// The true target is an operand, the false target sits in the extra word x.
void lwr_emit_branch(LowerCtx *ctx, u32 cond, u32 if_true, u32 if_false, SrcPos pos) {
    lwr_emit(ctx, tac_ins(TAC_BRANCH, kTacNoReg, tac_reg(cond), tac_imm(if_true), if_false), pos);
}

u32 lwr_emit_cast(LowerCtx *ctx, u32 reg, u32 to, SrcPos pos) {
    u32 from = lwr_get_reg_type_local(ctx, reg);
    u32 r = lwr_alloc_reg_typed(ctx, to);
    // The extra word holds both kinds, the target from bit 8 up and the source in the low byte, so
    // a kind has to stay below 256.
    lwr_emit(ctx, tac_ins(TAC_CAST, r, tac_reg(reg), tac_none(), (to << 8) | from), pos);
    return r;
}

// Source and target kind are the same here, yet the cast is not idle: it is what extends a signed
// narrow value. Other kinds come back in the register they were in, without a new instruction.
u32 lwr_emit_slot_extend(LowerCtx *ctx, u32 reg, u32 kind, SrcPos pos) {
    if (!lwr_signed_narrow(kind)) return reg;
    u32 r = lwr_alloc_reg_typed(ctx, kind);
    lwr_emit(ctx, tac_ins(TAC_CAST, r, tac_reg(reg), tac_none(), (kind << 8) | kind), pos);
    return r;
}

// There may be no open function, and then the answer is no.
static bool fn_constant_time(LowerCtx *ctx) { return ctx->fn && ctx->fn->constant_time; }

// The unrolled piece width for r remaining bytes: 8, 4, 2, then 1.
static u32 piece(u64 r) { return r > 7 ? 8 : r > 3 ? 4 : r == 1 ? 1 : 2; }

// A constant-time function copies and zeroes in unrolled words, so that the time does not
// hang on the bytes; past this many it takes the byte instructions all the same.
static constexpr u64 kUnrolledBytesMax = u64(1) << 16;

// Short copies become pairs of loads and stores, 512 bytes being 64 pairs; longer ones become one
// byte-move instruction. A constant-time function stays with the pairs up to 64 KiB. Copying 0
// bytes emits nothing.
void lwr_emit_memcpy(LowerCtx *ctx, u32 dst, u32 src, u64 n, SrcPos pos) {
    if (n > 512 && (!fn_constant_time(ctx) || n > kUnrolledBytesMax)) {
        u32 c = lwr_emit_const(ctx, i64(n), RT_I64, pos);
        lwr_emit(ctx, tac_ins(TAC_MOVE_BYTES, dst, tac_reg(src), tac_reg(c), 0), pos);
        return;
    }
    // The pieces shrink towards the end, so nothing outside the n bytes is touched: 15 bytes take
    // widths 8, 4, 2 and 1 at offsets 0, 8, 12 and 14.
    for (u32 off = 0; off < n;) {
        u32 w = piece(n - off);
        u32 v = lwr_alloc_reg_typed(ctx, RT_I64);
        lwr_emit(ctx, tac_ins(TAC_LOAD_FIELD, v, tac_reg(src), tac_imm(off), w), pos);
        lwr_emit(ctx, tac_ins(TAC_STORE_FIELD, kTacNoReg, tac_reg(dst), tac_reg(v), tac_store_field_x(w, off)), pos);
        off += w;
    }
}

void lwr_emit_memzero(LowerCtx *ctx, u32 addr, u64 n, SrcPos pos) {
    // One zero register serves all the stores as well as the fill instruction.
    u32 z = lwr_emit_const(ctx, 0, RT_I64, pos);
    if (n > 512 && (!fn_constant_time(ctx) || n > kUnrolledBytesMax)) {
        u32 c = lwr_emit_const(ctx, i64(n), RT_I64, pos);
        lwr_emit(ctx, tac_ins(TAC_FILL_BYTES, addr, tac_reg(z), tac_reg(c), 0), pos);
        return;
    }
    for (u32 off = 0; off < n;) {
        u32 w = piece(n - off);
        lwr_emit(ctx, tac_ins(TAC_STORE_FIELD, kTacNoReg, tac_reg(addr), tac_reg(z), tac_store_field_x(w, off)), pos);
        off += w;
    }
}

void lwr_emit_store_at(LowerCtx *ctx, u32 base, u64 offset, u32 value, u32 width, SrcPos pos) {
    // A width of 0 or above 8 means a full word.
    if (width == 0 || width > 8) width = 8;
    // Past the largest offset the instruction can hold, the address is computed first and the
    // value stored through it; lwr_emit would refuse the direct form.
    if (offset > kTacStoreFieldOffsetMax) {
        u32 at = lwr_emit_ptr_add(ctx, base, i64(offset), pos);
        lwr_emit(ctx, tac_ins(TAC_STORE_PTR, kTacNoReg, tac_reg(at), tac_reg(value), width), pos);
        return;
    }
    lwr_emit(ctx, tac_ins(TAC_STORE_FIELD, kTacNoReg, tac_reg(base), tac_reg(value), tac_store_field_x(width == 8 ? 0 : width, offset)), pos);
}

// Up to 135 bytes the zeroing is unrolled. From 136 on, which is 17 words, a loop clears whole
// words and the bytes left over are stored one by one. For 139 bytes the loop runs 17 times and
// stores follow at 136, 137 and 138.
void lwr_emit_memzero_loop(LowerCtx *ctx, u32 addr, u64 n, SrcPos pos) {
    if (n <= 135) {
        lwr_emit_memzero(ctx, addr, n, pos);
        return;
    }
    u32 z = lwr_emit_const(ctx, 0, RT_I64, pos);
    // The offset lives in a local because it changes from turn to turn and is read in both the
    // head and the body.
    u32 off_local = lwr_add_local(ctx, "__zero_off", 10);
    lwr_emit(ctx, tac_ins(TAC_STORE, kTacNoReg, tac_imm(off_local), tac_reg(z), 0), pos);
    // All three blocks are made before the first jump, since jumps and branches name their targets
    // by id.
    u32 head = lwr_new_block(ctx), body = lwr_new_block(ctx), exit = lwr_new_block(ctx);
    lwr_emit_jump(ctx, head, pos);
    u64 whole = n / 8 * 8;
    ctx->block = head;
    u32 o = lwr_alloc_reg_typed(ctx, RT_I64);
    lwr_emit(ctx, tac_ins(TAC_LOAD, o, tac_imm(off_local), tac_none(), 0), pos);
    u32 lim = lwr_emit_const(ctx, i64(whole), RT_I64, pos);
    u32 c = lwr_alloc_reg_typed(ctx, RT_BOOL);
    lwr_emit(ctx, tac_ins(TAC_CMP_LT, c, tac_reg(o), tac_reg(lim), 0), pos);
    lwr_emit_branch(ctx, c, body, exit, pos);
    ctx->block = body;
    u32 o2 = lwr_alloc_reg_typed(ctx, RT_I64);
    lwr_emit(ctx, tac_ins(TAC_LOAD, o2, tac_imm(off_local), tac_none(), 0), pos);
    u32 p = lwr_alloc_reg_typed(ctx, RT_PTR);
    lwr_emit(ctx, tac_ins(TAC_ADD, p, tac_reg(addr), tac_reg(o2), 0), pos);
    lwr_emit(ctx, tac_ins(TAC_STORE_FIELD, kTacNoReg, tac_reg(p), tac_reg(z), tac_store_field_x(8, 0)), pos);
    u32 eight = lwr_emit_const(ctx, 8, RT_I64, pos);
    u32 next = lwr_alloc_reg_typed(ctx, RT_I64);
    lwr_emit(ctx, tac_ins(TAC_ADD, next, tac_reg(o2), tac_reg(eight), 0), pos);
    lwr_emit(ctx, tac_ins(TAC_STORE, kTacNoReg, tac_imm(off_local), tac_reg(next), 0), pos);
    lwr_emit_jump(ctx, head, pos);
    // The caller goes on emitting in the exit block, not in the block it was in before the call.
    ctx->block = exit;
    for (u64 off = whole; off < n; off++) lwr_emit_store_at(ctx, addr, off, z, 1, pos);
}

u32 lwr_emit_ptr_add(LowerCtx *ctx, u32 base, i64 offset, SrcPos pos) {
    u32 k = lwr_emit_const(ctx, offset, RT_I64, pos);
    u32 r = lwr_alloc_reg_typed(ctx, RT_PTR);
    lwr_emit(ctx, tac_ins(TAC_ADD, r, tac_reg(base), tac_reg(k), 0), pos);
    return r;
}

// The copy gets stack space of its own in the current function, so later writes to src do not
// reach it, and its address is of no use once that function has returned.
u32 lwr_emit_sret_copy(LowerCtx *ctx, u32 src, u64 n, SrcPos pos) {
    u32 r = lwr_alloc_reg_typed(ctx, RT_PTR);
    lwr_emit(ctx, tac_ins(TAC_ALLOCA, r, tac_imm(i64(n)), tac_none(), 0), pos);
    lwr_emit_memcpy(ctx, r, src, n, pos);
    return r;
}

// The text is put together while compiling and kept as a string of the module; at run time the
// trap only names it. Most texts fit the local buffer, and snprintf tells the full length when one
// does not.
void lwr_emit_trap(LowerCtx *ctx, const char *message, SrcPos pos) {
    const char *pos_path = vesk_src_path(ctx->tac->paths, pos.path_id);
    const char *path = pos_path ? pos_path : "?";
    char small[512];
    char *text = small;
    int n = std::snprintf(small, sizeof small, "trap: %s at %s:%u:%u\n", message, path, pos.line, pos.col);
    // A formatting failure leaves an empty text, but the trap itself is still emitted.
    if (n < 0) {
        n = 0;
        small[0] = 0;
    } else if (n >= int(sizeof small)) {
        // A length equal to the buffer size is already too long, because the terminator needs a
        // byte: a text of 512 characters takes 513 bytes here.
        text = static_cast<char *>(vesk_arena_alloc(ctx->tac->arena, u64(n) + 1, 1));
        if (text) std::snprintf(text, u64(n) + 1, "trap: %s at %s:%u:%u\n", message, path, pos.line, pos.col);
        else {
            // Without memory the trap stays and only its text is lost; leaving out the check would
            // be worse than a silent stop.
            text = small;
            n = 0;
        }
    }
    u32 s = tac_module_add_string(ctx->tac, text, u32(n));
    lwr_emit(ctx, tac_ins(TAC_TRAP, kTacNoReg, tac_imm(s), tac_none(), 0), pos);
    // Ends the block, so that control has no way on from the trap into other code.
    lwr_emit(ctx, tac_ins(TAC_RET, kTacNoReg, tac_none(), tac_none(), 0), pos);
}

// Branches on cond: true continues in a new ok block, false traps in a new bad block.
static void check_or_trap(LowerCtx *ctx, u32 cond, const char *message, SrcPos pos) {
    u32 ok = lwr_new_block(ctx), bad = lwr_new_block(ctx);
    lwr_emit_branch(ctx, cond, ok, bad, pos);
    ctx->block = bad;
    lwr_emit_trap(ctx, message, pos);
    // Callers carry on in a new block after every check, so a block id read from the context
    // before the check is out of date.
    ctx->block = ok;
}

// Only a literal other than zero makes the check needless. A literal 0 keeps it and traps when the
// division is reached; a null e means that nothing is known about the divisor.
void lwr_emit_div_check(LowerCtx *ctx, u32 divisor, const AstExpr *e, SrcPos pos) {
    if (e && e->kind == EXPR_INT && e->int_lit.value != 0) return;
    u32 z = lwr_emit_const(ctx, 0, RT_I64, pos);
    u32 c = lwr_alloc_reg_typed(ctx, RT_BOOL);
    lwr_emit(ctx, tac_ins(TAC_CMP_NE, c, tac_reg(divisor), tac_reg(z), 0), pos);
    check_or_trap(ctx, c, "division by zero", pos);
}

void lwr_emit_fnptr_check(LowerCtx *ctx, u32 fnptr, SrcPos pos) {
    // Profile 0 goes without this check.
    if (lwr_profile(ctx) == 0) return;
    // The pointer itself is the condition: null is false and takes the trap branch.
    check_or_trap(ctx, fnptr, "call through a null function pointer", pos);
}

void unwrap_check(LowerCtx *ctx, u32 cond, const char *message, SrcPos pos) { check_or_trap(ctx, cond, message, pos); }

// Brings a result computed in 64 bits back into its narrow kind: 300 wrapped to an unsigned 8-bit
// kind becomes 44. Wider kinds keep their register.
u32 lwr_emit_int_wrap(LowerCtx *ctx, u32 reg, u32 rtype, SrcPos pos) {
    if (!lwr_is_narrow_int(rtype)) return reg;
    u32 r = lwr_alloc_reg_typed(ctx, rtype);
    lwr_emit(ctx, tac_ins(TAC_CAST, r, tac_reg(reg), tac_none(), (rtype << 8) | RT_I64), pos);
    return r;
}

static bool is_pow2_literal(const AstExpr *e, u64 *v) {
    if (!e || e->kind != EXPR_INT || e->int_lit.value <= 0) return false;
    u64 x = u64(e->int_lit.value);
    // A power of two has a single bit set, so x & (x - 1) is 0: 16 & 15 = 0 passes, 12 & 11 = 8
    // does not. The value 1 passes as well and has its own case in lwr_emit_div_pow2.
    if (x & (x - 1)) return false;
    *v = x;
    return true;
}

// Relies on the signed kinds standing next to each other in the enumeration, from RT_I8 to RT_I64.
static bool is_signed(u32 k) { return k >= RT_I8 && k <= RT_I64; }

// An operand of a division in kind k: one whose every value is the same number in k (a narrower
// signed one into a signed k, a narrower unsigned one) as it is, any other converted to k, since
// a division reads each operand by its own register's kind.
static u32 division_operand(LowerCtx *ctx, u32 v, u32 k, SrcPos pos) {
    u32 from = lwr_get_reg_type_local(ctx, v);
    if (from == k || !lwr_is_int_rtype(from) || !lwr_is_int_rtype(k)) return v;
    // An 8-bit operand, signed or unsigned, goes into a signed 32-bit division as it is. A signed
    // 8-bit one in an unsigned division, or an unsigned 32-bit one in a signed 32-bit division, is
    // converted.
    if (vesk_type_size(from) < vesk_type_size(k) && (is_signed(from) == is_signed(k) || !is_signed(from))) return v;
    return lwr_emit_cast(ctx, v, k, pos);
}

// Narrow kinds are computed in 64 bits and cast back, so overflow wraps in the narrow kind: 200 +
// 100 as unsigned 8-bit gives 300, then 44.
u32 lwr_emit_int_binop(LowerCtx *ctx, u32 op, u32 l, u32 r, u32 k, const AstExpr *right, SrcPos pos) {
    bool narrow = lwr_is_narrow_int(k);
    if (op == TAC_DIV || op == TAC_MOD) {
        u64 d;
        // Division instructions can take longer for some operands than for others, so a
        // constant-time function divides by a literal power of two with shifts. No zero check is
        // needed, as the literal is at least 1.
        if (fn_constant_time(ctx) && is_pow2_literal(right, &d) && lwr_is_int_rtype(k))
            return lwr_emit_div_pow2(ctx, op, division_operand(ctx, l, k, pos), k, d, pos);
        lwr_emit_div_check(ctx, r, right, pos);
        l = division_operand(ctx, l, k, pos);
        r = division_operand(ctx, r, k, pos);
    }
    u32 d = lwr_alloc_reg_typed(ctx, narrow ? RT_I64 : k);
    lwr_emit(ctx, tac_ins(op, d, tac_reg(l), tac_reg(r), 0), pos);
    if (!narrow) return d;
    u32 w = lwr_alloc_reg_typed(ctx, k);
    lwr_emit(ctx, tac_ins(TAC_CAST, w, tac_reg(d), tac_none(), (k << 8) | RT_I64), pos);
    return w;
}

// Computes in 64 bits of the kind's signedness and converts to k at the end. The divisor must be a
// power of two; the loop finds its exponent, 3 for 8.
u32 lwr_emit_div_pow2(LowerCtx *ctx, u32 op, u32 l, u32 k, u64 divisor, SrcPos pos) {
    u32 w = is_signed(k) ? RT_I64 : RT_U64;
    u32 shift = 0;
    while ((u64(1) << shift) < divisor) shift++;
    u32 result;
    auto bin = [&](u32 o, u32 a, u32 b, u32 kind) {
        u32 d = lwr_alloc_reg_typed(ctx, kind);
        lwr_emit(ctx, tac_ins(o, d, tac_reg(a), tac_reg(b), 0), pos);
        return d;
    };
    if (shift == 0) {
        // Dividing by 1 keeps the value; the OR with 0 merely moves it into a register of the
        // working kind. The remainder is 0.
        if (op == TAC_DIV) result = bin(TAC_OR, l, lwr_emit_const(ctx, 0, w, pos), w);
        else result = lwr_emit_const(ctx, 0, w, pos);
    } else if (!is_signed(k)) {
        // Unsigned values need just a shift or a mask: for 13 and 8 the quotient is 13 >> 3 = 1
        // and the remainder 13 & 7 = 5.
        u32 m = lwr_emit_cast(ctx, l, RT_U64, pos);
        if (op == TAC_DIV) result = bin(TAC_SHR, m, lwr_emit_const(ctx, shift, RT_U64, pos), RT_U64);
        else result = bin(TAC_AND, m, lwr_emit_const(ctx, i64(divisor - 1), RT_U64, pos), RT_U64);
    } else {
        // An arithmetic shift rounds down while division rounds towards zero, so a negative
        // dividend first gets divisor - 1 added. For -13 and 8: the sign word is -1, its top 3
        // bits give 7, -13 + 7 = -6, and -6 >> 3 = -1. The remainder is -13 + 8 = -5. For a
        // dividend of 0 or more the added part is 0, and no branch is needed.
        u32 m = lwr_emit_cast(ctx, l, RT_I64, pos);
        u32 s = bin(TAC_SHR, m, lwr_emit_const(ctx, 63, RT_I64, pos), RT_I64);
        // The sign word must be unsigned for the next shift, which has to bring in zeros; an
        // arithmetic shift would leave -1.
        u32 u = lwr_emit_cast(ctx, s, RT_U64, pos);
        u32 b = bin(TAC_SHR, u, lwr_emit_const(ctx, 64 - shift, RT_U64, pos), RT_U64);
        u32 b2 = lwr_emit_cast(ctx, b, RT_I64, pos);
        u32 t = bin(TAC_ADD, m, b2, RT_I64);
        u32 kreg = lwr_emit_const(ctx, shift, RT_I64, pos);
        u32 q = bin(TAC_SHR, t, kreg, RT_I64);
        result = op == TAC_DIV ? q : bin(TAC_SUB, m, bin(TAC_SHL, q, kreg, RT_I64), RT_I64);
    }
    if (lwr_is_narrow_int(k) || k != w) {
        u32 c = lwr_alloc_reg_typed(ctx, k);
        lwr_emit(ctx, tac_ins(TAC_CAST, c, tac_reg(result), tac_none(), (k << 8) | w), pos);
        return c;
    }
    return result;
}

void lwr_emit_bounds_check(LowerCtx *ctx, u32 index, u32 len, SrcPos pos) {
    u32 ik = lwr_get_reg_type_local(ctx, index);
    u32 u = lwr_alloc_reg_typed(ctx, RT_U64);
    // Seen as unsigned, a negative index becomes huge (-1 turns into 2^64 - 1), so a single
    // comparison catches both ends. The index is widened by its own kind; a register of no integer
    // kind is taken as a signed 64-bit one.
    lwr_emit(ctx, tac_ins(TAC_CAST, u, tac_reg(index), tac_none(), (RT_U64 << 8) | (lwr_is_int_rtype(ik) ? ik : RT_I64)), pos);
    u32 c = lwr_alloc_reg_typed(ctx, RT_BOOL);
    lwr_emit(ctx, tac_ins(TAC_CMP_LT, c, tac_reg(u), tac_reg(len), 0), pos);
    check_or_trap(ctx, c, "index out of bounds", pos);
}

// The address is base + index * element size: index 3 with elements of 12 bytes gives base + 36.
u32 lwr_array_elem_addr(LowerCtx *ctx, const AstExpr *array, const TypeRef *array_type, const AstExpr *index, SrcPos pos) {
    const TypeRef *at = lwr_resolve_alias(ctx, array_type);
    u64 size = 8;
    u32 align;
    // Elements with no known layout, or of size 0, are stepped over as 8 bytes.
    if (at && at->kind == TYPE_ARRAY && (!lwr_type_layout(ctx, at->array.elem, &size, &align) || size == 0)) size = 8;
    i64 count = lwr_array_type_count(ctx, at);
    // The array is lowered before the index, so side effects of the array expression come first.
    u32 base = lwr_lower_expr(ctx, array);
    u32 i = lwr_lower_expr(ctx, index);
    bool literal_ok = index && index->kind == EXPR_INT && index->int_lit.value >= 0 && index->int_lit.value < count;
    // The check is left out when bounds checks are off, when the count is unknown, or when the
    // index is already known to fit: proven earlier, within a known range, or a literal from 0 to
    // count - 1.
    if (lwr_bounds_checked(ctx) && count > 0 && !lwr_index_proven(ctx, array, index) && !lwr_index_in_range(ctx, index, count) && !literal_ok)
        lwr_emit_bounds_check(ctx, i, lwr_emit_const(ctx, count, RT_I64, pos), pos);
    u32 k = lwr_emit_const(ctx, i64(size), RT_I64, pos);
    u32 m = lwr_alloc_reg_typed(ctx, RT_I64);
    lwr_emit(ctx, tac_ins(TAC_MUL, m, tac_reg(i), tac_reg(k), 0), pos);
    u32 a = lwr_alloc_reg_typed(ctx, RT_PTR);
    lwr_emit(ctx, tac_ins(TAC_ADD, a, tac_reg(base), tac_reg(m), 0), pos);
    return a;
}

// A slot is as large as its type, with no rounding up to a word.
u32 vesk_rtype_slot_size(u32 rtype) { return vesk_type_size(rtype); }
