/*
 * Tests how the reader handles the regions that follow a module's ordinary code: machine code,
 * resource, shader, localization and style. Each test reads a small source through the shared
 * fixture and then either walks the resulting syntax tree or compares the complete list of
 * diagnostics. The accepting tests pin down list order, source positions and how a region's
 * contents are merged into the module's own lists of functions, consts and imports. The refusing
 * tests are tables run by one helper, which expects no module and exactly the given messages. Tree
 * nodes live in the fixture's arena, so pointers from one read stay usable until the test ends.
 */
#include "front/region_readers.h"

#include <gtest/gtest.h>

#include <string>

#include "front/parser.h"
#include "read_fixture.h"

namespace {

// One source that must not be read. Because the whole list of messages is compared, a case also
// fails when an error brings an extra follow-up message with it.
struct Refusal {
    const char *name;
    std::string src;
    std::string want;  // every diagnostic, in order
};

using Readers = ReadFixture;

// The checks do not stop the loop, so one failing case does not hide the rest. Reading clears the
// earlier diagnostics, which keeps the cases independent of each other.
void expect_refusals(Readers &f, const Refusal *cases, size_t n) {
    for (size_t i = 0; i < n; i++) {
        AstModule *m = f.read(cases[i].src);
        EXPECT_EQ(m, nullptr) << cases[i].name;
        EXPECT_EQ(f.all_diags(), cases[i].want) << cases[i].name;
    }
}

// Gives the first function of that name in list order, or null. Where a module holds two of one
// name, the later one has to be reached through next.
const AstFn *fn_named(const AstModule *m, const char *name) {
    for (const AstFn *f = m->functions; f; f = f->next)
        if (ast_text(f->name, f->name_len) == name) return f;
    return nullptr;
}

// Counts list nodes, not bodies: a function with an x64 and an arm64 body counts once.
u32 count_fns(const AstModule *m) {
    u32 n = 0;
    for (const AstFn *f = m->functions; f; f = f->next) n++;
    return n;
}

// ---------------------------------------------------------------------------------------------
// Machine code

TEST_F(Readers, BytecodeTwinsShareOneFunction) {
    // The two texts of add have the same signature but stand in regions for different
    // architectures, so they become one function carrying two instruction lists.
    AstModule *m = read(
        "fn main() { }\n"
        "#bytecode(x64)\n"
        "pub fn add(a: i64, b: i64) -> i64 {\n    mov(rax, a);\n    add(rax, b);\n    ret();\n}\n"
        "#bytecode(arm64)\n"
        "pub fn add(a: i64, b: i64) -> i64 {\n    add(x0, x0, x1);\n    ret();\n}\n");
    ASSERT_NE(m, nullptr) << all_diags();
    // That is main and the merged add; three would mean the twins were kept apart.
    EXPECT_EQ(count_fns(m), 2u);
    const AstFn *add = fn_named(m, "add");
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add->asm_bodies, kAsmBodyX64 | kAsmBodyA64);
    EXPECT_EQ(add->asm_, 1);
    // A machine-code function has instruction lists in place of a statement body.
    EXPECT_EQ(add->body, nullptr);
    EXPECT_EQ(add->asm_instr_count, 3u);
    EXPECT_EQ(add->a64_instr_count, 2u);
    EXPECT_EQ(add->pos.line, 3u);
    EXPECT_EQ(add->a64_pos.line, 9u);
    EXPECT_EQ(ast_text(add->a64_instrs[0].mnemonic, add->a64_instrs[0].mnemonic_len), "add");
    EXPECT_EQ(add->a64_instrs[0].pos.line, 10u);
}

