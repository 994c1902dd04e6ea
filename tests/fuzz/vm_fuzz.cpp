// Feeds arbitrary bytes to the "tac-full 1" reader, and whatever reads to the verifier; a
// program the verifier passes runs in the virtual machine with fuel 10000 on a host allocator
// with a cap. Programs that reach memory through addresses they compute (loads and stores,
// string and vector operands, atomics, results returned by address) are only read: the VM
// uses such addresses as a native program would. Every outcome is fine except a crash, a
// hang or a leak.
#include <cstdio>
#include <cstdlib>

#include "tac/verify.h"
#include "tac_read.h"
#include "vm/vm.h"

namespace {

struct Cap {
    u64 bytes = 0;
};

void *capped_alloc(void *user, u64 size) {
    auto *cap = static_cast<Cap *>(user);
    if (size > (1u << 20) || cap->bytes + size > (16u << 20)) return nullptr;
    void *p = std::malloc(size);
    if (p) cap->bytes += size;
    return p;
}

void capped_free(void *user, void *block, u64 size) {
    static_cast<Cap *>(user)->bytes -= size;
    std::free(block);
}

bool through_addresses(const TacModule *m) {
    for (u32 f = 0; f < m->fns_count; f++) {
        const TacFn &fn = m->fns[f];
        if (fn.ret == RT_STRING || fn.ret == RT_OPTIONAL || fn.ret == RT_FALLIBLE) return true;
        for (u32 b = 0; b < fn.block_count; b++)
            for (u32 k = 0; k < fn.blocks[b].count; k++) {
                switch (fn.blocks[b].ins[k].op) {
                case TAC_LOAD_FIELD: case TAC_STORE_FIELD: case TAC_LOAD_PTR: case TAC_STORE_PTR:
                case TAC_STRING_COPY: case TAC_STRING_DROP: case TAC_STRING_CONCAT: case TAC_STRING_APPEND:
                case TAC_STRING_EQ: case TAC_VEC: case TAC_VEC_GET: case TAC_LOAD_VOLATILE: case TAC_STORE_VOLATILE:
                case TAC_MOVE_BYTES: case TAC_FILL_BYTES: case TAC_ATOMIC_LOAD: case TAC_ATOMIC_STORE:
                case TAC_ATOMIC_ADD: case TAC_ATOMIC_CAS: case TAC_STRING_BUILD:
                    return true;
                default: break;
                }
            }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8 *data, size_t size) {
    Arena *arena = vesk_arena_create(0);
    if (!arena) return 0;
    TacModule *m = nullptr;
    TacReadError err{};
    if (tac_read_full(arena, reinterpret_cast<const char *>(data), size, &m, &err) && m &&
        tac_verify(m, TAC_VERIFY_BASIC, nullptr, nullptr) == 0 && !through_addresses(m)) {
        Cap cap;
        VmOptions o{};
        o.alloc_fn = capped_alloc;
        o.free_fn = capped_free;
        o.alloc_user = &cap;
        o.fuel = 10000;
        if (Vm *vm = vesk_vm_create(m, &o)) {
            vesk_vm_main(vm);
            vesk_vm_destroy(vm);
        }
        if (cap.bytes) std::abort();
    }
    vesk_arena_destroy(arena);
    return 0;
}
