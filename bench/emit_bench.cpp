// Generation by @emit: a module whose @vesk block emits 100 and 1 000 functions from a comptime
// for, timed beside parsing the same functions written out, in the same run. The generation's
// time should grow about tenfold per tenfold (a name check or an append that walks every
// declaration made so far would make it a hundredfold).
#include <chrono>
#include <cstdio>
#include <string>

#include "comptime/comptime.h"
#include "comptime/settings.h"
#include "front/parser.h"
#include "front/scanner.h"

namespace {

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void report(const Diag *d, void *) { std::printf("emit_bench: %u:%u: %s\n", d->pos.line, d->pos.col, d->message); }

AstModule *parse(Arena *arena, const std::string &text) {
    Scanner *sc = vesk_scanner_create(arena, text.data(), text.size(), "bench.vesk");
    return sc ? vesk_parse(arena, sc, nullptr, nullptr) : nullptr;
}

std::string generator(int n) {
    std::string text = "@vesk {\n    comptime for (i in [";
    for (int i = 0; i < n; i++) text += (i ? ", " : "") + std::to_string(i);
    text += "]) {\n        @emit fn f_$i(a: i64) -> i64 { return a * ${i + 1}; }\n    }\n}\n";
    return text;
}

std::string written(int n) {
    std::string text;
    for (int i = 0; i < n; i++)
        text += "fn f_" + std::to_string(i) + "(a: i64) -> i64 { return a * " + std::to_string(i + 1) + "; }\n";
    return text;
}

// Seconds of the module's compile-time work (best of three), or -1 when it failed.
double generate_seconds(int n) {
    double best = -1;
    // The tree's names point into the text: it lives as long as the tree.
    std::string text = generator(n);
    for (int round = 0; round < 3; round++) {
        Arena *arena = vesk_arena_create(256ull << 20);
        AstModule *m = parse(arena, text);
        double t0 = now();
        i32 r = m ? vesk_comptime_exec(arena, m, report, nullptr) : -1;
        double t = now() - t0;
        u32 count = 0;
        for (const AstFn *f = m ? m->functions : nullptr; f; f = f->next) count++;
        vesk_arena_destroy(arena);
        if (r != 0 || count != u32(n)) {
            std::printf("emit_bench: %d functions generated of %d (status %d)\n", int(count), n, int(r));
            return -1;
        }
        if (best < 0 || t < best) best = t;
    }
    return best;
}

double parse_seconds(int n) {
    std::string text = written(n);
    double best = -1;
    for (int round = 0; round < 3; round++) {
        Arena *arena = vesk_arena_create(256ull << 20);
        double t0 = now();
        AstModule *m = parse(arena, text);
        double t = now() - t0;
        vesk_arena_destroy(arena);
        if (!m) return -1;
        if (best < 0 || t < best) best = t;
    }
    return best;
}

}  // namespace

int main() {
    vesk_comptime_set_fuel(400000000);
    double g100 = generate_seconds(100), g1000 = generate_seconds(1000);
    double p100 = parse_seconds(100), p1000 = parse_seconds(1000);
    if (g100 < 0 || g1000 < 0 || p100 < 0 || p1000 < 0) {
        std::printf("emit_bench: a module failed\n");
        return 1;
    }
    std::printf("@emit of 100 functions: %.1f ms (parse of them written out %.2f ms, ratio %.0f)\n", g100 * 1e3, p100 * 1e3,
                g100 / p100);
    std::printf("@emit of 1000 functions: %.1f ms (parse of them written out %.2f ms, ratio %.0f)\n", g1000 * 1e3, p1000 * 1e3,
                g1000 / p1000);
    std::printf("growth per 10x: @emit %.1fx, parse %.1fx\n", g1000 / g100, p1000 / p100);
    return 0;
}
