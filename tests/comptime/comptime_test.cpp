#include "comptime/comptime.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "compile/compile.h"
#include "comptime/settings.h"
#include "front/arena.h"
#include "front/ast_dump.h"
#include "front/parser.h"
#include "front/scanner.h"
#include "scratch.h"

namespace {

struct Collected {
    std::string text;  // every diagnostic, "<severity>: <message>" per line
};

void collect(const Diag *d, void *user) {
    auto *c = static_cast<Collected *>(user);
    c->text += d->severity == DIAG_ERROR ? "error: " : d->severity == DIAG_WARNING ? "warning: " : "note: ";
    c->text += d->message;
    c->text += "\n";
}

struct Evaluated {
    i32 result = -1;
    std::string diags;
    std::string consts;  // name = literal, one per line
};

// Parses the text as a module at the path and runs its compile-time work.
Evaluated evaluate(const char *text, const char *path = "t.vesk") {
    Evaluated out;
    Arena *arena = vesk_arena_create(1 << 20);
    Scanner *sc = vesk_scanner_create(arena, text, std::strlen(text), path);
    Collected c;
    AstModule *m = vesk_parse(arena, sc, collect, &c);
    if (!m) {
        out.diags = c.text;
        vesk_arena_destroy(arena);
        return out;
    }
    out.result = vesk_comptime_exec(arena, m, collect, &c);
    out.diags = c.text;
    for (const AstConst *k = m->consts; k; k = k->next) {
        // A temporary file rather than a memory stream, which the Windows C library lacks.
        std::string dump;
        if (FILE *f = std::tmpfile()) {
            vesk_ast_dump_expr(k->init, f, 0);
            std::rewind(f);
            char chunk[512];
            for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, f)) > 0;) dump.append(chunk, got);
            std::fclose(f);
        }
        out.consts += std::string(k->name, k->name_len) + " = " + dump;
        if (!dump.empty() && dump.back() != '\n') out.consts += "\n";
    }
    vesk_arena_destroy(arena);
    return out;
}

TEST(Comptime, ConstsBecomeLiteralsOfTheirTypes) {
    Evaluated e = evaluate(
        "struct P { x: i32; y: i32; }\n"
        "enum Color { Red; Green = 5; Blue; }\n"
        "fn mk(a: i32) -> P { return P { x: a, y: a * 2 }; }\n"
        "fn pick() -> Color { return Color.Blue; }\n"
        "fn opt(n: i64) -> ?i32 { if (n > 0) { return 5; } return null; }\n"
        "fn wide() -> u16 { return 65535; }\n"
        "fn neg() -> i16 { return -1; }\n"
        "@vesk const A = mk(3);\n"
        "@vesk const C: Color = pick();\n"
        "@vesk const SOME: ?i32 = opt(1);\n"
        "@vesk const NONE: ?i32 = opt(0);\n"
        "@vesk const W: u16 = wide();\n"
        "@vesk const N: i16 = neg();\n"
        "const PLAIN = 4;\n");
    EXPECT_EQ(e.result, 0) << e.diags;
    EXPECT_EQ(e.diags, "");
    EXPECT_NE(e.consts.find("A = P { x: 3, y: 6 }"), std::string::npos) << e.consts;
    EXPECT_NE(e.consts.find("C = Color.Blue"), std::string::npos) << e.consts;
    EXPECT_NE(e.consts.find("SOME = 5"), std::string::npos) << e.consts;
    EXPECT_NE(e.consts.find("NONE = null"), std::string::npos) << e.consts;
    EXPECT_NE(e.consts.find("W = 65535"), std::string::npos) << e.consts;
    EXPECT_NE(e.consts.find("N = -1"), std::string::npos) << e.consts;
    EXPECT_NE(e.consts.find("PLAIN = 4"), std::string::npos) << e.consts;
}

TEST(Comptime, ConstRunsWhenItsInitializerHoldsACall) {
    AstExpr lit{};
    lit.kind = EXPR_INT;
    AstConst plain{};
    plain.init = &lit;
    plain.comptime = 1;
    EXPECT_FALSE(vesk_ct_const_runs(&plain)) << "a literal has nothing left to compute";
    Evaluated e = evaluate("fn f() -> i64 { return 41; }\nconst X = 1 + f();\n");
    EXPECT_EQ(e.result, 0) << e.diags;
    EXPECT_NE(e.consts.find("X = 42"), std::string::npos) << e.consts;
}

