/*
 * Fills the checker's tables of top-level declarations from the syntax tree, then applies the
 * rules that concern declarations as such. Everything is shared through TcContext, and storage
 * comes from its arena. The order is fixed: tc_alloc_tables counts the lists and sizes the tables,
 * tc_build_tables fills the type tables and resolves struct and union field types, and
 * tc_declaration_rules then adds the function entries and reports broken rules, reading those
 * field types as it goes. tc_field_defaults reads the finished tables last, using their
 * has_defaults marks to find the declarations worth visiting again. A table that could not be
 * allocated stays null, and the builders skip it.
 */
#include "check/decls.h"

#include <cstring>

#include "check/defaults.h"
#include "check/marks.h"
#include "check/relations.h"
#include "check/report.h"
#include "check/resolve.h"
#include "check/shapes.h"

namespace {

bool is_vec_name(const char *name, u32 len) { return vesk_vec_type_by_name(name, len, nullptr, nullptr); }

// Walks `next` to the end, so the cost grows with the list; a null list counts as 0.
template <typename T>
u32 list_count(const T *list) {
    u32 n = 0;
    for (const T *x = list; x; x = x->next) n++;
    return n;
}

// Measures how deeply qualified a name is: "a.b.T" gives 2 and "T" gives 0. set_canon prefers the
// smaller number.
u32 dots(const char *name, u32 len) {
    u32 n = 0;
    for (u32 i = 0; i < len; i++) n += name[i] == '.';
    return n;
}

// The canonical entry of every entry: among the entries of one declaration, the one whose name
// has the fewest dots, the earliest among equals. The module's own declarations each have one
// entry, themselves: only the stubs of imported ones, which several names may bring in, are
// sorted out through a map.
template <typename Entry>
void set_canon(TcContext *ctx, Entry *entries, u32 count) {
    // The first pass makes each entry its own canonical one and counts the stubs. That count sizes
    // the map, and a table without stubs is finished here.
    u32 stubs = 0;
    for (u32 i = 0; i < count; i++) {
        entries[i].canon = i32(i);
        stubs += entries[i].stub;
    }
    if (!stubs) return;
    PtrMap best;
    ptr_map_init(&best, ctx->arena, stubs);
    for (u32 i = 0; i < count; i++) {
        if (!entries[i].stub) continue;
        // `best` maps a declaration to the index of its best entry so far. Suppose entry 0 is
        // "a.b.T" and entry 1 is "b.T", both stubs of one declaration: 0 goes in first, then 1
        // replaces it because 1 dot is fewer than 2, and the last pass gives both canon 1. The
        // strict comparison lets the earlier entry win a tie.
        u32 at;
        if (!ptr_map_get(&best, entries[i].decl, &at)) {
            ptr_map_put(&best, ctx->arena, entries[i].decl, i);
            continue;
        }
        if (dots(entries[i].name, entries[i].name_len) < dots(entries[at].name, entries[at].name_len))
            ptr_map_put(&best, ctx->arena, entries[i].decl, i);
    }
    for (u32 i = 0; i < count; i++) {
        // When the map has no record for the declaration, because a put failed, the entry keeps
        // itself as canonical from the first pass.
        u32 at = i;
        if (entries[i].stub && ptr_map_get(&best, entries[i].decl, &at)) entries[i].canon = i32(at);
    }
}

// Builds a + sep + b in the arena with a closing zero byte, so the text serves both as a C string
// and as a pointer with a length. On failure it returns null and sets *out_len to 0, so a caller
// that stores the length straight into an entry must drop or refill that entry.
const char *joined_name(TcContext *ctx, const char *a, u32 a_len, const char *sep, const char *b, u32 b_len,
                        u32 *out_len) {
    // The sum is made in 64 bits so that two long names cannot wrap it. The limit below keeps both
    // n and n + 1 within u32.
    u64 sep_len = std::strlen(sep), n = u64(a_len) + sep_len + b_len;
    char *text = n < 0xFFFFFFFFu ? static_cast<char *>(vesk_arena_alloc(ctx->arena, n + 1, 1)) : nullptr;
    *out_len = text ? u32(n) : 0;
    if (!text) return nullptr;
    // The length tests keep memcpy from being handed a null pointer for an empty part, which is
    // undefined even for zero bytes.
    if (a_len) std::memcpy(text, a, a_len);
    std::memcpy(text + a_len, sep, sep_len);
    if (b_len) std::memcpy(text + a_len + sep_len, b, b_len);
    text[n] = 0;
    return text;
}

// Only the bare attribute counts: one written with a module prefix is some other attribute, even
// if its last part is "public".
bool field_is_public(const AstField &f) {
    for (u32 i = 0; f.attrs && i < f.attr_count; i++)
        if (!f.attrs[i].module && text_is(f.attrs[i].name, f.attrs[i].name_len, "public")) return true;
    return false;
}

// The builders walk the declarations the attribute pass walks: they note whether any
// attribute is used on them, so that a module without one skips that pass.
void note_attr_uses(TcContext *ctx, const AstAttrUse *uses, u32 count) {
    if (uses && count) ctx->any_attr_uses = 1;
}

void enum_table(TcContext *ctx) {
    // With the table missing, the walk below never looks at the attributes, so the flag is set as
    // if some were used. Otherwise the attribute pass would be skipped on no evidence. The other
    // builders do the same when they have to give up early.
    if (ctx->module->enums && !ctx->enums) ctx->any_attr_uses = 1;
    u32 i = 0;
    if (ctx->enums) each_decl_with(ctx->decls.enums, [](const AstEnum *e) { return e->variants; }, [&](AstEnum *e) {
        TcEnumEntry &en = ctx->enums[i];
        en.name = e->name;
        en.name_len = e->name_len;
        en.stub = enum_is_stub(e);
        // in_stub tells the resolver that the type is written in an imported declaration's stub.
        // It must be cleared straight after, or the next declaration would be resolved under the
        // same mark.
        ctx->in_stub = en.stub;
        // An enum that names no backing type is backed by i64.
        en.backing = e->backing ? resolve_type_ref(ctx, e->backing) : rtype_of(RT_I64);
        ctx->in_stub = 0;
        en.variants = e->variants;
        en.variant_count = e->variants ? e->variant_count : 0;
        for (u32 v = 0; v < en.variant_count; v++) note_attr_uses(ctx, e->variants[v].attrs, e->variants[v].attr_count);
        en.decl = enum_home(e);
        if (is_vec_name(e->name, e->name_len)) tc_error(ctx, e->pos, "a vector type's name: pick another enum name");
        // The count rises with each entry filled, so it covers only complete entries. The index
        // stored with the name is the entry's position in the table, so both must follow the same
        // list order.
        ctx->enum_count = i + 1;
        type_name_index_add(&ctx->type_names, TN_ENUM, e->name, e->name_len, i);
        i++;
    });
    // Has to wait for the whole table, since a later stub may have a shorter name than an earlier
    // one.
    set_canon(ctx, ctx->enums, ctx->enum_count);
}

void tagged_table(TcContext *ctx) {
    if (ctx->module->taggeds && !ctx->taggeds) ctx->any_attr_uses = 1;
    u32 i = 0;
    if (ctx->taggeds) each_decl(ctx->decls.taggeds, [&](AstTagged *t) {
        TcTaggedEntry &en = ctx->taggeds[i];
        en.name = t->name;
        en.name_len = t->name_len;
        en.stub = tagged_is_stub(t);
        en.variants = t->variants;
        en.variant_count = t->variants ? t->variant_count : 0;
        for (u32 v = 0; v < en.variant_count; v++) {
            const AstTaggedVariant &var = t->variants[v];
            note_attr_uses(ctx, var.attrs, var.attr_count);
            for (u32 k = 0; var.fields && k < var.field_count; k++) {
                note_attr_uses(ctx, var.fields[k].attrs, var.fields[k].attr_count);
                // Recorded for the whole tagged union, not per variant: tc_field_defaults uses it
                // to pass over unions without a default and then tests each field itself.
                if (var.fields[k].default_) en.has_defaults = 1;
            }
        }
        en.decl = tagged_home(t);
        if (is_vec_name(t->name, t->name_len)) tc_error(ctx, t->pos, "a vector type's name: pick another union name");
        ctx->tagged_count = i + 1;
        type_name_index_add(&ctx->type_names, TN_TAGGED, t->name, t->name_len, i);
        i++;
    });
    set_canon(ctx, ctx->taggeds, ctx->tagged_count);
}

void component_table(TcContext *ctx) {
    u32 i = 0;
    u32 count = 0;
    for (AstComponent *c = ctx->module->components; c; c = c->next) count++;
    // Sized for one key per component, the most there can be, since entries sharing a home share a
    // key.
    if (ctx->components) ptr_map_init(&ctx->component_homes, ctx->arena, count);
    for (AstComponent *c = ctx->module->components; c && ctx->components; c = c->next, i++) {
        ctx->components[i] = TcComponentEntry{c->name, c->name_len, c};
        ctx->component_count = i + 1;
        type_name_index_add(&ctx->type_names, TN_COMPONENT, c->name, c->name_len, i);
        // The first entry of an instance's identity names it.
        u32 held;
        // A home already in the map is left alone, which keeps the earliest index. If the put
        // fails, the map is incomplete, and component_homes_lost records that a missing key no
        // longer proves the component is absent.
        if (!ptr_map_get(&ctx->component_homes, component_home(c), &held) &&
            !ptr_map_put(&ctx->component_homes, ctx->arena, component_home(c), i))
            ctx->component_homes_lost = 1;
    }
}

// The field names (and @public marks) of a struct or union entry.
bool entry_fields(TcContext *ctx, TcStructEntry &en, AstField *fields, u32 count) {
    // No fields counts as success and leaves the arrays as they were; readers are bounded by
    // field_count, not by the pointers.
    if (!fields || !count) return true;
    en.field_types = vesk_arena_new_array<RType>(ctx->arena, count);
    en.field_names = vesk_arena_new_array<const char *>(ctx->arena, count);
    en.field_name_lens = vesk_arena_new_array<u32>(ctx->arena, count);
    // field_count is set only at the end, so giving up here leaves no count that would send a
    // reader into a missing array. The callers also set it to 0 when this returns false.
    if (!en.field_types || !en.field_names || !en.field_name_lens) {
        ctx->any_attr_uses = 1;
        return false;
    }
    bool any_public = false;
    for (u32 k = 0; k < count; k++) {
        en.field_names[k] = fields[k].name;
        en.field_name_lens[k] = fields[k].name_len;
        note_attr_uses(ctx, fields[k].attrs, fields[k].attr_count);
        any_public = any_public || field_is_public(fields[k]);
        if (fields[k].default_) en.has_defaults = 1;
    }
    // The array is made only when some field is public, so a null public_fields is the common case
    // and readers must allow for it. Failing to allocate it does not fail the entry.
    if (any_public && (en.public_fields = vesk_arena_new_array<u8>(ctx->arena, count)))
        for (u32 k = 0; k < count; k++) en.public_fields[k] = field_is_public(fields[k]);
    en.field_count = count;
    return true;
}

void struct_table(TcContext *ctx) {
    if (!ctx->structs) {
        if (ctx->module->structs) ctx->any_attr_uses = 1;
        return;
    }
    u32 i = 0;
    each_decl_with(ctx->decls.structs, decl_fields, [&](AstStruct *s) {
        TcStructEntry &en = ctx->structs[i];
        note_attr_uses(ctx, s->attrs, s->attr_count);
        en.name = s->name;
        en.name_len = s->name_len;
        en.stub = struct_is_stub(s);
        // Opaqueness is noted for stubs only; an opaque struct of this module leaves the mark at
        // 0.
        en.opaque_stub = en.stub && s->opaque;
        en.decl = struct_home(s);
        en.swizzles = s->swizzles;
        en.swizzle_count = s->swizzles ? s->swizzle_count : 0;
        if (!entry_fields(ctx, en, s->fields, s->field_count)) en.field_count = 0;
        if (is_vec_name(s->name, s->name_len)) tc_error(ctx, s->pos, "a vector type's name: pick another struct name");
        ctx->struct_count = i + 1;
        type_name_index_add(&ctx->type_names, TN_STRUCT, s->name, s->name_len, i);
        i++;
    });
    // Runs before the unions are appended, so only structs are sorted out here; each union gets
    // canon -1 below.
    set_canon(ctx, ctx->structs, ctx->struct_count);
    // `i` carries on from the structs, so with 3 structs the first union is entry 3. field_types
    // walks the two lists in the same order to find the entries again, and tc_field_defaults
    // relies on is_union to tell what `decl` points to, so the layout must not change in one place
    // only.
    for (AstUnion *u = ctx->module->unions; u; u = u->next, i++) {
        TcStructEntry &en = ctx->structs[i];
        en.name = u->name;
        en.name_len = u->name_len;
        en.decl = u;
        en.canon = -1;
        en.is_union = 1;
        if (!entry_fields(ctx, en, u->fields, u->field_count)) en.field_count = 0;
        ctx->struct_count = i + 1;
        type_name_index_add(&ctx->type_names, TN_STRUCT, u->name, u->name_len, i);
    }
}

// Fills the field_types array that entry_fields allocated. The bound is the entry's field_count
// rather than the declaration's, so an entry whose arrays could not be had is passed over.
// `vectors` turns on the report for fields holding a vector, which is made for structs and not for
// unions; a field without a type node is reported at the owner's position.
void resolve_fields(TcContext *ctx, TcStructEntry &en, AstField *fields, SrcPos owner, bool vectors) {
    for (u32 k = 0; k < en.field_count; k++) {
        check_component_held(ctx, fields[k].type, fields[k].type);
        en.field_types[k] = resolve_type_ref_lenient(ctx, fields[k].type);
        if (vectors && type_holds_vec(en.field_types[k]))
            tc_errorf(ctx, fields[k].type ? fields[k].type->pos : owner, "a vector lives in a local: '%s' cannot be %s",
                      rtype_name(ctx, en.field_types[k]), "a struct field");
    }
}

// A separate pass after struct_table, because a field may name a struct or union declared further
// down, and by now all their names are registered. The index is checked against struct_count since
// the table may hold fewer entries than the lists.
void field_types(TcContext *ctx) {
    u32 i = 0;
    each_decl_with(ctx->decls.structs, decl_fields, [&](AstStruct *s) {
        if (i >= ctx->struct_count) return false;
        ctx->in_stub = ctx->structs[i].stub;
        resolve_fields(ctx, ctx->structs[i], s->fields, s->pos, true);
        ctx->in_stub = 0;
        i++;
        return true;
    });
    for (AstUnion *u = ctx->module->unions; u && i < ctx->struct_count; u = u->next, i++)
        resolve_fields(ctx, ctx->structs[i], u->fields, u->pos, false);
}

const TcStructEntry *struct_entry(const TcContext *ctx, const char *name, u32 len) {
    i32 at = find_struct(ctx, name, len);
    return at >= 0 ? &ctx->structs[at] : nullptr;
}

// The struct-level rule a swizzled struct breaks, or null.
const char *swizzle_struct_rule(const TcContext *ctx, const AstStruct *s) {
    if (s->packed) return "@swizzle cannot be used with @packed";
    if (s->opaque) return "@swizzle cannot be used with @opaque";
    u32 fields = s->fields ? s->field_count : 0;
    if (fields < 2 || fields > 4) return "@swizzle not supported on structs with fewer than 2 or more than 4 fields";
    for (u32 k = 0; k < fields; k++)
        if (s->fields[k].name_len != 1) return "@swizzle requires all field names to be single characters";
    const TcStructEntry *en = struct_entry(ctx, s->name, s->name_len);
    // Comparing each field with field 0 is enough to show that all are equal. A struct without a
    // table entry skips this test.
    for (u32 k = 1; en && k < en->field_count; k++)
        if (!types_equal(en->field_types[k], en->field_types[0])) return "@swizzle requires all fields to be the same type";
    return nullptr;
}

void swizzles(TcContext *ctx) {
    each_decl(ctx->decls.structs, [&](const AstStruct *s) {
        if (!s->swizzles || !s->swizzle_count) return;
        // A broken struct-level rule is reported once, at the first swizzle, and the struct's
        // other swizzles are not examined, as they would fail for the same reason.
        if (const char *rule = swizzle_struct_rule(ctx, s)) {
            tc_error(ctx, s->swizzles[0].pos, rule);
            return;
        }
        const TcStructEntry *src = struct_entry(ctx, s->name, s->name_len);
        for (u32 k = 0; k < s->swizzle_count; k++) {
            const AstSwizzle &z = s->swizzles[k];
            if (z.pattern_len < 2 || z.pattern_len > 4) {
                tc_error(ctx, z.pos, "@swizzle pattern length must be 2-4");
                continue;
            }
            const TcStructEntry *res = struct_entry(ctx, z.result, z.result_len);
            if (!res) {
                tc_error(ctx, z.pos, "@swizzle result type not found");
                continue;
            }
            // A pattern such as "xy" has length 2 and needs a result struct with exactly 2 fields.
            // The loop below depends on this equality: it uses the pattern's length to index the
            // result's field types.
            if (res->field_count != z.pattern_len) {
                tc_error(ctx, z.pos, "@swizzle pattern length does not match result type field count");
                continue;
            }
            // One mismatch is enough for a report, hence the break: a result with three wrong
            // fields gives one error.
            for (u32 f = 0; src && src->field_count && f < z.pattern_len; f++) {
                if (types_equal(res->field_types[f], src->field_types[0])) continue;
                tc_error(ctx, z.pos, "@swizzle result type fields must match source element type");
                break;
            }
        }
    });
}

// Compile-time functions get no entry unless they are unit copies. fn_capacity counts them all the
// same, so the table may have spare room but is never short because of this test.
bool fn_in_table(const AstFn *f) { return !f->comptime || fn_is_unit_copy(f); }


// The parameter arrays of an entry with `count` parameters, `first` of them added by the checker.
bool entry_params(TcContext *ctx, TcFnEntry &en, u32 count) {
    // Every parameter starts out as required; fill_params takes the trailing defaults off
    // afterwards. If the block cannot be had, both counts go back to 0 so that nothing reads the
    // missing arrays.
    en.param_count = count;
    en.required_count = count;
    if (!count) return true;
    // One block holds the four arrays, widest first, so each stays aligned.
    u64 n = count;
    u64 bytes = n * (sizeof(RType) + sizeof(const char *) + sizeof(u32) + sizeof(u8));
    char *block = static_cast<char *>(vesk_arena_alloc(ctx->arena, bytes, alignof(RType)));
    if (!block) {
        en.param_count = en.required_count = 0;
        return false;
    }
    // The arena block is cleared because a caller may leave slots untouched. param_has_default in
    // particular is read by the backward count in fill_params and is not written for a setter's
    // parameters.
    std::memset(block, 0, bytes);
    en.param_types = reinterpret_cast<RType *>(block);
    en.param_names = reinterpret_cast<const char **>(block + n * sizeof(RType));
    en.param_name_lens = reinterpret_cast<u32 *>(block + n * (sizeof(RType) + sizeof(const char *)));
    en.param_has_default = reinterpret_cast<u8 *>(block + n * (sizeof(RType) + sizeof(const char *) + sizeof(u32)));
    return true;
}

// Fills parameters from `first` on from the function's own list and counts the trailing
// defaults off the required count.
void fill_params(TcContext *ctx, TcFnEntry &en, const AstFn *f, u32 first, bool lenient) {
    // `first` is the number of leading parameters the checker supplied: 0 for a plain function, 1
    // for a component method, whose slot 0 is `self`.
    u32 own = f->params ? f->param_count : 0;
    for (u32 k = 0; k < own && first + k < en.param_count; k++) {
        const AstParam &p = f->params[k];
        en.param_types[first + k] = lenient ? resolve_type_ref_lenient(ctx, p.type) : resolve_type_ref(ctx, p.type);
        en.param_names[first + k] = p.name;
        en.param_name_lens[first + k] = p.name_len;
        en.param_has_default[first + k] = p.default_ != nullptr;
    }
    // Counts back from the end and stops at the first parameter without a default. A method (self,
    // a, b = 1) has param_count 3: b takes required_count to 2, and a ends the loop. A default
    // standing before a required parameter is therefore not taken off.
    for (u32 k = en.param_count; k > first && en.param_has_default[k - 1]; k--) en.required_count--;
}

// Hands out the slot at fn_count without claiming it; add_fn_entry_name claims it. A caller that
// gives up in between leaves nothing behind, and the next call clears and returns the same slot.
// Null means there is no table or it is full.
TcFnEntry *next_fn_entry(TcContext *ctx, u32 cap) {
    if (!ctx->fns || ctx->fn_count >= cap) return nullptr;
    TcFnEntry *en = &ctx->fns[ctx->fn_count];
    *en = TcFnEntry{};
    return en;
}

// The name must be final by now, as it is indexed here. It is stored with the slot's own position,
// so the count may rise only afterwards.
void add_fn_entry_name(TcContext *ctx, TcFnEntry *en) {
    name_index_add(&ctx->fn_names, en->name, en->name_len, ctx->fn_count);
    ctx->fn_count++;
}

// The entries the function table needs: the module's functions, component methods and setters.
// The walk notes the kinds of function there are as it counts them.
u32 fn_capacity(TcContext *ctx) {
    const AstModule *m = ctx->module;
    TcFnKinds &k = ctx->fn_kinds;
    u32 n = 0;
    // The marks are or-ed together over the whole walk. operator_methods relies on k.op to skip
    // its own walk, so the test for "op_" here has to accept whatever that one accepts. The length
    // test guarantees the three bytes memcmp reads.
    each_decl(ctx->decls.fns, [&](const AstFn *f) {
        k.shader |= f->shader_stage != SHADER_NONE;
        k.threaded |= !f->extern_ && (fn_owner_thread(f) || f->any_thread);
        k.pub |= f->pub && !f->extern_;
        k.extern_ |= f->extern_;
        k.op |= f->receiver && f->name_len > 2 && std::memcmp(f->name, "op_", 3) == 0;
        n++;
    });
    // Allows one setter for each component variable, though setter_entries makes none where the
    // component has its own, so the sum is an upper bound.
    for (const AstComponent *c = m->components; c; c = c->next)
        n += list_count(c->methods) + (c->vars ? c->var_count : 0);
    return n;
}

void module_fn_entries(TcContext *ctx, u32 cap) {
    each_decl_with(ctx->decls.fns, decl_params, [&](AstFn *f) {
        // Noted before the table test, so that attributes on compile-time functions without an
        // entry count too.
        note_attr_uses(ctx, f->attrs, f->attr_count);
        if (!fn_in_table(f)) return true;
        TcFnEntry *en = next_fn_entry(ctx, cap);
        // Returning false ends the walk. The functions after this one have not had their
        // attributes noted, so the flag is set for them.
        if (!en) {
            ctx->any_attr_uses = 1;
            return false;
        }
        // When checking a unit, ctx->fn names the function whose signature is being resolved; it
        // is reset to null once the walk is over.
        if (ctx->unit) ctx->fn = f;
        en->name = f->name;
        en->name_len = f->name_len;
        if (f->receiver) {
            u32 len;
            // A method is entered under its qualified name: receiver "Point" and name "len" give
            // "Point.len". If the joined name cannot be allocated, the entry keeps the bare name
            // set above.
            if (const char *name = joined_name(ctx, f->receiver, f->receiver_len, ".", f->name, f->name_len, &len)) {
                en->name = name;
                en->name_len = len;
            }
        }
        ctx->in_stub = fn_is_stub(f);
        // An extern function's types go through the lenient resolver, both here and for the
        // result.
        if (entry_params(ctx, *en, f->params ? f->param_count : 0)) fill_params(ctx, *en, f, 0, f->extern_);
        en->result = f->extern_ ? resolve_type_ref_lenient(ctx, f->ret) : resolve_type_ref(ctx, f->ret);
        ctx->in_stub = 0;
        en->has_receiver = f->receiver != nullptr;
        // A receiver can be changed through only when it is taken by pointer and that pointer is
        // not const.
        en->receiver_mut = f->receiver_ptr && !f->receiver_const;
        en->test_intrinsic = f->test_intrinsic;
        // Stubs are excluded: an imported function's stub carries extern_ too, without being an
        // extern declaration of this module.
        en->is_extern = f->extern_ && !fn_is_stub(f);
        en->variadic = f->variadic;
        en->decl = f;
        add_fn_entry_name(ctx, en);
        return true;
    });
    if (ctx->unit) ctx->fn = nullptr;
}

// Returns 1 and writes *size only for an array type whose size is written as an integer literal.
// For a size given by a name or an expression it returns 0 and leaves *size unset.
u32 array_size_literal(const TypeRef *t, i64 *size) {
    if (!t || t->kind != TYPE_ARRAY || !t->array.size || t->array.size->kind != EXPR_INT) return 0;
    *size = t->array.size->int_lit.value;
    return 1;
}

void default_params(TcContext *ctx) {
    each_decl_with(ctx->decls.fns, decl_params, [&](const AstFn *f) {
        if (!fn_in_table(f) || fn_is_stub(f)) return;
        u32 count = f->params ? f->param_count : 0;
        if (f->extern_) {
            for (u32 k = 0; k < count; k++) {
                if (!f->params[k].default_) continue;
                tc_error(ctx, f->pos, "extern functions cannot have default parameters");
                // One report per extern function, however many of its parameters have defaults.
                break;
            }
            return;
        }
        bool seen_default = false;
        for (u32 k = 0; k < count; k++) {
            const AstParam &p = f->params[k];
            if (!p.default_) {
                // Each required parameter after a default is reported: (a = 1, b, c) gives two
                // errors, both at the function's position.
                if (seen_default) tc_error(ctx, f->pos, "required parameter after parameter with default value");
                continue;
            }
            seen_default = true;
            const AstExpr *d = p.default_;
            if (!default_param_form(ctx, d, 0)) {
                tc_error(ctx, d->pos, "default parameter value must be a compile-time constant");
                continue;
            }
            i64 size;
            // A literal with no element list counts as 0 elements. A default [1, 2] for a
            // parameter of type [3] gives elems 2 and size 3 and is reported; a size that is not a
            // literal is not compared here.
            u32 elems = d->kind == EXPR_ARRAY_LIT && d->array_lit.elems ? d->array_lit.elem_count : 0;
            if (d->kind == EXPR_ARRAY_LIT && array_size_literal(p.type, &size) && i64(elems) != size)
                tc_errorf(ctx, d->pos, "the default of '%.*s' has %u elements; its type [%lld] takes %lld",
                          int(p.name_len), p.name, elems, static_cast<long long>(size), static_cast<long long>(size));
        }
    });
}

void foreign_methods(TcContext *ctx) {
    each_decl(ctx->decls.fns, [&](const AstFn *f) {
        if (!f->receiver || fn_is_stub(f) || !foreign_type_named(ctx, f->receiver, f->receiver_len)) return;
        int r = int(f->receiver_len), n = int(f->name_len);
        tc_errorf(ctx, f->pos,
                  "'%.*s.%.*s': '%.*s' is another module's type, and a method is declared in its type's module; "
                  "write a function taking the value ('fn %.*s(v: %.*s)') instead",
                  r, f->receiver, n, f->name, r, f->receiver, n, f->name, r, f->receiver);
    });
}

// A null entry, as struct_entry gives for a name that is not in the struct table, counts as
// holding none, so callers need not test for it.
bool has_owning_field(const TcStructEntry *en) {
    for (u32 k = 0; en && k < en->field_count; k++) {
        u32 kind = en->field_types[k].kind;
        if (kind == RT_PTR || kind == RT_STRING || kind == RT_SLICE || kind == RT_OPTIONAL) return true;
    }
    return false;
}

void operator_methods(TcContext *ctx) {
    if (!ctx->fn_kinds.op) return;
    each_decl(ctx->decls.fns, [&](const AstFn *f) {
        if (!f->receiver || f->name_len <= 2 || std::memcmp(f->name, "op_", 3) != 0) return;
        // Returns at once, so a hand-written op_neq gives this one error and not those about its
        // types as well.
        if (text_is(f->name, f->name_len, "op_neq")) {
            tc_error(ctx, f->pos, "op_neq cannot be defined manually; it is auto-derived from op_eq");
            return;
        }
        if (has_owning_field(struct_entry(ctx, f->receiver, f->receiver_len)))
            tc_error(ctx, f->pos, "operator methods require value types (no string, slice, pointer, or optional fields)");
        const TypeRef *ret = f->ret;
        if (ret && ret->kind == TYPE_NAMED && has_owning_field(struct_entry(ctx, ret->named.name, ret->named.name_len)))
            tc_error(ctx, f->pos, "operator return type must be a value type (no string, slice, pointer, or optional fields)");
    });
}

// Enters each component method as a function with `self` in front: method "reset" of component
// "Counter" becomes "Counter__reset". A method with 2 parameters of its own gets 3 slots. If the
// name cannot be built, the slot is not claimed and the next method takes it.
void component_method_entries(TcContext *ctx, u32 cap) {
    for (AstComponent *c = ctx->module->components; c; c = c->next) {
        RType self = rtype_component(component_home(c));
        for (AstFn *m = c->methods; m; m = m->next) {
            TcFnEntry *en = next_fn_entry(ctx, cap);
            if (!en) return;
            if (!(en->name = joined_name(ctx, c->name, c->name_len, "__", m->name, m->name_len, &en->name_len))) continue;
            en->is_comp_method = 1;
            en->has_receiver = 1;
            en->decl = m;
            if (entry_params(ctx, *en, 1 + (m->params ? m->param_count : 0))) {
                en->param_types[0] = self;
                en->param_names[0] = "self";
                en->param_name_lens[0] = 4;
                fill_params(ctx, *en, m, 1, false);
            }
            en->result = resolve_type_ref(ctx, m->ret);
            add_fn_entry_name(ctx, en);
        }
    }
}

bool has_method_named(const AstComponent *c, const char *name, u32 len) {
    for (const AstFn *m = c->methods; m; m = m->next)
        if (same_text(m->name, m->name_len, name, len)) return true;
    return false;
}

// A string variable is set from a read-only slice of u8, so that is the setter's parameter type;
// other types are used unchanged. The slice needs its element type at a lasting address, hence the
// copy, and poison is returned when that cannot be had.
RType setter_value_type(TcContext *ctx, TypeRef *type) {
    RType t = resolve_type_ref(ctx, type);
    if (t.kind != RT_STRING) return t;
    const RType *u8_elem = rtype_copy(ctx, rtype_of(RT_U8));
    if (!u8_elem) return rtype_poison();
    RType view = rtype_of(RT_SLICE);
    view.inner = u8_elem;
    view.is_const = 1;
    return view;
}

// Adds a setter taking (self, value) for each component variable. These entries have no `decl`;
// setter_of and setter_var, the variable's index in the component, say what they set. Variable
// "count" of "Counter" gives "Counter__set_count".
void setter_entries(TcContext *ctx, u32 cap) {
    for (AstComponent *c = ctx->module->components; c; c = c->next) {
        RType self = rtype_component(component_home(c));
        for (u32 k = 0; c->vars && k < c->var_count; k++) {
            const AstCompVar &v = c->vars[k];
            char method[128];
            // "set_" and the name have to fit the local buffer, so a variable name longer than 123
            // bytes gets no setter entry. Widening to u64 keeps the sum from wrapping.
            if (u64(v.name_len) + 4 > 127) continue;
            std::memcpy(method, "set_", 4);
            std::memcpy(method + 4, v.name, v.name_len);
            // A method the component declares itself, such as set_count, takes the place of the
            // generated one. Both would otherwise be entered under the same joined name.
            if (has_method_named(c, method, v.name_len + 4)) continue;
            TcFnEntry *en = next_fn_entry(ctx, cap);
            if (!en) return;
            if (!(en->name = joined_name(ctx, c->name, c->name_len, "__set_", v.name, v.name_len, &en->name_len))) continue;
            en->has_receiver = 1;
            en->setter_of = c;
            en->setter_var = i32(k);
            if (entry_params(ctx, *en, 2)) {
                en->param_types[0] = self;
                en->param_names[0] = "self";
                en->param_name_lens[0] = 4;
                en->param_types[1] = setter_value_type(ctx, v.type);
                en->param_names[1] = v.name;
                en->param_name_lens[1] = v.name_len;
            }
            en->result = rtype_of(RT_VOID);
            add_fn_entry_name(ctx, en);
        }
    }
}

void tagged_components(TcContext *ctx) {
    // The tagged table follows the module's list: the types resolved here are kept by entry.
    u32 fields = 0, i = 0;
    for (const AstTagged *t = ctx->module->taggeds; t; t = t->next)
        for (u32 v = 0; t->variants && v < t->variant_count; v++) fields += t->variants[v].fields ? t->variants[v].field_count : 0;
    // The field types of all tagged unions lie in one flat array, and tagged_field_first[i] says
    // where those of entry i begin. Two unions with 3 and 2 fields give 0, 3, 5; the extra last
    // slot marks the end, so entry i spans first[i] up to first[i + 1].
    ctx->tagged_field_first = vesk_arena_new_array<u32>(ctx->arena, ctx->tagged_count + 1);
    ctx->tagged_field_types = fields ? vesk_arena_new_array<RType>(ctx->arena, fields) : nullptr;
    // A null tagged_field_first stands for the whole pair being absent, so it is the one pointer
    // to test. The walk below still goes on without it, because its errors must be reported either
    // way.
    if (!ctx->tagged_field_first || (fields && !ctx->tagged_field_types)) ctx->tagged_field_first = nullptr;
    u32 at = 0;
    for (const AstTagged *t = ctx->module->taggeds; t; t = t->next, i++) {
        ctx->in_stub = tagged_is_stub(t);
        if (ctx->tagged_field_first && i < ctx->tagged_count) ctx->tagged_field_first[i] = at;
        for (u32 v = 0; t->variants && v < t->variant_count; v++) {
            const AstTaggedVariant &var = t->variants[v];
            for (u32 k = 0; var.fields && k < var.field_count; k++) {
                TypeRef *ft = var.fields[k].type;
                RType r = resolve_type_ref_lenient(ctx, ft);
                if (ctx->tagged_field_first) ctx->tagged_field_types[at++] = r;
                // A component resolves to a pointer with no inner type and its component set.
                // Looking up the written name as well limits the error to fields that name a
                // component directly.
                if (!ft || ft->kind != TYPE_NAMED || r.kind != RT_PTR || r.inner || !r.component) continue;
                if (find_component(ctx, ft->named.name, ft->named.name_len) < 0) continue;
                tc_errorf(ctx, ft->pos,
                          "%.*s is a component: a component is held by a parameter, a local, a result or a global, "
                          "not inside a struct, a tagged union, an array or an optional (components live at module "
                          "level and in the view tree; this may open up later)",
                          int(ft->named.name_len), ft->named.name);
            }
        }
        ctx->in_stub = 0;
    }
    // The offsets are kept only if the list and the table had the same number of entries;
    // otherwise index i would not mean the same union in both.
    if (ctx->tagged_field_first && i == ctx->tagged_count) ctx->tagged_field_first[i] = at;
    else ctx->tagged_field_first = nullptr;
}

// The resolved types are dropped: the calls are made for what resolving does along the way, so
// that each prop, variable and event parameter type has been through it once.
void component_members(TcContext *ctx) {
    for (AstComponent *c = ctx->module->components; c; c = c->next) {
        ctx->in_stub = component_is_stub(c);
        for (u32 k = 0; c->props && k < c->prop_count; k++) resolve_type_ref(ctx, c->props[k].type);
        for (u32 k = 0; c->vars && k < c->var_count; k++) resolve_type_ref(ctx, c->vars[k].type);
        for (u32 k = 0; c->events && k < c->event_count; k++)
            for (u32 p = 0; c->events[k].params && p < c->events[k].param_count; p++)
                resolve_type_ref(ctx, c->events[k].params[p].type);
        ctx->in_stub = 0;
    }
}


}  // namespace

