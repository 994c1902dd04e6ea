// The Vm's life: the process-wide defaults, creation over a program, the program's globals,
// reset and destruction, and the entries that run code and report how a run ended.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "tac/dce.h"
#include "vm/callbacks.h"
#include "vm/faults.h"
#include "vm/ffi.h"
#include "vm/frames.h"
#include "vm/hot.h"
#include "vm/libraries.h"
#include "vm/loop.h"
#include "vm/memory.h"
#include "vm/sandbox.h"
#include "vm/workers.h"

namespace {

// The defaults of a Vm created without options, set by the front ends before any Vm exists.
char g_default_lib_dir[512];
u32 g_default_lib_dir_len;
char g_default_home_dir[512];
HotDriver *g_default_hot;
u8 g_default_optimize;
i64 g_default_fuel;
const char *const *g_default_args;
u32 g_default_argc;

// The interpreter activations of this thread, innermost first.
struct VmRunning {
    const Vm *root;
    VmRunning *prev;
};
thread_local VmRunning *g_vm_running;

// What a root's stop word reads: never a stop request.
const i32 kNoStop = 0;

void copy_dir(char out[512], const char *text, u64 len) {
    if (!text) len = 0;
    if (len > 511) len = 511;
    if (len) std::memcpy(out, text, len);
    out[len] = 0;
}

bool name_is(const TacFn &fn, const char *text) {
    u64 n = std::strlen(text);
    return fn.name && fn.name_len == n && std::memcmp(fn.name, text, n) == 0;
}

bool name_ends(const TacGlobal &g, const char *suffix) {
    u64 n = std::strlen(suffix);
    return g.name && g.name_len >= n && std::memcmp(g.name + g.name_len - n, suffix, n) == 0;
}

void free_globals(Vm *vm) {
    const TacModule *m = vm->program;
    for (u32 i = 0; vm->globals && i < vm->global_count; i++) {
        if (i < m->global_count && m->globals[i].data_size) {
            vm_sandbox_remove(vm, reinterpret_cast<void *>(vm->globals[i]));
            vm_own_free(vm, reinterpret_cast<void *>(vm->globals[i]), m->globals[i].data_size);
        } else {
            vm_sandbox_remove(vm, &vm->globals[i]);
        }
    }
    vm_own_free(vm, vm->globals, u64(vm->global_count ? vm->global_count : 1) * 8);
    vm->globals = nullptr;
    vm->global_count = 0;
}

// One slot per global: its initial value, or the address of its zeroed storage. The storage
// is the Vm's own, which the program cannot free. In a sandbox the storage and the slots of
// scalar globals are the program's memory; the slot holding a storage address is not, so that
// no store of the program's can change what the Vm frees.
bool make_globals(Vm *vm) {
    TacModule *m = vm->program;
    tac_module_apply_str_relocs(m);
    vm->global_count = m->global_count;
    vm->globals = static_cast<u64 *>(vm_own_alloc(vm, u64(m->global_count ? m->global_count : 1) * 8, true));
    if (!vm->globals) {
        vm->global_count = 0;
        return false;
    }
    for (u32 i = 0; i < m->global_count; i++) {
        const TacGlobal &g = m->globals[i];
        if (!g.data_size) {
            vm->globals[i] = u64(g.init);
            if (!vm_sandbox_add(vm, &vm->globals[i], 8, true)) {
                vm->global_count = i;
                return false;
            }
            continue;
        }
        void *p = vm_own_alloc(vm, g.data_size, true);
        if (p && !vm_sandbox_add(vm, p, g.data_size, true)) {
            vm_own_free(vm, p, g.data_size);
            p = nullptr;
        }
        if (!p) {
            // The slots after it hold no storage the Vm would free.
            for (u32 j = i; j < m->global_count; j++) vm->globals[j] = 0;
            vm->global_count = i;
            return false;
        }
        vm->globals[i] = u64(reinterpret_cast<uintptr_t>(p));
    }
    return true;
}

void find_counters(Vm *vm) {
    const TacModule *m = vm->program;
    vm->live_allocs = vm->total_allocs = nullptr;
    for (u32 i = 0; i < vm->global_count; i++) {
        const TacGlobal &g = m->globals[i];
        if (g.data_size) continue;
        i64 *slot = reinterpret_cast<i64 *>(&vm->globals[i]);
        if (name_ends(g, "__rt_pool_off")) *slot = 1;
        if (name_ends(g, "__rt_total_allocs")) vm->total_allocs = slot;
        if (g.alloc_counter && !vm->live_allocs) vm->live_allocs = slot;
    }
}

// The records of native calls: the library table (without it no library loads), the
// resolved addresses and the cached plans (without them each call resolves and plans again).
bool make_native(Vm *vm) {
    const TacModule *m = vm->program;
    u64 fns = m->fns_count ? m->fns_count : 1, sigs = m->cabi_sig_count ? m->cabi_sig_count : 1;
    vm->libs = static_cast<VmLibraryTable *>(vm_own_alloc(vm, sizeof(VmLibraryTable), true));
    // A reload grows the functions and signatures: what is kept per index is not made.
    if (vm->hot_driver) return vm->libs != nullptr;
    vm->extern_addrs = static_cast<u64 *>(vm_own_alloc(vm, fns * 8, true));
    vm->fn_plans = static_cast<VmPlanEntry **>(vm_own_alloc(vm, fns * sizeof(VmPlanEntry *), true));
    vm->sig_plans = static_cast<VmPlanEntry **>(vm_own_alloc(vm, sigs * sizeof(VmPlanEntry *), true));
    return vm->libs != nullptr;
}

void free_all(Vm *vm) {
    free_globals(vm);
    vm_free_frames(vm);
    if (vm->opt_arena) vesk_arena_destroy(vm->opt_arena);
    delete vm->opt_lock;
    vm->opt_arena = nullptr;
    vm->opt_lock = nullptr;
    vm_own_free(vm, vm->trace, u64(vm->trace_capacity) * sizeof(VmTraceRow));
    vm_release_blocks(vm);
    vm_libraries_free(vm);
    vm_own_free(vm, vm->extern_addrs, u64(vm->program->fns_count ? vm->program->fns_count : 1) * 8);
    vm->extern_addrs = nullptr;
    vm_ffi_free(vm);
    vm_sandbox_free(vm);
}

// An error a callback on a foreign thread left for the Vm's next run ends that run at once.
bool take_foreign_error(Vm *vm) {
    if (!std::atomic_ref<const char *>(vm->foreign_error).load(std::memory_order_acquire)) return false;
    vm_set_error(vm, std::atomic_ref<const char *>(vm->foreign_error).exchange(nullptr, std::memory_order_acq_rel));
    return true;
}

u64 run_loop(Vm *vm, u32 base, VmFrame *top) {
    vm_faults_ready();
    vm->run_nesting++;
    VmRunning entry{vm->root, g_vm_running};
    g_vm_running = &entry;
    u64 v = vm->sandbox   ? vm_loop_sandboxed(vm, base, top)
            : vm->checked ? vm_loop_checked(vm, base, top)
                          : vm_loop_plain(vm, base, top);
    g_vm_running = entry.prev;
    vm->run_nesting--;
    return v;
}

// Runs every function of the name that has blocks, in index order, while no error is set.
void run_named(Vm *vm, const char *name, bool stop_at_error) {
    for (u32 i = 0; i < vm->program->fns_count; i++) {
        if (stop_at_error && vm->error) return;
        const TacFn &fn = vm->program->fns[i];
        if (fn.block_count && name_is(fn, name)) exec_fn(vm, i, nullptr, 0);
    }
}

}  // namespace

