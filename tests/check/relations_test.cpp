/*
 * Pins down which types go into which, first by type alone and then with the value's expression at
 * hand, along with the narrower questions behind those answers: equality, matching, enum mixes,
 * component constraints and dropped qualifiers. No source text is parsed. The fixture builds types
 * through its `RTypes` helper and small expression trees in an arena, and the tests pass them
 * straight to the relation functions. In the assignability and drop checks the target comes first
 * and the value second, and swapping them changes many of the answers.
 */
#include "check/relations.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "check/rtype_fixture.h"
#include "front/ast_make.h"

namespace {

// One row of the assignability table: may `value` go into `target`? `what` labels a failure.
struct Case {
    const char *what;
    RType target;
    RType value;
    bool want;
};

constexpr u32 kColor = 0, kShade = 1;  // two enums, by table index

// The arena owns the expression nodes the helpers below make, so they live until the end of the
// test that made them.
class Relations : public ::testing::Test {
protected:
    RTypes t;
    Arena *arena = vesk_arena_create(0);
    ~Relations() override { vesk_arena_destroy(arena); }

    static RType k(u32 kind) { return RTypes::of(kind); }
    AstExpr *int_lit(i64 v) {
        AstExpr *e = ast_expr_new(arena, EXPR_INT, SrcPos{});
        e->int_lit.value = v;
        return e;
    }
    // A negative constant is a minus applied to a literal, the shape the range checks have to see
    // through to find -1 or -129.
    AstExpr *negated(AstExpr *operand) {
        AstExpr *e = ast_expr_new(arena, EXPR_UNARY, SrcPos{});
        e->unary.op = TOK_MINUS;
        e->unary.operand = operand;
        return e;
    }
    AstExpr *float_lit(f64 v) {
        AstExpr *e = ast_expr_new(arena, EXPR_FLOAT, SrcPos{});
        e->float_lit.value = v;
        return e;
    }
    // Stands for a variable, or for a constant when the module passed along declares one of that
    // name. The name is not copied, so it has to outlive the node.
    AstExpr *ident(const char *name) {
        AstExpr *e = ast_expr_new(arena, EXPR_IDENT, SrcPos{});
        e->ident.name = name;
        e->ident.name_len = u32(std::strlen(name));
        return e;
    }
};

TEST_F(Relations, Assignable) {
    // Inside this test these names are values that hide the integer and float types of the same
    // name.
    RType u8 = k(RT_U8), i32 = k(RT_I32), f64 = k(RT_F64);
    RType color = RTypes::indexed(RT_ENUM, kColor), shade = RTypes::indexed(RT_ENUM, kShade);
    AstComponent comp{};
    // Several rows come in pairs that differ in one detail. A string literal goes into `*const u8`
    // but a string variable does not; a function named directly goes into an extern fn type but a
    // pointer value of the same signature does not; `*i32` takes a `*[4]i32` but not the other way
    // round. An array takes a literal of its own length or an empty one, so 4 and 0 fit `[4]i32`
    // and 3 does not. Integers mix freely here because only the types are known; constant ranges
    // are tested further down.
    const Case cases[] = {
        {"integers mix, whatever the width", k(RT_U64), k(RT_I8), true},
        {"integers mix, narrowing too", k(RT_I8), k(RT_U64), true},
        {"f64 does not go into f32", k(RT_F32), f64, false},
        {"f32 goes into f64", f64, k(RT_F32), true},
        {"an integer is no float", f64, i32, false},
        {"[]const u8 takes a string", t.slice(u8, true), k(RT_STRING), true},
        {"[]u8 does not: a string's bytes are read-only", t.slice(u8), k(RT_STRING), false},
        {"*const u8 takes a string literal", t.ptr(u8, true), RTypes::string_literal(), true},
        {"*const u8 does not take a string variable", t.ptr(u8, true), k(RT_STRING), false},
        {"[4]i32 takes a literal of 4", t.array(i32, 4), RTypes::literal(4), true},
        {"[4]i32 takes []", t.array(i32, 4), RTypes::literal(0), true},
        {"[4]i32 does not take a literal of 3", t.array(i32, 4), RTypes::literal(3), false},
        {"i32x4 takes a literal of 4", RTypes::vec(RT_I32, 4), RTypes::literal(4), true},
        {"?i32 takes null", t.optional(i32), t.null_lit(), true},
        {"?i32 takes an integer", t.optional(i32), k(RT_I64), true},
        {"?i32 takes ?i32", t.optional(i32), t.optional(i32), true},
        {"i32 does not take null", i32, t.null_lit(), false},
        {"i32 does not take ?i32", i32, t.optional(i32), false},
        {"*!u8 takes &b", t.ptr(u8, false, true), t.ptr(u8, false, true), true},
        {"*!u8 does not take a *u8", t.ptr(u8, false, true), t.ptr(u8), false},
        {"*!u8 does not take a ?*u8", t.ptr(u8, false, true), t.ptr(u8, false, false, true), false},
        {"*!u8 does not take null", t.ptr(u8, false, true), t.null_lit(), false},
        {"*!u32 does not take &b of a u8", t.ptr(k(RT_U32), false, true), t.ptr(u8, false, true), false},
        {"*void takes any pointer", t.ptr(k(RT_VOID)), t.ptr(i32), true},
        {"*void takes a component instance", t.ptr(k(RT_VOID)), RTypes::component(&comp), true},
        {"*const u8 does not go into *u8", t.ptr(u8), t.ptr(u8, true), false},
        {"*volatile u32 does not go into *u32", t.ptr(k(RT_U32)), t.ptr(k(RT_U32), false, false, false, true), false},
        {"a pointer takes an array of its pointee", t.ptr(i32), t.array(i32, 4), true},
        {"*i32 does not take a [4]f64", t.ptr(i32), t.array(f64, 4), false},
        {"*void takes any array", t.ptr(k(RT_VOID)), t.array(f64, 4), true},
        {"a pointer takes a literal not typed yet", t.ptr(i32), RTypes::literal(4), true},
        {"*[4]i32 takes the [4]i32 itself", t.ptr(t.array(i32, 4)), t.array(i32, 4), true},
        {"*i32 takes a *[4]i32", t.ptr(i32), t.ptr(t.array(i32, 4)), true},
        {"*[4]i32 does not take a *i32", t.ptr(t.array(i32, 4)), t.ptr(i32), false},
        {"extern fn takes a vesk fn named directly", t.fn({i32}, k(RT_VOID), true), t.fn({i32}, k(RT_VOID), false, 1), true},
        {"extern fn does not take a fn pointer value", t.fn({i32}, k(RT_VOID), true), t.fn({i32}, k(RT_VOID)), false},
        {"the poison type goes anywhere", i32, k(RT_ERROR), true},
        {"type takes only type", k(RT_TYPE), i32, false},
        {"a fallible takes its success", t.fallible(i32, color), i32, true},
        {"a fallible takes its error", t.fallible(i32, color), color, true},
        {"a fallible takes nothing else", t.fallible(i32, color), k(RT_STRING), false},
        {"each enum is its own type", color, shade, false},
        {"an enum takes itself", color, color, true},
    };
    for (const Case &c : cases) EXPECT_EQ(type_assignable(c.target, c.value), c.want) << c.what;
}

// Both types have the same parameters and result, so the event mark alone keeps them apart, in
// both directions.
TEST_F(Relations, EventsGoOnlyWhereEventsAre) {
    RType event = t.fn({k(RT_I64)}, k(RT_VOID));
    event.is_event = 1;
    RType plain = t.fn({k(RT_I64)}, k(RT_VOID));
    EXPECT_TRUE(type_assignable(event, event));
    EXPECT_FALSE(type_assignable(event, plain));
    EXPECT_FALSE(type_assignable(plain, event));
    EXPECT_FALSE(type_assignable(k(RT_I64), event));
}

// The types alone would let any integer into a `u8`, so the refusals here come from the constant's
// value. A byte accepts what either its signed or its unsigned reading can hold, -128 to 255,
// whichever of the two the target is: 200 fits an `i8` and -1 a `u8`, while 256 and -129 fit
// neither. For floats it works the other way: a literal is let into an `f32` that an `f64`
// variable may not enter.
TEST_F(Relations, ValueAssignableFitsConstants) {
    RType i64 = k(RT_I64), u8 = k(RT_U8);
    struct ValueCase {
        const char *what;
        RType target;
        RType value;
        AstExpr *expr;
        bool want;
    } cases[] = {
        {"a float literal fits an f32 place", k(RT_F32), k(RT_F64), negated(float_lit(1.5)), true},
        {"a float variable does not", k(RT_F32), k(RT_F64), ident("x"), false},
        {"a float literal fits an optional f32", t.optional(k(RT_F32)), k(RT_F64), float_lit(2.0), true},
        {"300 does not fit a u8", u8, i64, int_lit(300), false},
        {"-1 fits a u8 as a signed byte", u8, i64, negated(int_lit(1)), true},
        {"0xFF fits a u8", u8, i64, int_lit(255), true},
        {"-129 fits no byte", u8, i64, negated(int_lit(129)), false},
        {"200 fits an i8 as an unsigned byte", k(RT_I8), i64, int_lit(200), true},
        {"256 fits no byte", k(RT_I8), i64, int_lit(256), false},
        {"65536 does not fit a u16", k(RT_U16), i64, int_lit(65536), false},
        {"anything fits 64 bits", k(RT_U64), i64, negated(int_lit(1)), true},
        {"the optional's payload decides", t.optional(u8), i64, int_lit(300), false},
        {"the fallible's success decides", t.fallible(u8, RTypes::indexed(RT_ENUM, kColor)), i64, int_lit(300), false},
        {"a value that is no constant keeps the integer rule", u8, i64, ident("n"), true},
    };
    // With no module given, a name cannot be looked up as a constant, so `x` and `n` count as
    // ordinary variables.
    for (const ValueCase &c : cases) EXPECT_EQ(value_assignable(nullptr, c.target, c.value, c.expr), c.want) << c.what;
}

// The name is followed to its initialiser: 300 is above 255 and refused for `u8`, but within the
// range of `u16`. Without the module the same kind of expression passes on the integer rule alone,
// as `n` does above.
TEST_F(Relations, ValueAssignableReadsTheModulesConstants) {
    AstModule m{};
    AstConst big{};
    big.name = "N";
    big.name_len = 1;
    big.init = int_lit(300);
    m.consts = &big;
    EXPECT_FALSE(value_assignable(&m, k(RT_U8), k(RT_I64), ident("N")));
    EXPECT_TRUE(value_assignable(&m, k(RT_U16), k(RT_I64), ident("N")));
}

TEST_F(Relations, EqualAndMatching) {
    RType u8 = k(RT_U8);
    // A plain pointer, one to const and one that may be null. Constness counts only when the last
    // argument of `types_match` asks for strictness, while the optional pointer differs from the
    // plain one either way.
    RType p = t.ptr(u8), cp = t.ptr(u8, true), op = t.ptr(u8, false, false, true);
    EXPECT_TRUE(types_equal(cp, p));
    EXPECT_FALSE(types_match(cp, p, true));
    EXPECT_TRUE(types_match(cp, p, false));
    EXPECT_FALSE(types_match(op, p, false));
    EXPECT_FALSE(types_match(op, p, true));
    // Function types compare their parameters strictly, qualifiers included.
    EXPECT_FALSE(types_equal(t.fn({cp}, k(RT_VOID)), t.fn({p}, k(RT_VOID))));
    EXPECT_TRUE(types_equal(t.fn({p}, k(RT_VOID)), t.fn({p}, k(RT_VOID))));
    EXPECT_FALSE(fn_types_identical(t.fn({cp}, k(RT_VOID)), t.fn({p}, k(RT_VOID))));
    EXPECT_TRUE(fn_types_match(t.fn({cp}, k(RT_VOID)), t.fn({p}, k(RT_VOID)), false));
    // The error type matches anything, even strictly, so one mistake does not set off further
    // mismatches.
    EXPECT_TRUE(types_match(k(RT_ERROR), k(RT_STRING), true));
    EXPECT_FALSE(types_equal(t.array(u8, 3), t.array(u8, 4)));
    EXPECT_TRUE(types_equal(t.fallible(u8, k(RT_I32)), t.fallible(u8, k(RT_I32))));
    EXPECT_FALSE(types_equal(t.fallible(u8, k(RT_I32)), t.fallible(k(RT_I32), k(RT_I32))));
}

// A mix pairs an enum with an integer or with a different enum, in either order, looking through
// an optional. An enum beside a string is not one, although it is a mismatch too.
TEST_F(Relations, EnumMixes) {
    RType color = RTypes::indexed(RT_ENUM, kColor), shade = RTypes::indexed(RT_ENUM, kShade);
    EXPECT_TRUE(is_enum_mix(color, k(RT_I32)));
    EXPECT_TRUE(is_enum_mix(k(RT_I32), color));
    EXPECT_TRUE(is_enum_mix(t.optional(shade), color));
    EXPECT_FALSE(is_enum_mix(color, color));
    EXPECT_FALSE(is_enum_mix(color, k(RT_STRING)));
    // A fallible's error side is chosen when the value is an enum of the error's type.
    EXPECT_FALSE(is_enum_mix(t.fallible(k(RT_I32), color), color));
    // `shade` is not the error's enum, so it cannot be the error side and counts as a mix.
    EXPECT_TRUE(is_enum_mix(t.fallible(k(RT_I32), color), shade));
}

// A constraint is met when the component has a dispatch of the wanted name with the same number of
// parameters. `have` starts as a copy of `want` with two parameters instead of one, so the name
// alone is not enough.
TEST_F(Relations, ComponentConstraints) {
    AstParam one[1]{}, two[2]{};
    AstDispatch want{};
    want.name = "draw";
    want.name_len = 4;
    want.params = one;
    want.param_count = 1;
    AstDispatch have = want;
    have.params = two;
    have.param_count = 2;
    AstComponent c{};
    c.dispatches = &have;
    c.dispatch_count = 1;
    TypeRef constraint{};
    AstComponentType constraints{};
    constraint.kind = TYPE_COMPONENT_TYPE;
    constraint.component_type = &constraints;
    constraint.component_type->dispatches = &want;
    constraint.component_type->dispatch_count = 1;
    const char *missing = nullptr;
    u32 len = 0;
    EXPECT_FALSE(component_meets_why(&c, &constraint, &missing, &len));
    EXPECT_EQ(std::string(missing, len), "draw");
    // The component points at `have` itself, so changing it here changes what the next call sees.
    have.params = one;
    have.param_count = 1;
    EXPECT_TRUE(component_meets_why(&c, &constraint, &missing, &len));
    // Success also clears the name left by the failed call, so a caller may test the pointer.
    EXPECT_EQ(missing, nullptr);

    RType constrained = RTypes::of(RT_PTR);
    constrained.constraints = &constraint;
    // This component has no dispatches: it fails the constraint, and it is a different component
    // from `c` even though neither has a name.
    AstComponent other{};
    EXPECT_TRUE(component_assignable(constrained, RTypes::component(&c)));
    EXPECT_FALSE(component_assignable(constrained, RTypes::component(&other)));
    EXPECT_TRUE(component_assignable(RTypes::component(&c), RTypes::component(&c)));
    EXPECT_FALSE(component_assignable(RTypes::component(&c), RTypes::component(&other)));
    EXPECT_TRUE(component_assignable(RTypes::component(&c), t.null_lit()));
}

// True means the target would lose a qualifier the value has. A string counts as const bytes, and
// an optional is judged by its payload. Adding a qualifier drops nothing, which is why the
// reversed volatile pair is false.
TEST_F(Relations, ConstAndVolatileDrops) {
    RType u8 = k(RT_U8);
    EXPECT_TRUE(drops_const(t.slice(u8), k(RT_STRING)));
    EXPECT_TRUE(drops_const(t.ptr(u8), t.array(u8, 4, true)));
    EXPECT_TRUE(drops_const(t.optional(t.slice(u8)), t.optional(t.slice(u8, true))));
    EXPECT_FALSE(drops_const(t.slice(u8, true), k(RT_STRING)));
    EXPECT_TRUE(drops_volatile(t.ptr(u8), t.ptr(u8, false, false, false, true)));
    EXPECT_FALSE(drops_volatile(t.ptr(u8, false, false, false, true), t.ptr(u8)));
}

}  // namespace
