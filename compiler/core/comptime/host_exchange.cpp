/*
 * Works out how a value of a language type is laid out in i64 slots and strings, and prints source
 * code that reads and writes values in that layout. vesk_hx_plan walks the type, asks the caller's
 * lookup about named types, and builds a tree of HxPlan nodes in the arena or leaves a reason why
 * the type does not cross. For compound types vesk_hx_emit must run next: it numbers the nodes and
 * prints their helper functions. vesk_hx_read, vesk_hx_write and vesk_hx_write_result then print
 * code that calls those helpers by number, so mode and prefix must be the same throughout. Output
 * collects in an HxBuffer whose oom flag sticks, so a caller can check it once at the end.
 */
#include "comptime/host_exchange.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "front/token.h"

namespace {

// Bounds the recursion of plan. A struct that holds an optional of itself would otherwise be
// expanded without end.
constexpr u32 kHxDepthMax = 32;

// The state of one vesk_hx_plan call, passed through the whole recursion. The message buffer
// belongs to the caller.
struct Planner {
    Arena *arena;
    HxLookupFn lookup;
    void *user;
    char *message;
    u32 message_size;
    // Is 1 while the outermost type is planned, which is how a fallible type is recognised as
    // standing at the top.
    u32 depth;
};

// Only the first reason is kept. The innermost failure speaks first, so outer levels and the final
// "out of memory" cannot hide it.
void say(Planner *p, const char *text) {
    if (p->message_size && !p->message[0]) std::snprintf(p->message, p->message_size, "%s", text);
}

// Copies text into the arena, so callers may pass a local buffer. Null means that memory ran out,
// and no reason is recorded here because vesk_hx_plan adds it at the end.
HxPlan *node(Planner *p, u32 kind, const char *text, u64 len) {
    HxPlan *n = vesk_arena_new<HxPlan>(p->arena);
    char *copy = n ? vesk_arena_new_array<char>(p->arena, len + 1) : nullptr;
    if (!copy) return nullptr;
    std::memcpy(copy, text, len);
    n->kind = kind;
    n->text = copy;
    // Scalars take one slot, and a string takes no slot but counts as one string. Other kinds
    // start at zero, and the caller adds their flag, tag and parts.
    n->slots = kind >= HX_BOOL && kind <= HX_F64 ? 1 : 0;
    n->strings = kind == HX_STRING ? 1 : 0;
    return n;
}

// a + b * k, refused past the most one value may take.
bool add_slots(Planner *p, u32 *to, u64 b, u64 k) {
    u64 sum = *to + b * k;
    if (k && b > kHxSlotsMax) sum = u64(kHxSlotsMax) + 1;
    // Slots and strings are each held to this limit separately. An array of 300 elements with 200
    // slots each takes 60000 and passes, while 400 of them would take 80000 and are refused with
    // *to unchanged.
    if (sum > kHxSlotsMax) {
        say(p, "the value takes more than 65536 slots, the most that cross at once");
        return false;
    }
    *to = u32(sum);
    return true;
}

// Names the primitives that cross as HX_INTEGER, color among them. Null makes plan_type refuse the
// type; bool, the floats and string are handled there before this is asked.
const char *prim_text(u32 prim) {
    switch (prim) {
    case TOK_KW_I8: return "i8";
    case TOK_KW_I16: return "i16";
    case TOK_KW_I32: return "i32";
    case TOK_KW_I64: return "i64";
    case TOK_KW_U8: return "u8";
    case TOK_KW_U16: return "u16";
    case TOK_KW_U32: return "u32";
    case TOK_KW_U64: return "u64";
    case TOK_KW_COLOR: return "color";
    default: return nullptr;
    }
}

// Declared ahead because plan, plan_type, plan_named and plan_fields call each other in a cycle.
HxPlan *plan(Planner *p, const AstModule *m, const TypeRef *t);

// The plans of fields, as the members of a struct node (slots summed into it).
bool plan_fields(Planner *p, const AstModule *m, HxPlan *s, const AstField *fields, u32 count) {
    s->member_count = count;
    // A struct without fields still asks for one element, so no array of length zero is requested.
    s->member_names = vesk_arena_new_array<const char *>(p->arena, count ? count : 1);
    s->member_name_lens = vesk_arena_new_array<u32>(p->arena, count ? count : 1);
    s->members = vesk_arena_new_array<HxPlan>(p->arena, count ? count : 1);
    if (!s->member_names || !s->member_name_lens || !s->members) return false;
    for (u32 i = 0; i < count; i++) {
        const TypeRef *ft = fields[i].type;
        if (!ft || (ft->kind == TYPE_PRIM && ft->prim.prim == TOK_KW_VOID)) {
            say(p, "a void field does not cross");
            return false;
        }
        HxPlan *f = plan(p, m, ft);
        if (!f) return false;
        s->member_names[i] = fields[i].name;
        s->member_name_lens[i] = fields[i].name_len;
        // The node is copied by value into the member array. The number that emit_node assigns
        // later lives in this copy, so printing has to go through members and not through f.
        s->members[i] = *f;
        // The sums follow declaration order, the same order in which struct_literal and
        // struct_writes advance their offsets.
        if (!add_slots(p, &s->slots, f->slots, 1) || !add_slots(p, &s->strings, f->strings, 1)) return false;
    }
    return true;
}

HxPlan *plan_named(Planner *p, const AstModule *m, const TypeRef *t) {
    const AstStruct *st = nullptr;
    const AstEnum *en = nullptr;
    const AstTagged *tg = nullptr;
    const AstModule *in = nullptr;
    char text[512] = "";
    char why[512] = "";
    // The lookup resolves the name as seen from module m. It yields the declaration, the module
    // that holds it, and the text by which the generated code names the type.
    if (!p->lookup(p->user, m, t->named.name, t->named.name_len, &st, &en, &tg, &in, text, sizeof text, why, sizeof why)) {
        say(p, why);
        return nullptr;
    }
    u64 len = std::strlen(text);
    if (en) return node(p, HX_ENUM, text, len);
    if (st) {
        HxPlan *s = node(p, HX_STRUCT, text, len);
        // Fields are planned in the declaring module, because their type names are resolved there
        // and not where the struct is used.
        return s && plan_fields(p, in, s, st->fields, st->field_count) ? s : nullptr;
    }
    if (!tg) {
        say(p, "out of memory");
        return nullptr;
    }
    HxPlan *u = node(p, HX_TAGGED, text, len);
    if (!u) return nullptr;
    u32 n = tg->variant_count;
    // The first slot holds the tag. The variants then lie one after another and do not overlap:
    // with A {i32} and B {f64, string} the value takes 1 + 1 + 1 = 3 slots and 1 string.
    u->slots = 1;
    u->member_count = n;
    u->member_names = vesk_arena_new_array<const char *>(p->arena, n ? n : 1);
    u->member_name_lens = vesk_arena_new_array<u32>(p->arena, n ? n : 1);
    u->members = vesk_arena_new_array<HxPlan>(p->arena, n ? n : 1);
    if (!u->member_names || !u->member_name_lens || !u->members) return nullptr;
    for (u32 k = 0; k < n; k++) {
        const AstTaggedVariant &v = tg->variants[k];
        char vtext[1100];
        int vn = std::snprintf(vtext, sizeof vtext, "%s.%.*s", text, int(v.name_len), v.name);
        if (vn < 0 || u32(vn) >= sizeof vtext) {
            say(p, "the type's name is too long");
            return nullptr;
        }
        // Each variant is planned as a struct named "Type.Variant", the form in which emit_tagged
        // prints it in literals and match arms.
        HxPlan *vs = node(p, HX_STRUCT, vtext, u64(vn));
        if (!vs || !plan_fields(p, in, vs, v.fields, v.field_count)) return nullptr;
        u->member_names[k] = v.name;
        u->member_name_lens[k] = v.name_len;
        u->members[k] = *vs;
        if (!add_slots(p, &u->slots, vs->slots, 1) || !add_slots(p, &u->strings, vs->strings, 1)) return nullptr;
    }
    return u;
}

HxPlan *plan_type(Planner *p, const AstModule *m, const TypeRef *t) {
    // A missing type means void. The success side of a fallible type can arrive here that way.
    if (!t) return node(p, HX_VOID, "void", 4);
    char text[1100];
    switch (t->kind) {
    case TYPE_PRIM:
        switch (t->prim.prim) {
        case TOK_KW_VOID: return node(p, HX_VOID, "void", 4);
        case TOK_KW_BOOL: return node(p, HX_BOOL, "bool", 4);
        case TOK_KW_F32: return node(p, HX_F32, "f32", 3);
        case TOK_KW_F64: return node(p, HX_F64, "f64", 3);
        case TOK_KW_STRING: return node(p, HX_STRING, "string", 6);
        default:
            if (const char *name = prim_text(t->prim.prim)) return node(p, HX_INTEGER, name, std::strlen(name));
            say(p, "this primitive type does not cross");
            return nullptr;
        }
    case TYPE_PTR: say(p, "a pointer stays in the game"); return nullptr;
    case TYPE_SLICE: say(p, "a slice stays in the game"); return nullptr;
    case TYPE_FNPTR: say(p, "a function pointer stays in the game"); return nullptr;
    case TYPE_COMPONENT_TYPE: say(p, "a component stays in the game"); return nullptr;
    case TYPE_EVENT_TYPE: say(p, "an event stays in the game"); return nullptr;
    case TYPE_ARRAY: {
        const AstExpr *size = t->array.size;
        // The length must be known while planning, since it fixes the slot count. A named constant
        // or an expression is refused, and so is a length below 1.
        if (!size || size->kind != EXPR_INT || size->int_lit.value < 1) {
            say(p, "a fixed array crosses only with a literal length");
            return nullptr;
        }
        const TypeRef *et = t->array.elem;
        if (!et || (et->kind == TYPE_PRIM && et->prim.prim == TOK_KW_VOID)) {
            say(p, "an array of void does not cross");
            return nullptr;
        }
        HxPlan *e = plan(p, m, et);
        if (!e) return nullptr;
        u64 n = u64(size->int_lit.value);
        int len = std::snprintf(text, sizeof text, "[%lld]%s", static_cast<long long>(size->int_lit.value), e->text);
        if (len < 0 || u32(len) >= sizeof text) {
            say(p, "the type's name is too long");
            return nullptr;
        }
        HxPlan *a = node(p, HX_ARRAY, text, u64(len));
        if (!a) return nullptr;
        // Elements are laid out back to back. Three structs of one i32 and one string take 3 slots
        // and 3 strings.
        if (!add_slots(p, &a->slots, e->slots, n) || !add_slots(p, &a->strings, e->strings, n)) return nullptr;
        a->length = u32(n);
        a->left = e;
        return a;
    }
    case TYPE_OPTIONAL: {
        const TypeRef *it = t->optional.inner;
        if (!it || (it->kind == TYPE_PRIM && it->prim.prim == TOK_KW_VOID)) {
            say(p, "?void does not cross");
            return nullptr;
        }
        HxPlan *in = plan(p, m, it);
        if (!in) return nullptr;
        int len = std::snprintf(text, sizeof text, "?%s", in->text);
        if (len < 0 || u32(len) >= sizeof text) {
            say(p, "the type's name is too long");
            return nullptr;
        }
        HxPlan *o = node(p, HX_OPTIONAL, text, u64(len));
        if (!o) return nullptr;
        // The first slot tells whether a value is present. A ?f64 thus takes 2 slots, and a
        // ?string takes 1 slot and 1 string.
        o->slots = 1;
        if (!add_slots(p, &o->slots, in->slots, 1) || !add_slots(p, &o->strings, in->strings, 1)) return nullptr;
        o->left = in;
        return o;
    }
    case TYPE_FALLIBLE: {
        // Planning a field, an element or an inner type raises the depth to 2 or more, so a
        // fallible type is accepted only as the outermost one.
        if (p->depth != 1) {
            say(p, "T or E is only a function's result");
            return nullptr;
        }
        const TypeRef *et = t->fallible.err;
        if (!et || (et->kind == TYPE_PRIM && et->prim.prim == TOK_KW_VOID)) {
            say(p, "an error type must not be void");
            return nullptr;
        }
        // The success type may be void, the error type may not. If the success type fails, the
        // error type is not planned and the first reason stands.
        HxPlan *ok = plan(p, m, t->fallible.ok);
        HxPlan *err = ok ? plan(p, m, et) : nullptr;
        if (!err) return nullptr;
        int len = std::snprintf(text, sizeof text, "%s or %s", ok->text, err->text);
        if (len < 0 || u32(len) >= sizeof text) {
            say(p, "the type's name is too long");
            return nullptr;
        }
        HxPlan *r = node(p, HX_RESULT, text, u64(len));
        if (!r) return nullptr;
        // The order is flag, success value, error, each with its own room. A success type of 2
        // slots with an enum error takes 1 + 2 + 1 = 4 slots, the error being at slot 3.
        r->slots = 1;
        if (!add_slots(p, &r->slots, ok->slots, 1) || !add_slots(p, &r->slots, err->slots, 1) ||
            !add_slots(p, &r->strings, ok->strings, 1) || !add_slots(p, &r->strings, err->strings, 1))
            return nullptr;
        r->left = ok;
        r->right = err;
        return r;
    }
    case TYPE_NAMED: return plan_named(p, m, t);
    default: say(p, "this type does not cross"); return nullptr;
    }
}

HxPlan *plan(Planner *p, const AstModule *m, const TypeRef *t) {
    // Each nested type costs one level, and the 33rd is refused. The depth is lowered on this path
    // too, so it stays balanced after a failure.
    if (++p->depth > kHxDepthMax) {
        p->depth--;
        say(p, "the type nests too deeply");
        return nullptr;
    }
    HxPlan *n = plan_type(p, m, t);
    p->depth--;
    return n;
}

// ---------------------------------------------------------------------------------------------
// Printing

struct Printer {
    HxBuffer *buf;
    u32 mode;
    const char *prefix;     // P
    // In the host-like modes this is the module alias, printed with a dot before the function
    // name. In HX_MODE_ARRAYS it is put directly in front of the names of the float helpers.
    const char *qualifier;  // Q
};

// Two layouts exist. HX_MODE_ARRAYS keeps slots in r and s and strings in separate arrays rs and
// ss. The other modes read everything from a, write slots to o and hand strings to a function.
bool host_like(const Printer &pr) { return pr.mode != HX_MODE_ARRAYS; }
const char *in_array(const Printer &pr) { return host_like(pr) ? "a" : "r"; }
const char *out_array(const Printer &pr) { return host_like(pr) ? "o" : "s"; }
const char *string_out_fn(const Printer &pr) {
    return pr.mode == HX_MODE_DISPATCH ? "dispatch_arg_string" : "host_return_string";
}
// String offsets advance by two per string slot where each string is a pointer and a length.
u32 string_step(const Printer &pr, u32 strings) { return host_like(pr) ? strings * 2 : strings; }

// "base + k", or the base alone for 0.
struct Offset {
    char text[96];
};
// The text is returned by value, so offset(...).text is valid only until the end of the full
// expression. It can be passed straight to a call, but the pointer must not be kept.
Offset offset(const char *base, u64 k, bool always = false) {
    Offset o;
    if (k || always) std::snprintf(o.text, sizeof o.text, "%s + %llu", base, static_cast<unsigned long long>(k));
    else std::snprintf(o.text, sizeof o.text, "%s", base);
    return o;
}

void element(const Printer &pr, const char *at, const char *value) {
    vesk_hx_printf(pr.buf, "%s[%s] = %s;", out_array(pr), at, value);
}

// The empty-string line that keeps the host's string sequence in step.
void empty_string(const Printer &pr) { vesk_hx_printf(pr.buf, " %s.%s(\"\");", pr.qualifier, string_out_fn(pr)); }

void empty_strings(const Printer &pr, u32 count) {
    // In HX_MODE_HOST strings are passed in call order without an index. A part of the value that
    // is absent must therefore still pass its strings, as empty ones, or later strings would take
    // the wrong places. The other modes print nothing here.
    if (pr.mode != HX_MODE_HOST) return;
    for (u32 i = 0; i < count; i++) empty_string(pr);
}

// Prints an expression for one value, without a semicolon. x is the source text of its slot index
// and y that of its string index; each kind uses the one it needs.
void read_e(const Printer &pr, const HxPlan *n, const char *x, const char *y) {
    HxBuffer *b = pr.buf;
    switch (n->kind) {
    case HX_VOID: return;
    case HX_BOOL: vesk_hx_printf(b, "(%s[%s] != 0)", in_array(pr), x); return;
    case HX_INTEGER:
        // The slots are i64 already, so only the other integer types need a cast.
        if (std::strcmp(n->text, "i64") == 0) vesk_hx_printf(b, "%s[%s]", in_array(pr), x);
        else vesk_hx_printf(b, "(%s[%s] as %s)", in_array(pr), x, n->text);
        return;
    case HX_ENUM: vesk_hx_printf(b, "(%s[%s] as %s)", in_array(pr), x, n->text); return;
    case HX_F32:
    case HX_F64: {
        const char *w = n->kind == HX_F32 ? "f32" : "f64";
        // A slot carries a float as its bit pattern, so a conversion function is called and not a
        // cast, which would convert the number.
        if (host_like(pr)) vesk_hx_printf(b, "%s.host_%s_arg(%s[%s])", pr.qualifier, w, "a", x);
        else vesk_hx_printf(b, "%s%s_from(%s[%s])", pr.qualifier, w, "r", x);
        return;
    }
    case HX_STRING:
        if (host_like(pr)) vesk_hx_printf(b, "%s.host_string_arg(a, %s)", pr.qualifier, y);
        else vesk_hx_printf(b, "rs[%s]", y);
        return;
    default:
        // A compound value is read by its numbered helper. emit_node must have numbered the node
        // before, with the same prefix.
        if (host_like(pr)) vesk_hx_printf(b, "%sr%u(a, %s, %s)", pr.prefix, n->number, x, y);
        else vesk_hx_printf(b, "%sr%u(r, rs, %s, %s)", pr.prefix, n->number, x, y);
        return;
    }
}

// The counterpart of read_e: prints statements that store the value named by v. The kinds must use
// the same slots in both functions.
void write_e(const Printer &pr, const HxPlan *n, const char *v, const char *x, const char *y) {
    HxBuffer *b = pr.buf;
    char value[1200];
    switch (n->kind) {
    case HX_VOID: return;
    case HX_BOOL:
        vesk_hx_printf(b, "if (%s) { ", v);
        element(pr, x, "1");
        vesk_hx_printf(b, " } else { ");
        element(pr, x, "0");
        vesk_hx_printf(b, " }");
        return;
    case HX_INTEGER:
    case HX_ENUM:
        // The parentheses make the cast apply to the whole of v, whatever expression the caller
        // passes.
        std::snprintf(value, sizeof value, "(%s) as i64", v);
        element(pr, x, value);
        return;
    case HX_F32:
    case HX_F64: {
        const char *w = n->kind == HX_F32 ? "f32" : "f64";
        if (host_like(pr)) std::snprintf(value, sizeof value, "%s.host_%s_bits(%s)", pr.qualifier, w, v);
        else std::snprintf(value, sizeof value, "%s%s_bits(%s)", pr.qualifier, w, v);
        element(pr, x, value);
        return;
    }
    case HX_STRING:
        // Here y is not used: the string's place follows from the order of the calls. Writes must
        // therefore be printed in layout order.
        if (host_like(pr)) vesk_hx_printf(b, "%s.%s(%s);", pr.qualifier, string_out_fn(pr), v);
        else vesk_hx_printf(b, "ss[%s] = %s;", y, v);
        return;
    default:
        if (host_like(pr)) vesk_hx_printf(b, "%sw%u(%s, o, %s, %s);", pr.prefix, n->number, v, x, y);
        else vesk_hx_printf(b, "%sw%u(%s, s, ss, %s, %s);", pr.prefix, n->number, v, x, y);
        return;
    }
}

// The parameters must match the calls printed by read_e. b is the first slot of the value and z
// its first string position, so one helper serves a type wherever it lies.
void reader_head(const Printer &pr, const HxPlan *n) {
    if (host_like(pr))
        vesk_hx_printf(pr.buf, "fn %sr%u(a: *const i64, b: i64, z: i64) -> %s {\n", pr.prefix, n->number, n->text);
    else
        vesk_hx_printf(pr.buf, "fn %sr%u(r: *const i64, rs: *const string, b: i64, z: i64) -> %s {\n", pr.prefix, n->number,
                       n->text);
}

// The parameters must match the calls printed by write_e, in both layouts.
void writer_head(const Printer &pr, const HxPlan *n) {
    if (host_like(pr))
        vesk_hx_printf(pr.buf, "fn %sw%u(v: %s, o: *i64, b: i64, z: i64) {\n", pr.prefix, n->number, n->text);
    else
        vesk_hx_printf(pr.buf, "fn %sw%u(v: %s, s: *i64, ss: *string, b: i64, z: i64) {\n", pr.prefix, n->number, n->text);
}

// The literal of a struct node with its members read at b + slot and z + string offsets.
void struct_literal(const Printer &pr, const HxPlan *s, u64 slot, u64 string) {
    // For {a: i32; s: string; f: f64} at offsets 0 in a host-like mode, a is read at b, s at z and
    // f at b + 1. A further string would be read at z + 2, or at z + 1 in HX_MODE_ARRAYS.
    vesk_hx_printf(pr.buf, "%s {", s->text);
    for (u32 i = 0; i < s->member_count; i++) {
        const HxPlan &m = s->members[i];
        vesk_hx_printf(pr.buf, " %.*s: ", int(s->member_name_lens[i]), s->member_names[i]);
        read_e(pr, &m, offset("b", slot).text, offset("z", string).text);
        vesk_hx_printf(pr.buf, ";");
        slot += m.slots;
        string += string_step(pr, m.strings);
    }
    vesk_hx_printf(pr.buf, " }");
}

// The writes of a struct's members; value_of(i) names member i's value.
template <typename ValueOf>
void struct_writes(const Printer &pr, const HxPlan *s, u64 slot, u64 string, ValueOf value_of) {
    // Goes through the members in the order of struct_literal, with the same steps, so that what
    // is written can be read back.
    for (u32 i = 0; i < s->member_count; i++) {
        const HxPlan &m = s->members[i];
        vesk_hx_printf(pr.buf, "    ");
        char value[1200];
        value_of(i, value, sizeof value);
        write_e(pr, &m, value, offset("b", slot).text, offset("z", string).text);
        vesk_hx_printf(pr.buf, "\n");
        slot += m.slots;
        string += string_step(pr, m.strings);
    }
}

// Arrays of these kinds are read by a loop. emit_array reads enums and compound elements through
// an array literal instead.
bool simple_element(u32 kind) {
    return kind == HX_BOOL || kind == HX_INTEGER || kind == HX_F32 || kind == HX_F64 || kind == HX_STRING;
}

void emit_struct(const Printer &pr, const HxPlan *n) {
    reader_head(pr, n);
    vesk_hx_printf(pr.buf, "    return ");
    struct_literal(pr, n, 0, 0);
    vesk_hx_printf(pr.buf, ";\n}\n");
    writer_head(pr, n);
    struct_writes(pr, n, 0, 0, [&](u32 i, char *out, u32 cap) {
        std::snprintf(out, cap, "v.%.*s", int(n->member_name_lens[i]), n->member_names[i]);
    });
    vesk_hx_printf(pr.buf, "}\n");
}

void emit_tagged(const Printer &pr, const HxPlan *n) {
    reader_head(pr, n);
    vesk_hx_printf(pr.buf, "    let t: i64 = %s[b];\n", in_array(pr));
    // Offsets start behind the tag and move past every variant, whether it is the active one or
    // not. With A {i32} and B {f64}, A is read at b + 1 and B at b + 2.
    u64 slot = 1, string = 0;
    for (u32 k = 0; k < n->member_count; k++) {
        const HxPlan &v = n->members[k];
        bool last = k + 1 == n->member_count;
        // The last variant is returned without a test, which gives the printed function a return
        // on its final path. A tag that matched none of the earlier variants is read as this one.
        if (last) vesk_hx_printf(pr.buf, "    return ");
        else vesk_hx_printf(pr.buf, "    if (t == %u) { return ", k);
        // A variant without fields is printed as its bare name, with no braces.
        if (v.member_count) struct_literal(pr, &v, slot, string);
        else vesk_hx_printf(pr.buf, "%s", v.text);
        vesk_hx_printf(pr.buf, last ? ";\n" : "; }\n");
        slot += v.slots;
        string += string_step(pr, v.strings);
    }
    vesk_hx_printf(pr.buf, "}\n");
    writer_head(pr, n);
    vesk_hx_printf(pr.buf, "    match (v) {\n");
    slot = 1;
    string = 0;
    u32 strings_before = 0;
    for (u32 k = 0; k < n->member_count; k++) {
        const HxPlan &v = n->members[k];
        vesk_hx_printf(pr.buf, "        %s", v.text);
        if (v.member_count) {
            vesk_hx_printf(pr.buf, " {");
            // The match arm binds field i to the name xi, and the lambda passed to struct_writes
            // below uses the same names.
            for (u32 i = 0; i < v.member_count; i++)
                vesk_hx_printf(pr.buf, "%s %.*s: x%u", i ? ";" : "", int(v.member_name_lens[i]), v.member_names[i], i);
            vesk_hx_printf(pr.buf, " }");
        }
        vesk_hx_printf(pr.buf, " => {\n    ");
        char k_text[16];
        std::snprintf(k_text, sizeof k_text, "%u", k);
        element(pr, "b", k_text);
        vesk_hx_printf(pr.buf, "\n");
        // Each arm passes the same number of strings in HX_MODE_HOST. With variants of 1, 2 and 0
        // strings, writing the second gives one empty string, its own two, then 3 - 1 - 2 = 0
        // more. Slots of the inactive variants are not written.
        empty_strings(pr, strings_before);
        struct_writes(pr, &v, slot, string, [](u32 i, char *out, u32 cap) { std::snprintf(out, cap, "x%u", i); });
        empty_strings(pr, n->strings - strings_before - v.strings);
        vesk_hx_printf(pr.buf, "        }\n");
        slot += v.slots;
        string += string_step(pr, v.strings);
        strings_before += v.strings;
    }
    vesk_hx_printf(pr.buf, "    }\n}\n");
}

void emit_array(const Printer &pr, const HxPlan *n) {
    const HxPlan *e = n->left;
    char x[64], y[64];
    // These texts are evaluated in the printed loop. With 2 slots per element, element 3 starts at
    // b + 6.
    std::snprintf(x, sizeof x, "b + i * %u", e->slots);
    std::snprintf(y, sizeof y, "z + i * %u", string_step(pr, e->strings));
    reader_head(pr, n);
    if (simple_element(e->kind)) {
        vesk_hx_printf(pr.buf, "    var v: %s;\n    var i: i64 = 0;\n    while (i < %u) {\n        v[i] = ", n->text, n->length);
        read_e(pr, e, x, y);
        vesk_hx_printf(pr.buf, ";\n        i = i + 1;\n    }\n    return v;\n}\n");
    } else {
        vesk_hx_printf(pr.buf, "    return [");
        // One read is printed per element with its offset already worked out, so the text grows
        // with the array's length.
        for (u32 i = 0; i < n->length; i++) {
            if (i) vesk_hx_printf(pr.buf, ", ");
            read_e(pr, e, offset("b", u64(i) * e->slots).text, offset("z", u64(i) * string_step(pr, e->strings)).text);
        }
        vesk_hx_printf(pr.buf, "];\n}\n");
    }
    writer_head(pr, n);
    vesk_hx_printf(pr.buf, "    var i: i64 = 0;\n    while (i < %u) {\n        ", n->length);
    // The writer loops for every element kind, since storing v[i] needs no literal.
    write_e(pr, e, "v[i]", x, y);
    vesk_hx_printf(pr.buf, "\n        i = i + 1;\n    }\n}\n");
}

void emit_optional(const Printer &pr, const HxPlan *n) {
    const HxPlan *o = n->left;
    reader_head(pr, n);
    // A zero flag returns before the slots behind it are read, so the writer may leave those
    // unset.
    vesk_hx_printf(pr.buf, "    if (%s[b] == 0) { return null; }\n    return ", in_array(pr));
    read_e(pr, o, "b + 1", "z");
    vesk_hx_printf(pr.buf, ";\n}\n");
    writer_head(pr, n);
    vesk_hx_printf(pr.buf, "    if (v == null) {\n    ");
    element(pr, "b", "0");
    // A null value still passes as many strings as a present one would, so what follows it keeps
    // its place.
    empty_strings(pr, o->strings);
    vesk_hx_printf(pr.buf, "\n        return;\n    }\n    ");
    element(pr, "b", "1");
    vesk_hx_printf(pr.buf, "\n    ");
    // The null case has returned by now, so the printed code can unwrap v.
    write_e(pr, o, "v!", "b + 1", "z");
    vesk_hx_printf(pr.buf, "\n}\n");
}

// Prints a reader only. Results are written by vesk_hx_write_result, which handles the call and
// its error in one statement.
void emit_result(const Printer &pr, const HxPlan *n) {
    const HxPlan *t = n->left, *e = n->right;
    reader_head(pr, n);
    vesk_hx_printf(pr.buf, "    if (%s[b] != 0) { return ", in_array(pr));
    // The error lies behind the room of the success value, even though only one of the two is
    // there. With a success type of 2 slots it is read at b + 3.
    read_e(pr, e, offset("b", u64(t->slots) + 1).text, offset("z", string_step(pr, t->strings)).text);
    vesk_hx_printf(pr.buf, "; }\n");
    if (t->kind != HX_VOID) {
        vesk_hx_printf(pr.buf, "    return ");
        read_e(pr, t, "b + 1", "z");
        vesk_hx_printf(pr.buf, ";\n}\n");
    } else {
        vesk_hx_printf(pr.buf, "    return;\n}\n");
    }
}

void emit_node(const Printer &pr, HxPlan *n, u32 *counter) {
    // Scalars, enums and strings are printed in place and need no helper. A number other than 0
    // means that the node's helpers have been printed already.
    if (n->kind < HX_STRUCT || n->number) return;
    n->number = (*counter)++;
    if (n->kind == HX_TAGGED) {
        // The variants themselves get no number, because emit_tagged prints their fields inline.
        // Only compound fields inside them need helpers.
        for (u32 k = 0; k < n->member_count; k++)
            for (u32 i = 0; i < n->members[k].member_count; i++) emit_node(pr, &n->members[k].members[i], counter);
    } else {
        for (u32 i = 0; i < n->member_count; i++) emit_node(pr, &n->members[i], counter);
    }
    // Parts are handled before the switch, so their numbers are set by the time the outer helper
    // prints calls to them.
    if (n->left) emit_node(pr, n->left, counter);
    if (n->right) emit_node(pr, n->right, counter);
    switch (n->kind) {
    case HX_STRUCT: emit_struct(pr, n); break;
    case HX_TAGGED: emit_tagged(pr, n); break;
    case HX_ARRAY: emit_array(pr, n); break;
    case HX_OPTIONAL: emit_optional(pr, n); break;
    default: emit_result(pr, n); break;
    }
}

void append(HxBuffer *buf, const char *text, u64 n) {
    // Once memory has run out nothing more is added, so the buffer never holds text with a gap in
    // the middle.
    if (buf->oom) return;
    // The extra byte is for the NUL. Capacity doubles from 1024, so a need of 5000 bytes leads to
    // 8192.
    u64 need = u64(buf->len) + n + 1;
    if (need > u64(buf->cap)) {
        u64 cap = buf->cap ? u64(buf->cap) : 1024;
        while (cap < need) cap *= 2;
        // The result goes to its own variable because realloc leaves the old block valid when it
        // fails. buf->text still owns that block, and vesk_hx_buffer_free releases it.
        char *grown = static_cast<char *>(std::realloc(buf->text, cap));
        if (!grown) {
            buf->oom = 1;
            return;
        }
        buf->text = grown;
        buf->cap = i64(cap);
    }
    std::memcpy(buf->text + buf->len, text, n);
    buf->len += i64(n);
    buf->text[buf->len] = 0;
}

}  // namespace

