// Checker throughput (lines per second) on clean modules of 10k, 100k and 1M lines, beside the
// parser's over the same text in the same run, with the growth of each time per tenfold size:
// near 10 is linear, near 100 quadratic. Two kinds of module hold what this build checks: one
// of declarations (structs with literal defaults and swizzles, enums, tagged unions, aliases
// and chains of them, optional and function-pointer types), one of function bodies (locals,
// arithmetic, comparisons, if and while, plain and compound assignments, shadowing blocks),
// one of calls (functions, methods on values and pointers, named arguments, method chains,
// member chains, struct literals completed with defaults). Then builder chains b.f().f()...
// of 10, 100 and 1000 links, as many of them as make 100 000 links: their time per link must
// stay flat as the chains grow. Last, the thread-reach search over a chain of calls from an
// @any_thread function down to one that uses a module variable, per function beside the plain
// check of the same chain, at 4 000 and 40 000 functions (10x the chain should take about 10x).
// Then the constant-time walk: a corpus of cipher rounds checked with and without
// @constant_time (the ratio is the walk's cost), and one such function made ten times longer.
// Then the declaration and call corpora with the editor's facts observer armed against without.
// A components corpus (props, vars, states, events, methods, views, instances) joins the first
// three, and the four are printed beside their goals; then generated cases of the shapes that
// once grew quadratically (many component methods, many misses asking for a hint among locals
// and among module variables, many redeclarations). Last the road of `vesk check`: a single-file program of 100 000 lines through
// the whole compile (compile_for_vm) beside the phases a module without imports needs, called
// one by one (read, compile-time code, type checks, lowering, operator purity).
// Times are the thread's CPU time, best of 3 runs, so that other work on a shared machine counts
// less. One section alone runs when its name is given: declarations, bodies, calls, components,
// quadratic, chains, reach, constant-time, observer, road.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>

#include "check/typecheck.h"
#include "compile/entry.h"
#include "comptime/comptime.h"
#include "front/parser.h"
#include "front/read_file.h"
#include "front/targets.h"
#include "lower/driver.h"
#include "tac/purity.h"

namespace {

// Seconds of CPU time this thread has used.
double cpu_now() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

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

    void calls(u32 target_lines) {
        while (lines < target_lines) {
            std::string n = number();
            std::string t = "Pt" + n;
            line("struct " + t + " { x: i64; y: i64 = 0; w: f32 = 1.5; inner: In" + n + "; }");
            line("struct In" + n + " { a: i64; b: [4]i64; }");
            line("fn " + t + ".sum(*const self, k: i64) -> i64 { return self.x + self.y + k; }");
            line("fn " + t + ".bump(*self, k: i64) -> *" + t + " {");
            line("    self.x += k;");
            line("    return self;");
            line("}");
            line("fn make" + n + "(x: i64, y: i64 = 0) -> " + t + " {");
            line("    return " + t + " { x: x, y: y, inner: In" + n + " { a: x, b: [1, 2, 3, 4] } };");
            line("}");
            line("fn use" + n + "(a: i64, p: *" + t + ") -> i64 {");
            line("    var q = make" + n + "(a, y: " + std::to_string(pick(100)) + ");");
            line("    let s = q.sum(1) + p.sum(k: 2) + make" + n + "(a).x;");
            line("    let m = p.bump(1).bump(2).bump(3).sum(4);");
            line("    let u = q.inner.b[" + std::to_string(pick(4)) + "] + p.inner.a + q.inner.b.len;");
            line("    let r = " + t + " { x: u, inner: q.inner };");
            line("    return s + m + u + r.y;");
            line("}");
        }
    }

