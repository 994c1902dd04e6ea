// C signatures and C entries: C types of AST types, the flattening of structs by value, the
// signatures of externs and extern function pointers, the "__cabi$" wrappers and the promotion
// of variadic arguments.
#include "lower/cabi.h"

#include <cstdio>
#include <cstring>

#include "lower/emit.h"
#include "lower/expr.h"
#include "lower/layout.h"
#include "lower/lookup.h"
#include "lower/services.h"
#include "tac/cabi.h"

namespace {

// Compares a counted name with a zero-terminated one; the counted one needs no terminator.
bool same(const char *a, u32 alen, const char *b) {
    u32 n = u32(std::strlen(b));
    return alen == n && std::memcmp(a, b, n) == 0;
}

// Relies on the kinds from RT_BOOL to RT_PTR standing together in the enumeration. A kind added
// between them becomes a C scalar here without further notice.
bool is_scalar(u32 k) { return (k >= RT_BOOL && k <= RT_PTR) || k == RT_ENUM || k == RT_FN_PTR || k == RT_COLOR; }

// Reduces a scalar to the kind it travels as: enums and colours as 64-bit integers, function
// pointers as plain pointers.
u32 leaf_kind(u32 k) { return k == RT_ENUM || k == RT_COLOR ? u32(RT_I64) : k == RT_FN_PTR ? u32(RT_PTR) : k; }

// Meant for scalars. The default covers the 64-bit integers, RT_F64 and pointers, and would also
// answer 8 for anything that is not a scalar.
u32 scalar_size(u32 k) {
    switch (k) {
    case RT_BOOL:
    case RT_I8:
    case RT_U8: return 1;
    case RT_I16:
    case RT_U16: return 2;
    case RT_I32:
    case RT_U32:
    case RT_F32: return 4;
    default: return 8;
    }
}

// The noun for an error message. In lwr_cabi_type a struct with a known row has been handled
// before this is asked, which is why RT_STRUCT can share a text with RT_TAGGED.
const char *kind_text(u32 k) {
    switch (k) {
    case RT_STRING: return "string";
    case RT_SLICE: return "slice";
    case RT_ARRAY: return "fixed array";
    case RT_OPTIONAL: return "optional";
    case RT_STRUCT:
    case RT_TAGGED: return "tagged union";
    case RT_FALLIBLE: return "error union";
    case RT_VEC: return "vector";
    default: return "non-C";
    }
}

// The leaves of one struct being flattened; ok drops to false at the first refusal, which
// has been reported.
struct Leaves {
    // A fixed buffer for the duration of the walk; struct_type copies the used part to the arena.
    CabiLeaf leaf[kCabiLeavesMax];
    u32 count;
    bool ok;
    const StructLayout *top;  // the struct passed by value, named in every refusal
    SrcPos pos;
};

// Names the outermost struct, even when the trouble is in a nested one, since that is the type the
// user tried to pass. Clearing ok makes the walkers return early, so one struct gives one error.
void refuse(LowerCtx *ctx, Leaves *b, const char *reason) {
    char msg[512];
    std::snprintf(msg, sizeof msg, "struct '%.*s' cannot cross the C boundary by value: %s", int(b->top->name_len),
                  b->top->name, reason);
    lwr_error(ctx, b->pos, msg);
    b->ok = false;
}

void refuse_field(LowerCtx *ctx, Leaves *b, const char *field, u32 field_len, const char *what) {
    char reason[320];
    std::snprintf(reason, sizeof reason, "field '%.*s' %s", int(field_len), field, what);
    refuse(ctx, b, reason);
}

// Adds one scalar at its offset from the start of the outermost struct. The limit is tested before
// the write, so a struct with exactly kCabiLeavesMax scalars still passes.
void add_leaf(LowerCtx *ctx, Leaves *b, u32 off, u32 kind) {
    if (!b->ok) return;
    if (b->count == kCabiLeavesMax) {
        char reason[96];
        std::snprintf(reason, sizeof reason, "it holds more than %u scalars", kCabiLeavesMax);
        refuse(ctx, b, reason);
        return;
    }
    b->leaf[b->count++] = CabiLeaf{off, leaf_kind(kind)};
}

// True means the limit is passed and has been reported, and the caller must return. A depth equal
// to kCabiNestMax is still accepted. The test also bounds the recursion of the two flatten
// functions.
bool deep(LowerCtx *ctx, Leaves *b, u32 depth) {
    if (depth <= kCabiNestMax) return false;
    char reason[96];
    std::snprintf(reason, sizeof reason, "it nests structs and arrays more than %u deep", kCabiNestMax);
    refuse(ctx, b, reason);
    return true;
}

// Declared ahead because the two flatten functions call each other: structs contain typed fields,
// and types name structs.
void flatten_type(LowerCtx *ctx, const TypeRef *type, u32 off, Leaves *b, const char *field, u32 field_len, u32 depth);

// Offsets stay below 4 GiB: the struct passed is no larger (struct_type).
void flatten_struct(LowerCtx *ctx, i32 row, u32 base, Leaves *b, u32 depth) {
    if (!b->ok || deep(ctx, b, depth)) return;
    const StructLayout &s = ctx->structs[row];
    for (u32 i = 0; i < s.field_count && b->ok; i++) {
        // Field offsets are relative to their own struct; adding the base makes them relative to
        // the outermost one.
        u32 off = base + u32(s.field_offsets[i]);
        const char *name = s.field_names[i];
        u32 len = s.field_name_lens[i];
        // The declared type is preferred, as it tells arrays, enums and optional pointers apart.
        // The depth stays the same: being a field is not a level of nesting.
        if (s.field_types && s.field_types[i]) {
            flatten_type(ctx, s.field_types[i], off, b, name, len, depth);
            continue;
        }
        // Without a declared type the layout's recorded kind decides, and a nested value is
        // followed through its struct index.
        u32 k = s.field_rtypes[i];
        if (is_scalar(k)) add_leaf(ctx, b, off, k);
        else if ((k == RT_STRUCT || k == RT_TAGGED || k == RT_VEC) && s.field_struct_idx[i] >= 0)
            flatten_struct(ctx, s.field_struct_idx[i], off, b, depth + 1);
        else {
            char what[64];
            std::snprintf(what, sizeof what, "is a %s", kind_text(k));
            refuse_field(ctx, b, name, len, what);
        }
    }
}

constexpr const char *kNotCType =
    "is not a C type (C structs hold integers, floats, bool, pointers, enums, fixed arrays and structs of these)";

// Turns one type at a given offset into leaves. `field` is carried along for messages, so a bad
// array element is reported under the name of the field that holds the array.
void flatten_type(LowerCtx *ctx, const TypeRef *type, u32 off, Leaves *b, const char *field, u32 field_len, u32 depth) {
    if (!b->ok || deep(ctx, b, depth)) return;
    const TypeRef *t = lwr_resolve_alias(ctx, type);
    if (!t) {
        refuse_field(ctx, b, field, field_len, "has a type that cannot be resolved");
        return;
    }
    switch (t->kind) {
    case TYPE_PRIM: {
        u32 k = lwr_resolve_rtype(ctx, t);
        if (is_scalar(k)) add_leaf(ctx, b, off, k);
        else refuse_field(ctx, b, field, field_len, kNotCType);
        return;
    }
    case TYPE_PTR:
    case TYPE_FNPTR:
    // Any pointer is one leaf. What it points at is not looked into, so a pointer to a type C does
    // not know still passes.
    case TYPE_COMPONENT_TYPE: add_leaf(ctx, b, off, RT_PTR); return;
    case TYPE_OPTIONAL: {
        // An optional crosses when its payload is a pointer, as a single pointer-sized leaf. Every
        // other optional is refused.
        const TypeRef *in = lwr_resolve_alias(ctx, t->optional.inner);
        if (in && (in->kind == TYPE_PTR || in->kind == TYPE_COMPONENT_TYPE ||
                   (in->kind == TYPE_NAMED && lwr_resolve_rtype(ctx, in) == RT_PTR)))
            add_leaf(ctx, b, off, RT_PTR);
        else
            refuse_field(ctx, b, field, field_len, kNotCType);
        return;
    }
    case TYPE_ARRAY: {
        i64 count = lwr_array_type_count(ctx, t);
        u64 size = 0;
        u32 align = 0;
        // An element size of 0 is refused as well: all elements would then share one offset.
        if (count <= 0 || !lwr_type_layout(ctx, t->array.elem, &size, &align) || !size) {
            refuse_field(ctx, b, field, field_len, "is an array without a constant length and a C layout");
            return;
        }
        // Each element is flattened in its turn: three i32 at offset 8 give leaves at 8, 12 and
        // 16. The ok test ends the loop at the first refusal, so a huge array does not run on
        // after the leaf limit is passed.
        for (i64 i = 0; i < count && b->ok; i++) flatten_type(ctx, t->array.elem, off + u32(u64(i) * size), b, field, field_len, depth + 1);
        return;
    }
    case TYPE_NAMED: {
        const char *n = t->named.name;
        u32 len = t->named.name_len;
        // Enums are looked up before structs. Inside a struct an enum takes the room of its
        // backing type, so that kind becomes the leaf.
        i32 e = lwr_find_enum(ctx, n, len);
        if (e >= 0) {
            add_leaf(ctx, b, off, ctx->enums[e].backing);
            return;
        }
        i32 row = lwr_find_struct(ctx, n, len);
        if (row >= 0) {
            flatten_struct(ctx, row, off, b, depth + 1);
            return;
        }
        // The name is neither an enum nor a struct with a row, so the resolved kind decides what
        // is left.
        u32 k = lwr_resolve_rtype(ctx, t);
        if (k == RT_PTR) add_leaf(ctx, b, off, RT_PTR);  // a component travels as its instance pointer
        else if (k == RT_STRUCT) refuse_field(ctx, b, field, field_len, "has a type that cannot be resolved");
        else refuse_field(ctx, b, field, field_len, kNotCType);
        return;
    }
    default: refuse_field(ctx, b, field, field_len, kNotCType); return;
    }
}

// Fills `out` for a struct passed by value: its size, its alignment and its scalars in order of
// offset. `desc` tells the user which parameter or result is meant. On false, `out` has not been
// written.
bool struct_type(LowerCtx *ctx, i32 row, SrcPos pos, const char *desc, CabiType *out) {
    const StructLayout &s = ctx->structs[row];
    char msg[512];
    if (!s.size) {
        std::snprintf(msg, sizeof msg, "struct '%.*s' has no fields: it has no C layout to pass by value (%s)", int(s.name_len),
                      s.name, desc);
        lwr_error(ctx, pos, msg);
        return false;
    }
    // The limit is what allows the size, and every offset computed while flattening, to be held in
    // 32 bits.
    if (s.size > 0xFFFFFFFFu) {
        std::snprintf(msg, sizeof msg, "struct '%.*s' is larger than 4 GiB: too large to pass by value (%s)", int(s.name_len),
                      s.name, desc);
        lwr_error(ctx, pos, msg);
        return false;
    }
    Leaves leaves_buf;
    Leaves *b = &leaves_buf;
    b->count = 0;
    b->ok = true;
    b->top = &s;
    b->pos = pos;
    flatten_struct(ctx, row, 0, b, 0);
    if (!b->ok) return false;
    // Insertion sort: stable, and the leaves come nearly in order.
    for (u32 i = 1; i < b->count; i++) {
        CabiLeaf x = b->leaf[i];
        u32 j = i;
        for (; j > 0 && b->leaf[j - 1].off > x.off; j--) b->leaf[j] = b->leaf[j - 1];
        b->leaf[j] = x;
    }
    // The result points at these leaves and outlives this call, so they cannot stay in the stack
    // buffer. At least one element is asked for, to avoid an empty allocation.
    CabiLeaf *leaves = vesk_arena_new_array<CabiLeaf>(ctx->tac->arena, b->count ? b->count : 1);
    if (!leaves) return false;
    std::memcpy(leaves, b->leaf, u64(b->count) * sizeof(CabiLeaf));
    *out = CabiType{RT_STRUCT, u32(s.size), s.align ? s.align : 8, b->count, leaves};
    return true;
}

// The function a name refers to where a C entry may be wanted, or -1: a module function (not
// a local, not a global), also as a cast's operand.
i32 named_fn(LowerCtx *ctx, const AstExpr *e) {
    // One cast is looked through, so a function name converted to a pointer type is still
    // recognised.
    if (e && e->kind == EXPR_CAST) e = e->cast.expr;
    if (!e) return -1;
    if (e->kind == EXPR_IDENT) {
        const char *n = e->ident.name;
        u32 len = e->ident.name_len;
        // A variable of the same name hides the function. Its value is known at run time at the
        // earliest, so there is no function to make an entry for.
        if (lwr_find_local(ctx, n, len) >= 0 || lwr_find_global(ctx, n, len) >= 0) return -1;
        return lwr_find_fn(ctx, n, len);
    }
    if (e->kind == EXPR_FIELD) return lwr_module_fn(ctx, e);
    return -1;
}

bool is_extern_fnptr(const TypeRef *t) { return t && t->kind == TYPE_FNPTR && t->fnptr.extern_; }

// Searches the table by name from the start; the first match wins.
i32 find_tac_fn(const TacModule *m, const char *name) {
    for (u32 i = 0; i < m->fns_count; i++)
        if (m->fns[i].name && same(m->fns[i].name, m->fns[i].name_len, name)) return i32(i);
    return -1;
}

// The runtime's "are we on a thread the program started" query, found or declared.
i32 on_vesk_thread_fn(LowerCtx *ctx) {
    constexpr const char *kName = "__veskrt_on_vesk_thread";
    i32 f = find_tac_fn(ctx->tac, kName);
    if (f >= 0) return f;
    // Declared with no parameters and an integer result, to be linked from the runtime library.
    // Creating it may move the function table, so callers must not hold a TacFn reference across
    // this call.
    TacFn *fn = tac_fn_create(ctx->tac, kName, u32(std::strlen(kName)), 0);
    if (!fn) return -1;
    fn->ret = RT_I64;
    fn->link_lib = "veskrt100";
    // The length of the name set just above; the two change together.
    fn->link_lib_len = 9;
    return i32(fn - ctx->tac->fns);
}

// Whether an exported function has to be wrapped: it has more than 8 parameters, or a struct goes
// in or out by value. Names not found among the structs, enums included, do not count.
bool needs_c_entry(LowerCtx *ctx, const AstFn *f) {
    if (f->param_count > 8) return true;
    auto by_value = [&](const TypeRef *type) {
        const TypeRef *t = lwr_resolve_alias(ctx, type);
        return t && t->kind == TYPE_NAMED && lwr_find_struct(ctx, t->named.name, t->named.name_len) >= 0;
    };
    if (by_value(f->ret)) return true;
    for (u32 i = 0; i < f->param_count; i++)
        if (by_value(f->params[i].type)) return true;
    return false;
}

}  // namespace

