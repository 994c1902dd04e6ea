/*
 * Type-checks `for` and `match` statements and reports their errors at source positions. For a
 * loop, check_for types the iterable, derives the variable's type, pushes scope rows, checks the
 * body and cuts the rows off again. For a match, check_match picks a mode from the value's type:
 * integers and text go to check_value_arms, anything else to check_variant_arms, which ends in
 * check_match_exhaustive. Results are written back into the tree (var_type, match_mode, arm_value,
 * binding types), and the scope table and symbol facts in ctx are shared state. Rows must be
 * pushed after the shadowing test and cut after the body, or names would collide with themselves
 * or outlive their block.
 */
#include "check/loops.h"

#include <cinttypes>
#include <cstdio>

#include "check/calls.h"
#include "check/completion.h"
#include "check/expr.h"
#include "check/facts.h"
#include "check/marks.h"
#include "check/operators.h"
#include "check/places.h"
#include "check/report.h"
#include "check/resolve.h"
#include "check/scope.h"
#include "check/stmt.h"
#include "front/fold.h"
#include "front/src_paths.h"

namespace {

const char *kIterableRule =
    "'for' iterates a slice, an array (or a pointer to one), a string, a range, an integer count or a struct with a "
    "'next(*self) -> ?T' method";

// Decided by syntax alone, before any type is known. A null expression is not a range, so callers
// can pass a missing iterable straight in.
bool is_range(const AstExpr *e) {
    return e && e->kind == EXPR_BINARY && (e->binary.op == TOK_DOTDOT || e->binary.op == TOK_DOTDOTEQ);
}

// The result points into the return type's own node; null covers both a missing return type and
// one that is not an optional.
const TypeRef *optional_payload(const TypeRef *ret) {
    return ret && ret->kind == TYPE_OPTIONAL ? ret->optional.inner : nullptr;
}

// The name ends in ".next" or is "next".
bool next_name(const char *name, u32 len) {
    if (text_is(name, len, "next")) return true;
    // The length must exceed 5, so a bare ".next" with nothing before the dot is refused, while
    // "m.next" (6 bytes) passes.
    return len > 5 && same_text(name + len - 5, 5, ".next", 5);
}

// The method next of the struct named p (as the table holds it) whose result is an optional:
// its payload node, or null.
TypeRef *iterator_payload(const TcContext *ctx, const char *p, u32 len) {
    // First pass: the receiver text must equal p in full. A `next` without a pointer receiver or
    // without an optional result is passed over and the search goes on, so a later method can
    // still match.
    for (const AstFn *f = ctx->module->functions; f; f = f->next) {
        if (!f->receiver || !next_name(f->name, f->name_len) || !same_text(f->receiver, f->receiver_len, p, len)) continue;
        if (!f->receiver_ptr) continue;
        if (const TypeRef *t = optional_payload(f->ret)) return const_cast<TypeRef *>(t);
    }
    // Names here carry a length, so the search is bounded by len rather than by a terminator.
    // Without a dot there is no import prefix, and the first pass was the whole search.
    const char *dot = static_cast<const char *>(__builtin_memchr(p, '.', len));
    if (!dot) return nullptr;
    // An imported struct m.It: its stub methods are named m.next with the receiver text It.
    u32 m_len = u32(dot - p);
    // The prefix ends at the first dot but the struct's name starts after the last one: for
    // "a.b.It", m_len is 1 ("a") and last is "It" with l_len 2.
    const char *last = last_byte(p, len, '.') + 1;
    u32 l_len = u32(p + len - last);
    for (const AstFn *f = ctx->module->functions; f; f = f->next) {
        // The lengths are compared first, which keeps the read at f->name + m_len in bounds. For p
        // "m.It" the name must be 6 bytes long and read "m.next".
        if (!f->receiver || f->name_len != m_len + 5 || !same_text(f->name, m_len, p, m_len) ||
            !same_text(f->name + m_len, 5, ".next", 5))
            continue;
        u32 r = f->receiver_len;
        // The receiver may be the bare name or end in it after a dot. For "It", both "It" and
        // "x.It" match; "BigIt" has the right ending, but the byte before it is 'g', so the next
        // test drops it.
        if (r < l_len || !same_text(f->receiver + r - l_len, l_len, last, l_len)) continue;
        if (r > l_len && f->receiver[r - l_len - 1] != '.') continue;
        if (const TypeRef *t = optional_payload(f->ret)) return const_cast<TypeRef *>(t);
    }
    return nullptr;
}

// A range or an integer count, and the kinds whose elements a loop takes.
bool iterable_kind(const RType &v) {
    switch (v.kind) {
    case RT_SLICE:
    case RT_ARRAY:
    case RT_STRING:
    case RT_ERROR: return true;
    case RT_PTR: return v.inner && v.inner->kind == RT_ARRAY;
    default: return rtype_kind_is_int(v.kind);
    }
}

// A loop variable, a binding: a declared row unless the table is full.
void push_row(TcContext *ctx, const char *name, u32 len, const RType &type, u8 readonly, u8 reason, SrcPos at) {
    TcScopeRow row{};
    row.name = name;
    row.name_len = len;
    row.type = type;
    row.readonly = readonly;
    row.readonly_reason = reason;
    row.declared = 1;
    row.decl_pos = at;
    tc_scope_push(ctx, row);
    sym_value(ctx, reason == READONLY_LOOP_VAR ? FACT_LOOP_VAR : FACT_BINDING, name, len, at, type, 0);
}

// Must run before the name's own row is pushed, or the lookup would find that row and report the
// name against itself. '_' may repeat freely. This only reports; the caller still declares the
// name.
void shadowing(TcContext *ctx, const char *name, u32 len, SrcPos at) {
    if (text_is(name, len, "_")) return;
    const TcScopeRow *earlier = find_declared_local(ctx, name, len);
    if (!earlier) return;
    const char *path = vesk_arena_pos_path(ctx->arena, earlier->decl_pos);
    tc_errorf(ctx, at,
              "`%.*s` is already defined at %s:%u: a local can't take the name of one still in scope; rename one of them",
              int(len), name, path ? path : "?", earlier->decl_pos.line);
}

// Types a literal that stands directly as the iterable, where no declared type guides it. The
// elements are checked first, then the literal's type is stored in the tree, and the element type
// becomes the loop variable's. An empty literal gives poison, which check_for turns into a null
// var_type.
RType for_var_of_array_lit(TcContext *ctx, AstExpr *lit) {
    u32 n = lit->array_lit.elems ? lit->array_lit.elem_count : 0;
    if (!n) {
        tc_error(ctx, lit->pos, "'for' over an empty array literal: '[]' has no elements and no element type");
        return rtype_poison();
    }
    for (u32 i = 0; i < n; i++) check_expr(ctx, lit->array_lit.elems[i]);
    lit->array_lit.type = array_lit_type_ref(ctx, lit);
    u8 open = 0;
    RType t = lit_elem_type(ctx, lit, &open);
    // An array element whose innermost type is still open loses its inner type here, so the
    // variable is not tied to a guess about the integers.
    if (t.kind == RT_ARRAY && open) {
        // The innermost integers take the type a typed place gives them; here there is none.
        t.inner = nullptr;
    }
    return t;
}

// An iterator whose next takes *self changes as the loop runs: the iterable must be a place
// that may change.
void receiver_rule(TcContext *ctx, AstExpr *it, const RType &v) {
    const RType *st = v.kind == RT_PTR && v.inner ? v.inner : &v;
    if (!it || st->kind != RT_STRUCT || st->index >= ctx->struct_count) return;
    const TcStructEntry &e = ctx->structs[st->index];
    i32 at = find_method_for_receiver(ctx, "next", 4, e.name, e.name_len);
    if (at < 0 || !ctx->fns[at].receiver_mut) return;
    check_mutable_receiver(ctx, it->pos, it, "'for' (whose 'next' takes '*self')", "iterate a fresh iterator (`for (x in v.iter())`)");
}

}  // namespace

