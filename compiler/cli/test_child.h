// What the two backends of a test child share: the file read with its #test region for the
// compile, its substitutes, and the temporary directory a native run works in.
#pragma once

#include <string>
#include <vector>

#include "compile/entry.h"

// The root input of one test file, ready for the compile's road.
struct TestLoad {
    RootInput in;
    std::vector<ModuleSubstitute> subs;  // the "--substitute" values, each split at its first '='
    char *text = nullptr;                // the file's text (heap); freed after the arena
};

// Reads the test file for the compile (its #test region included, diagnostics through
// g_diag_ctx): false, after "no #test region found in '%s'" or the read's own report, when it
// cannot run.
bool test_load(const char *path, const char *const *substitutes, u32 substitute_count, TestLoad *out);

// Creates "<temp>vesk-test-<pid>-<try>" (tries 0 to 99), a directory only its owner may enter,
// into dir (cap bytes); false when none can be made.
bool test_make_temp_dir(char *dir, u32 cap);

// The native backend's build step: the test file compiled with the generated runner, linked
// and written as the program "<dir>/vesk-test" as `vesk build` builds, with the libraries it
// imports copied beside it; false after a report. The program runs test number n (of the
// names, in order) when started with n and the number of expected-trap regions to pass over.
// Each step ends with a "test: ..." timing mark from *mark.
struct NativeTestProgram {
    char dir[1024];              // the private temporary directory, when made
    char program[1200];          // "<dir>/vesk-test"
    std::vector<char *> names;   // the test names (without "__test_"), in dispatch order (heap)
    std::vector<char *> copied;  // the libraries copied beside the program (full paths, heap)
    std::vector<std::string> runner;  // what runs the program on this host, before its path
                                      // (empty: the program runs itself)
    u8 made;                     // dir exists
    u8 written;                  // program exists
};
// How this host runs the test programs built for the target: itself (the host's own target),
// or through a runner found on PATH into *runner (linux-arm64 on Linux x86-64: qemu-aarch64
// with the AArch64 C library under /usr/aarch64-linux-gnu; win64: wine). False, with the
// reason in *why, when it cannot run them; runner may be null.
bool native_test_runner(i32 target, std::vector<std::string> *runner, std::string *why);
bool native_test_build(const char *path, const char *const *substitutes, u32 substitute_count, NativeTestProgram *out,
                       f64 *mark);
// Removes what the build left: the copied libraries, the program and the directory.
void native_test_clean(NativeTestProgram *p);
