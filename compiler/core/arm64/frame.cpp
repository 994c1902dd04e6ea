#include "arm64/frame.h"

#include <cstdlib>
#include <cstring>

#include "arm64/cabi.h"
#include "arm64/emit.h"
#include "arm64/encode.h"
#include "arm64/homes.h"
#include "arm64/plan.h"
#include "tac/fault_sites.h"

namespace {

constexpr u32 kPage = 4096;
// The largest frame the generator lays out: offsets stay far inside 32 bits.
constexpr u64 kFrameMax = 0x7FFF0000ull;

u64 align16(u64 v) { return (v + 15) & ~u64(15); }
u64 align8(u64 v) { return (v + 7) & ~u64(7); }

// The C signature a call passes through, or null.
const CabiSig *call_sig_of(const TacModule *m, const TacIns &in) {
    if (in.op == TAC_CALL && in.a.kind == TAC_IMM && in.a.value >= 0 && u64(in.a.value) < m->fns_count)
        return m->fns[in.a.value].cabi;
    if (in.op == TAC_CALL_IND && in.b.kind == TAC_IMM && in.b.value > 0 && u64(in.b.value) <= m->cabi_sig_count)
        return m->cabi_sigs[in.b.value - 1];
    return nullptr;
}

bool c_entry(const TacFn *fn) { return fn->cabi_entry && fn->cabi; }

// The frame quantities; false when the frame would not fit.
bool layout(AFnCtx *ctx) {
    const TacFn *fn = ctx->fn;
    const TacModule *m = ctx->mod;
    u64 N = u64(fn->regs) + fn->locals;
    if (N < 16) N = 16;
    // A plan gives slots only to the values that live in memory.
    if (ctx->plan) N = ctx->plan->slot_count;
    u64 A = 0, K = 0;
    for (u32 b = 0; b < fn->block_count; b++) {
        const TacBasicBlock &blk = fn->blocks[b];
        for (u32 k = 0; k < blk.count; k++) {
            const TacIns &in = blk.ins[k];
            switch (in.op) {
            case TAC_CALL:
            case TAC_CALL_IND: {
                if (in.x > K) K = in.x;
                // A two-word or struct result lands in bytes of the call's own.
                const CabiSig *sig = call_sig_of(m, in);
                if (sig) A += a64_cabi_result_bytes(sig) + 15;
                if (in.d != kTacNoReg && !sig && a_pair_call(m, &in)) A += 16 + 15;
                break;
            }
            case TAC_ALLOCA:
                if (in.a.kind == TAC_IMM && in.a.value >= 0) A += u64(in.a.value) + 15;
                break;
            // Headers, and a cell that keeps a value across the sequence's calls.
            case TAC_STRING_COPY: A += 48 + 8; break;
            case TAC_STRING_CONCAT: A += 24 + 8; break;
            case TAC_STRING_APPEND: A += 8; break;
            case TAC_INT_TO_STR: A += (in.x & 2) ? 48 : 24; break;
            default: break;
            }
            if (A > kFrameMax) return false;
        }
    }
    u64 P = 0;
    if (c_entry(fn))
        for (u32 i = 0; i < fn->cabi->params; i++)
            if (fn->cabi->param_types[i].kind == RT_STRUCT) P += align16(fn->cabi->param_types[i].size);
    u64 Q = K > 8 ? align16(8 * (K - 8)) : 0;
    u64 E = (c_entry(fn) ? 16 : 0) + P;
    u64 T = align16(8 * N);
    u64 C = align8(A) + E;
    u64 frame = T + Q + align16(C);
    if (frame > kFrameMax) return false;
    u32 W = u32(align16(8 * (u64(__builtin_popcount(ctx->save_gpr)) + __builtin_popcount(ctx->save_fpr))));
    ctx->slot_area = u32(T);
    ctx->call_area = u32(E);
    ctx->cparam_off = 0;
    ctx->saved_x8_off = u32(P);
    ctx->call_base = -i32(T + E);
    ctx->temp_cursor = u32(E);
    ctx->frame_size = u32(frame);
    ctx->save_size = W;
    ctx->vec_scratch = 0;
    return true;
}

// stp x29, x30, [sp, #-(W + 16)]!; mov x29, sp; the saves; then the frame. A frame of a page or
// more is taken a page at a time, each page touched as sp reaches it, so that no frame steps
// over the guard area below the stack.
void prologue(AFnCtx *ctx) {
    ABuf *b = ctx->code;
    emit32(b, a_ldstp(false, false, 2, 3, 29, 30, SP, -i32(ctx->save_size + 16)));
    emit_mov_reg(b, 29, SP);
    a64_saves(ctx, false);
    u32 frame = ctx->frame_size;
    if (!frame) return;
    if (frame < kPage) {
        emit32(b, a_addsub_imm(true, false, false, SP, SP, frame));
        return;
    }
    emit_mov_imm(b, 9, frame);
    u32 loop = b->len;
    emit32(b, a_addsub_imm(true, true, false, XZR, 9, 1, true));  // cmp x9, #4096
    u32 done = emit_bcond(b, A_LS);
    emit32(b, a_addsub_imm(true, false, false, SP, SP, 1, true));  // sub sp, sp, #4096
    emit32(b, a_ls_uimm(A_STRX, 8, XZR, SP, 0));                    // str xzr, [sp]
    emit32(b, a_addsub_imm(true, false, false, 9, 9, 1, true));
    u32 back = emit_b(b);
    a64_patch_branch(b, back, loop);
    a64_patch_branch(b, done, b->len);
    emit32(b, a_addsub_ext(true, false, SP, SP, 9, 3));  // sub sp, sp, x9
    emit32(b, a_ls_uimm(A_STRX, 8, XZR, SP, 0));
}

// A float parameter arrives in v n: its bits go to its home through x9.
void take_float(AFnCtx *ctx, u32 v, u32 n, bool f32) {
    emit32(ctx->code, a_fmov_from_fp(!f32, 9, n));
    st(ctx, v, 9);
}

void params(AFnCtx *ctx) {
    const TacFn *fn = ctx->fn;
    u32 ints = 0, floats = 0, stack = 0;
    for (u32 k = 0; k < fn->params; k++) {
        u32 kind = a_val_type(ctx, k);
        if (a_is_float(kind) && floats < 8) {
            take_float(ctx, k, floats++, kind == RT_F32);
        } else if (!a_is_float(kind) && ints < 8) {
            st(ctx, k, ints++);
        } else {
            emit_ls(ctx->code, A_LDRX, 8, 16, 29, i64(ctx->save_size) + 16 + 8 * stack++);
            st(ctx, k, 16);
        }
    }
}

// A block offset before the block is emitted.
constexpr u32 kNoOffset = 0xFFFFFFFFu;

// Patches every block branch; false when one does not reach. A branch to a block that has no
// code fails the generation rather than keep a stale offset.
// Room for a flag per conditional block branch of this attempt, the new ones clear; false when
// the heap refuses.
bool cover_cond_branches(AFnCtx *ctx) {
    u32 n = ctx->cond_seq;
    if (n > ctx->far_cond_cap) {
        void *grown = std::realloc(ctx->far_cond, n);
        if (!grown) return false;
        ctx->far_cond = static_cast<u8 *>(grown);
        ctx->far_cond_cap = n;
    }
    if (n > ctx->far_cond_count) {
        std::memset(ctx->far_cond + ctx->far_cond_count, 0, n - ctx->far_cond_count);
        ctx->far_cond_count = n;
    }
    return true;
}

// Patches the block branches. One that does not reach sets ctx->retry_needed: 1 when another
// attempt reaches further (bit tests become a test and B.cond, a conditional branch out of its
// reach takes the long form), 2 when a B itself does not reach.
void resolve_blocks(AFnCtx *ctx) {
    ABuf *b = ctx->code;
    if (!cover_cond_branches(ctx)) {
        b->failed = 1;
        return;
    }
    u32 seq = 0;
    for (u32 i = 0; i < ctx->fixup_count; i++) {
        const AFixup &f = ctx->fixups[i];
        if (f.kind != A_FIX_BLOCK && f.kind != A_FIX_COND) continue;
        u32 n = f.kind == A_FIX_COND ? seq++ : 0;
        if (f.target >= ctx->block_count || ctx->block_offs[f.target] == kNoOffset) {
            a_fail(ctx, "codegen_aarch64: branch to a block that was not emitted in '%.*s'\n", int(ctx->fn->name_len),
                   ctx->fn->name);
            return;
        }
        u32 to = ctx->block_offs[f.target];
        if (a64_patch_branch(b, f.offset, to)) continue;
        u32 w = abuf_word(b, f.offset);
        bool bit_test = (w & 0x7E000000u) == 0x36000000u, jump = (w & 0x7C000000u) == 0x14000000u;
        if (f.kind != A_FIX_COND || jump) {
            ctx->retry_needed = 2;
        } else {
            // A bit test as far as B.cond reaches needs only the second attempt's form. Every
            // retry changes some branch, so the attempts end.
            bool near = bit_test && !ctx->second_attempt && a64_branch_reaches(a_bcond(0, 0), i64(to) - i64(f.offset));
            if (!near) ctx->far_cond[n] = 1;
            if (!ctx->retry_needed) ctx->retry_needed = 1;
        }
    }
}

}  // namespace

