#include "x64/frame.h"

#include <cstdlib>
#include <cstring>

#include "tac/fault_sites.h"
#include "x64/cabi.h"
#include "x64/emit.h"
#include "x64/encode.h"
#include "x64/homes.h"
#include "x64/plan.h"

namespace {

constexpr u32 kPage = 4096;
// The largest frame a 32-bit displacement still reaches from rbp.
constexpr u64 kFrameMax = 0x7FFF0000ull;

u32 align16(u64 v) { return u32((v + 15) & ~u64(15)); }
u64 align8(u64 v) { return (v + 7) & ~u64(7); }

u32 popcount16(u16 v) { return u32(__builtin_popcount(v)); }

// The C signature a call passes through, or null.
const CabiSig *call_sig(const TacModule *m, const TacIns &in) {
    if (in.op == TAC_CALL && in.a.kind == TAC_IMM && in.a.value >= 0 && u64(in.a.value) < m->fns_count)
        return m->fns[in.a.value].cabi;
    if (in.op == TAC_CALL_IND && in.b.kind == TAC_IMM && in.b.value > 0 && u64(in.b.value) <= m->cabi_sig_count)
        return m->cabi_sigs[in.b.value - 1];
    return nullptr;
}

// Whether the plan keeps vector value v in an XMM register or a 16-byte slot.
bool x_vec_home(const XFnCtx *ctx, u32 v) {
    if (v >= ctx->fn->regs) return false;
    return (ctx->vreg_of && ctx->vreg_of[v] != 255) || (ctx->vslot_of && ctx->vslot_of[v] != 255);
}

// The frame quantities: save area, value slots, C call area, temporaries and the outgoing
// area; false when the frame would not fit a displacement.
bool layout(XFnCtx *ctx) {
    const TacFn *fn = ctx->fn;
    const TacModule *m = ctx->mod;
    u64 nx = popcount16(ctx->save_xmm), ng = popcount16(ctx->save_gpr);
    u64 S = 16 * nx + align16(8 * ng);
    u64 N = u64(x_value_slots(ctx)) + popcount16(ctx->rare_saved);
    if (N < 16) N = 16;
    u64 G = align16(8 * N + S);
    u64 F = 0, A = 0, O = 0, largest_argc = 0;
    for (u32 b = 0; b < fn->block_count; b++) {
        const TacBasicBlock &blk = fn->blocks[b];
        for (u32 k = 0; k < blk.count; k++) {
            const TacIns &in = blk.ins[k];
            switch (in.op) {
            case TAC_CALL:
            case TAC_CALL_IND: {
                if (in.x > largest_argc) largest_argc = in.x;
                const CabiSig *sig = call_sig(m, in);
                if (sig && sig->ret.kind == RT_STRUCT && align16(sig->ret.size) > F) F = align16(sig->ret.size);
                if (x_cabi_pair_result(sig) && F < 16) F = 16;
                if (in.d != kTacNoReg && (x_pair_call(m, &in) || x_cabi_pair_result(sig))) A += 16 + 15;
                break;
            }
            case TAC_ALLOCA:
                // A vector the plan keeps in a register or a 16-byte slot takes no temporary.
                if (in.a.kind == TAC_IMM && in.a.value >= 0 && !x_vec_home(ctx, in.d)) A += u64(in.a.value) + 15;
                break;
            case TAC_STRING_COPY: A += 48; break;
            case TAC_STRING_CONCAT: A += 24; break;
            case TAC_INT_TO_STR: A += (in.x & 2) ? 48 : 24; break;
            default: break;
            }
            if (A > kFrameMax) return false;
        }
    }
    u64 P = 0;
    if (fn->cabi_entry && fn->cabi)
        for (u32 i = 0; i < fn->cabi->params; i++)
            if (fn->cabi->param_types[i].kind == RT_STRUCT) P += align16(fn->cabi->param_types[i].size);
    u64 E = (fn->cabi_entry || fn->export_) ? 32 : 0;
    E += F + P;
    u64 H = align8(A) + E;
    u64 V = ctx->vslot_count;
    if (V) H += 16 * V + 15;
    u64 scratch_at = H;
    if (ctx->has_vec_alloca) H += 16;
    if (ctx->win64) O = 8 * (largest_argc > 4 ? largest_argc : 4);
    u64 frame = align16(O + G + H);
    if (frame > kFrameMax) return false;
    ctx->vslot_base = -i32(align16(E) + G + 16);
    ctx->vec_scratch = -i32(G + scratch_at + 16);
    ctx->save_size = u32(S);
    ctx->slot_end = u32(G);
    ctx->call_area = u32(E);
    ctx->cparam_off = u32(F);
    ctx->hidden_off = u32(F + P);
    ctx->call_base = -i32(G + E);
    ctx->temp_cursor = V ? u32(align16(E) + 16 * V) : u32(E);
    ctx->frame_size = u32(frame);
    return true;
}

// push rbp; mov rbp, rsp; then the allocation: sub rsp, frame below a page, else the probe
// that touches every page on the way down, so that no frame steps over a guard page.
void prologue(XFnCtx *ctx) {
    XBuf *b = ctx->code;
    emit_push(b, RBP);
    emit_mov_reg_reg(b, RBP, RSP);
    u32 frame = ctx->frame_size;
    if (frame < kPage) {
        emit_sub_rsp_imm32(b, frame);
        return;
    }
    emit_mov_reg_imm64(b, RAX, frame);
    u32 loop = b->len;
    emit_sub_rsp_imm32(b, kPage);
    static const u8 probe[] = {0x85, 0x04, 0x24};                          // test [rsp], eax
    static const u8 sub_rax[] = {0x48, 0x81, 0xE8, 0x00, 0x10, 0x00, 0x00};  // sub rax, 4096
    static const u8 cmp_rax[] = {0x48, 0x81, 0xF8, 0x00, 0x10, 0x00, 0x00};  // cmp rax, 4096
    static const u8 sub_rsp_rax[] = {0x48, 0x29, 0xC4};
    emit_bytes(b, probe, sizeof probe);
    emit_bytes(b, sub_rax, sizeof sub_rax);
    emit_bytes(b, cmp_rax, sizeof cmp_rax);
    u32 jge = x_jcc32(b, 0x8D);
    patch32(b, jge, loop - (jge + 4));
    emit_bytes(b, sub_rsp_rax, sizeof sub_rsp_rax);
}

void save_registers(XFnCtx *ctx) {
    XBuf *b = ctx->code;
    i32 o = -i32(ctx->save_size);
    for (u32 x = 0; x < 16; x++) {
        if (!(ctx->save_xmm >> x & 1)) continue;
        emit_movdqu_rbp(b, true, x, o);
        o += 16;
        if (ctx->save_count < kXMaxSaves) ctx->save_ends[ctx->save_count++] = b->len - ctx->code_start;
    }
    for (u32 r = 0; r < 16; r++) {
        if (!(ctx->save_gpr >> r & 1)) continue;
        emit_store_slot(b, r, o);
        o += 8;
        if (ctx->save_count < kXMaxSaves) ctx->save_ends[ctx->save_count++] = b->len - ctx->code_start;
    }
}

void restore_registers(XFnCtx *ctx) {
    XBuf *b = ctx->code;
    i32 o = -i32(ctx->save_size);
    for (u32 x = 0; x < 16; x++) {
        if (!(ctx->save_xmm >> x & 1)) continue;
        emit_movdqu_rbp(b, false, x, o);
        o += 16;
    }
    for (u32 r = 0; r < 16; r++) {
        if (!(ctx->save_gpr >> r & 1)) continue;
        emit_load_slot(b, r, o);
        o += 8;
    }
}

// A float parameter arrives in xmm n: its bits go to its slot through rax.
void take_float(XFnCtx *ctx, u32 v, u32 n, bool f32) {
    if (f32) emit_movd_eax_xmmN(ctx->code, n);
    else emit_movq_rax_xmmN(ctx->code, n);
    st(ctx, v, RAX);
}

// The integer parameters in registers go to their homes first, as one parallel copy: the float
// and stack parameters that follow may have homes in incoming registers.
void params_win64(XFnCtx *ctx) {
    static const u32 regs[4] = {RCX, RDX, R8, R9};
    const TacFn *fn = ctx->fn;
    u32 values[4], incoming[4], n = 0;
    for (u32 k = 0; k < fn->params && k < 4; k++)
        if (!x_is_float(x_val_type(ctx, k))) {
            values[n] = k;
            incoming[n++] = regs[k];
        }
    x_home_params(ctx, values, incoming, n);
    for (u32 k = 0; k < fn->params; k++) {
        u32 kind = x_val_type(ctx, k);
        if (k < 4 && x_is_float(kind)) {
            take_float(ctx, k, k, kind == RT_F32);
        } else if (k >= 4) {
            emit_load_slot(ctx->code, RAX, i32(48 + 8 * (k - 4)));
            st(ctx, k, RAX);
        }
    }
}

void params_sysv(XFnCtx *ctx) {
    static const u32 regs[6] = {RDI, RSI, RDX, RCX, R8, R9};
    const TacFn *fn = ctx->fn;
    u32 values[6], incoming[6], ints = 0;
    for (u32 k = 0; k < fn->params && ints < 6; k++)
        if (!x_is_float(x_val_type(ctx, k))) {
            values[ints] = k;
            incoming[ints] = regs[ints];
            ints++;
        }
    x_home_params(ctx, values, incoming, ints);
    u32 floats = 0, stack = 0;
    ints = 0;
    for (u32 k = 0; k < fn->params; k++) {
        u32 kind = x_val_type(ctx, k);
        if (x_is_float(kind) && floats < 8) {
            take_float(ctx, k, floats++, kind == RT_F32);
        } else if (!x_is_float(kind) && ints < 6) {
            ints++;
        } else {
            emit_load_slot(ctx->code, RAX, i32(16 + 8 * stack++));
            st(ctx, k, RAX);
        }
    }
}

// Narrow parameters the plan reads as normalised are extended once, at entry.
void normalize_params(XFnCtx *ctx) {
    const TacFn *fn = ctx->fn;
    for (u32 p = 0; p < fn->params && p < ctx->value_total; p++) {
        u32 kind = x_val_type(ctx, p);
        if (!x_is_narrow(kind) || !ctx->normalized[p] || ctx->is_const[p]) continue;
        u8 g = x_freg(ctx, p) == 255 ? x_greg(ctx, p) : 255;
        if (g != 255) {
            emit_normalize_int_reg(ctx->code, g, kind);
        } else {
            x_ld_ext(ctx, RAX, tac_reg(p), kind);
            st(ctx, p, RAX);
        }
    }
}

}  // namespace

