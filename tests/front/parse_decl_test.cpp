/*
 * Checks how the parser reads functions, type and value declarations and attributes, and which
 * message and position it gives for broken ones. Error tests are tables of source and expected
 * reports handed to `check_errors`; the others parse a valid source with `parse_ok` and walk the
 * module's lists, which link declarations of one kind in source order through `next`. Limits are
 * tried on both sides with generated sources, whose numbered names show where the surplus entry
 * begins. The last tests call helper functions directly, without parsing a whole module.
 */
#include "front/parser.h"

#include "module_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The 1-based column of the first occurrence of needle.
std::string col_of(const std::string &src, const std::string &needle) {
    // Returns just the number, so callers add "1:" and the message themselves. It suits generated
    // one-line sources whose columns would be tedious to count by hand; the needle must not occur
    // earlier in the text.
    return std::to_string(src.find(needle) + 1);
}

// Adds nothing to its base and serves to group these tests under one name.
struct DeclFixture : ModuleTextFixture {};

// ---------------------------------------------------------------------------------------------
// Functions

TEST_F(DeclFixture, FunctionMessages) {
    // A missing ';' is reported right behind the last token, not at the next one: for `extern fn
    // f(a: i32)` that is column 20 of the first line, even when the next token is on the second
    // line. Most other misses point at the token found instead, so an unclosed parameter list asks
    // for ',' at the '{'. After `*const` the receiver form is settled, so the complaint moves to
    // the word behind it, column 15, while other bad receivers are reported at column 8, where the
    // parameter starts.
    check_errors({
        {"fn match() { }", {"1:4 `match` is a keyword: it can't name a function"}},
        {"fn 5() { }", {"1:4 expected function name"}},
        {"fn T.for() { }", {"1:6 `for` is a keyword: it can't name a method"}},
        {"fn f { }", {"1:6 expected '('"}},
        {"fn f(a: i32 b: i32) { }", {"1:13 expected ','"}},
        {"fn f(in: i32) { }", {"1:6 `in` is a keyword: it can't name a parameter"}},
        {"fn f(a i32) { }", {"1:8 expected ':'"}},
        {"fn f(@keeps(c s: i32) { }", {"1:15 expected ')' after @keeps's condition"}},
        {"fn f(@pub s: i32) { }", {"1:6 expected parameter name"}},
        {"fn T.m(x: i32) { }", {"1:8 method first parameter must be 'self', '*self' or '*const self'"}},
        {"fn T.m(*x) { }", {"1:8 method first parameter must be 'self', '*self' or '*const self'"}},
        {"fn T.m(*const x) { }", {"1:15 expected 'self' after '*const' (a method's read-only receiver)"}},
        {"fn T.m(const self) { }", {"1:8 method first parameter must be 'self', '*self' or '*const self'"}},
        {"fn f(a: i32, ...) { }",
         {"1:14 only an extern fn can be variadic ('...'): a vesk function, @export included, takes a fixed "
          "parameter list"}},
        {"extern fn f(a: i32, ..., b: i32);", {"1:24 '...' must be the last parameter"}},
        {"fn f(a: i32 { }", {"1:13 expected ','"}},
        {"extern fn f(a: i32) { }", {"1:20 expected ';'"}},
        {"extern fn f(a: i32)\nfn g() { }", {"1:20 expected ';'"}},
        {"fn f() -> { }", {"1:11 expected type"}},
        {"fn f() i32 { }", {"1:8 expected '{'"}},
    });
}

TEST_F(DeclFixture, ParameterLimit) {
    auto fn = [](int n) { return "fn f(" + joined(n, ", ", [](int i) { return "p" + std::to_string(i) + ": i32"; }) + ") { }"; };
    AstModule *m = parse_ok(fn(64));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->functions->param_count, 64u);
    // Checks the last slot of the table, so a limit that accepts 64 but stores fewer would be
    // caught.
    EXPECT_EQ(text_of(m->functions->params[63].name, m->functions->params[63].name_len), "p63");
    // Names start at p0, so the sixty-fifth parameter is p64, and the report has to stand on it.
    std::string over = fn(65);
    check_errors({{over, {"1:" + col_of(over, "p64") + " too many parameters (max 64)"}}});
}

