// The module API text, section by section: the module's pub structs, enums and tagged unions,
// the types of other modules their layouts and the functions' signatures need, the generators'
// sources, and the pub functions.
#include "comptime/module_api.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "check/lookup.h"
#include "check/marks.h"
#include "front/numtext.h"
#include "front/scanner.h"
#include "front/token.h"

namespace {

constexpr u32 kReachMax = 256;  // types of other modules one text describes
// Shared nesting limit. Past it type_out writes "?", value_out_q writes "=expr" and reach_type
// stops following.
constexpr u32 kMaxDepth = 32;

// Two empty names are equal, and memcmp is skipped for them because their pointers may be null.
bool same(const char *a, u32 an, const char *b, u32 bn) { return an == bn && (!an || std::memcmp(a, b, an) == 0); }

// Who is writing: the module whose names are qualified, and how other modules are named.
struct ApiQual {
    // Aliases and imports are looked up in this module, so it must be the one that declares
    // whatever is being written, not the one the text is about.
    const AstModule *module;
    ApiNameFn naming;
    void *user;
};

// decl is untyped, so kind must be tested before it is cast.
struct ReachEntry {
    const AstModule *module;
    const void *decl;
    u32 kind;  // 1 struct, 2 enum, 3 tagged union
};

// Declarations collected from other modules, in the order they were found. root is the module
// being described, whose own types are kept out.
struct ReachTable {
    const AstModule *root;
    ReachEntry entries[kReachMax];
    u32 count;
};

// The any type and tokens without a spelling are written as "?".
const char *prim_text(u32 tok) {
    const char *k = vesk_prim_spelling(tok);
    return k && tok != TOK_KW_ANY ? k : "?";
}

// An integer literal or a plain name is written as it stands; a computed size such as N * 2
// becomes "?".
void size_out(ApiBuf *b, const AstExpr *size) {
    if (size && size->kind == EXPR_INT) ab_printf(b, "%lld", static_cast<long long>(size->int_lit.value));
    else if (size && size->kind == EXPR_IDENT) ab_put(b, size->ident.name, size->ident.name_len);
    else ab_puts(b, "?");
}

}  // namespace

// Types as written, nested types unqualified.
void type_out(ApiBuf *b, const TypeRef *t, u32 depth) {
    // A function without a return type arrives here with a null type.
    if (!t) {
        ab_puts(b, "void");
        return;
    }
    if (depth > kMaxDepth) {
        ab_puts(b, "?");
        return;
    }
    switch (t->kind) {
    case TYPE_PRIM: ab_puts(b, prim_text(t->prim.prim)); break;
    case TYPE_PTR:
        // The marks add up from left to right: a non-null pointer to a constant Foo is written
        // *!const Foo.
        ab_puts(b, t->ptr.non_null ? "*!" : "*");
        if (t->ptr.const_) ab_puts(b, "const ");
        if (t->ptr.volatile_) ab_puts(b, "volatile ");
        type_out(b, t->ptr.inner, depth + 1);
        break;
    case TYPE_SLICE:
        ab_puts(b, t->slice.const_ ? "[]const " : "[]");
        type_out(b, t->slice.elem, depth + 1);
        break;
    case TYPE_ARRAY:
        ab_puts(b, "[");
        size_out(b, t->array.size);
        ab_puts(b, "]");
        type_out(b, t->array.elem, depth + 1);
        break;
    case TYPE_OPTIONAL:
        ab_puts(b, "?");
        type_out(b, t->optional.inner, depth + 1);
        break;
    case TYPE_FALLIBLE:
        type_out(b, t->fallible.ok, depth + 1);
        ab_puts(b, " or ");
        type_out(b, t->fallible.err, depth + 1);
        break;
    case TYPE_FNPTR:
        ab_puts(b, t->fnptr.extern_ ? "extern fn(" : "fn(");
        for (u32 i = 0; i < t->fnptr.param_count; i++) {
            if (i) ab_puts(b, ", ");
            type_out(b, t->fnptr.params[i], depth + 1);
        }
        ab_puts(b, ")");
        // A function pointer without a return type drops the arrow, where a null type passed to
        // type_out directly would be written as void.
        if (t->fnptr.ret) {
            ab_puts(b, " -> ");
            type_out(b, t->fnptr.ret, depth + 1);
        }
        break;
    case TYPE_NAMED: ab_put(b, t->named.name, t->named.name_len); break;
    case TYPE_COMPONENT_TYPE: ab_puts(b, "*component"); break;
    case TYPE_EVENT_TYPE:
        ab_puts(b, "event(");
        for (u32 i = 0; i < t->event_type.param_count; i++) {
            if (i) ab_puts(b, ", ");
            type_out(b, t->event_type.params[i], depth + 1);
        }
        ab_puts(b, ")");
        break;
    default: break;
    }
}