void tc_gather_decls(TcContext *ctx) {
    gather_module_decls(ctx->arena, ctx->module, &ctx->decls);
    ctx->decls_gathered = 1;
}

void tc_alloc_tables(TcContext *ctx) {
    const AstModule *m = ctx->module;
    Arena *a = ctx->arena;
    // The lists may have been gathered earlier by a direct call to tc_gather_decls; the flag keeps
    // them from being gathered twice.
    if (!ctx->decls_gathered) tc_gather_decls(ctx);
    const ModuleDecls &d = ctx->decls;
    u32 enums = decl_count(d.enums), taggeds = decl_count(d.taggeds), components = list_count(m->components);
    // Structs and unions share one table, so their counts are added. fn_capacity also fills in
    // fn_kinds, which later passes read.
    u32 structs = decl_count(d.structs) + decl_count(d.unions), fns = fn_capacity(ctx);
    ctx->fn_table_cap = fns;
    u32 aliases = decl_count(d.aliases), consts = decl_count(d.consts);
    // The five kinds of type share one name index, sized for all of them together. It must be
    // ready before the aliases are added below and before tc_build_tables adds the rest.
    u32 type_names = enums + taggeds + components + structs + aliases;
    if (type_names) type_name_index_init(&ctx->type_names, a, type_names);
    if (enums) ctx->enums = vesk_arena_new_array<TcEnumEntry>(a, enums);
    if (taggeds) ctx->taggeds = vesk_arena_new_array<TcTaggedEntry>(a, taggeds);
    if (components) ctx->components = vesk_arena_new_array<TcComponentEntry>(a, components);
    if (structs) ctx->structs = vesk_arena_new_array<TcStructEntry>(a, structs);
    // Not zeroed: each entry is cleared as it is taken (next_fn_entry), and none is read beyond.
    if (fns && u64(fns) <= ~u64(0) / sizeof(TcFnEntry) &&
        (ctx->fns = static_cast<TcFnEntry *>(vesk_arena_alloc(a, u64(fns) * sizeof(TcFnEntry), alignof(TcFnEntry)))))
        name_index_init(&ctx->fn_names, a, fns);
    if (aliases && (ctx->aliases = vesk_arena_new_array<AstAlias *>(a, aliases))) {
        each_decl(d.aliases, [&](AstAlias *x) {
            type_name_index_add(&ctx->type_names, TN_ALIAS, x->name, x->name_len, ctx->alias_count);
            ctx->aliases[ctx->alias_count++] = x;
        });
    }
    // Needs the array and both indexes. If any is missing, const_count stays 0 and the constants
    // are not entered at all.
    if (consts && (ctx->consts = vesk_arena_new_array<AstConst *>(a, consts)) &&
        name_index_init(&ctx->const_names, a, consts) && name_index_init(&ctx->int_const_names, a, consts)) {
        each_decl(d.consts, [&](AstConst *x) {
            name_index_add(&ctx->const_names, x->name, x->name_len, ctx->const_count);
            // The second index holds only constants initialised by a plain integer literal, at the
            // same positions in ctx->consts, so an integer lookup passes over the others.
            if (x->init && x->init->kind == EXPR_INT)
                name_index_add(&ctx->int_const_names, x->name, x->name_len, ctx->const_count);
            ctx->consts[ctx->const_count++] = x;
        });
    }
}

