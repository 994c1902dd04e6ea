// Component instances: layouts, member lookups, reads and stores, instance creation,
// component literals, method calls and fired events.
#include "lower/components.h"

#include <cstdio>
#include <cstring>

#include "front/arena.h"
#include "front/token.h"
#include "lower/array_lits.h"
#include "lower/calls.h"
#include "lower/cabi.h"
#include "lower/emit.h"
#include "lower/instance_owners.h"
#include "lower/expr.h"
#include "lower/expr_types.h"
#include "lower/kinds.h"
#include "lower/lookup.h"
#include "lower/managed.h"
#include "lower/optionals.h"
#include "lower/places.h"
#include "lower/query_memo.h"
#include "lower/services.h"
#include "lower/view_temps.h"
#include "lower/stmt.h"

namespace {

// Works out where each member of a component instance sits and emits the code that reads, writes,
// creates and calls through it. Work usually starts from an expression: lwr_expr_comp_layout finds
// its component, lwr_comp_field turns a member name into a CompMember with offset and kind, and
// the read and store functions act on that. A literal is allocated, given its dispatch table,
// props and events, and then handed to the init calls together with a mask of the props it set.
// Layouts must be computed first, since member lookups fail without offsets and kinds.
bool same(const char *a, u32 an, const char *b, u32 bn) { return an == bn && (an == 0 || std::memcmp(a, b, an) == 0); }

u32 emit_load_field(LowerCtx *ctx, u32 base, i64 offset, u32 rtype, SrcPos pos) {
    u32 r = lwr_alloc_reg_typed(ctx, rtype);
    // The access is 8 bytes wide whatever rtype says, which fits the layout, where a member takes
    // at least one whole word.
    lwr_emit(ctx, tac_ins(TAC_LOAD_FIELD, r, tac_reg(base), tac_imm(offset), 8), pos);
    return r;
}

void emit_store_word(LowerCtx *ctx, u32 base, i64 offset, u32 value, SrcPos pos) { lwr_emit_store_at(ctx, base, u64(offset), value, 8, pos); }

// The name of the component followed by the suffix, in the buffer; 0 when it does not fit.
u32 comp_name(const CompLayout *l, const char *suffix, u32 suffix_len, char *buf, u32 cap) {
    // An empty component name also gives 0, so callers treat it like a name that does not fit.
    if (!l->name_len || l->name_len + suffix_len >= cap) return 0;
    std::memcpy(buf, l->name, l->name_len);
    std::memcpy(buf + l->name_len, suffix, suffix_len);
    return l->name_len + suffix_len;
}

TypeRef *new_type(Arena *arena, u32 kind, SrcPos pos) {
    TypeRef *t = vesk_arena_new<TypeRef>(arena);
    if (t) {
        t->kind = kind;
        t->pos = pos;
    }
    return t;
}

// The setter declaration of one var: "set_" + name taking "val" (a string var takes a byte view).
void fill_setter(LowerCtx *ctx, Arena *arena, const AstComponent *c, const AstCompVar &v, AstFn *out) {
    // For a var count the name is set_count, 4 + 5 = 9 bytes. If the component declares a method
    // of that name, out stays zeroed, and its name_len of 0 tells the later passes that there is
    // no generated setter.
    u32 n = 4 + v.name_len;
    for (const AstFn *m = c->methods; m; m = m->next)
        if (m->name_len == n && std::memcmp(m->name, "set_", 4) == 0 && std::memcmp(m->name + 4, v.name, v.name_len) == 0) return;
    char *name = static_cast<char *>(vesk_arena_alloc(arena, n, 1));
    AstParam *p = vesk_arena_new<AstParam>(arena);
    if (!name || !p) return;
    std::memcpy(name, "set_", 4);
    std::memcpy(name + 4, v.name, v.name_len);
    p->name = "val";
    p->name_len = 3;
    p->type = v.type;
    const TypeRef *t = lwr_resolve_alias(ctx, v.type);
    if (t && t->kind == TYPE_PRIM && t->prim.prim == TOK_KW_STRING) {
        TypeRef *slice = new_type(arena, TYPE_SLICE, v.type->pos);
        TypeRef *u8t = new_type(arena, TYPE_PRIM, v.type->pos);
        // Failed allocations return before out is touched, so a setter is either complete or
        // absent.
        if (!slice || !u8t) return;
        u8t->prim.prim = TOK_KW_U8;
        slice->slice.elem = u8t;
        slice->slice.const_ = 1;
        p->type = slice;
    }
    out->name = name;
    out->name_len = n;
    out->params = p;
    out->param_count = 1;
    out->pos = v.pos;
}

}  // namespace

u64 lwr_comp_slot_size(LowerCtx *ctx, const VKind *k) {
    // A value that is not wide takes one word whatever its own size. An optional with a payload is
    // the exception, because its tag and payload are stored inline.
    if (!lwr_vkind_is_wide(k) && !(k->kind == RT_OPTIONAL && k->payload_kind)) return 8;
    // Rounded up to a multiple of 8: a size of 20 gives 27 & ~7 = 24. A size of 0 still takes 8,
    // so the next member gets an offset of its own.
    u64 n = vesk_size_add(lwr_vkind_size(ctx, k), 7) & ~u64(7);
    return n ? n : 8;
}

void lwr_comp_decl_kind(VKind *out, LowerCtx *ctx, const TypeRef *type) {
    lwr_vkind_of_type(out, ctx, type);
    // A fallible, or an optional without a payload kind, keeps its kind alone; the rest of the
    // description is cleared.
    if (out->kind == RT_FALLIBLE || (out->kind == RT_OPTIONAL && !out->payload_kind)) {
        u32 k = out->kind;
        lwr_vkind_none(out);
        out->kind = k;
    } else if (out->kind == RT_ARRAY && out->elem_count <= 0) {
        lwr_vkind_none(out);
        out->kind = RT_PTR;
    }
}

