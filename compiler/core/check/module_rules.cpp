/*
 * Walks the declaration lists of ctx->module and reports what breaks a module-wide rule; a report
 * does not end the walk. The six checks at the bottom pass nothing to one another, so their order
 * does not matter, but check_unions needs ctx->structs filled first, since a union without an
 * entry there gets no field check. The signature check sends each written type through expose,
 * which finds the offending name and then chooses between two messages. Names are pointer and
 * length pairs, hence same_text for comparing and %.*s for printing.
 */
#include "check/module_rules.h"

#include <cstring>

#include "check/attributes.h"
#include "check/marks.h"
#include "check/report.h"
#include "check/resolve.h"
#include "check/settings.h"
#include "front/src_paths.h"

namespace {

const char *kLinkReason = "a link module (it has @link) is a stateless FFI binding";

// A null name counts as having no dot. The component loops use this to pass over names that
// contain one.
bool no_dot(const char *name, u32 len) { return !name || !std::memchr(name, '.', len); }

// __syscall1 ... __syscall6, the platform's own declarations.
bool syscall_name(const char *name, u32 len) {
    // The length test comes first and keeps the reads in bounds: 9 bytes of prefix and one digit
    // make 10. "__syscall6" passes, "__syscall7" and a bare "__syscall" do not.
    return len == 10 && std::memcmp(name, "__syscall", 9) == 0 && name[9] >= '1' && name[9] <= '6';
}

// The test runner's own module variables.
bool test_runner_var(const char *name, u32 len) { return len > 6 && std::memcmp(name, "__vkt_", 6) == 0; }

// Null gives false, so an import's module can be passed without a test. A runtime or host module
// is not a link module even when it has links.
bool is_link_module(const AstModule *m) {
    return m && !m->runtime && !m->host_module && (m->links || m->emits_link);
}

// A path that is null counts as equal, so a type whose file cannot be told is not taken for a
// generated use and gets the plain message.
bool same_path(const char *a, const char *b) { return !a || !b || std::strcmp(a, b) == 0; }

// The file name of a path: after its last separator, up to its last '.'.
void file_stem(const char *path, const char **out, u32 *out_len) {
    // The result points into path and is not a copy. "lib/list.gen.x" gives "list.gen".
    const char *start = path;
    for (const char *p = path; *p; p++)
        if (*p == '/' || *p == '\\') start = p + 1;
    // The search starts after the last separator, so a dot in a directory name is not taken:
    // "a.b/c" gives "c".
    const char *dot = std::strrchr(start, '.');
    *out = start;
    *out_len = dot ? u32(dot - start) : u32(std::strlen(start));
}

const char *expose_message(bool result) {
    return result ? "pub function returns non-pub type" : "pub function has parameter of non-pub type";
}

// Reports at most one error per written type, for the first offending name in it. The generated
// case is asked first, and its true also means "already reported", so nothing more is said then.
void expose(TcContext *ctx, const TypeRef *t, bool result, const char **names, u32 *lens, u32 *count) {
    const TypeRef *bad = find_non_pub_type_ref(t, ctx->module);
    if (!bad || report_generated_over_non_pub(ctx, bad, names, lens, count)) return;
    tc_error(ctx, bad->pos, expose_message(result));
}

// What a selective import finds for a name in the imported module: 0 nothing, 1 a pub
// declaration, 2 one that is not pub.
u32 selected(const AstModule *m, const char *name, u32 len) {
    // The first declaration that matches decides and later lists are not read. Stubs are passed
    // over in the lists that test for them, so a name held only as such a stub ends as 0, the same
    // as an unknown name.
    auto verdict = [](bool pub) { return pub ? 1u : 2u; };
    // A method is no match, as it has a receiver. An exported function counts as pub even when it
    // is not marked so.
    for (const AstFn *f = m->functions; f; f = f->next)
        if (!fn_is_stub(f) && !f->receiver && !f->test_intrinsic && same_text(f->name, f->name_len, name, len))
            return verdict(f->pub || f->export_);
    for (const AstStruct *s = m->structs; s; s = s->next)
        if (!struct_is_stub(s) && same_text(s->name, s->name_len, name, len)) return verdict(s->pub);
    for (const AstEnum *e = m->enums; e; e = e->next)
        if (!enum_is_stub(e) && same_text(e->name, e->name_len, name, len)) return verdict(e->pub);
    for (const AstTagged *t = m->taggeds; t; t = t->next)
        if (!tagged_is_stub(t) && same_text(t->name, t->name_len, name, len)) return verdict(t->pub);
    for (const AstUnion *u = m->unions; u; u = u->next)
        if (same_text(u->name, u->name_len, name, len)) return verdict(u->pub);
    for (const AstAlias *a = m->aliases; a; a = a->next)
        if (!alias_is_stub(a) && same_text(a->name, a->name_len, name, len)) return verdict(a->pub);
    for (const AstConst *c = m->consts; c; c = c->next)
        if (!const_is_stub(c) && same_text(c->name, c->name_len, name, len)) return verdict(c->pub);
    for (const AstConst *g = m->globals; g; g = g->next)
        if (!const_is_stub(g) && same_text(g->name, g->name_len, name, len)) return verdict(g->pub);
    for (const AstComponent *c = m->components; c; c = c->next)
        if (same_text(c->name, c->name_len, name, len)) return verdict(c->pub);
    for (const AstAttrDecl *a = m->attrs; a; a = a->next)
        if (same_text(a->name, a->name_len, name, len)) return verdict(a->pub);
    for (const AstThread *t = m->threads; t; t = t->next)
        if (same_text(t->name, t->name_len, name, len)) return verdict(t->pub);
    return 0;
}

}  // namespace

