// A Vm's life: what creation takes from options, defaults and the environment, the run
// entries, one test with its setup and teardown, test catching, and two Vms on two threads.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "../scratch.h"
#include "vm_fixture.h"

namespace {

struct Lifecycle : VmTest {};

// The smallest program with a result: main gives 7, which shows that a Vm made with unusual
// settings still runs.
const char *const kSeven = R"(tac-full 1
functions
fn 0 "main"
  layout regs=1 ret=i64
  block 0
    const_int d=0 a=#7
    ret a=r0
end
)";

// The environment variable set for the scope.
struct EnvSet {
    const char *name;
    EnvSet(const char *n, const char *value) : name(n) { setenv(n, value, 1); }
    ~EnvSet() { unsetenv(name); }
};

TEST_F(Lifecycle, CreationReadsOptionsDefaultsAndTheEnvironment) {
    TacModule *m = program(kSeven);
    VmOptions o{};
    o.optimize = 1;
    // The options ask for optimising in every row, and a null leaves the variable unset. Only "0"
    // turns optimising off: "10" and "x" keep it at 1. The threads variable works alike, with 1
    // when it is unset.
    struct Case {
        const char *opt, *threads;
        u8 optimize, threads_allowed;
    } cases[] = {
        {nullptr, nullptr, 1, 1}, {"0", nullptr, 0, 1}, {"10", nullptr, 1, 1}, {"x", "0", 1, 0}, {"1", "1", 1, 1},
    };
    for (const Case &c : cases) {
        // The variables are read at creation, so they are set before it and removed at the end of
        // each round; otherwise a value would carry over into the next row.
        if (c.opt) setenv("VESK_VM_OPT", c.opt, 1);
        if (c.threads) setenv("VESK_VM_THREADS", c.threads, 1);
        Vm *vm = vesk_vm_create(m, &o);
        EXPECT_EQ(vm->optimize, c.optimize) << (c.opt ? c.opt : "-");
        EXPECT_EQ(vm->threads_allowed, c.threads_allowed);
        vesk_vm_destroy(vm);
        unsetenv("VESK_VM_OPT");
        unsetenv("VESK_VM_THREADS");
    }

    std::string long_dir(600, 'd');
    o.lib_dir = long_dir.c_str();
    o.lib_dir_len = 600;
    o.home_dir = nullptr;
    Vm *vm = vesk_vm_create(m, &o);
    // Of the 600 characters the first 511 are kept, and the text still ends in a terminator. The
    // null home directory becomes an empty string, not a null pointer.
    EXPECT_EQ(std::string(vm->lib_dir), long_dir.substr(0, 511));
    EXPECT_STREQ(vm->home_dir, "");
    // Slots run from 0 to global_count - 1, so the count itself is the first index out of range
    // and gives null.
    EXPECT_EQ(vesk_vm_global_slot(vm, vm->global_count), nullptr);
    vesk_vm_destroy(vm);
    EXPECT_TRUE(vesk_vm_destroy(nullptr));

    // A negative default fuel is no fuel: the plain loop runs.
    vesk_vm_set_fuel(-5);
    vm = vesk_vm_create(m, nullptr);
    EXPECT_EQ(vm->checked, 0);
    EXPECT_EQ(vm->instruction_limit, 0);
    EXPECT_EQ(vesk_vm_main(vm), 7);
    vesk_vm_destroy(vm);
    // The default fuel outlives this test, so it goes back to 0 for the Vms created later.
    vesk_vm_set_fuel(0);
}

TEST_F(Lifecycle, AHotDriverTurnsOptimisingThreadsAndExternCachesOff) {
    TacModule *m = program(kSeven);
    HotDriver driver{};
    VmOptions o{};
    o.hot = &driver;
    o.optimize = 1;
    // Both the option and the environment ask for optimising here, so the 0 checked below shows
    // that the driver outranks them both.
    setenv("VESK_VM_OPT", "1", 1);
    Vm *vm = vesk_vm_create(m, &o);
    // The variable is removed before the ASSERT, which would leave the test at once and let the
    // value reach later ones.
    unsetenv("VESK_VM_OPT");
    ASSERT_NE(vm, nullptr);
    EXPECT_EQ(vm->optimize, 0);
    EXPECT_EQ(vm->threads_allowed, 0);
    EXPECT_EQ(vm->extern_addrs, nullptr);
    EXPECT_EQ(vm->fn_plans, nullptr);
    EXPECT_EQ(vm->hot, nullptr);
    // The state is made when the program starts, before its initialisers.
    EXPECT_EQ(vesk_vm_main(vm), 7);
    EXPECT_NE(vm->hot, nullptr);
    vesk_vm_destroy(vm);
}

