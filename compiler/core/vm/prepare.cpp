// Function preparation: the flat copy of a function's instructions, its frame-storage slots,
// and the decoded array the loops run, in which register kinds are resolved once into
// signed, unsigned, float and narrow forms. Then frames: one register stack of chunks that
// never move, each frame a window of it.
#include <cstdio>
#include <cstring>

#include "tac/opt.h"
#include "vm/ffi.h"
#include "vm/frames.h"
#include "vm/hot.h"
#include "vm/loop.h"
#include "vm/memory.h"
#include "vm/sandbox.h"
#include "vm/workers.h"

namespace {

u64 round16(u64 n) { return (n + 15) & ~u64(15); }

// A slot size past every frame storage limit, at which sizes are held.
constexpr u64 kAllocaBig = u64(1) << 62;

// The then target of a decoded branch, relative to it.
i32 then_rel(i64 k) { return i32(u32(u64(k))); }

bool needs_extension(u32 kind) {
    return kind == RT_BOOL || kind == RT_I8 || kind == RT_I16 || kind == RT_I32 || kind == RT_U8 || kind == RT_U16 ||
           kind == RT_U32;
}
bool is_float(u32 kind) { return kind == RT_F32 || kind == RT_F64; }

// The storage a call's result needs: a register result 24 bytes (a string value), a struct
// result of a C signature its size, an extern's result area at least 24.
u64 call_slot(const Vm *vm, const TacIns &in) {
    const TacModule *m = vm->program;
    u64 size = in.d != kTacNoReg ? 24 : 0;
    const CabiSig *sig = nullptr;
    bool native = false;
    if (in.op == TAC_CALL && in.a.kind == TAC_IMM && in.a.value >= 0 && u64(in.a.value) < m->fns_count) {
        const TacFn &callee = m->fns[in.a.value];
        sig = callee.cabi;
        native = callee.block_count == 0;
    } else if (in.op == TAC_CALL_IND && in.b.kind == TAC_IMM && in.b.value >= 1 && u64(in.b.value - 1) < m->cabi_sig_count) {
        sig = m->cabi_sigs[in.b.value - 1];
        native = true;
    }
    if (sig && sig->ret.kind == RT_STRUCT && sig->ret.size > size) size = sig->ret.size;
    if (native && size < 24) size = 24;
    return size;
}

u64 slot_size(const Vm *vm, const TacIns &in) {
    switch (in.op) {
    case TAC_CALL:
    case TAC_CALL_IND: return call_slot(vm, in);
    case TAC_ALLOCA: return in.a.value > 0 ? (u64(in.a.value) < kAllocaBig ? u64(in.a.value) : kAllocaBig) : 0;
    case TAC_STRING_COPY:
    case TAC_STRING_CONCAT: return 24;
    case TAC_INT_TO_STR: return (in.x & 2) ? 48 : 24;
    default: return 0;
    }
}

// Whether every call finds exactly the arguments of its own run of arg instructions (those
// since the previous call of its block), so arguments can be staged straight into the next
// window. Otherwise staged values may outlive a call, and they stay in the Vm.
bool args_in_place(const TacFn *t) {
    for (u32 bi = 0; bi < t->block_count; bi++) {
        const TacBasicBlock &b = t->blocks[bi];
        u64 run = 0;
        for (u32 k = 0; k < b.count; k++) {
            const TacIns &in = b.ins[k];
            if (in.op == TAC_ARG) {
                if (in.b.value >= 0 && in.b.value < 64) run |= u64(1) << in.b.value;
            } else if (in.op == TAC_CALL || in.op == TAC_CALL_IND) {
                if (in.x > 64) return false;
                u64 want = in.x == 64 ? ~u64(0) : (u64(1) << in.x) - 1;
                if (run != want) return false;
                run = 0;
            }
        }
        if (run) return false;
    }
    return true;
}

// Whether every register but the parameters is written before it is read on every path, so
// that a frame's registers need not start at zero: the registers surely written on entry to
// each block, met over its predecessors until nothing changes. A function that catches a
// test's trap goes on at a place no path leads to, and is never sure.
bool written_before_read(const TacFn *t, const TacModule *m) {
    u32 regs = t->regs, blocks = t->block_count;
    if (!blocks || regs > 1024 || blocks > 1024) return false;
    u32 words = (regs + 63) / 64;
    u64 *in = static_cast<u64 *>(std::malloc(u64(blocks) * words * 8));
    u8 *seen = static_cast<u8 *>(std::calloc(blocks, 1));
    u64 *cur = static_cast<u64 *>(std::malloc(u64(words) * 8));
    bool ok = in && seen && cur;
    auto has = [](const u64 *set, u32 r) { return (set[r >> 6] >> (r & 63)) & 1; };
    // Walks a block from the set on its entry; false when a register is read before it is
    // sure to hold a value.
    auto walk = [&](u32 b) {
        const TacBasicBlock &bl = t->blocks[b];
        for (u32 i = 0; i < bl.count; i++) {
            const TacIns &ins = bl.ins[i];
            if (vm_calls_trap_end(m, ins)) return false;
            u32 r[4];
            u32 n = tac_ins_uses(m, &ins, r);
            for (u32 k = 0; k < n; k++)
                if (r[k] >= regs || !has(cur, r[k])) return false;
            u32 d = tac_ins_defines(&ins);
            if (d != kTacNoReg && d < regs) cur[d >> 6] |= u64(1) << (d & 63);
        }
        return true;
    };
    if (ok) {
        std::memset(in, 0xFF, u64(blocks) * words * 8);
        std::memset(in, 0, u64(words) * 8);
        for (u32 p = 0; p < t->params && p < regs; p++) in[p >> 6] |= u64(1) << (p & 63);
        seen[0] = 1;
        for (bool changed = true; changed && ok;) {
            changed = false;
            for (u32 b = 0; b < blocks && ok; b++) {
                if (!seen[b]) continue;
                std::memcpy(cur, in + u64(b) * words, u64(words) * 8);
                if (!walk(b)) {
                    ok = false;
                    break;
                }
                // The successors: the targets of the block's terminator, or the next block.
                u32 to[2], nt = 0;
                const TacBasicBlock &bl = t->blocks[b];
                const TacIns *term = nullptr;
                for (u32 i = 0; i < bl.count && !term; i++)
                    if (tac_is_terminator(bl.ins[i].op)) term = &bl.ins[i];
                if (!term) to[nt++] = b + 1;
                else if (term->op == TAC_JUMP) to[nt++] = u32(term->a.value);
                else if (term->op == TAC_BRANCH) {
                    to[nt++] = u32(term->b.value);
                    to[nt++] = term->x;
                }
                for (u32 k = 0; k < nt; k++) {
                    if (to[k] >= blocks) continue;
                    u64 *dst = in + u64(to[k]) * words;
                    for (u32 w = 0; w < words; w++) {
                        u64 met = seen[to[k]] ? dst[w] & cur[w] : cur[w];
                        if (met != dst[w] || !seen[to[k]]) changed = true;
                        dst[w] = met;
                    }
                    seen[to[k]] = 1;
                }
            }
        }
    }
    std::free(in);
    std::free(seen);
    std::free(cur);
    return ok;
}

struct Decoder {
    Vm *vm;
    VmPreparedFn *pf;
    const TacFn *t;
    u64 regs_and_locals;  // window slots that registers and locals take
    u32 bad_reg;          // the first register outside the window met
    bool bad;

