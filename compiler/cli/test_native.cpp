// The test child with the native backend: the test file compiled with a generated runner into
// one native program, built as `vesk build` builds, written into a private temporary directory
// and run once per test (again past each expected trap), its outputs and exit statuses turned
// into the record stream the virtual-machine child writes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"
#include "cmd_build.h"
#include "cmd_run.h"
#include "cmd_test.h"
#include "compile/link_check.h"
#include "front/parser.h"
#include "front/platform.h"
#include "front/scanner.h"
#include "front/targets.h"
#include "lib_copy.h"
#include "load.h"
#include "runtime_link.h"
#include "tac/pass_builders.h"
#include "tac/program_passes.h"
#include "test_child.h"
#include "test_spawn.h"
#include "writers/front_door.h"
#include "x64/x64.h"

namespace {

constexpr char kRunnerPath[] = "<vesk test runner>";
constexpr char kTestPrefix[] = "__test_";
constexpr u32 kTestPrefixLen = 7;
// The marker lines a test program writes: a region that must trap begins, or the region the
// run before trapped in is passed over (where this run's own output begins).
constexpr char kMarkerStart[] = "\n@@vesk-test ";
constexpr u32 kMarkerStartLen = 13;
constexpr char kExpectTrap[] = "expect-trap ";
constexpr char kPassedTrap[] = "passed-trap ";
constexpr u32 kMarkerWordLen = 12;
constexpr u64 kMaxSkip = 100000;  // expected-trap regions one test may pass over
// The written program's name in its private directory; Windows (and wine) start only a name
// they know as a program.
constexpr char kWindowsProgramName[] = "vesk-test.exe";
constexpr char kProgramName[] = "vesk-test";
constexpr char kArm64Root[] = "/usr/aarch64-linux-gnu";  // the AArch64 C library on another machine

// The test program's exit statuses.
enum TestExitCode : int {
    TEST_EXIT_PASSED = 0,
    TEST_EXIT_FAILED = 1,  // the test failed, or an assertion outside the test block ended it
    TEST_EXIT_SKIPPED = 2,
    TEST_EXIT_NO_ARGS = 3,  // started without the test number and the skip count
    TEST_EXIT_TRAP = 101,   // every trap of a compiled program ends with it
};

// The four bindings to the runtime bridge: through the standard library's module of its
// exports, or, for the bridge's own test file, through the bridge's functions.
const char kBridgeImports[] =
    "import __vkt_rt from \"system\";\n"
    "fn __vkt_write(p: *const u8, n: i64) { if (n > 0) { __vkt_rt.write(1, p, n); } }\n"
    "fn __vkt_argc() -> i64 { return __vkt_rt.args_count(); }\n"
    "fn __vkt_argv(i: i64) -> *u8 { return __vkt_rt.arg_get(i); }\n"
    "fn __vkt_exit(code: i64) { __vkt_rt.exit(code); }\n";
const char kBridgeOwn[] =
    "fn __vkt_write(p: *const u8, n: i64) { if (n > 0) { rt_write(1, p as i64, n); } }\n"
    "fn __vkt_argc() -> i64 { return rt_args_count(); }\n"
    "fn __vkt_argv(i: i64) -> *u8 { return rt_arg_get(i) as *u8; }\n"
    "fn __vkt_exit(code: i64) { rt_exit(code); }\n";

// What the assertion statements call, writing what the virtual machine writes for them.
const char kSupport[] =
    "var __vkt_skip: i64 = 0;\n"
    "var __vkt_region: i64 = 0;\n"
    "var __vkt_skipping: bool = false;\n"
    "fn __vkt_text(p: *const u8) {\n"
    "    if (p == null) { return; }\n"
    "    var n: i64 = 0;\n"
    "    while (p[n] != 0) { n += 1; }\n"
    "    __vkt_write(p, n);\n"
    "}\n"
    "fn __vkt_dec(v: i64) {\n"
    "    var buf: [24]u8;\n"
    "    var at: i64 = 24;\n"
    "    var m: u64 = v as u64;\n"
    "    if (v < 0) { m = ~m + 1; }\n"
    "    while (true) {\n"
    "        at -= 1;\n"
    "        buf[at] = (m % 10) as u8 + 48;\n"
    "        m = m / 10;\n"
    "        if (m == 0) { break; }\n"
    "    }\n"
    "    if (v < 0) {\n"
    "        at -= 1;\n"
    "        buf[at] = 45;\n"
    "    }\n"
    "    __vkt_write(&buf[at], 24 - at);\n"
    "}\n"
    "fn __vkt_num(p: *const u8) -> i64 {\n"
    "    if (p == null) { return 0; }\n"
    "    var n: i64 = 0;\n"
    "    var i: i64 = 0;\n"
    "    while (p[i] >= 48 && p[i] <= 57 && n < 100000000) {\n"
    "        n = n * 10 + (p[i] - 48) as i64;\n"
    "        i += 1;\n"
    "    }\n"
    "    return n;\n"
    "}\n"
    "fn __vkt_assert_fail_cmp(expr: *const u8, got: i64, want: i64) {\n"
    "    __vkt_text(\"\\n    assertion failed: \");\n"
    "    __vkt_text(expr);\n"
    "    __vkt_text(\"\\n      expected: \");\n"
    "    __vkt_dec(want);\n"
    "    __vkt_text(\"\\n           got: \");\n"
    "    __vkt_dec(got);\n"
    "    __vkt_text(\"\\n\");\n"
    "}\n"
    "fn __vkt_assert_err_fail(expr: *const u8, want: *const u8, got: []const u8) {\n"
    "    __vkt_text(\"\\n    assertion failed: @assert_err(\");\n"
    "    __vkt_text(expr);\n"
    "    __vkt_text(\")\\n      expected: \");\n"
    "    __vkt_text(want);\n"
    "    __vkt_text(\"\\n           got: \");\n"
    "    if (got.len > 0) { __vkt_write(&got[0], got.len); }\n"
    "    __vkt_text(\"\\n\");\n"
    "}\n"
    "fn __vkt_assert_fail(expr: *const u8) {\n"
    "    __vkt_text(\"\\n    assertion failed: \");\n"
    "    __vkt_text(expr);\n"
    "    __vkt_text(\"\\n\");\n"
    "}\n"
    "fn __vkt_fail(msg: []const u8) {\n"
    "    __vkt_text(\"\\n    FAIL: \");\n"
    "    if (msg.len > 0) { __vkt_write(&msg[0], msg.len); }\n"
    "    __vkt_text(\"\\n\");\n"
    "}\n"
    "fn __vkt_at(place: *const u8) {\n"
    "    __vkt_text(\"      at \");\n"
    "    if (place == null) { __vkt_text(\"?\"); } else { __vkt_text(place); }\n"
    "    __vkt_text(\"\\n\");\n"
    "}\n"
    // A region the skip count passes over is not run: the run before trapped in it.
    "fn __vkt_trap_begin() -> i64 {\n"
    "    __vkt_region += 1;\n"
    "    if (__vkt_region <= __vkt_skip) {\n"
    "        __vkt_skipping = true;\n"
    "        if (__vkt_region == __vkt_skip) {\n"
    "            __vkt_text(\"\\n@@vesk-test passed-trap \");\n"
    "            __vkt_dec(__vkt_region);\n"
    "            __vkt_text(\"\\n\");\n"
    "        }\n"
    "        return 1;\n"
    "    }\n"
    "    __vkt_skipping = false;\n"
    "    __vkt_text(\"\\n@@vesk-test expect-trap \");\n"
    "    __vkt_dec(__vkt_region);\n"
    "    __vkt_text(\"\\n\");\n"
    "    return 0;\n"
    "}\n"
    "fn __vkt_trap_end() -> i64 {\n"
    "    if (__vkt_skipping) {\n"
    "        __vkt_skipping = false;\n"
    "        return 1;\n"
    "    }\n"
    "    return 0;\n"
    "}\n"
    "var __vkt_ending: bool = false;\n";

// The calls the assertion statements make, declared by the reader for the virtual machine to
// answer; the runner's own definitions take their place.
const char *const kIntrinsics[] = {
    "__vkt_assert_fail_cmp", "__vkt_assert_fail", "__vkt_fail", "__vkt_trap_begin",
    "__vkt_trap_end",        "__vkt_assert_err_fail", "__vkt_at", "__vkt_abort",
};

bool same(const char *a, u32 len, const char *b) {
    u32 n = u32(std::strlen(b));
    return a && len == n && std::memcmp(a, b, n) == 0;
}

bool replaced_intrinsic(const AstFn *f) {
    if (!f->test_intrinsic || !f->extern_) return false;
    for (const char *name : kIntrinsics)
        if (same(f->name, f->name_len, name)) return true;
    return false;
}

// The runner of one compile; the road may read the root twice, and each read starts afresh.
struct Runner {
    bool bridge;                     // the test file is the runtime bridge's own source
    std::vector<std::string> tests;  // the test functions' names, in dispatch order
    bool failed;                     // the runner did not parse or could not be added
};

std::string runner_text(const Runner &r, bool setup, bool teardown) {
    std::string t = r.bridge ? kBridgeOwn : kBridgeImports;
    t += kSupport;
    t += "fn __vkt_abort() {\n    if (!__vkt_ending) {\n        __vkt_ending = true;\n";
    if (teardown) t += "        __vkt_teardown();\n";
    t += "    }\n    __vkt_exit(1);\n}\n";
    t += "fn __vkt_main() -> i32 {\n    if (__vkt_argc() < 3) { return 3; }\n";
    t += "    let which = __vkt_num(__vkt_argv(1));\n    __vkt_skip = __vkt_num(__vkt_argv(2));\n";
    if (setup) t += "    __vkt_setup();\n";
    t += "    let result = __vkt_dispatch(which);\n    __vkt_ending = true;\n";
    if (teardown) t += "    __vkt_teardown();\n";
    t += "    if (result == 0) { return 0; }\n    if (result == -2) { return 2; }\n    return 1;\n}\n";
    return t;
}

// The dispatch function: test number n runs the n-th test function.
std::string dispatch_text(const Runner &r) {
    std::string t = "fn __vkt_dispatch(which: i64) -> i64 {\n";
    char line[64];
    for (u64 i = 0; i < r.tests.size(); i++) {
        std::snprintf(line, sizeof line, "    if (which == %llu) { return ", static_cast<unsigned long long>(i));
        t += line;
        t += r.tests[i];
        t += "(); }\n";
    }
    t += "    return 0;\n}\n";
    return t;
}

// The text parsed into the root's arena as the runner's own module; null after a report.
AstModule *parse_runner(Arena *arena, const std::string &text) {
    char *copy = arena ? vesk_arena_new_array<char>(arena, text.size() + 1) : nullptr;
    if (!copy) return nullptr;
    std::memcpy(copy, text.c_str(), text.size() + 1);
    Scanner *scanner = vesk_scanner_create(arena, copy, text.size(), kRunnerPath);
    return scanner ? vesk_parse_generated(arena, scanner, vesk_diag_render_fn, &g_diag_ctx) : nullptr;
}

template <typename T> void append_list(T **head, T *items) {
    while (*head) head = &(*head)->next;
    *head = items;
}

// Told when compile-time code is done with the root, so that the tests it emitted count too:
// every test function, in the module's order, gets its number in the dispatch function.
void collect_tests(void *user, AstModule *root) {
    auto *r = static_cast<Runner *>(user);
    for (const AstFn *f = root->functions; f; f = f->next)
        if (!f->extern_ && !f->receiver && f->name_len > kTestPrefixLen &&
            std::memcmp(f->name, kTestPrefix, kTestPrefixLen) == 0)
            r->tests.emplace_back(f->name, f->name_len);
    AstModule *dispatch = parse_runner(root->arena, dispatch_text(*r));
    if (!dispatch) {
        cli_error("the test runner could not collect the tests\n");
        r->failed = true;
        return;
    }
    append_list(&root->functions, dispatch->functions);
}

// Told the root once it is read: the reader's intrinsic declarations give way to the runner's
// definitions, and the runner's code joins the module. Its entry is __vkt_main until the
// compile is done (entry_swap), so that a test's call of a user's main reaches the user's.
void add_runner(void *user, AstModule *root) {
    auto *r = static_cast<Runner *>(user);
    r->tests.clear();
    r->failed = false;
    bool setup = false, teardown = false;
    for (AstFn **link = &root->functions; *link;) {
        AstFn *f = *link;
        if (replaced_intrinsic(f)) {
            *link = f->next;
            continue;
        }
        if (!f->extern_ && !f->receiver) {
            setup |= same(f->name, f->name_len, "__vkt_setup");
            teardown |= same(f->name, f->name_len, "__vkt_teardown");
        }
        link = &f->next;
    }
    AstModule *runner = parse_runner(root->arena, runner_text(*r, setup, teardown));
    if (!runner) {
        cli_error("test runner did not parse\n");
        r->failed = true;
        return;
    }
    for (AstFn *f = runner->functions; f; f = f->next)
        if (same(f->name, f->name_len, "__vkt_assert_err_fail")) f->test_intrinsic = 1;
    for (AstImport *i = runner->imports; i; i = i->next) i->origin = IMPORT_INJECTED;
    append_list(&root->imports, runner->imports);
    append_list(&root->functions, runner->functions);
    append_list(&root->globals, runner->globals);
    root->comptime_done = collect_tests;
    root->comptime_done_user = r;
}

// The runner's entry becomes the program's main and a user's main is only another function,
// __vesk_user_main. Calls name their callee by index, so they keep reaching the same code.
void entry_swap(TacModule *m) {
    u32 user = tac_find_fn(m, "main", 4, true), runner = tac_find_fn(m, "__vkt_main", 10, true);
    if (user != kTacNoIndex) {
        m->fns[user].name = "__vesk_user_main";
        m->fns[user].name_len = 16;
    }
    if (runner != kTacNoIndex) {
        m->fns[runner].name = "main";
        m->fns[runner].name_len = 4;
    }
}

// The file name of a path, after its last separator.
const char *base_name(const char *path) {
    const char *base = path;
    for (const char *p = path; *p; p++)
        if (*p == '/' || *p == '\\') base = p + 1;
    return base;
}

std::string dir_of(const char *path) {
    const char *base = base_name(path);
    if (base == path) return ".";
    if (base == path + 1) return "/";
    return std::string(path, u64(base - path - 1));
}

// Each library the program imports by a bare name, as the build names it for the target, copied
// beside the program from the test file's directory, the working directory or the libraries
// built for the target; then the runtime bridge, which such a library imports, when one of
// them was copied.
void copy_libs(const TacModule *m, const char *path, NativeTestProgram *out) {
    LibNames wanted{};
    for (u32 i = 0; i < m->fns_count; i++) {
        const TacFn &f = m->fns[i];
        if (f.block_count || !f.link_lib || f.link_lib_len < 1 || f.link_lib_len > 80) continue;
        if (std::memchr(f.link_lib, '.', f.link_lib_len)) continue;
        add_lib_name(&wanted, f.link_lib, f.link_lib_len, g_target);
    }
    char lib_dir[1200];
    std::string dirs[] = {dir_of(path), ".", runtime_lib_dir(g_target, lib_dir, sizeof lib_dir) ? lib_dir : ""};
    const u32 imported = wanted.count;
    add_lib_name(&wanted, "veskrt100", 9, g_target);
    for (u32 i = 0; i < wanted.count; i++) {
        if (i >= imported && out->copied.empty()) break;
        for (const std::string &dir : dirs) {
            if (dir.empty()) continue;
            std::string from = dir + "/" + wanted.names[i];
            if (!vesk_is_file(from.c_str())) continue;
            std::string to = std::string(out->dir) + "/" + wanted.names[i];
            if (native_copy_file(from.c_str(), to.c_str())) {
                char *kept = static_cast<char *>(std::malloc(to.size() + 1));
                if (kept) {
                    std::memcpy(kept, to.c_str(), to.size() + 1);
                    out->copied.push_back(kept);
                }
            }
            break;
        }
    }
}

void write_raw(const char *text, u64 len) {
    std::fflush(stdout);
    if (len) std::fwrite(text, 1, len, stdout);
    std::fflush(stdout);
}

void marker_line() {
    std::fwrite(kTestRecordMarker, 1, kTestRecordMarkerLen, stdout);
    std::fputc('\n', stdout);
}

// A marker line of the kind (word) at i: its number and where the line ends; a number above
// the skip limit, or none, makes no marker.
bool marker_at(const char *t, u64 n, u64 i, const char *word, u64 *value, u64 *end) {
    if (n - i < kMarkerStartLen + kMarkerWordLen || std::memcmp(t + i, kMarkerStart, kMarkerStartLen) != 0 ||
        std::memcmp(t + i + kMarkerStartLen, word, kMarkerWordLen) != 0)
        return false;
    u64 first = i + kMarkerStartLen + kMarkerWordLen, d = first, v = 0;
    while (d < n && t[d] >= '0' && t[d] <= '9' && v <= kMaxSkip) v = v * 10 + u64(t[d++] - '0');
    if (d == first || v > kMaxSkip || (d < n && t[d] != '\n')) return false;
    *value = v;
    *end = d < n ? d + 1 : d;
    return true;
}

// The number of the last region the run announced, and where that marker ends (n for none).
u64 last_expect(const char *t, u64 n, u64 *after) {
    u64 last = 0, v, end;
    *after = n;
    for (u64 i = 0; i < n; i++)
        if (t[i] == '\n' && marker_at(t, n, i, kExpectTrap, &v, &end)) {
            last = v;
            *after = end;
        }
    return last;
}

// Where a run past `skip` regions begins to write what the run before did not: after its
// passed-trap marker of that region (the start when there is none).
u64 resume_at(const char *t, u64 n, u64 skip) {
    u64 v, end;
    for (u64 i = 0; skip && i < n; i++)
        if (t[i] == '\n' && marker_at(t, n, i, kPassedTrap, &v, &end) && v == skip) return end;
    return 0;
}

// One run of test `which` past `skip` expected-trap regions: its exit status and its output
// with the markers (heap, *len bytes).
int run_once(const NativeTestProgram &p, const char *out_path, u32 which, u64 skip, char **out, u64 *len) {
    char which_text[24], skip_text[24];
    std::snprintf(which_text, sizeof which_text, "%u", which);
    std::snprintf(skip_text, sizeof skip_text, "%llu", static_cast<unsigned long long>(skip));
    std::vector<const char *> argv;
    for (const std::string &word : p.runner) argv.push_back(word.c_str());
    for (const char *word : {static_cast<const char *>(p.program), static_cast<const char *>(which_text),
                             static_cast<const char *>(skip_text), static_cast<const char *>(nullptr)})
        argv.push_back(word);
    TestProcess process;
    int status = -1;
    if (test_process_start(&process, argv[0], argv.data(), out_path)) status = test_process_wait(&process);
    *len = 0;
    *out = read_file(out_path, len);
    if (!*out) *len = 0;
    return status;
}

// The outcome of one test on the test line, after what the program wrote.
char report(int status, const char *out, u64 len) {
    if (status == TEST_EXIT_TRAP) {
        u64 line = len;
        for (u64 i = 0; len > 5 && i + 6 <= len; i++)
            if ((i == 0 || out[i - 1] == '\n') && std::memcmp(out + i, "trap: ", 6) == 0) line = i;
        if (line < len) {
            write_raw(out, line);
            write_raw("\n    ", 5);
            write_raw(out + line, len - line);
            std::fputs("FAILED\n", stdout);
            return 'F';
        }
    }
    write_raw(out, len);
    if (status == TEST_EXIT_PASSED) {
        std::fputs("ok\n", stdout);
        return 'P';
    }
    if (status == TEST_EXIT_SKIPPED) {
        std::fputs("skipped\n", stdout);
        return 'S';
    }
    if (status != TEST_EXIT_FAILED) std::printf("\n    test program exited with code %d\n", status);
    std::fputs("FAILED\n", stdout);
    return 'F';
}

}  // namespace

