// Name lookups over the lowering tables.
#include "lower/lookup.h"

#include <cstring>

#include "front/const_index.h"
#include "lower/kinds.h"
#include "lower/layout.h"
#include "lower/parts.h"
#include "lower/query_memo.h"
#include "lower/services.h"

// Turns names and AST type references into table rows, slots and register types for the lowering
// context. Globals, functions, methods and type rows go through open-addressed hash indexes kept
// on the context. These are filled lazily on the first lookup after a table grows, and a lookup
// falls back to a linear scan when the arena has no memory for one. An index slot holds row + 1,
// so zero means empty, and on duplicate names the first row wins, as it would in a scan. Locals
// and narrowings are instead searched newest first, so inner names shadow outer ones.
static bool same(const char *a, u32 alen, const char *b, u32 blen) {
    return alen == blen && (alen == 0 || std::memcmp(a, b, alen) == 0);
}

TacBasicBlock *lwr_get_bb(LowerCtx *ctx) {
    TacFn *fn = ctx->fn;
    // The returned block is either the current one or the function's spare, never null. The spare
    // is emptied on each call, so nothing may be kept in it between calls.
    if (ctx->block < fn->block_count) return &fn->blocks[ctx->block];
    // No real block is current: what is emitted now is unreachable and goes nowhere.
    fn->spare.count = 0;
    return &fn->spare;
}

u32 lwr_alloc_reg_typed(LowerCtx *ctx, u32 rtype) {
    u32 r = tac_fn_alloc_reg(ctx->fn);
    tac_fn_set_reg_type(ctx->fn, r, rtype);
    return r;
}

u32 lwr_get_reg_type_local(LowerCtx *ctx, u32 reg) {
    const TacFn *fn = ctx->fn;
    // Every failed check yields RT_I64, so a register without a recorded type reads as a plain
    // 64-bit integer. Both bounds matter: reg_types_cap guards the array, regs guards against
    // types of registers not yet handed out.
    if (!fn || !fn->reg_types || reg >= fn->reg_types_cap || reg >= fn->regs) return RT_I64;
    return fn->reg_types[reg];
}

// Adds a named local in two places: a slot in the TAC function and an entry here that ties the
// name to it. The name is stored as a pointer, so its bytes must outlive the entry. Growing may
// move the table, which makes any LocalEntry pointer obtained earlier stale.
u32 lwr_add_local_typed(LowerCtx *ctx, const char *name, u32 len, u32 rtype) {
    u32 slot = tac_fn_add_local(ctx->fn);
    tac_fn_set_local_type(ctx->fn, slot, rtype);
    if (ctx->local_count == ctx->local_cap) {
        // The table grows: a dropped entry would let the name find an outer variable.
        u32 cap = ctx->local_cap ? ctx->local_cap * 2 : 64;
        auto *grown = static_cast<LocalEntry *>(vesk_arena_realloc(ctx->tac->arena, ctx->locals, u64(ctx->local_cap) * sizeof(LocalEntry),
                                                                   u64(cap) * sizeof(LocalEntry), alignof(LocalEntry)));
        if (!grown) {
            lwr_error(ctx, ctx->ast_fn ? ctx->ast_fn->pos : SrcPos{}, "out of memory while lowering: too many locals in one function");
            // The slot already exists in the TAC function, so it is returned and callers still get
            // a usable number after the error. Only the name entry is absent.
            return slot;
        }
        ctx->locals = grown;
        ctx->local_cap = cap;
    }
    LocalEntry *e = &ctx->locals[ctx->local_count++];
    // A new name can shadow what earlier queries found, so remembered answers are dropped with
    // every added entry.
    lwr_memo_forget(ctx);
    std::memset(e, 0, sizeof *e);
    e->name = name;
    e->name_len = len;
    e->tac_local = slot;
    // The memset leaves zero, which is a valid row number in these tables. The index fields need
    // -1 to say that the local has no such type.
    e->struct_idx = e->tagged_idx = e->comp_idx = e->enum_idx = -1;
    e->rtype = rtype;
    e->array_count = -1;
    e->elem_struct_idx = -1;
    return slot;
}

u32 lwr_add_local(LowerCtx *ctx, const char *name, u32 len) { return lwr_add_local_typed(ctx, name, len, RT_I64); }

// Returns the identifier at the bottom of a chain of field accesses, or null when the chain rests
// on something else or has 128 links or more. A bare identifier is returned itself with zero
// links. For `a.b.c` the walk counts two links and returns the node of `a`.
const AstExpr *lwr_dotted_first(LowerCtx *ctx, const AstExpr *e) {
    // How many links a field lies above the chain's first name is kept per link: the walk
    // stops at the first link already answered, so asking at every link walks the chain once.
    constexpr u64 kNotNamed = ~u64(0);
    u64 links = 0, below = 0;
    const AstExpr *x = e;
    // A memo hit breaks out before links is incremented, so links counts just the nodes above the
    // answered one and can be added to its stored value.
    for (; x && x->kind == EXPR_FIELD; x = x->field.object, links++)
        if (lwr_memo_find(ctx, LWR_Q_DOTTED, x, &below)) break;
    u64 total = kNotNamed;
    if (x && x->kind == EXPR_FIELD) total = below == kNotNamed ? kNotNamed : links + below;
    else if (x && x->kind == EXPR_IDENT) total = links;
    const AstExpr *y = e;
    // Each node walked gets its own height: for `a.b.c` the outer node keeps 2 and the inner `a.b`
    // keeps 1. A failed chain stores kNotNamed at every node, so failures are not walked again
    // either.
    for (u64 i = 0; i < links; i++, y = y->field.object) lwr_memo_keep(ctx, LWR_Q_DOTTED, y, total == kNotNamed ? kNotNamed : total - i);
    // Each link takes a name and a dot: a name of 256 bytes has at most 128 of them.
    if (total >= 128) return nullptr;
    for (y = e; y->kind == EXPR_FIELD;) y = y->field.object;
    return y;
}

