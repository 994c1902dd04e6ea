// The embedding interface, measured in one run against its peers:
// - 1M calls of a host function from a script against 1M calls of a script function of the
//   same shape in the same machine (aim: a host call within 5x a script call);
// - seal, instance create, load (a compile, then a cache hit), start with the first run,
//   against vesk_vm_create of the same program (aim: a hit within 1/20 of a compile);
// - the load of a script ten times as long (aim: about ten times the time).
// Each figure is the best of five runs.
//   embed_bench
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "embed/embed.h"
#include "vm/vm.h"

namespace {

constexpr int kRuns = 5;

double now() {
    using clock = std::chrono::steady_clock;
    return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
}

void add(const int64_t *a, int64_t *r) { r[0] = a[0] + a[1]; }

const char kIface[] = "fn game.add(a: i64, b: i64) -> i64\n";

VmContext *context() {
    VmContext *c = __veskvm_context_create("bench", 5, 0x1 | 0x2 | 0x4 | 0x8 | 0x10, nullptr);
    int64_t m = __veskvm_context_add_host(c, "game", 4, kIface, int64_t(sizeof kIface - 1));
    __veskvm_context_add_entry(c, m, "add", 3, add);
    __veskvm_context_seal(c, nullptr);
    return c;
}

const char kCalls[] =
    "import game from host;\n"
    "fn add(a: i64, b: i64) -> i64 { return a + b; }\n"
    "fn host() -> i32 { var t: i64 = 0; var i: i64 = 0; while (i < 1000000) { t = game.add(t, i); i = i + 1; } return (t % 1000) as i32; }\n"
    "fn script() -> i32 { var t: i64 = 0; var i: i64 = 0; while (i < 1000000) { t = add(t, i); i = i + 1; } return (t % 1000) as i32; }\n"
    "fn main() -> i32 { return 0; }\n";

bool load(VmInstance *in, const std::string &text, const char *name) {
    if (__veskvm_instance_load(in, text.data(), int64_t(text.size()), name, int64_t(std::strlen(name))) == 0) return true;
    int64_t n = 0;
    const char *m = __veskvm_diag(in, 0, 0, &n);
    std::fprintf(stderr, "embed_bench: %s does not load: %.*s\n", name, int(n), m ? m : "");
    return false;
}

// The best time of a run of the entry, started afresh each time.
double best_run(VmInstance *in, const char *entry) {
    double best = 1e9;
    for (int r = 0; r < kRuns; r++) {
        __veskvm_instance_start(in, entry, u32(std::strlen(entry)));
        double t0 = now();
        int64_t code = __veskvm_instance_run(in, 0);
        double t = now() - t0;
        if (code != 3) std::fprintf(stderr, "embed_bench: %s ended with %lld\n", entry, static_cast<long long>(code));
        if (t < best) best = t;
    }
    return best;
}

// A script of n functions, each a little work, called from main.
std::string long_script(int n) {
    std::string s;
    for (int i = 0; i < n; i++)
        s += "fn work" + std::to_string(i) + "(x: i64) -> i64 { var t: i64 = x; if (t > " + std::to_string(i) +
             ") { t = t - 1; } return t * 2 + " + std::to_string(i) + "; }\n";
    s += "fn main() -> i32 { var t: i64 = 0;";
    for (int i = 0; i < n; i++) s += " t = work" + std::to_string(i) + "(t) % 1000;";
    return s + " return t as i32; }\n";
}

// The best time of a load that compiles (a fresh instance, a name not loaded before).
double best_compile(VmContext *c, const std::string &text, int *serial) {
    double best = 1e9;
    for (int r = 0; r < kRuns; r++) {
        VmInstance *in = __veskvm_instance_create(c, 1, nullptr, 0);
        std::string name = "long" + std::to_string((*serial)++) + ".vesk";
        double t0 = now();
        load(in, text, name.c_str());
        double t = now() - t0;
        if (t < best) best = t;
        __veskvm_instance_destroy(in);
    }
    return best;
}

}  // namespace

int main() {
    VmContext *c = context();
    VmInstance *in = __veskvm_instance_create(c, 1, nullptr, 0);
    if (!load(in, kCalls, "calls.vesk")) return 1;
    double host = best_run(in, "host"), script = best_run(in, "script");
    std::printf("1M calls: host function %.1f ms, script function %.1f ms, host/script %.2f (aim: at most 5)\n", host * 1e3,
                script * 1e3, host / script);

    // The stages of a script's life.
    double seal = 1e9, create = 1e9, miss = 1e9, hit = 1e9, first = 1e9, plain = 1e9;
    for (int r = 0; r < kRuns; r++) {
        double t0 = now();
        VmContext *k = context();
        double t1 = now();
        VmInstance *a = __veskvm_instance_create(k, 1, nullptr, 0);
        VmInstance *b = __veskvm_instance_create(k, 2, nullptr, 0);
        double t2 = now();
        load(a, kCalls, "calls.vesk");
        double t3 = now();
        load(b, kCalls, "calls.vesk");
        double t4 = now();
        __veskvm_instance_start(b, "main", 4);
        __veskvm_instance_run(b, 0);
        double t5 = now();
        Vm *vm = vesk_vm_create(b->module, nullptr);
        double t6 = now();
        vesk_vm_destroy(vm);
        seal = std::min(seal, t1 - t0);
        create = std::min(create, (t2 - t1) / 2);
        miss = std::min(miss, t3 - t2);
        hit = std::min(hit, t4 - t3);
        first = std::min(first, t5 - t4);
        plain = std::min(plain, t6 - t5);
        __veskvm_instance_destroy(a);
        __veskvm_instance_destroy(b);
        __veskvm_context_destroy(k);
    }
    std::printf("seal %.3f ms, instance create %.4f ms, load: compile %.3f ms, cache hit %.4f ms (hit/compile %.4f, aim: at most "
                "0.05)\n",
                seal * 1e3, create * 1e3, miss * 1e3, hit * 1e3, hit / miss);
    std::printf("start and first run %.4f ms, vesk_vm_create of the same program %.4f ms (ratio %.2f)\n", first * 1e3, plain * 1e3,
                first / plain);

    int serial = 0;
    double one = best_compile(c, long_script(200), &serial), ten = best_compile(c, long_script(2000), &serial);
    std::printf("load of 200 functions %.2f ms, of 2000 %.2f ms: 10x the text, %.2fx the time (aim: about 10)\n", one * 1e3,
                ten * 1e3, ten / one);
    __veskvm_instance_destroy(in);
    __veskvm_context_destroy(c);
    return 0;
}
