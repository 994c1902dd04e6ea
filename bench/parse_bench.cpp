// Parser throughput (lines per second) on large generated modules, against the scanner alone
// over the same text in the same run, so the ratio holds across machines. Two modules: one of
// module-level forms only (imports, links, attributes), and one of ordinary declarations
// (functions with statements and expressions, structs, enums, consts).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>

#include "front/parser.h"

namespace {

const char *const kWords[] = {
    "count", "total", "index", "buffer", "width", "height", "label", "value", "node", "next",
    "items", "result", "offset", "limit", "scale", "window", "parent", "child", "name", "frame",
};

// Builds source text one line at a time in `out`. The fixed seed makes repeated runs of one build
// time the same text, and `lines` and `serial` carry on across calls, so each kind of module needs
// its own Generator.
struct Generator {
    std::mt19937 rng{2024};
    std::string out;
    u32 lines = 0;
    u32 serial = 0;

    u32 pick(u32 n) { return u32(rng() % n); }
    const char *word() { return kWords[pick(sizeof(kWords) / sizeof(kWords[0]))]; }
    // Counts one line per call, so `s` must hold no newline itself; `report` divides this count by
    // the seconds.
    void line(const std::string &s) {
        out += s;
        out += '\n';
        lines++;
    }
    // The serial keeps names distinct though the words repeat, for example count_0 and later
    // count_7.
    std::string name() { return std::string(word()) + "_" + std::to_string(serial++); }

    // Each case writes exactly one line, so the loop stops at `target_lines` exactly when it
    // starts below it.
    void module_level(u32 target_lines) {
        while (lines < target_lines) {
            switch (pick(6)) {
            case 0: line("import " + name() + " from \"lib/" + word() + ".vesk\";"); break;
            case 1: line("import { " + name() + ", " + name() + ", " + name() + " } from \"" + word() + "\";"); break;
            case 2: line("@link(\"" + std::string(word()) + "32\");"); break;
            case 3: line("@inline; @thread_safe @export(\"" + name() + "\");"); break;
            case 4: line("@runtime;"); break;
            default: line("// " + std::string(word()) + " " + word()); break;
            }
        }
    }

    // Gives one operand followed by up to two operator and operand pairs. `depth` bounds the
    // nesting: each parenthesis recurses with one less, and at 0 only plain words follow the
    // operators, so `expr(1)` can give "count + (7 * node)" but nothing deeper.
    std::string expr(u32 depth) {
        static const char *const ops[] = {" + ", " - ", " * ", " / ", " == ", " < ", " && ", " | "};
        std::string e = pick(3) ? std::string(word()) : std::to_string(pick(1000));
        for (u32 k = pick(3); k > 0; k--) {
            // The 8 must match the number of entries in `ops`.
            e += ops[pick(8)];
            if (depth && pick(4) == 0) {
                e += '(';
                e += expr(depth - 1);
                e += ')';
            } else {
                e += word();
            }
        }
        return e;
    }

    // Writes 2 to 11 statements of one or three lines each, so with the header, return and brace a
    // function takes 5 to 36 lines.
    void function() {
        line("pub fn " + name() + "(" + word() + ": i32, " + word() + ": *const u8) -> i64 {");
        for (u32 s = 2 + pick(10); s > 0; s--) {
            switch (pick(5)) {
            case 0: line("    let " + name() + ": i64 = " + expr(2) + ";"); break;
            case 1:
                line("    if (" + expr(1) + ") {");
                line("        " + std::string(word()) + " = " + expr(2) + ";");
                line("    }");
                break;
            case 2:
                line("    while (" + std::string(word()) + " < " + std::to_string(pick(100)) + ") {");
                line("        " + std::string(word()) + " += 1;");
                line("    }");
                break;
            case 3: line("    " + std::string(word()) + "(" + expr(1) + ", \"" + word() + "\");"); break;
            default: line("    var " + name() + " = " + expr(2) + ";"); break;
            }
        }
        line("    return " + expr(1) + ";");
        line("}");
    }

    // The target is checked only between declarations, so the last one may run past it; `report`
    // therefore uses the counted lines, not the target. Two of the five picks fall to the default,
    // which makes functions the commonest form.
    void declarations(u32 target_lines) {
        while (lines < target_lines) {
            switch (pick(5)) {
            case 0:
                line("struct " + name() + " {");
                for (u32 f = 1 + pick(6); f > 0; f--) line("    " + name() + ": i32,");
                line("}");
                break;
            case 1: line("enum " + name() + " { A, B = 10, C }"); break;
            case 2: line("const " + name() + ": i32 = " + expr(1) + ";"); break;
            default: function(); break;
            }
            line("");
        }
    }
};

struct Figures {
    double seconds;  // best of the runs
    bool parsed;     // the parse gave a module
};

// Keeps the fastest of five runs, which is the one least disturbed by other work. Each run has a
// fresh arena, created before the clock starts and destroyed after it is read, so neither cost is
// counted.
Figures measure(const std::string &text, bool parse) {
    Figures best{1e30, true};
    for (int run = 0; run < 5; run++) {
        Arena *arena = vesk_arena_create(64ull << 20);
        auto t0 = std::chrono::steady_clock::now();
        // Created inside the timed part in both modes, so the parse time includes the scanning and
        // can be compared with the scanner alone.
        Scanner *s = vesk_scanner_create(arena, text.data(), text.size(), "bench.vesk");
        if (parse) {
            best.parsed = vesk_parse(arena, s, nullptr, nullptr) != nullptr;
        } else {
            u64 tokens = 0;
            while (vesk_scanner_next(s).type != TOK_EOF) tokens++;
            // The end token is not counted, so text with no tokens clears the flag.
            if (!tokens) best.parsed = false;
        }
        double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        best.seconds = std::min(best.seconds, secs);
        vesk_arena_destroy(arena);
    }
    return best;
}

void report(const char *what, const Generator &g) {
    Figures scan = measure(g.out, false);
    Figures parse = measure(g.out, true);
    double mib = double(g.out.size()) / (1024.0 * 1024.0);
    std::printf("%s: %u lines, %.1f MiB\n", what, g.lines, mib);
    std::printf("  scanner alone  %12.0f lines/s  %8.1f MiB/s\n", g.lines / scan.seconds, mib / scan.seconds);
    // Without a module the parse time would be misleading, so only the scanner's row has figures.
    if (!parse.parsed) {
        std::printf("  parser         (the module does not parse yet: no figure)\n");
        return;
    }
    // The ratio covers scanning too: 0.30 s against 0.10 s prints 3.00x, of which the parser's own
    // share is about 2.
    std::printf("  scan + parse   %12.0f lines/s  %8.1f MiB/s  (%.2fx the scanner's time)\n",
                g.lines / parse.seconds, mib / parse.seconds, parse.seconds / scan.seconds);
}

}  // namespace

int main() {
    Generator top;
    top.module_level(400000);
    report("module level", top);
    Generator decls;
    decls.declarations(400000);
    report("declarations", decls);
    // A module that does not parse shows only in the printed text, not in the exit code.
    return 0;
}