bool lwr_cabi_type(LowerCtx *ctx, const TypeRef *type, bool strict, SrcPos pos, const char *desc, CabiType *out) {
    *out = CabiType{};
    const TypeRef *t = lwr_resolve_alias(ctx, type);
    // Void, and a type that does not resolve, succeed with the empty CabiType set above.
    if (!t || (t->kind == TYPE_PRIM && lwr_resolve_rtype(ctx, t) == RT_VOID)) return true;
    // A name that is an enum skips the struct lookup and is handled as a scalar below.
    if (t->kind == TYPE_NAMED && lwr_find_enum(ctx, t->named.name, t->named.name_len) < 0) {
        i32 row = lwr_find_struct(ctx, t->named.name, t->named.name_len);
        // From here the struct's own checks decide, strict or not: a struct that cannot be
        // flattened is refused in both modes.
        if (row >= 0) return struct_type(ctx, row, pos, desc, out);
    }
    u32 k = lwr_resolve_rtype(ctx, t);
    if (is_scalar(k)) {
        k = leaf_kind(k);
        *out = CabiType{k, scalar_size(k), scalar_size(k), 0, nullptr};
        return true;
    }
    // Outside strict mode a kind C does not know is let through as one 8-byte word. Optionals and
    // error unions keep their kind, and the rest, such as strings and slices, count as a pointer.
    if (!strict) {
        u32 kind = k == RT_OPTIONAL || k == RT_FALLIBLE ? k : u32(RT_PTR);
        *out = CabiType{kind, 8, 8, 0, nullptr};
        return true;
    }
    char msg[512];
    std::snprintf(msg, sizeof msg,
                  "%s: a %s is not a C type (the C boundary passes integers, floats, bool, pointers, enums and structs of these)",
                  desc, kind_text(k));
    lwr_error(ctx, pos, msg);
    return false;
}