// Runs from the newest entry down to local_floor, so an inner declaration shadows an outer one and
// entries below the floor cannot be seen. Hidden entries are skipped, which lets an older entry of
// the same name show through. The pointer holds only until the table next grows.
LocalEntry *lwr_find_local_entry(LowerCtx *ctx, const char *name, u32 len) {
    for (u32 i = ctx->local_count; i-- > ctx->local_floor;)
        if (!ctx->locals[i].hidden && same(ctx->locals[i].name, ctx->locals[i].name_len, name, len)) return &ctx->locals[i];
    return nullptr;
}

i32 lwr_find_local(LowerCtx *ctx, const char *name, u32 len) {
    const LocalEntry *e = lwr_find_local_entry(ctx, name, len);
    // This is the slot number in the TAC function, not the position in the locals table.
    return e ? i32(e->tac_local) : -1;
}

i32 lwr_find_local_struct_idx(LowerCtx *ctx, const char *name, u32 len) {
    const LocalEntry *e = lwr_find_local_entry(ctx, name, len);
    return e ? e->struct_idx : -1;
}

static u32 fnv32(const char *name, u32 len);

// Through a name index, built as the table grows: a search of every global for each name
// lowered made a module of many globals quadratic.
i32 lwr_find_global(LowerCtx *ctx, const char *name, u32 len) {
    u32 n = ctx->global_count;
    // The index holds positions in one particular table. If the table has moved or has fewer rows
    // than were indexed, the index is dropped and built again from row zero.
    if (ctx->global_slots_table != ctx->globals || ctx->global_slots_inserted > n) {
        ctx->global_slot_cap = 0;
        ctx->global_slots_inserted = 0;
        ctx->global_slots = nullptr;
        ctx->global_slots_table = ctx->globals;
    }
    if (ctx->global_slots_inserted < n) {
        // The table is kept at most half full, so a probe always meets an empty slot and ends.
        // With 33 globals a capacity of 64 is below 66, and the new one doubles from 64 until it
        // reaches at least 132, giving 256.
        if (ctx->global_slot_cap < 2 * n) {
            u32 c = 64;
            while (c < 4 * n) c *= 2;
            u32 *slots = vesk_arena_new_array<u32>(ctx->tac->arena, c);
            if (!slots) {
                // Without memory for the index the answer comes from a plain scan. The inserted
                // count stays behind, so the next call tries to allocate again.
                for (u32 i = 0; i < n; i++)
                    if (same(ctx->globals[i].name, ctx->globals[i].name_len, name, len)) return i32(i);
                return -1;
            }
            ctx->global_slots = slots;
            ctx->global_slot_cap = c;
            // The mask changes with the capacity, so every row has to be hashed again into the new
            // slots.
            ctx->global_slots_inserted = 0;
        }
        u32 mask = ctx->global_slot_cap - 1;
        u32 i = ctx->global_slots_inserted;
        // An entry is counted before it is filled in: it waits for a later call.
        for (; i < n && ctx->globals[i].name; i++) {
            const GlobalEntry &g = ctx->globals[i];
            for (u32 h = fnv32(g.name, g.name_len);; h++) {
                u32 &slot = ctx->global_slots[h & mask];
                if (!slot) {
                    slot = i + 1;
                    break;
                }
                const GlobalEntry &o = ctx->globals[slot - 1];
                if (same(o.name, o.name_len, g.name, g.name_len)) break;  // the lowest index stays
            }
        }
        // This may be less than n when an unnamed row stopped the loop. That row and those after
        // it are picked up by a later call.
        ctx->global_slots_inserted = i;
    }
    // No slots were ever allocated, which means there are no globals to find.
    if (!ctx->global_slot_cap) return -1;
    u32 mask = ctx->global_slot_cap - 1;
    for (u32 h = fnv32(name, len);; h++) {
        u32 slot = ctx->global_slots[h & mask];
        if (!slot) return -1;
        const GlobalEntry &o = ctx->globals[slot - 1];
        if (same(o.name, o.name_len, name, len)) return i32(slot - 1);
    }
}

i32 lwr_find_var_struct_idx(LowerCtx *ctx, const char *name, u32 len) {
    // A local hides a global of the same name even when it is not a struct, so the search ends
    // here with -1 instead of going on to the globals.
    if (const LocalEntry *e = lwr_find_local_entry(ctx, name, len)) return e->struct_idx >= 0 ? e->struct_idx : -1;
    i32 g = lwr_find_global(ctx, name, len);
    return g >= 0 ? ctx->globals[g].struct_idx : -1;
}

// FNV-1a 32 of a name, one byte at a time.
static u32 fnv32(const char *name, u32 len) {
    u32 h = 0x811c9dc5u;
    for (u32 i = 0; i < len; i++) h = (h ^ u8(name[i])) * 16777619u;
    return h;
}

