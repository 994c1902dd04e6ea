// The x64 back end's records: the growing code buffer, a memory operand, a fixup, and the
// generator context of one function (XFnCtx), which the driver, the frame code, the value
// homes and the instruction selector share. Without a plan (the generic path) every value
// lives in its 8-byte frame slot.
#pragma once

#include "front/arena.h"
#include "tac/tac.h"

struct NativeImage;
struct FaultSites;

// The code buffer every encoder appends to: heap bytes that double from 4096 when full. A
// buffer that cannot grow marks itself failed and takes no more bytes; the generator then
// stops with "out of memory".
struct XBuf {
    u8 *bytes;   // heap memory, the caller's to free
    u32 len;     // bytes written
    u32 cap;     // bytes allocated
    u8 failed;   // a write found no room
};

// A memory operand: [base + index * scale + disp]. Registers are encoding numbers (rax 0 …
// r15 15).
struct XMem {
    i32 base;   // base register
    i32 index;  // index register, -1 for none
    u8 scale;   // 1, 2, 4 or 8
    i32 disp;   // displacement
};

// What a fixup's 4-byte field holds once patched (the NativeRelocKind numbers).
enum XFixupKind : u32 {
    X_FIX_CALL = 0,    // rel32 of a call, or the disp32 of lea of a function: a TAC function
    X_FIX_BLOCK = 1,   // rel32 of a jump to a block of this function
    X_FIX_IMPORT = 2,  // disp32 of call [rip + disp32] of an extern: its import slot
    X_FIX_STRING = 3,  // disp32 of lea of a string
    X_FIX_GLOBAL = 4,  // disp32 of a rip-relative access to a global
};

struct XFixup {
    u32 kind;    // XFixupKind
    u32 offset;  // absolute code offset of the 4-byte field
    u32 target;  // function, block, string or global index
};

inline constexpr u32 kXMaxArgs = 64;
inline constexpr u32 kXMaxSaves = 32;
inline constexpr u32 kXUnwindMax = 4 + 2 * (2 * kXMaxSaves + 8);

// Registers in the encoding order.
enum XReg : u8 {
    RAX = 0, RCX = 1, RDX = 2, RBX = 3, RSP = 4, RBP = 5, RSI = 6, RDI = 7,
    R8 = 8, R9 = 9, R10 = 10, R11 = 11, R12 = 12, R13 = 13, R14 = 14, R15 = 15,
};

// The generator context of one function: zeroed once per module and reused for every function.
struct XFnCtx {
    NativeImage *img;           // the image being built
    XBuf *code;                 // its code buffer
    Arena *arena;               // the caller's arena (error texts)
    const TacModule *mod;       // the module
    const TacFn *fn;            // the function being generated (an optimised copy or the module's own)
    u32 fn_index;               // its index in the module
    i32 target;                 // TargetId
    u8 win64;                   // the Win64 conventions (win64, uefi); else System V
    FaultSites *sites;          // where each instruction's code starts, for the fault handler

    XFixup *fixups;             // this function's fixups (heap), absolute code offsets
    u32 fixup_count;
    u32 fixup_cap;

    u32 args[kXMaxArgs];        // staged arguments: value numbers by position
    u32 arg_count;

    // The frame, computed once before any code (frame.cpp).
    u32 code_start;             // code length when the function began
    u32 frame_size;             // bytes subtracted from rsp after push rbp; mov rbp, rsp
    u32 slot_end;               // G: end of the save area and the 8-byte value slots
    u32 temp_cursor;            // where the next alloca or string temporary goes (grows down)
    i32 call_base;              // rbp-relative base of the C call area, -(G + E)
    u32 cparam_off;             // F: the C entry's struct parameters in that area
    u32 hidden_off;             // F + P: the C entry's saved hidden result pointer
    u32 call_area;              // E: bytes of the call area
    u16 save_gpr;               // bit r: general register r is saved by this function
    u16 save_xmm;               // bit r: xmm r is saved
    u32 save_size;              // S: bytes of the save area [rbp - S, rbp)
    u32 reg_slots;              // slot number of the first local (the register count)
    u32 prologue_len;           // code length after the stack allocation, from the function start
    u32 save_ends[kXMaxSaves];  // end offset of each save instruction, from the function start
    u32 save_count;
    i32 epilogue_off;           // code offset of the latest epilogue, -1 before the first
    u32 epilogue_len;
    u32 *block_offs;            // code offset of each block (heap)
    u32 block_count;

    // Per-value facts a plan fills (heap arrays the plan owns, freed with the plan's tables);
    // null on the generic path, where every value lives in its slot. A value number at or past
    // value_total has none of them.
    u8 *phys_of;                // planned general register of each value, 255 none
    u8 *freg_of;                // planned XMM register (6 to 15) of an f32 or f64 value, 255 none
    u32 value_total;            // values the tables cover
    u8 *is_const;               // the value is a known constant, never stored
    u64 *const_val;             // its constant
    u8 *normalized;             // its register always holds it extended from its kind's width
    u8 *w32;                    // every reader needs only its low 32 bits
    u32 *rep_of;                // the general allocation's coalescing representative
    u32 *slot_of;               // the frame slot of each value
    u32 slot_count;             // register slots: those of registers plus one shared slot
    u16 callee_used;            // callee-saved general registers the allocation used
    u8 *vreg_of;                // per register: XMM register (6 to 15) of a vector held in one, 255 none
    u8 *vslot_of;               // per register: 16-byte slot of a vector without one, 255 none
    u32 vslot_count;            // 16-byte slots
    u16 xmm_saved;              // win64 and uefi: bit 6 + r for every xmm 6 + r handed out
    u16 rare_saved;             // general registers that own a save slot (stores around calls)

