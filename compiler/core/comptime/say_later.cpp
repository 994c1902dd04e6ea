// Blocks run in a fixed order, so a block cannot use what a later block emits. When
// compile-time code does not check because a name it uses does not exist yet, the blocks that
// have not run are searched for an @emit that would make the name; one found is named to the
// user, with the rule, instead of the checker's bare "not defined".
#include <cstdio>
#include <cstring>

#include "check/lookup.h"
#include "check/marks.h"
#include "comptime/comptime.h"
#include "comptime/work.h"
#include "front/src_paths.h"

namespace {

// Parameters past this count stay unbound, so a splice that uses one falls back to the wildcard in
// emit_name_matches.
constexpr u32 kBound = 16;       // parameters bound on entering a called function
constexpr u32 kVisited = 64;     // functions one search enters
// find_stmt restarts this count at 0 for each statement it hands to find_expr, so it limits
// nesting inside one expression; recursion through calls is limited by the visited list instead.
constexpr u32 kExprDepth = 24;   // nested expressions one search follows
constexpr u32 kPatternMax = 254; // bytes of a name pattern

// The `!an` test keeps memcmp from being handed a null pointer when both texts are empty, which
// then count as equal.
bool same(const char *a, u32 an, const char *b, u32 bn) { return an == bn && (!an || std::memcmp(a, b, an) == 0); }

bool ident_byte(char c, bool first) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (!first && c >= '0' && c <= '9');
}

// The texts the parameters of the function being searched are bound to.
struct Bindings {
    // Parallel arrays, of which the first `count` entries are valid. They hold borrowed pointers
    // with explicit lengths, so the text behind them has to outlive the search.
    const char *names[kBound];
    u32 name_lens[kBound];
    const char *values[kBound];
    u32 value_lens[kBound];
    u32 count;

    // Null means unbound and leaves `out_len` untouched. That reading works because find_expr,
    // which fills these arrays, skips a parameter without text, so a stored value is not null even
    // when its length is 0.
    const char *find(const char *name, u32 len, u32 *out_len) const {
        for (u32 i = 0; i < count; i++)
            if (same(names[i], name_lens[i], name, len)) {
                *out_len = value_lens[i];
                return values[i];
            }
        return nullptr;
    }
};

struct Search {
    CtExec *x;
    const char *want;
    u32 want_len;
    // Functions already entered are not removed when their search ends, so a function is searched
    // at most once per Search, with the arguments of the first call reached. This is also what
    // ends recursion.
    const AstFn *visited[kVisited];
    u32 visited_count;
    // Set while the recursion unwinds and kept once set, so with nested calls it names the
    // innermost function. It stays null when the block holds the @emit itself.
    const AstFn *found_fn;         // the called function the @emit was found in, or null
    const AstModule *found_module; // its module
};

// The name an @emit declares, as its template writes it.
template <typename T> bool decl_name(const void *decl, const char **name, u32 *len) {
    *name = static_cast<const T *>(decl)->name;
    *len = static_cast<const T *>(decl)->name_len;
    return true;
}

bool emit_decl_name(const AstStmt *s, const char **name, u32 *len) {
    const AstEmitStmt *e = s->emit;
    if (!e || !e->decl) return false;
    switch (e->kind) {
    case EMIT_STRUCT: return decl_name<AstStruct>(e->decl, name, len);
    case EMIT_FN: return decl_name<AstFn>(e->decl, name, len);
    case EMIT_CONST: return decl_name<AstConst>(e->decl, name, len);
    case EMIT_VAR:
    case EMIT_LET: return decl_name<AstCompVar>(e->decl, name, len);
    case EMIT_ENUM: return decl_name<AstEnum>(e->decl, name, len);
    case EMIT_TAGGED: return decl_name<AstTagged>(e->decl, name, len);
    case EMIT_UNION: return decl_name<AstUnion>(e->decl, name, len);
    case EMIT_TYPE: return decl_name<AstAlias>(e->decl, name, len);
    case EMIT_COMPONENT: return decl_name<AstComponent>(e->decl, name, len);
    default: return false;
    }
}

