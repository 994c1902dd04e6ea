// The win64 link check over a directory of DLLs our own writer made: every library is looked
// for and every import looked up, however many libraries the program names and however long
// their names, with the full names in the messages; a link_only extern's symbol is not looked
// up; the file name matches in any case, the directories are searched in order and the root's
// last; a file that is no DLL is not found; other targets are not checked.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "compile/link_check.h"
#include "front/platform.h"
#include "writers/image.h"
#include "writers/pe.h"

namespace {

struct Fixture {
    Arena *arena = vesk_arena_create(1 << 20);
    TacModule *m = tac_module_create(arena);
    std::string messages;
    std::vector<std::string> files, dirs;
    // Runs of other builds share the temporary directory.
    std::string tag = std::to_string(std::random_device{}());
    ~Fixture() {
        for (const std::string &f : files) vesk_remove(f.c_str());
        for (auto d = dirs.rbegin(); d != dirs.rend(); ++d) vesk_rmdir(d->c_str());
        vesk_arena_destroy(arena);
    }
    static void collect(const Diag *d, void *user) {
        auto *fx = static_cast<Fixture *>(user);
        fx->messages += std::to_string(d->pos.line) + ": " + d->message + "\n";
    }
    std::string dir(const std::string &name) {
        std::string path = ::testing::TempDir() + "vesk_link_check_" + tag + "_" + name;
        vesk_mkdir(path.c_str());
        dirs.push_back(path);
        return path;
    }
    // A DLL exporting the names, written by the PE writer.
    void dll(const std::string &dir, const std::string &file, const std::vector<std::string> &names) {
        Image im(TARGET_WIN64);
        for (const std::string &n : names) im.exported(n.c_str(), {0x31, 0xC0, 0xC3});
        EmitOutput &o = im.emit([&](Arena *a, NativeImage *img) { return pe64_emit_dll(a, img, file.c_str(), nullptr); });
        ASSERT_NE(o.bytes, nullptr);
        put(dir + "/" + file, std::string(reinterpret_cast<const char *>(o.bytes), o.size));
    }
    void put(const std::string &path, const std::string &bytes) {
        ASSERT_TRUE(vesk_replace_file(path.c_str(), bytes.data(), bytes.size())) << path;
        files.push_back(path);
    }
    // An extern of the library; the strings live as long as the fixture.
    TacFn *import(const std::string &name, const std::string &lib, bool link_only = false) {
        char *n = vesk_arena_new_array<char>(arena, name.size() + 1);
        char *l = vesk_arena_new_array<char>(arena, lib.size() + 1);
        std::memcpy(n, name.c_str(), name.size() + 1);
        std::memcpy(l, lib.c_str(), lib.size() + 1);
        TacFn *f = tac_fn_create(m, n, u32(name.size()), 0);
        f->link_lib = l;
        f->link_lib_len = u32(lib.size());
        f->link_only = link_only;
        return f;
    }
    bool check(const std::string &dll_dirs, const char *root = nullptr, i32 target = TARGET_WIN64) {
        messages.clear();
        return vesk_link_check(m, target, dll_dirs.c_str(), root, collect, this);
    }
};

TEST(LinkCheck, EveryLibraryAndSymbolByItsFullName) {
    Fixture fx;
    std::string dlls = fx.dir("full");
    std::string long_symbol(300, 's');
    fx.dll(dlls, "Fake.DLL", {"Alpha", long_symbol});
    fx.import("Alpha", "fake");
    fx.import("Beta", "fake");
    fx.import("Gamma", "fake", true);     // links the library only: its symbol is not looked up
    fx.import(long_symbol, "fake.dll");   // the same file under its dotted name
    fx.import(long_symbol + "t", "fake");  // longer than 255 bytes, and reported whole
    std::string long_lib(300, 'l');
    fx.import("f", long_lib);
    std::string want = "0: unresolved symbol 'Beta' in 'fake.dll'\n0: unresolved symbol '" + long_symbol +
                       "t' in 'fake.dll'\n0: cannot find library '" + long_lib + ".dll'\n";
    // Seventy more libraries found nowhere: each is reported, the 65th and later too.
    for (int i = 0; i < 70; i++) {
        std::string lib = "missing" + std::to_string(i);
        fx.import("f" + std::to_string(i), lib);
        want += "0: cannot find library '" + lib + ".dll'\n";
    }
    EXPECT_FALSE(fx.check(dlls));
    EXPECT_EQ(fx.messages, want);
    // Another target is not checked at all.
    EXPECT_TRUE(fx.check(dlls, nullptr, TARGET_LINUX));
    EXPECT_EQ(fx.messages, "");
}

TEST(LinkCheck, DirectoriesInOrderAndTheRootsLast) {
    Fixture fx;
    std::string first = fx.dir("first"), second = fx.dir("second"), root = fx.dir("root");
    fx.put(first + "/one.dll", "MZ but no image");   // not a DLL: the search goes on
    fx.dll(second, "ONE.dll", {"a"});
    fx.dll(root, "two.dll", {"b"});
    fx.dll(first, "three.dll", {"c"});
    fx.dll(second, "three.dll", {"d"});                // the first directory's copy counts
    fx.import("a", "one");
    fx.import("b", "two");
    fx.import("d", "three");
    std::string dirs = first + kDllDirSeparator + kDllDirSeparator + second;  // an empty entry is passed over
    EXPECT_FALSE(fx.check(dirs, root.c_str()));
    EXPECT_EQ(fx.messages, "0: unresolved symbol 'd' in 'three.dll'\n");
    EXPECT_FALSE(fx.check(dirs));
    EXPECT_EQ(fx.messages, "0: cannot find library 'two.dll'\n0: unresolved symbol 'd' in 'three.dll'\n");
    EXPECT_FALSE(fx.check(""));
    EXPECT_EQ(fx.messages, "0: cannot find library 'one.dll'\n0: cannot find library 'two.dll'\n"
                           "0: cannot find library 'three.dll'\n");
}

}  // namespace
