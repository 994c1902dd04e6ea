// Foreign calls under the host's C convention. The plan of a call is made once per extern,
// C entry or signature and kept with the shape of the call it was made for; the stack image
// of a call lies on the calling thread's stack; the block is loaded and the target called by
// the assembly routine.
#include "vm/ffi.h"

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tac/cabi.h"
#include "vm/loop.h"
#include "vm/memory.h"
#include "vm/workers.h"

namespace {

// An optional or fallible value is the pair {i64 tag, payload word}: across C it travels as
// that struct would.
CabiLeaf kPairLeaves[2] = {{0, RT_I64}, {8, RT_I64}};
const CabiType kPairType{RT_STRUCT, 16, 8, 2, kPairLeaves};

// Both kinds share one layout, so make_plan can swap either return kind for kPairType, and
// call_extern_proc keeps them from turning into a plain pointer.
bool is_pair(u32 kind) { return kind == RT_OPTIONAL || kind == RT_FALLIBLE; }

// Stack images up to this size live on the calling thread's stack.
constexpr u32 kLocalImage = 2048;

// The kind of argument i that shaped the plan: a named parameter's is the signature's own
// (0), unless the signature was made from the arguments.
u32 key_of(const CabiSig *sig, bool made, const u32 *kinds, u32 i) {
    if (i < sig->params && !made) return 0;
    return kinds ? kinds[i] : RT_I64;
}

// The count is compared first because an entry's keys are filled only up to its own count; the
// rest of the array holds whatever malloc left there.
bool same_shape(const VmPlanEntry *e, const CabiSig *sig, bool made, const u32 *kinds, u32 count) {
    if (e->count != count) return false;
    for (u32 i = 0; i < count; i++)
        if (e->key[i] != key_of(sig, made, kinds, i)) return false;
    return true;
}

// Works on a copy of the signature, since the pair return replaces ret and the caller's signature
// must stay as it is. Only kinds past the named parameters go into extras: with 2 parameters and 5
// arguments, extras[0..2] take kinds[2..4]. Count must not exceed kCabiMaxArgs, which vm_ffi_plan
// checks.
void make_plan(const CabiSig *sig, const u32 *kinds, u32 count, CabiPlan *plan) {
    CabiSig view = *sig;
    if (is_pair(view.ret.kind)) view.ret = kPairType;
    u32 extras[kCabiMaxArgs];
    for (u32 i = sig->params; i < count; i++) extras[i - sig->params] = kinds ? kinds[i] : RT_I64;
    vesk_cabi_plan_call(kVmHostAbi, &view, count > sig->params ? extras : nullptr, count, plan);
}

// A scalar VM value as the C side takes it: narrowed by its own kind, converted between the
// float widths (a variadic f32 travels as f64), then narrowed by the planned kind.
u64 scalar_value(u64 v, u32 from, u32 to) {
    // An f32 lies in the low 32 bits of its register, so the value is converted, not just the bits
    // widened: 1.5 goes from 0x3FC00000 to 0x3FF8000000000000.
    if (from == RT_F32 && to == RT_F64) return std::bit_cast<u64>(f64(std::bit_cast<f32>(u32(v))));
    if (from == RT_F64 && to == RT_F32) return std::bit_cast<u32>(f32(std::bit_cast<f64>(v)));
    return u64(vm_extend_narrow(u64(vm_extend_narrow(v, from)), to));
}

u64 *register_of(FfiBlock *b, u8 class_, u8 reg) {
    return class_ == CABI_FLOAT_REG ? &b->float_args[reg & 7] : &b->int_args[reg & 7];
}

}  // namespace

