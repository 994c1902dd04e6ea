// Extern calls: a function without blocks is decided in a fixed order: the address resolved
// before, the embedding host, the compile-time intrinsics, the runtime memory a compile-time or
// embedded run serves itself, the runtime functions the VM answers itself, a library function
// (a trap in an embedded run that may load none), and the test-support functions of the test
// runner.
#include <cstdio>
#include <cstring>

#include "vm/ffi.h"
#include "vm/hot.h"
#include "vm/libraries.h"
#include "vm/loop.h"
#include "vm/memory.h"
#include "vm/workers.h"

namespace {

bool is(const char *s, u32 len, const char *text) {
    u32 n = u32(std::strlen(text));
    return s && len == n && std::memcmp(s, text, n) == 0;
}

// Writes a test-support line on standard output after what the C stream holds.
void test_line(const char *text, int n, u32 cap) {
    if (n < 0) return;
    u32 len = u32(n) < cap ? u32(n) : cap - 1;
    std::fflush(stdout);
    std::fwrite(text, 1, len, stdout);
    std::fflush(stdout);
}

// A string value {text pointer, length} as the test-support functions read it.
void string_arg(u64 value, const char **text, int *len) {
    const u64 *s = reinterpret_cast<const u64 *>(value);
    *text = s ? reinterpret_cast<const char *>(s[0]) : "";
    *len = s && s[0] ? int(u32(s[1])) : 0;
}

u64 test_support(Vm *vm, const TacFn *fn, const u64 *args, u32 argc) {
    const char *name = fn->name;
    u32 len = fn->name_len;
    char line[1100];
    if (is(name, len, "__vkt_at") && argc >= 1) {
        const char *where = args[0] ? reinterpret_cast<const char *>(args[0]) : "?";
        test_line(line, std::snprintf(line, sizeof line, "      at %s\n", where), sizeof line);
    } else if (is(name, len, "__vkt_fail") && argc >= 1) {
        const char *text;
        int n;
        string_arg(args[0], &text, &n);
        test_line(line, std::snprintf(line, 1024, "\n    FAIL: %.*s\n", n, text), 1024);
    } else if (is(name, len, "__vkt_abort")) {
        vm->test_catch_armed = vm->test_caught = 0;
        vm->test_failure_reported = 1;
        vm_set_error(vm, "test failed");
    } else if (is(name, len, "__vkt_trap_begin")) {
        vm->test_catch_armed = 1;
        vm->test_caught = 0;
        vm->test_catch_depth = vm->depth;
        vm->test_catch_at = SrcPos{};
        if (vm->depth) {
            const VmFrame *caller = vm->frames[vm->depth - 1];
            vm->test_catch_position = caller->pos;
            // The frame's position is the instruction after the call that armed the catch.
            if (caller->pos && caller->pos <= caller->pf->count) vm->test_catch_at = caller->pf->code[caller->pos - 1].pos;
        }
    } else if (is(name, len, "__vkt_trap_end")) {
        u64 caught = vm->test_caught;
        vm->test_catch_armed = vm->test_caught = 0;
        return caught;
    } else if (is(name, len, "__vkt_assert_fail") && argc >= 1) {
        const char *text = args[0] ? reinterpret_cast<const char *>(args[0]) : "";
        test_line(line, std::snprintf(line, 1024, "\n    assertion failed: %s\n", text), 1024);
    } else if (is(name, len, "__vkt_assert_fail_cmp") && argc >= 3) {
        const char *text = args[0] ? reinterpret_cast<const char *>(args[0]) : "";
        test_line(line,
                  std::snprintf(line, 1024, "\n    assertion failed: %s\n      expected: %lld\n           got: %lld\n", text,
                                static_cast<long long>(args[2]), static_cast<long long>(args[1])),
                  1024);
    } else if (is(name, len, "__vkt_assert_err_fail") && argc >= 3) {
        const char *text = args[0] ? reinterpret_cast<const char *>(args[0]) : "";
        const char *expected = args[1] ? reinterpret_cast<const char *>(args[1]) : "";
        const char *got;
        int n;
        string_arg(args[2], &got, &n);
        test_line(line,
                  std::snprintf(line, 1024, "\n    assertion failed: @assert_err(%s)\n      expected: %s\n           got: %.*s\n", text,
                                expected, n, got),
                  1024);
    }
    return 0;
}

// The runtime's allocate and free, served from the Vm's own accounted memory in a
// compile-time or embedded run.
u64 comptime_memory(Vm *vm, const TacFn *fn, const u64 *args, u32 argc, bool *handled) {
    *handled = true;
    if (is(fn->name, fn->name_len, "__veskrt_alloc")) {
        u64 size = argc ? args[0] : 0;
        if (size > (u64(1) << 48)) return 0;
        void *p = vm_alloc(vm, size, true);
        if (!p) return 0;
        if (!vm_mem_take(vm, p, SrcPos{})) {
            vm_dealloc(vm, p);
            return 0;
        }
        return u64(reinterpret_cast<uintptr_t>(p));
    }
    if (is(fn->name, fn->name_len, "__veskrt_free")) {
        // Freeing what the machine does not hold (freed before, or never handed out) is
        // refused, as the free instruction refuses it.
        if (argc && args[0] && !vm_release_program_block(vm, reinterpret_cast<void *>(args[0])))
            vm_set_error(vm, "release of a block the program does not hold");
        return 0;
    }
    *handled = false;
    return 0;
}

}  // namespace