TEST_F(Readers, BytecodeFunctionsWithoutTwins) {
    AstModule *m = read(
        "#bytecode(x64)\nfn f() { ret(); }\nfn f() { nop(); ret(); }\n"
        "@bits(16) @org(0x7c00)\nfn boot() { cli(); }\n"
        "#bytecode(arm64)\nfn g() { ret(); }\nfn boot() { ret(); }\n");
    ASSERT_NE(m, nullptr) << all_diags();
    // Two functions of one name in one region stay two; a code blob never pairs.
    EXPECT_EQ(count_fns(m), 5u);
    // The list follows the source: f, the second f, the x64 boot, g, the arm64 boot. The walk
    // below depends on that order.
    const AstFn *f = m->functions;
    EXPECT_EQ(f->asm_bodies, kAsmBodyX64 | 0);
    EXPECT_EQ(f->next->asm_instr_count, 2u);
    const AstFn *blob = f->next->next;
    EXPECT_EQ(blob->asm_bits, 16);
    EXPECT_EQ(blob->asm_has_org, 1);
    // 0x7c00 is 7 * 4096 + 12 * 256 = 31744.
    EXPECT_EQ(blob->asm_org, 31744);
    EXPECT_EQ(blob->asm_bodies, kAsmBodyX64);
    const AstFn *g = blob->next;
    EXPECT_EQ(g->asm_bodies, kAsmBodyA64);
    // A function written only for arm64 leaves the x64 list null, so code that walks asm_instrs
    // has to look at asm_bodies or the pointer first.
    EXPECT_EQ(g->asm_instrs, nullptr);
    EXPECT_EQ(g->a64_instr_count, 1u);
    EXPECT_EQ(g->next->asm_bodies, kAsmBodyA64) << "the arm64 boot is not the blob's twin";
}

TEST_F(Readers, BytecodeOperands) {
    // The reader takes operands by their shape and does not ask whether an instruction makes
    // sense: rbp is accepted in an arm64 region, and so is a branch given two shifts. The
    // instructions below are addressed by their position in this text, from in[0] for the first
    // ldr to in[7] for b.
    AstModule *m = read(
        "#bytecode(arm64)\nfn f(a: i64) {\n"
        "    ldr(x0, [rbp - 8]);\n"
        "    str(x1, [sp + 16]!);\n"
        "    add(x0, x1, x2, lsl(2));\n"
        "    ldr(x3, [x1 + x2, uxtw()]);\n"
        "    ldr(x3, [x1 + x2, lsl(3)]);\n"
        "    mov(x0, -0x10);\n"
        "    in(al, dx);\n"
        "    b(lsl(-1), shr());\n"
        "}\n");
    ASSERT_NE(m, nullptr) << all_diags();
    const AstAsmInstr *in = m->functions->a64_instrs;
    const AstAsmOperand &disp = in[0].ops[1];
    EXPECT_EQ(disp.kind, u32(ASM_OP_MEM));
    EXPECT_EQ(ast_text(disp.name, disp.name_len), "rbp");
    // The minus sign is folded into the displacement, so `rbp - 8` is stored as -8 with no
    // separate operator.
    EXPECT_EQ(disp.imm, -8);
    // A memory operand is placed at its opening bracket, not at the base register.
    EXPECT_EQ(disp.pos.col, 13u);
    EXPECT_EQ(in[1].ops[1].imm, 16);
    // The `!` after the bracket is kept as a flag on the memory operand.
    EXPECT_EQ(in[1].ops[1].writeback, 1);
    EXPECT_EQ(in[2].op_count, 4u);
    EXPECT_EQ(in[2].ops[3].kind, u32(ASM_OP_SHIFT));
    // A shift that is an operand of its own keeps its amount in imm, while a shift inside a memory
    // operand keeps it in amount, as in[4] shows.
    EXPECT_EQ(in[2].ops[3].imm, 2);
    EXPECT_EQ(in[2].ops[3].has_amount, 1);
    const AstAsmOperand &ext = in[3].ops[1];
    EXPECT_EQ(ast_text(ext.index, ext.index_len), "x2");
    EXPECT_EQ(ast_text(ext.ext, ext.ext_len), "uxtw");
    // The empty parentheses of `uxtw()` are recorded as no amount given. Code that needs to tell
    // this from an explicit zero has to read has_amount, not the number.
    EXPECT_EQ(ext.has_amount, 0);
    EXPECT_EQ(in[4].ops[1].amount, 3);
    EXPECT_EQ(in[4].ops[1].has_amount, 1);
    EXPECT_EQ(in[5].ops[1].kind, u32(ASM_OP_IMM));
    EXPECT_EQ(in[5].ops[1].imm, -16);
    // `in` is also the word used in for loops, yet it has to be accepted as a mnemonic here.
    EXPECT_EQ(ast_text(in[6].mnemonic, in[6].mnemonic_len), "in");
    EXPECT_EQ(in[7].ops[0].imm, -1);
    EXPECT_EQ(in[7].ops[1].kind, u32(ASM_OP_SHIFT));
    EXPECT_EQ(in[7].ops[1].has_amount, 0);
}

