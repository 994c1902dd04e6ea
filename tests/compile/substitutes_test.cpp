// What a compile with substitutes leaves in the registry's message when a substitute is
// refused, beside the errors it reported: every mismatch first, then one failure.
#include <gtest/gtest.h>

#include <string>

#include "../scratch.h"
#include "compile/compile.h"

namespace {

// ASSERT_NE needs a function returning void, and on failure it leaves only this helper: the
// failure is recorded and the calling test goes on.
void write(const std::string &path, const char *text) {
    FILE *f = vesk_fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs(text, f);
    std::fclose(f);
}

// The user pointer must be a u32 that outlives the compile; warnings and notes leave it as it is.
void count_error(const Diag *d, void *user) {
    if (d->severity == DIAG_ERROR) ++*static_cast<u32 *>(user);
}

struct Case {
    const char *root;       // the root's import
    const char *double_;    // the substitute's text, or null for no file
    u32 errors;
    const char *message;    // the registry's message; null: the compile succeeds
};

TEST(Substitutes, ARefusedSubstituteLeavesItsReasonInTheRegistry) {
    const char kUtil[] = "pub struct P { x: i32 }\npub fn get() -> i32 { return 1; }\npub fn put(v: i32) {}\n";
    const Case cases[] = {
        // Lacks put and declares P differently: two errors, then the one failure.
        {"./util", "pub struct P { x: i64 }\npub fn get() -> i32 { return 2; }\n", 2,
         "substitute does not keep the module's pub surface"},
        {"./util", "pub struct P { x: i32 }\npub fn get() -> i32 { return 2; }\npub fn put(v: i32) {}\n", 0, nullptr},
        {"./ghost", "pub fn get() -> i32 { return 2; }\n", 1, "substituted module not found"},
        {"./util", nullptr, 1, "cannot read module file"},
    };
    // Each case gets its own directory, arena and registry, so no message or error count carries
    // over to the next.
    for (const Case &c : cases) {
        ScratchDir dir;
        ASSERT_FALSE(dir.path.empty());
        std::string root = dir / "main.vesk", fake = dir / "fake.vesk";
        // The root calls only get, which every substitute text declares, so the two errors of the
        // first case come from comparing the pub surfaces, not from a call that fails to resolve.
        std::string main_text = std::string("import util from \"") + c.root + "\";\nfn main() -> i32 { return util.get(); }\n";
        write(root, main_text.c_str());
        write(dir / "util.vesk", kUtil);
        // Without a text the file is never written, yet the substitute below still names its path:
        // that is the unreadable file of the last case.
        if (c.double_) write(fake, c.double_);
        Arena *arena = vesk_arena_create(4ull << 20);
        u32 errors = 0;
        ModuleSubstitute sub{"util", 4, fake.c_str()};
        ModuleRegistry reg;
        ASSERT_TRUE(vesk_registry_init(&reg, arena, nullptr, root.c_str(), nullptr, 0, count_error, &errors));
        // Set between the init, which takes no substitutes, and the compile that needs them.
        reg.substitutes = &sub;
        reg.substitute_count = 1;
        TacModule *m = compile_registry(&reg);
        EXPECT_EQ(m != nullptr, c.message == nullptr) << c.root;
        EXPECT_EQ(errors, c.errors) << c.root;
        // A std::string cannot be built from null, so a null on either side becomes "(none)"; a
        // success thus also requires that no message was left.
        EXPECT_EQ(std::string(reg.message ? reg.message : "(none)"), c.message ? c.message : "(none)") << c.root;
        vesk_arena_destroy(arena);
    }
}

void keep_messages(const Diag *d, void *user) { *static_cast<std::string *>(user) += std::string(d->message) + "\n"; }

TEST(Substitutes, AMismatchNamesALongDeclarationWhole) {
    ScratchDir dir;
    ASSERT_FALSE(dir.path.empty());
    // Long enough that a message cut at a few hundred bytes would lose the closing quote and
    // parenthesis searched for below.
    std::string name(900, 'n');
    std::string root = dir / "main.vesk", fake = dir / "fake.vesk";
    write(root, "import util from \"./util\";\nfn main() -> i32 { return 0; }\n");
    // The joined temporary string lives until the end of this statement, so its c_str() stays
    // valid throughout the call.
    write(dir / "util.vesk", ("pub struct P { x: i32 }\npub fn P." + name + "(self) -> i32 { return 1; }\n").c_str());
    // P is the same in both files, which leaves the long method as the only difference.
    write(fake, "pub struct P { x: i32 }\n");
    Arena *arena = vesk_arena_create(4ull << 20);
    std::string messages;
    ModuleSubstitute sub{"util", 4, fake.c_str()};
    TacModule *m = vesk_compile_modules_with_subs(arena, nullptr, root.c_str(), nullptr, 0, &sub, 1, keep_messages, &messages);
    EXPECT_EQ(m, nullptr);
    EXPECT_NE(messages.find("lacks pub fn 'P." + name + "' ("), std::string::npos) << messages;
    vesk_arena_destroy(arena);
}

}  // namespace