// Integers, ranges and types that cannot be iterated all fall back to i64, so the result alone
// does not prove that a value is iterable: check_for tests that separately. A count of type u32,
// for example, still gives an i64 variable.
RType for_var_type_ex(TcContext *ctx, const RType &v, u8 *flag) {
    if (flag) *flag = 0;
    switch (v.kind) {
    case RT_PTR:
        if (v.inner && v.inner->kind == RT_ARRAY && v.inner->inner) return *v.inner->inner;
        // The recursion goes one level deep, because the inner type is already known to be a
        // struct. It passes the flag on, so a pointer to an iterator is flagged like the iterator
        // itself.
        if (v.inner && v.inner->kind == RT_STRUCT) return for_var_type_ex(ctx, *v.inner, flag);
        return rtype_of(RT_I64);
    case RT_STRUCT: {
        if (v.index >= ctx->struct_count) return rtype_of(RT_I64);
        const TcStructEntry &s = ctx->structs[v.index];
        TypeRef *payload = iterator_payload(ctx, s.name, s.name_len);
        if (!payload) return rtype_of(RT_I64);
        // Set before the payload is resolved: a struct with a fitting `next` counts as iterated
        // even when its payload type fails to resolve, so the iteration rule is not reported on
        // top.
        if (flag) *flag = 1;
        return resolve_type_ref(ctx, payload);
    }
    case RT_STRING: return rtype_of(RT_U8);
    case RT_SLICE:
    case RT_ARRAY: return v.inner ? *v.inner : rtype_of(RT_I64);
    default: return rtype_of(RT_I64);
    }
}

