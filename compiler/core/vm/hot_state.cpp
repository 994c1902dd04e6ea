// The hot state of a Vm: which functions belong to which component, the live instances of
// every component (made by the VM itself, with room for their vars to grow), the blocks and
// arrays a reload replaced, and the poll that asks the driver for a new build.
#include <cstdio>
#include <cstring>

#include "front/src_paths.h"
#include "vm/frames.h"
#include "vm/hot.h"
#include "vm/memory.h"

namespace {

// Rounds up to a multiple of 8, so 65 gives 72. Values near the top of the range are pinned to
// 0xFFFFFFF8, since rounding 0xFFFFFFF9 up would reach 2^32 and the cast would turn it into 0.
u32 round8(u64 n) { return n > 0xFFFFFFF0u ? 0xFFFFFFF8u : u32((n + 7) & ~u64(7)); }

// True for a name that starts with two underscores or has a '$' anywhere; say_reloaded only counts
// such functions and does not name them.
bool generated_name(const TacFn &fn) {
    if (!fn.name) return false;
    if (fn.name_len > 1 && fn.name[0] == '_' && fn.name[1] == '_') return true;
    return std::memchr(fn.name, '$', fn.name_len) != nullptr;
}

// vm_own_free wants the size the block was allocated with. vm_hot_create allocates at least one
// element even for an empty program, so a count of 0 is freed as 1.
template <typename T>
void free_array(Vm *vm, T *p, u64 count) {
    vm_own_free(vm, p, (count ? count : 1) * sizeof(T));
}

// A trap when any frame runs a component's code: a reload would replace the code it returns to.
bool inside_component(Vm *vm, VmHotState *hot) {
    // Walks from the top frame down, so the trap names the innermost component frame.
    for (u32 i = vm->depth; i-- > 0;) {
        const VmFrame *f = vm->frames[i];
        u32 fn = f->pf ? f->pf->index : kTacNoIndex;
        // An owner is the component's index plus one, so 0 means a function outside components.
        // The bound is tested first because the index may lie past the table.
        if (fn >= hot->table_count || !hot->owner[fn]) continue;
        SrcPos pos = vesk_vm_frame_loc(vm, f);
        const char *path = vesk_src_path(vm->program->paths, pos.path_id);
        int n = std::snprintf(vm->trap_buf, sizeof vm->trap_buf,
                              "trap: hot.poll() called inside a component's code (it would return into replaced code) at %s:%u:%u\n",
                              path ? path : "?", pos.line, pos.col);
        // snprintf returns the length it wanted to write. When that did not fit, the cut message
        // has lost its newline, which is put back just before the terminator.
        if (n < 0 || size_t(n) >= sizeof vm->trap_buf) vm->trap_buf[sizeof vm->trap_buf - 2] = '\n';
        vm->error = vm->trap_buf;
        vm->trapped = 1;
        vm->trap_kind = VM_TRAP_PLAIN;
        return true;
    }
    return false;
}

// Also takes a half-built pair: vm_hot_poll zeroes it first, so tables that were not reached are
// still empty. The two mark arrays are sized by the new program's counts, so q must still be
// readable.
void pair_free(HotPair *pair) {
    Vm *vm = pair->vm;
    fn_index_free(vm, &pair->old_ix);
    fn_index_free(vm, &pair->new_ix);
    hot_relocs_free(vm, &pair->p_relocs);
    hot_relocs_free(vm, &pair->q_relocs);
    free_array(vm, pair->changed_comps, pair->q->comp_count);
    free_array(vm, pair->changed_fns, pair->q->fns_count);
}

void say_reloaded(const HotPair &pair) {
    const TacModule *q = pair.q;
    // Output the program has already written to stdout goes out before this line on stderr.
    std::fflush(stdout);
    std::fputs("hot: reloaded", stderr);
    for (u32 c = 0; c < q->comp_count; c++)
        if (pair.changed_comps[c]) std::fprintf(stderr, " %.*s", int(q->comps[c].name_len), q->comps[c].name);
    u32 printed = 0, generated = 0;
    for (u32 j = 0; j < q->fns_count; j++) {
        if (!pair.changed_fns[j]) continue;
        if (generated_name(q->fns[j])) {
            generated++;
            continue;
        }
        char label[300];
        std::fprintf(stderr, " fn %s", fn_label(q, &q->fns[j], label));
        printed++;
    }
    // Generated functions are mentioned only when no other function was printed: three of them
    // alone give " 3 generated fns", but next to one named function they are left out.
    if (!printed && generated) std::fprintf(stderr, " %u generated fn%s", generated, generated > 1 ? "s" : "");
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

}  // namespace

// Fills count slots, which may be more than the module has functions; the slots past its end get
// owner 0 and role 0.
void index_fns_into(const TacModule *m, u32 *owner, u8 *role, u32 count) {
    for (u32 i = 0; i < count; i++) {
        i32 c = i < m->fns_count ? comp_of_fn(m, &m->fns[i]) : -1;
        owner[i] = u32(c + 1);
        role[i] = 0;
    }
    // Role 1 marks the function a component names as its alloc. This needs a pass of its own after
    // the loop above, which clears the roles.
    for (u32 c = 0; c < m->comp_count; c++)
        if (m->comps[c].alloc >= 0 && u32(m->comps[c].alloc) < count) role[m->comps[c].alloc] = 1;
}

VmHotState *vm_hot_create(Vm *vm, HotDriver *driver) {
    const TacModule *m = vm->program;
    auto *hot = static_cast<VmHotState *>(vm_own_alloc(vm, sizeof(VmHotState), true));
    if (!hot) return nullptr;
    hot->driver = driver;
    // The counts are set before the arrays are allocated because vm_hot_destroy, which also cleans
    // up after a failure here, computes the sizes to free from them.
    hot->comp_count = m->comp_count;
    hot->table_count = m->fns_count;
    hot->instances = static_cast<HotInstanceList *>(vm_own_alloc(vm, u64(m->comp_count ? m->comp_count : 1) * sizeof(HotInstanceList), true));
    hot->owner = static_cast<u32 *>(vm_own_alloc(vm, u64(m->fns_count ? m->fns_count : 1) * 4, true));
    hot->role = static_cast<u8 *>(vm_own_alloc(vm, m->fns_count ? m->fns_count : 1, true));
    if (!hot->instances || !hot->owner || !hot->role) {
        vm_hot_destroy(vm, hot);
        return nullptr;
    }
    index_fns_into(m, hot->owner, hot->role, hot->table_count);
    return hot;
}

void vm_hot_destroy(Vm *vm, VmHotState *hot) {
    if (!hot) return;
    // Frees the lists, not the instances they point to. The test of instances covers a state whose
    // creation failed halfway.
    for (u32 c = 0; hot->instances && c < hot->comp_count; c++)
        free_array(vm, hot->instances[c].entries, hot->instances[c].capacity);
    free_array(vm, hot->instances, hot->comp_count);
    free_array(vm, hot->owner, hot->table_count);
    free_array(vm, hot->role, hot->table_count);
    if (hot->retired) free_array(vm, hot->retired, hot->retired_count);
    for (u32 i = 0; i < hot->kept_count; i++) vm_own_free(vm, hot->kept[i].block, hot->kept[i].size);
    free_array(vm, hot->kept, hot->kept_capacity);
    const HotOwned &o = hot->owned;
    if (o.fns) free_array(vm, o.fns, o.fns_cap);
    if (o.strings) free_array(vm, o.strings, o.string_cap);
    if (o.string_lens) free_array(vm, o.string_lens, o.string_cap);
    if (o.str_relocs) free_array(vm, o.str_relocs, o.str_reloc_cap);
    if (o.cabi_sigs) free_array(vm, o.cabi_sigs, o.cabi_sig_cap);
    if (o.globals) free_array(vm, o.globals, o.global_cap);
    if (o.comps) free_array(vm, o.comps, o.comp_cap);
    if (o.stems) free_array(vm, o.stems, o.stem_cap);
    if (o.stem_lens) free_array(vm, o.stem_lens, o.stem_cap);
    if (o.stem_paths) free_array(vm, o.stem_paths, o.stem_cap);
    // The program is its own again, as it was built: its arrays were never written.
    if (hot->merged) *vm->program = hot->original;
    // Goes last, since the saved program copied back above and the pointers freed before it are
    // all read from this block.
    vm_own_free(vm, hot, sizeof(VmHotState));
}

// Spare bytes given to an instance beyond its component's size. A driver's slack wins, rounded up
// (100 gives 104); otherwise the room equals the present vars, at least 64. Size 200 with vars at
// 40 gives 160, and size 80 with vars at 40 gives 64.
u32 vm_hot_extra(u32 slack, u32 size, u32 vars_offset) {
    if (slack) return round8(slack);
    u32 d = size > vars_offset ? size - vars_offset : 0;
    return d < 64 ? 64 : round8(d);
}

bool vm_hot_answers(const Vm *vm, u32 fn) {
    const VmHotState *hot = vm->hot;
    return hot && fn < hot->table_count && hot->role[fn] == 1;
}

// True means the call was answered here, even when memory ran out: the error is then set and *out
// stays 0. False leaves the call to the caller.
bool vm_hot_alloc(Vm *vm, u32 fn, u64 *out) {
    VmHotState *hot = vm->hot;
    if (!vm_hot_answers(vm, fn)) return false;
    *out = 0;
    // An owner of 0 wraps to the largest u32 and fails the test below.
    u32 c = hot->owner[fn] - 1;
    if (c >= hot->comp_count || c >= vm->program->comp_count) return false;
    const TacComp &comp = vm->program->comps[c];
    // Summed in 64 bits so that a total past the u32 kept in the instance's record is caught, not
    // wrapped.
    u64 bytes = u64(comp.size) + vm_hot_extra(hot->driver->slack, comp.size, comp.vars_offset);
    if (bytes > 0xFFFFFFFFu) {
        vm_set_error(vm, "out of memory");
        return true;
    }
    void *p = vm_alloc(vm, bytes, true);
    if (!p) {
        vm_set_error(vm, "out of memory");
        return true;
    }
    vesk_vm_count_alloc(vm, 1);
    HotInstanceList &list = hot->instances[c];
    if (list.count == list.capacity) {
        u32 capacity = list.capacity ? list.capacity * 2 : 8;
        auto *grown = static_cast<HotInstance *>(
            vm_own_resize(vm, list.entries, u64(list.capacity) * sizeof(HotInstance), u64(capacity) * sizeof(HotInstance)));
        if (!grown || capacity < list.capacity) {
            // The instance could not be listed, so it is released and its count taken back; an
            // unlisted one would escape hot_refused's size check.
            vm_release_program_block(vm, p);
            vesk_vm_count_alloc(vm, -1);
            vm_set_error(vm, "out of memory");
            return true;
        }
        list.entries = grown;
        list.capacity = capacity;
    }
    // The recorded size includes the spare room. An instance of 200 + 160 bytes lets hot_refused
    // accept a new layout of up to 360.
    list.entries[list.count++] = HotInstance{static_cast<u8 *>(p), u32(bytes)};
    *out = u64(reinterpret_cast<uintptr_t>(p));
    vm_mem_take(vm, p, SrcPos{});
    return true;
}

// Compares the address only and never reads the block. Watch slots are cleared in place, so the
// others keep their indexes, while the instance list closes the gap and keeps its order.
void vm_hot_forget(Vm *vm, u64 block) {
    VmHotState *hot = vm->hot;
    for (u32 i = 0; i < hot->watch_count; i++)
        if (u64(reinterpret_cast<uintptr_t>(hot->watch[i])) == block) hot->watch[i] = nullptr;
    for (u32 c = 0; c < hot->comp_count; c++) {
        HotInstanceList &list = hot->instances[c];
        for (u32 i = 0; i < list.count; i++) {
            if (u64(reinterpret_cast<uintptr_t>(list.entries[i].ptr)) != block) continue;
            std::memmove(&list.entries[i], &list.entries[i + 1], u64(list.count - i - 1) * sizeof(HotInstance));
            list.count--;
            return;
        }
    }
}

// Reserves space ahead so that vm_hot_keep itself never allocates or fails. With 14 of 16 slots
// used, asking for 5 more needs 19 and doubles the capacity to 32.
bool vm_hot_keep_room(Vm *vm, u32 more) {
    VmHotState *hot = vm->hot;
    u64 need = u64(hot->kept_count) + more;
    if (need <= hot->kept_capacity) return true;
    u64 capacity = hot->kept_capacity ? hot->kept_capacity : 16;
    while (capacity < need) capacity *= 2;
    if (capacity > 0xFFFFFFFFu) return false;
    auto *grown = static_cast<HotKept *>(
        vm_own_resize(vm, hot->kept, u64(hot->kept_capacity) * sizeof(HotKept), capacity * sizeof(HotKept)));
    if (!grown) return false;
    hot->kept = grown;
    hot->kept_capacity = u32(capacity);
    return true;
}

// Expects room reserved by vm_hot_keep_room; a null block is not recorded. Kept blocks are freed
// in vm_hot_destroy, with the size given here.
void vm_hot_keep(Vm *vm, void *block, u64 size) {
    VmHotState *hot = vm->hot;
    if (block && hot->kept_count < hot->kept_capacity) hot->kept[hot->kept_count++] = HotKept{block, size};
}

// True only when new code was put in place. False covers no new build, a refusal, no difference
// and a failure alike, and also the trap set by inside_component, which the caller has to look for
// in the Vm.
bool vm_hot_poll(Vm *vm) {
    VmHotState *hot = vm->hot;
    if (!hot || !hot->driver || !hot->driver->rebuild) return false;
    if (inside_component(vm, hot)) return false;
    TacModule *q = hot->driver->rebuild(hot->driver->user);
    if (!q) return false;
    HotPair pair{};
    pair.vm = vm;
    pair.p = vm->program;
    pair.q = q;
    pair.changed_comps = static_cast<u8 *>(vm_own_alloc(vm, q->comp_count ? q->comp_count : 1, true));
    pair.changed_fns = static_cast<u8 *>(vm_own_alloc(vm, q->fns_count ? q->fns_count : 1, true));
    bool ready = pair.changed_comps && pair.changed_fns && fn_index_build(vm, &pair.old_ix, pair.p, hot) &&
                 fn_index_build(vm, &pair.new_ix, q, nullptr) && hot_relocs_build(vm, &pair.p_relocs, pair.p) &&
                 hot_relocs_build(vm, &pair.q_relocs, q);
    if (!ready) hot_say("hot: the reload could not be applied (out of memory): the old code keeps running\n");
    // The order matters: hot_refused reads the indexes and marks, so it must not run on a pair
    // that is not ready.
    if (!ready || hot_refused(&pair)) {
        pair_free(&pair);
        return false;
    }
    // hot_refused has marked what differs. A build with no marks ends here without a message or a
    // new reload count.
    bool any = false;
    for (u32 c = 0; c < q->comp_count && !any; c++) any = pair.changed_comps[c];
    for (u32 j = 0; j < q->fns_count && !any; j++) any = pair.changed_fns[j];
    if (!any || hot_apply(&pair) != HOT_APPLIED) {
        pair_free(&pair);
        return false;
    }
    // Reads the marks, so it comes before pair_free.
    say_reloaded(pair);
    vm->reload_count++;
    if (hot->driver->applied) hot->driver->applied(hot->driver->user);
    pair_free(&pair);
    return true;
}
