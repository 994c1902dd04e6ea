// Vector values: every vector lives in 16 bytes of memory and registers hold their address.
// Which expressions are vectors, where their bytes are, and the `vec` or `vec_get`
// instruction each expression, declaration and assignment becomes.
#include "lower/vec.h"

#include <cstring>

#include "front/arena.h"
#include "front/token.h"
#include "lower/emit.h"
#include "lower/expr.h"
#include "lower/expr_types.h"
#include "lower/lookup.h"
#include "lower/services.h"

namespace {

// Lowers vector expressions by passing addresses of 16-byte slots between two mutually recursive
// functions: vec_value returns the address where a vector lies, building it in a temporary if
// needed, and vec_into writes a vector to a given address. Before either runs, vec_lane_at decides
// from the expression's shape whether it is a vector and with which lane kind; 0 stands for no
// lane. The exported lowering functions return false for what is not theirs, so the caller can go
// on with its ordinary lowering. Declarations record the lane in the local's entry, and later
// lookups of that local depend on it.
struct VecTypeRow {
    const char *name;
    u32 lane;
};

// The lane count is not stored, because lanes_of derives it from the lane's size. The same names
// serve as declared types and as the type argument of splat and narrow.
constexpr VecTypeRow kVecTypes[] = {{"u8x16", RT_U8},  {"i8x16", RT_I8},  {"u16x8", RT_U16}, {"i16x8", RT_I16},
                                    {"u32x4", RT_U32}, {"i32x4", RT_I32}, {"u64x2", RT_U64}, {"i64x2", RT_I64}};

// The intrinsics that need a processor feature.
struct CryptoRow {
    const char *name;
    u32 op;      // TacVecOp
    u32 lane;    // RTypeKind
    u32 feature; // bit of the feature
};

// The lane here is that of the result and is fixed per intrinsic, whatever the operands are. The
// last number goes to lwr_require_cpu.
constexpr CryptoRow kCrypto[] = {
    {"aes_enc", VOP_AES_ENC, RT_U8, 0},          {"aes_enc_last", VOP_AES_ENC_LAST, RT_U8, 0},
    {"aes_dec", VOP_AES_DEC, RT_U8, 0},          {"aes_dec_last", VOP_AES_DEC_LAST, RT_U8, 0},
    {"aes_imc", VOP_AES_IMC, RT_U8, 0},          {"aes_keygen_assist", VOP_AES_KEYGEN, RT_U8, 0},
    {"clmul_lo", VOP_CLMUL_LO, RT_U64, 1},       {"clmul_hi", VOP_CLMUL_HI, RT_U64, 1},
};

// The two-operand builtins that keep their first operand's lane.
struct LaneOpRow {
    const char *name;
    u32 op;  // TacVecOp
};

// "madd" departs from the rule: its result has RT_I32 lanes, which builtin_vec_lane puts in place
// of the operand's.
constexpr LaneOpRow kLaneOps[] = {
    {"eq", VOP_EQ},           {"lt", VOP_LT},           {"gt", VOP_GT},
    {"min", VOP_MIN},         {"max", VOP_MAX},         {"avg", VOP_AVG},
    {"add_sat", VOP_ADD_SAT}, {"sub_sat", VOP_SUB_SAT}, {"mul_hi", VOP_MUL_HI},
    {"interleave_lo", VOP_ZIP_LO}, {"interleave_hi", VOP_ZIP_HI}, {"even_lanes", VOP_EVEN},
    {"odd_lanes", VOP_ODD},   {"madd", VOP_MADD},
};

// The first text comes with a length and need not end in zero. Empty text is settled by length
// alone, so memcmp is not handed a pointer that may be null.
bool text_is(const char *a, u32 alen, const char *b) {
    u32 n = u32(std::strlen(b));
    return alen == n && (n == 0 || std::memcmp(a, b, n) == 0);
}

bool builtin_named(const AstExpr *e, const char *name) {
    return e && e->kind == EXPR_BUILTIN && text_is(e->builtin.name, e->builtin.name_len, name);
}

// A missing argument array counts as no arguments. arg() checks nothing, so callers compare the
// count first.
u32 arg_count(const AstExpr *e) { return e->builtin.args ? e->builtin.arg_count : 0; }
const AstExpr *arg(const AstExpr *e, u32 i) { return e->builtin.args[i]; }

// Returns a row of the static table, or null when e is not one of these builtins.
const CryptoRow *crypto_of(const AstExpr *e) {
    if (!e || e->kind != EXPR_BUILTIN) return nullptr;
    for (const CryptoRow &r : kCrypto)
        if (text_is(e->builtin.name, e->builtin.name_len, r.name)) return &r;
    return nullptr;
}

const LaneOpRow *lane_op_of(const AstExpr *e) {
    for (const LaneOpRow &r : kLaneOps)
        if (builtin_named(e, r.name)) return &r;
    return nullptr;
}

// Doubles the lane's width and keeps its signedness. The result still has 16 bytes, so one
// operation covers half the lanes: a u8x16 widens into two u16x8 values, low and high. A lane that
// cannot be widened gives 0.
u32 widened(u32 lane) {
    switch (lane) {
    case RT_I8: return RT_I16;
    case RT_I16: return RT_I32;
    case RT_I32: return RT_I64;
    case RT_U8: return RT_U16;
    case RT_U16: return RT_U32;
    case RT_U32: return RT_U64;
    default: return 0;
    }
}

// Halves the lane's width and keeps its signedness. 8-bit and 64-bit lanes have no entry and give
// 0.
u32 narrowed(u32 lane) {
    switch (lane) {
    case RT_I16: return RT_I8;
    case RT_I32: return RT_I16;
    case RT_U16: return RT_U8;
    case RT_U32: return RT_U16;
    default: return 0;
    }
}

// The lane of an identifier that names a vector type (the type argument of splat and narrow).
u32 type_name_lane(const AstExpr *e) {
    u32 lane = 0;
    if (e && e->kind == EXPR_IDENT) vesk_vec_type_by_name(e->ident.name, e->ident.name_len, &lane);
    return lane;
}

// The entry of a local that holds a vector, or null. lwr_vec_lower_decl sets vec_lane, so other
// locals are not mistaken for vectors here.
const LocalEntry *vec_local(LowerCtx *ctx, const AstExpr *e) {
    if (!e || e->kind != EXPR_IDENT) return nullptr;
    const LocalEntry *l = lwr_find_local_entry(ctx, e->ident.name, e->ident.name_len);
    return l && l->vec_lane ? l : nullptr;
}

// The lane of the vectors an expression points to: a pointer's target, through an optional
// pointer, or the declared type of &x; 0 when it points to no vector.
u32 ptr_vec_lane(LowerCtx *ctx, const AstExpr *e) {
    if (!e) return 0;
    // For &x the operand's own type is examined, as the expression is itself the pointer.
    if (e->kind == EXPR_UNARY && e->unary.op == TOK_AMP) return lwr_type_vec_lane(ctx, lwr_expr_type_ref(ctx, e->unary.operand));
    const TypeRef *t = lwr_resolve_alias(ctx, lwr_expr_type_ref(ctx, e));
    if (t && t->kind == TYPE_OPTIONAL) t = lwr_resolve_alias(ctx, t->optional.inner);
    return t && t->kind == TYPE_PTR ? lwr_type_vec_lane(ctx, t->ptr.inner) : 0;
}

// lwr_expr_vec_lane with the depth walked so far: past the lowering's own nesting limit an
// expression is no vector (the lowering refuses it anyway), so a long operator chain costs a
// bounded walk at each level.
bool vec_lane_at(LowerCtx *ctx, const AstExpr *e, u32 depth, u32 *lane);

// Takes the lane from argument i, provided the builtin has exactly `need` arguments. The count is
// tested first, so arg() is not reached with an index out of range.
bool first_vec(LowerCtx *ctx, const AstExpr *e, u32 i, u32 need, u32 depth, u32 *lane) {
    return arg_count(e) == need && vec_lane_at(ctx, arg(e, i), depth + 1, lane);
}

// The lane of a builtin's result; false when it yields no vector or its arguments do not fit.
// builtin_into has to accept the same shapes, or a value would be announced here and then not
// written.
bool builtin_vec_lane(LowerCtx *ctx, const AstExpr *e, u32 depth, u32 *lane) {
    if (const CryptoRow *r = crypto_of(e)) {
        *lane = r->lane;
        return true;
    }
    u32 n = arg_count(e);
    if (builtin_named(e, "widen_lo") || builtin_named(e, "widen_hi")) {
        if (!first_vec(ctx, e, 0, 1, depth, lane)) return false;
        *lane = widened(*lane);
        return true;
    }
    if (builtin_named(e, "splat")) {
        *lane = n == 2 ? type_name_lane(arg(e, 0)) : 0;
        return *lane != 0;
    }
    if (builtin_named(e, "narrow")) {
        // With three arguments the first names the result type. With two, the result follows from
        // the operands: two i16x8 values narrow to one i8x16.
        if (n == 3 && type_name_lane(arg(e, 0))) {
            *lane = type_name_lane(arg(e, 0));
            return true;
        }
        if (!first_vec(ctx, e, 0, 2, depth, lane)) return false;
        *lane = narrowed(*lane);
        return true;
    }
    if (const LaneOpRow *r = lane_op_of(e)) {
        if (!first_vec(ctx, e, 0, 2, depth, lane)) return false;
        if (r->op == VOP_MADD) *lane = RT_I32;
        return true;
    }
    // The lane comes from the first of the two choices, since argument 0 is the condition.
    if (builtin_named(e, "select")) return first_vec(ctx, e, 1, 3, depth, lane);
    if (builtin_named(e, "declassify")) return first_vec(ctx, e, 0, 1, depth, lane);
    return false;
}

bool vec_lane_at(LowerCtx *ctx, const AstExpr *e, u32 depth, u32 *lane) {
    // An expression already lowered is a scalar operator chain's left side.
    if (!e || depth > kLwrExprDepthMax || e == ctx->subst_expr) return false;
    switch (e->kind) {
    case EXPR_IDENT: {
        const LocalEntry *l = vec_local(ctx, e);
        if (!l) return false;
        *lane = l->vec_lane;
        return true;
    }
    case EXPR_BINARY:
        switch (e->binary.op) {
        case TOK_PLUS: case TOK_MINUS: case TOK_STAR: case TOK_AMP: case TOK_PIPE: case TOK_CARET: case TOK_LTLT: case TOK_GTGT:
            // The left operand alone decides, which lets a shift have a scalar count on its right.
            return vec_lane_at(ctx, e->binary.left, depth + 1, lane);
        default: return false;
        }
    case EXPR_UNARY:
        if (e->unary.op == TOK_MINUS || e->unary.op == TOK_TILDE) return vec_lane_at(ctx, e->unary.operand, depth + 1, lane);
        if (e->unary.op == TOK_STAR) {
            *lane = ptr_vec_lane(ctx, e->unary.operand);
            return *lane != 0;
        }
        return false;
    // Indexing a pointer to vectors yields a vector. Indexing a vector yields a scalar lane, so it
    // is not accepted here; lwr_vec_lower_expr deals with it separately.
    case EXPR_INDEX:
        *lane = ptr_vec_lane(ctx, e->index.object);
        return *lane != 0;
    case EXPR_CAST:
        *lane = lwr_type_vec_lane(ctx, e->cast.type);
        return *lane != 0;
    case EXPR_BUILTIN: return builtin_vec_lane(ctx, e, depth, lane);
    default: return false;
    }
}

bool is_vec(LowerCtx *ctx, const AstExpr *e) {
    u32 lane;
    return lwr_expr_vec_lane(ctx, e, &lane);
}

// Returns 0 for an expression that is no vector, so callers can use the result as a test.
u32 lane_of(LowerCtx *ctx, const AstExpr *e) {
    u32 lane = 0;
    lwr_expr_vec_lane(ctx, e, &lane);
    return lane;
}

// The last operand packs two values, the operation in the low 8 bits and the lane above them:
// operation 3 with lane 2 would be 3 + 512 = 515. Register d holds the address to write to, unlike
// in TAC_VEC_GET, where it receives the result.
void emit_vec(LowerCtx *ctx, u32 op, u32 lane, u32 d, TacOperand a, TacOperand b, SrcPos pos) {
    lwr_emit(ctx, tac_ins(TAC_VEC, d, a, b, op | lane << 8), pos);
}

// Reserves 16 bytes and returns their address. Nothing is stored there yet, so the caller has to
// fill the slot before it is read.
u32 new_vec_temp(LowerCtx *ctx, SrcPos pos) {
    u32 r = lwr_alloc_reg_typed(ctx, RT_PTR);
    lwr_emit(ctx, tac_ins(TAC_ALLOCA, r, tac_imm(16), tac_none(), 0), pos);
    return r;
}

// The returned address may be the storage of a variable or of a pointer's target and not a copy.
// Writing through it changes that variable, which is wanted for an assignment's target and for
// nothing else.
u32 vec_value(LowerCtx *ctx, const AstExpr *e);
// Writes e's 16 bytes at the address in d. The lane passed in matters for an array literal, which
// has none of its own; other shapes work theirs out again. A shape it does not know emits nothing.
void vec_into(LowerCtx *ctx, const AstExpr *e, u32 d, u32 lane);

// The left operand's address; its bytes are copied first when the right operand may call
// something that changes them.
u32 vec_operand(LowerCtx *ctx, const AstExpr *x, const AstExpr *y) {
    u32 a = vec_value(ctx, x);
    // In `v + f()`, f may change v through a pointer. As a is an address, the addition would read
    // v after the call, so the bytes have to be saved first. Without a call the address is used
    // directly and the copy is spared.
    if (!y || !lwr_expr_has_call(y)) return a;
    u32 t = new_vec_temp(ctx, x->pos);
    // A copy moves all 16 bytes whatever the lane, so RT_U8 serves for any vector.
    emit_vec(ctx, VOP_COPY, RT_U8, t, tac_reg(a), tac_none(), x->pos);
    return t;
}

u32 vec_value(LowerCtx *ctx, const AstExpr *e) {
    // The local's TAC slot holds the address of its bytes, as lwr_vec_lower_decl stored it, so
    // loading the local gives the address asked for.
    if (const LocalEntry *l = vec_local(ctx, e)) {
        u32 r = lwr_alloc_reg_typed(ctx, RT_PTR);
        lwr_emit(ctx, tac_ins(TAC_LOAD, r, tac_imm(l->tac_local), tac_none(), 0), e->pos);
        return r;
    }
    // The pointer's value already is the address of the vector.
    if (e->kind == EXPR_UNARY && e->unary.op == TOK_STAR) return lwr_lower_expr(ctx, e->unary.operand);
    if (e->kind == EXPR_INDEX && ptr_vec_lane(ctx, e->index.object)) {
        u32 p = lwr_lower_expr(ctx, e->index.object);
        u32 i = lwr_lower_expr_coerced(ctx, e->index.index, RT_I64);
        // Elements lie 16 bytes apart: p[3] is at p + 48.
        u32 size = lwr_emit_const(ctx, 16, RT_I64, e->pos);
        u32 off = lwr_alloc_reg_typed(ctx, RT_I64);
        lwr_emit(ctx, tac_ins(TAC_MUL, off, tac_reg(i), tac_reg(size), 0), e->pos);
        u32 addr = lwr_alloc_reg_typed(ctx, RT_PTR);
        lwr_emit(ctx, tac_ins(TAC_ADD, addr, tac_reg(p), tac_reg(off), 0), e->pos);
        return addr;
    }
    // A cast from one vector type to another leaves the bits alone, so the operand's address
    // serves unchanged.
    if (e->kind == EXPR_CAST && is_vec(ctx, e->cast.expr)) return vec_value(ctx, e->cast.expr);
    u32 slot = new_vec_temp(ctx, e->pos);
    u32 lane = lane_of(ctx, e);
    // The fallback lane applies where the expression has none of its own to report.
    vec_into(ctx, e, slot, lane ? lane : RT_U8);
    return slot;
}

// The lane index operand: a literal is the immediate (an index outside the lanes is refused,
// never written past the 16 bytes), anything else a register checked against the lane count.
TacOperand lane_index(LowerCtx *ctx, const AstExpr *i, u32 lanes) {
    if (i->kind == EXPR_INT) {
        if (i->int_lit.value < 0 || u64(i->int_lit.value) >= lanes) {
            lwr_report_once(ctx, i, i->pos, "internal lowering error: a lane index outside the vector's lanes");
            // The error is reported already; a lane that exists lets lowering continue to the end.
            return tac_imm(0);
        }
        return tac_imm(i->int_lit.value);
    }
    u32 r = lwr_lower_expr_coerced(ctx, i, RT_I64);
    // A computed index is checked at run time when the context asks for bounds checks.
    if (lwr_bounds_checked(ctx)) lwr_emit_bounds_check(ctx, r, lwr_emit_const(ctx, lanes, RT_I64, i->pos), i->pos);
    return tac_reg(r);
}

// For 2-byte lanes 16 / 2 = 8. A kind with no size gives 0 in place of a division by zero, and
// lane_index then refuses any literal index.
u32 lanes_of(u32 lane) {
    u32 w = vesk_rtype_slot_size(lane);
    return w && w <= 16 ? 16 / w : 0;
}

// Each element is evaluated and stored before the next is evaluated. A literal that reads the
// lanes of d would therefore see some of them already overwritten, which is why
// lwr_vec_lower_assign hands in a temporary. Elements beyond the lane count are ignored.
void vec_lit_into(LowerCtx *ctx, const AstExpr *lit, u32 d, u32 lane) {
    u32 n = lanes_of(lane);
    for (u32 i = 0; i < n && i < lit->array_lit.elem_count; i++) {
        u32 v = lwr_lower_expr_coerced(ctx, lit->array_lit.elems[i], lane);
        emit_vec(ctx, VOP_SET, lane, d, tac_imm(i), tac_reg(v), lit->pos);
    }
}

void crypto_into(LowerCtx *ctx, const AstExpr *e, const CryptoRow *r, u32 d) {
    u32 n = arg_count(e);
    if (!n) return;
    const AstExpr *x = arg(e, 0), *y = n > 1 ? arg(e, 1) : nullptr;
    // These two have a single vector operand. The second argument of aes_keygen_assist is a number
    // for the instruction, so there is no later vector operand to guard against.
    bool unary = r->op == VOP_AES_IMC || r->op == VOP_AES_KEYGEN;
    u32 a = unary ? vec_value(ctx, x) : vec_operand(ctx, x, y);
    TacOperand b = tac_none();
    if (r->op == VOP_AES_KEYGEN) {
        if (y && y->kind == EXPR_INT) {
            // The low 8 bits are kept: 283 becomes 27.
            b = tac_imm(y->int_lit.value & 0xFF);
        } else {
            lwr_report_once(ctx, e, e->pos, "internal lowering error: aes_keygen_assist needs a literal round constant");
            return;
        }
    } else if (!unary && y) {
        b = tac_reg(vec_value(ctx, y));
    }
    // The requirement comes before the instruction that depends on it; the paths that emit no
    // instruction return earlier.
    lwr_require_cpu(ctx, r->feature, e->pos);
    emit_vec(ctx, r->op, r->lane, d, tac_reg(a), b, e->pos);
}

// d is x where c is true, else y: y ^ ((x ^ y) & mask), with no branch.
void select_into(LowerCtx *ctx, const AstExpr *e, u32 d, u32 lane) {
    SrcPos pos = e->pos;
    // The condition is lowered first, then the two choices, so calls inside them run in source
    // order. Both choices are evaluated whatever the condition is.
    u32 cond = lwr_lower_expr_coerced(ctx, arg(e, 0), RT_BOOL);
    u32 a = vec_operand(ctx, arg(e, 1), arg(e, 2));
    u32 b = vec_value(ctx, arg(e, 2));
    u32 zero = lwr_emit_const(ctx, 0, RT_I64, pos);
    u32 all = lwr_alloc_reg_typed(ctx, RT_I64);
    // 0 - 1 sets all 64 bits and 0 - 0 clears them. Splatting that word over both halves below
    // gives a mask for the full 16 bytes.
    lwr_emit(ctx, tac_ins(TAC_SUB, all, tac_reg(zero), tac_reg(cond), 0), pos);
    u32 m = new_vec_temp(ctx, pos);
    emit_vec(ctx, VOP_SPLAT, RT_U64, m, tac_reg(all), tac_none(), pos);
    u32 t = new_vec_temp(ctx, pos);
    // With x = 12 and y = 10, x ^ y is 6. A true condition keeps the 6 and 10 ^ 6 = 12, which is
    // x; a false one clears it and 10 ^ 0 = 10, which is y. The final step is the first write to
    // d, so d may be the storage of x or y.
    emit_vec(ctx, VOP_XOR, lane, t, tac_reg(a), tac_reg(b), pos);
    emit_vec(ctx, VOP_AND, lane, t, tac_reg(t), tac_reg(m), pos);
    emit_vec(ctx, VOP_XOR, lane, d, tac_reg(b), tac_reg(t), pos);
}

// A two-operand vector operation into d.
void binary_into(LowerCtx *ctx, u32 op, u32 lane, const AstExpr *x, const AstExpr *y, u32 d, SrcPos pos) {
    // The order matters: a copy of the left side, where needed, has to be emitted before the code
    // of the right side.
    u32 a = vec_operand(ctx, x, y);
    u32 b = vec_value(ctx, y);
    emit_vec(ctx, op, lane, d, tac_reg(a), tac_reg(b), pos);
}

// Writes a builtin's vector result to d. Argument counts and operand kinds are tested again, and a
// call that does not fit emits no vector instruction.
void builtin_into(LowerCtx *ctx, const AstExpr *e, u32 d, u32 lane) {
    SrcPos pos = e->pos;
    u32 n = arg_count(e);
    if (const CryptoRow *r = crypto_of(e)) return crypto_into(ctx, e, r, d);
    if (builtin_named(e, "splat") && n == 2) {
        // The type argument decides the lane, not the one the caller passed, and the scalar is
        // converted to it before it is spread.
        u32 l = type_name_lane(arg(e, 0));
        u32 v = lwr_lower_expr_coerced(ctx, arg(e, 1), l);
        emit_vec(ctx, VOP_SPLAT, l, d, tac_reg(v), tac_none(), pos);
        return;
    }
    if ((builtin_named(e, "widen_lo") || builtin_named(e, "widen_hi")) && n == 1 && is_vec(ctx, arg(e, 0))) {
        u32 l = lane_of(ctx, arg(e, 0));
        u32 a = vec_value(ctx, arg(e, 0));
        // The instruction carries the operand's lane, while builtin_vec_lane reports the widened
        // one: for a u8x16 operand it says RT_U8 here and the result counts as RT_U16.
        emit_vec(ctx, builtin_named(e, "widen_lo") ? VOP_WIDEN_LO : VOP_WIDEN_HI, l, d, tac_reg(a), tac_none(), pos);
        return;
    }
    if (builtin_named(e, "narrow")) {
        if (n == 3 && type_name_lane(arg(e, 0)) && is_vec(ctx, arg(e, 1)))
            return binary_into(ctx, VOP_NARROW_US, lane_of(ctx, arg(e, 1)), arg(e, 1), arg(e, 2), d, pos);
        // As with widening, the lane passed on is that of the operands before narrowing.
        if (n == 2 && is_vec(ctx, arg(e, 0))) return binary_into(ctx, VOP_NARROW, lane_of(ctx, arg(e, 0)), arg(e, 0), arg(e, 1), d, pos);
        return;
    }
    if (const LaneOpRow *r = lane_op_of(e)) {
        if (n == 2 && is_vec(ctx, arg(e, 0))) binary_into(ctx, r->op, lane_of(ctx, arg(e, 0)), arg(e, 0), arg(e, 1), d, pos);
        return;
    }
    if (builtin_named(e, "select") && n == 3 && is_vec(ctx, arg(e, 1))) return select_into(ctx, e, d, lane_of(ctx, arg(e, 1)));
    // Has no instruction of its own: the argument is written straight to d.
    if (builtin_named(e, "declassify") && n == 1) vec_into(ctx, arg(e, 0), d, lane);
}

// kTacVecOpCount stands for "no vector operation", since it lies past the last real one.
u32 binary_vec_op(u32 tok) {
    switch (tok) {
    case TOK_PLUS: return VOP_ADD;
    case TOK_MINUS: return VOP_SUB;
    case TOK_STAR: return VOP_MUL;
    case TOK_AMP: return VOP_AND;
    case TOK_PIPE: return VOP_OR;
    case TOK_CARET: return VOP_XOR;
    case TOK_LTLT: return VOP_SHL;
    case TOK_GTGT: return VOP_SHR;
    default: return kTacVecOpCount;
    }
}

void vec_into(LowerCtx *ctx, const AstExpr *e, u32 d, u32 lane) {
    SrcPos pos = e->pos;
    switch (e->kind) {
    case EXPR_BINARY: {
        u32 op = binary_vec_op(e->binary.op);
        // Returning here leaves d unwritten.
        if (op == kTacVecOpCount || !is_vec(ctx, e->binary.left)) return;
        u32 l = lane_of(ctx, e->binary.left);
        // A shift takes one scalar count for all lanes, so its second operand is a register
        // holding a number and not the address of a vector.
        if (op == VOP_SHL || op == VOP_SHR) {
            u32 a = vec_operand(ctx, e->binary.left, e->binary.right);
            u32 n = lwr_lower_expr_coerced(ctx, e->binary.right, RT_I64);
            emit_vec(ctx, op, l, d, tac_reg(a), tac_reg(n), pos);
            return;
        }
        binary_into(ctx, op, l, e->binary.left, e->binary.right, d, pos);
        return;
    }
    case EXPR_UNARY:
        if (e->unary.op == TOK_MINUS || e->unary.op == TOK_TILDE) {
            u32 a = vec_value(ctx, e->unary.operand);
            emit_vec(ctx, e->unary.op == TOK_MINUS ? VOP_NEG : VOP_NOT, lane_of(ctx, e->unary.operand), d, tac_reg(a), tac_none(), pos);
            return;
        }
        // A dereference is not computed but copied, together with identifiers and pointer
        // elements, by the code after the switch.
        if (e->unary.op == TOK_STAR) break;
        return;
    case EXPR_IDENT:
    case EXPR_INDEX: break;
    case EXPR_CAST:
        // The operand is written under its own lane, because a cast between vector types keeps the
        // bits.
        if (is_vec(ctx, e->cast.expr)) vec_into(ctx, e->cast.expr, d, lane_of(ctx, e->cast.expr));
        return;
    case EXPR_ARRAY_LIT: vec_lit_into(ctx, e, d, lane); return;
    case EXPR_BUILTIN: builtin_into(ctx, e, d, lane); return;
    default: return;
    }
    if (!is_vec(ctx, e)) return;
    // vec_value finds the address of these shapes directly. It must go on doing so: if it passed
    // one of them back to vec_into, the two would call each other without end.
    u32 a = vec_value(ctx, e);
    emit_vec(ctx, VOP_COPY, RT_U8, d, tac_reg(a), tac_none(), pos);
}

u32 compound_vec_op(u32 tok) {
    switch (tok) {
    case TOK_PLUSEQ: return VOP_ADD;
    case TOK_MINUSEQ: return VOP_SUB;
    case TOK_STAREQ: return VOP_MUL;
    case TOK_AMPEQ: return VOP_AND;
    case TOK_PIPEEQ: return VOP_OR;
    case TOK_CARETEQ: return VOP_XOR;
    case TOK_LTLTEQ: return VOP_SHL;
    default: return VOP_SHR;  // >>=, and the operators the checker refuses for vectors
    }
}

}  // namespace

