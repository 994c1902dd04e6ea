// Type layouts: C layout of structs, the union and tagged-union rules, the fixpoint that
// settles nested sizes, and the size and alignment of AST types.
#include "lower/layout.h"

#include <cstdio>
#include <cstring>

#include "lower/kinds.h"
#include "lower/lookup.h"
#include "lower/services.h"
#include "lower/vec.h"

void vesk_layout_init(VeskLayout *l, u8 packed) {
    l->size = 0;
    l->align = 1;
    l->packed = packed;
}

// Rounded up to a multiple of a, held at kVeskSizeOver once past it.
static u64 round_up(u64 v, u64 a) {
    if (a <= 1) return v;
    return v >= kVeskSizeOver ? kVeskSizeOver : vesk_size_mul(vesk_size_add(v, a - 1) / a, a);
}

u64 vesk_layout_field(VeskLayout *l, u64 size, u32 align) {
    u32 eff = (l->packed || align == 0) ? 1 : align;
    if (eff > l->align) l->align = eff;
    u64 off = round_up(l->size, eff);
    l->size = vesk_size_add(off, size);
    return off;
}

u64 vesk_layout_finish(VeskLayout *l, u32 min_align, u32 *out_align) {
    u32 a = l->align > min_align ? l->align : min_align;
    if (out_align) *out_align = a;
    return round_up(l->size, a);
}

// One table for every kind: the sizes are vesk_type_size's, so a field, a register slot and a
// frame agree. A zero-sized void field does not raise the alignment; a vector is 16-aligned.
u32 lwr_rtype_layout_size(u32 kind) { return vesk_type_size(kind); }

u32 lwr_rtype_layout_align(u32 kind) {
    switch (kind) {
    case RT_VOID:
    case RT_BOOL:
    case RT_I8:
    case RT_U8: return 1;
    case RT_I16:
    case RT_U16: return 2;
    case RT_I32:
    case RT_U32:
    case RT_F32: return 4;
    case RT_VEC: return 16;
    default: return 8;
    }
}

bool vesk_vec_type_by_name(const char *name, u32 len) {
    u32 lane;
    return vesk_vec_type_by_name(name, len, &lane);
}

// Size and alignment of an array field's elements by the recorded element rtype.
static void array_elem_layout(const StructLayout *row, u32 f, const StructLayout *table, u32 count, u64 *size, u32 *align) {
    u32 e = row->field_array_elem ? row->field_array_elem[f] : 0;
    i32 si = row->field_struct_idx ? row->field_struct_idx[f] : -1;
    if ((e == RT_STRUCT || e == RT_TAGGED || e == RT_VEC) && table && si >= 0 && u32(si) < count) {
        *size = table[si].size;
        *align = table[si].align ? table[si].align : 8;
        return;
    }
    if (e == RT_VOID || e == RT_STRUCT || e == RT_TAGGED) {
        *size = 8;
        *align = 8;
        return;
    }
    *size = lwr_rtype_layout_size(e);
    *align = lwr_rtype_layout_align(e);
}

static u64 layout_row(LowerCtx *ctx, StructLayout *row, const StructLayout *table, u32 count) {
    VeskLayout l;
    vesk_layout_init(&l, row->packed);
    for (u32 f = 0; f < row->field_count; f++) {
        u32 r = row->field_rtypes[f];
        u64 size = lwr_rtype_layout_size(r);
        u32 align = lwr_rtype_layout_align(r);
        i32 ti = row->field_tagged_idx ? row->field_tagged_idx[f] : -1;
        i32 si = row->field_struct_idx ? row->field_struct_idx[f] : -1;
        bool refined = false;
        if (ctx) {
            if (ti >= 0 && u32(ti) < ctx->tagged_count) {
                size = lwr_tagged_byte_size(ctx, ti);
                align = ctx->taggeds[ti].align ? ctx->taggeds[ti].align : 8;
                refined = true;
            } else if (r == RT_ARRAY && row->field_types) {
                VKind k;
                lwr_struct_field_vkind(&k, ctx, i32(row - ctx->structs), f);
                u64 s;
                u32 a;
                if (lwr_vkind_is_wide_array(&k) && lwr_type_layout(ctx, row->field_types[f], &s, &a)) {
                    size = s;
                    align = a ? a : 8;
                    refined = true;
                }
            } else if (r == RT_OPTIONAL && row->field_types) {
                VKind k;
                lwr_vkind_of_type(&k, ctx, row->field_types[f]);
                size = lwr_vkind_size(ctx, &k);
                align = 8;
                refined = true;
            }
        }
        if (!refined) {
            if ((r == RT_STRUCT || r == RT_TAGGED || r == RT_VEC) && table && si >= 0 && u32(si) < count) {
                size = table[si].size;
                align = table[si].align ? table[si].align : 8;
            } else if (r == RT_STRUCT || r == RT_TAGGED) {
                size = 8;
                align = 8;
            } else if (r == RT_ARRAY) {
                u32 n = row->field_array_counts ? row->field_array_counts[f] : 0;
                u64 es;
                u32 ea;
                array_elem_layout(row, f, table, count, &es, &ea);
                if (n > 0) {
                    size = vesk_size_mul(es, n);
                    align = ea;
                } else {
                    size = 8;
                    align = 8;
                }
            }
        }
        row->field_offsets[f] = vesk_layout_field(&l, size, align);
    }
    row->size = vesk_layout_finish(&l, row->decl_align, &row->align);
    return row->size;
}