    u32 kind(const TacOperand &o) const { return o.kind == TAC_REG ? tac_fn_reg_type(t, u32(o.value)) : kRTypeCount; }

    // The window slot of a register operand.
    u32 slot(i64 r) {
        if (r < 0 || u64(r) >= regs_and_locals) {
            if (!bad) bad_reg = u32(r);
            bad = true;
            return 0;
        }
        return u32(r);
    }

    // Validates every register the instruction reads, as the opcode table says: an operand
    // that admits only a register is one whatever its kind.
    void check_sources(const TacIns &in) {
        const TacOpInfo *info = tac_op_info(in.op);
        auto read = [&](const TacOperand &o, u8 kinds) {
            if (!(kinds & TAC_K_REG)) return;
            if (o.kind == TAC_REG || !(kinds & (TAC_K_IMM | TAC_K_NONE))) slot(o.value);
        };
        read(in.a, info->a_kinds);
        read(in.b, info->b_kinds);
        if (info->flags & TAC_OPF_USES_C) slot(in.c);
    }

    i64 target(u32 block, u32 pos) const {
        u32 to = block < t->block_count ? pf->block_start[block] : pf->count;
        return i64(to) - i64(pos);
    }

    VmOp decode(const TacIns &in, u32 pos);
};

VmOp make(u16 op, u32 d = 0, u32 a = 0, u32 b = 0, i64 k = 0) { return VmOp{nullptr, u8(op), u8(op), 0, d, a, b, k}; }

u16 load_op(u32 size, bool is_signed) {
    switch (size) {
    case 1: return is_signed ? V_LDS8 : V_LDU8;
    case 2: return is_signed ? V_LDS16 : V_LDU16;
    case 4: return is_signed ? V_LDS32 : V_LDU32;
    default: return V_LD64;
    }
}

u16 store_op(u32 size) {
    switch (size) {
    case 1: return V_ST8;
    case 2: return V_ST16;
    case 4: return V_ST32;
    default: return V_ST64;
    }
}

// A scalar kind C takes in one register (enums and function pointers are planned as i64 and
// pointers already).
bool ncall_kind(u32 k) { return k >= RT_BOOL && k <= RT_PTR; }

// The register kinds must be the signature's (a mismatch needs the conversions of the
// general path), except among the 8-byte integer kinds, which pass unchanged.
bool ncall_same(u32 reg, u32 sig) {
    auto wide = [](u32 k) { return k == RT_I64 || k == RT_U64 || k == RT_PTR || k == RT_FN_PTR; };
    return reg == sig || (wide(reg) && wide(sig));
}

// The packed shape of a call of extern fn whose arguments and result all travel in registers
// as scalars, or -1 when the call needs the general path.
i64 ncall_shape(const TacFn *caller, const TacModule *m, u32 fn, u32 argc, const TacIns *args) {
    const TacFn &callee = m->fns[fn];
    const CabiSig *sig = callee.cabi;
    if (!sig || sig->variadic || sig->params != argc || argc > kVmNcallArgsMax) return -1;
    u32 ret = sig->ret.kind;
    if (ret && !ncall_kind(ret)) return -1;
    if (callee.ret != ret && !(ret && ncall_same(callee.ret, ret))) return -1;
    u32 ints = 0, floats = 0;
    i64 k = i64(argc) | i64(ret) << 4;
    for (u32 i = 0; i < argc; i++) {
        u32 want = sig->param_types[i].kind;
        if (!ncall_kind(want) || !args[i].a.kind || !ncall_same(tac_fn_reg_type(caller, u32(args[i].a.value)), want)) return -1;
        (want == RT_F32 || want == RT_F64 ? floats : ints)++;
        k |= i64(want) << (9 + 5 * i);
    }
    if (kVmHostAbi == CABI_WIN64 ? argc > 4 : ints > 6 || floats > 8) return -1;
    return k;
}

VmOp Decoder::decode(const TacIns &in, u32 pos) {
    const TacModule *m = vm->program;
    const VmOp generic = make(V_GENERIC);
    if (in.op >= kTacOpCount) return make(V_NOP);
    if (in.d != kTacNoReg && in.d >= pf->reg_count) return make(V_REGOVF, 0, in.d);
    check_sources(in);
    if (bad) return make(V_REGOVF, 0, bad_reg);
    u32 d = in.d;
    u32 ka = kind(in.a), kb = kind(in.b);
    bool b_reg = in.b.kind == TAC_REG;
    bool b_imm = in.b.kind == TAC_IMM;
    u32 a = in.a.kind == TAC_REG ? u32(in.a.value) : 0;
    u32 b = b_reg ? u32(in.b.value) : 0;
    i64 local = in.a.value;
    bool local_ok = local >= 0 && u64(local) < pf->local_count;
    bool global_ok = in.a.value >= 0 && u64(in.a.value) < vm->global_count;

    // Integer forms of two operands: register-register or register-immediate.
    auto int_pair = [&](u16 rr, u16 ri) {
        if (b_reg) return make(rr, d, a, b);
        if (b_imm) return make(ri, d, a, 0, in.b.value);
        return generic;
    };
    bool float_op = is_float(ka) || is_float(kb);
    bool f64_rr = float_op && ka != RT_F32 && b_reg;

    switch (in.op) {
    case TAC_CONST_INT: return make(V_CONST, d, 0, 0, in.a.value);
    case TAC_CONST_STR: {
        bool ok = in.a.value >= 0 && u64(in.a.value) < m->string_count;
        return make(V_CONST, d, 0, 0, ok ? i64(reinterpret_cast<uintptr_t>(m->strings[in.a.value])) : 0);
    }
    case TAC_ADD:
        if (float_op) return f64_rr ? make(V_FADD, d, a, b) : generic;
        return int_pair(V_ADD, V_ADDI);
    case TAC_SUB:
        if (float_op) return f64_rr ? make(V_FSUB, d, a, b) : generic;
        return int_pair(V_SUB, V_SUBI);
    case TAC_MUL:
        if (float_op) return f64_rr ? make(V_FMUL, d, a, b) : generic;
        return int_pair(V_MUL, V_MULI);
    case TAC_DIV:
    case TAC_MOD: {
        bool div = in.op == TAC_DIV;
        if (float_op) return div && f64_rr ? make(V_FDIV, d, a, b) : generic;
        if (needs_extension(ka) || (b_reg && needs_extension(kb))) return generic;
        bool uns = ka == RT_U64 || (b_reg && kb == RT_U64);
        if (b_imm && (in.b.value == 0 || in.b.value == -1)) return generic;
        u16 rr = uns ? (div ? V_DIVU : V_MODU) : (div ? V_DIV : V_MOD);
        u16 ri = uns ? (div ? V_DIVUI : V_MODUI) : (div ? V_DIVI : V_MODI);
        return int_pair(rr, ri);
    }
    case TAC_AND: return int_pair(V_AND, V_ANDI);
    case TAC_OR: return int_pair(V_OR, V_ORI);
    case TAC_XOR: return int_pair(V_XOR, V_XORI);
    case TAC_SHL: return int_pair(V_SHL, V_SHLI);
    case TAC_SHR:
        if (needs_extension(ka)) return generic;
        return ka == RT_U64 ? int_pair(V_SHR, V_SHRI) : int_pair(V_SAR, V_SARI);
    case TAC_CMP_EQ:
    case TAC_CMP_NE:
    case TAC_CMP_LT:
    case TAC_CMP_LE:
    case TAC_CMP_GT:
    case TAC_CMP_GE: {
        u32 rel = in.op - TAC_CMP_EQ;
        if (float_op) return f64_rr ? make(u16(V_FEQ + rel), d, a, b) : generic;
        if (needs_extension(ka) || (b_reg && needs_extension(kb))) return generic;
        bool uns = ka == RT_U64 || (b_reg && kb == RT_U64);
        u16 rr = u16((uns && rel >= 2) ? V_LTU + rel - 2 : V_EQ + rel);
        u16 ri = u16((uns && rel >= 2) ? V_LTUI + rel - 2 : V_EQI + rel);
        return int_pair(rr, ri);
    }
    case TAC_JUMP: return make(V_JUMP, 0, 0, 0, target(u32(in.a.value), pos));
    case TAC_BRANCH: {
        i64 then_to = target(u32(in.b.value), pos), else_to = target(in.x, pos);
        return make(V_BRANCH, 0, u32(in.a.value), 0, i64((u64(u32(i32(else_to))) << 32) | u32(i32(then_to))));
    }
    case TAC_LOAD: return local_ok ? make(V_MOV, d, u32(pf->reg_count + local)) : make(V_NOP);
    case TAC_STORE: return local_ok ? make(V_MOV, u32(pf->reg_count + local), b) : make(V_NOP);
    case TAC_ALLOCA:
        return make(V_ALLOCA, d, u32(in.a.value), 0, i64(pf->storage_base + pf->storage_off[pos]));
    case TAC_LOCAL_ADDR: return local_ok ? make(V_LADDR, d, 0, 0, i64(pf->reg_count + local)) : make(V_CONST, d);
    case TAC_LOAD_FIELD: {
        u32 size = in.x & 0xFF;
        return make(load_op(size, (in.x & 0x100) != 0), d, a, 0, in.b.value);
    }
    case TAC_STORE_FIELD: return make(store_op(in.x >> 28), 0, a, b, in.x & 0x0FFFFFFF);
    case TAC_LOAD_PTR:
    case TAC_LOAD_VOLATILE: {
        u32 kd = tac_fn_reg_type(t, d);
        bool is_signed = kd == RT_I8 || kd == RT_I16 || kd == RT_I32 ||
                         (!(kd == RT_U8 || kd == RT_U16 || kd == RT_U32) && in.x == 4);
        return make(load_op(in.x, is_signed), d, a, 0, 0);
    }
    case TAC_STORE_PTR:
    case TAC_STORE_VOLATILE: return make(store_op(in.x), 0, a, b, 0);
    case TAC_LOAD_GLOBAL: return global_ok ? make(V_GLOAD, d, 0, 0, in.a.value) : make(V_CONST, d);
    case TAC_STORE_GLOBAL: return global_ok ? make(V_GSTORE, 0, 0, b, in.a.value) : make(V_NOP);
    case TAC_GLOBAL_ADDR:
        if (!global_ok) return make(V_CONST, d);
        return make(m->globals[in.a.value].data_size ? V_GLOAD : V_GADDR, d, 0, 0, in.a.value);
    case TAC_FN_ADDR: {
        bool c_entry = in.a.value >= 0 && u64(in.a.value) < m->fns_count && m->fns[in.a.value].cabi_entry;
        return c_entry ? generic : make(V_CONST, d, 0, 0, in.a.value + 1);
    }
    case TAC_ARG:
        if (in.b.value < 0 || in.b.value > 63) return make(V_NOP);
        if (pf->in_place) return make(V_MOV, u32(pf->window + in.b.value), a);
        return make(V_ARG, 0, a, u32(in.b.value), tac_fn_reg_type(t, a));
    case TAC_CALL: {
        bool direct = pf->in_place && in.a.kind == TAC_IMM && in.a.value >= 0 && u64(in.a.value) < m->fns_count &&
                      m->fns[in.a.value].block_count > 0;
        if (!direct) {
            // An extern whose call is all registers: its arguments were staged in the next
            // window by the arg instructions just before it, in order.
            bool native = pf->in_place && in.a.kind == TAC_IMM && in.a.value >= 0 && u64(in.a.value) < m->fns_count &&
                          m->fns[in.a.value].block_count == 0 && in.x <= pos;
            if (native) {
                bool staged = true;
                for (u32 i = 0; i < in.x && staged; i++) {
                    const TacIns &arg = pf->code[pos - in.x + i];
                    staged = arg.op == TAC_ARG && arg.b.value == i64(i) && arg.a.kind == TAC_REG;
                }
                i64 shape = staged ? ncall_shape(t, m, u32(in.a.value), in.x, &pf->code[pos - in.x]) : -1;
                if (shape >= 0) return make(V_NCALL, d, u32(in.a.value), u32(pf->window), shape);
            }
            return make(V_CALLX, d);
        }
        // a: the parameters the call leaves out, which start at zero.
        const TacFn &callee = m->fns[in.a.value];
        u32 missing = in.x < callee.params ? callee.params - in.x : 0;
        return make(V_CALL, d, missing, u32(pf->window), i64(reinterpret_cast<uintptr_t>(&vm->prepared[in.a.value])));
    }
    case TAC_CALL_IND: return make(V_CALLX, d);
    case TAC_RET:
        if (in.a.kind != TAC_REG) return make(V_RET0);
        return make(pf->ret_mode == VM_RET_VALUE ? V_RET : V_RETM, 0, a);
    case TAC_FSQRT: return in.x == 4 ? generic : make(V_FSQRT, d, a);
    case TAC_STRING_BUILD: return in.a.kind == TAC_REG ? make(V_SBUILD, d, a, in.c) : generic;
    case TAC_CAST: {
        // A cast between integers, pointers and the like keeps the bits or extends the narrow
        // side's (as the out-of-line cast does): a move or a mask. Sign extension and floats
        // convert out of line.
        u32 from = in.x & 0xFF, to = (in.x >> 8) & 0xFF;
        if (in.a.kind != TAC_REG || d == kTacNoReg || is_float(from) || is_float(to)) return generic;
        auto is_int = [](u32 k) { return k >= RT_I8 && k <= RT_U64; };
        u32 narrow = is_int(from) && is_int(to) ? (to == RT_I64 || to == RT_U64 ? from : to) : RT_I64;
        switch (narrow) {
        case RT_U8: return make(V_ANDI, d, a, 0, 0xFF);
        case RT_U16: return make(V_ANDI, d, a, 0, 0xFFFF);
        case RT_U32: return make(V_ANDI, d, a, 0, 0xFFFFFFFF);
        case RT_I8:
        case RT_I16:
        case RT_I32: return generic;
        default: return make(V_MOV, d, a);
        }
    }
    default: return generic;
    }
}

// Whether the element test at i (scale, add, read, compare, branch) heads a loop that, when
// the test holds, steps its counter and jumps back to i: `while (a[k] < p) k += 1;`. The plain
// loop then runs the loop whole, holding the counter and the operands in hand, which needs
// the counter to be the scaled index, and the base and the compared value to be registers no
// step of the loop writes.
bool scan_loop(const VmPreparedFn *pf, u32 i) {
    const VmOp *o = pf->ops + i;
    i64 to = i64(i) + 4 + then_rel(o[4].k);
    if (to < 0 || u64(to) + 1 >= pf->count) return false;
    const VmOp &step = pf->ops[to], &back = pf->ops[to + 1];
    if ((step.op != V_ADDI && step.op != V_SUBI) || back.op != V_JUMP || i64(to) + 1 + back.k != i64(i)) return false;
    u32 k = o[0].a, base = o[1].a, value = o[3].b;
    if (step.a != k || step.d != k) return false;
    u32 written[5] = {o[0].d, o[1].d, o[2].d, o[3].d, k};
    for (u32 x = 0; x < 5; x++) {
        if (written[x] == base || written[x] == value) return false;
        for (u32 y = x + 1; y < 5; y++)
            if (written[x] == written[y]) return false;
    }
    return true;
}

// A comparison whose result the next instruction branches on runs as one step in the plain
// loop; the branch stays in place for jumps to it and for the checked loop. A jump to such a
// comparison (the back-edge of a loop that tests at its head) compares and branches at once.
void fuse(VmPreparedFn *pf) {
    for (u32 i = 0; i + 1 < pf->count; i++) {
        VmOp &cmp = pf->ops[i];
        const VmOp &br = pf->ops[i + 1];
        if (br.op != V_BRANCH || br.a != cmp.d) continue;
        if (cmp.op >= V_EQ && cmp.op <= V_GEU) cmp.fop = u8(V_BEQ + (cmp.op - V_EQ));
        else if (cmp.op >= V_EQI && cmp.op <= V_GEUI) cmp.fop = u8(V_BEQI + (cmp.op - V_EQI));
    }
    for (u32 i = 0; i < pf->count; i++) {
        VmOp &jump = pf->ops[i];
        if (jump.op != V_JUMP) continue;
        u16 to = pf->ops[i + jump.k].fop;
        if (to >= V_BEQ && to <= V_BGEUI) jump.fop = u8(V_JBEQ + (to - V_BEQ));
    }
    // Pairs run as one step: scaling an index and adding it to a base (the address arithmetic
    // of element accesses, with the access when one follows), a value computed or moved, then
    // moved on (the staging of arguments), a counter stepped before the jump back, and the
    // float arithmetic of a product summed or a loaded operand, where the second step reads
    // the first one's result. The second of a pair starts no pair of its own; entered by a
    // jump, it runs alone.
    for (u32 i = 0; i + 1 < pf->count; i++) {
        VmOp &first = pf->ops[i];
        const VmOp &second = pf->ops[i + 1];
        u16 next = second.fop;
        if (first.fop != first.op || second.fop != second.op) continue;
        u32 fused = first.op, length = 2;
        auto pick = [&](u16 want, u32 as) {
            if (next == want) fused = as;
        };
        // Which operand of the second reads the first's result alone: 0 a, 1 b, 2 neither.
        u32 side = second.a == first.d && second.b != first.d ? 0 : second.b == first.d && second.a != first.d ? 1 : 2;
        switch (first.op) {
        case V_MULI:
            if (next == V_ADD) {
                bool chain = second.b == first.d && i + 2 < pf->count && pf->ops[i + 2].a == second.d;
                u16 access = chain ? pf->ops[i + 2].fop : u16(V_NOP);
                fused = access == V_LD64 ? u32(V_MULADDLD) : access == V_ST64 ? u32(V_MULADDST) : u32(V_MULADD);
                if (fused != V_MULADD) length = 3;
                // And a signed comparison of the element read with its branch.
                u16 test = fused == V_MULADDLD && i + 3 < pf->count && pf->ops[i + 3].a == pf->ops[i + 2].d
                               ? pf->ops[i + 3].fop
                               : u16(V_NOP);
                if (test >= V_BEQ && test <= V_BGE) {
                    fused = (scan_loop(pf, i) ? V_SCANEQ : V_MLBEQ) + (test - V_BEQ);
                    length = 5;
                } else if (test >= V_BEQI && test <= V_BGEI) {
                    fused = V_MLBEQI + (test - V_BEQI);
                    length = 5;
                }
            }
            break;
        case V_MOV: pick(V_MOV, V_MOV2); break;
        case V_ADDI:
            if (second.a == first.d) pick(V_MOV, V_ADDIMOV);
            pick(V_JUMP, V_ADDIJ);
            pick(V_ADDI, V_ADDI2);
            break;
        case V_SUBI:
            if (second.a == first.d) pick(V_MOV, V_SUBIMOV);
            pick(V_JUMP, V_SUBIJ);
            break;
        case V_FMUL:
            if (side < 2) {
                pick(V_FADD, V_FMULADDA + side);
                pick(V_FSUB, V_FMULSUBA + side);
            }
            break;
        case V_ADD: pick(V_RET, V_ADDRET); break;
        case V_LD64:
            // Two reads at one base, the first not writing the base: a struct's fields, a
            // frame's saved values.
            if (next == V_LD64 && second.a == first.a && first.d != first.a) {
                fused = V_LD2;
                break;
            }
            if (side < 2) {
                pick(V_FADD, V_LDFADDA + side);
                pick(V_FSUB, V_LDFSUBA + side);
                pick(V_FMUL, V_LDFMULA + side);
            }
            break;
        case V_ST64:
            if (next == V_ST64 && second.a == first.a) fused = V_ST2;
            break;
        case V_FADD:
            if (second.b == first.d && second.a != first.d) pick(V_ST64, V_FADDST);
            break;
        default: break;
        }
        if (fused == first.op) continue;
        first.fop = u8(fused);
        i += length - 1;
    }
}

// The instructions a fused form runs from its first (a jump into a comparison only the jump:
// the comparison starts a run of its own, which the form counts); a scanning loop counts as
// its first round.
u32 fused_length(u32 fop) {
    if (fop >= V_JBEQ && fop <= V_JBGEUI) return 1;
    if ((fop >= V_MLBEQ && fop <= V_MLBGE) || (fop >= V_SCANEQ && fop <= V_SCANGE) || (fop >= V_MLBEQI && fop <= V_MLBGEI))
        return 5;
    if (fop == V_MULADDLD || fop == V_MULADDST) return 3;
    return 2;
}

// Whether the instruction ends a run of a checked loop: it may go on elsewhere than at the
// next instruction, or leave the frame (a call's callee counts its own instructions).
bool ends_run(u32 op) {
    switch (op) {
    case V_JUMP:
    case V_BRANCH:
    case V_RET:
    case V_RETM:
    case V_RET0:
    case V_END:
    case V_REGOVF:
    case V_CALL:
    case V_CALLX:
    case V_NCALL:
    case V_GENERIC: return true;
    default: return false;
    }
}

// A checked loop counts fuel once per run: a stretch of instructions entered only at its
// start (a function's first instruction, a jump's target, the instruction after one that
// ends a run) and left only after its last, so that all of it runs whenever it is entered,
// unless a trap ends it. A start's handler is the entry that counts the run first, and its
// seg holds what the run counts (a run too long for it is cut in two). The fused forms run
// only within one run, and a scanning loop only where its test and its step are runs of their
// own (it counts each round); a compile-time machine's loop runs every instruction alone.
// False when memory ran out.
bool mark_runs(VmPreparedFn *pf, bool sandboxed, const void *const *h) {
    u32 n = pf->count + 1;
    VmOp *ops = pf->ops;
    u8 *starts = static_cast<u8 *>(std::calloc(n, 1));
    if (!starts) return false;
    auto start = [&](i64 at) {
        if (at >= 0 && at < i64(n)) starts[at] = 1;
    };
    start(0);
    for (u32 i = 0; i < n; i++) {
        const VmOp &o = ops[i];
        if (o.op == V_JUMP) start(i64(i) + o.k);
        if (o.op == V_BRANCH) {
            start(i64(i) + then_rel(o.k));
            start(i64(i) + i32(u32(u64(o.k) >> 32)));
        }
        if (ends_run(o.op)) start(i64(i) + 1);
    }
    u32 sum = 0, from = 0;
    for (u32 i = 0; i < n; i++) {
        u32 w = vm_op_fuel(pf, i);
        if (i && (starts[i] || sum + w > 0xFFFF)) {
            ops[from].seg = u16(sum);
            starts[i] = 1;
            from = i;
            sum = 0;
        }
        sum += w;
        ops[i].seg = 0;
    }
    ops[from].seg = u16(sum);
    for (u32 i = 0; i < n; i++) {
        VmOp &o = ops[i];
        if (o.fop == o.op) continue;
        if (sandboxed) {
            o.fop = o.op;
            continue;
        }
        if (o.fop >= V_SCANEQ && o.fop <= V_SCANGE) {
            u32 to = u32(i64(i) + 4 + then_rel(ops[i + 4].k));
            if (!starts[i] || !starts[to] || starts[to + 1] || !starts[i + 5])
                o.fop = u8(V_MLBEQ + (o.fop - V_SCANEQ));
        }
        u32 length = fused_length(o.fop);
        bool whole = length > 0 && i + length <= n;
        for (u32 k = 1; whole && k < length; k++) whole = !starts[i + k];
        if (!whole) o.fop = o.op;
    }
    if (h)
        for (u32 i = 0; i < n; i++) ops[i].h = h[(starts[i] ? u32(V_COUNT) : 0) + ops[i].fop];
    std::free(starts);
    return true;
}

// Whether the decoded function is a leaf: one run of instructions that neither fail nor call
// nor jump, each register read is a parameter or written before, then the return of a value.
// Such a callee needs no frame record, no cleared registers and no unwinding.
bool is_leaf(const VmPreparedFn *pf, u32 params) {
    if (pf->count == 0 || pf->count > 32 || pf->ret_mode != VM_RET_VALUE || pf->storage_size) return false;
    u64 written[4] = {};  // registers below 256 written so far
    auto known = [&](u32 r) { return r < params || (r < 256 && (written[r >> 6] >> (r & 63) & 1)); };
    for (u32 i = 0; i < pf->count; i++) {
        const VmOp &o = pf->ops[i];
        bool last = i + 1 == pf->count;
        if (o.op == V_RET) return last && known(o.a);
        bool rr = (o.op >= V_ADD && o.op <= V_SHR) || (o.op >= V_EQ && o.op <= V_GEU) ||
                  (o.op >= V_FADD && o.op <= V_FDIV) || (o.op >= V_FEQ && o.op <= V_FGE);
        bool ri = (o.op >= V_ADDI && o.op <= V_SHRI) || (o.op >= V_EQI && o.op <= V_GEUI) ||
                  (o.op >= V_DIVI && o.op <= V_MODUI) || o.op == V_FSQRT || o.op == V_MOV;
        bool none = o.op == V_CONST || o.op == V_GLOAD || o.op == V_GADDR;
        bool pair = o.fop == V_MULADD || o.fop == V_MOV2 || o.fop == V_ADDIMOV || o.fop == V_SUBIMOV ||
                    o.fop == V_ADDI2 || (o.fop >= V_FMULADDA && o.fop <= V_FMULSUBB) || o.fop == V_ADDRET;
        if (last || (o.fop != o.op && !pair) || !(rr || ri || none)) return false;
        if ((rr || ri) && !known(o.a)) return false;
        if (rr && !known(o.b)) return false;
        if (o.d >= 256) return false;
        written[o.d >> 6] |= u64(1) << (o.d & 63);
    }
    return false;
}

void free_record(Vm *vm, VmPreparedFn *pf) {
    u64 blocks = pf->block_count ? pf->block_count : 1;
    u64 n = u64(pf->count) + 1;
    vm_own_free(vm, pf->block_start, blocks * sizeof(u32));
    vm_own_free(vm, pf->storage_off, n * sizeof(u32));
    vm_own_free(vm, pf->code, n * sizeof(TacIns));
    vm_own_free(vm, pf->ops, n * sizeof(VmOp));
    vm_own_free(vm, pf->leaf_ops, n * sizeof(VmOp));
    *pf = VmPreparedFn{};
}

// The function inlined and optimised in the optimiser's arena, and tightened too on an
// unchecked Vm or one that counts only fuel, made once; null when the optimiser gives nothing.
// Under the optimiser's lock.
const TacFn *optimised(Vm *root, u32 index) {
    if (root->opt_forms[index]) return root->opt_forms[index];
    const TacFn *inlined = tac_inline_fn(root->opt_arena, root->program, index, 2, root->opt_recursive);
    if (!inlined) return nullptr;
    const TacFn *opt = tac_opt_fn(root->opt_arena, inlined);
    const TacFn *form = opt ? opt : inlined;
    // A checked run counts the instructions it runs: they stay the optimiser's own, so that
    // fuel and the other limits end it where they always did. Where fuel is all it counts, the
    // tightened form comes with what to count for each of its instructions instead (the hook,
    // the call depth, the iterations and the frames charged against memory would see fewer
    // calls and jumps). A call gate is asked at every call, so no call runs in place under one.
    if (root->opt_counted) {
        VmFuelMap *map = nullptr;
        form = vm_tighten_fn(root->opt_arena, root->program, form, root, &map);
        root->opt_fuel[index] = map;
    } else if (!root->checked) {
        form = vm_tighten_fn(root->opt_arena, root->program, form, root->call_gate ? nullptr : root);
    }
    root->opt_forms[index] = form;
    return form;
}

// Whether a checked Vm counts fuel alone of what its limits and hooks watch.
bool counts_only_fuel(const Vm *root) {
    return root->checked && !root->sandbox && !root->check_hook && !root->iteration_limit && !root->depth_limit &&
           !root->memory_limit && !root->keep_trace && !root->call_gate && !root->host_call && !root->ct_call &&
           !root->hot_driver;
}

// The function to prepare: the program's own, or, on an optimising Vm, its optimised copy
// (the program is never changed), with what a checked loop counts for it (null: each
// instruction once).
const TacFn *function_to_run(Vm *vm, u32 index, const VmFuelMap **fuel) {
    *fuel = nullptr;
    const TacFn *t = &vm->program->fns[index];
    Vm *root = vm->root ? vm->root : vm;
    if (!vm->optimize || !root->opt_lock || !t->block_count || t->asm_) return t;
    std::lock_guard<std::mutex> hold(*root->opt_lock);
    if (root->opt_off) return t;
    if (!root->opt_arena) {
        root->opt_arena = vesk_arena_create(u64(1) << 20);
        u64 n = vm->program->fns_count ? vm->program->fns_count : 1;
        void *forms = root->opt_arena ? vesk_arena_alloc(root->opt_arena, n * sizeof(TacFn *), 8) : nullptr;
        void *maps = root->opt_arena ? vesk_arena_alloc(root->opt_arena, n * sizeof(VmFuelMap *), 8) : nullptr;
        root->opt_forms = forms && maps ? static_cast<const TacFn **>(forms) : nullptr;
        root->opt_fuel = static_cast<const VmFuelMap **>(maps);
        if (root->opt_forms) {
            std::memset(root->opt_forms, 0, n * sizeof(TacFn *));
            std::memset(root->opt_fuel, 0, n * sizeof(VmFuelMap *));
        }
        root->opt_recursive = root->opt_forms ? tac_recursive_fns(root->opt_arena, vm->program) : nullptr;
        if (!root->opt_recursive) {
            root->opt_off = 1;
            return t;
        }
        // Decided once: every form of the Vm is counted alike.
        root->opt_counted = counts_only_fuel(root);
    }
    const TacFn *form = optimised(root, index);
    if (!form) return t;
    *fuel = root->opt_fuel[index];
    return form;
}

bool prepare(Vm *vm, VmPreparedFn *pf, u32 index) {
    const VmFuelMap *fuel = nullptr;
    const TacFn *t = function_to_run(vm, index, &fuel);
    u64 count = 0;
    for (u32 bi = 0; bi < t->block_count; bi++) count += t->blocks[bi].count;
    if (count >= 0xFFFFFFFFu) return false;
    u64 n = count + 1;
    pf->tac = t;
    pf->count = u32(count);
    pf->block_count = t->block_count;
    pf->block_start = static_cast<u32 *>(vm_own_alloc(vm, u64(t->block_count ? t->block_count : 1) * sizeof(u32), true));
    pf->storage_off = static_cast<u32 *>(vm_own_alloc(vm, n * sizeof(u32), true));
    pf->code = static_cast<TacIns *>(vm_own_alloc(vm, n * sizeof(TacIns), true));
    pf->ops = static_cast<VmOp *>(vm_own_alloc(vm, n * sizeof(VmOp), true));
    if (!pf->block_start || !pf->storage_off || !pf->code || !pf->ops) {
        free_record(vm, pf);
        return false;
    }
    u64 storage = 0;
    u32 pos = 0;
    for (u32 bi = 0; bi < t->block_count; bi++) {
        const TacBasicBlock &b = t->blocks[bi];
        pf->block_start[bi] = pos;
        for (u32 k = 0; k < b.count; k++, pos++) {
            pf->code[pos] = b.ins[k];
            pf->storage_off[pos] = u32(storage < kVmFrameStorageLimit ? storage : kVmFrameStorageLimit);
            storage += round16(slot_size(vm, b.ins[k]));
            if (storage > kAllocaBig) storage = kAllocaBig;  // past any limit, and a sum that cannot wrap
        }
    }
    pf->storage_off[count] = u32(storage < kVmFrameStorageLimit ? storage : kVmFrameStorageLimit);
    pf->storage_over = storage > kVmFrameStorageLimit;
    pf->storage_size = storage;
    pf->index = index;
    pf->reg_count = t->regs > t->params ? t->regs : t->params;
    if (!pf->reg_count) pf->reg_count = 1;
    pf->local_count = t->locals ? t->locals : 1;
    u64 slots = u64(pf->reg_count) + pf->local_count;
    pf->storage_base = u32(round16(slots * 8) > 0xFFFFFFF0u ? 0xFFFFFFF0u : round16(slots * 8));
    u64 window = round16(slots * 8) / 8 + (pf->storage_over ? 0 : storage / 8);
    pf->window = u32(window < 0xFFFFFFFFu ? window : 0xFFFFFFFFu);
    pf->cost = slots * 8 + storage + 72;
    u32 rk = t->ret;
    pf->ret_mode = rk == RT_STRING ? VM_RET_STRING : (rk == RT_OPTIONAL || rk == RT_FALLIBLE) ? VM_RET_PAIR : VM_RET_VALUE;
    pf->in_place = args_in_place(t);
    pf->written_first = written_before_read(t, vm->program);
    pf->params = t->params < pf->reg_count ? t->params : pf->reg_count;
    // Registers written before they are read need no clearing; of the locals, only those the
    // function names (at least one slot is made).
    pf->clear_from = pf->written_first ? pf->reg_count : pf->params;
    u32 clear_to = pf->written_first ? pf->reg_count + t->locals : pf->reg_count + pf->local_count;
    pf->clear_count = (clear_to - pf->clear_from + 1) & ~1u;

    Decoder dec{vm, pf, t, slots, 0, false};
    for (u32 i = 0; i < count; i++) {
        dec.bad = false;
        pf->ops[i] = dec.decode(pf->code[i], i);
    }
    fuse(pf);
    TacIns &end = pf->code[count];
    end = tac_ins(TAC_RET, kTacNoReg, tac_none(), tac_none(), 0);
    if (count) end.pos = pf->code[count - 1].pos;
    pf->ops[count] = make(V_END);
    pf->loop = vm->sandbox ? VM_LOOP_SANDBOXED : vm->checked ? VM_LOOP_CHECKED : VM_LOOP_PLAIN;
    // The map lives in the optimiser's arena, as the form does.
    if (fuel && fuel->count == count && pf->loop != VM_LOOP_PLAIN) {
        pf->fuel_rows = fuel->rows;
        pf->fuel_pos = fuel->pos;
        pf->fuel_pos_count = fuel->rows[count + 1];
    }
    const void *const *h = vm_loop_handlers(VmLoopKind(pf->loop));
    if (pf->loop == VM_LOOP_PLAIN) {
        if (h)
            for (u64 i = 0; i < n; i++) pf->ops[i].h = h[pf->ops[i].fop];
    } else if (!mark_runs(pf, pf->loop == VM_LOOP_SANDBOXED, h)) {
        free_record(vm, pf);
        return false;
    }
    if (pf->loop == VM_LOOP_PLAIN && pf->in_place && is_leaf(pf, t->params)) {
        pf->leaf_ops = static_cast<VmOp *>(vm_own_alloc(vm, n * sizeof(VmOp), false));
        if (pf->leaf_ops) {
            std::memcpy(pf->leaf_ops, pf->ops, n * sizeof(VmOp));
            VmOp &ret = pf->leaf_ops[count - 1];
            ret.op = ret.fop = V_LEAFRET;
            ret.h = h ? h[V_LEAFRET] : nullptr;
            // A sum returned at once returns through the leaf's own return.
            if (count > 1 && pf->leaf_ops[count - 2].fop == V_ADDRET) {
                VmOp &sum = pf->leaf_ops[count - 2];
                sum.fop = sum.op;
                sum.h = h ? h[sum.op] : nullptr;
            }
        }
    }
    pf->need = u64(pf->window) + kVmArgSlots;
    // Clones read a ready record without the lock: everything above is seen before these. A
    // component's alloc function under hot reload is answered by the VM, out of line.
    bool inline_ok = !pf->storage_over && !vm_hot_answers(vm, index);
    std::atomic_ref<u64>(pf->fast_room).store(inline_ok ? pf->need * 8 + 1 : 0, std::memory_order_release);
    std::atomic_ref<u8>(pf->ready).store(1, std::memory_order_release);
    return true;
}

void set_push_trap(Vm *vm, const char *message, const TacIns *call, u32 kind) {
    vm_set_trap(vm, message, call ? call->pos : SrcPos{}, kind);
}

// A chunk at the index that holds at least the slots; no live frame lies in it or later.
VmStackChunk *chunk_for(Vm *vm, u32 index, u64 slots) {
    if (index >= vm->chunk_capacity) {
        u32 capacity = vm->chunk_capacity ? vm->chunk_capacity * 2 : 8;
        auto *grown = static_cast<VmStackChunk *>(vm_own_resize(vm, vm->chunks, u64(vm->chunk_capacity) * sizeof(VmStackChunk),
                                                                u64(capacity) * sizeof(VmStackChunk)));
        if (!grown) return nullptr;
        std::memset(grown + vm->chunk_capacity, 0, u64(capacity - vm->chunk_capacity) * sizeof(VmStackChunk));
        vm->chunks = grown;
        vm->chunk_capacity = capacity;
    }
    VmStackChunk *c = &vm->chunks[index];
    if (c->mem && c->slots >= slots) return c;
    u64 want = index ? vm->chunks[index - 1].slots * 2 : 32768;
    if (want > (u64(1) << 20)) want = u64(1) << 20;
    if (want < slots) want = slots;
    if (slots > (~u64(0) >> 4)) return nullptr;
    u64 *mem = static_cast<u64 *>(vm_own_alloc(vm, want * 8, false));
    if (!mem) return nullptr;
    vm_own_free(vm, c->mem, c->slots * 8);
    *c = VmStackChunk{mem, want};
    vm_sandbox_forget_stack(vm);
    if (index >= vm->chunk_count) vm->chunk_count = index + 1;
    return c;
}

// Doubles the frame records (64 the first time); every record below the capacity exists, so a
// call finds its record without a test.
bool grow_frames(Vm *vm) {
    u32 old = vm->frame_capacity;
    u32 capacity = old ? old * 2 : 64;
    if (capacity < old) return false;
    auto *grown = static_cast<VmFrame **>(vm_own_alloc(vm, u64(capacity) * sizeof(VmFrame *), true));
    if (!grown) return false;
    for (u32 i = old; i < capacity; i++) {
        grown[i] = static_cast<VmFrame *>(vm_own_alloc(vm, sizeof(VmFrame), true));
        if (grown[i]) continue;
        for (u32 j = old; j < i; j++) vm_own_free(vm, grown[j], sizeof(VmFrame));
        vm_own_free(vm, grown, u64(capacity) * sizeof(VmFrame *));
        return false;
    }
    if (old) std::memcpy(grown, vm->frames, u64(old) * sizeof(VmFrame *));
    for (u32 i = old; i < capacity; i++) {
        grown[i]->index = i;
        grown[i]->below = i ? grown[i - 1] : nullptr;
        grown[i]->above = i + 1 < capacity ? grown[i + 1] : nullptr;
    }
    if (old) grown[old - 1]->above = grown[old];
    vm_own_free(vm, vm->frames, u64(old) * sizeof(VmFrame *));
    vm->frames = grown;
    vm->frame_capacity = capacity;
    return true;
}

}  // namespace