TEST_F(DeclFixture, ParameterForms) {
    // The functions are read back by index below, so adding or moving one here shifts every later
    // check. The last four are the receiver forms and have to stay together, in the order of the
    // `want` table.
    AstModule *m = parse_ok(
        "fn a() { }\n"
        "fn b(x: i32,) { }\n"
        "fn c(readonly s: []const u8, n: i32 = 4) { }\n"
        "fn d(@keeps(false) s: i32, @keeps(true) t: i32, @keeps u: i32, @public @keeps v: i32) { }\n"
        "extern fn printf(fmt: *const u8, ...) -> i32;\n"
        "fn T.by_value(self) { }\n"
        "fn T.by_ptr(*self, k: i32) { }\n"
        "fn T.read(*const self) -> i32 { return 0; }\n"
        "fn T.make() -> T { }\n");
    ASSERT_NE(m, nullptr);
    std::vector<const AstFn *> fns;
    for (const AstFn *f = m->functions; f; f = f->next) fns.push_back(f);
    ASSERT_EQ(fns.size(), 9u);
    // An empty list gives a null pointer as well as a zero count, so code that walks the
    // parameters must go by the count.
    EXPECT_EQ(fns[0]->params, nullptr);
    EXPECT_EQ(fns[0]->param_count, 0u);
    // The trailing comma is accepted and adds no parameter.
    EXPECT_EQ(fns[1]->param_count, 1u);
    EXPECT_EQ(fns[2]->params[0].readonly, 1);
    ASSERT_NE(fns[2]->params[1].default_, nullptr);
    EXPECT_EQ(fns[2]->params[1].default_->int_lit.value, 4);

    const AstParam *d = fns[3]->params;
    EXPECT_EQ(d[0].keeps, 0);  // a false condition clears it, and the condition stays
    ASSERT_NE(d[0].keeps_cond, nullptr);
    EXPECT_EQ(d[1].keeps, 1);
    EXPECT_NE(d[1].keeps_cond, nullptr);
    // A bare @keeps sets the flag without a condition, so a null condition together with a set
    // flag means it holds unconditionally.
    EXPECT_EQ(d[2].keeps, 1);
    EXPECT_EQ(d[2].keeps_cond, nullptr);
    // Several attributes can stand before one parameter, and each sets its own flag.
    EXPECT_EQ(d[3].public_, 1);
    EXPECT_EQ(d[3].keeps, 1);

    EXPECT_EQ(fns[4]->variadic, 1);
    EXPECT_EQ(fns[4]->extern_, 1);
    EXPECT_EQ(fns[4]->body, nullptr);
    // The '...' sets only `variadic`. It isn't counted, so `printf` has one parameter here.
    EXPECT_EQ(fns[4]->param_count, 1u);

    // One row for each of by_value, by_ptr, read and make. `params` includes `self`, so
    // `by_ptr(*self, k: i32)` has 2, while `make` has a receiver type but no `self` and therefore
    // 0.
    struct Receiver {
        u8 ptr, is_const;
        u32 params;
    } want[] = {{0, 0, 1}, {1, 0, 2}, {1, 1, 1}, {0, 0, 0}};
    for (int i = 0; i < 4; i++) {
        const AstFn *f = fns[5 + i];
        EXPECT_EQ(text_of(f->receiver, f->receiver_len), "T") << i;
        EXPECT_EQ(f->receiver_ptr, want[i].ptr) << i;
        EXPECT_EQ(f->receiver_const, want[i].is_const) << i;
        ASSERT_EQ(f->param_count, want[i].params) << i;
        // `make` has no first parameter to look at, and reading `params[0]` would be invalid.
        if (!f->param_count) continue;
        const AstParam &self = f->params[0];
        EXPECT_EQ(text_of(self.name, self.name_len), "self");
        const TypeRef *t = self.type;
        // For the pointer forms the constness sits on the pointer type, and the named type lies
        // one level below it. After this step all forms can share the checks on the name.
        if (want[i].ptr) {
            ASSERT_EQ(t->kind, u32(TYPE_PTR));
            EXPECT_EQ(t->ptr.const_, want[i].is_const);
            t = t->ptr.inner;
        }
        ASSERT_EQ(t->kind, u32(TYPE_NAMED));
        EXPECT_EQ(text_of(t->named.name, t->named.name_len), "T");
        // The source writes no type for `self`, so the parser builds one and gives it the
        // function's position, which lets a later report about it point somewhere sensible.
        EXPECT_EQ(t->pos.line, f->pos.line);
        EXPECT_EQ(t->pos.col, f->pos.col);
    }
}