// Describes a function's parameters and result as C types, or gives null if one is refused or the
// arena is full. `strict` is handed on to each type.
CabiSig *lwr_cabi_fn_sig(LowerCtx *ctx, const AstFn *fn, bool strict) {
    auto *sig = vesk_arena_new<CabiSig>(ctx->tac->arena);
    if (!sig) return nullptr;
    sig->params = fn->param_count;
    sig->variadic = fn->variadic;
    sig->param_types = vesk_arena_new_array<CabiType>(ctx->tac->arena, fn->param_count ? fn->param_count : 1);
    if (!sig->param_types) return nullptr;
    bool ok = true;
    char desc[160];
    for (u32 i = 0; i < fn->param_count; i++) {
        std::snprintf(desc, sizeof desc, "parameter '%.*s' of '%.*s'", int(fn->params[i].name_len), fn->params[i].name,
                      int(fn->name_len), fn->name);
        // `ok &=` rather than `&&`: every parameter is examined even after a failure, so one run
        // reports them all.
        ok &= lwr_cabi_type(ctx, fn->params[i].type, strict, fn->pos, desc, &sig->param_types[i]);
    }
    std::snprintf(desc, sizeof desc, "the result of '%.*s'", int(fn->name_len), fn->name);
    ok &= lwr_cabi_type(ctx, fn->ret, strict, fn->pos, desc, &sig->ret);
    return ok ? sig : nullptr;
}

