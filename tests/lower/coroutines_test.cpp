// Coroutine lowering as the module driver leaves it: step functions the strict verifier
// accepts, spill slots shared across yields, frame maps in the coroutine's record; and value
// fingerprints computed in the virtual machine against FNV-1a computed here.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "front/arena.h"
#include "front/src_paths.h"
#include "lower/emit.h"
#include "lower/fingerprints.h"
#include "lower/lookup.h"
#include "lower_fixture.h"
#include "vm/vm.h"

namespace {

struct CoroutineLowering : LowerFixture {
    // Set by the test once lowering is done; while it is null, coroutine() finds nothing.
    AstModule *module = nullptr;

    // Goes by way of a function whose receiver is the named frame and whose co_of is set, and
    // returns the coroutine that co_of points to. Functions without co_of are passed over, even
    // when the receiver matches.
    const AstFn *coroutine(const char *frame) const {
        for (const AstFn *f = module ? module->functions : nullptr; f; f = f->next)
            if (f->co_of && f->receiver_len == std::strlen(frame) && std::memcmp(f->receiver, frame, f->receiver_len) == 0)
                return f->co_of;
        return nullptr;
    }

    // Null means that the point saves no value of that name, which the test uses to show that a
    // variable is not yet in the frame. Unnamed values are skipped, and lengths are compared
    // first, so a name never matches a mere prefix.
    static const FrameValue *value(const FramePoint &p, const char *name) {
        for (u32 i = 0; i < p.value_count; i++)
            if (p.values[i].name && p.values[i].name_len == std::strlen(name) && std::memcmp(p.values[i].name, name, p.values[i].name_len) == 0)
                return &p.values[i];
        return nullptr;
    }
};

TEST_F(CoroutineLowering, StepFunctionsVerifyAndShareSlots) {
    const char *src = "var sink: i64 = 0;\n"
                      "co fn walk(n: i64) {\n"
                      "    var kept: i64 = n;\n"
                      "    var text: string = \"a\" + \"b\";\n"
                      "    defer sink += 1;\n"
                      "    yield @label(first);\n"
                      "    var late: i64 = kept + 1;\n"
                      "    yield;\n"
                      "    sink = kept + late + text.len;\n"
                      "}\n"
                      "co fn outer() { yield from walk.start(2); }\n"
                      "co fn empty() { sink = 1; }\n"
                      "fn main() -> i32 {\n    var o = outer.start();\n    while (o.resume()) {}\n    return 0;\n}\n";
    // The steps of lower() are written out here because the frame maps hang on the syntax tree,
    // and lower() hands back only the TacModule.
    AstModule *m = read(src);
    ASSERT_NE(m, nullptr) << all_diags();
    vesk_fold_consts(arena, m);
    vesk_typecheck(arena, m, collect_checked_diag, &check_diags);
    ASSERT_TRUE(check_diags.empty()) << check_diags[0];
    TacModule *tac = vesk_lower(arena, m, collect_read_diag, &diags);
    ASSERT_NE(tac, nullptr);
    ASSERT_TRUE(diags.empty()) << all_diags();
    std::vector<std::string> refused;
    EXPECT_EQ(tac_verify(tac, TAC_VERIFY_STRICT, collect_read_diag, &refused), 0u) << refused[0] << "\n" << listing(tac);
    // No TAC_YIELD may remain in any function, since each yield has to end up as ordinary control
    // flow in a step function.
    for (u32 i = 0; i < tac->fns_count; i++)
        for (u32 b = 0; b < tac->fns[i].block_count; b++)
            for (u32 k = 0; k < tac->fns[i].blocks[b].count; k++) EXPECT_NE(tac->fns[i].blocks[b].ins[k].op, u32(TAC_YIELD));
    module = m;
    const AstFn *walk = coroutine("walk");
    ASSERT_NE(walk, nullptr);
    ASSERT_NE(walk->co_map, nullptr);
    const FrameMap &map = *walk->co_map;
    // One point for each yield of walk, in source order: the labelled one is "first" and the plain
    // one has a null name.
    ASSERT_EQ(map.point_count, 2u);
    EXPECT_EQ(std::string(map.points[0].name, map.points[0].name_len), "first");
    EXPECT_EQ(map.points[1].name, nullptr);
    const FrameValue *kept0 = value(map.points[0], "kept"), *kept1 = value(map.points[1], "kept");
    const FrameValue *late = value(map.points[1], "late"), *text = value(map.points[1], "text");
    ASSERT_TRUE(kept0 && kept1 && late && text);
    // kept is live over both yields and must stay in one slot, so that a value saved at the first
    // point is found again at the second.
    EXPECT_EQ(kept0->slot, kept1->slot);
    // late is declared after the first yield, so the first point does not save it, and its slot
    // comes after every slot that point uses.
    EXPECT_EQ(value(map.points[0], "late"), nullptr);
    for (u32 i = 0; i < map.points[0].value_count; i++) EXPECT_LT(map.points[0].values[i].slot, late->slot);
    // The string lives in a 16-aligned frame area of its 24 bytes.
    EXPECT_GE(text->area_off, 0);
    EXPECT_EQ(text->area_off % 16, 0);
    EXPECT_EQ(text->area_size, 24u);
    const AstFn *empty = coroutine("empty");
    ASSERT_TRUE(empty && empty->co_map);
    // A coroutine that never yields still gets a map, with no points in it.
    EXPECT_EQ(empty->co_map->point_count, 0u);
    EXPECT_EQ(empty->co_map->hash, 0x4d25767f9dce13f5ull);
}

// FNV-1a over whole words: the fingerprint's own mix.
struct Mix {
    u64 h = 0xcbf29ce484222325ull;
    // Xor comes before the multiply, and the product wraps modulo 2^64. Returning *this lets a
    // test chain the expected values in order, as in Mix()(3)('a').h. Mixing 0 still changes h,
    // because the multiply takes place.
    Mix &operator()(u64 v) {
        h = (h ^ v) * 0x100000001b3ull;
        return *this;
    }
};

// Each run() adds one more function to the same ctx->tac, so a test may call it several times.
struct Fingerprints : LowerFixture {
    LowerCtx *ctx = nullptr;
    AstModule *m = nullptr;

