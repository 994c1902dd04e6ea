// The save and load code of a component with script glue: a carrier component `__Save` whose
// `__save` writes every var through the host's serial writer, whose `__lv<n>` readers read one
// var each and whose `__load` runs them, parsed back and moved into the component.
#include <cstdio>
#include <cstring>

#include "comptime/comptime.h"
#include "comptime/host_exchange.h"
#include "front/parser.h"
#include "front/scanner.h"
#include "front/src_paths.h"

namespace {

// The order matters: the kinds up to SG_ENUM take one slot and index kKindTexts, and sg_value
// tells them from the composite kinds with one comparison. A new one-slot kind needs a row at the
// same index.
enum SaveKind : u32 {
    SG_NONE = 0,
    SG_INTEGER = 1,
    SG_UNSIGNED = 2,
    SG_REAL = 3,
    SG_BOOLEAN = 4,
    SG_TEXT = 5,
    SG_ENUM = 6,
    SG_STRUCT = 7,
    SG_ARRAY = 8,
    SG_OPTIONAL = 9,
    SG_FRAME = 10,
};

// In bytes, measured on the key before escaping.
constexpr u32 kKeyMax = 127;
// A var itself is at depth 0 and each field, element or optional payload is one deeper. Depth 16
// is the last one accepted; at 17 sg_value reports the type as nested too deep.
constexpr u32 kDepthMax = 17;

// The writer and reader method, wire type and default of the one-slot kinds.
struct KindText {
    const char *method;
    const char *wire;
    const char *fallback;
};
// Row 0 stands for SG_NONE and is never printed, as sg_value has returned by then. The last row is
// SG_ENUM: an enum travels as an unsigned number and is cast back to its own type on load.
const KindText kKindTexts[] = {
    {"", "", ""},
    {"integer", "i64", "0"},
    {"unsigned", "u64", "0"},
    {"real", "f64", "0.0"},
    {"boolean", "bool", "false"},
    {"text", "string", "\"\""},
    {"unsigned", "u64", "0"},
};

// The state shared by the generators while one carrier is written. The text grows in buf, and
// failed ends the loops of ct_save_text after the first error.
struct SaveGen {
    CtExec *x;
    AstModule *module;
    AstComponent *comp;
    u32 scopes;     // reader scopes open at this point of the load text
    HxBuffer buf;
    u8 failed;      // an error was reported: later problems stay silent
    u32 counter;    // numbers the temporaries
};

// b ends in a zero byte and a need not. The lengths are compared first, so a mere prefix does not
// match and memcmp stays within both texts.
bool same(const char *a, u32 an, const char *b) { return an == std::strlen(b) && std::memcmp(a, b, an) == 0; }

// A key as a string literal's contents: a backslash before each backslash, quote and brace.
void put_key(HxBuffer *b, const char *key, u32 len) {
    for (u32 i = 0; i < len; i++) {
        char ch = key[i];
        if (ch == '\\' || ch == '"' || ch == '{' || ch == '}') vesk_hx_printf(b, "\\%c", ch);
        else vesk_hx_printf(b, "%c", ch);
    }
}

// A key escaped for a string literal, in the arena; the empty text when memory failed (the
// buffer's failure then stops the generation).
const char *escaped(SaveGen *g, const char *key, u32 len) {
    // Each byte can need a backslash, hence twice the length plus the final zero. The key a"b has
    // 3 bytes: 7 are allocated, and 4 and the zero are written.
    char *out = static_cast<char *>(vesk_arena_alloc(g->x->arena, 2 * u64(len) + 1, 1));
    if (!out) {
        g->buf.oom = 1;
        return "";
    }
    u32 at = 0;
    for (u32 i = 0; i < len; i++) {
        char ch = key[i];
        if (ch == '\\' || ch == '"' || ch == '{' || ch == '}') out[at++] = '\\';
        out[at++] = ch;
    }
    out[at] = 0;
    return out;
}

// The format must take its arguments in this order: a string, the component's name as a length and
// text pair, and a second string. Only the first error of a component is sent, but failed is set
// each time.
void report(SaveGen *g, SrcPos pos, const char *format, const char *a, const char *b) {
    if (!g->failed) ct_errorf(g->x, pos, format, a, int(g->comp->name_len), g->comp->name, b);
    g->failed = 1;
}

// Finds a struct of the module by its exact name, or gives null. Synthesized structs are found
// too, so sg_kind_of has to ask frame_struct first.
const AstStruct *sg_struct(SaveGen *g, const char *name, u32 len) {
    for (const AstStruct *s = g->module->structs; s; s = s->next)
        if (s->name_len == len && std::memcmp(s->name, name, len) == 0) return s;
    return nullptr;
}

// Decided by shape and not by name: exactly three fields, the first called data and the second
// len. The name of the third does not matter.
bool is_vec(const AstStruct *s) {
    return s->field_count == 3 && same(s->fields[0].name, s->fields[0].name_len, "data") &&
           same(s->fields[1].name, s->fields[1].name_len, "len");
}

// Looks for the name as written and then with the component's name in front, so that open in the
// component Door is also tried as Door__open. A struct counts as a frame only if it is synthesized
// and has both a __w and a __state field. A match without them does not end the search, and a
// joined name too long for the buffer is not tried.
const AstStruct *frame_struct(SaveGen *g, const char *name, u32 len) {
    char joined[600];
    int n = std::snprintf(joined, sizeof joined, "%.*s__%.*s", int(g->comp->name_len), g->comp->name, int(len), name);
    for (int pass = 0; pass < 2; pass++) {
        const AstStruct *s = pass == 0 ? sg_struct(g, name, len) : n > 0 && n < int(sizeof joined) ? sg_struct(g, joined, u32(n)) : nullptr;
        if (!s || !s->synthesized) continue;
        bool w = false, state = false;
        for (u32 i = 0; i < s->field_count; i++) {
            w = w || same(s->fields[i].name, s->fields[i].name_len, "__w");
            state = state || same(s->fields[i].name, s->fields[i].name_len, "__state");
        }
        if (w && state) return s;
    }
    return nullptr;
}

// A fixed array's literal length, or 0.
i64 array_length(const TypeRef *t) {
    const AstExpr *n = t->array.size;
    return n && n->kind == EXPR_INT ? n->int_lit.value : 0;
}

// Sorts a type by how it is saved. *reason is set at the start and is meaningful only with
// SG_NONE, where sg_value puts it into the error. An optional is accepted here whatever it holds;
// its payload is checked in sg_value.
u32 sg_kind_of(SaveGen *g, const TypeRef *t, const char **reason) {
    *reason = "of a type with no saved form";
    if (!t) {
        *reason = "of a type the compiler could not tell";
        return SG_NONE;
    }
    switch (t->kind) {
    case TYPE_PRIM:
        switch (t->prim.prim) {
        case TOK_KW_I8: case TOK_KW_I16: case TOK_KW_I32: case TOK_KW_I64: return SG_INTEGER;
        case TOK_KW_U8: case TOK_KW_U16: case TOK_KW_U32: case TOK_KW_U64: return SG_UNSIGNED;
        case TOK_KW_F32: case TOK_KW_F64: return SG_REAL;
        case TOK_KW_BOOL: return SG_BOOLEAN;
        case TOK_KW_STRING: return SG_TEXT;
        default: return SG_NONE;
        }
    case TYPE_PTR: *reason = "a pointer"; return SG_NONE;
    case TYPE_SLICE: *reason = "a slice"; return SG_NONE;
    case TYPE_ARRAY: {
        // A length that is not an integer literal comes back as 0 and so fails the same test as
        // one out of range. The bound matters because sg_value writes out code for each element.
        i64 n = array_length(t);
        if (n >= 1 && n <= 1024) return SG_ARRAY;
        *reason = "a fixed array without a literal length up to 1024";
        return SG_NONE;
    }
    case TYPE_OPTIONAL: return SG_OPTIONAL;
    case TYPE_FALLIBLE: *reason = "a T or E"; return SG_NONE;
    case TYPE_FNPTR: *reason = "a function pointer"; return SG_NONE;
    case TYPE_NAMED: {
        const char *name = t->named.name;
        u32 len = t->named.name_len;
        // Names are resolved in a fixed order: component, frame, struct, enum, tagged union. The
        // frame comes before the struct because a frame is itself a struct in the module's list
        // and would otherwise be saved field by field.
        for (const AstComponent *c = g->module->components; c; c = c->next)
            if (c->name_len == len && std::memcmp(c->name, name, len) == 0) {
                *reason = "a component";
                return SG_NONE;
            }
        if (frame_struct(g, name, len)) return SG_FRAME;
        if (const AstStruct *s = sg_struct(g, name, len)) {
            if (is_vec(s)) {
                *reason = "a Vec";
                return SG_NONE;
            }
            return SG_STRUCT;
        }
        for (const AstEnum *e = g->module->enums; e; e = e->next)
            if (e->name_len == len && std::memcmp(e->name, name, len) == 0) return SG_ENUM;
        for (const AstTagged *u = g->module->taggeds; u; u = u->next)
            if (u->name_len == len && std::memcmp(u->name, name, len) == 0) {
                *reason = "a tagged union";
                return SG_NONE;
            }
        return SG_NONE;
    }
    default: return SG_NONE;
    }
}

// Writes the type as source text for the generated code, recursing through arrays and optionals:
// an array of 4 optional i32 becomes [4]?i32. Other kinds, and a null type, leave the empty text.
// buf ends in a zero byte whenever size is not 0.
void sg_type_text(const TypeRef *t, char *buf, u32 size) {
    if (!size) return;
    buf[0] = 0;
    if (!t) return;
    switch (t->kind) {
    case TYPE_PRIM: {
        const char *s = vesk_prim_spelling(t->prim.prim);
        std::snprintf(buf, size, "%s", s ? s : "?");
        return;
    }
    case TYPE_ARRAY: {
        char inner[256];
        sg_type_text(t->array.elem, inner, sizeof inner);
        std::snprintf(buf, size, "[%lld]%s", (long long)array_length(t), inner);
        return;
    }
    case TYPE_OPTIONAL: {
        char inner[256];
        sg_type_text(t->optional.inner, inner, sizeof inner);
        std::snprintf(buf, size, "?%s", inner);
        return;
    }
    case TYPE_NAMED: std::snprintf(buf, size, "%.*s", int(t->named.name_len), t->named.name); return;
    default: return;
    }
}

// Writes the block a generated reader runs when a read fails: one leave for each open scope, then
// return 1. With two scopes open that is two leaves. g->scopes itself is unchanged, since the code
// after the block runs with those scopes still open.
void sg_fail(SaveGen *g) {
    vesk_hx_printf(&g->buf, " {");
    for (u32 i = 0; i < g->scopes; i++) vesk_hx_printf(&g->buf, " __sr.leave(__sr.ctx);");
    vesk_hx_printf(&g->buf, " return 1; }");
}

// Appends the code that saves or loads one value and calls itself for its parts. value is the
// expression that names the place, such as pos.x, and key its name in the enclosing scope; var is
// only for messages. A false result means that an error was reported and g->failed is set, so
// callers just stop.
bool sg_value(SaveGen *g, bool save, const char *value, const char *key, u32 key_len, const TypeRef *t, const char *var, u32 depth) {
    // Taken before any recursion, so the names __t, __s and __v with this number belong to this
    // call alone, even when nested values add their own.
    u32 c = ++g->counter;
    HxBuffer *b = &g->buf;
    const char *reason = "a type nested this deep";
    u32 kind = depth >= kDepthMax ? SG_NONE : sg_kind_of(g, t, &reason);
    // The payload is checked before any text is written. An optional of an optional is refused,
    // and so is an optional of a frame.
    if (kind == SG_OPTIONAL) {
        const char *inner_reason;
        u32 payload = sg_kind_of(g, t->optional.inner, &inner_reason);
        if (payload == SG_NONE || payload == SG_OPTIONAL || payload == SG_FRAME) {
            kind = SG_NONE;
            reason = payload == SG_NONE ? inner_reason : "an optional of that type";
        }
    }
    // A frame can be saved only as the var itself, not as a field, an element or a payload.
    if (kind == SG_FRAME && depth > 0) {
        kind = SG_NONE;
        reason = "a coroutine frame inside another value";
    }
    if (kind == SG_NONE) {
        if (!g->failed)
            ct_errorf(g->x, g->comp->pos, "var '%s' of '%.*s' cannot be saved: %s has no saved form yet; mark it @serial.skip", var,
                      int(g->comp->name_len), g->comp->name, reason);
        g->failed = 1;
        return false;
    }
    const char *key_text = escaped(g, key, key_len);
    char type[256];
    sg_type_text(t, type, sizeof type);
    if (kind <= SG_ENUM) {
        const KindText &kt = kKindTexts[kind];
        if (save) {
            // Booleans and strings already have their wire type. Numbers and enums are cast to the
            // 64-bit type the writer method takes.
            if (kind == SG_BOOLEAN || kind == SG_TEXT) vesk_hx_printf(b, "        __sw.%s(__sw.ctx, \"%s\", %s);\n", kt.method, key_text, value);
            else vesk_hx_printf(b, "        __sw.%s(__sw.ctx, \"%s\", (%s) as %s);\n", kt.method, key_text, value, kt.wire);
            return true;
        }
        // The value is read into a temporary and assigned only after the read succeeded. For an
        // i32 var hp with number 1 the text declares __t1 as i64, reads the key hp into it and
        // ends with hp = __t1 as i32.
        vesk_hx_printf(b, "        var __t%u: %s = %s;\n", c, kt.wire, kt.fallback);
        vesk_hx_printf(b, "        if (!__sr.%s(__sr.ctx, \"%s\", &__t%u))", kt.method, key_text, c);
        sg_fail(g);
        vesk_hx_printf(b, "\n");
        // The cast is left out where the type is the wire type already, as for i64, u64 and f64.
        if (kind == SG_BOOLEAN || kind == SG_TEXT || std::strcmp(type, kt.wire) == 0) vesk_hx_printf(b, "        %s = __t%u;\n", value, c);
        else vesk_hx_printf(b, "        %s = __t%u as %s;\n", value, c, type);
        return true;
    }
    if (kind == SG_STRUCT || kind == SG_ARRAY) {
        if (save) {
            vesk_hx_printf(b, "        __sw.begin(__sw.ctx, \"%s\");\n", key_text);
        } else {
            vesk_hx_printf(b, "        if (!__sr.enter(__sr.ctx, \"%s\"))", key_text);
            // Written before scopes goes up: when enter fails, this scope was not opened, so only
            // the outer ones are left.
            sg_fail(g);
            vesk_hx_printf(b, "\n");
            g->scopes++;
        }
        char inner[600];
        if (kind == SG_STRUCT) {
            const AstStruct *s = sg_struct(g, t->named.name, t->named.name_len);
            for (u32 i = 0; s && i < s->field_count; i++) {
                const AstField &f = s->fields[i];
                // Fields whose names begin with two underscores are neither saved nor loaded. As
                // this holds in both directions, the two texts stay in step.
                if (f.name_len >= 2 && f.name[0] == '_' && f.name[1] == '_') continue;
                int n = std::snprintf(inner, sizeof inner, "%s.%.*s", value, int(f.name_len), f.name);
                // A cut path would name another place or not parse, so it is an error and not
                // shortened.
                if (n < 0 || n >= int(sizeof inner)) {
                    report(g, g->comp->pos, "var '%s' of '%.*s' cannot be saved: %s has no saved form yet; mark it @serial.skip", var,
                           "a type nested this deep");
                    return false;
                }
                if (!sg_value(g, save, inner, f.name, f.name_len, f.type, var, depth + 1)) return false;
            }
        } else {
            i64 n = array_length(t);
            // The array is unrolled: each element gets its own code, with its decimal index as
            // key. Element 2 of pos is the value pos[2] under the key 2. An array of 4 structs
            // with 3 number fields each thus gives 12 writes.
            for (i64 i = 0; i < n; i++) {
                int w = std::snprintf(inner, sizeof inner, "%s[%lld]", value, (long long)i);
                char index[24];
                int kl = std::snprintf(index, sizeof index, "%lld", (long long)i);
                if (w < 0 || w >= int(sizeof inner)) {
                    report(g, g->comp->pos, "var '%s' of '%.*s' cannot be saved: %s has no saved form yet; mark it @serial.skip", var,
                           "a type nested this deep");
                    return false;
                }
                if (!sg_value(g, save, inner, index, u32(kl), t->array.elem, var, depth + 1)) return false;
            }
        }
        if (save) {
            vesk_hx_printf(b, "        __sw.end(__sw.ctx);\n");
        } else {
            vesk_hx_printf(b, "        __sr.leave(__sr.ctx);\n");
            // Matches the increment after enter, so a read written after this value no longer
            // leaves its scope on failure.
            g->scopes--;
        }
        return true;
    }
    if (kind == SG_OPTIONAL) {
        const TypeRef *inner = t->optional.inner;
        char payload[600];
        if (save) {
            // An optional is saved as a scope with the boolean some and, only when it is set, the
            // payload under value. The load below reads some first and so knows whether to look
            // for value.
            vesk_hx_printf(b, "        __sw.begin(__sw.ctx, \"%s\");\n", key_text);
            vesk_hx_printf(b, "        if (%s != null) {\n", value);
            vesk_hx_printf(b, "        __sw.boolean(__sw.ctx, \"some\", true);\n");
            std::snprintf(payload, sizeof payload, "(%s)!", value);
            if (!sg_value(g, true, payload, "value", 5, inner, var, depth + 1)) return false;
            vesk_hx_printf(b, "        } else { __sw.boolean(__sw.ctx, \"some\", false); }\n");
            vesk_hx_printf(b, "        __sw.end(__sw.ctx);\n");
            return true;
        }
        vesk_hx_printf(b, "        if (!__sr.enter(__sr.ctx, \"%s\"))", key_text);
        sg_fail(g);
        vesk_hx_printf(b, "\n");
        g->scopes++;
        vesk_hx_printf(b, "        var __s%u: bool = false;\n", c);
        vesk_hx_printf(b, "        if (!__sr.boolean(__sr.ctx, \"some\", &__s%u))", c);
        sg_fail(g);
        vesk_hx_printf(b, "\n");
        vesk_hx_printf(b, "        if (__s%u) {\n", c);
        const char *ignored;
        u32 pk = sg_kind_of(g, inner, &ignored);
        char ptype[256];
        sg_type_text(inner, ptype, sizeof ptype);
        // The payload needs a variable of its own to be read into, and each kind has its own way
        // to start one. Integers, unsigned numbers and enums share the default, a zero cast to the
        // type.
        switch (pk) {
        case SG_REAL: vesk_hx_printf(b, "        var __v%u: %s = 0.0;\n", c, ptype); break;
        case SG_BOOLEAN: vesk_hx_printf(b, "        var __v%u: bool = false;\n", c); break;
        case SG_TEXT: vesk_hx_printf(b, "        var __v%u: string = \"\";\n", c); break;
        case SG_STRUCT: vesk_hx_printf(b, "        var __v%u: %s = %s { .. };\n", c, ptype, ptype); break;
        case SG_ARRAY: vesk_hx_printf(b, "        var __v%u: %s;\n", c, ptype); break;
        default: vesk_hx_printf(b, "        var __v%u: %s = 0 as %s;\n", c, ptype, ptype); break;
        }
        std::snprintf(payload, sizeof payload, "__v%u", c);
        if (!sg_value(g, false, payload, "value", 5, inner, var, depth + 1)) return false;
        // The optional changes only here, after its whole payload was read. When some was false it
        // becomes null.
        vesk_hx_printf(b, "        %s = __v%u;\n        } else { %s = null; }\n", value, c, value);
        // Stands after both branches, so the scope is left once whether or not there was a
        // payload.
        vesk_hx_printf(b, "        __sr.leave(__sr.ctx);\n");
        g->scopes--;
        return true;
    }
    // A coroutine frame.
    if (save) {
        vesk_hx_printf(b, "        __sw.begin(__sw.ctx, \"%s\");\n", key_text);
        // The contents of a frame are left to the built-in, which gets the writer itself. Its
        // failure makes __save return 1.
        vesk_hx_printf(b, "        @frame_save(&%s, &__sw) or { return 1; };\n", value);
        vesk_hx_printf(b, "        __sw.end(__sw.ctx);\n");
        return true;
    }
    vesk_hx_printf(b, "        if (!__sr.enter(__sr.ctx, \"%s\"))", key_text);
    sg_fail(g);
    vesk_hx_printf(b, "\n");
    vesk_hx_printf(b, "        @frame_load(&%s, &__sr) or", value);
    sg_fail(g);
    vesk_hx_printf(b, ";\n");
    vesk_hx_printf(b, "        __sr.leave(__sr.ctx);\n");
    return true;
}

// The var's saved key and whether it is skipped; false after reporting a use it does not take.
bool sg_var_attrs(SaveGen *g, const AstCompVar &v, const char *name, const char **key, u32 *key_len, bool *skip) {
    *key = v.name;
    *key_len = v.name_len;
    *skip = false;
    // Any attribute other than the two accepted forms ends the check with an error, also one from
    // another module. After several renames the last one holds.
    for (u32 i = 0; i < v.attr_count; i++) {
        const AstAttrUse &a = v.attrs[i];
        bool serial = same(a.module ? a.module : "", a.module ? a.module_len : 0, "serial");
        if (serial && same(a.name, a.name_len, "skip") && a.arg_count == 0) {
            *skip = true;
            continue;
        }
        if (serial && same(a.name, a.name_len, "rename") && a.arg_count == 1 && a.args[0] && a.args[0]->kind == EXPR_STRING) {
            *key = a.args[0]->string_lit.text;
            *key_len = a.args[0]->string_lit.text_len;
            continue;
        }
        if (!g->failed)
            ct_errorf(g->x, a.pos, "var '%s' of '%.*s': a component var takes @serial.skip or @serial.rename(\"name\")", name,
                      int(g->comp->name_len), g->comp->name);
        g->failed = 1;
        return false;
    }
    // The limit is on the final key, so a rename can shorten the key of a var with a long name.
    if (*key_len > kKeyMax) {
        if (!g->failed)
            ct_errorf(g->x, v.pos, "var '%s' of '%.*s': its serial key is %u bytes, a key is at most %u", name, int(g->comp->name_len),
                      g->comp->name, *key_len, kKeyMax);
        g->failed = 1;
        return false;
    }
    return true;
}

}  // namespace

