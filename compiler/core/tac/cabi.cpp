// The four C conventions as one planner: argument types first (the signature's, or promoted
// scalars for the extras of a variadic call), then the result, then each argument in order.
#include "tac/cabi.h"

#include <cstring>

namespace {

// Works for a multiple that is not a power of two as well; 0 stays 0 and an exact multiple is
// unchanged. round_up(20, 16) is 35 / 16 * 16 = 32.
u32 round_up(u32 v, u32 to) { return (v + to - 1) / to * to; }

bool is_float(u32 kind) { return kind == RT_F32 || kind == RT_F64; }

// The bytes of a scalar leaf or value, 8 for a kind without a size of 1 to 8.
u32 scalar_size(u32 kind) {
    u32 s = vesk_type_size(kind);
    return s == 0 || s > 8 ? 8 : s;
}

// Zero-initialised first, so dup_int stays 0 unless a caller sets it. For a stack piece stack_off
// is the place; Win64 also stores the slot number in reg.
CabiPiece piece(u8 class_, u32 reg, u32 size, u32 value_off, u32 stack_off) {
    CabiPiece p{};
    p.class_ = class_;
    p.reg = u8(reg);
    p.size = size;
    p.value_off = value_off;
    p.stack_off = stack_off;
    return p;
}

// A fifth piece would be dropped silently. The planner stays within four: a homogeneous float
// aggregate has at most four leaves, and other arguments split into at most two pieces.
void add_piece(CabiArgPlan &a, const CabiPiece &p) {
    if (a.piece_count < 4) a.pieces[a.piece_count++] = p;
}

// A homogeneous floating-point aggregate: 1 to 4 leaves of one float kind, packed.
bool is_hfa(const CabiType &t, u32 *element) {
    if (t.kind != RT_STRUCT || t.leaves < 1 || t.leaves > 4 || !t.leaf || !is_float(t.leaf[0].kind)) return false;
    u32 kind = t.leaf[0].kind, e = vesk_type_size(kind);
    for (u32 k = 0; k < t.leaves; k++)
        if (t.leaf[k].kind != kind || t.leaf[k].off != k * e) return false;
    // Rejects trailing padding: three f32 leaves at 0, 4 and 8 qualify with size 12 but not with
    // size 16. The element size is written only when the answer is true.
    if (t.size != t.leaves * e) return false;
    *element = e;
    return true;
}

// Expects a zeroed plan with sret_reg at -1. result() has to run before the argument walk, because
// win64() and sysv() read ret_mode to see whether a hidden result pointer already holds integer
// register 0.
struct Planner {
    CabiPlan *plan;
    const CabiSig *sig;
    u32 named;  // arguments the signature names

