// The register allocator against its contract: random inputs proven valid by an independent
// checker, the answers its rules fix for small functions, every allocation failure, and the
// limits past which it gives up.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ra_case.h"
#include "x64/regalloc_internal.h"

namespace {

u64 seeds_to_run() {
    if (const char *n = std::getenv("VESK_RA_SEEDS")) return std::strtoull(n, nullptr, 10);
#ifdef _WIN32
    return 5000;  // every start under the emulator is slow; the POSIX build runs the full list
#else
    return 100000;
#endif
}

// The seeds run in four shards, so that the test runner spreads them over its workers.
class RegAllocRandom : public ::testing::TestWithParam<u32> {};

TEST_P(RegAllocRandom, EveryAnswerIsValid) {
    u64 n = seeds_to_run(), shard = GetParam();
    RaPrefs prefs;
    u32 failures = 0;
    for (u64 seed = 1 + shard; seed <= n && failures < 3; seed += 4) {
        RaCase c = ra_case_generate(seed);
        std::string fault = ra_case_run(c, &prefs);
        if (!fault.empty()) {
            failures++;
            ADD_FAILURE() << "seed " << seed << ": " << fault << "\n" << ra_case_text(c);
        }
    }
    std::printf("shard %u: pins kept %u of %u, hints kept %u of %u, %u values spilled, %u loop pieces, %u edge moves\n",
                u32(shard), prefs.pins_kept, prefs.pins, prefs.hints_kept, prefs.hints, prefs.spilled, prefs.pieces,
                prefs.moves);
    // The generator must reach loop promotion and edge moves, or the checker proves little.
    if (n >= 4000) {
        EXPECT_GT(prefs.pieces, 0u);
        EXPECT_GT(prefs.moves, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Shards, RegAllocRandom, ::testing::Values(0u, 1u, 2u, 3u));

// A generated case written out and read back is the same case.
TEST(RegAllocCase, TextFormReadsBack) {
    for (u64 seed = 1; seed <= 200; seed++) {
        RaCase c = ra_case_generate(seed), back;
        std::string error;
        std::string text = ra_case_text(c);
        ASSERT_TRUE(ra_case_parse(text, &back, &error)) << error << "\n" << text;
        EXPECT_EQ(text, ra_case_text(back));
    }
}

// One case allocated; the answer is freed with the case.
struct Answer {
    RaCase c;
    RaOutput out{};
    bool ok = false;
    explicit Answer(RaCase cs) : c(std::move(cs)) { allocate(); }
    explicit Answer(const std::string &text) {
        std::string error;
        if (!ra_case_parse(text, &c, &error)) ADD_FAILURE() << error << "\n" << text;
        allocate();
    }
    Answer(const Answer &) = delete;
    Answer &operator=(const Answer &) = delete;
    ~Answer() { ra_result_free(&out); }
    void allocate() {
        RaInput in = ra_case_input(c);
        ok = ra_allocate(&in, &out);
    }
    std::string check() const { return ok ? ra_check(c, out, nullptr) : "ra_allocate returned false"; }
    u32 pieces(u32 v) const { return out.piece_first[v + 1] - out.piece_first[v]; }
    // The moves of the edge from b through slot s, as "value from to" lines.
    std::string moves(u32 b, u32 s) const {
        std::string t;
        if (!out.move_first) return "none";
        for (u32 m = out.move_first[2 * b + s]; m < out.move_first[2 * b + s + 1]; m++)
            t += std::to_string(out.move_value[m]) + " " + std::to_string(out.move_from[m]) + " " +
                 std::to_string(out.move_to[m]) + ";";
        return t;
    }
    u32 move_count() const { return out.move_first ? out.move_first[2 * ra_case_block_count(c)] : 0; }
};

std::string repeat(const std::string &line, u32 n) {
    std::string t;
    for (u32 k = 0; k < n; k++) t += line;
    return t;
}

// ---------------------------------------------------------------------------------------------
// The checker finds broken answers: each answer is first proven valid, then broken in one way
// that keeps its structure, and the checker must name the fault.

void recompute_mask(RaOutput &o, u32 values) {
    o.used_mask = 0;
    for (u32 v = 0; v < values; v++) {
        if (o.reg[v] >= 0) o.used_mask |= u32(1) << (u32(o.reg[v]) & 31);
        for (u32 p = o.piece_first[v]; p < o.piece_first[v + 1]; p++)
            if (o.piece_reg[p] >= 0) o.used_mask |= u32(1) << (u32(o.piece_reg[p]) & 31);
    }
}

// Puts the whole class of root, which has no loop pieces, into register r.
void move_class(RaOutput &o, u32 values, u32 root, i32 r) {
    for (u32 v = 0; v < values; v++)
        if (o.rep[v] == root) o.reg[v] = r, o.piece_reg[o.piece_first[v]] = r;
    recompute_mask(o, values);
}

bool class_has_pieces(const Answer &a, u32 root) {
    for (u32 v = 0; v < a.c.value_count; v++)
        if (a.out.rep[v] == root && a.pieces(v) != 1) return true;
    return false;
}

std::vector<u8> reached_blocks(const RaCase &c) {
    u32 nb = ra_case_block_count(c);
    std::vector<u8> seen(nb, 0);
    std::vector<u32> work{0};
    seen[0] = 1;
    while (!work.empty()) {
        u32 b = work.back();
        work.pop_back();
        for (u32 s = 0; s < 2; s++)
            if (u32 t = c.succ[2 * b + s]; t < nb && !seen[t]) seen[t] = 1, work.push_back(t);
    }
    return seen;
}

void drop_move(RaOutput &o, u32 edges, u32 m) {
    u32 total = o.move_first[edges];
    for (u32 k = m; k + 1 < total; k++)
        o.move_value[k] = o.move_value[k + 1], o.move_from[k] = o.move_from[k + 1], o.move_to[k] = o.move_to[k + 1];
    for (u32 e = 1; e <= edges; e++)
        if (o.move_first[e] > m) o.move_first[e]--;
}

TEST(RegAllocChecker, FindsBrokenAnswers) {
    struct Kind {
        const char *what;
        const char *fault;  // a word of the fault the checker must give
        u32 tried = 0, caught = 0;
    };
    Kind shared{"two values read together put in one register", "both live"};
    Kind call{"a value read by a call put in an unused caller-saved register", "caller-saved"};
    Kind mask{"a used_mask bit flipped", "used_mask"};
    Kind load{"a load move dropped", "reads value"};
    Kind store{"a store move dropped", "reads value"};
    Kind save{"a save and its restore dropped", "reads value"};
    for (u64 seed = 1; seed <= 3000; seed++) {
        RaCase c = ra_case_generate(seed);
        u32 nv = c.value_count, ni = ra_case_ins_count(c), edges = 2 * ra_case_block_count(c);
        {
            Answer a(c);
            if (!a.out.rep || !a.check().empty()) continue;
            for (u32 i = 0; i < ni; i++) {
                u32 u = kRaNone, w = kRaNone;
                for (u32 k = c.use_start[i]; k < c.use_start[i + 1]; k++) {
                    u32 v = c.uses[k];
                    if (v >= nv || a.out.reg[v] < 0 || class_has_pieces(a, a.out.rep[v])) continue;
                    if (u == kRaNone) u = v;
                    else if (a.out.rep[v] != a.out.rep[u] && a.out.reg[v] != a.out.reg[u]) w = v;
                }
                if (w == kRaNone) continue;
                move_class(a.out, nv, a.out.rep[w], a.out.reg[u]);
                shared.tried++;
                if (a.check().find(shared.fault) != std::string::npos) shared.caught++;
                break;
            }
        }
        {
            Answer a(c);
            if (!a.out.rep || !a.check().empty()) continue;
            i32 unused = -1;
            for (u32 r = 0; r < c.reg_count && r < 32; r++)
                if (!c.callee_saved[r] && !((a.out.used_mask >> r) & 1)) unused = i32(r);
            for (u32 i = 0; i < ni && unused >= 0; i++) {
                if ((c.ins_flags[i] & (kRaCall | kRaCold)) != kRaCall) continue;
                u32 v = c.use_start[i] < c.use_start[i + 1] ? c.uses[c.use_start[i]] : kRaNone;
                if (v >= nv || a.out.reg[v] < 0 || class_has_pieces(a, a.out.rep[v])) continue;
                move_class(a.out, nv, a.out.rep[v], unused);
                call.tried++;
                if (a.check().find(call.fault) != std::string::npos) call.caught++;
                break;
            }
        }
        {
            Answer a(c);
            if (!a.out.rep || !a.check().empty()) continue;
            a.out.used_mask ^= u32(1) << (seed % 32);
            mask.tried++;
            if (a.check().find(mask.fault) != std::string::npos) mask.caught++;
        }
        if (c.split_loops) {
            Answer probe(c);
            if (!probe.check().empty()) continue;
            std::vector<u8> reached = reached_blocks(c);
            for (u32 m = 0; m < probe.move_count(); m++) {
                u32 e = 0;
                while (probe.out.move_first[e + 1] <= m) e++;
                if (!reached[e / 2]) continue;  // an edge never taken needs nothing
                Kind &kind = probe.out.move_from[m] < 0 ? load : store;
                Answer a(c);
                drop_move(a.out, edges, m);
                kind.tried++;
                if (a.check().find(kind.fault) != std::string::npos) kind.caught++;
            }
        }
        {
            Answer probe(c);
            if (!probe.out.save_mask || !probe.check().empty()) continue;
            for (u32 i = 0; i < ni; i++) {
                u32 both = u32(probe.out.save_mask[i]) & u32(probe.out.restore_mask[i]);
                for (u32 r = 0; r < 32; r++) {
                    if (!((both >> r) & 1)) continue;
                    Answer a(c);
                    a.out.save_mask[i] &= ~i32(u32(1) << r);
                    a.out.restore_mask[i] &= ~i32(u32(1) << r);
                    save.tried++;
                    if (a.check().find(save.fault) != std::string::npos) save.caught++;
                }
            }
        }
    }
    // The first three always break the answer; a dropped move or save may be one the value
    // never needed on any path that reads it, so those must be caught in most cases.
    for (Kind *k : {&shared, &call, &mask}) {
        EXPECT_GT(k->tried, 50u) << k->what;
        EXPECT_EQ(k->caught, k->tried) << k->what;
    }
    for (Kind *k : {&load, &store, &save}) {
        EXPECT_GT(k->tried, 20u) << k->what;
        EXPECT_GE(4 * k->caught, 3 * k->tried) << k->what;
    }
    for (Kind *k : {&shared, &call, &mask, &load, &store, &save})
        std::printf("%s: caught %u of %u\n", k->what, k->caught, k->tried);
}

// ---------------------------------------------------------------------------------------------
// Answers the allocator's rules fix, beyond validity

const char *kThreeCallerSaved = "regs 3 callee 000 split 0 relax 0 hint 0 hint2 1\n";

TEST(RegAllocScan, TieOrderOfEqualStarts) {
    // Same start: the shorter interval first, so it takes register 0.
    Answer shorter("regs 2 callee 00 split 0 relax 0 hint 0 hint2 0\nvalues 2\nblock 0 succ - -\n"
                   "  ins def 0 1\n  ins use 1\n  ins use 0\n");
    EXPECT_EQ(shorter.check(), "");
    EXPECT_EQ(shorter.out.reg[1], 0);
    EXPECT_EQ(shorter.out.reg[0], 1);
    // Same start and end: the lower value first.
    Answer lower("regs 2 callee 00 split 0 relax 0 hint 0 hint2 0\nvalues 2\nblock 0 succ - -\n"
                 "  ins def 1 0\n  ins use 1 0\n");
    EXPECT_EQ(lower.check(), "");
    EXPECT_EQ(lower.out.reg[0], 0);
    EXPECT_EQ(lower.out.reg[1], 1);
}

TEST(RegAllocScan, HintBeatsALowerFreeRegister) {
    // Value 0 sits in register 1 by its pin; value 1 is defined where 0 dies.
    std::string body = "values 2\npins 1 -\nblock 0 succ - -\n  ins def 0\n  ins use 0 def 1%s\n  ins use 1\n";
    char text[256];
    std::snprintf(text, sizeof text, (std::string(kThreeCallerSaved) + body).c_str(), " hint2 0");
    Answer hinted(text);
    EXPECT_EQ(hinted.check(), "");
    EXPECT_EQ(hinted.out.reg[0], 1);
    EXPECT_EQ(hinted.out.reg[1], 1);
    std::snprintf(text, sizeof text, (std::string(kThreeCallerSaved) + body).c_str(), "");
    Answer plain(text);
    EXPECT_EQ(plain.check(), "");
    EXPECT_EQ(plain.out.reg[1], 0);
}

TEST(RegAllocScan, PinTargetsAreTakenOnlyWhenNothingElseIsFree) {
    // Value 2 lives before the pinned values 0 and 1: it avoids their registers while another
    // is free, and takes the lowest when every free register is some value's pin.
    struct Row {
        const char *regs;
        i32 expect;
    } rows[] = {{"regs 2 callee 00", 0}, {"regs 3 callee 000", 2}};
    for (const Row &row : rows) {
        Answer a(std::string(row.regs) + " split 0 relax 0 hint 0 hint2 0\nvalues 3\npins 0 1 -\nblock 0 succ - -\n"
                 "  ins def 2\n  ins use 2\n  ins def 0 1\n  ins use 0 1\n");
        EXPECT_EQ(a.check(), "") << row.regs;
        EXPECT_EQ(a.out.reg[2], row.expect) << row.regs;
        EXPECT_EQ(a.out.reg[0], 0) << row.regs;
        EXPECT_EQ(a.out.reg[1], 1) << row.regs;
    }
}

TEST(RegAllocScan, EvictsOnlyTheCheaper) {
    // One register, two overlapping values: at equal density the first keeps it; a denser
    // second takes it.
    std::string head = "regs 1 callee 0 split 0 relax 0 hint 0 hint2 0\nvalues 2\nblock 0 succ - -\n"
                       "  ins def 0\n  ins def 1\n  ins use 0\n  ins use 1\n";
    Answer equal(head);
    EXPECT_EQ(equal.check(), "");
    EXPECT_EQ(equal.out.reg[0], 0);
    EXPECT_EQ(equal.out.reg[1], -1);
    Answer denser(head + "  ins use 1\n");
    EXPECT_EQ(denser.check(), "");
    EXPECT_EQ(denser.out.reg[0], -1);
    EXPECT_EQ(denser.out.reg[1], 0);
}

TEST(RegAllocCoalesce, AParameterCopiedIntoIsNeverMerged) {
    // Value 1 is live on entry, then overwritten by a copy of value 0: both arrive in their own
    // registers, so they must not share one.
    Answer a("regs 2 callee 00 split 0 relax 0 hint 1 hint2 0\nvalues 2\nblock 0 succ - -\n"
             "  ins use 0 1\n  ins use 0 def 1 hint 0\n  ins use 1 0\n");
    EXPECT_EQ(a.check(), "");
    EXPECT_EQ(a.out.rep[1], 1u);
    EXPECT_NE(a.out.reg[0], a.out.reg[1]);
}

TEST(RegAllocCoalesce, ClassesStopAtSixtyFourMembers) {
    // Sixty-five short copies of value 0: the first sixty-three join its class.
    std::string t = "regs 2 callee 00 split 0 relax 0 hint 1 hint2 0\nvalues 66\nblock 0 succ - -\n  ins def 0\n";
    for (u32 k = 1; k <= 65; k++) t += "  ins use 0 def " + std::to_string(k) + " hint 0\n  ins use " + std::to_string(k) + "\n";
    t += "  ins use 0\n";
    Answer a(t);
    EXPECT_EQ(a.check(), "");
    for (u32 k = 1; k <= 63; k++) EXPECT_EQ(a.out.rep[k], 0u) << k;
    EXPECT_EQ(a.out.rep[64], 64u);
    EXPECT_EQ(a.out.rep[65], 65u);
}

TEST(RegAllocCoalesce, CopiesMergeOnlyWhenNothingOverwritesTheClass) {
    struct Row {
        const char *what;
        const char *body;
        bool merged;
    } rows[] = {
        {"the source lives on after the copy", "block 0 succ - -\n  ins def 0\n  ins use 0 def 1 hint 0\n  ins use 1\n  ins use 0\n",
         true},
        {"the destination is written in both arms",
         "block 0 succ 1 2\n  ins def 0\nblock 1 succ 3 -\n  ins use 0 def 1 hint 0\nblock 2 succ 3 -\n"
         "  ins use 0 def 1 hint 0\nblock 3 succ - -\n  ins use 1 0\n",
         false},
        {"the source is written again while the copy lives",
         "block 0 succ - -\n  ins def 0\n  ins use 0 def 1 hint 0\n  ins def 0\n  ins use 1 0\n", false},
    };
    for (const Row &row : rows) {
        Answer a(std::string("regs 2 callee 00 split 0 relax 0 hint 1 hint2 0\nvalues 2\n") + row.body);
        EXPECT_EQ(a.check(), "") << row.what;
        EXPECT_EQ(a.out.rep[1] == 0, row.merged) << row.what;
        if (row.merged) {
            EXPECT_EQ(a.out.reg[1], a.out.reg[0]) << row.what;
        }
    }
}

// Value 0 crosses a call while every register is caller-saved, so it lives in memory, and is
// read in the self-loop of block 1.
std::string loop_case(const char *loop_body, u32 padding) {
    std::string t = "regs 2 callee 00 split 1 relax 0 hint 0 hint2 0\nvalues 1\nblock 0 succ 1 -\n  ins def 0\n  ins call\n"
                    "block 1 succ 1 2\n" + std::string(loop_body) + "block 2 succ " + (padding ? "3" : "-") + " -\n  ins use 0\n";
    for (u32 b = 3; b < 3 + padding; b++)
        t += "block " + std::to_string(b) + " succ " + (b + 1 < 3 + padding ? std::to_string(b + 1) : "-") + " -\n";
    return t;
}

TEST(RegAllocLoops, AValueTheLoopOnlyReadsIsLoadedAndNeverStored) {
    Answer read(loop_case("  ins use 0\n", 0));
    EXPECT_EQ(read.check(), "");
    EXPECT_EQ(read.out.reg[0], -1);
    EXPECT_EQ(read.pieces(0), 3u);
    EXPECT_EQ(read.moves(0, 0), "0 -1 0;");
    EXPECT_EQ(read.move_count(), 1u);
    Answer written(loop_case("  ins use 0 def 0\n", 0));
    EXPECT_EQ(written.check(), "");
    EXPECT_EQ(written.moves(0, 0), "0 -1 0;");
    EXPECT_EQ(written.moves(1, 1), "0 0 -1;");
    EXPECT_EQ(written.move_count(), 2u);
}

TEST(RegAllocLoops, NoPromotionIntoALoopAtTheFirstPosition) {
    // Block 0 is the loop; the same loop one block later is promoted into.
    const char *head = "regs 2 callee 00 split 1 relax 0 hint 0 hint2 0\nvalues 1\n";
    Answer first(std::string(head) + "block 0 succ 0 1\n  ins use 0\nblock 1 succ - -\n  ins call use 0\n");
    EXPECT_EQ(first.check(), "");
    EXPECT_EQ(first.pieces(0), 1u);
    EXPECT_EQ(first.move_count(), 0u);
    Answer later(std::string(head) + "block 0 succ 1 -\n  ins\nblock 1 succ 1 2\n  ins use 0\nblock 2 succ - -\n  ins call use 0\n");
    EXPECT_EQ(later.check(), "");
    EXPECT_EQ(later.pieces(0), 3u);
}

TEST(RegAllocLoops, AnIdleHolderGivesItsRegisterUpInsideTheLoop) {
    // Value 1 holds the only register across the loop without using it; value 0 takes it
    // there: 1 is stored on entry and reloaded on exit, 0 loaded on entry.
    Answer a("regs 1 callee 0 split 1 relax 0 hint 0 hint2 0\nvalues 2\nblock 0 succ 1 -\n  ins def 0\n  ins call\n"
             "  ins def 1\nblock 1 succ 1 2\n  ins use 0\nblock 2 succ - -\n  ins use 0 1\n");
    EXPECT_EQ(a.check(), "");
    EXPECT_EQ(a.out.reg[1], 0);
    EXPECT_EQ(a.moves(0, 0), "0 -1 0;1 0 -1;");
    EXPECT_EQ(a.moves(1, 1), "1 -1 0;");
}

TEST(RegAllocLoops, AValuePromotedInAnInnerLoopStaysOutOfTheOuter) {
    Answer a("regs 1 callee 0 split 1 relax 0 hint 0 hint2 0\nvalues 1\nblock 0 succ 1 -\n  ins def 0\n  ins call\n"
             "block 1 succ 2 -\n  ins\nblock 2 succ 2 3\n  ins use 0\nblock 3 succ 1 4\n  ins use 0\nblock 4 succ - -\n  ins use 0\n");
    EXPECT_EQ(a.check(), "");
    EXPECT_EQ(a.pieces(0), 3u);
    EXPECT_EQ(a.out.piece_pos[1], 6u);  // the inner loop, block 2
}

TEST(RegAllocLoops, AValueWrittenInOneLoopIsStoredLeavingTheNext) {
    // Loop 1 writes value 0 in register 0 and hands it to loop 2 in the same register, with no
    // store between them; loop 2 only reads it, but the memory home is stale, so leaving loop
    // 2 must store it.
    Answer a("regs 2 callee 00 split 1 relax 0 hint 0 hint2 0\nvalues 1\nblock 0 succ 1 -\n  ins def 0\n  ins call\n"
             "block 1 succ 1 2\n  ins use 0 def 0\nblock 2 succ 2 3\n  ins use 0\nblock 3 succ - -\n  ins use 0\n");
    EXPECT_EQ(a.check(), "");
    EXPECT_EQ(a.pieces(0), 5u);
    EXPECT_EQ(a.moves(2, 1), "0 0 -1;");
}

TEST(RegAllocLoops, AValueThatMustBeCalleeSavedIsNeverPromotedIntoACallerSavedRegister) {
    // Value 1 must live in a callee-saved register, and the only one is held by the heavy
    // value 0, pinned there; register 1 is free inside the loop but caller-saved.
    Answer a("regs 2 callee 10 split 1 relax 0 hint 0 hint2 0\nvalues 2\nflags 0 2\npins 0 -\nblock 0 succ 1 -\n  ins def 0 1\n"
             "block 1 succ 1 2\n  ins use 0\n  ins use 0\n  ins use 0\n  ins use 1\nblock 2 succ - -\n  ins use 0 1\n");
    EXPECT_EQ(a.check(), "");
    EXPECT_EQ(a.out.reg[0], 0);
    EXPECT_EQ(a.pieces(1), 1u);
}

TEST(RegAllocLoops, OutsideNestedLoopsOnlyWithAtMostThirtyTwoChildren) {
    // Value 0 is read twice in an outer loop whose first child loop gives the one register to
    // value 1: the register is taken around that child, unless there are 33 children.
    for (u32 children : {32u, 33u}) {
        std::string t = "regs 1 callee 0 split 1 relax 0 hint 0 hint2 0\nvalues 2\nblock 0 succ 1 -\n  ins def 0\n  ins call\n"
                        "block 1 succ 2 -\n  ins use 0\n";
        for (u32 k = 0; k < children; k++) {
            u32 b = 2 + k;
            t += "block " + std::to_string(b) + " succ " + std::to_string(b) + " " + std::to_string(b + 1) + "\n";
            t += k == 0 ? "  ins def 1\n  ins use 1\n" : "  ins\n";
        }
        u32 latch = 2 + children;
        t += "block " + std::to_string(latch) + " succ 1 " + std::to_string(latch + 1) + "\n  ins use 0\n";
        t += "block " + std::to_string(latch + 1) + " succ - -\n  ins use 0\n";
        Answer a(t);
        EXPECT_EQ(a.check(), "") << children;
        EXPECT_EQ(a.out.reg[1], 0) << children;
        EXPECT_EQ(a.pieces(0), children <= 32 ? 5u : 1u) << children;
    }
}

// A loop whose conditional block 2 makes a cold call reading value 1; value 0 lives across it.
std::string rare_case(u32 padding) {
    std::string t = "regs 3 callee 000 split 0 relax 0 hint 0 hint2 0\nvalues 3\nblock 0 succ 1 -\n  ins def 0 1\n"
                    "block 1 succ 2 3\n  ins use 0 1\nblock 2 succ 3 -\n  ins call cold use 1 def 2\n  ins use 2\n"
                    "block 3 succ 1 4\n  ins use 0 1\nblock 4 succ " + std::string(padding ? "5" : "-") + " -\n  ins use 0 1\n";
    for (u32 b = 5; b < 5 + padding; b++)
        t += "block " + std::to_string(b) + " succ " + (b + 1 < 5 + padding ? std::to_string(b + 1) : "-") + " -\n";
    return t;
}

TEST(RegAllocCalls, ARareCallSavesWhatLivesOnInCallerSavedRegisters) {
    Answer a(rare_case(0));
    EXPECT_EQ(a.check(), "");
    ASSERT_NE(a.out.save_mask, nullptr);
    ASSERT_GE(a.out.reg[0], 0);
    ASSERT_GE(a.out.reg[1], 0);
    ASSERT_GE(a.out.reg[2], 0);
    i32 live = (1 << a.out.reg[0]) | (1 << a.out.reg[1]);
    EXPECT_EQ(a.out.save_mask[2], live);
    EXPECT_EQ(a.out.restore_mask[2], live);
    EXPECT_EQ(a.out.save_mask[2] & (1 << a.out.reg[2]), 0);  // the call's result needs nothing
}

TEST(RegAllocCalls, NoRegisterPastBit31CrossesARareCallUnsaved) {
    // Registers 0-31 are callee-saved and held by 32 heavy values; 32-39 are caller-saved.
    // Value 32 crosses the rare call too: the masks cannot name register 32 or above, so it
    // must not live there.
    std::string hogs, t = "regs 40 callee " + std::string(32, '1') + std::string(8, '0') +
                          " split 0 relax 0 hint 0 hint2 0\nvalues 34\nblock 0 succ 1 -\n  ins def";
    for (u32 v = 0; v < 32; v++) hogs += " " + std::to_string(v);
    t += hogs + "\n  ins def 32\nblock 1 succ 2 3\n" + repeat("  ins use" + hogs + "\n", 6) + repeat("  ins use 32\n", 3) +
         "block 2 succ 3 -\n  ins call cold def 33\n  ins use 33\nblock 3 succ 1 4\n  ins\nblock 4 succ - -\n  ins use" + hogs +
         " 32\n";
    Answer a(t);
    EXPECT_EQ(a.check(), "");
    for (u32 v = 0; v < 32; v++) EXPECT_GE(a.out.reg[v], 0) << v;
    EXPECT_LT(a.out.reg[32], 32);
}

TEST(RegAllocLimits, PastTwentyThousandBlocksNoLoopIsAnalysed) {
    // The same functions padded with empty blocks: under the limit the loop is promoted into
    // and the cold call is rare; past it neither.
    for (u32 padding : {100u, 20000u}) {
        Answer loop(loop_case("  ins use 0\n", padding));
        EXPECT_EQ(loop.check(), "") << padding;
        EXPECT_EQ(loop.pieces(0), padding < 20000 ? 3u : 1u) << padding;
        Answer rare(rare_case(padding));
        EXPECT_EQ(rare.check(), "") << padding;
        EXPECT_EQ(rare.out.save_mask != nullptr, padding < 20000) << padding;
    }
}

TEST(RegAllocLimits, EmptyFunctionsAndHugeBitsetsLeaveEverythingInMemory) {
    struct Row {
        const char *what;
        std::string text;
    } rows[] = {
        {"no values", "regs 2 callee 00 split 1 relax 0 hint 0 hint2 0\nvalues 0\nblock 0 succ - -\n  ins\n"},
        {"no instructions", "regs 2 callee 00 split 1 relax 0 hint 0 hint2 0\nvalues 3\nblock 0 succ - -\n"},
        {"no registers", "regs 0 callee - split 1 relax 0 hint 0 hint2 0\nvalues 1\nblock 0 succ - -\n  ins def 0\n  ins use 0\n"},
    };
    for (const Row &row : rows) {
        Answer a(row.text);
        EXPECT_TRUE(a.ok) << row.what;
        EXPECT_EQ(ra_check_gave_up(a.c, a.out), "") << row.what;
    }
    // 300 000 values over 1000 blocks: one bitset array would pass 16 MiB.
    RaCase c;
    c.value_count = 300000;
    c.reg_count = 4;
    c.callee_saved.assign(4, 0);
    c.block_start.push_back(0);
    c.use_start.push_back(0);
    c.def_start.push_back(0);
    for (u32 b = 0; b < 1000; b++) {
        c.succ.push_back(b + 1 < 1000 ? b + 1 : kRaNone);
        c.succ.push_back(kRaNone);
        c.defs.push_back(b * 300);
        c.uses.push_back(b * 300);
        c.def_start.push_back(u32(c.defs.size()));
        c.use_start.push_back(u32(c.uses.size()));
        c.ins_flags.push_back(0);
        c.block_start.push_back(b + 1);
    }
    Answer huge(c);
    EXPECT_TRUE(huge.ok);
    EXPECT_EQ(ra_check_gave_up(huge.c, huge.out), "");
}

// ---------------------------------------------------------------------------------------------
// A heap that says no

TEST(RegAllocFailure, EveryFailedAllocationGivesUpCleanly) {
    std::vector<RaCase> cases;
    for (u64 seed = 1; cases.size() < 40; seed++) {
        RaCase c = ra_case_generate(seed);
        Answer a(c);
        if (a.out.rep && (a.move_count() || a.out.save_mask || (a.c.has_hint && seed % 2))) cases.push_back(c);
    }
    std::string error;
    for (const std::string &text : {rare_case(0), loop_case("  ins use 0 def 0\n", 0)}) {
        cases.emplace_back();
        ASSERT_TRUE(ra_case_parse(text, &cases.back(), &error)) << error;
    }
    for (const RaCase &c : cases) {
        RaInput in = ra_case_input(c);
        RaOutput out{};
        ra_test_fail_allocation(0);
        ASSERT_TRUE(ra_allocate(&in, &out));
        std::string whole = ra_answer_text(c, out);
        ra_result_free(&out);
        u32 n = ra_test_allocations();
        ASSERT_GT(n, 1u);
        for (u32 k = 1; k <= n + 1; k++) {
            ra_test_fail_allocation(k);
            bool ok = ra_allocate(&in, &out);
            if (k == 1) {
                // The answer's own first array: nothing can be said.
                EXPECT_FALSE(ok);
                EXPECT_EQ(out.reg, nullptr);
            } else if (k <= n) {
                EXPECT_TRUE(ok) << k;
                EXPECT_EQ(ra_check_gave_up(c, out), "") << "allocation " << k << " of " << n << "\n" << ra_case_text(c);
            } else {
                EXPECT_EQ(ra_answer_text(c, out), whole);
            }
            ra_result_free(&out);
        }
    }
    ra_test_fail_allocation(0);
}

}  // namespace
