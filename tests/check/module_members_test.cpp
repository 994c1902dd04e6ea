// Members of imported modules: a pub function of the module is a value, anything else the
// module has but does not make pub is refused, and a name it does not have gets a suggestion
// from its pub names only. The module registry that loads imports and copies their pub
// declarations in comes with the whole-program build; here a module is read on its own and
// handed to the importer's import by hand, with its pub function copied in as a stub.
#include "check/check_fixture.h"
#include "front/ast_make.h"

namespace {

struct ModuleMembers : CheckFixture {
    // The importer's diagnostics after checking it with `lib` standing for the module's text.
    void check_with_lib(const std::string &lib_src, const std::string &src) {
        AstModule *lib = read(lib_src);
        ASSERT_NE(lib, nullptr) << all_diags();
        AstModule *m = read(src);
        ASSERT_NE(m, nullptr) << all_diags();
        ASSERT_NE(m->imports, nullptr);
        m->imports->module = lib;
        // The registry's copy of each pub plain function, under "lib." and its name.
        for (const AstFn *f = lib->functions; f; f = f->next) {
            if (!f->pub || f->receiver) continue;
            AstFn *copy = vesk_arena_new<AstFn>(arena);
            ASSERT_NE(copy, nullptr);
            *copy = *f;
            std::string name = "lib." + std::string(f->name, f->name_len);
            copy->name = ast_text_copy(arena, name.data(), u32(name.size()));
            copy->name_len = u32(name.size());
            copy->body = nullptr;
            copy->extern_stub = 1;
            // What its signature exposes was judged with the module that declares it.
            copy->pub = 0;
            copy->next = m->functions;
            m->functions = copy;
        }
        diags.clear();
        result = vesk_typecheck(arena, m, collect_read_diag, &diags);
    }
    int result = -1;
};

const char *const kLib =
    "pub fn draw(n: i32) -> i32 { return n; }\n"
    "fn hidden() { }\n"
    "pub struct Widget { x: i32; }\n"
    "pub fn Widget.paint(self) { }\n"
    "fn secret_helper() { }\n";

TEST_F(ModuleMembers, PubFunctionsAreValuesAndTheRestIsRefused) {
    check_with_lib(kLib,
                   "import lib from \"lib\";\n"
                   "fn f() -> i32 {\n"
                   "    let a = lib.draw(1);\n"
                   "    let g = lib.draw;\n"
                   "    lib.hidden();\n"
                   "    lib.drw(2);\n"
                   "    lib.paint();\n"
                   "    lib.secret_helpr();\n"
                   "    let n = lib.nothing_like_it;\n"
                   "    return a;\n"
                   "}\n");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(count_of("5:9 'hidden' is not pub in module 'lib': another module can use only its pub declarations"), 1u)
        << all_diags();
    EXPECT_EQ(count_of("6:9 module 'lib' has no 'drw'"), 1u) << all_diags();
    EXPECT_EQ(count_of("7:9 module 'lib' has no 'paint'"), 1u) << all_diags();
    // A name close to one the module does not make pub gets no suggestion of it.
    EXPECT_EQ(count_of("8:9 module 'lib' has no 'secret_helpr'"), 1u) << all_diags();
    EXPECT_EQ(count_of("9:17 module 'lib' has no 'nothing_like_it'"), 1u) << all_diags();
    EXPECT_EQ(diags.size(), 5u) << all_diags();
}

TEST_F(ModuleMembers, SuggestionsComeFromPubNames) {
    // The hints travel beside the message: gathered here through a DiagFn of its own.
    struct Hints {
        std::vector<std::string> lines;
    } hints;
    AstModule *lib = read(kLib);
    ASSERT_NE(lib, nullptr);
    AstModule *m = read("import lib from \"lib\";\nfn f() { lib.drw(2); lib.paint(); lib.secret_helpr(); }\n");
    ASSERT_NE(m, nullptr);
    m->imports->module = lib;
    auto collect = [](const Diag *d, void *user) {
        static_cast<Hints *>(user)->lines.push_back(std::string(d->message) + " | " + (d->hint ? d->hint : ""));
    };
    EXPECT_EQ(vesk_typecheck(arena, m, collect, &hints), 0);
    ASSERT_EQ(hints.lines.size(), 3u);
    EXPECT_EQ(hints.lines[0], "module 'lib' has no 'drw' | did you mean 'draw'?");
    EXPECT_EQ(hints.lines[1],
              "module 'lib' has no 'paint' | 'paint' is a method of 'lib.Widget': call it on a value, `x.paint(...)`");
    EXPECT_EQ(hints.lines[2], "module 'lib' has no 'secret_helpr' | ");
}

}  // namespace