TEST_F(DeclFixture, FallibleResults) {
    // `or` after a result type makes it fallible. In the second function `fn() -> A or B` is read
    // as (fn() -> A) or B: the value is a function pointer that returns A, and B is the error
    // type.
    AstModule *m = parse_ok("fn f() -> i32 or Err { }\nfn g() -> fn() -> A or B;");
    ASSERT_NE(m, nullptr);
    const TypeRef *r = m->functions->ret;
    ASSERT_EQ(r->kind, u32(TYPE_FALLIBLE));
    EXPECT_EQ(r->pos.col, 11u);  // at the value type
    EXPECT_EQ(r->fallible.ok->prim.prim, u32(TOK_KW_I32));
    EXPECT_EQ(r->fallible.err->kind, u32(TYPE_NAMED));
    // In a declaration's result the `or` belongs to the outer result, not to the fn type.
    r = m->functions->next->ret;
    ASSERT_EQ(r->kind, u32(TYPE_FALLIBLE));
    ASSERT_EQ(r->fallible.ok->kind, u32(TYPE_FNPTR));
    EXPECT_EQ(r->fallible.ok->fnptr.ret->kind, u32(TYPE_NAMED));
    // A ';' in place of the braces leaves the body null, without `extern` being needed for the
    // parse.
    EXPECT_EQ(m->functions->next->body, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Type declarations

TEST_F(DeclFixture, TypeDeclarationMessages) {
    const std::string bitfield =
        "vesk has no bitfields: a field is as wide as its type. Declare the integer that holds the bits and "
        "read and write them with shifts and masks, or generate accessors with @vesk";
    // The @align checks run once the struct's name is reached, so their reports stand on the name:
    // in `@align(3) struct S` that is column 18, not the attribute. Zero counts as no power of
    // two, and 32 is a power of two but over the maximum of 16. A bit width is caught at its ':',
    // after the field's type. An unclosed '{' is reported where it opens, while an unclosed '(' in
    // `attr doc(a: i32` is reported at the end of the text.
    check_errors({
        {"struct 5 { }", {"1:8 expected struct name"}},
        {"struct fn { }", {"1:8 expected struct name"}},
        {"struct S ( }", {"1:10 expected '{'"}},
        {"struct S { a i32 }", {"1:14 expected ':'"}},
        {"struct S { fn }", {"1:12 `fn` is a keyword: it can't name a field"}},
        {"struct S { 5: i32 }", {"1:12 expected field name"}},
        {"struct S { flags: u8 : 3 }", {"1:22 " + bitfield}},
        {"struct S { a: i32", {"1:10 '{' is never closed: expected '}' before the end of the file"}},
        {"@align(3) struct S { }", {"1:18 @align value must be a power of 2"}},
        {"@align(0) struct S { }", {"1:18 @align value must be a power of 2"}},
        {"@align(32) struct S { }", {"1:19 @align value must be at most 16"}},
        {"@align(8, 8) struct S { }", {"1:21 @align requires a single integer argument"}},
        {"@align(n) struct S { }", {"1:18 @align requires a single integer argument"}},
        {"@align struct S { }", {"1:15 @align requires a single integer argument"}},
        {"struct S { @5 a: i32 }", {"1:13 expected attribute name"}},
        {"struct S { @m.5 a: i32 }", {"1:15 expected attribute name after '.'"}},
        {"struct S { @range(1 2) a: i32 }", {"1:21 expected ','"}},
        {"struct S { @range(1, 2 a: i32 }", {"1:24 expected ','"}},
        {"enum 5 { }", {"1:6 expected enum name"}},
        {"enum E A }", {"1:8 expected '{'"}},
        {"enum E { A, 1 }", {"1:13 expected variant name"}},
        {"enum E { @5 A }", {"1:11 expected attribute name"}},
        {"enum E { A = }", {"1:14 expected expression"}},
        {"tagged match { }", {"1:8 `match` is a keyword: it can't name a tagged union"}},
        {"tagged T { A { x i32 } }", {"1:18 expected ':'"}},
        {"tagged T { A { x: i32 }", {"1:10 '{' is never closed: expected '}' before the end of the file"}},
        {"tagged T { in }", {"1:12 `in` is a keyword: it can't name a variant"}},
        {"union for { }", {"1:7 `for` is a keyword: it can't name a union"}},
        {"union U { a: i32 : 1 }", {"1:18 " + bitfield}},
        {"type T i32;", {"1:8 expected '='"}},
        {"type T = i32", {"1:13 expected ';'"}},
        {"type if = i32;", {"1:6 `if` is a keyword: it can't name a type alias"}},
        {"attr fn;", {"1:6 `fn` is a keyword: it can't name a attribute"}},
        {"attr doc(a: i32 b: i32);", {"1:17 expected ','"}},
        {"attr doc(a i32);", {"1:12 expected ':'"}},
        {"attr doc(a: i32", {"1:16 expected ')'"}},
        {"attr doc", {"1:9 expected ';'"}},
        // Soft: the declaration is parsed to its end, and a later error is still delivered.
        {"attr align(n: i32);\nattr export;\nattr x", {"1:6 cannot declare attribute with compiler builtin name",
                                                       "2:6 cannot declare attribute with compiler builtin name",
                                                       "3:7 expected ';'"}},
    });
}

TEST_F(DeclFixture, TableLimits) {
    // V0 to V(n-1) without explicit values, so each variant's number is also its expected value.
    auto variants = [](int n) { return joined(n, ", ", [](int i) { return "V" + std::to_string(i); }); };
    // Fills both tables to the brim in one module, which shows that each kind has its own limit.
    AstModule *m = parse_ok("enum E { " + variants(256) + " }\ntagged T { " + variants(128) + " }");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->enums->variant_count, 256u);
    // The last variant that fits holds 255, so the running value isn't cut short before the table
    // is full.
    EXPECT_EQ(m->enums->variants[255].value, 255);
    EXPECT_EQ(m->taggeds->variant_count, 128u);

    std::string big_enum = "enum Big { " + variants(257) + " }";
    std::string big_tagged = "tagged Many { " + variants(129) + " }";
    auto attr_params = [](int n) { return "attr a(" + joined(n, ", ", [](int i) { return "p" + std::to_string(i) + ": i32"; }) + ");"; };
    auto attr_args = [](int n) { return "struct S { @a(" + joined(n, ", ", [](int i) { return std::to_string(i); }) + ") x: i32 }"; };
    ASSERT_NE(parse_ok(attr_params(16)), nullptr);
    // The parse is repeated here, and its result is read without a check because the line above
    // has just shown that the same source parses.
    EXPECT_EQ(parse_ok(attr_params(16))->attrs->param_count, 16u);
    m = parse_ok(attr_args(16));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->structs->fields[0].attrs[0].arg_count, 16u);
    auto dispatch = [](int n) {
        // Places the dispatch inside a component type of a parameter, a different route from a
        // @dispatch member in a component body and with its own message.
        return "fn f(c: *component[ @dispatch fn draw(" + joined(n, ", ", [](int i) { return "a" + std::to_string(i) + ": i32"; }) +
               "); ]) { }";
    };
    m = parse_ok(dispatch(16));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->functions->params[0].type->component_type->dispatches[0].param_count, 16u);
    std::string params17 = attr_params(17), args17 = attr_args(17), dispatch17 = dispatch(17);
    // The surplus entry isn't always the position reported. Enum, tagged union and `attr` point at
    // the entry itself, such as V256, whereas the dispatch constraint and the argument list point
    // at the comma before it, which is why those two search for ", a16" and ", 16".
    check_errors({
        {big_enum, {"1:" + col_of(big_enum, "V256") + " enum 'Big' has too many variants (max 256)"}},
        {big_tagged, {"1:" + col_of(big_tagged, "V128") + " tagged union 'Many' has too many variants (max 128)"}},
        {params17, {"1:" + col_of(params17, "p16") + " attr exceeds 16 parameters"}},
        {dispatch17, {"1:" + std::to_string(dispatch17.find(", a16") + 1) + " a dispatch constraint takes at most 16 parameters"}},
        // After the sixteenth argument the ',' meets the ')' check.
        {args17, {"1:" + std::to_string(args17.find(", 16") + 1) + " expected ')'"}},
    });
}

