// Module tables: globals and their TacGlobals, and the module's functions as TacFns.
#include "lower/module_tables.h"

#include <cstdio>
#include <cstring>

#include "front/arena.h"
#include "front/token.h"
#include "lower/kinds.h"
#include "lower/layout.h"
#include "lower/lookup.h"
#include "lower/services.h"

namespace {

// Fills the two tables the rest of lowering indexes by position: one GlobalEntry with its
// TacGlobal per global, and one TacFn per function. For a global, the resolved type gives the
// runtime type, the struct or element row and the byte size, and a literal initialiser is stored
// directly in the TacGlobal. A global left without has_init is the one that start-up code must
// fill. Entries follow AST order, so other code can walk the AST list and the table together.
bool is_named(const char *a, u32 alen, const char *text) {
    u32 n = u32(std::strlen(text));
    return alen == n && std::memcmp(a, text, n) == 0;
}

// Bytes of one element of a global array: its layout, as indexing reads it, so an optional
// holds its payload after the tag and a tagged union its largest variant (a size taken from
// the kind alone gave a [4]?Pt or a [4]Msg 16 or 8 bytes an element, and stores into the
// last elements wrote over the globals after the array).
u64 global_elem_size(LowerCtx *ctx, const TypeRef *elem, u32 rtype, GlobalEntry *g) {
    const TypeRef *t = lwr_resolve_alias(ctx, elem);
    if (t && t->kind == TYPE_NAMED) {
        // The struct row is recorded on the entry as a side effect, so this call does more than
        // return a size.
        i32 row = lwr_find_struct(ctx, t->named.name, t->named.name_len);
        if (row >= 0) g->elem_struct_idx = row;
    }
    u64 size = 8;
    u32 align = 8;
    // The layout wins when there is one; otherwise the size comes from the runtime type, and a
    // zero size or RT_VEC counts as 8 bytes.
    if (t && lwr_type_layout(ctx, t, &size, &align)) return size;
    size = vesk_type_size(rtype);
    return size && rtype != RT_VEC ? size : 8;
}

// The constant an initializer stores without code, if it is one.
bool constant_init(const AstExpr *e, u32 rtype, i64 *out) {
    if (!e) return false;
    switch (e->kind) {
    case EXPR_INT: *out = i64(e->int_lit.value); return true;
    case EXPR_BOOL: *out = e->bool_lit.value ? 1 : 0; return true;
    case EXPR_FLOAT:
        // An f32 keeps its 32-bit pattern in the low half, with the upper half zero: 1.0 is stored
        // as 0x3F800000, not as the bits of a double.
        if (rtype == RT_F32) {
            float f = float(e->float_lit.value);
            u32 bits;
            std::memcpy(&bits, &f, 4);
            *out = i64(bits);
        } else {
            std::memcpy(out, &e->float_lit.value, 8);
        }
        return true;
    case EXPR_UNARY:
        // Only a minus directly on an integer literal is folded; -1.5 is left to start-up code.
        // The negation is done unsigned, where wrapping is defined, so 5 becomes the bit pattern
        // of -5.
        if (e->unary.op == TOK_MINUS && e->unary.operand && e->unary.operand->kind == EXPR_INT) {
            *out = i64(0 - u64(e->unary.operand->int_lit.value));
            return true;
        }
        return false;
    default: return false;
    }
}

void add_global(LowerCtx *ctx, const AstConst *c, GlobalEntry *g) {
    const TypeRef *type = lwr_resolve_alias(ctx, c->type);
    u32 rtype = type ? lwr_resolve_rtype(ctx, type) : RT_I64;
    u32 index = tac_module_add_global(ctx->tac, c->name, c->name_len, rtype);
    std::memset(g, 0, sizeof *g);
    g->name = c->name;
    g->name_len = c->name_len;
    g->tac_global = index;
    g->rtype = rtype;
    g->array_count = -1;
    // Zero is a valid row, so -1 has to mark "none" after the memset.
    g->elem_struct_idx = g->struct_idx = g->comp_idx = -1;
    g->type = const_cast<TypeRef *>(type);
    // Without a TacGlobal there is nothing more to fill; the entry keeps its name and type.
    if (index == u32(-1)) return;
    TacGlobal *tg = &ctx->tac->globals[index];
    tg->extern_ = c->comptime || c->stub;
    tg->alloc_counter = !c->comptime && is_named(c->name, c->name_len, "__rt_live_allocs");

    VKind kind;
    lwr_vkind_of_type(&kind, ctx, type);
    u64 data = 0;
    if (type && type->kind == TYPE_ARRAY) {
        i64 count = lwr_array_type_count(ctx, type);
        const TypeRef *elem = type->array.elem;
        u32 elem_rtype = elem ? lwr_resolve_rtype(ctx, elem) : RT_I64;
        u64 size = elem ? global_elem_size(ctx, elem, elem_rtype, g) : 8;
        // A count of zero or less leaves array_count at -1 and the data size at 0. Otherwise four
        // elements of 24 bytes give 96.
        if (count > 0) {
            g->array_count = i32(count);
            g->elem_rtype = elem_rtype;
            tg->array_count = u32(count);
            data = vesk_size_mul(size, u64(count));
        }
    } else if (rtype == RT_STRING) {
        data = 24;
    } else if (rtype == RT_SLICE) {
        data = 16;
    } else if (rtype == RT_OPTIONAL && kind.payload_kind != RT_VOID) {
        data = lwr_vkind_size(ctx, &kind);
    } else if (type && type->kind == TYPE_NAMED) {
        i32 row = lwr_find_struct(ctx, type->named.name, type->named.name_len);
        i32 tagged = lwr_find_tagged_type(ctx, type->named.name, type->named.name_len);
        // A struct row is preferred when the name is found in both tables.
        if (row >= 0) {
            g->struct_idx = row;
            data = lwr_struct_byte_size(ctx, row);
        } else if (tagged >= 0) {
            // The stored size of the union, which holds strings and structs as they are laid out.
            data = lwr_tagged_byte_size(ctx, tagged);
        }
    } else if (type && type->kind == TYPE_PTR && type->ptr.inner && type->ptr.inner->kind == TYPE_NAMED) {
        // A pointer to a named type records the row of what it points to, but reserves no data of
        // its own.
        g->struct_idx = lwr_find_struct(ctx, type->ptr.inner->named.name, type->ptr.inner->named.name_len);
    }
    // The name is cut to 200 bytes so the message fits its buffer. After the error the size
    // becomes 8, so lowering goes on with a small value.
    if (data > kVeskSizeMax) {
        char what[300];
        std::snprintf(what, sizeof what, "the global '%.*s'", int(c->name_len > 200 ? 200 : c->name_len), c->name);
        lwr_size_error(ctx, c->pos, what);
        data = 8;
    }
    tg->data_size = data;
    if (data) {
        u64 size = 0;
        u32 align = 8;
        // Only an alignment above 8 is recorded.
        if (lwr_type_layout(ctx, type, &size, &align) && align > 8) tg->data_align = align;
    }
    i64 init = 0;
    // An optional with a payload is kept out even when its initialiser is a literal: it is stored
    // as a tag and a payload, which the single init word does not describe.
    if (!(rtype == RT_OPTIONAL && kind.payload_kind != RT_VOID) && constant_init(c->init, rtype, &init)) {
        tg->init = init;
        tg->has_init = 1;
    }
}

}  // namespace

