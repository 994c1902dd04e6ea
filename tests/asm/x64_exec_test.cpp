// Assembled functions run natively: mapped executable and called through the System V
// convention (parameter convention 1) and through an ms_abi function pointer (convention 0),
// on Linux and on Windows; on Linux a code blob also runs in 32-bit compatibility mode.
#include <gtest/gtest.h>

#include <cstring>

#include "asm/x64_run.h"

#if defined(__x86_64__) && (defined(__linux__) || defined(_WIN32))
#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

// Executable memory for assembled code: mapped writable first (so a blob can be assembled
// for its address), then loaded and made executable; unmapped when it goes. low: below
// 2 GiB, where 32-bit code can run (Linux only).
class ExecCode {
public:
    explicit ExecCode(size_t len = 4096, bool low = false) : len_(len) {
#if defined(_WIN32)
        (void)low;
        mem_ = VirtualAlloc(nullptr, len_, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
#else
        int flags = MAP_PRIVATE | MAP_ANONYMOUS | (low ? MAP_32BIT : 0);
        void *p = mmap(nullptr, len_, PROT_READ | PROT_WRITE, flags, -1, 0);
        if (p != MAP_FAILED) mem_ = p;
#endif
    }
    explicit ExecCode(const std::vector<u8> &bytes) : ExecCode() { load(bytes); }
    ~ExecCode() {
#if defined(_WIN32)
        if (mem_) VirtualFree(mem_, 0, MEM_RELEASE);
#else
        if (mem_) munmap(mem_, len_);
#endif
    }
    ExecCode(const ExecCode &) = delete;
    ExecCode &operator=(const ExecCode &) = delete;
    void load(const std::vector<u8> &bytes) {
        if (!mem_ || bytes.size() > len_) return;
        std::memcpy(mem_, bytes.data(), bytes.size());
#if defined(_WIN32)
        DWORD old;
        loaded_ = VirtualProtect(mem_, len_, PAGE_EXECUTE_READ, &old) != 0;
#else
        loaded_ = mprotect(mem_, len_, PROT_READ | PROT_EXEC) == 0;
#endif
    }
    template <typename F>
    F at(size_t offset = 0) const {
        return reinterpret_cast<F>(static_cast<char *>(mem_) + offset);
    }
    i64 address() const { return i64(reinterpret_cast<uintptr_t>(mem_)); }
    bool ok() const { return loaded_; }

private:
    void *mem_ = nullptr;
    size_t len_;
    bool loaded_ = false;
};

typedef i64 (__attribute__((sysv_abi)) *SysV1)(i64);
typedef i64 (__attribute__((sysv_abi)) *SysV4)(i64, i64, i64, i64);
typedef i64 (__attribute__((sysv_abi)) *SysVPtr)(void *, i64);
typedef i64 (__attribute__((ms_abi)) *Win1)(i64);
typedef i64 (__attribute__((ms_abi)) *Win4)(i64, i64, i64, i64);
typedef i64 (__attribute__((ms_abi)) *WinPtr)(void *, i64);

std::vector<u8> assemble(const char *params, const char *body, i32 convention) {
    X64Options o;
    o.params = params;
    o.convention = convention;
    X64Result r = x64_assemble(body, o);
    EXPECT_TRUE(r.ok) << body << ": " << (r.errors.empty() ? r.parse_error : r.errors[0]);
    return r.bytes;
}

}  // namespace

TEST(X64Exec, ParametersArriveInTheirConventionsRegisters) {
    const char *body = "mov(rax, a); add(rax, b); add(rax, c); sub(rax, d);";
    ExecCode sysv(assemble("a b c d", body, 1));
    ExecCode win(assemble("a b c d", body, 0));
    if (!sysv.ok() || !win.ok()) GTEST_SKIP() << "no executable memory";
    EXPECT_EQ(sysv.at<SysV4>()(1, 20, 300, 4000), -3679);
    EXPECT_EQ(win.at<Win4>()(1, 20, 300, 4000), -3679);
    EXPECT_EQ(sysv.at<SysV4>()(INT64_MAX, 1, 0, 0), INT64_MIN);
}

