// The #bytecode regions: functions written as machine instructions, and the instruction bodies
// the function declaration parser reads in bytecode mode. The reader knows no registers or
// mnemonics; the assemblers judge every instruction.
#include <cstdio>
#include <cstring>

#include "parser.h"
#include "region_readers.h"

namespace {

// Growth in grow doubles from 16, and 16 * 2^8 is exactly 4096, so capacity lands on this cap and
// the equality test there is enough. A cap that is not 16 times a power of two would be stepped
// over.
constexpr u32 kMaxInstrs = 4096;

// An integer literal at the current token, negated when neg is set; consumes it.
i64 take_int(Parser *p, bool neg) {
    // The literal is read before advance, which replaces the current token.
    u64 v = parse_int_literal(p, p->tok.text, p->tok.len);
    advance(p);
    // The negation is done unsigned, where wrapping is defined: 8 becomes 2^64 - 8 and then -8 as
    // i64, and 2^63 becomes the lowest i64 without signed overflow.
    return i64(neg ? 0 - v : v);
}

// lsl(3), uxtw(): after the word, at '('.
void shift_operand(Parser *p, AstAsmOperand *op) {
    // operand has already stored the word as the name with kind ASM_OP_NAME; only the kind changes
    // here. lsl(3) ends as name lsl, imm 3, has_amount 1.
    op->kind = ASM_OP_SHIFT;
    advance(p);
    // Empty parentheses leave has_amount at 0, which keeps uxtw() distinct from uxtw(0), as imm is
    // 0 in both.
    if (p->tok.type != TOK_RPAREN) {
        bool neg = p->tok.type == TOK_MINUS;
        if (neg) advance(p);
        if (p->tok.type != TOK_INT_LIT) {
            error(p, "expected a shift amount");
            return;
        }
        op->imm = take_int(p, neg);
        op->has_amount = 1;
    }
    expect(p, TOK_RPAREN, "expected ')'");
}

// [base], [base + n], [base - n], [base + index], [base + index, ext(n)], then an optional '!'.
void mem_operand(Parser *p, AstAsmOperand *op) {
    // Fills the operand left to right. [x1 + x2, lsl(3)] gives name x1, index x2, ext lsl, amount
    // 3 and has_amount 1; [sp - 16]! gives name sp, imm -16 and writeback 1. A plain [x1] leaves
    // index null and imm 0.
    op->kind = ASM_OP_MEM;
    advance(p);
    if (p->tok.type != TOK_IDENT) {
        error(p, "expected a register or parameter after '['");
        return;
    }
    op->name = p->tok.text;
    op->name_len = p->tok.len;
    advance(p);
    if (p->tok.type == TOK_PLUS) {
        advance(p);
        // After '+' the token's type decides: a word is an index register, a number a
        // displacement. After '-' a number is required, so an index cannot be subtracted.
        if (p->tok.type == TOK_IDENT) {
            op->index = p->tok.text;
            op->index_len = p->tok.len;
            advance(p);
            if (p->tok.type == TOK_COMMA) {
                advance(p);
                if (p->tok.type != TOK_IDENT) {
                    error(p, "expected lsl, uxtw, sxtw or sxtx after ','");
                    return;
                }
                op->ext = p->tok.text;
                op->ext_len = p->tok.len;
                advance(p);
                expect(p, TOK_LPAREN, "expected '(' after the extend");
                // Parsing goes on after expect unless p->stop is tested, so the test comes before
                // the next token is read into the operand.
                if (p->stop) return;
                if (p->tok.type != TOK_RPAREN) {
                    if (p->tok.type != TOK_INT_LIT) {
                        error(p, "expected a shift amount");
                        return;
                    }
                    // No sign is taken here, unlike in shift_operand: a '-' inside these
                    // parentheses fails the integer test above.
                    op->amount = take_int(p, false);
                    op->has_amount = 1;
                }
                expect(p, TOK_RPAREN, "expected ')'");
                if (p->stop) return;
            }
        } else if (p->tok.type == TOK_INT_LIT) {
            op->imm = take_int(p, false);
        } else {
            error(p, "expected a displacement");
            return;
        }
    } else if (p->tok.type == TOK_MINUS) {
        advance(p);
        if (p->tok.type != TOK_INT_LIT) {
            error(p, "expected a displacement");
            return;
        }
        // The sign goes into the value itself, so [x1 - 8] and a displacement of -8 are one thing
        // to whoever reads imm.
        op->imm = take_int(p, true);
    }
    expect(p, TOK_RBRACKET, "expected ']'");
    if (p->stop) return;
    if (p->tok.type == TOK_BANG) {
        op->writeback = 1;
        advance(p);
    }
}

// Reads one whole operand, choosing by its first token. The caller hands over a zeroed operand, so
// each branch sets just the fields its kind uses. Cases that break out share the error at the end.
void operand(Parser *p, AstAsmOperand *op) {
    op->pos = p->tok.pos;
    switch (p->tok.type) {
    case TOK_IDENT:
        op->kind = ASM_OP_NAME;
        op->name = p->tok.text;
        op->name_len = p->tok.len;
        advance(p);
        if (p->tok.type == TOK_LPAREN) shift_operand(p, op);
        return;
    case TOK_INT_LIT:
        op->kind = ASM_OP_IMM;
        op->imm = take_int(p, false);
        return;
    case TOK_MINUS:
        // Looks one token ahead before consuming the '-', so that a '-' without a number is still
        // the current token when the error below is raised.
        if (vesk_scanner_peek(p->scanner).type == TOK_INT_LIT) {
            advance(p);
            op->kind = ASM_OP_IMM;
            op->imm = take_int(p, true);
            return;
        }
        break;
    case TOK_LBRACKET:
        mem_operand(p, op);
        return;
    default:
        break;
    }
    error(p, "expected an operand: a register, parameter, label, integer or [register + offset]");
}

// The scanner gives in, or and yield as keywords, yet they are also instruction names (in and or
// on x86, yield on Arm). Testing for TOK_IDENT alone would refuse them.
bool is_mnemonic(const Token &t) {
    return t.type == TOK_IDENT || t.type == TOK_KW_IN || t.type == TOK_KW_OR || t.type == TOK_KW_YIELD;
}

// Room for one more instruction: 16 at first, then doubling, at most kMaxInstrs.
bool grow(Parser *p, AstAsmInstr **list, u32 count, u32 *cap) {
    if (count < *cap) return true;
    // Reached only when the array is full, so a count of 4096 means capacity is at the cap too and
    // no larger array is requested.
    if (count == kMaxInstrs) {
        error(p, "too many instructions in one function");
        return false;
    }
    u32 grown_cap = *cap ? *cap * 2 : 16;
    AstAsmInstr *grown = vesk_arena_new_array<AstAsmInstr>(p->arena, grown_cap);
    if (!grown) {
        error(p, "out of memory");
        return false;
    }
    // The instructions move to the new array, so a reference into the old one must not be kept
    // across a call of grow.
    if (count) std::memcpy(static_cast<void *>(grown), *list, sizeof(AstAsmInstr) * count);
    *list = grown;
    *cap = grown_cap;
    return true;
}

}  // namespace

