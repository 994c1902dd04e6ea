// Build settings given with "--set": the table of recorded arguments (one per thread, so that
// an embedding host may build on several threads), and their binding to the @setting consts of
// a build's modules.
#pragma once

#include "front/arena.h"
#include "front/ast.h"
#include "front/diag.h"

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

// What a @setting const's declared type lets "--set" spell.
enum SettingKindCode : u32 {
    SETTING_NONE = 0,    // not a setting type
    SETTING_BOOL = 1,
    SETTING_INT = 2,
    SETTING_TEXT = 3,    // []const u8
    SETTING_ENUM = 4,
};

struct SettingKind {
    u32 kind;               // SettingKindCode
    u32 bits;               // integer: 8, 16, 32 or 64
    u8 is_signed;           // integer
    const char *type_name;  // integer: "i8" ... "u64"
    const AstEnum *enum_decl;
    const char *alias;      // enum named through an import: the import's local name, else null
    u32 alias_len;
    const char *enum_name;  // the enum's own name
    u32 enum_name_len;
};

// Records one argument; false with the reason in msg (cut to msg_size) when it is refused.
bool vesk_settings_add(const char *arg, char *msg, u64 msg_size);
u32 vesk_settings_count();
const char *vesk_settings_arg(u32 index);
void vesk_settings_clear();
// Arms the table for a build: every entry is unbound again, and the next apply reports the
// entries no module takes.
void vesk_settings_arm();
// Binds the entries to the @setting consts of the modules (element 0 the root; names are the
// names modules are imported by): each const's initialiser becomes a literal of the value.
// True when every entry was bound and nothing was reported.
bool vesk_settings_apply(Arena *arena, AstModule **modules, const char **names, const u32 *name_lens, u32 count,
                         DiagFn diag, void *user);
// Whether --set can spell a value of the declared type.
bool vesk_setting_type_ok(const AstModule *module, const TypeRef *type);
SettingKind classify(const AstModule *module, const TypeRef *type);
