/*
 * Joins the intermediate code of separately compiled modules into one TacModule and ties their
 * references together. merge_tacs first gives the modules consecutive ranges of function, string
 * and global indexes, then copies their contents, shifting index operands by the start of the
 * owning module's range. With the copies in place it points uses of import stubs at real
 * functions, folds duplicate C entries and drop functions, and binds extern globals; these steps
 * rely on the ranges already being final. The ModuleRegistry carries the shared state: the ranges,
 * the merge order, and caches that are reset when a new merge begins. Uses of stubs that could not
 * be resolved keep their stub index, which is how report_unbound_stubs finds them afterwards.
 */
#include "merge.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "front/src_paths.h"

namespace {

// Ends the walk when stubs refer to each other in a circle. Depth starts at 0 and grows by one per
// stub, so a plain chain of 17 stubs still resolves and a longer one gives -1.
constexpr u32 kStubDepthMax = 16;

// The length test for 0 keeps memcmp away from null pointers, which empty names may carry.
bool same(const char *a, u32 an, const char *b, u32 bn) { return an == bn && (an == 0 || std::memcmp(a, b, an) == 0); }

// Null or empty text comes back as the same pointer, not a copy. A null result for non-empty text
// means the arena gave no memory, so callers must then drop the length or fall back to the old
// text.
const char *arena_copy(Arena *arena, const char *text, u32 len) {
    if (!text || len == 0) return text;
    char *out = vesk_arena_new_array<char>(arena, len + 1);
    if (!out) return nullptr;
    // The source is counted text and need not end in a zero; the copy gets one from the extra byte
    // allocated above.
    std::memcpy(out, text, len);
    out[len] = 0;
    return out;
}

// A bytewise copy, so T must be trivially copyable, and pointers inside the elements still refer
// to the source. Null stands for both an empty input and a failed allocation; callers set their
// count from the result.
template <typename T>
T *arena_dup(Arena *arena, const T *from, u32 count) {
    if (!from || count == 0) return nullptr;
    T *out = vesk_arena_new_array<T>(arena, count);
    if (out) std::memcpy(out, from, sizeof(T) * count);
    return out;
}

void record_stem(const ModuleRecord &r, const char **out, u32 *len) {
    if (!r.path) {
        *out = "";
        *len = 0;
        return;
    }
    import_stem(r.path, r.path_len, out, len);
}

// "main" of a module that is not the root: its stem up to the first "." followed by ".main".
const char *module_main_name(Arena *arena, const ModuleRecord &r, u32 *out_len) {
    const char *stem;
    u32 n;
    record_stem(r, &stem, &n);
    if (!r.path) stem = "module", n = 6;
    for (u32 k = 0; k < n; k++)
        if (stem[k] == '.') n = k;
    // Five characters for ".main" and one for the terminating zero, which the second memcpy brings
    // along with its six bytes.
    char *out = vesk_arena_new_array<char>(arena, n + 6);
    if (!out) return nullptr;
    std::memcpy(out, stem, n);
    std::memcpy(out + n, ".main", 6);
    *out_len = n + 5;
    return out;
}

bool is_named(const TacFn &f, const char *name) { return same(f.name, f.name_len, name, u32(std::strlen(name))); }

// Each use of a stub as a call or function address is pointed at the function it stands for.
void bind_stubs(ModuleRegistry *reg, TacModule *m, const ModuleRecord &r) {
    for (u32 i = r.fn_base; i < r.fn_base + r.fn_count; i++) {
        TacFn &fn = m->fns[i];
        for (u32 bi = 0; bi < fn.block_count; bi++) {
            TacBasicBlock &b = fn.blocks[bi];
            for (u32 k = 0; k < b.count; k++) {
                TacIns &in = b.ins[k];
                if ((in.op != TAC_CALL && in.op != TAC_FN_ADDR) || in.a.kind != TAC_IMM) continue;
                i64 t = in.a.value;
                // Before binding, a module's calls point into its own range, because copy_fn
                // shifted them by its own base. An operand outside the range has therefore been
                // bound already or is no function of this module.
                if (t < i64(r.fn_base) || t >= i64(r.fn_base + r.fn_count) || !m->fns[t].import_stub) continue;
                i32 to = resolve_stub_target(reg, m, u32(t), 0);
                if (to >= 0) in.a.value = to;
            }
        }
    }
}

// The function a C entry wrapper enters, or -1: the call directly followed by ret in its
// first block that has one.
i64 wrapped_target(const TacFn &f) {
    if (!f.cabi_entry || f.export_ || (f.block_count != 1 && f.block_count != 3)) return -1;
    for (u32 bi = 0; bi < f.block_count; bi++) {
        const TacBasicBlock &b = f.blocks[bi];
        for (u32 k = 0; b.count >= 2 && k + 1 < b.count; k++)
            if (b.ins[k].op == TAC_CALL && b.ins[k].a.kind == TAC_IMM && b.ins[k + 1].op == TAC_RET) return b.ins[k].a.value;
    }
    return -1;
}

// Each module makes its own C entry of a function it hands to C; the first one answers for
// all, so the function has one address in the whole program.
void merge_c_entries(TacModule *m) {
    u32 n = 0;
    for (u32 i = 0; i < m->fns_count; i++) n += wrapped_target(m->fns[i]) >= 0;
    // A single wrapper has no duplicate, so the table is not worth building.
    if (n < 2) return;
    // A power of two, so that a mask can replace the remainder, and at least twice the number of
    // wrappers, so that probing meets a free slot. Nine wrappers need 18 and get 32.
    u32 size = 16;
    while (size < 2 * n) size *= 2;
    struct Slot {
        i64 target;
        u32 wrapper;
        // Function index 0 is a valid target, so an empty slot needs a flag of its own. The table
        // counts on the arena array starting out zeroed.
        u8 used;
    };
    Slot *slots = vesk_arena_new_array<Slot>(m->arena, size);
    i32 *first = vesk_arena_new_array<i32>(m->arena, m->fns_count);
    // Without memory the duplicates simply stay; the program keeps several addresses for such a
    // function.
    if (!slots || !first) return;
    for (u32 i = 0; i < m->fns_count; i++) {
        first[i] = -1;
        i64 t = wrapped_target(m->fns[i]);
        if (t < 0) continue;
        u32 h = u32((u64(t) * 0x9e3779b97f4a7c15ull) >> 32) & (size - 1);
        while (slots[h].used && slots[h].target != t) h = (h + 1) & (size - 1);
        if (!slots[h].used) slots[h] = Slot{t, i, 1};
        // The wrapper that claimed the slot keeps -1 and remains the representative; later ones
        // are mapped to it.
        if (slots[h].wrapper != i) first[i] = i32(slots[h].wrapper);
    }
    for (u32 i = 0; i < m->fns_count; i++) {
        TacFn &fn = m->fns[i];
        for (u32 bi = 0; bi < fn.block_count; bi++)
            for (u32 k = 0; k < fn.blocks[bi].count; k++) {
                TacIns &in = fn.blocks[bi].ins[k];
                // Address operands are rewritten and direct calls are left alone, since it is the
                // address that must be the same across modules.
                if (in.op == TAC_FN_ADDR && in.a.kind == TAC_IMM && in.a.value >= 0 && u64(in.a.value) < m->fns_count &&
                    first[in.a.value] >= 0)
                    in.a.value = first[in.a.value];
            }
    }
}

// The first function of each drop key answers every call of a later one of the same key.
void merge_drop_functions(TacModule *m) {
    u32 keys = 0;
    for (u32 i = 0; i < m->fns_count; i++) keys += m->fns[i].drop_fn != 0;
    if (keys < 2) return;
    u32 size = 16;
    while (size < 2 * keys) size *= 2;
    struct Slot {
        u64 key;
        u32 fn;
    };
    Slot *slots = vesk_arena_new_array<Slot>(m->arena, size);
    if (!slots) return;
    // Gives the slot holding the key, or the free slot where it belongs. Key 0 means "no drop
    // function" in TacFn, so it can mark a free slot here, and the table is at most half full, so
    // the probe ends.
    auto find = [&](u64 k) -> Slot & {
        u32 h = u32(((k ^ (k >> 29)) * 0x9e3779b97f4a7c15ull) >> 32) & (size - 1);
        while (slots[h].key && slots[h].key != k) h = (h + 1) & (size - 1);
        return slots[h];
    };
    for (u32 i = 0; i < m->fns_count; i++) {
        u64 k = m->fns[i].drop_fn;
        if (!k) continue;
        Slot &s = find(k);
        // Filled in index order and not overwritten, so the lowest index wins.
        if (!s.key) s = Slot{k, i};
    }
    for (u32 i = 0; i < m->fns_count; i++) {
        TacFn &fn = m->fns[i];
        for (u32 bi = 0; bi < fn.block_count; bi++)
            for (u32 k = 0; k < fn.blocks[bi].count; k++) {
                TacIns &in = fn.blocks[bi].ins[k];
                if (in.op != TAC_CALL || in.a.kind != TAC_IMM || in.a.value < 0 || u64(in.a.value) >= m->fns_count) continue;
                u64 key = m->fns[in.a.value].drop_fn;
                // Every key present in the module was entered by the first pass, so this finds a
                // filled slot; a call of the first function maps to itself.
                if (key) in.a.value = find(key).fn;
            }
    }
}

// The first global of a module's range with exactly that name that is its own, or -1.
i64 global_in(const TacModule *m, const ModuleRecord &t, const char *name, u32 len) {
    u32 end = t.tac ? t.global_base + t.tac->global_count : t.global_base;
    for (u32 k = t.global_base; k < end && k < m->global_count; k++)
        if (!m->globals[k].extern_ && same(m->globals[k].name, m->globals[k].name_len, name, len)) return k;
    return -1;
}

// Compares declarations by address, so two constants of the same name in different modules are not
// confused.
bool module_declares(const AstModule *t, const AstConst *decl) {
    for (const AstConst *c = t->globals; c; c = c->next)
        if (c == decl) return true;
    return false;
}

// The imported module that declares the origin of the stub behind an extern global, or null.
const AstModule *stub_owner(const AstModule *a, const TacGlobal &g) {
    for (const AstConst *c = a->globals; c; c = c->next) {
        if (!c->stub || !c->stub_origin || !same(c->name, c->name_len, g.name, g.name_len)) continue;
        for (const AstImport *imp = a->imports; imp; imp = imp->next)
            if (imp->module && module_declares(imp->module, c->stub_origin)) return imp->module;
        // The first stub with this name decides: if no direct import declares its origin, the
        // owner counts as unknown and bind_globals falls back to names alone.
        return nullptr;
    }
    return nullptr;
}

// Each access to one of the module's extern globals is pointed at the global of the import
// that declares it.
void bind_globals(const ModuleRegistry *reg, TacModule *m, const ModuleRecord &r) {
    u32 g0 = r.global_base, g1 = r.global_base + r.tac->global_count;
    for (u32 i = r.fn_base; i < r.fn_base + r.fn_count; i++) {
        TacFn &fn = m->fns[i];
        for (u32 bi = 0; bi < fn.block_count; bi++)
            for (u32 k = 0; k < fn.blocks[bi].count; k++) {
                TacIns &in = fn.blocks[bi].ins[k];
                // Skips accesses that do not fall in the module's own globals, the same test by
                // range that bind_stubs makes for functions.
                if (!names_global(in) || in.a.value < i64(g0) || in.a.value >= i64(g1)) continue;
                const TacGlobal &g = m->globals[in.a.value];
                if (!g.extern_) continue;
                const AstModule *owner = stub_owner(r.ast, g);
                for (const AstImport *imp = r.ast->imports; imp; imp = imp->next) {
                    i32 t = find_module_for_import(reg, imp);
                    // A known owner rules out other imports that happen to have a global of the
                    // same name; with no owner, the first import in list order that has the name
                    // is taken.
                    if (t < 0 || !reg->merged[t] || (owner && reg->modules[t].ast != owner)) continue;
                    const char *name = g.name;
                    u32 len = g.name_len;
                    const char *dot = static_cast<const char *>(std::memchr(name, '.', len));
                    if (dot) {
                        // A qualified name belongs to one import's local name. With local name
                        // "m", "m.count" becomes "count" of length 5, while "mm.count" is refused
                        // because its character at position 1 is not a dot.
                        if (!(len > imp->local_len && name[imp->local_len] == '.' &&
                              std::memcmp(name, imp->local, imp->local_len) == 0))
                            continue;
                        name += imp->local_len + 1;
                        len -= imp->local_len + 1;
                    }
                    i64 to = global_in(m, reg->modules[t], name, len);
                    if (to >= 0) {
                        in.a.value = to;
                        break;
                    }
                }
            }
    }
}

// An extern global nothing names any more needs no storage.
void drop_unused_externs(TacModule *m) {
    u8 *used = vesk_arena_new_array<u8>(m->arena, m->global_count ? m->global_count : 1);
    // Without the marks nothing can be shown to be unused, so all sizes are kept.
    if (!used) return;
    for (u32 i = 0; i < m->fns_count; i++)
        for (u32 bi = 0; bi < m->fns[i].block_count; bi++)
            for (u32 k = 0; k < m->fns[i].blocks[bi].count; k++) {
                const TacIns &in = m->fns[i].blocks[bi].ins[k];
                if (names_global(in) && in.a.value >= 0 && u64(in.a.value) < m->global_count) used[in.a.value] = 1;
            }
    for (u32 k = 0; k < m->global_count; k++) {
        TacGlobal &g = m->globals[k];
        if (g.extern_ && !g.has_init && !used[k]) g.data_size = g.data_align = 0;
    }
}

// The function declarations of a merged module, in list order.
const AstFn *decl_of(ModuleRegistry *reg, ModuleRecord &r, u32 at) {
    if (!r.fn_decls_built) {
        // Set before the allocation, so a failure is not tried again; the count stays 0 and
        // lookups give null.
        r.fn_decls_built = 1;
        r.fn_decl_count = 0;
        u32 n = 0;
        for (const AstFn *d = r.ast ? r.ast->functions : nullptr; d; d = d->next) n++;
        r.fn_decls = n ? vesk_arena_new_array<const AstFn *>(reg->arena, n) : nullptr;
        if (r.fn_decls) {
            for (const AstFn *d = r.ast->functions; d; d = d->next) r.fn_decls[r.fn_decl_count++] = d;
        }
    }
    return at < r.fn_decl_count ? r.fn_decls[at] : nullptr;
}

// Whether one of module mi's imports names module t. The targets of the module asked last
// are kept marked: stubs are bound module by module, and a module of many imports has many.
bool is_import_target(ModuleRegistry *reg, u32 mi, i32 t) {
    if (t < 0) return false;
    const ModuleRecord &m = reg->modules[mi];
    if (!reg->import_marks) reg->import_marks = vesk_arena_new_array<u32>(reg->arena, MAX_MODULES);
    // Without memory for marks the answer is the same, found by searching the imports on each
    // question.
    if (!reg->import_marks) {
        for (const AstImport *imp = m.ast->imports; imp; imp = imp->next)
            if (find_module_for_import(reg, imp) == t) return true;
        return false;
    }
    // The module is stored plus one, so 0 can mean that no module is marked; merge_tacs resets it
    // to that.
    if (reg->import_marks_of != mi + 1) {
        // Each marking has a number of its own: older marks never match, nothing is cleared.
        reg->import_marks_of = mi + 1;
        // The generation is not reset between merges. Restarting it could make marks left by an
        // earlier merge match again.
        reg->import_mark_gen++;
        for (const AstImport *imp = m.ast->imports; imp; imp = imp->next)
            if (i32 k = find_module_for_import(reg, imp); k >= 0) reg->import_marks[k] = reg->import_mark_gen;
    }
    return reg->import_marks[t] == reg->import_mark_gen;
}

// Something a call can land on: a body, a function of a link library, or assembly.
bool answers(const TacFn &f) { return f.block_count || f.link_lib_len || f.asm_; }

}  // namespace