u32 lwr_compute_component_layout(LowerCtx *ctx, CompLayout *l, Arena *arena) {
    const AstComponent *c = l->decl;
    u32 V = c->var_count, P = c->prop_count, S = c->state_count, E = c->event_count, L = c->slot_count;
    u32 members = V + P + S + E + L;
    // The arrays and the instance use different orders. offsets is indexed by vars, props, states,
    // events, slots, while memory runs header, slots, events, props, vars, states. kinds covers
    // just the first three groups, so its index must stay below V + P + S.
    l->offsets = members ? vesk_arena_new_array<i32>(arena, members) : nullptr;
    l->kinds = V + P + S ? vesk_arena_new_array<VKind>(arena, V + P + S) : nullptr;
    for (u32 i = 0; i < kCompDispatchSlots; i++) l->dispatch_slots[i] = -1;
    l->dispatch_count = 0;
    // Offsets are held as i32: an instance past kCompInstanceMax is refused below.
    u64 off = kCompHeaderSize;
    // Vars that compile-time code added would lead; this front end marks none.
    l->leading_end = i32(off);
    // With one slot and one event, and H for kCompHeaderSize, the slot is at H, the event at H + 8
    // and the first prop at H + 8 + 16 = H + 24.
    for (u32 i = 0; i < L; i++, off += 8)
        if (l->offsets) l->offsets[V + P + S + E + i] = i32(off);
    l->slots_end = i32(off);
    // An event takes two words: the handler's address, and 8 bytes further on its context.
    for (u32 i = 0; i < E; i++, off += 16)
        if (l->offsets) l->offsets[V + P + S + i] = i32(off);
    l->events_end = i32(off);
    for (u32 i = 0; i < P; i++) {
        VKind k;
        lwr_comp_decl_kind(&k, ctx, c->props[i].type);
        if (l->kinds) l->kinds[V + i] = k;
        if (l->offsets) l->offsets[V + i] = i32(off);
        // A slice prop reserves 8 bytes more than a slice var of the same type.
        off = vesk_size_add(off, lwr_comp_slot_size(ctx, &k) + (k.kind == RT_SLICE ? 8 : 0));
    }
    l->props_end = i32(off);
    for (u32 i = 0; i < V; i++) {
        VKind k;
        lwr_comp_decl_kind(&k, ctx, c->vars[i].type);
        if (l->kinds) l->kinds[i] = k;
        if (l->offsets) l->offsets[i] = i32(off);
        off = vesk_size_add(off, lwr_comp_slot_size(ctx, &k));
    }
    l->vars_end = i32(off);
    // States are booleans but take a whole word each, because they are loaded and stored 8 bytes
    // at a time.
    for (u32 i = 0; i < S; i++, off += 8) {
        VKind k;
        lwr_vkind_none(&k);
        k.kind = RT_BOOL;
        if (l->kinds) l->kinds[V + P + i] = k;
        if (l->offsets) l->offsets[V + P + i] = i32(off);
    }
    l->setters = V ? vesk_arena_new_array<AstFn>(arena, V) : nullptr;
    if (l->setters) {
        // Zeroed before it is filled, because a setter that fill_setter leaves untouched has to
        // read as nameless.
        std::memset(l->setters, 0, sizeof(AstFn) * V);
        for (u32 i = 0; i < V; i++)
            if (c->vars[i].type) fill_setter(ctx, arena, c, c->vars[i], &l->setters[i]);
    }
    l->member_count = i32(members);
    // off is 64 bits wide, so the sum is compared before it is cut down for size. The error is the
    // one sign of failure: size falls back to the bare header, and the function returns P + V as
    // usual.
    if (off > kCompInstanceMax) {
        char msg[320];
        std::snprintf(msg, sizeof msg, "component '%.*s' takes more than 2 GiB an instance, more than a component may hold",
                      int(c->name_len > 200 ? 200 : c->name_len), c->name);
        lwr_error(ctx, c->pos, msg);
        off = kCompHeaderSize;
    }
    l->size = u32(off);
    return P + V;
}

bool lwr_comp_field(const CompLayout *l, const char *name, u32 len, CompMember *out) {
    const AstComponent *c = l->decl;
    // Also the answer when the layout's arrays could not be allocated, so a false result does not
    // prove that the name is unknown.
    if (!c || !l->offsets || !l->kinds) return false;
    // Props are searched first, then vars, then states, so for equal names the earlier group wins.
    // A prop or a var carries its own index and -1 for the other. A state has -1 for both and a
    // null type, which callers must allow for.
    u32 V = c->var_count, P = c->prop_count;
    for (u32 i = 0; i < P; i++)
        if (same(c->props[i].name, c->props[i].name_len, name, len)) {
            *out = CompMember{l->offsets[V + i], l->kinds[V + i], c->props[i].type, -1, i32(i)};
            return true;
        }
    for (u32 i = 0; i < V; i++)
        if (same(c->vars[i].name, c->vars[i].name_len, name, len)) {
            *out = CompMember{l->offsets[i], l->kinds[i], c->vars[i].type, i32(i), -1};
            return true;
        }
    for (u32 i = 0; i < c->state_count; i++)
        if (same(c->states[i].name, c->states[i].name_len, name, len)) {
            *out = CompMember{l->offsets[V + P + i], l->kinds[V + P + i], nullptr, -1, -1};
            return true;
        }
    return false;
}

i32 lwr_comp_field_offset(const CompLayout *l, const char *name, u32 len) {
    CompMember m;
    return lwr_comp_field(l, name, len, &m) ? m.offset : -1;
}

u64 lwr_comp_prop_bit(const CompLayout *l, const char *name, u32 len) {
    const AstComponent *c = l->decl;
    // The third prop gives 1 << 2 = 4, the same bit that $init_props tests. A name that is not
    // among the first 64 props gives 0.
    for (u32 i = 0; c && i < c->prop_count && i < 64; i++)
        if (same(c->props[i].name, c->props[i].name_len, name, len)) return u64(1) << i;
    return 0;
}

bool lwr_comp_has_prop_defaults(const AstComponent *c) {
    for (u32 i = 0; i < c->prop_count; i++)
        if (c->props[i].default_) return true;
    return false;
}

