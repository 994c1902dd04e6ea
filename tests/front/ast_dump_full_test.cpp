/*
 * Builds syntax trees by hand, dumps them in the full format and compares the text exactly, so a
 * new field or a changed order in the dump must be matched here. Tree supplies zeroed nodes from
 * one arena, dump() turns a module into a string, and section() cuts out the part a test cares
 * about. The expected texts pin down how absent and empty values differ, how shared records become
 * numbered references, and how positions name their file. The last tests cover float printing, the
 * names derived for translation tables, and a tree too deep for recursion.
 */
#include "front/ast_dump_full.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "front/tr_catalog.h"
#include "front/arena.h"
#include "front/src_paths.h"
#include "scratch.h"

namespace {

// A tree built by hand in its own arena.
struct Tree {
    // Declared before m because members are initialised in declaration order and m is allocated
    // from this arena. Destroying the arena releases all nodes at once, so nothing made here is
    // freed singly.
    Arena *arena = vesk_arena_create(0);
    AstModule *m = new_module(arena);
    ~Tree() { vesk_arena_destroy(arena); }

    static AstModule *new_module(Arena *arena) {
        AstModule *m = vesk_arena_new<AstModule>(arena);
        m->arena = arena;
        return m;
    }

    // Tests set just the fields they care about and expect the rest to print as 0 or -, so they
    // rely on new nodes being zero-filled.
    template <typename T>
    T *make() {
        return vesk_arena_new<T>(arena);
    }
    AstExpr *expr(u32 kind, SrcPos pos) {
        AstExpr *e = make<AstExpr>();
        e->kind = kind;
        e->pos = pos;
        return e;
    }
    AstStmt *stmt(u32 kind, SrcPos pos) {
        AstStmt *s = make<AstStmt>();
        s->kind = kind;
        s->pos = pos;
        return s;
    }
    AstExpr *ident(const char *name, SrcPos pos) {
        AstExpr *e = expr(EXPR_IDENT, pos);
        set(e->ident.name, e->ident.name_len, name);
        return e;
    }
    // Copies the list into the arena, because the array behind an initializer_list dies at the end
    // of the calling expression while the tree keeps the pointer.
    template <typename T>
    T **ptrs(std::initializer_list<T *> items) {
        T **a = vesk_arena_new_array<T *>(arena, items.size());
        u32 i = 0;
        for (T *p : items) a[i++] = p;
        return a;
    }
    // Stores the pointer itself, so the string must outlive the tree; literals do. The length
    // comes from strlen, so a text with bytes after a zero byte has to be assigned by hand.
    static void set(const char *&p, u32 &len, const char *s) {
        p = s;
        len = u32(strlen(s));
    }
};

// Each call writes to a fresh scratch file, so one test can change a tree and dump it again
// without seeing the earlier text. If no file can be opened, the marker returned makes the
// comparison fail with a readable reason.
std::string dump(const AstModule *m) {
    ScratchFile tmp;
    if (!tmp.f) return "<no scratch file>";
    vesk_ast_dump_full(m, tmp.f);
    return tmp.contents();
}

// The lines from the one equal to `first` up to, not including, the one equal to `stop`.
std::string section(const std::string &out, const std::string &first, const std::string &stop) {
    // The newlines on both sides force a whole-line match, so "consts 1" can't match inside
    // "consts 12". The very first line of the output has no newline before it and so can't be
    // found.
    size_t a = out.find("\n" + first + "\n");
    if (a == std::string::npos) return "<no " + first + ">";
    // Starting at a + 1 lets the newline that ends the first line also serve as the one before the
    // stop line, which matters when the two are adjacent.
    size_t b = out.find("\n" + stop + "\n", a + 1);
    if (b == std::string::npos) return "<no " + stop + ">";
    // Skips the leading newline and keeps the one that ends the last wanted line. For "x\nA\nB\n"
    // with first A and stop B, a is 1 and b is 3, giving "A\n".
    return out.substr(a + 1, b - a);
}

// The module line when the profile is T1 and the other fields are zero: an absent text prints as -
// and an unset position as @-:0:0. Two tests share it, so a new module field is added here once.
const char kModuleLine[] =
    "module profile=t1 host_module=0 no_raw=0 runtime=0 runtime_at=@-:0:0 windowed=0 "
    "windowed_at=@-:0:0 program_info=0 program_info_at=@-:0:0 stack_size=0 stack_size_at=@-:0:0 "
    "host=- host_at=@-:0:0 library=- library_at=@-:0:0 emits_link=0 has_style=0 tr_done=0 "
    "with_tests=0 test_file=- test_first_line=0 test_last_line=0\n";

// An empty module still prints a heading with its count for each section, in a fixed order, so a
// reader of the format never has to guess whether a section was left out.
TEST(AstDumpFull, EmptyModule) {
    Tree t;
    t.m->path = "m.vesk";
    t.m->profile = PROFILE_T1;
    std::string expected = std::string("ast-full 1\nfile \"m.vesk\"\nfiles 0\n") + kModuleLine +
                           "imports 0\nlinks 0\nattrs 0\naliases 0\nconsts 0\nglobals 0\n"
                           "structs 0\nenums 0\ntaggeds 0\nunions 0\nfunctions 0\ncomponents 0\n"
                           "threads 0\ntl_vars 0\nvesk_blocks 0\nrefactors 0\ntr_uses 0\n"
                           "tr_entries 0\ntr_langs 0\ntr_source -\ntr_languages 0\ntr_imports 0\n"
                           "tr_kentries 0\ntr_catalog -\ntr_files 0\nstyle_rules 0\nend\n";
    EXPECT_EQ(dump(t.m), expected);

    // A null path prints "-"; an array whose pointer is null is empty whatever its count.
    t.m->path = nullptr;
    // Counts without arrays behind them: a writer that trusted the count would read through a null
    // pointer.
    t.m->tl_var_count = 5;
    t.m->tr_file_count = 3;
    std::string out = dump(t.m);
    // The first 24 characters are 11 for the version line, 7 for the file line and 6 for "files ".
    EXPECT_EQ(out.substr(0, 24), "ast-full 1\nfile -\nfiles ");
    EXPECT_NE(out.find("\ntl_vars 0\n"), std::string::npos);
    EXPECT_NE(out.find("\ntr_files 0\n"), std::string::npos);

    // Null arguments have no text to compare; both calls just have to return without crashing.
    dump(nullptr);
    vesk_ast_dump_full(t.m, nullptr);
}

// Shared records, references, other files, texts absent and empty, escapes, argument names.
TEST(AstDumpFull, DeclarationsExpressionsAndIdentities) {
    Tree t;
    // Two arrays give equal text at different addresses. The dump must list the file once and
    // print both positions with number 1, so files are matched by content, not by pointer.
    static char lib_a[] = "lib.vesk", lib_b[] = "lib.vesk";  // one file through two pointers
    const char *main_path = "main.vesk";
    t.m->path = main_path;
    t.m->profile = PROFILE_T1;
    // Positions in the module's own file print as @line:col. One in another file carries that
    // file's number first, as in @1:2:3.
    auto at = [&](u32 line, u32 col) { return vesk_src_pos(t.arena, main_path, line, col); };

    // Both constants share this type. The first use prints it in full as #0 and the second prints
    // only "ref #0".
    TypeRef *point = t.make<TypeRef>();
    point->kind = TYPE_NAMED;
    point->pos = at(1, 10);
    Tree::set(point->named.name, point->named.name_len, "Point");

    AstFn *f = t.make<AstFn>();
    AstFn *elsewhere = t.make<AstFn>();  // referenced, never printed

    AstConst *a = t.make<AstConst>();
    a->pos = at(1, 7);
    Tree::set(a->name, a->name_len, "a");
    a->type = point;
    a->init = t.expr(EXPR_FLOAT, at(1, 18));
    // The value prints with 17 significant digits, 0.10000000000000001, beside the source text
    // 0.1, so a reader can recover the exact double.
    a->init->float_lit.value = 0.1;
    Tree::set(a->init->float_lit.text, a->init->float_lit.text_len, "0.1");
    // A forward reference: constants print before functions, yet this line must already say
    // shader_of=#1. Numbers therefore have to be settled before the text that uses them is
    // written.
    a->shader_of = f;

    AstConst *b = t.make<AstConst>();
    b->pos = vesk_src_pos(t.arena, lib_a, 2, 3);
    Tree::set(b->name, b->name_len, "b");
    b->type = point;
    b->init = t.expr(EXPR_STRING, vesk_src_pos(t.arena, lib_b, 2, 9));
    // Six bytes: q, a quote, a backslash, a newline and the two bytes of a UTF-8 letter. The quote
    // and backslash get a backslash, while the newline and non-ASCII bytes print as \x escapes,
    // which keeps each record on one line.
    b->init->string_lit.text = "q\"\\\n\xc3\xa9";
    b->init->string_lit.text_len = 6;
    // The target is not part of the printed tree, so it has no number to refer to and shows as #?.
    b->shader_of = elsewhere;
    a->next = b;
    t.m->consts = a;

    f->pos = at(4, 1);
    Tree::set(f->name, f->name_len, "f");
    // Prints as "", while link_lib, whose pointer is null, prints as -. The two states must stay
    // distinguishable.
    f->symbol = "";  // present and empty
    AstStmt *body = t.stmt(STMT_BLOCK, at(4, 8));
    f->body = body;

    AstStmt *s1 = t.stmt(STMT_EXPR, at(5, 3));
    AstExpr *c1 = t.expr(EXPR_CALL, at(5, 3));
    c1->call.callee = t.ident("h", at(5, 3));
    // This call sets no arg_names array, so its whole list prints as -. The second call has the
    // array, and there a single null entry prints as name=-.
    c1->call.args = t.ptrs({t.ident("x", at(5, 5))});
    c1->call.arg_count = 1;
    s1->expr.expr = c1;

    AstStmt *s2 = t.stmt(STMT_EXPR, at(6, 3));
    AstExpr *c2 = t.expr(EXPR_CALL, at(6, 3));
    c2->call.callee = t.ident("h", at(6, 3));
    AstExpr *one = t.expr(EXPR_INT, at(6, 5));
    one->int_lit.value = 1;
    AstExpr *minus_two = t.expr(EXPR_INT, at(6, 11));
    minus_two->int_lit.value = -2;
    c2->call.args = t.ptrs({one, minus_two});
    c2->call.arg_count = 2;
    // One entry for each argument, in step with args: null marks a positional argument, so this
    // stands for h(1, n: -2).
    static const char *names[] = {nullptr, "n"};
    static u32 name_lens[] = {0, 1};
    c2->call.arg_names = names;
    c2->call.arg_name_lens = name_lens;
    s2->expr.expr = c2;
    s1->next = s2;
    body->block.stmts = s1;
    t.m->functions = f;

    // The file table lists only files other than the main one, which has its own line, so lib.vesk
    // gets number 1.
    std::string expected = std::string("ast-full 1\nfile \"main.vesk\"\nfiles 1\n  file 1 \"lib.vesk\"\n") +
                           kModuleLine + R"(imports 0
links 0
attrs 0
aliases 0
consts 2
  const name="a" pub=0 in_style=0 comptime=0 setting=0 shader_of=#1 @1:7
    type named #0 name="Point" t0_string=0 @1:10
      ct_for -
    init float text="0.1" value=0.10000000000000001 @1:18
  const name="b" pub=0 in_style=0 comptime=0 setting=0 shader_of=#? @1:2:3
    type ref #0
    init string text="q\"\\\x0a\xc3\xa9" builtin=0 @1:2:9
globals 0
structs 0
enums 0
taggeds 0
unions 0
functions 1
  fn #1 name="f" receiver=- receiver_ptr=0 receiver_const=0 link_lib=- symbol="" pub=0 extern=0 variadic=0 export=0 inline=0 constant_time=0 comptime=0 test_intrinsic=0 synthesized=0 thread_safe=0 any_thread=0 co=0 co_of=- co_comp=- shader_stage=none early_depth=0 workgroup=0,0,0 shader_name=- asm=0 asm_bits=0 asm_has_org=0 asm_org=0 src=- @4:1
    params 0
    ret -
    attrs 0
    body block @4:8
      stmts 2
        expr @5:3
          expr call @5:3
            callee ident name="h" @5:3
            args 1
              ident name="x" @5:5
            arg_names -
        expr @6:3
          expr call @6:3
            callee ident name="h" @6:3
            args 2
              int value=1 @6:5
              int value=-2 @6:11
            arg_names 2
              name name=-
              name name="n"
    asm_instrs 0
components 0
threads 0
tl_vars 0
vesk_blocks 0
refactors 0
tr_uses 0
tr_entries 0
tr_langs 0
tr_source -
tr_languages 0
tr_imports 0
tr_kentries 0
tr_catalog -
tr_files 0
style_rules 0
end
)";
    EXPECT_EQ(dump(t.m), expected);
}