bool native_test_runner(i32 target, std::vector<std::string> *runner, std::string *why) {
    if (runner) runner->clear();
    const char *name = vesk_target_name(target);
    char text[512];
    auto refuse = [&](const char *needs) {
        std::snprintf(text, sizeof text,
                      "cannot run native tests for target '%s' on this host%s; run the virtual-machine half alone with "
                      "--vm-only\n",
                      name, needs);
        *why = text;
        return false;
    };
#if defined(__linux__) && defined(__x86_64__)
    if (target == TARGET_LINUX) return true;
    std::string program;
    if (target == TARGET_LINUX_ARM64) {
        std::string loader = std::string(kArm64Root) + "/lib/ld-linux-aarch64.so.1";
        if (!test_find_program("qemu-aarch64", &program) || !vesk_is_file(loader.c_str()))
            return refuse(" without qemu-aarch64 and the AArch64 C library under /usr/aarch64-linux-gnu (Debian: "
                          "qemu-user, libc6-arm64-cross)");
        if (runner) *runner = {program, "-L", kArm64Root};
        return true;
    }
    if (target == TARGET_WIN64) {
        if (!test_find_program("wine", &program)) return refuse(" without wine");
        if (runner) *runner = {program};
        return true;
    }
#elif defined(_WIN32) && defined(__x86_64__)
    if (target == TARGET_WIN64) return true;
#endif
    return refuse("");
}

