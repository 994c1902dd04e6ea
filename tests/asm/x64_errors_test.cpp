// Every refusal of the x86-64 assembler, with the position it is reported at.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>

#include "asm/x64_run.h"

namespace {

// Feeds short instruction texts to x64_assemble and compares the refusals that come back with
// expected text, down to line and column. Four tests hand a table of rows to expect_refusals,
// which gives each row the same parameter and function names and changes only the mode. The others
// fill in their own X64Options, because they set an origin, a calling convention or other
// parameters, or because they match only part of a message. Where a limit is tested, the row often
// sits one step outside it, so widening or narrowing a range in the assembler shows up here. No
// state passes from one test to the next.
struct Refusal {
    i32 bits;  // 0: a function body; 16 or 32: a code blob
    const char *body;
    // Compared whole with the joined error list, so a row also states that its body gives this one
    // error and no second one.
    const char *error;  // "line:col: message"
};

// Turns an error list into one string, so that a test can compare the number, order and text of
// the errors at once. An empty list gives "", which is why tables with accepted bodies can use ""
// as their expected error.
std::string joined(const std::vector<std::string> &errors) {
    std::string s;
    // The newline goes in front of an error once s has text, so nothing trails the last one and
    // expected strings end without a newline.
    for (const std::string &e : errors) s += (s.empty() ? "" : "\n") + e;
    return s;
}

// Runs each row through a fresh X64Options. The function has to return void, because a failing
// ASSERT_TRUE leaves it with a plain return. That skips the remaining rows of the table, while a
// failing EXPECT goes on to the next row.
void expect_refusals(const Refusal *cases, size_t n) {
    for (size_t i = 0; i < n; i++) {
        const Refusal &c = cases[i];
        X64Options o;
        o.bits = c.bits;
        // Rows rely on these two names: a and b are parameters, and therefore 64-bit registers.
        // This is why mov(a, 1) is refused in 32-bit code and out(b, al) is refused for its port.
        o.params = "a b";
        o.fnref = x64_names_fnref;
        // f and g are the names given to the function lookup, so call(f) reaches the check for
        // functions in a blob where foo would be an unknown name. The cast is needed because a
        // string literal is const and the field is not; the text must not be written through it.
        o.fnref_user = const_cast<char *>("f g");
        X64Result r = x64_assemble(c.body, o);
        // A body with a syntax error would also fail to assemble, but for the wrong reason.
        // Checking parse_error first makes sure the refusal comes from the assembler's own checks.
        ASSERT_TRUE(r.parse_error.empty()) << c.body << ": " << r.parse_error;
        EXPECT_FALSE(r.ok) << c.body;
        // A refusal leaves no partial code, even when instructions before the bad one were fine,
        // as with the nop() in "nop(); iretq();".
        EXPECT_TRUE(r.bytes.empty()) << c.body;
        EXPECT_EQ(joined(r.errors), c.error) << c.body;
    }
}

// Holds the position as well as the text, so it fits only a body whose first instruction, at 1:1,
// is movq.
const char kUnknown[] =
    "1:1: unknown instruction 'movq': #bytecode takes the instructions listed at "
    "https://vesk.example/docs/regions/bytecode";

}  // namespace