// Records that begin with another record are told apart by class; a language reached twice
// prints once; the catalog prints through the writer operations.
TEST(AstDumpFull, TranslationsAndCatalog) {
    Tree t;
    const char *p = "t.vesk";
    t.m->path = p;
    t.m->profile = PROFILE_T1;

    // Reached twice, as the use's call and as its one argument. The call field prints just the
    // reference #0, and the record itself appears under args.
    AstExpr *call = t.expr(EXPR_CALL, vesk_src_pos(t.arena, p, 3, 1));
    call->call.callee = t.ident("__tr_text", vesk_src_pos(t.arena, p, 3, 1));
    AstTrUse *use = t.make<AstTrUse>();
    use->text.pos = vesk_src_pos(t.arena, p, 3, 2);
    static const char *segs[] = {"hi ", "!"};
    static u32 seg_lens[] = {3, 1};
    static const char *names[] = {"who"};
    static u32 name_lens[] = {3};
    use->text.segs = segs;
    use->text.seg_lens = seg_lens;
    use->text.names = names;
    use->text.name_lens = name_lens;
    // Counts the placeholders, not the pieces. There is one more piece than placeholders, so 1
    // means two pieces around one name: "hi {who}!".
    use->text.count = 1;
    use->call = call;
    use->args = t.ptrs({call});
    use->arg_count = 1;
    t.m->tr_uses = use;

    AstTrLang *en = t.make<AstTrLang>();
    Tree::set(en->code, en->code_len, "en");
    en->pos = vesk_src_pos(t.arena, p, 1, 8);
    AstTrLang *fi = t.make<AstTrLang>();
    Tree::set(fi->code, fi->code_len, "fi");
    fi->pos = vesk_src_pos(t.arena, p, 2, 11);
    // en is both the source language and the head of the language list. The source prints first
    // and in full as #1, so the list shows "ref #1" followed by fi, and its count is still 2.
    en->next = fi;
    t.m->tr_source = en;
    t.m->tr_languages = en;

    TrCatalog *cat = t.make<TrCatalog>();
    cat->file = "t.vesk";
    cat->file_hash = 42;
    cat->cat_mask = 34;
    static const char *codes[] = {"en"};
    static u32 code_lens[] = {2};
    cat->lang_codes = codes;
    cat->lang_lens = code_lens;
    cat->lang_count = 1;
    TrKey *key = t.make<TrKey>();
    Tree::set(key->name, key->name_len, "a.b");
    key->hash = 7;
    key->plural = 1;
    key->pos = vesk_src_pos(t.arena, p, 5, 1);
    // Six slots with only slot 1 filled. All six print, the blank ones too, so a text's place in
    // the output tells which slot it came from.
    key->texts = vesk_arena_new_array<TrText>(t.arena, 6);
    Tree::set(key->texts[1].pattern, key->texts[1].pattern_len, "one");
    key->texts[1].mask = 1;
    // types is a fixed row of eight characters. Unset zero bytes print as dots, giving "d.......",
    // so the column width never varies.
    key->texts[1].types[0] = 'd';
    key->texts[1].printf = 1;
    key->texts[1].pos = vesk_src_pos(t.arena, p, 5, 9);
    cat->keys = key;
    cat->key_count = 1;
    t.m->tr_catalog = cat;
    static const char *files[] = {"tr/en.json"};
    t.m->tr_files = files;
    t.m->tr_file_count = 1;

    std::string out = dump(t.m);
    EXPECT_EQ(section(out, "tr_uses 1", "tr_imports 0"), R"(tr_uses 1
  tr_use key=- call=#0
    text text @3:2
      segs 2
        seg text="hi "
        seg text="!"
      names 1
        name name="who"
    args 1
      call #0 @3:1
        callee ident name="__tr_text" @3:1
        args 0
        arg_names -
tr_entries 0
tr_langs 0
tr_source lang #1 code="en" @1:8
tr_languages 2
  ref #1
  lang code="fi" @2:11
)");
    EXPECT_EQ(section(out, "tr_kentries 0", "style_rules 0"), R"(tr_kentries 0
tr_catalog catalog file="t.vesk" file_hash=42 cat_mask=34
  langs 1
    lang code="en" sorted=0
  keys 1
    key name="a.b" hash=7 plural=1 in_region=0 @5:1
      texts 6
        ktext pat=- mask=0 types="........" printf=0 @-:0:0
        ktext pat="one" mask=1 types="d......." printf=1 @5:9
        ktext pat=- mask=0 types="........" printf=0 @-:0:0
        ktext pat=- mask=0 types="........" printf=0 @-:0:0
        ktext pat=- mask=0 types="........" printf=0 @-:0:0
        ktext pat=- mask=0 types="........" printf=0 @-:0:0
tr_files 1
  file path="tr/en.json"
)");
}

