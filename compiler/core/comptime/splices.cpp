// Splices: the "$" places of a template where a compile-time value goes, resolved from the log
// of the execution, and the values as text (in names and strings) or as syntax (literals and
// type references).
#include <cstdio>
#include <cstring>

#include "comptime/emit.h"
#include "front/ast_make.h"
#include "front/scanner.h"
#include "front/token.h"

namespace {

constexpr const char *kMissing = "internal error: the generator computed no value for this compile-time point of its @emit template";

bool name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The splice text after the "$" at text[i]: its start and length, and where the splice ends;
// false when nothing after the "$" forms one.
bool splice_at(const char *text, u32 len, u32 i, u32 *start, u32 *n, u32 *end) {
    // The braced form. In "get_${#2}_x" with i = 4 the start is 6, the length 2 and the end 9, one
    // past the brace. Without a closing brace the splice takes the rest of the text and still
    // counts as one; whole_splice checks for the brace itself.
    if (i + 1 < len && text[i + 1] == '{') {
        u32 j = i + 2;
        while (j < len && text[j] != '}') j++;
        *start = i + 2;
        *n = j - (i + 2);
        *end = j < len ? j + 1 : len;
        return true;
    }
    // The bare form takes the longest run of name characters. '#' is not one of them, so a splice
    // number is recognized only inside braces.
    u32 j = i + 1;
    while (j < len && name_char(text[j])) j++;
    // A "$" at the end of the text, or before any other character, is ordinary text.
    if (j == i + 1) return false;
    *start = i + 1;
    *n = j - (i + 1);
    *end = j;
    return true;
}

// The nearest frame going outward from the scope, or null when no scope of the chain has one.
// Values are looked up in that frame.
CtFrame *frame_of(CtScope *scope) {
    for (CtScope *s = scope; s; s = s->parent)
        if (s->frame) return s->frame;
    return nullptr;
}

// The value of a splice text: a splice number of the statement, else none (a path names
// compile-time locals, which no generated block names for the replay).
CtValue splice_value(CtReplay *r, CtScope *scope, const char *text, u32 len) {
    // A text that is not "#" and digits, or a number past the statement's splices, gives an empty
    // value without an error. A valid number whose value was not computed is reported by
    // ct_emit_value.
    if (len >= 2 && text[0] == '#') {
        u32 n = 0;
        bool digits = true;
        for (u32 i = 1; i < len && digits; i++) {
            digits = text[i] >= '0' && text[i] <= '9';
            // Growth stops once n has nine digits, so it stays below 2^32 however long the text
            // is. A character that is no digit also changes n here, but digits is false by then
            // and n goes unused.
            if (n < 100000000) n = n * 10 + u32(text[i] - '0');
        }
        if (digits && n < r->emit->emit->splice_count) {
            const AstEmitSplice &s = r->emit->emit->splices[n];
            // The splice's expression node is the key of its value. Without a node there is
            // nothing to look up, and the error is placed at the @emit statement.
            return ct_emit_value(r, scope, s.expr, s.expr ? s.expr->pos : r->emit->pos);
        }
    }
    return CtValue{};
}

// Appends the text of a value; false for a kind that has none.
bool value_text(CtReplay *r, const CtValue &v, char *buf, u32 cap, u32 *n) {
    *n = 0;
    // Integers, booleans, strings and types have a text; the other kinds, such as floats, lists
    // and structs, return false with a length of 0.
    switch (v.kind) {
    case CTV_INT: *n = u32(std::snprintf(buf, cap, "%lld", static_cast<long long>(v.i))); return true;
    case CTV_BOOL: *n = u32(std::snprintf(buf, cap, "%s", v.i ? "true" : "false")); return true;
    // A longer string is cut at cap and gets no NUL; the length in n is what counts. splice_name
    // passes one byte more than a name may have, so that a string that is too long still overflows
    // the name and is noticed there.
    case CTV_STRING:
        *n = v.len < cap ? v.len : cap;
        if (*n) std::memcpy(buf, v.text, *n);
        return true;
    case CTV_TYPE: {
        if (!vesk_ct_type_valid(r->x, v.i)) return false;
        u32 len;
        const char *name = vesk_ct_type_name(r->x, v.i, &len);
        // A leading '~' in a type's name is left out of the spliced text.
        if (len && name[0] == '~') {
            name++;
            len--;
        }
        *n = len < cap ? len : cap;
        if (*n) std::memcpy(buf, name, *n);
        return true;
    }
    default: return false;
    }
}

// A text growing in the arena by doubling from 64 bytes.
struct Grow {
    Arena *arena;
    // Null until the first put that has bytes; users replace it by "".
    char *text;
    u64 len;
    // The bytes usable for text; the allocation has one more for the NUL.
    u64 cap;
    // Once set, later puts do nothing, so a caller may check it after a series of puts.
    bool failed;
};

void grow_put(Grow &g, const char *s, u64 n) {
    if (g.failed || !n) return;
    // Keeps the length within u32, the width of the text_len it ends up in.
    if (g.len + n > 0xFFFFFFFEull) {
        g.failed = true;
        return;
    }
    if (g.len + n > g.cap) {
        // With 60 bytes held and 100 to add, 160 are needed: the capacity goes from 64 to 128 to
        // 256. The old bytes are copied to the new block, and the old block stays in the arena.
        u64 cap = g.cap ? g.cap : 64;
        while (cap < g.len + n) cap *= 2;
        char *t = static_cast<char *>(vesk_arena_alloc(g.arena, cap + 1, 1));
        if (!t) {
            g.failed = true;
            return;
        }
        if (g.len) std::memcpy(t, g.text, g.len);
        g.text = t;
        g.cap = cap;
    }
    std::memcpy(g.text + g.len, s, n);
    g.len += n;
    g.text[g.len] = 0;
}

}  // namespace