TEST_F(DeclFixture, StructBodies) {
    // Fields may be separated by a comma or by nothing at all, and `type` and `fn` work as field
    // names when a ':' follows. The @vesk blocks are mixed in between to check their recorded
    // places.
    AstModule *m = parse_ok(
        "@packed @opaque @align(8) @doc(\"s\") struct S {\n"
        "  a: i32 b: i32\n"
        "  @vesk { }\n"
        "  type: u8, fn: u8 = 2;\n"
        "  @vesk { } @vesk { } @vesk { }\n"
        "  @range(0, 9) @m.unit c: f32\n"
        "}");
    ASSERT_NE(m, nullptr);
    const AstStruct *s = m->structs;
    EXPECT_EQ(s->packed, 1);
    EXPECT_EQ(s->opaque, 1);
    EXPECT_EQ(s->align, 8u);
    EXPECT_EQ(s->attr_count, 4u);  // interpreted ones stay in the list
    ASSERT_EQ(s->field_count, 5u);
    const char *names[] = {"a", "b", "type", "fn", "c"};
    for (int i = 0; i < 5; i++) EXPECT_EQ(text_of(s->fields[i].name, s->fields[i].name_len), names[i]);
    EXPECT_EQ(s->fields[3].default_->int_lit.value, 2);
    // The attributes written after the last @vesk blocks belong to the field that follows them,
    // `c`.
    ASSERT_EQ(s->fields[4].attr_count, 2u);
    EXPECT_EQ(text_of(s->fields[4].attrs[1].module, s->fields[4].attrs[1].module_len), "m");
    EXPECT_EQ(text_of(s->fields[4].attrs[1].name, s->fields[4].attrs[1].name_len), "unit");
    EXPECT_EQ(s->fields[4].attrs[0].arg_count, 2u);
    ASSERT_EQ(s->vesk_position_count, 4u);
    // A position is the number of fields that come before the block. The first block stands after
    // `a` and `b`, so 2; the other three follow `type` and `fn`, so 4 each, and equal values keep
    // their source order.
    const u32 positions[] = {2, 4, 4, 4};
    for (int i = 0; i < 4; i++) EXPECT_EQ(s->vesk_positions[i], positions[i]);
    int blocks = 0;
    for (const AstStmt *b = s->vesk_blocks; b; b = b->next) blocks++;
    EXPECT_EQ(blocks, 4);

    // Positions are recorded for the first 32 blocks only.
    m = parse_ok("struct T { " + repeat("x: i32 @vesk { } ", 40) + "}");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->structs->vesk_position_count, 32u);
    // In this source block i follows i + 1 fields, so the last recorded one, index 31, holds 32.
    EXPECT_EQ(m->structs->vesk_positions[31], 32u);
    // Running out of room for positions must not stop the parse: the remaining fields are still
    // read.
    EXPECT_EQ(m->structs->field_count, 40u);
}

