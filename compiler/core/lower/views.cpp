// Component views at run time. The view nodes are heap records linked through child-pointer
// arrays whose entries carry the node's kind in their low two bits: 0 an instance, 1 a
// conditional {eval, build, children, built_branch, child_count, owner, parent}, 2 a list
// {eval, items, item_count, owner, parent, keys, string_keys}, 3 a slot reference (the owner's
// slot word + 3). "$init_view" builds an instance's view; each conditional has "$eval_cond"
// and "$build_cond", each list "$eval_list"; each prop binding that reads the owner's members
// has "$update_prop"; "$deps" names them per var. A component with a view also gets
// "$release", which unmounts and frees a node and all it holds: what a rebuilt branch or list
// no longer holds, and a whole tree when its runtime lets it go.
#include "lower/views.h"

#include <cstdio>
#include <cstring>

#include "front/arena.h"
#include "front/src_paths.h"
#include "front/token.h"
#include "lower/components.h"
#include "lower/emit.h"
#include "lower/expr.h"
#include "lower/expr_types.h"
#include "lower/kinds.h"
#include "lower/lookup.h"
#include "lower/managed.h"
#include "lower/places.h"
#include "lower/services.h"
#include "lower/stmt.h"

namespace {

// A path holds at most 32 steps, one for each instance, slot fill or conditional passed on the way
// down. When it is full, nested() sets overflow instead of writing past the array, and
// record_binding reports a binding that would have to be updated from there.
constexpr u32 kPathMax = 32;
// Depth starts at 0 at the top of a view, so nodes at depths 0 to 63 are handled. walk and
// emit_nodes have to stop at the same depth: a conditional that was built but not visited would
// have no number and so no functions.
constexpr u32 kViewDepthMax = 64;
// Seven 8-byte words: eval at 0, build 8, children 16, built_branch 24, child_count 32, owner 40,
// parent 48. The emitters write these offsets as plain numbers, so moving a field means changing
// emit_cond, lower_build_cond, lower_release, lower_adopt and lower_update_prop together.
constexpr u32 kCondSize = 56;
// Seven words as well: eval at 0, items 8, item_count 16, owner 24, parent 32, keys 40,
// string_keys 48. The parent is at 32 as in an instance, but at 48 in a conditional, so code that
// sets a parent has to look at the entry's kind first.
constexpr u32 kListSize = 56;

// Two empty names are equal without memcmp being called, so an empty name may come with a null
// pointer.
bool same(const char *a, u32 an, const char *b, u32 bn) { return an == bn && (an == 0 || std::memcmp(a, b, an) == 0); }

// One move from an array of entries to the array below it. "$update_prop" replays the steps at run
// time: it loads the entry at index, then follows the word that kind selects.
struct PathStep {
    // Position among the entries counted by count_list, which is not the position in the syntax
    // list when that list also holds nodes of other kinds.
    i32 index;
    u8 kind;    // 0 an instance's children, 1 a slot fill, 2 a conditional's children
    u8 branch;  // kind 2: 1 then, 0 else
    // Byte offset of the slot word inside the instance; read for kind 1 only.
    u32 slot_offset;
};

// One prop whose value may change after the first build, with what is needed to write its update
// function later: the expression, what it reads, and the way to the instance that holds the prop.
struct ViewBinding {
    const AstExpr *value;
    // Bits 0 to 62 stand for the owner's vars of that index; bit 63 gathers the other members,
    // including vars numbered 63 and up. An expression `a + b` with a as var 0 and b as var 2
    // gives 1 | 4 = 5.
    u64 mask;
    // Set when the value may depend on something the mask cannot name: a global, a call, a
    // dispatch, a pipe, or an expression binding_reads does not follow. It is enough by itself to
    // have the binding recorded.
    u8 untracked;
    // Entry position of the bound instance in the array that the last path step leads to.
    u32 index;
    CompLayout *layout;
    const char *name;
    u32 name_len;
    PathStep path[kPathMax];
    u32 path_len;
    // -1 until lwr_emit_init_view_body looks the function up. A binding left at -1 gets no body
    // and no entry in "$deps".
    i32 update_fn;
};

// Pairs a conditional's "$eval_cond" function with the vars its condition names, for the per-var
// lists of "$deps".
struct CondDep {
    i32 fn;
    u64 mask;
};

// What one component's view generation keeps between "$init_view" and "$vtable".
struct ViewRecord {
    ViewBinding *bindings;
    u32 binding_count;
    // The number of props written on all the view's instances, an upper limit for the bindings.
    // Props with constant values and props inside list bodies are not recorded, so binding_count
    // may end lower.
    u32 binding_cap;
    CondDep *conds;
    u32 cond_count;
    u32 cond_cap;
};

// What is handed down while the code that builds nodes is emitted. self and parent are registers
// of the function being emitted, so a ViewEmit has no meaning in another function. Each level
// works on its own copy, but the record pointer is shared, so bindings from all levels land in one
// place.
struct ViewEmit {
    LowerCtx *ctx;
    // The instance whose members the props and conditions read. It stays the same at each depth,
    // also below other components' instances.
    u32 self;
    // The instance the nodes will hang under. It changes only on entering an instance's own
    // children; fills and branches keep the one around them.
    u32 parent;
    CompLayout *owner;
    ViewRecord *record;  // null: no bindings or dependencies are recorded
    PathStep path[kPathMax];
    u32 path_len;
    // Passed on by copying, so once a path is cut short the bindings anywhere below are refused
    // too.
    u8 overflow;
    u32 depth;
};

// May be null; both callers test for it before use.
ViewRecord *record_of(CompLayout *l) { return static_cast<ViewRecord *>(l->view_record); }

// Reads 8 bytes whatever rtype is; rtype only types the result register. The offset is a constant,
// so callers that index an array at run time add the address up first and load at offset 0.
u32 load_word(LowerCtx *ctx, u32 base, i64 offset, u32 rtype, SrcPos pos) {
    u32 r = lwr_alloc_reg_typed(ctx, rtype);
    lwr_emit(ctx, tac_ins(TAC_LOAD_FIELD, r, tac_reg(base), tac_imm(offset), 8), pos);
    return r;
}

void store_word(LowerCtx *ctx, u32 base, i64 offset, u32 value, SrcPos pos) { lwr_emit_store_at(ctx, base, u64(offset), value, 8, pos); }

u32 konst(LowerCtx *ctx, i64 v, SrcPos pos) { return lwr_emit_const(ctx, v, RT_I64, pos); }

// rtype describes the result and not the operands: lower_eval_cond asks for a comparison as RT_I64
// to get a 0 or 1 it can return as a word.
u32 binop(LowerCtx *ctx, u32 op, u32 a, u32 b, u32 rtype, SrcPos pos) {
    u32 d = lwr_alloc_reg_typed(ctx, rtype);
    lwr_emit(ctx, tac_ins(op, d, tac_reg(a), tac_reg(b), 0), pos);
    return d;
}

u32 heap_alloc_const(LowerCtx *ctx, u32 size, SrcPos pos) {
    u32 r = lwr_alloc_reg_typed(ctx, RT_PTR);
    lwr_emit(ctx, tac_ins(TAC_HEAP_ALLOC, r, tac_none(), tac_none(), size), pos);
    return r;
}

// The size is known only when the emitted code runs, so it goes in as an operand; heap_alloc_const
// puts a fixed size into the instruction itself.
u32 heap_alloc_reg(LowerCtx *ctx, u32 size, SrcPos pos) {
    u32 r = lwr_alloc_reg_typed(ctx, RT_PTR);
    lwr_emit(ctx, tac_ins(TAC_HEAP_ALLOC, r, tac_reg(size), tac_none(), 0), pos);
    return r;
}

void heap_free(LowerCtx *ctx, u32 p, SrcPos pos) { lwr_emit(ctx, tac_ins(TAC_HEAP_FREE, kTacNoReg, tac_reg(p), tac_none(), 0), pos); }

// The arguments come as registers that are already computed, so nothing else is emitted between
// the TAC_ARG run and its call. With kTacNoReg as dst the call gets a void register of its own.
void call_args(LowerCtx *ctx, i32 f, const u32 *args, u32 n, u32 dst, SrcPos pos) {
    for (u32 i = 0; i < n; i++) lwr_emit(ctx, tac_ins(TAC_ARG, kTacNoReg, tac_reg(args[i]), tac_imm(i), 0), pos);
    lwr_emit(ctx, tac_ins(TAC_CALL, dst == kTacNoReg ? lwr_alloc_reg_typed(ctx, RT_VOID) : dst, tac_imm(f), tac_none(), n), pos);
}

// The number of entries a node list takes in a child array. It has to skip the same kinds as
// emit_nodes and emit_item_children: counting fewer than they write would let them write past the
// end of the array.
u32 count_list(const AstViewNode *n) {
    u32 c = 0;
    for (; n; n = n->next)
        if (n->kind < 4) c++;
    return c;
}

// The generated function name "<component>$<what>_<n>"; 0 when longer than 255 bytes.
u32 view_fn_name(const CompLayout *l, const char *what, u32 n, char *buf) {
    // snprintf returns the length it wanted to write, so the test against 256 also catches a name
    // that was cut. Component "Row" with "eval_cond" and 2 gives "Row$eval_cond_2", 15 bytes.
    int len = std::snprintf(buf, 256, "%.*s$%s_%u", int(l->name_len), l->name, what, n);
    return len > 0 && len < 256 ? u32(len) : 0;
}

// Creation and lookup build the name in the same way, so a name that was too long to create is
// also not found: -1, never a match on a shortened name.
i32 find_view_fn(LowerCtx *ctx, const CompLayout *l, const char *what, u32 n) {
    char buf[256];
    u32 len = view_fn_name(l, what, n, buf);
    return len ? lwr_find_fn(ctx, buf, len) : -1;
}

// Visits every node in view order: a node before what lies under it; an instance's children,
// then its fills; a conditional's then, then its else; a list's body.
template <typename F>
void walk(const AstViewNode *n, u32 depth, F &&f) {
    // When f returns false, what lies under the node is skipped but its siblings still follow. The
    // numbers in the generated names come from this order, so creating, lowering and looking up
    // functions must all go through this walk.
    for (; n; n = n->next) {
        if (!f(n, depth)) continue;
        // A node at depth 63 is still visited, but not what it holds; lwr_create_view_fns reports
        // such a view.
        if (depth + 1 >= kViewDepthMax) continue;
        switch (n->kind) {
        case VIEW_INSTANCE:
            walk(n->instance.children, depth + 1, f);
            for (u32 i = 0; i < n->instance.fill_count; i++) walk(n->instance.fills[i].children, depth + 1, f);
            break;
        case VIEW_IF:
            walk(n->view_if.then, depth + 1, f);
            walk(n->view_if.else_, depth + 1, f);
            break;
        case VIEW_FOR: walk(n->view_for.body, depth + 1, f); break;
        default: break;
        }
    }
}

// Whether a node holds nodes one level below it.
bool has_nested(const AstViewNode *n) {
    // Has to look at the same children as walk, since it tells whether walk stopped above
    // something.
    switch (n->kind) {
    case VIEW_INSTANCE:
        if (n->instance.children) return true;
        for (u32 i = 0; i < n->instance.fill_count; i++)
            if (n->instance.fills[i].children) return true;
        return false;
    case VIEW_IF: return n->view_if.then || n->view_if.else_;
    case VIEW_FOR: return n->view_for.body != nullptr;
    default: return false;
    }
}

// The node's number among the nodes of its kind, in view order.
i32 node_number(const AstComponent *c, const AstViewNode *node) {
    // found takes the count before this node is added, so the first node of a kind is 0; a second
    // `if` nested in the first one's else is 1. These are the numbers that the counters in
    // lwr_create_view_fns and lwr_lower_view_fns hand out. A node the walk does not reach gives
    // -1.
    i32 seen = 0, found = -1;
    walk(c->view, 0, [&](const AstViewNode *n, u32) {
        if (n == node) found = seen;
        if (n->kind == node->kind) seen++;
        return true;
    });
    return found;
}

// ------------------------------------------------------------------------------------------
// What a binding or a condition reads

void binding_reads(LowerCtx *ctx, const CompLayout *owner, const AstExpr *e, u64 *mask, u8 *untracked, u32 depth) {
    // The function only adds to mask and untracked and does not clear them, so the caller starts
    // both at 0. A missing expression adds nothing.
    if (!e) return;
    // Past 200 levels the search stops, and the binding counts as depending on something unknown.
    // Returning without the mark could make a changing value look constant.
    if (depth > 200) {
        *untracked = 1;
        return;
    }
    auto each = [&](AstExpr *const *xs, u32 n) {
        for (u32 i = 0; xs && i < n; i++) binding_reads(ctx, owner, xs[i], mask, untracked, depth + 1);
    };
    switch (e->kind) {
    case EXPR_INT:
    case EXPR_FLOAT:
    case EXPR_STRING:
    case EXPR_COLOR:
    case EXPR_BOOL:
    case EXPR_NULL:
    case EXPR_TYPE_EXPR: return;
    case EXPR_IDENT: {
        CompMember m;
        // Names are tried as a local, then a member, then a global. A local hides the other two
        // and adds nothing, and so does a name that is none of the three.
        if (lwr_find_local_entry(ctx, e->ident.name, e->ident.name_len)) return;
        if (lwr_comp_field(owner, e->ident.name, e->ident.name_len, &m)) {
            // Index 5 sets bit 5, while index 70 and index -1 both set bit 63. The limit also
            // keeps the shift below the width of the mask.
            u32 bit = m.var_index >= 0 && m.var_index < 63 ? u32(m.var_index) : 63;
            *mask |= u64(1) << bit;
        } else if (lwr_find_global(ctx, e->ident.name, e->ident.name_len) >= 0) {
            *untracked = 1;
        }
        return;
    }
    case EXPR_FIELD: {
        const AstExpr *o = e->field.object;
        // The object and field may together be the dotted name of one global, so the joined name
        // is looked up first. If it is found, the object is not looked up by itself. A joined name
        // that would not fit the buffer skips this lookup and only the object is read.
        if (o && o->kind == EXPR_IDENT && o->ident.name_len + 1 + e->field.name_len < 256) {
            char name[256];
            std::memcpy(name, o->ident.name, o->ident.name_len);
            name[o->ident.name_len] = '.';
            std::memcpy(name + o->ident.name_len + 1, e->field.name, e->field.name_len);
            if (lwr_find_global(ctx, name, o->ident.name_len + 1 + e->field.name_len) >= 0) {
                *untracked = 1;
                return;
            }
        }
        binding_reads(ctx, owner, o, mask, untracked, depth + 1);
        return;
    }
    case EXPR_BINARY:
        binding_reads(ctx, owner, e->binary.left, mask, untracked, depth + 1);
        binding_reads(ctx, owner, e->binary.right, mask, untracked, depth + 1);
        return;
    case EXPR_UNARY: binding_reads(ctx, owner, e->unary.operand, mask, untracked, depth + 1); return;
    case EXPR_CAST: binding_reads(ctx, owner, e->cast.expr, mask, untracked, depth + 1); return;
    case EXPR_IS: binding_reads(ctx, owner, e->is.expr, mask, untracked, depth + 1); return;
    case EXPR_UNWRAP: binding_reads(ctx, owner, e->unwrap.operand, mask, untracked, depth + 1); return;
    case EXPR_INDEX:
        binding_reads(ctx, owner, e->index.object, mask, untracked, depth + 1);
        binding_reads(ctx, owner, e->index.index, mask, untracked, depth + 1);
        return;
    case EXPR_IF_EXPR:
        binding_reads(ctx, owner, e->if_expr.cond, mask, untracked, depth + 1);
        binding_reads(ctx, owner, e->if_expr.then, mask, untracked, depth + 1);
        binding_reads(ctx, owner, e->if_expr.else_, mask, untracked, depth + 1);
        return;
    case EXPR_STRUCT_LIT:
        for (u32 i = 0; i < e->struct_lit.field_count; i++) binding_reads(ctx, owner, e->struct_lit.fields[i].value, mask, untracked, depth + 1);
        return;
    case EXPR_BUILTIN: each(e->builtin.args, e->builtin.arg_count); return;
    case EXPR_INTERP: each(e->interp.parts, e->interp.part_count); return;
    case EXPR_ARRAY_LIT: each(e->array_lit.elems, e->array_lit.elem_count); return;
    case EXPR_CALL:
        *untracked = 1;
        // What the called function reads is not followed, hence the mark above, but the callee and
        // arguments still add their vars. For `f(count)` with count as var 1 the result is mask 2
        // and untracked 1.
        binding_reads(ctx, owner, e->call.callee, mask, untracked, depth + 1);
        each(e->call.args, e->call.arg_count);
        return;
    case EXPR_DISPATCH:
        *untracked = 1;
        binding_reads(ctx, owner, e->dispatch.object, mask, untracked, depth + 1);
        each(e->dispatch.args, e->dispatch.arg_count);
        return;
    case EXPR_PIPE:
        *untracked = 1;
        // Only the left side is searched; untracked stands for the rest.
        binding_reads(ctx, owner, e->pipe.left, mask, untracked, depth + 1);
        return;
    // An expression kind without a case here keeps its binding recorded, at the price of updates
    // that may not be needed.
    default: *untracked = 1; return;
    }
}

// The vars a condition names directly or through unary and binary operators, with no bits for
// members that are not vars. `open && !busy` with indexes 0 and 3 gives 1 | 8 = 9. A result of 0
// keeps the condition out of the record.
u64 expr_var_mask(const CompLayout *owner, const AstExpr *e, u32 depth) {
    if (!e || depth > 200) return 0;
    switch (e->kind) {
    case EXPR_IDENT: {
        i32 v = lwr_comp_var_index(owner, e->ident.name, e->ident.name_len);
        return v >= 0 ? u64(1) << (v < 63 ? v : 63) : 0;
    }
    case EXPR_UNARY: return expr_var_mask(owner, e->unary.operand, depth + 1);
    case EXPR_BINARY: return expr_var_mask(owner, e->binary.left, depth + 1) | expr_var_mask(owner, e->binary.right, depth + 1);
    default: return 0;
    }
}

// ------------------------------------------------------------------------------------------
// Change-checked prop stores

void emit_prop_update(LowerCtx *ctx, u32 inst, const CompMember *m, const AstExpr *value, SrcPos pos) {
    // The temporaries already pending stay pending; the flush at the end takes only those made by
    // this value. It is emitted after the branches have joined, so it runs on each of them.
    u32 mark = ctx->temp_count;
    u32 k = m->kind.kind;
    // Here scalar means a value that one TAC_CMP_NE can compare. Floats, wide kinds, optionals,
    // fallibles and slices are left out and go to the branches below.
    bool scalar = !lwr_vkind_is_wide(&m->kind) && k != RT_F32 && k != RT_F64 && k != RT_OPTIONAL && k != RT_FALLIBLE && k != RT_SLICE;
    if (scalar || k == RT_STRING) {
        u32 nv = k == RT_STRING ? lwr_lower_expr_coerced(ctx, value, RT_STRING) : lwr_lower_expr_coerced(ctx, value, lwr_comp_field_want(m));
        // An owned string must end in exactly one place: the store branch passes it to the field,
        // the skip branch drops it. Handling only one branch would leak it, and dropping it after
        // the join would free a string the field now holds.
        bool owned = k == RT_STRING && lwr_expr_is_owned_temp(ctx, value);
        // Read after the new value has been computed, so the comparison uses the member as it
        // stands right before the store.
        u32 old = lwr_emit_comp_field_read(ctx, inst, m, pos);
        u32 changed;
        if (k == RT_STRING) {
            u32 eq = binop(ctx, TAC_STRING_EQ, old, nv, RT_BOOL, pos);
            // TAC_STRING_EQ answers whether the strings are equal; comparing that with 0 turns it
            // into "changed", so both kinds share the branch below.
            changed = binop(ctx, TAC_CMP_EQ, eq, konst(ctx, 0, pos), RT_BOOL, pos);
        } else {
            changed = binop(ctx, TAC_CMP_NE, old, nv, RT_BOOL, pos);
        }
        u32 store = lwr_new_block(ctx), skip = lwr_new_block(ctx), join = lwr_new_block(ctx);
        lwr_emit_branch(ctx, changed, store, skip, pos);
        ctx->block = store;
        lwr_emit_comp_field_store_reg(ctx, inst, m, nv, owned, true, pos);
        // Only the store branch marks the member, so a prop that gets the same value again causes
        // neither a store nor a dirty mark.
        lwr_emit_mark_dirty(ctx, inst, m->var_index, pos);
        lwr_emit_jump(ctx, join, pos);
        ctx->block = skip;
        if (owned) lwr_emit_drop_at(ctx, nv, &m->kind, pos);
        lwr_emit_jump(ctx, join, pos);
        ctx->block = join;
    } else if (k == RT_SLICE && m->prop_index >= 0 && m->type) {
        // For a slice prop the store itself shows whether something changed: the third word of the
        // member is read before and after it, and the member is marked dirty only when that word
        // differs. The words at 0 and 8 are not compared here.
        u32 f0 = load_word(ctx, inst, m->offset + 16, RT_I64, pos);
        lwr_emit_comp_field_store(ctx, inst, nullptr, m, value, true, pos);
        u32 f1 = load_word(ctx, inst, m->offset + 16, RT_I64, pos);
        u32 ne = binop(ctx, TAC_CMP_NE, f0, f1, RT_BOOL, pos);
        u32 mark_b = lwr_new_block(ctx), join = lwr_new_block(ctx);
        lwr_emit_branch(ctx, ne, mark_b, join, pos);
        ctx->block = mark_b;
        lwr_emit_mark_dirty(ctx, inst, m->var_index, pos);
        lwr_emit_jump(ctx, join, pos);
        ctx->block = join;
    } else {
        // The remaining kinds are stored and marked dirty each time, without a comparison.
        lwr_emit_comp_field_store(ctx, inst, nullptr, m, value, true, pos);
        lwr_emit_mark_dirty(ctx, inst, m->var_index, pos);
    }
    lwr_temp_flush(ctx, mark, pos);
}

// ------------------------------------------------------------------------------------------
// View nodes

void emit_nodes(ViewEmit *v, const AstViewNode *list, u32 array);

// Works on a copy, so the steps added for one child do not show up in the paths of its siblings.
// self, owner and record carry over unchanged.
ViewEmit nested(const ViewEmit *v, u32 parent, PathStep step) {
    ViewEmit n = *v;
    n.parent = parent;
    n.depth = v->depth + 1;
    // Once the step cannot be stored, the path no longer describes where the nodes are; the
    // overflow flag tells that apart from a path that simply has 32 steps.
    if (n.path_len < kPathMax) n.path[n.path_len++] = step;
    else n.overflow = 1;
    return n;
}

// Runs while "$init_view" is being emitted; in other functions record is null and nothing is kept.
// Both branches of a conditional are emitted there, so bindings in the branch that is not built
// first are recorded as well.
void record_binding(ViewEmit *v, const AstViewProp &p, CompLayout *child, u32 index) {
    if (!v->record) return;
    u64 mask = 0;
    u8 untracked = 0;
    binding_reads(v->ctx, v->owner, p.value, &mask, &untracked, 0);
    // A value such as `12` reads nothing that can change, so the first store is enough. The depth
    // test comes after this one, so constant props may sit below the path limit without a report.
    if (!mask && !untracked) return;
    if (v->overflow) {
        lwr_report_once(v->ctx, v->record, p.value ? p.value->pos : SrcPos{},
                        "a view binding sits deeper than 32 levels and cannot be updated");
        return;
    }
    ViewRecord *r = v->record;
    if (r->binding_count >= r->binding_cap) return;
    ViewBinding &b = r->bindings[r->binding_count++];
    b.value = p.value;
    b.mask = mask;
    b.untracked = untracked;
    b.index = index;
    b.layout = child;
    b.name = p.name;
    b.name_len = p.name_len;
    // The whole array is copied, but only the first path_len steps mean anything.
    std::memcpy(b.path, v->path, sizeof b.path);
    b.path_len = v->path_len;
    b.update_fn = -1;
}

// The entry is the address of the slot word in the owner, plus 3, not the address of the nodes in
// it. Readers go through the slot word and so see the fill it holds at that time. This needs slot
// words whose address has its two low bits clear.
void emit_slot_ref(ViewEmit *v, const AstViewNode *node, u32 array, u32 offset) {
    LowerCtx *ctx = v->ctx;
    SrcPos pos = node->pos;
    i32 o = lwr_comp_slot_offset(v->owner, node->slot_ref.name, node->slot_ref.name_len);
    // The owner has no slot of that name: the entry becomes null, which "$release" and "$adopt"
    // both skip.
    if (o < 0) {
        store_word(ctx, array, offset, konst(ctx, 0, pos), pos);
        return;
    }
    u32 e = lwr_alloc_reg_typed(ctx, RT_PTR);
    lwr_emit(ctx, tac_ins(TAC_ADD, e, tac_reg(v->self), tac_reg(konst(ctx, o + 3, pos)), 0), pos);
    store_word(ctx, array, offset, e, pos);
    // The nodes in the slot were given the creator's place as their parent. "$adopt" is called on
    // this one entry, as an array of length 1, to move them under v->parent.
    i32 adopt = lwr_find_comp_fn(ctx, v->owner, "$adopt");
    if (adopt < 0) return;
    u32 p = lwr_emit_ptr_add(ctx, array, offset, pos);
    u32 args[3] = {p, konst(ctx, 1, pos), v->parent};
    call_args(ctx, adopt, args, 3, kTacNoReg, pos);
}

// Emits the code for one child instance: allocate, link, store props, build children and fills,
// then initialise. index serves twice, as the entry's position in the array and as the position
// written into the binding paths.
void emit_instance(ViewEmit *v, const AstViewNode *node, u32 array, u32 index) {
    LowerCtx *ctx = v->ctx;
    SrcPos pos = node->pos;
    i32 ci = lwr_find_comp_layout(ctx, node->instance.type, node->instance.type_len);
    if (ci < 0) return;
    CompLayout *child = &ctx->comps[ci];
    u32 x = lwr_emit_comp_alloc(ctx, child, pos);
    // The plain address is stored; tag 0 means an instance, so nothing is added to it.
    store_word(ctx, array, index * 8, x, pos);
    store_word(ctx, x, 32, v->parent, pos);
    lwr_emit_vtable_inline(ctx, x, child, pos);
    u64 given = 0;
    for (u32 i = 0; i < node->instance.prop_count; i++) {
        const AstViewProp &p = node->instance.props[i];
        // Set before the event test below, so an event prop counts as given as well.
        given |= lwr_comp_prop_bit(child, p.name, p.name_len);
        // Events are bound against v->self, the component whose view this is. A prop handled here
        // is not a field store and needs no update function.
        if (lwr_emit_event_bind(ctx, x, child, p.name, p.name_len, p.value, v->self, pos)) continue;
        CompMember m;
        if (!p.value || !lwr_comp_field(child, p.name, p.name_len, &m)) continue;
        // Temporaries are flushed prop by prop, so one made for a value does not stay until the
        // whole view has been built.
        u32 mark = ctx->temp_count;
        lwr_emit_comp_field_store(ctx, x, nullptr, &m, p.value, false, p.value->pos);
        lwr_temp_flush(ctx, mark, pos);
        record_binding(v, p, child, index);
    }
    if (u32 n = count_list(node->instance.children)) {
        u32 a = heap_alloc_const(ctx, n * 8, pos);
        store_word(ctx, x, 16, a, pos);
        store_word(ctx, x, 24, konst(ctx, n, pos), pos);
        // The children hang under the new instance x, but their prop values are still read from
        // v->self, which nested() leaves alone.
        ViewEmit inner = nested(v, x, PathStep{i32(index), 0, 0, 0});
        emit_nodes(&inner, node->instance.children, a);
    }
    for (u32 i = 0; i < node->instance.fill_count; i++) {
        const AstViewFill &f = node->instance.fills[i];
        i32 so = lwr_comp_slot_offset(child, f.name, f.name_len);
        u32 k = count_list(f.children);
        // An unknown or empty fill gets no block, and the slot word is not written.
        if (so < 0 || !k) continue;
        // A fill block is a count word followed by the entries: three nodes take 8 + 24 = 32 bytes
        // and the first entry is at 8. "$release", "$adopt" and "$update_prop" rely on that
        // leading word.
        u32 block = heap_alloc_const(ctx, 8 + k * 8, pos);
        store_word(ctx, x, so, block, pos);
        store_word(ctx, block, 0, konst(ctx, k, pos), pos);
        u32 entries = lwr_emit_ptr_add(ctx, block, 8, pos);
        // Fill nodes start with the parent around the instance, not with the instance itself.
        // Where they finally hang depends on where the child places its slot reference, which
        // "$adopt" settles.
        ViewEmit inner = nested(v, v->parent, PathStep{i32(index), 1, 0, u32(so)});
        emit_nodes(&inner, f.children, entries);
    }
    // Comes last, so that the child's own initialisation finds its props, children and fills in
    // place.
    lwr_emit_component_init_calls(ctx, x, child, node->instance.children != nullptr, given, pos);
}

// Emits the record of a conditional and then the test of its condition. The code for both branches
// is emitted in line, each building its nodes into the same record words; at run time one of them
// runs.
void emit_cond(ViewEmit *v, const AstViewNode *node, u32 array, u32 index) {
    LowerCtx *ctx = v->ctx;
    SrcPos pos = node->pos;
    u32 c = heap_alloc_const(ctx, kCondSize, pos);
    u32 tagged = lwr_alloc_reg_typed(ctx, RT_PTR);
    // The tagged address goes into the array only. The stores below use the untagged c, since
    // their offsets count from the start of the record.
    lwr_emit(ctx, tac_ins(TAC_ADD, tagged, tac_reg(c), tac_reg(konst(ctx, 1, pos)), 0), pos);
    store_word(ctx, array, index * 8, tagged, pos);
    // The number leads from the syntax node to its two functions, which were created under the
    // same number.
    i32 n = node_number(v->owner->decl, node);
    i32 eval = n >= 0 ? find_view_fn(ctx, v->owner, "eval_cond", u32(n)) : -1;
    i32 build = n >= 0 ? find_view_fn(ctx, v->owner, "build_cond", u32(n)) : -1;
    if (eval >= 0) {
        u32 r = lwr_alloc_reg_typed(ctx, RT_FN_PTR);
        lwr_emit(ctx, tac_ins(TAC_FN_ADDR, r, tac_imm(eval), tac_none(), 0), pos);
        store_word(ctx, c, 0, r, pos);
        u64 m = expr_var_mask(v->owner, node->view_if.cond, 0);
        ViewRecord *rec = v->record;
        // "$build_cond" emits nested conditionals again with a null record, so a condition enters
        // "$deps" once, from "$init_view".
        if (m && rec && rec->cond_count < rec->cond_cap) rec->conds[rec->cond_count++] = CondDep{eval, m};
    }
    if (build >= 0) {
        u32 r = lwr_alloc_reg_typed(ctx, RT_FN_PTR);
        lwr_emit(ctx, tac_ins(TAC_FN_ADDR, r, tac_imm(build), tac_none(), 0), pos);
        store_word(ctx, c, 8, r, pos);
    }
    store_word(ctx, c, 40, v->self, pos);
    store_word(ctx, c, 48, v->parent, pos);
    u32 value;
    if (eval >= 0) {
        value = lwr_alloc_reg_typed(ctx, RT_I64);
        call_args(ctx, eval, &v->self, 1, value, pos);
    } else {
        // Without an evaluation function the value is a constant 0, which selects the else branch.
        value = konst(ctx, 0, pos);
    }
    // built_branch: "$update_prop" compares it with the branch in a path step to see whether the
    // bound instance exists at present.
    store_word(ctx, c, 24, value, pos);
    u32 then = lwr_new_block(ctx), other = lwr_new_block(ctx), end = lwr_new_block(ctx);
    lwr_emit_branch(ctx, value, then, other, pos);
    const AstViewNode *lists[2] = {node->view_if.then, node->view_if.else_};
    u32 blocks[2] = {then, other};
    // Pass 0 is the then branch and records branch 1, the value "$eval_cond" returns for a true
    // condition; pass 1 records 0.
    for (u32 b = 0; b < 2; b++) {
        ctx->block = blocks[b];
        if (u32 count = count_list(lists[b])) {
            u32 a = heap_alloc_const(ctx, count * 8, pos);
            store_word(ctx, c, 16, a, pos);
            store_word(ctx, c, 32, konst(ctx, count, pos), pos);
            // A conditional is no instance, so its nodes hang under the same parent as the
            // conditional itself.
            ViewEmit inner = nested(v, v->parent, PathStep{i32(index), 2, u8(b == 0), 0});
            emit_nodes(&inner, lists[b], a);
        }
        lwr_emit_jump(ctx, end, pos);
    }
    ctx->block = end;
}

// Emits only the record of a list; the items are made by "$eval_list", which is called at once
// with the owner and the untagged record. No bindings are recorded for what is inside: running
// "$eval_list" again also refreshes the props of the items.
void emit_list(ViewEmit *v, const AstViewNode *node, u32 array, u32 index) {
    LowerCtx *ctx = v->ctx;
    SrcPos pos = node->pos;
    u32 l = heap_alloc_const(ctx, kListSize, pos);
    u32 tagged = lwr_alloc_reg_typed(ctx, RT_PTR);
    lwr_emit(ctx, tac_ins(TAC_ADD, tagged, tac_reg(l), tac_reg(konst(ctx, 2, pos)), 0), pos);
    store_word(ctx, array, index * 8, tagged, pos);
    store_word(ctx, l, 24, v->self, pos);
    // Has to be stored before the call below, because "$eval_list" reads the parent of its items
    // from this word.
    store_word(ctx, l, 32, v->parent, pos);
    i32 n = node_number(v->owner->decl, node);
    i32 eval = n >= 0 ? find_view_fn(ctx, v->owner, "eval_list", u32(n)) : -1;
    if (eval < 0) return;
    u32 r = lwr_alloc_reg_typed(ctx, RT_FN_PTR);
    lwr_emit(ctx, tac_ins(TAC_FN_ADDR, r, tac_imm(eval), tac_none(), 0), pos);
    store_word(ctx, l, 0, r, pos);
    u32 args[2] = {v->self, l};
    call_args(ctx, eval, args, 2, lwr_alloc_reg_typed(ctx, RT_I64), pos);
}

void emit_nodes(ViewEmit *v, const AstViewNode *list, u32 array) {
    // The same limit as in walk, so a conditional or list is built only where it also has a
    // number.
    if (v->depth >= kViewDepthMax) return;
    u32 i = 0;
    for (const AstViewNode *n = list; n; n = n->next) {
        // Nodes of other kinds take no entry and do not advance i, just as count_list left them
        // out when the array was sized.
        if (n->kind >= 4) continue;
        switch (n->kind) {
        case VIEW_INSTANCE: emit_instance(v, n, array, i); break;
        case VIEW_IF: emit_cond(v, n, array, i); break;
        case VIEW_FOR: emit_list(v, n, array, i); break;
        case VIEW_SLOT_REF: emit_slot_ref(v, n, array, i * 8); break;
        }
        i++;
    }
}

// ------------------------------------------------------------------------------------------
// Generated functions

struct Saved {
    TacFn *fn;
    u32 fn_index;
    u32 block;
    u32 local_count;
    CompLayout *comp;
    u32 self_local;
    u32 cleanup_count;
    u32 temp_count;
    u32 temp_mark;
};

// Moves the context into function f and opens its first block. The result has to go to leave() on
// every way out, early returns included, or the outer function would go on emitting into f. A
// context field changed here must also be in Saved and in leave().
Saved enter(LowerCtx *ctx, i32 f, CompLayout *owner) {
    Saved s{ctx->fn, ctx->fn_index, ctx->block, ctx->local_count, ctx->comp, ctx->self_local, ctx->cleanup_count, ctx->temp_count, ctx->temp_mark};
    ctx->fn = &ctx->tac->fns[f];
    ctx->fn_index = u32(f);
    // Names, cleanups and temporaries of the interrupted function must not be visible in this one,
    // nor be dropped by it.
    ctx->local_count = 0;
    ctx->cleanup_count = 0;
    ctx->temp_count = 0;
    ctx->temp_mark = 0;
    ctx->comp = owner;
    ctx->block = lwr_new_block(ctx);
    // Register 0 is the first parameter, kept under the name "__self" for lwr_self_reg. In
    // "$release" it is the entry to free and in "$adopt" the array of nodes, not an instance.
    ctx->self_local = lwr_add_local_typed(ctx, "__self", 6, RT_PTR);
    lwr_emit(ctx, tac_ins(TAC_STORE, kTacNoReg, tac_imm(ctx->self_local), tac_reg(0), 0), owner->decl->pos);
    return s;
}

void leave(LowerCtx *ctx, const Saved &s) {
    ctx->fn = s.fn;
    ctx->fn_index = s.fn_index;
    ctx->block = s.block;
    ctx->local_count = s.local_count;
    ctx->comp = s.comp;
    ctx->self_local = s.self_local;
    ctx->cleanup_count = s.cleanup_count;
    ctx->temp_count = s.temp_count;
    ctx->temp_mark = s.temp_mark;
}

// The register number is the parameter's position. enter() has taken parameter 0, so callers ask
// for 1 and 2.
u32 param(LowerCtx *ctx, u32 reg, u32 rtype, SrcPos pos) {
    u32 local = lwr_add_local_typed(ctx, "", 0, rtype);
    lwr_emit(ctx, tac_ins(TAC_STORE, kTacNoReg, tac_imm(local), tac_reg(reg), 0), pos);
    u32 r = lwr_alloc_reg_typed(ctx, rtype);
    lwr_emit(ctx, tac_ins(TAC_LOAD, r, tac_imm(local), tac_none(), 0), pos);
    return r;
}

void ret_void(LowerCtx *ctx, SrcPos pos) {
    // A block that already ended gets no second return.
    if (!lwr_block_terminated(ctx)) lwr_emit(ctx, tac_ins(TAC_RET, kTacNoReg, tac_none(), tac_none(), 0), pos);
}

void ret_reg(LowerCtx *ctx, u32 r, SrcPos pos) { lwr_emit(ctx, tac_ins(TAC_RET, kTacNoReg, tac_reg(r), tac_none(), 0), pos); }

// A counted loop over [0, count): the body runs with the index register; returns after it.
template <typename F>
void loop(LowerCtx *ctx, u32 count, SrcPos pos, F &&body) {
    // The C++ body runs once, to emit code; the emitted code runs count times. body gets the index
    // register and the step block, and branching to step acts as `continue`. count must be
    // computed before the loop, since the head tests it again on each pass. With a count of 0 the
    // body does not run.
    u32 i = lwr_add_local_typed(ctx, "", 0, RT_I64);
    lwr_emit(ctx, tac_ins(TAC_STORE, kTacNoReg, tac_imm(i), tac_reg(konst(ctx, 0, pos)), 0), pos);
    u32 head = lwr_new_block(ctx), step = lwr_new_block(ctx), exit = lwr_new_block(ctx);
    lwr_emit_jump(ctx, head, pos);
    ctx->block = head;
    u32 iv = lwr_alloc_reg_typed(ctx, RT_I64);
    lwr_emit(ctx, tac_ins(TAC_LOAD, iv, tac_imm(i), tac_none(), 0), pos);
    u32 lt = binop(ctx, TAC_CMP_LT, iv, count, RT_BOOL, pos);
    u32 in = lwr_new_block(ctx);
    lwr_emit_branch(ctx, lt, in, exit, pos);
    ctx->block = in;
    body(iv, step);
    // Emitted from whatever block the body ended in, which need not be the one it began in.
    lwr_emit_jump_open(ctx, step, pos);
    ctx->block = step;
    // The index lives in a local and is read again here, because the step block may be reached
    // from several places in the body.
    u32 iv2 = lwr_alloc_reg_typed(ctx, RT_I64);
    lwr_emit(ctx, tac_ins(TAC_LOAD, iv2, tac_imm(i), tac_none(), 0), pos);
    u32 next = binop(ctx, TAC_ADD, iv2, konst(ctx, 1, pos), RT_I64, pos);
    lwr_emit(ctx, tac_ins(TAC_STORE, kTacNoReg, tac_imm(i), tac_reg(next), 0), pos);
    lwr_emit_jump(ctx, head, pos);
    ctx->block = exit;
}

// "$release" (entry): unmounts and frees what the entry holds, depth first; an instance through
// its dispatch table's unmount, drop and free words, after its view and its slot fills.
void lower_release(LowerCtx *ctx, CompLayout *l) {
    // Calls itself for nested entries. Apart from its own address, the emitted code uses just the
    // entry and the dispatch table found through it, so one component's "$release" also frees
    // instances of other components.
    i32 f = lwr_find_comp_fn(ctx, l, "$release");
    if (f < 0) return;
    SrcPos pos = l->decl->pos;
    Saved s = enter(ctx, f, l);
    u32 entry = lwr_self_reg(ctx, pos);
    // The two low bits give the kind and the rest is the address: an entry 0x1002 splits into kind
    // 2, a list, and the record at 0x1000.
    u32 kind = binop(ctx, TAC_AND, entry, konst(ctx, 3, pos), RT_I64, pos);
    u32 node = binop(ctx, TAC_AND, entry, konst(ctx, -4, pos), RT_PTR, pos);
    u32 done = lwr_new_block(ctx), some = lwr_new_block(ctx);
    // A null entry, such as that of an unknown slot, returns at once.
    lwr_emit_branch(ctx, node, some, done, pos);
    ctx->block = some;
    // Releases each entry and then the array; the other order would read entries from freed
    // memory.
    auto release_array = [&](u32 array, u32 count) {
        loop(ctx, count, pos, [&](u32 i, u32) {
            u32 at = binop(ctx, TAC_MUL, i, konst(ctx, 8, pos), RT_I64, pos);
            u32 p = binop(ctx, TAC_ADD, array, at, RT_PTR, pos);
            u32 e = load_word(ctx, p, 0, RT_PTR, pos);
            call_args(ctx, f, &e, 1, kTacNoReg, pos);
        });
        heap_free(ctx, array, pos);
    };
    // Kinds 0, 1 and 2 are tested one after another. What is left can only be 3, so it needs no
    // test.
    u32 blocks[4];
    for (u32 &b : blocks) b = lwr_new_block(ctx);
    u32 tests[3];
    for (u32 &t : tests) t = lwr_new_block(ctx);
    lwr_emit_jump(ctx, tests[0], pos);
    for (u32 k = 0; k < 3; k++) {
        ctx->block = tests[k];
        u32 is = binop(ctx, TAC_CMP_EQ, kind, konst(ctx, k, pos), RT_BOOL, pos);
        lwr_emit_branch(ctx, is, blocks[k], k < 2 ? tests[k + 1] : blocks[3], pos);
    }
    // An instance.
    ctx->block = blocks[0];
    {
        u32 vt = load_word(ctx, node, 0, RT_PTR, pos);
        // Both the table pointer and the function word may be zero; the call is made only when
        // both are set, and all ways meet again in block `no`.
        auto call_word = [&](u32 word) {
            u32 yes = lwr_new_block(ctx), no = lwr_new_block(ctx), t2 = lwr_new_block(ctx);
            lwr_emit_branch(ctx, vt, t2, no, pos);
            ctx->block = t2;
            u32 fp = load_word(ctx, vt, word, RT_PTR, pos);
            lwr_emit_branch(ctx, fp, yes, no, pos);
            ctx->block = yes;
            lwr_emit(ctx, tac_ins(TAC_ARG, kTacNoReg, tac_reg(node), tac_imm(0), 0), pos);
            lwr_emit(ctx, tac_ins(TAC_CALL_IND, tac_fn_alloc_reg(ctx->fn), tac_reg(fp), tac_none(), 1), pos);
            lwr_emit_jump(ctx, no, pos);
            ctx->block = no;
        };
        // Called before anything is taken away, so the instance still has its children and fills.
        // The word at 272 is called after both are gone, and the node is freed last because each
        // call gets it as its argument.
        call_word(264);
        u32 children = load_word(ctx, node, 16, RT_PTR, pos);
        u32 count = load_word(ctx, node, 24, RT_I64, pos);
        release_array(children, count);
        // Slot fills, through the table's slot count and first slot offset.
        u32 fills = lwr_new_block(ctx), after = lwr_new_block(ctx);
        // The number and place of the slots come from the table, so an instance without one is not
        // searched for fills.
        lwr_emit_branch(ctx, vt, fills, after, pos);
        ctx->block = fills;
        u32 nslots = load_word(ctx, vt, 280, RT_I64, pos);
        u32 first = load_word(ctx, vt, 288, RT_I64, pos);
        // Slot words lie next to each other: with a first offset of 64 and two slots they are at
        // 64 and 72.
        loop(ctx, nslots, pos, [&](u32 i, u32) {
            u32 at = binop(ctx, TAC_MUL, i, konst(ctx, 8, pos), RT_I64, pos);
            u32 off = binop(ctx, TAC_ADD, first, at, RT_I64, pos);
            u32 p = binop(ctx, TAC_ADD, node, off, RT_PTR, pos);
            u32 fill = load_word(ctx, p, 0, RT_PTR, pos);
            u32 yes = lwr_new_block(ctx), no = lwr_new_block(ctx);
            lwr_emit_branch(ctx, fill, yes, no, pos);
            ctx->block = yes;
            // The count in front of the entries, as emit_instance wrote it. The entries are part
            // of the same block, so a single free below covers both.
            u32 k = load_word(ctx, fill, 0, RT_I64, pos);
            u32 entries = lwr_emit_ptr_add(ctx, fill, 8, pos);
            loop(ctx, k, pos, [&](u32 j, u32) {
                u32 at2 = binop(ctx, TAC_MUL, j, konst(ctx, 8, pos), RT_I64, pos);
                u32 q = binop(ctx, TAC_ADD, entries, at2, RT_PTR, pos);
                u32 e = load_word(ctx, q, 0, RT_PTR, pos);
                call_args(ctx, f, &e, 1, kTacNoReg, pos);
            });
            heap_free(ctx, fill, pos);
            lwr_emit_jump(ctx, no, pos);
            ctx->block = no;
        });
        lwr_emit_jump(ctx, after, pos);
        ctx->block = after;
        call_word(272);
        heap_free(ctx, node, pos);
        lwr_emit_jump(ctx, done, pos);
    }
    // A conditional.
    ctx->block = blocks[1];
    // Words 16 and 32 describe the branch that is built now; the other branch has no nodes to
    // release.
    release_array(load_word(ctx, node, 16, RT_PTR, pos), load_word(ctx, node, 32, RT_I64, pos));
    heap_free(ctx, node, pos);
    lwr_emit_jump(ctx, done, pos);
    // A list: its items, and its keys when they are strings.
    ctx->block = blocks[2];
    {
        u32 keys = load_word(ctx, node, 40, RT_PTR, pos);
        u32 strings = load_word(ctx, node, 48, RT_I64, pos);
        // Read once and used for both the keys and the items, which have the same length.
        u32 n = load_word(ctx, node, 16, RT_I64, pos);
        u32 yes = lwr_new_block(ctx), no = lwr_new_block(ctx);
        // With integer keys the words are values and not addresses, so there is nothing to free
        // behind them.
        lwr_emit_branch(ctx, strings, yes, no, pos);
        ctx->block = yes;
        loop(ctx, n, pos, [&](u32 i, u32) {
            u32 at = binop(ctx, TAC_MUL, i, konst(ctx, 8, pos), RT_I64, pos);
            u32 p = binop(ctx, TAC_ADD, keys, at, RT_PTR, pos);
            u32 k = load_word(ctx, p, 0, RT_PTR, pos);
            // Two steps: first what the string holds, then the 24-byte block that carries it.
            lwr_emit(ctx, tac_ins(TAC_STRING_DROP, kTacNoReg, tac_reg(k), tac_none(), 0), pos);
            heap_free(ctx, k, pos);
        });
        lwr_emit_jump(ctx, no, pos);
        ctx->block = no;
        heap_free(ctx, keys, pos);
        release_array(load_word(ctx, node, 8, RT_PTR, pos), n);
        heap_free(ctx, node, pos);
        lwr_emit_jump(ctx, done, pos);
    }
    // A slot reference holds nothing of its own.
    ctx->block = blocks[3];
    // The nodes seen through the reference sit in the owner's fill block and are released with the
    // owner. Releasing them here too would free them twice.
    lwr_emit_jump(ctx, done, pos);
    ctx->block = done;
    ret_void(ctx, pos);
    leave(ctx, s);
}

void lower_eval_cond(LowerCtx *ctx, CompLayout *l, const AstViewNode *node, u32 n) {
    i32 f = find_view_fn(ctx, l, "eval_cond", n);
    if (f < 0) return;
    Saved s = enter(ctx, f, l);
    SrcPos pos = node->pos;
    u32 mark = ctx->temp_count;
    u32 v = lwr_lower_expr(ctx, node->view_if.cond);
    // Makes any nonzero value exactly 1, since built_branch is compared with 0 or 1: a condition
    // value of 4 becomes 1.
    u32 r = binop(ctx, TAC_CMP_NE, v, konst(ctx, 0, pos), RT_I64, pos);
    // Has to come before the return, because nothing emitted after that would run. The result no
    // longer depends on the temporaries.
    lwr_temp_flush(ctx, mark, pos);
    ret_reg(ctx, r, pos);
    leave(ctx, s);
}

void lower_build_cond(LowerCtx *ctx, CompLayout *l, const AstViewNode *node, u32 n) {
    i32 f = find_view_fn(ctx, l, "build_cond", n);
    if (f < 0) return;
    Saved s = enter(ctx, f, l);
    SrcPos pos = node->pos;
    // The parameters are the owner, the record of the conditional and the value that selects the
    // branch to build.
    u32 self = lwr_self_reg(ctx, pos);
    u32 c = param(ctx, 1, RT_PTR, pos);
    u32 value = param(ctx, 2, RT_I64, pos);
    // The branch built before is unmounted and freed first.
    i32 release = lwr_find_comp_fn(ctx, l, "$release");
    // The old array and count are taken out of the record before it is cleared below.
    u32 old = load_word(ctx, c, 16, RT_PTR, pos);
    u32 old_n = load_word(ctx, c, 32, RT_I64, pos);
    if (release >= 0) {
        loop(ctx, old_n, pos, [&](u32 i, u32) {
            u32 at = binop(ctx, TAC_MUL, i, konst(ctx, 8, pos), RT_I64, pos);
            u32 e = load_word(ctx, binop(ctx, TAC_ADD, old, at, RT_PTR, pos), 0, RT_PTR, pos);
            call_args(ctx, release, &e, 1, kTacNoReg, pos);
        });
    }
    heap_free(ctx, old, pos);
    // Needed for a branch without nodes: the record would otherwise keep the address of the freed
    // array and its old count.
    store_word(ctx, c, 16, konst(ctx, 0, pos), pos);
    store_word(ctx, c, 32, konst(ctx, 0, pos), pos);
    // Read from the record at run time, because "$adopt" may have given the conditional another
    // parent since it was built.
    u32 p = load_word(ctx, c, 48, RT_PTR, pos);
    u32 then = lwr_new_block(ctx), other = lwr_new_block(ctx), end = lwr_new_block(ctx);
    lwr_emit_branch(ctx, value, then, other, pos);
    const AstViewNode *lists[2] = {node->view_if.then, node->view_if.else_};
    u32 blocks[2] = {then, other};
    for (u32 b = 0; b < 2; b++) {
        ctx->block = blocks[b];
        if (u32 count = count_list(lists[b])) {
            u32 a = heap_alloc_const(ctx, count * 8, pos);
            store_word(ctx, c, 16, a, pos);
            store_word(ctx, c, 32, konst(ctx, count, pos), pos);
            // record stays null and the path starts empty. "$init_view" has already recorded the
            // bindings of both branches with their full paths, and these still lead to the rebuilt
            // nodes.
            ViewEmit v{};
            v.ctx = ctx;
            v.self = self;
            v.parent = p;
            v.owner = l;
            emit_nodes(&v, lists[b], a);
        }
        lwr_emit_jump(ctx, end, pos);
    }
    ctx->block = end;
    ret_void(ctx, pos);
    leave(ctx, s);
}

// How a list's items are keyed.
struct KeyPlan {
    u32 type;  // 0 integer, 1 string
    u32 mode;  // 0 position, 1 the loop variable, 2 a field of the element, 3 a constant, 4 an expression
    // Used by mode 2: byte offset of the key field in the element.
    u32 field_offset;
    // Used by mode 3.
    i64 constant;
};

// Decides only whether a warning is given, not which key is used. It compares names and counts
// expression kinds without a case as not mentioning the variable. In a call the arguments are
// searched but not the callee, so `key: f(item)` gives no warning for a variable named item.
bool mentions_var(const AstViewNode *f, const AstExpr *e, u32 depth) {
    if (!e || depth > 200) return false;
    switch (e->kind) {
    case EXPR_IDENT: return same(e->ident.name, e->ident.name_len, f->view_for.var, f->view_for.var_len);
    case EXPR_BINARY: return mentions_var(f, e->binary.left, depth + 1) || mentions_var(f, e->binary.right, depth + 1);
    case EXPR_CALL:
        for (u32 i = 0; i < e->call.arg_count; i++)
            if (mentions_var(f, e->call.args[i], depth + 1)) return true;
        return false;
    case EXPR_INDEX: return mentions_var(f, e->index.object, depth + 1) || mentions_var(f, e->index.index, depth + 1);
    case EXPR_UNARY: return mentions_var(f, e->unary.operand, depth + 1);
    case EXPR_FIELD: return mentions_var(f, e->field.object, depth + 1);
    case EXPR_CAST: return mentions_var(f, e->cast.expr, depth + 1);
    case EXPR_INTERP:
        for (u32 i = 0; i < e->interp.part_count; i++)
            if (mentions_var(f, e->interp.parts[i], depth + 1)) return true;
        return false;
    default: return false;
    }
}

void warn(LowerCtx *ctx, SrcPos pos, const char *message) {
    // Without a receiver for diagnostics the warning is dropped.
    if (!ctx->diag) return;
    Diag d{DIAG_WARNING, pos, message, nullptr, vesk_src_path(ctx->tac->paths, pos.path_id)};
    ctx->diag(&d, ctx->diag_user);
}

const char *kKeyType = "'key:' must be an i64, u64, string or enum value";

// Key type of a register kind and size: 0 integer, 1 string, -1 refused.
i32 key_type(u32 rtype, u32 size, bool is_enum) {
    // The generated code loads and compares integer keys as whole 8-byte words, so a 4-byte
    // integer is refused instead of being read together with its neighbour.
    if ((rtype == RT_I64 || rtype == RT_U64 || is_enum) && size == 8) return 0;
    if (rtype == RT_STRING && size == 24) return 1;
    return -1;
}

// Chooses how the key is obtained: a field or the loop variable is read straight from the element,
// an integer literal becomes a constant, and anything else is lowered as code for each item. For
// `key: item.id` with an i64 id at offset 8 the plan is type 0, mode 2, offset 8. After an error
// the plan stays at mode 0, by position, so lowering can go on.
void plan_key(KeyPlan *out, LowerCtx *ctx, const AstViewNode *f, const AstExpr *key, bool range, const TypeRef *elem_type,
              i32 elem_struct, u32 elem_size) {
    *out = KeyPlan{};
    if (!key) return;
    if (key->kind == EXPR_FIELD && key->field.object && key->field.object->kind == EXPR_IDENT &&
        same(key->field.object->ident.name, key->field.object->ident.name_len, f->view_for.var, f->view_for.var_len) &&
        elem_struct >= 0 && !range) {
        i64 off = lwr_struct_field_offset(ctx, elem_struct, key->field.name, key->field.name_len);  // inside an item, below 4 GiB
        if (off < 0) {
            lwr_error(ctx, key->pos, "unknown field in 'key:'");
            return;
        }
        u32 rt = lwr_struct_field_rtype(ctx, elem_struct, key->field.name, key->field.name_len);
        u32 size = u32(lwr_struct_field_size(ctx, elem_struct, key->field.name, key->field.name_len));
        i32 fi = lwr_struct_field_index(ctx, elem_struct, key->field.name, key->field.name_len);
        bool en = fi >= 0 && ctx->structs[elem_struct].field_enum_idx && ctx->structs[elem_struct].field_enum_idx[fi] >= 0;
        // Strings and enum values are passed with the size key_type expects; any other field is
        // judged by its real size.
        i32 kt = key_type(rt, rt == RT_STRING ? 24 : (en ? 8 : size), en);
        if (kt < 0) {
            lwr_error(ctx, key->pos, kKeyType);
            return;
        }
        *out = KeyPlan{u32(kt), 2, u32(off), 0};
        return;
    }
    if (key->kind == EXPR_IDENT && same(key->ident.name, key->ident.name_len, f->view_for.var, f->view_for.var_len)) {
        // The variable of a range is an i64, so its type needs no check.
        if (range) {
            *out = KeyPlan{0, 1, 0, 0};
            return;
        }
        u32 rt = elem_type ? lwr_resolve_rtype(ctx, elem_type) : RT_I64;
        const TypeRef *et = lwr_resolve_alias(ctx, elem_type);
        bool en = et && et->kind == TYPE_NAMED && lwr_find_enum(ctx, et->named.name, et->named.name_len) >= 0;
        // A struct element has no single value to compare, so it cannot be its own key; one of its
        // fields can.
        i32 kt = elem_struct >= 0 ? -1 : key_type(rt, en ? 8 : elem_size, en);
        if (kt < 0) {
            lwr_error(ctx, key->pos, kKeyType);
            return;
        }
        *out = KeyPlan{u32(kt), 1, 0, 0};
        return;
    }
    if (key->kind == EXPR_INT) {
        // Only a warning, because a list of no or one item still works. From the second item on,
        // the repeated key reaches the duplicate trap.
        warn(ctx, key->pos, "'key:' does not depend on the loop variable: every item gets the same key");
        *out = KeyPlan{0, 3, 0, i64(key->int_lit.value)};
        return;
    }
    if (!mentions_var(f, key, 0)) warn(ctx, key->pos, "'key:' does not depend on the loop variable: every item gets the same key");
    // The type is still 0 here; lower_eval_list works it out from the type of the expression.
    out->mode = 4;
}

// Serves new items and kept ones. Events are bound again in both cases. update selects the
// change-checked store; a new instance gets a plain one. The values are read from owner, and the
// loop variable is found as a local.
void emit_item_props(LowerCtx *ctx, const AstViewNode *body, CompLayout *child, u32 inst, u32 owner, bool update, SrcPos pos) {
    for (u32 i = 0; i < body->instance.prop_count; i++) {
        const AstViewProp &p = body->instance.props[i];
        if (lwr_emit_event_bind(ctx, inst, child, p.name, p.name_len, p.value, owner, pos)) continue;
        CompMember m;
        if (!p.value || !lwr_comp_field(child, p.name, p.name_len, &m)) continue;
        if (update) {
            emit_prop_update(ctx, inst, &m, p.value, p.value->pos);
        } else {
            u32 mark = ctx->temp_count;
            lwr_emit_comp_field_store(ctx, inst, nullptr, &m, p.value, false, p.value->pos);
            lwr_temp_flush(ctx, mark, pos);
        }
    }
}

// The same bits emit_instance gathers while it stores props, here collected beforehand for items
// and their children.
u64 given_bits(const CompLayout *l, const AstViewNode *n) {
    u64 g = 0;
    for (u32 i = 0; i < n->instance.prop_count; i++) g |= lwr_comp_prop_bit(l, n->instance.props[i].name, n->instance.props[i].name_len);
    return g;
}

// Makes or refreshes the children of one item. With create false, the array and the instances from
// the first pass are loaded again and only their events and props are redone.
void emit_item_children(LowerCtx *ctx, CompLayout *owner_l, const AstViewNode *body, u32 inst, u32 owner, bool create, SrcPos pos) {
    u32 n = count_list(body->instance.children);
    if (!n) return;
    u32 a;
    if (create) {
        a = heap_alloc_const(ctx, n * 8, pos);
        store_word(ctx, inst, 16, a, pos);
        store_word(ctx, inst, 24, konst(ctx, n, pos), pos);
    } else {
        a = load_word(ctx, inst, 16, RT_PTR, pos);
    }
    // Advances for each kind that count_list counts, so a child has the same position when it is
    // created and when it is updated.
    u32 g = 0;
    for (const AstViewNode *c = body->instance.children; c; c = c->next) {
        if (c->kind >= 4) continue;
        // On a kept item the reference needs no work: its entry points at the owner's slot word,
        // and that address does not change.
        if (c->kind == VIEW_SLOT_REF && create) {
            ViewEmit v{};
            v.ctx = ctx;
            v.self = owner;
            v.parent = inst;
            v.owner = owner_l;
            emit_slot_ref(&v, c, a, g * 8);
        } else if (c->kind == VIEW_INSTANCE) {
            i32 ci = lwr_find_comp_layout(ctx, c->instance.type, c->instance.type_len);
            if (ci >= 0) {
                CompLayout *cl = &ctx->comps[ci];
                if (create) {
                    u32 x = lwr_emit_comp_alloc(ctx, cl, pos);
                    store_word(ctx, a, g * 8, x, pos);
                    store_word(ctx, x, 32, inst, pos);
                    lwr_emit_vtable_inline(ctx, x, cl, pos);
                    emit_item_props(ctx, c, cl, x, owner, false, pos);
                    lwr_emit_component_init_calls(ctx, x, cl, false, given_bits(cl, c), pos);
                } else {
                    u32 x = load_word(ctx, a, g * 8, RT_PTR, pos);
                    emit_item_props(ctx, c, cl, x, owner, true, pos);
                }
            }
        }
        g++;
    }
}

// The loop variable of one item: a range's value, an element's address or its loaded value.
void declare_item(LowerCtx *ctx, const AstViewNode *f, bool range, u32 value, const TypeRef *elem_type, const VKind &ek, u32 elem_size,
                  SrcPos pos) {
    // The local is an i64 for a range, a string for string elements, a pointer for other wide
    // elements, and otherwise the element's own kind. A wide element is not copied: the local
    // holds its address in the storage that is looped over.
    u32 rt = range ? RT_I64 : (lwr_vkind_is_wide(&ek) ? (ek.kind == RT_STRING ? RT_STRING : RT_PTR) : (ek.kind ? ek.kind : RT_I64));
    lwr_add_local_typed(ctx, f->view_for.var, f->view_for.var_len, rt);
    LocalEntry *l = &ctx->locals[ctx->local_count - 1];
    l->decl_type = const_cast<TypeRef *>(elem_type);
    u32 v = value;
    if (!range && lwr_vkind_is_wide(&ek)) {
        // A string is not marked, as its register already stands for the address of its words.
        l->by_ref = ek.kind != RT_STRING;
        l->struct_idx = ek.struct_idx;
        l->tagged_idx = ek.tagged_idx;
        if (ek.kind == RT_SLICE) l->is_slice = 1;
    } else if (!range) {
        v = lwr_alloc_reg_typed(ctx, rt);
        // Loads with the element's own width, 4 bytes for an i32 array.
        lwr_emit(ctx, tac_ins(TAC_LOAD_PTR, v, tac_reg(value), tac_none(), elem_size), pos);
        const TypeRef *et = lwr_resolve_alias(ctx, elem_type);
        // Recorded separately because the register kind alone does not tell an enum from an
        // integer.
        if (et && et->kind == TYPE_NAMED) l->enum_idx = lwr_find_enum(ctx, et->named.name, et->named.name_len);
    }
    lwr_emit(ctx, tac_ins(TAC_STORE, kTacNoReg, tac_imm(l->tac_local), tac_reg(v), 0), pos);
}

// Bytes per element of a global array whose elements are not structs. Kinds without a case take
// one 8-byte word.
u32 prim_elem_size(u32 rtype) {
    switch (rtype) {
    case RT_BOOL:
    case RT_I8:
    case RT_U8: return 1;
    case RT_I16:
    case RT_U16: return 2;
    case RT_I32:
    case RT_U32:
    case RT_F32: return 4;
    case RT_STRING: return 24;
    case RT_SLICE:
    case RT_OPTIONAL:
    case RT_FALLIBLE: return 16;
    default: return 8;
    }
}

void lower_eval_list(LowerCtx *ctx, CompLayout *l, const AstViewNode *node, u32 n) {
    // The emitted function computes the items, matches them by key with those held before, updates
    // the matches, creates the rest and releases what is left over. The new arrays go into the
    // record early, while the old ones stay in registers until the end. It returns the item count.
    i32 f = find_view_fn(ctx, l, "eval_list", n);
    if (f < 0) return;
    Saved s = enter(ctx, f, l);
    SrcPos pos = node->pos;
    const AstExpr *it = node->view_for.iterable;
    bool range = it && it->kind == EXPR_BINARY && (it->binary.op == TOK_DOTDOT || it->binary.op == TOK_DOTDOTEQ);
    CompMember member{};
    bool is_member = false, is_global = false;
    i32 global = -1;
    const TypeRef *elem_type = nullptr;
    // A component field is tried before a module global, so a field with a known type hides a
    // global of the same name.
    if (!range && it && it->kind == EXPR_IDENT && lwr_comp_field(l, it->ident.name, it->ident.name_len, &member) && member.type) {
        const TypeRef *t = lwr_resolve_alias(ctx, member.type);
        if (t && t->kind == TYPE_SLICE) elem_type = t->slice.elem, is_member = true;
        else if (t && t->kind == TYPE_ARRAY && member.kind.kind == RT_ARRAY && member.kind.elem_count > 0) elem_type = t->array.elem, is_member = true;
    } else if (!range && it && it->kind == EXPR_IDENT) {
        global = lwr_find_global(ctx, it->ident.name, it->ident.name_len);
        if (global >= 0 && ctx->globals[global].array_count >= 0) {
            is_global = true;
            const TypeRef *t = lwr_resolve_alias(ctx, ctx->globals[global].type);
            elem_type = t && t->kind == TYPE_ARRAY ? t->array.elem : nullptr;
        }
    }
    const AstViewNode *body = node->view_for.body;
    CompLayout *item = nullptr;
    if (body && body->kind == VIEW_INSTANCE) {
        i32 ci = lwr_find_comp_layout(ctx, body->instance.type, body->instance.type_len);
        item = ci >= 0 ? &ctx->comps[ci] : nullptr;
    }
    bool supported = range || is_member || is_global;
    // Each item takes one word in the items array and one key, which only works if the body makes
    // exactly one instance.
    bool single = item && body && !body->next;
    if (!supported || !single) {
        // The message about the iterable is chosen only when the body does start with a known
        // component; otherwise the body is reported, even if the iterable is unsupported as well.
        if (supported || !item) lwr_error(ctx, pos, "view 'for' loop body must be a single component instance");
        else
            lwr_error(ctx, pos,
                      "view 'for' iterable is not supported: expected a component slice/array field, a module-global array, or an "
                      "integer range");
        // The function already exists and returns a word, so it still gets a return, and leave()
        // must run before this early exit.
        ret_reg(ctx, konst(ctx, 0, pos), pos);
        leave(ctx, s);
        return;
    }
    u32 owner = lwr_self_reg(ctx, pos);
    u32 ln = param(ctx, 1, RT_PTR, pos);
    // Taken from the record on each run, since "$adopt" may have changed the parent after the list
    // was built.
    u32 parent = load_word(ctx, ln, 32, RT_PTR, pos);
    VKind ek;
    lwr_vkind_none(&ek);
    if (elem_type) lwr_vkind_of_type(&ek, ctx, elem_type);
    u64 item_bytes = 8;
    if (is_member) item_bytes = lwr_vkind_size(ctx, &ek);
    else if (is_global) {
        const GlobalEntry &g = ctx->globals[global];
        item_bytes = g.elem_struct_idx >= 0 ? lwr_struct_byte_size(ctx, g.elem_struct_idx) : prim_elem_size(g.elem_rtype);
    }
    // elem_size and the offsets inside an element are 32 bits wide; a larger size would be cut off
    // by the conversion below.
    if (item_bytes > 0xFFFFFFFFu) {
        lwr_error(ctx, pos, "view 'for' items take at most 4 GiB each");
        ret_reg(ctx, konst(ctx, 0, pos), pos);
        leave(ctx, s);
        return;
    }
    u32 elem_size = item_bytes ? u32(item_bytes) : 8;
    u32 start_local = 0, base = kTacNoReg, count;
    if (range) {
        u32 mark = ctx->temp_count;
        u32 a = lwr_lower_expr_coerced(ctx, it->binary.left, RT_I64);
        // Kept in a local because the item loop adds its index to it on each pass.
        start_local = lwr_add_local_typed(ctx, "", 0, RT_I64);
        lwr_emit(ctx, tac_ins(TAC_STORE, kTacNoReg, tac_imm(start_local), tac_reg(a), 0), pos);
        lwr_temp_flush(ctx, mark, pos);
        u32 b = lwr_lower_expr_coerced(ctx, it->binary.right, RT_I64);
        lwr_temp_flush(ctx, mark, pos);
        // `2..6` gives 4 items, 2 to 5; `2..=6` gives 5, the last being 6.
        u32 diff = binop(ctx, TAC_SUB, b, a, RT_I64, pos);
        if (it->binary.op == TOK_DOTDOTEQ) diff = binop(ctx, TAC_ADD, diff, konst(ctx, 1, pos), RT_I64, pos);
        // A range that ends below its start holds no items.
        u32 neg = binop(ctx, TAC_CMP_LT, diff, konst(ctx, 0, pos), RT_BOOL, pos);
        // A local, because the count is written in two blocks: `5..2` first stores -3, which the
        // zero block then replaces with 0.
        u32 cl = lwr_add_local_typed(ctx, "", 0, RT_I64);
        lwr_emit(ctx, tac_ins(TAC_STORE, kTacNoReg, tac_imm(cl), tac_reg(diff), 0), pos);
        u32 zero_b = lwr_new_block(ctx), go = lwr_new_block(ctx);
        lwr_emit_branch(ctx, neg, zero_b, go, pos);
        ctx->block = zero_b;
        lwr_emit(ctx, tac_ins(TAC_STORE, kTacNoReg, tac_imm(cl), tac_reg(konst(ctx, 0, pos)), 0), pos);
        lwr_emit_jump(ctx, go, pos);
        ctx->block = go;
        count = lwr_alloc_reg_typed(ctx, RT_I64);
        lwr_emit(ctx, tac_ins(TAC_LOAD, count, tac_imm(cl), tac_none(), 0), pos);
    } else if (is_member) {
        const TypeRef *t = lwr_resolve_alias(ctx, member.type);
        if (t->kind == TYPE_ARRAY) {
            // An array member lies inside the instance, so its address is enough and the count is
            // known when compiling. A slice member holds a pointer and a length, both read at run
            // time.
            base = lwr_emit_ptr_add(ctx, owner, member.offset, pos);
            count = konst(ctx, member.kind.elem_count, pos);
        } else {
            base = load_word(ctx, owner, member.offset, RT_PTR, pos);
            count = load_word(ctx, owner, member.offset + 8, RT_I64, pos);
        }
    } else {
        base = lwr_alloc_reg_typed(ctx, RT_PTR);
        lwr_emit(ctx, tac_ins(TAC_GLOBAL_ADDR, base, tac_imm(ctx->globals[global].tac_global), tac_none(), 0), pos);
        count = konst(ctx, ctx->globals[global].array_count, pos);
    }
    const AstExpr *key = nullptr;
    for (u32 i = 0; i < body->instance.prop_count; i++)
        if (same(body->instance.props[i].name, body->instance.props[i].name_len, "key", 3)) key = body->instance.props[i].value;
    KeyPlan plan;
    plan_key(&plan, ctx, node, key, range, elem_type, lwr_vkind_is_wide(&ek) && ek.kind == RT_STRUCT ? ek.struct_idx : -1, elem_size);
    if (!key && (item->decl->state_count || item->decl->var_count))
        warn(ctx, body->pos,
             "view 'for' without 'key:' over a component with state: the state follows the position, not the item, when the list "
             "reorders");
    // Only now can the type of a computed key be settled. A type that is refused falls back to
    // position, so the rest can still be lowered.
    if (plan.mode == 4) {
        const TypeRef *kt = lwr_resolve_alias(ctx, lwr_expr_type_ref(ctx, key));
        u32 rt = kt ? lwr_resolve_rtype(ctx, kt) : lwr_expr_rtype_kind(ctx, key);
        bool en = kt && kt->kind == TYPE_NAMED && lwr_find_enum(ctx, kt->named.name, kt->named.name_len) >= 0;
        if (rt == RT_STRING) plan.type = 1;
        else if (rt == RT_I64 || rt == RT_U64 || en) plan.type = 0;
        else {
            lwr_error(ctx, key->pos, kKeyType);
            plan.mode = 0;
        }
    }
    // Positions and constants are integers, so only keys taken from the element or from an
    // expression can make this a string list.
    bool strings = plan.type == 1 && plan.mode != 0 && plan.mode != 3;
    if (!strings) plan.type = 0;
    // These words have to be read before the stores below replace them in the record.
    u32 old_items = load_word(ctx, ln, 8, RT_PTR, pos);
    u32 old_count = load_word(ctx, ln, 16, RT_I64, pos);
    u32 old_keys = load_word(ctx, ln, 40, RT_PTR, pos);
    u32 bytes = binop(ctx, TAC_MUL, count, konst(ctx, 8, pos), RT_I64, pos);
    u32 new_items = heap_alloc_reg(ctx, bytes, pos);
    u32 new_keys = heap_alloc_reg(ctx, bytes, pos);
    store_word(ctx, ln, 8, new_items, pos);
    store_word(ctx, ln, 16, count, pos);
    store_word(ctx, ln, 40, new_keys, pos);
    // Tells "$release" whether the key words are blocks to be freed.
    store_word(ctx, ln, 48, konst(ctx, strings ? 1 : 0, pos), pos);
    auto keys_equal = [&](u32 a, u32 b) {
        return strings ? binop(ctx, TAC_STRING_EQ, a, b, RT_BOOL, pos) : binop(ctx, TAC_CMP_EQ, a, b, RT_BOOL, pos);
    };
    // Keys are matched through an open-addressing table of 24-byte entries {key, old index + 1,
    // taken by a new item}, sized to a power of two at least twice the old and new counts, so an
    // update is linear in the items; it lives until the function returns.
    u32 need = binop(ctx, TAC_MUL, binop(ctx, TAC_ADD, old_count, count, RT_I64, pos), konst(ctx, 2, pos), RT_I64, pos);
    u32 cap_local = lwr_add_local_typed(ctx, "", 0, RT_I64);
    lwr_emit(ctx, tac_ins(TAC_STORE, kTacNoReg, tac_imm(cap_local), tac_reg(konst(ctx, 8, pos)), 0), pos);
    {
        u32 head = lwr_new_block(ctx), grow = lwr_new_block(ctx), done = lwr_new_block(ctx);
        lwr_emit_jump(ctx, head, pos);
        ctx->block = head;
        u32 c = lwr_alloc_reg_typed(ctx, RT_I64);
        lwr_emit(ctx, tac_ins(TAC_LOAD, c, tac_imm(cap_local), tac_none(), 0), pos);
        lwr_emit_branch(ctx, binop(ctx, TAC_CMP_LT, c, need, RT_BOOL, pos), grow, done, pos);
        ctx->block = grow;
        u32 c2 = binop(ctx, TAC_ADD, c, c, RT_I64, pos);
        lwr_emit(ctx, tac_ins(TAC_STORE, kTacNoReg, tac_imm(cap_local), tac_reg(c2), 0), pos);
        lwr_emit_jump(ctx, head, pos);
        ctx->block = done;
    }
    u32 cap = lwr_alloc_reg_typed(ctx, RT_I64);
    lwr_emit(ctx, tac_ins(TAC_LOAD, cap, tac_imm(cap_local), tac_none(), 0), pos);
    // Works because cap is a power of two: with cap 32 the mask is 31, and `& mask` wraps an index
    // around the table.
    u32 mask = binop(ctx, TAC_SUB, cap, konst(ctx, 1, pos), RT_I64, pos);
    u32 table = heap_alloc_reg(ctx, binop(ctx, TAC_MUL, cap, konst(ctx, 24, pos), RT_I64, pos), pos);
    // Only the two mark words are cleared; the key word is not read until one of them is set.
    loop(ctx, cap, pos, [&](u32 t, u32) {
        u32 ent = binop(ctx, TAC_ADD, table, binop(ctx, TAC_MUL, t, konst(ctx, 24, pos), RT_I64, pos), RT_PTR, pos);
        store_word(ctx, ent, 8, konst(ctx, 0, pos), pos);
        store_word(ctx, ent, 16, konst(ctx, 0, pos), pos);
    });
    // The entry holding k, or the empty entry where it belongs.
    auto probe = [&](u32 k) {
        // The search is emitted in line at each use, once for the old items and once for the new
        // ones. It only finds the entry; the caller fills it in.
        u32 h;
        if (strings) {
            u32 bytes_at = load_word(ctx, k, 0, RT_PTR, pos);
            u32 len = load_word(ctx, k, 8, RT_I64, pos);
            u32 hl = lwr_add_local_typed(ctx, "", 0, RT_I64);
            // The running hash sits in a local, as each pass of the byte loop changes it. Equal
            // text gives an equal hash wherever the bytes are stored.
            lwr_emit(ctx, tac_ins(TAC_STORE, kTacNoReg, tac_imm(hl), tac_reg(konst(ctx, i64(0xcbf29ce484222325ull), pos)), 0), pos);
            loop(ctx, len, pos, [&](u32 b, u32) {
                u32 byte = lwr_alloc_reg_typed(ctx, RT_I64);
                lwr_emit(ctx, tac_ins(TAC_LOAD_FIELD, byte, tac_reg(binop(ctx, TAC_ADD, bytes_at, b, RT_PTR, pos)), tac_imm(0), 1), pos);
                u32 hv = lwr_alloc_reg_typed(ctx, RT_I64);
                lwr_emit(ctx, tac_ins(TAC_LOAD, hv, tac_imm(hl), tac_none(), 0), pos);
                u32 nh = binop(ctx, TAC_MUL, binop(ctx, TAC_XOR, hv, byte, RT_I64, pos), konst(ctx, 0x100000001b3, pos), RT_I64, pos);
                lwr_emit(ctx, tac_ins(TAC_STORE, kTacNoReg, tac_imm(hl), tac_reg(nh), 0), pos);
            });
            h = lwr_alloc_reg_typed(ctx, RT_I64);
            lwr_emit(ctx, tac_ins(TAC_LOAD, h, tac_imm(hl), tac_none(), 0), pos);
        } else {
            // The low bits of the product depend only on the low bits of the key: keys that are
            // multiples of 8 would all land on index 0 of an 8-entry table. The step below
            // therefore mixes the upper half into the lower.
            h = binop(ctx, TAC_MUL, k, konst(ctx, i64(0x9e3779b97f4a7c15ull), pos), RT_I64, pos);
        }
        // Only the low bits are kept, so the shift's sign handling does not matter.
        h = binop(ctx, TAC_XOR, h, binop(ctx, TAC_SHR, h, konst(ctx, 32, pos), RT_I64, pos), RT_I64, pos);
        u32 idx = lwr_add_local_typed(ctx, "", 0, RT_I64);
        lwr_emit(ctx, tac_ins(TAC_STORE, kTacNoReg, tac_imm(idx), tac_reg(binop(ctx, TAC_AND, h, mask, RT_I64, pos)), 0), pos);
        // Carries the entry to the done block, which is reached both from an empty entry and from
        // a match.
        u32 slot_local = lwr_add_local_typed(ctx, "", 0, RT_PTR);
        u32 head = lwr_new_block(ctx), used = lwr_new_block(ctx), differ = lwr_new_block(ctx), done = lwr_new_block(ctx);
        lwr_emit_jump(ctx, head, pos);
        ctx->block = head;
        u32 iv = lwr_alloc_reg_typed(ctx, RT_I64);
        lwr_emit(ctx, tac_ins(TAC_LOAD, iv, tac_imm(idx), tac_none(), 0), pos);
        u32 ent = binop(ctx, TAC_ADD, table, binop(ctx, TAC_MUL, iv, konst(ctx, 24, pos), RT_I64, pos), RT_PTR, pos);
        lwr_emit(ctx, tac_ins(TAC_STORE, kTacNoReg, tac_imm(slot_local), tac_reg(ent), 0), pos);
        // Either mark makes the entry used. An entry first set by a new item has 0 in word 8 and 1
        // in word 16, so testing word 8 alone would take it for empty.
        u32 marks = binop(ctx, TAC_OR, load_word(ctx, ent, 8, RT_I64, pos), load_word(ctx, ent, 16, RT_I64, pos), RT_I64, pos);
        lwr_emit_branch(ctx, marks, used, done, pos);
        ctx->block = used;
        lwr_emit_branch(ctx, keys_equal(load_word(ctx, ent, 0, strings ? RT_PTR : RT_I64, pos), k), done, differ, pos);
        ctx->block = differ;
        // Moves on to the next entry and wraps: with 8 entries, index 7 is followed by 0.
        u32 next = binop(ctx, TAC_AND, binop(ctx, TAC_ADD, iv, konst(ctx, 1, pos), RT_I64, pos), mask, RT_I64, pos);
        lwr_emit(ctx, tac_ins(TAC_STORE, kTacNoReg, tac_imm(idx), tac_reg(next), 0), pos);
        lwr_emit_jump(ctx, head, pos);
        ctx->block = done;
        u32 slot = lwr_alloc_reg_typed(ctx, RT_PTR);
        lwr_emit(ctx, tac_ins(TAC_LOAD, slot, tac_imm(slot_local), tac_none(), 0), pos);
        return slot;
    };
    // Each live old item under its key; the first of equal keys is the one a new item takes.
    loop(ctx, old_count, pos, [&](u32 m, u32 step) {
        u32 at = binop(ctx, TAC_MUL, m, konst(ctx, 8, pos), RT_I64, pos);
        u32 old = load_word(ctx, binop(ctx, TAC_ADD, old_items, at, RT_PTR, pos), 0, RT_PTR, pos);
        u32 live = lwr_new_block(ctx);
        lwr_emit_branch(ctx, old, live, step, pos);
        ctx->block = live;
        u32 ok = load_word(ctx, binop(ctx, TAC_ADD, old_keys, at, RT_PTR, pos), 0, strings ? RT_PTR : RT_I64, pos);
        u32 ent = probe(ok);
        u32 empty = lwr_new_block(ctx);
        // The key is already listed, so this old item is not entered. No new item can then take
        // it, and the last loop releases it.
        lwr_emit_branch(ctx, load_word(ctx, ent, 8, RT_I64, pos), step, empty, pos);
        ctx->block = empty;
        store_word(ctx, ent, 0, ok, pos);
        // Stored plus one, so that old item 0 can be told apart from an entry without an old item.
        store_word(ctx, ent, 8, binop(ctx, TAC_ADD, m, konst(ctx, 1, pos), RT_I64, pos), pos);
    });
    // The loop variable and the helper locals of an item are known by name only inside the item
    // loop; the count goes back to this mark afterwards.
    u32 locals_mark = ctx->local_count;
    loop(ctx, count, pos, [&](u32 i, u32) {
        ctx->local_count = locals_mark;
        u32 e = kTacNoReg;
        if (range) {
            u32 st = lwr_alloc_reg_typed(ctx, RT_I64);
            lwr_emit(ctx, tac_ins(TAC_LOAD, st, tac_imm(start_local), tac_none(), 0), pos);
            e = binop(ctx, TAC_ADD, st, i, RT_I64, pos);
        } else {
            u32 at = binop(ctx, TAC_MUL, i, konst(ctx, elem_size, pos), RT_I64, pos);
            e = binop(ctx, TAC_ADD, base, at, RT_PTR, pos);
        }
        declare_item(ctx, node, range, e, elem_type, ek, elem_size, pos);
        u32 mark = ctx->temp_count;
        u32 k;
        switch (plan.mode) {
        // The value of a range item is its own key. A string element is used through its address,
        // and any other element is loaded as one word.
        case 1: k = range ? e : strings ? e : load_word(ctx, e, 0, RT_I64, pos); break;
        // A string field is used where it lies in the element. It is copied later, and only if the
        // item turns out to be new.
        case 2: k = strings ? lwr_emit_ptr_add(ctx, e, plan.field_offset, pos) : load_word(ctx, e, plan.field_offset, RT_I64, pos); break;
        case 3: k = konst(ctx, plan.constant, pos); break;
        case 4:
            k = lwr_lower_expr_coerced(ctx, key, strings ? RT_STRING : RT_I64);
            // A key string made per item is dropped once the item is placed: the list keeps a copy.
            if (strings && key->kind != EXPR_STRING && lwr_expr_is_owned_temp(ctx, key)) {
                VKind sk;
                lwr_vkind_none(&sk);
                sk.kind = RT_STRING;
                lwr_temp_push(ctx, k, &sk);
            }
            break;
        default: k = i; break;
        }
        // Holds the key that will go into the new keys array. It starts as the item's own key and
        // is replaced by the old block for a kept item, or by a copy for a new item in a string
        // list.
        u32 key_local = lwr_add_local_typed(ctx, "", 0, strings ? RT_PTR : RT_I64);
        lwr_emit(ctx, tac_ins(TAC_STORE, kTacNoReg, tac_imm(key_local), tac_reg(k), 0), pos);
        u32 ent = probe(k);
        // The entry is needed again after the create and reuse branches have joined.
        u32 ent_local = lwr_add_local_typed(ctx, "", 0, RT_PTR);
        lwr_emit(ctx, tac_ins(TAC_STORE, kTacNoReg, tac_imm(ent_local), tac_reg(ent), 0), pos);
        // Positions cannot repeat, so mode 0 needs no test. With keys 4, 9, 4 the third item finds
        // the mark of the first in word 16 and traps.
        if (plan.mode) {
            u32 dup = lwr_new_block(ctx), fine = lwr_new_block(ctx);
            lwr_emit_branch(ctx, load_word(ctx, ent, 16, RT_I64, pos), dup, fine, pos);
            ctx->block = dup;
            lwr_emit_trap(ctx, "duplicate key in view 'for' loop", pos);
            ctx->block = fine;
        }
        store_word(ctx, ent, 0, k, pos);
        store_word(ctx, ent, 16, konst(ctx, 1, pos), pos);
        u32 found = lwr_add_local_typed(ctx, "", 0, RT_PTR);
        lwr_emit(ctx, tac_ins(TAC_STORE, kTacNoReg, tac_imm(found), tac_reg(konst(ctx, 0, pos)), 0), pos);
        {
            u32 om = load_word(ctx, ent, 8, RT_I64, pos);
            u32 has = lwr_new_block(ctx), live = lwr_new_block(ctx), done = lwr_new_block(ctx);
            lwr_emit_branch(ctx, om, has, done, pos);
            ctx->block = has;
            // Undoes the plus one and scales to bytes: a stored 3 means old item 2, at byte 16 of
            // both old arrays.
            u32 at = binop(ctx, TAC_MUL, binop(ctx, TAC_SUB, om, konst(ctx, 1, pos), RT_I64, pos), konst(ctx, 8, pos), RT_I64, pos);
            u32 slot = binop(ctx, TAC_ADD, old_items, at, RT_PTR, pos);
            u32 old = load_word(ctx, slot, 0, RT_PTR, pos);
            lwr_emit_branch(ctx, old, live, done, pos);
            ctx->block = live;
            u32 ok = load_word(ctx, binop(ctx, TAC_ADD, old_keys, at, RT_PTR, pos), 0, strings ? RT_PTR : RT_I64, pos);
            lwr_emit(ctx, tac_ins(TAC_STORE, kTacNoReg, tac_imm(found), tac_reg(old), 0), pos);
            // The key block moves from the old array to the new one with its item, so no copy is
            // made.
            lwr_emit(ctx, tac_ins(TAC_STORE, kTacNoReg, tac_imm(key_local), tac_reg(ok), 0), pos);
            // Tells the last loop that this item and its key live on. Without it both would be
            // freed while the new arrays still point at them.
            store_word(ctx, slot, 0, konst(ctx, 0, pos), pos);
            lwr_emit_jump(ctx, done, pos);
            ctx->block = done;
        }
        u32 fv = lwr_alloc_reg_typed(ctx, RT_PTR);
        lwr_emit(ctx, tac_ins(TAC_LOAD, fv, tac_imm(found), tac_none(), 0), pos);
        u32 create = lwr_new_block(ctx), reuse = lwr_new_block(ctx), join = lwr_new_block(ctx);
        lwr_emit_branch(ctx, fv, reuse, create, pos);
        ctx->block = create;
        {
            // The same order as in emit_instance: parent and table, then props and children, then
            // the initialisation calls.
            u32 x = lwr_emit_comp_alloc(ctx, item, pos);
            store_word(ctx, x, 32, parent, pos);
            lwr_emit_vtable_inline(ctx, x, item, pos);
            emit_item_props(ctx, body, item, x, owner, false, pos);
            emit_item_children(ctx, l, body, x, owner, true, pos);
            lwr_emit_component_init_calls(ctx, x, item, body->instance.children != nullptr, given_bits(item, body), pos);
            lwr_emit(ctx, tac_ins(TAC_STORE, kTacNoReg, tac_imm(found), tac_reg(x), 0), pos);
            if (strings) {
                // The keys array owns a copy of each new item's key.
                u32 kv = lwr_alloc_reg_typed(ctx, RT_PTR);
                lwr_emit(ctx, tac_ins(TAC_LOAD, kv, tac_imm(key_local), tac_none(), 0), pos);
                u32 copy = lwr_alloc_reg_typed(ctx, RT_PTR);
                lwr_emit(ctx, tac_ins(TAC_STRING_COPY, copy, tac_reg(kv), tac_none(), 0), pos);
                u32 block = heap_alloc_const(ctx, 24, pos);
                // The three words move into a heap block that lasts beyond this function. The copy
                // is not dropped afterwards, since what it holds now belongs to the block.
                for (u32 w = 0; w < 3; w++) store_word(ctx, block, w * 8, load_word(ctx, copy, w * 8, RT_I64, pos), pos);
                lwr_emit(ctx, tac_ins(TAC_STORE, kTacNoReg, tac_imm(key_local), tac_reg(block), 0), pos);
            }
            lwr_emit_jump(ctx, join, pos);
        }
        ctx->block = reuse;
        {
            u32 x = lwr_alloc_reg_typed(ctx, RT_PTR);
            lwr_emit(ctx, tac_ins(TAC_LOAD, x, tac_imm(found), tac_none(), 0), pos);
            // A kept instance keeps its parent, table and children array; only events and props
            // are gone through again, and unchanged props are not stored.
            emit_item_props(ctx, body, item, x, owner, true, pos);
            emit_item_children(ctx, l, body, x, owner, false, pos);
            lwr_emit_jump(ctx, join, pos);
        }
        ctx->block = join;
        // Both ways meet here, and a key string made for this item ends here. From this point only
        // key_local may be used, not k.
        lwr_temp_flush(ctx, mark, pos);
        u32 at = binop(ctx, TAC_MUL, i, konst(ctx, 8, pos), RT_I64, pos);
        u32 x = lwr_alloc_reg_typed(ctx, RT_PTR);
        lwr_emit(ctx, tac_ins(TAC_LOAD, x, tac_imm(found), tac_none(), 0), pos);
        store_word(ctx, binop(ctx, TAC_ADD, new_items, at, RT_PTR, pos), 0, x, pos);
        u32 kv = lwr_alloc_reg_typed(ctx, strings ? RT_PTR : RT_I64);
        lwr_emit(ctx, tac_ins(TAC_LOAD, kv, tac_imm(key_local), tac_none(), 0), pos);
        store_word(ctx, binop(ctx, TAC_ADD, new_keys, at, RT_PTR, pos), 0, kv, pos);
        // The entry keeps the key the keys array owns: the item's own may be gone by now.
        u32 ev = lwr_alloc_reg_typed(ctx, RT_PTR);
        lwr_emit(ctx, tac_ins(TAC_LOAD, ev, tac_imm(ent_local), tac_none(), 0), pos);
        store_word(ctx, ev, 0, kv, pos);
    });
    ctx->local_count = locals_mark;
    heap_free(ctx, table, pos);
    // What the previous evaluation held and no item took over is unmounted and freed.
    i32 release = lwr_find_comp_fn(ctx, l, "$release");
    // Slots set to zero were taken over and are skipped. This loop runs after the item loop, when
    // it is known which old items nobody wanted.
    loop(ctx, old_count, pos, [&](u32 m, u32 step) {
        u32 at = binop(ctx, TAC_MUL, m, konst(ctx, 8, pos), RT_I64, pos);
        u32 old = load_word(ctx, binop(ctx, TAC_ADD, old_items, at, RT_PTR, pos), 0, RT_PTR, pos);
        u32 gone = lwr_new_block(ctx);
        lwr_emit_branch(ctx, old, gone, step, pos);
        ctx->block = gone;
        if (release >= 0) call_args(ctx, release, &old, 1, kTacNoReg, pos);
        if (strings) {
            u32 k = load_word(ctx, binop(ctx, TAC_ADD, old_keys, at, RT_PTR, pos), 0, RT_PTR, pos);
            // Only keys of items that are gone are freed; the others have moved to the new array.
            lwr_emit(ctx, tac_ins(TAC_STRING_DROP, kTacNoReg, tac_reg(k), tac_none(), 0), pos);
            heap_free(ctx, k, pos);
        }
    });
    // The arrays are freed only now, because the loops above read from them.
    heap_free(ctx, old_items, pos);
    heap_free(ctx, old_keys, pos);
    ret_reg(ctx, count, pos);
    leave(ctx, s);
}

// "$update_prop_K": walks the binding's path from the owner's children to the bound instance
// and stores the value when it changed; a path through a branch not built now does nothing.
void lower_update_prop(LowerCtx *ctx, CompLayout *l, const ViewBinding &b) {
    if (b.update_fn < 0) return;
    SrcPos pos = b.value->pos;
    Saved s = enter(ctx, b.update_fn, l);
    u32 self = lwr_self_reg(ctx, pos);
    u32 exit = lwr_new_block(ctx);
    // The path starts at the children array of the owner. skip is the number of bytes before the
    // first entry: 0 for a children array, 8 for a fill block with its count word.
    u32 a = load_word(ctx, self, 16, RT_PTR, pos);
    u32 skip = 0;
    // A zero on the way leads to the exit without a trap, and the code that follows is emitted
    // into the block for the nonzero case.
    auto exit_if_zero = [&](u32 r) {
        u32 go = lwr_new_block(ctx);
        lwr_emit_branch(ctx, r, go, exit, pos);
        ctx->block = go;
    };
    exit_if_zero(a);
    for (u32 i = 0; i < b.path_len; i++) {
        const PathStep &st = b.path[i];
        // Entry 1 of a fill block is at 1 * 8 + 8 = 16, in a children array at 8.
        u32 p = load_word(ctx, a, st.index * 8 + skip, RT_PTR, pos);
        exit_if_zero(p);
        if (st.kind == 2) {
            // Only a conditional carries a tag on this way; the entries of the other two step
            // kinds are instances, whose tag is 0.
            u32 c = binop(ctx, TAC_AND, p, konst(ctx, -4, pos), RT_PTR, pos);
            u32 built = load_word(ctx, c, 24, RT_I64, pos);
            // Has to be tested before the array is read: when the other branch is built, word 16
            // holds that branch's nodes, and the same index could be a different component.
            u32 ne = binop(ctx, TAC_CMP_NE, built, konst(ctx, st.branch, pos), RT_BOOL, pos);
            u32 go = lwr_new_block(ctx);
            lwr_emit_branch(ctx, ne, exit, go, pos);
            ctx->block = go;
            a = load_word(ctx, c, 16, RT_PTR, pos);
            skip = 0;
        } else if (st.kind == 1) {
            a = load_word(ctx, p, st.slot_offset, RT_PTR, pos);
            skip = 8;
        } else {
            a = load_word(ctx, p, 16, RT_PTR, pos);
            skip = 0;
        }
        exit_if_zero(a);
    }
    // After the last step, index picks the bound instance itself.
    u32 t = load_word(ctx, a, b.index * 8 + skip, RT_PTR, pos);
    exit_if_zero(t);
    CompMember m;
    // The value is lowered here once more, with the owner as self, so it reads the members as they
    // are when the update runs.
    if (lwr_comp_field(b.layout, b.name, b.name_len, &m)) emit_prop_update(ctx, t, &m, b.value, pos);
    lwr_emit_jump(ctx, exit, pos);
    ctx->block = exit;
    ret_void(ctx, pos);
    leave(ctx, s);
}

bool has_slot_ref(const AstComponent *c) {
    bool any = false;
    walk(c->view, 0, [&](const AstViewNode *n, u32) {
        any |= n->kind == VIEW_SLOT_REF;
        return true;
    });
    return any;
}

// "$adopt" (nodes, count, new_parent): the nodes a creator put into a slot take the parent of
// the slot reference's place, through conditionals, lists and nested slot references.
void lower_adopt(LowerCtx *ctx, CompLayout *l) {
    i32 f = lwr_find_comp_fn(ctx, l, "$adopt");
    if (f < 0) return;
    SrcPos pos = l->decl->pos;
    Saved s = enter(ctx, f, l);
    // Register 0 is the array of entries here, not an instance. The array may be part of another
    // one: emit_slot_ref passes the address of a single entry.
    u32 nodes = lwr_self_reg(ctx, pos);
    u32 count = param(ctx, 1, RT_I64, pos);
    u32 parent = param(ctx, 2, RT_PTR, pos);
    loop(ctx, count, pos, [&](u32 i, u32 step) {
        u32 at = binop(ctx, TAC_MUL, i, konst(ctx, 8, pos), RT_I64, pos);
        u32 p = load_word(ctx, binop(ctx, TAC_ADD, nodes, at, RT_PTR, pos), 0, RT_PTR, pos);
        u32 some = lwr_new_block(ctx);
        lwr_emit_branch(ctx, p, some, step, pos);
        ctx->block = some;
        u32 kind = binop(ctx, TAC_AND, p, konst(ctx, 3, pos), RT_I64, pos);
        u32 node = binop(ctx, TAC_AND, p, konst(ctx, -4, pos), RT_PTR, pos);
        u32 blocks[4], tests[3];
        for (u32 &b : blocks) b = lwr_new_block(ctx);
        for (u32 &t : tests) t = lwr_new_block(ctx);
        lwr_emit_jump(ctx, tests[0], pos);
        for (u32 k = 0; k < 3; k++) {
            ctx->block = tests[k];
            u32 is = binop(ctx, TAC_CMP_EQ, kind, konst(ctx, k, pos), RT_BOOL, pos);
            lwr_emit_branch(ctx, is, blocks[k], k < 2 ? tests[k + 1] : blocks[3], pos);
        }
        ctx->block = blocks[0];
        // Only the instance's own parent changes; its children hang under the instance and stay as
        // they are.
        store_word(ctx, node, 32, parent, pos);
        lwr_emit_jump(ctx, step, pos);
        ctx->block = blocks[1];
        store_word(ctx, node, 48, parent, pos);
        {
            // Nodes in a branch hang under the conditional's parent and not under the conditional,
            // so they have to move along with it. The same holds for the items of a list.
            u32 args[3] = {load_word(ctx, node, 16, RT_PTR, pos), load_word(ctx, node, 32, RT_I64, pos), parent};
            call_args(ctx, f, args, 3, kTacNoReg, pos);
        }
        lwr_emit_jump(ctx, step, pos);
        ctx->block = blocks[2];
        store_word(ctx, node, 32, parent, pos);
        {
            u32 args[3] = {load_word(ctx, node, 8, RT_PTR, pos), load_word(ctx, node, 16, RT_I64, pos), parent};
            call_args(ctx, f, args, 3, kTacNoReg, pos);
        }
        lwr_emit_jump(ctx, step, pos);
        ctx->block = blocks[3];
        // A nested reference leads to the fill in another slot, and the nodes in there move as
        // well. An empty slot word leaves nothing to do.
        u32 fill = load_word(ctx, node, 0, RT_PTR, pos);
        u32 has = lwr_new_block(ctx);
        lwr_emit_branch(ctx, fill, has, step, pos);
        ctx->block = has;
        {
            u32 args[3] = {lwr_emit_ptr_add(ctx, fill, 8, pos), load_word(ctx, fill, 0, RT_I64, pos), parent};
            call_args(ctx, f, args, 3, kTacNoReg, pos);
        }
    });
    ret_void(ctx, pos);
    leave(ctx, s);
}

TacFn *create_fn(LowerCtx *ctx, const char *name, u32 len, u32 params, u32 ret) {
    // Copied because the callers reuse one name buffer for all functions. The copy has no ending
    // zero; the length goes with it.
    char *copy = static_cast<char *>(vesk_arena_alloc(ctx->tac->arena, len, 1));
    if (!copy) return nullptr;
    std::memcpy(copy, name, len);
    TacFn *fn = tac_fn_create(ctx->tac, copy, len, params);
    if (!fn) return nullptr;
    fn->ret = ret;
    // The types fit "$build_cond": owner, record, branch value. A function with other parameters
    // has to set them again, as is done for "$adopt".
    for (u32 i = 0; i < params; i++) tac_fn_set_reg_type(fn, i, i == 2 ? RT_I64 : RT_PTR);
    return fn;
}

}  // namespace