TEST(Comptime, FuelIsPerThreadAndZeroRestoresTheDefault) {
    vesk_comptime_set_fuel(5000);
    EXPECT_EQ(vesk_comptime_fuel(), 5000);
    i64 other = 0;
    std::thread([&] { other = vesk_comptime_fuel(); }).join();
    EXPECT_EQ(other, kCtDefaultFuel);
    vesk_comptime_set_fuel(0);
    EXPECT_EQ(vesk_comptime_fuel(), kCtDefaultFuel);
}

struct Printed {
    std::string text;
    u32 calls = 0;
};

void printed(void *user, const char *text, u32 len) {
    auto *p = static_cast<Printed *>(user);
    p->text.append(text, len);
    p->calls++;
}

TEST(Comptime, OutputCallbackGetsLongTextInOneCall) {
    Printed p;
    vesk_comptime_set_output(printed, &p);
    std::string big(600, 'x');
    vesk_ct_out(big.data(), u32(big.size()));
    vesk_comptime_set_output(nullptr, &p);
    EXPECT_EQ(p.calls, 1u);
    EXPECT_EQ(p.text, big);
}

// Two compiles on two threads, each with its own fuel and its own output: neither sees the
// other's settings or tables.
TEST(Comptime, TwoThreadsCompileApart) {
    const char *looping = "@vesk { @println(\"start\"); var n: i64 = 0; while (true) { n = n + 1; } }\n";
    std::string diags[2];
    Printed out[2];
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; i++) {
        threads.emplace_back([&, i] {
            vesk_comptime_set_fuel(i == 0 ? 3000 : 7000);
            vesk_comptime_set_output(printed, &out[i]);
            for (int round = 0; round < 3; round++) diags[i] += evaluate(looping).diags;
            vesk_comptime_set_output(nullptr, nullptr);
        });
    }
    for (auto &t : threads) t.join();
    const char *fuel[2] = {"(3000 operations)", "(7000 operations)"};
    for (int i = 0; i < 2; i++) {
        EXPECT_NE(diags[i].find(fuel[i]), std::string::npos) << diags[i];
        EXPECT_EQ(diags[i].find(fuel[1 - i]), std::string::npos) << diags[i];
        EXPECT_EQ(out[i].text, "start\nstart\nstart\n");
    }
}

void write_file(const std::string &path, const char *text) {
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f) << path;
    std::fputs(text, f);
    std::fclose(f);
}

// Two whole-program compiles on two threads, each merging a generator of an imported module
// (which reflects on its own struct) into the image of the root's compile-time code.
TEST(Comptime, TwoThreadsMergeGeneratorsApart) {
    ScratchDir dir;
    ASSERT_FALSE(dir.path.empty());
    ASSERT_TRUE(vesk_mkdir((dir.path + "/lib").c_str()));
    write_file(dir.path + "/lib/gen.vesk",
               "pub struct Item { a: u8; b: i64; c: i32; }\n"
               "pub @vesk fn describe() -> string { let t = @typeof(Item); return t.name; }\n"
               "pub @vesk fn offset_c() -> i64 { return @typeof(Item).fields[2].offset; }\n"
               "pub @vesk fn times(n: i64) -> i64 { return n * @sizeof(Item); }\n");
    write_file(dir.path + "/main.vesk",
               "import g from \"lib/gen\";\n"
               "@vesk const N: i64 = g.times(2);\n"
               "@vesk { @println(g.describe(), \" \", g.offset_c(), \" \", N); }\n"
               "fn main() -> i32 { return 0; }\n");
    std::string root = dir.path + "/main.vesk";
    std::string diags[2];
    Printed out[2];
    bool compiled[2] = {true, true};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; i++) {
        threads.emplace_back([&, i] {
            vesk_comptime_set_output(printed, &out[i]);
            for (int round = 0; round < 5; round++) {
                Arena *arena = vesk_arena_create(1 << 20);
                Collected c;
                compiled[i] = vesk_compile_modules(arena, root.c_str(), nullptr, 0, collect, &c) != nullptr && compiled[i];
                diags[i] += c.text;
                vesk_arena_destroy(arena);
            }
            vesk_comptime_set_output(nullptr, nullptr);
        });
    }
    for (auto &t : threads) t.join();
    std::string want;
    for (int round = 0; round < 5; round++) want += "Item 16 48\n";
    for (int i = 0; i < 2; i++) {
        EXPECT_TRUE(compiled[i]);
        EXPECT_EQ(diags[i], "");
        EXPECT_EQ(out[i].text, want);
    }
}

