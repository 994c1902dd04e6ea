// The builders of the TAC model: growth of every array, and the string table with its
// alignments and relocations.
#include <cstring>

#include "front/src_paths.h"
#include "tac/tac.h"

namespace {

// A new array of cap records holding the first used ones of old; null when the arena fails.
template <typename T>
T *grown_copy(Arena *arena, const T *old, u32 used, u32 cap) {
    T *p = vesk_arena_new_array<T>(arena, cap);
    if (p && used) std::memcpy(p, old, u64(used) * sizeof(T));
    return p;
}

// The capacity after doubling from start (or from cap) until more than need entries fit.
u32 doubled(u32 cap, u32 start, u64 need) {
    u64 c = cap ? cap : start;
    while (c < need) c *= 2;
    return c > 0xFFFFFFFFu ? 0xFFFFFFFFu : u32(c);
}

// Makes room for one more record in an array that grows by a fresh copy.
template <typename T>
bool room_for_one(Arena *arena, T *&array, u32 count, u32 &cap, u32 start) {
    if (count < cap) return true;
    if (count == 0xFFFFFFFFu) return false;
    u32 n = doubled(cap, start, u64(count) + 1);
    T *p = grown_copy(arena, array, count, n);
    if (!p) return false;
    array = p;
    cap = n;
    return true;
}

// Records kind for slot in a type array that grows on demand, new slots reading as i64.
u32 *set_type(Arena *arena, u32 *&types, u32 &cap, u32 slot, u32 kind) {
    if (slot >= cap) {
        u64 n = cap ? cap : 32;
        while (n <= slot) n *= 2;
        if (n > 0xFFFFFFFFu) return nullptr;
        u32 *p = static_cast<u32 *>(vesk_arena_alloc(arena, n * sizeof(u32), alignof(u32)));
        if (!p) return nullptr;
        if (cap) std::memcpy(p, types, u64(cap) * sizeof(u32));
        for (u64 i = cap; i < n; i++) p[i] = RT_I64;
        types = p;
        cap = u32(n);
    }
    types[slot] = kind;
    return types;
}

}  // namespace

TacModule *tac_module_create(Arena *arena) {
    TacModule *m = vesk_arena_new<TacModule>(arena);
    if (!m) return nullptr;
    m->arena = arena;
    m->paths = vesk_arena_paths(arena);
    return m;
}

bool tac_module_reserve_fns(TacModule *m, u32 count) {
    if (!m) return false;
    if (m->fns_cap >= count) return true;
    TacFn *p = grown_copy(m->arena, m->fns, m->fns_count, count);
    if (!p) return false;
    m->fns = p;
    m->fns_cap = count;
    return true;
}

TacFn *tac_fn_create(TacModule *m, const char *name, u32 name_len, u32 params) {
    if (!m || !room_for_one(m->arena, m->fns, m->fns_count, m->fns_cap, 8)) return nullptr;
    TacFn *fn = &m->fns[m->fns_count++];
    std::memset(fn, 0, sizeof *fn);
    fn->name = name;
    fn->name_len = name_len;
    fn->params = params;
    fn->regs = params;
    fn->arena = m->arena;
    return fn;
}

u32 tac_fn_alloc_reg(TacFn *fn) { return fn->regs++; }

u32 tac_fn_add_local(TacFn *fn) { return fn->locals++; }

u32 *tac_fn_set_reg_type(TacFn *fn, u32 reg, u32 kind) {
    return set_type(fn->arena, fn->reg_types, fn->reg_types_cap, reg, kind);
}

u32 *tac_fn_set_local_type(TacFn *fn, u32 slot, u32 kind) {
    return set_type(fn->arena, fn->local_types, fn->local_types_cap, slot, kind);
}

u32 tac_fn_local_type(const TacFn *fn, u32 slot) {
    return fn->local_types && slot < fn->local_types_cap ? fn->local_types[slot] : RT_I64;
}

u32 tac_fn_reg_type(const TacFn *fn, u32 reg) {
    if (reg >= fn->regs) return tac_fn_local_type(fn, reg - fn->regs);
    return fn->reg_types && reg < fn->reg_types_cap ? fn->reg_types[reg] : RT_I64;
}