HxPlan *vesk_hx_plan(Arena *arena, HxLookupFn lookup, void *lookup_user, const AstModule *module, const TypeRef *type,
                     char *message, u32 message_size) {
    // say writes only into an empty message, so text left from an earlier plan must be cleared
    // first.
    if (message_size) message[0] = 0;
    Planner p{arena, lookup, lookup_user, message, message_size, 0};
    HxPlan *n = plan(&p, module, type);
    // Failed allocations return null without a reason. This supplies one, and has no effect when a
    // reason is already there.
    if (!n) say(&p, "out of memory");
    return n;
}

bool vesk_hx_param_flat(const HxPlan *plan) { return plan->kind >= HX_STRUCT && plan->kind <= HX_RESULT; }

// Tells whether a result needs the flat layout, as opposed to one value with at most a flag before
// it.
bool vesk_hx_result_flat(const HxPlan *plan) {
    switch (plan->kind) {
    case HX_STRUCT:
    case HX_TAGGED:
    case HX_ARRAY: return true;
    case HX_OPTIONAL: return !(plan->left->kind >= HX_BOOL && plan->left->kind <= HX_STRING);
    // Only an error that is an enum, next to a success type that is not compound, stays plain.
    // "i32 or string" is flat because of its string error.
    case HX_RESULT: return plan->left->kind >= HX_STRUCT || plan->right->kind != HX_ENUM;
    default: return false;
    }
}

