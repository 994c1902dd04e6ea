// Values an @emit template splices, read out of compile-time machine memory by their declared
// types: numbers, bools, strings, type values, and arrays and structs of them. Every read is
// checked against the memory the machine owns.
#include <bit>
#include <cstring>

#include "check/marks.h"
#include "comptime/emit.h"
#include "front/ast_make.h"
#include "lower/driver.h"
#include "lower/layout.h"
#include "lower/lookup.h"
#include "vm/vm.h"

namespace {

// Limits the recursion over nested types: mv_read refuses a type more than 16 levels down, and the
// size and type-renaming walks stop descending at about the same depth.
constexpr u32 kMaxDepth = 16;
// 2^24. With a stride below 2^32, the byte count in elements stays below 2^56, so count * stride
// cannot wrap before the memory check sees it.
constexpr u64 kMaxElements = 16777216;

bool named(const TypeRef *t, const char *name) {
    u32 n = u32(std::strlen(name));
    return t && t->kind == TYPE_NAMED && t->named.name_len == n && std::memcmp(t->named.name, name, n) == 0;
}

bool same(const char *a, u32 an, const char *b, u32 bn) { return an == bn && (!an || std::memcmp(a, b, an) == 0); }

// Copies size bytes into a zeroed word, so the bytes above a narrow value are 0. The address is
// dereferenced as it stands: the caller must have passed it through ct_mem_ok for at least size
// bytes.
u64 read_word(u64 address, u32 size) {
    u64 v = 0;
    std::memcpy(&v, reinterpret_cast<const void *>(address), size);
    return v;
}

// Built on first use and kept in the exec for later reads. The result can be null, and a null is
// not remembered: the next call tries again.
LowerCtx *layouts(CtExec *x) {
    if (!x->layouts) x->layouts = lwr_layout_context(x->arena, x->module);
    return x->layouts;
}

// A record of the prelude (TypeInfo, FieldInfo, ParamInfo...), by its own or its public name;
// the module's tree holds them only while its image is built.
const AstStruct *prelude_struct(const CtRun *run, const TypeRef *t) {
    // Null here sends the caller on to the module's own types, so a type without a loaded image is
    // looked up there instead.
    if (!t || t->kind != TYPE_NAMED || !run->image) return nullptr;
    const CtImage *im = run->image;
    const char *n = t->named.name;
    u32 len = t->named.name_len;
    for (u32 i = 0; i < im->prelude_alias_count; i++) {
        const AstAlias *al = im->prelude_aliases[i];
        // The first alias that matches replaces the name once, and the struct search below then
        // uses the name it stands for. A name that is no alias is searched as written.
        if (same(al->name, al->name_len, n, len) && al->type && al->type->kind == TYPE_NAMED) {
            n = al->type->named.name;
            len = al->type->named.name_len;
            break;
        }
    }
    for (u32 i = 0; i < im->prelude_struct_count; i++)
        if (same(im->prelude_structs[i]->name, im->prelude_structs[i]->name_len, n, len)) return im->prelude_structs[i];
    return nullptr;
}

// These enums take one byte and are read as plain integers without a type name, unlike the
// module's own enums.
bool prelude_enum(const TypeRef *t) { return named(t, "__ct_TypeKind") || named(t, "__ct_Profile") || named(t, "__ct_Receiver"); }

// The size of a field of a prelude record, as the lowering lays the prelude out.
u32 pl_size(const CtRun *run, const TypeRef *t, u32 *align, u32 depth) {
    *align = 8;
    if (t && t->kind == TYPE_PRIM) {
        if (t->prim.prim == TOK_KW_BOOL || t->prim.prim == TOK_KW_U8 || t->prim.prim == TOK_KW_I8) {
            *align = 1;
            return 1;
        }
        return t->prim.prim == TOK_KW_STRING ? 24 : 8;
    }
    if (t && t->kind == TYPE_SLICE) return 16;
    if (prelude_enum(t)) {
        *align = 1;
        return 1;
    }
    // Beyond the depth limit a record is not opened and counts as one 8-byte word, which ends the
    // recursion for a record that contains itself.
    if (const AstStruct *s = depth < kMaxDepth ? prelude_struct(run, t) : nullptr) {
        u64 at = 0;
        for (u32 f = 0; f < s->field_count; f++) {
            u32 a;
            u32 n = pl_size(run, s->fields[f].type, &a, depth + 1);
            // Rounds the offset up to the field's alignment, then steps over the field. A bool
            // followed by a string: the bool ends at 1, the string starts at (1 + 7) / 8 * 8 = 8
            // and ends at 32. The prelude branch of named_value repeats this rounding and must
            // stay in step with it.
            at = (at + a - 1) / a * a + n;
        }
        // The total is padded to 8 bytes, so records in an array keep their 8-byte alignment: 33
        // bytes of fields give a size of 40.
        return u32((at + 7) / 8 * 8);
    }
    return 8;
}

// Copies the bytes into the exec's arena, so the value does not point into machine memory. A null
// pointer is accepted only with length 0 and gives the empty string. The 2^28 limit also keeps the
// length within u32. Only a failed copy sets x->failed; a bad pointer or length just returns
// false.
bool mv_string(CtExec *x, const Vm *vm, u64 text, u64 len, CtValue *out) {
    if (len > 268435456 || (!text && len)) return false;
    if (len && !ct_mem_ok(vm, text, len)) return false;
    out->kind = CTV_STRING;
    out->text = ast_text_copy(x->arena, len ? reinterpret_cast<const char *>(text) : "", u32(len));
    out->len = u32(len);
    if (!out->text) x->failed = 1;
    return out->text != nullptr;
}

// The size of a value of a declared type of the module, or 0 when it has none.
u32 mv_size(CtRun *run, const TypeRef *t, u32 depth) {
    // Handles of one word. They are answered before the layout lookup, which works on the types of
    // the module.
    if (named(t, "type") || named(t, "module") || named(t, "attr")) return 8;
    if (prelude_struct(run, t) || prelude_enum(t)) {
        u32 a;
        return pl_size(run, t, &a, depth);
    }
    if (t && t->kind == TYPE_SLICE) return 16;
    if (t && t->kind == TYPE_ARRAY && depth < kMaxDepth) {
        LowerCtx *lc = layouts(run->exec);
        i64 n = lc ? lwr_array_type_count(lc, t) : -1;
        u32 elem = mv_size(run, t->array.elem, depth + 1);
        // Three elements of 16 bytes give 48. An unknown count, an element without a size or a
        // product that does not fit yields 0, which elements takes as a refusal.
        return n > 0 && u64(n) * elem < 0xFFFFFFFFull ? u32(u64(n) * elem) : 0;
    }
    LowerCtx *lc = layouts(run->exec);
    u64 size;
    u32 align;
    return lc && lwr_type_layout(lc, t, &size, &align) && size < 0xFFFFFFFFull ? u32(size) : 0;
}

// Reads count values laid end to end, stride bytes apart, into an arena array. The whole range is
// checked once up front, and the reads below check their own bytes again. Zero elements give an
// empty list with a null array, whatever the address, as long as the element type has a size.
bool elements(CtRun *run, const Vm *vm, const TypeRef *elem, u64 address, u64 count, CtValue *out, u32 depth) {
    if (count > kMaxElements) return false;
    u32 stride = mv_size(run, elem, depth);
    if (!stride || (count && !ct_mem_ok(vm, address, count * stride))) return false;
    out->kind = CTV_LIST;
    out->count = u32(count);
    out->elems = count ? vesk_arena_new_array<CtValue>(run->exec->arena, count) : nullptr;
    if (count && !out->elems) {
        run->exec->failed = 1;
        return false;
    }
    // One unreadable element fails the whole list, whereas an unreadable struct field only becomes
    // none.
    for (u64 i = 0; i < count; i++)
        if (!mv_read(run, vm, elem, address + i * stride, &out->elems[i], depth + 1)) return false;
    return true;
}

// Makes out a struct with room for count values and their names, which the caller must fill in.
// With no fields both arrays stay null, and that is not a failure.
bool fields_of(CtRun *run, u32 count, CtValue *out) {
    out->kind = CTV_STRUCT;
    out->count = count;
    out->elems = count ? vesk_arena_new_array<CtValue>(run->exec->arena, count) : nullptr;
    out->names = count ? vesk_arena_new_array<CtFieldName>(run->exec->arena, count) : nullptr;
    if (count && (!out->elems || !out->names)) {
        run->exec->failed = 1;
        return false;
    }
    return true;
}

// Settles the width first, checks that many bytes, and only then reads and converts them. Keywords
// not listed in the first switch are read as 8 bytes.
bool prim_value(CtRun *run, const Vm *vm, u32 keyword, u64 address, CtValue *out) {
    u32 size = 8;
    switch (keyword) {
    case TOK_KW_VOID: return false;
    case TOK_KW_BOOL: case TOK_KW_I8: case TOK_KW_U8: size = 1; break;
    case TOK_KW_I16: case TOK_KW_U16: size = 2; break;
    case TOK_KW_I32: case TOK_KW_U32: case TOK_KW_F32: size = 4; break;
    // Only the pointer and length words are read, so 16 bytes are checked even though pl_size
    // gives a string in a prelude record 24.
    case TOK_KW_STRING: size = 16; break;
    default: break;
    }
    if (!ct_mem_ok(vm, address, size)) return false;
    if (keyword == TOK_KW_STRING) return mv_string(run->exec, vm, read_word(address, 8), read_word(address + 8, 8), out);
    u64 raw = read_word(address, size);
    switch (keyword) {
    case TOK_KW_BOOL: out->kind = CTV_BOOL; out->i = raw != 0; return true;
    case TOK_KW_F32: out->kind = CTV_FLOAT; out->f = f64(std::bit_cast<f32>(u32(raw))); return true;
    case TOK_KW_F64: out->kind = CTV_FLOAT; out->f = std::bit_cast<f64>(raw); return true;
    // The cast to the narrow signed type restores the sign that read_word's zero fill drops: the
    // byte 0xFF becomes -1 here, while a u8 goes to the default case and becomes 255.
    case TOK_KW_I8: out->kind = CTV_INT; out->i = i8(raw); return true;
    case TOK_KW_I16: out->kind = CTV_INT; out->i = i16(raw); return true;
    case TOK_KW_I32: out->kind = CTV_INT; out->i = i32(raw); return true;
    default: out->kind = CTV_INT; out->i = i64(raw); return true;
    }
}

// Tries the built-in "type", the prelude's enums and records, then the module's enums and structs.
// The prelude comes before the layout lookup because its records are measured by pl_size, not by
// the module's layouts.
bool named_value(CtRun *run, const Vm *vm, const TypeRef *t, u64 address, CtValue *out, u32 depth) {
    CtExec *x = run->exec;
    if (named(t, "type")) {
        if (!ct_mem_ok(vm, address, 8)) return false;
        out->kind = CTV_TYPE;
        out->i = i64(read_word(address, 8));
        // The word comes from machine memory and may be no type at all, so the exec must confirm
        // it before it counts as one.
        return vesk_ct_type_valid(x, out->i);
    }
    if (prelude_enum(t)) {
        if (!ct_mem_ok(vm, address, 1)) return false;
        out->kind = CTV_INT;
        out->i = i64(read_word(address, 1));
        return true;
    }
    if (const AstStruct *s = prelude_struct(run, t)) {
        if (!fields_of(run, s->field_count, out)) return false;
        u64 at = 0;
        for (u32 f = 0; f < s->field_count; f++) {
            const AstField &fd = s->fields[f];
            u32 a;
            u32 n = pl_size(run, fd.type, &a, depth + 1);
            at = (at + a - 1) / a * a;
            out->names[f] = CtFieldName{fd.name, fd.name_len};
            // A field that cannot be read (the attribute set of a record) is none.
            if (!mv_read(run, vm, fd.type, address + at, &out->elems[f], depth + 1)) out->elems[f] = CtValue{};
            at += n;
        }
        // Unreadable fields were turned into none above, so the only failure left to report is the
        // exec's own, such as running out of memory.
        return !x->failed;
    }
    LowerCtx *lc = layouts(x);
    if (!lc) return false;
    const char *n = t->named.name;
    u32 len = t->named.name_len;
    i32 e = lwr_find_enum(lc, n, len);
    if (e >= 0) {
        u32 size = lwr_rtype_layout_size(lc->enums[e].backing);
        if (size != 1 && size != 2 && size != 4) size = 8;
        if (!ct_mem_ok(vm, address, size)) return false;
        u64 raw = read_word(address, size);
        out->kind = CTV_INT;
        // Moves the value's top bit to bit 63 and shifts back arithmetically, which copies the
        // sign down. For one byte 0xFE the shift is 56 and the result is -2.
        out->i = size == 8 ? i64(raw) : i64(raw << (64 - 8 * size)) >> (64 - 8 * size);
        // The name is borrowed from the type reference, not copied, so that reference must live as
        // long as the value.
        out->type_name = n;
        out->type_len = len;
        return true;
    }
    i32 si = lwr_find_struct(lc, n, len);
    // A union does not say here which member is live, so it is not read, nor is a struct whose
    // field types are not recorded.
    if (si < 0 || lc->structs[si].union_decl || !lc->structs[si].field_types) return false;
    const StructLayout &row = lc->structs[si];
    if (!ct_mem_ok(vm, address, row.size) || !fields_of(run, row.field_count, out)) return false;
    out->type_name = n;
    out->type_len = len;
    for (u32 f = 0; f < row.field_count; f++) {
        out->names[f] = CtFieldName{row.field_names[f], row.field_name_lens[f]};
        // A failed read can leave a kind or a partly filled list in the element, so it is reset to
        // none.
        if (!mv_read(run, vm, row.field_types[f], address + row.field_offsets[f], &out->elems[f], depth + 1)) out->elems[f] = CtValue{};
    }
    return !x->failed;
}

// A struct, enum or tagged union m declares itself (no stub of another module's).
bool declares_type(const AstModule *m, const char *name, u32 len) {
    // The first declaration with the name decides. If it is a stub the answer is false, and the
    // later lists are not searched.
    for (const AstStruct *s = m->structs; s; s = s->next)
        if (same(s->name, s->name_len, name, len)) return !struct_is_stub(s);
    for (const AstEnum *e = m->enums; e; e = e->next)
        if (same(e->name, e->name_len, name, len)) return !enum_is_stub(e);
    for (const AstTagged *t = m->taggeds; t; t = t->next)
        if (same(t->name, t->name_len, name, len)) return !tagged_is_stub(t);
    return false;
}

// A shallow copy: the types inside are still shared with the original, so callers may replace the
// copy's own fields but must not write through its pointers.
TypeRef *type_copy(CtExec *x, const TypeRef *t) {
    TypeRef *c = vesk_arena_new<TypeRef>(x->arena);
    if (!c) {
        x->failed = 1;
        return nullptr;
    }
    *c = *t;
    return c;
}

// m's own types under the alias the module under evaluation imports m by, and the types of
// m's imports under that module's aliases of the same modules.
const TypeRef *named_seen(CtRun *run, AstModule *m, const TypeRef *t) {
    // Splits the name at its first dot. Without a dot it must be a type m declares; with one, the
    // part before it is m's alias for another module. If no alias is found, t is returned as it
    // is; null means memory ran out.
    CtExec *x = run->exec;
    const char *name = t->named.name;
    u32 len = t->named.name_len, dot = len;
    for (u32 i = 0; i < len; i++)
        if (name[i] == '.') {
            dot = i;
            break;
        }
    u32 al = 0;
    const char *alias = nullptr;
    if (dot == len) {
        if (declares_type(m, name, len)) alias = alias_of(run, m, &al);
    } else {
        alias = vesk_ct_alias_in(x, m, name, dot, &al);
    }
    if (!alias) return t;
    u32 rest = dot == len ? len : len - dot - 1;
    // Room for the alias, a dot, the rest and a closing zero. If m is imported as "gen", "Item"
    // needs 3 + 4 + 2 = 9 bytes for "gen.Item". If m's "util" is "u" here, "util.Vec" has a rest
    // of 3 and becomes "u.Vec".
    char *text = static_cast<char *>(vesk_arena_alloc(x->arena, u64(al) + rest + 2, 1));
    TypeRef *c = text ? type_copy(x, t) : nullptr;
    if (!c) {
        x->failed = 1;
        return nullptr;
    }
    std::memcpy(text, alias, al);
    text[al] = '.';
    std::memcpy(text + al + 1, dot == len ? name : name + dot + 1, rest);
    text[al + 1 + rest] = 0;
    c->named.name = text;
    c->named.name_len = al + 1 + rest;
    return c;
}

}  // namespace