TEST_F(DeclFixture, EnumValues) {
    // `values` lists the expected value of every variant, so its size also checks the variant
    // count. A variant without a value takes the one before it plus 1, also after a negative one:
    // B = -2 gives C = -1. The colour literal needs i64, since 0xff0000ff is above the largest
    // i32. The final case shows that ';', ',' and nothing at all can each separate variants.
    struct Case {
        const char *src;
        std::vector<i64> values;
    } cases[] = {
        {"enum E { A, B = 10, C }", {0, 10, 11}},
        {"enum E { A, B = -2, C }", {0, -2, -1}},
        {"enum E { A = 5, B = K + 1, C }", {5, 6, 7}},  // a non-literal keeps the running value
        {"enum E { A = #ff0000, B }", {i64(0xff0000ff), i64(0xff0000ff) + 1}},
        {"enum E { A; B, C D }", {0, 1, 2, 3}},
    };
    for (const Case &c : cases) {
        AstModule *m = parse_ok(c.src);
        ASSERT_NE(m, nullptr);
        // The sizes must agree before the loop indexes both lists, so this is an ASSERT.
        ASSERT_EQ(m->enums->variant_count, c.values.size()) << c.src;
        for (u32 i = 0; i < c.values.size(); i++) EXPECT_EQ(m->enums->variants[i].value, c.values[i]) << c.src << " " << i;
    }
    AstModule *m = parse_ok("enum E: u8 { @doc(1) A: \"first\", B:, C: \"\"\"three\"\"\" }");
    ASSERT_NE(m, nullptr);
    const AstEnum *e = m->enums;
    EXPECT_EQ(e->backing->prim.prim, u32(TOK_KW_U8));
    // The description is stored without its quotes, and the same holds for the triple-quoted one
    // below.
    EXPECT_EQ(text_of(e->variants[0].desc, e->variants[0].desc_len), "first");
    EXPECT_EQ(e->variants[0].attr_count, 1u);
    EXPECT_EQ(e->variants[1].desc, nullptr);  // ':' without a string is only consumed
    // A description doesn't count as a value, so the numbering goes on from A to B.
    EXPECT_EQ(e->variants[1].value, 1);
    EXPECT_EQ(text_of(e->variants[2].desc, e->variants[2].desc_len), "three");
}

