/*
 * Resolves names that reach through a type or a module, and words the error when such a name leads
 * nowhere. The lookups return a table index or -1 and report nothing themselves, so a caller can
 * try one meaning after another. The reports are meant for after a miss: a caller tries
 * find_module_fn first and turns to report_module_member only when that gives -1. State is shared
 * through TcContext: its enum, tagged and function tables, its scope rows and its error count.
 * When ctx->diag is null, the two longest reports only count an error and skip the search for a
 * helpful message.
 */
#include "check/variants.h"

#include <cstring>

#include "check/expr_kinds.h"
#include "check/lookup.h"
#include "check/marks.h"
#include "check/near.h"
#include "check/report.h"
#include "check/resolve.h"
#include "check/scope.h"
#include "front/ast_make.h"

namespace {

constexpr u32 kQualified = 256;  // a qualified name a.b fits in 255 bytes

// Accepts null, so callers can test an operand without checking it first.
bool is_ident(const AstExpr *e) { return e && e->kind == EXPR_IDENT; }

// The part of a function's name after its last '.'.
void last_part(const char *name, u32 len, const char **out, u32 *out_len) {
    // For "Buf.push" this yields "push" with length 8 - 4 = 4; a name without a dot comes back
    // whole. The result points into the input and is not terminated, so the length must travel
    // with it.
    const char *dot = last_byte(name, len, '.');
    *out = dot ? dot + 1 : name;
    *out_len = dot ? len - u32(dot + 1 - name) : len;
}

// Methods and dotted names are left out because neither can be called as a bare name or as m.name,
// which is how the suggestions below present them.
bool plain_fn_name(const AstFn *f) { return !f->receiver && !std::memchr(f->name, '.', f->name_len); }

void not_pub(TcContext *ctx, const AstExpr *field, const AstExpr *m) {
    tc_errorf(ctx, field->pos, "'%.*s' is not pub in module '%.*s': another module can use only its pub declarations",
              int(field->field.name_len), field->field.name, int(m->ident.name_len), m->ident.name);
}

// A pub method of the module whose name, or the part after its last '.', is x.
const AstFn *pub_method_named(const AstModule *mod, const char *x, u32 len) {
    // Returns the first match in declaration order, accepting either the full recorded name or
    // only its last part.
    for (const AstFn *f = mod->functions; f; f = f->next) {
        if (!f->pub || !f->receiver) continue;
        const char *part;
        u32 part_len;
        last_part(f->name, f->name_len, &part, &part_len);
        if (same_text(f->name, f->name_len, x, len) || same_text(part, part_len, x, len)) return f;
    }
    return nullptr;
}

// "module 'm' has no 'x'", with the method hint or the nearest pub name of the module.
void no_such_member(TcContext *ctx, const AstExpr *field, const AstExpr *m, const AstModule *mod) {
    // The order matters: a method of that name gets its own hint first, since the search for near
    // names skips functions with a receiver and would never mention it. Names are clipped for
    // display only; the comparisons use the full length.
    const char *x = field->field.name;
    u32 xl = field->field.name_len;
    int ml = int(m->ident.name_len);
    const char *message = tc_fmt(ctx, "module '%.*s' has no '%.*s'", ml, m->ident.name, int(xl > 100 ? 100 : xl), x);
    // tc_fmt can yield null, so a fixed text stands in and the error is still reported and
    // counted.
    if (!message) message = "type error";
    if (!mod) {
        tc_error(ctx, field->pos, message);
        return;
    }
    if (const AstFn *method = pub_method_named(mod, x, xl)) {
        int shown = int(xl > 60 ? 60 : xl);
        int rl = int(method->receiver_len > 60 ? 60 : method->receiver_len);
        const char *hint = tc_fmt(ctx, "'%.*s' is a method of '%.*s.%.*s': call it on a value, `x.%.*s(...)`", shown, x, ml,
                                  m->ident.name, rl, method->receiver, shown, x);
        tc_error_hint(ctx, field->pos, message, hint ? hint : "type error");
        return;
    }
    NearName best = near_begin();
    // The empty prefix means candidates are compared as bare member names, without the module's
    // name in front, because x is bare too.
    auto offer = [&](const char *name, u32 len) { near_consider(&best, x, xl, "", 0, name, len); };
    for (const AstFn *f = mod->functions; f; f = f->next)
        if (f->pub && plain_fn_name(f)) offer(f->name, f->name_len);
    for (const AstConst *g = mod->globals; g; g = g->next)
        if (g->pub) offer(g->name, g->name_len);
    // #style constants are not offered: code could not use the suggestion, as report_module_member
    // refuses them.
    for (const AstConst *c = mod->consts; c; c = c->next)
        if (c->pub && !c->in_style) offer(c->name, c->name_len);
    for (const AstStruct *s = mod->structs; s; s = s->next)
        if (s->pub) offer(s->name, s->name_len);
    for (const AstEnum *e = mod->enums; e; e = e->next)
        if (e->pub) offer(e->name, e->name_len);
    for (const AstTagged *t = mod->taggeds; t; t = t->next)
        if (t->pub) offer(t->name, t->name_len);
    tc_error_near(ctx, field->pos, message, best);
}

}  // namespace