// An image merges the compile-time programs of the modules its code calls into, and no other:
// code calling only its own module's functions merges nothing, and a dependency's program
// holds what the call reaches, not the module's other functions.
TEST(ComptimeMerge, ImageMergesOnlyTheModulesItsCodeCalls) {
    ScratchDir dir;
    ASSERT_FALSE(dir.path.empty());
    ASSERT_TRUE(vesk_mkdir((dir.path + "/lib").c_str()));
    std::string lib = "pub @vesk fn make(n: i64) -> i64 { return n * 2; }\npub fn cube(n: i64) -> i64 { return n * n * n; }\n";
    for (int i = 0; i < 200; i++) lib += "pub fn other" + std::to_string(i) + "(n: i64) -> i64 { return n + " + std::to_string(i) + "; }\n";
    write_file(dir.path + "/lib/gen.vesk", lib.c_str());
    struct Case {
        const char *main;
        u32 modules;
    } cases[] = {
        {"import g from \"lib/gen\";\nfn own(n: i64) -> i64 { return n + 1; }\n@vesk const K: i64 = own(2);\nfn main() -> i32 { return g.cube(2); }\n", 1},
        {"import g from \"lib/gen\";\n@vesk const K: i64 = g.make(2);\nfn main() -> i32 { return 0; }\n", 2},
        {"import g from \"lib/gen\";\nconst K = g.cube(2);\nfn main() -> i32 { return 0; }\n", 2},
    };
    for (const Case &c : cases) {
        write_file(dir.path + "/main.vesk", c.main);
        Arena *arena = vesk_arena_create(1 << 20);
        Collected diags;
        std::string root = dir.path + "/main.vesk";
        EXPECT_NE(vesk_compile_modules(arena, root.c_str(), nullptr, 0, collect, &diags), nullptr) << diags.text;
        CtImageStats s = vesk_ct_last_image_stats();
        EXPECT_EQ(s.modules, c.modules) << c.main;
        // Of the module's 202 functions, only the one called keeps its body.
        if (c.modules == 2) {
            EXPECT_EQ(s.dep_emptied, 201u) << c.main;
            EXPECT_LT(s.dep_bodies, 40u) << c.main;
        }
        vesk_arena_destroy(arena);
    }
}

AstModule *parse_at(Arena *arena, const char *text, const char *path) {
    Scanner *sc = vesk_scanner_create(arena, text, std::strlen(text), path);
    return sc ? vesk_parse(arena, sc, nullptr, nullptr) : nullptr;
}