// Null also means the type is not an extern function pointer at all, in which case nothing has
// been reported. The types are checked strictly.
CabiSig *lwr_cabi_fnptr_sig(LowerCtx *ctx, const TypeRef *type, SrcPos pos) {
    const TypeRef *t = lwr_resolve_alias(ctx, type);
    if (!is_extern_fnptr(t)) return nullptr;
    auto *sig = vesk_arena_new<CabiSig>(ctx->tac->arena);
    if (!sig) return nullptr;
    u32 n = t->fnptr.param_count;
    sig->params = n;
    sig->param_types = vesk_arena_new_array<CabiType>(ctx->tac->arena, n ? n : 1);
    if (!sig->param_types) return nullptr;
    bool ok = true;
    char desc[96];
    for (u32 i = 0; i < n; i++) {
        // The type gives no parameter names here, so messages count them from 1.
        std::snprintf(desc, sizeof desc, "parameter %u of an 'extern fn' pointer", i + 1);
        ok &= lwr_cabi_type(ctx, t->fnptr.params[i], true, pos, desc, &sig->param_types[i]);
    }
    ok &= lwr_cabi_type(ctx, t->fnptr.ret, true, pos, "the result of an 'extern fn' pointer", &sig->ret);
    return ok ? sig : nullptr;
}