namespace {

// Aliases without a type are skipped, so callers can follow the result's type without a test.
const AstAlias *alias_named(const AstModule *m, const char *name, u32 len) {
    for (const AstAlias *a = m->aliases; a; a = a->next)
        if (same(a->name, a->name_len, name, len) && a->type) return a;
    return nullptr;
}

// Imports not bound to a module are skipped, so callers can use im->module directly.
const AstImport *import_named(const AstModule *m, const char *name, u32 len) {
    for (const AstImport *im = m->imports; im; im = im->next)
        if (im->module && same(im->local, im->local_len, name, len)) return im;
    return nullptr;
}

// Renames types held by value: named types, and those inside arrays, optionals and fallibles.
// Other kinds, pointers and slices among them, go to type_out and keep the names the source used.
void type_out_q(ApiBuf *b, const ApiQual *q, const TypeRef *t, u32 depth = 0) {
    if (!q || !t || depth > kMaxDepth) {
        type_out(b, t);
        return;
    }
    switch (t->kind) {
    case TYPE_NAMED: {
        // A local alias is written as what it stands for.
        for (u32 steps = 0; steps < 16 && t->kind == TYPE_NAMED; steps++) {
            // Aliases may lead to further aliases. The step limit of 16 ends a cycle such as A to
            // B to A, and the name reached by then is written.
            const AstAlias *a = alias_named(q->module, t->named.name, t->named.name_len);
            if (!a) break;
            t = a->type;
        }
        // The alias stood for something like an array or optional, which needs its own case of the
        // switch.
        if (t->kind != TYPE_NAMED) {
            type_out_q(b, q, t, depth + 1);
            return;
        }
        const char *n = t->named.name;
        // dot equal to len means the name has no dot and so no import prefix.
        u32 len = t->named.name_len, dot = len;
        for (u32 i = 0; i < len; i++)
            if (n[i] == '.') {
                dot = i;
                break;
            }
        const AstImport *im = dot < len ? import_named(q->module, n, dot) : nullptr;
        u32 nl = 0;
        // The text before the first dot is the local import name. If ui is imported and naming
        // calls that module core_ui, ui.Button is written core_ui.Button. Without an import, a
        // naming function or a result from it, the source spelling stays.
        const char *name = im && q->naming ? q->naming(q->user, im->module, &nl) : nullptr;
        if (name) {
            ab_put(b, name, nl);
            ab_put(b, n + dot, len - dot);
        } else {
            ab_put(b, n, len);
        }
        return;
    }
    case TYPE_ARRAY:
        ab_puts(b, "[");
        size_out(b, t->array.size);
        ab_puts(b, "]");
        type_out_q(b, q, t->array.elem, depth + 1);
        return;
    case TYPE_OPTIONAL:
        ab_puts(b, "?");
        type_out_q(b, q, t->optional.inner, depth + 1);
        return;
    case TYPE_FALLIBLE:
        type_out_q(b, q, t->fallible.ok, depth + 1);
        ab_puts(b, " or ");
        type_out_q(b, q, t->fallible.err, depth + 1);
        return;
    default: type_out(b, t); return;
    }
}

}  // namespace

// Makes sure the text reads back as a float and not an integer: 3 is written 3.0. A point or
// exponent is enough to leave it alone, and the test for n covers both nan and inf.
void float_out(ApiBuf *b, f64 v) {
    char buf[64];
    u64 n = vesk_fmt_g(buf, sizeof buf, v, 17);
    ab_put(b, buf, n);
    bool plain = true;
    for (u64 i = 0; i < n; i++)
        if (buf[i] == '.' || buf[i] == 'e' || buf[i] == 'E' || buf[i] == 'n') plain = false;
    if (plain) ab_puts(b, ".0");
}

