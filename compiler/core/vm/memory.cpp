// Program blocks, the Vm's own blocks, the memory limit and the allocation counters. Every
// program block is in the Vm's table, with or without a host allocator: an address that is
// not there (literal text, frame storage, memory of anyone else, a forged header) is never
// freed or resized, whatever the program wrote around it.
#include "vm/memory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <malloc.h>

#include "front/src_paths.h"
#include "vm/sandbox.h"

namespace {

// Every host block has this many bytes in front of its payload; the host counts them.
constexpr u64 kHostPrefix = 32;

bool has_host(const Vm *vm) { return vm->alloc_fn && vm->free_fn; }

void *host_get(Vm *vm, u64 size, bool zero = false) {
    if (size > ~u64(0) - kHostPrefix) return nullptr;
    VmAllocFn get = zero && vm->alloc_zeroed_fn ? vm->alloc_zeroed_fn : vm->alloc_fn;
    u8 *p = static_cast<u8 *>(get(vm->alloc_user, size + kHostPrefix));
    if (!p) return nullptr;
    return p + kHostPrefix;
}

void host_put(Vm *vm, void *payload, u64 size) {
    vm->free_fn(vm->alloc_user, static_cast<u8 *>(payload) - kHostPrefix, size + kHostPrefix);
}

u64 slot_of(u64 addr, u32 capacity) {
    return ((addr >> 4) * 0x9E3779B97F4A7C15ull >> 20) & (capacity - 1);
}

// The table slot holding the address, or the empty slot where it would go.
u32 table_find(const VmBlockTable &t, u64 addr) {
    u32 i = u32(slot_of(addr, t.capacity));
    while (t.slots[i].addr && t.slots[i].addr != addr) i = (i + 1) & (t.capacity - 1);
    return i;
}

bool table_grow(Vm *root) {
    VmBlockTable &t = root->blocks;
    u32 capacity = t.capacity ? t.capacity * 2 : 64;
    if (capacity < t.capacity) return false;
    VmBlockEntry *slots = static_cast<VmBlockEntry *>(vm_own_alloc(root, u64(capacity) * sizeof(VmBlockEntry), true));
    if (!slots) return false;
    VmBlockTable grown{slots, capacity, t.count};
    for (u32 i = 0; i < t.capacity; i++)
        if (t.slots[i].addr) grown.slots[table_find(grown, t.slots[i].addr)] = t.slots[i];
    if (t.slots) vm_own_free(root, t.slots, u64(t.capacity) * sizeof(VmBlockEntry));
    t = grown;
    return true;
}

bool table_insert(Vm *root, void *p, u64 size) {
    VmBlockTable &t = root->blocks;
    if ((u64(t.count) + 1) * 2 > t.capacity && !table_grow(root)) return false;
    t.slots[table_find(t, u64(p))] = VmBlockEntry{u64(p), size};
    t.count++;
    return true;
}

// Removes the entry at slot i, moving later entries of its probe run back so no lookup
// stops short.
void table_remove_at(VmBlockTable &t, u32 i) {
    u32 mask = t.capacity - 1;
    t.slots[i].addr = 0;
    for (u32 j = (i + 1) & mask; t.slots[j].addr; j = (j + 1) & mask) {
        u32 home = u32(slot_of(t.slots[j].addr, t.capacity));
        bool keep = i <= j ? (home > i && home <= j) : (home > i || home <= j);
        if (keep) continue;
        t.slots[i] = t.slots[j];
        t.slots[j].addr = 0;
        i = j;
    }
    t.count--;
}

// The block table of a Vm family is its root's; while the family may run threads it is used
// under the share's lock.
struct Blocks {
    Vm *root;
    std::unique_lock<std::mutex> lock;
    explicit Blocks(const Vm *vm) : root(vm->root) {
        if (root->worker_share) lock = std::unique_lock<std::mutex>(root->worker_share->blocks_lock);
    }
    VmBlockTable &table() const { return root->blocks; }

    void *alloc(u64 size, bool zero) {
        void *p = vm_own_alloc(root, size, zero);
        if (!p) return nullptr;
        if (!table_insert(root, p, size)) {
            vm_own_free(root, p, size);
            return nullptr;
        }
        if (!vm_sandbox_add(root, p, size, true)) {
            u32 slot = 0;
            if (find(p, &slot)) table_remove_at(table(), slot);
            vm_own_free(root, p, size);
            return nullptr;
        }
        return p;
    }
    // True with the entry's slot when the address is a program block.
    bool find(const void *p, u32 *slot) const {
        const VmBlockTable &t = table();
        if (!t.capacity || !p) return false;
        *slot = table_find(t, u64(p));
        return t.slots[*slot].addr != 0;
    }
    void release_at(u32 slot) {
        VmBlockTable &t = table();
        void *p = reinterpret_cast<void *>(t.slots[slot].addr);
        u64 size = t.slots[slot].size;
        table_remove_at(t, slot);
        vm_sandbox_remove(root, p);
        vm_own_free(root, p, size);
    }
};

u64 heap_usable(void *p) {
#ifdef _WIN32
    return _msize(p);
#else
    return malloc_usable_size(p);
#endif
}

// Worker clones would share the counters, so every change is atomic.
void count(i64 *counter, i64 delta) {
    if (counter) __atomic_fetch_add(counter, delta, __ATOMIC_SEQ_CST);
}

// No host gives one block of more: asking for one is answered as a host that has no memory
// would answer, the same on every host however it promises memory.
constexpr u64 kBlockBytesMax = u64(1) << 40;

}  // namespace

