// What the program passes assume of the platforms, judged by the platforms' own tools: the
// record layouts and constants the stack guard writes into its code, against gcc's sizeof and
// offsetof for x86-64 and AArch64 Linux and mingw's for win64; the CPU feature bits, against <cpuid.h> and the cross
// compiler's HWCAP_*; every Linux function the passes import, against dlsym in "libc.so.6".
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "front/targets.h"
#include "host_tools.h"
#include "scratch.h"
#include "tac/cpu_features.h"
#include "tac/program_passes.h"
#include "tac_build.h"

namespace {

// Numbers that the passes write into generated code are turned into C static assertions, and the
// compiler of the target platform decides whether they hold. A test builds a small module, lets a
// pass add its functions, reads offsets, sizes and constants back from the instructions, and hands
// the C text to the compiler; an empty answer means agreement. Nothing compiled is ever run, so a
// cross compiler is enough for a foreign target, and a missing compiler skips the test. The last
// test looks the imported names up in the C library instead.
bool have(const char *tool) { return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }

// Compiles the C text with the compiler (syntax and static assertions only); the compiler's
// complaints, or empty when it accepted the text.
std::string compile(const char *cc, const std::string &text) {
    ScratchDir dir;
    std::string c = dir / "oracle.c", err = dir / "cc.txt";
    FILE *f = std::fopen(c.c_str(), "w");
    if (!f) return "cannot write the C file";
    std::fputs(text.c_str(), f);
    std::fclose(f);
    // With -fsyntax-only the compiler still evaluates _Static_assert but makes no object file, so
    // only the target's headers are needed and nothing is linked.
    std::string cmd = std::string(cc) + " -fsyntax-only " + shell_quote(c) + " 2>" + shell_quote(err);
    if (std::system(cmd.c_str()) == 0) return "";
    std::string why = read_whole_file(err);
    // Empty text means success to the callers, so a failure without any message must get one here.
    // Long output is cut to 3000 characters.
    return why.empty() ? "the compiler failed" : why.substr(0, 3000);
}

// Gives the index into m->fns, or kTacNoIndex when the pass added no function of that name.
u32 fn_named(const TacModule *m, const char *name) {
    for (u32 i = 0; i < m->fns_count; i++)
        if (m->fns[i].name_len == std::strlen(name) && std::memcmp(m->fns[i].name, name, m->fns[i].name_len) == 0) return i;
    return kTacNoIndex;
}

// A straight block read back: the constant and the alloca size each register holds, the
// arguments of each call by callee name, and each store_field.
struct Reading {
    // Keyed by register number. A register that is defined again keeps its last value, which suits
    // code that defines each one once.
    std::map<u32, i64> konst, alloca_size;
    // One entry per call in code order, each a list of argument registers:
    // calls["sigaction"][0][1] is the register of the second argument of the first call.
    std::map<std::string, std::vector<std::vector<u32>>> calls;
    struct Store {
        u32 base, value, offset, width;
    };
    std::vector<Store> stores;
    std::vector<TacIns> loads;  // load_field instructions

