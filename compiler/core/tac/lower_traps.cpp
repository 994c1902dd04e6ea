// Trap lowering: a native program has no interpreter to print a trap, so every trap becomes a
// call of one generated handler per program.
#include <cstdio>
#include <cstring>

#include "front/src_paths.h"
#include "front/targets.h"
#include "tac/pass_builders.h"
#include "tac/program_passes.h"
#include "tac/verify.h"

namespace {

constexpr char kHandler[] = "__vesk_trap";
constexpr char kHook[] = "__veskrt_trap_hook";
// What a UEFI trap reaches the firmware through: efi_main's two arguments, kept in globals,
// and the offsets in the system table, its console protocol and its boot services.
constexpr char kEfiImage[] = "__vesk_efi_image";
constexpr char kEfiTable[] = "__vesk_efi_system_table";
constexpr i64 kEfiConOut = 64;
constexpr i64 kEfiOutputString = 8;
constexpr i64 kEfiBootServices = 96;
constexpr i64 kEfiExit = 216;
constexpr u64 kEfiAborted = 0x8000000000000015ull;
// What the virtual machine prints for a trap whose line is not a string of the module.
constexpr char kBareTrap[] = "trap\n";
constexpr u32 kTrapStatus = 101;

constexpr SrcPos kNowhere{};

// The platform functions the handler calls, in the order they are added.
struct HandlerExtern {
    const char *name;
    u32 params;
    u32 ret;
};

// Adds the target's externs; false when one cannot be had.
bool add_externs(TacModule *m, i32 target, u32 out[3]) {
    static const HandlerExtern win64[] = {{"GetStdHandle", 1, RT_I64}, {"WriteFile", 5, RT_I32}, {"ExitProcess", 1, RT_VOID}};
    // _exit, not exit: the stack guard ends a program from a signal handler, where exit's
    // handlers and flushing are not safe to run; the runtime keeps no output unflushed at a trap.
    static const HandlerExtern posix[] = {{"write", 3, RT_I64}, {"_exit", 1, RT_VOID}};
    static const HandlerExtern orvo[] = {{"__syscall3", 4, RT_I64}, {"__syscall1", 2, RT_I64}};
    const HandlerExtern *list = nullptr;
    u32 n = 0;
    switch (target) {
    case TARGET_WIN64: list = win64, n = 3; break;
    case TARGET_LINUX:
    case TARGET_MACOS:
    case TARGET_MACOS_ARM64:
    case TARGET_LINUX_ARM64: list = posix, n = 2; break;
    case TARGET_ORVO: list = orvo, n = 2; break;
    default: break;
    }
    for (u32 i = 0; i < n; i++) {
        out[i] = trap_extern(m, list[i].name, tac_platform_lib(target), list[i].params, list[i].ret);
        if (out[i] == kTacNoIndex) return false;
    }
    return true;
}

// Stores efi_main's image handle and system table into the two globals before its first
// instruction; false when the arena fails.
bool keep_efi_arguments(TacModule *m, u32 image, u32 table) {
    u32 entry = tac_find_fn(m, "efi_main", 8, true);
    if (entry == kTacNoIndex) return true;
    TacFn *f = &m->fns[entry];
    if (f->params < 2) return true;
    TacBasicBlock *blk = &f->blocks[0];
    TacIns *ins = static_cast<TacIns *>(vesk_arena_alloc(m->arena, (u64(blk->count) + 2) * sizeof(TacIns), alignof(TacIns)));
    if (!ins) return false;
    ins[0] = tac_ins(TAC_STORE_GLOBAL, kTacNoReg, tac_imm(image), tac_reg(0), 0);
    ins[1] = tac_ins(TAC_STORE_GLOBAL, kTacNoReg, tac_imm(table), tac_reg(1), 0);
    if (blk->count) std::memcpy(ins + 2, blk->ins, sizeof(TacIns) * blk->count);
    blk->ins = ins;
    blk->count = blk->cap = blk->count + 2;
    return true;
}

// The UEFI handler: the line on the firmware's console, one character at a time as UTF-16
// (a line feed after a carriage return), then BootServices->Exit(image, EFI_ABORTED, 0, null).
// A trap before efi_main has run (in an initialiser) has no console yet and stops in a loop.
void emit_uefi_body(TacModule *m, u32 h) {
    u32 image = sg_global(m, kEfiImage, 0);
    u32 table = image == kTacNoIndex ? kTacNoIndex : sg_global(m, kEfiTable, 0);
    if (table == kTacNoIndex || !keep_efi_arguments(m, image, table)) return;
    TacFn *f = &m->fns[h];
    for (int i = 0; i < 5; i++) tac_block_create(f);
    if (f->block_count != 6) return;
    TacEmit e{f, 0, kNowhere};
    u32 st = e.imm(TAC_LOAD_GLOBAL, table, RT_PTR);
    e.branch(e.bin(TAC_CMP_NE, st, e.k(0), RT_BOOL), 1, 5);
    e.block = 5;
    e.jump(5);
    e.block = 1;
    u32 out = e.load_field(st, kEfiConOut, 0, RT_PTR);
    u32 print = e.load_field(out, kEfiOutputString, 0, RT_PTR);
    u32 cell = e.imm(TAC_ALLOCA, 16, RT_PTR);  // the index, then one UTF-16 unit and its NUL
    u32 unit = e.bin(TAC_ADD, cell, e.k(8), RT_PTR);
    e.store_field(cell, e.k(0), 8, 0);
    e.jump(2);
    auto put_unit = [&](u32 value) {
        e.store_field(cell, value, 2, 8);
        e.store_field(cell, e.k(0), 2, 10);
        e.arg(out, 0);
        e.arg(unit, 1);
        e.op(TAC_CALL_IND, e.reg(RT_I64), tac_reg(print), tac_none(), 2);
    };
    e.block = 2;
    u32 i = e.load_field(cell, 0, 0);
    e.branch(e.bin(TAC_CMP_LT, i, 1, RT_BOOL), 3, 4);
    e.block = 3;
    u32 c = e.load_field(e.bin(TAC_ADD, 0, i, RT_PTR), 0, 1, RT_U8);
    u32 wide = e.bin(TAC_AND, c, e.k(0xFF));
    u32 line_feed = e.bin(TAC_CMP_EQ, wide, e.k(10), RT_BOOL);
    // A carriage return before a line feed (firmware consoles move down without going back);
    // before any other character an empty text.
    put_unit(e.bin(TAC_MUL, e.k(13), line_feed));
    put_unit(wide);
    e.store_field(cell, e.bin(TAC_ADD, i, e.k(1)), 8, 0);
    e.jump(2);
    e.block = 4;
    u32 services = e.load_field(st, kEfiBootServices, 0, RT_PTR);
    u32 exit = e.load_field(services, kEfiExit, 0, RT_PTR);
    e.arg(e.imm(TAC_LOAD_GLOBAL, image, RT_PTR), 0);
    e.arg(e.k(i64(kEfiAborted)), 1);
    e.arg(e.k(0), 2);
    e.arg(e.k(0), 3);
    e.op(TAC_CALL_IND, e.reg(RT_I64), tac_reg(exit), tac_none(), 4);
    e.ret();
}

void emit_body(TacModule *m, u32 h, i32 target, const u32 ext[3], u32 hook) {
    TacFn *f = &m->fns[h];
    const SrcPos p = kNowhere;
    if (target == TARGET_UEFI) {
        emit_uefi_body(m, h);
        return;
    }
    u32 at = 0;
    if (target == TARGET_WIN64) {
        u32 sel = trap_const(f, 0, -12, p);  // STD_ERROR_HANDLE
        u32 handle = trap_call(f, 0, ext[0], &sel, 1, p);
        u32 written = sg_reg(f, RT_PTR);
        tac_emit(f, 0, TAC_ALLOCA, written, tac_imm(8), tac_none(), 0, p);
        u32 zero = trap_const(f, 0, 0, p);
        u32 args[5] = {handle, 0, 1, written, zero};
        trap_call(f, 0, ext[1], args, 5, p);
        at = trap_emit_hook(f, hook, p);
        u32 status = trap_const(f, at, kTrapStatus, p);
        trap_call(f, at, ext[2], &status, 1, p);
    } else if (target == TARGET_ORVO) {
        // Kernel call 5 writes bytes to a descriptor; kernel call 0 ends the process.
        u32 args[4] = {trap_const(f, 0, 5, p), trap_const(f, 0, 2, p), 0, 1};
        trap_call(f, 0, ext[0], args, 4, p);
        at = trap_emit_hook(f, hook, p);
        u32 end[2] = {trap_const(f, at, 0, p), trap_const(f, at, kTrapStatus, p)};
        trap_call(f, at, ext[1], end, 2, p);
    } else {
        u32 args[3] = {trap_const(f, 0, 2, p), 0, 1};  // standard error
        trap_call(f, 0, ext[0], args, 3, p);
        at = trap_emit_hook(f, hook, p);
        u32 status = trap_const(f, at, kTrapStatus, p);
        trap_call(f, at, ext[1], &status, 1, p);
    }
    tac_emit(f, at, TAC_RET, kTacNoReg, tac_none(), tac_none(), 0, p);
}

void report(const TacModule *m, DiagFn diag, void *user, SrcPos pos, const char *message) {
    if (!diag) return;
    Diag d{DIAG_ERROR, pos, message, nullptr, vesk_src_path(m->paths, pos.path_id)};
    diag(&d, user);
}

// The first trap of the module, or null.
const TacIns *first_trap(const TacModule *m) {
    for (u32 i = 0; i < m->fns_count; i++) {
        const TacFn &f = m->fns[i];
        for (u32 b = 0; b < f.block_count; b++)
            for (u32 k = 0; k < f.blocks[b].count; k++)
                if (f.blocks[b].ins[k].op == TAC_TRAP) return &f.blocks[b].ins[k];
    }
    return nullptr;
}

struct Lowering {
    TacModule *m;
    u32 handler;
    u32 bare = kTacNoIndex;  // the string "trap\n", added when first needed