// Machine-code functions, optional operand fields, operand cap, match arm names.
TEST(AstDumpFull, MachineCodeAndMatchArms) {
    Tree t;
    const char *p = "a.vesk";
    t.m->path = p;
    t.m->profile = PROFILE_T1;

    AstFn *f = t.make<AstFn>();
    f->pos = vesk_src_pos(t.arena, p, 1, 1);
    Tree::set(f->name, f->name_len, "k");
    f->asm_ = 1;
    // Both bits together print as "asm_bodies 3" and bring in the second instruction list.
    f->asm_bodies = kAsmBodyX64 | kAsmBodyA64;
    AstAsmInstr *x = t.make<AstAsmInstr>();
    Tree::set(x->mnemonic, x->mnemonic_len, "ret");
    x->pos = vesk_src_pos(t.arena, p, 2, 3);
    f->asm_instrs = x;
    f->asm_instr_count = 1;
    AstAsmInstr *a = t.make<AstAsmInstr>();
    Tree::set(a->mnemonic, a->mnemonic_len, "ldr");
    a->pos = vesk_src_pos(t.arena, p, 4, 3);
    a->op_count = 9;  // more than the 8 slots: 8 are printed
    // Fills each slot and gives it its own column, so operand i sits at 4:(7 + i) and a mixed-up
    // order would show.
    for (u32 i = 0; i < kAsmMaxOperands; i++) {
        a->ops[i].kind = ASM_OP_NAME;
        Tree::set(a->ops[i].name, a->ops[i].name_len, "x0");
        a->ops[i].pos = vesk_src_pos(t.arena, p, 4, 7 + i);
    }
    // Turns slot 1 from a plain name into a memory operand but keeps its position, hence @4:8. Its
    // index, ext, amount and writeback fields print, while the plain name operand before it leaves
    // them out.
    AstAsmOperand &mem = a->ops[1];
    mem.kind = ASM_OP_MEM;
    Tree::set(mem.name, mem.name_len, "x1");
    Tree::set(mem.index, mem.index_len, "x2");
    Tree::set(mem.ext, mem.ext_len, "lsl");
    mem.amount = 3;
    // Zero is a possible amount, so a separate flag says whether one was given.
    mem.has_amount = 1;
    mem.writeback = 1;
    mem.imm = -8;
    f->a64_instrs = a;
    f->a64_instr_count = 1;
    t.m->functions = f;

    std::string out = dump(t.m);
    std::string fn = section(out, "functions 1", "components 0");
    // The searched text ends after the second operand, so the cap on the count is proved by "ops
    // 8" alone.
    EXPECT_NE(fn.find("\n    asm_instrs 1\n      instr mnemonic=\"ret\" @2:3\n        ops 0\n"
                      "    asm_bodies 3\n    a64_instrs 1\n      instr mnemonic=\"ldr\" @4:3\n"
                      "        ops 8\n          op kind=name name=\"x0\" imm=0 @4:7\n"
                      "          op kind=mem name=\"x1\" imm=-8 index=\"x2\" ext=\"lsl\" amount=3 "
                      "writeback=1 @4:8\n"),
              std::string::npos)
        << fn;

    // Only the AArch64 bit prints the extra line; the x86-64 list always prints.
    f->asm_bodies = kAsmBodyX64;
    // The second list is still attached to f; the mask alone decides whether it is printed.
    out = dump(t.m);
    EXPECT_EQ(out.find("asm_bodies"), std::string::npos);
    EXPECT_EQ(out.find("a64_instrs"), std::string::npos);

    // A name of "_" prints as absent but a type of "_" prints as written. Empty and null texts
    // both print as - here, unlike the function symbol earlier.
    struct Case {
        const char *type, *name, *shown;
    } cases[] = {
        {"_", "_", "type=\"_\" name=-"},
        {"Shape", "Circle", "type=\"Shape\" name=\"Circle\""},
        {"", "Circle", "type=- name=\"Circle\""},
        {nullptr, nullptr, "type=- name=-"},
        {"Shape", "", "type=\"Shape\" name=-"},
    };
    for (const Case &c : cases) {
        Tree u;
        u.m->path = p;
        AstFn *g = u.make<AstFn>();
        AstStmt *m = u.stmt(STMT_MATCH, vesk_src_pos(u.arena, p, 1, 1));
        AstMatchArm *arm = u.make<AstMatchArm>();
        AstPattern *pat = u.make<AstPattern>();
        // A null text is skipped because set() would pass it to strlen. The arm and its pattern
        // get the same texts, since both must follow the same rule.
        if (c.type) Tree::set(arm->type, arm->type_len, c.type), Tree::set(pat->type, pat->type_len, c.type);
        if (c.name) Tree::set(arm->name, arm->name_len, c.name), Tree::set(pat->name, pat->name_len, c.name);
        arm->pats = pat;
        arm->pat_count = 1;
        m->match.arms = arm;
        m->match.arm_count = 1;
        g->body = m;
        u.m->functions = g;
        std::string o = dump(u.m);
        // The trailing newline proves that an arm line ends without a position, while a pattern
        // line carries one.
        EXPECT_NE(o.find(std::string("arm ") + c.shown + " ignore_rest=0\n"), std::string::npos) << o;
        EXPECT_NE(o.find(std::string("pat ") + c.shown + " braces=0 @-:0:0\n"), std::string::npos) << o;
    }
}

