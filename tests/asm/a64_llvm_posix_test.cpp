// The AArch64 assembler against llvm-mc: a broad table of instructions, written in both
// syntaxes, must give the same bytes. Skips when llvm-mc is not installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "asm/a64_assemble.h"
#include "host_tools.h"
#include "scratch.h"

namespace {

// Checks the AArch64 assembler by encoding a large set of instructions twice, here and with
// llvm-mc, and comparing the bytes. Each test fills a Table of its own through one of the add_
// functions and hands it to check_table, which runs llvm-mc once over all the cases and then
// assembles them one at a time. Where the two syntaxes differ only in form, to_llvm derives the
// second text from the first; otherwise a case carries both, written by hand. The fixture skips a
// test when llvm-mc cannot be found.
struct Case {
    std::string body;  // our instructions
    // llvm_encode counts the line breaks here to know how many encodings belong to the case. A
    // blank line or a trailing line break would take an encoding from the next case and shift all
    // that follow.
    std::string llvm;  // the same in llvm-mc's syntax, one instruction a line
    // With an offset, whatever surrounds llvm's bytes is not compared, so long padding or data in
    // the body needs no counterpart in the llvm text.
    i64 at = -1;       // -1: the whole output (less the implicit ret); else where llvm's bytes lie
    // Stands last so that cases without parameters can leave it out of their braces.
    std::string params = "";  // the function's parameter names
};

// Removes spaces only, not tabs or line breaks. Text that is empty or all spaces gives an empty
// string.
std::string trim(const std::string &s) {
    size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// Splits at the commas outside brackets and parentheses.
std::vector<std::string> split_operands(const std::string &s) {
    std::vector<std::string> out;
    // Square and round brackets share one counter, which is enough because they are balanced in
    // the operands written here. "x0, [x1 + x2, lsl(3)]" splits into "x0" and "[x1 + x2, lsl(3)]",
    // as the second comma is seen at depth 1.
    int depth = 0;
    std::string cur;
    for (char c : s) {
        if (c == '[' || c == '(') depth++;
        if (c == ']' || c == ')') depth--;
        if (c == ',' && depth == 0) {
            out.push_back(trim(cur));
            cur.clear();
        } else {
            cur += c;
        }
    }
    // The last operand has no comma behind it and is added here. Leaving out a blank one means
    // that the empty list of "nop()" gives no operands instead of one empty operand.
    if (!trim(cur).empty()) out.push_back(trim(cur));
    return out;
}

// lsl(3) -> "lsl #3", uxtw() -> "uxtw".
std::string shift_operand(const std::string &op) {
    // The operand must contain "(" and end with ")". For "lsl(3)" the bracket is at 3 and the
    // length is 6, so the amount is 6 - 3 - 2 = 1 character long.
    size_t open = op.find('(');
    std::string amount = trim(op.substr(open + 1, op.size() - open - 2));
    return op.substr(0, open) + (amount.empty() ? "" : " #" + amount);
}

// Takes one operand that is not empty. "[x1 + 8]!" becomes "[x1, #8]!", "[x1 + x2, lsl(3)]"
// becomes "[x1, x2, lsl #3]", "16" becomes "#16", and a plain name stays as it is. Memory operands
// are handled first because they may contain round brackets too, which the shift case further down
// would misread.
std::string llvm_operand(const std::string &op) {
    if (op[0] == '[') {
        // Whatever follows the bracket is carried over, which is how the "!" of a pre-index
        // survives. A post-index amount does not come through here: split_operands has already
        // made it an operand of its own.
        size_t close = op.rfind(']');
        std::string inner = op.substr(1, close - 1), tail = op.substr(close + 1);
        std::vector<std::string> parts = split_operands(inner);
        std::string first = parts[0], out;
        // The spaces belong to the pattern, so an address built without them would be passed on
        // unsplit. mem writes them in this form.
        size_t plus = first.find(" + "), minus = first.find(" - ");
        if (plus != std::string::npos) {
            std::string rhs = trim(first.substr(plus + 3));
            // A digit means an offset, which takes "#"; anything else is an index register and is
            // left bare. The cast to u8 keeps isdigit from receiving a negative value.
            out = trim(first.substr(0, plus)) + ", " + (isdigit(u8(rhs[0])) ? "#" + rhs : rhs);
        } else if (minus != std::string::npos) {
            // Only a number can follow the minus, so the sign moves behind the "#": "[x2 - 8]"
            // becomes "[x2, #-8]".
            out = trim(first.substr(0, minus)) + ", #-" + trim(first.substr(minus + 3));
        } else {
            out = first;
        }
        if (parts.size() > 1) out += ", " + shift_operand(parts[1]);
        return "[" + out + "]" + tail;
    }
    // The leading digit also covers hexadecimal, so "0xff" becomes "#0xff".
    if (isdigit(u8(op[0])) || op[0] == '-') return "#" + op;
    if (op.find('(') != std::string::npos) return shift_operand(op);
    return op;
}

// One of our instructions, "mnemonic(operands);", in llvm-mc's syntax.
std::string to_llvm(const std::string &instr) {
    // Takes the first "(" and the last ")", so that a shift inside the operands, as in "add(x0,
    // x1, x2, lsl(3))", stays within them. This holds for a single instruction; with two in the
    // text the last bracket would belong to the second.
    size_t open = instr.find('('), close = instr.rfind(')');
    std::string mnemonic = instr.substr(0, open);
    // Conditional branches are b_eq here and b.eq there. Testing for the underscore leaves b, bl,
    // br and bic alone.
    if (mnemonic.size() > 2 && mnemonic[0] == 'b' && mnemonic[1] == '_') mnemonic[1] = '.';
    std::string out = mnemonic;
    std::vector<std::string> ops = split_operands(instr.substr(open + 1, close - open - 1));
    // A space goes before the first operand and a comma before the others, so an instruction
    // without operands has no trailing space.
    for (size_t i = 0; i < ops.size(); i++) out += (i ? ", " : " ") + llvm_operand(ops[i]);
    return out;
}

// Cases keep the order in which they are added, since check_table pairs them with llvm's encodings
// by index.
struct Table {
    std::vector<Case> cases;

    // An instruction that reads the same in both syntaxes.
    void add(const std::string &instr) { cases.push_back({instr + ";", to_llvm(instr)}); }
    // For cases whose two texts must be written separately. The body must not be empty, because
    // back() is read, and a semicolon is added only where it is missing. The form with one
    // argument adds it without looking, so it takes its instruction bare.
    void add(const std::string &body, const std::string &llvm, i64 at = -1) {
        cases.push_back({body.back() == ';' ? body : body + ";", llvm, at});
    }
    // A body of a function with these parameters.
    void add_params(const std::string &params, const std::string &body, const std::string &llvm) {
        // The -1 is written out because params comes after at: the whole output is compared.
        cases.push_back({body.back() == ';' ? body : body + ";", llvm, -1, params});
    }
};

std::string hex(i64 v) {
    char buf[32];
    // Negative values are written as a minus and a magnitude, so -2 gives "-0x2". Subtracting as
    // u64 keeps the lowest i64 defined: it gives -0x8000000000000000, where negating the signed
    // value would overflow.
    if (v < 0)
        std::snprintf(buf, sizeof buf, "-0x%llx", (unsigned long long)(0 - u64(v)));
    else
        std::snprintf(buf, sizeof buf, "0x%llx", (unsigned long long)v);
    return buf;
}

std::string num(i64 v) { return std::to_string(v); }

// "[base + d]" or "[base - d]".
std::string mem(const char *base, i64 d, const char *tail = "") {
    // The sign is written as an operator with spaces, as llvm_operand expects: -8 gives "[x2 - 8]"
    // and 0 gives "[x2 + 0]". The tail is "!" for a pre-index.
    return std::string("[") + base + (d < 0 ? " - " + num(-d) : " + " + num(d)) + "]" + tail;
}

// Index 3 must remain the zero register, and WREGS must match entry by entry: add_arith picks
// either table by width and uses regs[3] for register 31.
const char *const XREGS[] = {"x0", "x9", "x30", "xzr"};
const char *const WREGS[] = {"w0", "w9", "w30", "wzr"};

void add_arith(Table &t) {
    const char *const ops[] = {"add", "adds", "sub", "subs"};
    // The positive values cover both immediate forms: 0 to 4095 as they are, and multiples of 4096
    // up to 0xfff000, which are encoded shifted by 12. The negative ones must come out as the
    // opposite operation, so add of -1 is sub of 1.
    const i64 imms[] = {0, 1, 4095, 4096, 0x555000, 0xfff000, -1, -4095, -4096, -0xfff000};
    for (const char *op : ops) {
        // "add" and "sub" have three letters, so op[3] is their terminating zero; it is within the
        // string and differs from 's'.
        bool flags = op[3] == 's';
        for (int w = 0; w < 2; w++) {
            // As a destination, register 31 is the zero register in the forms that set flags and
            // sp in the others, so the second name depends on flags.
            const char *rd[] = {w ? "w3" : "x3", flags ? (w ? "wzr" : "xzr") : (w ? "wsp" : "sp")};
            const char *rn[] = {w ? "w4" : "x4", w ? "wsp" : "sp"};
            for (const char *d : rd)
                for (const char *n : rn)
                    for (i64 imm : imms) t.add(std::string(op) + "(" + d + ", " + n + ", " + num(imm) + ")");
            t.add(std::string(op) + "(" + rd[0] + ", " + rn[0] + ", 4095, lsl(12))");
            t.add(std::string(op) + "(" + rd[0] + ", " + rn[0] + ", 7, lsl(0))");
            // Shifted registers, with the zero register in every field.
            const char *const *regs = w ? WREGS : XREGS;
            const char *shifts[] = {"lsl", "lsr", "asr"};
            // The amounts are none, one and the highest the width allows, 63 or 31.
            for (const char *s : shifts)
                for (int amount : {0, 1, w ? 31 : 63})
                    t.add(std::string(op) + "(" + regs[0] + ", " + regs[1] + ", " + regs[2] + ", " + s + "(" +
                          num(amount) + "))");
            t.add(std::string(op) + "(" + regs[3] + ", " + regs[3] + ", " + regs[3] + ")");
            t.add(std::string(op) + "(" + regs[1] + ", " + regs[2] + ", " + regs[0] + ")");
            // Extended registers.
            const char *exts[] = {"uxtb", "uxth", "uxtw", "uxtx", "sxtb", "sxth", "sxtw", "sxtx"};
            for (const char *e : exts) {
                // The fourth letter of the extend gives the width it reads. Only uxtx and sxtx
                // take an x register, and only in the 64-bit form.
                bool xm = !w && e[3] == 'x';
                std::string m = xm ? "x5" : "w5";
                std::string d = w ? "w1" : "x1", n = w ? "w2" : "x2";
                if (w && e[3] == 'x') m = "w5";
                t.add(std::string(op) + "(" + d + ", " + n + ", " + m + ", " + e + "())");
                t.add(std::string(op) + "(" + d + ", " + n + ", " + m + ", " + e + "(4))");
                // adds and subs cannot write sp, so this row is for add and sub alone.
                if (!flags) t.add(std::string(op) + "(" + (w ? "wsp" : "sp") + ", " + n + ", " + m + ", " + e + "(2))");
                t.add(std::string(op) + "(" + d + ", " + (w ? "wsp" : "sp") + ", " + m + ", " + e + "(0))");
            }
        }
        // sp or wsp beside a plain register is extended: uxtx or uxtw, lsl giving the amount.
        t.add(std::string(op) + "(x0, sp, x1)", std::string(op) + " x0, sp, x1, uxtx");
        // llvm's text names the extend outright, so the case shows that lsl beside sp chose the
        // extended encoding and not the shifted one.
        t.add(std::string(op) + "(x0, sp, x1, lsl(3))", std::string(op) + " x0, sp, x1, uxtx #3");
        t.add(std::string(op) + "(w0, wsp, w1, lsl(4))", std::string(op) + " w0, wsp, w1, uxtw #4");
        // No extend is written, yet a w register in a 64-bit add cannot be a plain operand, so
        // uxtw is implied.
        t.add(std::string(op) + "(x0, x2, w1)", std::string(op) + " x0, x2, w1, uxtw");
        if (!flags) t.add(std::string(op) + "(sp, x2, x1)", std::string(op) + " sp, x2, x1, uxtx");
    }
    for (const char *op : {"cmp", "cmn"}) {
        for (const char *r : {"x3", "sp", "w3", "wsp"}) {
            // The LL suffixes give the list a single element type, without which the loop would
            // not compile. The negative values turn cmp into cmn and the reverse.
            for (i64 imm : {0LL, 4095LL, 0x7000LL, -1LL, -0xfff000LL}) t.add(std::string(op) + "(" + r + ", " + num(imm) + ")");
        }
        t.add(std::string(op) + "(x3, x4)");
        t.add(std::string(op) + "(x3, xzr, asr(63))");
        t.add(std::string(op) + "(w3, w4, lsr(31))");
        t.add(std::string(op) + "(x3, w4, sxtw(2))");
        t.add(std::string(op) + "(sp, x4)", std::string(op) + " sp, x4, uxtx");
        t.add(std::string(op) + "(x3, w4)", std::string(op) + " x3, w4, uxtw");
    }
    for (const char *op : {"neg", "negs"}) {
        t.add(std::string(op) + "(x0, x1)");
        t.add(std::string(op) + "(w0, wzr, lsl(31))");
        t.add(std::string(op) + "(x30, x2, asr(63))");
        t.add(std::string(op) + "(xzr, x2, lsr(1))");
    }
}

// Every logical immediate of both widths, built from element size, run length and rotation.
std::vector<u64> bitmasks(u32 width) {
    std::vector<u64> out;
    // e is the size of the repeating element, k the length of its run of ones and r the rotation.
    // As k stays between 1 and e - 1, neither 0 nor all ones is produced. Width 64 gives 5334
    // values and width 32 gives 1302, the sums of e * (e - 1).
    for (u32 e = 2; e <= width; e *= 2)
        for (u32 k = 1; k < e; k++)
            for (u32 r = 0; r < e; r++) {
                // Shifting a u64 by 64 is undefined, so the full-width mask is written apart.
                u64 mask = e == 64 ? ~u64(0) : (u64(1) << e) - 1;
                u64 run = (u64(1) << k) - 1;
                // Rotates right within the element. With e = 8, k = 3 and r = 1 the run is 7, and
                // 3 | 0x380 cut to eight bits is 0x83. A rotation of 0 is kept apart because run
                // << e would shift by 64 for the widest element.
                u64 elem = r ? ((run >> r) | (run << (e - r))) & mask : run;
                u64 v = 0;
                // Copies the element across the width, so 0x83 fills every byte.
                for (u32 i = 0; i < width; i += e) v |= elem << i;
                out.push_back(v);
            }
    return out;
}

void add_logical(Table &t) {
    // Values with the top bit set come out of hex as negative numbers with the same 64 bits. The
    // 32-bit ones in the next loop stay positive, as they fit well inside an i64.
    for (u64 v : bitmasks(64)) t.add("and(x1, x2, " + hex(i64(v)) + ")");
    for (u64 v : bitmasks(32)) t.add("orr(w1, w2, " + hex(i64(v)) + ")");
    const char *const ops[] = {"and", "orr", "eor", "ands", "bic", "orn", "eon", "bics"};
    for (const char *op : ops) {
        bool inverted = std::string(op) == "bic" || std::string(op) == "orn" || std::string(op) == "eon" ||
                        std::string(op) == "bics";
        bool flags = op[3] == 's';
        // The immediate forms of and, orr and eor can write sp, but ands sets flags and has the
        // zero register there, so it gets x7.
        std::string spd = flags || inverted ? "x7" : "sp";
        if (!inverted) {
            t.add(std::string(op) + "(" + spd + ", xzr, 0xff00)");
            t.add(std::string(op) + "(w1, wzr, 0xfffffffe)");
            // A negative immediate for a w register stands for its 32-bit pattern, which llvm's
            // text spells out.
            t.add(std::string(op) + "(w1, w2, -2)", std::string(op) + " w1, w2, #0xfffffffe");
        } else {
            // A64 has no immediate form of these four, so the same effect is reached by the plain
            // operation with the complement: bic becomes and, bics ands, orn orr and eon eor. The
            // letters tested are enough to tell those four apart.
            const char *base = op[0] == 'b' ? (flags ? "ands" : "and") : op[1] == 'r' ? "orr" : "eor";
            // The complement is taken in the width of the register: ~0xff has 56 ones here and 24
            // in the w case.
            t.add(std::string(op) + "(x1, x2, 0xff)", std::string(base) + " x1, x2, #0xffffffffffffff00");
            t.add(std::string(op) + "(w1, w2, 0xff)", std::string(base) + " w1, w2, #0xffffff00");
            t.add(std::string(op) + "(x1, x2, 0xff, lsl(4))", std::string(base) + " x1, x2, #0xffffffffffffff00");
        }
        for (const char *s : {"lsl", "lsr", "asr", "ror"}) {
            t.add(std::string(op) + "(x1, x2, x3, " + s + "(63))");
            t.add(std::string(op) + "(w1, w2, w3, " + s + "(31))");
        }
        t.add(std::string(op) + "(xzr, xzr, xzr)");
        t.add(std::string(op) + "(w30, w0, w9, lsl(0))");
    }
    t.add("tst(x0, 0x8000000000000000)");
    t.add("tst(w0, 1)");
    t.add("tst(x0, x1, ror(5))");
    t.add("tst(w0, w1)");
    t.add("mvn(x0, x1)");
    t.add("mvn(w0, w1, asr(3))");
}

void add_moves(Table &t) {
    t.add("mov(x0, x1)");
    t.add("mov(w0, wzr)");
    // Moves to or from sp are encoded as add with a zero immediate and other register moves as
    // orr, because register 31 means sp in the one and zero in the other.
    t.add("mov(sp, x1)");
    t.add("mov(x1, sp)");
    t.add("mov(wsp, w0)");
    t.add("mov(w0, wsp)");
    t.add("mov(x30, xzr)");
    // fp and lr are other names for x29 and x30, spelled by number for llvm.
    t.add("mov(fp, lr)", "mov x29, x30");
    // Each value fits one instruction, but not the same one: 0xffff00000000 is a movz shifted by
    // 32, -0x10000 is movn of 0xffff, and 0x5555555555555555 has no wide-move form and needs the
    // bitmask immediate.
    const i64 x_imms[] = {0,          1,          0xffff,      0x10000,        0xffff0000, 0xffff00000000LL,
                          -0x1000000000000LL, -1, -2, -0x10000,  ~(0x1234LL << 16), ~(0x1234LL << 48),
                          0x5555555555555555LL, 0x00ff00ff00ff00ffLL, 0x7fffffffffffffffLL, INT64_MIN};
    for (i64 v : x_imms) t.add("mov(x3, " + num(v) + ")");
    // A w register takes both readings of 32 bits, so negative values stand beside large unsigned
    // ones. -0x10001 is 0xfffeffff, the complement of 0x10000, and so a movn shifted by 16.
    const i64 w_imms[] = {0, 0xffff, 0x10000, 0xffff0000LL, -1, 0xfffffffeLL, 0x55555555, -0x10001, 0x7fffffff,
                          -2147483648LL};
    for (i64 v : w_imms) t.add("mov(w3, " + num(v) + ")");
    for (const char *op : {"movz", "movn", "movk"}) {
        for (int sh : {0, 16, 32, 48}) {
            t.add(std::string(op) + "(x1, 65535, lsl(" + num(sh) + "))");
            // A w register has two halves to address, so shifts of 32 and 48 are left to the x
            // form.
            if (sh <= 16) t.add(std::string(op) + "(w1, 0, lsl(" + num(sh) + "))");
        }
        t.add(std::string(op) + "(xzr, 1)");
        t.add(std::string(op) + "(w30, 0x1234)");
    }
}

void add_shifts_bitfields(Table &t) {
    for (const char *op : {"lsl", "lsr", "asr", "ror"}) {
        for (int n : {0, 1, 17, 63}) t.add(std::string(op) + "(x1, x2, " + num(n) + ")");
        for (int n : {0, 1, 31}) t.add(std::string(op) + "(w1, w2, " + num(n) + ")");
        t.add(std::string(op) + "(x1, x2, x3)");
        t.add(std::string(op) + "(w1, wzr, w30)");
    }
    for (const char *op : {"sbfx", "ubfx", "bfxil", "sbfiz", "ubfiz", "bfi"}) {
        for (int w = 0; w < 2; w++) {
            int s = w ? 32 : 64;
            std::string r = w ? "w1, w2, " : "x1, x2, ";
            // Pairs of lsb and width whose sum does not exceed the register size: the smallest
            // field, the whole register, the top bit alone, a field in the middle and one that
            // ends at the top.
            for (auto [lsb, width] : std::vector<std::pair<int, int>>{{0, 1}, {0, s}, {s - 1, 1}, {5, 7}, {1, s - 1}})
                t.add(std::string(op) + "(" + r + num(lsb) + ", " + num(width) + ")");
        }
    }
    // The source is a w register even when the destination is x; the zero extends further down
    // write only w registers.
    for (const char *op : {"sxtb", "sxth"}) {
        t.add(std::string(op) + "(x1, w2)");
        t.add(std::string(op) + "(w1, wzr)");
    }
    t.add("sxtw(x1, w2)");
    t.add("uxtb(w1, w2)");
    t.add("uxth(w30, w0)");
}

void add_multiply_select(Table &t) {
    for (const char *op : {"madd", "msub"}) {
        t.add(std::string(op) + "(x1, x2, x3, x4)");
        t.add(std::string(op) + "(w1, w2, w3, wzr)");
    }
    for (const char *op : {"mul", "mneg"}) {
        t.add(std::string(op) + "(x1, x2, x3)");
        t.add(std::string(op) + "(w30, w2, w3)");
    }
    for (const char *op : {"smulh", "umulh"}) t.add(std::string(op) + "(x1, x2, x3)");
    // The factors are w registers while the accumulator and the result are x, so the widths are
    // mixed on purpose.
    for (const char *op : {"smaddl", "smsubl", "umaddl", "umsubl"}) t.add(std::string(op) + "(x1, w2, w3, x4)");
    for (const char *op : {"smull", "umull"}) t.add(std::string(op) + "(x1, w2, wzr)");
    for (const char *op : {"sdiv", "udiv"}) {
        t.add(std::string(op) + "(x1, x2, x3)");
        t.add(std::string(op) + "(w1, w2, w3)");
    }
    // cs and hs are two names for one condition, as are cc and lo; both spellings are listed.
    const char *const conds[] = {"eq", "ne", "cs", "hs", "cc", "lo", "mi", "pl", "vs",
                                 "vc", "hi", "ls", "ge", "lt", "gt", "le", "al", "nv"};
    for (const char *c : conds) {
        t.add(std::string("csel(x1, x2, x3, ") + c + ")");
        t.add(std::string("csneg(w1, w2, w3, ") + c + ")");
        // The instructions below are aliases that encode the inverse of their condition. al and nv
        // are not taken there, so these two stop after csel and csneg.
        if (std::string(c) == "al" || std::string(c) == "nv") continue;
        t.add(std::string("cset(x1, ") + c + ")");
        t.add(std::string("csetm(w1, ") + c + ")");
        t.add(std::string("cinc(x1, x2, ") + c + ")");
        t.add(std::string("cinv(w1, w2, ") + c + ")");
        t.add(std::string("cneg(x1, x2, ") + c + ")");
    }
    t.add("csinc(x1, x2, x3, ge)");
    t.add("csinv(w1, wzr, w3, lt)");
}

void add_fp_moves(Table &t) {
    for (const char *pair : {"d0, x1", "x1, d0", "s2, w3", "w3, s2", "d4, d5", "s6, s7", "d31, xzr", "s31, wzr",
                             "xzr, d31"})
        t.add(std::string("fmov(") + pair + ")");
}

// A branch to a label n instructions ahead (n > 0) or behind (n <= 0), in both syntaxes.
// The instruction is given with "@" where the target stands.
void add_branch(Table &t, const std::string &instr, int n) {
    // The text must contain "@": without it find gives npos and replace throws.
    auto with = [&](const std::string &s, const std::string &target) {
        std::string out = s;
        out.replace(out.find('@'), 1, target);
        return out;
    };
    std::string body, llvm;
    if (n > 0) {
        body = with(instr, "l") + ";";
        // llvm gets the distance in bytes and not a label. With n = 2, "b(@)" becomes
        // "b(l);nop();label(l);" here and "b #8" followed by one nop there.
        llvm = to_llvm(with(instr, num(4 * n)));
        for (int i = 1; i < n; i++) body += "nop();", llvm += "\nnop";
        body += "label(l);";
    } else {
        body = "label(l);";
        // The nops come first, between the label and the branch. With n = -3 the offset is -12,
        // and with n = 0 there are none and the branch reaches itself.
        for (int i = 0; i < -n; i++) body += "nop();", llvm += "nop\n";
        body += with(instr, "l") + ";";
        llvm += to_llvm(with(instr, num(4 * n)));
    }
    // The whole output is compared, which is why the nops are written in both texts.
    t.add(body, llvm);
}

// Padding from one offset to another, so that far labels can be reached in few instructions.
std::string pad(u32 at, u32 target) {
    std::string s;
    // at must not exceed target and both must be multiples of 4; a larger at would wrap the
    // unsigned difference. Each round writes one nop, so that an align has something to round up,
    // and takes the largest power of two that does not pass the target. From 4 to 24 that is
    // align(16), then align(8). Halving ends at 4 at the latest, since at + 4 is within the
    // target.
    while (target - at >= 8) {
        u32 p = 4096;
        while (((at + 4 + p - 1) & ~(p - 1)) > target) p /= 2;
        s += "nop(); align(" + num(p) + ");";
        at = (at + 4 + p - 1) & ~(p - 1);
    }
    // Fewer than 8 bytes remain, so at most one nop is added.
    for (; at < target; at += 4) s += "nop();";
    return s;
}

void add_branches(Table &t) {
    const char *const forms[] = {"b(@)",       "bl(@)",          "b_eq(@)",         "b_ne(@)",     "b_hs(@)",
                                 "b_lo(@)",    "b_mi(@)",        "b_pl(@)",         "b_vs(@)",     "b_vc(@)",
                                 "b_hi(@)",    "b_ls(@)",        "b_ge(@)",         "b_lt(@)",     "b_gt(@)",
                                 "b_le(@)",    "b_al(@)",        "b_nv(@)",         "b_cs(@)",     "b_cc(@)",
                                 "cbz(x3, @)", "cbnz(w30, @)",   "cbz(xzr, @)",     "tbz(x3, 63, @)",
                                 "tbz(w3, 0, @)", "tbnz(x30, 32, @)", "tbnz(w0, 31, @)", "adr(x3, @)",
                                 "adr(xzr, @)", "ldr(x3, @)",    "ldr(w3, @)",      "ldrsw(x3, @)", "ldr(s3, @)",
                                 "ldr(d3, @)", "ldr(q3, @)",     "ldr(xzr, @)"};
    for (const char *f : forms)
        for (int n : {1, 2, 0, -1, -3}) add_branch(t, f, n);
    // The far ends of each reach, forward and back.
    struct Far {
        const char *ours, *theirs;
        // Distances in bytes, both positive; the minus of the backward case is added in the loop.
        u32 ahead, behind;
    };
    // A signed field reaches one step further back than ahead. With 19 bits counting words that is
    // 1048572 and -1048576, and the 14 bits of tbnz give 32764 and -32768. adr counts bytes, but
    // its label is placed at a multiple of 4 here. The b and bl rows use 4 MiB and 1 MiB.
    const Far fars[] = {{"cbz(x3, l);", "cbz x3, #", 1048572, 1048576},
                        {"b_gt(l);", "b.gt #", 1048572, 1048576},
                        {"ldr(x3, l);", "ldr x3, #", 1048572, 1048576},
                        {"tbnz(x3, 40, l);", "tbnz x3, #40, #", 32764, 32768},
                        {"adr(x3, l);", "adr x3, #", 1048572, 1048576},
                        {"b(l);", "b #", 4 << 20, 4 << 20},
                        {"bl(l);", "bl #", 1 << 20, 1 << 20}};
    for (const Far &f : fars) {
        // Padding starts at 4, behind the branch itself, and only the branch at offset 0 is
        // compared.
        t.add(f.ours + pad(4, f.ahead) + "label(l);", f.theirs + num(f.ahead), 0);
        // Here the label is at 0 and the branch follows the padding, so its bytes lie at offset
        // f.behind.
        t.add("label(l);" + pad(0, f.behind) + f.ours, f.theirs + ("-" + num(f.behind)), f.behind);
    }
    // adr reaches bytes.
    for (int n = 1; n <= 7; n++) {
        // The adr takes four bytes and n bytes of data follow, so the label lies at 4 + n. With n
        // = 3 that is 7, which no word offset could express.
        std::string body = "adr(x5, l); db(9";
        for (int i = 1; i < n; i++) body += ", 9";
        body += "); label(l);";
        // Fills up to a multiple of 4, or the implicit ret would be refused as misaligned. With n
        // = 3 one byte is added, with n = 4 none.
        if (n % 4) {
            body += "db(0";
            for (int i = 1; i < 4 - n % 4; i++) body += ", 0";
            body += ");";
        }
        t.add(body, "adr x5, #" + num(4 + n), 0);
    }
    for (const char *r : {"x0", "x9", "x30", "xzr"}) {
        t.add(std::string("br(") + r + ")");
        t.add(std::string("blr(") + r + ")");
        t.add(std::string("ret(") + r + ")");
    }
    t.add("ret()", "ret");
}

void add_system(Table &t) {
    for (const char *op : {"nop", "yield", "wfe", "wfi", "sev", "sevl"}) t.add(std::string(op) + "()", op);
    for (const char *op : {"brk", "svc", "hvc"})
        for (int imm : {0, 1, 0x1234, 65535}) t.add(std::string(op) + "(" + num(imm) + ")");
    const char *const options[] = {"sy", "st", "ld", "ish", "ishst", "ishld", "nsh", "nshst", "nshld", "osh", "oshst", "oshld"};
    for (const char *o : options) {
        t.add(std::string("dmb(") + o + ")");
        t.add(std::string("dsb(") + o + ")");
    }
    // The numbers run through all 16 values of the option field, including those that have no
    // name.
    for (int n = 0; n < 16; n++) {
        t.add("dsb(" + num(n) + ")");
        t.add("dmb(" + num(n) + ")");
        t.add("isb(" + num(n) + ")");
        t.add("clrex(" + num(n) + ")");
    }
    t.add("isb()", "isb");
    t.add("isb(sy)", "isb sy");
    t.add("clrex()", "clrex");
    const char *const readable[] = {"nzcv", "daif", "fpcr", "fpsr", "tpidr_el0", "tpidrro_el0", "cntvct_el0",
                                    "cntfrq_el0", "ctr_el0", "dczid_el0", "midr_el1", "mpidr_el1", "currentel"};
    for (const char *r : readable) t.add(std::string("mrs(x5, ") + r + ")");
    // Shorter than the list above, because registers such as midr_el1 and ctr_el0 can only be
    // read.
    for (const char *r : {"nzcv", "daif", "fpcr", "fpsr", "tpidr_el0"}) t.add(std::string("msr(") + r + ", x5)");
    t.add("mrs(xzr, s3_7_c15_c15_7)");
    t.add("mrs(x1, s2_0_c0_c0_0)");
    t.add("msr(s3_3_c13_c0_2, x30)");
}

// The access sizes of the single loads and stores, and the registers each takes.
struct Single {
    const char *op;
    const char *rt;
    // Must be a power of two: it is both the unit of the scaled offset and, as a logarithm, the
    // shift of the index.
    u32 bytes;
};

// ldr and str appear once for each kind of register because the register decides the access size.
// ldrsb and ldrsh appear with x and w since the width they extend to is encoded as well.
const Single SINGLES[] = {
    {"ldr", "x1", 8},   {"ldr", "w1", 4},   {"ldr", "d1", 8},   {"ldr", "s1", 4},    {"ldr", "q1", 16},
    {"str", "x1", 8},   {"str", "w1", 4},   {"str", "d1", 8},   {"str", "s1", 4},    {"str", "q1", 16},
    {"ldrb", "w1", 1},  {"strb", "w1", 1},  {"ldrh", "w1", 2},  {"strh", "w1", 2},   {"ldrsb", "x1", 1},
    {"ldrsb", "w1", 1}, {"ldrsh", "x1", 2}, {"ldrsh", "w1", 2}, {"ldrsw", "x1", 4},  {"ldr", "xzr", 8},
    {"str", "wzr", 4},
};

void add_loads_stores(Table &t) {
    for (const Single &s : SINGLES) {
        std::string head = std::string(s.op) + "(" + s.rt + ", ";
        // For a power of two, the count of trailing zeros is its logarithm: 8 gives 3, 16 gives 4
        // and 1 gives 0.
        u32 log = u32(__builtin_ctz(s.bytes));
        i64 b = s.bytes;
        // Multiples of the size up to 4095 times it use the scaled form. Negative offsets, and
        // those that are no multiple, must fall back to the unscaled one, which covers -256 to
        // 255: for 8 bytes, 8 is scaled and 3 is not.
        for (i64 d : {i64(0), b, 4095 * b, i64(1), i64(-256), i64(255), i64(-1), i64(3)})
            t.add(head + mem("x2", d) + ")");
        t.add(head + "[sp])");
        t.add(head + "[x2 - 8])");
        for (i64 d : {-256, 255, 0, 8}) {
            t.add(head + mem("x2", d, "!") + ")");
            t.add(head + "[sp], " + num(d) + ")");
        }
        t.add(head + "[x2 + x3])");
        // Register 31 as an index is the zero register, so xzr is taken where sp would be refused.
        t.add(head + "[x2 + xzr])");
        t.add(head + "[sp + x3, lsl(" + num(log) + ")])");
        t.add(head + "[x2 + x3, lsl(0)])");
        t.add(head + "[x2 + w3, uxtw()])");
        t.add(head + "[x2 + w3, uxtw(" + num(log) + ")])");
        t.add(head + "[x2 + w3, sxtw(0)])");
        t.add(head + "[x2 + x3, sxtx()])");
        t.add(head + "[x2 + x3, sxtx(" + num(log) + ")])");
        // Unscaled forms.
        std::string u = std::string(s.op);
        // The "u" goes after the first two letters, which suits all the names in SINGLES: ldr
        // gives ldur, strb sturb and ldrsw ldursw.
        u.insert(2, "u");
        std::string uhead = u + "(" + s.rt + ", ";
        for (i64 d : {-256, 255, 0, 8, 1}) t.add(uhead + mem("x2", d) + ")");
        t.add(uhead + "[sp - 1])");
    }
    const char *pairs[][2] = {{"x1", "x2"}, {"w1", "w2"}, {"d1", "d2"}, {"s1", "s2"}, {"q1", "q2"}, {"xzr", "x30"}};
    for (auto &p : pairs) {
        // The unit of a pair's offset follows from the first letter of its first register. xzr
        // starts with x and so counts as 8 bytes.
        i64 sc = p[0][0] == 'q' ? 16 : (p[0][0] == 'x' || p[0][0] == 'd') ? 8 : 4;
        for (const char *op : {"ldp", "stp"}) {
            std::string head = std::string(op) + "(" + p[0] + ", " + p[1] + ", ";
            // The offset is a signed 7-bit count of units, -64 to 63, so an x pair reaches from
            // -512 to 504.
            for (i64 d : {i64(0), -64 * sc, 63 * sc, sc}) {
                t.add(head + mem("x3", d) + ")");
                t.add(head + mem("sp", d, "!") + ")");
                t.add(head + "[x3], " + num(d) + ")");
            }
        }
    }
    // ldpsw reads two 4-byte words although its registers are x, so its limits are those of a w
    // pair.
    for (i64 d : {0, -256, 252}) {
        t.add("ldpsw(x1, x2, " + mem("x3", d) + ")");
        t.add("ldpsw(x1, x2, " + mem("sp", d, "!") + ")");
        t.add("ldpsw(x1, x2, [x3], " + num(d) + ")");
    }
    t.add("stp(x29, x30, [sp - 16]!)");
    t.add("ldp(x29, x30, [sp], 16)");
    for (const char *op : {"ldxr", "ldaxr", "ldar"}) {
        t.add(std::string(op) + "(x1, [x2])");
        t.add(std::string(op) + "(w1, [sp])");
        // These instructions have no offset field. An offset of zero written out is still accepted
        // here, and llvm gets the plain address.
        t.add(std::string(op) + "(xzr, [x2 + 0])", std::string(op) + " xzr, [x2]");
    }
    t.add("stlr(x1, [x2])");
    t.add("stlr(wzr, [sp])");
    for (const char *op : {"stxr", "stlxr"}) {
        // The status register differs from both the stored register and the base; sharing the
        // stored one is refused as unpredictable.
        t.add(std::string(op) + "(w3, x1, [x2])");
        t.add(std::string(op) + "(wzr, w1, [sp])");
    }
    for (const char *op : {"ldxrb", "ldxrh", "ldaxrb", "ldaxrh", "ldarb", "ldarh", "stlrb", "stlrh"})
        t.add(std::string(op) + "(w1, [x2])");
    for (const char *op : {"stxrb", "stxrh", "stlxrb", "stlxrh"}) t.add(std::string(op) + "(w3, w1, [x2])");
}

// Where a parameter stands, the instruction gives it its width: parameter i is x_i or w_i.
void add_parameters(Table &t) {
    // Eight names, the most a function takes, so h is x7. The rows with arg1 and arg7 reach the
    // same registers by position.
    const char *const params = "a b c d e f g h";
    // The width comes from the rest of the instruction: a is w0 in "add(w3, a, b)" because of w3,
    // and x0 in "add(a, b, c)", where nothing else decides. Instructions with a fixed width impose
    // it, as smull does with x0, w1, w2.
    const char *const pairs[][2] = {
        {"add(w3, a, b)", "add w3, w0, w1"},
        {"add(a, b, c)", "add x0, x1, x2"},
        {"add(a, b, 4095)", "add x0, x1, #4095"},
        {"sub(x3, a, b, sxtw(2))", "sub x3, x0, w1, sxtw #2"},
        {"add(x3, sp, a, uxtw())", "add x3, sp, w0, uxtw"},
        {"adds(x3, a, b, uxtx(1))", "adds x3, x0, x1, uxtx #1"},
        {"add(w3, w4, a, uxtb())", "add w3, w4, w0, uxtb"},
        {"cmp(a, 5)", "cmp x0, #5"},
        {"cmp(w9, a)", "cmp w9, w0"},
        {"neg(a, b, asr(2))", "neg x0, x1, asr #2"},
        {"and(a, b, 0xff)", "and x0, x1, #0xff"},
        {"orr(w1, a, 1)", "orr w1, w0, #1"},
        {"eor(a, b, c, ror(9))", "eor x0, x1, x2, ror #9"},
        {"tst(a, 1)", "tst x0, #1"},
        {"mvn(w2, a)", "mvn w2, w0"},
        {"mov(a, 0x10000)", "mov x0, #0x10000"},
        {"mov(w3, a)", "mov w3, w0"},
        {"mov(a, sp)", "mov x0, sp"},
        {"movk(a, 1, lsl(48))", "movk x0, #1, lsl #48"},
        {"movz(w4, 9); movn(a, 9)", "movz w4, #9\nmovn x0, #9"},
        {"lsl(a, b, 3)", "lsl x0, x1, #3"},
        {"asr(w1, a, c)", "asr w1, w0, w2"},
        {"ubfx(a, b, 4, 8)", "ubfx x0, x1, #4, #8"},
        {"bfi(w1, a, 0, 8)", "bfi w1, w0, #0, #8"},
        {"madd(a, b, c, d)", "madd x0, x1, x2, x3"},
        {"mul(w5, a, b)", "mul w5, w0, w1"},
        {"smull(a, b, c)", "smull x0, w1, w2"},
        {"umaddl(a, b, c, d)", "umaddl x0, w1, w2, x3"},
        {"smulh(a, b, c)", "smulh x0, x1, x2"},
        {"sdiv(w1, a, b)", "sdiv w1, w0, w1"},
        {"csel(a, b, c, eq)", "csel x0, x1, x2, eq"},
        {"cset(a, ne)", "cset x0, ne"},
        {"cinc(w2, a, lt)", "cinc w2, w0, lt"},
        {"sxtb(a, b)", "sxtb x0, w1"},
        {"sxtw(a, b)", "sxtw x0, w1"},
        {"uxth(a, b)", "uxth w0, w1"},
        {"fmov(d1, a)", "fmov d1, x0"},
        {"fmov(s1, a)", "fmov s1, w0"},
        {"fmov(a, d1)", "fmov x0, d1"},
        {"fmov(a, s2)", "fmov w0, s2"},
        {"ldr(a, [b + 8])", "ldr x0, [x1, #8]"},
        {"ldrb(a, [b])", "ldrb w0, [x1]"},
        {"strh(a, [b + 2])", "strh w0, [x1, #2]"},
        {"ldrsh(a, [b])", "ldrsh x0, [x1]"},
        {"ldrsw(a, [b + 4])", "ldrsw x0, [x1, #4]"},
        {"str(a, [sp - 8]!)", "str x0, [sp, #-8]!"},
        {"ldr(w3, [a + b, lsl(2)])", "ldr w3, [x0, x1, lsl #2]"},
        {"ldr(x3, [a + b, sxtw(3)])", "ldr x3, [x0, w1, sxtw #3]"},
        {"ldr(d0, [a], 8)", "ldr d0, [x0], #8"},
        {"ldp(a, b, [sp])", "ldp x0, x1, [sp]"},
        {"ldp(a, w5, [sp])", "ldp w0, w5, [sp]"},
        {"ldpsw(a, b, [c + 8])", "ldpsw x0, x1, [x2, #8]"},
        {"ldxr(a, [b])", "ldxr x0, [x1]"},
        {"stxr(a, b, [c])", "stxr w0, x1, [x2]"},
        {"ldaxrb(a, [b])", "ldaxrb w0, [x1]"},
        {"stlr(a, [b])", "stlr x0, [x1]"},
        {"br(a)", "br x0"},
        {"blr(b)", "blr x1"},
        {"ret(c)", "ret x2"},
        {"mrs(a, nzcv)", "mrs x0, nzcv"},
        {"msr(nzcv, b)", "msr nzcv, x1"},
        {"cbz(a, l); label(l)", "cbz x0, #4"},
        {"tbnz(b, 40, l); label(l)", "tbnz x1, #40, #4"},
        {"adr(c, l); label(l)", "adr x2, #4"},
        {"add(x0, arg1, arg2)", "add x0, x1, x2"},
        {"add(w0, arg7, 1)", "add w0, w7, #1"},
        {"add(x0, a, h)", "add x0, x0, x7"},
    };
    for (auto &p : pairs) t.add_params(params, p[0], p[1]);
}

// Every register number in every register field: one field swept from 0 to 31 while the others
// keep numbers of their own. A field is written as {c}: X, W (31 the zero register), XS, WS (31
// sp), B (a base: sp at 31), XN (no register 31), D, S, Q; "@" is a label one instruction ahead.
void add_register_fields(Table &t) {
    const char *const templates[] = {
        "add({X}, {X}, {X}, lsl(3))",     "add({XS}, {XS}, 17)",           "adds({X}, {XS}, {W}, sxtw(2))",
        "sub({WS}, {WS}, {W}, uxth(1))", "subs({W}, {W}, {W}, asr(5))",  "cmp({X}, {X}, asr(4))",
        "cmn({XS}, 4095)",               "neg({X}, {X}, lsl(1))",         "and({XS}, {X}, 0xff)",
        "ands({W}, {W}, {W}, ror(7))",   "orr({WS}, {W}, 0x3c)",          "tst({X}, {X})",
        "mvn({W}, {W})",                 "mov({X}, {X})",                 "mov({XS}, {XS})",
        "mov({X}, 0x10000)",             "movk({W}, 7, lsl(16))",         "mov({XN}, 0x5555555555555555)",
        "lsl({X}, {X}, 5)",              "ror({W}, {W}, {W})",            "ror({X}, {X}, 9)",
        "ubfx({X}, {X}, 3, 7)",          "bfi({W}, {W}, 5, 3)",           "madd({X}, {X}, {X}, {X})",
        "umsubl({X}, {W}, {W}, {X})",    "smull({X}, {W}, {W})",          "sdiv({W}, {W}, {W})",
        "csel({X}, {X}, {X}, hi)",       "csinv({W}, {W}, {W}, lo)",      "cset({X}, vs)",
        "sxth({X}, {W})",                "uxtb({W}, {W})",                "fmov({D}, {X})",
        "fmov({W}, {S})",                "fmov({D}, {D})",                "ldr({X}, [{B} + 16])",
        "str({Q}, [{B} - 32]!)",         "ldrsh({W}, [{B}], 2)",          "ldr({W}, [{B} + {X}, lsl(2)])",
        "strb({W}, [{B} + {W}, sxtw()])", "ldur({S}, [{B} - 1])",         "ldr({D}, [{B}], 8)",
        "ldp({X}, {X}, [{B} + 16])",     "stp({S}, {S}, [{B} - 8]!)",     "ldpsw({X}, {X}, [{B}], 8)",
        "stp({Q}, {Q}, [{B}])",          "stlxr({W}, {X}, [{B}])",        "ldarh({W}, [{B}])",
        "ldxr({W}, [{B}])",              "cbz({X}, @)",                   "tbnz({W}, 3, @)",
        "adr({X}, @)",                   "ldr({Q}, @)",                   "br({X})",
        "blr({X})",                      "ret({X})",                      "mrs({X}, tpidr_el0)",
        "msr(fpcr, {X})",
    };
    for (const char *tmpl : templates) {
        // The fields of the template, in order.
        std::vector<std::string> fields;
        std::string text = tmpl;
        // Collects the kinds in order of appearance, so a position in fields matches the count k
        // kept while the text is filled in below.
        for (size_t at = text.find('{'); at != std::string::npos; at = text.find('{', at + 1))
            fields.push_back(text.substr(at + 1, text.find('}', at) - at - 1));
        auto name = [](const std::string &c, u32 n) -> std::string {
            // Adding 32 turns an ASCII capital into its small letter, so "D" with 5 gives "d5".
            // These kinds need no special case for 31.
            if (c == "D" || c == "S" || c == "Q") return std::string(1, char(c[0] + 32)) + num(n);
            bool w = c[0] == 'W';
            // Only 31 depends on the kind; below it, X, XS, XN and B all give the same x register.
            if (n < 31) return (w ? "w" : "x") + num(n);
            if (c == "XS" || c == "B") return "sp";
            if (c == "WS") return "wsp";
            return w ? "wzr" : "xzr";
        };
        for (size_t swept = 0; swept < fields.size(); swept++) {
            // XN stops at 30, because register 31 in that mov would mean sp and xzr is refused
            // there.
            for (u32 n = 0; n < (fields[swept] == "XN" ? 31u : 32u); n++) {
                // The other fields keep apart from the swept one and from each other, so that no
                // instruction writes back to or loads into a register twice.
                std::vector<u32> used = {n};
                std::string out;
                size_t k = 0;
                for (size_t i = 0; i < text.size(); i++) {
                    if (text[i] != '{') {
                        out += text[i];
                        continue;
                    }
                    u32 r = n;
                    if (k != swept) {
                        // Starts from the field's own position and steps by 7 modulo 31 until the
                        // number is free. 7 and 31 have no common factor, so the walk can reach
                        // all 31 numbers and ends. With n = 2 swept in the first of three fields,
                        // the second finds 2 taken and gets 9, and the third gets 3.
                        r = u32(k + 1);
                        while (std::find(used.begin(), used.end(), r) != used.end()) r = (r + 7) % 31;
                        used.push_back(r);
                    }
                    out += name(fields[k], r);
                    k++;
                    // Jumps to the closing brace, and the loop's own step then moves past it.
                    i = text.find('}', i);
                }
                size_t at = out.find('@');
                if (at == std::string::npos) {
                    t.add(out);
                } else {
                    std::string body = out, llvm = out;
                    body.replace(at, 1, "l");
                    // One instruction is 4 bytes long and the label follows it directly, so the
                    // target is 4, which to_llvm writes as "#4".
                    llvm.replace(at, 1, "4");
                    t.add(body + "; label(l);", to_llvm(llvm));
                }
            }
        }
    }
}

// mov of every logical immediate of both widths picks movz, movn or orr as llvm-mc does.
void add_mov_bitmasks(Table &t) {
    // Some values have more than one encoding: 0xffff is both a movz immediate and a bitmask.
    // Equal bytes therefore require the same preference, not merely the same result in the
    // register.
    for (u64 v : bitmasks(64)) t.add("mov(x3, " + hex(i64(v)) + ")");
    for (u64 v : bitmasks(32)) t.add("mov(w3, " + hex(i64(v)) + ")");
}

// Asks the shell, so the search follows PATH. Both output streams are discarded and only the exit
// status counts.
bool have_llvm_mc() { return std::system("command -v llvm-mc >/dev/null 2>&1") == 0; }

// llvm-mc's encoding of each line, or the text of what it refused.
bool llvm_encode(const std::vector<Case> &cases, std::vector<std::vector<u8>> *out, std::string *failure) {
    ScratchDir dir;
    // The comma operator stores the message and then returns false; the other failures below do
    // the same.
    if (dir.path.empty()) return *failure = "cannot make a scratch directory", false;
    std::string src = dir / "in.s", err = dir / "err.txt";
    FILE *f = std::fopen(src.c_str(), "w");
    if (!f) return *failure = "cannot write " + src, false;
    // Records how many lines each case contributed, because llvm-mc's output does not show where
    // one case ends.
    std::vector<size_t> lines_of;
    for (const Case &c : cases) {
        size_t lines = 1;
        for (char ch : c.llvm) lines += ch == '\n';
        lines_of.push_back(lines);
        std::fprintf(f, "%s\n", c.llvm.c_str());
    }
    std::fclose(f);
    // Errors go to a file while the encodings come through the pipe, so the two cannot mix.
    std::string cmd = "llvm-mc -triple=aarch64 -show-encoding " + shell_quote(src) + " 2>" + shell_quote(err);
    FILE *p = popen(cmd.c_str(), "r");
    std::vector<std::vector<u8>> encodings;
    char line[1024];
    while (p && std::fgets(line, sizeof line, p)) {
        const char *e = std::strstr(line, "encoding: [");
        // Lines that carry no encoding are passed over, so only instructions count towards the
        // cases.
        if (!e) continue;
        std::vector<u8> bytes;
        // 11 is the length of "encoding: [". The loop then goes from comma to comma:
        // "0x1f,0x20,0x03,0xd5]" gives four bytes.
        for (const char *q = e + 11; *q && *q != ']';) {
            unsigned v;
            if (std::sscanf(q, "0x%x", &v) == 1) bytes.push_back(u8(v));
            const char *comma = std::strchr(q, ',');
            if (!comma) break;
            q = comma + 1;
        }
        encodings.push_back(bytes);
    }
    int status = p ? pclose(p) : -1;
    std::string errors = read_whole_file(err);
    // Any text on the error stream fails the run, even with a zero exit status. One refused line
    // therefore fails the whole table, as a missing encoding would put the later cases out of
    // step.
    if (status != 0 || !errors.empty()) return *failure = "llvm-mc refused lines:\n" + errors.substr(0, 4000), false;
    size_t k = 0;
    for (size_t lines : lines_of) {
        std::vector<u8> joined;
        // k runs on across the cases. A case of two lines, such as movz followed by movn, takes
        // two encodings and gets 8 bytes. The bound on k keeps a short output from being read past
        // its end.
        for (size_t i = 0; i < lines && k < encodings.size(); i++, k++)
            joined.insert(joined.end(), encodings[k].begin(), encodings[k].end());
        out->push_back(joined);
    }
    if (k != encodings.size()) return *failure = "llvm-mc gave more encodings than lines", false;
    return true;
}

void check_table(const Table &t) {
    std::vector<std::vector<u8>> theirs;
    std::string failure;
    // On failure this returns from check_table alone and not from its caller, so the tests call it
    // as their last step.
    ASSERT_TRUE(llvm_encode(t.cases, &theirs, &failure)) << failure;
    ASSERT_EQ(theirs.size(), t.cases.size());
    int mismatches = 0;
    // Stops after 40 mismatches, so that one broken encoding does not flood the output with
    // thousands of rows.
    for (size_t i = 0; i < t.cases.size() && mismatches < 40; i++) {
        const Case &c = t.cases[i];
        A64Result r = a64_assemble(c.body.c_str(), c.params.c_str());
        std::string why;
        if (!r.parse_error.empty()) {
            why = "does not read: " + r.parse_error;
        } else if (!r.ok) {
            why = "refused: " + (r.errors.empty() ? std::string("?") : r.errors[0]);
        } else if (c.at < 0) {
            std::vector<u8> ours = r.bytes;
            static const u8 ret[] = {0xc0, 0x03, 0x5f, 0xd6};
            // Our output may end with the implicit ret that llvm's text lacks. It is removed only
            // when it is exactly what is left over: four extra bytes that are a ret. A case that
            // ends in its own ret, with nothing added, has equal lengths and is compared whole.
            if (ours.size() == theirs[i].size() + 4 && std::equal(ret, ret + 4, ours.end() - 4)) ours.resize(theirs[i].size());
            if (ours != theirs[i]) why = a64_hex(a64_words(ours)) + " but llvm-mc gives " + a64_hex(a64_words(theirs[i]));
        } else {
            size_t at = size_t(c.at);
            // The length is tested first, so that equal does not read past the end of a short
            // output.
            if (r.bytes.size() < at + theirs[i].size() ||
                !std::equal(theirs[i].begin(), theirs[i].end(), r.bytes.begin() + i64(at)))
                why = "differs at " + std::to_string(at) + " from llvm-mc's " + a64_hex(a64_words(theirs[i]));
        }
        if (!why.empty()) {
            // Records a failure without ending the test. Both texts are cut to 200 characters
            // because the padded branch bodies are far longer.
            ADD_FAILURE() << c.body.substr(0, 200) << "  [" << c.llvm.substr(0, 200) << "]: " << why;
            mismatches++;
        }
    }
}

// SetUp runs before each test, and a skip raised there keeps the test's body from running, so a
// machine without llvm-mc reports skips and not failures.
class A64Llvm : public testing::Test {
  protected:
    void SetUp() override {
        if (!have_llvm_mc()) GTEST_SKIP() << "llvm-mc is not installed";
    }
};

// A table for each subject means a run of llvm-mc for each, so a line that llvm-mc refuses, or the
// limit on mismatches, affects one subject and not the others.
TEST_F(A64Llvm, Arithmetic) {
    Table t;
    add_arith(t);
    check_table(t);
}

TEST_F(A64Llvm, LogicalImmediatesAndRegisters) {
    Table t;
    add_logical(t);
    check_table(t);
}

TEST_F(A64Llvm, Moves) {
    Table t;
    add_moves(t);
    check_table(t);
}

TEST_F(A64Llvm, ShiftsBitfieldsExtends) {
    Table t;
    add_shifts_bitfields(t);
    check_table(t);
}

TEST_F(A64Llvm, MultiplyDivideSelect) {
    Table t;
    add_multiply_select(t);
    check_table(t);
}

TEST_F(A64Llvm, FloatingPointMoves) {
    Table t;
    add_fp_moves(t);
    check_table(t);
}

// The only table with cases compared at an offset: the far branches and the adr rows over data.
TEST_F(A64Llvm, Branches) {
    Table t;
    add_branches(t);
    check_table(t);
}

TEST_F(A64Llvm, SystemInstructions) {
    Table t;
    add_system(t);
    check_table(t);
}

TEST_F(A64Llvm, LoadsAndStores) {
    Table t;
    add_loads_stores(t);
    check_table(t);
}

// The only table whose cases pass parameter names to the assembler.
TEST_F(A64Llvm, Parameters) {
    Table t;
    add_parameters(t);
    check_table(t);
}

// Each field of a template adds 32 cases, or 31 for XN, so an add of three registers gives 96.
TEST_F(A64Llvm, EveryRegisterInEveryField) {
    Table t;
    add_register_fields(t);
    check_table(t);
}

// Kept apart from Moves because of its size: 5334 values for x and 1302 for w make 6636 cases.
TEST_F(A64Llvm, MovesOfLogicalImmediates) {
    Table t;
    add_mov_bitmasks(t);
    check_table(t);
}

}  // namespace
