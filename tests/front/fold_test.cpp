// Constant folding over module constants built from source text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "front/fold.h"
#include "parse_fixture.h"

namespace {

struct FoldFixture : ExprFixture {
    AstModule module{};
    AstConst **tail = &module.consts;

    // Adds `const name: type = init;` (no type when type is empty).
    AstConst *add(const char *name, const char *type, const char *init) {
        AstConst *k = vesk_arena_new<AstConst>(arena);
        k->name = name;
        k->name_len = u32(std::strlen(name));
        if (*type) {
            start(type);
            k->type = parse_type(&p);
        }
        start(init);
        k->init = parse_expr(&p, 0);
        EXPECT_TRUE(diags.empty()) << init << ": " << first_diag();
        *tail = k;
        tail = &k->next;
        return k;
    }
    AstConst *find(const char *name) {
        for (AstConst *k = module.consts; k; k = k->next) {
            if (k->name_len == std::strlen(name) && std::memcmp(k->name, name, k->name_len) == 0) return k;
        }
        return nullptr;
    }
    // Folds the module and gives each listed constant's initialiser.
    std::string folded(const char *name) { return expr_text(find(name)->init); }
};

struct ConstCase {
    const char *name, *type, *init;
    const char *want;  // the initialiser after folding
};

TEST_F(FoldFixture, ModuleConstants) {
    const ConstCase cases[] = {
        // A value replaces the initialiser only when it fits the declared type.
        {"A", "u8", "200 + 100", "(+ 200 100)"},
        {"B", "u8", "250 + 5", "255"},
        {"C", "u64", "-1", "(- 1)"},
        {"C2", "i8", "-128 - 0", "-128"},
        {"C3", "i8", "-129 + 0", "(+ (- 129) 0)"},
        {"D0", "u8", "300", "300"},  // already a literal: never touched
        {"D", "", "1 << 64", "(<< 1 64)"},
        {"D1", "", "1 << 63", "-9223372036854775808"},
        {"E", "", "-8 >> 1", "(>> (- 8) 1)"},
        {"E1", "", "8 >> 1", "4"},
        {"F", "", "7 / 0", "(/ 7 0)"},
        {"F1", "", "(-9223372036854775807 - 1) / -1", "(/ (- (- 9223372036854775807) 1) (- 1))"},
        {"F2", "", "-7 / 2 + -7 % 2", "-4"},
        {"F3", "", "9223372036854775807 + 1", "-9223372036854775808"},
        {"G", "", "\"ab\" + \"cd\"", "\"abcd\""},
        {"five", "", "5", "5"},
        {"G2", "", "\"n={five}{true}{\"!\"}\"", "\"n=5true!\""},
        {"G3", "", "\"x={1.5}\"", "(interp \"x=\" f1.5 \"\")"},
        {"G4", "string", "\"a\" + \"b\"", "\"ab\""},
        {"G5", "i64", "\"a\" + \"b\"", "(+ \"a\" \"b\")"},
        {"H", "f32", "1.5 * 2.0", "f3"},
        {"J", "f32", "1.5", "f1.5"},
        {"K", "f32", "J * 2.0", "(* J f2)"},
        {"K1", "f64", "J * 2.0", "f3"},
        {"L", "", "(3 as u8) < 4", "(< (as 3 KW_U8) 4)"},
        {"U", "u8", "3", "3"},
        {"M", "", "U < 4", "(< U 4)"},
        {"N", "", "3 < 4 && !false", "true"},
        {"N1", "", "1 == 1 != false", "true"},
        {"O", "bool", "five == 5", "true"},
        {"O1", "i64", "five == 5", "(== five 5)"},
        {"Q", "", "Q + 1", "(+ Q 1)"},  // a cycle ends at the depth limit
        {"R", "", "~0 ^ 5 | 2 & 3", "-6"},
        {"T", "", "-(-5)", "5"},
    };
    for (const ConstCase &c : cases) add(c.name, c.type, c.init);
    vesk_fold_consts(arena, &module);
    for (const ConstCase &c : cases) {
        EXPECT_EQ(folded(c.name), c.want) << c.name << " = " << c.init;
    }
}

// Operands narrower than 64 bits or unsigned fold in their own type as the program computes
// them: sums, products and negations wrap at the type's width, a signed division by -1 wraps
// too, a shift takes its count modulo 64 whatever the count's type. Only a division by zero, two
// different types and a literal the type cannot hold stay for the checker and the program.
TEST_F(FoldFixture, NarrowOperandsFoldInTheirType) {
    const ConstCase cases[] = {
        {"A", "i64", "(200 as u8) + (100 as u8)", "44"},
        {"B", "i64", "(200 as u8) + (50 as u8)", "250"},
        {"C", "i64", "(200 as u8) + 100", "44"},
        {"C1", "i64", "(200 as u8) + 300", "(+ (as 200 KW_U8) 300)"},
        {"D", "i64", "(100 as i8) + (100 as i8)", "-56"},
        {"D1", "i64", "(1 as i8) - (2 as i8)", "-1"},
        {"E", "i64", "(0 as u8) - 1", "255"},
        {"E1", "i64", "-(1 as u16)", "65535"},
        {"E2", "i64", "-(-128 as i8)", "-128"},
        {"F", "i64", "~(5 as u8)", "250"},
        {"F1", "i64", "~(5 as i8)", "-6"},
        {"F2", "i64", "~(5 as u32)", "4294967290"},
        {"G", "i64", "(1 as u8) << 7", "128"},
        {"G1", "i64", "(1 as u8) << 8", "0"},
        {"G2", "i64", "(1 as i8) << 7", "-128"},
        {"G3", "i64", "(64 as u8) >> 7", "0"},
        {"G4", "i64", "(1 as u32) << 31", "2147483648"},
        {"G5", "i64", "(1 as u8) << 64", "1"},
        {"G6", "i64", "(1 as u16) << 65", "2"},
        {"G7", "i64", "(-8 as i8) >> 1", "-4"},
        {"G8", "i64", "(-1 as i32) >> 70", "-1"},
        {"G9", "i64", "(3 as u16) << (3 as u8)", "24"},
        {"G10", "u64", "(1 as u64) << 63 >> 3", "1152921504606846976"},
        {"G11", "i64", "(1 as u8) << -1", "0"},
        {"H", "i64", "(20 as u8) * (13 as u8)", "4"},
        {"H1", "i64", "(7 as u8) / (2 as u8) + (7 as u8) % (2 as u8)", "4"},
        {"H2", "i64", "(-128 as i8) / (-1 as i8)", "-128"},
        {"H3", "i64", "(-128 as i8) % (-1 as i8)", "0"},
        {"H4", "i64", "(5 as u8) / (0 as u8)", "(/ (as 5 KW_U8) (as 0 KW_U8))"},
        {"I", "i64", "(1 as u8) + (1 as u16)", "(+ (as 1 KW_U8) (as 1 KW_U16))"},
        {"I1", "i64", "(1 as u8) + (1 as i64)", "2"},
        {"I2", "i64", "(300 as i64) + (1 as u8)", "(+ (as 300 KW_I64) (as 1 KW_U8))"},
        // u64 arithmetic is unsigned: a division of the largest value is not the signed one.
        {"J", "u64", "-1 as u64 / 2", "9223372036854775807"},
        {"J1", "f64", "(-1 as u64 / 2) as f64", "f9.2233720368547758e+18"},
        {"J2", "f64", "(-1 as u64) as f64", "f1.8446744073709552e+19"},
        {"J3", "i64", "(4294967296 as u64) * (4294967296 as u64)", "0"},
        {"J4", "u64", "(1 as u64) - 2", "-1"},
        {"J5", "", "\"{-1 as u64}\"", "\"18446744073709551615\""},
        {"J6", "", "\"{(200 as u8) + (56 as u8)}\"", "\"0\""},
        // Named constants carry their declared type into the arithmetic.
        {"V", "u8", "200", "200"},
        {"W", "u8", "100", "100"},
        {"X", "i64", "V + W", "44"},
        {"X1", "i64", "V - 100 + W", "200"},
        {"X2", "", "V + W", "44"},
        {"X3", "", "(V as i64) + 1", "201"},
        {"X4", "", "X2 * 2", "88"},
    };
    for (const ConstCase &c : cases) add(c.name, c.type, c.init);
    vesk_fold_consts(arena, &module);
    for (const ConstCase &c : cases) EXPECT_EQ(folded(c.name), c.want) << c.name << " = " << c.init;
    // A constant without a type whose value was computed in one keeps that type beside its
    // literal: X2 stays a u8 wherever it is used, X3 an i64.
    for (auto [name, prim] : {std::pair{"X2", u32(TOK_KW_U8)}, std::pair{"X3", u32(TOK_KW_I64)}, std::pair{"X4", u32(TOK_KW_U8)}}) {
        const TypeRef *t = find(name)->type;
        ASSERT_NE(t, nullptr) << name;
        EXPECT_EQ(t->kind, u32(TYPE_PRIM)) << name;
        EXPECT_EQ(t->prim.prim, prim) << name;
    }
}

TEST_F(FoldFixture, FloatOperandsFoldInTheirType) {
    add("J", "f32", "0.1");
    add("D", "f64", "2.0");
    add("U", "", "2.5");
    add("A", "f64", "J + 0.2");
    add("B", "f64", "J");
    add("C", "f64", "J * D");
    add("E", "f64", "D * 0.5");
    add("F", "f64", "U * 2.0");
    add("G", "f64", "J * U");
    add("H", "bool", "J == 0.1");
    add("I", "bool", "D == 2.0");
    vesk_fold_consts(arena, &module);
    auto value = [&](const char *name) {
        AstExpr *e = find(name)->init;
        EXPECT_EQ(e->kind, u32(EXPR_FLOAT)) << name << ": " << expr_text(e);
        return e->kind == EXPR_FLOAT ? e->float_lit.value : -1.0;
    };
    // J is an f32: its value and the sum are those of f32 arithmetic, not of doubles.
    EXPECT_EQ(value("A"), double(float(0.1f + 0.2f)));
    EXPECT_NE(value("A"), 0.1 + 0.2);
    EXPECT_EQ(value("B"), double(0.1f));
    EXPECT_EQ(value("E"), 1.0);
    EXPECT_EQ(value("F"), 5.0);
    // An f32 meets an f64: no common type, no fold.
    EXPECT_EQ(folded("C"), "(* J D)");
    EXPECT_EQ(folded("G"), "(* J U)");
    // Compared in f32 the literal rounds like J; compared in doubles they would differ.
    EXPECT_EQ(folded("H"), "true");
    EXPECT_EQ(folded("I"), "true");
}

TEST_F(FoldFixture, StructAndArrayLiteralsFoldTheirStrings) {
    add("five", "", "5");
    AstConst *s = add("S", "", "P { a: \"x\" + \"y\", b: 1 + 2, c: [\"{five}\", Q { d: \"m\" + \"n\" }, 3] }");
    AstConst *same = add("T", "", "P { a: 1, b: [2] }");
    AstExpr *before = s->init;
    AstExpr *before_c = before->struct_lit.fields[2].value;
    AstExpr *unchanged = same->init;
    vesk_fold_consts(arena, &module);
    EXPECT_EQ(folded("S"), "(lit P a:\"xy\" b:(+ 1 2) c:[ \"5\" (lit Q d:\"mn\") 3 ])");
    // The literal that changed is a copy; the one written stays as it was.
    EXPECT_NE(s->init, before);
    EXPECT_EQ(expr_text(before), "(lit P a:(+ \"x\" \"y\") b:(+ 1 2) c:[ (interp \"\" five \"\") (lit Q d:(+ \"m\" \"n\")) 3 ])");
    EXPECT_EQ(before->struct_lit.fields[2].value, before_c);
    EXPECT_EQ(same->init, unchanged);
}

TEST_F(FoldFixture, ByteSlicesAndNotices) {
    add("BS", "[]u8", "\"ab\"");
    add("BS2", "[]const u8", "\"cd\"");
    add("X", "", "BS + BS2");
    add("Y", "", "BS + \"c\"");
    add("Z", "", "BS");
    add("Z1", "[]u8", "BS");
    add("Z2", "string", "BS");
    add("N", "", "@notices() + \"x\"");
    vesk_fold_consts(arena, &module);
    EXPECT_EQ(folded("X"), "(+ BS BS2)");
    EXPECT_EQ(folded("Y"), "\"abc\"");
    EXPECT_EQ(folded("Z"), "BS");
    EXPECT_EQ(folded("Z1"), "\"ab\"");
    EXPECT_EQ(folded("Z2"), "BS");
    // The notices text is filled in later; folding it now would lose it.
    EXPECT_EQ(folded("N"), "(+ @3\"\" \"x\")");
}

TEST_F(FoldFixture, IntegerValues) {
    add("Color.red", "", "3");
    add("s", "", "\"hello\"");
    add("N", "u8", "7");
    const struct {
        const char *src;
        bool ok;
        i64 value;
    } cases[] = {
        {"Color.red", true, 3},
        {"Color.red * 2", true, 6},
        {"Color.green", false, 0},
        {"s.len", true, 5},
        {"\"abc\".len", true, 3},
        {"s.size", false, 0},
        {"1 + 2.0", false, 0},
        {"1 << 3", true, 8},
        {"N + 1", true, 8},
        {"N + 250", true, 1},
        // A literal from 2^63 up is a u64: its division is unsigned, not of its bits as an i64.
        {"18446744073709551615 / 3", true, 6148914691236517205},
        {"18446744073709551615 >> 62", true, 3},
        {"\"a\" + \"b\"", false, 0},  // no arena: no new strings
        {"x", false, 0},
        {"true", false, 0},
    };
    for (const auto &c : cases) {
        AstExpr *e = node(c.src);
        i64 v = -1;
        EXPECT_EQ(vesk_const_int_value(&module, e, &v), c.ok) << c.src;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.src;
        }
    }
    EXPECT_FALSE(vesk_const_int_value(nullptr, node("x"), nullptr));
}