    // Components with props, vars, states and events, methods that read and write their
    // members and call one another, a view that places another component, and functions that
    // make instances and call their methods.
    void components(u32 target_lines) {
        line("component Label { prop text: string; prop size: i32 = 14; view { } }");
        while (lines < target_lines) {
            std::string n = number();
            std::string c = "Panel" + n;
            line("component " + c + " {");
            line("    prop width: i64 = " + std::to_string(1 + pick(100)) + ";");
            line("    prop title: string = \"p" + n + "\";");
            line("    prop scale: f64 = 1.5;");
            line("    var count: i64 = 0;");
            line("    var total: i64 = 0;");
            line("    state open: bool;");
            line("    event changed(value: i64);");
            line("    fn grow(k: i64) -> i64 {");
            line("        count += k;");
            line("        total = total + count * width;");
            line("        return total;");
            line("    }");
            line("    fn area() -> i64 { return width * grow(1) + count; }");
            line("    fn toggle() {");
            line("        open = !open;");
            line("        if (open && count > " + std::to_string(pick(50)) + ") { fire changed(count); }");
            line("    }");
            line("    fn reset() { count = 0; total = 0; }");
            line("    view { Label { text: title; size: 12; } }");
            line("}");
            line("fn use" + n + "(k: i64) -> i64 {");
            line("    let p = " + c + " { width: k };");
            line("    p.toggle();");
            line("    return p.area() + p.grow(k);");
            line("}");
        }
    }

