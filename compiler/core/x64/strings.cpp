// The heap and string operations that call the runtime: heap_alloc, heap_free, string_drop and
// string_build, each a call of the module function of its name ("rt_alloc", "rt_free",
// "rt_string_drop", "rt_string_build"), or its stand-in when that function is missing.
#include <initializer_list>

#include "x64/emit.h"
#include "x64/encode.h"
#include "x64/frame.h"
#include "x64/homes.h"

namespace {

void put(XBuf *b, std::initializer_list<u8> bytes) {
    for (u8 v : bytes) emit8(b, v);
}

// The first three integer argument registers of the target's convention.
u32 arg_reg(const XFnCtx *ctx, u32 i) {
    static const u32 win64[3] = {RCX, RDX, R8};
    static const u32 sysv[3] = {RDI, RSI, RDX};
    return ctx->win64 ? win64[i] : sysv[i];
}

u32 rt_fn(const XFnCtx *ctx, const char *name, u32 len) { return find_rt_fn(ctx->mod, name, len); }

void heap_alloc(XFnCtx *ctx, const TacIns *in) {
    XBuf *b = ctx->code;
    auto size_into = [&](u32 r) {
        if (in->a.kind == TAC_REG) ld(ctx, r, u32(in->a.value));
        else emit_mov_imm(b, r, in->x);
    };
    u32 alloc = rt_fn(ctx, "rt_alloc", 8);
    if (alloc != kTacNoIndex) {
        size_into(arg_reg(ctx, 0));
        emit_call_fn(ctx, alloc);
    } else {
        u32 heap = ctx->win64 ? rt_fn(ctx, "GetProcessHeap", 14) : kTacNoIndex;
        u32 heap_alloc = ctx->win64 ? rt_fn(ctx, "HeapAlloc", 9) : kTacNoIndex;
        if (heap != kTacNoIndex && heap_alloc != kTacNoIndex) {
            emit_call_fn(ctx, heap);
            emit_mov_reg_reg(b, RCX, RAX);
            emit_mov_imm(b, RDX, 8);  // HEAP_ZERO_MEMORY
            size_into(R8);
            emit_call_fn(ctx, heap_alloc);
        } else {
            put(b, {0x31, 0xC0});  // no allocator: the block is null
        }
    }
    if (in->d != kTacNoReg) st(ctx, in->d, RAX);
}

void heap_free(XFnCtx *ctx, const TacIns *in) {
    XBuf *b = ctx->code;
    u32 free_fn = rt_fn(ctx, "rt_free", 7);
    if (free_fn == kTacNoIndex) return;
    ld_op(ctx, RAX, in->a);
    emit_test_rax_rax(b);
    put(b, {0x74, 0x00});  // jz skip
    u32 skip = b->len;
    emit_mov_reg_reg(b, arg_reg(ctx, 0), RAX);
    emit_mov_reg_imm64(b, arg_reg(ctx, 1), 0);
    emit_call_fn(ctx, free_fn);
    // Three moves and a call: always a short jump.
    if (!b->failed) b->bytes[skip - 1] = u8(b->len - skip);
}

// Without "rt_string_drop": an owned text (capacity above 0) goes back to "rt_free", and the
// string is left empty, as the runtime's drop leaves it.
void string_drop_inline(XFnCtx *ctx, const TacIns *in) {
    XBuf *b = ctx->code;
    ld_op(ctx, RAX, in->a);
    emit_test_rax_rax(b);
    u32 null_end = emit_jz_rel32(b);
    put(b, {0x48, 0x8B, 0x48, 0x10});  // mov rcx, [rax + 16]
    put(b, {0x48, 0x85, 0xC9});        // test rcx, rcx
    u32 borrowed = x_jcc32(b, 0x8E);   // jle: a capacity of 0 or less owns no text
    put(b, {0x4C, 0x8B, 0x18});        // mov r11, [rax]
    u32 free_fn = rt_fn(ctx, "rt_free", 7);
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
    patch32(b, borrowed, b->len - (borrowed + 4));
    ld_op(ctx, RAX, in->a);
    put(b, {0x31, 0xC9});                    // xor ecx, ecx
    put(b, {0x48, 0x89, 0x08});              // mov [rax], rcx
    put(b, {0x48, 0x89, 0x48, 0x08});        // mov [rax + 8], rcx
    put(b, {0x48, 0x89, 0x48, 0x10});        // mov [rax + 16], rcx
    patch32(b, null_end, b->len - (null_end + 4));
}

}  // namespace

void emit_heap_op(XFnCtx *ctx, const TacIns *in) {
    XBuf *b = ctx->code;
    switch (in->op) {
    case TAC_HEAP_ALLOC: heap_alloc(ctx, in); break;
    case TAC_HEAP_FREE: heap_free(ctx, in); break;
    case TAC_STRING_DROP: {
        u32 drop = rt_fn(ctx, "rt_string_drop", 14);
        if (drop == kTacNoIndex) {
            string_drop_inline(ctx, in);
            break;
        }
        ld_op(ctx, arg_reg(ctx, 0), in->a);
        emit_call_fn(ctx, drop);
        break;
    }
    default: {  // string_build
        u32 build = rt_fn(ctx, "rt_string_build", 15);
        if (build == kTacNoIndex) {
            put(b, {0x0F, 0x0B});  // ud2: a run-time trap
            break;
        }
        u32 word = (in->x & 0x80000000u) | ((in->x << 16) & 0x7FFF0000u) | (u32(in->b.value) & 0xFFFF);
        ld(ctx, arg_reg(ctx, 0), in->c);
        ld_op(ctx, arg_reg(ctx, 1), in->a);
        emit_mov_imm(b, arg_reg(ctx, 2), word);
        emit_call_fn(ctx, build);
        if (in->d != kTacNoReg) st(ctx, in->d, RAX);
        break;
    }
    }
}