TEST_F(Readers, BytecodeEmptyRegions) {
    // A region header with nothing but blank lines or comments after it is valid and adds no
    // functions.
    for (const char *src : {"#bytecode(x64)\n", "#bytecode(x64)\n\n// only a comment\n\n", "#bytecode(arm64)\n/* */\n"}) {
        AstModule *m = read(src);
        ASSERT_NE(m, nullptr) << src;
        EXPECT_EQ(m->functions, nullptr) << src;
    }
}

TEST_F(Readers, BytecodeLimits) {
    std::string body;
    for (int i = 0; i < 4096; i++) body += "nop();\n";
    AstModule *m = read("#bytecode(x64)\nfn f() {\n" + body + "}\n");
    ASSERT_NE(m, nullptr) << first_diag();
    EXPECT_EQ(m->functions->asm_instr_count, 4096u);
    EXPECT_EQ(read("#bytecode(x64)\nfn f() {\n" + body + "nop();\n}\n"), nullptr);
    EXPECT_EQ(all_diags(), "4099:1 too many instructions in one function");
}

TEST_F(Readers, BytecodeRefusals) {
    // Eight operands are the most accepted: the report for nine is at column 36, where the 9
    // stands. A missing semicolon is reported just past the closing parenthesis, not at the next
    // token. In the twin cases the later function is reported and the message gives the line of
    // the earlier one. Parameter names are part of the comparison, since b against c with equal
    // types is already refused, and so are a const behind a pointer and `pub`.
    const Refusal cases[] = {
        {"nine operands", "#bytecode(x64)\nfn f() { x(1, 2, 3, 4, 5, 6, 7, 8, 9); }\n", "2:36 too many operands"},
        {"a comma after the base", "#bytecode(arm64)\nfn f() { ldr(x0, [x1, 8]); }\n", "2:21 expected ']'"},
        {"no base", "#bytecode(x64)\nfn f() { mov(rax, [8]); }\n",
         "2:20 expected a register or parameter after '['"},
        {"no displacement", "#bytecode(x64)\nfn f() { mov(rax, [rbp - rax]); }\n", "2:26 expected a displacement"},
        {"a bad extend", "#bytecode(arm64)\nfn f() { ldr(x0, [x1 + x2, 3]); }\n",
         "2:28 expected lsl, uxtw, sxtw or sxtx after ','"},
        {"a bad shift amount", "#bytecode(arm64)\nfn f() { add(x0, x1, lsl(x)); }\n", "2:26 expected a shift amount"},
        {"a string operand", "#bytecode(x64)\nfn f() { db(\"a\"); }\n",
         "2:13 expected an operand: a register, parameter, label, integer or [register + offset]"},
        {"no mnemonic", "#bytecode(x64)\nfn f() { 3(); }\n", "2:10 expected an instruction (mnemonic(operands);)"},
        {"no semicolon", "#bytecode(x64)\nfn f() { ret() }\n", "2:15 expected ';'"},
        {"something other than a function", "#bytecode(x64)\nlet x = 1;\n",
         "2:1 a #bytecode region holds functions: [pub] fn name(params) { instructions }"},
        {"an attribute it does not know", "#bytecode(x64)\n@inline\nfn f() { ret(); }\n",
         "2:2 a #bytecode region takes @bits(16|32) and @org(address) before a function"},
        {"bits 64", "#bytecode(x64)\n@bits(64)\nfn f() { ret(); }\n",
         "2:7 @bits is 16 or 32 (a code blob's start mode); bits(64) inside the body switches to 64-bit"},
        {"org without bits", "#bytecode(x64)\n@org(0x7c00)\nfn f() { ret(); }\n",
         "2:1 @org needs @bits: it gives a code blob's run address"},
        {"bits in the arm64 region", "#bytecode(arm64)\n@bits(32)\nfn f() { ret(); }\n",
         "2:1 @bits and @org make an x86-64 code blob: they are not taken in #bytecode(arm64)"},
        {"an attribute at the end", "#bytecode(x64)\nfn f() { ret(); }\n@bits(16)\n",
         "4:1 @bits/@org must be followed by a function"},
        {"bits without a number", "#bytecode(x64)\n@bits(x)\nfn f() { ret(); }\n", "2:7 expected a number"},
        {"twins whose parameters differ",
         "#bytecode(x64)\nfn add(a: i64, b: i64) -> i64 { ret(); }\n#bytecode(arm64)\n"
         "fn add(a: i64, c: i64) -> i64 { ret(); }\n",
         "4:1 'add' has another signature in #bytecode(x64) (line 2): the bodies of one function for each "
         "architecture share its parameters, their types, the result and `pub`"},
        {"twins where only one is pub",
         "#bytecode(x64)\npub fn f() { ret(); }\n#bytecode(arm64)\nfn f() { ret(); }\n",
         "4:1 'f' has another signature in #bytecode(x64) (line 2): the bodies of one function for each "
         "architecture share its parameters, their types, the result and `pub`"},
        {"twins whose results differ",
         "#bytecode(x64)\nfn f() -> *u8 { ret(); }\n#bytecode(arm64)\nfn f() -> *const u8 { ret(); }\n",
         "4:1 'f' has another signature in #bytecode(x64) (line 2): the bodies of one function for each "
         "architecture share its parameters, their types, the result and `pub`"},
    };
    expect_refusals(*this, cases, std::size(cases));
}

