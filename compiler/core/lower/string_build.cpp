// String building. A tree is flattened into pieces in source order (constant text, literal
// numbers and bools formatted here, dynamic values), turned into build items (adjacent
// constants merged) and emitted as a piece table of {value, length or form} words read by one
// `string_build`. A piece whose lowering runs code starts a new build when an item read
// earlier could be changed by that code; the later items are then appended.
#include "lower/string_build.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "front/arena.h"
#include "front/token.h"
#include "front/walk_stack.h"
#include "lower/emit.h"
#include "lower/expr.h"
#include "lower/expr_ops.h"
#include "lower/expr_types.h"
#include "lower/kinds.h"
#include "lower/lookup.h"
#include "lower/managed.h"
#include "lower/places.h"
#include "lower/services.h"
#include "lower/stmt.h"

namespace {

// Piece kinds: the checker's part kinds (AstPartKind), 0 not classified.
struct StringPiece {
    // Null for constant pieces, whose text stands in for it.
    const AstExpr *expr;
    u8 kind;
    u8 constant;
    const char *text;  // constant pieces
    u32 text_len;
    // A piece normally has its own index here. A higher one says that no split may separate it
    // from the pieces up to that index.
    u32 group;         // the index of the last piece read together with this one
};

// A growing list in the arena. Once failed is set it stays set: nothing more is added, and
// build_tree yields an empty string after the error was reported.
struct Pieces {
    StringPiece *data = nullptr;
    u32 count = 0;
    u32 cap = 0;
    bool failed = false;
};

// Item forms, and the length word each form stores beside its value.
enum ItemForm : u32 { FORM_TEXT = 0, FORM_PTR_LEN = 1, FORM_STRING = 2, FORM_SIGNED = 3, FORM_UNSIGNED = 4, FORM_BOOL = 5 };
// Indexed by ItemForm; a FORM_SIGNED item (3) stores -2. The negative words can't be confused with
// a length. The first two entries are not used, since those forms store a real length.
constexpr i64 kFormWord[] = {0, 0, -1, -2, -3, -4};

struct BuildItem {
    u32 form;
    u32 value;  // register
    u32 len;    // register, FORM_PTR_LEN
    const char *text;
    u32 text_len;
    // The build holds the only reference to this string and has to drop it once it was read.
    u8 owned;
    // Set when the item refers to memory that code run later could alter before the build reads
    // it.
    u8 may_change;
    u32 group;
};

// Bounds the recursion of flatten and flatten_interp, which is spent on nesting and not on the
// length of a + chain.
constexpr u32 kFlattenDepthMax = 1000;
// Shares an operand with the reserved room. The room is capped at 32767, so it never reaches this
// top bit.
constexpr u32 kBuildAppend = 0x80000000u;

bool add_piece(LowerCtx *ctx, Pieces *p, const StringPiece &piece, SrcPos pos) {
    if (p->failed) return false;
    if (p->count == p->cap) {
        u32 cap = p->cap ? p->cap * 2 : 16;
        auto *grown = static_cast<StringPiece *>(vesk_arena_realloc(ctx->tac->arena, p->data, u64(p->cap) * sizeof(StringPiece),
                                                                    u64(cap) * sizeof(StringPiece), alignof(StringPiece)));
        // The second test catches the doubling wrapping round: from 2147483648 entries the new
        // capacity would be 0.
        if (!grown || cap <= p->cap) {
            // A piece left out would build a wrong string without a word.
            lwr_error(ctx, pos, "out of memory while lowering: a string is built from too many pieces");
            p->failed = true;
            return false;
        }
        p->data = grown;
        p->cap = cap;
    }
    StringPiece q = piece;
    // Overrides whatever group the caller passed: each piece starts out alone, and flatten widens
    // the group afterwards where needed.
    q.group = p->count;
    p->data[p->count++] = q;
    return true;
}

void add_text(LowerCtx *ctx, Pieces *p, const char *text, u32 len, u8 kind, SrcPos pos) {
    add_piece(ctx, p, StringPiece{nullptr, kind, 1, text, len, 0}, pos);
}

void add_dynamic(LowerCtx *ctx, Pieces *p, const AstExpr *e, u8 kind) { add_piece(ctx, p, StringPiece{e, kind, 0, nullptr, 0, 0}, e->pos); }

bool is_string_plus(LowerCtx *ctx, const AstExpr *e) {
    // One string operand is enough. A + with an operator method is a call and is not taken apart.
    // In `1 + 2 + s` the outer + qualifies, while `1 + 2` stays one piece.
    return e && e->kind == EXPR_BINARY && e->binary.op == TOK_PLUS && !e->binary.op_method &&
           (lwr_expr_is_string(ctx, e->binary.left) || lwr_expr_is_string(ctx, e->binary.right));
}

// A view of bytes (a slice of i8 or u8) rather than a string.
bool expr_is_view(LowerCtx *ctx, const AstExpr *e) {
    // A slice's type, or a range taken of a string, an array or a slice.
    u32 k;
    if (!lwr_expr_slice_elem(ctx, e, &k)) return false;
    return k == RT_U8 || k == RT_I8;
}

void flatten(LowerCtx *ctx, Pieces *p, const AstExpr *e, u32 depth);

void flatten_interp(LowerCtx *ctx, Pieces *p, const AstExpr *e, u32 depth) {
    for (u32 i = 0; i < e->interp.part_count; i++) {
        const AstExpr *x = e->interp.parts[i];
        if (!x) continue;
        // Parts alternate: even places hold the literal text between the holes, odd places the
        // expressions. Empty text adds no piece.
        if (i % 2 == 0) {
            if (x->kind == EXPR_STRING && x->string_lit.text_len) add_text(ctx, p, x->string_lit.text, x->string_lit.text_len, 1, x->pos);
            continue;
        }
        // Without recorded kinds the part gets 0 and is classified later, when it is lowered.
        u32 k = e->interp.part_kinds ? e->interp.part_kinds[i] : 0;
        if (k == PART_STRING && x->kind == EXPR_STRING && !x->string_lit.builtin) {
            if (x->string_lit.text_len) add_text(ctx, p, x->string_lit.text, x->string_lit.text_len, 1, x->pos);
        } else if (k == PART_BOOL && x->kind == EXPR_BOOL) {
            add_text(ctx, p, x->bool_lit.value ? "true" : "false", x->bool_lit.value ? 4 : 5, PART_BOOL, x->pos);
        } else if (k == PART_STRING && (x->kind == EXPR_INTERP || is_string_plus(ctx, x))) {
            // A nested interpolation or concatenation puts its pieces into the same list, so no
            // string is built in between just to be copied.
            flatten(ctx, p, x, depth + 1);
        } else if ((k == PART_SIGNED || k == PART_UNSIGNED) && x->kind == EXPR_INT) {
            // Room for the longest 64-bit number: -9223372036854775808 takes 20 characters and a
            // terminator. It comes from the arena because the piece keeps the pointer after this
            // call returns.
            char *buf = static_cast<char *>(vesk_arena_alloc(ctx->tac->arena, 24, 1));
            if (!buf) {
                lwr_error(ctx, x->pos, "out of memory while lowering: a string is built from too many pieces");
                p->failed = true;
                return;
            }
            // The same 64 bits are printed either way: a stored -1 gives 18446744073709551615 for
            // an unsigned part.
            int n = k == PART_SIGNED ? std::snprintf(buf, 24, "%" PRId64, x->int_lit.value)
                                     : std::snprintf(buf, 24, "%" PRIu64, u64(x->int_lit.value));
            add_text(ctx, p, buf, u32(n), u8(k), x->pos);
        } else {
            add_dynamic(ctx, p, x, u8(k));
        }
    }
}

void flatten(LowerCtx *ctx, Pieces *p, const AstExpr *e, u32 depth) {
    if (!e || p->failed) return;
    if (depth > kFlattenDepthMax) {
        lwr_report_once(ctx, e, e->pos, "a string expression nests too deeply to be lowered (more than 1000 levels)");
        p->failed = true;
        return;
    }
    if (is_string_plus(ctx, e)) {
        // The left spine of a chain a + b + c ... is walked without recursion.
        WalkStack<const AstExpr *> spine;
        const AstExpr *leaf = e;
        // For a + b + c this pushes the whole expression and then a + b, and stops at the leaf a.
        // The loop below goes through the stack from the top, so b comes before c and source order
        // is kept.
        while (is_string_plus(ctx, leaf)) {
            spine.push(leaf);
            leaf = leaf->binary.left;
        }
        // An incomplete spine would silently lose operands, so the whole build is given up.
        if (spine.failed) {
            lwr_error(ctx, e->pos, "out of memory while lowering: a string is built from too many pieces");
            p->failed = true;
            return;
        }
        u32 before = p->count;
        flatten(ctx, p, leaf, depth + 1);
        u32 left_count = p->count - before;
        // In s + f() the pieces are s at 0 and f() at 1, and s gets group 1. When build reaches
        // f(), 1 < 1 is false and s is not split off. In s + f() + g() the group stays 1, so at
        // g() (2) a changeable s does cause a split.
        bool lone = left_count == 1 && leaf->kind != EXPR_INTERP;
        for (u32 i = spine.count; i-- > 0;) {
            u32 mark = p->count;
            flatten(ctx, p, spine.items[i]->binary.right, depth + 1);
            // s + f(): the single left piece is read with the right side, so no call splits them.
            if (i + 1 == spine.count && lone && p->count > mark) p->data[before].group = p->count - 1;
        }
        return;
    }
    if (e->kind == EXPR_INTERP) {
        flatten_interp(ctx, p, e, depth);
        return;
    }
    if (e->kind == EXPR_STRING && !e->string_lit.builtin) {
        // An empty literal adds no piece, so a tree can end with none at all; build handles that
        // case.
        if (e->string_lit.text_len) add_text(ctx, p, e->string_lit.text, e->string_lit.text_len, 1, e->pos);
        return;
    }
    add_dynamic(ctx, p, e, lwr_expr_is_string(ctx, e) ? PART_STRING : expr_is_view(ctx, e) ? PART_BYTES : PART_STRING);
}

// May lowering the expression run user code.
bool runs_code(LowerCtx *ctx, const AstExpr *e) {
    // Walks with an explicit stack, so a deep operand can't exhaust the C++ stack.
    WalkStack<const AstExpr *> stack;
    stack.push(e);
    const AstExpr *x;
    while (stack.pop(&x)) {
        if (!x) continue;
        switch (x->kind) {
        case EXPR_INT: case EXPR_FLOAT: case EXPR_STRING: case EXPR_COLOR: case EXPR_BOOL: case EXPR_NULL: case EXPR_IDENT: break;
        case EXPR_BINARY:
            if (x->binary.op_method) return true;
            stack.push(x->binary.left);
            stack.push(x->binary.right);
            break;
        case EXPR_UNARY:
            if (x->unary.op_method) return true;
            stack.push(x->unary.operand);
            break;
        case EXPR_FIELD: stack.push(x->field.object); break;
        case EXPR_CAST: stack.push(x->cast.expr); break;
        case EXPR_INTERP:
            // Only the odd parts are expressions; the text between them runs nothing.
            for (u32 i = 1; i < x->interp.part_count; i += 2) stack.push(x->interp.parts[i]);
            break;
        // Any kind not listed, a call among them, counts as running code. A wrong yes costs only
        // an extra build, while a wrong no could read a string after it was changed.
        default: return true;
        }
    }
    // If the stack could not grow, some operands were not looked at, so the answer is the cautious
    // one.
    return stack.failed;
}

u32 const_str(LowerCtx *ctx, const char *text, u32 len, SrcPos pos) {
    u32 r = lwr_alloc_reg_typed(ctx, RT_PTR);
    lwr_emit(ctx, tac_ins(TAC_CONST_STR, r, tac_imm(tac_module_add_string(ctx->tac, text, len)), tac_none(), 0), pos);
    return r;
}

void store8(LowerCtx *ctx, u32 base, u32 value, u32 offset, SrcPos pos) { lwr_emit_store_at(ctx, base, offset, value, 8, pos); }

// The load is always 8 bytes wide; kind only types the register that receives it.
u32 load8(LowerCtx *ctx, u32 base, u32 offset, u32 kind, SrcPos pos) {
    u32 r = lwr_alloc_reg_typed(ctx, kind);
    lwr_emit(ctx, tac_ins(TAC_LOAD_FIELD, r, tac_reg(base), tac_imm(offset), 8), pos);
    return r;
}

void drop_string(LowerCtx *ctx, u32 reg, SrcPos pos) {
    VKind k;
    lwr_vkind_none(&k);
    k.kind = RT_STRING;
    lwr_emit_drop_at(ctx, reg, &k, pos);
}

// One `string_build` of the items: into a new string (dest kTacNoReg) with the room, or
// appended to the record at dest.
u32 emit_build(LowerCtx *ctx, const BuildItem *items, u32 count, u32 dest, u32 room, SrcPos pos) {
    u32 table = lwr_alloc_reg_typed(ctx, RT_PTR);
    // At least one entry is reserved, because appending nothing still emits a build with a count
    // of 0.
    lwr_emit(ctx, tac_ins(TAC_ALLOCA, table, tac_imm(count ? i64(count) * 16 : 16), tac_none(), 0), pos);
    for (u32 i = 0; i < count; i++) {
        const BuildItem &it = items[i];
        u32 v = it.value, n;
        if (it.form == FORM_TEXT) {
            v = const_str(ctx, it.text, it.text_len, pos);
            n = lwr_emit_const(ctx, it.text_len, RT_I64, pos);
        } else if (it.form == FORM_PTR_LEN) {
            n = it.len;
        } else {
            n = lwr_emit_const(ctx, kFormWord[it.form], RT_I64, pos);
        }
        // Each item takes 16 bytes: item 2 has its value at 32 and its length or form word at 40.
        store8(ctx, table, v, 16 * i, pos);
        store8(ctx, table, n, 16 * i + 8, pos);
    }
    u32 record = dest;
    u32 x = kBuildAppend;
    // A new string needs a 24-byte record of its own on the stack. When appending, the destination
    // is the record and the operand carries the append flag instead of a room.
    if (dest == kTacNoReg) {
        record = lwr_alloc_reg_typed(ctx, RT_PTR);
        lwr_emit(ctx, tac_ins(TAC_ALLOCA, record, tac_imm(24), tac_none(), 0), pos);
        x = room > 32767 ? 32767 : room;
    }
    u32 d = lwr_alloc_reg_typed(ctx, RT_STRING);
    TacIns ins = tac_ins(TAC_STRING_BUILD, d, tac_reg(table), tac_imm(count), x);
    ins.c = record;
    lwr_emit(ctx, ins, pos);
    // Owned strings are dropped only after the build, which reads them through the table.
    for (u32 i = 0; i < count; i++)
        if (items[i].owned) drop_string(ctx, items[i].value, pos);
    return d;
}

// The bytes an early build reserves for the pieces from `from` on.
u32 room_estimate(const Pieces &p, u32 from) {
    u32 sum = 0;
    // Stops once the estimate reaches 4096; a single long text can still carry it beyond that,
    // hence the cap at the end. A signed number, an f64 and a bool give 20 + 25 + 5 = 50.
    for (u32 i = from; i < p.count && sum < 4096; i++) {
        const StringPiece &q = p.data[i];
        if (q.constant && q.kind == PART_STRING) sum += q.text_len;
        else if (q.kind == PART_SIGNED || q.kind == PART_UNSIGNED) sum += 20;
        else if (q.kind == PART_F32 || q.kind == PART_F64) sum += 25;
        else if (q.kind == PART_BOOL) sum += 5;
        else sum += 16;
    }
    return sum > 32767 ? 32767 : sum;
}

// The item a dynamic piece becomes.
BuildItem dynamic_item(LowerCtx *ctx, const StringPiece &q) {
    const AstExpr *e = q.expr;
    SrcPos pos = e->pos;
    // Starts as a borrowed string that nothing changes; each case below alters only what differs.
    BuildItem it{FORM_STRING, kTacNoReg, kTacNoReg, nullptr, 0, 0, 0, q.group};
    u32 k = q.kind;
    if (k == PART_NONE && lwr_expr_is_string(ctx, e)) k = PART_STRING;
    switch (k) {
    case PART_STRING:
        it.value = lwr_lower_expr(ctx, e);
        // Decides who frees the value: an owned temporary is dropped by emit_build or handed over
        // as the result by build, anything else is left alone.
        it.owned = lwr_expr_is_owned_temp(ctx, e) && e->kind != EXPR_STRING;
        // Any string read before a call may be changed by it, a local too (through its address).
        it.may_change = !it.owned;
        return it;
    case PART_BYTES: {
        u32 v = lwr_lower_expr(ctx, e);
        it.form = FORM_PTR_LEN;
        // The pointer and length are fixed at this point, but the bytes are read only by the
        // build, so code run in between could still change them.
        it.value = load8(ctx, v, 0, RT_PTR, pos);
        it.len = load8(ctx, v, 8, RT_I64, pos);
        it.may_change = 1;
        return it;
    }
    case PART_SIGNED:
    case PART_UNSIGNED:
        it.form = k == PART_SIGNED ? FORM_SIGNED : FORM_UNSIGNED;
        // The number itself is in the register, so code that runs later can't alter it and the
        // item never forces a split.
        it.value = lwr_lower_expr(ctx, e);
        return it;
    case PART_BOOL:
        it.form = FORM_BOOL;
        it.value = lwr_lower_expr(ctx, e);
        return it;
    case PART_ENUM: {
        // kTacNoReg comes back before the expression is lowered, so the fallback below still
        // evaluates it just once.
        u32 t = interp_enum_text(ctx, e, pos);
        if (t != kTacNoReg) {
            it.value = t;
            return it;
        }
        it.form = FORM_SIGNED;
        it.value = lwr_lower_expr(ctx, e);
        return it;
    }
    case PART_F32:
    case PART_F64:
    case PART_TYPE: it.value = lower_interp_value(ctx, e, k, pos); return it;
    default:
        // A view keeps pointing at someone else's bytes after it is wrapped in a record; the other
        // values become text made for this item.
        it.may_change = expr_is_view(ctx, e);
        it.value = lower_interp_value(ctx, e, k, pos);
        return it;
    }
}

u32 build(LowerCtx *ctx, const Pieces &p, u32 dest, SrcPos pos) {
    bool appending = dest != kTacNoReg;
    // An append has its record from the start, so every build of it, the first included, adds to
    // that record.
    bool started = appending;
    // One slot per piece is enough: a piece gives at most one item, and a run of constants shares
    // one.
    auto *items = vesk_arena_new_array<BuildItem>(ctx->tac->arena, p.count ? p.count : 1);
    if (!items) {
        lwr_error(ctx, pos, "out of memory while lowering: a string is built from too many pieces");
        return lwr_lower_string_lit(ctx, "", 0, pos);
    }
    u32 n = 0, last = dest;
    for (u32 i = 0; i < p.count; i++) {
        const StringPiece &q = p.data[i];
        // Tested before the piece is lowered, since its code would run ahead of the build that
        // reads the waiting items. Constants run nothing and never split.
        if (!q.constant && n && runs_code(ctx, q.expr)) {
            // Too many waiting items split regardless of their contents. Otherwise one changeable
            // item whose group ends before this piece is enough: for the holes {s}{f()}, s has
            // group 0 and f() is piece 1, so s is built first and the result of f() is appended.
            bool split = n > 65534;
            for (u32 j = 0; j < n && !split; j++) split = items[j].may_change && items[j].group < i;
            if (split) {
                // Only the first build of a new string reserves room, estimated from the pieces
                // still to come; the later ones append to the register the previous build
                // returned.
                last = emit_build(ctx, items, n, started ? last : kTacNoReg, started ? 0 : room_estimate(p, i), pos);
                started = true;
                n = 0;
            }
        }
        if (q.constant) {
            // A run of constant pieces is one text, joined once: joining them pairwise copied
            // the text so far for each piece.
            u32 end = i + 1;
            u64 len = q.text_len;
            for (; end < p.count && p.data[end].constant; end++) len += p.data[end].text_len;
            const char *text = q.text;
            if (end > i + 1) {
                // The sum is kept in 64 bits and must fit the 32-bit length of an item; a longer
                // run is reported like a failed allocation.
                char *joined = len < 0xFFFFFFFFu ? static_cast<char *>(vesk_arena_alloc(ctx->tac->arena, len + 1, 1)) : nullptr;
                if (!joined) {
                    lwr_error(ctx, pos, "out of memory while lowering: a string is built from too many pieces");
                    return lwr_lower_string_lit(ctx, "", 0, pos);
                }
                u64 at = 0;
                for (u32 k = i; k < end; k++) {
                    std::memcpy(joined + at, p.data[k].text, p.data[k].text_len);
                    at += p.data[k].text_len;
                }
                // The terminator is extra and not part of the length.
                joined[len] = 0;
                text = joined;
            }
            items[n++] = BuildItem{FORM_TEXT, kTacNoReg, kTacNoReg, text, u32(len), 0, 0, q.group};
            // The loop's own increment then moves on to the first piece after the run.
            i = end - 1;
            continue;
        }
        items[n++] = dynamic_item(ctx, q);
    }
    if (started) {
        // An append always emits a build, even with no items left, so that its result register
        // exists.
        if (!appending && !n) return last;
        return emit_build(ctx, items, n, last, 0, pos);
    }
    // A lone string needs no table. An owned one is passed on as it is; a borrowed one is copied,
    // because the caller gets a string of its own and must not end up sharing the source's memory.
    if (n == 1 && items[0].form == FORM_STRING && p.count == 1 && p.data[0].kind == PART_STRING) {
        if (items[0].owned) return items[0].value;
        u32 r = lwr_alloc_reg_typed(ctx, RT_STRING);
        lwr_emit(ctx, tac_ins(TAC_STRING_COPY, r, tac_reg(items[0].value), tac_none(), 0), pos);
        return r;
    }
    // Text known in full becomes an ordinary string literal.
    if (n == 1 && items[0].form == FORM_TEXT) return lwr_lower_string_lit(ctx, items[0].text, items[0].text_len, pos);
    if (n == 0) return lwr_lower_string_lit(ctx, "", 0, pos);
    return emit_build(ctx, items, n, kTacNoReg, 0, pos);
}

u32 build_tree(LowerCtx *ctx, const AstExpr *e, u32 dest, SrcPos pos) {
    u32 mark = ctx->temp_count;
    // Raised while the operands are lowered, so a build nested in them sees a depth above zero and
    // leaves its temporaries to the outermost one.
    ctx->cmp_depth++;
    Pieces p;
    flatten(ctx, &p, e, 0);
    // The caller must have checked with lwr_string_appends_to that the leftmost operand is the
    // destination. That operand is a plain name, so it gives exactly one piece.
    if (dest != kTacNoReg && p.count) {
        // The leftmost piece is the destination itself.
        p.data++;
        p.count--;
        // Groups are indices, so they move down with the pieces: in s + a + f() the pieces a and
        // f() go from groups 1 and 2 to 0 and 1.
        for (u32 i = 0; i < p.count; i++) p.data[i].group = p.data[i].group ? p.data[i].group - 1 : 0;
    }
    u32 r = p.failed ? lwr_lower_string_lit(ctx, "", 0, pos) : build(ctx, p, dest, pos);
    ctx->cmp_depth--;
    // Inside another build or a literal the temporaries stay alive, since what surrounds this
    // build may still use them.
    if (!ctx->cmp_depth && !ctx->literal_depth) lwr_temp_flush(ctx, mark, pos);
    return r;
}

}  // namespace