// Reads `{ mnemonic(operands); ... }` into fn->asm_instrs whichever architecture the region is
// for. vesk_merge_bytecode_region moves an arm64 list to its own fields afterwards.
void parse_asm_body(Parser *p, AstFn *fn) {
    fn->asm_ = 1;
    expect(p, TOK_LBRACE, "expected '{'");
    AstAsmInstr *list = nullptr;
    u32 count = 0, cap = 0;
    while (p->tok.type != TOK_RBRACE && p->tok.type != TOK_EOF && !p->stop) {
        if (!is_mnemonic(p->tok)) {
            error(p, "expected an instruction (mnemonic(operands);)");
            break;
        }
        // Must come before the reference to list[count] is taken: grow may replace list.
        if (!grow(p, &list, count, &cap)) break;
        AstAsmInstr &in = list[count];
        in = AstAsmInstr{};
        in.mnemonic = p->tok.text;
        in.mnemonic_len = p->tok.len;
        in.pos = p->tok.pos;
        advance(p);
        expect(p, TOK_LPAREN, "expected '(' after the mnemonic");
        while (p->tok.type != TOK_RPAREN && p->tok.type != TOK_EOF && !p->stop) {
            // A comma is demanded before the second operand and later ones. After a trailing
            // comma, as in mov(a,), operand meets the ')' and reports it.
            if (in.op_count) {
                expect(p, TOK_COMMA, "expected ','");
                if (p->stop) break;
            }
            // Tested before op_count is used as an index and raised, which keeps the write inside
            // ops.
            if (in.op_count == kAsmMaxOperands) {
                error(p, "too many operands");
                break;
            }
            operand(p, &in.ops[in.op_count++]);
        }
        if (p->stop) break;
        expect(p, TOK_RPAREN, "expected ')'");
        if (p->stop) break;
        expect(p, TOK_SEMICOLON, "expected ';'");
        if (p->stop) break;
        // Counted after the ';' has been read, so an instruction cut short by an error is not part
        // of the list.
        count++;
    }
    if (!p->stop) expect(p, TOK_RBRACE, "expected '}'");
    // An empty body gives a null list and count 0; asm_ still marks the function as written in
    // instructions.
    fn->asm_instrs = count ? list : nullptr;
    fn->asm_instr_count = count;
}

