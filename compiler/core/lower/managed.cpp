// Managed values: which types own memory, the user's "_drop" and "_copy" hooks, one "#drop"
// function per type where that pays off, and the drop and deep-copy sequences.
#include "lower/managed.h"

#include <cstdio>
#include <cstring>

#include "front/arena.h"
#include "lower/emit.h"
#include "lower/instance_owners.h"
#include "lower/kinds.h"
#include "lower/lookup.h"
#include "lower/optionals.h"
#include "lower/services.h"
#include "lower/tables.h"

namespace {

// Loads are 8 bytes wide whatever the register type, which suits both words read this way: tags
// (RT_I64) and payload pointers (RT_PTR).
u32 load_word(LowerCtx *ctx, u32 addr, u32 offset, u32 rtype, SrcPos pos) {
    u32 r = lwr_alloc_reg_typed(ctx, rtype);
    lwr_emit(ctx, tac_ins(TAC_LOAD_FIELD, r, tac_reg(addr), tac_imm(offset), 8), pos);
    return r;
}

void store_word(LowerCtx *ctx, u32 addr, u32 offset, u32 value, SrcPos pos) { lwr_emit_store_at(ctx, addr, offset, value, 8, pos); }

// Offset 0 emits nothing and answers the base register itself, so a first field or element costs
// no add.
u32 at(LowerCtx *ctx, u32 base, u64 offset, SrcPos pos) { return offset ? lwr_emit_ptr_add(ctx, base, i64(offset), pos) : base; }

// Opens the block that runs when the word is not 0 and answers the block after it.
u32 when_set(LowerCtx *ctx, u32 word, SrcPos pos) {
    // Must be paired with close_block. The caller emits the guarded code in between and may open
    // further blocks there, so the returned block has to be kept until the end.
    u32 yes = lwr_new_block(ctx), done = lwr_new_block(ctx);
    lwr_emit_branch(ctx, word, yes, done, pos);
    ctx->block = yes;
    return done;
}

// Jumps from whichever block is current, not necessarily the one when_set opened: a nested
// optional, for example, has moved ctx->block on by then.
void close_block(LowerCtx *ctx, u32 done, SrcPos pos) {
    lwr_emit_jump(ctx, done, pos);
    ctx->block = done;
}

const StructLayout *struct_row(LowerCtx *ctx, const VKind *k) {
    if (k->struct_idx < 0 || u32(k->struct_idx) >= ctx->struct_count) return nullptr;
    return &ctx->structs[k->struct_idx];
}

// A struct index takes precedence: a kind that carries one is never treated as a tagged union, so
// struct_row and tagged_row cannot both answer a row for the same kind.
const TaggedLayout *tagged_row(LowerCtx *ctx, const VKind *k) {
    if (k->struct_idx >= 0 || k->tagged_idx < 0 || u32(k->tagged_idx) >= ctx->tagged_count) return nullptr;
    return &ctx->taggeds[k->tagged_idx];
}

using ElemAction = void (*)(LowerCtx *, u32 dst, u32 src, const VKind *elem, SrcPos);

// Adapts the drop to the ElemAction shape; the source register is ignored, and for_each_elem gets
// kTacNoReg for it.
void drop_elem(LowerCtx *ctx, u32 dst, u32, const VKind *elem, SrcPos pos) { lwr_emit_drop_at(ctx, dst, elem, pos); }
void copy_elem(LowerCtx *ctx, u32 dst, u32 src, const VKind *elem, SrcPos pos) { lwr_emit_copy_into(ctx, dst, src, elem, pos); }

// The action on every element: unrolled up to four, a counted loop beyond.
void for_each_elem(LowerCtx *ctx, u32 dst, u32 src, const VKind *array, ElemAction action, SrcPos pos) {
    i32 n = array->elem_count;
    // An empty array emits no code at all, not even a loop test.
    if (n <= 0) return;
    VKind elem;
    lwr_vkind_elem(&elem, array);
    u64 e = lwr_vkind_size(ctx, &elem);
    // With 3 elements of 24 bytes the action is emitted three times, at offsets 0, 24 and 48. With
    // 5 elements it is emitted once, inside a loop that runs it for indexes 0 to 4.
    if (n <= 4) {
        for (i32 j = 0; j < n; j++) {
            u32 d = at(ctx, dst, u64(j) * e, pos);
            u32 s = src != kTacNoReg ? at(ctx, src, u64(j) * e, pos) : kTacNoReg;
            action(ctx, d, s, &elem, pos);
        }
        return;
    }
    // A frame cell of its own, not a named local: a "#drop" body has no locals table.
    u32 i = tac_fn_add_local(ctx->fn);
    tac_fn_set_local_type(ctx->fn, i, RT_I64);
    u32 zero = lwr_emit_const(ctx, 0, RT_I64, pos);
    lwr_emit(ctx, tac_ins(TAC_STORE, kTacNoReg, tac_imm(i), tac_reg(zero), 0), pos);
    // The test sits in the head block and is reached again after each round, so the body runs
    // while the index is below n. The head reads the index from its cell each time, since the cell
    // is what carries it from one round to the next.
    u32 head = lwr_new_block(ctx), body = lwr_new_block(ctx), exit = lwr_new_block(ctx);
    lwr_emit_jump(ctx, head, pos);
    ctx->block = head;
    u32 v = lwr_alloc_reg_typed(ctx, RT_I64);
    lwr_emit(ctx, tac_ins(TAC_LOAD, v, tac_imm(i), tac_none(), 0), pos);
    u32 w = lwr_emit_const(ctx, n, RT_I64, pos);
    u32 c = lwr_alloc_reg_typed(ctx, RT_BOOL);
    lwr_emit(ctx, tac_ins(TAC_CMP_LT, c, tac_reg(v), tac_reg(w), 0), pos);
    lwr_emit_branch(ctx, c, body, exit, pos);
    ctx->block = body;
    // One byte offset, index times element size, serves both addresses, so destination and source
    // advance in step. A drop has no source and leaves q as kTacNoReg.
    u32 k = lwr_emit_const(ctx, i64(e), RT_I64, pos);
    u32 o = lwr_alloc_reg_typed(ctx, RT_I64);
    lwr_emit(ctx, tac_ins(TAC_MUL, o, tac_reg(v), tac_reg(k), 0), pos);
    u32 p = lwr_alloc_reg_typed(ctx, RT_PTR);
    lwr_emit(ctx, tac_ins(TAC_ADD, p, tac_reg(dst), tac_reg(o), 0), pos);
    u32 q = kTacNoReg;
    if (src != kTacNoReg) {
        q = lwr_alloc_reg_typed(ctx, RT_PTR);
        lwr_emit(ctx, tac_ins(TAC_ADD, q, tac_reg(src), tac_reg(o), 0), pos);
    }
    action(ctx, p, q, &elem, pos);
    // The action may have ended in a block of its own, as it does for an optional element. The
    // increment and the jump back therefore go into whatever block is current, which each round
    // passes through once.
    u32 cur = lwr_alloc_reg_typed(ctx, RT_I64);
    lwr_emit(ctx, tac_ins(TAC_LOAD, cur, tac_imm(i), tac_none(), 0), pos);
    u32 one = lwr_emit_const(ctx, 1, RT_I64, pos);
    u32 next = lwr_alloc_reg_typed(ctx, RT_I64);
    lwr_emit(ctx, tac_ins(TAC_ADD, next, tac_reg(cur), tac_reg(one), 0), pos);
    lwr_emit(ctx, tac_ins(TAC_STORE, kTacNoReg, tac_imm(i), tac_reg(next), 0), pos);
    lwr_emit_jump(ctx, head, pos);
    ctx->block = exit;
}

// The hook takes the value's address as its only argument. A result register is allocated even for
// a drop, whose caller passes null for `out` and ignores it.
void emit_hook_call(LowerCtx *ctx, i32 hook, u32 addr, u32 result_rtype, u32 *out, SrcPos pos) {
    lwr_emit(ctx, tac_ins(TAC_ARG, kTacNoReg, tac_reg(addr), tac_imm(0), 0), pos);
    u32 d = lwr_alloc_reg_typed(ctx, result_rtype);
    lwr_emit(ctx, tac_ins(TAC_CALL, d, tac_imm(hook), tac_none(), 1), pos);
    if (out) *out = d;
}

// Fields are dropped in declaration order, and those that own nothing emit no code. The row
// supplies both the field kinds and the offsets, so it has to match the layout of the value at
// addr.
void drop_struct_fields(LowerCtx *ctx, u32 addr, i32 row, SrcPos pos) {
    const StructLayout &s = ctx->structs[row];
    for (u32 f = 0; f < s.field_count; f++) {
        VKind k;
        lwr_struct_field_vkind(&k, ctx, row, f);
        if (lwr_vkind_managed(ctx, &k)) lwr_emit_drop_at(ctx, at(ctx, addr, s.field_offsets[f], pos), &k, pos);
    }
}

using VariantAction = void (*)(LowerCtx *, u32 dst, u32 src, i32 row, u32 variant, SrcPos);

// Lets the tag tests skip variants with nothing to drop or copy; one managed field is enough to
// keep a variant in the chain.
bool variant_managed(LowerCtx *ctx, i32 row, u32 v) {
    const TaggedLayout &t = ctx->taggeds[row];
    for (u32 f = 0; f < t.variants[v].field_count; f++) {
        VKind k;
        lwr_tagged_field_vkind(&k, ctx, row, v, f);
        if (lwr_vkind_managed(ctx, &k)) return true;
    }
    return false;
}

// Without an offset table for the variant, the fields are 8-byte words after the 8-byte tag: field
// 0 lies at 8, field 2 at 24.
u64 payload_offset(LowerCtx *ctx, i32 row, u32 v, u32 f) {
    const TaggedLayout &t = ctx->taggeds[row];
    return t.payload_offsets && t.payload_offsets[v] ? t.payload_offsets[v][f] : 8 + 8 * u64(f);
}

void drop_variant(LowerCtx *ctx, u32 dst, u32, i32 row, u32 v, SrcPos pos) {
    const TaggedLayout &t = ctx->taggeds[row];
    for (u32 f = 0; f < t.variants[v].field_count; f++) {
        VKind k;
        lwr_tagged_field_vkind(&k, ctx, row, v, f);
        if (lwr_vkind_managed(ctx, &k)) lwr_emit_drop_at(ctx, at(ctx, dst, payload_offset(ctx, row, v, f), pos), &k, pos);
    }
}

// Expects the whole union to have been copied byte for byte already. It only replaces the managed
// fields with deep copies, so the tag and the plain fields must be in place before it runs.
void copy_variant(LowerCtx *ctx, u32 dst, u32 src, i32 row, u32 v, SrcPos pos) {
    const TaggedLayout &t = ctx->taggeds[row];
    for (u32 f = 0; f < t.variants[v].field_count; f++) {
        VKind k;
        lwr_tagged_field_vkind(&k, ctx, row, v, f);
        if (!lwr_vkind_managed(ctx, &k)) continue;
        u64 off = payload_offset(ctx, row, v, f);
        lwr_emit_copy_into(ctx, at(ctx, dst, off, pos), at(ctx, src, off, pos), &k, pos);
    }
}

// The tag is read at tag_addr; only the variants that own memory are tested.
void for_managed_variants(LowerCtx *ctx, u32 tag_addr, u32 dst, u32 src, i32 row, VariantAction action, SrcPos pos) {
    const TaggedLayout &t = ctx->taggeds[row];
    // The tag is loaded once, ahead of the chain, and the same register is compared in every test
    // block.
    u32 g = load_word(ctx, tag_addr, 0, RT_I64, pos);
    u32 done = lwr_new_block(ctx);
    for (u32 v = 0; v < t.variant_count; v++) {
        if (!variant_managed(ctx, row, v)) continue;
        u32 k = lwr_emit_const(ctx, v, RT_I64, pos);
        u32 c = lwr_alloc_reg_typed(ctx, RT_BOOL);
        lwr_emit(ctx, tac_ins(TAC_CMP_EQ, c, tac_reg(g), tac_reg(k), 0), pos);
        u32 yes = lwr_new_block(ctx), next = lwr_new_block(ctx);
        lwr_emit_branch(ctx, c, yes, next, pos);
        ctx->block = yes;
        action(ctx, dst, src, row, v, pos);
        lwr_emit_jump(ctx, done, pos);
        ctx->block = next;
    }
    // The block left after the last test is where no managed variant matched. It joins the arms
    // here, so a value whose variant owns nothing passes through untouched.
    close_block(ctx, done, pos);
}

// Rows that are aliases of one type share the row they point to, and with it a single cache slot
// and a single "#drop" function.
i32 canonical(i32 row, i32 alias) { return alias >= 0 ? alias : row; }

// The type's "#drop" function, made on first use; -1 when the drop is emitted inline (a struct
// whose only managed field is a string or a hooked struct) or no function can be made.
i32 drop_fn_of(LowerCtx *ctx, const VKind *k, SrcPos pos) {
    TacModule *m = ctx->tac;
    const StructLayout *s = struct_row(ctx, k);
    const TaggedLayout *t = s ? nullptr : tagged_row(ctx, k);
    if (!s && !t) return -1;
    i32 row = s ? canonical(k->struct_idx, s->alias) : canonical(k->tagged_idx, t->alias);
    if (s) {
        s = &ctx->structs[row];
        u32 managed = 0;
        bool plain = false;
        for (u32 f = 0; f < s->field_count; f++) {
            VKind fk;
            lwr_struct_field_vkind(&fk, ctx, row, f);
            if (!lwr_vkind_managed(ctx, &fk)) continue;
            managed++;
            const StructLayout *fs = struct_row(ctx, &fk);
            // Each managed field overwrites this, which is harmless because it is read only when
            // exactly one was found. The inline drop is then just a string drop or a hook call, so
            // a function would save nothing.
            plain = fk.kind == RT_STRING || (fs && fs->drop_hook >= 0);
        }
        if (managed == 1 && plain) return -1;
    } else {
        t = &ctx->taggeds[row];
    }
    // A reference to the context's own pointer, so the table allocated on first use is kept for
    // later calls. Structs and tagged unions have separate tables because their row numbers
    // overlap.
    i32 *&cache = s ? ctx->struct_drop_fns : ctx->tagged_drop_fns;
    u32 rows = s ? ctx->struct_count : ctx->tagged_count;
    if (!cache) {
        cache = vesk_arena_new_array<i32>(m->arena, rows ? rows : 1);
        if (!cache) return -1;
    }
    // Entries hold the function index plus one, leaving 0 to mean "not made yet": function 7 is
    // stored as 8 and answered as 7. This relies on the new table starting out zeroed.
    if (cache[row]) return cache[row] - 1;
    // A full function table is no error: the answer -1 makes lwr_emit_drop_at emit the drop inline
    // instead.
    if (m->fns_count >= m->fns_cap) return -1;
    const char *name = s ? s->name : t->name;
    u32 len = s ? s->name_len : t->name_len;
    char *full = static_cast<char *>(vesk_arena_alloc(m->arena, len + 5, 1));
    if (!full) return -1;
    std::memcpy(full, name, len);
    std::memcpy(full + len, "#drop", 5);
    u32 index = m->fns_count;
    TacFn *fn = tac_fn_create(m, full, len + 5, 1);
    if (!fn) return -1;
    fn->ret = RT_VOID;
    fn->drop_fn = u64(reinterpret_cast<uintptr_t>(s ? s->decl : static_cast<const void *>(t->decl)));
    tac_fn_set_reg_type(fn, 0, RT_PTR);
    // Recorded before the body is emitted. If the type reaches itself through one of its fields,
    // the nested request finds this entry and emits a call; recorded later, it would start making
    // the same function again without end.
    cache[row] = i32(index) + 1;
    // This runs in the middle of lowering another function, possibly another "#drop" body. The
    // current function, its index and its block are saved and put back, so the caller goes on
    // emitting where it stopped.
    TacFn *saved_fn = ctx->fn;
    u32 saved_index = ctx->fn_index, saved_block = ctx->block;
    ctx->fn = fn;
    ctx->fn_index = index;
    ctx->block = lwr_new_block(ctx);
    // Register 0 is the function's only parameter, the address of the value. For a tagged union it
    // serves as both the tag address and the payload base.
    if (s) drop_struct_fields(ctx, 0, row, pos);
    else for_managed_variants(ctx, 0, 0, kTacNoReg, row, drop_variant, pos);
    lwr_emit(ctx, tac_ins(TAC_RET, kTacNoReg, tac_none(), tac_none(), 0), pos);
    ctx->fn = saved_fn;
    ctx->fn_index = saved_index;
    ctx->block = saved_block;
    return i32(index);
}

// Reached when a struct with a drop hook would have to be copied. A byte copy would leave two
// values owning the same memory, each of them dropped by the hook.
void report_missing_copy(LowerCtx *ctx, const StructLayout &s, SrcPos pos) {
    char msg[300];
    int n = int(s.name_len);
    std::snprintf(msg, sizeof msg, "'%.*s' has '%.*s_drop' but no '%.*s_copy': it cannot be copied", n, s.name, n, s.name, n, s.name);
    lwr_error(ctx, pos, msg);
}

}  // namespace