// Returns a pointer into v's own elements, valid as long as they are. Null means v is not a struct
// or has no field of that name.
const CtValue *cv_field(const CtValue &v, const char *name) {
    if (v.kind != CTV_STRUCT || !v.names) return nullptr;
    u32 n = u32(std::strlen(name));
    for (u32 i = 0; i < v.count; i++)
        if (same(v.names[i].text, v.names[i].len, name, n)) return &v.elems[i];
    return nullptr;
}

// The entry point of the recursion: the helpers above call back into it with depth + 1. When it
// returns false, run->exec->failed tells the cases apart: set means the exec failed, as when
// memory runs out; clear means the value cannot be read as this type. The caller's error message
// depends on that difference.
bool mv_read(CtRun *run, const Vm *vm, const TypeRef *type, u64 address, CtValue *out, u32 depth) {
    *out = CtValue{};
    if (!type || depth > kMaxDepth || run->exec->failed) return false;
    const TypeRef *t = type;
    // A name of the module's aliases reads as the aliased type; "type" and the prelude's
    // records are no aliases of the module.
    if (t->kind == TYPE_NAMED && !named(t, "type") && !prelude_struct(run, t)) {
        LowerCtx *lc = layouts(run->exec);
        // Without a layout context the name stays unresolved, and named_value then refuses it
        // unless it is one of the prelude's enums.
        t = lc ? lwr_resolve_alias(lc, t) : t;
        if (!t) return false;
    }
    switch (t->kind) {
    case TYPE_PRIM: return prim_value(run, vm, t->prim.prim, address, out);
    case TYPE_SLICE: {
        if (!ct_mem_ok(vm, address, 16)) return false;
        u64 ptr = read_word(address, 8), len = read_word(address + 8, 8);
        const TypeRef *e = t->slice.elem;
        // A const slice of bytes is text and is read as a string; the same slice without const
        // becomes a list of integers.
        if (e && e->kind == TYPE_PRIM && (e->prim.prim == TOK_KW_U8 || e->prim.prim == TOK_KW_I8) && t->slice.const_)
            return mv_string(run->exec, vm, ptr, len, out);
        return elements(run, vm, e, ptr, len, out, depth);
    }
    case TYPE_ARRAY: {
        LowerCtx *lc = layouts(run->exec);
        i64 n = lc ? lwr_array_type_count(lc, t) : -1;
        // A length of -1 means the count is unknown. An array of length 0 passes and gives an
        // empty list.
        if (n < 0 || u64(n) > kMaxElements) return false;
        return elements(run, vm, t->array.elem, address, u64(n), out, depth);
    }
    case TYPE_OPTIONAL: {
        const TypeRef *in = t->optional.inner;
        if (!in || in->kind == TYPE_PTR || in->kind == TYPE_COMPONENT_TYPE) return false;
        if (!ct_mem_ok(vm, address, 8)) return false;
        // The first word is the presence flag and the payload starts 8 bytes in. An empty optional
        // is a successful read that leaves out as none.
        if (!read_word(address, 8)) return true;
        return mv_read(run, vm, in, address + 8, out, depth + 1);
    }
    case TYPE_NAMED: return named_value(run, vm, t, address, out, depth);
    default: return false;
    }
}