void lwr_cabi_attach_externs(LowerCtx *ctx) {
    u32 i = 0;
    // The AST list and the TAC table are walked in step: the function at position i in one is
    // entry i in the other. Functions that are skipped still advance i, and anything that reorders
    // either side breaks the pairing.
    for (const AstFn *f = ctx->ast->functions; f && i < ctx->tac->fns_count; f = f->next, i++) {
        if (!f->extern_ || f->extern_stub || f->comptime) continue;
        ctx->tac->fns[i].cabi = lwr_cabi_fn_sig(ctx, f, false);
    }
}

// Gives kTacNoReg when no C entry is called for, and the caller then lowers the expression in the
// ordinary way.
u32 lwr_c_entry_addr(LowerCtx *ctx, const AstExpr *e, const TypeRef *want) {
    if (!is_extern_fnptr(lwr_resolve_alias(ctx, want))) return kTacNoReg;
    i32 f = named_fn(ctx, e);
    if (f < 0 || u32(f) >= ctx->tac->fns_count) return kTacNoReg;
    const AstFn *fn = lwr_get_ast_fn(ctx, f);
    // A real extern already follows the C convention and needs no wrapper.
    if (fn && fn->extern_ && !fn->extern_stub) return kTacNoReg;
    u32 r = lwr_alloc_reg_typed(ctx, RT_FN_PTR);
    // The 1 in the last field marks the address as wanting a C entry. For now it names the
    // function itself; lwr_cabi_finish clears the mark and puts in the wrapper.
    lwr_emit(ctx, tac_ins(TAC_FN_ADDR, r, tac_imm(f), tac_none(), 1), e->pos);
    return r;
}