// Puts function i into the index by linear probing. The caller must have made room first: the loop
// ends only at an empty slot or at an equal name.
static void fn_index_insert(LowerCtx *ctx, u32 i) {
    const TacFn &f = ctx->tac->fns[i];
    u32 mask = ctx->fn_slot_cap - 1;
    for (u32 h = fnv32(f.name, f.name_len);; h++) {
        u32 &slot = ctx->fn_slots[h & mask];
        if (!slot) {
            slot = i + 1;
            return;
        }
        const TacFn &o = ctx->tac->fns[slot - 1];
        if (same(o.name, o.name_len, f.name, f.name_len)) return;  // the lowest index stays
    }
}

// Finds a function's index by name, or -1. Functions are appended during lowering, and each call
// indexes just those added since the last one. An indexed function must therefore keep its name,
// since its slot is not computed again.
i32 lwr_find_fn(LowerCtx *ctx, const char *name, u32 len) {
    TacModule *m = ctx->tac;
    // A different module has its own functions and arena, so nothing of the old index carries
    // over.
    if (ctx->fn_slots_module != m) {
        ctx->fn_slot_cap = 0;
        ctx->fn_slots_inserted = 0;
        ctx->fn_slots = nullptr;
        ctx->fn_slots_module = m;
    }
    u32 n = m->fns_count;
    if (ctx->fn_slots_inserted < n) {
        // Same rule as for globals: at least twice as many slots as names, growing to four times
        // or more, here starting at 256.
        if (ctx->fn_slot_cap < 2 * n) {
            u32 c = 256;
            while (c < 4 * n) c *= 2;
            u32 *slots = vesk_arena_new_array<u32>(m->arena, c);
            if (!slots) {
                for (u32 i = 0; i < n; i++)
                    if (same(m->fns[i].name, m->fns[i].name_len, name, len)) return i32(i);
                return -1;
            }
            ctx->fn_slots = slots;
            ctx->fn_slot_cap = c;
            ctx->fn_slots_inserted = 0;
        }
        for (u32 i = ctx->fn_slots_inserted; i < n; i++) fn_index_insert(ctx, i);
        ctx->fn_slots_inserted = n;
    }
    if (!ctx->fn_slot_cap) return -1;
    u32 mask = ctx->fn_slot_cap - 1;
    for (u32 h = fnv32(name, len);; h++) {
        u32 slot = ctx->fn_slots[h & mask];
        if (!slot) return -1;
        const TacFn &o = m->fns[slot - 1];
        if (same(o.name, o.name_len, name, len)) return i32(slot - 1);
    }
}

// Flattens the linked list of AST functions into an array so that an index reaches its function
// without a walk. It runs once: functions linked into the list afterwards are not in the array.
static bool build_ast_fns(LowerCtx *ctx) {
    if (ctx->ast_fns_built) return ctx->ast_fns != nullptr;
    // Set before the allocation, so a failure is remembered too and later calls return false at
    // once.
    ctx->ast_fns_built = 1;
    u32 n = 0;
    for (AstFn *f = ctx->ast ? ctx->ast->functions : nullptr; f; f = f->next) n++;
    // An empty list still asks for one element, because a null array is what signals failure.
    ctx->ast_fns = vesk_arena_new_array<AstFn *>(ctx->tac->arena, n ? n : 1);
    if (!ctx->ast_fns) return false;
    n = 0;
    for (AstFn *f = ctx->ast->functions; f; f = f->next) ctx->ast_fns[n++] = f;
    ctx->ast_fn_count = n;
    return true;
}

// A function's index is its position in the AST list, except for the part variants, which are
// asked first. When the array could not be built, the list is walked and counted instead. Negative
// or too large indices give null.
const AstFn *lwr_get_ast_fn(LowerCtx *ctx, i32 fn) {
    if (fn < 0 || !ctx->ast) return nullptr;
    if (const AstFn *v = lwr_part_variant_ast(ctx, u32(fn))) return v;
    if (build_ast_fns(ctx)) return u32(fn) < ctx->ast_fn_count ? ctx->ast_fns[fn] : nullptr;
    i32 i = 0;
    for (const AstFn *f = ctx->ast->functions; f; f = f->next, i++)
        if (i == fn) return f;
    return nullptr;
}

bool lwr_fn_is_method(LowerCtx *ctx, i32 fn) {
    const AstFn *f = lwr_get_ast_fn(ctx, fn);
    return f && f->receiver;
}

// "m.name" for `m.name` where m is an identifier, into the buffer; 0 for any other
// expression or a name that does not fit.
static u32 dotted_name(const AstExpr *e, char *name, u32 cap) {
    if (!e || e->kind != EXPR_FIELD || !e->field.object || e->field.object->kind != EXPR_IDENT) return 0;
    const AstExpr *m = e->field.object;
    u32 n = m->ident.name_len + 1 + e->field.name_len;
    // The joined name has no terminator, and a length equal to cap is refused, so a 256-byte
    // buffer takes at most 255 bytes. `ui.draw` needs 2 + 1 + 4 = 7.
    if (n >= cap) return 0;
    std::memcpy(name, m->ident.name, m->ident.name_len);
    name[m->ident.name_len] = '.';
    std::memcpy(name + m->ident.name_len + 1, e->field.name, e->field.name_len);
    return n;
}

