// Check mode: a script is checked against the host modules its @host program declares; when
// they are unknown it is checked against placeholders and compiles to an empty program;
// outside check mode the same import is refused.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "../scratch.h"
#include "compile/compile.h"
#include "compile/host_programs.h"
#include "compile/registry.h"
#include "front/read_file.h"

namespace {

struct Script {
    ScratchDir dir;
    // One arena serves all compiles and checks of a test, so what they answer stays valid until
    // the Script goes.
    Arena *arena = vesk_arena_create(16ull << 20);
    std::string messages;

    // Check mode is global. Turning it off here covers tests that leave early on a failed ASSERT,
    // and the refusal test relies on finding it off.
    ~Script() {
        vesk_arena_destroy(arena);
        vesk_set_checking(0);
    }
    static void collect(const Diag *d, void *user) {
        // Any severity other than a warning is written as an error.
        static_cast<Script *>(user)->messages += std::string(d->severity == DIAG_WARNING ? "warning: " : "error: ") + d->message + "\n";
    }
    bool write(const char *name, const char *text) {
        FILE *f = vesk_fopen((dir / name).c_str(), "wb");
        if (!f) return false;
        std::fputs(text, f);
        std::fclose(f);
        return true;
    }
    TacModule *compile(const char *text) {
        if (!write("main.vesk", text)) return nullptr;
        // `this` is the user pointer that collect casts back to a Script. Unlike check, compile
        // does not clear the messages first.
        return vesk_compile_modules(arena, (dir / "main.vesk").c_str(), nullptr, 0, &Script::collect, this);
    }
    // What `vesk check` does with a script of imports: load and prepare every module.
    bool check(const char *text) {
        messages.clear();
        if (!write("main.vesk", text)) return false;
        // A new registry for each check, so whatever one check remembers of a host program for the
        // next is kept outside it.
        ModuleRegistry reg;
        std::string root = dir / "main.vesk";
        // Loading is tried only when the registry was set up; either failure gives false.
        return vesk_registry_init(&reg, arena, nullptr, root.c_str(), nullptr, 0, &Script::collect, this) &&
               compile_load_and_prepare(&reg);
    }
};

const char *kScript =
    "@host(\"./missing.vesk\");\nimport game from host;\n"
    "fn main() -> i32 { let n: i64 = game.spawn(2); return 0; }\n";

TEST(HostCheck, AnUnknownHostModuleGivesAnEmptyProgramInCheckMode) {
    Script s;
    ASSERT_FALSE(s.dir.path.empty());
    vesk_set_checking(1);
    TacModule *m = s.compile(kScript);
    ASSERT_NE(m, nullptr) << s.messages;
    // The script does have a main, so zero functions means that the program was left empty on
    // purpose and not that there was nothing to compile.
    EXPECT_EQ(m->fns_count, 0u);
    // The whole text is compared: the missing file is the one complaint, and the call of
    // game.spawn, of which nothing is known, adds no error.
    EXPECT_EQ(s.messages, "warning: @host: there is no file ./missing.vesk\n");
}

TEST(HostCheck, OutsideCheckModeAHostImportIsRefused) {
    Script s;
    ASSERT_FALSE(s.dir.path.empty());
    // Check mode is not set here. The refusal replaces the warning about the missing file, as the
    // exact message below shows.
    EXPECT_EQ(s.compile(kScript), nullptr);
    EXPECT_EQ(s.messages, "error: host modules exist only inside an execution context\n");
}

// The names of the host literals one function's body holds.
std::vector<std::string> literal_names(Arena *arena, const std::string &body) {
    std::string text = "fn main() -> i32 {\n" + body + "    return 0;\n}\n";
    // The name is only a label; the text is read from memory and no such file is needed.
    SourceText source{"game.vesk", text.c_str(), text.size()};
    AstModule *m = vesk_read_module(arena, &source, nullptr, nullptr, nullptr);
    if (!m || !m->functions) return {"(no parse)"};
    // Room for the most literals the search will give. The texts come with lengths, which are used
    // to build the strings below.
    const char *names[kMaxHostLiterals], *ifaces[kMaxHostLiterals];
    u32 name_lens[kMaxHostLiterals];
    u64 iface_lens[kMaxHostLiterals];
    u32 count = 0;
    // Works on the statements of the first function, and count has to start at 0.
    find_host_literals(m->functions->body->block.stmts, names, name_lens, ifaces, iface_lens, &count);
    std::vector<std::string> out;
    for (u32 i = 0; i < count; i++) out.push_back(std::string(names[i], name_lens[i]) + "=" + std::string(ifaces[i], iface_lens[i]));
    return out;
}

TEST(HostCheck, HostLiteralsAreTheStructLiteralsLetAndVarStatementsHold) {
    Arena *arena = vesk_arena_create(1 << 20);
    // A literal counts when a let or var holds it and both name and api are string literals. The
    // order of the fields, the type's name and an empty api make no difference. Plain nested
    // blocks are searched, the body of an if is not, and a literal passed as an argument is left
    // out: of seven literals three remain.
    EXPECT_EQ(literal_names(arena, "    let a = vm.HostModule { name: \"one\", api: \"fn one.f() -> i64\" };\n"
                                   "    var b: M = Other { api: \"b\", name: \"two\" };\n"
                                   "    { { let c = M { name: \"three\", api: \"\" }; } }\n"
                                   "    if (true) { let d = M { name: \"in an if\", api: \"\" }; }\n"
                                   "    let e = M { name: \"no api\" };\n"
                                   "    let f = M { name: 1, api: \"\" };\n"
                                   "    g(M { name: \"an argument\", api: \"\" });\n"),
              (std::vector<std::string>{"one=fn one.f() -> i64", "two=b", "three="}));
    // Past 64 the literals are ignored.
    std::string many;
    // Makes m0 to m64, one more than the limit of 64, so m64 is dropped and m63 is the last one
    // kept.
    for (int i = 0; i < 65; i++) many += "    let m" + std::to_string(i) + " = M { name: \"m" + std::to_string(i) + "\", api: \"\" };\n";
    std::vector<std::string> kept = literal_names(arena, many);
    ASSERT_EQ(kept.size(), size_t(kMaxHostLiterals));
    EXPECT_EQ(kept.back(), "m63=");
    vesk_arena_destroy(arena);
}

TEST(HostCheck, AnEditedHostProgramIsBuiltAgainOnTheNextCheck) {
    Script s;
    ASSERT_FALSE(s.dir.path.empty());
    vesk_set_checking(1);
    // spawn's result goes into a string. While the host module is unknown this passes; once its
    // api says that spawn gives an i64 it is an error, which is how the test sees that the edit
    // was noticed.
    const char *script = "@host(\"./game.vesk\");\nimport game from host;\n"
                         "fn main() -> i32 { let n: string = game.spawn(2); return 0; }\n";
    ASSERT_TRUE(s.write("game.vesk", "fn main() -> i32 { return 0; }\n"));
    std::string warning = "warning: @host: " + (s.dir / "game.vesk") + " calls no vm.host\n";
    EXPECT_TRUE(s.check(script));
    EXPECT_EQ(s.messages, warning);
    // Told once while the program stays as it was.
    EXPECT_TRUE(s.check(script));
    EXPECT_EQ(s.messages, "");
    // The literal in main is what declares the module now: its api text gives game.spawn an i64
    // result.
    ASSERT_TRUE(s.write("game.vesk", "fn main() -> i32 {\n"
                                     "    let m = HostModule { name: \"game\", api: \"fn game.spawn(n: i64) -> i64\" };\n"
                                     "    return 0;\n}\n"));
    std::error_code ec;
    std::filesystem::path game = s.dir / "game.vesk";
    // Moves the file's time ten seconds on, so that the edit is seen even where two quick writes
    // would get the same time.
    std::filesystem::last_write_time(game, std::filesystem::last_write_time(game, ec) + std::chrono::seconds(10), ec);
    ASSERT_FALSE(ec);
    // The new host module is known: a wrong use of its function is an error.
    EXPECT_FALSE(s.check(script));
    EXPECT_NE(s.messages.find("error: "), std::string::npos) << s.messages;
    // The earlier warning must be gone too, as the program now declares a host module.
    EXPECT_EQ(s.messages.find("warning: "), std::string::npos) << s.messages;
}

}  // namespace