    // Functions of one builder chain each, `links` calls long.
    void builder_chains(u32 links, u32 chains) {
        line("struct B { n: i64; }");
        line("fn B.f(*self) -> *B { self.n += 1; return self; }");
        for (u32 c = 0; c < chains; c++) {
            std::string text = "fn chain" + number() + "(b: *B) -> i64 { return b";
            for (u32 i = 0; i < links; i++) text += ".f()";
            line(text + ".n; }");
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

    // ChaCha-like quarter rounds, a ladder step choosing with @select, a carried add and a
    // public loop: code whose secrets never decide anything.
    void cipher_fn(bool constant_time, u32 rounds) {
        line(std::string(constant_time ? "@constant_time " : "") + "fn q" + number() +
             "(a: u32, b: u32, c: u32, d: u32, bit: u64, x2: u64, x3: u64, @public n: u64) -> u32 {");
        line("    var x = a;");
        line("    var y = b;");
        line("    var z = c;");
        line("    var w = d;");
        line("    var carry: u64 = 0;");
        line("    var i: u64 = 0;");
        for (u32 r = 0; r < rounds; r++) {
            line("    x = x + y;");
            line("    w = w ^ x;");
            line("    w = (w << 16) | (w >> 16);");
            line("    z = z + w;");
            line("    y = y ^ z;");
            line("    y = (y << 12) | (y >> 20);");
            line("    let s" + std::to_string(r) + " = @select(bit == 1, x3, x2) % 16;");
            line("    let r" + std::to_string(r) + " = @add_carry(x2, s" + std::to_string(r) + ", carry, &carry);");
        }
        line("    while (i < n) {");
        line("        x = x ^ y;");
        line("        i += 1;");
        line("    }");
        line("    return x ^ y ^ z ^ w;");
        line("}");
    }
    void cipher(u32 target_lines, bool constant_time) {
        while (lines < target_lines) cipher_fn(constant_time, 4);
    }
    void cipher_plain(u32 target_lines) { cipher(target_lines, false); }
    void cipher_ct(u32 target_lines) { cipher(target_lines, true); }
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

// An editor's observer: it reads each fact's text, as a language server keeps what it needs.
void count_fact(const SymFact *f, void *user) { *static_cast<u64 *>(user) += f->name_len + (f->text[0] != 0); }

// With observe set, the check runs with the editor's observer armed for the module.
Figures measure(const std::string &text, int runs, bool observe = false) {
    Figures best{1e30, 1e30, -1};
    u64 facts = 0;
    for (int run = 0; run < runs; run++) {
        Arena *arena = vesk_arena_create(64ull << 20);
        double t0 = cpu_now();
        Scanner *s = vesk_scanner_create(arena, text.data(), text.size(), "bench.vesk");
        AstModule *m = vesk_parse(arena, s, nullptr, nullptr);
        double t1 = cpu_now();
        u32 errors = 0;
        if (m && observe) vesk_typecheck_observe(m, count_fact, &facts);
        best.result = m ? vesk_typecheck(arena, m, count_diag, &errors) : -1;
        vesk_typecheck_observe(nullptr, nullptr, nullptr);
        double t2 = cpu_now();
        best.parse = std::min(best.parse, t1 - t0);
        best.check = std::min(best.check, t2 - t1);
        vesk_arena_destroy(arena);
    }
    return best;
}

// The goals a corpus is held to at 1M lines: the check's lines per second, its speed beside
// the parse's, and its growth per tenfold size.
constexpr double kGoalLinesPerSecond = 1e6;
constexpr double kGoalParseRatio = 0.5;
constexpr double kGoalGrowth = 11.0;

struct SeriesSummary {
    const char *title;
    double lines_per_second;  // the check's, at 1M lines
    double parse_ratio;       // the check's lines/s over the parse's, at 1M lines
    double growth[2];         // the check's time per 10x: 10k to 100k, 100k to 1M
};
SeriesSummary g_summaries[8];
u32 g_summary_count = 0;

// The figures of one kind of module at each size, best of 3 runs each; false when a module does
// not check clean.
bool series(const char *title, void (Generator::*generate)(u32)) {
    const u32 sizes[] = {10000, 100000, 1000000};
    std::printf("%s\n", title);
    SeriesSummary sum{title, 0, 0, {0, 0}};
    Figures prev{};
    for (u32 i = 0; i < 3; i++) {
        Generator g;
        (g.*generate)(sizes[i]);
        Figures f = measure(g.out, 3);
        std::printf("%7u lines (%5.1f MiB)\n", g.lines, double(g.out.size()) / (1024.0 * 1024.0));
        if (f.result != 1) {
            std::printf("  the module does not check clean (result %d): no figure\n", f.result);
            return false;
        }
        double ratio = f.parse / f.check;
        std::printf("  parse  %12.0f lines/s\n", g.lines / f.parse);
        std::printf("  check  %12.0f lines/s  (%.2fx the parse's lines/s, %.2fx its time)\n", g.lines / f.check, ratio,
                    f.check / f.parse);
        if (i) {
            std::printf("  growth per 10x: parse %.1fx, check %.1fx\n", f.parse / prev.parse, f.check / prev.check);
            sum.growth[i - 1] = f.check / prev.check;
        }
        if (i == 2) {
            sum.lines_per_second = g.lines / f.check;
            sum.parse_ratio = ratio;
        }
        prev = f;
    }
    if (g_summary_count < 8) g_summaries[g_summary_count++] = sum;
    return true;
}

// The corpora beside their goals, once all have run.
void summary() {
    if (!g_summary_count) return;
    std::printf("goals at 1M lines: check >= %.1fM lines/s, >= %.1fx the parse's lines/s, growth per 10x <= %.0fx\n",
                kGoalLinesPerSecond / 1e6, kGoalParseRatio, kGoalGrowth);
    for (u32 i = 0; i < g_summary_count; i++) {
        const SeriesSummary &s = g_summaries[i];
        bool met = s.lines_per_second >= kGoalLinesPerSecond && s.parse_ratio >= kGoalParseRatio && s.growth[0] <= kGoalGrowth &&
                   s.growth[1] <= kGoalGrowth;
        std::printf("  %-40s %6.2fM lines/s  %5.2fx parse  growth %5.1fx %5.1fx  %s\n", s.title, s.lines_per_second / 1e6,
                    s.parse_ratio, s.growth[0], s.growth[1], met ? "met" : "not met");
    }
}

// Builder chains of 10, 100 and 1000 links, 100 000 links in all at each length.
bool builder_chains() {
    const u32 lengths[] = {10, 100, 1000};
    std::printf("builder chains\n");
    double prev = 0;
    for (u32 i = 0; i < 3; i++) {
        Generator g;
        g.builder_chains(lengths[i], 100000 / lengths[i]);
        Figures f = measure(g.out, 5);
        if (f.result != 1) {
            std::printf("  the module does not check clean (result %d): no figure\n", f.result);
            return false;
        }
        double per_chain = f.check / (100000.0 / lengths[i]);
        std::printf("%5u links: check %12.0f links/s", lengths[i], 100000 / f.check);
        if (i) std::printf("  (growth of a chain's time per 10x: %.1fx)", per_chain / prev);
        std::printf("\n");
        prev = per_chain;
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
        double t0 = cpu_now();
        if (m) vesk_typecheck(arena, m, count_diag, errors);
        double t1 = cpu_now();
        best = std::min(best, t1 - t0);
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

// The same corpus checked without and with @constant_time, and one function ten times longer.
bool constant_time() {
    std::printf("constant-time walk\n");
    for (u32 size : {10000u, 100000u}) {
        Generator plain, ct;
        plain.cipher_plain(size);
        ct.cipher_ct(size);
        Figures a = measure(plain.out, 5), b = measure(ct.out, 5);
        if (a.result != 1 || b.result != 1) {
            std::printf("  the corpus does not check clean (results %d, %d): no figure\n", a.result, b.result);
            return false;
        }
        std::printf("%7u lines: check %12.0f lines/s plain, %12.0f lines/s @constant_time (%.2fx the time)\n", ct.lines,
                    plain.lines / a.check, ct.lines / b.check, b.check / a.check);
    }
    Generator one, ten;
    one.cipher_fn(true, 1000);
    ten.cipher_fn(true, 10000);
    Figures a = measure(one.out, 5), b = measure(ten.out, 3);
    if (a.result != 1 || b.result != 1) {
        std::printf("  the long function does not check clean (results %d, %d): no figure\n", a.result, b.result);
        return false;
    }
    std::printf("one function of %u lines: %.4f s; ten times longer: %.4f s (%.1fx)\n", one.lines, a.check, b.check,
                b.check / a.check);
    return true;
}

// The declaration and call corpora checked without and with the editor's observer armed, at two
// sizes: the ratio is what the facts cost, and 10x the input should take about 10x the time.
bool observed() {
    std::printf("facts observer\n");
    for (void (Generator::*generate)(u32) : {&Generator::declarations, &Generator::calls}) {
        double prev = 0;
        for (u32 size : {10000u, 100000u}) {
            Generator g;
            (g.*generate)(size);
            Figures plain = measure(g.out, 3), armed = measure(g.out, 3, true);
            if (plain.result != 1 || armed.result != 1) {
                std::printf("  the corpus does not check clean (results %d, %d): no figure\n", plain.result,
                            armed.result);
                return false;
            }
            std::printf("%7u lines: check %12.0f lines/s plain, %12.0f lines/s observed (%.2fx the time)", g.lines,
                        g.lines / plain.check, g.lines / armed.check, armed.check / plain.check);
            if (prev) std::printf("  (observed growth per 10x: %.1fx)", armed.check / prev);
            std::printf("\n");
            prev = armed.check;
        }
    }
    return true;
}

// The syscall declarations a single-file program is given on linux, as the road gives them.
const char kSyscalls[] =
    "extern fn __syscall1(nr: i64, a1: i64) -> i64;\n"
    "extern fn __syscall2(nr: i64, a1: i64, a2: i64) -> i64;\n"
    "extern fn __syscall3(nr: i64, a1: i64, a2: i64, a3: i64) -> i64;\n"
    "extern fn __syscall4(nr: i64, a1: i64, a2: i64, a3: i64, a4: i64) -> i64;\n"
    "extern fn __syscall5(nr: i64, a1: i64, a2: i64, a3: i64, a4: i64, a5: i64) -> i64;\n"
    "extern fn __syscall6(nr: i64, a1: i64, a2: i64, a3: i64, a4: i64, a5: i64, a6: i64) -> i64;\n";

// Seconds of the phases one by one; false when one fails.
bool phases(const std::string &text, double *seconds) {
    Arena *arena = vesk_arena_create(kRootArenaSize);
    u32 errors = 0;
    double t0 = cpu_now();
    SourceText source{"road.vesk", text.c_str(), text.size()};
    ReadOptions options{};
    options.tests = 1;
    options.prelude = kSyscalls;
    options.prelude_len = sizeof kSyscalls - 1;
    AstModule *m = vesk_read_module(arena, &source, &options, count_diag, &errors);
    bool ok = m && vesk_comptime_exec(arena, m, count_diag, &errors) == 0 &&
              vesk_typecheck(arena, m, count_diag, &errors) == 1 &&
              vesk_typecheck_comptime(arena, m, count_diag, &errors);
    TacModule *tac = ok ? vesk_lower(arena, m, count_diag, &errors) : nullptr;
    ok = tac && tac_check_operator_purity(tac, count_diag, &errors) && !errors;
    *seconds = cpu_now() - t0;
    vesk_arena_destroy(arena);
    return ok;
}

// Seconds of the road; false when it fails.
bool road(const std::string &text, double *seconds) {
    u32 errors = 0;
    RootInput in{};
    in.path = "road.vesk";
    in.text = text.c_str();
    in.len = text.size();
    in.target = TARGET_LINUX;
    in.platform = 1;
    in.tests = 1;
    in.diag = count_diag;
    in.user = &errors;
    Arena *arena = nullptr;
    AstModule *root = nullptr;
    double t0 = cpu_now();
    bool ok = compile_for_vm(&in, &arena, &root) && !errors;
    *seconds = cpu_now() - t0;
    vesk_arena_destroy(arena);
    return ok;
}

bool check_road() {
    std::printf("the road of vesk check\n");
    Generator g;
    g.function_bodies(50000);
    g.calls(100000);
    double by_phase = 1e30, whole = 1e30;
    for (int run = 0; run < 5; run++) {
        double a = 0, b = 0;
        if (!phases(g.out, &a) || !road(g.out, &b)) {
            std::printf("  the program does not compile clean: no figure\n");
            return false;
        }
        by_phase = std::min(by_phase, a);
        whole = std::min(whole, b);
    }
    std::printf("%7u lines: phases one by one %.3f s, whole compile %.3f s (%.2fx)\n", g.lines, by_phase, whole,
                whole / by_phase);
    return true;
}

}  // namespace

// Generated cases of the shapes whose checking once grew with the square of their size: a
// component of many methods, many names that miss among many locals (each asks for a "did you
// mean"), and a name declared again and again in one scope. Each at two sizes, 10x apart: the
// time should grow about 10x.
std::string many_methods(u32 n) {
    std::string out = "component Big {\n    prop base: i64 = 1;\n    var total: i64 = 0;\n";
    for (u32 i = 0; i < n; i++) out += "    fn m" + std::to_string(i) + "() -> i64 { total += base; return total + " + std::to_string(i) + "; }\n";
    return out + "}\n";
}

std::string many_misses(u32 n) {
    std::string out = "fn main() -> i32 {\n";
    for (u32 i = 0; i < n; i++) out += "    let v" + std::to_string(i) + ": i64 = " + std::to_string(i) + ";\n";
    for (u32 i = 0; i < n; i++) out += "    let w" + std::to_string(i) + " = vv" + std::to_string(i) + ";\n";
    return out + "    return 0;\n}\n";
}

// Module variables each initialised from a name that misses: the hint's index of the module's
// names grows between the misses.
std::string many_global_misses(u32 n) {
    std::string out;
    for (u32 i = 0; i < n; i++) out += "var g" + std::to_string(i) + ": i64 = vv" + std::to_string(i) + ";\n";
    return out;
}

std::string many_redeclarations(u32 n) {
    std::string out = "fn main() -> i32 {\n";
    for (u32 i = 0; i < n; i++) out += "    let x: i64 = " + std::to_string(i) + ";\n";
    return out + "    return 0;\n}\n";
}

bool once_quadratic() {
    std::printf("shapes that once grew quadratically\n");
    struct Case {
        const char *name;
        std::string (*make)(u32);
        u32 errors_per_item;  // the errors each item must give
    } cases[] = {{"component methods", many_methods, 0},
                 {"names that miss", many_misses, 1},
                 {"variables that miss", many_global_misses, 1},
                 {"redeclarations", many_redeclarations, 1}};
    for (const Case &c : cases) {
        double prev = 0;
        for (u32 n : {4000u, 40000u}) {
            std::string text = c.make(n);
            u32 errors = 0;
            double best = 1e30;
            for (int run = 0; run < 3; run++) {
                Arena *arena = vesk_arena_create(64ull << 20);
                Scanner *s = vesk_scanner_create(arena, text.data(), text.size(), "shape.vesk");
                AstModule *m = vesk_parse(arena, s, nullptr, nullptr);
                errors = 0;
                double t0 = cpu_now();
                if (m) vesk_typecheck(arena, m, count_diag, &errors);
                best = std::min(best, cpu_now() - t0);
                vesk_arena_destroy(arena);
            }
            // The first declaration of a name that is declared again is not an error.
            u32 want = c.errors_per_item ? n - (c.make == many_redeclarations ? 1 : 0) : 0;
            if (errors != want) {
                std::printf("  %s, %u: %u errors, expected %u: no figure\n", c.name, n, errors, want);
                return false;
            }
            std::printf("  %-19s %6u: %8.4f s", c.name, n, best);
            if (prev) std::printf("  (growth per 10x: %.1fx)", best / prev);
            std::printf("\n");
            prev = best;
        }
    }
    return true;
}

// One corpus of one size, parsed and checked once, for an instruction count that a loaded
// machine does not disturb: valgrind --tool=callgrind --toggle-collect=vesk_parse
// --toggle-collect=vesk_typecheck vesk_check_bench once calls 1000000, then callgrind_annotate
// --inclusive=yes gives the parse's and the check's instructions.
int once(const char *corpus, u32 size) {
    static const struct {
        const char *name;
        void (Generator::*generate)(u32);
    } corpora[] = {{"declarations", &Generator::declarations},
                   {"bodies", &Generator::function_bodies},
                   {"calls", &Generator::calls},
                   {"components", &Generator::components}};
    for (const auto &c : corpora) {
        if (std::strcmp(c.name, corpus) != 0) continue;
        Generator g;
        (g.*c.generate)(size);
        Figures f = measure(g.out, 1);
        std::printf("%s: %u lines, check result %d, parse %.3f s, check %.3f s\n", corpus, g.lines, f.result, f.parse,
                    f.check);
        return f.result == 1 ? 0 : 1;
    }
    std::printf("once: no corpus named %s (declarations, bodies, calls, components)\n", corpus);
    return 2;
}

int main(int argc, char **argv) {
    if (argc == 4 && std::strcmp(argv[1], "once") == 0) return once(argv[2], u32(std::strtoul(argv[3], nullptr, 10)));
    const char *only = argc > 1 ? argv[1] : nullptr;
    auto run = [only](const char *name) { return !only || std::strcmp(only, name) == 0; };
    if (run("declarations") && !series("declarations", &Generator::declarations)) return 1;
    if (run("bodies") && !series("function bodies", &Generator::function_bodies)) return 1;
    if (run("calls") && !series("calls, methods, members and literals", &Generator::calls)) return 1;
    if (run("components") && !series("components, members, methods and events", &Generator::components)) return 1;
    summary();
    if (run("quadratic") && !once_quadratic()) return 1;
    if (run("chains") && !builder_chains()) return 1;
    if (run("reach") && !thread_reach()) return 1;
    if (run("constant-time") && !constant_time()) return 1;
    if (run("observer") && !observed()) return 1;
    if (run("road") && !check_road()) return 1;
    return 0;
}
