// The blocks a Vm makes: program blocks (the program may free and resize them; each is in the
// Vm's block table) and the Vm's own records (never handed to the program, freed by the Vm).
// Both come from the host allocator when there is one, else from the C heap.
#pragma once

#include "vm/vm.h"

// A program block (cleared when zero is set), or null. Counted and charged by the caller.
void *vm_alloc(Vm *vm, u64 size, bool zero);
// The program block moved to a new size (its bytes kept up to the smaller size), or null with
// the block untouched; a block the table does not hold gives null.
void *vm_resize(Vm *vm, void *block, u64 size);
// Releases a program block; an address the table does not hold is left alone.
void vm_dealloc(Vm *vm, void *block);
// True with the size asked for when the address is a program block of the Vm.
bool vm_program_block(const Vm *vm, const void *block, u64 *size);
// Releases a program block as the program's frees do (a host block refunded from the memory
// charge); false, with nothing done, when the address is not one.
bool vm_release_program_block(Vm *vm, void *block);
// The bytes a program block holds, for the memory limit: its size as asked for a host block,
// else what the C heap says it holds.
u64 vm_block_bytes(const Vm *vm, void *block);
// Charges a block against the memory limit; false when the charge trapped at the position.
bool vm_mem_take(Vm *vm, void *block, SrcPos pos);
// Releases the text of an owned string value as string_drop does (refund, free, count) and
// clears the value; false, with the value left as it was, when it owns text that is no
// program block (released before, or never handed out).
bool vm_string_release(Vm *vm, u64 *value);

// The Vm's own records: zeroed when asked, freed with the size they were made with.
void *vm_own_alloc(Vm *vm, u64 size, bool zero);
void *vm_own_resize(Vm *vm, void *block, u64 old_size, u64 size);
void vm_own_free(Vm *vm, void *block, u64 size);
// Frees every program block still in the table.
void vm_release_blocks(Vm *vm);

// Formats "trap: <message> at <file>:<line>:<col>\n" into the trap buffer and sets the
// error, the trapped flag and the kind.
void vm_set_trap(Vm *vm, const char *message, SrcPos pos, u32 kind);
// The fixed out-of-memory trap.
void vm_set_oom_trap(Vm *vm);
// A plain VM error.
void vm_set_error(Vm *vm, const char *text);
