// The commands' road into the core: diagnostics kept and shown later survive the texts they
// were reported from, and compile_for_vm keeps the arena it is given, makes one when it is
// given none, and answers the root's module beside the program or beside the errors. The
// build's road shows the output and the reports of the pass that counts, once.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../scratch.h"
#include "compile/diag_buffer.h"
#include "compile/entry.h"
#include "comptime/settings.h"
#include "front/targets.h"

namespace {

struct Seen {
    std::string text;
    u32 errors = 0;
    static void fn(const Diag *d, void *user) {
        auto *s = static_cast<Seen *>(user);
        if (d->severity == DIAG_ERROR) s->errors++;
        s->text += std::string(d->path ? d->path : "-") + ":" + std::to_string(d->pos.line) + ": " + d->message +
                   (d->hint ? std::string(" [") + d->hint + "]" : std::string()) + "\n";
    }
};

TEST(DiagBuffer, KeepsCopiesInOrderAndEmptiesOnFlush) {
    DiagBuffer held{};
    char message[32], path[16];
    for (u32 i = 0; i < 40; i++) {  // past the first growth
        std::snprintf(message, sizeof message, "note %u", i);
        std::snprintf(path, sizeof path, "f%u.vesk", i % 3);
        Diag d{};
        d.severity = i == 7 ? DIAG_ERROR : DIAG_WARNING;
        d.pos.line = i + 1;
        d.message = message;
        d.hint = i == 7 ? "the hint" : nullptr;
        d.path = i == 8 ? nullptr : path;
        diag_buffer_fn(&d, &held);
    }
    std::memset(message, 'x', sizeof message - 1);  // the reporter's texts are gone
    std::memset(path, 'x', sizeof path - 1);
    ASSERT_EQ(held.count, 40u);
    Seen seen;
    diag_buffer_flush(&held, Seen::fn, &seen);
    EXPECT_EQ(held.count, 0u);
    EXPECT_EQ(held.items, nullptr);
    EXPECT_EQ(seen.errors, 1u);
    EXPECT_EQ(seen.text.substr(0, seen.text.find("f1.vesk:8")),
              "f0.vesk:1: note 0\nf1.vesk:2: note 1\nf2.vesk:3: note 2\nf0.vesk:4: note 3\nf1.vesk:5: note 4\n"
              "f2.vesk:6: note 5\nf0.vesk:7: note 6\n");
    EXPECT_NE(seen.text.find("f1.vesk:8: note 7 [the hint]\n-:9: note 8\n"), std::string::npos);
    EXPECT_NE(seen.text.find("f0.vesk:40: note 39\n"), std::string::npos);

    // Dropped, then used again.
    Diag d{};
    d.message = "again";
    diag_buffer_fn(&d, &held);
    diag_buffer_flush(&held, nullptr, nullptr);
    EXPECT_EQ(held.count, 0u);
    diag_buffer_fn(&d, &held);
    Seen after;
    diag_buffer_flush(&held, Seen::fn, &after);
    EXPECT_EQ(after.text, "-:0: again\n");
}

void write(const std::string &path, const char *text) {
    FILE *f = vesk_fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs(text, f);
    std::fclose(f);
}

constexpr const char *kAlone = "fn main() -> i32 { return 3; }\n";
constexpr const char *kImports = "import util from \"./util\";\nfn main() -> i32 { return util.f(); }\n";
constexpr const char *kFloat = "fn main() -> i32 { let s = \"{1.5}\"; return 0; }\n";
constexpr const char *kBroken = "fn main() -> i32 { return 0 }\n";

TEST(CompileForVm, TheArenaTheRootAndTheProgramItAnswers) {
    ScratchDir dir;
    ASSERT_FALSE(dir.path.empty());
    write(dir / "util.vesk", "pub fn f() -> i32 { return 2; }\n");
    struct Case {
        const char *what;
        const char *text;
        bool given_arena;  // the caller's arena, which must stay the road's
        bool program, root;
        const char *says;  // part of the diagnostics, or null for none
    } cases[] = {
        {"one file, an arena made", kAlone, false, true, true, nullptr},
        {"one file, the arena given", kAlone, true, true, true, nullptr},
        // Read twice, the second time without the platform's declarations.
        {"imports, an arena made", kImports, false, true, true, nullptr},
        {"imports, the arena given", kImports, true, true, true, nullptr},
        {"a float and no conv anywhere", kFloat, false, false, true, "stdlib module conv"},
        {"a text that does not read", kBroken, true, false, false, "expected ';'"},
    };
    for (const Case &c : cases) {
        std::string path = dir / "main.vesk";
        write(path, c.text);
        RootInput in{};
        in.path = path.c_str();
        in.text = c.text;
        in.len = std::strlen(c.text);
        in.target = kHostTarget;
        in.platform = 1;
        Seen seen;
        in.diag = Seen::fn;
        in.user = &seen;
        // The caller's records in its arena outlive the road; a new arena would have another
        // first chunk (the allocator may hand out the old address again).
        Arena *given = c.given_arena ? vesk_arena_create(1 << 20) : nullptr;
        char *mine = nullptr;
        u64 first_capacity = 0;
        if (given) {
            mine = static_cast<char *>(vesk_arena_alloc(given, 8, 1));
            std::memcpy(mine, "caller", 7);
            first_capacity = given->first->capacity;
        }
        Arena *arena = given;
        AstModule *root = nullptr;
        TacModule *tac = compile_for_vm(&in, &arena, &root);
        EXPECT_EQ(tac != nullptr, c.program) << c.what << "\n" << seen.text;
        EXPECT_EQ(root != nullptr, c.root) << c.what;
        ASSERT_NE(arena, nullptr) << c.what;
        if (c.given_arena) {
            EXPECT_EQ(arena, given) << c.what;
            EXPECT_EQ(arena->first->capacity, first_capacity) << c.what;
            EXPECT_STREQ(mine, "caller") << c.what;
        }
        if (c.says) {
            EXPECT_NE(seen.text.find(c.says), std::string::npos) << c.what << "\n" << seen.text;
        } else {
            EXPECT_EQ(seen.text, "") << c.what;
        }
        EXPECT_EQ(seen.errors == 0, c.program) << c.what;
        vesk_arena_destroy(arena);
    }
}

// A compile-time print, a warning (a key that does not depend on the loop variable) and a
// string built at run time, in the order the caller sees them.
constexpr const char *kSays = "@vesk { @println(\"said\"); }\n";
constexpr const char *kWarns =
    "component Cell { prop n: i64; view { } }\n"
    "component Grid { var rows: []i64; view { for (r in rows) { Cell { key: 7; n: r; } } } }\n";
constexpr const char *kBuilds = "fn main() -> i32 { let n = 7; let s = \"n is {n}\"; return s.len as i32; }\n";

TEST(CompileForBuild, ThePassThatCountsIsShownOnce) {
    ScratchDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string says = kSays, warns = kWarns, builds = kBuilds;
    const std::string plain = says + "fn main() -> i32 { return 3; }\n";
    const std::string twice = says + warns + builds;
    const std::string t0 = "@profile(t0);\n" + says + warns + "fn main() -> i32 { return 3; }\n";  // components allocate
    const std::string broken = says + "fn main() -> i32 { return missing; }\n";
    struct Case {
        const char *what;
        const std::string *text;
        bool given_arena;
        bool program, second, t0_alloc;
        const char *log;  // what the caller saw, in order ("out: " is compile-time output)
    } cases[] = {
        {"no allocator: the first pass stands", &plain, false, true, false, false, "out: said\n"},
        {"the allocator: compiled again", &twice, false, true, true, false, "out: said\nwarning\n"},
        {"the allocator, the arena given", &twice, true, true, true, false, "out: said\nwarning\n"},
        {"t0 needs the allocator", &t0, false, false, false, true, "out: said\nwarning\n"},
        {"an error in the first pass", &broken, false, false, false, false, "out: said\nerror\n"},
    };
    struct Log {
        std::string text;
        static void diag(const Diag *d, void *user) {
            static_cast<Log *>(user)->text += d->severity == DIAG_ERROR ? "error\n" : "warning\n";
        }
        static void out(void *user, const char *text, u32 len) {
            static_cast<Log *>(user)->text += "out: " + std::string(text, len);
        }
    };
    for (const Case &c : cases) {
        std::string path = dir / "main.vesk";
        write(path, c.text->c_str());
        Log log;
        vesk_comptime_set_output(Log::out, &log);
        RootInput in{};
        in.path = path.c_str();
        in.text = c.text->c_str();
        in.len = c.text->size();
        in.target = kHostTarget;
        in.platform = 1;
        in.diag = Log::diag;
        in.user = &log;
        Arena *given = c.given_arena ? vesk_arena_create(1 << 20) : nullptr;
        Arena *arena = given;
        AstModule *root = nullptr;
        u32 told = 0;
        BuildPasses passes{};
        passes.first_done = [](void *user) { ++*static_cast<u32 *>(user); };
        passes.first_done_user = &told;
        TacModule *tac = compile_for_build(&in, &arena, &root, &passes);
        EXPECT_EQ(tac != nullptr, c.program) << c.what << "\n" << log.text;
        EXPECT_EQ(passes.second, u8(c.second)) << c.what;
        EXPECT_EQ(passes.t0_alloc, u8(c.t0_alloc)) << c.what;
        EXPECT_EQ(told, 1u) << c.what;
        EXPECT_EQ(log.text, c.log) << c.what;
        if (given) {
            EXPECT_EQ(arena, given) << c.what;
        }
        // The caller's output is its own again.
        void *user = nullptr;
        EXPECT_EQ(vesk_comptime_output(&user), Log::out) << c.what;
        EXPECT_EQ(user, &log) << c.what;
        vesk_comptime_set_output(nullptr, nullptr);
        vesk_arena_destroy(arena);
    }
}

}  // namespace
