// The builders the program passes share.
#include "tac/pass_builders.h"

#include <cstring>

#include "front/targets.h"

namespace {

bool same_bytes(const char *a, u32 a_len, const char *b, u32 b_len) {
    if (a_len != b_len) return false;
    if (!a_len) return true;
    return a && b && std::memcmp(a, b, a_len) == 0;
}

u32 text_len(const char *s) { return s ? u32(std::strlen(s)) : 0; }

}  // namespace

u32 tac_find_fn(const TacModule *m, const char *name, u32 len, bool with_blocks) {
    if (!m) return kTacNoIndex;
    for (u32 i = 0; i < m->fns_count; i++) {
        const TacFn &f = m->fns[i];
        if ((!with_blocks || f.block_count) && same_bytes(f.name, f.name_len, name, len)) return i;
    }
    return kTacNoIndex;
}

u32 tac_find_defined_global(const TacModule *m, const char *name, u32 len) {
    if (!m) return kTacNoIndex;
    for (u32 i = 0; i < m->global_count; i++) {
        const TacGlobal &g = m->globals[i];
        if (!g.extern_ && same_bytes(g.name, g.name_len, name, len)) return i;
    }
    return kTacNoIndex;
}

u32 trap_extern(TacModule *m, const char *name, const char *lib, u32 params, u32 ret) {
    u32 name_len = text_len(name), lib_len = text_len(lib);
    for (u32 i = 0; i < m->fns_count; i++) {
        TacFn &f = m->fns[i];
        if (f.block_count || f.params != params || !same_bytes(f.name, f.name_len, name, name_len)) continue;
        // A missing library and an empty one are both "no library".
        if (!same_bytes(f.link_lib, f.link_lib ? f.link_lib_len : 0, lib, lib_len)) continue;
        f.dead = 0;
        return i;
    }
    TacFn *f = tac_fn_create(m, name, name_len, params);
    if (!f) return kTacNoIndex;
    f->link_lib = lib;
    f->link_lib_len = lib_len;
    f->ret = ret;
    f->module = kTacNoIndex;
    return m->fns_count - 1;
}

u32 tac_pass_fn(TacModule *m, const char *name, u32 params, u32 ret) {
    TacFn *f = tac_fn_create(m, name, text_len(name), params);
    if (!f) return kTacNoIndex;
    f->ret = ret;
    f->module = kTacNoIndex;
    tac_block_create(f);
    return f->block_count ? m->fns_count - 1 : kTacNoIndex;
}

u32 sg_reg(TacFn *fn, u32 kind) {
    u32 r = tac_fn_alloc_reg(fn);
    if (kind != RT_I64) tac_fn_set_reg_type(fn, r, kind);
    return r;
}

TacIns *tac_emit(TacFn *fn, u32 block, u32 op, u32 d, TacOperand a, TacOperand b, u32 x, SrcPos pos) {
    if (block >= fn->block_count) return nullptr;
    TacIns in = tac_ins(op, d, a, b, x);
    in.pos = pos;
    return tac_block_emit(&fn->blocks[block], &in);
}

u32 trap_const(TacFn *fn, u32 block, i64 value, SrcPos pos, u32 kind) {
    u32 r = sg_reg(fn, kind);
    tac_emit(fn, block, TAC_CONST_INT, r, tac_imm(value), tac_none(), 0, pos);
    return r;
}

u32 trap_call(TacFn *fn, u32 block, u32 callee, const u32 *regs, u32 count, SrcPos pos) {
    for (u32 k = 0; k < count; k++) tac_emit(fn, block, TAC_ARG, kTacNoReg, tac_reg(regs[k]), tac_imm(k), 0, pos);
    u32 r = sg_reg(fn, RT_I64);
    tac_emit(fn, block, TAC_CALL, r, tac_imm(callee), tac_none(), count, pos);
    return r;
}

u32 sg_global(TacModule *m, const char *name, u32 size) {
    u32 g = tac_module_add_global(m, name, text_len(name), size ? RT_PTR : RT_I64);
    if (g != kTacNoIndex) m->globals[g].data_size = size;
    return g;
}

void sg_emit_trap(TacModule *m, u32 fn, u32 handler, u32 message, SrcPos pos) {
    TacFn *f = &m->fns[fn];
    u32 rm = sg_reg(f, RT_PTR);
    tac_emit(f, 1, TAC_CONST_STR, rm, tac_imm(message), tac_none(), 0, pos);
    u32 rl = trap_const(f, 1, i64(tac_module_string_len(m, message)), pos);
    u32 args[2] = {rm, rl};
    trap_call(f, 1, handler, args, 2, pos);
}

const char *tac_platform_lib(i32 target) {
    switch (target) {
    case TARGET_WIN64: return "kernel32.dll";
    case TARGET_LINUX:
    case TARGET_LINUX_ARM64: return "libc.so.6";
    case TARGET_MACOS:
    case TARGET_MACOS_ARM64: return "/usr/lib/libSystem.B.dylib";
    default: return nullptr;
    }
}

TacIns *tac_copy_ins(Arena *arena, const TacIns *ins, u32 n) {
    TacIns *copy = static_cast<TacIns *>(vesk_arena_alloc(arena, u64(n ? n : 1) * sizeof(TacIns), alignof(TacIns)));
    if (copy && n) std::memcpy(copy, ins, u64(n) * sizeof(TacIns));
    return copy;
}