u64 lwr_compute_struct_layout(StructLayout *row) { return layout_row(nullptr, row, nullptr, 0); }

u64 lwr_compute_struct_layout_with_ctx(StructLayout *row, const StructLayout *table, u32 count) {
    return layout_row(nullptr, row, table, count);
}

u64 lwr_compute_struct_layout_ctx(LowerCtx *ctx, StructLayout *row) { return layout_row(ctx, row, ctx->structs, ctx->struct_count); }

// Union: every member at 0; the largest member rounded to the largest alignment.
static bool layout_union(LowerCtx *ctx, StructLayout *row) {
    u64 size = 0;
    u32 align = 1;
    const AstUnion *u = row->union_decl;
    for (u32 f = 0; f < row->field_count; f++) {
        u64 s = 8;
        u32 a = 8;
        const TypeRef *t = u && f < u->field_count ? u->fields[f].type : nullptr;
        if (t) {
            const TypeRef *rt = lwr_resolve_alias(ctx, t);
            if (rt && rt->kind == TYPE_NAMED && row->field_struct_idx)
                row->field_struct_idx[f] = lwr_find_struct(ctx, rt->named.name, rt->named.name_len);
            if (!lwr_type_layout(ctx, t, &s, &a)) s = a = 8;
        }
        if (a == 0) a = 1;
        row->field_offsets[f] = 0;
        if (s > size) size = s;
        if (a > align) align = a;
    }
    u64 total = size ? round_up(size, align) : align;
    bool changed = total != row->size || align != row->align;
    row->size = total;
    row->align = align;
    return changed;
}

// Tagged union: the tag word at 0; each variant's payload fields from 8, each at an offset
// aligned to its own alignment and at least 8, the next one after its size rounded up to 8.
// The alignment is the largest payload alignment (at least 8), and the stored size is the
// largest end rounded up to it.
static bool layout_tagged(LowerCtx *ctx, TaggedLayout *t) {
    Arena *arena = ctx->tac->arena;
    if (!t->payload_offsets && t->variant_count) {
        t->payload_offsets = vesk_arena_new_array<u64 *>(arena, t->variant_count);
        if (!t->payload_offsets) return false;
    }
    u64 end = 8;
    u32 align = 8;
    for (u32 v = 0; v < t->variant_count; v++) {
        const AstTaggedVariant &var = t->variants[v];
        if (!var.field_count || !var.fields) continue;
        if (!t->payload_offsets[v]) {
            t->payload_offsets[v] = vesk_arena_new_array<u64>(arena, var.field_count);
            if (!t->payload_offsets[v]) return false;
        }
        u64 off = 8;
        for (u32 f = 0; f < var.field_count; f++) {
            VKind k;
            lwr_vkind_of_type(&k, ctx, var.fields[f].type);
            u64 size = lwr_vkind_size(ctx, &k), s2;
            u32 a = 8, a2;
            if (lwr_type_layout(ctx, var.fields[f].type, &s2, &a2) && a2 > a) a = a2;
            if (a > align) align = a;
            off = round_up(off, a);
            t->payload_offsets[v][f] = off;
            off = vesk_size_add(off, round_up(size, 8));
        }
        if (off > end) end = off;
    }
    u64 size = round_up(end, align);
    bool changed = size != t->size || align != t->align;
    t->size = size;
    t->align = align;
    t->max_payload_words = (size - 8) / 8;
    return changed;
}

