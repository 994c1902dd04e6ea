// The type rows of a module: structs, unions, tagged unions and enums of the module and of
// the modules it imports, laid out and settled before any function is lowered.
#include "lower/tables.h"

#include <cstring>

#include "check/names.h"
#include "lower/kinds.h"
#include "lower/layout.h"
#include "lower/lookup.h"
#include "lower/operators.h"

namespace {

// Builds the module's type tables in a fixed order. lwr_build_type_rows counts the rows of the
// module and of its named imports, allocates each table once, and appends rows scope by scope. It
// then links rows that share a declaration, fills in field facts, computes layouts and settles the
// managed flags. The steps communicate through the tables and counts in ctx and refer to rows by
// index, so a row must keep its place once added. lwr_fill_op_slots is a separate step that needs
// finished struct rows and a TAC function list in the same order as the module's functions.
struct Scope {
    const AstModule *module;
    const char *prefix;  // import name, null for the module itself
    u32 prefix_len;
};

// "prefix.name" in the arena, or the name itself without a prefix.
const char *scoped_name(Arena *a, const Scope &s, const char *name, u32 len, u32 *out_len) {
    // Without a prefix the row shares the AST's own text, so that text has to live as long as the
    // row.
    if (!s.prefix) {
        *out_len = len;
        return name;
    }
    // Prefix "m" and name "Name" give 1 + 1 + 4 = 6 bytes. No terminating zero is added, so a row
    // name must be read together with its length.
    u32 n = s.prefix_len + 1 + len;
    char *p = static_cast<char *>(vesk_arena_alloc(a, n, 1));
    // On failure out_len stays unwritten; add_scope_rows sees the null name and gives up.
    if (!p) return nullptr;
    std::memcpy(p, s.prefix, s.prefix_len);
    p[s.prefix_len] = '.';
    std::memcpy(p + s.prefix_len + 1, name, len);
    *out_len = n;
    return p;
}

// The rows each table receives from one scope: its structs and unions, tagged unions, enums.
struct RowCounts {
    // 64-bit sums, so that lwr_build_type_rows can compare them with the 32-bit limit before
    // narrowing.
    u64 structs, taggeds, enums;
};

// Adds to the totals instead of setting them, so one RowCounts collects several scopes. It must
// walk the same lists as add_scope_rows, which appends without checking for room.
void count_scope_rows(const AstModule *m, RowCounts *n) {
    for (const AstStruct *st = m->structs; st; st = st->next) n->structs++;
    for (const AstUnion *u = m->unions; u; u = u->next) n->structs++;
    for (const AstTagged *t = m->taggeds; t; t = t->next) n->taggeds++;
    for (const AstEnum *e = m->enums; e; e = e->next) n->enums++;
}

// Rows of one scope appended to the context's tables, which hold room for every scope's.
bool add_scope_rows(LowerCtx *ctx, const Scope &s) {
    Arena *a = ctx->tac->arena;
    // Prepares the next free struct row for a struct or a union, or returns null when an
    // allocation fails. What differs between the two is filled in by the caller.
    auto new_struct = [&](const char *name, u32 len, u32 fields) -> StructLayout * {
        StructLayout *r = &ctx->structs[ctx->struct_count];
        // Clears the members that one kind of row leaves alone: a union row keeps field_types
        // null, and a struct row keeps union_decl null.
        std::memset(r, 0, sizeof *r);
        r->name = scoped_name(a, s, name, len, &r->name_len);
        r->field_count = fields;
        // A type without fields still requests one entry per array, so no request has size zero.
        u32 n = fields ? fields : 1;
        r->field_names = vesk_arena_new_array<const char *>(a, n);
        r->field_name_lens = vesk_arena_new_array<u32>(a, n);
        r->field_rtypes = vesk_arena_new_array<u32>(a, n);
        r->field_elem_rtypes = vesk_arena_new_array<u32>(a, n);
        r->field_array_elem = vesk_arena_new_array<u32>(a, n);
        r->field_struct_idx = vesk_arena_new_array<i32>(a, n);
        r->field_offsets = vesk_arena_new_array<u64>(a, n);
        r->field_array_counts = vesk_arena_new_array<u32>(a, n);
        if (!r->name || !r->field_names || !r->field_name_lens || !r->field_rtypes || !r->field_elem_rtypes || !r->field_array_elem ||
            !r->field_struct_idx || !r->field_offsets || !r->field_array_counts)
            return nullptr;
        // Row 0 is a real row, so "no struct" has to be written as -1; the loop covers the spare
        // entry of an empty type as well.
        for (u32 f = 0; f < n; f++) r->field_struct_idx[f] = -1;
        // lwr_settle_managed takes a drop_hook of 0 or more as present, so a hook left at zero
        // would mark the struct managed.
        r->drop_hook = r->copy_hook = -1;
        r->alias = -1;
        // Counted last: a row whose allocations failed stays outside the table.
        ctx->struct_count++;
        return r;
    };
    for (const AstStruct *st = s.module->structs; st; st = st->next) {
        // A null field list counts as zero fields, which keeps the loop below from reading through
        // it.
        StructLayout *r = new_struct(st->name, st->name_len, st->fields ? st->field_count : 0);
        if (!r) return false;
        r->field_enum_idx = vesk_arena_new_array<i32>(a, r->field_count + 1);
        r->field_tagged_idx = vesk_arena_new_array<i32>(a, r->field_count + 1);
        r->field_types = vesk_arena_new_array<TypeRef *>(a, r->field_count + 1);
        if (!r->field_enum_idx || !r->field_tagged_idx || !r->field_types) return false;
        for (u32 f = 0; f < r->field_count; f++) {
            r->field_names[f] = st->fields[f].name;
            r->field_name_lens[f] = st->fields[f].name_len;
            r->field_types[f] = st->fields[f].type;
            r->field_enum_idx[f] = r->field_tagged_idx[f] = -1;
        }
        r->packed = st->packed;
        r->decl_align = st->align;
        // The declaration's address is the identity by which set_aliases recognises one type under
        // several names.
        r->decl = st;
        r->swizzles = st->swizzles;
        r->swizzle_count = st->swizzles ? st->swizzle_count : 0;
    }
    // Unions share the struct table and follow the structs of their scope. A non-null union_decl
    // is the mark by which later steps tell them apart.
    for (const AstUnion *u = s.module->unions; u; u = u->next) {
        StructLayout *r = new_struct(u->name, u->name_len, u->fields ? u->field_count : 0);
        if (!r) return false;
        for (u32 f = 0; f < r->field_count; f++) {
            r->field_names[f] = u->fields[f].name;
            r->field_name_lens[f] = u->fields[f].name_len;
        }
        r->union_decl = u;
        r->decl = u;
    }
    for (const AstTagged *t = s.module->taggeds; t; t = t->next) {
        TaggedLayout *r = &ctx->taggeds[ctx->tagged_count++];
        std::memset(r, 0, sizeof *r);
        r->name = scoped_name(a, s, t->name, t->name_len, &r->name_len);
        if (!r->name) return false;
        // The variants stay in the AST's array; the row just points at it.
        r->variants = t->variants;
        r->variant_count = t->variants ? t->variant_count : 0;
        r->decl = t;
        r->alias = -1;
    }
    for (const AstEnum *e = s.module->enums; e; e = e->next) {
        EnumEntry *r = &ctx->enums[ctx->enum_count++];
        std::memset(r, 0, sizeof *r);
        r->name = scoped_name(a, s, e->name, e->name_len, &r->name_len);
        if (!r->name) return false;
        r->variants = e->variants;
        r->variant_count = e->variants ? e->variant_count : 0;
        r->backing = lwr_enum_backing_rtype(e->backing);
        r->decl = e;
        r->alias = -1;
    }
    return true;
}

// Rows of one declaration (a type seen under several names through imports) point at the
// row with the fewest dots, the first of those on a tie. One map from declaration to its best
// row keeps this linear; the plain scan below serves when the arena refuses the map.
template <typename Row>
void set_aliases(Arena *arena, Row *rows, u32 count) {
    PtrMap best_of{};
    bool mapped = true;
    // For one declaration seen as "a.T", "T" and "b.T" in rows 0 to 2, the best row starts at 0,
    // moves to 1 for having fewer dots, and stays there. The aliases become 1, -1 and 1. A row
    // with no declaration ends the mapping and sends the whole table to the scan.
    for (u32 j = 0; j < count && mapped; j++) {
        u32 b;
        if (!rows[j].decl) {
            mapped = false;
        } else if (!ptr_map_get(&best_of, rows[j].decl, &b)) {
            mapped = ptr_map_put(&best_of, arena, rows[j].decl, j);
        } else if (lwr_name_dots(rows[j].name, rows[j].name_len) < lwr_name_dots(rows[b].name, rows[b].name_len)) {
            mapped = ptr_map_put(&best_of, arena, rows[j].decl, j);
        }
    }
    if (mapped) {
        for (u32 i = 0; i < count; i++) {
            u32 b = i;
            ptr_map_get(&best_of, rows[i].decl, &b);
            // An alias of -1 marks the row that stands for the declaration itself.
            rows[i].alias = b == i ? -1 : i32(b);
        }
        return;
    }
    for (u32 i = 0; i < count; i++) {
        u32 best = i, dots = lwr_name_dots(rows[i].name, rows[i].name_len);
        for (u32 j = 0; j < count; j++) {
            if (rows[j].decl != rows[i].decl) continue;
            u32 d = lwr_name_dots(rows[j].name, rows[j].name_len);
            // On equal dots the lower index wins, which gives the same choice as the map's strict
            // comparison in ascending order.
            if (d < dots || (d == dots && j < best)) {
                best = j;
                dots = d;
            }
        }
        rows[i].alias = best == i ? -1 : i32(best);
    }
}

// A named type as seen from a row: in an imported row, the import's own names come first.
i32 find_struct_from(LowerCtx *ctx, const StructLayout &row, const char *name, u32 len) {
    // Walks back to the last dot of the row's name. For a field of type "Inner" in row "m.Outer",
    // "m.Inner" is tried first and plain "Inner" after it.
    for (u32 i = row.name_len; i-- > 0;)
        if (row.name[i] == '.') {
            char buf[512];
            // A joined name that does not fit the buffer skips the scoped lookup and goes on to
            // the plain one.
            if (i + 1 + len <= sizeof buf) {
                std::memcpy(buf, row.name, i + 1);
                std::memcpy(buf + i + 1, name, len);
                i32 r = lwr_find_struct(ctx, buf, i + 1 + len);
                if (r >= 0) return r;
            }
            break;
        }
    return lwr_find_struct(ctx, name, len);
}

// Field facts from the AST type: rtype, element and pointee rtypes, array counts, indexes.
void fill_field(LowerCtx *ctx, StructLayout &row, u32 f) {
    // Aliases are resolved first, so the kind tests below see the type behind the name.
    const TypeRef *t = lwr_resolve_alias(ctx, row.field_types[f]);
    row.field_rtypes[f] = lwr_resolve_rtype(ctx, t);
    if (!t) return;
    if (t->kind == TYPE_PTR) row.field_elem_rtypes[f] = lwr_resolve_rtype(ctx, t->ptr.inner);
    if (t->kind == TYPE_SLICE) row.field_elem_rtypes[f] = lwr_resolve_rtype(ctx, t->slice.elem);
    // The type whose row is looked up: the field's own type, or for nested arrays the innermost
    // element. Pointers and slices are not followed, so their struct index stays -1 and the
    // indexes describe values held inline.
    const TypeRef *named = t;
    if (t->kind == TYPE_ARRAY) {
        VKind k;
        lwr_vkind_of_type(&k, ctx, t);
        // A count that is not positive is stored as 0.
        row.field_array_counts[f] = k.elem_count > 0 ? u32(k.elem_count) : 0;
        row.field_array_elem[f] = k.elem_kind;
        while (named && named->kind == TYPE_ARRAY) named = lwr_resolve_alias(ctx, named->array.elem);
    }
    if (named && named->kind == TYPE_NAMED) {
        u32 r = lwr_resolve_rtype(ctx, named);
        if (r == RT_STRUCT || r == RT_TAGGED || r == RT_VEC) row.field_struct_idx[f] = find_struct_from(ctx, row, named->named.name, named->named.name_len);
        if (row.field_enum_idx) row.field_enum_idx[f] = lwr_find_enum(ctx, named->named.name, named->named.name_len);
    }
}

}  // namespace