// The flag is up while the tables are only partly filled, so that code called from here can tell.
// field_types comes last because it needs the names the four steps before it register.
void tc_build_tables(TcContext *ctx) {
    ctx->building_tables = 1;
    enum_table(ctx);
    tagged_table(ctx);
    component_table(ctx);
    struct_table(ctx);
    field_types(ctx);
    ctx->building_tables = 0;
}

void tc_declaration_rules(TcContext *ctx) {
    u32 cap = ctx->fn_table_cap;
    // Swizzles need only the struct table, which is complete. The next steps share fn_count, so
    // the function table holds the module's functions first, then component methods, then setters.
    swizzles(ctx);
    module_fn_entries(ctx, cap);
    default_params(ctx);
    foreign_methods(ctx);
    operator_methods(ctx);
    component_method_entries(ctx, cap);
    setter_entries(ctx, cap);
    tagged_components(ctx);
    for (u32 i = 0; i < ctx->alias_count; i++) {
        const AstAlias *a = ctx->aliases[i];
        ctx->in_stub = alias_is_stub(a);
        resolve_type_ref_lenient(ctx, a->type);
        ctx->in_stub = 0;
        // An imported alias is resolved but not held to the rules below, which are for this
        // module's own declarations.
        if (alias_is_stub(a)) continue;
        if (is_vec_name(a->name, a->name_len)) tc_error(ctx, a->pos, "a vector type's name: pick another alias name");
        if (a->pub) check_pub_alias_rhs(ctx, a, a->type);
    }
    component_members(ctx);
}