// A wildcard matches one or more bytes, shortest first; every other byte itself.
constexpr char kWild = '\x01';
// Recursive match that backtracks over the wildcard. With a wildcard followed by `_list`, the text
// `Foo_list` fails at k = 1 and 2, then matches at k = 3, where `_list` remains on both sides. The
// text `_list` alone fails, since the wildcard has to take at least one byte.
bool glob_match(const char *p, u32 pn, const char *t, u32 tn) {
    if (!pn) return !tn;
    if (p[0] != kWild) return tn && p[0] == t[0] && glob_match(p + 1, pn - 1, t + 1, tn - 1);
    for (u32 k = 1; k <= tn; k++)
        if (glob_match(p + 1, pn - 1, t + k, tn - k)) return true;
    return false;
}

// Whether the name template of an @emit gives the wanted name: a splice `${...}` of a name a
// search bound copies its text, any other splice matches any text; a template of splices only
// matches nothing.
bool emit_name_matches(const AstStmt *s, const char *name, u32 len, const Bindings &b, const char *want, u32 want_len) {
    char pattern[kPatternMax];
    u32 n = 0;
    // True once the pattern holds at least one byte of known text. Without it, a template that is
    // one unresolved splice would match every non-empty name, and unrelated blocks would be
    // blamed.
    bool plain = false;
    auto put = [&](char c) {
        if (n < kPatternMax) pattern[n++] = c;
    };
    for (u32 i = 0; i < len;) {
        if (name[i] != '$') {
            put(name[i++]);
            plain = true;
            continue;
        }
        if (i + 1 < len && name[i + 1] == '{') {
            u32 close = i + 2;
            while (close < len && name[close] != '}') close++;
            const char *bound = nullptr;
            u32 bound_len = 0;
            // The template refers to a splice by index, as `${#k}`. A form without `#`, without
            // anything after it or without the closing brace is not looked up and becomes a
            // wildcard.
            if (close < len && close > i + 3 && name[i + 2] == '#') {
                u32 k = 0;
                // Reads the decimal index and stops at the first other byte: `${#12}` gives 1,
                // then 12. An index at or past `splice_count` yields no expression, hence a
                // wildcard.
                for (u32 c = i + 3; c < close && name[c] >= '0' && name[c] <= '9'; c++) k = k * 10 + u32(name[c] - '0');
                const AstEmitStmt *e = s->emit;
                const AstExpr *v = k < e->splice_count ? e->splices[k].expr : nullptr;
                if (v && v->kind == EXPR_IDENT) bound = b.find(v->ident.name, v->ident.name_len, &bound_len);
                // A string literal supplies its own text and needs no binding. A builtin one is
                // left out, so it is treated as unknown text.
                if (v && v->kind == EXPR_STRING && !v->string_lit.builtin) {
                    bound = v->string_lit.text;
                    bound_len = v->string_lit.text_len;
                }
            }
            if (bound) {
                for (u32 c = 0; c < bound_len; c++) put(bound[c]);
                // A splice bound to empty text adds nothing to the pattern, so it does not count
                // as known text.
                plain = plain || bound_len;
            } else {
                put(kWild);
            }
            // Continues after the brace; an unterminated splice consumes the rest of the template.
            i = close < len ? close + 1 : len;
            continue;
        }
        // The brace-less form takes the longest identifier after `$` and is not looked up in the
        // bindings. `$T_list` is therefore one wildcard, not `T` followed by `_list`. A lone `$`
        // also becomes a wildcard and advances one byte.
        u32 end = i + 1;
        while (end < len && ident_byte(name[end], end == i + 1)) end++;
        put(kWild);
        i = end > i + 1 ? end : i + 1;
    }
    return plain && glob_match(pattern, n, want, want_len);
}

