/*
 * Turns a written type (a TypeRef node) into the checker's RType, and an RType back into a written
 * node or into the text a message shows. The two public resolvers hand the node to cmp_type_site
 * and sym_type_name and then enter resolve, which counts the depth and picks a handler by node
 * kind; the handlers call resolve again for their parts. Names are found through the context's
 * type name index, and only resolve_alias uses the memo and the sets of cyclic and overlong
 * aliases. What can't be resolved becomes poison, and a refused array length becomes 0, so the
 * caller always gets a value to go on with. The tables are shared by index: an RType of a struct,
 * enum or tagged union means nothing without its context.
 */
#include "check/resolve.h"

#include <cstring>

#include "check/completion.h"
#include "check/facts.h"
#include "check/marks.h"
#include "check/mismatch.h"
#include "check/report.h"
#include "check/scope.h"
#include "check/stmt.h"
#include "front/src_paths.h"

namespace {

// One vector type by its source name. Lane size times lanes is 16 bytes in each row: u16x8 has 8
// lanes of 2 bytes. resolve_named_lenient relies on that when it divides 16 by the lane size.
struct VecType {
    const char *name;
    u32 lane_kind;
    u32 lanes;
};

const VecType kVecTypes[] = {
    {"u8x16", RT_U8, 16}, {"i8x16", RT_I8, 16}, {"u16x8", RT_U16, 8}, {"i16x8", RT_I16, 8},
    {"u32x4", RT_U32, 4}, {"i32x4", RT_I32, 4}, {"u64x2", RT_U64, 2}, {"i64x2", RT_I64, 2},
};

// The way back from kVecTypes, by lane kind alone. type_ref_of writes a vector under the name
// given here, so a new row in the table needs its case here too; otherwise the written type would
// be named "vector", which vesk_vec_type_by_name doesn't find.
const char *vec_name(u32 lane_kind) {
    switch (lane_kind) {
    case RT_I8: return "i8x16";
    case RT_I16: return "i16x8";
    case RT_I32: return "i32x4";
    case RT_I64: return "i64x2";
    case RT_U8: return "u8x16";
    case RT_U16: return "u16x8";
    case RT_U32: return "u32x4";
    case RT_U64: return "u64x2";
    default: return "vector";
    }
}

// Two nulls count as the same path, and a null and a text do not; strcmp is reached only with two
// real pointers.
bool same_path(const char *a, const char *b) { return a == b || (a && b && std::strcmp(a, b) == 0); }

bool same_pos(const SrcPos &a, const SrcPos &b) {
    return a.path_id == b.path_id && a.line == b.line && a.col == b.col;
}

// The arena refused a record resolution needs: said once as an error at the node.
RType out_of_memory(TcContext *ctx, SrcPos pos) {
    tc_error(ctx, pos, vesk_arena_oom_message());
    return rtype_poison();
}

// Whether a bad type at pos is to be reported now. A type copied in from an imported module
// (an injected stub) was reported by that module's own check: here it only fails the check.
// A position reported before only sets the flag again; at most 64 positions are remembered.
bool bad_type_due(TcContext *ctx, SrcPos pos) {
    const char *own = ctx->module ? ctx->module->path : nullptr;
    if (ctx->in_stub && pos.path_id && own && !same_path(vesk_arena_pos_path(ctx->arena, pos), own)) {
        tc_count_error(ctx);
        return false;
    }
    // The scan is linear and short because the list is bounded. A hit still marks the error: the
    // caller stays silent, but the check it runs in must fail all the same.
    for (u32 i = 0; i < ctx->reported_count; i++) {
        if (same_pos(ctx->reported_at[i], pos)) {
            tc_mark_error(ctx);
            return false;
        }
    }
    // Only a delivered report is remembered: a silent re-check must not hide a later one.
    if (ctx->diag && ctx->reported_count < kTcReportedMax) ctx->reported_at[ctx->reported_count++] = pos;
    // Once the list is full, a new position is no longer stored and is due each time it is asked
    // about. Such an error may be said more than once, but it is not lost.
    return true;
}

// Doesn't ask bad_type_due itself: both callers have asked it before they come here, and asking
// again at the same position would silence the report.
void report_held(TcContext *ctx, SrcPos pos, const char *name, u32 len) {
    tc_errorf(ctx, pos,
              "%.*s is a component: a component is held by a parameter, a local, a result or a global, not "
              "inside a struct, a tagged union, an array or an optional (components live at module level and "
              "in the view tree; this may open up later)",
              int(len), name);
}

// Asked before reading the memo and again before writing it. A remembered result skips the walk
// through the alias's type, and with it the names an observer waits for.
bool memo_allowed(const TcContext *ctx) { return ctx->diag && !tc_facts_armed(ctx); }

// The slot of the key, or the free slot where it would go; null while there is no slot array.
TcTypeMemoSlot *memo_slot(const TcTypeMemo &m, const TypeRef *t) {
    if (!m.slots) return nullptr;
    // Open addressing with linear steps: in 64 slots a key that hashes to a taken slot 63 goes on
    // at slot 0. The loop ends only because a free slot always exists; memo_put keeps at least a
    // quarter of them free, and keys are never removed.
    for (u32 i = ptr_hash(t) & m.mask;; i = (i + 1) & m.mask)
        if (!m.slots[i].key || m.slots[i].key == t) return &m.slots[i];
}

bool memo_get(const TcContext *ctx, const TypeRef *t, RType *out) {
    const TcTypeMemoSlot *s = memo_slot(ctx->memo, t);
    if (!s || !s->key) return false;
    // The depth noted with the result is added to the depth of the present walk. With a limit of
    // L, a result noted as 3 deep and met at depth L - 2 would come to L + 1, so it is not used:
    // the alias is walked again, and that walk makes the report.
    if (ctx->alias_depth + s->alias_depth > kAliasChainLimit) return false;
    *out = s->type;
    return true;
}

// A slot array of twice the capacity with the remembered results; false when the arena refuses.
bool memo_grow(TcContext *ctx, u32 cap) {
    TcTypeMemo &m = ctx->memo;
    // The capacity must be a power of two, since mask is cap - 1; memo_put starts at 64 and only
    // doubles. The upper bound stops the doubling before it leaves 32 bits and keeps the byte
    // count small enough for u64.
    if (cap < 64 || cap > 0x40000000u) return false;
    auto *slots = static_cast<TcTypeMemoSlot *>(vesk_arena_alloc(ctx->arena, u64(cap) * sizeof(TcTypeMemoSlot), 64));
    if (!slots) return false;
    // A null key is what marks a slot free, so the array has to be zeroed before memo_slot can
    // search it.
    std::memset(slots, 0, u64(cap) * sizeof(TcTypeMemoSlot));
    TcTypeMemo grown{slots, cap - 1, m.count};
    // Entries can't be copied in place, because the wider mask sends a hash to another slot: each
    // key is looked up anew in the grown array. The old array is left to the arena. ctx->memo is
    // replaced only after the copy, so a refused allocation leaves it as it was.
    for (u32 i = 0; m.slots && i <= m.mask; i++)
        if (m.slots[i].key) *memo_slot(grown, m.slots[i].key) = m.slots[i];
    m = grown;
    return true;
}

void memo_put(TcContext *ctx, const TypeRef *t, const RType &r, u32 alias_depth) {
    TcTypeMemo &m = ctx->memo;
    // Grows past three quarters: 64 slots hold 48 keys, and the 49th doubles them. The first array
    // is sized by the alias count: with 100 aliases, 64 slots (48 usable) and 128 (96) are too few
    // for 101, so it starts with 256 (192 usable).
    if (!m.slots || m.count + 1 > (m.mask + 1) / 4 * 3) {
        // Sized at once for every alias of the module: each is remembered at most once.
        u32 cap = m.slots ? (m.mask + 1) * 2 : 64;
        while (!m.slots && cap < 0x40000000u && cap / 4 * 3 < ctx->alias_count + 1) cap *= 2;
        // A refusal is no error. The result just isn't remembered, the next use of the alias walks
        // its type again, and the old array keeps its free quarter.
        if (!memo_grow(ctx, cap)) return;
    }
    TcTypeMemoSlot *s = memo_slot(m, t);
    // Storing under a key already present replaces the result and must not count twice, or the
    // table would grow too early.
    if (!s->key) m.count++;
    s->key = t;
    s->type = r;
    s->alias_depth = alias_depth;
}

// Declared ahead because aliases and resolve call each other. The lenient flag lives only along a
// chain of names: an alias step passes it on, while pointers, arrays and the other kinds resolve
// their parts with false.
RType resolve(TcContext *ctx, TypeRef *t, bool lenient);

// A constraint names each dispatch (by its whole signature), var and prop once; a repeat is
// reported once at the constraint.
bool constraint_repeats(TcContext *ctx, const TypeRef *t) {
    const AstComponentType &k = *t->component_type;
    const char *what = nullptr, *name = nullptr;
    u32 len = 0;
    // Each dispatch is compared with the ones before it, so the later of two equal ones is the one
    // named. Setting what ends both loops: one repeat is reported, even when there are several.
    for (u32 i = 1; k.dispatches && i < k.dispatch_count && !what; i++)
        for (u32 p = 0; p < i && !what; p++)
            if (vesk_dispatch_same(&k.dispatches[p], &k.dispatches[i])) {
                what = "dispatch";
                name = k.dispatches[i].name;
                len = k.dispatches[i].name_len;
            }
    // Vars and props share one name space: a member is read as c.name either way.
    u32 vars = k.vars ? k.var_count : 0, props = k.props ? k.prop_count : 0;
    // One index runs over the vars and then the props: with 2 vars and 3 props, i = 3 is props[1].
    // The word in the message follows the later of the pair, so a var x and a prop x are reported
    // as prop 'x'.
    for (u32 i = 1; i < vars + props && !what; i++) {
        const char *n = i < vars ? k.vars[i].name : k.props[i - vars].name;
        u32 nl = i < vars ? k.vars[i].name_len : k.props[i - vars].name_len;
        for (u32 p = 0; p < i && !what; p++) {
            const char *o = p < vars ? k.vars[p].name : k.props[p - vars].name;
            u32 ol = p < vars ? k.vars[p].name_len : k.props[p - vars].name_len;
            if (same_text(n, nl, o, ol)) {
                what = i < vars ? "var" : "prop";
                name = n;
                len = nl;
            }
        }
    }
    if (!what) return false;
    if (bad_type_due(ctx, t->pos))
        tc_errorf(ctx, t->pos, "%s '%.*s' is listed twice in this constraint: a constraint names each dispatch, var and prop once",
                  what, int(len > 60 ? 60 : len), name);
    // True even when bad_type_due kept the report back: the constraint is still wrong, and
    // resolve_kind must still answer with poison.
    return true;
}

// An alias is resolved through its type, at most kAliasChainLimit deep. A chain that comes back
// to an alias it is inside is a cycle: reported once, at the first alias of the cycle, and every
// alias on it is poison from then on.
RType resolve_alias(TcContext *ctx, TypeRef *named, AstAlias *alias, bool lenient) {
    u32 seen;
    // Asked before the memo and before the depth test, so that a known cycle costs one lookup and
    // not another walk to the limit. Only the presence of the key matters; the stored value is not
    // read.
    if (ptr_map_get(&ctx->recursive_aliases, alias, &seen)) {
        tc_mark_error(ctx);
        return rtype_poison();
    }
    // Cycles are looked for only here, with the path full, so ordinary aliases pay nothing for it.
    // For x = a, a = b, b = a the path reads x a b a b and so on. The search finds the alias about
    // to be entered at its first place, 1 or 2, and from there the path covers a and b but not x.
    // The test also keeps the push onto alias_path below inside the limit.
    if (ctx->alias_depth >= kAliasChainLimit) {
        u32 first = 0;
        while (first < ctx->alias_depth && ctx->alias_path[first] != alias) first++;
        if (first == ctx->alias_depth) {
            // A chain too long to follow, not a cycle: said at the alias it starts from, once
            // for the aliases it goes through, so that a walk starting further in repeats nothing.
            AstAlias *start = ctx->alias_path[0];
            bool said = false;
            // One alias of the path already in the set is enough to stay silent. The alias that
            // could not be entered any more is not on the path and so is not looked up.
            for (u32 k = 0; k < ctx->alias_depth && !said; k++) said = ptr_map_get(&ctx->long_aliases, ctx->alias_path[k], &seen);
            if (said) {
                tc_mark_error(ctx);
                return rtype_poison();
            }
            for (u32 k = 0; ctx->diag && k < ctx->alias_depth; k++)
                ptr_map_put(&ctx->long_aliases, ctx->arena, ctx->alias_path[k], 1);
            if (bad_type_due(ctx, start->pos))
                tc_errorf(ctx, start->pos,
                          "type alias '%.*s' goes through more than %u aliases before it names a type: let one of "
                          "them name the type itself",
                          int(start->name_len > 100 ? 100 : start->name_len), start->name, kAliasChainLimit);
            return rtype_poison();
        }
        // Remembered only when the report is delivered: a silent re-check must not hide it.
        for (u32 k = first; ctx->diag && k < ctx->alias_depth; k++)
            ptr_map_put(&ctx->recursive_aliases, ctx->arena, ctx->alias_path[k], 1);
        if (bad_type_due(ctx, alias->pos)) tc_error(ctx, alias->pos, "recursive type alias");
        return rtype_poison();
    }
    // Every use of an alias resolves its type again: what it stands for is remembered, with
    // how many aliases deep it went, and reused wherever that walk stays within the limit.
    RType r;
    // The key is the alias's type node, not its name. The hit is returned before the path is
    // touched, so nothing has to be undone.
    if (memo_allowed(ctx) && memo_get(ctx, alias->type, &r)) return r;
    // error_marks is read before the walk, to see afterwards whether anything below reported.
    // alias_peak is the deepest level reached, and the outer walk's value is kept aside because
    // this walk sets its own.
    u32 marks = ctx->error_marks, outer_peak = ctx->alias_peak, depth = ctx->alias_depth;
    ctx->alias_path[ctx->alias_depth++] = alias;
    ctx->alias_peak = ctx->alias_depth;
    r = resolve(ctx, alias->type, lenient);
    // In a first walk of a = b, b = c, c = i32 from depth 0 the peak is 3: c went 1 deep, b 2 and
    // a 3. The peak must be read before the outer walk's higher one is put back.
    u32 went = ctx->alias_peak - depth;
    ctx->alias_depth--;
    if (outer_peak > ctx->alias_peak) ctx->alias_peak = outer_peak;
    // Only a clean result is remembered: a type whose resolution reported must fail the check
    // again wherever it is met, and a silent re-check must not remember for a loud one.
    if (r.kind != RT_ERROR && ctx->error_marks == marks && memo_allowed(ctx)) memo_put(ctx, alias->type, r, went);
    return r;
}

// The mask narrows the search to the kinds whose bits are set. A single lookup with every kind
// lets resolve_named try tables, components and aliases from one hit.
TypeNameHit type_hit(const TcContext *ctx, const char *name, u32 len, u32 kinds = kTypeNameAnyKind) {
    return type_name_index_find(&ctx->type_names, name, len, kinds);
}

// The canonical index of the table entry of that kind the name stands for, or -1.
template <typename Entry>
i32 canon_at(const Entry *entries, const TypeNameHit &hit, u32 kind) {
    // Several entries may stand for one type; canon leads to the one that counts. An entry at 5
    // with canon 2 gives 2, and with canon -1 it gives 5. Comparing types by index works only with
    // this canonical number.
    i32 at = type_name_at(hit, kind);
    if (at < 0) return -1;
    return entries[at].canon >= 0 ? entries[at].canon : at;
}

i32 enum_named(const TcContext *ctx, const char *name, u32 len) {
    return canon_at(ctx->enums, type_hit(ctx, name, len, 1u << TN_ENUM), TN_ENUM);
}

RType indexed(u32 kind, i32 at) {
    RType r = rtype_of(kind);
    r.index = u32(at);
    return r;
}

// The vector types and the struct, enum and tagged tables (of what the name stands for), in that order:
// both resolutions look there first.
bool table_type(const TcContext *ctx, const TypeNameHit &hit, const char *n, u32 len, RType *out) {
    u32 lane_kind, lanes;
    // Vector names are tried before the tables, so a declaration with a name such as u8x16 is not
    // reached through here.
    if (vesk_vec_type_by_name(n, len, &lane_kind, &lanes)) {
        *out = rtype_of(RT_VEC);
        out->lane_kind = lane_kind;
        out->lanes = lanes;
        return true;
    }
    // An enum named through aliases is found by resolving the aliases, which remembers what
    // each stands for: only the enum's own name is looked up here.
    i32 at;
    // The first table that knows the name wins, and out is written only on a hit. On a miss the
    // caller goes on with the same hit for components and aliases.
    if ((at = canon_at(ctx->structs, hit, TN_STRUCT)) >= 0) *out = indexed(RT_STRUCT, at);
    else if ((at = canon_at(ctx->enums, hit, TN_ENUM)) >= 0) *out = indexed(RT_ENUM, at);
    else if ((at = canon_at(ctx->taggeds, hit, TN_TAGGED)) >= 0) *out = indexed(RT_TAGGED, at);
    return at >= 0;
}

RType resolve_named(TcContext *ctx, TypeRef *t) {
    const char *n = t->named.name;
    u32 len = t->named.name_len;
    // With ctx->unit set, these three words are taken before any table is asked, so a declaration
    // of the same name is not reached from here.
    if (ctx->unit && (text_is(n, len, "type") || text_is(n, len, "attr") || text_is(n, len, "module")))
        return rtype_of(RT_TYPE);
    RType r;
    TypeNameHit hit = type_hit(ctx, n, len);
    if (table_type(ctx, hit, n, len, &r)) return r;
    i32 at = type_name_at(hit, TN_COMPONENT);
    // The home of the component is stored and not the entry's own node, so that a copy of an
    // imported component and its origin give the same pointer. component_table_at finds the way
    // back to this module's entry.
    if (at >= 0) return rtype_component(component_home(ctx->components[at].comp));
    if ((at = type_name_at(hit, TN_ALIAS)) >= 0) return resolve_alias(ctx, t, ctx->aliases[at], false);
    tc_report_unknown_type(ctx, t);
    return rtype_poison();
}

// u7, i24, u128: an integer width the language does not have.
bool bitfield_name(const char *n, u32 len) {
    // One letter and one to three digits: u7, i24 and u128 match, while u alone and u1024 do not.
    // It is asked after the tables and the aliases, so a declared type of such a name is found
    // first.
    if (len < 2 || len > 4 || (n[0] != 'u' && n[0] != 'i')) return false;
    for (u32 i = 1; i < len; i++)
        if (n[i] < '0' || n[i] > '9') return false;
    return true;
}

RType resolve_named_lenient(TcContext *ctx, TypeRef *t) {
    const char *n = t->named.name;
    u32 len = t->named.name_len;
    RType r;
    TypeNameHit hit = type_hit(ctx, n, len);
    if (table_type(ctx, hit, n, len, &r)) {
        // A vector found leniently counts its lanes from the lane's size.
        if (r.kind == RT_VEC) r.lanes = 16 / rtype_kind_size(r.lane_kind);
        return r;
    }
    i32 alias_at = type_name_at(hit, TN_ALIAS);
    // At the limit the alias is not entered here. A name that is no integer width then falls
    // through to resolve_named, and resolve_alias makes the report for a cycle or a chain that is
    // too long.
    if (alias_at >= 0 && ctx->alias_depth < kAliasChainLimit) return resolve_alias(ctx, t, ctx->aliases[alias_at], true);
    if (bitfield_name(n, len)) {
        tc_errorf(ctx, t->pos,
                  "'%.*s' is not a type: integers are 8, 16, 32 or 64 bits, and vesk has no bitfields. Declare the "
                  "integer that holds the bits and read and write them with shifts and masks",
                  int(len), n);
        return rtype_poison();
    }
    return resolve_named(ctx, t);
}

RType resolve_prim(TcContext *ctx, TypeRef *t) {
    u32 tok = t->prim.prim;
    // The numeric tokens and the numeric RT_ kinds run in the same order, a fixed distance apart.
    // type_ref_of adds the same 51 back, so reordering either enum, or putting something between
    // its members, breaks both directions.
    if (tok >= TOK_KW_I8 && tok <= TOK_KW_F64) return rtype_of(tok - 51);
    switch (tok) {
    case TOK_KW_BOOL: return rtype_of(RT_BOOL);
    case TOK_KW_VOID: return rtype_of(RT_VOID);
    case TOK_KW_STRING: return rtype_of(RT_STRING);
    case TOK_KW_COLOR: return rtype_of(RT_COLOR);
    case TOK_KW_ANY:
        tc_report_any(ctx, t);
        return rtype_poison();
    default:
        tc_errorf(ctx, t->pos, "internal error: a primitive type of unknown token %u", tok);
        return rtype_poison();
    }
}

// The pointee of a pointer to a component is the component itself: *C means C.
RType resolve_ptr(TcContext *ctx, TypeRef *t) {
    TypeRef *in = t->ptr.inner;
    // A component's RType is already an RT_PTR without inner, so wrapping it would make a pointer
    // to a pointer. The const, volatile and non-null marks of the outer node are not carried over.
    // The test is by the component's own name.
    if (in && in->kind == TYPE_NAMED && find_component(ctx, in->named.name, in->named.name_len) >= 0)
        return resolve(ctx, in, false);
    RType pointee = resolve(ctx, in, false);
    const RType *copy = rtype_copy(ctx, pointee);
    if (!copy) return out_of_memory(ctx, t->pos);
    RType r = rtype_of(RT_PTR);
    r.inner = copy;
    r.is_const = t->ptr.const_;
    r.non_null = t->ptr.non_null;
    r.is_volatile = t->ptr.volatile_;
    // Set once and not cleared here: it tells that a volatile pointer was met somewhere in the
    // check.
    if (r.is_volatile) ctx->saw_volatile = 1;
    return r;
}

// Array lengths, and the elements of arrays of arrays in all, are held in 31 bits.
constexpr i64 kArrayLengthMax = 2147483647;

// Gives 0 for a refused length as well as for a written 0; only the error tells them apart.
// 2147483647 is accepted and 2147483648 is refused. The test is made on the signed 64-bit value,
// before it is narrowed to u32.
u32 length_in_range(TcContext *ctx, const AstExpr *size, i64 n) {
    if (n < 0) {
        tc_errorf(ctx, size->pos, "an array's length can't be negative (it is %lld)", static_cast<long long>(n));
        return 0;
    }
    if (n > kArrayLengthMax) {
        tc_errorf(ctx, size->pos, "an array's length may be at most %lld (it is %lld)", static_cast<long long>(kArrayLengthMax),
                  static_cast<long long>(n));
        return 0;
    }
    return u32(n);
}

u32 array_count(TcContext *ctx, const AstExpr *size) {
    if (!size) return 0;
    if (size->kind == EXPR_INT) return length_in_range(ctx, size, size->int_lit.value);
    if (size->kind != EXPR_IDENT) return 0;
    i32 at = name_index_find(&ctx->int_const_names, size->ident.name, size->ident.name_len);
    // The index gives a position in ctx->consts, and the initializer is read as an integer literal
    // without a look at its kind. Only constants with such an initializer may therefore be entered
    // in int_const_names.
    if (at >= 0) return length_in_range(ctx, size, ctx->consts[at]->init->int_lit.value);
    tc_errorf(ctx, size->pos, "array size '%.*s' is not an integer constant of this module", int(size->ident.name_len),
              size->ident.name);
    return 0;
}

// The step vesk_alias_chain asks for each name; user is the TcContext handed to it. A null answer
// means the name is no alias.
const AstAlias *module_alias_step(const void *user, const char *name, u32 len) {
    return find_alias(static_cast<const TcContext *>(user), name, len);
}

RType resolve_optional(TcContext *ctx, TypeRef *t) {
    TypeRef *in = t->optional.inner;
    check_component_held(ctx, t, in);
    RType v = resolve(ctx, in, false);
    // An optional pointer stays an RT_PTR with the optional flag set and gets no RT_OPTIONAL
    // around it. Code that asks whether a type is optional has to look at both forms.
    if (v.kind == RT_PTR) {
        // Lowering reads the pointer an alias stands for straight from the optional node.
        if (in && in->kind != TYPE_PTR && in->kind != TYPE_COMPONENT_TYPE && v.inner) {
            // The flag is taken off first because type_ref_of would otherwise write an optional
            // node, and this node would then hold an optional inside an optional. The node as
            // first written is kept in replaced, and a later pass does not overwrite it.
            RType plain = v;
            plain.optional = 0;
            if (TypeRef *written = type_ref_of(ctx, plain, t->pos)) {
                if (!t->optional.replaced) t->optional.replaced = in;
                t->optional.inner = written;
            }
        } else if (in && in->kind == TYPE_NAMED && !v.inner) {
            // A pointer without inner, such as a component constraint behind an alias, has no form
            // type_ref_of could write, so the chain's last node is used. It is the alias's own
            // node and not a copy: a change made through this optional would reach the alias as
            // well.
            AliasChain chain = vesk_alias_chain(in, module_alias_step, ctx);
            if (chain.steps && chain.end && (chain.end->kind == TYPE_COMPONENT_TYPE || chain.end->kind == TYPE_PTR)) {
                if (!t->optional.replaced) t->optional.replaced = in;
                t->optional.inner = const_cast<TypeRef *>(chain.end);
            }
        }
        v.non_null = 0;
        v.optional = 1;
        return v;
    }
    // The inner type has failed already; passing the poison on avoids a second message for the
    // same mistake.
    if (v.kind == RT_ERROR) return v;
    if (v.kind == RT_OPTIONAL) {
        // Poison from here out: ???T is one error, not one per '?'.
        tc_error(ctx, t->pos, "nested optionals are forbidden");
        return rtype_poison();
    }
    if (v.kind == RT_ARRAY) {
        // Each level is looked at, since one empty level empties the whole: ?[3][0]T is refused
        // although its outer length is 3.
        for (const RType *a = &v; a && a->kind == RT_ARRAY; a = a->inner)
            if (a->count == 0) {
                tc_error(ctx, t->pos, "an optional of an empty array holds nothing: use a bool, or give the array elements");
                return rtype_poison();
            }
        const RType *e = v.inner;
        while (e && e->kind == RT_ARRAY) e = e->inner;
        // The loop before has gone down to the first element that is no array, so ?[2][3]?[4]T is
        // caught as well as ?[2]?[4]T.
        if (e && e->kind == RT_OPTIONAL && e->inner && e->inner->kind == RT_ARRAY) {
            tc_error(ctx, t->pos,
                     "an optional array of optional arrays (?[N]?[M]T) is not supported: make the element a struct "
                     "holding the ?[M]T");
            return rtype_poison();
        }
    }
    const RType *payload = rtype_copy(ctx, v);
    if (!payload) return out_of_memory(ctx, t->pos);
    RType r = rtype_of(RT_OPTIONAL);
    r.inner = payload;
    return r;
}

// Compares nodes by address: the same type written at two places is checked at both.
bool fallible_reported(const TcContext *ctx, const TypeRef *t) {
    for (const TcTypeRefLink *l = ctx->checked_fallibles; l; l = l->next)
        if (l->type == t) return true;
    return false;
}

// Resolves a list of types into a new arena array; false when the arena refuses.
bool resolve_list(TcContext *ctx, TypeRef **types, u32 count, RType **out) {
    *out = nullptr;
    // An empty list succeeds with a null array. Callers therefore take the count from whether the
    // array is there, and false keeps a single meaning, that the arena refused.
    if (!types || !count) return true;
    RType *list = vesk_arena_new_array<RType>(ctx->arena, count);
    if (!list) return false;
    for (u32 i = 0; i < count; i++) list[i] = resolve(ctx, types[i], false);
    *out = list;
    return true;
}

RType resolve_fnptr(TcContext *ctx, TypeRef *t) {
    RType *params;
    u32 count = t->fnptr.params ? t->fnptr.param_count : 0;
    if (!resolve_list(ctx, t->fnptr.params, count, &params)) return out_of_memory(ctx, t->pos);
    RType ret = resolve(ctx, t->fnptr.ret, false);
    TypeRef *ret_node = t->fnptr.ret;
    if (ret_node && ret_node->kind == TYPE_FALLIBLE && !fallible_reported(ctx, ret_node)) {
        // Every error sets had_error, so the flag is cleared to let the check of the two sides
        // start without an earlier failure, and is set again afterwards if it was set before.
        // Whether this check failed is read from error_count, and the node is remembered only when
        // the report was delivered.
        u8 had = ctx->had_error;
        u32 errors = ctx->error_count;
        ctx->had_error = 0;
        check_fallible_sides(ctx, ret_node, ret);
        if (ctx->error_count != errors && ctx->diag) {
            if (TcTypeRefLink *link = vesk_arena_new<TcTypeRefLink>(ctx->arena)) {
                link->type = ret_node;
                link->next = ctx->checked_fallibles;
                ctx->checked_fallibles = link;
            }
        }
        if (had) ctx->had_error = 1;
    }
    const RType *result = rtype_copy(ctx, ret);
    if (!result) return out_of_memory(ctx, t->pos);
    RType r = rtype_of(RT_FN_PTR);
    r.inner = params;
    r.param_count = params ? count : 0;
    r.result = result;
    r.is_extern = t->fnptr.extern_;
    return r;
}

RType resolve_kind(TcContext *ctx, TypeRef *t) {
    switch (t->kind) {
    case TYPE_PRIM: return resolve_prim(ctx, t);
    case TYPE_PTR: return resolve_ptr(ctx, t);
    case TYPE_SLICE: {
        check_component_held(ctx, t, t->slice.elem);
        RType e = resolve(ctx, t->slice.elem, false);
        const RType *copy = rtype_copy(ctx, e);
        if (!copy) return out_of_memory(ctx, t->pos);
        RType r = rtype_of(RT_SLICE);
        r.inner = copy;
        r.is_const = t->slice.const_;
        return r;
    }
    case TYPE_ARRAY: {
        check_component_held(ctx, t, t->array.elem);
        RType e = resolve(ctx, t->array.elem, false);
        const RType *copy = rtype_copy(ctx, e);
        if (!copy) return out_of_memory(ctx, t->pos);
        RType r = rtype_of(RT_ARRAY);
        r.inner = copy;
        r.count = array_count(ctx, t->array.size);
        // The element's own nest was held to the bound already, so the product cannot wrap.
        u64 all = r.count;
        // [3][4][5]T comes to 60. [65536][65536]u8 comes to 4294967296 and is refused, although
        // each length alone is in range. Two factors of at most 31 bits stay below 2^62, and the
        // walk stops at an empty level.
        for (const RType *in = &e; in && in->kind == RT_ARRAY && in->count; in = in->inner) all *= in->count;
        if (all > u64(kArrayLengthMax)) {
            tc_errorf(ctx, t->pos, "an array of arrays may hold at most %lld elements in all (this one holds %llu)",
                      static_cast<long long>(kArrayLengthMax), static_cast<unsigned long long>(all));
            r.count = 0;
        }
        return r;
    }
    case TYPE_OPTIONAL: return resolve_optional(ctx, t);
    case TYPE_FALLIBLE: {
        RType ok = resolve(ctx, t->fallible.ok, false);
        RType err = resolve(ctx, t->fallible.err, false);
        const RType *ok_copy = rtype_copy(ctx, ok);
        const RType *err_copy = rtype_copy(ctx, err);
        if (!ok_copy || !err_copy) return out_of_memory(ctx, t->pos);
        RType r = rtype_of(RT_FALLIBLE);
        r.inner = ok_copy;
        r.err = err_copy;
        return r;
    }
    case TYPE_FNPTR: return resolve_fnptr(ctx, t);
    case TYPE_NAMED: return resolve_named(ctx, t);
    case TYPE_COMPONENT_TYPE: {
        if (constraint_repeats(ctx, t)) return rtype_poison();
        RType r = rtype_of(RT_PTR);
        // The constraint node itself is kept, not a copy. An empty constraint leaves constraints
        // null, and the result is then the plain pointer to some component: no inner, no
        // component.
        if (t->component_type->dispatch_count || t->component_type->var_count || t->component_type->prop_count)
            r.constraints = t;
        return r;
    }
    case TYPE_EVENT_TYPE: {
        RType *params;
        u32 count = t->event_type.params ? t->event_type.param_count : 0;
        const RType *result = rtype_copy(ctx, rtype_of(RT_VOID));
        if (!resolve_list(ctx, t->event_type.params, count, &params) || !result) return out_of_memory(ctx, t->pos);
        RType r = rtype_of(RT_FN_PTR);
        r.inner = params;
        r.param_count = params ? count : 0;
        r.result = result;
        // An event is a function pointer with this flag and a void result. type_ref_of and
        // rtype_name test the flag to write it as an event again.
        r.is_event = 1;
        return r;
    }
    default: return rtype_poison();
    }
}

RType resolve(TcContext *ctx, TypeRef *t, bool lenient) {
    // A missing type node means void: a function type written without a result has none.
    if (!t) return rtype_of(RT_VOID);
    // Bounds the recursion, and with it the stack. Alias steps cost a level too, as they come back
    // through here. Naming a struct doesn't open it, so a struct that refers to itself adds no
    // depth. The counter goes down again after the handler, whatever that handler returned.
    if (ctx->type_depth >= kTypeDepthLimit) {
        tc_errorf(ctx, t->pos, "this type nests more than %u levels deep, through its aliases: too deep to check",
                  kTypeDepthLimit);
        return rtype_poison();
    }
    ctx->type_depth++;
    RType r = lenient && t->kind == TYPE_NAMED ? resolve_named_lenient(ctx, t) : resolve_kind(ctx, t);
    ctx->type_depth--;
    return r;
}

TypeRef *new_type(TcContext *ctx, u32 kind, SrcPos pos) {
    TypeRef *t = vesk_arena_new<TypeRef>(ctx->arena);
    if (t) {
        t->kind = kind;
        t->pos = pos;
    }
    return t;
}

// The name is borrowed, not copied: it must live as long as the node. The callers here pass names
// from the context's tables or constant texts.
TypeRef *named_type(TcContext *ctx, const char *name, u32 len, SrcPos pos) {
    TypeRef *t = new_type(ctx, TYPE_NAMED, pos);
    if (t) {
        t->named.name = name;
        t->named.name_len = len;
    }
    return t;
}

// The parameters of a function type written back; false when one has no written form.
bool type_refs_of(TcContext *ctx, const RType &fn, SrcPos pos, TypeRef ***out, u32 *out_count) {
    *out = nullptr;
    *out_count = 0;
    if (!fn.inner || !fn.param_count) return true;
    TypeRef **list = vesk_arena_new_array<TypeRef *>(ctx->arena, fn.param_count);
    if (!list) return false;
    // The outputs are set only after every parameter has its written form, so a failure leaves
    // them null and 0 and not a half-filled list.
    for (u32 i = 0; i < fn.param_count; i++)
        if (!(list[i] = type_ref_of(ctx, fn.inner[i], pos))) return false;
    *out = list;
    *out_count = fn.param_count;
    return true;
}

// A table entry's name as messages show it, from its declaration's file and own name.
template <typename Entry, typename Decl>
const char *shown_entry(TcContext *ctx, const Entry &e, const Decl *decl) {
    return shown_type_name(ctx, e.name, e.name_len, decl ? vesk_arena_pos_path(ctx->arena, decl->pos) : nullptr, decl ? decl->name : nullptr,
                           decl ? decl->name_len : 0);
}

}  // namespace

