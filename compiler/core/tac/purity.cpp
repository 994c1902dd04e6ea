// Taint through registers and local slots: bit i (below 63) of a mask means derived from
// parameter i, bit 63 derived from a global's address. A function records which parameters it
// writes through and which masks its result carries; a call maps both through its arguments.
// Scans are memoised per round; a round that found something new is followed by another, so
// what recursion hid in one round (a callee still being scanned) is seen in the next.
#include "tac/purity.h"

#include <cstdio>
#include <cstring>

#include "front/src_paths.h"

namespace {

constexpr u64 kGlobal = u64(1) << 63;

enum : u8 { NOT_SCANNED = 0, SCANNING = 1, DONE = 2 };

struct PurityRecord {
    u8 state;            // NOT_SCANNED, SCANNING, DONE (this round)
    u64 written;         // parameters (and bit 63) the function writes memory through
    u64 returned;        // what its result is derived from
    const char *reason;  // the first violation, or null
    const char *name;    // a name the reason speaks of, or null
    u32 name_len;
    i64 impure_callee;   // the first impure function it calls, or -1
    SrcPos pos;          // where the violation or the call stands
};

struct Purity {
    TacModule *m;
    PurityRecord *rec;
    bool grew;  // a record gained a mask bit or a finding this round
};

bool impure(const PurityRecord &r) { return r.reason || r.impure_callee >= 0; }

void violate(Purity &p, PurityRecord &r, const TacIns &in, const char *reason, const char *name = nullptr, u32 len = 0) {
    if (impure(r)) return;
    r.reason = reason;
    r.name = name;
    r.name_len = len;
    r.pos = in.pos;
    p.grew = true;
}

void grow(Purity &p, u64 &mask, u64 bits) {
    if ((mask | bits) == mask) return;
    mask |= bits;
    p.grew = true;
}

// Masks of one scan: registers (numbers at or above regs are local slots, as operands) and
// local slots named by load and store.
struct Masks {
    u64 *reg;
    u32 regs;
    u64 *local;
    u32 locals;
    u64 arg[64];
    bool changed;