// Tries the spellings of the tokens from TOK_KW_I8 to TOK_KW_COLOR, so a primitive keyword must
// lie in that range to be found. 0 means no match, and entry_to_ref tests the result as a truth
// value.
u32 ct_prim_named(const char *name, u32 len) {
    for (u32 tok = TOK_KW_I8; tok <= TOK_KW_COLOR; tok++) {
        const char *p = vesk_prim_spelling(tok);
        if (p && len == std::strlen(p) && std::memcmp(name, p, len) == 0) return tok;
    }
    return 0;
}

// Checks the shape alone: an ASCII letter or underscore, then letters, digits or underscores. A
// reserved word passes, while a name that still holds a "$" from an unresolved splice does not.
bool ct_emit_ident(const char *name, u32 len) {
    if (!len || !name) return false;
    char c = name[0];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_')) return false;
    for (u32 i = 1; i < len; i++)
        if (!name_char(name[i])) return false;
    return true;
}

void ct_emit_missing(CtReplay *r, SrcPos pos) {
    vesk_ct_log_missing(r->log);
    vesk_ct_error(r->x, pos, kMissing);
}

// The address of the template node is the key under which the execution's value is found, so
// callers must pass the node of the template and not a clone. A missing value is reported and
// replaced by an empty one, which lets the caller go on.
CtValue ct_emit_value(CtReplay *r, CtScope *scope, const void *site, SrcPos pos) {
    r->substitutions++;
    CtValue *v = site ? vesk_ct_frame_get(frame_of(scope), site) : nullptr;
    if (v) return *v;
    ct_emit_missing(r, pos);
    return CtValue{};
}

// The value of a text that is one splice from end to end: "${#1}" qualifies, "${#1}_x" does not,
// because its splice ends at 5 of 7 characters. Any other text gives an empty value without an
// error.
CtValue whole_splice(CtReplay *r, CtScope *scope, const char *text, u32 len) {
    u32 start, n, end;
    if (!len || text[0] != '$' || !splice_at(text, len, 0, &start, &n, &end) || end != len) return CtValue{};
    // Raised here and again in ct_emit_value, so a numbered splice adds two: the counter is not
    // the number of splices.
    r->substitutions++;
    if (text[1] == '{') {
        // splice_at also accepts "${#1" without its brace; it is refused here.
        if (text[len - 1] != '}') return CtValue{};
        for (u32 i = start; i < start + n; i++)
            if (text[i] == '$') return CtValue{};
    }
    return splice_value(r, scope, text + start, n);
}