// Builds the carrier's source text in three passes over the vars: __save, the readers, then
// __load. On success the buffer passes to *out and the caller frees it; on failure it is freed
// here. Running out of memory in the buffer is not a failure here but is left in its oom flag for
// the caller.
bool ct_save_text(CtExec *x, AstComponent *c, HxBuffer *out) {
    SaveGen g{};
    g.x = x;
    g.module = x->module;
    g.comp = c;
    HxBuffer *b = &g.buf;
    const u32 n = c->var_count;
    // Filled in the first pass and used by the other two, so that attributes are checked, and
    // their errors reported, once for each var.
    const char **keys = n ? vesk_arena_new_array<const char *>(x->arena, n) : nullptr;
    u32 *key_lens = n ? vesk_arena_new_array<u32>(x->arena, n) : nullptr;
    u8 *skipped = n ? vesk_arena_new_array<u8>(x->arena, n) : nullptr;
    if (n && (!keys || !key_lens || !skipped)) {
        x->failed = 1;
        return false;
    }
    char name[128];
    vesk_hx_printf(b, "component __Save {\n    fn __save() -> i64 {\n        var __sw: __serial.Writer = __serial.writer();\n");
    for (u32 j = 0; j < n && !g.failed; j++) {
        const AstCompVar &v = c->vars[j];
        std::snprintf(name, sizeof name, "%.*s", int(v.name_len), v.name);
        bool skip;
        if (!sg_var_attrs(&g, v, name, &keys[j], &key_lens[j], &skip)) break;
        skipped[j] = skip;
        // The result can be ignored: false comes with g.failed set, which ends the loop.
        if (!skip) sg_value(&g, true, name, keys[j], key_lens[j], v.type, name, 0);
    }
    vesk_hx_printf(b, "        return 0;\n    }\n");
    for (u32 j = 0; j < n && !g.failed; j++) {
        if (skipped[j]) continue;
        const AstCompVar &v = c->vars[j];
        std::snprintf(name, sizeof name, "%.*s", int(v.name_len), v.name);
        // Readers are numbered by the var's index, skipped vars included. With a, a skipped b, and
        // c there are __lv0 and __lv2, and __load must use the same numbers.
        vesk_hx_printf(b, "    fn __lv%u() -> i64 {\n        var __sr: __serial.Reader = __serial.reader();\n", j);
        const char *ignored;
        u32 kind = sg_kind_of(&g, v.type, &ignored);
        // A struct or array is loaded part by part, so the parts go into a copy that starts with
        // the var's present value. The var is assigned only at the end, and a reader that fails
        // midway leaves it as it was.
        if (kind == SG_STRUCT || kind == SG_ARRAY) {
            char temp[24], type[256];
            std::snprintf(temp, sizeof temp, "__c%u", j);
            sg_type_text(v.type, type, sizeof type);
            vesk_hx_printf(b, "        var %s: %s = %s;\n", temp, type, name);
            if (!sg_value(&g, false, temp, keys[j], key_lens[j], v.type, name, 0)) break;
            vesk_hx_printf(b, "        %s = %s;\n", name, temp);
        } else if (!sg_value(&g, false, name, keys[j], key_lens[j], v.type, name, 0)) {
            break;
        }
        vesk_hx_printf(b, "        return 0;\n    }\n");
    }
    // With same set, the first reader that fails ends the load with 1, and vars loaded before it
    // keep their new values. Otherwise the load goes on with the next var and returns 0 in the
    // end.
    vesk_hx_printf(b, "    fn __load(same: bool) -> i64 {\n");
    for (u32 k = 0; k < n && !g.failed; k++) {
        if (skipped[k]) continue;
        const AstCompVar &v = c->vars[k];
        vesk_hx_printf(b, "        if (__lv%u() != 0) {\n            if (same) { return 1; }\n", k);
        const char *ignored;
        // A key that is present but could not be read is passed on to retyped under the var's
        // name, while a missing key goes by in silence. Frames make no such call.
        if (sg_kind_of(&g, v.type, &ignored) != SG_FRAME) {
            vesk_hx_printf(b, "            if (__serial.has(\"");
            put_key(b, keys[k], key_lens[k]);
            vesk_hx_printf(b, "\")) { __serial.retyped(\"%.*s\"); }\n", int(v.name_len), v.name);
        }
        vesk_hx_printf(b, "        }\n");
    }
    vesk_hx_printf(b, "        return 0;\n    }\n}\n");
    if (g.failed) {
        vesk_hx_buffer_free(b);
        return false;
    }
    *out = g.buf;
    return true;
}

