// Shapes of program whose compile once grew faster than their size: field chains through
// pointers (a.p.p...), method chains (p.get().get()...), element and field chains
// (q[0].p[0].p...), `x && x && ...` under the VM's optimiser, `"a" + "a" + ...`, and constants
// each computed from the one before twice (K1 = K0 + K0, ...). Each is
// generated as many chains of a size and as a tenth as many chains ten times as long, the same
// links in all, and run as `vesk run` runs it (compiled, optimised before its first call, run).
// A figure is the best of seven rounds of processor time, less the same program with chains of
// one link (the runtime's and the VM's fixed costs), over the chains; the growth is a long
// chain's over a short one's. Holding the program's size keeps what caches hold alike, so the
// figure shows how a chain's cost grows with its length: a linear compile grows about 10 times,
// at most 11 is the aim, and the line says whether a shape meets it.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "cli/cmd_run.h"
#include "front/arena.h"
#include "vm/vm.h"

namespace {

constexpr u32 kRounds = 7;
constexpr double kGrowthMax = 11.0;

std::string repeat(const char *piece, u32 n) {
    std::string s;
    for (u32 i = 0; i < n; i++) s += piece;
    return s;
}

std::string joined(const char *piece, const char *sep, u32 n) {
    std::string s;
    for (u32 i = 0; i < n; i++) {
        if (i) s += sep;
        s += piece;
    }
    return s;
}

// Each program holds `copies` functions with one chain each, which main calls in turn, so that
// even the small size takes long enough to time; each chain is optimised on its own.
const char kNode[] = "struct N { p: *N, v: i64 }\n";

// Function c<k> of the program.
std::string name(u32 k) {
    char text[16];
    std::snprintf(text, sizeof text, "c%u", k);
    return text;
}

// Main adds up what each function gives: `before` c<k>(args) `after` is one statement.
std::string with_main(std::string decls, u32 copies, const char *before, const char *after) {
    std::string body = "fn main() -> i32 {\n    var n = N { p: null, v: 3 };\n    n.p = &n;\n    var sum: i64 = 0;\n";
    for (u32 c = 0; c < copies; c++) body += std::string("    ") + before + name(c) + after + "\n";
    return decls + body + "    return (sum / " + std::to_string(copies) + ") as i32;\n}\n";
}

std::string chains(const char *head, const std::string &chain, u32 copies, const char *call) {
    std::string decls = kNode;
    decls += "fn N.get(*self) -> *N { return self.p; }\n";
    for (u32 c = 0; c < copies; c++) decls += "fn " + name(c) + head + chain + ".v; }\n";
    return with_main(decls, copies, "sum += ", call);
}

std::string field_chain(u32 n, u32 copies) { return chains("(a: *N) -> i64 { return a", repeat(".p", n), copies, "(&n);"); }
std::string method_chain(u32 n, u32 copies) { return chains("(a: *N) -> i64 { return a", repeat(".get()", n), copies, "(&n);"); }
std::string element_chain(u32 n, u32 copies) { return chains("(q: *N) -> i64 { return q", repeat("[0].p", n) + "[0]", copies, "(&n);"); }

std::string and_chain(u32 n, u32 copies) {
    std::string decls = kNode;
    for (u32 c = 0; c < copies; c++)
        decls += "fn " + name(c) + "(x: bool) -> bool { return " + joined("x", " && ", n) + "; }\n";
    return with_main(decls, copies, "if (", "(true)) { sum += 3; }");
}

std::string string_chain(u32 n, u32 copies) {
    std::string decls = kNode;
    for (u32 c = 0; c < copies; c++)
        decls += "fn " + name(c) + "() -> i64 { let s = " + joined("\"a\"", " + ", n) + "; return s.len % 7; }\n";
    return with_main(decls, copies, "sum += ", "();");
}

// Constants each computed from the one before it twice, from a root of two types that the
// constant folder leaves to the program (a u8 and a u16): each constant is lowered once per
// function, not once per use. The function reads the last one twice.
std::string const_chain(u32 n, u32 copies) {
    std::string decls = std::string(kNode) + "const B: u8 = 1;\nconst C: u16 = 2;\n";
    char line[128];
    for (u32 c = 0; c < copies; c++) {
        std::snprintf(line, sizeof line, "const K%u_0 = B + C;\n", c);
        decls += line;
        for (u32 i = 1; i <= n; i++) {
            std::snprintf(line, sizeof line, "const K%u_%u = K%u_%u + K%u_%u;\n", c, i, c, i - 1, c, i - 1);
            decls += line;
        }
        std::snprintf(line, sizeof line, "fn c%u() -> i64 { return (K%u_%u as i64) - (K%u_%u as i64) + 3; }\n", c, c, n, c, n);
        decls += line;
    }
    return with_main(decls, copies, "sum += ", "();");
}

struct Shape {
    const char *name;
    std::string (*program)(u32 size, u32 copies);
    u32 size;    // the shorter chains' links; the longer have ten times as many
    u32 copies;  // the shorter chains in a program; it holds a tenth as many longer ones
};

// What main returns: every chain ends at v (3), an `&&` chain of true is true (3), and a sum of
// n one-byte strings has length n.
i64 expected(const Shape &s, u32 n) { return s.program == string_chain ? i64(n % 7) : 3; }

// Seconds for one compile and run of the text, best of the rounds; negative when it failed.
double measure(const std::string &text, i64 want) {
    char path[256];
    const char *dir = std::getenv("TMPDIR");
    std::snprintf(path, sizeof path, "%s/vesk_linear_bench.vesk", dir && *dir ? dir : "/tmp");
    std::FILE *f = std::fopen(path, "wb");
    if (!f) return -1;
    bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (std::fclose(f) != 0 || !written) return -1;
    double best = 1e30;
    for (u32 round = 0; round < kRounds; round++) {
        std::clock_t t0 = std::clock();
        Arena *arena = nullptr;
        char *source = nullptr;
        TacModule *m = compile_for_run(path, &arena, &source, false);
        i64 result = m ? vesk_vm_run(m) : -1;
        std::clock_t t1 = std::clock();
        vesk_arena_destroy(arena);
        std::free(source);
        if (result != want) {
            std::remove(path);
            return -1;
        }
        best = std::min(best, double(t1 - t0) / CLOCKS_PER_SEC);
    }
    std::remove(path);
    return best;
}

}  // namespace