u32 a_find_rt_fn(const TacModule *m, const char *name, u32 len) {
    for (u32 i = 0; i < m->fns_count; i++) {
        const TacFn &f = m->fns[i];
        if (f.name && f.name_len == len && std::memcmp(f.name, name, len) == 0) return i;
    }
    return kTacNoIndex;
}

void a_no_library(AFnCtx *ctx, const TacFn &f) {
    a_fail(ctx, "extern fn '%.*s' names no library: give it @link(\"<library>\")\n", int(f.name_len), f.name);
}

void a_frame_addr(AFnCtx *ctx, u32 r, u64 o) {
    if (o < 4096) {
        emit32(ctx->code, a_addsub_imm(true, false, false, r, 29, u32(o)));
    } else {
        emit_mov_imm(ctx->code, r, o);
        emit32(ctx->code, a_addsub_reg(true, false, false, r, 29, r));
    }
}

u64 a_reserve_temp(AFnCtx *ctx, u64 n, bool align) {
    u64 cursor = u64(ctx->temp_cursor) + n;
    if (align) cursor = align16(cursor);
    ctx->temp_cursor = u32(cursor);
    return cursor + ctx->slot_area;
}

void a_restore_sp(AFnCtx *ctx) {
    ABuf *b = ctx->code;
    if (ctx->frameless || !ctx->sp_restore) return;
    u32 frame = ctx->frame_size;
    if (frame < 4096) {
        emit32(b, a_addsub_imm(true, false, false, SP, 29, frame));
    } else {
        emit_mov_imm(b, 16, frame);
        emit32(b, a_addsub_ext(true, false, SP, 29, 16, 3));  // sub sp, x29, x16
    }
}

