// Float remainder expansion: mod of floats has fmod semantics, which neither the virtual
// machine nor the back ends compute directly, so it becomes ordinary TAC that computes the
// exact remainder with the sign of the dividend: |x| is reduced by |y| scaled up by powers of
// two, each subtraction exact.
#include "tac/pass_builders.h"
#include "tac/program_passes.h"
#include "tac/verify.h"

namespace {

constexpr u32 kNewBlocks = 21;
constexpr u32 kBlockRoom = 6;  // the most instructions one of the new blocks holds

bool is_float(u32 kind) { return kind == RT_F32 || kind == RT_F64; }

// The emitters of one expansion: new registers of the float kind, comparisons bool.
struct FmodEmit : TacEmit {
    u32 kind;  // RT_F32 or RT_F64

    // A float constant from its bit pattern.
    u32 fmod_const(u64 f64_bits, u64 f32_bits) { return k(i64(kind == RT_F32 ? f32_bits : f64_bits), kind); }
    u32 fmod_cmp(u32 op, u32 a, u32 b) { return bin(op, a, b, RT_BOOL); }
    u32 fmod_op(u32 op, u32 a, u32 b) { return bin(op, a, b, kind); }
    u32 fmod_load(u32 slot) { return imm(TAC_LOAD, slot, kind); }
};

}  // namespace

