// Scanner throughput on a large generated source, against a plain byte-scan loop over the
// same bytes measured in the same run, so the ratio holds across machines.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>

#include "front/scanner.h"

namespace {

// Plain words that the generator strings together into identifiers, member names and string text.
// The list can grow or shrink freely, because word() takes its length from the array itself.
const char *const kWords[] = {
    "count", "total", "index", "buffer", "width", "height", "label", "value", "node", "next",
    "items", "result", "offset", "limit", "scale", "color", "window", "parent", "child", "name",
    "first", "last", "sum", "delta", "speed", "frame", "cursor", "style", "path", "queue",
};

// Writes a realistic module: comments, structs, enums, functions with control flow, numbers in
// every base, floats, colours, plain, triple-quoted and raw strings, interpolations.
struct Generator {
    // The fixed seed makes every run of the same build generate the same text, so timings from
    // separate runs compare like with like. Adding or reordering a pick() call changes all the
    // text after it.
    std::mt19937 rng{12345};
    std::string out;
    u32 serial = 0;

    // Gives 0 to n - 1, and n must not be zero. The slight bias of the remainder does not matter
    // for choosing text.
    u32 pick(u32 n) { return u32(rng() % n); }
    const char *word() { return kWords[pick(sizeof(kWords) / sizeof(kWords[0]))]; }
    // One identifier in three is a joined pair such as buffer_width, which varies the lengths.
    void ident() {
        out += word();
        if (pick(3) == 0) {
            out += '_';
            out += word();
        }
    }
    void number() {
        switch (pick(8)) {
        // The digits come out in decimal, and these are valid hex digits too: a pick of 1234 gives
        // 0x1234_FF.
        case 0: out += "0x" + std::to_string(pick(0xFFFF)) + "_FF"; break;
        case 1: out += "0b1010_0110"; break;
        case 2: out += std::to_string(pick(1000)) + "." + std::to_string(pick(100000)); break;
        case 3: out += "1_000_000"; break;
        case 4: out += "6.02e23"; break;
        default: out += std::to_string(pick(100)); break;
        }
    }
    void operand() {
        switch (pick(6)) {
        case 0: number(); break;
        case 1:
            ident();
            out += '.';
            ident();
            break;
        case 2:
            ident();
            out += '[';
            ident();
            out += ']';
            break;
        default: ident(); break;
        }
    }
    // One to four operands joined by binary operators. It does not recurse, so the length of an
    // expression stays bounded.
    void expr() {
        static const char *const ops[] = {" + ", " - ", " * ", " / ", " % ", " << ", " & ",
                                          " | ", " == ", " != ", " <= ", " && "};
        operand();
        for (u32 k = pick(4); k > 0; k--) {
            // The 12 is the length of ops and has to change with it.
            out += ops[pick(12)];
            operand();
        }
    }
    void string_lit() {
        switch (pick(6)) {
        case 0:
            // The doubled backslash puts an escape sequence into the generated source rather than
            // a real line break, so the literal stays on one line there.
            out += "\"";
            out += word();
            out += " {";
            ident();
            out += "} of {";
            ident();
            out += ".len()}\\n\"";
            break;
        case 1: out += "\"\"\"\n        a longer text, \"quoted\" inside\n        \"\"\""; break;
        case 2: out += "r\"\"\"C:\\path\\{not interpolated}\"\"\""; break;
        default:
            out += "\"";
            out += word();
            out += ": done\\t\"";
            break;
        }
    }
    // Four picks in ten fall to the default, a typed declaration. Each branch ends its own last
    // line, and pad is repeated by hand for the inner and closing lines.
    void statement(int indent) {
        std::string pad(size_t(indent) * 4, ' ');
        out += pad;
        switch (pick(10)) {
        case 0:
            out += "if ";
            expr();
            out += " {\n" + pad + "    io.println(";
            string_lit();
            out += ");\n" + pad + "} else {\n" + pad + "    return ";
            expr();
            out += ";\n" + pad + "}\n";
            return;
        case 1:
            out += "for i in 0..";
            ident();
            out += " {\n" + pad + "    ";
            ident();
            out += " += i * 2;  // step\n" + pad + "}\n";
            return;
        case 2:
            out += "while ";
            ident();
            out += " > 0 {\n" + pad + "    ";
            ident();
            out += " -= 1;\n" + pad + "}\n";
            return;
        case 3:
            out += "/* ";
            out += word();
            // The comment holds another inside it. A scanner that stopped at the first closing
            // mark would read the words after it as tokens.
            out += " is kept /* nested */ for later */\n";
            return;
        case 4:
            out += "let tint = #ff8800;\n";
            return;
        case 5:
            out += "let text = ";
            string_lit();
            out += ";\n";
            return;
        default:
            out += pick(2) ? "let " : "var ";
            ident();
            out += ": ";
            out += pick(2) ? "i64" : "f64";
            out += " = ";
            expr();
            out += ";\n";
            return;
        }
    }
    void declaration() {
        // One counter serves structs, enums and functions, so no number is used twice across the
        // declarations.
        u32 n = serial++;
        switch (pick(5)) {
        case 0:
            out += "// A record of the " + std::string(word()) + " table.\npub struct ";
            out += "Item" + std::to_string(n) + " {\n";
            for (u32 k = 2 + pick(4); k > 0; k--) {
                out += "    ";
                ident();
                out += pick(2) ? ": u32,\n" : ": string,\n";
            }
            out += "}\n\n";
            return;
        case 1:
            out += "enum Mode" + std::to_string(n) + " { idle, running, stopped }\n\n";
            return;
        default:
            out += "/*\n * Computes the " + std::string(word()) + ".\n */\n";
            out += "fn compute_" + std::to_string(n) + "(";
            ident();
            out += ": i64, ";
            ident();
            out += ": &Item) -> i64 or Error {\n";
            // Three to ten statements, each indented one level.
            for (u32 k = 3 + pick(8); k > 0; k--) statement(1);
            out += "    return ";
            expr();
            out += ";\n}\n\n";
            return;
        }
    }
};

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The floor any scanner stands on: one table lookup per byte, counting class changes, which
// keeps a dependency from byte to byte as a scanner has.
u64 byte_scan(const std::string &text) {
    static u8 cls[256];
    for (int c = 0; c < 256; c++)
        cls[c] = u8((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ? 1
                    : (c >= '0' && c <= '9')                               ? 2
                    : (c == ' ' || c == '\t' || c == '\n' || c == '\r')    ? 3
                                                                           : 4);
    u64 changes = 0;
    // No byte has class 0, so the first byte always counts as a change.
    u8 prev = 0;
    // Plain char may be signed, and a byte above 127 would then index before the start of the
    // table.
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text.data());
    for (size_t i = 0, n = text.size(); i < n; i++) {
        u8 c = cls[p[i]];
        changes += c != prev;
        prev = c;
    }
    return changes;
}

}  // namespace