// Declared ahead because the search is mutually recursive: statements lead to expressions, a call
// leads to a function body, and a body is again a statement list.
bool find_stmts(Search &s, const AstModule *m, const AstStmt *list, const Bindings &b, const AstFn *fn, u32 depth);

// The compile-time function a call names, with the module that declares it.
const AstFn *called_fn(const AstModule *m, const AstExpr *callee, const AstModule **in) {
    const char *name = nullptr;
    u32 len = 0;
    const AstModule *where = m;
    if (callee->kind == EXPR_IDENT) {
        name = callee->ident.name;
        len = callee->ident.name_len;
    } else if (callee->kind == EXPR_FIELD && callee->field.object && callee->field.object->kind == EXPR_IDENT) {
        const AstExpr *o = callee->field.object;
        where = nullptr;
        // Only an import of a whole module under a local name can stand before the dot, so imports
        // of chosen symbols and style imports are passed over. If none fits, `where` stays null
        // and the function loop below does not run.
        for (const AstImport *im = m->imports; im && !where; im = im->next)
            if (im->module && !im->symbols && !im->style && same(im->local, im->local_len, o->ident.name, o->ident.name_len))
                where = im->module;
        name = callee->field.name;
        len = callee->field.name_len;
    }
    for (const AstFn *f = where ? where->functions : nullptr; f; f = f->next) {
        // Functions with a receiver are methods and cannot be reached by either form of call
        // handled here.
        if (f->receiver || !same(f->name, f->name_len, name, len)) continue;
        // For a stub with a known origin, the comptime flag and the body are read from the origin.
        const AstFn *g = fn_is_stub(f) && f->stub_origin ? f->stub_origin : f;
        // The first function with the name decides: if it is not compile-time or has no body, the
        // lookup ends rather than trying another.
        if (!g->comptime || !g->body) return nullptr;
        *in = where;
        return g;
    }
    return nullptr;
}

// True for a parameter declared with the type named `type`, whose argument is itself a type name.
bool is_type_param(const AstParam &p) {
    return p.type && p.type->kind == TYPE_NAMED && same(p.type->named.name, p.type->named.name_len, "type", 4);
}

// Follows only binary operands and calls; other kinds of expression end the search with false. A
// null expression is accepted, which covers a declaration without an initializer.
bool find_expr(Search &s, const AstModule *m, const AstExpr *e, const Bindings &b, const AstFn *fn, u32 depth) {
    if (!e || depth > kExprDepth) return false;
    switch (e->kind) {
    case EXPR_BINARY:
        return find_expr(s, m, e->binary.left, b, fn, depth + 1) || find_expr(s, m, e->binary.right, b, fn, depth + 1);
    case EXPR_CALL: {
        for (u32 i = 0; i < e->call.arg_count; i++)
            if (find_expr(s, m, e->call.args[i], b, fn, depth + 1)) return true;
        const AstModule *in = nullptr;
        const AstFn *g = e->call.callee ? called_fn(m, e->call.callee, &in) : nullptr;
        if (!g) return false;
        for (u32 i = 0; i < s.visited_count; i++)
            if (s.visited[i] == g) return false;
        if (s.visited_count == kVisited) return false;
        // Recorded before the body is searched, so a function that calls itself, directly or
        // through others, finds itself in the list and stops.
        s.visited[s.visited_count++] = g;
        // The callee sees only its own parameters. The caller's names are turned into text here,
        // using the caller's `b`, and do not leak into the body.
        Bindings inner{};
        for (u32 i = 0; i < g->param_count && i < e->call.arg_count && inner.count < kBound; i++) {
            const AstParam &p = g->params[i];
            const AstExpr *a = e->call.args[i];
            const char *text = nullptr;
            u32 text_len = 0;
            if (a && a->kind == EXPR_STRING && !a->string_lit.builtin) {
                text = a->string_lit.text;
                text_len = a->string_lit.text_len;
            } else if (a && a->kind == EXPR_IDENT) {
                // An identifier passes on what the caller has bound. If a block calls
                // `outer("Foo")` and `outer(n)` calls `inner(n)`, the parameter of `inner` is
                // bound to `Foo` too.
                text = b.find(a->ident.name, a->ident.name_len, &text_len);
                // An unbound identifier given to a `type` parameter is the type's own name, so
                // `make(Vec3)` binds `Vec3`. For other parameters it is a variable whose value is
                // unknown here, and its name must not be taken for its text.
                if (!text && is_type_param(p)) {
                    text = a->ident.name;
                    text_len = a->ident.name_len;
                }
            }
            // Skipping leaves no gap in `inner`, which is why entries are indexed by `inner.count`
            // and not by the parameter number.
            if (!text) continue;
            inner.names[inner.count] = p.name;
            inner.name_lens[inner.count] = p.name_len;
            inner.values[inner.count] = text;
            inner.value_lens[inner.count++] = text_len;
        }
        const AstStmt *body = g->body->kind == STMT_BLOCK ? g->body->block.stmts : g->body;
        if (!find_stmts(s, in, body, inner, g, depth + 1)) return false;
        // An inner call that already recorded itself is kept, so the note names the function that
        // contains the @emit.
        if (!s.found_fn) {
            s.found_fn = g;
            s.found_module = in;
        }
        return true;
    }
    default: return false;
    }
}

