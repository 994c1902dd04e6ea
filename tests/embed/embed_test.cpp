// The embedding's records behind its exports: the program cache and its reference counts, the
// closing of a context, the budget of a load's compile, where `@embed` may read, and how an
// error text becomes the error record.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "embed/embed.h"
#include "front/platform.h"
#include "scratch.h"
#include "vm/vm.h"

namespace {

VmContext *sealed(u32 flags, const VmLimits *limits = nullptr, const char *search = nullptr) {
    VmContext *c = __veskvm_context_create("t", 1, flags, limits);
    if (search) __veskvm_context_add_search(c, search, i64(std::strlen(search)));
    EXPECT_EQ(__veskvm_context_seal(c, nullptr), 0);
    return c;
}

i64 load(VmInstance *in, const std::string &text, std::string *diags = nullptr) {
    i64 r = __veskvm_instance_load(in, text.c_str(), i64(text.size()), "main.vesk", 9);
    for (u32 i = 0; diags && i < __veskvm_diag_count(in); i++) {
        i64 w[5], n = 0;
        const char *m = __veskvm_diag(in, i, 0, &n);
        i64 fn = 0;
        const char *file = __veskvm_diag(in, i, 1, &fn);
        __veskvm_diag(in, i, 2, w);
        *diags += std::to_string(w[0]) + " " + std::string(file, u64(fn)) + ":" + std::to_string(w[1]) + ":" + std::to_string(w[2]) +
                  " " + std::string(m, u64(n)) + "\n";
    }
    return r;
}

bool write(const std::string &path, const char *text) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::fputs(text, f);
    return std::fclose(f) == 0;
}

TEST(EmbedCache, TwoInstancesShareOneCompileUntilBothAreGone) {
    VmContext *c = sealed(0x1f);
    VmInstance *a = __veskvm_instance_create(c, 1, nullptr, 0);
    VmInstance *b = __veskvm_instance_create(c, 2, nullptr, 0);
    const std::string text = "fn main() -> i32 { return 3; }\n";
    ASSERT_EQ(load(a, text), 0);
    ASSERT_EQ(load(b, text), 0);
    auto *p = static_cast<const CachedProgram *>(__veskvm_debug_program(a));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p, __veskvm_debug_program(b));
    EXPECT_EQ(p->refs, 2);
    EXPECT_EQ(c->cache, p);
    // The same text under another name is another program.
    ASSERT_EQ(__veskvm_instance_load(b, text.c_str(), i64(text.size()), "other.vesk", 10), 0);
    EXPECT_NE(__veskvm_debug_program(b), p);
    EXPECT_EQ(p->refs, 1);
    __veskvm_instance_destroy(a);
    __veskvm_instance_destroy(b);
    EXPECT_EQ(c->cache, nullptr);
    __veskvm_context_destroy(c);
}

TEST(EmbedCache, AContextDestroyedWithInstancesIsFreedAfterTheLast) {
    VmContext *c = sealed(0x1f);
    VmInstance *in = __veskvm_instance_create(c, 1, nullptr, 0);
    ASSERT_EQ(load(in, "fn main() -> i32 { return 3; }\n"), 0);
    __veskvm_context_destroy(c);
    EXPECT_EQ(c->closed, 1);
    EXPECT_EQ(c->live, 1u);
    // The instance keeps its context: it loads and runs, then frees both (the leak check sees).
    ASSERT_EQ(load(in, "fn main() -> i32 { return 4; }\n"), 0);
    ASSERT_EQ(__veskvm_instance_start(in, "main", 4), 0);
    EXPECT_EQ(__veskvm_instance_run(in, 0), 3);
    EXPECT_EQ(__veskvm_exit_code(in), 4);
    __veskvm_instance_destroy(in);
}

// Compile-time code of a script runs under the context's instruction limit (the default one
// when there is none), and past it the load reports it.
TEST(EmbedLoad, CompileTimeCodeSpendsTheContextsFuel) {
    const std::string script =
        "@vesk const N: i64 = count();\nfn count() -> i64 { var i: i64 = 0; while (i < 200000) { i = i + 1; } return i; }\n"
        "fn main() -> i32 { return (N / 1000) as i32; }\n";
    VmLimits tight{0, 0, 0, 50000, 0};
    VmContext *c = sealed(0x1f | 0x80, &tight);
    VmInstance *in = __veskvm_instance_create(c, 1, nullptr, 0);
    std::string diags;
    EXPECT_GE(load(in, script, &diags), 1);
    EXPECT_NE(diags.find("2 main.vesk:2:"), std::string::npos) << diags;
    EXPECT_NE(diags.find("fuel (50000 operations)"), std::string::npos) << diags;
    __veskvm_instance_destroy(in);
    __veskvm_context_destroy(c);
    c = sealed(0x1f | 0x80);
    in = __veskvm_instance_create(c, 1, nullptr, 0);
    diags.clear();
    ASSERT_EQ(load(in, script, &diags), 0) << diags;
    ASSERT_EQ(__veskvm_instance_start(in, "main", 4), 0);
    EXPECT_EQ(__veskvm_instance_run(in, 0), 3);
    EXPECT_EQ(__veskvm_exit_code(in), 200);
    __veskvm_instance_destroy(in);
    __veskvm_context_destroy(c);
}