// Peels one wrapper per turn until a name is left, so a slice of pointers to Node ends at the node
// for Node, and the error points at that name rather than at the whole type.
const TypeRef *find_non_pub_type_ref(const TypeRef *t, const AstModule *m) {
    while (t) {
        switch (t->kind) {
        case TYPE_PTR: t = t->ptr.inner; continue;
        case TYPE_SLICE: t = t->slice.elem; continue;
        case TYPE_ARRAY: t = t->array.elem; continue;
        case TYPE_OPTIONAL: t = t->optional.inner; continue;
        case TYPE_FALLIBLE:
            // A fallible type has two sides: the ok side is searched by recursion, the error side
            // by going on with the loop. When both name a private type, the ok side is the one
            // returned.
            if (const TypeRef *ok = find_non_pub_type_ref(t->fallible.ok, m)) return ok;
            t = t->fallible.err;
            continue;
        case TYPE_NAMED: {
            const char *n = t->named.name;
            u32 len = t->named.name_len;
            for (const AstStruct *s = m->structs; s; s = s->next)
                if (same_text(s->name, s->name_len, n, len)) return s->pub ? nullptr : t;
            for (const AstEnum *e = m->enums; e; e = e->next)
                if (same_text(e->name, e->name_len, n, len)) return e->pub ? nullptr : t;
            for (const AstTagged *g = m->taggeds; g; g = g->next)
                if (same_text(g->name, g->name_len, n, len)) return g->pub ? nullptr : t;
            for (const AstUnion *u = m->unions; u; u = u->next)
                if (same_text(u->name, u->name_len, n, len)) return u->pub ? nullptr : t;
            // A name in none of the four lists exposes nothing. Aliases and components are not
            // looked up here.
            return nullptr;
        }
        default: return nullptr;
        }
    }
    // Reached with a null type, such as a return type that was not written.
    return nullptr;
}

// The caller passes a name already found not to be pub, so pub is not tested again here. False
// leaves the report to the caller.
bool report_generated_over_non_pub(TcContext *ctx, const TypeRef *n, const char **names, u32 *lens, u32 *count) {
    // A position without a path id cannot be compared with the declaration's file, so it is not
    // treated as generated.
    if (!n || n->kind != TYPE_NAMED || !n->pos.path_id) return false;
    const char *name = n->named.name;
    u32 len = n->named.name_len;
    SrcPos decl{};
    bool found = false;
    const AstModule *m = ctx->module;
    for (const AstStruct *s = m->structs; s; s = s->next)
        if (same_text(s->name, s->name_len, name, len)) decl = s->pos, found = true;
    for (const AstEnum *e = m->enums; e; e = e->next)
        if (same_text(e->name, e->name_len, name, len)) decl = e->pos, found = true;
    for (const AstTagged *t = m->taggeds; t; t = t->next)
        if (same_text(t->name, t->name_len, name, len)) decl = t->pos, found = true;
    // Type and use in the same file are an ordinary signature error, for which expose has its own
    // message.
    if (!found || same_path(vesk_arena_pos_path(ctx->arena, decl), vesk_arena_pos_path(ctx->arena, n->pos))) return false;
    // True without a new report: ten generated functions over one private type give one error, not
    // ten.
    for (u32 i = 0; i < *count; i++)
        if (same_text(names[i], lens[i], name, len)) return true;
    const char *stem;
    u32 stem_len;
    file_stem(vesk_arena_pos_path(ctx->arena, n->pos), &stem, &stem_len);
    // Placed at the type's declaration, where pub has to be added; the generator is named by the
    // stem of the file holding the use.
    tc_errorf(ctx, decl, "'%.*s' is not pub: a generator of '%.*s' declares pub functions over it; make it pub", int(len), name,
              int(stem_len), stem);
    // The bound is the size of the arrays in check_pub_signatures, and the two must change
    // together. A type past the 32nd is reported but not remembered.
    if (*count < 32) {
        names[*count] = name;
        lens[*count] = len;
        ++*count;
    }
    return true;
}

