// What the optimiser's tests share: the promises every result must keep, a module with chosen
// functions replaced by their optimised copies, and runs of a program in the VM whose results
// (main's value, the trap, every global) are compared.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tac/opt.h"
#include "tac/verify.h"
#include "vm/vm.h"

// The module with function `index` replaced by f; `storage` holds the new function array.
inline TacModule opt_module_with(const TacModule *m, u32 index, const TacFn &f, std::vector<TacFn> &storage) {
    TacModule copy = *m;
    storage.assign(m->fns, m->fns + m->fns_count);
    storage[index] = f;
    copy.fns = storage.data();
    return copy;
}

// Every way a result breaks what a caller may rely on, one line each.
inline std::vector<std::string> opt_promise_faults(const TacModule *m, u32 index, const TacFn *in, const TacFn *out) {
    std::vector<std::string> faults;
    auto fault = [&](const std::string &s) { faults.push_back(s); };
    if (!out) {
        fault("no result");
        return faults;
    }
    if (out->params != in->params || out->ret != in->ret || out->name != in->name || out->cabi != in->cabi ||
        out->constant_time < in->constant_time)
        fault("the name, parameters, result, signature or flags changed");
    if (out->block_count < in->block_count) fault("blocks were removed");
    if (out->regs < in->regs || out->locals < in->locals) fault("registers or locals were removed");
    for (u32 r = 0; r < in->regs; r++)
        if (tac_fn_reg_type(out, r) != tac_fn_reg_type(in, r)) fault("register " + std::to_string(r) + " changed type");
    for (u32 l = 0; l < in->locals; l++)
        if (tac_fn_local_type(out, l) != tac_fn_local_type(in, l)) fault("local " + std::to_string(l) + " changed type");
    if (out->regs > in->regs && (!out->reg_types || out->reg_types_cap < out->regs)) fault("a new register has no type");
    if (out->locals > in->locals && (!out->local_types || out->local_types_cap < out->locals))
        fault("a new local has no type");
    auto param_defs = [](const TacFn *f) {
        u64 n = 0;
        for (u32 b = 0; b < f->block_count; b++)
            for (u32 i = 0; i < f->blocks[b].count; i++) {
                u32 d = tac_ins_defines(&f->blocks[b].ins[i]);
                n += d != kTacNoReg && d < f->params;
            }
        return n;
    };
    if (param_defs(out) > param_defs(in)) fault("a parameter gained a definition");
    for (u32 b = 0; b < out->block_count; b++) {
        const TacBasicBlock &bl = out->blocks[b];
        if (bl.id != b) fault("block " + std::to_string(b) + " has id " + std::to_string(bl.id));
        if (bl.cap < 1 || bl.cap < bl.count) fault("block " + std::to_string(b) + " has no room");
    }
    std::vector<TacFn> fns;
    TacModule copy = opt_module_with(m, index, *out, fns);
    std::vector<std::string> verify;
    tac_verify(
        &copy, 0, [](const Diag *d, void *user) { static_cast<std::vector<std::string> *>(user)->push_back(d->message); },
        &verify);
    for (const std::string &v : verify) fault("verifier: " + v);
    return faults;
}

// How one run of a program in the VM ended.
struct VmOutcome {
    i64 result = 0;
    bool trapped = false;
    std::string error;
    std::vector<u64> globals;

    bool operator==(const VmOutcome &o) const {
        return result == o.result && trapped == o.trapped && error == o.error && globals == o.globals;
    }
};

inline std::ostream &operator<<(std::ostream &os, const VmOutcome &o) {
    os << "result " << o.result << (o.trapped ? " trapped " : " ") << o.error << " globals";
    for (u64 g : o.globals) os << ' ' << i64(g);
    return os;
}

// Runs main with the VM's own optimisation on or off (VESK_VM_OPT, when set, decides instead).
inline VmOutcome opt_vm_run(TacModule *m, bool optimize) {
    VmOptions o{};
    o.optimize = optimize;
    VmOutcome out;
    Vm *vm = vesk_vm_create(m, &o);
    if (!vm) {
        out.error = "no vm";
        return out;
    }
    out.result = vesk_vm_main(vm);
    out.trapped = vm->trapped;
    out.error = vm->error ? vm->error : "";
    for (u32 g = 0; g < m->global_count; g++)
        if (!m->globals[g].data_size) out.globals.push_back(*vesk_vm_global_slot(vm, g));
    vesk_vm_destroy(vm);
    return out;
}

// The module with every function that has blocks inlined (mode) and optimised (ISA), in the
// arena; the promises of each result are checked on the way.
inline TacModule *opt_module(Arena *arena, const TacModule *m, u32 mode, u32 isa) {
    auto *copy = static_cast<TacModule *>(vesk_arena_alloc(arena, sizeof(TacModule), alignof(TacModule)));
    auto *fns = static_cast<TacFn *>(vesk_arena_alloc(arena, sizeof(TacFn) * (m->fns_count + 1), alignof(TacFn)));
    *copy = *m;
    u8 *rec = tac_recursive_fns(arena, m);
    for (u32 i = 0; i < m->fns_count; i++) {
        fns[i] = m->fns[i];
        if (!m->fns[i].block_count) continue;
        const TacFn *in = tac_inline_fn(arena, m, i, mode, rec);
        const TacFn *out = in ? tac_opt_fn_isa(arena, in, isa) : nullptr;
        if (!out) continue;
        if (out != in) {
            std::vector<std::string> faults = opt_promise_faults(m, i, in, out);
            EXPECT_EQ(faults, std::vector<std::string>{}) << "function " << i << " mode " << mode << " isa " << isa;
        }
        fns[i] = *out;
    }
    copy->fns = fns;
    return copy;
}
