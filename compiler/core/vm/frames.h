// Preparing a function on its first call and pushing its frames on the register stack.
#pragma once

#include <cstring>

#include "vm/vm.h"

// The most frame storage one function may need.
inline constexpr u32 kVmFrameStorageLimit = 1u << 20;
// Window slots above every frame where the arguments of its next call are staged.
inline constexpr u32 kVmArgSlots = 64;

// Whether the instruction calls the test support's "__vkt_trap_end", where a caught trap of a
// test resumes its function.
inline bool vm_calls_trap_end(const TacModule *m, const TacIns &in) {
    if (in.op != TAC_CALL || in.a.kind != TAC_IMM || in.a.value < 0 || u64(in.a.value) >= m->fns_count) return false;
    const TacFn &callee = m->fns[in.a.value];
    return callee.name && callee.name_len == 14 && std::memcmp(callee.name, "__vkt_trap_end", 14) == 0;
}

// The position of the "__vkt_trap_end" call where a test's caught trap resumes its function:
// the call of the region whose "__vkt_trap_begin" armed the catch, which has that call's source
// position, searched from the catch's own position on and then from the start, since the
// optimiser may lay a loop's region out with its end before its beginning; without one, the
// first trap_end call after the catch's position. pf->count when there is none.
u32 vm_trap_end_of_region(const Vm *vm, const VmPreparedFn *pf);
// Whether a cast with this extra word leaves the register's 64 bits as they are.
bool vm_cast_is_move(u32 x);

// What a checked loop counts for each instruction of a tightened function: instruction i (in
// block order, the end sentinel at `count`) stands for the instructions of the function it was
// tightened from at pos[rows[i]] .. pos[rows[i + 1]], in the order those ran there.
struct VmFuelMap {
    u32 count;    // instructions of the tightened function
    u32 *rows;    // count + 2 entries
    SrcPos *pos;  // rows[count + 1] entries
};
// The optimised function tightened for the interpreter (locals in registers, copies and
// constants folded into the instructions that use them, jumps threaded and blocks merged,
// dense numbering) in the arena, or fn itself when it cannot be rewritten. With a Vm, direct
// calls of bodies that can run in place (vm_leaf_body) become those bodies. With `fuel`, the
// tightening keeps to what a checked loop can count as the function it came from: the map is
// made in the arena, and fn itself comes back (the map untouched) when it cannot be.
const TacFn *vm_tighten_fn(Arena *arena, const TacModule *m, const TacFn *fn, Vm *vm, VmFuelMap **fuel = nullptr);
// The tightened form of a function whose calls may run its body in place (it calls nothing),
// or null, with what a checked loop counts for it (null for an unchecked Vm); under the
// optimiser's lock of a Vm without a call gate that is unchecked or counts only fuel.
const TacFn *vm_leaf_body(Vm *vm, u32 fn, const VmFuelMap **fuel);

// The prepared record of the function, or null with "out of memory" set.
VmPreparedFn *vm_prepare(Vm *vm, u32 fn);
// Pushes a frame for the function with the arguments (copied unless they already lie where
// the window starts), under the storage limit, the checked limits and the frame budget. The
// frame, or null with the error (or trap, at the calling instruction) set.
VmFrame *vm_push_frame(Vm *vm, u32 fn, const u64 *args, u32 argc, const TacIns *call);
// Pops the top frame.
void vm_pop_frame(Vm *vm);
// Where the next frame's window would start: the arguments of a call are staged there.
u64 *vm_frame_top(const VmFrame *frame);
// Bytes of the instruction's slot of frame storage.
u32 vm_slot_size(const VmPreparedFn *pf, u32 pos);
// Frees every prepared record, frame record and stack chunk.
void vm_free_frames(Vm *vm);
// Frees the frame records and stack chunks alone (a clone's; its prepared records are the
// root's).
void vm_free_stack(Vm *vm);

// Hot reload's operations on prepared code.
// Prepares function fn into a record outside the table (on failure the record is empty).
bool vm_prepare_record(Vm *vm, VmPreparedFn *record, u32 fn);
// Frees what a prepared record holds and clears it.
void vm_release_record(Vm *vm, VmPreparedFn *record);
// Makes frame records for more calls above the current depth; false when memory ran out.
bool vm_frames_reserve(Vm *vm, u32 more);
// A zeroed table of prepared records, for vesk_vm_fns_grown; null when memory ran out.
VmPreparedFn *vm_prepared_table_make(Vm *vm, u32 count);
void vm_prepared_table_free(Vm *vm, VmPreparedFn *table, u32 count);
// The function's prepared code is dropped: its next call prepares it again.
void vesk_vm_forget_fn(Vm *vm, u32 fn);
// The prepared code of old_fn, and every frame running it, move to new_fn; old_fn's next call
// prepares it again.
void vesk_vm_retire_fn(Vm *vm, u32 old_fn, u32 new_fn);
// The program grew from `previous` functions: the table takes a record for each (table, made
// beforehand for the new count, or null to make one here; false when that fails).
bool vesk_vm_fns_grown(Vm *vm, u32 previous, VmPreparedFn *table);
// Whether a live frame runs the function.
bool vesk_vm_fn_running(const Vm *vm, u32 fn);
