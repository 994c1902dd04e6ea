// The stretches a compile-time machine owns, kept by start address so that an access finds its
// stretch in one search; the stack chunks, few and large, are looked at first without one.
#include "vm/sandbox.h"

#include <cstring>
#include <map>
#include <new>

#include "vm/memory.h"

namespace {

struct Extent {
    u64 end;      // one past the last byte
    u8 writable;  // program memory; read-only stretches are lent texts and literals
};

}  // namespace

struct VmExtents {
    std::map<u64, Extent> by_start;
};

namespace {

u64 addr_of(const void *p) { return u64(reinterpret_cast<uintptr_t>(p)); }

void forget_hit(VmSandbox *s) { s->hit_start = s->hit_end = 0; }

void remember(VmSandbox *s, u64 start, u64 end, bool writable) {
    s->hit_start = start;
    s->hit_end = end;
    s->hit_writable = writable;
}

// A read-only stretch joins the read-only stretches it overlaps or touches; where it meets
// program memory it is already readable there, and is entered only where it is not.
bool add_read_only(VmExtents *e, u64 start, u64 end) {
    auto &m = e->by_start;
    auto it = m.upper_bound(start);
    if (it != m.begin()) {
        auto prev = std::prev(it);
        if (prev->second.end >= start) {
            if (prev->second.writable) {
                if (prev->second.end >= end) return true;
                start = prev->second.end;
            } else {
                start = prev->first;
                if (prev->second.end > end) end = prev->second.end;
                m.erase(prev);
            }
        }
    }
    it = m.lower_bound(start);
    while (it != m.end() && it->first <= end) {
        if (it->second.writable) {
            // The part before the program memory; what lies beyond it is entered after it.
            u64 next_start = it->second.end;
            if (it->first > start) m.emplace(start, Extent{it->first, 0});
            if (next_start >= end) return true;
            start = next_start;
            it = m.lower_bound(start);
            continue;
        }
        if (it->second.end > end) end = it->second.end;
        it = m.erase(it);
    }
    m.emplace(start, Extent{end, 0});
    return true;
}

}  // namespace

bool vm_sandbox_make(Vm *vm) {
    auto *s = new (std::nothrow) VmSandbox{};
    if (!s) return false;
    s->extents = new (std::nothrow) VmExtents;
    if (!s->extents) {
        delete s;
        return false;
    }
    vm->sandbox = s;
    const TacModule *m = vm->program;
    for (u32 i = 0; i < m->string_count; i++) {
        if (!m->strings[i]) continue;
        u64 n = m->string_lens ? m->string_lens[i] : std::strlen(m->strings[i]);
        if (!vm_sandbox_add(vm, m->strings[i], n + 1, false)) return false;
    }
    return true;
}

void vm_sandbox_free(Vm *vm) {
    if (!vm->sandbox) return;
    delete vm->sandbox->extents;
    delete vm->sandbox;
    vm->sandbox = nullptr;
}

bool vm_sandbox_add(Vm *vm, const void *start, u64 size, bool writable) {
    VmSandbox *s = vm->sandbox;
    if (!s) return true;
    u64 a = addr_of(start), end;
    if (!size || __builtin_add_overflow(a, size, &end)) return true;
    try {
        if (!writable) return add_read_only(s->extents, a, end);
        // Fresh program memory: whatever was entered over it before is gone.
        auto &m = s->extents->by_start;
        auto it = m.upper_bound(a);
        if (it != m.begin() && std::prev(it)->second.end > a) it = std::prev(it);
        while (it != m.end() && it->first < end) it = m.erase(it);
        forget_hit(s);
        m.emplace(a, Extent{end, 1});
        return true;
    } catch (...) {
        return false;
    }
}

void vm_sandbox_remove(Vm *vm, const void *start) {
    VmSandbox *s = vm->sandbox;
    if (!s) return;
    s->extents->by_start.erase(addr_of(start));
    forget_hit(s);
}

bool vm_sandbox_find(const Vm *vm, u64 address, u64 size, bool write) {
    VmSandbox *s = vm->sandbox;
    u64 end;
    if (__builtin_add_overflow(address, size, &end)) return false;
    for (u32 i = 0; i < vm->chunk_count; i++) {
        u64 lo = addr_of(vm->chunks[i].mem), hi = lo + vm->chunks[i].slots * 8;
        if (lo && address >= lo && end <= hi) {
            remember(s, lo, hi, true);
            return true;
        }
    }
    const auto &m = s->extents->by_start;
    auto it = m.upper_bound(address);
    if (it == m.begin()) return false;
    --it;
    if (end > it->second.end || (write && !it->second.writable)) return false;
    remember(s, it->first, it->second.end, it->second.writable);
    return true;
}

void vm_sandbox_forget_stack(Vm *vm) {
    if (vm->sandbox) forget_hit(vm->sandbox);
}

void vm_sandbox_trap(Vm *vm, SrcPos pos, bool write) {
    const char *text = vm->comptime ? (write ? "write outside the compile-time machine's memory" : "read outside the compile-time machine's memory")
                                    : (write ? "write outside the script's memory" : "read outside the script's memory");
    vm_set_trap(vm, text, pos, VM_TRAP_PLAIN);
}

bool vm_sandbox_reach(Vm *vm, SrcPos pos, u64 address, u64 size, bool write) {
    if (vm_sandbox_ok(vm, address, size, write)) return true;
    vm_sandbox_trap(vm, pos, write);
    return false;
}

bool vesk_vm_owns(const Vm *vm, u64 address, u64 size, bool write) {
    return vm && vm->sandbox && address && vm_sandbox_ok(vm, address, size, write);
}

bool vesk_vm_lend(Vm *vm, const void *bytes, u64 size) { return !vm || vm_sandbox_add(vm, bytes, size, false); }