u32 lower_string_build(LowerCtx *ctx, const AstExpr *e) { return build_tree(ctx, e, kTacNoReg, e->pos); }

bool lwr_string_appends_to(LowerCtx *ctx, const AstExpr *e, const LocalEntry *local) {
    if (!is_string_plus(ctx, e)) return false;
    const AstExpr *leaf = e;
    while (is_string_plus(ctx, leaf)) leaf = leaf->binary.left;
    // Entries are compared and not names, so a shadowing local with the same name is not mistaken
    // for the destination.
    return leaf->kind == EXPR_IDENT && lwr_find_local_entry(ctx, leaf->ident.name, leaf->ident.name_len) == local;
}

u32 lwr_string_append_build(LowerCtx *ctx, u32 reg, const AstExpr *e, SrcPos pos) { return build_tree(ctx, e, reg, pos); }

u32 borrowed_string_desc(LowerCtx *ctx, u32 ptr, u32 len, SrcPos pos) {
    // Wraps bytes held elsewhere in the 24-byte string record without copying them, so those bytes
    // have to outlive every use of the record.
    u32 r = lwr_alloc_reg_typed(ctx, RT_PTR);
    lwr_emit(ctx, tac_ins(TAC_ALLOCA, r, tac_imm(24), tac_none(), 0), pos);
    u32 z = lwr_emit_const(ctx, 0, RT_I64, pos);
    store8(ctx, r, ptr, 0, pos);
    store8(ctx, r, len, 8, pos);
    store8(ctx, r, z, 16, pos);
    return r;
}

