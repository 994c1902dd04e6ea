// Checker throughput (lines per second) on clean modules of 10k, 100k and 1M lines, beside the
// parser's over the same text in the same run, with the growth of each time per tenfold size:
// near 10 is linear, near 100 quadratic. Two kinds of module hold what this build checks: one
// of declarations (structs with literal defaults and swizzles, enums, tagged unions, aliases
// and chains of them, optional and function-pointer types), one of function bodies (locals,
// arithmetic, comparisons, if and while, plain and compound assignments, shadowing blocks).
// Then the thread-reach search over a chain of calls from an @any_thread function down to one
// that uses a module variable, per function beside the plain check of the same chain, at 4 000
// and 40 000 functions (10x the chain should take about 10x).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>

#include "check/typecheck.h"
#include "front/parser.h"

namespace {

struct Generator {
    std::mt19937 rng{2024};
    std::string out;
    u32 lines = 0;
    u32 serial = 0;
    u32 structs = 0, enums = 0, aliases = 0;

    u32 pick(u32 n) { return u32(rng() % n); }
    void line(const std::string &s) {
        out += s;
        out += '\n';
        lines++;
    }
    std::string number() { return std::to_string(serial++); }

    // A field type naming what exists so far, written in one of the forms the checker resolves.
    std::string field_type() {
        static const char *const prims[] = {"i32", "u8", "i64", "f32", "f64", "bool", "string", "u16"};
        switch (pick(8)) {
        case 0: return structs ? "*S" + std::to_string(pick(structs)) : "i32";
        case 1: return enums ? "E" + std::to_string(pick(enums)) : "u8";
        case 2: return aliases ? "A" + std::to_string(pick(aliases)) : "i64";
        case 3: return "?" + std::string(prims[pick(8)]);
        case 4: return "[" + std::to_string(1 + pick(8)) + "]" + prims[pick(8)];
        case 5: return "[]const u8";
        default: return prims[pick(8)];
        }
    }

    // A local's name: a few names recur in every function, so the scope's name index sees
    // both shadowed and fresh names.
    std::string local(u32 i) { return i < 6 ? std::string(1, char('p' + i)) : "v" + std::to_string(i); }

    void function_bodies(u32 target_lines) {
        static const char *const arith[] = {" + ", " - ", " * ", " & ", " | ", " ^ "};
        static const char *const compound[] = {" += ", " -= ", " *= ", " |= ", " ^= "};
        while (lines < target_lines) {
            line("fn g" + number() + "(a: i64, b: i32, c: u8, d: f64, flag: bool) -> i64 {");
            line("    var x: i64 = a;");
            line("    var z = c;");
            line("    let w = d * 2.5 + 1.0;");
            u32 locals = 2 + pick(8);
            for (u32 i = 0; i < locals; i++) {
                std::string operand = i ? local(i - 1) : "a";
                line("    let " + local(i) + " = " + operand + arith[pick(6)] + std::to_string(1 + pick(99)) + arith[pick(6)] + "x;");
            }
            std::string last = local(locals - 1);
            line("    if (flag && x > " + std::to_string(pick(100)) + ") {");
            line("        x = x" + std::string(arith[pick(6)]) + last + " * 3;");
            line("        z" + std::string(compound[pick(5)]) + "1;");
            line("    } else if (b < 0 || w >= 2.0) {");
            line("        let k = " + last + " << 2;");
            line("        z = z + 1;");
            line("        x = k;");
            line("    } else {");
            line("        x" + std::string(compound[pick(5)]) + last + ";");
            line("    }");
            line("    while (x < " + std::to_string(100 + pick(1000)) + ") {");
            line("        x = x + 1;");
            line("        if (!(w > 1.0) || z == 3) { x += 2; }");
            line("    }");
            line("    return x + " + last + ";");
            line("}");
        }
    }

