// Run limits: fuel, loop iterations, call depth, the frame budget, the check hook with
// suspension and resumption, and a park asked by a host function.
#include <string>
#include <vector>

#include "vm_fixture.h"

namespace {

// main counts in r0 for ever: a back-edge per round, each of three instructions.
const char *const kEndless = R"(tac-full 1
files 1
  file 0 "loop.vesk"
functions
fn 0 "main"
  layout regs=1 locals=1 ret=i64
  block 0
    const_int d=0 a=#0 @0:1:1
    jump a=#1 @0:2:1
  block 1
    add d=0 a=r0 b=#1 @0:3:1
    store a=#0 b=r0 @0:4:1
    jump a=#1 @0:5:1
end
)";

struct Limits : VmTest {};

TEST_F(Limits, FuelRunsExactlyTheLimitAndTrapsAtTheNextFetch) {
    TacModule *m = program(kEndless);
    ASSERT_NE(m, nullptr);
    struct Case {
        i64 fuel;
        const char *trap;
    } cases[] = {
        {1, "trap: instruction limit exceeded at loop.vesk:2:1\n"},
        {2, "trap: instruction limit exceeded at loop.vesk:3:1\n"},
        {5, "trap: instruction limit exceeded at loop.vesk:3:1\n"},
        {-3, "trap: instruction limit exceeded at loop.vesk:1:1\n"},
    };
    for (const Case &c : cases) {
        VmOptions o{};
        o.fuel = c.fuel;
        Vm *vm = vesk_vm_create(m, &o);
        ASSERT_NE(vm, nullptr);
        EXPECT_EQ(vm->checked, c.fuel > 0);
        if (c.fuel < 0) {
            vm->instruction_limit = c.fuel;
            vm->checked = 1;
        }
        vesk_vm_call(vm, 0, nullptr, 0);
        EXPECT_STREQ(vm->error, c.trap) << c.fuel;
        EXPECT_EQ(vm->trap_kind, u32(VM_TRAP_INSTRUCTIONS));
        EXPECT_EQ(vm->instructions, c.fuel > 0 ? c.fuel + 1 : 1);
        EXPECT_EQ(vm->depth, 0u);
        vesk_vm_destroy(vm);
    }
}

TEST_F(Limits, IterationsCountBackEdgesOnly) {
    TacModule *m = program(kEndless);
    ASSERT_NE(m, nullptr);
    Vm *vm = vesk_vm_create(m, nullptr);
    vm->checked = 1;
    vm->iteration_limit = 10;
    vesk_vm_call(vm, 0, nullptr, 0);
    // The forward jump into the loop is not an iteration; ten back-edges pass.
    EXPECT_STREQ(vm->error, "trap: iteration limit exceeded at loop.vesk:3:1\n");
    EXPECT_EQ(vm->trap_kind, u32(VM_TRAP_ITERATIONS));
    EXPECT_EQ(vm->iterations, 11);
    vesk_vm_destroy(vm);

    // A jump to itself is a back-edge.
    TacModule *self = program(R"(tac-full 1
functions
fn 0 "main"
  layout regs=1
  block 0
    jump a=#0
end
)");
    vm = vesk_vm_create(self, nullptr);
    vm->checked = 1;
    vm->iteration_limit = 3;
    vesk_vm_call(vm, 0, nullptr, 0);
    EXPECT_EQ(vm->iterations, 4);
    EXPECT_EQ(vm->trap_kind, u32(VM_TRAP_ITERATIONS));
    vesk_vm_destroy(vm);
}

TEST_F(Limits, ThePlainLoopIgnoresTheCheckedLimits) {
    TacModule *m = program(R"(tac-full 1
functions
fn 0 "main"
  layout regs=2 ret=i64
  block 0
    const_int d=0 a=#0
    jump a=#1
  block 1
    add d=0 a=r0 b=#1
    cmp_lt d=1 a=r0 b=#1000
    branch a=r1 b=#1 x=2
  block 2
    ret a=r0
end
)");
    Vm *vm = vesk_vm_create(m, nullptr);
    vm->iteration_limit = 5;
    vm->instruction_limit = 5;
    i32 calls = 0;
    vm->host_user = &calls;
    vm->check_hook = [](Vm *v) {
        ++*static_cast<i32 *>(v->host_user);
        return 1;
    };
    EXPECT_EQ(vesk_vm_call(vm, 0, nullptr, 0), 1000u);
    EXPECT_EQ(vm->error, nullptr);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(vm->suspended, 0);
    vesk_vm_destroy(vm);
}

