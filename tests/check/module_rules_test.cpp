// The module rules a fixture cannot reach in this build: shader stage signatures (a #shader
// region needs the gpu import, which needs the whole-program build), and the predicates the
// rules share: the targets guessed for platform libraries, what a union may hold, which types
// are plain data, hold raw pointers or slices, and which an async call can copy.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>

#include "check/attributes.h"
#include "check/check_fixture.h"
#include "check/resolve.h"
#include "check/shapes.h"
#include "front/src_paths.h"

namespace {

using ModuleRules = CheckFixture;

// The guess is made from the text of the name alone. Endings are tried against each other here:
// `x.dll.so` counts as win64, so `.dll` outranks a later `.so`, and `...` is the answer when a
// name fits no target.
TEST_F(ModuleRules, PlatformLibrariesGuessTheirTarget) {
    struct Case {
        const char *lib;
        const char *target;
    };
    // The near misses fix the edges of the rules. `.so` counts at the end or before another dot
    // (`libfoo.so.1`), but not inside a longer extension (`libfoo.sox`). A `lib` prefix with no
    // extension means linux for `libm`, yet macos for `libSystem` and `libobjc`. A bare name such
    // as `m` falls to win64, and so does `orv`, one letter short of the `orvo` that selects its
    // own target. A drive colon or a backslash also means win64, while a path with forward slashes
    // gets no guess.
    const Case cases[] = {
        {"user32", "win64"},        {"kernel32.dll", "win64"},    {"C:lib", "win64"},      {"a\\b", "win64"},
        {"x.dll.so", "win64"},      {"libfoo.so.1", "linux"},     {"libfoo.so", "linux"},  {"libfoo.sox", "..."},
        {"Cocoa.framework", "macos"}, {"libz.dylib", "macos"},    {"libSystem", "macos"},  {"libobjc", "macos"},
        {"gfx.svo", "orvo"},        {"orvo_gfx", "orvo"},         {"orvo", "orvo"},        {"orv", "win64"},
        {"libm", "linux"},
        {"lib.x", "..."},           {"/opt/thing", "..."},        {"", "win64"},           {"m", "win64"},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(platform_link_target(c.lib, u32(std::strlen(c.lib))), c.target) << c.lib;
}

// A block is a platform selection when its condition tests `@target`, whichever side of the `==`
// that stands on and however deep it sits under `!` and `&&`. An `if` over two ordinary strings is
// not one, and neither is a block with no `if`.
TEST_F(ModuleRules, TargetConditionsAndPlatformSelections) {
    AstModule *m = read(
        "@vesk { if (@target != \"linux\" && !(@target == \"macos\")) { @emit @link(\"a\"); } else { @emit @link(\"b\"); } }\n"
        "@vesk { if (\"win64\" == @target) { @emit struct S { x: i32; } } }\n"
        "@vesk { if (\"a\" == \"b\") { } }\n"
        "@vesk { var x = 1; }\n");
    ASSERT_NE(m, nullptr) << all_diags();
    // One answer per `@vesk` block, in source order; the walk below relies on the module's list
    // keeping that order.
    bool expected[] = {true, true, false, false};
    u32 i = 0;
    for (const AstVeskBlock *b = m->vesk_blocks; b; b = b->next, i++) {
        // Stops before `expected[i]` would read past the array, should the reader produce a fifth
        // block.
        ASSERT_LT(i, 4u);
        // A braced body is a block statement wrapped around the `if`, so its first inner statement
        // is passed on; a body of another kind goes in as it is.
        const AstStmt *body = b->body && b->body->kind == STMT_BLOCK ? b->body->block.stmts : b->body;
        EXPECT_EQ(platform_selection(body), expected[i]) << "block " << i;
    }
    // A list that ended early would leave the later answers untested without failing anything in
    // the loop.
    EXPECT_EQ(i, 4u);
}

// Blocks one and three are reported. Block three shows that a branch on something other than
// `@target` gives no cover, even when its condition is false. Block two is silent in both arms
// because the `if` tests `@target`. Block four is silent too, although the guess for `m` in the
// table above is win64: a bare name is not reported on the strength of that guess alone.
TEST_F(ModuleRules, LinksEmittedOutsideATargetBranch) {
    // The compile-time blocks are read, not run: what they emit is judged where it stands.
    TcContext *c = context(
        "@vesk { @emit @link(\"user32\"); }\n"
        "@vesk { if (@target == \"win64\") { @emit @link(\"user32\"); } else { @emit @link(\"libm.so\"); } }\n"
        "@vesk { if (1 == 2) { @emit @link(\"gdi32.dll\"); } }\n"
        "@vesk { @emit @link(\"m\"); }\n");
    ASSERT_NE(c->module, nullptr);
    // Drops whatever building the context reported, so the exact comparison below sees only what
    // the link check adds.
    diags.clear();
    check_platform_links(c);
    EXPECT_EQ(all_diags(),
              "1:9 'user32' is a platform library: link it inside `@vesk { if (@target == \"win64\") { @emit @link(\"user32\"); } }` "
              "and @emit the extern fns it binds there too; a @link emitted outside a @target branch in t1 or t2 is for a "
              "library every target has, named without an extension\n"
              "3:23 'gdi32.dll' is a platform library: link it inside `@vesk { if (@target == \"win64\") { @emit @link(\"gdi32.dll\"); } }` "
              "and @emit the extern fns it binds there too; a @link emitted outside a @target branch in t1 or t2 is for a "
              "library every target has, named without an extension");
}

// What an @any_thread function reaches, with the functions marked by hand: a real one enters
// the threads runtime, which needs its import.
struct Reach : CheckFixture {
    // Reads the source, marks the named functions, checks the module and returns its diagnostics
    // as one text, `(none)` when there are none. The diagnostics stay in the fixture until the
    // next call clears them, so a test can still count them afterwards.
    std::string reach(const std::string &src, std::initializer_list<const char *> any_thread) {
        AstModule *m = read(src);
        // An ASSERT macro returns without a value, which a function returning a string cannot do;
        // hence the EXPECT followed by a return of its own.
        EXPECT_NE(m, nullptr) << all_diags();
        if (!m) return "";
        // Has to happen before the check, which reads the mark. The lengths are compared first, so
        // `memcmp` never runs past the shorter name.
        for (AstFn *f = m->functions; f; f = f->next)
            for (const char *name : any_thread)
                if (f->name_len == std::strlen(name) && std::memcmp(f->name, name, f->name_len) == 0) f->any_thread = 1;
        diags.clear();
        vesk_typecheck(arena, m, collect_read_diag, &diags);
        return all_diags();
    }
};

// The main message stands at the marked function and the notes follow the path from it to the
// variable. A repeated call or use is noted once, at its first place: `mid() + mid()` gives only
// 6:25, and in the second case `count` is noted at 25 but not again at the end of the sum.
TEST_F(Reach, ModuleVariablesAnyThreadCodeReaches) {
    const char *vars = "var count: i32 = 0;\nvar total: i32 = 0;\nlet fixed: i32 = 1;\n";
    // Two calls down, with a note per call and per variable used.
    EXPECT_EQ(reach(std::string(vars) +
                        "fn leaf() -> i32 { return count + fixed; }\n"
                        "fn mid() -> i32 { return leaf(); }\n"
                        "fn cb() -> i32 { return mid() + mid(); }\n",
                    {"cb"}),
              "6:1 @any_thread function 'cb' reaches module variable 'count' through 'leaf': C may call it on any thread; "
              "reach state through `sync`, a module `let` or a @thread_local var\n"
              "6:25 'cb' calls 'mid'\n"
              "5:26 'mid' calls 'leaf'\n"
              "4:27 'leaf' uses module variable 'count'");
    // Its own use of two variables: the plural, and no call notes.
    EXPECT_EQ(reach(std::string(vars) + "fn cb() -> i32 { return count + total + count; }\n", {"cb"}),
              "4:1 @any_thread function 'cb' uses module variables 'count', 'total': C may call it on any thread; reach "
              "state through `sync`, a module `let` or a @thread_local var\n"
              "4:25 'cb' uses module variable 'count'\n"
              "4:33 'cb' uses module variable 'total'");
    // A thread_safe callee stops the search; a cycle ends; a let is no state.
    EXPECT_EQ(reach(std::string(vars) +
                        "@thread_safe fn guarded() -> i32 { return count; }\n"
                        "fn a() -> i32 { return b() + fixed; }\n"
                        "fn b() -> i32 { return a() + guarded(); }\n",
                    {"a"}),
              "(none)");
}

// The depth is the point of this test: a search with a fixed limit would miss the variable, and
// one that recursed per call would need thousands of stack frames.
TEST_F(Reach, ALongChainIsSearchedToItsEnd) {
    // Five thousand calls deep, past any fixed table, and the path's last 63 links are shown.
    std::string src = "var shared_value: i32 = 0;\n";
    // Functions `g0` to `g4999` each call the next one, which makes 5000 calls, and `g5000` reads
    // the variable.
    const int n = 5000;
    for (int i = 0; i < n; i++) src += "fn g" + std::to_string(i) + "() -> i32 { return g" + std::to_string(i + 1) + "(); }\n";
    src += "fn g" + std::to_string(n) + "() -> i32 { return shared_value; }\n";
    std::string out = reach(src, {"g0"});
    EXPECT_NE(out.find("@any_thread function 'g0' reaches module variable 'shared_value' through 'g5000'"), std::string::npos)
        << out.substr(0, 400);
    // Of the 5000 calls only the 63 nearest the variable are noted, from `g4937` calling `g4938`
    // to `g4999` calling `g5000`. The use of the variable has its own note, counted below.
    EXPECT_EQ(count_of("calls"), 63u);
    EXPECT_EQ(count_of("'g5000' uses module variable 'shared_value'"), 1u);
}

// Four questions are asked of the same types because their answers do not follow from one another:
// a type can be plain data and still hold a raw pointer, or hold a slice and still be copyable.
TEST_F(ModuleRules, TheShapesOfTypes) {
    TcContext *c = context(
        "struct Pair { a: i32; b: i32; }\n"
        "struct Empty { }\n"
        "struct Named { s: string; }\n"
        "struct Maybe { o: ?i32; }\n"
        "struct View { v: []u8; }\n"
        "struct Deep3 { p: *i32; }\n"
        "struct Deep2 { d: Deep3; }\n"
        "struct Deep1 { d: Deep2; }\n"
        "tagged Either { Ptr { p: *u8; } Num { n: i32; } }\n"
        "tagged Sliced { One { s: []i32; } }\n"
        "type Pairs = [4]Pair;\n"
        "type PtrSlice = []*u8;\n"
        "type Bytes = []u8;\n"
        "type Slices = [2][]u8;\n"
        "type MaybeSlice = ?[]u8;\n");
    ASSERT_NE(c->module, nullptr);
    // Builds the reference a written type name would give and resolves it, so aliases such as
    // `Pairs` reach the predicates as the type they stand for.
    auto type = [&](const char *name) {
        TypeRef t{};
        t.kind = TYPE_NAMED;
        t.named.name = name;
        t.named.name_len = u32(std::strlen(name));
        return resolve_type_ref(c, &t);
    };
    struct Case {
        const char *type;
        bool plain, raw_pointer, slice, copyable;
    };
    // `Deep1` is plain although its pointer, found two structs down, makes `raw_pointer` true.
    // `Named` is not plain, but its string does not count as a slice. For async copying the place
    // of a slice decides: alone (`Bytes`) or as a struct field (`View`) it can be copied, but
    // inside a tagged payload, an array or an optional (`Sliced`, `Slices`, `MaybeSlice`) it
    // cannot. A raw pointer is no obstacle, as `Either` shows.
    const Case cases[] = {
        {"Pair", true, false, false, true},        {"Pairs", true, false, false, true},
        {"Empty", true, false, false, true},       {"Named", false, false, false, true},
        {"Maybe", false, false, false, true},      {"View", false, false, true, true},
        {"Deep1", true, true, false, true},        {"Either", false, true, false, true},
        {"Sliced", false, false, true, false},     {"PtrSlice", false, true, true, true},
        {"Bytes", false, false, true, true},       {"Slices", false, false, true, false},
        {"MaybeSlice", false, false, true, false},
    };
    for (const Case &k : cases) {
        RType t = type(k.type);
        // A misspelt name in the table would resolve to the error type, and the four answers would
        // then say nothing about the type meant.
        ASSERT_NE(t.kind, u32(RT_ERROR)) << k.type << ": " << all_diags();
        EXPECT_EQ(plain_data(c, t, 0), k.plain) << k.type;
        EXPECT_EQ(holds_raw_pointer(c, t, 0), k.raw_pointer) << k.type;
        EXPECT_EQ(holds_slice(c, t, 0), k.slice) << k.type;
        EXPECT_EQ(async_copyable(c, &t, 0), k.copyable) << k.type;
    }
    // No type at all, as opposed to an error type, counts as copyable.
    EXPECT_TRUE(async_copyable(c, nullptr, 0));
}

// Members have to be plain all the way down. An array of bytes passes, while a struct is refused
// for one string field. `T` is refused for being tagged, though its only case carries no payload,
// and `OptSlices` shows that the element type of an array is looked into.
TEST_F(ModuleRules, WhatAUnionMayHold) {
    TcContext *c = context(
        "struct Plain { a: i32; b: f32; }\n"
        "struct Owns { s: string; }\n"
        "tagged T { A; }\n"
        "type Bytes = [4]u8;\n"
        "type OptSlices = [2]?[]u8;\n");
    ASSERT_NE(c->module, nullptr);
    auto type = [&](const char *name) {
        TypeRef t{};
        t.kind = TYPE_NAMED;
        t.named.name = name;
        t.named.name_len = u32(std::strlen(name));
        return resolve_type_ref(c, &t);
    };
    EXPECT_TRUE(union_member_ok(c, type("Plain"), 0));
    EXPECT_TRUE(union_member_ok(c, type("Bytes"), 0));
    EXPECT_FALSE(union_member_ok(c, type("Owns"), 0));
    EXPECT_FALSE(union_member_ok(c, type("T"), 0));
    EXPECT_FALSE(union_member_ok(c, type("OptSlices"), 0));
    EXPECT_FALSE(union_member_ok(c, rtype_of(RT_STRING), 0));
}

// Stage functions over the standard library's vector types: the structs of the text named Vec4,
// UVec4 and UVec3 are taken as gpu.vesk's.
struct Shaders : CheckFixture {
    std::string check_shaders(const std::string &body) {
        std::string src =
            "import gpu from \"gpu\";\n"
            "#shader\n"
            "struct Vec4 { x: f32; y: f32; z: f32; w: f32; }\n"
            "struct UVec4 { x: u32; y: u32; z: u32; w: u32; }\n"
            "struct UVec3 { x: u32; y: u32; z: u32; }\n"
            "struct Out { pos: Vec4; }\n"
            "struct Params { scale: f32; }\n"
            "struct MeshV { pos: Vec4; }\n" +
            body;
        AstModule *m = read(src);
        EXPECT_NE(m, nullptr) << all_diags();
        if (!m) return "";
        static const char kGpu[] = "lib/gpu.vesk";
        // Picks out `Vec4`, `UVec4` and `UVec3` by their first letters and moves their positions
        // into the gpu file, keeping line and column. A prelude or case struct of four letters or
        // more starting with V or U would be moved as well, unless its second letter is `n`.
        for (AstStruct *s = m->structs; s; s = s->next)
            if (s->name_len >= 4 && (s->name[0] == 'V' || s->name[0] == 'U') && s->name[1] != 'n')
                s->pos = vesk_src_pos(m->arena, kGpu, s->pos.line, s->pos.col);
        // The import has to be in the text for the `#shader` region to be read, but no module
        // stands behind it, so it goes before the check.
        m->imports = nullptr;
        // The shader descriptions are gpu.Shader constants, a type of the import left out here.
        AstConst **link = &m->consts;
        // `link` points at the pointer leading to the current constant, so the head of the list is
        // removed like any other entry. After a removal it stays put, which lets two neighbours
        // both go.
        while (*link) {
            if ((*link)->shader_of) *link = (*link)->next;
            else link = &(*link)->next;
        }
        diags.clear();
        vesk_typecheck(arena, m, collect_read_diag, &diags);
        return all_diags();
    }
};

// Whole texts are compared, so a case also proves that nothing else was reported. Messages about a
// parameter point at its type, after a word such as `uniform`: in the first case `Params` starts
// at column 17. Messages about the stage as a whole point at `fn`.
TEST_F(Shaders, StageSignatures) {
    struct Case {
        const char *src;
        const char *diags;
    };
    // Some cases hold more than one mistake. With three uniforms only the second is reported. The
    // mesh stage with a zero-length `primitives` and a second `vertices` gets a message for each
    // of those parameters, then one at `fn` for the pair it should have. The two `(none)` cases
    // are the accepted forms: a struct mixing `Vec4` and `UVec4` targets, and a plain `Vec4`
    // result beside a vertex stage.
    const Case cases[] = {
        {"fn h(p: uniform Params) -> f32 { return 1.0; }\n", "9:17 'p': `uniform` is a stage's parameter (a helper takes values)"},
        {"vertex fn vs(o: Out, a: uniform Params, b: uniform Params, c: uniform Params) -> Out { return o; }\n",
         "9:52 'b': a stage has one uniform struct; put its values in the first one's fields"},
        {"compute(64) fn cs(u: uniform f32) { }\n",
         "9:30 'u': a uniform is a struct (`u: uniform Params`): a f32 is one of its fields"},
        {"compute(64) fn cs(i: instance [4]f32) { }\n",
         "9:31 'i': `instance` is a vertex stage's: a stream advancing once per instance"},
        {"compute(64) fn cs(v: vertices *[4]MeshV) { }\n", "9:31 'v': `vertices` is a mesh stage's output"},
        {"compute(64) fn cs(p: payload *Params) { }\n",
         "9:30 'p': `payload` is a task stage's (written) or a mesh stage's (read)"},
        {"mesh(32) fn ms(v: vertices *[64]MeshV, t: primitives *[126]UVec3, p: payload *f32) { }\n",
         "9:78 'p': a payload is a struct the task stage writes: `p: payload *Visible`"},
        {"task(32) fn ts(u: UVec3, n: i32) -> UVec3 { return u; }\n",
         "9:29 'n': a task stage takes resources, a uniform and its payload, not a i32 value"},
        {"compute(64) fn cs(p: *f32) { }\n",
         "9:22 'p': a pointer parameter is one struct in a storage buffer; a *f32 has no binding of its own (`[]f32`, or a field of a struct)"},
        {"mesh(32) fn ms(v: vertices *[64]MeshV, t: primitives *[0]UVec3, w: vertices *[4]f32) { }\n",
         "9:54 't': a mesh stage's triangles are a pointer to an array of gpu.UVec3, as many as it writes at most: `t: primitives *[126]gpu.UVec3`\n"
         "9:77 'w': a mesh stage's vertices are a pointer to an array of its vertex struct, as many as it writes at most: `w: vertices *[64]MeshV`\n"
         "9:10 mesh fn ms: a mesh stage has one `vertices` and one `primitives` parameter (`v: vertices *[64]MeshV, t: primitives *[126]gpu.UVec3`)"},
        {"mesh(32) fn ms(v: vertices *[64]MeshV, t: primitives *[126]UVec3) -> i32 { return 0; }\n",
         "9:10 mesh fn ms: a mesh stage returns nothing: it writes its vertices and primitives"},
        {"pixel fn ps() { }\n",
         "9:7 pixel fn ps: a pixel fn's first parameter is the vertex shader's output struct, interpolated: `pixel fn ps(v: Out, ...)`"},
        {"pixel fn ps(v: uniform Out) { }\n",
         "9:7 pixel fn ps: a pixel fn's first parameter is the vertex shader's output struct, interpolated: `pixel fn ps(v: Out, ...)`"},
        {"pixel fn ps(v: Out) -> i32 { return 0; }\n",
         "9:7 pixel fn ps: a pixel stage returns its colour, a gpu.Vec4 (not i32; a gpu.UVec4 for an integer target, a struct of them for several targets, nothing for a depth-only pass)"},
        {"struct Two { a: Vec4; b: UVec4; }\npixel fn ps(v: Out, t: Two) -> Two { return t; }\n", "(none)"},
        {"pixel fn ps(v: Out, c: Vec4) -> Vec4 { return c; }\nvertex fn vs(o: Out) -> Out { return o; }\n", "(none)"},
        {"compute(64) fn cs() -> i32 { return 0; }\n",
         "9:13 compute fn cs: a compute stage returns nothing: it writes its results to storage buffers"},
        {"task(32) fn ts() { }\n",
         "9:10 task fn ts: a task stage returns the mesh workgroups it launches, a gpu.UVec3 (the same in every invocation), not void"},
    };
    for (const Case &c : cases) EXPECT_EQ(check_shaders(c.src), c.diags) << c.src;
}

// Every field, `c0` to `c8`, has a type that is allowed as a target, so only their number can be
// the reason for refusal. The message is the one for a wrong return type, with the struct's name
// in it.
TEST_F(Shaders, NinePixelTargetsAreTooMany) {
    std::string fields, values;
    for (int i = 0; i < 9; i++) fields += "c" + std::to_string(i) + ": Vec4; ";
    std::string out = check_shaders("struct Nine { " + fields + "}\npixel fn ps(v: Out, n: Nine) -> Nine { return n; }\n");
    EXPECT_NE(out.find("a pixel stage returns its colour, a gpu.Vec4 (not Nine;"), std::string::npos) << out;
}

}  // namespace