// Leaves *lane untouched when the name is unknown; callers here set it to 0 beforehand and read
// that as "not a vector".
bool vesk_vec_type_by_name(const char *name, u32 len, u32 *lane) {
    for (const VecTypeRow &r : kVecTypes)
        if (text_is(name, len, r.name)) {
            *lane = r.lane;
            return true;
        }
    return false;
}

u32 lwr_type_vec_lane(LowerCtx *ctx, const TypeRef *type) {
    // An alias of a vector type counts as that type.
    const TypeRef *t = lwr_resolve_alias(ctx, type);
    u32 lane = 0;
    if (t && t->kind == TYPE_NAMED) vesk_vec_type_by_name(t->named.name, t->named.name_len, &lane);
    return lane;
}

bool lwr_expr_vec_lane(LowerCtx *ctx, const AstExpr *e, u32 *lane) {
    // Works on its own variable, since vec_lane_at may write a 0 before it fails. The caller's
    // *lane changes on success alone.
    u32 l = 0;
    if (!vec_lane_at(ctx, e, 0, &l)) return false;
    *lane = l;
    return true;
}

// Returns true with a register in *out when the expression is handled here. That register holds an
// address for a vector or for &x, and the value itself for a lane or for the result of a builtin
// such as "any".
bool lwr_vec_lower_expr(LowerCtx *ctx, const AstExpr *e, u32 *out) {
    switch (e->kind) {
    case EXPR_IDENT:
    case EXPR_BINARY:
    case EXPR_UNARY:
    case EXPR_INDEX:
    case EXPR_CAST:
    case EXPR_BUILTIN: break;
    default: return false;
    }
    u32 lane = 0;
    // Reading one lane of a vector gives a scalar, so it needs its own case before the general
    // vector test at the end. An index into a pointer to vectors does not match here and reaches
    // that test.
    if (e->kind == EXPR_INDEX && lwr_expr_vec_lane(ctx, e->index.object, &lane)) {
        u32 a = vec_value(ctx, e->index.object);
        TacOperand i = lane_index(ctx, e->index.index, lanes_of(lane));
        u32 r = lwr_alloc_reg_typed(ctx, lane);
        lwr_emit(ctx, tac_ins(TAC_VEC_GET, r, tac_reg(a), i, VOP_GET | lane << 8), e->pos);
        *out = r;
        return true;
    }
    if (e->kind == EXPR_UNARY && e->unary.op == TOK_AMP) {
        const AstExpr *x = e->unary.operand;
        // Taking the address of a vector local or a pointer element needs no new instruction for
        // the address-of itself, since vec_value returns that address.
        if ((x->kind == EXPR_INDEX && ptr_vec_lane(ctx, x->index.object)) || vec_local(ctx, x)) {
            *out = vec_value(ctx, x);
            return true;
        }
        return false;
    }
    if (e->kind == EXPR_BUILTIN) {
        if (builtin_named(e, "cpu_has") && arg_count(e) == 1 && arg(e, 0)->kind == EXPR_IDENT) {
            // A feature name that is not known becomes the constant false.
            i32 b = vesk_cpu_feature_by_name(arg(e, 0)->ident.name, arg(e, 0)->ident.name_len);
            *out = b >= 0 ? lwr_cpu_has(ctx, u32(b), e->pos) : lwr_emit_const(ctx, 0, RT_BOOL, e->pos);
            return true;
        }
        bool reduce = builtin_named(e, "min_lanes") || builtin_named(e, "max_lanes");
        bool test = builtin_named(e, "any") || builtin_named(e, "all");
        if ((reduce || test) && arg_count(e) == 1 && lwr_expr_vec_lane(ctx, arg(e, 0), &lane)) {
            u32 op = builtin_named(e, "min_lanes") ? VOP_MIN_LANES : builtin_named(e, "max_lanes") ? VOP_MAX_LANES
                     : builtin_named(e, "any") ? VOP_ANY : VOP_ALL;
            u32 a = vec_value(ctx, arg(e, 0));
            // The smallest or largest lane has the lane's own type; "any" and "all" answer with a
            // bool.
            u32 r = lwr_alloc_reg_typed(ctx, reduce ? lane : RT_BOOL);
            lwr_emit(ctx, tac_ins(TAC_VEC_GET, r, tac_reg(a), tac_none(), op | lane << 8), e->pos);
            *out = r;
            return true;
        }
    }
    if (!lwr_expr_vec_lane(ctx, e, &lane)) return false;
    *out = vec_value(ctx, e);
    return true;
}

