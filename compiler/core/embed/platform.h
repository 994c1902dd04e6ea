// What the embedding needs of the operating system: the library's own directory, a monotonic
// clock in microseconds, and the end of the process when a host traps outside a host call.
// The trap jump: a trap of a host function continues at its trap-catching entry, abandoning
// the host's frames without running anything of theirs (no unwinding).
#pragma once

#include <csetjmp>

#include "front/base.h"

#if defined(_WIN32)
// Registers alone, so that no unwinder walks the host's frames (they may have no tables).
typedef void *EvJumpBuf[5];
#define EV_SETJMP(buf) __builtin_setjmp(buf)
#define EV_LONGJMP(buf) __builtin_longjmp(buf, 1)
#else
// The C library's, which the sanitizers see.
typedef std::jmp_buf EvJumpBuf;
#define EV_SETJMP(buf) setjmp(buf)
#define EV_LONGJMP(buf) std::longjmp(buf, 1)
#endif

// The directory of the file that holds the embedding's code (the library, or the program it
// is linked into), computed once per process; empty when it cannot be had.
const char *ev_home_dir();
// Microseconds of a monotonic clock.
i64 ev_now();
// Writes the bytes to standard error and ends the process with status 101.
[[noreturn]] void ev_die(const char *text, u64 len);