// Gives the table's own name, which may be a hidden one with a '~'; messages use shown_type_name
// instead. On null the length is left untouched, so callers set it beforehand. The index is tested
// against the table's size before it is used.
const char *rtype_entry_name(const TcContext *ctx, const RType &t, u32 *len) {
    if (t.kind == RT_STRUCT && t.index < ctx->struct_count) {
        *len = ctx->structs[t.index].name_len;
        return ctx->structs[t.index].name;
    }
    if (t.kind == RT_ENUM && t.index < ctx->enum_count) {
        *len = ctx->enums[t.index].name_len;
        return ctx->enums[t.index].name;
    }
    if (t.kind == RT_TAGGED && t.index < ctx->tagged_count) {
        *len = ctx->taggeds[t.index].name_len;
        return ctx->taggeds[t.index].name;
    }
    return nullptr;
}

i32 component_table_at(const TcContext *ctx, const AstComponent *comp) {
    // A copy and its origin share one home, so either of them finds the entry. The answer is -1
    // when this module's table doesn't hold the component.
    const AstComponent *home = comp->stub_origin ? comp->stub_origin : comp;
    u32 at;
    if (ptr_map_get(&ctx->component_homes, home, &at) && at < ctx->component_count) return i32(at);
    // The map lacked room: the table is read in order.
    for (u32 i = 0; ctx->component_homes_lost && i < ctx->component_count; i++)
        if (component_home(ctx->components[i].comp) == home) return i32(i);
    return -1;
}