// ---------------------------------------------------------------------------------------------
// Resource

TEST_F(Readers, ResourceConsts) {
    // Plain words in the region are skipped, while an unknown attribute is an error, as the
    // refusals show. Each setting found becomes a compile-time const of the module, besides the
    // fields that record where it was written.
    AstModule *m = read(
        "fn main() { }\n#resource\nstray words are passed over\n@windowed\n"
        "@program_info {\n    version: \"1.4.0\";\n    product: \"Demo\";\n};\n");
    ASSERT_NE(m, nullptr) << all_diags();
    EXPECT_EQ(m->windowed, 1);
    EXPECT_EQ(m->windowed_at.line, 4u);
    EXPECT_EQ(m->program_info_at.line, 5u);
    EXPECT_EQ(vesk_module_windowed(m), 1);
    // The consts come in source order: windowed first, then one for each program_info field that
    // was given. Fields left out get no const, which is why the list ends after product.
    const AstConst *c = m->consts;
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(ast_text(c->name, c->name_len), "__vesk_windowed");
    EXPECT_EQ(c->comptime, 1);
    EXPECT_EQ(c->init->kind, u32(EXPR_BOOL));
    // The value was never written out, as @windowed stands alone, so the generated literal takes
    // the attribute's line.
    EXPECT_EQ(c->init->pos.line, 4u);
    // The assignment inside the assertion moves to the next const and ends the test if there is
    // none, before the lines below follow the pointer.
    ASSERT_NE(c = c->next, nullptr);
    EXPECT_EQ(ast_text(c->name, c->name_len), "__vesk_program_version");
    EXPECT_EQ(c->type->kind, u32(TYPE_SLICE));
    EXPECT_EQ(c->pos.line, 6u);
    ASSERT_NE(c = c->next, nullptr);
    EXPECT_EQ(ast_text(c->name, c->name_len), "__vesk_program_product");
    EXPECT_EQ(c->next, nullptr);
}

TEST_F(Readers, ResourceWindowedConditionsStayAsWritten) {
    AstModule *m = read("#resource\n@windowed(@target == \"win64\");\n");
    ASSERT_NE(m, nullptr) << all_diags();
    ASSERT_NE(m->consts, nullptr);
    EXPECT_EQ(m->consts->init->kind, u32(EXPR_BINARY));
    // The comparison with @target is not worked out while reading, so the answer is neither 1 nor
    // 0 but -1, for undecided. Callers must not treat the result as a plain bool, because -1 would
    // count as true.
    EXPECT_EQ(vesk_module_windowed(m), -1);
}

