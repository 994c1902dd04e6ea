// Program information: the @program_info fields gathered back from a module's generated
// consts, the rule that judges each field, and the version and language conversions of the
// Windows version block.
#pragma once

#include "ast.h"

// A field's text holds at most this many bytes.
inline constexpr u32 kProgramInfoMaxLen = 1024;

// The field index of a name (exact, case-sensitive), -1 for any other name.
i32 vesk_program_info_field_of(const char *name, u32 len);
// The field's name, or "" for an index above 5.
const char *vesk_program_info_field_name(u32 index);
// Clears *out, then fills it from the module's __vesk_program_* consts; false when the module
// is null or has no @program_info.
bool vesk_module_program_info(const AstModule *module, ProgramInfo *out);
// The four numbers of a version text (zero when absent); false when it is not a version (out is
// then partly written).
bool vesk_program_info_version(const char *text, u32 len, u16 out[4]);
// The LCID of a language-region code (any ASCII case), -1 when it is not known.
i32 vesk_program_info_lcid(const char *text, u32 len);
// The message of the field's problem formatted into buf, or null when the field is absent or fine.
const char *vesk_program_info_problem(const ProgramInfo *info, u32 index, char *buf, u32 size);
