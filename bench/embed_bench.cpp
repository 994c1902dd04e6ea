// The embedding interface, measured in one run against its peers:
// - 1M calls of a host function from a script against 1M calls of a script function of the
//   same shape in the same machine (aim: a host call within 5x a script call);
// - seal, instance create, load (a compile, then a cache hit), start with the first run,
//   against vesk_vm_create of the same program (aim: a hit within 1/20 of a compile);
// - the load of a script ten times as long (aim: about ten times the time);
// - 1M host dispatches of a one-line handler against 1M calls of the same method from a loop
//   of the script in the machine (aim: a dispatch within 10x the machine's own call), and 1M
//   flat dispatches of a handler of a struct against the simple ones;
// - save and restore of an object of 100 vars against one dispatch, and of 1000 vars (aim:
//   ten times the vars about ten times the time).
// Each figure is the best of five runs.
//   embed_bench
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "embed/embed.h"
#include "vm/vm.h"

namespace {

constexpr int kRuns = 5;

double now() {
    using clock = std::chrono::steady_clock;
    return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
}

void add(const int64_t *a, int64_t *r) { r[0] = a[0] + a[1]; }

const char kHandlers[] =
    "fn handlers() {\n    @emit @dispatch fn hit(n: i64) -> i64;\n    @emit @dispatch fn sum(p: Pair) -> i64;\n}\n";

std::string iface() {
    return "gen game.handlers " + std::to_string(sizeof kHandlers - 1) + "\n" + kHandlers + "fn game.add(a: i64, b: i64) -> i64\n";
}

VmContext *context() {
    VmContext *c = __veskvm_context_create("bench", 5, 0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x80, nullptr);
    const std::string text = iface();
    int64_t m = __veskvm_context_add_host(c, "game", 4, text.data(), int64_t(text.size()));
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

// A component of n integer vars with the one-line handler and a loop that calls it.
std::string component(int n) {
    std::string s = "import game from host;\nstruct Pair { a: i64; b: i64; }\ncomponent Box {\n";
    for (int i = 0; i < n; i++) s += "    var v" + std::to_string(i) + ": i64 = " + std::to_string(i) + ";\n";
    return s + "    @vesk { game.handlers(); }\n    fn hit(n: i64) -> i64 { v0 = v0 + n; return v0; }\n"
               "    fn many(n: i64) -> i64 { var i: i64 = 0; while (i < n) { hit(1); i = i + 1; } return v0; }\n"
               "    fn sum(p: Pair) -> i64 { v0 = v0 + p.a + p.b; return v0; }\n}\n";
}

// A stream the host keeps in memory, written by a save and read back by a restore.
struct Field {
    int64_t op;
    std::string name;
    int64_t a;
};

int64_t keep(uint64_t user, int64_t op, const SerialRecord *r) {
    reinterpret_cast<std::vector<Field> *>(uintptr_t(user))->push_back({op, std::string(r->name, size_t(r->name_len)), r->a});
    return 0;
}

int64_t give(uint64_t user, int64_t op, const SerialRecord *r) {
    auto *stream = reinterpret_cast<std::vector<Field> *>(uintptr_t(user));
    if (op == 11) return 0;
    int64_t want = op == 10 ? 0 : op - 10;
    // Fields come back in the order they were saved: look from where the last one was found.
    static size_t from = 0;
    for (size_t k = 0; k < stream->size(); k++) {
        const Field &f = (*stream)[(from + k) % stream->size()];
        if (f.op != want || f.name.size() != size_t(r->name_len) || std::memcmp(f.name.data(), r->name, f.name.size()) != 0) continue;
        from = (from + k + 1) % stream->size();
        if (op == 16) __veskvm_return_string("Box", 3);
        else const_cast<SerialRecord *>(r)->out = f.a;
        return 1;
    }
    return 0;
}

// The best time of a save and a restore of an object of n vars.
double best_save(VmContext *c, int n) {
    VmInstance *in = __veskvm_instance_create(c, 1, nullptr, 0);
    double best = 1e9;
    if (load(in, component(n), ("box" + std::to_string(n) + ".vesk").c_str())) {
        VmHandle h = VmHandle(__veskvm_spawn(in, "Box", 3));
        for (int r = 0; r < kRuns; r++) {
            std::vector<Field> stream;
            stream.reserve(size_t(n) + 8);
            double t0 = now();
            __veskvm_save(in, h, uint64_t(uintptr_t(&stream)), keep);
            int64_t back = __veskvm_restore(in, uint64_t(uintptr_t(&stream)), give);
            double t = now() - t0;
            if (back <= 0) std::fprintf(stderr, "embed_bench: a restore of %d vars gave %lld\n", n, static_cast<long long>(back));
            else __veskvm_despawn(in, VmHandle(back));
            best = std::min(best, t);
        }
    }
    __veskvm_instance_destroy(in);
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

    // Dispatch.
    VmInstance *objects = __veskvm_instance_create(c, 1, nullptr, 0);
    if (!load(objects, component(1), "box.vesk")) return 1;
    VmHandle h = VmHandle(__veskvm_spawn(objects, "Box", 3));
    double dispatch = 1e9, loop = 1e9;
    for (int r = 0; r < kRuns; r++) {
        int64_t one[1] = {1};
        double t0 = now();
        for (int i = 0; i < 1000000; i++) __veskvm_dispatch(objects, h, "hit", 3, "ii", 2, one);
        double t1 = now();
        int64_t many[1] = {1000000};
        __veskvm_dispatch(objects, h, "many", 4, "ii", 2, many);
        double t2 = now();
        dispatch = std::min(dispatch, t1 - t0);
        loop = std::min(loop, t2 - t1);
    }
    std::printf("1M dispatches %.1f ms, 1M calls of the handler in the machine %.1f ms, dispatch/call %.2f (aim: at most 10)\n",
                dispatch * 1e3, loop * 1e3, dispatch / loop);
    double flat = 1e9;
    for (int r = 0; r < kRuns; r++) {
        int64_t pair[2] = {1, 2}, out[1] = {0};
        double t0 = now();
        for (int i = 0; i < 1000000; i++) __veskvm_dispatch_flat(objects, h, "sum", 3, pair, 2, 0, out, 1, 0);
        flat = std::min(flat, now() - t0);
    }
    std::printf("1M flat dispatches of a struct %.1f ms, flat/simple %.2f\n", flat * 1e3, flat / dispatch);
    double save100 = best_save(c, 100), save1000 = best_save(c, 1000);
    std::printf("save and restore of 100 vars %.3f ms (%.1f dispatches), of 1000 vars %.3f ms: 10x the vars, %.2fx the time "
                "(aim: about 10)\n",
                save100 * 1e3, save100 / (dispatch / 1e6), save1000 * 1e3, save1000 / save100);
    __veskvm_instance_destroy(objects);
    __veskvm_instance_destroy(in);
    __veskvm_context_destroy(c);
    return 0;
}