TEST_F(Readers, ResourceRefusals) {
    const Refusal cases[] = {
        {"a call as the condition", "#resource\n@windowed(f());\n",
         "2:11 @windowed takes a compile-time bool: a literal, a const or @setting, an @target comparison, and !, "
         "&&, ||, ==, != of these"},
        {"a second @windowed", "#resource\n@windowed\n\n@windowed(false)\n",
         "4:1 a second @windowed: a program says once whether it has a console window (the first is at line 2)"},
        {"a second @program_info", "#resource\n@program_info { }\n@program_info { version: \"1\"; }\n",
         "3:1 a second @program_info: a program describes itself once (the first is at line 2)"},
        {"a misspelt field", "#resource\n@program_info { verison: \"1\"; }\n",
         "2:17 @program_info has no field 'verison': its fields are description, product, version, company, "
         "copyright and language"},
        {"a field given twice", "#resource\n@program_info {\n    version: \"1\";\n    version: \"2\";\n}\n",
         "4:5 @program_info's version is given twice (the first is at line 3)"},
        {"semantic errors do not hide a later syntax error",
         "#resource\n@program_info { verison: \"1\"; }\n@program_info { version \"1\"; }\n",
         "2:17 @program_info has no field 'verison': its fields are description, product, version, company, "
         "copyright and language\n"
         "3:1 a second @program_info: a program describes itself once (the first is at line 2)\n"
         "3:25 expected ':' after the field's name: `version: \"1.0.0\";`"},
        {"no braces", "#resource\n@program_info version: \"1\";\n",
         "2:15 expected '{' after @program_info: `@program_info { version: \"1.0.0\"; }`"},
        {"no semicolon after a value", "#resource\n@program_info { version: \"1\" }\n",
         "2:30 expected ';' after the field's value"},
        {"a token that is no field", "#resource\n@program_info { 3; }\n",
         "2:17 expected a field of @program_info: description, product, version, company, copyright or language"},
        {"the region ends inside the block", "#resource\n@program_info { version: \"1\";\n",
         "3:1 expected '}' to close @program_info"},
        {"a condition without its parenthesis", "#resource\n@windowed(true\n",
         "3:1 expected ')' after @windowed's condition"},
        // Skipped, a misspelt attribute would silently leave the program as it was.
        {"a misspelt attribute", "#resource\n@windowd\n",
         "2:1 #resource has no attribute '@windowd': it takes @windowed, @program_info and @exeicon"},
    };
    expect_refusals(*this, cases, std::size(cases));
}

// A misspelt profile would keep t2 and lose what t0 promises.
TEST_F(Readers, UnknownProfileIsReported) {
    // Column 10 is the profile's name, just after the nine characters of `@profile(`.
    EXPECT_EQ(read("@profile(t3);\n"), nullptr);
    EXPECT_EQ(all_diags(), "1:10 unknown profile 't3': @profile takes t0, t1 or t2");
    AstModule *m = read("@profile(t0);\n");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->profile, u32(PROFILE_T0));
}

// ---------------------------------------------------------------------------------------------
// Shader

TEST_F(Readers, ShaderDeclarationsAreAppended) {
    // The region's declarations go into the same lists as the ordinary code. What sets its
    // functions apart is shader_stage: a function with no stage of its own is marked as a helper,
    // while main, outside the region, is marked as none.
    AstModule *m = read(
        "fn main() { }\n#shader\nimport gpu from \"gpu\";\nstruct V { x: f32; }\nconst K = 2;\n"
        "fn helper(a: f32) -> f32 { return a; }\n");
    ASSERT_NE(m, nullptr) << all_diags();
    ASSERT_NE(m->imports, nullptr);
    EXPECT_EQ(ast_text(m->imports->path, m->imports->path_len), "gpu");
    EXPECT_EQ(m->imports->pos.line, 3u);
    const AstFn *helper = fn_named(m, "helper");
    ASSERT_NE(helper, nullptr);
    EXPECT_EQ(helper->shader_stage, u8(SHADER_HELPER));
    EXPECT_EQ(fn_named(m, "main")->shader_stage, u8(SHADER_NONE));
    ASSERT_NE(m->structs, nullptr);
    EXPECT_EQ(m->structs->pos.line, 4u);
    ASSERT_NE(m->consts, nullptr);
    EXPECT_EQ(m->consts->pos.line, 5u);
}

TEST_F(Readers, ShaderImportsAlreadyThereAreDropped) {
    AstModule *m = read("import gpu from \"gpu\";\n#shader\nimport gpu from \"gpu\";\nimport m from \"math\";\n");
    ASSERT_NE(m, nullptr) << all_diags();
    u32 n = 0;
    for (const AstImport *i = m->imports; i; i = i->next) n++;
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(m->imports->next->pos.line, 4u);
}

