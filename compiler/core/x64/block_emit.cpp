// Block emission of a planned function: the fast forms of the register-planned instructions,
// everything else through the generic selector with the registers live across it saved and
// reloaded, and the block's end (fused compares and branches, conditional moves, carries kept
// in the flags, threaded jumps, copies of rotated loop tests, fall-through to the next block).
#include <initializer_list>

#include "tac/fault_sites.h"
#include "x64/emit.h"
#include "x64/encode.h"
#include "x64/frame.h"
#include "x64/homes.h"
#include "x64/plan_internal.h"

namespace {

constexpr u32 kNone = 0xFFFFFFFFu;
constexpr u32 kMaxJumps = 8;
constexpr u32 kMaxDupEntries = 8;

bool reg(const TacOperand &o) { return o.kind == TAC_REG; }

void put(XBuf *b, std::initializer_list<u8> bytes) {
    for (u8 v : bytes) emit8(b, v);
}

bool has_moves(const X64Plan *p, u32 edge) {
    return p->move_first && p->move_first[edge + 1] > p->move_first[edge];
}

// The carry list: values equal to the carry flag right now.
bool carry_has(const XFnCtx *ctx, u32 v) {
    for (u32 k = 0; k < ctx->carry_count; k++)
        if (ctx->carry[k] == v) return true;
    return false;
}

void carry_drop(XFnCtx *ctx, u32 v) {
    for (u32 k = 0; k < ctx->carry_count;)
        if (ctx->carry[k] == v) ctx->carry[k] = ctx->carry[--ctx->carry_count];
        else k++;
}

// An instruction that keeps the flags: d no longer equals the carry unless its source does.
void carry_keep(XFnCtx *ctx, u32 d, u32 src) {
    bool src_in = src != kNone && carry_has(ctx, src);
    carry_drop(ctx, d);
    if (src_in && ctx->carry_count < 8) ctx->carry[ctx->carry_count++] = d;
}

// One addc, or the pair that starts here; returns the last entry it covered.
u32 emit_addc(XFnCtx *ctx, X64Plan *plan, u32 block, u32 i) {
    XBuf *b = ctx->code;
    u32 e = x_addc_end(plan, block, i);
    const TacIns &in = plan->ins[i].ins;
    u32 c = in.c;
    bool c_in_flag = carry_has(ctx, c);
    ld_op(ctx, RAX, in.a);
    ld_op(ctx, RCX, in.b);
    bool sub = in.x & 1;
    if (!c_in_flag && x_known(ctx, c)) {
        if (x_const(ctx, c) == 0) {
            if (sub) emit_sub_rax_rcx(b);
            else emit_add_rax_rcx(b);
        } else {
            emit8(b, 0xF9);  // stc
            put(b, {0x48, u8(sub ? 0x1B : 0x13), 0xC1});
        }
    } else {
        if (!c_in_flag) {
            ld(ctx, RDX, c);
            put(b, {0x48, 0xF7, 0xDA});  // neg rdx: CF = c != 0
        }
        put(b, {0x48, u8(sub ? 0x1B : 0x13), 0xC1});  // adc / sbb rax, rcx
    }
    u32 yields = kNone;
    if (in.x & 2) {
        yields = i;
    } else {
        if (in.d != kTacNoReg) st(ctx, in.d, RAX);  // mov keeps the flags
        if (e != i) yields = e;
    }
    ctx->carry_count = 0;
    if (yields != kNone) {
        const X64PlanIns &y = plan->ins[yields];
        u32 d = y.ins.d;
        if (d != kTacNoReg) {
            if (!y.cf_only) {
                // setb al; movzx eax, al: neither changes the flags.
                emit_setcc(b, CC_B);
                emit_movzx_rax_al(b);
                st(ctx, d, RAX);
            }
            ctx->carry[0] = d;
            ctx->carry_count = 1;
        }
    }
    return e;
}

// A store of a local from an operand that may be an immediate.
void store_local(XFnCtx *ctx, u32 l, const TacOperand &src) {
    if (reg(src)) {
        x_move(ctx, l, u32(src.value));
        return;
    }
    if (x_known(ctx, l)) return;
    u8 g = x_freg(ctx, l) == 255 ? x_greg(ctx, l) : 255;
    if (g != 255) {
        ld_op(ctx, g, src);
    } else {
        ld_op(ctx, RAX, src);
        st(ctx, l, RAX);
    }
}

// Step 8: an instruction of the generic selector, bracketed by the saves the allocator asked for.
void generic(XFnCtx *ctx, const X64PlanIns *e) {
    XBuf *b = ctx->code;
    const TacIns *in = &e->ins;
    ctx->skip_zero_fill = e->alloca_full_def;
    for (u32 r = 0; r < 16; r++)
        if (e->save_mask >> r & 1) emit_store_slot(b, r, x_save_slot(ctx, r));
    ctx->displaced = e->save_mask;
    emit_instr(ctx, in);
    ctx->displaced = 0;
    // The register the instruction has just written holds the new value; a destination the
    // call reads as the address of its result is not written.
    u32 d = x_defined_value(ctx, in);
    u8 written = d != kTacNoReg && !x_reads_dest(ctx, in) && x_freg(ctx, d) == 255 ? x_greg(ctx, d) : 255;
    for (u32 r = 0; r < 16; r++)
        if ((e->restore_mask >> r & 1) && r != written) emit_load_slot(b, r, x_save_slot(ctx, r));
    ctx->skip_zero_fill = 0;
}

// Step 4: a vector instruction whose address the plan folded. An operation reads operand a
// from the folded address; a plain copy writes a to it (vec_store) or takes its destination
// from it.
void folded_vec(XFnCtx *ctx, const X64PlanIns *e) {
    XBuf *b = ctx->code;
    const TacIns &in = e->ins;
    if ((in.x & 0xFF) != VOP_COPY) {
        XMem m = x_addr(ctx, e, u32(in.a.value), 0);
        emit_vec_mem_at(ctx, &in, &m);
        return;
    }
    constexpr u32 kWork = 4;  // xmm4, the vector scratch
    if (e->vec_store) {
        u32 a = u32(in.a.value), x = x_vreg(ctx, a);
        if (x == 255) {
            x = kWork;
            if (e->vec_addr2) {
                u8 g = x_src_greg(ctx, e->vec_addr2_base);
                if (g == 255) ld(ctx, RDX, e->vec_addr2_base);
                sse_rm(b, 0x6F, x, XMem{g != 255 ? g : u8(RDX), -1, 1, e->vec_addr2_disp});
            } else {
                x_vec_load(ctx, x, a, RDX);
            }
        }
        sse_rm(b, 0x7F, x, x_addr(ctx, e, in.d, 0));
        return;
    }
    u8 h = x_vreg(ctx, in.d);
    sse_rm(b, 0x6F, h != 255 ? h : kWork, x_addr(ctx, e, u32(in.a.value), 0));
    if (h == 255) x_vec_store(ctx, in.d, kWork);
}

void emit_branch(XFnCtx *ctx, X64Plan *plan, u32 block, const X64PlanIns *e, i32 next) {
    XBuf *b = ctx->code;
    const TacIns &in = e->ins;
    u32 t, f;
    if (plan->edges && plan->move_first) {
        t = x_edge_label(plan, 2 * block);
        u32 s1 = plan->edges[2 * block + 1];
        f = s1 >= plan->block_count || s1 == plan->edges[2 * block] ? t : x_edge_label(plan, 2 * block + 1);
    } else {
        t = x_thread(plan, u32(in.b.value));
        f = x_thread(plan, in.x);
    }
    auto constant = [&](u64 c) {
        u32 to = c ? t : f;
        if (i64(to) != next) x_jmp_block(ctx, to);
    };
    if (in.a.kind == TAC_IMM) {
        constant(u64(in.a.value));
        return;
    }
    if (e->cmp_fused) {
        const TacIns &c = plan->ins[e->cmp_entry].ins;
        u8 cc = x_fcmp_fuses(ctx, &c) ? x_fcmp(ctx, c.op, c.a, c.b) : x_cmp(ctx, c.op, u32(c.a.value), u32(c.b.value));
        if (e->cmov_mode) x_emit_cmovs(ctx, plan, e, cc);
        x_branch_cc(ctx, cc, t, f, next);
        return;
    }
    u32 v = u32(in.a.value);
    if (x_known(ctx, v)) {
        constant(x_const(ctx, v));
        return;
    }
    if (u8 g = x_src_greg(ctx, v); g != 255 && x_freg(ctx, v) == 255) {
        const u8 test[] = {0x85};
        xr(b, true, test, 1, g, g);
    } else if (x_freg(ctx, v) != 255) {
        ld(ctx, RAX, v);
        emit_test_rax_rax(b);
    } else {
        XMem m;
        xa_slot(&m, ctx, v);
        const u8 cmp[] = {0x83};
        xm(b, false, true, false, cmp, 1, 7, m);
        emit8(b, 0);
    }
    if (e->cmov_mode) x_emit_cmovs(ctx, plan, e, CC_NE);
    x_branch_cc(ctx, CC_NE, t, f, next);
}

// Whether a jump to the block may copy its entries instead: a rotated loop header of a few
// fast entries ending in a fast or fused branch.
bool duplicable(const XFnCtx *ctx, const X64Plan *plan, u32 target) {
    if (ctx->fn->constant_time || !plan->rotated || target >= plan->block_count || !plan->rotated[target]) return false;
    u32 count = 0;
    for (u32 i = plan->block_start[target]; i < plan->block_start[target + 1]; i++) {
        const X64PlanIns &e = plan->ins[i];
        if (e.dead) continue;
        if (e.ins.op == TAC_BRANCH) return e.cmp_fused || x_fast(ctx, &e.ins);
        if (e.fused || !x_fast(ctx, &e.ins) || e.has_addr || e.ins.op == TAC_JUMP || e.ins.op == TAC_ADDC) return false;
        if (++count > kMaxDupEntries) return false;
    }
    return false;
}

}  // namespace

