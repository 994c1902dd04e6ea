// Compile-time evaluation: the iterations per second of one loop run as a @vesk const in the
// compile-time machine (checked, with fuel) beside the same loop run by the ordinary VM in the
// same run; then modules of 100 and 1 000 @vesk consts, whose time should grow about tenfold
// (a rebuild of the image per const would make it a hundredfold).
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

double ordinary_seconds() {
    std::string text = std::string(kLoop) + "fn main() -> i32 { if (spin(" + std::to_string(kSpin) +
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

}  // namespace

int main() {
    vesk_comptime_set_fuel(u64(kSpin) * 40);
    std::string text = std::string(kLoop) + "@vesk const S = spin(" + std::to_string(kSpin) + ");\n";
    double ct = comptime_seconds(text);
    double vm = ordinary_seconds();
    if (ct < 0 || vm < 0) {
        std::printf("comptime_bench: a module failed (compile time %.3f s, ordinary %.3f s)\n", ct, vm);
        return 1;
    }
    std::printf("loop of %ld iterations: compile time %.0f it/s, ordinary VM %.0f it/s, ratio %.2f\n", kSpin, kSpin / ct,
                kSpin / vm, ct / vm);
    double t100 = comptime_seconds(consts(100)), t1000 = comptime_seconds(consts(1000));
    std::printf("@vesk consts: 100 in %.1f ms, 1000 in %.1f ms, growth %.1fx per 10x\n", t100 * 1e3, t1000 * 1e3, t1000 / t100);
    return 0;
}
