#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "front/own_method.h"
#include "front/parser.h"
#include "front/src_paths.h"

namespace {

void collect(const Diag *d, void *user) {
    auto *lines = static_cast<std::vector<std::string> *>(user);
    lines->push_back(std::to_string(d->pos.line) + ":" + std::to_string(d->pos.col) + " " + d->message);
}

struct CoFixture : ::testing::Test {
    Arena *arena = vesk_arena_create(0);
    std::deque<std::string> texts;
    std::vector<std::string> diags;
    ~CoFixture() override { vesk_arena_destroy(arena); }

    AstModule *parse(const std::string &src) {
        diags.clear();
        const std::string &kept = texts.emplace_back(src);
        Scanner *s = vesk_scanner_create(arena, kept.data(), kept.size(), "co.vesk");
        return vesk_parse(arena, s, collect, &diags);
    }
    static AstFn *fn(AstModule *m, const char *name) {
        for (AstFn *f = m->functions; f; f = f->next)
            if (f->name_len == strlen(name) && memcmp(f->name, name, f->name_len) == 0) return f;
        return nullptr;
    }
};

TEST_F(CoFixture, ModuleWithoutCoroutinesIsUnchanged) {
    AstModule *m = parse("fn a() {}\nstruct S { x: i32 }\n");
    ASSERT_NE(m, nullptr);
    AstFn *before = m->functions;
    EXPECT_TRUE(vesk_coroutines_desugar(arena, m, collect, &diags));
    EXPECT_EQ(m->functions, before);
    EXPECT_EQ(m->functions->next, nullptr);
    EXPECT_EQ(m->structs->next, nullptr);
}

// Flags the parser cannot put on a coroutine, set by hand on a parsed function.
TEST_F(CoFixture, RefusalsOfFlagsSetByOtherMeans) {
    const struct {
        const char *src;
        void (*set)(AstFn *);
        const char *want;
    } cases[] = {
        {"fn t() { yield; }", [](AstFn *f) { f->constant_time = 1; },
         "1:1 a coroutine cannot be @constant_time: where it suspends depends on what it has done"},
        {"extern fn t();", [](AstFn *f) { f->extern_ = 1; },
         "1:8 a coroutine is an ordinary vesk function: not extern, @export, @vesk or #bytecode"},
        {"fn t() { yield; }", [](AstFn *f) { f->comptime = 1; },
         "1:1 a coroutine is an ordinary vesk function: not extern, @export, @vesk or #bytecode"},
    };
    for (const auto &c : cases) {
        AstModule *m = parse(c.src);
        ASSERT_NE(m, nullptr) << c.src;
        m->functions->co = 1;
        c.set(m->functions);
        EXPECT_FALSE(vesk_coroutines_desugar(arena, m, collect, &diags));
        ASSERT_EQ(diags.size(), 1u) << c.src;
        EXPECT_EQ(diags[0], c.want);
        EXPECT_EQ(m->structs, nullptr);
    }
}

TEST_F(CoFixture, FrameIsTiedToTheCoroutine) {
    AstModule *m = parse("co fn tick(n: i32) { yield; }\n");
    ASSERT_NE(m, nullptr) << (diags.empty() ? "" : diags[0]);
    AstFn *co = fn(m, "tick__co");
    ASSERT_NE(co, nullptr);
    AstFn *body = nullptr;
    for (AstFn *f = m->functions; f; f = f->next)
        if (f->receiver && strncmp(f->name, "__body", f->name_len) == 0) body = f;
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->co_of, co);
    ASSERT_NE(co->co_work_len, nullptr);
    EXPECT_EQ(co->co_work_len, body->co_work_len);
    EXPECT_EQ(co->co_work_len->kind, u32(EXPR_INT));
    EXPECT_TRUE(body->synthesized);
    // Every generated token stands at the user's declaration, never in the generated text.
    for (AstFn *f = m->functions; f; f = f->next) EXPECT_STREQ(vesk_arena_pos_path(arena, f->pos), "co.vesk");
    for (AstStruct *s = m->structs; s; s = s->next) EXPECT_STREQ(vesk_arena_pos_path(arena, s->pos), "co.vesk");
}

