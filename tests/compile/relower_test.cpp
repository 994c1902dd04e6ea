// A compile that lowers every module twice: the second check and lowering of a module, against
// the same dispatch table, write the same TAC as the first; a second pass that fails fails the
// compile.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../scratch.h"
#include "compile/compile.h"
#include "compile/registry.h"
#include "front/read_file.h"
#include "tac/listing.h"

namespace {

void write(const std::string &path, const char *text) {
    FILE *f = vesk_fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs(text, f);
    std::fclose(f);
}

// The lossless TAC text of a module, through a scratch file.
std::string tac_text(const ScratchDir &dir, const TacModule *m) {
    std::string path = dir / "tac.txt";
    FILE *f = vesk_fopen(path.c_str(), "wb");
    if (!f) return "(cannot write)";
    tac_dump_module_full(m, f);
    std::fclose(f);
    u64 len = 0;
    char *bytes = read_module_file(path.c_str(), &len);
    std::string text = bytes ? std::string(bytes, len) : "(cannot read)";
    std::free(bytes);
    vesk_remove(path.c_str());
    return text;
}

struct Relowered {
    std::string path;
    std::string first, second;
    bool distinct;  // two lowerings, not one handed over twice
};

struct Program {
    ScratchDir dir;
    Arena *arena = vesk_arena_create(16ull << 20);
    std::string messages;
    std::vector<Relowered> seen;
    // Run inside the callback after the module of this path was handed over (null: nothing).
    const char *sabotage_after = nullptr;
    AstModule *sabotage_target = nullptr;

    ~Program() { vesk_arena_destroy(arena); }
    static void collect(const Diag *d, void *user) { static_cast<Program *>(user)->messages += std::string(d->message) + "\n"; }
    static void relowered(void *user, const char *path, TacModule *first, TacModule *second) {
        auto *p = static_cast<Program *>(user);
        p->seen.push_back({path, tac_text(p->dir, first), tac_text(p->dir, second), first != second});
        if (p->sabotage_after && std::strstr(path, p->sabotage_after) && p->sabotage_target) {
            // The root's next check meets a call of a function nobody declares.
            for (AstFn *f = p->sabotage_target->functions; f; f = f->next)
                if (f->ret && f->ret->kind == TYPE_PRIM) {
                    f->ret->kind = TYPE_NAMED;
                    f->ret->named.name = "Nowhere";
                    f->ret->named.name_len = 7;
                    break;
                }
        }
    }
    TacModule *compile() {
        std::string root = dir / "main.vesk";
        return vesk_compile_relower(arena, root.c_str(), nullptr, 0, &Program::relowered, this, &Program::collect, this);
    }
};

const char kGeo[] =
    "pub struct Point { x: i32, y: i32 }\n"
    "struct Size { w: i32, h: i32 }\n"
    "pub struct Rect { at: Point, size: Size }\n"
    "pub enum Kind : u8 { round; square; }\n"
    "pub fn Point.sum(self) -> i32 { return self.x + self.y; }\n"
    "pub const UNIT: Rect = Rect { at: Point { x: 1, y: 2 }, size: Size { w: 3, h: 4 } };\n"
    "pub fn area(r: Rect) -> i32 { return r.size.w * r.size.h; }\n";

const char kShapes[] =
    "import geo from \"./geo\";\n"
    "pub fn weigh(k: geo.Kind, n: i32) -> i32 {\n"
    "    var total: i32 = 0;\n"
    "    var i: i32 = 0;\n"
    "    while (i < n) { total = total + geo.area(geo.UNIT) + i; i = i + 1; }\n"
    "    if (k == geo.Kind.square) { return total * 2; }\n"
    "    return total;\n"
    "}\n";

const char kMain[] =
    "import geo from \"./geo\";\n"
    "import shapes from \"./shapes\";\n"
    "fn main() -> i32 {\n"
    "    let p = geo.Point { x: 2, y: 5 };\n"
    "    return shapes.weigh(geo.Kind.square, 3) + p.sum();\n"
    "}\n";

TEST(Relower, EveryModuleOfAProgramLowersToTheSameTacTwice) {
    Program p;
    ASSERT_FALSE(p.dir.path.empty());
    write(p.dir / "geo.vesk", kGeo);
    write(p.dir / "shapes.vesk", kShapes);
    write(p.dir / "main.vesk", kMain);
    TacModule *m = p.compile();
    ASSERT_NE(m, nullptr) << p.messages;
    // In dependency order, the root last, each module once.
    ASSERT_EQ(p.seen.size(), 3u) << p.messages;
    EXPECT_NE(p.seen[0].path.find("geo.vesk"), std::string::npos);
    EXPECT_NE(p.seen[1].path.find("shapes.vesk"), std::string::npos);
    EXPECT_NE(p.seen[2].path.find("main.vesk"), std::string::npos);
    for (const Relowered &r : p.seen) {
        EXPECT_TRUE(r.distinct) << r.path;
        EXPECT_NE(r.first.find("fn "), std::string::npos) << r.path << ": " << r.first;
        EXPECT_EQ(r.first, r.second) << r.path;
    }
}

TEST(Relower, AProgramOfOneModuleIsLoweredTwiceToo) {
    Program p;
    ASSERT_FALSE(p.dir.path.empty());
    write(p.dir / "main.vesk", "struct P { a: i32 }\nfn main() -> i32 { let p = P { a: 4 }; return p.a * 2; }\n");
    TacModule *m = p.compile();
    ASSERT_NE(m, nullptr) << p.messages;
    ASSERT_EQ(p.seen.size(), 1u);
    EXPECT_TRUE(p.seen[0].distinct);
    EXPECT_EQ(p.seen[0].first, p.seen[0].second);
    EXPECT_EQ(m->root_fn_offset, 0u);
    EXPECT_EQ(m->root_fn_count, m->fns_count);
}

TEST(Relower, ASecondPassThatFailsFailsTheCompile) {
    Program p;
    ASSERT_FALSE(p.dir.path.empty());
    write(p.dir / "geo.vesk", kGeo);
    write(p.dir / "shapes.vesk", kShapes);
    write(p.dir / "main.vesk", kMain);
    // Parse the root ahead so the callback can reach its tree: after geo's second lowering the
    // root's main is made to return a type that does not exist.
    std::string root = p.dir / "main.vesk";
    u64 len = 0;
    char *text = read_module_file(root.c_str(), &len);
    ASSERT_NE(text, nullptr);
    SourceText source{root.c_str(), text, len};
    AstModule *tree = vesk_read_module(p.arena, &source, nullptr, &Program::collect, &p);
    ASSERT_NE(tree, nullptr) << p.messages;
    p.sabotage_after = "geo.vesk";
    p.sabotage_target = tree;
    ModuleRegistry reg;
    ASSERT_TRUE(vesk_registry_init(&reg, p.arena, tree, root.c_str(), nullptr, 0, &Program::collect, &p));
    reg.relower = &Program::relowered;
    reg.relower_user = &p;
    TacModule *m = compile_registry(&reg);
    std::free(text);
    EXPECT_EQ(m, nullptr);
    EXPECT_NE(p.messages.find("Nowhere"), std::string::npos) << p.messages;
    // The compile stopped at the root: geo and shapes were handed over, the root was not.
    EXPECT_EQ(p.seen.size(), 2u);
}

}  // namespace
