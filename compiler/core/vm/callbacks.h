// Callbacks from C: the 4096 stubs (assembly) and the process-wide pool of slots that binds
// them to functions of Vms, the dispatch that runs a callback on the right Vm for the calling
// thread, and the conversion of C arguments and results.
#pragma once

#include "vm/vm.h"

// The table of stubs: stub N lies at vesk_vm_cb_stubs + 16 * N.
extern "C" const u8 vesk_vm_cb_stubs[];
// Entered from the stubs through vesk_vm_cb_common: runs the callback bound to the slot and
// leaves its result in the block (zeros when nothing runs).
extern "C" void vesk_vm_callback_dispatch(u64 slot, FfiBlock *block);

// The stub bound to the function of the Vm's root (one stub per function), or 0 when none can
// be had: an index out of range, no memory for the map, or every slot bound.
u64 vm_cb_address(Vm *vm, u32 fn);
// True with the function when the address is a stub bound to a function of the root.
bool vm_cb_bound_fn(u64 address, const Vm *root, u32 *fn);
// The pool's lock: over the slots, every root's slot map and g_cb_next.
std::shared_mutex &vm_cb_lock();
// Frees the root's slots and its map; the pool's lock must be held.
void vm_cb_release_held(Vm *root);
// The same, taking the lock.
void vm_cb_release(Vm *root);