// Nothing is evaluated: both branches of an if, all match arms and loop bodies are searched
// whatever their conditions. A hit means the @emit is written there, not that it is certain to
// execute.
bool find_stmt(Search &s, const AstModule *m, const AstStmt *st, const Bindings &b, const AstFn *fn, u32 depth) {
    if (!st) return false;
    auto list = [&](const AstStmt *l) { return find_stmts(s, m, l, b, fn, depth); };
    // A body may be a block or a single statement; this accepts both, and a missing one such as an
    // absent else.
    auto one = [&](const AstStmt *x) { return x && (x->kind == STMT_BLOCK ? list(x->block.stmts) : find_stmt(s, m, x, b, fn, depth)); };
    switch (st->kind) {
    case STMT_EMIT: {
        const char *name;
        u32 len;
        // The order of the operands matters: `name` and `len` are uninitialized until
        // emit_decl_name returns true.
        return emit_decl_name(st, &name, &len) && emit_name_matches(st, name, len, b, s.want, s.want_len);
    }
    case STMT_EXPR: return find_expr(s, m, st->expr.expr, b, fn, 0);
    case STMT_LET:
    case STMT_VAR: return find_expr(s, m, st->let.init, b, fn, 0);
    case STMT_IF: return one(st->if_.then) || one(st->if_.else_);
    case STMT_WHILE: return one(st->while_.body);
    case STMT_FOR: return one(st->for_.body);
    case STMT_MATCH:
        for (u32 i = 0; i < st->match.arm_count; i++)
            if (one(st->match.arms[i].body)) return true;
        return false;
    case STMT_CT_MATCH:
        for (u32 i = 0; i < st->ct_match.arm_count; i++)
            if (one(st->ct_match.arms[i].body)) return true;
        return false;
    case STMT_BLOCK: return list(st->block.stmts);
    case STMT_VESK_BLOCK: return list(st->vesk_block.stmts);
    default: return false;
    }
}

bool find_stmts(Search &s, const AstModule *m, const AstStmt *list, const Bindings &b, const AstFn *fn, u32 depth) {
    for (const AstStmt *st = list; st; st = st->next)
        if (find_stmt(s, m, st, b, fn, depth)) return true;
    return false;
}

// The module's blocks in the order they run: a node as the driver runs it (the statement, or
// a module-level block's body) and the statements it holds.
struct Block {
    // Compared by address with `running_block`, so it has to be the same node the driver stores
    // there, not merely an equal one.
    const void *node;
    const AstStmt *stmts;
    SrcPos pos;
};