u64 test_strip_trap_markers(char *text, u64 *len) {
    u64 last = 0, n = text ? *len : 0, to = 0, value, end;
    for (u64 i = 0; i < n;) {
        bool expect = marker_at(text, n, i, kExpectTrap, &value, &end);
        if (expect || marker_at(text, n, i, kPassedTrap, &value, &end)) {
            if (expect) last = value;
            i = end;
            continue;
        }
        text[to++] = text[i++];
    }
    if (text) *len = to;
    return last;
}

bool native_test_build(const char *path, const char *const *substitutes, u32 substitute_count, NativeTestProgram *out,
                       f64 *mark) {
    TestLoad load;
    if (!test_load(path, substitutes, substitute_count, &load)) {
        std::free(load.text);
        return false;
    }
    Runner runner{};
    runner.bridge = std::strcmp(base_name(path), "veskrt100.vesk") == 0;
    load.in.root_read = add_runner;
    load.in.root_read_user = &runner;
    Arena *arena = nullptr;
    AstModule *root = nullptr;
    BuildPasses passes{};
    TacModule *m = compile_for_build(&load.in, &arena, &root, &passes);
    tm_mark("test: compile", mark);
    LinkedSources linked{};
    u8 *bytes = nullptr;
    u32 size = 0;
    bool ok = false;
    do {
        if (runner.failed) break;
        if (passes.t0_alloc) {
            cli_error("t0 code cannot allocate implicitly (string concatenation, interpolation, components); allocate "
                      "explicitly\n");
            break;
        }
        // A root that did not read has said why, as it has in the virtual-machine child.
        if (!m || g_diag_ctx.error_count) {
            if (root) cli_compilation_failed();
            break;
        }
        entry_swap(m);
        if (!link_runtime(arena, m, load.in.include_paths, load.in.include_count, &linked, false, passes.second)) break;
        tm_mark("test: link runtime", mark);
        run_dce(m, false);
        tm_mark("test: dce", mark);
        if (!tac_check_string_build(m, vesk_diag_render_fn, &g_diag_ctx) ||
            !vesk_check_platform_libraries(m, g_target, vesk_diag_render_fn, &g_diag_ctx))
            break;
        x64_codegen_set_optimize(g_opt_O0 ? 0 : 1);
        const char *error = nullptr;
        bool emitted = vesk_emit_executable(arena, m, g_target, "vesk-test", nullptr, &bytes, &size, &error);
        tm_mark("test: emit executable", mark);
        if (!emitted || !bytes || !size) {
            cli_error("%s", error ? error : "native code generation failed\n");
            break;
        }
        if (!test_make_temp_dir(out->dir, sizeof out->dir)) {
            cli_error("cannot create a temporary directory\n");
            break;
        }
        out->made = 1;
        std::snprintf(out->program, sizeof out->program, "%s/%s", out->dir,
                      g_target == TARGET_WIN64 ? kWindowsProgramName : kProgramName);
        if (!test_write_program(out->program, bytes, size)) {
            cli_error("cannot write the test program to %s\n", out->dir);
            break;
        }
        out->written = 1;
        copy_libs(m, path, out);
        for (const std::string &name : runner.tests) {
            u64 n = name.size() - kTestPrefixLen;
            char *copy = static_cast<char *>(std::malloc(n + 1));
            if (!copy) break;
            std::memcpy(copy, name.c_str() + kTestPrefixLen, n + 1);
            out->names.push_back(copy);
        }
        ok = out->names.size() == runner.tests.size();
        if (!ok) cli_error("out of memory\n");
    } while (false);
    tm_mark("test: write program", mark);
    if (m) {
        std::free(m->symbol_map);
        m->symbol_map = nullptr;
    }
    std::free(bytes);
    forget_loaded_source();
    vesk_arena_destroy(arena);
    std::free(load.text);
    linked_sources_free(&linked);
    return ok;
}