    // The string a trap writes: its own line, or "trap\n" when its index names no string.
    u32 line_of(const TacIns &trap) {
        if (trap.a.kind == TAC_IMM && trap.a.value >= 0 && u64(trap.a.value) < m->string_count) return u32(trap.a.value);
        if (bare == kTacNoIndex) bare = tac_module_add_string(m, kBareTrap, sizeof kBareTrap - 1);
        return bare;
    }

    // Rebuilds the block with every trap replaced by the handler's call; false, with the block
    // as it was, when the arena fails. Each trap takes five instructions in place of one.
    bool block(u32 fn_index, u32 b, const TacIns **failed_at) {
        TacFn *f = &m->fns[fn_index];
        TacBasicBlock *blk = &f->blocks[b];
        u32 traps = 0;
        for (u32 k = 0; k < blk->count; k++) traps += blk->ins[k].op == TAC_TRAP;
        if (!traps) return true;
        u64 n = u64(blk->count) + 4 * u64(traps);
        TacIns *out = n <= 0xFFFFFFFFu ? static_cast<TacIns *>(vesk_arena_alloc(m->arena, n * sizeof(TacIns), alignof(TacIns)))
                                       : nullptr;
        if (!out) {
            *failed_at = blk->ins;
            return false;
        }
        u32 w = 0;
        for (u32 k = 0; k < blk->count; k++) {
            const TacIns &in = blk->ins[k];
            if (in.op != TAC_TRAP) {
                out[w++] = in;
                continue;
            }
            u32 s = line_of(in);
            if (s == kTacNoIndex) {
                *failed_at = &in;
                return false;
            }
            u32 rm = sg_reg(f, RT_PTR), rl = sg_reg(f, RT_U64), rc = sg_reg(f, RT_I64);
            i64 len = tac_module_string_len(m, s);
            out[w] = tac_ins(TAC_CONST_STR, rm, tac_imm(s), tac_none(), 0);
            out[w + 1] = tac_ins(TAC_CONST_INT, rl, tac_imm(len), tac_none(), 0);
            out[w + 2] = tac_ins(TAC_ARG, kTacNoReg, tac_reg(rm), tac_imm(0), 0);
            out[w + 3] = tac_ins(TAC_ARG, kTacNoReg, tac_reg(rl), tac_imm(1), 0);
            out[w + 4] = tac_ins(TAC_CALL, rc, tac_imm(handler), tac_none(), 2);
            for (u32 j = 0; j < 5; j++) out[w + j].pos = in.pos;
            w += 5;
        }
        blk->ins = out;
        blk->count = blk->cap = w;
        return true;
    }
};

}  // namespace