// Replaces the splices inside a name by the text of their values. A name without "$" comes back as
// the same pointer, uncopied; otherwise the result is a new copy in the arena.
const char *splice_name(CtReplay *r, CtScope *scope, const char *text, u32 len, u32 *out_len) {
    *out_len = len;
    if (!ct_has_dollar(text, len)) return text;
    r->substitutions++;
    char buf[kCtSpliceNameMax + 1];
    u32 used = 0;
    bool cut = false;
    // Appends as much as still fits and remembers in cut that something was lost, so the buffer
    // cannot overflow and the error is raised once, after the loop.
    auto put = [&](const char *s, u32 n) {
        u32 room = kCtSpliceNameMax - used;
        if (n > room) {
            cut = true;
            n = room;
        }
        if (n) std::memcpy(buf + used, s, n);
        used += n;
    };
    for (u32 i = 0; i < len && !r->x->failed;) {
        u32 start, n, end;
        // A "$" that starts no splice is copied like any other character.
        if (text[i] != '$' || !splice_at(text, len, i, &start, &n, &end)) {
            put(text + i, 1);
            i++;
            continue;
        }
        CtValue v = splice_value(r, scope, text + start, n);
        char piece[kCtSpliceNameMax + 1];
        u32 pn;
        if (value_text(r, v, piece, kCtSpliceNameMax + 1, &pn)) {
            put(piece, pn);
        } else {
            // The unresolved splice stays visible in the name, written as in the source.
            put("$", 1);
            const char *shown = text + start;
            u32 shown_len = n;
            if (n >= 2 && text[start] == '#') {
                u32 k = 0;
                for (u32 c = start + 1; c < start + n && text[c] >= '0' && text[c] <= '9'; c++) k = k * 10 + u32(text[c] - '0');
                // The number means nothing to a reader, so the text recorded for that splice is
                // shown in its place: if splice 1 was written as f.name, "${#1}" appears as
                // "$f.name". The remaining "$" makes ct_emit_ident refuse the name.
                if (k < r->emit->emit->splice_count && r->emit->emit->splices[k].text) {
                    shown = r->emit->emit->splices[k].text;
                    shown_len = r->emit->emit->splices[k].text_len;
                }
            }
            put(shown, shown_len);
        }
        i = end;
    }
    if (cut) {
        // A name that does not fit is refused where the template stands: nothing is added.
        vesk_ct_error(r->x, r->emit->pos, "$ splice name exceeds 255 characters (truncated)");
    }
    char *copy = ast_text_copy(r->x->arena, buf, used);
    if (!copy) {
        r->x->failed = 1;
        *out_len = 0;
        return "";
    }
    *out_len = used;
    return copy;
}

// Resolves the splices of an interpolated string and keeps its other expressions for run time.
// Even parts are text, odd parts are expressions, and an expression is a splice when the text
// before it ends in "$". The parts "id $", x, " of ", y, "" with x = 7 become "id 7 of ", y, "".
// If y were a splice too, one plain string would remain.
AstExpr *splice_string_interp(CtReplay *r, CtScope *scope, const AstExpr *s) {
    Arena *a = r->x->arena;
    Grow g{a, nullptr, 0, 0, false};
    u32 n = s->interp.part_count;
    // A kept expression adds itself and the literal before it, and one literal closes the list.
    // With n parts there are at most n / 2 expressions, so n + 1 entries are enough.
    AstExpr **kept = vesk_arena_new_array<AstExpr *>(a, n + 1);
    u32 count = 0;
    if (!kept) {
        r->x->failed = 1;
        return nullptr;
    }
    // Ends the current literal and starts a new one. An empty literal is added as well, since the
    // result must keep text at even and expressions at odd indexes. The finished literal keeps the
    // buffer, so text and capacity are cleared to make the next put allocate its own.
    auto flush = [&](SrcPos pos) {
        AstExpr *lit = ast_expr_new(a, EXPR_STRING, pos);
        if (!lit) {
            g.failed = true;
            return;
        }
        lit->string_lit.text = g.text ? g.text : "";
        lit->string_lit.text_len = u32(g.len);
        kept[count++] = lit;
        g.text = nullptr;
        g.len = g.cap = 0;
    };
    for (u32 i = 0; i < n && !g.failed; i++) {
        const AstExpr *part = s->interp.parts[i];
        if (i % 2 == 0) {
            if (part && part->kind == EXPR_STRING) grow_put(g, part->string_lit.text, part->string_lit.text_len);
            continue;
        }
        if (g.len && g.text[g.len - 1] == '$') {
            // Drops the "$" that marked the splice; the value's text takes its place and joins the
            // text that follows.
            g.len--;
            CtValue v = ct_emit_value(r, scope, part, part ? part->pos : s->pos);
            char piece[512];
            u32 pn;
            if (value_text(r, v, piece, sizeof piece, &pn)) {
                // A string is taken from the value itself because piece holds at most its first
                // 512 bytes. The other texts come from piece.
                if (v.kind == CTV_STRING) grow_put(g, v.text, v.len);
                else grow_put(g, piece, pn);
            }
            continue;
        }
        flush(s->pos);
        AstExpr *c = clone_splice_expr(r, scope, part);
        if (!c) return nullptr;
        kept[count++] = c;
    }
    if (g.failed) {
        r->x->failed = 1;
        return nullptr;
    }
    // No expression was left for run time, so the result is a plain string literal and not an
    // interpolation with one part.
    if (!count) {
        AstExpr *lit = ast_expr_new(a, EXPR_STRING, s->pos);
        if (!lit) {
            r->x->failed = 1;
            return nullptr;
        }
        lit->string_lit.text = g.text ? g.text : "";
        lit->string_lit.text_len = u32(g.len);
        return lit;
    }
    flush(s->pos);
    AstExpr *out = ast_expr_new(a, EXPR_INTERP, s->pos);
    // g.failed is tested again because the closing flush can fail too.
    if (!out || g.failed) {
        r->x->failed = 1;
        return nullptr;
    }
    out->interp.parts = kept;
    out->interp.part_count = count;
    return out;
}