const TacFn *vm_leaf_body(Vm *vm, u32 fn, const VmFuelMap **fuel) {
    *fuel = nullptr;
    Vm *root = vm->root ? vm->root : vm;
    const TacFn *t = &root->program->fns[fn];
    if (!root->opt_forms || (root->checked && !root->opt_counted) || root->call_gate || !t->block_count ||
        t->block_count > 8 || t->asm_)
        return nullptr;
    u32 count = 0;
    for (u32 b = 0; b < t->block_count; b++) {
        count += t->blocks[b].count;
        for (u32 i = 0; i < t->blocks[b].count; i++)
            if (t->blocks[b].ins[i].op == TAC_CALL || t->blocks[b].ins[i].op == TAC_CALL_IND) return nullptr;
    }
    if (count > 64) return nullptr;
    const TacFn *form = optimised(root, fn);
    *fuel = root->opt_fuel[fn];
    return form;
}

const TacFn *vesk_vm_code_of(Vm *vm, u32 fn) {
    if (!vm || fn >= vm->program->fns_count || !vm->program->fns[fn].block_count) return nullptr;
    VmPreparedFn *pf = vm_prepare(vm, fn);
    return pf ? pf->tac : nullptr;
}

u32 vm_trap_end_of_region(const Vm *vm, const VmPreparedFn *pf) {
    const SrcPos at = vm->test_catch_at;
    auto region_end = [&](u32 i) {
        const TacIns &in = pf->code[i];
        return vm_calls_trap_end(vm->program, in) && in.pos.line == at.line && in.pos.col == at.col &&
               in.pos.path_id == at.path_id;
    };
    u32 from = vm->test_catch_position < pf->count ? vm->test_catch_position : pf->count;
    if (at.line) {
        for (u32 i = from; i < pf->count; i++)
            if (region_end(i)) return i;
        for (u32 i = 0; i < from; i++)
            if (region_end(i)) return i;
    }
    for (u32 i = from; i < pf->count; i++)
        if (vm_calls_trap_end(vm->program, pf->code[i])) return i;
    return pf->count;
}

