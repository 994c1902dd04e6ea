// Calls the loops do not make inline: through function pointers (VM functions, callback stubs
// of this family, native addresses), of externs, with arguments staged in the Vm, through the
// call gate, and every call of the checked loop; the result rule of returns.
#include <cstdio>
#include <cstring>

#include "vm/callbacks.h"
#include "vm/ffi.h"
#include "vm/frames.h"
#include "vm/hot.h"
#include "vm/loop.h"
#include "vm/memory.h"
#include "vm/sandbox.h"
#include "vm/workers.h"

namespace {

u64 *slot_of(const VmPreparedFn *pf, u64 *regs, u32 pos) {
    return reinterpret_cast<u64 *>(reinterpret_cast<u8 *>(regs) + pf->storage_base + pf->storage_off[pos]);
}

// The kinds of the arguments a call finds staged in the next window: those of the arg
// instructions of its run, the newest for each position.
void run_kinds(const VmPreparedFn *pf, u32 call_pos, u32 argc, u32 *kinds) {
    u64 seen = 0;
    for (u32 i = 0; i < argc; i++) kinds[i] = RT_I64;
    for (u32 i = call_pos; i-- > 0;) {
        const TacIns &in = pf->code[i];
        if (in.op == TAC_CALL || in.op == TAC_CALL_IND) break;
        if (in.op != TAC_ARG || in.b.value < 0 || u64(in.b.value) >= argc || (seen >> in.b.value & 1)) continue;
        seen |= u64(1) << in.b.value;
        kinds[in.b.value] = tac_fn_reg_type(pf->tac, u32(in.a.value));
    }
}

// The native address the extern was resolved to before, or 0.
u64 resolved_address(const Vm *vm, u32 fn) {
    u64 *addrs = vm->root->extern_addrs;
    return addrs ? std::atomic_ref<u64>(addrs[fn]).load(std::memory_order_acquire) : 0;
}

u32 ret_mode_of(u32 kind) {
    return kind == RT_STRING ? VM_RET_STRING : (kind == RT_OPTIONAL || kind == RT_FALLIBLE) ? VM_RET_PAIR : VM_RET_VALUE;
}

// The check hook's turn at a call of the checked loop, with the callee pushed.
VmStep call_countdown(Vm *vm, const TacIns *in) {
    if (--vm->check_countdown > 0) return VM_STEP_ENTER;
    vm->check_countdown = 256;
    if (!vm->check_hook) return VM_STEP_ENTER;
    i32 answer = vm->check_hook(vm);
    if (answer == 0) return VM_STEP_ENTER;
    if (answer == 2) {
        vm_pop_frame(vm);
        vm_set_trap(vm, "time budget exceeded", in->pos, VM_TRAP_TIME);
        return VM_STEP_FAIL;
    }
    return VM_STEP_SUSPEND;
}

// A call through a native function pointer under the program's C signature sig.
VmStep native_call(Vm *vm, VmFrame *f, const TacIns *in, u32 pos, u64 target, u32 sig, const u64 *args) {
    const VmPreparedFn *pf = f->pf;
    if (in->x > kCabiMaxArgs) {
        vm_set_error(vm, "too many arguments in a C call");
        return VM_STEP_FAIL;
    }
    u32 argc = in->x;
    u64 values[kCabiMaxArgs];
    u32 kinds[kCabiMaxArgs];
    std::memcpy(values, args, u64(argc) * 8);
    if (pf->in_place) run_kinds(pf, pos, argc, kinds);
    else std::memcpy(kinds, vm->arg_types, u64(argc) * 4);
    u32 slot_size = vm_slot_size(pf, pos);
    u64 *slot = slot_size ? slot_of(pf, f->regs, pos) : nullptr;
    if (slot) std::memset(slot, 0, slot_size);
    Vm *root = vm->root;
    u64 out = 0;
    VmFfiStatus status = vm_ffi_call(target, vm->program->cabi_sigs[sig], values, kinds, argc, slot, slot_size, &out,
                                     vm_in_native_counter(vm), root->sig_plans ? &root->sig_plans[sig] : nullptr, vm);
    if (status != VM_FFI_OK) {
        vm_set_error(vm, status == VM_FFI_TOO_MANY ? "too many arguments in a C call" : "out of memory");
        return VM_STEP_FAIL;
    }
    if (vm_worker_should_stop(vm) || vm->error) return VM_STEP_FAIL;
    if (in->d != kTacNoReg) f->regs[in->d] = out;
    return VM_STEP_NEXT;
}

}  // namespace

u64 vm_call_result(const VmPreparedFn *caller, u64 *regs, u32 call_pos, u32 ret_mode, u64 value) {
    if (ret_mode == VM_RET_STRING) {
        u64 *slot = slot_of(caller, regs, call_pos);
        std::memmove(slot, reinterpret_cast<const void *>(value), 24);
        return u64(reinterpret_cast<uintptr_t>(slot));
    }
    u64 to = regs[caller->code[call_pos].d];
    if (!to) return value;
    std::memmove(reinterpret_cast<void *>(to), reinterpret_cast<const void *>(value), 16);
    return to;
}

