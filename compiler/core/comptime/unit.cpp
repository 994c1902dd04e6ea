// The compile-time unit: the module's syntax tree extended for a while with the prelude, the
// entry functions and desugared copies of its compile-time functions, checked and lowered by
// the ordinary checker and lowering, then restored. Functions that do not check (or that the
// lowering refuses) get a body that stops the run with their errors, so that the rest of the
// compile-time code still runs.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "check/marks.h"
#include "check/typecheck.h"
#include "comptime/comptime.h"
#include "front/ast_make.h"
#include "front/parser.h"
#include "lower/calls.h"
#include "lower/driver.h"

namespace {

constexpr u32 kMaxLowerings = 8;

struct UnitBuild {
    CtExec *x;
    CtUnit *unit;
    AstStmt **kept_bodies; // per unit function: the body the build replaced, or null
    u8 *blamed;            // per unit function: not ready
    u8 *emptied;           // per unit function: not reached, compiled with an empty body
};

bool same(const char *a, u32 an, const char *b, u32 bn) { return an == bn && std::memcmp(a, b, an) == 0; }

void record(UnitBuild *b, AstFn *fn, const Diag *d) {
    if (d->severity != DIAG_ERROR) return;
    CtUnit *u = b->unit;
    if (u->error_count == u->error_cap) {
        u32 cap = u->error_cap ? u->error_cap * 2 : 64;
        void *grown = std::realloc(u->errors, sizeof(CtUnitError) * cap);
        if (!grown) return;
        u->errors = static_cast<CtUnitError *>(grown);
        u->error_cap = cap;
    }
    const char *message = ast_text_copy(b->x->arena, d->message, u32(std::strlen(d->message)));
    u->errors[u->error_count++] = CtUnitError{fn, d->pos, message ? message : "compile-time error"};
}

void unit_report(void *user, AstFn *fn, const Diag *d) { record(static_cast<UnitBuild *>(user), fn, d); }

// The lowering names the function it was lowering when it reported.
void lower_report(const Diag *d, void *user) {
    record(static_cast<UnitBuild *>(user), const_cast<AstFn *>(lwr_fn_being_lowered()), d);
}

i32 unit_index(const CtUnit *u, const AstFn *fn) {
    for (u32 i = 0; i < u->fn_count; i++)
        if (u->fns[i] == fn) return i32(i);
    return -1;
}

// The unit function a position lies in: the one of the same file that starts on the greatest
// line at or before it, unless a module-level declaration starts between the two.
i32 fn_at(const UnitBuild *b, SrcPos pos) {
    const CtUnit *u = b->unit;
    i32 best = -1;
    for (u32 i = 0; i < u->fn_count; i++) {
        const AstFn *f = u->fns[i];
        if (!f->body || !f->pos.path_id || f->pos.path_id != pos.path_id) continue;
        if (f->pos.line > pos.line || (f->pos.line == pos.line && f->pos.col > pos.col)) continue;
        if (best < 0 || f->pos.line >= u->fns[best]->pos.line) best = i32(i);
    }
    if (best < 0) return -1;
    u32 from = u->fns[best]->pos.line;
    const AstModule *m = b->x->module;
    auto between = [&](SrcPos p) { return p.line > from && p.line <= pos.line; };
    for (const AstConst *c = m->consts; c; c = c->next)
        if (between(c->pos)) return -1;
    for (const AstConst *c = m->globals; c; c = c->next)
        if (between(c->pos)) return -1;
    for (const AstStruct *s = m->structs; s; s = s->next)
        if (between(s->pos)) return -1;
    return best;
}

// A statement calling a prelude intrinsic with no argument, or with the one number given.
AstStmt *intrinsic_stmt(Arena *a, const char *name, i64 arg, bool has_arg, SrcPos pos) {
    AstExpr *callee = ast_expr_new(a, EXPR_IDENT, pos);
    AstExpr *c = ast_expr_new(a, EXPR_CALL, pos);
    AstStmt *s = vesk_arena_new<AstStmt>(a);
    if (!callee || !c || !s) return nullptr;
    callee->ident.name = name;
    callee->ident.name_len = u32(std::strlen(name));
    c->call.callee = callee;
    if (has_arg) {
        AstExpr *num = ast_expr_new(a, EXPR_INT, pos);
        AstExpr **args = vesk_arena_new_array<AstExpr *>(a, 1);
        if (!num || !args) return nullptr;
        num->int_lit.value = u64(arg);
        args[0] = num;
        c->call.args = args;
        c->call.arg_count = 1;
    }
    s->kind = STMT_EXPR;
    s->pos = pos;
    s->expr.expr = c;
    return s;
}

// A block holding the statements given (null when there are none to hold).
AstStmt *block_of(Arena *a, AstStmt *stmts, SrcPos pos) {
    AstStmt *block = stmts ? vesk_arena_new<AstStmt>(a) : nullptr;
    if (!block) return nullptr;
    block->kind = STMT_BLOCK;
    block->pos = pos;
    block->block.stmts = stmts;
    return block;
}

AstStmt *unready_body(Arena *a, i64 k, SrcPos pos) { return block_of(a, intrinsic_stmt(a, "__ct_not_ready", k, true, pos), pos); }

bool is_entry_fn(const AstFn *f) { return f->name_len > 10 && std::memcmp(f->name, "__ctentry_", 10) == 0; }

// Gives a function that cannot run the body that says so, with the errors found in it from
// the first one on.
void make_unready(UnitBuild *b, u32 i, u32 first_error) {
    CtUnit *u = b->unit;
    AstFn *f = u->fns[i];
    if (b->blamed[i] || b->emptied[i] || !f->body) return;
    b->blamed[i] = 1;
    CtUnreadyFn entry{};
    entry.name = f->name;
    entry.name_len = f->name_len;
    for (u32 e = first_error; e < u->error_count && entry.message_count < kCtUnreadyErrors; e++) {
        const CtUnitError &err = u->errors[e];
        bool in_it = err.fn == f || (!err.fn && fn_at(b, err.pos) == i32(i));
        if (!in_it) continue;
        entry.messages[entry.message_count] = err.message;
        entry.positions[entry.message_count++] = err.pos;
        // The names it quotes that do not exist (yet): up to 4 a message.
        u32 room = kCtUnreadyErrors - entry.missing_count;
        u32 n = ct_quoted_names(b->x->module, err.message, &entry.missing[entry.missing_count],
                                &entry.missing_lens[entry.missing_count], room < 4 ? room : 4);
        for (u32 k = 0; k < n; k++) entry.missing_pos[entry.missing_count++] = err.pos;
    }
    if (!is_entry_fn(f)) u->incomplete = 1;
    i64 k = ct_unready_add(entry);
    AstStmt *body = unready_body(b->x->arena, k, f->pos);
    if (!body) return;
    if (!b->kept_bodies[i]) b->kept_bodies[i] = f->body;
    f->body = body;
}

// Links the unit's functions into the module's list (or restores the module's own links).
void link_fns(CtUnit *u, AstModule *m) {
    for (u32 i = 0; i < u->fn_count; i++) u->fns[i]->next = i + 1 < u->fn_count ? u->fns[i + 1] : nullptr;
    m->functions = u->fn_count ? u->fns[0] : nullptr;
}

bool module_has_fn(const AstModule *m, const AstFn *f) {
    for (const AstFn *g = m->functions; g; g = g->next)
        if (!g->receiver && same(g->name, g->name_len, f->name, f->name_len)) return true;
    return false;
}

AstExpr *name_expr(Arena *a, const char *name, u32 len, SrcPos pos) {
    AstExpr *e = ast_expr_new(a, EXPR_IDENT, pos);
    if (!e) return nullptr;
    e->ident.name = name;
    e->ident.name_len = len;
    return e;
}

AstExpr *num_expr(Arena *a, i64 v, SrcPos pos) {
    AstExpr *e = ast_expr_new(a, EXPR_INT, pos);
    if (e) e->int_lit.value = u64(v);
    return e;
}

// A call of a prelude intrinsic with the arguments given; null when one of them is.
AstExpr *intrinsic_call(Arena *a, const char *name, std::initializer_list<AstExpr *> list, SrcPos pos) {
    AstExpr *c = ast_expr_new(a, EXPR_CALL, pos);
    AstExpr **args = vesk_arena_new_array<AstExpr *>(a, u32(list.size()));
    c = c && args ? c : nullptr;
    if (c) c->call.callee = name_expr(a, name, u32(std::strlen(name)), pos);
    if (!c || !c->call.callee) return nullptr;
    for (AstExpr *e : list) {
        if (!e) return nullptr;
        args[c->call.arg_count++] = e;
    }
    c->call.args = args;
    return c;
}

AstStmt *expr_stmt(Arena *a, AstExpr *e, SrcPos pos) {
    AstStmt *s = e ? vesk_arena_new<AstStmt>(a) : nullptr;
    if (!s) return nullptr;
    s->kind = STMT_EXPR;
    s->pos = pos;
    s->expr.expr = e;
    return s;
}

bool is_type_param(const AstParam &p) {
    return p.type && p.type->kind == TYPE_NAMED && same(p.type->named.name, p.type->named.name_len, "type", 4);
}

bool is_fn_param(const AstParam &p) { return p.type && p.type->kind == TYPE_FNPTR; }

// The statements a copy opens with when it takes functions: the type arguments bound for the
// checks, each function argument checked against its parameter, and each function parameter
// the body calls made callable, `let __ctfp_f: fn(...) = __ct_fn_addr(f) as fn(...)`.
bool fn_param_prologue(Arena *a, const AstFn *f, i64 k, const u8 *called, AstStmt **head, AstStmt **tail, SrcPos at) {
    auto add = [&](AstStmt *st) {
        if (!st) return false;
        if (*tail) (*tail)->next = st;
        else *head = st;
        *tail = st;
        return true;
    };
    for (u32 i = 0; i < f->param_count && i < 64; i++) {
        const AstParam &p = f->params[i];
        if (is_type_param(p) &&
            !add(expr_stmt(a, intrinsic_call(a, "__ct_fn_bind_type", {num_expr(a, i, at), name_expr(a, p.name, p.name_len, at)}, at), at)))
            return false;
    }
    for (u32 i = 0; i < f->param_count; i++) {
        const AstParam &p = f->params[i];
        if (is_fn_param(p) &&
            !add(expr_stmt(a, intrinsic_call(a, "__ct_fn_check", {num_expr(a, k, at), num_expr(a, i, at), name_expr(a, p.name, p.name_len, at)}, at), at)))
            return false;
    }
    for (u32 i = 0; i < f->param_count && i < 64; i++) {
        const AstParam &p = f->params[i];
        if (!is_fn_param(p) || !called[i]) continue;
        char *name = static_cast<char *>(vesk_arena_alloc(a, p.name_len + 8, 1));
        AstExpr *cast = ast_expr_new(a, EXPR_CAST, at);
        AstStmt *let = vesk_arena_new<AstStmt>(a);
        if (!name || !cast || !let) return false;
        std::memcpy(name, "__ctfp_", 7);
        std::memcpy(name + 7, p.name, p.name_len);
        name[p.name_len + 7] = 0;
        cast->cast.expr = intrinsic_call(a, "__ct_fn_addr", {name_expr(a, p.name, p.name_len, at)}, at);
        cast->cast.type = p.type;
        let->kind = STMT_LET;
        let->pos = at;
        let->let.name = name;
        let->let.name_len = p.name_len + 7;
        let->let.type = p.type;
        let->let.init = cast;
        if (!cast->cast.expr || !add(let)) return false;
    }
    return true;
}

// A copy of a compile-time function with its body desugared; null after a reported error.
// A function parameter of the copy holds a function handle.
AstFn *unit_copy(CtExec *x, AstModule *m, AstFn *f) {
    Arena *a = x->arena;
    AstFn *c = vesk_arena_new<AstFn>(a);
    AstStmt *body = vesk_arena_new<AstStmt>(a);
    if (!c || !body) return nullptr;
    *c = *f;
    *body = *f->body;
    body->next = nullptr;
    u8 called[64] = {};
    if (f->body->block.stmts && !(body->block.stmts = dz_fn_body(x, f, f->body->block.stmts, called))) return nullptr;
    bool takes_fns = false;
    for (u32 i = 0; i < f->param_count; i++) takes_fns = takes_fns || is_fn_param(f->params[i]);
    if (takes_fns) {
        AstParam *params = vesk_arena_new_array<AstParam>(a, f->param_count);
        TypeRef *handle = vesk_arena_new<TypeRef>(a);
        if (!params || !handle) return nullptr;
        handle->kind = TYPE_PRIM;
        handle->prim.prim = TOK_KW_I64;
        for (u32 i = 0; i < f->param_count; i++) {
            params[i] = f->params[i];
            if (is_fn_param(params[i])) {
                TypeRef *t = vesk_arena_new<TypeRef>(a);
                if (!t) return nullptr;
                *t = *handle;
                t->pos = f->params[i].type->pos;
                params[i].type = t;
            }
        }
        c->params = params;
    }
    // The copy says when it is entered and left, so a run knows which compile-time functions
    // are active: `__ct_enter(k); defer { __ct_leave(); }` before the body.
    i64 k = ct_generator_add(f, m);
    SrcPos at = f->body->pos;
    AstStmt *enter = k < 0 ? nullptr : intrinsic_stmt(a, "__ct_enter", k, true, at);
    AstStmt *leave_block = block_of(a, intrinsic_stmt(a, "__ct_leave", 0, false, at), at);
    AstStmt *defer = vesk_arena_new<AstStmt>(a);
    if (!enter || !leave_block || !defer) return nullptr;
    defer->kind = STMT_DEFER;
    defer->pos = at;
    defer->defer.stmt = leave_block;
    enter->next = defer;
    AstStmt *tail = defer;
    if (takes_fns) {
        AstStmt *head = nullptr, *last = nullptr;
        if (!fn_param_prologue(a, f, k, called, &head, &last, at)) return nullptr;
        if (head) {
            defer->next = head;
            tail = last;
        }
    }
    tail->next = body->block.stmts;
    body->block.stmts = enter;
    c->body = body;
    c->unit_fn = 1;
    return c;
}

// A print or error call whose interpolated argument the check typed becomes a call of the
// text of the parts' kinds (one digit each) followed by the parts.
void split_format_calls(CtExec *x) {
    for (u32 i = 0; i < x->format_count; i++) {
        AstExpr *c = x->format_calls[i];
        AstExpr *text = c->call.args[0];
        if (c->call.arg_count != 1 || text->kind != EXPR_INTERP || !text->interp.part_kinds) continue;
        u32 n = text->interp.part_count;
        AstExpr **args = vesk_arena_new_array<AstExpr *>(x->arena, n + 1);
        char *kinds = static_cast<char *>(vesk_arena_alloc(x->arena, n + 1, 1));
        AstExpr *lit = ast_expr_new(x->arena, EXPR_STRING, c->pos);
        if (!args || !kinds || !lit) return;
        for (u32 p = 0; p < n; p++) {
            kinds[p] = char('0' + text->interp.part_kinds[p]);
            args[p + 1] = text->interp.parts[p];
        }
        kinds[n] = 0;
        lit->string_lit.text = kinds;
        lit->string_lit.text_len = n;
        args[0] = lit;
        c->call.args = args;
        c->call.arg_count = n + 1;
    }
}

template <typename T> bool keep_list(Arena *a, T *head, T ***out, u32 *count) {
    u32 n = 0;
    for (T *d = head; d; d = d->next) n++;
    *out = vesk_arena_new_array<T *>(a, n ? n : 1);
    if (!*out) return false;
    for (T *d = head; d; d = d->next) (*out)[(*count)++] = d;
    return true;
}

// Appends the prelude's declarations whose names the module does not use to one of its lists;
// returns the node the list ended at (null: the list was empty), for the cut afterwards.
template <typename T> T *append_prelude(const AstModule *m, T **list, T **items, u32 count) {
    T *tail = *list;
    while (tail && tail->next) tail = tail->next;
    T *end = tail;
    T *keep[64];
    u32 n = 0;
    for (u32 i = 0; i < count && n < 64; i++)
        if (!module_declares_type(m, items[i]->name, items[i]->name_len)) keep[n++] = items[i];
    for (u32 i = 0; i < n; i++) {
        keep[i]->next = i + 1 < n ? keep[i + 1] : nullptr;
        if (tail) tail->next = keep[i];
        else *list = keep[i];
        tail = keep[i];
    }
    return end;
}

template <typename T> void cut_prelude(T **list, T *end) {
    if (end) end->next = nullptr;
    else *list = nullptr;
}

thread_local CtImageStats g_last_stats{};
thread_local CtImageStats g_dep_stats{};  // the dependency programs built for the image being built

// Functions the entries do not reach get an empty body: the unit checks and lowers only what
// compile-time code can call. Their own bodies go aside to be restored.
// A dependency's reach starts from what its importers want of it.
void empty_unreached(UnitBuild *b, CtImage *image, AstFn **own_fns, u32 own, CtReach &r) {
    CtExec *x = b->x;
    CtUnit *u = b->unit;
    if (image->dependency) {
        ct_dep_reach(&r, x->module, image->dep_names, image->dep_lens, image->dep_count, image->dep_everything);
    } else {
        r.module = x->module;
        AstFn **entry_fns = vesk_arena_new_array<AstFn *>(x->arena, image->entry_count ? image->entry_count : 1);
        if (!entry_fns) return;
        for (u32 i = 0; i < image->entry_count; i++) entry_fns[i] = image->entries[i].fn;
        reach_entries(&r, entry_fns, image->entry_count);
    }
    for (u32 i = 0; i < own && (!r.everything || image->check_only); i++) {
        AstFn *f = u->fns[i];
        if (!f->body || f->extern_ || f->asm_ || f->co || f->co_of) continue;
        if (image->check_only ? f->comptime : reach_holds(&r, own_fns[i])) continue;
        AstStmt *empty = vesk_arena_new<AstStmt>(x->arena);
        if (!empty) break;
        empty->kind = STMT_BLOCK;
        empty->pos = f->body->pos;
        b->kept_bodies[i] = f->body;
        // Marked made by the compiler while it stands empty: no return is due.
        b->emptied[i] = u8(1 + f->synthesized);
        f->synthesized = SYNTH_GLUE;
        f->body = empty;
        u->emptied++;
    }
}

}  // namespace