// Statement and type children in order, an emit of kind link, a context's statement reference,
// a type's compile-time list loop with its absent arrays.
TEST(AstDumpFull, StatementsAndTypes) {
    Tree t;
    const char *p = "s.vesk";
    t.m->path = p;
    auto at = [&](u32 line, u32 col) { return vesk_src_pos(t.arena, p, line, col); };

    AstStmt *iff = t.stmt(STMT_IF, at(2, 3));
    iff->if_.comptime = 1;
    iff->if_.cond = t.expr(EXPR_BOOL, at(2, 6));
    iff->if_.cond->bool_lit.value = 1;
    iff->if_.then = t.stmt(STMT_BLOCK, at(2, 11));
    AstStmt *emit = t.stmt(STMT_EMIT, at(3, 5));
    emit->emit = t.make<AstEmitStmt>();
    emit->emit->kind = EMIT_LINK;
    Tree::set(emit->emit->lib, emit->emit->lib_len, "m");
    AstEmitCtx *ctx = t.make<AstEmitCtx>();
    ctx->kind = EMIT_CTX_IF;
    // -1 stands for no enclosing context.
    ctx->parent = -1;
    // Points back up to the if statement that contains this emit. The dump must print it as
    // node=#0; following it as a child would never end.
    ctx->node = iff;
    emit->emit->ctxs = ctx;
    emit->emit->ctx_count = 1;
    iff->if_.then->block.stmts = emit;

    AstStmt *var = t.stmt(STMT_VAR, at(5, 3));
    Tree::set(var->var.name, var->var.name_len, "v");
    // With no init expression set, this flag is what tells a deliberately uninitialised variable
    // apart; the init line prints - regardless.
    var->var.uninitialized = 1;
    TypeRef *fp = t.make<TypeRef>();
    fp->kind = TYPE_FNPTR;
    fp->pos = at(5, 10);
    fp->fnptr.extern_ = 1;
    TypeRef *ptr = t.make<TypeRef>();
    ptr->kind = TYPE_PTR;
    ptr->pos = at(5, 20);
    ptr->ptr.const_ = 1;
    ptr->ptr.inner = t.make<TypeRef>();
    ptr->ptr.inner->kind = TYPE_PRIM;
    ptr->ptr.inner->pos = at(5, 21);
    ptr->ptr.inner->prim.prim = TOK_KW_U8;
    fp->fnptr.params = t.ptrs({ptr});
    fp->fnptr.param_count = 1;
    AstListFor *lf = t.make<AstListFor>();
    Tree::set(lf->var, lf->var_len, "T");
    lf->iterable = t.ident("ts", at(5, 30));
    lf->count = 2;  // no array set: both print absent
    fp->list_for = lf;
    var->var.type = fp;
    // Links the variable after the if in the same block, so the block counts 2 statements, while
    // the emit belongs to the nested then block.
    iff->next = var;

    AstFn *g = t.make<AstFn>();
    g->body = t.stmt(STMT_BLOCK, at(1, 10));
    g->body->block.stmts = iff;
    t.m->functions = g;

    // The markers include their indentation because section() compares whole lines. Absent
    // children still print, as in "else -" and "ct_for -", so a node's layout stays the same
    // whether or not they are set.
    EXPECT_EQ(section(dump(t.m), "    body block @1:10", "    asm_instrs 0"), R"(    body block @1:10
      stmts 2
        if #0 comptime=1 @2:3
          cond bool value=1 @2:6
          then block @2:11
            stmts 1
              emit kind=link pub=0 pub_splice=0 lib="m" @3:5
                test_name -
                splices 0
                ctxs 1
                  ctx kind=if parent=-1 branch=0 node=#0
          else -
        var name="v" uninitialized=1 shared=0 @5:3
          type fnptr extern=1 t0_string=0 @5:10
            params 1
              ptr const=1 non_null=0 volatile=0 t0_string=0 @5:20
                inner prim prim=KW_U8 t0_string=0 @5:21
                  ct_for -
                ct_for -
            ret -
            ct_for list_for var="T" idx=- count=2
              iterable ident name="ts" @5:30
              params -
              types -
          init -
)");
}