void x_jmp_block(XFnCtx *ctx, u32 label) {
    u32 at = emit_jmp_rel32(ctx->code);
    add_fixup(ctx, X_FIX_BLOCK, at, label);
}

void x_jcc_block(XFnCtx *ctx, u8 cc, u32 label) {
    u32 at = x_jcc32(ctx->code, u8(0x80 + cc));
    add_fixup(ctx, X_FIX_BLOCK, at, label);
}

void x_branch_cc(XFnCtx *ctx, u8 cc, u32 true_label, u32 false_label, i32 next) {
    u32 rest = true_label;
    if (true_label != false_label) {
        if (i64(true_label) == next) {
            x_jcc_block(ctx, u8(cc ^ 1), false_label);
            return;
        }
        x_jcc_block(ctx, cc, true_label);
        rest = false_label;
    }
    if (i64(rest) != next) x_jmp_block(ctx, rest);
}

u32 x_edge_label(X64Plan *plan, u32 edge) {
    u32 s = plan->edges[edge];
    if (!has_moves(plan, edge)) return s;
    if (s < plan->block_count && plan->pred_count[s] == 1) return s;
    plan->edge_stub[edge] = 1;
    return plan->block_count + edge;
}

void x_goto(XFnCtx *ctx, X64Plan *plan, i64 edge, u32 target, i32 next) {
    bool moved_at_head = false;
    if (edge >= 0 && plan->edges && plan->move_first) {
        // The block the allocator saw behind the edge, never threaded again.
        if (plan->edges[edge] < plan->block_count) target = plan->edges[edge];
        if (has_moves(plan, u32(edge))) {
            if (plan->pred_count[target] == 1) moved_at_head = true;
            else x_edge_moves(ctx, plan, u32(edge));
        }
    }
    if (i64(target) == next) return;
    if (!moved_at_head && duplicable(ctx, plan, target)) {
        u32 cur = ctx->cur_block;
        ctx->cur_block = target;
        x_follow_pieces(ctx, plan, plan->order_pos ? plan->order_pos[target] : target);
        x_emit_block(ctx, plan, target, next);
        ctx->cur_block = cur;
        x_follow_pieces(ctx, plan, plan->order_pos ? plan->order_pos[cur] : cur);
        return;
    }
    x_jmp_block(ctx, target);
}

