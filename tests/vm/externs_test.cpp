// Extern calls: the calls the VM answers itself, which Vms load native code, the address and
// plan kept per extern, the refusals and their errors, and the names libraries are loaded by.
#include <cstring>
#include <string>

#include "ffi_lib.h"
#include "vm/ffi.h"
#include "vm/native_os.h"
#include "vm_fixture.h"

namespace {

struct Externs : VmTest {
    // A Vm made as vesk run makes it: without options, so it loads native libraries.
    Vm *native(TacModule *m) {
        vesk_vm_set_lib_dir(nullptr, 0);
        vesk_vm_set_home_dir(nullptr);
        return vesk_vm_create(m, nullptr);
    }
};

const char *const kAnswered = R"(tac-full 1
functions
fn 0 "__veskrt_args_count"
  link_lib "any_library"
  layout regs=1 ret=i64
fn 1 "__veskrt_arg_get"
  link_lib "veskrt100"
  layout params=1 regs=1 ret=ptr
fn 2 "__veskrt_threads"
  link_lib "veskrt100"
  layout regs=1 ret=i64
fn 3 "__veskrt_hot_poll"
  link_lib "veskrt100"
  layout regs=1 ret=i64
fn 4 "__veskrt_on_vesk_thread"
  link_lib "veskrt100"
  layout regs=1 ret=i64
end
)";

TEST_F(Externs, TheVmAnswersTheRuntimeFunctionsOfItsOwnWhateverLibraryTheyName) {
    TacModule *m = program(kAnswered);
    CountingHost host;
    VmOptions o = host.options();
    const char *argv[] = {"prog.vesk", "first"};
    o.argv = argv;
    o.argc = 2;
    Vm *vm = vesk_vm_create(m, &o);
    EXPECT_EQ(vesk_vm_call(vm, 0, nullptr, 0), 2u);
    u64 one = 1, two = 2, wrapped = (u64(1) << 32) + 1;
    // Each argument is a new text of the heap the bridge frees into, as the bridge gives it: a
    // program frees it.
    char *first = reinterpret_cast<char *>(vesk_vm_call(vm, 1, &one, 1));
    EXPECT_STREQ(first, "first");
    EXPECT_NE(first, argv[1]);
    t_heap_free(first);
    EXPECT_EQ(vesk_vm_call(vm, 1, &two, 1), 0u);
    EXPECT_EQ(vesk_vm_call(vm, 1, &wrapped, 1), 0u);
    // A Vm on a host allocator runs no workers: no library is asked how many threads there are.
    EXPECT_EQ(vesk_vm_call(vm, 2, nullptr, 0), 0u);
    EXPECT_EQ(vesk_vm_call(vm, 3, nullptr, 0), ~u64(0));
    EXPECT_EQ(vesk_vm_call(vm, 4, nullptr, 0), 1u);
    EXPECT_EQ(vm->error, nullptr);
    EXPECT_EQ(vesk_vm_lib_count(vm), 0u);
    vesk_vm_destroy(vm);
    EXPECT_EQ(host.live, 0u);
}

const char *const kAdd = R"(tac-full 1
functions
fn 0 "t_add"
  link_lib "vesk_ffi_testlib"
  layout params=2 regs=2 ret=i64
fn 1 "t_seen_len"
  link_lib "vesk_ffi_testlib"
  layout regs=1 ret=u32
fn 2 "mystery"
  layout regs=1 ret=i64
fn 3 "intrinsic"
  link_lib "__ct__"
  layout regs=1 ret=i64
end
)";

TEST_F(Externs, OnlyAVmMadeWithoutOptionsLoadsNativeCode) {
    TacModule *m = program(kAdd);
    u64 args[2] = {40, 2};
    VmOptions plain{};
    CountingHost host;
    VmOptions hosted = host.options();
    VmOptions comptime{};
    comptime.comptime = 1;
    for (VmOptions *o : {&plain, &hosted, &comptime}) {
        Vm *vm = vesk_vm_create(m, o);
        EXPECT_EQ(vesk_vm_call(vm, 0, args, 2), 0u);
        EXPECT_STREQ(vm->error, "cannot load library");
        EXPECT_EQ(vesk_vm_lib_count(vm), 0u);
        vesk_vm_destroy(vm);
    }
    Vm *vm = native(m);
    EXPECT_EQ(vesk_vm_call(vm, 0, args, 2), 42u);
    EXPECT_EQ(vm->error, nullptr);
    EXPECT_EQ(vesk_vm_lib_count(vm), 1u);
    vesk_vm_destroy(vm);
}

TEST_F(Externs, AnAddressAndAPlanAreKeptPerExternAndTheLibraryIsLoadedOnce) {
    TacModule *m = program(kAdd);
    Vm *vm = native(m);
    u64 args[2] = {1, 2};
    EXPECT_EQ(vesk_vm_call(vm, 0, args, 2), 3u);
    // The library's own export (the test's t_add may be an import thunk of its own).
    ASSERT_EQ(vm->libs->count, 1u);
    EXPECT_EQ(vm->extern_addrs[0], u64(reinterpret_cast<uintptr_t>(vm_os_lib_symbol(vm->libs->entries[0].module, "t_add"))));
    ASSERT_NE(vm->fn_plans[0], nullptr);
    const VmPlanEntry *kept = vm->fn_plans[0];
    args[0] = 100;
    EXPECT_EQ(vesk_vm_call(vm, 0, args, 2), 102u);
    EXPECT_EQ(vm->fn_plans[0], kept);
    // A second extern of the same library does not load it again; a u32 result is narrowed.
    vesk_vm_call(vm, 1, nullptr, 0);
    EXPECT_EQ(vm->error, nullptr);
    EXPECT_EQ(vesk_vm_lib_count(vm), 1u);
    vesk_vm_destroy(vm);
}

