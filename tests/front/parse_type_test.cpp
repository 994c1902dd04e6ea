// Type syntax, parsed alone; the lossless dumps are the e2e fixtures under types/.
#include <gtest/gtest.h>

#include <string>

#include "parse_fixture.h"

namespace {

// TEST_F names a suite after its fixture class, so this empty struct gives the type tests a suite
// of their own while they keep the helpers of ExprFixture.
struct TypeFixture : ExprFixture {};

// A source and the text its parsed type is dumped as. Built-in types show as their token name,
// other names as written, and "+rest" marks input left over after the type.
struct Case {
    const char *src;
    const char *want;
};

// The parser takes the longest type it can and leaves the remainder to its caller without
// complaint: `a.b.c` stops after `a.b`, since a name has one qualifier at most.
TEST_F(TypeFixture, Forms) {
    // Some rows turn on what follows. `volatile` is a modifier before a type, but a type name when
    // the input ends or goes on with ';' or '.'. An `or` belongs to the result only if a type
    // comes after it, so `or return` and `or {` stay unread. With nested function pointers the
    // outer one takes the `or`. Sizes are dumped by value: 0x10 gives 16 and @byte("A") gives 65.
    // Separators between component constraints are optional, and @vesk blocks are not counted in
    // the dump.
    const Case cases[] = {
        {"int", "KW_I64"},
        {"uint", "KW_U64"},
        {"float", "KW_F64"},
        {"byte", "KW_U8"},
        {"any", "KW_ANY"},
        {"string", "KW_STRING"},
        {"color", "KW_COLOR"},
        {"*!const volatile u8", "*!const volatile KW_U8"},
        {"*volatile T", "*volatile T"},
        {"*volatile", "*volatile"},
        {"*volatile;", "*volatile +rest"},
        {"*volatile.x", "*volatile.x"},
        {"*const volatile", "*const volatile"},
        {"[4]u8", "[4]KW_U8"},
        {"[0x10]u8", "[16]KW_U8"},
        {"[N]u8", "[N]KW_U8"},
        {"[m.N]u8", "[m.N]KW_U8"},
        {"[@byte(\"A\")]u8", "[65]KW_U8"},
        {"[@codepoint(\"\xc3\xa9\")][2]f32", "[233][2]KW_F32"},
        {"[]u8", "[]KW_U8"},
        {"[]const u8", "[]const KW_U8"},
        {"[][]T", "[][]T"},
        {"?*T", "?*T"},
        {"??T", "??T"},
        {"mod.Type", "mod.Type"},
        {"a.b.c", "a.b +rest"},
        {"a.", "a"},
        {"type", "type"},
        {"attr", "attr"},
        {"fn(i32, i32) -> i32", "fn(KW_I32,KW_I32)->KW_I32"},
        {"fn()", "fn()"},
        {"fn() -> fn(u8)", "fn()->fn(KW_U8)"},
        {"extern fn(u8)", "extern fn(KW_U8)"},
        {"fn() -> T or E", "fn()->(T or E)"},
        {"fn() -> fn() -> A or B", "fn()->(fn()->A or B)"},
        {"fn() -> T or return", "fn()->T +rest"},
        {"fn() -> T or { }", "fn()->T +rest"},
        {"event(i32, string)", "event(KW_I32,KW_STRING)"},
        {"event()", "event()"},
        {"*component", "*component[0 vars 0 props 0 dispatches]"},
        {"*component[]", "*component[0 vars 0 props 0 dispatches]"},
        {"*component[ var x: i32; prop p: bool; @dispatch fn draw(c: Canvas) -> bool; ]",
         "*component[1 vars 1 props 1 dispatches]"},
        {"*component[ var x: i32 prop p: bool @vesk { } @vesk { } ]", "*component[1 vars 1 props 0 dispatches]"},
    };
    for (const Case &c : cases) {
        // The parse has to come first, because the next line checks the diagnostics it left
        // behind.
        EXPECT_EQ(type(c.src), c.want) << c.src;
        EXPECT_TRUE(diags.empty()) << c.src << ": " << first_diag();
    }
    // A t0 module writes strings as const byte slices.
    start("string");
    // Set between start and parse_type so that it is in force when the keyword is turned into a
    // type. Without it the same source dumps as KW_STRING, as in the table above.
    p.t0 = 1;
    EXPECT_EQ(type_text(parse_type(&p)), "t0:[]const KW_U8");
}

TEST_F(TypeFixture, ResultTypesLeaveTheirOrToTheDeclaration) {
    // Inside a declaration's result the function-pointer type takes no `or` of its own.
    start("fn() -> fn() -> A or B");
    // With the flag at zero this same source gives "fn()->(fn()->A or B)", as Forms shows. With it
    // set, neither the outer nor the inner pointer takes the `or`.
    p.result_or = 1;
    EXPECT_EQ(type_text(parse_type(&p)), "fn()->fn()->A");
    // The `or` must still be the current token, so that the declaration can read its own error
    // type from there. The flag has to survive the call as well.
    EXPECT_EQ(p.tok.type, u32(TOK_KW_OR));
    EXPECT_EQ(p.result_or, 1);
    // The parameters are read outside the result and may take one.
    start("fn(fn() -> A or B) -> C");
    // Starts with the flag set, yet the parameter dumps as "(fn()->A or B)": the parameter list is
    // read as if the flag were clear, and the closing parenthesis bounds the `or`.
    p.result_or = 1;
    EXPECT_EQ(type_text(parse_type(&p)), "fn(fn()->(A or B))->C");
}

TEST_F(TypeFixture, Details) {
    // The first dispatch ends with a return type and no ';', so the parser has to see the next '@'
    // as the start of another constraint.
    start("*component[ var a: i32; @dispatch(required) fn f(x: i32, y: P) -> bool @dispatch fn g() @vesk { } ]");
    TypeRef *t = parse_type(&p);
    ASSERT_TRUE(diags.empty()) << first_diag();
    ASSERT_EQ(t->component_type->dispatch_count, 2u);
    const AstDispatch &f = t->component_type->dispatches[0];
    EXPECT_EQ(std::string(f.name, f.name_len), "f");
    EXPECT_EQ(f.required, 1);
    EXPECT_EQ(f.param_count, 2u);
    EXPECT_EQ(type_text(f.params[1].type), "P");
    EXPECT_EQ(type_text(f.ret), "KW_BOOL");
    // Column 25 is the '@' of the attribute, not the `fn` or the name after it.
    EXPECT_EQ(f.pos.col, 25u);
    EXPECT_EQ(t->component_type->dispatches[1].required, 0);
    // A dispatch without an arrow has a null return type, so code that reads ret has to allow for
    // null.
    EXPECT_EQ(t->component_type->dispatches[1].ret, nullptr);
    ASSERT_NE(t->component_type->vesk_blocks, nullptr);
    EXPECT_EQ(t->component_type->vesk_blocks->kind, u32(STMT_BLOCK));

    // Positions are those of the first token; an array's size keeps its own.
    start("  [N]u8");
    // The two leading spaces count: '[' is at column 3, N at 4 and u8 at 6.
    t = parse_type(&p);
    EXPECT_EQ(t->pos.col, 3u);
    EXPECT_EQ(t->array.size->pos.col, 4u);
    EXPECT_EQ(t->array.elem->pos.col, 6u);
    start("extern fn()");
    EXPECT_EQ(parse_type(&p)->pos.col, 1u);

    // Named types TaskHandle and cancel are noted for the threads rewriting, qualified ones not.
    start("fn(TaskHandle, cancel, m.TaskHandle, TaskHandles)");
    parse_type(&p);
    // Of the four names two are noted, in source order. `m.TaskHandle` is left out for its
    // qualifier, and `TaskHandles` because the whole name has to match.
    ASSERT_EQ(p.task_type_ref_count, 2u);
    EXPECT_EQ(type_text(p.task_type_refs[0]), "TaskHandle");
    EXPECT_EQ(type_text(p.task_type_refs[1]), "cancel");

    // Limits: 64 parameter types, 16 event parameters, 32 constraints of a kind.
    auto repeat = [](const char *item, int n, const char *sep) {
        std::string s;
        // The separator goes before every item but the first, so three items give "u8, u8, u8"
        // with no trailing comma.
        for (int i = 0; i < n; i++) s += (i ? sep : "") + std::string(item);
        return s;
    };
    // This is the largest list that is accepted; RefusedForms tries the same form with 65 types.
    start("fn(" + repeat("u8", 64, ", ") + ")");
    EXPECT_EQ(parse_type(&p)->fnptr.param_count, 64u);
    EXPECT_TRUE(diags.empty());
    start("event(" + repeat("u8", 16, ", ") + ")");
    EXPECT_EQ(parse_type(&p)->event_type.param_count, 16u);
    EXPECT_TRUE(diags.empty());
    // Constraints past the 32nd are read but not stored, and no diagnostic is given: 33 vars and
    // 40 props both end at a count of 32. The parameter lists differ here, as they report the
    // excess. Repeated names are accepted too, since the entries of a kind all share one.
    start("*component[" + repeat("var v: i32;", 33, " ") + repeat("prop p: u8;", 40, " ") + "]");
    t = parse_type(&p);
    EXPECT_TRUE(diags.empty()) << first_diag();
    EXPECT_EQ(t->component_type->var_count, 32u);
    EXPECT_EQ(t->component_type->prop_count, 32u);
}

struct ErrCase {
    const char *src;
    const char *want;
};

TEST_F(TypeFixture, RefusedForms) {
    // Both strings must be complete before the table is built and stay unchanged while it is used,
    // because the table keeps the pointers from c_str().
    std::string params65 = "fn(", events17 = "event(";
    for (int i = 0; i < 65; i++) params65 += (i ? ", u8" : "u8");
    params65 += ")";
    for (int i = 0; i < 17; i++) events17 += (i ? ", u8" : "u8");
    events17 += ")";
    // The two long lists report at different places. In the function pointer, type number 65
    // starts at offset 3 + 64 * 4 = 259, so column 260 is the type itself. In the event, 16 types
    // end at offset 6 + 2 + 15 * 4 = 68, so column 69 is the comma before the extra one. When the
    // input just ends, the column is one past the last character: "fn(u8" gives 1:6.
    const ErrCase cases[] = {
        {"*volatile const T", "1:11 write '*const volatile T': const comes before volatile"},
        {"[m.]u8", "1:4 expected a constant's name after '.' in an array size"},
        {"[@sizeof(T)]u8", "1:2 array size must be an integer literal or constant"},
        {"[1 + 2]u8", "1:4 expected ']' after array size"},
        {"[x", "1:3 expected ']' after array size"},
        {"[(1)]u8", "1:2 array size must be an integer literal or constant"},
        {"fn(...)", "1:4 a function pointer type cannot be variadic: declare the C function with 'extern fn "
                    "name(..., ...)' and call it directly"},
        {params65.c_str(), "1:260 too many parameters in a function pointer type (max 64)"},
        {"fn(u8 u8)", "1:7 expected ','"},
        {"fn u8", "1:4 expected '(' in function pointer type"},
        {"fn(u8", "1:6 expected ')' in function pointer type"},
        {"extern i32", "1:8 expected 'fn' after 'extern' in a type ('extern fn(...)' is a C function pointer)"},
        {"event", "1:1 expected type"},
        {events17.c_str(), "1:69 an event takes at most 16 parameters"},
        {"event(u8 u8)", "1:10 expected ',' between event parameter types"},
        {"event(u8", "1:9 expected ')' after event type"},
        {"*component[ x ]", "1:13 expected '@dispatch fn', '@vesk {}', 'var', or 'prop' in component constraint"},
        {"*component[ @foo ]", "1:14 expected 'dispatch' or 'vesk' after '@' in component constraint"},
        {"*component[", "1:12 expected ']' after component constraint"},
        {"*component[ var : i32 ]", "1:17 expected var name"},
        {"*component[ prop 1 ]", "1:18 expected prop name"},
        {"*component[ var x i32 ]", "1:19 expected ':'"},
        {"*component[ @dispatch(x fn f() ]", "1:23 expected ')' after 'required'"},
        {"*component[ @dispatch f() ]", "1:23 expected 'fn' after '@dispatch'"},
        {"*component[ @dispatch fn () ]", "1:26 expected dispatch name"},
        {"*component[ @dispatch fn f ]", "1:28 expected '(' after dispatch name"},
        {"*component[ @dispatch fn f(1) ]", "1:28 expected param name"},
        {"*component[ @dispatch fn f(a u8) ]", "1:30 expected ':'"},
        {"*component[ @dispatch fn f(a: u8 b: u8) ]", "1:34 expected ','"},
        {"*component[ @dispatch fn f(a: u8, b: u8, c: u8, d: u8, e: u8, f: u8, g: u8, h: u8, i: u8, j: u8, "
         "k: u8, l: u8, m: u8, n: u8, o: u8, p: u8, q: u8) ]",
         "1:138 a dispatch constraint takes at most 16 parameters"},
        {"1", "1:1 expected type"},
        {"", "1:1 expected type"},
    };
    for (const ErrCase &c : cases) {
        start(c.src);
        TypeRef *t = parse_type(&p);
        EXPECT_EQ(first_diag(), c.want) << c.src;
        // Together with the line above this means exactly one diagnostic: a refusal must not set
        // off others.
        EXPECT_LE(diags.size(), 1u) << c.src;
        // A refused type still yields a node, so callers can read its kind and position without a
        // null check.
        ASSERT_NE(t, nullptr);
    }
    // A failed type is the error type, a prim of TOK_ERROR; a soft array size still gives it.
    start("[@sizeof(T)]u8");
    TypeRef *t = parse_type(&p);
    EXPECT_EQ(t->kind, u32(TYPE_PRIM));
    EXPECT_EQ(t->prim.prim, u32(TOK_ERROR));
    // The bad size is reported but does not stop the parser: it reads on through ']' and the
    // element type to the end of the input.
    EXPECT_EQ(p.stop, 0);
    EXPECT_EQ(p.tok.type, u32(TOK_EOF));
    start("1");
    t = parse_type(&p);
    EXPECT_EQ(t->prim.prim, u32(TOK_ERROR));
    EXPECT_EQ(t->pos.col, 1u);
}

TEST_F(TypeFixture, MachineCodeSignaturesCompare) {
    // Const, volatile and '!' on a pointer all count, as do `extern`, the number of parameters and
    // the presence of a return type. Pointers are compared down to what they point at, so `*u8`
    // and `*i8` differ. Names are compared in full: Point is not equal to Points.
    const struct {
        const char *a, *b;
        bool equal;
    } cases[] = {
        {"*const u8", "*const u8", true},
        {"*const u8", "*u8", false},
        {"*!u8", "*u8", false},
        {"*volatile u8", "*u8", false},
        {"*u8", "*i8", false},
        {"fn(i32) -> i32", "fn(i32) -> i32", true},
        {"fn(i32) -> i32", "extern fn(i32) -> i32", false},
        {"fn(i32) -> i32", "fn(i32)", false},
        {"fn(i32) -> i32", "fn(i64) -> i32", false},
        {"fn(i32, u8)", "fn(i32)", false},
        {"Point", "Point", true},
        {"Point", "Points", false},
        {"m.Point", "m.Point", true},
        {"u8", "i8", false},
        {"[]u8", "[]i32", true},  // slices compare by kind alone
        {"[]u8", "?u8", false},
    };
    for (const auto &c : cases) {
        start(c.a);
        TypeRef *a = parse_type(&p);
        // The tree in a is used after this second start, so it has to outlive the parse that made
        // it.
        start(c.b);
        TypeRef *b = parse_type(&p);
        EXPECT_EQ(asm_type_eq(a, b), c.equal) << c.a << " vs " << c.b;
    }
    // Null stands for an absent type, such as a missing return type. Two absent types are equal,
    // while a type and an absent one are not.
    EXPECT_TRUE(asm_type_eq(nullptr, nullptr));
    start("u8");
    EXPECT_FALSE(asm_type_eq(parse_type(&p), nullptr));
}

}  // namespace
