// The virtual machine's interpreter against Lua 5.4 and LuaJIT's interpreter (-joff), in the
// same run, on five programs: each is a "tac-full 1" listing in bench/vm/ beside the same
// program in Lua. Every program prints its result; the results must agree, or the row says
// so. Times are the best of five runs (the Lua times include starting the interpreter, a
// millisecond or two); the ratios are the other's time over ours, so above 1 means faster.
//   vm_bench [name...]
// A missing interpreter is skipped with a note.
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tac_read.h"
#include "vm/vm.h"

namespace {

const char *const kPrograms[][2] = {
    {"fib", "fib(32), recursive"},
    {"sieve", "sieve of 1e7"},
    {"nbody", "nbody, 5 bodies"},
    {"quicksort", "quicksort of 1e6 ints"},
    {"strings", "1e6 string appends"},
};

double now() {
    using clock = std::chrono::steady_clock;
    return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
}

bool read_file(const std::string &path, std::string *out) {
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out->append(buf, n);
    std::fclose(f);
    return true;
}

bool name_is(const TacFn &fn, const char *text) {
    u64 n = std::strlen(text);
    return fn.name && fn.name_len == n && std::memcmp(fn.name, text, n) == 0;
}

// Externs of "__host__out": what the program prints, one value per line.
u64 put(Vm *vm, u32 fn, const u64 *args, const u32 *, u32 argc, void *) {
    auto *out = static_cast<std::string *>(vm->host_user);
    const TacFn &f = vm->program->fns[fn];
    u64 v = argc ? args[0] : 0;
    char line[64];
    if (name_is(f, "put_f64")) {
        double d;
        std::memcpy(&d, &v, 8);
        std::snprintf(line, sizeof line, "%.9f\n", d);
    } else {
        std::snprintf(line, sizeof line, "%" PRId64 "\n", i64(v));
    }
    *out += line;
    return 0;
}

// One run of the listing in a Vm made as `vesk run` makes it; the seconds, or -1.
double run_vm(const std::string &text, std::string *output) {
    Arena *arena = vesk_arena_create(0);
    TacModule *m = nullptr;
    TacReadError err{};
    if (!tac_read_full(arena, text.data(), text.size(), &m, &err) || !m) {
        std::fprintf(stderr, "line %u: %s\n", err.line, err.message);
        vesk_arena_destroy(arena);
        return -1;
    }
    double start = now();
    Vm *vm = vesk_vm_create(m, nullptr);
    vm->host_call = put;
    vm->host_user = output;
    i64 rc = vesk_vm_main(vm);
    vesk_vm_destroy(vm);
    double t = now() - start;
    vesk_arena_destroy(arena);
    return rc == 0 ? t : -1;
}

// One run of the interpreter on the Lua twin; the seconds, or -1.
double run_lua(const char *interp, const std::string &script, std::string *output) {
    std::string cmd = std::string(interp) + " '" + script + "' 2>&1";
    double start = now();
    std::FILE *p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) output->append(buf, n);
    int rc = pclose(p);
    double t = now() - start;
    return rc == 0 ? t : -1;
}

bool have(const char *interp) {
    std::string cmd = std::string("command -v ") + interp + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

}  // namespace

int main(int argc, char **argv) {
    const char *const lua[] = {"lua5.4", "luajit -joff"};
    bool present[2] = {have("lua5.4"), have("luajit")};
    for (int k = 0; k < 2; k++)
        if (!present[k]) std::printf("note: %s is not installed; its column is skipped\n", lua[k]);
    std::printf("%-24s %10s %10s %13s %8s %10s\n", "program", "vesk vm", "lua5.4", "luajit -joff", "vs lua", "vs luajit");
    int failures = 0;
    for (const auto &prog : kPrograms) {
        if (argc > 1 && std::find_if(argv + 1, argv + argc, [&](const char *a) { return std::strcmp(a, prog[0]) == 0; }) ==
                            argv + argc)
            continue;
        std::string dir = VESK_BENCH_VM_DIR, text;
        if (!read_file(dir + "/" + prog[0] + ".tac", &text)) {
            std::printf("%-24s cannot read %s/%s.tac\n", prog[1], dir.c_str(), prog[0]);
            failures++;
            continue;
        }
        double best[3] = {1e30, 1e30, 1e30};
        std::string out[3];
        bool ok[3] = {true, present[0], present[1]};
        for (int rep = 0; rep < 5; rep++) {
            for (int k = 0; k < 3; k++) {
                if (!ok[k]) continue;
                std::string o;
                double t = k == 0 ? run_vm(text, &o) : run_lua(lua[k - 1], dir + "/" + prog[0] + ".lua", &o);
                if (t < 0) ok[k] = false;
                best[k] = std::min(best[k], t);
                out[k] = o;
            }
        }
        auto cell = [&](int k, int width) {
            if (!ok[k]) std::printf(" %*s", width, k && !present[k - 1] ? "-" : "failed");
            else std::printf(" %*.3fs", width - 1, best[k]);
        };
        std::printf("%-24s", prog[1]);
        cell(0, 10);
        cell(1, 10);
        cell(2, 13);
        for (int k = 1; k < 3; k++) {
            if (ok[0] && ok[k]) std::printf(" %*.2fx", k == 1 ? 7 : 9, best[k] / best[0]);
            else std::printf(" %*s", k == 1 ? 8 : 10, "-");
        }
        std::printf("\n");
        for (int k = 1; k < 3; k++) {
            if (ok[0] && ok[k] && out[k] != out[0]) {
                std::printf("  results differ: vesk vm printed \"%s\", %s \"%s\"\n", out[0].c_str(), lua[k - 1],
                            out[k].c_str());
                failures++;
            }
        }
        if (!ok[0]) failures++;
    }
    return failures ? 1 : 0;
}
