// The lowering's tables and helpers one by one: value kinds and sizes through every table,
// hashes, coercion constants, the function-name index and the locals table, alias chains,
// index proofs, the emit helpers' exact sequences, and two lowerings on two threads.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "check/typecheck.h"
#include "front/read_fixture.h"
#include "lower/bounds.h"
#include "lower/emit.h"
#include "lower/expr.h"
#include "lower/hash.h"
#include "lower/kinds.h"
#include "lower/layout.h"
#include "lower/lookup.h"
#include "lower/tables.h"
#include "lower_harness.h"
#include "vm/vm.h"

namespace {

// A test calls context() first: it reads the text, builds the type rows and leaves one function
// with one empty block. The test then calls a lowering helper directly and reads back with ops()
// what landed in that block. field_type() and kind_of() look types up in the same tree, so they
// too need context() to have run.
struct LowerFixture : ReadFixture {
    LowerCtx ctx{};
    // A context over the text's type rows, with one empty function to emit into.
    LowerCtx *context(const std::string &src) {
        AstModule *m = read(src);
        EXPECT_NE(m, nullptr) << all_diags();
        // A fresh context drops the locals, facts and diagnostic callback of an earlier call, so a
        // test sets ctx.diag after context(), not before.
        ctx = LowerCtx{};
        ctx.tac = tac_module_create(arena);
        ctx.ast = m;
        if (m) lwr_build_type_rows(&ctx);
        ctx.fn = tac_fn_create(ctx.tac, "t", 1, 0);
        tac_block_create(ctx.fn);
        return &ctx;
    }
    // Names in the tree come with a length, so the lengths are compared first and memcmp then
    // stays within both names. A missing field records a failure and gives null, and the caller
    // goes on with it.
    const TypeRef *field_type(const char *strct, const char *field) {
        for (const AstStruct *s = ctx.ast->structs; s; s = s->next)
            if (std::strlen(strct) == s->name_len && !std::memcmp(s->name, strct, s->name_len))
                for (u32 f = 0; f < s->field_count; f++)
                    if (std::strlen(field) == s->fields[f].name_len && !std::memcmp(s->fields[f].name, field, s->fields[f].name_len))
                        return s->fields[f].type;
        ADD_FAILURE() << "no field " << strct << "." << field;
        return nullptr;
    }
    VKind kind_of(const char *strct, const char *field) {
        VKind k;
        lwr_vkind_of_type(&k, &ctx, field_type(strct, field));
        return k;
    }
    // The opcodes of the function's first block, with the widths of loads and stores.
    std::string ops() {
        std::string out;
        const TacBasicBlock &b = ctx.fn->blocks[0];
        for (u32 i = 0; i < b.count; i++) {
            const TacIns &in = b.ins[i];
            if (!out.empty()) out += ' ';
            out += tac_opcode_name(in.op);
            // A load keeps its width in the low byte of x, a store in the top four bits.
            if (in.op == TAC_LOAD_FIELD) out += std::to_string(in.x & 0xff);
            if (in.op == TAC_STORE_FIELD) out += std::to_string(in.x >> 28);
        }
        return out;
    }
};

TEST(LowerKinds, EveryKindAgreesAcrossTheTables) {
    LowerCtx ctx{};
    for (u32 k = 0; k < kRTypeCount; k++) {
        VKind v;
        lwr_vkind_none(&v);
        v.kind = k;
        SCOPED_TRACE(tac_rtype_name(k));
        EXPECT_EQ(lwr_rtype_layout_size(k), vesk_type_size(k));
        EXPECT_EQ(vesk_rtype_slot_size(k), vesk_type_size(k));
        EXPECT_EQ(lwr_vkind_size(&ctx, &v), vesk_type_size(k));
        u32 a = lwr_rtype_layout_align(k);
        EXPECT_TRUE(a == 1 || a == 2 || a == 4 || a == 8 || a == 16);
        // A lower bound by size: 16 for a vector, 8 for other kinds of eight bytes or more, 1 for
        // the rest.
        EXPECT_GE(a, vesk_type_size(k) >= 8 ? (k == RT_VEC ? 16u : 8u) : 1u);
    }
    EXPECT_EQ(vesk_type_size(RT_VOID), 0u);
    EXPECT_EQ(lwr_rtype_layout_align(RT_VOID), 1u);
    EXPECT_EQ(vesk_type_size(RT_VEC), 16u);
    EXPECT_EQ(lwr_rtype_layout_align(RT_VEC), 16u);
}

TEST_F(LowerFixture, ValueKindsOfTheEdgeCases) {
    context("const N = 1 + 2;\n"
            "struct S { s: string; }\n"
            "struct T { grid: [2][3]i32; none: [0]i32; by_expr: [N]i32; nested: ??i32; bytes: ?[4]u8;\n"
            "  name: ?string; names: [3]string; m: module; t: type; held: S; }\n");
    // Sizes follow from the parts for wide values: grid is 2 * 3 * 4 = 24 bytes and names is three
    // strings of 24 = 72. An optional string is 24 + 8 = 32. The arrays with count 0 and with the
    // constant N are expected at 8 bytes and not wide, so by_expr does not get 3 * 4 = 12.
    struct Row {
        const char *field;
        u32 kind, size;
        bool wide, wide_array, managed;
    } rows[] = {
        {"grid", RT_ARRAY, 24, true, false, false},   {"none", RT_ARRAY, 8, false, false, false},
        {"by_expr", RT_ARRAY, 8, false, false, false}, {"nested", RT_OPTIONAL, 16, false, false, false},
        {"bytes", RT_OPTIONAL, 16, false, false, false}, {"name", RT_OPTIONAL, 32, false, false, true},
        {"names", RT_ARRAY, 72, true, true, true},      {"m", RT_I64, 8, false, false, false},
        {"t", RT_I64, 8, false, false, false},          {"held", RT_STRUCT, 24, true, false, true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.field);
        VKind k = kind_of("T", r.field);
        EXPECT_EQ(k.kind, r.kind);
        EXPECT_EQ(lwr_vkind_size(&ctx, &k), r.size);
        EXPECT_EQ(lwr_vkind_is_wide(&k), r.wide);
        EXPECT_EQ(lwr_vkind_is_wide_array(&k), r.wide_array);
        EXPECT_EQ(lwr_vkind_managed(&ctx, &k), r.managed);
    }
    // A fallible of i32 with a string error: 16 bytes, not managed as a whole.
    TypeRef i32t{}, strt{}, fal{};
    i32t.kind = strt.kind = TYPE_PRIM;
    i32t.prim.prim = TOK_KW_I32;
    strt.prim.prim = TOK_KW_STRING;
    fal.kind = TYPE_FALLIBLE;
    fal.fallible.ok = &i32t;
    fal.fallible.err = &strt;
    VKind f;
    lwr_vkind_of_type(&f, &ctx, &fal);
    EXPECT_EQ(f.kind, u32(RT_FALLIBLE));
    EXPECT_EQ(lwr_vkind_size(&ctx, &f), 16u);
    EXPECT_FALSE(lwr_vkind_managed(&ctx, &f));
    VKind grid = kind_of("T", "grid");
    EXPECT_EQ(grid.elem_kind, u32(RT_I32));
    // Nested arrays are flattened: [2][3]i32 counts 2 * 3 = 6 elements of i32, not 2 of an array
    // kind.
    EXPECT_EQ(grid.elem_count, 6);
    EXPECT_EQ(kind_of("T", "nested").payload_kind, 0u);
    VKind bytes = kind_of("T", "bytes");
    EXPECT_EQ(bytes.payload_kind, u32(RT_ARRAY));
    EXPECT_EQ(bytes.payload_elem_kind, u32(RT_U8));
    EXPECT_EQ(bytes.payload_elem_count, 4);
}

TEST(LowerHash, BytesAreFnv1a64) {
    // python3: h = 0xcbf29ce484222325; for x in b: h = ((h ^ x) * 0x100000001b3) % 2**64
    struct {
        std::string bytes;
        u64 hash;
    } rows[] = {{"", 0xcbf29ce484222325ull},
                {"a", 0xaf63dc4c8601ec8cull},
                {"foobar", 0x85944171f73967e8ull},
                {std::string("\x00\xff\x80", 3), 0xd6c4781869e88da0ull}};
    // The last row holds a zero byte and two bytes above 0x7f: the length, not a terminator, ends
    // the input, and bytes must enter the hash unsigned, since a sign-extended 0xff would flip the
    // upper bits of h too.
    for (const auto &r : rows) EXPECT_EQ(lwr_hash_bytes(kLwrHashBasis, r.bytes.data(), u32(r.bytes.size())), r.hash);
    std::string all;
    for (int i = 0; i < 256; i++) all.push_back(char(i));
    EXPECT_EQ(lwr_hash_bytes(kLwrHashBasis, all.data(), 256), 0x4242dc5249c33625ull);
    // Length 0 gives the seed back, so an empty piece leaves a chained hash as it was.
    EXPECT_EQ(lwr_hash_bytes(12345, "x", 0), 12345u);
}

TEST_F(LowerFixture, TypeHashesTellShapesApart) {
    context("const A = 4;\nconst B = 5;\n"
            "struct H { p: *i32; cp: *const i32; s: []i32; a: [3]i32; n1: [A]i32; n2: [B]i32; }\n");
    u64 h = 0x1234;
    u64 end = ((h ^ 0xff) * kLwrHashPrime ^ 0xff) * 0x8a97b0004e7feabull;
    EXPECT_EQ(lwr_hash_type(h, nullptr), end);
    auto hash = [&](const char *f) { return lwr_hash_type(kLwrHashBasis, field_type("H", f)); };
    EXPECT_NE(hash("p"), hash("cp"));
    EXPECT_NE(hash("s"), hash("a"));
    // n1 and n2 hash alike although A is 4 and B is 5: a count given by a constant's name does not
    // tell types apart. Equal hashes therefore do not prove equal types.
    EXPECT_EQ(hash("n1"), hash("n2"));
    EXPECT_NE(hash("a"), hash("n1"));
    // A fallible without its error side ends with the end mark after the value's hash.
    TypeRef prim{};
    prim.kind = TYPE_PRIM;
    prim.prim.prim = TOK_KW_I32;
    TypeRef fal{};
    fal.kind = TYPE_FALLIBLE;
    fal.fallible.ok = &prim;
    u64 v = lwr_hash_type(lwr_hash_bytes(kLwrHashBasis, "\x05\0\0\0", 4), &prim);
    EXPECT_EQ(lwr_hash_type(kLwrHashBasis, &fal), lwr_hash_type(v, nullptr));
}

// Narrowing keeps the low bits of the wanted width and reads them as that kind. 300 is 0x12c, so
// its low byte 0x2c gives 44; 200 as i8 has its top bit set and becomes 200 - 256 = -56; 0x18000
// keeps 0x8000, which is -32768 as i16.
TEST(LowerCoerce, NarrowLiterals) {
    struct {
        i64 value;
        u32 want;
        i64 result;
    } rows[] = {{300, RT_U8, 44},          {300, RT_I8, 44},       {-1, RT_U16, 65535},         {(i64(1) << 32) + 5, RT_I32, 5},
                {200, RT_I8, -56},         {-1, RT_U32, 4294967295}, {0x12345678, RT_I16, 0x5678}, {0x18000, RT_I16, -32768},
                {i64(1) << 31, RT_I32, INT32_MIN}};
    for (const auto &r : rows) EXPECT_EQ(lwr_narrow_literal(r.value, r.want), r.result) << r.value << " to " << tac_rtype_name(r.want);
}

TEST_F(LowerFixture, FunctionIndexGrowsAndKeepsTheLowestOfOneName) {
    context("fn main() {}\n");  // function 0 is "t"
    char names[200][8];
    for (u32 i = 0; i < 200; i++) std::snprintf(names[i], sizeof names[i], "f%u", i);
    // With "t" at index 0, starting at 1 gives the name f<i> the index i. The second "t" takes
    // index 63, so f63 is left out and the later loop resumes at 64 with names and indices still
    // matching.
    for (u32 i = 1; i < 63; i++) tac_fn_create(ctx.tac, names[i], u32(std::strlen(names[i])), 0);
    tac_fn_create(ctx.tac, "t", 1, 0);  // a second "t": the first one stays the answer
    ASSERT_EQ(ctx.tac->fns_count, 64u);
    EXPECT_EQ(lwr_find_fn(&ctx, "f62", 3), 62);
    // The expected capacities are powers of two with at least four slots per function: 64 * 4 =
    // 256, and 129 * 4 = 516 goes up to 1024.
    EXPECT_EQ(ctx.fn_slot_cap, 256u);
    EXPECT_EQ(lwr_find_fn(&ctx, "t", 1), 0);
    for (u32 i = 64; i < 129; i++) tac_fn_create(ctx.tac, names[i], u32(std::strlen(names[i])), 0);
    ASSERT_EQ(ctx.tac->fns_count, 129u);
    EXPECT_EQ(lwr_find_fn(&ctx, "f128", 4), 128);
    EXPECT_EQ(ctx.fn_slot_cap, 1024u);
    EXPECT_EQ(lwr_find_fn(&ctx, "t", 1), 0);
    EXPECT_EQ(lwr_find_fn(&ctx, "nope", 4), -1);
}

TEST_F(LowerFixture, LocalsShadowGrowAndEndWithTheirScope) {
    context("fn main() {}\n");
    lwr_add_local_typed(&ctx, "x", 1, RT_I64);
    // This count marks the end of the outer scope. Setting local_count back to it below is how the
    // inner scope ends, after which lookups must not find anything added since.
    u32 mark = ctx.local_count;
    u32 inner = lwr_add_local_typed(&ctx, "x", 1, RT_U8);
    EXPECT_EQ(lwr_find_local(&ctx, "x", 1), i32(inner));
    // Far past any first capacity: every name is still found.
    char names[300][8];
    for (u32 i = 0; i < 300; i++) {
        std::snprintf(names[i], sizeof names[i], "v%u", i);
        lwr_add_local(&ctx, names[i], u32(std::strlen(names[i])));
    }
    for (u32 i = 0; i < 300; i++) ASSERT_NE(lwr_find_local_entry(&ctx, names[i], u32(std::strlen(names[i]))), nullptr) << names[i];
    ctx.local_count = mark;
    EXPECT_EQ(lwr_find_local_entry(&ctx, "x", 1)->rtype, u32(RT_I64));
    EXPECT_EQ(lwr_find_local_entry(&ctx, "v0", 2), nullptr);
}

TEST_F(LowerFixture, AliasChainPastTheLimitIsReported) {
    std::string src;
    for (int i = 0; i < 40; i++) src += "type A" + std::to_string(i) + " = A" + std::to_string(i + 1) + ";\n";
    src += "type A40 = i32;\n";
    context(src);
    std::vector<std::string> errors;
    ctx.diag = collect_read_diag;
    ctx.diag_user = &errors;
    TypeRef t{};
    t.kind = TYPE_NAMED;
    t.named.name = "A0";
    t.named.name_len = 2;
    // Reaching i32 from A0 would take 41 steps. The walk stops after 32 and returns the node it
    // has reached, a named type A32, rather than null.
    const TypeRef *r = lwr_resolve_alias(&ctx, &t);
    ASSERT_EQ(r->kind, u32(TYPE_NAMED));
    EXPECT_EQ(std::string(r->named.name, r->named.name_len), "A32");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("a type alias chain is longer than 32 steps"), std::string::npos);
    lwr_resolve_alias(&ctx, &t);
    EXPECT_EQ(errors.size(), 1u);  // once per node
}

