/*
 * Checks the dump meant for people, which writes a tree back as source-like text. Most tests build
 * nodes by hand, because that allows missing children and unknown kinds; others run source through
 * the scanner and parser first. The helpers send one dump call to a scratch file and return what
 * it wrote, so comparisons are on exact text, spaces included. The final tests show that the text
 * does not depend on how deep a node lies and that very deep trees don't exhaust the stack.
 */
#include "front/ast_dump.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "front/arena.h"
#include "front/parser.h"
#include "scratch.h"

namespace {

// Everything one call writes.
std::string capture(const std::function<void(FILE *)> &write) {
    // If no scratch file can be opened, the callback is not run and the marker text makes the
    // comparison fail visibly.
    ScratchFile tmp;
    if (!tmp.f) return "<no scratch file>";
    write(tmp.f);
    return tmp.contents();
}

// Nodes built by hand, for shapes the parser does not make.
struct Tree {
    // Owns all nodes of a test; they go together when the Tree does. Fields a test leaves alone
    // are expected to be zero, which the dump treats as absent.
    Arena *arena = vesk_arena_create(0);
    ~Tree() { vesk_arena_destroy(arena); }
    template <typename T>
    T *make() {
        return vesk_arena_new<T>(arena);
    }
    AstExpr *expr(u32 kind) {
        AstExpr *e = make<AstExpr>();
        e->kind = kind;
        return e;
    }
    AstExpr *ident(const char *name) {
        AstExpr *e = expr(EXPR_IDENT);
        e->ident.name = name;
        e->ident.name_len = u32(std::strlen(name));
        return e;
    }
    AstExpr *int_lit(i64 v) {
        AstExpr *e = expr(EXPR_INT);
        e->int_lit.value = v;
        return e;
    }
    // Takes an explicit length so a text may contain zero bytes, which strlen would cut short.
    AstExpr *str(const char *s, u32 n) {
        AstExpr *e = expr(EXPR_STRING);
        e->string_lit.text = s;
        e->string_lit.text_len = n;
        return e;
    }
    TypeRef *type(u32 kind) {
        TypeRef *t = make<TypeRef>();
        t->kind = kind;
        return t;
    }
    TypeRef *prim(u32 token) {
        TypeRef *t = type(TYPE_PRIM);
        t->prim.prim = token;
        return t;
    }
    AstStmt *stmt(u32 kind) {
        AstStmt *s = make<AstStmt>();
        s->kind = kind;
        return s;
    }
    // The list's own storage is temporary, so the pointers are copied into the arena. Calls that
    // include nullptr must name T, as in ptrs<AstExpr>, because it can't be deduced from a null
    // pointer.
    template <typename T>
    T **ptrs(std::initializer_list<T *> items) {
        T **a = vesk_arena_new_array<T *>(arena, items.size());
        u32 i = 0;
        for (T *p : items) a[i++] = p;
        return a;
    }
};

std::string expr_text(const AstExpr *e) { return capture([&](FILE *f) { vesk_ast_dump_expr(e, f, 0); }); }
std::string type_text(const TypeRef *t) { return capture([&](FILE *f) { vesk_ast_dump_type(t, f); }); }
// With indent_first false, the first statement starts where the caller left off, and only the
// following ones get their indentation.
std::string stmts_text(const AstStmt *s, u32 depth, bool indent_first) {
    return capture([&](FILE *f) { dump_stmts(s, f, depth, indent_first); });
}

TEST(ReadableDump, OperatorTexts) {
    // One slot for each token type, left null where the token is no operator.
    const char *want[kTokenTypeCount] = {};
    struct {
        u32 type;
        const char *text;
    } known[] = {
        {TOK_DOTDOT, ".."},  {TOK_DOTDOTEQ, "..="}, {TOK_QUESTION, "?"},  {TOK_BANG, "!"},     {TOK_PLUS, "+"},
        {TOK_MINUS, "-"},    {TOK_STAR, "*"},       {TOK_SLASH, "/"},     {TOK_PERCENT, "%"},  {TOK_AMP, "&"},
        {TOK_PIPE, "|"},     {TOK_CARET, "^"},      {TOK_TILDE, "~"},     {TOK_LT, "<"},       {TOK_GT, ">"},
        {TOK_EQ, "="},       {TOK_EQEQ, "=="},      {TOK_BANGEQ, "!="},   {TOK_LTEQ, "<="},    {TOK_GTEQ, ">="},
        {TOK_LTLT, "<<"},    {TOK_GTGT, ">>"},      {TOK_AMPAMP, "&&"},   {TOK_PIPEPIPE, "||"}, {TOK_PIPEGT, "|>"},
        {TOK_PLUSEQ, "+="},  {TOK_MINUSEQ, "-="},   {TOK_STAREQ, "*="},   {TOK_SLASHEQ, "/="}, {TOK_PERCENTEQ, "%="},
        {TOK_AMPEQ, "&="},   {TOK_PIPEEQ, "|="},    {TOK_CARETEQ, "^="},  {TOK_LTLTEQ, "<<="}, {TOK_GTGTEQ, ">>="},
    };
    for (const auto &k : known) want[k.type] = k.text;
    // Walks all token types rather than just the known ones, so a token that wrongly gains a text
    // fails as well as one that loses it.
    for (u32 t = 0; t < kTokenTypeCount; t++) EXPECT_STREQ(op_str(t), want[t] ? want[t] : "?op") << t;
    EXPECT_STREQ(op_str(1000), "?op");
}

TEST(ReadableDump, Placeholders) {
    // The answer to null depends on the entry point: a module and an expression print a marker, a
    // type reads as void, and a statement list or function prints nothing.
    EXPECT_EQ(capture([](FILE *f) { vesk_ast_dump(nullptr, f); }), "<null module>\n");
    EXPECT_EQ(expr_text(nullptr), "<null>");
    EXPECT_EQ(type_text(nullptr), "void");
    EXPECT_EQ(stmts_text(nullptr, 2, true), "");
    EXPECT_EQ(capture([](FILE *f) { vesk_ast_dump_fn(nullptr, f, 0); }), "");
    // A module without declarations prints its profile alone.
    Tree t;
    AstModule *m = t.make<AstModule>();
    m->profile = PROFILE_T0;
    EXPECT_EQ(capture([&](FILE *f) { vesk_ast_dump(m, f); }), "@profile(t0);\n\n");
}

TEST(ReadableDump, Expressions) {
    Tree t;
    auto bin = [&](u32 op, AstExpr *l, AstExpr *r) {
        AstExpr *e = t.expr(EXPR_BINARY);
        e->binary.op = op;
        e->binary.left = l;
        e->binary.right = r;
        return e;
    };
    auto un = [&](u32 op, AstExpr *operand) {
        AstExpr *e = t.expr(EXPR_UNARY);
        e->unary.op = op;
        e->unary.operand = operand;
        return e;
    };
    // Parentheses go round each binary and unary node, so grouping is visible without knowing
    // precedence.
    EXPECT_EQ(expr_text(bin(TOK_PLUS, t.ident("a"), bin(TOK_STAR, t.ident("b"), t.ident("c")))), "(a + (b * c))");
    EXPECT_EQ(expr_text(un(TOK_MINUS, t.ident("x"))), "(-x)");
    EXPECT_EQ(expr_text(un(TOK_BANG, nullptr)), "(!<null>)");
    // A missing binary operand is dropped along with its space, whereas a missing unary operand
    // prints <null>.
    EXPECT_EQ(expr_text(bin(TOK_PLUS, nullptr, t.ident("b"))), "(+ b)");
    EXPECT_EQ(expr_text(bin(TOK_PLUS, t.ident("a"), nullptr)), "(a +)");
    // The arrow has no entry in the operator table, so it falls back to ?op.
    EXPECT_EQ(expr_text(bin(TOK_ARROW, t.ident("a"), t.ident("b"))), "(a ?op b)");

    // The zero byte is written as the two characters \0, so the text after it is not lost.
    EXPECT_EQ(expr_text(t.str("a\0b", 3)), "\"a\\0b\"");
    EXPECT_EQ(expr_text(t.str("tab\there \"q\"\n", 13)), "\"tab\there \"q\"\n\"");  // nothing else escaped
    AstExpr *interp = t.expr(EXPR_INTERP);
    // String parts are written straight into the quotes and other parts go in braces. The four
    // parts cover plain text, a name, a lone zero byte and a null part, which prints as {<null>}.
    interp->interp.parts = t.ptrs<AstExpr>({t.str("x=", 2), t.ident("x"), t.str("\0", 1), nullptr});
    interp->interp.part_count = 4;
    EXPECT_EQ(expr_text(interp), "\"x={x}\\0{<null>}\"");

    AstExpr *color = t.expr(EXPR_COLOR);
    // Padded to six hex digits, so 255 gives #0000ff.
    color->color_lit.value = 255;
    EXPECT_EQ(expr_text(color), "#0000ff");
    AstExpr *fl = t.expr(EXPR_FLOAT);
    fl->float_lit.value = 0.1;
    EXPECT_EQ(expr_text(fl), "0.1");
    // Six significant digits are kept, so 1234567 becomes 1.23457e+06 and can't be read back
    // exactly.
    fl->float_lit.value = 1234567.0;
    EXPECT_EQ(expr_text(fl), "1.23457e+06");
    // Written as a subtraction because the literal 9223372036854775808 does not fit in a signed
    // 64-bit integer.
    EXPECT_EQ(expr_text(t.int_lit(-9223372036854775807LL - 1)), "-9223372036854775808");
    EXPECT_EQ(expr_text(t.expr(EXPR_ERROR)), "<error>");
    EXPECT_EQ(expr_text(t.expr(EXPR_NULL)), "null");

    AstExpr *call = t.expr(EXPR_CALL);
    call->call.callee = t.ident("f");
    call->call.args = t.ptrs<AstExpr>({t.int_lit(1), t.int_lit(2)});
    call->call.arg_count = 2;
    EXPECT_EQ(expr_text(call), "f(1, 2)");
    // A null entry marks a positional argument. Without the array, as in the check just above, all
    // arguments are positional.
    const char *names[2] = {nullptr, "n"};
    u32 lens[2] = {0, 1};
    call->call.arg_names = names;
    call->call.arg_name_lens = lens;
    EXPECT_EQ(expr_text(call), "f(1, n: 2)");

    // A first field without a value is the variant name and moves in front of the braces: Shape.A
    // { x: 3 }. The fields after it print inside.
    AstFieldInit fields[2] = {{"A", 1, nullptr}, {"x", 1, t.int_lit(3)}};
    AstExpr *lit = t.expr(EXPR_STRUCT_LIT);
    lit->struct_lit.type = "Shape";
    lit->struct_lit.type_len = 5;
    lit->struct_lit.fields = fields;
    lit->struct_lit.field_count = 2;
    EXPECT_EQ(expr_text(lit), "Shape.A { x: 3 }");
    // With the variant as the only field, the braces stay and enclose two spaces.
    lit->struct_lit.field_count = 1;
    EXPECT_EQ(expr_text(lit), "Shape.A {  }");

    AstExpr *disp = t.expr(EXPR_DISPATCH);
    disp->dispatch.object = t.ident("w");
    disp->dispatch.method = "paint";
    disp->dispatch.method_len = 5;
    EXPECT_EQ(expr_text(disp), "w.paint()");
    AstExpr *async = t.expr(EXPR_ASYNC_CALL);
    // Reuses the call from above, names included, so the bindings simply follow f(1, n: 2).
    async->async_call.call = call;
    AstAsyncBinding b[1] = {{SrcPos{}, "on_done", 7, t.ident("h")}};
    async->async_call.bindings = b;
    async->async_call.binding_count = 1;
    EXPECT_EQ(expr_text(async), "f(1, n: 2) { on_done: h }");
    AstExpr *ret = t.expr(EXPR_OR_RETURN);
    ret->or_return.expr = t.ident("r");
    EXPECT_EQ(expr_text(ret), "r or return");
    AstExpr *builtin = t.expr(EXPR_BUILTIN);
    builtin->builtin.name = "sizeof";
    builtin->builtin.name_len = 6;
    // Arguments of a builtin are not spelled out; one argument still prints as (...).
    builtin->builtin.args = t.ptrs<AstExpr>({t.ident("T")});
    builtin->builtin.arg_count = 1;
    EXPECT_EQ(expr_text(builtin), "@sizeof(...)");
    EXPECT_EQ(expr_text(t.expr(kAstExprKindCount)), "");  // a kind it does not know prints nothing
}

TEST(ReadableDump, Types) {
    Tree t;
    EXPECT_EQ(type_text(t.prim(TOK_KW_COLOR)), "color");
    EXPECT_EQ(type_text(t.prim(TOK_KW_ANY)), "any");
    // A token that names no primitive type prints a marker instead of failing.
    EXPECT_EQ(type_text(t.prim(TOK_IDENT)), "?prim");
    TypeRef *ptr = t.type(TYPE_PTR);
    ptr->ptr.const_ = 1;
    ptr->ptr.volatile_ = 1;
    EXPECT_EQ(type_text(ptr), "*const volatile void");  // a null pointee is void
    TypeRef *arr = t.type(TYPE_ARRAY);
    arr->array.elem = t.prim(TOK_KW_U8);
    // No length was set, which prints as _.
    EXPECT_EQ(type_text(arr), "[_]u8");
    TypeRef *fn = t.type(TYPE_FNPTR);
    fn->fnptr.params = t.ptrs<TypeRef>({t.prim(TOK_KW_I32), nullptr});
    fn->fnptr.param_count = 2;
    // A null parameter reads as void, but a null return type drops the arrow altogether.
    EXPECT_EQ(type_text(fn), "fn(i32, void)");
    fn->fnptr.extern_ = 1;
    fn->fnptr.ret = t.prim(TOK_KW_BOOL);
    EXPECT_EQ(type_text(fn), "extern fn(i32, void) -> bool");
    TypeRef *comp = t.type(TYPE_COMPONENT_TYPE);
    comp->component_type = t.make<AstComponentType>();
    // No dispatch array is set: the printed text needs the count alone.
    comp->component_type->dispatch_count = 2;
    EXPECT_EQ(type_text(comp), "*component[2 dispatches]");
    TypeRef *ev = t.type(TYPE_EVENT_TYPE);
    ev->event_type.params = t.ptrs<TypeRef>({t.prim(TOK_KW_I32), t.prim(TOK_KW_STRING)});
    ev->event_type.param_count = 2;
    EXPECT_EQ(type_text(ev), "event(i32, string)");
    TypeRef *fal = t.type(TYPE_FALLIBLE);
    fal->fallible.ok = t.prim(TOK_KW_I32);
    // The error side is null and so reads as void.
    EXPECT_EQ(type_text(fal), "i32 or void");
    EXPECT_EQ(type_text(t.type(kTypeRefKindCount)), "");
}

TEST(ReadableDump, Statements) {
    Tree t;
    AstStmt *assign = t.stmt(STMT_ASSIGN);
    assign->assign.target = t.ident("x");
    assign->assign.op = TOK_PLUSEQ;
    assign->assign.value = t.int_lit(1);
    EXPECT_EQ(stmts_text(assign, 0, true), "x += 1;\n");
    // A deferred statement goes on the same line; a labelled yield names its label.
    AstStmt *defer = t.stmt(STMT_DEFER);
    // The deferred statement must not bring its own indentation, or it would leave a gap after the
    // keyword.
    defer->defer.stmt = assign;
    AstStmt *yield = t.stmt(STMT_YIELD);
    yield->yield.label = "next";
    yield->yield.label_len = 4;
    defer->next = yield;
    AstStmt *emit = t.stmt(STMT_EMIT);
    yield->next = emit;
    AstStmt *vesk = t.stmt(STMT_VESK_BLOCK);
    emit->next = vesk;
    vesk->next = t.stmt(kAstStmtKindCount);  // unknown: nothing
    // At depth 1 without a first indent, "defer" starts at column 0 and the rest are indented by
    // two spaces. The unknown last statement still gets its indentation but no text or newline, so
    // the output ends in two spaces.
    EXPECT_EQ(stmts_text(defer, 1, false), "defer x += 1;\n  yield @label(next);\n  @emit ...;\n  @vesk { ... }\n  ");
    EXPECT_EQ(capture([&](FILE *f) { vesk_ast_dump_stmt(assign, f, 2); }), "    x += 1;\n");
}

TEST(ReadableDump, ParsedModule) {
    Arena *arena = vesk_arena_create(0);
    // The size passed on excludes the literal's closing zero byte.
    const char src[] =
        "fn f();\n"
        "fn g() -> i32 { return 0; }\n"
        "enum E { A, B, C }\n"
        "enum F { X = 5, Y }\n"
        "fn h(x: i32) { if (x) { x += 1; } else if (x) { return; } }\n";
    Scanner *s = vesk_scanner_create(arena, src, sizeof src - 1, "d.vesk");
    AstModule *m = vesk_parse(arena, s, nullptr, nullptr);
    ASSERT_NE(m, nullptr);
    // Declarations are grouped by kind, so both enums precede f although f comes first in the
    // source. A value is shown where it was written or isn't 0: A stays bare, B is 1, and Y
    // follows X = 5 as 6. A body prints its own block inside the function's braces, and else-if
    // becomes an if nested in the else.
    EXPECT_EQ(capture([&](FILE *f) { vesk_ast_dump(m, f); }),
              "@profile(t2);\n\n"
              "enum E {\n  A,\n  B = 1,\n  C = 2,\n}\n\n"
              "enum F {\n  X = 5,\n  Y = 6,\n}\n\n"
              "fn f();\n\n"
              "fn g() -> i32 {\n  {\n    return 0;\n  }\n}\n\n"
              "fn h(x: i32) {\n  {\n    if x {\n      {\n        x += 1;\n      }\n    } else {\n"
              "      if x {\n        {\n          return;\n        }\n      }\n    }\n  }\n}\n\n");
    vesk_arena_destroy(arena);
}

// Nodes near the top are written by calls and deeper ones from the task stack: the text is the
// same whichever way, at every depth around the switch.
TEST(ReadableDump, DepthDoesNotChangeTheText) {
    Tree t;
    // Trying each depth from 1 to 80 avoids tying the test to the exact depth at which the writer
    // switches over.
    for (int depth = 1; depth <= 80; depth++) {
        // a + (-(b + (-(... x)))), with a block of as many nested blocks for statements.
        AstExpr *e = t.ident("x");
        std::string want = "x";
        for (int i = 0; i < depth; i++) {
            // Each round adds two levels, a negation inside an addition. Round 0 gives (b + (-x))
            // and round 1 gives (a + (-(b + (-x)))).
            AstExpr *u = t.expr(EXPR_UNARY);
            u->unary.op = TOK_MINUS;
            u->unary.operand = e;
            AstExpr *b = t.expr(EXPR_BINARY);
            b->binary.op = TOK_PLUS;
            b->binary.left = t.ident(i % 2 ? "a" : "b");
            b->binary.right = u;
            e = b;
            want = std::string("(") + (i % 2 ? "a" : "b") + " + (-" + want + "))";
        }
        EXPECT_EQ(expr_text(e), want) << depth;
        AstStmt *s = t.stmt(STMT_BREAK);
        std::string inner = "break;\n";
        for (int i = 0; i < depth; i++) {
            AstStmt *b = t.stmt(STMT_BLOCK);
            AstStmt *after = t.stmt(STMT_CONTINUE);
            // Each nested statement gets a continue after it, so the writer must come back to the
            // right indentation when a block closes. The outermost block gets none, which is why
            // the expected text omits it when i is 0.
            s->next = after;
            b->block.stmts = s;
            s = b;
        }
        std::string text = stmts_text(s, 0, true);
        // Built from the innermost pair outwards. For depth 1 the start is "break;\n
        // continue;\n", and the loop wraps it into "{\n  break;\n  continue;\n}\n".
        std::string expect = "break;\n" + std::string(2 * depth, ' ') + "continue;\n";
        for (int i = depth - 1; i >= 0; i--)
            expect = "{\n" + std::string(2 * (i + 1), ' ') + expect + std::string(2 * i, ' ') + "}\n" +
                     (i ? std::string(2 * i, ' ') + "continue;\n" : "");
        EXPECT_EQ(text, expect) << depth;
    }
}

// However deep a tree is, the dump walks it without the machine stack.
TEST(ReadableDump, DeepTrees) {
    Tree t;
    const int n = 200000;  // far past what recursion on an 8 MiB stack survives
    AstExpr *e = t.ident("x");
    for (int i = 0; i < n; i++) {
        AstExpr *u = t.expr(EXPR_UNARY);
        u->unary.op = TOK_MINUS;
        u->unary.operand = e;
        e = u;
    }
    std::string text = expr_text(e);
    // Each negation adds three characters, "(-" and ")", and the name adds one: 600001 in all.
    EXPECT_EQ(text.size(), size_t(3 * n + 1));
    EXPECT_EQ(text.substr(0, 4), "(-(-");
    // Blocks inside blocks, each on its own lines and indented (the text grows with the square
    // of the depth, so this one stays shallower).
    AstStmt *s = t.stmt(STMT_BREAK);
    // At 3000 levels the indentation alone is already about 18 million characters.
    const int depth = 3000;
    for (int i = 0; i < depth; i++) {
        AstStmt *b = t.stmt(STMT_BLOCK);
        b->block.stmts = s;
        s = b;
    }
    text = stmts_text(s, 0, true);
    EXPECT_EQ(text.substr(0, 4), "{\n  ");
    EXPECT_NE(text.find(std::string(2 * depth, ' ') + "break;\n"), std::string::npos);
    // A long left-leaning chain the parser builds without recursion.
    Arena *arena = vesk_arena_create(0);
    // Addition groups to the left, so the depth lies in the left operands: ((x + x) + x) and so
    // on, 200000 deep. The negations above went down a single operand, so this covers a different
    // path.
    std::string src = "const c = x";
    for (int i = 0; i < 200000; i++) src += " + x";
    src += ";";
    Scanner *sc = vesk_scanner_create(arena, src.data(), src.size(), "d.vesk");
    AstModule *m = vesk_parse(arena, sc, nullptr, nullptr);
    ASSERT_NE(m, nullptr);
    text = capture([&](FILE *f) { vesk_ast_dump(m, f); });
    // Looks at both ends of the text only: the outermost groups open right after the equals sign,
    // and the last addition closes just before the semicolon.
    EXPECT_EQ(text.substr(0, 27), "@profile(t2);\n\nconst c = ((");
    EXPECT_EQ(text.substr(text.size() - 9), ") + x);\n\n");
    EXPECT_EQ(std::count(text.begin(), text.end(), '('), 200000 + 1);  // and the profile's
    vesk_arena_destroy(arena);
}

}  // namespace