// A filled cache slot is never replaced here, so a plan returned from it stays valid until
// vm_ffi_free. A call of another shape is planned anew into scratch each time, and that plan lives
// only as long as the caller's scratch does.
const CabiPlan *vm_ffi_plan(const CabiSig *sig, bool made, const u32 *kinds, u32 count, VmPlanEntry **cache,
                            CabiPlan *scratch) {
    if (count > kCabiMaxArgs) return nullptr;
    // The acquire load pairs with the exchange below, so a thread that sees the pointer also sees
    // the finished plan and keys behind it.
    VmPlanEntry *kept = cache ? std::atomic_ref<VmPlanEntry *>(*cache).load(std::memory_order_acquire) : nullptr;
    if (kept && same_shape(kept, sig, made, kinds, count)) return &kept->plan;
    if (cache && !kept) {
        auto *e = static_cast<VmPlanEntry *>(std::malloc(sizeof(VmPlanEntry)));
        if (e) {
            // The entry is filled completely before it is published, because other threads may
            // read it without a lock as soon as it is in the slot.
            make_plan(sig, kinds, count, &e->plan);
            e->count = count;
            for (u32 i = 0; i < count; i++) e->key[i] = key_of(sig, made, kinds, i);
            VmPlanEntry *expected = nullptr;
            if (std::atomic_ref<VmPlanEntry *>(*cache).compare_exchange_strong(expected, e, std::memory_order_acq_rel))
                return &e->plan;
            // Another thread kept its plan first.
            std::free(e);
            // The failed exchange has put the winner's entry in expected. It may have been made
            // for another shape, so it is compared before use.
            if (same_shape(expected, sig, made, kinds, count)) return &expected->plan;
        }
    }
    make_plan(sig, kinds, count, scratch);
    return scratch;
}

// At least 16 bytes, otherwise rounded up to whole 8-byte words: a scalar needs 16, a 12-byte
// struct 16 and a 20-byte struct 24.
u32 vm_ffi_result_bytes(const CabiPlan *plan) {
    u32 n = plan->ret_mode == CABI_RET_PIECES || plan->ret_mode == CABI_RET_MEMORY ? plan->ret_size : 0;
    return n < 16 ? 16 : (n + 7) & ~7u;
}

