// Build settings given with "--set": the process-wide table of recorded arguments.
#pragma once

#include "front/base.h"

// One recorded "--set" argument; every text points into the argument itself.
struct SettingEntry {
    const char *arg;     // the whole NAME=VALUE text as written
    const char *module;  // module name, or null without a "module." part
    u32 module_len;
    const char *name;    // setting name
    u32 name_len;
    const char *value;   // bytes after the first '=' to the end of the argument
    u32 value_len;
    u8 applied;          // bound to its const since the table was last armed
};

inline constexpr u32 kMaxSettings = 128;

bool vesk_settings_add(const char *arg, char *msg, u64 msg_size);
u32 vesk_settings_count();
const char *vesk_settings_arg(u32 index);
void vesk_settings_clear();
void vesk_settings_arm();