struct Blocks {
    Block items[512];
    u32 count;
    void add(const void *node, const AstStmt *stmts, SrcPos pos) {
        // Blocks past the array's capacity are dropped, so they are not searched.
        if (count < 512) items[count++] = Block{node, stmts, pos};
    }
    void add_list(const AstStmt *blocks) {
        for (const AstStmt *b = blocks; b; b = b->next)
            add(b, b->kind == STMT_VESK_BLOCK ? b->vesk_block.stmts : b->block.stmts, b->pos);
    }
};

// Callback for vesk_comptime_fn_blocks; `user` is the Blocks being filled.
void add_fn_block(void *user, AstFn *, AstStmt *block) {
    static_cast<Blocks *>(user)->add(block, block->kind == STMT_VESK_BLOCK ? block->vesk_block.stmts : block->block.stmts,
                                     block->pos);
}

// Returns a pointer into `path`, after the last separator of either style; a path that ends in a
// separator gives an empty name.
const char *base_name(const char *path, u32 *len) {
    const char *base = path;
    for (const char *c = path; *c; c++)
        if (*c == '/' || *c == '\\') base = c + 1;
    *len = u32(std::strlen(base));
    return base;
}

}  // namespace

// Returns true after reporting one error and marking the run failed, false when nothing was
// reported. `names`, `lens` and `positions` are parallel arrays of `count` entries. A null
// `fn_name` means the block's own code failed to check rather than a function it uses.
bool ct_say_later(CtExec *x, const char *fn_name, u32 fn_len, SrcPos report_pos, const char *const *names, const u32 *lens,
                  const SrcPos *positions, u32 count) {
    if (!count) return false;
    AstModule *m = x->module;
    static thread_local Blocks blocks;
    // The list is static per thread and keeps its contents between calls, so the count has to be
    // reset before it is filled.
    blocks.count = 0;
    // The order of these loops is what decides which blocks count as later. It has to follow the
    // driver's run order, and a change there has to be repeated here.
    for (const AstStruct *s = m->structs; s; s = s->next)
        if (!struct_is_stub(s)) blocks.add_list(s->vesk_blocks);
    for (const AstComponent *c = m->components; c; c = c->next) blocks.add_list(c->vesk_blocks);
    for (const AstAlias *a = m->aliases; a; a = a->next)
        if (!alias_is_stub(a) && a->type && a->type->kind == TYPE_COMPONENT_TYPE) blocks.add_list(a->type->component_type->vesk_blocks);
    for (const AstThread *t = m->threads; t; t = t->next) blocks.add_list(t->vesk_blocks);
    for (const AstVeskBlock *b = m->vesk_blocks; b; b = b->next)
        blocks.add(b->body, b->body && b->body->kind == STMT_BLOCK ? b->body->block.stmts : b->body, b->pos);
    // Index of the first function block, taken before those are appended; it is the fallback start
    // for a running block that is not in the list.
    u32 fn_blocks = blocks.count;
    vesk_comptime_fn_blocks(m, add_fn_block, &blocks);
    // The blocks after the one running now have not run. A block the list lacks (one of a
    // component a block emitted) runs after the module's blocks and before the functions'.
    u32 first = 0;
    // With three module blocks and two function blocks, a running block at index 1 gives `first` =
    // 2, and one not in the list gives 3. When no block is running, `first` stays 0 and all are
    // searched.
    if (x->running_block) {
        first = fn_blocks;
        for (u32 i = 0; i < blocks.count; i++)
            if (blocks.items[i].node == x->running_block) {
                first = i + 1;
                break;
            }
    }
    // Names are tried in the caller's order, so the first name with a match is reported even if an
    // earlier block emits a later name.
    for (u32 k = 0; k < count; k++) {
        for (u32 i = first; i < blocks.count; i++) {
            // Fresh for each pair of name and block; a visited list carried over would hide
            // functions that another block also calls.
            Search s{};
            s.x = x;
            s.want = names[k];
            s.want_len = lens[k];
            Bindings none{};
            if (!find_stmts(s, m, blocks.items[i].stmts, none, nullptr, 0)) continue;
            const Block &b = blocks.items[i];
            char where[300];
            // The file name is added only when the block is in a different file from the reported
            // position. Without `fn_name` the error is placed at the use, and the line alone is
            // given.
            if (b.pos.path_id == report_pos.path_id || !fn_name) {
                std::snprintf(where, sizeof where, "the block at line %u", b.pos.line);
            } else {
                const char *path = vesk_arena_pos_path(x->arena, b.pos);
                u32 bl = 0;
                const char *base = path ? base_name(path, &bl) : "";
                std::snprintf(where, sizeof where, "the block at %.*s:%u", int(bl), base, b.pos.line);
            }
            // The names carry a length and need no terminator, and `%.*s` takes that length as an
            // int.
            int nl = int(lens[k]);
            if (fn_name)
                ct_errorf(x, report_pos,
                          "'%.*s' cannot run at compile time here: it uses '%.*s', which a later @vesk block emits (%s)",
                          int(fn_len), fn_name, nl, names[k], where);
            else
                ct_errorf(x, positions[k], "this @vesk code cannot run yet: it uses '%.*s', which a later @vesk block emits (%s)",
                          nl, names[k], where);
            if (x->diag) {
                // The use gets its own note only when it is somewhere other than the error, so one
                // position is not reported twice.
                if (fn_name && (positions[k].line != report_pos.line || positions[k].col != report_pos.col ||
                                positions[k].path_id != report_pos.path_id))
                    ct_note(x, positions[k], arena_fmt(x->arena, "'%.*s' is used here", nl, names[k]));
                char through[300] = "";
                if (s.found_fn) {
                    const char *mod = "";
                    u32 ml = 0;
                    // The module is named only when the function belongs to another one, giving `
                    // (through util.make)` rather than ` (through make)`.
                    if (s.found_module && s.found_module != m) ct_module_display(s.found_module, &mod, &ml);
                    std::snprintf(through, sizeof through, " (through %.*s%s%.*s)", int(ml), mod, ml ? "." : "",
                                  int(s.found_fn->name_len), s.found_fn->name);
                }
                ct_note(x, b.pos, arena_fmt(x->arena, "this @vesk block emits '%.*s'%s; it runs later", nl, names[k], through));
            }
            x->failed = 1;
            return true;
        }
    }
    return false;
}