// Tries the C entry first, because ordinary lowering would not set the mark that asks for one.
u32 lwr_lower_expr_typed(LowerCtx *ctx, const AstExpr *e, const TypeRef *want) {
    u32 r = lwr_c_entry_addr(ctx, e, want);
    if (r != kTacNoReg) return r;
    return lwr_lower_expr_coerced(ctx, e, lwr_type_want(lwr_resolve_alias(ctx, want)));
}

// Appends a function that takes its arguments as C passes them, calls function f and returns its
// result. Gives the new function's index, or -1. The caller's place in ctx is saved and put back,
// so this can run in the middle of other work.
i32 lwr_make_c_entry(LowerCtx *ctx, u32 f, CabiSig *sig) {
    TacModule *m = ctx->tac;
    char name[320];
    int n = std::snprintf(name, sizeof name, "__cabi$%.*s", int(m->fns[f].name_len), m->fns[f].name);
    if (n < 0) return -1;
    // The name was formatted on the stack, while the function table keeps the pointer it is given.
    char *stored = vesk_arena_new_array<char>(m->arena, u32(n) + 1);
    if (!stored) return -1;
    std::memcpy(stored, name, u32(n) + 1);
    // The thread check is left out for functions marked any_thread, inside the runtime and in
    // profile T0.
    bool check = !m->fns[f].any_thread && !ctx->ast->runtime && ctx->ast->profile != PROFILE_T0;
    // Looked up before the wrapper is created and before any reference into the table is taken,
    // since it may add a function itself.
    i32 thread_fn = check ? on_vesk_thread_fn(ctx) : -1;
    if (check && thread_fn < 0) return -1;
    u32 params = m->fns[f].params;
    TacFn *w = tac_fn_create(m, stored, u32(n), params);
    if (!w) return -1;
    i32 index = i32(w - m->fns);
    // Taken after the last function has been created: an earlier reference could point into the
    // old table. For the same reason f is kept as an index.
    const TacFn &target = m->fns[f];
    w->cabi = sig;
    w->cabi_entry = 1;
    w->ret = target.ret;
    w->module = target.module;
    w->host_adapter = target.host_adapter;
    // The runtime's own C entries run on any thread, as their missing check says they may.
    w->any_thread = target.any_thread || ctx->ast->runtime;
    for (u32 i = 0; i < params; i++) {
        // A parameter's register takes the target's kind if it has one, else the kind in the
        // signature, else RT_I64. A struct counts as a pointer, because inside the wrapper it is
        // handled by address.
        u32 k = i < target.params ? tac_fn_reg_type(&target, i) : 0;
        if (!k && i < sig->params) k = sig->param_types[i].kind == RT_STRUCT ? u32(RT_PTR) : sig->param_types[i].kind;
        tac_fn_set_reg_type(w, i, k ? k : u32(RT_I64));
    }

    TacFn *saved_fn = ctx->fn;
    u32 saved_index = ctx->fn_index, saved_block = ctx->block;
    // The lwr_ helpers emit into whatever ctx names, so it is pointed at the wrapper before its
    // first block is made.
    ctx->fn = w;
    ctx->fn_index = u32(index);
    ctx->block = lwr_new_block(ctx);
    SrcPos none{};
    if (check) {
        char text[320];
        std::snprintf(text, sizeof text, "trap: C called '%.*s' on a thread vesk did not start (mark it @any_thread)\n",
                      int(target.name_len), target.name);
        u32 s = tac_module_add_string(m, text, u32(std::strlen(text)));
        u32 on = lwr_alloc_reg_typed(ctx, RT_I64);
        lwr_emit(ctx, tac_ins(TAC_CALL, on, tac_imm(thread_fn), tac_none(), 0), none);
        u32 body = lwr_new_block(ctx), refuse = lwr_new_block(ctx);
        // A nonzero answer goes on to the call; zero goes to the block that traps.
        lwr_emit_branch(ctx, on, body, refuse, none);
        ctx->block = refuse;
        lwr_emit(ctx, tac_ins(TAC_TRAP, kTacNoReg, tac_imm(s), tac_none(), 0), none);
        // A trap is no terminator: the block still ends as every block does.
        lwr_emit(ctx, tac_ins(TAC_RET, kTacNoReg, tac_none(), tac_none(), 0), none);
        ctx->block = body;
    }
    // Parameter i arrives in register i and is passed on unchanged as argument i.
    for (u32 i = 0; i < params; i++) lwr_emit(ctx, tac_ins(TAC_ARG, kTacNoReg, tac_reg(i), tac_imm(i), 0), none);
    u32 ret = m->fns[f].ret;
    // A kind of 0 means no result: the call names no destination and the return carries no value.
    if (ret) {
        u32 d = lwr_alloc_reg_typed(ctx, ret);
        lwr_emit(ctx, tac_ins(TAC_CALL, d, tac_imm(f), tac_none(), params), none);
        lwr_emit(ctx, tac_ins(TAC_RET, kTacNoReg, tac_reg(d), tac_none(), 0), none);
    } else {
        lwr_emit(ctx, tac_ins(TAC_CALL, kTacNoReg, tac_imm(f), tac_none(), params), none);
        lwr_emit(ctx, tac_ins(TAC_RET, kTacNoReg, tac_none(), tac_none(), 0), none);
    }
    ctx->fn = saved_fn;
    ctx->fn_index = saved_index;
    ctx->block = saved_block;
    return index;
}