i32 lwr_comp_var_index(const CompLayout *l, const char *name, u32 len) {
    for (u32 i = 0; l->decl && i < l->decl->var_count; i++)
        if (same(l->decl->vars[i].name, l->decl->vars[i].name_len, name, len)) return i32(i);
    return -1;
}

i32 lwr_comp_event_handler_offset(const CompLayout *l, const char *name, u32 len) {
    // Repeats the arithmetic of the layout, 16 bytes an event from slots_end, so the two must
    // change together. Event 1 has its handler at slots_end + 16 and its context at slots_end +
    // 24.
    for (u32 i = 0; l->decl && i < l->decl->event_count; i++)
        if (same(l->decl->events[i].name, l->decl->events[i].name_len, name, len)) return l->slots_end + 16 * i32(i);
    return -1;
}

i32 lwr_comp_slot_offset(const CompLayout *l, const char *name, u32 len) {
    // Slots start at leading_end and take 8 bytes each, as in the layout; slot 2 is at leading_end
    // + 16.
    for (u32 i = 0; l->decl && i < l->decl->slot_count; i++)
        if (same(l->decl->slots[i].name, l->decl->slots[i].name_len, name, len)) return l->leading_end + 8 * i32(i);
    return -1;
}

bool lwr_comp_has_managed_fields(LowerCtx *ctx, const CompLayout *l) {
    // States are left out, since they are booleans and hold nothing to release.
    u32 n = l->decl ? l->decl->var_count + l->decl->prop_count : 0;
    for (u32 i = 0; l->kinds && i < n; i++)
        if (lwr_vkind_managed(ctx, &l->kinds[i])) return true;
    return false;
}

i32 lwr_find_comp_fn(LowerCtx *ctx, const CompLayout *l, const char *suffix) {
    char buf[300];
    u32 n = comp_name(l, suffix, u32(std::strlen(suffix)), buf, sizeof buf);
    return n ? lwr_find_fn(ctx, buf, n) : -1;
}

i32 lwr_find_comp_method(LowerCtx *ctx, const CompLayout *l, const char *name, u32 len) {
    char buf[300];
    if (l->name_len + 2 + len >= sizeof buf) return -1;
    std::memcpy(buf, l->name, l->name_len);
    std::memcpy(buf + l->name_len, "__", 2);
    std::memcpy(buf + l->name_len + 2, name, len);
    return lwr_find_fn(ctx, buf, l->name_len + 2 + len);
}

i32 lwr_find_comp_layout(LowerCtx *ctx, const char *name, u32 len) {
    for (u32 i = 0; i < ctx->comp_count; i++)
        if (same(ctx->comps[i].name, ctx->comps[i].name_len, name, len)) return i32(i);
    return -1;
}

i32 lwr_type_comp_idx(LowerCtx *ctx, const TypeRef *type) {
    const TypeRef *t = lwr_resolve_alias(ctx, type);
    // One pointer level is taken off, so a component type and a pointer to it give the same index,
    // while a pointer to a pointer gives -1.
    if (t && t->kind == TYPE_PTR) t = lwr_resolve_alias(ctx, t->ptr.inner);
    if (!t || t->kind != TYPE_NAMED) return -1;
    return lwr_find_comp_layout(ctx, t->named.name, t->named.name_len);
}

CompLayout *lwr_type_comp_layout(LowerCtx *ctx, const TypeRef *type) {
    i32 i = lwr_type_comp_idx(ctx, type);
    return i >= 0 ? &ctx->comps[i] : nullptr;
}

static CompLayout *comp_layout_of(LowerCtx *ctx, const AstExpr *e) {
    // Field chains recurse: a.b.c asks for the layout of a.b, which asks for that of a. When
    // QueryDepth refuses to go deeper, the answer is null.
    QueryDepth d(ctx);
    if (!d.ok) return nullptr;
    if (e->kind == EXPR_IDENT) {
        // A local hides members and globals of the same name. Once it is found its answer stands,
        // even when it holds no component.
        if (const LocalEntry *l = lwr_find_local_entry(ctx, e->ident.name, e->ident.name_len))
            return l->comp_idx >= 0 ? &ctx->comps[l->comp_idx] : nullptr;
        CompMember m;
        if (ctx->comp && lwr_comp_field(ctx->comp, e->ident.name, e->ident.name_len, &m)) return lwr_type_comp_layout(ctx, m.type);
        i32 g = lwr_find_global(ctx, e->ident.name, e->ident.name_len);
        return g >= 0 && ctx->globals[g].comp_idx >= 0 ? &ctx->comps[ctx->globals[g].comp_idx] : nullptr;
    }
    if (e->kind == EXPR_FIELD) {
        if (i32 g = lwr_module_global(ctx, e); g >= 0) return ctx->globals[g].comp_idx >= 0 ? &ctx->comps[ctx->globals[g].comp_idx] : nullptr;
        CompMember m;
        if (lwr_expr_comp_field(ctx, e, &m)) return lwr_type_comp_layout(ctx, m.type);
        return nullptr;
    }
    if (e->kind == EXPR_STRUCT_LIT) {
        i32 i = lwr_lit_comp_idx(ctx, e, nullptr);
        return i >= 0 ? &ctx->comps[i] : nullptr;
    }
    if (e->kind == EXPR_CALL) return lwr_type_comp_layout(ctx, lwr_call_return_type(ctx, e));
    return nullptr;
}

CompLayout *lwr_expr_comp_layout(LowerCtx *ctx, const AstExpr *e) {
    if (!e) return nullptr;
    u64 w;
    // A stored 0 is a valid answer meaning "not a component", so a hit is told by the return value
    // and not by w.
    if (lwr_memo_find(ctx, LWR_Q_COMP_LAYOUT, e, &w)) return reinterpret_cast<CompLayout *>(uintptr_t(w));
    lwr_memo_prime(ctx, e);
    u32 cuts = ctx->memo.cuts;
    CompLayout *l = comp_layout_of(ctx, e);
    // The answer is kept just when the cut count did not move while it was worked out, so one
    // reached under a cut is computed again next time.
    if (ctx->memo.cuts == cuts) lwr_memo_keep(ctx, LWR_Q_COMP_LAYOUT, e, u64(reinterpret_cast<uintptr_t>(l)));
    return l;
}