void x_emit_block(XFnCtx *ctx, X64Plan *plan, u32 block, i32 next) {
    XBuf *b = ctx->code;
    const u32 R = ctx->fn->regs;
    ctx->carry_count = 0;
    u32 last = kNone;
    bool stopped = false;
    for (u32 i = plan->block_start[block]; i < plan->block_start[block + 1] && !ctx->error && !b->failed; i++) {
        X64PlanIns *e = &plan->ins[i];
        if (e->dead || e->fused) {
            if (!e->dead) last = i;
            continue;
        }
        last = i;
        const TacIns &in = e->ins;
        fault_sites_note(ctx->sites, b->len, in);
        if (in.op == TAC_ADDC) {
            i = emit_addc(ctx, plan, block, i);
            last = i;
            continue;
        }
        switch (in.op) {
        case TAC_CONST_INT: carry_keep(ctx, in.d, kNone); break;
        case TAC_LOAD: carry_keep(ctx, in.d, R + u32(in.a.value)); break;
        case TAC_STORE: carry_keep(ctx, R + u32(in.a.value), reg(in.b) ? u32(in.b.value) : kNone); break;
        default: ctx->carry_count = 0; break;
        }
        if (in.op == TAC_DIV || in.op == TAC_MOD) {
            if (x_div_by_pow2(ctx, &in) || x_div_by_const(ctx, &in) || x_div32(ctx, &in)) continue;
        }
        if (in.op == TAC_VEC && e->has_addr) {
            folded_vec(ctx, e);
            continue;
        }
        if (!x_fast(ctx, &in)) {
            generic(ctx, e);
            // A call that never returns ends what the allocator saw of the block.
            if (x_noreturn_call(ctx, &in)) {
                stopped = true;
                break;
            }
            if (tac_is_terminator(in.op)) break;
            continue;
        }
        switch (in.op) {
        case TAC_CONST_INT:
            if (in.d == kTacNoReg || x_known(ctx, in.d)) break;
            if (u8 g = x_freg(ctx, in.d) == 255 ? x_greg(ctx, in.d) : 255; g != 255) {
                emit_mov_imm(b, g, u64(in.a.value));
            } else {
                emit_mov_imm(b, RAX, u64(in.a.value));
                st(ctx, in.d, RAX);
            }
            break;
        case TAC_ADD: case TAC_SUB: case TAC_MUL: case TAC_AND: case TAC_OR: case TAC_XOR: x_arith(ctx, &in); break;
        case TAC_SHL: case TAC_SHR: x_shift(ctx, &in); break;
        case TAC_CMP_EQ: case TAC_CMP_NE: case TAC_CMP_LT: case TAC_CMP_LE: case TAC_CMP_GT: case TAC_CMP_GE: {
            u8 cc = x_cmp(ctx, in.op, u32(in.a.value), u32(in.b.value));
            emit_setcc(b, cc);
            emit_movzx_rax_al(b);
            if (in.d != kTacNoReg) st(ctx, in.d, RAX);
            break;
        }
        case TAC_JUMP: x_goto(ctx, plan, 2 * i64(block), x_thread(plan, u32(in.a.value)), next); break;
        case TAC_BRANCH: emit_branch(ctx, plan, block, e, next); break;
        case TAC_LOAD:
            if (in.d != kTacNoReg) x_move(ctx, in.d, R + u32(in.a.value));
            break;
        case TAC_STORE: store_local(ctx, R + u32(in.a.value), in.b); break;
        case TAC_LOAD_FIELD: {
            u32 w = in.x & 0xFF;
            XMem m = x_addr(ctx, e, u32(in.a.value), in.b.value);
            x_load(ctx, in.d, m, w ? w : 8, (in.x & 0x100) != 0);
            break;
        }
        case TAC_STORE_FIELD: {
            XMem m = x_addr(ctx, e, u32(in.a.value), i64(in.x & 0x0FFFFFFF));
            x_store(ctx, m, u32(in.b.value), in.x >= 0x10000000u ? in.x >> 28 : 8);
            break;
        }
        case TAC_LOAD_PTR:
        case TAC_LOAD_VOLATILE: {
            u32 w = in.x ? in.x : 8;
            u32 kd = in.d != kTacNoReg ? x_type(ctx, in.d) : RT_I64;
            bool is_signed = x_is_signed_narrow(kd) || (!x_is_narrow(kd) && w == 4);
            XMem m = x_addr(ctx, in.op == TAC_LOAD_PTR ? e : nullptr, u32(in.a.value), 0);
            x_load(ctx, in.d, m, w, is_signed);
            break;
        }
        case TAC_STORE_PTR:
        case TAC_STORE_VOLATILE: {
            XMem m = x_addr(ctx, in.op == TAC_STORE_PTR ? e : nullptr, u32(in.a.value), 0);
            x_store(ctx, m, u32(in.b.value), in.x ? in.x : 8);
            break;
        }
        case TAC_CAST: x_cast(ctx, &in); break;
        default: emit_instr(ctx, &in); break;
        }
        if (tac_is_terminator(in.op)) break;
    }
    if (stopped || ctx->error || b->failed) return;
    if (last != kNone && tac_is_terminator(plan->ins[last].ins.op)) return;
    if (block + 1 >= plan->block_count) {
        // A last block that ends without a return would run into the next function.
        emit_exit(ctx);
        return;
    }
    // Fall through to the next block in TAC order, through blocks that only jump.
    u32 target = block + 1;
    for (u32 jumps = 0; jumps < kMaxJumps; jumps++) {
        u32 first = kNone;
        for (u32 i = plan->block_start[target]; i < plan->block_start[target + 1] && first == kNone; i++)
            if (!plan->ins[i].dead && !plan->ins[i].fused) first = i;
        if (first == kNone || plan->ins[first].ins.op != TAC_JUMP) break;
        u32 to = u32(plan->ins[first].ins.a.value);
        if (to == target || to >= plan->block_count) break;
        target = to;
    }
    x_goto(ctx, plan, 2 * i64(block), target, next);
}
