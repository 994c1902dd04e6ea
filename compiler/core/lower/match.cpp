// The match statement: a chain of compare-and-branch tests, then one block per arm. Scalars
// compare against constants, enums against variant values, tagged unions by their tag with the
// arm's bindings viewing the payload.
#include "lower/stmt.h"

#include "front/arena.h"

#include "lower/emit.h"
#include "lower/expr.h"
#include "lower/expr_types.h"
#include "lower/kinds.h"
#include "lower/lookup.h"
#include "lower/optionals.h"
#include "lower/places.h"
#include "lower/services.h"
#include "lower/string_build.h"

namespace {

// The form decides what is compared: the scalar itself, an enum value as RT_I64, or the tag loaded
// from a union.
enum MatchForm { MATCH_SCALAR, MATCH_ENUM, MATCH_TAGGED };

bool is_wildcard(const char *name, u32 len) { return len == 1 && name && name[0] == '_'; }

// Only the arm's own type name is looked at, so a "_" inside a list of patterns does not make the
// arm a wildcard.
bool arm_is_wildcard(const AstMatchArm &arm) { return is_wildcard(arm.type, arm.type_len); }

// A pattern of its own or the arm's single one.
struct Pattern {
    const char *type;
    u32 type_len;
    const char *name;
    u32 name_len;
    const AstExpr *value;
    SrcPos pos;
    const AstPattern *pat;  // null for an arm without patterns of its own
};

// An arm without a pattern list still counts as one pattern, built from its own type and name, so
// the loops treat both shapes alike.
u32 pattern_count(const AstMatchArm &arm) { return arm.pat_count ? arm.pat_count : 1; }

Pattern pattern_of(const AstMatchArm &arm, u32 i, SrcPos pos) {
    // The index is not used here, and the statement's position stands in for a pattern position.
    // The null `pat` tells scalar_constant that there is no precomputed value.
    if (!arm.pat_count) return Pattern{arm.type, arm.type_len, arm.name, arm.name_len, nullptr, pos, nullptr};
    const AstPattern &p = arm.pats[i];
    return Pattern{p.type, p.type_len, p.name, p.name_len, p.value, p.pos, &p};
}

// The constant a scalar pattern compares with; false (after reporting) when it has none.
bool scalar_constant(LowerCtx *ctx, const Pattern &p, i64 *out) {
    // The checker worked out each integer pattern, an expression of constants among them.
    if (p.pat && p.pat->arm_valued) {
        *out = p.pat->arm_value;
        return true;
    }
    // A literal or constant expression is tried before an enum variant name. The error is reported
    // only after both have failed.
    if (p.value && static_scalar(ctx, p.value, 0, out)) return true;
    if (p.type_len && lwr_resolve_enum_variant(ctx, p.type, p.type_len, p.name, p.name_len, out)) return true;
    if (ctx->diag) lwr_error(ctx, p.pos, "internal lowering error: a match pattern that is no constant");
    return false;
}

// The tagged union and variant a pattern names; false (after reporting) when it names none.
bool tagged_variant(LowerCtx *ctx, const Pattern &p, i32 *row, i32 *variant) {
    *row = lwr_find_tagged_type(ctx, p.type, p.type_len);
    *variant = *row >= 0 ? lwr_find_tagged_variant(ctx, *row, p.name, p.name_len) : -1;
    if (*variant >= 0) return true;
    if (ctx->diag) lwr_error(ctx, p.pos, "internal lowering error: a match pattern that names no variant");
    return false;
}

// Each binding is a local viewing its payload field inside the scrutinee.
void bind_fields(LowerCtx *ctx, const AstMatchArm &arm, u32 subject, SrcPos pos) {
    // Only the first pattern is consulted, so the caller must bind for arms with a single pattern;
    // with several, the variant that matched would not be known here.
    Pattern p = pattern_of(arm, 0, pos);
    i32 row, variant;
    if (!tagged_variant(ctx, p, &row, &variant)) return;
    const TaggedLayout &t = ctx->taggeds[row];
    for (u32 b = 0; b < arm.binding_count; b++) {
        const AstBinding &bind = arm.bindings[b];
        i32 field = lwr_tagged_variant_field_index(ctx, row, variant, bind.field, bind.field_len);
        if (field < 0) {
            if (ctx->diag) lwr_error(ctx, pos, "internal lowering error: a match binding that names no field");
            continue;
        }
        VKind k;
        lwr_tagged_field_vkind(&k, ctx, row, u32(variant), u32(field));
        u64 offset = lwr_tagged_payload_offset(ctx, row, u32(variant), u32(field));
        u32 value;
        // A wide field is bound as its address inside the scrutinee, without a copy. The binding
        // is therefore valid only as long as the scrutinee's memory is.
        if (lwr_vkind_is_wide(&k)) {
            value = lwr_emit_ptr_add(ctx, subject, offset, pos);
        } else if (k.kind == RT_OPTIONAL && k.payload_kind) {
            // A pair viewing the stored optional: the payload stays the scrutinee's.
            value = lwr_emit_optional_view(ctx, lwr_emit_ptr_add(ctx, subject, offset, pos), &k, pos);
        } else {
            // A field whose kind is 0 is loaded and typed as RT_I64; the same fallback is applied
            // when the local is added below.
            u32 kind = k.kind ? k.kind : RT_I64;
            value = lwr_alloc_reg_typed(ctx, kind);
            TacIns ins;
            lwr_tac_load_field_for_type(&ins, value, subject, offset, vesk_rtype_slot_size(kind), kind, pos);
            lwr_emit(ctx, ins, pos);
        }
        u32 kind = lwr_vkind_is_wide(&k) ? k.kind : (k.kind ? k.kind : RT_I64);
        lwr_add_local_typed(ctx, bind.as, bind.as_len, kind);
        // The local just added is the last entry, so this pointer has to be taken right after the
        // add.
        LocalEntry *l = &ctx->locals[ctx->local_count - 1];
        l->struct_idx = k.struct_idx;
        l->tagged_idx = k.tagged_idx;
        l->is_param = 1;  // a view of the scrutinee: never dropped
        const AstField *f = t.variants[variant].fields ? &t.variants[variant].fields[field] : nullptr;
        if (f) l->decl_type = f->type;
        if (f && k.kind == RT_OPTIONAL) {
            const TypeRef *ft = lwr_resolve_alias(ctx, f->type);
            // Marks the binding as an optional so that later code treats it as a pair. The payload
            // type stays null if the field's type, with aliases resolved, is not an optional.
            l->is_optional = 1;
            l->payload_type = ft && ft->kind == TYPE_OPTIONAL ? ft->optional.inner : nullptr;
        }
        lwr_emit(ctx, tac_ins(TAC_STORE, kTacNoReg, tac_imm(l->tac_local), tac_reg(value), 0), pos);
    }
}

// A match on text: the scrutinee compared with each pattern's string, arm by arm. A string
// nobody keeps is held in a local of its own and dropped when the match ends; a byte slice is
// compared through a string view of it.
void lower_text_match(LowerCtx *ctx, const AstStmt *s) {
    SrcPos pos = s->pos;
    const AstExpr *value = s->match.value;
    // Both marks are taken before the scrutinee is lowered, so closing the scope at the end also
    // covers the local that holds a temporary string.
    u32 depth = ctx->cleanup_count, locals = ctx->local_count;
    u32 subject = lwr_lower_expr(ctx, value);
    if (s->match.value_kind == RT_SLICE) {
        subject = lwr_view_as_string_desc(ctx, subject, pos);
    } else if (lwr_expr_is_owned_temp(ctx, value)) {
        lwr_add_local_typed(ctx, "", 0, RT_STRING);
        LocalEntry *held = &ctx->locals[ctx->local_count - 1];
        lwr_emit(ctx, tac_ins(TAC_STORE, kTacNoReg, tac_imm(held->tac_local), tac_reg(subject), 0), pos);
        // Hands the held string to the scope's cleanups. The count is compared afterwards because
        // the last entry may only be touched if there is one above the starting depth.
        lwr_register_local_drop(ctx);
        if (ctx->cleanup_count > depth) ctx->cleanups[ctx->cleanup_count - 1].pending = 0;
    }
    u32 *arm_block = vesk_arena_new_array<u32>(ctx->tac->arena, s->match.arm_count);
    if (!arm_block) return;
    u32 end = lwr_new_block(ctx);
    // The arm blocks exist before the first test because the tests branch forward to them.
    for (u32 a = 0; a < s->match.arm_count; a++) arm_block[a] = lwr_new_block(ctx);
    u32 fallback = end;
    bool have_default = false;
    for (u32 a = 0; a < s->match.arm_count; a++) {
        const AstMatchArm &arm = s->match.arms[a];
        if (arm_is_wildcard(arm)) {
            // The first wildcard arm becomes the fallback and gets no test, so its place in the
            // list does not matter: written first, it still runs only when all the other patterns
            // miss.
            if (!have_default) fallback = arm_block[a];
            have_default = true;
            continue;
        }
        for (u32 i = 0; i < pattern_count(arm); i++) {
            Pattern p = pattern_of(arm, i, pos);
            if (!p.value) {
                if (ctx->diag) lwr_error(ctx, p.pos, "internal lowering error: a text match pattern without a string");
                continue;
            }
            // The pattern's string is lowered in the current test block, so it is evaluated only
            // when the earlier patterns did not match.
            u32 text = lwr_lower_expr(ctx, p.value);
            u32 hit = lwr_alloc_reg_typed(ctx, RT_BOOL);
            lwr_emit(ctx, tac_ins(TAC_STRING_EQ, hit, tac_reg(subject), tac_reg(text), 0), p.pos);
            u32 next = lwr_new_block(ctx);
            lwr_emit_branch(ctx, hit, arm_block[a], next, p.pos);
            ctx->block = next;
        }
    }
    // The last test's miss block ends here. Without a wildcard arm the fallback is the end block,
    // so a scrutinee that matches nothing skips every arm.
    lwr_emit_jump(ctx, fallback, pos);
    for (u32 a = 0; a < s->match.arm_count; a++) {
        ctx->block = arm_block[a];
        u32 arm_locals = ctx->local_count;
        lwr_lower_scoped_block(ctx, s->match.arms[a].body, pos);
        lwr_end_locals(ctx, arm_locals);
        lwr_emit_jump_open(ctx, end, pos);
    }
    ctx->block = end;
    // The cleanup is emitted in the end block, after the arms have joined, so the held string
    // stays alive while any of them runs.
    lwr_end_scope(ctx, depth, pos);
    lwr_end_locals(ctx, locals);
}

}  // namespace