namespace {

// The signatures of one function's bodies for both architectures must agree.
bool same_signature(const AstFn *a, const AstFn *b) {
    // Without a parameter array the function counts as having none, whatever param_count holds, so
    // the loop below never reads through null.
    u32 na = a->params ? a->param_count : 0, nb = b->params ? b->param_count : 0;
    // On a match the later declaration is dropped and its instructions go under the earlier one's
    // signature. Instructions name parameters, so the names must agree as well as the types.
    if (na != nb || a->pub != b->pub || !asm_type_eq(a->ret, b->ret)) return false;
    for (u32 i = 0; i < na; i++) {
        const AstParam &x = a->params[i], &y = b->params[i];
        if (x.name_len != y.name_len || (x.name_len && std::memcmp(x.name, y.name, x.name_len) != 0)) return false;
        if (!asm_type_eq(x.type, y.type)) return false;
    }
    return true;
}

// The first region function of the same name that still has no body for arch. Code blobs (asm_bits
// set) never pair up, and a second body for one architecture finds no twin here: the caller then
// appends it as a function of its own.
AstFn *find_twin(AstModule *m, const AstFn *f, u8 arch) {
    if (f->asm_bits) return nullptr;
    for (AstFn *g = m->functions; g; g = g->next) {
        if (!g->asm_ || g->asm_bits || (g->asm_bodies & arch)) continue;
        if (g->name_len == f->name_len && (f->name_len == 0 || std::memcmp(g->name, f->name, f->name_len) == 0))
            return g;
    }
    return nullptr;
}

// What stood before one function. The has_ flags tell @org(0) from no @org, and the positions are
// kept because the two are checked against each other after the function has been parsed. A
// repeated attribute overwrites the earlier one.
struct BlobAttrs {
    i32 bits;
    u8 has_bits;
    u8 has_org;
    i64 org;
    SrcPos bits_at;  // the '@' of each
    SrcPos org_at;
    u8 any;
};

// @bits(16|32) and @org(address) before a function; false after an error.
bool read_attrs(Parser *p, BlobAttrs *a) {
    while (p->tok.type == TOK_AT) {
        SrcPos at = p->tok.pos;
        a->any = 1;
        advance(p);
        bool bits = tok_is_word(p->tok, "bits"), org = tok_is_word(p->tok, "org");
        if (!bits && !org) {
            error(p, "a #bytecode region takes @bits(16|32) and @org(address) before a function");
            return false;
        }
        advance(p);
        expect(p, TOK_LPAREN, "expected '(' after the attribute");
        if (p->stop) return false;
        bool neg = p->tok.type == TOK_MINUS;
        if (neg) advance(p);
        if (p->tok.type != TOK_INT_LIT) {
            error(p, "expected a number");
            return false;
        }
        // Saved first, as take_int moves past the number the error should point at.
        SrcPos number_at = p->tok.pos;
        i64 value = take_int(p, neg);
        expect(p, TOK_RPAREN, "expected ')'");
        if (p->stop) return false;
        if (bits) {
            if (value != 16 && value != 32) {
                fail_at(p, number_at,
                        "@bits is 16 or 32 (a code blob's start mode); bits(64) inside the body switches to 64-bit");
                return false;
            }
            a->bits = i32(value);
            a->has_bits = 1;
            a->bits_at = at;
        } else {
            a->org = value;
            a->has_org = 1;
            a->org_at = at;
        }
    }
    return !p->stop;
}

}  // namespace