TEST_F(DeclFixture, TaggedUnionsUnionsAliasesAttributes) {
    // Gives each variant a different ending: braces with nothing after them, empty braces, ';',
    // ',' and a leading attribute. All six must come out as separate variants.
    AstModule *m = parse_ok(
        "tagged Shape { Circle { r: f32 } Square { side: f32; } Empty {} None; Point, @m.tag Line { a: f32, b: f32 } }\n"
        "union Bits { f: f32 u: u32 }\n"
        "type Handle = *const u8;\n"
        "attr marker;\n"
        "attr range(lo: i64, hi: i64);\n"
        "attr none();\n");
    ASSERT_NE(m, nullptr);
    const AstTagged *t = m->taggeds;
    ASSERT_EQ(t->variant_count, 6u);
    // In source order: Circle and Square have one field each, Empty, None and Point have none, and
    // Line has two.
    const u32 fields[] = {1, 1, 0, 0, 0, 2};
    for (int i = 0; i < 6; i++) EXPECT_EQ(t->variants[i].field_count, fields[i]) << i;
    // Empty braces leave `fields` null, so later code can't tell `Empty {}` from a variant written
    // without braces by this pointer.
    EXPECT_EQ(t->variants[2].fields, nullptr);
    EXPECT_EQ(t->variants[5].attr_count, 1u);
    EXPECT_EQ(m->unions->field_count, 2u);
    EXPECT_EQ(m->aliases->type->kind, u32(TYPE_PTR));
    const AstAttrDecl *a = m->attrs;
    EXPECT_EQ(a->param_count, 0u);
    EXPECT_EQ(a->next->param_count, 2u);
    EXPECT_EQ(text_of(a->next->params[1].name, a->next->params[1].name_len), "hi");
    // `attr none();` ends up like `attr marker;`, with no parameter table, so the empty
    // parentheses leave no trace here.
    EXPECT_EQ(a->next->next->params, nullptr);
}

TEST_F(DeclFixture, ModuleDeclaresType) {
    AstModule *m = parse_ok("struct A { } enum B { } tagged C { } union D { } type E = i32;");
    ASSERT_NE(m, nullptr);
    // Structs, enums, tagged unions, unions and aliases are kept in separate lists, and the lookup
    // has to search all five.
    for (const char *name : {"A", "B", "C", "D", "E"}) EXPECT_TRUE(module_declares_type(m, name, 1)) << name;
    EXPECT_FALSE(module_declares_type(m, "F", 1));
    // The name is passed with a length, and the whole of it must match: "AB" must not be found
    // just because `A` is declared.
    EXPECT_FALSE(module_declares_type(m, "AB", 2));
}

