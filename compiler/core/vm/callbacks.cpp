// Callbacks from C. A function handed to C gets one of 4096 stubs, bound to it through the
// process-wide pool; native code calling the stub lands in vesk_vm_callback_dispatch, which
// runs the function nested on the Vm's own thread, on the worker's clone on a worker thread,
// or on a clone of its own on a thread the VM did not start (when the function and the Vm
// allow it).
#include "vm/callbacks.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vm/ffi.h"
#include "vm/loop.h"
#include "vm/memory.h"
#include "vm/workers.h"

namespace {

VmCallbackSlot g_cb_slots[kVmCallbackSlots];
std::shared_mutex g_cb_lock;
u32 g_cb_next;  // where the search for a free slot starts

// The text a host adapter's error is handed back in.
thread_local char g_line[512];

const char kOneThread[] = "trap: this VM instance runs on one thread: C called back on another\n";
const char kOneThreadError[] = "this VM instance runs on one thread: C called back on another";

u64 stub_address(u32 slot) { return u64(reinterpret_cast<uintptr_t>(vesk_vm_cb_stubs)) + 16 * u64(slot); }

i32 slot_of(u64 address) {
    u64 base = u64(reinterpret_cast<uintptr_t>(vesk_vm_cb_stubs));
    if (address < base || address >= base + 16 * u64(kVmCallbackSlots) || (address - base) % 16) return -1;
    return i32((address - base) / 16);
}

// A refused callback on a thread the VM did not start, with the pool's lock held (so the Vm
// stays alive): vesk run ends the process with the trap; an embedding host's Vm keeps the
// error for its next run, and C gets zeros.
void refuse_foreign(Vm *vm, const char *trap) {
    if (vm->native_ok) {
        std::fflush(stdout);
        vm_report_trap(vm, trap);
        vm_exit_now(101);
    }
    const char *none = nullptr;
    std::atomic_ref<const char *>(vm->foreign_error).compare_exchange_strong(none, kOneThreadError, std::memory_order_release);
}

// The C argument in a register or on the caller's stack, as the first 8 bytes of its piece.
u64 piece_word(const FfiBlock *b, const CabiPiece &p) {
    if (p.class_ == CABI_FLOAT_REG) return b->float_args[p.reg & 7];
    if (p.class_ == CABI_INT_REG) return b->int_args[p.reg & 7];
    u64 w = 0;
    std::memcpy(&w, b->stack_args + p.stack_off, p.size < 8 ? p.size : 8);
    return w;
}

}  // namespace

std::shared_mutex &vm_cb_lock() { return g_cb_lock; }

u64 vm_cb_address(Vm *vm, u32 fn) {
    Vm *root = vm->root;
    u32 count = root->program->fns_count;
    if (fn >= count) return 0;
    std::unique_lock<std::shared_mutex> lock(g_cb_lock);
    if (!root->cb_slot_of_fn) {
        root->cb_slot_of_fn = static_cast<i32 *>(vm_own_alloc(root, u64(count) * sizeof(i32), false));
        if (!root->cb_slot_of_fn) return 0;
        for (u32 i = 0; i < count; i++) root->cb_slot_of_fn[i] = -1;
        root->cb_slot_count = count;
    }
    if (fn >= root->cb_slot_count) return 0;
    if (root->cb_slot_of_fn[fn] >= 0) return stub_address(u32(root->cb_slot_of_fn[fn]));
    for (u32 k = 0; k < kVmCallbackSlots; k++) {
        u32 s = (g_cb_next + k) % kVmCallbackSlots;
        if (g_cb_slots[s].in_use) continue;
        g_cb_slots[s] = VmCallbackSlot{root, fn, 1};
        root->cb_slot_of_fn[fn] = i32(s);
        g_cb_next = (s + 1) % kVmCallbackSlots;
        return stub_address(s);
    }
    return 0;
}

