// The memory a compile-time machine, or an embedded script's, may touch. Compile-time code runs
// while a file is only being compiled, and a script inside its host's process, so neither may
// reach anything of the process's own: every address it reads or
// writes, directly or through a string, vector, copy or intrinsic, lies in memory the machine
// accounts for. That is its program blocks, the storage of its globals and the slots of its
// scalar globals, its stack chunks (frames and frame storage), and, for reading only, the
// program's literal texts and the bytes its creator lends it (texts an intrinsic hands out).
// A Vm made for a run has no sandbox, and none of these functions costs it anything but the
// test for one.
#pragma once

#include "vm/vm.h"

// The sandbox of a compile-time or embedded machine.
struct VmSandbox {
    u64 hit_start;        // the stretch the last access passed in: a repeated access to the
    u64 hit_end;          // same block or frame needs no search
    u8 hit_writable;
    struct VmExtents *extents;  // every stretch but the stack chunks, by start (sandbox.cpp)
};

// Makes the sandbox of a machine and enters the program's literal texts; false
// when memory ran out.
bool vm_sandbox_make(Vm *vm);
void vm_sandbox_free(Vm *vm);
// Enters or removes a stretch the machine owns (a program block, a global's storage, a run of
// scalar global slots); false when it could not be entered.
bool vm_sandbox_add(Vm *vm, const void *start, u64 size, bool writable);
void vm_sandbox_remove(Vm *vm, const void *start);
// A stack chunk went or moved: the last stretch may have been it.
void vm_sandbox_forget_stack(Vm *vm);
// The search behind vm_sandbox_ok when the last stretch does not hold the access.
bool vm_sandbox_find(const Vm *vm, u64 address, u64 size, bool write);
// Whether [address, address + size) lies in the machine's memory (writable memory, when write
// is set). Always true without a sandbox; an empty access needs no memory.
inline bool vm_sandbox_ok(const Vm *vm, u64 address, u64 size, bool write) {
    const VmSandbox *s = vm->sandbox;
    if (!s || !size) return true;
    if (address >= s->hit_start && address < s->hit_end && size <= s->hit_end - address && (!write || s->hit_writable))
        return true;
    return vm_sandbox_find(vm, address, size, write);
}
// The same test for an instruction: false with the trap at the instruction set.
bool vm_sandbox_reach(Vm *vm, SrcPos pos, u64 address, u64 size, bool write);
// Sets the trap of an access outside the machine's memory.
void vm_sandbox_trap(Vm *vm, SrcPos pos, bool write);
