/*
 * Reports attribute uses that name nothing known, and platform libraries linked where no @target
 * test picks them. check_attribute_uses passes each use it finds to check_attr_use, which looks in
 * an imported module when the name is qualified, and otherwise in the language's table and this
 * module's own declarations. check_platform_links goes over the module's direct links, then over
 * its @vesk blocks through check_emitted_links, which relies on target_cond to leave out branches
 * on @target; both report through platform_link_error. platform_selection and union_member_ok only
 * answer yes or no. The tree is read, not changed.
 */
#include "check/attributes.h"

#include <cstring>

#include "check/marks.h"
#include "check/report.h"
#include "check/resolve.h"
#include "front/targets.h"

namespace {

// The attributes the language itself defines.
const char *const kBuiltinAttrs[] = {"packed", "opaque",  "align",    "export",   "inline",
                                     "profile", "asm",    "link",     "constant_time", "public",
                                     "pool",   "dispatch", "runtime", "library",  "centroid"};

bool builtin_attr(const char *name, u32 len) {
    for (const char *a : kBuiltinAttrs)
        if (text_is(name, len, a)) return true;
    return false;
}

// A null module gives null, so the caller sees the same result as for a name that is not declared.
const AstAttrDecl *attr_decl(const AstModule *m, const char *name, u32 len) {
    for (const AstAttrDecl *a = m ? m->attrs : nullptr; a; a = a->next)
        if (same_text(a->name, a->name_len, name, len)) return a;
    return nullptr;
}

SrcPos use_pos(const AstAttrUse &u, SrcPos fallback) { return u.pos.line ? u.pos : fallback; }

// The uses on one declaration; `starred` ones are also refused when they are @centroid.
void uses(TcContext *ctx, const AstAttrUse *list, u32 count, SrcPos decl, bool starred) {
    for (u32 i = 0; list && i < count; i++) {
        const AstAttrUse &u = list[i];
        check_attr_use(ctx, &u, decl);
        // A qualified use such as `@mod.centroid` is another module's attribute, so the placement
        // rule looks at the bare name alone.
        if (starred && !u.module_len && text_is(u.name, u.name_len, "centroid"))
            tc_error(ctx, use_pos(u, decl), "@centroid goes on a field of a struct: a varying of a vertex or mesh stage's output");
    }
}

// The length test comes before memcmp, so a word that would run past the end is a plain mismatch
// and nothing beyond len is read.
bool starts_with(const char *s, u32 len, u32 at, const char *word) {
    u32 n = u32(std::strlen(word));
    return at + n <= len && std::memcmp(s + at, word, n) == 0;
}

bool is_target_builtin(const AstExpr *e) { return e && e->kind == EXPR_STRING && e->string_lit.builtin == 1; }
bool is_plain_string(const AstExpr *e) { return e && e->kind == EXPR_STRING && e->string_lit.builtin == 0; }

// The emit kinds that platform_selection accepts; one of another kind makes the whole block more
// than a selection.
bool emits_selection_decl(const AstStmt *s) {
    u32 k = s->emit->kind;
    return k == EMIT_STRUCT || k == EMIT_FN || k == EMIT_CONST || k == EMIT_LINK;
}

}  // namespace

// A qualified name is looked up in the imported module alone and must be pub there. A bare name
// matches the language's table or this module's declarations, where pub is not asked for.
void check_attr_use(TcContext *ctx, const AstAttrUse *u, SrcPos fallback) {
    SrcPos at = use_pos(*u, fallback);
    int n = int(u->name_len);
    if (u->module_len) {
        int m = int(u->module_len);
        const AstImport *imp = find_import_alias(ctx, u->module, u->module_len);
        if (!imp) {
            tc_errorf(ctx, at, "'@%.*s.%.*s': no module '%.*s' is imported", m, u->module, n, u->name, m, u->module);
            return;
        }
        // The alias exists but has no module behind it, so there are no declarations to search and
        // the use passes without a report.
        if (!imp->module) return;
        const AstAttrDecl *d = attr_decl(imp->module, u->name, u->name_len);
        if (!d)
            tc_errorf(ctx, at, "module '%.*s' has no attribute '%.*s'", m, u->module, n, u->name);
        else if (!d->pub)
            tc_errorf(ctx, at,
                      "attribute '%.*s' is not pub in module '%.*s': declare it 'pub attr %.*s' to use it from another module",
                      n, u->name, m, u->module, n, u->name);
        return;
    }
    if (builtin_attr(u->name, u->name_len) || attr_decl(ctx->module, u->name, u->name_len)) return;
    // These three names are refused like other unknown ones, but their messages say where the
    // construct belongs instead of suggesting an `attr` declaration.
    if (text_is(u->name, u->name_len, "stack_size"))
        tc_error(ctx, at, "@stack_size is a statement of its own at the top level of the program's root file: `@stack_size(64 * 1024 * 1024);`");
    else if (text_is(u->name, u->name_len, "windowed"))
        tc_error(ctx, at, "@windowed goes in the root file's #resource region: `#resource` then `@windowed` or `@windowed(cond)`");
    else if (text_is(u->name, u->name_len, "setting"))
        tc_error(ctx, at,
                 "@setting marks a module-level const: `@setting const NAME: T = default;`, T a bool, an integer type, "
                 "[]const u8 or an enum (not a local, a var or a field)");
    else
        tc_errorf(ctx, at, "unknown attribute '@%.*s': declare it with 'attr %.*s;', or write another module's qualified ('@mod.%.*s')",
                  n, u->name, n, u->name, n, u->name);
}