// A type a generator's module names through its own import, which the caller neither imports
// nor holds a copy of: a bare module path gains the caller a generated import "<path>@gen"
// under which the type's row is named (once); a relative path cannot be named.
TEST(ComptimeTypes, TypeOfAGeneratorsImportIsNamedThroughAGeneratedImport) {
    Arena *arena = vesk_arena_create(1 << 20);
    AstModule *colors = parse_at(arena, "pub struct Rgb { r: u8; g: u8; b: u8; pad: i32; }\n", "colors.vesk");
    AstModule *gen = parse_at(arena, "import colors from \"colors\";\nimport near from \"./near\";\n", "gen.vesk");
    AstModule *near = parse_at(arena, "pub struct Rgb { v: i64; }\n", "near.vesk");
    AstModule *main = parse_at(arena, "import g from \"gen\";\n", "main.vesk");
    ASSERT_TRUE(colors && gen && near && main);
    gen->imports->module = colors;
    gen->imports->next->module = near;
    main->imports->module = gen;
    Collected c;
    CtExec x{};
    x.arena = arena;
    x.module = main;
    x.diag = collect;
    x.diag_user = &c;
    build_type_registry(&x);
    TypeRef t{};
    t.kind = TYPE_NAMED;
    t.named.name = "colors.Rgb";
    t.named.name_len = 10;
    i64 row = vesk_ct_type_ref(&x, gen, "g", 1, &t, true);
    ASSERT_GE(row, 0) << c.text;
    EXPECT_EQ(std::string(x.types[row].qual, x.types[row].qual_len), "colors@gen");
    EXPECT_EQ(vesk_ct_sizeof(&x, row), 8u);
    EXPECT_EQ(vesk_ct_type_ref(&x, gen, "g", 1, &t, true), row);
    u32 generated = 0;
    for (const AstImport *im = main->imports; im; im = im->next)
        if (im->origin == IMPORT_GENERATED) {
            generated++;
            EXPECT_EQ(std::string(im->local, im->local_len), "colors@gen");
            EXPECT_EQ(im->module, colors);
        }
    EXPECT_EQ(generated, 1u);
    t.named.name = "near.Rgb";
    t.named.name_len = 8;
    EXPECT_EQ(vesk_ct_type_ref(&x, gen, "g", 1, &t, true), -1);
    EXPECT_NE(c.text.find("error: type 'near.Rgb' comes from a relative import of the generator's module, which the call "
                          "site cannot name"),
              std::string::npos)
        << c.text;
    vesk_arena_destroy(arena);
}

// @embed reads only what the module brought: files of its directory tree or of an include
// directory the host names, never an absolute path, only regular files of at most 16 MiB.
TEST(Comptime, EmbedStaysInTheModulesTree) {
    ScratchDir dir;
    ASSERT_FALSE(dir.path.empty());
    std::string src = dir.path + "/src";
    std::string inc = dir.path + "/inc";
    ASSERT_TRUE(vesk_mkdir(src.c_str()) && vesk_mkdir(inc.c_str()) && vesk_mkdir((src + "/sub").c_str()));
    for (const char *name : {"/src/in.txt", "/inc/lib.txt", "/out.txt", "/src/LICENSE", "/inc/LICENSE", "/LICENSE"}) {
        FILE *f = std::fopen((dir.path + name).c_str(), "wb");
        ASSERT_TRUE(f);
        std::fputs("data", f);
        std::fclose(f);
    }
    // The largest file an @embed reads, and one byte more: sparse, so they cost no writing.
    for (const char *name : {"/src/max.bin", "/src/over.bin"}) {
        FILE *f = std::fopen((dir.path + name).c_str(), "wb");
        ASSERT_TRUE(f);
        long last = 16777216 - 1 + (std::strcmp(name, "/src/over.bin") == 0);
        ASSERT_EQ(std::fseek(f, last, SEEK_SET), 0);
        std::fputc('x', f);
        std::fclose(f);
    }
    std::string path = src + "/main.vesk";
    const char *dirs[] = {inc.c_str()};
    ComptimeHost host{};
    host.embed_dirs = dirs;
    host.embed_dir_count = 1;
    struct Case {
        std::string embed;
        bool with_host;
        const char *error;  // the start of the one error, or null for none
    } cases[] = {
        {"./in.txt", false, nullptr},
        {"./sub/../in.txt", false, nullptr},
        {"../inc/lib.txt", true, nullptr},
        {"./max.bin", false, nullptr},
        {"../inc/lib.txt", false, "error: @embed: '../inc/lib.txt' lies outside the module's directory tree\n"},
        {"../out.txt", true, "error: @embed: '../out.txt' lies outside the module's directory tree\n"},
        {inc + "/lib.txt", true, "error: @embed: '"},
        {dir.path + "/src/in.txt", false, "error: @embed: '"},
        {"./sub", false, "error: './sub' is not a regular file\n"},
        {"./over.bin", false, "error: @embed: file too large (max 16MB)\n"},
        {"./missing.txt", false, "error: @embed: cannot open file\n"},
    };
    for (const Case &c : cases) {
        // A Windows path's backslashes are escapes in a string literal: written doubled.
        std::string literal;
        for (char ch : c.embed) literal += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
        std::string text = "@vesk const D = @embed(\"" + literal + "\", notice: null);\n";
        if (c.with_host) vesk_comptime_set_host(&host);
        Evaluated e = evaluate(text.c_str(), path.c_str());
        vesk_comptime_set_host(nullptr);
        if (!c.error) {
            EXPECT_EQ(e.result, 0) << c.embed << ": " << e.diags;
            continue;
        }
        EXPECT_NE(e.result, 0) << c.embed;
        EXPECT_EQ(e.diags.find(c.error), 0u) << c.embed << ": " << e.diags;
        EXPECT_EQ(e.diags.find("error:", 1), std::string::npos) << c.embed << ": " << e.diags;
    }
    // An absolute path says so.
    Evaluated e = evaluate(("@vesk const D = @embed(\"" + std::string("/etc/passwd") + "\");\n").c_str(), path.c_str());
    EXPECT_EQ(e.diags.find("error: @embed: '/etc/passwd' is an absolute path: name it relative to the module (\"./\" is its "
                           "directory)\n"),
              0u)
        << e.diags;
}