    // The module is only read and laid out, neither checked nor lowered; its structs are there to
    // supply field types. A failed ASSERT here keeps the test body from running with a null ctx.
    void SetUp() override {
        m = read("struct Three { a: i32; b: i32; c: i32; }\n"
                 "struct Holder {\n    s: []i64;\n    t: string;\n    a4: [4]i64;\n    a5: [5]i64;\n    three: Three;\n"
                 "    o: ?i64;\n}\n"
                 "fn main() -> i32 { return 0; }\n");
        ASSERT_NE(m, nullptr) << all_diags();
        ctx = lwr_layout_context(arena, m);
        ASSERT_NE(ctx, nullptr);
    }

    // Searches all the structs and takes the first match, which works without a struct name
    // because no field name occurs in both Three and Holder.
    const TypeRef *field(const char *name) const {
        for (const AstStruct *s = m->structs; s; s = s->next)
            for (u32 i = 0; i < s->field_count; i++)
                if (s->fields[i].name_len == std::strlen(name) && std::memcmp(s->fields[i].name, name, s->fields[i].name_len) == 0)
                    return s->fields[i].type;
        return nullptr;
    }

    // A function that builds a value with `fill` (given the address of `bytes` zeroed bytes)
    // and returns its fingerprint, run in the virtual machine.
    template <typename F>
    u64 run(const char *type_field, u32 bytes, F fill) {
        TacFn *fn = tac_fn_create(ctx->tac, "fp", 2, 0);
        // EXPECT with a return, since ASSERT cannot be used in a function that returns a value.
        EXPECT_NE(fn, nullptr);
        if (!fn) return 0;
        // The emitters write to the function and block held in ctx, so both are set before the
        // first instruction.
        ctx->fn = fn;
        ctx->block = lwr_new_block(ctx);
        SrcPos pos = vesk_src_pos(ctx->tac->arena, "t.vesk", 1, 1);
        u32 a = lwr_alloc_reg_typed(ctx, RT_PTR);
        lwr_emit(ctx, tac_ins(TAC_ALLOCA, a, tac_imm(bytes), tac_none(), 0), pos);
        // Bytes that fill leaves alone read as 0; the empty slice and the empty optional are made
        // by storing nothing at all.
        lwr_emit_memzero(ctx, a, bytes, pos);
        fill(a, pos);
        u32 h = lwr_emit_fingerprint(ctx, a, field(type_field), pos);
        lwr_emit(ctx, tac_ins(TAC_RET, kTacNoReg, tac_reg(h), tac_none(), 0), pos);
        fn->ret = RT_I64;
        // The virtual machine takes an index, which is the distance of fn from the start of the
        // module's function array.
        i64 r = vesk_vm_run_fn(ctx->tac, i32(fn - ctx->tac->fns));
        return u64(r);
    }