i32 enum_named_by(TcContext *ctx, const AstExpr *e) {
    // A local or module variable hides an enum of the same name, so `Color` naming a variable
    // gives -1 and the expression is then treated as a value.
    if (is_ident(e)) {
        const char *n = e->ident.name;
        u32 len = e->ident.name_len;
        if (find_local(ctx, n, len) || find_global(ctx, n, len)) return -1;
        return find_enum_at(ctx, n, len);
    }
    // Only one level of qualification is accepted: the object must itself be an identifier, so
    // a.b.c gives -1.
    if (!e || e->kind != EXPR_FIELD || !is_ident(e->field.object)) return -1;
    char full[kQualified];
    u32 n;
    const AstExpr *a = e->field.object;
    if (!join_dotted(full, sizeof full, a->ident.name, a->ident.name_len, e->field.name, e->field.name_len, &n)) return -1;
    return find_enum_at(ctx, full, n);
}

AstFn *enum_own_accessor(TcContext *ctx, const AstExpr *callee, i32 enum_index, i32 instance_form) {
    // The index is range-checked here, so -1 from enum_named_by can be passed straight in. The
    // search then uses the name from the enum table and not the alias written in the source.
    if (enum_index < 0 || u32(enum_index) >= ctx->enum_count || !callee || callee->kind != EXPR_FIELD) return nullptr;
    const TcEnumEntry &en = ctx->enums[enum_index];
    return vesk_enum_own_accessor(ctx->module, en.name, en.name_len, callee->field.name, callee->field.name_len,
                                  instance_form);
}

void alias_to_enum_name(TcContext *ctx, AstExpr *callee, i32 enum_index) {
    // The callee must already be an EXPR_FIELD, since its object is read without a test. An object
    // that isn't a plain identifier is left as it is, and so is one that already spells the
    // table's name.
    AstExpr *x = callee->field.object;
    if (!is_ident(x) || enum_index < 0 || u32(enum_index) >= ctx->enum_count) return;
    const TcEnumEntry &en = ctx->enums[enum_index];
    if (same_text(x->ident.name, x->ident.name_len, en.name, en.name_len)) return;
    const char *dot = last_byte(en.name, en.name_len, '.');
    // An undotted table name needs a single identifier. A new node replaces the object instead of
    // the old one being edited, and it keeps the old position so later errors still point at the
    // source text.
    if (!dot) {
        AstExpr *id = ast_expr_new(ctx->arena, EXPR_IDENT, x->pos);
        if (!id) return;
        id->ident.name = en.name;
        id->ident.name_len = en.name_len;
        callee->field.object = id;
        return;
    }
    AstExpr *member = ast_expr_new(ctx->arena, EXPR_FIELD, x->pos);
    AstExpr *module = ast_expr_new(ctx->arena, EXPR_IDENT, x->pos);
    // Both nodes are allocated before either is linked, so a failed allocation leaves the callee
    // unchanged.
    if (!member || !module) return;
    module->ident.name = en.name;
    // For table name "gfx.Color" the module part has length 3 and the member part 9 - 3 - 1 = 5,
    // so an alias `C` becomes the tree for gfx.Color. Both nodes point into the table's own text.
    module->ident.name_len = u32(dot - en.name);
    member->field.object = module;
    member->field.name = dot + 1;
    member->field.name_len = en.name_len - module->ident.name_len - 1;
    callee->field.object = member;
}