// Nodes come from a ring of 16 per thread, so nothing is freed, but the 17th call overwrites the
// first node. An expression has to be used before that. The name is kept as a pointer and must
// outlive the node, as the string literals passed here do.
AstExpr *ident(const char *name) {
    static thread_local AstExpr pool[16];
    static thread_local u32 next = 0;
    AstExpr *e = &pool[next++ % 16];
    *e = AstExpr{};
    e->kind = EXPR_IDENT;
    e->ident.name = name;
    e->ident.name_len = u32(std::strlen(name));
    return e;
}

AstExpr *lit(i64 v) {
    static thread_local AstExpr pool[16];
    static thread_local u32 next = 0;
    AstExpr *e = &pool[next++ % 16];
    *e = AstExpr{};
    e->kind = EXPR_INT;
    e->int_lit.value = v;
    return e;
}

// The operands stay pointers into the rings of the builders, so a tree is valid only until one of
// its nodes is reused.
AstExpr *bin(u32 op, AstExpr *l, AstExpr *r) {
    static thread_local AstExpr pool[16];
    static thread_local u32 next = 0;
    AstExpr *e = &pool[next++ % 16];
    *e = AstExpr{};
    e->kind = EXPR_BINARY;
    e->binary.op = op;
    e->binary.left = l;
    e->binary.right = r;
    return e;
}

