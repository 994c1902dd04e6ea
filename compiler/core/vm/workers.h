// Worker threads: when a Vm family may run threads, the share a root and its clones hold in
// common, the clones, the threads that run them, and the stop handshake of destruction.
#pragma once

#include "vm/vm.h"

// The error a clone is left with once its root asked its workers to stop: the clone unwinds
// to its thread routine, which then ends quietly.
extern const char kVmStopped[];

// Whether the family may start workers and take callbacks on foreign threads (decided on
// the root).
bool vm_threads_allowed(const Vm *vm);
// The clone this thread runs for, or null.
Vm *vm_current_worker();
void vm_set_current_worker(Vm *clone);
// The counter of workers inside native calls that a call of this Vm counts in: its root's for
// a clone, null for a root.
std::atomic<i64> *vm_in_native_counter(Vm *vm);
// True, with the stop error set, when the Vm is a clone whose root asked its workers to stop.
bool vm_worker_should_stop(Vm *vm);
// Answers __veskrt_thread_spawn: false refuses (workers are not allowed, or the pointer is not
// a callback stub of this family); true accepts with the result 0 (a worker started) or -1.
bool vm_worker_spawn(Vm *vm, u64 fn_ptr, u64 arg, i64 *result);
// A clone of the root: a copy of its record with a run state of its own; null without memory.
Vm *vm_worker_clone(Vm *root);
void vm_worker_free(Vm *clone);
// Makes the share of a root that may run threads; false without memory.
bool vm_share_make(Vm *root);
// The stop handshake of destroying a root: releases its callback slots, asks its workers to
// stop and waits (at most 2000 waits of 1 ms) while any of them lives, giving up after 100
// when all that live sit in native calls; true when none is left, with the share freed.
bool vm_workers_stop(Vm *root);
// Ends the process at once with the code, after flushing the C streams.
[[noreturn]] void vm_exit_now(int code);
// How an error on a thread the program's caller does not wait for ends the process: a trap
// is reported and ends it with 101, a plain error with "vm error: %s" and 255.
[[noreturn]] void vm_thread_error_exit(Vm *vm);
