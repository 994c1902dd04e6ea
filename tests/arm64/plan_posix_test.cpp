// The AArch64 function plan: every class's allocator input and answer over the run fixtures
// judged by the allocator's own checker, the words of a planned loop (its values in callee-saved
// registers, saved in the frame, the arithmetic on them), the plan's refusals, and every fail
// step of the plan made to fail in turn, the program built on the generic path then still
// exiting as before under qemu.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <cstring>
#include <dirent.h>
#include <string>
#include <vector>

#include "arm64/frame.h"
#include "arm64/llvm_a64.h"
#include "asm/a64_qemu_harness.h"
#include "arm64/plan.h"
#include "compile/entry.h"
#include "front/targets.h"
#include "opt_check.h"
#include "opt_gen.h"
#include "ra_case.h"
#include "tac/native_image.h"
#include "tac/tac_read.h"
#include "tac/tac_text.h"
#include "writers/front_door.h"

namespace {

const std::string kTests = std::string(VESK_TEST_DATA) + "/..";

struct Errors {
    std::string text;
    static void fn(const Diag *d, void *user) { static_cast<Errors *>(user)->text += std::string(d->message) + "\n"; }
};

// The program compiled for linux-arm64 into the arena, or null.
TacModule *compile(Arena **arena, const std::string &path, const std::string &text) {
    static const std::string lib = kTests + "/../stdlib";
    const char *paths[] = {lib.c_str()};
    RootInput in{};
    in.path = path.c_str();
    in.text = text.c_str();
    in.len = text.size();
    in.include_paths = paths;
    in.include_count = 1;
    in.target = TARGET_LINUX_ARM64;
    in.platform = 1;
    Errors errors;
    in.diag = Errors::fn;
    in.user = &errors;
    AstModule *root = nullptr;
    TacModule *m = compile_for_vm(&in, arena, &root);
    return m && errors.text.empty() ? m : nullptr;
}

std::string read_text(const std::string &path) {
    std::string s;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return s;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    std::fclose(f);
    return s;
}

struct Judged {
    u32 classes = 0;     // answers judged
    u32 in_regs = 0;     // values the answers put in registers
    u32 skipped = 0;     // answers of functions too large to judge by default
    std::string faults;  // the first few faults found
};

constexpr u32 kCheckedSize = 2000;

void judge(const RaInput *in, const RaOutput *out, u32 cls, void *user) {
    auto *j = static_cast<Judged *>(user);
    j->classes++;
    for (u32 v = 0; v < in->value_count; v++) j->in_regs += out->reg[v] >= 0;
    // The checker's own time grows faster than the function: the largest functions are judged
    // only when asked (VESK_A64_CHECK_ALL=1).
    if (in->ins_count > kCheckedSize && !std::getenv("VESK_A64_CHECK_ALL")) {
        j->skipped++;
        return;
    }
    RaCase c = ra_case_of_input(*in);
    std::string why = ra_check(c, *out, nullptr);
    if (!why.empty() && j->faults.size() < 4000) j->faults += "class " + std::to_string(cls) + ": " + why + "\n" + ra_case_text(c);
}

int run_qemu(const u8 *bytes, u32 size) { return a64_qemu::run_executable(bytes, size, "/tmp/vesk_a64plan_XXXXXX"); }

bool have_qemu() { return a64_qemu::have_qemu(); }

// The executable of a program, optimised; empty with the reason in *why when the build failed.
std::string build_exe(const std::string &text, std::string *why) {
    Arena *arena = nullptr;
    TacModule *m = compile(&arena, "plan.vesk", text);
    std::string out;
    if (!m) {
        *why = "does not compile";
    } else {
        aarch64_codegen_set_optimize(1);
        u8 *bytes = nullptr;
        u32 size = 0;
        const char *error = nullptr;
        if (vesk_emit_executable(arena, m, TARGET_LINUX_ARM64, "plan", nullptr, &bytes, &size, &error))
            out.assign(reinterpret_cast<const char *>(bytes), size);
        else
            *why = error ? error : "no reason";
        std::free(bytes);
    }
    vesk_arena_destroy(arena);
    return out;
}

// Loops, calls across live values, floats and a string: every class has values to place.
constexpr const char *kProgram =
    "fn mix(a: i64, b: i64, x: f64) -> i64 { return a * 3 + b - (x * 2.0) as i64; }\n"
    "fn sum(n: i64) -> i64 {\n"
    "    var s: i64 = 0; var i: i64 = 0; var f: f64 = 0.5;\n"
    "    while (i < n) { s = s + mix(i, s, f) % 7; f = f + 1.0; i = i + 1; }\n"
    "    return s;\n"
    "}\n"
    "fn main() -> i32 { let m = \"plan\"; return ((sum(12) + m.len) % 200) as i32; }\n";

}  // namespace