bool names_global(const TacIns &in) {
    return (in.op == TAC_LOAD_GLOBAL || in.op == TAC_STORE_GLOBAL || in.op == TAC_GLOBAL_ADDR) && in.a.kind == TAC_IMM;
}

// The name and parameters are already set by tac_fn_create; f, s, g and c are the amounts added to
// function, string, global and conv operands. With f = 40, a call of 3 becomes a call of 43.
// Nothing is resolved here: a call of a stub still names the stub, now by its merged index.
void copy_fn(Arena *arena, TacFn *to, const TacFn &from, u32 module, u32 f, u32 s, u32 g, u32 c) {
    to->module = module;
    to->locals = from.locals;
    to->regs = from.regs;
    to->ret = from.ret;
    to->export_ = from.export_;
    to->pub = from.pub;
    to->lib_export = from.lib_export;
    to->lib_import = from.lib_import;
    to->import_stub = from.import_stub;
    to->link_only = from.link_only;
    to->cabi_entry = from.cabi_entry;
    to->inline_ = from.inline_;
    to->host_adapter = from.host_adapter;
    to->constant_time = from.constant_time;
    to->any_thread = from.any_thread;
    to->dead = from.dead;
    to->drop_fn = from.drop_fn;
    to->cabi = from.cabi;
    to->reg_types = arena_dup(arena, from.reg_types, from.reg_types_cap);
    // The counts follow the copied pointers, so a failed allocation leaves an empty array and not
    // a null one with a length.
    to->reg_types_cap = to->reg_types ? from.reg_types_cap : 0;
    to->local_types = arena_dup(arena, from.local_types, from.local_types_cap);
    to->local_types_cap = to->local_types ? from.local_types_cap : 0;
    to->link_lib = arena_copy(arena, from.link_lib, from.link_lib_len);
    to->link_lib_len = to->link_lib ? from.link_lib_len : 0;
    to->symbol = arena_copy(arena, from.symbol, from.symbol_len);
    to->symbol_len = to->symbol ? from.symbol_len : 0;
    to->receiver = arena_copy(arena, from.receiver, from.receiver_len);
    to->receiver_len = to->receiver ? from.receiver_len : 0;
    // These two fields hold a function index plus one, with 0 for none, so 0 must not be shifted.
    // With f = 40, a base of 6, meaning function 5, becomes 46, meaning function 45.
    to->variant = from.variant ? from.variant + f : 0;
    to->base = from.base ? from.base + f : 0;
    to->asm_ = tac_asm_code_offset(arena, from.asm_, f);
    if (!from.block_count) return;
    to->blocks = vesk_arena_new_array<TacBasicBlock>(arena, from.block_count);
    // The block count is still 0 at this point, so the function is left without a body rather than
    // with blocks that cannot be read.
    if (!to->blocks) return;
    to->block_count = to->block_cap = from.block_count;
    for (u32 bi = 0; bi < from.block_count; bi++) {
        const TacBasicBlock &src = from.blocks[bi];
        TacBasicBlock &dst = to->blocks[bi];
        dst.id = src.id;
        dst.arena = arena;
        dst.ins = arena_dup(arena, src.ins, src.count);
        dst.count = dst.cap = dst.ins ? src.count : 0;
        for (u32 k = 0; k < dst.count; k++) {
            TacIns &in = dst.ins[k];
            // The operation's table entry tells what an immediate refers to. Plain numbers have
            // none of the roles below and must pass unchanged.
            const TacOpInfo *info = tac_op_info(in.op);
            if (!info) continue;
            auto move = [&](TacOperand &o, u8 role) {
                if (o.kind != TAC_IMM) return;
                if (role == TAC_IMM_FN) o.value += f;
                else if (role == TAC_IMM_STRING) o.value += s;
                else if (role == TAC_IMM_GLOBAL) o.value += g;
                else if (role == TAC_IMM_CONV && o.value >= 1) o.value += c;
            };
            move(in.a, info->a_imm);
            move(in.b, info->b_imm);
        }
    }
}