// Lowers a let or var that declares a vector. False leaves the statement to the caller, and also
// results when the arena cannot supply the inferred type.
bool lwr_vec_lower_decl(LowerCtx *ctx, const AstStmt *s) {
    if (s->kind != STMT_LET && s->kind != STMT_VAR) return false;
    const AstExpr *init = s->let.init;
    TypeRef *type = s->let.type;
    u32 lane = 0;
    // A written type takes precedence: if it is no vector type, the lane is 0 and the statement is
    // declined without a look at the initialiser.
    if (type) {
        lane = lwr_type_vec_lane(ctx, type);
    } else if (init && lwr_expr_vec_lane(ctx, init, &lane) && lane) {
        // The local's entry records a declared type even when the source gives none, so one is
        // built from the name that belongs to the inferred lane.
        type = vesk_arena_new<TypeRef>(ctx->tac->arena);
        if (!type) return false;
        type->kind = TYPE_NAMED;
        type->pos = s->pos;
        type->named.name = tac_vec_type_name(lane);
        type->named.name_len = u32(std::strlen(type->named.name));
    }
    if (!lane) return false;
    u32 slot = new_vec_temp(ctx, s->pos);
    if (init) {
        vec_into(ctx, init, slot, lane);
    } else {
        // Without an initialiser the new slot is zeroed in all lanes, as nothing has been stored
        // in it so far.
        u32 z = lwr_emit_const(ctx, 0, RT_I64, s->pos);
        emit_vec(ctx, VOP_SPLAT, lane, slot, tac_reg(z), tac_none(), s->pos);
    }
    // Named once the statement is lowered, like every declaration: the initialiser still sees
    // an outer local of the same name.
    u32 local = lwr_add_local_typed(ctx, "", 0, RT_PTR);
    // The entry just added is the last one, so nothing may add another local between these two
    // lines.
    LocalEntry *l = &ctx->locals[ctx->local_count - 1];
    l->decl_type = type;
    l->vec_lane = u8(lane);
    // The local stores the address of the slot and not the 16 bytes. vec_value relies on this when
    // it loads the local.
    lwr_emit(ctx, tac_ins(TAC_STORE, kTacNoReg, tac_imm(local), tac_reg(slot), 0), s->pos);
    // Leaves the name for later: the pending fields tell which entry is to receive it.
    ctx->pending_local = i32(ctx->local_count - 1);
    ctx->pending_name = s->let.name;
    ctx->pending_name_len = s->let.name_len;
    return true;
}