VmPreparedFn *vm_prepare(Vm *vm, u32 fn) {
    if (vm->prepared && std::atomic_ref<u8>(vm->prepared[fn].ready).load(std::memory_order_acquire)) return &vm->prepared[fn];
    // The records of a family are the root's, prepared under the share's lock when the family
    // may run threads.
    Vm *root = vm->root;
    std::unique_lock<std::shared_mutex> lock;
    if (root->worker_share) lock = std::unique_lock<std::shared_mutex>(root->worker_share->lock);
    if (!root->prepared) {
        u64 n = root->program->fns_count ? root->program->fns_count : 1;
        auto *table = static_cast<VmPreparedFn *>(vm_own_alloc(root, n * sizeof(VmPreparedFn), true));
        if (!table) {
            vm_set_error(vm, "out of memory");
            return nullptr;
        }
        // A clone made on another thread takes the table without the lock.
        std::atomic_ref<VmPreparedFn *>(root->prepared).store(table, std::memory_order_release);
    }
    // The root's own pointer is read by clones made on other threads: it is written once, by
    // the store above, never again.
    if (vm != root) vm->prepared = root->prepared;
    VmPreparedFn *pf = &root->prepared[fn];
    if (!pf->ready && !prepare(root, pf, fn)) {
        vm_set_error(vm, "out of memory");
        return nullptr;
    }
    return pf;
}