TEST(LowerProofs, RangesAndPairs) {
    LowerCtx ctx{};
    // Both bounds are inclusive: i runs from 0 to 9 and fits a length of 10, 1 + i reaches 10 and
    // needs 11, and i - 1 could be -1.
    ctx.ranged[ctx.ranged_count++] = RangedVar{"i", 1, 0, 9};
    EXPECT_TRUE(lwr_index_in_range(&ctx, ident("i"), 10));
    EXPECT_TRUE(lwr_index_in_range(&ctx, bin(TOK_PLUS, ident("i"), lit(0)), 10));
    EXPECT_FALSE(lwr_index_in_range(&ctx, bin(TOK_MINUS, ident("i"), lit(1)), 10));
    EXPECT_TRUE(lwr_index_in_range(&ctx, bin(TOK_PLUS, lit(1), ident("i")), 11));
    EXPECT_FALSE(lwr_index_in_range(&ctx, bin(TOK_PLUS, lit(1), ident("i")), 10));
    // The sum is at most 2^41 + 9, below the length 2^50, yet the proof is refused because the
    // offset is so large. The fact about k below is refused for its large upper bound in the same
    // way.
    EXPECT_FALSE(lwr_index_in_range(&ctx, bin(TOK_PLUS, ident("i"), lit(i64(1) << 41)), i64(1) << 50));
    EXPECT_FALSE(lwr_index_in_range(&ctx, ident("j"), 10));
    ctx.ranged[ctx.ranged_count++] = RangedVar{"i", 1, 1, 9};  // an inner loop's fact wins
    EXPECT_TRUE(lwr_index_in_range(&ctx, bin(TOK_MINUS, ident("i"), lit(1)), 10));
    ctx.ranged[ctx.ranged_count++] = RangedVar{"k", 1, 0, i64(1) << 41};
    EXPECT_FALSE(lwr_index_in_range(&ctx, ident("k"), INT64_MAX));
    // The pair names the index first and the array second, while lwr_index_proven takes the array
    // first.
    ctx.proven[ctx.proven_count++] = ProvenPair{"i", 1, "a", 1};
    EXPECT_TRUE(lwr_index_proven(&ctx, ident("a"), ident("i")));
    EXPECT_FALSE(lwr_index_proven(&ctx, ident("b"), ident("i")));
    // A write, a shadowing declaration or an address of either name ends the facts about it.
    lwr_forget_index_facts(&ctx, "i", 1);
    EXPECT_FALSE(lwr_index_proven(&ctx, ident("a"), ident("i")));
    EXPECT_FALSE(lwr_index_in_range(&ctx, ident("i"), 10));
    // Both facts about i are gone, the outer one too; the one about k stays.
    EXPECT_EQ(ctx.ranged_count, 1u);
}