namespace {

AstExpr *int_expr(Arena *a, i64 v, SrcPos pos) {
    AstExpr *e = ast_expr_new(a, EXPR_INT, pos);
    if (e) e->int_lit.value = v;
    return e;
}

// An int narrowed to the width of an integer type, as the machine would store it, when it fits
// the width as a signed or an unsigned number; otherwise it stays as it is, so that the checker
// refuses it as it refuses a written literal that does not fit.
i64 narrow(i64 v, u32 prim) {
    // Any other type, such as i64 or bool, counts as 64 bits wide and leaves the value alone.
    u32 bits = prim == TOK_KW_I8 || prim == TOK_KW_U8 ? 8 : prim == TOK_KW_I16 || prim == TOK_KW_U16 ? 16
             : prim == TOK_KW_I32 || prim == TOK_KW_U32 ? 32 : 64;
    if (bits == 64) return v;
    // The range joins the signed and the unsigned one: for 8 bits -128 to 255. So 200 becomes -56
    // as an i8, -1 becomes 255 as a u8, and 300 stays 300.
    i64 lo = -(i64(1) << (bits - 1)), hi = (i64(1) << bits) - 1;
    if (v < lo || v > hi) return v;
    switch (prim) {
    case TOK_KW_I8: return i64(i8(v));
    case TOK_KW_I16: return i64(i16(v));
    case TOK_KW_I32: return i64(i32(v));
    case TOK_KW_U8: return i64(u8(v));
    case TOK_KW_U16: return i64(u16(v));
    case TOK_KW_U32: return i64(u32(v));
    default: return v;
    }
}

// A type's name as an expression: an identifier, or for a type an import qualifies the field
// access the parser makes of "alias.Name".
AstExpr *type_name_expr(Arena *a, const char *name, u32 len, SrcPos pos) {
    // Splits at the first dot: "geo.Shape" gives the identifier "geo" and the field "Shape". The
    // nodes point into name without copying it, so its bytes must live as long as they do.
    u32 dot = 0;
    while (dot < len && name[dot] != '.') dot++;
    AstExpr *id = ast_expr_new(a, EXPR_IDENT, pos);
    if (!id) return nullptr;
    id->ident.name = name;
    id->ident.name_len = dot;
    if (dot == len) return id;
    AstExpr *f = ast_expr_new(a, EXPR_FIELD, pos);
    if (!f) return nullptr;
    f->field.object = id;
    f->field.name = name + dot + 1;
    f->field.name_len = len - dot - 1;
    return f;
}

// An int for a named type that is an enum (through at most 16 aliases): the variant of that
// number, or the number cast to the type; null for any other named type.
AstExpr *enum_expr(CtReplay *r, i64 value, SrcPos pos, const TypeRef *target) {
    Arena *a = r->x->arena;
    const TypeRef *t = target;
    // Follows aliases by their whole name. The step limit also ends the walk when aliases name
    // each other in a circle.
    for (u32 step = 0; step < 16 && t && t->kind == TYPE_NAMED; step++) {
        const AstAlias *alias = nullptr;
        for (const AstAlias *al = r->x->module->aliases; al && !alias; al = al->next)
            if (al->name_len == t->named.name_len && std::memcmp(al->name, t->named.name, al->name_len) == 0) alias = al;
        if (!alias || !alias->type || alias->type->kind == TYPE_COMPONENT_TYPE) break;
        t = alias->type;
    }
    if (!t || t->kind != TYPE_NAMED) return nullptr;
    const AstEnum *en = nullptr;
    for (const AstEnum *e = r->x->module->enums; e && !en; e = e->next)
        if (e->name_len == t->named.name_len && std::memcmp(e->name, t->named.name, e->name_len) == 0) en = e;
    if (!en) return nullptr;
    // When variants share a number, the first one declared is used.
    for (u32 i = 0; i < en->variant_count; i++)
        if (en->variants[i].value == value) {
            AstExpr *f = ast_expr_new(a, EXPR_FIELD, pos);
            // Built from the name the target was written with, not from the enum the aliases led
            // to. With K an alias of an enum whose variant Blue is 2, the value 2 becomes K.Blue.
            AstExpr *o = type_name_expr(a, target->named.name, target->named.name_len, pos);
            if (!f || !o) break;
            f->field.object = o;
            f->field.name = en->variants[i].name;
            f->field.name_len = en->variants[i].name_len;
            return f;
        }
    // No variant has this number, so the integer is cast to the target type, which keeps the
    // value.
    AstExpr *c = ast_expr_new(a, EXPR_CAST, pos);
    // The target may be a local variable of struct_expr, so the tree gets its own copy in the
    // arena and never a pointer to the target.
    TypeRef *type = vesk_arena_new<TypeRef>(a);
    AstExpr *n = int_expr(a, value, pos);
    if (!c || !type || !n) {
        r->x->failed = 1;
        return nullptr;
    }
    *type = *target;
    c->cast.expr = n;
    c->cast.type = type;
    return c;
}

// A struct value as a literal of its type (the target's name when the value has none), one
// entry per field in declaration order; null when a field has no literal.
AstExpr *struct_expr(CtReplay *r, const CtValue &v, SrcPos pos, const TypeRef *target) {
    Arena *a = r->x->arena;
    const char *name = v.type_name;
    u32 len = v.type_len;
    if (!name && target && target->kind == TYPE_NAMED) {
        name = target->named.name;
        len = target->named.name_len;
    }
    // Without a type name, or without names for its fields, the value has no literal form: null,
    // with the failed flag untouched.
    if (!name || (v.count && !v.names)) return nullptr;
    // A type an import qualifies keeps the qualifier as the literal's name and leads with its
    // own name, as the parser writes "alias.Name { }".
    u32 dot = 0;
    while (dot < len && name[dot] != '.') dot++;
    // For "geo.Point" with two fields there are three entries: "Point" without a value, then the
    // fields from index 1. The literal's own name is then "geo".
    u32 lead = dot < len ? 1 : 0;
    AstExpr *e = ast_expr_new(a, EXPR_STRUCT_LIT, pos);
    AstFieldInit *entries = v.count + lead ? vesk_arena_new_array<AstFieldInit>(a, v.count + lead) : nullptr;
    if (!e || (v.count + lead && !entries)) {
        r->x->failed = 1;
        return nullptr;
    }
    if (lead) entries[0] = AstFieldInit{name + dot + 1, len - dot - 1, nullptr};
    for (u32 i = 0; i < v.count; i++) {
        // A field's declared type is its target: an enum field, or an array of them, names
        // its variants.
        const CtValue &f = v.elems[i];
        // The first element stands for the whole list when the field's type is derived; an empty
        // list gets no target.
        const CtValue *one = f.kind == CTV_LIST && f.count ? &f.elems[0] : &f;
        // Both live on this stack frame and serve as the target of the call below. That is enough
        // because ct_value_to_expr reads the target during the call and enum_expr copies what it
        // keeps.
        TypeRef named{}, array{};
        const TypeRef *field_type = nullptr;
        if (one->kind == CTV_INT && one->type_name) {
            named.kind = TYPE_NAMED;
            named.pos = pos;
            named.named.name = one->type_name;
            named.named.name_len = one->type_len;
            array.kind = TYPE_ARRAY;
            array.pos = pos;
            array.array.elem = &named;
            field_type = one == &f ? &named : &array;
        }
        AstExpr *value = ct_value_to_expr(r, f, pos, field_type);
        if (!value) return nullptr;
        entries[lead + i] = AstFieldInit{v.names[i].text, v.names[i].len, value};
    }
    e->struct_lit.type = name;
    e->struct_lit.type_len = dot;
    e->struct_lit.fields = entries;
    e->struct_lit.field_count = v.count + lead;
    return e;
}

}  // namespace

