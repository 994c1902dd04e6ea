// The functions of the native-call test library as cases for the VM's foreign calls: each
// case's C signature written as text ("S12(S12,i32)", "f64(ptr,...)"), the kinds of its
// variadic extras, and the same call made directly by the compiler, which the tests compare
// the VM's call against.
#pragma once

#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "ffi_lib.h"
#include "tac/tac.h"

// A C type of the cases by name: the scalars, "ptr", "opt" (an optional i64 as lowering types
// it for an extern) and the structs of ffi_lib.h.
struct FfiCType {
    const char *name;
    u32 kind;
    u32 size;
    u32 align;
    std::vector<CabiLeaf> leaves;
};

inline std::vector<CabiLeaf> ffi_leaves(u32 kind, u32 count, u32 step, u32 from = 0) {
    std::vector<CabiLeaf> v;
    for (u32 i = 0; i < count; i++) v.push_back(CabiLeaf{from + i * step, kind});
    return v;
}

inline const std::vector<FfiCType> &ffi_ctypes() {
    static const std::vector<FfiCType> types = {
        {"bool", RT_BOOL, 1, 1, {}},
        {"i8", RT_I8, 1, 1, {}},
        {"i16", RT_I16, 2, 2, {}},
        {"i32", RT_I32, 4, 4, {}},
        {"i64", RT_I64, 8, 8, {}},
        {"u8", RT_U8, 1, 1, {}},
        {"u16", RT_U16, 2, 2, {}},
        {"u32", RT_U32, 4, 4, {}},
        {"u64", RT_U64, 8, 8, {}},
        {"f32", RT_F32, 4, 4, {}},
        {"f64", RT_F64, 8, 8, {}},
        {"ptr", RT_PTR, 8, 8, {}},
        {"void", RT_VOID, 0, 0, {}},
        {"opt", RT_OPTIONAL, 8, 8, {}},
        {"S1", RT_STRUCT, 1, 1, ffi_leaves(RT_U8, 1, 1)},
        {"S2", RT_STRUCT, 2, 2, ffi_leaves(RT_I16, 1, 2)},
        {"S3", RT_STRUCT, 3, 1, ffi_leaves(RT_U8, 3, 1)},
        {"S4", RT_STRUCT, 4, 4, ffi_leaves(RT_I32, 1, 4)},
        {"S6", RT_STRUCT, 6, 2, ffi_leaves(RT_I16, 3, 2)},
        {"S8", RT_STRUCT, 8, 4, ffi_leaves(RT_I32, 2, 4)},
        {"S12", RT_STRUCT, 12, 4, ffi_leaves(RT_I32, 3, 4)},
        {"S16", RT_STRUCT, 16, 8, ffi_leaves(RT_I64, 2, 8)},
        {"S20", RT_STRUCT, 20, 1, ffi_leaves(RT_U8, 20, 1)},
        {"S24", RT_STRUCT, 24, 8, ffi_leaves(RT_I64, 3, 8)},
        {"F4", RT_STRUCT, 4, 4, ffi_leaves(RT_F32, 1, 4)},
        {"F8", RT_STRUCT, 8, 4, ffi_leaves(RT_F32, 2, 4)},
        {"F12", RT_STRUCT, 12, 4, ffi_leaves(RT_F32, 3, 4)},
        {"D16", RT_STRUCT, 16, 8, ffi_leaves(RT_F64, 2, 8)},
        {"D32", RT_STRUCT, 32, 8, ffi_leaves(RT_F64, 4, 8)},
        {"M8", RT_STRUCT, 8, 4, {{0, RT_I32}, {4, RT_F32}}},
        {"M12", RT_STRUCT, 12, 4, {{0, RT_F32}, {4, RT_F32}, {8, RT_I32}}},
        {"M16", RT_STRUCT, 16, 8, {{0, RT_F64}, {8, RT_I64}}},
    };
    return types;
}

inline const FfiCType *ffi_ctype(const std::string &name) {
    for (const FfiCType &t : ffi_ctypes())
        if (name == t.name) return &t;
    return nullptr;
}

// A C signature from its text, kept alive by the store.
struct FfiSigStore {
    std::deque<std::vector<CabiType>> params;
    std::deque<CabiSig> sigs;