u32 lwr_view_fn_bound(const AstComponent *c) {
    // An upper bound, not the exact number: 2 for "$adopt" and "$release", 2 per node for a
    // conditional's functions, and 1 per prop. An instance with 3 props next to a conditional
    // gives 2 + 5 + 2 = 9, while at most 7 functions are created.
    u32 n = 2;
    walk(c->view, 0, [&](const AstViewNode *v, u32) {
        n += 2;
        if (v->kind == VIEW_INSTANCE) n += v->instance.prop_count;
        return true;
    });
    return n;
}

bool lwr_create_view_fns(LowerCtx *ctx, CompLayout *l) {
    // All functions are created here, before any body is lowered, so that the bodies can look each
    // other up by name in whatever order they are emitted. False means that a function or the
    // record could not be created.
    const AstComponent *c = l->decl;
    if (!c->view) return true;
    const AstViewNode *deep = nullptr;
    walk(c->view, 0, [&](const AstViewNode *n, u32 depth) {
        // Keeps the first node that sits at the last depth and still holds something; what is
        // below it would be neither visited nor built.
        if (!deep && depth + 1 >= kViewDepthMax && has_nested(n)) deep = n;
        return true;
    });
    if (deep) lwr_report_once(ctx, c->view, deep->pos, "a view nests deeper than 64 levels");
    u32 conds = 0, lists = 0, props = 0;
    char buf[256];
    bool ok = true;
    walk(c->view, 0, [&](const AstViewNode *n, u32) {
        if (n->kind == VIEW_IF) {
            // The number is used up even when the name turns out too long, so later conditionals
            // keep the numbers node_number gives them.
            u32 k = conds++;
            if (u32 len = view_fn_name(l, "eval_cond", k, buf)) ok &= create_fn(ctx, buf, len, 1, RT_I64) != nullptr;
            if (u32 len = view_fn_name(l, "build_cond", k, buf)) ok &= create_fn(ctx, buf, len, 3, RT_VOID) != nullptr;
        } else if (n->kind == VIEW_FOR) {
            u32 k = lists++;
            if (u32 len = view_fn_name(l, "eval_list", k, buf)) {
                TacFn *fn = create_fn(ctx, buf, len, 2, RT_I64);
                ok &= fn != nullptr;
            }
        } else if (n->kind == VIEW_INSTANCE) {
            props += n->instance.prop_count;
        }
        return true;
    });
    // Needed only if the view itself places a slot; emit_slot_ref goes without the call when the
    // function does not exist.
    if (c->slot_count && has_slot_ref(c)) {
        int len = std::snprintf(buf, sizeof buf, "%.*s$adopt", int(l->name_len), l->name);
        TacFn *fn = len > 0 && len < 256 ? create_fn(ctx, buf, u32(len), 3, RT_VOID) : nullptr;
        ok &= fn != nullptr;
        if (fn) {
            // create_fn typed these two the other way round: here the count is second and the
            // parent third.
            tac_fn_set_reg_type(fn, 1, RT_I64);
            tac_fn_set_reg_type(fn, 2, RT_PTR);
        }
    }
    {
        int len = std::snprintf(buf, sizeof buf, "%.*s$release", int(l->name_len), l->name);
        if (len > 0 && len < 256) ok &= create_fn(ctx, buf, u32(len), 1, RT_VOID) != nullptr;
    }
    ViewRecord *r = vesk_arena_new<ViewRecord>(ctx->tac->arena);
    if (!r) return false;
    *r = ViewRecord{};
    r->binding_cap = props;
    r->bindings = props ? vesk_arena_new_array<ViewBinding>(ctx->tac->arena, props) : nullptr;
    r->cond_cap = conds;
    r->conds = conds ? vesk_arena_new_array<CondDep>(ctx->tac->arena, conds) : nullptr;
    // A null array is an error only when it should hold something; a view without props or
    // conditionals needs none.
    if ((props && !r->bindings) || (conds && !r->conds)) return false;
    l->view_record = r;
    // The update functions: one per binding that may be recorded, named in recording order.
    for (u32 k = 0; k < props; k++) {
        int len = std::snprintf(buf, sizeof buf, "%.*s$update_prop_%u", int(l->name_len), l->name, k);
        if (len > 0 && len < 256) ok &= create_fn(ctx, buf, u32(len), 1, RT_VOID) != nullptr;
    }
    return ok;
}

