// Memory faults of VM-executed code. A load, store, copy or string operation of the program
// through an address the processor refuses becomes the trap "invalid memory access" at the
// instruction, on whatever thread runs it, where it would otherwise end the process with a
// signal.
//
// The loops' own accesses are single machine instructions, each listed with the place its
// function goes on from when it faults (a fault site); the handler moves a thread that faults
// on a site to that place, and the loop traps there. What library code reads or writes for the
// program (memcpy, memcmp) is probed first, one byte a page, by sites of the same kind. A
// fault anywhere else goes to whatever handled faults before: it still ends the process, and a
// sanitizer still reports it.
#pragma once

#include "front/base.h"

// One fault site: the faulting instruction and where its function goes on.
struct VmFaultSite {
    u64 at;
    u64 resume;
};

// Gets the calling thread ready before it runs program code: the handler is installed once per
// process, and a thread without an alternate signal stack gets one of its own.
void vm_faults_ready();
// Where to go on from a fault at pc, or 0 when pc is no fault site.
u64 vm_fault_resume(u64 pc);
// How a probe touches a byte: a read; a write of the byte as it is, for bytes the program is
// about to write itself (no other thread may write them meanwhile); or that write made
// atomically, for bytes other threads may change at the same time (an atomic operation's).
enum VmTouch : u32 { VM_TOUCH_READ, VM_TOUCH_WRITE, VM_TOUCH_SHARED };

// Whether each byte of [addr, addr + n) can be read, or written (true for n 0), by the
// program (vm_shared_writable: bytes other threads may write at the same time): defined below,
// one touch for bytes within one page, the pages after it probed out of line. (Each file has
// copies of its own: a shared copy that the linker drops would leave its site records behind.)
static inline bool vm_readable(u64 addr, u64 n);
static inline bool vm_writable(u64 addr, u64 n);
static inline bool vm_shared_writable(u64 addr, u64 n);
bool vm_probe_pages(u64 addr, u64 n, VmTouch how);

// The fault sites are x86-64 instructions written out below; elsewhere the accesses are plain
// and a fault ends the process. VESK_VM_NO_FAULT_SITES leaves them out on x86-64 too, for the
// benchmark that weighs what they cost (bench/programs/fault_cost.sh).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(VESK_VM_NO_FAULT_SITES)
#define VM_FAULT_SITES 1
#else
#define VM_FAULT_SITES 0
#endif

// Under a sanitizer, each access of a site is made once more in plain C, so that the sanitizer
// still sees (and reports) the program's accesses.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VM_FAULT_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VM_FAULT_SANITIZED 1
#endif
#endif
#ifndef VM_FAULT_SANITIZED
#define VM_FAULT_SANITIZED 0
#endif

#if VM_FAULT_SITES
#if defined(_WIN32)
// COFF has no section stack to step aside into from the middle of a function: the site's
// record stands in the code just before its instruction, jumped over, marked by a word the
// handler looks for.
#define VM_FAULT_MARK 0x7469735f746c7566
#define VM_FAULT_TEXT(x) #x
#define VM_FAULT_WORD(x) VM_FAULT_TEXT(x)
#define VM_FAULT_RECORD(label) "jmp 2f\n.quad " VM_FAULT_WORD(VM_FAULT_MARK) "\n.quad %l[" #label "]\n2:\n"
#define VM_FAULT_AFTER(label) ""
// The same for a site whose place is a local label of its own asm text (resume, such as "5f"):
// the record before the site's instruction (which carries its own local label, site, "2b").
#define VM_FAULT_HERE(resume) "jmp 9f\n.quad " VM_FAULT_WORD(VM_FAULT_MARK) "\n.quad " resume "\n9:\n"
#define VM_FAULT_LISTED(site, resume) ""
#else
// The records are gathered by the linker in a section of their own (__start_/__stop_).
#define VM_FAULT_RECORD(label) ""
#define VM_FAULT_AFTER(label) "\n.pushsection vesk_vm_faults,\"aw\"\n.balign 8\n.quad 1b, %l[" #label "]\n.popsection"
#define VM_FAULT_HERE(resume) ""
#define VM_FAULT_LISTED(site, resume) "\n.pushsection vesk_vm_faults,\"aw\"\n.balign 8\n.quad " site ", " resume "\n.popsection\n"
#endif