RType enum_variant(TcContext *ctx, i32 enum_index, AstExpr *field) {
    // The index is used unchecked, so callers must pass one that a lookup returned, not -1.
    const TcEnumEntry &en = ctx->enums[enum_index];
    const char *v = field->field.name;
    u32 vl = field->field.name_len;
    // An entry without a variant list accepts any name: there is nothing to compare against, so no
    // error is raised and the enum type is returned.
    if (en.variants) {
        bool found = false;
        for (u32 i = 0; i < en.variant_count && !found; i++)
            found = same_text(en.variants[i].name, en.variants[i].name_len, v, vl);
        if (!found) {
            tc_errorf(ctx, field->pos, "enum '%.*s' has no variant '%.*s'", int(en.name_len), en.name, int(vl), v);
            return rtype_poison();
        }
    }
    RType r = rtype_of(RT_ENUM);
    r.index = u32(enum_index);
    return r;
}

RType tagged_variant_value(TcContext *ctx, i32 tagged, const char *text, u32 len, AstExpr *field) {
    const TcTaggedEntry &te = ctx->taggeds[tagged];
    const char *v = field->field.name;
    u32 vl = field->field.name_len;
    const AstTaggedVariant *variant = nullptr;
    for (u32 i = 0; i < te.variant_count && !variant; i++)
        if (same_text(te.variants[i].name, te.variants[i].name_len, v, vl)) variant = &te.variants[i];
    if (!variant) {
        tc_errorf(ctx, field->pos, "tagged union '%.*s' has no variant '%.*s'", int(len), text, int(vl), v);
        return rtype_poison();
    }
    RType r = rtype_of(RT_TAGGED);
    r.index = u32(tagged);
    u32 fields = variant->fields ? variant->field_count : 0;
    // A variant without fields is complete as it stands; the rest of the method only builds the
    // error for one that has fields.
    if (!fields) return r;
    char names[256] = "", body[512] = "";
    u32 nl = 0, bl = 0;
    for (u32 i = 0; i < fields; i++) {
        const AstField &f = variant->fields[i];
        u64 want = u64(i ? 2 : 0) + f.name_len;
        // The strict comparison keeps a byte for the terminator. A name that would not fit is
        // skipped, which shortens the message and never overruns the buffer. For fields w and h
        // the list becomes "w, h".
        if (nl + want < sizeof names) {
            if (i) std::memcpy(names + nl, ", ", 2);
            std::memcpy(names + nl + (i ? 2 : 0), f.name, f.name_len);
            nl += u32(want);
            names[nl] = 0;
        }
        // The size counts the terminator, so bl advances by one less. For field w the text " w:
        // ...;" is 8 bytes, piece is 9 and bl grows by 8.
        u64 piece = 1 + u64(f.name_len) + 7;  // " name: ...;"
        if (bl + piece < sizeof body) {
            body[bl] = ' ';
            std::memcpy(body + bl + 1, f.name, f.name_len);
            std::memcpy(body + bl + 1 + f.name_len, ": ...;", 6);
            bl += u32(piece) - 1;
            body[bl] = 0;
        }
    }
    tc_errorf(ctx, field->pos, "'%.*s.%.*s' has fields (%s): a variant with fields is built with its literal, %.*s.%.*s {%s }",
              int(len), text, int(vl), v, names, int(len), text, int(vl), v, body);
    // The variant exists, so its type is known and returned even after this error; only an unknown
    // variant gives poison.
    return r;
}