// Repeats until a pass changes nothing, because a row may hold a row further down. If row 0 holds
// row 1 and row 1 has a drop hook, the first pass marks row 1, the second row 0, and the third
// finds no change. Flags are set and not cleared here, so each changing pass uses up at least one
// row, and the limit leaves room for them all.
void lwr_settle_managed(LowerCtx *ctx) {
    for (u32 pass = 0; pass < ctx->struct_count + ctx->tagged_count + 2; pass++) {
        bool changed = false;
        for (u32 i = 0; i < ctx->struct_count; i++) {
            StructLayout &s = ctx->structs[i];
            // Union rows are passed over, so this step does not mark them whatever their members
            // hold.
            if (s.managed || s.union_decl) continue;
            bool m = s.drop_hook >= 0;
            for (u32 f = 0; !m && f < s.field_count; f++) {
                VKind k;
                lwr_struct_field_vkind(&k, ctx, i32(i), f);
                m = lwr_vkind_managed(ctx, &k);
            }
            if (m) s.managed = changed = true;
        }
        for (u32 i = 0; i < ctx->tagged_count; i++) {
            TaggedLayout &t = ctx->taggeds[i];
            if (t.managed) continue;
            bool m = false;
            // One managed field in any variant is enough to mark the whole tagged row.
            for (u32 v = 0; !m && v < t.variant_count; v++)
                for (u32 f = 0; !m && f < t.variants[v].field_count; f++) {
                    VKind k;
                    lwr_tagged_field_vkind(&k, ctx, i32(i), v, f);
                    m = lwr_vkind_managed(ctx, &k);
                }
            if (m) t.managed = changed = true;
        }
        if (!changed) return;
    }
}