TEST_F(FoldFixture, StringFolding) {
    add("n", "", "4");
    AstExpr *cat = node("\"a\" + \"b\" + \"c\"");
    AstExpr *lit = vesk_const_fold_string(arena, &module, cat);
    ASSERT_NE(lit, nullptr);
    EXPECT_EQ(expr_text(lit), "\"abc\"");
    EXPECT_EQ(lit->pos.col, cat->pos.col);
    EXPECT_EQ(lit->string_lit.text[3], 0);  // NUL-terminated
    EXPECT_EQ(expr_text(cat), "(+ (+ \"a\" \"b\") \"c\")");
    EXPECT_EQ(expr_text(vesk_const_fold_string(arena, &module, node("\"n={n + 1}\""))), "\"n=5\"");
    EXPECT_EQ(vesk_const_fold_string(arena, &module, node("1 + 2")), nullptr);
    EXPECT_EQ(vesk_const_fold_string(arena, &module, node("\"a\"")), nullptr);
    EXPECT_EQ(vesk_const_fold_string(arena, &module, node("\"a\" * \"b\"")), nullptr);
    EXPECT_EQ(vesk_const_fold_string(nullptr, &module, node("\"a\" + \"b\"")), nullptr);
}

// Builds `l op r` by hand, as later phases do, so that nothing is folded while parsing.
AstExpr *bin(Arena *a, u32 op, AstExpr *l, AstExpr *r) {
    AstExpr *e = vesk_arena_new<AstExpr>(a);
    e->kind = EXPR_BINARY;
    e->binary.op = op;
    e->binary.left = l;
    e->binary.right = r;
    return e;
}
AstExpr *neg(Arena *a, AstExpr *x) {
    AstExpr *e = vesk_arena_new<AstExpr>(a);
    e->kind = EXPR_UNARY;
    e->unary.op = TOK_MINUS;
    e->unary.operand = x;
    return e;
}
AstExpr *flt(Arena *a, f64 v) {
    AstExpr *e = vesk_arena_new<AstExpr>(a);
    e->kind = EXPR_FLOAT;
    e->float_lit.value = v;
    return e;
}
AstExpr *num(Arena *a, i64 v) {
    AstExpr *e = vesk_arena_new<AstExpr>(a);
    e->kind = EXPR_INT;
    e->int_lit.value = v;
    return e;
}