VmFfiStatus vm_ffi_invoke_plan(u64 target, const CabiPlan *plan, const u64 *values, const u32 *kinds, u32 count,
                               void *result, u64 *out, std::atomic<i64> *in_native) {
    if (count > kCabiMaxArgs) return VM_FFI_TOO_MANY;
    // The argument registers start zeroed; the result words are the routine's to write. (A
    // whole-record zeroing compiles to a rep stos, which costs more than the call.)
    FfiBlock block;
    std::memset(block.int_args, 0, sizeof block.int_args);
    std::memset(block.float_args, 0, sizeof block.float_args);
    block.result_addr = nullptr;
    block.reserved[0] = block.reserved[1] = 0;
    alignas(16) u8 local[kLocalImage];
    // The image holds the stack arguments first and the by-reference copies after them. With 32
    // bytes of stack and 24 of copies, need is 72 and the copies start at offset 32. The sum is
    // taken in 64 bits so that it cannot wrap.
    u64 need = u64(plan->stack_size) + plan->copy_size + 16;
    u8 *area = local;
    if (need > sizeof local) {
        area = static_cast<u8 *>(std::calloc(1, need));
        if (!area) return VM_FFI_NO_MEMORY;
    } else {
        std::memset(local, 0, need);
    }
    u8 *copies = area + plan->stack_size;
    u32 n = count < plan->argc ? count : plan->argc;
    for (u32 i = 0; i < n; i++) {
        const CabiArgPlan &a = plan->args[i];
        u64 v = values[i];
        if (a.mode == CABI_BY_REF) {
            // The callee gets the address of a copy, so its writes do not reach the program's
            // value. A null value leaves the copy zeroed, and the callee still gets a valid
            // address.
            if (v) std::memcpy(copies + a.copy_off, reinterpret_cast<const void *>(v), a.size);
            v = u64(reinterpret_cast<uintptr_t>(copies + a.copy_off));
        } else if (a.mode == CABI_SCALAR) {
            v = scalar_value(v, kinds ? kinds[i] : a.kind, a.kind);
        }
        for (u32 k = 0; k < a.piece_count; k++) {
            const CabiPiece &p = a.pieces[k];
            if (a.mode == CABI_BY_VALUE) {
                // A null aggregate leaves its registers and stack bytes at the zeros set above.
                if (!v) continue;
                const u8 *from = reinterpret_cast<const u8 *>(v) + p.value_off;
                // A stack piece is copied at its full size, while a register piece takes at most
                // the 8 bytes a register slot holds.
                if (p.class_ == CABI_STACK) std::memcpy(area + p.stack_off, from, p.size);
                else std::memcpy(register_of(&block, p.class_, p.reg), from, p.size < 8 ? p.size : 8);
            } else if (p.class_ == CABI_STACK) {
                std::memcpy(area + p.stack_off, &v, p.size < 8 ? p.size : 8);
            } else {
                *register_of(&block, p.class_, p.reg) = v;
                // Under the Windows x64 convention a variadic callee looks for a float argument in
                // the integer register of the same position, so the value goes into both.
                if (kVmHostAbi == CABI_WIN64 && p.class_ == CABI_FLOAT_REG) block.int_args[p.reg & 7] = v;
            }
        }
    }
    if (plan->sret_reg == 0) block.int_args[0] = u64(reinterpret_cast<uintptr_t>(result));
    if (plan->ret_indirect) block.result_addr = result;
    block.float_count = plan->float_regs;
    block.stack_size = plan->stack_size;
    block.stack_args = area;
    // The count is raised just before the target is entered and lowered right after it returns, so
    // it covers the native code alone and not the packing.
    if (in_native) in_native->fetch_add(1);
    vesk_ffi_invoke(target, &block);
    if (in_native) in_native->fetch_sub(1);
    // Freed only after the call, since the stack arguments and the by-reference copies lie in this
    // area.
    if (area != local) std::free(area);

    switch (plan->ret_mode) {
    case CABI_RET_SCALAR:
        if (plan->ret_pieces[0].class_ == CABI_FLOAT_REG)
            *out = plan->ret_kind == RT_F32 ? u64(u32(block.ret_xmm0)) : block.ret_xmm0;
        else
            *out = u64(vm_extend_narrow(block.ret_rax, plan->ret_kind));
        break;
    case CABI_RET_PIECES: {
        const u64 ints[2] = {block.ret_rax, block.ret_rdx}, floats[2] = {block.ret_xmm0, block.ret_xmm1};
        // Cleared first because the pieces may not fill the buffer: a 12-byte struct writes 8 and
        // 4 bytes, and the last 4 of the 16 stay zero.
        std::memset(result, 0, vm_ffi_result_bytes(plan));
        for (u32 k = 0; k < plan->ret_piece_count; k++) {
            const CabiPiece &p = plan->ret_pieces[k];
            const u64 *from = p.class_ == CABI_FLOAT_REG ? &floats[p.reg & 1] : &ints[p.reg & 1];
            std::memcpy(static_cast<u8 *>(result) + p.value_off, from, p.size < 8 ? p.size : 8);
        }
        *out = u64(reinterpret_cast<uintptr_t>(result));
        break;
    }
    // The callee has already written the result through the address it was given.
    case CABI_RET_MEMORY: *out = u64(reinterpret_cast<uintptr_t>(result)); break;
    default: *out = block.ret_rax; break;
    }
    return VM_FFI_OK;
}

// The buffer only grows and is shared by the Vm's calls, so an aggregate result left in it lasts
// until the next call that uses it. When growing fails, the recorded pointer and size stay
// unchanged.
void *vm_ffi_scratch(Vm *vm, u32 size) {
    if (vm->ext_result_size < size) {
        void *grown = vm_own_resize(vm, vm->ext_result, vm->ext_result_size, size);
        if (!grown) return nullptr;
        vm->ext_result = static_cast<u8 *>(grown);
        vm->ext_result_size = size;
    }
    return vm->ext_result;
}