bool lwr_expr_comp_field(LowerCtx *ctx, const AstExpr *e, CompMember *out) {
    if (!e) return false;
    // A bare name is a member just inside a component, and just when no local hides it.
    if (e->kind == EXPR_IDENT)
        return ctx->comp && !lwr_find_local_entry(ctx, e->ident.name, e->ident.name_len) &&
               lwr_comp_field(ctx->comp, e->ident.name, e->ident.name_len, out);
    if (e->kind == EXPR_FIELD) {
        const CompLayout *l = lwr_expr_comp_layout(ctx, e->field.object);
        return l && lwr_comp_field(l, e->field.name, e->field.name_len, out);
    }
    return false;
}

u32 lwr_self_reg(LowerCtx *ctx, SrcPos pos) {
    // Loaded anew at each use, so the register is set in the block being written and does not
    // depend on another block having run.
    u32 r = lwr_alloc_reg_typed(ctx, RT_PTR);
    lwr_emit(ctx, tac_ins(TAC_LOAD, r, tac_imm(ctx->self_local), tac_none(), 0), pos);
    return r;
}

u32 lwr_emit_comp_inst(LowerCtx *ctx, const AstExpr *e, SrcPos pos) {
    // The slot of a local already holds the instance pointer, so it is loaded directly; other
    // expressions are lowered, and their value is the pointer.
    if (e->kind == EXPR_IDENT)
        if (const LocalEntry *l = lwr_find_local_entry(ctx, e->ident.name, e->ident.name_len)) {
            u32 r = lwr_alloc_reg_typed(ctx, RT_PTR);
            lwr_emit(ctx, tac_ins(TAC_LOAD, r, tac_imm(l->tac_local), tac_none(), 0), pos);
            return r;
        }
    return lwr_lower_expr(ctx, e);
}

u32 lwr_comp_field_want(const CompMember *m) {
    // The kind asked of a value when the member has no type, as with states; 0 names no particular
    // kind.
    switch (m->kind.kind) {
    case RT_PTR:
    case RT_STRING:
    case RT_SLICE:
    case RT_F32:
    case RT_F64: return m->kind.kind;
    default: return lwr_is_narrow_int(m->kind.kind) ? m->kind.kind : 0;
    }
}

u32 lwr_emit_comp_field_read(LowerCtx *ctx, u32 inst, const CompMember *m, SrcPos pos) {
    // A wide member is returned as its address inside the instance, not as a copy, so a later
    // store to the member shows through the result.
    if (lwr_vkind_is_wide(&m->kind)) return lwr_emit_ptr_add(ctx, inst, m->offset, pos);
    if (m->kind.kind == RT_OPTIONAL && m->kind.payload_kind)
        return lwr_emit_optional_view(ctx, lwr_emit_ptr_add(ctx, inst, m->offset, pos), &m->kind, pos);
    u32 k = m->kind.kind;
    // The kinds that reach this line occupy a single word. Those without a register form of their
    // own are loaded as a plain 64-bit value.
    if (k == RT_VOID || k == RT_PTR || k == RT_ARRAY || k == RT_TAGGED || k == RT_VEC) k = k == RT_PTR ? RT_PTR : RT_I64;
    return emit_load_field(ctx, inst, m->offset, k, pos);
}

void lwr_emit_comp_field_store_reg(LowerCtx *ctx, u32 inst, const CompMember *m, u32 value, bool owned, bool assign, SrcPos pos) {
    // assign is for a member that already holds a value, init for its first write. One-word
    // members ignore both flags and are simply overwritten.
    if (lwr_vkind_is_wide(&m->kind) || (m->kind.kind == RT_OPTIONAL && m->kind.payload_kind)) {
        if (assign) lwr_emit_assign_at(ctx, inst, u32(m->offset), value, &m->kind, owned, pos);
        else lwr_emit_init_at(ctx, inst, u32(m->offset), value, &m->kind, owned, pos);
        return;
    }
    emit_store_word(ctx, inst, m->offset, value, pos);
}

u32 lwr_emit_comp_field_store(LowerCtx *ctx, u32 inst, const AstExpr *inst_expr, const CompMember *m, const AstExpr *value,
                              bool assign, SrcPos pos) {
    u32 want = lwr_comp_field_want(m);
    u32 v;
    bool owned;
    if (m->kind.kind == RT_OPTIONAL && m->kind.payload_kind) {
        // A stored optional: its tag word and the payload inline, from the pair (null, a
        // payload, or another optional).
        v = lwr_lower_optional_pair(ctx, value, &m->kind, &owned);
    } else if (m->kind.kind == RT_SLICE && value->kind == EXPR_ARRAY_LIT) {
        v = lwr_array_lit_lasting_view(ctx, value, m->type);
        // No view means that nothing is stored. inst goes back as it came, so it may still be
        // kTacNoReg.
        if (v == kTacNoReg) return inst;
        owned = true;
    } else if (m->kind.kind == RT_ARRAY && m->kind.elem_count > 0 && value->kind == EXPR_ARRAY_LIT) {
        // Laid out by the member's element type: an untyped literal has 8-byte elements.
        v = array_lit_value(ctx, m->type, &m->kind, value, pos);
        owned = true;
    } else {
        v = m->type ? lwr_lower_expr_typed(ctx, value, m->type) : lwr_lower_expr_coerced(ctx, value, want);
        // A slice value is passed on as not owned, even when the expression is a temporary.
        owned = m->kind.kind != RT_SLICE && lwr_expr_is_owned_temp(ctx, value);
    }
    // When the caller passed no instance, it is loaded after the value has been lowered, so
    // whatever the value does happens first. The register is returned so that a caller can use it
    // again.
    if (inst == kTacNoReg) inst = inst_expr ? lwr_emit_comp_inst(ctx, inst_expr, pos) : lwr_self_reg(ctx, pos);
    lwr_emit_comp_field_store_reg(ctx, inst, m, v, owned, assign, pos);
    return inst;
}

