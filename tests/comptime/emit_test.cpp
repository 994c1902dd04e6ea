#include "comptime/emit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "comptime/settings.h"
#include "front/arena.h"
#include "front/parser.h"
#include "front/scanner.h"

namespace {

CtValue int_value(i64 v) {
    CtValue out{};
    out.kind = CTV_INT;
    out.i = v;
    return out;
}

// The log of one execution: a site reported twice keeps its last value, iterations of a loop
// are frames of their own that see the values around them, and only entries never read count
// as unused.
TEST(EmitLog, FramesOfLoopsAndTheirValues) {
    CtLog *log = vesk_ct_log_new();
    ASSERT_TRUE(log);
    int root_site, loop_site, inner_site, other_site;
    ASSERT_TRUE(vesk_ct_log_put(log, &root_site, int_value(1)));
    ASSERT_TRUE(vesk_ct_log_put(log, &root_site, int_value(2)));
    ASSERT_TRUE(vesk_ct_log_loop(log, &loop_site));
    ASSERT_TRUE(vesk_ct_log_iter(log, &loop_site));
    ASSERT_TRUE(vesk_ct_log_put(log, &inner_site, int_value(10)));
    ASSERT_TRUE(vesk_ct_log_iter(log, &loop_site));
    ASSERT_TRUE(vesk_ct_log_put(log, &inner_site, int_value(20)));
    // The end of another loop leaves the iteration open; its own end closes it.
    ASSERT_TRUE(vesk_ct_log_loop_end(log, &other_site));
    EXPECT_NE(log->current, log->root);
    ASSERT_TRUE(vesk_ct_log_loop_end(log, &loop_site));
    EXPECT_EQ(log->current, log->root);

    CtFrame **iters;
    u32 count;
    ASSERT_TRUE(vesk_ct_frame_iters(log->root, &loop_site, &iters, &count));
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(vesk_ct_frame_get(iters[0], &inner_site)->i, 10);
    EXPECT_EQ(vesk_ct_frame_get(iters[1], &inner_site)->i, 20);
    // The inner frame sees the root's value; the root does not see an iteration's.
    EXPECT_EQ(vesk_ct_frame_get(iters[1], &root_site)->i, 2);
    EXPECT_EQ(vesk_ct_frame_get(log->root, &inner_site), nullptr);
    EXPECT_FALSE(vesk_ct_frame_iters(log->root, &other_site, &iters, &count));
    EXPECT_EQ(count, 0u);

    u32 values, unused, missing;
    vesk_ct_log_missing(log);
    EXPECT_EQ(vesk_ct_log_stats(log, &values, &unused, &missing), 1u);
    EXPECT_EQ(values, 3u);  // the root's one entry and one per iteration
    EXPECT_EQ(unused, 0u);
    EXPECT_EQ(missing, 1u);
    vesk_ct_log_free(log);
    values = unused = missing = 7;
    EXPECT_EQ(vesk_ct_log_stats(nullptr, &values, &unused, &missing), 0u);
    EXPECT_EQ(values + unused + missing, 0u);
}

// A loop of many iterations grows its arrays past their first capacity.
TEST(EmitLog, ManyIterations) {
    CtLog *log = vesk_ct_log_new();
    ASSERT_TRUE(log);
    int loop_site, site;
    ASSERT_TRUE(vesk_ct_log_loop(log, &loop_site));
    for (i64 i = 0; i < 1000; i++) {
        ASSERT_TRUE(vesk_ct_log_iter(log, &loop_site));
        ASSERT_TRUE(vesk_ct_log_put(log, &site, int_value(i)));
    }
    ASSERT_TRUE(vesk_ct_log_loop_end(log, &loop_site));
    CtFrame **iters;
    u32 count;
    ASSERT_TRUE(vesk_ct_frame_iters(log->root, &loop_site, &iters, &count));
    ASSERT_EQ(count, 1000u);
    EXPECT_EQ(vesk_ct_frame_get(iters[999], &site)->i, 999);
    EXPECT_EQ(log->frame_count, 1001u);
    vesk_ct_log_free(log);
}

struct Parsed {
    Arena *arena;
    AstModule *module;
};

Parsed parse(const char *text) {
    Arena *arena = vesk_arena_create(1 << 20);
    Scanner *sc = vesk_scanner_create(arena, text, std::strlen(text), "t.vesk");
    return Parsed{arena, vesk_parse(arena, sc, nullptr, nullptr)};
}

i64 next_point(void *user, const void *) { return (*static_cast<i64 *>(user))++; }

const AstStmt *first_emit(const AstModule *m) { return m && m->vesk_blocks ? m->vesk_blocks->body->block.stmts : nullptr; }

// The callees of a produced block's statements, in order ("if" for a conditional, "{" for a
// block).
std::string shape(const AstStmt *list) {
    std::string out;
    for (const AstStmt *s = list; s; s = s->next) {
        if (!out.empty()) out += " ";
        if (s->kind == STMT_EXPR && s->expr.expr->kind == EXPR_CALL) {
            const AstExpr *f = s->expr.expr->call.callee;
            out.append(f->ident.name, f->ident.name_len);
        } else if (s->kind == STMT_BLOCK) {
            out += "{" + shape(s->block.stmts) + "}";
        } else if (s->kind == STMT_LET) {
            out.append(s->let.name, s->let.name_len);
        } else {
            out += "?";
        }
    }
    return out;
}

// What the producer makes: a template without splices only opens and closes its log; a match
// whose arms have nothing to report is its arm's number alone; a const whose value is spliced
// whole reports nothing more, one with a plain interpolation reports it.
TEST(EmitProducer, Shapes) {
    struct Case {
        const char *text;
        const char *shape;
    } cases[] = {
        {"@vesk { @emit struct A { x: i64; } }", "__ct_emit_begin __ct_emit"},
        {"@vesk { @emit fn f() { comptime match (t) { i32 => { } _ => { } } } }", "__ct_emit_begin {__cta0} __ct_emit"},
        {"@vesk { @emit const K: string = \"${n}\"; }", "__ct_emit_begin __ct_put __ct_emit"},
        {"@vesk { @emit const K: string = \"a{n}\"; }", "__ct_emit_begin __ct_put __ct_emit"},
        {"@vesk { @emit var v: i64 = f(); }", "__ct_emit_begin __ct_emit"},
    };
    for (const Case &c : cases) {
        Parsed p = parse(c.text);
        const AstStmt *emit = first_emit(p.module);
        ASSERT_TRUE(emit && emit->kind == STMT_EMIT) << c.text;
        i64 next = 0;
        TemplateOps ops{p.arena, &next, 99, next_point, nullptr};
        AstStmt *block = vesk_ct_template_produce(&ops, emit, nullptr);
        ASSERT_TRUE(block) << c.text;
        EXPECT_EQ(shape(block->block.stmts), c.shape) << c.text;
        vesk_arena_destroy(p.arena);
    }
}

// An image that runs a template compiles what the template's compile-time expressions reach:
// the helper its splice calls, not the runtime functions beside it.
TEST(EmitReach, TemplateReachesItsSplicesOnly) {
    std::string text = "fn helper(n: i64) -> i64 { return n * 2; }\n"
                       "@vesk { @emit fn made() -> i64 { return ${helper(21)}; } }\n";
    for (int i = 0; i < 100; i++) text += "fn rt" + std::to_string(i) + "(a: i32) -> i32 { return a + 1; }\n";
    Parsed p = parse(text.c_str());
    ASSERT_TRUE(p.module);
    ASSERT_EQ(vesk_comptime_exec(p.arena, p.module, nullptr, nullptr), 0);
    CtImageStats s = vesk_ct_last_image_stats();
    EXPECT_EQ(s.emptied, 100u);  // the hundred
    EXPECT_LT(s.bodies, 40u);
    const AstFn *made = nullptr;
    for (const AstFn *f = p.module->functions; f; f = f->next)
        if (f->name_len == 4 && std::memcmp(f->name, "made", 4) == 0) made = f;
    ASSERT_TRUE(made);
    const AstExpr *v = made->body->block.stmts->return_.value;
    ASSERT_EQ(v->kind, u32(EXPR_INT));
    EXPECT_EQ(v->int_lit.value, 42);
    vesk_arena_destroy(p.arena);
}

// Components a generator copies from one template with a block of their own run that block
// through the template's entry: the image built for the module's block serves every copy, and
// each copy gets the var its own run emitted, once.
TEST(EmitComponents, CopiesRunTheTemplatesEntry) {
    const char *text = "@vesk fn counter(name: string) {\n"
                       "    @emit component ${name} {\n"
                       "        @vesk { @emit var hits: i64 = 40; }\n"
                       "        fn total() -> i64 { return self.hits; }\n"
                       "    }\n"
                       "}\n"
                       "@vesk { counter(\"A\"); counter(\"B\"); counter(\"C\"); }\n";
    Parsed p = parse(text);
    ASSERT_TRUE(p.module);
    u32 before = vesk_ct_last_image_stats().builds;
    ASSERT_EQ(vesk_comptime_exec(p.arena, p.module, nullptr, nullptr), 0);
    EXPECT_EQ(vesk_ct_last_image_stats().builds - before, 1u);
    std::string seen;
    for (const AstComponent *c = p.module->components; c; c = c->next) {
        seen.append(c->name, c->name_len);
        for (u32 i = 0; i < c->var_count; i++) seen += ":" + std::string(c->vars[i].name, c->vars[i].name_len);
        seen += " ";
    }
    EXPECT_EQ(seen, "A:hits B:hits C:hits ");
    vesk_arena_destroy(p.arena);
}

// Two compiles on two threads, each emitting into its own module: the open logs, the renames
// and the block context of one never reach the other.
TEST(EmitThreads, TwoCompilesEmitApart) {
    std::vector<std::thread> threads;
    std::string got[2];
    for (int i = 0; i < 2; i++) {
        threads.emplace_back([&, i] {
            std::string text = "@vesk { comptime for (k in [1, 2, 3]) { @emit fn t" + std::to_string(i) +
                               "_$k() -> i64 { comptime for (j in [1, 2]) { let x: i64 = $j; } return $k; } } }\n";
            for (int round = 0; round < 20; round++) {
                Parsed p = parse(text.c_str());
                ASSERT_TRUE(p.module);
                ASSERT_EQ(vesk_comptime_exec(p.arena, p.module, nullptr, nullptr), 0);
                std::string names;
                for (const AstFn *f = p.module->functions; f; f = f->next) {
                    names.append(f->name, f->name_len);
                    const AstStmt *s = f->body->block.stmts;
                    names += "(";
                    names.append(s->let.name, s->let.name_len);
                    names += ") ";
                }
                if (round == 0) got[i] = names;
                else EXPECT_EQ(names, got[i]);
                vesk_arena_destroy(p.arena);
            }
        });
    }
    for (auto &t : threads) t.join();
    EXPECT_EQ(got[0], "t0_1(x__ct1) t0_2(x__ct3) t0_3(x__ct5) ");
    EXPECT_EQ(got[1], "t1_1(x__ct1) t1_2(x__ct3) t1_3(x__ct5) ");
}

}  // namespace