// Resolves `m.name` to an imported function, or -1. A variable called `m` makes this an ordinary
// field access, and a global with the full dotted name takes precedence, so both are ruled out
// first.
i32 lwr_module_fn(LowerCtx *ctx, const AstExpr *e) {
    char name[256];
    u32 n = dotted_name(e, name, sizeof name);
    if (!n) return -1;
    const AstExpr *m = e->field.object;
    if (lwr_find_local_entry(ctx, m->ident.name, m->ident.name_len) || lwr_find_global(ctx, m->ident.name, m->ident.name_len) >= 0)
        return -1;
    if (lwr_find_global(ctx, name, n) >= 0) return -1;
    // The name index keeps only the lowest function of each name, which could be a method or not
    // an import stub. The scan goes on past such rows to one that meets all the conditions.
    for (u32 i = 0; i < ctx->tac->fns_count; i++) {
        const TacFn &f = ctx->tac->fns[i];
        if (f.import_stub && same(f.name, f.name_len, name, n) && !lwr_fn_is_method(ctx, i32(i))) return i32(i);
    }
    return -1;
}

// A method's key: its receiver type and a name it answers to, the whole function name or the
// part after its last '.'.
static u32 method_hash(const char *type, u32 tlen, const char *method, u32 mlen) {
    u32 h = fnv32(type, tlen);
    // The extra byte separates the two parts, so type `ab` with method `c` does not hash the same
    // bytes as type `a` with method `bc`. 0xff does not occur in UTF-8 text. The hash only picks
    // the starting slot; the full comparison decides.
    h = (h ^ 0xffu) * 16777619u;
    for (u32 i = 0; i < mlen; i++) h = (h ^ u8(method[i])) * 16777619u;
    return h;
}

// A method named `Vec.len` answers to `Vec.len` and to `len`. Only the last dot counts:
// `m.Vec.len` answers to `len` but not to `Vec.len`.
static bool method_answers(const AstFn *f, const char *method, u32 mlen) {
    if (same(f->name, f->name_len, method, mlen)) return true;
    for (u32 k = f->name_len; k-- > 0;)
        if (f->name[k] == '.') return same(f->name + k + 1, f->name_len - k - 1, method, mlen);
    return false;
}

// Files function fn under one of its names. The slot does not store which name was used, so a
// match is found by asking whether the occupant has the same receiver and answers to this name.
// Inserting in list order makes the earliest function win, as in the linear search.
static void method_index_insert(LowerCtx *ctx, u32 fn, const char *method, u32 mlen) {
    const AstFn *f = ctx->ast_fns[fn];
    u32 mask = ctx->method_slot_cap - 1;
    for (u32 h = method_hash(f->receiver, f->receiver_len, method, mlen);; h++) {
        u32 &slot = ctx->method_slots[h & mask];
        if (!slot) {
            slot = fn + 1;
            return;
        }
        const AstFn *o = ctx->ast_fns[slot - 1];
        if (same(o->receiver, o->receiver_len, f->receiver, f->receiver_len) && method_answers(o, method, mlen)) return;  // the first stays
    }
}

// The index of every method by receiver and name, built once per module: a call per method
// otherwise scans every function of the module.
static bool build_method_index(LowerCtx *ctx) {
    if (ctx->method_slots_built) return ctx->method_slots != nullptr;
    // As with the function array, one attempt is made, and a failure leaves method_slots null for
    // later calls to see.
    ctx->method_slots_built = 1;
    if (!build_ast_fns(ctx)) return false;
    u32 methods = 0;
    // Counts keys rather than methods, since each method can be entered under its full name and
    // its short one. With 40 methods that is 80 keys, and the capacity doubles from 64 to 256, the
    // first value not below 160.
    for (u32 i = 0; i < ctx->ast_fn_count; i++) methods += ctx->ast_fns[i]->receiver ? 2 : 0;
    u32 cap = 64;
    while (cap < 2 * methods) cap *= 2;
    ctx->method_slots = vesk_arena_new_array<u32>(ctx->tac->arena, cap);
    if (!ctx->method_slots) return false;
    ctx->method_slot_cap = cap;
    for (u32 i = 0; i < ctx->ast_fn_count; i++) {
        const AstFn *f = ctx->ast_fns[i];
        if (!f->receiver) continue;
        method_index_insert(ctx, i, f->name, f->name_len);
        for (u32 k = f->name_len; k-- > 0;)
            if (f->name[k] == '.') {
                method_index_insert(ctx, i, f->name + k + 1, f->name_len - k - 1);
                break;
            }
    }
    return true;
}

// Returns the position in the AST function list of the first method with this receiver that
// answers to the name, or -1. The list walk below is used only when the index could not be built
// and gives the same answer.
i32 lwr_find_method_for_type(LowerCtx *ctx, const char *method, u32 mlen, const char *type, u32 tlen) {
    if (build_method_index(ctx)) {
        u32 mask = ctx->method_slot_cap - 1;
        for (u32 h = method_hash(type, tlen, method, mlen);; h++) {
            u32 slot = ctx->method_slots[h & mask];
            if (!slot) return -1;
            const AstFn *f = ctx->ast_fns[slot - 1];
            if (same(f->receiver, f->receiver_len, type, tlen) && method_answers(f, method, mlen)) return i32(slot - 1);
        }
    }
    i32 i = 0;
    for (const AstFn *f = ctx->ast ? ctx->ast->functions : nullptr; f; f = f->next, i++)
        if (f->receiver && same(f->receiver, f->receiver_len, type, tlen) && method_answers(f, method, mlen)) return i;
    return -1;
}

