// C call planning: where each argument and the result of a C call travel under the target's
// convention. Both back ends, the virtual machine's foreign calls and its callbacks follow the
// same plan.
#pragma once

#include "front/targets.h"
#include "tac/tac.h"

// win64 and uefi: Win64; linux and macos: System V; linux-arm64: AAPCS64; macos-arm64: Apple
// arm64; orvo and anything else: System V.
u32 vesk_cabi_of(i32 target);
// C's default argument promotion: bool, i8, i16 to i32; u8, u16 to u32; f32 to f64.
u32 vesk_cabi_promote(u32 kind);
// The kinds of the extra arguments of a variadic call, from the registers at positions
// sig->params .. count - 1 (a kind from bool to f64 is kept, anything else is a pointer).
void vesk_cabi_extra_kinds(const TacFn *fn, const CabiSig *sig, const u32 *arg_regs, u32 count, u32 *out_kinds);
// Fills the plan of a call with count arguments (extra_kinds, when given, holds the kinds of
// those past the signature's parameters; else they are i64). False, with nothing placed, for
// more than 64 arguments or no signature.
bool vesk_cabi_plan_call(u32 abi, const CabiSig *sig, const u32 *extra_kinds, u32 count, CabiPlan *plan);

enum SysvClass : u8 {
    SYSV_NONE = 0,
    SYSV_INTEGER = 1,
    SYSV_SSE = 2,
    SYSV_MEMORY = 3,
};
// The System V classes and sizes of an aggregate's two eightbytes (both MEMORY when it is
// passed in memory).
void sysv_classify(const CabiType *type, u8 classes[2], u32 sizes[2]);
