// A loop in the virtual machine that appends 100k and then 1M pieces to one string (`t = t +
// ...` grows t in place), compiled and run the way `vesk run` does; the growth of the time
// per tenfold count of pieces should be near 10 (linear).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/cmd_run.h"
#include "cli/load.h"
#include "front/arena.h"
#include "vm/vm.h"

namespace {

std::string program(u32 pieces) {
    std::string n = std::to_string(pieces);
    return "fn main() -> i32 {\n"
           "    var t = \"\";\n"
           "    var i = 0;\n"
           "    while (i < " + n + ") {\n"
           "        t = t + \"ab{i % 10}\";\n"
           "        i += 1;\n"
           "    }\n"
           "    if (t.len == " + std::to_string(3ull * pieces) + ") { return 0; }\n"
           "    return 1;\n"
           "}\n";
}

// Seconds of the best of three runs; negative when the program does not compile or run right.
double run(u32 pieces) {
    std::string path = "/tmp/vesk_string_bench_" + std::to_string(pieces) + ".vesk";
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return -1;
    std::fputs(program(pieces).c_str(), f);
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
    double small = run(100000);
    double large = run(1000000);
    if (small <= 0 || large <= 0) {
        std::printf("the append loop does not compile or run right: no figure\n");
        return 1;
    }
    std::printf("append loop  100k pieces %8.2f ms\n", small * 1e3);
    std::printf("append loop    1M pieces %8.2f ms\n", large * 1e3);
    std::printf("growth per 10x pieces: %.1fx\n", large / small);
    return 0;
}
