// Lowering throughput (lines per second) on clean modules of function bodies of 10k, 100k and
// 1M lines, of call-heavy and managed-value bodies of 10k and 100k lines and of string-building,
// coroutine and component bodies of 1k and 10k lines, beside the checker's over the same module
// in the same run, with the growth of each time per tenfold size (near 10 is linear). A
// coroutine module is lowered until its frames settle, as every compile does. A last module
// holds one function of 2000 counting loops over a slice, each indexing it with its proven loop
// variable: the proofs' walks must stay linear in the function.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "check/typecheck.h"
#include "front/fold.h"
#include "front/parser.h"
#include "lower/driver.h"

namespace {

// Each module comes from a new Generator with the same seed, so its text does not depend on which
// sections ran before. The programs are only compiled, never run: they have to pass the checker,
// but their loops need not end.
struct Generator {
    std::mt19937 rng{2026};
    std::string out;
    u32 lines = 0;
    u32 serial = 0;

    u32 pick(u32 n) { return u32(rng() % n); }
    void line(const std::string &s) {
        out += s;
        out += '\n';
        lines++;
    }

    // Each function takes 20 lines, so the three targets are met exactly: 10000 lines are 500
    // functions. Anyone adding a line to the body changes that, which is harmless, as the rates
    // use the counted lines and not the target.
    void function_bodies(u32 target_lines) {
        static const char *const arith[] = {" + ", " - ", " * ", " & ", " | ", " ^ "};
        static const char *const compound[] = {" += ", " -= ", " *= ", " |= ", " ^= "};
        while (lines < target_lines) {
            line("fn g" + std::to_string(serial++) + "(a: i64, b: i32, c: u8) -> i64 {");
            line("    var x: i64 = a;");
            line("    var z = c;");
            line("    for (i in 0..b) {");
            // The std::string is needed because the literal before it and the table entry are both
            // plain character pointers, which + cannot join.
            line("        x" + std::string(compound[pick(5)]) + "i;");
            line("        if (x > " + std::to_string(pick(1000)) + ") { break; }");
            line("        defer z += 1;");
            line("    }");
            line("    match (b) {");
            line("        1, 2 => { x = x" + std::string(arith[pick(6)]) + "3; }");
            line("        7 => { return x; }");
            line("        _ => { z" + std::string(compound[pick(5)]) + "2; }");
            line("    }");
            line("    while (x < " + std::to_string(100 + pick(1000)) + ") {");
            line("        x = x + 1;");
            line("        if (z == 3) { continue; }");
            line("        x += 2;");
            line("    }");
            line("    return x;");
            line("}");
        }
    }

    // Calls of every lowered shape: defaults filled in, named arguments, pipes, a struct
    // literal passed and returned, and an inline helper expanded at each use.
    void call_bodies(u32 target_lines) {
        // The shared declarations stand outside the loop, since a second copy would declare the
        // same names again. They take 4 lines and each function 8, so a target of 10000 gives 1250
        // functions and 10004 lines.
        line("struct V { x: i64; y: i64; }");
        line("@inline fn mix(a: i64, b: i64) -> i64 { if (a > b) { return a - b; } return b - a; }");
        line("fn scale(v: V, k: i64 = 2) -> V { return V { x: v.x * k, y: v.y * k }; }");
        line("fn sum(a: i64, b: i64 = 1, c: i64 = 0) -> i64 { return a + b + c; }");
        while (lines < target_lines) {
            std::string n = std::to_string(serial++);
            line("fn c" + n + "(a: i64, b: i64) -> i64 {");
            line("    let v = scale(V { x: a, y: b });");
            line("    let w = scale(v, k: " + std::to_string(1 + pick(9)) + ");");
            line("    var t = sum(w.x) + sum(w.y, " + std::to_string(pick(100)) + ");");
            // The named call gives its arguments out of order and skips b, so a default has to be
            // filled in between two given arguments and not just at the end.
            line("    t += sum(c: t, a: a) + (a |> sum(b));");
            line("    t += mix(t, " + std::to_string(pick(1000)) + ") + mix(v.x, w.y);");
            line("    return t;");
            line("}");
        }
    }

