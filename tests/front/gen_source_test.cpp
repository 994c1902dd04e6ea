/*
 * Checks how types become source text, how generated text is collected in a growing buffer, and
 * how offsets in that text lead back to the user's positions. Type trees are parsed or built by
 * hand, then rendered; a null answer means either no source form or no memory, and a separate flag
 * tells which. The buffer tests pin down lengths, limits and the state left after a failure.
 * Origin marks take the buffer's current length as their offset, so a mark has to be set before
 * the text it describes is appended. The last test joins buffer, marks and parser.
 */
#include "front/gen_source.h"

#include <gtest/gtest.h>

#include <string>

#include "front/ast_make.h"
#include "front/src_paths.h"
#include "parse_fixture.h"

namespace {

// Adds rendering to the parser fixture, plus a way to build nodes by hand for shapes that the
// tests don't get from parsed text.
struct TypeSourceFixture : ExprFixture {
    // The source text of the type parsed from src; "<null>" when it has none.
    std::string source(const std::string &src) {
        start(src);
        TypeRef *t = parse_type(&p);
        // Not fatal, so a failed parse is reported and the rendering is still compared.
        EXPECT_FALSE(p.failed) << src;
        const char *out = vesk_type_ref_source(arena, t);
        return out ? out : "<null>";
    }
    // Sets only the kind. Callers fill in the fields they need and count on the others being zero,
    // as the function type without parameters does further down.
    TypeRef *make(u32 kind) {
        TypeRef *t = vesk_arena_new<TypeRef>(arena);
        t->kind = kind;
        return t;
    }
};

TEST_F(TypeSourceFixture, RendersWhatTheUserWrites) {
    // Source and expectation are separate columns because the text isn't always returned
    // unchanged: `int` comes back as `i64`.
    const struct {
        const char *src;
        const char *want;
    } cases[] = {
        {"i8", "i8"},
        {"any", "any"},
        {"int", "i64"},
        {"*!const volatile u8", "*!const volatile u8"},
        {"*const u8", "*const u8"},
        {"[]const string", "[]const string"},
        {"[]u8", "[]u8"},
        {"[N]i32", "[N]i32"},
        {"[4]i32", "[4]i32"},
        {"?*u8", "?*u8"},
        {"fn(i32, bool)", "fn(i32, bool)"},
        {"fn() -> i32", "fn() -> i32"},
        {"extern fn(i32) -> i32", "extern fn(i32) -> i32"},
        {"lib.Thing", "lib.Thing"},
        {"event(i64, string)", "event(i64, string)"},
        {"event()", "event()"},
        {"[][4]?lib.T", "[][4]?lib.T"},
    };
    for (const auto &c : cases) EXPECT_EQ(source(c.src), c.want) << c.src;
}

TEST_F(TypeSourceFixture, TypesWithoutSourceForm) {
    EXPECT_EQ(source("*component []"), "<null>");
    // An array sized by an expression, a primitive token outside the keywords.
    TypeRef *arr = make(TYPE_ARRAY);
    // The element is a valid i32, so the size alone decides the null answers below.
    arr->array.elem = make(TYPE_PRIM);
    arr->array.elem->prim.prim = TOK_KW_I32;
    arr->array.size = ast_expr_new(arena, EXPR_BINARY, SrcPos{});
    EXPECT_EQ(vesk_type_ref_source(arena, arr), nullptr);
    arr->array.size = nullptr;
    EXPECT_EQ(vesk_type_ref_source(arena, arr), nullptr);
    TypeRef *odd = make(TYPE_PRIM);
    odd->prim.prim = TOK_IDENT;
    EXPECT_EQ(vesk_type_ref_source(arena, odd), nullptr);
    // Inside another type the whole type has none.
    TypeRef *opt = make(TYPE_OPTIONAL);
    opt->optional.inner = odd;
    EXPECT_EQ(vesk_type_ref_source(arena, opt), nullptr);
    // Without source form is not the same as without memory.
    bool no_memory = true;
    // The flag starts out true, so this also proves that the call clears it.
    EXPECT_EQ(type_source(arena, opt, &no_memory), nullptr);
    EXPECT_FALSE(no_memory);
    // Leaves the arena no way to allocate: its current block is marked full, and the next block
    // would have the largest size a u64 can hold. The i32 rendered here does have a source form,
    // so null can only come from the lack of memory.
    Arena *full = vesk_arena_create(0);
    full->current->capacity = full->current->used;
    full->next_size = ~u64(0);
    EXPECT_EQ(type_source(full, arr->array.elem, &no_memory), nullptr);
    EXPECT_TRUE(no_memory);
    vesk_arena_destroy(full);
}

// A null type renders as `void`. The fallible has a function type on its ok side and still gets no
// parentheses, unlike in type_text, which always writes them.
TEST_F(TypeSourceFixture, NullIsVoidAndFallibleHasNoParentheses) {
    EXPECT_STREQ(vesk_type_ref_source(arena, nullptr), "void");
    TypeRef *fnp = make(TYPE_FNPTR);
    fnp->fnptr.ret = make(TYPE_PRIM);
    fnp->fnptr.ret->prim.prim = TOK_KW_I32;
    TypeRef *fal = make(TYPE_FALLIBLE);
    fal->fallible.ok = fnp;
    fal->fallible.err = make(TYPE_NAMED);
    fal->fallible.err->named.name = "E";
    fal->fallible.err->named.name_len = 1;
    EXPECT_STREQ(vesk_type_ref_source(arena, fal), "fn() -> i32 or E");
}

TEST_F(TypeSourceFixture, OverDeepTreesHaveNoSourceFormInsteadOfCostingTheStack) {
    TypeRef *t = make(TYPE_PRIM);
    t->prim.prim = TOK_KW_U8;
    // Built from the inside out in a loop, so only the rendering has to cope with the depth.
    for (int i = 0; i < 200000; i++) {
        TypeRef *ptr = make(TYPE_PTR);
        ptr->ptr.inner = t;
        t = ptr;
    }
    EXPECT_EQ(vesk_type_ref_source(arena, t), nullptr);
}

TEST(strbuf, APieceReachingTheLimitFailsAsTooLong) {
    // Two bounds show that the limit is read from the buffer's own field. With 2048, a piece of
    // 2047 characters passes and one of 2048 fails.
    for (u32 bound : {kTextPieceLimit, 2048u}) {
        strbuf tb{};
        tb.piece_limit = bound;
        std::string fits(bound - 1, 'x');
        strbuf_appendf(&tb, "%s", fits.c_str());
        EXPECT_FALSE(tb.failed) << bound;
        EXPECT_EQ(tb.length, u64(bound - 1));
        std::string over(bound, 'y');
        strbuf_appendf(&tb, "%s", over.c_str());
        EXPECT_TRUE(tb.failed);
        EXPECT_TRUE(tb.too_long);
        // The recorded place is the length before the rejected piece, of which nothing is kept.
        EXPECT_EQ(tb.failed_at, u64(bound - 1));
        // Once failed, nothing more is appended.
        strbuf_append(&tb, "z");
        EXPECT_EQ(tb.length, u64(bound - 1));
        EXPECT_EQ(std::string(tb.text), fits);
        strbuf_free(&tb);
    }
}

TEST(strbuf, WithoutALimitAPieceOfAnyLengthIsFormattedInPlace) {
    strbuf tb{};
    std::string big(100000, 'q');
    // The 100000 characters and the two angle brackets make 100002.
    EXPECT_EQ(strbuf_appendf(&tb, "<%s>", big.c_str()), 100002);
    EXPECT_FALSE(tb.failed);
    EXPECT_EQ(std::string(tb.text), "<" + big + ">");
    // An empty text changes nothing and answers 0; a non-empty one answers the new length.
    EXPECT_EQ(strbuf_append(&tb, ""), 0u);
    EXPECT_EQ(strbuf_append(&tb, "!"), 100003u);
    strbuf_free(&tb);
    // Freeing also clears the pointer, and the same buffer is then initialised again and reused.
    EXPECT_EQ(tb.text, nullptr);
    EXPECT_TRUE(strbuf_init(&tb, 1));
    EXPECT_EQ(std::string(tb.text), "");
    strbuf_append(&tb, "abc");
    EXPECT_EQ(std::string(tb.text), "abc");
    strbuf_free(&tb);
}

TEST(strbuf, GrowsPastItsFirstCapacity) {
    strbuf tb{};
    for (int i = 0; i < 3000; i++) strbuf_append(&tb, "abc");
    EXPECT_FALSE(tb.failed);
    EXPECT_EQ(tb.length, 9000u);
    // 9000 characters and the NUL don't fit in 8192, so the capacity is the next power of two.
    EXPECT_EQ(tb.capacity, 16384u);
    EXPECT_EQ(tb.text[9000], 0);
    strbuf_free(&tb);
}

TEST(OriginList, MarksWithNoTextBetweenKeepTheLater) {
    strbuf tb{};
    OriginList o{};
    origin_mark(&o, &tb, SrcPos{1, 1, 1});
    // Still at offset 0, so this mark replaces the one before it and the count ends at 2, not 3.
    origin_mark(&o, &tb, SrcPos{1, 2, 3});
    strbuf_append(&tb, "one ");
    origin_mark(&o, &tb, SrcPos{1, 7, 5});
    strbuf_append(&tb, "two");
    ASSERT_EQ(o.count, 2u);
    EXPECT_EQ(o.items[0].offset, 0u);
    EXPECT_EQ(o.items[0].pos.line, 2u);
    EXPECT_EQ(o.items[1].offset, 4u);
    // An offset belongs to the last mark at or before it. "one " covers offsets 0 to 3, offset 4
    // starts the second mark, and an offset past the end still gets the last one.
    EXPECT_EQ(origin_pos_at(&o, 3, SrcPos{}).line, 2u);
    EXPECT_EQ(origin_pos_at(&o, 4, SrcPos{}).line, 7u);
    EXPECT_EQ(origin_pos_at(&o, 100, SrcPos{}).col, 5u);
    // A failed text takes no more marks.
    tb.failed = 1;
    origin_mark(&o, &tb, SrcPos{1, 9, 9});
    EXPECT_EQ(o.count, 2u);
    strbuf_free(&tb);
    origins_free(&o);
}

TEST(GenParse, TokensOfGeneratedTextReportTheUsersPositions) {
    Arena *arena = vesk_arena_create(0);
    strbuf tb{};
    OriginList o{};
    origin_mark(&o, &tb, vesk_src_pos(arena, "user.vesk", 4, 2));
    strbuf_append(&tb, "fn ok() {}\n");
    origin_mark(&o, &tb, vesk_src_pos(arena, "user.vesk", 9, 7));
    // The parameter list is left open, so the error falls in the second marked piece. It has to be
    // reported at that mark's 9:7, not at a line or column of the generated text.
    strbuf_append(&tb, "fn bad( {}\n");
    std::vector<std::string> diags;
    // Captures nothing, so it converts to a plain function pointer; the vector travels through the
    // user argument.
    auto collect = [](const Diag *d, void *user) {
        static_cast<std::vector<std::string> *>(user)->push_back(
            std::string(d->path ? d->path : "-") + ":" + std::to_string(d->pos.line) + ":" +
            std::to_string(d->pos.col));
    };
    bool no_memory = true;
    // A syntax error gives null with the memory flag cleared, and the diagnostic carries the path
    // from the mark, not the name passed here.
    EXPECT_EQ(gen_parse(arena, &tb, &o, "<threads>", collect, &diags, &no_memory), nullptr);
    ASSERT_EQ(diags.size(), 1u);
    EXPECT_EQ(diags[0], "user.vesk:9:7");
    EXPECT_FALSE(no_memory);
    strbuf_free(&tb);
    origins_free(&o);
    vesk_arena_destroy(arena);
}

}  // namespace