void check_pub_signatures(TcContext *ctx) {
    // Shared by all functions of the module, so a type reported for one signature stays quiet in
    // the next.
    const char *names[32];
    u32 lens[32];
    u32 count = 0;
    // When the pub flag of fn_kinds is clear the walk starts at null and the function list is not
    // read.
    for (const AstFn *f = ctx->fn_kinds.pub ? ctx->module->functions : nullptr; f; f = f->next) {
        if (!f->pub || f->extern_) continue;
        expose(ctx, f->ret, true, names, lens, &count);
        for (u32 k = 0; f->params && k < f->param_count; k++) expose(ctx, f->params[k].type, false, names, lens, &count);
    }
}

// Sorts the module first: a host module has no rules here, a runtime module only the profile rule,
// an ordinary one only the rule on extern fns. What follows the third return applies to link
// modules alone.
void check_link_rules(TcContext *ctx) {
    const AstModule *m = ctx->module;
    if (m->host_module) return;
    if (m->runtime) {
        if (m->profile == PROFILE_T2) tc_error(ctx, m->runtime_at, "@runtime marks a module of the vesk runtime: t0 or t1, not t2");
        return;
    }
    if (!is_link_module(m)) {
        for (const AstFn *f = ctx->fn_kinds.extern_ ? m->functions : nullptr; f; f = f->next) {
            // The exceptions are declarations that may be extern in an ordinary module, the
            // platform's syscalls among them.
            if (!f->extern_ || fn_is_stub(f) || f->test_intrinsic || f->synthesized || f->comptime ||
                syscall_name(f->name, f->name_len))
                continue;
            tc_errorf(ctx, f->pos,
                      "extern fn '%.*s' outside a link module: declare @link(\"library\") before it, and keep the module to "
                      "the binding",
                      int(f->name_len), f->name);
        }
        return;
    }
    for (const AstFn *f = m->functions; f; f = f->next) {
        if (!f->extern_ || !f->pub || fn_is_stub(f) || f->synthesized || f->comptime) continue;
        int n = int(f->name_len);
        // The advice must keep the linked symbol, which can differ from the function's name: close
        // with symbol lib_close gives extern("lib_close") fn c_close(...) and pub fn close(...).
        const char *sym = f->symbol ? f->symbol : f->name;
        int sn = int(f->symbol ? f->symbol_len : f->name_len);
        tc_errorf(ctx, f->pos,
                  "extern fn '%.*s' cannot be pub: another module calls a link module's pub fn, so wrap it in one "
                  "(extern(\"%.*s\") fn c_%.*s(...) and pub fn %.*s(...) calling it)",
                  n, f->name, sn, sym, n, f->name, n, f->name);
    }
    for (const AstConst *g = m->globals; g; g = g->next) {
        // A variable owned by a thread is not counted as module state here.
        if (const_is_stub(g) || global_owner_thread(g) || test_runner_var(g->name, g->name_len)) continue;
        tc_errorf(ctx, g->pos, "'var %.*s' in a link module: %s; keep state in the module that imports it", int(g->name_len),
                  g->name, kLinkReason);
    }
    for (const AstComponent *c = m->components; c; c = c->next)
        if (no_dot(c->name, c->name_len))
            tc_errorf(ctx, c->pos, "component '%.*s' in a link module: %s; declare components in application code",
                      int(c->name_len), c->name, kLinkReason);
    for (const AstVeskBlock *b = m->vesk_blocks; b; b = b->next) {
        // platform_selection gets the statements themselves, so a body that is a block is opened
        // first; any other body, null included, is passed as it is.
        const AstStmt *body = b->body && b->body->kind == STMT_BLOCK ? b->body->block.stmts : b->body;
        if (!platform_selection(body))
            tc_errorf(ctx, b->pos,
                      "@vesk block in a link module: %s; only the platform selection form is allowed, `if (@target == "
                      "\"...\")` branches that @emit @link, extern fn, fn, const or struct",
                      kLinkReason);
    }
    // The pub extern loop above skips comptime functions, so one that is also pub and extern is
    // reported once, here.
    for (const AstFn *f = m->functions; f; f = f->next)
        if (f->comptime && !fn_is_stub(f))
            tc_errorf(ctx, f->pos, "@vesk fn '%.*s' in a link module: %s; put generators in an ordinary module", int(f->name_len),
                      f->name, kLinkReason);
    for (const AstConst *c = m->consts; c; c = c->next)
        if (c->comptime && !const_is_stub(c))
            tc_errorf(ctx, c->pos, "@vesk const '%.*s' in a link module: %s", int(c->name_len), c->name, kLinkReason);
    // One error covers styles and both translation lists. A module that is a link module through
    // emits_link alone has no @link to point at and gets an empty position.
    if (m->has_style || m->tr_entries || m->tr_kentries)
        tc_errorf(ctx, m->links ? m->links->pos : SrcPos{}, "a link module has only #code and #test regions: %s", kLinkReason);
    for (const AstImport *i = m->imports; i; i = i->next)
        if (i->origin == IMPORT_SOURCE && is_link_module(i->module))
            tc_errorf(ctx, i->pos,
                      "link module imports \"%.*s\", another link module: link modules are dependency leaves; import both "
                      "from an ordinary module",
                      int(i->path_len), i->path);
}