// Faults in a single operand are reported at that operand, counting columns from 1: in "mov(rax,
// foo);" the name foo starts at column 10. For memory the column is that of the opening bracket.
// In the last row mov has three operands, yet the unknown name foo is what gets reported, so
// operands are resolved before their number is checked against the instruction. The two
// displacement rows lie one past each end of the signed 32-bit range.
TEST(X64Refuse, Operands) {
    static const Refusal cases[] = {
        {0, "mov(rax, foo);", "1:10: 'foo' is not a register, control register, parameter, label or function"},
        {0, "mov(rax, AL);", "1:10: 'AL' is not a register, control register, parameter, label or function"},
        {0, "mov(rax, ah);", "1:10: 'ah' is not a register, control register, parameter, label or function"},
        {0, "mov(rax, [rax + rbx]);", "1:10: x86-64 memory is [register ± displacement]: an index and writeback (!) are AArch64 forms"},
        {0, "mov(rax, [rsp + 8]!);", "1:10: x86-64 memory is [register ± displacement]: an index and writeback (!) are AArch64 forms"},
        {0, "mov(rax, [eax]);", "1:10: 'eax': a memory operand's base is a 64-bit register or a parameter (or fs, gs); the 16- and 32-bit registers are a base in a code blob"},
        {0, "mov(rax, [arg0]);", "1:10: 'arg0': a memory operand's base is a 64-bit register or a parameter (or fs, gs); the 16- and 32-bit registers are a base in a code blob"},
        {32, "mov(eax, [al]);", "1:10: 'al': a memory operand's base is a 64-bit register or a parameter (or fs, gs); the 16- and 32-bit registers are a base in a code blob"},
        {32, "mov(eax, [arg1]);", "1:10: a code blob may not use arg0-arg3 (it makes no vesk call)"},
        {0, "label(l); mov(rax, [l]);", "1:20: a label as memory ([label]) is in a code blob only"},
        {0, "mov(rax, [foo]);", "1:10: 'foo': a memory operand's base is a register, a parameter, a label (in a blob), fs or gs"},
        {0, "mov(rax, [ds + 8]);", "1:10: 'ds': a memory operand's base is a register, a parameter, a label (in a blob), fs or gs"},
        {0, "mov(rax, [cr0]);", "1:10: 'cr0': a memory operand's base is a register, a parameter, a label (in a blob), fs or gs"},
        {0, "mov(rax, [f]);", "1:10: 'f': a memory operand's base is a register, a parameter, a label (in a blob), fs or gs"},
        {0, "mov(rax, [rbx + 0x80000000]);", "1:10: displacement does not fit in 32 bits"},
        {0, "mov(rax, [rbx - 0x80000001]);", "1:10: displacement does not fit in 32 bits"},
        {0, "add(rax, rbx, lsl(3));", "1:15: 'lsl(...)' is an AArch64 operand: x86-64 has no shifted or extended operands"},
        {0, "nop();\n  mov(rax, [rbx], foo);", "2:19: 'foo' is not a register, control register, parameter, label or function"},
    };
    expect_refusals(cases, std::size(cases));
}

// Checks that depend on the current mode are mostly reported at the start of the instruction, not
// at the operand. The same arg0-arg3 message therefore stands at 1:1 for mov(ax, arg0) here and at
// 1:10 for a bracketed [arg1] in the Operands test. The mode is the one set by the last bits(...)
// before the instruction, not the one the blob began with: after bits(64) a blob started with 16
// refuses [eax] by the 64-bit rule. The 16-bit displacement rows, 65536 and -32769, sit just
// outside -32768..65535.
TEST(X64Refuse, ModesAndBlobs) {
    static const Refusal cases[] = {
        {16, "call(f);", "1:1: a code blob may not name a vesk function"},
        {32, "dd(g);", "1:1: a code blob may not name a vesk function"},
        {16, "mov(ax, arg0);", "1:1: a code blob may not use arg0-arg3 (it makes no vesk call)"},
        {32, "mov(cr8, eax);", "1:1: cr8 needs 64-bit code"},
        {32, "mov(rax, 1);", "1:1: a 64-bit register, r8-r15, or spl/bpl/sil/dil is not available in 16- or 32-bit code"},
        {16, "mov(r8w, 1);", "1:1: a 64-bit register, r8-r15, or spl/bpl/sil/dil is not available in 16- or 32-bit code"},
        {32, "mov(sil, 1);", "1:1: a 64-bit register, r8-r15, or spl/bpl/sil/dil is not available in 16- or 32-bit code"},
        {32, "inc(r15b);", "1:1: a 64-bit register, r8-r15, or spl/bpl/sil/dil is not available in 16- or 32-bit code"},
        // A parameter's register would need REX in 16- or 32-bit code.
        {32, "mov(a, 1);", "1:1: a 64-bit register, r8-r15, or spl/bpl/sil/dil is not available in 16- or 32-bit code"},
        {32, "mov(eax, [r8d]);", "1:1: r8-r15 is not a memory base in 16- or 32-bit code"},
        {32, "mov(eax, [bx]);", "1:1: 16-bit addressing (bx, si, di, bp) is only in 16-bit code"},
        {16, "bits(64); mov(rax, [eax]);", "1:11: a 32-bit register is not a memory base in 64-bit code (use a 64-bit register)"},
        {16, "bits(64); mov(rax, [bx]);", "1:11: 16-bit addressing (bx, si, di, bp) is only in 16-bit code"},
        {32, "mov(eax, [rax]);", "1:1: a 64-bit register is not a memory base in 16- or 32-bit code"},
        {16, "mov(ax, [rbx]);", "1:1: a 64-bit register is not a memory base in 16- or 32-bit code"},
        {32, "mov(eax, [a]);", "1:1: a 64-bit register is not a memory base in 16- or 32-bit code"},
        {16, "mov(ax, [ax]);", "1:1: a 16-bit memory base is bx, si, di or bp"},
        {16, "mov(ax, [sp + 2]);", "1:1: a 16-bit memory base is bx, si, di or bp"},
        {16, "mov(ax, [bx + 65536]);", "1:1: displacement does not fit in 16 bits"},
        {16, "mov(ax, [bx - 32769]);", "1:1: displacement does not fit in 16 bits"},
        {16, "mov(ax, [fs + 0x10000]);", "1:1: displacement does not fit in 16 bits"},
        {0, "bits(32);", "1:1: bits(...) is only in a code blob (a @bits #bytecode function)"},
        {16, "bits(8);", "1:1: bits(16), bits(32) or bits(64) switches the mode"},
        {16, "bits();", "1:1: bits(16), bits(32) or bits(64) switches the mode"},
        {16, "bits(16, 32);", "1:1: bits(16), bits(32) or bits(64) switches the mode"},
        {16, "bits(ax);", "1:1: bits(16), bits(32) or bits(64) switches the mode"},
        {16, "syscall();", "1:1: 'syscall' is a 64-bit instruction: not available in 16- or 32-bit code"},
        {32, "nop(); iretq();", "1:8: 'iretq' is a 64-bit instruction: not available in 16- or 32-bit code"},
        {32, "fxsave([eax]);", "1:1: 'fxsave' is a 64-bit instruction: not available in 16- or 32-bit code"},
        {16, "rep_stosq();", "1:1: 'rep_stosq' is a 64-bit instruction: not available in 16- or 32-bit code"},
        {16, "bits(64); nop(); bits(32); popfq();", "1:28: 'popfq' is a 64-bit instruction: not available in 16- or 32-bit code"},
    };
    expect_refusals(cases, std::size(cases));
}