u64 call_extern(Vm *vm, const TacFn *fn, const u64 *args, u32 argc, const u32 *kinds, void *result, u32 result_size) {
    Vm *root = vm->root;
    u32 index = u32(fn - vm->program->fns);
    if (root->extern_addrs) {
        u64 address = std::atomic_ref<u64>(root->extern_addrs[index]).load(std::memory_order_acquire);
        if (address) return call_extern_proc(vm, fn, address, args, argc, kinds, result, result_size);
    }
    const char *lib = fn->link_lib;
    u32 lib_len = lib ? fn->link_lib_len : 0;
    if (vm->host_call && lib_len > 8 && std::memcmp(lib, "__host__", 8) == 0)
        return vm->host_call(vm, index, args, kinds, argc, result);
    if (is(lib, lib_len, "__ct__")) {
        if (vm->ct_call) return vm->ct_call(vm, index, args, kinds, argc, result);
        std::fprintf(stderr, "vm: '%.*s' is a compile-time intrinsic, called outside compile-time execution\n",
                     int(fn->name ? fn->name_len : 0), fn->name ? fn->name : "");
        vm_set_error(vm, "compile-time intrinsic called at run time");
        return 0;
    }
    if (vm->sandbox && is(lib, lib_len, "veskrt100")) {
        bool handled;
        u64 v = comptime_memory(vm, fn, args, argc, &handled);
        if (handled) return v;
    }
    const char *name = fn->name;
    u32 len = fn->name_len;
    bool cache = true;
    if (lib_len) {
        // The runtime functions the VM answers itself, whatever library the extern names.
        if (is(name, len, "__veskrt_args_count")) return vm->argc;
        if (is(name, len, "__veskrt_arg_get")) {
            u32 i = argc ? u32(args[0]) : 0;
            return vm->argv && i < vm->argc ? u64(reinterpret_cast<uintptr_t>(vm->argv[i])) : 0;
        }
        // Threads are there exactly when workers are: the bridge's own answer is always 1, and
        // a program run here has its bridge compiled in, with no library to ask.
        if (is(name, len, "__veskrt_threads")) return vm_threads_allowed(vm) ? 1 : 0;
        if (is(name, len, "__veskrt_thread_spawn") && argc >= 2) {
            i64 started = -1;
            if (vm_worker_spawn(vm, args[0], args[1], &started)) return u64(started);
            cache = false;
        }
        // 1 a reload was applied, 0 not, -1 without hot reload.
        if (is(name, len, "__veskrt_hot_poll")) return vm->hot ? u64(vm_hot_poll(vm) ? 1 : 0) : ~u64(0);
        if (is(name, len, "__veskrt_on_vesk_thread")) return 1;
        // An embedded script without native code has none: the call traps where it stands.
        if (vm->sandbox && !vm->comptime && !root->native_ok) {
            char text[320];
            std::snprintf(text, sizeof text, "%.*s is not available in this context", int(len > 255 ? 255 : len), name);
            vm_set_trap(vm, text, vm->depth ? vesk_vm_frame_loc(vm, vm->frames[vm->depth - 1]) : SrcPos{}, VM_TRAP_PLAIN);
            return 0;
        }
        u64 address;
        if (!vm_library_resolve(vm, fn, &address)) return 0;
        if (cache && root->extern_addrs) std::atomic_ref<u64>(root->extern_addrs[index]).store(address, std::memory_order_release);
        return call_extern_proc(vm, fn, address, args, argc, kinds, result, result_size);
    }
    if (len > 6 && std::memcmp(name, "__vkt_", 6) == 0) return test_support(vm, fn, args, argc);
    std::fprintf(stderr, "vm: unresolved extern '%.*s' (no @link directive)\n", int(len), name ? name : "");
    vm_set_error(vm, "unresolved extern");
    return 0;
}
