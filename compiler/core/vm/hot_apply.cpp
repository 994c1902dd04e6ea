// The merge of a new build into the running program. The running program keeps its slots:
// changed functions get the new bodies where they are (so call sites, function values and
// callbacks reach the new code), new functions and the new strings, signatures and modules are
// appended, components take the new descriptors, and live instances are brought to the new
// var layout with the values of the vars that kept their name and type, and with suspended
// coroutines that can go on where they stood. A function running at the poll finishes its
// call in its old code.
//
// Everything that can run out of memory is made first, while the running program, its
// descriptors and every instance are as they were: the new arrays of the program, the new
// prepared table and the records of the functions the merge will call, the var areas' copies
// and scratch blocks, the new storage of "$deps" globals. Only then is anything changed, and
// from there on nothing fails for want of memory but the program's own code.
#include <cstdio>
#include <cstring>

#include "front/ast.h"
#include "front/src_paths.h"
#include "vm/frames.h"
#include "vm/hot.h"
#include "vm/memory.h"

namespace {

bool same(const char *a, u32 an, const char *b, u32 bn) { return an == bn && (an == 0 || std::memcmp(a, b, an) == 0); }

bool deps_global(const TacGlobal &g) {
    return g.name && g.name_len > 5 && std::memcmp(g.name + g.name_len - 5, "$deps", 5) == 0;
}

u64 word_at(const u8 *p) {
    u64 v;
    std::memcpy(&v, p, 8);
    return v;
}
void put_word(u8 *p, u64 v) { std::memcpy(p, &v, 8); }
u64 addr(const void *p) { return u64(reinterpret_cast<uintptr_t>(p)); }

// count records from an array that may be absent when empty.
template <typename T>
void copy_n(T *to, const T *from, u64 count) {
    if (count) std::memcpy(to, from, count * sizeof(T));
}

// Values a frame holds in their word as they are: their bits mean the same in any frame.
bool plain_kind(u32 k) { return (k >= RT_BOOL && k <= RT_F64) || k == RT_ENUM || k == RT_COLOR; }

bool same_type(const TypeRef *a, const TypeRef *b) {
    for (u32 depth = 0; depth < 64; depth++) {
        if (!a || !b) return !a && !b;
        if (a->kind != b->kind) return false;
        switch (a->kind) {
        case TYPE_PRIM: return a->prim.prim == b->prim.prim;
        case TYPE_PTR:
            if (a->ptr.const_ != b->ptr.const_) return false;
            a = a->ptr.inner, b = b->ptr.inner;
            break;
        case TYPE_SLICE:
            if (a->slice.const_ != b->slice.const_) return false;
            a = a->slice.elem, b = b->slice.elem;
            break;
        case TYPE_ARRAY: a = a->array.elem, b = b->array.elem; break;
        case TYPE_OPTIONAL: a = a->optional.inner, b = b->optional.inner; break;
        case TYPE_NAMED: return same(a->named.name, a->named.name_len, b->named.name, b->named.name_len);
        default: return false;
        }
    }
    return false;
}

i32 var_named(const TacComp &c, const char *name, u32 len) {
    for (u32 i = 0; i < c.vars; i++)
        if (same(c.records[i].name, c.records[i].name_len, name, len)) return i32(i);
    return -1;
}

bool same_slot(const TacCompVar &a, const TacCompVar &b) {
    return a.type_hash == b.type_hash && a.size == b.size && a.frame_hash == b.frame_hash;
}

// The old var whose value new var n keeps, or -1.
i32 carried_from(const TacComp &was, const TacComp &now, u32 n) {
    i32 o = var_named(was, now.records[n].name, now.records[n].name_len);
    return o >= 0 && same_slot(was.records[o], now.records[n]) ? o : -1;
}

// Whether old var o keeps its value.
bool old_carried(const TacComp &was, const TacComp &now, u32 o) {
    i32 n = var_named(now, was.records[o].name, was.records[o].name_len);
    return n >= 0 && same_slot(was.records[o], now.records[n]);
}

// One component whose var layout changed, and what its instances need on the way.
struct VarMove {
    u32 old_comp;       // its index in the running program (and of its instance list)
    u32 new_comp;       // its index in the new build
    TacComp was;        // the running program's descriptor before the merge
    TacComp now;        // the new build's, with its functions and table global in running slots
    u32 count;          // live instances at the poll
    u8 **inst;          // their addresses; one released during the merge is cleared
    u32 area;           // bytes of one old var area (at least 1)
    u8 *saved;          // count old var areas, one after another
    u8 *carried;        // per instance and old var: its suspended coroutine goes on
    u8 *scratch_old;    // was.size bytes
    u8 *scratch_new;    // now.size bytes
    u8 *frame;          // the largest new frame of a var, for building continued ones
    u32 frame_size;
};

struct DepsSwap {
    u32 global;  // index in the running program
    u32 size;    // the new data size
    void *block; // its new storage (8 bytes for a size of 0)
};

struct Merge {
    HotPair *pair;
    Vm *vm;
    TacModule *p, *q;
    u32 old_count;          // functions of p
    u32 count;              // functions after the merge
    VarMove *moves;
    u32 move_count;
    i32 *global_map;        // per global of q
    DepsSwap *deps;
    u32 deps_count;
    u32 *fn_map;            // per function of q: its slot after the merge
    u8 *replaced;           // per slot: its body is the new build's
    u32 *running;           // pairs: slot of p running at the poll, slot of its copy
    u32 running_count;
    u32 *module_map;        // per module stem of q
    u32 new_stems;
    u32 *path_map;          // per path id of q
    u32 path_count;
    TacModule next;         // p as it will be
    VmPreparedFn *table;    // the prepared table for next
    VmPreparedFn *staged;   // per slot: a record prepared for next's body
    u32 *work;              // functions still to look at for the calls they make
    u32 *owner;
    u8 *role;
    u8 *retired;
    u8 **watch;             // every instance address the merge touches
    u32 watch_count;
};

template <typename T>
T *make(Vm *vm, u64 n) {
    return static_cast<T *>(vm_own_alloc(vm, (n ? n : 1) * sizeof(T), true));
}
template <typename T>
void drop(Vm *vm, T *&p, u64 n) {
    vm_own_free(vm, p, (n ? n : 1) * sizeof(T));
    p = nullptr;
}

void free_moves(Merge &g) {
    Vm *vm = g.vm;
    for (u32 i = 0; g.moves && i < g.move_count; i++) {
        VarMove &mv = g.moves[i];
        drop(vm, mv.inst, mv.count);
        drop(vm, mv.saved, u64(mv.count) * mv.area);
        drop(vm, mv.carried, u64(mv.count) * (mv.was.vars ? mv.was.vars : 1));
        drop(vm, mv.scratch_old, mv.was.size);
        drop(vm, mv.scratch_new, mv.now.size);
        drop(vm, mv.frame, mv.frame_size);
    }
    drop(vm, g.moves, g.move_count);
}

// Frees what the merge made for itself (and, when it did not happen, what it made for the
// program).
void free_merge(Merge &g, bool merged) {
    Vm *vm = g.vm;
    free_moves(g);
    drop(vm, g.global_map, g.q->global_count);
    if (!merged)
        for (u32 i = 0; i < g.deps_count; i++) vm_own_free(vm, g.deps[i].block, g.deps[i].size ? g.deps[i].size : 8);
    drop(vm, g.deps, g.q->global_count);
    drop(vm, g.fn_map, g.q->fns_count);
    drop(vm, g.replaced, g.count);
    drop(vm, g.running, 2 * u64(g.q->fns_count));
    drop(vm, g.module_map, g.q->module_stem_count);
    drop(vm, g.path_map, g.path_count);
    if (g.staged)
        for (u32 i = 0; i < g.count; i++) vm_release_record(vm, &g.staged[i]);
    drop(vm, g.staged, g.count);
    drop(vm, g.work, g.count);
    drop(vm, g.watch, g.watch_count);
    if (merged) return;
    TacModule &n = g.next;
    drop(vm, n.fns, g.count);
    drop(vm, n.strings, n.string_cap);
    drop(vm, n.string_lens, n.string_cap);
    drop(vm, n.str_relocs, n.str_reloc_cap);
    drop(vm, n.cabi_sigs, n.cabi_sig_cap);
    drop(vm, n.globals, n.global_cap);
    drop(vm, n.comps, n.comp_count);
    if (g.new_stems) {
        const char **stems = const_cast<const char **>(n.module_stems);
        drop(vm, stems, n.module_stem_count);
        drop(vm, n.module_stem_lens, n.module_stem_count);
        const char **paths = n.module_stem_paths;
        drop(vm, paths, n.module_stem_count);
    }
    if (g.table) vm_prepared_table_free(vm, g.table, g.count);
    drop(vm, g.owner, g.count);
    drop(vm, g.role, g.count);
    drop(vm, g.retired, g.count);
}

// ---------------------------------------------------------------------------------------------
// Preparing

bool plan_moves(Merge &g) {
    const TacModule *p = g.p, *q = g.q;
    VmHotState *hot = g.vm->hot;
    g.moves = make<VarMove>(g.vm, q->comp_count);
    if (!g.moves) return false;
    for (u32 w = 0; w < q->comp_count; w++) {
        i32 x = find_comp(p, q, w);
        if (x < 0 || p->comps[x].vars_hash == q->comps[w].vars_hash) continue;
        VarMove &mv = g.moves[g.move_count++];
        mv.old_comp = u32(x);
        mv.new_comp = w;
        mv.was = p->comps[x];
        mv.now = q->comps[w];
        const HotInstanceList &list = hot->instances[x];
        mv.count = list.count;
        mv.area = mv.was.size > mv.was.vars_offset ? mv.was.size - mv.was.vars_offset : 1;
        for (u32 n = 0; n < mv.now.vars; n++)
            if (mv.now.records[n].frame && mv.now.records[n].frame->size > mv.frame_size) mv.frame_size = mv.now.records[n].frame->size;
        mv.inst = make<u8 *>(g.vm, mv.count);
        mv.saved = make<u8>(g.vm, u64(mv.count) * mv.area);
        mv.carried = make<u8>(g.vm, u64(mv.count) * (mv.was.vars ? mv.was.vars : 1));
        mv.scratch_old = make<u8>(g.vm, mv.was.size);
        mv.scratch_new = make<u8>(g.vm, mv.now.size);
        mv.frame = make<u8>(g.vm, mv.frame_size);
        if (!mv.inst || !mv.saved || !mv.carried || !mv.scratch_old || !mv.scratch_new || !mv.frame) return false;
        g.watch_count += mv.count;
        for (u32 i = 0; i < mv.count; i++) {
            mv.inst[i] = list.entries[i].ptr;
            // Which suspended coroutines go on, decided on the frames as they are.
            for (u32 o = 0; o < mv.was.vars; o++) {
                const TacCompVar &ov = mv.was.records[o];
                if (old_carried(mv.was, mv.now, o) || !ov.frame) continue;
                i32 n = var_named(mv.now, ov.name, ov.name_len);
                if (n < 0 || !mv.now.records[n].frame) continue;
                u32 op, np;
                mv.carried[u64(i) * mv.was.vars + o] = carry_points(mv.inst[i] + ov.offset, ov.frame, mv.now.records[n].frame, &op, &np);
            }
        }
    }
    g.watch = make<u8 *>(g.vm, g.watch_count);
    if (!g.watch) return false;
    u32 at = 0;
    for (u32 i = 0; i < g.move_count; i++)
        for (u32 k = 0; k < g.moves[i].count; k++) g.watch[at++] = g.moves[i].inst[k];
    return true;
}

bool plan_globals(Merge &g) {
    const TacModule *p = g.p, *q = g.q;
    g.global_map = make<i32>(g.vm, q->global_count);
    g.deps = make<DepsSwap>(g.vm, q->global_count);
    if (!g.global_map || !g.deps) return false;
    for (u32 i = 0; i < q->global_count; i++) {
        i32 o = find_global(p, q, i);
        g.global_map[i] = o;
        if (o < 0 || !deps_global(q->globals[i]) || p->globals[o].data_size == q->globals[i].data_size) continue;
        u32 size = q->globals[i].data_size;
        void *block = vm_own_alloc(g.vm, size ? size : 8, true);
        if (!block) return false;
        g.deps[g.deps_count++] = DepsSwap{u32(o), size, block};
    }
    return true;
}

// Function map, the copies of running functions, and which slots take new bodies.
bool plan_functions(Merge &g) {
    const TacModule *q = g.q;
    const HotPair &pair = *g.pair;
    g.fn_map = make<u32>(g.vm, q->fns_count);
    g.running = make<u32>(g.vm, 2 * u64(q->fns_count));
    if (!g.fn_map || !g.running) return false;
    u32 appended = 0;
    for (u32 j = 0; j < q->fns_count; j++) {
        i32 s = fn_index_find(&pair.old_ix, pair.new_ix.keys[j]);
        g.fn_map[j] = s >= 0 ? u32(s) : g.old_count + appended++;
    }
    for (u32 j = 0; j < q->fns_count; j++) {
        u32 s = g.fn_map[j];
        if (!pair.changed_fns[j] || s >= g.old_count || !vesk_vm_fn_running(g.vm, s)) continue;
        g.running[2 * g.running_count] = s;
        g.running[2 * g.running_count + 1] = g.old_count + appended + g.running_count;
        g.running_count++;
    }
    u64 count = u64(g.old_count) + appended + g.running_count;
    if (count > 0x7FFFFFFFu) return false;
    g.count = u32(count);
    g.replaced = make<u8>(g.vm, g.count);
    if (!g.replaced) return false;
    for (u32 j = 0; j < q->fns_count; j++) {
        i32 c = comp_of_fn(q, &q->fns[j]);
        if ((c >= 0 && pair.changed_comps[c]) || pair.changed_fns[j] || g.fn_map[j] >= g.old_count) g.replaced[g.fn_map[j]] = 1;
    }
    return true;
}

bool plan_modules(Merge &g) {
    const TacModule *p = g.p, *q = g.q;
    g.module_map = make<u32>(g.vm, q->module_stem_count);
    if (!g.module_map) return false;
    if (!p->module_stem_paths || !q->module_stem_paths) return true;
    for (u32 i = 1; i < q->module_stem_count; i++) {
        const char *want = q->module_stem_paths[i] ? q->module_stem_paths[i] : "";
        u32 found = 0;
        for (u32 j = 1; j < p->module_stem_count && !found; j++)
            if (p->module_stem_paths[j] && std::strcmp(p->module_stem_paths[j], want) == 0) found = j;
        g.module_map[i] = found ? found : p->module_stem_count + g.new_stems++;
    }
    return true;
}

// Positions of the new bodies name their files by the running program's path ids.
bool plan_paths(Merge &g) {
    const SrcPaths *from = g.q->paths;
    g.path_count = from ? from->count + 1 : 1;
    g.path_map = make<u32>(g.vm, g.path_count);
    if (!g.path_map) return false;
    auto *to = const_cast<SrcPaths *>(g.p->paths);
    for (u32 id = 1; from && id < g.path_count; id++) g.path_map[id] = to ? vesk_src_path_id(to, vesk_src_path(from, id)) : 0;
    return true;
}

// The running program's arrays as they will be, each a new block of the VM's.
bool plan_program(Merge &g) {
    Vm *vm = g.vm;
    const TacModule *p = g.p, *q = g.q;
    TacModule &n = g.next;
    u64 strings = u64(p->string_count) + q->string_count, relocs = u64(p->str_reloc_count) + q->str_reloc_count;
    u64 sigs = u64(p->cabi_sig_count) + q->cabi_sig_count;
    if (strings > 0x7FFFFFFFu || relocs > 0x7FFFFFFFu || sigs > 0x7FFFFFFFu) return false;
    n = *p;
    n.fns = make<TacFn>(vm, g.count);
    n.fns_count = n.fns_cap = g.count;
    n.strings = make<char *>(vm, strings);
    n.string_lens = make<u32>(vm, strings);
    n.string_count = n.string_cap = u32(strings);
    n.str_relocs = make<TacStrReloc>(vm, relocs);
    n.str_reloc_count = n.str_reloc_cap = u32(relocs);
    n.cabi_sigs = make<CabiSig *>(vm, sigs);
    n.cabi_sig_count = n.cabi_sig_cap = u32(sigs);
    n.globals = make<TacGlobal>(vm, p->global_count);
    n.global_cap = p->global_count;
    n.comps = make<TacComp>(vm, p->comp_count);
    bool stems_ok = true;
    if (g.new_stems) {
        u32 stems = p->module_stem_count + g.new_stems;
        n.module_stems = make<const char *>(vm, stems);
        n.module_stem_lens = make<u32>(vm, stems);
        n.module_stem_paths = make<const char *>(vm, stems);
        n.module_stem_count = stems;
        stems_ok = n.module_stems && n.module_stem_lens && n.module_stem_paths;
    }
    return stems_ok && n.fns && n.strings && n.string_lens && n.str_relocs && n.cabi_sigs && n.globals && n.comps;
}

// Whether slot s of the merged program will run a body of the new build.
bool new_body(const Merge &g, u32 s) { return s < g.count && g.replaced[s]; }

// The merged program's slot of a function index of q (an index outside q stays as it is).
u32 slot_of(const Merge &g, i64 fn) { return fn >= 0 && u64(fn) < g.q->fns_count ? g.fn_map[fn] : u32(fn); }

void rewrite_body(Merge &g, TacFn &fn, u32 string_base, u32 sig_base) {
    for (u32 b = 0; b < fn.block_count; b++) {
        TacBasicBlock &bl = fn.blocks[b];
        for (u32 k = 0; k < bl.count; k++) {
            TacIns &in = bl.ins[k];
            const TacOpInfo *info = tac_op_info(in.op);
            if (in.pos.path_id < g.path_count) in.pos.path_id = g.path_map[in.pos.path_id];
            if (!info) continue;
            auto map = [&](TacOperand &o, u8 role) {
                if (o.kind != TAC_IMM) return;
                if (role == TAC_IMM_STRING && o.value >= 0) o.value += string_base;
                else if (role == TAC_IMM_FN && o.value >= 0 && u64(o.value) < g.q->fns_count) o.value = g.fn_map[o.value];
                else if (role == TAC_IMM_GLOBAL && o.value >= 0 && u64(o.value) < g.q->global_count && g.global_map[o.value] >= 0)
                    o.value = g.global_map[o.value];
                else if (role == TAC_IMM_CONV && o.value > 0) o.value += sig_base;
            };
            map(in.a, info->a_imm);
            map(in.b, info->b_imm);
        }
    }
}

// Fills the new arrays: p's own entries, then q's, with q's indices in running terms. The new
// bodies are rewritten in place (the build is the driver's, and stays for the rest of the run).
void fill_program(Merge &g) {
    const TacModule *p = g.p;
    TacModule *q = g.q;
    TacModule &n = g.next;
    u32 string_base = p->string_count, sig_base = p->cabi_sig_count;
    copy_n(n.fns, p->fns, g.old_count);
    for (u32 j = 0; j < q->fns_count; j++) {
        u32 s = g.fn_map[j];
        if (!new_body(g, s)) continue;
        TacFn fn = q->fns[j];
        rewrite_body(g, q->fns[j], string_base, sig_base);
        fn.blocks = q->fns[j].blocks;
        if (fn.module < q->module_stem_count) fn.module = g.module_map[fn.module];
        if (fn.variant) fn.variant = slot_of(g, i64(fn.variant) - 1) + 1;
        if (fn.base) fn.base = slot_of(g, i64(fn.base) - 1) + 1;
        n.fns[s] = fn;
    }
    for (u32 r = 0; r < g.running_count; r++) n.fns[g.running[2 * r + 1]] = p->fns[g.running[2 * r]];
    for (u32 i = 0; i < p->string_count; i++) {
        n.strings[i] = p->strings[i];
        n.string_lens[i] = tac_module_string_len(p, i);
    }
    for (u32 i = 0; i < q->string_count; i++) {
        n.strings[string_base + i] = q->strings[i];
        n.string_lens[string_base + i] = tac_module_string_len(q, i);
    }
    copy_n(n.str_relocs, p->str_relocs, p->str_reloc_count);
    u32 kept = p->str_reloc_count;
    for (u32 i = 0; i < q->str_reloc_count; i++) {
        TacStrReloc r = q->str_relocs[i];
        r.str += string_base;
        if (r.kind == TAC_RELOC_FN) {
            r.target = r.target < q->fns_count ? g.fn_map[r.target] : 0;
        } else {
            r.target += string_base;
            if (r.target >= n.string_count) continue;
        }
        n.str_relocs[kept++] = r;
    }
    n.str_reloc_count = kept;
    n.str_relocs_applied = 1;
    for (u32 i = 0; i < p->cabi_sig_count; i++) n.cabi_sigs[i] = p->cabi_sigs[i];
    for (u32 i = 0; i < q->cabi_sig_count; i++) n.cabi_sigs[sig_base + i] = q->cabi_sigs[i];
    copy_n(n.globals, p->globals, p->global_count);
    for (u32 i = 0; i < g.deps_count; i++) n.globals[g.deps[i].global].data_size = g.deps[i].size;
    copy_n(n.comps, p->comps, p->comp_count);
    for (u32 w = 0; w < q->comp_count; w++) {
        i32 x = find_comp(p, q, w);
        if (x < 0) continue;
        TacComp c = q->comps[w];
        for (i32 *f : {&c.alloc, &c.free, &c.vtable, &c.init_vars, &c.drop_fields, &c.init_props, &c.init_view, &c.on_mount,
                       &c.on_unmount})
            if (*f >= 0) *f = i32(slot_of(g, *f));
        if (c.vtable_global >= 0 && u32(c.vtable_global) < q->global_count) c.vtable_global = g.global_map[c.vtable_global];
        n.comps[x] = c;
    }
    for (u32 i = 0; i < g.move_count; i++) g.moves[i].now = n.comps[g.moves[i].old_comp];
    if (g.new_stems) {
        for (u32 i = 0; i < p->module_stem_count; i++) {
            n.module_stems[i] = p->module_stems ? p->module_stems[i] : "";
            n.module_stem_lens[i] = p->module_stem_lens ? p->module_stem_lens[i] : 0;
            n.module_stem_paths[i] = p->module_stem_paths ? p->module_stem_paths[i] : "";
        }
        for (u32 i = 1; i < q->module_stem_count; i++) {
            u32 to = g.module_map[i];
            if (to < p->module_stem_count) continue;
            n.module_stems[to] = q->module_stems ? q->module_stems[i] : "";
            n.module_stem_lens[to] = q->module_stem_lens ? q->module_stem_lens[i] : 0;
            n.module_stem_paths[to] = q->module_stem_paths[i] ? q->module_stem_paths[i] : "";
        }
    }
}

// Every changed component's dispatch table must take its refill whole.
bool tables_have_room(Merge &g) {
    for (u32 w = 0; w < g.q->comp_count; w++) {
        if (!g.pair->changed_comps[w]) continue;
        i32 x = find_comp(g.p, g.q, w);
        if (x < 0) continue;
        const TacComp &c = g.next.comps[x];
        if (c.vtable < 0 || c.vtable_global < 0 || u32(c.vtable_global) >= g.vm->global_count) continue;
        u32 size = g.next.globals[c.vtable_global].data_size;
        u64 need = u64(c.vt_filled_off > c.vt_reload_off ? c.vt_filled_off : c.vt_reload_off) + 8;
        if ((size ? size : 8) >= need) continue;
        hot_say("hot: %.*s's dispatch table has no room to be refilled: restart to apply\n", int(c.name_len), c.name);
        return false;
    }
    return true;
}

// Prepares the functions the merge will call and every function they call directly: a body
// of the new build in a record for the merged program, any other in the running table. The
// commit then only runs code.
bool prepare_calls(Merge &g) {
    Vm *vm = g.vm;
    // A program that does not grow keeps its table; one that grows gets the new one now.
    if (g.count > g.old_count) {
        g.table = vm_prepared_table_make(vm, g.count);
        if (!g.table) return false;
    }
    g.staged = make<VmPreparedFn>(vm, g.count);
    g.work = make<u32>(vm, g.count);
    if (!g.staged || !g.work) return false;
    u8 *queued = make<u8>(vm, g.count);
    if (!queued) return false;
    u32 top = 0;
    auto want = [&](i32 fn) {
        if (fn >= 0 && u32(fn) < g.count && !queued[fn] && g.next.fns[fn].block_count) {
            queued[fn] = 1;
            g.work[top++] = u32(fn);
        }
    };
    for (u32 i = 0; i < g.move_count; i++) {
        want(g.moves[i].now.init_vars);
        want(g.moves[i].now.drop_fields);
    }
    for (u32 w = 0; w < g.q->comp_count; w++) {
        if (!g.pair->changed_comps[w]) continue;
        i32 x = find_comp(g.p, g.q, w);
        if (x < 0) continue;
        const TacComp &c = g.next.comps[x];
        want(c.vtable);
        // The reload handler is what the refilled table will name: the component's method.
        for (u32 j = 0; j < g.q->fns_count; j++) {
            const TacFn &f = g.q->fns[j];
            if (f.name && f.name_len == c.name_len + 11 && std::memcmp(f.name, c.name, c.name_len) == 0 &&
                std::memcmp(f.name + c.name_len, "__on_reload", 11) == 0)
                want(i32(g.fn_map[j]));
        }
    }
    bool ok = true;
    TacModule *program = vm->program;
    VmPreparedFn *table = vm->prepared;
    while (ok && top) {
        u32 s = g.work[--top];
        const VmPreparedFn *record = nullptr;
        if (new_body(g, s)) {
            // Decoded against the merged program and its table, where it will run.
            vm->program = &g.next;
            if (g.table) vm->prepared = g.table;
            ok = vm_prepare_record(vm, &g.staged[s], s);
            vm->program = program;
            vm->prepared = table;
            record = &g.staged[s];
        } else {
            record = vm_prepare(vm, s);
            ok = record != nullptr;
            if (!ok) vm->error = nullptr;
        }
        for (u32 k = 0; ok && k < record->count; k++) {
            const TacIns &in = record->code[k];
            if (in.op == TAC_CALL && in.a.kind == TAC_IMM) want(i32(in.a.value));
        }
    }
    drop(vm, queued, g.count);
    // The old drop functions run before the merge, in the old code.
    for (u32 i = 0; ok && i < g.move_count; i++) {
        i32 f = g.moves[i].was.drop_fields;
        if (f >= 0 && u32(f) < g.old_count && g.p->fns[f].block_count && !vm_prepare(vm, u32(f))) {
            vm->error = nullptr;
            ok = false;
        }
    }
    return ok && vm_frames_reserve(vm, 16);
}

bool plan_state(Merge &g) {
    Vm *vm = g.vm;
    g.owner = make<u32>(vm, g.count);
    g.role = make<u8>(vm, g.count);
    g.retired = make<u8>(vm, g.count);
    if (!g.owner || !g.role || !g.retired) return false;
    // Room to keep what the merge replaces: the function array, the module arrays, the storage
    // of "$deps" globals.
    return vm_hot_keep_room(vm, 4 + 2 * g.deps_count);
}

// ---------------------------------------------------------------------------------------------
// Committing

// An instance released while the merge runs the program's code is not touched again.
bool alive(const Merge &g, const u8 *inst) {
    if (!inst) return false;
    for (u32 i = 0; i < g.watch_count; i++)
        if (g.watch[i] == inst) return true;
    return false;
}

void call1(Vm *vm, i32 fn, const void *arg) {
    u64 a = addr(arg);
    vesk_vm_call(vm, u32(fn), &a, 1);
}

// Phase one, in the old program: the vars that do not survive leave the instances and are
// dropped by the old code, and the var areas are copied out.
bool take_var_areas(Merge &g) {
    Vm *vm = g.vm;
    for (u32 m = 0; m < g.move_count && !vm->error; m++) {
        VarMove &mv = g.moves[m];
        const TacComp &was = mv.was, &now = mv.now;
        int cl = int(now.name_len);
        for (u32 o = 0; o < was.vars; o++) {
            const TacCompVar &ov = was.records[o];
            if (old_carried(was, now, o)) continue;
            i32 n = var_named(now, ov.name, ov.name_len);
            if (n < 0) hot_say("hot: %.*s.%.*s was dropped\n", cl, now.name, int(ov.name_len), ov.name);
            else if (!ov.frame_hash) hot_say("hot: %.*s.%.*s was retyped: its value was dropped\n", cl, now.name, int(ov.name_len), ov.name);
        }
        for (u32 i = 0; i < mv.count && !vm->error; i++) {
            u8 *inst = mv.inst[i];
            if (!alive(g, inst)) continue;
            std::memset(mv.scratch_old, 0, was.size);
            bool moved = false;
            for (u32 o = 0; o < was.vars; o++) {
                const TacCompVar &ov = was.records[o];
                if (old_carried(was, now, o)) continue;
                i32 n = var_named(now, ov.name, ov.name_len);
                if (ov.frame && n >= 0 && now.records[n].frame) {
                    u32 op = 0, np = 0;
                    if (mv.carried[u64(i) * was.vars + o] && carry_points(inst + ov.offset, ov.frame, now.records[n].frame, &op, &np)) {
                        const FramePoint &pt = ov.frame->map->points[op];
                        hot_say("hot: %.*s.%.*s continues at %.*s\n", cl, now.name, int(ov.name_len), ov.name, int(pt.name_len), pt.name);
                        continue;
                    }
                    mv.carried[u64(i) * was.vars + o] = 0;
                    if (ov.frame->off_state + 8 <= ov.size && word_at(inst + ov.offset + ov.frame->off_state) > 1)
                        hot_say("hot: %.*s.%.*s restarts (its coroutine changed)\n", cl, now.name, int(ov.name_len), ov.name);
                }
                std::memcpy(mv.scratch_old + ov.offset, inst + ov.offset, ov.size);
                std::memset(inst + ov.offset, 0, ov.size);
                moved = true;
            }
            if (moved && was.drop_fields >= 0) call1(vm, was.drop_fields, mv.scratch_old);
            if (alive(g, inst)) std::memcpy(mv.saved + u64(i) * mv.area, inst + was.vars_offset, was.size - was.vars_offset);
        }
    }
    return !vm->error;
}

// The merged program's arrays go in. The program's own arrays are left as the build made
// them (the Vm gives them back when it goes); the VM's earlier ones are freed, or kept where
// pointers may still reach them.
void install_program(Merge &g) {
    Vm *vm = g.vm;
    VmHotState *hot = vm->hot;
    TacModule *p = g.p;
    if (!hot->merged) {
        hot->original = *p;
        hot->merged = 1;
    }
    HotOwned &o = hot->owned;
    const TacModule &n = g.next;
    if (o.fns) vm_hot_keep(vm, o.fns, u64(o.fns_cap ? o.fns_cap : 1) * sizeof(TacFn));
    o.fns = n.fns;
    o.fns_cap = g.count;
    auto give = [&](auto *&owned, u32 &cap, auto *fresh, u32 count) {
        if (owned) vm_own_free(vm, owned, u64(cap ? cap : 1) * sizeof(*owned));
        owned = fresh;
        cap = count;
    };
    u32 string_cap = o.string_cap;
    give(o.strings, o.string_cap, n.strings, n.string_cap);
    give(o.string_lens, string_cap, n.string_lens, n.string_cap);
    give(o.str_relocs, o.str_reloc_cap, n.str_relocs, n.str_reloc_cap);
    give(o.cabi_sigs, o.cabi_sig_cap, n.cabi_sigs, n.cabi_sig_cap);
    give(o.globals, o.global_cap, n.globals, n.global_cap);
    give(o.comps, o.comp_cap, n.comps, n.comp_count);
    if (g.new_stems) {
        if (o.stems) {
            u64 bytes = u64(o.stem_cap ? o.stem_cap : 1);
            vm_hot_keep(vm, const_cast<char **>(o.stems), bytes * sizeof(char *));
            vm_hot_keep(vm, o.stem_lens, bytes * sizeof(u32));
            vm_hot_keep(vm, const_cast<char **>(o.stem_paths), bytes * sizeof(char *));
        }
        o.stems = n.module_stems;
        o.stem_lens = n.module_stem_lens;
        o.stem_paths = n.module_stem_paths;
        o.stem_cap = n.module_stem_count;
    }
    // A "$deps" global's old storage stays: dispatch tables and view code may hold its address.
    for (u32 i = 0; i < g.deps_count; i++) {
        u32 gi = g.deps[i].global;
        if (p->globals[gi].data_size) vm_hot_keep(vm, reinterpret_cast<void *>(vm->globals[gi]), p->globals[gi].data_size);
        if (!g.deps[i].size) vm_hot_keep(vm, g.deps[i].block, 8);
        vm->globals[gi] = addr(g.deps[i].block);
    }
    u32 old_relocs = p->str_reloc_count;
    *p = n;
    // The new build's words that hold addresses, now with running indices.
    for (u32 i = old_relocs; i < p->str_reloc_count; i++) {
        const TacStrReloc &r = p->str_relocs[i];
        if (r.str >= p->string_count || u64(r.off) + 8 > tac_module_string_len(p, r.str)) continue;
        if (r.kind != TAC_RELOC_FN && r.target >= p->string_count) continue;
        u64 word = r.kind == TAC_RELOC_FN ? u64(r.target) + 1 : addr(p->strings[r.target]);
        put_word(reinterpret_cast<u8 *>(p->strings[r.str]) + r.off, word);
    }
}

// The prepared code follows: the table grows, running functions keep their old code in their
// copies' slots, replaced bodies are prepared again on their next call (or now, for those the
// merge calls), and the state's tables describe the merged program.
void install_code(Merge &g) {
    Vm *vm = g.vm;
    VmHotState *hot = vm->hot;
    if (g.table) {
        vesk_vm_fns_grown(vm, g.old_count, g.table);
        g.table = nullptr;
    }
    for (u32 r = 0; r < g.running_count; r++) vesk_vm_retire_fn(vm, g.running[2 * r], g.running[2 * r + 1]);
    for (u32 s = 0; s < g.old_count; s++)
        if (g.replaced[s]) vesk_vm_forget_fn(vm, s);
    for (u32 s = 0; s < g.count; s++) {
        if (!g.staged[s].ready) continue;
        vm->prepared[s] = g.staged[s];
        g.staged[s] = VmPreparedFn{};
    }
    index_fns_into(vm->program, g.owner, g.role, g.count);
    for (u32 s = 0; hot->retired && s < hot->retired_count && s < g.count; s++) g.retired[s] = hot->retired[s];
    for (u32 r = 0; r < g.running_count; r++) g.retired[g.running[2 * r + 1]] = 1;
    vm_own_free(vm, hot->owner, u64(hot->table_count ? hot->table_count : 1) * 4);
    vm_own_free(vm, hot->role, hot->table_count ? hot->table_count : 1);
    if (hot->retired) vm_own_free(vm, hot->retired, hot->retired_count ? hot->retired_count : 1);
    hot->owner = g.owner;
    hot->role = g.role;
    hot->retired = g.retired;
    hot->table_count = hot->retired_count = g.count;
    g.owner = nullptr;
    g.role = nullptr;
    g.retired = nullptr;
    // Calls of an alloc function are answered by the VM, never inline.
    for (u32 s = 0; s < g.count; s++)
        if (vm->prepared[s].ready && hot->role[s] == 1) vm->prepared[s].fast_room = 0;
}

// Rebuilds a suspended coroutine frame of old var o for new var n of the instance, from the
// saved copy of the old frame. False when a value it holds has no place in the new frame.
bool continue_frame(VarMove &mv, u32 i, u32 o, u32 n, u8 *inst) {
    const TacComp &was = mv.was, &now = mv.now;
    const TacCompVar &ov = was.records[o], &nv = now.records[n];
    const u8 *old = mv.saved + u64(i) * mv.area + (ov.offset - was.vars_offset);
    u32 op, np;
    if (!carry_points(old, ov.frame, nv.frame, &op, &np)) return false;
    const TacCompFrame &of = *ov.frame, &nf = *nv.frame;
    if (of.size > ov.size || nf.size > nv.size || nf.size > mv.frame_size) return false;
    u8 *fr = mv.frame;
    std::memset(fr, 0, nf.size);
    u64 at = addr(inst + nv.offset);
    if (u64(of.off_args) + of.args_size > of.size || u64(nf.off_args) + nf.args_size > nf.size) return false;
    std::memcpy(fr + nf.off_args, old + of.off_args, nf.args_size);
    u64 base = word_at(old + of.off_base);
    const FramePoint &a = of.map->points[op], &b = nf.map->points[np];
    for (u32 k = 0; k < a.value_count; k++) {
        const FrameValue &x = a.values[k], &y = b.values[k];
        if (u64(of.off_w) + 8 * u64(x.slot) + 8 > of.size || u64(nf.off_w) + 8 * u64(y.slot) + 8 > nf.size) return false;
        u64 w = word_at(old + of.off_w + 8 * u64(x.slot)), moved = w;
        if (x.name && same(x.name, x.name_len, "__self", 6)) {
            moved = addr(inst);
        } else if (x.area_off >= 0) {
            if (u64(x.area_off) + x.area_size > of.size || u64(y.area_off) + y.area_size > nf.size) return false;
            std::memcpy(fr + y.area_off, old + x.area_off, x.area_size);
            moved = at + u64(y.area_off);
        } else if (plain_kind(x.kind)) {
        } else if (w >= base && w < base + of.size) {
            // Into the old frame: its arguments, or the storage of one of its values.
            if (w >= base + of.off_args && w < base + of.off_args + of.args_size) {
                moved = at + nf.off_args + (w - base - of.off_args);
            } else {
                bool found = false;
                for (u32 z = 0; z < a.value_count && !found; z++) {
                    const FrameValue &v = a.values[z];
                    if (v.area_off < 0 || w < base + u64(v.area_off) || w >= base + u64(v.area_off) + v.area_size) continue;
                    moved = at + u64(b.values[z].area_off) + (w - base - u64(v.area_off));
                    found = true;
                }
                if (!found) return false;
            }
        } else if (w >= addr(inst) + was.vars_offset && w < addr(inst) + was.size) {
            // Into the instance's vars: it moves with the var it points into, which must survive.
            bool found = false;
            for (u32 m = 0; m < now.vars && !found; m++) {
                i32 c = carried_from(was, now, m);
                if (c < 0) continue;
                const TacCompVar &cv = was.records[c];
                if (w < addr(inst) + cv.offset || w >= addr(inst) + cv.offset + cv.size) continue;
                moved = w - cv.offset + now.records[m].offset;
                found = true;
            }
            if (!found) return false;
        }
        put_word(fr + nf.off_w + 8 * u64(y.slot), moved);
    }
    put_word(fr + nf.off_self, addr(inst));
    put_word(fr + nf.off_base, at);
    put_word(fr + nf.off_state, u64(np) + 2);
    std::memcpy(inst + nv.offset, fr, nf.size);
    return true;
}

// Phase three, in the merged program: every var gets its carried value, its continued
// coroutine, or its declared initial value; initial values left over are dropped.
bool put_var_areas(Merge &g) {
    Vm *vm = g.vm;
    for (u32 m = 0; m < g.move_count && !vm->error; m++) {
        VarMove &mv = g.moves[m];
        const TacComp &was = mv.was, &now = mv.now;
        for (u32 i = 0; i < mv.count && !vm->error; i++) {
            u8 *inst = mv.inst[i];
            if (!alive(g, inst)) continue;
            u8 *scratch = mv.scratch_new;
            std::memset(scratch, 0, now.size);
            std::memcpy(scratch, inst, now.vars_offset);
            if (now.init_vars >= 0) call1(vm, now.init_vars, scratch);
            if (vm->error) break;
            if (!alive(g, inst)) continue;
            std::memset(scratch, 0, now.vars_offset);
            std::memset(inst + now.vars_offset, 0, now.size - now.vars_offset);
            for (u32 n = 0; n < now.vars; n++) {
                const TacCompVar &nv = now.records[n];
                i32 o = carried_from(was, now, n);
                if (o >= 0) {
                    std::memcpy(inst + nv.offset, mv.saved + u64(i) * mv.area + (was.records[o].offset - was.vars_offset), nv.size);
                    continue;
                }
                if (nv.frame) {
                    i32 c = var_named(was, nv.name, nv.name_len);
                    if (c >= 0 && was.records[c].frame && mv.carried[u64(i) * was.vars + u32(c)]) {
                        if (continue_frame(mv, i, u32(c), n, inst)) continue;
                        hot_say("hot: %.*s.%.*s restarts (a value it holds has no place in the new code)\n", int(now.name_len),
                                now.name, int(nv.name_len), nv.name);
                    }
                }
                std::memcpy(inst + nv.offset, scratch + nv.offset, nv.size);
                std::memset(scratch + nv.offset, 0, nv.size);
            }
            if (now.drop_fields >= 0) call1(vm, now.drop_fields, scratch);
        }
    }
    return !vm->error;
}

// Phase four: changed components refill their dispatch tables and hear of the reload, and
// every instance a change can reach draws itself anew.
bool tell_components(Merge &g) {
    Vm *vm = g.vm;
    VmHotState *hot = vm->hot;
    TacModule *p = g.p;
    for (u32 w = 0; w < g.q->comp_count && !vm->error; w++) {
        if (!g.pair->changed_comps[w]) continue;
        i32 x = find_comp(p, g.q, w);
        if (x < 0) continue;
        const TacComp c = p->comps[x];
        u64 handler = 0;
        u64 *slot = c.vtable_global >= 0 ? vesk_vm_global_slot(vm, u32(c.vtable_global)) : nullptr;
        if (slot) {
            u32 data = p->globals[c.vtable_global].data_size;
            u8 *table = data ? reinterpret_cast<u8 *>(*slot) : reinterpret_cast<u8 *>(slot);
            u32 size = data ? data : 8;
            if (table && c.vtable >= 0) {
                std::memset(table, 0, size);
                vesk_vm_call(vm, u32(c.vtable), nullptr, 0);
                if (vm->error) return false;
            }
            if (table && u64(c.vt_reload_off) + 8 <= size) handler = word_at(table + c.vt_reload_off);
        }
        HotInstanceList &list = hot->instances[x];
        for (u32 i = 0; i < list.count && !vm->error; i++) {
            u8 *inst = list.entries[i].ptr;
            if (handler > 0 && handler <= p->fns_count) call1(vm, i32(handler - 1), inst);
            if (i < list.count && list.entries[i].ptr == inst) put_word(inst + 8, ~u64(0));
        }
    }
    bool code_changed = false;
    for (u32 j = 0; j < g.q->fns_count && !code_changed; j++) code_changed = g.pair->changed_fns[j];
    if (code_changed)
        for (u32 c = 0; c < hot->comp_count; c++)
            for (u32 i = 0; i < hot->instances[c].count; i++) put_word(hot->instances[c].entries[i].ptr + 8, ~u64(0));
    return !vm->error;
}

}  // namespace

