// The heap and string opcodes: calls of the runtime's functions found by name ("rt_alloc",
// "rt_free", "rt_string_copy", "rt_string_drop", "rt_string_eq", "rt_string_build"), or inline
// sequences where one is missing; string_concat, string_append and int_to_str are always inline.
// A string is the address of a 24-byte header {bytes, length, capacity}; a capacity of 0 or less
// owns no bytes. Every buffer these sequences fill ends its bytes with a NUL, as the VM's do: a
// copy, a join or a number holds one byte more than its length, and a grown buffer has its
// capacity's bytes, which the in-place append keeps above the length. A buffer that cannot be
// had traps with "trap: out of memory", as the VM does; so does a missing allocator.
#include <initializer_list>

#include "arm64/emit.h"
#include "arm64/encode.h"
#include "arm64/frame.h"
#include "arm64/homes.h"
#include "tac/tac.h"

namespace {

constexpr u32 kTrapLineMax = 64;

u32 rt_fn(const AFnCtx *ctx, const char *name, u32 len) { return a_find_rt_fn(ctx->mod, name, len); }
u32 alloc_fn(const AFnCtx *ctx) { return rt_fn(ctx, "rt_alloc", 8); }
u32 free_fn(const AFnCtx *ctx) { return rt_fn(ctx, "rt_free", 7); }

void ldr(ABuf *b, u32 t, u32 n, u32 off) { emit32(b, a_ls_uimm(A_LDRX, 8, t, n, off)); }
void str(ABuf *b, u32 t, u32 n, u32 off) { emit32(b, a_ls_uimm(A_STRX, 8, t, n, off)); }
void mov(ABuf *b, u32 d, u32 n) { emit32(b, a_mov(d, n)); }
void land(ABuf *b, std::initializer_list<u32> branches) {
    for (u32 at : branches) a64_patch_branch(b, at, b->len);
}

// loop: cbz x2, out; ldrb w9, [xs], #1; strb w9, [xd], #1; sub x2, x2, #1; b loop; out.
void copy_loop(ABuf *b, u32 s, u32 d) {
    u32 loop = b->len;
    u32 out = emit_cbz(b, 2);
    emit32(b, a_ls_post(A_LDRB, 9, s, 1));
    emit32(b, a_ls_post(A_STRB, 9, d, 1));
    emit32(b, a_addsub_imm(true, false, false, 2, 2, 1));
    a64_patch_branch(b, emit_b(b), loop);
    land(b, {out});
}

// x0 = rt_alloc(x0), trapping on 0; a trap at once when the program has no allocator.
void alloc_checked(AFnCtx *ctx) {
    u32 f = alloc_fn(ctx);
    if (f == kTacNoIndex) {
        a_trap_line(ctx, ctx->oom_line);
        return;
    }
    emit_call_fn(ctx, f);
    u32 ok = emit_cbnz(ctx->code, 0);
    a_trap_line(ctx, ctx->oom_line);
    land(ctx->code, {ok});
}

void call_free(AFnCtx *ctx) {
    u32 f = free_fn(ctx);
    if (f != kTacNoIndex) emit_call_fn(ctx, f);
}

// An 8-byte cell of the instruction's own in the frame, which keeps a value across the calls of a
// sequence.
struct Cell {
    AFnCtx *ctx;
    i64 off;  // x29-relative
    explicit Cell(AFnCtx *c) : ctx(c), off(-i64(a_reserve_temp(c, 8, false))) {}
    void put(u32 r) const { emit_ls(ctx->code, A_STRX, 8, r, 29, off); }
    void get(u32 r) const { emit_ls(ctx->code, A_LDRX, 8, r, 29, off); }
};

// The address of a new 24-byte header of this instruction in the frame.
void header_addr(AFnCtx *ctx, u32 r, u64 depth) { a_frame_addr(ctx, r, depth); }

// x9 = (x2 | x3) >> 62: whether either length is 2^62 or more; with the carry of x5 = x2 + x3
// already tested, a length no string may have traps.
void check_lengths(AFnCtx *ctx) {
    ABuf *b = ctx->code;
    u32 overflow = emit_bcond(b, A_HS);
    emit32(b, a_logic_reg(1, false, false, 9, 2, 3));
    emit32(b, a_shift_imm(1, false, 9, 9, 62));
    u32 fine = emit_cbz(b, 9);
    land(b, {overflow});
    a_trap_line(ctx, ctx->length_line);
    land(b, {fine});
}

void heap_alloc(AFnCtx *ctx, const TacIns *in) {
    ABuf *b = ctx->code;
    if (in->a.kind == TAC_REG) ld(ctx, 0, u32(in->a.value));
    else emit_mov_imm(b, 0, in->x);
    u32 zero = emit_cbz(b, 0);
    alloc_checked(ctx);
    land(b, {zero});
    if (in->d != kTacNoReg) st(ctx, in->d, 0);
}

void heap_free(AFnCtx *ctx, const TacIns *in) {
    if (free_fn(ctx) == kTacNoIndex) return;
    ld_op(ctx, 0, in->a);
    u32 none = emit_cbz(ctx->code, 0);
    mov(ctx->code, 1, XZR);
    call_free(ctx);
    land(ctx->code, {none});
}

void string_copy(AFnCtx *ctx, const TacIns *in) {
    ABuf *b = ctx->code;
    u32 copy_fn = rt_fn(ctx, "rt_string_copy", 14);
    if (copy_fn != kTacNoIndex) {
        ld_op(ctx, 1, in->a);
        header_addr(ctx, 0, a_reserve_temp(ctx, 24, false));
        emit_call_fn(ctx, copy_fn);
        if (in->d != kTacNoReg) st(ctx, in->d, 0);
        return;
    }
    u64 owned_header = a_reserve_temp(ctx, 24, false);
    u64 shared_header = a_reserve_temp(ctx, 24, false);
    Cell length(ctx);
    ld_op(ctx, 0, in->a);
    u32 null = emit_cbz(b, 0);
    ldr(b, 1, 0, 16);
    mov(b, 10, 0);
    u32 unowned = emit_cbz(b, 1);
    ldr(b, 1, 10, 8);
    u32 empty = emit_cbz(b, 1);
    // An owned, non-empty text: a buffer of its own of exactly its length (and the NUL).
    emit32(b, a_shift_imm(1, false, 9, 1, 62));
    u32 fine = emit_cbz(b, 9);
    a_trap_line(ctx, ctx->oom_line);
    land(b, {fine});
    length.put(1);
    emit32(b, a_addsub_imm(false, false, false, 0, 1, 1));
    alloc_checked(ctx);
    ld_op(ctx, 10, in->a);
    length.get(2);
    ldr(b, 1, 10, 0);
    mov(b, 3, 0);
    copy_loop(b, 1, 0);
    emit32(b, a_ls_uimm(A_STRB, 1, XZR, 0, 0));
    header_addr(ctx, 0, owned_header);
    str(b, 3, 0, 0);
    length.get(1);
    str(b, 1, 0, 8);
    str(b, 1, 0, 16);
    u32 done = emit_b(b);
    // Unowned or empty: the same bytes, owned by no one.
    land(b, {unowned, empty});
    header_addr(ctx, 0, shared_header);
    ldr(b, 1, 10, 0);
    str(b, 1, 0, 0);
    ldr(b, 1, 10, 8);
    str(b, 1, 0, 8);
    str(b, XZR, 0, 16);
    land(b, {null, done});
    if (in->d != kTacNoReg) st(ctx, in->d, 0);
}

void string_drop(AFnCtx *ctx, const TacIns *in) {
    ABuf *b = ctx->code;
    u32 drop = rt_fn(ctx, "rt_string_drop", 14);
    ld_op(ctx, 0, in->a);
    if (drop != kTacNoIndex) {
        emit_call_fn(ctx, drop);
        return;
    }
    // The owned bytes go back to rt_free and the string is left empty, as the runtime's drop
    // leaves it.
    u32 none = emit_cbz(b, 0);
    ldr(b, 1, 0, 16);
    emit32(b, a_addsub_imm(true, true, false, XZR, 1, 0));
    u32 unowned = emit_bcond(b, A_LE);
    ldr(b, 0, 0, 0);
    call_free(ctx);
    land(b, {unowned});
    ld_op(ctx, 0, in->a);
    emit32(b, a_ldstp(false, false, 2, 0, XZR, XZR, 0, 0));
    str(b, XZR, 0, 16);
    land(b, {none});
}

void string_concat(AFnCtx *ctx, const TacIns *in) {
    ABuf *b = ctx->code;
    u64 header = a_reserve_temp(ctx, 24, false);
    Cell buffer(ctx);
    u32 spare = in->x;
    ld_op(ctx, 0, in->a);
    u32 null_a = emit_cbz(b, 0);
    ld_op(ctx, 1, in->b);
    u32 null_b = emit_cbz(b, 1);
    ldr(b, 2, 0, 8);
    ldr(b, 3, 1, 8);
    emit32(b, a_addsub_reg(false, true, false, 5, 2, 3));
    check_lengths(ctx);
    mov(b, 0, 5);
    u32 empty = emit_cbz(b, 0);
    emit_add_off(b, 0, 0, i64(spare) + 1);
    alloc_checked(ctx);
    buffer.put(0);
    ld_op(ctx, 10, in->a);
    ldr(b, 1, 10, 0);
    ldr(b, 2, 10, 8);
    copy_loop(b, 1, 0);
    ld_op(ctx, 10, in->b);
    ldr(b, 1, 10, 0);
    ldr(b, 2, 10, 8);
    copy_loop(b, 1, 0);
    emit32(b, a_ls_uimm(A_STRB, 1, XZR, 0, 0));
    header_addr(ctx, 0, header);
    buffer.get(1);
    ld_op(ctx, 10, in->a);
    ldr(b, 2, 10, 8);
    ld_op(ctx, 11, in->b);
    ldr(b, 3, 11, 8);
    emit32(b, a_addsub_reg(false, false, false, 2, 2, 3));
    str(b, 1, 0, 0);
    str(b, 2, 0, 8);
    if (spare) emit_add_off(b, 2, 2, spare);
    str(b, 2, 0, 16);
    u32 done = emit_b(b);
    // Two empty strings: a fresh empty header.
    land(b, {empty});
    header_addr(ctx, 0, header);
    emit32(b, a_ldstp(false, false, 2, 0, XZR, XZR, 0, 0));
    str(b, XZR, 0, 16);
    u32 done2 = emit_b(b);
    land(b, {null_a, null_b});
    mov(b, 0, XZR);
    land(b, {done, done2});
    if (in->d != kTacNoReg) st(ctx, in->d, 0);
}

// x0 = the size of a grown buffer for a new length in x5 and the capacity in x4: the length and
// its NUL, or twice an owned capacity when that is more.
void grown_size(ABuf *b) {
    emit32(b, a_addsub_imm(false, false, false, 0, 5, 1));
    emit32(b, a_addsub_imm(true, true, false, XZR, 4, 0));
    u32 unowned = emit_bcond(b, A_LE);
    emit32(b, a_addsub_reg(false, false, false, 9, 4, 4));
    emit32(b, a_addsub_reg(true, true, false, XZR, 9, 0));
    emit32(b, a_csel(0, 9, 0, A_HI));
    land(b, {unowned});
}

void string_append(AFnCtx *ctx, const TacIns *in) {
    ABuf *b = ctx->code;
    Cell buffer(ctx);
    ld_op(ctx, 0, in->a);
    u32 null_a = emit_cbz(b, 0);
    ld_op(ctx, 1, in->b);
    u32 null_b = emit_cbz(b, 1);
    ldr(b, 2, 0, 8);
    ldr(b, 3, 1, 8);
    emit32(b, a_addsub_reg(false, true, false, 5, 2, 3));
    check_lengths(ctx);
    ldr(b, 4, 0, 16);
    emit32(b, a_addsub_reg(true, true, false, XZR, 5, 4));
    u32 in_place = emit_bcond(b, A_LT);
    // Grow: a new buffer, the old bytes and then b's copied in, and only then the old owned
    // buffer freed (b may be a itself).
    grown_size(b);
    alloc_checked(ctx);
    buffer.put(0);
    ld_op(ctx, 10, in->a);
    ldr(b, 1, 10, 0);
    ldr(b, 2, 10, 8);
    copy_loop(b, 1, 0);
    ld_op(ctx, 10, in->b);
    ldr(b, 1, 10, 0);
    ldr(b, 2, 10, 8);
    copy_loop(b, 1, 0);
    emit32(b, a_ls_uimm(A_STRB, 1, XZR, 0, 0));
    ld_op(ctx, 10, in->a);
    ldr(b, 1, 10, 16);
    emit32(b, a_addsub_imm(true, true, false, XZR, 1, 0));
    u32 unowned = emit_bcond(b, A_LE);
    ldr(b, 0, 10, 0);
    call_free(ctx);
    land(b, {unowned});
    ld_op(ctx, 10, in->a);
    ld_op(ctx, 11, in->b);
    ldr(b, 2, 10, 8);
    ldr(b, 3, 11, 8);
    ldr(b, 4, 10, 16);
    emit32(b, a_addsub_reg(false, false, false, 5, 2, 3));
    grown_size(b);
    str(b, 0, 10, 16);
    str(b, 5, 10, 8);
    buffer.get(0);
    str(b, 0, 10, 0);
    mov(b, 0, 10);
    u32 done = emit_b(b);
    // In place: b's bytes after a's, the NUL, the new length.
    land(b, {in_place});
    ldr(b, 1, 0, 0);
    emit32(b, a_addsub_reg(false, false, false, 3, 1, 2));
    ld_op(ctx, 10, in->b);
    ldr(b, 1, 10, 0);
    ldr(b, 2, 10, 8);
    copy_loop(b, 1, 3);
    emit32(b, a_ls_uimm(A_STRB, 1, XZR, 3, 0));
    ld_op(ctx, 10, in->a);
    str(b, 5, 10, 8);
    mov(b, 0, 10);
    u32 done2 = emit_b(b);
    land(b, {null_a, null_b});
    mov(b, 0, XZR);
    land(b, {done, done2});
    if (in->d != kTacNoReg) st(ctx, in->d, 0);
}

void string_eq(AFnCtx *ctx, const TacIns *in) {
    ABuf *b = ctx->code;
    ld_op(ctx, 0, in->a);
    ld_op(ctx, 1, in->b);
    u32 eq_fn = rt_fn(ctx, "rt_string_eq", 12);
    if (eq_fn != kTacNoIndex) {
        emit_call_fn(ctx, eq_fn);
        if (in->d != kTacNoReg) st(ctx, in->d, 0);
        return;
    }
    u32 a_set = emit_cbnz(b, 0);
    emit32(b, a_addsub_reg(true, true, false, XZR, 1, XZR));
    emit32(b, a_cset(0, A_EQ));
    u32 end1 = emit_b(b);
    land(b, {a_set});
    u32 differ1 = emit_cbz(b, 1);
    ldr(b, 2, 0, 8);
    ldr(b, 3, 1, 8);
    emit32(b, a_addsub_reg(true, true, false, XZR, 2, 3));
    u32 differ2 = emit_bcond(b, A_NE);
    u32 equal1 = emit_cbz(b, 2);
    ldr(b, 4, 0, 0);
    ldr(b, 5, 1, 0);
    emit32(b, a_addsub_reg(true, true, false, XZR, 4, 5));
    u32 equal2 = emit_bcond(b, A_EQ);
    u32 loop = b->len;
    u32 equal3 = emit_cbz(b, 2);
    emit32(b, a_ls_post(A_LDRB, 9, 4, 1));
    emit32(b, a_ls_post(A_LDRB, 10, 5, 1));
    emit32(b, a_addsub_reg(true, true, false, XZR, 9, 10));
    u32 differ3 = emit_bcond(b, A_NE);
    emit32(b, a_addsub_imm(true, false, false, 2, 2, 1));
    a64_patch_branch(b, emit_b(b), loop);
    land(b, {differ1, differ2, differ3});
    mov(b, 0, XZR);
    u32 end2 = emit_b(b);
    land(b, {equal1, equal2, equal3});
    emit32(b, a_movw(2, false, 0, 1, 0));
    land(b, {end1, end2});
    if (in->d != kTacNoReg) st(ctx, in->d, 0);
}

void int_to_str(AFnCtx *ctx, const TacIns *in) {
    ABuf *b = ctx->code;
    bool is_unsigned = in->x & 1, in_frame = in->x & 2;
    if (in_frame) {
        a_frame_addr(ctx, 0, a_reserve_temp(ctx, 24, false));
    } else {
        emit_mov_imm(b, 0, 21);
        alloc_checked(ctx);
    }
    u64 header = a_reserve_temp(ctx, 24, false);
    mov(b, 3, 0);
    ld_op(ctx, 10, in->a);
    u32 nonzero = emit_cbnz(b, 10);
    emit_mov_imm(b, 9, '0');
    emit32(b, a_ls_uimm(A_STRB, 1, 9, 3, 0));
    emit_mov_imm(b, 1, 1);
    emit32(b, a_addsub_imm(false, false, false, 3, 3, 1));
    u32 finish = emit_b(b);
    land(b, {nonzero});
    mov(b, 4, XZR);
    if (!is_unsigned) {
        emit32(b, a_addsub_reg(true, true, false, XZR, 10, XZR));
        u32 positive = emit_bcond(b, A_GE);
        emit32(b, a_addsub_reg(true, false, false, 10, XZR, 10));
        emit_mov_imm(b, 4, 1);
        land(b, {positive});
    }
    emit32(b, a_addsub_imm(false, false, false, 5, 3, 20));
    mov(b, 0, 10);
    emit_mov_imm(b, 1, 10);
    u32 loop = b->len;
    emit32(b, a_addsub_imm(true, false, false, 5, 5, 1));
    emit32(b, a_div(true, false, 2, 0, 1));
    emit32(b, a_madd(true, false, 9, 2, 1, 0));
    emit32(b, a_addsub_imm(false, false, false, 9, 9, '0'));
    emit32(b, a_ls_uimm(A_STRB, 1, 9, 5, 0));
    mov(b, 0, 2);
    u32 again = b->len;
    emit32(b, a_cbz(true, false, 0, 0));
    a64_patch_branch(b, again, loop);
    u32 no_sign = emit_cbz(b, 4);
    emit32(b, a_addsub_imm(true, false, false, 5, 5, 1));
    emit_mov_imm(b, 9, '-');
    emit32(b, a_ls_uimm(A_STRB, 1, 9, 5, 0));
    land(b, {no_sign});
    emit32(b, a_addsub_imm(false, false, false, 1, 3, 20));
    emit32(b, a_addsub_reg(true, false, false, 1, 1, 5));
    mov(b, 2, 1);
    copy_loop(b, 5, 3);
    land(b, {finish});
    emit32(b, a_addsub_reg(true, false, false, 3, 3, 1));
    emit32(b, a_ls_reg(A_STRB, XZR, 3, 1));
    header_addr(ctx, 0, header);
    str(b, 3, 0, 0);
    str(b, 1, 0, 8);
    str(b, in_frame ? XZR : 1, 0, 16);
    if (in->d != kTacNoReg) st(ctx, in->d, 0);
}

void string_build(AFnCtx *ctx, const TacIns *in) {
    u32 build = rt_fn(ctx, "rt_string_build", 15);
    if (build == kTacNoIndex) {
        a_trap_line(ctx, ctx->oom_line);
        return;
    }
    u32 word = (in->x & 0x80000000u) | ((in->x << 16) & 0x7FFF0000u) | (u32(in->b.value) & 0xFFFF);
    ld(ctx, 0, in->c);
    ld_op(ctx, 1, in->a);
    emit_mov_imm(ctx->code, 2, word);
    emit_call_fn(ctx, build);
    if (in->d != kTacNoReg) st(ctx, in->d, 0);
}

}  // namespace