// The instruction is known here, except in the first two rows, but its operands clash in size,
// range or mode. Immediates may be read as signed or unsigned at the operand's width, so al is
// refused at 256 and at -129. With a 64-bit register, add takes a 32-bit immediate that the
// processor sign-extends: 0x80000000 would turn into a negative number, so it is refused for rax.
// A far jump's selector has no signed reading, so -1 is refused along with 65536.
TEST(X64Refuse, InstructionShapes) {
    static const Refusal cases[] = {
        {0, "movq(rax, rbx);", kUnknown},
        {0, "MOV(rax, rbx);", "1:1: unknown instruction 'MOV': #bytecode takes the instructions listed at https://vesk.example/docs/regions/bytecode"},
        {0, "mov(rax, ebx);", "1:1: 'mov': the operands have different sizes"},
        {0, "xchg(al, bx);", "1:1: 'xchg': the operands have different sizes"},
        {0, "add(rax, ebx);", "1:1: 'add': the operands have different sizes"},
        {0, "test([rax], al); test(ax, bl);", "1:18: 'test': the operands have different sizes"},
        {0, "mov(al, 300);", "1:1: 'mov': the immediate does not fit the register"},
        {0, "mov(al, -129);", "1:1: 'mov': the immediate does not fit the register"},
        {0, "mov(ax, 65536);", "1:1: 'mov': the immediate does not fit the register"},
        {0, "mov(eax, 0x100000000);", "1:1: 'mov': the immediate does not fit the register"},
        {0, "mov(eax, -2147483649);", "1:1: 'mov': the immediate does not fit the register"},
        {0, "label(l); mov(rax, l);", "1:11: a label as a value is in a code blob only"},
        {0, "mov([rax], 1);", "1:1: 'mov': a store of an immediate has no size; move it to a register first"},
        {0, "add(eax, 0x100000000);", "1:1: 'add': the immediate does not fit"},
        {0, "add(rax, 0x80000000);", "1:1: 'add': the immediate does not fit"},
        {0, "cmp(al, 256);", "1:1: 'cmp': the immediate does not fit"},
        {0, "test(ax, -32769);", "1:1: 'test': the immediate does not fit"},
        {0, "push(0x80000000);", "1:1: 'push': the immediate does not fit"},
        {16, "push(65536);", "1:1: 'push': the immediate does not fit"},
        {0, "label(l); ljmp(8, l);", "1:11: a far jump (ljmp/ljmpl) is in a code blob only"},
        {16, "label(l); bits(64); ljmpl(8, l);", "1:21: ljmp/ljmpl is not available in 64-bit code"},
        {16, "label(l); ljmp(65536, l);", "1:11: a far jump's selector is a 16-bit value"},
        {16, "label(l); ljmp(-1, l);", "1:11: a far jump's selector is a 16-bit value"},
        {0, "in(al, cx);", "1:1: 'in': the port is dx or an 8-bit immediate (mov(dx, port) first)"},
        {0, "in(al, 256);", "1:1: 'in': the port is dx or an 8-bit immediate (mov(dx, port) first)"},
        {0, "out(edx, al);", "1:1: 'out': the port is dx or an 8-bit immediate (mov(dx, port) first)"},
        {0, "out(b, al);", "1:1: 'out': the port is dx or an 8-bit immediate (mov(dx, port) first)"},
    };
    expect_refusals(cases, std::size(cases));
}