void tc_field_defaults(TcContext *ctx) {
    // The tables say which declarations have a default at all: only those are read again. The
    // struct table holds the module's structs in order, then its unions.
    for (u32 i = 0; i < ctx->struct_count; i++) {
        const TcStructEntry &en = ctx->structs[i];
        if (!en.has_defaults || en.stub) continue;
        if (en.is_union) {
            const AstUnion *u = static_cast<const AstUnion *>(en.decl);
            // Each default in a union is reported at its own position; nothing is checked about
            // its value.
            for (u32 k = 0; k < en.field_count; k++)
                if (u->fields[k].default_)
                    tc_errorf(ctx, u->fields[k].default_->pos,
                              "a union's fields have no defaults: a literal of %.*s gives the one field it holds",
                              int(u->name_len), u->name);
            continue;
        }
        // The table keeps `decl` as a const pointer without a type, while check_field_default
        // takes the field by a mutable pointer. The cast to AstStruct holds because unions have
        // been dealt with above.
        AstStruct *s = const_cast<AstStruct *>(static_cast<const AstStruct *>(en.decl));
        for (u32 k = 0; k < en.field_count; k++)
            check_field_default(ctx, &s->fields[k], en.field_types[k], s->name, s->name_len);
    }
    for (u32 i = 0; i < ctx->tagged_count; i++) {
        const TcTaggedEntry &en = ctx->taggeds[i];
        if (!en.has_defaults || en.stub) continue;
        for (u32 v = 0; v < en.variant_count; v++) {
            AstTaggedVariant &var = en.variants[v];
            for (u32 k = 0; var.fields && k < var.field_count; k++) {
                AstField &f = var.fields[k];
                if (!f.default_) continue;
                // The type is resolved again from the field rather than read from
                // tagged_field_types, which may be missing.
                RType type = resolve_type_ref_lenient(ctx, f.type);
                check_field_default(ctx, &f, type, var.name, var.name_len);
            }
        }
    }
}