// ---------------------------------------------------------------------------------------------
// Value declarations, blocks and test-region services

TEST_F(DeclFixture, ValueDeclarationMessages) {
    // A keyword used as a name gets the plain "expected constant name" after `const`, but the
    // special keyword message after `let`. A block initializer still needs its ';': in the last
    // case the '}' is at column 29 and the report at 30, just behind it.
    check_errors({
        {"const match = 1;", {"1:7 expected constant name"}},
        {"const 5 = 1;", {"1:7 expected constant name"}},
        {"const X = 1", {"1:12 expected ';'"}},
        {"const", {"1:6 expected constant name"}},
        {"let fn = 1;", {"1:5 `fn` is a keyword: it can't name a variable"}},
        {"var 5 = 1;", {"1:5 expected variable name"}},
        {"var x: i32 = 1", {"1:15 expected ';'"}},
        {"@vesk const if = 1;", {"1:13 expected constant name"}},
        {"@vesk const T = { return 1; }", {"1:30 expected ';'"}},
    });
}

TEST_F(DeclFixture, ValueDeclarations) {
    // Constants go into `consts` whether or not they carry @vesk, while `let` and `var` share
    // `globals`. The checks below follow these two lists in source order.
    AstModule *m = parse_ok(
        "const N: i32;\n"
        "const M = 2;\n"
        "pub let x = 1;\n"
        "var y: i32;\n"
        "@vesk const TABLE: T = { return 1; };\n"
        "@vesk pub const K = 3;\n");
    ASSERT_NE(m, nullptr);
    const AstConst *n = m->consts;
    // A constant without a value parses if it has a type, and M shows the reverse, a value without
    // a type.
    EXPECT_EQ(n->init, nullptr);
    ASSERT_NE(n->type, nullptr);
    const AstConst *c = n->next;
    EXPECT_EQ(c->type, nullptr);
    EXPECT_EQ(c->pos.col, 7u);
    const AstConst *table = c->next;
    // A braced initializer is turned into a generated function plus a call to it. TABLE's block
    // becomes the body of `__ct_init_TABLE`, and the initializer is a call to that name without
    // arguments. The two are tied together by the name alone, so both places must build it the
    // same way.
    EXPECT_EQ(table->comptime, 1);
    ASSERT_EQ(table->init->kind, u32(EXPR_CALL));
    EXPECT_EQ(table->init->call.arg_count, 0u);
    const AstExpr *callee = table->init->call.callee;
    EXPECT_EQ(text_of(callee->ident.name, callee->ident.name_len), "__ct_init_TABLE");
    EXPECT_EQ(table->init->pos.line, 5u);
    EXPECT_EQ(table->init->pos.col, 2u);  // the word vesk
    // The source declares no function, so the first entry in this list must be the generated one.
    const AstFn *fn = m->functions;
    ASSERT_NE(fn, nullptr);
    EXPECT_EQ(text_of(fn->name, fn->name_len), "__ct_init_TABLE");
    EXPECT_EQ(fn->comptime, 1);
    // Compares pointers: the function's result is the very type node of the constant, not a copy,
    // so a change to one shows in the other.
    EXPECT_EQ(fn->ret, table->type);
    EXPECT_NE(fn->body, nullptr);
    const AstConst *k = table->next;
    EXPECT_EQ(k->comptime, 1);
    EXPECT_EQ(k->pub, 1);
    // With a plain expression no call is put in its place; the literal stays the initializer and
    // only the `comptime` flag is set.
    EXPECT_EQ(k->init->kind, u32(EXPR_INT));

    const AstConst *g = m->globals;
    EXPECT_EQ(g->pub, 1);
    EXPECT_EQ(g->mutable_, 0);
    EXPECT_EQ(g->next->mutable_, 1);
    EXPECT_EQ(g->next->init, nullptr);
}

