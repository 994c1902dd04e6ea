// Foreign calls: a VM program calling a trivial C function of a shared library (t_add of the
// test library) in a loop, and vm_ffi_call calling it from a C++ loop, against libffi calling
// the same function with a prepared call interface, in the same run. Each figure is the best
// of five runs of 2e6 calls; a ratio is calls per second over libffi's, so above 1 means
// faster than libffi. The program's figure includes the interpreter's loop around the call (a
// compare, a branch, an add, the staged arguments, the extern's dispatch).
//   ffi_bench
#include <ffi.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tac_read.h"
#include "vm/ffi.h"
#include "vm/vm.h"

extern "C" int64_t t_add(int64_t a, int64_t b);

namespace {

constexpr u64 kCalls = 2000000;
constexpr int kRuns = 5;

// main(n): acc = t_add(acc, 1) n times; returns acc.
const char *const kLoop = R"(tac-full 1
functions
fn 0 "t_add"
  link_lib "vesk_bench_ffi"
  layout params=2 regs=2 ret=i64
  cabi params=2 variadic=0
    ret kind=i64 size=8 align=8 leaves=0
    param 0 kind=i64 size=8 align=8 leaves=0
    param 1 kind=i64 size=8 align=8 leaves=0
fn 1 "main"
  layout params=1 regs=5 ret=i64
  reg_types i64 i64 i64 i64 bool
  block 0
    const_int d=1 a=#0
    const_int d=2 a=#0
    const_int d=3 a=#1
    jump a=#1
  block 1
    cmp_lt d=4 a=r1 b=r0
    branch a=r4 b=#2 x=3
  block 2
    arg a=r2 b=#0
    arg a=r3 b=#1
    call d=2 a=#0 x=2
    add d=1 a=r1 b=r3
    jump a=#1
  block 3
    ret a=r2
end
)";

double now() {
    using clock = std::chrono::steady_clock;
    return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
}

// The directory of the running program, where the library lies.
std::string own_dir(const char *argv0) {
    std::string p = argv0;
    size_t at = p.find_last_of('/');
    return at == std::string::npos ? std::string(".") : p.substr(0, at);
}

}  // namespace

int main(int, char **argv) {
    Arena *arena = vesk_arena_create(0);
    TacModule *m = nullptr;
    TacReadError err{};
    if (!tac_read_full(arena, kLoop, std::strlen(kLoop), &m, &err)) {
        std::fprintf(stderr, "ffi_bench: line %u: %s\n", err.line, err.message);
        return 1;
    }
    std::string home = own_dir(argv[0]);
    vesk_vm_set_home_dir(home.c_str());
    Vm *vm = vesk_vm_create(m, nullptr);
    double vm_best = 1e30;
    u64 n = kCalls, got = 0;
    for (int r = 0; r < kRuns; r++) {
        double t0 = now();
        got = vesk_vm_call(vm, 1, &n, 1);
        double t = now() - t0;
        if (vm->error) {
            std::fprintf(stderr, "ffi_bench: the VM failed: %s\n", vm->error);
            return 1;
        }
        if (t < vm_best) vm_best = t;
    }

    // The call machinery alone: vm_ffi_call with the plan the extern keeps, as a call of the
    // program makes it, without the interpreter around it.
    CabiType i64_type{RT_I64, 8, 8, 0, nullptr};
    CabiType params[2] = {i64_type, i64_type};
    CabiSig sig{2, params, i64_type, 0};
    VmPlanEntry *plan = nullptr;
    u64 target = u64(reinterpret_cast<uintptr_t>(t_add));
    u32 kinds[2] = {RT_I64, RT_I64};
    alignas(16) u8 area[32];
    double call_best = 1e30;
    u64 sum = 0;
    for (int r = 0; r < kRuns; r++) {
        sum = 0;
        double t0 = now();
        for (u64 i = 0; i < kCalls; i++) {
            u64 values[2] = {sum, 1};
            vm_ffi_call(target, &sig, values, kinds, 2, area, sizeof area, &sum, nullptr, &plan, vm);
        }
        double t = now() - t0;
        if (t < call_best) call_best = t;
    }
    std::free(plan);
    vesk_vm_destroy(vm);

    ffi_cif cif;
    ffi_type *types[2] = {&ffi_type_sint64, &ffi_type_sint64};
    ffi_prep_cif(&cif, FFI_DEFAULT_ABI, 2, &ffi_type_sint64, types);
    double ffi_best = 1e30;
    int64_t acc = 0;
    for (int r = 0; r < kRuns; r++) {
        acc = 0;
        int64_t one = 1;
        void *args[2] = {&acc, &one};
        ffi_arg ret;
        double t0 = now();
        for (u64 i = 0; i < kCalls; i++) {
            ffi_call(&cif, FFI_FN(t_add), &ret, args);
            acc = int64_t(ret);
        }
        double t = now() - t0;
        if (t < ffi_best) ffi_best = t;
    }
    if (u64(acc) != got || sum != got) {
        std::fprintf(stderr, "ffi_bench: the results differ: VM %" PRIu64 ", vm_ffi_call %" PRIu64 ", libffi %" PRId64 "\n",
                     got, sum, acc);
        return 1;
    }
    double vm_rate = double(kCalls) / vm_best, call_rate = double(kCalls) / call_best, ffi_rate = double(kCalls) / ffi_best;
    std::printf("foreign calls of t_add(i64, i64) -> i64, %" PRIu64 " calls, best of %d\n", kCalls, kRuns);
    std::printf("  VM program     %8.1f M calls/s  (%.1f ns a call)\n", vm_rate / 1e6, 1e9 / vm_rate);
    std::printf("  vm_ffi_call    %8.1f M calls/s  (%.1f ns a call)\n", call_rate / 1e6, 1e9 / call_rate);
    std::printf("  libffi         %8.1f M calls/s  (%.1f ns a call)\n", ffi_rate / 1e6, 1e9 / ffi_rate);
    std::printf("  ratio VM / libffi: %.2fx\n", vm_rate / ffi_rate);
    std::printf("  ratio vm_ffi_call / libffi: %.2fx\n", call_rate / ffi_rate);
    vesk_arena_destroy(arena);
    return 0;
}
