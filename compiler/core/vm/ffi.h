// Foreign calls: the plan of a C call, the FfiBlock packed from VM values and unpacked into
// a VM result, the call routine, and the entry of externs resolved to a native address.
#pragma once

#include "vm/vm.h"

// The C convention of the host the VM runs on.
#if defined(_WIN32)
inline constexpr u32 kVmHostAbi = CABI_WIN64;
#else
inline constexpr u32 kVmHostAbi = CABI_SYSV;
#endif

// The call routine (assembly): loads the block into the registers and the stack, calls the
// target and stores the result registers into the block.
extern "C" void vesk_ffi_invoke(u64 target, FfiBlock *block);

// A plan kept for an extern, a C entry or a C signature, with the shape of the call it was
// made for: the kinds of the arguments past the signature's parameters (and, for a signature
// made from the arguments, of every argument).
struct VmPlanEntry {
    CabiPlan plan;
    u32 count;               // arguments
    u32 key[kCabiMaxArgs];   // per argument: the kind that shaped the plan, 0 for a named one
};

enum VmFfiStatus : u32 {
    VM_FFI_OK = 0,
    VM_FFI_TOO_MANY = 1,   // more than 64 arguments
    VM_FFI_NO_MEMORY = 2,  // no memory for the stack image
};

// The plan of a call of count arguments under the signature (made marks a signature made
// from the kinds of the arguments): the entry in the cache slot when it has the call's shape;
// else a new entry put in the free slot, or the plan made in scratch. Null for more than 64
// arguments. An optional or fallible result is planned as the 16-byte pair it is.
const CabiPlan *vm_ffi_plan(const CabiSig *sig, bool made, const u32 *kinds, u32 count, VmPlanEntry **cache,
                            CabiPlan *scratch);
// The bytes of result memory a call under the plan needs.
u32 vm_ffi_result_bytes(const CabiPlan *plan);
// Calls target under the plan with the VM values (kinds, when given, are their register kinds)
// and writes the VM result (an aggregate's is the address of result, which must hold
// vm_ffi_result_bytes); in_native, when given, counts the call while it runs.
VmFfiStatus vm_ffi_invoke_plan(u64 target, const CabiPlan *plan, const u64 *values, const u32 *kinds, u32 count,
                               void *result, u64 *out, std::atomic<i64> *in_native);
// The call of a native function pointer under a signature of the program.
VmFfiStatus vm_ffi_call(u64 target, const CabiSig *sig, const u64 *values, const u32 *kinds, u32 count, void *result,
                        u32 result_size, u64 *out, std::atomic<i64> *in_native, VmPlanEntry **cache, Vm *vm);
// The call of an extern resolved to target: its result, or 0 with the error set.
u64 call_extern_proc(Vm *vm, const TacFn *fn, u64 target, const u64 *values, u32 count, const u32 *kinds, void *result,
                     u32 result_size);
// Result memory of the Vm's own for a call that brought none: at least size bytes, or null.
void *vm_ffi_scratch(Vm *vm, u32 size);
// The cached plans of a root, and the scratch of any Vm.
void vm_ffi_free(Vm *vm);