VmStep vm_exec_call(Vm *vm, VmFrame *f, const TacIns *in, u32 pos, bool checked) {
    const TacModule *m = vm->program;
    const VmPreparedFn *pf = f->pf;
    u64 *r = f->regs;
    u32 argc = in->x < 64 ? in->x : 64;
    const u64 *args = pf->in_place ? vm_frame_top(f) : vm->arg_values;
    u32 callee;
    if (in->op == TAC_CALL) {
        if (in->a.value < 0 || u64(in->a.value) >= m->fns_count) {
            vm_set_error(vm, "call of a function that is not in the program");
            return VM_STEP_FAIL;
        }
        callee = u32(in->a.value);
    } else {
        u64 target = r[in->a.value];
        bool c_sig = in->b.kind == TAC_IMM && in->b.value >= 1 && u64(in->b.value - 1) < m->cabi_sig_count;
        // A callback stub of this family is the VM function it is bound to.
        if (c_sig && vm_cb_bound_fn(target, vm->root, &callee)) {
        } else if (!target) {
            vm_set_error(vm, "call through a null function pointer");
            return VM_STEP_FAIL;
        } else if (target <= m->fns_count) {
            if (c_sig) {
                vm_set_error(vm, "call through an invalid function pointer");
                return VM_STEP_FAIL;
            }
            callee = u32(target - 1);
        } else if (c_sig) {
            // Compile-time code reaches the functions of its image and nothing else: an address
            // that is no callback stub of this machine is refused before anything runs there.
            if (vm->sandbox) {
                vm_set_trap(vm,
                            vm->comptime ? "call through a C function pointer that is no function of the compile-time image"
                                         : "call through a C function pointer that is no function of the script",
                            in->pos, VM_TRAP_PLAIN);
                return VM_STEP_FAIL;
            }
            return native_call(vm, f, in, pos, target, u32(in->b.value - 1), args);
        } else {
            vm_set_error(vm, "call through an invalid function pointer");
            return VM_STEP_FAIL;
        }
    }
    if (vm->call_gate && !vm->call_gate(vm, callee, in->pos)) {
        if (!vm->error) vm_set_error(vm, "the call gate refused a call");
        return VM_STEP_FAIL;
    }
    if (vm->hot) {
        u64 instance;
        if (vm_hot_alloc(vm, callee, &instance)) {
            if (vm->error) return VM_STEP_FAIL;
            if (in->d != kTacNoReg) r[in->d] = instance;
            return VM_STEP_NEXT;
        }
    }
    const TacFn *fn = &m->fns[callee];
    if (!fn->block_count) {
        // The embedding host reads its arguments as words: its calls need no kinds.
        bool host = vm->host_call && fn->link_lib_len > 8 && std::memcmp(fn->link_lib, "__host__", 8) == 0;
        u32 kinds[64];
        if (host) {
        } else if (pf->in_place) {
            run_kinds(pf, pos, argc, kinds);
        } else {
            std::memcpy(kinds, vm->arg_types, u64(argc) * 4);
        }
        u32 slot_size = vm_slot_size(pf, pos);
        u64 *slot = slot_size >= 24 ? slot_of(pf, r, pos) : nullptr;
        if (slot) std::memset(slot, 0, slot_size);
        u64 v;
        if (u64 address = resolved_address(vm, callee)) {
            // The first rule of call_extern, taken here: the call reads the staged values
            // before native code runs (and may call back over them), so they need no copy.
            v = call_extern_proc(vm, fn, address, args, argc, kinds, slot, slot ? slot_size : 0);
        } else {
            // A hook may run the Vm again, over the staged values.
            u64 values[64];
            std::memcpy(values, args, u64(argc) * 8);
            v = call_extern(vm, fn, values, argc, host ? nullptr : kinds, slot, slot ? slot_size : 0);
        }
        if (vm->error) return VM_STEP_FAIL;
        // A reload applied in the call moved the program's functions and this frame's record.
        fn = &m->fns[callee];
        pf = f->pf;
        u32 mode = ret_mode_of(fn->ret);
        if (vm->sandbox && mode && v && in->d != kTacNoReg &&
            !vm_sandbox_reach(vm, in->pos, v, mode == VM_RET_STRING ? 24 : 16, false))
            return VM_STEP_FAIL;
        if (in->d != kTacNoReg) r[in->d] = (mode && v) ? vm_call_result(pf, r, pos, mode, v) : v;
        if (checked && vm->park_requested && vm->run_nesting == 1) {
            vm->park_requested = 0;
            return VM_STEP_SUSPEND;
        }
        return VM_STEP_NEXT;
    }
    if (!vm_push_frame(vm, callee, args, argc, in)) return VM_STEP_FAIL;
    return checked ? call_countdown(vm, in) : VM_STEP_ENTER;
}