void check_for(TcContext *ctx, AstStmt *s) {
    auto &f = s->for_;
    // The refusal does not stop the check. The variable, the index and the body are still handled
    // below, so errors in the body show up in the same run.
    if (f.idx && !f.comptime)
        tc_errorf(ctx, s->pos,
                  "'for (%.*s, %.*s in ...)': an index is compile-time code's; at run time loop over a range, "
                  "'for (%.*s in 0..n)', and index the value",
                  int(f.var_len), f.var, int(f.idx_len), f.idx, int(f.idx_len), f.idx);
    RType var;
    AstExpr *it = f.iterable;
    // A literal bypasses check_loop_iterable and the iterator rules: its elements are checked in
    // for_var_of_array_lit, and an array needs neither a `next` nor a mutable place.
    if (it && it->kind == EXPR_ARRAY_LIT) {
        var = for_var_of_array_lit(ctx, it);
    } else {
        RType v = check_loop_iterable(ctx, it);
        u8 iterates = 0;
        var = for_var_type_ex(ctx, v, &iterates);
        // for_var_type_ex answers i64 for a failed type, which would let the body be checked
        // against a made-up integer; poison replaces it.
        if (v.kind == RT_ERROR) var = rtype_poison();
        // Three independent ways to qualify: a `next` method, a kind from iterable_kind, or the
        // range syntax. The range is asked of the expression, not of its type.
        if (!iterates && !iterable_kind(v) && !is_range(it)) tc_error(ctx, it ? it->pos : s->pos, kIterableRule);
        receiver_rule(ctx, it, v);
    }
    // A poisoned variable is stored as a null type, so later readers of var_type must expect null.
    f.var_type = var.kind == RT_ERROR ? nullptr : type_ref_of(ctx, var, s->pos);
    shadowing(ctx, f.var, f.var_len, s->pos);
    // Taken after the iterable has been checked and before the first push. The iterable therefore
    // cannot see the loop variable, and cutting back to this count removes both the variable and
    // the index.
    u32 before = ctx->scope_count;
    push_row(ctx, f.var, f.var_len, var, 1, READONLY_LOOP_VAR, s->pos);
    // An index counts from 0; a refused one is still a name in the body, so that its uses add
    // no reports of their own.
    if (f.idx && f.idx_len)
        push_row(ctx, f.idx, f.idx_len, f.comptime ? rtype_of(RT_I64) : rtype_poison(), 1, READONLY_LOOP_VAR, s->pos);
    // Raised for the body alone, so the iterable is checked at the outer depth. The decrement must
    // stay paired with it on every path.
    ctx->defer_loop_depth++;
    check_body(ctx, f.body);
    ctx->defer_loop_depth--;
    tc_scope_cut(ctx, before);
}

RType check_loop_iterable(TcContext *ctx, AstExpr *iterable) {
    // loop_range holds the one range node that may stand as an iterable while it is being checked.
    // The previous value is put back afterwards, so a loop met inside the expression cannot leave
    // its own node behind.
    const AstExpr *outer = ctx->loop_range;
    if (is_range(iterable)) ctx->loop_range = iterable;
    RType v = check_expr(ctx, iterable);
    ctx->loop_range = outer;
    return v;
}

// Answers by structure alone: a break under `if (false)` counts too, since conditions are not
// looked at. A null body holds no statements and gives false unless the stack ran out of memory.
bool stmt_breaks_out(const AstStmt *body) {
    // Loops are not entered: their breaks leave them. The bodies wait on a heap stack, so an
    // `else if` chain nests as deep as the source makes it; a stack the heap refused to grow
    // counts as a break, which keeps `while (true)` from passing for a loop that never ends.
    WorkStack<const AstStmt *> lists;
    lists.push(body);
    const AstStmt *s;
    while (lists.pop(&s)) {
        // An entry on the stack is the head of a statement list. Siblings are walked in place and
        // nested lists are pushed, so the stack grows with nesting and branching rather than with
        // the length of a list.
        for (; s; s = s->next) {
            switch (s->kind) {
            case STMT_BREAK: return true;
            case STMT_IF:
                if (s->if_.then) lists.push(s->if_.then);
                if (s->if_.else_) lists.push(s->if_.else_);
                break;
            case STMT_MATCH:
                // A break inside a match arm leaves the surrounding loop, not the match, so arm
                // bodies are searched like the branches of an `if`.
                for (u32 i = 0; s->match.arms && i < s->match.arm_count; i++)
                    if (s->match.arms[i].body) lists.push(s->match.arms[i].body);
                break;
            case STMT_BLOCK:
                if (s->block.stmts) lists.push(s->block.stmts);
                break;
            case STMT_DEFER:
            case STMT_ERRDEFER:
                if (s->defer.stmt) lists.push(s->defer.stmt);
                break;
            default: break;
            }
        }
    }
    return lists.out_of_memory;
}

