// Worker threads and callbacks from threads the VM did not start, in one process with the
// test library: workers counting into one atomic global, a C thread calling back on a clone,
// and destroying a Vm while a worker is blocked in native code. The thread tests of the
// ThreadSanitizer build.
#include <chrono>
#include <string>
#include <thread>

#include "ffi_lib.h"
#include "vm_fixture.h"

namespace {

struct Workers : VmTest {};

// main spawns workers running "bump" (through its C entry) with the argument i; each worker
// adds 1000 to the global "counter" one atomic step at a time and then counts itself done;
// main waits for all of them and returns the sum of the spawn results.
std::string counting(int workers) {
    return R"(tac-full 1
globals 2
  global 0 "counter" type=i64
  global 1 "done" type=i64
functions
fn 0 "__veskrt_thread_spawn"
  link_lib "veskrt100"
  layout params=2 regs=2 ret=i64
fn 1 "t_sleep_ms"
  link_lib "vesk_ffi_testlib"
  layout params=1 regs=1
fn 2 "bump"
  layout params=1 regs=6 ret=i64
  reg_types i64 ptr i64 i64 i64 bool
  block 0
    global_addr d=1 a=#0
    const_int d=2 a=#1
    const_int d=3 a=#0
    const_int d=4 a=#1000
    jump a=#1
  block 1
    cmp_lt d=5 a=r3 b=r4
    branch a=r5 b=#2 x=3
  block 2
    atomic_add d=0 a=r1 b=r2 x=8
    add d=3 a=r3 b=r2
    jump a=#1
  block 3
    global_addr d=1 a=#1
    atomic_add d=0 a=r1 b=r2 x=8
    ret a=r0
fn 3 "__cabi$bump"
  layout params=1 regs=2 ret=i64
  flags cabi_entry=1
  cabi params=1 variadic=0
    ret kind=i64 size=8 align=8 leaves=0
    param 0 kind=i64 size=8 align=8 leaves=0
  block 0
    arg a=r0 b=#0
    call d=1 a=#2 x=1
    ret a=r1
fn 4 "main"
  layout regs=8 ret=i64
  reg_types fn_ptr i64 i64 i64 i64 bool ptr i64
  block 0
    fn_addr d=0 a=#3 x=0
    const_int d=1 a=#0
    const_int d=2 a=#0
    const_int d=3 a=#)" + std::to_string(workers) + R"(
    const_int d=4 a=#1
    jump a=#1
  block 1
    cmp_lt d=5 a=r2 b=r3
    branch a=r5 b=#2 x=3
  block 2
    arg a=r0 b=#0
    arg a=r2 b=#1
    call d=7 a=#0 x=2
    add d=1 a=r1 b=r7
    add d=2 a=r2 b=r4
    jump a=#1
  block 3
    global_addr d=6 a=#1
    atomic_load d=7 a=r6 x=8
    cmp_lt d=5 a=r7 b=r3
    branch a=r5 b=#4 x=5
  block 4
    arg a=r4 b=#0
    call a=#1 x=1
    jump a=#3
  block 5
    ret a=r1
end
)";
}

TEST_F(Workers, WorkersCountIntoOneAtomicGlobalAndEndBeforeTheVmIsDestroyed) {
    TacModule *m = program(counting(8));
    Vm *vm = vesk_vm_create(m, nullptr);
    ASSERT_TRUE(vm->threads_allowed);
    EXPECT_EQ(vesk_vm_main(vm), 0);
    EXPECT_EQ(vm->error, nullptr);
    EXPECT_EQ(*vesk_vm_global_slot(vm, 0), 8000u);
    EXPECT_TRUE(vesk_vm_destroy(vm));
}

TEST_F(Workers, WithoutWorkersThreadSpawnFallsBackToTheRuntimesOwn) {
    TacModule *m = program(counting(1));
    CountingHost host;
    VmOptions o = host.options();
    Vm *vm = vesk_vm_create(m, &o);
    // Not answered by the VM: the runtime bridge's own function, which an embedded Vm does
    // not load.
    EXPECT_EQ(vesk_vm_main(vm), -1);
    EXPECT_STREQ(vm->error, "cannot load library");
    vesk_vm_destroy(vm);
}