// Whether an import brings its module's rows in under its local name.
bool import_adds_rows(const LowerCtx *ctx, const AstImport *im) {
    // Counting and appending both ask this question, which keeps the allocated room equal to the
    // rows written. A self-import would repeat the module's own rows, and an import without a
    // local name has no prefix to give.
    return im->module && im->module != ctx->ast && im->local;
}

bool lwr_build_type_rows(LowerCtx *ctx) {
    ctx->struct_count = ctx->tagged_count = ctx->enum_count = 0;
    // The old name indexes describe rows that are about to be replaced.
    ctx->struct_names = ctx->enum_names = ctx->tagged_names = RowNameIndex{};
    // Each table is cut once at its final size: tables grown by doubling leave every smaller
    // copy behind in the arena, as much again as the table for a module of many types.
    RowCounts n{};
    count_scope_rows(ctx->ast, &n);
    for (const AstImport *im = ctx->ast->imports; im; im = im->next)
        if (import_adds_rows(ctx, im)) count_scope_rows(im->module, &n);
    if (n.structs > 0xFFFFFFFFu || n.taggeds > 0xFFFFFFFFu || n.enums > 0xFFFFFFFFu) return false;
    Arena *a = ctx->tac->arena;
    // An empty table still gets one row, so the null test below concerns the allocation and not
    // the count.
    ctx->structs = vesk_arena_new_array<StructLayout>(a, u32(n.structs ? n.structs : 1));
    ctx->taggeds = vesk_arena_new_array<TaggedLayout>(a, u32(n.taggeds ? n.taggeds : 1));
    ctx->enums = vesk_arena_new_array<EnumEntry>(a, u32(n.enums ? n.enums : 1));
    if (!ctx->structs || !ctx->taggeds || !ctx->enums) return false;
    Scope own{ctx->ast, nullptr, 0};
    if (!add_scope_rows(ctx, own)) return false;
    for (const AstImport *im = ctx->ast->imports; im; im = im->next) {
        if (!import_adds_rows(ctx, im)) continue;
        Scope s{im->module, im->local, im->local_len};
        if (!add_scope_rows(ctx, s)) return false;
    }
    // Aliases wait until all scopes are in, since the best name of a type may come from a later
    // one.
    set_aliases(ctx->tac->arena, ctx->structs, ctx->struct_count);
    set_aliases(ctx->tac->arena, ctx->taggeds, ctx->tagged_count);
    set_aliases(ctx->tac->arena, ctx->enums, ctx->enum_count);
    for (u32 i = 0; i < ctx->struct_count; i++) {
        StructLayout &s = ctx->structs[i];
        // Union rows get their member rtypes from the declaration and skip both struct layout
        // passes.
        if (s.union_decl) {
            for (u32 f = 0; f < s.field_count; f++) s.field_rtypes[f] = lwr_resolve_rtype(ctx, s.union_decl->fields[f].type);
            continue;
        }
        for (u32 f = 0; f < s.field_count; f++) {
            fill_field(ctx, s, f);
            // Direct string fields are marked here; lwr_settle_managed carries the flag outward to
            // the rows that contain them.
            if (s.field_rtypes[f] == RT_STRING) s.managed = 1;
        }
        lwr_compute_struct_layout(&s);
    }
    // A second pass over the structs, now with the whole table at hand: a struct may hold one
    // whose row comes later, and that row has had its own first layout by now.
    for (u32 i = 0; i < ctx->struct_count; i++)
        if (!ctx->structs[i].union_decl) lwr_compute_struct_layout_with_ctx(&ctx->structs[i], ctx->structs, ctx->struct_count);
    lwr_compute_type_layouts(ctx);
    lwr_settle_managed(ctx);
    // The filling and layout steps return nothing, so an arena failure inside them is caught here.
    return !vesk_arena_out_of_memory(ctx->tac->arena);
}

