// Shared libraries in whole programs: the names a library's functions get (module id, receiver,
// name), what "--libraries shared" turns into imports, module ids, and the clash of two
// @export functions of one name.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../scratch.h"
#include "compile/compile.h"
#include "compile/libraries.h"

namespace {

// Writes in binary mode so the bytes on disk match the literal, with no newline translation. The
// assertion ends just this helper when the file cannot be opened: the failure is recorded, but the
// calling test runs on to its compile.
void write(const std::string &path, const char *text) {
    FILE *f = vesk_fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs(text, f);
    std::fclose(f);
}

// One program compiled from a scratch directory. A test writes main.vesk and whatever it imports,
// then calls compile() and reads the functions through fn(). The module and the functions found in
// it are used while the arena lives, so they must not outlast this object.
struct Program {
    ScratchDir dir;
    Arena *arena = vesk_arena_create(16ull << 20);
    std::string messages;
    TacModule *m = nullptr;

    ~Program() {
        vesk_arena_destroy(arena);
        // The shared setting lives outside this object, so it is put back here. That also covers
        // an ASSERT that leaves the test early; otherwise the next test would compile with shared
        // libraries.
        vesk_set_libraries_shared(0);
    }
    // Static, so it can be passed as a plain function pointer; the Program comes back through
    // `user`. Just the message text is kept, without path or position.
    static void collect(const Diag *d, void *user) { static_cast<Program *>(user)->messages += std::string(d->message) + "\n"; }
    // Sources and the shared setting must be in place before this call. A failed compile shows as
    // a null `m`, with the reasons in `messages`.
    void compile() { m = vesk_compile_modules(arena, (dir / "main.vesk").c_str(), nullptr, 0, &Program::collect, this); }
    // Searches by the bare function name, not the symbol, and gives the first match, or null when
    // nothing compiled. Lengths are compared first, so memcmp reads no further than either name
    // reaches.
    const TacFn *fn(const char *name) const {
        for (u32 k = 0; m && k < m->fns_count; k++)
            if (m->fns[k].name_len == std::strlen(name) && std::memcmp(m->fns[k].name, name, m->fns[k].name_len) == 0)
                return &m->fns[k];
        return nullptr;
    }
};

// A null symbol becomes "(none)", so a missing name fails as a readable comparison instead of
// building a string from null.
std::string text(const char *s, u32 n) { return s ? std::string(s, n) : std::string("(none)"); }

TEST(SharedLibraries, ALibraryRootExportsItsModulesUnderTheirIds) {
    Program p;
    ASSERT_FALSE(p.dir.path.empty());
    ASSERT_TRUE(vesk_mkdir((p.dir / "sub").c_str()));
    write(p.dir / "main.vesk", "@library(\"kit1\");\nimport name from \"./sub/name\";\npub fn area() -> i32 { return name.two(); }\n");
    // `/` binds tighter than `+`, so this is the path of "sub" with the separator and file name
    // appended. This module has no @library line of its own; main.vesk's covers it.
    write(p.dir / "sub" + kScratchSep + "name.vesk",
          "pub struct Point { x: i32 }\npub fn Point.sum(self) -> i32 { return self.x; }\npub fn two() -> i32 { let p = Point { x: 2 }; return p.sum(); }\n");
    p.compile();
    ASSERT_NE(p.m, nullptr) << p.messages;
    EXPECT_EQ(text(p.m->library_name, p.m->library_name_len), "kit1");
    const TacFn *area = p.fn("area");
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(text(area->symbol, area->symbol_len), "main.area");
    EXPECT_TRUE(area->lib_export);
    const TacFn *two = p.fn("two");
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(text(two->symbol, two->symbol_len), "sub/name.two");
    // The method is found as plain "sum"; its receiver shows up in the symbol alone.
    const TacFn *sum = p.fn("sum");
    ASSERT_NE(sum, nullptr);
    EXPECT_EQ(text(sum->symbol, sum->symbol_len), "sub/name.Point.sum");
    EXPECT_TRUE(sum->lib_export);
}

TEST(SharedLibraries, AOneModuleLibraryExportsItsFunctions) {
    Program p;
    ASSERT_FALSE(p.dir.path.empty());
    write(p.dir / "main.vesk", "@library(\"solo2\");\npub fn one() -> i32 { return 1; }\n");
    p.compile();
    ASSERT_NE(p.m, nullptr) << p.messages;
    EXPECT_EQ(text(p.m->library_name, p.m->library_name_len), "solo2");
    const TacFn *one = p.fn("one");
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(text(one->symbol, one->symbol_len), "main.one");
    EXPECT_TRUE(one->lib_export);
}

// Static: the library is compiled into the program as any module. Shared: its functions are
// imports from it under their symbols, its initialiser "$libinit".
TEST(SharedLibraries, SharedLibrariesTurnTheirFunctionsIntoImports) {
    // Each round builds a fresh Program, whose destructor resets the setting, also when `continue`
    // ends the static round.
    for (int shared : {0, 1}) {
        Program p;
        ASSERT_FALSE(p.dir.path.empty());
        vesk_set_libraries_shared(shared);
        write(p.dir / "main.vesk", "import k from \"./kit\";\nfn main() -> i32 { return k.get(); }\n");
        // `base` gets its value from a call, so the library has work to do at start-up. That is
        // what gives the shared round an initialiser to import.
        write(p.dir / "kit.vesk", "@library(\"kit3\");\nfn seed() -> i32 { return 4; }\nvar base: i32 = seed();\npub fn get() -> i32 { return base; }\n");
        p.compile();
        ASSERT_NE(p.m, nullptr) << p.messages;
        // The root module, main.vesk, carries no @library, so the program itself is no library in
        // either round.
        EXPECT_EQ(p.m->library_name, nullptr);
        const TacFn *get = p.fn("get");
        ASSERT_NE(get, nullptr);
        EXPECT_EQ(bool(get->lib_import), bool(shared)) << shared;
        EXPECT_FALSE(get->lib_export);
        if (!shared) {
            EXPECT_GT(get->block_count, 0u);
            EXPECT_EQ(get->symbol, nullptr);
            continue;
        }
        // An import has no body. Its library name comes from @library ("kit3"), while the symbol's
        // prefix comes from the file name, kit.vesk ("kit").
        EXPECT_EQ(get->block_count, 0u);
        EXPECT_EQ(text(get->link_lib, get->link_lib_len), "kit3");
        EXPECT_EQ(text(get->symbol, get->symbol_len), "kit.get");
        const TacFn *init = p.fn("$libinit");
        ASSERT_NE(init, nullptr) << "the library's initialiser is imported under its own name";
        EXPECT_EQ(text(init->symbol, init->symbol_len), "kit.__vesk_init");
        EXPECT_EQ(p.fn("main")->lib_import, 0);
    }
}

TEST(SharedLibraries, ModuleIds) {
    Arena *arena = vesk_arena_create(1 << 20);
    // The doubled slash checks that trailing separators do not upset the match: "inc/a/b.vesk"
    // must still give "a/b".
    const char *includes[] = {"inc//"};
    ModuleRegistry reg;
    ASSERT_TRUE(vesk_registry_init(&reg, arena, nullptr, "lib/root.vesk", includes, 1, nullptr, nullptr));
    struct Case {
        const char *path;
        const char *lib;
        const char *id;
    } cases[] = {
        {"lib/sub/name.vesk", "lib/root.vesk", "sub/name"},  // below the library's directory
        {"inc/a/b.vesk", "lib/root.vesk", "a/b"},            // below an include directory
        {"elsewhere/c.vesk", "lib/root.vesk", "c"},          // the base name
        {"./d.vesk", "root.vesk", "d"},                      // no directory: "./" dropped
        {"w\\x\\y.vesk", "w\\root.vesk", "x/y"},             // "\" becomes "/"
        {"lib/.vesk", "lib/root.vesk", ".vesk"},             // nothing before ".vesk": kept
    };
    for (const Case &c : cases) {
        // The same two registry entries are overwritten for each case: entry 0 is the library's
        // root, entry 1 the module whose id is asked for. With "lib/root.vesk" as root,
        // "lib/sub/name.vesk" loses "lib/" and ".vesk" and leaves "sub/name".
        reg.modules[0].path = c.lib;
        reg.modules[0].path_len = u32(std::strlen(c.lib));
        reg.modules[1].path = c.path;
        reg.modules[1].path_len = u32(std::strlen(c.path));
        reg.count = 2;
        u32 n = 0;
        const char *id = lib_module_id(&reg, 1, 0, &n);
        ASSERT_NE(id, nullptr);
        EXPECT_EQ(std::string(id, n), c.id) << c.path;
    }
    vesk_arena_destroy(arena);
}

TEST(SharedLibraries, TwoExportsOfOneNameClash) {
    Arena *arena = vesk_arena_create(1 << 20);
    TacModule *m = tac_module_create(arena);
    const char *paths[] = {"a.vesk", "b.vesk"};
    const char *stems[] = {"a", "b"};
    u32 lens[] = {1, 1};
    // Three parallel arrays indexed by a function's `module`: 0 is a.vesk, 1 is b.vesk. They are
    // locals of the test, so the module must not be used after it returns.
    m->module_stems = stems;
    m->module_stem_lens = lens;
    m->module_stem_paths = paths;
    m->module_stem_count = 2;
    // Adds a function with a single block that just returns, so that it counts as defined here
    // rather than as an import.
    auto add = [&](const char *name, u32 module, bool exported) {
        TacFn *f = tac_fn_create(m, name, u32(std::strlen(name)), 0);
        f->module = module;
        f->export_ = exported;
        TacIns ret = tac_ins(TAC_RET, kTacNoReg, tac_imm(0), tac_none(), 0);
        tac_block_emit(tac_block_create(f), &ret);
    };
    add("tick", 0, true);
    // "tock" is in both modules but exported from one, so the first check must pass.
    add("tock", 0, false);
    add("tock", 1, true);
    std::string messages;
    DiagFn collect = [](const Diag *d, void *user) {
        auto *s = static_cast<std::string *>(user);
        *s += std::string(d->path) + ":" + std::to_string(d->pos.line) + ": " + d->message + "\n";
    };
    EXPECT_TRUE(vesk_check_library_exports(m, collect, &messages));
    EXPECT_EQ(messages, "");
    // Now "tick" is exported from modules 0 and 1. The first check left `messages` empty, so the
    // text compared below is the second check's alone, reported against b.vesk, the later of the
    // two.
    add("tick", 1, true);
    EXPECT_FALSE(vesk_check_library_exports(m, collect, &messages));
    EXPECT_EQ(messages,
              "b.vesk:1: two @export functions named 'tick', in 'a.vesk' and in 'b.vesk': a library exports the @export "
              "functions of all its modules under their own names, so each name once; rename one or drop its @export\n");
    vesk_arena_destroy(arena);
}

}  // namespace