namespace {

// An arm's patterns; an arm without any is its own single pattern.
struct ArmPats {
    AstPattern *pats;
    u32 count;
    AstPattern own;
};

ArmPats arm_pats(const AstMatchArm &a) {
    ArmPats p{};
    if (a.pats && a.pat_count) {
        p.pats = a.pats;
        p.count = a.pat_count;
        return p;
    }
    p.own.type = a.type;
    p.own.type_len = a.type_len;
    p.own.name = a.name;
    p.own.name_len = a.name_len;
    p.pats = &p.own;
    p.count = 1;
    return p;
}

// The '_' of a pattern sits in its type text, not in its name.
bool is_wildcard(const AstPattern &p) { return text_is(p.type, p.type_len, "_"); }

// A line of 0 means the pattern has no position of its own; the statement's position is used then,
// so a report still points somewhere useful.
SrcPos pat_pos(const AstPattern &p, const AstStmt *s) { return p.pos.line ? p.pos : s->pos; }

// Signed kinds are tested by a round trip: 300 cast to i8 is 44, which differs, so it does not
// fit. Unsigned kinds compare the bits as u64, which turns -1 into the largest u64 and rejects it
// with the same single test. The 64-bit kinds take any i64.
bool fits(i64 c, u32 kind) {
    switch (kind) {
    case RT_I8: return c == i64(i8(c));
    case RT_I16: return c == i64(i16(c));
    case RT_I32: return c == i64(i32(c));
    case RT_U8: return u64(c) < (1ull << 8);
    case RT_U16: return u64(c) < (1ull << 16);
    case RT_U32: return u64(c) < (1ull << 32);
    default: return true;
    }
}

bool unsigned_kind(u32 kind) { return kind == RT_U8 || kind == RT_U16 || kind == RT_U32 || kind == RT_U64; }

// A constant as the value's kind spells it: an arm of a u64 match is never shown negative.
const char *arm_text(TcContext *ctx, i64 c, u32 kind) {
    const char *t = unsigned_kind(kind) ? tc_fmt(ctx, "%" PRIu64, u64(c)) : tc_fmt(ctx, "%" PRId64, c);
    return t ? t : "?";
}

const AstExpr *text_lit(const AstExpr *e) { return e && e->kind == EXPR_STRING && !e->string_lit.builtin ? e : nullptr; }

// The first pattern of each value an integer or text match lists, by hash: a search of the
// earlier arms for every arm made a long match quadratic.
struct ArmValues {
    // An open-addressing table of pattern pointers, with null marking a free slot. When the arena
    // cannot supply it, slots stays null and the caller must search the earlier arms instead of
    // calling first().
    const AstPattern **slots = nullptr;
    u32 mask = 0;

