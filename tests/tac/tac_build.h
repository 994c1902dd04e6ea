// Building TAC by hand in tests: a function under construction with short emitters.
#pragma once

#include "tac/tac.h"

struct TacFnBuilder {
    TacModule *m;
    u32 fn;      // function index
    u32 block;   // current block
    SrcPos pos;  // given to every emitted instruction

    TacFn *f() const { return &m->fns[fn]; }

    // A new block; it becomes the current one.
    u32 new_block() {
        block = tac_block_create(f())->id;
        return block;
    }
    u32 reg(u32 kind = RT_I64) {
        u32 r = tac_fn_alloc_reg(f());
        if (kind != RT_I64) tac_fn_set_reg_type(f(), r, kind);
        return r;
    }
    TacIns *emit(u32 op, u32 d, TacOperand a, TacOperand b, u32 x = 0, u32 c = 0) {
        TacIns in = tac_ins(op, d, a, b, x);
        in.c = c;
        in.pos = pos;
        return tac_block_emit(&f()->blocks[block], &in);
    }
    // d = const_int v into a new register.
    u32 konst(i64 v, u32 kind = RT_I64) {
        u32 r = reg(kind);
        emit(TAC_CONST_INT, r, tac_imm(v), tac_none());
        return r;
    }
    void arg(u32 r, u32 position) { emit(TAC_ARG, kTacNoReg, tac_reg(r), tac_imm(position)); }
    // d = call of function callee with the arguments (kTacNoReg for no result).
    void call(u32 d, u32 callee, std::initializer_list<u32> args) {
        u32 k = 0;
        for (u32 r : args) arg(r, k++);
        emit(TAC_CALL, d, tac_imm(callee), tac_none(), k);
    }
    void ret(u32 r) { emit(TAC_RET, kTacNoReg, r == kTacNoReg ? tac_none() : tac_reg(r), tac_none()); }
    void jump(u32 to) { emit(TAC_JUMP, kTacNoReg, tac_imm(to), tac_none()); }
    void branch(u32 cond, u32 then_block, u32 else_block) {
        emit(TAC_BRANCH, kTacNoReg, tac_reg(cond), tac_imm(then_block), else_block);
    }
};

// A new function of the module with its first block, ready for emitting.
inline TacFnBuilder tac_build_fn(TacModule *m, const char *name, u32 params, u32 ret = RT_I64) {
    TacFn *f = tac_fn_create(m, name, u32(__builtin_strlen(name)), params);
    f->ret = ret;
    TacFnBuilder b{m, m->fns_count - 1, 0, SrcPos{}};
    b.new_block();
    return b;
}
