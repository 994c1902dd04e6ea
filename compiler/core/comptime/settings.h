// Process-wide settings that compile-time code runs with; set by the front ends before a
// compile, not locked.
#pragma once

#include "front/base.h"

void vesk_comptime_set_target(i32 target);
void vesk_comptime_set_program(const char *text, u32 len);

// What `@target` and `@program` read.
const char *vesk_ct_target();
const char *vesk_ct_program(u32 *out_len);