    ArmValues(TcContext *ctx, const AstMatchArm *arms, u32 n) {
        u64 total = 0;
        for (u32 a = 0; a < n; a++) total += arms[a].pats ? arms[a].pat_count : 0;
        // The capacity is a power of two, so the mask can replace a modulo, and at least twice the
        // pattern count. Twenty patterns need 40, so it goes 16, 32, 64 with mask 63. At least
        // half the slots stay free, which is what ends the probe in first().
        u64 cap = 16;
        while (cap < 2 * total) cap *= 2;
        slots = vesk_arena_new_array<const AstPattern *>(ctx->arena, cap);
        if (slots) mask = u32(cap - 1);
    }
    // The first pattern `same` as pat, entered under hash h; null, and pat entered, when none.
    template <typename Same> const AstPattern *first(const AstPattern *pat, u32 h, Same same) {
        // The hash only picks where to start; `same` decides equality, so colliding values are
        // walked past, wrapping at the end. A repeated value is not entered, and later repeats are
        // reported against its first occurrence too.
        for (u32 i = h & mask;; i = (i + 1) & mask) {
            if (!slots[i]) {
                slots[i] = pat;
                return nullptr;
            }
            if (same(*slots[i])) return slots[i];
        }
    }
};

u32 int_hash(i64 c) {
    // The multiplication spreads nearby constants across the 64 bits, and folding the upper half
    // into the lower matters because the table's mask keeps just the low bits.
    u64 x = u64(c) * 0x9e3779b97f4a7c15ull;
    return u32(x >> 32) ^ u32(x);
}

// Integer and text matches: every pattern is a value, and a '_' arm is needed.
void check_value_arms(TcContext *ctx, AstStmt *s, const RType &v, u8 mode) {
    const char *what = mode == 1 ? "an integer" : "text";
    bool wildcard = false;
    AstMatchArm *arms = s->match.arms;
    u32 n = arms ? s->match.arm_count : 0;
    ArmValues seen(ctx, arms, n);
    for (u32 a = 0; a < n; a++) {
        AstMatchArm &arm = arms[a];
        u32 pc = arm.pats ? arm.pat_count : 0;
        for (u32 p = 0; p < pc; p++) {
            AstPattern &pat = arm.pats[p];
            SrcPos at = pat_pos(pat, s);
            // Cleared before any test, so a pattern refused below stays unvalued and its arm_value
            // is not compared with later ones.
            pat.arm_valued = 0;
            if (!pat.value && is_wildcard(pat)) {
                if (pc >= 2) tc_error(ctx, at, "'_' is an arm of its own: it matches everything, so it is not listed with other values");
                else if (wildcard) tc_error(ctx, at, "match has two '_' arms");
                // Set even for a misplaced or repeated '_', so the report that a '_' arm is needed
                // does not follow the first one.
                wildcard = true;
                continue;
            }
            if (pat.braces) {
                tc_errorf(ctx, at, "a match on %s binds no fields: an arm lists values (`1, 2 =>`)", what);
                continue;
            }
            if (!pat.value) continue;
            // The earlier patterns: earlier arms whole, then this arm's earlier ones.
            auto each_earlier = [&](auto same) {
                for (u32 ea = 0; ea <= a; ea++) {
                    u32 epc = arms[ea].pats ? arms[ea].pat_count : 0;
                    // Stops before the pattern in hand, which would otherwise match itself. For
                    // pattern 1 of arm 2 it visits arms 0 and 1 in full and then pattern 0 of arm
                    // 2.
                    for (u32 ep = 0; ep < (ea == a ? p : epc); ep++)
                        if (same(arms[ea].pats[ep])) return &arms[ea].pats[ep];
                }
                return static_cast<AstPattern *>(nullptr);
            };
            if (mode == 2) {
                const AstExpr *lit = text_lit(pat.value);
                if (!lit) {
                    RType t = check_expr(ctx, pat.value);
                    tc_errorf(ctx, at, "a match arm on text is a string literal (\"fill\"); this one is '%s'", rtype_name(ctx, t));
                    continue;
                }
                check_expr(ctx, pat.value);
                auto same = [&](const AstPattern &e) {
                    // The fallback search also hands over patterns that were refused earlier, so
                    // el can be null and must be tested before its text is read.
                    const AstExpr *el = text_lit(e.value);
                    return el && !e.braces &&
                           same_text(el->string_lit.text, el->string_lit.text_len, lit->string_lit.text, lit->string_lit.text_len);
                };
                const AstPattern *first = seen.slots ? seen.first(&pat, name_hash(lit->string_lit.text, lit->string_lit.text_len), same)
                                                     : each_earlier(same);
                // The message shows at most 60 bytes of the literal; the comparison above used its
                // full length.
                if (first)
                    tc_errorf(ctx, at, "match arm \"%.*s\" is listed twice (first at line %u): each value has one arm",
                              int(lit->string_lit.text_len > 60 ? 60 : lit->string_lit.text_len), lit->string_lit.text,
                              pat_pos(*first, s).line);
                continue;
            }
            RType t = check_expr(ctx, pat.value);
            // The expression's own failure is enough; going on would add a report about its type
            // or value.
            if (t.kind == RT_ERROR) continue;
            if (!rtype_kind_is_int(t.kind)) {
                tc_errorf(ctx, at, "match arm is a '%s', but the value matched is '%s'", rtype_name(ctx, t), rtype_name(ctx, v));
                continue;
            }
            i64 c = 0;
            if (!vesk_const_int_value(ctx->module, pat.value, &c)) {
                tc_error(ctx, at,
                         "a match arm on an integer is a constant: a literal, @byte(\"x\"), @codepoint(\"x\"), a const, or an "
                         "expression of them");
                continue;
            }
            // Measured against the kind of the matched value, not that of the pattern's
            // expression: 300 is a fine constant but is refused when the value is a u8.
            if (!fits(c, v.kind)) {
                tc_errorf(ctx, at, "match arm %s is out of range for '%s': it can never match", arm_text(ctx, c, v.kind),
                          rtype_name(ctx, v));
                continue;
            }
            // Recorded before the duplicate search, since the pattern is entered there and later
            // patterns compare against these two fields. A duplicate keeps its value as well.
            pat.arm_value = c;
            pat.arm_valued = 1;
            auto same = [&](const AstPattern &e) { return !e.braces && e.arm_valued && e.arm_value == c; };
            const AstPattern *first = seen.slots ? seen.first(&pat, int_hash(c), same) : each_earlier(same);
            if (first)
                tc_errorf(ctx, at, "match arm %s is listed twice (first at line %u): each value has one arm",
                          arm_text(ctx, c, v.kind), pat_pos(*first, s).line);
        }
        check_body(ctx, arm.body);
    }
    if (!wildcard)
        tc_errorf(ctx, s->pos, "a match on %s needs a '_' arm: its values are not all listed (add '_ => { }')", what);
}

// A tagged union named through the module's aliases: its canonical index, or -1.
i32 tagged_aliased(const TcContext *ctx, const char *name, u32 len) {
    for (u32 step = 0; step <= kAliasChainLimit; step++) {
        i32 at = find_tagged(ctx, name, len);
        if (at >= 0) return at;
        const AstAlias *a = find_alias(ctx, name, len);
        if (!a || !a->type || a->type->kind != TYPE_NAMED) return -1;
        if (same_text(a->type->named.name, a->type->named.name_len, name, len)) return -1;
        name = a->type->named.name;
        len = a->type->named.name_len;
    }
    return -1;
}

// A canon of 0 or more points at the entry that stands for this enum; a negative one means the
// entry stands for itself. Enums must be compared through this, or two entries for the same enum
// would look different.
i32 canonical_enum(const TcContext *ctx, i32 at) {
    if (at < 0 || u32(at) >= ctx->enum_count) return -1;
    return ctx->enums[at].canon >= 0 ? ctx->enums[at].canon : at;
}

i32 find_variant(const AstTaggedVariant *vs, u32 n, const char *name, u32 len) {
    for (u32 i = 0; vs && i < n; i++)
        if (same_text(vs[i].name, vs[i].name_len, name, len)) return i32(i);
    return -1;
}

// The part of a dotted type before its first dot names an import the loader could not load.
bool unresolved_import_type(const TcContext *ctx, const char *type, u32 len) {
    const char *dot = static_cast<const char *>(__builtin_memchr(type, '.', len));
    u32 head = dot ? u32(dot - type) : len;
    for (const AstImport *i = ctx->module->imports; i; i = i->next)
        if (same_text(i->local, i->local_len, type, head) && import_unresolved(i)) return true;
    return false;
}

// Declares an arm's bindings and leaves them in scope for the caller to cut. An arm whose tagged
// union or variant was not found binds nothing and is passed over without a report.
void bind_arm(TcContext *ctx, AstStmt *s, AstMatchArm &arm, i32 tagged, bool readonly) {
    if (tagged < 0 || u32(tagged) >= ctx->tagged_count) return;
    const TcTaggedEntry &t = ctx->taggeds[tagged];
    i32 vi = find_variant(t.variants, t.variant_count, arm.name, arm.name_len);
    if (vi < 0) return;
    const AstTaggedVariant &var = t.variants[vi];
    for (u32 b = 0; arm.bindings && b < arm.binding_count; b++) {
        AstBinding &bd = arm.bindings[b];
        // A binding without a field name uses its own name as the field: one written as just `w`
        // reads the field `w`.
        const char *field = bd.field ? bd.field : bd.as;
        u32 field_len = bd.field ? bd.field_len : bd.as_len;
        // The type stays i64 when the variant has no such field or the field's type does not
        // resolve, so the row pushed below has a usable type either way.
        RType type = rtype_of(RT_I64);
        for (u32 k = 0; var.fields && k < var.field_count; k++) {
            if (!same_text(var.fields[k].name, var.fields[k].name_len, field, field_len)) continue;
            RType ft = resolve_type_ref_lenient(ctx, var.fields[k].type);
            if (ft.kind != RT_ERROR) type = ft;
            break;
        }
        bd.type = type_ref_of(ctx, type, s->pos);
        // A binding is declared where its name is written; a tree made without positions
        // falls back to the statement's. A name taken already is reported there too.
        SrcPos as_at = bd.as_pos.line ? bd.as_pos : s->pos;
        shadowing(ctx, bd.as, bd.as_len, as_at);
        // A binding that names its field alone is the field's fact too, marked as one text.
        bool shorthand = !bd.field || same_text(bd.field, bd.field_len, bd.as, bd.as_len);
        SrcPos field_at = bd.field_pos.line ? bd.field_pos : s->pos;
        // With two separate texts, the field's fact is recorded before the binding's. In the
        // shorthand case it comes after the binding, inside the flag.
        if (!shorthand) sym_tagged_field(ctx, field, field_len, field_at, u32(tagged), var.name, var.name_len, 0);
        push_row(ctx, bd.as, bd.as_len, type, readonly, READONLY_MATCH_BINDING, as_at);
        if (shorthand) {
            // A global switch that marks the next fact as sharing its text with the binding. It
            // has to drop back to 0 straight after, or unrelated facts would carry the mark.
            g_sym_shorthand = 1;
            sym_tagged_field(ctx, field, field_len, field_at, u32(tagged), var.name, var.name_len, 0);
            g_sym_shorthand = 0;
        }
    }
}

// The facts of a pattern naming a variant: a module prefix, the type part, the variant.
void pattern_facts(TcContext *ctx, const AstPattern &pat, SrcPos at, i32 tagged) {
    if (!sym_on(ctx)) return;
    if (const char *dot = static_cast<const char *>(__builtin_memchr(pat.type, '.', pat.type_len))) {
        u32 head = u32(dot - pat.type);
        if (const AstImport *imp = find_import_alias(ctx, pat.type, head)) sym_module(ctx, pat.type, head, at, imp, 0);
    }
    sym_module_level(ctx, pat.type, pat.type_len, at, nullptr, 0);
    if (tagged >= 0) {
        sym_tagged_variant(ctx, pat.name, pat.name_len, at, u32(tagged), 0);
        return;
    }
    i32 e = canonical_enum(ctx, find_enum_at(ctx, pat.type, pat.type_len));
    if (e >= 0) sym_enum_variant(ctx, pat.name, pat.name_len, at, u32(e), 0);
}

// `unknown` says the value's type already failed. Reports that compare an arm with that type are
// then held back, while the arms' own mistakes are still reported and their bodies checked.
void check_variant_arms(TcContext *ctx, AstStmt *s, const RType &v, bool unknown) {
    // Bindings take over the mutability of the matched place: matching a readonly place makes them
    // readonly.
    bool readonly = s->match.value && place_is_readonly(ctx, s->match.value);
    // A pointer to an enum or a tagged union is matched by its pointee.
    const RType &w = v.kind == RT_PTR && v.inner ? *v.inner : v;
    AstMatchArm *arms = s->match.arms;
    u32 n = arms ? s->match.arm_count : 0;
    for (u32 a = 0; a < n; a++) {
        AstMatchArm &arm = arms[a];
        ArmPats pats = arm_pats(arm);
        i32 arm_tagged = -1;
        bool braces_reported = false;
        for (u32 p = 0; p < pats.count; p++) {
            const AstPattern &pat = pats.pats[p];
            SrcPos at = pat_pos(pat, s);
            if (is_wildcard(pat)) {
                if (pats.count >= 2)
                    tc_error(ctx, at, "'_' is an arm of its own: it matches everything, so it is not listed with other variants");
                continue;
            }
            if (!pat.type_len || !pat.name_len) {
                if (!unknown)
                    tc_errorf(ctx, at, "a match on '%s' takes its variants as arms (Type.Variant), not values", rtype_name(ctx, v));
                continue;
            }
            i32 tagged = tagged_aliased(ctx, pat.type, pat.type_len);
            // Bindings follow the first pattern's type. Fields cannot be bound by a list of
            // variants, so the later patterns have no say in this.
            if (p == 0) arm_tagged = tagged;
            pattern_facts(ctx, pat, at, tagged);
            if (tagged < 0) {
                i32 e = canonical_enum(ctx, find_enum_at(ctx, pat.type, pat.type_len));
                if (e < 0) {
                    if (!unresolved_import_type(ctx, pat.type, pat.type_len)) tc_error(ctx, at, "unknown type in match arm");
                } else if (!unknown && !(w.kind == RT_ENUM && i32(w.index) == e)) {
                    // A type is built from the canonical index just to get its name, so the
                    // message shows the enum's own name even where the arm was written through
                    // another one.
                    RType et = rtype_of(RT_ENUM);
                    et.index = u32(e);
                    const char *en = rtype_name(ctx, et);
                    tc_errorf(ctx, at, "match arm '%s.%.*s' is a variant of '%s', but the value matched is '%s'%s", en,
                              int(pat.name_len), pat.name, en, rtype_name(ctx, v),
                              rtype_kind_is_int(v.kind) ? "; convert it with 'as' (n as E)" : "");
                }
            }
            // The rules below concern lists of variants; a single pattern may have braces and
            // fields.
            if (pats.count < 2) continue;
            if (pat.braces && !braces_reported) {
                tc_error(ctx, at, "an arm with several variants binds nothing: give a variant with fields its own arm");
                braces_reported = true;
            }
            if (tagged >= 0) {
                const TcTaggedEntry &t = ctx->taggeds[tagged];
                i32 vi = find_variant(t.variants, t.variant_count, pat.name, pat.name_len);
                if (vi >= 0 && t.variants[vi].field_count)
                    tc_errorf(ctx, at, "'%.*s.%.*s' has fields: a variant with fields gets an arm of its own, not a place in a list",
                              int(pat.type_len), pat.type, int(pat.name_len), pat.name);
            }
        }
        // The bindings live from bind_arm to the cut after the body, so two arms can use the same
        // binding name without clashing.
        u32 before = ctx->scope_count;
        bind_arm(ctx, s, arm, arm_tagged, readonly);
        check_body(ctx, arm.body);
        tc_scope_cut(ctx, before);
    }
    check_match_exhaustive(ctx, s, v);
}

}  // namespace

