// The stack guard: a native program whose stack overflows ends with "trap: stack overflow" and
// status 101 instead of dying silently. The pass appends, after every existing function, the
// platform's overflow handler, "__vesk_stack_guard_thread" and an initialiser "__vesk_init"
// (the entry code runs every function of that name).
//
// Every thread needs its own alternate signal stack (win64: its own stack guarantee) for the
// handler to run on once its stack is gone. The initialiser sets up the main thread; the
// runtime's thread start calls "__vesk_stack_guard_thread" with 65536 bytes that stay the
// thread's until it ends, which become its alternate stack (unused on win64). The initialiser
// stores that function's value into the runtime's global "__veskrt_thread_guard" when the
// program defines one, so the runtime needs no name that exists only in native builds.
//
// The handler cannot tell a worker's stack from its address (there is no per-thread storage
// to keep a range in), so besides the main thread's recorded range it takes as an overflow a
// fault within 64 KiB of the stack pointer of the faulting context (the handler's third
// argument, the machine context), which is where a thread's guard page is hit.
#include "front/targets.h"
#include "tac/pass_builders.h"
#include "tac/program_passes.h"
#include "tac/verify.h"

namespace {

constexpr char kStackHandler[] = "__vesk_stack_handler";
constexpr char kThreadGuard[] = "__vesk_stack_guard_thread";
constexpr char kThreadGuardSlot[] = "__veskrt_thread_guard";
constexpr char kMessage[] = "trap: stack overflow\n";
constexpr u32 kMessageLen = sizeof kMessage - 1;
constexpr u32 kAltStackSize = 65536;
constexpr u32 kWin64Guarantee = 65536;
constexpr i64 kWin64StackOverflow = 0xC00000FD;  // EXCEPTION_STACK_OVERFLOW
constexpr i64 kDefaultLimit = 0x40000000;        // 1 GiB, for an unlimited or unreadable limit
constexpr i64 kSlack = 1048576;                  // the main stack's range reaches this far below it
constexpr i64 kNearStackPointer = 65536;         // a fault this close to the stack pointer is an overflow

constexpr SrcPos kNowhere{};

const StackGuardAbi kLinuxX64{16, 24, 16, 152, 136, 0x08000004, {11, 7}, 3, 0, 160};
const StackGuardAbi kLinuxArm64{16, 24, 16, 152, 136, 0x08000004, {11, 7}, 3, 0, 432};
const StackGuardAbi kMacosX64{24, 24, 8, 16, 12, 0x41, {11, 10}, 3, 48, 72};
const StackGuardAbi kMacosArm64{24, 24, 8, 16, 12, 0x41, {11, 10}, 3, 48, 264};

bool applies(const TacModule *m, i32 target) {
    if (!m || m->freestanding || target < TARGET_WIN64 || target > TARGET_LINUX_ARM64) return false;
    if (tac_find_fn(m, "main", 4, true) == kTacNoIndex) return false;
    return tac_find_fn(m, kStackHandler, sizeof kStackHandler - 1, false) == kTacNoIndex;
}

// The emitter of a generated function's block: no source position.
TacEmit emit_at(TacModule *m, u32 fn, u32 block) { return TacEmit{&m->fns[fn], block, kNowhere}; }

// Stores the guard function's value where the runtime's thread start finds it.
void publish_thread_guard(TacModule *m, TacEmit &e, u32 guard) {
    u32 slot = tac_find_defined_global(m, kThreadGuardSlot, sizeof kThreadGuardSlot - 1);
    if (slot != kTacNoIndex) e.store_global(slot, e.imm(TAC_FN_ADDR, guard, RT_PTR));
}

// ---- win64

// SetThreadStackGuarantee(&65536): the room the handler runs in once the stack is exhausted.
void emit_guarantee(TacEmit &e, u32 set_guarantee) {
    u32 cell = e.imm(TAC_ALLOCA, 8, RT_PTR);
    e.store_field(cell, e.k(kWin64Guarantee), 4, 0);
    e.call(set_guarantee, {cell});
}

void build_win64(TacModule *m, u32 trap, u32 message) {
    const char *lib = tac_platform_lib(TARGET_WIN64);
    u32 set_guarantee = trap_extern(m, "SetThreadStackGuarantee", lib, 1, RT_I32);
    u32 add_handler = set_guarantee == kTacNoIndex ? kTacNoIndex : trap_extern(m, "AddVectoredExceptionHandler", lib, 2, RT_PTR);
    if (add_handler == kTacNoIndex) return;

    // The vectored handler: an EXCEPTION_POINTERS record in, "continue the search" (0) out.
    u32 h = tac_pass_fn(m, kStackHandler, 1, RT_I64);
    if (h == kTacNoIndex) return;
    TacFn *f = &m->fns[h];
    tac_fn_set_reg_type(f, 0, RT_PTR);
    tac_block_create(f);
    tac_block_create(f);
    if (f->block_count != 3) return;
    TacEmit e = emit_at(m, h, 0);
    u32 record = e.load_field(0, 0, 0, RT_PTR);
    u32 code = e.load_field(record, 0, 4, RT_U32);
    u32 hit = e.bin(TAC_CMP_EQ, code, e.k(kWin64StackOverflow), RT_BOOL);
    e.branch(hit, 1, 2);
    sg_emit_trap(m, h, trap, message, kNowhere);
    e.block = 1;
    e.jump(2);
    e.block = 2;
    e.ret(e.k(0));

    u32 g = tac_pass_fn(m, kThreadGuard, 1, RT_VOID);
    if (g == kTacNoIndex) return;
    e = emit_at(m, g, 0);
    tac_fn_set_reg_type(e.f, 0, RT_PTR);
    emit_guarantee(e, set_guarantee);
    e.ret();

    u32 init = tac_pass_fn(m, "__vesk_init", 0, RT_VOID);
    if (init == kTacNoIndex) return;
    e = emit_at(m, init, 0);
    emit_guarantee(e, set_guarantee);
    u32 first = e.k(1);
    e.call(add_handler, {first, e.imm(TAC_FN_ADDR, h, RT_PTR)});
    publish_thread_guard(m, e, g);
    e.ret();
}

// ---- Linux and macOS

struct Posix {
    u32 getrlimit, sigaltstack, sigaction, signal, write, exit;
    u32 altstack, top, low;
};

// sigaltstack({area, 0, 65536}, null); the register holding 0.
u32 emit_altstack(TacEmit &e, const StackGuardAbi &abi, const Posix &p, u32 area) {
    u32 record = e.imm(TAC_ALLOCA, abi.stack_t_size, RT_PTR);
    u32 zero = e.k(0);
    for (u32 off = 0; off < abi.stack_t_size; off += 8) e.store_field(record, zero, 8, off);
    if (area == kTacNoReg) area = e.imm(TAC_LOAD_GLOBAL, p.altstack, RT_PTR);
    e.store_field(record, area, 8, 0);
    e.store_field(record, e.k(kAltStackSize), 8, abi.stack_t_size_off);
    e.call(p.sigaltstack, {record, zero});
    return zero;
}

void build_posix(TacModule *m, i32 target, u32 message) {
    const StackGuardAbi &abi = *tac_stack_guard_abi(target);
    const char *lib = tac_platform_lib(target);
    Posix p{};
    struct {
        const char *name;
        u32 params, ret;
        u32 *out;
    } externs[] = {{"getrlimit", 2, RT_I32, &p.getrlimit}, {"sigaltstack", 2, RT_I32, &p.sigaltstack},
                   {"sigaction", 3, RT_I32, &p.sigaction},  {"signal", 2, RT_PTR, &p.signal},
                   {"write", 3, RT_I64, &p.write},          {"_exit", 1, RT_VOID, &p.exit}};
    for (auto &x : externs)
        if ((*x.out = trap_extern(m, x.name, lib, x.params, x.ret)) == kTacNoIndex) return;
    if ((p.altstack = sg_global(m, "__vesk_altstack", kAltStackSize)) == kTacNoIndex) return;
    if ((p.top = sg_global(m, "__vesk_stack_top", 0)) == kTacNoIndex) return;
    if ((p.low = sg_global(m, "__vesk_stack_low", 0)) == kTacNoIndex) return;

    // The handler: signal number, siginfo_t, machine context.
    u32 h = tac_pass_fn(m, kStackHandler, 3, RT_VOID);
    if (h == kTacNoIndex) return;
    TacFn *f = &m->fns[h];
    tac_fn_set_reg_type(f, 1, RT_PTR);
    tac_fn_set_reg_type(f, 2, RT_PTR);
    tac_block_create(f);
    tac_block_create(f);
    if (f->block_count != 3) return;
    TacEmit e = emit_at(m, h, 0);
    u32 fault = e.load_field(1, abi.siginfo_addr, 0);
    u32 top = e.imm(TAC_LOAD_GLOBAL, p.top);
    u32 low = e.imm(TAC_LOAD_GLOBAL, p.low);
    u32 under_top = e.bin(TAC_CMP_LE, fault, top, RT_BOOL);
    u32 over_low = e.bin(TAC_CMP_GE, fault, low, RT_BOOL);
    u32 in_main = e.bin(TAC_AND, under_top, over_low, RT_BOOL);
    u32 context = abi.mcontext_ptr_off ? e.load_field(2, abi.mcontext_ptr_off, 0, RT_PTR) : 2;
    u32 sp = e.load_field(context, abi.sp_off, 0);
    u32 near = e.k(kNearStackPointer);
    u32 above = e.bin(TAC_CMP_GE, fault, e.bin(TAC_SUB, sp, near), RT_BOOL);
    u32 below = e.bin(TAC_CMP_LE, fault, e.bin(TAC_ADD, sp, near), RT_BOOL);
    u32 near_sp = e.bin(TAC_AND, above, below, RT_BOOL);
    e.branch(e.bin(TAC_OR, in_main, near_sp, RT_BOOL), 1, 2);
    // In a signal handler only async-signal-safe calls: the line and _exit, no runtime hook.
    e.block = 1;
    u32 stderr_fd = e.k(2);
    u32 text = e.imm(TAC_CONST_STR, message, RT_PTR);
    e.call(p.write, {stderr_fd, text, e.k(kMessageLen)});
    e.call(p.exit, {e.k(101)});
    e.jump(2);
    // Not an overflow: back to the default action, which the faulting instruction meets again.
    e.block = 2;
    e.call(p.signal, {0, e.k(0)});
    e.ret();

    u32 g = tac_pass_fn(m, kThreadGuard, 1, RT_VOID);
    if (g == kTacNoIndex) return;
    e = emit_at(m, g, 0);
    tac_fn_set_reg_type(e.f, 0, RT_PTR);
    emit_altstack(e, abi, p, 0);
    e.ret();

    u32 init = tac_pass_fn(m, "__vesk_init", 0, RT_VOID);
    if (init == kTacNoIndex) return;
    e = emit_at(m, init, 0);
    // The address of a cell of this frame stands for the top of the main stack.
    u32 frame = e.imm(TAC_ALLOCA, 8, RT_PTR);
    e.store_global(p.top, frame);
    u32 limit = e.reg(RT_I64);
    if (m->stack_size) {
        e.op(TAC_CONST_INT, limit, tac_imm(i64(m->stack_size)), tac_none());
    } else {
        // The current limit, or 1 GiB when it is larger or reads as negative (unlimited),
        // without a branch.
        u32 record = e.imm(TAC_ALLOCA, 16, RT_PTR);
        u32 fallback = e.k(kDefaultLimit);
        e.store_field(record, fallback, 8, 0);
        e.call(p.getrlimit, {e.k(abi.rlimit_stack), record});
        u32 current = e.load_field(record, 0, 0);
        u32 zero = e.k(0);
        u32 larger = e.bin(TAC_CMP_GT, current, fallback);
        u32 negative = e.bin(TAC_CMP_LT, current, zero);
        u32 replace = e.bin(TAC_OR, larger, negative);
        u32 excess = e.bin(TAC_MUL, e.bin(TAC_SUB, current, fallback), replace);
        e.op(TAC_SUB, limit, tac_reg(current), tac_reg(excess));
    }
    u32 reach = e.bin(TAC_ADD, limit, e.k(kSlack));
    e.store_global(p.low, e.bin(TAC_SUB, frame, reach));
    u32 zero = emit_altstack(e, abi, p, kTacNoReg);
    u32 action = e.imm(TAC_ALLOCA, abi.sigaction_size, RT_PTR);
    for (u32 off = 0; off < abi.sigaction_size; off += 8) e.store_field(action, zero, 8, off);
    e.store_field(action, e.imm(TAC_FN_ADDR, h, RT_PTR), 8, 0);
    e.store_field(action, e.k(abi.sa_flags), 4, abi.sa_flags_off);
    for (u32 sig : abi.signals) e.call(p.sigaction, {e.k(sig), action, zero});
    publish_thread_guard(m, e, g);
    e.ret();
}

}  // namespace

const StackGuardAbi *tac_stack_guard_abi(i32 target) {
    switch (target) {
    case TARGET_LINUX: return &kLinuxX64;
    case TARGET_LINUX_ARM64: return &kLinuxArm64;
    case TARGET_MACOS: return &kMacosX64;
    case TARGET_MACOS_ARM64: return &kMacosArm64;
    default: return nullptr;
    }
}

void tac_add_stack_guard(TacModule *m, i32 target) {
    if (!applies(m, target)) return;
    u32 message = kTacNoIndex;
    if (target == TARGET_WIN64) {
        u32 trap = trap_build_handler(m, target);
        if (trap == kTacNoIndex || (message = tac_module_add_string(m, kMessage, kMessageLen)) == kTacNoIndex) return;
        build_win64(m, trap, message);
    } else {
        if ((message = tac_module_add_string(m, kMessage, kMessageLen)) == kTacNoIndex) return;
        build_posix(m, target, message);
    }
    tac_debug_verify(m, "the stack guard");
}