// Fills at most one of the two outputs: the struct table is asked first and the tagged table only
// if that fails. Both stay -1 for a function that has no AST, no return type, or a return type
// that is not a named one.
void lwr_fn_return_aggregate(LowerCtx *ctx, i32 fn, i32 *out_struct, i32 *out_tagged) {
    *out_struct = *out_tagged = -1;
    const AstFn *f = lwr_get_ast_fn(ctx, fn);
    if (!f || !f->ret) return;
    const TypeRef *t = lwr_resolve_alias(ctx, f->ret);
    if (!t || t->kind != TYPE_NAMED) return;
    *out_struct = lwr_find_struct(ctx, t->named.name, t->named.name_len);
    if (*out_struct < 0) *out_tagged = lwr_find_tagged_type(ctx, t->named.name, t->named.name_len);
}

// Looks at the type as it is written. Aliases are not resolved, so a parameter whose type is an
// alias for a pointer gives false.
bool lwr_param_is_ptr(const AstFn *fn, u32 index) {
    return fn && fn->params && index < fn->param_count && fn->params[index].type && fn->params[index].type->kind == TYPE_PTR;
}

// Gives the register type a written type asks for, or 0 when it asks for none. Named types, and
// thus aliases and enums, fall under 0, as do primitives outside the table.
u32 lwr_type_want(const TypeRef *t) {
    if (!t) return 0;
    if (t->kind == TYPE_PTR) return RT_PTR;
    if (t->kind == TYPE_SLICE) return RT_SLICE;
    if (t->kind != TYPE_PRIM) return 0;
    // Indexed by distance from TOK_KW_I8, so the entries must follow the order of the tokens up to
    // TOK_KW_F64. The 0 holds the place of u64, which asks for nothing.
    static const u32 want[] = {RT_I8, RT_I16, RT_I32, RT_I64, RT_U8, RT_U16, RT_U32, 0, RT_F32, RT_F64};
    u32 p = t->prim.prim;
    return p >= TOK_KW_I8 && p <= TOK_KW_F64 ? want[p - TOK_KW_I8] : 0;
}

u32 lwr_param_want(const AstFn *fn, u32 index) {
    return fn && fn->params && index < fn->param_count ? lwr_type_want(fn->params[index].type) : 0;
}

bool lwr_is_narrow_int(u32 r) { return r == RT_I8 || r == RT_I16 || r == RT_I32 || r == RT_U8 || r == RT_U16 || r == RT_U32; }
// The range tests here and in the next line depend on the order of the RT_ constants: the integers
// lie together from RT_I8 to RT_U64, with the floats after them up to RT_F64.
bool lwr_is_numeric_rtype(u32 r) { return r >= RT_I8 && r <= RT_F64; }
bool lwr_is_int_rtype(u32 r) { return r >= RT_I8 && r <= RT_U64; }
bool lwr_is_float_rtype(u32 r) { return r == RT_F32 || r == RT_F64; }

// Follows aliases by name until the type is not a named one or no alias has its name. With `A = B`
// and `B = i32`, `A` becomes the type node of `i32`. The result is a node of the AST or t itself,
// so callers can compare pointers to see whether anything was resolved.
const TypeRef *lwr_resolve_alias(LowerCtx *ctx, const TypeRef *t) {
    const TypeRef *start = t;
    for (u32 steps = 0; t && t->kind == TYPE_NAMED && ctx->ast; steps++) {
        const AstAlias *hit = nullptr;
        for (const AstAlias *a = ctx->ast->aliases; a; a = a->next)
            if (same(a->name, a->name_len, t->named.name, t->named.name_len)) {
                hit = a;
                break;
            }
        if (!hit) return t;
        // The limit also ends a cycle such as `A = B`, `B = A`, which would otherwise loop
        // forever. The error is tied to the type the walk started from, and the name reached so
        // far is returned.
        if (steps == kLwrAliasSteps) {
            lwr_report_once(ctx, start, start->pos, "a type alias chain is longer than 32 steps");
            return t;
        }
        t = hit->type;
    }
    return t;
}

// Unlike lwr_type_want, this table includes u64. A missing or non-integer backing type falls back
// to RT_I64.
u32 lwr_enum_backing_rtype(const TypeRef *b) {
    if (!b || b->kind != TYPE_PRIM || b->prim.prim < TOK_KW_I8 || b->prim.prim > TOK_KW_U64) return RT_I64;
    static const u32 kinds[] = {RT_I8, RT_I16, RT_I32, RT_I64, RT_U8, RT_U16, RT_U32, RT_U64};
    return kinds[b->prim.prim - TOK_KW_I8];
}

static u32 prim_rtype(u32 p) {
    switch (p) {
    case TOK_KW_I8: return RT_I8;
    case TOK_KW_I16: return RT_I16;
    case TOK_KW_I32: return RT_I32;
    case TOK_KW_I64: return RT_I64;
    case TOK_KW_U8: return RT_U8;
    case TOK_KW_U16: return RT_U16;
    case TOK_KW_U32: return RT_U32;
    case TOK_KW_U64: return RT_U64;
    case TOK_KW_F32: return RT_F32;
    case TOK_KW_F64: return RT_F64;
    case TOK_KW_BOOL: return RT_BOOL;
    case TOK_KW_VOID: return RT_VOID;
    case TOK_KW_STRING: return RT_STRING;
    case TOK_KW_COLOR: return RT_COLOR;
    default: return RT_I64;
    }
}