    // What the block emitter keeps while it writes a planned body.
    u16 displaced;              // registers whose value sits in their save slot right now
    u8 skip_zero_fill;          // the vector alloca being emitted is wholly written first
    u8 has_vec_alloca;          // the frame holds the vector-alloca scratch
    u32 carry[8];               // values equal to the carry flag right now
    u32 carry_count;
    u32 cur_block;              // the block being emitted
    i32 vslot_base;             // rbp-relative address of 16-byte slot 0
    i32 vec_scratch;            // rbp-relative address of the vector-alloca scratch

    // The trap the inline allocating sequences take when the allocator refuses (the driver
    // adds both when a function needs them): the trap handler and its line.
    u32 oom_handler;            // function index, kTacNoIndex for none
    u32 oom_string;             // string index of "trap: out of memory\n"

    u8 unwind[kXUnwindMax];     // Win64 UNWIND_INFO of the function (win64, uefi)
    u32 unwind_len;             // 0: none

    const char *error;          // the first failure (an arena text ending in a line feed), or null
};

// One planned instruction: a copy of the TAC instruction, which the plan's rewrites change,
// and how the block emitter writes it.
struct X64PlanIns {
    TacIns ins;                // the copy
    const TacIns *orig;        // the instruction it was copied from
    u8 dead;                   // nothing is emitted (also a compare fused into its branch)
    u8 cmp_fused;              // branch: the compare at cmp_entry is emitted with it
    u8 has_addr;               // the memory operand is addr_base + addr_index * addr_scale + addr_disp
    u8 vec_store;              // vector copy with has_addr: the folded address is the destination
    u8 vec_addr2;              // vector copy with vec_store: its source is vec_addr2_base + vec_addr2_disp
    u8 uses_dropped;           // folded away: its operands no longer count as uses
    u8 alloca_full_def;        // vector alloca whose first touch writes all 16 bytes: no zero fill
    u8 fused;                  // store of a conditional-move arm, emitted by its branch
    u8 cf_only;                // its carry lives only in the carry flag
    u8 cmov_mode;              // branch: 1 the arm is b's target, 2 x's target; 0 none
    u8 addr_scale;             // 1, 2, 4 or 8
    u32 addr_base;             // value, 0xFFFFFFFF none
    i32 addr_index;            // value, -1 none
    i32 addr_disp;             // added to the instruction's own offset
    u32 cmp_entry;             // index of the fused compare, 0xFFFFFFFF none
    u32 vec_addr2_base;        // second base value
    i32 vec_addr2_disp;        // second displacement
    u32 cmov_block;            // the arm block of a conditional-move branch
    u16 save_mask;             // general registers (bit = encoding number) stored before it
    u16 restore_mask;          // general registers reloaded after it
};

// The plan of one function: how each instruction is emitted, the block order, the registers
// of every value for the three register classes, the pieces of values whose register changes
// and the moves on block edges. Every array is heap memory that x_plan_free releases.
struct X64Plan {
    X64PlanIns *ins;           // one per TAC instruction, in block order
    u32 *block_start;          // block_count + 1: first entry of each block; the last is ins_count
    u32 ins_count;
    u32 block_count;
    u32 *order;                // blocks in emission order
    u32 hot_count;             // leading blocks of order placed by the depth-first walk
    u8 *rotated;               // per block, or null: a loop header moved behind its loop
    u32 *edges;                // 2 per block: successors after threading, 0xFFFFFFFF none
    u32 *pred_count;           // incoming edges per block (block 0 one more for the entry)
    u32 *pred_slot;            // the slot 2p + k of the last edge p -> block, 0xFFFFFFFF none
    u32 *split_vals;           // values whose pieces are not all in one register
    u32 split_count;
    u32 *piece_first;          // value_total + 1: the pieces of each value
    u32 *piece_pos;            // start position of each piece
    u8 *piece_phys;            // register of each piece, 255 memory
    u32 *move_first;           // 2 * block_count + 1: the moves of each block's successor slots
    u32 *move_value;           // value moved
    u8 *move_src;              // register before the edge, 255 memory
    u8 *move_dst;              // register after the edge, 255 memory
    u8 *edge_stub;             // per edge: its moves got a stub block of their own
    u32 *order_pos;            // position of each block in order
    u32 *pos_first;            // block_count + 1: first allocator instruction per order position
};

// Process-wide settings of the generator, kept per thread so that two builds in one process
// never see each other's.
void x64_codegen_set_optimize(int on);
void x64_codegen_set_orvo_syscall(int on);
int x64_codegen_optimize();
// How an optimised build plans, for tests: 0 every function (the default), 1 none (the planner
// switched off), 2 every other function (the first of each pair is refused); x_plan_build
// fails for a refused function, which then takes the generic path.
void x64_codegen_set_plan_mode(int mode);
int x64_codegen_plan_mode();
// The plan mode the environment asks for: VESK_X64_PLAN=off gives 1, =alternate 2, else 0.
int x64_plan_mode_from_env();
// The two bytes of the orvo kernel entry: CD 80 (int 0x80), or 0F 05 (syscall) when chosen.
void x64_orvo_trap_bytes(u8 out[2]);

// The module's image for an x86-64 target (orvo, win64, linux, macos, uefi), in the arena
// (its code buffer is heap memory the caller frees); null when generation failed, with the
// reason in *error (an arena text ending in a line feed, or a static text).
NativeImage *x64_codegen(Arena *arena, TacModule *m, i32 target, const char **error = nullptr);

// Stops the generation of the function with a message (formatted into the context's arena);
// only the first one is kept.
void x_fail(XFnCtx *ctx, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// "x64: '<opcode>' in '<function>' is not supported by this back end yet".
void x_unsupported(XFnCtx *ctx, const char *what);
