/*
 * Maps type kinds to sizes and names, and names back to kinds, with one table serving both
 * directions so that they cannot disagree.
 */
#include "check/type_kinds.h"

#include <cstring>

// Indexed by kind, so the order must follow the RT_ constants.
const char *const RTYPE_NAMES[kRTypeCount] = {
    "void",   "bool",   "i8",       "i16",    "i32",    "i64",    "u8",      "u16",    "u32",
    "u64",    "f32",    "f64",      "ptr",    "struct", "enum",   "fn_ptr",  "string", "color",
    "slice",  "array",  "optional", "tagged", "fallible", "error", "vec",    "type",
};

u32 vesk_type_size(u32 kind) {
    switch (kind) {
    case RT_VOID: return 0;
    case RT_BOOL:
    case RT_I8:
    case RT_U8: return 1;
    case RT_I16:
    case RT_U16: return 2;
    case RT_I32:
    case RT_U32:
    case RT_F32: return 4;
    case RT_STRING: return 24;
    case RT_SLICE:
    case RT_OPTIONAL:
    case RT_FALLIBLE:
    case RT_VEC: return 16;
    // Structs and arrays also land here, so 8 is not their full layout size.
    default: return 8;
    }
}

const char *tac_rtype_name(u32 kind) { return kind < kRTypeCount ? RTYPE_NAMES[kind] : nullptr; }

// The length is compared first, so text needs no terminator and "i3" does not match "i32".
bool tac_rtype_by_name(const char *text, u32 len, u32 *out_kind) {
    for (u32 k = 0; k < kRTypeCount; k++) {
        if (std::strlen(RTYPE_NAMES[k]) == len && std::memcmp(RTYPE_NAMES[k], text, len) == 0) {
            *out_kind = k;
            return true;
        }
    }
    return false;
}

const char *rtype_kind_name(u32 kind) {
    const char *name = tac_rtype_name(kind);
    return name ? name : "?";
}
