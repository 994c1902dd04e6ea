// Every instruction the loops have no handler of their own for, with the whole meaning of its
// opcode: float and narrow arithmetic, division, casts, memory, strings, atomics.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "vm/callbacks.h"
#include "vm/faults.h"
#include "vm/frames.h"
#include "vm/hot.h"
#include "vm/loop.h"
#include "vm/memory.h"
#include "vm/sandbox.h"
#include "vm/strings.h"
#include "tac/cpu_features.h"
#include "tac/vec.h"

namespace {

// An f32 sits in the low 32 bits of its register and the upper half is ignored here. The bytes are
// copied because reading them through a pointer of another type would break the aliasing rules.
f32 as_f32(u64 bits) {
    f32 v;
    u32 low = u32(bits);
    std::memcpy(&v, &low, 4);
    return v;
}
f64 as_f64(u64 bits) {
    f64 v;
    std::memcpy(&v, &bits, 8);
    return v;
}
u64 f32_bits(f32 v) {
    u32 bits;
    std::memcpy(&bits, &v, 4);
    return bits;
}
u64 f64_bits(f64 v) {
    u64 bits;
    std::memcpy(&bits, &v, 8);
    return bits;
}

bool is_float(u32 kind) { return kind == RT_F32 || kind == RT_F64; }
// A range test, so the integer kinds must stay contiguous in their enum, from RT_I8 to RT_U64.
bool is_int(u32 kind) { return kind >= RT_I8 && kind <= RT_U64; }

// The truncation of a float to 64 bits: values of [2^63, 2^64) convert unsigned when the
// target is u64; anything else outside i64 (NaN too) is the most negative i64.
u64 float_to_int(f64 v, u32 to) {
    // Converting an out-of-range double is undefined in C++, so each range is tested first. Here
    // the value is lowered by 2^63, converted, and the top bit put back: 2^63 + 2048 converts 2048
    // and then sets bit 63.
    if (to == RT_U64 && v >= 9223372036854775808.0 && v < 18446744073709551616.0)
        return u64(v - 9223372036854775808.0) | (u64(1) << 63);
    // NaN fails this comparison as it failed the one above, and so reaches the last return. A
    // negative value is converted as signed even for a u64 target: -1.0 gives all ones.
    if (v >= -9223372036854775808.0 && v < 9223372036854775808.0) return u64(i64(v));
    return u64(1) << 63;
}

// Pairs that no test below takes, such as a float to its own kind, keep their bits unchanged.
u64 cast(u64 a, u32 from, u32 to) {
    if (from == RT_F64 && to == RT_F32) return f32_bits(f32(as_f64(a)));
    if (from == RT_F32 && to == RT_F64) return f64_bits(f64(as_f32(a)));
    if (is_float(from) && is_int(to)) return float_to_int(from == RT_F32 ? f64(as_f32(a)) : as_f64(a), to);
    if (is_int(from) && is_float(to)) {
        // A narrow source converts from its own width: the register's bits above it carry no
        // meaning (an i32 sum that wrapped holds 2^31 there).
        i64 s = vm_extend_narrow(a, from);
        // A u64 converts from the unsigned value; through the signed s, 2^63 would come out
        // negative.
        if (from == RT_U64) return to == RT_F32 ? f32_bits(f32(a)) : f64_bits(f64(a));
        return to == RT_F32 ? f32_bits(f32(s)) : f64_bits(f64(s));
    }
    if (is_int(from) && is_int(to)) {
        // Widening to 64 bits extends by the source kind, so an i8 register holding 0xFF becomes
        // -1. A narrower target keeps only its own low bits: 300 cast to u8 is 44.
        if (to == RT_I64 || to == RT_U64) return u64(vm_extend_narrow(a, from));
        return u64(vm_extend_narrow(a, to));
    }
    return a;
}

// A 4-byte atomic result: zero-extended into an unsigned narrow register, else sign-extended.
u64 atomic_result(u64 raw, u32 width, u32 dest_kind) {
    // Any width but 4 stands for an 8-byte access, whose value already fills the register.
    if (width != 4) return raw;
    bool zero = dest_kind == RT_U8 || dest_kind == RT_U16 || dest_kind == RT_U32;
    return zero ? u64(u32(raw)) : u64(i64(i32(u32(raw))));
}

// The view of one instruction while it executes: its frame, the registers and the function that
// gives their kinds. The handlers read operands with A() and B(), store the result with set() and
// return what the loop does next; VM_STEP_UNWIND is returned only once an error is set.
struct Exec {
    Vm *vm;
    VmFrame *f;
    const TacIns *in;
    u32 pos;
    u64 *r;
    const TacFn *t;