void lwr_lower_view_fns(LowerCtx *ctx, CompLayout *l) {
    const AstComponent *c = l->decl;
    if (!c->view) return;
    // Fills in the bodies of the functions made by lwr_create_view_fns, except the update
    // functions, which have to wait until "$init_view" has recorded the bindings.
    lower_adopt(ctx, l);
    lower_release(ctx, l);
    u32 conds = 0, lists = 0;
    // Each walk counts the nodes of its kind in the same order as creation did, which ties every
    // body to its function.
    walk(c->view, 0, [&](const AstViewNode *n, u32) {
        if (n->kind == VIEW_IF) lower_eval_cond(ctx, l, n, conds++);
        return true;
    });
    walk(c->view, 0, [&](const AstViewNode *n, u32) {
        if (n->kind == VIEW_FOR) lower_eval_list(ctx, l, n, lists++);
        return true;
    });
    // The conditionals are walked a second time, so their numbers start again at 0.
    conds = 0;
    walk(c->view, 0, [&](const AstViewNode *n, u32) {
        if (n->kind == VIEW_IF) lower_build_cond(ctx, l, n, conds++);
        return true;
    });
}

void lwr_emit_init_view_body(LowerCtx *ctx, CompLayout *l, u32 inst, SrcPos pos) {
    const AstComponent *c = l->decl;
    u32 n = count_list(c->view);
    // The count is written even for a view without entries; the array is allocated only when there
    // are some.
    store_word(ctx, inst, 24, konst(ctx, n, pos), pos);
    if (!n) return;
    u32 a = heap_alloc_const(ctx, n * 8, pos);
    store_word(ctx, inst, 16, a, pos);
    ViewRecord *r = record_of(l);
    ViewEmit v{};
    v.ctx = ctx;
    v.self = inst;
    // Nodes at the top of the view hang under the instance itself, so self and parent are the same
    // here.
    v.parent = inst;
    v.owner = l;
    v.record = r;
    emit_nodes(&v, c->view, a);
    if (!r) return;
    char buf[256];
    // Can only follow emit_nodes, which records the bindings. Binding k takes function k, so a
    // function's number is the order of recording.
    for (u32 k = 0; k < r->binding_count; k++) {
        int len = std::snprintf(buf, sizeof buf, "%.*s$update_prop_%u", int(l->name_len), l->name, k);
        r->bindings[k].update_fn = len > 0 && len < 256 ? lwr_find_fn(ctx, buf, u32(len)) : -1;
    }
    u32 block = ctx->block;
    // These bodies are emitted in the middle of "$init_view"; enter() and leave() switch to each
    // function and back.
    for (u32 k = 0; k < r->binding_count; k++) lower_update_prop(ctx, l, r->bindings[k]);
    // Update functions no binding took return at once.
    for (u32 k = r->binding_count; k < r->binding_cap; k++) {
        int len = std::snprintf(buf, sizeof buf, "%.*s$update_prop_%u", int(l->name_len), l->name, k);
        i32 f = len > 0 && len < 256 ? lwr_find_fn(ctx, buf, u32(len)) : -1;
        if (f < 0) continue;
        Saved s = enter(ctx, f, l);
        ret_void(ctx, pos);
        leave(ctx, s);
    }
    ctx->block = block;
}