    void result() {
        const CabiType &r = sig->ret;
        plan->ret_kind = r.kind;
        plan->ret_size = r.size;
        if (r.kind == RT_VOID) return;
        if (r.kind != RT_STRUCT) {
            plan->ret_mode = CABI_RET_SCALAR;
            plan->ret_piece_count = 1;
            plan->ret_pieces[0] = piece(is_float(r.kind) ? CABI_FLOAT_REG : CABI_INT_REG, 0, scalar_size(r.kind), 0, 0);
            return;
        }
        // Win64 and System V pass the result's address like a first argument, in integer register
        // 0. The ARM64 conventions only set ret_indirect, so their arguments still start at
        // integer register 0.
        auto in_memory = [&] {
            plan->ret_mode = CABI_RET_MEMORY;
            if (plan->abi == CABI_WIN64 || plan->abi == CABI_SYSV) plan->sret_reg = 0;
            else plan->ret_indirect = 1;
        };
        auto ret_piece = [&](const CabiPiece &p) {
            if (plan->ret_piece_count < 4) plan->ret_pieces[plan->ret_piece_count++] = p;
        };
        switch (plan->abi) {
        case CABI_WIN64:
            // Only these exact sizes fit the single return register; a struct of 3 or 12 bytes
            // goes through memory. Float leaves make no difference here.
            if (r.size == 1 || r.size == 2 || r.size == 4 || r.size == 8) {
                plan->ret_mode = CABI_RET_PIECES;
                ret_piece(piece(CABI_INT_REG, 0, r.size, 0, 0));
            } else {
                in_memory();
            }
            break;
        case CABI_SYSV: {
            u8 classes[2];
            u32 sizes[2];
            sysv_classify(&r, classes, sizes);
            if (classes[0] == SYSV_MEMORY) {
                in_memory();
                break;
            }
            plan->ret_mode = CABI_RET_PIECES;
            // Indexed by the register class itself, and each class counts from 0: a struct of an
            // f64 and then an i64 returns in float register 0 and integer register 0.
            u32 next[2] = {0, 0};  // next register of the integer and the float class
            for (u32 e = 0; e < 2; e++) {
                if (classes[e] == SYSV_NONE) continue;
                u8 cls = classes[e] == SYSV_SSE ? CABI_FLOAT_REG : CABI_INT_REG;
                ret_piece(piece(cls, next[cls]++, sizes[e], 8 * e, 0));
            }
            break;
        }
        default: {
            u32 e;
            // Tested before the size, since four f64 leaves take 32 bytes and still return in
            // registers.
            if (is_hfa(r, &e)) {
                plan->ret_mode = CABI_RET_PIECES;
                for (u32 k = 0; k < r.leaves; k++) ret_piece(piece(CABI_FLOAT_REG, k, e, k * e, 0));
            } else if (r.size > 16) {
                in_memory();
            } else {
                plan->ret_mode = CABI_RET_PIECES;
                // A 12-byte struct gives 8 bytes at offset 0 in register 0 and 4 bytes at offset 8
                // in register 1.
                for (u32 off = 0; off < r.size; off += 8) ret_piece(piece(CABI_INT_REG, off / 8, r.size - off < 8 ? r.size - off : 8, off, 0));
            }
            break;
        }
        }
    }

    // A by-reference copy of the argument: its place in the copy area.
    void copy_of(CabiArgPlan &a, u32 size) {
        // Each copy takes a multiple of 16 bytes, and an empty one still takes 16, so no two share
        // an offset. Sizes 24 and 40 land at 0 and 32 and bring copy_size to 80.
        a.mode = CABI_BY_REF;
        a.copy_off = plan->copy_size;
        plan->copy_size += round_up(size ? size : 1, 16);
    }

    // Every argument takes exactly one slot, and integer and float registers share the numbering:
    // for (i64, f64) the second argument is in float register 1, not 0. A result in memory moves
    // all of them up by one.
    void win64(const CabiType *types, u32 count) {
        u32 slot = plan->ret_mode == CABI_RET_MEMORY ? 1 : 0;
        for (u32 i = 0; i < count; i++, slot++) {
            const CabiType &t = types[i];
            CabiArgPlan &a = plan->args[i];
            bool in_reg = slot < 4;
            auto place = [&](bool float_class, u32 size) {
                CabiPiece p = in_reg ? piece(float_class ? CABI_FLOAT_REG : CABI_INT_REG, slot, size, 0, 0)
                                     : piece(CABI_STACK, slot, size, 0, slot * 8);
                // A variadic callee may fetch its extras from the integer registers, so a float
                // extra has to be in the integer register of the same slot too.
                p.dup_int = in_reg && float_class && i >= named;  // a stack slot has no integer twin
                add_piece(a, p);
            };
            if (t.kind != RT_STRUCT) {
                a.mode = CABI_SCALAR;
                place(is_float(t.kind), 8);
            } else if (t.size == 1 || t.size == 2 || t.size == 4 || t.size == 8) {
                a.mode = CABI_BY_VALUE;
                place(false, t.size);
            } else {
                copy_of(a, t.size);
                place(false, 8);
            }
        }
        // Counts slots used, not registers of each class, so both numbers are the same.
        plan->int_regs = plan->float_regs = slot < 4 ? slot : 4;
        // The first 32 bytes are the home space of the four register slots, reserved even when
        // there are no arguments. Slot 4 therefore lands at offset 32, and five slots need 40
        // bytes, rounded to 48.
        plan->stack_size = slot <= 4 ? 32 : round_up(slot * 8, 16);
    }