    // An operand's value: a register's contents, an immediate's value, 0 for none. An operand
    // that admits only a register is read as one whatever its kind.
    u64 value(const TacOperand &o, u8 kinds) const {
        if (o.kind == TAC_REG || !(kinds & (TAC_K_IMM | TAC_K_NONE))) return r[o.value];
        return o.kind == TAC_IMM ? u64(o.value) : 0;
    }
    // Each call reads the register again, so a handler has to take its operands before set(): the
    // destination may be the same register as a source.
    u64 A() const { return value(in->a, tac_op_info(in->op)->a_kinds); }
    u64 B() const { return value(in->b, tac_op_info(in->op)->b_kinds); }
    // An operand that is not a register has no kind of its own and reports kRTypeCount, which
    // matches no narrow kind, so vm_extend_narrow leaves its value whole.
    u32 kind(const TacOperand &o) const { return o.kind == TAC_REG ? tac_fn_reg_type(t, u32(o.value)) : kRTypeCount; }
    void set(u64 v) const {
        if (in->d != kTacNoReg) r[in->d] = v;
    }
    // The bytes in the frame's storage for the string result of this instruction, measured from
    // the registers. They are found by instruction position, so executing the instruction again in
    // the same frame reuses them.
    u64 *slot() const {
        return reinterpret_cast<u64 *>(reinterpret_cast<u8 *>(r) + f->pf->storage_base + f->pf->storage_off[pos]);
    }
    // Returns the unwind step so that a handler can set the trap and leave in one statement.
    VmStep trap(const char *message, u32 kind = VM_TRAP_PLAIN) const {
        vm_set_trap(vm, message, in->pos, kind);
        return VM_STEP_UNWIND;
    }
    VmStep null_trap() const { return trap("null pointer dereference"); }
    // Memory of the program that library code is about to touch, probed first.
    VmStep refused() const { return trap("invalid memory access"); }
    // The two probes only answer and set no error, so a caller that gets false must return
    // refused(). reach() differs: it has set its trap already, and its callers return
    // VM_STEP_UNWIND directly.
    bool readable(u64 addr, u64 n) const { return vm_readable(addr, n); }
    bool writable(u64 addr, u64 n) const { return vm_writable(addr, n); }
    // In a compile-time machine: the bytes lie in its memory, else the trap is set.
    bool reach(u64 address, u64 size, bool write) const {
        return __builtin_expect(!vm->sandbox, 1) || vm_sandbox_reach(vm, in->pos, address, size, write);
    }
    // A string value is three 8-byte words: the text's address, its length, and a word that is
    // positive when the value owns the text. The 24 bytes must be proved reachable before s is
    // read; a length of 0 or less has no text to test.
    bool reach_text(u64 value) const {
        if (!reach(value, 24, false)) return false;
        const u64 *s = reinterpret_cast<const u64 *>(value);
        return i64(s[1]) <= 0 || reach(s[0], s[1], false);
    }
    VmStep oom() const {
        vm_set_oom_trap(vm);
        return VM_STEP_UNWIND;
    }