    // The constant is made in an i64 register and its low width bytes go to addr + off: -1 with
    // width 4 writes four 0xff bytes.
    void store(u32 addr, u32 off, i64 v, u32 width, SrcPos pos) {
        u32 c = lwr_emit_const(ctx, v, RT_I64, pos);
        lwr_emit(ctx, tac_ins(TAC_STORE_FIELD, kTacNoReg, tac_reg(addr), tac_reg(c), tac_store_field_x(width, off)), pos);
    }
};

// The number is Mix()(0).h written out, so this case does not depend on the Mix above being right.
TEST_F(Fingerprints, EmptySliceMixesItsLengthOnly) {
    EXPECT_EQ(run("s", 16, [](u32, SrcPos) {}), 0xaf63bd4c8601b7dfull);
}

TEST_F(Fingerprints, StringMixesLengthThenEachByte) {
    u64 got = run("t", 24, [&](u32 a, SrcPos pos) {
        u32 s = tac_module_add_string(ctx->tac, "abc", 3);
        u32 p = lwr_alloc_reg_typed(ctx, RT_PTR);
        lwr_emit(ctx, tac_ins(TAC_CONST_STR, p, tac_imm(s), tac_none(), 0), pos);
        // Emitted directly because store() takes only constants, and the pointer is in a register.
        // The pointer goes at offset 0 and the length at 8; neither the pointer nor the last 8
        // bytes enter the expected value.
        lwr_emit(ctx, tac_ins(TAC_STORE_FIELD, kTacNoReg, tac_reg(a), tac_reg(p), tac_store_field_x(8, 0)), pos);
        store(a, 8, 3, 8, pos);
    });
    EXPECT_EQ(got, Mix()(3)('a')('b')('c').h);
}

TEST_F(Fingerprints, UnrolledAndLoopedArraysAgree) {
    // The elements 10 to 13 lie at offsets 0, 8, 16 and 24. The element count is not mixed in,
    // unlike the length of a slice or string.
    u64 four = run("a4", 32, [&](u32 a, SrcPos pos) {
        for (u32 i = 0; i < 4; i++) store(a, 8 * i, 10 + i, 8, pos);
    });
    EXPECT_EQ(four, Mix()(10)(11)(12)(13).h);
    u64 five = run("a5", 40, [&](u32 a, SrcPos pos) {
        for (u32 i = 0; i < 5; i++) store(a, 8 * i, 10 + i, 8, pos);
    });
    EXPECT_EQ(five, Mix()(10)(11)(12)(13)(14).h);
}

TEST_F(Fingerprints, StructFieldsAndOptionals) {
    u64 three = run("three", 12, [&](u32 a, SrcPos pos) {
        store(a, 0, 1, 4, pos);
        store(a, 4, -1, 4, pos);
        store(a, 8, 3, 4, pos);
    });
    // A 4-byte field enters as an i64 register's load leaves it: sign-extended.
    EXPECT_EQ(three, Mix()(1)(~0ull)(3).h);
    // An empty optional mixes its tag, 0, and not the payload at offset 8; a full one mixes the
    // tag 1 and then the payload.
    EXPECT_EQ(run("o", 16, [](u32, SrcPos) {}), Mix()(0).h);
    u64 some = run("o", 16, [&](u32 a, SrcPos pos) {
        store(a, 0, 1, 8, pos);
        store(a, 8, 42, 8, pos);
    });
    EXPECT_EQ(some, Mix()(1)(42).h);
}


}  // namespace