// A host library of the test: "fail" reports a failure as a test hook would, "arm" arms trap
// catching, "__vkt_trap_end" ends it and gives whether a trap was caught, "note" counts.
u64 test_host(Vm *vm, u32 fn, const u64 *, const u32 *, u32, void *) {
    auto *notes = static_cast<i64 *>(vm->host_user);
    const TacFn &f = vm->program->fns[fn];
    std::string name(f.name, f.name_len);
    if (name == "fail") {
        vm->test_failure_reported = 1;
        vm->error = "test failed";
    } else if (name == "arm") {
        vm->test_catch_armed = 1;
        vm->test_caught = 0;
        vm->test_catch_depth = vm->depth;
        // With no frame on the stack there is no position to read, and depth - 1 would wrap
        // around, so 0 is taken.
        vm->test_catch_position = vm->depth ? vm->frames[vm->depth - 1]->pos : 0;
    } else if (name == "__vkt_trap_end") {
        // The answer is read before both flags are cleared; after that a trap is no longer caught
        // until "arm" is called again.
        u64 caught = vm->test_caught;
        vm->test_catch_armed = vm->test_caught = 0;
        return caught;
    } else {
        // Any other name counts, "ext" as well as "note", so a call of function 6 by mistake would
        // show in the count.
        ++*notes;
    }
    return 0;
}

// The teardown notes once and __vesk_fini twice, so the count alone tells which of them ran: 3 is
// both, 2 the finaliser only and 0 neither.
const char *const kTests = R"(tac-full 1
files 1
  file 0 "t.vesk"
strings
  str 0 "trap: boom at t.vesk:3:3\x0a"
functions
fn 0 "fail"
  link_lib "__host__t"
  layout regs=1
fn 1 "note"
  link_lib "__host__t"
  layout regs=1
fn 2 "failing"
  layout regs=1 ret=i64
  block 0
    call a=#0 x=0
    ret
fn 3 "trapping"
  layout regs=1 ret=i64
  block 0
    trap a=#0 @0:3:3
    ret
fn 4 "teardown"
  layout regs=1
  block 0
    call a=#1 x=0
    ret
fn 5 "__vesk_fini"
  layout regs=1
  block 0
    call a=#1 x=0
    call a=#1 x=0
    ret
fn 6 "ext"
  link_lib "__host__t"
  layout regs=1
end
)";

TEST_F(Lifecycle, OneTestRunsItsTeardownUnlessAnUnreportedTrapEndedIt) {
    TacModule *m = program(kTests);
    Vm *vm = vesk_vm_create(m, nullptr);
    i64 notes = 0;
    vm->host_call = test_host;
    vm->host_user = &notes;

    // Function 2 is the test and 4 the teardown; -1 stands for no setup. The test fails through
    // the "fail" extern, so its failure is already reported and the teardown still runs.
    EXPECT_EQ(vesk_vm_test(vm, -1, 2, 4), -1);
    EXPECT_EQ(notes, 3);  // the teardown and both calls of the finaliser
    EXPECT_EQ(vm->error, nullptr);

    notes = 0;
    ScratchFile out;
    // Checked before standard output is redirected, so that leaving the test here cannot leave it
    // pointing at the file. The results are checked only after it is restored, because the test
    // framework prints there too.
    ASSERT_TRUE(out.f);
    std::fflush(stdout);
    int saved = dup(1);
    dup2(fileno(out.f), 1);
    i64 result = vesk_vm_test(vm, -1, 3, 4);
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(out.contents(), "\n    trap: boom at t.vesk:3:3\n");
    EXPECT_EQ(notes, 2);  // no teardown; the finaliser still runs
    // The trap is cleared with the end of the test, and the same Vm is used again below.
    EXPECT_EQ(vm->trapped, 0);

    notes = 0;
    EXPECT_EQ(vesk_vm_test(vm, -1, 6, 4), -1);  // an extern is no test
    EXPECT_EQ(notes, 0);
    vesk_vm_destroy(vm);
}

