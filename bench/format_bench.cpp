// Formatter throughput (lines per second) on a large generated file, against the scanner alone
// over the same text in the same run, so the ratio holds across machines. Two texts: one
// written carelessly (indentation, spacing and blank lines all off, trailing blanks), and the
// formatter's own output of it, which is what "fmt --check" mostly sees.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "format/format.h"
#include "front/scanner.h"

namespace {

const char *const kWords[] = {
    "count", "total", "index", "buffer", "width", "height", "label", "value", "node", "next",
    "items", "result", "offset", "limit", "scale", "window", "parent", "child", "name", "frame",
};

// Text only ever grows at the end of out, and lines goes up with each newline added, so the two
// stay in step as long as new text is added through line().
struct Generator {
    // The fixed seed makes repeated runs of one build time the same text. An extra or reordered
    // pick() changes everything generated after it.
    std::mt19937 rng{2024};
    std::string out;
    u32 lines = 0;
    u32 serial = 0;

    // Gives 0 to n - 1; n must not be zero.
    u32 pick(u32 n) { return u32(rng() % n); }
    const char *word() { return kWords[pick(sizeof(kWords) / sizeof(kWords[0]))]; }
    // The serial keeps declared names distinct even when the word repeats, as in count_0 and
    // count_7.
    std::string name() { return std::string(word()) + "_" + std::to_string(serial++); }
    // A careless author: any indentation, sometimes blanks at the end, sometimes a blank line.
    void line(const std::string &s) {
        // Zero to eight spaces, unrelated to the nesting. The text s must hold no newline of its
        // own, or lines would fall short.
        out.append(pick(9), ' ');
        out += s;
        if (pick(4) == 0) out += "   ";
        out += '\n';
        lines++;
        if (pick(8) == 0) {
            out += '\n';
            lines++;
        }
    }

    // depth bounds the nested parentheses, so the recursion ends: expr(2) nests at most two
    // levels. With depth 1, "count", one operator "+" and a nested "12 / width" give "count+( 12 /
    // width )".
    std::string expr(u32 depth) {
        static const char *const ops[] = {"+", " - ", "*", " / ", "==", " < ", "&&", " | "};
        std::string e = pick(3) ? std::string(word()) : std::to_string(pick(1000));
        for (u32 k = pick(3); k > 0; k--) {
            // The bound must match the number of entries in ops.
            e += ops[pick(8)];
            if (depth && pick(4) == 0) {
                e += "( " + expr(depth - 1) + " )";
            } else {
                e += word();
            }
        }
        return e;
    }

    // Writes 2 to 11 statements, some of them several lines long. Names are used without being
    // declared, since the text is only scanned and formatted.
    void function() {
        line("pub fn " + name() + " (" + word() + ":i32, " + word() + ": *const u8)->i64{");
        for (u32 s = 2 + pick(10); s > 0; s--) {
            switch (pick(6)) {
            case 0: line("let " + name() + ":i64=" + expr(2) + " ;"); break;
            case 1:
                // The comment runs to the end of the line, so the body has to start in a line() of
                // its own.
                line("if(" + expr(1) + "){  // " + word());
                line(std::string(word()) + "=" + expr(2) + ";");
                line("}");
                break;
            case 2:
                line("while (" + std::string(word()) + "<" + std::to_string(pick(100)) + ") {");
                line(std::string(word()) + " += 1;");
                line("}");
                break;
            case 3: line(std::string(word()) + " (" + expr(1) + " , \"" + word() + " {" + word() + "}\");"); break;
            case 4:
                // The trailing operator carries the expression over to the next line.
                line("let " + name() + " = " + expr(1) + " +");
                line(expr(1) + ";");
                break;
            default: line("var " + name() + "=" + expr(2) + ";"); break;
            }
        }
        line("return " + expr(1) + ";");
        line("}");
    }

    // The target is tested only between whole declarations, so the text never stops inside one and
    // may end a few lines past the target.
    void file(u32 target_lines) {
        while (lines < target_lines) {
            switch (pick(5)) {
            case 0:
                line("struct " + name() + "{");
                for (u32 f = 1 + pick(6); f > 0; f--) line(name() + " :i32,");
                line("}");
                break;
            case 1: line("enum " + name() + ":u8{ A,B=10,C }"); break;
            case 2: line("// " + std::string(word()) + " " + word()); break;
            default: function(); break;
            }
        }
    }
};

// The minimum drops runs slowed by other work on the machine; runs must be at least 1, or 1e30
// comes back.
double best_of(int runs, double (*once)(const std::string &), const std::string &text) {
    double best = 1e30;
    for (int k = 0; k < runs; k++) best = std::min(best, once(text));
    return best;
}

// Creating the scanner is timed, while creating and destroying the arena are not.
double scan_once(const std::string &text) {
    Arena *arena = vesk_arena_create(4096);
    auto t0 = std::chrono::steady_clock::now();
    Scanner *s = vesk_scanner_create(arena, text.data(), text.size(), "bench.vesk");
    vesk_scanner_keep_comments(s, true);
    u64 tokens = 0;
    while (vesk_scanner_next(s).type != TOK_EOF) tokens++;
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    vesk_arena_destroy(arena);
    // Using the count also keeps the loop's result from being unused; a text without tokens ends
    // the program.
    if (!tokens) std::abort();
    return secs;
}

double format_once(const std::string &text) {
    FmtResult r;
    auto t0 = std::chrono::steady_clock::now();
    FmtStatus status = vesk_format("bench.vesk", text.data(), text.size(), &r);
    // The clock stops before the result is checked and freed.
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (status != FMT_OK) {
        std::fprintf(stderr, "the generated text does not format: %s\n", r.message);
        std::exit(1);
    }
    vesk_fmt_result_free(&r);
    return secs;
}

void report(const char *what, const std::string &text, u32 lines) {
    double scan = best_of(5, scan_once, text);
    double fmt = best_of(5, format_once, text);
    double mib = double(text.size()) / (1024.0 * 1024.0);
    std::printf("%s: %u lines, %.1f MiB\n", what, lines, mib);
    std::printf("  scanner alone  %12.0f lines/s  %8.1f MiB/s\n", lines / scan, mib / scan);
    // With 400000 lines, 0.1 s of scanning and 0.5 s of formatting, this prints 800000 lines/s and
    // 5.00x.
    std::printf("  formatter      %12.0f lines/s  %8.1f MiB/s  (%.2fx the scanner's time)\n",
                lines / fmt, mib / fmt, fmt / scan);
}

}  // namespace

int main() {
    Generator g;
    g.file(400000);
    report("careless text", g.out, g.lines);
    FmtResult r;
    if (vesk_format("bench.vesk", g.out.data(), g.out.size(), &r) != FMT_OK) return 1;
    // Copied by length, because the result is freed before the text is measured.
    std::string formatted(r.text, r.len);
    vesk_fmt_result_free(&r);
    // Formatting can add or remove line breaks, so the generator's count no longer applies.
    u32 lines = u32(std::count(formatted.begin(), formatted.end(), '\n'));
    report("formatted text", formatted, lines);
    return 0;
}