TEST_F(LowerFixture, CopiesAndZeroingPieceByPiece) {
    context("fn main() {}\n");
    // A copy goes in the widest pieces that fit, so 7 bytes are 4 + 2 + 1, with one load and one
    // store per piece.
    lwr_emit_memcpy(&ctx, 0, 0, 7, SrcPos{});
    EXPECT_EQ(ops(), "load_field4 store_field4 load_field2 store_field2 load_field1 store_field1");
    // Setting the count to 0 empties the block, so the next check sees just the following call.
    ctx.fn->blocks[0].count = 0;
    lwr_emit_memcpy(&ctx, 0, 0, 3, SrcPos{});
    EXPECT_EQ(ops(), "load_field2 store_field2 load_field1 store_field1");
    ctx.fn->blocks[0].count = 0;
    // 512 bytes are 64 pieces of eight at two instructions each, so 128. One byte more switches to
    // a length constant and a single move_bytes.
    lwr_emit_memcpy(&ctx, 0, 0, 512, SrcPos{});
    EXPECT_EQ(ctx.fn->blocks[0].count, 128u);
    ctx.fn->blocks[0].count = 0;
    lwr_emit_memcpy(&ctx, 0, 0, 513, SrcPos{});
    EXPECT_EQ(ops(), "const_int move_bytes");
    ctx.fn->blocks[0].count = 0;
    // In a constant_time function the same 513 bytes stay unrolled instead of using move_bytes.
    ctx.fn->constant_time = 1;
    lwr_emit_memcpy(&ctx, 0, 0, 513, SrcPos{});
    EXPECT_EQ(ctx.fn->blocks[0].count, 130u);  // 64 eight-byte pieces and one byte
    ctx.fn->constant_time = 0;
    ctx.fn->blocks[0].count = 0;
    lwr_emit_memzero(&ctx, 0, 0, SrcPos{});
    EXPECT_EQ(ops(), "const_int");
    ctx.fn->blocks[0].count = 0;
    // 135 bytes are 16 words of eight and 7 over, cleared within the one block; 141 are 17 words
    // and 5 over, and add three blocks for a loop.
    lwr_emit_memzero_loop(&ctx, 0, 135, SrcPos{});
    EXPECT_EQ(ctx.fn->block_count, 1u);
    ctx.fn->blocks[0].count = 0;
    lwr_emit_memzero_loop(&ctx, 0, 141, SrcPos{});
    ASSERT_EQ(ctx.fn->block_count, 4u);
    const TacBasicBlock &exit = ctx.fn->blocks[3];
    EXPECT_EQ(exit.count, 5u);  // the five tail bytes
}