int main() {
    vesk_vm_set_optimize(1);
    // The longer postfix chains stay below the 1000 levels lowering takes in one expression.
    const Shape shapes[] = {
        {"a.p.p...", field_chain, 90, 400},
        {"p.get().get()...", method_chain, 45, 400},
        {"q[0].p[0].p...", element_chain, 30, 600},
        {"x && x && ...", and_chain, 60, 600},
        {"\"a\" + \"a\" + ...", string_chain, 200, 400},
        {"K1 = K0 + K0 ...", const_chain, 100, 400},
    };
    bool all = true;
    std::printf("%-18s %10s %12s %16s %16s %8s\n", "shape", "links", "chains", "short (us each)", "long (us each)", "growth");
    for (const Shape &s : shapes) {
        u32 few = s.copies / 10;
        double short_base = measure(s.program(1, s.copies), expected(s, 1));
        double short_time = measure(s.program(s.size, s.copies), expected(s, s.size));
        double long_base = measure(s.program(1, few), expected(s, 1));
        double long_time = measure(s.program(s.size * 10, few), expected(s, s.size * 10));
        if (short_base < 0 || short_time < 0 || long_base < 0 || long_time < 0) {
            std::printf("%-18s did not compile or run as expected\n", s.name);
            all = false;
            continue;
        }
        double a = std::max(short_time - short_base, 1e-7) / s.copies, b = std::max(long_time - long_base, 1e-7) / few;
        double growth = b / a;
        std::printf("%-18s %4u/%-5u %5u/%-6u %16.1f %16.1f %8.1f  %s\n", s.name, s.size, s.size * 10, s.copies, few, a * 1e6, b * 1e6,
                    growth, growth <= kGrowthMax ? "met" : "not met");
    }
    return all ? 0 : 1;
}