void vesk_vm_set_lib_dir(const char *text, u32 len) {
    copy_dir(g_default_lib_dir, text, len);
    g_default_lib_dir_len = text ? (len > 511 ? 511 : len) : 0;
}
void vesk_vm_set_home_dir(const char *text) { copy_dir(g_default_home_dir, text, text ? std::strlen(text) : 0); }
void vesk_vm_set_hot(HotDriver *driver) { g_default_hot = driver; }
void vesk_vm_set_optimize(int on) { g_default_optimize = u8(on); }
void vesk_vm_set_fuel(i64 fuel) { g_default_fuel = fuel > 0 ? fuel : 0; }
void vesk_vm_set_args(const char *const *argv, u32 argc) {
    g_default_args = argv;
    g_default_argc = argc;
}

Vm *vesk_vm_create(TacModule *program, const VmOptions *options) {
    if (!program) return nullptr;
    HotDriver *hot = options ? options->hot : g_default_hot;
    Vm scratch{};
    if (options && options->alloc_fn && options->free_fn) {
        scratch.alloc_fn = options->alloc_fn;
        scratch.free_fn = options->free_fn;
        scratch.alloc_zeroed_fn = options->alloc_zeroed_fn;
        scratch.alloc_user = options->alloc_user;
    }
    Vm *vm = static_cast<Vm *>(vm_own_alloc(&scratch, sizeof(Vm), true));
    if (!vm) return nullptr;
    std::memcpy(vm, &scratch, sizeof(Vm));
    vm->program = program;
    vm->hot_driver = hot;
    vm->root = vm;
    vm->stop_word = &kNoStop;
    vm->native_ok = !options || (options->native && !options->comptime);
    u64 stack = program->stack_size;
    vm->frame_budget = stack > (u64(64) << 20) / 8 ? (stack > (~u64(0)) / 8 ? ~u64(0) : stack * 8) : u64(64) << 20;
    // Under hot reload functions run as the program holds them, so that a reload can replace them.
    vm->optimize = !hot && (options ? options->optimize : g_default_optimize);
    if (const char *opt = std::getenv("VESK_VM_OPT")) {
        if (opt[0] == '1' && !hot) vm->optimize = 1;
        else if (opt[0] == '0') vm->optimize = 0;
    }
    if (vm->optimize) {
        vm->opt_lock = new (std::nothrow) std::mutex;
        if (!vm->opt_lock) vm->optimize = 0;
    }
    i64 fuel;
    if (options) {
        copy_dir(vm->lib_dir, options->lib_dir, options->lib_dir_len);
        copy_dir(vm->home_dir, options->home_dir, options->home_dir ? std::strlen(options->home_dir) : 0);
        vm->argv = options->argv;
        vm->argc = options->argc;
        vm->comptime = options->comptime;
        fuel = options->fuel;
    } else {
        copy_dir(vm->lib_dir, g_default_lib_dir, g_default_lib_dir_len);
        copy_dir(vm->home_dir, g_default_home_dir, std::strlen(g_default_home_dir));
        vm->argv = g_default_args;
        vm->argc = g_default_argc;
        fuel = g_default_fuel;
    }
    vm->check_countdown = 256;
    if (fuel > 0) {
        vm->instruction_limit = fuel;
        vm->checked = 1;
    }
    bool sandboxed = options && (options->comptime || options->sandboxed);
    vm->threads_allowed = !vm->alloc_fn && fuel <= 0 && !sandboxed && !hot;
    if (sandboxed && !vm_sandbox_make(vm)) {
        vesk_vm_destroy(vm);
        return nullptr;
    }
    if (const char *threads = std::getenv("VESK_VM_THREADS"))
        if (threads[0] == '0') vm->threads_allowed = 0;
    if (vm->threads_allowed && !vm_share_make(vm)) vm->threads_allowed = 0;
    if (!make_native(vm) || !make_globals(vm)) {
        vesk_vm_destroy(vm);
        return nullptr;
    }
    find_counters(vm);
    return vm;
}