void *vm_own_alloc(Vm *vm, u64 size, bool zero) {
    if (size > kBlockBytesMax) return nullptr;
    void *p;
    if (has_host(vm)) p = host_get(vm, size, zero);
    else p = zero ? std::calloc(1, size ? size : 1) : std::malloc(size ? size : 1);
    if (p && zero && has_host(vm) && !vm->alloc_zeroed_fn) std::memset(p, 0, size);
    return p;
}

void *vm_own_resize(Vm *vm, void *block, u64 old_size, u64 size) {
    if (size > kBlockBytesMax) return nullptr;
    if (!has_host(vm)) return std::realloc(block, size ? size : 1);
    void *p = host_get(vm, size);
    if (!p) return nullptr;
    if (block) {
        std::memcpy(p, block, old_size < size ? old_size : size);
        host_put(vm, block, old_size);
    }
    return p;
}

void vm_own_free(Vm *vm, void *block, u64 size) {
    if (!block) return;
    if (has_host(vm)) host_put(vm, block, size);
    else std::free(block);
}

void *vm_alloc(Vm *vm, u64 size, bool zero) { return Blocks(vm).alloc(size, zero); }

void *vm_resize(Vm *vm, void *block, u64 size) {
    Blocks b(vm);
    if (!block) return b.alloc(size, false);
    u32 slot;
    if (!b.find(block, &slot)) return nullptr;
    u64 old = b.table().slots[slot].size;
    void *p = b.alloc(size, false);
    if (!p) return nullptr;
    std::memcpy(p, block, old < size ? old : size);
    // The insert may have moved the entry.
    b.find(block, &slot);
    b.release_at(slot);
    return p;
}

void vm_dealloc(Vm *vm, void *block) {
    Blocks b(vm);
    u32 slot;
    if (b.find(block, &slot)) b.release_at(slot);
}

bool vm_program_block(const Vm *vm, const void *block, u64 *size) {
    Blocks b(vm);
    u32 slot;
    if (!b.find(block, &slot)) return false;
    if (size) *size = b.table().slots[slot].size;
    return true;
}

u64 vm_block_bytes(const Vm *vm, void *block) {
    u64 size = 0;
    if (!vm_program_block(vm, block, &size)) return 0;
    return has_host(vm) ? size : heap_usable(block);
}

bool vm_release_program_block(Vm *vm, void *block) {
    Blocks b(vm);
    u32 slot;
    if (!b.find(block, &slot)) return false;
    if (vm->memory_limit && has_host(vm)) vm->memory_used -= i64(b.table().slots[slot].size);
    b.release_at(slot);
    return true;
}

void vm_release_blocks(Vm *vm) {
    VmBlockTable &t = vm->blocks;
    for (u32 i = 0; i < t.capacity; i++)
        if (t.slots[i].addr) vm_own_free(vm, reinterpret_cast<void *>(t.slots[i].addr), t.slots[i].size);
    if (t.slots) vm_own_free(vm, t.slots, u64(t.capacity) * sizeof(VmBlockEntry));
    t = VmBlockTable{};
}

bool vm_mem_take(Vm *vm, void *block, SrcPos pos) {
    if (!block || !vm->memory_limit) return true;
    vm->memory_used += i64(vm_block_bytes(vm, block));
    if (vm->memory_used + vm->frame_bytes <= vm->memory_limit) return true;
    vm_set_trap(vm, "memory limit exceeded", pos, VM_TRAP_MEMORY);
    return false;
}

bool vm_string_release(Vm *vm, u64 *value) {
    if (!value) return true;
    if (i64(value[2]) > 0) {
        if (value[0] && !vm_release_program_block(vm, reinterpret_cast<void *>(value[0]))) return false;
        count(vm->live_allocs, -1);
    }
    value[0] = value[1] = value[2] = 0;
    return true;
}

void vm_set_trap(Vm *vm, const char *message, SrcPos pos, u32 kind) {
    const char *path = vm->program ? vesk_src_path(vm->program->paths, pos.path_id) : nullptr;
    int n = std::snprintf(vm->trap_buf, sizeof vm->trap_buf, "trap: %s at %s:%u:%u\n", message,
                          path ? path : "?", pos.line, pos.col);
    // A path too long for the buffer still leaves a whole line.
    if (n < 0 || size_t(n) >= sizeof vm->trap_buf) vm->trap_buf[sizeof vm->trap_buf - 2] = '\n';
    vm->error = vm->trap_buf;
    vm->trapped = 1;
    vm->trap_kind = kind;
}

void vm_set_oom_trap(Vm *vm) {
    vm->error = "trap: out of memory\n";
    vm->trapped = 1;
    vm->trap_kind = VM_TRAP_MEMORY;
}

void vm_set_error(Vm *vm, const char *text) {
    vm->error = text;
    vm->trapped = 0;
}

void *vesk_vm_alloc(Vm *vm, u64 size) { return vm_alloc(vm, size, false); }

void vesk_vm_mem_take(Vm *vm, void *block) { vm_mem_take(vm, block, SrcPos{}); }

void vesk_vm_count_alloc(Vm *vm, i64 delta) {
    count(vm->live_allocs, delta);
    if (delta > 0) count(vm->total_allocs, delta);
}

void vesk_vm_string_drop(Vm *vm, void *string_value) {
    // A value the host hands back is cleared and counted whatever its text, which is freed
    // only when the machine holds it.
    u64 *value = static_cast<u64 *>(string_value);
    if (value && !vm_string_release(vm, value)) {
        count(vm->live_allocs, -1);
        value[0] = value[1] = value[2] = 0;
    }
}

u32 vesk_vm_live_blocks(const Vm *vm) { return Blocks(vm).table().count; }