void lwr_compute_managed(LowerCtx *ctx) {
    char name[300];
    for (u32 i = 0; i < ctx->struct_count; i++) {
        StructLayout &s = ctx->structs[i];
        s.drop_hook = s.copy_hook = -1;
        // The buffer holds names of up to 294 bytes plus the 5-byte suffix. A longer name, or a
        // struct without field types, keeps both hooks at -1.
        if (!s.field_types || s.name_len + 5 > 299) continue;
        std::memcpy(name, s.name, s.name_len);
        std::memcpy(name + s.name_len, "_drop", 5);
        i32 drop = lwr_find_fn(ctx, name, s.name_len + 5);
        // Only a function with exactly one parameter counts as a hook. The "_copy" lookup comes
        // after this test, so a struct with "_copy" but no usable "_drop" gets neither hook.
        if (drop < 0 || ctx->tac->fns[drop].params != 1) continue;
        s.drop_hook = drop;
        s.managed = 1;
        std::memcpy(name + s.name_len, "_copy", 5);
        i32 copy = lwr_find_fn(ctx, name, s.name_len + 5);
        if (copy >= 0 && ctx->tac->fns[copy].params == 1) s.copy_hook = copy;
    }
    // The union flags are cleared and then settled last, once the structs with a drop hook have
    // been marked as managed.
    for (u32 i = 0; i < ctx->tagged_count; i++) ctx->taggeds[i].managed = 0;
    lwr_settle_managed(ctx);
}