bool vesk_vm_destroy(Vm *vm) {
    if (!vm) return true;
    // Workers that did not stop keep the Vm, its libraries and its program for the rest of
    // the process; destroying it again later frees it once they have gone.
    if (!vm_workers_stop(vm)) return false;
    free_all(vm);
    vm_hot_destroy(vm, vm->hot);
    vm->hot = nullptr;
    Vm scratch = *vm;
    vm_own_free(&scratch, vm, sizeof(Vm));
    return true;
}

bool vesk_vm_reset(Vm *vm) {
    if (!vm || vm->depth) return false;
    free_globals(vm);
    if (!make_globals(vm)) return false;
    find_counters(vm);
    vm->trap_kind = 0;
    vm->instructions = vm->iterations = 0;
    vm->error = nullptr;
    vm->trapped = vm->test_catch_armed = vm->test_caught = vm->test_failure_reported = 0;
    vm->check_countdown = 256;
    vm->suspended = vm->park_requested = 0;
    vm->trace_taken = 0;
    vm->trace_count = 0;
    vm->frame_bytes = 0;
    return true;
}

u64 *vesk_vm_global_slot(Vm *vm, u32 index) { return vm && index < vm->global_count ? &vm->globals[index] : nullptr; }

SrcPos vesk_vm_frame_loc(const Vm *vm, const VmFrame *frame) {
    (void)vm;
    const VmPreparedFn *pf = frame ? frame->pf : nullptr;
    if (!pf || !pf->ready || frame->pos == 0 || frame->pos > pf->count) return SrcPos{};
    return pf->code[frame->pos - 1].pos;
}

