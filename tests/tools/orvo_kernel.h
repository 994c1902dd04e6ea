// A stand-in for the orvo kernel on Linux x86-64, for tests: it loads an orvo executable at
// its fixed addresses and serves its kernel calls 0 (exit), 5 (write) and 23 (load a .svo
// library) in this process. A seccomp filter traps every system call made from the program's
// or the libraries' code into a SIGSYS handler, which answers it from the registers; calls
// from anywhere else (the harness, the C library) go through. int 0x80 and syscall both
// arrive there; where the kernel has no 32-bit emulation, int 0x80 faults instead and the
// SIGSEGV handler steps past it.
#pragma once

#include <cstdint>
#include <string>

// How the kernel calls are served.
struct OrvoOptions {
    std::string lib_dir;     // where call 23 finds "<name>.svo"; empty: the program's directory
    int entry = 0;           // 0 either instruction, 1 int 0x80 only, 2 syscall only
    int trace_fd = -1;       // each call logged here, or -1
    bool test_calls = false; // call 1000 answers a checksum of its six arguments
};

// A loaded program: where it starts and the top of its 8 MiB stack (16-aligned).
struct OrvoProgram {
    uint64_t entry = 0;
    uint64_t stack_top = 0;
};

// Checks and maps the executable at path (ET_EXEC, x86-64, one or two PT_LOAD segments inside
// the file, each at the orvo base plus its file offset), gives it a stack and reserves the
// library window. False with the reason in *why; nothing is left mapped then.
bool orvo_load_program(const char *path, const OrvoOptions &options, OrvoProgram *out, std::string *why);
// Installs the handlers and the filter on this thread (threads it starts later inherit the
// filter). False with the reason in *why.
bool orvo_arm(std::string *why);
// Runs the program from its entry point on its stack; it ends through kernel call 0.
[[noreturn]] void orvo_start(const OrvoProgram &program);
// Checks and maps the .svo library at path into the library window, once per path per
// process; the address of its export table, or 0 with the reason in *why.
uint64_t orvo_load_library(const char *path, std::string *why);
// The checksum call 1000 answers: the arguments weighted 1 to 6, wrapping.
inline uint64_t orvo_test_checksum(const uint64_t a[6]) {
    uint64_t sum = 0;
    for (int i = 0; i < 6; i++) sum += uint64_t(i + 1) * a[i];
    return sum;
}

// Calls fn() of a loaded program with the System V convention and returns rax; rbx, rbp and
// r12 to r15 are kept whatever the callee does to them.
extern "C" uint64_t orvo_call0(uint64_t fn);