// Each struct or union row has one cache slot, and drop_fn_of makes a function only for an empty
// slot, so the row counts add up to the limit.
u32 lwr_drop_fn_bound(LowerCtx *ctx) { return ctx->struct_count + ctx->tagged_count; }

// Strings, optionals and arrays are handled by kind. A struct or union then tries, in this order,
// its drop hook, its "#drop" function and inline code. The memory at addr is not cleared, so it
// must not be dropped again afterwards.
void lwr_emit_drop_at(LowerCtx *ctx, u32 addr, const VKind *k, SrcPos pos) {
    if (!lwr_vkind_managed(ctx, k)) return;
    switch (k->kind) {
    case RT_STRING: lwr_emit(ctx, tac_ins(TAC_STRING_DROP, kTacNoReg, tac_reg(addr), tac_none(), 0), pos); return;
    // A stored optional keeps its payload in place, 8 bytes after the tag, so the payload's
    // address is computed and not loaded. The pair handled by lwr_emit_drop_optional holds a
    // pointer there instead.
    case RT_OPTIONAL: {
        VKind p;
        lwr_vkind_payload(&p, k);
        u32 done = when_set(ctx, load_word(ctx, addr, 0, RT_I64, pos), pos);
        lwr_emit_drop_at(ctx, lwr_emit_ptr_add(ctx, addr, 8, pos), &p, pos);
        close_block(ctx, done, pos);
        return;
    }
    case RT_ARRAY: for_each_elem(ctx, addr, kTacNoReg, k, drop_elem, pos); return;
    default: break;
    }
    const StructLayout *s = struct_row(ctx, k);
    // The hook replaces the field drops: no code is emitted here for the struct's managed fields,
    // so releasing them is left to the hook.
    if (s && s->drop_hook >= 0) {
        emit_hook_call(ctx, s->drop_hook, addr, RT_I64, nullptr, pos);
        return;
    }
    i32 f = drop_fn_of(ctx, k, pos);
    if (f >= 0) {
        lwr_emit(ctx, tac_ins(TAC_ARG, kTacNoReg, tac_reg(addr), tac_imm(0), 0), pos);
        lwr_emit(ctx, tac_ins(TAC_CALL, kTacNoReg, tac_imm(f), tac_none(), 1), pos);
        return;
    }
    // Reached when drop_fn_of answered -1, either because inline code is as short or because no
    // function could be made.
    if (s) drop_struct_fields(ctx, addr, k->struct_idx, pos);
    else if (tagged_row(ctx, k)) for_managed_variants(ctx, addr, addr, kTacNoReg, k->tagged_idx, drop_variant, pos);
}