u32 trap_emit_hook(TacFn *f, u32 hook, SrcPos p) {
    if (hook == kTacNoIndex) return 0;
    tac_block_create(f);
    tac_block_create(f);
    if (f->block_count < 3) return 0;
    u32 rh = sg_reg(f, RT_PTR);
    tac_emit(f, 0, TAC_LOAD_GLOBAL, rh, tac_imm(hook), tac_none(), 0, p);
    u32 rz = trap_const(f, 0, 0, p);
    u32 rc = sg_reg(f, RT_BOOL);
    tac_emit(f, 0, TAC_CMP_NE, rc, tac_reg(rh), tac_reg(rz), 0, p);
    tac_emit(f, 0, TAC_BRANCH, kTacNoReg, tac_reg(rc), tac_imm(1), 2, p);
    // The slot is cleared before the call: a trap inside the hook then ends the program
    // instead of calling the hook again, forever.
    tac_emit(f, 1, TAC_STORE_GLOBAL, kTacNoReg, tac_imm(hook), tac_reg(rz), 0, p);
    tac_emit(f, 1, TAC_ARG, kTacNoReg, tac_reg(0), tac_imm(0), 0, p);
    tac_emit(f, 1, TAC_ARG, kTacNoReg, tac_reg(1), tac_imm(1), 0, p);
    tac_emit(f, 1, TAC_CALL_IND, sg_reg(f, RT_I64), tac_reg(rh), tac_none(), 2, p);
    tac_emit(f, 1, TAC_JUMP, kTacNoReg, tac_imm(2), tac_none(), 0, p);
    return 2;
}