void lwr_emit_comp_drop_fields(LowerCtx *ctx, u32 inst, const CompLayout *l, SrcPos pos) {
    u32 n = l->decl ? l->decl->var_count + l->decl->prop_count : 0;
    for (u32 i = 0; l->kinds && l->offsets && i < n; i++) {
        // kinds lists vars and then props, so one index runs over both. owned_vars is indexed by
        // var alone, hence the bound in front of it.
        if (i < l->decl->var_count && l->owned_vars && l->owned_vars[i]) {
            // An instance the var owns: the var is cleared first, then the instance released.
            u32 at = lwr_emit_ptr_add(ctx, inst, l->offsets[i], pos);
            u32 held = emit_load_field(ctx, at, 0, RT_PTR, pos);
            emit_store_word(ctx, at, 0, lwr_emit_const(ctx, 0, RT_PTR, pos), pos);
            lwr_emit_held_instance_release(ctx, held, &ctx->comps[lwr_type_comp_idx(ctx, l->decl->vars[i].type)], pos);
            continue;
        }
        const VKind &k = l->kinds[i];
        if (!lwr_vkind_managed(ctx, &k)) continue;
        u32 at = lwr_emit_ptr_add(ctx, inst, l->offsets[i], pos);
        lwr_emit_drop_at(ctx, at, &k, pos);
        // Zeroed after the drop, so no pointer to released contents stays behind in the field.
        lwr_emit_memzero(ctx, at, lwr_vkind_size(ctx, &k), pos);
    }
}

void lwr_emit_mark_dirty(LowerCtx *ctx, u32 inst, i32 var_index, SrcPos pos) {
    // Var 2 sets 1 << 2 = 4. Bit 63 is shared by index 63, higher indexes and negative ones, so
    // those cannot be told apart afterwards.
    u32 bit = var_index >= 0 && var_index < 63 ? u32(var_index) : 63;
    u32 old = emit_load_field(ctx, inst, 8, RT_I64, pos);
    u32 b = lwr_emit_const(ctx, i64(u64(1) << bit), RT_I64, pos);
    u32 d = lwr_alloc_reg_typed(ctx, RT_I64);
    // The OR keeps the marks that are already in the word.
    lwr_emit(ctx, tac_ins(TAC_OR, d, tac_reg(old), tac_reg(b), 0), pos);
    emit_store_word(ctx, inst, 8, d, pos);
}

u32 lwr_emit_comp_alloc(LowerCtx *ctx, const CompLayout *l, SrcPos pos) {
    u32 r = lwr_alloc_reg_typed(ctx, RT_PTR);
    i32 f = lwr_find_comp_fn(ctx, l, "$alloc");
    // When no $alloc function is found under the component's name, the block is allocated in place
    // with the size from the layout.
    if (f >= 0) lwr_emit(ctx, tac_ins(TAC_CALL, r, tac_imm(f), tac_none(), 0), pos);
    else lwr_emit(ctx, tac_ins(TAC_HEAP_ALLOC, r, tac_none(), tac_none(), l->size), pos);
    return r;
}

void lwr_emit_vtable_inline(LowerCtx *ctx, u32 inst, const CompLayout *l, SrcPos pos) {
    i32 f = lwr_find_comp_fn(ctx, l, "$vtable");
    if (f < 0) return;
    u32 t = lwr_alloc_reg_typed(ctx, RT_PTR);
    lwr_emit(ctx, tac_ins(TAC_CALL, t, tac_imm(f), tac_none(), 0), pos);
    // Word 0 of an instance holds the address of its dispatch table, just before the dirty word at
    // offset 8. It is left alone when there is no $vtable function.
    emit_store_word(ctx, inst, 0, t, pos);
}

void lwr_emit_component_init_calls(LowerCtx *ctx, u32 inst, const CompLayout *l, bool has_children, u64 given, SrcPos pos) {
    const AstComponent *c = l->decl;
    // With two defaulted props and given = 1, the second is missing, so $init_props is called with
    // the mask 1 and fills that one. When all defaulted props were given, the call is left out.
    bool missing = false;
    for (u32 i = 0; i < c->prop_count; i++)
        if (c->props[i].default_ && !(lwr_comp_prop_bit(l, c->props[i].name, c->props[i].name_len) & given)) missing = true;
    i32 f = lwr_find_comp_fn(ctx, l, "$init_props");
    if (missing && f >= 0) {
        u32 g = lwr_emit_const(ctx, i64(given), RT_I64, pos);
        lwr_emit(ctx, tac_ins(TAC_ARG, kTacNoReg, tac_reg(inst), tac_imm(0), 0), pos);
        lwr_emit(ctx, tac_ins(TAC_ARG, kTacNoReg, tac_reg(g), tac_imm(1), 0), pos);
        lwr_emit(ctx, tac_ins(TAC_CALL, lwr_alloc_reg_typed(ctx, RT_VOID), tac_imm(f), tac_none(), 2), pos);
    }
    // $init_view calls $init_vars itself, so just one of the two is called here; with both, the
    // vars would be initialised twice. The props are in place by then, so initialisers can read
    // them, and on_mount comes last, after the vars and view are set up.
    const char *steps[2] = {has_children ? "$init_vars" : "$init_view", "__on_mount"};
    for (const char *suffix : steps) {
        i32 s = lwr_find_comp_fn(ctx, l, suffix);
        if (s < 0) continue;
        lwr_emit(ctx, tac_ins(TAC_ARG, kTacNoReg, tac_reg(inst), tac_imm(0), 0), pos);
        lwr_emit(ctx, tac_ins(TAC_CALL, lwr_alloc_reg_typed(ctx, RT_VOID), tac_imm(s), tac_none(), 1), pos);
    }
}