u32 lwr_emit_view_deps(LowerCtx *ctx, CompLayout *l, SrcPos pos) {
    ViewRecord *r = record_of(l);
    // Nothing to list, so there is no table and the caller gets kTacNoReg.
    if (!r || (!r->binding_count && !r->cond_count)) return kTacNoReg;
    const AstComponent *c = l->decl;
    u32 V = c->var_count;
    // Words: V, per var its count and entries, A and its entries, B and its entries.
    u32 words = 1;
    // This count must match the writing below word for word, as it sets the size of the global.
    // With two vars, a binding on var 0, a conditional on var 1 and a binding on a global only: 1
    // + 2 + 2 for the vars, 1 for an empty A and 3 for B, which is 9 words or 72 bytes.
    for (u32 v = 0; v < V; v++) {
        words++;
        // Bindings stop before 63 because that bit does not stand for a single var; they are
        // listed through A instead. The limits also keep the shifts within the 64-bit mask.
        for (u32 k = 0; k < r->binding_count && v < 63; k++) words += (r->bindings[k].mask >> v & 1) && r->bindings[k].update_fn >= 0;
        for (u32 k = 0; k < r->cond_count && v < 64; k++) words += r->conds[k].mask >> v & 1;
    }
    // The counts in front of A and B, present even when the lists are empty.
    words += 2;
    for (u32 k = 0; k < r->binding_count; k++)
        if (r->bindings[k].update_fn >= 0) words += 1 + (r->bindings[k].mask >> 63 & 1);
    char buf[256];
    int len = std::snprintf(buf, sizeof buf, "%.*s$deps", int(l->name_len), l->name);
    if (len <= 0 || len >= 256) return kTacNoReg;
    char *name = static_cast<char *>(vesk_arena_alloc(ctx->tac->arena, u32(len), 1));
    if (!name) return kTacNoReg;
    std::memcpy(name, buf, u32(len));
    u32 g = tac_module_add_global(ctx->tac, name, u32(len), RT_PTR);
    if (g == kTacNoIndex) return kTacNoReg;
    // Only the size is set here. The words are written by the stores emitted below, because the
    // function addresses are taken by instructions.
    ctx->tac->globals[g].data_size = words * 8;
    ctx->tac->globals[g].data_align = 8;
    u32 t = lwr_alloc_reg_typed(ctx, RT_PTR);
    lwr_emit(ctx, tac_ins(TAC_GLOBAL_ADDR, t, tac_imm(g), tac_none(), 0), pos);
    u32 at = 0;
    // Writes one word and moves on; at is the byte offset of the next word in the table.
    auto word = [&](u32 value) {
        store_word(ctx, t, at, value, pos);
        at += 8;
    };
    auto fn_word = [&](i32 f) {
        if (f < 0) {
            // Leaves the word unwritten but still moves past it, so the words after it keep their
            // places.
            at += 8;
            return;
        }
        u32 r2 = lwr_alloc_reg_typed(ctx, RT_FN_PTR);
        lwr_emit(ctx, tac_ins(TAC_FN_ADDR, r2, tac_imm(f), tac_none(), 0), pos);
        word(r2);
    };
    word(konst(ctx, V, pos));
    for (u32 v = 0; v < V; v++) {
        // The count goes in front of its entries, so it is worked out with the same tests before
        // they are written.
        u32 n = 0;
        for (u32 k = 0; k < r->binding_count && v < 63; k++) n += (r->bindings[k].mask >> v & 1) && r->bindings[k].update_fn >= 0;
        for (u32 k = 0; k < r->cond_count && v < 64; k++) n += r->conds[k].mask >> v & 1;
        word(konst(ctx, n, pos));
        for (u32 k = 0; k < r->binding_count && v < 63; k++)
            if ((r->bindings[k].mask >> v & 1) && r->bindings[k].update_fn >= 0) fn_word(r->bindings[k].update_fn);
        for (u32 k = 0; k < r->cond_count && v < 64; k++)
            if (r->conds[k].mask >> v & 1) fn_word(r->conds[k].fn);
    }
    // A holds the bindings with bit 63, those reading members the var lists cannot name. B holds
    // all bindings that have an update function, so one that reads only a global appears there and
    // nowhere else.
    u32 a = 0, b = 0;
    for (u32 k = 0; k < r->binding_count; k++)
        if (r->bindings[k].update_fn >= 0) a += r->bindings[k].mask >> 63 & 1, b++;
    word(konst(ctx, a, pos));
    for (u32 k = 0; k < r->binding_count; k++)
        if (r->bindings[k].update_fn >= 0 && (r->bindings[k].mask >> 63 & 1)) fn_word(r->bindings[k].update_fn);
    word(konst(ctx, b, pos));
    for (u32 k = 0; k < r->binding_count; k++)
        if (r->bindings[k].update_fn >= 0) fn_word(r->bindings[k].update_fn);
    return t;
}