bool lwr_vec_lower_assign(LowerCtx *ctx, const AstStmt *s) {
    const AstExpr *t = s->assign.target, *v = s->assign.value;
    SrcPos pos = s->pos;
    u32 lane = 0;
    // A plain store to one lane of a vector: the target's address, the index and the value are
    // lowered in that order, and the other lanes are not part of the write.
    if (t->kind == EXPR_INDEX && s->assign.op == TOK_EQ && lwr_expr_vec_lane(ctx, t->index.object, &lane)) {
        u32 a = vec_value(ctx, t->index.object);
        TacOperand i = lane_index(ctx, t->index.index, lanes_of(lane));
        u32 x = lwr_lower_expr_coerced(ctx, v, lane);
        emit_vec(ctx, VOP_SET, lane, a, i, tac_reg(x), pos);
        return true;
    }
    if (!lwr_expr_vec_lane(ctx, t, &lane)) return false;
    // This is the target's own storage, so writing to it is the assignment.
    u32 a = vec_value(ctx, t);
    if (s->assign.op == TOK_EQ) {
        // A literal may read the lanes it writes: it is built aside and copied in one piece.
        if (v->kind == EXPR_ARRAY_LIT) {
            u32 tmp = new_vec_temp(ctx, pos);
            vec_lit_into(ctx, v, tmp, lane);
            emit_vec(ctx, VOP_COPY, RT_U8, a, tac_reg(tmp), tac_none(), pos);
        } else {
            // The value can go directly into the target even in `v = w + v`: operators put their
            // partial results in temporaries and write the destination with their last
            // instruction.
            vec_into(ctx, v, a, lane);
        }
        return true;
    }
    u32 op = compound_vec_op(s->assign.op);
    u32 left = a;
    // The same precaution as in vec_operand: a call in the value could change the target before
    // its old bytes are read.
    if (lwr_expr_has_call(v)) {
        left = new_vec_temp(ctx, pos);
        emit_vec(ctx, VOP_COPY, RT_U8, left, tac_reg(a), tac_none(), pos);
    }
    // A shift takes its count as a number, while the other operators take the address of a second
    // vector.
    u32 b = op == VOP_SHL || op == VOP_SHR ? lwr_lower_expr_coerced(ctx, v, RT_I64) : vec_value(ctx, v);
    // Without a call, left and a are the same address, so the instruction reads and writes one
    // slot.
    emit_vec(ctx, op, lane, a, tac_reg(left), tac_reg(b), pos);
    return true;
}