static bool is_component_name(LowerCtx *ctx, const char *name, u32 len) {
    for (const AstComponent *c = ctx->ast ? ctx->ast->components : nullptr; c; c = c->next)
        if (same(c->name, c->name_len, name, len)) return true;
    return false;
}

// Maps a type reference to its register type after resolving aliases; a null type is RT_VOID.
// Named types are tried in a fixed order, and the first table that knows the name decides.
u32 lwr_resolve_rtype(LowerCtx *ctx, const TypeRef *type) {
    const TypeRef *t = lwr_resolve_alias(ctx, type);
    if (!t) return RT_VOID;
    switch (t->kind) {
    case TYPE_PRIM: return prim_rtype(t->prim.prim);
    case TYPE_PTR:
    case TYPE_COMPONENT_TYPE:
    case TYPE_EVENT_TYPE: return RT_PTR;
    case TYPE_SLICE: return RT_SLICE;
    case TYPE_ARRAY: return RT_ARRAY;
    case TYPE_FALLIBLE: return RT_FALLIBLE;
    case TYPE_FNPTR: return RT_FN_PTR;
    case TYPE_OPTIONAL: {
        const TypeRef *in = t->optional.inner;
        // An optional pointer or component takes the register type of a bare pointer instead of
        // RT_OPTIONAL. The inner type is checked as written, without resolving aliases.
        if (in && (in->kind == TYPE_PTR || in->kind == TYPE_COMPONENT_TYPE)) return RT_PTR;
        return RT_OPTIONAL;
    }
    case TYPE_NAMED: {
        const char *n = t->named.name;
        u32 len = t->named.name_len;
        if (same(n, len, "module", 6) || same(n, len, "type", 4) || same(n, len, "attr", 4)) return RT_I64;
        i32 e = lwr_find_enum(ctx, n, len);
        // An enum value travels as its backing integer, so it has no register type of its own.
        if (e >= 0) return ctx->enums[e].backing;
        if (lwr_find_struct(ctx, n, len) >= 0) return RT_STRUCT;
        if (lwr_find_tagged_type(ctx, n, len) >= 0) return RT_TAGGED;
        if (is_component_name(ctx, n, len)) return RT_PTR;
        if (vesk_vec_type_by_name(n, len)) return RT_VEC;
        // A name that no table knows is treated as a struct.
        return RT_STRUCT;
    }
    default: return RT_I64;
    }
}

// Differs from lwr_resolve_rtype only for a null type, where it returns 0 instead of RT_VOID.
u32 lwr_resolve_rtype_with_enums(LowerCtx *ctx, const TypeRef *type) { return type ? lwr_resolve_rtype(ctx, type) : 0; }

u32 lwr_name_dots(const char *name, u32 len) {
    u32 n = 0;
    for (u32 i = 0; i < len; i++) n += name[i] == '.';
    return n;
}

// The target name of an alias that names another named type, or null.
static const TypeRef *alias_target(LowerCtx *ctx, const char *name, u32 len, const TypeRef *probe) {
    if (!ctx->ast || !ctx->ast->aliases) return nullptr;
    TypeRef tmp{};
    tmp.kind = TYPE_NAMED;
    tmp.pos = probe ? probe->pos : SrcPos{};
    tmp.named.name = name;
    tmp.named.name_len = len;
    const TypeRef *t = lwr_resolve_alias(ctx, &tmp);
    // Getting the probe itself back means that no alias matched. It lives on this stack frame and
    // must not be returned. A target with the same name is refused as well, since looking it up
    // again could find nothing new.
    if (t == &tmp || !t || t->kind != TYPE_NAMED || same(t->named.name, t->named.name_len, name, len)) return nullptr;
    return t;
}

// Finds the first row with the name. A row whose alias is not negative stands for another row, and
// that row's index is returned instead of its own.
template <typename Row>
static i32 scan_rows(const Row *rows, u32 count, const char *name, u32 len) {
    for (u32 i = 0; i < count; i++)
        if (same(rows[i].name, rows[i].name_len, name, len)) return rows[i].alias >= 0 ? rows[i].alias : i32(i);
    return -1;
}

// The first row of a name through the table's index (a type lookup per use would otherwise
// scan every row), or a scan when the index cannot be had.
template <typename Row>
static i32 find_row(LowerCtx *ctx, RowNameIndex *ix, const Row *rows, u32 count, const char *name, u32 len) {
    // Fewer rows than were indexed means that slots may point past the end, so the index starts
    // over. Rows are passed in on each call and only their positions are kept, so the table itself
    // may move.
    if (ix->inserted > count) *ix = RowNameIndex{};
    if (!count) return -1;
    if (ix->inserted < count) {
        if (ix->cap < 2 * count) {
            u32 c = 64;
            while (c < 4 * count) c *= 2;
            u32 *slots = vesk_arena_new_array<u32>(ctx->tac->arena, c);
            // The index is left as it was, so the next lookup tries the allocation again.
            if (!slots) return scan_rows(rows, count, name, len);
            *ix = RowNameIndex{slots, c, 0};
        }
        u32 mask = ix->cap - 1;
        for (u32 i = ix->inserted; i < count; i++)
            for (u32 h = fnv32(rows[i].name, rows[i].name_len);; h++) {
                u32 &slot = ix->slots[h & mask];
                if (!slot) {
                    slot = i + 1;
                    break;
                }
                if (same(rows[slot - 1].name, rows[slot - 1].name_len, rows[i].name, rows[i].name_len)) break;
            }
        ix->inserted = count;
    }
    u32 mask = ix->cap - 1;
    for (u32 h = fnv32(name, len);; h++) {
        u32 slot = ix->slots[h & mask];
        if (!slot) return -1;
        const Row &r = rows[slot - 1];
        // The alias redirection is applied on reading, not stored in the slot, so a row's alias
        // may still change after it was indexed.
        if (same(r.name, r.name_len, name, len)) return r.alias >= 0 ? r.alias : i32(slot - 1);
    }
}