bool carry_points(const u8 *frame, const TacCompFrame *was, const TacCompFrame *now, u32 *old_point, u32 *new_point) {
    if (!was || !now || !was->map || !now->map || was->args_hash != now->args_hash || was->args_size != now->args_size) return false;
    if (u64(was->off_state) + 8 > was->size) return false;
    u64 state = word_at(frame + was->off_state);
    if (state < 2 || state >= u64(was->map->point_count) + 2) return false;
    const FramePoint &op = was->map->points[state - 2];
    if (!op.name) return false;
    u32 np = now->map->point_count;
    for (u32 i = 0; i < now->map->point_count && np == now->map->point_count; i++) {
        const FramePoint &c = now->map->points[i];
        if (c.name && same(c.name, c.name_len, op.name, op.name_len)) np = i;
    }
    if (np == now->map->point_count) return false;
    const FramePoint &nq = now->map->points[np];
    if (op.value_count != nq.value_count) return false;
    for (u32 k = 0; k < op.value_count; k++) {
        const FrameValue &a = op.values[k], &b = nq.values[k];
        if ((a.name == nullptr) != (b.name == nullptr)) return false;
        if (a.name && !same(a.name, a.name_len, b.name, b.name_len)) return false;
        if (a.kind != b.kind || (a.area_off < 0) != (b.area_off < 0) || a.area_size != b.area_size) return false;
        if (!same_type(a.decl_type, b.decl_type)) return false;
    }
    *old_point = u32(state - 2);
    *new_point = np;
    return true;
}

