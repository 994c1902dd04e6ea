// The test command: finds the files with a #test region, runs each in two child processes of
// this program, one in the virtual machine and one as a native program built from the file,
// compares and relays what the children report and adds up their results. A process started
// with "--run-backend" is such a child.
#pragma once

#include "front/base.h"

// "--checked": index bounds checks kept in t0 modules; passed on to the children.
extern u8 g_test_checked;

// The command with the whole argument vector (its options start at argv[2]): 0 when every
// file passed, 1 when one failed or none was found, 2 for a usage error; a child's own code.
int cmd_test(int argc, char **argv);

// The record marker a child writes ahead of every test line and the results line.
inline constexpr char kTestRecordMarker[] = "\x1e@@vesk-test record";
inline constexpr u32 kTestRecordMarkerLen = 19;

// Whether a test's name passes the filter: a null or empty filter passes every name; otherwise
// the filter occurs in the name, each of its bytes that is not an ASCII letter or digit
// standing for '_'.
bool test_name_matches(const char *name, u32 len, const char *filter);
// Orders two paths by their bytes.
int test_path_cmp(const void *a, const void *b);
// The position after the timing lines that start at `at`: "[timing]" lines, and a record
// marker with its line break when a "[timing]" line follows it.
u64 test_skip_timing(const char *text, u64 len, u64 at);
// Writes a child's report on standard output without its record markers, hiding the lines of
// passed and skipped tests unless all is set.
void test_relay_report(const char *text, u64 len, bool all);

// The child's side: runs the tests of one file in the virtual machine and reports them in the
// record stream; the exit code is 1 when a test failed or the file did not compile. Each
// substitute ("M=path") loads the file at path for the imports of module M.
int test_vm_child(const char *path, const char *filter, const char *const *substitutes, u32 substitute_count);
// The same with the native backend: the file built into one program that runs each test in a
// process of its own. A target this host cannot run is refused with exit 1.
int test_native_child(const char *path, const char *filter, const char *const *substitutes, u32 substitute_count);
// Takes every marker line of a native test program (a line feed, "@@vesk-test expect-trap " or
// "@@vesk-test passed-trap ", a number of at most 100000, and its line feed unless the text
// ends there) out of its output, and gives the number of the last expect-trap one (0 when
// there is none).
u64 test_strip_trap_markers(char *text, u64 *len);
