// What a compile is for: the target and the program's name, set by the front ends before a
// compile and read by the parser's `@target` and `@program` and by compile-time code. Each
// thread has its own: an embedding host or the language server may compile on two threads at
// once, each for its own target and program.
#pragma once

#include "front/base.h"

void vesk_comptime_set_target(i32 target);
void vesk_comptime_set_program(const char *text, u32 len);

// What `@target` and `@program` read.
const char *vesk_ct_target();
const char *vesk_ct_program(u32 *out_len);
