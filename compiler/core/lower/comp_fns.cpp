// Generated component functions: methods, allocation, the dispatch table, initialisers,
// field drops, setters and dispatch stubs.
#include "lower/comp_fns.h"

#include <cstdio>
#include <cstring>

#include "lower/dispatch_table.h"
#include "front/arena.h"
#include "lower/components.h"
#include "lower/dispatch.h"
#include "lower/driver.h"
#include "lower/emit.h"
#include "lower/kinds.h"
#include "lower/lookup.h"
#include "lower/services.h"
#include "lower/stmt.h"
#include "lower/views.h"

namespace {

// Generates the functions of each component that is not imported, in three passes over LowerCtx:
// layouts, then names and signatures, then bodies. The passes are linked by name: a body lowerer
// looks its function up as the component's name plus a suffix, and returns without output when
// there is none. Each body is written between begin, which sets the current function, component
// and block, and end, which clears them again. The results meet in the dispatch table, which
// $vtable fills on its first call and $init_view puts in the instance.
constexpr u32 kVtSize = 584;
// Byte offsets of 8-byte words in the table. The last one, kVtInput, ends at 576 + 8 = 584, which
// is kVtSize, so a word added after it must raise the size too.
constexpr u32 kVtDeps = 256;
constexpr u32 kVtUnmount = 264;
constexpr u32 kVtDropFields = 272;
constexpr u32 kVtSlotCount = 280;
constexpr u32 kVtSlotStart = 288;
constexpr u32 kVtFreeBlock = 296;
constexpr u32 kVtFilled = 304;
constexpr u32 kVtReload = 568;
constexpr u32 kVtInput = 576;

// Two zero lengths are equal without a call to memcmp, so a null pointer with length 0 is allowed.
bool same(const char *a, u32 an, const char *b, u32 bn) { return an == bn && (an == 0 || std::memcmp(a, b, an) == 0); }

// A stub declaration or a dotted name such as "ui.Button" gets no functions from this module. It
// still gets a layout and dispatch slots in lwr_build_comp_layouts.
bool imported(const CompLayout &l) { return l.decl->stub || std::memchr(l.name, '.', l.name_len); }

// An arena copy of the component's name, a separator and a name; null when it does not fit.
const char *joined(LowerCtx *ctx, const CompLayout &l, const char *sep, const char *name, u32 len, u32 *out_len) {
    u32 s = u32(std::strlen(sep));
    u32 n = l.name_len + s + len;
    // The limit equals the 300-byte buffers of lwr_find_comp_fn and lwr_find_comp_method, which
    // refuse the same lengths, so a name that can be created can also be looked up. The copy has
    // no terminating zero; its length goes out through out_len.
    if (n >= 300) return nullptr;
    char *p = static_cast<char *>(vesk_arena_alloc(ctx->tac->arena, n, 1));
    if (!p) return nullptr;
    std::memcpy(p, l.name, l.name_len);
    std::memcpy(p + l.name_len, sep, s);
    std::memcpy(p + l.name_len + s, name, len);
    *out_len = n;
    return p;
}

// Null means that the name does not fit, is already taken or could not be allocated. The first
// function of a name keeps it, and callers need the result just to set register types, so they
// pass over a null.
TacFn *create(LowerCtx *ctx, const CompLayout &l, const char *sep, const char *name, u32 len, u32 params, u32 ret) {
    u32 n = 0;
    const char *full = joined(ctx, l, sep, name, len, &n);
    if (!full || lwr_find_fn(ctx, full, n) >= 0) return nullptr;
    TacFn *fn = tac_fn_create(ctx->tac, full, n, params);
    if (fn) fn->ret = ret;
    return fn;
}

bool has_method(const AstComponent *c, const char *name, u32 len) {
    for (const AstFn *m = c->methods; m; m = m->next)
        if (same(m->name, m->name_len, name, len)) return true;
    return false;
}

// The method takes the dispatch's parameters, in kinds.
bool method_meets(LowerCtx *ctx, const AstFn *m, const AstDispatch &d) {
    // Return types are not compared, and parameters count by resolved kind, so two different types
    // of the same kind meet each other.
    if (m->param_count != d.param_count) return false;
    for (u32 p = 0; p < d.param_count; p++)
        if (lwr_resolve_rtype(ctx, m->params[p].type) != lwr_resolve_rtype(ctx, d.params[p].type)) return false;
    return true;
}

// The name (after "C__") of the function behind dispatch declaration i: the method that meets
// it; else, for the first declaration of a name no method has, its stub under the same name;
// else a stub of its own, "name$i", so that each signature of one name answers for itself.
const char *dispatch_fn_name(LowerCtx *ctx, const AstComponent *c, u32 i, u32 *len) {
    // With draw declared at 0 and 1 and no method draw, the names are "draw" and "draw$1". If a
    // method draw meets declaration 0, it answers for 0, and 1 gets "draw$1". If draw exists but
    // meets neither, they become "draw$0" and "draw$1", since the plain name belongs to the
    // method.
    const AstDispatch &d = c->dispatches[i];
    bool named = false;
    for (const AstFn *m = c->methods; m; m = m->next) {
        if (!same(m->name, m->name_len, d.name, d.name_len)) continue;
        if (method_meets(ctx, m, d)) {
            *len = d.name_len;
            // The declaration's own pointer is returned, not a copy: lwr_create_comp_fns compares
            // it with dd.name to tell a plain name from a numbered one.
            return d.name;
        }
        named = true;
    }
    bool first = true;
    for (u32 k = 0; k < i && first; k++) first = !same(c->dispatches[k].name, c->dispatches[k].name_len, d.name, d.name_len);
    if (!named && first) {
        *len = d.name_len;
        return d.name;
    }
    char buf[300];
    int n = std::snprintf(buf, sizeof buf, "%.*s$%u", int(d.name_len), d.name, i);
    if (n <= 0 || u32(n) >= sizeof buf) return nullptr;
    // buf ends with this call, so the numbered name has to move to the arena.
    char *text = static_cast<char *>(vesk_arena_alloc(ctx->tac->arena, u32(n), 1));
    if (!text) return nullptr;
    std::memcpy(text, buf, u32(n));
    *len = u32(n);
    return text;
}

// Creation and lowering both derive the name through dispatch_fn_name, so the index is that of the
// function made for the same declaration. It is -1 when the name fails or no such function exists.
i32 dispatch_fn(LowerCtx *ctx, const CompLayout &l, u32 i) {
    u32 len;
    const char *name = dispatch_fn_name(ctx, l.decl, i, &len);
    return name ? lwr_find_comp_method(ctx, &l, name, len) : -1;
}

// The per-function state a generated body starts from.
void begin(LowerCtx *ctx, i32 index, CompLayout *comp) {
    lwr_begin_fn(ctx, u32(index), nullptr, comp);
    ctx->block = lwr_new_block(ctx);
}

void end(LowerCtx *ctx) {
    ctx->fn = nullptr;
    // Cleared so that a bare name looked up between bodies is not taken for a member of the last
    // component.
    ctx->comp = nullptr;
    ctx->self_local = kTacNoReg;
}

// "__self" takes register 0; it points to an instance of the component, so `self.x` finds
// the member.
void bind_self(LowerCtx *ctx, SrcPos pos) {
    ctx->self_local = lwr_add_local_typed(ctx, "__self", 6, RT_PTR);
    // The last entry is compared before it is tagged, so that another local is not marked by
    // mistake. The index is a pointer difference, so ctx->comp must point into the ctx->comps
    // array.
    if (ctx->comp && ctx->local_count && ctx->locals[ctx->local_count - 1].tac_local == ctx->self_local)
        ctx->locals[ctx->local_count - 1].comp_idx = i32(ctx->comp - ctx->comps);
    lwr_emit(ctx, tac_ins(TAC_STORE, kTacNoReg, tac_imm(ctx->self_local), tac_reg(0), 0), pos);
}

void ret_void(LowerCtx *ctx, SrcPos pos) {
    // A block that already ends in a terminator gets no second one.
    if (!lwr_block_terminated(ctx)) lwr_emit(ctx, tac_ins(TAC_RET, kTacNoReg, tac_none(), tac_none(), 0), pos);
}

void call1(LowerCtx *ctx, i32 f, u32 arg, SrcPos pos) {
    lwr_emit(ctx, tac_ins(TAC_ARG, kTacNoReg, tac_reg(arg), tac_imm(0), 0), pos);
    lwr_emit(ctx, tac_ins(TAC_CALL, lwr_alloc_reg_typed(ctx, RT_VOID), tac_imm(f), tac_none(), 1), pos);
}

void store_word(LowerCtx *ctx, u32 base, u32 offset, u32 value, SrcPos pos) { lwr_emit_store_at(ctx, base, offset, value, 8, pos); }

void store_fn(LowerCtx *ctx, u32 base, u32 offset, i32 f, SrcPos pos) {
    // Index -1 leaves the word as it was, so a component without on_unmount has no address stored
    // for it.
    if (f < 0) return;
    u32 r = lwr_alloc_reg_typed(ctx, RT_FN_PTR);
    lwr_emit(ctx, tac_ins(TAC_FN_ADDR, r, tac_imm(f), tac_none(), 0), pos);
    store_word(ctx, base, offset, r, pos);
}

// The suffix carries its own separator: "$alloc" for generated functions, and "__on_unmount" for
// the name under which a method on_unmount is created.
i32 fn_index(LowerCtx *ctx, const CompLayout &l, const char *suffix) { return lwr_find_comp_fn(ctx, &l, suffix); }

void lower_method(LowerCtx *ctx, CompLayout &l, const AstFn *m) {
    i32 f = lwr_find_comp_method(ctx, &l, m->name, m->name_len);
    if (f < 0) return;
    begin(ctx, f, &l);
    ctx->ast_fn = m;
    ctx->ret_type = m->ret;
    ctx->body = m->body;
    SrcPos pos = m->pos;
    bind_self(ctx, pos);
    // Taken after __self is bound, so entry first + i is parameter i, which arrives in register i
    // + 1.
    u32 first = ctx->local_count;
    for (u32 i = 0; i < m->param_count; i++) lwr_add_param_local(ctx, &m->params[i], i + 1);
    // The second bound keeps the index inside the table when fewer locals than parameters were
    // added.
    for (u32 i = 0; i < m->param_count && first + i < ctx->local_count; i++)
        lwr_emit(ctx, tac_ins(TAC_STORE, kTacNoReg, tac_imm(ctx->locals[first + i].tac_local), tac_reg(i + 1), 0), pos);
    for (u32 i = 0; i < m->param_count && first + i < ctx->local_count; i++) {
        // A parameter typed as a component, or as a pointer to one, gets that component's index,
        // which comp_layout_of reads to find the member in p.x. It must be set before the body is
        // lowered.
        i32 ci = lwr_type_comp_idx(ctx, m->params[i].type);
        if (ci >= 0) ctx->locals[first + i].comp_idx = ci;
    }
    lwr_lower_block_stmts(ctx, m->body);
    // Control can run off the end of the body here. A fallible method then returns a pair with tag
    // 0 and no payload, and other methods return without a value.
    if (!lwr_block_terminated(ctx)) {
        if (m->ret && m->ret->kind == TYPE_FALLIBLE)
            lwr_emit_return_exit(ctx, -1, false, i32(lwr_emit_tag_pair(ctx, 0, kTacNoReg, pos)), pos);
        else
            lwr_emit_return_exit(ctx, -1, false, -1, pos);
    }
    ctx->ast_fn = nullptr;
    end(ctx);
}

void lower_setter(LowerCtx *ctx, CompLayout &l, u32 v) {
    const AstFn &s = l.setters[v];
    u32 n = 0;
    const char *name = joined(ctx, l, "__", s.name, s.name_len, &n);
    i32 f = name ? lwr_find_fn(ctx, name, n) : -1;
    if (f < 0) return;
    CompMember m;
    if (!lwr_comp_field(&l, l.decl->vars[v].name, l.decl->vars[v].name_len, &m)) return;
    begin(ctx, f, &l);
    SrcPos pos = s.pos;
    bind_self(ctx, pos);
    // Register 1 was typed at creation: a pointer for wide members and slices, otherwise the value
    // itself. The local and its reload below take over that type.
    u32 val = lwr_add_local_typed(ctx, "__val", 5, tac_fn_reg_type(ctx->fn, 1));
    lwr_emit(ctx, tac_ins(TAC_STORE, kTacNoReg, tac_imm(val), tac_reg(1), 0), pos);
    u32 inst = lwr_self_reg(ctx, pos);
    u32 value = lwr_alloc_reg_typed(ctx, tac_fn_reg_type(ctx->fn, 1));
    lwr_emit(ctx, tac_ins(TAC_LOAD, value, tac_imm(val), tac_none(), 0), pos);
    if (m.kind.kind == RT_STRING) {
        // The byte view becomes a borrowed string, which the store copies.
        u32 str = lwr_alloc_reg_typed(ctx, RT_PTR);
        // Room for the three words of a string: the loop copies the view's two words to offsets 0
        // and 8, and offset 16 gets 0 in place of whatever the stack held.
        lwr_emit(ctx, tac_ins(TAC_ALLOCA, str, tac_imm(24), tac_none(), 0), pos);
        for (u32 w = 0; w < 2; w++) {
            u32 word = lwr_alloc_reg_typed(ctx, RT_I64);
            lwr_emit(ctx, tac_ins(TAC_LOAD_FIELD, word, tac_reg(value), tac_imm(w * 8), 8), pos);
            store_word(ctx, str, w * 8, word, pos);
        }
        store_word(ctx, str, 16, lwr_emit_const(ctx, 0, RT_I64, pos), pos);
        value = str;
    }
    // owned is false because the value still belongs to the caller, and assign is true because the
    // var already holds a value that the store replaces.
    lwr_emit_comp_field_store_reg(ctx, inst, &m, value, false, true, pos);
    // The var is marked even when the new value equals the old one, as nothing compares them.
    lwr_emit_mark_dirty(ctx, inst, i32(v), pos);
    ret_void(ctx, pos);
    end(ctx);
}

void lower_init_props(LowerCtx *ctx, CompLayout &l) {
    i32 f = fn_index(ctx, l, "$init_props");
    if (f < 0) return;
    const AstComponent *c = l.decl;
    begin(ctx, f, &l);
    SrcPos pos = c->pos;
    bind_self(ctx, pos);
    u32 given = lwr_add_local_typed(ctx, "__given", 7, RT_I64);
    lwr_emit(ctx, tac_ins(TAC_STORE, kTacNoReg, tac_imm(given), tac_reg(1), 0), pos);
    // The mask is a single 64-bit word, so the bit of a prop has to lie in 0 to 63.
    for (u32 i = 0; i < c->prop_count && i < 64; i++) {
        if (!c->props[i].default_) continue;
        CompMember m;
        if (!lwr_comp_field(&l, c->props[i].name, c->props[i].name_len, &m)) continue;
        u32 g = lwr_alloc_reg_typed(ctx, RT_I64);
        lwr_emit(ctx, tac_ins(TAC_LOAD, g, tac_imm(given), tac_none(), 0), pos);
        u32 bit = lwr_emit_const(ctx, i64(u64(1) << i), RT_I64, pos);
        u32 a = lwr_alloc_reg_typed(ctx, RT_I64);
        // Bit i is set when the creator supplied prop i. With given = 5, prop 1 tests 5 & 2 = 0
        // and takes its default, while prop 2 tests 5 & 4 = 4 and is left alone.
        lwr_emit(ctx, tac_ins(TAC_AND, a, tac_reg(g), tac_reg(bit), 0), pos);
        u32 zero = lwr_emit_const(ctx, 0, RT_I64, pos);
        u32 eq = lwr_alloc_reg_typed(ctx, RT_BOOL);
        lwr_emit(ctx, tac_ins(TAC_CMP_EQ, eq, tac_reg(a), tac_reg(zero), 0), pos);
        u32 set = lwr_new_block(ctx), join = lwr_new_block(ctx);
        lwr_emit_branch(ctx, eq, set, join, pos);
        ctx->block = set;
        u32 mark = ctx->temp_count;
        // kTacNoReg with a null expression makes the store load __self. The member gets its first
        // value here, so assign is false.
        lwr_emit_comp_field_store(ctx, kTacNoReg, nullptr, &m, c->props[i].default_, false, c->props[i].pos);
        // Temporaries of the default are flushed inside this block, as the path that skips the
        // default did not make them.
        lwr_temp_flush(ctx, mark, pos);
        lwr_emit_jump(ctx, join, pos);
        ctx->block = join;
    }
    ret_void(ctx, pos);
    end(ctx);
}

void lower_init_vars(LowerCtx *ctx, CompLayout &l) {
    i32 f = fn_index(ctx, l, "$init_vars");
    if (f < 0) return;
    const AstComponent *c = l.decl;
    begin(ctx, f, &l);
    SrcPos pos = c->pos;
    bind_self(ctx, pos);
    // Initialisers run in order of declaration, vars before states. A var without one is not
    // written here and keeps what it held.
    for (u32 i = 0; i < c->var_count; i++) {
        if (!c->vars[i].init) continue;
        CompMember m;
        if (!lwr_comp_field(&l, c->vars[i].name, c->vars[i].name_len, &m)) continue;
        u32 mark = ctx->temp_count;
        lwr_emit_comp_field_store(ctx, kTacNoReg, nullptr, &m, c->vars[i].init, false, c->vars[i].pos);
        lwr_temp_flush(ctx, mark, pos);
    }
    for (u32 i = 0; i < c->state_count; i++) {
        if (!c->states[i].init) continue;
        CompMember m;
        if (!lwr_comp_field(&l, c->states[i].name, c->states[i].name_len, &m)) continue;
        lwr_emit_comp_field_store(ctx, kTacNoReg, nullptr, &m, c->states[i].init, false, c->states[i].pos);
    }
    u32 inst = lwr_self_reg(ctx, pos);
    // Sets all 64 bits of the dirty word at offset 8, so a new instance counts as changed in all
    // its vars.
    store_word(ctx, inst, 8, lwr_emit_const(ctx, -1, RT_I64, pos), pos);
    ret_void(ctx, pos);
    end(ctx);
}

void lower_drop_fields(LowerCtx *ctx, CompLayout &l) {
    i32 f = fn_index(ctx, l, "$drop_fields");
    if (f < 0) return;
    begin(ctx, f, &l);
    SrcPos pos = l.decl->pos;
    bind_self(ctx, pos);
    // The memory itself stays allocated, because freeing it is the job of $free_block, a separate
    // entry in the table.
    lwr_emit_comp_drop_fields(ctx, lwr_self_reg(ctx, pos), &l, pos);
    ret_void(ctx, pos);
    end(ctx);
}

void lower_free_block(LowerCtx *ctx, CompLayout &l) {
    i32 f = fn_index(ctx, l, "$free_block");
    if (f < 0) return;
    begin(ctx, f, &l);
    SrcPos pos = l.decl->pos;
    bind_self(ctx, pos);
    // Frees the block alone. Managed fields have to go through $drop_fields first, while the
    // instance can still be read.
    lwr_emit(ctx, tac_ins(TAC_HEAP_FREE, kTacNoReg, tac_reg(lwr_self_reg(ctx, pos)), tac_none(), 0), pos);
    ret_void(ctx, pos);
    end(ctx);
}

void lower_alloc(LowerCtx *ctx, CompLayout &l) {
    i32 f = fn_index(ctx, l, "$alloc");
    // A function that already has blocks keeps its body; lowering it again would add a second one.
    if (f < 0 || ctx->tac->fns[f].block_count) return;
    begin(ctx, f, &l);
    SrcPos pos = l.decl->pos;
    u32 r = lwr_alloc_reg_typed(ctx, RT_PTR);
    // The size is fixed in the instruction, so the layout must be final by now. No __self is
    // bound, as the function takes no parameter.
    lwr_emit(ctx, tac_ins(TAC_HEAP_ALLOC, r, tac_none(), tac_none(), l.size), pos);
    lwr_emit(ctx, tac_ins(TAC_RET, kTacNoReg, tac_reg(r), tac_none(), 0), pos);
    end(ctx);
}

// A member whose type satisfies a constraint field's type.
bool field_matches(LowerCtx *ctx, const TypeRef *a, const TypeRef *b, u32 depth) {
    a = lwr_resolve_alias(ctx, a);
    b = lwr_resolve_alias(ctx, b);
    // Past 32 nested levels the answer is a mismatch, which ends the recursion through pointers.
    if (!a || !b || a->kind != b->kind || depth > 32) return false;
    if (a->kind == TYPE_PRIM) return a->prim.prim == b->prim.prim;
    if (lwr_resolve_rtype(ctx, a) != lwr_resolve_rtype(ctx, b)) return false;
    if (a->kind == TYPE_PTR) {
        if (field_matches(ctx, a->ptr.inner, b->ptr.inner, depth + 1)) return true;
        const TypeRef *x = a->ptr.inner, *y = b->ptr.inner;
        return x && y && x->kind == TYPE_PRIM && y->kind == TYPE_PRIM && x->prim.prim == y->prim.prim;
    }
    if (a->kind == TYPE_NAMED) {
        if (lwr_same_named_type(ctx, a, b)) return true;
        // When the exact test fails, a module prefix is ignored: "ui.Theme" and "Theme" both
        // reduce to "Theme". In "ui.Theme" the dot is at 2, so start is 3 and the length is 8 - 3
        // = 5.
        auto tail = [](const TypeRef *t, u32 *len) {
            const char *n = t->named.name;
            u32 l = t->named.name_len, start = 0;
            for (u32 i = 0; i < l; i++)
                if (n[i] == '.') start = i + 1;
            *len = l - start;
            return n + start;
        };
        u32 al, bl;
        const char *an = tail(a, &al), *bn = tail(b, &bl);
        return same(an, al, bn, bl);
    }
    // The remaining kinds are compared by stored size alone, not by their element types.
    VKind ka, kb;
    lwr_vkind_of_type(&ka, ctx, a);
    lwr_vkind_of_type(&kb, ctx, b);
    return lwr_vkind_size(ctx, &ka) == lwr_vkind_size(ctx, &kb);
}

void lower_vtable(LowerCtx *ctx, CompLayout &l) {
    i32 f = fn_index(ctx, l, "$vtable");
    if (f < 0) return;
    const AstComponent *c = l.decl;
    u32 gn = 0;
    const char *gname = joined(ctx, l, "$vt", "", 0, &gn);
    // One global per component holds the table, and the function returns its address on each call.
    u32 g = gname ? tac_module_add_global(ctx->tac, gname, gn, RT_PTR) : kTacNoIndex;
    begin(ctx, f, &l);
    SrcPos pos = c->pos;
    // Without a global the function still needs a body, so it returns a null pointer.
    if (g == kTacNoIndex) {
        lwr_emit(ctx, tac_ins(TAC_RET, kTacNoReg, tac_reg(lwr_emit_const(ctx, 0, RT_PTR, pos)), tac_none(), 0), pos);
        end(ctx);
        return;
    }
    ctx->tac->globals[g].data_size = kVtSize;
    ctx->tac->globals[g].data_align = 8;
    u32 fill = lwr_new_block(ctx), done = lwr_new_block(ctx);
    u32 vt = lwr_alloc_reg_typed(ctx, RT_PTR);
    lwr_emit(ctx, tac_ins(TAC_GLOBAL_ADDR, vt, tac_imm(g), tac_none(), 0), pos);
    u32 filled = lwr_alloc_reg_typed(ctx, RT_I64);
    lwr_emit(ctx, tac_ins(TAC_LOAD_FIELD, filled, tac_reg(vt), tac_imm(kVtFilled), 8), pos);
    // A nonzero flag goes straight to done. This counts on the global's data starting as zeros.
    lwr_emit_branch(ctx, filled, done, fill, pos);
    ctx->block = fill;
    // lwr_build_comp_layouts assigned slots under the same kCompDispatchSlots bound, so the two
    // loops must keep the same limit.
    for (u32 i = 0; i < c->dispatch_count && i < kCompDispatchSlots; i++) {
        i32 slot = l.dispatch_slots[i];
        if (slot < 0) continue;
        store_fn(ctx, vt, lwr_vt_slot_offset(u32(slot)), dispatch_fn(ctx, l, i), pos);
    }
    for (u32 s = 0; s < ctx->dispatch_count; s++) {
        const DispatchEntry &d = ctx->dispatch[s];
        if (!d.constraint) continue;
        CompMember m;
        if (!lwr_comp_field(&l, d.name, d.name_len, &m) || !m.type || !field_matches(ctx, m.type, d.constraint, 0)) continue;
        // A constraint entry holds a member's offset plus 1 instead of a function address: offset
        // 40 is stored as 41, and a reader has to take the 1 off again. Without a matching member
        // the word is not written.
        store_word(ctx, vt, lwr_vt_slot_offset(s), lwr_emit_const(ctx, m.offset + 1, RT_I64, pos), pos);
    }
    store_fn(ctx, vt, kVtUnmount, fn_index(ctx, l, "__on_unmount"), pos);
    store_fn(ctx, vt, kVtReload, fn_index(ctx, l, "__on_reload"), pos);
    // One bit for each input method present: handle_key together with handle_paste_kinds gives 1 |
    // 4 = 5.
    i64 input = (has_method(c, "handle_key", 10) ? 1 : 0) | (has_method(c, "handle_paste", 12) ? 2 : 0) |
                (has_method(c, "handle_paste_kinds", 18) ? 4 : 0);
    store_word(ctx, vt, kVtInput, lwr_emit_const(ctx, input, RT_I64, pos), pos);
    store_fn(ctx, vt, kVtDropFields, fn_index(ctx, l, "$drop_fields"), pos);
    store_fn(ctx, vt, kVtFreeBlock, fn_index(ctx, l, "$free_block"), pos);
    store_word(ctx, vt, kVtSlotCount, lwr_emit_const(ctx, c->slot_count, RT_I64, pos), pos);
    store_word(ctx, vt, kVtSlotStart, lwr_emit_const(ctx, l.leading_end, RT_I64, pos), pos);
    u32 deps = lwr_emit_view_deps(ctx, &l, pos);
    if (deps != kTacNoReg) store_word(ctx, vt, kVtDeps, deps, pos);
    // Written after the other words, so a set flag stands for a complete table.
    store_word(ctx, vt, kVtFilled, lwr_emit_const(ctx, 1, RT_I64, pos), pos);
    lwr_emit_jump(ctx, done, pos);
    ctx->block = done;
    lwr_emit(ctx, tac_ins(TAC_RET, kTacNoReg, tac_reg(vt), tac_none(), 0), pos);
    end(ctx);
}

void lower_init_view(LowerCtx *ctx, CompLayout &l) {
    i32 f = fn_index(ctx, l, "$init_view");
    if (f < 0) return;
    begin(ctx, f, &l);
    SrcPos pos = l.decl->pos;
    bind_self(ctx, pos);
    u32 inst = lwr_self_reg(ctx, pos);
    // The table pointer goes in first, then the vars, then the view, whose body can read the vars.
    // A component literal has stored the pointer before, and this store repeats the same address.
    lwr_emit_vtable_inline(ctx, inst, &l, pos);
    i32 vars = fn_index(ctx, l, "$init_vars");
    if (vars >= 0) call1(ctx, vars, inst, pos);
    lwr_emit_init_view_body(ctx, &l, inst, pos);
    ret_void(ctx, pos);
    end(ctx);
}

void lower_stub(LowerCtx *ctx, CompLayout &l, u32 i) {
    const AstDispatch &d = l.decl->dispatches[i];
    i32 f = dispatch_fn(ctx, l, i);
    // A function with blocks already has its body: the method that meets the declaration, or a
    // stub lowered earlier. It is left as it is.
    if (f < 0 || ctx->tac->fns[f].block_count) return;
    begin(ctx, f, &l);
    u32 kind = ctx->tac->fns[f].ret;
    if (!d.ret || kind == RT_VOID) {
        ret_void(ctx, d.pos);
    } else if (kind == RT_STRING || kind == RT_OPTIONAL || kind == RT_FALLIBLE || kind == RT_STRUCT || kind == RT_TAGGED ||
               kind == RT_ARRAY || kind == RT_VEC) {
        // A result handed back by its address is a zeroed value of the type (an empty string,
        // an absent optional, a struct of zeros), not address 0, which the caller would read.
        VKind k;
        lwr_vkind_of_type(&k, ctx, d.ret);
        u64 size = lwr_vkind_size(ctx, &k);
        // At least 24 bytes, and the stack block is rounded up to a multiple of 16: 24 gives 39 /
        // 16 * 16 = 32, and 40 gives 48. The zeroing covers the size before rounding.
        if (size < 24) size = 24;
        u32 at = lwr_alloc_reg_typed(ctx, RT_PTR);
        lwr_emit(ctx, tac_ins(TAC_ALLOCA, at, tac_imm(i64((size + 15) / 16 * 16)), tac_none(), 0), d.pos);
        lwr_emit_memzero(ctx, at, size, d.pos);
        lwr_emit(ctx, tac_ins(TAC_RET, kTacNoReg, tac_reg(at), tac_none(), 0), d.pos);
    } else {
        lwr_emit(ctx, tac_ins(TAC_RET, kTacNoReg, tac_reg(lwr_emit_const(ctx, 0, kind, d.pos)), tac_none(), 0), d.pos);
    }
    end(ctx);
}

// A method named by dispatch declarations takes the parameter kinds of one of them; one that
// meets none is held against the first.
void check_dispatch_methods(LowerCtx *ctx, const CompLayout &l) {
    const AstComponent *c = l.decl;
    for (const AstFn *m = c->methods; m; m = m->next) {
        const AstDispatch *first = nullptr;
        bool met = false;
        // One match is enough, so a method may answer one signature of a name that is declared
        // several times.
        for (u32 i = 0; i < c->dispatch_count && !met; i++) {
            const AstDispatch &d = c->dispatches[i];
            if (!same(m->name, m->name_len, d.name, d.name_len)) continue;
            if (!first) first = &d;
            met = method_meets(ctx, m, d);
        }
        // first stays null for a method that no declaration names, and such a method is not
        // checked.
        if (first && !met) {
            const AstDispatch &d = *first;
            char msg[400];
            if (m->param_count != d.param_count) {
                std::snprintf(msg, sizeof msg, "method '%.*s' has %u parameters, dispatch declares %u", int(d.name_len), d.name,
                              m->param_count, d.param_count);
                lwr_error(ctx, m->pos, msg);
                continue;
            }
            // The counts are equal here and the method did not meet this declaration, so at least
            // one parameter differs. The first such one is reported and the loop stops.
            for (u32 p = 0; p < d.param_count; p++) {
                if (lwr_resolve_rtype(ctx, m->params[p].type) == lwr_resolve_rtype(ctx, d.params[p].type)) continue;
                std::snprintf(msg, sizeof msg, "method '%.*s' parameter '%.*s' type mismatch with dispatch", int(d.name_len), d.name,
                              int(d.params[p].name_len), d.params[p].name);
                lwr_error(ctx, m->pos, msg);
                break;
            }
        }
    }
}

}  // namespace