// Covers the general message given when no encoding matches and no more specific refusal applies.
// Shift counts must be below the operand's width, hence 64 for rax, 32 for eax and 8 for al. In
// add([rax], 1) and inc([rax]) nothing says how wide the memory is. Only the mnemonic and the
// wording are compared, not the position.
TEST(X64Refuse, OperandsThatFitNoForm) {
    static const char *const bodies[] = {
        "add([rax], 1);", "push(eax);", "push(ds);", "push([rax]);", "pop(5);", "pop(ax);",
        "shl(rax, 64);", "shl(eax, 32);", "shl(al, 8);", "shl(rax, -1);", "shl(rax, cx);",
        "shl(rax, a);", "shl([rax], 1);", "label(l); call(l);", "mov(cs, ax);", "mov(ds, al);",
        "mov(al, ds);", "mov(cr0, eax);", "mov(eax, cr0);", "mov(rax);",
        "mov(rax, rbx, rcx);", "mov([rax], [rbx]);", "mov(ds, es);", "mov([rax], ds);",
        "mov(rax, f);", "in(rax, dx);", "in(bl, dx);", "in(al);", "in(a, dx);", "out(dx, rax);",
        "out(dx, 1);", "nop(1);", "ret(0);", "lea(rax, [fs + 8]);", "lea(al, [rax]);",
        "lea(rax, rbx);", "lea([rax], rbx);", "lea(rax, 5);", "test(rax, [rbx]);",
        "test([rax], 1);", "ltr(eax);", "ltr([rax]);", "jmp(eax);", "call(ax);", "jmp(5);",
        "jmp([rax]);", "je(rax);", "je(f);", "jz();", "xchg(rax, 1);", "xchg([rax], [rbx]);",
        "lock_cmpxchg(rax, rbx);", "lock_xadd([rax], 1);", "lgdt(rax);", "lgdt([fs + 0]);",
        "invlpg();", "inc([rax]);", "neg(5);", "not(rax, rbx);", "rdrand(al);", "rdseed([rax]);",
        "db();", "dq(rax);", "dw([rax]);", "mov(rax, cr8, 1);", "cmp(5, rax);", "sub(rax);",
    };
    for (const char *body : bodies) {
        X64Options o;
        o.params = "a b";
        o.fnref = x64_names_fnref;
        o.fnref_user = const_cast<char *>("f g");
        X64Result r = x64_assemble(body, o);
        ASSERT_TRUE(r.parse_error.empty()) << body << ": " << r.parse_error;
        EXPECT_FALSE(r.ok) << body;
        // The expected mnemonic is cut from the body itself: the pointer difference is the number
        // of characters before the first parenthesis, 3 for "add([rax], 1);". Each body must
        // therefore start with its mnemonic and contain a parenthesis.
        std::string mnemonic(body, std::strchr(body, '(') - body);
        if (mnemonic == "label") {
            // When the body begins with a label, the instruction under test is the second one.
            // Adding 2 steps over the semicolon and exactly one space, so "label(l); call(l);"
            // yields call; a different spacing would give the wrong name.
            const char *second = std::strchr(body, ';') + 2;
            mnemonic.assign(second, std::strchr(second, '(') - second);
        }
        // Has to be an ASSERT, since the next check reads errors[0]. It also ends the whole test
        // on a mismatch, leaving later bodies and the blob list unchecked.
        ASSERT_EQ(r.errors.size(), 1u) << body;
        // The leading colon and quote tie the match to the start of the message, right after the
        // position, so the name must match in full and not as the tail of a longer one.
        EXPECT_NE(r.errors[0].find(": '" + mnemonic + "' does not take these operands"),
                  std::string::npos)
            << body << ": " << r.errors[0];
    }
    // A 16-bit code blob: the same shapes checked against the mode.
    static const char *const blob_bodies[] = {
        "call(eax);", "push(a);", "mov(cr0, ax);", "mov(cr0, a);", "jmp(a);", "label(l); lea(ax, [l]);",
    };
    // No function names are supplied, as no body here calls one. A parameter in push(a) or jmp(a)
    // gets the general message, although mov(a, 1) in a 32-bit blob gets the one about 64-bit
    // registers. In the last body the brackets are the problem: lea takes a label bare, as in
    // lea(ax, l).
    for (const char *body : blob_bodies) {
        X64Options o;
        o.bits = 16;
        o.params = "a";
        X64Result r = x64_assemble(body, o);
        ASSERT_EQ(r.errors.size(), 1u) << body;
        EXPECT_NE(r.errors[0].find("does not take these operands"), std::string::npos)
            << body << ": " << r.errors[0];
    }
}