// Every function of the run fixtures, planned: the general and float inputs and answers pass
// the allocator's independent checker.
TEST(A64Plan, EveryAllocationOfTheRunFixturesPassesTheChecker) {
    std::string dir = kTests + "/e2e/run";
    DIR *d = opendir(dir.c_str());
    ASSERT_NE(d, nullptr) << dir;
    std::vector<std::string> files;
    while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n.size() > 5 && n.compare(n.size() - 5, 5, ".vesk") == 0) files.push_back(dir + "/" + n);
    }
    closedir(d);
    Judged j;
    u32 built = 0;
    a_plan_test_observe(judge, &j);
    aarch64_codegen_set_optimize(1);
    for (const std::string &path : files) {
        Arena *arena = nullptr;
        std::string text = read_text(path);
        TacModule *m = compile(&arena, path, text);
        if (m) {
            const char *why = nullptr;
            NativeImage *img = aarch64_codegen(arena, m, TARGET_LINUX_ARM64, &why);
            if (img) {
                built++;
                std::free(img->code);
            }
        }
        vesk_arena_destroy(arena);
        EXPECT_EQ(j.faults, "") << path;
        j.faults.clear();
    }
    a_plan_test_observe(nullptr, nullptr);
    EXPECT_GT(built, files.size() / 2) << "fixtures built";
    EXPECT_GT(j.classes, 2 * built) << "answers judged";
    EXPECT_GT(j.in_regs, 1000u) << "values in registers";
    EXPECT_LT(j.skipped, 8u) << "answers left unjudged";
}