bool lwr_emit_event_bind(LowerCtx *ctx, u32 inst, const CompLayout *l, const char *event, u32 event_len, const AstExpr *handler,
                         u32 owner_self, SrcPos pos) {
    i32 off = lwr_comp_event_handler_offset(l, event, event_len);
    // The result tells whether the name is an event, not whether a handler was bound. The caller
    // uses it to decide whether to go on and look for a member of that name.
    if (!handler || off < 0) return off >= 0;
    i32 f = -1;
    bool method = false;
    if (handler->kind == EXPR_IDENT) {
        // A method of the surrounding component comes before a free function of the same name, but
        // it needs an owner instance to be called on.
        if (ctx->comp && owner_self != kTacNoReg) {
            f = lwr_find_comp_method(ctx, ctx->comp, handler->ident.name, handler->ident.name_len);
            method = f >= 0;
        }
        if (f < 0) f = lwr_find_fn(ctx, handler->ident.name, handler->ident.name_len);
    } else if (handler->kind == EXPR_FIELD) {
        f = lwr_module_fn(ctx, handler);
    }
    if (f < 0) return true;
    u32 h = lwr_alloc_reg_typed(ctx, RT_FN_PTR);
    lwr_emit(ctx, tac_ins(TAC_FN_ADDR, h, tac_imm(f), tac_none(), 0), pos);
    emit_store_word(ctx, inst, off, h, pos);
    // fire_event branches on this word: a method gets its owner as first argument, while a free
    // function has 0 here and is called without the extra argument.
    u32 context = method ? owner_self : lwr_emit_const(ctx, 0, RT_PTR, pos);
    emit_store_word(ctx, inst, off + 8, context, pos);
    return true;
}

i32 lwr_lit_comp_idx(LowerCtx *ctx, const AstExpr *e, u32 *skip) {
    if (skip) *skip = 0;
    if (!e || e->kind != EXPR_STRUCT_LIT) return -1;
    const char *t = e->struct_lit.type;
    u32 tl = e->struct_lit.type_len;
    // A struct of the same name takes precedence over a component.
    if (lwr_find_struct(ctx, t, tl) >= 0) return -1;
    i32 idx = lwr_find_comp_layout(ctx, t, tl);
    if (idx >= 0) return idx;
    // m.T { ... } reads as the literal of type m whose first field T has no value.
    const AstFieldInit *first = e->struct_lit.field_count ? &e->struct_lit.fields[0] : nullptr;
    if (!first || first->value || tl + 1 + first->name_len >= 256 || lwr_find_tagged_type(ctx, t, tl) >= 0) return -1;
    char name[256];
    std::memcpy(name, t, tl);
    name[tl] = '.';
    std::memcpy(name + tl + 1, first->name, first->name_len);
    u32 n = tl + 1 + first->name_len;
    if (lwr_find_struct(ctx, name, n) >= 0) return -1;
    idx = lwr_find_comp_layout(ctx, name, n);
    // For type ui with a first field Button, the name built is "ui.Button", 2 + 1 + 6 = 9 bytes.
    // Field 0 was then part of the type name, so the caller has to start at field 1.
    if (idx >= 0 && skip) *skip = 1;
    return idx;
}

bool lwr_lower_comp_lit(LowerCtx *ctx, const AstExpr *e, u32 *out) {
    u32 skip = 0;
    i32 idx = lwr_lit_comp_idx(ctx, e, &skip);
    if (idx < 0) return false;
    const CompLayout *l = &ctx->comps[idx];
    SrcPos pos = e->pos;
    u32 inst = lwr_emit_comp_alloc(ctx, l, pos);
    lwr_emit_vtable_inline(ctx, inst, l, pos);
    // Handlers are bound to the component whose body contains the literal, not to the new
    // instance. Outside a component there is no owner, and just free functions can be bound.
    u32 owner = ctx->comp ? lwr_self_reg(ctx, pos) : kTacNoReg;
    u64 given = 0;
    for (u32 i = skip; i < e->struct_lit.field_count; i++) {
        const AstFieldInit &f = e->struct_lit.fields[i];
        if (!f.value) continue;
        // Events are tried before members, so an event does not set a bit in given.
        if (lwr_emit_event_bind(ctx, inst, l, f.name, f.name_len, f.value, owner, f.value->pos)) continue;
        CompMember m;
        if (!lwr_comp_field(l, f.name, f.name_len, &m)) continue;
        lwr_emit_comp_field_store(ctx, inst, nullptr, &m, f.value, false, f.value->pos);
        given |= lwr_comp_prop_bit(l, f.name, f.name_len);
    }
    lwr_emit_component_init_calls(ctx, inst, l, false, given, pos);
    *out = inst;
    return true;
}

bool lwr_lower_comp_member_read(LowerCtx *ctx, const AstExpr *e, u32 *out) {
    CompMember m;
    if (!lwr_expr_comp_field(ctx, e, &m)) return false;
    // A bare name belongs to __self; in a field expression the object part supplies the instance.
    u32 inst = e->kind == EXPR_IDENT ? lwr_self_reg(ctx, e->pos) : lwr_emit_comp_inst(ctx, e->field.object, e->pos);
    *out = lwr_emit_comp_field_read(ctx, inst, &m, e->pos);
    return true;
}

