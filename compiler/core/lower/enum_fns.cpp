// The text and value functions of enums. Each is a chain of tests of the value against the
// variants in order, so the first variant that has a value wins.
#include "lower/enum_fns.h"

#include <cstring>

#include "lower/driver.h"
#include "lower/emit.h"
#include "lower/lookup.h"

namespace {

// Builds up to three functions per enum declared here: two turn a value into text, one turns an
// integer into an optional variant. The work takes two passes over ctx->enums. lwr_create_enum_fns
// runs first and adds functions without bodies, so calls can already refer to them;
// lwr_gen_enum_fns then fills those that are still empty. The passes meet in the module's function
// table, where a text function is found again by enum name plus suffix, while the value function's
// index is kept in the enum's row. The remaining entry points answer which function an accessor
// means and what type it returns.
constexpr u32 kNameMax = 255;

bool has_desc(const EnumEntry &e) {
    for (u32 i = 0; i < e.variant_count; i++)
        if (e.variants[i].desc) return true;
    return false;
}

// The owner's name followed by the suffix, in `out`; 0 when it is too long.
u32 fn_name(const EnumEntry &e, const char *suffix, char *out) {
    // The result has no terminator, so callers must carry the length: "Color" with "__name" gives
    // 5 + 6 = 11. No suffix in use is empty, so 0 can only mean failure.
    u32 s = u32(std::strlen(suffix));
    if (e.name_len + s > kNameMax) return 0;
    std::memcpy(out, e.name, e.name_len);
    std::memcpy(out + e.name_len, suffix, s);
    return e.name_len + s;
}

// An enum declared in this module: imported ones bring their functions from their own module.
bool generates(const EnumEntry &e) { return e.alias < 0 && !std::memchr(e.name, '.', e.name_len); }

// Appends a function without blocks whose register 0 is the i64 value. Null when the name is too
// long, already taken or memory runs out; a function that already has the name is left as it is.
TacFn *create(LowerCtx *ctx, const EnumEntry &e, const char *suffix, u32 ret) {
    char name[kNameMax + 1];
    u32 n = fn_name(e, suffix, name);
    if (!n || lwr_find_fn(ctx, name, n) >= 0) return nullptr;
    // The local buffer ends with this call, so the function gets a copy of the name from the
    // module's arena.
    char *kept = static_cast<char *>(vesk_arena_alloc(ctx->tac->arena, n, 1));
    if (!kept) return nullptr;
    std::memcpy(kept, name, n);
    TacFn *fn = tac_fn_create(ctx->tac, kept, n, 1);
    if (!fn) return nullptr;
    fn->ret = ret;
    tac_fn_set_reg_type(fn, 0, RT_I64);
    return fn;
}

// The signature "__from_value" has for the call lowering: (v: i64) -> ?E.
const AstFn *from_value_decl(LowerCtx *ctx, const EnumEntry &e) {
    Arena *a = ctx->tac->arena;
    AstFn *f = vesk_arena_new<AstFn>(a);
    AstParam *p = vesk_arena_new<AstParam>(a);
    TypeRef *v = vesk_arena_new<TypeRef>(a);
    TypeRef *named = vesk_arena_new<TypeRef>(a);
    TypeRef *opt = vesk_arena_new<TypeRef>(a);
    if (!f || !p || !v || !named || !opt) return nullptr;
    v->kind = TYPE_PRIM;
    v->prim.prim = TOK_KW_I64;
    named->kind = TYPE_NAMED;
    named->named.name = e.name;
    named->named.name_len = e.name_len;
    opt->kind = TYPE_OPTIONAL;
    opt->optional.inner = named;
    p->name = "v";
    p->name_len = 1;
    p->type = v;
    f->params = p;
    f->param_count = 1;
    f->ret = opt;
    return f;
}

// Must precede any emission for the function, since instructions go to the current block.
void begin(LowerCtx *ctx, i32 index) {
    lwr_begin_fn(ctx, u32(index), nullptr, nullptr);
    ctx->block = lwr_new_block(ctx);
}

// Register 0 kept in local 0 and read back: the value every test compares with.
u32 load_value(LowerCtx *ctx, SrcPos pos) {
    u32 local = lwr_add_local_typed(ctx, "v", 1, RT_I64);
    lwr_emit(ctx, tac_ins(TAC_STORE, kTacNoReg, tac_imm(local), tac_reg(0), 0), pos);
    u32 v = lwr_alloc_reg_typed(ctx, RT_I64);
    lwr_emit(ctx, tac_ins(TAC_LOAD, v, tac_imm(local), tac_none(), 0), pos);
    return v;
}

// Returns the address of a two-word pair {first, second}, which the caller copies out.
void emit_pair_return(LowerCtx *ctx, u32 first, u32 second, SrcPos pos) {
    u32 pair = lwr_alloc_reg_typed(ctx, RT_PTR);
    lwr_emit(ctx, tac_ins(TAC_ALLOCA, pair, tac_imm(16), tac_none(), 0), pos);
    // Both words are eight bytes wide, at offsets 0 and 8 of the 16 reserved.
    lwr_emit(ctx, tac_ins(TAC_STORE_FIELD, kTacNoReg, tac_reg(pair), tac_reg(first), tac_store_field_x(0, 0)), pos);
    lwr_emit(ctx, tac_ins(TAC_STORE_FIELD, kTacNoReg, tac_reg(pair), tac_reg(second), tac_store_field_x(0, 8)), pos);
    lwr_emit(ctx, tac_ins(TAC_RET, kTacNoReg, tac_reg(pair), tac_none(), 0), pos);
}

void emit_view_return(LowerCtx *ctx, u32 ptr, u32 len, SrcPos pos) {
    emit_pair_return(ctx, ptr, lwr_emit_const(ctx, len, RT_I64, pos), pos);
}

// Branches to `hit` when v equals the variant's value, else goes on in a new block.
void emit_test(LowerCtx *ctx, u32 v, i64 value, u32 hit, SrcPos pos) {
    // Leaves the current block at the failing side, so consecutive calls form the chain and
    // whatever follows the last one handles a value that matched nothing.
    u32 k = lwr_emit_const(ctx, value, RT_I64, pos);
    u32 eq = lwr_alloc_reg_typed(ctx, RT_BOOL);
    lwr_emit(ctx, tac_ins(TAC_CMP_EQ, eq, tac_reg(v), tac_reg(k), 0), pos);
    u32 next = lwr_new_block(ctx);
    lwr_emit_branch(ctx, eq, hit, next, pos);
    ctx->block = next;
}

// With variants A = 1 and B = 2, the value 2 fails the first test, passes the second and returns
// {"B", 1}. A value without a text returns {null, 0}.
void gen_text(LowerCtx *ctx, const EnumEntry &e, i32 f, bool desc) {
    SrcPos pos = e.decl->pos;
    begin(ctx, f);
    u32 v = load_value(ctx, pos);
    for (u32 i = 0; i < e.variant_count; i++) {
        const AstEnumVariant &var = e.variants[i];
        const char *text = desc ? var.desc : var.name;
        u32 len = desc ? var.desc_len : var.name_len;
        // A variant without a description gets no test, so a later variant of equal value that has
        // one supplies the text.
        if (!text) continue;
        u32 hit = lwr_new_block(ctx);
        emit_test(ctx, v, var.value, hit, pos);
        // The hit block ends in its own return; the chain has to resume in the block the test left
        // open.
        u32 rest = ctx->block;
        ctx->block = hit;
        u32 s = lwr_alloc_reg_typed(ctx, RT_PTR);
        lwr_emit(ctx, tac_ins(TAC_CONST_STR, s, tac_imm(tac_module_add_string(ctx->tac, text, len)), tac_none(), 0), pos);
        emit_view_return(ctx, s, len, pos);
        ctx->block = rest;
    }
    emit_view_return(ctx, lwr_emit_const(ctx, 0, RT_PTR, pos), 0, pos);
    ctx->fn = nullptr;
}

// All tests share one hit block, because a match returns the tested value itself: {1, v} when
// present, {0, 0} otherwise.
void gen_from_value(LowerCtx *ctx, const EnumEntry &e, i32 f) {
    SrcPos pos = e.decl->pos;
    begin(ctx, f);
    u32 v = load_value(ctx, pos);
    u32 hit = lwr_new_block(ctx);
    for (u32 i = 0; i < e.variant_count; i++) {
        bool seen = false;
        // Values 1, 2, 1 need two tests: the third could never be reached with a match.
        for (u32 j = 0; j < i && !seen; j++) seen = e.variants[j].value == e.variants[i].value;
        if (!seen) emit_test(ctx, v, e.variants[i].value, hit, pos);
    }
    emit_pair_return(ctx, lwr_emit_const(ctx, 0, RT_I64, pos), lwr_emit_const(ctx, 0, RT_I64, pos), pos);
    ctx->block = hit;
    emit_pair_return(ctx, lwr_emit_const(ctx, 1, RT_I64, pos), v, pos);
    ctx->fn = nullptr;
}

i32 find(LowerCtx *ctx, const EnumEntry &e, const char *suffix) {
    char name[kNameMax + 1];
    u32 n = fn_name(e, suffix, name);
    return n ? lwr_find_fn(ctx, name, n) : -1;
}

// True for a function that still awaits a body. One written in source may also have no blocks yet,
// hence the extra AST check for the text functions.
bool generated(LowerCtx *ctx, i32 f) { return f >= 0 && !ctx->tac->fns[f].import_stub && ctx->tac->fns[f].block_count == 0; }

}  // namespace