u64 exec_fn(Vm *vm, u32 fn, const u64 *args, u32 argc) {
    if (fn >= vm->program->fns_count) {
        vm_set_error(vm, "call of a function that is not in the program");
        return 0;
    }
    if (take_foreign_error(vm)) return 0;
    const TacFn *t = &vm->program->fns[fn];
    if (!t->block_count) return call_extern(vm, t, args, argc, nullptr, nullptr, 0);
    u32 base = vm->depth;
    VmFrame *top = vm_push_frame(vm, fn, args, argc, nullptr);
    if (!top) return 0;
    return run_loop(vm, base, top);
}

u64 vesk_vm_call(Vm *vm, u32 fn, const u64 *args, u32 argc) { return exec_fn(vm, fn, args, argc); }

u64 vesk_vm_resume(Vm *vm, u32 base_depth) {
    vm->suspended = 0;
    if (take_foreign_error(vm)) return 0;
    if (vm->depth <= base_depth) return 0;
    return run_loop(vm, base_depth, vm->frames[vm->depth - 1]);
}

void vesk_vm_run_inits(Vm *vm) { run_named(vm, "__vesk_init", true); }

void vm_report_trap(Vm *vm, const char *text) {
    std::fflush(stderr);
    std::fputs(text, stderr);
    std::fflush(stderr);
    typedef i64 (*TrapLog)(const char *, i64);
    if (void *log = vm_library_export(vm, "veskrt100", "__veskrt_trap_log"))
        reinterpret_cast<TrapLog>(log)(text, i64(std::strlen(text)));
}

i64 vesk_vm_main(Vm *vm) {
    const TacModule *m = vm->program;
    u32 main = kTacNoIndex;
    for (u32 i = 0; i < m->fns_count && main == kTacNoIndex; i++)
        if (m->fns[i].block_count && name_is(m->fns[i], "main")) main = i;
    if (main == kTacNoIndex) {
        std::fputs("vm: no main function found\n", stderr);
        return -1;
    }
    // From here on every component instance is tracked; without the state the program runs
    // without hot reload.
    if (vm->hot_driver && !vm->hot) vm->hot = vm_hot_create(vm, vm->hot_driver);
    vesk_vm_run_inits(vm);
    u64 result = vm->error ? 0 : exec_fn(vm, main, nullptr, 0);
    if (!vm->error) return i64(result);
    if (!vm->trapped) {
        std::fprintf(stderr, "vm error: %s\n", vm->error);
        return -1;
    }
    vm_report_trap(vm, vm->error);
    if (vm->trap_kind == VM_TRAP_INSTRUCTIONS)
        std::fprintf(stderr, "note: the program spent its fuel of %lld instructions (raise it with vesk run --fuel <n>)\n",
                     static_cast<long long>(vm->instruction_limit));
    return 101;
}