// `@embed` of a script reads only in the search directory its module came from: the root
// script, a text of the host's, and a path out of the directory read nothing.
TEST(EmbedLoad, EmbedReadsOnlyInItsModulesSearchDirectory) {
    ScratchDir dir;
    std::string mods = dir / "mods";
    ASSERT_TRUE(vesk_mkdir(mods.c_str()));
    ASSERT_TRUE(write(mods + "/data.txt", "inside"));
    ASSERT_TRUE(write(dir / "secret.txt", "outside"));
    ASSERT_TRUE(write(mods + "/reads.vesk", "@vesk const D = @embed(\"./data.txt\");\npub fn len() -> i64 { return D.len as i64; }\n"));
    ASSERT_TRUE(write(mods + "/leaves.vesk", "@vesk const D = @embed(\"../secret.txt\");\npub fn len() -> i64 { return D.len as i64; }\n"));
    VmContext *c = sealed(0x1f | 0x80, nullptr, mods.c_str());
    VmInstance *in = __veskvm_instance_create(c, 1, nullptr, 0);
    std::string diags;
    EXPECT_EQ(load(in, "import r from \"reads\";\nfn main() -> i32 { return r.len() as i32; }\n", &diags), 0) << diags;
    ASSERT_EQ(__veskvm_instance_start(in, "main", 4), 0);
    EXPECT_EQ(__veskvm_instance_run(in, 0), 3);
    EXPECT_EQ(__veskvm_exit_code(in), 6);
    diags.clear();
    EXPECT_EQ(load(in, "import l from \"leaves\";\nfn main() -> i32 { return l.len() as i32; }\n", &diags), 1);
    EXPECT_NE(diags.find("lies outside the module's directory tree"), std::string::npos) << diags;
    // The root script is no file: a file of the host's working directory is outside too.
    std::string here;
    vesk_list_dir(
        ".",
        [](const char *name, bool is_dir, bool, void *user) {
            auto *found = static_cast<std::string *>(user);
            if (!is_dir && found->empty()) *found = name;
        },
        &here);
    ASSERT_FALSE(here.empty());
    diags.clear();
    EXPECT_EQ(load(in, "@vesk const D = @embed(\"./" + here + "\");\nfn main() -> i32 { return D.len as i32; }\n", &diags), 1);
    EXPECT_NE(diags.find("lies outside the module's directory tree"), std::string::npos) << diags;
    __veskvm_instance_destroy(in);
    __veskvm_context_destroy(c);
}

// The error record splits the machine's text into message, file, line and column at the last
// " at " with two colons after it; without them the whole text is the message.
TEST(EmbedRun, TheErrorRecordSplitsTheMachinesText) {
    struct Case {
        const char *text;
        u8 trapped;
        u32 kind;
        i64 error_class;
        const char *message, *file;
        i64 line, column;
    } cases[] = {
        {"trap: bad thing at lib.vesk:12:5\n", 0, 0, 1, "bad thing", "lib.vesk", 12, 5},
        {"oops\r\n", 0, 0, 1, "oops", "", 0, 0},
        {"stack overflow at a.vesk:3:1", 0, 0, 5, "stack overflow", "a.vesk", 3, 1},
        {"trap: a at b at c.vesk:1:2\n", 0, 0, 1, "a at b", "c.vesk", 1, 2},
        {"trap: x at C:\\dir\\f.vesk:7:9\n", 0, 0, 1, "x", "C:\\dir\\f.vesk", 7, 9},
        {"trap: x at f.vesk:7\n", 0, 0, 1, "x at f.vesk:7", "", 0, 0},
        {"trap: x at f.vesk:y:7\n", 0, 0, 1, "x at f.vesk:y:7", "", 0, 0},
        {"trap: limit at m.vesk:4:2\n", 1, 3, 4, "limit", "m.vesk", 4, 2},
    };
    VmContext *c = sealed(0x1f);
    VmInstance *in = __veskvm_instance_create(c, 1, nullptr, 0);
    ASSERT_EQ(load(in, "fn main() -> i32 { return 0; }\n"), 0);
    for (const Case &k : cases) {
        ASSERT_EQ(__veskvm_instance_start(in, "main", 4), 0);
        ASSERT_NE(in->vm, nullptr);
        in->vm->error = k.text;
        in->vm->trapped = k.trapped;
        in->vm->trap_kind = k.kind;
        in->vm->trace_count = 0;
        ev_error_take(in);
        in->vm->error = nullptr;
        i64 w[4] = {}, n = 0;
        const char *message = __veskvm_error(in, 0, &n);
        EXPECT_EQ(std::string(message, u64(n)), k.message) << k.text;
        const char *file = __veskvm_error(in, 1, &n);
        EXPECT_EQ(std::string(file, u64(n)), k.file) << k.text;
        EXPECT_EQ(__veskvm_error(in, 2, w), nullptr);
        EXPECT_EQ(w[0], k.error_class) << k.text;
        EXPECT_EQ(w[1], k.line) << k.text;
        EXPECT_EQ(w[2], k.column) << k.text;
        EXPECT_EQ(w[3], 0) << k.text;
    }
    __veskvm_instance_destroy(in);
    __veskvm_context_destroy(c);
}

TEST(EmbedLoad, ALoadsCompileStaysUnderItsArenaLimit) {
    Arena *a = vesk_arena_create(4096);
    vesk_arena_set_limit(a, 64 << 10);
    EXPECT_NE(vesk_arena_alloc(a, 32 << 10, 8), nullptr);
    EXPECT_EQ(vesk_arena_alloc(a, 64 << 10, 8), nullptr);
    EXPECT_TRUE(vesk_arena_out_of_memory(a));
    EXPECT_LE(a->held, u64(64 << 10));
    vesk_arena_destroy(a);
}

}  // namespace
