// Memory of a Vm: host blocks and their sizes, the memory charge, string drops, what a
// program may hand to the free path, and every block back at destruction.
#include <cstdio>
#include <cstring>

#include "vm/memory.h"
#include "vm_fixture.h"

namespace {

const char *const kEmpty = R"(tac-full 1
functions
fn 0 "main"
  layout regs=1 ret=i64
  block 0
    ret a=r0
end
)";

struct Memory : VmTest {};

TEST_F(Memory, BlocksOfTheHostCarryThirtyTwoBytesAndResizeKeepsTheirBytes) {
    TacModule *m = program(kEmpty);
    CountingHost host;
    VmOptions o = host.options();
    Vm *vm = vesk_vm_create(m, &o);
    ASSERT_NE(vm, nullptr);
    u64 before = host.sizes.size();
    void *empty = vesk_vm_alloc(vm, 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(host.sizes[before], 32u);

    auto *p = static_cast<u8 *>(vesk_vm_alloc(vm, 100));
    for (u32 i = 0; i < 100; i++) p[i] = u8(i);
    auto *q = static_cast<u8 *>(vm_resize(vm, p, 40));
    ASSERT_NE(q, nullptr);
    for (u32 i = 0; i < 40; i++) EXPECT_EQ(q[i], i);
    EXPECT_EQ(host.released.back(), 132u);
    EXPECT_EQ(vesk_vm_live_blocks(vm), 2u);
    vesk_vm_destroy(vm);
    EXPECT_EQ(host.live, 0u);

    // Without a host allocator a 0-byte block is still a block.
    vm = vesk_vm_create(m, nullptr);
    void *one = vesk_vm_alloc(vm, 0);
    ASSERT_NE(one, nullptr);
    vm_dealloc(vm, one);
    vesk_vm_destroy(vm);
}

TEST_F(Memory, FramesAndBlocksShareTheMemoryLimit) {
    TacModule *m = program(kEmpty);
    CountingHost host;
    VmOptions o = host.options();
    Vm *vm = vesk_vm_create(m, &o);
    vm->memory_limit = 1000;
    vm->frame_bytes = 900;
    void *b = vesk_vm_alloc(vm, 200);
    vesk_vm_mem_take(vm, b);
    EXPECT_STREQ(vm->error, "trap: memory limit exceeded at ?:0:0\n");
    EXPECT_EQ(vm->trap_kind, u32(VM_TRAP_MEMORY));
    EXPECT_EQ(vm->memory_used, 200);
    vm->frame_bytes = 0;
    vesk_vm_destroy(vm);
    EXPECT_EQ(host.live, 0u);
}

TEST_F(Memory, StringDropFreesOnlyOwnedTextAndClearsTheValue) {
    TacModule *m = tac_from_text(arena, R"(tac-full 1
globals
  global 0 "__rt_live_allocs" type=i64 alloc_counter=1
functions
fn 0 "main"
  layout regs=1
  block 0
    ret
end
)");
    ASSERT_NE(m, nullptr);
    Vm *vm = vesk_vm_create(m, nullptr);
    ASSERT_NE(vm->live_allocs, nullptr);
    *vm->live_allocs = 5;

    char text[] = "borrowed";
    u64 borrowed[3] = {u64(reinterpret_cast<uintptr_t>(text)), 8, 0};
    vesk_vm_string_drop(vm, borrowed);
    EXPECT_EQ(*vm->live_allocs, 5);
    EXPECT_EQ(borrowed[0], 0u);

    // Text the Vm did not make (literal text, say) is never freed, but the count goes down.
    static char lit_text[] = "lit";
    u64 lit[3] = {u64(reinterpret_cast<uintptr_t>(lit_text)), 3, 8};
    vesk_vm_string_drop(vm, lit);
    EXPECT_EQ(*vm->live_allocs, 4);
    EXPECT_EQ(lit[2], 0u);

    auto *owned_text = static_cast<char *>(vesk_vm_alloc(vm, 8));
    u64 owned[3] = {u64(reinterpret_cast<uintptr_t>(owned_text)), 3, 8};
    vesk_vm_string_drop(vm, owned);
    vesk_vm_string_drop(vm, owned);  // the value was cleared: nothing is freed twice
    EXPECT_EQ(*vm->live_allocs, 3);
    EXPECT_EQ(owned[0], 0u);
    vesk_vm_destroy(vm);
}

// A program can write anything before an address; with a host allocator only the Vm's own
// table decides what reaches the host, so forged and foreign addresses change nothing.
TEST_F(Memory, AddressesTheVmDidNotHandOutNeverReachTheHost) {
    // A string that owns text in stack storage (a forged one) is not the program's block:
    // dropping it traps and leaves the text alone.
    TacModule *m = program(R"(tac-full 1
functions
fn 0 "main"
  layout regs=6 ret=i64
  reg_types ptr ptr i64 ptr ptr i64
  block 0
    heap_alloc d=4 x=16
    heap_free a=r4
    alloca d=0 a=#64
    add d=1 a=r0 b=#32
    const_int d=2 a=#100
    store_field a=r0 b=r2 x=8
    add d=3 a=r0 b=#8
    store_field a=r0 b=r1 x=8
    const_int d=2 a=#24
    store_field a=r0 b=r2 x=24
    string_drop a=r3
    const_int d=5 a=#0
    ret a=r5
end
)");
    CountingHost host;
    VmOptions o = host.options();
    Vm *vm = vesk_vm_create(m, &o);
    u64 releases = host.released.size();
    EXPECT_EQ(vesk_vm_call(vm, 0, nullptr, 0), 0u);
    ASSERT_NE(vm->error, nullptr);
    EXPECT_NE(std::strstr(vm->error, "release of a block the program does not hold"), nullptr) << vm->error;
    EXPECT_EQ(host.released.size(), releases + 1);  // the one real block, once
    EXPECT_EQ(host.released.back(), 48u);
    vesk_vm_destroy(vm);
    EXPECT_EQ(host.live, 0u);
}

// Freeing what the program does not hold (a stack address, a block freed before) traps at the
// free, and nothing reaches the host.
TEST_F(Memory, FreeingABlockTheProgramDoesNotHoldTraps) {
    const char *bodies[] = {
        "    alloca d=0 a=#64\n    add d=1 a=r0 b=#32\n    heap_free a=r1\n",
        "    heap_alloc d=1 x=16\n    heap_free a=r1\n    heap_free a=r1\n",
    };
    for (const char *body : bodies) {
        char text[1024];
        std::snprintf(text, sizeof text,
                      "tac-full 1\nfunctions\nfn 0 \"main\"\n  layout regs=3 ret=i64\n  reg_types ptr ptr i64\n"
                      "  block 0\n%s    const_int d=2 a=#0\n    ret a=r2\nend\n",
                      body);
        TacModule *m = program(text);
        CountingHost host;
        VmOptions o = host.options();
        Vm *vm = vesk_vm_create(m, &o);
        u64 releases = host.released.size();
        vesk_vm_call(vm, 0, nullptr, 0);
        ASSERT_NE(vm->error, nullptr) << body;
        EXPECT_NE(std::strstr(vm->error, "release of a block the program does not hold"), nullptr) << vm->error;
        EXPECT_LE(host.released.size(), releases + 1) << body;  // at most the one real block
        vesk_vm_destroy(vm);
        EXPECT_EQ(host.live, 0u);
    }
}

// Everything the program leaks and every record of the Vm goes back to the host.
TEST_F(Memory, DestructionGivesTheHostEveryBlockBackLeaksIncluded) {
    TacModule *m = program(R"(tac-full 1
strings
  str 0 "leak"
globals
  global 0 "table" type=ptr data_size=64
  global 1 "__rt_live_allocs" type=i64 alloc_counter=1
functions
fn 0 "main"
  layout regs=5 ret=i64
  reg_types ptr ptr ptr i64 i64
  block 0
    heap_alloc d=0 x=100
    int_to_str d=1 a=r3
    alloca d=2 a=#24
    heap_alloc d=0 x=8
    heap_free a=r0
    load_global d=4 a=#1
    ret a=r4
end
)");
    CountingHost host;
    VmOptions o = host.options();
    Vm *vm = vesk_vm_create(m, &o);
    EXPECT_EQ(vesk_vm_call(vm, 0, nullptr, 0), 2u);  // the live count: two blocks leaked
    EXPECT_EQ(vesk_vm_live_blocks(vm), 2u);
    EXPECT_EQ(vm->live_allocs, reinterpret_cast<i64 *>(&vm->globals[1]));
    EXPECT_GT(host.live, 2u);
    vesk_vm_destroy(vm);
    EXPECT_EQ(host.live, 0u);
    EXPECT_EQ(host.released.size(), host.asked);
}

}  // namespace