TEST_F(FoldFixture, FloatLiteralsInPlace) {
    AstExpr *e = bin(arena, TOK_PLUS, num(arena, 1), flt(arena, 2.5));
    e->pos.line = 7;
    EXPECT_TRUE(vesk_fold_float_literal(e));
    EXPECT_EQ(expr_text(e), "f3.5");
    EXPECT_EQ(e->pos.line, 7u);
    EXPECT_EQ(e->float_lit.text, nullptr);

    e = bin(arena, TOK_PLUS, num(arena, 1), num(arena, 2));
    EXPECT_FALSE(vesk_fold_float_literal(e));
    EXPECT_EQ(expr_text(e), "(+ 1 2)");

    e = neg(arena, flt(arena, 1.5));
    EXPECT_TRUE(vesk_fold_float_literal(e));
    EXPECT_EQ(expr_text(e), "(- f1.5)");

    // Bottom up through nested operations and negations; an int under two negations is not one.
    e = bin(arena, TOK_STAR, neg(arena, bin(arena, TOK_MINUS, flt(arena, 1), num(arena, 3))), neg(arena, neg(arena, flt(arena, 2))));
    EXPECT_TRUE(vesk_fold_float_literal(e));
    EXPECT_EQ(expr_text(e), "f4");
    e = bin(arena, TOK_PLUS, neg(arena, neg(arena, num(arena, 1))), flt(arena, 1));
    EXPECT_FALSE(vesk_fold_float_literal(e));
    e = bin(arena, TOK_PERCENT, flt(arena, 1), flt(arena, 2));
    EXPECT_FALSE(vesk_fold_float_literal(e));
    EXPECT_FALSE(vesk_fold_float_literal(nullptr));

    // A very deep tree is walked only to the depth limit, never to a stack overflow.
    AstExpr *deep = flt(arena, 1);
    for (int i = 0; i < 200000; i++) deep = bin(arena, TOK_PLUS, deep, num(arena, 1));
    EXPECT_FALSE(vesk_fold_float_literal(deep));
    AstExpr *shallow = flt(arena, 1);
    for (int i = 0; i < 40; i++) shallow = bin(arena, TOK_PLUS, shallow, num(arena, 1));
    EXPECT_TRUE(vesk_fold_float_literal(shallow));
    EXPECT_EQ(expr_text(shallow), "f41");
}

}  // namespace