    // Integer and float registers are counted separately, so an argument of one class does not use
    // up a register of the other. The counts stored at the end include the hidden result pointer.
    void sysv(const CabiType *types, u32 count) {
        u32 ints = plan->ret_mode == CABI_RET_MEMORY ? 1 : 0, floats = 0, offset = 0;
        for (u32 i = 0; i < count; i++) {
            const CabiType &t = types[i];
            CabiArgPlan &a = plan->args[i];
            if (t.kind != RT_STRUCT) {
                a.mode = CABI_SCALAR;
                bool f = is_float(t.kind);
                if (f && floats < 8) add_piece(a, piece(CABI_FLOAT_REG, floats++, 8, 0, 0));
                else if (!f && ints < 6) add_piece(a, piece(CABI_INT_REG, ints++, 8, 0, 0));
                else {
                    add_piece(a, piece(CABI_STACK, 0, 8, 0, offset));
                    offset += 8;
                }
                continue;
            }
            a.mode = CABI_BY_VALUE;
            u8 classes[2];
            u32 sizes[2];
            sysv_classify(&t, classes, sizes);
            u32 need_int = (classes[0] == SYSV_INTEGER) + (classes[1] == SYSV_INTEGER);
            u32 need_sse = (classes[0] == SYSV_SSE) + (classes[1] == SYSV_SSE);
            // A struct goes wholly into registers or wholly onto the stack. With five integer
            // registers taken, one that needs two goes to the stack, and a later i64 still gets
            // register 5. An empty struct needs none and ends up without pieces.
            if (classes[0] != SYSV_MEMORY && ints + need_int <= 6 && floats + need_sse <= 8) {
                for (u32 e = 0; e < 2; e++) {
                    if (classes[e] == SYSV_INTEGER) add_piece(a, piece(CABI_INT_REG, ints++, sizes[e], 8 * e, 0));
                    else if (classes[e] == SYSV_SSE) add_piece(a, piece(CABI_FLOAT_REG, floats++, sizes[e], 8 * e, 0));
                }
            } else if (t.size) {
                offset = round_up(offset, t.align > 8 ? 16 : 8);
                add_piece(a, piece(CABI_STACK, 0, t.size, 0, offset));
                offset += round_up(t.size, 8);
            }
        }
        plan->int_regs = ints;
        plan->float_regs = floats;
        plan->stack_size = round_up(offset, 16);
    }