    VmStep arith();
    VmStep compare();
    VmStep run();
};

VmStep Exec::arith() {
    u32 op = in->op;
    u32 ka = kind(in->a), kb = kind(in->b);
    u64 a = A(), b = B();
    // The kind of a picks the width, so an immediate b beside an f32 register is read as f32 bits.
    // Division by a float zero does not trap but gives an infinity or NaN, and fmod keeps the
    // dividend's sign: -7 mod 3 is -1.
    if (is_float(ka) || is_float(kb)) {
        if (ka == RT_F32) {
            f32 x = as_f32(a), y = as_f32(b);
            f32 v = op == TAC_ADD ? x + y : op == TAC_SUB ? x - y : op == TAC_MUL ? x * y : op == TAC_DIV ? x / y : std::fmod(x, y);
            set(f32_bits(v));
        } else {
            f64 x = as_f64(a), y = as_f64(b);
            f64 v = op == TAC_ADD ? x + y : op == TAC_SUB ? x - y : op == TAC_MUL ? x * y : op == TAC_DIV ? x / y : std::fmod(x, y);
            set(f64_bits(v));
        }
        return VM_STEP_NEXT;
    }
    switch (op) {
    // These three need no narrowing first, since the low bits of the result do not depend on the
    // bits above them. Unsigned arithmetic wraps without undefined behaviour: an i32 2^31 - 1 plus
    // 1 leaves 2^31 in the register, which later reads by kind as -2^31.
    case TAC_ADD: set(a + b); return VM_STEP_NEXT;
    case TAC_SUB: set(a - b); return VM_STEP_NEXT;
    case TAC_MUL: set(a * b); return VM_STEP_NEXT;
    default: break;
    }
    // A quotient does depend on the upper bits, so registers are first cut to their own kind. An
    // immediate is taken as it stands.
    i64 x = vm_extend_narrow(a, ka), y = in->b.kind == TAC_REG ? vm_extend_narrow(b, kb) : i64(b);
    if (y == 0) {
        // With a test catch armed, the division is recorded as caught, gives 0 and execution goes
        // on with the next instruction.
        if (vm->test_catch_armed) {
            vm->test_caught = 1;
            set(0);
            return VM_STEP_NEXT;
        }
        return trap("division by zero");
    }
    // One u64 operand makes the operation unsigned. Narrower unsigned kinds were zero-extended and
    // are never negative, so the signed division suits them. A divisor of -1 is handled apart
    // because the most negative i64 divided by -1 overflows; negating as unsigned wraps it to
    // itself, and the remainder is 0.
    if (ka == RT_U64 || kb == RT_U64) set(op == TAC_DIV ? u64(x) / u64(y) : u64(x) % u64(y));
    else if (y == -1) set(op == TAC_DIV ? 0 - u64(x) : 0);
    else set(op == TAC_DIV ? u64(x / y) : u64(x % y));
    return VM_STEP_NEXT;
}

VmStep Exec::compare() {
    // The relation indexes the cmp arrays below, so the six opcodes must stay consecutive in the
    // order EQ, NE, LT, LE, GT, GE.
    u32 rel = in->op - TAC_CMP_EQ;
    u32 ka = kind(in->a), kb = kind(in->b);
    u64 a = A(), b = B();
    bool v;
    if (is_float(ka) || is_float(kb)) {
        // Widening f32 to f64 is exact and cannot change the outcome. With a NaN on either side
        // only != is true.
        f64 x = ka == RT_F32 ? f64(as_f32(a)) : as_f64(a), y = ka == RT_F32 ? f64(as_f32(b)) : as_f64(b);
        bool cmp[6] = {x == y, x != y, x < y, x <= y, x > y, x >= y};
        v = cmp[rel];
    } else {
        i64 x = vm_extend_narrow(a, ka), y = in->b.kind == TAC_REG ? vm_extend_narrow(b, kb) : i64(b);
        // One u64 operand makes the comparison unsigned, so an i64 -1 is greater than a u64 1. A
        // u32 0xFFFFFFFF was extended to 4294967295 and compares correctly as signed.
        if (ka == RT_U64 || kb == RT_U64) {
            u64 p = u64(x), q = u64(y);
            bool cmp[6] = {p == q, p != q, p < q, p <= q, p > q, p >= q};
            v = cmp[rel];
        } else {
            bool cmp[6] = {x == y, x != y, x < y, x <= y, x > y, x >= y};
            v = cmp[rel];
        }
    }
    set(v);
    return VM_STEP_NEXT;
}

VmStep Exec::run() {
    const TacModule *m = vm->program;
    switch (in->op) {
    case TAC_ADD:
    case TAC_SUB:
    case TAC_MUL:
    case TAC_DIV:
    case TAC_MOD: return arith();
    case TAC_AND: set(A() & B()); return VM_STEP_NEXT;
    case TAC_OR: set(A() | B()); return VM_STEP_NEXT;
    case TAC_XOR: set(A() ^ B()); return VM_STEP_NEXT;
    // Shifting by 64 or more is undefined in C++, so only the low six bits of the count are used:
    // a count of 64 shifts by 0. The shift is over 64 bits whatever the register's kind.
    case TAC_SHL: set(A() << (B() & 63)); return VM_STEP_NEXT;
    case TAC_SHR: {
        u32 ka = kind(in->a);
        // Extending first brings in the right bits from above: 0x80 shifted right by 1 is -64 as
        // an i8 and 64 as a u8. Only u64 needs the logical shift.
        i64 a = vm_extend_narrow(A(), ka);
        u64 n = B() & 63;
        set(ka == RT_U64 ? u64(a) >> n : u64(a >> n));
        return VM_STEP_NEXT;
    }
    case TAC_CMP_EQ:
    case TAC_CMP_NE:
    case TAC_CMP_LT:
    case TAC_CMP_LE:
    case TAC_CMP_GT:
    case TAC_CMP_GE: return compare();
    // The immediate x holds the source kind in bits 0-7 and the target kind in bits 8-15.
    case TAC_CAST: set(cast(A(), in->x & 0xFF, (in->x >> 8) & 0xFF)); return VM_STEP_NEXT;
    case TAC_FN_ADDR: {
        // A function handed to C is the address of its callback stub.
        u64 stub = vm_cb_address(vm, u32(in->a.value));
        // This is a plain error, so the trapped flag is cleared, though the frame unwinds as it
        // does for a trap.
        if (!stub) {
            vm_set_error(vm, "too many vesk functions handed to C (the VM's callback pool holds 4096)");
            return VM_STEP_UNWIND;
        }
        set(stub);
        return VM_STEP_NEXT;
    }
    case TAC_HEAP_ALLOC: {
        u64 size = in->a.kind == TAC_REG ? r[in->a.value] : in->x;
        // A size of 0 gives null with no block and nothing counted; the free instruction accepts
        // that null in turn.
        if (!size) {
            set(0);
            return VM_STEP_NEXT;
        }
        // A negative size from a register would be a huge unsigned one, and is answered as out of
        // memory without trying.
        if (in->a.kind == TAC_REG && i64(size) < 0) return oom();
        void *p = vm_alloc(vm, size, true);
        if (!p) return oom();
        // The block is counted and stored in d before it is charged. If the charge traps, the
        // block is still in the table and in the counters, so the two agree.
        vesk_vm_count_alloc(vm, 1);
        set(u64(reinterpret_cast<uintptr_t>(p)));
        return vm_mem_take(vm, p, in->pos) ? VM_STEP_NEXT : VM_STEP_UNWIND;
    }
    case TAC_HEAP_FREE: {
        u64 a = A();
        if (!a) return VM_STEP_NEXT;
        if (vm->hot) vm_hot_forget(vm, a);
        // A block the program does not hold (freed before, or never handed out) is a trap, so
        // a double free is caught where it happens instead of passing unseen.
        if (!vm_release_program_block(vm, reinterpret_cast<void *>(a)))
            return trap("release of a block the program does not hold");
        // Counted only after the release succeeded, so a refused one leaves the live count
        // unchanged.
        vesk_vm_count_alloc(vm, -1);
        return VM_STEP_NEXT;
    }
    case TAC_STRING_COPY: {
        u64 a = A();
        // For the string instructions null is a value of its own and passes through as null. An
        // address from 1 to 65535 is an offset from null and traps.
        if (!a) {
            set(0);
            return VM_STEP_NEXT;
        }
        if (vm_null_address(a)) return null_trap();
        // The destination receives the address of this slot, not of the text, so the next
        // execution in the same frame writes over the value it points to.
        u64 *s = slot();
        if (!vm_string_copy(vm, in, a, s)) return VM_STEP_UNWIND;
        set(u64(reinterpret_cast<uintptr_t>(s)));
        return VM_STEP_NEXT;
    }
    case TAC_STRING_DROP: {
        u64 a = A();
        if (!a) return VM_STEP_NEXT;
        if (vm_null_address(a)) return null_trap();
        if (vm->sandbox && !reach(a, 24, true)) return VM_STEP_UNWIND;
        // All three words must be writable because the release clears them. That clearing also
        // makes dropping the same value twice harmless: the second time it owns nothing.
        if (!writable(a, 24)) return refused();
        // Text the value owns that the machine does not hold was released before (by a copy
        // made word for word, which owned it too) or never handed out: a trap, as the free
        // instruction's, where it would pass unseen.
        if (!vm_string_release(vm, reinterpret_cast<u64 *>(a))) return trap("release of a block the program does not hold");
        return VM_STEP_NEXT;
    }
    case TAC_STRING_CONCAT: {
        u64 a = A(), b = B();
        if (!a || !b) {
            set(0);
            return VM_STEP_NEXT;
        }
        if (vm_null_address(a) || vm_null_address(b)) return null_trap();
        u64 *s = slot();
        if (!vm_string_concat(vm, in, a, b, s)) return VM_STEP_UNWIND;
        set(u64(reinterpret_cast<uintptr_t>(s)));
        return VM_STEP_NEXT;
    }
    case TAC_STRING_APPEND: {
        u64 a = A(), b = B();
        if (!a || !b) {
            set(0);
            return VM_STEP_NEXT;
        }
        if (vm_null_address(a) || vm_null_address(b)) return null_trap();
        // The append works on the value at a, and d receives that same address; no slot is used.
        if (!vm_string_append(vm, in, a, b)) return VM_STEP_UNWIND;
        set(a);
        return VM_STEP_NEXT;
    }
    case TAC_STRING_EQ: {
        u64 a = A(), b = B();
        // A null operand skips the sandbox test and goes to vm_string_eq as it is.
        if (vm->sandbox && ((a && !reach_text(a)) || (b && !reach_text(b)))) return VM_STEP_UNWIND;
        bool same;
        if (!vm_string_eq(vm, in, a, b, &same)) return VM_STEP_UNWIND;
        set(same);
        return VM_STEP_NEXT;
    }
    case TAC_INT_TO_STR: {
        u64 *s = slot();
        if (!vm_int_to_str(vm, in, A(), s)) return VM_STEP_UNWIND;
        set(u64(reinterpret_cast<uintptr_t>(s)));
        return VM_STEP_NEXT;
    }
    case TAC_STRING_BUILD: {
        u64 out;
        if (!vm_string_build(vm, in, A(), r[in->c], &out)) return VM_STEP_UNWIND;
        set(out);
        return VM_STEP_NEXT;
    }
    case TAC_TRAP: {
        // A trap is caught only at the call depth where the catch was armed; in a deeper call it
        // unwinds as usual. When a region end is found inside the function, the frame's position
        // is moved there and the loop jumps to it.
        if (vm->test_catch_armed && vm->depth == vm->test_catch_depth) {
            u32 end = vm_trap_end_of_region(vm, f->pf);
            if (end < f->pf->count) {
                vm->test_caught = 1;
                f->pos = end;
                return VM_STEP_JUMP;
            }
        }
        // The sign is tested before the cast to unsigned. An index outside the string table gives
        // a bare "trap" text; the module's string is used as it is, with no position added.
        bool known = in->a.value >= 0 && u64(in->a.value) < m->string_count;
        vm->error = known ? m->strings[in->a.value] : "trap\n";
        vm->trapped = 1;
        vm->trap_kind = VM_TRAP_PLAIN;
        return VM_STEP_UNWIND;
    }
    case TAC_VEC: {
        u32 vop = in->x & 0xFF, lane = (in->x >> 8) & 0xFF;
        // For a vector instruction d is read, not written: it holds the address where the 16
        // result bytes go.
        u8 *to = reinterpret_cast<u8 *>(r[in->d]);
        if (vm_null_address(r[in->d])) return null_trap();
        if (!reach(r[in->d], 16, true)) return VM_STEP_UNWIND;
        const u8 *s1 = nullptr, *s2 = nullptr;
        u64 scalar = 0, index = 0;
        // The operands' roles depend on the operation: a set takes a lane index in a and a scalar
        // in b, a splat a scalar in a, and the rest the address of a vector in a.
        if (vop == VOP_SET) {
            index = A();
            scalar = B();
        } else if (vop == VOP_SPLAT) {
            scalar = A();
        } else {
            s1 = reinterpret_cast<const u8 *>(A());
            if (vm_null_address(reinterpret_cast<u64>(s1))) return null_trap();
            if (!reach(A(), 16, false)) return VM_STEP_UNWIND;
            // A shift's b is a count even when it is in a register, so this test must come before
            // the one that reads a register as the second vector's address. With no b at all, s2
            // stays null.
            if (vop == VOP_SHL || vop == VOP_SHR || in->b.kind == TAC_IMM) {
                scalar = B();
            } else if (in->b.kind == TAC_REG) {
                s2 = reinterpret_cast<const u8 *>(B());
                if (vm_null_address(reinterpret_cast<u64>(s2))) return null_trap();
                if (!reach(B(), 16, false)) return VM_STEP_UNWIND;
            }
        }
        // Every address is probed before the operation starts, so a refused operand leaves the
        // destination unwritten.
        if (!writable(r[in->d], 16) || (s1 && !readable(u64(reinterpret_cast<uintptr_t>(s1)), 16)) ||
            (s2 && !readable(u64(reinterpret_cast<uintptr_t>(s2)), 16)))
            return refused();
        tac_vec_exec(vop, lane, to, s1, s2, scalar, index);
        return VM_STEP_NEXT;
    }
    case TAC_VEC_GET: {
        const u8 *src = reinterpret_cast<const u8 *>(A());
        if (vm_null_address(reinterpret_cast<u64>(src))) return null_trap();
        // The whole 16-byte vector is tested, whichever lane is asked for.
        if (!reach(A(), 16, false)) return VM_STEP_UNWIND;
        if (!readable(reinterpret_cast<u64>(src), 16)) return refused();
        set(u64(tac_vec_get_exec(in->x & 0xFF, (in->x >> 8) & 0xFF, src, i64(B()))));
        return VM_STEP_NEXT;
    }
    case TAC_ASM:
        std::fprintf(stderr, "vm: '%.*s' is a #bytecode function, which runs only natively (vesk build, vesk test --native-only)\n",
                     int(t->name ? t->name_len : 0), t->name ? t->name : "");
        // The error keeps a pointer to its text, so it is a fixed literal; the function's name
        // goes only to stderr.
        vm_set_error(vm, "a #bytecode function runs only natively");
        return VM_STEP_UNWIND;
    case TAC_CPU_FEATURES: set(tac_host_cpu_features()); return VM_STEP_NEXT;
    case TAC_CPUID: set(0); return VM_STEP_NEXT;
    case TAC_MOVE_BYTES:
    case TAC_FILL_BYTES: {
        i64 n = i64(B());
        // Returning before the address tests lets a null address pass when there is nothing to
        // move or fill.
        if (n <= 0) return VM_STEP_NEXT;
        u64 to = r[in->d], a = A();
        // For a fill, a is the byte value and not an address, so the source tests apply to a move
        // only.
        if (vm_null_address(to) || (in->op == TAC_MOVE_BYTES && vm_null_address(a))) return null_trap();
        if (!reach(to, u64(n), true) || (in->op == TAC_MOVE_BYTES && !reach(a, u64(n), false))) return VM_STEP_UNWIND;
        if (!writable(to, u64(n)) || (in->op == TAC_MOVE_BYTES && !readable(a, u64(n)))) return refused();
        // memmove allows the two ranges to overlap. A fill uses only the low byte of a: 0x1FF
        // fills with 0xFF.
        if (in->op == TAC_MOVE_BYTES) std::memmove(reinterpret_cast<void *>(to), reinterpret_cast<void *>(a), u64(n));
        else std::memset(reinterpret_cast<void *>(to), int(a & 0xFF), u64(n));
        return VM_STEP_NEXT;
    }
    // An x of 4 selects f32, anything else f64. The root of a negative number is NaN, not a trap.
    case TAC_FSQRT:
        set(in->x == 4 ? f32_bits(std::sqrt(as_f32(A()))) : f64_bits(std::sqrt(as_f64(A()))));
        return VM_STEP_NEXT;
    case TAC_MULHI: {
        u64 a = A(), b = B();
        // Bit 0 of x selects the unsigned product. With all ones in both operands the unsigned
        // upper half is 2^64 - 2, while the signed one is 0, since -1 times -1 is 1.
        if (in->x & 1) set(u64((unsigned __int128)a * b >> 64));
        else set(u64((__int128)i64(a) * i64(b) >> 64));
        return VM_STEP_NEXT;
    }
    case TAC_ADDC: {
        u64 a = A(), b = B(), carry = r[in->c] != 0;
        // Bit 0 of x subtracts instead of adding; bit 1 asks for the carry or borrow out instead
        // of the 64-bit result. Any nonzero c counts as a carry of one.
        bool sub = in->x & 1, out = in->x & 2;
        // Either of the two steps can wrap, so both are tested. 5 - 5 with a borrow in does not
        // borrow at first, but then 0 < 1 does. Likewise 2^64 - 1 plus 0 plus a carry wraps only
        // in the second addition.
        if (sub) set(out ? (a < b || a - b < carry) : a - b - carry);
        else set(out ? (a + b < a || a + b + carry < a + b) : a + b + carry);
        return VM_STEP_NEXT;
    }
    case TAC_ATOMIC_LOAD:
    case TAC_ATOMIC_STORE:
    case TAC_ATOMIC_ADD:
    case TAC_ATOMIC_CAS: {
        u64 addr = A();
        if (vm_null_address(addr)) return null_trap();
        if (!reach(addr, in->x == 4 ? 4 : 8, in->op != TAC_ATOMIC_LOAD)) return VM_STEP_UNWIND;
        u64 size = in->x == 4 ? 4 : 8;
        // A load needs only readable memory; the store, add and compare-and-swap must be able to
        // write.
        if (in->op == TAC_ATOMIC_LOAD ? !readable(addr, size) : !vm_shared_writable(addr, size)) return refused();
        u32 dk = in->d != kTacNoReg ? tac_fn_reg_type(t, in->d) : RT_I64;
        bool w4 = in->x == 4;
        u32 *p32 = reinterpret_cast<u32 *>(addr);
        u64 *p64 = reinterpret_cast<u64 *>(addr);
        if (in->op == TAC_ATOMIC_LOAD) {
            set(atomic_result(w4 ? __atomic_load_n(p32, __ATOMIC_SEQ_CST) : __atomic_load_n(p64, __ATOMIC_SEQ_CST), in->x, dk));
        } else if (in->op == TAC_ATOMIC_STORE) {
            // The store is done as an exchange whose old value is dropped; d is not written.
            if (w4) __atomic_exchange_n(p32, u32(B()), __ATOMIC_SEQ_CST);
            else __atomic_exchange_n(p64, B(), __ATOMIC_SEQ_CST);
        } else if (in->op == TAC_ATOMIC_ADD) {
            // The result is the value before the addition: adding 1 to a 5 gives 5.
            u64 old = w4 ? __atomic_fetch_add(p32, u32(B()), __ATOMIC_SEQ_CST) : __atomic_fetch_add(p64, B(), __ATOMIC_SEQ_CST);
            set(atomic_result(old, in->x, dk));
        } else {
            // b holds the expected value and c the new one. The destination gets 1 or 0 for
            // success, and the value found on failure is dropped. The strong form is used, so it
            // does not fail while the values are equal.
            bool ok;
            if (w4) {
                u32 expected = u32(B());
                ok = __atomic_compare_exchange_n(p32, &expected, u32(r[in->c]), false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
            } else {
                u64 expected = B();
                ok = __atomic_compare_exchange_n(p64, &expected, r[in->c], false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
            }
            set(ok);
        }
        return VM_STEP_NEXT;
    }
    default: return VM_STEP_NEXT;  // yield, and what the loop's own handlers cover
    }
}

}  // namespace

// The instruction passed must be the one at pos: operands come from the instruction, but its
// string slot is found by the position.
VmStep vm_exec_generic(Vm *vm, VmFrame *frame, const TacIns *in, u32 pos) {
    Exec e{vm, frame, in, pos, frame->regs, frame->pf->tac};
    return e.run();
}
