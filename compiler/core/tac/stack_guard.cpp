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
//
// Any other memory fault of the program's own code goes to the fault trap (fault_sites.h),
// which ends it with the trap line the VM gives for it. Both end through "__vesk_fault_exit"
// (the line, then _exit or TerminateProcess), which needs little stack and nothing a signal
// handler may not call; the runtime's trap hook is not offered the line.
#include "front/targets.h"
#include "tac/fault_sites.h"
#include "tac/pass_builders.h"
#include "tac/program_passes.h"
#include "tac/verify.h"

namespace {

constexpr char kStackHandler[] = "__vesk_stack_handler";
constexpr char kFaultExit[] = "__vesk_fault_exit";
constexpr char kFaultFilter[] = "__vesk_fault_filter";
constexpr char kThreadGuard[] = "__vesk_stack_guard_thread";
constexpr char kThreadGuardSlot[] = "__veskrt_thread_guard";
constexpr char kMessage[] = "trap: stack overflow\n";
constexpr u32 kMessageLen = sizeof kMessage - 1;
constexpr u32 kAltStackSize = 65536;
constexpr u32 kWin64Guarantee = 65536;
constexpr i64 kWin64StackOverflow = 0xC00000FD;  // EXCEPTION_STACK_OVERFLOW
constexpr i64 kWin64AccessViolation = 0xC0000005;
// Offsets in EXCEPTION_RECORD (the faulting instruction, ExceptionInformation[1]) and CONTEXT.
constexpr i64 kWin64ExceptionAddress = 16;
constexpr i64 kWin64FaultAddress = 40;
constexpr i64 kWin64ContextRsp = 0x98;
constexpr i64 kWin64ContextRbp = 0xA0;
// Addresses below this are null with an offset, as the VM counts them.
constexpr i64 kNullRegion = 65536;
constexpr i64 kLinuxSiKernel = 0x80;             // si_code of a general-protection fault, whose address reads 0
constexpr i64 kDefaultLimit = 0x40000000;        // 1 GiB, for an unlimited or unreadable limit
constexpr i64 kSlack = 1048576;                  // the main stack's range reaches this far below it
constexpr i64 kNearStackPointer = 65536;         // a fault this close to the stack pointer is an overflow

constexpr SrcPos kNowhere{};

// On linux-arm64 the flags add SA_EXPOSE_TAGBITS: a fault address keeps the top byte the
// processor ignores, so a pointer that differs from null only there is no null pointer.
const StackGuardAbi kLinuxX64{16, 8, 24, 16, 152, 136, 0x08000004, {11, 7}, 3, 0, 160, 168, 120, 0};
const StackGuardAbi kLinuxArm64{16, 8, 24, 16, 152, 136, 0x08000804, {11, 7}, 3, 0, 432, 440, 416, 424};
const StackGuardAbi kMacosX64{24, 8, 24, 8, 16, 12, 0x41, {11, 10}, 3, 48, 72, 144, 64, 0};
const StackGuardAbi kMacosArm64{24, 8, 24, 8, 16, 12, 0x41, {11, 10}, 3, 48, 264, 272, 248, 256};

bool applies(const TacModule *m, i32 target) {
    if (!m || m->freestanding || target < TARGET_WIN64 || target > TARGET_LINUX_ARM64) return false;
    if (tac_find_fn(m, "main", 4, true) == kTacNoIndex) return false;
    return tac_find_fn(m, kStackHandler, sizeof kStackHandler - 1, false) == kTacNoIndex;
}

// The emitter of a generated function's block: no source position.
TacEmit emit_at(TacModule *m, u32 fn, u32 block) { return TacEmit{&m->fns[fn], block, kNowhere}; }

// Whether a fault address lies in the lowest 64 KiB (compared without sign).
u32 in_null_region(TacEmit &e, u32 address) {
    u32 low = e.bin(TAC_CMP_LT, address, e.k(kNullRegion), RT_BOOL);
    return e.bin(TAC_AND, low, e.bin(TAC_CMP_GE, address, e.k(0), RT_BOOL), RT_BOOL);
}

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

// An access violation (EXCEPTION_POINTERS in register 0, its record at hand) to the fault
// trap, from the current block into block `call` and on to block `done`; scan: a fault in code
// of others is followed out to the program's code that called it. A fault in the trap itself
// (a frame chain the program overwrote) reaches the handlers again: busy sends it on to the
// system, which ends the program, where it would fault there again and again.
void emit_access_violation(TacEmit &e, u32 fault, u32 record, bool scan, u32 busy, u32 call, u32 done) {
    e.branch(e.imm(TAC_LOAD_GLOBAL, busy), done, call);
    e.block = call;
    e.store_global(busy, e.k(1));
    u32 context = e.load_field(0, 8, 0, RT_PTR);
    u32 address = e.load_field(record, kWin64FaultAddress, 0);
    u32 pc = e.load_field(record, kWin64ExceptionAddress, 0);
    u32 sp = e.load_field(context, kWin64ContextRsp, 0), fp = e.load_field(context, kWin64ContextRbp, 0);
    e.call(fault, {pc, sp, fp, e.k(0), e.k(scan), in_null_region(e, address)});
    e.store_global(busy, e.k(0));
    e.jump(done);
}

void build_win64(TacModule *m, u32 message) {
    const char *lib = tac_platform_lib(TARGET_WIN64);
    u32 set_guarantee = trap_extern(m, "SetThreadStackGuarantee", lib, 1, RT_I32);
    u32 add_handler = set_guarantee == kTacNoIndex ? kTacNoIndex : trap_extern(m, "AddVectoredExceptionHandler", lib, 2, RT_PTR);
    u32 set_filter = add_handler == kTacNoIndex ? kTacNoIndex : trap_extern(m, "SetUnhandledExceptionFilter", lib, 1, RT_PTR);
    if (set_filter == kTacNoIndex) return;

    // The line, then TerminateProcess: ExitProcess would run the libraries' detach code on a
    // stack that may have no room left.
    u32 get_std = trap_extern(m, "GetStdHandle", lib, 1, RT_I64);
    u32 write_file = get_std == kTacNoIndex ? kTacNoIndex : trap_extern(m, "WriteFile", lib, 5, RT_I32);
    u32 terminate = write_file == kTacNoIndex ? kTacNoIndex : trap_extern(m, "TerminateProcess", lib, 2, RT_I32);
    u32 finish = terminate == kTacNoIndex ? kTacNoIndex : tac_pass_fn(m, kFaultExit, 2, RT_VOID);
    if (finish == kTacNoIndex) return;
    TacEmit x = emit_at(m, finish, 0);
    tac_fn_set_reg_type(x.f, 0, RT_PTR);
    u32 err = x.call(get_std, {x.k(-12)});
    u32 written = x.imm(TAC_ALLOCA, 8, RT_PTR);
    x.call(write_file, {err, 0, 1, written, x.k(0)});
    x.call(terminate, {x.k(-1), x.k(101)});
    x.ret();
    u32 fault = tac_add_fault_trap(m, finish);
    u32 busy = fault == kTacNoIndex ? kTacNoIndex : sg_global(m, "__vesk_fault_busy", 0);
    if (busy == kTacNoIndex) return;

    // The vectored handler: an EXCEPTION_POINTERS record in, "continue the search" (0) out.
    // It sees every exception first, before the code that raised it may handle it: it ends
    // only overflows and access violations of the program's own code.
    u32 h = tac_pass_fn(m, kStackHandler, 1, RT_I64);
    if (h == kTacNoIndex) return;
    TacFn *f = &m->fns[h];
    tac_fn_set_reg_type(f, 0, RT_PTR);
    for (u32 k = 1; k < 6; k++) tac_block_create(f);
    if (f->block_count != 6) return;
    TacEmit e = emit_at(m, h, 0);
    u32 record = e.load_field(0, 0, 0, RT_PTR);
    u32 code = e.load_field(record, 0, 4, RT_U32);
    u32 hit = e.bin(TAC_CMP_EQ, code, e.k(kWin64StackOverflow), RT_BOOL);
    e.branch(hit, 1, 3);
    e.block = 1;
    e.call(finish, {e.imm(TAC_CONST_STR, message, RT_PTR), e.k(kMessageLen)});
    e.jump(2);
    e.block = 2;
    e.ret(e.k(0));
    e.block = 3;
    e.branch(e.bin(TAC_CMP_EQ, code, e.k(kWin64AccessViolation), RT_BOOL), 4, 2);
    e.block = 4;
    emit_access_violation(e, fault, record, false, busy, 5, 2);

    // The unhandled-exception filter: an access violation no one handled, in C code the
    // program called, is the program's when that code was called from the program's own.
    u32 filter = tac_pass_fn(m, kFaultFilter, 1, RT_I64);
    if (filter == kTacNoIndex) return;
    f = &m->fns[filter];
    tac_fn_set_reg_type(f, 0, RT_PTR);
    for (u32 k = 1; k < 4; k++) tac_block_create(f);
    if (f->block_count != 4) return;
    e = emit_at(m, filter, 0);
    record = e.load_field(0, 0, 0, RT_PTR);
    code = e.load_field(record, 0, 4, RT_U32);
    e.branch(e.bin(TAC_CMP_EQ, code, e.k(kWin64AccessViolation), RT_BOOL), 1, 2);
    e.block = 1;
    emit_access_violation(e, fault, record, true, busy, 3, 2);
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
    e.call(set_filter, {e.imm(TAC_FN_ADDR, filter, RT_PTR)});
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

    // In a signal handler only async-signal-safe calls: the line and _exit, no runtime hook.
    u32 finish = tac_pass_fn(m, kFaultExit, 2, RT_VOID);
    if (finish == kTacNoIndex) return;
    TacEmit x = emit_at(m, finish, 0);
    tac_fn_set_reg_type(x.f, 0, RT_PTR);
    x.call(p.write, {x.k(2), 0, 1});
    x.call(p.exit, {x.k(101)});
    x.ret();
    u32 fault = tac_add_fault_trap(m, finish);

    // The handler: signal number, siginfo_t, machine context.
    u32 h = tac_pass_fn(m, kStackHandler, 3, RT_VOID);
    if (h == kTacNoIndex) return;
    TacFn *f = &m->fns[h];
    tac_fn_set_reg_type(f, 1, RT_PTR);
    tac_fn_set_reg_type(f, 2, RT_PTR);
    for (u32 k = 1; k < 4; k++) tac_block_create(f);
    if (f->block_count != 4) return;
    TacEmit e = emit_at(m, h, 0);
    u32 fault_addr = e.load_field(1, abi.siginfo_addr, 0);
    u32 top = e.imm(TAC_LOAD_GLOBAL, p.top);
    u32 low = e.imm(TAC_LOAD_GLOBAL, p.low);
    u32 under_top = e.bin(TAC_CMP_LE, fault_addr, top, RT_BOOL);
    u32 over_low = e.bin(TAC_CMP_GE, fault_addr, low, RT_BOOL);
    u32 in_main = e.bin(TAC_AND, under_top, over_low, RT_BOOL);
    u32 context = abi.mcontext_ptr_off ? e.load_field(2, abi.mcontext_ptr_off, 0, RT_PTR) : 2;
    u32 sp = e.load_field(context, abi.sp_off, 0);
    u32 near = e.k(kNearStackPointer);
    u32 above = e.bin(TAC_CMP_GE, fault_addr, e.bin(TAC_SUB, sp, near), RT_BOOL);
    u32 below = e.bin(TAC_CMP_LE, fault_addr, e.bin(TAC_ADD, sp, near), RT_BOOL);
    u32 near_sp = e.bin(TAC_AND, above, below, RT_BOOL);
    e.branch(e.bin(TAC_OR, in_main, near_sp, RT_BOOL), 1, 3);
    e.block = 1;
    u32 text = e.imm(TAC_CONST_STR, message, RT_PTR);
    e.call(finish, {text, e.k(kMessageLen)});
    e.jump(2);
    // Not a fault of the program's code: back to the default action, which the faulting
    // instruction meets again.
    e.block = 2;
    e.call(p.signal, {0, e.k(0)});
    e.ret();
    // Another fault: the trap the VM gives for it, when it is one of the program's code.
    e.block = 3;
    if (fault != kTacNoIndex) {
        u32 pc = e.load_field(context, abi.pc_off, 0), fp = e.load_field(context, abi.fp_off, 0);
        u32 link = abi.lr_off ? e.load_field(context, abi.lr_off, 0) : e.k(0);
        u32 code = e.load_field(1, abi.siginfo_code, 4);
        u32 real = e.bin(TAC_CMP_NE, code, e.k(kLinuxSiKernel), RT_BOOL);
        e.call(fault, {pc, sp, fp, link, e.k(abi.lr_off == 0), e.bin(TAC_AND, in_null_region(e, fault_addr), real, RT_BOOL)});
    }
    e.jump(2);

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
    u32 message = tac_module_add_string(m, kMessage, kMessageLen);
    if (message == kTacNoIndex) return;
    if (target == TARGET_WIN64) build_win64(m, message);
    else build_posix(m, target, message);
    tac_debug_verify(m, "the stack guard");
}