TEST(Comptime, PopRestoresTheOuterHost) {
    ComptimeHost outer{}, inner{};
    vesk_comptime_set_host(&outer);
    ASSERT_TRUE(vesk_comptime_push_host(&inner));
    EXPECT_EQ(vesk_comptime_host(), &inner);
    vesk_comptime_pop_host();
    EXPECT_EQ(vesk_comptime_host(), &outer);
    vesk_comptime_pop_host();  // an empty stack: nothing happens
    EXPECT_EQ(vesk_comptime_host(), &outer);
    vesk_comptime_set_host(nullptr);
}

}  // namespace

namespace {

// An extern of another module's library (the stub the whole-program compile puts in its
// importer) is refused by the call gate, and the machine never loads the library: its
// constructor leaves no mark.
TEST(Comptime, NoLibraryLoadsAtCompileTime) {
    ScratchDir dir;
    ASSERT_FALSE(dir.path.empty());
    std::string marker = dir.path + "/marker";
#if defined(_WIN32)
    _putenv_s("VESK_CT_MARKER", marker.c_str());
#else
    setenv("VESK_CT_MARKER", marker.c_str(), 1);
#endif
    const char *text = "fn marker_value() -> i64 { return 0; }\nfn f() -> i64 { return marker_value(); }\n@vesk const X = f();\n";
    Arena *arena = vesk_arena_create(1 << 20);
    Scanner *sc = vesk_scanner_create(arena, text, std::strlen(text), "t.vesk");
    Collected c;
    AstModule *m = vesk_parse(arena, sc, collect, &c);
    ASSERT_TRUE(m) << c.text;
    AstFn *stub = m->functions;
    stub->body = nullptr;
    stub->extern_ = 1;
    stub->extern_stub = 1;
    stub->link_lib = VESK_CT_MARKER_LIB;
    stub->link_lib_len = u32(std::strlen(VESK_CT_MARKER_LIB));
    EXPECT_EQ(vesk_comptime_exec(arena, m, collect, &c), -1);
    EXPECT_NE(c.text.find("error: compile-time code cannot call 'marker_value': its module is not part of the compile-time image\n"),
              std::string::npos)
        << c.text;
    EXPECT_FALSE(vesk_path_exists(marker.c_str()));
    vesk_arena_destroy(arena);
}

}  // namespace

// The image compiles only what its entries reach: beside a thousand runtime functions, a
// const that calls one helper lowers the helper alone.
TEST(ComptimeReach, ConstBesideAThousandFunctionsLowersWhatItReaches) {
    std::string text = "fn helper(n: i64) -> i64 { return n * 2; }\n@vesk const K: i64 = helper(21);\n";
    for (int i = 0; i < 1000; i++)
        text += "fn rt" + std::to_string(i) + "(a: i32) -> i32 { return rt" + std::to_string((i + 1) % 1000) + "(a + 1); }\n";
    text += "fn main() -> i32 { return rt0(1); }\n";
    Evaluated e = evaluate(text.c_str());
    EXPECT_EQ(e.result, 0) << e.diags;
    EXPECT_NE(e.consts.find("K = 42"), std::string::npos) << e.consts;
    CtImageStats s = vesk_ct_last_image_stats();
    EXPECT_EQ(s.emptied, 1001u);  // the thousand and main
    EXPECT_LT(s.bodies, 40u);     // the helper, the entry and the prelude's functions
}