// A row of that exact name comes first. Only when there is none is the name taken as a type alias
// and its final target looked up. The enum and tagged lookups below work the same way.
i32 lwr_find_struct(LowerCtx *ctx, const char *name, u32 len) {
    i32 r = find_row(ctx, &ctx->struct_names, ctx->structs, ctx->struct_count, name, len);
    if (r >= 0) return r;
    const TypeRef *t = alias_target(ctx, name, len, nullptr);
    return t ? find_row(ctx, &ctx->struct_names, ctx->structs, ctx->struct_count, t->named.name, t->named.name_len) : -1;
}

i32 lwr_find_enum(LowerCtx *ctx, const char *name, u32 len) {
    i32 r = find_row(ctx, &ctx->enum_names, ctx->enums, ctx->enum_count, name, len);
    if (r >= 0) return r;
    // The alias resolution already follows the whole chain.
    const TypeRef *t = alias_target(ctx, name, len, nullptr);
    return t ? find_row(ctx, &ctx->enum_names, ctx->enums, ctx->enum_count, t->named.name, t->named.name_len) : -1;
}

i32 lwr_find_tagged_type(LowerCtx *ctx, const char *name, u32 len) {
    i32 r = find_row(ctx, &ctx->tagged_names, ctx->taggeds, ctx->tagged_count, name, len);
    if (r >= 0) return r;
    const TypeRef *t = alias_target(ctx, name, len, nullptr);
    return t ? find_row(ctx, &ctx->tagged_names, ctx->taggeds, ctx->tagged_count, t->named.name, t->named.name_len) : -1;
}

// Two names are the same type when they lead to the same row, which also covers different
// spellings that alias one row. The first table that knows `a` decides. If none does, the names
// themselves are compared.
bool lwr_same_named_type(LowerCtx *ctx, const TypeRef *a, const TypeRef *b) {
    a = lwr_resolve_alias(ctx, a);
    b = lwr_resolve_alias(ctx, b);
    if (!a || !b || a->kind != TYPE_NAMED || b->kind != TYPE_NAMED) return false;
    i32 s = lwr_find_struct(ctx, a->named.name, a->named.name_len);
    if (s >= 0) return s == lwr_find_struct(ctx, b->named.name, b->named.name_len);
    i32 e = lwr_find_enum(ctx, a->named.name, a->named.name_len);
    if (e >= 0) return e == lwr_find_enum(ctx, b->named.name, b->named.name_len);
    i32 t = lwr_find_tagged_type(ctx, a->named.name, a->named.name_len);
    if (t >= 0) return t == lwr_find_tagged_type(ctx, b->named.name, b->named.name_len);
    return same(a->named.name, a->named.name_len, b->named.name, b->named.name_len);
}

// Resolves `m.name` to a module constant. A local called `m` makes it a field access, and a global
// with the full dotted name wins over the constant. A constant without an initializer counts as
// not found.
const AstConst *lwr_dotted_const(LowerCtx *ctx, const AstExpr *e) {
    char name[256];
    u32 n = dotted_name(e, name, sizeof name);
    if (!n || lwr_find_local_entry(ctx, e->field.object->ident.name, e->field.object->ident.name_len)) return nullptr;
    if (lwr_find_global(ctx, name, n) >= 0) return nullptr;
    const AstConst *c = lwr_find_const(ctx, name, n);
    return c && c->init ? c : nullptr;
}

// Resolves `m.name` to a global stored under its dotted name, provided that no local or global is
// called `m`.
i32 lwr_module_global(LowerCtx *ctx, const AstExpr *e) {
    char name[256];
    u32 n = dotted_name(e, name, sizeof name);
    const AstExpr *m = n ? e->field.object : nullptr;
    if (!m || lwr_find_local_entry(ctx, m->ident.name, m->ident.name_len) || lwr_find_global(ctx, m->ident.name, m->ident.name_len) >= 0)
        return -1;
    return lwr_find_global(ctx, name, n);
}

const AstConst *lwr_find_const(LowerCtx *ctx, const char *name, u32 len) { return vesk_module_const(ctx->ast, name, len); }

static bool row_ok(LowerCtx *ctx, i32 row) { return row >= 0 && u32(row) < ctx->struct_count; }

i32 lwr_struct_field_index(LowerCtx *ctx, i32 row, const char *name, u32 len) {
    if (!row_ok(ctx, row)) return -1;
    const StructLayout &s = ctx->structs[row];
    for (u32 i = 0; i < s.field_count; i++)
        if (same(s.field_names[i], s.field_name_lens[i], name, len)) return i32(i);
    return -1;
}

