// The interpreter loop, once for the plain run and once for the checked run, over the
// decoded instructions of prepared functions.
//
// Invariants of the loop:
// - `ip` is the instruction running and `r` the window of the frame `f` on top of the stack;
//   f->pos is written only where something may look at it (calls, traps, hooks, suspension)
//   and then holds the position of the next instruction.
// - The plain loop pushes and pops its own calls' frames through the records alone: the top
//   record's index and bytes are the Vm's depth and frame bytes, written back to the Vm
//   before anything out of line may look at them (SAVE) and when the loop returns. The
//   checked loop keeps the Vm's own counts, as the out-of-line calls do.
// - Handlers with threaded code jump straight to the next handler: the plain loop through
//   the address in the decoded instruction (its fused form, when there is one), the checked
//   loop through its own table, by the fused form when the fuel left covers every instruction
//   of it and otherwise by the instruction's own meaning, after counting what it runs.
// - Everything rare runs out of line (vm_exec_generic, vm_exec_call) and tells the loop how
//   to go on.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "vm/faults.h"
#include "vm/ffi.h"
#include "vm/frames.h"
#include "vm/loop.h"
#include "vm/memory.h"
#include "vm/sandbox.h"
#include "vm/strings.h"

#if defined(__GNUC__) && !defined(VESK_VM_SWITCH)
#define VM_THREADED 1
#else
#define VM_THREADED 0
#endif

// The fuel left is read at every run of the checked loops: gcc, which spills it in a function
// this large, is told to keep it in a register that calls preserve.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define VM_ROOM(name) register i64 name __asm__("r15")
#else
#define VM_ROOM(name) i64 name
#endif

#if defined(__clang__) || !defined(__GNUC__)
#define VM_LOOP_ATTR __attribute__((noinline))
#else
// A copy of the loop would have label addresses of its own: the table must be this one's.
#define VM_LOOP_ATTR __attribute__((noinline, noclone))
#endif