// Newlines, quotes and backslashes are escaped, which keeps a string on one line of the text.
// Other bytes, tabs included, are written unchanged.
void string_out(ApiBuf *b, const char *text, u32 len) {
    ab_puts(b, "\"");
    for (u32 i = 0; i < len; i++) {
        char c = text[i];
        if (c == '\n') ab_puts(b, "\\n");
        else if (c == '"' || c == '\\') {
            char esc[2] = {'\\', c};
            ab_put(b, esc, 2);
        } else ab_put(b, &c, 1);
    }
    ab_puts(b, "\"");
}

// Literals and dotted names; "=expr" for what cannot be written.
void value_out(ApiBuf *b, const AstExpr *e, u32 depth) {
    if (!e) {
        ab_puts(b, "?");
        return;
    }
    char dotted[257];
    u32 dl = 0;
    switch (e->kind) {
    case EXPR_INT: ab_printf(b, "%lld", static_cast<long long>(e->int_lit.value)); return;
    case EXPR_FLOAT: float_out(b, e->float_lit.value); return;
    case EXPR_STRING: string_out(b, e->string_lit.text, e->string_lit.text_len); return;
    // Only the low 32 bits are written, padded to eight digits: 0xFF8800 gives #00FF8800.
    case EXPR_COLOR: ab_printf(b, "#%08llX", static_cast<unsigned long long>(e->color_lit.value & 0xFFFFFFFFull)); return;
    case EXPR_BOOL: ab_puts(b, e->bool_lit.value ? "true" : "false"); return;
    case EXPR_UNARY: {
        const AstExpr *o = e->unary.operand;
        // A sign is written only in front of a number literal. Over any other operand the
        // expression falls through to "=expr".
        bool sign = e->unary.op == TOK_MINUS || e->unary.op == TOK_TILDE;
        if (sign && o && (o->kind == EXPR_INT || o->kind == EXPR_FLOAT)) {
            ab_puts(b, e->unary.op == TOK_MINUS ? "-" : "~");
            if (o->kind == EXPR_INT) ab_printf(b, "%lld", static_cast<long long>(o->int_lit.value));
            else float_out(b, o->float_lit.value);
            return;
        }
        break;
    }
    case EXPR_FIELD:
        // A lone identifier has no case here and ends as "=expr"; value_out_q replaces constants
        // before it falls back to this function.
        if (vesk_expr_dotted(e, dotted, sizeof dotted, &dl)) {
            ab_put(b, dotted, dl);
            return;
        }
        break;
    case EXPR_ARRAY_LIT:
        if (depth > kMaxDepth) break;
        ab_puts(b, "[");
        for (u32 i = 0; i < e->array_lit.elem_count; i++) {
            if (i) ab_puts(b, ", ");
            value_out(b, e->array_lit.elems[i], depth + 1);
        }
        ab_puts(b, "]");
        return;
    default: break;
    }
    ab_puts(b, "=expr");
}