// Makes one pass over the arms, marking handled variants and reporting unknown and repeated ones,
// then one over the variants to collect those left unmarked. Values that are neither an enum nor a
// tagged union, even behind one pointer, return without a report.
void check_match_exhaustive(TcContext *ctx, AstStmt *s, const RType &value) {
    const RType *v = &value;
    if (v->kind == RT_PTR && v->inner) v = v->inner;
    bool tagged = v->kind == RT_TAGGED;
    if (!tagged && v->kind != RT_ENUM) return;
    i32 entry;
    const char *ename;
    u32 ename_len;
    u32 count;
    if (tagged) {
        if (v->index >= ctx->tagged_count) return;
        // Arms are resolved to canonical entries below, so the value's type has to be brought to
        // its canonical entry as well for the two to compare equal.
        entry = ctx->taggeds[v->index].canon >= 0 ? ctx->taggeds[v->index].canon : i32(v->index);
        ename = ctx->taggeds[entry].name;
        ename_len = ctx->taggeds[entry].name_len;
        count = ctx->taggeds[entry].variants ? ctx->taggeds[entry].variant_count : 0;
    } else {
        entry = canonical_enum(ctx, i32(v->index));
        if (entry < 0) return;
        ename = ctx->enums[entry].name;
        ename_len = ctx->enums[entry].name_len;
        count = ctx->enums[entry].variants ? ctx->enums[entry].variant_count : 0;
    }
    if (!count) return;
    // Hides which of the two tables the variants come from, so the loops below serve enums and
    // tagged unions alike.
    auto variant_name = [&](u32 i, u32 *len) {
        if (tagged) {
            *len = ctx->taggeds[entry].variants[i].name_len;
            return ctx->taggeds[entry].variants[i].name;
        }
        *len = ctx->enums[entry].variants[i].name_len;
        return ctx->enums[entry].variants[i].name;
    };
    u32 *handled = vesk_arena_new_array<u32>(ctx->arena, count);  // line of the first arm, 0 none
    if (!handled) {
        tc_error(ctx, s->pos, vesk_arena_oom_message());
        return;
    }
    bool wildcard = false;
    AstMatchArm *arms = s->match.arms;
    u32 n = arms ? s->match.arm_count : 0;
    for (u32 a = 0; a < n; a++) {
        ArmPats pats = arm_pats(arms[a]);
        for (u32 p = 0; p < pats.count; p++) {
            const AstPattern &pat = pats.pats[p];
            if (is_wildcard(pat)) {
                wildcard = true;
                continue;
            }
            if (!pat.name_len || !pat.type_len) continue;
            i32 names = tagged ? tagged_aliased(ctx, pat.type, pat.type_len)
                               : canonical_enum(ctx, find_enum_at(ctx, pat.type, pat.type_len));
            // A pattern of some other type neither handles a variant here nor counts as a
            // duplicate.
            if (names != entry) continue;
            SrcPos at = pat_pos(pat, s);
            i32 found = -1;
            for (u32 i = 0; i < count && found < 0; i++) {
                u32 len;
                const char *nm = variant_name(i, &len);
                if (same_text(nm, len, pat.name, pat.name_len)) found = i32(i);
            }
            if (found < 0) {
                tc_errorf(ctx, at, "%s '%.*s' has no variant '%.*s'", tagged ? "tagged union" : "enum", int(ename_len), ename,
                          int(pat.name_len), pat.name);
            } else if (!handled[found]) {
                // 0 is the mark for "not handled", so a position without a line is stored as 1;
                // otherwise the variant would be listed as missing.
                handled[found] = at.line ? at.line : 1;
            } else {
                tc_errorf(ctx, at, "match arm '%.*s.%.*s' is listed twice (first at line %u): each variant has one arm",
                          int(ename_len), ename, int(pat.name_len), pat.name, handled[found]);
            }
        }
    }
    // Placed after the arm loop on purpose: a '_' excuses missing variants, but unknown and
    // repeated ones have been reported by now.
    if (wildcard) return;
    char list[384];
    u32 len = 0, missing = 0;
    bool cut = false;
    list[0] = 0;
    for (u32 i = 0; i < count; i++) {
        if (handled[i]) continue;
        missing++;
        u32 vlen;
        const char *vn = variant_name(i, &vlen);
        // An entry adds both names, a dot and perhaps ", ", which is 3 bytes beyond the names;
        // reserving 8 keeps snprintf from truncating, so its result can be added to len. With
        // names of 5 and 6 bytes and len 374 the sum is 393, over 383, and the list is cut. The
        // u64 keeps the sum from wrapping.
        if (!cut && u64(ename_len) + len + vlen + 8 <= 383) {
            len += u32(std::snprintf(list + len, sizeof list - len, "%s%.*s.%.*s", len ? ", " : "", int(ename_len), ename,
                                     int(vlen), vn));
        } else if (!cut) {
            // Once cut, no further name is added, even a shorter one that would fit, but `missing`
            // keeps counting so the message picks the right plural.
            cut = true;
            if (len + 6 <= 383) len += u32(std::snprintf(list + len, sizeof list - len, ", ..."));
        }
    }
    if (!missing) return;
    tc_errorf(ctx, s->pos, "match on '%.*s' is not exhaustive: %s %s not handled; add %s or a '_ => { }' arm", int(ename_len),
              ename, list, missing == 1 ? "is" : "are", missing == 1 ? "an arm for it" : "arms for them");
}