void check_attribute_uses(TcContext *ctx) {
    if (!ctx->any_attr_uses) return;
    const AstModule *m = ctx->module;
    for (const AstStruct *s = m->structs; s; s = s->next) {
        if (struct_is_stub(s)) continue;
        uses(ctx, s->attrs, s->attr_count, s->pos, true);
        // Struct fields are the one place visited with starred false, which is what lets @centroid
        // through here. A field's use without a position is reported at the struct.
        for (u32 k = 0; s->fields && k < s->field_count; k++) uses(ctx, s->fields[k].attrs, s->fields[k].attr_count, s->pos, false);
    }
    for (const AstEnum *e = m->enums; e; e = e->next) {
        if (enum_is_stub(e)) continue;
        for (u32 v = 0; e->variants && v < e->variant_count; v++)
            uses(ctx, e->variants[v].attrs, e->variants[v].attr_count, e->pos, true);
    }
    for (const AstTagged *t = m->taggeds; t; t = t->next) {
        if (tagged_is_stub(t)) continue;
        for (u32 v = 0; t->variants && v < t->variant_count; v++) {
            const AstTaggedVariant &var = t->variants[v];
            uses(ctx, var.attrs, var.attr_count, t->pos, true);
            for (u32 k = 0; var.fields && k < var.field_count; k++)
                uses(ctx, var.fields[k].attrs, var.fields[k].attr_count, t->pos, true);
        }
    }
    for (const AstFn *f = m->functions; f; f = f->next)
        if (!fn_is_stub(f)) uses(ctx, f->attrs, f->attr_count, f->pos, true);
}

// The answer is true only when every leaf is a @target comparison: `!(@target == "linux") ||
// @target == "win64"` passes, while `@target == "linux" && debug` fails on its right side.
// Comparing two plain strings, or @target with itself, fails too.
bool target_cond(const AstExpr *e) {
    if (!e) return false;
    if (e->kind == EXPR_UNARY) return e->unary.op == TOK_BANG && target_cond(e->unary.operand);
    if (e->kind != EXPR_BINARY) return false;
    u32 op = e->binary.op;
    if (op == TOK_AMPAMP || op == TOK_PIPEPIPE) return target_cond(e->binary.left) && target_cond(e->binary.right);
    if (op != TOK_EQEQ && op != TOK_BANGEQ) return false;
    const AstExpr *l = e->binary.left, *r = e->binary.right;
    return (is_target_builtin(l) && is_plain_string(r)) || (is_plain_string(l) && is_target_builtin(r));
}

// An empty or null list counts as a selection, so an `if` without an `else` passes on its missing
// branch.
bool platform_selection(const AstStmt *s) {
    // An else-if chain nests one statement per branch: the chain is followed by a loop.
    for (; s; s = s->next) {
        switch (s->kind) {
        case STMT_IF: {
            const AstStmt *branch = s;
            for (;;) {
                if (!target_cond(branch->if_.cond) || !platform_selection(branch->if_.then)) return false;
                const AstStmt *e = branch->if_.else_;
                // Only an else that holds a single `if` continues the chain. An `if` followed by
                // more statements is a list of its own and goes through the recursive call below.
                if (e && e->kind == STMT_IF && !e->next) {
                    branch = e;
                    continue;
                }
                if (!platform_selection(e)) return false;
                break;
            }
            break;
        }
        case STMT_EMIT:
            if (!emits_selection_decl(s)) return false;
            break;
        case STMT_BLOCK:
            if (!platform_selection(s->block.stmts)) return false;
            break;
        default: return false;
        }
    }
    return true;
}