TEST(X64Exec, LoopsAndBranches) {
    // The sum 1 + 2 + ... + n, and the number of set bits of n.
    const char *sum = "xor(eax, eax); label(loop); test(a, a); je(done); add(rax, a); dec(a); jmp(loop);"
                      "label(done); ret();";
    const char *bits = "xor(eax, eax); label(top); test(a, a); jz(out); mov(rdx, a); and(edx, 1);"
                       "add(rax, rdx); shr(a, 1); jmp(top); label(out);";
    for (i32 conv = 0; conv < 2; conv++) {
        ExecCode s(assemble("a", sum, conv));
        ExecCode b(assemble("a", bits, conv));
        if (!s.ok() || !b.ok()) GTEST_SKIP() << "no executable memory";
        struct Case {
            i64 n, sum, bits;
        } cases[] = {{0, 0, 0}, {1, 1, 1}, {10, 55, 2}, {100000, 5000050000, 6}, {-1, 0, 64}};
        for (const Case &c : cases) {
            if (c.n >= 0) {
                EXPECT_EQ(conv ? s.at<SysV1>()(c.n) : s.at<Win1>()(c.n), c.sum) << c.n;
            }
            EXPECT_EQ(conv ? b.at<SysV1>()(c.n) : b.at<Win1>()(c.n), c.bits) << c.n;
        }
    }
}

TEST(X64Exec, MemoryTablesAndAtomics) {
    // Swap two words in place, returning their sum; read a table after the code through
    // lea of a label; add atomically and return the old value.
    const char *swap = "mov(rax, [a]); mov(r10, [a + 8]); mov([a], r10); mov([a + 8], rax);"
                       "add(rax, r10);";
    const char *table = "lea(r11, tbl); shl(b, 3); add(r11, b); mov(rax, [r11]); ret();"
                        "align(8); label(tbl); dq(10, -20, 0x7fffffffffffffff);";
    const char *xadd = "mov(rax, b); lock_xadd([a], rax);";
    for (i32 conv = 0; conv < 2; conv++) {
        ExecCode s(assemble("a", swap, conv));
        ExecCode t(assemble("a b", table, conv));
        ExecCode x(assemble("a b", xadd, conv));
        if (!s.ok() || !t.ok() || !x.ok()) GTEST_SKIP() << "no executable memory";
        i64 words[2] = {3, 4};
        i64 got = conv ? s.at<SysVPtr>()(words, 0) : s.at<WinPtr>()(words, 0);
        EXPECT_EQ(got, 7);
        EXPECT_EQ(words[0], 4);
        EXPECT_EQ(words[1], 3);
        i64 want[] = {10, -20, INT64_MAX};
        for (i64 i = 0; i < 3; i++)
            EXPECT_EQ(conv ? t.at<SysVPtr>()(nullptr, i) : t.at<WinPtr>()(nullptr, i), want[i]);
        i64 counter = 40;
        EXPECT_EQ(conv ? x.at<SysVPtr>()(&counter, 2) : x.at<WinPtr>()(&counter, 2), 40);
        EXPECT_EQ(counter, 42);
    }
}

TEST(X64Exec, CallsThroughPatchedFunctionReferences) {
    // outer(n) = twice(n) + 1, with twice placed after outer and its reference patched the
    // way the code generators do.
    for (i32 conv = 0; conv < 2; conv++) {
        X64Options o;
        o.params = "n";
        o.convention = conv;
        o.fnref = x64_names_fnref;
        o.fnref_user = const_cast<char *>("twice");
        const char *outer = conv ? "sub(rsp, 8); call(twice); add(rsp, 8); add(rax, 1);"
                                 : "sub(rsp, 40); call(twice); add(rsp, 40); add(rax, 1);";
        X64Result a = x64_assemble(outer, o);
        X64Result b = x64_assemble("lea(rax, [n + 0]); add(rax, n);", o);
        ASSERT_TRUE(a.ok && b.ok);
        ASSERT_EQ(a.refs.size(), 1u);
        std::vector<u8> code = a.bytes;
        while (code.size() % 16) code.push_back(0xcc);
        u32 target = u32(code.size());
        code.insert(code.end(), b.bytes.begin(), b.bytes.end());
        u32 field = asm_fn_ref_offset(a.refs[0]);
        i32 rel = i32(target - (field + 4));
        std::memcpy(&code[field], &rel, 4);
        ExecCode x(code);
        if (!x.ok()) GTEST_SKIP() << "no executable memory";
        EXPECT_EQ(conv ? x.at<SysV1>()(20) : x.at<Win1>()(20), 41);
        EXPECT_EQ(conv ? x.at<SysV1>()(-5) : x.at<Win1>()(-5), -9);
    }
}