// Turns a value into the syntax of a literal, guided by the target type where there is one. Lists
// and structs recurse through here, and one element without a literal makes the whole result null.
// A null without r->x->failed means the value has no literal form, as for a type.
AstExpr *ct_value_to_expr(CtReplay *r, const CtValue &v, SrcPos pos, const TypeRef *target) {
    Arena *a = r->x->arena;
    // When the target is not an enum of the module, enum_expr gives null and the value goes on as
    // a plain integer.
    if (target && target->kind == TYPE_NAMED && v.kind == CTV_INT)
        if (AstExpr *e = enum_expr(r, v.i, pos, target)) return e;
    if (v.kind == CTV_STRUCT) return struct_expr(r, v, pos, target);
    // A copy, since the value may be narrowed or turned into a list below while the caller's stays
    // as it was.
    CtValue val = v;
    const TypeRef *elem = target && target->kind == TYPE_ARRAY ? target->array.elem : nullptr;
    if (elem && val.kind == CTV_STRING) {
        // The string's bytes, each an element.
        val = CtValue{};
        val.kind = CTV_LIST;
        val.count = v.len;
        val.elems = v.len ? vesk_arena_new_array<CtValue>(a, v.len) : nullptr;
        if (v.len && !val.elems) {
            r->x->failed = 1;
            return nullptr;
        }
        for (u32 i = 0; i < v.len; i++) {
            val.elems[i].kind = CTV_INT;
            // Through u8 a byte from 128 up stays positive: 0xC3 gives 195 whatever the sign of
            // char. The element type narrows it afterwards, so an i8 element gets -61.
            val.elems[i].i = u8(v.text[i]);
        }
    }
    if (target && target->kind == TYPE_PRIM && val.kind == CTV_INT) val.i = narrow(val.i, target->prim.prim);
    // Rounds to the precision the target can hold before the text is made: 0.1 is then written as
    // 0.10000000149011612.
    if (target && target->kind == TYPE_PRIM && val.kind == CTV_FLOAT && target->prim.prim == TOK_KW_F32) val.f = f64(f32(val.f));
    AstExpr *e = nullptr;
    switch (val.kind) {
    case CTV_INT: e = int_expr(a, val.i, pos); break;
    case CTV_FLOAT: {
        e = ast_expr_new(a, EXPR_FLOAT, pos);
        char text[64];
        // Seventeen significant digits are enough to read the same f64 back. A whole number such
        // as 3 prints without a point and gets ".0"; the "n" in the searched set keeps nan and inf
        // from getting one.
        int n = std::snprintf(text, sizeof text, "%.17g", val.f);
        // A float literal is written with a point or an exponent.
        if (n > 0 && !std::strpbrk(text, ".eEn") && n + 2 < int(sizeof text)) {
            text[n++] = '.';
            text[n++] = '0';
            text[n] = 0;
        }
        const char *copy = n > 0 ? ast_text_copy(a, text, u32(n)) : nullptr;
        if (!e || !copy) break;
        e->float_lit.value = val.f;
        e->float_lit.text = copy;
        e->float_lit.text_len = u32(n);
        break;
    }
    case CTV_BOOL:
        e = ast_expr_new(a, EXPR_BOOL, pos);
        if (e) e->bool_lit.value = val.i != 0;
        break;
    case CTV_STRING:
        e = ast_expr_new(a, EXPR_STRING, pos);
        if (e) {
            // The literal shares the value's bytes, so they must outlive the tree.
            e->string_lit.text = val.text;
            e->string_lit.text_len = val.len;
        }
        break;
    case CTV_LIST: {
        e = ast_expr_new(a, EXPR_ARRAY_LIT, pos);
        AstExpr **items = val.count ? vesk_arena_new_array<AstExpr *>(a, val.count) : nullptr;
        if (!e || (val.count && !items)) break;
        for (u32 i = 0; i < val.count; i++)
            if (!(items[i] = ct_value_to_expr(r, val.elems[i], pos, elem))) return nullptr;
        e->array_lit.elems = items;
        e->array_lit.elem_count = val.count;
        break;
    }
    default: return nullptr;
    }
    if (!e) r->x->failed = 1;
    return e;
}