bool lwr_build_comp_layouts(LowerCtx *ctx) {
    u32 n = 0;
    for (const AstComponent *c = ctx->ast->components; c; c = c->next) n++;
    ctx->comp_count = 0;
    if (!n) return true;
    ctx->comps = vesk_arena_new_array<CompLayout>(ctx->tac->arena, n);
    if (!ctx->comps) return false;
    std::memset(ctx->comps, 0, sizeof(CompLayout) * n);
    // Names are entered for all components before the first layout is computed, because a member
    // type is matched to its component by searching ctx->comps. Otherwise a component could not
    // find one declared after it.
    for (const AstComponent *c = ctx->ast->components; c; c = c->next) {
        CompLayout &l = ctx->comps[ctx->comp_count++];
        l.name = c->name;
        l.name_len = c->name_len;
        l.decl = c;
    }
    for (u32 i = 0; i < ctx->comp_count; i++) {
        CompLayout &l = ctx->comps[i];
        // This call resets dispatch_slots to -1 and dispatch_count to 0, so the slots have to be
        // assigned after it.
        lwr_compute_component_layout(ctx, &l, ctx->tac->arena);
        for (u32 d = 0; d < l.decl->dispatch_count && d < kCompDispatchSlots; d++) {
            l.dispatch_slots[d] = lwr_find_dispatch(ctx, l.decl->dispatches[d].name, l.decl->dispatches[d].name_len,
                                                    &l.decl->dispatches[d], l.decl->dispatches[d].pos);
            l.dispatch_count = i32(d + 1);
        }
    }
    return true;
}

