/*
 * Checks how threads and `@thread_local` variables are turned into plain functions, structs and
 * globals. Some tests call helpers such as `fire_name`, `event_sig` and `th_error` directly
 * through the fixture's `ctx`; others parse a whole source, which already runs the early pass, and
 * may then call the late passes on the same module. Both routes report through `collect` into
 * `diags`, and `parse` empties that list first, so it holds the messages since the last parse. The
 * last test drops the fixture and repeats one parse with a growing memory budget until it
 * succeeds.
 */
#include "front/threads.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "front/parser.h"
#include "front/src_paths.h"

namespace {

// Diagnostic callback: `user` has to be the vector of strings to add to. The line, column and
// message are kept as "3:4 text"; the path is dropped, so tests that care about the file need
// another callback.
void collect(const Diag *d, void *user) {
    auto *lines = static_cast<std::vector<std::string> *>(user);
    lines->push_back(std::to_string(d->pos.line) + ":" + std::to_string(d->pos.col) + " " + d->message);
}

// Members are initialised in the order they are declared, so the arena exists before the
// constructor body stores it in `ctx`. `ctx` also points at `empty` and `diags` inside this same
// object, so the fixture must not be copied or moved.
struct ThreadsFixture : ::testing::Test {
    Arena *arena = vesk_arena_create(0);
    // Scanners read straight from these strings, and some tests parse two sources while using both
    // trees. A deque does not move its elements when one is added at the end; a vector could, and
    // short strings keep their characters inside the object, so earlier pointers would dangle.
    std::deque<std::string> texts;
    std::vector<std::string> diags;
    ThreadDesugarCtx ctx{};
    // Stands in as the module for direct calls: it declares nothing, so no generated name meets
    // one that is already taken.
    AstModule empty{};
    ThreadsFixture() {
        ctx.arena = arena;
        ctx.module = &empty;
        ctx.diag = collect;
        ctx.user = &diags;
    }
    ~ThreadsFixture() override { vesk_arena_destroy(arena); }