    // ngrn and nsrn are the next free integer and float registers. Apple's extras skip registers
    // altogether and take 8-byte stack slots, while the other ARM64 convention treats extras like
    // named arguments.
    void aarch64(const CabiType *types, u32 count) {
        const bool apple = plan->abi == CABI_APPLE_ARM64;
        u32 ngrn = 0, nsrn = 0, offset = 0;
        // Named Apple scalars are packed at their own size: an i8 followed by an i32 sits at
        // offsets 0 and 4. Other stack scalars come here with size and alignment 8, which puts the
        // same pair at 0 and 8.
        auto on_stack = [&](CabiArgPlan &a, u32 size, u32 align, u32 value_off) {
            offset = round_up(offset, align);
            add_piece(a, piece(CABI_STACK, 0, size, value_off, offset));
            offset += size;
        };
        auto copy_to_stack = [&](CabiArgPlan &a, const CabiType &t) {
            offset = round_up(offset, t.align >= 16 ? 16 : 8);
            add_piece(a, piece(CABI_STACK, 0, t.size, 0, offset));
            offset += round_up(t.size, 8);
        };
        for (u32 i = 0; i < count; i++) {
            const CabiType &t = types[i];
            CabiArgPlan &a = plan->args[i];
            bool extra = i >= named;
            bool apple_extra = apple && extra;
            if (t.kind != RT_STRUCT) {
                a.mode = CABI_SCALAR;
                bool f = is_float(t.kind);
                if (!apple_extra && f && nsrn < 8) add_piece(a, piece(CABI_FLOAT_REG, nsrn++, t.kind == RT_F32 ? 4 : 8, 0, 0));
                else if (!apple_extra && !f && ngrn <= 7) add_piece(a, piece(CABI_INT_REG, ngrn++, 8, 0, 0));
                else if (apple && !extra) on_stack(a, scalar_size(t.kind), scalar_size(t.kind), 0);
                else on_stack(a, 8, 8, 0);
                continue;
            }
            // Extras are scalars (their types are promoted kinds), so every aggregate is named.
            u32 e;
            if (is_hfa(t, &e)) {
                a.mode = CABI_BY_VALUE;
                if (nsrn + t.leaves <= 8) {
                    for (u32 k = 0; k < t.leaves; k++) add_piece(a, piece(CABI_FLOAT_REG, nsrn++, e, k * e, 0));
                } else {
                    // Closes the float registers for the rest of the call. With six taken, a
                    // three-leaf aggregate goes to the stack, and so does a later f64, although
                    // two registers were never used. System V does fill such gaps.
                    nsrn = 8;
                    copy_to_stack(a, t);
                }
            } else if (t.size <= 16) {
                a.mode = CABI_BY_VALUE;
                // A 16-byte aligned value starts at an even register: with ngrn at 1, register 1
                // is skipped and the value starts in register 2.
                if (t.align >= 16) ngrn = round_up(ngrn, 2);
                // Size 12 needs (12 + 7) / 8 = 2 registers. With ngrn at 7 that makes 9, so the
                // whole value goes to the stack and the integer registers are closed to later
                // arguments.
                if ((t.size + 7) / 8 + ngrn <= 8) {
                    for (u32 off = 0; off < t.size; off += 8)
                        add_piece(a, piece(CABI_INT_REG, ngrn++, t.size - off < 8 ? t.size - off : 8, off, 0));
                } else {
                    ngrn = 8;
                    copy_to_stack(a, t);
                }
            } else {
                copy_of(a, t.size);
                if (ngrn < 8) add_piece(a, piece(CABI_INT_REG, ngrn++, 8, 0, 0));
                else on_stack(a, 8, 8, 0);
            }
        }
        plan->int_regs = ngrn;
        plan->float_regs = nsrn;
        plan->stack_size = round_up(offset, 16);
    }
};

}  // namespace

u32 vesk_cabi_of(i32 target) {
    switch (target) {
    case TARGET_WIN64:
    case TARGET_UEFI: return CABI_WIN64;
    case TARGET_LINUX_ARM64: return CABI_AAPCS64;
    case TARGET_MACOS_ARM64: return CABI_APPLE_ARM64;
    default: return CABI_SYSV;
    }
}

// C's default promotions for variadic extras, except that small unsigned kinds become u32 rather
// than i32. Promoting a kind twice changes nothing.
u32 vesk_cabi_promote(u32 kind) {
    switch (kind) {
    case RT_BOOL:
    case RT_I8:
    case RT_I16: return RT_I32;
    case RT_U8:
    case RT_U16: return RT_U32;
    case RT_F32: return RT_F64;
    default: return kind;
    }
}