i32 tagged_variant_named(TcContext *ctx, const char *text, u32 len, i32 *out_variant) {
    const char *dot = last_byte(text, len, '.');
    // Splits at the last dot so that the type may be qualified: "m.Shape.Circle" gives type
    // "m.Shape" (7 bytes) and variant "Circle" (14 - 7 - 1 = 6). An empty part on either side is
    // refused.
    if (!dot || dot == text || dot == text + len - 1) return -1;
    u32 type_len = u32(dot - text);
    i32 t = find_tagged_aliased(ctx, text, type_len);
    if (t < 0) return -1;
    const TcTaggedEntry &te = ctx->taggeds[t];
    for (u32 i = 0; i < te.variant_count; i++) {
        if (!same_text(te.variants[i].name, te.variants[i].name_len, dot + 1, len - type_len - 1)) continue;
        *out_variant = i32(i);
        return t;
    }
    // An unknown variant gives the same -1 as an unknown type, and *out_variant is left unwritten
    // in both cases.
    return -1;
}

i32 find_module_fn(TcContext *ctx, const AstExpr *field) {
    const AstExpr *m = field->field.object;
    if (!is_ident(m) || !find_import_alias(ctx, m->ident.name, m->ident.name_len)) return -1;
    char full[kQualified];
    u32 n;
    // Imported functions are looked up under the import's local name, so the key is the text as
    // written, such as "m.f".
    if (!join_dotted(full, sizeof full, m->ident.name, m->ident.name_len, field->field.name, field->field.name_len, &n)) return -1;
    i32 at = name_index_find(&ctx->fn_names, full, n);
    return at >= 0 && !ctx->fns[at].has_receiver ? at : -1;
}

bool report_module_member(TcContext *ctx, AstExpr *field) {
    const AstExpr *m = field->field.object;
    if (!is_ident(m)) return false;
    const AstImport *imp = find_import_alias(ctx, m->ident.name, m->ident.name_len);
    if (!imp) return false;
    if (import_unresolved(imp)) {
        // The result is true either way, so the caller stops; an error is counted only when use of
        // this import has to fail, and no message is given.
        if (import_use_fails(imp)) tc_count_error(ctx);
        return true;
    }
    // A silent check only needs to know that the member is refused.
    if (!ctx->diag) {
        tc_count_error(ctx);
        return true;
    }
    const AstModule *mod = imp->module;
    if (!mod) {
        no_such_member(ctx, field, m, nullptr);
        return true;
    }
    const char *x = field->field.name;
    u32 xl = field->field.name_len;
    for (const AstFn *f = mod->functions; f; f = f->next) {
        if (f->receiver || fn_is_stub(f) || !same_text(f->name, f->name_len, x, xl)) continue;
        // A visible function is not the reason for the refusal, so the search moves on to the
        // other kinds of declaration. The same holds for the pub breaks below.
        if (f->pub || f->export_) break;
        not_pub(ctx, field, m);
        return true;
    }
    for (const AstConst *g = mod->globals; g; g = g->next) {
        if (!same_text(g->name, g->name_len, x, xl)) continue;
        if (g->pub) break;
        not_pub(ctx, field, m);
        return true;
    }
    // #style constants are tested before the ordinary ones, so that they get this message whether
    // or not they are pub.
    for (const AstConst *c = mod->consts; c; c = c->next) {
        if (!c->in_style || !same_text(c->name, c->name_len, x, xl)) continue;
        tc_errorf(ctx, field->pos, "'%.*s' is a #style constant of module '%.*s': #code does not see it", int(xl), x,
                  int(m->ident.name_len), m->ident.name);
        return true;
    }
    for (const AstConst *c = mod->consts; c; c = c->next) {
        if (!same_text(c->name, c->name_len, x, xl)) continue;
        if (c->pub) break;
        not_pub(ctx, field, m);
        return true;
    }
    no_such_member(ctx, field, m, mod);
    return true;
}

bool report_opaque_field(TcContext *ctx, const TcStructEntry &en, const AstExpr *field) {
    if (!en.opaque_stub) return false;
    for (u32 i = 0; i < en.field_count; i++) {
        if (!same_text(en.field_names[i], en.field_name_lens[i], field->field.name, field->field.name_len)) continue;
        tc_errorf(ctx, field->pos,
                  "'%.*s' is a field of @opaque struct '%.*s': its fields are hidden outside its module; use the "
                  "functions it provides",
                  int(field->field.name_len), field->field.name, int(en.name_len), en.name);
        return true;
    }
    // A name that is no field at all is left for the caller to report.
    return false;
}