    void declarations(u32 target_lines) {
        while (lines < target_lines) {
            switch (pick(6)) {
            case 0: {
                std::string v = "V" + number();
                line("@swizzle yx: " + v);
                line("struct " + v + " { x: f32; y: f32; }");
                break;
            }
            case 1: {
                u32 id = structs++;
                line("struct S" + std::to_string(id) + " {");
                for (u32 f = 1 + pick(6); f > 0; f--) {
                    if (pick(4) == 0) line("    f" + number() + ": i32 = " + std::to_string(pick(1000)) + ";");
                    else line("    f" + number() + ": " + field_type() + ";");
                }
                line("}");
                break;
            }
            case 2: line("enum E" + std::to_string(enums++) + " : u8 { a; b; c; }"); break;
            case 3:
                line("tagged T" + number() + " {");
                line("    One { n: " + field_type() + "; }");
                line("    Two { a: " + field_type() + "; b: " + field_type() + "; }");
                line("}");
                break;
            case 4: {
                // Aliases refer to earlier ones, so chains grow.
                u32 id = aliases++;
                std::string target = id && pick(2) ? "A" + std::to_string(pick(id)) : field_type();
                line("type A" + std::to_string(id) + " = " + target + ";");
                break;
            }
            default: line("type F" + number() + " = fn(" + field_type() + ", " + field_type() + ") -> bool;"); break;
            }
        }
    }
};

// Counts what a check reports, as a driver's DiagFn would: a check with a DiagFn is the one
// whose results resolution may remember.
void count_diag(const Diag *d, void *user) {
    if (d->severity == DIAG_ERROR) ++*static_cast<u32 *>(user);
}

struct Figures {
    double parse;  // seconds, best of the runs
    double check;
    int result;    // of the last check
};

Figures measure(const std::string &text, int runs) {
    Figures best{1e30, 1e30, -1};
    for (int run = 0; run < runs; run++) {
        Arena *arena = vesk_arena_create(64ull << 20);
        auto t0 = std::chrono::steady_clock::now();
        Scanner *s = vesk_scanner_create(arena, text.data(), text.size(), "bench.vesk");
        AstModule *m = vesk_parse(arena, s, nullptr, nullptr);
        auto t1 = std::chrono::steady_clock::now();
        u32 errors = 0;
        best.result = m ? vesk_typecheck(arena, m, count_diag, &errors) : -1;
        auto t2 = std::chrono::steady_clock::now();
        best.parse = std::min(best.parse, std::chrono::duration<double>(t1 - t0).count());
        best.check = std::min(best.check, std::chrono::duration<double>(t2 - t1).count());
        vesk_arena_destroy(arena);
    }
    return best;
}

// The figures of one kind of module at each size; false when a module does not check clean.
bool series(const char *title, void (Generator::*generate)(u32)) {
    const u32 sizes[] = {10000, 100000, 1000000};
    std::printf("%s\n", title);
    Figures prev{};
    for (u32 i = 0; i < 3; i++) {
        Generator g;
        (g.*generate)(sizes[i]);
        Figures f = measure(g.out, i == 2 ? 3 : 5);
        std::printf("%7u lines (%5.1f MiB)\n", g.lines, double(g.out.size()) / (1024.0 * 1024.0));
        if (f.result != 1) {
            std::printf("  the module does not check clean (result %d): no figure\n", f.result);
            return false;
        }
        std::printf("  parse  %12.0f lines/s\n", g.lines / f.parse);
        std::printf("  check  %12.0f lines/s  (%.2fx the parse's time)\n", g.lines / f.check, f.check / f.parse);
        if (i) std::printf("  growth per 10x: parse %.1fx, check %.1fx\n", f.parse / prev.parse, f.check / prev.check);
        prev = f;
    }
    return true;
}

// A chain of n functions, each calling the next; the last one uses a module variable.
std::string call_chain(u32 n) {
    std::string out = "var shared_count: i64 = 0;\n";
    for (u32 i = 0; i + 1 < n; i++) out += "fn c" + std::to_string(i) + "() -> i64 { return c" + std::to_string(i + 1) + "() + 1; }\n";
    out += "fn c" + std::to_string(n - 1) + "() -> i64 { return shared_count; }\n";
    return out;
}

// Seconds of the best check of the chain, its first function marked @any_thread or not, and the
// errors it reported.
double check_chain(const std::string &text, bool reach, int runs, u32 *errors) {
    double best = 1e30;
    for (int run = 0; run < runs; run++) {
        Arena *arena = vesk_arena_create(64ull << 20);
        Scanner *s = vesk_scanner_create(arena, text.data(), text.size(), "chain.vesk");
        AstModule *m = vesk_parse(arena, s, nullptr, nullptr);
        if (m && reach) m->functions->any_thread = 1;
        *errors = 0;
        auto t0 = std::chrono::steady_clock::now();
        if (m) vesk_typecheck(arena, m, count_diag, errors);
        auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
        vesk_arena_destroy(arena);
    }
    return best;
}

bool thread_reach() {
    std::printf("thread reach\n");
    const u32 sizes[] = {4000, 40000};
    double prev = 0;
    for (u32 i = 0; i < 2; i++) {
        std::string text = call_chain(sizes[i]);
        u32 plain_errors, reach_errors;
        double plain = check_chain(text, false, 3, &plain_errors);
        double reach = check_chain(text, true, 3, &reach_errors);
        // The plain chain checks clean; the search reports the one variable it reaches.
        if (plain_errors != 0 || reach_errors != 1) {
            std::printf("  %u functions: %u and %u errors, expected 0 and 1: no figure\n", sizes[i], plain_errors, reach_errors);
            return false;
        }
        std::printf("%7u functions\n", sizes[i]);
        std::printf("  plain check  %8.2f us/function\n", plain * 1e6 / sizes[i]);
        std::printf("  with reach   %8.2f us/function  (the search %.2fx the plain check's time)\n", reach * 1e6 / sizes[i],
                    (reach - plain) / plain);
        if (i) std::printf("  growth per 10x: %.1fx\n", reach / prev);
        prev = reach;
    }
    return true;
}

}  // namespace

int main() {
    if (!series("declarations", &Generator::declarations)) return 1;
    if (!series("function bodies", &Generator::function_bodies)) return 1;
    return thread_reach() ? 0 : 1;
}
