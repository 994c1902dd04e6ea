// The heap and string operations. Each calls the module function of its name ("rt_alloc",
// "rt_free", "rt_string_copy", "rt_string_drop", "rt_string_eq", "rt_string_build") when the
// module has one, else runs an inline sequence. A string value is the address of a 24-byte
// header {text, length, capacity}; a capacity of 0 or less owns no text. New texts are one
// byte longer than their length and end in a zero byte, as the VM's are; a block the allocator
// refuses ends the program with the VM's out-of-memory trap.
#include <cstring>
#include <initializer_list>

#include "front/targets.h"
#include "x64/emit.h"
#include "x64/encode.h"
#include "x64/frame.h"
#include "x64/homes.h"

namespace {

constexpr char kOutOfMemory[] = "trap: out of memory\n";

void put(XBuf *b, std::initializer_list<u8> bytes) {
    for (u8 v : bytes) emit8(b, v);
}

// The first three integer argument registers of the target's convention.
u32 arg_reg(const XFnCtx *ctx, u32 i) {
    static const u32 win64[3] = {RCX, RDX, R8};
    static const u32 sysv[3] = {RDI, RSI, RDX};
    return ctx->win64 ? win64[i] : sysv[i];
}

u32 rt_fn(const XFnCtx *ctx, const char *name) { return find_rt_fn(ctx->mod, name, u32(std::strlen(name))); }

// Register r64 = [base + disp] and [base + disp] = r64, disp8 or disp32.
void load(XBuf *b, u32 r, u32 base, i32 disp) {
    static const u8 mov[] = {0x8B};
    xm(b, false, true, false, mov, 1, r, XMem{i32(base), -1, 1, disp});
}
void store(XBuf *b, u32 base, i32 disp, u32 r) {
    static const u8 mov[] = {0x89};
    xm(b, false, true, false, mov, 1, r, XMem{i32(base), -1, 1, disp});
}
void lea(XBuf *b, u32 r, u32 base, i32 disp) {
    static const u8 op[] = {0x8D};
    xm(b, false, true, false, op, 1, r, XMem{i32(base), -1, 1, disp});
}
// add r, c for any 64-bit c.
void add_imm(XBuf *b, u32 r, u64 c) {
    if (c <= 0x7FFFFFFF) {
        emit_rex_w(b, 0, r);
        emit8(b, 0x81);
        emit_modrm(b, 3, 0, r);
        emit32(b, u32(c));
        return;
    }
    emit_mov_reg_imm64(b, R11, c);
    emit_rex_w(b, R11, r);
    emit8(b, 0x01);
    emit_modrm(b, 3, R11, r);
}

// A 24-byte temporary of the frame for this instruction; its rbp-relative displacement.
i32 temp24(XFnCtx *ctx) {
    ctx->temp_cursor += 24;
    return -i32(ctx->temp_cursor + ctx->slot_end);
}

// After a call of the allocator (rax the block): a null block traps with the VM's text unless
// the size was zero (the register size_reg, when given, holds it after a reload).
void oom_check(XFnCtx *ctx, const TacOperand *size) {
    XBuf *b = ctx->code;
    emit_test_rax_rax(b);
    u32 ok = emit_jump8(b, 0x75);  // jnz ok
    u32 zero = 0;
    if (size) {
        ld(ctx, RCX, u32(size->value));
        put(b, {0x48, 0x85, 0xC9});  // test rcx, rcx
        zero = emit_jump8(b, 0x74);  // jz ok: a block of 0 bytes may be null
    }
    if (ctx->oom_handler != kTacNoIndex) {
        u32 r = arg_reg(ctx, 0);
        put(b, {u8(0x48 | (r >= 8 ? 4 : 0)), 0x8D, u8((r & 7) << 3 | 5)});  // lea r, [rip + disp32]
        add_fixup(ctx, X_FIX_STRING, b->len, ctx->oom_string);
        emit32(b, 0);
        emit_mov_imm(b, arg_reg(ctx, 1), sizeof kOutOfMemory - 1);
        emit_call_fn(ctx, ctx->oom_handler);
    }
    put(b, {0x0F, 0x0B});  // ud2: the handler does not return
    land8(b, ok);
    if (size) land8(b, zero);
}

// rax = a new block of the size in the first argument register, or the trap.
void alloc_call(XFnCtx *ctx, u32 alloc) {
    emit_call_fn(ctx, alloc);
    oom_check(ctx, nullptr);
}

void heap_alloc(XFnCtx *ctx, const TacIns *in) {
    XBuf *b = ctx->code;
    auto size_into = [&](u32 r) {
        if (in->a.kind == TAC_REG) ld(ctx, r, u32(in->a.value));
        else emit_mov_imm(b, r, in->x);
    };
    const TacOperand *size = in->a.kind == TAC_REG ? &in->a : nullptr;
    bool check = size || in->x != 0;
    u32 alloc = rt_fn(ctx, "rt_alloc");
    if (alloc != kTacNoIndex) {
        size_into(arg_reg(ctx, 0));
        emit_call_fn(ctx, alloc);
        if (check) oom_check(ctx, size);
    } else {
        u32 heap = ctx->win64 ? rt_fn(ctx, "GetProcessHeap") : kTacNoIndex;
        u32 heap_alloc = ctx->win64 ? rt_fn(ctx, "HeapAlloc") : kTacNoIndex;
        if (heap != kTacNoIndex && heap_alloc != kTacNoIndex) {
            emit_call_fn(ctx, heap);
            emit_mov_reg_reg(b, RCX, RAX);
            emit_mov_imm(b, RDX, 8);  // HEAP_ZERO_MEMORY
            size_into(R8);
            emit_call_fn(ctx, heap_alloc);
            if (check) oom_check(ctx, size);
        } else {
            put(b, {0x31, 0xC0});  // no allocator: the block is null
        }
    }
    if (in->d != kTacNoReg) st(ctx, in->d, RAX);
}

void heap_free(XFnCtx *ctx, const TacIns *in) {
    XBuf *b = ctx->code;
    u32 free_fn = rt_fn(ctx, "rt_free");
    if (free_fn == kTacNoIndex) return;
    ld_op(ctx, RAX, in->a);
    emit_test_rax_rax(b);
    u32 skip = emit_jump8(b, 0x74);  // jz skip
    emit_mov_reg_reg(b, arg_reg(ctx, 0), RAX);
    emit_mov_reg_imm64(b, arg_reg(ctx, 1), 0);
    emit_call_fn(ctx, free_fn);
    land8(b, skip);
}

// Without "rt_string_drop": an owned text goes back to "rt_free", and the header is left
// empty, as the runtime's drop leaves it, so that a second drop frees nothing.
void string_drop_inline(XFnCtx *ctx, const TacIns *in) {
    XBuf *b = ctx->code;
    ld_op(ctx, RAX, in->a);
    emit_test_rax_rax(b);
    u32 null_end = emit_jz_rel32(b);
    put(b, {0x48, 0x8B, 0x48, 0x10});  // mov rcx, [rax + 16]
    put(b, {0x48, 0x85, 0xC9});        // test rcx, rcx
    u32 borrowed = x_jcc32(b, 0x8E);   // jle: a capacity of 0 or less owns no text
    put(b, {0x4C, 0x8B, 0x18});        // mov r11, [rax]
    u32 free_fn = rt_fn(ctx, "rt_free");
    if (free_fn != kTacNoIndex) {
        if (ctx->win64) {
            emit_mov_reg_reg(b, RCX, R11);
            ld_op(ctx, RAX, in->a);
            put(b, {0x48, 0x8B, 0x50, 0x10});  // mov rdx, [rax + 16]
        } else {
            emit_mov_reg_reg(b, RDI, R11);
            emit_mov_reg_reg(b, RSI, RCX);
        }
        emit_call_fn(ctx, free_fn);
    }
    land32(b, borrowed);
    ld_op(ctx, RAX, in->a);
    put(b, {0x31, 0xC9});              // xor ecx, ecx
    put(b, {0x48, 0x89, 0x08});        // mov [rax], rcx
    put(b, {0x48, 0x89, 0x48, 0x08});  // mov [rax + 8], rcx
    put(b, {0x48, 0x89, 0x48, 0x10});  // mov [rax + 16], rcx
    land32(b, null_end);
}

// The header at [rbp + disp] = {rax, length in rcx, capacity in r}; rax = its address.
void fill_header(XBuf *b, i32 disp, u32 cap) {
    lea(b, RDX, RBP, disp);
    store(b, RDX, 0, RAX);
    store(b, RDX, 8, RCX);
    store(b, RDX, 16, cap);
    emit_mov_reg_reg(b, RAX, RDX);
}

void string_copy(XFnCtx *ctx, const TacIns *in) {
    XBuf *b = ctx->code;
    u32 copy_fn = rt_fn(ctx, "rt_string_copy");
    if (copy_fn != kTacNoIndex) {
        ld_op(ctx, arg_reg(ctx, 1), in->a);
        lea(b, arg_reg(ctx, 0), RBP, temp24(ctx));
        emit_call_fn(ctx, copy_fn);
        if (in->d != kTacNoReg) st(ctx, in->d, RAX);
        return;
    }
    ld_op(ctx, RAX, in->a);
    emit_test_rax_rax(b);
    u32 null_end = emit_jz_rel32(b);
    emit_mov_reg_reg(b, R11, RAX);
    put(b, {0x49, 0x8B, 0x4B, 0x10, 0x48, 0x85, 0xC9});  // mov rcx, [r11 + 16]; test rcx, rcx
    u32 share1 = emit_jz_rel32(b);                        // no capacity: the text is shared
    put(b, {0x49, 0x8B, 0x4B, 0x08, 0x48, 0x85, 0xC9});  // mov rcx, [r11 + 8]; test rcx, rcx
    u32 share2 = emit_jz_rel32(b);                        // empty: nothing to copy
    lea(b, arg_reg(ctx, 0), RCX, 1);
    alloc_call(ctx, rt_fn(ctx, "rt_alloc"));
    ld_op(ctx, R11, in->a);
    put(b, {0x48, 0x89, 0xC7, 0x49, 0x8B, 0x33, 0x49, 0x8B, 0x4B, 0x08});  // mov rdi, rax; mov rsi, [r11]; mov rcx, [r11 + 8]
    put(b, {0xF3, 0xA4, 0xC6, 0x07, 0x00});                              // rep movsb; mov byte [rdi], 0
    load(b, RCX, R11, 8);
    fill_header(b, temp24(ctx), RCX);
    u32 done = emit_jmp_rel32(b);
    land32(b, share1);
    land32(b, share2);
    i32 shared = temp24(ctx);
    lea(b, RDX, RBP, shared);
    load(b, RAX, R11, 0);
    store(b, RDX, 0, RAX);
    load(b, RAX, R11, 8);
    store(b, RDX, 8, RAX);
    put(b, {0x31, 0xC0});  // xor eax, eax
    store(b, RDX, 16, RAX);
    emit_mov_reg_reg(b, RAX, RDX);
    u32 done2 = emit_jmp_rel32(b);
    land32(b, null_end);
    put(b, {0x31, 0xC0});
    land32(b, done);
    land32(b, done2);
    if (in->d != kTacNoReg) st(ctx, in->d, RAX);
}

void string_concat(XFnCtx *ctx, const TacIns *in) {
    XBuf *b = ctx->code;
    i32 header = temp24(ctx);
    ld_op(ctx, RAX, in->a);
    emit_test_rax_rax(b);
    u32 null1 = emit_jz_rel32(b);
    ld_op(ctx, RCX, in->b);
    put(b, {0x48, 0x85, 0xC9});  // test rcx, rcx
    u32 null2 = emit_jz_rel32(b);
    put(b, {0x48, 0x8B, 0x40, 0x08, 0x48, 0x03, 0x41, 0x08});  // mov rax, [rax + 8]; add rax, [rcx + 8]
    emit_test_rax_rax(b);
    u32 empty = emit_jz_rel32(b);
    // A block for the bytes, the room the extra word asks for and the closing zero.
    emit_mov_reg_reg(b, arg_reg(ctx, 0), RAX);
    add_imm(b, arg_reg(ctx, 0), u64(in->x) + 1);
    alloc_call(ctx, rt_fn(ctx, "rt_alloc"));
    emit_mov_reg_reg(b, RDI, RAX);
    for (const TacOperand *part : {&in->a, &in->b}) {
        ld_op(ctx, R11, *part);
        put(b, {0x49, 0x8B, 0x33, 0x49, 0x8B, 0x4B, 0x08, 0xF3, 0xA4});  // mov rsi, [r11]; mov rcx, [r11 + 8]; rep movsb
    }
    put(b, {0xC6, 0x07, 0x00});  // mov byte [rdi], 0
    ld_op(ctx, R11, in->a);
    load(b, RCX, R11, 8);
    ld_op(ctx, R11, in->b);
    put(b, {0x49, 0x03, 0x4B, 0x08});  // add rcx, [r11 + 8]
    emit_mov_reg_reg(b, R8, RCX);
    add_imm(b, R8, in->x);
    fill_header(b, header, R8);
    u32 done = emit_jmp_rel32(b);
    land32(b, empty);
    put(b, {0x31, 0xC0, 0x31, 0xC9});  // xor eax, eax; xor ecx, ecx
    fill_header(b, header, RCX);
    u32 done2 = emit_jmp_rel32(b);
    land32(b, null1);
    land32(b, null2);
    put(b, {0x31, 0xC0});
    land32(b, done);
    land32(b, done2);
    if (in->d != kTacNoReg) st(ctx, in->d, RAX);
}

// a's header is updated in place: the bytes of b go after its own while the capacity leaves
// room for the closing zero; else a new block of twice the capacity (at least the new length
// and its zero) takes both, and an owned old block is freed once b's bytes (which may be a's
// own) are copied.
void string_append(XFnCtx *ctx, const TacIns *in) {
    XBuf *b = ctx->code;
    ld_op(ctx, RAX, in->a);
    emit_test_rax_rax(b);
    u32 null1 = emit_jz_rel32(b);
    ld_op(ctx, RCX, in->b);
    put(b, {0x48, 0x85, 0xC9});
    u32 null2 = emit_jz_rel32(b);
    emit_mov_reg_reg(b, R11, RAX);
    // r8 = the new length; rdx = the capacity.
    put(b, {0x4D, 0x8B, 0x43, 0x08, 0x4C, 0x03, 0x41, 0x08, 0x49, 0x8B, 0x53, 0x10});
    put(b, {0x4C, 0x39, 0xC2});     // cmp rdx, r8
    u32 fits = x_jcc32(b, 0x8F);    // jg Lfits: length < capacity
    // r10 = the new capacity: the length and its zero, or twice an owned capacity below 2^62
    // when that is more.
    auto new_capacity = [&] {
        put(b, {0x4D, 0x8D, 0x50, 0x01});  // lea r10, [r8 + 1]
        put(b, {0x48, 0x85, 0xD2});        // test rdx, rdx
        u32 keep1 = emit_jump8(b, 0x7E);   // jle
        put(b, {0x49, 0x89, 0xD1, 0x49, 0xC1, 0xE9, 0x3E});  // mov r9, rdx; shr r9, 62
        u32 keep2 = emit_jump8(b, 0x75);   // jnz
        put(b, {0x48, 0x01, 0xD2, 0x4C, 0x39, 0xD2});  // add rdx, rdx; cmp rdx, r10
        u32 keep3 = emit_jump8(b, 0x76);   // jbe
        put(b, {0x49, 0x89, 0xD2});        // mov r10, rdx
        land8(b, keep1);
        land8(b, keep2);
        land8(b, keep3);
    };
    new_capacity();
    emit_mov_reg_reg(b, arg_reg(ctx, 0), R10);
    alloc_call(ctx, rt_fn(ctx, "rt_alloc"));
    emit_mov_reg_reg(b, RDI, RAX);
    ld_op(ctx, R11, in->a);
    put(b, {0x49, 0x8B, 0x33, 0x49, 0x8B, 0x4B, 0x08, 0xF3, 0xA4});  // a's bytes
    ld_op(ctx, RCX, in->b);
    put(b, {0x48, 0x8B, 0x31, 0x48, 0x8B, 0x49, 0x08, 0xF3, 0xA4});  // mov rsi, [rcx]; mov rcx, [rcx + 8]; rep movsb
    put(b, {0xC6, 0x07, 0x00});
    // The header takes the new block; the old one goes after.
    ld_op(ctx, R11, in->a);
    ld_op(ctx, RCX, in->b);
    put(b, {0x4D, 0x8B, 0x43, 0x08, 0x4C, 0x03, 0x41, 0x08, 0x49, 0x8B, 0x53, 0x10});  // r8, rdx as above
    new_capacity();
    u32 free_fn = rt_fn(ctx, "rt_free");
    load(b, R9, R11, 0);  // the old text and capacity
    load(b, RCX, R11, 16);
    store(b, R11, 0, RAX);
    store(b, R11, 8, R8);
    store(b, R11, 16, R10);
    if (free_fn != kTacNoIndex) {
        put(b, {0x48, 0x85, 0xC9});       // test rcx, rcx
        u32 owned = emit_jump8(b, 0x7E);  // jle: the old text was not owned
        emit_mov_reg_reg(b, arg_reg(ctx, 1), RCX);
        emit_mov_reg_reg(b, arg_reg(ctx, 0), R9);
        emit_call_fn(ctx, free_fn);
        land8(b, owned);
    }
    ld_op(ctx, RAX, in->a);
    u32 done = emit_jmp_rel32(b);
    land32(b, fits);
    // r11 = a, rcx = b, r8 = the new length.
    put(b, {0x49, 0x8B, 0x3B, 0x49, 0x03, 0x7B, 0x08});              // mov rdi, [r11]; add rdi, [r11 + 8]
    put(b, {0x48, 0x8B, 0x31, 0x48, 0x8B, 0x49, 0x08, 0xF3, 0xA4});  // b's bytes
    put(b, {0xC6, 0x07, 0x00});
    store(b, R11, 8, R8);
    emit_mov_reg_reg(b, RAX, R11);
    u32 done2 = emit_jmp_rel32(b);
    land32(b, null1);
    land32(b, null2);
    put(b, {0x31, 0xC0});
    land32(b, done);
    land32(b, done2);
    if (in->d != kTacNoReg) st(ctx, in->d, RAX);
}

void string_eq(XFnCtx *ctx, const TacIns *in) {
    XBuf *b = ctx->code;
    u32 eq_fn = rt_fn(ctx, "rt_string_eq");
    if (eq_fn != kTacNoIndex) {
        ld_op(ctx, arg_reg(ctx, 0), in->a);
        ld_op(ctx, arg_reg(ctx, 1), in->b);
        emit_call_fn(ctx, eq_fn);
        if (in->d != kTacNoReg) st(ctx, in->d, RAX);
        return;
    }
    ld_op(ctx, RAX, in->a);
    ld_op(ctx, RCX, in->b);
    emit_test_rax_rax(b);
    u32 a_set = emit_jump8(b, 0x75);  // jnz
    // A null string equals only another.
    put(b, {0x48, 0x85, 0xC9, 0x0F, 0x94, 0xC0});  // test rcx, rcx; sete al
    u32 done = emit_jump8(b, 0xEB);
    land8(b, a_set);
    put(b, {0x48, 0x85, 0xC9});  // test rcx, rcx
    u32 zero1 = emit_jump8(b, 0x74);
    put(b, {0x48, 0x8B, 0x50, 0x08, 0x48, 0x3B, 0x51, 0x08});  // mov rdx, [rax + 8]; cmp rdx, [rcx + 8]
    u32 zero2 = emit_jump8(b, 0x75);
    put(b, {0x48, 0x85, 0xD2});  // test rdx, rdx
    u32 one1 = emit_jump8(b, 0x74);
    put(b, {0x48, 0x8B, 0x30, 0x48, 0x8B, 0x39, 0x48, 0x39, 0xFE});  // mov rsi, [rax]; mov rdi, [rcx]; cmp rsi, rdi
    u32 one2 = emit_jump8(b, 0x74);
    put(b, {0x48, 0x89, 0xD1, 0xF3, 0xA6, 0x0F, 0x94, 0xC0});  // mov rcx, rdx; repe cmpsb; sete al
    u32 done2 = emit_jump8(b, 0xEB);
    land8(b, zero1);
    land8(b, zero2);
    put(b, {0x31, 0xC0});  // xor eax, eax
    u32 done3 = emit_jump8(b, 0xEB);
    land8(b, one1);
    land8(b, one2);
    put(b, {0xB0, 0x01});  // mov al, 1
    land8(b, done);
    land8(b, done2);
    land8(b, done3);
    emit_movzx_rax_al(b);
    if (in->d != kTacNoReg) st(ctx, in->d, RAX);
}

// Decimal text of a 64-bit value (bit 0 of x: unsigned), into a block of 21 bytes or, with
// bit 1, a buffer of the frame (the header then owns nothing).
void int_to_str(XFnCtx *ctx, const TacIns *in) {
    XBuf *b = ctx->code;
    bool in_frame = in->x & 2;
    if (in_frame) {
        lea(b, RAX, RBP, temp24(ctx));
    } else {
        emit_mov_imm(b, arg_reg(ctx, 0), 21);
        alloc_call(ctx, rt_fn(ctx, "rt_alloc"));
    }
    emit_mov_reg_reg(b, RDI, RAX);
    ld_op(ctx, R11, in->a);
    put(b, {0x45, 0x31, 0xC0});  // xor r8d, r8d: the sign
    put(b, {0x4D, 0x85, 0xDB});  // test r11, r11
    u32 nonzero = emit_jump8(b, 0x75);
    put(b, {0xC6, 0x07, 0x30, 0xB9, 0x01, 0x00, 0x00, 0x00});  // mov byte [rdi], '0'; mov ecx, 1
    u32 done = emit_jmp_rel32(b);
    land8(b, nonzero);
    if (!(in->x & 1)) {
        u32 positive = emit_jump8(b, 0x79);  // jns (the flags of test r11, r11)
        put(b, {0x49, 0xF7, 0xDB, 0x41, 0xB0, 0x01});  // neg r11; mov r8b, 1
        land8(b, positive);
    }
    put(b, {0x48, 0x8D, 0x77, 0x14});  // lea rsi, [rdi + 20]
    // Digits from the last: neg of the most negative value leaves it, and the unsigned division
    // by 10 gives the digits of 2^63.
    u32 loop = b->len;
    put(b, {0x48, 0xFF, 0xCE});  // dec rsi
    emit_mov_reg_imm64(b, RAX, 0xCCCCCCCCCCCCCCCDull);
    put(b, {0x49, 0xF7, 0xE3, 0x48, 0xC1, 0xEA, 0x03});  // mul r11; shr rdx, 3
    put(b, {0x48, 0x8D, 0x0C, 0x92, 0x48, 0x01, 0xC9});  // lea rcx, [rdx + rdx * 4]; add rcx, rcx
    put(b, {0x49, 0x29, 0xCB, 0x41, 0x80, 0xC3, 0x30});  // sub r11, rcx; add r11b, '0'
    put(b, {0x44, 0x88, 0x1E, 0x49, 0x89, 0xD3, 0x4D, 0x85, 0xDB});  // mov [rsi], r11b; mov r11, rdx; test r11, r11
    u32 back = x_jcc32(b, 0x85);
    patch32(b, back, loop - (back + 4));
    put(b, {0x45, 0x84, 0xC0});  // test r8b, r8b
    u32 no_sign = emit_jump8(b, 0x74);
    put(b, {0x48, 0xFF, 0xCE, 0xC6, 0x06, 0x2D});  // dec rsi; mov byte [rsi], '-'
    land8(b, no_sign);
    // The text to the start of the buffer.
    put(b, {0x48, 0x8D, 0x4F, 0x14, 0x48, 0x29, 0xF1});  // lea rcx, [rdi + 20]; sub rcx, rsi
    put(b, {0x49, 0x89, 0xC8, 0x49, 0x89, 0xFB, 0xF3, 0xA4});  // mov r8, rcx; mov r11, rdi; rep movsb
    put(b, {0x4C, 0x89, 0xC1, 0x4C, 0x89, 0xDF});  // mov rcx, r8; mov rdi, r11
    land32(b, done);
    put(b, {0xC6, 0x04, 0x0F, 0x00});  // mov byte [rdi + rcx], 0
    emit_mov_reg_reg(b, RAX, RDI);
    if (in_frame) put(b, {0x45, 0x31, 0xC0});  // xor r8d, r8d
    else emit_mov_reg_reg(b, R8, RCX);
    fill_header(b, temp24(ctx), R8);
    if (in->d != kTacNoReg) st(ctx, in->d, RAX);
}

void string_build(XFnCtx *ctx, const TacIns *in) {
    XBuf *b = ctx->code;
    u32 build = rt_fn(ctx, "rt_string_build");
    if (build == kTacNoIndex) {
        put(b, {0x0F, 0x0B});  // ud2: a run-time trap
        return;
    }
    u32 word = (in->x & 0x80000000u) | ((in->x << 16) & 0x7FFF0000u) | (u32(in->b.value) & 0xFFFF);
    ld(ctx, arg_reg(ctx, 0), in->c);
    ld_op(ctx, arg_reg(ctx, 1), in->a);
    emit_mov_imm(b, arg_reg(ctx, 2), word);
    emit_call_fn(ctx, build);
    if (in->d != kTacNoReg) st(ctx, in->d, RAX);
}

}  // namespace