bool tac_fn_reserve_blocks(TacFn *fn, u32 count) {
    if (fn->block_cap >= count) return true;
    void *p = vesk_arena_realloc(fn->arena, fn->blocks, u64(fn->block_cap) * sizeof(TacBasicBlock),
                                 u64(count) * sizeof(TacBasicBlock), alignof(TacBasicBlock));
    if (!p) return false;
    fn->blocks = static_cast<TacBasicBlock *>(p);
    fn->block_cap = count;
    return true;
}

namespace {

// A copy of n records in the arena; null for none, or when the arena refuses.
template <typename T>
T *settled_copy(Arena *home, const T *items, u64 n, bool *ok) {
    if (!items || !n) return nullptr;
    T *copy = static_cast<T *>(vesk_arena_alloc(home, n * sizeof(T), alignof(T)));
    if (copy) std::memcpy(copy, items, n * sizeof(T));
    else *ok = false;
    return copy;
}

}  // namespace

bool tac_fn_settle(TacFn *fn, Arena *home) {
    if (!fn || !home || fn->arena == home) return true;
    Arena *from = fn->arena;
    bool ok = !vesk_arena_out_of_memory(from);
    // The instructions of every block in one run, block after block. The blocks array is
    // copied after it, so that the run is never the arena's last allocation, which a block's
    // growth would extend in place over the next block.
    u64 total = 0;
    for (u32 i = 0; i < fn->block_count; i++)
        if (fn->blocks[i].arena == from) total += fn->blocks[i].count;
    TacIns *run = total ? static_cast<TacIns *>(vesk_arena_alloc(home, total * sizeof(TacIns), alignof(TacIns))) : nullptr;
    if (total && !run) ok = false;
    u64 at = 0;
    for (u32 i = 0; i < fn->block_count; i++) {
        TacBasicBlock &b = fn->blocks[i];
        if (b.arena != from) continue;
        if (run && b.count) {
            std::memcpy(run + at, b.ins, u64(b.count) * sizeof(TacIns));
            b.ins = run + at;
            at += b.count;
        } else {
            b.ins = nullptr;
            b.count = 0;
        }
        b.cap = b.count;
        b.arena = home;
    }
    fn->blocks = settled_copy(home, fn->blocks, fn->block_count, &ok);
    if (!fn->blocks) fn->block_count = 0;
    fn->block_cap = fn->block_count;
    fn->reg_types = settled_copy(home, fn->reg_types, fn->reg_types_cap, &ok);
    if (!fn->reg_types) fn->reg_types_cap = 0;
    fn->local_types = settled_copy(home, fn->local_types, fn->local_types_cap, &ok);
    if (!fn->local_types) fn->local_types_cap = 0;
    fn->arena = home;
    if (!ok) home->out_of_memory = 1;
    return ok;
}

TacBasicBlock *tac_block_create(TacFn *fn) {
    if (fn->block_count == fn->block_cap &&
        (fn->block_count == 0xFFFFFFFFu || !tac_fn_reserve_blocks(fn, doubled(fn->block_cap, 4, u64(fn->block_count) + 1)))) {
        std::memset(&fn->spare, 0, sizeof fn->spare);
        return &fn->spare;
    }
    TacBasicBlock *b = &fn->blocks[fn->block_count];
    std::memset(b, 0, sizeof *b);
    b->id = fn->block_count++;
    b->arena = fn->arena;
    return b;
}

bool tac_block_reserve(TacBasicBlock *b, u32 count) {
    if (!b->arena || b->cap >= count) return true;
    void *p = vesk_arena_realloc(b->arena, b->ins, u64(b->cap) * sizeof(TacIns), u64(count) * sizeof(TacIns),
                                 alignof(TacIns));
    if (!p) return false;
    b->ins = static_cast<TacIns *>(p);
    b->cap = count;
    return true;
}

TacIns *tac_block_emit(TacBasicBlock *b, const TacIns *ins) {
    if (!b->arena) return nullptr;
    if (b->count == b->cap &&
        (b->count == 0xFFFFFFFFu || !tac_block_reserve(b, doubled(b->cap, 4, u64(b->count) + 1))))
        return nullptr;
    TacIns *slot = &b->ins[b->count++];
    *slot = *ins;
    return slot;
}