TEST_F(Readers, ShaderRefusals) {
    // Shared by the union and tagged union cases, so a change of wording is made in one place.
    const char *records =
        "a #shader region holds structs, enums, consts and functions: a GPU has no unions or tagged unions";
    const char *fns = "a #shader region's functions are shaders and their helpers: no extern fn, @vesk fn or method here";
    // These errors do not stop the reader: the last case has four forbidden declarations and gets
    // four messages in source order. A forbidden function is reported at its `fn` keyword, column
    // 8 after `extern ` and column 7 after `@vesk `, and it gets one message, with none about its
    // contents.
    const Refusal cases[] = {
        {"a global and a union, both reported", "#shader\nlet g = 1;\nunion U { a: i64; }\n",
         "2:5 a #shader region has no variables: a shader reads its parameters, consts and literals\n3:7 "
         + std::string(records)},
        {"a tagged union", "#shader\ntagged T { A { } }\n", ("2:8 " + std::string(records))},
        {"@vesk blocks and @link", "#shader\n@vesk { }\n@link(\"m\");\n",
         "2:2 a #shader region has no @vesk blocks: generate in #code\n"
         "3:7 a #shader region links no C library: a shader runs on the GPU"},
        {"extern, compile-time and methods, one report each",
         "#shader\n@link(\"m\");\nextern fn e();\n@vesk fn c() { }\nfn V.m(self) { }\n",
         ("2:7 a #shader region links no C library: a shader runs on the GPU\n3:8 " + std::string(fns) + "\n4:7 " +
          fns + "\n5:1 " + fns)
             },
    };
    expect_refusals(*this, cases, std::size(cases));
}

// ---------------------------------------------------------------------------------------------
// Localization

TEST_F(Readers, LocalizationRecordsWhatIsWritten) {
    // Covers both kinds of entry: one found by its source string, which goes to tr_entries, and
    // ones found by a dotted key, which go to tr_kentries. The key `if.then.word` begins with a
    // word of the language and still has to be read as a key.
    AstModule *m = read(
        "fn main() { }\n#localization\nsource en;\nlanguages fi, de, sv;\nimport plurals \"dir/{lang}.json\";\n"
        "\"Hello {name}\" { fi: \"Hei {name}\"; de: \"Hallo {name}\"; }\n"
        "if.then.word { fi: \"jos\"; }\n"
        "items { fi: { one: \"{n} asia\"; several: \"{n} asiaa\"; }; }\n");
    ASSERT_NE(m, nullptr) << all_diags();
    ASSERT_NE(m->tr_source, nullptr);
    EXPECT_EQ(ast_text(m->tr_source->code, m->tr_source->code_len), "en");
    // Joined in list order, so the comparison checks the order of the languages as well as their
    // codes.
    std::string langs;
    for (const AstTrLang *l = m->tr_languages; l; l = l->next) langs += ast_text(l->code, l->code_len) + " ";
    EXPECT_EQ(langs, "fi de sv ");
    ASSERT_NE(m->tr_imports, nullptr);
    // The {lang} placeholder is stored as a single byte of value 1, so code that builds a file
    // name replaces that byte and does not search for braces.
    EXPECT_EQ(ast_text(m->tr_imports->path, m->tr_imports->path_len), "dir/\x01.json");
    EXPECT_EQ(m->tr_imports->plurals, 1);
    const AstTrEntry *e = m->tr_entries;
    ASSERT_NE(e, nullptr);
    // The placeholders of a source string are collected with the entry: `Hello {name}` has one,
    // stored without its braces.
    EXPECT_EQ(e->source.count, 1u);
    EXPECT_EQ(ast_text(e->source.names[0], e->source.name_lens[0]), "name");
    ASSERT_NE(e->translations, nullptr);
    EXPECT_EQ(ast_text(e->translations->next->lang, e->translations->next->lang_len), "de");
    const AstTrKeyEntry *k = m->tr_kentries;
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(ast_text(k->key, k->key_len), "if.then.word");
    EXPECT_EQ(k->plural, 0);
    ASSERT_NE(k = k->next, nullptr);
    // An entry is plural when its texts are blocks of forms instead of strings. The flag belongs
    // to the whole entry, so the two kinds cannot be mixed within one.
    EXPECT_EQ(k->plural, 1);
    ASSERT_NE(k->texts, nullptr);
    ASSERT_NE(k->texts->forms, nullptr);
    // The form's name is kept just as written; the reader accepts `several` without comparing it
    // to a fixed set.
    EXPECT_EQ(ast_text(k->texts->forms->next->cat, k->texts->forms->next->cat_len), "several");
    EXPECT_EQ(k->texts->forms->next->pos.line, 8u);
}

