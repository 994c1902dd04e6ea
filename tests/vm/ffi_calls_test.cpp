// Foreign calls against the compiler's own calls: every function of the test library is
// called through vm_ffi_call with random arguments (scalars carrying random bits above their
// width) and directly by the compiler with the same C values; the bytes the callee recorded
// of its arguments and the result must agree. Runs natively (System V) and under wine (Win64).
#include <gtest/gtest.h>

#include <cstdlib>

#include "ffi_cases.h"
#include "vm/ffi.h"

namespace {

bool is_signed_int(u32 kind) { return kind == RT_I8 || kind == RT_I16 || kind == RT_I32 || kind == RT_I64; }

// The 64-bit value the VM must give for a scalar result of these C bytes: integers extended
// by their signedness, floats as their bits with nothing above.
u64 scalar_result(const FfiCType &ret, const u8 *bytes) {
    u64 v = 0;
    std::memcpy(&v, bytes, ret.size);
    if (is_signed_int(ret.kind) && ret.size < 8 && (v >> (8 * ret.size - 1) & 1)) v |= ~u64(0) << (8 * ret.size);
    return v;
}

TEST(FfiCalls, EveryShapeAgreesWithTheCompilersOwnCall) {
    std::mt19937_64 rng(20240611);
    FfiSigStore store;
    for (const FfiCase &c : ffi_cases()) {
        std::vector<const FfiCType *> params;
        const FfiCType *ret = nullptr;
        CabiSig *sig = store.parse(c.sig, &params, &ret);
        ASSERT_NE(sig, nullptr) << c.sig;
        VmPlanEntry *cache = nullptr;
        for (int round = 0; round < 8; round++) {
            FfiArgs a = ffi_case_args(rng, c, params);
            alignas(16) u8 direct[64] = {};
            c.direct(a.values.data(), direct);
            std::vector<u8> seen_direct = ffi_seen();
            alignas(16) u8 area[64];
            std::memset(area, 0xEE, sizeof area);
            u64 out = 0;
            // Half the rounds plan afresh, half take the plan kept by the first.
            VmPlanEntry **slot = round % 2 ? &cache : nullptr;
            ASSERT_EQ(vm_ffi_call(u64(reinterpret_cast<uintptr_t>(c.fn)), sig, a.values.data(), a.kinds.data(), u32(a.values.size()),
                                  area, sizeof area, &out, nullptr, slot, nullptr),
                      VM_FFI_OK)
                << c.sig;
            EXPECT_EQ(ffi_seen(), seen_direct) << c.sig << " round " << round;
            if (ret->kind == RT_STRUCT || ret->kind == RT_OPTIONAL) {
                u32 n = ret->kind == RT_OPTIONAL ? 16 : ret->size;
                ASSERT_EQ(out, u64(reinterpret_cast<uintptr_t>(area))) << c.sig;
                EXPECT_EQ(std::vector<u8>(area, area + n), std::vector<u8>(direct, direct + n)) << c.sig << " round " << round;
            } else {
                EXPECT_EQ(out, scalar_result(*ret, direct)) << c.sig << " round " << round;
            }
        }
        std::free(cache);
    }
}

TEST(FfiCalls, AStructResultLargerThanTheAreaGoesToScratchSizedFromTheSignature) {
    FfiSigStore store;
    CabiSig *sig = store.parse("D32(D32,i32)");
    D32 in{1, 2, 3, 4};
    u64 values[2] = {u64(reinterpret_cast<uintptr_t>(&in)), 10};
    u32 kinds[2] = {RT_PTR, RT_I32};
    Vm vm{};
    vm.root = &vm;
    alignas(16) u8 small[24];
    u64 out = 0;
    ASSERT_EQ(vm_ffi_call(u64(reinterpret_cast<uintptr_t>(t_D32)), sig, values, kinds, 2, small, sizeof small, &out, nullptr,
                          nullptr, &vm),
              VM_FFI_OK);
    ASSERT_EQ(out, u64(reinterpret_cast<uintptr_t>(vm.ext_result)));
    EXPECT_GE(vm.ext_result_size, 32u);
    D32 got;
    std::memcpy(&got, vm.ext_result, sizeof got);
    EXPECT_EQ(got.a, 11);
    EXPECT_EQ(got.d, 14);
    vm_ffi_free(&vm);
}

TEST(FfiCalls, MoreThanSixtyFourArgumentsAreRefused) {
    FfiSigStore store;
    CabiSig *sig = store.parse("i64(i64,i64)");
    u64 values[65] = {};
    u8 area[16];
    u64 out = 0;
    EXPECT_EQ(vm_ffi_call(u64(reinterpret_cast<uintptr_t>(t_i64)), sig, values, nullptr, 65, area, sizeof area, &out, nullptr,
                          nullptr, nullptr),
              VM_FFI_TOO_MANY);
}

}  // namespace
