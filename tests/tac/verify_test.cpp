// The verifier: each fault it knows, in a small module written as text, gives its message; a
// sound module gives none at either level.
#include <gtest/gtest.h>

#include "tac_build.h"
#include "tac_text.h"

namespace {

// One string, one global, a signature and two functions around the lines under test: fn 0
// has 2 registers and 1 local, two blocks, and its body is the text given.
std::string module_with(const std::string &body, const std::string &fn_lines = "") {
    // The counts here are the limits the wanted messages quote. With one string, global and
    // signature, index 0 is the sole valid one. With two functions and two blocks, 2 is the first
    // bad number. Registers and locals share one numbering, so 2 + 1 gives the "3 registers and
    // locals" that r9 and c=3 overrun. Changing a count changes those messages. The body is
    // spliced in as it stands, so each of its lines brings its own indentation and newline; an
    // empty body leaves block 0 without instructions.
    return "tac-full 1\nstrings\n  str 0 \"s\"\nglobals\n  global 0 \"g\" type=i64\ncabi_sigs\n"
           "  sig 0 params=0 variadic=0\n    ret kind=void size=0 align=0 leaves=0\nfunctions\n"
           "fn 0 \"f\"\n  layout params=1 locals=1 regs=2\n" +
           fn_lines + "  block 0\n" + body + "  block 1\n    ret d=- a=- b=-\nfn 1 \"g\"\n  block 0\n    ret\nend\n";
}

// Only the first message is returned, so a case that breaks several rules is judged by the fault
// reported first. The level is strict unless the caller passes another.
std::string first_fault(const std::string &text, u32 level = TAC_VERIFY_STRICT) {
    Arena *arena = vesk_arena_create(0);
    std::string out = "(none)";
    // A null module skips the verifier and leaves "(none)", the same result as an empty fault
    // list.
    if (TacModule *m = tac_from_text(arena, text)) {
        std::vector<std::string> faults = tac_faults(m, level);
        // The message is copied into a string declared outside the arena's use, so it can still be
        // returned once the arena is gone.
        if (!faults.empty()) out = faults[0];
    }
    vesk_arena_destroy(arena);
    return out;
}

TEST(TacVerify, SoundModules) {
    // Block 1 exists, as 1 is below the block count 2, and the jump ends block 0, so the strict
    // level is content as well.
    EXPECT_EQ(first_fault(module_with("    jump a=#1\n")), "(none)");
    // A block that falls through is sound TAC; only the strict level wants a terminator.
    EXPECT_EQ(first_fault(module_with("    const_int d=1 a=#1\n"), TAC_VERIFY_BASIC), "(none)");
}

// Many cases use the first value past a limit, such as 65 arguments against 64 or position 64
// against 63. Several x values are packed. For vec, 1068 is 4 * 256 + 44, so lane kind 4 passes
// and operation 44 is the fault, while 2562 is 10 * 256 + 2, where lane kind 10 is. For
// store_field, 805306368 is 3 * 2^28, which gives width 3.
TEST(TacVerify, Faults) {
    // The prefix is fixed to instruction 0, so the faulty line has to come first in its body. The
    // ret after it keeps the block properly ended. The last two cases do without the prefix
    // because their fault belongs to the block.
    const std::string at = "malformed TAC: fn 'f' bb0 instruction 0 ";
    struct Case {
        std::string body, want;
    } cases[] = {
        {"    add d=1 a=r0 b=r9\n    ret\n", at + "(add): operand b names register 9 of 3 registers and locals"},
        {"    add d=1 a=#1 b=r0\n    ret\n", at + "(add): operand a is an immediate; the opcode takes a register"},
        {"    add d=- a=r0 b=r0\n    ret\n", at + "(add): d is missing"},
        {"    ret d=1 a=r0\n", at + "(ret): it writes no register, yet d is 1"},
        {"    const_int d=1 a=- b=-\n    ret\n", at + "(const_int): operand a is none; the opcode takes an immediate"},
        {"    const_int d=1 a=?5\n    ret\n", at + "(const_int): operand a is of no known kind; the opcode takes an immediate"},
        {"    const_str d=1 a=#1\n    ret\n", at + "(const_str): operand a names string 1 of 1"},
        {"    trap a=#-1\n    ret\n", at + "(trap): operand a names string -1 of 1"},
        {"    call d=1 a=#2 x=0\n    ret\n", at + "(call): operand a names function 2 of 2"},
        {"    call d=1 a=#1 x=65\n    ret\n", at + "(call): it passes 65 arguments, more than 64"},
        {"    load_global d=1 a=#1\n    ret\n", at + "(load_global): operand a names global 1 of 1"},
        {"    load d=1 a=#1\n    ret\n", at + "(load): operand a names local slot 1 of 1"},
        {"    jump a=#2\n", at + "(jump): operand a names block 2 of 2"},
        {"    branch a=r0 b=#1 x=7\n", at + "(branch): its else block 7 is not below the block count 2"},
        {"    arg a=r0 b=#64\n    ret\n", at + "(arg): operand b is argument position 64, above 63"},
        {"    call_ind d=1 a=r0 b=#2 x=0\n    ret\n", at + "(call_ind): operand b is convention 2: -1, 0 or a signature number up to 1"},
        {"    call_ind d=1 a=r0 b=#-2 x=0\n    ret\n", at + "(call_ind): operand b is convention -2: -1, 0 or a signature number up to 1"},
        {"    vec d=1 a=r0 b=r0 x=1068\n    ret\n", at + "(vec): its vector operation 44 is above 43"},
        {"    vec d=1 a=r0 b=r0 x=2562\n    ret\n", at + "(vec): its lane kind 10 is not one of 2 to 9"},
        {"    vec_get d=1 a=r0 b=- x=258\n    ret\n", at + "(vec_get): its lane kind 1 is not one of 2 to 9"},
        {"    add d=1 a=r0 b=r0 c=1\n    ret\n", at + "(add): c is 1; only addc, atomic_cas and string_build have a third register"},
        {"    addc d=1 a=r0 b=r0 c=3\n    ret\n", at + "(addc): c names register 3 of 3 registers and locals"},
        {"    load_ptr d=1 a=r0 x=3\n    ret\n", at + "(load_ptr): its width 3 is not 1, 2, 4 or 8"},
        {"    store_field a=r0 b=r0 x=805306368\n    ret\n", at + "(store_field): its width 3 is not 1, 2, 4 or 8"},
        {"    load_field d=1 a=r0 b=#0 x=1028\n    ret\n", at + "(load_field): its extra word 0x404 is no width and sign flag"},
        {"    atomic_add d=1 a=r0 b=r0 x=2\n    ret\n", at + "(atomic_add): its width 2 is not 4 or 8"},
        {"    cast d=1 a=r0 x=6682\n    ret\n", at + "(cast): its extra word 0x1a1a names no source and target kind"},
        {"    alloca d=1 a=#-16\n    ret\n", at + "(alloca): operand a is a negative size or offset -16"},
        {"    asm\n", at + "(asm): asm stands alone in the only block of a function with machine code"},
        {"    cpu_features d=3\n    ret\n", at + "(cpu_features): d is not a register of the function"},
        {"    jump a=#1\n    ret\n", at + "(jump): a terminator stands before the end of its block"},
        {"    const_int d=1 a=#0\n", "malformed TAC: fn 'f' bb0 does not end in ret, jump or branch"},
        {"", "malformed TAC: fn 'f' bb0 does not end in ret, jump or branch"},
    };
    // All cases share this line, so the body is printed to tell which one failed; EXPECT lets the
    // rest still run.
    for (const Case &c : cases) EXPECT_EQ(first_fault(module_with(c.body)), c.want) << c.body;
}

// These faults lie outside a function body, so each case writes a whole module with just the
// sections it needs. Five bytes are too few for a relocation at offset 0, but ten hold one at
// offset 2, so the second case reports its missing function instead. The stub written as 1 is
// reported as 0, one less than the text says.
TEST(TacVerify, ModuleFaults) {
    struct Case {
        std::string text, want;
    } cases[] = {
        {"tac-full 1\nstrings\n  str 0 \"short\"\nstr_relocs\n  reloc 0 str=0 off=0 target=0 kind=str\nend\n",
         "malformed TAC: relocation 0 writes outside string 0"},
        {"tac-full 1\nstrings\n  str 0 \"0123456789\"\nstr_relocs\n  reloc 0 str=0 off=2 target=3 kind=fn\nend\n",
         "malformed TAC: relocation 0 names function 3, which does not exist"},
        {"tac-full 1\ncabi_sigs\n  sig 0 -\nend\n", "malformed TAC: C signature 0 is missing"},
        {"tac-full 1\ncomps\ncomp 0 \"C\"\n  fns alloc=0 free=-1\n  meta\nend\n",
         "malformed TAC: component 0 names function 0, which does not exist"},
        {"tac-full 1\nmodule dce_stub=1\nend\n", "malformed TAC: the dead-code stub 0 is not a function"},
        {"tac-full 1\nfunctions\nfn 0 \"f\"\n  block 0 id=3\n    ret\nend\n", "malformed TAC: fn 'f' block 0 has id 3"},
        {"tac-full 1\nfunctions\nfn 0 \"f\"\n  asm\n    conv 0 len=0\n    conv 1 len=0\n  block 0\n    ret\nend\n",
         "malformed TAC: fn 'f' has machine code, so its one block holds asm alone"},
    };
    for (const Case &c : cases) EXPECT_EQ(first_fault(c.text), c.want) << c.text;
    // A machine-code function: its one block holds asm alone, which is sound at every level.
    EXPECT_EQ(first_fault("tac-full 1\nfunctions\nfn 0 \"f\"\n  asm\n    conv 0 len=0\n    conv 1 len=0\n  block 0\n"
                          "    asm\nend\n"),
              "(none)");
}

// Past 64 faults the verifier stops reporting and says how many there were.
TEST(TacVerify, ManyFaultsAreCounted) {
    std::string body;
    // Each add has a single fault, r9. The ret appended below ends the block, so no
    // missing-terminator message disturbs the count of 100.
    for (int i = 0; i < 100; i++) body += "    add d=1 a=r0 b=r9\n";
    Arena *arena = vesk_arena_create(0);
    TacModule *m = tac_from_text(arena, module_with(body + "    ret\n"));
    // ASSERT ends the test here, so the verifier is not handed a null module.
    ASSERT_NE(m, nullptr);
    std::vector<std::string> out;
    // The return value counts every fault, including those not reported, so it is 100 while fewer
    // messages reach the vector.
    EXPECT_EQ(tac_verify(m, TAC_VERIFY_STRICT, tac_collect_diag, &out), 100u);
    // 64 single messages and one closing total make 65. ASSERT is needed because back() on an
    // empty vector is undefined.
    ASSERT_EQ(out.size(), 65u);
    EXPECT_EQ(out.back(), "malformed TAC: 100 faults in all");
    vesk_arena_destroy(arena);
}

}  // namespace
