// Shader emission's side of the compile: the fixed driver, its answers read from the machine's
// memory and what each kind of answer makes of the module: the texts stored by their lengths,
// the five reports at their positions, a trap that leaves the next shader to a fresh machine, and
// a nested compile that cannot save the outer one's state.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../scratch.h"
#include "compile/compile.h"
#include "compile/entry.h"
#include "compile/shader_emit.h"
#include "comptime/host.h"
#include "comptime/settings.h"
#include "front/targets.h"
#include "vm/vm.h"

namespace {

const std::string kStdlib = std::string(VESK_TEST_DATA) + "/../../stdlib";
const std::string kShaders = std::string(VESK_TEST_DATA) + "/../e2e/shaders";

void write(const std::string &path, const std::string &text) {
    FILE *f = vesk_fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

// The fixture gpu module a shader region needs, and an emitter of its own in place of the
// standard library's, with mem and the runtime bridge it builds on.
constexpr const char *kGpu = "pub struct Shader { glsl: string; msl: string; layout: string; spirv: string; }\n";
constexpr const char *kMem =
    "import rt from \"system\";\n"
    "pub fn alloc_or_trap(n: i64) -> *u8 { let b = rt.alloc(n); if (b == 0) { @trap(\"no memory\"); } return b as *u8; }\n";
constexpr const char *kHead =
    "pub struct Shader { glsl: []const u8; msl: []const u8; layout: []const u8; spirv: []const u8; }\n"
    "pub tagged EmitError { At { line: i64; col: i64; message: []const u8 } }\n";

struct Report {
    u32 line, col;
    std::string message;
};

struct Compiled {
    std::vector<Report> reports;
    std::vector<std::string> glsl, spirv;  // per shader const, in order
};

void collect(const Diag *d, void *user) {
    if (d->severity == DIAG_ERROR) static_cast<Compiled *>(user)->reports.push_back({d->pos.line, d->pos.col, d->message});
}

std::string text_of(const AstConst *c, const char *field) {
    const AstExpr *init = c->init;
    for (u32 i = 0; init && i < init->struct_lit.field_count; i++) {
        const AstFieldInit &f = init->struct_lit.fields[i];
        if (std::strlen(field) == f.name_len && std::memcmp(f.name, field, f.name_len) == 0)
            return std::string(f.value->string_lit.text, f.value->string_lit.text_len);
    }
    return "?";
}

// The shaders are compute stages named as given, one a line from line 4 of main.vesk, each
// `compute(1) fn <name>() { }`, its position column 12.
Compiled compile(ScratchDir &dir, const std::string &emitter, const std::vector<std::string> &shaders, bool with_emitter = true) {
    Compiled out;
    std::string fake = dir / "fake";
    vesk_mkdir(fake.c_str());
    write(dir / "gpu.vesk", kGpu);
    write(fake + "/mem.vesk", kMem);
    if (with_emitter) write(fake + "/gpu_shader.vesk", std::string(kHead) + emitter);
    std::string main = "import gpu from \"gpu\";\nfn main() -> i32 { return 0; }\n#shader\n";
    for (const std::string &s : shaders) main += "compute(1) fn " + s + "() { }\n";
    std::string path = dir / "main.vesk";
    write(path, main);
    const char *paths[] = {fake.c_str(), kStdlib.c_str()};
    RootInput in{};
    in.path = path.c_str();
    in.text = main.c_str();
    in.len = main.size();
    in.include_paths = paths;
    // Without an emitter of its own the compile must not find the standard library's either.
    in.include_count = with_emitter ? 2 : 1;
    in.target = kHostTarget;
    in.diag = collect;
    in.user = &out;
    Arena *arena = nullptr;
    AstModule *root = nullptr;
    compile_for_vm(&in, &arena, &root);
    for (const AstConst *c = root ? root->consts : nullptr; c; c = c->next) {
        if (!c->shader_of) continue;
        out.glsl.push_back(text_of(c, "glsl"));
        out.spirv.push_back(text_of(c, "spirv"));
    }
    vesk_arena_destroy(arena);
    return out;
}

// An emitter's test of whether the tree holds a word.
constexpr const char *kHas =
    "fn has(t: []const u8, w: []const u8) -> bool {\n"
    "    var i: i64 = 0;\n"
    "    while (i + w.len <= t.len) {\n"
    "        var k: i64 = 0;\n"
    "        while (k < w.len && t[i + k] == w[k]) { k += 1; }\n"
    "        if (k == w.len) { return true; }\n"
    "        i += 1;\n"
    "    }\n"
    "    return false;\n"
    "}\n";

u64 fnv1a(const char *p, u64 n) {
    u64 h = 14695981039346656037ull;
    for (u64 i = 0; i < n; i++) h = (h ^ u8(p[i])) * 1099511628211ull;
    return h;
}

TEST(ShaderDriver, TheTextIsFixedByteForByte) {
    EXPECT_EQ(std::strlen(kShaderDriverText), 1283u);
    EXPECT_EQ(kShaderDriverLen, 1283u);
    EXPECT_EQ(fnv1a(kShaderDriverText, kShaderDriverLen), 0x7c70aec67ddfe3c9ull) << std::hex << fnv1a(kShaderDriverText, kShaderDriverLen);
    std::string t = kShaderDriverText;
    EXPECT_EQ(t.rfind("import gs from \"gpu_shader\";\nimport mem from \"mem\";\n", 0), 0u);
    size_t comment = t.find("// "), frame = t.find("fn frame("), drive = t.find("pub fn __shader_drive("),
           main = t.find("pub fn main() -> i32 { return 0; }\n");
    EXPECT_TRUE(comment < frame && frame < drive && drive < main && main != std::string::npos);
    EXPECT_EQ(main + std::strlen("pub fn main() -> i32 { return 0; }\n"), t.size());
}

TEST(ShaderDriver, TheTrapReportQuotesTheMachinesLineCut) {
    char out[512];
    vesk_shader_trap_message("trap: boom at gpu_shader.vesk:3:5\r\n\n", 36, out, sizeof out);
    EXPECT_STREQ(out, "the shader emitter stopped (a trap in gpu_shader: trap: boom at gpu_shader.vesk:3:5)");
    vesk_shader_trap_message("\n", 1, out, sizeof out);
    EXPECT_STREQ(out, "the shader emitter stopped (a trap in gpu_shader)");
    vesk_shader_trap_message("", 0, out, sizeof out);
    EXPECT_STREQ(out, "the shader emitter stopped (a trap in gpu_shader)");
    std::string long_text(1000, 'x');
    vesk_shader_trap_message(long_text.c_str(), long_text.size(), out, sizeof out);
    EXPECT_EQ(std::string(out), "the shader emitter stopped (a trap in gpu_shader: " + std::string(400, 'x') + ")");
}

TEST(ShaderEmission, EachAnswerIsReportedAtItsPlaceOrStored) {
    const std::string ok = "return Shader { glsl: \"g\", msl: \"m\", layout: \"l\", spirv: \"s\" };";
    struct Case {
        const char *what;
        std::string emitter;  // the body of compile_shader
        bool with_emitter;
        Report report;        // line 0: none; the message is a prefix
        const char *glsl;     // the first shader's text when it was stored
    } cases[] = {
        {"the emitter is not there", "", false,
         {4, 12, "the shaders could not be compiled: the stdlib's gpu_shader module (the emitter) did not build"}, ""},
        {"a trap with its text", "@trap(\"the emitter fell over\"); " + ok, true,
         {4, 12, "the shader emitter stopped (a trap in gpu_shader: trap: the emitter fell over at "}, ""},
        {"an error at line 0: at the shader", "return EmitError.At { line: 0, col: 7, message: \"nowhere\" };", true,
         {4, 12, "nowhere"}, ""},
        {"an error at column 0: column 1", "return EmitError.At { line: 9, col: 0, message: \"col 0\" };", true,
         {9, 1, "col 0"}, ""},
        {"an error at column 1", "return EmitError.At { line: 9, col: 1, message: \"col 1\" };", true, {9, 1, "col 1"}, ""},
        {"an error where it says", "return EmitError.At { line: 12, col: 34, message: \"here\" };", true, {12, 34, "here"}, ""},
        // A length the driver writes as no number.
        {"an answer that is neither",
         "var s: []const u8 = \"x\"; let w = &s as *[2]i64; w[1] = -1; "
         "return Shader { glsl: s, msl: \"\", layout: \"\", spirv: \"\" };",
         true, {4, 12, "the shader emitter answered something unexpected"}, ""},
        {"the texts", ok, true, {0, 0, ""}, "g"},
    };
    for (const Case &c : cases) {
        ScratchDir dir;
        ASSERT_FALSE(dir.path.empty());
        Compiled got = compile(dir, "pub fn compile_shader(tree: []const u8) -> Shader or EmitError { " + c.emitter + " }\n",
                               {"one"}, c.with_emitter);
        if (c.report.line == 0) {
            EXPECT_TRUE(got.reports.empty()) << c.what << ": " << got.reports[0].message;
        } else {
            ASSERT_FALSE(got.reports.empty()) << c.what;
            const Report &r = got.reports.back();
            EXPECT_EQ(r.line, c.report.line) << c.what;
            EXPECT_EQ(r.col, c.report.col) << c.what;
            EXPECT_EQ(r.message.rfind(c.report.message, 0), 0u) << c.what << ": " << r.message;
        }
        ASSERT_EQ(got.glsl.size(), 1u) << c.what;
        EXPECT_EQ(got.glsl[0], c.glsl) << c.what;
    }
}

TEST(ShaderEmission, SpirvWithZeroBytesIsCopiedWhole) {
    ScratchDir dir;
    ASSERT_FALSE(dir.path.empty());
    Compiled got = compile(dir,
                           "pub fn compile_shader(tree: []const u8) -> Shader or EmitError {\n"
                           "    return Shader { glsl: \"\", msl: \"\", layout: \"\", spirv: \"\\0a\\0\\0b\\0\" };\n}\n",
                           {"zeros"});
    EXPECT_TRUE(got.reports.empty());
    ASSERT_EQ(got.spirv.size(), 1u);
    EXPECT_EQ(got.spirv[0], std::string("\0a\0\0b\0", 6));
}

// The emitter's machine is a compile-time one: an emitter that never ends runs out of the
// compile's fuel, and one that calls into a native library is stopped at the call; either is
// the trap report, and the shader after it is emitted.
TEST(ShaderEmission, TheEmitterRunsUnderTheCompileTimeProfile) {
    struct Case {
        const char *what;
        const char *body;  // of compile_shader, for the shader named "bad"
        const char *trap;  // a part of the machine's text the report quotes
    } cases[] = {
        {"an emitter without end", "while (true) { n += 1; }", "instruction limit exceeded"},
        {"an emitter calling into libc", "n = libc.pid() as i64;", "cannot load library"},
    };
    for (const Case &c : cases) {
        ScratchDir dir;
        ASSERT_FALSE(dir.path.empty());
        vesk_mkdir((dir / "fake").c_str());
        write(dir / "fake/libc.vesk", "@link(\"c\");\nextern fn getpid() -> i32;\npub fn pid() -> i32 { return getpid(); }\n");
        Compiled got = compile(dir,
                               std::string("import libc from \"./libc\";\n"
                                           "var n: i64 = 0;\n") + kHas +
                                   "pub fn compile_shader(tree: []const u8) -> Shader or EmitError {\n"
                                   "    if (has(tree, \"\\\"bad\\\"\")) { " +
                                   c.body + " }\n"
                                            "    return Shader { glsl: \"g\", msl: \"\", layout: \"\", spirv: \"\" };\n"
                                            "}\n",
                               {"bad", "good"});
        ASSERT_EQ(got.reports.size(), 1u) << c.what;
        EXPECT_EQ(got.reports[0].line, 4u) << c.what;
        EXPECT_EQ(got.reports[0].message.rfind("the shader emitter stopped (a trap in gpu_shader: ", 0), 0u)
            << c.what << ": " << got.reports[0].message;
        EXPECT_NE(got.reports[0].message.find(c.trap), std::string::npos) << c.what << ": " << got.reports[0].message;
        ASSERT_EQ(got.glsl.size(), 2u) << c.what;
        EXPECT_EQ(got.glsl[0], "") << c.what;
        EXPECT_EQ(got.glsl[1], "g") << c.what;
    }
    // The machine the standard library's emitter runs in, as the compile makes it.
    const char *const paths[] = {kStdlib.c_str()};
    ShaderEmitter em;
    ASSERT_TRUE(vesk_shader_emitter_open(&em, kShaderDriverText, kShaderDriverLen, paths, 1, nullptr, nullptr));
    EXPECT_TRUE(em.vm->comptime);
    EXPECT_NE(em.vm->sandbox, nullptr);
    EXPECT_FALSE(em.vm->native_ok);
    EXPECT_EQ(em.vm->instruction_limit, vesk_comptime_fuel());
    EXPECT_GT(em.vm->memory_limit, 0);
    vesk_shader_emitter_close(&em);
}

// The emitter counts its calls in a module variable: a fresh machine starts again from 0.
TEST(ShaderEmission, ATrapLeavesTheNextShaderToAFreshMachine) {
    ScratchDir dir;
    ASSERT_FALSE(dir.path.empty());
    Compiled got = compile(dir,
                           std::string("var calls: i64 = 0;\n") + kHas +
                           "pub fn compile_shader(tree: []const u8) -> Shader or EmitError {\n"
                           "    calls += 1;\n"
                           "    if (has(tree, \"boom\")) { @trap(\"boom\"); }\n"
                           "    var g: []const u8 = \"many\";\n"
                           "    if (calls == 1) { g = \"first\"; }\n"
                           "    return Shader { glsl: g, msl: \"\", layout: \"\", spirv: \"\" };\n"
                           "}\n",
                           {"early", "boom", "late", "later"});
    ASSERT_EQ(got.reports.size(), 1u);
    EXPECT_EQ(got.reports[0].line, 5u);
    EXPECT_EQ(got.reports[0].message.rfind("the shader emitter stopped (a trap in gpu_shader: trap: boom at ", 0), 0u);
    ASSERT_EQ(got.glsl.size(), 4u);
    EXPECT_EQ(got.glsl[0], "first");
    EXPECT_EQ(got.glsl[1], "");
    EXPECT_EQ(got.glsl[2], "first");
    EXPECT_EQ(got.glsl[3], "many");
}

// A driver of the test's own, whose answers the fixed driver never gives: lengths past the
// block the machine holds, numbers too long, a header cut short.
TEST(ShaderEmitter, AnAnswerIsReadOnlyWithinTheMachinesMemory) {
    const char *const paths[] = {kStdlib.c_str()};
    struct Case {
        const char *answer;
        u8 kind;
    } cases[] = {
        {"OK 1 1 1 1\\nabcd", SHADER_OK},
        {"OK 1000000 0 0 0\\nab", SHADER_UNEXPECTED},
        {"OK 18446744073709551615 1 0 0\\n", SHADER_UNEXPECTED},
        {"OK 12345678901234567890 0 0 0\\n", SHADER_UNEXPECTED},
        {"OK 1 2\\n", SHADER_UNEXPECTED},
        {"OK 1 2 3 4", SHADER_UNEXPECTED},
        {"ER 3 4 the message", SHADER_ER},
        {"ER 3 the message", SHADER_UNEXPECTED},
        {"ER 99999999999 1 m", SHADER_UNEXPECTED},
        {"HELLO", SHADER_UNEXPECTED},
        {"", SHADER_UNEXPECTED},
    };
    for (const Case &c : cases) {
        std::string driver = std::string("import mem from \"mem\";\n"
                                         "pub fn __shader_drive(p: *const u8, n: i64) -> *u8 {\n"
                                         "    let s = \"") + c.answer + "\";\n"
                                         "    let out = mem.alloc_or_trap(s.len + 1);\n"
                                         "    if (s.len > 0) { @move_bytes(out, &s[0], s.len); }\n"
                                         "    *@offset(out, s.len) = 0;\n"
                                         "    return out;\n"
                                         "}\n"
                                         "pub fn main() -> i32 { return 0; }\n";
        ShaderEmitter em;
        ASSERT_TRUE(vesk_shader_emitter_open(&em, driver.c_str(), driver.size(), paths, 1, nullptr, nullptr)) << c.answer;
        ShaderAnswer a;
        vesk_shader_emitter_run(&em, "{}", 2, &a);
        EXPECT_EQ(a.kind, c.kind) << c.answer;
        if (a.kind == SHADER_OK) {
            EXPECT_EQ(std::string(a.texts[0], a.lens[0]) + std::string(a.texts[3], a.lens[3]), "ad");
        }
        if (a.kind == SHADER_ER) {
            EXPECT_EQ(a.line, 3u);
            EXPECT_EQ(a.col, 4u);
            EXPECT_EQ(std::string(a.message, a.message_len), "the message");
        }
        vesk_shader_emitter_close(&em);
    }
}

// A compile nested in another that cannot save the outer one's state fails as a compile out of
// memory does and leaves that state as it was: the outer compile's host stays installed.
TEST(ShaderEmission, ANestedCompileThatCannotPushItsHostPopsNothing) {
    ScratchDir dir;
    ASSERT_FALSE(dir.path.empty());
    write(dir / "util.vesk", "pub fn f() -> i32 { return 2; }\n");
    std::string main = "import util from \"./util\";\nfn main() -> i32 { return util.f(); }\n";
    std::string path = dir / "main.vesk";
    write(path, main);
    ComptimeHost outer{};
    vesk_comptime_set_host(&outer);
    vesk_comptime_test_fail_push(1);
    Arena *arena = vesk_arena_create(1 << 20);
    Compiled got;
    TacModule *m = vesk_compile_modules(arena, path.c_str(), nullptr, 0, collect, &got);
    EXPECT_EQ(m, nullptr);
    ASSERT_EQ(got.reports.size(), 1u);
    EXPECT_EQ(got.reports[0].message, "out of memory");
    EXPECT_EQ(vesk_comptime_host(), &outer);
    vesk_comptime_test_fail_push(0);
    vesk_comptime_set_host(nullptr);
    vesk_arena_destroy(arena);

    // Through shader emission: the driver's compile is the nested one.
    ScratchDir dir2;
    vesk_comptime_test_fail_push(1);
    Compiled emitted = compile(dir2, "pub fn compile_shader(tree: []const u8) -> Shader or EmitError { return Shader { glsl: \"g\", msl: \"\", layout: \"\", spirv: \"\" }; }\n", {"one"});
    vesk_comptime_test_fail_push(0);
    ASSERT_EQ(emitted.reports.size(), 2u);
    EXPECT_EQ(emitted.reports[0].message, "out of memory");
    EXPECT_EQ(emitted.reports[1].message.rfind("the shaders could not be compiled", 0), 0u);
    EXPECT_FALSE(vesk_comptime_has_host());
}

// Trees the checker never writes, cut short or missing what the emitter reads, get an error at
// a position from the standard library's emitter, never a trap.
TEST(ShaderEmitter, MalformedTreesGetAnError) {
    const char *const paths[] = {kStdlib.c_str()};
    ShaderEmitter em;
    ASSERT_TRUE(vesk_shader_emitter_open(&em, kShaderDriverText, kShaderDriverLen, paths, 1, nullptr, nullptr));
    const std::string head = R"({"name":"f","line":3,"col":4,"stage":"compute","workgroup":[1,1,1],"params":[],"ret":"void",)";
    const std::string deep = std::string(5000, '[') + std::string(5000, ']');
    struct Case {
        std::string tree;
        u64 line, col;
        const char *message;  // a prefix
    } cases[] = {
        // What has no position of its own is reported at line 0, which is the shader's.
        {"", 0, 0, "the shader tree is not JSON (a value was expected at byte 0)"},
        {"{", 0, 0, "the shader tree is not JSON (a member's name was expected in the object at byte 1)"},
        {"[1,2]", 0, 0, "the shader tree is not a JSON object"},
        {deep, 0, 0, "the shader tree is not JSON (arrays and objects nest deeper than 1024 levels at byte 1024)"},
        {"{}", 0, 0, "the shader tree has no \"types\" here"},
        {head + R"("body":{"kind":"block","line":5,"col":6,"stmts":[{"kind":"unsupported","line":7,"col":8}]},"helpers":[],"types":[]})",
         7, 8, "a shader cannot"},
        {head + R"("body":{"kind":"block","line":5,"col":6,"stmts":[{"kind":"while","line":7,"col":8}]},"helpers":[],"types":[]})",
         7, 8, "the shader tree has no"},
        {R"({"name":"f","line":3,"col":4,"stage":"geometry","workgroup":[1,1,1],"params":[],"ret":"void","body":{"kind":"block","line":5,"col":6,"stmts":[]},"helpers":[],"types":[]})",
         3, 4, "the shader tree's stage is not vertex, pixel, compute, task or mesh"},
    };
    for (const Case &c : cases) {
        ShaderAnswer a;
        vesk_shader_emitter_run(&em, c.tree.data(), c.tree.size(), &a);
        std::string what = c.tree.substr(0, 60);
        ASSERT_EQ(a.kind, SHADER_ER) << what << (a.kind == SHADER_TRAP ? ": " + std::string(a.message, a.message_len) : "");
        std::string message(a.message, a.message_len);
        EXPECT_EQ(a.line, c.line) << what << ": " << message;
        EXPECT_EQ(a.col, c.col) << what << ": " << message;
        EXPECT_EQ(message.rfind(c.message, 0), 0u) << what << ": " << message;
        EXPECT_FALSE(message.empty()) << what;
    }
    vesk_shader_emitter_close(&em);
}

// The texts of every shader of a fixture file, compiled with the standard library's emitter.
Compiled compile_fixture(const std::string &name) {
    Compiled out;
    std::string path = kShaders + "/" + name + ".vesk";
    FILE *f = vesk_fopen(path.c_str(), "rb");
    std::string text;
    char chunk[4096];
    for (size_t n; f && (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) text.append(chunk, n);
    if (f) std::fclose(f);
    const char *paths[] = {kShaders.c_str(), kStdlib.c_str()};
    RootInput in{};
    in.path = path.c_str();
    in.text = text.c_str();
    in.len = text.size();
    in.include_paths = paths;
    in.include_count = 2;
    in.target = kHostTarget;
    in.diag = collect;
    in.user = &out;
    Arena *arena = nullptr;
    AstModule *root = nullptr;
    compile_for_vm(&in, &arena, &root);
    for (const AstConst *c = root ? root->consts : nullptr; c; c = c->next) {
        if (!c->shader_of) continue;
        out.glsl.push_back(text_of(c, "glsl"));
        out.spirv.push_back(text_of(c, "spirv"));
    }
    vesk_arena_destroy(arena);
    return out;
}

// Two compiles on two threads, each emitting the shaders of its own module in machines of its
// own, give the texts each gives alone.
TEST(ShaderThreads, TwoCompilesEmitTheirShadersAtOnce) {
    const char *names[2] = {"arith", "helpers"};
    Compiled alone[2], together[2];
    for (int i = 0; i < 2; i++) {
        alone[i] = compile_fixture(names[i]);
        ASSERT_TRUE(alone[i].reports.empty()) << names[i] << ": " << alone[i].reports[0].message;
        ASSERT_FALSE(alone[i].spirv.empty()) << names[i];
        EXPECT_FALSE(alone[i].spirv[0].empty()) << names[i];
    }
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; i++)
        threads.emplace_back([&, i] { together[i] = compile_fixture(names[i]); });
    for (std::thread &t : threads) t.join();
    for (int i = 0; i < 2; i++) {
        EXPECT_TRUE(together[i].reports.empty()) << names[i];
        EXPECT_EQ(together[i].glsl, alone[i].glsl) << names[i];
        EXPECT_EQ(together[i].spirv, alone[i].spirv) << names[i];
    }
}

}  // namespace