// A value that is too large or too small is reported at the value itself, so the second item of
// db(1, 256) gives column 7, while a missing or wrong kind of operand is reported at the
// directive. Data values accept both signed and unsigned readings: the rows for db, dw and dd lie
// just beyond those ranges, such as 256 and -129 for one byte. A repeated label is reported at its
// second name.
TEST(X64Refuse, Directives) {
    static const Refusal cases[] = {
        {16, "align(0);", "1:1: align(n) pads with nop to a multiple of n bytes (1..4096)"},
        {16, "align(4097);", "1:1: align(n) pads with nop to a multiple of n bytes (1..4096)"},
        {16, "align();", "1:1: align(n) pads with nop to a multiple of n bytes (1..4096)"},
        {16, "align(ax);", "1:1: align(n) pads with nop to a multiple of n bytes (1..4096)"},
        {16, "align(2, 4);", "1:1: align(n) pads with nop to a multiple of n bytes (1..4096)"},
        {16, "db(1, 256);", "1:7: the value does not fit in 1 byte"},
        {16, "db(-129);", "1:4: the value does not fit in 1 byte"},
        {16, "dw(65536);", "1:4: the value does not fit in 2 bytes"},
        {16, "dw(-32769);", "1:4: the value does not fit in 2 bytes"},
        {16, "dd(4294967296);", "1:4: the value does not fit in 4 bytes"},
        {16, "dd(-2147483649);", "1:4: the value does not fit in 4 bytes"},
        {0, "label(l); dq(l);", "1:14: a label as a data value is in a code blob only"},
        {16, "db(ax);", "1:1: 'db' does not take these operands"},
        {16, "dd();", "1:1: 'dd' does not take these operands"},
        {0, "label(l); label(l);", "1:17: label 'l' is defined twice"},
    };
    expect_refusals(cases, std::size(cases));
}

// Labels are collected before any instruction is assembled, and this pass carries on after an
// error, so eleven problems come back in source order. The unknown name foo at the end is missing
// from the list: once the label pass has failed, operands are not looked at. A name that is taken
// or repeated is reported at the name, a malformed label at the word label.
TEST(X64Refuse, LabelPrePassReportsEveryProblem) {
    X64Options o;
    o.params = "a";
    X64Result r = x64_assemble(
        "label(rax); label(a);\n"
        "label(arg3); label(cr0); label(fs);\n"
        "label(); label(1); label(x, y); label([rax]); label(lsl(1));\n"
        "label(ok); label(ok); mov(rax, foo);",
        o);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(joined(r.errors),
              "1:7: label 'rax' has the name of a register or parameter\n"
              "1:19: label 'a' has the name of a register or parameter\n"
              "2:7: label 'arg3' has the name of a register or parameter\n"
              "2:20: label 'cr0' has the name of a register or parameter\n"
              "2:32: label 'fs' has the name of a register or parameter\n"
              "3:1: label(name) takes one name\n"
              "3:10: label(name) takes one name\n"
              "3:20: label(name) takes one name\n"
              "3:33: label(name) takes one name\n"
              "3:47: label(name) takes one name\n"
              "4:18: label 'ok' is defined twice");
}

