// The build command: a root file compiled, linked with the runtime it needs and written as a
// native executable; and the small services other commands share with it (the compile-time
// output buffer, the timing marks, the TAC dumps).
#pragma once

#include "front/base.h"
#include "tac/tac.h"

// Compile-time output held while a first compile runs whose output may not count.
struct OutBuffer {
    char *bytes;  // heap
    u64 len;
    u64 cap;      // 256 at the first append, then doubled until the text fits
};

// The output callback of vesk_comptime_set_output (user is an OutBuffer*): appends the text;
// when the buffer cannot grow, the text is dropped.
void out_buffer_fn(void *user, const char *text, u32 len);
// Writes the buffer to standard output (when print is set and it holds something) and
// flushes; then frees and empties it.
void out_buffer_flush(OutBuffer *buffer, bool print);
// The monotonic clock in milliseconds.
f64 tm_ms();
// With VESK_TIMING set: flushes standard output and writes "[timing] <label> <ms> ms" on
// standard error, the time since *last; *last becomes now.
void tm_mark(const char *label, f64 *last);
// The lossless dump of the module into the file; a file that cannot be opened is reported
// and the caller goes on.
void build_tac_dump(const char *path, const TacModule *m);
// vesk build <file> -o <output>: the exit code.
int cmd_build(int argc, char **argv);