HotApply hot_apply(HotPair *pair) {
    Vm *vm = pair->vm;
    VmHotState *hot = vm->hot;
    Merge g{};
    g.pair = pair;
    g.vm = vm;
    g.p = pair->p;
    g.q = pair->q;
    g.old_count = g.p->fns_count;
    bool ready = plan_moves(g) && plan_globals(g) && plan_functions(g) && plan_modules(g) && plan_paths(g) && plan_program(g);
    if (ready) fill_program(g);
    if (ready && !tables_have_room(g)) {
        free_merge(g, false);
        return HOT_NOT_APPLIED;
    }
    ready = ready && prepare_calls(g) && plan_state(g);
    if (!ready) {
        free_merge(g, false);
        hot_say("hot: the reload could not be applied (out of memory): the old code keeps running\n");
        return HOT_NOT_APPLIED;
    }
    // Nothing below waits for memory.
    hot->watch = g.watch;
    hot->watch_count = g.watch_count;
    bool ok = take_var_areas(g), installed = false;
    if (ok) {
        for (u32 r = 0; r < g.running_count; r++)
            say_fn(g.p, &g.p->fns[g.running[2 * r]], "is running: the call in progress keeps its old code");
        install_program(g);
        install_code(g);
        installed = true;
        ok = put_var_areas(g) && tell_components(g);
    }
    hot->watch = nullptr;
    hot->watch_count = 0;
    free_merge(g, installed);
    return ok ? HOT_APPLIED : HOT_FAILED;
}