TEST_F(LowerFixture, TrapTextWithoutAPath) {
    context("fn main() {}\n");
    // The position has a line and a column but no path to print, so "?" stands in its place.
    lwr_emit_trap(&ctx, "index out of bounds", SrcPos{0, 3, 9});
    ASSERT_EQ(ctx.tac->string_count, 1u);
    EXPECT_EQ(std::string(ctx.tac->strings[0], ctx.tac->string_lens[0]), "trap: index out of bounds at ?:3:9\n");
    EXPECT_EQ(ops(), "trap ret");
}

// Division by powers of two in a constant_time function, run in the virtual machine.
TEST_F(LowerFixture, PowerOfTwoDivisionRoundsTowardZero) {
    context("fn main() {}\n");
    struct {
        // A plain arithmetic shift rounds down, so the negative rows tell it apart from the wanted
        // result: -7 >> 1 is -4 where -7 / 2 is -3, and -1 >> 4 is -1 where -1 / 16 is 0. The
        // remainder follows the quotient: -7 - (-3 * 2) = -1.
        i64 left, divisor;
        u32 kind;
        u32 op;
        i64 result;
    } rows[] = {{-7, 2, RT_I32, TAC_DIV, -3}, {-7, 2, RT_I32, TAC_MOD, -1}, {7, 1, RT_I64, TAC_DIV, 7}, {7, 1, RT_I64, TAC_MOD, 0},
                {-8, 4, RT_I64, TAC_DIV, -2}, {13, 8, RT_U32, TAC_MOD, 5},  {-1, 16, RT_I8, TAC_DIV, 0}};
    for (const auto &r : rows) {
        // A fresh module per row puts the function at index 0, where the call below expects it.
        TacModule *m = tac_module_create(arena);
        ctx.tac = m;
        ctx.fn = tac_fn_create(m, "d", 1, 1);
        ctx.fn->constant_time = 1;
        tac_block_create(ctx.fn);
        ctx.block = 0;
        tac_fn_set_reg_type(ctx.fn, 0, r.kind);
        AstExpr divisor{};
        divisor.kind = EXPR_INT;
        divisor.int_lit.value = r.divisor;
        // The divisor is passed as a register and as the literal expression, since a register
        // alone does not show that its value is a power of two.
        u32 d = lwr_emit_int_binop(&ctx, r.op, 0, lwr_emit_const(&ctx, r.divisor, r.kind, SrcPos{}), r.kind, &divisor, SrcPos{});
        // A divide instruction can take a time that depends on its operands, so none may appear
        // here.
        for (u32 i = 0; i < ctx.fn->blocks[0].count; i++) EXPECT_NE(ctx.fn->blocks[0].ins[i].op, u32(TAC_DIV));
        lwr_emit(&ctx, tac_ins(TAC_RET, kTacNoReg, tac_reg(d), tac_none(), 0), SrcPos{});
        ctx.fn->ret = r.kind;
        Vm *vm = vesk_vm_create(m, nullptr);
        ASSERT_NE(vm, nullptr);
        u64 arg = u64(r.left);
        u64 got = vesk_vm_call(vm, 0, &arg, 1);
        // The machine returns 64 raw bits. Casting to the width of the kind first drops the upper
        // bits and extends the sign again, so the value compares with an i64.
        i64 v = r.kind == RT_I32 ? i64(i32(got)) : r.kind == RT_I8 ? i64(i8(got)) : r.kind == RT_U32 ? i64(u32(got)) : i64(got);
        EXPECT_EQ(v, r.result) << r.left << (r.op == TAC_DIV ? " / " : " % ") << r.divisor;
        vesk_vm_destroy(vm);
    }
}

