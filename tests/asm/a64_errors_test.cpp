// Every refusal of the AArch64 assembler, with its message and position.
#include <gtest/gtest.h>

#include "asm/a64_assemble.h"
#include "front/docs.h"

namespace {

// Feeds the AArch64 assembler bodies that it must refuse and compares what it reports, down to
// line and column, with exact expected text. A constant table holds the bodies whose first error
// is the point, and one loop test walks it. The other tests cover what a row cannot express: the
// length limit on messages, how many errors come back from a body with several, and where an error
// is placed when no written statement caused it. All of them read the result of a64_assemble, and
// they share no changing state, so they can run in any order.
struct Refusal {
    // Statements in the assembler's call-like syntax. Columns in the expected error count from 1
    // at the first character here: in "label(l); label(l);" the second name stands at column 17,
    // so even a changed space moves the expected position.
    const char *body;
    // Compared whole, so the wording and the position are both fixed. The position is the
    // statement's when the operands as a group are refused, and the operand's own when one name is
    // at fault: "add(x0, x05, 1);" reports 1:9, where x05 stands. Too many parameters are reported
    // at 0:1, a line that no body has.
    const char *error;  // the first error, "line:col: message"
    // Parameter names separated by spaces. The empty default lets a row give just body and error,
    // but a row that sets functions must write "" here first, because the members are filled in
    // order.
    const char *params = "";
    // Names the body may use as functions. The b_eq(f) and ldr(x0, f) rows pass "f" so that the
    // name resolves and the refusal is about the kind of operand; without it the name itself would
    // be unknown.
    const char *functions = "";
};

// Each row must give its listed error first and leave no bytes. Many rows sit one step past a
// limit, so they fix the limit as well as the message: db(256) and db(-129) lie just outside -128
// to 255, and a q pair at -1040 is one step of 16 below -1024. Values in messages follow the
// register's width: mov(w0, -0x12346) is shown as 0xFFFEDCBA, the 32-bit pattern of that negative
// number. When a limit in the assembler changes, its rows here change with it.
const Refusal REFUSALS[] = {
    // The run, labels and directives.
    {"nop();", "0:1: a #bytecode(arm64) function takes at most 8 parameters (x0 to x7)", "a b c d e f g h i"},
    {"label(1);", "1:1: label(name) takes one name"},
    {"label(a, b);", "1:1: label(name) takes one name"},
    {"label(x3);", "1:7: label 'x3' has the name of a register or parameter"},
    {"label(fp);", "1:7: label 'fp' has the name of a register or parameter"},
    {"label(n);", "1:7: label 'n' has the name of a register or parameter", "n"},
    {"label(arg7);", "1:7: label 'arg7' has the name of a register or parameter"},
    {"label(l); label(l);", "1:17: label 'l' is defined twice"},
    {"align(3);", "1:1: align(n): n is a power of two from 1 to 4096"},
    {"align(0);", "1:1: align(n): n is a power of two from 1 to 4096"},
    {"align(8192);", "1:1: align(n): n is a power of two from 1 to 4096"},
    {"align();", "1:1: align(n): n is a power of two from 1 to 4096"},
    {"align(x0);", "1:1: align(n): n is a power of two from 1 to 4096"},
    {"label(l); db(l);", "1:11: 'db' takes integers (a label has no address an AArch64 body could hold)"},
    {"dq(x0);", "1:1: 'dq' takes integers (a label has no address an AArch64 body could hold)"},
    {"db(256);", "1:1: 'db': 256 does not fit in 8 bits"},
    {"db(-129);", "1:1: 'db': -129 does not fit in 8 bits"},
    {"dw(65536);", "1:1: 'dw': 65536 does not fit in 16 bits"},
    {"dw(-32769);", "1:1: 'dw': -32769 does not fit in 16 bits"},
    {"dd(1, 4294967296);", "1:1: 'dd': 4294967296 does not fit in 32 bits"},
    {"dd(-2147483649);", "1:1: 'dd': -2147483649 does not fit in 32 bits"},
    {"db();", "1:1: 'db' does not take these operands"},
    {"db(1); ret();", "1:8: an instruction starts at a multiple of 4 bytes: align(4) after the data"},
    {"db(1);", "1:1: the implicit ret starts at a multiple of 4 bytes: align(4) after the data"},
    {"b(l); db(1); label(l); db(1, 2, 3);",
     "1:1: a branch or literal reaches a label that is not at a multiple of 4 bytes: align(4) before it"},
    {"frob();", "1:1: unknown instruction 'frob': #bytecode(arm64) takes the instructions listed at "
                "https://vesk.example/docs/regions/bytecode"},
    {"frob(d0, q1);", "1:1: unknown instruction 'frob': #bytecode(arm64) takes the instructions listed at "
                      "https://vesk.example/docs/regions/bytecode"},
    {"NOP();", "1:1: unknown instruction 'NOP': #bytecode(arm64) takes the instructions listed at "
               "https://vesk.example/docs/regions/bytecode"},
    {"nop(x0);", "1:1: 'nop' does not take these operands"},
    {"b(foo);", "1:3: 'foo' is not a register, parameter, label or function"},
    {"add(x0, x05, 1);", "1:9: 'x05' is not a register, parameter, label or function"},
    {"mov(x31, 1);", "1:5: 'x31' is not a register, parameter, label or function"},
    {"mov(w0, w31);", "1:9: 'w31' is not a register, parameter, label or function"},
    {"add(x0, x1, foo);", "1:13: 'foo' is not a register, parameter, label or function"},
    {"csel(x0, foo, x1, eq);", "1:10: 'foo' is not a register, parameter, label or function"},
    // Operands.
    {"adds(sp, x0, 1);", "1:1: 'adds': sp is not taken in this position (register 31 is the zero register here)"},
    {"add(xzr, x0, 1);", "1:1: 'add': xzr is not taken in this position (register 31 is sp here)"},
    {"add(w0, w1, wsp);", "1:1: 'add': wsp is not taken in this position (register 31 is the zero register here)"},
    {"mov(sp, xzr);", "1:1: 'mov': xzr is not taken in this position (register 31 is sp here)"},
    {"add(x0, w1, 1);", "1:1: 'add': the registers have different widths (x and w)"},
    {"ldr(x0, [w1]);", "1:9: 'w1': a memory operand's base is a 64-bit register (x0-x30, sp) or a parameter"},
    {"ldr(x0, [xzr]);", "1:9: 'xzr': a memory operand's base is a 64-bit register (x0-x30, sp) or a parameter"},
    {"ldr(x0, [arg0]);", "1:9: 'arg0': a memory operand's base is a 64-bit register (x0-x30, sp) or a parameter"},
    {"ldr(x0, [foo]);", "1:9: 'foo': a memory operand's base is a 64-bit register (x0-x30, sp) or a parameter"},
    {"ldr(x0, [d1]);", "1:9: 'd1': a memory operand's base is a 64-bit register (x0-x30, sp) or a parameter"},
    {"ldr(x0, [x1 + d2]);", "1:9: 'd2': an index is a general register (x or w) or a parameter"},
    {"ldr(x0, [x1 + arg1]);", "1:9: 'arg1': an index is a general register (x or w) or a parameter"},
    {"ldr(x0, [x1 + x2, lsr(3)]);", "1:9: 'lsr': an index is extended by lsl, uxtw, sxtw or sxtx"},
    {"ldr(x0, [x1 + w2, uxtb()]);", "1:9: 'uxtb': an index is extended by lsl, uxtw, sxtw or sxtx"},
    {"add(x0, x1, x2, rol(1));",
     "1:17: 'rol(...)': a shift is lsl, lsr, asr or ror, an extend uxtb, uxth, uxtw, uxtx, sxtb, sxth, sxtw or sxtx"},
    // Branches.
    {"label(l); b_xx(l);",
     "1:11: unknown instruction 'b_xx': a conditional branch is b_eq, b_ne, b_cs/b_hs, b_cc/b_lo, b_mi, b_pl, "
     "b_vs, b_vc, b_hi, b_ls, b_ge, b_lt, b_gt, b_le, b_al, b_nv"},
    {"b_eq(f);", "1:1: 'b_eq' does not take these operands", "", "f"},
    {"b(x0);", "1:1: 'b' does not take these operands"},
    {"label(l); cbz(sp, l);",
     "1:11: 'cbz': sp is not taken in this position (register 31 is the zero register here)"},
    {"label(l); cbz(d0, l);", "1:11: 'cbz' does not take these operands"},
    {"label(l); tbz(w0, 32, l);", "1:11: 'tbz' tests a bit from 0 to 31 of a 32-bit register"},
    {"label(l); tbnz(x0, 64, l);", "1:11: 'tbnz' tests a bit from 0 to 63 of a 64-bit register"},
    {"label(l); tbz(x0, -1, l);", "1:11: 'tbz' tests a bit from 0 to 63 of a 64-bit register"},
    {"br(w1);", "1:1: 'br' does not take these operands"},
    {"br();", "1:1: 'br' does not take these operands"},
    {"ret(x0, x1);", "1:1: 'ret' does not take these operands"},
    {"blr(sp);", "1:1: 'blr': sp is not taken in this position (register 31 is the zero register here)"},
    {"label(l); adr(w0, l);", "1:11: 'adr' does not take these operands"},
    {"label(l); adrp(x0, l);",
     "1:11: 'adrp' is not taken: a #bytecode body cannot know its page; reach a label or function with adr "
     "(within 1 MiB)"},
    // Exceptions, barriers, system registers.
    {"brk(65536);", "1:1: 'brk' takes an immediate from 0 to 65535"},
    {"svc(-1);", "1:1: 'svc' takes an immediate from 0 to 65535"},
    {"hvc(x0);", "1:1: 'hvc' does not take these operands"},
    {"dmb();", "1:1: 'dmb' does not take these operands"},
    {"dsb(ish, sy);", "1:1: 'dsb' does not take these operands"},
    {"dmb(foo);", "1:1: 'dmb' takes a barrier option: sy, st, ld, ish, ishst, ishld, nsh, nshst, nshld, osh, oshst, "
                  "oshld, or 0 to 15"},
    {"isb(16);", "1:1: 'isb' takes a barrier option: sy, st, ld, ish, ishst, ishld, nsh, nshst, nshld, osh, oshst, "
                 "oshld, or 0 to 15"},
    {"mrs(x0, foo);",
     "1:1: 'foo' is not a system register this assembler knows: name it s<op0>_<op1>_c<n>_c<m>_<op2>"},
    {"mrs(x0, s1_0_c0_c0_0);",
     "1:1: 's1_0_c0_c0_0' is not a system register this assembler knows: name it s<op0>_<op1>_c<n>_c<m>_<op2>"},
    {"msr(s3_8_c0_c0_0, x0);",
     "1:1: 's3_8_c0_c0_0' is not a system register this assembler knows: name it s<op0>_<op1>_c<n>_c<m>_<op2>"},
    {"mrs(x0, s3_0_c16_c0_0);",
     "1:1: 's3_0_c16_c0_0' is not a system register this assembler knows: name it s<op0>_<op1>_c<n>_c<m>_<op2>"},
    {"mrs(x0, s3_0_c1_c0_0x);",
     "1:1: 's3_0_c1_c0_0x' is not a system register this assembler knows: name it s<op0>_<op1>_c<n>_c<m>_<op2>"},
    {"mrs(w0, nzcv);", "1:1: 'mrs' does not take these operands"},
    {"mrs(foo, nzcv);", "1:5: 'foo' is not a register, parameter, label or function"},
    {"msr(nzcv, foo);", "1:11: 'foo' is not a register, parameter, label or function"},
    {"mrs(x0, 5);", "1:1: 'mrs' does not take these operands"},
    {"msr(nzcv);", "1:1: 'msr' does not take these operands"},
    // Floating-point moves and extends.
    {"fmov(x0, x1);", "1:1: 'fmov' does not take these operands"},
    {"fmov(d0, w1);", "1:1: 'fmov' does not take these operands"},
    {"fmov(q0, q1);", "1:1: 'fmov' does not take these operands"},
    {"fmov(s0, sp);", "1:1: 'fmov' does not take these operands"},
    {"fmov(d0, sp);", "1:1: 'fmov': sp is not taken in this position (register 31 is the zero register here)"},
    {"sxtb(x0, x1);", "1:1: 'sxtb' reads a w register"},
    {"uxtb(x0, w1);", "1:1: 'uxtb' writes a w register (which clears the upper half)"},
    {"sxtw(w0, w1);", "1:1: 'sxtw' writes an x register"},
    {"uxth(d0, w1);", "1:1: 'uxth' does not take these operands"},
    {"add(d0, d1, d2);", "1:1: 'add' does not take these operands"},
    // Add and subtract.
    {"add(x0, x1, 1, lsl(3));", "1:1: 'add': an immediate is shifted by lsl(0) or lsl(12)"},
    {"add(x0, x1, 1, lsr(12));", "1:1: 'add': an immediate is shifted by lsl(0) or lsl(12)"},
    {"sub(x0, x1, 4096, lsl(12));", "1:1: 'sub' takes an immediate from 0 to 4095 before lsl(12)"},
    {"add(x0, x1, -1, lsl(12));", "1:1: 'add' takes an immediate from 0 to 4095 before lsl(12)"},
    {"add(x0, x1, 0x1001);",
     "1:1: 'add' takes an immediate from 0 to 4095, or a multiple of 4096 up to 0xFFF000 (a negative one is the "
     "opposite operation)"},
    {"cmp(x0, 0x1000000);",
     "1:1: 'cmp' takes an immediate from 0 to 4095, or a multiple of 4096 up to 0xFFF000 (a negative one is the "
     "opposite operation)"},
    {"sub(x0, x1, -4097);",
     "1:1: 'sub' takes an immediate from 0 to 4095, or a multiple of 4096 up to 0xFFF000 (a negative one is the "
     "opposite operation)"},
    {"add(x0, x1, -9223372036854775808);",
     "1:1: 'add' takes an immediate from 0 to 4095, or a multiple of 4096 up to 0xFFF000 (a negative one is the "
     "opposite operation)"},
    {"add(sp, x1, x2, lsr(1));", "1:1: 'add': with sp, the register is extended (or lsl)"},
    {"add(x0, x1, w2, asr(1));", "1:1: 'add': with sp, the register is extended (or lsl)"},
    {"add(x0, x1, w2, uxtw(5));", "1:1: 'add': an extended register is shifted by 0 to 4"},
    {"add(w0, w1, x2, uxtw());", "1:1: 'add': the extended register is a w register"},
    {"add(x0, x1, w2, uxtx());", "1:1: 'add': the extended register is an x register"},
    {"add(x0, x1, x2, sxtw());", "1:1: 'add': the extended register is a w register"},
    {"add(x0, x1, x2, ror(1));", "1:1: 'add' shifts its register by lsl, lsr or asr"},
    {"add(x0, x1, x2, lsl(64));", "1:1: 'add': a 64-bit register is shifted by 0 to 63"},
    {"subs(w0, w1, w2, asr(32));", "1:1: 'subs': a 32-bit register is shifted by 0 to 31"},
    {"add(x0, x1, x2, 3);", "1:1: 'add' does not take these operands"},
    {"adds(sp, x1, x2);", "1:1: 'adds': sp is not taken in this position (register 31 is the zero register here)"},
    {"add(x0, x1, sp);", "1:1: 'add': sp is not taken in this position (register 31 is the zero register here)"},
    {"neg(x0, w1);", "1:1: 'neg': the registers have different widths (x and w)"},
    {"neg(x0, x1, sxtw());", "1:1: 'neg' shifts its register by lsl, lsr or asr"},
    {"neg(x0, 1);", "1:1: 'neg' does not take these operands"},
    {"cmp(x0);", "1:1: 'cmp' does not take these operands"},
    // Logical operations.
    {"and(w0, w1, 0);",
     "1:1: 'and' takes a bitmask immediate (a repeated, rotated run of ones; not 0 or all ones): 0x0 is not one"},
    {"orr(x0, x1, -1);",
     "1:1: 'orr' takes a bitmask immediate (a repeated, rotated run of ones; not 0 or all ones): 0xFFFFFFFFFFFFFFFF "
     "is not one"},
    {"eor(w0, w1, 0xffffffff);",
     "1:1: 'eor' takes a bitmask immediate (a repeated, rotated run of ones; not 0 or all ones): 0xFFFFFFFF is not "
     "one"},
    {"and(x0, x1, 5);",
     "1:1: 'and' takes a bitmask immediate (a repeated, rotated run of ones; not 0 or all ones): 0x5 is not one"},
    {"and(w0, w1, 0x100000000);",
     "1:1: 'and' takes a bitmask immediate (a repeated, rotated run of ones; not 0 or all ones): 0x100000000 is "
     "not one"},
    {"bic(x0, x1, -1);",
     "1:1: 'bic' takes a bitmask immediate (a repeated, rotated run of ones; not 0 or all ones): 0xFFFFFFFFFFFFFFFF "
     "is not one"},
    {"tst(x0, 0xff, lsl(1));", "1:1: 'tst' does not take these operands"},
    {"and(x0, x1, x2, uxtw());", "1:1: 'and' shifts its register by lsl, lsr, asr or ror"},
    {"orr(w0, w1, w2, ror(32));", "1:1: 'orr': a 32-bit register is shifted by 0 to 31"},
    {"and(sp, x1, x2);", "1:1: 'and': sp is not taken in this position (register 31 is the zero register here)"},
    {"ands(sp, x1, 1);", "1:1: 'ands': sp is not taken in this position (register 31 is the zero register here)"},
    {"and(x0, sp, 1);", "1:1: 'and': sp is not taken in this position (register 31 is the zero register here)"},
    {"eor(x0, x1, w2);", "1:1: 'eor': the registers have different widths (x and w)"},
    {"mvn(x0, 1);", "1:1: 'mvn' does not take these operands"},
    // Moves.
    {"mov(w0, 0x100000000);", "1:1: 'mov': 4294967296 does not fit in 32 bits"},
    {"mov(w0, -2147483649);", "1:1: 'mov': -2147483649 does not fit in 32 bits"},
    {"mov(x0, 0x12345);",
     "1:1: 'mov' cannot make 0x12345 in one instruction (it is not one movz, movn or bitmask immediate): build it "
     "with movz and movk"},
    {"mov(w0, -0x12346);",
     "1:1: 'mov' cannot make 0xFFFEDCBA in one instruction (it is not one movz, movn or bitmask immediate): build "
     "it with movz and movk"},
    {"mov(sp, 1);", "1:1: 'mov': sp is not taken in this position (register 31 is the zero register here)"},
    {"mov(xzr, 0x5555555555555555);",
     "1:1: 'mov': xzr is not taken in this position (register 31 is sp here)"},
    {"mov(x0, w1);", "1:1: 'mov': the registers have different widths (x and w)"},
    {"label(l); mov(x0, l);", "1:11: 'mov' does not take these operands"},
    {"movz(x0, 1, lsl(8));", "1:1: 'movz': the immediate is shifted by lsl(0, 16, 32 or 48)"},
    {"movn(w0, 1, lsl(32));", "1:1: 'movn': the immediate is shifted by lsl(0 or 16)"},
    {"movk(x0, 1, lsl());", "1:1: 'movk': the immediate is shifted by lsl(0, 16, 32 or 48)"},
    {"movk(x0, 1, lsr(16));", "1:1: 'movk': the immediate is shifted by lsl(0, 16, 32 or 48)"},
    {"movk(x0, 65536);", "1:1: 'movk' takes a 16-bit immediate, 0 to 65535 (shifted by lsl(16), lsl(32), lsl(48))"},
    {"movz(x0, -1);", "1:1: 'movz' takes a 16-bit immediate, 0 to 65535 (shifted by lsl(16), lsl(32), lsl(48))"},
    {"movz(sp, 1);", "1:1: 'movz': sp is not taken in this position (register 31 is the zero register here)"},
    // Shifts, bitfields, multiply and divide, conditional select.
    {"lsl(x0, x1, 64);", "1:1: 'lsl' shifts a 64-bit register by 0 to 63"},
    {"asr(w0, w1, 32);", "1:1: 'asr' shifts a 32-bit register by 0 to 31"},
    {"ror(w0, w1, -1);", "1:1: 'ror' shifts a 32-bit register by 0 to 31"},
    {"lsr(x0, w1, 1);", "1:1: 'lsr': the registers have different widths (x and w)"},
    {"lsl(x0, x1, w2);", "1:1: 'lsl': the registers have different widths (x and w)"},
    {"lsl(x0, x1);", "1:1: 'lsl' does not take these operands"},
    {"ubfx(x0, x1, 60, 5);", "1:1: 'ubfx': the field's lsb is 0 to 63 and its width 1 to 64 less the lsb"},
    {"bfi(w0, w1, 0, 0);", "1:1: 'bfi': the field's lsb is 0 to 31 and its width 1 to 32 less the lsb"},
    {"sbfiz(w0, w1, 32, 1);", "1:1: 'sbfiz': the field's lsb is 0 to 31 and its width 1 to 32 less the lsb"},
    {"ubfx(x0, x1, 1);", "1:1: 'ubfx' does not take these operands"},
    {"smulh(w0, w1, w2);", "1:1: 'smulh' takes x registers"},
    {"smull(x0, x1, x2);", "1:1: 'smull' multiplies two w registers into an x register"},
    {"umaddl(x0, w1, w2, w3);", "1:1: 'umaddl' multiplies two w registers into an x register"},
    {"smull(w0, w1, w2);", "1:1: 'smull' does not take these operands"},
    {"madd(x0, x1, x2);", "1:1: 'madd' does not take these operands"},
    {"mul(x0, x1, w2);", "1:1: 'mul': the registers have different widths (x and w)"},
    {"sdiv(x0, x1, 2);", "1:1: 'sdiv' does not take these operands"},
    {"udiv(w0, w1, x2);", "1:1: 'udiv': the registers have different widths (x and w)"},
    {"csel(x0, x1, x2, 1);",
     "1:18: expected a condition: eq, ne, cs/hs, cc/lo, mi, pl, vs, vc, hi, ls, ge, lt, gt, le, al, nv"},
    {"csel(x0, x1, x2, xx);",
     "1:18: 'xx' is not a condition: eq, ne, cs/hs, cc/lo, mi, pl, vs, vc, hi, ls, ge, lt, gt, le, al, nv"},
    {"cset(x0, al);", "1:10: 'cset' takes a condition other than al and nv"},
    {"cinc(x0, x1, nv);", "1:14: 'cinc' takes a condition other than al and nv"},
    {"csel(x0, x1, eq);", "1:1: 'csel' does not take these operands"},
    {"csel(x0, x1, w2, eq);", "1:1: 'csel': the registers have different widths (x and w)"},
    {"cset(sp, eq);", "1:1: 'cset': sp is not taken in this position (register 31 is the zero register here)"},
    // Single loads and stores.
    {"strb(x0, [x1]);", "1:1: 'strb' loads or stores a w register"},
    {"ldurh(d0, [x1]);", "1:1: 'ldurh' loads or stores a w register"},
    {"ldrsw(w0, [x1]);", "1:1: 'ldrsw' loads an x register"},
    {"ldrsb(d0, [x1]);", "1:1: 'ldrsb' loads an x or w register"},
    {"ldrsh(5, [x1]);", "1:1: 'ldrsh' loads an x or w register"},
    {"ldr(5, [x1]);", "1:1: 'ldr' does not take these operands"},
    {"ldr(x0);", "1:1: 'ldr' does not take these operands"},
    {"ldr(sp, [x1]);", "1:1: 'ldr': sp is not taken in this position (register 31 is the zero register here)"},
    {"ldr(x0, [x1 + 32768]);",
     "1:1: 'ldr' takes an offset that is a multiple of 8 from 0 to 32760, or one from -256 to 255"},
    {"ldr(x0, [x1 - 257]);",
     "1:1: 'ldr' takes an offset that is a multiple of 8 from 0 to 32760, or one from -256 to 255"},
    {"strh(w0, [x1 + 8191]);",
     "1:1: 'strh' takes an offset that is a multiple of 2 from 0 to 8190, or one from -256 to 255"},
    {"ldr(q0, [x1 + 65536]);",
     "1:1: 'ldr' takes an offset that is a multiple of 16 from 0 to 65520, or one from -256 to 255"},
    {"ldur(x0, [x1 + 256]);", "1:1: 'ldur' takes an offset from -256 to 255"},
    {"ldr(x0, [x0 + 8]!);", "1:1: 'ldr' writes back to the register it loads: unpredictable"},
    {"str(x1, [x1 + 8]!);", "1:1: 'str' writes back to the register it stores: unpredictable"},
    {"strb(w2, [x2], 1);", "1:1: 'strb' writes back to the register it stores: unpredictable"},
    {"ldrb(w1, [x1], 1);", "1:1: 'ldrb' writes back to the register it loads: unpredictable"},
    {"ldr(x0, [x1], 256);", "1:1: 'ldr': a pre- or post-index offset is from -256 to 255"},
    {"str(x0, [x1 - 257]!);", "1:1: 'str': a pre- or post-index offset is from -256 to 255"},
    {"ldr(x0, [x1 + sp]);", "1:1: 'ldr': sp is not an index"},
    {"ldr(x0, [x1 + w2]);", "1:1: 'ldr': the index is an x register (w with uxtw or sxtw)"},
    {"ldr(x0, [x1 + w2, sxtx()]);", "1:1: 'ldr': the index is an x register (w with uxtw or sxtw)"},
    {"ldr(x0, [x1 + x2, sxtw()]);", "1:1: 'ldr': the index is a w register with uxtw or sxtw"},
    {"ldr(x0, [x1 + x2, lsl(2)]);", "1:1: 'ldr': the index is shifted by 0 or 3 (the access's size)"},
    {"ldrb(w0, [x1 + x2, lsl(1)]);", "1:1: 'ldrb': the index is shifted by 0 or 0 (the access's size)"},
    {"ldr(x0, [x1 + x2, lsl()]);", "1:1: 'ldr': lsl takes the amount, lsl(3)"},
    {"label(l); ldrb(w0, l);", "1:11: 'ldrb' does not take these operands"},
    {"label(l); str(x0, l);", "1:11: 'str' does not take these operands"},
    {"label(l); ldur(x0, l);", "1:11: 'ldur' does not take these operands"},
    {"label(l); ldr(x0, l, 8);", "1:11: 'ldr' does not take these operands"},
    {"ldr(x0, [x1 + x2], 8);", "1:1: 'ldr' does not take these operands"},
    {"ldr(x0, [x1 + x2]!);", "1:1: 'ldr' does not take these operands"},
    {"ldur(x0, [x1], 8);", "1:1: 'ldur' does not take these operands"},
    {"ldur(x0, [x1 + x2]);", "1:1: 'ldur' does not take these operands"},
    {"ldr(x0, [x1 + 8], 8);", "1:1: 'ldr' does not take these operands"},
    {"ldr(x0, [x1 + 8]!, 8);", "1:1: 'ldr' does not take these operands"},
    {"ldr(x0, [x1], x2);", "1:1: 'ldr' does not take these operands"},
    {"ldr(x0, f);", "1:1: 'ldr' does not take these operands", "", "f"},
    // Pairs.
    {"ldp(x0, x0, [sp]);", "1:1: 'ldp' loads one register twice: unpredictable"},
    {"ldp(d3, d3, [sp]);", "1:1: 'ldp' loads one register twice: unpredictable"},
    {"ldp(x0, x1, [x0], 16);", "1:1: 'ldp' writes back to a register it loads: unpredictable"},
    {"stp(x0, x1, [x1 + 16]!);", "1:1: 'stp' writes back to a register it stores: unpredictable"},
    {"ldp(x0, x1, [sp + 4]);", "1:1: 'ldp' takes an offset that is a multiple of 8 from -512 to 504"},
    {"stp(w0, w1, [sp + 256]);", "1:1: 'stp' takes an offset that is a multiple of 4 from -256 to 252"},
    {"ldp(q0, q1, [sp - 1040]!);", "1:1: 'ldp' takes an offset that is a multiple of 16 from -1024 to 1008"},
    {"ldpsw(x0, x1, [sp + 6]);", "1:1: 'ldpsw' takes an offset that is a multiple of 4 from -256 to 252"},
    {"ldpsw(w0, w1, [sp]);", "1:1: 'ldpsw' loads two x registers"},
    {"ldp(x0, w1, [sp]);", "1:1: 'ldp': the registers have different widths (x and w)"},
    {"ldp(d0, s1, [sp]);", "1:1: 'ldp': the registers have different widths (x and w)"},
    {"ldp(x0, x1, [sp + x2]);", "1:1: 'ldp' does not take these operands"},
    {"ldp(x0, x1, [sp + 8], 16);", "1:1: 'ldp' does not take these operands"},
    {"ldp(x0, [sp]);", "1:1: 'ldp' does not take these operands"},
    {"stp(sp, x1, [x0]);", "1:1: 'stp': sp is not taken in this position (register 31 is the zero register here)"},
    // Exclusive and acquire/release.
    {"stxr(w1, x0, [x1]);", "1:1: 'stxr': the status register is also a source: unpredictable"},
    {"stlxr(w0, x0, [x1]);", "1:1: 'stlxr': the status register is also a source: unpredictable"},
    {"ldxr(x0, [x1 + 8]);", "1:1: 'ldxr' takes its address as [register] (no offset)"},
    {"stxr(x2, x0, [x1]);", "1:1: 'stxr': the status register is a w register"},
    {"ldxrb(x0, [x1]);", "1:1: 'ldxrb' loads or stores a w register"},
    {"ldxr(d0, [x1]);", "1:1: 'ldxr' does not take these operands"},
    {"ldar(x0, [x1]!);", "1:1: 'ldar' does not take these operands"},
    {"ldar(x0, [x1 + x2]);", "1:1: 'ldar' does not take these operands"},
    {"stlr(x0, x1);", "1:1: 'stlr' does not take these operands"},
    {"stxr(w2, [x1]);", "1:1: 'stxr' does not take these operands"},
    {"ldar(sp, [x1]);", "1:1: 'ldar': sp is not taken in this position (register 31 is the zero register here)"},
};

// Uses EXPECT and not ASSERT, so one wrong row does not hide the rows after it. A single test
// covers the whole table, and the body streamed into each check is what tells the reader which row
// failed.
TEST(A64Refusals, Report) {
    for (const Refusal &c : REFUSALS) {
        A64Result r = a64_assemble(c.body, c.params, c.functions);
        // A row must be readable as statements and then be refused by the assembler. Without this
        // check, a typing slip in a row would show up only as a puzzling difference in the
        // messages below.
        EXPECT_EQ(r.parse_error, "") << c.body;
        EXPECT_FALSE(r.ok) << c.body;
        // The test for an empty list comes before the index, since a row that assembles by mistake
        // may have no errors[0] to read; the empty string then simply differs from c.error. The
        // conditional yields a std::string, so the comparison is by content and not by pointer.
        // Errors after the first are not looked at.
        EXPECT_EQ(r.errors.empty() ? "" : r.errors[0], c.error) << c.body;
        // A refusal leaves no partial output, even when earlier statements were good: in "db(1);
        // ret();" the byte from db must not remain.
        EXPECT_TRUE(r.bytes.empty()) << c.body;
    }
}

// Messages are cut to 400 bytes, those of labels and unknown instructions too.
TEST(A64Refusals, LongMessagesAreCutTo400Bytes) {
    // 390 characters fit under the limit alone but not with the words around them: "label '" adds
    // 7 and "' is defined twice" adds 18, which makes 415.
    std::string name(390, 'n');
    // The three bodies fail in different ways: a repeated label, an unknown instruction and an
    // unknown operand name. The message is given without its position, and it need only reach past
    // 399 characters, because the rest is cut off before comparing. That is why the second one can
    // stop in the middle of its sentence.
    struct Long {
        std::string body, message;
    } cases[] = {
        {"label(" + name + "); label(" + name + ");", "label '" + name + "' is defined twice"},
        {name + "();", "unknown instruction '" + name + "': #bytecode(arm64) takes the instructions listed at"},
        {"add(x0, x1, " + name + ");", "'" + name + "' is not a register, parameter, label or function"},
    };
    for (const Long &c : cases) {
        A64Result r = a64_assemble(c.body.c_str());
        // Guards the errors[0] below, and as an ASSERT it ends the whole test, later cases
        // included. The body is cut to 40 characters in the output because it is more than 390
        // long.
        ASSERT_EQ(r.errors.size(), 1u) << c.body.substr(0, 40);
        // Drops the position. The first ": " is the one after the column, as the colon between
        // line and column has no space behind it. For "1:1: unknown" it is found at index 3, and
        // adding 2 lands on the "u".
        std::string message = r.errors[0].substr(r.errors[0].find(": ") + 2);
        // The kept text is 399 characters, not counting the position. The cut falls at a different
        // place in each case: the first message keeps the quote and space after the name, the
        // second loses part of the name itself (21 characters precede it, so 378 of the 390
        // remain), and the third ends with "' is not".
        EXPECT_EQ(message, c.message.substr(0, 399)) << c.body.substr(0, 40);
    }
}

// All three statements are wrong in ways the table covers one by one: an immediate, an unknown
// name and a write-back to the loaded register. Getting exactly one error shows that encoding does
// not go on to the second.
TEST(A64Refusals, EncodingStopsAtTheFirstError) {
    // 0x1001 is 4097, which is above 4095 and no multiple of 4096, so neither immediate form can
    // hold it.
    A64Result r = a64_assemble("add(x0, x1, 0x1001); frob(); ldr(x0, [x0 + 8]!);");
    ASSERT_EQ(r.errors.size(), 1u);
    // A fragment is enough here, since the table has a row with the same add and its complete
    // message.
    EXPECT_NE(r.errors[0].find("'add' takes an immediate"), std::string::npos);
}

// Labels are checked over the whole body before any instruction is encoded. So the label errors
// arrive together, unlike encoding errors, and the unknown frob() at the end adds no fourth.
TEST(A64Refusals, LabelErrorsAreAllReportedAndNothingIsEncoded) {
    // The second argument makes "a" a parameter, which turns label(a) into a clash. The first
    // label(l) is good; the second is the error.
    A64Result r = a64_assemble("label(x3); label(l); label(l); label(a); frob();", "a");
    // Must be an ASSERT, because the three lines below index the list. They also fix its order,
    // which is that of the source.
    ASSERT_EQ(r.errors.size(), 3u);
    EXPECT_EQ(r.errors[0], "1:7: label 'x3' has the name of a register or parameter");
    // The position is that of the repeated name, not of the first definition. "label(x3); " takes
    // 11 characters, "label(l); " 10 and "label(" 6, so the name starts at column 28.
    EXPECT_EQ(r.errors[1], "1:28: label 'l' is defined twice");
    EXPECT_EQ(r.errors[2], "1:38: label 'a' has the name of a register or parameter");
}

// Too many parameters is an error of the function and not of a statement, and it does not stop the
// pass over the labels. Both problems are reported in one go.
TEST(A64Refusals, TooManyParametersStillRunsThePrepass) {
    // Nine names, one more than x0 to x7 can hold.
    A64Result r = a64_assemble("label(l); label(l);", "a b c d e f g h i");
    ASSERT_EQ(r.errors.size(), 2u);
    // The parameter error comes first, at index 0, and its text is left to the table's first row,
    // which passes the same nine names.
    EXPECT_NE(r.errors[1].find("defined twice"), std::string::npos);
}

// The assembler ends a body with a ret that the source does not contain. When that ret would be
// misaligned, the error has no statement of its own and must borrow a position.
TEST(A64Refusals, TheImplicitRetIsReportedAtTheBodyWhenEmptyOfInstructions) {
    // Only data: reported at the last instruction; a body that is only labels gets its ret.
    EXPECT_TRUE(a64_assemble("label(a); label(b);").ok);
    // db(1) gives one byte and dw(2) two, so the ret would start at offset 3. The line break puts
    // the two statements on different lines, which shows whose position is used.
    A64Result r = a64_assemble("db(1);\n  dw(2);");
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0], "2:3: the implicit ret starts at a multiple of 4 bytes: align(4) after the data");
}

}  // namespace
