// The program's languages: every module's language list gathered, sorted and without
// duplicates, into the first "__tr_all" const that an array literal initializes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../scratch.h"
#include "compile/compile.h"
#include "compile/program_languages.h"
#include "front/read_file.h"
#include "vm/vm.h"

namespace {

// A program of real files in a scratch directory, so that imports resolve as they do in a compile.
// The trees and the registry's path live in the arena until the destructor frees it.
struct Program {
    ScratchDir dir;
    Arena *arena = vesk_arena_create(16ull << 20);
    ModuleRegistry reg{};
    std::string messages;

    ~Program() { vesk_arena_destroy(arena); }
    static void collect(const Diag *d, void *user) { static_cast<Program *>(user)->messages += std::string(d->message) + "\n"; }

    bool write(const char *name, const char *text) {
        // Binary mode keeps the newlines as written on every platform.
        FILE *f = vesk_fopen((dir / name).c_str(), "wb");
        if (!f) return false;
        std::fputs(text, f);
        std::fclose(f);
        return true;
    }
    // Writes the root, then stops after parsing and resolving, so a test can still edit the trees
    // before the languages are filled in. Imported files must be written before this call. The
    // path goes into the arena because the local string ends with the call while reg lives on.
    bool load(const char *root) {
        std::string path = dir / "main.vesk";
        return write("main.vesk", root) &&
               vesk_registry_init(&reg, arena, nullptr, arena_text(arena, path.c_str(), path.size()), nullptr, 0,
                                  &Program::collect, this) &&
               parse_and_resolve(&reg, 0);
    }
    // Takes a position in dependency order, not a registry slot: imports come first and the root
    // last. Valid only after a successful load.
    AstModule *module(u32 position) const { return reg.modules[reg.order[position]].ast; }
    // Starts at the head of the list, so codes given here replace the module's earlier list; an
    // empty vector leaves it untouched. Order and duplicates are kept as given, since sorting and
    // removing them is what the tests examine.
    void languages(AstModule *m, const std::vector<std::string> &codes) {
        AstTrLang **tail = &m->tr_langs;
        for (const std::string &c : codes) {
            AstTrLang *l = vesk_arena_new<AstTrLang>(arena);
            l->code = arena_text(arena, c.data(), c.size());
            l->code_len = u32(c.size());
            *tail = l;
            tail = &l->next;
        }
    }
};

// Null when the module has no such const; callers use the result unchecked, so they ask only for
// modules whose text declares one.
const AstConst *tr_all(const AstModule *m) {
    for (const AstConst *c = m->consts; c; c = c->next)
        if (std::string(c->name, c->name_len) == "__tr_all") return c;
    return nullptr;
}

// The expression must be an array literal. An element that is not a string becomes "?", which
// makes the comparison fail instead of reading string fields it does not have.
std::vector<std::string> elements(const AstExpr *e) {
    std::vector<std::string> out;
    for (u32 i = 0; i < e->array_lit.elem_count; i++) {
        const AstExpr *s = e->array_lit.elems[i];
        out.push_back(s->kind == EXPR_STRING ? std::string(s->string_lit.text, s->string_lit.text_len) : "?");
    }
    return out;
}

TEST(ProgramLanguages, EveryModulesListFillsTheFirstArrayConstSortedOnce) {
    Program p;
    ASSERT_FALSE(p.dir.path.empty());
    // Comes first in module order but holds an integer, so the fill has to pass over it and go on
    // to b.
    ASSERT_TRUE(p.write("a.vesk", "pub const __tr_all: i32 = 1;\npub fn one() -> i32 { return 1; }\n"));
    ASSERT_TRUE(p.write("b.vesk", "pub const __tr_all: []const []const u8 = [\"x\"];\n"));
    ASSERT_TRUE(p.load("import a from \"./a\";\nimport b from \"./b\";\nconst __tr_all: []const []const u8 = [];\n"
                       "fn main() -> i32 { return a.one(); }\n"));
    ASSERT_EQ(p.reg.order_count, 3u) << p.messages;
    // Eight codes with six distinct ones: "fi" repeats within one module, "de" across two. "d"
    // before "de" and "pt" before "pt_BR" check that a prefix sorts first.
    p.languages(p.module(0), {"fi", "de", "fi"});
    p.languages(p.module(1), {"pt_BR", "de"});
    p.languages(p.module(2), {"en", "pt", "d"});
    // Taken before the fill, which gives the const another init; afterwards the literal as parsed
    // could no longer be reached through it.
    const AstExpr *written = tr_all(p.module(1))->init;
    fill_program_languages(&p.reg);
    // a's const is no array literal; b's comes before the root's in module order.
    const AstConst *filled = tr_all(p.module(1));
    EXPECT_EQ(elements(filled->init), (std::vector<std::string>{"d", "de", "en", "fi", "pt", "pt_BR"}));
    EXPECT_EQ(filled->init->array_lit.elems[0]->pos.line, filled->pos.line);
    // The literal as written is left alone: the const gets a copy.
    EXPECT_EQ(elements(written), (std::vector<std::string>{"x"}));
    // The root's const is an array literal too, but b's was already chosen, so it stays empty.
    EXPECT_EQ(tr_all(p.module(2))->init->array_lit.elem_count, 0u);
    EXPECT_EQ(tr_all(p.module(0))->init->kind, u32(EXPR_INT));
}

TEST(ProgramLanguages, CodesBeyondTheLimitAreLeftOutAndNoCodesChangeNothing) {
    Program p;
    ASSERT_FALSE(p.dir.path.empty());
    ASSERT_TRUE(p.write("b.vesk", "pub const __tr_all: []const []const u8 = [\"x\"];\npub fn one() -> i32 { return 1; }\n"));
    ASSERT_TRUE(p.load("import b from \"./b\";\nfn main() -> i32 { return b.one(); }\n"));
    ASSERT_EQ(p.reg.order_count, 2u) << p.messages;
    const AstExpr *written = tr_all(p.module(0))->init;
    fill_program_languages(&p.reg);
    // Compares pointers: without any codes the const keeps its very literal, not an equal copy.
    EXPECT_EQ(tr_all(p.module(0))->init, written);
    // The first codes met are kept, not the first in order: k299 down to k044, then a
    // duplicate that must not count once the set is full.
    std::vector<std::string> codes;
    // Padding to three digits makes text order match number order, as in k007 before k044.
    for (int i = 299; i >= 0; i--) codes.push_back("k" + std::string(i < 100 ? "0" : "") + std::string(i < 10 ? "0" : "") + std::to_string(i));
    codes.push_back("k299");
    p.languages(p.module(0), codes);
    fill_program_languages(&p.reg);
    std::vector<std::string> kept = elements(tr_all(p.module(0))->init);
    ASSERT_EQ(kept.size(), size_t(kMaxProgramLanguages));
    // The 256 codes from k299 down to k044 fill the set. Sorting before cutting would have kept
    // k000 to k255 instead.
    EXPECT_EQ(kept.front(), "k044");
    EXPECT_EQ(kept.back(), "k299");
}

TEST(ProgramLanguages, TheFilledConstIsWhatTheProgramReads) {
    Program p;
    ASSERT_FALSE(p.dir.path.empty());
    // One empty string, so a const left as written would make main return 1 * 10 + 0 = 10, well
    // apart from the filled result.
    ASSERT_TRUE(p.write("langs.vesk", "pub const __tr_all: []const []const u8 = [\"\"];\n"
                                      "pub fn count() -> i32 { return __tr_all.len as i32; }\n"
                                      "pub fn first_len() -> i32 { return __tr_all[0].len as i32; }\n"));
    // Packs both facts into one exit value: the count in the tens, the first code's length in the
    // ones.
    std::string root_text = "import langs from \"./langs\";\nfn main() -> i32 { return langs.count() * 10 + langs.first_len(); }\n";
    std::string path = p.dir / "main.vesk";
    // The root's text is never written to disk; its path only places it in the scratch directory,
    // where "./langs" is found.
    SourceText source{path.c_str(), root_text.c_str(), root_text.size()};
    AstModule *root = vesk_read_module(p.arena, &source, nullptr, &Program::collect, &p);
    ASSERT_NE(root, nullptr) << p.messages;
    // The codes go on the root's tree while the const is in langs, so the compile has to carry
    // them from one module to another before lowering.
    p.languages(root, {"fi", "en_GB", "de"});
    TacModule *m = vesk_compile_modules_with_ast(p.arena, root, path.c_str(), nullptr, 0, &Program::collect, &p);
    ASSERT_NE(m, nullptr) << p.messages;
    // de, en_GB, fi: three codes, the first two bytes long.
    EXPECT_EQ(vesk_vm_run(m), 32);
}

}  // namespace