// Seventeen significant digits are enough to read back any double exactly. The sign of zero is
// kept and that of NaN is dropped, because -NAN may or may not show a minus depending on the
// platform's printf.
TEST(AstDumpFull, FloatValues) {
    struct Case {
        f64 value;
        const char *shown;
    } cases[] = {
        {0.1, "0.10000000000000001"},
        {1e21, "1e+21"},
        {123456, "123456"},
        {2.5e-7, "2.4999999999999999e-07"},
        {-0.0, "-0"},
        {INFINITY, "inf"},
        {-INFINITY, "-inf"},
        {-NAN, "nan"},
        {5e-324, "4.9406564584124654e-324"},
    };
    for (const Case &c : cases) {
        Tree t;
        t.m->path = "f.vesk";
        AstConst *k = t.make<AstConst>();
        k->init = t.expr(EXPR_FLOAT, vesk_src_pos(t.arena, "f.vesk", 1, 1));
        k->init->float_lit.value = c.value;
        t.m->consts = k;
        std::string out = dump(t.m);
        EXPECT_NE(out.find(std::string("init float text=- value=") + c.shown + " @1:1\n"),
                  std::string::npos)
            << c.shown << "\n"
            << out;
    }
}

TEST(AstDumpFull, TranslationTableNames) {
    // Builds a translation use on the stack from plain lists. The arrays hold 8 entries, so a case
    // may pass at most 8 pieces and 8 names, and the pieces must number one more than the names.
    auto name_of = [](std::initializer_list<const char *> segs,
                      std::initializer_list<const char *> names) {
        const char *s[8], *n[8];
        u32 sl[8], nl[8], i = 0;
        for (const char *x : segs) s[i] = x, sl[i] = u32(strlen(x)), i++;
        i = 0;
        for (const char *x : names) n[i] = x, nl[i] = u32(strlen(x)), i++;
        AstTrUse use{};
        use.text.segs = s;
        use.text.seg_lens = sl;
        use.text.names = n;
        use.text.name_lens = nl;
        use.text.count = u32(names.size());
        char buf[kTrTableNameSize];
        // The name is written while the local arrays are still alive and returned as a string
        // copy, so nothing refers to them afterwards.
        vesk_tr_table_name(&use, buf);
        return std::string(buf);
    };
    // FNV-1a 64 of nothing is its offset basis; of "a" the published test value.
    EXPECT_EQ(name_of({""}, {}), "__tr_cbf29ce484222325");
    // The name is the prefix __tr_ followed by the hash as 16 hex digits. Known hash values pin
    // the algorithm down, so changing it changes generated names and fails here.
    EXPECT_EQ(name_of({"a"}, {}), "__tr_af63dc4c8601ec8c");
    // Each call fills its own arrays, so equal names show that the content is hashed and not the
    // addresses.
    EXPECT_EQ(name_of({"hi ", "!"}, {"who"}), name_of({"hi ", "!"}, {"who"}));
    // A brace written in a piece never reads as a placeholder.
    EXPECT_NE(name_of({"a{x}"}, {}), name_of({"a", ""}, {"x"}));
    // Renaming a placeholder must give another table name, even though the surrounding pieces are
    // equal.
    EXPECT_NE(name_of({"hi ", "!"}, {"who"}), name_of({"hi ", "!"}, {"whom"}));
    // A count of 0 normally implies one piece, but here the arrays are null. The result must equal
    // that of a single empty piece, without reading through the null pointers.
    AstTrUse empty{};
    char buf[kTrTableNameSize];
    vesk_tr_table_name(&empty, buf);
    EXPECT_STREQ(buf, "__tr_cbf29ce484222325");
}