// Whatever dst held is overwritten without being dropped, so a caller replacing a live value has
// to drop it first.
void lwr_emit_copy_into(LowerCtx *ctx, u32 dst, u32 src, const VKind *k, SrcPos pos) {
    u64 size = lwr_vkind_size(ctx, k);
    if (!lwr_vkind_managed(ctx, k)) {
        lwr_emit_memcpy(ctx, dst, src, size, pos);
        return;
    }
    switch (k->kind) {
    case RT_STRING: {
        u32 r = lwr_alloc_reg_typed(ctx, RT_STRING);
        lwr_emit(ctx, tac_ins(TAC_STRING_COPY, r, tac_reg(src), tac_none(), 0), pos);
        // The string copy yields the address of a 24-byte descriptor, whose bytes are then placed
        // at dst.
        lwr_emit_memcpy(ctx, dst, r, 24, pos);
        return;
    }
    case RT_OPTIONAL: {
        // The byte copy brings over the tag and covers the empty case. Only when the tag is set
        // does a deep copy overwrite the payload, which until then shares its memory with the
        // source.
        lwr_emit_memcpy(ctx, dst, src, size, pos);
        VKind p;
        lwr_vkind_payload(&p, k);
        u32 done = when_set(ctx, load_word(ctx, src, 0, RT_I64, pos), pos);
        lwr_emit_copy_into(ctx, lwr_emit_ptr_add(ctx, dst, 8, pos), lwr_emit_ptr_add(ctx, src, 8, pos), &p, pos);
        close_block(ctx, done, pos);
        return;
    }
    case RT_ARRAY: for_each_elem(ctx, dst, src, k, copy_elem, pos); return;
    default: break;
    }
    if (tagged_row(ctx, k)) {
        lwr_emit_memcpy(ctx, dst, src, size, pos);
        for_managed_variants(ctx, src, dst, src, k->tagged_idx, copy_variant, pos);
        return;
    }
    const StructLayout *s = struct_row(ctx, k);
    if (!s) return;
    // Without a hook, the byte copy fills the plain fields and padding, and each managed field is
    // then overwritten by a deep copy of its own.
    if (s->drop_hook < 0) {
        lwr_emit_memcpy(ctx, dst, src, size, pos);
        for (u32 f = 0; f < s->field_count; f++) {
            VKind fk;
            lwr_struct_field_vkind(&fk, ctx, k->struct_idx, f);
            if (!lwr_vkind_managed(ctx, &fk)) continue;
            u64 off = s->field_offsets[f];
            lwr_emit_copy_into(ctx, at(ctx, dst, off, pos), at(ctx, src, off, pos), &fk, pos);
        }
        return;
    }
    if (s->copy_hook < 0) {
        report_missing_copy(ctx, *s, pos);
        return;
    }
    // The copy hook answers the address of the new value, and its bytes are moved into dst. They
    // are not copied deeply again, so dst takes over what the hook made.
    u32 r;
    emit_hook_call(ctx, s->copy_hook, src, RT_PTR, &r, pos);
    lwr_emit_memcpy(ctx, dst, r, size, pos);
}