// Runs once the function bodies are lowered. It first turns every marked function address into the
// address of a C entry, then gives exported functions that need one a wrapper under their public
// name.
void lwr_cabi_finish(LowerCtx *ctx) {
    TacModule *m = ctx->tac;
    // Fixed before any wrapper is added, so the appended functions are not scanned and `entry`
    // stays large enough.
    u32 count = m->fns_count;
    // Per function: the wrapper's index + 1, 0 none yet, ~0 its signature was refused.
    u32 *entry = vesk_arena_new_array<u32>(m->arena, count ? count : 1);
    if (!entry) return;
    for (u32 fi = 0; fi < count; fi++) {
        for (u32 bi = 0; bi < m->fns[fi].block_count; bi++) {
            TacBasicBlock &b = m->fns[fi].blocks[bi];
            for (u32 ii = 0; ii < b.count; ii++) {
                TacIns &in = b.ins[ii];
                if (in.op != TAC_FN_ADDR || !(in.x & 1)) continue;
                // The mark is cleared whatever happens next, so nothing after this pass sees it.
                in.x &= ~u32(1);
                if (in.a.value < 0 || u64(in.a.value) >= count) continue;
                u32 f = u32(in.a.value);
                // One wrapper serves all uses of a function. A refusal is remembered too, so the
                // signature is not checked again, though each use still gets the error below.
                if (!entry[f]) {
                    const AstFn *ast = lwr_get_ast_fn(ctx, i32(f));
                    CabiSig *sig = ast ? lwr_cabi_fn_sig(ctx, ast, true) : nullptr;
                    i32 w = sig ? lwr_make_c_entry(ctx, f, sig) : -1;
                    entry[f] = w >= 0 ? u32(w) + 1 : ~u32(0);
                }
                // A new wrapper may move the function table, never the blocks: b and in stay.
                if (entry[f] != ~u32(0)) {
                    // The table holds index + 1, so 0 can mean "not tried": wrapper 12 is stored
                    // as 13 and read back as 12.
                    in.a.value = i64(entry[f] - 1);
                    continue;
                }
                char msg[320];
                std::snprintf(msg, sizeof msg, "'%.*s' cannot be called from C: its parameters and result must be C types",
                              int(m->fns[f].name_len), m->fns[f].name);
                lwr_error(ctx, in.pos, msg);
            }
        }
    }
    u32 i = 0;
    // In step with the table again: i is the index of f, and the wrappers lie beyond count.
    for (const AstFn *f = ctx->ast->functions; f && i < count; f = f->next, i++) {
        if (!f->export_ || f->extern_ || f->comptime || !f->body || !needs_c_entry(ctx, f)) continue;
        // Not strict, unlike for a function pointer: an exported function may take kinds C does
        // not know, as 8-byte words.
        CabiSig *sig = lwr_cabi_fn_sig(ctx, f, false);
        i32 w = sig ? lwr_make_c_entry(ctx, i, sig) : -1;
        if (w < 0) continue;
        // Both references are taken after the wrapper exists, as creating it may have moved the
        // table.
        TacFn &wrapper = m->fns[w];
        TacFn &target = m->fns[i];
        wrapper.export_ = 1;
        wrapper.pub = 0;
        // The wrapper takes over the public symbol, the explicit one if given, else the function's
        // name. The target gives up its export at the end, or two functions would claim one
        // symbol.
        wrapper.symbol = target.symbol_len ? target.symbol : target.name;
        wrapper.symbol_len = target.symbol_len ? target.symbol_len : target.name_len;
        target.export_ = 0;
    }
}

u32 lwr_lower_variadic_arg(LowerCtx *ctx, const AstExpr *e) {
    // A plain string literal is passed as a pointer to its text, which is what a C variadic
    // function expects.
    if (e->kind == EXPR_STRING && !e->string_lit.builtin) return lwr_lower_expr_coerced(ctx, e, RT_PTR);
    u32 r = lwr_lower_expr(ctx, e);
    u32 k = lwr_get_reg_type_local(ctx, r);
    // C promotes arguments that match no declared parameter: a float, for instance, travels as a
    // double. The cast is emitted when the kind really changes.
    u32 p = vesk_cabi_promote(k);
    return p != k ? lwr_emit_cast(ctx, r, p, e->pos) : r;
}
