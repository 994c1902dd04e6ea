/*
 * Turns a function written as machine code into a TAC function with one block that holds a single
 * `asm` instruction. Each body flagged on the declaration goes through the AArch64 or x86-64
 * encoder, and its bytes and call sites are kept in a `TacAsm` record in the module's arena. The
 * record is attached to the function only after every flagged body has assembled.
 */
#include "lower/machine_code.h"

#include "asm/asm.h"
#include "front/src_paths.h"
#include "lower/driver.h"
#include "lower/emit.h"
#include "lower/lookup.h"
#include "lower/services.h"

namespace {

i32 lookup(void *user, const char *name, u32 len) { return lower_asm_lookup(static_cast<const TacModule *>(user), name, len); }

// One body: its code and its call sites, in the module's arena.
bool take_body(LowerCtx *ctx, TacAsmBody *body, u8 *code, u32 len, const u64 *refs, u32 ref_count) {
    body->code = code;
    body->len = len;
    if (!ref_count) return true;
    body->calls = vesk_arena_new_array<TacAsmCall>(ctx->tac->arena, ref_count);
    if (!body->calls) return false;
    for (u32 i = 0; i < ref_count; i++) body->calls[i] = TacAsmCall{asm_fn_ref_offset(refs[i]), u32(asm_fn_ref_fn(refs[i]))};
    body->call_count = ref_count;
    return true;
}

// A negative convention selects the AArch64 encoder; 0 and 1 are handed to the x86-64 encoder as
// its convention.
bool assemble(LowerCtx *ctx, AstFn *f, TacAsmBody *body, i32 convention) {
    u8 *code = nullptr;
    u32 len = 0, ref_count = 0;
    u64 *refs = nullptr;
    DiagPathFill fill{ctx->tac->paths, ctx->diag, ctx->diag_user};
    DiagFn diag = ctx->diag ? vesk_diag_fill_path : nullptr;
    bool ok = convention < 0 ? asm_a64_encode(ctx->tac->arena, f, lookup, ctx->tac, &code, &len, &refs, &ref_count, diag, &fill)
                             : asm_x64_encode(ctx->tac->arena, f, convention, lookup, ctx->tac, &code, &len, &refs, &ref_count,
                                              diag, &fill);
    if (!ok) return false;
    if (!take_body(ctx, body, code, len, refs, ref_count)) {
        lwr_error(ctx, f->pos, vesk_arena_oom_message());
        return false;
    }
    return true;
}

}  // namespace

void lwr_lower_machine_code_fn(LowerCtx *ctx, AstFn *f, u32 index) {
    TacFn *fn = &ctx->tac->fns[index];
    fn->ret = f->ret ? lwr_resolve_rtype(ctx, f->ret) : RT_VOID;
    TacAsm *a = vesk_arena_new<TacAsm>(ctx->tac->arena);
    if (!a) {
        lwr_error(ctx, f->pos, vesk_arena_oom_message());
        return;
    }
    a->bodies = f->asm_bodies;
    // The slots are fixed: 0 and 1 hold the x86-64 bodies by convention, 2 holds the AArch64 one.
    // A failure returns before the function is begun, so no record is attached and no block is
    // made; only the return type has been set.
    if ((f->asm_bodies & kAsmBodyA64) && !assemble(ctx, f, &a->body[2], -1)) return;
    if ((f->asm_bodies & kAsmBodyX64) && (!assemble(ctx, f, &a->body[0], 0) || !assemble(ctx, f, &a->body[1], 1))) return;
    lwr_begin_fn(ctx, index, f, nullptr);
    fn->asm_ = a;
    ctx->block = lwr_new_block(ctx);
    lwr_emit(ctx, tac_ins(TAC_ASM, kTacNoReg, tac_none(), tac_none(), 0), f->pos);
    ctx->ast_fn = nullptr;
    ctx->fn = nullptr;
}