    // Blocks are walked by index and jumps are not followed, so the reading is only right for code
    // laid out in the order it runs.
    Reading(const TacModule *m, const TacFn &f) {
        std::vector<u32> staged;
        for (u32 b = 0; b < f.block_count; b++) {
            for (u32 k = 0; k < f.blocks[b].count; k++) {
                const TacIns &in = f.blocks[b].ins[k];
                switch (in.op) {
                case TAC_CONST_INT: konst[in.d] = in.a.value; break;
                case TAC_ALLOCA: alloca_size[in.d] = in.a.value; break;
                // Arguments come as separate instructions ahead of their call, so they are
                // gathered here until the call takes them.
                case TAC_ARG: staged.push_back(u32(in.a.value)); break;
                case TAC_CALL: {
                    const TacFn &callee = m->fns[in.a.value];
                    calls[std::string(callee.name, callee.name_len)].push_back(staged);
                    // Without this the next call would also be given the arguments of this one.
                    staged.clear();
                    break;
                }
                case TAC_STORE_FIELD: {
                    // x packs the width into its top four bits and the offset into the low 28,
                    // with width 0 standing for 8 bytes. For example 0x40000088 is a 4-byte store
                    // at offset 136.
                    u32 w = in.x >> 28;
                    stores.push_back({u32(in.a.value), u32(in.b.value), in.x & 0xFFFFFFF, w ? w : 8});
                    break;
                }
                case TAC_LOAD_FIELD: loads.push_back(in); break;
                default: break;
                }
            }
        }
    }
    // The store of a constant into the record at base, or null.
    const Store *store_of(u32 base, i64 value) const {
        for (const Store &s : stores) {
            // A register with no known constant is skipped, so that a computed value is not
            // mistaken for the constant 0.
            auto c = konst.find(s.value);
            if (s.base == base && c != konst.end() && c->second == value) return &s;
        }
        return nullptr;
    }
};

// The C assertions that hold when the generated code agrees with the target's headers.
std::string stack_guard_assertions(i32 target, bool x86) {
    Arena *arena = vesk_arena_create(0);
    TacModule *m = tac_module_create(arena);
    tac_build_fn(m, "main", 0).ret(kTacNoReg);
    tac_add_stack_guard(m, target);
    // _GNU_SOURCE has to come before the first include; glibc declares the REG_RSP family of names
    // only with it.
    std::string c = "#define _GNU_SOURCE\n#include <signal.h>\n#include <stddef.h>\n#include <sys/resource.h>\n"
                    "#include <ucontext.h>\n";
    // The expression serves both as the condition and as the message, so a failed check names
    // itself: SIGSEGV with 11 becomes _Static_assert(SIGSEGV == 11, "SIGSEGV"). It must not
    // contain a double quote.
    auto check = [&](const std::string &what, i64 value) {
        c += "_Static_assert(" + what + " == " + std::to_string(value) + ", \"" + what + "\");\n";
    };
    u32 init = fn_named(m, "__vesk_init"), handler = fn_named(m, "__vesk_stack_handler");
    // Without both functions there is nothing to read. The #error line makes the compile fail and
    // carries the reason into the test's output.
    if (init == kTacNoIndex || handler == kTacNoIndex) {
        vesk_arena_destroy(arena);
        return "#error the stack guard added no initialiser or handler\n";
    }
    Reading r(m, m->fns[init]);
    // The first argument of sigaltstack is the new stack_t. Its register comes from an alloca, so
    // the alloca's size is what the guard believes sizeof(stack_t) to be.
    const std::vector<u32> &alt = r.calls["sigaltstack"].at(0);
    check("sizeof(stack_t)", r.alloca_size[alt[0]]);
    // The ss_size field is recognised by the value stored in it. If the guard's alternate stack
    // stops being 65536 bytes, this constant has to change with it.
    check("offsetof(stack_t, ss_size)", r.store_of(alt[0], 65536)->offset);
    check("sizeof(((stack_t *)0)->ss_size)", r.store_of(alt[0], 65536)->width);
    // getrlimit takes the resource number first and the record to fill second, hence a constant
    // for one and an alloca size for the other.
    const std::vector<u32> &rl = r.calls["getrlimit"].at(0);
    check("RLIMIT_STACK", r.konst[rl[0]]);
    check("sizeof(struct rlimit)", r.alloca_size[rl[1]]);
    const auto &actions = r.calls["sigaction"];
    EXPECT_EQ(actions.size(), 2u);
    // Argument 1 of sigaction is the new action. The layout is read from the first call's record.
    u32 record = actions.at(0)[1];
    check("sizeof(struct sigaction)", r.alloca_size[record]);
    const Reading::Store *flags = nullptr;
    // sa_flags is found by elimination: a store into the record, away from offset 0 where the
    // handler goes, of a known constant other than 0. Stores of zero are passed over, and so are
    // values that are not constants.
    for (const Reading::Store &s : r.stores)
        if (s.base == record && s.offset != 0 && r.konst.count(s.value) && r.konst[s.value] != 0) flags = &s;
    check("offsetof(struct sigaction, sa_flags)", flags->offset);
    check("sizeof(((struct sigaction *)0)->sa_flags)", flags->width);
    // AArch64 keeps the ignored top byte of a fault address (the constant of
    // asm-generic/signal-defs.h, which glibc's headers leave out).
    check(x86 ? "(SA_ONSTACK | SA_SIGINFO)" : "(SA_ONSTACK | SA_SIGINFO | 0x800)", r.konst[flags->value]);
    // The order of the two calls counts here: the first must install the handler for SIGSEGV and
    // the second for SIGBUS.
    check("SIGSEGV", r.konst[actions.at(0)[0]]);
    check("SIGBUS", r.konst[actions.at(1)[0]]);
    check("offsetof(struct sigaction, sa_sigaction)", r.store_of(record, 0) ? 0 : -1);

    Reading h(m, m->fns[handler]);
    std::set<i64> info_offsets, context_offsets;
    for (const TacIns &l : h.loads) {
        // A handler installed with SA_SIGINFO receives the signal number, the siginfo_t and the
        // context, in registers 0, 1 and 2. Only loads directly through registers 1 and 2 are
        // collected.
        if (l.a.value == 1) info_offsets.insert(l.b.value);
        if (l.a.value == 2) context_offsets.insert(l.b.value);
    }
    const StackGuardAbi &abi = *tac_stack_guard_abi(target);
    std::set<i64> info{abi.siginfo_addr, abi.siginfo_code}, context{abi.sp_off, abi.pc_off, abi.fp_off};
    // AArch64 keeps the return address in a link register, which the handler reads as well; x86-64
    // has no such register.
    if (!x86) context.insert(abi.lr_off);
    // The proof has two steps: the handler loads exactly the offsets of the table, and the
    // assertions below tie the table to the headers. Comparing whole sets catches an extra load as
    // well as a missing one.
    EXPECT_EQ(info_offsets, info);
    EXPECT_EQ(context_offsets, context);
    check("offsetof(siginfo_t, si_addr)", abi.siginfo_addr);
    check("offsetof(siginfo_t, si_code)", abi.siginfo_code);
    check("sizeof(((siginfo_t *)0)->si_code)", 4);
    if (x86) {
        check("offsetof(ucontext_t, uc_mcontext.gregs[REG_RSP])", abi.sp_off);
        check("offsetof(ucontext_t, uc_mcontext.gregs[REG_RIP])", abi.pc_off);
        check("offsetof(ucontext_t, uc_mcontext.gregs[REG_RBP])", abi.fp_off);
    } else {
        check("offsetof(ucontext_t, uc_mcontext.sp)", abi.sp_off);
        check("offsetof(ucontext_t, uc_mcontext.pc)", abi.pc_off);
        // In the AArch64 calling convention x29 is the frame pointer and x30 the link register; sp
        // and pc have fields of their own.
        check("offsetof(ucontext_t, uc_mcontext.regs[29])", abi.fp_off);
        check("offsetof(ucontext_t, uc_mcontext.regs[30])", abi.lr_off);
    }
    vesk_arena_destroy(arena);
    return c;
}

TEST(PlatformOracle, StackGuardLayoutsOfLinuxX64) {
    if (!have("gcc")) GTEST_SKIP() << "gcc is not installed";
    // The flag must match the target, as it picks the register names that the target's ucontext.h
    // knows.
    EXPECT_EQ(compile("gcc", stack_guard_assertions(TARGET_LINUX, true)), "");
}

TEST(PlatformOracle, StackGuardLayoutsOfLinuxArm64) {
    if (!have("aarch64-linux-gnu-gcc")) GTEST_SKIP() << "aarch64-linux-gnu-gcc is not installed (.ci/run installs it)";
    EXPECT_EQ(compile("aarch64-linux-gnu-gcc", stack_guard_assertions(TARGET_LINUX_ARM64, false)), "");
}

// The win64 handler reads EXCEPTION_POINTERS, EXCEPTION_RECORD and CONTEXT: each load of it
// against mingw's <windows.h>.
TEST(PlatformOracle, FaultRecordsOfWin64) {
    if (!have("x86_64-w64-mingw32-gcc")) GTEST_SKIP() << "x86_64-w64-mingw32-gcc is not installed (.ci/run installs it)";
    Arena *arena = vesk_arena_create(0);
    TacModule *m = tac_module_create(arena);
    tac_build_fn(m, "main", 0).ret(kTacNoReg);
    tac_add_stack_guard(m, TARGET_WIN64);
    u32 handler = fn_named(m, "__vesk_stack_handler");
    ASSERT_NE(handler, kTacNoIndex);
    // Which record each register was loaded from: 1 EXCEPTION_POINTERS (the parameter), 2 the
    // EXCEPTION_RECORD, 3 the CONTEXT.
    std::map<u32, int> record{{0, 1}};
    // A set, so that a field loaded twice counts once and the size can be compared with the list
    // of expected fields.
    std::set<std::pair<int, i64>> read;
    const TacFn &f = m->fns[handler];
    for (u32 b = 0; b < f.block_count; b++)
        for (u32 k = 0; k < f.blocks[b].count; k++) {
            const TacIns &in = f.blocks[b].ins[k];
            // Only loads through a register already known to point at one of the three records
            // count. The walk goes by block index, so a record pointer must be loaded before it is
            // used.
            if (in.op != TAC_LOAD_FIELD || !record.count(u32(in.a.value))) continue;
            int from = record[u32(in.a.value)];
            read.insert({from, in.b.value});
            // A load from EXCEPTION_POINTERS yields another record: offset 0 the exception record,
            // otherwise the context. If r5 is loaded from offset 0 of r0, a later load at 16
            // through r5 is noted as {2, 16}, the ExceptionAddress.
            if (from == 1) record[in.d] = in.b.value == 0 ? 2 : 3;
        }
    vesk_arena_destroy(arena);
    const std::map<std::pair<int, i64>, std::string> fields = {
        {{1, 0}, "offsetof(EXCEPTION_POINTERS, ExceptionRecord)"},
        {{1, 8}, "offsetof(EXCEPTION_POINTERS, ContextRecord)"},
        {{2, 0}, "offsetof(EXCEPTION_RECORD, ExceptionCode)"},
        {{2, 16}, "offsetof(EXCEPTION_RECORD, ExceptionAddress)"},
        {{2, 40}, "offsetof(EXCEPTION_RECORD, ExceptionInformation[1])"},
        {{3, 0x98}, "offsetof(CONTEXT, Rsp)"},
        {{3, 0xA0}, "offsetof(CONTEXT, Rbp)"},
    };
    std::string c = "#include <windows.h>\n#include <stddef.h>\n";
    for (const auto &r : read) {
        auto it = fields.find(r);
        ASSERT_NE(it, fields.end()) << "a load at " << r.second << " of record " << r.first;
        c += "_Static_assert(" + it->second + " == " + std::to_string(r.second) + ", \"" + it->second + "\");\n";
    }
    // The loop has shown that what was read is in the list, so equal sizes mean that no listed
    // field was left unread.
    EXPECT_EQ(read.size(), fields.size());
    c += "_Static_assert(EXCEPTION_STACK_OVERFLOW == 0xC00000FD, \"overflow\");\n"
         "_Static_assert(EXCEPTION_ACCESS_VIOLATION == 0xC0000005, \"access violation\");\n";
    EXPECT_EQ(compile("x86_64-w64-mingw32-gcc", c), "");
}

// The position of the single set bit, so 8 gives 3. The feature must not be 0, for which
// __builtin_ctzll is undefined.
u32 bit(u64 feature) { return u32(__builtin_ctzll(feature)); }

// For bit_AES and 25 this writes _Static_assert(bit_AES == (1u << 25), "bit_AES"). The 1 is
// unsigned because bit 31 would not fit a signed int.
std::string bit_assert(const char *name, u32 bit) {
    return std::string("_Static_assert(") + name + " == (1u << " + std::to_string(bit) + "), \"" + name + "\");\n";
}

TEST(PlatformOracle, CpuFeatureBitsOfX64) {
    if (!have("gcc")) GTEST_SKIP() << "gcc is not installed";
    // The names of <cpuid.h> by CpuFeature bit.
    const std::map<u32, const char *> leaf1 = {{bit(CPU_AES), "bit_AES"},     {bit(CPU_CLMUL), "bit_PCLMUL"},
                                               {bit(CPU_SSE41), "bit_SSE4_1"}, {bit(CPU_SSE42), "bit_SSE4_2"},
                                               {bit(CPU_CRC32), "bit_SSE4_2"}, {bit(CPU_RDRAND), "bit_RDRND"}};
    const std::map<u32, const char *> leaf7 = {{bit(CPU_SHA), "bit_SHA"}, {bit(CPU_RDSEED), "bit_RDSEED"}};
    std::string c = "#include <cpuid.h>\n";
    // at() throws for a feature without a name in the map, so a new row in the table needs an
    // entry here too. SSE4.2 and CRC32 share one cpuid bit, since the crc32 instruction came with
    // SSE4.2.
    for (const CpuFeatureBit &b : kCpuLeaf1Ecx) c += bit_assert(leaf1.at(b.feature), b.source);
    for (const CpuFeatureBit &b : kCpuLeaf7Ebx) c += bit_assert(leaf7.at(b.feature), b.source);
    c += bit_assert("bit_AVX2", kCpuAvx2Leaf7Ebx) + bit_assert("bit_OSXSAVE", kCpuOsxsaveEcx) + bit_assert("bit_AVX", kCpuAvxEcx);
    // XCR0: bit 1 the SSE state, bit 2 the AVX state.
    c += "_Static_assert(" + std::to_string(kCpuXcr0AvxState) + " == ((1 << 1) | (1 << 2)), \"XCR0\");\n";
    EXPECT_EQ(compile("gcc", c), "");
}

TEST(PlatformOracle, CpuFeatureBitsOfLinuxArm64) {
    if (!have("aarch64-linux-gnu-gcc")) GTEST_SKIP() << "aarch64-linux-gnu-gcc is not installed (.ci/run installs it)";
    const std::map<u32, const char *> names = {{bit(CPU_AES), "HWCAP_AES"}, {bit(CPU_CLMUL), "HWCAP_PMULL"},
                                               {bit(CPU_NEON), "HWCAP_ASIMD"}, {bit(CPU_CRC32), "HWCAP_CRC32"}};
    std::string c = "#include <sys/auxv.h>\n#include <asm/hwcap.h>\n";
    for (const CpuFeatureBit &b : kCpuHwcap) c += bit_assert(names.at(b.feature), b.source);
    // The SHA feature has two HWCAP bits on AArch64, so they are checked as separate constants and
    // not through the map.
    c += bit_assert("HWCAP_SHA1", kCpuHwcapSha1) + bit_assert("HWCAP_SHA2", kCpuHwcapSha2);
    c += "_Static_assert(AT_HWCAP == " + std::to_string(kCpuAtHwcap) + ", \"AT_HWCAP\");\n";
    EXPECT_EQ(compile("aarch64-linux-gnu-gcc", c), "");
}

// A program that makes every pass add what it adds on Linux.
TacModule *everything(Arena *arena, i32 target) {
    TacModule *m = tac_module_create(arena);
    // 22 is the length with the newline and without the terminating zero; it must follow the text
    // if that changes.
    u32 line = tac_module_add_string(m, "trap: x at a.vesk:1:1\n", 22);
    TacFnBuilder b = tac_build_fn(m, "main", 0);
    u32 r = b.reg(RT_U64);
    // This instruction and the trap after it are there to be replaced by the two lowering passes,
    // which bring in their imports on the way.
    b.emit(TAC_CPU_FEATURES, r, tac_none(), tac_none());
    b.emit(TAC_TRAP, kTacNoReg, tac_imm(line), tac_none());
    b.ret(r);
    tac_add_stack_guard(m, target);
    tac_lower_cpu_features(m, target);
    EXPECT_TRUE(tac_lower_traps(m, target, nullptr, nullptr));
    return m;
}

TEST(PlatformOracle, LinuxExternsResolveInLibc) {
    void *libc = dlopen("libc.so.6", RTLD_NOW);
    ASSERT_NE(libc, nullptr) << dlerror();
    std::set<std::string> seen;
    // The names for AArch64 are looked up in the C library of the machine running the test as
    // well; only the presence of a name is asked, and nothing is called.
    for (i32 target : {TARGET_LINUX, TARGET_LINUX_ARM64}) {
        Arena *arena = vesk_arena_create(0);
        TacModule *m = everything(arena, target);
        for (u32 i = 0; i < m->fns_count; i++) {
            const TacFn &f = m->fns[i];
            // A function with blocks was generated and has its body in the module; one without is
            // an import and must name its library.
            if (f.block_count) continue;
            ASSERT_NE(f.link_lib, nullptr) << std::string(f.name, f.name_len);
            EXPECT_EQ(std::string(f.link_lib, f.link_lib_len), "libc.so.6");
            std::string name(f.name, f.name_len);
            seen.insert(name);
            EXPECT_NE(dlsym(libc, name.c_str()), nullptr) << name << " is not in libc.so.6";
        }
        vesk_arena_destroy(arena);
    }
    // The union over both targets, compared as a whole: a new import fails the test until it is
    // listed here, and so does one that is no longer used.
    EXPECT_EQ(seen, (std::set<std::string>{"write", "_exit", "getrlimit", "sigaltstack", "sigaction", "signal", "getauxval"}));
    dlclose(libc);
}

}  // namespace
