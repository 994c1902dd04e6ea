/*
 * Parses a list of mnemonic(operands); instructions by hand and builds the function's syntax tree
 * from it. asm_text_fn makes the node and its parameters, then has Reader read one instruction at
 * a time until the text ends, and stores the list for the chosen architecture. Reader is a
 * recursive descent parser over a null-terminated string that stops at its first error. Names in
 * the tree point into the params and body strings, so both must outlive the function.
 */
#include "asm/asm_text.h"

#include <cstring>
#include <vector>

namespace {

// The cursor p stops at the terminating null, since no test for a space, name or digit accepts it.
struct Reader {
    Arena *arena;
    const char *p;
    u32 line = 1;
    const char *line_start;
    std::string error;

    // The column is counted in bytes from 1. It is right only because skip_space, the one place
    // that passes a newline, moves line and line_start together.
    SrcPos pos() const { return SrcPos{"<asm>", line, u32(p - line_start) + 1}; }

    void skip_space() {
        for (;;) {
            if (*p == '\n') {
                p++;
                line++;
                line_start = p;
            } else if (*p == ' ' || *p == '\t' || *p == '\r') {
                p++;
            } else if (p[0] == '/' && p[1] == '/') {
                while (*p && *p != '\n') p++;
            } else {
                return;
            }
        }
    }

    // Keeps the first message only, so the innermost and most exact one wins: for "0x" number
    // reports "expected a number", and the caller's own message is dropped. Returning false lets
    // callers leave in one statement.
    bool fail(const char *msg) {
        if (error.empty()) {
            SrcPos at = pos();
            error = std::to_string(at.line) + ":" + std::to_string(at.col) + ": " + msg;
        }
        return false;
    }

    // Leading space is consumed even when c is not there, which is harmless because every token
    // may have space before it.
    bool eat(char c) {
        skip_space();
        if (*p != c) return false;
        p++;
        return true;
    }

    static bool ident_start(char c) {
        // The cast matters where char is signed: bytes from 0x80 up, such as those of UTF-8
        // letters, would compare as negative.
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || u8(c) >= 0x80;
    }
    static bool ident_char(char c) { return ident_start(c) || (c >= '0' && c <= '9'); }

    // Returns false without an error, so a caller can try another form. The text found is not
    // null-terminated; its length goes with it.
    bool ident(const char **text, u32 *len) {
        skip_space();
        if (!ident_start(*p)) return false;
        const char *s = p;
        while (ident_char(*p)) p++;
        *text = s;
        *len = u32(p - s);
        return true;
    }

    bool at_digit() {
        skip_space();
        return *p >= '0' && *p <= '9';
    }

    // An integer literal: decimal, 0x, 0b or 0o, with underscores; wraps as the u64 it
    // spells.
    bool number(i64 *out) {
        // No digit at all is not an error here, for the same reason as in ident; only a prefix
        // with no digits after it is.
        if (!at_digit()) return false;
        u64 base = 10;
        if (p[0] == '0' && (p[1] == 'x' || p[1] == 'b' || p[1] == 'o')) {
            base = p[1] == 'x' ? 16 : p[1] == 'b' ? 2 : 8;
            p += 2;
        }
        u64 v = 0;
        bool any = false;
        for (;; p++) {
            // Underscores are skipped wherever they stand, so 1_000 is 1000.
            if (*p == '_') continue;
            u64 d;
            if (*p >= '0' && *p <= '9')
                d = u64(*p - '0');
            else if (*p >= 'a' && *p <= 'f')
                d = u64(*p - 'a' + 10);
            else if (*p >= 'A' && *p <= 'F')
                d = u64(*p - 'A' + 10);
            else
                break;
            // A digit too large for the base ends the number and stays unread: 12a gives 12, and
            // the caller then meets the a.
            if (d >= base) break;
            v = v * base + d;
            any = true;
        }
        if (!any) return fail("expected a number");
        *out = i64(v);
        return true;
    }

    bool signed_number(i64 *out) {
        skip_space();
        bool neg = false;
        if (*p == '-') {
            neg = true;
            p++;
        }
        if (!number(out)) return false;
        // Negating as unsigned avoids signed overflow for the smallest value, -0x8000000000000000.
        if (neg) *out = i64(0 - u64(*out));
        return true;
    }