const char *const kRecursion = R"(tac-full 1
files 1
  file 0 "deep.vesk"
functions
fn 0 "down"
  layout params=1 regs=3
  block 0
    add d=1 a=r0 b=#1 @0:2:1
    arg a=r1 b=#0 @0:3:1
    call d=2 a=#0 x=1 @0:3:7
    ret a=r2
end
)";

TEST_F(Limits, DepthLimitAndFrameBudgetBothTrapStackOverflowOfKindFour) {
    TacModule *m = program(kRecursion);
    ASSERT_NE(m, nullptr);
    Vm *vm = vesk_vm_create(m, nullptr);
    vm->checked = 1;
    vm->depth_limit = 100;
    vm->keep_trace = 1;
    vesk_vm_call(vm, 0, nullptr, 0);
    EXPECT_STREQ(vm->error, "trap: stack overflow at deep.vesk:3:7\n");
    EXPECT_EQ(vm->trap_kind, u32(VM_TRAP_DEPTH));
    EXPECT_EQ(vm->trace_count, 100u);
    EXPECT_EQ(vm->trace[0].pos.line, 3u);
    EXPECT_EQ(vm->depth, 0u);
    EXPECT_EQ(vm->frame_bytes, 0);
    vesk_vm_destroy(vm);

    // Without any limit the frame budget stops the recursion; the kind is set all the same.
    vm = vesk_vm_create(m, nullptr);
    vm->frame_budget = 1 << 16;
    vm->trap_kind = VM_TRAP_STRING;
    vesk_vm_call(vm, 0, nullptr, 0);
    EXPECT_STREQ(vm->error, "trap: stack overflow at deep.vesk:3:7\n");
    EXPECT_EQ(vm->trap_kind, u32(VM_TRAP_DEPTH));
    EXPECT_EQ(vm->depth, 0u);
    vesk_vm_destroy(vm);
}

// down(n) recurses to n == 0, where it divides by zero.
const char *const kDeepTrap = R"(tac-full 1
files 1
  file 0 "deep.vesk"
functions
fn 0 "down"
  layout params=1 regs=4
  block 0
    cmp_eq d=1 a=r0 b=#0 @0:2:1
    branch a=r1 b=#1 x=2 @0:2:1
  block 1
    const_int d=2 a=#0 @0:3:1
    div d=3 a=r0 b=r2 @0:3:7
    ret a=r3
  block 2
    sub d=2 a=r0 b=#1 @0:4:1
    arg a=r2 b=#0 @0:4:1
    call d=3 a=#0 x=1 @0:4:9
    ret a=r3
end
)";

// The plain loop pushes its calls' frames without the Vm's counts; they are right again
// wherever something looks: a trace taken deep down, the frame budget, and after the run.
// The checked loop, which counts every push, must agree.
TEST_F(Limits, ThePlainLoopsFramesAreCountedWhereverALookIsTaken) {
    TacModule *deep = program(kDeepTrap);
    TacModule *endless = program(kRecursion);
    ASSERT_NE(deep, nullptr);
    ASSERT_NE(endless, nullptr);
    u32 rows[2] = {}, overflow_rows[2] = {};
    for (u8 checked = 0; checked < 2; checked++) {
        Vm *vm = vesk_vm_create(deep, nullptr);
        vm->checked = checked;
        vm->keep_trace = 1;
        u64 arg = 40;
        vesk_vm_call(vm, 0, &arg, 1);
        EXPECT_STREQ(vm->error, "trap: division by zero at deep.vesk:3:7\n");
        rows[checked] = vm->trace_count;
        EXPECT_EQ(vm->depth, 0u);
        EXPECT_EQ(vm->frame_bytes, 0);
        vesk_vm_destroy(vm);

        vm = vesk_vm_create(endless, nullptr);
        vm->checked = checked;
        vm->keep_trace = 1;
        vm->frame_budget = 1 << 16;
        vesk_vm_call(vm, 0, nullptr, 0);
        EXPECT_STREQ(vm->error, "trap: stack overflow at deep.vesk:3:7\n");
        overflow_rows[checked] = vm->trace_count;
        EXPECT_EQ(vm->depth, 0u);
        EXPECT_EQ(vm->frame_bytes, 0);
        vesk_vm_destroy(vm);
    }
    EXPECT_EQ(rows[0], 41u);
    EXPECT_EQ(rows[1], 41u);
    EXPECT_GT(overflow_rows[0], 100u);
    EXPECT_EQ(overflow_rows[0], overflow_rows[1]);
}