u64 *vm_frame_top(const VmFrame *frame) { return frame->regs + frame->pf->window; }

u32 vm_slot_size(const VmPreparedFn *pf, u32 pos) { return pf->storage_off[pos + 1] - pf->storage_off[pos]; }

VmFrame *vm_push_frame(Vm *vm, u32 fn, const u64 *args, u32 argc, const TacIns *call) {
    if (vm_worker_should_stop(vm)) return nullptr;
    if (fn >= vm->program->fns_count) {
        vm_set_error(vm, "call of a function that is not in the program");
        return nullptr;
    }
    VmPreparedFn *pf = vm_prepare(vm, fn);
    if (!pf) return nullptr;
    if (pf->storage_over) {
        const TacFn &t = vm->program->fns[fn];
        std::fprintf(stderr, "vm: '%.*s' needs %llu bytes of frame storage (limit %u)\n", int(t.name ? t.name_len : 0),
                     t.name ? t.name : "", static_cast<unsigned long long>(pf->storage_size), kVmFrameStorageLimit);
        vm_set_error(vm, "frame storage limit exceeded");
        return nullptr;
    }
    u64 cost = pf->cost;
    if (vm->checked) {
        if (vm->depth_limit && i64(vm->depth) >= vm->depth_limit) {
            set_push_trap(vm, "stack overflow", call, VM_TRAP_DEPTH);
            return nullptr;
        }
        if (vm->memory_limit && vm->memory_used + i64(cost) + vm->frame_bytes > vm->memory_limit) {
            set_push_trap(vm, "memory limit exceeded", call, VM_TRAP_MEMORY);
            return nullptr;
        }
    }
    if (u64(vm->frame_bytes) + cost > vm->frame_budget) {
        set_push_trap(vm, "stack overflow", call, VM_TRAP_DEPTH);
        return nullptr;
    }
    if (vm->depth == vm->frame_capacity && !grow_frames(vm)) {
        vm_set_error(vm, "out of memory");
        return nullptr;
    }
    VmFrame *rec = vm->frames[vm->depth];
    u64 need = pf->need;
    const VmFrame *below = vm->depth ? vm->frames[vm->depth - 1] : nullptr;
    u32 chunk = below ? below->chunk : 0;
    u64 *base = below ? vm_frame_top(below) : nullptr;
    if (!below || u64(below->limit - base) < need) {
        if (below) chunk++;
        VmStackChunk *c = chunk_for(vm, chunk, need);
        if (!c) {
            vm_set_error(vm, "out of memory");
            return nullptr;
        }
        base = c->mem;
    }
    u32 params = vm->program->fns[fn].params;
    u32 n = argc < params ? argc : params;
    if (n > pf->reg_count) n = pf->reg_count;
    if (n && args != base) std::memmove(base, args, u64(n) * 8);
    std::memset(base + n, 0, (u64(pf->reg_count) + pf->local_count - n) * 8);
    rec->regs = base;
    rec->limit = vm->chunks[chunk].mem + vm->chunks[chunk].slots;
    rec->pf = pf;
    rec->ops = pf->ops;
    rec->pos = 0;
    rec->chunk = chunk;
    rec->resume = below ? below->ops + below->pos : nullptr;
    vm->frame_bytes += i64(cost);
    rec->bytes = vm->frame_bytes;
    vm->depth++;
    return rec;
}