// Globals are added one after another, so a module's global k lands at its global_base + k, which
// the shift in copy_fn depends on.
u32 append_global(Arena *arena, TacModule *m, const TacGlobal &from) {
    u32 at = tac_module_add_global(m, arena_copy(arena, from.name, from.name_len), from.name_len, from.type);
    if (at == kTacNoIndex) return at;
    TacGlobal &to = m->globals[at];
    to.init = from.init;
    to.has_init = from.has_init;
    to.array_count = from.array_count;
    to.data_size = from.data_size;
    to.data_align = from.data_align;
    to.extern_ = from.extern_;
    to.alloc_counter = from.alloc_counter;
    return at;
}


// Gives the registry index of the module, not its place in the merge order, or -1 for an index
// outside the ranges. It needs the ranges set by merge_tacs. Modules without functions do no harm:
// for ranges 0-2, an empty one at 3, and 3-6, function 5 moves past the empty one and lands in the
// last.
i32 module_of_fn(const ModuleRegistry *reg, u32 fn) {
    if (!reg->merged || !reg->merge_order) return -1;
    // The merged records' ranges follow one another in merge order: a binary search.
    u32 lo = 0, hi = reg->merge_count;
    while (lo < hi) {
        u32 mid = lo + (hi - lo) / 2;
        const ModuleRecord &r = reg->modules[reg->merge_order[mid]];
        if (fn < r.fn_base) hi = mid;
        else if (fn >= r.fn_base + r.fn_count) lo = mid + 1;
        else return i32(reg->merge_order[mid]);
    }
    return -1;
}