// out_kinds is indexed from the first extra and needs count - params entries; nothing is written
// when there are no extras. Kinds are stored unpromoted, as vesk_cabi_plan_call promotes them.
void vesk_cabi_extra_kinds(const TacFn *fn, const CabiSig *sig, const u32 *arg_regs, u32 count, u32 *out_kinds) {
    for (u32 pos = sig->params; pos < count; pos++) {
        u32 kind = tac_fn_reg_type(fn, arg_regs[pos]);
        out_kinds[pos - sig->params] = kind >= RT_BOOL && kind <= RT_F64 ? kind : RT_PTR;
    }
}

// Gives a class and a byte count for each 8-byte half, for results and arguments alike. Size 0
// leaves both halves at SYSV_NONE; in the memory case both halves are marked, so callers need to
// test only the first.
void sysv_classify(const CabiType *t, u8 classes[2], u32 sizes[2]) {
    classes[0] = classes[1] = SYSV_NONE;
    sizes[0] = sizes[1] = 0;
    if (t->size == 0) return;
    auto memory = [&] {
        classes[0] = classes[1] = SYSV_MEMORY;
        sizes[0] = sizes[1] = 0;
    };
    if (t->size > 16) return memory();
    u32 end[2] = {0, 0};
    for (u32 k = 0; t->leaf && k < t->leaves; k++) {
        const CabiLeaf &l = t->leaf[k];
        u32 s = scalar_size(l.kind);
        // A leaf out of line, or (in a broken signature) past the end, is passed in memory.
        if (l.off % s != 0 || l.off >= 16 || l.off + s > t->size) return memory();
        u32 e = l.off / 8;
        u8 cls = is_float(l.kind) ? SYSV_SSE : SYSV_INTEGER;
        // Integer wins within a half, whatever the leaf order: an f32 and an i32 sharing 8 bytes
        // travel in one integer register, two f32 in one float register.
        if (classes[e] != SYSV_INTEGER) classes[e] = cls;
        if (l.off % 8 + s > end[e]) end[e] = l.off % 8 + s;
    }
    for (u32 e = 0; e < 2; e++) {
        if (classes[e] == SYSV_INTEGER) {
            u32 remaining = t->size - 8 * e;
            sizes[e] = remaining < 8 ? remaining : 8;
        } else if (classes[e] == SYSV_SSE) {
            // Measured by the last leaf's end, not by the struct's size: for an f64 followed by an
            // f32 in 16 bytes, the second half is 4 bytes and the tail padding is left out.
            sizes[e] = end[e] <= 4 ? 4 : 8;
        }
    }
}

// The plan is reset before the checks, so after a false return it holds just abi and sret_reg.
// Exactly kCabiMaxArgs arguments are still accepted.
bool vesk_cabi_plan_call(u32 abi, const CabiSig *sig, const u32 *extra_kinds, u32 count, CabiPlan *plan) {
    std::memset(plan, 0, sizeof *plan);
    plan->abi = abi;
    plan->sret_reg = -1;
    if (!sig || count > kCabiMaxArgs) return false;
    plan->variadic = sig->variadic;
    plan->argc = count;
    CabiType types[kCabiMaxArgs];
    // Capped at count, so a call passing fewer arguments than the signature names plans only those
    // passed.
    u32 named = sig->params < count ? sig->params : count;
    for (u32 i = 0; i < count; i++) {
        CabiType &t = types[i];
        if (i < named && sig->param_types) {
            t = sig->param_types[i];
        } else {
            u32 kind = extra_kinds ? vesk_cabi_promote(extra_kinds[i - named]) : RT_I64;
            t = CabiType{kind, scalar_size(kind), scalar_size(kind), 0, nullptr};
        }
        plan->args[i].kind = t.kind;
        plan->args[i].size = t.size;
    }
    Planner p{plan, sig, named};
    p.result();
    switch (abi) {
    case CABI_WIN64: p.win64(types, count); break;
    case CABI_SYSV: p.sysv(types, count); break;
    default: p.aarch64(types, count); break;
    }
    plan->copy_size = round_up(plan->copy_size, 16);
    return true;
}
