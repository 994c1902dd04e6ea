// The TAC builders: growth, strings with alignments and relocations, merging string tables,
// type kinds, and what each builder does when the arena says no.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "tac/tac.h"
#include "tac_text.h"

namespace {

// Checks the functions that build TAC modules: how arrays grow, how strings, alignments and
// relocations are stored and merged, and what is left behind when memory runs out. Small cases sit
// in a table, each returning its findings as one line of text that is compared with the wanted
// line; longer scenarios are tests of their own on the fixture's arena and module. The module is
// allocated from the arena, so the arena is declared first and destroyed last. Failures are
// provoked by exhausting an arena once the arrays are filled to their capacity.
struct ArenaTest : ::testing::Test {
    Arena *arena = vesk_arena_create(0);
    TacModule *m = tac_module_create(arena);
    ~ArenaTest() override { vesk_arena_destroy(arena); }

    u32 add(const std::string &s) { return tac_module_add_string(m, s.data(), u32(s.size())); }
};

// A braced list is evaluated from left to right, and the cases rely on it: in
// {tac_fn_alloc_reg(fn), fn->regs} the second value is read after the allocation. Booleans come
// out as 1 or 0.
std::string words(std::initializer_list<u64> values) {
    std::string out;
    for (u64 v : values) {
        if (!out.empty()) out += ' ';
        out += std::to_string(v);
    }
    return out;
}

// Copies the word because str + off need not be 8-aligned. The caller must keep off + 8 within the
// string.
u64 word_at(const TacModule *m, u32 str, u32 off) {
    u64 w;
    std::memcpy(&w, m->strings[str] + off, 8);
    return w;
}

// Each case builds what it needs in a fresh module and answers with its findings as text.
struct Case {
    const char *name;
    std::function<std::string(TacModule *)> run;
    // Compared as a whole, so a changed space or an extra value fails the case.
    const char *want;
};

const Case kCases[] = {
    {"a function of 3 parameters starts with 3 registers and allocates register 3 next",
     [](TacModule *m) {
         TacFn *fn = tac_fn_create(m, "f", 1, 3);
         u32 regs = fn->regs;
         return words({regs, tac_fn_alloc_reg(fn), fn->regs, tac_fn_add_local(fn), fn->locals});
     },
     "3 3 4 0 1"},
    {"typing register 100 gives 128 slots, every other one i64",
     [](TacModule *m) {
         TacFn *fn = tac_fn_create(m, "f", 1, 0);
         tac_fn_set_reg_type(fn, 100, RT_U8);
         // Counts the slots other than 100 that hold i64; 127 of 128 means growth filled all the
         // new ones with the default.
         u32 others_i64 = 0;
         for (u32 i = 0; i < 128; i++) others_i64 += i != 100 && fn->reg_types[i] == RT_I64;
         // A register at or above regs would be read as a local slot, so regs is raised to take in
         // register 100 before its type is asked for.
         fn->regs = 101;
         return words({fn->reg_types_cap, others_i64, tac_fn_reg_type(fn, 100), tac_fn_reg_type(fn, 99)});
     },
     "128 127 6 5"},
    {"local types grow the same way from 32; a register at or above regs names a local slot",
     [](TacModule *m) {
         TacFn *fn = tac_fn_create(m, "f", 1, 2);
         tac_fn_set_local_type(fn, 3, RT_F64);
         // regs is 2, so register 5 names local 3 and answers 11 like the direct query. Local 2
         // was not set and answers 5, the default.
         return words({fn->local_types_cap, tac_fn_local_type(fn, 3), tac_fn_reg_type(fn, fn->regs + 3),
                       tac_fn_local_type(fn, 2)});
     },
     "32 11 11 5"},
    {"a blob of alignment 64 reports 16; a string reports 1, also past a shorter alignment array",
     [](TacModule *m) {
         u32 blob = tac_module_add_blob(m, "abcd", 4, 64);
         u32 aligns_len = m->string_aligns_len;
         // With the blob this makes 21 strings against an alignment array of 16 entries. String 19
         // lies past that array, string 3 inside it, and 99 does not exist; all three answer 1.
         for (u32 i = 0; i < 20; i++) tac_module_add_string(m, "s", 1);
         return words({tac_module_string_align(m, blob), aligns_len, m->string_count,
                       tac_module_string_align(m, 19), tac_module_string_align(m, 3), tac_module_string_align(m, 99)});
     },
     "16 16 21 1 1 1"},
    {"a blob's bytes start at its alignment (16 at most) even right after a string of odd length",
     [](TacModule *m) {
         // An odd length first, so that the blob after it is aligned only if the builder pads.
         tac_module_add_string(m, "abc", 3);
         u32 b8 = tac_module_add_blob(m, "0123456789abcdef", 16, 8);
         tac_module_add_string(m, "d", 1);
         u32 b64 = tac_module_add_blob(m, "0123456789abcdef", 16, 64);
         tac_module_add_string(m, "e", 1);
         u32 b3 = tac_module_add_blob(m, "xyz", 3, 3);
         // The blob of alignment 64 is tested against 16, the most that is granted, and the one of
         // alignment 3 against 4.
         auto at = [&](u32 s, u32 a) { return u64(reinterpret_cast<uintptr_t>(m->strings[s]) % a == 0); };
         return words({at(b8, 8), at(b64, 16), at(b3, 4), tac_module_string_len(m, b8), m->strings[b8][15] == 'f'});
     },
     "1 1 1 16 1"},
    {"a blob of alignment 8 records 8; alignment 1 records nothing",
     [](TacModule *m) {
         u32 a = tac_module_add_blob(m, "x", 1, 1);
         // Must be read before the next blob, whose alignment of 8 brings the array into being.
         bool none = m->string_aligns == nullptr;
         u32 b = tac_module_add_blob(m, "y", 1, 8);
         return words({tac_module_string_align(m, a), none, tac_module_string_align(m, b)});
     },
     "1 1 8"},
    {"string relocations need the whole 8-byte word inside the string",
     [](TacModule *m) {
         // Seven bytes cannot hold an 8-byte word even at offset 0.
         u32 s7 = tac_module_add_string(m, "1234567", 7);
         u32 s16 = tac_module_add_string(m, "0123456789abcdef", 16);
         std::string out = words({tac_module_add_str_reloc(m, s7, 0, s16)});
         // Offsets 0 to 8 fit in 16 bytes, as 8 + 8 = 16, and 9 does not. The nine accepted words
         // overlap, which is allowed.
         for (u32 off = 0; off <= 9; off++) out += ' ' + words({tac_module_add_str_reloc(m, s16, off, s7)});
         // Only strings 0 and 1 exist, so a missing target and a missing holder are both refused,
         // and the count stays at 9.
         out += ' ' + words({tac_module_add_str_reloc(m, s16, 0, 2), tac_module_add_str_reloc(m, 5, 0, s7),
                             m->str_reloc_count});
         return out;
     },
     "0 1 1 1 1 1 1 1 1 1 0 0 0 9"},
    {"a function relocation needs an existing function",
     [](TacModule *m) {
         u32 s = tac_module_add_string(m, "0123456789abcdef", 16);
         tac_fn_create(m, "f", 1, 0);
         // Function 0 is the only one, so index 1 is refused and one relocation is recorded.
         return words({tac_module_add_fn_reloc(m, s, 8, 0), tac_module_add_fn_reloc(m, s, 8, 1), m->str_reloc_count});
     },
     "1 0 1"},
    {"relocations are written once: string addresses and function values index + 1",
     [](TacModule *m) {
         u32 s = tac_module_add_string(m, "0123456789abcdef", 16);
         u32 t = tac_module_add_string(m, "target", 6);
         for (u32 i = 0; i < 3; i++) tac_fn_create(m, "f", 1, 0);
         tac_module_add_str_reloc(m, s, 0, t);
         // Function 2 is stored as 3; with the added 1, function 0 does not read as a zero word.
         tac_module_add_fn_reloc(m, s, 8, 2);
         tac_module_apply_str_relocs(m);
         bool addr = word_at(m, s, 0) == u64(reinterpret_cast<uintptr_t>(m->strings[t]));
         u64 fn_value = word_at(m, s, 8);
         // Wipes both words, so a second pass that wrote anything would show.
         std::memset(m->strings[s], 'z', 16);
         tac_module_apply_str_relocs(m);
         return words({addr, fn_value, m->str_relocs_applied, u64(m->strings[s][0] == 'z' && m->strings[s][8] == 'z')});
     },
     "1 3 1 1"},
    {"appending into a module of 10 strings shifts string targets by 10 and function targets by the offset",
     [](TacModule *m) {
         for (u32 i = 0; i < 10; i++) tac_module_add_string(m, "d", 1);
         TacModule *src = tac_module_create(m->arena);
         // Only the last blob asks for an alignment. It lands at 10 + 5 = 15 and reports 16, while
         // its neighbour at 14 reports 1.
         for (u32 i = 0; i < 6; i++) tac_module_add_blob(src, "0123456789abcdef", 16, i == 5 ? 32 : 1);
         for (u32 i = 0; i < 3; i++) tac_fn_create(src, "g", 1, 0);
         tac_module_add_str_reloc(src, 1, 0, 5);
         tac_module_add_fn_reloc(src, 1, 8, 2);
         // The two kinds of target move by different amounts: string 5 becomes 15 by the base of
         // 10, function 2 becomes 42 by the offset of 40. The string that holds them moves from 1
         // to 11.
         u32 base = tac_module_append_strings(m, src, 40);
         const TacStrReloc &a = m->str_relocs[0], &b = m->str_relocs[1];
         return words({base, m->string_count, a.str, a.target, a.kind, b.str, b.target, b.kind,
                       tac_module_string_align(m, 15), tac_module_string_align(m, 14)});
     },
     "10 16 11 15 0 11 42 1 16 1"},
    {"type kind names are exact",
     [](TacModule *) {
         // Starts at a value the lookup does not give, so the 15 must come from the call.
         u32 k = 99;
         bool fn_ptr = tac_rtype_by_name("fn_ptr", 6, &k);
         u32 got = k;
         // A failed lookup must leave its output alone. A prefix of a name and a name in upper
         // case both fail, so 77 survives.
         u32 untouched = 77;
         bool fn = tac_rtype_by_name("fn", 2, &untouched), upper = tac_rtype_by_name("FN_PTR", 6, &untouched);
         return words({fn_ptr, got, fn, upper, untouched, tac_rtype_name(26) == nullptr,
                       std::strcmp(tac_rtype_name(RT_TYPE), "type") == 0});
     },
     "1 15 0 0 77 1 1"},
    {"type sizes",
     [](TacModule *) {
         // Kind 200 is not a known one and still gets a size, 8; void has size 0.
         return words({vesk_type_size(RT_STRING), vesk_type_size(RT_SLICE), vesk_type_size(RT_OPTIONAL),
                       vesk_type_size(RT_FALLIBLE), vesk_type_size(RT_VEC), vesk_type_size(RT_TYPE),
                       vesk_type_size(200), vesk_type_size(RT_VOID), vesk_type_size(RT_U16), vesk_type_size(RT_F32)});
     },
     "24 16 16 16 16 8 8 0 2 4"},
    {"arrays start at their sizes and double",
     [](TacModule *m) {
         TacFn *fn = tac_fn_create(m, "f", 1, 0);
         u32 fns = m->fns_cap;
         TacBasicBlock *b = tac_block_create(fn);
         TacIns in = tac_ins(TAC_RET, kTacNoReg, tac_none(), tac_none(), 0);
         tac_block_emit(b, &in);
         u32 ins = b->cap;
         // 17 instructions in all take the capacity from 4 through 8 and 16 to 32.
         for (u32 i = 0; i < 16; i++) tac_block_emit(b, &in);
         u32 blocks = fn->block_cap;
         // The fifth block passes the first capacity of 4. Growth may move the blocks, so the
         // capacity is read below through fn->blocks and not through b.
         for (u32 i = 0; i < 4; i++) tac_block_create(fn);
         tac_module_add_string(m, "s", 1);
         u32 strings = m->string_cap;
         tac_module_add_global(m, "g", 1, RT_I64);
         tac_module_add_cabi_sig(m, nullptr);
         // Nine functions pass the first capacity of 8. The array may move, so the grown record is
         // reached through m->fns.
         for (u32 i = 0; i < 8; i++) tac_fn_create(m, "f", 1, 0);
         return words({fns, ins, fn->blocks[0].cap, blocks, m->fns[0].block_cap, strings, m->global_cap,
                       m->cabi_sig_cap, m->fns_cap});
     },
     "8 4 32 4 8 16 8 8 16"},
    {"block ids are positions; reserving grows to exactly the count",
     [](TacModule *m) {
         TacFn *fn = tac_fn_create(m, "f", 1, 0);
         // Reserving 7 gives 7 and not the next doubling, 8; the same goes for 5 instructions and
         // 11 functions below.
         tac_fn_reserve_blocks(fn, 7);
         for (u32 i = 0; i < 3; i++) tac_block_create(fn);
         tac_block_reserve(&fn->blocks[2], 5);
         tac_module_reserve_fns(m, 11);
         return words({fn->block_cap, m->fns[0].blocks[2].id, m->fns[0].blocks[2].cap, m->fns_cap});
     },
     "7 2 5 11"},
    {"machine code after a merge: call sites shifted in a copy, a record without any shared",
     [](TacModule *m) {
         // The first number is the place of the call and the second the function. The offset of 10
         // turns functions 1 and 2 into 11 and 12 and leaves place 9 as it is.
         TacAsmCall calls[2] = {{4, 1}, {9, 2}};
         TacAsm a{};
         a.body[2] = TacAsmBody{nullptr, 0, calls, 2};
         // Without calls there is nothing to shift, so the same pointer comes back; a null record
         // stays null.
         TacAsm plain{};
         TacAsm *moved = tac_asm_code_offset(m->arena, &a, 10);
         return words({moved != &a, moved->body[2].calls[0].fn, moved->body[2].calls[1].fn, moved->body[2].calls[1].at,
                       calls[0].fn, tac_asm_code_offset(m->arena, &plain, 10) == &plain,
                       tac_asm_code_offset(m->arena, nullptr, 3) == nullptr});
     },
     "1 11 12 9 1 1 1"},
};

TEST_F(ArenaTest, EdgeCases) {
    for (const Case &c : kCases) {
        // A fresh arena and module for each case: the wanted texts hold indexes and first
        // capacities, which anything built earlier would change.
        Arena *a = vesk_arena_create(0);
        TacModule *mod = tac_module_create(a);
        EXPECT_EQ(c.run(mod), c.want) << c.name;
        vesk_arena_destroy(a);
    }
}

TEST_F(ArenaTest, OutOfRangeQueriesAnswerQuietly) {
    // The only string has index 0, so index 1 below is the first one out of range.
    add("abc");
    EXPECT_EQ(tac_module_string_len(m, 1), 0u);
    EXPECT_EQ(tac_module_string_align(m, 1), 1u);
    EXPECT_EQ(tac_module_string_len(nullptr, 0), 0u);
    // A module built elsewhere may lack the length array: lengths come from strlen.
    m->string_lens = nullptr;
    EXPECT_EQ(tac_module_string_len(m, 0), 3u);
    // A string added while the array is missing must still report its own length.
    add("de");
    EXPECT_EQ(tac_module_string_len(m, 1), 2u);
}

// With the arena exhausted every builder says so, and the record it was given is unchanged.
TEST_F(ArenaTest, ExhaustedArenaLeavesRecordsUnchanged) {
    // From here to the exhaustion every array is filled to exactly its capacity, such as 8
    // functions, 16 instructions and 4 blocks. One free slot would let a call below succeed
    // without asking the arena.
    TacFn *fn = tac_fn_create(m, "f", 1, 1);
    for (u32 i = 0; i < 7; i++) tac_fn_create(m, "g", 1, 0);  // fns is full at 8
    fn = &m->fns[0];
    TacBasicBlock *b = tac_block_create(fn);
    TacIns in = tac_ins(TAC_RET, kTacNoReg, tac_none(), tac_none(), 0);
    for (u32 i = 0; i < 16; i++) tac_block_emit(b, &in);
    for (u32 i = 1; i < 4; i++) tac_block_create(fn);
    for (u32 i = 0; i < 16; i++) add("0123456789abcdef");
    for (u32 i = 0; i < 8; i++) tac_module_add_global(m, "g", 1, RT_I64);
    for (u32 i = 0; i < 8; i++) tac_module_add_cabi_sig(m, nullptr);
    // Repeating the same word is accepted, so one relocation is enough to fill the array. The
    // strings are 16 bytes long to leave room for it.
    for (u32 i = 0; i < 16; i++) tac_module_add_str_reloc(m, 0, 0, 1);
    tac_exhaust_arena(arena);

    // Byte copies: padding included, so memcmp compares like for like.
    unsigned char before[sizeof(TacModule)], fn_before[sizeof(TacFn)], block_before[sizeof(TacBasicBlock)];
    // These copies hold the records themselves, their counts, capacities and pointers, not the
    // arrays the pointers lead to.
    std::memcpy(before, m, sizeof before);
    std::memcpy(fn_before, fn, sizeof fn_before);
    std::memcpy(block_before, &fn->blocks[0], sizeof block_before);
    EXPECT_EQ(tac_fn_create(m, "h", 1, 0), nullptr);
    EXPECT_FALSE(tac_module_reserve_fns(m, 100));
    EXPECT_EQ(add("x"), kTacNoIndex);
    EXPECT_EQ(tac_module_add_blob(m, "x", 1, 8), kTacNoIndex);
    EXPECT_EQ(tac_module_add_global(m, "g", 1, RT_I64), kTacNoIndex);
    EXPECT_EQ(tac_module_add_cabi_sig(m, nullptr), kTacNoIndex);
    EXPECT_FALSE(tac_module_add_str_reloc(m, 0, 0, 1));
    EXPECT_FALSE(tac_module_add_fn_reloc(m, 0, 0, 0));
    EXPECT_EQ(std::memcmp(before, m, sizeof before), 0);

    EXPECT_EQ(tac_fn_set_reg_type(fn, 0, RT_U8), nullptr);
    EXPECT_EQ(tac_fn_set_local_type(fn, 0, RT_U8), nullptr);
    EXPECT_FALSE(tac_fn_reserve_blocks(fn, 100));
    // Block creation does not answer null when memory is gone but hands out the function's spare
    // block, so a caller can go on without a check. Its null arena marks it: emitting gives null,
    // yet reserving reports success.
    TacBasicBlock *spare = tac_block_create(fn);
    EXPECT_EQ(spare, &fn->spare);
    EXPECT_EQ(spare->arena, nullptr);
    EXPECT_EQ(tac_block_emit(spare, &in), nullptr);
    EXPECT_TRUE(tac_block_reserve(spare, 100));
    // Block 0 is an ordinary block, full at 16, so here both emitting and reserving report the
    // failure.
    EXPECT_EQ(tac_block_emit(&fn->blocks[0], &in), nullptr);
    EXPECT_FALSE(tac_block_reserve(&fn->blocks[0], 100));
    EXPECT_EQ(std::memcmp(fn_before, fn, sizeof fn_before), 0);  // the spare block was zero and is again
    EXPECT_EQ(std::memcmp(block_before, &fn->blocks[0], sizeof block_before), 0);
    EXPECT_EQ(tac_module_create(arena), nullptr);
}

// A body built in a scratch arena and settled into the module's keeps its blocks, instructions
// and types once the scratch is gone (ASan sees any pointer left behind), and a block that grows
// afterwards does not run over the next block's instructions.
TEST_F(ArenaTest, SettledFunctionOutlivesItsScratch) {
    Arena *scratch = vesk_arena_create(0);
    TacFn *fn = tac_fn_create(m, "f", 1, 1);
    // Switched before the first block is made, so blocks, instructions and types come from the
    // scratch while the function record itself stays in the module.
    fn->arena = scratch;
    TacBasicBlock *b0 = tac_block_create(fn);
    // Keeps the id and not the pointer, since creating another block may move the array.
    u32 id1 = tac_block_create(fn)->id;
    tac_block_create(fn);  // stays empty
    // The two blocks take turns, so their instruction arrays grow side by side in the scratch.
    // Block 0 ends with 0 to 4 and the other with 100 to 102.
    for (u32 i = 0; i < 5; i++) {
        TacIns a = tac_ins(TAC_RET, kTacNoReg, tac_none(), tac_none(), i);
        TacIns b = tac_ins(TAC_RET, kTacNoReg, tac_none(), tac_none(), 100 + i);
        tac_block_emit(&fn->blocks[0], &a);
        if (i < 3) tac_block_emit(&fn->blocks[id1], &b);
    }
    (void)b0;
    tac_fn_set_reg_type(fn, 40, RT_U8);
    tac_fn_set_local_type(fn, 3, RT_F64);
    EXPECT_TRUE(tac_fn_settle(fn, arena));
    // Destroyed before the checks, so all that is read below must have been copied.
    vesk_arena_destroy(scratch);

    auto xs = [&](u32 b) {
        std::string out;
        for (u32 i = 0; i < fn->blocks[b].count; i++) out += std::to_string(fn->blocks[b].ins[i].x) + ' ';
        return out;
    };
    EXPECT_EQ(fn->arena, arena);
    // Settling trims each capacity to what is in use, 5, 3 and 0, and the empty block gets no
    // array at all.
    EXPECT_EQ(words({fn->block_count, fn->block_cap, fn->blocks[0].cap, fn->blocks[1].cap, fn->blocks[2].cap,
                     fn->blocks[2].ins == nullptr}),
              "3 3 5 3 0 1");
    // Each block carries an arena of its own and grows from it, so these must change along with
    // the function's.
    for (u32 b = 0; b < 3; b++) EXPECT_EQ(fn->blocks[b].arena, arena) << b;
    EXPECT_EQ(xs(0), "0 1 2 3 4 ");
    EXPECT_EQ(xs(1), "100 101 102 ");
    // The function was made with one register; 41 makes 40 and 39 count as registers and not as
    // local slots.
    fn->regs = 41;
    EXPECT_EQ(words({tac_fn_reg_type(fn, 40), tac_fn_reg_type(fn, 39), tac_fn_local_type(fn, 3)}), "6 5 11");

    TacIns more = tac_ins(TAC_RET, kTacNoReg, tac_none(), tac_none(), 9);
    // Block 0 holds 5 of 5, so the first of these already has to grow it.
    for (u32 i = 0; i < 4; i++) tac_block_emit(&fn->blocks[0], &more);
    tac_block_create(fn);
    EXPECT_EQ(xs(0), "0 1 2 3 4 9 9 9 9 ");
    EXPECT_EQ(xs(1), "100 101 102 ");
    // A function already in its home arena is left as it is.
    EXPECT_TRUE(tac_fn_settle(fn, arena));
    EXPECT_EQ(xs(1), "100 101 102 ");
}

// A scratch arena that refused memory while the body grew leaves the module marked out of
// memory: what was lost is not passed off as the whole body.
TEST_F(ArenaTest, SettlingAnExhaustedScratchMarksTheModule) {
    Arena *scratch = vesk_arena_create(0);
    TacFn *fn = tac_fn_create(m, "f", 1, 0);
    fn->arena = scratch;
    TacIns in = tac_ins(TAC_RET, kTacNoReg, tac_none(), tac_none(), 7);
    tac_block_emit(tac_block_create(fn), &in);
    // Without this the array could perhaps be extended in place.
    vesk_arena_alloc(scratch, 8, 8);  // the instructions are no longer the last allocation
    tac_exhaust_arena(scratch);
    // The first instruction gave room for 4, so three of these fit and the other five are refused.
    for (u32 i = 0; i < 8; i++) tac_block_emit(&fn->blocks[0], &in);
    EXPECT_FALSE(tac_fn_settle(fn, arena));
    vesk_arena_destroy(scratch);
    // The mark is on the module's arena, though it was the scratch that ran out.
    EXPECT_TRUE(vesk_arena_out_of_memory(arena));
    // Even a failed settle moves the function home, so nothing in it points into the destroyed
    // scratch.
    EXPECT_EQ(fn->arena, arena);
    EXPECT_EQ(fn->blocks[0].count, 4u);  // the room the block had before the scratch ran out
    EXPECT_EQ(fn->blocks[0].ins[3].x, 7u);
}

// A merge that runs out of memory half way leaves the destination as it was, and the string
// slots it had used read as new again.
TEST_F(ArenaTest, AppendThatFailsRollsBack) {
    add("a");
    // The source shares the arena, so it has to be complete before the arena is exhausted.
    TacModule *src = tac_module_create(arena);
    for (u32 i = 0; i < 40; i++) tac_module_add_blob(src, "0123456789abcdef", 16, 8);
    tac_module_add_str_reloc(src, 0, 0, 1);
    // Room for a few copies, then none.
    for (u32 i = 0; i < 20; i++) add("b");
    u32 count = m->string_count, relocs = m->str_reloc_count;
    tac_exhaust_arena(arena);
    // Gives back 200 bytes, too little for 40 blobs of 16 bytes, 640 in all, so the append cannot
    // finish.
    arena->current->used -= 200;
    EXPECT_EQ(tac_module_append_strings(m, src, 0), kTacNoIndex);
    EXPECT_EQ(m->string_count, count);
    EXPECT_EQ(m->str_reloc_count, relocs);
    // A slot left at 8 would pass that alignment on to the next plain string stored there.
    for (u32 i = count; i < m->string_aligns_len; i++) EXPECT_EQ(m->string_aligns[i], 1) << i;
}

}  // namespace