    // Concatenations and interpolations of literals, parameters, locals and call results.
    void string_bodies(u32 target_lines) {
        // One shared line and 6 per function: a target of 1000 gives 167 functions and 1003 lines.
        line("fn tag(n: i64) -> string { return \"t\" + \"\"; }");
        while (lines < target_lines) {
            std::string n = std::to_string(serial++);
            line("fn s" + n + "(a: string, k: i64, f: bool) -> bool {");
            line("    let x = a + \"-" + std::to_string(pick(1000)) + "-\" + tag(k);");
            // The braces belong to the generated program, which interpolates its own a, k and f;
            // C++ only sees a literal. Each string is built from the ones before it, and x and y
            // are still read by the return.
            line("    let y = \"{a}:{k}:{f}:\" + x;");
            line("    let z = \"[{x}|{k + " + std::to_string(pick(100)) + "}|{y}]\" + \"end\";");
            line("    return z == y + x;");
            line("}");
        }
    }

    // Values that own memory: string locals copied, moved, assigned and returned, structs of
    // two strings built, copied and dropped, temporaries of calls compared and discarded.
    void managed_bodies(u32 target_lines) {
        // Three shared lines and 9 per function: a target of 10000 gives 1111 functions and 10002
        // lines.
        line("struct Pair { a: string; b: string; }");
        line("fn name(k: i64) -> string { if (k > 0) { return \"plus\"; } return \"minus\"; }");
        line("fn first(p: Pair) -> string { return p.a; }");
        while (lines < target_lines) {
            std::string n = std::to_string(serial++);
            line("fn s" + n + "(k: i64) -> i64 {");
            line("    let a = name(k);");
            line("    var b = a;");
            line("    let p = Pair { a: b, b: name(k - " + std::to_string(pick(100)) + ") };");
            line("    b = first(p);");
            line("    let q = p;");
            // This return leaves with a, b, p and q all in scope, and so does the one below, so
            // every function has two exits on which the owned values must be dealt with.
            line("    if (name(k) == b) { return " + std::to_string(pick(1000)) + "; }");
            line("    return k;");
            line("}");
        }
    }

    // Coroutines: loops that yield with values, a string and a defer live across the yields,
    // and a driver that runs each through yield from.
    void coroutine_bodies(u32 target_lines) {
        // The one global that all the coroutines add to. It is written once, and each pair of
        // coroutines adds 16 lines: 63 pairs make 1009 lines for a target of 1000.
        line("var sink: i64 = 0;");
        while (lines < target_lines) {
            std::string n = std::to_string(serial++);
            line("co fn k" + n + "(a: i64, b: i64) {");
            line("    var x: i64 = a;");
            line("    var s: string = \"k\" + \"" + n + "\";");
            // The defer reads x when the coroutine ends and the last statement reads s after the
            // loop. Those late uses are what keep both alive over the yields; without them there
            // would be less to hold in the frame.
            line("    defer sink += x;");
            line("    var i: i64 = 0;");
            line("    while (i < b) {");
            line("        x += i * " + std::to_string(1 + pick(9)) + ";");
            line("        yield;");
            line("        if (x > " + std::to_string(pick(1000)) + ") { yield @label(high); }");
            line("        i += 1;");
            line("    }");
            line("    sink += s.len;");
            line("}");
            line("co fn d" + n + "(n: i64) {");
            line("    yield from k" + n + ".start(n, " + std::to_string(1 + pick(5)) + ");");
            line("}");
        }
    }

    // Components: defaulted props, vars, state, an event and a handler, methods that set vars,
    // and views with bound props, a conditional and a keyed list over a var.
    void component_bodies(u32 target_lines) {
        // Label is shared by every view and written once. A Row and its Panel take 25 lines
        // together, so a target of 1000 gives 40 pairs and 1001 lines.
        line("component Label { prop text: string; prop size: i32 = 14; view { } }");
        while (lines < target_lines) {
            std::string n = std::to_string(serial++);
            line("component Row" + n + " {");
            line("    prop value: i64;");
            line("    prop shade: i32 = " + std::to_string(pick(9)) + ";");
            line("    state hover: bool;");
            line("    event picked(v: i64);");
            line("    view { Label { text: \"row\"; size: shade; } }");
            line("}");
            line("component Panel" + n + " {");
            line("    prop title: string = \"p" + n + "\";");
            line("    var items: []i64;");
            line("    var show: bool = true;");
            line("    var count: i32 = 0;");
            line("    var hits: i64 = 0;");
            line("    state busy: bool;");
            // The pick in the text is a method of the generated component, while the pick(9)
            // beside it draws a number here. It takes the same v: i64 as Row's event picked, to
            // which the view below binds it.
            line("    fn pick(v: i64) { hits += v * " + std::to_string(1 + pick(9)) + "; }");
            line("    fn bump(k: i32) {");
            line("        count = count + k;");
            line("        if (count > " + std::to_string(pick(100)) + ") { show = false; }");
            line("    }");
            line("    view {");
            line("        Label { text: title; size: count; }");
            line("        if (show) { Label { text: \"shown\"; } } else { }");
            line("        for (x in items) { Row" + n + " { key: x; value: x * 10; picked: pick; } }");
            line("    }");
            line("}");
        }
    }