// Parses one region and adds its functions to the module, joining the x64 and arm64 bodies of one
// name into one AstFn. Functions added before an error stay in the module, so a false result does
// not mean it is unchanged.
bool vesk_merge_bytecode_region(Arena *arena, AstModule *m, Scanner *scanner, u32 kind, DiagFn diag_fn,
                                void *user) {
    if (!m || !scanner || (kind != REGION_BYTECODE_X64 && kind != REGION_BYTECODE_ARM64)) return false;
    const u8 arch = kind == REGION_BYTECODE_X64 ? kAsmBodyX64 : kAsmBodyA64;
    Parser parser;
    parser_init(&parser, arena, scanner, diag_fn, user);
    Parser *p = &parser;
    p->t0 = m->profile == PROFILE_T0;
    p->bytecode_mode = 1;
    AstFn **tail = &m->functions;
    while (*tail) tail = &(*tail)->next;

    while (p->tok.type != TOK_EOF && !p->stop) {
        BlobAttrs a{};
        if (!read_attrs(p, &a)) break;
        if (p->tok.type == TOK_EOF) {
            if (a.any) error(p, "@bits/@org must be followed by a function");
            break;
        }
        bool pub = p->tok.type == TOK_KW_PUB;
        if (pub) advance(p);
        if (p->tok.type != TOK_KW_FN) {
            error(p, "a #bytecode region holds functions: [pub] fn name(params) { instructions }");
            break;
        }
        AstFn *f = parse_fn_decl(p, pub, false);
        if (!f || p->stop) break;
        // Checked after the function is parsed, hence the saved position: the message points at
        // the attribute and not at the function.
        if (a.has_org && !a.has_bits) {
            fail_at(p, a.org_at, "@org needs @bits: it gives a code blob's run address");
            break;
        }
        if (a.has_bits && arch == kAsmBodyA64) {
            fail_at(p, a.bits_at, "@bits and @org make an x86-64 code blob: they are not taken in #bytecode(arm64)");
            break;
        }
        f->asm_bits = a.bits;
        f->asm_has_org = a.has_org;
        f->asm_org = a.org;

        if (AstFn *twin = find_twin(m, f, arch)) {
            if (!same_signature(twin, f)) {
                char message[320];
                std::snprintf(message, sizeof message,
                              "'%.*s' has another signature in #bytecode(%s) (line %u): the bodies of one function "
                              "for each architecture share its parameters, their types, the result and `pub`",
                              int(f->name_len), f->name ? f->name : "",
                              vesk_bytecode_arch_name(arch == kAsmBodyX64 ? REGION_BYTECODE_ARM64 : REGION_BYTECODE_X64),
                              twin->pos.line);
                soft_error_at(p, f->pos, message);
                break;
            }
            // Only the instructions are taken over; f itself is not linked in. The twin keeps its
            // own position, so the arm64 body's place goes to a64_pos.
            if (arch == kAsmBodyX64) {
                twin->asm_instrs = f->asm_instrs;
                twin->asm_instr_count = f->asm_instr_count;
            } else {
                twin->a64_instrs = f->asm_instrs;
                twin->a64_instr_count = f->asm_instr_count;
                twin->a64_pos = f->pos;
            }
            twin->asm_bodies |= arch;
            continue;
        }
        // parse_asm_body stored the list as x64 instructions. It is moved and the x64 fields are
        // cleared, ready for an x64 body of the same name in a later region.
        if (arch == kAsmBodyA64) {
            f->a64_instrs = f->asm_instrs;
            f->a64_instr_count = f->asm_instr_count;
            f->a64_pos = f->pos;
            f->asm_instrs = nullptr;
            f->asm_instr_count = 0;
        }
        f->asm_bodies = arch;
        *tail = f;
        tail = &f->next;
    }
    return !p->failed;
}