bool lwr_create_enum_fns(LowerCtx *ctx) {
    for (u32 i = 0; i < ctx->enum_count; i++) {
        EnumEntry &e = ctx->enums[i];
        // Reset before the skip below, so rows that generate nothing hold no function.
        e.from_value = nullptr;
        e.from_value_fn = -1;
        if (!generates(e)) continue;
        create(ctx, e, "__name", RT_SLICE);
        if (has_desc(e)) create(ctx, e, "__desc", RT_SLICE);
        if (create(ctx, e, "__from_value", RT_OPTIONAL)) {
            e.from_value = from_value_decl(ctx, e);
            // The function just created is the last in the table.
            e.from_value_fn = i32(ctx->tac->fns_count - 1);
        }
    }
    return true;
}

void lwr_gen_enum_fns(LowerCtx *ctx) {
    for (u32 i = 0; i < ctx->enum_count; i++) {
        const EnumEntry &e = ctx->enums[i];
        if (!generates(e)) continue;
        i32 f = find(ctx, e, "__name");
        if (generated(ctx, f) && !lwr_get_ast_fn(ctx, f)) gen_text(ctx, e, f, false);
        f = find(ctx, e, "__desc");
        if (generated(ctx, f) && !lwr_get_ast_fn(ctx, f)) gen_text(ctx, e, f, true);
        if (generated(ctx, e.from_value_fn)) gen_from_value(ctx, e, e.from_value_fn);
    }
}