// Maps a declaration's address to its merged function index through a hash table built once per
// merge. Gives -1 for a declaration of no merged module and -2 when the table could not be
// allocated; both count as not found for resolve_stub_target.
i32 decl_fn_index(ModuleRegistry *reg, const AstFn *decl) {
    if (!reg->decl_index_built) {
        reg->decl_index_built = 1;
        u64 total = 0;
        for (u32 k = 0; k < reg->count; k++)
            if (reg->merged[k]) total += reg->modules[k].fn_count;
        // At least twice the entries plus two, so a free slot exists and both probe loops end: 50
        // functions ask for 102 and get 128.
        u32 cap = 64;
        while (cap < 2 * total + 2) cap *= 2;
        reg->decl_index = vesk_arena_new_array<DeclSlot>(reg->arena, cap);
        reg->decl_index_cap = reg->decl_index ? cap : 0;
        for (u32 k = 0; reg->decl_index && k < reg->count; k++) {
            ModuleRecord &r = reg->modules[k];
            if (!reg->merged[k] || !r.ast) continue;
            u32 at = 0;
            // Pairs declarations with functions by position, as decl_of does, and stops at the
            // shorter of the two lists.
            for (const AstFn *d = r.ast->functions; d && at < r.fn_count; d = d->next, at++) {
                u32 h = reg_ptr_hash(d) & (cap - 1);
                while (reg->decl_index[h].decl && reg->decl_index[h].decl != d) h = (h + 1) & (cap - 1);
                if (!reg->decl_index[h].decl) reg->decl_index[h] = DeclSlot{d, i32(r.fn_base + at)};
            }
        }
    }
    if (!reg->decl_index) return -2;
    u32 cap = reg->decl_index_cap;
    for (u32 h = reg_ptr_hash(decl) & (cap - 1); reg->decl_index[h].decl; h = (h + 1) & (cap - 1))
        if (reg->decl_index[h].decl == decl) return reg->decl_index[h].index;
    return -1;
}