void a_trap_line(AFnCtx *ctx, u32 line) {
    ABuf *b = ctx->code;
    if (ctx->trap_fn == kTacNoIndex || line >= ctx->mod->string_count) {
        emit32(b, a_brk(0));
        return;
    }
    add_fixup(ctx, A_FIX_STRING, emit_adrp(b, 0), line);
    emit32(b, a_addsub_imm(false, false, false, 0, 0, 0));
    u32 len = tac_module_string_len(ctx->mod, line);
    emit_mov_imm(b, 1, len < kTrapLineMax ? len : kTrapLineMax);
    emit_call_fn(ctx, ctx->trap_fn);
}

void emit_string_op(AFnCtx *ctx, const TacIns *in) {
    switch (in->op) {
    case TAC_HEAP_ALLOC: heap_alloc(ctx, in); break;
    case TAC_HEAP_FREE: heap_free(ctx, in); break;
    case TAC_STRING_COPY: string_copy(ctx, in); break;
    case TAC_STRING_DROP: string_drop(ctx, in); break;
    case TAC_STRING_CONCAT: string_concat(ctx, in); break;
    case TAC_STRING_APPEND: string_append(ctx, in); break;
    case TAC_STRING_EQ: string_eq(ctx, in); break;
    case TAC_INT_TO_STR: int_to_str(ctx, in); break;
    default: string_build(ctx, in); break;
    }
}
