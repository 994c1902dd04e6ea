// Whole-program compiles of generated programs of 10, 100 and 1000 modules, in two shapes: a
// chain (each module imports the next) and a fan-out (the root imports all the others). Each
// module holds a struct with a method, an enum, consts and functions that use the module it
// imports. The figure is the compile's time per module (load, stubs, checks, lowering, merge)
// beside the time to parse the same module texts alone in the same run, so the ratio holds
// across machines; the growth from 100 to 1000 modules should stay near 10x.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <time.h>

#include "compile/compile.h"
#include "front/arena.h"
#include "front/parser.h"

namespace {

std::string module_text(u32 i, i64 next) {
    std::string s;
    std::string n = std::to_string(i);
    if (next >= 0) s += "import m" + std::to_string(next) + " from \"./m" + std::to_string(next) + "\";\n";
    s += "pub const K" + n + ": i32 = " + std::to_string(i % 7 + 1) + ";\n";
    s += "pub enum Mode" + n + " { Off, Slow, Fast }\n";
    s += "pub struct Cell" + n + " {\n    a: i32,\n    b: i32,\n    tags: [4]i32,\n}\n";
    s += "pub fn Cell" + n + ".sum(self) -> i32 { return self.a + self.b + self.tags[1]; }\n";
    s += "pub fn make" + n + "(a: i32) -> Cell" + n + " { return Cell" + n + " { a: a, b: K" + n + ", tags: [1, 2, 3, 4] }; }\n";
    s += "pub fn step" + n + "(x: i32, m: Mode" + n + ") -> i32 {\n";
    s += "    var c = make" + n + "(x);\n    var t = c.sum();\n";
    s += "    if (m == Mode" + n + ".Fast) { t = t * 2; }\n";
    s += "    for (k in 0..3) { t = t + k; }\n";
    if (next >= 0) {
        std::string m = "m" + std::to_string(next);
        std::string nn = std::to_string(next);
        s += "    var d = " + m + ".make" + nn + "(t);\n";
        s += "    t = t + d.sum() + " + m + ".step" + nn + "(1, " + m + ".Mode" + nn + ".Slow) % 5;\n";
    }
    s += "    return t;\n}\n";
    return s;
}

struct Program {
    std::string dir;
    std::vector<std::string> texts;
};

// Writes the program's files; the root is m0.vesk.
bool write_program(Program &p, u32 count, bool chain) {
    char tmpl[] = "/tmp/vesk_program_bench.XXXXXX";
    if (!mkdtemp(tmpl)) return false;
    p.dir = tmpl;
    p.texts.clear();
    for (u32 i = 0; i < count; i++) {
        std::string text;
        if (i == 0 && !chain) {
            for (u32 k = 1; k < count; k++) text += "import m" + std::to_string(k) + " from \"./m" + std::to_string(k) + "\";\n";
            text += "fn main() -> i32 {\n    var t = 0;\n";
            for (u32 k = 1; k < count; k++) text += "    t = t + m" + std::to_string(k) + ".step" + std::to_string(k) + "(t % 3, m" + std::to_string(k) + ".Mode" + std::to_string(k) + ".Fast) % 11;\n";
            text += "    return t;\n}\n";
        } else if (i == 0) {
            text = "import m1 from \"./m1\";\nfn main() -> i32 { return m1.step1(2, m1.Mode1.Off) % 100; }\n";
        } else {
            text = module_text(i, chain && i + 1 < count ? i64(i + 1) : -1);
        }
        std::string path = p.dir + "/m" + std::to_string(i) + ".vesk";
        FILE *f = std::fopen(path.c_str(), "wb");
        if (!f) return false;
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
        p.texts.push_back(std::move(text));
    }
    return true;
}

void remove_program(const Program &p) {
    for (size_t i = 0; i < p.texts.size(); i++) std::remove((p.dir + "/m" + std::to_string(i) + ".vesk").c_str());
    std::remove(p.dir.c_str());
}

struct Tally {
    u32 errors;
};

void diag(const Diag *d, void *user) {
    if (d->severity != DIAG_ERROR) return;
    auto *t = static_cast<Tally *>(user);
    if (t->errors++ < 3) std::fprintf(stderr, "%s:%u:%u: %s\n", d->path ? d->path : "", d->pos.line, d->pos.col, d->message);
}

// CPU time of the process (user and system: first touches of fresh memory count): the
// machine is shared, so wall time says little.
double now() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Seconds to parse every text of the program once.
double parse_all(const Program &p) {
    double t0 = now();
    for (const std::string &text : p.texts) {
        Arena *arena = vesk_arena_create(0);
        Scanner *s = vesk_scanner_create(arena, text.data(), text.size(), "m.vesk");
        Tally t{0};
        if (!s || !parse_module(arena, s, diag, &t, false, PROFILE_T2, false)) std::fprintf(stderr, "parse failed\n");
        vesk_arena_destroy(arena);
    }
    return now() - t0;
}

// Seconds for one whole compile of the program.
double compile_once(const Program &p) {
    std::string root = p.dir + "/m0.vesk";
    Arena *arena = vesk_arena_create(64ull << 20);
    Tally t{0};
    double t0 = now();
    TacModule *m = vesk_compile_modules(arena, root.c_str(), nullptr, 0, diag, &t);
    double dt = now() - t0;
    if (!m) std::fprintf(stderr, "the generated program did not compile\n");
    vesk_arena_destroy(arena);
    return dt;
}

// The best of a few runs, to keep the machine's noise out.
template <typename F>
double best_of(u32 runs, F f) {
    double best = 1e30;
    for (u32 k = 0; k < runs; k++) {
        double t = f();
        if (t < best) best = t;
    }
    return best;
}

}  // namespace

// Arguments, all optional: "chain" or "fan-out" for one shape only, then three sizes.
int main(int argc, char **argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    u32 sizes[] = {10, 100, 1000};
    int shapes = 3;
    int a = 1;
    if (a < argc && std::strcmp(argv[a], "chain") == 0) shapes = 1, a++;
    else if (a < argc && std::strcmp(argv[a], "fan-out") == 0) shapes = 2, a++;
    for (u32 s = 0; s < 3 && a < argc; s++, a++) sizes[s] = u32(std::strtoul(argv[a], nullptr, 10));
    for (bool chain : {true, false}) {
        if (!(shapes & (chain ? 1 : 2))) continue;
        double per_module[3] = {};
        for (u32 s = 0; s < 3; s++) {
            Program p;
            if (!write_program(p, sizes[s], chain)) {
                std::fprintf(stderr, "cannot write the generated program\n");
                return 1;
            }
            u32 runs = sizes[s] >= 1000 ? 3 : 5;
            double parse = best_of(runs, [&] { return parse_all(p); });
            double compile = best_of(runs, [&] { return compile_once(p); });
            per_module[s] = compile / sizes[s];
            std::printf("%-7s %5u modules: compile %8.2f ms (%7.1f us/module), parse alone %7.2f ms, compile/parse %6.1fx\n",
                        chain ? "chain" : "fan-out", sizes[s], compile * 1e3, per_module[s] * 1e6, parse * 1e3,
                        parse > 0 ? compile / parse : 0.0);
            remove_program(p);
        }
        std::printf("%-7s growth of the whole compile: %u -> %u modules %.1fx, %u -> %u modules %.1fx (linear: the size ratio)\n",
                    chain ? "chain" : "fan-out", sizes[0], sizes[1], per_module[1] * sizes[1] / (per_module[0] * sizes[0]), sizes[1], sizes[2],
                    per_module[2] * sizes[2] / (per_module[1] * sizes[1]));
    }
    return 0;
}