namespace {

// Null for operators the text does not carry, such as comparisons. value_out_q then falls back to
// value_out, which writes "=expr".
const char *binary_op(u32 op) {
    switch (op) {
    case TOK_PLUS: return "+";
    case TOK_MINUS: return "-";
    case TOK_STAR: return "*";
    case TOK_SLASH: return "/";
    case TOK_PERCENT: return "%";
    case TOK_AMP: return "&";
    case TOK_PIPE: return "|";
    case TOK_CARET: return "^";
    case TOK_LTLT: return "<<";
    case TOK_GTGT: return ">>";
    default: return nullptr;
    }
}

// Values with the module's constants inlined and its enums qualified.
void value_out_q(ApiBuf *b, const ApiQual *q, const AstExpr *e, u32 depth) {
    // The depth limit also ends constants whose initialisers refer to each other.
    if (!e || depth > kMaxDepth) {
        ab_puts(b, "=expr");
        return;
    }
    char dotted[257];
    u32 dl = 0;
    if ((e->kind == EXPR_IDENT || e->kind == EXPR_FIELD) && vesk_expr_dotted(e, dotted, sizeof dotted, &dl)) {
        u32 matched = 0;
        DeclRef ref = vesk_module_resolve(q->module, dotted, dl, &matched);
        // The whole name must be the constant. With A defined as 4, the value A * 2 is written (4
        // * 2), so a reader needs no definition of A.
        if (ref.kind == DECL_CONST && matched == dl) {
            const AstConst *c = static_cast<const AstConst *>(ref.decl);
            if (c->init) {
                value_out_q(b, q, c->init, depth + 1);
                return;
            }
        }
        // Only the reference moves on to the alias's target; dotted keeps its text. With E an
        // alias of Mode, E.On is recognised as an enum here and type_out_q then writes Mode,
        // giving Mode.On.
        if (ref.kind == DECL_ALIAS && matched < dl) vesk_module_unalias(q->module, &ref, nullptr, nullptr);
        if (ref.kind == DECL_ENUM && matched < dl) {
            bool one = true;
            // What follows the enum must be a single name. The scan starts at matched + 1 to step
            // over the separating dot.
            for (u32 i = matched + 1; i < dl; i++) one = one && dotted[i] != '.';
            if (one) {
                // A temporary type over the enum part of dotted, so that values and types are
                // qualified by the same code. It points into the local buffer and must not be
                // kept.
                TypeRef named{};
                named.kind = TYPE_NAMED;
                named.named.name = dotted;
                named.named.name_len = matched;
                type_out_q(b, q, &named);
                ab_put(b, dotted + matched, dl - matched);
                return;
            }
        }
    }
    switch (e->kind) {
    case EXPR_BINARY:
        if (const char *op = binary_op(e->binary.op)) {
            // Parentheses go round each binary expression, so the grouping of the tree survives
            // without regard to precedence.
            ab_puts(b, "(");
            value_out_q(b, q, e->binary.left, depth + 1);
            ab_printf(b, " %s ", op);
            value_out_q(b, q, e->binary.right, depth + 1);
            ab_puts(b, ")");
            return;
        }
        break;
    case EXPR_UNARY:
        // Unlike value_out this accepts any operand, so minus a named constant can be written. A
        // tilde is left to value_out, which takes it over number literals.
        if (e->unary.op == TOK_MINUS) {
            ab_puts(b, "-");
            value_out_q(b, q, e->unary.operand, depth + 1);
            return;
        }
        break;
    case EXPR_CAST:
        ab_puts(b, "(");
        value_out_q(b, q, e->cast.expr, depth + 1);
        ab_puts(b, " as ");
        type_out_q(b, q, e->cast.type);
        ab_puts(b, ")");
        return;
    case EXPR_ARRAY_LIT:
        ab_puts(b, "[");
        for (u32 i = 0; i < e->array_lit.elem_count; i++) {
            if (i) ab_puts(b, ", ");
            value_out_q(b, q, e->array_lit.elems[i], depth + 1);
        }
        ab_puts(b, "]");
        return;
    default: break;
    }
    value_out(b, e);
}

// Used for structs and for the payloads of tagged variants. Two fields come out as { x: i32 = 0;
// y: i32 }.
void fields_full_out(ApiBuf *b, const ApiQual *q, const AstField *fields, u32 count) {
    ab_puts(b, "{ ");
    for (u32 i = 0; i < count; i++) {
        if (i) ab_puts(b, "; ");
        ab_put(b, fields[i].name, fields[i].name_len);
        ab_puts(b, ": ");
        type_out_q(b, q, fields[i].type);
        if (fields[i].default_) {
            ab_puts(b, " = ");
            value_out_q(b, q, fields[i].default_, 0);
        }
    }
    ab_puts(b, " }");
}

void struct_out(ApiBuf *b, const ApiQual *q, const char *id, u32 id_len, const AstStruct *s) {
    ab_printf(b, "struct %.*s.%.*s ", int(id_len), id, int(s->name_len), s->name);
    fields_full_out(b, q, s->fields, s->field_count);
    ab_puts(b, "\n");
}

// Writes the number of each variant even where the source left it out, and its description if it
// has one: Off = 0; On = 1 : "lit".
void enum_out(ApiBuf *b, const char *id, u32 id_len, const AstEnum *e) {
    ab_printf(b, "enum %.*s.%.*s : ", int(id_len), id, int(e->name_len), e->name);
    type_out(b, e->backing);
    ab_puts(b, " { ");
    for (u32 i = 0; i < e->variant_count; i++) {
        const AstEnumVariant &v = e->variants[i];
        if (i) ab_puts(b, "; ");
        ab_printf(b, "%.*s = %lld", int(v.name_len), v.name, static_cast<long long>(v.value));
        if (v.desc) {
            ab_puts(b, " : ");
            string_out(b, v.desc, v.desc_len);
        }
    }
    ab_puts(b, " }\n");
}

void tagged_out(ApiBuf *b, const ApiQual *q, const char *id, u32 id_len, const AstTagged *t) {
    ab_printf(b, "tagged %.*s.%.*s { ", int(id_len), id, int(t->name_len), t->name);
    for (u32 i = 0; i < t->variant_count; i++) {
        const AstTaggedVariant &v = t->variants[i];
        if (i) ab_puts(b, "; ");
        ab_put(b, v.name, v.name_len);
        // A variant without a payload is written as its bare name, with no braces.
        if (v.field_count) {
            ab_puts(b, " ");
            fields_full_out(b, q, v.fields, v.field_count);
        }
    }
    ab_puts(b, " }\n");
}

// Declared early because reach_decl and reach_type call each other: a declaration leads to its
// field types, and those to further declarations.
void reach_type(ReachTable *r, const AstModule *m, const TypeRef *t, u32 depth);

void reach_decl(ReachTable *r, const AstModule *m, const char *name, u32 len, u32 depth) {
    // Types of the root module are not collected here, and a full table drops further types
    // without an error.
    if (m == r->root || r->count == kReachMax) return;
    // A declaration counts as present when both module and name match, so the same name in two
    // modules gives two entries.
    for (u32 i = 0; i < r->count; i++) {
        const ReachEntry &e = r->entries[i];
        if (e.module != m) continue;
        const char *n = e.kind == 1 ? static_cast<const AstStruct *>(e.decl)->name
                        : e.kind == 2 ? static_cast<const AstEnum *>(e.decl)->name
                                      : static_cast<const AstTagged *>(e.decl)->name;
        u32 nl = e.kind == 1 ? static_cast<const AstStruct *>(e.decl)->name_len
                 : e.kind == 2 ? static_cast<const AstEnum *>(e.decl)->name_len
                               : static_cast<const AstTagged *>(e.decl)->name_len;
        if (same(n, nl, name, len)) return;
    }
    // Structs are tried first, then enums, then tagged unions, with stubs passed over. Whether the
    // declaration is pub is not asked, since a layout may depend on a private type.
    for (const AstStruct *s = m->structs; s; s = s->next)
        if (same(s->name, s->name_len, name, len) && !struct_is_stub(s)) {
            // The entry is added before its fields are followed. A type that leads back to itself
            // is then found in the table and the walk ends.
            r->entries[r->count++] = ReachEntry{m, s, 1};
            for (u32 i = 0; i < s->field_count; i++) reach_type(r, m, s->fields[i].type, depth + 1);
            return;
        }
    for (const AstEnum *e = m->enums; e; e = e->next)
        if (same(e->name, e->name_len, name, len) && !enum_is_stub(e)) {
            r->entries[r->count++] = ReachEntry{m, e, 2};
            return;
        }
    for (const AstTagged *t = m->taggeds; t; t = t->next)
        if (same(t->name, t->name_len, name, len) && !t->stub_origin) {
            r->entries[r->count++] = ReachEntry{m, t, 3};
            for (u32 v = 0; v < t->variant_count; v++)
                for (u32 i = 0; i < t->variants[v].field_count; i++) reach_type(r, m, t->variants[v].fields[i].type, depth + 1);
            return;
        }
}

// Follows what a type holds by value. Pointers, slices and function types end the walk, because
// the layout of their holder does not depend on what they refer to.
void reach_type(ReachTable *r, const AstModule *m, const TypeRef *t, u32 depth) {
    if (!t || depth > kMaxDepth) return;
    switch (t->kind) {
    case TYPE_OPTIONAL: reach_type(r, m, t->optional.inner, depth + 1); return;
    case TYPE_ARRAY: reach_type(r, m, t->array.elem, depth + 1); return;
    case TYPE_FALLIBLE:
        reach_type(r, m, t->fallible.ok, depth + 1);
        reach_type(r, m, t->fallible.err, depth + 1);
        return;
    case TYPE_NAMED: {
        const char *n = t->named.name;
        u32 len = t->named.name_len;
        // The alias is looked up in m, the module in which t was written, not in the root.
        if (const AstAlias *a = alias_named(m, n, len)) {
            reach_type(r, m, a->type, depth + 1);
            return;
        }
        for (u32 i = 0; i < len; i++)
            if (n[i] == '.') {
                // The import is also that of m. After the first dot the rest of the name is looked
                // up in the imported module; an unknown import adds nothing.
                const AstImport *im = import_named(m, n, i);
                if (im) reach_decl(r, im->module, n + i + 1, len - i - 1, depth);
                return;
            }
        // A name without a dot belongs to m itself. In the root such types are left to the
        // sections for its own declarations.
        if (m != r->root) reach_decl(r, m, n, len, depth);
        return;
    }
    default: return;
    }
}

// Methods, extern functions and stubs are left out, as are comptime functions, which
// vesk_module_api_generator selects separately.
bool api_fn(const AstFn *f) { return f->pub && !fn_is_stub(f) && !f->extern_ && !f->comptime && !f->receiver; }

// An empty list of names selects all functions. An entry with a negative length matches nothing.
bool listed(const AstFn *f, const char *const *names, const i32 *lens, u32 count) {
    if (!count) return true;
    for (u32 i = 0; i < count; i++)
        if (lens[i] >= 0 && same(f->name, f->name_len, names[i], u32(lens[i]))) return true;
    return false;
}

// Without a name from naming, the file name serves: a/b/ui.vesk gives ui. The result points into
// the path and does not end at a zero byte, so it must be used with its length.
void module_name(const ReachEntry &e, ApiNameFn naming, void *user, const char **out, u32 *len) {
    if (naming && (*out = naming(user, e.module, len))) return;
    const char *path = e.module->path ? e.module->path : "";
    const char *start = path;
    for (const char *p = path; *p; p++)
        if (*p == '/' || *p == '\\') start = p + 1;
    u32 n = u32(std::strlen(start));
    // Requiring six characters keeps a file called just .vesk from ending up with an empty name.
    if (n >= 6 && std::memcmp(start + n - 5, ".vesk", 5) == 0) n -= 5;
    *out = start;
    *len = n;
}

}  // namespace