namespace {

// The type a struct literal at the position names: the name a message that quotes none is about.
const AstExpr *lit_at(const AstExpr *e, SrcPos pos, u32 depth);
// Walks statements in source order and returns the first hit. It shares one depth count with
// lit_at, so nested statements and nested expressions together are cut off past 64.
const AstExpr *lit_in(const AstStmt *list, SrcPos pos, u32 depth) {
    if (depth > 64) return nullptr;
    for (const AstStmt *s = list; s; s = s->next) {
        const AstExpr *found = nullptr;
        switch (s->kind) {
        case STMT_EXPR: found = lit_at(s->expr.expr, pos, depth + 1); break;
        case STMT_RETURN: found = lit_at(s->return_.value, pos, depth + 1); break;
        case STMT_LET:
        case STMT_VAR:
        case STMT_CONST: found = lit_at(s->let.init, pos, depth + 1); break;
        case STMT_ASSIGN: found = lit_at(s->assign.value, pos, depth + 1); break;
        case STMT_IF:
            found = lit_at(s->if_.cond, pos, depth + 1);
            if (!found) found = lit_in(s->if_.then, pos, depth + 1);
            if (!found) found = lit_in(s->if_.else_, pos, depth + 1);
            break;
        case STMT_WHILE: found = lit_in(s->while_.body, pos, depth + 1); break;
        case STMT_FOR: found = lit_in(s->for_.body, pos, depth + 1); break;
        case STMT_BLOCK: found = lit_in(s->block.stmts, pos, depth + 1); break;
        case STMT_VESK_BLOCK: found = lit_in(s->vesk_block.stmts, pos, depth + 1); break;
        default: break;
        }
        if (found) return found;
    }
    return nullptr;
}

const AstExpr *lit_at(const AstExpr *e, SrcPos pos, u32 depth) {
    if (!e || depth > 64) return nullptr;
    // The position has to match exactly in line, column and file. The test comes before the
    // descent, so literals nested in this one's fields are reached only if it is not the match.
    if (e->kind == EXPR_STRUCT_LIT && e->pos.line == pos.line && e->pos.col == pos.col && e->pos.path_id == pos.path_id) return e;
    switch (e->kind) {
    case EXPR_BINARY: {
        const AstExpr *l = lit_at(e->binary.left, pos, depth + 1);
        return l ? l : lit_at(e->binary.right, pos, depth + 1);
    }
    case EXPR_UNARY: return lit_at(e->unary.operand, pos, depth + 1);
    case EXPR_FIELD: return lit_at(e->field.object, pos, depth + 1);
    case EXPR_CALL:
        for (u32 i = 0; i < e->call.arg_count; i++)
            if (const AstExpr *a = lit_at(e->call.args[i], pos, depth + 1)) return a;
        return nullptr;
    case EXPR_STRUCT_LIT:
        for (u32 i = 0; i < e->struct_lit.field_count; i++)
            if (const AstExpr *a = lit_at(e->struct_lit.fields[i].value, pos, depth + 1)) return a;
        return nullptr;
    case EXPR_ARRAY_LIT:
        for (u32 i = 0; i < e->array_lit.elem_count; i++)
            if (const AstExpr *a = lit_at(e->array_lit.elems[i], pos, depth + 1)) return a;
        return nullptr;
    default: return nullptr;
    }
}

}  // namespace