// Returns -1 for an unknown row or field, which cannot be confused with a real offset such as 0
// for the first field.
i64 lwr_struct_field_offset(LowerCtx *ctx, i32 row, const char *name, u32 len) {
    i32 i = lwr_struct_field_index(ctx, row, name, len);
    return i < 0 ? -1 : i64(ctx->structs[row].field_offsets[i]);
}

// Gives the bytes a field takes, with 8 for an unknown row or field. Callers that must tell a
// missing field apart should check lwr_struct_field_index first.
u64 lwr_struct_field_size(LowerCtx *ctx, i32 row, const char *name, u32 len) {
    i32 i = lwr_struct_field_index(ctx, row, name, len);
    if (i < 0) return 8;
    const StructLayout &s = ctx->structs[row];
    u32 r = s.field_rtypes[i];
    if (r == RT_STRUCT || r == RT_TAGGED || r == RT_VEC) {
        // Aggregates take the size of their own layout row, struct before tagged. The fixed sizes
        // below apply only when the field has no valid row.
        if (row_ok(ctx, s.field_struct_idx[i])) return ctx->structs[s.field_struct_idx[i]].size;
        if (s.field_tagged_idx && s.field_tagged_idx[i] >= 0 && u32(s.field_tagged_idx[i]) < ctx->tagged_count)
            return ctx->taggeds[s.field_tagged_idx[i]].size;
        return r == RT_VEC ? 16 : 8;
    }
    if (r == RT_ARRAY) {
        // The array's own bytes: the gap to the next field may hold padding, and the last field
        // has no next one.
        VKind k;
        lwr_struct_field_vkind(&k, ctx, row, u32(i));
        if (k.kind == RT_ARRAY && k.elem_count > 0) return lwr_vkind_size(ctx, &k);
        // Used when the element count is not known. With offsets 8 and 24 the field at 8 counts as
        // 16 bytes; the last field runs to the end of the struct.
        if (i + 1 < i32(s.field_count)) return s.field_offsets[i + 1] - s.field_offsets[i];
        return s.size - s.field_offsets[i];
    }
    return vesk_type_size(r);
}

u32 lwr_struct_field_rtype(LowerCtx *ctx, i32 row, const char *name, u32 len) {
    i32 i = lwr_struct_field_index(ctx, row, name, len);
    return i < 0 ? RT_I64 : ctx->structs[row].field_rtypes[i];
}

u64 lwr_struct_byte_size(LowerCtx *ctx, i32 row) { return row_ok(ctx, row) ? ctx->structs[row].size : 8; }

void lwr_tac_load_field_for_type(TacIns *ins, u32 dest, u32 base, u64 offset, u32 width, u32 rtype, SrcPos pos) {
    *ins = tac_ins(TAC_LOAD_FIELD, dest, tac_reg(base), tac_imm(i64(offset)), width | ((rtype == RT_I8 || rtype == RT_I16 || rtype == RT_I32) ? 0x100u : 0u));
    ins->pos = pos;
}

// Writes the variant's value to out only on success; on false, out is left untouched.
bool lwr_resolve_enum_variant(LowerCtx *ctx, const char *en, u32 elen, const char *vn, u32 vlen, i64 *out) {
    i32 e = lwr_find_enum(ctx, en, elen);
    if (e < 0) return false;
    const EnumEntry &row = ctx->enums[e];
    for (u32 i = 0; i < row.variant_count; i++)
        if (same(row.variants[i].name, row.variants[i].name_len, vn, vlen)) {
            *out = row.variants[i].value;
            return true;
        }
    return false;
}

i32 lwr_find_tagged_variant(LowerCtx *ctx, i32 row, const char *name, u32 len) {
    // The row is checked first, so a -1 from lwr_find_tagged_type can be passed straight in.
    if (row < 0 || u32(row) >= ctx->tagged_count) return -1;
    const TaggedLayout &t = ctx->taggeds[row];
    for (u32 i = 0; i < t.variant_count; i++)
        if (same(t.variants[i].name, t.variants[i].name_len, name, len)) return i32(i);
    return -1;
}

i32 lwr_tagged_variant_field_index(LowerCtx *ctx, i32 row, i32 variant, const char *name, u32 len) {
    // The order of the checks matters: the variant count can be read only once the row is known to
    // be in range.
    if (row < 0 || u32(row) >= ctx->tagged_count || variant < 0 || u32(variant) >= ctx->taggeds[row].variant_count) return -1;
    const AstTaggedVariant &v = ctx->taggeds[row].variants[variant];
    for (u32 i = 0; i < v.field_count; i++)
        if (same(v.fields[i].name, v.fields[i].name_len, name, len)) return i32(i);
    return -1;
}

// The latest narrowing of a name wins, so an inner one overrides an outer one. The pointer leads
// into the context's table.
NarrowingEntry *lwr_find_narrowing(LowerCtx *ctx, const char *name, u32 len) {
    for (u32 i = ctx->narrow_count; i-- > 0;)
        if (same(ctx->narrow[i].name, ctx->narrow[i].name_len, name, len)) return &ctx->narrow[i];
    return nullptr;
}

// Yields a marker rather than a position: -2 when the entry names both a tagged type and a
// variant, -1 otherwise or for a null entry.
i32 lwr_narrowed_var_offset(const NarrowingEntry *n) { return n && n->tagged_idx >= 0 && n->variant_idx >= 0 ? -2 : -1; }