void lwr_fill_op_slots(LowerCtx *ctx) {
    ctx->ops_state = 0;
    // The position in this list is the slot number, so its order matters. Slot 7 has no name
    // because '!=' has no method of its own.
    static const char *const names[kOpSlotCount] = {"op_add", "op_sub", "op_mul", "op_div", "op_mod", "op_neg",
                                                    "op_eq",  nullptr,  "op_lt",  "op_lte", "op_gt",  "op_gte"};
    // Advances for skipped functions too, since it has to match the function's place in the TAC
    // list.
    i32 index = 0;
    for (const AstFn *f = ctx->ast->functions; f; f = f->next, index++) {
        if (!f->receiver || u32(index) >= ctx->tac->fns_count) continue;
        i32 row = lwr_find_struct(ctx, f->receiver, f->receiver_len);
        if (row < 0) continue;
        for (u32 s = 0; s < kOpSlotCount; s++) {
            if (!names[s] || std::strlen(names[s]) != f->name_len || std::memcmp(names[s], f->name, f->name_len) != 0) continue;
            OpSlot &slot = ctx->structs[row].ops[s];
            // A full slot takes no more overloads, which keeps the write below inside its array.
            if (slot.count == i32(kOpOverloadsMax)) break;
            OpOverload &o = slot.overloads[slot.count++];
            o.fn = index;
            // These values remain for a method with no second parameter, such as a unary "op_neg".
            // Otherwise params[1], the operand after the receiver, decides them.
            o.rtype = RT_VOID;
            o.struct_idx = -1;
            if (f->params && f->param_count >= 2) {
                const TypeRef *t = f->params[1].type;
                o.rtype = lwr_resolve_rtype(ctx, t);
                const TypeRef *rt = lwr_resolve_alias(ctx, t);
                if ((o.rtype == RT_STRUCT || o.rtype == RT_TAGGED || o.rtype == RT_VEC) && rt && rt->kind == TYPE_NAMED)
                    o.struct_idx = lwr_find_struct(ctx, rt->named.name, rt->named.name_len);
            }
            // '!=' is served by "op_eq" through a derived entry.
            if (s == 6 && ctx->structs[row].ops[7].count == 0) {
                // Added once however many "op_eq" overloads there are: two of them leave slot 6
                // with two entries and slot 7 with one. The -2 is no function index.
                OpSlot &ne = ctx->structs[row].ops[7];
                ne.overloads[0] = OpOverload{-2, RT_VOID, -1};
                ne.count = 1;
            }
        }
    }
}
