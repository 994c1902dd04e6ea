// The passes over a whole program: the checks the driver runs on a linked module, and the
// lowerings that prepare it for native code (traps, stack guard, CPU features, deduplicated
// strings, profiling) or for every consumer (float remainder, frozen-value checks). Each lives
// in a file named for it; every transforming pass may run twice and adds nothing the second
// time.
#pragma once

#include "front/diag.h"
#include "tac/tac.h"

// ---------------------------------------------------------------------------------------------
// Traps (lower_traps.cpp)

// Replaces every trap by a call of "__vesk_trap" with the trap's line ("trap\n" for a string
// index out of range). False, with a report at the first trap left as it was, when no handler
// can be built for the target or the arena fails: the code generator must then stop, for a
// trap that does nothing would let the program run on past a failed check.
bool tac_lower_traps(TacModule *m, i32 target, DiagFn diag, void *user);
// The handler "__vesk_trap" (register 0 the line's address, register 1 its length) for the
// target: writes the line to standard error, offers it to the runtime's hook and ends the
// process with status 101. An existing one with blocks is used as it is; kTacNoIndex for an
// unknown target or when the arena fails.
u32 trap_build_handler(TacModule *m, i32 target);
// The call of the runtime's hook in the handler being built, when the program defines the
// hook global (kTacNoIndex: none, nothing is emitted): the block where the handler goes on.
u32 trap_emit_hook(TacFn *handler, u32 hook_global, SrcPos pos);

// ---------------------------------------------------------------------------------------------
// Stack guard (stack_guard.cpp)

// A native program's stack overflow ends with "trap: stack overflow" and status 101 on win64,
// Linux and macOS: a handler of the platform's overflow signal, an initialiser "__vesk_init"
// that installs it for the main thread, and "__vesk_stack_guard_thread" for the runtime's
// thread start to call on every other thread. The same handler ends a memory fault of the
// program's code in the trap the VM gives for it (fault_sites.h).
void tac_add_stack_guard(TacModule *m, i32 target);

// Where the POSIX platforms keep what the stack guard reads and writes, as their C headers
// lay it out.
struct StackGuardAbi {
    u32 siginfo_addr;      // offset of the fault address in siginfo_t
    u32 siginfo_code;      // offset of its 4-byte si_code
    u32 stack_t_size;      // bytes of stack_t
    u32 stack_t_size_off;  // offset of ss_size in it
    u32 sigaction_size;    // bytes of struct sigaction
    u32 sa_flags_off;      // offset of its 4-byte sa_flags
    u32 sa_flags;          // SA_ONSTACK | SA_SIGINFO
    u32 signals[2];        // SIGSEGV and the second fault signal (SIGBUS)
    u32 rlimit_stack;      // RLIMIT_STACK
    u32 mcontext_ptr_off;  // offset of the machine-context pointer in ucontext_t, or 0 when
                           // the context is inside it
    u32 sp_off;            // offset of the stack pointer in the machine context
    u32 pc_off;            // of the program counter
    u32 fp_off;            // of the frame pointer (rbp, x29)
    u32 lr_off;            // of the link register (x30), or 0 where calls push the return address
};
// The layout for a POSIX target (linux, linux-arm64, macos, macos-arm64); null otherwise.
const StackGuardAbi *tac_stack_guard_abi(i32 target);

// ---------------------------------------------------------------------------------------------
// CPU features (lower_cpu_features.cpp)

// Every cpu_features instruction becomes a call of "__vesk_cpu_features", built for the
// target: cpuid on x86-64, getauxval on linux-arm64, sysctlbyname on macos-arm64.
void tac_lower_cpu_features(TacModule *m, i32 target);

// One feature bit taken from one bit of a processor or system word.
struct CpuFeatureBit {
    u8 feature;  // CpuFeature bit
    u8 source;   // bit of the word it comes from
};
// x86-64: leaf 1 ECX, leaf 7 EBX, and the bits avx2 also needs.
extern const CpuFeatureBit kCpuLeaf1Ecx[6];
extern const CpuFeatureBit kCpuLeaf7Ebx[2];
inline constexpr u8 kCpuAvx2Leaf7Ebx = 5;   // AVX2
inline constexpr u8 kCpuOsxsaveEcx = 27;    // the OS saves extended state (XGETBV works)
inline constexpr u8 kCpuAvxEcx = 28;        // AVX
inline constexpr u64 kCpuXcr0AvxState = 6;  // XCR0: SSE and AVX state saved
// linux-arm64: AT_HWCAP bits; sha needs both of its bits.
inline constexpr u32 kCpuAtHwcap = 16;
extern const CpuFeatureBit kCpuHwcap[4];
inline constexpr u8 kCpuHwcapSha1 = 5;
inline constexpr u8 kCpuHwcapSha2 = 6;

// ---------------------------------------------------------------------------------------------
// Frozen-value checks (frozen_checks.cpp)

// When the program freezes memory for its tasks, every write of its own code through a
// pointer is preceded by a range test that calls "rt_frozen_check" when the written bytes
// overlap the frozen range.
void tac_add_frozen_checks(TacModule *m);

// ---------------------------------------------------------------------------------------------
// Runtime-allocation and string-build checks (runtime_checks.cpp)

// Whether the program uses heap or string instructions but defines no rt_alloc.
bool tac_needs_runtime_alloc(const TacModule *m);
// False, with one report at the first string_build, when the program builds strings but
// defines no rt_string_build.
bool tac_check_string_build(const TacModule *m, DiagFn diag, void *user);

// ---------------------------------------------------------------------------------------------
// String deduplication (dedupe_strings.cpp)

// Every const_str and trap names the first string of equal bytes; the later copies become
// empty. No string is removed or moved.
void tac_dedupe_strings(TacModule *m);

// ---------------------------------------------------------------------------------------------
// Float remainder (float_mod.cpp)

// Every floating-point mod of two registers becomes plain TAC computing fmod exactly.
void tac_expand_float_mod(TacModule *m);
// Expands the mod at that instruction of the block, for kind (RT_F32 or RT_F64).
void expand_float_mod(TacFn *fn, u32 block, u32 index, u32 kind);

// ---------------------------------------------------------------------------------------------
// Profiling (profiling.cpp)

// Registers every live function with the profiling module at start-up and brackets main with
// its begin and end calls. False when the program lacks the module or main, or the heap fails.
bool tac_add_profiling(TacModule *m, const char *program, u32 program_len);
// The printable name of the function: "stem.name" outside the root module, "Receiver.name"
// for a method, else its own name. The length; *out addresses the bytes (the function's name
// or buf). No NUL is written.
u32 tac_fn_display_name(const TacModule *m, u32 fn, char *buf, u32 cap, const char **out);
