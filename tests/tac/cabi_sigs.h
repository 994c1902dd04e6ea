// C signatures for tests of call planning: scalar and aggregate C types described once, as
// the CabiType the planner reads and as the C text a compiler reads.
#pragma once

#include <string>
#include <vector>

#include "tac/tac.h"

// One field of a test struct: a scalar kind, repeated count times as an array.
struct CField {
    u32 kind;
    u32 count = 1;
};

// A C type: a scalar kind, or a struct of fields (the first aligned to align_first when not 0).
struct CType {
    u32 kind = RT_VOID;           // a scalar kind, RT_STRUCT or RT_VOID
    std::vector<CField> fields;   // a struct's fields
    u32 align_first = 0;          // _Alignas of the first field
    // Filled by layout():
    u32 size = 0, align = 0;
    std::vector<CabiLeaf> leaves;
};

inline const char *c_scalar_name(u32 kind) {
    switch (kind) {
    case RT_BOOL: return "_Bool";
    case RT_I8: return "int8_t";
    case RT_I16: return "int16_t";
    case RT_I32: return "int32_t";
    case RT_I64: return "int64_t";
    case RT_U8: return "uint8_t";
    case RT_U16: return "uint16_t";
    case RT_U32: return "uint32_t";
    case RT_U64: return "uint64_t";
    case RT_F32: return "float";
    case RT_F64: return "double";
    case RT_PTR: return "void *";
    default: return "void";
    }
}

// The C layout of the type (the same on x86-64 and AArch64 for these types).
inline void layout(CType &t) {
    t.leaves.clear();
    if (t.kind != RT_STRUCT) {
        t.size = t.align = vesk_type_size(t.kind);
        return;
    }
    u32 off = 0, align = 1;
    for (size_t i = 0; i < t.fields.size(); i++) {
        u32 s = vesk_type_size(t.fields[i].kind);
        u32 a = i == 0 && t.align_first > s ? t.align_first : s;
        off = (off + a - 1) / a * a;
        if (a > align) align = a;
        for (u32 k = 0; k < t.fields[i].count; k++) {
            t.leaves.push_back(CabiLeaf{off, t.fields[i].kind});
            off += s;
        }
    }
    t.align = align;
    t.size = (off + align - 1) / align * align;
}

inline CType scalar(u32 kind) {
    CType t;
    t.kind = kind;
    layout(t);
    return t;
}

inline CType record(std::vector<CField> fields, u32 align_first = 0) {
    CType t;
    t.kind = RT_STRUCT;
    t.fields = std::move(fields);
    t.align_first = align_first;
    layout(t);
    return t;
}

// The planner's view of the type; leaves point into the CType, which must outlive it.
inline CabiType cabi_type(const CType &t) {
    return CabiType{t.kind, t.size, t.align, u32(t.leaves.size()),
                    t.leaves.empty() ? nullptr : const_cast<CabiLeaf *>(t.leaves.data())};
}

// A signature with its C types; sig points into the vectors, so the record is not copied
// after build().
struct CSig {
    CType ret;
    std::vector<CType> params;
    std::vector<u32> extras;  // kinds of the extra arguments of a variadic call
    bool variadic = false;
    std::vector<CabiType> param_types;
    CabiSig sig{};

    void build() {
        param_types.clear();
        for (const CType &p : params) param_types.push_back(cabi_type(p));
        sig = CabiSig{u32(params.size()), param_types.empty() ? nullptr : param_types.data(), cabi_type(ret), u8(variadic)};
    }
};