// The struct rows with every row a field names by value before the row itself, so that a
// chain of nested structs settles in one pass whatever order it was declared in; a cycle is
// cut where it closes and left to the passes. Null when the arena fails: declaration order.
static const u32 *struct_order(LowerCtx *ctx) {
    u32 n = ctx->struct_count;
    if (!n) return nullptr;
    Arena *arena = ctx->tac->arena;
    u32 *order = vesk_arena_new_array<u32>(arena, n);
    u32 *stack = vesk_arena_new_array<u32>(arena, n);
    u32 *next_field = vesk_arena_new_array<u32>(arena, n);
    u8 *state = vesk_arena_new_array<u8>(arena, n);  // 0 unseen, 1 on the stack, 2 placed
    if (!order || !stack || !next_field || !state) return nullptr;
    u32 placed = 0;
    for (u32 root = 0; root < n; root++) {
        if (state[root]) continue;
        u32 sp = 0;
        stack[sp++] = root;
        state[root] = 1;
        next_field[root] = 0;
        while (sp) {
            u32 i = stack[sp - 1];
            const StructLayout &s = ctx->structs[i];
            if (s.field_struct_idx && next_field[i] < s.field_count) {
                i32 d = s.field_struct_idx[next_field[i]++];
                if (d >= 0 && u32(d) < n && !state[d]) {
                    state[d] = 1;
                    next_field[d] = 0;
                    stack[sp++] = u32(d);
                }
                continue;
            }
            state[i] = 2;
            order[placed++] = i;
            sp--;
        }
    }
    return order;
}

u32 lwr_compute_type_layouts(LowerCtx *ctx) {
    for (u32 i = 0; i < ctx->struct_count; i++) {
        StructLayout &s = ctx->structs[i];
        if (!s.field_types || !s.field_tagged_idx) continue;
        for (u32 f = 0; f < s.field_count; f++) {
            s.field_tagged_idx[f] = -1;
            u32 r = s.field_rtypes[f];
            if ((r != RT_STRUCT && r != RT_TAGGED && r != RT_VEC) || s.field_struct_idx[f] >= 0) continue;
            const TypeRef *t = lwr_resolve_alias(ctx, s.field_types[f]);
            if (t && t->kind == TYPE_NAMED) s.field_tagged_idx[f] = lwr_find_tagged_type(ctx, t->named.name, t->named.name_len);
        }
    }
    const u32 *order = struct_order(ctx);
    u32 passes = ctx->struct_count + ctx->tagged_count + 2;
    bool changed = true;
    for (u32 p = 0; p < passes && changed; p++) {
        changed = false;
        for (u32 i = 0; i < ctx->tagged_count; i++) changed |= layout_tagged(ctx, &ctx->taggeds[i]);
        for (u32 k = 0; k < ctx->struct_count; k++) {
            StructLayout &s = ctx->structs[order ? order[k] : k];
            if (s.union_decl) {
                changed |= layout_union(ctx, &s);
            } else if (s.field_types) {
                u64 before = s.size;
                u32 before_align = s.align;
                lwr_compute_struct_layout_ctx(ctx, &s);
                changed |= s.size != before || s.align != before_align;
            }
        }
    }
    if (changed) {
        // Sizes still grow after every pass: some row holds itself by value. Every row of the
        // cycle keeps growing in one more pass, taken in the passes' order; each is reported
        // once, in declaration order. (An arena that fails has said so.)
        u8 *grew = vesk_arena_new_array<u8>(ctx->tac->arena, ctx->struct_count);
        for (u32 k = 0; grew && k < ctx->struct_count; k++) {
            u32 i = order ? order[k] : k;
            StructLayout &s = ctx->structs[i];
            u64 before = s.size;
            if (s.union_decl) layout_union(ctx, &s);
            else if (s.field_types) lwr_compute_struct_layout_ctx(ctx, &s);
            grew[i] = s.size != before;
        }
        for (u32 i = 0; grew && i < ctx->struct_count; i++) {
            StructLayout &s = ctx->structs[i];
            if (!grew[i] || s.self_reported || s.alias >= 0) continue;
            s.self_reported = 1;
            char msg[300];
            std::snprintf(msg, sizeof msg, "'%.*s' holds itself by value, so it has no size", int(s.name_len > 200 ? 200 : s.name_len), s.name);
            const AstStruct *decl = s.union_decl ? nullptr : static_cast<const AstStruct *>(s.decl);
            lwr_error(ctx, s.union_decl ? s.union_decl->pos : decl ? decl->pos : SrcPos{}, msg);
        }
    }
    // A type no target could hold is refused where it is declared, once (aliases share it).
    char what[300];
    for (u32 i = 0; i < ctx->struct_count; i++) {
        const StructLayout &s = ctx->structs[i];
        if (s.size <= kVeskSizeMax || s.alias >= 0 || s.self_reported) continue;
        const AstStruct *decl = s.union_decl ? nullptr : static_cast<const AstStruct *>(s.decl);
        std::snprintf(what, sizeof what, "%s '%.*s'", s.union_decl ? "the union" : "the struct", int(s.name_len > 200 ? 200 : s.name_len), s.name);
        lwr_size_error(ctx, s.union_decl ? s.union_decl->pos : decl ? decl->pos : SrcPos{}, what);
    }
    for (u32 i = 0; i < ctx->tagged_count; i++) {
        const TaggedLayout &t = ctx->taggeds[i];
        if (t.size <= kVeskSizeMax || t.alias >= 0) continue;
        std::snprintf(what, sizeof what, "the tagged union '%.*s'", int(t.name_len > 200 ? 200 : t.name_len), t.name);
        lwr_size_error(ctx, t.decl ? t.decl->pos : SrcPos{}, what);
    }
    return ctx->struct_count;
}