namespace {

inline f64 as_f64(u64 bits) {
    f64 v;
    std::memcpy(&v, &bits, 8);
    return v;
}
inline u64 f64_bits(f64 v) {
    u64 bits;
    std::memcpy(&bits, &v, 8);
    return bits;
}

template <typename T>
inline T load_at(u64 addr) {
    T v;
    std::memcpy(&v, reinterpret_cast<const void *>(addr), sizeof(T));
    return v;
}
template <typename T>
inline void store_at(u64 addr, T v) {
    std::memcpy(reinterpret_cast<void *>(addr), &v, sizeof(T));
}

// The program's own loads and stores, as fault sites: the step `skip` (0, 1 or 2) instructions
// on (the one that reads or writes) traps when the processor refuses the address. The sites go
// to a label for their skip, at the loop's outermost level, where the instruction pointer is
// stepped, so that the path that does not fault need not have it in place (clang takes every
// label of an asm goto as a target of each, so none may stand inside a block with variables).
// Under a sanitizer the access is made once more, in plain C, where the sanitizer sees it.
#if VM_FAULT_SITES
#if VM_FAULT_SANITIZED
#define READ(T, out, addr, skip)                                                                   \
    do {                                                                                           \
        u64 read_at_ = (addr), read_v_;                                                            \
        VM_LOAD_##T(read_v_, read_at_, refused_##skip);                                            \
        (void)read_v_;                                                                             \
        out = u64(load_at<T>(read_at_));                                                           \
    } while (0)
#define WRITE(T, addr, value, skip)                                                                \
    do {                                                                                           \
        u64 write_at_ = (addr);                                                                    \
        T write_v_ = T(value);                                                                     \
        VM_STORE_##T(write_at_, write_v_, refused_##skip);                                         \
        store_at<T>(write_at_, write_v_);                                                          \
    } while (0)
#else
#define READ(T, out, addr, skip) VM_LOAD_##T(out, (addr), refused_##skip)
#define WRITE(T, addr, value, skip) VM_STORE_##T((addr), (value), refused_##skip)
#endif
#else
#define READ(T, out, addr, skip) out = u64(load_at<T>(addr))
#define WRITE(T, addr, value, skip) store_at<T>((addr), T(value))
#endif

// The scanning loop is written out in x86-64 code where the loops' accesses are fault sites
// (under a sanitizer it stays in C, where the sanitizer sees its reads).
#if VM_FAULT_SITES && !VM_FAULT_SANITIZED
#define VM_SCAN_ASM 1
#else
#define VM_SCAN_ASM 0
#endif

// One read of a scan loop, which traps after the loop: false when the address is refused.
inline bool scan_read(u64 addr, u64 *out) {
#if VM_FAULT_SITES
    u64 v;
    VM_LOAD_u64(v, addr, refused);
#if VM_FAULT_SANITIZED
    v = load_at<u64>(addr);
#endif
    *out = v;
    return true;
refused:
    return false;
#else
    *out = load_at<u64>(addr);
    return true;
#endif
}

// The then and else targets of a branch, relative to it.
inline i32 then_rel(i64 k) { return i32(u32(u64(k))); }
inline i32 else_rel(i64 k) { return i32(u32(u64(k) >> 32)); }

__attribute__((cold, noinline)) void register_overflow(Vm *vm, const VmFrame *f, u32 reg) {
    const TacFn *t = f->pf->tac;
    std::fprintf(stderr, "vm: register overflow in fn[%u] '%.*s' (r%u >= %u)\n", f->pf->index,
                 t->name ? int(t->name_len) : 1, t->name ? t->name : "?", reg, f->pf->reg_count);
    vm_set_error(vm, "register overflow");
}

// Whether the value a function returned by address, and the place its caller's register names
// for a pair, lie in the machine's memory.
__attribute__((noinline)) bool result_reachable(const Vm *vm, const VmPreparedFn *caller, const u64 *regs, u32 call_pos,
                                                u32 mode, u64 value) {
    if (mode == VM_RET_STRING) return vm_sandbox_ok(vm, value, 24, false);
    u64 to = regs[caller->code[call_pos].d];
    return vm_sandbox_ok(vm, value, 16, false) && (!to || vm_sandbox_ok(vm, to, 16, true));
}

__attribute__((cold, noinline)) void trap_at(Vm *vm, const VmFrame *f, u32 pos, const char *message, u32 kind) {
    vm_set_trap(vm, message, f->pf->code[pos].pos, kind);
}

// A failure caught while test catching is armed: a caught trap goes on at the test's
// "__vkt_trap_end" call when one follows, otherwise the pending call yields 0.
__attribute__((cold, noinline)) void catch_failure(Vm *vm, VmFrame *f) {
    bool trap = vm->trapped;
    vm->test_caught = 1;
    vm->trapped = 0;
    vm->error = nullptr;
    const VmPreparedFn *pf = f->pf;
    if (trap) {
        u32 end = vm_trap_end_of_region(vm, pf);
        if (end < pf->count) {
            f->pos = end;
            return;
        }
    }
    u32 d = pf->code[f->pos - 1].d;
    if (d != kTacNoReg) f->regs[d] = 0;
}

// Whether a run of a checked loop starts at the decoded instruction: its handler is an entry
// that counts the run first (`h` the loop's table).
bool starts_run(const VmOp &o, const void *const *h) { return o.h == h[V_COUNT + o.fop] || o.h == h[V_COUNT + o.op]; }

// What the fuel counts of a run of a checked loop, from decoded instruction i (counted with it
// when `with_first`) up to the next start of a run.
i64 run_rest(const VmPreparedFn *pf, const VmOp *ops, u32 i, bool with_first, const void *const *h) {
    i64 sum = with_first ? vm_op_fuel(pf, i) : 0;
    for (u32 q = i + 1; q <= pf->count && !starts_run(ops[q], h); q++) sum += vm_op_fuel(pf, q);
    return sum;
}

// The position of the r-th instruction decoded instruction i counts.
SrcPos fuel_row_pos(const VmPreparedFn *pf, u32 i, u32 r) {
    return pf->fuel_rows ? pf->fuel_pos[pf->fuel_rows[i] + r] : pf->code[i].pos;
}

// The instructions that ran alone on the way to the fuel's end get their own handlers back.
void fuel_unpatch(Vm *vm) {
    VmPreparedFn *pf = vm->fuel_patch_fn;
    if (!pf) return;
    const void *const *h = vm_loop_handlers(VmLoopKind(pf->loop));
    for (u32 q = vm->fuel_patch_from; q <= vm->fuel_patch_to; q++) pf->ops[q].h = h[pf->ops[q].fop];
    pf->ops[vm->fuel_patch_to].seg = 0;
    vm->fuel_patch_fn = nullptr;
}

// The run from decoded instruction p (its start, or where a frame goes on inside it) needs more
// fuel than the `room` left, so the fuel runs out at an instruction x of it. When x is p, the
// trap is set at the instruction of p's where it runs out, `room` becomes what is left once that
// fetch is counted too, and false comes back. Otherwise the instructions from p to x run alone
// and x starts a run of its own, where the trap comes; what comes before x is counted, and true
// comes back (the caller runs p alone). Prepared code is changed only in a checked loop, whose
// Vm runs no other thread.
__attribute__((cold, noinline)) bool fuel_short(Vm *vm, const VmFrame *f, u32 p, i64 *room) {
    auto *pf = const_cast<VmPreparedFn *>(f->pf);
    i64 left = *room;
    u32 x = p;
    while (x < pf->count && vm_op_fuel(pf, x) <= left) left -= vm_op_fuel(pf, x++);
    if (x == p || vm_op_fuel(pf, x) <= left) {
        u32 row = u32(left > 0 ? left : 0);
        vm_set_trap(vm, "instruction limit exceeded", fuel_row_pos(pf, x, row), VM_TRAP_INSTRUCTIONS);
        *room = left - row - 1;
        return false;
    }
    const void *const *h = vm_loop_handlers(VmLoopKind(pf->loop));
    for (u32 q = p + 1; q < x; q++) pf->ops[q].h = h[pf->ops[q].op];
    pf->ops[x].h = h[V_COUNT + pf->ops[x].op];
    pf->ops[x].seg = u16(vm_op_fuel(pf, x));
    vm->fuel_patch_fn = pf;
    vm->fuel_patch_from = p + 1;
    vm->fuel_patch_to = x;
    *room = left;
    return true;
}

// Back-edges of the checked loop: the iteration limit, then the check hook every 256 calls
// and back-edges. The frame's pos is the target on entry.
__attribute__((noinline)) VmStep back_edge(Vm *vm, VmFrame *f) {
    if (vm->iteration_limit && vm->iterations++ >= vm->iteration_limit) {
        trap_at(vm, f, f->pos, "iteration limit exceeded", VM_TRAP_ITERATIONS);
        f->pos++;
        return VM_STEP_UNWIND;
    }
    if (--vm->check_countdown > 0) return VM_STEP_JUMP;
    vm->check_countdown = 256;
    if (!vm->check_hook) return VM_STEP_JUMP;
    i32 answer = vm->check_hook(vm);
    if (answer == 0) return VM_STEP_JUMP;
    if (answer == 2) {
        trap_at(vm, f, f->pos, "time budget exceeded", VM_TRAP_TIME);
        f->pos++;
        return VM_STEP_UNWIND;
    }
    return VM_STEP_SUSPEND;
}

// kSandbox: the checked loop of a compile-time machine, whose every access of memory is
// tested against the machine's own (vm/sandbox.h).
template <bool kChecked, bool kSandbox>
VM_LOOP_ATTR u64 run(Vm *vm, u32 base_depth, VmFrame *f) {
    static_assert(kChecked || !kSandbox, "the sandboxed loop counts as the checked one does");
#if VM_THREADED
    static const void *const labels[2 * V_COUNT] = {
#define VM_LABEL(name) &&L_##name,
        VM_OP_LIST(VM_LABEL)
#undef VM_LABEL
#define VM_LABEL(name) &&C_##name,
        VM_OP_LIST(VM_LABEL)
#undef VM_LABEL
    };
    if (!vm) return u64(reinterpret_cast<uintptr_t>(labels));
#else
    if (!vm) return 0;
#endif
    u64 *r = f->regs;
    const VmOp *ip = f->ops + f->pos;
    u64 v = 0;
    u8 mode = VM_RET_VALUE;
    // The caller of the leaf running without a frame, if one is.
    u64 *leaf_r = nullptr;
    // The callee a checked call pushes inline, and the arguments its call gives (a direct call
    // gives the parameters less those it leaves out, read only once the record is ready).
    const VmPreparedFn *callee = nullptr;
    u32 callee_argc = 0, callee_missing = 0;
    constexpr u32 kMissingByArgc = ~0u;
    const VmOp *leaf_ip = nullptr;
    VmStep step;
    // The checked loop's fuel, the room left under the limit, kept here so that no store into a
    // window or into memory makes it read again: written back to the Vm (FLUSH) before anything
    // out of line may look at it or the loop returns, and read again (RELOAD) after. Without a
    // limit the room does not run out, and nothing is written back.
    VM_ROOM(room) = vm->instruction_limit ? vm->instruction_limit - vm->instructions : INT64_MAX;
    // The check hook's countdown, kept and written back alike; under an iteration limit, whose
    // back-edges all go out of line, a count that never lets one pass, and the Vm's own stays.
    constexpr i32 kEveryEdge = INT32_MIN / 2;
    i32 countdown = vm->iteration_limit ? kEveryEdge : vm->check_countdown;
    // Whether a call must be looked at more closely: under a call-depth limit, or a memory
    // limit that frames count against (checked loops).
    bool limited_calls = kChecked && (vm->depth_limit || vm->memory_limit);

#define POS() u32(ip - f->ops)
#define FLUSH()                                                                                    \
    do {                                                                                           \
        if (kChecked) {                                                                            \
            if (vm->instruction_limit) vm->instructions = vm->instruction_limit - room;            \
            if (!vm->iteration_limit) vm->check_countdown = countdown;                             \
        }                                                                                          \
    } while (0)
#define RELOAD()                                                                                   \
    do {                                                                                           \
        if (kChecked) {                                                                            \
            room = vm->instruction_limit ? vm->instruction_limit - vm->instructions : INT64_MAX;   \
            countdown = vm->iteration_limit ? kEveryEdge : vm->check_countdown;                    \
            limited_calls = vm->depth_limit || vm->memory_limit;                                 \
        }                                                                                          \
    } while (0)
#define SAVE()                                                                                     \
    do {                                                                                           \
        f->pos = POS() + 1;                                                                        \
        FLUSH();                                                                                   \
        vm->depth = f->index + 1;                                                                  \
        vm->frame_bytes = f->bytes;                                                                \
    } while (0)
// A run's fuel, counted at its start.
#define CHARGE()                                                                                   \
    do {                                                                                           \
        room -= ip->seg;                                                                           \
        if (__builtin_expect(room < 0, 0)) {                                                       \
            room += ip->seg;                                                                       \
            goto out_of_fuel;                                                                      \
        }                                                                                          \
    } while (0)
#if VM_THREADED
// The checked loops count fuel once per run, at its start (CHARGE), and dispatch as the plain
// loop does; a trap inside a run gives back what was counted for the instructions after it.
#define CASE(name)                                                                                 \
    C_##name:                                                                                      \
    if (kChecked) CHARGE();                                                                        \
    L_##name:
#define DISPATCH() goto *ip->h
#define REFUND()                                                                                   \
    do {                                                                                           \
        if (kChecked && vm->instruction_limit) room += run_rest(f->pf, f->ops, POS(), false, labels); \
    } while (0)
// Where a frame goes on at a place it neither fell through to nor jumped to (a loop's entry, a
// caught trap), the part of the run from there is counted first.
#define ENTER()                                                                                    \
    do {                                                                                           \
        if (kChecked) goto enter;                                                                  \
        DISPATCH();                                                                                \
    } while (0)
#else
// The checked loop of the switch counts every instruction alone.
#define FUEL()                                                                                     \
    do {                                                                                           \
        if (vm->instruction_limit) {                                                               \
            i64 w_ = vm_op_fuel(f->pf, POS());                                                     \
            if (w_ > room) goto out_of_fuel;                                                       \
            room -= w_;                                                                            \
        }                                                                                          \
    } while (0)
#define CASE(name) case V_##name:
#define REFUND() ((void)0)
#define DISPATCH() goto dispatch
#define ENTER() DISPATCH()
#endif
#define NEXT()                                                                                     \
    do {                                                                                           \
        ip++;                                                                                      \
        DISPATCH();                                                                                \
    } while (0)
#define BIN(name, expr)                                                                            \
    CASE(name) {                                                                                   \
        u64 A = r[ip->a], B = r[ip->b];                                                            \
        r[ip->d] = (expr);                                                                         \
        NEXT();                                                                                    \
    }
#define BINI(name, expr)                                                                           \
    CASE(name) {                                                                                   \
        u64 A = r[ip->a], K = u64(ip->k);                                                          \
        r[ip->d] = (expr);                                                                         \
        NEXT();                                                                                    \
    }
#define FBIN(name, expr)                                                                           \
    CASE(name) {                                                                                   \
        f64 A = as_f64(r[ip->a]), B = as_f64(r[ip->b]);                                            \
        r[ip->d] = (expr);                                                                         \
        NEXT();                                                                                    \
    }
// A comparison fused with the branch after it.
#define FUSED(name, expr, operand)                                                                 \
    CASE(name) {                                                                                   \
        u64 A = r[ip->a], B = (operand);                                                           \
        u64 c = (expr);                                                                            \
        r[ip->d] = c;                                                                              \
        ip++;                                                                                      \
        i32 rel = c ? then_rel(ip->k) : else_rel(ip->k);                                           \
        ip += rel;                                                                                 \
        if (kChecked && rel <= 0) goto back;                                                       \
        DISPATCH();                                                                                \
    }
// A jump to a fused comparison, and that comparison with its branch. A checked loop takes the
// jump's back-edge and counts the comparison's run on the way, unless the check hook's turn
// or the iteration limit needs the back-edge's own path.
#define JFUSED(name, expr, operand)                                                                \
    CASE(name) {                                                                                   \
        i64 rel = ip->k;                                                                           \
        ip += rel;                                                                                 \
        if (kChecked) {                                                                            \
            if (rel <= 0) {                                                                        \
                if (countdown <= 1) goto back;                                                     \
                countdown--;                                                                       \
            }                                                                                      \
            CHARGE();                                                                              \
        }                                                                                          \
        u64 A = r[ip->a], B = (operand);                                                           \
        u64 c = (expr);                                                                            \
        r[ip->d] = c;                                                                              \
        ip++;                                                                                      \
        ip += c ? then_rel(ip->k) : else_rel(ip->k);                                               \
        DISPATCH();                                                                                \
    }
// Division that leaves 0 and -1 to the out-of-line path (the trap, and the most negative
// value divided by -1).
#define DIVIDE(name, expr, is_signed)                                                              \
    CASE(name) {                                                                                   \
        u64 A = r[ip->a], B = r[ip->b];                                                            \
        if (__builtin_expect(B == 0 || (is_signed && B == ~u64(0)), 0)) goto generic;               \
        r[ip->d] = (expr);                                                                         \
        NEXT();                                                                                    \
    }
#define LOAD(name, T)                                                                              \
    CASE(name) {                                                                                   \
        u64 base = r[ip->a];                                                                       \
        if (__builtin_expect(vm_null_address(base), 0)) goto null_deref;                           \
        if (kSandbox && !vm_sandbox_ok(vm, base + u64(ip->k), sizeof(T), false)) goto wild_read;   \
        u64 value;                                                                                 \
        READ(T, value, base + u64(ip->k), 0);                                                      \
        r[ip->d] = value;                                                                          \
        NEXT();                                                                                    \
    }
#define STORE(name, T)                                                                             \
    CASE(name) {                                                                                   \
        u64 base = r[ip->a];                                                                       \
        if (__builtin_expect(vm_null_address(base), 0)) goto null_deref;                           \
        if (kSandbox && !vm_sandbox_ok(vm, base + u64(ip->k), sizeof(T), true)) goto wild_write;   \
        WRITE(T, base + u64(ip->k), r[ip->b], 0);                                                  \
        NEXT();                                                                                    \
    }

#if VM_THREADED
    ENTER();
#else
dispatch:
    if (kChecked) FUEL();
    switch (kChecked ? ip->op : ip->fop) {
#endif

    CASE(NOP) NEXT();
    CASE(REGOVF) {
        REFUND();
        SAVE();
        register_overflow(vm, f, ip->a);
        goto unwind;
    }
    CASE(END) {
        v = 0;
        goto do_return;
    }
    CASE(RET0) {
        v = 0;
        goto do_return;
    }
    CASE(RET) {
        v = r[ip->a];
        goto do_return;
    }
    CASE(ADDRET) {
        v = r[ip->a] + r[ip->b];
        r[ip->d] = v;
        ip++;
        v = r[ip->a];
        goto do_return;
    }
    CASE(RETM) {
        v = r[ip->a];
        mode = f->pf->ret_mode;
        goto return_mode;
    }
    CASE(CONST) {
        r[ip->d] = u64(ip->k);
        NEXT();
    }
    CASE(MOV) {
        r[ip->d] = r[ip->a];
        NEXT();
    }
    BIN(ADD, A + B)
    BIN(SUB, A - B)
    BIN(MUL, A * B)
    BIN(AND, A & B)
    BIN(OR, A | B)
    BIN(XOR, A ^ B)
    BIN(SHL, A << (B & 63))
    BIN(SAR, u64(i64(A) >> (B & 63)))
    BIN(SHR, A >> (B & 63))
    BINI(ADDI, A + K)
    BINI(SUBI, A - K)
    BINI(MULI, A * K)
    BINI(ANDI, A & K)
    BINI(ORI, A | K)
    BINI(XORI, A ^ K)
    BINI(SHLI, A << (K & 63))
    BINI(SARI, u64(i64(A) >> (K & 63)))
    BINI(SHRI, A >> (K & 63))
    BIN(EQ, A == B)
    BIN(NE, A != B)
    BIN(LT, i64(A) < i64(B))
    BIN(LE, i64(A) <= i64(B))
    BIN(GT, i64(A) > i64(B))
    BIN(GE, i64(A) >= i64(B))
    BIN(LTU, A < B)
    BIN(LEU, A <= B)
    BIN(GTU, A > B)
    BIN(GEU, A >= B)
    BINI(EQI, A == K)
    BINI(NEI, A != K)
    BINI(LTI, i64(A) < i64(K))
    BINI(LEI, i64(A) <= i64(K))
    BINI(GTI, i64(A) > i64(K))
    BINI(GEI, i64(A) >= i64(K))
    BINI(LTUI, A < K)
    BINI(LEUI, A <= K)
    BINI(GTUI, A > K)
    BINI(GEUI, A >= K)
    FBIN(FADD, f64_bits(A + B))
    FBIN(FSUB, f64_bits(A - B))
    FBIN(FMUL, f64_bits(A * B))
    FBIN(FDIV, f64_bits(A / B))
    FBIN(FEQ, A == B)
    FBIN(FNE, A != B)
    FBIN(FLT, A < B)
    FBIN(FLE, A <= B)
    FBIN(FGT, A > B)
    FBIN(FGE, A >= B)
    CASE(FSQRT) {
        r[ip->d] = f64_bits(std::sqrt(as_f64(r[ip->a])));
        NEXT();
    }
    CASE(JUMP) {
        i64 rel = ip->k;
        ip += rel;
        if (kChecked && rel <= 0) goto back;
        DISPATCH();
    }
    CASE(BRANCH) {
        i32 rel = r[ip->a] ? then_rel(ip->k) : else_rel(ip->k);
        ip += rel;
        if (kChecked && rel <= 0) goto back;
        DISPATCH();
    }
    FUSED(BEQ, A == B, r[ip->b])
    FUSED(BNE, A != B, r[ip->b])
    FUSED(BLT, i64(A) < i64(B), r[ip->b])
    FUSED(BLE, i64(A) <= i64(B), r[ip->b])
    FUSED(BGT, i64(A) > i64(B), r[ip->b])
    FUSED(BGE, i64(A) >= i64(B), r[ip->b])
    FUSED(BLTU, A < B, r[ip->b])
    FUSED(BLEU, A <= B, r[ip->b])
    FUSED(BGTU, A > B, r[ip->b])
    FUSED(BGEU, A >= B, r[ip->b])
    FUSED(BEQI, A == B, u64(ip->k))
    FUSED(BNEI, A != B, u64(ip->k))
    FUSED(BLTI, i64(A) < i64(B), u64(ip->k))
    FUSED(BLEI, i64(A) <= i64(B), u64(ip->k))
    FUSED(BGTI, i64(A) > i64(B), u64(ip->k))
    FUSED(BGEI, i64(A) >= i64(B), u64(ip->k))
    FUSED(BLTUI, A < B, u64(ip->k))
    FUSED(BLEUI, A <= B, u64(ip->k))
    FUSED(BGTUI, A > B, u64(ip->k))
    FUSED(BGEUI, A >= B, u64(ip->k))
    JFUSED(JBEQ, A == B, r[ip->b])
    JFUSED(JBNE, A != B, r[ip->b])
    JFUSED(JBLT, i64(A) < i64(B), r[ip->b])
    JFUSED(JBLE, i64(A) <= i64(B), r[ip->b])
    JFUSED(JBGT, i64(A) > i64(B), r[ip->b])
    JFUSED(JBGE, i64(A) >= i64(B), r[ip->b])
    JFUSED(JBLTU, A < B, r[ip->b])
    JFUSED(JBLEU, A <= B, r[ip->b])
    JFUSED(JBGTU, A > B, r[ip->b])
    JFUSED(JBGEU, A >= B, r[ip->b])
    JFUSED(JBEQI, A == B, u64(ip->k))
    JFUSED(JBNEI, A != B, u64(ip->k))
    JFUSED(JBLTI, i64(A) < i64(B), u64(ip->k))
    JFUSED(JBLEI, i64(A) <= i64(B), u64(ip->k))
    JFUSED(JBGTI, i64(A) > i64(B), u64(ip->k))
    JFUSED(JBGEI, i64(A) >= i64(B), u64(ip->k))
    JFUSED(JBLTUI, A < B, u64(ip->k))
    JFUSED(JBLEUI, A <= B, u64(ip->k))
    JFUSED(JBGTUI, A > B, u64(ip->k))
    JFUSED(JBGEUI, A >= B, u64(ip->k))
    // Operands that both fit in 31 bits divide as 32-bit numbers, which the processor does
    // several times faster, to the same result whatever the sign rule.
#define NARROW(A, B) ((((A) | (B)) >> 31) == 0)
    DIVIDE(DIV, NARROW(A, B) ? u64(u32(A) / u32(B)) : u64(i64(A) / i64(B)), true)
    DIVIDE(MOD, NARROW(A, B) ? u64(u32(A) % u32(B)) : u64(i64(A) % i64(B)), true)
    DIVIDE(DIVU, NARROW(A, B) ? u64(u32(A) / u32(B)) : A / B, false)
    DIVIDE(MODU, NARROW(A, B) ? u64(u32(A) % u32(B)) : A % B, false)
    BINI(DIVI, NARROW(A, K) ? u64(u32(A) / u32(K)) : u64(i64(A) / i64(K)))
    BINI(MODI, NARROW(A, K) ? u64(u32(A) % u32(K)) : u64(i64(A) % i64(K)))
    BINI(DIVUI, NARROW(A, K) ? u64(u32(A) / u32(K)) : A / K)
    BINI(MODUI, NARROW(A, K) ? u64(u32(A) % u32(K)) : A % K)
#undef NARROW
    LOAD(LD64, u64)
    LOAD(LDU8, u8)
    LOAD(LDS8, i8)
    LOAD(LDU16, u16)
    LOAD(LDS16, i16)
    LOAD(LDU32, u32)
    LOAD(LDS32, i32)
    STORE(ST64, u64)
    STORE(ST32, u32)
    STORE(ST16, u16)
    STORE(ST8, u8)
    // Workers share the globals: a slot is read and written whole, as a relaxed atomic, so a
    // value another thread stores is never torn and the program's own locks order the rest.
    CASE(GLOAD) {
        r[ip->d] = std::atomic_ref<u64>(vm->globals[ip->k]).load(std::memory_order_relaxed);
        NEXT();
    }
    CASE(GSTORE) {
        std::atomic_ref<u64>(vm->globals[ip->k]).store(r[ip->b], std::memory_order_relaxed);
        NEXT();
    }
    CASE(GADDR) {
        r[ip->d] = u64(reinterpret_cast<uintptr_t>(&vm->globals[ip->k]));
        NEXT();
    }
    CASE(LADDR) {
        r[ip->d] = u64(reinterpret_cast<uintptr_t>(r + ip->k));
        NEXT();
    }
    CASE(ALLOCA) {
        u8 *p = reinterpret_cast<u8 *>(r) + ip->k;
        // A small block of whole words (a string build's pieces, a struct) is cleared here; the
        // rest by the C library.
        if (ip->a <= 64 && (ip->a & 7) == 0)
            for (u32 at = 0; at < ip->a; at += 8) store_at<u64>(u64(reinterpret_cast<uintptr_t>(p + at)), 0);
        else
            std::memset(p, 0, ip->a);
        r[ip->d] = u64(reinterpret_cast<uintptr_t>(p));
        NEXT();
    }
    CASE(SBUILD) {
        SAVE();
        u64 out;
        bool built = vm_string_build(vm, &f->pf->code[POS()], r[ip->a], r[ip->b], &out);
        RELOAD();
        if (!built) {
            REFUND();
            goto unwind;
        }
        if (ip->d != kTacNoReg) r[ip->d] = out;
        NEXT();
    }
    CASE(ARG) {
        vm->arg_values[ip->b] = r[ip->a];
        vm->arg_types[ip->b] = u32(ip->k);
        NEXT();
    }
    CASE(CALL) {
        // A clone whose root asked its workers to stop leaves at its next call.
        if (kSandbox || vm->call_gate || __atomic_load_n(vm->stop_word, __ATOMIC_RELAXED)) goto call_slow;
        if (kChecked) {
            callee = reinterpret_cast<const VmPreparedFn *>(ip->k);
            callee_missing = ip->a;
            goto call_checked;
        }
        auto *pf = reinterpret_cast<const VmPreparedFn *>(ip->k);
        u64 *nb = r + ip->b;
        // The record above the top one exists unless the records must grow.
        VmFrame *nf = f->above;
        // The room test also fails while the callee may not be pushed inline (fast_room 0). The
        // record's other fields are read only after it: another thread may be preparing them.
        u64 space = u64(reinterpret_cast<uintptr_t>(f->limit) - reinterpret_cast<uintptr_t>(nb));
        if (space < __atomic_load_n(&pf->fast_room, __ATOMIC_ACQUIRE) - 1 || !nf) goto call_slow;
        i64 bytes = f->bytes + i64(pf->cost);
        if (u64(bytes) > vm->frame_budget) goto call_slow;
        if (pf->leaf_ops) {
            leaf_r = r;
            leaf_ip = ip;
            r = nb;
            ip = pf->leaf_ops;
            DISPATCH();
        }
        f->pos = POS() + 1;
        // Missing parameters start at zero, then what the callee may read before writing it,
        // two slots at a time (the window has an even number of slots and the staging area
        // follows it, so the last store stays inside).
        if (u32 missing = ip->a) std::memset(nb + pf->params - missing, 0, u64(missing) * 8);
        if (u32 n = pf->clear_count)
            for (u64 *p = nb + pf->clear_from, *e = p + n; p < e; p += 2) {
                p[0] = 0;
                p[1] = 0;
            }
        nf->regs = nb;
        nf->limit = f->limit;
        nf->pf = pf;
        nf->ops = pf->ops;
        nf->pos = 0;
        nf->chunk = f->chunk;
        nf->bytes = bytes;
        nf->resume = ip + 1;
        f = nf;
        r = nb;
        ip = pf->ops;
        DISPATCH();
    }
    // The checked loop's calls push inline too when none of the limits it keeps would stop
    // them and the check hook's turn is not this call's; the depth and frame bytes are the
    // records', as in the plain loop, and everything else goes out of line.
    call_checked: {
        const VmPreparedFn *pf = callee;
        u64 *nb = r + f->pf->window;
        VmFrame *nf = f->above;
        u64 space = u64(reinterpret_cast<uintptr_t>(f->limit) - reinterpret_cast<uintptr_t>(nb));
        if (space < __atomic_load_n(&pf->fast_room, __ATOMIC_ACQUIRE) - 1 || !nf || countdown <= 1) goto call_slow;
        i64 cost = i64(pf->cost), bytes = f->bytes + cost;
        if (u64(bytes) > vm->frame_budget) goto call_slow;
        if (__builtin_expect(limited_calls, 0)) {
            if ((vm->depth_limit && i64(f->index) + 1 >= vm->depth_limit) ||
                (vm->memory_limit && vm->memory_used + bytes > vm->memory_limit))
                goto call_slow;
        }
        countdown--;
        f->pos = POS() + 1;
        u32 missing = callee_missing != kMissingByArgc ? callee_missing
                      : callee_argc < pf->params      ? pf->params - callee_argc
                                                      : 0;
        if (missing) std::memset(nb + pf->params - missing, 0, u64(missing) * 8);
        if (u32 n = pf->clear_count)
            for (u64 *p = nb + pf->clear_from, *e = p + n; p < e; p += 2) {
                p[0] = 0;
                p[1] = 0;
            }
        nf->regs = nb;
        nf->limit = f->limit;
        nf->pf = pf;
        nf->ops = pf->ops;
        nf->pos = 0;
        nf->chunk = f->chunk;
        nf->bytes = bytes;
        nf->resume = ip + 1;
        f = nf;
        r = nb;
        ip = pf->ops;
        DISPATCH();
    }
// An instruction and the one after it as one step.
#define PAIR(name, first, second)                                                                  \
    CASE(name) {                                                                                   \
        first;                                                                                     \
        ip++;                                                                                      \
        second;                                                                                    \
        NEXT();                                                                                    \
    }
    PAIR(MULADD, r[ip->d] = r[ip->a] * u64(ip->k), r[ip->d] = r[ip->a] + r[ip->b])
    PAIR(MOV2, r[ip->d] = r[ip->a], r[ip->d] = r[ip->a])
// A value computed, then moved on from its own register (preparation checked that the move
// reads it): the move takes the value as computed.
#define CARRY(name, expr)                                                                          \
    CASE(name) {                                                                                   \
        u64 value = (expr);                                                                        \
        r[ip->d] = value;                                                                          \
        ip++;                                                                                      \
        r[ip->d] = value;                                                                          \
        NEXT();                                                                                    \
    }
    CARRY(ADDIMOV, r[ip->a] + u64(ip->k))
    CARRY(SUBIMOV, r[ip->a] - u64(ip->k))
#undef CARRY
    CASE(ADDIJ) {
        r[ip->d] = r[ip->a] + u64(ip->k);
        ip++;
        i64 rel = ip->k;
        ip += rel;
        if (kChecked && rel <= 0) goto back;
        DISPATCH();
    }
    CASE(SUBIJ) {
        r[ip->d] = r[ip->a] - u64(ip->k);
        ip++;
        i64 rel = ip->k;
        ip += rel;
        if (kChecked && rel <= 0) goto back;
        DISPATCH();
    }
    PAIR(ADDI2, r[ip->d] = r[ip->a] + u64(ip->k), r[ip->d] = r[ip->a] + u64(ip->k))
    // Float pairs whose second step reads the first one's result (preparation checked on
    // which side: A for operand a, B for operand b): it takes the value as computed. A float
    // sum stored is stored as computed. An access fails at itself.
#define FPAIR(name, first, op, side)                                                               \
    CASE(name) {                                                                                   \
        u64 x = (first);                                                                           \
        r[ip->d] = x;                                                                              \
        ip++;                                                                                      \
        f64 other = as_f64(side == 0 ? r[ip->b] : r[ip->a]);                                       \
        r[ip->d] = f64_bits(side == 0 ? as_f64(x) op other : other op as_f64(x));                  \
        NEXT();                                                                                    \
    }
#define PRODUCT f64_bits(as_f64(r[ip->a]) * as_f64(r[ip->b]))
    FPAIR(FMULADDA, PRODUCT, +, 0)
    FPAIR(FMULADDB, PRODUCT, +, 1)
    FPAIR(FMULSUBA, PRODUCT, -, 0)
    FPAIR(FMULSUBB, PRODUCT, -, 1)
#undef PRODUCT
#define LDF(name, op, side)                                                                        \
    CASE(name) {                                                                                   \
        if (__builtin_expect(vm_null_address(r[ip->a]), 0)) goto null_deref;                       \
        u64 x;                                                                                     \
        READ(u64, x, r[ip->a] + u64(ip->k), 0);                                                    \
        r[ip->d] = x;                                                                              \
        ip++;                                                                                      \
        f64 other = as_f64(side == 0 ? r[ip->b] : r[ip->a]);                                       \
        r[ip->d] = f64_bits(side == 0 ? as_f64(x) op other : other op as_f64(x));                  \
        NEXT();                                                                                    \
    }
    LDF(LDFADDA, +, 0)
    LDF(LDFADDB, +, 1)
    LDF(LDFSUBA, -, 0)
    LDF(LDFSUBB, -, 1)
    LDF(LDFMULA, *, 0)
    LDF(LDFMULB, *, 1)
#undef LDF
#undef FPAIR
    // Two reads or two writes at one base: its null test covers both, and a fault of the second
    // is the second's.
    CASE(LD2) {
        u64 base = r[ip->a];
        if (__builtin_expect(vm_null_address(base), 0)) goto null_deref;
        u64 x, y;
        READ(u64, x, base + u64(ip->k), 0);
        r[ip->d] = x;
        ip++;
        READ(u64, y, base + u64(ip->k), 0);
        r[ip->d] = y;
        NEXT();
    }
    CASE(ST2) {
        u64 base = r[ip->a];
        if (__builtin_expect(vm_null_address(base), 0)) goto null_deref;
        WRITE(u64, base + u64(ip->k), r[ip->b], 0);
        ip++;
        WRITE(u64, base + u64(ip->k), r[ip->b], 0);
        NEXT();
    }
    // The instruction pointer moves on to the store once it is done; a trap on the way moves
    // it there itself.
    CASE(FADDST) {
        u64 x = f64_bits(as_f64(r[ip->a]) + as_f64(r[ip->b]));
        r[ip->d] = x;
        const VmOp *store = ip + 1;
        u64 base = r[store->a];
        if (__builtin_expect(vm_null_address(base), 0)) {
            ip += 1;
            goto null_deref;
        }
        WRITE(u64, base + u64(store->k), x, 1);
        ip = store;
        NEXT();
    }
    // An element's address scaled, added to a base and then read or written, as one step (the
    // sum's second operand is the product, its first read once the product is written); a
    // null address fails at the access itself.
    CASE(MULADDLD) {
        u64 scaled = r[ip->a] * u64(ip->k);
        r[ip->d] = scaled;
        const VmOp *sum = ip + 1, *read = ip + 2;
        u64 base = r[sum->a] + scaled;
        r[sum->d] = base;
        if (__builtin_expect(vm_null_address(base), 0)) {
            ip += 2;
            goto null_deref;
        }
        u64 value;
        READ(u64, value, base + u64(read->k), 2);
        r[read->d] = value;
        ip = read;
        NEXT();
    }
    // The same read, then compared with a register or an immediate and branched on (the
    // comparison's first operand is the element), so that the branch waits on the element alone.
#define ELEMENT_TEST(name, expr, operand)                                                          \
    CASE(name) {                                                                                   \
        u64 scaled = r[ip->a] * u64(ip->k);                                                        \
        r[ip->d] = scaled;                                                                         \
        const VmOp *sum = ip + 1, *read = ip + 2;                                                  \
        u64 base = r[sum->a] + scaled;                                                             \
        r[sum->d] = base;                                                                          \
        if (__builtin_expect(vm_null_address(base), 0)) {                                          \
            ip += 2;                                                                               \
            goto null_deref;                                                                       \
        }                                                                                          \
        u64 A;                                                                                     \
        READ(u64, A, base + u64(read->k), 2);                                                      \
        r[read->d] = A;                                                                            \
        ip = read + 1;                                                                             \
        u64 B = (operand);                                                                         \
        u64 c = (expr);                                                                            \
        r[ip->d] = c;                                                                              \
        ip++;                                                                                      \
        i32 rel = c ? then_rel(ip->k) : else_rel(ip->k);                                           \
        ip += rel;                                                                                 \
        if (kChecked && rel <= 0) goto back;                                                       \
        DISPATCH();                                                                                \
    }
    ELEMENT_TEST(MLBEQ, A == B, r[ip->b])
    ELEMENT_TEST(MLBNE, A != B, r[ip->b])
    ELEMENT_TEST(MLBLT, i64(A) < i64(B), r[ip->b])
    ELEMENT_TEST(MLBLE, i64(A) <= i64(B), r[ip->b])
    ELEMENT_TEST(MLBGT, i64(A) > i64(B), r[ip->b])
    ELEMENT_TEST(MLBGE, i64(A) >= i64(B), r[ip->b])
    ELEMENT_TEST(MLBEQI, A == B, u64(ip->k))
    ELEMENT_TEST(MLBNEI, A != B, u64(ip->k))
    ELEMENT_TEST(MLBLTI, i64(A) < i64(B), u64(ip->k))
    ELEMENT_TEST(MLBLEI, i64(A) <= i64(B), u64(ip->k))
    ELEMENT_TEST(MLBGTI, i64(A) > i64(B), u64(ip->k))
    ELEMENT_TEST(MLBGEI, i64(A) >= i64(B), u64(ip->k))
#undef ELEMENT_TEST
    // A loop of an element test and a counter step, run whole (preparation checked the
    // shape, and that the counter, the base and the compared value are distinct registers the
    // other steps do not write). Every register holds at the exit what running the steps one
    // by one would leave; a null address fails at the read, its iteration's earlier steps done.
#if VM_SCAN_ASM
    // On x86-64 the loop is written out, its read a fault site, so that it keeps every value
    // in a register: the element's address steps on by the counter's step times the scale, and
    // how the loop ended (0 the test failed, 1 a null address, 2 a refused read) comes out in
    // st. The element and the test of the round before stay in place when a read fails; that
    // test held, when one ran (the counter moved).
#define SCAN(name, expr, fails)                                                                    \
    CASE(name) {                                                                                   \
        const VmOp *sum = ip + 1, *read = ip + 2, *test = ip + 3, *branch = ip + 4;               \
        const VmOp *step = branch + then_rel(branch->k);                                           \
        u64 by = step->op == V_ADDI ? u64(step->k) : u64(0) - u64(step->k);                        \
        u64 k0 = r[ip->a], k = k0, base = r[sum->a], B = r[test->b];                              \
        u64 scale = u64(ip->k), off = u64(read->k), stride = by * scale;                           \
        u64 at = base + k * scale, A = r[read->d], st = 0;                                         \
        asm volatile("1: cmpq %[nulls], %[at]\n"                                                   \
                     "jbe 4f\n" VM_FAULT_HERE("5f") "2: movq (%[at],%[off]), %[A]\n"               \
                     VM_FAULT_LISTED("2b", "5f") "cmpq %[B], %[A]\n" fails " 3f\n"                  \
                     "addq %[by], %[k]\n"                                                          \
                     "addq %[stride], %[at]\n"                                                     \
                     "jmp 1b\n"                                                                    \
                     "4: movl $1, %k[st]\n"                                                        \
                     "jmp 3f\n"                                                                    \
                     "5: movl $2, %k[st]\n"                                                        \
                     "3:\n"                                                                        \
                     : [k] "+r"(k), [at] "+r"(at), [A] "+r"(A), [st] "+r"(st)                      \
                     : [off] "r"(off), [B] "r"(B), [by] "r"(by), [stride] "r"(stride),             \
                       [nulls] "i"(kVmNullRegion - 1)                                              \
                     : "cc", "memory");                                                            \
        r[ip->d] = k * scale;                                                                      \
        r[sum->d] = at;                                                                            \
        r[read->d] = A;                                                                            \
        r[ip->a] = k;                                                                              \
        if (__builtin_expect(st != 0, 0)) {                                                        \
            if (k != k0) r[test->d] = 1;                                                           \
            ip = read;                                                                             \
            if (st == 2) goto bad_access;                                                          \
            goto null_deref;                                                                       \
        }                                                                                          \
        r[test->d] = 0;                                                                            \
        ip = branch + else_rel(branch->k);                                                         \
        DISPATCH();                                                                                \
    }
#else
#define SCAN(name, expr, fails)                                                                    \
    CASE(name) {                                                                                   \
        const VmOp *sum = ip + 1, *read = ip + 2, *test = ip + 3, *branch = ip + 4;               \
        const VmOp *step = branch + then_rel(branch->k);                                           \
        u64 by = step->op == V_ADDI ? u64(step->k) : u64(0) - u64(step->k);                        \
        u64 k = r[ip->a], base = r[sum->a], B = r[test->b];                                        \
        u64 scale = u64(ip->k), off = u64(read->k);                                                \
        u64 scaled, at, A = r[read->d], c = r[test->d];                                            \
        bool refused = false, scan_step = false;                                                   \
        /* The rounds the check hook's countdown leaves before its turn (none under an */          \
        /* iteration limit), and what each counts. */                                              \
        i32 rounds = kChecked && countdown > 1 ? countdown - 1 : 0;                                \
        i64 round = kChecked ? i64(step->seg) + i64(ip->seg) : 0;                                  \
        if (kChecked) countdown -= rounds;                                                         \
        for (;;) {                                                                                 \
            scaled = k * scale;                                                                    \
            at = base + scaled;                                                                    \
            if (__builtin_expect(vm_null_address(at), 0)) break;                                   \
            if (!scan_read(at + off, &A)) {                                                        \
                refused = true;                                                                    \
                break;                                                                             \
            }                                                                                      \
            c = (expr);                                                                            \
            if (!c) break;                                                                         \
            /* A checked loop counts the round: the step's run, the jump back (a back-edge) */      \
            /* and the test's run; a round it cannot count whole goes on at the step alone. */     \
            if (kChecked) {                                                                        \
                room -= round;                                                                     \
                if (__builtin_expect(room < 0 || --rounds < 0, 0)) {                               \
                    room += round;                                                                 \
                    scan_step = true;                                                              \
                    break;                                                                         \
                }                                                                                  \
            }                                                                                      \
            k += by;                                                                               \
        }                                                                                          \
        r[ip->d] = scaled;                                                                         \
        r[sum->d] = at;                                                                            \
        r[read->d] = A;                                                                            \
        r[test->d] = c;                                                                            \
        r[ip->a] = k;                                                                              \
        if (kChecked) countdown += rounds > 0 ? rounds : 0;                                        \
        if (kChecked && scan_step) {                                                               \
            ip = step;                                                                             \
            DISPATCH();                                                                            \
        }                                                                                          \
        if (__builtin_expect(vm_null_address(at), 0)) {                                            \
            ip = read;                                                                             \
            goto null_deref;                                                                       \
        }                                                                                          \
        if (__builtin_expect(refused, 0)) {                                                        \
            ip = read;                                                                             \
            goto bad_access;                                                                       \
        }                                                                                          \
        ip = branch + else_rel(branch->k);                                                         \
        DISPATCH();                                                                                \
    }
#endif
    SCAN(SCANEQ, A == B, "jne")
    SCAN(SCANNE, A != B, "je")
    SCAN(SCANLT, i64(A) < i64(B), "jge")
    SCAN(SCANLE, i64(A) <= i64(B), "jg")
    SCAN(SCANGT, i64(A) > i64(B), "jle")
    SCAN(SCANGE, i64(A) >= i64(B), "jl")
#undef SCAN
    CASE(MULADDST) {
        u64 scaled = r[ip->a] * u64(ip->k);
        r[ip->d] = scaled;
        const VmOp *sum = ip + 1, *store = ip + 2;
        u64 base = r[sum->a] + scaled;
        r[sum->d] = base;
        if (__builtin_expect(vm_null_address(base), 0)) {
            ip += 2;
            goto null_deref;
        }
        WRITE(u64, base + u64(store->k), r[store->b], 2);
        ip = store;
        NEXT();
    }
    CASE(LEAFRET) {
        v = r[ip->a];
        // Only the plain loop's calls enter a leaf without a frame.
        if (kChecked || !leaf_ip) goto do_return;
        r = leaf_r;
        ip = leaf_ip;
        if (ip->d != kTacNoReg) r[ip->d] = v;
        NEXT();
    }
    CASE(CALLX) {
        // A call through a pointer to a function of the program, its arguments staged in the
        // next window, is pushed as a direct call is; everything else goes out of line. (Under
        // hot reload a component's alloc function has no room for an inline push, so its
        // calls reach the VM's answer out of line from here too.)
        if (!kSandbox && f->pf->in_place && !vm->call_gate && vm->prepared &&
            !__atomic_load_n(vm->stop_word, __ATOMIC_RELAXED)) {
            const TacIns &in = f->pf->code[POS()];
            const TacModule *m = vm->program;
            u64 target = in.op == TAC_CALL_IND && in.a.kind == TAC_REG ? r[in.a.value] : 0;
            bool c_sig = in.b.kind == TAC_IMM && in.b.value >= 1 && u64(in.b.value - 1) < m->cabi_sig_count;
            if (target && target <= m->fns_count && !c_sig && m->fns[target - 1].block_count) {
                const VmPreparedFn *pf = &vm->prepared[target - 1];
                if (kChecked) {
                    callee = pf;
                    callee_argc = in.x;
                    callee_missing = kMissingByArgc;
                    goto call_checked;
                }
                u64 *nb = r + f->pf->window;
                VmFrame *nf = f->above;
                u64 space = u64(reinterpret_cast<uintptr_t>(f->limit) - reinterpret_cast<uintptr_t>(nb));
                if (space >= __atomic_load_n(&pf->fast_room, __ATOMIC_ACQUIRE) - 1 && nf &&
                    u64(f->bytes + i64(pf->cost)) <= vm->frame_budget) {
                    u32 params = pf->params;
                    u32 missing = in.x < params ? params - in.x : 0;
                    if (pf->leaf_ops && !missing) {
                        leaf_r = r;
                        leaf_ip = ip;
                        r = nb;
                        ip = pf->leaf_ops;
                        DISPATCH();
                    }
                    f->pos = POS() + 1;
                    if (missing) std::memset(nb + params - missing, 0, u64(missing) * 8);
                    if (u32 n = pf->clear_count)
                        for (u64 *p = nb + pf->clear_from, *e = p + n; p < e; p += 2) {
                            p[0] = 0;
                            p[1] = 0;
                        }
                    nf->regs = nb;
                    nf->limit = f->limit;
                    nf->pf = pf;
                    nf->ops = pf->ops;
                    nf->pos = 0;
                    nf->chunk = f->chunk;
                    nf->bytes = f->bytes + i64(pf->cost);
                    nf->resume = ip + 1;
                    f = nf;
                    r = nb;
                    ip = pf->ops;
                    DISPATCH();
                }
            }
        }
    call_slow:
        SAVE();
        step = vm_exec_call(vm, f, &f->pf->code[POS()], POS(), kChecked);
        goto after_step;
    }
    CASE(NCALL) {
        // Straight into native code: the root's own calls of a resolved extern, without the
        // plan's interpretation. A clone counts its native calls, which the general path does.
        if (kChecked || vm->call_gate || vm->root != vm) goto call_slow;
        u64 target = vm->extern_addrs ? __atomic_load_n(&vm->extern_addrs[ip->a], __ATOMIC_ACQUIRE) : 0;
        if (!target) goto call_slow;
        SAVE();
        const u64 *in = r + ip->b;
        i64 shape = ip->k;
        u32 argc = vm_ncall_argc(shape);
        FfiBlock block;
        u32 ints = 0, floats = 0;
        for (u32 i = 0; i < argc; i++) {
            u32 kind = vm_ncall_arg(shape, i);
            bool fp = kind == RT_F32 || kind == RT_F64;
            u32 at = kVmHostAbi == CABI_WIN64 ? i : fp ? floats : ints;
            if (fp) {
                block.float_args[at] = kind == RT_F32 ? u64(u32(in[i])) : in[i];
                floats++;
            } else {
                block.int_args[at] = u64(vm_extend_narrow(in[i], kind));
                ints++;
            }
        }
        block.stack_size = 0;
        block.stack_args = nullptr;
        block.result_addr = nullptr;
        block.float_count = floats;
        vesk_ffi_invoke(target, &block);
        if (vm->error) {
            step = VM_STEP_FAIL;
            goto after_step;
        }
        if (ip->d != kTacNoReg) {
            u32 ret = vm_ncall_ret(shape);
            r[ip->d] = ret == RT_F64 ? block.ret_xmm0
                       : ret == RT_F32 ? u64(u32(block.ret_xmm0))
                       : ret ? u64(vm_extend_narrow(block.ret_rax, ret))
                             : 0;
        }
        NEXT();
    }
    CASE(GENERIC) {
    generic:
        SAVE();
        step = vm_exec_generic(vm, f, &f->pf->code[POS()], POS());
        RELOAD();
        if (step == VM_STEP_UNWIND) REFUND();
        goto after_step_reloaded;
    }

#if !VM_THREADED
    default: NEXT();
    }
#endif

after_step:
    RELOAD();
after_step_reloaded:
    switch (step) {
    case VM_STEP_NEXT: NEXT();
    case VM_STEP_ENTER:
        f = vm->frames[vm->depth - 1];
        r = f->regs;
        ip = f->ops + f->pos;
        ENTER();
    case VM_STEP_UNWIND: goto unwind;
    case VM_STEP_FAIL: goto fail_call;
    case VM_STEP_SUSPEND: vm->suspended = 1; FLUSH(); return 0;
    case VM_STEP_JUMP:
        ip = f->ops + f->pos;
        ENTER();
    }

#if VM_THREADED
enter:
    if (kChecked && vm->instruction_limit && !starts_run(*ip, labels)) {
        i64 rest = run_rest(f->pf, f->ops, POS(), true, labels);
        if (rest > room) goto out_of_fuel;
        room -= rest;
    }
    DISPATCH();
#endif

    // A back-edge that neither counts iterations nor is the check hook's turn goes on here.
back:
    if (countdown > 1) {
        countdown--;
        DISPATCH();
    }
    f->pos = POS();
    FLUSH();
    vm->depth = f->index + 1;
    vm->frame_bytes = f->bytes;
    step = back_edge(vm, f);
    goto after_step;

    // A result the caller's register takes as it is; one whose mode says where it is copied.
do_return:
    mode = VM_RET_VALUE;
return_mode: {
    if (f->index == base_depth) {
        vm->depth = base_depth;
        vm->frame_bytes = f->bytes - i64(f->pf->cost);
        FLUSH();
        return v;
    }
    // The caller's position is known from the record alone, so that the next dispatch waits
    // on one load.
    ip = f->resume;
    f = f->below;
    r = f->regs;
    u32 d = ip[-1].d;
    if (kSandbox && mode && v && d != kTacNoReg && !result_reachable(vm, f->pf, r, f->pos - 1, mode, v)) {
        ip--;  // the trap is the call's
        goto wild_read;
    }
    if (d != kTacNoReg) r[d] = (mode && v) ? vm_call_result(f->pf, r, f->pos - 1, mode, v) : v;
    DISPATCH();
}

    // The fuel runs out in the run from here: at this instruction, or at a later one, which
    // the instructions up to it run alone to reach.
out_of_fuel:
    SAVE();
    {
        i64 left = room;
        bool go_on = fuel_short(vm, f, POS(), &left);
        room = left;
#if VM_THREADED
        if (go_on) goto *labels[ip->op];
#else
        (void)go_on;
#endif
    }
    goto unwind;

null_deref:
    REFUND();
    SAVE();
    trap_at(vm, f, POS(), "null pointer dereference", VM_TRAP_PLAIN);
    goto unwind;

    // An access the processor refused (the fault handler brought the thread here, to the label
    // of the site's skip).
#if VM_FAULT_SITES
refused_2:
    ip++;
refused_1:
    ip++;
refused_0:
#endif
bad_access:
    REFUND();
    SAVE();
    trap_at(vm, f, POS(), "invalid memory access", VM_TRAP_PLAIN);
    goto unwind;

wild_read:
    REFUND();
    SAVE();
    vm_sandbox_trap(vm, f->pf->code[POS()].pos, false);
    goto unwind;

wild_write:
    REFUND();
    SAVE();
    vm_sandbox_trap(vm, f->pf->code[POS()].pos, true);
    goto unwind;

    // Unwinding: the failing frame goes (its trace first, when wanted); its caller, whose call
    // failed, may catch the failure for a test.
unwind:
    FLUSH();
    if (kChecked && vm->fuel_patch_fn) fuel_unpatch(vm);
    if (vm->keep_trace && !vm->trace_taken) vm_take_trace(vm);
    vm_pop_frame(vm);
    if (vm->depth == base_depth) return 0;
    f = vm->frames[vm->depth - 1];
    r = f->regs;
    ip = f->ops + f->pos;
fail_call:
    if (vm->test_catch_armed && (!vm->trapped || vm->depth == vm->test_catch_depth)) {
        catch_failure(vm, f);
        ip = f->ops + f->pos;
        ENTER();
    }
    goto unwind;

#undef POS
#undef REFUND
#undef CHARGE
#undef ENTER
#undef FLUSH
#undef RELOAD
#undef SAVE
#ifdef FUEL
#undef FUEL
#endif
#undef CASE
#undef DISPATCH
#undef NEXT
#undef BIN
#undef BINI
#undef FBIN
#undef FUSED
#undef JFUSED
#undef DIVIDE
#undef PAIR
#undef LOAD
#undef STORE
}

#undef READ
#undef WRITE

}  // namespace

u64 vm_loop_plain(Vm *vm, u32 base_depth, VmFrame *frame) { return run<false, false>(vm, base_depth, frame); }

u64 vm_loop_checked(Vm *vm, u32 base_depth, VmFrame *frame) { return run<true, false>(vm, base_depth, frame); }

u64 vm_loop_sandboxed(Vm *vm, u32 base_depth, VmFrame *frame) { return run<true, true>(vm, base_depth, frame); }

const void *const *vm_loop_handlers(VmLoopKind loop) {
    u64 table = loop == VM_LOOP_SANDBOXED ? run<true, true>(nullptr, 0, nullptr)
                : loop == VM_LOOP_CHECKED ? run<true, false>(nullptr, 0, nullptr)
                                          : run<false, false>(nullptr, 0, nullptr);
    return reinterpret_cast<const void *const *>(uintptr_t(table));
}