    // All loops go into a single function, so it is the function that grows and not the number of
    // functions. With 6 lines around them, 200 loops make 206 lines and 2000 make 2006.
    void proven_loops(u32 loops) {
        line("fn main() -> i32 {");
        line("    var xs: [8]i32 = [1, 2, 3, 4, 5, 6, 7, 8];");
        line("    var s: []i32 = xs;");
        line("    var t: i32 = 0;");
        for (u32 i = 0; i < loops; i++) line("    for (i in 0..s.len) { t += s[i]; }");
        line("    return t;");
        line("}");
    }
};

// user points to a u32 counter. Only errors add to it, so a module with mere warnings still counts
// as clean.
void count_diag(const Diag *d, void *user) {
    if (d->severity == DIAG_ERROR) ++*static_cast<u32 *>(user);
}

// The checker's interim errors of forms it does not have yet (indexing, array literals).
void count_real_diag(const Diag *d, void *user) {
    // The match is on the wording of the message, so a change of that text in the checker would
    // make these errors count and the last section of main stop with 1.
    if (!std::strstr(d->message, "not checked in this build yet")) count_diag(d, user);
}

struct Figures {
    double check;  // seconds, best of the runs
    double lower;
    bool clean;
};

// Times the check and the lowering of text over several runs, each with its own arena and a newly
// parsed tree, so no run sees what an earlier one left behind.
Figures measure(const std::string &text, int runs, bool interim_ok) {
    Figures best{1e30, 1e30, true};
    for (int run = 0; run < runs; run++) {
        Arena *arena = vesk_arena_create(64ull << 20);
        Scanner *s = vesk_scanner_create(arena, text.data(), text.size(), "bench.vesk");
        AstModule *m = vesk_parse(arena, s, nullptr, nullptr);
        // Parsing and folding come before t0, so the check figure is the checker's alone.
        vesk_fold_consts(arena, m);
        u32 errors = 0;
        auto t0 = std::chrono::steady_clock::now();
        // The returned value is not used; the counter decides. With interim_ok the module is
        // lowered even though the checker reported its interim errors.
        vesk_typecheck(arena, m, interim_ok ? count_real_diag : count_diag, &errors);
        auto t1 = std::chrono::steady_clock::now();
        TacModule *tac = vesk_lower(arena, m, count_diag, &errors);
        auto t2 = std::chrono::steady_clock::now();
        // One bad run is enough: clean never turns true again, and errors holds the sum of the
        // check's and the lowering's.
        best.clean = best.clean && tac && !errors;
        // The two minima are taken separately, so the best check and the best lowering may come
        // from different runs.
        best.check = std::min(best.check, std::chrono::duration<double>(t1 - t0).count());
        best.lower = std::min(best.lower, std::chrono::duration<double>(t2 - t1).count());
        // Frees the tree and the lowered module together, after t2, so the release is in neither
        // figure.
        vesk_arena_destroy(arena);
    }
    return best;
}

}  // namespace