// The form of the result follows the kind: a new string register, a new 16-byte pair, or the
// address of a new frame slot. Scalars, empty arrays, and structs or unions without a row come
// back unchanged.
u32 lwr_emit_copy_value(LowerCtx *ctx, u32 value, const VKind *k, SrcPos pos) {
    switch (k->kind) {
    case RT_STRING: {
        u32 r = lwr_alloc_reg_typed(ctx, RT_STRING);
        lwr_emit(ctx, tac_ins(TAC_STRING_COPY, r, tac_reg(value), tac_none(), 0), pos);
        return r;
    }
    case RT_OPTIONAL: {
        // Copying the 16 bytes duplicates only the tag and the payload word. The second step gives
        // the pair a payload of its own where that word is an address.
        u32 pair = lwr_emit_sret_copy(ctx, value, 16, pos);
        VKind p;
        lwr_vkind_payload(&p, k);
        lwr_emit_copy_optional_payload(ctx, pair, &p, pos);
        return pair;
    }
    case RT_ARRAY:
        if (k->elem_count <= 0) return value;
        break;
    case RT_STRUCT:
    case RT_TAGGED:
    case RT_VEC:
        if (k->struct_idx < 0 && k->tagged_idx < 0) return value;
        break;
    case RT_SLICE: break;
    default: return value;
    }
    u32 r = lwr_alloc_reg_typed(ctx, RT_PTR);
    u64 size = lwr_vkind_size(ctx, k);
    // A value of size 0 still gets an 8-byte slot, so the result is an address in every case.
    lwr_emit(ctx, tac_ins(TAC_ALLOCA, r, tac_imm(i64(size ? size : 8)), tac_none(), 0), pos);
    lwr_emit_copy_into(ctx, r, value, k, pos);
    return r;
}