bool lwr_expr_is_byte_view(LowerCtx *ctx, const AstExpr *e) { return expr_is_view(ctx, e); }

u32 lwr_view_as_string_desc(LowerCtx *ctx, u32 view, SrcPos pos) {
    u32 ptr = load8(ctx, view, 0, RT_PTR, pos);
    u32 len = load8(ctx, view, 8, RT_I64, pos);
    return borrowed_string_desc(ctx, ptr, len, pos);
}

u32 interp_enum_text(LowerCtx *ctx, const AstExpr *e, SrcPos pos) {
    i32 en = lwr_expr_enum_idx(ctx, e);
    if (en < 0) return kTacNoReg;
    const EnumEntry &entry = ctx->enums[en];
    // Both suffixes are 6 characters, so the check covers the two lookups: a name of 249
    // characters just fits, and a longer one falls back to the caller's other form.
    if (entry.name_len + 6 > 255) return kTacNoReg;
    char name[256];
    std::memcpy(name, entry.name, entry.name_len);
    // For an enum named Color this looks for Color__desc and, failing that, for Color__name.
    std::memcpy(name + entry.name_len, "__desc", 6);
    i32 f = lwr_find_fn(ctx, name, entry.name_len + 6);
    if (f < 0) {
        std::memcpy(name + entry.name_len, "__name", 6);
        f = lwr_find_fn(ctx, name, entry.name_len + 6);
    }
    // Nothing has been emitted yet at this point, which is what lets a caller lower the expression
    // itself after kTacNoReg.
    if (f < 0) return kTacNoReg;
    u32 v = lwr_lower_expr(ctx, e);
    lwr_emit(ctx, tac_ins(TAC_ARG, kTacNoReg, tac_reg(v), tac_imm(0), 0), pos);
    u32 view = lwr_alloc_reg_typed(ctx, RT_PTR);
    lwr_emit(ctx, tac_ins(TAC_CALL, view, tac_imm(f), tac_none(), 1), pos);
    return lwr_view_as_string_desc(ctx, view, pos);
}