// Follows a stub from module to module until a function that is no stub, and gives its merged
// index or -1. At each step the declaration's recorded origin is tried first and the name second.
// An index that is no stub to begin with is returned unchanged.
i32 resolve_stub_target(ModuleRegistry *reg, const TacModule *merged, u32 f, u32 depth) {
    while (depth <= kStubDepthMax && f < merged->fns_count) {
        const TacFn &fn = merged->fns[f];
        if (!fn.import_stub) return i32(f);
        depth++;
        // A stub with a base is resolved through it: the base's real function is found and that
        // function's variant is the answer. If the base leads to function 30, whose variant is 32,
        // the result is 31; a variant of 0 gives -1.
        if (fn.base) {
            i32 r = resolve_stub_target(reg, merged, fn.base - 1, depth);
            return r >= 0 ? i32(merged->fns[r].variant) - 1 : -1;
        }
        i32 mi = module_of_fn(reg, f);
        if (mi < 0) return -1;
        ModuleRecord &m = reg->modules[mi];
        const AstFn *d = decl_of(reg, m, f - m.fn_base);
        i32 next = -1;
        if (d && d->stub_origin) {
            i32 x = decl_fn_index(reg, d->stub_origin);
            // The origin is accepted only if the stub's own module imports the module it lies in;
            // otherwise the name search decides.
            if (x >= 0 && is_import_target(reg, u32(mi), module_of_fn(reg, u32(x)))) next = x;
        }
        if (next < 0) {
            // By name: the stub's name after its import's local name, in the imported module.
            const char *want_recv = nullptr;
            u32 want_recv_len = 0;
            if (d && d->receiver_len) {
                want_recv = d->receiver;
                want_recv_len = d->receiver_len;
                // Keeps what follows the last dot, so a receiver "m.Vec" is looked for as "Vec",
                // the way its home module writes it.
                for (u32 k = 0; k < d->receiver_len; k++)
                    if (d->receiver[k] == '.') want_recv = d->receiver + k + 1, want_recv_len = d->receiver_len - k - 1;
            }
            bool dotted = std::memchr(fn.name, '.', fn.name_len) != nullptr;
            for (const AstImport *imp = m.ast ? m.ast->imports : nullptr; imp && next < 0; imp = imp->next) {
                const char *name = fn.name;
                u32 len = fn.name_len;
                // The cheap test of the name first: a module of many imports has many stubs.
                if (dotted) {
                    if (!(len > imp->local_len && name[imp->local_len] == '.' && std::memcmp(name, imp->local, imp->local_len) == 0))
                        continue;
                    name += imp->local_len + 1;
                    len -= imp->local_len + 1;
                }
                i32 t = find_module_for_import(reg, imp);
                if (t < 0 || !reg->merged[t]) continue;
                // A leading "~" is not part of the name in the home module; a lone "~" is kept,
                // since removing it would leave an empty name.
                if (len >= 2 && name[0] == '~') name++, len--;
                ModuleRecord &tr = reg->modules[t];
                for (u32 k = tr.fn_base; k < tr.fn_base + tr.fn_count; k++) {
                    const TacFn &c = merged->fns[k];
                    if (!same(c.name, c.name_len, name, len)) continue;
                    const AstFn *cd = decl_of(reg, tr, k - tr.fn_base);
                    u32 cr = cd ? cd->receiver_len : 0;
                    const char *crt = cd ? cd->receiver : nullptr;
                    for (u32 q = 0; q < cr; q++)
                        if (crt[q] == '.') crt = cd->receiver + q + 1, cr = cd->receiver_len - q - 1;
                    // A function with a receiver must not answer for a plain function of the same
                    // name, nor the other way round.
                    if (want_recv ? !same(crt, cr, want_recv, want_recv_len) : cr != 0) continue;
                    // Another stub is good enough here, because the outer loop goes on from it. A
                    // function that is neither a stub nor callable is passed over, and the search
                    // continues.
                    if (c.import_stub || answers(c)) {
                        next = i32(k);
                        break;
                    }
                }
            }
        }
        if (next < 0) return -1;
        // The origin path does not check for a body, so a real function without one is turned away
        // here.
        if (!merged->fns[next].import_stub) return answers(merged->fns[next]) ? next : -1;
        f = u32(next);
    }
    return -1;
}

