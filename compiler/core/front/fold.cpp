// Constant folding: one evaluator over literals, operators, casts and the named constants of a
// module, and the four ways the compiler uses it.
#include "fold.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ast_make.h"
#include "const_index.h"

namespace {

// Deeper evaluations are left unfolded. Runs of one operator, of casts and of prefix operators
// cost no depth, so what is left is nesting the parser bounds (it allows 256 levels) and chains
// of constants, which the module's fold takes from their far end.
constexpr u32 kFoldMaxDepth = 512;
// Float literals folded in place, and struct and array literals whose entries fold.
constexpr u32 kNestMaxDepth = 64;

enum FoldKind : u8 { VAL_INT, VAL_FLOAT, VAL_BOOL, VAL_STRING };

struct FoldVal {
    u8 kind;          // FoldKind
    i64 i;            // int (a u64 keeps its bits)
    f64 f;            // float
    u8 b;             // bool
    const char *s;    // string: text and length
    u32 len;
    u8 byte_slice;    // string: came from a constant declared as a slice of u8
    // The type the value is computed in. int: 0 for i64 and untyped literals, else the keyword
    // of a narrower or unsigned type (KW_I8 ... KW_U64); float: 0 for literals, KW_F32 or KW_F64.
    u32 type;
};

// What one evaluation knows of a named constant, by whether the evaluation reaching it had
// already passed a narrower type (a comparison is not folded then, so the value may differ).
enum MemoState : u8 { MEMO_NONE, MEMO_BUSY, MEMO_DONE, MEMO_FAILED, MEMO_CYCLE };

struct MemoSlot {
    const AstConst *k;   // null: a free slot
    FoldVal v[2];        // the value, by the narrowed flag it was reached with
    u8 state[2];         // MemoState
    u8 narrowed[2];      // the flags its evaluation set
    u8 wide_float[2];
    u8 rooted;           // the module's fold has evaluated it on its own
};

// The text a fold built last and may still extend in place: a run of n joins then costs what
// the result holds, not n times it. A text handed out (a literal, a remembered value) is
// never extended, so the bytes behind a copy stay as they were.
struct TextBuild {
    char *buf;
    u64 cap;
    u32 len;
};

struct FoldCtx {
    Arena *arena;                    // for new text and nodes; may be null
    AstModule *module;               // whose constants are visible
    u8 narrowed = 0;                 // the value passed through a narrower or unsigned type
    u8 wide_float = 0;               // a float came from an f64, non-primitive or untyped constant
    u8 too_deep = 0;                 // the evaluation gave up at its depth, not at something unknown
    u8 cycle = 0;                    // it met a constant computed from itself
    const AstConst *closer = nullptr;  // the first constant met while it was being computed
    const AstConst *cut = nullptr;   // the deepest constant whose evaluation ran out of depth
    MemoSlot *memo = nullptr;        // open addressing on the constant's address (malloc'ed)
    u32 memo_cap = 0, memo_used = 0;
    TextBuild text{};
    ~FoldCtx() { std::free(memo); }
};

typedef __int128 i128;

bool is_int_type(u32 t) { return t >= TOK_KW_I8 && t <= TOK_KW_U64; }
bool is_unsigned(u32 t) { return t >= TOK_KW_U8 && t <= TOK_KW_U64; }

u32 int_width(u32 t) {
    switch (t) {
    case TOK_KW_I8: case TOK_KW_U8: return 8;
    case TOK_KW_I16: case TOK_KW_U16: return 16;
    case TOK_KW_I32: case TOK_KW_U32: return 32;
    default: return 64;
    }
}

// The low bits of v as the type t: sign-extended for signed types, zero-extended otherwise.
i64 wrap_to(u32 t, i64 v) {
    u32 w = int_width(t);
    if (w == 64) return v;
    u64 mask = (u64(1) << w) - 1;
    u64 low = u64(v) & mask;
    if (!is_unsigned(t) && (low >> (w - 1))) low |= ~mask;
    return i64(low);
}

// Whether a value written as an untyped i64 is one of the type t.
bool fits(u32 t, i64 v) {
    if (t == TOK_KW_U64) return v >= 0;
    return t == 0 || t == TOK_KW_I64 || wrap_to(t, v) == v;
}

// The mathematical value a stored value stands for in its type.
i128 exact(u32 t, i64 v) { return t == TOK_KW_U64 ? i128(u64(v)) : i128(v); }

bool text_eq(const char *a, u32 a_len, const char *b, u32 b_len) {
    return a && a_len == b_len && std::memcmp(a, b, a_len) == 0;
}

bool is_prim(const TypeRef *t, u32 prim) { return t && t->kind == TYPE_PRIM && t->prim.prim == prim; }

bool is_u8_slice(const TypeRef *t) {
    return t && t->kind == TYPE_SLICE && is_prim(t->slice.elem, TOK_KW_U8);
}

// a and b joined. When a is the text built last, b goes at its end, in place while the
// buffer has room and into one twice the size when not.
const char *concat(FoldCtx *c, const char *a, u32 a_len, const char *b, u32 b_len, u32 *out_len) {
    u64 n = u64(a_len) + b_len;
    if (!c->arena || n > 0xFFFFFFFEu) return nullptr;
    TextBuild &t = c->text;
    if (!(t.buf && a == t.buf && a_len == t.len && n + 1 <= t.cap)) {
        u64 cap = n + 1 < 64 ? 64 : 2 * (n + 1);
        char *out = static_cast<char *>(vesk_arena_alloc(c->arena, cap, 1));
        if (!out) return nullptr;
        if (a_len) std::memcpy(out, a, a_len);
        t = TextBuild{out, cap, a_len};
    }
    if (b_len) std::memcpy(t.buf + a_len, b, b_len);
    t.buf[n] = 0;
    t.len = u32(n);
    *out_len = u32(n);
    return t.buf;
}

// A value about to be kept: its text is no longer the one to extend.
void hand_out(FoldCtx *c, const FoldVal &v) {
    if (v.kind == VAL_STRING && v.s == c->text.buf) c->text = TextBuild{};
}

// The slot a constant's probe starts at: the high bits of a multiplicative hash, since the low
// bits of the product repeat the low bits of the address, which nodes laid out at a fixed
// stride share.
u32 memo_home(const AstConst *k, u32 cap) { return u32((u64(uintptr_t(k) >> 4) * 0x9E3779B97F4A7C15ull) >> 32) & (cap - 1); }

MemoSlot *memo_slot(FoldCtx *c, const AstConst *k) {
    if (c->memo_used * 2 + 2 > c->memo_cap) {
        u32 cap = c->memo_cap ? c->memo_cap * 2 : 64;
        MemoSlot *grown = static_cast<MemoSlot *>(std::calloc(cap, sizeof(MemoSlot)));
        if (!grown) return nullptr;
        for (u32 i = 0; i < c->memo_cap; i++) {
            if (!c->memo[i].k) continue;
            u32 h = memo_home(c->memo[i].k, cap);
            while (grown[h].k) h = (h + 1) & (cap - 1);
            grown[h] = c->memo[i];
        }
        std::free(c->memo);
        c->memo = grown;
        c->memo_cap = cap;
    }
    u32 h = memo_home(k, c->memo_cap);
    while (c->memo[h].k && c->memo[h].k != k) h = (h + 1) & (c->memo_cap - 1);
    if (!c->memo[h].k) {
        c->memo[h].k = k;
        c->memo_used++;
    }
    return &c->memo[h];
}

bool is_literal(const AstExpr *e) {
    return e->kind == EXPR_INT || e->kind == EXPR_FLOAT || e->kind == EXPR_STRING || e->kind == EXPR_BOOL;
}

bool eval(FoldCtx *c, const AstExpr *e, u32 depth, FoldVal *out);

// A named constant's value, judged against its declared type.
bool judge_const(FoldCtx *c, const AstConst *k, FoldVal *out) {
    const TypeRef *t = k->type;
    if (!t) {
        if (out->kind == VAL_FLOAT) {
            c->wide_float = 1;
            if (!out->type) out->type = TOK_KW_F64;
        }
        return true;
    }
    switch (out->kind) {
    case VAL_INT: {
        if (t->kind != TYPE_PRIM) return false;
        u32 p = t->prim.prim;
        if (p == TOK_KW_I64) {
            out->type = 0;
            return true;
        }
        if (!is_int_type(p) || !(out->type == p || fits(p, out->i))) return false;
        c->narrowed = 1;
        out->type = p;
        return true;
    }
    case VAL_FLOAT:
        if (is_prim(t, TOK_KW_F32)) {
            c->narrowed = 1;
            out->f = f64(f32(out->f));
            out->type = TOK_KW_F32;
            return true;
        }
        c->wide_float = 1;
        if (!is_prim(t, TOK_KW_F64)) return false;
        out->type = TOK_KW_F64;
        return true;
    case VAL_BOOL:
        return is_prim(t, TOK_KW_BOOL);
    default:
        if (is_prim(t, TOK_KW_STRING)) {
            out->byte_slice = 0;
            return true;
        }
        if (is_u8_slice(t)) {
            out->byte_slice = 1;
            return true;
        }
        return false;
    }
}

// A named constant's value. Each constant is computed once per evaluation (a value that names
// another twice would otherwise cost twice as much at every level), a constant met while it is
// being computed is a cycle, and one whose chain runs out of depth is noted for the module's
// fold to compute first.
bool eval_const(FoldCtx *c, const AstConst *k, u32 depth, FoldVal *out) {
    if (!k->init) return false;
    if (is_literal(k->init)) return eval(c, k->init, depth + 1, out) && judge_const(c, k, out);
    u32 in = c->narrowed ? 1 : 0;
    MemoSlot *m = memo_slot(c, k);
    if (m && m->state[in] == MEMO_DONE) {
        *out = m->v[in];
        c->narrowed |= m->narrowed[in];
        c->wide_float |= m->wide_float[in];
        return true;
    }
    if (m && m->state[in] == MEMO_FAILED) return false;
    if (m && (m->state[in] == MEMO_CYCLE || m->state[in] == MEMO_BUSY)) {
        if (m->state[in] == MEMO_BUSY && !c->closer) c->closer = k;
        c->cycle = 1;
        return false;
    }
    if (m) m->state[in] = MEMO_BUSY;
    u8 wide = c->wide_float, deep = c->too_deep, cycle = c->cycle;
    c->wide_float = c->too_deep = c->cycle = 0;
    bool ok = eval(c, k->init, depth + 1, out) && judge_const(c, k, out);
    u8 state = ok ? MEMO_DONE : c->cycle ? MEMO_CYCLE : c->too_deep ? MEMO_NONE : MEMO_FAILED;
    if (!ok && c->too_deep && !c->cut) c->cut = k;
    // The table may have moved while the value was computed.
    if (m && (m = memo_slot(c, k))) {
        m->state[in] = state;
        if (ok) {
            hand_out(c, *out);
            m->v[in] = *out;
            m->narrowed[in] = c->narrowed;
            m->wide_float[in] = c->wide_float;
        }
    }
    c->wide_float |= wide;
    c->too_deep |= deep;
    c->cycle |= cycle;
    return ok;
}

bool apply_unary(u32 op, FoldVal *out) {
    if (op == TOK_MINUS && out->kind == VAL_INT) {
        if (!out->type) {
            out->i = i64(0 - u64(out->i));
            return true;
        }
        // Negation in a type wraps to its width, as the program's does.
        out->i = wrap_to(out->type, i64(0 - u64(out->i)));
        return true;
    }
    if (op == TOK_MINUS && out->kind == VAL_FLOAT) {
        out->f = -out->f;
        return true;
    }
    if (op == TOK_TILDE && out->kind == VAL_INT) {
        out->i = out->type ? wrap_to(out->type, ~out->i) : ~out->i;
        return true;
    }
    if (op == TOK_BANG && out->kind == VAL_BOOL) {
        out->b = !out->b;
        return true;
    }
    return false;
}

// Up to this many links of a run of one shape are held on the stack; a longer run is held on
// the heap.
constexpr u32 kRunInline = 16;

// The nodes of a run, outermost first.
struct Run {
    const AstExpr *inline_nodes[kRunInline];
    const AstExpr **nodes = inline_nodes;
    u32 count = 0, cap = kRunInline;
    ~Run() {
        if (nodes != inline_nodes) std::free(nodes);
    }
    bool push(const AstExpr *e) {
        if (count == cap) {
            if (cap > 0x3FFFFFFFu) return false;
            auto *grown = static_cast<const AstExpr **>(std::malloc(sizeof(AstExpr *) * cap * 2));
            if (!grown) return false;
            std::memcpy(grown, nodes, sizeof(AstExpr *) * count);
            if (nodes != inline_nodes) std::free(nodes);
            nodes = grown;
            cap *= 2;
        }
        nodes[count++] = e;
        return true;
    }
};

// A run of prefix operators (- - x, ~!x) is applied innermost first, at one depth.
bool eval_unary(FoldCtx *c, const AstExpr *e, u32 depth, FoldVal *out) {
    Run run;
    const AstExpr *x = e;
    while (x && x->kind == EXPR_UNARY) {
        if (!run.push(x)) return false;
        x = x->unary.operand;
    }
    // -9223372036854775808 is the smallest i64, though the literal it negates is a u64.
    u32 first = run.count;
    if (first && run.nodes[first - 1]->unary.op == TOK_MINUS && x && x->kind == EXPR_INT && x->int_lit.above_i64 &&
        u64(x->int_lit.value) == u64(1) << 63) {
        *out = FoldVal{};
        out->kind = VAL_INT;
        out->i = INT64_MIN;
        first--;
    } else if (!x || !eval(c, x, depth + 1, out)) {
        return false;
    }
    for (u32 i = first; i-- > 0;)
        if (!apply_unary(run.nodes[i]->unary.op, out)) return false;
    return true;
}

bool is_comparison(u32 op) {
    return op == TOK_LT || op == TOK_GT || op == TOK_EQEQ || op == TOK_BANGEQ || op == TOK_LTEQ ||
           op == TOK_GTEQ;
}

template <typename T>
bool compare(u32 op, T a, T b) {
    switch (op) {
    case TOK_LT: return a < b;
    case TOK_GT: return a > b;
    case TOK_EQEQ: return a == b;
    case TOK_BANGEQ: return a != b;
    case TOK_LTEQ: return a <= b;
    default: return a >= b;
    }
}

void set_bool(FoldVal *out, bool v) {
    *out = FoldVal{};
    out->kind = VAL_BOOL;
    out->b = v;
}

// Integer arithmetic of untyped and i64 operands: 64-bit two's complement.
bool int_op_64(FoldCtx *c, u32 op, i64 a, i64 b, FoldVal *out) {
    switch (op) {
    case TOK_PLUS: out->i = i64(u64(a) + u64(b)); return true;
    case TOK_MINUS: out->i = i64(u64(a) - u64(b)); return true;
    case TOK_STAR: out->i = i64(u64(a) * u64(b)); return true;
    case TOK_SLASH:
    case TOK_PERCENT:
        if (b == 0 || (a == INT64_MIN && b == -1)) return false;
        out->i = op == TOK_SLASH ? a / b : a % b;
        return true;
    case TOK_AMP: out->i = a & b; return true;
    case TOK_PIPE: out->i = a | b; return true;
    case TOK_CARET: out->i = a ^ b; return true;
    case TOK_LTLT:
        if (u64(b) > 63) return false;
        out->i = i64(u64(a) << b);
        return true;
    case TOK_GTGT:
        if (u64(b) > 63 || a < 0) return false;
        out->i = a >> b;
        return true;
    default:
        if (!is_comparison(op) || c->narrowed) return false;
        set_bool(out, compare(op, a, b));
        return true;
    }
}

// Integer arithmetic in a narrower or unsigned type t, as the program computes it: the result
// wraps to t's width, a signed division by -1 negates (wrapping) and leaves no remainder, and an
// unsigned 64-bit one divides the bits unsigned. A division by zero has no value: the program
// traps there.
bool int_op_typed(FoldCtx *c, u32 t, u32 op, i64 a, i64 b, FoldVal *out) {
    u64 x = u64(a), y = u64(b), r;
    switch (op) {
    case TOK_PLUS: r = x + y; break;
    case TOK_MINUS: r = x - y; break;
    case TOK_STAR: r = x * y; break;
    case TOK_SLASH:
    case TOK_PERCENT:
        if (!y) return false;
        if (t == TOK_KW_U64) r = op == TOK_SLASH ? x / y : x % y;
        else if (b == -1) r = op == TOK_SLASH ? 0 - x : 0;
        else r = u64(op == TOK_SLASH ? a / b : a % b);
        break;
    case TOK_AMP: r = x & y; break;
    case TOK_PIPE: r = x | y; break;
    case TOK_CARET: r = x ^ y; break;
    default:
        if (!is_comparison(op) || c->narrowed) return false;
        set_bool(out, compare(op, exact(t, a), exact(t, b)));
        return true;
    }
    out->i = wrap_to(t, i64(r));
    return true;
}

// A shift has the type of its left operand and takes its count, of any integer type, modulo
// 64, as the program does; a typed left operand wraps to its width, and >> keeps the sign of a
// signed one. An untyped or i64 left operand folds only with a count below 64, and >> only of
// a value that is not negative.
bool apply_shift(FoldCtx *c, u32 op, const FoldVal &l, const FoldVal &r, FoldVal *out) {
    if (l.kind != VAL_INT || r.kind != VAL_INT) return false;
    *out = l;
    if (!l.type) return int_op_64(c, op, l.i, r.i, out);
    u32 n = u32(u64(r.i) & 63);
    if (op == TOK_LTLT) out->i = wrap_to(l.type, i64(u64(l.i) << n));
    else out->i = l.type == TOK_KW_U64 ? i64(u64(l.i) >> n) : l.i >> n;
    return true;
}

template <typename T>
bool float_op(u32 op, T a, T b, FoldVal *out) {
    switch (op) {
    case TOK_PLUS: out->f = f64(T(a + b)); return true;
    case TOK_MINUS: out->f = f64(T(a - b)); return true;
    case TOK_STAR: out->f = f64(T(a * b)); return true;
    case TOK_SLASH: out->f = f64(T(a / b)); return true;
    case TOK_PERCENT: out->f = f64(T(std::fmod(a, b))); return true;
    default:
        if (!is_comparison(op)) return false;
        set_bool(out, compare(op, a, b));
        return true;
    }
}

// One binary step on folded operands.
bool apply_binary(FoldCtx *c, u32 op, const FoldVal &l, const FoldVal &r, FoldVal *out) {
    if (l.kind == VAL_STRING || r.kind == VAL_STRING) {
        if (l.kind != VAL_STRING || r.kind != VAL_STRING || op != TOK_PLUS) return false;
        if (l.byte_slice && r.byte_slice) return false;
        *out = FoldVal{};
        out->kind = VAL_STRING;
        out->s = concat(c, l.s, l.len, r.s, r.len, &out->len);
        return out->s != nullptr;
    }
    if (l.kind == VAL_BOOL || r.kind == VAL_BOOL) {
        if (l.kind != r.kind) return false;
        switch (op) {
        case TOK_EQEQ: set_bool(out, l.b == r.b); return true;
        case TOK_BANGEQ: set_bool(out, l.b != r.b); return true;
        case TOK_AMPAMP: set_bool(out, l.b && r.b); return true;
        case TOK_PIPEPIPE: set_bool(out, l.b || r.b); return true;
        default: return false;
        }
    }
    if (op == TOK_LTLT || op == TOK_GTGT) return apply_shift(c, op, l, r, out);
    if (l.kind != r.kind) return false;
    // An operand with a type gives it to a literal one; two different types do not fold.
    u32 t = l.type ? l.type : r.type;
    if ((l.type && r.type && l.type != r.type)) return false;
    *out = l;
    out->type = t;
    if (l.kind == VAL_FLOAT) {
        if (t == TOK_KW_F32) return float_op<f32>(op, f32(l.f), f32(r.f), out);
        return float_op<f64>(op, l.f, r.f, out);
    }
    if (!t) return int_op_64(c, op, l.i, r.i, out);
    if (!fits(t, l.type ? 0 : l.i) || !fits(t, r.type ? 0 : r.i)) return false;
    return int_op_typed(c, t, op, l.i, r.i, out);
}

// A run of binary nodes leaning one way (a + b + c ..., or a - (b - (c ...))) is folded along
// its spine, innermost first, so that its length costs no depth: only a change of direction
// does.
bool eval_binary(FoldCtx *c, const AstExpr *e, u32 depth, FoldVal *out) {
    if (!e->binary.left || !e->binary.right) return false;
    bool leftward = e->binary.left->kind == EXPR_BINARY || e->binary.right->kind != EXPR_BINARY;
    Run spine;
    const AstExpr *x = e;
    while (x && x->kind == EXPR_BINARY && x->binary.left && x->binary.right) {
        if (!spine.push(x)) return false;
        x = leftward ? x->binary.left : x->binary.right;
    }
    FoldVal acc;
    if (!eval(c, x, depth + 1, &acc)) return false;
    for (u32 i = spine.count; i-- > 0;) {
        const AstExpr *node = spine.nodes[i];
        FoldVal other;
        if (!eval(c, leftward ? node->binary.right : node->binary.left, depth + 1, &other)) return false;
        FoldVal step;
        if (!(leftward ? apply_binary(c, node->binary.op, acc, other, &step) : apply_binary(c, node->binary.op, other, acc, &step)))
            return false;
        acc = step;
    }
    *out = acc;
    return true;
}

bool apply_cast(FoldCtx *c, const TypeRef *t, FoldVal *out) {
    if (!t || t->kind != TYPE_PRIM) return false;
    u32 p = t->prim.prim;
    if (p == TOK_KW_F64) {
        if (out->kind == VAL_INT) {
            out->f = out->type == TOK_KW_U64 ? f64(u64(out->i)) : f64(out->i);
            out->kind = VAL_FLOAT;
        } else if (out->kind != VAL_FLOAT) {
            return false;
        }
        out->type = TOK_KW_F64;
        return true;
    }
    if (!is_int_type(p) || out->kind != VAL_INT) return false;
    if (p == TOK_KW_I64) {
        out->type = 0;
        return true;
    }
    out->i = wrap_to(p, out->i);
    out->type = p;
    c->narrowed = 1;
    return true;
}

// A run of casts (x as u8 as i64 ...) is applied innermost first, at one depth.
bool eval_cast(FoldCtx *c, const AstExpr *e, u32 depth, FoldVal *out) {
    Run run;
    const AstExpr *x = e;
    while (x && x->kind == EXPR_CAST) {
        if (!x->cast.type || x->cast.type->kind != TYPE_PRIM || !run.push(x)) return false;
        x = x->cast.expr;
    }
    if (!x || !eval(c, x, depth + 1, out)) return false;
    for (u32 i = run.count; i-- > 0;)
        if (!apply_cast(c, run.nodes[i]->cast.type, out)) return false;
    return true;
}

bool eval_interp(FoldCtx *c, const AstExpr *e, u32 depth, FoldVal *out) {
    if (!c->arena) return false;
    const char *text = "";
    u32 len = 0;
    for (u32 i = 0; e->interp.parts && i < e->interp.part_count; i++) {
        const AstExpr *part = e->interp.parts[i];
        FoldVal v;
        if (!part || !eval(c, part, depth + 1, &v)) return false;
        char num[24];
        const char *piece;
        u32 piece_len;
        switch (v.kind) {
        case VAL_INT:
            piece_len = u32(v.type == TOK_KW_U64 ? std::snprintf(num, sizeof num, "%llu", (unsigned long long)u64(v.i))
                                                 : std::snprintf(num, sizeof num, "%lld", (long long)v.i));
            piece = num;
            break;
        case VAL_BOOL:
            piece = v.b ? "true" : "false";
            piece_len = v.b ? 4 : 5;
            break;
        case VAL_STRING:
            piece = v.s;
            piece_len = v.len;
            break;
        default:
            return false;
        }
        text = concat(c, text, len, piece, piece_len, &len);
        if (!text) return false;
    }
    *out = FoldVal{};
    out->kind = VAL_STRING;
    out->s = text;
    out->len = len;
    return true;
}

// The constant m.NAME names (an imported module's, copied here under that name), or null. Out
// of line, so that its buffer is not part of every level of an evaluation.
[[gnu::noinline]] const AstConst *qualified_const(FoldCtx *c, const AstExpr *e) {
    const AstExpr *obj = e->field.object;
    if (obj->kind != EXPR_IDENT || !obj->ident.name) return nullptr;
    char name[256];
    u64 n = u64(obj->ident.name_len) + 1 + e->field.name_len;
    if (n > 255) return nullptr;
    std::memcpy(name, obj->ident.name, obj->ident.name_len);
    name[obj->ident.name_len] = '.';
    if (e->field.name_len) std::memcpy(name + obj->ident.name_len + 1, e->field.name, e->field.name_len);
    return vesk_module_const(c->module, name, u32(n));
}

bool eval(FoldCtx *c, const AstExpr *e, u32 depth, FoldVal *out) {
    if (e && depth > kFoldMaxDepth) c->too_deep = 1;
    if (!e || depth > kFoldMaxDepth) return false;
    *out = FoldVal{};
    switch (e->kind) {
    case EXPR_INT:
        out->kind = VAL_INT;
        out->i = e->int_lit.value;
        // A literal written from 2^63 up is a u64, whose arithmetic is unsigned.
        if (e->int_lit.above_i64) {
            out->type = TOK_KW_U64;
            c->narrowed = 1;
        }
        return true;
    case EXPR_FLOAT:
        out->kind = VAL_FLOAT;
        out->f = e->float_lit.value;
        return true;
    case EXPR_STRING:
        // The notices text is filled in by lowering; until then it has no value.
        if (e->string_lit.builtin == 3) return false;
        out->kind = VAL_STRING;
        out->s = e->string_lit.text ? e->string_lit.text : "";
        out->len = e->string_lit.text ? e->string_lit.text_len : 0;
        return true;
    case EXPR_BOOL:
        out->kind = VAL_BOOL;
        out->b = e->bool_lit.value ? 1 : 0;
        return true;
    case EXPR_IDENT: {
        const AstConst *k = vesk_module_const(c->module, e->ident.name, e->ident.name_len);
        return k && eval_const(c, k, depth, out);
    }
    case EXPR_FIELD: {
        const AstExpr *obj = e->field.object;
        if (!obj) return false;
        if (const AstConst *k = qualified_const(c, e)) return eval_const(c, k, depth, out);
        if (!text_eq(e->field.name, e->field.name_len, "len", 3)) return false;
        if (!eval(c, obj, depth + 1, out) || out->kind != VAL_STRING) return false;
        i64 len = out->len;
        *out = FoldVal{};
        out->kind = VAL_INT;
        out->i = len;
        return true;
    }
    case EXPR_UNARY: return eval_unary(c, e, depth, out);
    case EXPR_BINARY: return eval_binary(c, e, depth, out);
    case EXPR_CAST: return eval_cast(c, e, depth, out);
    case EXPR_INTERP: return eval_interp(c, e, depth, out);
    default: return false;
    }
}

AstExpr *literal_of(Arena *arena, const FoldVal &v, SrcPos pos) {
    static const u32 kinds[] = {EXPR_INT, EXPR_FLOAT, EXPR_BOOL, EXPR_STRING};
    AstExpr *lit = arena ? ast_expr_new(arena, kinds[v.kind], pos) : nullptr;
    if (!lit) return nullptr;
    switch (v.kind) {
    case VAL_INT:
        lit->int_lit.value = v.i;
        lit->int_lit.above_i64 = v.type == TOK_KW_U64 && v.i < 0;
        break;
    case VAL_FLOAT: lit->float_lit.value = v.f; break;
    case VAL_BOOL: lit->bool_lit.value = v.b; break;
    default:
        lit->string_lit.text = v.s;
        lit->string_lit.text_len = v.len;
        break;
    }
    return lit;
}

// A literal of a value the fold keeps.
AstExpr *kept_literal(FoldCtx *c, const FoldVal &v, SrcPos pos) {
    hand_out(c, v);
    return literal_of(c->arena, v, pos);
}

// Whether a constant declared with type t may take the folded value v as its initialiser.
bool value_fits_decl(const FoldCtx &c, const TypeRef *t, const FoldVal &v) {
    if (!t) {
        if ((v.kind == VAL_INT || v.kind == VAL_FLOAT) && c.narrowed) return false;
        return !(v.kind == VAL_STRING && v.byte_slice);
    }
    switch (v.kind) {
    case VAL_INT:
        if (t->kind != TYPE_PRIM) return false;
        return t->prim.prim == TOK_KW_I64 || (is_int_type(t->prim.prim) && (v.type == t->prim.prim || fits(t->prim.prim, v.i)));
    case VAL_FLOAT:
        return is_prim(t, TOK_KW_F64) || (is_prim(t, TOK_KW_F32) && !c.narrowed && !c.wide_float);
    case VAL_BOOL:
        return is_prim(t, TOK_KW_BOOL);
    default:
        return is_u8_slice(t) || (is_prim(t, TOK_KW_STRING) && !v.byte_slice);
    }
}

// A constant declared without a type whose integer value was computed in one (a narrower or
// unsigned type, or i64 reached through one) gets that type written and its value as literal.
bool give_type(FoldCtx *c, AstConst *k, const FoldVal &v) {
    TypeRef *t = c->arena ? vesk_arena_new<TypeRef>(c->arena) : nullptr;
    AstExpr *lit = t ? kept_literal(c, v, k->init->pos) : nullptr;
    if (!lit) return false;
    t->kind = TYPE_PRIM;
    t->pos = k->init->pos;
    t->prim.prim = v.type ? v.type : TOK_KW_I64;
    k->type = t;
    k->init = lit;
    return true;
}

// A string concatenation or interpolation as a new string literal, or null.
AstExpr *fold_string(FoldCtx *c, const AstExpr *e) {
    if (!e || !(e->kind == EXPR_INTERP || (e->kind == EXPR_BINARY && e->binary.op == TOK_PLUS))) return nullptr;
    FoldVal v;
    if (!eval(c, e, 0, &v) || v.kind != VAL_STRING) return nullptr;
    return kept_literal(c, v, e->pos);
}

// Struct and array literals: only their string-building entries fold; a changed literal is
// copied so that literals shared elsewhere keep their entries.
AstExpr *fold_nested(FoldCtx *c, AstExpr *e, u32 depth);

AstExpr *fold_entry(FoldCtx *c, AstExpr *v, u32 depth) {
    if (!v) return v;
    if (v->kind == EXPR_STRUCT_LIT || v->kind == EXPR_ARRAY_LIT) return fold_nested(c, v, depth + 1);
    c->narrowed = 0;
    AstExpr *s = fold_string(c, v);
    return s ? s : v;
}

AstExpr *fold_nested(FoldCtx *c, AstExpr *e, u32 depth) {
    if (depth > kNestMaxDepth) return e;
    if (e->kind == EXPR_STRUCT_LIT) {
        u32 n = e->struct_lit.fields ? e->struct_lit.field_count : 0;
        AstFieldInit *copy = nullptr;
        for (u32 i = 0; i < n; i++) {
            AstExpr *v = e->struct_lit.fields[i].value;
            AstExpr *nv = fold_entry(c, v, depth);
            if (nv == v) continue;
            if (!copy) {
                copy = vesk_arena_new_array<AstFieldInit>(c->arena, n);
                if (!copy) return e;
                std::memcpy(copy, e->struct_lit.fields, sizeof(AstFieldInit) * n);
            }
            copy[i].value = nv;
        }
        if (!copy) return e;
        AstExpr *lit = vesk_arena_new<AstExpr>(c->arena);
        if (!lit) return e;
        *lit = *e;
        lit->struct_lit.fields = copy;
        return lit;
    }
    u32 n = e->array_lit.elems ? e->array_lit.elem_count : 0;
    AstExpr **copy = nullptr;
    for (u32 i = 0; i < n; i++) {
        AstExpr *v = e->array_lit.elems[i];
        AstExpr *nv = fold_entry(c, v, depth);
        if (nv == v) continue;
        if (!copy) {
            copy = vesk_arena_new_array<AstExpr *>(c->arena, n);
            if (!copy) return e;
            std::memcpy(copy, e->array_lit.elems, sizeof(AstExpr *) * n);
        }
        copy[i] = nv;
    }
    if (!copy) return e;
    AstExpr *lit = vesk_arena_new<AstExpr>(c->arena);
    if (!lit) return e;
    *lit = *e;
    lit->array_lit.elems = copy;
    return lit;
}

// ---------------------------------------------------------------------------------------------
// Float literal arithmetic in place

// The value of a float literal under any number of negations, or (when ints are allowed) of an
// int literal under at most one; is_float tells which it was.
bool float_operand(const AstExpr *e, f64 *value, bool *is_float) {
    u32 negations = 0;
    while (e && e->kind == EXPR_UNARY && e->unary.op == TOK_MINUS) {
        e = e->unary.operand;
        negations++;
    }
    if (!e) return false;
    if (e->kind == EXPR_FLOAT) {
        *value = negations & 1 ? -e->float_lit.value : e->float_lit.value;
        *is_float = true;
        return true;
    }
    if (e->kind == EXPR_INT && negations <= 1) {
        i64 v = negations ? i64(0 - u64(e->int_lit.value)) : e->int_lit.value;
        *value = f64(v);
        *is_float = false;
        return true;
    }
    return false;
}

bool is_negated_float(const AstExpr *e) {
    f64 v;
    bool is_float = false;
    return float_operand(e, &v, &is_float) && is_float;
}

bool is_float_op(u32 op) { return op == TOK_PLUS || op == TOK_MINUS || op == TOK_STAR || op == TOK_SLASH; }

bool fold_float_now(AstExpr *e) {
    f64 a, b;
    bool af = false, bf = false;
    if (!float_operand(e->binary.left, &a, &af) || !float_operand(e->binary.right, &b, &bf)) return false;
    if (!af && !bf) return false;
    f64 r;
    switch (e->binary.op) {
    case TOK_PLUS: r = a + b; break;
    case TOK_MINUS: r = a - b; break;
    case TOK_STAR: r = a * b; break;
    default: r = a / b; break;
    }
    ast_expr_become(e, EXPR_FLOAT);
    e->float_lit.value = r;
    return true;
}

bool fold_float(AstExpr *e, u32 depth) {
    if (!e || depth > kNestMaxDepth) return false;
    if (e->kind == EXPR_FLOAT) return true;
    if (e->kind == EXPR_UNARY && e->unary.op == TOK_MINUS) {
        fold_float(e->unary.operand, depth + 1);
        return is_negated_float(e);
    }
    if (e->kind == EXPR_BINARY && is_float_op(e->binary.op)) {
        // The right operand first: when it can never be a literal, neither can this node, and
        // its left is folded when that is checked in turn, so a long sum of strings is not
        // walked again at every term.
        fold_float(e->binary.right, depth + 1);
        f64 v;
        bool is_float = false;
        if (!float_operand(e->binary.right, &v, &is_float)) return false;
        fold_float(e->binary.left, depth + 1);
        return fold_float_now(e);
    }
    return false;
}

}  // namespace

