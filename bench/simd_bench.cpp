// A u32x4 sum over 1e7 elements in the virtual machine beside the same sum as a scalar loop:
// both programs add the elements 0 .. 1e7-1 (wrapping) and are compiled and run the way
// `vesk run` does; the ratio is the scalar loop's time over the vector loop's (goal: 2 or more).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/cmd_run.h"
#include "cli/load.h"
#include "front/arena.h"
#include "vm/vm.h"

namespace {

constexpr const char *kVector = R"(fn main() -> i32 {
    var acc = @splat(u32x4, 0);
    var v: u32x4 = [0, 1, 2, 3];
    let four = @splat(u32x4, 4);
    var i = 0;
    while (i < 2500000) {
        acc += v;
        v += four;
        i += 1;
    }
    let s = acc[0] + acc[1] + acc[2] + acc[3];
    if (s == 2280707264) { return 0; }
    return 1;
}
)";

constexpr const char *kScalar = R"(fn main() -> i32 {
    var s: u32 = 0;
    var i: u32 = 0;
    while (i < 10000000) {
        s += i;
        i += 1;
    }
    if (s == 2280707264) { return 0; }
    return 1;
}
)";

// Seconds of the best of three runs; negative when the program does not compile or run right.
double run(const char *source, const char *name) {
    std::string path = std::string("/tmp/vesk_simd_bench_") + name + ".vesk";
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return -1;
    std::fputs(source, f);
    std::fclose(f);
    Arena *arena = nullptr;
    char *text = nullptr;
    TacModule *m = compile_for_run(path.c_str(), &arena, &text, false);
    double best = -1;
    for (int rep = 0; m && rep < 3; rep++) {
        VmOptions options{};
        Vm *vm = vesk_vm_create(m, &options);
        if (!vm) break;
        auto t0 = std::chrono::steady_clock::now();
        i64 status = vesk_vm_main(vm);
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        vesk_vm_destroy(vm);
        if (status != 0) {
            best = -1;
            break;
        }
        if (best < 0 || s < best) best = s;
    }
    forget_loaded_source();
    if (arena) vesk_arena_destroy(arena);
    std::free(text);
    std::remove(path.c_str());
    return best;
}

}  // namespace

int main() {
    double vec = run(kVector, "vector");
    double scalar = run(kScalar, "scalar");
    if (vec <= 0 || scalar <= 0) {
        std::fprintf(stderr, "simd_bench: a program did not compile or gave the wrong sum\n");
        return 1;
    }
    std::printf("u32x4 sum of 1e7 elements: vector loop %.3f s, scalar loop %.3f s, ratio %.2fx (goal >= 2)\n", vec, scalar,
                scalar / vec);
    return 0;
}