// Uses the names quoted in the message, and falls back to the struct literal at `pos` in the body
// of `fn` only when there are none. The results are borrowed, from the message in the first case
// and from the syntax tree in the second.
u32 ct_missing_names(const AstModule *m, const AstFn *fn, const char *message, SrcPos pos, const char **names, u32 *lens,
                     u32 max) {
    u32 n = ct_quoted_names(m, message, names, lens, max);
    if (n || !max || !fn || !fn->body) return n;
    const AstExpr *lit = lit_in(fn->body->kind == STMT_BLOCK ? fn->body->block.stmts : fn->body, pos, 0);
    SrcPos at;
    // A literal without a type name gives nothing to look for, and a type the module already
    // declares is not missing. `at` only receives the declaration's position and is not used.
    if (!lit || !lit->struct_lit.type_len || vesk_module_decl_named(m, lit->struct_lit.type, lit->struct_lit.type_len, &at))
        return 0;
    names[0] = lit->struct_lit.type;
    lens[0] = lit->struct_lit.type_len;
    return 1;
}

// Collects text between pairs of single quotes that is an identifier, is not declared in `m` and
// is not yet listed. From `'Foo' has no 'x y'`, with `Foo` undeclared, only `Foo` is kept because
// of the space in the other. At most `max` names are written, and they point into `message`.
u32 ct_quoted_names(const AstModule *m, const char *message, const char **names, u32 *lens, u32 max) {
    u32 count = 0;
    for (const char *p = message; p && *p && count < max;) {
        const char *open = std::strchr(p, '\'');
        if (!open) break;
        const char *close = std::strchr(open + 1, '\'');
        if (!close) break;
        const char *name = open + 1;
        u32 len = u32(close - name);
        bool ident = len > 0;
        for (u32 i = 0; i < len && ident; i++) ident = ident_byte(name[i], i == 0);
        bool seen = false;
        for (u32 i = 0; i < count && !seen; i++) seen = same(names[i], lens[i], name, len);
        SrcPos at;
        if (ident && !seen && !vesk_module_decl_named(m, name, len, &at)) {
            names[count] = name;
            lens[count++] = len;
        }
        // Resumes after the closing quote; otherwise it would be taken as the opening quote of the
        // next pair.
        p = close + 1;
    }
    return count;
}