// Guesses from spelling alone, for use in the error text. The first position that matches decides;
// names without such a mark fall to the prefix rules after the loop. So "libm.so.6" gives "linux",
// "kernel32" gives "win64" and "foo.a" gives "...".
const char *platform_link_target(const char *lib, u32 len) {
    for (u32 i = 0; i < len; i++) {
        if (lib[i] == '\\' || (i == 1 && lib[i] == ':') || starts_with(lib, len, i, ".dll")) return "win64";
        if (starts_with(lib, len, i, ".dylib") || starts_with(lib, len, i, ".framework")) return "macos";
        if (starts_with(lib, len, i, ".svo")) return "orvo";
        // ".so" must end the name or be followed by a dot, as in "libz.so.1"; otherwise a longer
        // extension that merely starts with these letters would count as linux.
        if (starts_with(lib, len, i, ".so") && (i + 3 == len || lib[i + 3] == '.')) return "linux";
    }
    if (len > 3 && starts_with(lib, len, 0, "orvo")) return "orvo";
    // These two must be tested before the "lib" prefix rule below, which would call them linux.
    if (text_is(lib, len, "libobjc") || text_is(lib, len, "libSystem")) return "macos";
    bool dot = std::memchr(lib, '.', len) != nullptr;
    if (starts_with(lib, len, 0, "lib") && !dot) return "linux";
    if (dot || (len && lib[0] == '/')) return "...";
    return "win64";
}

void platform_link_error(TcContext *ctx, SrcPos pos, const char *lib, u32 len, bool emitted) {
    int n = int(len);
    tc_errorf(ctx, pos,
              "'%.*s' is a platform library: link it inside `@vesk { if (@target == \"%s\") { @emit @link(\"%.*s\"); } }` "
              "and @emit the extern fns it binds there too; a %s in t1 or t2 is for a library every target has, named "
              "without an extension",
              n, lib, platform_link_target(lib, len), n, lib, emitted ? "@link emitted outside a @target branch" : "bare @link");
}

// Follows else-if chains by a loop and recurses into the branches. Once a condition on @target is
// met, neither its branch nor the rest of that chain is searched, since the rest is reached
// through the target test as well.
void check_emitted_links(TcContext *ctx, const AstStmt *s) {
    for (; s; s = s->next) {
        switch (s->kind) {
        case STMT_IF: {
            const AstStmt *branch = s;
            // A branch on @target selects: what it emits is where it belongs.
            while (branch && !target_cond(branch->if_.cond)) {
                check_emitted_links(ctx, branch->if_.then);
                const AstStmt *e = branch->if_.else_;
                if (e && e->kind == STMT_IF && !e->next) {
                    branch = e;
                    continue;
                }
                check_emitted_links(ctx, e);
                break;
            }
            break;
        }
        case STMT_BLOCK: check_emitted_links(ctx, s->block.stmts); break;
        case STMT_EMIT:
            if (s->emit->kind == EMIT_LINK && s->emit->lib && vesk_link_is_platform_library(s->emit->lib, s->emit->lib_len))
                platform_link_error(ctx, s->pos, s->emit->lib, s->emit->lib_len, true);
            break;
        default: break;
        }
    }
}

void check_platform_links(TcContext *ctx) {
    const AstModule *m = ctx->module;
    // Runtime modules, host modules and those of profile T0 are exempt from the rule, for direct
    // and emitted links alike.
    if (m->runtime || m->host_module || m->profile == PROFILE_T0) return;
    for (const AstLink *l = m->links; l; l = l->next)
        if (vesk_link_is_platform_library(l->lib, l->lib_len)) platform_link_error(ctx, l->pos, l->lib, l->lib_len, false);
    for (const AstVeskBlock *b = m->vesk_blocks; b; b = b->next) {
        const AstStmt *body = b->body;
        // The body may be one block statement or a bare list; the block is unwrapped so that the
        // walk starts at its statements.
        check_emitted_links(ctx, body && body->kind == STMT_BLOCK ? body->block.stmts : body);
    }
}

// Looks through arrays, optionals and struct fields, so an array of strings is refused because of
// its element. Pointers fall to the default and are not followed: a struct holding a pointer to
// itself ends there.
bool union_member_ok(const TcContext *ctx, const RType &t, u32 depth) {
    // Bounds the recursion: past 16 levels the walk stops and answers true.
    if (depth > 16) return true;
    switch (t.kind) {
    case RT_STRING:
    case RT_SLICE:
    case RT_TAGGED:
    case RT_FALLIBLE: return false;
    case RT_ARRAY:
    case RT_OPTIONAL: return !t.inner || union_member_ok(ctx, *t.inner, depth + 1);
    case RT_STRUCT: {
        // An index with no entry in the struct table has no fields to look at, so it is accepted
        // instead of being read out of bounds.
        if (t.index >= ctx->struct_count) return true;
        const TcStructEntry &s = ctx->structs[t.index];
        for (u32 k = 0; s.field_types && k < s.field_count; k++)
            if (!union_member_ok(ctx, s.field_types[k], depth + 1)) return false;
        return true;
    }
    default: return true;
    }
}