// These errors depend on final addresses, which are the origin plus the offset in the code. The
// position is that of the data value or memory operand that holds the address, or of the
// instruction for a jump, mov(ax, l) or lea.
TEST(X64Refuse, FixupsOutOfReach) {
    // A 16-bit jump over more than 32767 bytes.
    std::string far16 = "jmp(end);";
    // The nop moves off the boundary so that the following align has a full block to fill; without
    // it, align would add nothing after the first round. Nine rounds put end at 9 * 4096 = 36864,
    // and the 3-byte jump at 0 then needs 36861, over the limit of 32767. Eight rounds would need
    // only 32765 and would fit.
    for (int i = 0; i < 9; i++) far16 += " nop(); align(4096);";
    far16 += " label(end);";
    // The body is a std::string because one of them is built at run time. The origin is an i64 so
    // that rows can place a label past 32 bits or at a negative address. With origin 0xfffe, two
    // one-byte nops bring l to 0x10000, one more than ax can hold. In 16-bit code lea(eax, l)
    // fails near the same point although eax is wider, so the register alone does not set the
    // limit.
    struct Case {
        i32 bits;
        i64 org;
        std::string body;
        const char *error;
    } cases[] = {
        {16, 0, far16, "1:1: a jump is too far for its displacement"},
        {16, 0x100, "label(l); db(l);", "1:14: a label's address does not fit the value's width"},
        {16, 0xff, "nop(); label(l); db(l);", "1:21: a label's address does not fit the value's width"},
        {16, 0xfffe, "nop(); nop(); label(l); mov(ax, l);", "1:25: a label's address does not fit the value's width"},
        {16, 0x10000, "mov(ax, [l]); label(l);", "1:9: a label's address does not fit the value's width"},
        {16, 0x10000, "lea(ax, l); label(l);", "1:1: a label's address does not fit the value's width"},
        {16, 0xfffc, "lea(eax, l); label(l);", "1:1: a label's address does not fit the value's width"},
        // ax cannot hold the address: refused, not cut to its low half.
        {32, 0x100000, "lea(ax, l); label(l);", "1:1: a label's address does not fit the value's width"},
        {32, 0xfffffffc, "mov(eax, l); label(l);", "1:1: a label's address does not fit the value's width"},
        {32, -1, "label(l); dd(l);", "1:14: a label's address does not fit the value's width"},
    };
    for (const Case &c : cases) {
        X64Options o;
        o.bits = c.bits;
        // The origin counts only together with this flag, which lets the first row give 0 as a
        // real origin.
        o.has_org = true;
        o.org = c.org;
        X64Result r = x64_assemble(c.body.c_str(), o);
        EXPECT_FALSE(r.ok) << c.body;
        EXPECT_EQ(joined(r.errors), c.error) << c.body;
    }
    // Just in reach: the origin fills the width exactly.
    X64Options o;
    // Counterpart of the 0xff row above: without the nop, l stays at 0xff and fits one byte.
    o.bits = 16;
    o.has_org = true;
    o.org = 0xff;
    X64Result r = x64_assemble("label(l); db(l);", o);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(x64_hex(r.bytes), "ff");
    // The other options are kept from the check before. An address of -1 fills eight bytes with
    // ff, while the table refuses it for dd: a label's address is not accepted as a negative
    // 32-bit value, though a plain number may be.
    o.org = -1;
    r = x64_assemble("label(l); dq(l);", o);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(x64_hex(r.bytes), "ff ff ff ff ff ff ff ff");
}

// Each table is tried exactly full and then with one entry more: 256 labels, 1024 label references
// and 1024 function references. The extra entry stands on a second line, so its expected position
// is 2:7 or 2:1 however long the first line is.
TEST(X64Refuse, TablesAreCapped) {
    struct Case {
        std::string body;
        bool ok;
        const char *error;
    };
    std::string labels256, labels257, fixups1024 = "label(l);", refs1024;
    // The names must differ, l0 to l255, or the repeated-label error would come before the limit
    // is reached.
    for (int i = 0; i < 256; i++) labels256 += "label(l" + std::to_string(i) + ");";
    labels257 = labels256 + "\nlabel(extra);";
    // The label stands before all the jumps, so this also shows that references to an already
    // defined label take up entries.
    for (int i = 0; i < 1024; i++) fixups1024 += " jmp(l);";
    for (int i = 0; i < 1024; i++) refs1024 += "call(f);";
    Case cases[] = {
        {labels256, true, ""},
        {labels257, false, "2:7: too many labels"},
        {fixups1024, true, ""},
        {fixups1024 + "\njmp(l);", false, "2:1: too many label references in one function"},
        {refs1024, true, ""},
        {refs1024 + "\ncall(f);", false, "2:1: too many function references"},
    };
    for (const Case &c : cases) {
        X64Options o;
        o.fnref = x64_names_fnref;
        o.fnref_user = const_cast<char *>("f");
        X64Result r = x64_assemble(c.body.c_str(), o);
        // Prints the expected error instead of the body, which can run to more than a thousand
        // instructions; for the accepted rows that text is empty.
        EXPECT_EQ(r.ok, c.ok) << c.error;
        EXPECT_EQ(joined(r.errors), c.error);
    }
}