u32 lwr_comp_fn_bound(const AstModule *m) {
    u32 n = 0;
    for (const AstComponent *c = m->components; c; c = c->next) {
        // An upper bound: 8 covers the seven fixed functions such as $alloc and $init_props, a var
        // may add a setter and a dispatch declaration a stub. With 3 vars, 1 dispatch, 2 props and
        // 4 methods the sum is 8 + 6 + 4 = 18, before the view functions. A new kind of generated
        // function has to be counted here as well.
        n += 8 + c->var_count + c->dispatch_count + c->prop_count;
        for (const AstFn *f = c->methods; f; f = f->next) n++;
        n += lwr_view_fn_bound(c);
    }
    return n;
}

bool lwr_create_comp_fns(LowerCtx *ctx) {
    for (u32 i = 0; i < ctx->comp_count; i++) {
        CompLayout &l = ctx->comps[i];
        if (imported(l)) continue;
        const AstComponent *c = l.decl;
        for (const AstFn *m = c->methods; m; m = m->next) {
            u32 ret = m->ret ? lwr_resolve_rtype(ctx, m->ret) : RT_VOID;
            // Register 0 is the instance, so parameter p sits in register p + 1, the order in
            // which method_call passes its arguments.
            TacFn *fn = create(ctx, l, "__", m->name, m->name_len, m->param_count + 1, ret);
            if (!fn) continue;
            tac_fn_set_reg_type(fn, 0, RT_PTR);
            for (u32 p = 0; p < m->param_count; p++)
                tac_fn_set_reg_type(fn, p + 1, m->params[p].type ? lwr_resolve_rtype(ctx, m->params[p].type) : RT_I64);
        }
        if (!lwr_create_view_fns(ctx, &l)) return false;
        if (TacFn *fn = create(ctx, l, "$init_view", "", 0, 1, RT_VOID)) tac_fn_set_reg_type(fn, 0, RT_PTR);
        if (TacFn *fn = create(ctx, l, "$init_vars", "", 0, 1, RT_VOID)) tac_fn_set_reg_type(fn, 0, RT_PTR);
        if (TacFn *fn = create(ctx, l, "$drop_fields", "", 0, 1, RT_VOID)) tac_fn_set_reg_type(fn, 0, RT_PTR);
        create(ctx, l, "$vtable", "", 0, 0, RT_PTR);
        create(ctx, l, "$alloc", "", 0, 0, RT_PTR);
        if (TacFn *fn = create(ctx, l, "$free_block", "", 0, 1, RT_VOID)) tac_fn_set_reg_type(fn, 0, RT_PTR);
        // When no prop has a default there is no $init_props, and lwr_emit_component_init_calls
        // emits no call to it.
        if (lwr_comp_has_prop_defaults(c))
            if (TacFn *fn = create(ctx, l, "$init_props", "", 0, 2, RT_VOID)) {
                tac_fn_set_reg_type(fn, 0, RT_PTR);
                tac_fn_set_reg_type(fn, 1, RT_I64);
            }
        for (u32 v = 0; l.setters && v < c->var_count; v++) {
            const AstFn &s = l.setters[v];
            // An empty name means that fill_setter made no setter, for instance because the
            // component declares that set_ method itself.
            if (!s.name_len) continue;
            TacFn *fn = create(ctx, l, "__", s.name, s.name_len, 2, RT_VOID);
            if (!fn) continue;
            CompMember m;
            lwr_comp_field(&l, c->vars[v].name, c->vars[v].name_len, &m);
            u32 rt = lwr_resolve_rtype(ctx, s.params[0].type);
            tac_fn_set_reg_type(fn, 0, RT_PTR);
            // Wide values and slices arrive by address, and kind 0 falls back to a 64-bit integer.
            tac_fn_set_reg_type(fn, 1, lwr_vkind_is_wide(&m.kind) || rt == RT_SLICE ? RT_PTR : (rt ? rt : RT_I64));
        }
        for (u32 d = 0; d < c->dispatch_count; d++) {
            const AstDispatch &dd = c->dispatches[d];
            u32 len;
            const char *name = dd.required ? nullptr : dispatch_fn_name(ctx, c, d, &len);
            // Required declarations get no stub. A plain name that a method also bears is answered
            // by that method, whose function was created above; a numbered name, or a plain one
            // without a method, gets a stub.
            if (!name || (name == dd.name && has_method(c, dd.name, dd.name_len))) continue;
            TacFn *fn = create(ctx, l, "__", name, len, dd.param_count + 1, dd.ret ? lwr_resolve_rtype(ctx, dd.ret) : RT_VOID);
            if (fn) tac_fn_set_reg_type(fn, 0, RT_PTR);
        }
    }
    return true;
}

void lwr_lower_comp_fns(LowerCtx *ctx) {
    for (u32 i = 0; i < ctx->comp_count; i++) check_dispatch_methods(ctx, ctx->comps[i]);
    for (u32 i = 0; i < ctx->comp_count; i++) {
        CompLayout &l = ctx->comps[i];
        if (imported(l)) continue;
        // Methods have to be lowered before the stubs at the end: lower_stub recognises a method
        // by its blocks, and one still without blocks would be given the stub's body.
        for (const AstFn *m = l.decl->methods; m; m = m->next) lower_method(ctx, l, m);
        lwr_lower_view_fns(ctx, &l);
        lower_init_view(ctx, l);
        lower_init_vars(ctx, l);
        lower_drop_fields(ctx, l);
        lower_vtable(ctx, l);
        lower_alloc(ctx, l);
        lower_free_block(ctx, l);
        lower_init_props(ctx, l);
        for (u32 v = 0; l.setters && v < l.decl->var_count; v++)
            if (l.setters[v].name_len) lower_setter(ctx, l, v);
        for (u32 d = 0; d < l.decl->dispatch_count; d++)
            if (!l.decl->dispatches[d].required) lower_stub(ctx, l, d);
    }
}