// Long operator and member chains build trees as deep as they are long without nesting the
// parser; walking them costs heap, not stack.
TEST_F(CoFixture, LongChainsAreWalkedWithoutRecursion) {
    std::string src = "co fn tick() { yield; }\nfn main() {\n    let x = tick.start()";
    for (int i = 0; i < 200000; i++) src += ".f";
    src += ";\n    let y = tick.start()";
    for (int i = 0; i < 200000; i++) src += " + 1";
    src += ";\n}\n";
    AstModule *m = parse(src);
    ASSERT_NE(m, nullptr) << (diags.empty() ? "" : diags[0]);
    AstStmt *s = fn(m, "main")->body->block.stmts;
    for (int k = 0; k < 2; k++, s = s->next) {
        const AstExpr *e = s->let.init;
        while (e->kind == EXPR_FIELD || e->kind == EXPR_BINARY)
            e = e->kind == EXPR_FIELD ? e->field.object : e->binary.left;
        ASSERT_EQ(e->kind, u32(EXPR_CALL));
        ASSERT_EQ(e->call.callee->kind, u32(EXPR_IDENT));
        EXPECT_EQ(std::string(e->call.callee->ident.name, e->call.callee->ident.name_len), "tick__start");
    }
}

// Lets the arena hand out only budget more bytes: its current chunk ends there, and a new chunk
// is never made (its size cannot be asked of the heap).
void limit_arena(Arena *a, u64 budget) {
    a->current->capacity = a->current->used + budget;
    a->next_size = ~u64(0);
}

// Whatever allocation fails while the coroutines are desugared, the failure has a message, and
// every message stands in the user's file. A failure while a yield-from statement is rewritten
// says so.
TEST(CoOutOfMemory, EveryFailureHasAMessageAtTheUsersCode) {
    const std::string src =
        "fn inner(n: i32) { yield; }\n"
        "fn outer() {\n"
        "    yield from inner.start(1);\n"
        "}\n";
    bool rewrite_failed = false, succeeded = false;
    for (u64 budget = 0; budget < (1u << 20) && !succeeded; budget += 24) {
        Arena *arena = vesk_arena_create(1u << 20);
        std::vector<std::string> diags;
        Scanner *s = vesk_scanner_create(arena, src.data(), src.size(), "co.vesk");
        AstModule *m = vesk_parse(arena, s, collect, &diags);
        ASSERT_NE(m, nullptr);
        for (AstFn *f = m->functions; f; f = f->next) f->co = 1;
        limit_arena(arena, budget);
        auto keep = [](const Diag *d, void *user) {
            auto *v = static_cast<std::vector<std::string> *>(user);
            v->push_back(std::string(d->path ? d->path : "(null)") + ":" + std::to_string(d->pos.line) + " " +
                         d->message);
        };
        succeeded = vesk_coroutines_desugar(arena, m, keep, &diags);
        if (!succeeded) {
            ASSERT_FALSE(diags.empty()) << "budget " << budget;
            for (const std::string &d : diags) {
                EXPECT_EQ(d.rfind("co.vesk:", 0), 0u) << d;
                // Memory running out is not the user's type nor a fault of the generated text.
                EXPECT_EQ(d.find("has a type"), std::string::npos) << d;
                EXPECT_EQ(d.find("internal error"), std::string::npos) << d;
            }
            if (diags[0] == "co.vesk:3 out of memory rewriting 'yield from'") rewrite_failed = true;
        } else {
            EXPECT_TRUE(diags.empty());
        }
        vesk_arena_destroy(arena);
    }
    EXPECT_TRUE(succeeded);
    EXPECT_TRUE(rewrite_failed);
}

TEST_F(CoFixture, OwnMethodInForm) {
    AstModule *m = parse(
        "struct T { x: i32 }\n"
        "fn T.start() {}\n"
        "fn T.go(self) {}\n"
        "fn T.go2(self) {}\n"
        "@vesk fn T.later() {}\n");
    ASSERT_NE(m, nullptr) << (diags.empty() ? "" : diags[0]);
    EXPECT_NE(vesk_own_method_in_form(m, "T", 1, "start", 5, 0), nullptr);
    EXPECT_EQ(vesk_own_method_in_form(m, "T", 1, "start", 5, 1), nullptr);
    EXPECT_NE(vesk_own_method_in_form(m, "T", 1, "go", 2, 1), nullptr);
    EXPECT_EQ(vesk_own_method_in_form(m, "T", 1, "go", 2, 0), nullptr);
    EXPECT_EQ(vesk_own_method_in_form(m, "U", 1, "start", 5, 0), nullptr);
    EXPECT_EQ(vesk_own_method_in_form(m, "T", 1, "later", 5, 0), nullptr);
    // An empty method name takes the first method of the type, which decides.
    EXPECT_EQ(vesk_own_method_in_form(m, "T", 1, "", 0, 0), fn(m, "start"));
    EXPECT_EQ(vesk_own_method_in_form(m, "T", 1, "", 0, 1), nullptr);
    EXPECT_EQ(vesk_own_method_in_form(nullptr, "T", 1, "start", 5, 0), nullptr);
}

}  // namespace
