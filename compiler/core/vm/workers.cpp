// Worker threads of a Vm family: the share, the clones and their threads, and the stop
// handshake with destruction. A stopped worker never ends its thread from inside VM code: it
// is left with the stop error, unwinds every loop down to its thread routine and returns from
// there, so no frame of C++ or of native code is skipped.
#include "vm/workers.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "vm/callbacks.h"
#include "vm/ffi.h"
#include "vm/frames.h"
#include "vm/loop.h"
#include "vm/memory.h"
#include "vm/native_os.h"

const char kVmStopped[] = "the vm is being destroyed";

namespace {

thread_local Vm *g_vm_worker;

struct VmWorkerStart {
    Vm *clone;  // the worker's clone
    u32 fn;     // the function it runs
    u64 arg;    // its one argument
};

bool stop_requested(VmWorkerShare *share) {
    return std::atomic_ref<i32>(share->stop).load(std::memory_order_acquire) != 0;
}

void worker_thread(void *p) {
    VmWorkerStart start = *static_cast<VmWorkerStart *>(p);
    std::free(p);
    Vm *clone = start.clone;
    VmWorkerShare *share = clone->root->worker_share;
    g_vm_worker = clone;
    exec_fn(clone, start.fn, &start.arg, 1);
    if (clone->error && !stop_requested(share)) vm_thread_error_exit(clone);
    g_vm_worker = nullptr;
    vm_worker_free(clone);
    // The last touch of the share: a destroyer that sees no live worker may free it.
    share->live_workers.fetch_sub(1);
}

}  // namespace

bool vm_threads_allowed(const Vm *vm) {
    const Vm *root = vm->root;
    return root->threads_allowed && root->worker_share && !root->host_call && !root->host_user && !root->ct_call &&
           !root->call_gate && !root->checked;
}

Vm *vm_current_worker() { return g_vm_worker; }

void vm_set_current_worker(Vm *clone) { g_vm_worker = clone; }

std::atomic<i64> *vm_in_native_counter(Vm *vm) {
    return vm->root != vm ? &vm->root->worker_share->in_native : nullptr;
}

bool vm_worker_should_stop(Vm *vm) {
    if (vm->root == vm || !stop_requested(vm->root->worker_share)) return false;
    vm->error = kVmStopped;
    vm->trapped = 0;
    vm->test_catch_armed = 0;
    return true;
}

Vm *vm_worker_clone(Vm *root) {
    // A family with threads has no host allocator: clones live on the C heap. Only what stays
    // fixed while the root runs is taken from it (another thread may be running the root),
    // everything of a run starts afresh.
    auto *c = static_cast<Vm *>(std::calloc(1, sizeof(Vm)));
    if (!c) return nullptr;
    c->program = root->program;
    c->globals = root->globals;
    c->global_count = root->global_count;
    c->argv = root->argv;
    c->argc = root->argc;
    c->prepared = std::atomic_ref<VmPreparedFn *>(root->prepared).load(std::memory_order_acquire);
    c->optimize = root->optimize;
    c->frame_budget = u64(64) << 20;
    c->live_allocs = root->live_allocs;
    c->total_allocs = root->total_allocs;
    c->comptime = root->comptime;
    c->check_countdown = 256;
    c->depth_limit = root->depth_limit;
    c->memory_limit = root->memory_limit;
    c->string_limit = root->string_limit;
    c->root = root;
    c->threads_allowed = root->threads_allowed;
    c->native_ok = root->native_ok;
    c->libs = root->libs;
    c->extern_addrs = root->extern_addrs;
    c->fn_plans = root->fn_plans;
    c->sig_plans = root->sig_plans;
    c->worker_share = root->worker_share;
    c->stop_word = &root->worker_share->stop;
    return c;
}

void vm_worker_free(Vm *clone) {
    vm_free_stack(clone);
    vm_own_free(clone, clone->trace, u64(clone->trace_capacity) * sizeof(VmTraceRow));
    vm_ffi_free(clone);
    std::free(clone);
}

bool vm_worker_spawn(Vm *vm, u64 fn_ptr, u64 arg, i64 *result) {
    if (!vm_threads_allowed(vm)) return false;
    Vm *root = vm->root;
    u32 fn;
    if (!vm_cb_bound_fn(fn_ptr, root, &fn)) return false;
    *result = -1;
    VmWorkerShare *share = root->worker_share;
    if (!std::atomic_ref<VmPreparedFn *>(root->prepared).load(std::memory_order_acquire) || stop_requested(share)) return true;
    Vm *clone = vm_worker_clone(root);
    auto *start = static_cast<VmWorkerStart *>(std::malloc(sizeof(VmWorkerStart)));
    if (!clone || !start) {
        if (clone) vm_worker_free(clone);
        std::free(start);
        return true;
    }
    *start = VmWorkerStart{clone, fn, arg};
    share->live_workers.fetch_add(1);
    if (!vm_os_thread_start(worker_thread, start)) {
        share->live_workers.fetch_sub(1);
        vm_worker_free(clone);
        std::free(start);
        return true;
    }
    *result = 0;
    return true;
}

bool vm_share_make(Vm *root) {
    root->worker_share = new (std::nothrow) VmWorkerShare();
    return root->worker_share != nullptr;
}

bool vm_workers_stop(Vm *root) {
    VmWorkerShare *share = root->worker_share;
    {
        // Under the pool's lock, so that a callback that has not yet pinned the Vm finds its
        // slot free, and one that has is counted among the live workers.
        std::unique_lock<std::shared_mutex> lock(vm_cb_lock());
        vm_cb_release_held(root);
        if (share) std::atomic_ref<i32>(share->stop).exchange(1);
    }
    if (!share) return true;
    // A worker in native code may be blocked there for good, or only passing through a short
    // call (a worker that has just unlocked its last lock on its way out): those get a tenth of
    // a second, the others two.
    for (int i = 0; i < 2000 && share->live_workers.load() > 0; i++) {
        if (i >= 100 && share->live_workers.load() <= share->in_native.load()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (share->live_workers.load() > 0) return false;
    delete share;
    root->worker_share = nullptr;
    return true;
}

void vm_exit_now(int code) {
    std::fflush(nullptr);
    std::_Exit(code);
}

void vm_thread_error_exit(Vm *vm) {
    std::fflush(stdout);
    if (vm->trapped) {
        vm_report_trap(vm, vm->error);
        vm_exit_now(101);
    }
    std::fprintf(stderr, "vm error: %s\n", vm->error);
    vm_exit_now(255);
}
