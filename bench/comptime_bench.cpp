// Compile-time evaluation: the iterations per second of one loop run as a @vesk const in the
// compile-time machine (checked, with fuel) beside the same loop run by the ordinary VM in the
// same run, and of a loop that loads and stores array elements (each access checked against
// the compile-time machine's memory); then modules of 100 and 1 000 @vesk consts, whose time should grow about tenfold
// (a rebuild of the image per const would make it a hundredfold); one @vesk const beside 100
// and 1 000 unrelated functions, whose image compiles only what the const reaches (nearly flat,
// shown beside the parse time of the same text); @typeof of a 200-field struct 10 000 times.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "check/typecheck.h"
#include "comptime/comptime.h"
#include "comptime/settings.h"
#include "front/parser.h"
#include "front/scanner.h"
#include "lower/driver.h"
#include "vm/vm.h"

namespace {

constexpr long kSpin = 20000000;

const char kLoop[] =
    "fn spin(n: i64) -> i64 {\n"
    "    var s: i64 = 0;\n"
    "    var i: i64 = 0;\n"
    "    while (i < n) { s = s + (i ^ 3); i = i + 1; }\n"
    "    return s;\n"
    "}\n";

const char kMemoryLoop[] =
    "fn spin(n: i64) -> i64 {\n"
    "    @uninitialized var a: [256]i64;\n"
    "    var s: i64 = 0;\n"
    "    var i: i64 = 0;\n"
    "    while (i < n) { a[i & 255] = a[(i + 7) & 255] ^ i; s = s ^ a[i & 255]; i = i + 1; }\n"
    "    return s;\n"
    "}\n";

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

AstModule *parse(Arena *arena, const std::string &text) {
    Scanner *sc = vesk_scanner_create(arena, text.data(), text.size(), "bench.vesk");
    return sc ? vesk_parse(arena, sc, nullptr, nullptr) : nullptr;
}

// Seconds of the module's compile-time work, or -1 when it failed.
double comptime_seconds(const std::string &text) {
    Arena *arena = vesk_arena_create(64ull << 20);
    AstModule *m = parse(arena, text);
    double t0 = now();
    i32 r = m ? vesk_comptime_exec(arena, m, nullptr, nullptr) : -1;
    double t = now() - t0;
    vesk_arena_destroy(arena);
    return r == 0 ? t : -1;
}

double ordinary_seconds(const char *loop) {
    std::string text = std::string(loop) + "fn main() -> i32 { if (spin(" + std::to_string(kSpin) +
                       ") == 1) { return 1; } return 0; }\n";
    Arena *arena = vesk_arena_create(64ull << 20);
    AstModule *m = parse(arena, text);
    TacModule *tac = m && vesk_typecheck(arena, m, nullptr, nullptr) == 1 ? vesk_lower(arena, m, nullptr, nullptr) : nullptr;
    double t = -1;
    if (tac) {
        vesk_vm_set_optimize(0);
        double t0 = now();
        vesk_vm_run(tac);
        t = now() - t0;
    }
    vesk_arena_destroy(arena);
    return t;
}

std::string consts(int n) {
    std::string text = "fn f(x: i64) -> i64 { return x * 3 + 1; }\n";
    for (int i = 0; i < n; i++) text += "@vesk const C" + std::to_string(i) + " = f(" + std::to_string(i) + ");\n";
    return text;
}

double parse_seconds(const std::string &text) {
    Arena *arena = vesk_arena_create(64ull << 20);
    double t0 = now();
    AstModule *m = parse(arena, text);
    double t = now() - t0;
    vesk_arena_destroy(arena);
    return m ? t : -1;
}

std::string beside(int n) {
    std::string text = "fn f(x: i64) -> i64 { return x * 3 + 1; }\n@vesk const C = f(2);\n";
    for (int i = 0; i < n; i++)
        text += "fn g" + std::to_string(i) + "(a: i64) -> i64 { var s: i64 = a; while (s < " + std::to_string(i) +
                ") { s = s + 2; } return s; }\n";
    return text;
}

std::string typeof_loop(int fields, int times) {
    std::string text = "struct Wide {";
    for (int i = 0; i < fields; i++) text += " f" + std::to_string(i) + ": i64;";
    text += " }\n@vesk fn count() -> i64 { var n: i64 = 0; var i: i64 = 0; while (i < " + std::to_string(times) +
            ") { n = n + @typeof(Wide).fields.len; i = i + 1; } return n; }\n@vesk const N = count();\n";
    return text;
}

}  // namespace

int main() {
    vesk_comptime_set_fuel(u64(kSpin) * 100);
    for (const char *loop : {kLoop, kMemoryLoop}) {
        std::string text = std::string(loop) + "@vesk const S = spin(" + std::to_string(kSpin) + ");\n";
        double ct = comptime_seconds(text);
        double vm = ordinary_seconds(loop);
        if (ct < 0 || vm < 0) {
            std::printf("comptime_bench: a module failed (compile time %.3f s, ordinary %.3f s)\n", ct, vm);
            return 1;
        }
        std::printf("%s of %ld iterations: compile time %.0f it/s, ordinary VM %.0f it/s, ratio %.2f\n",
                    loop == kLoop ? "loop" : "array loop", kSpin, kSpin / ct, kSpin / vm, ct / vm);
    }
    double t100 = comptime_seconds(consts(100)), t1000 = comptime_seconds(consts(1000));
    std::printf("@vesk consts: 100 in %.1f ms, 1000 in %.1f ms, growth %.1fx per 10x\n", t100 * 1e3, t1000 * 1e3, t1000 / t100);
    double b100 = comptime_seconds(beside(100)), b1000 = comptime_seconds(beside(1000));
    double p100 = parse_seconds(beside(100)), p1000 = parse_seconds(beside(1000));
    std::printf("one @vesk const beside 100 functions: %.1f ms (parse %.1f ms), beside 1000: %.1f ms (parse %.1f ms), "
                "growth %.1fx per 10x\n",
                b100 * 1e3, p100 * 1e3, b1000 * 1e3, p1000 * 1e3, b1000 / b100);
    double ty = comptime_seconds(typeof_loop(200, 10000));
    if (ty < 0) {
        std::printf("comptime_bench: the @typeof loop failed\n");
        return 1;
    }
    std::printf("@typeof of a 200-field struct 10000 times: %.1f ms, %.0f calls/s\n", ty * 1e3, 10000 / ty);
    return 0;
}