int main() {
    // 48 MiB is 50,331,648 bytes, reported as about 50.3 MB because mb divides by a million.
    const size_t target = 48u * 1024 * 1024;
    Generator gen;
    // The size is tested only before each declaration, so the text ends on a whole one, a little
    // past the target. The slack leaves room for that overshoot.
    gen.out.reserve(target + 4096);
    gen.out += "// Generated for the scanner benchmark.\nimport io;\n\n";
    while (gen.out.size() < target) gen.declaration();
    const std::string &text = gen.out;
    const double mb = double(text.size()) / 1e6;

    const int runs = 5;
    double best_scan = 1e30, best_bytes = 1e30;
    u64 tokens = 0, errors = 0, changes = 0;
    for (int r = 0; r < runs; r++) {
        // Each run gets a fresh arena and scanner, both made before the clock starts. The arena is
        // destroyed after the clock is read, so neither setup nor teardown counts.
        Arena *arena = vesk_arena_create(0);
        Scanner *s = vesk_scanner_create(arena, text.data(), text.size(), "bench.vesk");
        u64 count = 0, bad = 0;
        auto t0 = std::chrono::steady_clock::now();
        for (;;) {
            Token t = vesk_scanner_next(s);
            // The end-of-file token is counted as well, and so are error tokens.
            count++;
            bad += t.type == TOK_ERROR;
            if (t.type == TOK_EOF) break;
        }
        // The shortest run is kept, as it is the one least disturbed by other work on the machine.
        best_scan = std::min(best_scan, seconds_since(t0));
        tokens = count;
        errors = bad;
        vesk_arena_destroy(arena);

        t0 = std::chrono::steady_clock::now();
        // The count is printed later, so the compiler cannot drop the loop as having no effect.
        changes = byte_scan(text);
        best_bytes = std::min(best_bytes, seconds_since(t0));
    }

    std::printf("input: %.1f MB of generated source, %llu tokens (%llu errors), %llu class changes\n",
                mb, (unsigned long long)tokens, (unsigned long long)errors,
                (unsigned long long)changes);
    std::printf("scanner:   %8.1f MB/s  %8.1f M tokens/s  (best of %d: %.1f ms)\n", mb / best_scan,
                double(tokens) / best_scan / 1e6, runs, best_scan * 1e3);
    std::printf("byte scan: %8.1f MB/s  (best of %d: %.1f ms)\n", mb / best_bytes, runs,
                best_bytes * 1e3);
    // Above 1 the scanner is the slower: 100 ms against 50 ms prints 2.00.
    std::printf("scanner / byte scan time: %.2f\n", best_scan / best_bytes);
    // Only error tokens make the exit status nonzero; speed never does.
    return errors == 0 ? 0 : 1;
}