// out = the value of type T at addr, sign- or zero-extended to 64 bits by insn, or a jump to
// label. insn reads operand 1 into operand 0, a register of the class reg (a 64-bit value may
// sit in a vector register: movq moves either).
#define VM_FAULT_LOAD(insn, out, addr, T, label, reg)                                           \
    asm goto(VM_FAULT_RECORD(label) "1: " insn VM_FAULT_AFTER(label)                           \
             : "=" reg(out)                                                                     \
             : "m"(*reinterpret_cast<const T *>(addr))                                          \
             :                                                                                  \
             : label)
// value (of type T) stored at addr, or a jump to label. insn writes operand 1 into operand 0.
#define VM_FAULT_STORE(insn, addr, value, T, label, reg)                                        \
    asm goto(VM_FAULT_RECORD(label) "1: " insn VM_FAULT_AFTER(label)                           \
             : "=m"(*reinterpret_cast<T *>(addr))                                               \
             : reg(T(value))                                                                    \
             :                                                                                  \
             : label)

#define VM_LOAD_u64(out, addr, label) VM_FAULT_LOAD("movq %1, %0", out, addr, u64, label, "rx")
#define VM_LOAD_u32(out, addr, label) VM_FAULT_LOAD("movl %1, %k0", out, addr, u32, label, "r")
#define VM_LOAD_i32(out, addr, label) VM_FAULT_LOAD("movslq %1, %0", out, addr, i32, label, "r")
#define VM_LOAD_u16(out, addr, label) VM_FAULT_LOAD("movzwq %1, %0", out, addr, u16, label, "r")
#define VM_LOAD_i16(out, addr, label) VM_FAULT_LOAD("movswq %1, %0", out, addr, i16, label, "r")
#define VM_LOAD_u8(out, addr, label) VM_FAULT_LOAD("movzbq %1, %0", out, addr, u8, label, "r")
#define VM_LOAD_i8(out, addr, label) VM_FAULT_LOAD("movsbq %1, %0", out, addr, i8, label, "r")
#define VM_STORE_u64(addr, value, label) VM_FAULT_STORE("movq %1, %0", addr, value, u64, label, "rx")
#define VM_STORE_u32(addr, value, label) VM_FAULT_STORE("movl %1, %0", addr, value, u32, label, "r")
#define VM_STORE_u16(addr, value, label) VM_FAULT_STORE("movw %1, %0", addr, value, u16, label, "r")
#define VM_STORE_u8(addr, value, label) VM_FAULT_STORE("movb %1, %0", addr, value, u8, label, "r")
#endif

// One touch of the byte at p, as a fault site.
static inline bool vm_touch(u64 p, VmTouch how) {
#if VM_FAULT_SITES
    if (how == VM_TOUCH_WRITE) {
        asm goto(VM_FAULT_RECORD(refused) "1: orb $0, %0" VM_FAULT_AFTER(refused)
                 : "+m"(*reinterpret_cast<u8 *>(p))
                 :
                 : "cc"
                 : refused);
    } else if (how == VM_TOUCH_SHARED) {
        asm goto(VM_FAULT_RECORD(refused) "1: lock orb $0, %0" VM_FAULT_AFTER(refused)
                 : "+m"(*reinterpret_cast<u8 *>(p))
                 :
                 : "cc", "memory"
                 : refused);
    } else {
        asm goto(VM_FAULT_RECORD(refused) "1: testb $0, %0" VM_FAULT_AFTER(refused)
                 :
                 : "m"(*reinterpret_cast<const u8 *>(p))
                 : "cc"
                 : refused);
    }
    return true;
refused:
    return false;
#else
    (void)p;
    (void)how;
    return true;
#endif
}

inline constexpr u64 kVmProbePage = 4096;

static inline bool vm_probe(u64 addr, u64 n, VmTouch how) {
    if (!n) return true;
    if ((addr & (kVmProbePage - 1)) + n <= kVmProbePage) return vm_touch(addr, how);
    return vm_probe_pages(addr, n, how);
}

static inline bool vm_readable(u64 addr, u64 n) { return vm_probe(addr, n, VM_TOUCH_READ); }
static inline bool vm_writable(u64 addr, u64 n) { return vm_probe(addr, n, VM_TOUCH_WRITE); }
static inline bool vm_shared_writable(u64 addr, u64 n) { return vm_probe(addr, n, VM_TOUCH_SHARED); }