void vm_pop_frame(Vm *vm) {
    vm->depth--;
    vm->frame_bytes -= i64(vm->frames[vm->depth]->pf->cost);
}

void vm_free_frames(Vm *vm) {
    if (vm->prepared) {
        u64 n = vm->program->fns_count ? vm->program->fns_count : 1;
        for (u64 i = 0; i < n; i++)
            if (vm->prepared[i].ready) free_record(vm, &vm->prepared[i]);
        vm_own_free(vm, vm->prepared, n * sizeof(VmPreparedFn));
        vm->prepared = nullptr;
    }
    vm_free_stack(vm);
}

void vm_free_stack(Vm *vm) {
    for (u32 i = 0; i < vm->frame_capacity; i++) vm_own_free(vm, vm->frames[i], sizeof(VmFrame));
    vm_own_free(vm, vm->frames, u64(vm->frame_capacity) * sizeof(VmFrame *));
    vm->frames = nullptr;
    vm->frame_capacity = 0;
    for (u32 i = 0; i < vm->chunk_count; i++) vm_own_free(vm, vm->chunks[i].mem, vm->chunks[i].slots * 8);
    vm_own_free(vm, vm->chunks, u64(vm->chunk_capacity) * sizeof(VmStackChunk));
    vm->chunks = nullptr;
    vm->chunk_count = vm->chunk_capacity = 0;
}

