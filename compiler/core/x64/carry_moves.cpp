// Two services at the ends of register allocation: carries of multi-word additions that only
// the next pair consumes stay in the carry flag, and the moves the allocator planned for a
// block edge (spills, a parallel copy, reloads).
#include <cstdlib>

#include "x64/encode.h"
#include "x64/homes.h"
#include "x64/plan_internal.h"

namespace {

bool reg(const TacOperand &o) { return o.kind == TAC_REG; }

}  // namespace

void x_mark_cf_only(XFnCtx *ctx, X64Plan *p) {
    const u32 V = ctx->value_total;
    u32 *uses = x_plan_zeroed<u32>(V);
    if (!uses) return;
    auto count = [&](u32 v, u32 n) {
        if (v < V) uses[v] += n;
    };
    for (u32 i = 0; i < p->ins_count; i++) {
        const X64PlanIns &e = p->ins[i];
        u32 vals[3];
        u32 n = x_use_slots(&e.ins, vals);
        for (u32 k = 0; k < n; k++) count(vals[k], 1);
        if (x_reads_dest(ctx, &e.ins)) count(e.ins.d, 1);
        if (e.addr_base != 0xFFFFFFFFu) count(e.addr_base, 2);
        if (e.addr_index >= 0) count(u32(e.addr_index), 2);
        if (e.vec_addr2) count(e.vec_addr2_base, 2);
    }
    for (u32 b = 0; b < p->block_count; b++) {
        u32 end = p->block_start[b + 1];
        for (u32 q = p->block_start[b]; q < end; q++) {
            X64PlanIns &e = p->ins[q];
            if (e.dead || e.fused || e.ins.op != TAC_ADDC) continue;
            u32 last = x_addc_end(p, b, q);
            u32 r = kTacNoReg, yields = q;
            if (e.ins.x & 2) r = e.ins.d;
            else if (last != q) r = p->ins[last].ins.d, yields = last;
            u32 j = last + 1;
            for (; j < end; j++) {
                const X64PlanIns &s = p->ins[j];
                if (s.dead) {
                    if (s.ins.op == TAC_ADDC) break;
                    continue;
                }
                if (s.fused) break;
                const TacIns &in = s.ins;
                if (in.op == TAC_CONST_INT || in.op == TAC_LOAD) {
                    if (in.d == r || (reg(in.b) && u32(in.b.value) == r)) break;
                    continue;
                }
                if (in.op == TAC_STORE) {
                    if (ctx->fn->regs + u32(in.a.value) == r || (reg(in.b) && u32(in.b.value) == r)) break;
                    continue;
                }
                break;
            }
            if (r != kTacNoReg && r < V && uses[r] && j < end && !p->ins[j].dead && !p->ins[j].fused &&
                p->ins[j].ins.op == TAC_ADDC) {
                u32 c_end = x_addc_end(p, b, j), k = 0;
                bool plain = false;
                for (u32 t = j; t <= c_end; t++) {
                    const X64PlanIns &c = p->ins[t];
                    if (c.dead) continue;
                    if (c.ins.c == r) k++;
                    if ((reg(c.ins.a) && u32(c.ins.a.value) == r) || (reg(c.ins.b) && u32(c.ins.b.value) == r)) plain = true;
                }
                if (!plain && k == uses[r]) p->ins[yields].cf_only = 1;
            }
            q = last;
        }
    }
    std::free(uses);
}

void x_parallel_move(XBuf *b, const u8 *dst_in, const u8 *src_in, u32 n) {
    u8 dst[16], src[16];
    u32 m = 0;
    for (u32 i = 0; i < n && m < 16; i++) {
        bool seen = false;
        for (u32 k = 0; k < m; k++) seen = seen || dst[k] == dst_in[i];
        if (seen) continue;
        dst[m] = dst_in[i];
        src[m++] = src_in[i];
    }
    while (m) {
        u32 pick = m;
        for (u32 i = 0; i < m && pick == m; i++) {
            bool blocked = false;
            for (u32 k = 0; k < m; k++) blocked = blocked || (k != i && src[k] == dst[i]);
            if (!blocked) pick = i;
        }
        if (pick == m) {
            // A cycle: the first move's source goes to rax, which no value ever lives in.
            u8 held = src[0];
            emit_mov_reg_reg(b, RAX, held);
            for (u32 k = 0; k < m; k++)
                if (src[k] == held) src[k] = RAX;
            continue;
        }
        if (dst[pick] != src[pick]) emit_mov_reg_reg(b, dst[pick], src[pick]);
        dst[pick] = dst[m - 1];
        src[pick] = src[m - 1];
        m--;
    }
}

void x_edge_moves(XFnCtx *ctx, const X64Plan *p, u32 edge) {
    if (!p->move_first) return;
    XBuf *b = ctx->code;
    u32 first = p->move_first[edge], end = p->move_first[edge + 1];
    u8 dst[16] = {}, src[16] = {};
    u32 n = 0;
    for (u32 k = first; k < end; k++)
        if (p->move_src[k] != 255 && p->move_dst[k] == 255) emit_store_slot(b, p->move_src[k], var_slot(ctx, p->move_value[k]));
    for (u32 k = first; k < end && n < 16; k++)
        if (p->move_src[k] != 255 && p->move_dst[k] != 255) {
            dst[n] = p->move_dst[k];
            src[n++] = p->move_src[k];
        }
    x_parallel_move(b, dst, src, n);
    for (u32 k = first; k < end; k++)
        if (p->move_src[k] == 255 && p->move_dst[k] != 255) emit_load_slot(b, p->move_dst[k], var_slot(ctx, p->move_value[k]));
}