void native_test_clean(NativeTestProgram *p) {
    for (char *lib : p->copied) {
        vesk_remove(lib);
        std::free(lib);
    }
    p->copied.clear();
    for (char *name : p->names) std::free(name);
    p->names.clear();
    if (p->written) vesk_remove(p->program);
    if (p->made) vesk_rmdir(p->dir);
    p->written = p->made = 0;
}

int test_native_child(const char *path, const char *filter, const char *const *substitutes, u32 substitute_count) {
    NativeTestProgram program;
    std::string why;
    if (!native_test_runner(g_target, &program.runner, &why)) {
        cli_error("%s", why.c_str());
        return 1;
    }
#if !defined(_WIN32)
    // Wine's own notes would read as the tests' output.
    if (g_target == TARGET_WIN64) setenv("WINEDEBUG", "-all", 0);
#endif
    f64 mark = tm_ms();
    if (!native_test_build(path, substitutes, substitute_count, &program, &mark)) {
        native_test_clean(&program);
        return 1;
    }
    char out_path[1200];
    std::snprintf(out_path, sizeof out_path, "%s/out.txt", program.dir);
    u32 passed = 0, failed = 0, skipped = 0, total = 0;
    for (u32 i = 0; i < program.names.size(); i++) {
        const char *name = program.names[i];
        if (!test_name_matches(name, u32(std::strlen(name)), filter)) continue;
        total++;
        marker_line();
        std::printf("  test \"%s\" ... ", name);
        std::fflush(stdout);
        // A trap in an announced region runs the test again past it. What the test wrote
        // before it trapped there stays, as in the virtual machine, and the next run adds what
        // follows the region.
        std::string shown;
        char *out = nullptr;
        u64 len = 0, skip = 0;
        int status = run_once(program, out_path, i, skip, &out, &len);
        for (;;) {
            u64 body;
            u64 announced = last_expect(out, len, &body);
            if (status != TEST_EXIT_TRAP || skip >= kMaxSkip || skip >= announced) break;
            u64 from = resume_at(out, len, skip), cut = len;
            for (u64 k = body; k + 6 <= len; k++)
                if (out[k - 1] == '\n' && std::memcmp(out + k, "trap: ", 6) == 0) cut = k;
            if (cut > from) shown.append(out + from, cut - from);
            skip = announced;
            std::free(out);
            status = run_once(program, out_path, i, skip, &out, &len);
        }
        u64 from = resume_at(out, len, skip);
        if (len > from) shown.append(out + from, len - from);
        std::free(out);
        u64 n = shown.size();
        test_strip_trap_markers(shown.data(), &n);
        char outcome = report(status, shown.data(), n);
        if (outcome == 'P') passed++;
        else if (outcome == 'S') skipped++;
        else failed++;
    }
    if (std::getenv("VESK_TIMING")) {
        std::fflush(stdout);
        marker_line();
        std::fflush(stdout);
    }
    tm_mark("test: run tests", &mark);
    vesk_remove(out_path);
    native_test_clean(&program);
    marker_line();
    std::printf("\nresults: %u passed, %u failed, %u skipped, %u total\n", passed, failed, skipped, total);
    std::fflush(stdout);
    return failed ? 1 : 0;
}