// A failure sticks: once an allocation fails, later writes do nothing, so a writer can test failed
// once at the end. The extra byte holds a closing zero that length does not count.
void ab_put(ApiBuf *b, const char *text, u64 len) {
    if (b->failed) return;
    if (b->length + len + 1 > b->capacity) {
        // Capacity starts at 4096 and doubles until the text fits: a first write of 5000 bytes
        // gets 8192.
        u64 cap = b->capacity ? b->capacity : 4096;
        while (cap < b->length + len + 1) cap *= 2;
        // The result is held apart from b->data because a failed realloc leaves the old block
        // allocated, and it still has to be freed through b.
        void *grown = std::realloc(b->data, cap);
        if (!grown) {
            b->failed = 1;
            return;
        }
        b->data = static_cast<char *>(grown);
        b->capacity = cap;
    }
    if (len) std::memcpy(b->data + b->length, text, len);
    b->length += len;
    b->data[b->length] = 0;
}

void ab_puts(ApiBuf *b, const char *text) { ab_put(b, text, std::strlen(text)); }

int ab_printf(ApiBuf *b, const char *format, ...) {
    char scratch[1024];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(scratch, sizeof scratch, format, ap);
    va_end(ap);
    // vsnprintf returns the length it wanted, which may exceed the buffer. Output is cut at 1023
    // bytes, so long text such as sources goes through ab_put instead.
    if (n > 0) ab_put(b, scratch, u64(n) < sizeof scratch ? u64(n) : sizeof scratch - 1);
    return n;
}