bool lwr_build_globals(LowerCtx *ctx) {
    u32 count = 0;
    for (const AstConst *c = ctx->ast->globals; c; c = c->next) count++;
    ctx->global_count = 0;
    // A module with no globals succeeds with a count of 0; false is kept for a failed allocation.
    if (!count) return true;
    ctx->globals = vesk_arena_new_array<GlobalEntry>(ctx->tac->arena, count);
    if (!ctx->globals) return false;
    for (const AstConst *c = ctx->ast->globals; c; c = c->next) add_global(ctx, c, &ctx->globals[ctx->global_count++]);
    return true;
}

bool lwr_create_fns(LowerCtx *ctx) {
    for (const AstFn *f = ctx->ast->functions; f; f = f->next) {
        // A compile-time function keeps its position with a placeholder; a compile-time unit
        // lowers its own copies.
        bool placeholder = f->comptime && !f->unit_fn;
        TacFn *fn = tac_fn_create(ctx->tac, f->name, f->name_len, placeholder ? 0 : f->param_count);
        if (!fn) return false;
        // The placeholder takes up its index and nothing else; skipping its creation would shift
        // the index of every later function.
        if (placeholder) continue;
        fn->ret = f->ret ? lwr_resolve_rtype(ctx, f->ret) : RT_VOID;
        if (f->extern_ && f->link_lib_len) {
            fn->link_lib = f->link_lib;
            fn->link_lib_len = f->link_lib_len;
        }
        if (f->symbol_len) {
            fn->symbol = f->symbol;
            fn->symbol_len = f->symbol_len;
        }
        fn->export_ = f->export_;
        fn->pub = f->pub;
        fn->inline_ = f->inline_;
        fn->constant_time = f->constant_time;
        fn->any_thread = f->any_thread;
        fn->import_stub = f->extern_stub;
        if (f->receiver_len) {
            fn->receiver = f->receiver;
            fn->receiver_len = f->receiver_len;
        }
        // Parameters take registers 0 to param_count - 1 in order, and one with no written type is
        // RT_I64.
        for (u32 i = 0; i < f->param_count; i++)
            tac_fn_set_reg_type(fn, i, f->params[i].type ? lwr_resolve_rtype(ctx, f->params[i].type) : RT_I64);
    }
    return true;
}