// What a reached struct brings: its _copy and _drop functions and its reset and next methods;
// a function it does not name stays empty. A function reached through another is compiled too.
TEST(ComptimeReach, StructBringsItsHooksAndCallsAreFollowed) {
    const char *text =
        "struct S { a: i64; }\n"
        "fn S_copy(s: *S) -> S { return S { a: s.a }; }\n"
        "fn S_drop(s: *S) {}\n"
        "fn S.reset(*self) { (*self).a = 0; }\n"
        "fn S.other(*self) { (*self).a = 1; }\n"
        "fn inner(n: i64) -> i64 { return n + 1; }\n"
        "fn outer(n: i64) -> i64 { let s = S { a: n }; return inner(s.a); }\n"
        "fn unused() -> i64 { return 7; }\n"
        "@vesk const K: i64 = outer(1);\n"
        "fn main() -> i32 { return 0; }\n";
    Evaluated e = evaluate(text);
    EXPECT_EQ(e.result, 0) << e.diags;
    EXPECT_NE(e.consts.find("K = 2"), std::string::npos) << e.consts;
    EXPECT_EQ(vesk_ct_last_image_stats().emptied, 3u);  // other, unused, main
}

// Blocks of structs, components, threads and nested threads run in the driver's order, and a
// thread's blocks run once: the module evaluated again runs nothing of the thread.
TEST(ComptimeBlocks, StructComponentAndThreadBlocksRunInOrderOnce) {
    const char *text =
        "@profile(t1);\n"
        "struct P { x: i32; @vesk { @print(\"P1 \"); } y: i64; @vesk { @print(\"P2 \"); } }\n"
        "component Box { var w: i32 = 0; @vesk { @print(\"Box \"); } }\n"
        "thread Worker { var n: i32 = 0; @vesk { @print(\"Worker \"); } thread Inner { @vesk { @print(\"Inner \"); } } }\n"
        "@vesk { @print(\"module\"); }\n"
        "fn main() -> i32 { return 0; }\n";
    Arena *arena = vesk_arena_create(1 << 20);
    Scanner *sc = vesk_scanner_create(arena, text, std::strlen(text), "t.vesk");
    Collected c;
    AstModule *m = vesk_parse(arena, sc, collect, &c);
    ASSERT_NE(m, nullptr) << c.text;
    Printed p;
    vesk_comptime_set_output(printed, &p);
    EXPECT_EQ(vesk_comptime_exec(arena, m, collect, &c), 0) << c.text;
    EXPECT_EQ(p.text, "P1 P2 Box Worker Inner module");
    p.text.clear();
    EXPECT_EQ(vesk_comptime_exec(arena, m, collect, &c), 0) << c.text;
    vesk_comptime_set_output(nullptr, nullptr);
    EXPECT_EQ(p.text.find("Worker"), std::string::npos) << p.text;
    EXPECT_EQ(p.text.find("Inner"), std::string::npos) << p.text;
    vesk_arena_destroy(arena);
}

// A component whose blocks emit dispatches without calling a host module gets no glue and is
// not scriptable: only the host's own generators make a component a host may spawn. (The
// scriptable side is the embedding's objects host.)
TEST(ComptimeBlocks, DispatchesWithoutAHostCallMakeNoGlue) {
    const char *text =
        "component Box { var w: i32 = 0; @vesk { @emit @dispatch fn poke(n: i64) -> i64; } fn poke(n: i64) -> i64 { return n; } }\n"
        "fn main() -> i32 { return 0; }\n";
    Arena *arena = vesk_arena_create(1 << 20);
    Scanner *sc = vesk_scanner_create(arena, text, std::strlen(text), "t.vesk");
    Collected c;
    AstModule *m = vesk_parse(arena, sc, collect, &c);
    ASSERT_NE(m, nullptr) << c.text;
    EXPECT_EQ(vesk_comptime_exec(arena, m, collect, &c), 0) << c.text;
    ASSERT_NE(m->components, nullptr);
    EXPECT_EQ(m->components->dispatch_count, 1u);
    EXPECT_EQ(m->components->glue, 0);
    EXPECT_EQ(m->components->scriptable, 0);
    vesk_arena_destroy(arena);
}