// ---------------------------------------------------------------------------------------------
// Strings

namespace {

// Makes room for one more string; the length array grows with the pointer array.
bool string_room(TacModule *m) {
    if (m->string_count < m->string_cap && m->string_lens) return true;
    if (m->string_count == 0xFFFFFFFFu) return false;
    u32 n = doubled(m->string_cap, 16, u64(m->string_count) + 1);  // the same capacity when only the lengths were missing
    char **s = grown_copy(m->arena, m->strings, m->string_count, n);
    u32 *l = s ? vesk_arena_new_array<u32>(m->arena, n) : nullptr;
    if (!l) return false;
    if (m->string_lens) std::memcpy(l, m->string_lens, u64(m->string_count) * sizeof(u32));
    else
        for (u32 i = 0; i < m->string_count; i++) l[i] = u32(std::strlen(m->strings[i]));
    m->strings = s;
    m->string_lens = l;
    m->string_cap = n;
    return true;
}

// Records the alignment of an existing entry, re-creating the alignment array at the string
// table's capacity when it is missing or shorter; false (alignment stays 1) when that fails.
bool set_align(TacModule *m, u32 index, u32 align) {
    if (!m->string_aligns || m->string_aligns_len < m->string_cap) {
        u8 *p = static_cast<u8 *>(vesk_arena_alloc(m->arena, m->string_cap, 1));
        if (!p) return false;
        std::memset(p, 1, m->string_cap);
        if (m->string_aligns) std::memcpy(p, m->string_aligns, m->string_aligns_len);
        m->string_aligns = p;
        m->string_aligns_len = m->string_cap;
    }
    m->string_aligns[index] = u8(align > 16 ? 16 : align);
    return true;
}

bool reloc_room(TacModule *m) { return room_for_one(m->arena, m->str_relocs, m->str_reloc_count, m->str_reloc_cap, 16); }

}  // namespace

namespace {

// The bytes as a new string whose copy starts at a multiple of align: a blob's words are read
// where they lie.
u32 add_bytes(TacModule *m, const char *bytes, u32 len, u32 align) {
    if (!m || !string_room(m)) return kTacNoIndex;
    char *copy = static_cast<char *>(vesk_arena_alloc(m->arena, u64(len) + 1, align));
    if (!copy) return kTacNoIndex;
    if (len) std::memcpy(copy, bytes, len);
    copy[len] = 0;
    u32 index = m->string_count++;
    m->strings[index] = copy;
    m->string_lens[index] = len;
    if (index < m->string_aligns_len) m->string_aligns[index] = 1;  // a slot left by a rollback
    return index;
}

}  // namespace

u32 tac_module_add_string(TacModule *m, const char *bytes, u32 len) { return add_bytes(m, bytes, len, 1); }

u32 tac_module_add_blob(TacModule *m, const char *bytes, u32 len, u32 align) {
    u32 at = 1;  // the arena aligns to powers of two: the smallest one that holds align, at most 16
    while (at < align && at < 16) at *= 2;
    u32 index = add_bytes(m, bytes, len, at);
    if (index != kTacNoIndex && align >= 2) set_align(m, index, align);
    return index;
}

u32 tac_module_string_len(const TacModule *m, u32 index) {
    if (!m || index >= m->string_count || !m->strings[index]) return 0;
    return m->string_lens ? m->string_lens[index] : u32(std::strlen(m->strings[index]));
}

u32 tac_module_string_align(const TacModule *m, u32 index) {
    if (!m || index >= m->string_count || !m->string_aligns || index >= m->string_aligns_len) return 1;
    u8 a = m->string_aligns[index];
    return a == 0 ? 1 : a > 16 ? 16 : a;
}

namespace {

bool add_reloc(TacModule *m, u32 str, u32 off, u32 target, u32 kind) {
    if (str >= m->string_count || u64(off) + 8 > tac_module_string_len(m, str)) return false;
    if (!reloc_room(m)) return false;
    m->str_relocs[m->str_reloc_count++] = TacStrReloc{str, off, target, kind};
    return true;
}

}  // namespace