// Parameters are read straight from the registers they arrive in, so a read by name is refused
// once an earlier instruction has written that register. Each body is assembled under both
// conventions, as a and b arrive in rcx and rdx under 0 but in rdi and rsi under 1. Writing rcx
// thus loses a only under 0, cpuid does the same through its results, and call(f) loses both
// parameters under either convention.
TEST(X64Refuse, ParameterRead) {
    struct Case {
        const char *body;
        const char *windows;  // error with convention 0, "" when it assembles
        const char *others;   // convention 1
    } cases[] = {
        {"mov(rcx, 1); mov(rax, a);",
         "1:14: parameter 'a' arrives in rcx on Windows and UEFI, which an instruction above "
         "overwrites: read the parameters before writing their registers",
         ""},
        {"mov(rdi, 1); mov(rax, a);", "",
         "1:14: parameter 'a' arrives in rdi on Linux, macOS and Orvo, which an instruction "
         "above overwrites: read the parameters before writing their registers"},
        {"mov(ecx, 1); mov(rax, [a + 8]);",
         "1:14: parameter 'a' arrives in rcx on Windows and UEFI, which an instruction above "
         "overwrites: read the parameters before writing their registers",
         ""},
        {"call(f); mov(rax, b);",
         "1:10: parameter 'b' arrives in rdx on Windows and UEFI, which an instruction above "
         "overwrites: read the parameters before writing their registers",
         "1:10: parameter 'b' arrives in rsi on Linux, macOS and Orvo, which an instruction "
         "above overwrites: read the parameters before writing their registers"},
        {"call(f); mov(rax, a);",
         "1:10: parameter 'a' arrives in rcx on Windows and UEFI, which an instruction above "
         "overwrites: read the parameters before writing their registers",
         "1:10: parameter 'a' arrives in rdi on Linux, macOS and Orvo, which an instruction "
         "above overwrites: read the parameters before writing their registers"},
        {"cpuid(); add(rax, a);",
         "1:10: parameter 'a' arrives in rcx on Windows and UEFI, which an instruction above "
         "overwrites: read the parameters before writing their registers",
         ""},
        {"rdtsc(); mov(rax, b);",
         "1:10: parameter 'b' arrives in rdx on Windows and UEFI, which an instruction above "
         "overwrites: read the parameters before writing their registers",
         ""},
        {"rep_movsb(); mov(rax, b);", "",
         "1:14: parameter 'b' arrives in rsi on Linux, macOS and Orvo, which an instruction "
         "above overwrites: read the parameters before writing their registers"},
        {"xchg(rax, rsi); mov(rax, b);", "",
         "1:17: parameter 'b' arrives in rsi on Linux, macOS and Orvo, which an instruction "
         "above overwrites: read the parameters before writing their registers"},
        {"lock_xadd([rax], edx); mov(rax, b);",
         "1:24: parameter 'b' arrives in rdx on Windows and UEFI, which an instruction above "
         "overwrites: read the parameters before writing their registers",
         ""},
        {"pop(rcx); push(a);",
         "1:11: parameter 'a' arrives in rcx on Windows and UEFI, which an instruction above "
         "overwrites: read the parameters before writing their registers",
         ""},
        // Writes by a narrower name mark the whole register.
        {"inc(sil); mov(rax, b);", "",
         "1:11: parameter 'b' arrives in rsi on Linux, macOS and Orvo, which an instruction "
         "above overwrites: read the parameters before writing their registers"},
        // Writing through the parameter's own name or reading through its alias is the
        // program's business.
        {"mov(a, 1); mov(rax, a);", "", ""},
        {"mov(rcx, 1); mov(rax, arg0);", "", ""},
        {"mov(arg0, 1); mov(rdi, 1); mov(rax, arg0);", "", ""},
        {"mov(arg0, 1); mov(rax, a);",
         "1:15: parameter 'a' arrives in rcx on Windows and UEFI, which an instruction above "
         "overwrites: read the parameters before writing their registers",
         "1:15: parameter 'a' arrives in rdi on Linux, macOS and Orvo, which an instruction "
         "above overwrites: read the parameters before writing their registers"},
        // Reads and compares do not mark; marks follow source order, not control flow.
        {"cmp(rcx, 1); test(rdi, rdi); mov(rax, a);", "", ""},
        {"jmp(l); label(back); mov(rax, a); ret(); label(l); mov(rcx, 0); mov(rdi, 0); jmp(back);",
         "", ""},
        {"mov(rsp, 0); mov(rax, a);", "", ""},
    };
    for (const Case &c : cases) {
        for (i32 conv = 0; conv < 2; conv++) {
            X64Options o;
            o.params = "a b";
            o.convention = conv;
            o.fnref = x64_names_fnref;
            o.fnref_user = const_cast<char *>("f");
            X64Result r = x64_assemble(c.body, o);
            const char *want = conv == 0 ? c.windows : c.others;
            // Tests whether the expected text is empty, by its first character: an empty text
            // means that the body must assemble.
            EXPECT_EQ(r.ok, *want == 0) << conv << " " << c.body;
            EXPECT_EQ(joined(r.errors), want) << conv << " " << c.body;
        }
    }
}