// Goes from text to listing with arenas of its own, so two calls at once share no arena. A text
// that cannot be read gives an empty string. The listing is a copy and outlives both arenas.
std::string lower_listing(const std::string &src) {
    Arena *arena = vesk_arena_create(0);
    SourceText source{"t.vesk", src.data(), src.size()};
    AstModule *m = vesk_read_module(arena, &source, nullptr, nullptr, nullptr);
    std::string out;
    if (m) {
        vesk_typecheck(arena, m, nullptr, nullptr);
        Arena *tac_arena = vesk_arena_create(0);
        HarnessResult h = lower_return_functions(tac_arena, m, nullptr, nullptr, false);
        // Every field of every instruction and the strings, written here rather than through
        // the listing writers, which go through shared scratch files.
        for (u32 i = 0; h.tac && i < h.tac->string_count; i++) out += std::string(h.tac->strings[i], h.tac->string_lens[i]) + "\n";
        for (u32 f = 0; h.tac && f < h.tac->fns_count; f++) {
            const TacFn &fn = h.tac->fns[f];
            out += std::string(fn.name, fn.name_len) + " " + std::to_string(fn.regs) + " " + std::to_string(fn.locals) + "\n";
            for (u32 r = 0; r < fn.regs; r++) out += std::to_string(tac_fn_reg_type(&fn, r)) + ",";
            for (u32 b = 0; b < fn.block_count; b++)
                for (u32 k = 0; k < fn.blocks[b].count; k++) {
                    const TacIns &in = fn.blocks[b].ins[k];
                    // The longest line is eight numbers of 10 digits, two of 20 characters and ten
                    // separators, 130 in all, so it fits.
                    char line[200];
                    std::snprintf(line, sizeof line, "%u %u %u:%lld %u:%lld %u %u %u:%u\n", in.op, in.d, in.a.kind, (long long)in.a.value,
                                  in.b.kind, (long long)in.b.value, in.x, in.c, in.pos.line, in.pos.col);
                    out += line;
                }
        }
        vesk_arena_destroy(tac_arena);
    }
    vesk_arena_destroy(arena);
    return out;
}

// Nothing of a lowering is process-wide: two lowerings on two threads give the listing one
// lowering gives alone.
TEST(LowerThreads, TwoLoweringsAgree) {
    const std::string src =
        "struct P { x: i32; y: u8; }\n"
        "fn f(a: i64, b: u8) -> i64 { return a * 3 + b / 2; }\n"
        "fn g(s: string, i: i64) -> u8 { return s[i]; }\n"
        "fn h(a: bool, b: bool) -> bool { return a && !b || a; }\n"
        "fn k(x: f32) -> f64 { return -x * 2.5; }\n";
    std::string alone = lower_listing(src);
    // lower_listing gives "" on failure, and three empty strings would compare equal below.
    ASSERT_FALSE(alone.empty());
    std::string results[2];
    // Twenty rounds make it likelier that the threads overlap. Each thread writes its own element,
    // which is read after the joins.
    std::thread a([&] { for (int i = 0; i < 20; i++) results[0] = lower_listing(src); });
    std::thread b([&] { for (int i = 0; i < 20; i++) results[1] = lower_listing(src); });
    a.join();
    b.join();
    EXPECT_EQ(results[0], alone);
    EXPECT_EQ(results[1], alone);
}

}  // namespace