TEST_F(Readers, LocalizationEmptyRegion) {
    AstModule *m = read("#localization\n\n");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->tr_entries, nullptr);
    EXPECT_EQ(m->tr_source, nullptr);
}

TEST_F(Readers, LocalizationRefusals) {
    // Positions are chosen to point at the cause. A bad placeholder is reported inside the string,
    // at column 14 where its name starts, and an entry left open at its opening brace instead of
    // at the end of the file. A list without its semicolon is reported at column 21, right after
    // sv, although the next token is on the following line. For mixed entries the first text
    // decides the kind, and the first one that differs is reported.
    const Refusal cases[] = {
        {"source after an entry", "#localization\n\"a\" { fi: \"b\"; }\nsource en;\n",
         "3:1 `source` comes before the region's entries"},
        {"two language lists", "#localization\nlanguages fi;\nlanguages de;\n",
         "3:1 the region has one `languages` declaration"},
        {"a list without its semicolon", "#localization\nlanguages fi, de, sv\n\"a\" { }\n",
         "2:21 expected ',' or ';' after a language code"},
        {"a placeholder other than lang", "#localization\nimport \"dir/{code}.json\";\n",
         "2:14 an import path's one placeholder is {lang}, each language's code"},
        {"an import of a number", "#localization\nimport 3;\n",
         "2:8 expected the file's path, a string: import \"dir/{lang}.json\";"},
        {"forms, then a string", "#localization\nitems { fi: { one: \"x\"; }; de: \"y\"; }\n",
         "2:32 a plural entry's texts are forms: lang: { one: \"...\"; other: \"...\"; };"},
        {"a string, then forms", "#localization\nitems { de: \"y\"; fi: { one: \"x\"; }; }\n",
         "2:22 this entry's texts are not plural: every text is a string, or every one forms"},
        {"a translation that is a number", "#localization\n\"a\" { fi: 3; }\n",
         "2:11 expected the translation, a string literal"},
        {"a source string that is a number", "#localization\n3 { fi: \"a\"; }\n",
         "2:1 expected a source string: \"text\" { lang: \"translation\"; }"},
        {"a missing colon", "#localization\n\"a\" { fi \"b\"; }\n", "2:10 expected ':' after the language code"},
        {"an entry left open", "#localization\n\"a\" { fi: \"b\";\n", "2:5 '{' is never closed: expected '}' before the end of the file"},
    };
    expect_refusals(*this, cases, std::size(cases));
}

// ---------------------------------------------------------------------------------------------
// Style

TEST_F(Readers, StyleRulesNestAndStatesJoinTheirProps) {
    // Nested source becomes flat lists: rules are linked through next and point to the rule around
    // them, and the properties of a state selector join those of the rule that holds it.
    AstModule *m = read(
        "fn main() { }\n#style\nimport theme from \"ui/theme#style\";\nconst accent = 7;\npub const gap: i64 = 2;\n"
        "Button {\n    bg: accent;\n    Label { fg: 3; }\n    :hovered { bg: 4; fg: 5; }\n    border: 1;\n}\n"
        "theme.Card { }\n");
    ASSERT_NE(m, nullptr) << all_diags();
    EXPECT_EQ(m->has_style, 1);
    const AstStyleRule *button = m->style_rules;
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(ast_text(button->name, button->name_len), "Button");
    std::string props;
    for (const AstStyleProp *p = button->props; p; p = p->next)
        props += ast_text(p->name, p->name_len) + (p->state ? "/" + ast_text(p->state, p->state_len) : "") + " ";
    // A property from `:hovered` gets the state as a prefix of its name and also keeps the state
    // by itself. It stays where it was written, between bg and border, so the order of properties
    // survives.
    EXPECT_EQ(props, "bg hovered_bg/hovered hovered_fg/hovered border ");
    const AstStyleRule *label = button->next;
    ASSERT_NE(label, nullptr);
    // Label follows Button in the list although it is nested inside it; parent is what tells a
    // nested rule from one at the top level such as theme.Card.
    EXPECT_EQ(label->parent, button);
    EXPECT_EQ(label->pos.line, 8u);
    ASSERT_NE(label->next, nullptr);
    EXPECT_EQ(ast_text(label->next->name, label->next->name_len), "theme.Card");
    const AstImport *imp = m->imports;
    ASSERT_NE(imp, nullptr);
    EXPECT_EQ(imp->style, 1);
    // The `#style` ending is taken off the path and kept as the style flag, so the path alone
    // names the module.
    EXPECT_EQ(ast_text(imp->path, imp->path_len), "ui/theme");
    ASSERT_NE(m->consts, nullptr);
    // Consts of the region share the module's list with those of ordinary code and are told apart
    // by in_style.
    EXPECT_EQ(m->consts->in_style, 1);
    EXPECT_EQ(m->consts->next->pub, 1);
}

