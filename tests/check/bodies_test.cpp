// The parts of body checking that a fixture cannot reach: modules without raw pointers, nodes
// only the parser's recovery or a broken tree holds, the scope rows and their name index, the
// probe memo, and the small predicates the statement checker and others share.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "check/check_fixture.h"
#include "check/assign.h"
#include "check/expr.h"
#include "check/places.h"
#include "check/resolve.h"
#include "check/scope.h"
#include "check/shapes.h"
#include "check/spelling.h"
#include "check/stmt.h"
#include "front/ast_make.h"

namespace {

using Bodies = CheckFixture;

int check_module(CheckFixture &f, AstModule *m) {
    f.diags.clear();
    return vesk_typecheck(f.arena, m, collect_read_diag, &f.diags);
}

// The first statement of the first function's body.
AstStmt *first_stmt(AstModule *m) { return m->functions->body->block.stmts; }

TEST_F(Bodies, RawPointersAreRefusedOncePerLine) {
    AstModule *one = read("fn f() { var x = 1; let p = &x; let q = &x; let r = &x; }\n");
    ASSERT_NE(one, nullptr) << all_diags();
    one->no_raw = 1;
    EXPECT_EQ(check_module(*this, one), 0);
    EXPECT_EQ(all_diags(), "1:29 pointers are not available in this context");

    AstModule *three = read("fn f() {\n var x = 1;\n let p = &x;\n let q = &x;\n let r = &x;\n}\n");
    ASSERT_NE(three, nullptr) << all_diags();
    three->no_raw = 1;
    EXPECT_EQ(check_module(*this, three), 0);
    EXPECT_EQ(count_of("pointers are not available in this context"), 3u) << all_diags();

    AstModule *null_ok = read("fn f() { let p: *i32 = null; }\n");
    ASSERT_NE(null_ok, nullptr);
    null_ok->no_raw = 1;
    EXPECT_EQ(check_module(*this, null_ok), 1) << all_diags();
}

TEST_F(Bodies, AnErrorNodeFailsTheCheckSilentlyAndAnUnknownKindIsAnInternalError) {
    AstModule *m = read("fn f() { let x = 1; }\n");
    ASSERT_NE(m, nullptr);
    AstExpr *init = first_stmt(m)->let.init;
    init->kind = EXPR_ERROR;
    EXPECT_EQ(check_module(*this, m), 0);
    EXPECT_EQ(all_diags(), "(none)");

    init->kind = 99;
    EXPECT_EQ(check_module(*this, m), 0);
    EXPECT_EQ(all_diags(), "1:18 internal error: an expression of unknown kind 99");
}

TEST_F(Bodies, ScopeRowsFindTheInnermostNameAndCutBack) {
    TcContext *ctx = context("");
    auto row = [](const char *name) {
        TcScopeRow r{};
        r.name = name;
        r.name_len = u32(std::strlen(name));
        r.declared = 1;
        return r;
    };
    TcScopeRow *outer = tc_scope_push(ctx, row("a"));
    tc_scope_push(ctx, row("b"));
    TcScopeRow *inner = tc_scope_push(ctx, row("a"));
    EXPECT_EQ(find_local(ctx, "a", 1), inner);
    EXPECT_EQ(find_declared_local(ctx, "a", 1), outer);
    tc_scope_cut(ctx, 2);
    EXPECT_EQ(find_local(ctx, "a", 1), outer);
    ctx->scope_floor = 1;
    EXPECT_EQ(find_local(ctx, "a", 1), nullptr);
    EXPECT_NE(find_local(ctx, "b", 1), nullptr);
    ctx->scope_floor = 0;
    // A count set by hand is noticed: the names are then found among the rows that are left.
    ctx->scope_count = 1;
    EXPECT_EQ(find_local(ctx, "b", 1), nullptr);
    EXPECT_EQ(find_local(ctx, "a", 1), outer);
    tc_scope_push(ctx, row("c"));
    EXPECT_NE(find_local(ctx, "c", 1), nullptr);
    EXPECT_EQ(find_local(ctx, "b", 1), nullptr);
    // The table grows while rows are held: past many chunks' worth, every row stays where it
    // was pushed and is still found.
    TcScopeRow *c = find_local(ctx, "c", 1);
    std::vector<std::string> names;
    for (u32 i = 0; i < 5000; i++) names.push_back("x" + std::to_string(i));
    std::vector<TcScopeRow *> pushed;
    for (const std::string &n : names) {
        TcScopeRow *r = tc_scope_push(ctx, row(n.c_str()));
        ASSERT_NE(r, nullptr);
        pushed.push_back(r);
    }
    EXPECT_EQ(find_local(ctx, "c", 1), c);
    EXPECT_EQ(c->name[0], 'c');
    for (u32 i = 0; i < names.size(); i += 97) EXPECT_EQ(find_local(ctx, names[i].c_str(), u32(names[i].size())), pushed[i]);
    EXPECT_EQ(&tc_scope_row(ctx, ctx->scope_count - 1), pushed.back());
    EXPECT_FALSE(ctx->had_error);
}

// Past a few rows names are found through the hashed index: it must answer as a scan from the
// innermost row would, through shadowing, cuts and a raised floor.
TEST_F(Bodies, TheScopeIndexAnswersAsAScanWould) {
    TcContext *ctx = context("");
    static const char *const names[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "long_name_of_a_local"};
    auto scanned = [&](const char *name) -> TcScopeRow * {
        u32 len = u32(std::strlen(name));
        for (u32 i = ctx->scope_count; i > ctx->scope_floor; i--)
            if (tc_scope_row(ctx, i - 1).name_len == len && std::memcmp(tc_scope_row(ctx, i - 1).name, name, len) == 0)
                return &tc_scope_row(ctx, i - 1);
        return nullptr;
    };
    auto agree = [&](const char *when) {
        for (const char *n : names) EXPECT_EQ(find_local(ctx, n, u32(std::strlen(n))), scanned(n)) << n << " " << when;
        EXPECT_EQ(find_local(ctx, "absent", 6), nullptr) << when;
    };
    for (u32 i = 0; i < 60; i++) {
        TcScopeRow r{};
        r.name = names[(i * 7) % 11];
        r.name_len = u32(std::strlen(r.name));
        ASSERT_NE(tc_scope_push(ctx, r), nullptr);
        if (i % 9 == 8) agree("after a push");
    }
    tc_scope_cut(ctx, 37);
    agree("after a cut");
    ctx->scope_floor = 20;
    agree("under a floor");
    ctx->scope_floor = 0;
    tc_scope_cut(ctx, 5);
    agree("cut to a few rows");
}

// The scope table grows as a function declares locals: a function with more locals than all
// before it sees every one of them.
TEST_F(Bodies, AFunctionWithMoreLocalsThanTheOnesBeforeItSeesThemAll) {
    std::string src = "fn small() -> i64 { let a = 1; return a; }\nfn big() -> i64 {\n    let v0: i64 = 0;\n";
    for (int i = 1; i < 300; i++) src += "    let v" + std::to_string(i) + " = v" + std::to_string(i - 1) + " + 1;\n";
    src += "    return v299 + v0;\n}\nfn after() -> i64 { let b = 2; return b; }\n";
    EXPECT_EQ(check(src), 1) << all_diags();
}

TEST_F(Bodies, ProbesAreRememberedUntilTheScopeChanges) {
    TcContext *ctx = context("fn f() { }\n");
    AstExpr *name = ast_expr_new(arena, EXPR_IDENT, SrcPos{});
    name->ident.name = "n";
    name->ident.name_len = 1;
    TcScopeRow n{};
    n.name = "n";
    n.name_len = 1;
    n.type = RType{};
    n.type.kind = RT_U8;
    tc_scope_push(ctx, n);
    EXPECT_EQ(probe_type(ctx, name).kind, u32(RT_U8));
    tc_scope_row(ctx, 0).type.kind = RT_I32;
    EXPECT_EQ(probe_type(ctx, name).kind, u32(RT_U8));  // remembered
    tc_scope_push(ctx, TcScopeRow{});
    EXPECT_EQ(probe_type(ctx, name).kind, u32(RT_I32));
    EXPECT_EQ(ctx->had_error, 0);
    EXPECT_TRUE(diags.empty());
}

TEST_F(Bodies, APlaceLongerThanTheWalkCountsAsReadOnly) {
    TcContext *ctx = context("");
    TcScopeRow v{};
    v.name = "v";
    v.name_len = 1;
    v.mutable_ = 1;
    v.declared = 1;
    tc_scope_push(ctx, v);
    auto unwraps = [&](u32 count) {
        AstExpr *e = ast_expr_new(arena, EXPR_IDENT, SrcPos{});
        e->ident.name = "v";
        e->ident.name_len = 1;
        for (u32 i = 0; i < count; i++) {
            AstExpr *u = ast_expr_new(arena, EXPR_UNWRAP, SrcPos{});
            u->unwrap.operand = e;
            e = u;
        }
        return e;
    };
    EXPECT_FALSE(place_is_readonly(ctx, unwraps(10)));
    EXPECT_FALSE(tc_frozen(frozen_binding(ctx, unwraps(10))));
    EXPECT_TRUE(frozen_binding(ctx, unwraps(70)).ran_out);
    EXPECT_TRUE(place_is_readonly(ctx, unwraps(70)));
    EXPECT_TRUE(diags.empty());
}

void keep_with_hint(const Diag *d, void *user) {
    static_cast<std::vector<std::string> *>(user)->push_back(std::string(d->message) + " | " + (d->hint ? d->hint : ""));
}

TEST_F(Bodies, EveryReadOnlyReasonHasItsWordsAndHint) {
    TcContext *ctx = context("");
    ctx->diag = keep_with_hint;
    const char *expected[] = {
        "'x' is a let: it can't change | declare it with var to change it",
        "'x' is a parameter: it can't change | copy it into a var to change it, or take a pointer (*T) to change the "
        "caller's",
        "'x' is a loop variable: it can't change | change the element through its index",
        "'x' is a match binding of a read-only value: it can't change | match a mutable place to change it",
        "'x' is a prop: it can't change | keep what changes in a var",
        "'x' is a readonly parameter of an async call: it can't change | was passed to a readonly parameter of an "
        "async call at line 3: it cannot change until the end of the block that made the call",
        "'x' is a const: it can't change | a value that changes is a var",
    };
    for (u32 reason = 0; reason < 7; reason++) {
        TcScopeRow row{};
        row.readonly = 1;
        row.readonly_reason = u8(reason);
        if (reason == READONLY_ASYNC_ARG)
            row.freeze_note = "was passed to a readonly parameter of an async call at line 3: it cannot change until "
                              "the end of the block that made the call";
        diags.clear();
        report_not_assignable(ctx, SrcPos{}, "x", 1, &row, 0);
        ASSERT_EQ(diags.size(), 1u);
        EXPECT_EQ(diags[0], expected[reason]);
    }
    diags.clear();
    TcScopeRow unfrozen{};
    unfrozen.readonly_reason = READONLY_ASYNC_ARG;
    report_not_assignable(ctx, SrcPos{}, "x", 1, &unfrozen, 0);
    EXPECT_EQ(diags[0], "'x' is a readonly parameter of an async call: it can't change | wait for them");
}

AstExpr *name_node(Arena *arena, const char *name) {
    AstExpr *e = ast_expr_new(arena, EXPR_IDENT, SrcPos{});
    e->ident.name = name;
    e->ident.name_len = u32(std::strlen(name));
    return e;
}

// A local row of the given type.
void push_typed(TcContext *ctx, const char *name, const RType &type) {
    TcScopeRow r{};
    r.name = name;
    r.name_len = u32(std::strlen(name));
    r.type = type;
    r.declared = 1;
    tc_scope_push(ctx, r);
}

TEST_F(Bodies, ErrorOfTakesOneFallibleValue) {
    TcContext *ctx = context("enum E : u8 { bad; }\n");
    RType ok = rtype_of(RT_I32), err = rtype_of(RT_ENUM);
    RType fallible = rtype_of(RT_FALLIBLE);
    fallible.inner = &ok;
    fallible.err = &err;
    push_typed(ctx, "r", fallible);
    push_typed(ctx, "n", ok);
    AstExpr *call = ast_expr_new(arena, EXPR_CALL, SrcPos{});
    AstExpr *args[2] = {name_node(arena, "r"), name_node(arena, "n")};
    call->call.args = args;
    call->call.arg_count = 1;
    RType t = check_error_of(ctx, call);
    EXPECT_EQ(t.kind, u32(RT_OPTIONAL));
    ASSERT_NE(t.inner, nullptr);
    EXPECT_EQ(t.inner->kind, u32(RT_ENUM));
    args[0] = args[1];
    EXPECT_EQ(check_error_of(ctx, call).kind, u32(RT_ERROR));
    call->call.arg_count = 2;
    EXPECT_EQ(check_error_of(ctx, call).kind, u32(RT_ERROR));
    EXPECT_EQ(all_diags(),
              "0:0 @error_of takes an expression of type `T or E`, got 'i32'\n"
              "0:0 @error_of takes one expression of type `T or E`: @error_of(f(x))");
}

TEST_F(Bodies, LiftingAnErrorNeedsAVariantOfTheFunctionsErrorType) {
    TcContext *ctx = context("tagged Err { Io { e: Code; } Two { a: Code; b: Code; } }\nenum Code : u8 { bad; }\n"
                             "enum Other : u8 { x; }\n");
    RType ok = rtype_of(RT_U8), code = rtype_of(RT_ENUM), other = rtype_of(RT_ENUM), err = rtype_of(RT_TAGGED);
    code.index = 0;
    other.index = 1;
    auto fallible = [](const RType *s, const RType *e) {
        RType f = rtype_of(RT_FALLIBLE);
        f.inner = s;
        f.err = e;
        return f;
    };
    push_typed(ctx, "x", fallible(&ok, &code));
    push_typed(ctx, "y", fallible(&ok, &other));
    push_typed(ctx, "n", ok);
    auto lift = [&](const char *operand, const char *variant, i32 index) {
        AstExpr *node = ast_expr_new(arena, EXPR_OR_RETURN, SrcPos{});
        AstExpr *tv = ast_expr_new(arena, EXPR_FIELD, SrcPos{});
        tv->field.object = name_node(arena, "Err");
        tv->field.name = variant;
        tv->field.name_len = u32(std::strlen(variant));
        node->or_return.expr = name_node(arena, operand);
        node->or_return.return_val = tv;
        diags.clear();
        RType t = check_or_lift(ctx, node, 0, index, "Err", 3);
        EXPECT_EQ(t.kind, u32(RT_U8)) << operand << " " << variant;
        return node;
    };
    ctx->result = rtype_of(RT_I32);
    lift("x", "Io", 0);
    EXPECT_EQ(all_diags(), "0:0 'or return Err.Io' lifts the error into a variant of this function's error type, but "
                           "this function returns 'i32', not errors");
    ctx->result = fallible(&ok, &err);
    lift("x", "Nope", -1);
    EXPECT_EQ(all_diags(), "0:0 'Err' has no variant 'Nope'");
    lift("x", "Two", 1);
    EXPECT_EQ(all_diags(), "0:0 'Err.Two' has 2 fields: 'or return Err.Two' needs a variant with exactly one, of the "
                           "type of the error passed on");
    lift("n", "Io", 0);
    EXPECT_EQ(all_diags(), "0:0 'or return Err.Io' lifts an error, but 'u8' has none: a null is not an error");
    lift("y", "Io", 0);
    EXPECT_EQ(all_diags(), "0:0 'Err.Io' holds a 'Code' (field 'e'), but the error passed on is a 'Other': the field's "
                           "type must be the error's type");
    // A lift that fits becomes the 'or' block that returns the variant built from the error.
    AstExpr *lifted = lift("x", "Io", 0);
    EXPECT_EQ(lifted->kind, u32(EXPR_OR_BLOCK));
    EXPECT_EQ(all_diags(), "(none)");
}

TEST_F(Bodies, WhatDiverges) {
    struct Case {
        const char *body;
        bool diverges;
    } cases[] = {
        {"if (c) { return 1; } else { return 2; }", true},
        {"if (c) { return 1; }", false},
        {"if (c) { return 1; } else if (c) { return 2; } else { return 3; }", true},
        {"if (c) { return 1; } else if (c) { return 2; }", false},
        {"while (true) { }", true},
        {"while (true) { if (c) { break; } }", false},
        {"while (c) { }", false},
        {"{ return 1; }", true},
        {"{ }", false},
        {"@trap();", true},
    };
    for (const Case &c : cases) {
        AstModule *m = read("fn f(c: bool) -> i32 { " + std::string(c.body) + " }\n");
        ASSERT_NE(m, nullptr) << c.body << ": " << all_diags();
        EXPECT_EQ(stmt_diverges(m->functions->body), c.diverges) << c.body;
    }
}

TEST_F(Bodies, WhereABareOrReturnMayLeave) {
    RType v = rtype_of(RT_VOID), i = rtype_of(RT_I32), e = rtype_of(RT_ENUM);
    RType opt = rtype_of(RT_OPTIONAL);
    opt.inner = &i;
    RType optptr = rtype_of(RT_PTR);
    optptr.inner = &i;
    optptr.optional = 1;
    RType ptr = optptr;
    ptr.optional = 0;
    auto fallible = [&](const RType *ok) {
        RType f = rtype_of(RT_FALLIBLE);
        f.inner = ok;
        f.err = &e;
        return f;
    };
    EXPECT_TRUE(bare_or_return_on_null_ok(v));
    EXPECT_TRUE(bare_or_return_on_null_ok(opt));
    EXPECT_TRUE(bare_or_return_on_null_ok(optptr));
    EXPECT_TRUE(bare_or_return_on_null_ok(fallible(&v)));
    EXPECT_TRUE(bare_or_return_on_null_ok(fallible(&opt)));
    EXPECT_FALSE(bare_or_return_on_null_ok(i));
    EXPECT_FALSE(bare_or_return_on_null_ok(ptr));
    EXPECT_FALSE(bare_or_return_on_null_ok(fallible(&i)));
}

TEST_F(Bodies, AnIsTestOnANameNarrowsItToTheVariantThroughAliases) {
    TcContext *ctx = context(
        "tagged Shape { Circle { r: f32; } Square; }\ntype Form = Shape;\ntype Outline = Form;\n"
        "fn f(s: Shape) {\n"
        "    if (s is Shape.Square) { }\n    if (s is Outline.Circle) { }\n    if (s is Shape.Oval) { }\n"
        "    if (s is Square) { }\n    if (f() is Shape.Square) { }\n}\n");
    std::vector<AstExpr *> tests;
    for (AstStmt *s = first_stmt(ctx->module); s; s = s->next) tests.push_back(s->if_.cond);
    ASSERT_EQ(tests.size(), 5u);
    push_is_narrowing(ctx, tests[0]);
    push_is_narrowing(ctx, tests[1]);
    ASSERT_EQ(ctx->narrowing_count, 2u);
    EXPECT_EQ(std::string(ctx->narrowings[0].name, ctx->narrowings[0].name_len), "s");
    EXPECT_EQ(ctx->narrowings[0].tagged, find_tagged(ctx, "Shape", 5));
    EXPECT_EQ(ctx->narrowings[0].variant, 1);
    EXPECT_EQ(ctx->narrowings[1].tagged, ctx->narrowings[0].tagged);  // through two aliases
    EXPECT_EQ(ctx->narrowings[1].variant, 0);
    // No such variant, no dotted name, a subject that is no name: nothing is proved.
    for (u32 i = 2; i < 5; i++) push_is_narrowing(ctx, tests[i]);
    EXPECT_EQ(ctx->narrowing_count, 2u);
    // At most eight facts are in force; further tests narrow nothing.
    for (u32 i = 0; i < 9; i++) push_is_narrowing(ctx, tests[0]);
    EXPECT_EQ(ctx->narrowing_count, 8u);
    EXPECT_TRUE(diags.empty()) << all_diags();
}

TEST_F(Bodies, AnInterpolationWhoseValuesMustBeIntegersRefusesOthers) {
    AstModule *m = read("fn f(n: u16, s: string, x: f32) -> string {\n    return \"{n} {s} {x}\";\n}\n");
    ASSERT_NE(m, nullptr) << all_diags();
    AstExpr *interp = first_stmt(m)->return_.value;
    ASSERT_EQ(interp->kind, u32(EXPR_INTERP));
    interp->interp.int_note = "@t's count is an integer";
    EXPECT_EQ(check_module(*this, m), 0);
    // Neither the string nor the float is stored or judged further (no float-formatting rule).
    EXPECT_EQ(all_diags(),
              "2:18 @t's count is an integer, given string\n2:22 @t's count is an integer, given f32");
    ASSERT_NE(interp->interp.part_kinds, nullptr);
    EXPECT_EQ(interp->interp.part_kinds[1], u8(PART_UNSIGNED));
    EXPECT_EQ(interp->interp.part_kinds[3], u8(PART_NONE));
    EXPECT_EQ(interp->interp.part_kinds[5], u8(PART_NONE));
}

TEST_F(Bodies, PlainData) {
    TcContext *ctx = context(
        "struct Two { a: i32; b: i32; }\nstruct Text { s: string; }\nstruct Maybe { o: ?i32; }\n"
        "struct View { v: []u8; }\nstruct Empty { }\n");
    auto s = [&](u32 index) {
        RType t = rtype_of(RT_STRUCT);
        t.index = index;
        return t;
    };
    EXPECT_TRUE(plain_data(ctx, s(0), 0));
    EXPECT_FALSE(plain_data(ctx, s(1), 0));
    EXPECT_FALSE(plain_data(ctx, s(2), 0));
    EXPECT_FALSE(plain_data(ctx, s(3), 0));
    EXPECT_TRUE(plain_data(ctx, s(4), 0));
    RType two = s(0);
    RType array = rtype_of(RT_ARRAY);
    array.inner = &two;
    array.count = 3;
    EXPECT_TRUE(plain_data(ctx, array, 0));
    RType open = rtype_of(RT_ARRAY);
    EXPECT_FALSE(plain_data(ctx, open, 0));
    EXPECT_FALSE(plain_data(ctx, s(9), 0));
    EXPECT_FALSE(plain_data(ctx, rtype_of(RT_STRING), 0));
}

// A chain of `count` member accesses on a name.
AstExpr *member_chain(Arena *arena, u32 count) {
    AstExpr *e = ast_expr_new(arena, EXPR_IDENT, SrcPos{});
    e->ident.name = "a";
    e->ident.name_len = 1;
    for (u32 i = 0; i < count; i++) {
        AstExpr *f = ast_expr_new(arena, EXPR_FIELD, SrcPos{});
        f->field.object = e;
        f->field.name = "b";
        f->field.name_len = 1;
        e = f;
    }
    return e;
}

TEST_F(Bodies, SpellingsStopAtTheirLimits) {
    TcContext *ctx = context("");
    EXPECT_STREQ(expr_spelling(ctx, member_chain(arena, 2)), "a.b.b");
    const char *longest = expr_spelling(ctx, member_chain(arena, 29));
    ASSERT_NE(longest, nullptr);
    EXPECT_EQ(std::strlen(longest), 59u);
    EXPECT_EQ(expr_spelling(ctx, member_chain(arena, 30)), nullptr);  // 61 bytes
    EXPECT_EQ(expr_spelling(ctx, member_chain(arena, 200000)), nullptr);
    char buf[16];
    u32 pos = 0;
    EXPECT_TRUE(name_text(member_chain(arena, 3), buf, sizeof buf, &pos));
    EXPECT_STREQ(buf, "a.b.b.b");
    pos = 0;
    EXPECT_FALSE(name_text(member_chain(arena, 8), buf, sizeof buf, &pos));
    pos = 0;
    EXPECT_FALSE(name_text(member_chain(arena, 200000), buf, sizeof buf, &pos));
}

}  // namespace
