// The AArch64 generator's generic path beside the x64 generator, on the same modules in the same
// run: every program of tests/e2e/run and of examples/ that compiles, compiled afresh for each
// generation (the generators lower a module's traps in place), then generated for linux and for
// linux-arm64, unoptimised and optimised. Printed per generator and mode: functions per second
// over the whole set, best of 3, and the ratio of AArch64's rate to x64's (goal: near 1 or above;
// the generic path has no register plan to make). Times are the process's CPU time of the
// generation alone. A last row sets the planner's cost apart: the optimised AArch64 generation
// planned against the same with the planner off.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <string>
#include <vector>

#include "arm64/arm64.h"
#include "cli/cmd_run.h"
#include "front/arena.h"
#include "front/targets.h"
#include "tac/native_image.h"
#include "tac/tac.h"
#include "x64/x64.h"

namespace {

double now() { return double(std::clock()) / CLOCKS_PER_SEC; }

std::vector<std::string> programs(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n.size() > 5 && n.compare(n.size() - 5, 5, ".vesk") == 0) names.push_back(dir + "/" + n);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The program compiled as vesk run compiles it, its errors silenced; null when it does not.
TacModule *compile_quietly(const std::string &path, Arena **arena) {
    int saved = dup(2), null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 2);
    char *text = nullptr;
    *arena = nullptr;
    TacModule *m = compile_for_run(path.c_str(), arena, &text, false);
    dup2(saved, 2);
    close(saved);
    close(null_fd);
    std::free(text);
    return m;
}

struct Pass {
    double seconds = 0;  // generation time, all programs
    u64 functions = 0;   // functions with code generated
};

// One generation of every program for the target; only programs both generators take count.
Pass generate_all(const std::vector<std::string> &paths, const std::vector<bool> &take, i32 target, bool optimize) {
    Pass p;
    bool arm = target == TARGET_LINUX_ARM64;
    x64_codegen_set_optimize(optimize);
    aarch64_codegen_set_optimize(optimize);
    for (size_t i = 0; i < paths.size(); i++) {
        if (!take[i]) continue;
        Arena *arena = nullptr;
        TacModule *m = compile_quietly(paths[i], &arena);
        if (!m) {
            if (arena) vesk_arena_destroy(arena);
            continue;
        }
        double t0 = now();
        NativeImage *img = arm ? aarch64_codegen(arena, m, target) : x64_codegen(arena, m, target);
        p.seconds += now() - t0;
        if (img) {
            for (u32 k = 0; k < img->function_count; k++) p.functions += img->functions[k].code_size != 0;
            std::free(img->code);
        }
        vesk_arena_destroy(arena);
    }
    return p;
}

}  // namespace

int main() {
    std::vector<std::string> paths = programs(VESK_BENCH_E2E_RUN);
    for (const std::string &p : programs(VESK_BENCH_EXAMPLES)) paths.push_back(p);
    // The programs both generators build, so that the two rates are over the same modules.
    std::vector<bool> take(paths.size(), false);
    u32 taken = 0;
    for (size_t i = 0; i < paths.size(); i++) {
        bool both = true;
        for (i32 target : {TARGET_LINUX, TARGET_LINUX_ARM64}) {
            Arena *arena = nullptr;
            TacModule *m = compile_quietly(paths[i], &arena);
            NativeImage *img = nullptr;
            if (m) img = target == TARGET_LINUX_ARM64 ? aarch64_codegen(arena, m, target) : x64_codegen(arena, m, target);
            both = both && img;
            if (img) std::free(img->code);
            if (arena) vesk_arena_destroy(arena);
        }
        take[i] = both;
        taken += both;
    }
    std::printf("%u of %zu programs (tests/e2e/run, examples) built by both generators\n", taken, paths.size());
    std::printf("%-10s %-6s %12s %14s\n", "generator", "mode", "functions", "functions/s");
    for (bool optimize : {false, true}) {
        double rate[2] = {0, 0};
        for (int g = 0; g < 2; g++) {
            i32 target = g ? TARGET_LINUX_ARM64 : TARGET_LINUX;
            Pass best;
            best.seconds = 1e30;
            for (int r = 0; r < 3; r++) {
                Pass p = generate_all(paths, take, target, optimize);
                if (p.seconds < best.seconds) best = p;
            }
            rate[g] = best.seconds > 0 ? double(best.functions) / best.seconds : 0;
            std::printf("%-10s %-6s %12llu %14.0f\n", g ? "aarch64" : "x64", optimize ? "opt" : "-O0",
                        (unsigned long long)best.functions, rate[g]);
        }
        std::printf("aarch64 / x64 (%s): %.2f\n", optimize ? "opt" : "-O0", rate[0] > 0 ? rate[1] / rate[0] : 0.0);
    }
    // The planner's own cost: the optimised AArch64 generation with every function planned
    // against the same with the planner switched off (VESK_A64_PLAN=off: the generic path after
    // inlining and optimisation), in the same run.
    double planned = 0, generic = 0;
    for (int off = 0; off < 2; off++) {
        if (off) setenv("VESK_A64_PLAN", "off", 1);
        Pass best;
        best.seconds = 1e30;
        for (int r = 0; r < 3; r++) {
            Pass p = generate_all(paths, take, TARGET_LINUX_ARM64, true);
            if (p.seconds < best.seconds) best = p;
        }
        if (off) unsetenv("VESK_A64_PLAN");
        (off ? generic : planned) = best.seconds > 0 ? double(best.functions) / best.seconds : 0;
    }
    std::printf("aarch64 opt, planned %14.0f functions/s, generic %14.0f: planned / generic %.2f\n", planned, generic,
                generic > 0 ? planned / generic : 0.0);
    return 0;
}