// Indexes and tacs run in parallel, and a null tac counts as a module without functions. The
// registry keeps the indexes pointer as its merge order, so the array must live as long as
// module_of_fn is used. Registry state comes from reg->arena and the merged module from arena.
// Null means an allocation failed.
TacModule *merge_tacs(ModuleRegistry *reg, Arena *arena, const u32 *indexes, u32 count, TacModule *const *tacs) {
    TacModule *m = tac_module_create(arena);
    if (!m) return nullptr;
    m->paths = vesk_arena_paths(reg->arena);
    if (!reg->merged) reg->merged = vesk_arena_new_array<u8>(reg->arena, MAX_MODULES);
    if (!reg->merged) return nullptr;
    std::memset(reg->merged, 0, MAX_MODULES);
    // These caches hold indexes and marks of an earlier merge, which would be wrong under the new
    // ranges.
    reg->decl_index_built = 0;
    reg->decl_index = nullptr;
    reg->import_marks_of = 0;
    reg->merge_order = indexes;
    reg->merge_count = count;
    for (u32 i = 0; i < count; i++) {
        ModuleRecord &r = reg->modules[indexes[i]];
        reg->merged[indexes[i]] = 1;
        r.tac = tacs[i];
        r.fn_decls_built = 0;
    }

    // The ranges are fixed before any function is created, so the creation loop below must visit
    // modules and functions in this same order.
    u32 total = 0;
    for (u32 i = 0; i < count; i++) {
        ModuleRecord &r = reg->modules[indexes[i]];
        r.fn_base = total;
        r.fn_count = r.tac ? r.tac->fns_count : 0;
        total += r.fn_count;
    }
    if (!tac_module_reserve_fns(m, total)) return nullptr;

    // Covers all modules of the registry, merged or not, because TacFn's module field is a
    // registry index and is used to look in here.
    m->module_stems = vesk_arena_new_array<const char *>(arena, reg->count);
    m->module_stem_lens = vesk_arena_new_array<u32>(arena, reg->count);
    m->module_stem_paths = vesk_arena_new_array<const char *>(arena, reg->count);
    if (!m->module_stems || !m->module_stem_lens || !m->module_stem_paths) return nullptr;
    for (u32 k = 0; k < reg->count; k++) {
        const ModuleRecord &r = reg->modules[k];
        record_stem(r, &m->module_stems[k], &m->module_stem_lens[k]);
        m->module_stems[k] = arena_copy(arena, m->module_stems[k], m->module_stem_lens[k]);
        m->module_stem_paths[k] = r.path ? arena_copy(arena, r.path, r.path_len) : "";
        if (!m->module_stems[k]) m->module_stems[k] = "", m->module_stem_lens[k] = 0;
        if (!m->module_stem_paths[k]) m->module_stem_paths[k] = "";
    }
    m->module_stem_count = reg->count;

    for (u32 i = 0; i < count; i++) {
        ModuleRecord &r = reg->modules[indexes[i]];
        u32 base = tac_module_append_strings(m, r.tac, r.fn_base);
        r.str_base = base == kTacNoIndex ? m->string_count : base;
    }
    // Globals go in before functions, since copy_fn needs global_base to shift operands.
    for (u32 i = 0; i < count; i++) {
        ModuleRecord &r = reg->modules[indexes[i]];
        r.global_base = m->global_count;
        for (u32 k = 0; r.tac && k < r.tac->global_count; k++) {
            append_global(arena, m, r.tac->globals[k]);
        }
    }

    for (u32 i = 0; i < count; i++) {
        u32 rec = indexes[i];
        ModuleRecord &r = reg->modules[rec];
        if (!r.tac) continue;
        // Taken before this module's signatures are added, it is the shift for its conv operands:
        // with 5 signatures present, operand 2 becomes 7.
        u32 c = m->cabi_sig_count;
        for (u32 k = 0; k < r.tac->cabi_sig_count; k++) tac_module_add_cabi_sig(m, r.tac->cabi_sigs[k]);
        for (u32 k = 0; k < r.tac->fns_count; k++) {
            const TacFn &from = r.tac->fns[k];
            u32 len = from.name_len;
            const char *name = nullptr;
            // Record 0 keeps its "main"; the others are renamed so the program does not end up
            // with several functions of that name. Stubs and functions without a body are not
            // renamed.
            if (rec != 0 && is_named(from, "main") && from.block_count && !from.import_stub)
                name = module_main_name(arena, r, &len);
            else
                name = arena_copy(arena, from.name, from.name_len);
            TacFn *to = tac_fn_create(m, name ? name : from.name, len, from.params);
            if (!to) return nullptr;
            copy_fn(arena, to, from, rec, r.fn_base, r.str_base, r.global_base, c);
        }
    }

    u32 comps = 0;
    for (u32 i = 0; i < count; i++) comps += tacs[i] ? tacs[i]->comp_count : 0;
    if (comps && (m->comps = vesk_arena_new_array<TacComp>(arena, comps))) {
        for (u32 i = 0; i < count; i++) {
            const ModuleRecord &r = reg->modules[indexes[i]];
            for (u32 k = 0; r.tac && k < r.tac->comp_count; k++) {
                // A copy by value still shares its name and records with the source module, so
                // these are replaced by copies before the entry is stored.
                TacComp cp = r.tac->comps[k];
                cp.name = arena_copy(arena, cp.name, cp.name_len);
                cp.records = arena_dup(arena, cp.records, cp.vars);
                for (u32 v = 0; cp.records && v < cp.vars; v++)
                    cp.records[v].name = arena_copy(arena, cp.records[v].name, cp.records[v].name_len);
                // A negative index means the component has no such function and must stay
                // negative.
                for (i32 *fn : {&cp.alloc, &cp.free, &cp.vtable, &cp.init_vars, &cp.drop_fields, &cp.init_props, &cp.init_view,
                                &cp.on_mount, &cp.on_unmount})
                    if (*fn >= 0) *fn += i32(r.fn_base);
                if (cp.vtable_global >= 0) cp.vtable_global += i32(r.global_base);
                m->comps[m->comp_count++] = cp;
            }
        }
    }

    // Starts only after all functions are copied, because a stub may lead to a module later in the
    // order.
    for (u32 i = 0; i < count; i++) {
        ModuleRecord &r = reg->modules[indexes[i]];
        if (r.ast && r.ast->imports && r.tac) bind_stubs(reg, m, r);
    }
    // Function references inside string data are not instructions, so bind_stubs does not reach
    // them and they are resolved here.
    for (u32 k = 0; k < m->str_reloc_count; k++) {
        TacStrReloc &rl = m->str_relocs[k];
        if (rl.kind != TAC_RELOC_FN || rl.target >= m->fns_count || !m->fns[rl.target].import_stub) continue;
        i32 to = resolve_stub_target(reg, m, rl.target, 0);
        if (to >= 0) rl.target = u32(to);
    }
    merge_c_entries(m);
    merge_drop_functions(m);
    for (u32 i = 0; i < count; i++) {
        ModuleRecord &r = reg->modules[indexes[i]];
        if (r.ast && r.ast->imports && r.tac) bind_globals(reg, m, r);
    }
    drop_unused_externs(m);
    return m;
}

