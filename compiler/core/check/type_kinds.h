// The type kinds: the kind of a resolved type, and of every TAC register, local, global, result,
// C value and vector lane (the checker writes them into the tree for lowering, so the numbers
// are shared); their names and sizes.
#pragma once

#include "front/base.h"

// The kind of a register, local, global, result, C value or vector lane; numbered alike
// wherever a kind is stored. The names are RTYPE_NAMES.
enum RTypeKind : u32 {
    RT_VOID = 0,
    RT_BOOL = 1,
    RT_I8 = 2,
    RT_I16 = 3,
    RT_I32 = 4,
    RT_I64 = 5,
    RT_U8 = 6,
    RT_U16 = 7,
    RT_U32 = 8,
    RT_U64 = 9,
    RT_F32 = 10,
    RT_F64 = 11,
    RT_PTR = 12,
    RT_STRUCT = 13,
    RT_ENUM = 14,
    RT_FN_PTR = 15,
    RT_STRING = 16,
    RT_COLOR = 17,
    RT_SLICE = 18,
    RT_ARRAY = 19,
    RT_OPTIONAL = 20,
    RT_TAGGED = 21,
    RT_FALLIBLE = 22,
    RT_ERROR = 23,
    RT_VEC = 24,
    RT_TYPE = 25,
};
inline constexpr u32 kRTypeCount = 26;
extern const char *const RTYPE_NAMES[kRTypeCount];

// Bytes a value of the kind occupies in a register slot, local slot or frame (wide composites
// travel by address): void 0; bool, i8, u8 1; i16, u16 2; i32, u32, f32 4; string 24; slice,
// optional, fallible, vec 16; every other kind, also any number above 24, 8.
u32 vesk_type_size(u32 kind);
// The kind's name, null above 25.
const char *tac_rtype_name(u32 kind);
// True and the kind written when the text is exactly one of the 26 names.
bool tac_rtype_by_name(const char *text, u32 len, u32 *out_kind);

inline constexpr u32 kRTypeKindCount = kRTypeCount;

// "void" ... "type"; "?" for a number beyond the table.
const char *rtype_kind_name(u32 kind);
// Bytes a value of the kind takes: the one table above.
inline u32 rtype_kind_size(u32 kind) { return vesk_type_size(kind); }

inline bool rtype_kind_is_int(u32 kind) { return kind >= RT_I8 && kind <= RT_U64; }
inline bool rtype_kind_is_float(u32 kind) { return kind == RT_F32 || kind == RT_F64; }
