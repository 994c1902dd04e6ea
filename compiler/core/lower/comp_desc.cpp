// Component descriptors: per component the module declares, its generated functions, instance
// size, one record per state member and three hashes (interface, state, view shape) by which
// hot reload decides what a change to the component means for live instances.
#include "lower/comp_desc.h"

#include <cstdio>
#include <cstring>

#include "front/arena.h"
#include "front/token.h"
#include "lower/components.h"
#include "lower/hash.h"
#include "lower/kinds.h"
#include "lower/lookup.h"

namespace {

// Builds one descriptor for each component declared in this module and hangs the array on the TAC
// module. For each of them, fill looks up the generated functions, records vars and states with
// offset, size and type hash, and folds the names, types and layout into separate hashes for
// state, view and interface. The hashes are chained, so the order in which values are fed in is
// part of the result. Component offsets are indexed in one fixed sequence: vars, props, states,
// events, slots. A name table built once per module serves the vtable lookups.
constexpr u32 kVtFilledOff = 304;
constexpr u32 kVtReloadOff = 568;
// Nodes nested this deep or deeper add nothing to the view hash, so a change down there does not
// alter it. The limit also bounds the recursion.
constexpr u32 kViewShapeDepth = 64;

u64 h32(u64 h, u32 x) {
    // The bytes are laid out low first by shifts, so the hash does not depend on the byte order of
    // the machine that compiles: 0x01020304 is fed as 04 03 02 01.
    u8 b[4] = {u8(x), u8(x >> 8), u8(x >> 16), u8(x >> 24)};
    return lwr_hash_bytes(h, b, 4);
}

u64 h64(u64 h, u64 x) {
    u8 b[8];
    for (u32 i = 0; i < 8; i++) b[i] = u8(x >> (8 * i));
    return lwr_hash_bytes(h, b, 8);
}

// The length goes in before the text so that neighbouring names cannot run together: "ab" then "c"
// hashes differently from "a" then "bc".
u64 hname(u64 h, const char *name, u32 len) { return lwr_hash_bytes(h32(h, len), name, len); }

// Two empty names are equal without calling memcmp, whose pointers must not be null even for a
// length of 0.
bool same(const char *a, u32 an, const char *b, u32 bn) { return an == bn && (an == 0 || std::memcmp(a, b, an) == 0); }

// A stub or a dotted name marks a component of another module; it gets no descriptor here.
bool imported(const CompLayout &l) { return l.decl->stub || std::memchr(l.name, '.', l.name_len); }

// Only structure counts: node kinds, nesting, instance types, and the names of fills and slots.
// Conditions, property values and texts are not hashed, so editing them leaves the view hash as it
// was.
u64 view_shape(u64 h, const AstViewNode *node, u32 depth) {
    if (depth >= kViewShapeDepth) return h;
    for (; node; node = node->next) {
        u64 x = h32(h, node->kind + 1);
        switch (node->kind) {
        case VIEW_INSTANCE:
            x = hname(x, node->instance.type, node->instance.type_len);
            x = view_shape(x, node->instance.children, depth + 1);
            for (u32 i = 0; i < node->instance.fill_count; i++) {
                x = hname(x, node->instance.fills[i].name, node->instance.fills[i].name_len);
                x = view_shape(x, node->instance.fills[i].children, depth + 1);
            }
            break;
        case VIEW_IF:
            x = view_shape(x, node->view_if.then, depth + 1);
            // The marker separates the two branches; without it, moving a node from the end of
            // `then` to the start of `else` would give the same hash.
            x = h32(x, 57694);
            x = view_shape(x, node->view_if.else_, depth + 1);
            break;
        case VIEW_FOR: x = view_shape(x, node->view_for.body, depth + 1); break;
        case VIEW_SLOT_REF: x = hname(x, node->slot_ref.name, node->slot_ref.name_len); break;
        default: break;
        }
        // The closing marker tells a child from a sibling: in A{B} it follows B before it follows
        // A, in A, B it comes between them.
        h = h32(x, 237);
    }
    return h;
}

// A coroutine's frame is below 2 GiB (a larger one is refused where its body is lowered).
u32 field_offset(LowerCtx *ctx, i32 row, const char *name) {
    i64 off = lwr_struct_field_offset(ctx, row, name, u32(std::strlen(name)));
    // 0 stands for a field that is absent or out of range, and equally for one that lies at offset
    // 0.
    return off > 0 && off <= 0x7FFFFFFF ? u32(off) : 0;
}

u32 frame_bytes(LowerCtx *ctx, i32 row) {
    u64 n = lwr_struct_byte_size(ctx, row);
    return n <= 0x7FFFFFFF ? u32(n) : 0;
}

// The coroutine frame a var of the component holds, when its type names one.
void find_frame(LowerCtx *ctx, const CompLayout &l, const AstCompVar &v, TacCompVar *rec) {
    const TypeRef *t = lwr_resolve_alias(ctx, v.type);
    if (!t || t->kind != TYPE_NAMED) return;
    char owned[300];
    // The receiver may be qualified by the component: for Panel and a type Load it is
    // "Panel__Load", 5 + 2 + 4 = 11 bytes. If the joined name does not fit the buffer, only the
    // plain type name is compared.
    u32 n = l.name_len + 2 + t->named.name_len;
    bool fits = n < sizeof owned;
    if (fits) {
        std::memcpy(owned, l.name, l.name_len);
        std::memcpy(owned + l.name_len, "__", 2);
        std::memcpy(owned + l.name_len + 2, t->named.name, t->named.name_len);
    }
    const AstFn *co = nullptr;
    for (const AstFn *f = ctx->ast->functions; f && !co; f = f->next) {
        if (!f->co_of || !f->receiver_len) continue;
        if ((fits && same(f->receiver, f->receiver_len, owned, n)) || same(f->receiver, f->receiver_len, t->named.name, t->named.name_len))
            co = f;
    }
    if (!co) return;
    // The resume map is the coroutine lowering's; without one the hash is 0 with bit 0 set.
    const FrameMap *map = co->co_of ? co->co_of->co_map : nullptr;
    // The set bit keeps the hash of a var with a coroutine frame nonzero, while a var without one
    // keeps 0.
    rec->frame_hash = (map ? map->hash : 0) | 1;
    i32 row = lwr_find_struct(ctx, co->receiver, co->receiver_len);
    // From here on an early return leaves frame_hash set with no frame attached, so the hash alone
    // does not prove that rec->frame exists.
    if (row < 0) return;
    TacCompFrame *fr = vesk_arena_new<TacCompFrame>(ctx->tac->arena);
    if (!fr) return;
    *fr = TacCompFrame{};
    // The map is shared with the coroutine's function, not copied.
    fr->map = const_cast<FrameMap *>(map);
    fr->size = frame_bytes(ctx, row);
    fr->off_state = field_offset(ctx, row, "__state");
    fr->off_base = field_offset(ctx, row, "__base");
    fr->off_self = field_offset(ctx, row, "__self");
    fr->off_args = field_offset(ctx, row, "__args");
    fr->off_w = field_offset(ctx, row, "__w");
    char args[300];
    int al = std::snprintf(args, sizeof args, "%.*s__args", int(co->receiver_len), co->receiver);
    // The arguments struct is found by the receiver's name plus "__args"; if there is none,
    // args_size is 0.
    i32 arow = al > 0 && al < int(sizeof args) ? lwr_find_struct(ctx, args, u32(al)) : -1;
    fr->args_size = arow >= 0 ? frame_bytes(ctx, arow) : 0;
    u64 ah = kLwrHashBasis;
    const AstFn *origin = co->co_of;
    // Names and types are hashed in parameter order, so renaming, retyping or swapping parameters
    // changes args_hash.
    for (u32 i = 0; origin && i < origin->param_count; i++) {
        ah = hname(ah, origin->params[i].name, origin->params[i].name_len);
        ah = lwr_hash_type(ah, origin->params[i].type);
    }
    fr->args_hash = ah;
    rec->frame = fr;
}

// The module's globals by name, for the vtable global of each component: a search of every
// global for each component made a module of many components quadratic.
struct GlobalNames {
    i32 *slots = nullptr;  // global index + 1, 0 empty
    u32 mask = 0;

