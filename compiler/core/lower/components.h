// Component instances: the layout of an instance, member lookups, reads and stores, the code
// that creates an instance (allocation, dispatch-table word, initialisation calls, event
// handlers), component literals, method calls and fired events.
//
// An instance is one zero-filled heap block: a 40-byte header {vtable, dirty mask, children,
// child count, parent}, then the leading vars compile-time code added, the slots (8 bytes each),
// the event handlers (16 bytes: function, context), the props (a slice prop keeps the
// fingerprint of its contents in 8 more bytes), the remaining vars and the states (8 bytes).
#pragma once

#include "lower/lower.h"

inline constexpr u32 kCompHeaderSize = 40;
// The most bytes one instance may take: member offsets are held in 32 bits.
inline constexpr u64 kCompInstanceMax = 0x7FFFFFFF;
inline constexpr u32 kCompDispatchSlots = 32;

struct CompLayout {
    const char *name;
    u32 name_len;
    const AstComponent *decl;
    i32 *offsets;       // per member: vars, props, states, events, slots
    VKind *kinds;       // per var, prop and state
    AstFn *setters;     // per var: a generated "set_" declaration, all zero where none
    i32 member_count;
    u32 size;
    i32 props_end;
    i32 events_end;
    i32 vars_end;
    i32 slots_end;
    i32 leading_end;
    i32 dispatch_slots[kCompDispatchSlots];  // dispatch-table position per declaration, -1 none
    i32 dispatch_count;
    void *view_record;  // what the view's generation keeps for "$vtable", or null
    u8 *owned_vars;     // per var: it owns the instance it holds (instance_owners.h); null none
};

// The answer of a member lookup.
struct CompMember {
    i32 offset;
    VKind kind;
    const TypeRef *type;  // declared type; null for a state
    i32 var_index;        // -1 when not a var
    i32 prop_index;       // -1 when not a prop
};

u32 lwr_compute_component_layout(LowerCtx *ctx, CompLayout *layout, Arena *arena);
u64 lwr_comp_slot_size(LowerCtx *ctx, const VKind *k);
void lwr_comp_decl_kind(VKind *out, LowerCtx *ctx, const TypeRef *type);
bool lwr_comp_field(const CompLayout *layout, const char *name, u32 len, CompMember *out);
i32 lwr_comp_field_offset(const CompLayout *layout, const char *name, u32 len);
u64 lwr_comp_prop_bit(const CompLayout *layout, const char *name, u32 len);
bool lwr_comp_has_prop_defaults(const AstComponent *c);
i32 lwr_comp_var_index(const CompLayout *layout, const char *name, u32 len);
i32 lwr_comp_event_handler_offset(const CompLayout *layout, const char *name, u32 len);
i32 lwr_comp_slot_offset(const CompLayout *layout, const char *name, u32 len);
bool lwr_comp_has_managed_fields(LowerCtx *ctx, const CompLayout *layout);
i32 lwr_find_comp_fn(LowerCtx *ctx, const CompLayout *layout, const char *suffix);
// The function named by the component, two underscores and the name, or -1.
i32 lwr_find_comp_method(LowerCtx *ctx, const CompLayout *layout, const char *name, u32 len);
i32 lwr_find_comp_layout(LowerCtx *ctx, const char *name, u32 len);
// The layout of a component a type names, directly or through one pointer.
CompLayout *lwr_type_comp_layout(LowerCtx *ctx, const TypeRef *type);
i32 lwr_type_comp_idx(LowerCtx *ctx, const TypeRef *type);

CompLayout *lwr_expr_comp_layout(LowerCtx *ctx, const AstExpr *e);
bool lwr_expr_comp_field(LowerCtx *ctx, const AstExpr *e, CompMember *out);
u32 lwr_emit_comp_inst(LowerCtx *ctx, const AstExpr *e, SrcPos pos);
u32 lwr_emit_comp_field_read(LowerCtx *ctx, u32 inst, const CompMember *m, SrcPos pos);
u32 lwr_comp_field_want(const CompMember *m);
void lwr_emit_comp_field_store_reg(LowerCtx *ctx, u32 inst, const CompMember *m, u32 value, bool owned, bool assign, SrcPos pos);
// Lowers the value before the instance (given, or lowered from the instance expression).
u32 lwr_emit_comp_field_store(LowerCtx *ctx, u32 inst, const AstExpr *inst_expr, const CompMember *m, const AstExpr *value,
                              bool assign, SrcPos pos);
void lwr_emit_comp_drop_fields(LowerCtx *ctx, u32 inst, const CompLayout *layout, SrcPos pos);
// Sets the dirty bit of a member: its var index below 63, else bit 63.
void lwr_emit_mark_dirty(LowerCtx *ctx, u32 inst, i32 var_index, SrcPos pos);
u32 lwr_self_reg(LowerCtx *ctx, SrcPos pos);

// Instance creation, in the current block.
u32 lwr_emit_comp_alloc(LowerCtx *ctx, const CompLayout *layout, SrcPos pos);
void lwr_emit_vtable_inline(LowerCtx *ctx, u32 inst, const CompLayout *layout, SrcPos pos);
void lwr_emit_component_init_calls(LowerCtx *ctx, u32 inst, const CompLayout *layout, bool has_children, u64 given, SrcPos pos);
// Binds a handler to the event; false when the component has no event of that name.
bool lwr_emit_event_bind(LowerCtx *ctx, u32 inst, const CompLayout *layout, const char *event, u32 event_len,
                         const AstExpr *handler, u32 owner_self, SrcPos pos);

// Expression forms; false when the expression is not of the form.
// The component a struct literal makes, or -1: its type name when that is no struct, else,
// for m.T { ... } (read as type m with a first field T without value), the component m.T when
// m is no tagged union and m.T no struct; *skip (when given) is then 1, the fields after it.
i32 lwr_lit_comp_idx(LowerCtx *ctx, const AstExpr *e, u32 *skip);
bool lwr_lower_comp_lit(LowerCtx *ctx, const AstExpr *e, u32 *out);
bool lwr_lower_comp_member_read(LowerCtx *ctx, const AstExpr *e, u32 *out);
bool lwr_lower_comp_call(LowerCtx *ctx, const AstExpr *e, u32 *out);
// The declaration of the component method a call names (inst.m(...), or m(...) in a
// component's own code), or null.
const AstFn *lwr_comp_call_method(LowerCtx *ctx, const AstExpr *e);
// An assignment (plain or compound) whose target is a member.
bool lwr_lower_comp_assign(LowerCtx *ctx, const AstStmt *s);