u32 trap_build_handler(TacModule *m, i32 target) {
    if (!m) return kTacNoIndex;
    u32 existing = tac_find_fn(m, kHandler, sizeof kHandler - 1, true);
    if (existing != kTacNoIndex) return existing;
    if (target < TARGET_ORVO || target > TARGET_UEFI) return kTacNoIndex;
    u32 ext[3] = {kTacNoIndex, kTacNoIndex, kTacNoIndex};
    if (!add_externs(m, target, ext)) return kTacNoIndex;
    u32 h = tac_pass_fn(m, kHandler, 2, RT_VOID);
    if (h == kTacNoIndex) return kTacNoIndex;
    tac_fn_set_reg_type(&m->fns[h], 0, RT_PTR);
    tac_fn_set_reg_type(&m->fns[h], 1, RT_U64);
    emit_body(m, h, target, ext, tac_find_defined_global(m, kHook, sizeof kHook - 1));
    return h;
}

bool tac_lower_traps(TacModule *m, i32 target, DiagFn diag, void *user) {
    if (!m || !m->fns_count) return true;
    const TacIns *trap = first_trap(m);
    if (!trap) return true;
    SrcPos first_pos = trap->pos;
    u32 h = trap_build_handler(m, target);
    // A handler the arena could not hold whole would not end the program.
    if (h == kTacNoIndex || vesk_arena_out_of_memory(m->arena)) {
        char message[160];
        if (target < TARGET_ORVO || target > TARGET_UEFI)
            std::snprintf(message, sizeof message, "traps cannot be lowered for target %d: it has no trap handler", target);
        else
            std::snprintf(message, sizeof message, "traps cannot be lowered: %s", vesk_arena_oom_message());
        report(m, diag, user, first_pos, message);
        return false;
    }
    Lowering low{m, h};
    for (u32 i = 0; i < m->fns_count; i++) {
        for (u32 b = 0; b < m->fns[i].block_count; b++) {
            const TacIns *failed_at = nullptr;
            if (low.block(i, b, &failed_at)) continue;
            char message[160];
            std::snprintf(message, sizeof message, "traps cannot be lowered: %s", vesk_arena_oom_message());
            report(m, diag, user, failed_at ? failed_at->pos : first_pos, message);
            return false;
        }
    }
    tac_debug_verify(m, "trap lowering");
    return true;
}
