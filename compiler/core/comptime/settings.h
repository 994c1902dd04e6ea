// The settings compile-time code runs with beside its target and program name
// (front/compile_target.h), set by the front ends before a compile. Each thread has its own:
// an embedding host or the language server may compile on two threads at once, each with its
// own budget and output.
#pragma once

#include "front/base.h"

inline constexpr i64 kCtDefaultFuel = 10000000;  // operations of one run when none is set

// Receives what compile-time code prints (text, its length); the text is the caller's.
typedef void (*CtOutputFn)(void *user, const char *text, u32 len);

// The instruction limit of every compile-time run of the compiles that start afterwards on
// this thread; 0 restores the default.
void vesk_comptime_set_fuel(u64 fuel);
i64 vesk_comptime_fuel();
// The most nested calls one compile-time run may make, for the compiles that start afterwards
// on this thread; 0 restores the default.
inline constexpr i64 kCtDefaultDepth = 65536;
void vesk_comptime_set_depth(u64 depth);
i64 vesk_comptime_depth();
// The bytes one compile-time machine may hold (frames, blocks and what its runs emitted), for
// the compiles that start afterwards on this thread; 0 restores the default.
inline constexpr i64 kCtDefaultMemory = i64(64) << 20;
void vesk_comptime_set_memory(u64 bytes);
i64 vesk_comptime_memory();
// Where compile-time print output goes; null: standard output. The user pointer is kept
// only with a callback.
void vesk_comptime_set_output(CtOutputFn fn, void *user);
// The callback and user set last on this thread (null: standard output).
CtOutputFn vesk_comptime_output(void **user);

// Hands compile-time output to the callback, or writes it to standard output.
void vesk_ct_out(const char *text, u32 len);