// The refusals: 33 call arguments, an argument position above 31, arguments not all given.
// Each function is built on the generic path; the plan of a function with 32 is taken.
TEST(A64Plan, RefusedCallsTakeTheGenericPath) {
    auto listing = [](u32 count, u32 skip, u32 extra = 0) {
        std::string s = "tac-full 1\nfunctions\nfn 0 \"callee\"\n  layout params=0 regs=1 ret=i64\n  block 0\n"
                        "    const_int d=0 a=#1\n    ret a=r0\nfn 1 \"main\"\n  layout regs=2 ret=i64\n  block 0\n"
                        "    const_int d=0 a=#5\n";
        for (u32 i = 0; i < count; i++)
            if (i != skip) s += "    arg a=r0 b=#" + std::to_string(i) + "\n";
        if (extra) s += "    arg a=r0 b=#" + std::to_string(extra) + "\n";
        s += "    call d=1 a=#0 x=" + std::to_string(count) + "\n    add d=1 a=r1 b=r0\n    ret a=r1\nend\n";
        return s;
    };
    struct Case {
        const char *what;
        u32 count, skip, extra;
        bool planned;
    } cases[] = {
        {"32 arguments", 32, 99, 0, true},
        {"33 arguments", 33, 99, 0, false},
        {"an argument missing", 4, 2, 0, false},
        {"an argument at position 40 before a call of one", 1, 99, 40, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Arena *arena = vesk_arena_create(0);
        TacModule *m = nullptr;
        TacReadError err{};
        std::string text = listing(c.count, c.skip, c.extra);
        ASSERT_TRUE(tac_read_full(arena, text.data(), text.size(), &m, &err)) << err.line << ": " << err.message;
        Judged j;
        a_plan_test_observe(judge, &j);
        aarch64_codegen_set_optimize(1);
        const char *why = nullptr;
        NativeImage *img = aarch64_codegen(arena, m, TARGET_LINUX_ARM64, &why);
        a_plan_test_observe(nullptr, nullptr);
        ASSERT_NE(img, nullptr) << (why ? why : "");
        std::free(img->code);
        EXPECT_EQ(j.faults, "");
        // callee is planned either way (two classes); main only when its call is plannable.
        EXPECT_EQ(j.classes, c.planned ? 4u : 2u);
        vesk_arena_destroy(arena);
    }
}

// A planned loop with a call (of an import, which nothing inlines) keeps its values in
// callee-saved registers, saves them above the frame record, adds on them directly and
// branches on the flags of its compare.
TEST(A64Plan, ALoopRunsOnCalleeSavedRegisters) {
    if (!have_llvm_mc_a64()) GTEST_SKIP() << "llvm-mc is not installed";
    const std::string text = "tac-full 1\nfunctions\nfn 0 \"main\"\n  layout params=0 regs=4 ret=i64\n  block 0\n"
                             "    const_int d=0 a=#0\n    const_int d=1 a=#0\n    jump a=#1\n  block 1\n"
                             "    cmp_lt d=2 a=r1 b=#10\n    branch a=r2 b=#2 x=3\n  block 2\n"
                             "    add d=0 a=r0 b=r1\n    call d=3 a=#1 x=0\n    add d=1 a=r1 b=r3\n    jump a=#1\n"
                             "  block 3\n    ret a=r0\n"
                             "fn 1 \"one\"\n  link_lib \"__host__out\"\n  layout regs=0 ret=i64\nend\n";
    Arena *arena = vesk_arena_create(0);
    TacModule *m = nullptr;
    TacReadError err{};
    ASSERT_TRUE(tac_read_full(arena, text.data(), text.size(), &m, &err)) << err.line << ": " << err.message;
    aarch64_codegen_set_optimize(1);
    const char *why = nullptr;
    NativeImage *img = aarch64_codegen(arena, m, TARGET_LINUX_ARM64, &why);
    ASSERT_NE(img, nullptr) << (why ? why : "");
    const NativeFn &f = img->functions[0];
    std::vector<u32> words;
    for (u32 at = 0; at + 4 <= f.code_size; at += 4) {
        const u8 *p = img->code + f.code_offset + at;
        words.push_back(u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24);
    }
    std::vector<std::string> ins;
    ASSERT_TRUE(llvm_decode_a64(words, &ins));
    std::string body;
    for (const std::string &t : ins) body += t + "; ";
    EXPECT_NE(body.find("stp x19, x20, [x29, #16]"), std::string::npos) << body;
    EXPECT_NE(body.find("ldp x19, x20, [x29, #16]"), std::string::npos) << body;
    // The sum's add reads and writes registers, with no load or store of a slot around it.
    bool add_on_regs = false;
    for (const std::string &t : ins)
        if (t.rfind("add x", 0) == 0 && t.find("x29") == std::string::npos && t.find(", x0") == std::string::npos &&
            t.find("x1") != std::string::npos)
            add_on_regs = true;
    EXPECT_TRUE(add_on_regs) << body;
    // The loop test is one compare and a branch out of the loop on the flags; the body falls
    // through from it, and no cset or jump to the next block is left.
    EXPECT_NE(body.find(", #10; b.ge #"), std::string::npos) << body;
    EXPECT_EQ(body.find("cset"), std::string::npos) << body;
    EXPECT_EQ(body.find("b #4;"), std::string::npos) << body;
    EXPECT_NE(aarch64_codegen_used_regs() & (1u << 19), 0u);
    std::free(img->code);
    vesk_arena_destroy(arena);
}

// A leaf of fast instructions keeps its values in caller-saved registers and has no frame: no
// frame record, no saves, a bare ret. Under qemu main returns its result.
TEST(A64Plan, AFastLeafHasNoFrame) {
    if (!have_llvm_mc_a64()) GTEST_SKIP() << "llvm-mc is not installed";
    const std::string text =
        "tac-full 1\nfunctions\nfn 0 \"add3\"\n  layout params=3 regs=6 ret=i64\n  block 0\n"
        "    add d=3 a=r0 b=r1\n    cmp_gt d=5 a=r3 b=#100\n    branch a=r5 b=#1 x=2\n  block 1\n    ret a=r0\n"
        "  block 2\n    sub d=4 a=r3 b=r2\n    ret a=r4\n"
        "fn 1 \"main\"\n  layout regs=4 ret=i64\n  block 0\n    const_int d=0 a=#50\n    const_int d=1 a=#1\n"
        "    const_int d=2 a=#9\n    arg a=r0 b=#0\n    arg a=r1 b=#1\n    arg a=r2 b=#2\n    call d=3 a=#0 x=3\n"
        "    ret a=r3\nend\n";
    Arena *arena = vesk_arena_create(0);
    TacModule *m = nullptr;
    TacReadError err{};
    ASSERT_TRUE(tac_read_full(arena, text.data(), text.size(), &m, &err)) << err.line << ": " << err.message;
    aarch64_codegen_set_optimize(1);
    const char *why = nullptr;
    NativeImage *img = aarch64_codegen(arena, m, TARGET_LINUX_ARM64, &why);
    ASSERT_NE(img, nullptr) << (why ? why : "");
    const NativeFn &f = img->functions[0];
    std::vector<u32> words;
    for (u32 at = 0; at + 4 <= f.code_size; at += 4) {
        const u8 *p = img->code + f.code_offset + at;
        words.push_back(u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24);
    }
    std::free(img->code);
    std::vector<std::string> ins;
    ASSERT_TRUE(llvm_decode_a64(words, &ins));
    std::string body;
    for (const std::string &t : ins) body += t + "; ";
    EXPECT_EQ(f.frame_size, 0u);
    EXPECT_EQ(body.find("x29"), std::string::npos) << body;
    EXPECT_EQ(body.find("sp"), std::string::npos) << body;
    EXPECT_NE(body.find("add x1"), std::string::npos) << body;
    EXPECT_NE(body.find("b.le"), std::string::npos) << body;
    EXPECT_NE(aarch64_codegen_used_regs() & 0xFC00u, 0u);
    if (have_qemu()) {
        // The module's main returns add3(50, 1, 9) = 42.
        TacModule *again = nullptr;
        ASSERT_TRUE(tac_read_full(arena, text.data(), text.size(), &again, &err));
        u8 *bytes = nullptr;
        u32 size = 0;
        ASSERT_TRUE(vesk_emit_executable(arena, again, TARGET_LINUX_ARM64, "leaf", nullptr, &bytes, &size, &why))
            << (why ? why : "");
        EXPECT_EQ(run_qemu(bytes, size), 42);
        std::free(bytes);
    }
    vesk_arena_destroy(arena);
}

// Each fail step of the plan, in turn, fails: that function is built on the generic path and
// the program exits as before (ASan's leak check judges that nothing is left behind).
TEST(A64Plan, EveryFailStepFallsBackToTheGenericPath) {
    if (!have_qemu()) GTEST_SKIP() << "qemu-aarch64 is not installed";
    std::string why;
    a_plan_test_fail_step(0);
    std::string planned = build_exe(kProgram, &why);
    ASSERT_FALSE(planned.empty()) << why;
    u32 steps = a_plan_test_steps();
    ASSERT_GT(steps, 20u);
    int want = run_qemu(reinterpret_cast<const u8 *>(planned.data()), u32(planned.size()));
    ASSERT_GE(want, 0);
    aarch64_codegen_set_optimize(0);
    std::string generic = build_exe(kProgram, &why);
    aarch64_codegen_set_optimize(1);
    EXPECT_EQ(run_qemu(reinterpret_cast<const u8 *>(generic.data()), u32(generic.size())), want);
    for (u32 k = 1; k <= steps; k++) {
        SCOPED_TRACE("step " + std::to_string(k));
        a_plan_test_fail_step(k);
        std::string exe = build_exe(kProgram, &why);
        a_plan_test_fail_step(0);
        ASSERT_FALSE(exe.empty()) << why;
        EXPECT_NE(exe, planned);
        EXPECT_EQ(run_qemu(reinterpret_cast<const u8 *>(exe.data()), u32(exe.size())), want);
    }
}

#ifdef VESK_TAC_BUILD
// The optimiser's random programs built for linux-arm64, planned and at -O0: under qemu each
// exits with the low byte of the checksum the VM's run of the same module gives. A fixed seed
// list and one fresh seed per run (named on failure); every eighth seed deep and long.
void judge_seed(u64 seed, bool deep) {
    Arena *arena = vesk_arena_create(0);
    OptGenOptions options;
    if (deep) {
        options.segments = 20;
        options.depth = 3;
    }
    TacModule *m = opt_gen_program(arena, seed, options);
    ASSERT_NE(m, nullptr);

    VmOutcome vm = opt_vm_run(m, false);
    ASSERT_EQ(vm.error, "") << "seed " << seed;
    std::string text = tac_full_text(m);
    vesk_arena_destroy(arena);
    if (vm.trapped) return;
    int want = int(u64(vm.result) & 0xFF);
    char dir[] = "/tmp/vesk_a64rand_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string src = std::string(dir) + "/p.tac", exe = std::string(dir) + "/p";
    FILE *f = std::fopen(src.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    for (const char *mode : {"", "-O0 "}) {
        std::string cmd = std::string(VESK_TAC_BUILD) + " " + mode + "--target linux-arm64 " + src + " -o " + exe;
        EXPECT_EQ(std::system((cmd + " >/dev/null 2>&1").c_str()), 0) << cmd;
        std::string bytes = read_text(exe);
        EXPECT_EQ(run_qemu(reinterpret_cast<const u8 *>(bytes.data()), u32(bytes.size())), want)
            << (*mode ? "-O0" : "planned") << ", seed " << seed;
        std::remove(exe.c_str());
    }
    std::remove(src.c_str());
    rmdir(dir);
}

// VESK_A64_SEEDS=N judges N more seeds from 1000000, every other one deep and long.
TEST(A64Plan, RandomProgramsExitAsInTheVm) {
    if (!have_qemu()) GTEST_SKIP() << "qemu-aarch64 is not installed";
    for (u64 seed = 1; seed <= 24 && !::testing::Test::HasFailure(); seed++) judge_seed(seed, seed % 8 == 0);
    u64 fresh = 2000000 + u64(std::time(nullptr)) % 1000000;
    {
        SCOPED_TRACE("fresh seed " + std::to_string(fresh));
        judge_seed(fresh, false);
    }
    const char *more = std::getenv("VESK_A64_SEEDS");
    u64 n = more ? std::strtoull(more, nullptr, 10) : 0;
    for (u64 seed = 1000000; seed < 1000000 + n && !::testing::Test::HasFailure(); seed++) judge_seed(seed, seed % 2);
}
#endif