bool vm_cb_bound_fn(u64 address, const Vm *root, u32 *fn) {
    i32 s = slot_of(address);
    if (s < 0) return false;
    std::shared_lock<std::shared_mutex> lock(g_cb_lock);
    const VmCallbackSlot &slot = g_cb_slots[s];
    if (!slot.in_use || slot.vm != root) return false;
    *fn = slot.fn;
    return true;
}

void vm_cb_release_held(Vm *root) {
    if (!root->cb_slot_of_fn) return;
    for (u32 i = 0; i < root->cb_slot_count; i++) {
        i32 s = root->cb_slot_of_fn[i];
        if (s >= 0 && g_cb_slots[s].vm == root) g_cb_slots[s] = VmCallbackSlot{};
    }
    vm_own_free(root, root->cb_slot_of_fn, u64(root->cb_slot_count) * sizeof(i32));
    root->cb_slot_of_fn = nullptr;
    root->cb_slot_count = 0;
}

void vm_cb_release(Vm *root) {
    std::unique_lock<std::shared_mutex> lock(g_cb_lock);
    vm_cb_release_held(root);
}

// Converts the C arguments, runs the function and converts its result back.
static void vm_callback_run(Vm *vm, u32 fn, FfiBlock *b) {
    if (vm->error) return;
    const TacFn *t = &vm->program->fns[fn];
    const CabiSig *sig = t->cabi;
    if (!sig) return;
    Vm *root = vm->root;
    CabiPlan scratch;
    const CabiPlan *plan = vm_ffi_plan(sig, false, nullptr, sig->params, root->fn_plans ? &root->fn_plans[fn] : nullptr, &scratch);
    if (!plan) return;
    u64 staging_size = 16;
    for (u32 i = 0; i < plan->argc; i++)
        if (plan->args[i].mode == CABI_BY_VALUE) staging_size += (u64(plan->args[i].size) + 15) & ~u64(15);
    alignas(16) u8 local[1024];
    u8 *staging = staging_size <= sizeof local ? local : static_cast<u8 *>(std::malloc(staging_size));
    if (!staging) return;
    std::memset(staging, 0, staging_size);
    u64 values[kCabiMaxArgs] = {};
    u64 off = 0;
    for (u32 i = 0; i < plan->argc; i++) {
        const CabiArgPlan &a = plan->args[i];
        if (!a.piece_count) continue;
        if (a.mode == CABI_BY_VALUE) {
            if (a.piece_count == 1 && a.pieces[0].class_ == CABI_STACK) {
                // The aggregate lies on the caller's stack: used in place.
                values[i] = u64(reinterpret_cast<uintptr_t>(b->stack_args + a.pieces[0].stack_off));
                continue;
            }
            for (u32 k = 0; k < a.piece_count; k++) {
                const CabiPiece &p = a.pieces[k];
                u64 w = piece_word(b, p);
                std::memcpy(staging + off + p.value_off, &w, p.size < 8 ? p.size : 8);
            }
            values[i] = u64(reinterpret_cast<uintptr_t>(staging + off));
            off += (u64(a.size) + 15) & ~u64(15);
        } else {
            u64 w = piece_word(b, a.pieces[0]);
            values[i] = a.mode == CABI_BY_REF ? w : a.kind == RT_F32 ? u64(u32(w)) : u64(vm_extend_narrow(w, a.kind));
        }
    }
    u64 r = exec_fn(vm, fn, values, plan->argc);
    if (vm->error && t->host_adapter && sig->params >= 2) {
        // A host adapter hands its error back to its native caller, and the Vm stays usable.
        std::snprintf(g_line, sizeof g_line, "%s", vm->error);
        if (u64 *record = reinterpret_cast<u64 *>(values[1])) {
            record[6] = 1;
            record[7] = u64(reinterpret_cast<uintptr_t>(g_line));
        }
        vm->error = nullptr;
        vm->trapped = 0;
        vm->trace_taken = 0;
    }
    if (staging != local) std::free(staging);
    if (vm->error) return;
    switch (plan->ret_mode) {
    case CABI_RET_SCALAR:
        if (plan->ret_pieces[0].class_ == CABI_FLOAT_REG) b->ret_xmm0 = plan->ret_kind == RT_F32 ? u64(u32(r)) : r;
        else b->ret_rax = u64(vm_extend_narrow(r, plan->ret_kind));
        break;
    case CABI_RET_PIECES:
        if (!r) break;
        for (u32 k = 0; k < plan->ret_piece_count; k++) {
            const CabiPiece &p = plan->ret_pieces[k];
            u64 *to = p.class_ == CABI_FLOAT_REG ? (p.reg & 1 ? &b->ret_xmm1 : &b->ret_xmm0) : (p.reg & 1 ? &b->ret_rdx : &b->ret_rax);
            std::memcpy(to, reinterpret_cast<const u8 *>(r) + p.value_off, p.size < 8 ? p.size : 8);
        }
        break;
    case CABI_RET_MEMORY: {
        void *to = plan->ret_indirect ? b->result_addr : reinterpret_cast<void *>(b->int_args[0]);
        if (!r || !to) break;
        std::memcpy(to, reinterpret_cast<const void *>(r), plan->ret_size);
        b->ret_rax = u64(reinterpret_cast<uintptr_t>(to));
        break;
    }
    default: break;
    }
}