    static CabiType type_of(const FfiCType &t) {
        return CabiType{t.kind, t.size, t.align, u32(t.leaves.size()), const_cast<CabiLeaf *>(t.leaves.data())};
    }
    // The signature, with the parameters' C types in out_params; null when the text is bad.
    CabiSig *parse(const std::string &text, std::vector<const FfiCType *> *out_params = nullptr,
                   const FfiCType **out_ret = nullptr) {
        size_t open = text.find('('), close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos) return nullptr;
        const FfiCType *ret = ffi_ctype(text.substr(0, open));
        if (!ret) return nullptr;
        std::vector<CabiType> ps;
        std::vector<const FfiCType *> cps;
        bool variadic = false;
        std::string list = text.substr(open + 1, close - open - 1);
        for (size_t at = 0; at < list.size();) {
            size_t comma = list.find(',', at);
            std::string word = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
            at = comma == std::string::npos ? list.size() : comma + 1;
            if (word == "...") {
                variadic = true;
                continue;
            }
            const FfiCType *t = ffi_ctype(word);
            if (!t) return nullptr;
            ps.push_back(type_of(*t));
            cps.push_back(t);
        }
        params.push_back(ps);
        sigs.push_back(CabiSig{u32(ps.size()), params.back().data(), type_of(*ret), u8(variadic)});
        if (out_params) *out_params = cps;
        if (out_ret) *out_ret = ret;
        return &sigs.back();
    }
};

// The arguments of a call: a 64-bit VM value per argument (an aggregate's is the address of
// its bytes, kept in the store).
struct FfiArgs {
    std::vector<u64> values;
    std::vector<u32> kinds;
    std::deque<std::vector<u8>> bytes;

    u64 add_bytes(std::vector<u8> b) {
        bytes.push_back(std::move(b));
        return u64(reinterpret_cast<uintptr_t>(bytes.back().data()));
    }
};

// A random VM value of the type: scalars with random bits above their width (which the call
// must narrow away), floats as their bits, structs as random bytes.
inline void ffi_random_arg(std::mt19937_64 &rng, const FfiCType &t, FfiArgs *out) {
    u64 r = rng();
    switch (t.kind) {
    case RT_F32: {
        float f = float(i64(r % 20001) - 10000) / 64.0f;
        u32 bits;
        std::memcpy(&bits, &f, 4);
        out->values.push_back(bits);
        break;
    }
    case RT_F64: {
        double d = double(i64(r % 2000001) - 1000000) / 1024.0;
        u64 bits;
        std::memcpy(&bits, &d, 8);
        out->values.push_back(bits);
        break;
    }
    case RT_STRUCT: {
        std::vector<u8> b(t.size);
        for (const CabiLeaf &l : t.leaves) {
            // Floats from small whole numbers keep the sums exact; integers random.
            if (l.kind == RT_F32) {
                float f = float(rng() % 1000);
                std::memcpy(&b[l.off], &f, 4);
            } else if (l.kind == RT_F64) {
                double d = double(rng() % 100000) / 8;
                std::memcpy(&b[l.off], &d, 8);
            } else {
                u64 v = rng();
                std::memcpy(&b[l.off], &v, vesk_type_size(l.kind));
            }
        }
        out->values.push_back(out->add_bytes(b));
        break;
    }
    case RT_BOOL: out->values.push_back((r & ~u64(0xFF)) | (r & 1)); break;
    case RT_U64:
        // Never 0: t_u64 divides by its second argument.
        out->values.push_back(r | 1);
        break;
    default: out->values.push_back(r); break;
    }
    out->kinds.push_back(t.kind == RT_STRUCT ? u32(RT_PTR) : t.kind);
}

// The direct call: the same function called by the compiler with the arguments as C types,
// its result's bytes written to ret.
typedef void (*FfiDirect)(const u64 *v, void *ret);

template <typename T>
inline T ffi_as(u64 v) {
    T out;
    if constexpr (sizeof(T) <= 8 && !std::is_class_v<T>) {
        std::memcpy(&out, &v, sizeof(T));
    } else {
        std::memcpy(&out, reinterpret_cast<const void *>(v), sizeof(T));
    }
    return out;
}
template <typename T>
inline void ffi_put(void *ret, T v) {
    std::memcpy(ret, &v, sizeof(T));
}

struct FfiCase {
    const char *sig;                  // the C signature as text
    void *fn;                         // the function
    std::vector<const char *> extras; // the C types of the variadic extras, as the VM stages them
    FfiDirect direct;                 // the same call made by the compiler
    const char *types = nullptr;      // t_vsum: its first argument
};