const char *component_table_name(const TcContext *ctx, const AstComponent *comp, u32 *len) {
    i32 at = component_table_at(ctx, comp);
    if (at < 0) return nullptr;
    *len = ctx->components[at].name_len;
    return ctx->components[at].name;
}

// A component instance is an RT_PTR without inner and with a component. The answer is the node in
// this module's table, which may be a copy, and not the home node the type carries.
AstComponent *type_instance_component(const TcContext *ctx, const RType &t) {
    if (t.kind != RT_PTR || t.inner || !t.component) return nullptr;
    i32 at = component_table_at(ctx, t.component);
    return at >= 0 ? ctx->components[at].comp : nullptr;
}

// All other fields start at zero: no inner, no component, count 0 and no flags. The handlers rely
// on this and set only what their kind needs.
RType rtype_of(u32 kind) {
    RType r{};
    r.kind = kind;
    return r;
}

RType rtype_component(AstComponent *comp) {
    RType r = rtype_of(RT_PTR);
    r.component = comp;
    return r;
}

// A shallow copy: inner, result and err go on pointing at the same records. It exists because an
// RType lives on the stack while its container needs a lasting address. Null when the arena
// refuses, which each caller must test.
const RType *rtype_copy(TcContext *ctx, const RType &type) {
    RType *copy = vesk_arena_new<RType>(ctx->arena);
    if (copy) *copy = type;
    return copy;
}