namespace {

// Fires an event of the component being lowered: the handler is called when set, with its
// context first when it has one.
u32 fire_event(LowerCtx *ctx, const AstExpr *e, i32 off, const AstEvent &ev) {
    SrcPos pos = e->pos;
    u32 s = lwr_self_reg(ctx, pos);
    u32 fn = emit_load_field(ctx, s, off, RT_PTR, pos);
    u32 cx = emit_load_field(ctx, s, off + 8, RT_PTR, pos);
    u32 set = lwr_new_block(ctx), done = lwr_new_block(ctx);
    // With no handler set, the event does nothing and its arguments are not evaluated either,
    // since they are lowered inside the set block.
    lwr_emit_branch(ctx, fn, set, done, pos);
    ctx->block = set;
    u32 mark = ctx->temp_count;
    ctx->cmp_depth++;
    // 63 arguments and the context make 64 values at most, the same limit that method_call has
    // with its instance.
    u32 regs[63];
    u32 n = e->call.arg_count < 63 ? e->call.arg_count : 63;
    for (u32 i = 0; i < n; i++)
        regs[i] = lwr_lower_call_arg(ctx, e->call.args[i], i < ev.param_count ? lwr_resolve_alias(ctx, ev.params[i].type) : nullptr);
    ctx->cmp_depth--;
    u32 with = lwr_new_block(ctx), without = lwr_new_block(ctx), after = lwr_new_block(ctx);
    lwr_emit_branch(ctx, cx, with, without, pos);
    ctx->block = with;
    lwr_emit(ctx, tac_ins(TAC_ARG, kTacNoReg, tac_reg(cx), tac_imm(0), 0), pos);
    // The context takes position 0, so the arguments move up by one. In the other branch they
    // start at 0, and the count is n instead of n + 1.
    for (u32 i = 0; i < n; i++) lwr_emit(ctx, tac_ins(TAC_ARG, kTacNoReg, tac_reg(regs[i]), tac_imm(i + 1), 0), pos);
    u32 r = tac_fn_alloc_reg(ctx->fn);
    lwr_emit(ctx, tac_ins(TAC_CALL_IND, r, tac_reg(fn), tac_none(), n + 1), pos);
    lwr_emit_jump(ctx, after, pos);
    ctx->block = without;
    for (u32 i = 0; i < n; i++) lwr_emit(ctx, tac_ins(TAC_ARG, kTacNoReg, tac_reg(regs[i]), tac_imm(i), 0), pos);
    lwr_emit(ctx, tac_ins(TAC_CALL_IND, tac_fn_alloc_reg(ctx->fn), tac_reg(fn), tac_none(), n), pos);
    lwr_emit_jump(ctx, after, pos);
    ctx->block = after;
    // Flushed before done is reached, because the path without a handler did not make these
    // temporaries.
    lwr_temp_flush(ctx, mark, pos);
    lwr_emit_jump(ctx, done, pos);
    ctx->block = done;
    return r;
}

// A call of a method of a component: the instance first, then the arguments.
u32 method_call(LowerCtx *ctx, const AstExpr *e, i32 f, const AstFn *m, u32 inst) {
    SrcPos pos = e->pos;
    u32 mark = ctx->temp_count;
    ctx->cmp_depth++;
    u32 slots[64];
    slots[0] = inst;
    u32 n = 1, given = e->call.arg_count;
    u32 params = m ? m->param_count : given;
    if (m && (given > params || given < params)) {
        // Trailing parameters with defaults may be left out. With three parameters, the last two
        // of them defaulted, required drops from 3 to 1, so one to three arguments are accepted.
        u32 required = params;
        while (required && m->params[required - 1].default_) required--;
        if (given < required || given > params) lwr_error(ctx, pos, "wrong number of arguments");
    }
    for (u32 i = 0; i < given && n < 64; i++, n++) {
        const AstExpr *a = e->call.args[i];
        slots[n] = lwr_lower_call_arg(ctx, a, m && i < params ? m->params[i].type : nullptr);
        // A fresh instance the method only borrows is released after the call.
        if (m && (a->kind == EXPR_STRUCT_LIT || a->kind == EXPR_CALL))
            if (const CompLayout *al = lwr_fresh_instance(ctx, a); al && lwr_instance_param_borrowed(ctx, m, i))
                lwr_temp_push_instance(ctx, slots[n], al);
    }
    // Goes on from the first parameter without an argument. One argument for three parameters
    // fills slots with the instance, the argument and two defaults, so n ends at 4. Defaults are
    // lowered at the call site and so are evaluated on each call.
    for (u32 i = given; m && i < params && n < 64; i++, n++)
        slots[n] = m->params[i].default_ ? lwr_lower_call_arg(ctx, m->params[i].default_, m->params[i].type) : lwr_emit_const(ctx, 0, RT_I64, pos);
    // The argument instructions are emitted after all values have been computed, so a call nested
    // in an argument does not mix its own with these.
    for (u32 i = 0; i < n; i++) lwr_emit(ctx, tac_ins(TAC_ARG, kTacNoReg, tac_reg(slots[i]), tac_imm(i), 0), pos);
    u32 k = ctx->tac->fns[f].ret;
    // Optionals and fallibles come back by address, so the register is a pointer; kind 0 is taken
    // as a 64-bit integer.
    u32 d = lwr_alloc_reg_typed(ctx, k == RT_OPTIONAL || k == RT_FALLIBLE ? RT_PTR : (k ? k : RT_I64));
    lwr_emit(ctx, tac_ins(TAC_CALL, d, tac_imm(f), tac_none(), n), pos);
    // The result is copied before lwr_call_end deals with the temporaries made since mark.
    u32 out = lwr_call_copy_result(ctx, m ? m->ret : nullptr, k, d, pos);
    lwr_call_end(ctx, mark, pos);
    return out;
}

const AstFn *method_decl(const CompLayout *l, const char *name, u32 len) {
    for (const AstFn *m = l->decl->methods; m; m = m->next)
        if (same(m->name, m->name_len, name, len)) return m;
    // Generated setters are not in the component's method list, so they are looked up apart. The
    // length test keeps memcmp inside the name and asks for at least one byte after the prefix.
    if (len > 4 && std::memcmp(name, "set_", 4) == 0)
        for (u32 i = 0; l->setters && i < l->decl->var_count; i++)
            if (same(l->setters[i].name, l->setters[i].name_len, name, len)) return &l->setters[i];
    return nullptr;
}

}  // namespace

const AstFn *lwr_comp_call_method(LowerCtx *ctx, const AstExpr *e) {
    const AstExpr *callee = e && e->kind == EXPR_CALL ? e->call.callee : nullptr;
    if (!callee) return nullptr;
    // A local of the same name hides the method. The declaration is returned just when its
    // function exists too, so a caller can count on both.
    if (callee->kind == EXPR_IDENT && ctx->comp && !lwr_find_local_entry(ctx, callee->ident.name, callee->ident.name_len))
        return lwr_find_comp_method(ctx, ctx->comp, callee->ident.name, callee->ident.name_len) >= 0
                   ? method_decl(ctx->comp, callee->ident.name, callee->ident.name_len)
                   : nullptr;
    if (callee->kind != EXPR_FIELD) return nullptr;
    const CompLayout *l = lwr_expr_comp_layout(ctx, callee->field.object);
    if (!l || lwr_find_comp_method(ctx, l, callee->field.name, callee->field.name_len) < 0) return nullptr;
    return method_decl(l, callee->field.name, callee->field.name_len);
}