TEST_F(Lifecycle, ArmedCatchingTakesTrapsAndDivisionByZero) {
    // Each arm is closed by one __vkt_trap_end, whose answers go to r1, r2 and r5, while r4 holds
    // the quotient. The sum is 1 + 1 + 1 + 0 = 3, so a trap that was missed would make it smaller.
    // The trap in thrower happens one frame deeper than the arming in main, which shows that
    // catching also drops the frames above.
    TacModule *m = program(R"(tac-full 1
files 1
  file 0 "c.vesk"
strings
  str 0 "trap: caught at c.vesk:1:1\x0a"
functions
fn 0 "arm"
  link_lib "__host__t"
  layout regs=1
fn 1 "__vkt_trap_end"
  link_lib "__host__t"
  layout regs=1 ret=i64
fn 2 "thrower"
  layout regs=1
  block 0
    trap a=#0 @0:1:1
    ret
fn 3 "main"
  layout regs=6 ret=i64
  block 0
    call a=#0 x=0
    trap a=#0
    const_int d=0 a=#100
    call d=1 a=#1 x=0
    call a=#0 x=0
    call a=#2 x=0
    call d=2 a=#1 x=0
    call a=#0 x=0
    const_int d=3 a=#0
    div d=4 a=r0 b=r3
    call d=5 a=#1 x=0
    add d=1 a=r1 b=r2
    add d=1 a=r1 b=r5
    add d=1 a=r1 b=r4
    ret a=r1
end
)");
    Vm *vm = vesk_vm_create(m, nullptr);
    i64 notes = 0;
    vm->host_call = test_host;
    vm->host_user = &notes;
    // The trap in main and the one in thrower go on at the next __vkt_trap_end, which says 1
    // each; the division gives 0 and is caught too.
    EXPECT_EQ(vesk_vm_call(vm, 3, nullptr, 0), 3u);
    EXPECT_EQ(vm->error, nullptr);
    vesk_vm_destroy(vm);
}

// The activation chain is the thread's own: each thread sees only its Vm running.
struct ThreadRun {
    Vm *vm;
    const Vm *other;
    u64 result = 0;
    // Both start at the wrong answer, so the test fails if look is never called.
    bool saw_own = false, saw_other = true;
};

// Runs on the thread that runs the Vm, in the middle of main, and asks about both Vms from there.
u64 look(Vm *vm, u32, const u64 *, const u32 *, u32, void *) {
    auto *run = static_cast<ThreadRun *>(vm->host_user);
    run->saw_own = vm_runs_on_this_thread(vm);
    run->saw_other = vm_runs_on_this_thread(run->other);
    return 0;
}

TEST_F(Lifecycle, TwoVmsOnTwoThreadsGiveTheirOwnResults) {
    // main calls look before fib, so the question is put while the Vm is active. fib gives n
    // itself below 2 and the sum of two calls otherwise: fib(2) = fib(1) + fib(0) = 1.
    TacModule *m = program(R"(tac-full 1
functions
fn 0 "fib"
  layout params=1 regs=6
  block 0
    cmp_lt d=1 a=r0 b=#2
    branch a=r1 b=#1 x=2
  block 1
    ret a=r0
  block 2
    sub d=2 a=r0 b=#1
    arg a=r2 b=#0
    call d=3 a=#0 x=1
    sub d=2 a=r0 b=#2
    arg a=r2 b=#0
    call d=4 a=#0 x=1
    add d=5 a=r3 b=r4
    ret a=r5
fn 1 "main"
  layout params=1 regs=3 ret=i64
  block 0
    call a=#2 x=0
    arg a=r0 b=#0
    call d=1 a=#0 x=1
    ret a=r1
fn 2 "look"
  link_lib "__host__t"
  layout regs=1
end
)");
    // Two different inputs, so that results swapped between the threads would show: fib(24) is
    // 46368 and fib(22) is 17711.
    const u64 n[2] = {24, 22};
    Vm *alone = vesk_vm_create(m, nullptr);
    u64 single[2];
    // The reference values come from fib directly, not from main, because main calls the extern
    // look and this Vm is given no host_call.
    for (int i = 0; i < 2; i++) single[i] = vesk_vm_call(alone, 0, &n[i], 1);
    vesk_vm_destroy(alone);

    CountingHost hosts[2];
    ThreadRun runs[2];
    for (int i = 0; i < 2; i++) {
        // Each Vm has its own counting host, so the live count checked at the end belongs to that
        // Vm alone.
        VmOptions o = hosts[i].options(i == 0 ? 100000000 : 0);
        runs[i].vm = vesk_vm_create(m, &o);
        runs[i].vm->host_call = look;
        runs[i].vm->host_user = &runs[i];
    }
    // Linked only when both Vms exist, and before a thread starts, since look reads other on the
    // threads.
    runs[0].other = runs[1].vm;
    runs[1].other = runs[0].vm;
    std::thread threads[2];
    for (int i = 0; i < 2; i++)
        threads[i] = std::thread([&, i] { runs[i].result = vesk_vm_call(runs[i].vm, 1, &n[i], 1); });
    // The results are plain fields written by the threads; joining first is what makes reading
    // them, and destroying the Vms, free of a race.
    for (auto &t : threads) t.join();
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(runs[i].result, single[i]);
        EXPECT_EQ(runs[i].vm->error, nullptr);
        EXPECT_TRUE(runs[i].saw_own);
        EXPECT_FALSE(runs[i].saw_other);
        vesk_vm_destroy(runs[i].vm);
        EXPECT_EQ(hosts[i].live, 0u);
    }
}

}  // namespace