RType resolve_type_ref(TcContext *ctx, TypeRef *type) {
    // Both calls come before resolve, so they see the node even when its alias is answered from
    // the memo. The recursion inside resolve does not come back through here.
    cmp_type_site(ctx, type);
    sym_type_name(ctx, type);
    return resolve(ctx, type, false);
}

RType resolve_type_ref_lenient(TcContext *ctx, TypeRef *type) {
    cmp_type_site(ctx, type);
    sym_type_name(ctx, type);
    return resolve(ctx, type, true);
}

// The inverse of resolve. Null means either that the type has no written form, as with poison, or
// that the arena refused; the caller can't tell which. A null from an inner part is passed up, so
// no node with a missing part is returned.
TypeRef *type_ref_of(TcContext *ctx, const RType &r, SrcPos pos) {
    switch (r.kind) {
    case RT_VOID: {
        TypeRef *t = new_type(ctx, TYPE_PRIM, pos);
        if (t) t->prim.prim = TOK_KW_VOID;
        return t;
    }
    case RT_BOOL:
    case RT_STRING:
    case RT_COLOR: {
        TypeRef *t = new_type(ctx, TYPE_PRIM, pos);
        if (t) t->prim.prim = r.kind == RT_BOOL ? TOK_KW_BOOL : r.kind == RT_STRING ? TOK_KW_STRING : TOK_KW_COLOR;
        return t;
    }
    case RT_I8: case RT_I16: case RT_I32: case RT_I64: case RT_U8: case RT_U16: case RT_U32: case RT_U64:
    case RT_F32: case RT_F64: {
        TypeRef *t = new_type(ctx, TYPE_PRIM, pos);
        if (t) t->prim.prim = r.kind + 51;
        return t;
    }
    case RT_PTR: {
        if (!r.inner) {
            // An instance is written by its component's name. A constraint pointer has no
            // component to name, and an optional instance isn't written here either.
            if (!r.component || r.optional) return nullptr;
            return instance_type_ref(ctx, r.component, pos);
        }
        TypeRef *inner = type_ref_of(ctx, *r.inner, pos);
        TypeRef *t = inner ? new_type(ctx, TYPE_PTR, pos) : nullptr;
        if (!t) return nullptr;
        t->ptr.inner = inner;
        t->ptr.const_ = r.is_const;
        t->ptr.volatile_ = r.is_volatile;
        // An optional pointer is written as two nodes: a const pointer to i32 with the optional
        // flag becomes an optional node around *const i32. The non-null mark is left out in that
        // case.
        t->ptr.non_null = r.non_null && !r.optional;
        if (!r.optional) return t;
        TypeRef *opt = new_type(ctx, TYPE_OPTIONAL, pos);
        if (opt) opt->optional.inner = t;
        return opt;
    }
    case RT_STRUCT:
    case RT_ENUM:
    case RT_TAGGED: {
        u32 len = 0;
        const char *name = rtype_entry_name(ctx, r, &len);
        return name ? named_type(ctx, name, len, pos) : nullptr;
    }
    case RT_FN_PTR: {
        TypeRef **params;
        u32 count;
        if (!type_refs_of(ctx, r, pos, &params, &count)) return nullptr;
        if (r.is_event) {
            TypeRef *t = new_type(ctx, TYPE_EVENT_TYPE, pos);
            if (t) {
                t->event_type.params = params;
                t->event_type.param_count = count;
            }
            return t;
        }
        TypeRef *ret = nullptr;
        // A fallible type is written only here, as the result of a function; anywhere else it
        // reaches the default case and gives null. A void result stays a null node, which resolve
        // reads as void again.
        if (r.result && r.result->kind == RT_FALLIBLE) {
            TypeRef *ok = r.result->inner ? type_ref_of(ctx, *r.result->inner, pos) : nullptr;
            TypeRef *err = r.result->err ? type_ref_of(ctx, *r.result->err, pos) : nullptr;
            if (!ok || !err || !(ret = new_type(ctx, TYPE_FALLIBLE, pos))) return nullptr;
            ret->fallible.ok = ok;
            ret->fallible.err = err;
        } else if (r.result && r.result->kind != RT_VOID) {
            if (!(ret = type_ref_of(ctx, *r.result, pos))) return nullptr;
        }
        TypeRef *t = new_type(ctx, TYPE_FNPTR, pos);
        if (t) {
            t->fnptr.params = params;
            t->fnptr.param_count = count;
            t->fnptr.ret = ret;
            t->fnptr.extern_ = r.is_extern;
        }
        return t;
    }
    case RT_SLICE: {
        TypeRef *elem = r.inner ? type_ref_of(ctx, *r.inner, pos) : nullptr;
        TypeRef *t = elem ? new_type(ctx, TYPE_SLICE, pos) : nullptr;
        if (t) {
            t->slice.elem = elem;
            t->slice.const_ = r.is_const;
        }
        return t;
    }
    case RT_ARRAY: {
        TypeRef *elem = r.inner ? type_ref_of(ctx, *r.inner, pos) : nullptr;
        AstExpr *size = elem ? vesk_arena_new<AstExpr>(ctx->arena) : nullptr;
        TypeRef *t = size ? new_type(ctx, TYPE_ARRAY, pos) : nullptr;
        // Each allocation is tried only when the one before it succeeded, so this one test covers
        // the element, the size and the array node.
        if (!t) return nullptr;
        size->kind = EXPR_INT;
        size->pos = pos;
        size->int_lit.value = i64(r.count);
        t->array.elem = elem;
        t->array.size = size;
        return t;
    }
    case RT_OPTIONAL: {
        TypeRef *inner = r.inner ? type_ref_of(ctx, *r.inner, pos) : nullptr;
        TypeRef *t = inner ? new_type(ctx, TYPE_OPTIONAL, pos) : nullptr;
        if (t) t->optional.inner = inner;
        return t;
    }
    case RT_VEC: {
        const char *name = vec_name(r.lane_kind);
        return named_type(ctx, name, u32(std::strlen(name)), pos);
    }
    // The name resolves back to RT_TYPE only where ctx->unit is set.
    case RT_TYPE: return named_type(ctx, "type", 4, pos);
    default: return nullptr;
    }
}