// A generator takes no parameters and must have its source at hand, because the text carries that
// source as it stands.
bool vesk_module_api_generator(const AstFn *f) {
    return f->pub && f->comptime && !fn_is_stub(f) && f->param_count == 0 && f->src && f->src_len;
}

// Returns a zero-terminated block that the caller releases with free, or null when an allocation
// fails. The passes over the module's lists keep declaration order within each section. out_len
// may be null.
char *vesk_module_api(const AstModule *m, const char *id, i32 id_len, const char *const *names, const i32 *name_lens,
                      u32 name_count, ApiNameFn naming, void *naming_user, u64 *out_len) {
    ApiBuf b{};
    u32 il = id_len > 0 ? u32(id_len) : 0;
    ApiQual q{m, naming, naming_user};
    for (const AstStruct *s = m->structs; s; s = s->next)
        if (s->pub && !struct_is_stub(s) && !s->opaque) struct_out(&b, &q, id, il, s);
    for (const AstEnum *e = m->enums; e; e = e->next)
        if (e->pub && !enum_is_stub(e)) enum_out(&b, id, il, e);
    for (const AstTagged *t = m->taggeds; t; t = t->next)
        if (t->pub && !t->stub_origin) tagged_out(&b, &q, id, il, t);
    // Zeroed, so the table starts with a count of 0.
    ReachTable *r = static_cast<ReachTable *>(std::calloc(1, sizeof(ReachTable)));
    if (!r) {
        std::free(b.data);
        return nullptr;
    }
    r->root = m;
    // The walk starts from the same structs and tagged unions that were written above, so types
    // held by value in their fields are described too.
    for (const AstStruct *s = m->structs; s; s = s->next)
        if (s->pub && !struct_is_stub(s) && !s->opaque)
            for (u32 i = 0; i < s->field_count; i++) reach_type(r, m, s->fields[i].type, 1);
    for (const AstTagged *t = m->taggeds; t; t = t->next)
        if (t->pub && !t->stub_origin)
            for (u32 v = 0; v < t->variant_count; v++)
                for (u32 i = 0; i < t->variants[v].field_count; i++) reach_type(r, m, t->variants[v].fields[i].type, 1);
    // Uses the same filter as the function section below. If the two differed, a signature could
    // name a type that was never described, or the text would carry types nobody mentions.
    for (const AstFn *f = m->functions; f; f = f->next) {
        if (!api_fn(f) || !listed(f, names, name_lens, name_count)) continue;
        for (u32 i = 0; i < f->param_count; i++) reach_type(r, m, f->params[i].type, 0);
        reach_type(r, m, f->ret, 0);
    }
    for (u32 i = 0; i < r->count; i++) {
        const ReachEntry &e = r->entries[i];
        const char *name;
        u32 nl;
        module_name(e, naming, naming_user, &name, &nl);
        // Each collected type is written from the viewpoint of its own module, since its fields
        // use that module's aliases and imports.
        ApiQual own{e.module, naming, naming_user};
        if (e.kind == 1) struct_out(&b, &own, name, nl, static_cast<const AstStruct *>(e.decl));
        else if (e.kind == 2) enum_out(&b, name, nl, static_cast<const AstEnum *>(e.decl));
        else tagged_out(&b, &own, name, nl, static_cast<const AstTagged *>(e.decl));
    }
    std::free(r);
    for (const AstFn *f = m->functions; f; f = f->next) {
        if (!vesk_module_api_generator(f)) continue;
        // The byte count comes before the source so that a reader can take exactly that many
        // bytes, whatever lines the source contains. A source of 120 bytes is announced with 120
        // and followed by a newline that is not counted.
        ab_printf(&b, "gen %.*s.%.*s %u\n", int(il), id, int(f->name_len), f->name, f->src_len);
        ab_put(&b, f->src, f->src_len);
        ab_puts(&b, "\n");
    }
    // One line per function, such as fn ui.add(a: i32, b: i32 = 1) -> i32. The arrow is written
    // even without a return type, which then reads void.
    for (const AstFn *f = m->functions; f; f = f->next) {
        if (!api_fn(f) || !listed(f, names, name_lens, name_count)) continue;
        ab_printf(&b, "fn %.*s.%.*s(", int(il), id, int(f->name_len), f->name);
        for (u32 i = 0; i < f->param_count; i++) {
            const AstParam &p = f->params[i];
            if (i) ab_puts(&b, ", ");
            if (p.keeps) ab_puts(&b, "@keeps ");
            ab_put(&b, p.name, p.name_len);
            ab_puts(&b, ": ");
            type_out_q(&b, &q, p.type);
            if (p.default_) {
                ab_puts(&b, " = ");
                value_out_q(&b, &q, p.default_, 0);
            }
        }
        ab_puts(&b, ") -> ");
        type_out_q(&b, &q, f->ret);
        ab_puts(&b, "\n");
    }
    // The one test for all the writes above; the partial text is dropped.
    if (b.failed) {
        std::free(b.data);
        return nullptr;
    }
    // Nothing was written, so no buffer exists yet. An allocated empty string keeps null reserved
    // for failure and can be freed like any other result.
    if (!b.data) {
        b.data = static_cast<char *>(std::calloc(1, 1));
        if (!b.data) return nullptr;
    }
    if (out_len) *out_len = b.length;
    return b.data;
}