TEST(X64Refuse, WhatEachInstructionWrites) {
    // Every instruction that writes a register, with the registers it writes among those a
    // parameter arrives in (rcx rdx rsi rdi r8 r9), and some that only read. After it, reading
    // each parameter by name is refused exactly when its register was written.
    struct Case {
        // Written without the closing semicolon, which is added when the body is put together.
        const char *instr;
        // Full 64-bit names separated by single spaces, even when the instruction uses a narrower
        // one: neg(sil) is listed as rsi. Implicit writes count too, such as the return address
        // that syscall leaves in rcx. lock_xadd puts the old memory value in its register operand
        // and so lists it, while lock_cmpxchg only reads that operand.
        const char *writes;
    } cases[] = {
        {"mov(rcx, 0)", "rcx"},         {"lea(rdx, [rsp])", "rdx"},   {"pop(rsi)", "rsi"},
        {"add(edi, 1)", "rdi"},         {"or(r8, 1)", "r8"},          {"and(r9b, 1)", "r9"},
        {"sub(cx, 1)", "rcx"},          {"xor(edx, edx)", "rdx"},     {"shl(rsi, 1)", "rsi"},
        {"shr(rdi, cl)", "rdi"},        {"sar(r8, 2)", "r8"},         {"inc(r9)", "r9"},
        {"dec(rcx)", "rcx"},            {"not(rdx)", "rdx"},          {"neg(sil)", "rsi"},
        {"in(al, dx)", ""},             {"rdrand(rdi)", "rdi"},       {"rdseed(r8w)", "r8"},
        {"xchg(r9, rcx)", "r9 rcx"},    {"xchg([rsp], rdx)", "rdx"},  {"xchg(rsi, [rsp])", "rsi"},
        {"lock_xadd([rsp], rsi)", "rsi"}, {"lock_cmpxchg([rsp], rdi)", ""},
        {"cpuid()", "rcx rdx"},         {"rdtsc()", "rdx"},           {"rdmsr()", "rdx"},
        {"syscall()", "rcx"},           {"rep_movsb()", "rcx rsi rdi"},
        {"rep_movsq()", "rcx rsi rdi"}, {"rep_stosb()", "rcx rdi"},   {"rep_stosq()", "rcx rdi"},
        {"cmp(rcx, 1)", ""},            {"test(rdx, rdx)", ""},       {"push(rsi)", ""},
        {"out(dx, al)", ""},            {"mov([rdi], rcx)", ""},      {"mov(cr3, r8)", ""},
        {"wrmsr()", ""},                {"jmp(r9)", ""},              {"lgdt([rcx])", ""},
    };
    // Indexed by convention, then by parameter. The same register can belong to different
    // parameters: rdx holds b under convention 0 and c under convention 1, so one list of written
    // registers gives different refusals.
    static const char *const names[2][4] = {{"rcx", "rdx", "r8", "r9"}, {"rdi", "rsi", "rdx", "rcx"}};
    static const char *const params[4] = {"a", "b", "c", "d"};
    static const char *const conventions[2] = {"Windows and UEFI", "Linux, macOS and Orvo"};
    for (const Case &c : cases)
        for (i32 conv = 0; conv < 2; conv++)
            for (i32 p = 0; p < 4; p++) {
                X64Options o;
                o.params = "a b c d";
                o.convention = conv;
                // The newline fixes the read at 2:1 whatever the length of the instruction. The
                // read goes into rax, which no parameter arrives in.
                std::string body = std::string(c.instr) + ";\nmov(rax, " + params[p] + ");";
                X64Result r = x64_assemble(body.c_str(), o);
                // Spaces on both sides let the search match whole names, including the first and
                // last in the list. For "r9 rcx", convention 0 refuses a and d, while convention 1
                // refuses only d, which arrives in rcx. An empty list matches nothing, so all four
                // reads must then be accepted.
                std::string written = std::string(" ") + c.writes + " ";
                bool refused = written.find(std::string(" ") + names[conv][p] + " ") != std::string::npos;
                std::string want = refused ? std::string("2:1: parameter '") + params[p] + "' arrives in " +
                                                 names[conv][p] + " on " + conventions[conv] +
                                                 ", which an instruction above overwrites: read the "
                                                 "parameters before writing their registers"
                                           : "";
                EXPECT_EQ(joined(r.errors), want) << conv << " " << body;
            }
}