TypeRef *array_lit_type_ref(TcContext *ctx, AstExpr *lit) {
    // A literal without elements gives no element type to write, so it has no type node. Null here
    // is not an error, and nothing is reported.
    if (!lit || lit->kind != EXPR_ARRAY_LIT || !lit->array_lit.elems || !lit->array_lit.elem_count) return nullptr;
    RType e = lit_elem_type(ctx, lit, nullptr);
    if (e.kind == RT_VOID || e.kind == RT_ERROR) return nullptr;
    const RType *copy = rtype_copy(ctx, e);
    if (!copy) return nullptr;
    RType a = rtype_of(RT_ARRAY);
    a.count = lit->array_lit.elem_count;
    a.inner = copy;
    return type_ref_of(ctx, a, lit->pos);
}

RType type_byte_view(TcContext *ctx) {
    const RType *elem = rtype_copy(ctx, rtype_of(RT_U8));
    if (!elem) return rtype_poison();
    RType r = rtype_of(RT_SLICE);
    r.inner = elem;
    r.is_const = 1;
    return r;
}

// Uses the name under which this module's table holds the component. Null when the table doesn't
// hold it.
TypeRef *instance_type_ref(TcContext *ctx, AstComponent *comp, SrcPos pos) {
    u32 len = 0;
    const char *name = component_table_name(ctx, comp, &len);
    return name ? named_type(ctx, name, len, pos) : nullptr;
}