// The rows nearest the miss and the functions of each import a "did you mean" reads, at most.
constexpr u32 kNearRows = 256;
constexpr u32 kNearImportFns = 4096;

void report_undefined_name(TcContext *ctx, SrcPos pos, const char *name, u32 len) {
    // A silent check only needs to know that the name failed.
    if (!ctx->diag) {
        tc_count_error(ctx);
        return;
    }
    if (const AstConst *g = near_module_global(ctx, name, len)) {
        tc_errorf(ctx, pos, "'%.*s' is a %s: a constant is computed from constants", int(len), name,
                  g->mutable_ ? "var" : "module let");
        return;
    }
    // A coroutine's name stands for its frames: the function took the name "<name>__co".
    for (const AstFn *f = ctx->module->functions; f; f = f->next)
        if (f->co && !f->receiver && f->name_len == len + 4 && std::memcmp(f->name, name, len) == 0 &&
            std::memcmp(f->name + len, "__co", 4) == 0) {
            // The name written is the function's without its four-byte ending: `tick` matches
            // "tick__co" because 8 = 4 + 4.
            int n = int(len > 120 ? 120 : len);
            tc_errorf(ctx, pos, "'%.*s' is a coroutine: its frames are started (`var f = %.*s.start(...);`) and stepped "
                                "with `f.resume()`", n, name, n, name);
            return;
        }
    if (text_is(name, len, "TARGET") || text_is(name, len, "PROGRAM")) {
        // The first letter is enough here, because the text is already known to be one of the two
        // words.
        const char *what = name[0] == 'T' ? "target" : "program";
        tc_errorf(ctx, pos, "'%.*s' is not defined: the build's %s is @%s", int(len), name, what, what);
        return;
    }
    // The candidates in the order they are offered: the scope's rows outermost first, the
    // module's variables, constants and functions, then each import's pub functions. Each
    // source reads a bounded number of names: the nearest rows, the names of close lengths.
    NearName best = near_begin();
    // With 1000 rows and a floor of 100, 900 exceeds 256, so reading starts at row 744; with 300
    // rows it starts at the floor. Rows below the floor are never read.
    u32 from = ctx->scope_count - ctx->scope_floor > kNearRows ? ctx->scope_count - kNearRows : ctx->scope_floor;
    for (u32 i = ctx->scope_count; i-- > from;)
        near_offer(&best, i, name, len, "", 0, tc_scope_row(ctx, i).name, tc_scope_row(ctx, i).name_len);
    // Row indexes are 32-bit, so starting the module's names at 2^40 ranks them after every scope
    // row; the imports follow from 2 * 2^40.
    near_module_names(ctx, &best, name, len, u64(1) << 40);
    u64 source = 2;
    for (const AstImport *imp = ctx->module->imports; imp; imp = imp->next, source++) {
        // At most 78 bytes of local name plus the dot make 79, which fits the prefix. A skipped
        // import still uses up its source number, as the loop header advances it.
        if (imp->style || !imp->module || !imp->local || imp->local_len > 78) continue;
        char prefix[80];
        std::memcpy(prefix, imp->local, imp->local_len);
        prefix[imp->local_len] = '.';
        // Counts every function visited, pub or not, so the limit bounds the work and each
        // function in an import has its own rank.
        u32 read = 0;
        for (const AstFn *f = imp->module->functions; f && read < kNearImportFns; f = f->next, read++)
            if (f->pub && plain_fn_name(f)) near_offer(&best, (source << 40) + read, name, len, prefix, imp->local_len + 1, f->name, f->name_len);
    }
    const char *message = tc_fmt(ctx, "'%.*s' is not defined", int(len > 120 ? 120 : len), name);
    tc_error_near(ctx, pos, message ? message : "type error", best);
}