bool a_keeps_frame(const TacFn *fn) {
    if (fn->cabi_entry || fn->export_ || fn->lib_export) return false;
    return a_kind_keeps_frame(fn->ret);
}

bool a_kind_keeps_frame(u32 kind) {
    switch (kind) {
    case RT_VOID:
    case RT_BOOL:
    case RT_I8:
    case RT_I16:
    case RT_I32:
    case RT_I64:
    case RT_U8:
    case RT_U16:
    case RT_U32:
    case RT_U64:
    case RT_F32:
    case RT_F64:
    case RT_ENUM:
    case RT_FN_PTR:
    case RT_TYPE: return false;
    default: return true;
    }
}

void emit_call_fn(AFnCtx *ctx, u32 i, bool staged) {
    ABuf *b = ctx->code;
    if (!staged) a_restore_sp(ctx);
    if (i >= ctx->mod->fns_count) {
        add_fixup(ctx, A_FIX_CALL, emit_bl(b), i);
        return;
    }
    const TacFn &f = ctx->mod->fns[i];
    if (f.block_count || f.dead) {
        add_fixup(ctx, A_FIX_CALL, emit_bl(b), i);
        return;
    }
    if (!f.link_lib) {
        a_no_library(ctx, f);
        return;
    }
    add_fixup(ctx, A_FIX_IMPORT, emit_adrp(b, 16), i);
    emit32(b, a_addsub_imm(false, false, false, 16, 16, 0));
    emit32(b, a_ls_uimm(A_LDRX, 8, 16, 16, 0));
    emit_blr(b);
}