// Generates the text, parses it as an ordinary module and moves the carrier's methods to the
// component. If the text cannot be stored or gives no methods, x->failed is set and the component
// stays unchanged.
bool ct_save_code(CtExec *x, AstComponent *c) {
    HxBuffer buf{};
    if (!ct_save_text(x, c, &buf)) return false;
    HxBuffer *b = &buf;
    bool ok = !b->oom;
    char *text = ok ? static_cast<char *>(vesk_arena_alloc(x->arena, u64(b->len) + 1, 1)) : nullptr;
    // The copy includes the final zero byte. The scanner reads this arena copy, because the buffer
    // is freed before scanning starts.
    if (text) std::memcpy(text, b->text, u64(b->len) + 1);
    i64 len = b->len;
    vesk_hx_buffer_free(b);
    const char *path = vesk_arena_pos_path(x->arena, c->pos);
    Scanner *sc = text ? vesk_scanner_create(x->arena, text, u32(len), path ? path : "<save code>") : nullptr;
    AstModule *parsed = sc ? vesk_parse(x->arena, sc, x->diag, x->diag_user) : nullptr;
    AstComponent *carrier = parsed ? parsed->components : nullptr;
    // The text contains __save and __load even for a component without vars, so an empty method
    // list means that the parse did not succeed.
    if (!carrier || !carrier->methods) {
        x->failed = 1;
        return false;
    }
    // The methods go behind the component's own, whose order does not change.
    AstFn **tail = &c->methods;
    while (*tail) tail = &(*tail)->next;
    *tail = carrier->methods;
    // The carrier's list is now the tail of the component's, so this reaches just the moved
    // methods. They take the component's position, as their own lies in the generated text, which
    // no source file holds.
    for (AstFn *f = carrier->methods; f; f = f->next) {
        f->synthesized = SYNTH_GLUE;
        f->pos = c->pos;
    }
    return true;
}