#define FFI_S(T) \
    FfiCase { #T "(" #T ",i32)", reinterpret_cast<void *>(t_##T), {}, [](const u64 *v, void *r) { ffi_put(r, t_##T(ffi_as<T>(v[0]), ffi_as<i32>(v[1]))); } }

inline std::vector<FfiCase> ffi_cases() {
    using bool_ = bool;
    return {
        {"i8(i8,i8)", reinterpret_cast<void *>(t_i8), {}, [](const u64 *v, void *r) { ffi_put(r, t_i8(ffi_as<i8>(v[0]), ffi_as<i8>(v[1]))); }},
        {"u8(u8,u8)", reinterpret_cast<void *>(t_u8), {}, [](const u64 *v, void *r) { ffi_put(r, t_u8(ffi_as<u8>(v[0]), ffi_as<u8>(v[1]))); }},
        {"i16(i16,i16)", reinterpret_cast<void *>(t_i16), {}, [](const u64 *v, void *r) { ffi_put(r, t_i16(ffi_as<i16>(v[0]), ffi_as<i16>(v[1]))); }},
        {"u16(u16,u16)", reinterpret_cast<void *>(t_u16), {}, [](const u64 *v, void *r) { ffi_put(r, t_u16(ffi_as<u16>(v[0]), ffi_as<u16>(v[1]))); }},
        {"i32(i32,i32)", reinterpret_cast<void *>(t_i32), {}, [](const u64 *v, void *r) { ffi_put(r, t_i32(ffi_as<i32>(v[0]), ffi_as<i32>(v[1]))); }},
        {"u32(u32,u32)", reinterpret_cast<void *>(t_u32), {}, [](const u64 *v, void *r) { ffi_put(r, t_u32(ffi_as<u32>(v[0]), ffi_as<u32>(v[1]))); }},
        {"i64(i64,i64)", reinterpret_cast<void *>(t_i64), {}, [](const u64 *v, void *r) { ffi_put(r, t_i64(ffi_as<i64>(v[0]), ffi_as<i64>(v[1]))); }},
        {"u64(u64,u64)", reinterpret_cast<void *>(t_u64), {}, [](const u64 *v, void *r) { ffi_put(r, t_u64(ffi_as<u64>(v[0]), ffi_as<u64>(v[1]))); }},
        {"bool(bool,bool)", reinterpret_cast<void *>(t_bool), {},
         [](const u64 *v, void *r) { ffi_put(r, t_bool(ffi_as<u8>(v[0]) != 0, ffi_as<u8>(v[1]) != 0)); }},
        {"i64(i8,u8,i16,u16,i32,u32,i64,u64,bool)", reinterpret_cast<void *>(t_widths), {},
         [](const u64 *v, void *r) {
             ffi_put(r, t_widths(ffi_as<i8>(v[0]), ffi_as<u8>(v[1]), ffi_as<i16>(v[2]), ffi_as<u16>(v[3]), ffi_as<i32>(v[4]),
                                 ffi_as<u32>(v[5]), ffi_as<i64>(v[6]), ffi_as<u64>(v[7]), bool_(ffi_as<u8>(v[8]) & 1)));
         }},
        {"f32(f32,f32)", reinterpret_cast<void *>(t_f32), {}, [](const u64 *v, void *r) { ffi_put(r, t_f32(ffi_as<f32>(v[0]), ffi_as<f32>(v[1]))); }},
        {"f64(f64,f64)", reinterpret_cast<void *>(t_f64), {}, [](const u64 *v, void *r) { ffi_put(r, t_f64(ffi_as<f64>(v[0]), ffi_as<f64>(v[1]))); }},
        {"f64(i32,f64,f32,i64)", reinterpret_cast<void *>(t_mixed), {},
         [](const u64 *v, void *r) { ffi_put(r, t_mixed(ffi_as<i32>(v[0]), ffi_as<f64>(v[1]), ffi_as<f32>(v[2]), ffi_as<i64>(v[3]))); }},
        {"f64(i8,f32,i64,f64,u16,f32,i32,f64,i64,f32,u8,f64,i64,f32,i16,f64,i64,f64)", reinterpret_cast<void *>(t_interleave), {},
         [](const u64 *v, void *r) {
             ffi_put(r, t_interleave(ffi_as<i8>(v[0]), ffi_as<f32>(v[1]), ffi_as<i64>(v[2]), ffi_as<f64>(v[3]), ffi_as<u16>(v[4]),
                                     ffi_as<f32>(v[5]), ffi_as<i32>(v[6]), ffi_as<f64>(v[7]), ffi_as<i64>(v[8]), ffi_as<f32>(v[9]),
                                     ffi_as<u8>(v[10]), ffi_as<f64>(v[11]), ffi_as<i64>(v[12]), ffi_as<f32>(v[13]), ffi_as<i16>(v[14]),
                                     ffi_as<f64>(v[15]), ffi_as<i64>(v[16]), ffi_as<f64>(v[17])));
         }},
        FFI_S(S1), FFI_S(S2), FFI_S(S3), FFI_S(S4), FFI_S(S6), FFI_S(S8), FFI_S(S12), FFI_S(S16), FFI_S(S20),
        FFI_S(S24), FFI_S(F4), FFI_S(F8), FFI_S(F12), FFI_S(D16), FFI_S(D32), FFI_S(M8), FFI_S(M12), FFI_S(M16),
        {"i64(i64,i64,i64,i64,i64,S16,S12)", reinterpret_cast<void *>(t_late_struct), {},
         [](const u64 *v, void *r) {
             ffi_put(r, t_late_struct(ffi_as<i64>(v[0]), ffi_as<i64>(v[1]), ffi_as<i64>(v[2]), ffi_as<i64>(v[3]), ffi_as<i64>(v[4]),
                                      ffi_as<S16>(v[5]), ffi_as<S12>(v[6])));
         }},
        {"opt(i64)", reinterpret_cast<void *>(t_opt), {}, [](const u64 *v, void *r) { ffi_put(r, t_opt(ffi_as<i64>(v[0]))); }},
        // The extras as a program stages them: narrow kinds and f32, which the call promotes.
        {"f64(ptr,...)", reinterpret_cast<void *>(t_vsum), {"i8", "f32", "u16", "i64", "f64", "i32", "u32", "f64", "f64", "f64", "f64", "f64", "f64", "f64", "i64", "i64"},
         [](const u64 *v, void *r) {
             ffi_put(r, t_vsum(reinterpret_cast<const char *>(v[0]), int(ffi_as<i8>(v[1])), double(ffi_as<f32>(v[2])), unsigned(ffi_as<u16>(v[3])),
                               ffi_as<i64>(v[4]), ffi_as<f64>(v[5]), ffi_as<i32>(v[6]), ffi_as<u32>(v[7]), ffi_as<f64>(v[8]),
                               ffi_as<f64>(v[9]), ffi_as<f64>(v[10]), ffi_as<f64>(v[11]), ffi_as<f64>(v[12]), ffi_as<f64>(v[13]),
                               ffi_as<f64>(v[14]), ffi_as<i64>(v[15]), ffi_as<i64>(v[16])));
         },
         "iduldiudddddddll"},
    };
}

// The arguments of the case: random values of its types (the variadic function's first
// argument is its type string).
inline FfiArgs ffi_case_args(std::mt19937_64 &rng, const FfiCase &c, const std::vector<const FfiCType *> &params) {
    FfiArgs a;
    for (const FfiCType *t : params) ffi_random_arg(rng, *t, &a);
    if (c.types) a.values[0] = u64(reinterpret_cast<uintptr_t>(c.types));
    for (const char *e : c.extras) ffi_random_arg(rng, *ffi_ctype(e), &a);
    return a;
}

// A result as the VM gives it: narrowed integers, float bits, an aggregate's bytes.
inline std::vector<u8> ffi_result_bytes(const FfiCType &ret, u64 value) {
    std::vector<u8> out;
    if (ret.kind == RT_STRUCT || ret.kind == RT_OPTIONAL) {
        u32 n = ret.kind == RT_OPTIONAL ? 16 : ret.size;
        const u8 *p = reinterpret_cast<const u8 *>(value);
        out.assign(p, p + n);
    } else {
        out.resize(ret.size);
        std::memcpy(out.data(), &value, ret.size);
    }
    return out;
}

// The bytes the library recorded of the arguments of its latest call.
inline std::vector<u8> ffi_seen() { return std::vector<u8>(t_seen(), t_seen() + t_seen_len()); }