TEST(X64Exec, CodeBlobRunsAtItsOrigin) {
    // A 32-bit blob that switches to 64-bit code and loads its own data through absolute
    // addresses, assembled with the origin where it is mapped.
    const char *body = "bits(64); mov(rax, value); mov(rax, [rax]); mov(rcx, value2); add(rax, [rcx]);"
                       "ret(); label(value); dq(1000); label(value2); dq(234);";
    ExecCode x;
    X64Options o;
    o.bits = 32;
    o.has_org = true;
    o.org = x.address();
    X64Result r = x64_assemble(body, o);
    ASSERT_TRUE(r.ok) << (r.errors.empty() ? "" : r.errors[0]);
    x.load(r.bytes);
    if (!x.ok()) GTEST_SKIP() << "no executable memory";
    EXPECT_EQ(x.at<i64 (*)()>()(), 1234);
}

#if defined(__linux__)
// Runs f in a child process: false when the child did not come back with its result (a
// kernel without 32-bit compatibility mode faults on the far return).
bool run_in_child(i64 (*f)(), i64 *result) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        i64 v = f();
        _exit(write(fds[1], &v, sizeof v) == sizeof v ? 0 : 1);
    }
    close(fds[1]);
    bool ok = read(fds[0], result, sizeof *result) == sizeof *result;
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(X64Exec, ThirtyTwoBitCodeTakesItsRunAddresses) {
    // A 32-bit blob entered from 64-bit code through a far return into the compatibility-mode
    // code segment (0x23), which takes a label's run address with lea, reads through [label]
    // (with ds loaded from ss: a 64-bit process may run with a null ds) and far-jumps back to
    // the 64-bit code segment (0x33). The processor need not keep the upper halves of the
    // registers in 32-bit code: the 64-bit side keeps the stack pointer in a slot and the
    // callee-saved registers on the stack. The result holds the address in its low half and
    // the value read in its high half.
    static i64 slot;
    std::string save = std::to_string(i64(reinterpret_cast<uintptr_t>(&slot)));
    std::string body = "bits(64); push(rbx); push(rbp); push(r12); push(r13); push(r14); push(r15);"
                       "mov(r11, " + save + "); mov([r11], rsp);"
                       "push(0x23); lea(rax, code32); push(rax); retfq();"
                       "bits(32); label(code32); mov(dx, ss); mov(ds, dx); lea(eax, value);"
                       "mov(ecx, [value]); ljmp(0x33, back);"
                       "bits(64); label(back); mov(r11, " + save + "); mov(rsp, [r11]);"
                       "pop(r15); pop(r14); pop(r13); pop(r12); pop(rbp); pop(rbx);"
                       "mov(eax, eax); mov(ecx, ecx); shl(rcx, 32); or(rax, rcx); ret();"
                       "label(value); dd(1234);";
    ExecCode x(4096, true);
    X64Options o;
    o.bits = 32;
    o.has_org = true;
    o.org = x.address();
    X64Result r = x64_assemble(body.c_str(), o);
    ASSERT_TRUE(r.ok) << (r.errors.empty() ? "" : r.errors[0]);
    x.load(r.bytes);
    if (!x.ok()) GTEST_SKIP() << "no executable memory below 2 GiB";
    i64 got = 0;
    if (!run_in_child(x.at<i64 (*)()>(), &got)) GTEST_SKIP() << "no 32-bit compatibility mode";
    i64 value = x.address() + i64(r.bytes.size()) - 4;
    EXPECT_EQ(got & 0xffffffff, value);
    EXPECT_EQ(got >> 32, 1234);
}
#endif

#endif