// A tree far deeper than any machine stack would allow a recursive walk: 200 000 nested
// negations. The output is quadratic in the depth (its indentation), so it goes to a sink.
TEST(AstDumpFull, DeepTreeDoesNotOverflowTheStack) {
    Tree t;
    const char *p = "deep.vesk";
    t.m->path = p;
    const u32 depth = 200000;
    // Built from the inside out: the name sits at column depth + 1 and each wrapping step moves
    // one column left, so the outermost minus ends at column 1.
    AstExpr *e = t.ident("x", vesk_src_pos(t.arena, p, 1, depth + 1));
    for (u32 i = 0; i < depth; i++) {
        AstExpr *u = t.expr(EXPR_UNARY, vesk_src_pos(t.arena, p, 1, depth - i));
        u->unary.op = TOK_MINUS;
        u->unary.operand = e;
        e = u;
    }
    AstConst *c = t.make<AstConst>();
    c->init = e;
    t.m->consts = c;
    ASSERT_FALSE(vesk_arena_out_of_memory(t.arena));

#ifdef _WIN32
    // The null device has a different name on Windows.
    FILE *sink = fopen("NUL", "wb");
#else
    FILE *sink = fopen("/dev/null", "wb");
#endif
    ASSERT_NE(sink, nullptr);
    // Static, so the 1 MiB takes no stack and stays valid until the stream is closed. setvbuf has
    // to come before the first write to the stream.
    static char buffer[1 << 20];
    setvbuf(sink, buffer, _IOFBF, sizeof buffer);
    vesk_ast_dump_full(t.m, sink);
    // Must be read before fclose, after which the stream can no longer be used.
    EXPECT_EQ(ferror(sink), 0);
    fclose(sink);

    // The shape near the top, on a shallower copy written to a file.
    AstExpr *shallow = t.ident("x", vesk_src_pos(t.arena, p, 1, 3));
    for (u32 i = 0; i < 2; i++) {
        AstExpr *u = t.expr(EXPR_UNARY, vesk_src_pos(t.arena, p, 1, 2 - i));
        u->unary.op = TOK_MINUS;
        u->unary.operand = shallow;
        shallow = u;
    }
    // The same constant now points at the shallow tree, so the next dump prints two negations at
    // columns 1 and 2 and the name at column 3.
    c->init = shallow;
    EXPECT_EQ(section(dump(t.m), "consts 1", "globals 0"), R"(consts 1
  const name=- pub=0 in_style=0 comptime=0 setting=0 shader_of=- @-:0:0
    type -
    init unary op=MINUS @1:1
      operand unary op=MINUS @1:2
        operand ident name="x" @1:3
)");
}

}  // namespace