i32 lwr_enum_accessor_fn(LowerCtx *ctx, i32 en, const char *m, u32 mlen) {
    if (en < 0 || u32(en) >= ctx->enum_count) return -1;
    // An alias row has no functions of its own; its target's are used.
    const EnumEntry &e = ctx->enums[ctx->enums[en].alias >= 0 ? ctx->enums[en].alias : en];
    auto is = [&](const char *s) { return mlen == std::strlen(s) && std::memcmp(m, s, mlen) == 0; };
    if (is("from_value")) return find(ctx, e, "__from_value");
    if (is("name")) return find(ctx, e, "__name");
    if (!is("desc")) return -1;
    // Without descriptions a value's text is its name, as in interpolation.
    i32 f = find(ctx, e, "__desc");
    return f >= 0 ? f : find(ctx, e, "__name");
}

// The type a generated name or description gives: []const u8, made once and never written.
static const TypeRef *enum_text_type() {
    static const TypeRef *type = [] {
        // Static because the returned type points to both objects for the rest of the run.
        static TypeRef elem{}, view{};
        elem.kind = TYPE_PRIM;
        elem.prim.prim = TOK_KW_U8;
        view.kind = TYPE_SLICE;
        view.slice.elem = &elem;
        view.slice.const_ = 1;
        return &view;
    }();
    return type;
}

const TypeRef *lwr_enum_fn_ret_type(LowerCtx *ctx, i32 f) {
    // A negative f must not reach the comparisons: -1 also stands for "no function" in the rows
    // and in find, and would match.
    for (u32 i = 0; f >= 0 && i < ctx->enum_count; i++) {
        const EnumEntry &e = ctx->enums[i];
        if (e.from_value_fn == f && e.from_value) return e.from_value->ret;
        if (e.alias < 0 && (find(ctx, e, "__name") == f || find(ctx, e, "__desc") == f)) return enum_text_type();
    }
    return nullptr;
}