// Knows only the struct's own name; find_struct_aliased also follows aliases. The result is the
// canonical index or -1.
i32 find_struct(const TcContext *ctx, const char *name, u32 len) {
    return canon_at(ctx->structs, type_hit(ctx, name, len, 1u << TN_STRUCT), TN_STRUCT);
}

namespace {

// Aliases are gone through only where no enum of the name decides the matter.
const AstAlias *enum_alias_step(const void *user, const char *name, u32 len) {
    const TcContext *ctx = static_cast<const TcContext *>(user);
    // One lookup serves both kinds. When the name is an enum the null answer ends the chain there,
    // even if an alias has the same name.
    TypeNameHit hit = type_hit(ctx, name, len, 1u << TN_ENUM | 1u << TN_ALIAS);
    if (type_name_at(hit, TN_ENUM) >= 0) return nullptr;
    i32 at = type_name_at(hit, TN_ALIAS);
    return at >= 0 ? ctx->aliases[at] : nullptr;
}


}  // namespace

i32 find_enum_at(const TcContext *ctx, const char *name, u32 len) {
    TypeNameHit hit = type_hit(ctx, name, len, 1u << TN_ENUM | 1u << TN_ALIAS);
    i32 at = canon_at(ctx->enums, hit, TN_ENUM);
    if (at >= 0) return at;
    // Not an enum, so the chain's first step is an alias of the name: most names have none.
    if (type_name_at(hit, TN_ALIAS) < 0) return -1;
    // The chain needs a node to start from, and one on the stack will do: it could be the chain's
    // end only after zero steps, and that case is turned away below.
    TypeRef start{};
    start.kind = TYPE_NAMED;
    start.named.name = name;
    start.named.name_len = len;
    AliasChain chain = vesk_alias_chain(&start, enum_alias_step, ctx);
    if (!chain.steps || !chain.end || chain.end->kind != TYPE_NAMED) return -1;
    // The chain may end at a name that is no enum; the lookup then gives -1, the same answer as
    // for an unknown name.
    return enum_named(ctx, chain.end->named.name, chain.end->named.name_len);
}