i64 lwr_array_type_count(LowerCtx *ctx, const TypeRef *t) {
    if (!t || t->kind != TYPE_ARRAY || !t->array.size) return 0;
    const AstExpr *n = t->array.size;
    if (n->kind == EXPR_INT) return n->int_lit.value;
    if (n->kind == EXPR_IDENT)
        for (const AstConst *c = ctx->ast ? ctx->ast->consts : nullptr; c; c = c->next)
            if (c->name_len == n->ident.name_len && std::memcmp(c->name, n->ident.name, c->name_len) == 0 && c->init &&
                c->init->kind == EXPR_INT)
                return c->init->int_lit.value;
    return 0;
}

static bool prim_layout(u32 prim, u64 *size, u32 *align) {
    switch (prim) {
    case TOK_KW_I8:
    case TOK_KW_U8:
    case TOK_KW_BOOL: *size = *align = 1; return true;
    case TOK_KW_I16:
    case TOK_KW_U16: *size = *align = 2; return true;
    case TOK_KW_I32:
    case TOK_KW_U32:
    case TOK_KW_F32: *size = *align = 4; return true;
    case TOK_KW_VOID:
        *size = 0;
        *align = 1;
        return true;
    case TOK_KW_STRING:
        *size = 24;
        *align = 8;
        return true;
    default: *size = *align = 8; return true;
    }
}

