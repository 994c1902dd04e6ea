// The optimiser's dominators against their definition: a dominates b when b cannot be reached
// from the entry once a is taken away. Random graphs of jumps, branches and fall-throughs, and
// the long join that a chain of && makes.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tac/opt_work.h"

namespace {

// Block kinds: fall through, jump to t, branch to t or f, return.
struct Shape {
    u32 kind, t, f;
};

struct Graph {
    std::vector<std::vector<TacIns>> ins;
    std::vector<InsVec> lists;
    OptWork w;

    explicit Graph(const std::vector<Shape> &shapes) : ins(shapes.size()), lists(shapes.size()) {
        for (size_t b = 0; b < shapes.size(); b++) {
            const Shape &s = shapes[b];
            if (s.kind == 1) ins[b].push_back(tac_ins(TAC_JUMP, kTacNoReg, tac_imm(s.t), tac_none(), 0));
            if (s.kind == 2) ins[b].push_back(tac_ins(TAC_BRANCH, kTacNoReg, tac_reg(0), tac_imm(s.t), s.f));
            if (s.kind == 3) ins[b].push_back(tac_ins(TAC_RET, kTacNoReg, tac_none(), tac_none(), 0));
            lists[b].v = ins[b].data();
            lists[b].n = lists[b].cap = u32(ins[b].size());
        }
        w.blocks = lists.data();
        w.block_count = w.block_cap = u32(shapes.size());
    }
};

// Blocks reachable from the entry without passing through `removed` (none when it is the entry).
std::vector<bool> reach_without(const OptWork *w, u32 removed) {
    std::vector<bool> seen(w->block_count);
    if (removed == 0) return seen;
    std::vector<u32> stack{0};
    seen[0] = true;
    while (!stack.empty()) {
        u32 b = stack.back(), s[2];
        stack.pop_back();
        for (u32 k = opt_succs(w, b, s), j = 0; j < k; j++)
            if (s[j] != removed && !seen[s[j]]) seen[s[j]] = true, stack.push_back(s[j]);
    }
    return seen;
}

void expect_definition(const std::vector<Shape> &shapes, const char *what) {
    Graph g(shapes);
    OptCfg cfg;
    ASSERT_TRUE(cfg_build(&g.w, &cfg));
    u32 n = g.w.block_count;
    std::vector<bool> reachable = reach_without(&g.w, n);
    // dom[a][b]: a dominates b by the definition.
    std::vector<std::vector<bool>> dom(n, std::vector<bool>(n));
    for (u32 a = 0; a < n; a++) {
        std::vector<bool> left = reach_without(&g.w, a);
        for (u32 b = 0; b < n; b++) dom[a][b] = a == b || (reachable[a] && reachable[b] && !left[b]);
    }
    for (u32 b = 0; b < n; b++) {
        SCOPED_TRACE(testing::Message() << what << ", block " << b);
        EXPECT_EQ(cfg.rpo[b] >= 0, bool(reachable[b]));
        if (!reachable[b]) {
            EXPECT_EQ(cfg.idom[b], -1);
        } else if (b == 0) {
            EXPECT_EQ(cfg.idom[b], 0);
        } else {
            // The immediate dominator: a strict dominator that every other one dominates.
            i32 want = -1;
            for (u32 a = 0; a < n; a++) {
                if (a == b || !dom[a][b]) continue;
                bool nearest = true;
                for (u32 c = 0; c < n; c++)
                    if (c != b && dom[c][b] && !dom[c][a]) nearest = false;
                if (nearest) want = i32(a);
            }
            EXPECT_EQ(cfg.idom[b], want);
        }
        for (u32 a = 0; a < n; a++) EXPECT_EQ(dominates(&cfg, a, b), bool(dom[a][b])) << "a " << a;
    }
    cfg_free(&cfg);
}

TEST(Dominators, RandomGraphsMeetTheDefinition) {
    std::mt19937 rng(7);
    for (int round = 0; round < 3000; round++) {
        u32 n = 1 + rng() % 14;
        std::vector<Shape> shapes(n);
        for (Shape &s : shapes) s = Shape{u32(rng() % 4), u32(rng() % n), u32(rng() % n)};
        expect_definition(shapes, "random graph");
    }
}

TEST(Dominators, LongJoinsAndLoops) {
    // a && b && ...: every test branches on to the next or to the one false block.
    const u32 tests = 3000;
    std::vector<Shape> chain;
    for (u32 i = 0; i < tests; i++) chain.push_back(Shape{2, i + 1, tests + 1});
    chain.push_back(Shape{3, 0, 0});
    chain.push_back(Shape{3, 0, 0});
    Graph g(chain);
    OptCfg cfg;
    ASSERT_TRUE(cfg_build(&g.w, &cfg));
    EXPECT_EQ(cfg.idom[tests + 1], 0);
    EXPECT_EQ(cfg.idom[tests], i32(tests - 1));
    EXPECT_TRUE(dominates(&cfg, 1, tests));
    EXPECT_FALSE(dominates(&cfg, 1, tests + 1));
    cfg_free(&cfg);
    // Small versions of the same, and of nested loops whose back edges jump to their headers,
    // against the definition.
    std::vector<Shape> small;
    for (u32 i = 0; i < 12; i++) small.push_back(Shape{2, i + 1, 13});
    small.push_back(Shape{1, 6, 0});
    small.push_back(Shape{2, 3, 14});
    small.push_back(Shape{3, 0, 0});
    expect_definition(small, "join and loops");
}

}  // namespace