void expand_float_mod(TacFn *f, u32 j, u32 i, u32 kind) {
    const u32 n = f->block_count;
    const TacIns mod = f->blocks[j].ins[i];
    const u32 x = u32(mod.a.value), y = u32(mod.b.value);
    // The prefix before the mod gets an array of its own, with room for the five
    // instructions that start the expansion; the continuation block takes over the rest of
    // the old array in place, the mod's slot becoming its first instruction. So a block
    // with many float mods is copied once in all, not once per mod.
    TacIns *prefix = static_cast<TacIns *>(vesk_arena_alloc(f->arena, (u64(i) + 5) * sizeof(TacIns), alignof(TacIns)));
    if (!prefix) return;
    if (i) __builtin_memcpy(prefix, f->blocks[j].ins, u64(i) * sizeof(TacIns));
    // Every new block gets its room first, so that the expansion is made whole or not at all.
    if (!tac_fn_reserve_blocks(f, n + kNewBlocks)) return;
    for (u32 k = 0; k < kNewBlocks; k++) tac_block_create(f);
    for (u32 k = 1; k < kNewBlocks; k++) {
        if (!tac_block_reserve(&f->blocks[n + k], kBlockRoom)) {
            f->block_count = n;
            return;
        }
    }

    const u32 A = tac_fn_add_local(f), B = tac_fn_add_local(f), M = tac_fn_add_local(f), R = tac_fn_add_local(f);
    for (u32 slot : {A, B, M, R}) tac_fn_set_local_type(f, slot, kind);

    TacBasicBlock &cut = f->blocks[j];
    TacBasicBlock &cont = f->blocks[n];
    cont.ins = cut.ins + i;
    cont.count = cont.cap = cut.count - i;
    cont.ins[0] = tac_ins(TAC_LOAD, mod.d, tac_imm(R), tac_none(), 0);
    cont.ins[0].pos = mod.pos;
    cut.ins = prefix;
    cut.count = i;
    cut.cap = i + 5;

    FmodEmit e{{f, j, mod.pos}, kind};
    auto at = [&](u32 k) {
        e.block = n + k;
    };
    const u32 zero = e.fmod_const(0, 0);
    const u32 half = e.fmod_const(0x3FE0000000000000, 0x3F000000);
    const u32 inf = e.fmod_const(0x7FF0000000000000, 0x7F800000);
    e.branch(e.fmod_cmp(TAC_CMP_LT, x, zero), n + 1, n + 2);
    // A = |x|, B = |y|; subtracting from zero keeps -0 as -0.
    at(1), e.store(A, e.fmod_op(TAC_SUB, zero, x)), e.jump(n + 3);
    at(2), e.store(A, x), e.jump(n + 3);
    at(3), e.branch(e.fmod_cmp(TAC_CMP_LT, y, zero), n + 4, n + 5);
    at(4), e.store(B, e.fmod_op(TAC_SUB, zero, y)), e.jump(n + 6);
    at(5), e.store(B, y), e.jump(n + 6);
    // x infinite or NaN, y zero or NaN: NaN. y infinite: x.
    at(6), e.branch(e.fmod_cmp(TAC_CMP_LT, e.fmod_load(A), inf), n + 7, n + 9);
    at(7), e.branch(e.fmod_cmp(TAC_CMP_GT, e.fmod_load(B), zero), n + 8, n + 9);
    at(8);
    u32 b8 = e.fmod_load(B);
    e.store(M, b8);
    e.branch(e.fmod_cmp(TAC_CMP_LT, b8, inf), n + 11, n + 10);
    at(9), e.store(R, e.fmod_op(TAC_DIV, zero, zero)), e.jump(n);
    at(10), e.store(R, x), e.jump(n);
    // M = B doubled while 2M <= A (an overflow to infinity ends it too).
    at(11);
    u32 m11 = e.fmod_load(M);
    u32 twice = e.fmod_op(TAC_ADD, m11, m11);
    u32 a11 = e.fmod_load(A);
    e.branch(e.fmod_cmp(TAC_CMP_LE, twice, a11), n + 12, n + 13);
    at(12), e.store(M, twice), e.jump(n + 11);
    // Take M off A where it fits, halve M, until M < B.
    at(13);
    u32 m13 = e.fmod_load(M);
    u32 a13 = e.fmod_load(A);
    e.branch(e.fmod_cmp(TAC_CMP_GE, a13, m13), n + 14, n + 15);
    at(14);
    u32 m14 = e.fmod_load(M);
    u32 a14 = e.fmod_load(A);
    e.store(A, e.fmod_op(TAC_SUB, a14, m14));
    e.jump(n + 15);
    at(15);
    u32 halved = e.fmod_op(TAC_MUL, e.fmod_load(M), half);
    e.store(M, halved);
    u32 b15 = e.fmod_load(B);
    e.branch(e.fmod_cmp(TAC_CMP_GE, halved, b15), n + 13, n + 16);
    // A non-zero remainder takes the sign of x; a zero one is x * 0, a zero of x's sign.
    at(16), e.branch(e.fmod_cmp(TAC_CMP_GT, e.fmod_load(A), zero), n + 18, n + 17);
    at(17), e.store(R, e.fmod_op(TAC_MUL, x, zero)), e.jump(n);
    at(18), e.branch(e.fmod_cmp(TAC_CMP_LT, x, zero), n + 19, n + 20);
    at(19), e.store(R, e.fmod_op(TAC_SUB, zero, e.fmod_load(A))), e.jump(n);
    at(20), e.store(R, e.fmod_load(A)), e.jump(n);
}

void tac_expand_float_mod(TacModule *m) {
    if (!m) return;
    bool changed = false;
    for (u32 fi = 0; fi < m->fns_count; fi++) {
        TacFn *f = &m->fns[fi];
        for (u32 j = 0; j < f->block_count; j++) {
            const TacBasicBlock &b = f->blocks[j];
            for (u32 k = 0; k < b.count; k++) {
                const TacIns &in = b.ins[k];
                if (in.op != TAC_MOD || in.a.kind != TAC_REG || in.b.kind != TAC_REG) continue;
                u32 ka = tac_fn_reg_type(f, u32(in.a.value)), kb = tac_fn_reg_type(f, u32(in.b.value));
                if (!is_float(ka) && !is_float(kb)) continue;
                expand_float_mod(f, j, k, ka == RT_F32 ? RT_F32 : RT_F64);
                changed = true;
                break;  // the rest of the block now lives in its continuation, visited later
            }
        }
    }
    if (changed) tac_debug_verify(m, "float remainder expansion");
}
