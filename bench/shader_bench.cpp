// Shader emission beside the check it ends. First a fixture module of the shader tests, checked
// whole (compile_for_vm, emission included), beside the compile of the emitter's driver and the
// emission of the module's description trees on that driver, each run alone: the check without
// emission is the whole less the other two, and emission's share is printed as a ratio to it.
// Then a compute stage whose body is generated, of 200 and of 2 000 statements: the time to
// emit its tree should grow about tenfold with the body. Times are the thread's CPU time, best
// of 3 runs. The emitter runs with fuel enough for the long body.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "compile/entry.h"
#include "compile/shader_emit.h"
#include "comptime/settings.h"
#include "front/read_file.h"
#include "front/targets.h"

namespace {

double cpu_now() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

template <class F>
double best_of_3(F f) {
    double best = 1e30;
    for (int i = 0; i < 3; i++) {
        double t0 = cpu_now();
        f();
        best = std::min(best, cpu_now() - t0);
    }
    return best;
}

const char *const kPaths[] = {VESK_BENCH_SHADERS, VESK_BENCH_STDLIB};

void count_errors(const Diag *d, void *user) {
    if (d->severity != DIAG_ERROR) return;
    ++*static_cast<u32 *>(user);
    std::fprintf(stderr, "%s:%u:%u: %s\n", d->path ? d->path : "?", d->pos.line, d->pos.col, d->message);
}

// Checks the text as `vesk check` does and keeps the description trees of its shaders.
bool check(const std::string &path, const std::string &text, std::vector<std::string> *trees) {
    u32 errors = 0;
    RootInput in{};
    in.path = path.c_str();
    in.text = text.c_str();
    in.len = text.size();
    in.include_paths = kPaths;
    in.include_count = 2;
    in.target = kHostTarget;
    in.diag = count_errors;
    in.user = &errors;
    Arena *arena = nullptr;
    AstModule *root = nullptr;
    TacModule *m = compile_for_vm(&in, &arena, &root);
    if (trees) {
        trees->clear();
        for (const AstConst *c = root ? root->consts : nullptr; c; c = c->next)
            if (c->shader_of && c->shader_of->shader_tree) trees->emplace_back(c->shader_of->shader_tree, c->shader_of->shader_tree_len);
    }
    vesk_arena_destroy(arena);
    return m && errors == 0;
}

bool emit_all(ShaderEmitter *em, const std::vector<std::string> &trees) {
    bool ok = true;
    for (const std::string &t : trees) {
        ShaderAnswer a;
        vesk_shader_emitter_run(em, t.data(), t.size(), &a);
        if (a.kind != SHADER_OK) {
            std::fprintf(stderr, "emission failed (kind %u): %.*s\n", a.kind, int(a.message ? a.message_len : 0), a.message);
            ok = false;
        }
    }
    return ok;
}

bool fixture_module(const char *name) {
    std::string path = std::string(VESK_BENCH_SHADERS) + "/" + name + ".vesk";
    char *bytes = nullptr;
    u64 len = 0;
    if (vesk_read_source(path.c_str(), &bytes, &len) != VESK_READ_OK) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return false;
    }
    std::string text(bytes, len);
    std::free(bytes);
    std::vector<std::string> trees;
    if (!check(path, text, &trees) || trees.empty()) return false;
    double whole = best_of_3([&] { check(path, text, nullptr); });
    ShaderEmitter em;
    double driver = best_of_3([&] {
        ShaderEmitter e;
        if (vesk_shader_emitter_open(&e, kShaderDriverText, kShaderDriverLen, kPaths, 2, nullptr, nullptr)) vesk_shader_emitter_close(&e);
    });
    if (!vesk_shader_emitter_open(&em, kShaderDriverText, kShaderDriverLen, kPaths, 2, nullptr, nullptr)) return false;
    bool ok = emit_all(&em, trees);
    double emission = best_of_3([&] { emit_all(&em, trees); });
    vesk_shader_emitter_close(&em);
    double rest = whole - driver - emission;
    u64 tree_bytes = 0;
    for (const std::string &t : trees) tree_bytes += t.size();
    std::printf("%-8s %zu shaders, trees %llu bytes: check %.1f ms (of it driver %.1f ms, emission %.1f ms, the rest %.1f ms); "
                "emission / rest %.2f, (driver + emission) / rest %.2f\n",
                name, trees.size(), (unsigned long long)tree_bytes, whole * 1e3, driver * 1e3, emission * 1e3, rest * 1e3,
                emission / rest, (driver + emission) / rest);
    return ok;
}

// A compute stage of n statements over floats and integers: arithmetic, ifs and counted loops.
std::string stage_body(u32 n) {
    std::mt19937 rng(73);
    std::string s =
        "import gpu from \"gpu\";\nfn main() -> i32 { return 0; }\n#shader\n"
        "compute(64) fn long_body(src: []const f32, dst: []f32, counts: []i32) {\n"
        "    let i = gpu.global_id().x;\n    var a = src[i];\n    var b: f32 = 1.0;\n    var k: i32 = 0;\n";
    for (u32 j = 0; j < n; j++) {
        std::string c = std::to_string(1 + rng() % 9) + ".5";
        switch (rng() % 5) {
        case 0: s += "    a = a * " + c + " + b;\n"; break;
        case 1: s += "    b = b - a / " + c + ";\n"; break;
        case 2: s += "    if (a > " + c + ") { a = a - b; } else { k += 1; }\n"; break;
        case 3: s += "    for (t in 0..3) { k = k + t * " + std::to_string(rng() % 7) + "; }\n"; break;
        default: s += "    k = (k << 1) ^ " + std::to_string(rng() % 100) + ";\n"; break;
        }
    }
    s += "    dst[i] = a + b;\n    counts[i] = k;\n}\n";
    return s;
}

bool long_bodies() {
    ShaderEmitter em;
    if (!vesk_shader_emitter_open(&em, kShaderDriverText, kShaderDriverLen, kPaths, 2, nullptr, nullptr)) return false;
    bool ok = true;
    double prev = 0;
    for (u32 n : {200u, 2000u}) {
        std::string path = std::string(VESK_BENCH_SHADERS) + "/long_body.vesk";  // not read: the text is given
        std::vector<std::string> trees;
        if (!check(path, stage_body(n), &trees) || trees.size() != 1) {
            ok = false;
            break;
        }
        ok = emit_all(&em, trees) && ok;
        double t = best_of_3([&] { emit_all(&em, trees); });
        std::printf("a stage of %5u statements: tree %7zu bytes, emission %7.1f ms", n, trees[0].size(), t * 1e3);
        if (prev > 0) std::printf(" (%.1fx the 10x shorter body)", t / prev);
        std::printf("\n");
        prev = t;
    }
    vesk_shader_emitter_close(&em);
    return ok;
}

}  // namespace

int main() {
    vesk_comptime_set_fuel(u64(1) << 36);
    bool ok = true;
    for (const char *name : {"arith", "structs", "graphics"}) ok = fixture_module(name) && ok;
    ok = long_bodies() && ok;
    return ok ? 0 : 1;
}