CtImageStats vesk_ct_last_image_stats() { return g_last_stats; }

void unit_free(CtUnit *unit) {
    std::free(unit->errors);
    *unit = CtUnit{};
}

bool unit_build(CtExec *x, CtImage *image) {
    CtUnit *u = &image->unit;
    *u = CtUnit{};
    AstModule *m = x->module;
    Arena *a = x->arena;
    if (!image->prelude) {
        image->prelude = ct_prelude_parse(a);
        if (!image->prelude) return false;
        u32 n = 0;
        for (AstFn *f = image->prelude->functions; f; f = f->next) n++;
        image->prelude_fns = vesk_arena_new_array<AstFn *>(a, n ? n : 1);
        if (!image->prelude_fns) return false;
        for (AstFn *f = image->prelude->functions; f; f = f->next) image->prelude_fns[image->prelude_fn_count++] = f;
        if (!keep_list(a, image->prelude->structs, &image->prelude_structs, &image->prelude_struct_count) ||
            !keep_list(a, image->prelude->enums, &image->prelude_enums, &image->prelude_enum_count) ||
            !keep_list(a, image->prelude->aliases, &image->prelude_aliases, &image->prelude_alias_count))
            return false;
    }
    u32 own = 0;
    for (AstFn *f = m->functions; f; f = f->next) own++;
    // The copies first: their desugaring may make attribute getters the unit holds too.
    AstFn **uses = vesk_arena_new_array<AstFn *>(a, own + 1);
    if (!uses) return false;
    u32 at = 0;
    for (AstFn *f = m->functions; f; f = f->next) {
        AstFn *use = f;
        if (f->comptime && f->body && !fn_is_stub(f) && !f->unit_fn) {
            use = unit_copy(x, m, f);
            if (!use) return false;
        }
        uses[at++] = use;
    }
    u32 cap = own + unit_import_stub_count(m) + image->entry_count + image->prelude_fn_count + ct_attr_getter_count() + 1;
    u->fns = vesk_arena_new_array<AstFn *>(a, cap);
    AstFn **own_fns = vesk_arena_new_array<AstFn *>(a, own + 1);
    UnitBuild b{x, u, vesk_arena_new_array<AstStmt *>(a, cap), vesk_arena_new_array<u8>(a, cap), vesk_arena_new_array<u8>(a, cap)};
    if (!u->fns || !own_fns || !b.kept_bodies || !b.blamed || !b.emptied) return false;
    std::memset(b.kept_bodies, 0, sizeof(AstStmt *) * cap);
    std::memset(b.blamed, 0, cap);
    std::memset(b.emptied, 0, cap);

    // The module's functions, its compile-time ones as desugared copies; then the entries and
    // the prelude functions whose names the module does not use.
    AstFn *saved_head = m->functions;
    for (AstFn *f = m->functions; f; f = f->next) {
        own_fns[u->fn_count] = f;
        u->fns[u->fn_count] = uses[u->fn_count];
        u->fn_count++;
    }
    u->fn_count = unit_import_stubs(x, u->fns, u->fn_count, cap);
    for (u32 i = 0; i < image->entry_count; i++) {
        image->entries[i].unit_index = u->fn_count;
        u->fns[u->fn_count++] = image->entries[i].fn;
    }
    for (u32 i = 0; i < image->prelude_fn_count; i++)
        if (!module_has_fn(m, image->prelude_fns[i])) u->fns[u->fn_count++] = image->prelude_fns[i];
    // What `x.attr(A)` in the module's code reads into, and the getters that fill them.
    for (u32 i = 0; i < ct_attr_getter_count(); i++)
        if (const CtAttrGetter *g = ct_attr_getter_at(i64(i)); g->module == m) u->fns[u->fn_count++] = g->fn;
    // The walk reads the module's own list, before the unit's takes its place.
    CtReach reach{};
    empty_unreached(&b, image, own_fns, own, reach);
    link_fns(u, m);
    // The information records: every name is looked at before any is appended.
    bool alias_clash[64] = {};
    for (u32 i = 0; i < image->prelude_alias_count && i < 64; i++)
        alias_clash[i] = module_declares_type(m, image->prelude_aliases[i]->name, image->prelude_aliases[i]->name_len);
    AstEnum *enums_end = append_prelude(m, &m->enums, image->prelude_enums, image->prelude_enum_count);
    AstStruct *structs_end = append_prelude(m, &m->structs, image->prelude_structs, image->prelude_struct_count);
    {
        AstStruct *tail = structs_end;
        while (tail && tail->next) tail = tail->next;
        if (!tail) tail = m->structs;
        while (tail && tail->next) tail = tail->next;
        for (u32 i = 0; i < ct_attr_getter_count(); i++) {
            const CtAttrGetter *g = ct_attr_getter_at(i64(i));
            if (g->module != m) continue;
            g->record->next = nullptr;
            if (tail) tail->next = g->record;
            else m->structs = g->record;
            tail = g->record;
        }
    }
    AstAlias *aliases_end = m->aliases;
    while (aliases_end && aliases_end->next) aliases_end = aliases_end->next;
    {
        AstAlias *tail = aliases_end;
        for (u32 i = 0; i < image->prelude_alias_count && i < 64; i++) {
            if (alias_clash[i]) continue;
            AstAlias *al = image->prelude_aliases[i];
            al->next = nullptr;
            if (tail) tail->next = al;
            else m->aliases = al;
            tail = al;
        }
    }

    CompileUnitCheck check{unit_report, &b, 0};
    vesk_typecheck_unit(a, m, &check);
    for (u32 i = 0; i < u->fn_count; i++) {
        bool erred = false;
        for (u32 e = 0; e < u->error_count && !erred; e++) erred = u->errors[e].fn == u->fns[i];
        if (erred) make_unready(&b, i, 0);
    }
    split_format_calls(x);
    // An error outside every function leaves the module unfit to lower.
    for (u32 e = 0; e < u->error_count; e++)
        if (!u->errors[e].fn) u->check_failed = 1;

    // The lowering: a function it refuses is blamed and made not ready, and the module is
    // lowered again, a bounded number of times.
    AstComponent *components = m->components;
    m->components = nullptr;
    lwr_set_ct_unit(true);
    for (u32 attempt = 0; attempt < kMaxLowerings && !u->check_failed; attempt++) {
        u->lower_first_error = u->error_count;
        u->program = vesk_lower(a, m, lower_report, &b);
        if (u->error_count == u->lower_first_error && u->program) break;
        // Each error is blamed on the function it lies in, which is made not ready.
        bool all_blamed = true;
        for (u32 e = u->lower_first_error; e < u->error_count; e++) {
            i32 i = u->errors[e].fn ? unit_index(u, u->errors[e].fn) : fn_at(&b, u->errors[e].pos);
            if (i < 0) all_blamed = false;
            else u->errors[e].fn = u->fns[i];
        }
        for (u32 e = u->lower_first_error; e < u->error_count && all_blamed; e++) {
            i32 i = i32(unit_index(u, u->errors[e].fn));
            if (!b.blamed[i]) make_unready(&b, u32(i), u->lower_first_error);
        }
        if (!all_blamed || attempt + 1 == kMaxLowerings) {
            u->lowering_failed = 1;
            u->program = nullptr;
            break;
        }
    }
    lwr_set_ct_unit(false);
    m->components = components;
    // The merge reads the unit's function list, which the program's function indexes follow.
    if (u->program && !image->check_only && !image->dependency && !image_merge(x, image, &reach)) u->program = nullptr;
    reach_free(&reach);

    for (u32 i = 0; i < image->entry_count; i++) {
        CtEntry &e = image->entries[i];
        bool erred = false;
        for (u32 k = 0; k < u->error_count && !erred; k++) erred = u->errors[k].fn == e.fn;
        e.built = !erred && !b.blamed[e.unit_index] && u->program;
    }

    for (u32 i = 0; i < u->fn_count; i++)
        if (u->fns[i]->body && !b.emptied[i]) u->bodies++;
    if (image->dependency) {
        g_dep_stats.bodies += u->bodies;
        g_dep_stats.emptied += u->emptied;
    } else if (!image->check_only) {
        u32 builds = g_last_stats.builds + 1;
        g_last_stats = CtImageStats{u->bodies, u->emptied, image->module_count, g_dep_stats.bodies, g_dep_stats.emptied, builds};
    }
    if (!image->dependency) g_dep_stats = CtImageStats{};

    // Restore: bodies, links and the module's own list.
    for (u32 i = 0; i < u->fn_count; i++) {
        if (b.kept_bodies[i]) u->fns[i]->body = b.kept_bodies[i];
        if (b.emptied[i]) u->fns[i]->synthesized = u8(b.emptied[i] - 1);
    }
    for (u32 i = 0; i < u->fn_count; i++) u->fns[i]->next = nullptr;
    for (u32 i = 0; i < own; i++) own_fns[i]->next = i + 1 < own ? own_fns[i + 1] : nullptr;
    m->functions = saved_head;
    cut_prelude(&m->enums, enums_end);
    cut_prelude(&m->structs, structs_end);
    cut_prelude(&m->aliases, aliases_end);
    return true;
}
