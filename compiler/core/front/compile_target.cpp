#include "front/compile_target.h"

#include "front/targets.h"

namespace {

// What a compile is for until a front end says otherwise.
thread_local i32 g_ct_target = kHostTarget;
thread_local const char *g_ct_program = "";  // owned by the setter's caller
thread_local u32 g_ct_program_len = 0;

}  // namespace

void vesk_comptime_set_target(i32 target) { g_ct_target = target; }

void vesk_comptime_set_program(const char *text, u32 len) {
    g_ct_program = text ? text : "";
    g_ct_program_len = text ? len : 0;
}

const char *vesk_ct_target() { return vesk_target_name(g_ct_target); }

const char *vesk_ct_program(u32 *out_len) {
    if (out_len) *out_len = g_ct_program_len;
    return g_ct_program;
}
