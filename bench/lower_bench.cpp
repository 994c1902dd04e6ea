// Lowering throughput (lines per second) beside the checker's, in the same run, on generated
// expression-heavy modules of 1k and 10k lines: functions whose single return expression mixes
// integer widths, floats, comparisons, short-circuits and string equality. The growth of each
// time per tenfold size is printed: near 10 is linear.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>

#include "check/typecheck.h"
#include "front/parser.h"
#include "lower_harness.h"

namespace {

// The seed is fixed and main makes a new Generator for each size, so one build writes the same
// text in each run, and the 10k-line module starts with the functions of the 1k-line one.
struct Generator {
    std::mt19937 rng{22};
    std::string out;
    u32 lines = 0, serial = 0;

    u32 pick(u32 n) { return u32(rng() % n); }
    void line(const std::string &s) {
        out += s;
        out += '\n';
        // The count goes up by one per call, so s must hold no line feed of its own: the printed
        // rates divide by this count.
        lines++;
    }
    // The range is 1 to 999. Zero is left out, so a literal drawn after " / " or " % " is never a
    // zero divisor.
    std::string num() { return std::to_string(1 + pick(999)); }
    std::string int_term() {
        static const char *const names[] = {"a", "b", "c", "(a + b)", "(c * 3)", "(-a)", "(~c)"};
        return names[pick(7)];
    }
    // Gives terms + 1 operands, two in three of the later ones named and the rest literals:
    // int_expr(2) can be "a * 17 - (~c)". The whole is not parenthesised, so the language's
    // precedence shapes the tree.
    std::string int_expr(u32 terms) {
        static const char *const ops[] = {" + ", " - ", " * ", " / ", " % ", " & ", " | ", " ^ "};
        std::string e = int_term();
        for (u32 i = 0; i < terms; i++) e += ops[pick(8)] + (pick(3) ? int_term() : num());
        return e;
    }
    std::string bool_expr() {
        static const char *const cmp[] = {" < ", " <= ", " > ", " >= ", " == ", " != "};
        std::string e = "(" + int_expr(2) + cmp[pick(6)] + num() + ")";
        // pick(4) is drawn once, as the start value, so 0 to 3 comparisons follow the first. The
        // std::string makes the + a concatenation; two character pointers cannot be added.
        for (u32 i = pick(4); i > 0; i--) e += (pick(2) ? " && " : " || ") + std::string(pick(3) ? "" : "!") + "(" + int_expr(1) + cmp[pick(6)] + int_term() + ")";
        if (pick(3) == 0) e += " && s != \"x" + num() + "\"";
        return e;
    }
    // The target is a lower bound: the last function is always finished. Functions take 3 or 4
    // lines, so a target of 1000 ends between 1000 and 1003.
    void generate(u32 target) {
        while (lines < target) {
            std::string n = std::to_string(serial++);
            switch (pick(3)) {
            case 0:
                line("fn int" + n + "(a: i64, b: i64, c: i64) -> i64 {");
                line("    return " + int_expr(6) + "");
                line("        + " + int_expr(6) + ";");
                line("}");
                break;
            case 1:
                line("fn float" + n + "(x: f64, y: f32, z: f64) -> f64 {");
                line("    return x * 2.5 + y * 1.5 - z / 3.0 + (x - z) * (y + 1.0) - -x;");
                line("}");
                break;
            default:
                line("fn test" + n + "(a: i64, b: i64, c: i64, s: string) -> bool {");
                line("    return " + bool_expr() + ";");
                line("}");
                break;
            }
        }
    }
};

// The first problem, printed once: a generated module must check and lower clean.
void first_diag(const Diag *d, void *user) {
    // The flag behind user is shared by the parser, the checker and the lowering, so one error is
    // printed for all three. Other severities neither print nor set it.
    bool *shown = static_cast<bool *>(user);
    if (d->severity != DIAG_ERROR || *shown) return;
    *shown = true;
    std::printf("  %u:%u: %s\n", d->pos.line, d->pos.col, d->message);
}

struct Figures {
    double check = 1e30, lower = 1e30;
    bool ok = true;
};

Figures measure(const std::string &text, int runs) {
    Figures best;
    for (int run = 0; run < runs; run++) {
        Arena *arena = vesk_arena_create(64ull << 20);
        Arena *tac_arena = vesk_arena_create(64ull << 20);
        auto t0 = std::chrono::steady_clock::now();
        Scanner *s = vesk_scanner_create(arena, text.data(), text.size(), "bench.vesk");
        // Later runs start with the flag set, since they would only repeat the first run's error.
        bool shown = run > 0;
        AstModule *m = vesk_parse(arena, s, first_diag, &shown);
        int result = m ? vesk_typecheck(arena, m, first_diag, &shown) : -1;
        auto t1 = std::chrono::steady_clock::now();
        // After a failed check nothing is lowered and the empty result clears ok. The tiny time
        // measured then is never shown, because main stops first.
        HarnessResult h = result == 1 ? lower_return_functions(tac_arena, m, first_diag, &shown, false) : HarnessResult{};
        auto t2 = std::chrono::steady_clock::now();
        if (result != 1 || !h.tac || h.errors) best.ok = false;
        best.check = std::min(best.check, std::chrono::duration<double>(t1 - t0).count());
        best.lower = std::min(best.lower, std::chrono::duration<double>(t2 - t1).count());
        vesk_arena_destroy(tac_arena);
        vesk_arena_destroy(arena);
    }
    return best;
}

}  // namespace

int main() {
    const u32 sizes[] = {1000, 10000};
    Figures prev;
    for (u32 i = 0; i < 2; i++) {
        Generator g;
        g.generate(sizes[i]);
        Figures f = measure(g.out, 7);
        std::printf("%6u lines (%4.1f KiB)\n", g.lines, double(g.out.size()) / 1024.0);
        if (!f.ok) {
            std::printf("  the module does not check and lower clean: no figure\n");
            return 1;
        }
        std::printf("  parse+check %10.0f lines/s\n", g.lines / f.check);
        std::printf("  lower       %10.0f lines/s  (%.2fx the check's time)\n", g.lines / f.lower, f.lower / f.check);
        if (i) std::printf("  growth per 10x: check %.1fx, lower %.1fx\n", f.check / prev.check, f.lower / prev.lower);
        prev = f;
    }
    return 0;
}