extern "C" void vesk_vm_callback_dispatch(u64 slot, FfiBlock *b) {
    b->ret_rax = b->ret_rdx = b->ret_xmm0 = b->ret_xmm1 = 0;
    b->reserved[0] = b->reserved[1] = 0;
    if (slot >= kVmCallbackSlots) return;
    Vm *worker = vm_current_worker();
    Vm *vm;
    u32 fn;
    {
        std::shared_lock<std::shared_mutex> lock(g_cb_lock);
        const VmCallbackSlot &s = g_cb_slots[slot];
        if (!s.in_use) return;
        vm = s.vm;
        fn = s.fn;
        if (worker && worker->root == vm) {
            lock.unlock();
            // The worker is back in the VM while the callback runs.
            std::atomic<i64> &in_native = vm->worker_share->in_native;
            in_native.fetch_sub(1);
            if (!vm_worker_should_stop(worker)) vm_callback_run(worker, fn, b);
            in_native.fetch_add(1);
            return;
        }
        if (vm_runs_on_this_thread(vm)) {
            lock.unlock();
            vm_callback_run(vm, fn, b);
            return;
        }
        // A thread the VM did not start. The Vm is pinned (counted among its live workers)
        // before the pool's lock is released, so that its destruction waits for the callback.
        const TacFn &t = vm->program->fns[fn];
        if (!t.any_thread) {
            const char *name = t.name ? t.name : "";
            u32 len = t.name ? t.name_len : 0;
            if (len >= 8 && std::memcmp(name, "__cabi$", 7) == 0) name += 7, len -= 7;
            char refusal[300];
            int n = std::snprintf(refusal, sizeof refusal, "trap: C called '%.*s' on a thread vesk did not start (mark it @any_thread)\n",
                                  int(len), name);
            if (n < 0 || size_t(n) >= sizeof refusal) {
                refusal[298] = '\n';
                refusal[299] = 0;
            }
            return refuse_foreign(vm, refusal);
        }
        if (!vm_threads_allowed(vm)) return refuse_foreign(vm, kOneThread);
        if (std::atomic_ref<i32>(vm->worker_share->stop).load(std::memory_order_acquire)) return;
        vm->worker_share->live_workers.fetch_add(1);
    }
    VmWorkerShare *share = vm->worker_share;
    Vm *clone = vm_worker_clone(vm);
    if (!clone) {
        share->live_workers.fetch_sub(1);
        std::fflush(stdout);
        vm_report_trap(vm, "trap: out of memory\n");
        vm_exit_now(101);
    }
    Vm *saved = worker;
    vm_set_current_worker(clone);
    vm_callback_run(clone, fn, b);
    if (clone->error && clone->error != kVmStopped) vm_thread_error_exit(clone);
    vm_set_current_worker(saved);
    vm_worker_free(clone);
    share->live_workers.fetch_sub(1);
}