    u64 of(const TacOperand &o) const { return o.kind == TAC_REG && o.value >= 0 && u64(o.value) < regs ? reg[o.value] : 0; }
    u64 of_reg(u32 r) const { return r < regs ? reg[r] : 0; }
    void add(u32 r, u64 bits) {
        if (r >= regs || (reg[r] | bits) == reg[r]) return;
        reg[r] |= bits;
        changed = true;
    }
    void add_local(i64 slot, u64 bits) {
        if (slot < 0 || u64(slot) >= locals || (local[slot] | bits) == local[slot]) return;
        local[slot] |= bits;
        changed = true;
    }
    u64 local_of(i64 slot) const { return slot >= 0 && u64(slot) < locals ? local[slot] : 0; }
};

void pu_scan(Purity &p, u32 f);

void scan_call(Purity &p, u32 f, Masks &mk, const TacIns &in) {
    TacModule *m = p.m;
    PurityRecord &r = p.rec[f];
    if (in.a.kind != TAC_IMM || in.a.value < 0 || u64(in.a.value) >= m->fns_count) return;
    u32 callee = u32(in.a.value);
    const TacFn &C = m->fns[callee];
    if (!C.block_count) {
        violate(p, r, in, "calls the extern fn", C.name, C.name_len);
        return;
    }
    pu_scan(p, callee);
    const PurityRecord &c = p.rec[callee];
    if (impure(c) && !impure(r)) {
        r.impure_callee = callee;
        r.pos = in.pos;
        p.grew = true;
    }
    for (u32 k = 0; k < 63; k++) {
        if (!(c.written >> k & 1)) continue;
        grow(p, r.written, mk.arg[k]);
        if (mk.arg[k] & kGlobal)
            violate(p, r, in, "gives a global's address to a function that writes through it,", C.name, C.name_len);
    }
    // The result carries what the callee's result is derived from, through the arguments.
    u64 result = c.returned & kGlobal;
    for (u32 k = 0; k < 63; k++)
        if (c.returned >> k & 1) result |= mk.arg[k];
    if (in.d != kTacNoReg) mk.add(in.d, result);
}

void scan_ins(Purity &p, u32 f, Masks &mk, const TacIns &in) {
    TacModule *m = p.m;
    const TacFn &F = m->fns[f];
    PurityRecord &r = p.rec[f];
    const TacOpInfo *info = tac_op_info(in.op);
    if (!info) return;
    switch (in.op) {
    case TAC_ADD:
    case TAC_SUB:
    case TAC_AND:
    case TAC_OR: mk.add(in.d, mk.of(in.a) | mk.of(in.b)); return;
    case TAC_CAST: mk.add(in.d, mk.of(in.a)); return;
    case TAC_LOAD_FIELD:
    case TAC_LOAD_PTR:
        if (tac_fn_reg_type(&F, in.d) == RT_PTR) mk.add(in.d, mk.of(in.a));
        return;
    case TAC_LOAD:
        if (in.a.kind == TAC_IMM) mk.add(in.d, mk.local_of(in.a.value));
        return;
    case TAC_STORE:
        if (in.a.kind == TAC_IMM) mk.add_local(in.a.value, mk.of(in.b));
        return;
    case TAC_GLOBAL_ADDR: mk.add(in.d, kGlobal); return;
    case TAC_LOAD_GLOBAL: {
        u32 t = tac_fn_reg_type(&F, in.d);
        if (t < RT_BOOL || t > RT_F64) mk.add(in.d, kGlobal);
        return;
    }
    case TAC_ARG:
        if (in.b.kind == TAC_IMM && in.b.value >= 0 && in.b.value <= 63) mk.arg[in.b.value] = mk.of(in.a);
        return;
    case TAC_RET: grow(p, r.returned, mk.of(in.a)); return;
    case TAC_CALL: scan_call(p, f, mk, in); return;
    case TAC_CALL_IND: violate(p, r, in, "calls through a function pointer"); return;
    case TAC_STORE_GLOBAL: {
        bool known = in.a.kind == TAC_IMM && in.a.value >= 0 && u64(in.a.value) < m->global_count;
        const TacGlobal *g = known ? &m->globals[in.a.value] : nullptr;
        violate(p, r, in, "mutates the global", g ? g->name : "?", g ? g->name_len : 1);
        return;
    }
    case TAC_ASM: violate(p, r, in, "is machine code"); return;
    default: break;
    }
    if (info->flags & TAC_OPF_HEAP) {
        if (in.op != TAC_STRING_DROP) violate(p, r, in, "allocates");
        return;
    }
    if (info->flags & TAC_OPF_VOLATILE) {
        violate(p, r, in, "performs a volatile access");
        return;
    }
    // What writes memory through an address in a or d.
    if (!(info->flags & (TAC_OPF_STORE_AT_A | TAC_OPF_STORE_AT_D))) return;
    u64 target = info->flags & TAC_OPF_STORE_AT_A ? mk.of(in.a) : mk.of_reg(in.d);
    grow(p, r.written, target);
    if (target & kGlobal) violate(p, r, in, "writes to a global through its address");
}

void pu_scan(Purity &p, u32 f) {
    PurityRecord &r = p.rec[f];
    if (r.state != NOT_SCANNED) return;
    r.state = SCANNING;
    const TacFn &F = p.m->fns[f];
    Masks mk{};
    mk.regs = F.regs + F.locals;
    mk.locals = F.locals;
    mk.reg = vesk_arena_new_array<u64>(p.m->arena, mk.regs ? mk.regs : 1);
    mk.local = vesk_arena_new_array<u64>(p.m->arena, mk.locals ? mk.locals : 1);
    if (!mk.reg || !mk.local) {
        r.state = DONE;
        return;
    }
    // Parameters arrive in their registers, and lowering keeps them in the first local slots.
    for (u32 i = 0; i < F.params && i < 63; i++) {
        if (i < mk.regs) mk.reg[i] = u64(1) << i;
        if (i < mk.locals) mk.local[i] = u64(1) << i;
    }
    do {
        mk.changed = false;
        u64 written = r.written, returned = r.returned;
        for (u32 bi = 0; F.blocks && bi < F.block_count; bi++)
            for (u32 k = 0; k < F.blocks[bi].count; k++) scan_ins(p, f, mk, F.blocks[bi].ins[k]);
        mk.changed |= r.written != written || r.returned != returned;
    } while (mk.changed);
    r.state = DONE;
}

bool is_operator_method(const TacFn &f) {
    if (!f.receiver || !f.block_count || !f.name) return false;
    const char *base = f.name;
    u32 n = f.name_len;
    for (u32 i = 0; i < f.name_len; i++)
        if (f.name[i] == '.') {
            base = f.name + i + 1;
            n = f.name_len - i - 1;
        }
    static const char *const names[] = {"op_eq",  "op_lt",  "op_gt",  "op_add", "op_sub", "op_mul",
                                        "op_div", "op_mod", "op_neg", "op_lte", "op_gte"};
    for (const char *name : names)
        if (std::strlen(name) == n && std::memcmp(name, base, n) == 0) return true;
    return false;
}

// "Receiver.name" for a method, else the name; at most 255 bytes.
void display_name(const TacFn &f, char out[256]) {
    if (f.receiver) std::snprintf(out, 256, "%.*s.%.*s", int(f.receiver_len), f.receiver, int(f.name_len), f.name ? f.name : "");
    else std::snprintf(out, 256, "%.*s", int(f.name_len), f.name ? f.name : "");
}

void report(const Purity &p, u32 method, DiagFn diag, void *user) {
    char message[768], name[256];
    display_name(p.m->fns[method], name);
    int len = std::snprintf(message, sizeof message, "operator method %s is not pure: it", name);
    const PurityRecord *r = &p.rec[method];
    for (u32 callees = 0; r->impure_callee >= 0 && callees < 16 && len < 468; callees++) {
        display_name(p.m->fns[r->impure_callee], name);
        len += std::snprintf(message + len, sizeof message - size_t(len), " calls %s, which", name);
        r = &p.rec[r->impure_callee];
    }
    if (r->reason && r->name)
        std::snprintf(message + len, sizeof message - size_t(len), " %s '%.*s'", r->reason, int(r->name_len), r->name);
    else if (r->reason)
        std::snprintf(message + len, sizeof message - size_t(len), " %s", r->reason);
    if (!diag) return;
    Diag d{DIAG_ERROR, p.rec[method].pos, message,
           "an operator is a value computation: no extern fn, I/O, global mutated or allocation, in what it calls either",
           vesk_src_path(p.m->paths, p.rec[method].pos.path_id)};
    diag(&d, user);
}

}  // namespace

bool tac_check_operator_purity(TacModule *m, DiagFn diag, void *user) {
    if (!m || !m->fns_count) return true;
    Purity p{m, nullptr, false};
    for (u32 f = 0; f < m->fns_count && !p.rec; f++) {
        if (!is_operator_method(m->fns[f])) continue;
        p.rec = vesk_arena_new_array<PurityRecord>(m->arena, m->fns_count);
        if (!p.rec) return true;
        for (u32 i = 0; i < m->fns_count; i++) p.rec[i].impure_callee = -1;
    }
    if (!p.rec) return true;
    do {
        p.grew = false;
        for (u32 i = 0; i < m->fns_count; i++) p.rec[i].state = NOT_SCANNED;
        for (u32 f = 0; f < m->fns_count; f++)
            if (is_operator_method(m->fns[f])) pu_scan(p, f);
    } while (p.grew);
    bool pure = true;
    for (u32 f = 0; f < m->fns_count; f++) {
        if (!is_operator_method(m->fns[f]) || !impure(p.rec[f])) continue;
        report(p, f, diag, user);
        pure = false;
    }
    return pure;
}