TEST_F(DeclFixture, DeclarationBlocksMakeEverythingPublic) {
    // None of the declarations inside carries `pub` itself, so each flag checked below must come
    // from the block. There is one check for each kind, because each goes through its own
    // declaration code.
    AstModule *m = parse_ok(
        "pub {\n  let x = 1;\n  fn f() { }\n  struct S { }\n  union U { }\n  type A = i32;\n  attr a;\n"
        "  enum E { } tagged T { } const C = 1; var v = 2;\n}\n");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->globals->pub, 1);
    // Being public doesn't change mutability: `let` stays fixed and `var` stays mutable inside the
    // block.
    EXPECT_EQ(m->globals->mutable_, 0);
    EXPECT_EQ(m->globals->next->mutable_, 1);
    EXPECT_EQ(m->functions->pub, 1);
    EXPECT_EQ(m->structs->pub, 1);
    EXPECT_EQ(m->unions->pub, 1);
    EXPECT_EQ(m->aliases->pub, 1);
    EXPECT_EQ(m->attrs->pub, 1);
    EXPECT_EQ(m->enums->pub, 1);
    EXPECT_EQ(m->taggeds->pub, 1);
    EXPECT_EQ(m->consts->pub, 1);
    // A refactor block has no place for unions.
    check_errors({{"refactor(\"a.vesk\") { union U { } }",
                          {"1:22 only declarations are allowed inside refactor block"}}});
}

TEST_F(DeclFixture, ExternStubs) {
    // The length is passed by hand and must match the name. The count gives the number of
    // parameters, the first flag makes the first parameter a `*const u8`, and the second gives the
    // function an i64 result.
    AstFn *f = make_extern_stub(arena, "__vkt_assert_fail_cmp", 21, 3, true, false);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->extern_, 1);
    EXPECT_EQ(f->test_intrinsic, 1);
    EXPECT_EQ(f->body, nullptr);
    EXPECT_EQ(f->ret, nullptr);
    ASSERT_EQ(f->param_count, 3u);
    const TypeRef *first = f->params[0].type;
    ASSERT_EQ(first->kind, u32(TYPE_PTR));
    EXPECT_EQ(first->ptr.const_, 1);
    EXPECT_EQ(first->ptr.inner->prim.prim, u32(TOK_KW_U8));
    // All parameters share the name "a", so nothing may look them up by name; they differ only by
    // place.
    for (u32 i = 0; i < 3; i++) EXPECT_EQ(text_of(f->params[i].name, f->params[i].name_len), "a");
    EXPECT_EQ(f->params[1].type->prim.prim, u32(TOK_KW_I64));

    f = make_extern_stub(arena, "__vkt_trap_begin", 16, 0, false, true);
    ASSERT_NE(f, nullptr);
    // With a count of zero no table is made, and the second flag alone decides about the result.
    EXPECT_EQ(f->params, nullptr);
    EXPECT_EQ(f->param_count, 0u);
    ASSERT_NE(f->ret, nullptr);
    EXPECT_EQ(f->ret->prim.prim, u32(TOK_KW_I64));
    f = make_extern_stub(arena, "__vkt_at", 8, 1, false, false);
    // With the first flag off, the first parameter is an i64 like the others.
    EXPECT_EQ(f->params[0].type->prim.prim, u32(TOK_KW_I64));
}

TEST_F(DeclFixture, SkipBracedDecl) {
    struct Case {
        const char *src;
        u32 rest;  // the token left current
    } cases[] = {
        {"fn f() { if (x) { } } ; next", TOK_IDENT},
        {"struct S { a: i32 } next", TOK_IDENT},
        {"{ } ; ;", TOK_SEMICOLON},  // one ';' only
        // A '}' before any '{' counts one level down, so it takes one more '}' to end.
        {"} { { } next", TOK_IDENT},
        {"} { } next", TOK_EOF},
        {"fn f() { { ", TOK_EOF},
    };
    for (const Case &c : cases) {
        // Starting afresh for each case resets the parser, so one that ran to the end doesn't
        // affect the next.
        start(c.src);
        skip_braced_decl(&p);
        EXPECT_EQ(p.tok.type, c.rest) << c.src;
        EXPECT_TRUE(diags.empty());
    }
}

}  // namespace