// main spawns a worker that blocks in t_block, waits until it is blocked and returns.
const char *const kBlocked = R"(tac-full 1
functions
fn 0 "__veskrt_thread_spawn"
  link_lib "veskrt100"
  layout params=2 regs=2 ret=i64
fn 1 "t_block"
  link_lib "vesk_ffi_testlib"
  layout regs=1
fn 2 "t_blocked"
  link_lib "vesk_ffi_testlib"
  layout regs=1 ret=i64
fn 3 "t_sleep_ms"
  link_lib "vesk_ffi_testlib"
  layout params=1 regs=1
fn 4 "__cabi$wait"
  layout params=1 regs=1 ret=i64
  flags cabi_entry=1
  cabi params=1 variadic=0
    ret kind=i64 size=8 align=8 leaves=0
    param 0 kind=i64 size=8 align=8 leaves=0
  block 0
    call a=#1 x=0
    ret a=r0
fn 5 "main"
  layout regs=4 ret=i64
  reg_types fn_ptr i64 i64 bool
  block 0
    fn_addr d=0 a=#4 x=0
    const_int d=1 a=#1
    arg a=r0 b=#0
    arg a=r1 b=#1
    call d=2 a=#0 x=2
    jump a=#1
  block 1
    call d=2 a=#2 x=0
    cmp_eq d=3 a=r2 b=r1
    branch a=r3 b=#3 x=2
  block 2
    arg a=r1 b=#0
    call a=#3 x=1
    jump a=#1
  block 3
    ret a=r2
end
)";

TEST_F(Workers, DestroyingWithAWorkerBlockedInNativeCodeGivesUpAtOnce) {
    TacModule *m = program(kBlocked);
    Vm *vm = vesk_vm_create(m, nullptr);
    EXPECT_EQ(vesk_vm_main(vm), 1);
    // The worker sits in native code, so destruction waits for it no longer than a worker
    // passing through a short native call would take: it leaves the Vm alive while the worker
    // is still blocked.
    EXPECT_FALSE(vesk_vm_destroy(vm));
    EXPECT_EQ(t_blocked(), 1);
    // Released, the worker sees the stop request as its native call returns and ends.
    t_unblock();
    for (int i = 0; i < 10000 && vm->worker_share->live_workers.load() > 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(vm->worker_share->live_workers.load(), 0);
    EXPECT_TRUE(vesk_vm_destroy(vm));
}

// main hands t_thread_call an @any_thread C entry, which its C thread calls on a clone.
const char *const kForeign = R"(tac-full 1
functions
fn 0 "t_thread_call"
  link_lib "vesk_ffi_testlib"
  layout params=2 regs=2 ret=i64
  cabi params=2 variadic=0
    ret kind=i64 size=8 align=8 leaves=0
    param 0 kind=ptr size=8 align=8 leaves=0
    param 1 kind=i64 size=8 align=8 leaves=0
fn 1 "__cabi$tripled"
  layout params=1 regs=3 ret=i64
  flags cabi_entry=1 any_thread=1
  cabi params=1 variadic=0
    ret kind=i64 size=8 align=8 leaves=0
    param 0 kind=i64 size=8 align=8 leaves=0
  reg_types i64 string i64
  block 0
    int_to_str d=1 a=r0 x=0
    string_drop a=r1
    const_int d=2 a=#3
    mul d=2 a=r2 b=r0
    ret a=r2
fn 2 "main"
  layout regs=3 ret=i64
  reg_types fn_ptr i64 i64
  block 0
    fn_addr d=0 a=#1 x=0
    const_int d=1 a=#14
    arg a=r0 b=#0
    arg a=r1 b=#1
    call d=2 a=#0 x=2
    ret a=r2
end
)";

TEST_F(Workers, ACThreadCallsAnAnyThreadEntryOnAClone) {
    TacModule *m = program(kForeign);
    Vm *vm = vesk_vm_create(m, nullptr);
    EXPECT_EQ(vesk_vm_main(vm), 42);
    EXPECT_EQ(vesk_vm_live_blocks(vm), 0u);
    EXPECT_TRUE(vesk_vm_destroy(vm));
}

}  // namespace