i32 find_tagged(const TcContext *ctx, const char *name, u32 len) {
    return canon_at(ctx->taggeds, type_hit(ctx, name, len, 1u << TN_TAGGED), TN_TAGGED);
}

// Gives the plain position in ctx->components: component entries have no canonical index to
// follow, unlike structs, enums and tagged unions.
i32 find_component(const TcContext *ctx, const char *name, u32 len) {
    return type_name_at(type_hit(ctx, name, len, 1u << TN_COMPONENT), TN_COMPONENT);
}

namespace {

const AstAlias *plain_alias_step(const void *user, const char *name, u32 len) {
    return find_alias(static_cast<const TcContext *>(user), name, len);
}

// The name the module's aliases lead to from this one; false when the walk ends on no name.
bool aliased_name(const TcContext *ctx, const char *name, u32 len, const char **out, u32 *out_len) {
    TypeRef start{};
    start.kind = TYPE_NAMED;
    start.named.name = name;
    start.named.name_len = len;
    AliasChain chain = vesk_alias_chain(&start, plain_alias_step, ctx);
    // The outputs are written only on success. An alias of a pointer, an array or another unnamed
    // type ends on a node without a name and gives false.
    if (!chain.steps || !chain.end || chain.end->kind != TYPE_NAMED) return false;
    *out = chain.end->named.name;
    *out_len = chain.end->named.name_len;
    return true;
}

}  // namespace

i32 find_struct_aliased(const TcContext *ctx, const char *name, u32 len) {
    i32 at = find_struct(ctx, name, len);
    const char *end;
    u32 end_len;
    // The name's own struct comes first and the aliases are walked only when there is none. The
    // condition's order also keeps end from being read unset.
    if (at >= 0 || !aliased_name(ctx, name, len, &end, &end_len)) return at;
    return find_struct(ctx, end, end_len);
}

i32 find_tagged_aliased(const TcContext *ctx, const char *name, u32 len) {
    i32 at = find_tagged(ctx, name, len);
    const char *end;
    u32 end_len;
    if (at >= 0 || !aliased_name(ctx, name, len, &end, &end_len)) return at;
    return find_tagged(ctx, end, end_len);
}

AstAlias *find_alias(const TcContext *ctx, const char *name, u32 len) {
    i32 at = type_name_at(type_hit(ctx, name, len, 1u << TN_ALIAS), TN_ALIAS);
    return at >= 0 ? ctx->aliases[at] : nullptr;
}

AstConst *find_const(const TcContext *ctx, const char *name, u32 len) {
    i32 at = name_index_find(&ctx->const_names, name, len);
    return at >= 0 ? ctx->consts[at] : nullptr;
}

TcGlobalEntry *find_global(const TcContext *ctx, const char *name, u32 len) {
    i32 at = name_index_find(&ctx->global_names, name, len);
    // Points into ctx->globals and is not a copy: a change through it reaches the table, although
    // the context is passed as const.
    return at >= 0 ? &ctx->globals[at] : nullptr;
}

AstImport *find_import_alias(const TcContext *ctx, const char *name, u32 len) {
    // Most names are no import's: the import list is looked at before the scope.
    AstImport *found = nullptr;
    // Only a plain import with a local name counts, and the first match is taken. A local or a
    // global of the same name hides the import, so callers must not take null to mean that no such
    // import exists.
    for (AstImport *imp = ctx->module->imports; imp && !found; imp = imp->next)
        if (!imp->style && imp->local && same_text(imp->local, imp->local_len, name, len)) found = imp;
    if (!found || find_local(const_cast<TcContext *>(ctx), name, len) || find_global(ctx, name, len)) return nullptr;
    return found;
}

bool vesk_vec_type_by_name(const char *name, u32 len, u32 *out_lane_kind, u32 *out_lanes) {
    // Every vector name is five bytes, "u" or "i" first: most names are turned away at once.
    if (len != 5 || (name[0] != 'u' && name[0] != 'i')) return false;
    for (const VecType &v : kVecTypes) {
        if (std::memcmp(name, v.name, 5) != 0) continue;
        // Either output may be null for a caller that only asks whether the name is a vector's.
        if (out_lane_kind) *out_lane_kind = v.lane_kind;
        if (out_lanes) *out_lanes = v.lanes;
        return true;
    }
    return false;
}

const char *shown_type_name(TcContext *ctx, const char *name, u32 len, const char *decl_path, const char *declared,
                            u32 declared_len) {
    // "__ct_Row" is shown as "Row". At least six bytes are asked for, so the bare prefix is not
    // shown as an empty name.
    if (len >= 6 && std::memcmp(name, "__ct_", 5) == 0) return tc_fmt(ctx, "%.*s", int(len - 5), name + 5);
    // A name with a '~' is hidden from the source, so the declaration's file and own name are
    // shown instead: Vec declared in lib/math.vesk reads math.Vec. Without a path the name is
    // shown as it is.
    if (std::memchr(name, '~', len) && decl_path) {
        const char *base = decl_path;
        for (const char *p = decl_path; *p; p++)
            if (*p == '/' || *p == '\\') base = p + 1;
        u32 n = u32(std::strlen(base));
        if (n >= 5 && std::memcmp(base + n - 5, ".vesk", 5) == 0) n -= 5;
        return tc_fmt(ctx, "%.*s.%.*s", int(n), base, int(declared_len), declared);
    }
    return tc_fmt(ctx, "%.*s", int(len), name);
}

const char *fn_type_name(TcContext *ctx, const RType *params, u32 count, const RType *result, bool is_extern) {
    // Built piece by piece, since the number of parameters is open: "extern fn(i32, *u8) -> bool".
    // A refusal by the arena is remembered in the text, so one test at the end is enough, and the
    // constant fallback keeps the result from being null.
    TcText t{ctx->arena, nullptr, 0, 0, false};
    tc_text_puts(&t, is_extern ? "extern fn(" : "fn(");
    for (u32 i = 0; params && i < count; i++) {
        if (i) tc_text_puts(&t, ", ");
        const char *p = rtype_name(ctx, params[i]);
        tc_text_puts(&t, p ? p : "?");
    }
    tc_text_puts(&t, ")");
    if (result && result->kind != RT_VOID) {
        tc_text_puts(&t, " -> ");
        const char *r = rtype_name(ctx, *result);
        tc_text_puts(&t, r ? r : "?");
    }
    const char *text = tc_text_done(&t);
    return text ? text : "fn(...)";
}