void emit_exit(AFnCtx *ctx) {
    ABuf *b = ctx->code;
    // A shared epilogue beyond a B's reach back is written again here: the B would stay a branch
    // to itself.
    if (ctx->epilogue_off >= 0 && ctx->epilogue_len > 4 && b->len - u32(ctx->epilogue_off) <= (u32(1) << 27)) {
        u32 at = emit_b(b);
        a64_patch_branch(b, at, u32(ctx->epilogue_off));
        return;
    }
    u32 start = b->len;
    if (!ctx->frameless && a_keeps_frame(ctx->fn)) {
        // The frame stays below sp, so that the caller reads a result in it as memory of the
        // stack; the caller's next call gives it up.
        a64_saves(ctx, true);
        emit32(b, a_ldstp(true, false, 2, 0, 29, 30, 29, 0));  // ldp x29, x30, [x29]
    } else if (!ctx->frameless) {
        a64_saves(ctx, true);
        // A callee may have left its frame below sp even where this function has none.
        if (ctx->frame_size || ctx->sp_restore) emit_mov_reg(b, SP, 29);
        emit32(b, a_ldstp(true, false, 2, 1, 29, 30, SP, i32(ctx->save_size + 16)));
    }
    emit32(b, kA64Ret);
    ctx->epilogue_off = i32(start);
    ctx->epilogue_len = b->len - start;
}

void codegen_fn_body(AFnCtx *ctx) {
    const TacFn *fn = ctx->fn;
    ABuf *b = ctx->code;
    ctx->code_start = b->len;
    ctx->fixup_count = 0;
    ctx->arg_count = 0;
    ctx->retry_needed = 0;
    ctx->cond_seq = 0;
    ctx->epilogue_off = -1;
    ctx->epilogue_len = 0;
    ctx->cur_block = 0;
    ctx->frameless = 0;
    ctx->spill_end = -1;
    ctx->saved_mask = 0;
    ctx->sp_restore = a_calls_keep_frames(ctx->mod, fn);
    if (!layout(ctx)) {
        a_fail(ctx, "codegen_aarch64: the frame of '%.*s' does not fit in 2 GiB\n", int(fn->name_len), fn->name);
        return;
    }
    ctx->block_count = fn->block_count;
    ctx->block_offs = static_cast<u32 *>(std::calloc(fn->block_count ? fn->block_count : 1, sizeof(u32)));
    if (!ctx->block_offs) {
        b->failed = 1;
        return;
    }
    for (u32 i = 0; i < fn->block_count; i++) ctx->block_offs[i] = kNoOffset;
    // The early return of the plan runs before the frame, and the body never repeats its test.
    if (ctx->plan && ctx->plan->early) a_emit_early_exit(ctx);
    if (ctx->plan_frameless) {
        ctx->frameless = 1;
        ctx->frame_size = 0;
    } else {
        prologue(ctx);
    }
    if (c_entry(fn)) a64_cabi_entry_params(ctx);
    else params(ctx);
    const A64Plan *plan = ctx->plan;
    for (u32 pos = 0; pos < fn->block_count && !ctx->error && !b->failed; pos++) {
        u32 i = plan ? plan->order[pos] : pos;
        ctx->block_offs[i] = b->len;
        ctx->cur_block = i;
        ctx->spill_end = -1;
        if (plan && plan->merged[i]) continue;  // its code is part of the block that jumped to it
        if (plan) {
            u32 next = pos + 1 < fn->block_count ? plan->order[pos + 1] : kTacNoIndex;
            for (u32 k = plan->block_start[i]; k < plan->block_start[i + 1] && !ctx->error; k++) {
                const A64PlanIns *e = &plan->ins[k];
                if (e->dead) continue;
                fault_sites_note(ctx->sites, b->len, e->in);
                if (e->fast) a_emit_fast(ctx, e, next);
                else emit_instr(ctx, &e->in);
            }
            // A block that runs off its end goes on in the block after it, wherever that lies;
            // the last one returns.
            u32 into = a_falls_into(ctx, i);
            if (into != kTacNoIndex) a_goto(ctx, into, next);
            else if (!a_block_ends(ctx, i)) emit_exit(ctx);
            continue;
        }
        const TacBasicBlock &blk = fn->blocks[i];
        for (u32 k = 0; k < blk.count && !ctx->error; k++) {
            fault_sites_note(ctx->sites, b->len, blk.ins[k]);
            emit_instr(ctx, &blk.ins[k]);
        }
    }
    // A last block that ends without a return would run into the next function.
    const TacBasicBlock *last = fn->block_count ? &fn->blocks[fn->block_count - 1] : nullptr;
    if (!plan && (!last || !last->count || !tac_is_terminator(last->ins[last->count - 1].op))) emit_exit(ctx);
    emit32(b, kA64Nop);
    if (!ctx->error && !b->failed) resolve_blocks(ctx);
    std::free(ctx->block_offs);
    ctx->block_offs = nullptr;
}