namespace {

u32 bool_text(LowerCtx *ctx, u32 reg, SrcPos pos) {
    u32 r = lwr_alloc_reg_typed(ctx, RT_PTR);
    // The record is allocated before the branch, so both arms fill the same one and the code after
    // the join needs a single register.
    lwr_emit(ctx, tac_ins(TAC_ALLOCA, r, tac_imm(24), tac_none(), 0), pos);
    u32 t = lwr_new_block(ctx), f = lwr_new_block(ctx), j = lwr_new_block(ctx);
    lwr_emit_branch(ctx, reg, t, f, pos);
    const char *texts[2] = {"true", "false"};
    u32 blocks[2] = {t, f};
    for (u32 i = 0; i < 2; i++) {
        ctx->block = blocks[i];
        u32 len = u32(std::strlen(texts[i]));
        store8(ctx, r, const_str(ctx, texts[i], len, pos), 0, pos);
        store8(ctx, r, lwr_emit_const(ctx, len, RT_I64, pos), 8, pos);
        store8(ctx, r, lwr_emit_const(ctx, 0, RT_I64, pos), 16, pos);
        lwr_emit_jump(ctx, j, pos);
    }
    // Lowering goes on in the join block; the caller's current block is therefore no longer the
    // one it called from.
    ctx->block = j;
    return r;
}

u32 int_text(LowerCtx *ctx, u32 reg, bool unsigned_, SrcPos pos) {
    u32 r = lwr_alloc_reg_typed(ctx, RT_STRING);
    lwr_emit(ctx, tac_ins(TAC_INT_TO_STR, r, tac_reg(reg), tac_none(), unsigned_ ? 3 : 2), pos);
    return r;
}

u32 float_text(LowerCtx *ctx, u32 reg, bool is_f32, SrcPos pos) {
    const char *name = is_f32 ? "vesk-conv.fmt_f32" : "vesk-conv.fmt_f64";
    i32 f = lwr_find_fn(ctx, name, u32(std::strlen(name)));
    if (f < 0) {
        // After the report a record with null pointer and zero length is returned, so the lowering
        // can go on.
        lwr_error(ctx, pos, "interpolating a float: conv.fmt_f64/fmt_f32 not found");
        u32 z = lwr_emit_const(ctx, 0, RT_I64, pos);
        return borrowed_string_desc(ctx, z, z, pos);
    }
    u32 buf = lwr_alloc_reg_typed(ctx, RT_PTR);
    // The function writes into this 32-byte stack buffer, passed as a {pointer, length} view, and
    // returns the length it used. The record below points straight at the buffer, so no string has
    // to be freed.
    lwr_emit(ctx, tac_ins(TAC_ALLOCA, buf, tac_imm(32), tac_none(), 0), pos);
    u32 n = lwr_emit_const(ctx, 32, RT_I64, pos);
    u32 view = lwr_alloc_reg_typed(ctx, RT_PTR);
    lwr_emit(ctx, tac_ins(TAC_ALLOCA, view, tac_imm(16), tac_none(), 0), pos);
    store8(ctx, view, buf, 0, pos);
    store8(ctx, view, n, 8, pos);
    u32 m = lwr_emit_const(ctx, -1, RT_I64, pos);
    lwr_emit(ctx, tac_ins(TAC_ARG, kTacNoReg, tac_reg(view), tac_imm(0), 0), pos);
    lwr_emit(ctx, tac_ins(TAC_ARG, kTacNoReg, tac_reg(reg), tac_imm(1), 0), pos);
    lwr_emit(ctx, tac_ins(TAC_ARG, kTacNoReg, tac_reg(m), tac_imm(2), 0), pos);
    u32 len = lwr_alloc_reg_typed(ctx, RT_I64);
    lwr_emit(ctx, tac_ins(TAC_CALL, len, tac_imm(f), tac_none(), 3), pos);
    return borrowed_string_desc(ctx, buf, len, pos);
}

// Judges by the operator alone, without looking at types: comparisons, && and || and a leading !
// count.
bool is_bool_expr(const AstExpr *e) {
    if (e->kind == EXPR_UNARY) return e->unary.op == TOK_BANG;
    if (e->kind != EXPR_BINARY) return false;
    switch (e->binary.op) {
    case TOK_LT: case TOK_GT: case TOK_EQEQ: case TOK_BANGEQ: case TOK_LTEQ: case TOK_GTEQ: case TOK_AMPAMP: case TOK_PIPEPIPE: return true;
    default: return false;
    }
}

}  // namespace