bool vm_prepare_record(Vm *vm, VmPreparedFn *record, u32 fn) {
    *record = VmPreparedFn{};
    if (prepare(vm, record, fn)) return true;
    free_record(vm, record);
    return false;
}

void vm_release_record(Vm *vm, VmPreparedFn *record) {
    if (record->ready) free_record(vm, record);
    *record = VmPreparedFn{};
}

bool vm_frames_reserve(Vm *vm, u32 more) {
    while (u64(vm->depth) + more > vm->frame_capacity)
        if (!grow_frames(vm)) return false;
    return true;
}

VmPreparedFn *vm_prepared_table_make(Vm *vm, u32 count) {
    return static_cast<VmPreparedFn *>(vm_own_alloc(vm, u64(count ? count : 1) * sizeof(VmPreparedFn), true));
}

void vm_prepared_table_free(Vm *vm, VmPreparedFn *table, u32 count) {
    vm_own_free(vm, table, u64(count ? count : 1) * sizeof(VmPreparedFn));
}

void vesk_vm_forget_fn(Vm *vm, u32 fn) {
    if (!vm->prepared || fn >= vm->program->fns_count) return;
    vm_release_record(vm, &vm->prepared[fn]);
}

void vesk_vm_retire_fn(Vm *vm, u32 old_fn, u32 new_fn) {
    u32 n = vm->program->fns_count;
    if (!vm->prepared || old_fn >= n || new_fn >= n || old_fn == new_fn) return;
    VmPreparedFn *from = &vm->prepared[old_fn], *to = &vm->prepared[new_fn];
    vm_release_record(vm, to);
    *to = *from;
    if (to->ready) {
        to->tac = &vm->program->fns[new_fn];
        to->index = new_fn;
    }
    *from = VmPreparedFn{};
    for (u32 i = 0; i < vm->depth; i++)
        if (vm->frames[i]->pf == from) vm->frames[i]->pf = to;
}