// The caller owns the counter and starts it at 1 or higher. Passing the same counter for several
// plans keeps their helper names apart under one prefix.
void vesk_hx_emit(HxBuffer *buf, HxPlan *plan, u32 mode, const char *prefix, const char *qualifier, u32 *counter) {
    emit_node(Printer{buf, mode, prefix, qualifier}, plan, counter);
}

// A compound plan must have gone through vesk_hx_emit with this mode and prefix first, or the
// printed call names no existing helper.
void vesk_hx_read(HxBuffer *buf, const HxPlan *plan, u32 mode, const char *prefix, const char *qualifier,
                  const char *slot_at, const char *string_at) {
    read_e(Printer{buf, mode, prefix, qualifier}, plan, slot_at, string_at);
}

void vesk_hx_write(HxBuffer *buf, const HxPlan *plan, u32 mode, const char *prefix, const char *qualifier,
                   const char *value, const char *slot_at, const char *string_at) {
    write_e(Printer{buf, mode, prefix, qualifier}, plan, value, slot_at, string_at);
}

// Prints the call together with the storing of its result, so the call appears once in the printed
// code. It must stand in a function body that may end early, because the error branch returns.
void vesk_hx_write_result(HxBuffer *buf, const HxPlan *plan, u32 mode, const char *prefix, const char *qualifier,
                          const char *call, const char *slot_at, const char *string_at) {
    Printer pr{buf, mode, prefix, qualifier};
    if (plan->kind == HX_VOID) {
        vesk_hx_printf(buf, "    %s;\n", call);
        return;
    }
    if (plan->kind != HX_RESULT) {
        vesk_hx_printf(buf, "    let x: %s = %s;\n    ", plan->text, call);
        write_e(pr, plan, "x", slot_at, string_at);
        vesk_hx_printf(buf, "\n");
        return;
    }
    const HxPlan *t = plan->left, *e = plan->right;
    if (t->kind != HX_VOID) vesk_hx_printf(buf, "    let x: %s = %s or {\n        ", t->text, call);
    else vesk_hx_printf(buf, "    %s or {\n        ", call);
    element(pr, slot_at, "1");
    // In the error branch the success value's strings are passed as empty ones before the error's
    // own, which keeps the layout order.
    empty_strings(pr, t->strings);
    vesk_hx_printf(buf, "\n        ");
    // For "i32 or string" with slot_at "8", the success value lies at 8 + 1 and the error's room
    // begins at 8 + 2.
    write_e(pr, e, "err", offset(slot_at, u64(t->slots) + 1, true).text, offset(string_at, string_step(pr, t->strings), true).text);
    vesk_hx_printf(buf, "\n        return;\n    };\n    ");
    element(pr, slot_at, "0");
    vesk_hx_printf(buf, "\n    ");
    if (t->kind != HX_VOID) write_e(pr, t, "x", offset(slot_at, 1).text, string_at);
    // On success the error's strings come last as empty ones, so both outcomes pass the same
    // number of strings in HX_MODE_HOST.
    empty_strings(pr, e->strings);
    vesk_hx_printf(buf, "\n");
}