// Types nest as deep as the parser allows; arrays of arrays and optionals are walked here
// with a counted depth so a hostile chain ends with "no layout" rather than a deep stack.
static bool type_layout(LowerCtx *ctx, const TypeRef *type, u64 *size, u32 *align, u32 depth) {
    const TypeRef *t = lwr_resolve_alias(ctx, type);
    if (!t || depth > 256) return false;
    switch (t->kind) {
    case TYPE_PRIM: return prim_layout(t->prim.prim, size, align);
    case TYPE_PTR:
    case TYPE_FNPTR:
    case TYPE_COMPONENT_TYPE:
    case TYPE_EVENT_TYPE: *size = *align = 8; return true;
    case TYPE_SLICE:
    case TYPE_FALLIBLE:
        *size = 16;
        *align = 8;
        return true;
    case TYPE_ARRAY: {
        i64 n = lwr_array_type_count(ctx, t);
        u64 es;
        u32 ea;
        if (n <= 0 || !type_layout(ctx, t->array.elem, &es, &ea, depth + 1)) return false;
        *size = vesk_size_mul(es, u64(n));
        *align = ea;
        return true;
    }
    case TYPE_OPTIONAL: {
        const TypeRef *in = t->optional.inner;
        *align = 8;
        if (in && (in->kind == TYPE_PTR || in->kind == TYPE_COMPONENT_TYPE)) {
            *size = 8;
            return true;
        }
        u64 ps;
        u32 pa;
        if (!type_layout(ctx, in, &ps, &pa, depth + 1)) return false;
        *size = vesk_size_add(round_up(ps, 8), 8);
        return true;
    }
    case TYPE_NAMED: {
        const char *n = t->named.name;
        u32 len = t->named.name_len;
        i32 e = lwr_find_enum(ctx, n, len);
        if (e >= 0) {
            u32 k = ctx->enums[e].backing;
            *size = lwr_rtype_layout_size(k);
            *align = lwr_rtype_layout_align(k);
            return true;
        }
        i32 s = lwr_find_struct(ctx, n, len);
        if (s >= 0) {
            *size = ctx->structs[s].size;
            *align = ctx->structs[s].align ? ctx->structs[s].align : 8;
            return true;
        }
        i32 tg = lwr_find_tagged_type(ctx, n, len);
        if (tg >= 0) {
            *size = lwr_tagged_byte_size(ctx, tg);
            *align = ctx->taggeds[tg].align ? ctx->taggeds[tg].align : 8;
            return true;
        }
        for (const AstComponent *c = ctx->ast ? ctx->ast->components : nullptr; c; c = c->next)
            if (c->name_len == len && std::memcmp(c->name, n, len) == 0) {
                *size = *align = 8;
                return true;
            }
        if (vesk_vec_type_by_name(n, len)) {
            *size = *align = 16;
            return true;
        }
        return false;
    }
    default: return false;
    }
}

void lwr_size_error(LowerCtx *ctx, SrcPos pos, const char *what) {
    char msg[400];
    std::snprintf(msg, sizeof msg, "%.300s takes more than 128 TiB, more than any target can hold", what);
    lwr_error(ctx, pos, msg);
}

bool lwr_type_layout(LowerCtx *ctx, const TypeRef *type, u64 *size, u32 *align) { return type_layout(ctx, type, size, align, 0); }

bool lwr_type_expr_layout(LowerCtx *ctx, const AstExpr *e, u64 *size, u32 *align) {
    if (!e) return false;
    TypeRef tmp{};
    tmp.pos = e->pos;
    char joined[256];
    if (e->kind == EXPR_FIELD && e->field.object && e->field.object->kind == EXPR_IDENT) {
        const AstExpr *m = e->field.object;
        u32 n = m->ident.name_len + 1 + e->field.name_len;
        if (n > 255) return false;
        std::memcpy(joined, m->ident.name, m->ident.name_len);
        joined[m->ident.name_len] = '.';
        std::memcpy(joined + m->ident.name_len + 1, e->field.name, e->field.name_len);
        tmp.kind = TYPE_NAMED;
        tmp.named.name = joined;
        tmp.named.name_len = n;
        return lwr_type_layout(ctx, &tmp, size, align);
    }
    if (e->kind == EXPR_TYPE_EXPR) return lwr_type_layout(ctx, e->type_expr.type, size, align);
    if (e->kind != EXPR_IDENT) return false;
    static const struct {
        const char *name;
        u32 prim;
    } prims[] = {{"i8", TOK_KW_I8},   {"i16", TOK_KW_I16}, {"i32", TOK_KW_I32},       {"i64", TOK_KW_I64},
                 {"u8", TOK_KW_U8},   {"u16", TOK_KW_U16}, {"u32", TOK_KW_U32},       {"u64", TOK_KW_U64},
                 {"f32", TOK_KW_F32}, {"f64", TOK_KW_F64}, {"bool", TOK_KW_BOOL},     {"string", TOK_KW_STRING},
                 {"color", TOK_KW_COLOR}, {"void", TOK_KW_VOID}};
    for (const auto &p : prims)
        if (std::strlen(p.name) == e->ident.name_len && std::memcmp(p.name, e->ident.name, e->ident.name_len) == 0)
            return prim_layout(p.prim, size, align);
    tmp.kind = TYPE_NAMED;
    tmp.named.name = e->ident.name;
    tmp.named.name_len = e->ident.name_len;
    return lwr_type_layout(ctx, &tmp, size, align);
}