// A setting gets one error at most: the type is judged only once it is known to be written.
void check_setting_types(TcContext *ctx) {
    for (const AstConst *c = ctx->module->consts; c; c = c->next) {
        if (!c->setting || const_is_stub(c)) continue;
        int n = int(c->name_len);
        if (!c->type)
            tc_errorf(ctx, c->pos,
                      "@setting const %.*s needs its type written (bool, an integer type, []const u8 or an enum): --set "
                      "parses a value by it",
                      n, c->name);
        else if (!vesk_setting_type_ok(ctx->module, c->type))
            tc_errorf(ctx, c->pos,
                      "@setting const %.*s: a setting is a bool, an integer type, []const u8 or an enum, what --set "
                      "%.*s=VALUE can spell",
                      n, c->name, n, c->name);
    }
}

void check_required_dispatches(TcContext *ctx) {
    for (const AstComponent *c = ctx->module->components; c; c = c->next) {
        if (!no_dot(c->name, c->name_len)) continue;
        for (u32 k = 0; c->dispatches && k < c->dispatch_count; k++) {
            const AstDispatch &d = c->dispatches[k];
            if (!d.required) continue;
            bool has = false;
            // A method satisfies the dispatch by name alone; its signature is not compared here.
            // Every missing dispatch gets its own error, at the dispatch.
            for (const AstFn *f = c->methods; f && !has; f = f->next) has = same_text(f->name, f->name_len, d.name, d.name_len);
            if (!has)
                tc_errorf(ctx, d.pos, "component '%.*s' missing required dispatch '%.*s'", int(c->name_len), c->name,
                          int(d.name_len), d.name);
        }
    }
}

void check_unions(TcContext *ctx) {
    for (const AstUnion *u = ctx->module->unions; u; u = u->next) {
        int n = int(u->name_len);
        // The profile error does not end the work on this union: its fields are still checked
        // below.
        if (ctx->module->profile == PROFILE_T2)
            tc_errorf(ctx, u->pos, "union '%.*s': untagged unions are t0/t1 only; add @profile(t1), or use a tagged union", n,
                      u->name);
        const TcStructEntry *e = nullptr;
        // Matched by declaration pointer, not by name, so two unions of one name keep their own
        // entries.
        for (u32 i = 0; i < ctx->struct_count && !e; i++)
            if (ctx->structs[i].is_union && ctx->structs[i].decl == u) e = &ctx->structs[i];
        for (u32 k = 0; e && e->field_types && k < e->field_count; k++) {
            if (union_member_ok(ctx, e->field_types[k], 0)) continue;
            tc_errorf(ctx, u->pos,
                      "union '%.*s': field '%.*s' is a '%s', which owns memory; a union's fields are value types "
                      "(integers, floats, pointers, fixed arrays, plain structs)",
                      n, u->name, int(e->field_name_lens[k]), e->field_names[k], rtype_name(ctx, e->field_types[k]));
        }
    }
}

void check_selective_imports(TcContext *ctx) {
    for (const AstImport *i = ctx->module->imports; i; i = i->next) {
        // An import whose module is null is passed over, as there is nothing to look its names up
        // in.
        if (i->origin != IMPORT_SOURCE || i->style || !i->module || !i->symbols) continue;
        for (u32 k = 0; k < i->symbol_count; k++) {
            const AstImportSymbol &s = i->symbols[k];
            // A result of 1 falls through both branches in silence. Both errors stand at the
            // import itself, so the text has to name the symbol.
            u32 v = selected(i->module, s.name, s.name_len);
            if (v == 2)
                tc_errorf(ctx, i->pos, "'%.*s' is not pub in \"%.*s\": another module can import only its pub declarations",
                          int(s.name_len), s.name, int(i->path_len), i->path);
            else if (v == 0)
                tc_errorf(ctx, i->pos, "\"%.*s\" has no declaration '%.*s' to import", int(i->path_len), i->path,
                          int(s.name_len), s.name);
        }
    }
}