TEST_F(Limits, TheCheckHookSuspendsEvery256StepsAndTheRunResumes) {
    TacModule *m = program(R"(tac-full 1
functions
fn 0 "main"
  layout regs=2 ret=i64
  block 0
    const_int d=0 a=#0
    jump a=#1
  block 1
    add d=0 a=r0 b=#1
    cmp_lt d=1 a=r0 b=#1000
    branch a=r1 b=#1 x=2
  block 2
    ret a=r0
end
)");
    Vm *vm = vesk_vm_create(m, nullptr);
    vm->checked = 1;
    i32 calls = 0;
    vm->host_user = &calls;
    vm->check_hook = [](Vm *v) {
        ++*static_cast<i32 *>(v->host_user);
        return 1;
    };
    EXPECT_EQ(vesk_vm_call(vm, 0, nullptr, 0), 0u);
    EXPECT_EQ(vm->suspended, 1);
    EXPECT_EQ(vm->error, nullptr);
    EXPECT_EQ(vm->depth, 1u);
    EXPECT_EQ(vm->frames[0]->regs[0], 256u);  // at the loop head after the 256th back-edge
    EXPECT_FALSE(vesk_vm_reset(vm));
    u64 result = 0;
    u32 suspensions = 1;
    while (vm->depth) {
        result = vesk_vm_resume(vm, 0);
        if (vm->suspended) {
            suspensions++;
            EXPECT_EQ(vm->frames[0]->regs[0], 256u * suspensions);
        }
    }
    EXPECT_EQ(result, 1000u);
    EXPECT_EQ(suspensions, 3u);
    EXPECT_EQ(calls, 3);
    EXPECT_TRUE(vesk_vm_reset(vm));
    vesk_vm_destroy(vm);
}

TEST_F(Limits, AHookAnsweringTwoAtACallLeavesTheTimeBudgetTrapAtTheCall) {
    TacModule *m = program(R"(tac-full 1
files 1
  file 0 "calls.vesk"
functions
fn 0 "leaf"
  layout regs=1
  block 0
    ret
fn 1 "main"
  layout regs=2 ret=i64
  block 0
    const_int d=0 a=#0
    jump a=#1
  block 1
    call a=#0 x=0 @0:7:3
    jump a=#1 @0:8:3
end
)");
    Vm *vm = vesk_vm_create(m, nullptr);
    vm->checked = 1;
    vm->check_countdown = 1;
    vm->keep_trace = 1;
    vm->check_hook = [](Vm *) { return 2; };
    vesk_vm_call(vm, 1, nullptr, 0);
    EXPECT_STREQ(vm->error, "trap: time budget exceeded at calls.vesk:7:3\n");
    EXPECT_EQ(vm->trap_kind, u32(VM_TRAP_TIME));
    ASSERT_EQ(vm->trace_count, 1u);  // the callee was popped: main was on top
    EXPECT_EQ(vm->trace[0].fn, 1u);
    EXPECT_EQ(vm->check_countdown, 256);
    vesk_vm_destroy(vm);
}

// main calls leaf a thousand times in a loop: calls and back-edges share the check hook's
// count, and fuel counts every instruction on both sides of a call, whether the checked loop
// pushes the callee itself or out of line.
const char *const kCallLoop = R"(tac-full 1
files 1
  file 0 "calls.vesk"
