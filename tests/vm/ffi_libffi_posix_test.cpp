// Foreign calls against libffi: every function of the test library is called through
// vm_ffi_call and through libffi with the same arguments; the bytes the callee recorded of
// its arguments and the result must agree.
#include <ffi.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "ffi_cases.h"
#include "vm/ffi.h"

namespace {

// libffi's types for the cases' C types, kept alive together.
struct FfiTypes {
    // Deques, because of() hands out pointers into them: push_back on a deque leaves earlier
    // elements where they are, while a growing vector would move them.
    std::deque<ffi_type> structs;
    std::deque<std::vector<ffi_type *>> elements;

    // Scalars map to libffi's own static descriptors; a struct or optional gets a new one on each
    // call, valid as long as this object.
    ffi_type *of(const FfiCType &t) {
        switch (t.kind) {
        case RT_VOID: return &ffi_type_void;
        case RT_BOOL:
        case RT_U8: return &ffi_type_uint8;
        case RT_I8: return &ffi_type_sint8;
        case RT_I16: return &ffi_type_sint16;
        case RT_U16: return &ffi_type_uint16;
        case RT_I32: return &ffi_type_sint32;
        case RT_U32: return &ffi_type_uint32;
        case RT_I64: return &ffi_type_sint64;
        case RT_U64: return &ffi_type_uint64;
        case RT_F32: return &ffi_type_float;
        case RT_F64: return &ffi_type_double;
        case RT_PTR: return &ffi_type_pointer;
        default: break;
        }
        std::vector<ffi_type *> e;
        // The case table gives an optional no leaves, so its two words, tag and payload, are
        // spelled out here to match Pair.
        if (t.kind == RT_OPTIONAL) e = {&ffi_type_sint64, &ffi_type_sint64};
        // A leaf is a scalar, so the recursion ends in the switch and the zero alignment is never
        // read.
        for (const CabiLeaf &l : t.leaves) e.push_back(of(FfiCType{"", l.kind, vesk_type_size(l.kind), 0, {}}));
        // libffi finds the end of a struct's element list by this null.
        e.push_back(nullptr);
        elements.push_back(e);
        ffi_type s{};
        // Size and alignment stay 0, which tells libffi to compute them from the elements when the
        // call is prepared.
        s.type = FFI_TYPE_STRUCT;
        s.elements = elements.back().data();
        structs.push_back(s);
        return &structs.back();
    }
};

// A variadic extra as C passes it after the default promotions (a null type: as it is).
struct Promoted {
    ffi_type *type;
    u64 value;
};
// Narrows to the declared width first, which drops the random high bits, then widens by
// signedness: an i8 whose low byte is 0xFF becomes the 32-bit 0xFFFFFFFF, a u8 becomes 255.
Promoted promote(const FfiCType &t, u64 v) {
    switch (t.kind) {
    case RT_BOOL:
    case RT_U8: return {&ffi_type_uint32, u64(u32(u8(v)))};
    case RT_U16: return {&ffi_type_uint32, u64(u32(u16(v)))};
    case RT_I8: return {&ffi_type_sint32, u64(u32(i32(i8(v))))};
    case RT_I16: return {&ffi_type_sint32, u64(u32(i32(i16(v))))};
    case RT_F32: {
        float f;
        u32 bits = u32(v);
        std::memcpy(&f, &bits, 4);
        double d = f;
        u64 out;
        std::memcpy(&out, &d, 8);
        return {&ffi_type_double, out};
    }
    default: return {nullptr, v};
    }
}

TEST(FfiLibffi, EveryShapeAgreesWithLibffi) {
    // A fixed seed, so a failing round comes back with the same arguments.
    std::mt19937_64 rng(7);
    FfiSigStore store;
    for (const FfiCase &c : ffi_cases()) {
        std::vector<const FfiCType *> params;
        const FfiCType *ret = nullptr;
        CabiSig *sig = store.parse(c.sig, &params, &ret);
        ASSERT_NE(sig, nullptr) << c.sig;
        FfiTypes types;
        for (int round = 0; round < 4; round++) {
            FfiArgs a = ffi_case_args(rng, c, params);
            std::vector<ffi_type *> atypes;
            // Promotion changes this copy alone; the VM gets the unpromoted a.values with their
            // kinds and has to promote the extras itself.
            std::vector<u64> cvalues = a.values;
            std::vector<void *> avalues;
            for (size_t i = 0; i < a.values.size(); i++) {
                const FfiCType &t = i < params.size() ? *params[i] : *ffi_ctype(c.extras[i - params.size()]);
                if (i >= params.size()) {
                    Promoted p = promote(t, a.values[i]);
                    atypes.push_back(p.type ? p.type : types.of(t));
                    cvalues[i] = p.value;
                } else {
                    atypes.push_back(types.of(t));
                }
            }
            for (size_t i = 0; i < a.values.size(); i++) {
                const FfiCType &t = i < params.size() ? *params[i] : *ffi_ctype(c.extras[i - params.size()]);
                // libffi wants the address of each argument. A struct's value already is one; a
                // scalar's is its slot, where on a little-endian machine the low bytes come first.
                avalues.push_back(t.kind == RT_STRUCT ? reinterpret_cast<void *>(cvalues[i]) : static_cast<void *>(&cvalues[i]));
            }
            ffi_cif cif;
            // A variadic call must say where the extras begin, as conventions may treat them
            // differently: t_vsum has 1 fixed argument of 17.
            ffi_status st = sig->variadic
                                ? ffi_prep_cif_var(&cif, FFI_DEFAULT_ABI, u32(params.size()), u32(atypes.size()), types.of(*ret), atypes.data())
                                : ffi_prep_cif(&cif, FFI_DEFAULT_ABI, u32(atypes.size()), types.of(*ret), atypes.data());
            ASSERT_EQ(st, FFI_OK) << c.sig;
            // Larger than the biggest result, the 32 bytes of D32, and than the full word libffi
            // writes for a narrow integer.
            alignas(16) u8 by_ffi[64] = {};
            ffi_call(&cif, FFI_FN(c.fn), by_ffi, avalues.data());
            // Copied now because the VM's call below records into the same buffer.
            std::vector<u8> seen_ffi = ffi_seen();

            alignas(16) u8 area[64] = {};
            u64 out = 0;
            ASSERT_EQ(vm_ffi_call(u64(reinterpret_cast<uintptr_t>(c.fn)), sig, a.values.data(), a.kinds.data(), u32(a.values.size()),
                                  area, sizeof area, &out, nullptr, nullptr, nullptr),
                      VM_FFI_OK);
            EXPECT_EQ(ffi_seen(), seen_ffi) << c.sig << " round " << round;
            if (ret->kind == RT_STRUCT || ret->kind == RT_OPTIONAL) {
                // The table's size for an optional is 8, the VM value's width, but the callee
                // returns the 16-byte pair.
                u32 n = ret->kind == RT_OPTIONAL ? 16 : ret->size;
                EXPECT_EQ(std::vector<u8>(area, area + n), std::vector<u8>(by_ffi, by_ffi + n)) << c.sig;
            } else if (ret->kind == RT_F32) {
                // Only four bytes of a float result are meaningful here, so they are compared
                // zero-extended; this also checks that the VM leaves the upper half of out clear.
                u32 bits;
                std::memcpy(&bits, by_ffi, 4);
                EXPECT_EQ(out, u64(bits)) << c.sig;
            } else {
                // libffi widens an integer result to a full word by its signedness, as the VM does.
                u64 word;
                std::memcpy(&word, by_ffi, 8);
                EXPECT_EQ(out, word) << c.sig << " round " << round;
            }
        }
    }
}

}  // namespace