    // Reads the rest of an operand whose '[' is already consumed: a base, then an optional index
    // or displacement. [x1 + x2, lsl(3)] sets index, ext and amount, while [x1 - 8]! sets imm to
    // -8 and writeback.
    bool memory(AstAsmOperand *op) {
        op->kind = ASM_OP_MEM;
        if (!ident(&op->name, &op->name_len)) return fail("expected a register or parameter after '['");
        if (eat('+')) {
            // A name is tried before a number, since both may follow the plus sign.
            if (ident(&op->index, &op->index_len)) {
                if (eat(',')) {
                    if (!ident(&op->ext, &op->ext_len)) return fail("expected lsl, uxtw, sxtw or sxtx after ','");
                    if (!eat('(')) return fail("expected '(' after the extend");
                    skip_space();
                    // Empty brackets leave has_amount at 0, so sxtw() stays distinct from sxtw(0).
                    if (*p != ')') {
                        if (!number(&op->amount)) return fail("expected a shift amount");
                        op->has_amount = 1;
                    }
                    if (!eat(')')) return fail("expected ')'");
                }
            } else if (!number(&op->imm)) {
                return fail("expected a displacement");
            }
        } else if (eat('-')) {
            if (!number(&op->imm)) return fail("expected a displacement");
            op->imm = i64(0 - u64(op->imm));
        }
        if (!eat(']')) return fail("expected ']'");
        if (eat('!')) op->writeback = 1;
        return true;
    }

    bool operand(AstAsmOperand *op) {
        skip_space();
        op->pos = pos();
        if (eat('[')) return memory(op);
        if (ident(&op->name, &op->name_len)) {
            op->kind = ASM_OP_NAME;
            // The bracket after a name is what tells a shift such as lsl(4) from a register,
            // parameter or label.
            if (eat('(')) {
                op->kind = ASM_OP_SHIFT;
                skip_space();
                if (*p != ')') {
                    if (!signed_number(&op->imm)) return fail("expected a shift amount");
                    op->has_amount = 1;
                }
                if (!eat(')')) return fail("expected ')'");
            }
            return true;
        }
        skip_space();
        if (*p == '-' || at_digit()) {
            op->kind = ASM_OP_IMM;
            return signed_number(&op->imm) ||
                   fail("expected an operand: a register, parameter, label, integer or "
                        "[register + offset]");
        }
        return fail("expected an operand: a register, parameter, label, integer or [register + offset]");
    }

    bool instruction(AstAsmInstr *in) {
        skip_space();
        // Taken after the space is skipped, so the position is that of the mnemonic.
        in->pos = pos();
        if (!ident(&in->mnemonic, &in->mnemonic_len))
            return fail("expected an instruction (mnemonic(operands);)");
        if (!eat('(')) return fail("expected '(' after the mnemonic");
        skip_space();
        if (*p != ')') {
            for (;;) {
                skip_space();
                // Checked before the operand is written, so a ninth one is refused and never
                // stored past the eighth place.
                if (in->op_count == 8) return fail("too many operands");
                if (!operand(&in->ops[in->op_count])) return false;
                in->op_count++;
                if (!eat(',')) break;
            }
        }
        if (!eat(')')) return fail("expected ')'");
        if (!eat(';')) return fail("expected ';'");
        return true;
    }
};

}  // namespace

// Returns null when the node cannot be allocated or the body does not parse; only the second case
// writes to *error.
AstFn *asm_text_fn(Arena *arena, AsmTextArch arch, const char *params, const char *body,
                   std::string *error) {
    AstFn *fn = vesk_arena_new<AstFn>(arena);
    if (!fn) return nullptr;
    fn->pos = SrcPos{"<asm>", 1, 1};
    fn->name = "f";
    fn->name_len = 1;
    fn->asm_ = 1;

    // Collected in a vector first because the arena array needs its final length.
    std::vector<AstParam> ps;
    for (const char *q = params; *q;) {
        while (*q == ' ' || *q == ',') q++;
        const char *s = q;
        while (*q && *q != ' ' && *q != ',') q++;
        if (q > s) {
            AstParam p{};
            p.name = s;
            p.name_len = u32(q - s);
            ps.push_back(p);
        }
    }
    if (!ps.empty()) {
        fn->params = vesk_arena_new_array<AstParam>(arena, ps.size());
        std::memcpy(static_cast<void *>(fn->params), ps.data(), ps.size() * sizeof(AstParam));
        fn->param_count = u32(ps.size());
    }

    Reader r{arena, body, 1, body, {}};
    std::vector<AstAsmInstr> instrs;
    for (;;) {
        r.skip_space();
        // Tested after the space is skipped, so an empty body, or one that ends in a comment, is
        // accepted.
        if (!*r.p) break;
        AstAsmInstr in{};
        if (!r.instruction(&in)) {
            if (error) *error = r.error;
            return nullptr;
        }
        instrs.push_back(in);
    }
    AstAsmInstr *list = nullptr;
    if (!instrs.empty()) {
        list = vesk_arena_new_array<AstAsmInstr>(arena, instrs.size());
        std::memcpy(static_cast<void *>(list), instrs.data(), instrs.size() * sizeof(AstAsmInstr));
    }
    // Only the chosen architecture's list is filled, and asm_bodies records which one it is.
    if (arch == ASM_TEXT_X64) {
        fn->asm_instrs = list;
        fn->asm_instr_count = u32(instrs.size());
        fn->asm_bodies = kAsmBodyX64;
    } else {
        fn->a64_instrs = list;
        fn->a64_instr_count = u32(instrs.size());
        fn->a64_pos = fn->pos;
        fn->asm_bodies = kAsmBodyA64;
    }
    return fn;
}