VmFfiStatus vm_ffi_call(u64 target, const CabiSig *sig, const u64 *values, const u32 *kinds, u32 count, void *result,
                        u32 result_size, u64 *out, std::atomic<i64> *in_native, VmPlanEntry **cache, Vm *vm) {
    CabiPlan scratch;
    const CabiPlan *plan = vm_ffi_plan(sig, false, kinds, count, cache, &scratch);
    if (!plan) return VM_FFI_TOO_MANY;
    u32 need = vm_ffi_result_bytes(plan);
    // A buffer below the 16-byte minimum is passed over even for a scalar result: 8 bytes offered
    // for an i64 still lead to the scratch.
    if (!result || result_size < need) result = vm_ffi_scratch(vm, need);
    if (!result) return VM_FFI_NO_MEMORY;
    return vm_ffi_invoke_plan(target, plan, values, kinds, count, result, out, in_native);
}

// A return of 0 can be a real result, an error or a stopped worker, so the value alone does not
// tell a caller that the call failed.
u64 call_extern_proc(Vm *vm, const TacFn *fn, u64 target, const u64 *values, u32 count, const u32 *kinds, void *result,
                     u32 result_size) {
    Vm *root = vm->root;
    const CabiSig *sig = fn->cabi;
    bool made = !sig;
    CabiSig own{};
    CabiType types[kCabiMaxArgs];
    if (made && count <= kCabiMaxArgs) {
        // Without a C signature every argument passes as what its register holds.
        for (u32 i = 0; i < count; i++) {
            u32 k = kinds ? kinds[i] : RT_I64;
            // Kinds outside RT_BOOL to RT_F64 pass as 8-byte pointers.
            types[i] = CabiType{k >= RT_BOOL && k <= RT_F64 ? k : u32(RT_PTR), 8, 8, 0, nullptr};
        }
        u32 r = fn->ret;
        own = CabiSig{count, types, CabiType{r <= RT_F64 || is_pair(r) ? r : u32(RT_PTR), 8, 8, 0, nullptr}, 0};
        sig = &own;
    }
    // The index is the function's position in the program's table, so fn must point into that
    // table and not at a copy.
    u32 index = u32(fn - vm->program->fns);
    VmPlanEntry **cache = root->fn_plans ? &root->fn_plans[index] : nullptr;
    CabiPlan scratch;
    // The count is tested before planning because sig is still null when an extern without a C
    // signature has too many arguments.
    const CabiPlan *plan = count <= kCabiMaxArgs ? vm_ffi_plan(sig, made, kinds, count, cache, &scratch) : nullptr;
    if (!plan) {
        std::fprintf(stderr, "vm: too many arguments (%u) in call to '%.*s'\n", count,
                     int(fn->symbol ? fn->symbol_len : fn->name_len), fn->symbol ? fn->symbol : fn->name);
        vm_set_error(vm, "too many extern arguments");
        return 0;
    }
    u32 need = vm_ffi_result_bytes(plan);
    if (!result || result_size < need) result = vm_ffi_scratch(vm, need);
    u64 out = 0;
    if (!result || vm_ffi_invoke_plan(target, plan, values, kinds, count, result, &out, vm_in_native_counter(vm)) != VM_FFI_OK) {
        // The plan's existence has already ruled out too many arguments, so lack of memory is the
        // one failure left here.
        vm_set_error(vm, "out of memory");
        return 0;
    }
    if (vm_worker_should_stop(vm)) return 0;
    return out;
}

// The plan tables are released by the root alone, since calls from its other Vms use the same
// entries; the result scratch belongs to each Vm.
void vm_ffi_free(Vm *vm) {
    if (vm->root == vm && vm->program) {
        u64 fns = vm->program->fns_count, sigs = vm->program->cabi_sig_count;
        for (u64 i = 0; vm->fn_plans && i < fns; i++) std::free(vm->fn_plans[i]);
        for (u64 i = 0; vm->sig_plans && i < sigs; i++) std::free(vm->sig_plans[i]);
        vm_own_free(vm, vm->fn_plans, (fns ? fns : 1) * sizeof(VmPlanEntry *));
        vm_own_free(vm, vm->sig_plans, (sigs ? sigs : 1) * sizeof(VmPlanEntry *));
        vm->fn_plans = vm->sig_plans = nullptr;
    }
    vm_own_free(vm, vm->ext_result, vm->ext_result_size);
    vm->ext_result = nullptr;
    vm->ext_result_size = 0;
}