functions
fn 0 "leaf"
  layout params=1 regs=2 ret=i64
  block 0
    add d=1 a=r0 b=#1 @0:2:1
    ret a=r1 @0:3:1
fn 1 "main"
  layout regs=3 ret=i64
  block 0
    const_int d=0 a=#0 @0:5:1
    jump a=#1 @0:6:1
  block 1
    arg a=r0 b=#0 @0:7:1
    call d=0 a=#0 x=1 @0:7:5
    cmp_lt d=1 a=r0 b=#1000 @0:8:1
    branch a=r1 b=#1 x=2 @0:8:1
  block 2
    ret a=r0 @0:9:1
end
)";

TEST_F(Limits, CallsAndBackEdgesShareTheHooksCountAndFuelCountsEveryInstruction) {
    TacModule *m = program(kCallLoop);
    ASSERT_NE(m, nullptr);
    // The same loop calling through a pointer to leaf, taken once before the loop.
    std::string through = kCallLoop;
    through.replace(through.find("    jump a=#1 @0:6:1"), 0, "    fn_addr d=2 a=#0 @0:5:9\n");
    through.replace(through.find("call d=0 a=#0 x=1"), 17, "call_ind d=0 a=r2 x=1");
    TacModule *ind = program(through.c_str());
    ASSERT_NE(ind, nullptr);
    for (TacModule *each : {m, ind}) {
        VmOptions o{};
        o.fuel = 1000000;
        Vm *vm = vesk_vm_create(each, &o);
        ASSERT_NE(vm, nullptr);
        i32 calls = 0;
        vm->host_user = &calls;
        vm->check_hook = [](Vm *v) {
            ++*static_cast<i32 *>(v->host_user);
            return 0;
        };
        EXPECT_EQ(vesk_vm_call(vm, 1, nullptr, 0), 1000u);
        EXPECT_EQ(vm->error, nullptr);
        // 1000 calls and 999 back-edges: the hook at every 256th, 207 steps towards the next.
        EXPECT_EQ(calls, 7);
        EXPECT_EQ(vm->check_countdown, 256 - 207);
        EXPECT_EQ(vm->instructions, (each == m ? 2 : 3) + 6 * 1000 + 1);
        EXPECT_EQ(vm->depth, 0u);
        EXPECT_EQ(vm->frame_bytes, 0);
        vesk_vm_destroy(vm);
    }
    // Fuel running out on either side of a call and inside the callee: the trap is at the
    // next instruction, with the callee's frame in the trace while it ran, and the counts
    // unwound.
    struct Case {
        i64 fuel;
        const char *trap;
        u32 rows;
    } cases[] = {
        {4, "trap: instruction limit exceeded at calls.vesk:2:1\n", 2},
        {5, "trap: instruction limit exceeded at calls.vesk:3:1\n", 2},
        {6, "trap: instruction limit exceeded at calls.vesk:8:1\n", 1},
        {9, "trap: instruction limit exceeded at calls.vesk:7:5\n", 1},
        {10, "trap: instruction limit exceeded at calls.vesk:2:1\n", 2},
    };
    for (const Case &c : cases) {
        VmOptions o{};
        o.fuel = c.fuel;
        Vm *vm = vesk_vm_create(m, &o);
        vm->keep_trace = 1;
        vesk_vm_call(vm, 1, nullptr, 0);
        EXPECT_STREQ(vm->error, c.trap) << c.fuel;
        EXPECT_EQ(vm->trace_count, c.rows) << c.fuel;
        EXPECT_EQ(vm->instructions, c.fuel + 1);
        EXPECT_EQ(vm->depth, 0u);
        EXPECT_EQ(vm->frame_bytes, 0);
        vesk_vm_destroy(vm);
    }
}