// Gives one part as a string in a register, making text for values that are not strings. The
// expression is lowered once on every path, so its side effects happen once.
u32 lower_interp_value(LowerCtx *ctx, const AstExpr *e, u32 kind, SrcPos pos) {
    switch (kind) {
    case PART_STRING: return lwr_lower_expr(ctx, e);
    case PART_BYTES: return lwr_view_as_string_desc(ctx, lwr_lower_expr(ctx, e), pos);
    case PART_SIGNED:
    case PART_UNSIGNED: return int_text(ctx, lwr_lower_expr(ctx, e), kind == PART_UNSIGNED, pos);
    case PART_BOOL: return bool_text(ctx, lwr_lower_expr(ctx, e), pos);
    case PART_ENUM: {
        u32 t = interp_enum_text(ctx, e, pos);
        return t != kTacNoReg ? t : int_text(ctx, lwr_lower_expr(ctx, e), false, pos);
    }
    case PART_F32:
    case PART_F64: {
        u32 want = kind == PART_F32 ? RT_F32 : RT_F64;
        u32 r = lwr_lower_expr(ctx, e);
        u32 k = lwr_get_reg_type_local(ctx, r);
        // A float of the other width is converted by a cast, so it matches the formatting function
        // chosen by kind.
        if (lwr_is_float_rtype(k) && k != want) {
            r = lwr_emit_cast(ctx, r, want, pos);
        } else if (!lwr_is_float_rtype(k)) {
            // A register not typed as a float is taken to hold the float's bits. Storing and
            // reloading them through a stack slot keeps the bits, where a cast would convert the
            // number.
            u32 slot = lwr_alloc_reg_typed(ctx, RT_PTR);
            lwr_emit(ctx, tac_ins(TAC_ALLOCA, slot, tac_imm(8), tac_none(), 0), pos);
            store8(ctx, slot, r, 0, pos);
            r = load8(ctx, slot, 0, want, pos);
        }
        return float_text(ctx, r, kind == PART_F32, pos);
    }
    case PART_TYPE: {
        // Compile-time code shows a type as it is written, as its prints do.
        i32 f = lwr_find_fn(ctx, "__ct_type_text", 14);
        u32 v = lwr_lower_expr(ctx, e);
        // Without that function the type's value is shown as a signed number.
        if (f < 0) return int_text(ctx, v, false, pos);
        lwr_emit(ctx, tac_ins(TAC_ARG, kTacNoReg, tac_reg(v), tac_imm(0), 0), pos);
        u32 view = lwr_alloc_reg_typed(ctx, RT_PTR);
        lwr_emit(ctx, tac_ins(TAC_CALL, view, tac_imm(f), tac_none(), 1), pos);
        return lwr_view_as_string_desc(ctx, view, pos);
    }
    default: break;
    }
    // From here the kind was not recorded, so it is worked out. The order matters: strings, enums,
    // views and bool operators are recognised from the expression first, because their registers
    // alone could pass for plain integers.
    if (lwr_expr_is_string(ctx, e)) return lwr_lower_expr(ctx, e);
    u32 t = interp_enum_text(ctx, e, pos);
    if (t != kTacNoReg) return t;
    if (expr_is_view(ctx, e)) return lwr_view_as_string_desc(ctx, lwr_lower_expr(ctx, e), pos);
    if (is_bool_expr(e)) return bool_text(ctx, lwr_lower_expr(ctx, e), pos);
    // Lowered once, and the remaining choices are made from the register's type.
    u32 r = lwr_lower_expr(ctx, e);
    u32 k = lwr_get_reg_type_local(ctx, r);
    if (lwr_expr_is_bool(ctx, e) || k == RT_BOOL) return bool_text(ctx, r, pos);
    if (lwr_is_float_rtype(k)) return float_text(ctx, r, k == RT_F32, pos);
    // Only RT_U64 is printed as unsigned; everything that reaches this point otherwise is shown as
    // signed.
    return int_text(ctx, r, k == RT_U64, pos);
}
