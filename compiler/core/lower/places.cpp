// Places: initialisation and assignment of memory with the ownership rules of managed values.
#include "lower/places.h"

#include <algorithm>

#include "front/token.h"
#include "lower/emit.h"
#include "lower/kinds.h"
#include "lower/lookup.h"
#include "lower/managed.h"
#include "lower/optionals.h"

namespace {

// A zero offset gives back base itself, so no add is emitted for the first field of a place.
u32 place_addr(LowerCtx *ctx, u32 base, u64 offset, SrcPos pos) { return offset ? lwr_emit_ptr_add(ctx, base, i64(offset), pos) : base; }

// One word of width bytes (1 to 8) at base + offset.
void store_word(LowerCtx *ctx, u32 base, u64 offset, u32 value, u64 width, SrcPos pos) {
    lwr_emit_store_at(ctx, base, offset, value, width >= 8 ? 8 : u32(width), pos);
}

bool wide(const VKind *k) { return lwr_vkind_is_wide(k); }

}  // namespace

// The two layouts differ for a wide payload: the pair's second word holds its address, while the
// stored form keeps the bytes themselves from dst + 8. A narrow payload sits in that second word
// directly.
void lwr_store_optional_pair(LowerCtx *ctx, u32 dst, u32 pair, const VKind *opt, bool owned, SrcPos pos) {
    VKind p;
    lwr_vkind_payload(&p, opt);
    u32 tag = lwr_alloc_reg_typed(ctx, RT_I64);
    lwr_emit(ctx, tac_ins(TAC_LOAD_FIELD, tag, tac_reg(pair), tac_imm(0), 8), pos);
    store_word(ctx, dst, 0, tag, 8, pos);
    u32 present = lwr_new_block(ctx), done = lwr_new_block(ctx);
    // With tag 0 only the tag word is written: the pair's payload word is not loaded, and dst
    // keeps whatever bytes it had from offset 8.
    lwr_emit_branch(ctx, tag, present, done, pos);
    ctx->block = present;
    if (wide(&p)) {
        u32 w = lwr_alloc_reg_typed(ctx, RT_PTR);
        lwr_emit(ctx, tac_ins(TAC_LOAD_FIELD, w, tac_reg(pair), tac_imm(8), 8), pos);
        u32 d = lwr_emit_ptr_add(ctx, dst, 8, pos);
        // An owned payload is moved by plain bytes, so its source must not be dropped afterwards;
        // a borrowed managed one gets its own deep copy.
        if (!owned && lwr_vkind_managed(ctx, &p)) lwr_emit_copy_into(ctx, d, w, &p, pos);
        else lwr_emit_memcpy(ctx, d, w, lwr_vkind_size(ctx, &p), pos);
    } else {
        u64 size = lwr_vkind_size(ctx, &p);
        u32 w = lwr_alloc_reg_typed(ctx, p.kind ? p.kind : RT_I64);
        lwr_emit(ctx, tac_ins(TAC_LOAD_FIELD, w, tac_reg(pair), tac_imm(8), 8), pos);
        // Only the payload's width is written: a 4-byte payload fills bytes 8 to 11 of dst. Size 0
        // falls back to a full word.
        store_word(ctx, dst, 8, w, size ? size : 8, pos);
    }
    lwr_emit_jump(ctx, done, pos);
    ctx->block = done;
}

void lwr_emit_init_at(LowerCtx *ctx, u32 base, u64 offset, u32 value, const VKind *k, bool owned, SrcPos pos) {
    // An optional without a payload kind can't be unpacked, so it falls through to the size checks
    // below.
    if (k->kind == RT_OPTIONAL && k->payload_kind) {
        lwr_store_optional_pair(ctx, place_addr(ctx, base, offset, pos), value, k, owned, pos);
        return;
    }
    u64 size = lwr_vkind_size(ctx, k);
    if (wide(k)) {
        u32 dst = place_addr(ctx, base, offset, pos);
        if (!owned && lwr_vkind_managed(ctx, k)) lwr_emit_copy_into(ctx, dst, value, k, pos);
        else lwr_emit_memcpy(ctx, dst, value, size, pos);
        return;
    }
    if (size > 8) {
        // A pair without a payload kind (16 bytes) travels by address: two words.
        lwr_emit_memcpy(ctx, place_addr(ctx, base, offset, pos), value, size, pos);
        return;
    }
    store_word(ctx, base, offset, value, size ? size : 8, pos);
}

void lwr_emit_assign_at(LowerCtx *ctx, u32 base, u64 offset, u32 value, const VKind *k, bool owned, SrcPos pos) {
    if (!lwr_vkind_managed(ctx, k)) {
        // An unmanaged value has nothing to drop or deep-copy, so passing owned as true here just
        // selects the plain store.
        lwr_emit_init_at(ctx, base, offset, value, k, true, pos);
        return;
    }
    // From here v is owned in either case, which is why the stores below move it without copying
    // again.
    u32 v = owned ? value : lwr_emit_copy_value(ctx, value, k, pos);
    u32 dst = place_addr(ctx, base, offset, pos);
    lwr_emit_drop_at(ctx, dst, k, pos);
    // An optional's v is a pair, so it must be unpacked; copying its bytes would store a wide
    // payload's address in place of the payload.
    if (k->kind == RT_OPTIONAL) lwr_store_optional_pair(ctx, dst, v, k, true, pos);
    else lwr_emit_memcpy(ctx, dst, v, lwr_vkind_size(ctx, k), pos);
}

// False is the cautious answer, costing callers a copy; a wrong true would leave two places owning
// one value.
bool lwr_expr_is_owned_temp(LowerCtx *ctx, const AstExpr *e) {
    if (!e) return false;
    switch (e->kind) {
    case EXPR_STRING:
    case EXPR_BINARY:
    case EXPR_CALL:
    case EXPR_STRUCT_LIT:
    case EXPR_PIPE:
    case EXPR_INTERP:
    case EXPR_ARRAY_LIT: return true;
    // Dereferencing or taking an address refers to storage that already exists.
    case EXPR_UNARY: return e->unary.op != TOK_STAR && e->unary.op != TOK_AMP;
    case EXPR_FIELD: {
        // A field of a tagged type's name is no read of a variable; a local of the same name hides
        // the type, so it is looked up first.
        const AstExpr *o = e->field.object;
        return o && o->kind == EXPR_IDENT && !lwr_find_local_entry(ctx, o->ident.name, o->ident.name_len) &&
               lwr_find_tagged_type(ctx, o->ident.name, o->ident.name_len) >= 0;
    }
    // Unwrapping anything but a call may expose a payload that its holder still owns.
    case EXPR_UNWRAP: return e->unwrap.operand && e->unwrap.operand->kind == EXPR_CALL;
    case EXPR_OR_RETURN: return lwr_expr_is_owned_temp(ctx, e->or_return.expr);
    case EXPR_OR_BLOCK: return lwr_expr_is_owned_temp(ctx, e->or_block.expr) || lwr_or_block_owns(ctx, e);
    case EXPR_BUILTIN: return e->builtin.name_len == 7 && std::equal(e->builtin.name, e->builtin.name + 7, "replace");
    default: return false;
    }
}