bool x_needs_rt_alloc(const TacModule *m, const TacIns &in) {
    switch (in.op) {
    case TAC_STRING_COPY: return find_rt_fn(m, "rt_string_copy", 14) == kTacNoIndex;
    case TAC_STRING_CONCAT:
    case TAC_STRING_APPEND: return true;
    case TAC_INT_TO_STR: return !(in.x & 2);
    default: return false;
    }
}

bool x_allocates(const TacModule *m, const TacIns &in, i32 target) {
    if (in.op != TAC_HEAP_ALLOC) return x_needs_rt_alloc(m, in);
    if (find_rt_fn(m, "rt_alloc", 8) != kTacNoIndex) return true;
    bool win64 = target == TARGET_WIN64 || target == TARGET_UEFI;
    return win64 && find_rt_fn(m, "GetProcessHeap", 14) != kTacNoIndex && find_rt_fn(m, "HeapAlloc", 9) != kTacNoIndex;
}

void emit_heap_op(XFnCtx *ctx, const TacIns *in) {
    switch (in->op) {
    case TAC_HEAP_ALLOC: heap_alloc(ctx, in); break;
    case TAC_HEAP_FREE: heap_free(ctx, in); break;
    case TAC_STRING_COPY: string_copy(ctx, in); break;
    case TAC_STRING_CONCAT: string_concat(ctx, in); break;
    case TAC_STRING_APPEND: string_append(ctx, in); break;
    case TAC_STRING_EQ: string_eq(ctx, in); break;
    case TAC_INT_TO_STR: int_to_str(ctx, in); break;
    case TAC_STRING_DROP: {
        u32 drop = rt_fn(ctx, "rt_string_drop");
        if (drop == kTacNoIndex) {
            string_drop_inline(ctx, in);
            break;
        }
        ld_op(ctx, arg_reg(ctx, 0), in->a);
        emit_call_fn(ctx, drop);
        break;
    }
    default: string_build(ctx, in); break;
    }
}