// Reflection on two threads at once: type values, function handles and comptime match live in
// each thread's own registry and tables.
TEST(ComptimeReflection, TwoThreadsReflectApart) {
    const char *text =
        "struct P { a: u8; b: i64; }\n"
        "fn P.get(*const self) -> i64 { return (*self).b; }\n"
        "fn add(x: i32, y: i32) -> i32 { return x + y; }\n"
        "@vesk fn kind(T: type) -> string { var k = \"\"; comptime match (T) { P => { k = \"P\"; } _ => { k = \"?\"; } } return k; }\n"
        "@vesk {\n"
        "    let t = @typeof(P);\n"
        "    @print(t.name, \" \", @sizeof(P), \" \", t.fields[1].offset, \" \", t.methods[0].name, \" \", kind(P), kind(i32));\n"
        "    @println(\" \", @typeof(add).type, \" \", @typeof([3]P).name);\n"
        "}\n";
    Printed out[2];
    std::string diags[2];
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; i++) {
        threads.emplace_back([&, i] {
            vesk_comptime_set_output(printed, &out[i]);
            for (int round = 0; round < 20; round++) diags[i] += evaluate(text).diags;
            vesk_comptime_set_output(nullptr, nullptr);
        });
    }
    for (auto &t : threads) t.join();
    std::string want;
    for (int round = 0; round < 20; round++) want += "P 16 8 get P? fn(i32, i32) -> i32 arr3_P\n";
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(diags[i], "");
        EXPECT_EQ(out[i].text, want);
    }
}

// A runtime function passed to a compile-time function that only passes it on, never calling
// it, is left out of the image; one the callee calls is compiled. A recursive callee that passes
// the parameter to itself is answered while its own verdict is still being worked out.
TEST(ComptimeReach, FunctionPassedButNeverCalledIsLeftOut) {
    const char *never =
        "fn rt(n: i64) -> i64 { return n + 1; }\n"
        "@vesk fn keep(f: fn(i64) -> i64, n: i64) -> i64 { if (n == 0) { return 0; } return keep(f, n - 1) + 1; }\n"
        "@vesk fn pass(f: fn(i64) -> i64, n: i64) -> i64 { return keep(f, n); }\n"
        "@vesk const K: i64 = pass(rt, 3);\n";
    Evaluated e = evaluate(never);
    EXPECT_EQ(e.result, 0) << e.diags;
    EXPECT_NE(e.consts.find("K = 3"), std::string::npos) << e.consts;
    EXPECT_EQ(vesk_ct_last_image_stats().emptied, 1u);  // rt
    const char *called =
        "fn rt(n: i64) -> i64 { return n + 1; }\n"
        "fn other(n: i64) -> i64 { return n; }\n"
        "fn apply(f: fn(i64) -> i64, n: i64) -> i64 { return f(n); }\n"
        "@vesk const K: i64 = apply(rt, 3);\n";
    e = evaluate(called);
    EXPECT_EQ(e.result, 0) << e.diags;
    EXPECT_NE(e.consts.find("K = 4"), std::string::npos) << e.consts;
    EXPECT_EQ(vesk_ct_last_image_stats().emptied, 1u);  // other
}

// A verdict worked out while an outer one was still open is not kept when it leaned on it: b
// passes its function to a, which calls it, so a function passed to b is compiled although b's
// first verdict, made while a's was open, said "not called".
TEST(ComptimeReach, ProvisionalVerdictIsNotKept) {
    const char *text =
        "fn rt(n: i64) -> i64 { return n + 10; }\n"
        "fn rt2(n: i64) -> i64 { return n + 100; }\n"
        "@vesk fn a(f: fn(i64) -> i64, n: i64) -> i64 { if (n <= 0) { return 0; } let r = b(f, n - 1); return f(r); }\n"
        "@vesk fn b(f: fn(i64) -> i64, n: i64) -> i64 { return a(f, n); }\n"
        "@vesk const K1: i64 = a(rt, 1);\n"
        "@vesk const K2: i64 = b(rt2, 1);\n";
    Evaluated e = evaluate(text);
    EXPECT_EQ(e.result, 0) << e.diags;
    EXPECT_NE(e.consts.find("K1 = 10"), std::string::npos) << e.consts;
    EXPECT_NE(e.consts.find("K2 = 100"), std::string::npos) << e.consts;
}