void x_follow_pieces(XFnCtx *ctx, const X64Plan *p, u32 j) {
    if (!p->split_vals || !p->pos_first) return;
    u32 a = p->pos_first[j], z = p->pos_first[j + 1];
    u32 at = a < z ? 2 * z - 1 : 2 * a;
    for (u32 k = 0; k < p->split_count; k++) {
        u32 v = p->split_vals[k];
        u32 lo = p->piece_first[v], hi = p->piece_first[v + 1];
        // The last piece that starts at or before the position.
        while (hi - lo > 1) {
            u32 mid = lo + (hi - lo) / 2;
            if (p->piece_pos[mid] <= at) lo = mid;
            else hi = mid;
        }
        ctx->phys_of[v] = p->piece_phys[lo];
    }
}

namespace {

// The successors of a block as emitted: the plan's edges, else its first terminator's
// threaded targets.
u32 block_succs(const X64Plan *p, u32 b, u32 out[2]) {
    if (p->edges) {
        u32 n = 0;
        for (u32 k = 0; k < 2; k++)
            if (p->edges[2 * b + k] < p->block_count) out[n++] = p->edges[2 * b + k];
        return n;
    }
    for (u32 i = p->block_start[b]; i < p->block_start[b + 1]; i++) {
        const TacIns &in = p->ins[i].ins;
        if (!tac_is_terminator(in.op)) continue;
        if (in.op == TAC_RET) return 0;
        if (in.op == TAC_JUMP) {
            out[0] = x_thread(p, u32(in.a.value));
            return 1;
        }
        out[0] = x_thread(p, u32(in.b.value));
        out[1] = x_thread(p, in.x);
        return 2;
    }
    if (b + 1 < p->block_count) {
        out[0] = x_thread(p, b + 1);
        return 1;
    }
    return 0;
}

// The blocks of a planned function in its order: loop heads aligned, the moves of a block's
// one incoming edge at its head, the edge stubs after the last block.
void planned_blocks(XFnCtx *ctx, X64Plan *p) {
    XBuf *b = ctx->code;
    const u32 B = p->block_count;
    u8 *head = static_cast<u8 *>(std::calloc(B ? B : 1, 1));
    if (!head) {
        b->failed = 1;
        return;
    }
    for (u32 j = 0; j < B; j++) {
        u32 s[2];
        u32 n = block_succs(p, p->order[j], s);
        for (u32 k = 0; k < n; k++)
            if (s[k] < B && p->order_pos[s[k]] <= j) head[s[k]] = 1;
    }
    for (u32 j = 0; j < B && !ctx->error && !b->failed; j++) {
        u32 blk = p->order[j];
        if (head[blk] && b->len % 16 > 8) emit_nops(b, 16 - b->len % 16);
        ctx->block_offs[blk] = b->len;
        ctx->cur_block = blk;
        x_follow_pieces(ctx, p, j);
        if (p->move_first && p->pred_count[blk] == 1 && p->pred_slot[blk] != 0xFFFFFFFFu)
            x_edge_moves(ctx, p, p->pred_slot[blk]);
        x_emit_block(ctx, p, blk, j + 1 < B ? i32(p->order[j + 1]) : -1);
    }
    std::free(head);
    if (!p->edge_stub) return;
    for (u32 e = 0; e < 2 * B && !ctx->error && !b->failed; e++) {
        if (!p->edge_stub[e]) continue;
        ctx->block_offs[B + e] = b->len;
        x_edge_moves(ctx, p, e);
        // The stub leads to the block the allocator saw behind the edge.
        x_jmp_block(ctx, p->edges[e]);
    }
}

void resolve_blocks(XFnCtx *ctx) {
    XBuf *b = ctx->code;
    for (u32 i = 0; i < ctx->fixup_count; i++) {
        const XFixup &f = ctx->fixups[i];
        if (f.kind != X_FIX_BLOCK || f.target >= ctx->block_count) continue;
        patch32(b, f.offset, ctx->block_offs[f.target] - (f.offset + 4));
    }
}

// Unwind code slots, two bytes each.
struct Codes {
    u8 *bytes;
    u32 count;
    void add(u32 offset, u32 op, u32 info) {
        bytes[2 * count] = u8(offset);
        bytes[2 * count + 1] = u8(op | info << 4);
        count++;
    }
    void slot(u32 v) {
        bytes[2 * count] = u8(v);
        bytes[2 * count + 1] = u8(v >> 8);
        count++;
    }
    void alloc(u32 offset, u32 size, bool one_slot) {
        if (size < 8) return;
        if (size <= 128) {
            add(offset, 2, size / 8 - 1);  // UWOP_ALLOC_SMALL
        } else if (size <= 524287 || one_slot) {
            add(offset, 1, 0);  // UWOP_ALLOC_LARGE, size / 8 in one slot
            slot(size / 8);
        } else {
            add(offset, 1, 1);  // UWOP_ALLOC_LARGE, the size in two slots
            slot(size & 0xFFFF);
            slot(size >> 16);
        }
    }
};

}  // namespace