// A loop whose steps the VM runs as fused pairs (a product summed, a comparison with its
// branch, a counter stepped before the jump back), one instruction to a line: fuel runs out at
// the very instruction it would if each ran alone, and every round's back-edge is counted.
TEST_F(Limits, FuelRunsOutAtTheSameInstructionInsideFusedSteps) {
    TacModule *m = program(R"(tac-full 1
files 1
  file 0 "loop.vesk"
functions
fn 0 "main"
  layout regs=4 ret=i64
  block 0
    const_int d=0 a=#0 @0:1:1
    const_int d=2 a=#0 @0:2:1
    jump a=#1 @0:3:1
  block 1
    mul d=1 a=r0 b=#3 @0:4:1
    add d=2 a=r2 b=r1 @0:5:1
    cmp_lt d=3 a=r0 b=#5 @0:6:1
    branch a=r3 b=#2 x=3 @0:7:1
  block 2
    add d=0 a=r0 b=#1 @0:8:1
    jump a=#1 @0:9:1
  block 3
    ret a=r2 @0:10:1
end
)");
    ASSERT_NE(m, nullptr);
    std::vector<u32> lines = {1, 2, 3};
    for (u32 round = 0; round < 5; round++)
        for (u32 line = 4; line <= 9; line++) lines.push_back(line);
    for (u32 line : {4, 5, 6, 7, 10}) lines.push_back(line);
    for (u32 fuel = 1; fuel <= lines.size(); fuel++) {
        VmOptions o{};
        o.fuel = fuel;
        Vm *vm = vesk_vm_create(m, &o);
        ASSERT_NE(vm, nullptr);
        u64 result = vesk_vm_call(vm, 0, nullptr, 0);
        if (fuel == lines.size()) {
            EXPECT_EQ(vm->error, nullptr);
            EXPECT_EQ(result, 45u);  // 3 * (0 + 1 + 2 + 3 + 4 + 5)
            EXPECT_EQ(vm->check_countdown, 256 - 5);
        } else {
            std::string want = "trap: instruction limit exceeded at loop.vesk:" + std::to_string(lines[fuel]) + ":1\n";
            EXPECT_EQ(vm->error ? std::string(vm->error) : "", want) << fuel;
            EXPECT_EQ(vm->instructions, i64(fuel) + 1);
        }
        EXPECT_EQ(vm->depth, 0u);
        vesk_vm_destroy(vm);
    }
}

// Fused steps that fail before their last instruction: an element test of a scanning loop
// whose base is null, and a loaded operand of a float sum. The fuel counted is that of the
// instructions run, the failing one included, as when each runs alone.
TEST_F(Limits, AFusedStepThatFailsCountsTheInstructionsItRan) {
    struct Case {
        const char *text;
        const char *trap;
        i64 instructions;
    } cases[] = {
        {R"(tac-full 1
files 1
  file 0 "scan.vesk"
functions
fn 0 "main"
  layout regs=7 ret=i64
  block 0
    const_int d=0 a=#0 @0:1:1
    const_int d=4 a=#0 @0:2:1
    const_int d=6 a=#9 @0:3:1
    jump a=#1 @0:4:1
  block 1
    mul d=1 a=r0 b=#8 @0:5:1
    add d=2 a=r4 b=r1 @0:6:1
    load_field d=3 a=r2 b=#0 @0:7:1
    cmp_lt d=5 a=r3 b=r6 @0:8:1
    branch a=r5 b=#2 x=3 @0:9:1
  block 2
    add d=0 a=r0 b=#1 @0:10:1
    jump a=#1 @0:11:1
  block 3
    ret a=r0 @0:12:1
end
)",
         "trap: null pointer dereference at scan.vesk:7:1\n", 7},
        {R"(tac-full 1
files 1
  file 0 "sum.vesk"
functions
fn 0 "main"
  layout regs=7 ret=i64
  reg_types i64 i64 i64 f64 ptr f64 f64
  block 0
    const_int d=4 a=#0 @0:1:1
    const_int d=6 a=#0 @0:2:1
    load_field d=3 a=r4 b=#0 @0:3:1
    add d=5 a=r3 b=r6 @0:4:1
    ret a=r5 @0:5:1
end
)",
         "trap: null pointer dereference at sum.vesk:3:1\n", 3},
        // Two reads at one base run as one step: the second's fault is the second's.
        {R"(tac-full 1
files 1
  file 0 "pair.vesk"
functions
fn 0 "main"
  layout regs=4 ret=i64
  block 0
    alloca d=0 a=#16 @0:1:1
    load_field d=1 a=r0 b=#0 @0:2:1
    load_field d=2 a=r0 b=#1099511627776 @0:3:1
    add d=3 a=r1 b=r2 @0:4:1
    ret a=r3 @0:5:1
end
)",
         "trap: invalid memory access at pair.vesk:3:1\n", 3},
        // Two writes at a null base fail at the first.
        {R"(tac-full 1
files 1
  file 0 "pair.vesk"
functions
fn 0 "main"
  layout regs=2 ret=i64
  block 0
    const_int d=0 a=#0 @0:1:1
    const_int d=1 a=#5 @0:2:1
    store_field a=r0 b=r1 x=8 @0:3:1
    store_field a=r0 b=r1 x=16 @0:4:1
    ret a=r1 @0:5:1
end
)",
         "trap: null pointer dereference at pair.vesk:3:1\n", 3},
    };
    for (const Case &c : cases) {
        TacModule *m = program(c.text);
        ASSERT_NE(m, nullptr);
        for (i64 fuel : {i64(0), i64(1000)}) {
            VmOptions o{};
            o.fuel = fuel;
            Vm *vm = vesk_vm_create(m, &o);
            ASSERT_NE(vm, nullptr);
            vesk_vm_call(vm, 0, nullptr, 0);
            EXPECT_STREQ(vm->error, c.trap) << fuel;
            if (fuel) EXPECT_EQ(vm->instructions, c.instructions);
            EXPECT_EQ(vm->depth, 0u);
            vesk_vm_destroy(vm);
        }
    }
}

