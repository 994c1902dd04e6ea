// The library table of extern calls on a POSIX host: where a library is looked for, the
// limit of 32 libraries, and a failed load reported once and remembered.
#include <unistd.h>

#include <string>

#include "../scratch.h"
#include "vm_fixture.h"

namespace {

// The externs of the module: t_add of each library named.
std::string program_of(const std::vector<std::string> &libs) {
    std::string t = "tac-full 1\nfunctions\n";
    for (size_t i = 0; i < libs.size(); i++) {
        std::string quoted;
        // A backslash is doubled because the name goes into a quoted string of the module text:
        // ..\libplain.so is written as ..\\libplain.so and read back with one backslash.
        for (char c : libs[i]) quoted += c == '\\' ? std::string("\\\\") : std::string(1, c);
        // The index in libs is also the function number, so a test reaches the library libs[i] by
        // calling function i. Every extern has the same symbol name and differs only in its
        // library.
        t += "fn " + std::to_string(i) + " \"t_add\"\n  link_lib \"" + quoted + "\"\n  layout params=2 regs=2 ret=i64\n";
    }
    return t + "end\n";
}

// What the calls of the function wrote to standard error.
template <typename F>
std::string stderr_of(F run) {
    ScratchFile err;
    std::fflush(stderr);
    // The copy of descriptor 2 is what brings the real standard error back. The flushes on both
    // sides of the run keep text buffered earlier out of the file and the run's own text in it.
    int saved = dup(2);
    dup2(fileno(err.f), 2);
    run();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    return err.contents();
}

struct Libraries : VmTest {
    ScratchDir lib_dir, home_dir;

    // A link to the test library under the name, in the directory.
    void link(const ScratchDir &dir, const std::string &name) {
        // A failed ASSERT in a helper returns from the helper only; the test is marked as failed
        // but goes on.
        ASSERT_EQ(symlink(VESK_FFI_TESTLIB, (dir / name).c_str()), 0);
    }
    // The two directories are defaults that creation takes up, so they are set just before it and
    // cleared just after, and no later Vm inherits them. The loads come later, at the first calls,
    // when the defaults are already gone.
    Vm *native(TacModule *m) {
        vesk_vm_set_lib_dir(lib_dir.path.c_str(), u32(lib_dir.path.size()));
        vesk_vm_set_home_dir(home_dir.path.c_str());
        Vm *vm = vesk_vm_create(m, nullptr);
        vesk_vm_set_lib_dir(nullptr, 0);
        vesk_vm_set_home_dir(nullptr);
        return vm;
    }
};

TEST_F(Libraries, ALibraryIsLookedForByTheLoaderThenInTheLibraryDirectoryThenAtHome) {
    link(lib_dir, "libbeside.so");
    link(home_dir, "libathome.so");
    link(home_dir, "libbeside_too.so");
    // A bare name gets the prefix and suffix of a shared library: "beside" is found as
    // libbeside.so. A full file name such as libbeside_too.so is found as it stands.
    TacModule *m = program(program_of({"beside", "athome", "libbeside_too.so", "nowhere"}));
    Vm *vm = native(m);
    u64 args[2] = {20, 22};
    for (u32 fn = 0; fn < 3; fn++) EXPECT_EQ(vesk_vm_call(vm, fn, args, 2), 42u) << fn;
    EXPECT_EQ(vesk_vm_lib_count(vm), 3u);
    std::string err = stderr_of([&] { EXPECT_EQ(vesk_vm_call(vm, 3, args, 2), 0u); });
    EXPECT_STREQ(vm->error, "cannot load library");
    EXPECT_EQ(err, "vm: cannot load library 'nowhere' for 't_add'\n"
                   "vm: libnowhere.so: cannot open shared object file: No such file or directory\n");
    vesk_vm_destroy(vm);
}

TEST_F(Libraries, AFailedLoadIsReportedOnceAndNotTriedAgain) {
    TacModule *m = program(program_of({"vanishing", "vanishing"}));
    Vm *vm = native(m);
    u64 args[2] = {1, 1};
    std::string first = stderr_of([&] { vesk_vm_call(vm, 0, args, 2); });
    // The line is searched for, not compared with the whole output, since the loader's own message
    // can follow it.
    EXPECT_NE(first.find("vm: cannot load library 'vanishing' for 't_add'\n"), std::string::npos);
    // It appears now, but the failure stands; the second extern is told without a line.
    link(lib_dir, "libvanishing.so");
    vesk_vm_reset(vm);
    std::string second = stderr_of([&] { EXPECT_EQ(vesk_vm_call(vm, 1, args, 2), 0u); });
    EXPECT_STREQ(vm->error, "cannot load library");
    // Both externs name the same library, so the second meets the remembered failure although the
    // link now exists. The count of 0 below shows that a failed library is not counted as loaded.
    EXPECT_EQ(second, "");
    EXPECT_EQ(vesk_vm_lib_count(vm), 0u);
    vesk_vm_destroy(vm);
}

TEST_F(Libraries, The33rdLibraryOfAVmFailsWithoutALoad) {
    std::vector<std::string> libs;
    // The 33 links have different names but lead to one file, so the count of 32 checked at the
    // end is one of names, not of distinct files.
    for (int i = 0; i < 33; i++) {
        libs.push_back("lib" + std::to_string(i) + ".so");
        link(lib_dir, libs.back());
    }
    TacModule *m = program(program_of(libs));
    Vm *vm = native(m);
    u64 args[2] = {2, 3};
    for (u32 fn = 0; fn < 32; fn++) EXPECT_EQ(vesk_vm_call(vm, fn, args, 2), 5u) << fn;
    std::string err = stderr_of([&] { EXPECT_EQ(vesk_vm_call(vm, 32, args, 2), 0u); });
    EXPECT_STREQ(vm->error, "cannot load library");
    // The link for lib32.so exists like the others, so the second line comes from the limit and
    // not from the loader.
    EXPECT_EQ(err, "vm: cannot load library 'lib32.so' for 't_add'\nvm: a program loads at most 32 libraries\n");
    EXPECT_EQ(vesk_vm_lib_count(vm), 32u);
    vesk_vm_destroy(vm);
}

TEST_F(Libraries, ANameThatIsAPathIsRefused) {
    link(lib_dir, "libplain.so");
    // The first name is the path of a link that exists, so it is the form of the name that fails.
    // The others have a slash, a backslash, a leading dot and a length of 130 characters.
    for (std::string name : {lib_dir / "libplain.so", std::string("./libplain.so"), std::string("..\\libplain.so"),
                             std::string(".hidden"), std::string(130, 'x')}) {
        TacModule *m = program(program_of({name}));
        Vm *vm = native(m);
        u64 args[2] = {1, 1};
        std::string err = stderr_of([&] { EXPECT_EQ(vesk_vm_call(vm, 0, args, 2), 0u); });
        EXPECT_STREQ(vm->error, "cannot load library") << name;
        // Position 0 means the output begins with this line; what comes after it is left open.
        EXPECT_EQ(err.find("vm: cannot load library '" + name + "' for 't_add'\n"), 0u) << err;
        EXPECT_EQ(vesk_vm_lib_count(vm), 0u);
        vesk_vm_destroy(vm);
    }
}

}  // namespace
