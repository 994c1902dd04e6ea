// Callbacks from C: the pool of 4096 stubs, one stub per function, a host adapter's error
// handed back to its native caller, a stub called from a thread an embedded Vm does not run
// on, and stubs of a destroyed Vm.
#include <string>

#include "../tac/tac_build.h"
#include "ffi_lib.h"
#include "vm/callbacks.h"
#include "vm_fixture.h"

namespace {

struct Callbacks : VmTest {};

// A module of n C entries "e<i>" (no parameters, returning i), and a main that takes the
// address of each, in order.
TacModule *entries(Arena *arena, u32 n) {
    TacModule *m = tac_module_create(arena);
    static CabiType i64_type{RT_I64, 8, 8, 0, nullptr};
    static CabiSig sig{0, nullptr, i64_type, 0};
    TacFnBuilder main = tac_build_fn(m, "main", 0);
    for (u32 i = 0; i < n; i++) {
        TacFnBuilder e = tac_build_fn(m, "e", 0);
        e.f()->cabi_entry = 1;
        e.f()->cabi = &sig;
        e.ret(e.konst(i));
        u32 r = main.reg(RT_FN_PTR);
        main.emit(TAC_FN_ADDR, r, tac_imm(e.fn), tac_none());
    }
    main.ret(main.konst(7));
    return m;
}

TEST_F(Callbacks, ThePoolHolds4096StubsAndADestroyedVmGivesItsOnesBack) {
    TacModule *m = entries(arena, 4097);
    Vm *vm = vesk_vm_create(m, nullptr);
    EXPECT_EQ(vesk_vm_main(vm), -1);
    EXPECT_STREQ(vm->error, "too many vesk functions handed to C (the VM's callback pool holds 4096)");
    // Every function got its own stub, and asking again gives the same one.
    u64 first = vm_cb_address(vm, 1), last = vm_cb_address(vm, 4096);
    EXPECT_NE(first, 0u);
    EXPECT_NE(last, 0u);
    EXPECT_NE(first, last);
    EXPECT_EQ(vm_cb_address(vm, 1), first);
    EXPECT_EQ(vm_cb_address(vm, 4097), 0u);
    Vm *other = vesk_vm_create(m, nullptr);
    EXPECT_EQ(vm_cb_address(other, 1), 0u);
    vesk_vm_destroy(vm);
    EXPECT_NE(vm_cb_address(other, 1), 0u);
    vesk_vm_destroy(other);
}

TEST_F(Callbacks, AStubOfADestroyedVmReturnsZeros) {
    TacModule *m = entries(arena, 1);
    Vm *vm = vesk_vm_create(m, nullptr);
    u64 stub = vm_cb_address(vm, 1);
    auto call = reinterpret_cast<i64 (*)()>(stub);
    vesk_vm_destroy(vm);
    EXPECT_EQ(call(), 0);
}

// A host adapter of two parameters whose body traps: t_sort calls it as qsort's comparator.
const char *const kAdapter = R"(tac-full 1
files 1
  file 0 "host.vesk"
strings
  str 0 "trap: the host refused at host.vesk:2:3\x0a"
functions
fn 0 "t_sort"
  link_lib "vesk_ffi_testlib"
  layout params=3 regs=3
  cabi params=3 variadic=0
    ret kind=void size=0 align=0 leaves=0
    param 0 kind=ptr size=8 align=8 leaves=0
    param 1 kind=i64 size=8 align=8 leaves=0
    param 2 kind=ptr size=8 align=8 leaves=0
  reg_types ptr i64 ptr
fn 1 "__cabi$refuse"
  layout params=2 regs=2 ret=i32
  flags host_adapter=1 cabi_entry=1 any_thread=1
  cabi params=2 variadic=0
    ret kind=i32 size=4 align=4 leaves=0
    param 0 kind=ptr size=8 align=8 leaves=0
    param 1 kind=ptr size=8 align=8 leaves=0
  reg_types ptr ptr
  block 0
    trap a=#0 @0:2:3
    ret
fn 2 "main"
  layout params=1 regs=4 ret=i64
  reg_types ptr i64 fn_ptr i64
  block 0
    const_int d=1 a=#2
    fn_addr d=2 a=#1 x=0
    arg a=r0 b=#0
    arg a=r1 b=#1
    arg a=r2 b=#2
    call a=#0 x=3
    const_int d=3 a=#7
    ret a=r3
end
)";

TEST_F(Callbacks, AHostAdaptersErrorGoesBackToItsNativeCallerAndTheVmStaysUsable) {
    TacModule *m = program(kAdapter);
    Vm *vm = vesk_vm_create(m, nullptr);
    // Two elements to sort, and room after them for the record words qsort's comparator gets.
    u64 words[32] = {9, 3};
    u64 base = u64(reinterpret_cast<uintptr_t>(words));
    EXPECT_EQ(vesk_vm_call(vm, 2, &base, 1), 7u);
    EXPECT_EQ(vm->error, nullptr);
    // The record is one of the two elements, whichever qsort passed second.
    const u64 *record = words[6] == 1 ? words : words + 1;
    ASSERT_EQ(record[6], 1u);
    EXPECT_STREQ(reinterpret_cast<const char *>(record[7]), "trap: the host refused at host.vesk:2:3\n");
    EXPECT_EQ(vesk_vm_call(vm, 2, &base, 1), 7u);
    vesk_vm_destroy(vm);
}

TEST_F(Callbacks, ACallbackOnAThreadAnEmbeddedVmDoesNotRunOnLeavesAnErrorForItsNextRun) {
    TacModule *m = entries(arena, 1);
    m->fns[1].any_thread = 1;
    CountingHost host;
    VmOptions o = host.options();
    Vm *vm = vesk_vm_create(m, &o);
    auto call = reinterpret_cast<i64 (*)()>(vm_cb_address(vm, 1));
    EXPECT_EQ(call(), 0);
    EXPECT_EQ(vm->error, nullptr);
    EXPECT_EQ(vesk_vm_call(vm, 0, nullptr, 0), 0u);
    EXPECT_STREQ(vm->error, "this VM instance runs on one thread: C called back on another");
    EXPECT_TRUE(vesk_vm_reset(vm));
    EXPECT_EQ(vesk_vm_call(vm, 0, nullptr, 0), 7u);
    vesk_vm_destroy(vm);
    EXPECT_EQ(host.live, 0u);
}

}  // namespace