// Rewrites the names inside slices, arrays and optionals, copying only the levels that change, so
// the tree of the other module is left untouched. With m imported as "gen", a slice of Item
// becomes a slice of gen.Item. Types of the module under evaluation come back unchanged.
const TypeRef *mv_type_seen(CtRun *run, AstModule *m, const TypeRef *t, u32 depth) {
    if (!t || !m || m == run->exec->module || depth > kMaxDepth) return t;
    const TypeRef *in = nullptr;
    switch (t->kind) {
    case TYPE_NAMED:
        if (named(t, "type") || prelude_struct(run, t) || prelude_enum(t)) return t;
        return named_seen(run, m, t);
    case TYPE_SLICE: in = t->slice.elem; break;
    case TYPE_ARRAY: in = t->array.elem; break;
    case TYPE_OPTIONAL: in = t->optional.inner; break;
    default: return t;
    }
    const TypeRef *seen = mv_type_seen(run, m, in, depth + 1);
    if (seen == in) return t;
    // Null means a copy failed. It is passed up, and mv_read refuses a null type.
    if (!seen) return nullptr;
    TypeRef *c = type_copy(run->exec, t);
    if (!c) return nullptr;
    // Must pick the same member as the switch above; a new wrapper kind has to be added in both
    // places.
    TypeRef **inner = t->kind == TYPE_SLICE ? &c->slice.elem : t->kind == TYPE_ARRAY ? &c->array.elem : &c->optional.inner;
    *inner = const_cast<TypeRef *>(seen);
    return c;
}