// The value is checked first because its type selects the mode. A missing value is treated as
// poison, which leads to the variant path with `unknown` set.
void check_match(TcContext *ctx, AstStmt *s) {
    RType v = s->match.value ? check_expr(ctx, s->match.value) : rtype_poison();
    cmp_match(ctx, s, v);
    u8 mode = 0;
    // A slice of u8 is matched as text just like a string, so its arms are string literals. Mode 0
    // stays for variants and for types a match does not take.
    if (v.kind == RT_STRING || (v.kind == RT_SLICE && v.inner && v.inner->kind == RT_U8)) mode = 2;
    else if (rtype_kind_is_int(v.kind)) mode = 1;
    s->match.match_mode = mode;
    if (mode) {
        // Stored for the two value modes alone; a match over variants leaves value_kind untouched.
        s->match.value_kind = u8(v.kind);
        check_value_arms(ctx, s, v, mode);
        return;
    }
    bool unknown = v.kind == RT_ERROR;
    if (!unknown) {
        const RType *w = v.kind == RT_PTR && v.inner ? v.inner : &v;
        // Looks through one pointer, as the arm check does. After this report the arms are still
        // checked, so mistakes in their bodies are not hidden by the wrong value type.
        if (w->kind != RT_ENUM && w->kind != RT_TAGGED)
            tc_errorf(ctx, s->pos,
                      "match takes an enum, a tagged union, an integer, a string or a []const u8; the value matched is '%s'",
                      rtype_name(ctx, v));
    }
    check_variant_arms(ctx, s, v, unknown);
}