TEST_F(Externs, ExternsWithoutALibraryAndIntrinsicsAtRunTimeAreErrors) {
    TacModule *m = program(kAdd);
    Vm *vm = native(m);
    EXPECT_EQ(vesk_vm_call(vm, 2, nullptr, 0), 0u);
    EXPECT_STREQ(vm->error, "unresolved extern");
    vesk_vm_reset(vm);
    EXPECT_EQ(vesk_vm_call(vm, 3, nullptr, 0), 0u);
    EXPECT_STREQ(vm->error, "compile-time intrinsic called at run time");
    vesk_vm_destroy(vm);
}

TEST_F(Externs, AnExternCallOfMoreThanSixtyFourArgumentsFailsAsTooMany) {
    TacModule *m = program(kAdd);
    Vm *vm = native(m);
    u64 args[65] = {};
    EXPECT_EQ(vesk_vm_call(vm, 0, args, 65), 0u);
    EXPECT_STREQ(vm->error, "too many extern arguments");
    vesk_vm_destroy(vm);
}

// t_vsum called with two shapes of extras: the plan of the first is kept, the second is
// planned for its own call, and both sum right.
const char *const kTwoShapes = R"(tac-full 1
strings
  str 0 "dl"
  str 1 "ld"
functions
fn 0 "t_vsum"
  link_lib "vesk_ffi_testlib"
  layout params=1 regs=1 ret=f64
  cabi params=1 variadic=1
    ret kind=f64 size=8 align=8 leaves=0
    param 0 kind=ptr size=8 align=8 leaves=0
fn 1 "main"
  layout regs=8 ret=i64
  reg_types ptr f64 i64 f64 ptr f64 i64 i64
  block 0
    const_str d=0 a=#0
    const_int d=1 a=#4612811918334230528
    const_int d=2 a=#40
    arg a=r0 b=#0
    arg a=r1 b=#1
    arg a=r2 b=#2
    call d=3 a=#0 x=3
    const_str d=4 a=#1
    arg a=r4 b=#0
    arg a=r2 b=#1
    arg a=r1 b=#2
    call d=5 a=#0 x=3
    cast d=6 a=r3 x=1291
    cast d=7 a=r5 x=1291
    mul d=6 a=r6 b=r2
    add d=6 a=r6 b=r7
    ret a=r6
end
)";

TEST_F(Externs, AVariadicExternTakesEachShapeOfExtras) {
    TacModule *m = program(kTwoShapes);
    Vm *vm = native(m);
    // 2.5 + 40 each time: 42 * 40 + 42.
    EXPECT_EQ(vesk_vm_main(vm), 42 * 40 + 42);
    vesk_vm_destroy(vm);
}

const char *const kRuntimeMemory = R"(tac-full 1
functions
fn 0 "__veskrt_alloc"
  link_lib "veskrt100"
  layout params=1 regs=1 ret=ptr
fn 1 "__veskrt_free"
  link_lib "veskrt100"
  layout params=1 regs=1
end
)";

TEST_F(Externs, ACompileTimeRunServesTheRuntimesMemoryFromItsOwnAccount) {
    TacModule *m = program(kRuntimeMemory);
    CountingHost host;
    VmOptions o = host.options();
    o.comptime = 1;
    Vm *vm = vesk_vm_create(m, &o);
    vm->memory_limit = 1000;
    u64 size = 100;
    u64 block = vesk_vm_call(vm, 0, &size, 1);
    ASSERT_NE(block, 0u);
    EXPECT_EQ(reinterpret_cast<const u8 *>(block)[99], 0);
    EXPECT_EQ(vm->memory_used, 100);
    EXPECT_EQ(vesk_vm_lib_count(vm), 0u);
    u64 huge = (u64(1) << 48) + 1;
    EXPECT_EQ(vesk_vm_call(vm, 0, &huge, 1), 0u);
    EXPECT_EQ(vm->error, nullptr);
    vesk_vm_call(vm, 1, &block, 1);
    EXPECT_EQ(vm->memory_used, 0);
    // A block over the limit is given back at once and the run traps.
    size = 2000;
    EXPECT_EQ(vesk_vm_call(vm, 0, &size, 1), 0u);
    EXPECT_EQ(vm->trap_kind, u32(VM_TRAP_MEMORY));
    EXPECT_EQ(vesk_vm_live_blocks(vm), 0u);
    vesk_vm_destroy(vm);
    EXPECT_EQ(host.live, 0u);
}

TEST(ExternNames, LibraryFilesFollowTheHostsNaming) {
    struct Case {
        const char *name, *file;
    } cases[] = {
#if defined(_WIN32)
        {"user32", "user32.dll"},
        {"user32.dll", "user32.dll"},
        {"USER32.DLL", "USER32.DLL.dll"},
        {"libc.so.6", "libc.so.6.dll"},
#else
        {"libc.so.6", "libc.so.6"},
        {"libfoo.so", "libfoo.so"},
        {"libm", "libm.so"},
        {"veskrt100", "libveskrt100.so"},
        {"sqlite3", "libsqlite3.so"},
        {"foo.dll", "libfoo.dll.so"},
#endif
    };
    for (const Case &c : cases) {
        char out[64];
        ASSERT_TRUE(vm_os_lib_file(c.name, u32(std::strlen(c.name)), out, sizeof out));
        EXPECT_STREQ(out, c.file) << c.name;
    }
    char tiny[8];
    EXPECT_FALSE(vm_os_lib_file("somewhat_long", 13, tiny, sizeof tiny));
}

}  // namespace