bool lwr_lower_comp_call(LowerCtx *ctx, const AstExpr *e, u32 *out) {
    // A false result means that this is not a call on a component. No instructions have been
    // emitted by then, so the caller can try another reading.
    const AstExpr *callee = e->call.callee;
    if (!callee) return false;
    if (callee->kind == EXPR_IDENT && ctx->comp && !lwr_find_local_entry(ctx, callee->ident.name, callee->ident.name_len)) {
        const char *name = callee->ident.name;
        u32 len = callee->ident.name_len;
        // "__fire_click" fires the event click: the prefix is 7 bytes long and the rest is looked
        // up. When no event has that name, the whole name is tried as a method.
        if (len > 7 && std::memcmp(name, "__fire_", 7) == 0) {
            i32 off = lwr_comp_event_handler_offset(ctx->comp, name + 7, len - 7);
            if (off >= 0) {
                // The offset was found by searching the same events for the same name, so the loop
                // finds one and ev is not null when it is used.
                const AstEvent *ev = nullptr;
                for (u32 i = 0; i < ctx->comp->decl->event_count; i++)
                    if (same(ctx->comp->decl->events[i].name, ctx->comp->decl->events[i].name_len, name + 7, len - 7))
                        ev = &ctx->comp->decl->events[i];
                *out = fire_event(ctx, e, off, *ev);
                return true;
            }
        }
        i32 f = lwr_find_comp_method(ctx, ctx->comp, name, len);
        if (f < 0) return false;
        *out = method_call(ctx, e, f, method_decl(ctx->comp, name, len), lwr_self_reg(ctx, e->pos));
        return true;
    }
    if (callee->kind != EXPR_FIELD) return false;
    CompLayout *l = lwr_expr_comp_layout(ctx, callee->field.object);
    if (!l) return false;
    i32 f = lwr_find_comp_method(ctx, l, callee->field.name, callee->field.name_len);
    if (f < 0) return false;
    const AstExpr *object = callee->field.object;
    // Literals and calls are the expressions that can make an instance on the spot. For others fl
    // stays null, and the call below releases no instance of its object.
    const CompLayout *fl = object->kind == EXPR_STRUCT_LIT || object->kind == EXPR_CALL ? lwr_fresh_instance(ctx, object) : nullptr;
    if (!fl) {
        *out = method_call(ctx, e, f, method_decl(l, callee->field.name, callee->field.name_len), lwr_emit_comp_inst(ctx, object, e->pos));
        return true;
    }
    // A fresh instance made only to call a method on goes when the call's temporaries do: no
    // method of an ownable component keeps its instance.
    u32 mark = ctx->temp_count;
    ctx->cmp_depth++;
    u32 inst = lwr_emit_comp_inst(ctx, object, e->pos);
    // Pushed after mark was taken and before method_call takes its own, so the instance outlasts
    // the clean-up inside that call and goes at the lwr_call_end below.
    lwr_temp_push_instance(ctx, inst, fl);
    *out = method_call(ctx, e, f, method_decl(l, callee->field.name, callee->field.name_len), inst);
    lwr_call_end(ctx, mark, e->pos);
    return true;
}

bool lwr_lower_comp_assign(LowerCtx *ctx, const AstStmt *s) {
    const AstExpr *t = s->assign.target;
    CompMember m;
    if (!lwr_expr_comp_field(ctx, t, &m)) return false;
    SrcPos pos = s->pos;
    const AstExpr *value = s->assign.value;
    AstExpr combined{};
    if (s->assign.op != TOK_EQ) {
        // `x op= v` stores `x op v`; the place is read before the value is lowered.
        combined.kind = EXPR_BINARY;
        combined.pos = s->pos;
        u32 op = s->assign.op;
        // Relies on the assigning tokens standing in the order of the plain ones, in two runs.
        // Those up to TOK_CARETEQ move by the distance from + to +=, the others by that from >> to
        // >>=, so += becomes + and >>= becomes >>.
        combined.binary.op = op <= TOK_CARETEQ ? op - (TOK_PLUSEQ - TOK_PLUS) : op - (TOK_GTGTEQ - TOK_GTGT);
        combined.binary.left = const_cast<AstExpr *>(t);
        combined.binary.right = const_cast<AstExpr *>(value);
        value = &combined;
    }
    u32 mark = ctx->temp_count;
    // The layout of the component that holds the member: that of the object before the dot or, for
    // a bare name, the one being lowered.
    const CompLayout *hl = t->kind == EXPR_FIELD ? lwr_expr_comp_layout(ctx, t->field.object) : ctx->comp;
    if (s->assign.op == TOK_EQ && hl && hl->owned_vars && m.var_index >= 0 && hl->owned_vars[m.var_index]) {
        // The var is given a fresh instance and releases the one it held, after the new one is
        // made from whatever it reads of the old.
        u32 v = lwr_lower_expr_typed(ctx, value, m.type);
        u32 inst = t->kind == EXPR_FIELD ? lwr_emit_comp_inst(ctx, t->field.object, pos) : lwr_self_reg(ctx, pos);
        // Read before the store overwrites the field, because the release below needs the old
        // pointer.
        u32 old = emit_load_field(ctx, inst, u32(m.offset), RT_PTR, pos);
        lwr_emit_comp_field_store_reg(ctx, inst, &m, v, false, true, pos);
        lwr_emit_held_instance_release(ctx, old, &ctx->comps[lwr_type_comp_idx(ctx, m.type)], pos);
        lwr_temp_flush(ctx, mark, pos);
        return true;
    }
    // The member already holds a value, so assign is true. For a bare name the null object makes
    // the store use __self.
    lwr_emit_comp_field_store(ctx, kTacNoReg, t->kind == EXPR_FIELD ? t->field.object : nullptr, &m, value, true, pos);
    lwr_temp_flush(ctx, mark, pos);
    return true;
}