TEST_F(Readers, StyleNestsSixteenDeep) {
    auto nested = [](int depth) {
        std::string s = "#style\n";
        for (int i = 0; i < depth; i++) s += "R" + std::to_string(i) + " {\n";
        for (int i = 0; i < depth; i++) s += "}\n";
        return s;
    };
    AstModule *m = read(nested(16));
    ASSERT_NE(m, nullptr) << all_diags();
    u32 n = 0;
    for (const AstStyleRule *r = m->style_rules; r; r = r->next) n++;
    // The nested rules are counted along the flat list, so all 16 have to be linked there.
    EXPECT_EQ(n, 16u);
    EXPECT_EQ(read(nested(17)), nullptr);
    EXPECT_EQ(all_diags(), "18:1 #style rules nest at most 16 deep");
}

TEST_F(Readers, StyleEmptyRegionSetsTheFlag) {
    AstModule *m = read("#style\n");
    ASSERT_NE(m, nullptr);
    // The flag records that the region is present, not that it has rules, so has_style does not
    // promise a rule list that can be followed.
    EXPECT_EQ(m->has_style, 1);
    EXPECT_EQ(m->style_rules, nullptr);
}

TEST_F(Readers, StyleRefusals) {
    const char *not_style = "a #style region imports other modules' #style regions: \"module#style\" (import a module's code in #code)";
    // Style consts share their names with the module's code: a const called accent clashes with a
    // function accent outside the region, and the message gives the earlier declaration by file
    // and line, t.vesk being the name the fixture gives its texts. An import needs both a module
    // and the `#style` ending, so `#style` with nothing before it is refused like a path without
    // it, and both are reported at the start of the import.
    const Refusal cases[] = {
        {"a path without #style", "#style\nimport t from \"ui/theme\";\n", ("2:1 " + std::string(not_style))},
        {"#style alone", "#style\nimport t from \"#style\";\n", ("2:1 " + std::string(not_style))},
        {"two imports of one alias", "#style\nimport t from \"a#style\";\nimport t from \"b#style\";\n",
         "3:1 this import's name is already used by another import"},
        {"a const named like a code function", "fn accent() { }\n#style\nconst accent = 1;\n",
         "3:7 #style const 'accent' has the name of the fn 'accent' declared at t.vesk:1; rename one of them"},
        {"two style consts of one name", "#style\nconst a = 1;\nconst a = 2;\n",
         "3:7 #style const 'a' has the name of the const 'a' declared at t.vesk:2; rename one of them"},
        {"pub before a rule", "#style\npub Button { }\n", "2:5 only a const is pub in a #style region"},
        {"a const without a value", "#style\nconst a;\n", "2:8 a #style const needs a value: const NAME = value;"},
        {"a rule in a state selector", "#style\nButton { :hovered { Label { } } }\n",
         "2:21 a state selector holds properties only (:hovered { bg: ...; }), no rules or other states"},
        {"a number where a rule goes", "#style\n3\n",
         "2:1 expected a rule (Name { prop: value; }), a const, or import alias from \"module#style\";"},
        {"a number inside a rule", "#style\nButton { 3 }\n",
         "2:10 expected a property (name: value;) or a nested rule (Name { ... })"},
        {"an import by string", "#style\nimport \"a#style\";\n",
         "2:8 a #style region imports another one by name: import alias from \"module#style\";"},
    };
    expect_refusals(*this, cases, std::size(cases));
}

}  // namespace