// Each text built in the arena has a constant fallback, so the inner calls can go straight into a
// %s without a null test. The result is for messages only: two different types may get the same
// text.
const char *rtype_name(TcContext *ctx, const RType &r) {
    switch (r.kind) {
    case RT_VOID: case RT_BOOL: case RT_I8: case RT_I16: case RT_I32: case RT_I64: case RT_U8: case RT_U16:
    case RT_U32: case RT_U64: case RT_F32: case RT_F64: case RT_STRING: case RT_COLOR: case RT_TYPE:
        return rtype_kind_name(r.kind);
    case RT_PTR: {
        if (!r.inner) {
            if (!r.component) return r.optional ? "?*component" : "*component";
            u32 len = 0;
            const char *name = component_table_name(ctx, r.component, &len);
            const char *text = name ? tc_fmt(ctx, "%s%.*s", r.optional ? "?" : "", int(len), name)
                                    : tc_fmt(ctx, "%s*?", r.optional ? "?" : "");
            return text ? text : "*component";
        }
        const char *text = tc_fmt(ctx, "%s%s%s%s%s", r.optional ? "?" : "", r.non_null ? "*!" : "*",
                                  r.is_const ? "const " : "", r.is_volatile ? "volatile " : "",
                                  rtype_name(ctx, *r.inner));
        return text ? text : "*T";
    }
    case RT_STRUCT:
    case RT_ENUM:
    case RT_TAGGED: {
        const char *text = nullptr;
        if (r.kind == RT_STRUCT && r.index < ctx->struct_count) {
            const TcStructEntry &e = ctx->structs[r.index];
            // A union's declaration is not an AstStruct, so it is passed as null and the entry's
            // own name is shown.
            text = shown_entry(ctx, e, e.is_union ? nullptr : static_cast<const AstStruct *>(e.decl));
        } else if (r.kind == RT_ENUM && r.index < ctx->enum_count) {
            text = shown_entry(ctx, ctx->enums[r.index], ctx->enums[r.index].decl);
        } else if (r.kind == RT_TAGGED && r.index < ctx->tagged_count) {
            text = shown_entry(ctx, ctx->taggeds[r.index], ctx->taggeds[r.index].decl);
        } else {
            return r.kind == RT_STRUCT ? "<struct>" : r.kind == RT_ENUM ? "<enum>" : "<tagged>";
        }
        return text ? text : "?";
    }
    case RT_FN_PTR: {
        const char *text = fn_type_name(ctx, r.inner, r.param_count, r.is_event ? nullptr : r.result, r.is_extern);
        if (!r.is_event) return text;
        // Swaps the first two letters: "fn(i32)" becomes "event(i32)". The result was passed as
        // null above, so no arrow follows. The fallback "fn(...)" turns into "event(...)" in the
        // same way.
        const char *ev = std::strncmp(text, "fn", 2) == 0 ? tc_fmt(ctx, "event%s", text + 2) : nullptr;
        return ev ? ev : "event(...)";
    }
    case RT_SLICE: {
        if (!r.inner) return "[]T";
        const char *text = tc_fmt(ctx, "[]%s%s", r.is_const ? "const " : "", rtype_name(ctx, *r.inner));
        return text ? text : "[]T";
    }
    case RT_ARRAY: {
        // An array without an element type is a literal whose elements have not been given one,
        // shown as "a literal of 3 elements".
        const char *text = r.inner ? tc_fmt(ctx, "[%u]%s", r.count, rtype_name(ctx, *r.inner))
                                   : tc_fmt(ctx, "a literal of %u element%s", r.count, r.count == 1 ? "" : "s");
        return text ? text : "an array literal";
    }
    case RT_OPTIONAL: {
        if (!r.inner) return "?T";
        const char *text = tc_fmt(ctx, "?%s", rtype_name(ctx, *r.inner));
        return text ? text : "?T";
    }
    case RT_FALLIBLE: {
        if (!r.inner || !r.err) return "T or E";
        const char *text = tc_fmt(ctx, "%s or %s", rtype_name(ctx, *r.inner), rtype_name(ctx, *r.err));
        return text ? text : "T or E";
    }
    case RT_ERROR: return "<error>";
    case RT_VEC: return vec_name(r.lane_kind);
    default: return "?";
    }
}

void check_component_held(TcContext *ctx, TypeRef *container, TypeRef *elem) {
    // Without components nothing is one: the alias walk below would find none.
    if (!ctx->component_count) return;
    TypeRef *e = elem;
    // The bound also ends a walk through aliases that form a cycle; it stops silently here, and
    // resolve_alias reports the cycle.
    for (u32 step = 0; e && step < kAliasChainLimit; step++) {
        // A pointer doesn't make holding a component allowed, since *C means C: the walk looks
        // through it.
        if (e->kind == TYPE_PTR) {
            e = e->ptr.inner;
            continue;
        }
        // Another container ends the walk. Its own elements are checked when resolve reaches that
        // node, so [2][3]C is reported at the inner array.
        if (e->kind != TYPE_NAMED) return;
        if (find_component(ctx, e->named.name, e->named.name_len) >= 0) {
            if (bad_type_due(ctx, container->pos)) report_held(ctx, container->pos, e->named.name, e->named.name_len);
            return;
        }
        AstAlias *a = find_alias(ctx, e->named.name, e->named.name_len);
        if (!a) return;
        e = a->type;
    }
}

void tc_report_any(TcContext *ctx, TypeRef *type) {
    if (!bad_type_due(ctx, type->pos)) return;
    tc_error(ctx, type->pos,
             "'any' is not a type: vesk has no dynamic values; give the value its type, or declare a tagged union "
             "for values of several kinds");
}

void tc_report_unknown_type(TcContext *ctx, TypeRef *t) {
    const char *n = t->named.name;
    u32 len = t->named.name_len;
    // No source text names a hidden copy: the module it came from could not have reported it.
    if (ctx->in_stub && std::memchr(n, '~', len)) {
        // In "m~Vec" the text after the '~' is Vec, and its length is 5 - 2 = 3. This report comes
        // before bad_type_due, which inside a stub would only count an error for a position in
        // another module.
        const char *base = static_cast<const char *>(std::memchr(n, '~', len)) + 1;
        tc_errorf(ctx, t->pos, "the type '%s' of an imported declaration has no copy in this module",
                  shown_type_name(ctx, n, len, vesk_arena_pos_path(ctx->arena, t->pos), base, u32(n + len - base)));
        return;
    }
    if (!bad_type_due(ctx, t->pos)) return;
    const char *dot = static_cast<const char *>(std::memchr(n, '.', len));
    // "math.Vec" splits into math (4 bytes) and Vec (8 - 4 - 1 = 3). Without a dot the whole name
    // is tried as an import's local name.
    u32 first = dot ? u32(dot - n) : len;
    AstImport *imp = find_import_alias(ctx, n, first);
    if (imp && import_unresolved(imp)) {
        // The module registry reported the missing module; this only fails the check.
        if (import_use_fails(imp)) tc_count_error(ctx);
        return;
    }
    if (dot && imp && private_type_of(imp->module, dot + 1, len - first - 1)) {
        tc_errorf(ctx, t->pos, "'%.*s' is not pub in module '%.*s': another module can use only its pub declarations",
                  int(len - first - 1), dot + 1, int(first), n);
        return;
    }
    if (!dot) {
        // The causes go from the most telling to the plain "unknown type", and the first that fits
        // ends the search. Here an undotted name was listed in an import's symbols but is private
        // there.
        for (const AstImport *i = ctx->module->imports; i; i = i->next) {
            for (u32 k = 0; i->symbols && k < i->symbol_count; k++) {
                if (!same_text(i->symbols[k].name, i->symbols[k].name_len, n, len) ||
                    !private_type_of(i->module, n, len))
                    continue;
                tc_errorf(ctx, t->pos,
                          "'%.*s' is not pub in \"%.*s\": another module can import only its pub declarations",
                          int(len), n, int(i->path_len), i->path);
                return;
            }
        }
    }
    bool component = find_component(ctx, n, len) >= 0;
    // The module's own list is searched after the table, so a component the table doesn't hold
    // still gets the message about components.
    for (const AstComponent *c = ctx->module->components; c && !component; c = c->next)
        component = same_text(c->name, c->name_len, n, len);
    if (component) {
        report_held(ctx, t->pos, n, len);
        return;
    }
    tc_errorf(ctx, t->pos, "unknown type '%.*s'", int(len), n);
}

bool private_type_of(const AstModule *module, const char *name, u32 len) {
    if (!module) return false;
    DeclRef r = vesk_module_lookup(module, name, len);
    switch (r.kind) {
    case DECL_STRUCT: {
        const AstStruct *s = static_cast<const AstStruct *>(r.decl);
        // A stub is a copy injected from elsewhere and not the module's own declaration, so it
        // doesn't count as private there. The caller then goes on to its other explanations.
        return !s->pub && !struct_is_stub(s);
    }
    case DECL_ENUM: {
        const AstEnum *e = static_cast<const AstEnum *>(r.decl);
        return !e->pub && !enum_is_stub(e);
    }
    case DECL_TAGGED: {
        const AstTagged *t = static_cast<const AstTagged *>(r.decl);
        return !t->pub && !tagged_is_stub(t);
    }
    case DECL_UNION: return !static_cast<const AstUnion *>(r.decl)->pub;
    case DECL_COMPONENT: {
        const AstComponent *c = static_cast<const AstComponent *>(r.decl);
        return !c->pub && !component_is_stub(c);
    }
    case DECL_ALIAS: {
        const AstAlias *a = static_cast<const AstAlias *>(r.decl);
        return !a->pub && !alias_is_stub(a);
    }
    // What is found but is no type, and a name the module doesn't have, both give false: the
    // caller may not read false as public.
    default: return false;
    }
}
