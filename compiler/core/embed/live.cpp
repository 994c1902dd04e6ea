/*
 * Keeps the addresses of live objects, each with its kind, in one hash table that the whole
 * process shares behind a mutex. The exported functions take the lock; find and grow expect it
 * held. Lookups compare the address alone and never read through it, so a dangling pointer can be
 * asked about. Removal leaves a mark, which keeps later entries of the same probe run reachable.
 */
#include "embed/live.h"

#include <cstdlib>
#include <mutex>

namespace {

struct Slot {
    const void *object;  // null: free
    u8 kind;
    u8 gone;             // removed: a probe goes on past it
};

std::mutex g_lock;
Slot *g_slots;
u32 g_cap;     // a power of two
u32 g_used;    // slots holding an object or a removal mark

u32 hash_of(const void *p) {
    u64 a = u64(reinterpret_cast<uintptr_t>(p));
    a = (a ^ (a >> 33)) * 0xff51afd7ed558ccdull;
    return u32((a >> 33) ^ a);
}

Slot *find(const void *p) {
    if (!g_cap) return nullptr;
    for (u32 i = hash_of(p) & (g_cap - 1);; i = (i + 1) & (g_cap - 1)) {
        if (g_slots[i].object == p && !g_slots[i].gone) return &g_slots[i];
        if (!g_slots[i].object) return nullptr;
    }
}

// Rebuilds into a table twice the size without the removal marks, so g_used may drop; on failure
// the old table stays as it was.
bool grow() {
    u32 cap = g_cap ? g_cap * 2 : 64;
    auto *slots = static_cast<Slot *>(std::calloc(cap, sizeof(Slot)));
    if (!slots) return false;
    u32 used = 0;
    for (u32 k = 0; k < g_cap; k++) {
        if (!g_slots[k].object || g_slots[k].gone) continue;
        u32 i = hash_of(g_slots[k].object) & (cap - 1);
        while (slots[i].object) i = (i + 1) & (cap - 1);
        slots[i] = g_slots[k];
        used++;
    }
    std::free(g_slots);
    g_slots = slots;
    g_cap = cap;
    g_used = used;
    return true;
}

}  // namespace

bool ev_live_add(const void *object, u8 kind) {
    std::lock_guard<std::mutex> hold(g_lock);
    // At least half the slots stay empty, which ends every probe: with 64 slots and 32 used, 2 *
    // 33 > 64 doubles the table first.
    if (2 * (g_used + 1) > g_cap && !grow()) return false;
    u32 i = hash_of(object) & (g_cap - 1);
    while (g_slots[i].object && !g_slots[i].gone) i = (i + 1) & (g_cap - 1);
    if (!g_slots[i].object) g_used++;
    g_slots[i] = Slot{object, kind, 0};
    return true;
}

void ev_live_remove(const void *object) {
    std::lock_guard<std::mutex> hold(g_lock);
    if (Slot *s = find(object)) s->gone = 1;
}

VmContext *ev_live_context(const VmContext *c) {
    std::lock_guard<std::mutex> hold(g_lock);
    Slot *s = c ? find(c) : nullptr;
    return s && s->kind == EV_CONTEXT ? const_cast<VmContext *>(c) : nullptr;
}

VmInstance *ev_live_instance(const VmInstance *in) {
    std::lock_guard<std::mutex> hold(g_lock);
    Slot *s = in ? find(in) : nullptr;
    return s && s->kind == EV_INSTANCE ? const_cast<VmInstance *>(in) : nullptr;
}