    AstModule *parse(const std::string &src) {
        diags.clear();
        // The source is copied before scanning, because the caller's string is often a temporary
        // that is gone once this call returns.
        const std::string &kept = texts.emplace_back(src);
        Scanner *s = vesk_scanner_create(arena, kept.data(), kept.size(), "t.vesk");
        return vesk_parse(arena, s, collect, &diags);
    }
    // Builds a named type by hand, without a parser. The node stores the pointer to the name and
    // not a copy, so pass a literal or other text that lives as long as the node.
    TypeRef *named(const char *name) {
        TypeRef *t = vesk_arena_new<TypeRef>(arena);
        t->kind = TYPE_NAMED;
        t->named.name = name;
        t->named.name_len = u32(strlen(name));
        return t;
    }
    // Also checks that the length handed back agrees with the terminating NUL, then copies the
    // name out of the arena.
    std::string fire(const char *sig) {
        u32 len = 0;
        const char *name = fire_name(&ctx, sig, &len);
        EXPECT_EQ(len, strlen(name));
        return name;
    }
};

TEST_F(ThreadsFixture, ErrorMessagesAreCutTo511Bytes) {
    // The full message would be 714 bytes: 700 for the name and 14 for the text around it. What is
    // left is 511 bytes behind the 4 characters of "3:4 " that `collect` puts in front, and the
    // cut message still counts as an error.
    std::string long_name(700, 'n');
    th_error(&ctx, vesk_src_pos(arena, "t.vesk", 3, 4), "'%s' is too long", long_name.c_str());
    ASSERT_EQ(diags.size(), 1u);
    EXPECT_EQ(diags[0].size(), std::string("3:4 ").size() + 511);
    EXPECT_TRUE(ctx.failed);
    EXPECT_EQ(ctx.error_count, 1u);
}

TEST_F(ThreadsFixture, FireNamesEscapeEveryByteButLettersAndDigits) {
    // Letters and digits pass through; any other byte becomes '_' and two uppercase hex digits, so
    // a comma is `_2C`, a space `_20` and '_' itself `_5F`. The empty signature leaves the bare
    // prefix.
    const struct {
        const char *sig;
        const char *want;
    } cases[] = {
        {"", "__thread_fire_"},
        {"i64, string", "__thread_fire_i64_2C_20string"},
        {"a_b", "__thread_fire_a_5Fb"},
        {"[]const u8, ?*T", "__thread_fire__5B_5Dconst_20u8_2C_20_3F_2AT"},
        {"lib.T", "__thread_fire_lib_2ET"},
    };
    for (const auto &c : cases) EXPECT_EQ(fire(c.sig), c.want) << c.sig;
}

// Names are as long as the signature makes them: two signatures that share a long beginning
// still get two names, and neither is cut.
TEST_F(ThreadsFixture, LongSignaturesKeepDistinctFireNames) {
    std::string common;
    // Ten parts of 31 characters and two of 32 make 374 before escaping, so the names are well
    // past 255, and the two signatures differ in nothing but their last three characters.
    for (int i = 0; i < 12; i++) common += "[]const very_long_type_name_" + std::to_string(i) + ", ";
    std::string a = common + "i32", b = common + "i64";
    std::string fa = fire(a.c_str()), fb = fire(b.c_str());
    EXPECT_GT(fa.size(), 255u);
    EXPECT_NE(fa, fb);
    EXPECT_EQ(fa.substr(fa.size() - 3), "i32");
    // Escaping is one to one: "_" itself is escaped, so no two texts meet.
    EXPECT_NE(fire("a_2Cb"), fire("a,b"));
}

// Counts exact matches. The length is compared first, so `__thread_fire_i32__1` is not taken for
// `__thread_fire_i32`, and the comparison needs no terminating NUL in the tree's names.
u32 count_fns(const AstModule *m, const char *name) {
    u32 n = 0;
    for (const AstFn *f = m->functions; f; f = f->next)
        if (f->name_len == strlen(name) && memcmp(f->name, name, f->name_len) == 0) n++;
    return n;
}

// A module that declares a fire function's name itself keeps it; the signature's fire functions
// take the next free numbered name, and a later run finds them there instead of adding more.
TEST_F(ThreadsFixture, FireFunctionsStepAroundTheModulesOwnNames) {
    // Thread A is handled while parsing. Thread B waits for the late pass, because the thread
    // nested in it holds a compile-time block, so the signature `i32, i32`, used by B alone, has
    // no function yet.
    AstModule *m = parse(
        "fn __thread_fire_i32() {}\n"
        "thread A { event e(n: i32); }\n"
        "thread B { event e(n: i32); event f(n: i32, m: i32); thread C { @vesk { } } }\n");
    ASSERT_NE(m, nullptr) << (diags.empty() ? "" : diags[0]);
    EXPECT_EQ(count_fns(m, "__thread_fire_i32"), 1u);
    EXPECT_EQ(count_fns(m, "__thread_fire_i32__1"), 1u);
    // The deliver function carries the same number as the fire function of its signature.
    EXPECT_EQ(count_fns(m, "__thread_evdeliver_i32__1"), 1u);
    EXPECT_EQ(count_fns(m, "__thread_fire_i32_2C_20i32"), 0u);
    EXPECT_TRUE(vesk_threads_desugar_late(arena, m, collect, &diags));
    EXPECT_TRUE(diags.empty()) << diags[0];
    EXPECT_EQ(count_fns(m, "__thread_fire_i32"), 1u);
    EXPECT_EQ(count_fns(m, "__thread_fire_i32__1"), 1u);
    // B shares the signature `i32` with A, so the late pass has to reuse the function numbered 1;
    // a second set would show up here as number 2.
    EXPECT_EQ(count_fns(m, "__thread_fire_i32__2"), 0u);
    EXPECT_EQ(count_fns(m, "__thread_fire_i32_2C_20i32"), 1u);
    // The user's function is still the user's.
    const AstFn *own = m->functions;
    EXPECT_EQ(std::string(own->name, own->name_len), "__thread_fire_i32");
    EXPECT_FALSE(own->synthesized);
}

TEST_F(ThreadsFixture, EventSignaturesAreRegisteredOnce) {
    TypeRef *ab[] = {named("A"), named("B")};
    // A second array with nodes of its own but the same type names: signatures are matched by
    // their text, not by the address of the types.
    TypeRef *ab2[] = {named("A"), named("B")};
    TypeRef *a[] = {named("A")};
    const char *s1 = event_sig(&ctx, ab, 2, vesk_src_pos(arena, "t.vesk", 1, 1));
    const char *s2 = event_sig(&ctx, ab2, 2, vesk_src_pos(arena, "t.vesk", 9, 9));
    const char *s3 = event_sig(&ctx, a, 1, vesk_src_pos(arena, "t.vesk", 5, 5));
    const char *s4 = event_sig(&ctx, nullptr, 0, vesk_src_pos(arena, "t.vesk", 6, 6));
    ASSERT_NE(s1, nullptr);
    EXPECT_STREQ(s1, "A, B");
    // Compares pointers, not text: the second call hands back the string stored by the first.
    EXPECT_EQ(s1, s2);
    EXPECT_STREQ(s3, "A");
    EXPECT_STREQ(s4, "");
    ASSERT_EQ(ctx.sig_count, 3u);
    EXPECT_EQ(ctx.sigs[0].pos.line, 1u);
    EXPECT_EQ(ctx.sigs[0].count, 2u);
    EXPECT_STREQ(ctx.sigs[0].types[1], "B");
    // A type without source form registers nothing.
    TypeRef *bad = vesk_arena_new<TypeRef>(arena);
    bad->kind = TYPE_COMPONENT_TYPE;
    bad->component_type = vesk_arena_new<AstComponentType>(arena);
    // The bad type comes second, so a good one has been handled before the refusal; the count
    // below shows that no half-built entry stays behind.
    TypeRef *with_bad[] = {named("A"), bad};
    EXPECT_EQ(event_sig(&ctx, with_bad, 2, SrcPos{}), nullptr);
    EXPECT_EQ(ctx.sig_count, 3u);
}

TEST_F(ThreadsFixture, ThreadLookupsTakeNullAndExactNames) {
    EXPECT_EQ(vesk_thread_top(nullptr, "W", 1), nullptr);
    EXPECT_EQ(vesk_thread_nested(nullptr, "W", 1), nullptr);
    // Threads built on the stack are enough here, since the lookups follow nothing but the name,
    // length and link fields set below. The names tried include one that is too short, `Ou`, and
    // one that is too long, `Inn`.
    AstThread inner{}, outer{};
    inner.name = "In";
    inner.name_len = 2;
    outer.name = "Out";
    outer.name_len = 3;
    outer.nested = &inner;
    AstModule m{};
    m.threads = &outer;
    EXPECT_EQ(vesk_thread_top(&m, "Out", 3), &outer);
    EXPECT_EQ(vesk_thread_top(&m, "Ou", 2), nullptr);
    EXPECT_EQ(vesk_thread_nested(&outer, "In", 2), &inner);
    EXPECT_EQ(vesk_thread_nested(&outer, "Inn", 3), nullptr);
}

TEST_F(ThreadsFixture, ModuleWithoutThreadsIsUnchanged) {
    AstModule *m = parse("let a: i32 = 1;\nfn f() {}\n");
    ASSERT_NE(m, nullptr);
    // Remembers the head of each list; together with the null `next` checks below, this shows that
    // the three passes put nothing before or after the one function and the one global.
    AstFn *f = m->functions;
    AstConst *g = m->globals;
    EXPECT_TRUE(vesk_threads_desugar(arena, m, collect, &diags));
    EXPECT_TRUE(vesk_threads_desugar_late(arena, m, collect, &diags));
    EXPECT_TRUE(vesk_threads_walk_thread_locals_late(arena, m, collect, &diags));
    EXPECT_EQ(m->functions, f);
    EXPECT_EQ(f->next, nullptr);
    EXPECT_EQ(m->globals, g);
    EXPECT_EQ(g->next, nullptr);
    EXPECT_TRUE(diags.empty());
}

TEST_F(ThreadsFixture, ThreadLocalRefusals) {
    // Four ways to bring in a local: a parameter, a loop variable, the `err` that an `or` block
    // declares by itself, and a `let` in an else branch. Where the name has no statement of its
    // own the position is a wider one: the parameter is reported at its fn, 2:1, and `err` at the
    // start of `g() or`, 3:13.
    const struct {
        const char *src;
        const char *want;
    } cases[] = {
        {"@thread_local var n: i32 = 0;\nfn f(n: i32) {}\n",
         "2:1 'n' is a @thread_local var of the module: a local can't take the name (rename the local)"},
        {"@thread_local var n: i32 = 0;\nfn f() {\n    for (n in 0..3) {}\n}\n",
         "3:5 'n' is a @thread_local var of the module: a local can't take the name (rename the local)"},
        {"@thread_local var err: i32 = 0;\nfn f() {\n    let x = g() or { return; };\n}\n",
         "3:13 'err' is a @thread_local var of the module: a local can't take the name (rename the local)"},
        {"@thread_local var n: i32 = 0;\nfn f() {\n    if (true) { let k = 1; } else { let n = 2; }\n}\n",
         "3:37 'n' is a @thread_local var of the module: a local can't take the name (rename the local)"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(parse(c.src), nullptr) << c.src;
        ASSERT_FALSE(diags.empty()) << c.src;
        EXPECT_EQ(diags[0], c.want) << c.src;
    }
}

// Gives the first exact match or null. Callers go straight on to `->body`, so a missing function
// ends the run with a crash and not a failed check.
AstFn *find_fn(AstModule *m, const char *name) {
    for (AstFn *f = m->functions; f; f = f->next)
        if (f->name_len == strlen(name) && memcmp(f->name, name, f->name_len) == 0) return f;
    return nullptr;
}

// The "__tls" local goes first, only into functions that read a thread-local variable.
TEST_F(ThreadsFixture, OnlyFunctionsThatReadAThreadLocalGetTheLocal) {
    AstModule *m = parse(
        "@thread_local var n: i32 = 0;\n"
        "fn f(k: i32) {\n"
        "    let b = n;\n"
        "    let c = k;\n"
        "}\n");
    ASSERT_NE(m, nullptr) << (diags.empty() ? "" : diags[0]);
    AstStmt *s = find_fn(m, "f")->body->block.stmts;
    ASSERT_EQ(s->kind, u32(STMT_LET));
    EXPECT_EQ(std::string(s->let.name, s->let.name_len), "__tls");
    // The statements are now `__tls`, `b`, `c`. The value of `b` reads a field of `__tls`, while
    // `c` still names the parameter directly.
    s = s->next;
    ASSERT_EQ(s->let.init->kind, u32(EXPR_FIELD));
    EXPECT_EQ(std::string(s->let.init->field.object->ident.name), "__tls");
    s = s->next;
    EXPECT_EQ(s->let.init->kind, u32(EXPR_IDENT));
    // A function that reads no thread-local gets no local.
    AstModule *m2 = parse("@thread_local var n: i32 = 0;\nfn g() { let x = 1; }\n");
    ASSERT_NE(m2, nullptr);
    AstStmt *first = find_fn(m2, "g")->body->block.stmts;
    EXPECT_EQ(std::string(first->let.name, first->let.name_len), "x");
}

TEST_F(ThreadsFixture, LongChainsAreWalkedWithoutRecursion) {
    std::string src = "@thread_local var n: i32 = 0;\nfn f() {\n    let x = n";
    // The operators nest to the left, so the tree gets 200000 levels deep with `n` at the very
    // bottom. A walk that calls itself once per level could exhaust the stack here; the field
    // chain below does the same through another kind of node.
    for (int i = 0; i < 200000; i++) src += " + 1";
    src += ";\n    let y = n";
    for (int i = 0; i < 200000; i++) src += ".f";
    src += ";\n}\n";
    AstModule *m = parse(src);
    ASSERT_NE(m, nullptr) << (diags.empty() ? "" : diags[0]);
    // Steps over the `__tls` local, so the loop looks at `x` first and `y` second.
    AstStmt *s = find_fn(m, "f")->body->block.stmts->next;
    for (int k = 0; k < 2; k++, s = s->next) {
        const AstExpr *e = s->let.init;
        const AstExpr *below = e;
        // Goes down the left operands or the field objects and stops at a field whose object is a
        // plain name. Had `n` not been rewritten, the sum would end in an identifier and the chain
        // in a field of `n`, and one of the two checks below would fail.
        while (e->kind == EXPR_BINARY || (e->kind == EXPR_FIELD && e->field.object->kind != EXPR_IDENT)) {
            e = e->kind == EXPR_BINARY ? e->binary.left : e->field.object;
            below = e;
        }
        ASSERT_EQ(below->kind, u32(EXPR_FIELD));
        EXPECT_EQ(std::string(below->field.object->ident.name), "__tls");
    }
}

}  // namespace

namespace {

// A function compile-time code adds after the early pass reads thread-locals through its own
// "__tls" local once the late walk ran; nothing is generated or parsed again.
TEST_F(ThreadsFixture, LateThreadLocalWalkTakesFunctionsAddedLater) {
    AstModule *m = parse("@thread_local var n: i32 = 0;\nfn f() { let a = n; }\n");
    ASSERT_NE(m, nullptr) << (diags.empty() ? "" : diags[0]);
    // Parsed as a module of its own, where `n` is no thread-local, so its body arrives with a
    // plain `n` and no `__tls` local.
    AstModule *more = parse("fn added() { let b = n; }\n");
    ASSERT_NE(more, nullptr);
    u32 before = 0;
    // Points at the link and not at the node, so after the loop `*tail` is the null at the end of
    // the list and the new function can be hung there, even if the list were empty.
    AstFn **tail = &m->functions;
    for (; *tail; tail = &(*tail)->next) before++;
    *tail = more->functions;
    AstStruct *structs = m->structs;
    AstConst *globals = m->globals;
    EXPECT_TRUE(vesk_threads_walk_thread_locals_late(arena, m, collect, &diags));
    EXPECT_TRUE(diags.empty());
    u32 after = 0;
    for (AstFn *f = m->functions; f; f = f->next) after++;
    // One more is the added function itself; anything above that would have been generated by the
    // walk.
    EXPECT_EQ(after, before + 1);
    EXPECT_EQ(m->structs, structs);
    EXPECT_EQ(m->globals, globals);
    AstStmt *s = find_fn(m, "added")->body->block.stmts;
    EXPECT_EQ(std::string(s->let.name, s->let.name_len), "__tls");
    ASSERT_EQ(s->next->let.init->kind, u32(EXPR_FIELD));
    // The early pass's function keeps its one local.
    AstStmt *e = find_fn(m, "f")->body->block.stmts;
    EXPECT_EQ(std::string(e->let.name, e->let.name_len), "__tls");
    // The user's `a` follows directly, so the second walk did not put another `__tls` in front of
    // it.
    EXPECT_EQ(std::string(e->next->let.name, e->next->let.name_len), "a");
}

}  // namespace

namespace {

// Whatever allocation fails while a module with threads is parsed and desugared, the failure has
// a message, and every message stands in the user's file.
TEST(ThreadsOutOfMemory, EveryFailureHasAMessageAtTheUsersCode) {
    // One source that touches many allocating paths: a thread-local, a state that reads it, an
    // event with two parameters, a fire, a fan and a nested thread.
    const std::string src =
        "@thread_local var depth: i32 = 0;\n"
        "thread T {\n"
        "    var x: i32 = depth;\n"
        "    event ping(n: i32, s: []const u8);\n"
        "    fn work(a: []i32) -> i64 { fire ping(1, \"a\"); return 1; }\n"
        "    fn many(xs: []i32) -> []i64 { return xs @fan(split(2)) |> pieces.piece; }\n"
        "    thread pieces { fn piece(a: i32) -> i64 { return 1; } }\n"
        "}\n";
    bool succeeded = false;
    // Each round allows 160 bytes more, so the point of failure moves through the whole run until
    // a parse succeeds. The upper bound ends the loop if that never happens, and the last check of
    // the test then fails.
    for (u64 budget = 0; budget < (1u << 22) && !succeeded; budget += 160) {
        Arena *arena = vesk_arena_create(1u << 22);
        // Shrinks the block to the budget, which stays below the size the arena was created with.
        // The huge `next_size` keeps the arena from getting a second block, so the budget is a
        // hard limit.
        arena->current->capacity = budget;
        arena->next_size = ~u64(0);
        std::vector<std::string> diags;
        auto keep = [](const Diag *d, void *user) {
            auto *v = static_cast<std::vector<std::string> *>(user);
            // Unlike `collect`, this keeps the path. A diagnostic without one is written as
            // "(null)", which fails the prefix check below instead of crashing.
            v->push_back(std::string(d->path ? d->path : "(null)") + ":" + std::to_string(d->pos.line) + " " +
                         d->message);
        };
        Scanner *s = vesk_scanner_create(arena, src.data(), src.size(), "t.vesk");
        succeeded = s && vesk_parse(arena, s, keep, &diags);
        // With the smallest budgets even the scanner may not be created. It is given no callback,
        // so no message is asked for in that case.
        if (!succeeded && s) {
            ASSERT_FALSE(diags.empty()) << "budget " << budget;
            for (const std::string &d : diags) {
                // Searching backwards from position 0 can match at the very start alone, so this
                // asks whether the text begins with the user's file name.
                EXPECT_EQ(d.rfind("t.vesk:", 0), 0u) << d;
                // Memory running out is not the user's type nor a fault of the generated text.
                EXPECT_EQ(d.find("type a"), std::string::npos) << d;
                EXPECT_EQ(d.find("type an"), std::string::npos) << d;
                EXPECT_EQ(d.find("internal error"), std::string::npos) << d;
            }
        }
        vesk_arena_destroy(arena);
    }
    EXPECT_TRUE(succeeded);
}

}  // namespace