void lwr_emit_copy_optional_payload(LowerCtx *ctx, u32 pair, const VKind *payload, SrcPos pos) {
    // A wide payload is copied even when it owns nothing, because the pair holds only its address
    // and both pairs would otherwise view the same memory. A narrow, unmanaged payload already
    // travelled inside the word.
    if (!lwr_vkind_managed(ctx, payload) && !lwr_vkind_is_wide(payload)) return;
    u32 done = when_set(ctx, load_word(ctx, pair, 0, RT_I64, pos), pos);
    u32 w = load_word(ctx, pair, 8, RT_PTR, pos);
    store_word(ctx, pair, 8, lwr_emit_copy_value(ctx, w, payload, pos), pos);
    close_block(ctx, done, pos);
}

void lwr_emit_drop_optional(LowerCtx *ctx, u32 pair, const VKind *payload, SrcPos pos) {
    if (!lwr_vkind_managed(ctx, payload)) return;
    u32 done = when_set(ctx, load_word(ctx, pair, 0, RT_I64, pos), pos);
    // The payload word is loaded and used as the address to drop at, in contrast to an optional
    // stored in memory.
    lwr_emit_drop_at(ctx, load_word(ctx, pair, 8, RT_PTR, pos), payload, pos);
    close_block(ctx, done, pos);
}