u32 find_rt_fn(const TacModule *m, const char *name, u32 len) {
    for (u32 i = 0; i < m->fns_count; i++) {
        const TacFn &f = m->fns[i];
        if (f.name && f.name_len == len && std::memcmp(f.name, name, len) == 0) return i;
    }
    return kTacNoIndex;
}

bool x_is_syscall_stub(const TacFn &f, i32 target) {
    return (target == 0 || target == 2) && !f.block_count && !f.link_lib && f.name && f.name_len > 9 &&
           std::memcmp(f.name, "__syscall", 9) == 0;
}

bool x_scratch_rsi_rdi(const TacModule *m, const TacFn *fn) {
    bool copy_fn = find_rt_fn(m, "rt_string_copy", 14) != kTacNoIndex;
    bool eq_fn = find_rt_fn(m, "rt_string_eq", 12) != kTacNoIndex;
    for (u32 b = 0; b < fn->block_count; b++)
        for (u32 k = 0; k < fn->blocks[b].count; k++) {
            switch (fn->blocks[b].ins[k].op) {
            case TAC_HEAP_ALLOC:
            case TAC_STRING_CONCAT:
            case TAC_STRING_APPEND:
            case TAC_INT_TO_STR:
            case TAC_HEAP_FREE:
            case TAC_MOVE_BYTES:
            case TAC_FILL_BYTES: return true;
            case TAC_STRING_COPY:
                if (!copy_fn) return true;
                break;
            case TAC_STRING_EQ:
                if (!eq_fn) return true;
                break;
            default: break;
            }
        }
    return false;
}