i64 vesk_vm_run_left(TacModule *program, u8 *workers_left) {
    if (workers_left) *workers_left = 0;
    if (!g_default_hot) tac_dce(program, nullptr);
    Vm *vm = vesk_vm_create(program, nullptr);
    if (!vm) {
        // Without hot reload, only memory the host would not give stops a Vm being made (the
        // blocks of the globals above all): the run ends as a trap of memory does.
        if (g_default_hot || !program) return -1;
        std::fflush(stdout);
        std::fputs("trap: out of memory\n", stderr);
        return 101;
    }
    i64 result = vesk_vm_main(vm);
    bool freed = vesk_vm_destroy(vm);
    if (workers_left) *workers_left = !freed;
    return result;
}

i64 vesk_vm_run(TacModule *program) { return vesk_vm_run_left(program, nullptr); }

i64 vesk_vm_test(Vm *vm, i32 setup, u32 test, i32 teardown) {
    const TacModule *m = vm->program;
    if (test >= m->fns_count || !m->fns[test].block_count) return -1;
    run_named(vm, "__vesk_init", false);
    if (setup >= 0 && u32(setup) < m->fns_count) exec_fn(vm, u32(setup), nullptr, 0);
    i64 result = vm->error ? -1 : i64(exec_fn(vm, test, nullptr, 0));
    auto report = [&] {
        if (vm->test_failure_reported) return;
        if (vm->trapped) {
            std::fflush(stdout);
            std::fprintf(stdout, "\n    %s", vm->error);
            std::fflush(stdout);
        } else {
            std::fprintf(stderr, "  vm error: %s\n", vm->error);
        }
        result = -1;
    };
    bool teardown_runs = true;
    if (vm->error) {
        if (vm->test_failure_reported) {
            vm->error = nullptr;
            vm->trapped = 0;
            vm->test_failure_reported = 0;
            result = -1;
        } else {
            report();
            teardown_runs = false;
        }
    }
    if (teardown_runs && teardown >= 0 && u32(teardown) < m->fns_count) {
        exec_fn(vm, u32(teardown), nullptr, 0);
        if (vm->error) report();
    }
    vm->trapped = vm->test_catch_armed = vm->test_caught = vm->test_failure_reported = 0;
    vm->error = nullptr;
    vm_cb_release(vm);
    run_named(vm, "__vesk_fini", false);
    return result;
}

i64 vesk_vm_run_test(TacModule *program, i32 setup, u32 test, i32 teardown) {
    Vm *vm = vesk_vm_create(program, nullptr);
    if (!vm) return -1;
    i64 result = vesk_vm_test(vm, setup, test, teardown);
    vesk_vm_destroy(vm);
    return result;
}

i64 vesk_vm_run_fn(TacModule *program, i32 fn) {
    if (fn < 0) return -1;
    return vesk_vm_run_test(program, -1, u32(fn), -1);
}

void vm_take_trace(Vm *vm) {
    vm->trace_taken = 1;
    vm->trace_count = 0;
    if (vm->depth > vm->trace_capacity) {
        auto *grown = static_cast<VmTraceRow *>(vm_own_resize(vm, vm->trace, u64(vm->trace_capacity) * sizeof(VmTraceRow),
                                                              u64(vm->depth) * sizeof(VmTraceRow)));
        if (!grown) return;
        vm->trace = grown;
        vm->trace_capacity = vm->depth;
    }
    for (u32 i = vm->depth; i-- > 0;) {
        const VmFrame *f = vm->frames[i];
        vm->trace[vm->trace_count++] = VmTraceRow{f->pf->index, vesk_vm_frame_loc(vm, f)};
    }
}

bool vm_runs_on_this_thread(const Vm *root) {
    for (const VmRunning *e = g_vm_running; e; e = e->prev)
        if (e->root == root) return true;
    return false;
}
