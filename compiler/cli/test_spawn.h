// The child processes of the test command. A child is started from an argument vector, never
// through a shell, with standard output and standard error both on one file and standard input
// empty. It ends with the compiler: on POSIX it leads a process group of its own and is killed
// when the compiler dies; on Windows the compiler's job object closes over it.
#pragma once

#include <string>

#include "front/base.h"

struct TestProcess {
    i64 handle;  // POSIX: the process id; Windows: the process handle
    u8 started;
};

// Starts program with argv (argv[0] the program, null-terminated), its output going to the new
// file out_path; false, with *out cleared, when the file cannot be made or the program cannot
// be started.
bool test_process_start(TestProcess *out, const char *program, const char *const *argv, const char *out_path);
// Waits for the child and gives its exit status (POSIX: 128 + the signal that ended it); -1
// when it was not started or the wait failed. On POSIX whatever else still runs in its process
// group is ended with it. When the child did not end by itself, died (when not null) names what
// ended it ("SIGSEGV"; on Windows "exception 0xC0000005 (access violation)"); it is left empty
// otherwise.
int test_process_wait(TestProcess *process, char *died = nullptr, u32 died_cap = 0);
// This process's id.
unsigned long test_process_id();
// Creates a directory only its owner may enter (POSIX mode 0700); false when it exists or
// cannot be made.
bool test_make_private_dir(const char *path);

// Writes a new program file that only its owner may read, write and run (POSIX mode 0700):
// every byte and the close checked; false, with nothing left behind, on any failure.
bool test_write_program(const char *path, const u8 *bytes, u64 len);

#if !defined(_WIN32)
// The first executable file of that name in the directories of PATH.
bool test_find_program(const char *name, std::string *out);
#endif

// One argument as the Windows C runtime's command-line parser reads it back: between double
// quotes, a quote escaped with a backslash and the backslashes before a quote or the closing
// quote doubled. out holds at least 2 * strlen(arg) + 3 bytes; the length written is returned
// (the text is NUL-terminated).
u64 test_windows_quote(const char *arg, char *out);
