// Memory faults of program code: the probes tell the bytes the processor refuses from those it
// serves, on any thread; the fault handler keeps an alternate stack a thread already has; and a
// fault anywhere else still ends the process as it did (under a sanitizer, with its report).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/mman.h>
#include <unistd.h>

#include <thread>

#include "vm/faults.h"

namespace {

// No x86-64 processor serves this address: it is not canonical.
constexpr u64 kWild = u64(1) << 62;

// Three pages: one read-write, one read-only, one refused.
struct Pages {
    long page = sysconf(_SC_PAGESIZE);
    u8 *base = static_cast<u8 *>(mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    Pages() {
        base[0] = 7;
        base[page] = 9;
        mprotect(base + page, page, PROT_READ);
        mprotect(base + 2 * page, page, PROT_NONE);
    }
    ~Pages() { munmap(base, 3 * page); }
    u64 at(long off) const { return u64(reinterpret_cast<uintptr_t>(base + off)); }
};

TEST(Faults, ProbesTellTheBytesThatCanBeReadAndWritten) {
    if (!VM_FAULT_SITES) GTEST_SKIP() << "no fault sites on this processor";
    vm_faults_ready();
    Pages p;
    long g = p.page;
    struct Case {
        u64 addr, n;
        bool read, write;
    } cases[] = {
        {p.at(0), 0, true, true},           {p.at(0), 1, true, true},
        {p.at(0), u64(g), true, true},      {p.at(1), u64(g), true, false},
        {p.at(g), u64(g), true, false},     {p.at(2 * g - 1), 1, true, false},
        {p.at(2 * g - 1), 2, false, false}, {p.at(0), u64(3 * g), false, false},
        {p.at(2 * g), 1, false, false},     {kWild, 8, false, false},
        {kWild, 0, true, true},             {~u64(0) - 3, 8, false, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(vm_readable(c.addr, c.n), c.read) << std::hex << c.addr << " " << c.n;
        EXPECT_EQ(vm_writable(c.addr, c.n), c.write) << std::hex << c.addr << " " << c.n;
    }
    // A write probe leaves the bytes as they were.
    EXPECT_EQ(p.base[0], 7);
    EXPECT_EQ(p.base[g], 9);
}

TEST(Faults, ProbesWorkOnEveryThreadAndAThreadKeepsItsOwnAlternateStack) {
    if (!VM_FAULT_SITES) GTEST_SKIP() << "no fault sites on this processor";
    Pages p;
    bool wild = true, good = false, kept = false;
    std::thread t([&] {
        static char own[1 << 16];
        stack_t mine{};
        mine.ss_sp = own;
        mine.ss_size = sizeof own;
        sigaltstack(&mine, nullptr);
        vm_faults_ready();
        stack_t now{};
        sigaltstack(nullptr, &now);
        kept = now.ss_sp == own;
        wild = vm_readable(kWild, 1);
        good = vm_writable(p.at(0), 16);
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
    });
    t.join();
    EXPECT_TRUE(kept);
    EXPECT_FALSE(wild);
    EXPECT_TRUE(good);
}

// A fault that is no fault site of the machine, or a fault signal sent, ends the process as
// it did before the handler came: by the signal, or with the sanitizer's report.
void fault_elsewhere() {
    vm_faults_ready();
    *reinterpret_cast<volatile u64 *>(kWild) = 1;
}
void sent_signal() {
    vm_faults_ready();
    raise(SIGSEGV);
}

// A sanitizer's report ends the process with its exit status or an abort, as its options say.
bool ended_by_a_report(int status) { return WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0); }

TEST(FaultsDeathTest, AnyOtherFaultStillEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (VM_FAULT_SANITIZED) {
        EXPECT_EXIT(fault_elsewhere(), ended_by_a_report, "Sanitizer: SEGV");
    } else {
        EXPECT_EXIT(fault_elsewhere(), testing::KilledBySignal(SIGSEGV), "");
        EXPECT_EXIT(sent_signal(), testing::KilledBySignal(SIGSEGV), "");
    }
}

}  // namespace