bool tac_module_add_str_reloc(TacModule *m, u32 str, u32 off, u32 target) {
    return m && target < m->string_count && add_reloc(m, str, off, target, TAC_RELOC_STR);
}

bool tac_module_add_fn_reloc(TacModule *m, u32 str, u32 off, u32 fn) {
    return m && fn < m->fns_count && add_reloc(m, str, off, fn, TAC_RELOC_FN);
}

u32 tac_module_append_strings(TacModule *dst, const TacModule *src, u32 fn_offset) {
    if (!dst) return kTacNoIndex;
    u32 n = dst->string_count;
    if (!src) return n;
    u32 relocs_before = dst->str_reloc_count;
    bool ok = true;
    for (u32 i = 0; ok && i < src->string_count; i++) {
        u32 align = tac_module_string_align(src, i);
        u32 index = tac_module_add_blob(dst, src->strings[i], tac_module_string_len(src, i), align);
        ok = index != kTacNoIndex;
    }
    for (u32 i = 0; ok && i < src->str_reloc_count; i++) {
        TacStrReloc r = src->str_relocs[i];
        r.str += n;
        if (r.kind == TAC_RELOC_FN) {
            r.target += fn_offset;
        } else {
            r.target += n;
            if (r.target >= dst->string_count) continue;
        }
        ok = reloc_room(dst);
        if (ok) dst->str_relocs[dst->str_reloc_count++] = r;
    }
    if (ok) return n;
    // Roll back: the copies stay in the arena, unreachable; the slots read as new again.
    for (u32 i = n; i < dst->string_count && i < dst->string_aligns_len; i++) dst->string_aligns[i] = 1;
    dst->string_count = n;
    dst->str_reloc_count = relocs_before;
    return kTacNoIndex;
}

void tac_module_apply_str_relocs(TacModule *m) {
    if (!m || m->str_relocs_applied) return;
    m->str_relocs_applied = 1;
    for (u32 i = 0; i < m->str_reloc_count; i++) {
        const TacStrReloc &r = m->str_relocs[i];
        if (r.str >= m->string_count || u64(r.off) + 8 > tac_module_string_len(m, r.str)) continue;
        u64 word;
        if (r.kind == TAC_RELOC_FN) word = u64(r.target) + 1;
        else if (r.target < m->string_count) word = u64(reinterpret_cast<uintptr_t>(m->strings[r.target]));
        else continue;
        u8 bytes[8];
        for (u32 k = 0; k < 8; k++) bytes[k] = u8(word >> (8 * k));
        std::memcpy(m->strings[r.str] + r.off, bytes, 8);
    }
}

// ---------------------------------------------------------------------------------------------
// Globals, signatures, machine code

u32 tac_module_add_global(TacModule *m, const char *name, u32 name_len, u32 kind) {
    if (!m || !room_for_one(m->arena, m->globals, m->global_count, m->global_cap, 8)) return kTacNoIndex;
    TacGlobal *g = &m->globals[m->global_count];
    std::memset(g, 0, sizeof *g);
    g->name = name;
    g->name_len = name_len;
    g->type = kind;
    return m->global_count++;
}

u32 tac_module_add_cabi_sig(TacModule *m, CabiSig *sig) {
    if (!m || !room_for_one(m->arena, m->cabi_sigs, m->cabi_sig_count, m->cabi_sig_cap, 8)) return kTacNoIndex;
    m->cabi_sigs[m->cabi_sig_count] = sig;
    return m->cabi_sig_count++;
}

TacAsm *tac_asm_code_offset(Arena *arena, TacAsm *asm_, u32 fn_offset) {
    if (!asm_) return nullptr;
    bool any = false;
    for (const TacAsmBody &b : asm_->body) any |= b.call_count != 0;
    if (!any) return asm_;
    TacAsm *copy = vesk_arena_new<TacAsm>(arena);
    if (!copy) return asm_;
    *copy = *asm_;
    for (TacAsmBody &b : copy->body) {
        if (!b.call_count || !b.calls) continue;
        TacAsmCall *calls = grown_copy(arena, b.calls, b.call_count, b.call_count);
        if (!calls) return asm_;
        for (u32 i = 0; i < b.call_count; i++) calls[i].fn += fn_offset;
        b.calls = calls;
    }
    return copy;
}