void x_restore_rsp(XFnCtx *ctx) {
    XBuf *b = ctx->code;
    emit8(b, 0x48);
    emit8(b, 0x8D);
    emit8(b, 0xA5);  // lea rsp, [rbp + disp32]
    emit32(b, u32(-i32(ctx->frame_size)));
}

bool x_keeps_frame(const TacFn *fn) {
    if (fn->cabi_entry || fn->export_ || fn->lib_export) return false;
    switch (fn->ret) {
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

void emit_call_fn(XFnCtx *ctx, u32 i, bool staged) {
    XBuf *b = ctx->code;
    const TacFn &f = ctx->mod->fns[i];
    if (!staged) x_restore_rsp(ctx);
    bool through_slot = !f.block_count && !f.dead && !x_is_syscall_stub(f, ctx->target) && ctx->target != 0;
    if (through_slot && !f.link_lib) {
        x_fail(ctx, "extern fn '%.*s' names no library: give it @link(\"<library>\")\n", int(f.name_len), f.name);
        return;
    }
    if (through_slot) {
        emit8(b, 0xFF);
        emit8(b, 0x15);
        add_fixup(ctx, X_FIX_IMPORT, b->len, i);
        emit32(b, 0);
        return;
    }
    add_fixup(ctx, X_FIX_CALL, emit_call_rel32(b), i);
}

void emit_exit(XFnCtx *ctx) {
    XBuf *b = ctx->code;
    if (ctx->epilogue_off >= 0) {
        i64 near = i64(ctx->epilogue_off) - i64(b->len + 2);
        if (near >= -128 && ctx->epilogue_len > 2) {
            emit8(b, 0xEB);
            emit8(b, u8(i8(near)));
            return;
        }
        if (ctx->epilogue_len > 5) {
            emit8(b, 0xE9);
            emit32(b, u32(ctx->epilogue_off - i64(b->len + 4)));
            return;
        }
    }
    u32 start = b->len;
    restore_registers(ctx);
    if (x_keeps_frame(ctx->fn)) {
        // The frame stays below rsp, so that the caller reads a result in it as memory of the
        // stack; the caller's next call gives it up. push and ret return where the call was
        // made, so the return is predicted as any other.
        static const u8 keep[] = {0x4C, 0x8B, 0x5D, 0x08,  // mov r11, [rbp + 8]
                                  0x48, 0x8B, 0x6D, 0x00,  // mov rbp, [rbp]
                                  0x41, 0x53,              // push r11
                                  0xC3};                   // ret
        emit_bytes(b, keep, sizeof keep);
    } else {
        emit_mov_reg_reg(b, RSP, RBP);
        emit8(b, 0x5D);  // pop rbp
        emit8(b, 0xC3);  // ret
    }
    ctx->epilogue_off = i32(start);
    ctx->epilogue_len = b->len - start;
}

void codegen_fn_body(XFnCtx *ctx, X64Plan *plan) {
    const TacFn *fn = ctx->fn;
    XBuf *b = ctx->code;
    ctx->code_start = b->len;
    ctx->fixup_count = 0;
    ctx->arg_count = 0;
    ctx->epilogue_off = -1;
    ctx->epilogue_len = 0;
    ctx->save_count = 0;
    if (!layout(ctx)) {
        x_fail(ctx, "x64: the frame of '%.*s' does not fit in 2 GiB\n", int(fn->name_len), fn->name);
        return;
    }
    ctx->block_count = plan && plan->move_first ? 3 * fn->block_count + 1 : fn->block_count;
    ctx->block_offs = static_cast<u32 *>(std::calloc(ctx->block_count ? ctx->block_count : 1, sizeof(u32)));
    if (!ctx->block_offs) {
        b->failed = 1;
        return;
    }
    prologue(ctx);
    ctx->prologue_len = b->len - ctx->code_start;
    save_registers(ctx);
    if (plan) x_follow_pieces(ctx, plan, 0);
    if (fn->cabi_entry && fn->cabi) x_cabi_entry_params(ctx);
    else if (ctx->win64) params_win64(ctx);
    else params_sysv(ctx);
    if (plan) {
        normalize_params(ctx);
        planned_blocks(ctx, plan);
    } else {
        for (u32 i = 0; i < fn->block_count && !ctx->error && !b->failed; i++) {
            ctx->block_offs[i] = b->len;
            const TacBasicBlock &blk = fn->blocks[i];
            for (u32 k = 0; k < blk.count && !ctx->error; k++) {
                fault_sites_note(ctx->sites, b->len, blk.ins[k]);
                emit_instr(ctx, &blk.ins[k]);
            }
        }
        // A last block that ends without a return would run into the next function.
        const TacBasicBlock *last = fn->block_count ? &fn->blocks[fn->block_count - 1] : nullptr;
        if (!last || !last->count || !tac_is_terminator(last->ins[last->count - 1].op)) emit_exit(ctx);
    }
    emit8(b, 0x90);
    resolve_blocks(ctx);
    std::free(ctx->block_offs);
    ctx->block_offs = nullptr;
}

void x_build_unwind(XFnCtx *ctx) {
    ctx->unwind_len = 0;
    u32 nx = popcount16(ctx->save_xmm), ng = popcount16(ctx->save_gpr);
    u32 S = ctx->save_size;
    u32 prologue = ctx->save_count ? ctx->save_ends[ctx->save_count - 1] : ctx->prologue_len;
    if (ctx->save_count != nx + ng || prologue > 255 || ctx->prologue_len > 255 || S > 240) return;
    u8 *u = ctx->unwind;
    Codes c{u + 4, 0};
    // The saves, last first: the general registers in descending order, then the XMM ones.
    u32 at = ctx->save_count;
    u32 j = ng;
    for (u32 r = 16; r-- > 0;) {
        if (!(ctx->save_gpr >> r & 1)) continue;
        j--;
        c.add(ctx->save_ends[--at], 4, r);  // UWOP_SAVE_NONVOL
        c.slot((16 * nx + 8 * j) / 8);
    }
    u32 k = nx;
    for (u32 x = 16; x-- > 0;) {
        if (!(ctx->save_xmm >> x & 1)) continue;
        k--;
        c.add(ctx->save_ends[--at], 8, x);  // UWOP_SAVE_XMM128
        c.slot(k);
    }
    c.alloc(ctx->prologue_len, ctx->frame_size - S, false);
    c.add(4, 3, 0);  // UWOP_SET_FPREG
    c.alloc(4, S, true);
    c.add(1, 0, RBP);  // UWOP_PUSH_NONVOL
    u32 count = c.count;
    if (count & 1) c.slot(0);
    u[0] = 1;  // version 1, no flags
    u[1] = u8(prologue);
    u[2] = u8(count);
    u[3] = u8(RBP | (S / 16) << 4);
    ctx->unwind_len = 4 + 2 * c.count;
}