void lwr_local_drop_kind(VKind *out, LowerCtx *ctx, const LocalEntry *l) {
    if (l->is_optional && !l->optional_of_pointer) {
        lwr_vkind_of_type(out, ctx, l->payload_type);
        return;
    }
    lwr_vkind_of_local(out, ctx, l);
}

// The order of the tests matters: an owned component instance is released and a fallible pair is
// dropped by its own routine before the ordinary kinds are considered. A local that owns nothing
// emits no code, not even the load.
void lwr_emit_drop_local(LowerCtx *ctx, const LocalEntry *l, SrcPos pos) {
    if (l->owns_instance && l->comp_idx >= 0) {
        u32 inst = lwr_alloc_reg_typed(ctx, RT_PTR);
        lwr_emit(ctx, tac_ins(TAC_LOAD, inst, tac_imm(l->tac_local), tac_none(), 0), pos);
        lwr_emit_instance_release(ctx, inst, &ctx->comps[l->comp_idx], pos);
        return;
    }
    if (l->is_fallible) {
        u32 pair = lwr_alloc_reg_typed(ctx, RT_PTR);
        lwr_emit(ctx, tac_ins(TAC_LOAD, pair, tac_imm(l->tac_local), tac_none(), 0), pos);
        lwr_emit_drop_fallible(ctx, pair, l->payload_type, pos);
        return;
    }
    VKind k;
    lwr_local_drop_kind(&k, ctx, l);
    if (!lwr_vkind_managed(ctx, &k)) return;
    u32 v = lwr_alloc_reg_typed(ctx, RT_PTR);
    lwr_emit(ctx, tac_ins(TAC_LOAD, v, tac_imm(l->tac_local), tac_none(), 0), pos);
    if (l->is_optional && !l->optional_of_pointer) {
        // A boxed optional local holds the address of a stored optional, so it is dropped whole
        // under its declared type. Otherwise the local holds a pair, and only the pair's payload
        // is dropped.
        if (l->boxed) {
            VKind opt;
            lwr_vkind_of_type(&opt, ctx, l->decl_type);
            lwr_emit_drop_at(ctx, v, &opt, pos);
        } else {
            lwr_emit_drop_optional(ctx, v, &k, pos);
        }
        return;
    }
    lwr_emit_drop_at(ctx, v, &k, pos);
}
