// The AArch64 back end's records: the growing code buffer of 32-bit instruction words, a
// fixup, and the generator context of one function (AFnCtx), which the driver, the frame
// code, the value homes and the instruction selector share. Without a plan (the generic path)
// every value lives in its 8-byte frame slot below x29.
#pragma once

#include "front/arena.h"
#include "tac/tac.h"

struct NativeImage;
struct FaultSites;
struct NativeFn;
struct A64Plan;

// The code buffer every encoder appends to: heap bytes that double from 4096 when full. A
// buffer that cannot grow marks itself failed and takes no more words; the generator then
// stops with "out of memory".
struct ABuf {
    u8 *bytes;  // heap memory, the caller's to free
    u32 len;    // bytes written, a multiple of 4
    u32 cap;    // bytes allocated
    u8 failed;  // a write found no room
};

// What a fixup's instruction holds once patched (the NativeRelocKind numbers).
enum AFixupKind : u32 {
    A_FIX_CALL = 0,    // BL or B to a TAC function: imm26
    A_FIX_BLOCK = 1,   // B, B.cond, CBZ/CBNZ, TBZ/TBNZ to a block of this function
    A_FIX_IMPORT = 2,  // ADRP of an import slot (ADRP, ADD, LDR, BLR)
    A_FIX_STRING = 3,  // ADRP of a string (ADRP, ADD)
    A_FIX_GLOBAL = 4,  // ADRP of a global (ADRP, ADD)
    A_FIX_ADR = 5,     // ADR of a function within 1 MiB (a machine-code call site)
    A_FIX_FAR = 6,     // ADR, MOVZ w16 #hi LSL 16, ADD x, x, w16 SXTW: a function within 2 GiB
    A_FIX_COND = 7,    // B.cond, CBZ/CBNZ, TBZ/TBNZ to a block of this function, or the B of its long form
};

struct AFixup {
    u32 kind;    // AFixupKind
    u32 offset;  // absolute code offset of the instruction
    u32 target;  // function, block, string or global index
};

inline constexpr u32 kAMaxArgs = 64;
inline constexpr u8 kANoReg = 255;

// Condition codes.
enum ACond : u32 {
    A_EQ = 0, A_NE = 1, A_HS = 2, A_LO = 3, A_MI = 4, A_PL = 5, A_VS = 6, A_VC = 7,
    A_HI = 8, A_LS = 9, A_GE = 10, A_LT = 11, A_GT = 12, A_LE = 13, A_AL = 14,
};

inline constexpr u32 XZR = 31;  // also sp, by context
inline constexpr u32 SP = 31;

// The generator context of one function: zeroed once per module and reused for every function.
struct AFnCtx {
    NativeImage *img;        // the image being built
    ABuf *code;              // its code buffer
    Arena *arena;            // the caller's arena (error texts)
    const TacModule *mod;    // the module
    const TacFn *fn;         // the function being generated (an optimised copy or the module's own)
    u32 fn_index;            // its index in the module
    i32 target;              // TargetId
    FaultSites *sites;       // where each instruction's code starts, for the fault handler

    AFixup *fixups;          // this function's fixups (heap), absolute code offsets
    u32 fixup_count;
    u32 fixup_cap;

    u32 args[kAMaxArgs];     // staged arguments: value numbers by position
    u32 arg_count;

    // The frame (frame.cpp); offsets are x29-relative.
    u32 code_start;          // code length when the function began
    u32 frame_size;          // bytes subtracted from sp below x29
    u32 slot_area;           // T: the 8-byte value slots right below x29
    u32 call_area;           // E: the C call area below the slots
    i32 call_base;           // -(T + E): the C entry's struct parameters and its saved x8
    u32 cparam_off;          // the C entry's struct parameters in the call area (0)
    u32 saved_x8_off;        // P: the C entry's saved result address, after its parameters
    u32 save_size;           // W: the callee-save area above the frame record
    u32 temp_cursor;         // where the next alloca or string header goes (grows down from E)
    i32 vec_scratch;         // x29-relative 16 bytes for a lane of a register vector, 0 for none
    u32 save_gpr;            // bit r: x r is saved (x19 … x28)
    u32 save_fpr;            // bit r: d r is saved (d8 … d15)
    u8 frameless;            // no frame record: a bare ret
    u8 plan_frameless;       // the plan keeps every value of this leaf in caller-saved registers: no frame
    u32 plan_regs;           // bit r: the plan gave x r to a value
    u8 retry_needed;         // a block branch did not reach its target: 1 another attempt reaches, 2 none does
    u8 second_attempt;       // set by the driver for the function's later generations: no bit tests
    u8 *far_cond;            // per conditional block branch, in emission order: 1 for the long form (heap)
    u32 far_cond_count;      // the function's conditional block branches the flags cover
    u32 far_cond_cap;
    u32 cond_seq;            // the conditional block branches emitted so far in this attempt
    i32 epilogue_off;        // code offset of the latest epilogue, -1 before the first
    u32 epilogue_len;        // its length in bytes
    u32 cur_block;           // the block being emitted
    u32 *block_offs;         // code offset of each block (heap)
    u32 block_count;

    // Value homes a plan fills (absent on the generic path: every value in its slot).
    const A64Plan *plan;     // the plan of the function, or null
    const u8 *is_const;      // per value: a known constant
    const u64 *const_val;
    const u8 *no_home;       // per value: never stored
    const u8 *normalized;    // per value: its register always holds it extended from its kind
    const u8 *freg_of;       // per value: d8 … d15 or v20 … v31, kANoReg for none
    const u8 *phys_of;       // per value: a general register, kANoReg for none
    const u8 *vreg_of;       // per value: a vector register, kANoReg for none
    const u32 *slot_of;      // per value: its slot index
    u8 sp_restore;           // some call may leave a callee's frame below sp: each call resets sp
    i32 spill_end;           // code length right after the last spill store, -1 for none
    i32 spill_off;           // that store's x29-relative offset
    u32 spill_reg;           // the register it stored
    u32 saved_mask;          // x registers the current generic instruction keeps in save slots

    // What the inline string and heap sequences trap with.
    u32 trap_fn;             // the trap handler "__vesk_trap", kTacNoIndex for none
    u32 oom_line;            // string index of "trap: out of memory\n"
    u32 length_line;         // string index of "trap: string length limit exceeded\n"

    const char *error;       // the first failure (an arena text ending in a line feed), or null
};

// Process-wide settings of the generator, kept per thread so that two generations at once never
// see each other's.
void aarch64_codegen_set_optimize(int on);
int aarch64_codegen_optimize();
// The general registers a plan may allocate: x3 … x8, x10 … x15, x19 … x28.
u32 aarch64_codegen_allocatable();
// The general registers the plans of this thread's last generation allocated.
u32 aarch64_codegen_used_regs();

// The module's image for an AArch64 target (macos-arm64, linux-arm64), in the arena (its code
// buffer is heap memory the caller frees); null when generation failed, with the reason in
// *error (an arena text ending in a line feed, or a static text).
NativeImage *aarch64_codegen(Arena *arena, TacModule *m, i32 target, const char **error = nullptr);

// Patches one call (kind 0), ADR (kind 5) or far address (kind 6) of the code to reach its
// target function's code; the reason when it cannot (the target has no code, or is out of the
// form's reach), else null.
const char *a64_resolve_fixup(Arena *arena, u8 *code, u32 code_len, const NativeFn *fns, u32 fn_count, const AFixup &f);

// Stops the generation of the function with a message (formatted into the context's arena);
// only the first one is kept.
void a_fail(AFnCtx *ctx, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