bool vesk_vm_fns_grown(Vm *vm, u32 previous, VmPreparedFn *table) {
    u32 n = vm->program->fns_count;
    if (!vm->prepared || previous >= n) {
        if (table) vm_prepared_table_free(vm, table, n);
        return true;
    }
    if (!table) table = vm_prepared_table_make(vm, n);
    if (!table) return false;
    VmPreparedFn *old = vm->prepared;
    std::memcpy(table, old, u64(previous) * sizeof(VmPreparedFn));
    std::memset(table + previous, 0, u64(n - previous) * sizeof(VmPreparedFn));
    // Prepared code names its direct callees by their records, and frames their functions':
    // both move with the table.
    auto moved = [&](u64 address) {
        u64 from = u64(reinterpret_cast<uintptr_t>(old)), to = u64(reinterpret_cast<uintptr_t>(table));
        if (address < from || address >= from + u64(previous) * sizeof(VmPreparedFn)) return address;
        return to + (address - from);
    };
    for (u32 i = 0; i < previous; i++) {
        VmPreparedFn &r = table[i];
        if (!r.ready) continue;
        r.tac = &vm->program->fns[i];
        for (u32 k = 0; k < r.count; k++)
            if (r.ops[k].op == V_CALL) r.ops[k].k = i64(moved(u64(r.ops[k].k)));
    }
    for (u32 i = 0; i < vm->depth; i++)
        vm->frames[i]->pf = reinterpret_cast<const VmPreparedFn *>(uintptr_t(moved(u64(reinterpret_cast<uintptr_t>(vm->frames[i]->pf)))));
    vm_prepared_table_free(vm, old, previous);
    vm->prepared = table;
    return true;
}

bool vesk_vm_fn_running(const Vm *vm, u32 fn) {
    for (u32 i = 0; i < vm->depth; i++)
        if (vm->frames[i]->pf && vm->frames[i]->pf->index == fn) return true;
    return false;
}
