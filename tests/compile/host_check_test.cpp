// Check mode: a script whose host modules are unknown is checked against placeholders and
// compiles to an empty program; outside check mode the same import is refused.
#include <gtest/gtest.h>

#include <string>

#include "../scratch.h"
#include "compile/compile.h"
#include "compile/registry.h"

namespace {

struct Script {
    ScratchDir dir;
    Arena *arena = vesk_arena_create(16ull << 20);
    std::string messages;

    ~Script() {
        vesk_arena_destroy(arena);
        vesk_set_checking(0);
    }
    static void collect(const Diag *d, void *user) {
        static_cast<Script *>(user)->messages += std::string(d->severity == DIAG_WARNING ? "warning: " : "error: ") + d->message + "\n";
    }
    TacModule *compile(const char *text) {
        FILE *f = vesk_fopen((dir / "main.vesk").c_str(), "wb");
        if (!f) return nullptr;
        std::fputs(text, f);
        std::fclose(f);
        return vesk_compile_modules(arena, (dir / "main.vesk").c_str(), nullptr, 0, &Script::collect, this);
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
    EXPECT_EQ(m->fns_count, 0u);
    EXPECT_EQ(s.messages, "warning: @host: there is no file ./missing.vesk\n");
}

TEST(HostCheck, OutsideCheckModeAHostImportIsRefused) {
    Script s;
    ASSERT_FALSE(s.dir.path.empty());
    EXPECT_EQ(s.compile(kScript), nullptr);
    EXPECT_EQ(s.messages, "error: host modules exist only inside an execution context\n");
}

}  // namespace
