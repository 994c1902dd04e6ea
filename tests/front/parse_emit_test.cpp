/*
 * Checks how `@emit` statements and the names inside them are parsed, and which message a
 * malformed form gives. Some tests start the parser on a short text and call one parsing helper
 * directly; others wrap statements in a `@vesk` block, parse a whole module and inspect the tree.
 * In a template a `$` piece becomes a numbered placeholder such as `${#0}`, an index into a splice
 * list that also records the enclosing comptime construct and branch; elsewhere it stays literal.
 * The tests share the fixture's parser `p` and its `diags`, so what they read there belongs to the
 * latest start or parse.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "front/parser.h"
#include "module_fixture.h"

namespace {

// Adds three shortcuts to the module fixture: two return `@emit` statements from a parsed block,
// and one reads a bare name without any module around it.
struct Templates : ModuleTextFixture {
    // The @emit statements of a module-level `@vesk { ... }` block that parses.
    std::vector<const AstStmt *> emits(const std::string &body) {
        std::vector<const AstStmt *> out;
        AstModule *m = parse_ok("@vesk {\n" + body + "\n}");
        // A module that fails to parse, has no block or has a block without a body gives an empty
        // list, so callers must check the size before indexing.
        if (!m || !m->vesk_blocks || !m->vesk_blocks->body) return out;
        // Walks only the top level of the first block. An `@emit` nested in an emitted function's
        // body is not collected; a test reaches it through that function's statements.
        for (const AstStmt *s = m->vesk_blocks->body->block.stmts; s; s = s->next)
            if (s->kind == STMT_EMIT) out.push_back(s);
        return out;
    }
    // Returns null both when parsing fails and when the block holds zero or several `@emit`
    // statements, so a non-null result also proves that the text was read as exactly one.
    const AstStmt *emit(const std::string &body) {
        std::vector<const AstStmt *> all = emits(body);
        return all.size() == 1 ? all[0] : nullptr;
    }
    // An emitted name read at the start of text, in or out of a template.
    std::string name(const std::string &text, bool in_template, u32 *splices = nullptr) {
        // The text is loaded first and the mode set afterwards, so the mode applies to this read.
        // Splice numbering begins again at `#0` with each call.
        start(text);
        p.in_template = in_template;
        u32 len = 0;
        const char *n = parse_emit_name_from(&p, nullptr, 0, &len);
        // The count is taken from the parser after the read, which lets a caller tell a literal
        // `$` (count 0) from a recorded splice.
        if (splices) *splices = p.splice_count;
        return text_of(n, len);
    }
};

// Inside `@vesk {` on the module's second line: "2:col message".
ErrorCase in_block(const std::string &stmt, const std::string &needle, const std::string &message) {
    // The column is the 1-based offset of the needle's first occurrence, so a needle needs enough
    // context to be unique. In `@emit @link(5);` the `5` is at offset 12, giving "2:13". A needle
    // that starts with a space points just past the preceding token, where a missing `;` is
    // reported. A needle that is not found wraps to column 0.
    return {"@vesk {\n" + stmt + "\n}", {"2:" + std::to_string(stmt.find(needle) + 1) + " " + message}};
}

TEST_F(Templates, NamesOutsideATemplateJoinLiterally) {
    u32 splices = 0;
    EXPECT_EQ(name("a$b", false, &splices), "a$b");
    EXPECT_EQ(splices, 0u);
    EXPECT_EQ(name("a${b + 1}c", false), "a${b + 1}c");
    // The space ends the name, and the `$` already read stays as its last character instead of
    // being dropped.
    EXPECT_EQ(name("a$ 5", false), "a$");
    EXPECT_EQ(name("$$x", false), "$$x");
    EXPECT_EQ(name("get_$i32", false), "get_$i32");
    // One identifier is its own source text; the next one, apart from it, is not part of it.
    start("plain rest");
    u32 len = 0;
    const char *n = parse_emit_name_from(&p, nullptr, 0, &len);
    // Compares addresses, not text: a lone identifier must point into the source buffer itself,
    // with no assembled copy.
    EXPECT_EQ(n, texts.back().data());
    EXPECT_EQ(len, 5u);
    // A prefix starts the name: the identifier just read before the '$'.
    start("pre_$x tail");
    // Moves past `pre_`, so the current token is the `$` and the identifier's text has to be
    // handed in as the prefix with its length, 4.
    advance(&p);
    n = parse_emit_name_from(&p, "pre_", 4, &len);
    EXPECT_EQ(text_of(n, len), "pre_$x");
    // An assembled name carries a zero byte after its last character, which is not counted in len.
    EXPECT_EQ(n[len], 0);
}

TEST_F(Templates, SplicesInNames) {
    u32 splices = 0;
    // The placeholder's number is the splice's index: `${#0}` refers to `p.splices[0]`, which
    // keeps the source text, position and parsed expression.
    EXPECT_EQ(name("get_$f", true, &splices), "get_${#0}");
    ASSERT_EQ(splices, 1u);
    EXPECT_EQ(text_of(p.splices[0].text, p.splices[0].text_len), "f");
    EXPECT_EQ(p.splices[0].pos.col, 5u);  // the '$'
    ASSERT_NE(p.splices[0].expr, nullptr);
    EXPECT_EQ(p.splices[0].expr->kind, u32(EXPR_IDENT));
    // The splice and its expression have separate positions: in `get_$f` the `$` is at column 5
    // and `f` at column 6.
    EXPECT_EQ(p.splices[0].expr->pos.col, 6u);
    // A context of -1 means that no comptime construct encloses the splice.
    EXPECT_EQ(p.splices[0].ctx, -1);
    EXPECT_EQ(p.splices[0].in_string, 0);
    EXPECT_EQ(name("$a$b_c", true, &splices), "${#0}${#1}");  // b_c is the second splice's name
    EXPECT_EQ(splices, 2u);
    EXPECT_EQ(name("x${ a + 1  }y", true, &splices), "x${#0}y");
    // The recorded text is trimmed: the blanks around `a + 1` inside the braces are not part of
    // it.
    EXPECT_EQ(text_of(p.splices[0].text, p.splices[0].text_len), "a + 1");
    EXPECT_EQ(p.splices[0].expr->kind, u32(EXPR_BINARY));
    EXPECT_EQ(name("$u8", true), "${#0}");  // a primitive type word is a name too
    // Splices take the current context and branch.
    start("$v");
    // Sets the template state by hand to stand for being inside context 3, branch 2, so the copy
    // into the splice can be checked without parsing nested constructs.
    p.in_template = 1;
    p.tpl_cur = 3;
    p.tpl_sub = 2;
    u32 len = 0;
    parse_emit_name_from(&p, nullptr, 0, &len);
    ASSERT_EQ(p.splice_count, 1u);
    EXPECT_EQ(p.splices[0].ctx, 3);
    EXPECT_EQ(p.splices[0].branch, 2u);
    // Keywords before ':' name fields by their own text.
    start("type: i32");
    const char *field = parse_emit_field_name(&p, &len);
    EXPECT_EQ(text_of(field, len), "type");
    // Reading the field name consumes the keyword alone and leaves the `:` as the current token
    // for the caller.
    EXPECT_EQ(p.tok.type, u32(TOK_COLON));
    start("}");
    p.in_template = 1;
    // With no name at hand the result is empty and the token is not consumed, so the caller still
    // sees the `}`.
    const char *none = parse_emit_name_from(&p, nullptr, 0, &len);
    EXPECT_EQ(text_of(none, len), "");
    EXPECT_EQ(p.tok.type, u32(TOK_RBRACE));
}

TEST_F(Templates, NamesHoldAtMost255Bytes) {
    // The limit applies to the assembled text, where `$x` counts as the five bytes of `${#0}` and
    // not the two bytes of source.
    std::string exact = repeat("a", 250) + "_$x";  // 251 + "${#0}" = 256 > 255
    std::string fits = repeat("a", 249) + "_$x";   // 255
    EXPECT_EQ(name(fits, true).size(), 255u);
    EXPECT_TRUE(diags.empty());
    // Going over the limit returns an empty name, reports one error at the name's start and sets
    // the parser's stop flag.
    EXPECT_EQ(name(exact, true), "");
    EXPECT_EQ(diags, std::vector<std::string>{"1:1 an emitted name is at most 255 bytes long"});
    EXPECT_EQ(p.stop, 1);
    // A single identifier is not assembled, so its length is not limited.
    EXPECT_EQ(name(repeat("b", 400), true).size(), 400u);
    // Also shows that the earlier length error does not linger: diagnostics start empty for each
    // new text.
    EXPECT_TRUE(diags.empty());
    // Outside a template the literal pieces count the same way.
    EXPECT_EQ(name(repeat("c", 254) + "$d", false), "");
    EXPECT_EQ(diags.size(), 1u);
}

TEST_F(Templates, ListHeads) {
    start("comptime for (x, i in xs) { a }");
    // Reads everything from `comptime` through the opening `{`, so the caller can go straight on
    // to the items.
    AstListFor *h = parse_list_for_head(&p);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(text_of(h->var, h->var_len), "x");
    EXPECT_EQ(text_of(h->idx, h->idx_len), "i");
    ASSERT_NE(h->iterable, nullptr);
    EXPECT_TRUE(diags.empty());
    EXPECT_EQ(text_of(p.tok.text, p.tok.len), "a");  // left at the first item
    start("comptime for (x in xs) { }");
    h = parse_list_for_head(&p);
    ASSERT_NE(h, nullptr);
    // Without a second variable the index name is null, which is how a reader of the head tells
    // the two forms apart.
    EXPECT_EQ(h->idx, nullptr);
    // Each source breaks the head one step later than the one before, so together the cases cover
    // each token the head requires.
    struct Case {
        const char *src;
        const char *want;
    } cases[] = {
        {"comptime x", "1:10 expected 'for' after 'comptime'"},
        {"comptime for x in xs) {", "1:14 expected '(' after 'for'"},
        {"comptime for (5 in xs) {", "1:15 expected loop variable"},
        {"comptime for (x, 5 in xs) {", "1:18 expected index variable"},
        {"comptime for (x on xs) {", "1:17 expected 'in'"},
        {"comptime for (x in xs] {", "1:22 expected ')'"},
        {"comptime for (x in xs) a", "1:24 expected '{'"},
    };
    for (const Case &c : cases) {
        start(c.src);
        parse_list_for_head(&p);
        // Comparing the whole list also proves that a broken head yields a single message, with no
        // follow-up errors. The returned head is not looked at here.
        EXPECT_EQ(diags, std::vector<std::string>{c.want}) << c.src;
    }
}

TEST_F(Templates, PrefixAndVisibility) {
    const AstStmt *s = emit("@emit pub fn f() { }");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->emit->kind, u32(EMIT_FN));
    EXPECT_EQ(s->emit->pub, 1);
    // Zero means the visibility does not come from a splice; `pub` was written out and is held in
    // its own flag.
    EXPECT_EQ(s->emit->pub_splice, 0u);
    EXPECT_EQ(s->pos.line, 2u);
    EXPECT_EQ(s->pos.col, 1u);
    s = emit("@emit $vis fn f() { }");
    ASSERT_NE(s, nullptr);
    // The `$vis` is taken as visibility because a declaration keyword follows it. It still
    // occupies a slot in the statement's splice list, so a splice in the function's name would be
    // numbered after it.
    EXPECT_EQ(s->emit->pub_splice, 1u);
    ASSERT_EQ(s->emit->splice_count, 1u);
    EXPECT_EQ(text_of(s->emit->splices[0].text, s->emit->splices[0].text_len), "vis");
    s = emit("@emit $n: i32;");
    ASSERT_NE(s, nullptr);
    // The same leading `$` followed by `:` is a field name instead, so the choice depends on what
    // comes after the splice.
    EXPECT_EQ(s->emit->kind, u32(EMIT_FIELD));
    const AstField *f = static_cast<const AstField *>(s->emit->decl);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(text_of(f->name, f->name_len), "${#0}");
    s = emit("@emit type: i32;");
    ASSERT_NE(s, nullptr);
    f = static_cast<const AstField *>(s->emit->decl);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(text_of(f->name, f->name_len), "type");
    s = emit("@emit @a @b.c(1, 2) count: u32 = 0;");
    ASSERT_NE(s, nullptr);
    f = static_cast<const AstField *>(s->emit->decl);
    ASSERT_NE(f, nullptr);
    // Counts attributes, not their arguments: `@a` is one and the dotted `@b.c(1, 2)` is the
    // other.
    EXPECT_EQ(f->attr_count, 2u);
    EXPECT_NE(f->default_, nullptr);
    // pub before a '$' makes the '$' the start of a field name, not a visibility.
    s = emit("@emit pub $n: i32;");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->emit->pub_splice, 0u);
    EXPECT_EQ(s->emit->pub, 1);
}

TEST_F(Templates, FunctionsAndTheirFlags) {
    // One declaration carries nearly every function feature at once, so that flags, receiver,
    // parameters and splices are checked for not disturbing each other.
    const AstStmt *s = emit("@emit @export(\"sym\") @inline @constant_time @thread_safe @w fn T.get_$f(*self, a: i32 = 1) -> i32 or E { return self.$f; }");
    ASSERT_NE(s, nullptr);
    const AstFn *fn = static_cast<const AstFn *>(s->emit->decl);
    ASSERT_NE(fn, nullptr);
    EXPECT_EQ(fn->export_, 1);
    EXPECT_EQ(text_of(fn->symbol, fn->symbol_len), "sym");
    EXPECT_EQ(fn->inline_, 1);
    EXPECT_EQ(fn->constant_time, 1);
    EXPECT_EQ(fn->thread_safe, 1);
    // The four built-in attributes became flags or the export symbol, so only `@w` remains in the
    // general attribute list.
    EXPECT_EQ(fn->attr_count, 1u);
    EXPECT_EQ(text_of(fn->receiver, fn->receiver_len), "T");
    EXPECT_EQ(text_of(fn->name, fn->name_len), "get_${#0}");
    EXPECT_EQ(fn->receiver_ptr, 1);
    EXPECT_EQ(fn->receiver_const, 0);
    // The receiver counts as a parameter: `*self` is entry 0, with a pointer type the parser
    // supplies, and `a` is entry 1.
    ASSERT_EQ(fn->param_count, 2u);
    EXPECT_EQ(text_of(fn->params[0].name, fn->params[0].name_len), "self");
    EXPECT_EQ(fn->params[0].type->kind, u32(TYPE_PTR));
    EXPECT_NE(fn->params[1].default_, nullptr);
    ASSERT_NE(fn->ret, nullptr);
    EXPECT_EQ(fn->ret->kind, u32(TYPE_FALLIBLE));
    EXPECT_EQ(fn->comptime, 0);
    EXPECT_EQ(fn->pos.col, 1u);  // the '@' of @emit
    // A single list serves the whole statement in source order, so `$f` in the name and `$f` in
    // the body are two entries even though their text is equal.
    ASSERT_EQ(s->emit->splice_count, 2u);  // the name's and the body's
    // A method's receiver may be taken by value.
    s = emit("@emit fn T.m(self) { }");
    ASSERT_NE(s, nullptr);
    fn = static_cast<const AstFn *>(s->emit->decl);
    EXPECT_EQ(fn->receiver_ptr, 0);
    // Plain `self` gets the receiver's named type directly, without the pointer that `*self` adds.
    EXPECT_EQ(fn->params[0].type->kind, u32(TYPE_NAMED));
    // An extern takes its symbol and is variadic; it has no body.
    s = emit("@emit extern(\"c_puts\") fn puts(s: *const u8, ...) -> i32;");
    ASSERT_NE(s, nullptr);
    fn = static_cast<const AstFn *>(s->emit->decl);
    EXPECT_EQ(fn->extern_, 1);
    EXPECT_EQ(fn->variadic, 1);
    EXPECT_EQ(text_of(fn->symbol, fn->symbol_len), "c_puts");
    EXPECT_EQ(fn->body, nullptr);
    s = emit("@emit fn decl_only(a: i32);");
    ASSERT_NE(s, nullptr);
    // A null body is not a mark of an extern: an ordinary function that ends in `;` has one too.
    EXPECT_EQ(static_cast<const AstFn *>(s->emit->decl)->body, nullptr);
}

TEST_F(Templates, CompileTimeFunctionsHavePlainBodies) {
    // The body of an emitted @vesk fn is ordinary code: its '$' pieces join literally, and an
    // @emit inside it records its splices in its own statement.
    const AstStmt *s = emit("@emit @vesk fn gen_$n() { let v = a$b; @emit const K = $k; }");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->emit->kind, u32(EMIT_FN));
    const AstFn *fn = static_cast<const AstFn *>(s->emit->decl);
    ASSERT_NE(fn, nullptr);
    EXPECT_EQ(fn->comptime, 1);
    EXPECT_EQ(text_of(fn->name, fn->name_len), "gen_${#0}");
    // Only the name's `$n` counts here. `a$b` stays a literal identifier and `$k` belongs to the
    // inner statement, so neither adds to the outer list.
    ASSERT_EQ(s->emit->splice_count, 1u);
    const AstStmt *let = fn->body->block.stmts;
    ASSERT_NE(let, nullptr);
    EXPECT_EQ(text_of(let->let.init->ident.name, let->let.init->ident.name_len), "a$b");
    const AstStmt *inner = let->next;
    ASSERT_NE(inner, nullptr);
    ASSERT_EQ(inner->kind, u32(STMT_EMIT));
    // The inner `@emit` starts its own list at zero, although it is parsed while the outer
    // statement is still open.
    EXPECT_EQ(inner->emit->splice_count, 1u);
    // The plain-body state must be back to zero after the function, or later template text would
    // be read with literal `$` pieces.
    EXPECT_EQ(p.plain_body, 0);
}

TEST_F(Templates, EnumsNumberTheirVariants) {
    // Mixes implicit and explicit values: A takes 0, B is set to 5, C continues with 6, and the
    // comptime for is to number its variants from 7.
    const AstStmt *s = emit("@emit enum E: u8 { A, B = 5, C: \"c\", comptime for (x, i in xs) { $x: \"d\", K_$x } }");
    ASSERT_NE(s, nullptr);
    const AstEnum *e = static_cast<const AstEnum *>(s->emit->decl);
    ASSERT_NE(e, nullptr);
    // Variants of the comptime for are kept in a separate list, so this count covers A, B and C
    // alone.
    ASSERT_EQ(e->variant_count, 3u);
    EXPECT_EQ(e->variants[0].value, 0);
    EXPECT_EQ(e->variants[1].value, 5);
    EXPECT_EQ(e->variants[2].value, 6);
    EXPECT_EQ(text_of(e->variants[2].desc, e->variants[2].desc_len), "c");
    EXPECT_NE(e->backing, nullptr);
    EXPECT_EQ(e->ct_for_next, 7);
    EXPECT_EQ(text_of(e->ct_for_idx, e->ct_for_idx_len), "i");
    ASSERT_EQ(e->ct_for_variant_count, 2u);
    // Numbering runs on across the list: `$x` in the first variant took `#0`, so the one in `K_$x`
    // is `#1`.
    EXPECT_EQ(text_of(e->ct_for_variants[1].name, e->ct_for_variants[1].name_len), "K_${#1}");
    ASSERT_EQ(s->emit->ctx_count, 1u);
    EXPECT_EQ(s->emit->ctxs[0].kind, u32(EMIT_CTX_ENUM_FOR));
    // The context points back at the enum that owns the comptime for.
    EXPECT_EQ(s->emit->ctxs[0].node, e);
    EXPECT_EQ(s->emit->splices[0].ctx, 0);
    // 256 variants fit, and 64 in a comptime for.
    auto variants = [](int n) { return joined(n, ", ", [](int i) { return "V" + std::to_string(i); }); };
    // The largest accepted sizes are tried before the errors below, which fixes the limits from
    // both sides. Names count from V0, so the variant that goes one over 256 is V256, and that is
    // where the error points.
    EXPECT_NE(emit("@emit enum E { " + variants(256) + " }"), nullptr);
    EXPECT_NE(emit("@emit enum E { comptime for (x in xs) { " + variants(64) + " } }"), nullptr);
    check_errors({
        in_block("@emit enum E { " + variants(257) + " }", "V256", "too many variants in @emit enum"),
        in_block("@emit enum E { comptime for (x in xs) { " + variants(65) + " } }", "V64", "too many variants in a comptime for"),
    });
}

// Lists whose separators may be left out keep their items apart: a name stops at a space.
TEST_F(Templates, NamesStopAtSpaces) {
    const AstStmt *s = emit("@emit enum E { A B $c D }");  // four names
    ASSERT_NE(s, nullptr);
    const AstEnum *e = static_cast<const AstEnum *>(s->emit->decl);
    // If `B` and `$c` were joined despite the space, there would be three variants instead of
    // four, and D would get the value 2.
    ASSERT_EQ(e->variant_count, 4u);
    EXPECT_EQ(text_of(e->variants[2].name, e->variants[2].name_len), "${#0}");
    EXPECT_EQ(e->variants[3].value, 3);
    s = emit("@emit tagged T { Dot Box { w: i32 } }");
    ASSERT_NE(s, nullptr);
    // `Dot` has no payload and `Box` has one; the payload's brace must attach to `Box` alone.
    EXPECT_EQ(static_cast<const AstTagged *>(s->emit->decl)->variant_count, 2u);
}

TEST_F(Templates, Contexts) {
    // Nests an if inside a for and puts a match after both, so parents, sibling contexts and
    // branch numbers can all be told apart.
    const AstStmt *s = emit(
        "@emit fn f() {\n"
        "  comptime for (x in xs) {\n"
        "    comptime if (a) { use($p); } else { use($q); }\n"
        "  }\n"
        "  comptime match (t) { i32 => { } i64 => { } u8 => { use($r); } }\n"
        "}");
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->emit->ctx_count, 3u);
    // Contexts are listed in the order they open, and a parent is an index into the same list: the
    // if has parent 0, the for. The match has parent -1 because the for was closed before it.
    const AstEmitCtx *c = s->emit->ctxs;
    EXPECT_EQ(c[0].kind, u32(EMIT_CTX_FOR));
    EXPECT_EQ(c[0].parent, -1);
    EXPECT_EQ(c[1].kind, u32(EMIT_CTX_IF));
    EXPECT_EQ(c[1].parent, 0);
    // A context's own branch is the branch of its parent in which it stands, not a choice among
    // its own arms.
    EXPECT_EQ(c[1].branch, 0u);
    EXPECT_EQ(c[2].kind, u32(EMIT_CTX_MATCH));
    EXPECT_EQ(c[2].parent, -1);
    ASSERT_EQ(s->emit->splice_count, 3u);
    // A splice records the innermost context only: `$p` names the if, and the enclosing for is
    // reached through the parent index.
    const AstEmitSplice *sp = s->emit->splices;
    EXPECT_EQ(sp[0].ctx, 1);
    EXPECT_EQ(sp[0].branch, 0u);
    EXPECT_EQ(sp[1].ctx, 1);
    EXPECT_EQ(sp[1].branch, 1u);  // the else part
    EXPECT_EQ(sp[2].ctx, 2);
    EXPECT_EQ(sp[2].branch, 2u);  // the third arm
    // A struct's comptime for is a context of its own; a later one replaces the earlier.
    s = emit("@emit struct S { a: i32, comptime for (f in fs) { x: i8 } comptime for (g in gs) { $g: i32, y: u8 } }");
    ASSERT_NE(s, nullptr);
    const AstStruct *st = static_cast<const AstStruct *>(s->emit->decl);
    ASSERT_NE(st, nullptr);
    // Only `a` is a plain field; the fields of a comptime for are counted apart from it.
    EXPECT_EQ(st->field_count, 1u);
    EXPECT_EQ(text_of(st->ct_for_var, st->ct_for_var_len), "g");
    EXPECT_EQ(st->ct_for_field_count, 2u);
    // Both loops keep their contexts although the struct remembers only the second. `$g` must
    // therefore refer to context 1, not 0.
    ASSERT_EQ(s->emit->ctx_count, 2u);
    EXPECT_EQ(s->emit->ctxs[1].kind, u32(EMIT_CTX_STRUCT_FOR));
    EXPECT_EQ(s->emit->splices[0].ctx, 1);
    // Statements after the @emit are outside it: the template state is restored.
    std::vector<const AstStmt *> two = emits("@emit const A = $a;\nlet plain = 1;\n@emit const B = $b;");
    ASSERT_EQ(two.size(), 2u);
    // The count of 1 shows that `$a` from the first statement did not leak into the second one's
    // list.
    EXPECT_EQ(two[1]->emit->splice_count, 1u);
    EXPECT_EQ(two[1]->emit->splices[0].pos.line, 4u);
}

TEST_F(Templates, MemberForms) {
    // One `@emit` of each form, in the same order as the kinds table below; adding a form means
    // changing both, and the fixed indexes after them.
    std::vector<const AstStmt *> all = emits(
        "@emit var v: i32 = 1;\n@emit let l: u8;\n@emit prop p = 3;\n@emit event e(a: i32, $b: u8);\n"
        "@emit slot $s;\n@emit state open: bool = true;\n@emit @dispatch fn d(a: i32) -> i32\n"
        "@emit @dispatch_entries(t);\n@emit @view_entries(v);\n@emit @link(\"gdi32\")\n@emit test \"t ${n}\" { }\n");
    ASSERT_EQ(all.size(), 11u);
    const u32 kinds[] = {EMIT_VAR, EMIT_LET, EMIT_PROP, EMIT_EVENT, EMIT_SLOT, EMIT_STATE,
                         EMIT_DISPATCH, EMIT_DISPATCH_ENTRIES, EMIT_VIEW_ENTRIES, EMIT_LINK, EMIT_TEST};
    for (size_t i = 0; i < all.size(); i++) EXPECT_EQ(all[i]->emit->kind, kinds[i]) << i;
    const AstCompVar *v = static_cast<const AstCompVar *>(all[0]->emit->decl);
    // The position is that of the name: in `@emit var v` the `v` is the eleventh character.
    EXPECT_EQ(v->pos.col, 11u);
    const AstCompVar *l = static_cast<const AstCompVar *>(all[1]->emit->decl);
    EXPECT_EQ(l->pos.line, 0u);  // a let keeps no position
    const AstProp *prop = static_cast<const AstProp *>(all[2]->emit->decl);
    // A prop may leave out its type, and the tree then holds null instead of an inferred type.
    EXPECT_EQ(prop->type, nullptr);
    const AstEvent *ev = static_cast<const AstEvent *>(all[3]->emit->decl);
    ASSERT_EQ(ev->param_count, 2u);
    EXPECT_EQ(text_of(ev->params[1].name, ev->params[1].name_len), "${#0}");
    EXPECT_EQ(all[6]->emit->decl != nullptr, true);
    EXPECT_EQ(static_cast<const AstDispatch *>(all[6]->emit->decl)->pos.col, 7u);  // its own '@'
    EXPECT_NE(all[7]->emit->of, nullptr);
    EXPECT_EQ(text_of(all[9]->emit->lib, all[9]->emit->lib_len), "gdi32");
    // A link declares nothing, so its library text sits on the emit node itself and there is no
    // declaration to cast.
    EXPECT_EQ(all[9]->emit->decl, nullptr);
    EXPECT_NE(all[10]->emit->test_name, nullptr);
    // An emitted test is stored as a function with a body, while its name is kept on the emit node
    // because it may contain splices.
    EXPECT_NE(static_cast<const AstFn *>(all[10]->emit->decl)->body, nullptr);
}

TEST_F(Templates, EmittedLinksMarkTheModule) {
    // The mark is set on the module as a whole, even though the link is only a statement inside a
    // `@vesk` block.
    AstModule *m = parse_ok("@vesk { @emit @link(\"x\"); }");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->emits_link, 1);
    // Then every extern of the module needs its library.
    EXPECT_EQ(parse("@vesk { @emit @link(\"x\"); }\nextern fn f();"), nullptr);
    // Exactly one error is expected, and its text is searched for without the position.
    ASSERT_EQ(diags.size(), 1u);
    EXPECT_NE(diags[0].find("extern fn 'f' has no library"), std::string::npos);
}

TEST_F(Templates, DispatchParameters) {
    auto params = [](int n) { return joined(n, ", ", [](int i) { return "p" + std::to_string(i) + ": i32"; }); };
    // Uses exactly 256 parameters, the largest accepted number; one more is rejected at `p256`,
    // since names count from `p0`. This is a separate limit from the 64 of an emitted function.
    const AstStmt *s = emit("@emit @dispatch(required) fn d(" + params(256) + ");");
    ASSERT_NE(s, nullptr);
    const AstDispatch *d = static_cast<const AstDispatch *>(s->emit->decl);
    EXPECT_EQ(d->param_count, 256u);
    EXPECT_EQ(d->required, 1);
    check_errors({in_block("@emit @dispatch fn d(" + params(257) + ");", "p256",
                           "an @emit @dispatch takes at most 256 parameters")});
}

// Pairs each count limit with an accepted case, then checks the wording and position of the
// errors. The last case holds three faults in one block: the first two are reported without ending
// the parse, and the third, an expression where a declaration should start, is reported after
// them.
TEST_F(Templates, Messages) {
    auto attrs = [](int n) { return joined(n, " ", [](int i) { return "@a" + std::to_string(i); }); };
    auto params = [](int n) { return joined(n, ", ", [](int i) { return "p" + std::to_string(i) + ": i32"; }); };
    // Each list here is exactly at its limit: 16 attributes, 64 function parameters and 8 event
    // parameters. The first cases below add one more and expect the error at that extra item.
    EXPECT_NE(emit("@emit " + attrs(16) + " fn f() { }"), nullptr);
    EXPECT_NE(emit("@emit fn f(" + params(64) + ") { }"), nullptr);
    EXPECT_NE(emit("@emit event e(" + params(8) + ");"), nullptr);
    // Two cases are written without `in_block` because their `;` is missing at the end of a line,
    // so there is no character to search for. `@emit slot s` has 12 characters, hence column 13.
    check_errors({
        in_block("@emit " + attrs(17) + " fn f() { }", "@a16", "@emit exceeds 16 attributes"),
        in_block("@emit fn f(" + params(65) + ") { }", "p64", "@emit fn exceeds 64 parameters"),
        in_block("@emit event e(" + params(9) + ");", "p8", "an event takes at most 8 parameters: pass a struct for more"),
        in_block("@emit @constant_time struct S { }", "struct", "@constant_time goes before a function: `@emit @constant_time fn ...`"),
        in_block("@emit @thread_safe const C = 1;", "const", "@thread_safe goes before a function: `@emit @thread_safe fn ...`"),
        in_block("@emit @vesk const C = 1;", "const", "expected 'fn' after '@emit @vesk'"),
        in_block("@emit extern(5) fn f();", "5", "expected string literal in extern(\"...\")"),
        in_block("@emit extern struct S { }", "struct", "expected 'fn' after '@emit extern'"),
        in_block("@emit @link \"a\";", "\"a\"", "expected '('"),
        in_block("@emit @link(5);", "5", "expected string literal in @link(\"...\")"),
        in_block("@emit @link(\"a\";", ";", "expected ')'"),
        in_block("@emit @dispatch_entries t;", "t;", "expected '(' after @dispatch_entries"),
        in_block("@emit @view_entries t;", "t;", "expected '(' after @view_entries"),
        in_block("@emit @view_entries(t) x", " x", "expected ';'"),
        in_block("@emit @dispatch(x) fn d();", "x)", "expected 'required' in @dispatch(...)"),
        in_block("@emit @dispatch d();", "d(", "expected 'fn' after '@dispatch'"),
        in_block("@emit @dispatch fn (a: i32);", "(", "expected dispatch name"),
        in_block("@emit @dispatch fn d(5: i32);", "5", "expected param name"),
        in_block("@emit @dispatch fn d(a i32);", "i32", "expected ':'"),
        in_block("@emit let 5: i32;", "5", "expected name after @emit let"),
        in_block("@emit var 5: i32;", "5", "expected name after @emit var"),
        in_block("@emit let x i32;", "i32", "expected ':' after let name"),
        in_block("@emit var x i32;", "i32", "expected ':' after var name"),
        {"@vesk {\n@emit let x: i32\n}", {"2:17 expected ';'"}},
        in_block("@emit prop 5;", "5", "expected name after @emit prop"),
        in_block("@emit event e(a: i32 b: i32);", "b:", "expected ','"),
        in_block("@emit event e(a i32);", "i32", "expected ':'"),
        in_block("@emit state s: i32;", "i32", "state fields must be bool"),
        in_block("@emit state s i32;", "i32", "expected ':'"),
        {"@vesk {\n@emit slot s\n}", {"2:13 expected ';'"}},  // just after the name
        in_block("@emit 5;", "5", "expected 'struct', 'enum', 'fn', 'const', 'var', 'prop', or field after @emit"),
        in_block("@emit x i32;", "i32", "expected ':' after field name in @emit"),
        in_block("@emit struct 5 { }", "5", "expected name after @emit struct"),
        in_block("@emit struct S { 5: i32 }", "5", "expected field name"),
        in_block("@emit struct S { a: i32: 3 }", ": 3",
                 "vesk has no bitfields: a field is as wide as its type. Declare the integer that holds the bits and read "
                 "and write them with shifts and masks, or generate accessors with @vesk"),
        in_block("@emit struct S { comptime x }", "x }", "expected 'for' after 'comptime'"),
        in_block("@emit struct S a: i32 }", "a:", "expected '{'"),
        in_block("@emit enum 5 { }", "5", "expected name after @emit enum"),
        in_block("@emit enum E { 5 }", "5", "expected variant name"),
        in_block("@emit enum E { A: 5 }", "5", "expected a description string after ':'"),
        in_block("@emit enum E { comptime for (x in xs) { $x = 1 } }", "=", "a comptime for's variants are numbered on: no '= value'"),
        in_block("@emit enum E { A, comptime for (x in xs) { $x } B }", "B }", "the comptime for of an @emit enum is its last item"),
        in_block("@emit fn f(...) { }", "...", "only an extern fn can be variadic ('...'): a vesk function, @export included, takes a fixed parameter list"),
        in_block("@emit extern fn f(..., a: i32);", ",", "'...' must be the last parameter"),
        in_block("@emit fn f() 5", " 5", "expected ';' or '{'"),
        in_block("@emit extern fn f() { }", " {", "expected ';' after an extern fn declaration"),
        in_block("@emit fn T.m(*const x) { }", "x)", "expected 'self' after '*const' (a method's read-only receiver)"),
        in_block("@emit fn f(a: i32 b: i32) { }", "b:", "expected ','"),
        in_block("@emit fn f(a i32) { }", "i32", "expected ':'"),
        in_block("@emit fn f( { }", "{", "expected parameter name"),
        in_block("@emit const C = ${x;", ";", "expected '}' to close the ${...} splice"),
    });
    // The visibility and placement rules are soft: both are delivered and parsing goes on.
    check_errors({{"@vesk {\n@emit $a$b fn f() { }\n@emit @w const C = 1;\n@emit $x + 1 fn g() { }\n}",
                   {"2:7 a splice before an emitted declaration is its visibility, one compile-time bool: `@emit $visible fn ...`",
                    "3:8 an attribute goes before a function or a struct (or a field or variant inside one)",
                    "4:10 expected 'struct', 'enum', 'fn', 'const', 'var', 'prop', or field after @emit"}}});
}

TEST_F(Templates, DeepTemplatesStopAtTheLimit) {
    // Far deeper than the parser accepts. A parser that recursed for each level without a limit
    // could run out of stack here instead of reporting an error.
    const int n = 20000;
    std::string nested = repeat("@emit @vesk fn f() { ", n) + repeat("} ", n);
    EXPECT_EQ(parse("@vesk { " + nested + "}"), nullptr);
    // One message for 20000 open levels: hitting the limit must end the parse without an error for
    // each level being left.
    ASSERT_EQ(diags.size(), 1u);
    EXPECT_NE(diags[0].find("nesting too deep"), std::string::npos) << diags[0];
    // Repeats the check with a component around each function, so the limit has to hold on that
    // path through the parser as well.
    std::string components = repeat("@emit component C { fn f() { ", n) + repeat("} } ", n);
    EXPECT_EQ(parse("@vesk { " + components + "}"), nullptr);
    ASSERT_EQ(diags.size(), 1u);
    EXPECT_NE(diags[0].find("nesting too deep"), std::string::npos) << diags[0];
}

}  // namespace
