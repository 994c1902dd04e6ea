// Dead-code elimination: fixtures under tests/data/tac/dce (<name>.tac before, <name>.out the
// result, the report and the readable listing after), and random call graphs against a slow
// fixpoint of the same rules written independently here.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "host_tools.h"
#include "tac/dce.h"
#include "tac_build.h"
#include "tac_text.h"

namespace fs = std::filesystem;

namespace {

// Runs the dead-code pass over modules read from fixture text and over random call graphs, and
// checks which functions survive. For a fixture, run_fixture() gathers the result, report, listing
// and outcome of a second run in one string, which is compared with the stored .out file or, in
// update mode, replaces it. For a random graph, random_program() builds the module, slow_live()
// works out the live set from the untouched module, and only then does tac_dce() run, so its dead
// marks can be compared function by function. Modules live in an arena that is destroyed at the
// end of their round, so results are checked or copied out before that.
struct Fixture {
    const char *name;
    u8 library;
    const char *kill;
};

const Fixture kFixtures[] = {
    {"extern_main", 0, nullptr},    {"constant_zero", 0, nullptr}, {"constant_both", 0, nullptr},
    {"address_taken", 0, nullptr},  {"strings", 0, nullptr},       {"kill", 0, "victim"},
    {"report", 0, nullptr},         {"arg_redefined", 0, nullptr}, {"param_slot", 0, nullptr},
    {"roots", 1, nullptr},          {"fall_through", 0, nullptr},
};

// What the fixture's module becomes: the result, the report and the listing after, and the
// result of a second run.
std::string run_fixture(Arena *arena, const Fixture &f, const std::string &text) {
    TacModule *m = tac_from_text(arena, text);
    // Unreadable text becomes part of the compared string, so a broken fixture shows up as a
    // mismatch instead of a null dereference.
    if (!m) return "<does not read>";
    std::string report;
    int result = 0;
    report = tac_capture([&](FILE *out) {
        DceOptions options{f.library, f.kill, out};
        result = tac_dce(m, &options);
    });
    // Taken before the second run, so that a change made by that run can be told from the work of
    // the first.
    std::string after = tac_full_text(m);
    std::string out = "tac_dce " + std::to_string(result) + "\n" + report + tac_listing(m);
    int again = tac_dce(m, nullptr);
    out += "again " + std::to_string(again) + "\n";
    if (tac_full_text(m) != after) out += "the second run changed the module\n";
    // Faults add lines only when there are some, so a module left malformed no longer matches an
    // expected file without them.
    for (const std::string &fault : tac_faults(m, TAC_VERIFY_BASIC)) out += fault + "\n";
    return out;
}

TEST(TacDce, Fixtures) {
    fs::path dir = fs::path(VESK_TEST_DATA) / "tac" / "dce";
    for (const Fixture &f : kFixtures) {
        Arena *arena = vesk_arena_create(0);
        std::string got = run_fixture(arena, f, read_whole_file((dir / (std::string(f.name) + ".tac")).string()));
        fs::path want = dir / (std::string(f.name) + ".out");
        // In update mode nothing is compared: the output becomes the new expectation, so a changed
        // .out file has to be read before it is kept.
        if (tac_update_fixtures()) std::ofstream(want, std::ios::binary) << got;
        else EXPECT_EQ(got, read_whole_file(want.string())) << f.name;
        vesk_arena_destroy(arena);
    }
}

TEST(TacDce, SwitchedOff) {
    Arena *arena = vesk_arena_create(0);
    TacModule *m = tac_from_text(arena, read_whole_file(std::string(VESK_TEST_DATA) + "/tac/dce/constant_zero.tac"));
    ASSERT_NE(m, nullptr);
    // The switch belongs to no module and outlasts this test, so it must be on again before other
    // tests run. The ASSERT stands before this line because its early return would otherwise leave
    // the pass off.
    vesk_set_dce(0);
    EXPECT_EQ(vesk_dce_enabled(), 0);
    EXPECT_EQ(tac_dce(m, nullptr), 0);
    // A run while switched off must not mark the module as done, since the same module is expected
    // to be processed once the switch is back on.
    EXPECT_EQ(m->dce_done, 0);
    vesk_set_dce(1);
    EXPECT_EQ(vesk_dce_enabled(), 1);
    EXPECT_EQ(tac_dce(nullptr, nullptr), 0);
    EXPECT_EQ(tac_dce(m, nullptr), 1);
    vesk_arena_destroy(arena);
}

// ---------------------------------------------------------------------------------------------
// Random call graphs

// A program of n functions, each of p parameters (0 to 2): block 0 branches on a random
// parameter (directly, through a local slot, or after writing it), each side calls a few
// functions with constant or varying arguments; some take addresses, some functions are
// called only from machine code or named by relocations in strings.
TacModule *random_program(Arena *arena, std::mt19937 &rng, u32 n) {
    TacModule *m = tac_module_create(arena);
    std::vector<u32> params(n);
    // Parameter counts are drawn for all functions before any body, because a call may go to a
    // function built later and must stage the right number of arguments.
    for (u32 i = 0; i < n; i++) params[i] = i == 0 ? 0 : rng() % 3;
    // The 32 bytes leave room for the three relocations added at offsets 0, 8 and 16. Only this
    // string gets any, so loading it keeps their targets alive, while loading label keeps nothing.
    u32 table = tac_module_add_string(m, "0123456789abcdef0123456789abcdef", 32);
    u32 label = tac_module_add_string(m, "label", 5);
    for (u32 i = 0; i < n; i++) {
        TacFnBuilder b = tac_build_fn(m, i == 0 ? "main" : "f", params[i]);
        // The test on i keeps main from becoming an extern, which would leave the graph without
        // its root.
        if (i && rng() % 9 == 0) {  // an extern: no body
            b.f()->block_count = 0;
            continue;
        }
        u32 locals = tac_fn_add_local(b.f());
        (void)locals;
        // Block 0 holds the branch, blocks 1 and 2 are its two sides.
        u32 sides = 3;
        for (u32 k = 1; k < sides; k++) b.new_block();
        b.block = 0;
        if (rng() % 5 == 0) b.emit(TAC_CONST_STR, b.reg(RT_PTR), tac_imm(rng() % 2 ? table : label), tac_none());
        if (rng() % 7 == 0) b.emit(TAC_FN_ADDR, b.reg(RT_FN_PTR), tac_imm(rng() % n), tac_none());
        u32 cond = kTacNoReg;
        if (params[i] && rng() % 4) {
            u32 p = rng() % params[i];
            switch (rng() % 4) {
            case 0:  // through the local slot
                b.emit(TAC_STORE, kTacNoReg, tac_imm(0), tac_reg(p));
                cond = b.reg();
                b.emit(TAC_LOAD, cond, tac_imm(0), tac_none());
                break;
            case 1:  // the parameter is written: nothing may be concluded
                b.emit(TAC_CONST_INT, p, tac_imm(rng() % 2), tac_none());
                cond = p;
                break;
            case 2:  // the slot's address is taken
                b.emit(TAC_STORE, kTacNoReg, tac_imm(0), tac_reg(p));
                b.emit(TAC_LOCAL_ADDR, b.reg(RT_PTR), tac_imm(0), tac_none());
                cond = b.reg();
                b.emit(TAC_LOAD, cond, tac_imm(0), tac_none());
                break;
            default: cond = p; break;
            }
        } else {
            // A constant made in the block itself does not prune the branch under these rules:
            // slow_live() finds a definition that is no load and keeps both sides.
            cond = b.konst(rng() % 2);
        }
        auto calls = [&](u32 count) {
            for (u32 c = 0; c < count; c++) {
                u32 callee = rng() % n;
                std::vector<u32> args;
                for (u32 q = 0; q < params[callee]; q++) {
                    u32 r;
                    switch (rng() % 4) {
                    case 0:
                    // Values 0 to 2 let several calls of one function agree or disagree. Agreement
                    // keeps the parameter constant and may cut off a side; one different value
                    // makes it vary.
                    case 1: r = b.konst(rng() % 3); break;
                    case 2: r = params[i] ? rng() % params[i] : b.konst(0); break;
                    default: {  // staged as a constant, then the register is written again
                        r = b.konst(rng() % 2);
                        b.arg(r, q);
                        b.emit(TAC_CONST_INT, r, tac_imm(2), tac_none());
                        // Goes on with the next parameter, past the shared b.arg() below, which
                        // would stage this argument a second time after its register has changed.
                        continue;
                    }
                    }
                    b.arg(r, q);
                }
                b.emit(TAC_CALL, kTacNoReg, tac_imm(callee), tac_none(), params[callee]);
            }
        };
        calls(rng() % 2);
        b.branch(cond, 1, 2);
        for (u32 side = 1; side <= 2; side++) {
            b.block = side;
            calls(rng() % 3);
            if (rng() % 6) b.ret(kTacNoReg);  // else it falls through
        }
    }
    for (u32 k = 0; k < 3; k++) tac_module_add_fn_reloc(m, table, 8 * k, rng() % n);
    if (rng() % 2) {
        // Static because the module keeps a pointer to it after this function returns. Each use
        // overwrites the entry, so two modules from this function must not be in use at the same
        // time.
        static TacAsmCall calls[1];
        calls[0] = TacAsmCall{0, u32(rng() % n)};
        TacAsm *code = vesk_arena_new<TacAsm>(arena);
        code->body[1] = TacAsmBody{nullptr, 0, calls, 1};
        code->bodies = 1;
        // Needs n of at least 2, or the modulo divides by zero; adding 1 keeps main from being
        // replaced.
        TacFn *f = &m->fns[1 + rng() % (n - 1)];  // a function of machine code: one block, asm alone
        f->asm_ = code;
        f->block_count = 1;
        f->blocks[0].count = 0;
        TacIns in = tac_ins(TAC_ASM, kTacNoReg, tac_none(), tac_none(), 0);
        tac_block_emit(&f->blocks[0], &in);
    }
    return m;
}

// The same rules, computed the slow way: every live function walked again until nothing
// changes. Cells: 0 unseen, 1 one constant, 2 varies.
std::vector<bool> slow_live(const TacModule *m) {
    u32 n = m->fns_count;
    std::vector<bool> live(n, false);
    std::vector<std::vector<std::pair<int, i64>>> cells(n);
    for (u32 i = 0; i < n; i++) cells[i].assign(m->fns[i].params, {0, 0});
    // Used where the caller's arguments are unknown: for main, a function whose address is taken,
    // one called by machine code or one named by a relocation. Such a function is live and no
    // parameter of it may be taken as constant.
    auto vary = [&](u32 f) {
        live[f] = true;
        for (auto &c : cells[f]) c.first = 2;
    };
    for (u32 i = 0; i < n; i++)
        if (m->fns[i].block_count && std::string(m->fns[i].name, m->fns[i].name_len) == "main") vary(i);
    std::vector<bool> str_live(m->string_count, false);
    bool changed = true;
    while (changed) {
        changed = false;
        std::vector<bool> before = live;
        auto old_cells = cells;
        for (u32 f = 0; f < n; f++) {
            if (!live[f]) continue;
            const TacFn &F = m->fns[f];
            // Addresses and strings count in every block of a live function, even on a side that
            // its branch can never take. Only calls are limited to reached blocks, further down.
            for (u32 bi = 0; bi < F.block_count; bi++)
                for (u32 k = 0; k < F.blocks[bi].count; k++) {
                    const TacIns &in = F.blocks[bi].ins[k];
                    if (in.op == TAC_FN_ADDR) vary(u32(in.a.value));
                    if (in.op == TAC_CONST_STR) str_live[in.a.value] = true;
                }
            if (F.asm_)
                for (const TacAsmBody &body : F.asm_->body)
                    for (u32 c = 0; c < body.call_count; c++) vary(body.calls[c].fn);
            // Which parameter a register holds at a place, by the tracking rules.
            auto slot_of = [&](u32 p) -> i64 {
                i64 slot = -1;
                u32 at = 0;
                for (u32 k = 0; k < F.blocks[0].count; k++) {
                    const TacIns &in = F.blocks[0].ins[k];
                    if (in.op == TAC_STORE && in.b.kind == TAC_REG && in.b.value == p) {
                        slot = in.a.value;
                        at = k;
                        break;
                    }
                }
                if (slot < 0) return -1;
                // The link between parameter and slot holds only if the store found above is the
                // sole write. Another definition of the register, another store to the slot or its
                // address taken anywhere in the function gives -1, since a load might then see
                // something other than the caller's value.
                for (u32 bi = 0; bi < F.block_count; bi++)
                    for (u32 k = 0; k < F.blocks[bi].count; k++) {
                        const TacIns &in = F.blocks[bi].ins[k];
                        if (tac_ins_defines(&in) == p) return -1;
                        if ((in.op == TAC_STORE || in.op == TAC_LOCAL_ADDR) && in.a.value == slot && !(bi == 0 && k == at))
                            return -1;
                    }
                return slot;
            };
            // Looks at the whole function, not just at the code before the branch, so a write in
            // any block rules the parameter out.
            auto never_written = [&](u32 p) {
                for (u32 bi = 0; bi < F.block_count; bi++)
                    for (u32 k = 0; k < F.blocks[bi].count; k++)
                        if (tac_ins_defines(&F.blocks[bi].ins[k]) == p) return false;
                return true;
            };
            std::set<u32> reach = {0}, done;
            // done is a subset of reach, so equal sizes mean that no reached block is left to
            // walk.
            while (reach.size() != done.size()) {
                u32 bi = 0;
                for (u32 r : reach)
                    if (!done.count(r)) {
                        bi = r;
                        break;
                    }
                done.insert(bi);
                const TacBasicBlock &b = F.blocks[bi];
                // Maps a parameter's index to the place of its TAC_ARG in this block. It is
                // cleared after each call, so a later call cannot pick up arguments staged for an
                // earlier one.
                std::map<i64, u32> staged;
                bool ended = false;
                for (u32 k = 0; k < b.count && !ended; k++) {
                    const TacIns &in = b.ins[k];
                    if (in.op == TAC_ARG) staged[in.b.value] = k;
                    if (in.op == TAC_CALL) {
                        u32 callee = u32(in.a.value);
                        for (u32 q = 0; q < m->fns[callee].params; q++) {
                            // Stays false when the argument was not staged in this block, or when
                            // its register has no definition before that point here; both count as
                            // varying.
                            bool constant = false;
                            i64 v = 0;
                            if (staged.count(q)) {
                                u32 at = staged[q], r = u32(b.ins[at].a.value);
                                // Searches back from the TAC_ARG, not from the call, to find the
                                // value held when the argument was staged. With r = 1, arg r, r =
                                // 2, call, the callee gets 1.
                                for (u32 j = at; j-- > 0;)
                                    if (tac_ins_defines(&b.ins[j]) == r) {
                                        constant = b.ins[j].op == TAC_CONST_INT;
                                        v = b.ins[j].a.value;
                                        break;
                                    }
                            }
                            auto &c = cells[callee][q];
                            // Two calls passing 1 leave the cell at {1, 1}; a third passing 2
                            // moves it to state 2, which it never leaves.
                            if (!constant || (c.first == 1 && c.second != v)) c.first = 2;
                            else if (c.first == 0) c = {1, v};
                        }
                        live[callee] = true;
                        staged.clear();
                    }
                    if (in.op == TAC_RET) ended = true;
                    if (in.op == TAC_BRANCH) {
                        ended = true;
                        u32 r = u32(in.a.value);
                        i64 p = -1;
                        bool found = false;
                        // The nearest earlier definition of the condition decides. If it loads a
                        // slot that still mirrors parameter q, the branch tests q; any other
                        // definition says nothing about a parameter.
                        for (u32 j = k; j-- > 0 && !found;)
                            if (tac_ins_defines(&b.ins[j]) == r) {
                                found = true;
                                if (b.ins[j].op == TAC_LOAD)
                                    for (u32 q = 0; q < F.params; q++)
                                        if (slot_of(q) == b.ins[j].a.value) p = q;
                            }
                        // With no definition in this block the register may be the parameter
                        // itself, provided nothing in the function writes it.
                        if (!found && r < F.params && never_written(r)) p = r;
                        // A nonzero constant takes the target in b, zero the one in x. With
                        // branch(cond, 1, 2) and a constant 0, only block 2 is reached. Should the
                        // cell turn to varying later, the next pass walks the function again and
                        // opens the other side.
                        if (p >= 0 && cells[f][p].first == 1) {
                            reach.insert(cells[f][p].second ? u32(in.b.value) : in.x);
                        } else {
                            reach.insert(u32(in.b.value));
                            reach.insert(in.x);
                        }
                    }
                }
                // A block that neither returns nor branches is given no exact successor: every
                // block of the function counts as reached. A side built without a return therefore
                // also brings the opposite side to life.
                if (!ended)
                    for (u32 id = 0; id < F.block_count; id++) reach.insert(id);
            }
        }
        // Strings named by live code name functions through their relocations.
        for (u32 r = 0; r < m->str_reloc_count; r++)
            if (str_live[m->str_relocs[r].str] && m->str_relocs[r].kind == TAC_RELOC_FN) vary(m->str_relocs[r].target);
        // Cells count as well as live marks, because a parameter that starts to vary can open a
        // side without any new live function. Marks are only ever set and cells only rise from 0
        // to 2, so the loop ends.
        changed = live != before || cells != old_cells;
    }
    return live;
}

TEST(TacDce, RandomCallGraphsAgreeWithASlowFixpoint) {
    // The fixed seed gives the same programs on every run, so the round number in a failure
    // message is enough to find the case again.
    std::mt19937 rng(1234);
    u32 pruned = 0;
    for (int round = 0; round < 300; round++) {
        Arena *arena = vesk_arena_create(0);
        TacModule *m = random_program(arena, rng, 2 + rng() % 14);
        // Must come before tac_dce(), which marks functions dead in the same module. The sizes
        // drawn above run from 2 to 15 functions.
        std::vector<bool> want = slow_live(m);
        u32 n = m->fns_count;
        ASSERT_EQ(tac_dce(m, nullptr), 1);
        for (u32 f = 0; f < n; f++) {
            ASSERT_EQ(!m->fns[f].dead, bool(want[f])) << "round " << round << " fn " << f << "\n" << tac_listing(m);
            pruned += !want[f];
        }
        vesk_arena_destroy(arena);
    }
    // Guards against an empty comparison: if the random programs hardly ever had dead functions, a
    // pass that keeps everything would agree with slow_live() too.
    EXPECT_GT(pruned, 100u);
}

}  // namespace