void lwr_lower_match(LowerCtx *ctx, const AstStmt *s) {
    const AstExpr *value = s->match.value;
    // With no arms nothing is emitted, so the scrutinee is not evaluated either.
    if (!value || !s->match.arm_count) return;
    SrcPos pos = s->pos;
    if (s->match.match_mode == MATCH_TEXT) {
        lower_text_match(ctx, s);
        return;
    }
    u32 subject = lwr_lower_expr(ctx, value);
    // Kept apart from the subject: for a tagged union the tag is compared, while bind_fields still
    // needs the address of the whole value.
    u32 compared = subject;

    MatchForm form = MATCH_SCALAR;
    // The first arm that is not a wildcard settles the form for the whole match, by its first
    // pattern. An enum variant is tried before a tagged union, and a name that is neither counts
    // as an enum, so scalar_constant reports it.
    for (u32 a = 0; a < s->match.arm_count; a++) {
        const AstMatchArm &arm = s->match.arms[a];
        if (arm_is_wildcard(arm)) continue;
        Pattern p = pattern_of(arm, 0, pos);
        i64 ignored;
        if (p.type_len && !is_wildcard(p.type, p.type_len)) {
            form = lwr_resolve_enum_variant(ctx, p.type, p.type_len, p.name, p.name_len, &ignored) ? MATCH_ENUM
                   : lwr_find_tagged_type(ctx, p.type, p.type_len) >= 0                               ? MATCH_TAGGED
                                                                                                       : MATCH_ENUM;
        }
        break;
    }
    u32 const_kind = form == MATCH_SCALAR ? lwr_expr_rtype_kind(ctx, value) : RT_I64;
    // Constants take the scrutinee's own kind only for integers, bools and enums; any other kind
    // is compared as RT_I64.
    if (!lwr_is_int_rtype(const_kind) && const_kind != RT_BOOL && const_kind != RT_ENUM) const_kind = RT_I64;
    if (form == MATCH_TAGGED) {
        compared = lwr_alloc_reg_typed(ctx, RT_I64);
        lwr_emit(ctx, tac_ins(TAC_LOAD_FIELD, compared, tac_reg(subject), tac_imm(0), 8), pos);
    }

    u32 *arm_block = vesk_arena_new_array<u32>(ctx->tac->arena, s->match.arm_count);
    if (!arm_block) return;
    u32 end = lwr_new_block(ctx);
    for (u32 a = 0; a < s->match.arm_count; a++) arm_block[a] = lwr_new_block(ctx);
    u32 fallback = end;
    bool have_default = false;
    for (u32 a = 0; a < s->match.arm_count; a++) {
        const AstMatchArm &arm = s->match.arms[a];
        if (arm_is_wildcard(arm)) {
            if (!have_default) fallback = arm_block[a];
            have_default = true;
            continue;
        }
        // Several patterns give several tests with one target. For arms (1, 2), (3) and "_", the
        // chain tests 1 and branches to block 0, tests 2 and branches to block 0, tests 3 and
        // branches to block 1, then jumps to block 2.
        for (u32 i = 0; i < pattern_count(arm); i++) {
            Pattern p = pattern_of(arm, i, pos);
            i64 c = 0;
            bool ok;
            if (form == MATCH_TAGGED) {
                i32 row, variant;
                ok = tagged_variant(ctx, p, &row, &variant);
                c = variant;
            } else {
                ok = scalar_constant(ctx, p, &c);
            }
            // The error has been reported by now. The pattern gets no test, and the remaining ones
            // are still lowered so that their errors show up too.
            if (!ok) continue;
            u32 k = lwr_emit_const(ctx, c, const_kind, p.pos);
            u32 hit = lwr_alloc_reg_typed(ctx, RT_BOOL);
            lwr_emit(ctx, tac_ins(TAC_CMP_EQ, hit, tac_reg(compared), tac_reg(k), 0), p.pos);
            u32 next = lwr_new_block(ctx);
            lwr_emit_branch(ctx, hit, arm_block[a], next, p.pos);
            ctx->block = next;
        }
    }
    lwr_emit_jump(ctx, fallback, pos);

    for (u32 a = 0; a < s->match.arm_count; a++) {
        const AstMatchArm &arm = s->match.arms[a];
        ctx->block = arm_block[a];
        u32 locals = ctx->local_count;
        // An arm with several patterns can be entered for different variants, whose payloads need
        // not agree, so fields are bound only for a single pattern. The bindings are added after
        // the locals mark and thus end with the arm.
        if (form == MATCH_TAGGED && !arm_is_wildcard(arm) && pattern_count(arm) <= 1 && arm.binding_count)
            bind_fields(ctx, arm, subject, pos);
        lwr_lower_scoped_block(ctx, arm.body, pos);
        lwr_end_locals(ctx, locals);
        lwr_emit_jump_open(ctx, end, pos);
    }
    // Lowering of the next statement continues here, where the arms and an unmatched value meet.
    ctx->block = end;
}
