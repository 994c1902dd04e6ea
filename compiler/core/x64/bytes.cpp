// move_bytes and fill_bytes, inline: the destination in rdi, the source in rsi (or the byte
// pattern in rax), the count in rcx. From 64 bytes on the string instructions do the work;
// below, an 8-byte loop and a byte loop. A copy whose destination starts inside its source
// goes backwards, 8 bytes at a time from the top, then byte by byte.
#include <initializer_list>

#include "x64/emit.h"
#include "x64/encode.h"
#include "x64/homes.h"

namespace {

constexpr u32 kMaxJumps = 8;

void put(XBuf *b, std::initializer_list<u8> bytes) {
    for (u8 v : bytes) emit8(b, v);
}

struct Jumps {
    u32 at[kMaxJumps];
    u32 count = 0;
    void add(u32 field) {
        if (count < kMaxJumps) at[count++] = field;
    }
    void land(XBuf *b) {
        for (u32 i = 0; i < count; i++) land32(b, at[i]);
    }
};

// rdi = the destination, rcx = the count, rdx = operand a; then test rcx, rcx; jle End.
void operands(XFnCtx *ctx, const TacIns *in, Jumps *end) {
    XBuf *b = ctx->code;
    ld(ctx, RAX, in->d);
    ld_op(ctx, RDX, in->a);
    ld_op(ctx, RCX, in->b);
    put(b, {0x48, 0x89, 0xC7});  // mov rdi, rax
    put(b, {0x48, 0x85, 0xC9});  // test rcx, rcx
    end->add(x_jcc32(b, 0x8E));  // jle End: a count of 0 or less does nothing
}

}  // namespace

void x_small_forward(XBuf *b, bool fill, u32 *jumps, u32 *jump_count) {
    u32 l8 = b->len;
    put(b, {0x48, 0x83, 0xF9, 0x08});  // cmp rcx, 8
    u32 to_l1 = x_jcc32(b, 0x82);      // jb L1
    if (fill) {
        put(b, {0x48, 0x89, 0x07});  // mov [rdi], rax
    } else {
        put(b, {0x48, 0x8B, 0x06});        // mov rax, [rsi]
        put(b, {0x48, 0x89, 0x07});        // mov [rdi], rax
        put(b, {0x48, 0x83, 0xC6, 0x08});  // add rsi, 8
    }
    put(b, {0x48, 0x83, 0xC7, 0x08});  // add rdi, 8
    put(b, {0x48, 0x83, 0xE9, 0x08});  // sub rcx, 8
    x_jmp_back(b, l8);
    land32(b, to_l1);
    u32 l1 = b->len;
    put(b, {0x48, 0x85, 0xC9});  // test rcx, rcx
    jumps[(*jump_count)++] = x_jcc32(b, 0x84);  // jz End
    if (fill) {
        put(b, {0x88, 0x07});  // mov [rdi], al
    } else {
        put(b, {0x8A, 0x06});        // mov al, [rsi]
        put(b, {0x88, 0x07});        // mov [rdi], al
        put(b, {0x48, 0xFF, 0xC6});  // inc rsi
    }
    put(b, {0x48, 0xFF, 0xC7});  // inc rdi
    put(b, {0x48, 0xFF, 0xC9});  // dec rcx
    x_jmp_back(b, l1);
}

void emit_move_bytes(XFnCtx *ctx, const TacIns *in) {
    XBuf *b = ctx->code;
    Jumps end;
    operands(ctx, in, &end);
    put(b, {0x48, 0x89, 0xD6});  // mov rsi, rdx
    // Taken unsigned, destination - source is at least the count when the destination does
    // not start inside the source: a forward copy is safe.
    put(b, {0x48, 0x89, 0xF8, 0x48, 0x29, 0xF0, 0x48, 0x39, 0xC8});  // mov rax, rdi; sub rax, rsi; cmp rax, rcx
    u32 forward = x_jcc32(b, 0x83);                                 // jae Forward
    emit_test_rax_rax(b);
    end.add(x_jcc32(b, 0x84));  // jz End: the same address
    u32 b8 = b->len;
    put(b, {0x48, 0x83, 0xF9, 0x08});  // cmp rcx, 8
    u32 to_b1 = x_jcc32(b, 0x82);      // jb B1
    put(b, {0x48, 0x83, 0xE9, 0x08});  // sub rcx, 8
    put(b, {0x48, 0x8B, 0x04, 0x0E});  // mov rax, [rsi + rcx]
    put(b, {0x48, 0x89, 0x04, 0x0F});  // mov [rdi + rcx], rax
    x_jmp_back(b, b8);
    land32(b, to_b1);
    u32 b1 = b->len;
    put(b, {0x48, 0x85, 0xC9});  // test rcx, rcx
    end.add(x_jcc32(b, 0x84));   // jz End
    put(b, {0x48, 0xFF, 0xC9});  // dec rcx
    put(b, {0x8A, 0x04, 0x0E});  // mov al, [rsi + rcx]
    put(b, {0x88, 0x04, 0x0F});  // mov [rdi + rcx], al
    x_jmp_back(b, b1);
    land32(b, forward);
    put(b, {0x48, 0x83, 0xF9, 0x40});  // cmp rcx, 64
    u32 small = x_jcc32(b, 0x82);      // jb Small
    put(b, {0xF3, 0xA4});              // rep movsb
    end.add(emit_jmp_rel32(b));
    land32(b, small);
    x_small_forward(b, false, end.at, &end.count);
    end.land(b);
}

void emit_fill_bytes(XFnCtx *ctx, const TacIns *in) {
    XBuf *b = ctx->code;
    Jumps end;
    operands(ctx, in, &end);
    // The low byte of the value in every byte of rax.
    put(b, {0x48, 0x89, 0xD0, 0x0F, 0xB6, 0xC0, 0x49, 0xBB});  // mov rax, rdx; movzx eax, al; mov r11, imm64
    emit64(b, 0x0101010101010101ull);
    put(b, {0x49, 0x0F, 0xAF, 0xC3});  // imul rax, r11
    put(b, {0x48, 0x83, 0xF9, 0x40});  // cmp rcx, 64
    u32 small = x_jcc32(b, 0x82);      // jb Small
    put(b, {0xF3, 0xAA});              // rep stosb
    end.add(emit_jmp_rel32(b));
    land32(b, small);
    x_small_forward(b, true, end.at, &end.count);
    end.land(b);
}