i64 vesk_int_wrap(u32 keyword, i64 v) { return is_int_type(keyword) ? wrap_to(keyword, v) : v; }

bool vesk_fold_float_literal(AstExpr *expr) { return fold_float(expr, 0); }

bool vesk_fold_float_binary(AstExpr *expr) {
    return expr && expr->kind == EXPR_BINARY && is_float_op(expr->binary.op) && fold_float_now(expr);
}

void vesk_fold_consts(Arena *arena, AstModule *module) {
    if (!module) return;
    FoldCtx c{arena, module};
    // A constant whose chain of constants runs out of depth waits on a stack while the one the
    // evaluation ran out at is computed on its own first (each at most once), so a chain of any
    // length declared in any order folds from its far end.
    const AstConst **stack = nullptr;
    u32 count = 0, cap = 0;
    for (AstConst *first = module->consts; first; first = first->next) {
        if (!first->init || is_literal(first->init)) continue;
        if (first->init->kind == EXPR_STRUCT_LIT || first->init->kind == EXPR_ARRAY_LIT) {
            first->init = fold_nested(&c, first->init, 0);
            continue;
        }
        count = 0;
        const AstConst *k = first;
        for (;;) {
            c.narrowed = c.wide_float = c.too_deep = c.cycle = 0;
            c.cut = nullptr;
            FoldVal v;
            AstConst *mk = const_cast<AstConst *>(k);
            bool ok = eval(&c, mk->init, 0, &v);
            if (ok && value_fits_decl(c, mk->type, v)) {
                AstExpr *lit = kept_literal(&c, v, mk->init->pos);
                if (!lit) break;
                mk->init = lit;
            } else if (ok && !mk->type && v.kind == VAL_INT && c.narrowed) {
                // An integer computed in a type of its own keeps that type beside its literal,
                // where a literal alone would take the type of whatever it meets.
                if (!give_type(&c, mk, v)) break;
            }
            MemoSlot *cut = !ok && c.too_deep && c.cut && c.cut != k ? memo_slot(&c, c.cut) : nullptr;
            if (cut && !cut->rooted) {
                if (count == cap) {
                    u32 grown_cap = cap ? cap * 2 : 16;
                    auto *grown = static_cast<const AstConst **>(std::realloc(stack, sizeof(AstConst *) * grown_cap));
                    if (!grown) break;
                    stack = grown;
                    cap = grown_cap;
                }
                stack[count++] = k;
                cut->rooted = 1;
                k = c.cut;
                continue;
            }
            if (!count) break;
            k = stack[--count];
        }
    }
    std::free(stack);
}

bool vesk_const_int_value(AstModule *module, AstExpr *expr, i64 *out) {
    FoldCtx c{nullptr, module};
    FoldVal v;
    if (!eval(&c, expr, 0, &v) || v.kind != VAL_INT) return false;
    *out = v.i;
    return true;
}

ConstMiss vesk_const_miss(AstModule *module, const AstConst *k) {
    FoldCtx c{nullptr, module};
    FoldVal v;
    if (eval_const(&c, k, 0, &v)) return CONST_KNOWN;
    if (c.cycle) return c.closer == k ? CONST_CYCLE : CONST_UNKNOWN;
    return c.too_deep ? CONST_TOO_DEEP : CONST_UNKNOWN;
}

AstExpr *vesk_const_fold_string(Arena *arena, AstModule *module, AstExpr *expr) {
    FoldCtx c{arena, module};
    return fold_string(&c, expr);
}