TacModule *merge_modules(ModuleRegistry *reg) {
    // Room for at least one entry, so a null result means lack of memory and not an empty order.
    TacModule **tacs = vesk_arena_new_array<TacModule *>(reg->arena, reg->order_count ? reg->order_count : 1);
    if (!tacs) return nullptr;
    for (u32 p = 0; p < reg->order_count; p++) tacs[p] = reg->modules[reg->order[p]].tac;
    return merge_tacs(reg, reg->arena, reg->order, reg->order_count, tacs);
}

// Meant for a module that merge_tacs has already bound, as any stub still used counts as an error.
// It reports per use and not per stub, so two calls of one stub give two messages at their own
// positions.
bool report_unbound_stubs(const ModuleRegistry *reg, const TacModule *m) {
    bool ok = true;
    for (u32 i = 0; i < m->fns_count; i++) {
        const TacFn &fn = m->fns[i];
        for (u32 bi = 0; bi < fn.block_count; bi++)
            for (u32 k = 0; k < fn.blocks[bi].count; k++) {
                const TacIns &in = fn.blocks[bi].ins[k];
                if ((in.op != TAC_CALL && in.op != TAC_FN_ADDR) || in.a.kind != TAC_IMM || in.a.value < 0 ||
                    u64(in.a.value) >= m->fns_count || !m->fns[in.a.value].import_stub)
                    continue;
                ok = false;
                // The result is false even when there is no one to tell.
                if (!reg->diag) continue;
                const TacFn &stub = m->fns[in.a.value];
                // The message lives on the stack and is valid during the callback alone; a
                // receiver that keeps it must copy it. Names are cut at 200 characters so the rest
                // of the sentence still fits.
                char text[320];
                std::snprintf(text, sizeof text, "'%.*s' of another module has no definition this program can call",
                              int(stub.name_len > 200 ? 200 : stub.name_len), stub.name);
                Diag d{};
                d.severity = DIAG_ERROR;
                d.pos = in.pos;
                d.path = vesk_src_path(m->paths, in.pos.path_id);
                d.message = text;
                reg->diag(&d, reg->diag_user);
            }
    }
    return ok;
}

// Moves the module's names into the given arena, so they no longer depend on where the text came
// from. Lengths stay as they are, and the component records are updated in place.
void own_tac_names(Arena *arena, TacModule *m) {
    auto own = [&](const char *&p, u32 len) {
        if (!p) return;
        // If the copy fails the old pointer stays, so the name remains readable but is still tied
        // to its old storage.
        if (const char *c = arena_copy(arena, p, len)) p = c;
    };
    for (u32 i = 0; i < m->fns_count; i++) {
        TacFn &f = m->fns[i];
        own(f.name, f.name_len);
        own(f.link_lib, f.link_lib_len);
        own(f.symbol, f.symbol_len);
        own(f.receiver, f.receiver_len);
    }
    for (u32 k = 0; k < m->global_count; k++) own(m->globals[k].name, m->globals[k].name_len);
    for (u32 k = 0; k < m->comp_count; k++) {
        own(m->comps[k].name, m->comps[k].name_len);
        for (u32 v = 0; m->comps[k].records && v < m->comps[k].vars; v++)
            own(m->comps[k].records[v].name, m->comps[k].records[v].name_len);
    }
}
