// The module of an import the loader never saw (a copy made after loading, as compile-time code
// makes them): it is found as the loader found the import it copies, through a substitute, the
// include directories for a bare name, else beside the module it is written in.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../scratch.h"
#include "compile/compile.h"

namespace {

// A failed open returns from this helper only; the missing file then shows up when the modules are
// loaded.
void write(const std::string &path, const char *text) {
    FILE *f = vesk_fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs(text, f);
    std::fclose(f);
}

// Three files can stand for "base", each in its own place: beside gen in lib, in the include
// directory, and the substitute next to the root. Their paths tell which one was chosen.
struct Tree {
    ScratchDir dir;
    Tree() {
        // The directories come first, since opening a file for writing does not create them.
        vesk_mkdir((dir / "lib").c_str());
        vesk_mkdir((dir / "inc").c_str());
        write(dir / "main.vesk", "import gen from \"./lib/gen\";\nfn main() -> i32 { return gen.f(); }\n");
        // The import of base must stay the first one here: the test below takes gen->imports to be
        // it.
        write(dir / "lib" + kScratchSep + "gen.vesk",
              "import base from \"base\";\nimport near from \"./near\";\n"
              "pub fn f() -> i32 { return base.b() + near.n(); }\n");
        write(dir / "lib" + kScratchSep + "base.vesk", "pub fn b() -> i32 { return 2; }\n");
        write(dir / "lib" + kScratchSep + "near.vesk", "pub fn n() -> i32 { return 3; }\n");
        write(dir / "inc" + kScratchSep + "base.vesk", "pub fn b() -> i32 { return 1; }\n");
        write(dir / "fake_base.vesk", "pub fn b() -> i32 { return 9; }\n");
    }
};

// The last two parts of a module's path with forward slashes: "/tmp/x/lib/gen.vesk" gives
// "lib/gen.vesk". A file beside the root keeps the scratch directory's name, as in
// "x/fake_base.vesk", so its case expects only "/fake_base.vesk" and is matched with find.
std::string tail(const ModuleRegistry &reg, i32 k) {
    if (k < 0) return "(none)";
    std::string p = reg.modules[k].path;
    for (char &c : p)
        if (c == '\\') c = '/';
    size_t at = p.rfind('/');
    at = at == std::string::npos ? 0 : p.rfind('/', at - 1);
    return at == std::string::npos ? p : p.substr(at + 1);
}

struct Case {
    const char *what;
    bool include;      // the registry searches inc/
    bool substitute;   // base is replaced by fake_base.vesk
    const char *base;  // where a copy of gen's import of base lands
};

TEST(FindModule, ACopyOfAnImportFindsTheModuleTheLoaderLoaded) {
    const Case cases[] = {
        {"bare name, include directory first", true, false, "inc/base.vesk"},
        {"bare name, no include directories", false, false, "lib/base.vesk"},
        {"a substitute before both", true, true, "/fake_base.vesk"},
    };
    for (const Case &c : cases) {
        Tree t;
        ASSERT_FALSE(t.dir.path.empty());
        Arena *arena = vesk_arena_create(4ull << 20);
        std::string inc = t.dir / "inc", root = t.dir / "main.vesk", fake = t.dir / "fake_base.vesk";
        const char *dirs[] = {inc.c_str()};
        ModuleSubstitute sub{"base", 4, fake.c_str()};
        ModuleRegistry reg;
        // The directory list is passed in each case; a count of 0 is what switches it off.
        ASSERT_TRUE(vesk_registry_init(&reg, arena, nullptr, root.c_str(), dirs, c.include ? 1 : 0, nullptr, nullptr));
        // The substitute has to be in place before parse_and_resolve, which is where the imports
        // are looked up and loaded.
        if (c.substitute) {
            reg.substitutes = &sub;
            reg.substitute_count = 1;
        }
        ASSERT_TRUE(parse_and_resolve(&reg, 0)) << c.what;
        const AstModule *gen = nullptr;
        for (u32 k = 0; k < reg.count; k++)
            if (tail(reg, i32(k)) == "lib/gen.vesk") gen = reg.modules[k].ast;
        ASSERT_NE(gen, nullptr) << c.what;
        for (const AstImport *imp = gen->imports; imp; imp = imp->next) {
            // The copy has another address and another local name than the import the loader saw,
            // and only its path and the module it is written in are left to find it by.
            AstImport copy = *imp;
            copy.local = "copy@gen";
            copy.local_len = 8;
            i32 loaded = find_module_for_import(&reg, imp);
            i32 found = find_module_for_import(&reg, &copy);
            // Without this, two failed lookups would both give -1 and count as equal.
            EXPECT_GE(loaded, 0) << c.what;
            EXPECT_EQ(found, loaded) << c.what << ": " << std::string(imp->path, imp->path_len);
        }
        // Agreement alone would not show that the right file was taken, so the first import, base,
        // is also compared with the place its case names.
        EXPECT_NE(tail(reg, find_module_for_import(&reg, gen->imports)).find(c.base), std::string::npos)
            << c.what << ": " << tail(reg, find_module_for_import(&reg, gen->imports));
        vesk_arena_destroy(arena);
    }
}

TEST(FindModule, ACopyNamingAFileTheLoaderDidNotLoadFindsNothing) {
    Tree t;
    ASSERT_FALSE(t.dir.path.empty());
    Arena *arena = vesk_arena_create(4ull << 20);
    std::string root = t.dir / "main.vesk";
    ModuleRegistry reg;
    ASSERT_TRUE(vesk_registry_init(&reg, arena, nullptr, root.c_str(), nullptr, 0, nullptr, nullptr));
    ASSERT_TRUE(parse_and_resolve(&reg, 0));
    // fake_base.vesk exists beside the root but nothing imported it; "nowhere" is no file.
    AstImport copy = *reg.modules[0].ast->imports;
    copy.path = "./fake_base";
    copy.path_len = 11;
    // The lookup answers only with modules already in the registry and loads nothing, so a file
    // that exists still gives -1.
    EXPECT_EQ(find_module_for_import(&reg, &copy), -1);
    copy.path = "nowhere";
    copy.path_len = 7;
    EXPECT_EQ(find_module_for_import(&reg, &copy), -1);
    vesk_arena_destroy(arena);
}

}  // namespace