// Writes a type of the registry as syntax, following inner types by recursion. An index that is
// not valid gives null, and a pointer, slice, array or optional around such a type gives null as
// well.
TypeRef *entry_to_ref(CtReplay *r, i64 t, SrcPos pos) {
    CtExec *x = r->x;
    if (!vesk_ct_type_valid(x, t)) return nullptr;
    // A reference into the type table that is used again after the recursive calls, so code added
    // here must not make that table grow.
    const CtTypeEntry &row = x->types[t];
    TypeRef *ref = vesk_arena_new<TypeRef>(x->arena);
    if (!ref) {
        x->failed = 1;
        return nullptr;
    }
    ref->pos = pos;
    switch (row.kind) {
    case CT_PRIMITIVE:
        // A primitive whose name is no keyword token leaves the switch and is written as a named
        // type.
        if (u32 tok = ct_prim_named(row.name, row.name_len)) {
            ref->kind = TYPE_PRIM;
            ref->prim.prim = tok;
            return ref;
        }
        break;
    case CT_POINTER:
        ref->kind = TYPE_PTR;
        ref->ptr.const_ = row.is_const;
        ref->ptr.volatile_ = row.is_volatile;
        ref->ptr.inner = entry_to_ref(r, row.inner, pos);
        return ref->ptr.inner ? ref : nullptr;
    case CT_SLICE:
        ref->kind = TYPE_SLICE;
        ref->slice.const_ = row.is_const;
        ref->slice.elem = entry_to_ref(r, row.inner, pos);
        return ref->slice.elem ? ref : nullptr;
    case CT_ARRAY:
        ref->kind = TYPE_ARRAY;
        ref->array.elem = entry_to_ref(r, row.inner, pos);
        // The length becomes an integer literal, as the size of an array type is an expression.
        ref->array.size = int_expr(x->arena, row.length, pos);
        return ref->array.elem && ref->array.size ? ref : nullptr;
    case CT_OPTIONAL:
        ref->kind = TYPE_OPTIONAL;
        ref->optional.inner = entry_to_ref(r, row.inner, pos);
        return ref->optional.inner ? ref : nullptr;
    case CT_FUNCTION: {
        ref->kind = TYPE_FNPTR;
        ref->fnptr.param_count = row.param_count;
        ref->fnptr.params = row.param_count ? vesk_arena_new_array<TypeRef *>(x->arena, row.param_count) : nullptr;
        if (row.param_count && !ref->fnptr.params) break;
        for (u32 i = 0; i < row.param_count; i++)
            if (!(ref->fnptr.params[i] = entry_to_ref(r, row.params[i], pos))) return nullptr;
        // A function without a result is known by a negative index or by the primitive named
        // "void"; both are written as a null return type.
        bool void_result = row.result < 0 || (vesk_ct_type_valid(x, row.result) && x->types[row.result].kind == CT_PRIMITIVE &&
                                              x->types[row.result].name_len == 4 &&
                                              std::memcmp(x->types[row.result].name, "void", 4) == 0);
        ref->fnptr.ret = void_result ? nullptr : entry_to_ref(r, row.result, pos);
        return ref;
    }
    default: break;
    }
    // A declared type: its name, qualified as the registry knows it.
    u32 n = row.qual_len ? row.qual_len + 1 + row.name_len : row.name_len;
    // For the qualifier "geo" and the name "Shape" n is 3 + 1 + 5 = 9, and one more byte holds the
    // NUL. The joined name has the "alias.Name" form that type_name_expr and struct_expr split
    // again at the dot.
    char *text = static_cast<char *>(vesk_arena_alloc(x->arena, n + 1, 1));
    if (!text) {
        x->failed = 1;
        return nullptr;
    }
    if (row.qual_len) {
        std::memcpy(text, row.qual, row.qual_len);
        text[row.qual_len] = '.';
        std::memcpy(text + row.qual_len + 1, row.name, row.name_len);
    } else if (row.name_len) {
        std::memcpy(text, row.name, row.name_len);
    }
    text[n] = 0;
    ref->kind = TYPE_NAMED;
    ref->named.name = text;
    ref->named.name_len = n;
    return ref;
}