// A host function asks the run to park; the run stops after the call and resumes after it.
TEST_F(Limits, AParkAskedByAHostFunctionSuspendsAfterItReturns) {
    TacModule *m = program(R"(tac-full 1
functions
fn 0 "main"
  layout regs=2 ret=i64
  block 0
    call d=0 a=#1 x=0
    add d=1 a=r0 b=#1
    ret a=r1
fn 1 "pause"
  link_lib "__host__test"
  layout regs=1 ret=i64
end
)");
    Vm *vm = vesk_vm_create(m, nullptr);
    vm->checked = 1;
    vm->host_call = [](Vm *v, u32, const u64 *, const u32 *, u32, void *) -> u64 {
        v->park_requested = 1;
        return 41;
    };
    EXPECT_EQ(vesk_vm_call(vm, 0, nullptr, 0), 0u);
    EXPECT_EQ(vm->suspended, 1);
    EXPECT_EQ(vm->park_requested, 0);
    EXPECT_EQ(vesk_vm_resume(vm, 0), 42u);
    EXPECT_EQ(vm->depth, 0u);
    vesk_vm_destroy(vm);
}

// Without the checked flag a memory limit still traps allocations, but frames are not charged.
TEST_F(Limits, OnlyACheckedRunChargesFramesAgainstTheMemoryLimit) {
    TacModule *m = program(R"(tac-full 1
functions
fn 0 "main"
  layout regs=1 ret=i64
  block 0
    const_int d=0 a=#7
    ret a=r0
end
)");
    CountingHost host;
    VmOptions o = host.options();
    Vm *vm = vesk_vm_create(m, &o);
    vm->memory_limit = 50;
    EXPECT_EQ(vesk_vm_call(vm, 0, nullptr, 0), 7u);
    EXPECT_EQ(vm->error, nullptr);
    vm->checked = 1;
    EXPECT_EQ(vesk_vm_call(vm, 0, nullptr, 0), 0u);
    EXPECT_STREQ(vm->error, "trap: memory limit exceeded at ?:0:0\n");
    EXPECT_EQ(vm->trap_kind, u32(VM_TRAP_MEMORY));
    EXPECT_EQ(vm->depth, 0u);
    vesk_vm_destroy(vm);
    EXPECT_EQ(host.live, 0u);
}

}  // namespace