    static u32 hash(const char *name, u32 len) {
        u32 h = 0x811c9dc5u;
        for (u32 i = 0; i < len; i++) h = (h ^ u8(name[i])) * 16777619u;
        return h;
    }
    explicit GlobalNames(LowerCtx *ctx) {
        const TacModule *m = ctx->tac;
        // The capacity is a power of two, so that `& mask` can replace a modulo, and at least
        // twice the number of globals, so that a probe always meets an empty slot and ends. 10
        // globals get 32 slots.
        u64 cap = 16;
        while (cap < 2 * u64(m->global_count)) cap *= 2;
        slots = vesk_arena_new_array<i32>(m->arena, cap);
        if (!slots) return;
        mask = u32(cap - 1);
        for (u32 g = 0; g < m->global_count; g++) {
            u32 i = hash(m->globals[g].name, m->globals[g].name_len) & mask;
            // Probing stops at an equal name or at an empty slot; find must step the same way to
            // reach what was placed here.
            while (slots[i] && !same(m->globals[slots[i] - 1].name, m->globals[slots[i] - 1].name_len, m->globals[g].name,
                                     m->globals[g].name_len))
                i = (i + 1) & mask;
            if (!slots[i]) slots[i] = i32(g) + 1;  // the first of a name, as a search in order finds
        }
    }
    i32 find(const TacModule *m, const char *name, u32 len) const {
        // Without memory for the table the lookup falls back to a search in order, with the same
        // result.
        if (!slots) {
            for (u32 g = 0; g < m->global_count; g++)
                if (same(m->globals[g].name, m->globals[g].name_len, name, len)) return i32(g);
            return -1;
        }
        for (u32 i = hash(name, len) & mask; slots[i]; i = (i + 1) & mask)
            if (same(m->globals[slots[i] - 1].name, m->globals[slots[i] - 1].name_len, name, len)) return slots[i] - 1;
        return -1;
    }
};

void fill(LowerCtx *ctx, const CompLayout &l, TacComp *d, const GlobalNames &globals) {
    const AstComponent *c = l.decl;
    d->name = l.name;
    d->name_len = l.name_len;
    d->size = l.size;
    d->alloc = lwr_find_comp_fn(ctx, &l, "$alloc");
    d->free = lwr_find_comp_fn(ctx, &l, "$free_block");
    d->vtable = lwr_find_comp_fn(ctx, &l, "$vtable");
    d->init_vars = lwr_find_comp_fn(ctx, &l, "$init_vars");
    d->drop_fields = lwr_find_comp_fn(ctx, &l, "$drop_fields");
    d->init_props = lwr_find_comp_fn(ctx, &l, "$init_props");
    d->init_view = lwr_find_comp_fn(ctx, &l, "$init_view");
    d->on_mount = lwr_find_comp_fn(ctx, &l, "__on_mount");
    d->on_unmount = lwr_find_comp_fn(ctx, &l, "__on_unmount");
    d->scriptable = c->scriptable;
    // Stays -1 when the vtable's name does not fit the buffer or no global has it.
    d->vtable_global = -1;
    char vt[300];
    int vl = std::snprintf(vt, sizeof vt, "%.*s$vt", int(l.name_len), l.name);
    if (vl > 0 && vl < int(sizeof vt)) d->vtable_global = globals.find(ctx->tac, vt, u32(vl));
    d->vt_filled_off = kVtFilledOff;
    d->vt_reload_off = kVtReloadOff;
    u32 V = c->var_count, P = c->prop_count, S = c->state_count, E = c->event_count;
    u32 n = V + S;
    d->records = n && l.offsets && l.kinds ? vesk_arena_new_array<TacCompVar>(ctx->tac->arena, n) : nullptr;
    // Without records the count is 0 too, so the loop below is skipped and vars_hash stays at its
    // starting value.
    d->vars = d->records ? n : 0;
    // A state is a bool: its type hash is that of the bool type, as a var's is of its type.
    TypeRef state_type{};
    state_type.kind = TYPE_PRIM;
    state_type.prim.prim = TOK_KW_BOOL;
    u64 vh = kLwrHashBasis;
    // Starts at the instance size and is lowered to the smallest record offset; a component
    // without records therefore has vars_offset equal to its size.
    u32 low = l.size;
    for (u32 i = 0; i < d->vars; i++) {
        TacCompVar &r = d->records[i];
        r = TacCompVar{};
        bool var = i < V;
        // Records leave out the props, but the layout arrays do not, so a state has to step over
        // them: with V = 2 and P = 3 the first state is record 2 and layout index 5.
        u32 index = var ? i : V + P + (i - V);
        r.name = var ? c->vars[i].name : c->states[i - V].name;
        r.name_len = var ? c->vars[i].name_len : c->states[i - V].name_len;
        r.offset = u32(l.offsets[index]);
        r.size = u32(lwr_comp_slot_size(ctx, &l.kinds[index]));  // an instance is below 2 GiB
        r.type_hash = lwr_hash_type(kLwrHashBasis, var ? c->vars[i].type : &state_type);
        r.managed = lwr_vkind_managed(ctx, &l.kinds[index]);
        // Must run before the hashing below, because it sets the frame_hash that goes into
        // vars_hash. A changed coroutine frame thus changes the state hash even if name, offset
        // and size stay the same.
        if (var) find_frame(ctx, l, c->vars[i], &r);
        vh = hname(vh, r.name, r.name_len);
        vh = h32(h32(vh, r.offset), r.size);
        vh = h64(h64(vh, r.type_hash), r.frame_hash);
        if (r.offset < low) low = r.offset;
    }
    d->vars_hash = vh;
    d->vars_offset = low;
    d->view_hash = view_shape(kLwrHashBasis, c->view, 0);
    // Where the state begins is part of the interface, so vars_offset has to be final before this
    // line.
    u64 ih = h32(hname(kLwrHashBasis, l.name, l.name_len), d->vars_offset);
    for (u32 i = 0; i < P; i++) {
        ih = hname(ih, c->props[i].name, c->props[i].name_len);
        // The offset is hashed with the type, so a prop that merely moves changes the interface
        // too.
        ih = h32(lwr_hash_type(ih, c->props[i].type), u32(l.offsets[V + i]));
    }
    for (u32 i = 0; i < E; i++) {
        ih = hname(ih, c->events[i].name, c->events[i].name_len);
        // Only parameter types count for an event; renaming a parameter leaves the hash alone.
        for (u32 p = 0; p < c->events[i].param_count; p++) ih = lwr_hash_type(ih, c->events[i].params[p].type);
        ih = h32(ih, u32(l.offsets[V + P + S + i]));
    }
    for (u32 i = 0; i < c->slot_count; i++) ih = h32(hname(ih, c->slots[i].name, c->slots[i].name_len), u32(l.offsets[V + P + S + E + i]));
    for (u32 i = 0; i < c->dispatch_count; i++) {
        const AstDispatch &dd = c->dispatches[i];
        ih = hname(ih, dd.name, dd.name_len);
        for (u32 p = 0; p < dd.param_count; p++) ih = lwr_hash_type(ih, dd.params[p].type);
        ih = lwr_hash_type(ih, dd.ret);
        // The slot is added only where the layout assigned one; otherwise the dispatch counts by
        // name and signature alone.
        if (i32(i) < l.dispatch_count && l.dispatch_slots[i] >= 0) ih = h32(ih, u32(l.dispatch_slots[i]));
    }
    d->iface_hash = ih;
}

}  // namespace

void lwr_build_comp_descriptors(LowerCtx *ctx) {
    u32 n = 0;
    for (u32 i = 0; i < ctx->comp_count; i++) n += !imported(ctx->comps[i]);
    // The count stays 0 until the array is filled, so an early return leaves the module with no
    // descriptors instead of unfinished ones.
    ctx->tac->comp_count = 0;
    if (!n) return;
    TacComp *d = vesk_arena_new_array<TacComp>(ctx->tac->arena, n);
    if (!d) return;
    // Members that fill does not reach stay zero.
    std::memset(d, 0, sizeof(TacComp) * n);
    // The table covers the globals present at this moment, so the vtable globals must already be
    // in the module.
    GlobalNames globals(ctx);
    u32 k = 0;
    for (u32 i = 0; i < ctx->comp_count; i++)
        if (!imported(ctx->comps[i])) fill(ctx, ctx->comps[i], &d[k++], globals);
    ctx->tac->comps = d;
    ctx->tac->comp_count = n;
}
