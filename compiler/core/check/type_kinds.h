// The kinds of resolved types are the TAC model's kinds (the checker writes them into the tree
// for lowering, so the numbers are shared); their names as the checker prints them and sizes.
#pragma once

#include "front/base.h"
#include "tac/tac.h"

inline constexpr u32 kRTypeKindCount = kRTypeCount;

// "void" ... "type"; "?" for a number beyond the table.
const char *rtype_kind_name(u32 kind);
// Bytes a value of the kind takes: the TAC model's one table.
inline u32 rtype_kind_size(u32 kind) { return vesk_type_size(kind); }

inline bool rtype_kind_is_int(u32 kind) { return kind >= RT_I8 && kind <= RT_U64; }
inline bool rtype_kind_is_float(u32 kind) { return kind == RT_F32 || kind == RT_F64; }