int main() {
    const u32 sizes[] = {10000, 100000, 1000000};
    std::printf("function bodies\n");
    Figures prev{};
    for (u32 i = 0; i < 3; i++) {
        Generator g;
        g.function_bodies(sizes[i]);
        // The module of 1M lines gets 2 runs, the smaller ones 5.
        Figures f = measure(g.out, i == 2 ? 2 : 5, false);
        std::printf("%7u lines\n", g.lines);
        if (!f.clean) {
            std::printf("  the module does not check and lower clean: no figure\n");
            return 1;
        }
        std::printf("  check  %12.0f lines/s\n", g.lines / f.check);
        std::printf("  lower  %12.0f lines/s  (%.2fx the check's time)\n", g.lines / f.lower, f.lower / f.check);
        // The first size has nothing to compare with. A check of 0.004 s followed by one of 0.042
        // s prints 10.5x.
        if (i) std::printf("  growth per 10x: check %.1fx, lower %.1fx\n", f.check / prev.check, f.lower / prev.lower);
        prev = f;
    }
    for (int kind = 0; kind < 2; kind++) {
        std::printf(kind ? "managed-value bodies\n" : "call-heavy bodies\n");
        // Only the first two sizes are used here, 10k and 100k lines.
        for (u32 i = 0; i < 2; i++) {
            Generator g;
            if (kind) g.managed_bodies(sizes[i]);
            else g.call_bodies(sizes[i]);
            Figures f = measure(g.out, 5, false);
            std::printf("%7u lines\n", g.lines);
            if (!f.clean) {
                std::printf("  the module does not check and lower clean: no figure\n");
                return 1;
            }
            std::printf("  check  %12.0f lines/s\n", g.lines / f.check);
            std::printf("  lower  %12.0f lines/s  (%.2fx the check's time)\n", g.lines / f.lower, f.lower / f.check);
            // At i == 0 prev still holds the figures of the section before, so the test also keeps
            // unlike workloads from being compared.
            if (i) std::printf("  growth per 10x: check %.1fx, lower %.1fx\n", f.check / prev.check, f.lower / prev.lower);
            prev = f;
        }
    }
    std::printf("string-building bodies\n");
    for (u32 size : {1000u, 10000u}) {
        Generator g;
        g.string_bodies(size);
        Figures f = measure(g.out, 5, false);
        std::printf("%7u lines\n", g.lines);
        if (!f.clean) {
            std::printf("  the module does not check and lower clean: no figure\n");
            return 1;
        }
        std::printf("  check  %12.0f lines/s\n", g.lines / f.check);
        std::printf("  lower  %12.0f lines/s  (%.2fx the check's time)\n", g.lines / f.lower, f.lower / f.check);
        // The test names the last size of the list above, so the two have to be changed together;
        // the sections below repeat this pattern.
        if (size == 10000) std::printf("  growth per 10x: check %.1fx, lower %.1fx\n", f.check / prev.check, f.lower / prev.lower);
        prev = f;
    }
    std::printf("coroutine bodies\n");
    for (u32 size : {1000u, 10000u}) {
        Generator g;
        g.coroutine_bodies(size);
        Figures f = measure(g.out, 5, false);
        std::printf("%7u lines\n", g.lines);
        if (!f.clean) {
            std::printf("  the module does not check and lower clean: no figure\n");
            return 1;
        }
        std::printf("  check  %12.0f lines/s\n", g.lines / f.check);
        std::printf("  lower  %12.0f lines/s  (%.2fx the check's time)\n", g.lines / f.lower, f.lower / f.check);
        if (size == 10000) std::printf("  growth per 10x: check %.1fx, lower %.1fx\n", f.check / prev.check, f.lower / prev.lower);
        prev = f;
    }
    std::printf("component bodies\n");
    for (u32 size : {1000u, 10000u}) {
        Generator g;
        g.component_bodies(size);
        Figures f = measure(g.out, 5, false);
        std::printf("%7u lines\n", g.lines);
        if (!f.clean) {
            std::printf("  the module does not check and lower clean: no figure\n");
            return 1;
        }
        std::printf("  check  %12.0f lines/s\n", g.lines / f.check);
        std::printf("  lower  %12.0f lines/s  (%.2fx the check's time)\n", g.lines / f.lower, f.lower / f.check);
        if (size == 10000) std::printf("  growth per 10x: check %.1fx, lower %.1fx\n", f.check / prev.check, f.lower / prev.lower);
        prev = f;
    }
    std::printf("one function of counting loops with proven indexes\n");
    for (u32 loops : {200u, 2000u}) {
        Generator g;
        g.proven_loops(loops);
        // The only section that passes true: its array literal and slice indexes draw the
        // checker's interim errors, which would otherwise make the module count as not clean.
        Figures f = measure(g.out, 5, true);
        if (!f.clean) {
            std::printf("  the module does not lower clean: no figure\n");
            return 1;
        }
        std::printf("%7u loops: lower %.2f ms (%.0f lines/s)\n", loops, f.lower * 1e3, g.lines / f.lower);
        // The ratio is per tenfold loops. The lines grow slightly less, from 206 to 2006, or about
        // 9.7 times.
        if (loops == 2000) std::printf("  growth per 10x: lower %.1fx\n", f.lower / prev.lower);
        prev = f;
    }
    return 0;
}
