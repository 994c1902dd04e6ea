// The register allocator both code generators share: one register class of one function in,
// a register or memory for every value out. It knows nothing of machines, opcodes or types:
// only value numbers, instruction positions and indices into the caller's register table.
//
// Positions: instruction i reads its operands at 2i and its results begin to live at 2i + 1
// (at 2i when its early-definition flag is set, so they conflict with every operand it
// reads). Block b holds instructions block_start[b] up to block_start[b + 1]. 0xFFFFFFFF is
// "none" wherever a position, block or value may be absent.
//
// Copy contract: a `hint` on instruction i names the source of a copy, and is put only where
// the instruction reads exactly that value and writes exactly one value. Coalescing merges the
// destination into the source's class on that promise; a hint anywhere else may give an
// invalid answer. `hint2` is a plain preference and may stand anywhere.
#pragma once

#include "front/base.h"

inline constexpr u32 kRaNone = 0xFFFFFFFFu;

// Bits of RaInput::ins_flags.
inline constexpr u8 kRaEarlyDef = 1;  // results begin at the use point
inline constexpr u8 kRaCall = 2;      // clobbers every register that is not callee-saved
inline constexpr u8 kRaCold = 4;      // with kRaCall: a call the planner judged rarely run

// Bits of RaInput::value_flags.
inline constexpr u8 kRaNoReg = 1;       // never in a register
inline constexpr u8 kRaNeedsCallee = 2; // only in callee-saved registers, unless relax_callee
inline constexpr u8 kRaNoRegPinned = 4; // never in a register; its pin still counts

// One register class of one function, filled by the caller and only read by the allocator.
struct RaInput {
    u32 value_count;          // values are 0 .. value_count - 1
    u32 ins_count;            // instructions, in block order
    u32 block_count;          // block 0 is the entry
    const u32 *block_start;   // block_count + 1 entries; the last is ins_count
    const u32 *succ;          // two per block; kRaNone (or any number >= block_count) for none
    const u32 *use_start;     // ins_count + 1 entries into uses
    const u32 *uses;          // values read; ids >= value_count are ignored
    const u32 *def_start;     // ins_count + 1 entries into defs
    const u32 *defs;          // values written; ids >= value_count are ignored
    const u8 *ins_flags;      // per instruction: kRaEarlyDef, kRaCall, kRaCold
    const u32 *hint;          // per instruction or null: the copied value (see the copy contract)
    const i32 *hint2;         // per instruction or null: a second preference, never coalesced
    const u8 *value_flags;    // per value or null: kRaNoReg, kRaNeedsCallee, kRaNoRegPinned
    const u32 *pin;           // per value or null: a preferred register; >= reg_count for none
    u32 reg_count;            // registers of the class: indices 0 .. reg_count - 1
    const u8 *callee_saved;   // per register: 1 when it survives calls
    u8 split_loops;           // 1: promote values into registers inside loops, with edge moves
    u8 relax_callee;          // 1: kRaNeedsCallee is not enforced
};

// The answer; every array is heap memory released with ra_result_free.
struct RaOutput {
    i32 *reg;            // value_count: register for the value's whole life, -1 memory
    u32 *rep;            // value_count: the root of the value's coalescing class
    u32 used_mask;       // bit (r mod 32) for every register given to a value or a piece
    u32 *piece_first;    // value_count + 1: value v's pieces are piece_first[v] .. piece_first[v+1]
    u32 *piece_pos;      // start position of each piece, ascending per value; the first is 0
    i32 *piece_reg;      // register from that position on, -1 memory
    u32 *move_first;     // 2 * block_count + 1: moves of the edge from b through successor slot s
                         // are move_first[2b + s] .. move_first[2b + s + 1]; null without split_loops
    u32 *move_value;     // the representative moved
    i32 *move_from;      // its register at the end of the source block, -1 memory
    i32 *move_to;        // its register at the start of the target block, -1 memory
    i32 *save_mask;      // ins_count or null: at a rare call, bit r: store register r before it
    i32 *restore_mask;   // ins_count or null: at a rare call, bit r: reload register r after it
};

// Fills out. True on success, also on every give-up (every value in memory); false only when
// the reg array itself cannot be allocated.
bool ra_allocate(const RaInput *in, RaOutput *out);
// Frees every array of out and nulls it; used_mask stays.
void ra_result_free(RaOutput *out);
// The register of value v at position pos: its last piece starting at or before pos.
i32 reg_at(const RaOutput *out, u32 value, u32 pos);
// The register of value v at the last position of the block; -1 for no answer or a bad value.
i32 ra_reg_in_block(const RaInput *in, const RaOutput *out, u32 value, u32 block);