// Prints the conversions that read_e and write_e name in HX_MODE_ARRAYS, so q must be the
// qualifier given there. They reinterpret the bits through a pointer. An f32 passes through u32,
// which leaves the upper half of the slot zero: 1.0 becomes 1065353216.
void vesk_hx_float_helpers(HxBuffer *buf, const char *q) {
    vesk_hx_printf(buf,
                   "fn %sf64_bits(x: f64) -> i64 { var v: f64 = x; let q: *i64 = &v as *i64; return *q; }\n"
                   "fn %sf32_bits(x: f32) -> i64 { var v: f32 = x; let q: *u32 = &v as *u32; return *q as i64; }\n"
                   "fn %sf64_from(b: i64) -> f64 { var v: i64 = b; let q: *f64 = &v as *f64; return *q; }\n"
                   "fn %sf32_from(b: i64) -> f32 { var v: u32 = b as u32; let q: *f32 = &v as *f32; return *q; }\n",
                   q, q, q, q);
}

void vesk_hx_printf(HxBuffer *buf, const char *format, ...) {
    if (buf->oom) return;
    char small[512];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(small, sizeof small, format, ap);
    va_end(ap);
    if (n < 0) return;
    // vsnprintf returns the full length without the NUL, so a text of exactly 512 bytes was cut
    // short and takes the path below.
    if (u32(n) < sizeof small) {
        append(buf, small, u64(n));
        return;
    }
    char *big = static_cast<char *>(std::malloc(u64(n) + 1));
    if (!big) {
        buf->oom = 1;
        return;
    }
    // The first vsnprintf has used up the argument list, so it must be started again before the
    // second pass.
    va_start(ap, format);
    std::vsnprintf(big, u64(n) + 1, format, ap);
    va_end(ap);
    append(buf, big, u64(n));
    std::free(big);
}

void vesk_hx_buffer_free(HxBuffer *buf) {
    // The reset below clears the pointer and the oom flag, so the buffer can be filled again, and
    // freeing it twice does no harm.
    std::free(buf->text);
    *buf = HxBuffer{};
}
